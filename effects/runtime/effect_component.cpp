/*
 * Places a particle effect in a scene: it creates the effect's instance, starts and stops it, and
 * reports its particles, materials and bounds. Activation checks the asset, the world and the
 * scene registry, attaches the component if asked to, and then creates or resets the instance.
 * From there a batch ticks the instance, unless it is solo and the component itself ticks. When
 * the instance ends, HandleInstanceFinished tells listeners and then pools, destroys or detaches
 * the component. Calls into the instance can release it, so the Instance pointer has to be tested
 * again after them.
 */
#include "effects/runtime/effect_component.h"

#include <cmath>

#include "core/diagnostics.h"
#include "core/text_compare.h"
#include "core/math/transform_math.h"
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/scene_effect_registry.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/startup/config.h"
#include "host/startup/host_steps.h"
#include "host/world/world.h"
#include "platform/performance_counter.h"

DEFINE_REFLECTED_CLASS(EffectComponent, u"/Script/Effects", 0)

const TraceScopeDescriptor EffectComponentTiming{"EffectComponent"};

// Multiplies the raw counter by the length of one count: at ten million counts a second,
// 25,000,000 counts give 2.5 seconds.
double EffectWallClockSeconds() { return double(ReadPerformanceCounter()) * SecondsPerCount; }

bool NoEffectsSwitch() {
  // The command line is searched on the first call and the answer kept for the rest of the run.
  static const bool Switch = CommandLineHasSwitch(GetCommandLineText(), u"noeffects");
  return Switch;
}

namespace {

// Effects are off in a command run without the switch that keeps them.
bool EffectsOffForCommandRun() { return CommandModeFlag != 0 && CommandModeSwitchFlag == 0; }

}  // namespace

// Sets up tick groups, activation and collision for a component that has no instance yet.
EffectComponent::EffectComponent() {
  OverrideParameters.SetOwner(this);
  PrimaryTick.Flags = uint8_t((PrimaryTick.Flags | EffectTickFlagsSet) & ~EffectTickFlagsCleared);
  PrimaryTick.StartGroup = uint8_t(ComponentTickGroupSetting != 0 ? 0 : 2);
  // With both settings at zero the start and end group are the same, namely 2.
  PrimaryTick.EndGroup = ComponentEndTickGroupSetting != 0 ? uint8_t(6) : PrimaryTick.StartGroup;
  // Ticking starts switched off, since a batch normally ticks the instance. ActivateInternal turns
  // it on for a solo instance or while the activation has to wait.
  SetTickEnabled(false);
  AutoActivate = true;
  // Drawn from registration on, through the proxy the render layer makes.
  AttachesWhenRegistered = true;
  // Particles never take part in overlaps.
  SetGenerateOverlapEvents(false);
  // Both base classes have a setter of this name, so each is called by its qualified name.
  SceneComponent::SetCollisionProfileName(InternedName(EffectCollisionProfileName));
  RenderComponentBase::SetCollisionProfileName(InternedName(EffectCollisionProfileName), false);
}

EffectComponent::~EffectComponent() {
  if (Instance) {
    // The link back is cut first, so that the instance cannot reach this half-destroyed component
    // while it is being deleted.
    Instance->OwnerComponent = nullptr;
    delete Instance;
    Instance = nullptr;
  }
}

SceneEffectRegistry* EffectComponent::FindRegistry() const { return FindSceneEffectRegistry(GetWorld()); }

EffectComponentPool* FindComponentPool(const EffectComponent& Component) {
  SceneEffectRegistry* Registry = Component.FindRegistry();
  return Registry ? Registry->ComponentPool : nullptr;
}

const TickHook* EffectComponent::GetTickPrerequisite() const {
  const PlaceableObject* Owner = GetOwner();
  const SceneComponent* Root = Owner ? Owner->GetRootComponent() : nullptr;
  // A component that is itself the root gives null, as it would otherwise have to wait for its own
  // tick.
  return Root && Root != this ? &Root->PrimaryTick : nullptr;
}

