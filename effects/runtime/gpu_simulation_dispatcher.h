#pragma once
// The scene's GPU simulation dispatcher as the emitter runtime meets it:
// its platform, the free list of per-emitter slots, and the records and
// data sets it knows. Render thread only, apart from construction.
#include <climits>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "effects/runtime/index_free_list.h"
#include "host/tasks/shared_resource.h"

class GpuEmitterRecord;
class ParticleDataSet;
struct GpuTickRecord;

// Folds a descriptor's first word, byte and 4-byte entries {uint16 value,
// byte, byte} into one 32-bit key (see ComputeFoldedArrayKey).
struct FoldedKeyEntry {
  uint16_t Value = 0;
  uint8_t Second = 0;
  uint8_t Third = 0;
};
struct FoldedKeyRecord {
  int32_t FirstWord = 0;
  uint8_t Byte = 0;
  const FoldedKeyEntry* Entries = nullptr;
  int32_t EntryCount = 0;
  uint32_t FoldedKey = 0;
};
void ComputeFoldedArrayKey(FoldedKeyRecord& Record);

class GpuSortService;

// A request to sort one emitter's particle indices on the graphics
// processor for one view, built on the stack and copied into the
// dispatcher's list when its sort service takes it.
struct ParticleSortRequest {
  int32_t Count = 0;         // instances to sort; 0 without a sort
  uint8_t SortMode = 0;      // 0 without a sort
  int32_t KeyOffset = -1;    // component of the sort key; -1 none
  SharedResourceHandle SourceData;  // the particle float data
  int32_t SourceStride = 0;  // 32-bit values between component rows
  SharedResourceHandle CountBuffer;  // GPU-simulated emitters: the instance-count table
  int32_t CountSlot = -1;
  Vector3 ViewPosition{0, 0, 0};
  Vector3 ViewDirection{0, 0, 0};
  SharedResourceHandle Output;  // filled in by the sort service
  int32_t OutputOffset = -1;
  int32_t ExtraA = -1;
  int32_t ExtraB = -1;
  uint32_t Flags = 0;
};

// The draw-argument entries the registered renderers may take in one frame
// (Total), in a counted object the dispatcher makes and every GPU renderer
// holds a reference to. Render thread only: nothing here is atomic.
class GpuCounterPool {
 public:
  GpuCounterPool() = default;
  GpuCounterPool(const GpuCounterPool&) = delete;
  GpuCounterPool& operator=(const GpuCounterPool&) = delete;
  void AddReference() { ++References; }
  // Deletes the pool with its last reference.
  void Release() {
    if (--References == 0) delete this;
  }
  int32_t GetReferenceCount() const { return References; }

  int32_t Total = 0;

 private:
  ~GpuCounterPool() = default;
  int32_t References = 1;
};

class GpuCommandList;
struct GpuReadWriteBuffer;

// The dispatcher's scratch writable buffers, one per format code in each of
// two maps: a stage binds one to an output it does not really write. Made
// on first use (ScratchBufferElements elements of the format's element
// size) and kept until the dispatcher goes.
struct GpuBufferMap {
  static constexpr uint32_t ScratchBufferElements = 64;
  static GpuReadWriteBuffer& FindOrAdd(class GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands,
                                       uint8_t Format, bool SecondMap);
};

class GpuSimulationDispatcher {
 public:
  GpuSimulationDispatcher();
  // The pool of draw-argument entries; the dispatcher holds one reference.
  GpuCounterPool* CounterPool = new GpuCounterPool;

  // Non-zero once the dispatcher is shutting down: releases then pass none.
  uint32_t FirstDataWord = 0;
  int32_t PlatformCode = 0;
  // Handles of dispatcher slots; released handles are reused last first.
  IndexFreeList FreeList{INT32_MAX};
  FoldedKeyRecord Descriptors[4];

  void RegisterEmitter(GpuEmitterRecord* Record, ParticleDataSet* Set);
  // Forgets the record and its data set.
  void ForgetEmitter(const GpuEmitterRecord* Record, const ParticleDataSet* Set);
  bool KnowsRecord(const GpuEmitterRecord* Record) const { return Records.Contains(Record); }
  bool KnowsDataSet(const ParticleDataSet* Set) const { return DataSets.Contains(Set); }

  // Render thread: queues a tick record for the simulation stages; a
  // dispatcher that has not run for more than MaxIdleFrames drops the
  // record's items first.
  void QueueTickRecord(GpuTickRecord&& Record);
  // Render thread: removes and frees every queued record of Owner.
  void RemoveRecordsOf(uint64_t Owner);
  int32_t GetQueuedCount() const { return Queued.GetCount(); }
  const GpuTickRecord& GetQueued(int32_t Index) const { return *Queued[Index]; }

  int32_t FramesSinceRun = 0;
  int32_t MaxIdleFrames = 4;

  // The host's sort service (null: none) and the requests it took this
  // frame.
  GpuSortService* SortService = nullptr;
  DynArray<ParticleSortRequest> SortRequests;
  // The view of the GPU-side table of instance counts that GpuCountSlot
  // indexes.
  SharedResourceHandle InstanceCountView;
  // Asks the sort service to take Request: when it does (it fills Output,
  // OutputOffset and the two values after them), keeps a copy and answers
  // true; otherwise changes nothing and answers false.
  bool AddSortRequestIfAccepted(ParticleSortRequest& Request);

  // The global field data the collision queries read: two sets of four
  // 4-float vectors, four textures (empty allowed) and two values.
  Vector4 FieldVectorsA[4] = {};
  Vector4 FieldVectorsB[4] = {};
  SharedResourceHandle FieldTextures[4];
  float FieldValueA = 0.0f;
  float FieldValueB = 0.0f;

  GpuSimulationDispatcher(const GpuSimulationDispatcher&) = delete;
  GpuSimulationDispatcher& operator=(const GpuSimulationDispatcher&) = delete;
  ~GpuSimulationDispatcher();

 private:
  DynArray<const GpuEmitterRecord*> Records;
  DynArray<const ParticleDataSet*> DataSets;
  DynArray<GpuTickRecord*> Queued;
  friend struct GpuBufferMap;
  // Owned scratch buffers by format code, in the two maps.
  DynArray<GpuReadWriteBuffer*> ScratchBuffers[2];
  DynArray<uint8_t> ScratchFormats[2];
};
