/*
 * Checks the way cloth collision records become colliders of a solver. Bone collision setups are
 * first flattened by GatherBoneCollisionData into sphere, connection, box and convex records plus
 * a bone list; AddCollisionShapes then turns such records into collider particles, each with a
 * shape, a mapped bone and a local pose. Gathering supplies the solver and the two placement
 * arrays for that second step and has to register them before shapes are added. BoneSetups builds
 * the assets for the first step and disposes of them. Two tests cover the records alone, without a
 * solver.
 */
#include "cloth/collision/collision_gathering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cloth/collision/collision_shapes.h"
#include "core/math/transform_math.h"
#include "host/physics/collision_setup.h"

namespace {

// A solver with the two placement arrays registered as a simulation does.
struct Gathering {
  ClothSolver Solver;
  DynArray<int32_t> Bones;
  DynArray<Transform> Locals;
  Gathering() {
    Solver.CollisionParticles.AddAttributeArray(Bones, int32_t(-1));
    Solver.CollisionParticles.AddAttributeArray(Locals, IdentityTransform);
  }
  void Add(const ClothCollisionData& Data, const DynArray<int32_t>& BoneMap, int32_t Group) {
    AddCollisionShapes(Solver, {Bones, Locals}, Data, BoneMap, Group);
  }
  const CollisionShape* Shape(int32_t I) const { return Solver.CollisionParticles.Geometries[I]; }
  int32_t Count() const { return Solver.CollisionParticles.GetCount(); }
};

ClothCollisionData Connected(const ClothCollisionSphere& A, const ClothCollisionSphere& B) {
  ClothCollisionData Data;
  Data.Spheres.Add(A);
  Data.Spheres.Add(B);
  Data.SphereConnections.Add({0, 1});
  return Data;
}

void ExpectNear(const Vector3& A, const Vector3& B, float Tolerance = 1e-5f) {
  EXPECT_NEAR(A.x, B.x, Tolerance);
  EXPECT_NEAR(A.y, B.y, Tolerance);
  EXPECT_NEAR(A.z, B.z, Tolerance);
}

}  // namespace