// ---------------------------------------------------------------------------
// Script operations

void EffectComponent::SetEffectAsset(EffectAsset* NewAsset) {
  // Setting the same asset again changes nothing. A different one refits the override parameters
  // and releases the running instance, but does not start a new one: the caller has to activate
  // the component.
  if (NewAsset == Asset) return;
  Asset = NewAsset;
  SyncOverrideParameters();
  OverrideParameters.RebuildLayout();
  ReleaseInstance();
}

void EffectComponent::SetTickAlone(bool Value) {
  if ((TickAlone != 0) == Value) return;
  TickAlone = Value ? 1 : 0;
  // The value is passed to the instance in Init, so an existing instance is released for the
  // change to take effect at the next activation.
  ReleaseInstance();
  SetTickEnabled(Value);
}

// Stores the settings without attaching anything. ActivateInternal uses them when the automatic
// attachment option is set.
void EffectComponent::SetAutoAttachParameters(SceneComponent* Target, InternedName Socket, uint8_t LocationRule,
                                              uint8_t RotationRule, uint8_t ScaleRule) {
  AttachTarget.Set(Target);
  AttachSocket = Socket;
  AttachLocationRule = LocationRule;
  AttachRotationRule = RotationRule;
  AttachScaleRule = ScaleRule;
}

void EffectComponent::SetRegistryManaged(bool Value) {
  SetState(EffectRegistryManaged, Value);
  // Turning the option on sets the flag and no more; registration follows at the next activation.
  // Turning it off leaves the registry at once.
  if (Value) return;
  if (RegistryIndex != -1) {
    if (SceneEffectRegistry* Registry = FindRegistry()) Registry->UnregisterComponent(*this);
  }
  SetState(EffectCulled, false);
  RegistryIndex = -1;
}

bool EffectComponent::IsPaused() const { return Instance && (Instance->Flags & InstancePaused) != 0; }

void EffectComponent::Reinitialize() {
  ReleaseInstance();
  Activate(true);
}

namespace {

// Reads one attribute of the named emitter, with one element per particle. T must consist of
// Components floats, because the values are written through a float pointer. Without an instance
// the result is empty. If several emitters match, the last one decides, as the result is cleared
// for each match.
template <typename T>
DynArray<T> ReadParticleAttribute(const EffectInstance* Instance, const String& EmitterName,
                                  const String& AttributeName, const VmTypePair& Type, int32_t Components,
                                  const T& Missing) {
  DynArray<T> Result;
  if (!Instance) return Result;
  const EffectAsset* Asset = Instance->GetEffectAsset();
  const InternedName Emitter(EmitterName.GetText());
  const VmVariable Attribute(InternedName(AttributeName.GetText()), Type);
  for (const EmitterRuntimeRef& Runtime : Instance->EmitterRuntimes) {
    // The emitter's index is checked against the asset before it is used to look up the name.
    if (!Runtime || !Asset || Runtime->EmitterIndex < 0 || Runtime->EmitterIndex >= Asset->Emitters.GetCount()) continue;
    if (Asset->Emitters[Runtime->EmitterIndex].Name != Emitter) continue;
    const ParticleDataSet* Set = Runtime->DataSet;
    Result.Reset();
    // The buffers of a set simulated on the graphics processor belong to
    // the render side and hold no processor-side rows: nothing to read.
    if (Set && Set->GpuSimulation) continue;
    const ParticleDataBuffer* Buffer = Set ? Set->CurrentBuffer : nullptr;
    const int32_t Count = Buffer ? Buffer->NumInstances : 0;
    Result.SetCountZeroedElem(Count, false);
    const DataSetLayoutEntry* Entry = Set ? Set->FindVariableLayout(Attribute) : nullptr;
    if (!Entry || Entry->GetFloatCount() < Components) {
      // If the attribute is missing or has too few floats, the result still has one element per
      // particle, each holding the fallback value, so its length stays the particle count.
      for (T& Element : Result) Element = Missing;
      continue;
    }
    for (int32_t Component = 0; Component < Components; ++Component) {
      // Each component lies in a row of its own. A vector whose first component is in row 4 is
      // gathered from rows 4, 5 and 6.
      const float* Row = Buffer->GetFloatRow(Entry->FloatComponentStart + uint32_t(Component));
      for (int32_t i = 0; i < Count; ++i) reinterpret_cast<float*>(&Result[i])[Component] = Row[i];
    }
  }
  return Result;
}

}  // namespace

