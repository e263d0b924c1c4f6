// One frame of an instance: the pre-tick on the batch's thread (parameter
// records, providers, age, the in-flight mark), the tick that may run on a
// worker (emitters in their order, GPU data size, bounds), the owner
// parameters written inside the batch's instance group, the switch to a
// batch of the instance's own, and the release of parameter bindings.
#include <cmath>
#include <cstring>

#include "core/diagnostics.h"
#include "core/math/matrix_math.h"
#include "core/math/quaternion_math.h"
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/scene_effect_registry.h"
#include "host/world/world.h"

namespace {

// The tolerance applies to each lane separately, and a difference exactly equal to it still counts
// as unchanged.
bool Differs(const float* A, const float* B, int32_t Lanes, float Tolerance) {
  for (int32_t i = 0; i < Lanes; ++i)
    if (std::fabs(A[i] - B[i]) > Tolerance) return true;
  return false;
}

// For (0, 0, 0, 1) against (0, 0, 0, -1) the direct comparison differs by 2 in w, but the negated
// one matches, so no rotation is reported.
bool RotationDiffers(const Quaternion& Stored, const Quaternion& Current, float Tolerance) {
  const float A[4] = {Stored.x, Stored.y, Stored.z, Stored.w};
  const float B[4] = {Current.x, Current.y, Current.z, Current.w};
  const float NegB[4] = {-B[0], -B[1], -B[2], -B[3]};
  // q and -q are one rotation.
  return Differs(A, B, 4, Tolerance) && Differs(A, NegB, 4, Tolerance);
}

void WriteFloat(uint8_t* Block, int32_t Offset, float Value) { std::memcpy(Block + Offset, &Value, 4); }
void WriteInt(uint8_t* Block, int32_t Offset, int32_t Value) { std::memcpy(Block + Offset, &Value, 4); }

}  // namespace

// The records are prepared before Age and TickCount advance, so they describe the start of the
// frame: a first tick of 0.1 writes age 0 and leaves Age at 0.1. The delta is kept in
// TickDeltaTime because Tick takes no argument.
void EffectInstance::PreTick(float DeltaTime) {
  bool Scope = false;
  DebugContextScope::BeginForInstance(Scope, *this);
  FinalizeTickIfInFlight();
  Flags |= InstanceFinalizePending;
  TickDeltaTime = DeltaTime;
  PrepareTickParameters(DeltaTime);
  TickFunctionProviders(DeltaTime, false);
  Age += DeltaTime;
  ++TickCount;
  // Tested only after the provider step, which can rebuild the provider data and thereby complete
  // the instance. That rebuild also passes through FinalizeTickIfInFlight, so the pending mark is
  // set anew before the tick is handed out.
  if (!IsInEndState()) {
    Flags |= InstanceFinalizePending;
    MarkTickInFlight();
    // The frame's snapshots go to the render side at the frame's end, which
    // first completes this tick. The queue is the game thread's: the mark is
    // made here, where the tick is handed out, not where it finishes (a
    // worker, when the tick is finished in a task).
    if (OwnerComponent) OwnerComponent->MarkDynamicDataDirty();
  }
  DebugContextScope::End(Scope);
}

