#pragma once
// The runtime of one emitter inside an effect instance.
//
// Init binds it to its emitter entry: the compiled data, the particle data
// set laid out from it, the event data sets its scripts write (owned by the
// instance), the spawn, update and event-handler script contexts, the GPU
// record of a GPU emitter, the bounds calculators of a CPU emitter and the
// instance budget. A runtime that cannot be bound is Disabled for good.
//
// Each tick, PrepareScripts binds the scripts and PreTickSpawn runs the
// step: the age advances, event handlers count the particles they will
// spawn from their source emitters' events, the next buffer is sized, the
// update script runs over the live particles, the spawn script once per
// spawn batch, the handlers over the spawned or over every particle, the
// buffers are published and the bounds recomputed. A GPU emitter only fills
// its record's spawn block.
//
// Threads: an instance's emitters are ticked one after the other on the
// thread that ticks the instance. Destruction may happen on any thread; the
// GPU side is handed to the render thread when it may not be touched here.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/math/math_types.h"
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/gpu_emitter_record.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/script_context.h"
#include "host/io/format_version.h"

class FunctionProvider;

// One spawn request of the system script for one spawn-info slot.
struct SpawnInfo {
  int32_t Count = 0;
  float Parameter1 = 0.0f;
  uint32_t Parameter0 = 0;  // bits copied unchanged
  uint32_t Parameter2 = 0;
};

// What one event handler gathered this tick.
struct EmitterEventRecord {
  InlineDynArray<int32_t, 16> SpawnCounts;  // per source particle, non-zero only
  int32_t Total = 0;
  ParticleDataBuffer* SourceBuffer = nullptr;  // holds one reader count
  Guid SourceEmitterId;
  uint64_t SourceKey = 0;

  void ReleaseSource();
};

// A renderer's bounds computation over a CPU emitter's particles.
class BoundsCalculator {
 public:
  virtual ~BoundsCalculator() = default;
  virtual void Initialize(const ParticleDataSet& Set) = 0;
  virtual void Prepare() = 0;
  virtual const BoundsRecord* Compute(const ParticleDataBuffer& Buffer, int32_t InstanceCount) = 0;
};

// The data set's identity in WrittenDataSets.
struct DataSetIdentity {
  InternedName Name;
  uint8_t Kind = 0;
  friend bool operator==(const DataSetIdentity&, const DataSetIdentity&) = default;
};
inline uint32_t GetKeyHash(const DataSetIdentity& Key) {
  return HashCombine(GetKeyHash(Key.Name.Index) + uint32_t(Key.Name.Number), Key.Kind);
}

// Settings of the emitter runtime (bound at start-up).
extern int32_t MaxCpuEmitterAllocation;
extern int32_t MaxGpuSpawnPerTick;
extern int32_t EmitterInstanceBudget;
extern int32_t DumpParticleData;
extern int32_t AllocationDiagnostics;
extern int32_t StatsWindowFrames;
extern int32_t UseRendererComponentCount;
// The platform's budget, used while EmitterInstanceBudget is not positive.
extern uint64_t PlatformInstanceBudget;
// Event spawns pass the delta time times this as spawn parameter 1.
inline constexpr float EventSpawnDeltaTimeFactor = 1.0f;
// Both corners of an empty bounds record.
inline constexpr Vector3 EmptyBoundsVector{0.0f, 0.0f, 0.0f};

class EmitterRuntime {
 public:
  explicit EmitterRuntime(EffectInstance* Owner);
  EmitterRuntime(const EmitterRuntime&) = delete;
  EmitterRuntime& operator=(const EmitterRuntime&) = delete;
  virtual ~EmitterRuntime();

  void Init(int32_t Index, uint64_t NewInstanceId);
  const EffectAssetEmitterEntry* GetAssetEmitterEntry() const;
  // Appends the function provider that the owner component's override
  // store holds for Variable; false when any link is missing.
  bool AppendOverrideProvider(const VmVariable& Variable, DynArray<FunctionProvider*>& Out) const;
  void SetFixedBoundsOverride(const BoundsRecord& NewBounds);

  // Execution state and reset.
  void SetExecutionStateDirect(uint32_t State);
  bool HandleCompletion(bool Kill);
  void Reset(bool Full);
  void PrepareScripts();
  bool HasValidScripts() const;
  // SceneOnly: only the bindings from the scene objects of the scripts'
  // parameter collections (nothing for a Disabled runtime); else every
  // binding of every script store.
  void UnbindParameterStores(bool SceneOnly = false);
  void BindParameterStores(bool OverridesBound);
  void RequestScriptRebind();