DynArray<float> EffectComponent::ReadParticleFloats(const String& EmitterName, const String& AttributeName) const {
  // Particles of an emitter without the attribute read as 0.
  return ReadParticleAttribute<float>(Instance, EmitterName, AttributeName, FloatTypePair, 1, 0.0f);
}

uint32_t EffectComponent::CountMaterials() const {
  DynArray<ReflectedObject*> Materials;
  if (!Instance) return 0;
  DynArray<EffectRendererSettings*> Selected;
  for (const EmitterRuntimeRef& Runtime : Instance->EmitterRuntimes) {
    // An emitter without an asset has no renderers to ask and adds nothing to the count.
    if (!Runtime.IsValid() || !Runtime->Asset) continue;
    for (EffectRendererSettings* Settings : Runtime->Asset->SelectRenderers(Selected)) {
      Settings->CollectMaterials(Runtime.Get(), Materials);
    }
  }
  return uint32_t(Materials.GetCount());
}

// Searches the spawn context of the first emitter and no other. The script's provider infos and
// the bound objects are parallel lists, so the index of the matching name also selects the object.
FunctionProvider* EffectComponent::FindProviderObject(const String& Name) const {
  if (!Instance || Instance->EmitterRuntimes.IsEmpty()) return nullptr;
  const EmitterRuntimeRef& First = Instance->EmitterRuntimes[0];
  if (!First.IsValid() || !First->SpawnContext.Script) return nullptr;
  const EmitterScriptContext& Context = First->SpawnContext;
  const DynArray<ScriptProviderInfo>& Infos = Context.Script->Executable.DataInterfaceInfo;
  const DynArray<ReflectedObject*>& Bound = Context.Parameters.ProviderObjects;
  // The shorter list sets the limit, so an info without a bound object is not looked up.
  const int32_t Count = Infos.GetCount() < Bound.GetCount() ? Infos.GetCount() : Bound.GetCount();
  for (int32_t Index = 0; Index < Count; ++Index) {
    if (CompareWideText(Infos[Index].Name.ToString().GetText(), Name.GetText()) == 0)
      return CastObject<FunctionProvider>(Bound[Index]);
  }
  return nullptr;
}

DynArray<Vector3> EffectComponent::ReadParticleVectors(const String& EmitterName, const String& AttributeName) const {
  // The fallback for a missing attribute is DefaultBoundsPoint, the same point that CalcBounds
  // uses without an instance.
  return ReadParticleAttribute<Vector3>(Instance, EmitterName, AttributeName, Vector3TypePair, 3, DefaultBoundsPoint);
}

// ---------------------------------------------------------------------------
// Activation

