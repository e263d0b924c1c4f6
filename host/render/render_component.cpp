/*
 * Keeps a component's material overrides and the lifetime of the render proxy that draws it. A
 * material change only marks the render state; UpdateRenderStateIfDirty later rebuilds the proxy
 * or sends it new data. The proxy is made and replaced from the component's side, but its resource
 * setup and its deletion go through RunOnRenderSide, so the order of those calls decides what the
 * render side sees.
 */
#include "host/render/render_component.h"

#include "host/objects/field_declarations.h"
#include "host/render/render_frame.h"
#include "host/render/render_proxy.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(RenderComponentBase, u"/Script/Engine", 0,
    REFLECTED_FIELD(OverrideMaterials))

ReflectedObject* RenderComponentBase::GetOverrideMaterial(int32_t Slot) const {
  return Slot >= 0 && Slot < OverrideMaterials.GetCount() ? OverrideMaterials[Slot] : nullptr;
}

ReflectedObject* RenderComponentBase::GetMaterial(int32_t Slot) const { return GetOverrideMaterial(Slot); }

int32_t RenderComponentBase::GetMaterialCount() const { return OverrideMaterials.GetCount(); }

// Goes through the virtual GetMaterialCount and GetMaterial, so slots a derived component adds are
// included. With no slots the result is the default-built MaterialRelevance.
MaterialRelevance RenderComponentBase::GetMaterialRelevance(int32_t FeatureLevel) const {
  MaterialRelevance Out;
  const int32_t Count = GetMaterialCount();
  for (int32_t Slot = 0; Slot < Count; ++Slot) Out |= MaterialOrDefault(GetMaterial(Slot))->GetRelevance(FeatureLevel);
  return Out;
}

void RenderComponentBase::SetMaterial(int32_t Slot, ReflectedObject* Material) {
  if (Slot < 0) return;
  if (Slot >= OverrideMaterials.GetCount()) {
    // Clearing a slot past the end needs no entry: a missing entry already reads as null.
    if (!Material) return;
    // With 1 entry and Slot 3 this adds 3 + 1 - 1 = 3 null entries, giving a count of 4 with Slot
    // as the last index.
    OverrideMaterials.AddZeroed(Slot + 1 - OverrideMaterials.GetCount());
  }
  if (OverrideMaterials[Slot] == Material) return;
  OverrideMaterials[Slot] = Material;
  InvalidateRenderState();
}

void RenderComponentBase::GetReferencedTextures(DynArray<ReflectedObject*>&, int32_t) const {}

void RenderComponentBase::SetCollisionProfileName(InternedName Profile, bool UpdateOverlaps) {
  // An unchanged profile asks for no physics refresh, even when UpdateOverlaps is true.
  if (Profile == CollisionProfileName) return;
  CollisionProfileName = Profile;
  if (UpdateOverlaps) RefreshPhysicsState();
}

void AddUniqueTexture(DynArray<ReflectedObject*>& Out, ReflectedObject* Texture) {
  if (Texture && !Out.Contains(Texture)) Out.Add(Texture);
}

RenderComponentBase::~RenderComponentBase() {
  DestroyRenderState();
  // A begun fence is written by render work still queued (its begin, then
  // the frame end): it goes back to the pool behind that work, so the next
  // owner never sees this component's frame.
  if (ComponentFence)
    RunOnRenderSide([](void* Fence) { RenderFence::Free(static_cast<RenderFence*>(Fence)); }, ComponentFence);
}

void RenderComponentBase::AttachToScene() {
  CreateRenderState();
  MarkRenderState(RenderStateCreated);
  // The proxy was just made from current data, so an older recreate request is dropped; left set,
  // it would make UpdateRenderStateIfDirty build the proxy again.
  ClearRenderStateFlags(RenderStateRecreatePending);
  SetInScene(true);
}

void RenderComponentBase::DetachFromScene() {
  DestroyRenderState();
  SetInScene(false);
}

void RenderComponentBase::OnRegister() {
  Super::OnRegister();
  if (AttachesWhenRegistered) AttachToScene();
}

void RenderComponentBase::OnUnregister() {
  if (AttachesWhenRegistered) DetachFromScene();
  Super::OnUnregister();
}

bool RenderComponentBase::UpdateRenderStateIfDirty() {
  // Returns before touching the flags, so a request made while unregistered stays pending.
  if (!IsRegistered()) return false;
  const uint32_t Flags = GetRenderStateFlags();
  if (Flags & RenderStateRecreatePending) {
    // The new proxy is made from the current data: nothing is left to send.
    ClearRenderStateFlags(RenderStateRecreatePending | RenderStateDataDirty);
    CreateRenderState();
    return true;
  }
  if (Flags & RenderStateDataDirty) {
    ClearRenderStateFlags(RenderStateDataDirty);
    if (GetRenderProxy()) SendRenderData();
  }
  return false;
}

RenderFence* RenderComponentBase::GetRenderFence() {
  if (!ComponentFence) ComponentFence = RenderFence::Create();
  return ComponentFence;
}

void RenderComponentBase::StartDestruction() {
  DestroyRenderState();
  DestroyPhysicsState();
  Super::StartDestruction();
}

void RenderComponentBase::CreateRenderState() {
  // The old proxy's deletion is handed over before the new proxy's resource creation. This call
  // returns early when there is no proxy, so the wait below is still needed.
  DestroyRenderState();
  // The new proxy copies what the component holds now: nothing may still be
  // writing it.
  CompletePendingWorkAlways();
  Proxy.Pointer = CreateRenderProxy();
  if (Proxy.Pointer)
    RunOnRenderSide([](void* Made) { static_cast<RenderProxy*>(Made)->CreateRenderResources(); }, Proxy.Pointer);
}

void RenderComponentBase::DestroyRenderState() {
  if (!Proxy.Pointer) return;
  CompletePendingWorkAlways();
  RunOnRenderSide([](void* Doomed) { delete static_cast<RenderProxy*>(Doomed); }, Proxy.Pointer);
  // The queued deletion has its own copy of the address. Clearing the member makes a repeated call
  // harmless, as when StartDestruction is followed by the destructor.
  Proxy.Pointer = nullptr;
}

namespace {
ComponentChangeNotifier* InstalledChangeNotifier = nullptr;
}  // namespace

ComponentChangeNotifier* GetComponentChangeNotifier() { return InstalledChangeNotifier; }
void SetComponentChangeNotifier(ComponentChangeNotifier* Notifier) { InstalledChangeNotifier = Notifier; }
void NotifyComponentChanged(RenderComponentBase& Changed) {
  if (ComponentChangeNotifier* Notifier = GetComponentChangeNotifier()) Notifier->NotifyComponentChanged(Changed);
}
