#include "cloth/collision/collider_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cloth/collision/convex_hull.h"
#include "core/math/transform_math.h"

namespace {

struct Versions {
  int32_t Physics = PhysicsDataLatestVersion;
  int32_t Reference = ShapeReferenceLatestVersion;
  int32_t List = ShapeListLatestVersion;
};

void Force(Archive& Ar, const Versions& V) {
  Ar.SetFormatVersion(PhysicsDataVersion, V.Physics);
  Ar.SetFormatVersion(ShapeReferenceVersion, V.Reference);
  Ar.SetFormatVersion(ShapeListVersion, V.List);
}

std::vector<uint8_t> Save(ColliderParticles& Set, const Versions& V = {}) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Force(Writer, V);
  {
    PhysicsArchive Ar(Writer, MakeStoredCollisionShape);
    SerializeColliderParticles(Ar, Set);
    EXPECT_FALSE(Ar.HasError());
  }
  return Bytes;
}

// Loads Bytes into Set; returns whether the load kept the error flag clear.
bool Load(const std::vector<uint8_t>& Bytes, ColliderParticles& Set, const Versions& V = {},
          int32_t* LoadedObjects = nullptr) {
  MemoryReader Reader(Bytes);
  Force(Reader, V);
  PhysicsArchive Ar(Reader, MakeStoredCollisionShape);
  SerializeColliderParticles(Ar, Set);
  if (LoadedObjects) *LoadedObjects = Ar.GetLoadedObjects().GetCount();
  return !Ar.Failed();
}

CollisionConvex* MakeCube(float Half) {
  DynArray<Vector3> Points;
  for (int32_t C = 0; C < 8; ++C) Points.Add({C & 1 ? Half : -Half, C & 2 ? Half : -Half, C & 4 ? Half : -Half});
  auto* Convex = new CollisionConvex;
  for (int32_t Axis = 0; Axis < 3; ++Axis)
    for (const float Sign : {-1.0f, 1.0f}) {
      float N[3] = {0, 0, 0};
      N[Axis] = Sign;
      const Vector3 Normal{N[0], N[1], N[2]};
      Convex->Planes.Add({Normal * Half, Normal});
    }
  Convex->SurfaceParticles = Points;
  Convex->LocalBounds = {{-Half, -Half, -Half}, {Half, Half, Half}};
  Convex->Volume = 8.0f * Half * Half * Half;
  Convex->CenterOfMass = {0.5f, 0.0f, 0.0f};  // stored as it is, unlike recomputed data
  return Convex;
}

// Four particles: 0 and 1 share one sphere (owned by 0), 2 owns a convex,
// 3 owns a capsule; particle 1 owns nothing.
struct ColliderFixture {
  ColliderParticles Set;
  ColliderFixture() {
    Set.RegisterDynamicArrays();
    Set.Add(4, 0);
    for (int32_t I = 0; I < 4; ++I) {
      Set.Positions[I] = {float(I) * 10.0f, 1.0f, 2.0f};
      Set.Rotations[I] = QuaternionNormalize({0.1f * float(I), 0.0f, 0.2f, 1.0f});
      Set.Velocities[I] = {1.0f, float(I), 0.0f};
      Set.AngularVelocities[I] = {0.0f, 0.0f, float(I)};
      Set.KinematicTargets[I].Target = MakeTransform(Set.Rotations[I], {float(I), 0, 0}, {1, 2, 3});
      Set.KinematicTargets[I].Mode = I;
      Set.ExtraVectors[I] = {5.0f, 6.0f, float(I)};
      Set.ExtraRotations[I] = {0.0f, 1.0f, 0.0f, 0.0f};
      Set.ShortIndices[I] = int16_t(100 + I);
    }
    Set.SetShape(0, std::make_unique<CollisionSphere>(Vector3{0, 0, 1}, 2.0f));
    Set.Geometries[1] = Set.Geometries[0];
    Set.UpdateParticle(1);
    Set.SetShape(2, std::unique_ptr<CollisionShape>(MakeCube(1.0f)));
    Set.SetShape(3, std::make_unique<CollisionCapsule>(CollisionCapsule::FromSegment({0, 0, 0}, {0, 0, 4}, 0.5f)));
  }
};