void EffectComponent::ActivateInternal(bool Reset, bool Culling) {
  // Activation goes through several gates before an instance is touched: suppression, asset,
  // world, readiness, culling. The pending mark is cleared first and comes back only if the effect
  // is not ready yet.
  SetState(EffectActivationPending, false);
  if (SuppressEffects != 0) {
    // A suppressed effect counts as finished at once, so listeners are told and a pooled component
    // goes back to its pool.
    HandleInstanceFinished();
    return;
  }
  if (!Asset) {
    ReleaseInstance();
    SetTickEnabled(false);
    return;
  }
  World* Scene = GetCachedWorld() ? GetCachedWorld() : LookUpWorld();
  // These cases end the attempt without a pending mark.
  if (EffectsOffForCommandRun() || NoEffectsSwitch() || !Scene || !IsRegistered()) return;
  // An instance made for another asset must not be reused.
  if (Instance && Instance->GetEffectAsset() != Asset) HandleInstanceFinished();

  SceneEffectRegistry* Registry = FindSceneEffectRegistry(Scene);
  // The scene's GPU simulation interface must be there: the instance takes
  // its dispatcher when it is made.
  const InternedName& GpuInterface = GpuSimulationDispatcher::InterfaceName();
  auto* Dispatcher =
      Scene->GetScene() ? static_cast<GpuSimulationDispatcher*>(Scene->GetScene()->QueryInterface(GpuInterface)) : nullptr;
  // The order of the tests matters, since the dispatcher is called only after it is known to
  // exist.
  const bool Ready = Asset->IsReady() && Dispatcher && Dispatcher->QueryInterface(GpuInterface) && Registry;
  if (!Ready) {
    // The request is kept as pending, and whether it was a reset is recorded afresh, so an older
    // reset wish does not survive a plain activation.
    StateFlags = (StateFlags | EffectActivationPending) & ~EffectPendingReset;
    if (Reset) StateFlags |= EffectPendingReset;
    SetTickEnabled(true);
    return;
  }
  // Leaving the registry also clears the culled mark, so a reset passes the culling test on the
  // next line.
  if (Reset) LeaveRegistry();
  // A culled component ignores ordinary activation; only a call with Culling set brings it back.
  if (!Culling && HasState(EffectCulled)) return;
  SetState(EffectCulled, false);
  if (HasState(EffectRegistryManaged) && Asset->GetSharedSettings() && Registry->ActivationCullTest(Asset, *this)) {
    // Culled before an instance is created, so the effect costs no simulation while it stays this
    // way.
    SetState(EffectCulled, true);
    return;
  }
  ActivateBase(Reset);
  // An effect that is already running and wants to run is left alone unless a reset was asked for.
  if (!Reset && IsActive() && Instance && Instance->RequestedState == ExecutionState::Active &&
      Instance->GetExecutionState() == ExecutionState::Active) {
    return;
  }

  const bool WasAutoAttached = HasState(EffectAutoAttached);
  SetState(EffectAutoAttached, false);
  if (HasOption(EffectAutoAttach)) {
    auto* Target = CastObject<SceneComponent>(AttachTarget.Get());
    if (!Target) {
      // The mark was cleared above, so this detaches the component without moving it back to the
      // saved placement.
      EndAutoAttach(true);
    } else if (GetAttachParent() == Target && GetAttachSocketName() == AttachSocket &&
               Target->GetAttachChildren().Contains(this)) {
      SetState(EffectAutoAttached, true);
    } else {
      // The earlier mark is put back so that EndAutoAttach restores the placement from before the
      // old attachment. Only then is that placement saved again; otherwise the attached placement
      // would be stored as the original one.
      SetState(EffectAutoAttached, WasAutoAttached);
      EndAutoAttach(true);
      SavedLocation = GetRelativeLocation();
      SavedRotation = GetRelativeRotation();
      SavedScale = GetRelativeScale();
      AttachToParent(Target,
                     AttachmentRules{AttachLocationRule, AttachRotationRule, AttachScaleRule, HasOption(EffectAttachWeld)},
                     AttachSocket);
      SetState(EffectAutoAttached, true);
    }
  }

  // An existing instance has its simulation reset. A newly made one is started without a reset.
  ResetType Type = ResetType::ResetSimulationOnly;
  if (!Instance) {
    TraceScope Timing(EffectComponentTiming);
    EffectInstance::CreateForComponent(this, Instance);
    if (Instance) {
      StateByte |= 1;
      Instance->Init(TickAlone != 0);
      InvalidateRenderState();
      MarkDynamicDataDirty();
    }
    Type = ResetType::NoReset;
  }
  // Creation may leave the pointer null, in which case there is nothing to start.
  if (!Instance) return;
  // Registered once the instance exists, and only if it holds no index yet, so a component is not
  // entered twice.
  if (RegistryIndex == -1 && HasState(EffectRegistryManaged) && Asset->GetSharedSettings()) {
    Registry->RegisterComponent(*this);
  }
  Instance->ResetIfReady(Type);
  // The instance may have finished (and been released) inside the reset.
  if (!Instance) return;
  SetActiveMark(!Instance->IsInEndState());
  SetTickEnabled((Instance->Flags & InstanceSolo) != 0);
}

