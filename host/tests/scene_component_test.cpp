/*
 * Checks scene components in a test world: how relative placement, attachment and sockets combine
 * into a world transform, and how destruction, registration, ticking, bounds, visibility and
 * duplication change a component's state. The fixture owns a world with one spawned entity, and
 * its factory builds components under that entity and registers them. A typical test sets relative
 * placements, attaches one component to another, changes the parent and reads the result back from
 * the child. Two small subclasses supply what the base lacks here: a named socket, and a box with
 * a tick log and an attachment counter. Expected values are worked out by hand from simple turns
 * and scales.
 */
#include "host/world/scene_component.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/testing/log_capture.h"
#include "host/testing/log_search.h"
#include "host/testing/world_testing.h"
#include "host/world/world.h"

namespace {

const InternedName HandSocket(u"Hand");

// A component with one socket, "Hand": 10 units along its Y axis.
class SocketComponent : public SceneComponent {
  DECLARE_REFLECTED_CLASS(SocketComponent, SceneComponent)

 public:
  SocketComponent() = default;
  bool DoesSocketExist(InternedName Socket) const override { return Socket == HandSocket; }
  // Fills Out and also returns it, so callers may use either. Names other than HandSocket go to
  // the base class, which answers for the component itself.
  Transform& GetSocketTransform(Transform& Out, InternedName Socket, int32_t Space) const override {
    if (Socket != HandSocket) return Super::GetSocketTransform(Out, Socket, Space);
    const Transform Local = MakeTransform(DefaultRotation, {0.0f, 10.0f, 0.0f}, {1.0f, 1.0f, 1.0f});
    if (Space == SocketSpaceComponent) return Out = Local;
    // Every space except component space gets the world transform, including owner and parent
    // joint space. The socket offset comes first in the composition, so the component's scale,
    // turn and location apply to it in that order. At (100, 0, 0), turned 90 degrees about Z and
    // scaled 2, the offset (0, 10, 0) becomes (0, 20, 0), then (-20, 0, 0), and the socket lands
    // at (80, 0, 0).
    return Out = TransformCompose(Local, GetWorldTransform());
  }
};
DEFINE_REFLECTED_CLASS(SocketComponent, u"/Script/ComponentTests", 0)

// A component that records its ticks and has a box of half-size 1 around
// its location.
class BoxComponent : public SceneComponent {
  DECLARE_REFLECTED_CLASS(BoxComponent, SceneComponent)

 public:
  BoxComponent() = default;
  void TickComponent(float DeltaSeconds, int32_t TickType, TaskEventRef& Completion) override {
    Super::TickComponent(DeltaSeconds, TickType, Completion);
    // Only a test that sets TickLog gets a record; the base tick runs either way. The order of the
    // names is the order in which the components ticked.
    if (TickLog) TickLog->push_back(GetName());
  }
  BoxSphereBounds& CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const override {
    BoxSphereBounds Local;
    Local.BoxExtent = {1.0f, 1.0f, 1.0f};
    // The half diagonal of a box with half-size 1 on each axis, so the sphere just encloses the
    // box.
    Local.SphereRadius = std::sqrt(3.0f);
    return Out = BoxSphereBoundsTransformBy(Local, LocalToWorld);
  }
  void OnAttachmentChanged() override { ++AttachmentChanges; }
  // Not owned. The vector must outlive every world tick that runs while this is set.
  std::vector<std::u16string>* TickLog = nullptr;
  int32_t AttachmentChanges = 0;
};
DEFINE_REFLECTED_CLASS(BoxComponent, u"/Script/ComponentTests", 0)

void ExpectNear(const Vector3& Actual, const Vector3& Expected, const std::string& What) {
  EXPECT_NEAR(Actual.x, Expected.x, 1e-4f) << What;
  EXPECT_NEAR(Actual.y, Expected.y, 1e-4f) << What;
  EXPECT_NEAR(Actual.z, Expected.z, 1e-4f) << What;
}

// Rotations compared as rotations (q and -q are the same).
void ExpectSameRotation(const Quaternion& Actual, const Quaternion& Expected, const std::string& What) {
  // For unit quaternions the dot product is the cosine of half the angle between the rotations,
  // and fabs drops the sign. The tolerance of 1e-5 therefore accepts a difference of about half a
  // degree. Both inputs must have unit length, or the product says nothing about the angle.
  EXPECT_NEAR(std::fabs(Dot(Actual, Expected)), 1.0f, 1e-5f) << What;
}

class SceneComponentTest : public ::testing::Test {
 protected:
  // Builds a component under Owner and registers it at once, so later setters and attachments act
  // on a registered component. Tests that need to see the state before registration call
  // ConstructObject themselves.
  template <typename T = SceneComponent>
  T* Make(const char16_t* Name) {
    T* Made = ConstructObject<T>(Owner, Name);
    Made->RegisterWithWorld(&Scope.GetWorld());
    return Made;
  }
  World& GetWorld() { return Scope.GetWorld(); }