void ExpectSameShapes(const ColliderParticles& A, const ColliderParticles& B) {
  ASSERT_EQ(A.GetCount(), B.GetCount());
  for (int32_t I = 0; I < A.GetCount(); ++I) {
    SCOPED_TRACE(I);
    ASSERT_EQ(A.Geometries[I] == nullptr, B.Geometries[I] == nullptr);
    if (A.Geometries[I]) {
      EXPECT_EQ(A.Geometries[I]->GetKind(), B.Geometries[I]->GetKind());
      EXPECT_EQ(A.Geometries[I]->GetHash(), B.Geometries[I]->GetHash());
      EXPECT_EQ(A.Geometries[I]->GetFlags(), B.Geometries[I]->GetFlags());
    }
    EXPECT_EQ(A.Positions[I], B.Positions[I]);
  }
}

}  // namespace

TEST(ColliderArchive, ARoundTripKeepsEverythingAndStoresASharedShapeOnce) {
  ColliderFixture F;
  const std::vector<uint8_t> Bytes = Save(F.Set);
  ColliderParticles Loaded;
  Loaded.RegisterDynamicArrays();
  int32_t Objects = 0;
  ASSERT_TRUE(Load(Bytes, Loaded, {}, &Objects));
  // Three shapes and one shape-list record per shape.
  EXPECT_EQ(Objects, 3 + 4);
  ExpectSameShapes(F.Set, Loaded);
  EXPECT_EQ(Loaded.Geometries[0], Loaded.Geometries[1]);
  EXPECT_EQ(Loaded.OwnedGeometries[0].get(), Loaded.Geometries[0]);
  EXPECT_EQ(Loaded.OwnedGeometries[1], nullptr);
  EXPECT_EQ(Loaded.OwnedGeometries[2].get(), Loaded.Geometries[2]);
  EXPECT_TRUE(Loaded.SharedGeometries.IsEmpty());
  const auto* Convex = static_cast<const CollisionConvex*>(Loaded.Geometries[2]);
  EXPECT_EQ(Convex->Volume, 8.0f);
  EXPECT_EQ(Convex->CenterOfMass.x, 0.5f);
  EXPECT_EQ(Convex->Planes.GetCount(), 6);
  for (int32_t I = 0; I < 4; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Loaded.Rotations[I].x, F.Set.Rotations[I].x);
    EXPECT_EQ(Loaded.Velocities[I], F.Set.Velocities[I]);
    EXPECT_EQ(Loaded.AngularVelocities[I], F.Set.AngularVelocities[I]);
    EXPECT_EQ(Loaded.KinematicTargets[I].Mode, I);
    EXPECT_EQ(Loaded.KinematicTargets[I].Target.Scale.z, 3.0f);
    EXPECT_EQ(Loaded.KinematicTargets[I].Target.Translation.w, 0.0f);
    EXPECT_EQ(Loaded.ExtraVectors[I], F.Set.ExtraVectors[I]);
    EXPECT_EQ(Loaded.ExtraRotations[I].y, 1.0f);
    EXPECT_EQ(Loaded.ShortIndices[I], 100 + I);
    EXPECT_EQ(Loaded.HasBounds[I], F.Set.HasBounds[I]);
    EXPECT_EQ(Loaded.WorldBounds[I].Max, F.Set.WorldBounds[I].Max);
    ASSERT_EQ(Loaded.ShapeLists[I].GetCount(), 1);
    EXPECT_EQ(Loaded.ShapeLists[I][0]->Shape, Loaded.Geometries[I]);
    EXPECT_EQ(Loaded.ShapeLists[I][0]->Particle, I);
  }
  // Saved again, the data is the same bytes.
  EXPECT_EQ(Save(Loaded), Bytes);
  // Two separate spheres instead of one shared: one record more.
  ColliderFixture Unshared;
  Unshared.Set.SetShape(1, std::make_unique<CollisionSphere>(Vector3{0, 0, 1}, 2.0f));
  // The record (factory byte, common part, centre and radius) and the tag
  // its owning slot now stores.
  EXPECT_EQ(Save(Unshared.Set).size(), Bytes.size() + 1 + 2 + 16 + 4);
}