// Ends the automatic attachment. The saved placement is restored only if the attachment was really
// made, so calling this twice does not move the component a second time.
void EffectComponent::EndAutoAttach(bool Detach) {
  if (!HasOption(EffectAutoAttach)) return;
  if (HasState(EffectAutoAttached)) {
    SetRelativeLocation(SavedLocation);
    SetRelativeRotation(SavedRotation);
    SetRelativeScale(SavedScale);
    SetState(EffectAutoAttached, false);
  }
  // The saved placement is relative: it is kept as it is.
  if (Detach) SceneComponent::Detach(KeepRelativeDetachment);
}

void EffectComponent::DeactivateForRegistry(bool Culled) {
  if (Culled) {
    // A culled component keeps its place in the registry, while one that is merely stopped gives
    // it up.
    SetState(EffectCulled, true);
  } else {
    LeaveRegistry();
  }
  // A solo instance keeps the component ticking until it has finished; the
  // component stays marked active while its instance winds down.
  if (IsActive() && Instance) {
    TraceScope Timing(EffectComponentTiming);
    if (!(Instance->Flags & InstanceSolo)) DeactivateBase();
    Instance->Deactivate(false);
    // Deactivating may finish and release the instance, so the pointer is tested again.
    SetActiveMark(Instance && !Instance->IsInEndState());
    return;
  }
  DeactivateBase();
  SetActiveMark(false);
}

// Stops the effect at once, with no time to wind down. The component is already marked inactive
// when the instance is told.
void EffectComponent::DeactivateImmediatelyForRegistry(bool Culled) {
  DeactivateBase();
  if (Culled) {
    SetState(EffectCulled, true);
  } else {
    LeaveRegistry();
  }
  SetActiveMark(false);
  if (Instance) Instance->Deactivate(true);
}

void EffectComponent::UnregisterInstance() {
  LeaveRegistry();
  if (Instance) Instance->Deactivate(true);
}

// Safe to repeat: without an index there is nothing to unregister. The index is cleared even if
// the registry can no longer be found.
void EffectComponent::LeaveRegistry() {
  if (RegistryIndex != -1) {
    if (SceneEffectRegistry* Registry = FindRegistry()) Registry->UnregisterComponent(*this);
  }
  SetState(EffectCulled, false);
  RegistryIndex = -1;
}

void EffectComponent::ReleaseInstance() {
  SetActiveMark(false);
  // The instance is stopped before it leaves the registry and is destroyed. The render side is
  // told afterwards, when the instance is gone.
  if (Instance) Instance->Deactivate(true);
  if (RegistryIndex != -1) {
    if (SceneEffectRegistry* Registry = FindRegistry()) Registry->UnregisterComponent(*this);
  }
  SetState(EffectCulled, false);
  RegistryIndex = -1;
  EffectInstance::Destroy(Instance);
  InvalidateRenderState();
  MarkDynamicDataDirty();
}