TEST(CollisionGathering, ConnectionsBecomeSpheresCapsulesOrTaperedUnions) {
  {
    Gathering G;
    G.Add(Connected({0, 1.0f, {1, 2, 3}}, {0, 3.0f, {1, 2, 3}}), {}, 0);
    ASSERT_EQ(G.Count(), 1);
    ASSERT_EQ(G.Shape(0)->GetKind(), CollisionShapeKind::Sphere);
    // Coincident centres leave no axis to build a capsule on, so one sphere with the larger of the
    // radii 1 and 3 covers both.
    EXPECT_EQ(static_cast<const CollisionSphere*>(G.Shape(0))->Radius, 3.0f);
    ExpectNear(static_cast<const CollisionSphere*>(G.Shape(0))->Center, {1, 2, 3});
  }
  {
    // Equal radii 10 apart: a capsule along the local z axis whose pose puts
    // its ends on the two centres.
    Gathering G;
    const Vector3 A{1, 2, 3}, B{7, 10, 3};
    G.Add(Connected({0, 2.0f, A}, {0, 2.0f, B}), {}, 0);
    ASSERT_EQ(G.Count(), 1);
    ASSERT_EQ(G.Shape(0)->GetKind(), CollisionShapeKind::Capsule);
    const auto* Capsule = static_cast<const CollisionCapsule*>(G.Shape(0));
    // B - A is (6, 8, 0), so the length is sqrt(36 + 64) = 10, and the pose sits at the midpoint
    // (4, 6, 3).
    EXPECT_NEAR(Capsule->Length, 10.0f, 1e-5f);
    EXPECT_EQ(Capsule->Radius, 2.0f);
    ExpectNear(TransformGetLocation(G.Locals[0]), {4, 6, 3});
    ExpectNear(TransformPosition(G.Locals[0], Capsule->Start), A, 1e-4f);
    ExpectNear(TransformPosition(G.Locals[0], Capsule->GetEnd()), B, 1e-4f);
  }
  {
    Gathering G;
    G.Add(Connected({0, 2.0f, {0, 0, 0}}, {0, 3.0f, {10, 0, 0}}), {}, 0);
    ASSERT_EQ(G.Count(), 1);
    ASSERT_EQ(G.Shape(0)->GetKind(), CollisionShapeKind::Union);
    ASSERT_EQ(G.Shape(0)->GetPartCount(), 3);
    EXPECT_EQ(G.Shape(0)->GetPart(0)->GetKind(), CollisionShapeKind::TaperedCapsule);
    EXPECT_EQ(G.Shape(0)->GetPart(1)->GetKind(), CollisionShapeKind::Sphere);
    EXPECT_EQ(G.Shape(0)->GetPart(2)->GetKind(), CollisionShapeKind::Sphere);
    const auto* Tapered = static_cast<const CollisionTaperedCapsule*>(G.Shape(0)->GetPart(0));
    EXPECT_EQ(Tapered->Radius1, 2.0f);
    EXPECT_EQ(Tapered->Radius2, 3.0f);
    EXPECT_NEAR(Tapered->Height, 10.0f, 1e-5f);
    // One shape-list record per part, and the union's bounds hold all three.
    EXPECT_EQ(G.Solver.CollisionParticles.ShapeLists[0].GetCount(), 3);
    EXPECT_NEAR(G.Solver.CollisionParticles.WorldBounds[0].Max.x, 13.0f, 1e-5f);
    EXPECT_NEAR(G.Solver.CollisionParticles.WorldBounds[0].Min.y, -3.0f, 1e-5f);
    EXPECT_TRUE(G.Solver.CollisionParticles.HasBounds[0]);
  }
}

TEST(CollisionGathering, ConnectionsAlongZUseTheConstantRotation) {
  for (const float Sign : {1.0f, -1.0f}) {
    SCOPED_TRACE(Sign);
    Gathering G;
    G.Add(Connected({0, 1.0f, {0, 0, 0}}, {0, 1.0f, {0, 0, 4.0f * Sign}}), {}, 0);
    const Quaternion Q = G.Locals[0].Rotation;
    // Both signs have to give the constant itself, so the components are compared without a
    // tolerance.
    EXPECT_EQ(Q.x, CollisionCapsuleAlongZ.x);
    EXPECT_EQ(Q.y, CollisionCapsuleAlongZ.y);
    EXPECT_EQ(Q.z, CollisionCapsuleAlongZ.z);
    EXPECT_EQ(Q.w, CollisionCapsuleAlongZ.w);
    // The capsule's end balls sit on both centres.
    const auto* Capsule = static_cast<const CollisionCapsule*>(G.Shape(0));
    // The capsule's geometry is in its own space, so the connection's points go through the
    // inverse pose first. A centre is then one radius deep, at -1, and the tip at 5 lies on the
    // surface, at 0.
    const Transform ToLocal = TransformInverse(G.Locals[0]);
    EXPECT_NEAR(Capsule->GetSignedDistance(TransformPosition(ToLocal, {0, 0, 0})), -1.0f, 1e-5f);
    EXPECT_NEAR(Capsule->GetSignedDistance(TransformPosition(ToLocal, {0, 0, 4.0f * Sign})), -1.0f, 1e-5f);
    EXPECT_NEAR(Capsule->GetSignedDistance(TransformPosition(ToLocal, {0, 0, 5.0f * Sign})), 0.0f, 1e-5f);
  }
}

