#pragma once
// The effect instance record: one running copy of an effect asset. Its
// function providers' per-instance data (one 16-byte-aligned block with
// each provider's slot at the offset the map gives), the parameter blocks
// that scripts read as constants (two parities each), the event data sets
// its emitters write and read, and its emitter runtimes in the order they
// run.
#include <atomic>
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "core/math/math_types.h"
#include "effects/runtime/variable_store.h"
#include "host/objects/objects.h"
#include "host/tasks/task_graph.h"

class EffectAsset;
class EffectBatch;
class EffectComponent;
class EmitterRuntime;
class GpuSimulationDispatcher;
class ParticleDataSet;
class SceneComponent;
class SceneEffectRegistry;
class TickHook;
class World;

// The states of instances and emitter runtimes. Complete and Disabled are
// the end states; Disabled is left only by a reinitialising reset.
enum class ExecutionState : int32_t { Active = 0, Inactive = 1, InactiveCleared = 2, Complete = 3, Disabled = 4 };
inline bool IsEndState(ExecutionState State) {
  return State == ExecutionState::Complete || State == ExecutionState::Disabled;
}

// The platform code of an instance whose owner has no scene: the stand-in
// platform's.
inline constexpr int32_t DefaultInstanceShaderPlatform = 0;

enum class ResetType : int32_t { ResetAll = 0, ResetSimulationOnly = 1, Reinitialize = 2, NoReset = 3 };

// The key hash of provider references: object index XOR serial number.
inline uint32_t GetKeyHash(const WeakObjectReference& Reference) {
  return uint32_t(Reference.SerialNumber) ^ uint32_t(Reference.ObjectIndex);
}

// An event data set is filed under its writer's handle and the set's id.
struct EventDataSetKey {
  uint64_t Owner = 0;
  uint64_t SetId = 0;
  friend bool operator==(const EventDataSetKey&, const EventDataSetKey&) = default;
};
inline uint32_t GetKeyHash(const EventDataSetKey& Key) {
  return HashCombine(uint32_t(Key.Owner) ^ uint32_t(Key.Owner >> 32), uint32_t(Key.SetId) ^ uint32_t(Key.SetId >> 32));
}

// The 32-byte constant record of one emitter (one per parity).
struct EmitterParameterRecord {
  uint32_t Words[8] = {};
};

// Byte offsets of the fields of the instance record (InstanceParameters).
inline constexpr int32_t InstanceTimeSinceRenderedOffset = 0;
inline constexpr int32_t InstanceLodDistanceOffset = 4;
inline constexpr int32_t InstanceLodFractionOffset = 8;
inline constexpr int32_t InstanceAgeOffset = 12;
inline constexpr int32_t InstanceRequestedStateOffset = 16;
inline constexpr int32_t InstanceTickCountOffset = 20;
inline constexpr int32_t InstanceEmitterCountOffset = 24;
inline constexpr int32_t InstanceLiveEmitterCountOffset = 28;

inline constexpr int32_t GlobalParameterBytes = 16;
inline constexpr int32_t InstanceParameterBytes = 32;
inline constexpr int32_t OwnerParameterBytes = 496;
// Where the owner's local-to-world matrix sits in its parameter block.
inline constexpr int32_t OwnerLocalToWorldOffset = 0;

using EmitterRuntimeRef = SharedRef<EmitterRuntime, RefMode::ThreadSafe>;

// The instance's flag word.
enum InstanceFlags : uint32_t {
  InstanceSolo = 0x1,
  InstanceForceSolo = 0x2,
  InstancePendingSpawn = 0x4,  // added to its batch, first tick not finished
  InstanceCompletionPending = 0x8,
  InstancePaused = 0x10,  // held in the batch's paused list
  InstanceHasGpuEmitters = 0x20,  // some emitter simulates on the graphics processor
  InstanceProviderTickGroup = 0x40,
  InstanceBoundsDirty = 0x80,
  InstanceFinalizePending = 0x100,
  InstanceProviderDataReady = 0x200,
  InstanceOverridesBound = 0x400,
  InstanceLodDistanceValid = 0x800,
};

// One running copy of an effect asset, owned by its component (or by a
// test). Operations run on the main thread, except EffectInstance::Tick,
// which may run on a worker between the pre-tick that marks it in flight
// and its last store; every other operation first settles such a tick
// (FinalizeTickIfInFlight).
class EffectInstance {
 public:
  explicit EffectInstance(EffectComponent* Owner = nullptr);
  EffectInstance(const EffectInstance&) = delete;
  EffectInstance& operator=(const EffectInstance&) = delete;
  // Waits for the batch's last finalise tasks, tears down and lets go of
  // the batch.
  virtual ~EffectInstance();

  // A new instance for Component in Handle; the one it held is deleted.
  static bool CreateForComponent(EffectComponent* Component, EffectInstance*& Handle);
  // Removes the instance from its batch, unbinds it and hands it to its
  // registry's deferred deletions (deleted at once without one); Handle is
  // null afterwards. Always true.
  static bool Destroy(EffectInstance*& Handle);

