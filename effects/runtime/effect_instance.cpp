/*
 * Runs the life of one effect instance: building it, resetting and starting it, finishing its
 * ticks, ending it and deleting it. Reset is the hub: it leaves the batch, rebuilds or clears the
 * simulation, binds parameters, joins the batch again and runs warm-up ticks. Complete ends a run
 * but keeps the emitter runtimes, while Teardown frees them too. State holds what the instance is
 * and RequestedState what was asked of it, and the flag word records which steps are still owed.
 * Operations that change the instance settle a tick in flight first, since a worker may still be
 * writing to it.
 */
#include "effects/runtime/effect_instance.h"

#include <cstring>
#include <utility>

#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_tasks.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/scene_effect_registry.h"
#include "host/startup/host_time.h"
#include "host/render/platform_features.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/task_scheduler.h"
#include "host/world/tick.h"
#include "host/world/world.h"

namespace {

// The owner block's defaults: six identity matrices, the identity rotation,
// zero position and velocity, the three unit axes and a unit scale.
void ConstructOwnerParameters(uint8_t* Block) {
  float Values[OwnerParameterBytes / 4] = {};
  // A 4x4 diagonal steps by 5 floats, so matrix 1 with i = 2 sets index 16 + 10 = 26.
  for (int32_t Matrix = 0; Matrix < 6; ++Matrix)
    for (int32_t i = 0; i < 4; ++i) Values[16 * Matrix + 5 * i] = 1.0f;
  // Six matrices take 96 of the block's 496 / 4 = 124 floats, which leaves 28 for the tail.
  float* Tail = Values + 96;
  Tail[3] = 1.0f;             // rotation (0, 0, 0, 1)
  Tail[12] = 1.0f;            // x axis
  Tail[17] = 1.0f;            // y axis
  Tail[22] = 1.0f;            // z axis
  Tail[24] = Tail[25] = Tail[26] = 1.0f;  // scale
  std::memcpy(Block, Values, OwnerParameterBytes);
}

}  // namespace

void EffectInstance::WaitForTick() const {
  // Short enough that a finishing thread rarely waits a whole frame's slice.
  constexpr double SleepStepSeconds = 0.00002;
  // A tick task queued to the waiting thread's own queue (no worker pool to
  // run it) would never end while this thread only slept: it runs the queue
  // between its sleeps.
  const bool HasQueue = TaskScheduler::CurrentThreadHasQueue();
  while (IsTickInFlight()) {
    // After running queued work the flag is tested again at once, because that work may have been
    // the awaited tick.
    if (HasQueue && GetTaskScheduler().ProcessThreadQueue(TaskThreadAny) > 0) continue;
    SleepSeconds(SleepStepSeconds);
  }
}

int32_t EffectInstance::ComputeTickGroup() const {
  if (EffectForceLastTickGroupSetting != 0) return TickGroupLast;
  switch (TickBehaviour) {
    case 1: {
      const int32_t Own = OwnerComponent ? OwnerComponent->TickGroup : 0;
      return Own < TickGroupLast ? Own : TickGroupLast;
    }
    case 2:
      return TickGroupFirst;
    case 3:
      return TickGroupLast;
    default:
      break;
  }
  int32_t Group = 0;
  if (TickPrerequisite) {
    const int32_t Start = TickPrerequisite->StartGroup, End = TickPrerequisite->EndGroup;
    // The later of the two groups counts, so a prerequisite with start 2 and end 4 gives group 5.
    // The clamp at the end catches a result past the last group.
    Group = (Start > End ? Start : End) + 1;
  }
  if (Flags & InstanceProviderTickGroup) {
    for (const auto& Entry : ProviderDataOffsets) {
      const FunctionProvider* Provider = CastObject<FunctionProvider>(Entry.Key.Get());
      // The keys are weak references, so a provider that no longer exists has no say in the group.
      if (!Provider) continue;
      const int32_t Required = Provider->RequiredTickGroup(ProviderInstanceData.GetData() + Entry.Value);
      // A provider can only raise the group, which keeps the instance behind its prerequisite as
      // well.
      if (Required > Group) Group = Required;
    }
  }
  if (Group < 0) return 0;
  return Group < TickGroupLast ? Group : TickGroupLast;
}