TEST(CollisionGathering, BatchesComeInOrderWithMappedBonesAndTheGroup) {
  Gathering G;
  ClothCollisionData Data;
  Data.Spheres.Add({0, 1.0f, {0, 0, 0}});
  Data.Spheres.Add({1, 2.0f, {5, 0, 0}});
  Data.Spheres.Add({2, 1.0f, {0, 0, 9}});
  Data.SphereConnections.Add({0, 2});
  Data.SphereConnections.Add({1, 7});  // names no sphere: skipped, sphere 1 stays free
  Data.Boxes.Add({{1, 2, 3}, {0, 0, 0.6f, 0.8f}, {1, 2, 3}, 5});
  const DynArray<int32_t> BoneMap{10, 11, 12};
  G.Add(Data, BoneMap, 4);
  ASSERT_EQ(G.Count(), 3);
  EXPECT_EQ(G.Shape(0)->GetKind(), CollisionShapeKind::Capsule);
  // The connected spheres name bones 0 and 2; the capsule takes the first one's, and BoneMap[0] is
  // 10.
  EXPECT_EQ(G.Bones[0], 10);
  ASSERT_EQ(G.Shape(1)->GetKind(), CollisionShapeKind::Sphere);
  EXPECT_EQ(static_cast<const CollisionSphere*>(G.Shape(1))->Radius, 2.0f);
  EXPECT_EQ(G.Bones[1], 11);
  ASSERT_EQ(G.Shape(2)->GetKind(), CollisionShapeKind::Box);
  EXPECT_EQ(G.Bones[2], -1);  // bone 5 is outside the map
  const auto* Box = static_cast<const CollisionBox*>(G.Shape(2));
  // The box is centred on its own origin, with the half extents to both sides; its position and
  // rotation go into Locals instead.
  ExpectNear(Box->Min, {-1, -2, -3});
  ExpectNear(Box->Max, {1, 2, 3});
  EXPECT_EQ(G.Locals[2].Rotation.z, 0.6f);
  ExpectNear(TransformGetLocation(G.Locals[2]), {1, 2, 3});
  for (int32_t I = 0; I < 3; ++I) {
    EXPECT_EQ(G.Solver.CollisionParticles.Groups[I], 4);
    EXPECT_EQ(G.Solver.CollisionParticles.OwnedGeometries[I].get(), G.Shape(I));
  }
}

TEST(CollisionGathering, ConvexesNeedFourPlanesFourPointsAndSoundPlanes) {
  // A cube of half size 1 as planes (n, w) with non-unit normals, and its
  // corners.
  ConvexCollisionRecord Cube;
  for (int32_t Axis = 0; Axis < 3; ++Axis)
    for (const float Sign : {-1.0f, 1.0f}) {
      float N[3] = {0, 0, 0};
      // The planes come in the order -x, +x, -y, +y, -z, +z. Each keeps the points with n . x <=
      // w, so the normal (2, 0, 0) with w = 2 is the face x = 1.
      N[Axis] = 2.0f * Sign;
      Cube.Planes.Add({N[0], N[1], N[2], 2.0f});
    }
  // Bits 0, 1 and 2 of C pick the signs of x, y and z: C = 5 is the corner (1, -1, 1).
  for (int32_t C = 0; C < 8; ++C) Cube.Points.Add({C & 1 ? 1.0f : -1.0f, C & 2 ? 1.0f : -1.0f, C & 4 ? 1.0f : -1.0f});
  ConvexCollisionRecord ThreePlanes = Cube;
  ThreePlanes.Planes.RemoveAt(3, 3);
  ConvexCollisionRecord ThreePoints = Cube;
  ThreePoints.Points.RemoveAt(3, 5);
  ConvexCollisionRecord Degenerate = Cube;
  Degenerate.Planes[4] = {0, 0, 0, 1};

  Gathering G;
  ClothCollisionData Data;
  for (const ConvexCollisionRecord* R : {&Cube, &ThreePlanes, &ThreePoints, &Degenerate}) Data.Convexes.Add(*R);
  G.Add(Data, {}, 0);
  // Rejected convexes still get their particle, with a unit sphere in place of the hull, so four
  // records give four colliders.
  ASSERT_EQ(G.Count(), 4);
  ASSERT_EQ(G.Shape(0)->GetKind(), CollisionShapeKind::Convex);
  const auto* Convex = static_cast<const CollisionConvex*>(G.Shape(0));
  ASSERT_EQ(Convex->Planes.GetCount(), 6);
  // Normal and w are both divided by the normal's length 2, which turns the +x face at index 1
  // into a unit normal and a point at x = 1.
  ExpectNear(Convex->Planes[1].Normal, {1, 0, 0});
  ExpectNear(Convex->Planes[1].Point, {1, 0, 0});
  EXPECT_EQ(Convex->SurfaceParticles.GetCount(), 8);
  EXPECT_EQ(Convex->Volume, 8.0f);
  ExpectNear(Convex->CenterOfMass, {0, 0, 0});
  EXPECT_NEAR(Convex->GetSignedDistance({0, 0, 3}), 2.0f, 1e-5f);
  for (int32_t I = 1; I < 4; ++I) {
    SCOPED_TRACE(I);
    ASSERT_EQ(G.Shape(I)->GetKind(), CollisionShapeKind::Sphere);
    EXPECT_EQ(static_cast<const CollisionSphere*>(G.Shape(I))->Radius, 1.0f);
  }
}

