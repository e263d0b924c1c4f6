#pragma once
// Components: the reflected objects that entities (PlaceableObject) and
// worlds are made of. Component is the base of every component (ticking,
// registration with a world, activation, recorded render-state requests);
// SceneComponent adds a placement in the world and the attach tree.
//
// Placement. A scene component keeps a relative placement (location,
// rotation as an EulerRotation in degrees, scale) and a world transform. The
// world transform is the relative one composed with the parent's socket
// transform (core/math/transform_math.h), except for the components marked
// absolute (SetPlacementModes), which take the relative value as the world
// value. UpdateTransform recomputes the world transform from the relative
// one and then updates every attached child, so children follow their
// parent. Every setter of the placement ends in UpdateTransform.
//
// Attachment. AttachToParent links a component under a parent (optionally at
// a socket) by rules per part: keep the relative value, keep the current
// world value (the relative value is recomputed) or snap to the socket. The
// attach tree has no cycles: attaching under oneself or one's own
// descendant fails. Detach unlinks by rules: keep the relative value as the
// new world value, or keep the world value. Physics is absent: the weld
// flag is recorded and has no other effect.
//
// Sockets. GetSocketTransform answers the transform of a named socket in a
// space; the base has no sockets and answers for the component itself.
// Components with sockets override DoesSocketExist and GetSocketTransform;
// children attached at a socket follow the override.
//
// Render state is recorded, not rendered: InvalidateRenderState,
// InvalidateRenderData, MarkDynamicDataDirty and placement changes set bits
// in GetRenderStateFlags (and count) for the rendering layer to consume.
// MarkDynamicDataDirty on a registered component also queues it for its
// world's end-of-frame render update (World::Tick): there the component first
// completes work still pending on it (CompletePendingWork), then sends its
// render data (SendRenderDynamicData); the base does neither.
//
// Lifetime. Destroy unregisters the component, detaches it and its children,
// leaves its owner and marks it for disposal: weak references to it resolve
// to null at once, and the object is freed at the next CollectGarbage.
//
// Threads: the main thread only.
#include <cstdint>

#include "core/math/euler_rotation.h"
#include "core/math/math_types.h"
#include "core/math/transform_math.h"
#include "host/text/names.h"
#include "host/objects/objects.h"
#include "host/world/tick.h"
#include "core/containers/dyn_array.h"

class Component;
class PlaceableObject;
class World;

// How one part (location, rotation, scale) of a placement is carried over
// when a component is attached.
inline constexpr uint8_t AttachmentRuleKeepRelative = 0;
inline constexpr uint8_t AttachmentRuleKeepWorld = 1;
inline constexpr uint8_t AttachmentRuleSnapToTarget = 2;

struct AttachmentRules {
  uint8_t LocationRule = AttachmentRuleKeepRelative;
  uint8_t RotationRule = AttachmentRuleKeepRelative;
  uint8_t ScaleRule = AttachmentRuleKeepRelative;
  bool Weld = false;
};
inline constexpr AttachmentRules KeepRelativeAttachment{};
inline constexpr AttachmentRules KeepWorldAttachment{AttachmentRuleKeepWorld, AttachmentRuleKeepWorld,
                                                     AttachmentRuleKeepWorld, false};
inline constexpr AttachmentRules SnapToTargetAttachment{AttachmentRuleSnapToTarget, AttachmentRuleSnapToTarget,
                                                        AttachmentRuleSnapToTarget, false};

// How one part of a placement is carried over when a component is detached:
// KeepRelative makes the relative value the new world value, KeepWorld keeps
// the world value. Four bytes: the last one is kept for callers that notify
// on change and is not read here. All zeros keep the relative values.
inline constexpr uint8_t DetachmentRuleKeepRelative = 0;
inline constexpr uint8_t DetachmentRuleKeepWorld = 1;

