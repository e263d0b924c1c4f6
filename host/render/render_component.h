#pragma once
// The base of components that are drawn: the material slots a user may
// override, the textures a component references (for streaming), its
// collision profile and the requests to rebuild its physics state.
//
// Material slots. OverrideMaterials holds one entry per slot the user set
// (null entries leave the slot to the component). The base answers the
// override of a slot or null, and counts the override entries; drawn
// components override the queries to answer from their assets.
//
// Physics is absent: RefreshPhysicsState records the request (counted) for
// whoever owns the physics side.
//
// Threads: the main thread only.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/render/material.h"
#include "host/text/names.h"
#include "host/render/render_proxy.h"
#include "host/world/scene_component.h"

class RenderFence;

inline constexpr uint8_t ComponentMobilityStatic = 0;
inline constexpr uint8_t ComponentMobilityStationary = 1;
inline constexpr uint8_t ComponentMobilityMovable = 2;

// Hears that a drawn component's asset was replaced (the editor's views
// refresh from it). The host keeps one, none at start-up; setters of drawn
// components give it the component after storing a new asset.
class ComponentChangeNotifier {
 public:
  virtual ~ComponentChangeNotifier() = default;
  virtual void NotifyComponentChanged(class RenderComponentBase& Changed) = 0;
};
ComponentChangeNotifier* GetComponentChangeNotifier();
void SetComponentChangeNotifier(ComponentChangeNotifier* Notifier);
// Gives Changed to the host's change notifier, when there is one.
void NotifyComponentChanged(class RenderComponentBase& Changed);

class RenderComponentBase : public SceneComponent {
  DECLARE_REFLECTED_CLASS(RenderComponentBase, SceneComponent)

 public:
  RenderComponentBase() = default;
  ~RenderComponentBase() override;

  // The material of Slot: the override when one is set, else the
  // component's own (the base has none).
  virtual ReflectedObject* GetMaterial(int32_t Slot) const;
  virtual int32_t GetMaterialCount() const;
  // Sets the override of Slot (0 or above; the list grows with null
  // entries) and invalidates the render state when it changed.
  virtual void SetMaterial(int32_t Slot, ReflectedObject* Material);
  // The larger of Own (the component's own slot count) and the count of
  // override entries.
  int32_t MaterialCountAtLeast(int32_t Own) const {
    return OverrideMaterials.GetCount() > Own ? OverrideMaterials.GetCount() : Own;
  }
  // The override of Slot, or null for a slot without one.
  ReflectedObject* GetOverrideMaterial(int32_t Slot) const;
  // The OR of the relevance of the materials of every slot (the default
  // surface material for a slot without a material) at FeatureLevel.
  MaterialRelevance GetMaterialRelevance(int32_t FeatureLevel) const;
  // Appends the textures the component draws with to Out, each once;
  // QualityLevel is passed on unchanged by overrides. The base adds none.
  virtual void GetReferencedTextures(DynArray<ReflectedObject*>& Out, int32_t QualityLevel) const;

  // Records the collision profile; UpdateOverlaps asks for a physics
  // refresh when the profile changed.
  void SetCollisionProfileName(InternedName Profile, bool UpdateOverlaps);
  InternedName GetCollisionProfileName() const { return CollisionProfileName; }
  void RefreshPhysicsState() { ++PhysicsStateRefreshes; }
  int32_t GetPhysicsStateRefreshCount() const { return PhysicsStateRefreshes; }
  // The component's own notice that its asset was replaced, after the
  // change notifier's; the base counts it.
  virtual void OnAssetChanged() { ++AssetChanges; }
  int32_t GetAssetChangeCount() const { return AssetChanges; }

  DynArray<ReflectedObject*> OverrideMaterials;

  // Render state. CreateRenderState asks CreateRenderProxy for the proxy
  // (null: nothing is drawn), keeps it and has the render side run its
  // CreateRenderResources; DestroyRenderState hands it to
  // the render side, which deletes it after the work queued before. Both
  // first run CompletePendingWorkAlways. An
  // existing proxy hears new render data through SendRenderData, which
  // UpdateRenderStateIfDirty calls after the component invalidated its
  // render data (InvalidateRenderData).
  virtual RenderProxy* CreateRenderProxy() { return nullptr; }
  virtual void SendRenderData() {}
  void CreateRenderState();
  void DestroyRenderState();
  RenderProxy* GetRenderProxy() const { return Proxy.Pointer; }
  // The drawing state new proxies copy (host/render/render_proxy.h).
  RenderProxySettings ProxySettings;
  // Set: the component's data edits do not reach an existing proxy (they
  // reach the next one made from the component).
  bool SuppressProxyUpdates = false;

  // Mobility and the change guard of script-facing setters. A component
  // that is static while registered takes no dynamic data changes; a
  // setter refuses when that holds, the component protects its static data
  // (ProtectStaticData) and changes while registered are not allowed.
  uint8_t Mobility = ComponentMobilityMovable;
  bool ProtectStaticData = false;
  bool AllowChangesWhileRegistered = false;
  bool AllowsDynamicDataChanges() const { return Mobility != ComponentMobilityStatic || !IsRegistered(); }
  bool RefusesDataChange() const {
    return !AllowsDynamicDataChanges() && ProtectStaticData && !AllowChangesWhileRegistered;
  }

  // Physics state: a drawn component with bodies of its own overrides
  // these; the base has none.
  virtual bool HasPhysicsState() const { return false; }
  virtual void CreatePhysicsState() {}
  virtual void DestroyPhysicsState() {}

  // Scene presence (components that draw while registered): AttachToScene
  // creates the render state and marks it created; DetachFromScene
  // destroys it. A component that sets AttachesWhenRegistered enters the
  // scene at the end of OnRegister and leaves it at the start of
  // OnUnregister; others call the two themselves. UpdateRenderStateIfDirty recreates the render state of a
  // registered component whose render state was invalidated since, or
  // else, when only its render data was invalidated, sends that data to
  // the existing proxy (the host's end-of-frame step; tests call it
  // directly), and reports whether it recreated the state.
  void AttachToScene();
  void DetachFromScene();
  bool AttachesWhenRegistered = false;
  void OnRegister() override;
  void OnUnregister() override;
  bool UpdateRenderStateIfDirty();
  // The fence the component waits on before it replaces data its proxy
  // reads: begun and waited on by the caller (made on first use, given
  // back with the component).
  RenderFence* GetRenderFence();

  // Teardown of the render base, before the object goes: the render state
  // first (the proxy is deleted on the render side behind the work queued
  // before it), then the physics state, then the base's teardown.
  void StartDestruction() override;

 private:
  InternedName CollisionProfileName;
  // The proxy belongs to this component alone: copies of the component's
  // settings never share it.
  struct OwnedProxy {
    RenderProxy* Pointer = nullptr;
    OwnedProxy() = default;
    OwnedProxy(const OwnedProxy&) {}
    OwnedProxy& operator=(const OwnedProxy&) { return *this; }
  } Proxy;
  int32_t PhysicsStateRefreshes = 0;
  int32_t AssetChanges = 0;
  RenderFence* ComponentFence = nullptr;
};

// Appends Texture to Out unless it is null or already there.
void AddUniqueTexture(DynArray<ReflectedObject*>& Out, ReflectedObject* Texture);