TEST(CollisionGathering, EmptyDataAsksForNothing) {
  Gathering G;
  G.Add(ClothCollisionData{}, {}, 0);
  EXPECT_EQ(G.Count(), 0);
  EXPECT_TRUE(G.Bones.IsEmpty());
}

TEST(CollisionData, AppendKeepsConnectionsOnTheirOwnSpheres) {
  ClothCollisionData A = Connected({0, 1, {0, 0, 0}}, {0, 1, {1, 0, 0}});
  const ClothCollisionData B = Connected({0, 2, {5, 0, 0}}, {0, 2, {6, 0, 0}});
  A.Append(B);
  ASSERT_EQ(A.SphereConnections.GetCount(), 2);
  // B's connection {0, 1} is shifted by the two spheres A already had; unshifted it would join A's
  // own spheres.
  EXPECT_EQ(A.SphereConnections[1].First, 2);
  EXPECT_EQ(A.SphereConnections[1].Second, 3);
  const int32_t Capacity = A.Spheres.GetCapacity();
  A.Reset();
  EXPECT_TRUE(A.IsEmpty());
  EXPECT_EQ(A.Spheres.GetCapacity(), Capacity);
}

TEST(CollisionData, CompleteGivesAConvexItsCorners) {
  ConvexCollisionRecord Record;
  // A unit cube's twelve triangles give six distinct planes, twice each.
  for (int32_t Twice = 0; Twice < 2; ++Twice)
    for (int32_t Axis = 0; Axis < 3; ++Axis)
      for (const float Sign : {-1.0f, 1.0f}) {
        float N[3] = {0, 0, 0};
        N[Axis] = Sign;
        // With n . x <= w, the positive normals give x <= 1 and the negative ones -x <= 0, so the
        // cube spans 0 to 1 on each axis.
        Record.Planes.Add({N[0], N[1], N[2], Sign > 0 ? 1.0f : 0.0f});
      }
  Record.Planes.Add({0, 0, 0, 0});  // a degenerate face: ignored
  Record.Complete();
  ASSERT_EQ(Record.Points.GetCount(), 8);
  for (const Vector3& P : Record.Points)
    for (const float V : {P.x, P.y, P.z}) EXPECT_TRUE(std::fabs(V) < 1e-5f || std::fabs(V - 1.0f) < 1e-5f);
  // A record that has points keeps them.
  const Vector3 Kept = Record.Points[3];
  // This plane would cut the cube down to a tetrahedron at the origin with four corners, so a
  // count of eight shows that the points were not worked out again.
  Record.Planes.Add({1, 1, 1, 0.5f});
  Record.Complete();
  EXPECT_EQ(Record.Points.GetCount(), 8);
  EXPECT_EQ(Record.Points[3], Kept);
}