  // Lifecycle (effect_instance.cpp).
  void Init(bool ForceSoloBatch);
  // Nothing once Disabled is requested; requesting Disabled also disables
  // the instance and tears it down.
  void SetRequestedState(ExecutionState NewState);
  void Deactivate(bool Immediate);
  // Ends the instance; OnCompleted and the owner hear of it once per
  // activation.
  void Complete();
  // Leaves the batch and frees the provider data, the store bindings, the
  // emitter runtimes and the event data sets.
  void Teardown();
  void Reset(ResetType Type);
  // Resets when the asset is ready, else disables (unless Disabled is
  // requested already).
  void ResetIfReady(ResetType Type);
  void ManualTick(float DeltaTime, TaskEventRef* Completion);
  // Count batch ticks of TickDelta with the instance solo for the while
  // (nothing for a count of 0 or less, or while paused); each is skipped
  // once the instance is disabled (effect_component_tick.cpp).
  void AdvanceTicks(int32_t Count, float TickDelta);
  void FinalizeTick();
  void FinalizeTickIfInFlight() {
    if (!IsTickInFlight()) return;
    WaitForTick();
    FinalizeTick();
  }
  const String& GetDebugName();

  // Reinitialisation, provider data and readiness (effect_instance_reset.cpp).
  void Reinitialize();
  void ResetSimulation(bool Full);
  void RebuildProviderData();
  void ReleaseProviderInstanceData();
  bool AreEmittersReady() const;
  float GetLodDistance();
  void AppendTickGroupDebugText(String& Text);

  // The tick (effect_instance_tick.cpp).
  void PreTick(float DeltaTime);
  void PrepareTickParameters(float DeltaTime);
  void TickFunctionProviders(float DeltaTime, bool Post);
  void Tick();
  void UpdateOwnerParameters();
  void SetSoloBatch(bool Solo);
  void UnbindParameterStores(bool Keep);

  // The provider's per-instance data, or null when it has none.
  uint8_t* FindProviderInstanceData(const ReflectedObject* Provider) {
    const int32_t* Offset = ProviderDataOffsets.Find(WeakObjectReference(Provider));
    if (!Offset || *Offset < 0 || *Offset >= ProviderInstanceData.GetCount()) return nullptr;
    return ProviderInstanceData.GetData() + *Offset;
  }

  // The owner component's effect asset, or null without an owner.
  EffectAsset* GetEffectAsset() const;
  // The owner's world (cached, else looked up), or null.
  World* GetOwnerWorld() const;
  SceneEffectRegistry* GetSceneEffectRegistry() const;
  ReflectedObject* FindSceneObjectFor(ReflectedObject* Key) const;
  ParticleDataSet* FindEventDataSet(uint64_t Owner, uint64_t SetId) const;
  // Creates an empty data set on first use; the instance owns it.
  ParticleDataSet* FindOrAddEventDataSet(uint64_t Owner, uint64_t SetId);

  // Parameter blocks back to their defaults, both parities; two emitter
  // records per emitter runtime (ParticleCount and SpawnedTotal 0, scale 1).
  void ResetParameterBlocks();
  // One runtime per emitter entry of the asset, each initialised.
  void CreateEmitterRuntimes();
  // Orders EmitterRuntimes so that every emitter runs after those it reads.
  void ComputeEmitterExecutionOrder();

  uint32_t CurrentParity() const { return ParameterBufferIndex & 1; }
  uint32_t PreviousParity() const { return (ParameterBufferIndex ^ (ParameterBufferIndex >> 1)) & 1; }
  EmitterParameterRecord& GetEmitterParameters(int32_t EmitterIndex, uint32_t Parity) {
    return EmitterParameters[2 * EmitterIndex + int32_t(Parity)];
  }
  const Matrix44& GetOwnerLocalToWorld() const;

  ExecutionState GetExecutionState() const { return State; }
  bool IsInEndState() const { return IsEndState(State); }

  // A tick may run on a worker between the pre-tick that marks it in flight
  // and its last store, which clears the mark with release order; whoever
  // settles the instance waits with acquire order, so it sees every write
  // of the tick. The wait sleeps in short steps and has no time-out: a tick
  // that never ends blocks the waiter.
  bool IsTickInFlight() const { return TickInFlight.load(std::memory_order_acquire) != 0; }
  void MarkTickInFlight() { TickInFlight.store(1, std::memory_order_relaxed); }
  void ClearTickInFlight() { TickInFlight.store(0, std::memory_order_release); }
  void WaitForTick() const;

  // The tick group 0..6 the instance belongs in: the last under the force
  // setting; else by TickBehaviour (1: the owner's own group, 2: the first,
  // 3: the last); else the group after the one TickPrerequisite ends in,
  // raised to what any live function provider requires.
  int32_t ComputeTickGroup() const;

  DynArray<uint8_t> ProviderInstanceData;
  HashMap<WeakObjectReference, int32_t> ProviderDataOffsets;