namespace {
// Counting starts at 1, so no instance gets the field's default of 0. Relaxed order is enough
// because the ids only need to differ and publish no other data.
std::atomic<uint64_t> NextInstanceId{1};
}  // namespace

EffectInstance::EffectInstance(EffectComponent* Owner) : OwnerComponent(Owner) {
  UniqueId = NextInstanceId.fetch_add(1, std::memory_order_relaxed);
  TickBehaviour = Owner ? Owner->TickBehaviour : 0;
  Parameters.SetOwner(Owner);
  ConstructOwnerParameters(OwnerParameters[0]);
  ConstructOwnerParameters(OwnerParameters[1]);
  Bounds = BoundsRecord{DefaultBoundsPoint, DefaultBoundsPoint, 1, {}};
  LastOwnerTransform = IdentityTransform;
  // The defaults stand unless the owner's world has a scene, and GpuDispatcher then stays null,
  // which the GPU paths below test for.
  ShaderPlatform = DefaultInstanceShaderPlatform;
  if (World* OwnerWorld = GetOwnerWorld()) {
    if (Scene* OwnerScene = OwnerWorld->GetScene()) {
      GpuDispatcher = static_cast<GpuSimulationDispatcher*>(OwnerScene->QueryInterface(GpuSimulationDispatcher::InterfaceName()));
      ShaderPlatform = OwnerWorld->GetShaderPlatform();
    }
  }
}

EffectInstance::~EffectInstance() {
  // A finalise task of the batch's last pass may still name the instance.
  if (Batch) Batch->WaitForFinalizeTasks();
  // Teardown still needs Batch to remove the instance from it, so the batch reference is dropped
  // last.
  Teardown();
  SetBatch(SharedRef<EffectBatch>());
}

bool EffectInstance::CreateForComponent(EffectComponent* Component, EffectInstance*& Handle) {
  EffectInstance* Created = new EffectInstance(Component);
  // The handle already names the new instance when the old one's destructor runs, so code reached
  // from there does not find a dying object through it.
  delete std::exchange(Handle, Created);
  return true;
}

void EffectInstance::SetBatch(SharedRef<EffectBatch> Target) {
  // The raw pointer is taken before the move empties Target. It is also in place before the old
  // batch's reference is released.
  Batch = Target.Get();
  BatchRef = std::move(Target);
}

World* EffectInstance::GetOwnerWorld() const { return OwnerComponent ? OwnerComponent->GetWorld() : nullptr; }

SceneEffectRegistry* EffectInstance::GetSceneEffectRegistry() const {
  return FindSceneEffectRegistry(GetOwnerWorld());
}

ReflectedObject* EffectInstance::FindSceneObjectFor(ReflectedObject* Key) const {
  // The search goes through the batch's scene rather than the owner's world, so an instance
  // without a batch finds nothing.
  SceneEffectRegistry* Registry = Batch ? FindSceneEffectRegistry(Batch->Scene) : nullptr;
  return Registry ? Registry->FindOrCreateObjectFor(Key) : nullptr;
}

EffectAsset* EffectInstance::GetEffectAsset() const {
  return OwnerComponent ? OwnerComponent->GetEffectAsset() : nullptr;
}

ParticleDataSet* EffectInstance::FindEventDataSet(uint64_t Owner, uint64_t SetId) const {
  ParticleDataSet* const* Found = EventDataSets.Find(EventDataSetKey{Owner, SetId});
  return Found ? *Found : nullptr;
}

ParticleDataSet* EffectInstance::FindOrAddEventDataSet(uint64_t Owner, uint64_t SetId) {
  ParticleDataSet*& Slot = EventDataSets.FindOrAdd(EventDataSetKey{Owner, SetId});
  // Slot refers into the map, so storing the pointer there files the set. Teardown later releases
  // its buffers and deletes it.
  if (!Slot) Slot = new ParticleDataSet();
  return Slot;
}

