// The core operations of the mesh description: linking, polygon creation
// and triangulation, reversal, corner edits, deletions with their orphan
// reports, and the stored form.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "core/math/scalar_math.h"
#include "host/io/archive.h"
#include "host/testing/fatal_error_recorder.h"
#include "host/testing/mesh_invariant_testing.h"
#include "mesh/editable/tests/mesh_test_builder.h"

namespace {

std::vector<int32_t> Ids(const MeshIdList& List) { return std::vector<int32_t>(List.begin(), List.end()); }

// The signed area of a polygon's triangles projected on the plane with
// normal N, and the same for its contour: a triangulation that covers the
// polygon and keeps its winding gives the same value.
float TriangleArea(const MeshElementTables& T, int32_t Polygon, Vector3 N) {
  float Sum = 0;
  for (int32_t Triangle : T.Polygons[Polygon].TriangleIds) {
    Vector3 P[3];
    for (int32_t k = 0; k < 3; ++k) P[k] = T.GetPosition(T.VertexInstances[T.Triangles[Triangle].VertexInstanceIds[k]].VertexId);
    const Vector3 A{P[1].x - P[0].x, P[1].y - P[0].y, P[1].z - P[0].z};
    const Vector3 B{P[2].x - P[0].x, P[2].y - P[0].y, P[2].z - P[0].z};
    const Vector3 C{A.y * B.z - A.z * B.y, A.z * B.x - A.x * B.z, A.x * B.y - A.y * B.x};
    Sum += 0.5f * (C.x * N.x + C.y * N.y + C.z * N.z);
  }
  return Sum;
}

float ContourArea(const std::vector<Vector3>& P, Vector3 N) {
  Vector3 Sum{0, 0, 0};
  for (size_t i = 0; i < P.size(); ++i) {
    const Vector3& A = P[i];
    const Vector3& B = P[(i + 1) % P.size()];
    Sum.x += A.y * B.z - A.z * B.y;
    Sum.y += A.z * B.x - A.x * B.z;
    Sum.z += A.x * B.y - A.y * B.x;
  }
  return 0.5f * (Sum.x * N.x + Sum.y * N.y + Sum.z * N.z);
}

std::vector<Vector3> Comb(int32_t Teeth) {
  // Teeth pointing up from a bar: 4 corners per tooth, 2 for the bar's base.
  std::vector<Vector3> P;
  P.push_back({0, 0, 0});
  P.push_back({float(2 * Teeth), 0, 0});
  for (int32_t t = Teeth - 1; t >= 0; --t) {
    const float X = float(2 * t);
    P.push_back({X + 2, 1, 0});
    P.push_back({X + 1.5f, 3, 0});
    P.push_back({X + 1.0f, 1, 0});
    P.push_back({X + 0.5f, 3, 0});
  }
  P.erase(P.end() - 1);  // the last tooth ends at the bar's left end
  P.push_back({0, 3, 0});
  return P;
}

TEST(MeshTriangulation, ConcaveAndNonPlanarPolygonsAreCoveredWithTheirWinding) {
  std::vector<Vector3> Star;
  for (int32_t i = 0; i < 10; ++i) {
    const float R = i % 2 ? 0.4f : 1.0f;
    const float A = float(i) * 2.0f * MathPi / 10.0f;
    Star.push_back({R * std::cos(A), R * std::sin(A), 0});
  }
  struct Case {
    const char* Name;
    std::vector<Vector3> Corners;
    Vector3 Normal;
  };
  std::vector<Vector3> Tilted = {{0, 0, 0}, {2, 0, 0.3f}, {2, 2, -0.2f}, {1, 0.8f, 0.4f}, {0, 2, 0.1f}};
  const Case Cases[] = {
      {"L shape", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, {0, 0, 1}},
      {"L shape, clockwise", {{0, 2, 0}, {1, 2, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 0}, {0, 0, 0}}, {0, 0, 1}},
      {"star", Star, {0, 0, 1}},
      {"comb", Comb(8), {0, 0, 1}},
      {"comb in the XZ plane", {}, {0, 1, 0}},
      {"corners off one plane", Tilted, {0, 0, 1}},
  };
  for (const Case& C0 : Cases) {
    Case C = C0;
    if (C.Corners.empty()) {
      for (Vector3 P : Comb(5)) C.Corners.push_back({P.x, 0, P.y});
    }
    SCOPED_TRACE(C.Name);
    MeshTestBuilder B;
    std::vector<int32_t> Vertices;
    for (Vector3 P : C.Corners) Vertices.push_back(B.AddVertex(P));
    const int32_t Polygon = B.AddPolygon(Vertices);
    const int32_t N = int32_t(C.Corners.size());
    EXPECT_EQ(B.Tables.Polygons[Polygon].TriangleIds.GetCount(), N - 2);
    ASSERT_TRUE(MeshInvariantsHold(B.Tables));
    const float Expected = ContourArea(C.Corners, C.Normal);
    EXPECT_NEAR(TriangleArea(B.Tables, Polygon, C.Normal), Expected, 1e-4f * std::fabs(Expected) + 1e-5f);
    // Every triangle keeps the contour's orientation (none flipped).
    for (int32_t Triangle : B.Tables.Polygons[Polygon].TriangleIds) {
      MeshElementTables& T = B.Tables;
      Vector3 P[3];
      for (int32_t k = 0; k < 3; ++k) P[k] = T.GetPosition(T.VertexInstances[T.Triangles[Triangle].VertexInstanceIds[k]].VertexId);
      const Vector3 A{P[1].x - P[0].x, P[1].y - P[0].y, P[1].z - P[0].z};
      const Vector3 Bv{P[2].x - P[0].x, P[2].y - P[0].y, P[2].z - P[0].z};
      const float Z = (A.y * Bv.z - A.z * Bv.y) * C.Normal.x + (A.z * Bv.x - A.x * Bv.z) * C.Normal.y +
                      (A.x * Bv.y - A.y * Bv.x) * C.Normal.z;
      EXPECT_GT(Z * (Expected > 0 ? 1.0f : -1.0f), -1e-5f) << "triangle " << Triangle;
    }
  }
}

TEST(MeshCoreOperations, CreationMakesMissingPerimeterEdgesAndReportsThem) {
  MeshTestBuilder B;
  const int32_t V[6] = {B.AddVertex({0, 0, 0}), B.AddVertex({1, 0, 0}), B.AddVertex({1, 1, 0}),
                        B.AddVertex({0, 1, 0}), B.AddVertex({2, 0, 0}), B.AddVertex({2, 1, 0})};
  MeshIdList NewEdges;
  const int32_t First = B.AddPolygon({V[0], V[1], V[2], V[3]}, &NewEdges);
  EXPECT_EQ(NewEdges.GetCount(), 4);
  NewEdges.Reset();
  const int32_t Second = B.AddPolygon({V[1], V[4], V[5], V[2]}, &NewEdges);
  EXPECT_EQ(NewEdges.GetCount(), 3);  // the shared edge 1-2 already exists
  const int32_t Shared = B.Tables.GetEdgeThatConnectsVertices(V[2], V[1]);
  ASSERT_NE(Shared, EdgeId::Invalid);
  EXPECT_EQ(Shared, B.Tables.GetEdgeThatConnectsVertices(V[1], V[2]));
  EXPECT_EQ(B.Tables.GetEdgeThatConnectsVertices(V[0], V[2]), EdgeId::Invalid);
  EXPECT_EQ(B.Tables.Edges[Shared].ConnectedTriangleIds.GetCount(), 2);
  EXPECT_EQ(Ids(B.Tables.PolygonGroups[B.Group].PolygonIds), (std::vector<int32_t>{First, Second}));
  EXPECT_EQ(B.Tables.PolygonAttributes.GetElementCount(), 2);
  EXPECT_TRUE(MeshInvariantsHold(B.Tables));

  // A later edge along a polygon's inner diagonal borders its triangles.
  const MeshIdList& Corners = B.Tables.Polygons[First].PerimeterVertexInstanceIds;
  const int32_t A = B.Tables.VertexInstances[B.Tables.Triangles[B.Tables.Polygons[First].TriangleIds[0]].VertexInstanceIds[0]].VertexId;
  (void)Corners;
  const int32_t Opposite = A == V[0] ? V[2] : (A == V[2] ? V[0] : (A == V[1] ? V[3] : V[1]));
  const int32_t Diagonal = B.Tables.AddEdgeRecord(EdgeRecord());
  B.Tables.LinkEdgeToVertices(Diagonal, A, Opposite);
  EXPECT_EQ(B.Tables.Edges[Diagonal].ConnectedTriangleIds.GetCount(), 2);
  EXPECT_TRUE(MeshInvariantsHold(B.Tables));
}

// The perimeter edge of every corner of every polygon, through the hints,
// is the edge the search from the corner's vertex finds.
::testing::AssertionResult PerimeterEdgesAsSearched(const MeshElementTables& T) {
  for (auto It = T.Polygons.begin(); It != std::default_sentinel; ++It) {
    const auto& Corners = It->PerimeterVertexInstanceIds;
    const int32_t N = Corners.GetCount();
    for (int32_t i = 0; i < N; ++i) {
      const int32_t A = T.VertexInstances[Corners[i]].VertexId;
      const int32_t B = T.VertexInstances[Corners[(i + 1) % N]].VertexId;
      const int32_t Found = T.GetPerimeterEdge(*It, i, A, B);
      if (Found != T.GetEdgeThatConnectsVertices(A, B))
        return ::testing::AssertionFailure() << "polygon " << It.GetIndex() << " corner " << i << " gives edge "
                                             << Found << ", the search " << T.GetEdgeThatConnectsVertices(A, B);
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<uint8_t> Save(MeshElementTables& Tables);

// The hints stay advice: a corner edit, a reversal, an edge deleted and its
// slot taken again by an edge of the same pair (while a second edge joins
// it), and a load never make a perimeter edge differ from the search.
TEST(MeshCoreOperations, PerimeterEdgeHintsNeverChangeTheEdgeFound) {
  MeshTestBuilder B;
  MeshElementTables& T = B.Tables;
  B.AddGrid(2, 1);  // vertices 0..5, quads 0 (0 1 4 3) and 1 (1 2 5 4)
  EXPECT_TRUE(PerimeterEdgesAsSearched(T));
  T.ReversePolygon(1);
  EXPECT_TRUE(PerimeterEdgesAsSearched(T));
  const int32_t Far = B.AddVertex({3, 2, 0});
  T.SetPolygonCornerVertexInstance(1, 0, B.AddInstance(Far));
  EXPECT_TRUE(PerimeterEdgesAsSearched(T));
  ASSERT_TRUE(MeshInvariantsHold(T));

  // Polygon 0's first perimeter edge joins vertices 0 and 1. A second edge
  // of that pair, then the first deleted and its slot given to a new edge
  // of the same pair: the hint names a live edge of the pair, but the
  // search finds the second one first.
  const int32_t First = T.GetEdgeThatConnectsVertices(0, 1);
  ASSERT_EQ(T.Polygons[0].PerimeterEdgeHints[0], First);
  const int32_t Second = T.AddEdgeRecord(EdgeRecord());
  T.LinkEdgeToVertices(Second, 1, 0);
  T.DeleteEdge(First, nullptr);
  ASSERT_EQ(T.AddEdgeRecord(EdgeRecord()), First);
  T.LinkEdgeToVertices(First, 0, 1);
  ASSERT_EQ(T.GetEdgeThatConnectsVertices(0, 1), Second);
  EXPECT_TRUE(PerimeterEdgesAsSearched(T));

  // A load works the pairs out again: the doubled pair keeps the search.
  const std::vector<uint8_t> Bytes = Save(T);
  MeshElementTables Loaded;
  ASSERT_TRUE(LoadDescription(Loaded, Bytes));
  EXPECT_TRUE(PerimeterEdgesAsSearched(Loaded));
  EXPECT_EQ(Save(Loaded), Bytes);

  // Emptied, the description takes its hints again; they agree too.
  T.Empty();
  B.AddGrid(2, 2);
  EXPECT_TRUE(PerimeterEdgesAsSearched(T));
}

TEST(MeshCoreOperations, ReverseCornerEditAnglesAndBounds) {
  MeshTestBuilder B;
  const int32_t V[6] = {B.AddVertex({0, 0, 0}), B.AddVertex({2, 0, 0}), B.AddVertex({2, 1, 0}),
                        B.AddVertex({1, 1, 0}), B.AddVertex({1, 2, 0}), B.AddVertex({0, 2, 0})};
  const int32_t Loose = B.AddVertex({50, 50, 50});
  const int32_t L = B.AddPolygon({V[0], V[1], V[2], V[3], V[4], V[5]});
  EXPECT_NEAR(B.Tables.GetPolygonCornerAngleForVertex(L, V[0]), MathPi / 2, 1e-6);
  EXPECT_NEAR(B.Tables.GetPolygonCornerAngleForVertex(L, V[3]), 3 * MathPi / 2, 1e-6);
  EXPECT_EQ(B.Tables.GetPolygonCornerAngleForVertex(L, Loose), 0.0f);

  BoundsRecord Box;
  B.Tables.ComputeBoundingBox(Box);
  EXPECT_TRUE(Box.IsValid);
  EXPECT_EQ(Box.Max.x, 2.0f);  // the loose vertex is orphaned and skipped
  EXPECT_TRUE(B.Tables.IsVertexOrphaned(Loose));
  EXPECT_FALSE(B.Tables.IsVertexOrphaned(V[0]));

  const std::vector<int32_t> Before = Ids(B.Tables.Polygons[L].PerimeterVertexInstanceIds);
  B.Tables.ReversePolygon(L);
  std::vector<int32_t> After = Ids(B.Tables.Polygons[L].PerimeterVertexInstanceIds);
  EXPECT_EQ(std::vector<int32_t>(After.rbegin(), After.rend()), Before);
  EXPECT_LT(TriangleArea(B.Tables, L, {0, 0, 1}), 0.0f);
  EXPECT_NEAR(B.Tables.GetPolygonCornerAngleForVertex(L, V[3]), 3 * MathPi / 2, 1e-6);
  EXPECT_TRUE(MeshInvariantsHold(B.Tables));

  const int32_t Replacement = B.AddInstance(V[2]);
  const int32_t Corner = 3;  // after the reversal corner 3 is V[2]
  ASSERT_EQ(B.Tables.VertexInstances[After[Corner]].VertexId, V[2]);
  B.Tables.SetPolygonCornerVertexInstance(L, Corner, Replacement);
  EXPECT_TRUE(B.Tables.VertexInstances[After[Corner]].ConnectedTriangleIds.IsEmpty());
  EXPECT_FALSE(B.Tables.VertexInstances[Replacement].ConnectedTriangleIds.IsEmpty());
  EXPECT_TRUE(MeshInvariantsHold(B.Tables));
}

TEST(MeshCoreOperations, DeletionsReportExactlyTheElementsLeftWithoutUsers) {
  MeshTestBuilder B;
  B.AddGrid(2, 1);  // two quads sharing the edge 1-4
  MeshIdList Edges, Instances, Groups, Vertices;
  B.Tables.DeletePolygon(0, &Edges, &Instances, &Groups);
  EXPECT_EQ(Edges.GetCount(), 3);  // all but the shared edge
  EXPECT_FALSE(Edges.Contains(B.Tables.GetEdgeThatConnectsVertices(1, 4)));
  EXPECT_EQ(Instances.GetCount(), 4);
  EXPECT_TRUE(Groups.IsEmpty());
  for (int32_t Instance : Instances) B.Tables.DeleteVertexInstance(Instance, &Vertices);
  EXPECT_EQ(std::set<int32_t>(Vertices.begin(), Vertices.end()), (std::set<int32_t>{0, 3}));
  Vertices.Reset();
  for (int32_t Edge : Edges) B.Tables.DeleteEdge(Edge, &Vertices);
  EXPECT_EQ(std::set<int32_t>(Vertices.begin(), Vertices.end()), (std::set<int32_t>{0, 3}));
  EXPECT_TRUE(MeshInvariantsHold(B.Tables));

  Edges.Reset();
  B.Tables.DeletePolygon(1, &Edges, nullptr, &Groups);
  EXPECT_EQ(Edges.GetCount(), 4);
  EXPECT_EQ(Ids(Groups), (std::vector<int32_t>{B.Group}));
  EXPECT_EQ(B.Tables.Triangles.GetCount(), 0);
  EXPECT_TRUE(MeshInvariantsHold(B.Tables));
}

// Random polygons over a small vertex set are created and deleted with
// their orphans; every step keeps every link rule, and the orphan reports
// name exactly the elements left without users.
TEST(MeshCoreOperations, RandomBuildAndDeleteKeepsEveryRule) {
  std::mt19937 Random(1234);
  MeshTestBuilder B;
  std::vector<int32_t> Vertices;
  for (int32_t i = 0; i < 16; ++i) Vertices.push_back(B.AddVertex({float(i % 4), float(i / 4), float(i % 3) * 0.1f}));
  for (int32_t Step = 0; Step < 400; ++Step) {
    MeshElementTables& T = B.Tables;
    if (T.Polygons.GetCount() < 6 || Random() % 3 != 0) {
      // A quad or triangle of a grid cell, corners in order.
      const int32_t x = int32_t(Random() % 3), y = int32_t(Random() % 3);
      std::vector<int32_t> Corners = {y * 4 + x, y * 4 + x + 1, (y + 1) * 4 + x + 1, (y + 1) * 4 + x};
      if (Random() % 2) Corners.erase(Corners.begin() + int32_t(Random() % 4));
      for (int32_t& C : Corners)
        if (!T.Vertices.IsValid(C)) C = T.AddVertexRecord(VertexRecord()), T.VertexAttributes.SetElementCountAtLeast(C);
      B.AddPolygon(Corners);
    } else {
      std::vector<int32_t> Live;
      for (auto It = T.Polygons.begin(); It != std::default_sentinel; ++It) Live.push_back(It.GetIndex());
      const int32_t Polygon = Live[Random() % Live.size()];
      MeshIdList Edges, Instances, Groups, FromEdges, FromInstances;
      T.DeletePolygon(Polygon, &Edges, &Instances, &Groups);
      for (auto It = T.Edges.begin(); It != std::default_sentinel; ++It)
        ASSERT_EQ(It->ConnectedTriangleIds.IsEmpty(), Edges.Contains(It.GetIndex()) || It->ConnectedTriangleIds.IsEmpty());
      for (int32_t E : Edges) ASSERT_TRUE(T.Edges[E].ConnectedTriangleIds.IsEmpty());
      for (int32_t I : Instances) ASSERT_TRUE(T.VertexInstances[I].ConnectedTriangleIds.IsEmpty());
      for (int32_t I : Instances) T.DeleteVertexInstance(I, &FromInstances);
      for (int32_t E : Edges) T.DeleteEdge(E, &FromEdges);
      // Every instance left has a triangle; every edge left has one.
      for (auto It = T.VertexInstances.begin(); It != std::default_sentinel; ++It)
        ASSERT_FALSE(It->ConnectedTriangleIds.IsEmpty());
      for (auto It = T.Edges.begin(); It != std::default_sentinel; ++It) ASSERT_FALSE(It->ConnectedTriangleIds.IsEmpty());
      for (int32_t V : FromInstances) ASSERT_TRUE(T.Vertices[V].VertexInstanceIds.IsEmpty());
      for (int32_t V : FromEdges) ASSERT_TRUE(T.Vertices[V].ConnectedEdgeIds.IsEmpty());
      if (!Groups.IsEmpty()) {
        ASSERT_TRUE(T.PolygonGroups[B.Group].PolygonIds.IsEmpty());
      }
    }
    ASSERT_TRUE(MeshInvariantsHold(B.Tables)) << "step " << Step;
    ASSERT_TRUE(PerimeterEdgesAsSearched(B.Tables)) << "step " << Step;
  }
}

std::vector<uint8_t> Save(MeshElementTables& Tables) { return SavedBytes(Tables); }

TEST(MeshDescriptionForm, RoundTripKeepsIdsFreeSlotsAndValues) {
  MeshTestBuilder B;
  B.AddGrid(3, 2);
  B.Tables.DeletePolygon(4, nullptr, nullptr, nullptr);
  B.Tables.DeletePolygon(1, nullptr, nullptr, nullptr);
  B.Tables.VertexAttributes.Find<Vector3>(VertexAttribute::Position())->GetChannel(0)[5].z = 7.5f;
  const std::vector<uint8_t> Bytes = Save(B.Tables);

  MeshElementTables Loaded;
  MemoryReader Reader(Bytes);
  Loaded.Serialize(Reader);
  ASSERT_FALSE(Reader.HasError());
  EXPECT_TRUE(MeshInvariantsHold(Loaded));
  EXPECT_EQ(Loaded.Polygons.GetCount(), 4);
  EXPECT_FALSE(Loaded.Polygons.IsValid(1));
  EXPECT_EQ(Loaded.GetPosition(5).z, 7.5f);
  EXPECT_EQ(Save(Loaded), Bytes);
  // The free lists keep their order: the next polygon takes slot 1 again.
  EXPECT_EQ(Loaded.AddPolygonRecord(PolygonRecord()), 1);
  EXPECT_EQ(B.Tables.AddPolygonRecord(PolygonRecord()), 1);
  EXPECT_EQ(Loaded.AddPolygonRecord(PolygonRecord()), 4);
}

TEST(MeshDescriptionForm, BrokenLinksAreRejectedAndLeaveTheDescriptionEmpty) {
  MeshTestBuilder B;
  B.AddGrid(1, 1);
  const std::vector<uint8_t> Good = Save(B.Tables);
  // Every 32-bit word of the stored tables changed in turn: a load either
  // fails and leaves nothing, or passes every rule.
  int32_t Rejected = 0;
  for (size_t At = 0; At + 4 <= Good.size(); At += 4) {
    for (int32_t Delta : {1, -2, 1000}) {
      std::vector<uint8_t> Bytes = Good;
      int32_t Word;
      std::memcpy(&Word, Bytes.data() + At, 4);
      Word = int32_t(uint32_t(Word) + uint32_t(Delta));
      std::memcpy(Bytes.data() + At, &Word, 4);
      MeshElementTables Loaded;
      MemoryReader Reader(Bytes);
      Loaded.Serialize(Reader);
      if (Reader.HasError()) {
        ++Rejected;
        EXPECT_EQ(Loaded.Vertices.GetSlotCount() + Loaded.Polygons.GetSlotCount() + Loaded.Edges.GetSlotCount(), 0);
        EXPECT_EQ(Loaded.VertexAttributes.GetAttributeCount(), 0);
      } else {
        EXPECT_TRUE(MeshInvariantsHold(Loaded)) << "word " << At / 4;
      }
    }
  }
  EXPECT_GT(Rejected, 10);
}

// Each broken rule the checker must see, made by hand on a good mesh.
TEST(MeshInvariantCheck, SeesEveryKindOfBrokenLink) {
  struct Case {
    const char* Name;
    void (*Break)(MeshElementTables&);
  };
  const Case Cases[] = {
      {"instance listed twice", [](MeshElementTables& T) { T.Vertices[0].VertexInstanceIds.Add(T.Vertices[0].VertexInstanceIds[0]); }},
      {"edge listed twice", [](MeshElementTables& T) { T.Vertices[0].ConnectedEdgeIds.Add(T.Vertices[0].ConnectedEdgeIds[0]); }},
      {"triangle outside its polygon", [](MeshElementTables& T) { T.Triangles[0].VertexInstanceIds[0] = T.Polygons[1].PerimeterVertexInstanceIds[0]; }},
      {"perimeter edge missing", [](MeshElementTables& T) { T.DeleteEdge(T.GetEdgeThatConnectsVertices(0, 1), nullptr); }},
      {"group without its polygon", [](MeshElementTables& T) { T.PolygonGroups[0].PolygonIds.RemoveAt(0); }},
      {"polygon names a missing triangle", [](MeshElementTables& T) { T.Polygons[0].TriangleIds[0] = 999; }},
      {"edge's polygons stale", [](MeshElementTables& T) { T.Edges[0].BorderPolygonIds[0] = 1 - T.Edges[0].BorderPolygonIds[0]; }},
      {"instance's polygon stale", [](MeshElementTables& T) { T.VertexInstances[0].SolePolygonId = PolygonId::Invalid; }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    MeshTestBuilder B;
    B.AddGrid(2, 1);
    ASSERT_TRUE(MeshInvariantsHold(B.Tables));
    C.Break(B.Tables);
    EXPECT_FALSE(MeshInvariantsHold(B.Tables));
  }
}

}  // namespace