struct DetachmentRules {
  uint8_t LocationRule = DetachmentRuleKeepRelative;
  uint8_t RotationRule = DetachmentRuleKeepRelative;
  uint8_t ScaleRule = DetachmentRuleKeepRelative;
  uint8_t CallModify = 0;
};
static_assert(sizeof(DetachmentRules) == 4);
inline constexpr DetachmentRules KeepRelativeDetachment{};
// The host's fixed detachment rules.
inline constexpr DetachmentRules KeepWorldDetachment{DetachmentRuleKeepWorld, DetachmentRuleKeepWorld,
                                                     DetachmentRuleKeepWorld, 0};

// Spaces of GetSocketTransform.
inline constexpr int32_t SocketSpaceWorld = 0;
// Relative to the world transform of the owner's root component.
inline constexpr int32_t SocketSpaceOwner = 1;
// Relative to the component itself (2 and 3 answer alike here).
inline constexpr int32_t SocketSpaceComponent = 2;
inline constexpr int32_t SocketSpaceParentJoint = 3;

// Bits of Component::GetRenderStateFlags.
inline constexpr uint32_t RenderStateCreated = 0x1;         // registered: the render side knows it
inline constexpr uint32_t RenderStateRecreatePending = 0x2;  // InvalidateRenderState
inline constexpr uint32_t RenderStateDataDirty = 0x4;        // InvalidateRenderData
inline constexpr uint32_t RenderStateDynamicDataDirty = 0x8;  // MarkDynamicDataDirty
inline constexpr uint32_t RenderStateTransformDirty = 0x10;   // the world transform changed
inline constexpr uint32_t RenderStateBoundsDirty = 0x20;      // the bounds changed

// The tick function every component carries; it calls
// Component::TickComponent.
class ComponentTickHook final : public TickHook {
 public:
  explicit ComponentTickHook(Component& Owner) : Owner(&Owner) {}
  // Keeps its owner: copying a component copies the hook's settings only.
  ComponentTickHook& operator=(const ComponentTickHook& Other) {
    TickHook::operator=(Other);
    return *this;
  }
  void ExecuteTick(float DeltaSeconds, int32_t TickType, int32_t CurrentThread, TaskEventRef& Completion) override;
  Component& GetOwner() const { return *Owner; }

 private:
  Component* Owner;
};

