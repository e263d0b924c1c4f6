/*
 * Implements how a component lives in a world and how scene components form a placement tree. A
 * component joins its outer object's list, takes a world, tick and render marks on registration,
 * and gives up tick and marks again on the way to disposal. For scene components the relative
 * location, rotation and scale are the source values; UpdateTransform derives the world transform
 * and bounds from them and then walks down to the attached children. An attachment is held at both
 * ends, so both must change together, except that SetAttachParent writes the child's end and
 * leaves the parent's to registration.
 */
#include "host/world/scene_component.h"

#include "core/containers/hash_map.h"

#include "core/diagnostics.h"
#include "host/world/world.h"

DEFINE_REFLECTED_CLASS(Component, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(SceneComponent, u"/Script/Engine", 0)

ReflectedClass* GetComponentBaseClass() { return Component::StaticClass(); }
ReflectedClass* GetPlaceableObjectClass() { return PlaceableObject::StaticClass(); }

namespace {

void WarnComponent(const char16_t* Text) { LogMessage(Text, LogVerbosity::Warning, u"Component"); }

// Exact comparison, because it decides whether a cached quaternion still belongs to its angles. 0
// and 360 degrees count as different and cause a rebuild.
bool SameAngles(const EulerRotation& A, const EulerRotation& B) {
  return A.Pitch == B.Pitch && A.Yaw == B.Yaw && A.Roll == B.Roll;
}

Vector4 ToVector4(const Vector3& V) { return {V.x, V.y, V.z, 0.0f}; }

}  // namespace

// ---------------------------------------------------------------------------
// Component

void ComponentTickHook::ExecuteTick(float DeltaSeconds, int32_t TickType, int32_t CurrentThread,
                                    TaskEventRef& Completion) {
  (void)CurrentThread;
  Owner->TickComponent(DeltaSeconds, TickType, Completion);
}

// The tick starts disabled and the base TickComponent does nothing, so a component with work per
// tick has to enable it.
Component::Component() : PrimaryTick(*this) { PrimaryTick.SetEnabled(false); }

Component::~Component() = default;

Component& Component::operator=(const Component& Other) {
  // Settings alone are copied here. Registration, the cached world and the render marks describe
  // the target and stay as they were.
  AutoActivate = Other.AutoActivate;
  PrimaryTick = Other.PrimaryTick;
  return *this;
}

void Component::PostInitialize() {
  Super::PostInitialize();
  // This looks at the direct outer, while GetOwner climbs the whole chain. A component nested in
  // another object can thus have an owner whose list does not hold it.
  if (PlaceableObject* Owner = CastObject<PlaceableObject>(GetOuter())) Owner->Components.Add(this);
}

// Unregistering leaves the cached world in place, so this keeps answering with the last world
// until MoveToOuter clears it.
World* Component::GetWorld() const { return CachedWorld ? CachedWorld : LookUpWorld(); }

World* Component::LookUpWorld() const { return ReflectedObject::GetWorld(); }

PlaceableObject* Component::GetOwner() const {
  // The cast relies on the class passed to GetTypedOuter; the two types must stay in step.
  return static_cast<PlaceableObject*>(GetTypedOuter(PlaceableObject::StaticClass()));
}

bool Component::RegisterWithWorld(World* TargetWorld, int32_t Flags) {
  (void)Flags;
  if (!TargetWorld) TargetWorld = LookUpWorld();
  if (Registered) {
    // Registering again with the same world succeeds without repeating OnRegister or activation.
    if (TargetWorld == CachedWorld) return true;
    WarnComponent(u"RegisterWithWorld: the component is registered with another world");
    return false;
  }
  if (!TargetWorld || TargetWorld->IsTearingDown() || Destroying || IsPendingDisposal()) {
    WarnComponent(u"RegisterWithWorld: no world to register with");
    return false;
  }
  // World and mark are set before OnRegister, since attaching and MarkDynamicDataDirty, which may
  // run from there, read both.
  CachedWorld = TargetWorld;
  Registered = true;
  PrimaryTick.Register(TargetWorld->GetTickLevel());
  OnRegister();
  // Activation comes last, so it finds a registered component. One that is still active from an
  // earlier registration is not activated again.
  if (AutoActivate && !Active) Activate(false);
  return true;
}

void Component::UnregisterFromWorld() {
  if (!Registered) return;
  // OnUnregister runs while the component still counts as registered and its tick is still in
  // place, the reverse of the order used when registering.
  OnUnregister();
  PrimaryTick.Unregister();
  Registered = false;
}

void Component::OnRegister() {
  RenderFlags |= RenderStateCreated;
  InScene = true;
}

void Component::OnUnregister() {
  RenderFlags &= ~RenderStateCreated;
  InScene = false;
}

void Component::RefreshAfterEdit(bool RecreateRenderState, bool Deferred) {
  (void)Deferred;
  ++RefreshesAfterEdit;
  InvalidateRenderData();
  if (RecreateRenderState) InvalidateRenderState();
}

void UpdateScenes(const DynArray<World*>& Scenes) {
  // Null entries are skipped; a world listed twice is counted twice.
  for (World* Scene : Scenes)
    if (Scene) ++Scene->SceneUpdates;
}

void Component::Activate(bool Reset) { ActivateBase(Reset); }

void Component::Deactivate() { DeactivateBase(); }

void Component::ActivateBase(bool Reset) {
  // Reset sets the mark again even on an active component; without it, a second activation does
  // nothing.
  if (Reset || !Active) SetActiveMark(true);
}

void Component::DeactivateBase() { SetActiveMark(false); }

void Component::TickComponent(float DeltaSeconds, int32_t TickType, TaskEventRef& Completion) {
  (void)DeltaSeconds;
  (void)TickType;
  (void)Completion;
}

void Component::InvalidateRenderState() {
  // The flag records that work is pending, the counter how often it was asked for: three calls
  // leave one flag set and the count three higher.
  RenderFlags |= RenderStateRecreatePending;
  ++RenderStateInvalidations;
}

void Component::InvalidateRenderData() {
  RenderFlags |= RenderStateDataDirty;
  ++RenderDataInvalidations;
}

void Component::MarkDynamicDataDirty() {
  RenderFlags |= RenderStateDynamicDataDirty;
  // The queued mark keeps the component from entering the world's queue again while it is set.
  // Without registration just the dirty flag is left behind.
  if (Registered && !QueuedForRenderUpdate && CachedWorld) {
    QueuedForRenderUpdate = true;
    CachedWorld->QueueRenderUpdate(*this);
  }
}

void Component::Destroy(bool PromoteChildren) {
  if (Destroying) return;
  // Set before any other step, so a nested call returns at once and registering or attaching is
  // refused from here on.
  Destroying = true;
  OnDestroyed(PromoteChildren);
  if (PlaceableObject* Owner = GetOwner()) {
    // The index is negative when the owner was found further up the outer chain and never listed
    // this component.
    const int32_t Index = Owner->Components.Find(this);
    if (Index >= 0) Owner->Components.RemoveAt(Index);
    if (Owner->GetRootComponent() == this) Owner->SetRootComponent(nullptr);
  }
  MarkForDisposal();
}

bool Component::MoveToOuter(ReflectedObject* NewOuter) {
  // A registered component is bound to its world and tick level, so it must be unregistered before
  // it can move.
  if (Registered || !NewOuter) return false;
  if (!Rename(nullptr, NewOuter)) return false;
  // Cleared after a successful rename, so GetWorld looks the world up through the new outer.
  CachedWorld = nullptr;
  return true;
}

void Component::OnDestroyed(bool PromoteChildren) {
  (void)PromoteChildren;
  UnregisterFromWorld();
}

void Component::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(CachedWorld, this);
}