void EffectInstance::PrepareTickParameters(float DeltaTime) {
  if (!OwnerComponent) return;
  const Transform& Owner = OwnerComponent->GetWorldTransform();
  const float* StoredTranslation = &LastOwnerTransform.Translation.x;
  const float* StoredScale = &LastOwnerTransform.Scale.x;
  // The comparison is with the last accepted transform, which is replaced only on a detected move.
  // Slow drift therefore adds up until it passes the tolerance instead of being lost frame by
  // frame.
  const bool Moved = Differs(StoredTranslation, &Owner.Translation.x, 3, OwnerMoveTolerance) ||
                     RotationDiffers(LastOwnerTransform.Rotation, Owner.Rotation, OwnerMoveTolerance) ||
                     Differs(StoredScale, &Owner.Scale.x, 3, OwnerMoveTolerance);
  if (Moved) {
    LastOwnerTransform = Owner;
    FramesSinceOwnerMoved = 0;
  } else {
    // The count stops at 3, one past the last value for which UpdateOwnerParameters still rewrites
    // its block.
    FramesSinceOwnerMoved = FramesSinceOwnerMoved + 1 < 3 ? FramesSinceOwnerMoved + 1 : 3;
  }
  ParamDeltaTime = DeltaTime;
  ParamEmitterCount = EmitterRuntimes.GetCount();
  ParamLiveEmitterCount = 0;
  if (World* OwnerWorld = GetOwnerWorld()) {
    ParamWorldTime = float(OwnerWorld->TimeSeconds());
    ParamWorldRealTime = float(OwnerWorld->RealTimeSeconds());
  } else {
    ParamWorldTime = ParamWorldRealTime = Age;
  }
  // Bit 0 picks the half of the double-buffered records to write. Bit 1 is raised the first time
  // bit 0 becomes 1 and the flip never touches it, so from 0 the values run 3, 2, 3, 2.
  // UpdateOwnerParameters uses bit 1 to decide whether to look at the other half.
  ParameterBufferIndex ^= 1u;
  if (ParameterBufferIndex & 1u) ParameterBufferIndex |= 2u;
  const uint32_t Parity = CurrentParity();
  for (int32_t i = 0; i < EmitterRuntimes.GetCount(); ++i) {
    // Each emitter has two neighbouring records, one per parity: emitter 3 with parity 1 uses
    // index 7. If the record array is shorter than the emitter list, the loop ends and the
    // remaining emitters are not counted as live.
    if (!EmitterParameters.IsValidIndex(2 * i + int32_t(Parity))) break;
    EmitterParameterRecord& Record = GetEmitterParameters(i, Parity);
    const EmitterRuntime& Runtime = *EmitterRuntimes[i].Get();
    if (Runtime.GetExecutionState() == ExecutionState::Disabled) {
      // Only the live count is zeroed; the other words keep their earlier contents, and the
      // emitter is left out of ParamLiveEmitterCount.
      Record.Words[0] = 0;
      continue;
    }
    Record.Words[0] = uint32_t(Runtime.DataSet ? Runtime.DataSet->GetLiveCount() : 0);
    Record.Words[1] = uint32_t(Runtime.SpawnedTotal);
    const float Scale = Runtime.Asset && (Runtime.Asset->UseEmitterScale & 1) ? Runtime.Asset->EmitterScale : EffectUnitConstant;
    std::memcpy(&Record.Words[2], &Scale, 4);
    ++ParamLiveEmitterCount;
  }
  uint8_t* Record = InstanceParameters[Parity];
  WriteFloat(Record, InstanceAgeOffset, Age);
  WriteInt(Record, InstanceTickCountOffset, TickCount);
  // The grace period is subtracted before clamping: at world time 10, last rendered at 9.5 with a
  // grace of 0.2, the record holds 0.3, and with a grace of 0.6 it holds 0.
  const float SinceRendered = ParamWorldTime - OwnerComponent->LastRenderTime - EffectRenderTimeGraceSetting;
  WriteFloat(Record, InstanceTimeSinceRenderedOffset, SinceRendered > 0.0f ? SinceRendered : 0.0f);
  WriteInt(Record, InstanceRequestedStateOffset, int32_t(RequestedState));
  const float Distance = GetLodDistance();
  WriteFloat(Record, InstanceLodDistanceOffset, Distance);
  // The fraction is not capped: distance 3000 with a maximum of 2000 gives 1.5. A maximum of zero
  // gives 0 instead of a division by zero.
  WriteFloat(Record, InstanceLodFractionOffset, MaxLodDistance != 0.0f ? Distance / MaxLodDistance : 0.0f);
  OverrideParameterStore& Overrides = OwnerComponent->OverrideParameters;
  if (!Overrides.Variables.IsEmpty() && (Overrides.DirtyFlags & StoreAllChanged)) Overrides.PushToBoundStores();
  Overrides.DirtyFlags &= ~StoreAllChanged;
}

