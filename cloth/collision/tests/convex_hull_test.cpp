#include "cloth/collision/convex_hull.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <utility>

namespace {

DynArray<Vector3> CubeCorners(float Size) {
  DynArray<Vector3> Points;
  for (int32_t Corner = 0; Corner < 8; ++Corner) {
    Points.Add(Vector3{Size * float(Corner & 1), Size * float((Corner >> 1) & 1), Size * float((Corner >> 2) & 1)});
  }
  return Points;
}

struct HullResult {
  DynArray<ConvexFace> Planes;
  DynArray<DynArray<int32_t>> Faces;
  DynArray<Vector3> Vertices;
  AxisAlignedBox Bounds;
};

HullResult BuildHull(const DynArray<Vector3>& Points) {
  HullResult Out;
  BuildConvexFromPoints(Points, Out.Planes, Out.Faces, Out.Vertices, Out.Bounds);
  return Out;
}

// A closed, consistently wound triangle surface: every directed edge appears
// once and its reverse once, no face has zero area, V - E + F = 2, every
// normal is unit and points away from the vertices' centroid, and every
// input point lies inside or on every face plane.
void ExpectClosedHull(const HullResult& Hull, const DynArray<Vector3>& Input, float Tolerance) {
  ASSERT_FALSE(Hull.Planes.IsEmpty());
  ASSERT_EQ(Hull.Planes.GetCount(), Hull.Faces.GetCount());
  std::map<std::pair<int32_t, int32_t>, int32_t> Edges;
  for (const DynArray<int32_t>& Face : Hull.Faces) {
    ASSERT_EQ(Face.GetCount(), 3);
    for (int32_t I = 0; I < 3; ++I) {
      ASSERT_TRUE(Hull.Vertices.IsValidIndex(Face[I]));
      ++Edges[{Face[I], Face[(I + 1) % 3]}];
    }
    const Vector3 Area = Cross(Hull.Vertices[Face[1]] - Hull.Vertices[Face[0]],
                               Hull.Vertices[Face[2]] - Hull.Vertices[Face[0]]);
    EXPECT_GT(LengthSquared(Area), 0.0f);
  }
  for (const auto& [Edge, Count] : Edges) {
    EXPECT_EQ(Count, 1);
    EXPECT_EQ(Edges.count({Edge.second, Edge.first}), 1u) << Edge.first << "-" << Edge.second;
  }
  const int32_t V = Hull.Vertices.GetCount();
  const int32_t F = Hull.Faces.GetCount();
  const int32_t E = int32_t(Edges.size()) / 2;
  EXPECT_EQ(V - E + F, 2);

  Vector3 Centroid{0, 0, 0};
  for (const Vector3& Vertex : Hull.Vertices) Centroid = Centroid + Vertex * (1.0f / float(V));
  for (const ConvexFace& Plane : Hull.Planes) {
    EXPECT_NEAR(LengthSquared(Plane.Normal), 1.0f, 1e-4f);
    EXPECT_LT(Dot(Centroid - Plane.Point, Plane.Normal), 0.0f);
    for (const Vector3& Point : Input) EXPECT_LE(Dot(Point - Plane.Point, Plane.Normal), Tolerance);
  }
}

}  // namespace

TEST(ConvexHull, CubeGivesTwelveTrianglesAndEightVerticesInOrderOfFirstUse) {
  const DynArray<Vector3> Cube = CubeCorners(2.0f);
  const HullResult Hull = BuildHull(Cube);
  EXPECT_EQ(Hull.Planes.GetCount(), 12);
  EXPECT_EQ(Hull.Vertices.GetCount(), 8);
  ExpectClosedHull(Hull, Cube, 1e-5f);
  // Compact indices are handed out in order of first use.
  int32_t Next = 0;
  for (const DynArray<int32_t>& Face : Hull.Faces) {
    for (int32_t Index : Face) {
      EXPECT_LE(Index, Next);
      if (Index == Next) ++Next;
    }
  }
  EXPECT_EQ(Hull.Bounds.Min, (Vector3{0, 0, 0}));
  EXPECT_EQ(Hull.Bounds.Max, (Vector3{2, 2, 2}));
}

TEST(ConvexHull, InsideAndDuplicatePointsAreNeverVertices) {
  DynArray<Vector3> Points = CubeCorners(2.0f);
  Points.Add(Vector3{1, 1, 1});        // inside
  Points.Add(Vector3{0.5f, 1.5f, 1});  // inside
  Points.Add(Vector3{2, 2, 2});        // a duplicate corner
  Points.Add(Vector3{0, 0, 0});        // another
  Points.Add(Vector3{1, 0, 0});        // on an edge
  const HullResult Hull = BuildHull(Points);
  EXPECT_EQ(Hull.Vertices.GetCount(), 8);
  for (const Vector3& Vertex : Hull.Vertices) {
    EXPECT_TRUE((Vertex.x == 0 || Vertex.x == 2) && (Vertex.y == 0 || Vertex.y == 2) && (Vertex.z == 0 || Vertex.z == 2));
  }
  ExpectClosedHull(Hull, Points, 1e-5f);
}