  // Members are built in declaration order and destroyed in reverse. Log thus exists before the
  // world and outlasts it, and Scope must stay above Owner, whose initialiser spawns from that
  // world.
  LogCapture Log;
  TestWorldScope Scope;
  PlaceableObject* Owner = Scope.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
};

// ---------------------------------------------------------------------------
// Placement after attach and move

TEST_F(SceneComponentTest, ChildFollowsItsParentAfterAttachAndMove) {
  struct Case {
    const char* Name;
    bool AtSocket;
    Vector3 ParentScale;
    Vector3 Before;  // child's world location after attaching
    Vector3 After;   // ... after the parent moved
  };
  // The parent starts at (100, 0, 0) turned 90 degrees about Z (X turns to
  // Y), then moves to (0, 0, 50) unturned. The child sits 1 unit along the
  // X axis of what it is attached to; the socket is 10 units along Y.
  const Case Cases[] = {
      {"no socket", false, {1, 1, 1}, {100, 1, 0}, {1, 0, 50}},
      {"socket", true, {1, 1, 1}, {90, 1, 0}, {1, 10, 50}},
      {"no socket, parent scaled 2", false, {2, 2, 2}, {100, 2, 0}, {2, 0, 50}},
      {"socket, parent scaled 2", true, {2, 2, 2}, {80, 2, 0}, {2, 20, 50}},
  };
  // For the last row, the child's offset within the parent is (1, 10, 0) with the socket included.
  // Scale 2 gives (2, 20, 0), the 90 degree turn gives (-20, 2, 0), and the parent's location
  // brings it to (80, 2, 0). After the move there is no turn, so the result is (2, 20, 50).
  for (const Case& C : Cases) {
    auto* Parent = Make<SocketComponent>(nullptr);
    Parent->SetRelativeLocationAndRotation({100, 0, 0}, {0, 90, 0});
    Parent->SetRelativeScale(C.ParentScale);
    auto* Child = Make<BoxComponent>(nullptr);
    Child->SetRelativeLocation({1, 0, 0});
    // A default name matches no socket, so the child hangs on the component itself. The child is
    // registered already, so the attachment takes effect in this call.
    ASSERT_TRUE(Child->AttachToParent(Parent, KeepRelativeAttachment, C.AtSocket ? HandSocket : InternedName()))
        << C.Name;
    // One attachment gives exactly one notification; registering the child beforehand must not
    // have added another.
    EXPECT_EQ(Child->AttachmentChanges, 1) << C.Name;
    ExpectNear(Child->GetWorldLocation(), C.Before, std::string(C.Name) + ", attached");
    ExpectNear(Child->GetRelativeLocation(), {1, 0, 0}, std::string(C.Name) + ", relative kept");

    // Only the parent is touched from here on. The child's new world location has to come from the
    // parent passing its move down.
    Parent->SetRelativeLocationAndRotation({0, 0, 50}, {0, 0, 0});
    ExpectNear(Child->GetWorldLocation(), C.After, std::string(C.Name) + ", after the move");
    ExpectSameRotation(Child->GetWorldTransform().Rotation, DefaultRotation, C.Name);
    EXPECT_TRUE(Child->GetRenderStateFlags() & RenderStateTransformDirty) << C.Name;
    // The child goes first, so destroying the parent finds no children to detach.
    Child->Destroy();
    Parent->Destroy();
  }
}

TEST_F(SceneComponentTest, GrandchildrenFollowThroughTheWholeTree) {
  auto* Root = Make(u"Root");
  auto* Middle = Make(u"Middle");
  auto* Leaf = Make(u"Leaf");
  Middle->SetRelativeLocation({0, 5, 0});
  Leaf->SetRelativeLocation({0, 0, 1});
  ASSERT_TRUE(Middle->AttachToParent(Root, KeepRelativeAttachment));
  ASSERT_TRUE(Leaf->AttachToParent(Middle, KeepRelativeAttachment));
  Root->SetWorldLocation({10, 0, 0});
  // The relative offsets add up while nothing is turned: (10, 0, 0) + (0, 5, 0) + (0, 0, 1).
  ExpectNear(Leaf->GetWorldLocation(), {10, 5, 1}, "leaf");
  // Half a turn about Z takes the leaf's offset from the root from (0, 5, 1) to (0, -5, 1). The
  // root's own location stays at (10, 0, 0).
  Root->SetRelativeRotation({0, 180, 0});
  ExpectNear(Leaf->GetWorldLocation(), {10, -5, 1}, "leaf after the root turned");
}

TEST_F(SceneComponentTest, AttachmentRulesCarryEachPartOver) {
  auto* Parent = Make<SocketComponent>(u"Parent");
  Parent->SetRelativeLocationAndRotation({100, 0, 0}, {0, 90, 0});
  Parent->SetRelativeScale({2, 2, 2});

  // Keep world: nothing moves, the relative placement is recomputed.
  auto* Kept = Make(u"Kept");
  Kept->SetRelativeLocationAndRotation({100, 4, 0}, {0, 90, 0});
  ASSERT_TRUE(Kept->AttachToParent(Parent, KeepWorldAttachment));
  ExpectNear(Kept->GetWorldLocation(), {100, 4, 0}, "kept world");
  // Going from world to relative undoes the parent's steps backwards: (100, 4, 0) less (100, 0, 0)
  // is (0, 4, 0), turning back 90 degrees gives (4, 0, 0), and dividing by scale 2 gives (2, 0,
  // 0). The scale becomes 1 / 2 for the same reason.
  ExpectNear(Kept->GetRelativeLocation(), {2, 0, 0}, "kept relative");
  ExpectNear(Kept->GetRelativeScale(), {0.5f, 0.5f, 0.5f}, "kept relative scale");
  ExpectSameRotation(Kept->GetWorldTransform().Rotation, EulerRotationToQuaternion({0, 90, 0}), "kept rotation");

  // Snap: the component lands on the socket.
  auto* Snapped = Make(u"Snapped");
  // Snapping must discard these values, which is why they differ from the socket in both location
  // and rotation.
  Snapped->SetRelativeLocationAndRotation({7, 7, 7}, {30, 0, 0});
  ASSERT_TRUE(Snapped->AttachToParent(Parent, SnapToTargetAttachment, HandSocket));
  Transform Socket;
  Parent->GetSocketTransform(Socket, HandSocket, SocketSpaceWorld);
  ExpectNear(Snapped->GetWorldLocation(), TransformGetLocation(Socket), "snapped location");
  ExpectNear(Snapped->GetWorldLocation(), {80, 0, 0}, "snapped location value");
  ExpectSameRotation(Snapped->GetWorldTransform().Rotation, Socket.Rotation, "snapped rotation");

  // Mixed: location kept relative, rotation kept in the world, scale snapped.
  auto* Mixed = Make(u"Mixed");
  Mixed->SetRelativeLocationAndRotation({1, 0, 0}, {0, 45, 0});
  Mixed->SetRelativeScale({3, 3, 3});
  // The rules are given in the order location, rotation, scale, followed by the weld flag.
  const AttachmentRules Rules{AttachmentRuleKeepRelative, AttachmentRuleKeepWorld, AttachmentRuleSnapToTarget, true};
  ASSERT_TRUE(Mixed->AttachToParent(Parent, Rules));
  ExpectNear(Mixed->GetRelativeLocation(), {1, 0, 0}, "mixed location");
  ExpectSameRotation(Mixed->GetWorldTransform().Rotation, EulerRotationToQuaternion({0, 45, 0}), "mixed rotation");
  // The three rules would give three different world scales: keeping the relative scale gives 3 *
  // 2 = 6, keeping the world scale gives 3, and snapping gives the parent's 2.
  ExpectNear(TransformGetScale(Mixed->GetWorldTransform()), {2, 2, 2}, "mixed scale");
  EXPECT_TRUE(Mixed->IsWelded());
}

TEST_F(SceneComponentTest, DetachKeepsTheWorldOrTheRelativePlacement) {
  auto* Parent = Make(u"Parent");
  Parent->SetRelativeLocationAndRotation({50, 0, 0}, {0, 90, 0});
  auto* KeepWorld = Make(u"KeepWorld");
  auto* KeepRelative = Make(u"KeepRelative");
  for (SceneComponent* Child : {KeepWorld, KeepRelative}) {
    Child->SetRelativeLocation({1, 0, 0});
    ASSERT_TRUE(Child->AttachToParent(Parent, KeepRelativeAttachment));
    ExpectNear(Child->GetWorldLocation(), {50, 1, 0}, "attached");
  }
  // Keeping the world placement writes the world values into the relative ones, since without a
  // parent the two are the same.
  KeepWorld->Detach(KeepWorldDetachment);
  ExpectNear(KeepWorld->GetWorldLocation(), {50, 1, 0}, "detached keeping the world");
  ExpectNear(KeepWorld->GetRelativeLocation(), {50, 1, 0}, "relative is the world now");
  // Here the relative values stay and the world placement jumps from (50, 1, 0) to (1, 0, 0).
  KeepRelative->Detach(KeepRelativeDetachment);
  ExpectNear(KeepRelative->GetWorldLocation(), {1, 0, 0}, "detached keeping the relative placement");
  EXPECT_TRUE(Parent->GetAttachChildren().IsEmpty());
  EXPECT_EQ(KeepWorld->GetAttachParent(), nullptr);
  // Moving the former parent no longer moves them.
  Parent->SetWorldLocation({0, 0, 0});
  ExpectNear(KeepWorld->GetWorldLocation(), {50, 1, 0}, "after the former parent moved");
}

TEST_F(SceneComponentTest, AttachmentThatWouldBreakTheTreeIsRefused) {
  auto* A = Make(u"A");
  auto* B = Make(u"B");
  auto* C = Make(u"C");
  ASSERT_TRUE(B->AttachToParent(A, KeepRelativeAttachment));
  ASSERT_TRUE(C->AttachToParent(B, KeepRelativeAttachment));
  // A is already the root above C, so this link would close the loop A, C, B, A, and a walk up the
  // parents would never end. The next line tries the shortest such loop, a component under itself.
  EXPECT_FALSE(A->AttachToParent(C, KeepRelativeAttachment));
  EXPECT_FALSE(A->AttachToParent(A, KeepRelativeAttachment));
  EXPECT_FALSE(A->AttachToParent(nullptr, KeepRelativeAttachment));
  EXPECT_EQ(A->GetAttachParent(), nullptr);
  EXPECT_TRUE(LogContains(Log, u"cycle"));

  // A parent registered with another world.
  TestWorldScope Other;
  // The outer is the other world itself, so registering without an argument finds that world
  // through the outers.
  auto* Foreign = ConstructObject<SceneComponent>(&Other.GetWorld(), u"Foreign");
  ASSERT_TRUE(Foreign->RegisterWithWorld());
  EXPECT_FALSE(C->AttachToParent(Foreign, KeepRelativeAttachment));
  // A refused attachment must leave the existing link alone, not detach first and then fail.
  EXPECT_EQ(C->GetAttachParent(), B);

  // Re-attaching under another parent moves the component between lists.
  ASSERT_TRUE(C->AttachToParent(A, KeepWorldAttachment));
  EXPECT_TRUE(B->GetAttachChildren().IsEmpty());
  EXPECT_EQ(A->GetAttachChildren().GetCount(), 2);
  // Done while Other is still alive, since that world goes away at the end of this scope.
  Foreign->Destroy();
}

TEST_F(SceneComponentTest, AbsolutePartsIgnoreTheParent) {
  auto* Parent = Make(u"Parent");
  auto* Child = Make(u"Child");
  // The flags stand for location, rotation and scale in that order, so only the rotation still
  // follows the parent.
  Child->SetPlacementModes(true, false, true);
  Child->SetRelativeLocation({3, 3, 3});
  ASSERT_TRUE(Child->AttachToParent(Parent, KeepRelativeAttachment));
  Parent->SetRelativeLocationAndRotation({100, 0, 0}, {0, 90, 0});
  Parent->SetRelativeScale({4, 4, 4});
  ExpectNear(Child->GetWorldLocation(), {3, 3, 3}, "absolute location");
  ExpectNear(TransformGetScale(Child->GetWorldTransform()), {1, 1, 1}, "absolute scale");
  ExpectSameRotation(Child->GetWorldTransform().Rotation, EulerRotationToQuaternion({0, 90, 0}), "relative rotation");
  // A world setter on an absolute part writes the value itself.
  Child->SetWorldLocation({-1, -2, -3});
  ExpectNear(Child->GetRelativeLocation(), {-1, -2, -3}, "absolute set in the world");
}

TEST_F(SceneComponentTest, WorldSettersUnderATurnedScaledParent) {
  auto* Parent = Make(u"Parent");
  Parent->SetRelativeLocationAndRotation({10, 20, 30}, {20, 60, 10});
  // A different scale on each axis, together with a turn about all three, shows up any mistake in
  // the order in which the setter undoes the parent's location, rotation and scale.
  Parent->SetRelativeScale({2, 3, 4});
  auto* Child = Make(u"Child");
  ASSERT_TRUE(Child->AttachToParent(Parent, KeepRelativeAttachment));
  // Normalised because ExpectSameRotation is meaningful only for unit quaternions.
  const Quaternion Wanted = QuaternionNormalize(EulerRotationToQuaternion({-10, 45, 5}));
  Child->SetWorldLocationAndRotation({1, 2, 3}, Wanted);
  ExpectNear(Child->GetWorldLocation(), {1, 2, 3}, "world location");
  ExpectSameRotation(Child->GetWorldTransform().Rotation, Wanted, "world rotation");
}

TEST_F(SceneComponentTest, UpdateTransformNormalisesTheRelativeRotation) {
  auto* Component = Make(u"Component");
  Transform Relative = IdentityTransform;
  Relative.Rotation = {0.0f, 0.0f, 2.0f, 2.0f};  // 90 degrees about Z, not unit length
  Component->SetRelativeTransform(Relative);
  const Quaternion& Q = Component->GetWorldTransform().Rotation;
  // The input has a squared length of 8. Normalised it is about (0, 0, 0.707, 0.707), the half
  // angle of 45 degrees that makes a 90 degree turn.
  EXPECT_NEAR(Dot(Q, Q), 1.0f, 1e-6f);
  EXPECT_NEAR(Component->GetRelativeRotation().Yaw, 90.0f, 1e-3f);
  // Angles written directly are turned into the rotation by UpdateTransform.
  Component->SetRelativeRotation({0, -90, 0});
  ExpectNear(QuaternionRotateVector(Component->GetWorldTransform().Rotation, {1, 0, 0}), {0, -1, 0}, "turned");
}

// ---------------------------------------------------------------------------
// Sockets

TEST_F(SceneComponentTest, DefaultSocketAnswersForTheComponentInEachSpace) {
  auto* Root = Make(u"Root");
  Owner->SetRootComponent(Root);
  Root->SetRelativeLocationAndRotation({10, 0, 0}, {0, 90, 0});
  auto* Part = Make(u"Part");
  Part->SetRelativeLocation({1, 0, 0});
  ASSERT_TRUE(Part->AttachToParent(Root, KeepRelativeAttachment));

  EXPECT_FALSE(Part->DoesSocketExist(HandSocket));
  Transform Out;
  // The base class has no such socket and still answers with the component's own transform. The
  // part sits 1 unit along the root's X axis, which the turn points along Y, hence (10, 1, 0).
  Part->GetSocketTransform(Out, HandSocket, SocketSpaceWorld);
  ExpectNear(TransformGetLocation(Out), {10, 1, 0}, "world space");
  // Owner space is measured from the entity's root component, so the root's location and turn drop
  // out and the part's relative placement remains.
  Part->GetSocketTransform(Out, InternedName(), SocketSpaceOwner);
  ExpectNear(TransformGetLocation(Out), {1, 0, 0}, "owner space");
  ExpectSameRotation(Out.Rotation, DefaultRotation, "owner space rotation");
  for (int32_t Space : {SocketSpaceComponent, SocketSpaceParentJoint}) {
    Part->GetSocketTransform(Out, HandSocket, Space);
    ExpectNear(TransformGetLocation(Out), {0, 0, 0}, "component space " + std::to_string(Space));
  }
  // A value that names no known space falls back to world space.
  Part->GetSocketTransform(Out, HandSocket, 17);
  ExpectNear(TransformGetLocation(Out), {10, 1, 0}, "unknown space");

  // Without an owner root, owner space is the world transform.
  Owner->SetRootComponent(nullptr);
  Part->GetSocketTransform(Out, HandSocket, SocketSpaceOwner);
  ExpectNear(TransformGetLocation(Out), {10, 1, 0}, "owner space without a root");
}

TEST_F(SceneComponentTest, LinkPreparedBeforeRegistrationCompletesOnRegistration) {
  auto* Parent = Make<SocketComponent>(u"Parent");
  Parent->SetWorldLocation({5, 0, 0});
  auto* Child = ConstructObject<SceneComponent>(Owner, u"Child");
  Child->SetRelativeLocation({0, 0, 1});
  // Before registration only the child knows about the link. The parent's list stays empty until
  // the child registers, so code that walks the children does not see it yet.
  Child->SetAttachParent(Parent, HandSocket);
  EXPECT_EQ(Child->GetAttachParent(), Parent);
  EXPECT_TRUE(Parent->GetAttachChildren().IsEmpty());
  ASSERT_TRUE(Child->RegisterWithWorld());
  EXPECT_EQ(Parent->GetAttachChildren().GetCount(), 1);
  EXPECT_EQ(Child->GetAttachSocketName(), HandSocket);
  // The parent's location, the socket offset and the child's relative location add up: (5, 0, 0) +
  // (0, 10, 0) + (0, 0, 1).
  ExpectNear(Child->GetWorldLocation(), {5, 10, 1}, "at the socket");
}

// ---------------------------------------------------------------------------
// Destruction and weak references

TEST_F(SceneComponentTest, WeakReferencesToDestroyedComponentsResolveToNull) {
  auto* Parent = Make(u"Parent");
  Parent->SetWorldLocation({0, 0, 9});
  auto* Child = Make(u"Child");
  Child->SetRelativeLocation({1, 0, 0});
  ASSERT_TRUE(Child->AttachToParent(Parent, KeepRelativeAttachment));
  const WeakObjectReference ParentReference(Parent), ChildReference(Child);
  ASSERT_EQ(ParentReference.Get(), Parent);

  // Called without the promote argument, this leaves the child with no parent and keeps its world
  // placement. Weak references stop resolving at once, before the memory is collected.
  Parent->Destroy();
  EXPECT_EQ(ParentReference.Get(), nullptr);
  EXPECT_FALSE(ParentReference.IsValid());
  EXPECT_TRUE(Parent->IsBeingDestroyed());
  EXPECT_FALSE(Parent->IsRegistered());
  // The child stays where it was, on its own.
  EXPECT_EQ(ChildReference.Get(), Child);
  EXPECT_EQ(Child->GetAttachParent(), nullptr);
  ExpectNear(Child->GetWorldLocation(), {1, 0, 9}, "orphan");
  EXPECT_EQ(Owner->GetComponents().Find(Parent), -1);
  Parent->Destroy();  // again: nothing

  // The raw Parent pointer is used only above this line, while the destroyed object is still in
  // memory. After the collection the test asks the weak references alone.
  CollectGarbage();
  EXPECT_EQ(ParentReference.Get(true), nullptr);
  EXPECT_EQ(ChildReference.Get(), Child);
}

TEST_F(SceneComponentTest, DestroyingAParentCanPromoteItsChildren) {
  auto* Grandparent = Make(u"Grandparent");
  auto* Parent = Make(u"Parent");
  auto* Child = Make(u"Child");
  Parent->SetRelativeLocation({0, 4, 0});
  Child->SetRelativeLocation({1, 0, 0});
  ASSERT_TRUE(Parent->AttachToParent(Grandparent, KeepRelativeAttachment));
  ASSERT_TRUE(Child->AttachToParent(Parent, KeepRelativeAttachment));
  // Passing true hands the children to the destroyed component's own parent. The child keeps its
  // world location (1, 4, 0); had it kept its relative one, it would have moved to (1, 0, 0).
  Parent->Destroy(true);
  EXPECT_EQ(Child->GetAttachParent(), Grandparent);
  ExpectNear(Child->GetWorldLocation(), {1, 4, 0}, "promoted");
  EXPECT_EQ(Grandparent->GetAttachChildren().GetCount(), 1);
}

TEST_F(SceneComponentTest, DestroyedEntityTakesItsComponentsAlong) {
  auto* Root = Make(u"Root");
  Owner->SetRootComponent(Root);
  auto* Part = Make(u"Part");
  ASSERT_TRUE(Part->AttachToParent(Root, KeepRelativeAttachment));
  const WeakObjectReference RootReference(Root), PartReference(Part), OwnerReference(Owner);
  Owner->DestroySelf();
  EXPECT_FALSE(RootReference.IsValid());
  EXPECT_FALSE(PartReference.IsValid());
  EXPECT_FALSE(OwnerReference.IsValid());
  // Owner can still be read here because destroying an entity does not free it; CollectGarbage
  // below does.
  EXPECT_TRUE(Owner->GetComponents().IsEmpty());
  EXPECT_EQ(Owner->GetRootComponent(), nullptr);
  EXPECT_TRUE(GetWorld().GetEntities().IsEmpty());
  EXPECT_TRUE(GetWorld().GetTickLevel().GetHooks().IsEmpty());
  CollectGarbage();
  EXPECT_EQ(PartReference.Get(true), nullptr);
  // The fixture's pointer is cleared because the entity behind it has been collected.
  Owner = nullptr;
}

// ---------------------------------------------------------------------------
// Registration, activation, ticking, render state, bounds

TEST_F(SceneComponentTest, RegistrationActivatesAutoActivatingComponentsAndRecordsRenderState) {
  auto* Component = ConstructObject<SceneComponent>(Owner, u"Auto");
  // Must be set before registration, which is the step that activates the component.
  Component->AutoActivate = true;
  EXPECT_EQ(Component->GetCachedWorld(), nullptr);
  EXPECT_EQ(Component->GetWorld(), &GetWorld());  // looked up through the outers
  ASSERT_TRUE(Component->RegisterWithWorld());
  EXPECT_EQ(Component->GetCachedWorld(), &GetWorld());
  EXPECT_TRUE(Component->IsActive());
  EXPECT_TRUE(Component->GetRenderStateFlags() & RenderStateCreated);
  EXPECT_TRUE(Component->RegisterWithWorld(&GetWorld()));  // already: fine

  Component->InvalidateRenderState();
  Component->InvalidateRenderState();
  Component->InvalidateRenderData();
  Component->MarkDynamicDataDirty();
  const uint32_t Flags = Component->GetRenderStateFlags();
  EXPECT_TRUE(Flags & RenderStateRecreatePending);
  EXPECT_TRUE(Flags & RenderStateDataDirty);
  EXPECT_TRUE(Flags & RenderStateDynamicDataDirty);
  // The flag is a single bit, but the counter records each call. Render data has its own counter,
  // so the third call does not raise this one.
  EXPECT_EQ(Component->GetRenderStateInvalidationCount(), 2);
  EXPECT_EQ(Component->GetRenderDataInvalidationCount(), 1);
  Component->ClearRenderStateFlags(~0u);
  // Even a full mask leaves the created bit in place. That bit follows registration and goes away
  // when the component is unregistered.
  EXPECT_EQ(Component->GetRenderStateFlags(), RenderStateCreated);

  Component->Deactivate();
  EXPECT_FALSE(Component->IsActive());
  Component->UnregisterFromWorld();
  EXPECT_FALSE(Component->IsRegistered());
  EXPECT_FALSE(Component->GetRenderStateFlags() & RenderStateCreated);

  // Registration fails without a world, with another world, or when tearing down.
  auto* Loose = ConstructObject<SceneComponent>(GetDefaultObjectOwner(), nullptr);
  EXPECT_FALSE(Loose->RegisterWithWorld());
  TestWorldScope Other;
  ASSERT_TRUE(Loose->RegisterWithWorld(&Other.GetWorld()));
  EXPECT_FALSE(Loose->RegisterWithWorld(&GetWorld()));
  Loose->Destroy();
  // Comes last because the fixture's world is unusable afterwards. The component could still find
  // this world through its outers, yet registration must fail.
  GetWorld().Destroy();
  EXPECT_FALSE(Component->RegisterWithWorld());
}

TEST_F(SceneComponentTest, EnabledComponentsTickInTheirGroupsAfterTheirPrerequisites) {
  std::vector<std::u16string> Ticks;
  // Follower is created before Leader on purpose. Running in creation order would log Follower
  // first, so only the prerequisite can explain the expected order.
  auto* Follower = Make<BoxComponent>(u"Follower");
  auto* Leader = Make<BoxComponent>(u"Leader");
  auto* Idle = Make<BoxComponent>(u"Idle");
  auto* Late = Make<BoxComponent>(u"Late");
  for (BoxComponent* C : {Follower, Leader, Idle, Late}) C->TickLog = &Ticks;
  // A higher start group runs later within the same world tick, which puts Late behind the two
  // components left in the default group.
  Late->PrimaryTick.StartGroup = 5;
  Follower->AddUpdatePrerequisite(Leader);
  for (BoxComponent* C : {Follower, Leader, Late}) C->SetTickEnabled(true);
  EXPECT_FALSE(Idle->IsTickEnabled());

  GetWorld().Tick(0.1f);
  EXPECT_EQ(Ticks, (std::vector<std::u16string>{u"Leader", u"Follower", u"Late"}));

  Ticks.clear();
  // The dependency is removed before Leader is destroyed, and Follower then ticks without waiting
  // for anything.
  Follower->RemoveUpdatePrerequisite(Leader);
  Leader->Destroy();
  GetWorld().Tick(0.1f);
  EXPECT_EQ(Ticks, (std::vector<std::u16string>{u"Follower", u"Late"}));
}

TEST_F(SceneComponentTest, BoundsFollowThePlacementAndTheBoundsScale) {
  auto* Box = Make<BoxComponent>(u"Box");
  Box->SetRelativeLocationAndRotation({5, 0, 0}, {0, 45, 0});
  const BoxSphereBounds& Bounds = Box->GetBounds();
  ExpectNear(Bounds.Origin, {5, 0, 0}, "origin");
  // Turning the box 45 degrees widens its axis-aligned extent on X and Y to cos 45 + sin 45, about
  // 1.414. Z is the turning axis and stays at 1, and the sphere's radius does not depend on
  // rotation.
  ExpectNear(Bounds.BoxExtent, {std::sqrt(2.0f), std::sqrt(2.0f), 1.0f}, "extent of the turned box");
  EXPECT_NEAR(Bounds.SphereRadius, std::sqrt(3.0f), 1e-5f);
  Box->BoundsScale = 2.0f;
  Box->SetRelativeScale({1, 1, 3});
  // Scale 3 acts on Z alone and the bounds scale of 2 on every axis, so Z is 1 * 3 * 2 = 6. The
  // sphere grows by the largest axis scale, giving sqrt(3) * 3 * 2.
  ExpectNear(Box->GetBounds().BoxExtent, {2 * std::sqrt(2.0f), 2 * std::sqrt(2.0f), 6.0f}, "scaled");
  EXPECT_NEAR(Box->GetBounds().SphereRadius, 6 * std::sqrt(3.0f), 1e-4f);

  // The base is a point at the component's location.
  auto* Plain = Make(u"Plain");
  Plain->SetWorldLocation({1, 2, 3});
  ExpectNear(Plain->GetBounds().Origin, {1, 2, 3}, "point origin");
  EXPECT_EQ(Plain->GetBounds().SphereRadius, 0.0f);
}

TEST_F(SceneComponentTest, VisibilityChangesInvalidateTheRenderStateDownTheTree) {
  auto* Parent = Make(u"Parent");
  auto* Child = Make(u"Child");
  ASSERT_TRUE(Child->AttachToParent(Parent, KeepRelativeAttachment));
  Parent->SetVisibility(false, false);
  EXPECT_FALSE(Parent->IsVisible());
  EXPECT_TRUE(Child->IsVisible());
  // The parent is hidden already, so its own count stays at 1, but the call must still go on to
  // the children.
  Parent->SetVisibility(false, true);
  EXPECT_FALSE(Child->IsVisible());
  EXPECT_EQ(Parent->GetRenderStateInvalidationCount(), 1);
  EXPECT_EQ(Child->GetRenderStateInvalidationCount(), 1);
}

TEST_F(SceneComponentTest, DuplicateCopiesSettingsButNeitherAttachmentNorRegistration) {
  auto* Parent = Make(u"Parent");
  auto* Original = Make<BoxComponent>(u"Original");
  Original->SetRelativeLocationAndRotation({1, 2, 3}, {0, 30, 0});
  // Makes only the rotation absolute, a mode the copy has to carry over.
  Original->SetPlacementModes(false, true, false);
  Original->PrimaryTick.StartGroup = 4;
  Original->SetTickEnabled(true);
  Original->AutoActivate = true;
  ASSERT_TRUE(Original->AttachToParent(Parent, KeepRelativeAttachment));

  auto* Copy = static_cast<BoxComponent*>(DuplicateObject(Original, Owner, u"Copy"));
  ASSERT_NE(Copy, nullptr);
  ExpectNear(Copy->GetRelativeLocation(), {1, 2, 3}, "copied location");
  EXPECT_FLOAT_EQ(Copy->GetRelativeRotation().Yaw, 30.0f);
  EXPECT_TRUE(Copy->IsRotationAbsolute());
  EXPECT_EQ(Copy->PrimaryTick.StartGroup, 4);
  EXPECT_TRUE(Copy->IsTickEnabled());
  EXPECT_TRUE(Copy->AutoActivate);
  EXPECT_EQ(Copy->GetAttachParent(), nullptr);
  EXPECT_FALSE(Copy->IsRegistered());
  // The copy has ticking enabled as a setting, but its tick function is not registered with any
  // world until the component is.
  EXPECT_FALSE(Copy->PrimaryTick.IsRegistered());
  // The tick function refers back to its component. A plain memberwise copy would keep pointing at
  // Original and tick the wrong one.
  EXPECT_EQ(&Copy->PrimaryTick.GetOwner(), Copy);
  EXPECT_EQ(Parent->GetAttachChildren().GetCount(), 1);
}

}  // namespace
