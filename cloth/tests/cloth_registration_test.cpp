// Asset registration, collision gathering for registered assets and the
// commands that rebuild them.
#include <gtest/gtest.h>

#include <memory>

#include "cloth/cloth_commands.h"
#include "cloth/cloth_simulation.h"
#include "cloth/collision/collision_shapes.h"
#include "cloth/tests/cloth_test_asset.h"
#include "core/math/transform_math.h"
#include "host/physics/collision_setup.h"
#include "host/testing/counting_allocator.h"

namespace {

// Each test builds small sheet assets, registers them in a ClothSimulation at chosen slots and
// reads the simulation's parallel per-asset arrays directly. Registration feeds particles and
// colliders into one shared solver, where half-open index ranges say which entries belong to which
// slot. The collision tests share a fixture of two registered assets and follow its colliders
// through adding, removing, rebuilding and ticking. Expected indices therefore depend on the order
// of registration and on the order in which collision sources are gathered.
ClothCollisionData OneSphere(float Radius) {
  ClothCollisionData Data;
  Data.Spheres.Add({0, Radius, {0, 0, 0}});
  return Data;
}

}  // namespace

TEST(ClothRegistration, SlotsBelowTheIndexStayEmptyAndEveryLoopSkipsThem) {
  ClothTestAsset A;
  A.BuildSheet(3, 2.0f, 0.0f);
  ClothSimulation S;
  ClothSimulationContext Context = MakeClothTestContext(ClothTestLocation(0, 0, 0));
  ASSERT_TRUE(S.RegisterAsset(&A.Asset, Context, 2));
  // Registering at index 2 in an empty simulation grows the arrays to 3. The check is fatal
  // because the loop below indexes slots 0 and 1.
  ASSERT_EQ(S.Assets.GetCount(), 3);
  for (int32_t I = 0; I < 2; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(S.Assets[I], nullptr);
    EXPECT_EQ(S.AssetTriangleMeshes[I], nullptr);
    // Ranges are half-open, so First equal to End means the slot owns no colliders.
    EXPECT_EQ(S.AssetCollisionRanges[I].First, 0);
    EXPECT_EQ(S.AssetCollisionRanges[I].End, 0);
    EXPECT_EQ(S.AssetTransforms[I].Rotation.w, 1.0f);
    EXPECT_EQ(S.AssetTransforms[I].Scale.y, 1.0f);
    EXPECT_EQ(S.AssetTransforms[I].Translation.x, 0.0f);
  }
  EXPECT_EQ(S.AssetParticleRanges[2].First, 0);
  // A sheet of 3 by 3 gives 9 particles, and the empty slots before it use none, so the range
  // starts at 0.
  EXPECT_EQ(S.AssetParticleRanges[2].End, 9);
  // Both this call and the tick run with null entries in Assets, so a loop that used a slot
  // without checking it would fail here.
  S.RefreshAssets();
  Context.MaxDistanceScale = 0.5f;
  S.Tick(Context);
  // Slot 0 keeps its initial 1 while slot 2 takes the 0.5 of the context, which shows that the
  // tick passed over the empty slot.
  EXPECT_EQ(S.AssetContextScales[0], 1.0f);
  EXPECT_EQ(S.AssetContextScales[2], 0.5f);
}

TEST(ClothRegistration, OnlyTheFirstParticlesPlaceSimulationSpace) {
  ClothTestAsset A, B;
  A.BuildSheet(2, 1.0f, 0.0f);
  B.BuildSheet(2, 1.0f, 0.0f);
  ASSERT_EQ(A.SolverConfig->UseLocalSpace, 1);
  ClothSimulation S;
  ASSERT_TRUE(S.RegisterAsset(&A.Asset, MakeClothTestContext(ClothTestLocation(10, 0, 0)), 0));
  EXPECT_EQ(S.ReferenceLocation, (Vector3{10, 0, 0}));
  ASSERT_TRUE(S.RegisterAsset(&B.Asset, MakeClothTestContext(ClothTestLocation(50, 0, 0)), 1));
  // A keeps its place only if the reference stays put: its particles are already stored relative
  // to (10, 0, 0).
  EXPECT_EQ(S.ReferenceLocation, (Vector3{10, 0, 0}));
  // B's particles are in the simulation space A placed: 40 along x.
  EXPECT_NEAR(S.Solver->Positions[S.AssetParticleRanges[1].First].x, 40.0f - 0.5f, 1e-5f);

  // With the flag clear, simulation space is world space.
  ClothTestAsset C;
  C.BuildSheet(2, 1.0f, 0.0f);
  C.SolverConfig->UseLocalSpace = 0;
  ClothSimulation World;
  ASSERT_TRUE(World.RegisterAsset(&C.Asset, MakeClothTestContext(ClothTestLocation(10, 0, 0)), 0));
  EXPECT_EQ(World.ReferenceLocation, (Vector3{0, 0, 0}));
  // The sheet's first particle lies 0.5 below its component along x, so it is stored at 10 - 0.5 =
  // 9.5 with no reference subtracted.
  EXPECT_NEAR(World.Solver->Positions[0].x, 9.5f, 1e-5f);
}