TEST(ColliderArchive, EachVersionThresholdReadsWhatItsWriterWrote) {
  struct Case {
    const char* Name;
    Versions V;
  };
  const Case Cases[] = {
      {"latest", {}},           {"physics 31", {31, 10, 4}}, {"physics 30", {30, 10, 4}},
      {"physics 29", {29, 10, 4}}, {"physics 25", {25, 10, 4}}, {"physics 24", {24, 10, 4}},
      {"physics 21", {21, 10, 4}}, {"physics 20", {20, 10, 4}}, {"physics 19", {19, 10, 4}},
      {"physics 16", {16, 10, 4}}, {"physics 15", {15, 10, 4}}, {"physics 9", {9, 10, 4}},
      {"physics 8", {8, 10, 4}},   {"physics 6", {6, 10, 4}},   {"physics 5", {5, 10, 4}},
      {"physics 2", {2, 10, 4}},   {"physics 1", {1, 10, 4}},   {"reference 5", {37, 5, 4}},
      {"reference 4", {37, 4, 4}}, {"list 1", {37, 10, 1}},    {"list 0", {37, 10, 0}},
      {"oldest", {1, 4, 0}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ColliderFixture F;
    const std::vector<uint8_t> Bytes = Save(F.Set, C.V);
    ColliderParticles Loaded;
    Loaded.RegisterDynamicArrays();
    ASSERT_TRUE(Load(Bytes, Loaded, C.V));
    ASSERT_EQ(Loaded.GetCount(), 4);
    for (int32_t I = 0; I < 4; ++I) ASSERT_NE(Loaded.Geometries[I], nullptr);
    EXPECT_EQ(Loaded.Geometries[0]->GetKind(), CollisionShapeKind::Sphere);
    EXPECT_EQ(Loaded.Geometries[3]->GetHash(), F.Set.Geometries[3]->GetHash());
    const Versions& V = C.V;
    // Owned shapes share the geometry's object from reference version 5; the
    // old owned form stores a copy, and the geometries live with the set.
    if (V.Reference >= 5) {
      EXPECT_EQ(Loaded.OwnedGeometries[0].get(), Loaded.Geometries[0]);
      EXPECT_TRUE(Loaded.SharedGeometries.IsEmpty());
    } else {
      ASSERT_NE(Loaded.OwnedGeometries[0], nullptr);
      EXPECT_NE(Loaded.OwnedGeometries[0].get(), Loaded.Geometries[0]);
      EXPECT_EQ(Loaded.OwnedGeometries[0]->GetHash(), Loaded.Geometries[0]->GetHash());
      EXPECT_EQ(Loaded.SharedGeometries.GetCount(), 3);
    }
    // Shape lists from list version 1; their entries from reference 5.
    for (int32_t I = 0; I < 4; ++I) {
      if (V.List < 1) {
        EXPECT_TRUE(Loaded.ShapeLists[I].IsEmpty());
      } else {
        ASSERT_EQ(Loaded.ShapeLists[I].GetCount(), 1);
        if (V.Reference >= 5)
          EXPECT_EQ(Loaded.ShapeLists[I][0]->Shape, Loaded.Geometries[I]);
        else
          EXPECT_EQ(Loaded.ShapeLists[I][0], nullptr);
      }
      // Bounds are stored from 2 and computed the same way below it.
      EXPECT_TRUE(Loaded.HasBounds[I]);
      EXPECT_EQ(Loaded.WorldBounds[I].Min, F.Set.WorldBounds[I].Min);
      EXPECT_EQ(Loaded.LocalBounds[I].Max, F.Set.LocalBounds[I].Max);
      EXPECT_EQ(Loaded.ShortIndices[I], V.Physics >= 6 ? 100 + I : 0);
      EXPECT_EQ(Loaded.KinematicTargets[I].Mode, V.Physics >= 9 ? I : 0);
      EXPECT_EQ(Loaded.ExtraVectors[I].x, V.Physics >= 21 ? 5.0f : 0.0f);
      EXPECT_EQ(Loaded.Velocities[I], F.Set.Velocities[I]);
    }
    // The convex: stored volume from 20, else recomputed from its hull
    // (whose triangles then are its planes).
    const auto* Convex = static_cast<const CollisionConvex*>(Loaded.Geometries[2]);
    EXPECT_EQ(Convex->SurfaceParticles.GetCount(), 8);
    if (V.Physics >= 20) {
      EXPECT_EQ(Convex->Volume, 8.0f);
      EXPECT_EQ(Convex->CenterOfMass.x, 0.5f);
      ASSERT_EQ(Convex->Planes.GetCount(), 6);
      EXPECT_EQ(Convex->Planes[5].Normal.z, 1.0f);
    } else {
      EXPECT_NEAR(Convex->Volume, 8.0f, 1e-4f);
      EXPECT_NEAR(Convex->CenterOfMass.x, 0.0f, 1e-5f);
      EXPECT_EQ(Convex->Planes.GetCount(), 12);
    }
    EXPECT_NEAR(Convex->GetSignedDistance({0, 0, 3}), 2.0f, 1e-5f);
  }
}

TEST(ColliderArchive, DataWithoutBoundsGetsThemComputedAndAShapelessParticleKeepsItsOwn) {
  ColliderFixture F;
  F.Set.Add(1, 0);  // particle 4: no shape
  const std::vector<uint8_t> Bytes = Save(F.Set, {1, 10, 4});
  ColliderParticles Loaded;
  Loaded.RegisterDynamicArrays();
  Loaded.Add(5, 0);
  const AxisAlignedBox Kept{{1, 2, 3}, {4, 5, 6}};
  Loaded.WorldBounds[4] = Kept;
  ASSERT_TRUE(Load(Bytes, Loaded, {1, 10, 4}));
  EXPECT_FALSE(Loaded.HasBounds[4]);
  EXPECT_EQ(Loaded.WorldBounds[4].Min, Kept.Min);
  EXPECT_TRUE(Loaded.HasBounds[3]);
  EXPECT_EQ(Loaded.WorldBounds[3].Max, F.Set.WorldBounds[3].Max);
  EXPECT_EQ(Loaded.ShapeLists[3][0]->WorldBounds.Max, F.Set.WorldBounds[3].Max);
}

TEST(ColliderArchive, EmptyArraysLoadWithoutStorageAndAnAbsentParticleSetKeepsItsArrays) {
  ColliderParticles Empty;
  Empty.RegisterDynamicArrays();
  const std::vector<uint8_t> Bytes = Save(Empty);
  ColliderFixture F;
  ASSERT_TRUE(Load(Bytes, F.Set));
  EXPECT_EQ(F.Set.GetCount(), 0);
  EXPECT_EQ(F.Set.Positions.GetCapacity(), 0);
  EXPECT_EQ(F.Set.LocalBounds.GetCapacity(), 0);

  // A particle record whose present flag is 0: nothing follows for it.
  ColliderFixture G;
  const std::vector<uint8_t> Absent(4, 0);
  MemoryReader Reader(Absent);
  PhysicsArchive Ar(Reader, MakeStoredCollisionShape);
  SerializeParticleArrays(Ar, G.Set);
  EXPECT_FALSE(Ar.Failed());
  EXPECT_EQ(G.Set.Positions.GetCount(), 4);
  EXPECT_EQ(G.Set.Geometries[2]->GetKind(), CollisionShapeKind::Convex);
}

// ---- Bad data

namespace {

// Little-endian bytes for hand-made streams.
struct ByteStream {
  std::vector<uint8_t> Bytes;
  ByteStream& Int(int32_t V) {
    for (int32_t B = 0; B < 4; ++B) Bytes.push_back(uint8_t(uint32_t(V) >> (8 * B)));
    return *this;
  }
  ByteStream& Byte(uint8_t V) {
    Bytes.push_back(V);
    return *this;
  }
  ByteStream& Float(float V) {
    uint32_t U;
    std::memcpy(&U, &V, 4);
    return Int(int32_t(U));
  }
  ByteStream& Vector(const Vector3& V) { return Float(V.x).Float(V.y).Float(V.z); }
  // One particle at the origin.
  ByteStream& OneParticle() { return Int(1).Int(1).Vector({0, 0, 0}); }
  // A sphere record after a reference's present flag and tag.
  ByteStream& SphereRecord() { return Byte(0).Byte(0).Byte(3).Vector({0, 0, 0}).Float(1.0f); }
};

struct Loaded {
  ColliderParticles Set;
  bool Failed = false;
  int32_t Objects = 0;
  explicit Loaded(const std::vector<uint8_t>& Bytes) {
    Set.RegisterDynamicArrays();
    Failed = !Load(Bytes, Set, {}, &Objects);
  }
};

}  // namespace

TEST(ColliderArchiveFaults, BadCountsAreRefused) {
  // A negative element-wise count empties the array; one the bytes cannot
  // hold leaves it; a negative or oversized bulk count leaves the positions.
  {
    ColliderFixture F;
    const std::vector<uint8_t> Bytes = ByteStream().OneParticle().Int(-1).Bytes;
    MemoryReader Reader(Bytes);
    PhysicsArchive Ar(Reader, MakeStoredCollisionShape);
    SerializeColliderParticlesRigid(Ar, F.Set);
    EXPECT_TRUE(Ar.Failed());
    EXPECT_TRUE(F.Set.Geometries.IsEmpty());
  }
  {
    Loaded L(ByteStream().OneParticle().Int(1000000).Int(1).Bytes);
    EXPECT_TRUE(L.Failed);
    EXPECT_EQ(L.Set.Geometries.GetCount(), 1);
    EXPECT_EQ(L.Set.Geometries[0], nullptr);
    EXPECT_EQ(L.Objects, 0);
  }
  for (const int32_t Count : {-5, 2000000000}) {
    SCOPED_TRACE(Count);
    ColliderFixture F;
    const std::vector<uint8_t> Bytes = ByteStream().Int(1).Int(Count).Vector({0, 0, 0}).Bytes;
    MemoryReader Reader(Bytes);
    PhysicsArchive Ar(Reader, MakeStoredCollisionShape);
    SerializeColliderParticles(Ar, F.Set);
    EXPECT_TRUE(Ar.Failed());
    EXPECT_EQ(F.Set.Positions.GetCount(), 4);
    EXPECT_EQ(F.Set.Geometries.GetCount(), 4);  // nothing read after the error
  }
  // With the size limit, 16 MiB of 12-byte positions is the most.
  {
    std::vector<uint8_t> Big = ByteStream().Int(1).Int(1398102).Bytes;
    Big.resize(Big.size() + 1398102 * 12);
    ColliderParticles Set;
    MemoryReader Reader(Big);
    Reader.SetSizeLimit(true);
    PhysicsArchive Ar(Reader, MakeStoredCollisionShape);
    SerializeParticleArrays(Ar, Set);
    EXPECT_TRUE(Ar.Failed());
    EXPECT_EQ(Set.Positions.GetCount(), 0);
  }
}

TEST(ColliderArchiveFaults, BadTagsGiveNullSlots) {
  struct Case {
    const char* Name;
    int32_t Tag;
  };
  // Tag 0 is the only new tag a first reference may use.
  for (const Case& C : {Case{"negative", -1}, Case{"beyond the next", 1}, Case{"huge", 0x7fffffff}}) {
    SCOPED_TRACE(C.Name);
    Loaded L(ByteStream().OneParticle().Int(1).Int(1).Int(C.Tag).SphereRecord().Bytes);
    EXPECT_TRUE(L.Failed);
    EXPECT_EQ(L.Set.Geometries[0], nullptr);
    EXPECT_EQ(L.Objects, 0);
  }
}

TEST(ColliderArchiveFaults, UnknownKindsWrongTypesAndSecondOwnersAreRefused) {
  {
    // Kind 9 (tapered capsule) and 200 have no stored form.
    for (const uint8_t Kind : {uint8_t(9), uint8_t(200)}) {
      Loaded L(ByteStream().OneParticle().Int(1).Int(1).Int(0).Byte(Kind).Byte(Kind).Byte(3).Bytes);
      EXPECT_TRUE(L.Failed);
      EXPECT_EQ(L.Set.Geometries[0], nullptr);
    }
  }
  {
    // A factory byte for one kind and a record of another.
    Loaded L(ByteStream().OneParticle().Int(1).Int(1).Int(0).Byte(1).Byte(0).Byte(3).Vector({}).Vector({}).Bytes);
    EXPECT_TRUE(L.Failed);
  }
  {
    // Two owned slots naming one shape: the second is refused.
    ByteStream S;
    S.Int(1).Int(2).Vector({0, 0, 0}).Vector({1, 0, 0});
    S.Int(2).Int(1).Int(0).SphereRecord().Int(0);  // geometries: the sphere, then none
    S.Int(2).Int(1).Int(0).Int(1).Int(0);          // owned: the sphere twice
    Loaded L(S.Bytes);
    EXPECT_TRUE(L.Failed);
    EXPECT_EQ(L.Set.OwnedGeometries[0].get(), L.Set.Geometries[0]);
    EXPECT_EQ(L.Set.OwnedGeometries[1], nullptr);
  }
  {
    // A shape-list entry naming the shape's tag.
    ByteStream S;
    S.OneParticle();
    S.Int(1).Int(1).Int(0).SphereRecord();  // geometries
    S.Int(1).Int(1).Int(0);                 // owned
    S.Int(1).Float(0).Float(0).Float(0).Float(1);
    S.Int(1).Int(1).Int(1).Int(0);  // one list, one entry: tag 0 is the sphere
    Loaded L(S.Bytes);
    EXPECT_TRUE(L.Failed);
    EXPECT_EQ(L.Set.ShapeLists[0][0], nullptr);
  }
}

TEST(ColliderArchiveFaults, AReferenceBackToARecordInProgressReadsAsThatObject) {
  // An old capsule is followed by a box and a reference; here the reference
  // names the capsule itself. The stream stays in step and the capsule
  // stays alive.
  ColliderParticles Set;
  Set.RegisterDynamicArrays();
  Set.Add(1, 0);
  Set.SetShape(0, std::make_unique<CollisionCapsule>(CollisionCapsule::FromSegment({0, 0, 0}, {0, 0, 3}, 1.0f)));
  const Versions Old{29, 10, 4};
  std::vector<uint8_t> Bytes = Save(Set, Old);
  // Positions (20 bytes), count, present flag, tag, factory byte, common
  // part, four fields and the 24-byte box, then the reference's flag.
  const size_t Flag = 20 + 4 + 4 + 4 + 1 + 2 + 12 + 12 + 4 + 4 + 24;
  ASSERT_EQ(Bytes[Flag], 0);
  Bytes[Flag] = 1;
  const uint8_t Tag[4] = {0, 0, 0, 0};
  Bytes.insert(Bytes.begin() + Flag + 4, Tag, Tag + 4);
  ColliderParticles Loaded;
  Loaded.RegisterDynamicArrays();
  ASSERT_TRUE(Load(Bytes, Loaded, Old));
  ASSERT_NE(Loaded.Geometries[0], nullptr);
  EXPECT_EQ(Loaded.Geometries[0]->GetHash(), Set.Geometries[0]->GetHash());
  EXPECT_EQ(Loaded.OwnedGeometries[0].get(), Loaded.Geometries[0]);
  EXPECT_EQ(Loaded.Velocities.GetCount(), 1);
}

TEST(ColliderArchiveFaults, EveryTruncationSetsTheErrorFlag) {
  ColliderFixture F;
  const std::vector<uint8_t> Bytes = Save(F.Set);
  for (size_t Size = 0; Size < Bytes.size(); ++Size) {
    const std::vector<uint8_t> Cut(Bytes.begin(), Bytes.begin() + std::ptrdiff_t(Size));
    ColliderParticles Set;
    Set.RegisterDynamicArrays();
    ASSERT_FALSE(Load(Cut, Set)) << Size;
  }
}

TEST(ColliderArchive, ConvexVolumeAndCentreOfAHull) {
  // A box of 2 x 4 x 6 with a corner at the origin.
  DynArray<Vector3> Points;
  for (int32_t C = 0; C < 8; ++C) Points.Add({C & 1 ? 2.0f : 0.0f, C & 2 ? 4.0f : 0.0f, C & 4 ? 6.0f : 0.0f});
  DynArray<ConvexFace> Planes;
  DynArray<DynArray<int32_t>> Faces;
  DynArray<Vector3> Vertices;
  AxisAlignedBox Bounds;
  BuildConvexFromPoints(Points, Planes, Faces, Vertices, Bounds);
  float Volume = 0.0f;
  Vector3 Center;
  CollisionConvex::ComputeVolumeAndCenter(Vertices, Faces, Volume, Center);
  EXPECT_NEAR(Volume, 48.0f, 1e-3f);
  EXPECT_NEAR(Center.x, 1.0f, 1e-5f);
  EXPECT_NEAR(Center.y, 2.0f, 1e-5f);
  EXPECT_NEAR(Center.z, 3.0f, 1e-5f);
  // A face naming a point that is not there is skipped; no volume gives
  // the mean point.
  Faces.Add(DynArray<int32_t>{0, 1, 99});
  CollisionConvex::ComputeVolumeAndCenter(Vertices, Faces, Volume, Center);
  EXPECT_NEAR(Volume, 48.0f, 1e-3f);
  CollisionConvex::ComputeVolumeAndCenter(Points, {}, Volume, Center);
  EXPECT_EQ(Volume, 0.0f);
  EXPECT_NEAR(Center.z, 3.0f, 1e-6f);
}
