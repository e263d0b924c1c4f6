/*
 * Checks cloth collision shapes against distances, normals, hashes, text and bounds worked out by
 * hand. The distance tests send tables of query points through one helper, which compares both
 * results of SignedDistance: the distance, negative inside and positive outside, and the normal.
 * Several rows sit on ties or on points with no natural direction, so the choice made there is
 * pinned down as behaviour. A hand-built unit cube serves the convex tests for distance, face
 * lookup, hashing and text, and its order of planes and corners matters to their results.
 */
#include "cloth/collision/collision_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/containers/hashing.h"
#include "core/containers/string.h"
#include "host/testing/text_testing.h"

namespace {

struct DistanceCase {
  const char* Name;
  Vector3 Point;
  float Distance;
  Vector3 Normal;
};

// Runs each row as its own query and names the row in the trace, so a failure inside the shared
// loop still tells which point went wrong.
void ExpectDistances(const CollisionShape& Shape, const std::vector<DistanceCase>& Cases) {
  for (const DistanceCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Starts from a value no row expects, so a shape that leaves the normal unwritten fails the
    // comparison.
    Vector3 Normal{9.0f, 9.0f, 9.0f};
    EXPECT_NEAR(Shape.SignedDistance(Case.Point, Normal), Case.Distance, 1e-5f);
    EXPECT_NEAR(Normal.x, Case.Normal.x, 1e-5f);
    EXPECT_NEAR(Normal.y, Case.Normal.y, 1e-5f);
    EXPECT_NEAR(Normal.z, Case.Normal.z, 1e-5f);
  }
}

const float InvSqrt2 = 1.0f / std::sqrt(2.0f);
const float InvSqrt3 = 1.0f / std::sqrt(3.0f);

// The unit cube [0, 1]^3 as faces, in the order -x, +x, -y, +y, -z, +z.
CollisionConvex MakeUnitCubeConvex() {
  CollisionConvex Convex;
  const Vector3 Normals[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  for (const Vector3& N : Normals) {
    // A face needs just one point on its plane: the -x face gets (0, 0, 0) and the +x face (1, 0,
    // 0).
    const Vector3 Point{N.x > 0 ? 1.0f : 0.0f, N.y > 0 ? 1.0f : 0.0f, N.z > 0 ? 1.0f : 0.0f};
    Convex.Planes.Add(ConvexFace{Point, N});
  }
  // The low three bits of the counter are x, y and z, so corner 5 (binary 101) is (1, 0, 1).
  for (int32_t Corner = 0; Corner < 8; ++Corner) {
    Convex.SurfaceParticles.Add(Vector3{float(Corner & 1), float((Corner >> 1) & 1), float((Corner >> 2) & 1)});
  }
  // The members are filled directly here, so the bounds have to be set by hand to match the
  // corners.
  Convex.LocalBounds = {{0, 0, 0}, {1, 1, 1}};
  return Convex;
}

}  // namespace

TEST(CollisionShapeDistance, Plane) {
  // Only the height along the normal counts: z = 3.5 is 1.5 above the plane at z = 2, and z = 0 is
  // 2 below. The normal does not flip on the lower side.
  const CollisionPlane Plane({0, 0, 2}, {0, 0, 1});
  ExpectDistances(Plane, {{"above", {5, -3, 3.5f}, 1.5f, {0, 0, 1}}, {"below", {0, 0, 0}, -2.0f, {0, 0, 1}}});
}

TEST(CollisionShapeDistance, Sphere) {
  const CollisionSphere Sphere({1, 2, 3}, 2.0f);
  // Distance is the length from the centre minus the radius, so (1, 2, 6) gives 3 - 2 = 1. At the
  // centre the offset has no direction, and +x is the fixed answer.
  ExpectDistances(Sphere, {{"outside", {1, 2, 6}, 1.0f, {0, 0, 1}},
                           {"on surface", {1, 0, 3}, 0.0f, {0, -1, 0}},
                           {"inside", {2, 2, 3}, -1.0f, {1, 0, 0}},
                           {"centre falls back", {1, 2, 3}, -2.0f, {1, 0, 0}}});
}

TEST(CollisionShapeDistance, Box) {
  const CollisionBox Box({0, 0, 0}, {2, 2, 2});
  // Inside, the nearest face sets the result: (1.8, 1, 1) is 0.2 from x = 2. Ties go to the later
  // axis, and to the lower face when both faces of an axis are equally near. Outside, the distance
  // runs to the closest point of the box: (3, -1, 1) is off by (1, -1, 0) from the edge, hence the
  // square root of 2.
  ExpectDistances(Box, {{"centre: all axes tie, z wins, lower face", {1, 1, 1}, -1.0f, {0, 0, -1}},
                        {"x and y tie: y wins", {1.5f, 1.5f, 1}, -0.5f, {0, 1, 0}},
                        {"y and z tie: z wins", {1, 1.5f, 1.5f}, -0.5f, {0, 0, 1}},
                        {"nearest lower z face", {1, 1, 0.5f}, -0.5f, {0, 0, -1}},
                        {"nearest upper x face", {1.8f, 1, 1}, -0.2f, {1, 0, 0}},
                        {"on a face is inside", {2, 1, 1}, 0.0f, {1, 0, 0}},
                        {"on the lower face", {1, 0, 1}, 0.0f, {0, -1, 0}},
                        {"outside a face", {1, 1, -2}, 2.0f, {0, 0, -1}},
                        {"outside an edge", {3, -1, 1}, std::sqrt(2.0f), {InvSqrt2, -InvSqrt2, 0}},
                        {"just outside a corner", {2.001f, 2.001f, 2.001f}, 0.001f * std::sqrt(3.0f),
                         {InvSqrt3, InvSqrt3, InvSqrt3}},
                        {"far outside a corner", {3, 3, 3}, std::sqrt(3.0f), {InvSqrt3, InvSqrt3, InvSqrt3}}});
}

TEST(CollisionShapeDistance, CapsuleHasHemisphericalEnds) {
  const CollisionCapsule Capsule = CollisionCapsule::FromSegment({0, 0, 0}, {0, 0, 4}, 1.0f);
  EXPECT_FLOAT_EQ(Capsule.Length, 4.0f);
  // Past an end, the distance is taken from that end's centre: (0, 3, 8) is (0, 3, 4) from (0, 0,
  // 4), length 5, minus the radius gives 4. On the axis there is no sideways direction, so the
  // normal falls back to +x.
  ExpectDistances(Capsule, {{"beside the side", {2, 0, 2}, 1.0f, {1, 0, 0}},
                            {"beyond the end", {0, 0, 6}, 1.0f, {0, 0, 1}},
                            {"beyond the start", {0, 0, -3}, 2.0f, {0, 0, -1}},
                            {"beyond the end, off axis", {0, 3, 8}, 4.0f, {0, 0.6f, 0.8f}},
                            {"inside", {0, 0.5f, 1}, -0.5f, {0, 1, 0}},
                            {"on the axis falls back", {0, 0, 2}, -1.0f, {1, 0, 0}}});
}

TEST(CollisionShapeDistance, TaperedCapsuleHasFlatEnds) {
  // Radius 2 at z = 0 narrowing to 1 at z = 4.
  const CollisionTaperedCapsule Shape = CollisionTaperedCapsule::FromEnds({0, 0, 0}, {0, 0, 4}, 2.0f, 1.0f);
  EXPECT_FLOAT_EQ(Shape.Height, 4.0f);
  // Past an end but beyond the rim, the nearest point is on the rim: (0, 4, 8) is (0, 3, 4) from
  // (0, 1, 4), so 5. Beside the shape the radius is interpolated, 1.5 at z = 2, and the distance
  // is measured straight out from the axis: 3 - 1.5 = 1.5, with a normal that does not tilt with
  // the slope.
  ExpectDistances(Shape, {{"below the first disc, within its radius", {1, 0, -1}, 1.0f, {0, 0, -1}},
                          {"below the first disc, beyond its rim", {3, 0, -1}, std::sqrt(2.0f),
                           {InvSqrt2, 0, -InvSqrt2}},
                          {"above the second disc, within its radius", {0, 0.5f, 5}, 1.0f, {0, 0, 1}},
                          {"above the second disc, beyond its rim", {0, 4, 8}, 5.0f, {0, 0.6f, 0.8f}},
                          {"beside the side", {3, 0, 2}, 1.5f, {1, 0, 0}},
                          {"inside, nearer the first end plane", {0, 0, 0.5f}, -0.5f, {0, 0, -1}},
                          {"inside, nearer the second end plane", {0, 0, 3.8f}, -0.2f, {0, 0, 1}},
                          {"inside, nearer the side", {0.5f, 0, 2}, -1.0f, {1, 0, 0}}});
}

TEST(CollisionShapeDistance, ConvexTakesTheLargestPlaneDistanceAndKeepsTheEarlierOnTies) {
  const CollisionConvex Cube = MakeUnitCubeConvex();
  // The result is the largest plane distance, not the true distance past an edge: (2, 2, 0.5)
  // gives 1, not the square root of 2. Only a strictly larger distance replaces the current face,
  // which is why face order decides ties.
  ExpectDistances(Cube, {{"centre: all planes tie, first wins", {0.5f, 0.5f, 0.5f}, -0.5f, {-1, 0, 0}},
                         {"outside +x", {2, 0.5f, 0.5f}, 1.0f, {1, 0, 0}},
                         {"+x and +y tie: +x is earlier", {2, 2, 0.5f}, 1.0f, {1, 0, 0}},
                         {"near the top", {0.5f, 0.5f, 0.9f}, -0.1f, {0, 0, 1}}});

  // With no planes, the largest finite float comes back and the caller's normal is left as it was.
  const CollisionConvex Empty;
  Vector3 Normal{7, 8, 9};
  EXPECT_EQ(Empty.SignedDistance({0, 0, 0}, Normal), 3.4028235e38f);
  EXPECT_EQ(Normal, (Vector3{7, 8, 9}));
}

TEST(CollisionShapeNormals, NormalizeWithLength) {
  Vector3 V{3, 4, 0};
  EXPECT_FLOAT_EQ(NormalizeWithLength(V), 5.0f);
  EXPECT_NEAR(V.x, 0.6f, 1e-6f);
  EXPECT_NEAR(V.y, 0.8f, 1e-6f);
  // Too short to normalise: the length is reported as 0 and the vector becomes +x, so callers
  // still get a unit direction.
  Vector3 Tiny{1e-5f, 0, 0};
  EXPECT_EQ(NormalizeWithLength(Tiny), 0.0f);
  EXPECT_EQ(Tiny, (Vector3{1, 0, 0}));
}

// An axis takes part only if the direction points along it clearly enough. Its key is the
// position's coordinate, negated when the direction is negative, and the smallest key gives the
// axis normal.
TEST(CollisionShapeNormals, BoxSelectsTheFacingAxisWithTheLeastKey) {
  struct Case {
    Vector3 Position;
    Vector3 Direction;
    Vector3 Expected;
  };
  const Case Cases[] = {
      {{1, 5, 3}, {0.7f, 0.7f, 0}, {1, 0, 0}},         // +x key 1 beats +y key 5
      {{1, 2, -4}, {-0.5f, 0.5f, 0.7f}, {0, 0, 1}},    // -x key -1, +y 2, +z -4
      {{-3, 2, 0}, {-0.6f, -0.8f, 0}, {0, -1, 0}},     // -x key 3, -y key -2
      {{1, 1, 1}, {1e-9f, -1e-9f, 0}, {1e-9f, -1e-9f, 0}},  // no axis faces: unchanged
  };
  const CollisionBox Box({0, 0, 0}, {1, 1, 1});
  for (const Case& C : Cases) {
    Vector3 Out;
    Box.ResolveNormal(Out, C.Position, 0, C.Direction);
    EXPECT_EQ(Out, C.Expected);
  }
  // Other kinds keep the given normal.
  const CollisionSphere Sphere({0, 0, 0}, 1);
  Vector3 Out;
  EXPECT_EQ(Sphere.ResolveNormal(Out, {1, 5, 3}, 0, {0.6f, 0.8f, 0}), (Vector3{0.6f, 0.8f, 0}));
}

TEST(CollisionShapeNormals, ConvexFaceNormal) {
  const CollisionConvex Cube = MakeUnitCubeConvex();
  Vector3 Out;
  // The cube has faces 0 to 5, so -1 and 6 are out of range and get the +z fallback, while 2 is
  // the -y face.
  EXPECT_EQ(Cube.GetFaceNormal(Out, -1), (Vector3{0, 0, 1}));
  EXPECT_EQ(Cube.GetFaceNormal(Out, 2), (Vector3{0, -1, 0}));
  EXPECT_EQ(Cube.GetFaceNormal(Out, 6), (Vector3{0, 0, 1}));
}

TEST(CollisionShapeHash, EqualGeometryHashesEqualAndEveryFieldCounts) {
  const CollisionTaperedCapsule Tapered = CollisionTaperedCapsule::FromEnds({0, 0, 0}, {0, 0, 4}, 2.0f, 1.0f);
  CollisionTaperedCapsule Copy = Tapered;
  EXPECT_EQ(Copy.GetHash(), Tapered.GetHash());
  const uint32_t Base = Tapered.GetHash();
  float* Fields[] = {&Copy.Height, &Copy.Radius1, &Copy.Radius2, &Copy.Cap1.Origin.x, &Copy.Cap2.Normal.y};
  for (float* Field : Fields) {
    // Each field is put back before the next is changed, so every mismatch is due to one field
    // alone.
    const float Saved = *Field;
    *Field += 0.25f;
    EXPECT_NE(Copy.GetHash(), Base);
    *Field = Saved;
  }
  EXPECT_EQ(Copy.GetHash(), Base);

  // The sphere hashes its radius bits: 0 and -0 differ.
  EXPECT_NE(CollisionSphere({0, 0, 0}, 0.0f).GetHash(), CollisionSphere({0, 0, 0}, -0.0f).GetHash());
  // A plane and a box hash their two vectors as an ordered pair.
  EXPECT_EQ(CollisionPlane({1, 2, 3}, {0, 0, 1}).GetHash(), HashVectorPair({1, 2, 3}, {0, 0, 1}));
  // The same two corners in the other order; the second box is inverted and serves only for its
  // hash.
  EXPECT_NE(CollisionBox({0, 0, 0}, {1, 1, 1}).GetHash(), CollisionBox({1, 1, 1}, {0, 0, 0}).GetHash());
  EXPECT_NE(CollisionCapsule::FromSegment({0, 0, 0}, {0, 0, 4}, 1).GetHash(),
            CollisionCapsule::FromSegment({0, 0, 0}, {0, 0, 4}, 2).GetHash());
}

TEST(CollisionShapeHash, ConvexChainsVerticesAndPlanesInOrder) {
  const CollisionConvex Cube = MakeUnitCubeConvex();
  CollisionConvex Swapped = MakeUnitCubeConvex();
  // The corner set is still the same cube, yet the hash changes: it follows the stored order, not
  // the geometric shape.
  std::swap(Swapped.SurfaceParticles[0], Swapped.SurfaceParticles[1]);
  EXPECT_NE(Swapped.GetHash(), Cube.GetHash());
  CollisionConvex PlanesSwapped = MakeUnitCubeConvex();
  std::swap(PlanesSwapped.Planes[0], PlanesSwapped.Planes[1]);
  EXPECT_NE(PlanesSwapped.GetHash(), Cube.GetHash());
  EXPECT_EQ(MakeUnitCubeConvex().GetHash(), Cube.GetHash());
}

TEST(CollisionShapeHash, MemoryHashSeesEveryByte) {
  // Thirteen is not a multiple of 4, 8 or 12, so the last byte falls in a leftover tail if the
  // hash reads larger blocks.
  const unsigned char Bytes[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const uint32_t Base = MemoryHash32(Bytes, 13, 0);
  EXPECT_NE(MemoryHash32(Bytes, 12, 0), Base);
  EXPECT_NE(MemoryHash32(Bytes, 13, 1), Base);
  for (int32_t I = 0; I < 13; ++I) {
    unsigned char Changed[13];
    std::copy(Bytes, Bytes + 13, Changed);
    // Flipping one bit always alters the byte, so no step of the loop can compare equal input.
    Changed[I] ^= 0x40;
    EXPECT_NE(MemoryHash32(Changed, 13, 0), Base) << "byte " << I;
  }
}

TEST(CollisionShapeText, KindsDescribeTheirGeometry) {
  // Reused for every call; the exact comparisons would fail if text from an earlier shape stayed
  // in it.
  String Out;
  EXPECT_EQ(Narrow(CollisionSphere({1, 2, 3}, 0.5f).ToString(Out)),
            "Center (1.000000, 2.000000, 3.000000) Radius 0.500000");
  EXPECT_EQ(Narrow(MakeUnitCubeConvex().ToString(Out)), "Planes 6 Vertices 8");
  // A box prints the general kind, flags and bounded state instead of its corners.
  EXPECT_EQ(Narrow(CollisionBox({0, 0, 0}, {1, 1, 1}).ToString(Out)), "Kind 1 Flags 3 Bounded 1");
  EXPECT_EQ(Narrow(CollisionPlane({0, 0, 0}, {0, 0, 1}).ToString(Out)),
            "Origin (0.000000, 0.000000, 0.000000) Normal (0.000000, 0.000000, 1.000000)");
}

TEST(CollisionShapeBounds, BoundedKindsHoldTheirSurface) {
  // The end centres' box grown by the larger radius at both ends.
  const CollisionTaperedCapsule Tapered = CollisionTaperedCapsule::FromEnds({0, 0, 0}, {0, 0, 4}, 2.0f, 1.0f);
  const AxisAlignedBox Bounds = Tapered.GetLocalBounds();
  EXPECT_EQ(Bounds.Min, (Vector3{-2, -2, -2}));
  EXPECT_EQ(Bounds.Max, (Vector3{2, 2, 6}));
  // Naming the ends in the other order, each with its own radius, must give the same box.
  const AxisAlignedBox Reversed = CollisionTaperedCapsule::FromEnds({0, 0, 4}, {0, 0, 0}, 1.0f, 2.0f).GetLocalBounds();
  EXPECT_EQ(Reversed.Min, Bounds.Min);
  EXPECT_EQ(Reversed.Max, Bounds.Max);
  EXPECT_FALSE(CollisionPlane().HasBoundingBox());
  EXPECT_TRUE(CollisionSphere().HasBoundingBox());
  EXPECT_TRUE(AxisAlignedBox{}.IsEmpty());
}