void EffectInstance::ResetParameterBlocks() {
  if (!GetEffectAsset()) return;
  // Sets current parity 1 and clears bit 1, so PreviousParity gives (1 ^ 0) & 1 = 1 as well. Until
  // bit 1 is set, previous values are read from the current block and not from a stale one.
  ParameterBufferIndex = (ParameterBufferIndex | 1u) & ~2u;
  std::memset(GlobalParameters, 0, sizeof(GlobalParameters));
  std::memset(InstanceParameters, 0, sizeof(InstanceParameters));
  ConstructOwnerParameters(OwnerParameters[0]);
  ConstructOwnerParameters(OwnerParameters[1]);
  // GetEmitterParameters looks up 2 * index + parity, so the array must hold two records per
  // runtime: 3 emitters need 6.
  const int32_t Count = 2 * EmitterRuntimes.GetCount();
  EmitterParameters.Reset();
  EmitterParameters.Reserve(Count);
  EmitterParameterRecord Record;
  std::memcpy(&Record.Words[2], &EffectUnitConstant, 4);  // EmitterScale
  for (int32_t i = 0; i < Count; ++i) EmitterParameters.Add(Record);
  LastOwnerTransform = IdentityTransform;
  ParamDeltaTime = ParamWorldTime = ParamWorldRealTime = 0.0f;
  ParamEmitterCount = ParamLiveEmitterCount = FramesSinceOwnerMoved = 0;
}

const Matrix44& EffectInstance::GetOwnerLocalToWorld() const {
  return *reinterpret_cast<const Matrix44*>(OwnerParameters[CurrentParity()] + OwnerLocalToWorldOffset);
}

void EffectInstance::CreateEmitterRuntimes() {
  // The render side drops what it made from the old runtimes.
  if (OwnerComponent) OwnerComponent->InvalidateRenderState();
  // Cleared before the loop, which can only set it: one GPU emitter is enough to mark the whole
  // instance.
  SetHasGpuEmitters(false);
  Bounds = BoundsRecord{DefaultBoundsPoint, DefaultBoundsPoint, 1, {}};
  EmitterRuntimes.Empty();
  EffectAsset* Asset = GetEffectAsset();
  if (!Asset) return;
  const int32_t Count = Asset->Emitters.GetCount();
  EmitterRuntimes.Reserve(Count);
  for (int32_t i = 0; i < Count; ++i) {
    EmitterRuntimeRef Runtime = MakeSharedInOneBlock<EmitterRuntime, RefMode::ThreadSafe>(this);
    Runtime->Init(i, UniqueId);
    if (Asset->UseFixedBounds) Runtime->SetFixedBoundsOverride(Asset->FixedBounds);
    if (Runtime->CompiledData && Runtime->CompiledData->Layout.GpuSimulation) SetHasGpuEmitters(true);
    EmitterRuntimes.Add(std::move(Runtime));
  }
  if (Asset->UseFixedBounds) Bounds = Asset->FixedBounds;
  // Comes last because the emitter records are sized by the number of runtimes just made.
  ResetParameterBlocks();
}

// ---------------------------------------------------------------------------
// Lifecycle

void EffectInstance::Init(bool ForceSoloBatch) {
  FinalizeTickIfInFlight();
  // Written directly because SetRequestedState refuses to leave Disabled, and Init must be able to
  // revive such an instance.
  State = RequestedState = ExecutionState::Inactive;
  Flags = ForceSoloBatch ? (Flags | InstanceForceSolo) : (Flags & ~InstanceForceSolo);
  // Makes the coming Reset bind the override parameters as if for the first time.
  Flags &= ~InstanceOverridesBound;
  Reset(ResetType::Reinitialize);
  OnInitialized.Broadcast();
}

void EffectInstance::SetRequestedState(ExecutionState NewState) {
  // Disabled is sticky here: later requests are dropped until Init or Reset writes the state
  // directly.
  if (RequestedState == NewState || RequestedState == ExecutionState::Disabled) return;
  if (NewState == ExecutionState::Disabled) {
    State = ExecutionState::Disabled;
    Teardown();
  }
  RequestedState = NewState;
}