class Component : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(Component, ReflectedObject)

 public:
  Component();
  ~Component() override;
  // Copies the settings (auto-activate, the tick's groups and enabled
  // state), never the identity, world, registration or activity.
  Component& operator=(const Component& Other);

  // Joins the owning entity's component list when the outer is one.
  void PostInitialize() override;

  // The cached world, else LookUpWorld (which does not fill the cache).
  World* GetWorld() const override;
  World* GetCachedWorld() const { return CachedWorld; }
  // The world among the outers (the entity's world).
  World* LookUpWorld() const;
  // The entity among the outers, or null.
  PlaceableObject* GetOwner() const;

  // Registration. RegisterWithWorld (null World: LookUpWorld) caches the
  // world, enters the tick function in the world's tick level, runs
  // OnRegister, and activates the component when AutoActivate is set and it
  // is not active. False (and nothing changes) without a world, when the
  // world is tearing down, when the component is being destroyed or when it
  // is registered with another world; true when registered (already, or
  // now).
  bool RegisterWithWorld(World* TargetWorld = nullptr, int32_t Flags = 0);
  // Runs OnUnregister and takes the tick function out of the level.
  void UnregisterFromWorld();
  bool IsRegistered() const { return Registered; }
  // Hooks; overrides call the base first. The base OnRegister records the
  // render state as created, OnUnregister clears it.
  virtual void OnRegister();
  virtual void OnUnregister();

  // Activation. The base Activate and Deactivate run ActivateBase and
  // DeactivateBase, which only move the active mark (ActivateBase sets it
  // when Reset is set or the component is not active).
  virtual void Activate(bool Reset);
  virtual void Deactivate();
  void ActivateBase(bool Reset);
  void DeactivateBase();
  void SetActiveMark(bool Active) { this->Active = Active; }
  // The component's own time base: restarted at a world time (an effect
  // restarting, say), read as the seconds since then.
  void RestartClock(double WorldTime) { ClockStart = WorldTime; }
  double GetClockStart() const { return ClockStart; }
  bool IsActive() const { return Active; }
  // Activate on registration when not active.
  bool AutoActivate = false;

  // Ticking. The tick function is entered in the world's level while the
  // component is registered and runs while enabled (new components start
  // disabled). StartGroup and EndGroup of PrimaryTick choose its groups.
  void SetTickEnabled(bool Enabled) { PrimaryTick.SetEnabled(Enabled); }
  bool IsTickEnabled() const { return PrimaryTick.IsEnabled(); }
  // The component's tick; the base does nothing. Completion as in
  // TickHook::ExecuteTick.
  virtual void TickComponent(float DeltaSeconds, int32_t TickType, TaskEventRef& Completion);
  // This component updates (ticks) after Other each frame (null: nothing).
  void AddUpdatePrerequisite(Component* Other) {
    if (Other) PrimaryTick.AddPrerequisite(Other->PrimaryTick);
  }
  void RemoveUpdatePrerequisite(Component* Other) {
    if (Other) PrimaryTick.RemovePrerequisite(Other->PrimaryTick);
  }
  ComponentTickHook PrimaryTick;

  // Appends the fields a peer watches on this component; overrides call
  // the base first. The base adds none.
  virtual void AddTrackedFields(TrackedFieldList& Out) const { (void)Out; }

  // Render-state requests, recorded (see the header comment).
  void InvalidateRenderState();
  void InvalidateRenderData();
  void MarkDynamicDataDirty();
  // The end-of-frame render update's hooks (see the header comment), both
  // empty in the base. CompletePendingWorkAlways is the stronger form that
  // the render state's rebuild and teardown call: the work is completed
  // whatever state the component is in.
  virtual void CompletePendingWork() {}
  virtual void CompletePendingWorkAlways() {}
  virtual void SendRenderDynamicData() {}
  // Whether the component waits in its world's render-update queue.
  bool IsQueuedForRenderUpdate() const { return QueuedForRenderUpdate; }
  uint32_t GetRenderStateFlags() const { return RenderFlags; }
  // Clears the given bits (the rendering layer consumed them). The created
  // bit follows registration and is not cleared here.
  void ClearRenderStateFlags(uint32_t Mask) { RenderFlags &= ~(Mask & ~RenderStateCreated); }
  // How many times each request was made.
  int32_t GetRenderStateInvalidationCount() const { return RenderStateInvalidations; }
  int32_t GetRenderDataInvalidationCount() const { return RenderDataInvalidations; }

  // Scene presence: a component enters its world's scene when registered
  // and leaves it when unregistered; editors that rewrite what components
  // draw take them out in between (drawn components through
  // RenderComponentBase::DetachFromScene and AttachToScene, others through
  // SetInScene). GetScene is the world of a registered component.
  bool IsInScene() const { return InScene; }
  void SetInScene(bool Value) { InScene = Value; }
  World* GetScene() const { return IsRegistered() ? GetWorld() : nullptr; }
  // The refresh after an edit of what the component draws: the render data
  // is invalidated, and the render state too when RecreateRenderState;
  // Deferred is recorded with the count.
  void RefreshAfterEdit(bool RecreateRenderState, bool Deferred);
  int32_t GetRefreshAfterEditCount() const { return RefreshesAfterEdit; }
  // Asks the render side to update the component (its render state is
  // recreated at the next update).
  void RequestRenderUpdate() { InvalidateRenderState(); }

  // Destroys the component (see the header comment). PromoteChildren
  // attaches its children to its own parent (keeping their world
  // placement) instead of only detaching them. Further calls do nothing.
  void Destroy(bool PromoteChildren = false);
  bool IsBeingDestroyed() const { return Destroying; }
  // Moves an unregistered component under NewOuter (another world or one
  // of its entities); the world is looked up again from the new outer.
  // False when the component is registered or the move is refused.
  bool MoveToOuter(ReflectedObject* NewOuter);
  // The visibility byte of the component's render-side object: the
  // rendering layer draws the component only while it is non-zero.
  uint8_t RenderSideVisible = 1;
  // Runs inside Destroy before the component leaves its owner; overrides
  // call the base last (it unregisters the component).
  virtual void OnDestroyed(bool PromoteChildren);

  void ReportReferences(ReferenceCollector& Collector) override;

 protected:
  void MarkRenderState(uint32_t Bits) { RenderFlags |= Bits; }

 private:
  World* CachedWorld = nullptr;
  double ClockStart = 0.0;
  bool Registered = false;
  bool Active = false;
  bool Destroying = false;
  uint32_t RenderFlags = 0;
  int32_t RenderStateInvalidations = 0;
  int32_t RenderDataInvalidations = 0;
  bool InScene = false;
  bool QueuedForRenderUpdate = false;
  int32_t RefreshesAfterEdit = 0;
  friend class World;
};

