// The solver core's collider set and its collision stage, with the shape
// kinds of this directory.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "cloth/collision/collision_shapes.h"
#include "core/math/transform_math.h"
#include "host/physics/cloth_solver.h"

namespace {

// A sphere that counts its destructions.
struct CountedSphere final : CollisionShape {
  explicit CountedSphere(int32_t* Counter) : CollisionShape(CollisionShapeKind::Sphere, true), Destroyed(Counter) {}
  // The count goes through a pointer, so the counter has to outlive the sphere. The shrinking test
  // declares its counter before the set, and locals are destroyed in reverse order.
  ~CountedSphere() override { ++*Destroyed; }
  float SignedDistance(const Vector3& Point, Vector3& Normal) const override {
    return CollisionSphere({0, 0, 0}, 1.0f).SignedDistance(Point, Normal);
  }
  uint32_t GetHash() const override { return 0; }
  AxisAlignedBox GetLocalBounds() const override { return {{-1, -1, -1}, {1, 1, 1}}; }
  int32_t* Destroyed;
};

}  // namespace

TEST(ColliderParticles, EveryArrayIncludingRegisteredOnesResizesTogether) {
  ColliderParticles Set;
  Set.RegisterDynamicArrays();
  Set.RegisterDynamicArrays();  // once only
  DynArray<int32_t> Bones;
  DynArray<Transform> Locals;
  const int32_t BoneSlot = Set.AddAttributeArray(Bones, int32_t(-1));
  Set.AddAttributeArray(Locals, IdentityTransform);
  EXPECT_EQ(Set.Add(3, 2), 0);
  // Add returns the index of the first new particle: three exist already, so the next two are 3
  // and 4.
  EXPECT_EQ(Set.Add(2, 5), 3);
  const int32_t Counts[] = {Set.Positions.GetCount(),   Set.Rotations.GetCount(),     Set.Geometries.GetCount(),
                            Set.OwnedGeometries.GetCount(), Set.ShapeLists.GetCount(), Set.LocalBounds.GetCount(),
                            Set.WorldBounds.GetCount(), Set.HasBounds.GetCount(),     Set.ShortIndices.GetCount(),
                            Set.Groups.GetCount(),      Set.Velocities.GetCount(),    Set.AngularVelocities.GetCount(),
                            Set.KinematicTargets.GetCount(), Set.ExtraVectors.GetCount(), Set.ExtraRotations.GetCount(),
                            Bones.GetCount(),           Locals.GetCount()};
  for (const int32_t Count : Counts) EXPECT_EQ(Count, 5);
  // The second argument of Add is the group of just the particles it adds: 0 to 2 keep group 2,
  // while 3 and 4 get group 5.
  EXPECT_EQ(Set.Groups[2], 2);
  EXPECT_EQ(Set.Groups[3], 5);
  EXPECT_EQ(Set.Rotations[4].w, 1.0f);
  EXPECT_EQ(Bones[4], -1);
  EXPECT_EQ(Locals[4].Scale.x, 1.0f);
  EXPECT_EQ(Set.KinematicTargets[4].Target.Rotation.w, 1.0f);
  EXPECT_EQ(Set.KinematicTargets[4].Target.Scale.z, 1.0f);
  EXPECT_TRUE(Set.WorldBounds[4].IsEmpty());
  // A removed registration stops following; its slot is reused.
  Set.RemoveAttributeArray(BoneSlot);
  Set.Resize(1);
  // Bones keeps the five elements it had when it was unregistered, while Locals is cut to one with
  // the set.
  EXPECT_EQ(Bones.GetCount(), 5);
  EXPECT_EQ(Locals.GetCount(), 1);
  DynArray<float> Other;
  EXPECT_EQ(Set.AddAttributeArray(Other), BoneSlot);
  // Registering sizes the array to the set at once, so one particle gives one element without a
  // further Resize.
  EXPECT_EQ(Other.GetCount(), 1);
}

TEST(ColliderParticles, ShrinkingDestroysOwnedShapesAndReplacingDestroysTheOldOne) {
  int32_t Destroyed = 0;
  ColliderParticles Set;
  Set.Add(3, 0);
  for (int32_t I = 0; I < 3; ++I) Set.SetShape(I, std::make_unique<CountedSphere>(&Destroyed));
  Set.SetShape(0, std::make_unique<CountedSphere>(&Destroyed));
  EXPECT_EQ(Destroyed, 1);
  // Particles 1 and 2 go, so two more spheres are destroyed on top of the replaced one: 1 + 2 = 3.
  Set.Resize(1);
  EXPECT_EQ(Destroyed, 3);
  Set.Resize(0);
  EXPECT_EQ(Destroyed, 4);
}