void EffectInstance::Deactivate(bool Immediate) {
  FinalizeTickIfInFlight();
  if (IsInEndState()) return;
  if (Immediate) {
    Complete();
    return;
  }
  // A gentle stop only records the request. State is left alone, and no completion is announced
  // from here.
  if (RequestedState != ExecutionState::Inactive && RequestedState != ExecutionState::Disabled) {
    RequestedState = ExecutionState::Inactive;
  }
}

void EffectInstance::Complete() {
  // Read before the cleanup, since this flag decides whether listeners are told. Reset sets it on
  // activation.
  const bool WasPending = (Flags & InstanceCompletionPending) != 0;
  if (Id != -1) {
    // Removal may drop the instance's own batch reference, so this copy keeps the batch alive
    // until the call returns.
    SharedRef<EffectBatch> Hold = BatchRef;
    if (Batch) Batch->RemoveInstance(*this);
    if (!IsInEndState()) State = ExecutionState::Complete;
    // A requested Disabled is itself an end state and is therefore not softened to Complete.
    if (!IsEndState(RequestedState)) RequestedState = ExecutionState::Complete;
    for (EmitterRuntimeRef& Runtime : EmitterRuntimes) {
      EmitterRuntimeRef HoldRuntime = Runtime;
      HoldRuntime->HandleCompletion(true);
    }
  } else {
    if (!IsInEndState()) State = ExecutionState::Complete;
    if (!IsEndState(RequestedState)) RequestedState = ExecutionState::Complete;
  }
  ReleaseProviderInstanceData();
  UnbindParameterStores(true);
  Flags &= ~InstancePendingSpawn;
  if (!WasPending) return;
  // Cleared before the broadcast, so a listener that calls Complete again does not cause a second
  // announcement.
  Flags &= ~(InstanceCompletionPending | InstancePendingSpawn);
  OnCompleted.Broadcast(this);
  if (OwnerComponent) OwnerComponent->HandleInstanceFinished();
}

void EffectInstance::Teardown() {
  FinalizeTickIfInFlight();
  if (Id != -1 && Batch) {
    SharedRef<EffectBatch> Hold = BatchRef;
    Batch->RemoveInstance(*this);
  }
  ReleaseProviderInstanceData();
  UnbindParameterStores(false);
  EmitterRuntimes.Empty();
  for (auto& Pair : EventDataSets) {
    if (!Pair.Value) continue;
    // The map holds plain pointers, so each set is released and deleted by hand before the map is
    // emptied.
    Pair.Value->ReleaseBuffers();
    delete Pair.Value;
  }
  EventDataSets.Empty();
}

bool EffectInstance::Destroy(EffectInstance*& Handle) {
  EffectInstance* Instance = Handle;
  if (!Instance) return true;
  SharedRef<EffectBatch> Hold = Instance->BatchRef;
  if (Instance->Id != -1 && Instance->Batch) Instance->Batch->RemoveInstance(*Instance);
  Instance->UnbindParameterStores(false);
  if (Instance->HasGpuEmitters() && Instance->GpuDispatcher) {
    // Ticks already queued on the dispatcher are withdrawn by UniqueId, which lets the command
    // work without touching the instance.
    RemoveInstanceGpuTicksCommand::RunOrEnqueue({Instance->GpuDispatcher, Instance->UniqueId});
  }
  // Must be looked up before OwnerComponent is cleared, because the registry is found through the
  // owner's world.
  SceneEffectRegistry* Registry = Instance->GetSceneEffectRegistry();
  Instance->OwnerComponent = nullptr;
  if (Registry) {
    Registry->DeferInstanceDeletion(Handle);
  } else {
    delete Instance;
  }
  Handle = nullptr;
  return true;
}

void EffectInstance::ManualTick(float DeltaTime, TaskEventRef* Completion) {
  if (State == ExecutionState::Disabled || !Batch) return;
  // Ticking can end the instance and make it let go of its batch, so the batch is held for the
  // whole call.
  SharedRef<EffectBatch> Hold = BatchRef;
  Batch->Tick(DeltaTime, Completion);
}

