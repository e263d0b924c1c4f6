#include "effects/runtime/effect_component.h"

#include "core/diagnostics.h"
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/scene_effect_registry.h"
#include "host/world/world.h"

DEFINE_REFLECTED_CLASS(EffectComponent, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(EffectComponentPool, u"/Script/Effects", 0)


EffectComponent::~EffectComponent() {
  if (Instance) {
    Instance->OwnerComponent = nullptr;
    delete Instance;
    Instance = nullptr;
  }
}

SceneEffectRegistry* EffectComponent::FindRegistry() const { return FindSceneEffectRegistry(GetWorld()); }

const TickHook* EffectComponent::GetTickPrerequisite() const {
  const PlaceableObject* Owner = GetOwner();
  const SceneComponent* Root = Owner ? Owner->GetRootComponent() : nullptr;
  return Root && Root != this ? &Root->PrimaryTick : nullptr;
}

void EffectComponent::ActivateInternal(bool Reset, bool Culling) {
  if (!Asset) {
    ReleaseInstance();
    SetTickEnabled(false);
    return;
  }
  SceneEffectRegistry* Registry = FindRegistry();
  if (!GetWorld() || !Registry || !IsRegistered()) return;
  if (Instance && Instance->GetEffectAsset() != Asset) HandleInstanceFinished();
  if (Reset) LeaveRegistry();
  if (!Culling && (PendingFlags & EffectComponentCulledRegistered)) return;
  PendingFlags &= ~EffectComponentCulledRegistered;
  if (!Culling && Registry->ActivationCullTest(Asset, *this)) {
    PendingFlags |= EffectComponentCulledRegistered;
    return;
  }
  ActivateBase(Reset);
  if (!Reset && IsActive() && Instance && Instance->RequestedState == ExecutionState::Active &&
      Instance->GetExecutionState() == ExecutionState::Active) {
    return;
  }
  ResetType Type = Reset ? ResetType::ResetAll : ResetType::ResetSimulationOnly;
  if (!Instance) {
    EffectInstance::CreateForComponent(this, Instance);
    StateByte |= 1;
    Instance->Init(ForceSolo != 0);
    InvalidateRenderState();
    Type = ResetType::NoReset;
  }
  if (RegistryIndex == -1 && Asset->GetSharedSettings()) Registry->RegisterComponent(*this);
  Instance->ResetIfReady(Type);
  SetActiveMark(!Instance->IsInEndState());
  SetTickEnabled((Instance->Flags & InstanceSolo) != 0);
}

void EffectComponent::Deactivate() {
  LeaveRegistry();
  DeactivateWithInstance(IsActive());
}

void EffectComponent::DeactivateWithInstance(bool Active) {
  // A solo instance keeps the component ticking until it has finished; the
  // component stays marked active while its instance winds down.
  if (Active && Instance) {
    if (!(Instance->Flags & InstanceSolo)) DeactivateBase();
    Instance->Deactivate(false);
    SetActiveMark(!Instance->IsInEndState());
    return;
  }
  DeactivateBase();
  SetActiveMark(false);
}

void EffectComponent::TickEffect(float DeltaTime) {
  if (!Instance) return;
  TaskEventRef Completion;
  Instance->ManualTick(DeltaTime, &Completion);
}

void EffectComponent::HandleInstanceFinished() {
  ++FinishedCount;
  SetTickEnabled(false);
  SetActiveMark(false);
  InvalidateRenderData();
  // A spawned effect that has run out removes itself from the scene.
  if ((SpawnFlags & EffectComponentAutoDestroy) && !IsBeingDestroyed()) Destroy(false);
  if (!(PendingFlags & EffectComponentCulledRegistered) && RegistryIndex != -1) LeaveRegistry();
}

void EffectComponent::LeaveRegistry() {
  if (RegistryIndex != -1) {
    if (SceneEffectRegistry* Registry = FindRegistry()) Registry->UnregisterComponent(*this);
  }
  PendingFlags &= ~EffectComponentCulledRegistered;
  RegistryIndex = -1;
}

void EffectComponent::CullKill(bool Keep) {
  DeactivateBase();
  if (Keep) {
    PendingFlags |= EffectComponentCulledRegistered;
  } else {
    LeaveRegistry();
  }
  SetActiveMark(false);
  if (Instance) Instance->Deactivate(true);
}

void EffectComponent::CullDeactivate(bool Keep) {
  if (Keep) {
    PendingFlags |= EffectComponentCulledRegistered;
  } else {
    LeaveRegistry();
  }
  DeactivateWithInstance((StateByte & 1) != 0);
}

void EffectComponent::UnregisterInstance() {
  LeaveRegistry();
  if (Instance) Instance->Deactivate(true);
}

void EffectComponent::SetInstanceFlagBit4(bool On) {
  if (!Instance || ((Instance->Flags & InstancePaused) != 0) == On) return;
  Instance->FinalizeTickIfInFlight();
  EffectBatch* Batch = Instance->Batch;
  SharedRef<EffectBatch> Hold = Instance->BatchRef;
  if (On) {
    if (Batch && Instance->Id != -1) Batch->PauseInstance(*Instance);
    Instance->Flags |= InstancePaused;
  } else {
    if (Batch && Instance->Id != -1) Batch->ResumeInstance(*Instance);
    Instance->Flags &= ~InstancePaused;
  }
}

void EffectComponent::ReleaseInstance() {
  SetActiveMark(false);
  if (Instance) Instance->Deactivate(true);
  LeaveRegistry();
  EffectInstance::Destroy(Instance);
  InvalidateRenderState();
}

void EffectComponent::OnUnregister() {
  SetActiveMark(false);
  LeaveRegistry();
  if (Instance) {
    Instance->Deactivate(true);
    EffectInstance::Destroy(Instance);
  }
  Super::OnUnregister();
}

void EffectComponent::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(Asset, this);
}

void EffectComponentPool::DestructPooled() {
  for (EffectComponent* Component : Pooled) {
    if (Component) Component->Destroy();
  }
  Pooled.Empty();
}

void EffectComponentPool::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReferences(Pooled, this);
}

void ComponentResetScope::Construct(EffectAsset* Asset, bool ReleaseAtOnce, bool IncludeUnregistered) {
  DynArray<ReflectedObject*> Objects;
  CollectObjectsOfClass(EffectComponent::StaticClass(), Objects, true, ObjectFlagClassDefault);
  for (ReflectedObject* Object : Objects) {
    auto* Component = static_cast<EffectComponent*>(Object);
    if (Component->GetEffectAsset() != Asset) continue;
    const bool Live = Component->IsActive() || Component->RegistryIndex != -1;
    if (ReleaseAtOnce) {
      Component->DeactivateBase();
      Component->LeaveRegistry();
      Component->SetActiveMark(false);
      if (Component->Instance) Component->Instance->Deactivate(true);
    }
    if (Live || IncludeUnregistered) Components.AddUnique(Component);
  }
  if (Asset) Assets.AddUnique(Asset);
}

void ComponentResetScope::Destruct() {
  for (EffectAsset* Asset : Assets) RemoveAssetBatchesFromAllRegistries(Asset);
  Assets.Empty();
  for (EffectComponent* Component : Components) {
    Component->ReleaseInstance();
    Component->Activate(true);
  }
  Components.Empty();
}

void EffectAsset::ReinitializeUsers() {
  UpdateScalabilitySettings();
  ComponentResetScope Scope;
  Scope.Construct(this, true, true);
  Scope.Destruct();
}

