#pragma once
// The package of GPU parameters an instance hands to the render side once a
// tick for its GPU emitters. It carries copies of everything it needs, so
// the render side reads nothing of the instance.
//
// Data block: the items, then the parameter area uploaded as constants:
// global (16 bytes), instance (32) and owner (496) parameters, then per
// item its emitter record (32) and its GPU parameter data. With double
// buffering each of the first four blocks is followed by its previous-frame
// copy, so the area is 544 k + sum (32 k + GPU data size), k = 1 or 2.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "effects/runtime/gpu_emitter_record.h"
#include "host/tasks/shared_resource.h"

class EffectInstance;
class FunctionProvider;
class ProviderRenderProxy;

class ParticleDataBuffer;

// One simulation stage of an item as the stage dispatch prepares it: the
// buffer it reads, the buffer it writes, the provider whose elements it
// iterates over instead of particles (null: particles), and the count slots
// of both buffers (-1: none).
struct GpuIterationSlot {
  ParticleDataBuffer* Input = nullptr;
  ParticleDataBuffer* Output = nullptr;
  ProviderRenderProxy* IterationSource = nullptr;
  int32_t ReadCountSlot = -1;
  int32_t WriteCountSlot = -1;
};
static_assert(sizeof(GpuIterationSlot) == 32);

struct GpuTickItem {
  GpuSpawnBlock SpawnBlock;
  // The emitter record's dispatch key as this tick left it: the game side
  // rewrites the record's key every tick while the render side may still
  // dispatch the ticks queued before.
  uint32_t DispatchFoldedKey = 0;
  uint8_t* EmitterParameters = nullptr;
  uint8_t* GpuParameters = nullptr;
  GpuEmitterRecord* Record = nullptr;
  DynArray<ProviderRenderProxy*> ProviderProxies;  // by the record's provider list
  uint8_t UsesStageList = 0;
  uint8_t ProviderDrivenStages = 0;
  InlineDynArray<GpuIterationSlot, 1> IterationSlots;
};

struct ProviderGpuDataBlock {
  DynArray<uint8_t> Bytes;
  HashMap<const FunctionProvider*, int32_t> Offsets;
  int32_t Size = 0;
};

enum class GpuParameterKind : int32_t { Global = 0, Instance = 1, Owner = 2, Emitter = 3, EmitterGpu = 4 };

// The render side's uniform-buffer references for one tick record: two sets
// (the current parameters, then the previous frame's) of 3 + 2n entries, n
// the record's item count: kinds Global, Instance and Owner at 0, 1, 2 of a
// set, Emitter at 3 + the item's number, EmitterGpu at 3 + n + the item's
// number (its position in the record's item array). Render thread only.
struct GpuTickRecord;
struct GpuSimulationBuffers {
  const GpuTickRecord* Record = nullptr;  // set by the record that holds the table
  DynArray<SharedResourceHandle> Buffers;

  // Out holds the entry (a reference added), or nothing when the entry is
  // missing or Kind needs an item and none is given; FirstSet picks the
  // current set. Item is ignored for the first three kinds.
  SharedResourceHandle& GetBufferReference(SharedResourceHandle& Out, GpuParameterKind Kind, const GpuTickItem* Item,
                                           bool FirstSet) const;
  // The same entry in place, no reference added (null where Out would be
  // empty for want of an entry): for binding it straight away.
  const SharedResourceHandle* FindBuffer(GpuParameterKind Kind, const GpuTickItem* Item, bool FirstSet) const;
};

struct GpuTickRecord {
  GpuTickRecord() = default;
  GpuTickRecord(const GpuTickRecord&) = delete;
  GpuTickRecord& operator=(const GpuTickRecord&) = delete;
  GpuTickRecord(GpuTickRecord&& Other) noexcept { *this = std::move(Other); }
  GpuTickRecord& operator=(GpuTickRecord&& Other) noexcept;
  ~GpuTickRecord() { FreeItems(); }

  // Fills a fresh record for Instance's GPU emitters in execution order.
  static void Build(GpuTickRecord& Record, EffectInstance& Instance);
  void FreeItems();
  uint8_t* GetParameterData(GpuParameterKind Kind, const GpuTickItem* Item, bool Current) const;

  GpuTickItem* Items() const { return reinterpret_cast<GpuTickItem*>(DataBlock); }

  // The record's GPU parameter blocks, made by the stage that runs it
  // (null entries: blocks no program binds); each entry holds a reference.
  GpuSimulationBuffers ParameterBlocks{this, {}};
  uint64_t OwnerId = 0;
  ProviderGpuDataBlock* ProviderGpuData = nullptr;
  uint8_t* DataBlock = nullptr;
  int32_t DataBlockSize = 0;
  uint8_t* GlobalParameters = nullptr;
  uint8_t* InstanceParameters = nullptr;
  uint8_t* OwnerParameters = nullptr;
  int32_t ItemCount = 0;
  int32_t DispatchCount = 0;
  int32_t StageItemCount = 0;
  uint8_t StageA = 0;
  uint8_t StageB = 0;
  uint8_t StageC = 0;
  uint8_t FirstTick = 0;
  uint8_t DoubleBuffered = 0;
  // Set by a stage dispatch on the last record of each instance it runs.
  uint8_t FinalTickOfFrame = 0;
};


// Stage questions the dispatcher asks of an item on the render thread.
bool IsStageIterationSource(const GpuTickItem& Item, const ProviderRenderProxy* Proxy, int32_t Iteration);
bool IsStageListedProvider(const GpuTickItem& Item, const ProviderRenderProxy* Proxy, int32_t Iteration);
ProviderRenderProxy* FindStageProvider(const GpuTickItem& Item, int32_t Iteration);

// The instance's GpuEmitterCount and GpuDataSize for its GPU emitters not
// in an end state.
void UpdateInstanceGpuSizes(EffectInstance& Instance);