// ---------------------------------------------------------------------------
// SceneComponent

SceneComponent& SceneComponent::operator=(const SceneComponent& Other) {
  // Placement and visibility settings are copied, but no links: the target keeps its own parent,
  // socket and children.
  Component::operator=(Other);
  RelativeLocation = Other.RelativeLocation;
  RelativeRotation = Other.RelativeRotation;
  RelativeRotationQuat = Other.RelativeRotationQuat;
  RelativeRotationCachedFor = Other.RelativeRotationCachedFor;
  RelativeScale = Other.RelativeScale;
  AbsoluteLocation = Other.AbsoluteLocation;
  AbsoluteRotation = Other.AbsoluteRotation;
  AbsoluteScale = Other.AbsoluteScale;
  Visible = Other.Visible;
  BoundsScale = Other.BoundsScale;
  CollisionProfile = Other.CollisionProfile;
  GenerateOverlapEvents = Other.GenerateOverlapEvents;
  // The relative transform serves as the world one until the next UpdateTransform brings in the
  // parent, bounds and children.
  WorldTransform = GetRelativeTransform();
  return *this;
}

Transform SceneComponent::GetRelativeTransform() const {
  // Being const, this cannot refresh the cache, so angles that changed since the last update are
  // converted here for this call alone.
  const Quaternion Rotation = SameAngles(RelativeRotation, RelativeRotationCachedFor)
                                  ? RelativeRotationQuat
                                  : QuaternionNormalize(EulerRotationToQuaternion(RelativeRotation));
  return MakeTransform(Rotation, RelativeLocation, RelativeScale);
}

