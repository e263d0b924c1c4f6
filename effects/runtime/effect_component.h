#pragma once
// The scene component that owns an effect instance: it activates the
// instance (creating it on first use), registers itself with its scene's
// effect registry under its asset's shared settings, reacts when the
// registry culls it, and destroys the instance when it goes. Also the pool
// of reusable components a registry keeps, the scope that gives every user
// of an asset a fresh instance, and the debug-context scopes of instances
// and batches.
//
// Threads: the main thread only.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "effects/runtime/debug_context.h"
#include "effects/runtime/override_parameter_store.h"
#include "host/world/scene_component.h"

class EffectAsset;
class EffectBatch;
class EffectInstance;
class SceneEffectRegistry;

// Bits of EffectComponent::PendingFlags.
inline constexpr uint32_t EffectComponentCulledRegistered = 0x10;  // culled, kept registered
// Bit 0 of EffectComponent::SpawnFlags: the component destroys itself when
// its effect completes.
inline constexpr uint32_t EffectComponentAutoDestroy = 1u << 0;

class EffectComponent : public SceneComponent {
  DECLARE_REFLECTED_CLASS(EffectComponent, SceneComponent)

 public:
  EffectComponent() = default;
  ~EffectComponent() override;
  EffectComponent& operator=(const EffectComponent&) = delete;

  virtual EffectAsset* GetEffectAsset() const { return Asset; }

  // Makes the instance run: nothing without a world or a registry, or while
  // the component is culled (unless Culling brings it back); a component
  // the registry culls at activation stays inactive; otherwise the instance
  // is made (and initialised) on first use, the component registered and
  // the instance reset (a fresh one with NoReset, else ResetSimulationOnly,
  // ResetAll with Reset).
  void Activate(bool Reset) override { ActivateInternal(Reset, false); }
  void ActivateInternal(bool Reset, bool Culling);
  // Soft deactivation: live particles finish.
  void Deactivate() override;
  // Advances the instance by DeltaTime on the caller's thread.
  void TickEffect(float DeltaTime);
  // The instance completed (once per activation): the tick and the active
  // mark go off; a component spawned with auto-destroy then destroys
  // itself (its instance goes to the registry's deferred deletions).
  void HandleInstanceFinished();
  // Cull reactions: Keep leaves the component registered (and flagged),
  // else it leaves the registry.
  void CullKill(bool Keep);
  void CullDeactivate(bool Keep);
  // The soft deactivation of both: through the instance when Active.
  void DeactivateWithInstance(bool Active);
  // Leaves the registry and deactivates the instance at once.
  void UnregisterInstance();
  // Pauses (On) or resumes the instance in its batch.
  void SetInstanceFlagBit4(bool On);
  // Deactivates and destroys the instance.
  void ReleaseInstance();
  // Leaves the registry when registered; RegistryIndex -1.
  void LeaveRegistry();

  // The tick of the object the component follows: its owner entity's root
  // component, when that is another component.
  const TickHook* GetTickPrerequisite() const;
  SceneEffectRegistry* FindRegistry() const;

  void OnUnregister() override;
  void ReportReferences(ReferenceCollector& Collector) override;

  EffectAsset* Asset = nullptr;
  OverrideParameterStore OverrideParameters;
  EffectInstance* Instance = nullptr;
  uint8_t TickGroup = 0;  // the component's own tick group, for instances that tick in it
  uint8_t TickBehaviour = 0;
  uint8_t ForceSolo = 0;
  float LastRenderTime = 0.0f;  // world seconds
  float BoundsRefreshInterval = 5.0f;
  int32_t RegistryIndex = -1;
  // Bit 0: activation done (the GPU hand-off and soft cull deactivation
  // require it).
  uint8_t StateByte = 0;
  uint32_t PendingFlags = 0;
  // Bit 0: made by a spawn function with auto-destroy.
  uint32_t SpawnFlags = 0;
  // How often the instance told the component it finished.
  int32_t FinishedCount = 0;
};

// The scene's pool of reusable effect components.
class EffectComponentPool : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EffectComponentPool, ReflectedObject)

 public:
  EffectComponentPool() = default;
  EffectComponentPool& operator=(const EffectComponentPool&) = delete;
  // Destroys every pooled component and frees the set's storage.
  void DestructPooled();
  void ReportReferences(ReferenceCollector& Collector) override;

  DynArray<EffectComponent*> Pooled;
};

// Gathers the live components of an asset, releasing their instances at
// once; Destruct drops the asset's batches from every registry and
// activates each gathered component again with a fresh instance.
class ComponentResetScope {
 public:
  void Construct(EffectAsset* Asset, bool ReleaseAtOnce, bool IncludeUnregistered);
  void Destruct();

  DynArray<EffectComponent*> Components;
  DynArray<EffectAsset*> Assets;
};