void EffectInstance::TickFunctionProviders(float DeltaTime, bool Post) {
  if (!OwnerComponent || !GetEffectAsset() || State == ExecutionState::Disabled) return;
  bool Rebuild = false;
  for (const auto& Entry : ProviderDataOffsets) {
    FunctionProvider* Provider = CastObject<FunctionProvider>(Entry.Key.Get());
    if (!Provider) continue;
    uint8_t* Data = ProviderInstanceData.GetData() + Entry.Value;
    // The provider call stands on the left of the or, so it runs even when an earlier provider has
    // already asked for a rebuild.
    Rebuild = (Post ? Provider->PostSimulateInstance(Data, this, DeltaTime)
                    : Provider->PreSimulateInstance(Data, this, DeltaTime)) ||
              Rebuild;
  }
  // Rebuilding empties and refills the map walked above, so it has to wait until the loop is over.
  if (Rebuild) RebuildProviderData();
}

// The GPU totals are zeroed and the in-flight mark is cleared whether or not the simulation part
// runs, so a skipped tick still releases whoever waits for it.
void EffectInstance::Tick() {
  bool Scope = false;
  DebugContextScope::BeginForInstance(Scope, *this);
  GpuDataSize = 0;
  GpuEmitterCount = 0;
  GpuDataDoubleBuffered = 0;
  const int32_t Count = EmitterRuntimes.GetCount();
  // Up to 256 emitters the mask lives in the call.
  DynArray<uint32_t, 8> Mask;
  // One bit per emitter, rounded up to whole words: 40 emitters need 2 words, and emitter 37 is
  // bit 5 of word 1.
  Mask.AddZeroed((Count + 31) / 32);
  auto Ticking = [&Mask](int32_t Index) { return (Mask[Index >> 5] >> (Index & 31)) & 1u; };
  bool Any = false;
  for (int32_t Index : EmitterExecutionOrder) {
    const EmitterRuntime& Runtime = *EmitterRuntimes[Index].Get();
    // An emitter that is no longer active keeps ticking while its data set still holds live
    // entries.
    if (Runtime.GetExecutionState() == ExecutionState::Active || (Runtime.DataSet && Runtime.DataSet->GetLiveCount() > 0)) {
      Mask[Index >> 5] |= 1u << (Index & 31);
      Any = true;
    }
  }
  const EffectAsset* Asset = GetEffectAsset();
  if (!IsInEndState() && Any && Asset && OwnerComponent && !(TickDeltaTime < MinimumTickDeltaTime)) {
    // A pass of its own, so the scripts of all ticking emitters are prepared before the first
    // PreTickSpawn runs.
    for (int32_t Index : EmitterExecutionOrder) {
      if (Ticking(Index)) EmitterRuntimes[Index]->PrepareScripts();
    }
    int32_t GpuParameterBytes = 0;
    for (int32_t Index : EmitterExecutionOrder) {
      EmitterRuntime& Runtime = *EmitterRuntimes[Index].Get();
      if (Ticking(Index)) Runtime.PreTickSpawn(TickDeltaTime);
      // The GPU tally goes by the emitter's state after PreTickSpawn, not by the mask, so an
      // emitter that did not tick can still be counted.
      if (Runtime.IsGpuEmitter() && !IsEndState(Runtime.GetExecutionState()) && Runtime.GpuRecord) {
        GpuParameterBytes += Runtime.GpuRecord->Parameters.GpuDataSize;
        GpuDataDoubleBuffered |= Runtime.GpuRecord->DoubleBuffered;
        ++GpuEmitterCount;
      }
    }
    if (GpuEmitterCount > 0) {
      // Double buffering doubles the 32-byte blocks but not the parameter bytes: 2 GPU emitters
      // with 100 parameter bytes need 100 + 19 * 32 = 708 bytes, or 1316 when any of them is
      // double buffered.
      GpuDataSize = GpuParameterBytes + (GpuEmitterCount + 17) * (GpuDataDoubleBuffered ? 2 : 1) * 32;
    }
    if (Asset->UseFixedBounds) {
      Bounds = Asset->FixedBounds;
    } else {
      BoundsRecord Union{DefaultBoundsPoint, DefaultBoundsPoint, 0, {}};
      for (const EmitterRuntimeRef& Runtime : EmitterRuntimes) {
        BoundsRecord Emitter;
        Runtime->GetBounds(Emitter);
        Union = BoundsRecordUnion(Union, Emitter);
      }
      if (!Union.IsValid) {
        Bounds = BoundsRecord{DefaultBoundsPoint, DefaultBoundsPoint, 1, {}};
      } else {
        BoundsAge += TickDeltaTime;
        const bool Inside = Union.Min.x >= Bounds.Min.x && Union.Min.y >= Bounds.Min.y && Union.Min.z >= Bounds.Min.z &&
                            Union.Max.x <= Bounds.Max.x && Union.Max.y <= Bounds.Max.y && Union.Max.z <= Bounds.Max.z &&
                            Union.Min.x <= Bounds.Max.x && Union.Min.y <= Bounds.Max.y && Union.Min.z <= Bounds.Max.z &&
                            Union.Max.x >= Bounds.Min.x && Union.Max.y >= Bounds.Min.y && Union.Max.z >= Bounds.Min.z;
        // The stored bounds are kept while they still contain the union and are recent enough. The
        // margin absorbs small growth: a union of 0 to 10 with factor 0.1 is stored as -1 to 11,
        // so a later -0.5 to 10.5 changes nothing. The age limit is what lets oversized bounds
        // shrink again.
        if (!(BoundsAge <= OwnerComponent->BoundsRefreshInterval && Inside)) {
          Flags |= InstanceBoundsDirty;
          BoundsAge = 0.0f;
          const float Factor = BoundsMarginFraction * EffectBoundsExpansionSetting;
          const Vector3 Margin{(Union.Max.x - Union.Min.x) * Factor, (Union.Max.y - Union.Min.y) * Factor,
                               (Union.Max.z - Union.Min.z) * Factor};
          Bounds = BoundsRecord{{Union.Min.x - Margin.x, Union.Min.y - Margin.y, Union.Min.z - Margin.z},
                                {Union.Max.x + Margin.x, Union.Max.y + Margin.y, Union.Max.z + Margin.z},
                                1,
                                {}};
        }
      }
    }
  }
  DebugContextScope::End(Scope);
  // The last store of the tick: whoever waits sees everything above.
  ClearTickInFlight();
}