// Common end of an effect. The component is put to rest before listeners are called, so they see
// it inactive. Pooling, destruction and detaching exclude one another, in that order: a pooled
// component is returned even if it is also marked to destroy itself.
void EffectComponent::HandleInstanceFinished() {
  ++FinishedCount;
  SetTickEnabled(false);
  SetActiveMark(false);
  InvalidateRenderData();
  MarkDynamicDataDirty();
  // The broadcast takes the address of its arguments, so the component pointer needs a variable of
  // its own.
  EffectComponent* Self = this;
  ScriptMulticastDelegate::Broadcast(FinishedEvent, &Self);
  if (PoolMode == PoolModeAutoRelease || PoolMode == PoolModeManualReleaseOnFinish) {
    // Changed before the component is returned, so that the pool already sees the manual release
    // mode.
    if (PoolMode == PoolModeManualReleaseOnFinish) PoolMode = PoolModeManualRelease;
    if (EffectComponentPool* Pool = FindComponentPool(*this)) Pool->ReturnComponent(this);
  } else if (HasOption(EffectDestroyWhenFinished)) {
    // A spawned effect that has run out removes itself from the scene.
    if (!IsBeingDestroyed()) Destroy(false);
  } else if (HasOption(EffectAutoAttach) && RegistryIndex == -1) {
    EndAutoAttach(true);
  }
  // A culled component stays registered even though its instance has ended.
  if (!HasState(EffectCulled) && RegistryIndex != -1) LeaveRegistry();
}

// ---------------------------------------------------------------------------
// Registration and destruction hooks

void EffectComponent::OnRegister() {
  // An active mark without an instance is left over and would make the component look as if it
  // were running.
  if (IsActive() && !Instance) SetActiveMark(false);
  // Brings an automatically attached component into a known state before registration. Missing
  // settings are filled in from the present parent, and then the link is kept or dropped.
  if (HasOption(EffectAutoAttach) && !IsActive()) {
    if (SceneComponent* Parent = GetAttachParent()) {
      if (!AttachTarget.IsValid()) AttachTarget.Set(Parent);
      if (AttachSocket.IsNone()) AttachSocket = GetAttachSocketName();
      if (Parent->GetAttachChildren().Contains(this)) {
        const bool AllRulesSet = AttachLocationRule != 0 && AttachRotationRule != 0 && AttachScaleRule != 0;
        // The link is kept if the component activates itself, at least one of the three rules is
        // 0, and it already hangs on the wanted target and socket.
        const bool Keep = AutoActivate && !AllRulesSet && AttachSocket == GetAttachSocketName() &&
                          (AttachTarget.Get() == Parent || AttachTarget.EqualsOrBothStale(WeakObjectReference(Parent)));
        if (!Keep) SceneComponent::Detach(KeepRelativeDetachment);
      } else {
        // The parent does not list this component as a child, so there is nothing to detach and
        // only the pointer is cleared.
        SetAttachParent(nullptr, InternedName());
      }
    }
    // Whatever the parent link became, the placement now is what the
    // automatic attachment gives back when it ends.
    SavedLocation = GetRelativeLocation();
    SavedRotation = GetRelativeRotation();
    SavedScale = GetRelativeScale();
  }
  Super::OnRegister();
}

// The instance does not outlive registration: it is stopped at once and destroyed.
void EffectComponent::OnUnregister() {
  Super::OnUnregister();
  SetActiveMark(false);
  LeaveRegistry();
  if (Instance) {
    Instance->Deactivate(true);
    EffectInstance::Destroy(Instance);
  }
}

namespace {

// A pooled component that goes leaves its pool in every case (see
// EffectComponentPool::RemoveComponent).
void LeavePool(EffectComponent& Component) {
  // Called from both OnDestroyed and OnTeardown. Setting the mode to none at the end makes the
  // later call do nothing.
  if (Component.PoolMode == PoolModeNone) return;
  if (EffectComponentPool* Pool = FindComponentPool(Component)) Pool->RemoveComponent(&Component);
  Component.PoolMode = PoolModeNone;
}

}  // namespace

void EffectComponent::OnDestroyed(bool PromoteChildren) {
  // Pool and registry are left before the base class takes the component apart, so neither keeps a
  // pointer to it.
  LeavePool(*this);
  LeaveRegistry();
  Super::OnDestroyed(PromoteChildren);
}

