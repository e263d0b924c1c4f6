#pragma once
// The scene component that owns an effect instance: it activates the
// instance (creating it on first use, deferring while the asset or scene is
// not ready, attaching itself to a remembered parent), registers itself
// with its scene's effect registry under its asset's shared settings,
// reacts when the registry culls it, advances the instance itself in three
// age-update modes when the instance is solo, overrides the asset's exposed
// parameters by name and type, and returns to its scene's pool when its
// effect finishes. Also the pool of reusable components a registry keeps,
// the scope that gives every user of an asset a fresh instance, and the
// record that carries a component's state across a rebuild.
//
// Threads: the main thread only.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"
#include "core/diagnostics.h"
#include "core/math/euler_rotation.h"
#include "core/math/math_types.h"
#include "effects/runtime/debug_context.h"
#include "effects/runtime/override_parameter_store.h"
#include "effects/runtime/vm_variable.h"
#include "host/objects/script_delegate.h"
#include "host/render/render_component.h"

class EffectAsset;
class EffectBatch;
class EffectComponent;
class EffectInstance;
class FunctionProvider;
class SceneEffectRegistry;

// Bits of EffectComponent::Options.
inline constexpr uint32_t EffectDestroyWhenFinished = 1u << 0;
inline constexpr uint32_t EffectRenderingEnabled = 1u << 1;
inline constexpr uint32_t EffectAutoAttach = 1u << 2;
inline constexpr uint32_t EffectAttachWeld = 1u << 3;
// Bits of EffectComponent::StateFlags.
inline constexpr uint32_t EffectActivationPending = 1u << 0;
inline constexpr uint32_t EffectPendingReset = 1u << 1;
inline constexpr uint32_t EffectAutoAttached = 1u << 2;
inline constexpr uint32_t EffectRegistryManaged = 1u << 3;
inline constexpr uint32_t EffectCulled = 1u << 4;  // culled, kept registered
// Bits of EffectComponent::TimelineState.
inline constexpr uint8_t EffectTimelineControlled = 1u << 0;
inline constexpr uint8_t EffectTimelineLive = 1u << 1;

// PoolMode values.
inline constexpr uint8_t PoolModeNone = 0;
inline constexpr uint8_t PoolModeAutoRelease = 1;   // returns itself when finished
inline constexpr uint8_t PoolModeManualRelease = 2; // held by its user
inline constexpr uint8_t PoolModeManualReleaseOnFinish = 3;  // held, returns itself when finished
inline constexpr uint8_t PoolModeInPool = 4;

// The horizontal scale s of the placement a component starts with and is
// given back when it returns to the pool: (s, s, 1).
inline constexpr float EffectDefaultScale = 1.0f;
// Below this a tick delta of the advance operations counts as none.
inline constexpr float EffectAdvanceThreshold = 1.0e-4f;
// The seek counts a remaining distance below this as arrived.
inline constexpr float EffectSeekArrivedThreshold = 1.0e-4f;
// The constant c of the seek step count (with ½ the count is the largest
// whole number of steps not above the distance).
inline constexpr float EffectSeekStepBias = 0.5f;
// A follow jump of at least this many steps resets the instance.
inline constexpr float EffectFollowResetSteps = 3.0f;
// The name of the position attribute of the particle read-back.
inline constexpr const char16_t* EffectPositionAttributeName = u"Position";
// The collision profile every effect component answers with: effects block
// and overlap nothing.
inline constexpr const char16_t* EffectCollisionProfileName = u"NoCollision";
// The component's own marks on its tick hook: set, and cleared, at
// construction.
inline constexpr uint8_t EffectTickFlagsSet = 0x2;
inline constexpr uint8_t EffectTickFlagsCleared = 0x4;

// The module's timing scope: instance creation in an activation, the soft
// deactivation of a live instance, the component's tick and each step of a
// manual advance run inside it.
extern const TraceScopeDescriptor EffectComponentTiming;

// The wall clock of the seek budget: the performance counter in seconds
// (double precision).
double EffectWallClockSeconds();
// True when the command line holds "-noeffects"; evaluated once per process.
bool NoEffectsSwitch();

// Where a typed setter last found its override: checked against the store
// entry before use, so a changed layout only costs the full look-up.
struct OverrideSlotKey {
  InternedName Name;
  const ReflectedStruct* Type = nullptr;
  uint16_t Kind = 0;
  friend bool operator==(const OverrideSlotKey&, const OverrideSlotKey&) = default;
};
inline uint32_t GetKeyHash(const OverrideSlotKey& Key) {
  return GetKeyHash(Key.Name) ^ HashUInt32(uint32_t(reinterpret_cast<uintptr_t>(Key.Type) >> 4) + Key.Kind);
}
struct OverrideSlotHint {
  InternedName StoredName;
  int32_t EntryIndex = -1;
  int32_t Slot = -1;
};