void SceneComponent::SetRelativeLocation(const Vector3& Location) {
  RelativeLocation = Location;
  UpdateTransform();
}

void SceneComponent::SetRelativeRotation(const EulerRotation& Rotation) {
  // The cached quaternion is left alone; UpdateTransform notices that the angles no longer match
  // and rebuilds it.
  RelativeRotation = Rotation;
  UpdateTransform();
}

void SceneComponent::SetRelativeLocationAndRotation(const Vector3& Location, const EulerRotation& Rotation) {
  RelativeLocation = Location;
  RelativeRotation = Rotation;
  UpdateTransform();
}

void SceneComponent::SetRelativeScale(const Vector3& Scale) {
  RelativeScale = Scale;
  UpdateTransform();
}

void SceneComponent::SetRelativeTransform(const Transform& Relative) {
  RelativeLocation = TransformGetLocation(Relative);
  // The quaternion is the source here and the angles are derived from it. Storing those angles as
  // the cache key stops UpdateTransform from converting them back and losing precision.
  RelativeRotationQuat = QuaternionNormalize(Relative.Rotation);
  RelativeRotation = QuaternionToEulerRotation(RelativeRotationQuat);
  RelativeRotationCachedFor = RelativeRotation;
  RelativeScale = TransformGetScale(Relative);
  UpdateTransform();
}

void SceneComponent::SetPlacementModes(bool NewAbsoluteLocation, bool NewAbsoluteRotation, bool NewAbsoluteScale) {
  // The stored values are not converted, just read differently. With an unrotated, unscaled parent
  // at x = 100 and a relative x of 10, the component moves from 110 to 10 when its location
  // becomes absolute.
  AbsoluteLocation = NewAbsoluteLocation;
  AbsoluteRotation = NewAbsoluteRotation;
  AbsoluteScale = NewAbsoluteScale;
  UpdateTransform();
}

Transform SceneComponent::GetParentSocketWorldTransform() const {
  if (!AttachParent) return IdentityTransform;
  Transform Socket;
  AttachParent->GetSocketTransform(Socket, AttachSocket, SocketSpaceWorld);
  return Socket;
}

void SceneComponent::SetWorldTransform(const Transform& NewWorld) {
  Transform Relative = NewWorld;
  // The inverse of UpdateTransform. With an unrotated, unscaled parent at x = 100, a wanted world
  // x of 130 is stored as 30, or as 130 when the location is absolute.
  if (AttachParent) TransformGetRelativeTransform(NewWorld, Relative, GetParentSocketWorldTransform());
  if (AbsoluteLocation) Relative.Translation = NewWorld.Translation;
  if (AbsoluteRotation) Relative.Rotation = NewWorld.Rotation;
  if (AbsoluteScale) Relative.Scale = NewWorld.Scale;
  SetRelativeTransform(Relative);
}