void EffectInstance::FinalizeTick() {
  // The flag lets each pending tick be finished once, so a repeated call does nothing.
  if (!(Flags & InstanceFinalizePending)) return;
  bool Scope = false;
  DebugContextScope::BeginForInstance(Scope, *this);
  Flags &= ~(InstanceFinalizePending | InstanceLodDistanceValid);
  bool Done = true;
  // The call stands to the left of &&, so every runtime is handled even after one has reported
  // that it is not done.
  for (EmitterRuntimeRef& Runtime : EmitterRuntimes) Done = Runtime->HandleCompletion(false) && Done;
  // Without any runtimes Done stays true, so an empty instance completes here.
  if (IsInEndState() || Done) {
    Complete();
    DebugContextScope::End(Scope);
    return;
  }
  Flags &= ~InstancePendingSpawn;
  TickFunctionProviders(TickDeltaTime, true);
  if (OwnerComponent) {
    if (Flags & InstanceBoundsDirty) {
      Flags &= ~InstanceBoundsDirty;
      OwnerComponent->UpdateTransform(0, false);
    }
    OwnerComponent->InvalidateRenderData();
    // The frame's snapshots go to the render side at the frame's end. The
    // world's queue is the game thread's; a tick finished in a task was
    // queued when it was handed out (PreTick).
    if (IsMainThreadCurrent()) OwnerComponent->MarkDynamicDataDirty();
  }
  if (GpuEmitterCount > 0 && GpuDispatcher && IsPlatformFeatureEnabledStrict(uint32_t(GpuDispatcher->PlatformCode)) &&
      OwnerComponent && (OwnerComponent->StateByte & 1)) {
    QueueGpuTickPayload Payload;
    Payload.Dispatcher = GpuDispatcher;
    // The record is filled from the instance now and moved into the command, after the post-tick
    // provider pass has run.
    GpuTickRecord::Build(Payload.Record, *this);
    QueueGpuTickCommand::RunOrEnqueue(std::move(Payload));
  }
  DebugContextScope::End(Scope);
}