// The handlers of the module's two world commands: the first visits every
// running effect component of the world's entities and takes and drops a
// reference of each of its emitter runtimes; the second looks up the
// world's effect registry. Neither changes anything.
void VisitRunningEffectsCommand(World* Scene);
void LookUpSceneRegistryCommand(World* Scene);

// The component's render proxy is made and fed by the render layer above
// this one, which sets these when it is linked: Create makes the proxy of a
// component (with its renderers when it has an instance), SendDynamicData
// hands the proxy's renderers this frame's snapshots. Unset, the component
// draws nothing.
struct EffectRenderProxyOperations {
  RenderProxy* (*Create)(EffectComponent& Component) = nullptr;
  void (*SendDynamicData)(RenderProxy& Proxy, EffectComponent& Component) = nullptr;
  // The component moved: the proxy takes its new local-to-world matrix on
  // the render side.
  void (*UpdateTransform)(RenderProxy& Proxy, const Matrix44& LocalToWorld) = nullptr;
};
extern EffectRenderProxyOperations EffectProxyOperations;

class EffectComponent : public RenderComponentBase {
  DECLARE_REFLECTED_CLASS(EffectComponent, RenderComponentBase)

 public:
  EffectComponent();
  ~EffectComponent() override;
  EffectComponent& operator=(const EffectComponent&) = delete;

  // Script operations of the component (see the fields below).
  EffectAsset* GetEffectAsset() const { return Asset; }
  // The component's effect instance, null while it has none.
  EffectInstance* GetEffectInstance() const { return Instance; }
  // Gives Argument (unread) to every function provider of every emitter of
  // the instance, emitter by emitter in the instance's order; an emitter
  // whose entry names no asset is skipped. Nothing without an instance.
  void NotifyEmitterProviders(void* Argument);
  // A different asset: kept, the overrides brought in line with it and the
  // instance released.
  void SetEffectAsset(EffectAsset* NewAsset);
  uint8_t GetAgeUpdateMode() const { return AgeUpdateMode; }
  void SetAgeUpdateMode(uint8_t Mode) { AgeUpdateMode = Mode; }
  float GetDesiredAge() const { return DesiredAge; }
  void SetDesiredAge(float Age) {
    DesiredAge = Age;
    Seeking = 0;
  }
  void SeekToDesiredAge(float Age) {
    DesiredAge = Age;
    Seeking = 1;
  }
  float GetSeekStep() const { return SeekStep; }
  void SetSeekStep(float Step) { SeekStep = Step; }
  float GetSeekBudget() const { return SeekBudget; }
  void SetSeekBudget(float Budget) { SeekBudget = Budget; }
  void SetRenderWhileSeeking(bool Value) { RenderWhileSeeking = Value ? 1 : 0; }
  bool GetTickAlone() const { return TickAlone != 0; }
  void SetTickAlone(bool Value);
  void SetDestroyWhenFinished(bool Value) { SetOption(EffectDestroyWhenFinished, Value); }
  void SetRenderingEnabled(bool Value) { SetOption(EffectRenderingEnabled, Value); }
  void SetAutoAttach(bool Value) { SetOption(EffectAutoAttach, Value); }
  void SetAutoAttachParameters(SceneComponent* Target, InternedName Socket, uint8_t LocationRule, uint8_t RotationRule,
                               uint8_t ScaleRule);
  void SetRegistryManaged(bool Value);
  bool IsPaused() const;
  bool IsInactive() const { return !IsActive(); }
  void Reinitialize();
  void ResetEffect() { Activate(true); }
  // One attribute of the particles of the emitters named EmitterName (the
  // last match decides); zeros (floats) or the default vector (vectors) when
  // the attribute is missing, empty without an instance or a match.
  DynArray<float> ReadParticleFloats(const String& EmitterName, const String& AttributeName) const;
  DynArray<Vector3> ReadParticleVectors(const String& EmitterName, const String& AttributeName) const;
  DynArray<Vector3> ReadParticlePositions(const String& EmitterName) const {
    return ReadParticleVectors(EmitterName, String(EffectPositionAttributeName));
  }
  // How many materials the renderers of the running emitters use: each
  // emitter's selected renderer settings add theirs to one list, whose
  // count this is (a material used twice counts twice).
  uint32_t CountMaterials() const;
  // The provider bound in the first emitter's spawn script under the
  // provider parameter named Name (the script's parameters and the bound
  // objects share their order); null without an instance, an emitter, a
  // script or a match.
  FunctionProvider* FindProviderObject(const String& Name) const;
  int32_t GetStubValue() const { return 0; }
  bool GetStubFlag() const { return false; }
  void NoOperation() {}