void SceneComponent::SetWorldLocation(const Vector3& Location) {
  // Starting from the current world transform keeps the parts that the caller did not give.
  Transform NewWorld = WorldTransform;
  NewWorld.Translation = ToVector4(Location);
  SetWorldTransform(NewWorld);
}

void SceneComponent::SetWorldLocationAndRotation(const Vector3& Location, const Quaternion& Rotation) {
  Transform NewWorld = WorldTransform;
  NewWorld.Translation = ToVector4(Location);
  NewWorld.Rotation = Rotation;
  SetWorldTransform(NewWorld);
}

void SceneComponent::UpdateTransform(uint32_t Flags, bool Teleport) {
  if (!SameAngles(RelativeRotation, RelativeRotationCachedFor)) {
    RelativeRotationQuat = QuaternionNormalize(EulerRotationToQuaternion(RelativeRotation));
    RelativeRotationCachedFor = RelativeRotation;
  }
  const Transform Relative = MakeTransform(RelativeRotationQuat, RelativeLocation, RelativeScale);
  // The relative transform is applied first and the socket's second; swapping the arguments would
  // place the component wrongly under a rotated or scaled parent.
  Transform NewWorld = AttachParent ? TransformCompose(Relative, GetParentSocketWorldTransform()) : Relative;
  if (AbsoluteLocation) NewWorld.Translation = Relative.Translation;
  if (AbsoluteRotation) NewWorld.Rotation = Relative.Rotation;
  if (AbsoluteScale) NewWorld.Scale = Relative.Scale;
  WorldTransform = NewWorld;
  MarkRenderState(RenderStateTransformDirty);
  // Bounds are computed from WorldTransform, so they must follow its assignment.
  UpdateBounds();
  OnTransformUpdated(Flags, Teleport);
  // Children read this component's WorldTransform through GetSocketTransform, so they are updated
  // after it is final. The recursion ends because AttachToParent refuses cycles.
  for (int32_t Index = 0; Index < AttachChildren.GetCount(); ++Index) {
    if (SceneComponent* Child = AttachChildren[Index]) Child->UpdateTransform(Flags, Teleport);
  }
}

void SceneComponent::Unlink() {
  if (AttachParent) {
    // The entry can be missing when the link came from SetAttachParent. Relative values are not
    // touched here, so a caller that cares about placement has to adjust them and update.
    const int32_t Index = AttachParent->AttachChildren.Find(this);
    if (Index >= 0) AttachParent->AttachChildren.RemoveAt(Index);
  }
  AttachParent = nullptr;
  AttachSocket = InternedName();
  Welded = false;
}