// Releases what the component still holds. It may follow OnDestroyed, and the pool mode and
// registry index show what has already been given up.
void EffectComponent::OnTeardown() {
  LeavePool(*this);
  if (RegistryIndex != -1) {
    if (SceneEffectRegistry* Registry = FindRegistry()) Registry->UnregisterComponent(*this);
  }
  RegistryIndex = -1;
  ReleaseInstance();
}

void EffectComponent::StartDestruction() {
  OnTeardown();
  Super::StartDestruction();
}

void EffectComponent::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  // Reports the asset to the collector, so that it stays alive as long as the component refers to
  // it.
  Collector.AddReference(Asset, this);
}

// ---------------------------------------------------------------------------
// State, bounds and attachment

void EffectComponent::CaptureState(State& Out) const {
  Out.WasActive = IsActive() ? 1 : 0;
  Out.TickAlone = uint8_t(TickAlone & 1);
  Out.RenderingEnabled = HasOption(EffectRenderingEnabled) ? 1 : 0;
  Out.HasRequestedState = Instance ? 1 : 0;
  // Written only when there is an instance; HasRequestedState tells Apply whether the value may be
  // used.
  if (Instance) Out.RequestedState = int32_t(Instance->RequestedState);
  Out.AgeUpdateMode = AgeUpdateMode;
  Out.SeekStep = SeekStep;
  Out.DesiredAge = DesiredAge;
  Out.HostFlags |= 0x3;
}

// Brings a component back to a captured state. Activity comes first, as it can create the instance
// that the requested state is then given to.
void EffectComponent::State::Apply(EffectComponent& Component) const {
  if (WasActive) {
    Component.Activate(false);
  } else {
    if (Component.Instance) Component.Instance->Reset(ResetType::ResetSimulationOnly);
    Component.Deactivate();
  }
  if ((Component.TickAlone != 0) != (TickAlone != 0)) {
    Component.TickAlone = TickAlone;
    // As in SetTickAlone, the instance has to go when this value changes.
    Component.ReleaseInstance();
    Component.SetTickEnabled(TickAlone != 0);
  }
  Component.SetOption(EffectRenderingEnabled, RenderingEnabled != 0);
  if (Component.Instance && HasRequestedState) Component.Instance->SetRequestedState(ExecutionState(RequestedState));
  Component.AgeUpdateMode = AgeUpdateMode;
  Component.SeekStep = SeekStep;
  Component.DesiredAge = DesiredAge;
  // A seek in progress is dropped, because the age it was heading for has just been replaced.
  Component.Seeking = 0;
}

// A component that attaches itself but has no parent at the moment takes the bounds of its target,
// unchanged. Otherwise the instance's local box is converted and transformed to the world.
BoxSphereBounds& EffectComponent::CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const {
  if (HasOption(EffectAutoAttach) && !GetAttachParent()) {
    if (auto* Target = CastObject<SceneComponent>(AttachTarget.Get())) {
      Out = Target->GetBounds();
      return Out;
    }
  }
  BoxSphereBounds Local;
  if (Instance) {
    const Vector3 Min = Instance->Bounds.Min;
    const Vector3 Max = Instance->Bounds.Max;
    const Vector3 D{Max.x - Min.x, Max.y - Min.y, Max.z - Min.z};
    const float H = 0.5f;
    const float Q = 0.25f;
    Local.Origin = Vector3{Min.x + D.x * H, Min.y + D.y * H, Min.z + D.z * H};
    Local.BoxExtent = Vector3{D.x * H * BoundsScale, D.y * H * BoundsScale, D.z * H * BoundsScale};
    // A box from (-1, -2, -2) to (1, 2, 2) has the size (2, 4, 4): its half extents are 1, 2 and
    // 2, and the radius is the square root of 36 * 0.25, which is 3. BoundsScale enlarges extents
    // and radius but leaves the centre.
    Local.SphereRadius = std::sqrt((D.x * D.x + D.y * D.y + D.z * D.z) * Q) * BoundsScale;
  } else {
    // Without an instance the bounds are a single point, which still goes through the transform
    // below.
    Local.Origin = DefaultBoundsPoint;
    Local.BoxExtent = Vector3{0.0f, 0.0f, 0.0f};
    Local.SphereRadius = 0.0f;
  }
  Out = BoxSphereBoundsTransformBy(Local, LocalToWorld);
  return Out;
}