void EffectInstance::UpdateOwnerParameters() {
  const uint32_t Parity = CurrentParity();
  uint8_t* Block = OwnerParameters[Parity];
  // Writing goes on for two frames after the last move, because the blocks alternate. The first
  // still frame fills the other block, and the second rewrites the block that still holds the
  // velocity of the move.
  if (FramesSinceOwnerMoved <= 2) {
    const Matrix44 LocalToWorld = TransformToMatrix(LastOwnerTransform);
    Matrix44 WorldToLocal;
    Matrix44Inverse(LocalToWorld, WorldToLocal);
    Matrix44 NoScale = QuaternionToMatrix(LastOwnerTransform.Rotation);
    NoScale.M[3][0] = LastOwnerTransform.Translation.x;
    NoScale.M[3][1] = LastOwnerTransform.Translation.y;
    NoScale.M[3][2] = LastOwnerTransform.Translation.z;
    Matrix44 NoScaleInverse;
    Matrix44Inverse(NoScale, NoScaleInverse);
    const Matrix44 Matrices[6] = {LocalToWorld,
                                  WorldToLocal,
                                  Matrix44Transpose(LocalToWorld),
                                  Matrix44Transpose(WorldToLocal),
                                  NoScale,
                                  NoScaleInverse};
    std::memcpy(Block, Matrices, sizeof(Matrices));
    // The six matrices take 96 floats, so the tail starts there. Its second group of four is the
    // position, at float 100, which is where the previous position is read back from the other
    // block.
    float* Tail = reinterpret_cast<float*>(Block) + 96;
    const Quaternion& Q = LastOwnerTransform.Rotation;
    const float Position[4] = {LastOwnerTransform.Translation.x, LastOwnerTransform.Translation.y,
                               LastOwnerTransform.Translation.z, 1.0f};
    float Previous[4];
    float Age;
    // The age comes from this frame's record, since PreTick has already advanced the member. For
    // an age too small to have a previous frame, the current position stands in and the velocity
    // is zero.
    std::memcpy(&Age, InstanceParameters[Parity] + InstanceAgeOffset, 4);
    if (std::fabs(Age) > MinimumTickDeltaTime) {
      const uint32_t Other = Parity ^ ((ParameterBufferIndex >> 1) & 1u);
      std::memcpy(Previous, reinterpret_cast<const float*>(OwnerParameters[Other]) + 100, 16);
    } else {
      std::memcpy(Previous, Position, 16);
    }
    const float Scale = ParamDeltaTime != 0.0f ? EffectUnitConstant / ParamDeltaTime : 0.0f;
    const float Values[28] = {Q.x, Q.y, Q.z, Q.w,
                              Position[0], Position[1], Position[2], 1.0f,
                              (Position[0] - Previous[0]) * Scale, (Position[1] - Previous[1]) * Scale,
                              (Position[2] - Previous[2]) * Scale, 1.0f,
                              NoScale.M[0][0], NoScale.M[0][1], NoScale.M[0][2], 1.0f,
                              NoScale.M[1][0], NoScale.M[1][1], NoScale.M[1][2], 1.0f,
                              NoScale.M[2][0], NoScale.M[2][1], NoScale.M[2][2], 1.0f,
                              LastOwnerTransform.Scale.x, LastOwnerTransform.Scale.y, LastOwnerTransform.Scale.z,
                              LastOwnerTransform.Scale.w};
    std::memcpy(Tail, Values, sizeof(Values));
  }
  WriteInt(InstanceParameters[Parity], InstanceEmitterCountOffset, ParamEmitterCount);
  WriteInt(InstanceParameters[Parity], InstanceLiveEmitterCountOffset, ParamLiveEmitterCount);
  const float Global[4] = {ParamDeltaTime, ParamDeltaTime != 0.0f ? EffectUnitConstant / ParamDeltaTime : 0.0f,
                           ParamWorldTime, ParamWorldRealTime};
  std::memcpy(GlobalParameters[Parity], Global, sizeof(Global));
  if (!Parameters.Variables.IsEmpty() && (Parameters.DirtyFlags & StoreAllChanged)) Parameters.PushToBoundStores();
  // The data-changed bit is raised on every call, even when there was nothing to push.
  Parameters.DirtyFlags = (Parameters.DirtyFlags & ~StoreAllChanged) | StoreDataChanged;
}