bool SceneComponent::AttachToParent(SceneComponent* Parent, const AttachmentRules& Rules, InternedName Socket) {
  if (!Parent || Parent == this) {
    WarnComponent(u"AttachToParent: no parent, or the component itself");
    return false;
  }
  if (IsBeingDestroyed() || Parent->IsBeingDestroyed()) {
    WarnComponent(u"AttachToParent: a component being destroyed cannot be attached");
    return false;
  }
  // If C hangs below B and B below A, attaching A to C walks C, B, A and is refused. A cycle would
  // make UpdateTransform recurse without end.
  for (const SceneComponent* Ancestor = Parent; Ancestor; Ancestor = Ancestor->AttachParent) {
    if (Ancestor == this) {
      WarnComponent(u"AttachToParent: the parent is attached below the component; the tree would have a cycle");
      return false;
    }
  }
  // Worlds are compared when both sides are registered, since an unregistered component may hold
  // no world or an earlier one.
  if (IsRegistered() && Parent->IsRegistered() && GetCachedWorld() != Parent->GetCachedWorld()) {
    WarnComponent(u"AttachToParent: the parent belongs to another world");
    return false;
  }
  // For an existing link just the weld setting changes and the placement rules are not applied.
  // The list check keeps one-sided links out of this shortcut.
  if (AttachParent == Parent && AttachSocket == Socket && Parent->AttachChildren.Contains(this)) {
    Welded = Rules.Weld;
    return true;
  }

  const Transform OldWorld = WorldTransform;
  Unlink();
  // Parent and socket must be set before GetParentSocketWorldTransform is called below, as it
  // reads both.
  AttachParent = Parent;
  AttachSocket = Socket;
  Parent->AttachChildren.Add(this);
  Welded = Rules.Weld;

  // The candidate relative values of each part: kept as they are, keeping
  // the world value, or snapped onto the socket. A part marked absolute
  // keeps (or snaps to) a world value instead.
  const Transform Socketed = GetParentSocketWorldTransform();
  // A copy taken before the relative fields are overwritten, so each rule picks from the old
  // values.
  const Transform Current = GetRelativeTransform();
  Transform KeptWorld;
  // Take a free component at x = 130 and an unrotated, unscaled socket at x = 100: keeping the
  // world stores 30, snapping stores 0, and keeping relative stores 130, which puts it at 230.
  TransformGetRelativeTransform(OldWorld, KeptWorld, Socketed);
  Transform Snapped = IdentityTransform;
  // UpdateTransform uses an absolute part as a world value, so in the same example keeping stores
  // 130 and snapping stores 100.
  if (AbsoluteLocation) {
    KeptWorld.Translation = OldWorld.Translation;
    Snapped.Translation = Socketed.Translation;
  }
  if (AbsoluteRotation) {
    KeptWorld.Rotation = OldWorld.Rotation;
    Snapped.Rotation = Socketed.Rotation;
  }
  if (AbsoluteScale) {
    KeptWorld.Scale = OldWorld.Scale;
    Snapped.Scale = Socketed.Scale;
  }
  // A rule value other than the two tested keeps the present relative value.
  const auto ByRule = [&](uint8_t Rule) -> const Transform& {
    return Rule == AttachmentRuleKeepWorld ? KeptWorld : Rule == AttachmentRuleSnapToTarget ? Snapped : Current;
  };
  RelativeLocation = TransformGetLocation(ByRule(Rules.LocationRule));
  RelativeScale = TransformGetScale(ByRule(Rules.ScaleRule));
  // A rotation kept relative keeps its angles exactly as they were written.
  if (Rules.RotationRule == AttachmentRuleKeepWorld || Rules.RotationRule == AttachmentRuleSnapToTarget) {
    RelativeRotationQuat = QuaternionNormalize(ByRule(Rules.RotationRule).Rotation);
    RelativeRotation = QuaternionToEulerRotation(RelativeRotationQuat);
    RelativeRotationCachedFor = RelativeRotation;
  }
  UpdateTransform();
  // Called after the update, so the hook sees the new parent and the final world transform.
  OnAttachmentChanged();
  return true;
}

void SceneComponent::Detach(const DetachmentRules& Rules) {
  if (!AttachParent) return;
  const Transform OldWorld = WorldTransform;
  Unlink();
  // Without a parent, relative and world values are the same, so keeping the world means copying
  // it. Under any other rule a component at relative x = 30 below a parent at 100 jumps from 130
  // to 30.
  if (Rules.LocationRule == DetachmentRuleKeepWorld) RelativeLocation = TransformGetLocation(OldWorld);
  if (Rules.ScaleRule == DetachmentRuleKeepWorld) RelativeScale = TransformGetScale(OldWorld);
  if (Rules.RotationRule == DetachmentRuleKeepWorld) {
    RelativeRotationQuat = QuaternionNormalize(OldWorld.Rotation);
    RelativeRotation = QuaternionToEulerRotation(RelativeRotationQuat);
    RelativeRotationCachedFor = RelativeRotation;
  }
  UpdateTransform();
  OnAttachmentChanged();
}

void SceneComponent::SetAttachParent(SceneComponent* Parent, InternedName Socket) {
  if (Parent == this) return;
  // Neither the new parent's list nor the transform is updated here; OnRegister completes the link
  // and places the component.
  Unlink();
  AttachParent = Parent;
  AttachSocket = Parent ? Socket : InternedName();
}

bool SceneComponent::DoesSocketExist(InternedName Socket) const {
  (void)Socket;
  return false;
}