  alignas(16) uint8_t GlobalParameters[2][GlobalParameterBytes] = {};
  alignas(16) uint8_t InstanceParameters[2][InstanceParameterBytes] = {};
  alignas(16) uint8_t OwnerParameters[2][OwnerParameterBytes] = {};
  uint32_t ParameterBufferIndex = 1;  // bit 0: current parity; bit 1: previous = other parity
  DynArray<EmitterParameterRecord> EmitterParameters;
  VariableStore Parameters;  // the instance parameters bound into every emitter script

  HashMap<EventDataSetKey, ParticleDataSet*> EventDataSets;
  GpuSimulationDispatcher* GpuDispatcher = nullptr;
  EffectBatch* Batch = nullptr;
  SharedRef<EffectBatch> BatchRef;  // keeps Batch alive
  int32_t Id = -1;  // the index in the batch list that holds the instance
  uint32_t Flags = InstanceBoundsDirty;
  // Whether some emitter simulates on the graphics processor (set when the
  // emitter runtimes are made): providers then build their GPU side too.
  bool HasGpuEmitters() const { return (Flags & InstanceHasGpuEmitters) != 0; }
  void SetHasGpuEmitters(bool Value) {
    Flags = Value ? Flags | InstanceHasGpuEmitters : Flags & ~uint32_t(InstanceHasGpuEmitters);
  }
  uint64_t UniqueId = 0;
  EffectComponent* OwnerComponent = nullptr;
  // The owning component's attach parent, refreshed by its attachment hooks.
  SceneComponent* CachedAttachParent = nullptr;
  const TickHook* TickPrerequisite = nullptr;  // the tick of the object the instance follows
  uint8_t TickBehaviour = 0;
  float Age = 0.0f;
  float LodDistance = 0.0f;
  float MaxLodDistance = 1.0f;
  DynArray<EmitterRuntimeRef> EmitterRuntimes;
  DynArray<int32_t> EmitterExecutionOrder;
  MulticastDelegate<> OnInitialized;
  MulticastDelegate<EffectInstance*> OnCompleted;
  int32_t TickCount = 0;
  std::atomic<uint8_t> TickInFlight{0};
  float TickDeltaTime = 0.0f;
  float BoundsAge = 0.0f;
  BoundsRecord Bounds{{0, 0, 0}, {0, 0, 0}, 1, {}};
  ExecutionState RequestedState = ExecutionState::Complete;
  ExecutionState State = ExecutionState::Complete;
  String DebugName;
  // The platform code of the renderer of the owner's scene (the default
  // without an owner or a scene).
  int32_t ShaderPlatform = DefaultInstanceShaderPlatform;
  uint8_t GpuDataDoubleBuffered = 0;
  int32_t GpuEmitterCount = 0;
  int32_t GpuDataSize = 0;
  int32_t ProviderGpuDataSize = 0;
  Transform LastOwnerTransform{{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 0.0f}};
  float ParamDeltaTime = 0.0f;
  float ParamWorldTime = 0.0f;
  float ParamWorldRealTime = 0.0f;
  int32_t ParamEmitterCount = 0;
  int32_t ParamLiveEmitterCount = 0;
  int32_t FramesSinceOwnerMoved = 0;

 private:
  // Points Batch and BatchRef at Target (null clears both).
  void SetBatch(SharedRef<EffectBatch> Target);
  friend class EffectBatch;
};

// Configured constants of the instance tick.
// K: the unit of InverseDeltaTime, EmitterScale and the owner velocity.
inline constexpr float EffectUnitConstant = 1.0f;
// Owner moves smaller than this (per lane) do not count; also the delta time
// of the update pass over instances spawned this frame.
inline constexpr float OwnerMoveTolerance = 1.0e-4f;
// Below this delta time no emitter ticks; also the age above which the
// owner velocity is measured.
inline constexpr float MinimumTickDeltaTime = 1.0e-8f;
// The fraction of a rebuilt box added on each side, times the setting.
inline constexpr float BoundsMarginFraction = 0.1f;
// The point of degenerate and default boxes.
inline constexpr Vector3 DefaultBoundsPoint{0.0f, 0.0f, 0.0f};
// Warm-up ticks shorter than this are not run.
inline constexpr float MinimumWarmupTickDelta = 1.0e-4f;
// The delta time of the first parameter update of a reinitialised instance.
inline constexpr float DefaultFirstDeltaTime = 1.0f / 60.0f;
// The start of the nearest-viewer search (a squared distance).
inline constexpr float NoViewerDistanceSquared = 1.0e16f;

// Sorts emitter indices by ascending Depth[index] (the program's introsort;
// equal depths end in the order its steps give).
void SortEmitterOrderByDepth(int32_t* Order, int32_t Count, const int32_t* Depth);
// Sorts indices by descending key, the key of index i being the float at the
// start of the i-th 8-byte record of Keys.
void SortIndicesByDescendingKey(int32_t* Indices, int32_t Count, const uint8_t* Keys);