TEST(ColliderParticles, ShapesGetBoundsAndOneShapeRecordPerPart) {
  ColliderParticles Set;
  Set.Add(2, 0);
  Set.Positions[0] = {10, 0, 0};
  // 90 degrees about z: the capsule along x lies along y.
  Set.Rotations[0] = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
  // In local space the capsule spans x from -1 to 5 and y from -1 to 1. The quarter turn swaps
  // these spans and the translation adds 10 to x, which gives x 9 to 11 and y -1 to 5.
  auto Capsule = std::make_unique<CollisionCapsule>(CollisionCapsule::FromSegment({0, 0, 0}, {4, 0, 0}, 1.0f));
  Set.SetShape(0, std::move(Capsule));
  EXPECT_TRUE(Set.HasBounds[0]);
  EXPECT_NEAR(Set.LocalBounds[0].Max.x, 5.0f, 1e-6f);
  EXPECT_NEAR(Set.WorldBounds[0].Min.x, 9.0f, 1e-5f);
  EXPECT_NEAR(Set.WorldBounds[0].Max.x, 11.0f, 1e-5f);
  EXPECT_NEAR(Set.WorldBounds[0].Max.y, 5.0f, 1e-5f);
  ASSERT_EQ(Set.ShapeLists[0].GetCount(), 1);
  EXPECT_EQ(Set.ShapeLists[0][0]->Shape, Set.Geometries[0]);
  EXPECT_NEAR(Set.ShapeLists[0][0]->WorldBounds.Max.y, 5.0f, 1e-5f);

  // A plane has no bounds: the particle's bounds stay as they were.
  Set.SetShape(1, std::make_unique<CollisionPlane>(Vector3{0, 0, 0}, Vector3{0, 0, 1}));
  EXPECT_FALSE(Set.HasBounds[1]);
  EXPECT_TRUE(Set.WorldBounds[1].IsEmpty());

  // After a load the records are pointed at their particle's parts again.
  Set.ShapeLists[0][0]->Shape = nullptr;
  Set.ShapeLists[0][0]->Particle = 7;
  Set.RebindShapeLists();
  EXPECT_EQ(Set.ShapeLists[0][0]->Shape, Set.Geometries[0]);
  EXPECT_EQ(Set.ShapeLists[0][0]->Particle, 0);
}

TEST(AxisAlignedBox, TransformedByHoldsTheMovedCorners) {
  const AxisAlignedBox Box{{-1, -2, -3}, {1, 2, 3}};
  // Scale comes first, then rotation, then translation: half extents (1, 2, 3) become (2, 4, 6),
  // the quarter turn makes them (4, 2, 6), and x runs from 10 - 4 to 10 + 4.
  const Transform T = MakeTransform({0, 0, std::sqrt(0.5f), std::sqrt(0.5f)}, {10, 0, 0}, {2, 2, 2});
  const AxisAlignedBox Moved = Box.TransformedBy(T);
  EXPECT_NEAR(Moved.Min.x, 6.0f, 1e-5f);
  EXPECT_NEAR(Moved.Max.x, 14.0f, 1e-5f);
  EXPECT_NEAR(Moved.Min.y, -2.0f, 1e-5f);
  EXPECT_NEAR(Moved.Max.z, 6.0f, 1e-5f);
  // An empty box has no corners to move and has to stay empty instead of turning into a box around
  // the translation.
  EXPECT_TRUE(AxisAlignedBox{}.TransformedBy(T).IsEmpty());
}

TEST(ClothCollisionStage, FreeParticlesOfTheColliderGroupEndOutsideTheThickness) {
  ClothSolver Solver;
  Solver.AddParticles(2, 0);  // asset 0
  Solver.AddParticles(1, 1);  // asset 1: other colliders
  Solver.PerAssetThickness[0] = 0.5f;
  for (int32_t I = 0; I < 3; ++I) Solver.InverseMasses[I] = 1.0f;
  // Without gravity the free particle of asset 1 has no reason to move, so its exact comparison
  // with Start2 can hold.
  Solver.Gravity = {0, 0, 0};
  Solver.AddColliderParticles(1, 0);
  Solver.CollisionParticles.Positions[0] = {0, 0, 5};
  Solver.CollisionParticles.SetShape(0, std::make_unique<CollisionSphere>(Vector3{0, 0, 0}, 2.0f));
  // Particle 0 deep inside, particle 1 just inside the thickness, particle 2
  // inside but of asset 1.
  Solver.Positions[0] = {0, 0, 5.5f};
  Solver.Positions[1] = {2.2f, 0, 5};
  Solver.Positions[2] = {0, 0, 5};
  const Vector3 Start2 = Solver.Positions[2];
  Solver.Advance(0.1f);
  for (int32_t I = 0; I < 2; ++I) {
    SCOPED_TRACE(I);
    const float Distance = std::sqrt(LengthSquared(Solver.Positions[I] - Vector3{0, 0, 5})) - 2.0f;
    EXPECT_GE(Distance, 0.5f - 1e-4f);
  }
  // The push follows the sphere's normal, here +z: centre 5 + radius 2 + thickness 0.5 = 7.5.
  EXPECT_NEAR(Solver.Positions[0].z, 7.5f, 1e-4f);
  EXPECT_EQ(Solver.Positions[2], Start2);
  // Kinematic particles are never pushed.
  Solver.InverseMasses[0] = 0.0f;
  Solver.Positions[0] = {0, 0, 5};
  Solver.Advance(0.1f);
  EXPECT_EQ(Solver.Positions[0].z, 5.0f);
}
