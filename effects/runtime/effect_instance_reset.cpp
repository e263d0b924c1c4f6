// The resets of an instance, its function providers' per-instance data and
// the readiness tests that decide whether it may run at all.
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/scene_effect_registry.h"
#include "host/render/platform_features.h"
#include "host/world/tick.h"
#include "host/world/world.h"

// Clocks and bounds are reset before the first test, so they start over even without an owner or
// asset. Each early return leaves the later stages undone: when the emitters are not ready, the
// state is Inactive but the old batch and emitter runtimes remain.
void EffectInstance::Reinitialize() {
  Age = 0.0f;
  TickCount = 0;
  BoundsAge = 0.0f;
  TickDeltaTime = 0.0f;
  Flags |= InstanceBoundsDirty;
  Flags &= ~InstanceOverridesBound;
  Bounds = BoundsRecord{DefaultBoundsPoint, DefaultBoundsPoint, 1, {}};
  EffectAsset* Asset = GetEffectAsset();
  if (!OwnerComponent || !Asset) return;
  // Both states are written directly, so an instance that was Disabled gets another chance here,
  // while ResetSimulation turns a Disabled one away.
  RequestedState = State = ExecutionState::Inactive;
  if (!AreEmittersReady()) return;
  if (!Asset->AreScriptsCompiled()) {
    SetRequestedState(ExecutionState::Disabled);
    return;
  }
  const bool Solo = (Flags & InstanceForceSolo) || Asset->RequiresSolo(OwnerComponent);
  Flags = Solo ? (Flags | InstanceSolo) : (Flags & ~InstanceSolo);
  if (Solo) {
    // A solo instance keeps the batch it has.
    if (!Batch) {
      SharedRef<EffectBatch> Created = EffectBatch::CreateShared();
      Created->Init(Asset, GetOwnerWorld(), true, SoloBatchTickGroup);
      SetBatch(std::move(Created));
    }
  } else {
    TickPrerequisite = OwnerComponent->GetTickPrerequisite();
    const int32_t Group = ComputeTickGroup();
    SceneEffectRegistry* Registry = GetSceneEffectRegistry();
    SetBatch(Registry ? Registry->FindOrCreateBatch(Group, Asset) : SharedRef<EffectBatch>());
  }
  EmitterRuntimes.Empty();
  CreateEmitterRuntimes();
  Parameters.CopyFrom(Asset->ExposedParameters);
  Parameters.RebuildLayout();
  // PrepareTickParameters flips the parity and stores the owner transform and delta time that
  // UpdateOwnerParameters reads, so the two must run in this order.
  PrepareTickParameters(DefaultFirstDeltaTime);
  UpdateOwnerParameters();
  OwnerComponent->InvalidateRenderState();
}

// Lighter than Reinitialize: the batch, emitter runtimes and provider data stay, and the emitters
// are reset in place. Clocks and GPU totals are cleared even when the emitters cannot be reset.
void EffectInstance::ResetSimulation(bool Full) {
  Flags &= ~InstanceLodDistanceValid;
  Age = 0.0f;
  TickCount = 0;
  TickDeltaTime = 0.0f;
  GpuDataSize = GpuEmitterCount = 0;
  GpuDataDoubleBuffered = 0;
  const EffectAsset* Asset = GetEffectAsset();
  if (!OwnerComponent || !Asset || State == ExecutionState::Disabled || !AreEmittersReady()) return;
  if (Asset->AreScriptsCompiled()) {
    for (EmitterRuntimeRef& Runtime : EmitterRuntimes) {
      EmitterRuntimeRef Hold = Runtime;
      Hold->Reset(Full);
    }
    return;
  }
  SetRequestedState(ExecutionState::Disabled);
}