TEST(ConvexHull, FlatInputIsThickenedIntoASlab) {
  // Three points: a slab of six points, eight triangles.
  const DynArray<Vector3> Triangle{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  const HullResult Slab = BuildHull(Triangle);
  EXPECT_EQ(Slab.Vertices.GetCount(), 6);
  EXPECT_EQ(Slab.Planes.GetCount(), 8);
  EXPECT_FLOAT_EQ(Slab.Bounds.Min.z, 0.0f);
  EXPECT_NEAR(Slab.Bounds.Max.z, ConvexHullThickness, 1e-7f);

  // Four coplanar points: thickened into eight first.
  const DynArray<Vector3> Square{{0, 0, 1}, {3, 0, 1}, {0, 3, 1}, {3, 3, 1}};
  Vector3 Normal;
  EXPECT_TRUE(IsPlanarPointSet(Square, Normal));
  EXPECT_NEAR(Normal.z, 1.0f, 1e-6f);
  const HullResult Thick = BuildHull(Square);
  EXPECT_EQ(Thick.Vertices.GetCount(), 8);
  ExpectClosedHull(Thick, Square, 1e-5f);

  const DynArray<Vector3> NotFlat{{0, 0, 1}, {3, 0, 1}, {0, 3, 1}, {3, 3, 2}};
  EXPECT_FALSE(IsPlanarPointSet(NotFlat, Normal));
}

TEST(ConvexHull, DegenerateInputGivesNoHull) {
  struct Case {
    const char* Name;
    DynArray<Vector3> Points;
    bool BoundsEmpty;
  };
  const Case Cases[] = {
      {"no points", {}, true},
      {"tiny triangle", {{0, 0, 0}, {1e-7f, 0, 0}, {0, 1e-7f, 0}}, true},
      {"collinear triangle", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, true},
      {"one line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, false},
      {"one point repeated", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const HullResult Hull = BuildHull(C.Points);
    EXPECT_TRUE(Hull.Planes.IsEmpty());
    EXPECT_TRUE(Hull.Faces.IsEmpty());
    EXPECT_TRUE(Hull.Vertices.IsEmpty());
    EXPECT_EQ(Hull.Bounds.IsEmpty(), C.BoundsEmpty);
  }
}

TEST(ConvexHull, RandomCloudsAreClosedAndHoldEveryPoint) {
  std::mt19937 Random(1234);
  std::uniform_real_distribution<float> Coordinate(-10.0f, 10.0f);
  for (int32_t Round = 0; Round < 40; ++Round) {
    SCOPED_TRACE(Round);
    DynArray<Vector3> Points;
    const int32_t Count = 4 + Round * 5;
    for (int32_t I = 0; I < Count; ++I) {
      Vector3 P{Coordinate(Random), Coordinate(Random), Coordinate(Random)};
      // Every other round puts the points on a sphere: most are vertices.
      if (Round % 2) P = Vector3UnitOrFallback(P) * 10.0f;
      Points.Add(P);
    }
    const HullResult Hull = BuildHull(Points);
    // The eye sees a face only when it is more than the thickness above it,
    // so nearly coplanar neighbours may bend outwards by a few thicknesses;
    // a miswired hull misses points by whole units.
    ExpectClosedHull(Hull, Points, 10.0f * ConvexHullThickness);
    for (const Vector3& V : Hull.Vertices) {
      bool FromInput = false;
      for (const Vector3& P : Points) FromInput |= P == V;
      EXPECT_TRUE(FromInput);
    }
    if (Round % 2) {
      EXPECT_GT(Hull.Vertices.GetCount(), Count * 9 / 10);
    }
  }
}

TEST(ConvexHull, ConvexShapeAnswersLikeTheCube) {
  CollisionConvex Shape;
  BuildConvexShape(CubeCorners(2.0f), Shape);
  EXPECT_EQ(Shape.SurfaceParticles.GetCount(), 8);
  Vector3 Normal;
  EXPECT_NEAR(Shape.SignedDistance({1, 1, 1.5f}, Normal), -0.5f, 1e-5f);
  EXPECT_NEAR(Normal.z, 1.0f, 1e-5f);
  EXPECT_NEAR(Shape.SignedDistance({3, 1, 1}, Normal), 1.0f, 1e-5f);
  EXPECT_NEAR(Normal.x, 1.0f, 1e-5f);
}