TEST(ClothRegistration, TheFirstSolverConfigFoundStays) {
  ClothTestAsset Without, With, Other;
  // The last argument leaves this sheet without a solver config.
  Without.BuildSheet(2, 1.0f, 0.0f, false);
  With.BuildSheet(2, 1.0f, 0.0f);
  Other.BuildSheet(2, 1.0f, 0.0f);
  ClothSimulation S;
  const ClothSimulationContext Context = MakeClothTestContext(ClothTestLocation(0, 0, 0));
  ASSERT_TRUE(S.RegisterAsset(&Without.Asset, Context, 0));
  EXPECT_EQ(S.SolverConfig, nullptr);
  ASSERT_TRUE(S.RegisterAsset(&With.Asset, Context, 1));
  EXPECT_EQ(S.SolverConfig, With.SolverConfig.Get());
  ASSERT_TRUE(S.RegisterAsset(&Other.Asset, Context, 2));
  EXPECT_EQ(S.SolverConfig, With.SolverConfig.Get());
  // Neither a different config nor a missing one may replace or clear the one already taken.
  ASSERT_TRUE(S.RegisterAsset(&Without.Asset, Context, 3));
  EXPECT_EQ(S.SolverConfig, With.SolverConfig.Get());
  // No material: not registered.
  ClothAsset Bare;
  Bare.Mesh.VertexCount = 3;
  EXPECT_FALSE(S.RegisterAsset(&Bare, Context, 4));
  // A refused asset does not grow the arrays, so no empty slot 4 is left behind.
  EXPECT_EQ(S.Assets.GetCount(), 4);
}

TEST(ClothRegistration, BadTrianglesAndBonesAreGuarded) {
  ClothTestAsset A;
  A.BuildSheet(2, 1.0f, 0.0f);
  A.Asset.Mesh.Indices.Append(DynArray<int32_t>{0, 1, 99});  // outside the asset: skipped
  // A negative index needs its own lower bound check, as a comparison with the vertex count alone
  // would let it through.
  A.Asset.Mesh.Indices.Append(DynArray<int32_t>{0, -1, 2});
  A.Asset.ReferenceBone = 5;  // the context has one bone
  ClothSimulation S;
  const Transform Component = MakeTransform({0, 0, 0, 1}, {1, 2, 3}, {2, 2, 2});
  ASSERT_TRUE(S.RegisterAsset(&A.Asset, MakeClothTestContext(Component), 0));
  // Only the sheet's own two triangles remain; a bad triangle is dropped whole, not clamped.
  EXPECT_EQ(S.AssetTriangleMeshes[0]->GetElementData().GetCount(), 2);
  // With bone 5 out of range, the asset takes the component's transform, translation (1, 2, 3) and
  // scale 2, instead of reading past the bone array.
  EXPECT_EQ(S.AssetTransforms[0].Translation.y, 2.0f);
  EXPECT_EQ(S.AssetTransforms[0].Scale.x, 2.0f);
  ClothSimulationContext Tick = MakeClothTestContext(Component);
  S.Tick(Tick);  // the same bone rule in the tick
  EXPECT_EQ(S.AssetTransforms[0].Translation.z, 3.0f);
}

TEST(ClothRegistration, ASolverThatCannotBeAllocatedLeavesTheOneThereWas) {
  ClothTestAsset A;
  A.BuildSheet(3, 1.0f, 0.0f);
  ClothSimulation S;
  auto CreateFailing = [&S] {
    // The allocator lives only for this call, so the registration further down can allocate again.
    CountingAllocator Allocator;
    Allocator.FailAllocation(1);  // the solver itself
    S.CreateClothSolver();
  };
  CreateFailing();
  EXPECT_EQ(S.Solver, nullptr);

  // There is no solver at this point, so registration has to create one before it can add
  // particles.
  ASSERT_TRUE(S.RegisterAsset(&A.Asset, MakeClothTestContext(IdentityTransform), 0));
  const ClothSolver* Before = S.Solver.get();
  CreateFailing();
  // The same address means that the old solver is given up only once a new one exists.
  ASSERT_EQ(S.Solver.get(), Before);
  EXPECT_EQ(S.Solver->ParticleCount, 9);
}