namespace {

// Gives every provider of Store that keeps per-instance data a slot at the
// running offset (once per provider), in the order they are met.
void GatherProviders(EffectInstance& Instance, const VariableStore& Store, int32_t& Offset) {
  for (ReflectedObject* Object : Store.ProviderObjects) {
    FunctionProvider* Provider = CastObject<FunctionProvider>(Object);
    if (!Provider) continue;
    const int32_t Size = Provider->PerInstanceDataSize();
    const WeakObjectReference Key(Provider);
    if (Size > 0 && !Instance.ProviderDataOffsets.Find(Key)) {
      Instance.ProviderDataOffsets.Add(Key, Offset);
      // Slots start on multiples of 16: sizes 20 and 16 get offsets 0 and 32, and the running
      // offset ends at 48.
      Offset += AlignUp(Size, 16);
    }
    if (!(Instance.Flags & InstanceProviderTickGroup) && Provider->HasTickGroupRequirement()) {
      Instance.Flags |= InstanceProviderTickGroup;
    }
  }
}

}  // namespace

void EffectInstance::RebuildProviderData() {
  Flags &= ~InstanceProviderTickGroup;
  if (!OwnerComponent || !GetEffectAsset() || State == ExecutionState::Disabled) return;
  // The provider data is torn down below, so a tick still in flight has to finish with it first.
  FinalizeTickIfInFlight();
  OverrideParameterStore& Overrides = OwnerComponent->OverrideParameters;
  if (!Overrides.Bindings.IsEmpty() && (Overrides.DirtyFlags & StoreAllChanged)) Overrides.PushToBoundStores();
  Overrides.DirtyFlags &= ~StoreAllChanged;
  // This needs the old offsets to find each provider's data, so it comes before the map is filled
  // again.
  ReleaseProviderInstanceData();
  ProviderGpuDataSize = 0;
  int32_t Offset = 0;
  ProviderDataOffsets.Empty();
  GatherProviders(*this, Parameters, Offset);
  // Only a solo batch's contexts belong to this instance alone; the stores of a shared batch get
  // no slots in its buffer.
  if (Batch && (Batch->Flags & BatchSolo)) {
    GatherProviders(*this, Batch->SystemSpawnContext.Parameters, Offset);
    GatherProviders(*this, Batch->SystemUpdateContext.Parameters, Offset);
    Batch->SystemSpawnContext.RequestRebind();
    Batch->SystemUpdateContext.RequestRebind();
  }
  for (EmitterRuntimeRef& Runtime : EmitterRuntimes) {
    if (Runtime->GetExecutionState() == ExecutionState::Disabled) continue;
    EmitterRuntimeRef Hold = Runtime;
    GatherProviders(*this, Hold->SpawnContext.Parameters, Offset);
    GatherProviders(*this, Hold->UpdateContext.Parameters, Offset);
    for (EmitterScriptContext* Handler : Hold->EventHandlerContexts) GatherProviders(*this, Handler->Parameters, Offset);
    if (Hold->IsGpuEmitter() && Hold->GpuRecord) GatherProviders(*this, Hold->GpuRecord->Parameters, Offset);
    Hold->RequestScriptRebind();
  }
  // The buffer gets its final size before any provider is handed a pointer into it, which is why
  // gathering and initialising are separate passes.
  ProviderInstanceData.SetCountZeroedElem(Offset, true);
  // Readiness is assumed, then withdrawn by any provider that is gone or fails to initialise. The
  // loop carries on after a failure, so the remaining providers are still initialised; with no
  // providers at all the flag stays set.
  Flags |= InstanceProviderDataReady;
  for (const auto& Entry : ProviderDataOffsets) {
    FunctionProvider* Provider = CastObject<FunctionProvider>(Entry.Key.Get());
    if (!Provider) {
      Flags &= ~InstanceProviderDataReady;
      continue;
    }
    ProviderGpuDataSize += Provider->GpuInstanceDataSize();
    if (!Provider->InitPerInstanceData(ProviderInstanceData.GetData() + Entry.Value, this)) {
      Flags &= ~InstanceProviderDataReady;
    }
  }
  // A failure completes the instance, unless it has already ended or is still waiting to spawn;
  // then only the cleared flag records it.
  if (!(Flags & InstanceProviderDataReady) && !IsInEndState() && !(Flags & InstancePendingSpawn)) Complete();
}