// Brings the scenes of the given worlds up to date after components left or
// entered them (each world counts them in World::SceneUpdates).
void UpdateScenes(const DynArray<World*>& Scenes);

class SceneComponent : public Component {
  DECLARE_REFLECTED_CLASS(SceneComponent, Component)

 public:
  SceneComponent() = default;
  // Copies the relative placement, modes, visibility, bounds scale and
  // collision profile; never the attachment or the world transform.
  SceneComponent& operator=(const SceneComponent& Other);

  // The named collision profile the component answers scene queries with
  // (the none name: none chosen).
  void SetCollisionProfileName(const InternedName& Name) { CollisionProfile = Name; }
  const InternedName& GetCollisionProfileName() const { return CollisionProfile; }
  // Whether the component reports overlaps with others (on for a new
  // component; recorded for the physics side, which the world lacks).
  void SetGenerateOverlapEvents(bool Generate) { GenerateOverlapEvents = Generate; }
  bool GetGenerateOverlapEvents() const { return GenerateOverlapEvents; }

  // Relative placement.
  const Vector3& GetRelativeLocation() const { return RelativeLocation; }
  const EulerRotation& GetRelativeRotation() const { return RelativeRotation; }
  const Vector3& GetRelativeScale() const { return RelativeScale; }
  // The relative placement as one transform (rotation as a quaternion).
  Transform GetRelativeTransform() const;
  void SetRelativeLocation(const Vector3& Location);
  void SetRelativeRotation(const EulerRotation& Rotation);
  void SetRelativeLocationAndRotation(const Vector3& Location, const EulerRotation& Rotation);
  void SetRelativeScale(const Vector3& Scale);
  void SetRelativeTransform(const Transform& Relative);

  // Parts marked absolute take their relative value as the world value,
  // whatever the parent.
  void SetPlacementModes(bool AbsoluteLocation, bool AbsoluteRotation, bool AbsoluteScale);
  bool IsLocationAbsolute() const { return AbsoluteLocation; }
  bool IsRotationAbsolute() const { return AbsoluteRotation; }
  bool IsScaleAbsolute() const { return AbsoluteScale; }

  // World placement (always current: every change updates it at once).
  const Transform& GetWorldTransform() const { return WorldTransform; }
  Vector3 GetWorldLocation() const { return TransformGetLocation(WorldTransform); }
  // Set the relative placement so that the world placement becomes the
  // given one (parts marked absolute take it as they are).
  void SetWorldTransform(const Transform& NewWorld);
  void SetWorldLocation(const Vector3& Location);
  void SetWorldLocationAndRotation(const Vector3& Location, const Quaternion& Rotation);

  // Recomputes the world transform from the relative placement and the
  // parent's socket transform, normalising the relative rotation, then
  // updates the bounds, runs OnTransformUpdated and updates every attached
  // child. Flags and Teleport are passed to the hook and the children
  // unchanged (without physics they change nothing else).
  void UpdateTransform(uint32_t Flags = 0, bool Teleport = false);
  // After UpdateTransform set the new world transform: components with
  // physics bodies of their own move them here (Flags bit 0: the move came
  // from physics). The base does nothing.
  virtual void OnTransformUpdated(uint32_t Flags, bool Teleport) {
    (void)Flags;
    (void)Teleport;
  }