  // Activation (effect_component.cpp).
  void Activate(bool Reset) override { ActivateInternal(Reset, false); }
  void ActivateInternal(bool Reset, bool Culling);
  // Soft deactivation: live particles finish.
  void Deactivate() override { DeactivateForRegistry(false); }
  void DeactivateForRegistry(bool Culled);
  void DeactivateImmediatelyForRegistry(bool Culled);
  void DeactivateImmediately() { DeactivateImmediatelyForRegistry(false); }
  // The registry's two cull reactions (Keep: stay listed, flagged culled).
  void CullKill(bool Keep) { DeactivateImmediatelyForRegistry(Keep); }
  void CullDeactivate(bool Keep) { DeactivateForRegistry(Keep); }
  // Leaves the registry and deactivates the instance at once.
  void UnregisterInstance();
  // Stops and destroys the instance.
  void ReleaseInstance();
  // Leaves the registry when registered; RegistryIndex -1, Culled clear.
  void LeaveRegistry();
  // The instance completed (or activation ended the effect): the tick and
  // the active mark go off, FinishedEvent is broadcast, then the component
  // returns to the pool, destroys itself or gives up its automatic
  // attachment.
  void HandleInstanceFinished();
  // Restores the placement saved before an automatic attachment (when
  // attached that way) and detaches with Detach.
  void EndAutoAttach(bool Detach);

  // Tick and age-update modes (effect_component_tick.cpp).
  void TickComponent(float DeltaSeconds, int32_t TickType, TaskEventRef& Completion) override;
  // Advances the instance by DeltaTime on the caller's thread.
  void TickEffect(float DeltaTime);
  void AdvanceSimulation(int32_t TickCount, float TickDelta);
  // Count = Total / TickDelta, saturated to int32 (NaN: none).
  void AdvanceSimulationByTime(float Total, float TickDelta);
  // Pauses (On) or resumes the instance in its batch.
  void SetInstanceFlagBit4(bool On);
  void CompletePendingTick();
  void CompletePendingTickAlways();

  // Render state. The proxy is made when the component enters the scene
  // (registration) and again whenever the instance or its emitters
  // changed; the world's end-of-frame render update first completes a
  // pending concurrent tick of the instance, then rebuilds the proxy when
  // that is due, else gives it the new placement when the component moved,
  // and hands its renderers the frame's snapshots. The
  // instance queues the component for that update each time it finishes a
  // tick.
  RenderProxy* CreateRenderProxy() override;
  void CompletePendingWork() override { CompletePendingTick(); }
  void CompletePendingWorkAlways() override { CompletePendingTickAlways(); }
  void SendRenderDynamicData() override;

  // Overrides (effect_component_overrides.cpp). The data setters write a
  // value under the name and the setter's type, adding the variable when
  // the store lacks it.
  void SetOverrideBool(InternedName Name, bool Value);
  void SetOverrideFloat(InternedName Name, float Value);
  void SetOverrideInt(InternedName Name, int32_t Value);
  void SetOverrideVector2(InternedName Name, const Vector2& Value);
  void SetOverrideVector3(InternedName Name, const Vector3& Value);
  void SetOverrideFloat4A(InternedName Name, const Vector4& Value);
  void SetOverrideFloat4B(InternedName Name, const Vector4& Value);
  void SetOverrideFloat4C(InternedName Name, const Vector4& Value);
  void SetOverrideBoolByText(const String& Name, bool Value) { SetOverrideBool(InternedName(Name.GetText()), Value); }
  void SetOverrideFloatByText(const String& Name, float Value) { SetOverrideFloat(InternedName(Name.GetText()), Value); }
  void SetOverrideIntByText(const String& Name, int32_t Value) { SetOverrideInt(InternedName(Name.GetText()), Value); }
  void SetOverrideVector2ByText(const String& Name, const Vector2& Value) {
    SetOverrideVector2(InternedName(Name.GetText()), Value);
  }
  void SetOverrideVector3ByText(const String& Name, const Vector3& Value) {
    SetOverrideVector3(InternedName(Name.GetText()), Value);
  }
  void SetOverrideFloat4AByText(const String& Name, const Vector4& Value) {
    SetOverrideFloat4A(InternedName(Name.GetText()), Value);
  }
  void SetOverrideFloat4BByText(const String& Name, const Vector4& Value) {
    SetOverrideFloat4B(InternedName(Name.GetText()), Value);
  }
  void SetOverrideFloat4CByText(const String& Name, const Vector4& Value) {
    SetOverrideFloat4C(InternedName(Name.GetText()), Value);
  }
  // The object setters change only a variable the store holds.
  void SetOverrideObject(InternedName Name, ReflectedObject* Object);
  void SetOverrideTypedObject(InternedName Name, ReflectedObject* Object);
  void SetOverrideObjectByText(const String& Name, ReflectedObject* Object) {
    SetOverrideObject(InternedName(Name.GetText()), Object);
  }
  // Makes the overrides hold exactly the asset's exposed parameters, each
  // with the asset's value.
  void SyncOverrideParameters();
  // Clears the overrides (and their bindings) and syncs them again: the
  // asset's exposed parameters with the asset's values. A store that already
  // has the layout a sync would build only gets its values copied again.
  void ResetOverridesToAsset();
  void AfterLoad() override;