void EffectInstance::Reset(ResetType Type) {
  if (Type == ResetType::NoReset) return;
  FinalizeTickIfInFlight();
  if (OwnerComponent) {
    if (World* OwnerWorld = GetOwnerWorld()) OwnerComponent->RestartClock(OwnerWorld->TimeSeconds());
  }
  if (Flags & InstancePaused) {
    // A paused instance sits in the batch's paused list, so it is resumed before the removal
    // below.
    if (Id != -1 && Batch) Batch->ResumeInstance(*this);
    Flags &= ~InstancePaused;
  }
  if (Batch) {
    SharedRef<EffectBatch> Hold = BatchRef;
    Batch->RemoveInstance(*this);
    // A finish still owed belongs to the run being discarded and must not act on the reset
    // simulation.
    Flags &= ~InstanceFinalizePending;
  } else {
    // Without a batch there is no running simulation to reset, so lighter resets become a full
    // reinitialisation.
    Type = ResetType::Reinitialize;
  }
  // A simulation-only reset keeps this value, so it rebinds parameters and rebuilds provider data
  // only if the instance had ended. The other types restart unless they leave it Disabled.
  bool Restart = IsInEndState();
  if (State == ExecutionState::Disabled) Type = ResetType::Reinitialize;
  switch (Type) {
    case ResetType::ResetSimulationOnly:
      ResetSimulation(false);
      break;
    case ResetType::ResetAll:
      ResetSimulation(true);
      Restart = State != ExecutionState::Disabled;
      break;
    default:
      Reinitialize();
      Restart = State != ExecutionState::Disabled;
      break;
  }
  bool Alive = false;
  for (const EmitterRuntimeRef& Runtime : EmitterRuntimes) Alive = Alive || !IsEndState(Runtime->GetExecutionState());
  if (RequestedState != ExecutionState::Active && RequestedState != ExecutionState::Disabled) {
    RequestedState = ExecutionState::Active;
  }
  // With no runtime, or with every runtime in an end state, there is nothing to run, so the
  // instance ends instead of joining a batch.
  if (!Alive) {
    if (!IsInEndState()) State = ExecutionState::Complete;
    Complete();
    return;
  }
  if (Restart) {
    ResetParameterBlocks();
    if (OwnerComponent) {
      if (!(Flags & InstanceOverridesBound)) OwnerComponent->OverrideParameters.AddBinding(Parameters);
      // Only a solo batch takes this owner's overrides into its system scripts. A shared batch
      // runs those scripts for other instances too.
      if (Batch && (Batch->Flags & BatchSolo)) {
        OwnerComponent->OverrideParameters.AddBinding(Batch->SystemSpawnContext.Parameters);
        OwnerComponent->OverrideParameters.AddBinding(Batch->SystemUpdateContext.Parameters);
      }
      for (EmitterRuntimeRef& Runtime : EmitterRuntimes) {
        // The flag is passed before it is set below, so the runtimes can tell a first binding from
        // a repeated one.
        Runtime->BindParameterStores((Flags & InstanceOverridesBound) != 0);
      }
      Flags |= InstanceOverridesBound;
    }
  }
  if (State != ExecutionState::Active && State != ExecutionState::Disabled) {
    // Arms the single completion notice that Complete sends for this activation.
    Flags |= InstanceCompletionPending;
    State = ExecutionState::Active;
    for (EmitterRuntimeRef& Runtime : EmitterRuntimes) Runtime->SetExecutionStateDirect(uint32_t(ExecutionState::Active));
  }
  if (Restart) RebuildProviderData();
  // State is tested again so that an instance which ended or was disabled on the way does not join
  // the batch.
  if (!IsInEndState() && Batch) {
    ComputeEmitterExecutionOrder();
    Flags |= InstancePendingSpawn;
    Batch->AddInstance(*this);
    EffectAsset* Asset = GetEffectAsset();
    const int32_t Ticks = Asset ? Asset->WarmupTickCount : 0;
    const float TickDelta = Asset ? Asset->WarmupTickDelta : 0.0f;
    // Warm-up needs a positive count and a step above the minimum: 60 ticks of 0.05 s advance the
    // effect by 3 s before it is first shown.
    if (Ticks > 0 && TickDelta > MinimumWarmupTickDelta) {
      if (!(Flags & InstancePaused)) {
        FinalizeTickIfInFlight();
        const bool WasSolo = (Flags & InstanceSolo) != 0;
        // Batch->Tick advances the whole batch, so the instance runs alone meanwhile and other
        // instances do not jump ahead.
        SetSoloBatch(true);
        for (int32_t i = 0; i < Ticks; ++i) {
          // Tested every round, since a warm-up tick can disable the instance or take away its
          // batch.
          if (State == ExecutionState::Disabled || !Batch) break;
          SharedRef<EffectBatch> Hold = BatchRef;
          TaskEventRef Completion;
          Batch->Tick(TickDelta, &Completion);
        }
        SetSoloBatch(WasSolo);
      }
      // Age and tick count restart at 0, so warm-up time does not count towards them.
      Age = 0.0f;
      TickCount = 0;
    }
  }
  if (OwnerComponent) OwnerComponent->InvalidateRenderData();
}

void EffectInstance::ResetIfReady(ResetType Type) {
  FinalizeTickIfInFlight();
  const EffectAsset* Asset = GetEffectAsset();
  if (Asset && Asset->AreScriptsCompiled() && AreEmittersReady()) {
    Reset(Type);
    return;
  }
  // An asset that is missing or not ready disables the instance, which also tears it down. Only a
  // later reinitialising reset brings it back.
  SetRequestedState(ExecutionState::Disabled);
}

const String& EffectInstance::GetDebugName() {
  // The text is built once and kept, so a later switch between solo and batched or a change of
  // owner does not show in it.
  if (!DebugName.IsEmpty()) return DebugName;
  const EffectAsset* Asset = GetEffectAsset();
  String Text(Asset ? Asset->GetName() : u"(no asset)");
  Text += (Flags & InstanceSolo) ? u" [solo] " : u" [batched] ";
  Text += OwnerComponent ? OwnerComponent->GetName() : u"(no component)";
  Text += u" of ";
  const PlaceableObject* Owner = OwnerComponent ? OwnerComponent->GetOwner() : nullptr;
  Text += Owner ? Owner->GetName() : u"(no owner)";
  DebugName = std::move(Text);
  return DebugName;
}