  // Attachment (see the header comment). False, with a warning, for a null
  // parent, the component itself, one of its descendants, a parent
  // registered with another world, or a component being destroyed.
  bool AttachToParent(SceneComponent* Parent, const AttachmentRules& Rules, InternedName Socket = InternedName());
  void Detach(const DetachmentRules& Rules = KeepWorldDetachment);
  // Sets the parent link alone, without entering the parent's child list or
  // moving: how constructors prepare an attachment. The base OnRegister
  // completes such a link (AttachToParent keeping the relative placement).
  void SetAttachParent(SceneComponent* Parent, InternedName Socket);
  SceneComponent* GetAttachParent() const { return AttachParent; }
  InternedName GetAttachSocketName() const { return AttachSocket; }
  const DynArray<SceneComponent*>& GetAttachChildren() const { return AttachChildren; }
  bool IsWelded() const { return Welded; }
  // After AttachToParent and Detach changed the parent. The base does
  // nothing.
  virtual void OnAttachmentChanged() {}
  // The audio component that plays for this one (a talker's voice attached
  // to it): set by whoever attaches it, and null again when that one lets
  // it go. Held weakly.
  virtual void SetAttachedAudio(SceneComponent* Audio) { AttachedAudio.Set(Audio); }
  SceneComponent* GetAttachedAudio() const { return static_cast<SceneComponent*>(AttachedAudio.Get()); }

  // Sockets (see the header comment). The base answers for the component
  // itself whatever the name: SocketSpaceWorld its world transform,
  // SocketSpaceOwner its transform relative to the owner's root component
  // (the world transform without an owner or root), SocketSpaceComponent and
  // SocketSpaceParentJoint the identity, other spaces the world transform.
  virtual bool DoesSocketExist(InternedName Socket) const;
  // The index of a bone of that name; -1 for components without bones.
  virtual int32_t FindBoneIndex(InternedName Bone) const {
    (void)Bone;
    return -1;
  }
  virtual Transform& GetSocketTransform(Transform& Out, InternedName Socket, int32_t Space) const;

  // Bounds. CalcBounds gives the bounds for a local-to-world transform; the
  // base is a point at the transform's location. UpdateBounds stores
  // CalcBounds(world transform), scaled by BoundsScale about its origin.
  virtual BoxSphereBounds& CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const;
  // True for components whose CalcBounds applies BoundsScale itself (or
  // deliberately ignores it); UpdateBounds then stores CalcBounds as it is.
  virtual bool CalcBoundsAppliesScale() const { return false; }
  void UpdateBounds();
  const BoxSphereBounds& GetBounds() const { return Bounds; }
  float BoundsScale = 1.0f;

  // Visibility, optionally passed down the attach tree. A change
  // invalidates the render state.
  void SetVisibility(bool Visible, bool PropagateToChildren = false);
  bool IsVisible() const { return Visible; }

  void OnRegister() override;
  void OnDestroyed(bool PromoteChildren) override;
  void ReportReferences(ReferenceCollector& Collector) override;

 private:
  // The parent's socket transform in world space (the identity without one).
  Transform GetParentSocketWorldTransform() const;
  void Unlink();

  Vector3 RelativeLocation{0.0f, 0.0f, 0.0f};
  EulerRotation RelativeRotation;
  Quaternion RelativeRotationQuat{0.0f, 0.0f, 0.0f, 1.0f};
  EulerRotation RelativeRotationCachedFor;  // the angles RelativeRotationQuat was made from
  Vector3 RelativeScale{1.0f, 1.0f, 1.0f};
  bool AbsoluteLocation = false;
  bool AbsoluteRotation = false;
  bool AbsoluteScale = false;
  bool Visible = true;
  bool Welded = false;
  Transform WorldTransform = IdentityTransform;
  BoxSphereBounds Bounds;
  SceneComponent* AttachParent = nullptr;
  InternedName AttachSocket;
  InternedName CollisionProfile;
  bool GenerateOverlapEvents = true;
  DynArray<SceneComponent*> AttachChildren;
  WeakObjectReference AttachedAudio;
};

// The base class of components (an is-a test for "is this a component").
ReflectedClass* GetComponentBaseClass();
// The base class of entities.
ReflectedClass* GetPlaceableObjectClass();