// The command to remove this instance's GPU ticks is issued before the data is destroyed. Since
// the map is emptied at the end, a second call destroys nothing twice.
void EffectInstance::ReleaseProviderInstanceData() {
  if (HasGpuEmitters() && GpuDispatcher &&
      IsPlatformFeatureEnabledStrict(uint32_t(GpuDispatcher->PlatformCode))) {
    RemoveInstanceGpuTicksCommand::RunOrEnqueue({GpuDispatcher, UniqueId});
  }
  for (const auto& Entry : ProviderDataOffsets) {
    FunctionProvider* Provider = CastObject<FunctionProvider>(Entry.Key.Get());
    if (Provider) Provider->DestroyPerInstanceData(ProviderInstanceData.GetData() + Entry.Value, this);
  }
  ProviderDataOffsets.Empty();
  ProviderInstanceData.Empty();
}

// An instance without emitter runtimes counts as ready once its asset is. Reinitialize asks before
// it recreates the runtimes, so there the answer concerns the previous ones.
bool EffectInstance::AreEmittersReady() const {
  const EffectAsset* Asset = GetEffectAsset();
  if (!OwnerComponent || !Asset || !Asset->IsReady()) return false;
  for (const EmitterRuntimeRef& Runtime : EmitterRuntimes) {
    EmitterRuntimeRef Hold = Runtime;
    if (!Hold->HasValidScripts()) return false;
  }
  return true;
}

// The distance is cached until the flag is cleared, as ResetSimulation does. The zero returned
// without an owner or registry is not cached, so the next call tries again; the zero for an empty
// viewer list is.
float EffectInstance::GetLodDistance() {
  if (Flags & InstanceLodDistanceValid) return LodDistance;
  World* OwnerWorld = GetOwnerWorld();
  SceneEffectRegistry* Registry = FindSceneEffectRegistry(OwnerWorld);
  if (!OwnerComponent || !Registry) return 0.0f;
  const Vector3 Point = OwnerComponent->GetWorldLocation();
  LodDistance = 0.0f;
  // Outside the registry's frame the viewers are gathered here.
  DynArray<Vector3, 8> Gathered;
  if (!Registry->ViewersKnown) OwnerWorld->GatherViewerLocations(Gathered);
  const DynArray<Vector3, 8>& Viewers = Registry->ViewersKnown ? Registry->ViewerPositions : Gathered;
  if (Viewers.GetCount() > 0) LodDistance = std::sqrt(NearestViewerDistanceSquared(Viewers, Point));
  Flags |= InstanceLodDistanceValid;
  return LodDistance;
}

void EffectInstance::AppendTickGroupDebugText(String& Text) {
  FinalizeTickIfInFlight();
  String Lines;
  if (TickPrerequisite) {
    const int32_t Start = TickPrerequisite->StartGroup, End = TickPrerequisite->EndGroup;
    Lines += u"  follows a tick ending in ";
    Lines += GetTickGroupName(Start > End ? Start : End);
    Lines += u"\n";
  }
  // Providers are listed from the offset map, so one that set the flag but keeps no per-instance
  // data gets no line.
  if (Flags & InstanceProviderTickGroup) {
    for (const auto& Entry : ProviderDataOffsets) {
      const FunctionProvider* Provider = CastObject<FunctionProvider>(Entry.Key.Get());
      if (!Provider) continue;
      Lines += u"  provider ";
      Lines += Provider->GetName();
      Lines += u" requires ";
      Lines += GetTickGroupName(Provider->RequiredTickGroup(ProviderInstanceData.GetData() + Entry.Value));
      Lines += u"\n";
    }
  }
  Text += Lines;
}