  // State capture, bounds and attachment hooks.
  struct State;
  void CaptureState(State& Out) const;
  BoxSphereBounds& CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const override;
  bool CalcBoundsAppliesScale() const override { return true; }
  void OnAttachmentChanged() override;
  void RefreshInstanceParent();

  // Pool.
  // The user gives back a component it holds (PoolMode 2).
  void ReleaseToPool();

  // The tick of the object the component follows: its owner entity's root
  // component, when that is another component.
  const TickHook* GetTickPrerequisite() const;
  SceneEffectRegistry* FindRegistry() const;

  void OnRegister() override;
  void OnUnregister() override;
  void OnDestroyed(bool PromoteChildren) override;
  // The collection's teardown of the component.
  void StartDestruction() override;
  void OnTeardown();
  void ReportReferences(ReferenceCollector& Collector) override;

  bool HasOption(uint32_t Bit) const { return (Options & Bit) != 0; }
  void SetOption(uint32_t Bit, bool On) { Options = On ? (Options | Bit) : (Options & ~Bit); }
  bool HasState(uint32_t Bit) const { return (StateFlags & Bit) != 0; }
  void SetState(uint32_t Bit, bool On) { StateFlags = On ? (StateFlags | Bit) : (StateFlags & ~Bit); }

  EffectAsset* Asset = nullptr;
  uint8_t InstanceOption = 0;
  OverrideParameterStore OverrideParameters;
  uint32_t TickAlone = 0;  // bit 0: the instance is advanced by this component's own tick
  EffectInstance* Instance = nullptr;
  uint8_t AgeUpdateMode = 0;  // 0 advance, 1 seek, 2 follow
  float DesiredAge = 0.0f;
  float LastDesiredAge = 0.0f;
  // EffectTimelineControlled: a timeline section owns the component's
  // activity (set once, never cleared); EffectTimelineLive: the section's
  // last evaluation was a regular one, not a lead-in.
  uint8_t TimelineState = 0;
  uint8_t RenderWhileSeeking = 1;
  float SeekStep = 1.0f / 30.0f;
  float SeekBudget = 0.033f;
  uint8_t Seeking = 0;
  uint32_t Options = EffectRenderingEnabled;
  float BoundsRefreshInterval = 5.0f;
  uint8_t PoolMode = PoolModeNone;
  ScriptDelegateList FinishedEvent;
  WeakObjectReference AttachTarget;
  InternedName AttachSocket;
  uint8_t AttachLocationRule = 0;
  uint8_t AttachRotationRule = 0;
  uint8_t AttachScaleRule = 0;
  uint32_t StateFlags = EffectRegistryManaged;
  Vector3 SavedLocation{0.0f, 0.0f, 0.0f};
  EulerRotation SavedRotation;
  Vector3 SavedScale{EffectDefaultScale, EffectDefaultScale, 1.0f};
  int32_t RegistryIndex = -1;

  uint8_t TickGroup = 0;  // the component's own tick group, for instances that tick in it
  uint8_t TickBehaviour = 0;
  float LastRenderTime = 0.0f;  // world seconds
  // Bit 0: activation done (the GPU hand-off and soft cull deactivation
  // require it).
  uint8_t StateByte = 0;
  // How often the instance told the component it finished.
  int32_t FinishedCount = 0;