void EffectComponent::RefreshInstanceParent() {
  // The instance keeps its own copy of the parent pointer, so it has to be refreshed after each
  // change of attachment.
  if (Instance) Instance->CachedAttachParent = GetAttachParent();
}

void EffectComponent::OnAttachmentChanged() {
  Super::OnAttachmentChanged();
  RefreshInstanceParent();
}

// ---------------------------------------------------------------------------
// World commands

void VisitRunningEffectsCommand(World* Scene) {
  // Walks the world's entities and visits the emitters of effects that have not ended. Nothing is
  // changed; references are taken and dropped again.
  if (!Scene) return;
  WorldActorWalk Walk(*Scene);
  while (PlaceableObject* Entity = Walk.Next()) {
    for (Component* Held : Entity->GetComponents()) {
      auto* Effect = CastObject<EffectComponent>(Held);
      if (!Effect || !Effect->GetEffectAsset() || !Effect->Instance || Effect->Instance->IsInEndState()) continue;
      for (const EmitterRuntimeRef& Runtime : Effect->Instance->EmitterRuntimes) {
        const EmitterRuntimeRef Visited = Runtime;  // taken and dropped
      }
    }
  }
}

void LookUpSceneRegistryCommand(World* Scene) { (void)FindSceneEffectRegistry(Scene); }

// ---------------------------------------------------------------------------
// The reset scope

void ComponentResetScope::Construct(EffectAsset* Asset, bool Recreate) {
  // Gathers the components that use the asset and sorts them into those to recreate and those to
  // activate again. Destruct does the actual restarting.
  DynArray<ReflectedObject*> Objects;
  CollectObjectsOfClass(EffectComponent::StaticClass(), Objects, true, ObjectFlagClassDefault);
  for (ReflectedObject* Object : Objects) {
    auto* Component = static_cast<EffectComponent*>(Object);
    if (Component->GetEffectAsset() != Asset) continue;
    // Determined before the deactivation on the next line, which would clear what it is based on.
    const bool Live = Component->IsActive() || Component->RegistryIndex != -1;
    if (ReleaseAtOnce) Component->DeactivateImmediately();
    // A component that was not running has been deactivated by now if that was asked for, but it
    // is not noted for a restart.
    if (!Live && OnlyLive) continue;
    if (Recreate) {
      RecreateList.AddUniquePointer(Component);
      if (Asset) AssetList.AddUniquePointer(Asset);
    } else {
      ActivateList.AddUniquePointer(Component);
    }
  }
}

void ComponentResetScope::Destruct() {
  // The asset's batches go first, so that the components activated below do not join an old batch.
  for (EffectAsset* Asset : AssetList) RemoveAssetBatchesFromAllRegistries(Asset);
  AssetList.Empty();
  for (EffectComponent* Component : RecreateList) {
    // Released and activated one by one, so each of these components gets a new instance.
    Component->ReleaseInstance();
    Component->Activate(true);
  }
  RecreateList.Empty();
  // These components keep their instance, which the activation resets.
  for (EffectComponent* Component : ActivateList) Component->Activate(true);
  ActivateList.Empty();
}

void EffectAsset::ReinitializeUsers() {
  // The settings are updated before the components restart, so that their new activation already
  // goes by them.
  UpdateScalabilitySettings();
  ComponentResetScope Scope(true, true);
  Scope.Construct(this, true);
  Scope.Destruct();
}