Transform& SceneComponent::GetSocketTransform(Transform& Out, InternedName Socket, int32_t Space) const {
  (void)Socket;
  switch (Space) {
    case SocketSpaceOwner: {
      const PlaceableObject* Owner = GetOwner();
      const SceneComponent* Root = Owner ? Owner->GetRootComponent() : nullptr;
      // With no owner or root to measure from, the world transform is returned instead.
      if (!Root) return Out = WorldTransform;
      return TransformGetRelativeTransform(WorldTransform, Out, Root->GetWorldTransform());
    }
    // The base component has no sockets, so a socket coincides with the component itself and the
    // name plays no part.
    case SocketSpaceComponent:
    case SocketSpaceParentJoint:
      return Out = IdentityTransform;
    default:
      return Out = WorldTransform;
  }
}

BoxSphereBounds& SceneComponent::CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const {
  Out = BoxSphereBounds();
  // The base component has no shape, so its bounds are the defaults moved to its location.
  Out.Origin = TransformGetLocation(LocalToWorld);
  return Out;
}

void SceneComponent::UpdateBounds() {
  CalcBounds(Bounds, WorldTransform);
  // Skipped when CalcBounds already includes the scale; otherwise a factor of 2 would end up as 4.
  // The origin is not scaled.
  if (!CalcBoundsAppliesScale()) {
    Bounds.BoxExtent = Bounds.BoxExtent * BoundsScale;
    Bounds.SphereRadius *= BoundsScale;
  }
  MarkRenderState(RenderStateBoundsDirty);
}

void SceneComponent::SetVisibility(bool NewVisible, bool PropagateToChildren) {
  if (Visible != NewVisible) {
    Visible = NewVisible;
    InvalidateRenderState();
  }
  // Propagation does not depend on a change here: children may differ even when this component
  // already has the wanted value.
  if (!PropagateToChildren) return;
  for (int32_t Index = 0; Index < AttachChildren.GetCount(); ++Index) {
    if (SceneComponent* Child = AttachChildren[Index]) Child->SetVisibility(NewVisible, true);
  }
}

void SceneComponent::OnRegister() {
  Super::OnRegister();
  // Complete a link made by SetAttachParent.
  if (AttachParent && !AttachParent->AttachChildren.Contains(this)) {
    // Parent and socket are saved and cleared so that AttachToParent treats this as a new link and
    // runs its checks. If it refuses, the component stays unattached.
    SceneComponent* Parent = AttachParent;
    const InternedName Socket = AttachSocket;
    AttachParent = nullptr;
    AttachSocket = InternedName();
    // Keeping relative values preserves the placement that was set before registration.
    AttachToParent(Parent, KeepRelativeAttachment, Socket);
  }
  UpdateTransform();
}

void SceneComponent::OnDestroyed(bool PromoteChildren) {
  // Children keep their world placement: under this component's parent when
  // promoted, else on their own.
  while (!AttachChildren.IsEmpty()) {
    // Each round has to shorten the list, by popping a null entry, moving the child or detaching
    // it, or the loop would not end.
    SceneComponent* Child = AttachChildren.Last();
    if (!Child) {
      AttachChildren.Pop();
      continue;
    }
    if (PromoteChildren && AttachParent) {
      const SceneComponent* Before = Child->AttachParent;
      Child->AttachToParent(AttachParent, KeepWorldAttachment, AttachSocket);
      // AttachToParent can refuse, for example when the new parent is itself being destroyed. The
      // child's parent is then unchanged, and detaching it still empties the slot.
      if (Child->AttachParent == Before) Child->Detach(KeepWorldDetachment);
    } else {
      Child->Detach(KeepWorldDetachment);
    }
  }
  // Done after the children, because promoting them needs this component's own parent and socket.
  Detach(KeepWorldDetachment);
  Super::OnDestroyed(PromoteChildren);
}

void SceneComponent::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(AttachParent, this);
  Collector.AddReferences(AttachChildren, this);
  // Entries that are null after the report are dropped. Going backwards keeps a removal from
  // shifting entries not yet visited.
  for (int32_t Index = AttachChildren.GetCount() - 1; Index >= 0; --Index) {
    if (!AttachChildren[Index]) AttachChildren.RemoveAt(Index);
  }
}