// ---- Bone collision setups

namespace {

struct BoneSetups {
  DynArray<CollisionSetup*> Owned;
  ClothBoneCollisionAsset Asset;
  HashMap<InternedName, int32_t> BoneNames;
  ~BoneSetups() {
    // Owned lists just the setups made by Add, so a null that a test puts into Asset.Setups is not
    // dereferenced here. All are marked before the one collection.
    for (CollisionSetup* S : Owned) {
      S->MarkForDisposal();
    }
    CollectGarbage();
  }
  CollisionSetup& Add(const char16_t* Bone) {
    CollisionSetup* S = NewCollisionSetup(GetDefaultObjectOwner());
    S->BoneName = Bone ? InternedName(Bone) : InternedName();
    Owned.Add(S);
    Asset.Setups.Add(S);
    // The reference is to the object itself and not to an array element, so it stays valid while
    // later calls grow Owned and Asset.Setups.
    return *S;
  }
};

}  // namespace

TEST(BoneCollision, SetupsBecomeRecordsInElementOrder) {
  BoneSetups B;
  B.BoneNames.Add(InternedName(u"Spine"), 7);
  CollisionSetup& Spine = B.Add(u"Spine");
  B.Asset.Setups.Add(nullptr);  // skipped entirely
  CollisionSetup& Unknown = B.Add(u"Tail");
  CollisionSetup& None = B.Add(nullptr);

  // A capsule turned 90 degrees about y (pitch): its axis is x.
  Spine.Capsules.Add({{1, 0, 0}, {90, 0, 0}, 0.5f, 4.0f});
  Spine.Capsules.Add({{0, 9, 0}, {0, 0, 0}, 0.25f, 0.0f});  // zero length: one free sphere
  Spine.Spheres.Add({{3, 3, 3}, 1.5f});
  Spine.Boxes.Add({{1, 1, 1}, {0, 0, 0}, {2, 4, 6}});
  Spine.TaperedCapsules.Add({{0, 0, 0}, {0, 0, 0}, 1.0f, 2.0f, 2.0f});
  Unknown.Spheres.Add({{0, 0, 0}, 1.0f});
  None.Spheres.Add({{0, 0, 0}, 2.0f});

  ClothCollisionData Data;
  DynArray<int32_t> Bones;
  GatherBoneCollisionData(B.Asset, B.BoneNames, Data, Bones);
  // The null element adds no bone entry, so Tail's setup is entry 1 and the unnamed one entry 2.
  ASSERT_EQ(Bones.GetCount(), 3);
  EXPECT_EQ(Bones[0], 7);
  EXPECT_EQ(Bones[1], -1);  // not in the mesh's map: still contributes
  EXPECT_EQ(Bones[2], -1);  // the empty name

  // Spine gives two capsule ends, one sphere for the zero-length capsule, its own sphere and two
  // tapered ends; the other setups add one each: 2 + 1 + 1 + 2 + 1 + 1 = 8.
  ASSERT_EQ(Data.Spheres.GetCount(), 8);
  Vector3 Axis;
  // The capsule's length of 4 puts its ends 2 to either side of the centre along this rotated
  // axis.
  EulerRotationRotateVector({90, 0, 0}, Axis, BoneCapsuleAxis);
  ExpectNear(Data.Spheres[0].Center, Vector3{1, 0, 0} - Axis * 2.0f);
  ExpectNear(Data.Spheres[1].Center, Vector3{1, 0, 0} + Axis * 2.0f);
  EXPECT_EQ(Data.Spheres[0].Radius, 0.5f);
  EXPECT_EQ(Data.Spheres[2].Radius, 0.25f);
  EXPECT_EQ(Data.Spheres[3].Radius, 1.5f);
  // The tapered capsule: Radius0 at +z first, then Radius1 at -z.
  ExpectNear(Data.Spheres[4].Center, {0, 0, 1});
  EXPECT_EQ(Data.Spheres[4].Radius, 1.0f);
  ExpectNear(Data.Spheres[5].Center, {0, 0, -1});
  EXPECT_EQ(Data.Spheres[5].Radius, 2.0f);
  // BoneIndex is a position in Bones and not a mesh bone number, so these two setups stay apart
  // although both of their entries are -1.
  EXPECT_EQ(Data.Spheres[6].BoneIndex, 1);
  EXPECT_EQ(Data.Spheres[7].BoneIndex, 2);
  for (int32_t S = 0; S < 6; ++S) EXPECT_EQ(Data.Spheres[S].BoneIndex, 0);

  ASSERT_EQ(Data.SphereConnections.GetCount(), 2);
  EXPECT_EQ(Data.SphereConnections[0].First, 0);
  EXPECT_EQ(Data.SphereConnections[0].Second, 1);
  EXPECT_EQ(Data.SphereConnections[1].First, 4);
  EXPECT_EQ(Data.SphereConnections[1].Second, 5);
  ASSERT_EQ(Data.Boxes.GetCount(), 1);
  ExpectNear(Data.Boxes[0].HalfExtents, {1, 2, 3});
  EXPECT_EQ(Data.Boxes[0].Rotation.w, 1.0f);

  // Through the batches, the bone list maps the records' positions.
  Gathering G;
  G.Add(Data, Bones, 0);
  // Two connections, four free spheres, one box.
  ASSERT_EQ(G.Count(), 7);
  // Colliders 0 and 1 are the connections, 2 to 5 the free spheres 2, 3, 6 and 7, and 6 the box.
  // Spheres 6 and 7 belong to the setups whose bone is -1.
  EXPECT_EQ(G.Bones[0], 7);
  EXPECT_EQ(G.Bones[2], 7);
  EXPECT_EQ(G.Bones[4], -1);
  EXPECT_EQ(G.Bones[5], -1);
  EXPECT_EQ(G.Bones[6], 7);
}