 private:
  void SeekStepMode();
  void FollowStepMode();
  template <typename T>
  void SetOverrideData(InternedName Name, const VmTypePair& Type, const T& Value);
  void SetOverrideObjectOf(InternedName Name, const VmTypePair& Type, ReflectedObject* Object);
  // The address of Size bytes of the override the hint of Key names, or
  // null when the hint is missing or no longer matches the store.
  uint8_t* HintedValueAddress(const OverrideSlotKey& Key, int32_t Size);
  void RememberHint(const OverrideSlotKey& Key, const VmVariable& Variable);
  // ResetOverridesToAsset without rebuilding the layout; false (nothing
  // changed) unless the store holds exactly the layout a sync from empty
  // would build and nothing is bound to it or from it.
  bool RestoreOverrideValuesInPlace();

  HashMap<OverrideSlotKey, OverrideSlotHint> OverrideSlotHints;
};

// What a component carries across a rebuild by the host.
struct EffectComponent::State {
  virtual ~State() = default;
  // Activity, tick-alone choice, rendering, the instance's requested state
  // and the age settings, in that order.
  void Apply(EffectComponent& Component) const;

  uint8_t WasActive = 0;
  uint8_t TickAlone = 0;
  uint8_t RenderingEnabled = 0;
  int32_t RequestedState = 0;
  uint8_t HasRequestedState = 0;
  uint8_t AgeUpdateMode = 0;
  float SeekStep = 0.0f;
  float DesiredAge = 0.0f;
  uint8_t HostFlags = 0;
};
using EffectComponentState = EffectComponent::State;

// The current value of one override, read by a parameter reader.
struct OverrideValue {
  virtual ~OverrideValue() = default;
  VmVariable Variable;
  DynArray<uint8_t> Value;
  uint8_t HasValue = 0;
};
// Reads Reader's override from Object (an effect component): a record
// without a value for any other object or a missing parameter.
OverrideValue ReadOverrideValue(const VmVariable& Reader, const ReflectedObject* Object);

// The scene's pool of reusable effect components, one free list per asset.
class EffectComponentPool : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EffectComponentPool, ReflectedObject)

 public:
  struct FreeSlot {
    EffectComponent* Component = nullptr;
    float ReturnTime = 0.0f;
  };
  struct PoolEntry {
    DynArray<FreeSlot> FreeList;
    DynArray<EffectComponent*> InUseA;
    DynArray<EffectComponent*> InUseB;
    int32_t PeakInUse = 0;
  };

  EffectComponentPool();
  ~EffectComponentPool() override;
  EffectComponentPool& operator=(const EffectComponentPool&) = delete;

  // A component of Asset for World: a pooled one (mode Mode), or a new
  // unpooled one that destroys itself when finished; null without an asset
  // or while the world tears down.
  EffectComponent* AcquireComponent(EffectAsset* Asset, World* Scene, uint8_t Mode);
  EffectComponent* TakeFromEntry(PoolEntry& Entry, World* Scene, EffectAsset* Asset, uint8_t Mode);
  void ReturnComponent(EffectComponent* Component);
  // A component being destroyed leaves every free list it lies in.
  void RemoveComponent(EffectComponent* Component);
  // Destroys every pooled component and forgets all entries.
  void Clear();
  void DestructPooled() { Clear(); }
  void ReportReferences(ReferenceCollector& Collector) override;
  int32_t CountPooled() const;

  HashMap<EffectAsset*, PoolEntry> Entries;
  float LastSweepTime = 0.0f;

 private:
  void Sweep(float Now);
};

// The pool of Component's world's registry, or null.
EffectComponentPool* FindComponentPool(const EffectComponent& Component);

// Gathers the users of an asset; Destruct drops the asset's batches from
// every registry, re-creates the instances of the gathered components (with
// Recreate) or activates them again with reset.
class ComponentResetScope {
 public:
  ComponentResetScope(bool ReleaseAtOnce = true, bool OnlyLive = true) : ReleaseAtOnce(ReleaseAtOnce), OnlyLive(OnlyLive) {}
  void Construct(EffectAsset* Asset, bool Recreate);
  void Destruct();

  DynArray<EffectComponent*> ActivateList;
  DynArray<EffectComponent*> RecreateList;
  DynArray<EffectAsset*> AssetList;
  uint8_t ReleaseAtOnce = 1;
  uint8_t OnlyLive = 1;
};
