#pragma once
// The record of an emitter simulated on the graphics processor: the GPU
// script's parameters, the spawn block its program reads, its simulation
// stages and the input buffer the dispatcher last took.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_set.h"
#include "effects/runtime/effect_render_commands.h"
#include "effects/runtime/effect_script.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"

class EffectInstance;
class ParticleDataBuffer;
class ParticleDataSet;

struct GpuSpawnSlot {
  uint32_t Parameter0 = 0;
  float Parameter1 = 0.0f;
  uint32_t Parameter2 = 0;
  int32_t Start = 0;  // the running total before the slot
};

inline constexpr int32_t GpuSpawnSlotCount = 8;
inline constexpr int32_t GpuSpawnSlotUnused = 2147483647;

// Read by the GPU program as packed.
struct GpuSpawnBlock {
  int32_t EventSpawnTotal = 0;
  int32_t SpawnTotal = 0;
  int32_t AllocatedCount = 0;
  int32_t SlotEnd[GpuSpawnSlotCount] = {};
  GpuSpawnSlot Slot[GpuSpawnSlotCount];
};
static_assert(sizeof(GpuSpawnBlock) == 172);

class GpuEmitterRecord {
 public:
  GpuEmitterRecord() = default;
  GpuEmitterRecord(const GpuEmitterRecord&) = delete;
  GpuEmitterRecord& operator=(const GpuEmitterRecord&) = delete;
  ~GpuEmitterRecord();

  // Takes the script's parameters for Target and the stage settings;
  // EnabledStages is consumed. A compiled script's own stage entries take
  // the place of the given iteration count and enabled stages, and every
  // provider object of the parameters hands its variable's name to its
  // render proxy.
  void Init(EffectScript* GpuScript, uint8_t Target, int32_t NewStageValue, int32_t NewIterationCount,
            DynArray<int32_t>& EnabledStages);
  // Pushes pending values into the bound stores when a rebind was asked.
  bool BindForExecution(EffectInstance* Instance);
  void SavePrevious();
  void RequestRebind() { Parameters.DirtyFlags |= StoreProvidersChanged; }
  // Holds one reader count on Buffer (null lets go of the held one).
  void SetReadBuffer(ParticleDataBuffer* Buffer);
  // Gives the dispatcher slot back (or forgets it without a dispatcher) and
  // drops the program reference, on the render side.
  void Release(GpuSimulationDispatcher* Dispatcher);
  void TakeProgram(SharedShaderEntry* Entry);

  // The count slot kept for the readback of instance counts (-1: none),
  // and the processor-side count when it was taken.
  int32_t DispatcherIndex = -1;
  uint32_t CountAtDispatch = 0;
  // Working fields of a stage dispatch: the record's place in the stage
  // (-1 between dispatches), and the counts expected after the latest
  // record and needed over all of the stage's records.
  int32_t PassMarker = -1;
  uint32_t ExpectedCount = 0;
  uint32_t RequiredCount = 0;
  // The emitter's data set, known once the dispatcher registers it.
  ParticleDataSet* DataSet = nullptr;
  // Set once a dispatch of the emitter had more threads than it can run.
  uint8_t DispatchCutOffLogged = 0;
  EffectScript* Script = nullptr;
  ScriptParameterStore Parameters;
  SharedShaderEntry* Program = nullptr;  // a counted reference, or null
  ParticleDataBuffer* ReadBuffer = nullptr;
  GpuSpawnBlock SpawnBlock;
  int32_t StageValue = 0;
  int32_t IterationCount = 0;
  HashSet<int32_t> EnabledStageStarts;
  uint8_t DoubleBuffered = 0;
  DynArray<SimulationStageEntry> StageEntries;
  // The dispatch key block: its first word is the record's instance count
  // (halved when double buffered).
  int32_t DispatchInstanceCount = 0;
  FoldedKeyRecord DispatchKey;
};

// The render-side body of a record's release.
struct ReleaseGpuEmitterRecordPayload {
  GpuSimulationDispatcher* Dispatcher = nullptr;
  GpuEmitterRecord* Record = nullptr;
};
void ReleaseGpuEmitterRecordOnRenderThread(ReleaseGpuEmitterRecordPayload& Payload, GpuCommandList& Commands);
using ReleaseGpuEmitterRecordCommand =
    EffectRenderCommand<ReleaseGpuEmitterRecordPayload, &ReleaseGpuEmitterRecordOnRenderThread>;