TEST(BoneCollision, ConvexFacesBecomePlanesAndTheRecordIsCompleted) {
  BoneSetups B;
  CollisionSetup& Setup = B.Add(u"Root");
  ConvexHullShape Hull;
  // A tetrahedron, wound outwards, plus a face with coincident vertices and
  // one with an index outside the vertices.
  Hull.Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Hull.FaceIndices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3, 1, 1, 2, 0, 9, 1};
  Setup.Convexes.Add(Hull);
  ClothCollisionData Data;
  DynArray<int32_t> Bones;
  GatherBoneCollisionData(B.Asset, B.BoneNames, Data, Bones);
  ASSERT_EQ(Data.Convexes.GetCount(), 1);
  const ConvexCollisionRecord& Record = Data.Convexes[0];
  // The four hull faces and the coincident face each give a plane; the face that names vertex 9
  // gives none.
  ASSERT_EQ(Record.Planes.GetCount(), 5);
  EXPECT_EQ(Record.Planes[0].z, -1.0f);
  EXPECT_EQ(Record.Planes[0].w, 0.0f);
  const float S = 1.0f / std::sqrt(3.0f);
  // Face 1, 2, 3 lies on x + y + z = 1. Dividing by the normal's length sqrt(3) gives about 0.577
  // for each component and for w.
  EXPECT_NEAR(Record.Planes[3].x, S, 1e-6f);
  EXPECT_NEAR(Record.Planes[3].w, S, 1e-6f);
  // Coincident vertices: the zero normal.
  EXPECT_EQ(Record.Planes[4].x, 0.0f);
  EXPECT_EQ(Record.Planes[4].y, 0.0f);
  EXPECT_EQ(Record.Planes[4].z, 0.0f);
  // The points follow from the planes, and the zero normal adds no corner to the tetrahedron's
  // four.
  EXPECT_EQ(Record.Points.GetCount(), 4);
  EXPECT_EQ(Record.BoneIndex, 0);
}