  // The tick.
  void PreTickSpawn(float DeltaTime);
  void BuildConstantChunks(const EmitterScriptContext& Context, ConstantChunkList& Chunks) const;
  void FinishSpawnTick();
  BoundsRecord& GetBounds(BoundsRecord& Out) const {
    Out = Bounds;
    return Out;
  }

  bool IsGpuEmitter() const { return Asset && Asset->SimulationTarget == SimulationTargetGpu; }
  ExecutionState GetExecutionState() const { return State; }

  int32_t EmitterIndex = 0;
  float Age = 0.0f;
  int32_t TickCount = 0;
  int32_t SpawnedTotal = 0;
  uint32_t Flags = 0;  // bit 0: a data reset is pending
  ExecutionState State = ExecutionState::Inactive;
  BoundsRecord Bounds{EmptyBoundsVector, EmptyBoundsVector, 0, {}};
  DynArray<SpawnInfo> SpawnInfos;
  EmitterScriptContext SpawnContext;
  EmitterScriptContext UpdateContext;
  GpuEmitterRecord* GpuRecord = nullptr;
  DynArray<EmitterScriptContext*> EventHandlerContexts;
  uint8_t* SpawnParameter0 = nullptr;
  uint8_t* SpawnParameter1 = nullptr;
  uint8_t* SpawnParameter2 = nullptr;
  uint8_t* SpawnExecutionCount = nullptr;
  uint8_t* UpdateExecutionCount = nullptr;
  DynArray<uint8_t*> EventExecutionCounts;
  ParticleDataSet* DataSet = nullptr;
  EffectInstance* OwnerInstance = nullptr;
  EmitterAsset* Asset = nullptr;
  uint64_t Handle = 0;
  DynArray<ParticleDataSet*> UpdateEventDataSets;
  DynArray<ParticleDataSet*> SpawnEventDataSets;
  HashMap<DataSetIdentity, ParticleDataSet*> WrittenDataSets;
  DynArray<uint8_t> UpdateEventSetShared;
  DynArray<uint8_t> SpawnEventSetShared;
  uint64_t InstanceId = 0;
  BoundsRecord FixedBoundsOverride{EmptyBoundsVector, EmptyBoundsVector, 0, {}};
  uint8_t HasFixedBoundsOverride = 0;
  VariableStore ObjectParameters;
  GpuSimulationDispatcher* GpuDispatcher = nullptr;
  DynArray<EmitterEventRecord> EventRecords;
  int32_t EventSpawnTotal = 0;
  int32_t MaxAllocatedInstances = 0;
  int32_t MinAllocationSlack = -1;
  int32_t ReallocationCount = 0;
  InlineDynArray<BoundsCalculator*, 1> BoundsCalculators;
  EmitterCompiledDataRef CompiledData;
  uint32_t MaxInstances = 0;

 private:
  void DropParticles();
  void DropAllParticles();
  void SetupEventDataSets(const EmitterScriptRecord& Record, DynArray<ParticleDataSet*>& Sets,
                          DynArray<uint8_t>& Shared);
  void ResolveParameterPointers();
  void ComputeInstanceBudget();
  void FillGpuSpawnBlock(int32_t Allocation);
  void RunSpawnBatch(int32_t Count, const ConstantChunkList& Chunks);
  // Diagnostics: the emitter's name (effect asset, then emitter), whether
  // the particle dump is asked for, and the dump of the Count particles
  // from First of the destination buffer that Script just wrote.
  String DiagnosticName() const;
  bool DumpsParticles() const;
  void DumpWrittenParticles(const char16_t* Script, int32_t First, int32_t Count) const;
  void PublishDestination(ParticleDataSet& Set, int32_t RemovedByUpdate);
  void DeleteBoundsCalculators();
  void FreeEventRecords();
  void ReleaseGpuSide();
  uint32_t* EmitterWords(uint32_t Parity);
};

// The render-side release of a GPU emitter's record and data set.
struct ReleaseEmitterGpuDataPayload {
  GpuSimulationDispatcher* Dispatcher = nullptr;
  GpuEmitterRecord* Record = nullptr;
  ParticleDataSet* DataSet = nullptr;
};
void ReleaseEmitterGpuDataOnRenderThread(ReleaseEmitterGpuDataPayload& Payload, GpuCommandList& Commands);
using ReleaseEmitterGpuDataCommand =
    EffectRenderCommand<ReleaseEmitterGpuDataPayload, &ReleaseEmitterGpuDataOnRenderThread>;