TEST(ClothRegistration, ConfigClassesAreTheMaterialsThenTheSolvers) {
  const ClothSimulation::ConfigClassList List = ClothSimulation::GetConfigClasses();
  ASSERT_EQ(List.Count, 2);
  EXPECT_EQ(List.Classes[0], ClothMaterialConfig::StaticClass());
  EXPECT_EQ(List.Classes[1], ClothSolverConfig::StaticClass());
  EXPECT_EQ(ClothSimulation::GetConfigClasses().Classes, List.Classes);
}

// ---- Collision of registered assets

namespace {

// Two assets: the first with a bone collision setup (a sphere on bone
// "Hip", the component's bone 1) and its own capsule connection on its mesh
// bone 0 (mapped to bone 1), the
// second with only boxes of its own (which alone add nothing).
struct CollidingAssets {
  // Members are destroyed in reverse order, so the simulation goes before the assets and bone
  // setups it was given pointers to.
  ClothTestAsset First, Second;
  CollisionSetup* Setup = nullptr;
  ClothBoneCollisionAsset Bones;
  ClothSimulation Simulation;
  ClothSimulationContext Context;

  CollidingAssets() {
    First.BuildSheet(2, 1.0f, 0.0f);
    Second.BuildSheet(2, 1.0f, 0.0f);
    Setup = NewCollisionSetup(GetDefaultObjectOwner());
    Setup->BoneName = InternedName(u"Hip");
    Setup->Spheres.Add({{0, 0, 1}, 0.5f});
    Bones.Setups.Add(Setup);
    First.Asset.BoneCollision = &Bones;
    First.Asset.BoneNames.Add(InternedName(u"Hip"), 1);
    First.Asset.BoneMap = {1};
    First.Asset.Mesh.Collision.Spheres.Add({0, 1.0f, {0, 0, 0}});
    First.Asset.Mesh.Collision.Spheres.Add({0, 1.0f, {0, 0, 4}});
    // The two spheres at z 0 and 4 become the ends of one capsule, centred at z 2, and add no
    // sphere colliders of their own.
    First.Asset.Mesh.Collision.SphereConnections.Add({0, 1});
    Second.Asset.Mesh.Collision.Boxes.Add({{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, 0});
    Context = MakeClothTestContext(ClothTestLocation(0, 0, 0));
    Context.BoneTransforms.Add(ClothTestLocation(0, 5, 0));  // bone 1
    // A fatal assertion returns from its function, which a constructor does not allow, hence
    // EXPECT_TRUE.
    EXPECT_TRUE(Simulation.RegisterAsset(&First.Asset, Context, 0));
    EXPECT_TRUE(Simulation.RegisterAsset(&Second.Asset, Context, 1));
  }
  ~CollidingAssets() {
    Setup->MarkForDisposal();
    CollectGarbage();
  }
  // Records collider indices in the order visited, so comparing the result checks order as well as
  // membership.
  DynArray<int32_t> Visits(int32_t Asset) {
    DynArray<int32_t> Out;
    Simulation.ForEachAssetCollisionParticle([&Out](ColliderParticles&, int32_t C) { Out.Add(C); }, Asset);
    return Out;
  }
};

}  // namespace

TEST(ClothRegistration, EachAssetGathersItsBoneAndOwnCollision) {
  CollidingAssets F;
  ClothSimulation& S = F.Simulation;
  EXPECT_EQ(S.AssetCollisionRanges[0].First, 0);
  EXPECT_EQ(S.AssetCollisionRanges[0].End, 2);
  // The second range starts where the first ends and is empty.
  EXPECT_EQ(S.AssetCollisionRanges[1].First, 2);
  EXPECT_EQ(S.AssetCollisionRanges[1].End, 2);
  EXPECT_EQ(S.CollisionParticleCount, 2);
  const ColliderParticles& Colliders = S.Solver->CollisionParticles;
  ASSERT_EQ(Colliders.GetCount(), 2);
  // The bone setup's sphere first (its bone from the name), then the own
  // capsule (its bone through the asset's bone map).
  EXPECT_EQ(Colliders.Geometries[0]->GetKind(), CollisionShapeKind::Sphere);
  EXPECT_EQ(S.ColliderBoneIndices[0], 1);
  EXPECT_EQ(Colliders.Geometries[1]->GetKind(), CollisionShapeKind::Capsule);
  EXPECT_EQ(S.ColliderBoneIndices[1], 1);
  // Placed at once on their current pose: bone 1 is 5 along y.
  EXPECT_EQ(S.CurrentColliderTransforms[0].Translation.y, 5.0f);
  EXPECT_EQ(Colliders.Positions[0].y, 5.0f);
  // The capsule's centre, (0 + 4) / 2 = 2 along z, is added to the bone's 5 along y. The previous
  // pose is filled in too, not left at the origin.
  EXPECT_EQ(S.PreviousColliderTransforms[1].Translation.z, 2.0f);
  EXPECT_EQ(S.PreviousColliderTransforms[1].Translation.y, 5.0f);
  EXPECT_EQ(Colliders.Groups[0], 0);
}

TEST(ClothRegistration, OutsideDataIsAddedPerAssetRemovedAndRebuilt) {
  CollidingAssets F;
  ClothSimulation& S = F.Simulation;
  S.AddExtraCollisionData(OneSphere(3.0f));
  const ColliderParticles& Colliders = S.Solver->CollisionParticles;
  // One outside sphere becomes one collider per asset: 2 + 2 * 1 = 4.
  ASSERT_EQ(Colliders.GetCount(), 4);
  ASSERT_EQ(S.ExternalCollisionRanges.GetCount(), 1);
  // The first index picks the outside set, the second the asset.
  EXPECT_EQ(S.ExternalCollisionRanges[0][0].First, 2);
  EXPECT_EQ(S.ExternalCollisionRanges[0][0].End, 3);
  EXPECT_EQ(S.ExternalCollisionRanges[0][1].First, 3);
  EXPECT_EQ(S.ExternalCollisionRanges[0][1].End, 4);
  EXPECT_EQ(Colliders.Groups[2], 0);
  // The group is the asset's index, which ties each copy to its own asset.
  EXPECT_EQ(Colliders.Groups[3], 1);
  // The outside sphere names bone 0, yet it is not sent through the asset's bone map, which would
  // have given 1.
  EXPECT_EQ(S.ColliderBoneIndices[2], -1);
  EXPECT_EQ(S.ExtraCollisionData.Spheres.GetCount(), 1);
  // Own range first, then the outside set's range.
  EXPECT_EQ(F.Visits(0), (DynArray<int32_t>{0, 1, 2}));
  EXPECT_EQ(F.Visits(1), (DynArray<int32_t>{3}));

  S.RemoveExtraCollision();
  EXPECT_EQ(Colliders.GetCount(), 2);
  EXPECT_TRUE(S.ExternalCollisionRanges.IsEmpty());
  EXPECT_TRUE(S.ExtraCollisionData.IsEmpty());

  S.AddExtraCollisionData(OneSphere(3.0f));
  ClothCommandQueue Queue;
  Queue.EnqueueRebuildCollision();
  Queue.Run(S, 0);
  // The rebuild gathers only the assets' own collision again, so the two outside copies are gone.
  EXPECT_EQ(Colliders.GetCount(), 2);
  EXPECT_EQ(S.CollisionParticleCount, 2);
  EXPECT_TRUE(S.ExternalCollisionRanges.IsEmpty());
  EXPECT_EQ(F.Visits(1).GetCount(), 0);
  EXPECT_EQ(Colliders.Geometries[1]->GetKind(), CollisionShapeKind::Capsule);
  // The next tick places the rebuilt colliders.
  S.Tick(F.Context);
  EXPECT_EQ(S.PreviousColliderTransforms.GetCount(), 2);
  EXPECT_EQ(Colliders.Positions[0].y, 5.0f);
}

TEST(ClothRegistration, CollisionDataIsGatheredPerAssetThenTheOutsideData) {
  CollidingAssets F;
  ClothSimulation& S = F.Simulation;
  S.AddExtraCollisionData(OneSphere(3.0f));
  ClothCollisionData Out = OneSphere(9.0f);  // emptied first
  S.GatherCollisionData(Out, false);
  // These are the first asset's own two spheres. The bone setup's sphere is not included, or there
  // would be 3.
  ASSERT_EQ(Out.Spheres.GetCount(), 2);
  EXPECT_EQ(Out.Spheres[1].Center.z, 4.0f);
  ASSERT_EQ(Out.SphereConnections.GetCount(), 1);
  // The box is reported here although it produced no collider.
  ASSERT_EQ(Out.Boxes.GetCount(), 1);  // the second asset's
  S.GatherCollisionData(Out, true);
  // The outside data is appended once, not per asset, and the earlier contents are emptied again:
  // 2 + 1 = 3.
  ASSERT_EQ(Out.Spheres.GetCount(), 3);
  EXPECT_EQ(Out.Spheres[2].Radius, 3.0f);
  // Sphere connections hold indices into Spheres, so outside spheres must come after the assets'
  // own for this one to keep meaning the sphere at z 4.
  EXPECT_EQ(Out.SphereConnections[0].Second, 1);
}