// Moves the instance between a batch of its own and a shared one. It does nothing if the flag
// already matches; otherwise a running tick is finished first, because the batch is exchanged
// underneath it.
void EffectInstance::SetSoloBatch(bool Solo) {
  if (Solo == ((Flags & InstanceSolo) != 0)) return;
  FinalizeTickIfInFlight();
  EffectAsset* Asset = GetEffectAsset();
  SharedRef<EffectBatch> Target;
  if (Solo) {
    Target = EffectBatch::CreateShared();
    Target->Init(Asset, GetOwnerWorld(), true, SoloBatchTickGroup);
  } else {
    TickPrerequisite = OwnerComponent ? OwnerComponent->GetTickPrerequisite() : nullptr;
    SceneEffectRegistry* Registry = GetSceneEffectRegistry();
    if (Registry && Asset) Target = Registry->FindOrCreateBatch(ComputeTickGroup(), Asset);
  }
  if (Target && Batch) {
    // The extra reference keeps the old batch alive while the instance is moved out of it.
    SharedRef<EffectBatch> Hold = BatchRef;
    EffectBatch::MoveInstance(*Target, *Batch, *this);
  }
  // Without a registry or asset the target for a shared batch is empty, and the instance is then
  // left with no batch.
  SetBatch(std::move(Target));
  Flags = Solo ? (Flags | InstanceSolo) : (Flags & ~InstanceSolo);
}

// Keep preserves the binding of the instance's own parameters and its flag, and is passed on to
// the emitters. The bindings of a solo batch's contexts are removed either way; those of a shared
// batch are not touched here.
void EffectInstance::UnbindParameterStores(bool Keep) {
  if (OwnerComponent && !Keep) OwnerComponent->OverrideParameters.RemoveBinding(Parameters);
  if (OwnerComponent && Batch && (Batch->Flags & BatchSolo)) {
    OwnerComponent->OverrideParameters.RemoveBinding(Batch->SystemSpawnContext.Parameters);
    OwnerComponent->OverrideParameters.RemoveBinding(Batch->SystemUpdateContext.Parameters);
  }
  if (!Keep) Flags &= ~InstanceOverridesBound;
  for (EmitterRuntimeRef& Runtime : EmitterRuntimes) {
    EmitterRuntimeRef Hold = Runtime;
    Hold->UnbindParameterStores(Keep);
  }
}
