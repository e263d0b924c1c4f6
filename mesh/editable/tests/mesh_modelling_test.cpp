// The modelling operations: one table of cases, each checked for its exact
// result, the link rules, and undo and redo through its one compound
// change; then the edge rings and loops, slicing with the polygon index on
// and off, and the geometry of the parallel loops.
#include <functional>
#include <set>
#include <tuple>

#include "mesh/editable/tests/mesh_edit_testing.h"

namespace {

// A mesh written as plain lists, which Build turns into a real one. Vertices and polygons are
// created in list order on an empty mesh, so the indices used here are also the ids that the
// expected results name.
struct MeshShape {
  MeshShape() = default;
  MeshShape(std::vector<Vector3> InPositions, std::vector<std::vector<int32_t>> InPolygons)
      : Positions(std::move(InPositions)), Polygons(std::move(InPolygons)) {}
  std::vector<Vector3> Positions;
  std::vector<std::vector<int32_t>> Polygons;
  // Must be 0 or 1, as Build makes two groups. The list may be shorter than Polygons; the rest
  // then go to group 0.
  std::vector<int32_t> PolygonGroups;             // group index per polygon (0 by default)
  std::vector<std::pair<int32_t, int32_t>> Edges;  // made first, in this direction
  std::vector<std::pair<int32_t, int32_t>> Hard;   // made hard after the build
  // Texture coordinates of single corners: {polygon, vertex, value}.
  std::vector<std::tuple<int32_t, int32_t, Vector2>> CornerUvs;
  // SplitMeshByPlane finds the polygons to cut through this index. With it off a slice cuts
  // nothing and just sorts whole polygons by their centres.
  bool SpatialIndex = false;
};

// Two unit quads side by side: P0 = (0 1 4 3), P1 = (1 2 5 4).
MeshShape TwoQuads() {
  // The shared edge is 1-4. P0 walks it from 1 to 4 and P1 from 4 to 1, which is what equal
  // winding looks like; a case below reverses P1 to break this.
  return {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, {{0, 1, 4, 3}, {1, 2, 5, 4}}};
}
MeshShape OneQuad() { return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}}; }
MeshShape OneTriangle() { return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}; }
// The triangle shares edge 1-2 with the quad and adds vertex 4 to the right of it, so an operation
// on one polygon can be seen to affect a neighbour with another number of corners.
MeshShape QuadAndTriangle() {
  return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0.5f, 0}}, {{0, 1, 2, 3}, {1, 4, 2}}};
}
MeshShape Hexagon() {
  MeshShape S;
  for (int32_t i = 0; i < 6; ++i) {
    const float A = float(i) * MathPi / 3.0f;
    S.Positions.push_back({std::cos(A), std::sin(A), 0});
  }
  S.Polygons = {{0, 1, 2, 3, 4, 5}};
  return S;
}
// A 2 x 2 grid of unit quads; vertex 4 is the middle one.
MeshShape Grid2x2() {
  MeshShape S;
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) S.Positions.push_back({float(x), float(y), 0});
  S.Polygons = {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}};
  return S;
}
// Two quads split at the middle of their shared edge (vertex 6).
MeshShape SplitPair() {
  // Both polygons list vertex 6 between 1 and 4, so the edges 1-6 and 6-4 are shared and vertex 6
  // has no other edge.
  return {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {1, 0.5f, 0}},
          {{0, 1, 6, 4, 3}, {1, 2, 5, 4, 6}}};
}
// Two right triangles forming the unit square across the diagonal 0-2.
MeshShape TrianglePair() { return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}}; }
// Four triangles in a strip along x.
MeshShape TriangleStrip() {
  return {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
          {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}}};
}
// A strip of three quads along x: rungs (0 4), (1 5), (2 6), (3 7).
MeshShape QuadStrip() {
  MeshShape S;
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) S.Positions.push_back({float(x), float(y), 0});
  S.Polygons = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}};
  return S;
}
// A closed band of four quads around a square tube of height 1: bottom
// vertices 0..3, top vertices 4..7; the rungs (i, i + 4) are made first,
// rung FlippedRung from its top.
MeshShape Band(int32_t FlippedRung) {
  MeshShape S;
  const Vector3 Corners[4] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
  for (int32_t z = 0; z < 2; ++z)
    for (const Vector3& C : Corners) S.Positions.push_back({C.x, C.y, float(z)});
  for (int32_t i = 0; i < 4; ++i) {
    S.Polygons.push_back({i, (i + 1) % 4, (i + 1) % 4 + 4, i + 4});
    // The pair's order is the stored direction of the rung. The rungs must exist before the
    // polygons, because an edge first made by a polygon is stored the way that polygon walks it.
    // Band(2) stores 0-4, 1-5, 6-2 and 3-7; Band(-1) matches no index and flips none.
    S.Edges.push_back(i == FlippedRung ? std::pair{i + 4, i} : std::pair{i, i + 4});
  }
  return S;
}

// What one case's Run hands to its Check. The meaning of the lists depends on the operation: a
// slice puts the positive side in A, the negative side in B and the cut edges in C, while an inset
// puts inner polygons in A and side polygons in B.
struct Outcome {
  MeshIdList A, B, C, D;
  int32_t Id = -1;
  bool Done = false;
};

// Holds one mesh at a time and may build several in one test, since Build disposes of the last one
// first. The members are public because the case tables' lambdas and the free check functions work
// on the fixture from outside the class.
class ModellingTest : public ::testing::Test {
 public:
  void TearDown() override { Dispose(); }
  // Does nothing harmful when there is no mesh, so Build and TearDown can both call it without
  // asking. The pointer is cleared before the collection, so the fixture does not name a mesh that
  // may already be gone.
  void Dispose() {
    if (Mesh) Mesh->MarkForDisposal();
    Mesh = nullptr;
    CollectGarbage();
  }

  // Builds the shape through the edits with recording off (every corner's
  // texture coordinates are its position's x and y), then turns recording on.
  void Build(const MeshShape& Shape) {
    Dispose();
    Mesh = ConstructObject<EditableMesh>(nullptr);
    // Positions, texture coordinates and edge hardness are attributes, so they are registered
    // before the first element that carries values for them.
    StandardMeshAttributes::Register(MeshAttributeRegistrar{Mesh->ElementTables});
    Mesh->StartModification(MeshModificationKind::Final, true);
    MeshIdList Ids, NewEdges;
    DynArray<PolygonGroupDescription> Groups;
    Groups.AddDefaulted(2);
    Mesh->CreatePolygonGroups(Groups, Ids);
    // Copied out at once, because the same Ids list receives the results of the next creations.
    Group = {Ids[0], Ids[1]};
    DynArray<VertexDescription> Vertices;
    for (const Vector3& P : Shape.Positions) Vertices.Emplace().Values.Add(EditableMeshEditFixture::Position(P));
    Mesh->CreateVertices(Vertices, Ids);
    DynArray<EdgeDescription> Edges;
    for (const auto& [A, B] : Shape.Edges) {
      EdgeDescription& E = Edges.Emplace();
      E.Vertex0 = A;
      E.Vertex1 = B;
    }
    // Made before the polygons, which then find these edges by their vertices and use them as
    // stored. That is how a shape fixes the direction of an edge.
    if (!Edges.IsEmpty()) Mesh->CreateEdges(Edges, Ids);
    DynArray<PolygonDescription> Polygons;
    for (size_t p = 0; p < Shape.Polygons.size(); ++p) {
      PolygonDescription& D = Polygons.Emplace();
      D.Group = Group[p < Shape.PolygonGroups.size() ? size_t(Shape.PolygonGroups[p]) : 0];
      for (int32_t V : Shape.Polygons[p]) {
        PolygonCornerDescription& Corner = D.Corners.Emplace();
        Corner.Vertex = V;
        Vector2 Uv{Shape.Positions[size_t(V)].x, Shape.Positions[size_t(V)].y};
        // The scan does not stop at a match, so the last entry for a corner wins. An entry {1, 0,
        // {5, 5}} changes vertex 0 in polygon 1 alone; polygon 0 keeps (0, 0) there, and the two
        // disagree across their shared edge.
        for (const auto& [Polygon, Vertex, Value] : Shape.CornerUvs)
          if (Polygon == int32_t(p) && Vertex == V) Uv = Value;
        Corner.Values.Add(EditableMeshEditFixture::Uv(Uv));
      }
    }
    Mesh->CreatePolygons(Polygons, Ids, NewEdges);
    // Has to follow the polygons, since most edges come into being with them and are looked up
    // here by their two vertices.
    for (const auto& [A, B] : Shape.Hard) Mesh->SetEdgesHard({Edge(A, B)}, {true});
    Mesh->EndModification(false);
    ASSERT_TRUE(MeshInvariantsHold(T()));
    if (Shape.SpatialIndex) Mesh->SetSpatialIndexEnabled(true);
    // Turned on last, so the first record belongs to the operation under test and an undo leads
    // back to the built shape rather than to an empty mesh.
    Mesh->RecordingEnabled = true;
  }

  MeshElementTables& T() { return *Mesh->ElementTables; }
  int32_t Edge(int32_t A, int32_t B) { return T().GetEdgeThatConnectsVertices(A, B); }
  std::vector<int32_t> CornerVertices(int32_t Polygon) {
    MeshIdList Out;
    Mesh->GetPolygonVertices(Polygon, Out);
    return std::vector<int32_t>(Out.begin(), Out.end());
  }
  // False both for a soft edge and for two vertices without an edge; true therefore also proves
  // that the edge exists.
  bool IsHard(int32_t A, int32_t B) {
    const int32_t E = Edge(A, B);
    return E >= 0 && T().EdgeAttributes.Find<bool>(EdgeAttribute::IsHard())->GetChannel(0)[E];
  }
  // Goes from the corner to its vertex instance, because texture coordinates belong to instances
  // and two polygons may hold different values at the same vertex. The vertex must be a corner of
  // the polygon.
  Vector2 CornerUv(int32_t Polygon, int32_t Vertex) {
    const int32_t Instance =
        Mesh->GetPolygonCornerVertexInstance(Polygon, Mesh->FindPolygonCornerOfVertex(Polygon, Vertex));
    return T().VertexInstanceAttributes.Find<Vector2>(VertexInstanceAttribute::TextureCoordinate())->GetChannel(0)[Instance];
  }
  // The live polygons, "id:v v v" each, in slot order.
  std::string PolygonsText() {
    // Starts each polygon at its first stored corner, so a turned corner list counts as a
    // difference even when the outline is the same. Two quads read "0: 0 1 4 3 | 1: 1 2 5 4", and
    // freed slots leave a gap in the ids.
    std::string Out;
    for (auto It = T().Polygons.begin(); It != std::default_sentinel; ++It) {
      Out += (Out.empty() ? "" : " | ") + std::to_string(It.GetIndex()) + ":";
      for (int32_t V : CornerVertices(It.GetIndex())) Out += " " + std::to_string(V);
    }
    return Out;
  }

  EditableMesh* Mesh = nullptr;
  std::vector<int32_t> Group;
};

void ExpectPosition(ModellingTest& F, int32_t Vertex, Vector3 Want) {
  const Vector3 P = F.T().GetPosition(Vertex);
  EXPECT_NEAR(P.x, Want.x, 1e-6f) << "vertex " << Vertex;
  EXPECT_NEAR(P.y, Want.y, 1e-6f) << "vertex " << Vertex;
  EXPECT_NEAR(P.z, Want.z, 1e-6f) << "vertex " << Vertex;
}

// After a slice: every polygon lies on one side (its corners within 1e-6 of
// the plane or on the side of its list), and the two lists hold every
// polygon once.
void ExpectSlicedBy(ModellingTest& F, const Plane& P, const Outcome& O) {
  // A multiset rather than a set, so a polygon listed twice, or once on each side, differs from
  // the live polygons, which occur once each.
  std::multiset<int32_t> Listed;
  for (int32_t Side = 0; Side < 2; ++Side)
    for (int32_t Polygon : Side == 0 ? O.A : O.B) {
      Listed.insert(Polygon);
      MeshIdList Vertices;
      F.Mesh->GetPolygonVertices(Polygon, Vertices);
      for (int32_t V : Vertices) {
        const Vector3 X = F.T().GetPosition(V);
        // The signed distance from the plane, whose w is subtracted: for {1, 0, 0, 0.5} a corner
        // at x = 1 gives 0.5 and one at x = 0 gives -0.5. Corners on the cut itself pass for both
        // sides.
        const float S = P.x * X.x + P.y * X.y + P.z * X.z - P.w;
        EXPECT_TRUE(Side == 0 ? S >= -1e-6f : S <= 1e-6f) << "polygon " << Polygon << " vertex " << V;
      }
    }
  std::multiset<int32_t> Live;
  for (auto It = F.T().Polygons.begin(); It != std::default_sentinel; ++It) Live.insert(It.GetIndex());
  EXPECT_EQ(Listed, Live);
}

using IdVector = std::vector<int32_t>;
IdVector IdsOf(const MeshIdList& List) { return IdVector(List.begin(), List.end()); }

// One operation on one shape. Shape builds the start, Run performs the operation, the counts and
// Corners describe the whole mesh afterwards, and Check looks at what those cannot show, such as
// positions, hardness and returned ids.
struct ModellingCase {
  const char* Name;
  std::function<MeshShape()> Shape;
  std::function<void(ModellingTest&, Outcome&)> Run;
  // Live elements after the operation; slots freed by it do not count, though the ids in Corners
  // may run past these numbers.
  int32_t Polygons, Edges, Vertices;
  // Live polygons with their corner vertices, in slot order.
  const char* Corners;
  std::function<void(ModellingTest&, const Outcome&)> Check;
  // The recorded edits between the modification's markers; empty when the
  // operation changes nothing (then the mesh must equal its state before).
  std::vector<std::string> Records = {"not checked"};
};

MeshIdList L(std::initializer_list<int32_t> Values) { return MeshIdList(Values); }
DynArray<float> Fractions(std::initializer_list<float> Values) { return DynArray<float>(Values); }

// For cases whose counts and corner lists already say everything.
auto NoCheck = [](ModellingTest&, const Outcome&) {};

// The position p + (centre - p) * (R * Fraction + Fixed) / R of an inset
// corner of the unit quad, R being its distance to the centre.
Vector3 InsetCorner(Vector3 P, float Fixed, float Fraction) {
  // Corner (0, 0) with Fixed 0.1 and Fraction 0.25: R is about 0.7071, Scale is (0.1768 + 0.1) /
  // 0.7071, about 0.391, and the corner moves to about (0.196, 0.196). Fraction 1 with Fixed 0
  // gives Scale 1, the centre itself. A point at the centre has no R to divide by.
  const double Dx = 0.5 - P.x, Dy = 0.5 - P.y;
  const double R = std::sqrt(Dx * Dx + Dy * Dy);
  const double Scale = (R * Fraction + Fixed) / R;
  return {float(P.x + Dx * Scale), float(P.y + Dy * Scale), P.z};
}

const std::vector<std::string> CreatePolygonsRecords = {"SetEdgeAttributesChange", "DeletePolygonsChange"};

// The exact ids follow from the order of work. A batch of new polygons takes fresh slots first and
// freed ones last, the latest freed first; an operation that deletes its old polygons at the end
// leaves their ids unused. Records name the change that undoes each step, in the order the steps
// ran, so creating polygons shows up as DeletePolygonsChange. Leaving Records out skips that
// check, while a final {} says that nothing may be recorded.
const ModellingCase ModellingCases[] = {
    // ---- Simplification
    {"triangulate a quad and a triangle", QuadAndTriangle,
     [](ModellingTest& F, Outcome& O) { F.Mesh->TriangulatePolygons(L({0, 1}), O.A); }, 3, 7, 5,
     "0: 0 2 3 | 1: 1 4 2 | 2: 0 1 2",
     [](ModellingTest& F, const Outcome& O) {
       // The quad is deleted before its two triangles are made: the first gets the fresh id 2 and
       // the second the freed id 0. Polygon 1 already is a triangle and keeps its id and corners.
       EXPECT_EQ(IdsOf(O.A), (IdVector{2, 0})) << "the triangle is not reported";
       EXPECT_FALSE(F.IsHard(0, 2)) << "the diagonal is a new soft edge";
       // The new triangles must inherit from the quad: its group, and the texture coordinates of
       // its corners, where vertex 1 at x = 1 has u = 1.
       EXPECT_EQ(F.Mesh->GetGroupForPolygon(2), F.Group[0]);
       EXPECT_EQ(F.CornerUv(2, 1).x, 1.0f);
     },
     {"CreatePolygonsChange", "DeleteEdgesChange", "SetEdgeAttributesChange", "DeletePolygonsChange"}},
    {"remove the shared edge of two quads", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->RemoveEdgeMergingPolygons(F.Edge(1, 4), O.Done, O.Id); }, 1, 6, 6,
     "1: 4 3 0 1 2 5",
     [](ModellingTest& F, const Outcome& O) {
       EXPECT_TRUE(O.Done);
       EXPECT_EQ(O.Id, 1) << "the merged polygon takes the last freed id";
       EXPECT_EQ(F.Edge(1, 4), EdgeId::Invalid);
     },
     {"CreatePolygonsChange", "CreateEdgesChange", "SetEdgeAttributesChange", "DeletePolygonsChange"}},
    {"remove an edge between quads of opposite winding", [] {
       // Now both polygons walk the shared edge from 1 to 4. The expected outline is the same as
       // in the case before, so the second polygon's corners have to be turned round to the first
       // one's winding before the two are joined.
       MeshShape S = TwoQuads();
       S.Polygons[1] = {1, 4, 5, 2};
       return S;
     },
     [](ModellingTest& F, Outcome& O) { F.Mesh->RemoveEdgeMergingPolygons(F.Edge(1, 4), O.Done, O.Id); }, 1, 6, 6,
     "1: 4 3 0 1 2 5", [](ModellingTest&, const Outcome& O) { EXPECT_TRUE(O.Done); }},
    {"remove a border edge declines", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->RemoveEdgeMergingPolygons(F.Edge(0, 1), O.Done, O.Id); }, 2, 7, 6,
     "0: 0 1 4 3 | 1: 1 2 5 4",
     [](ModellingTest&, const Outcome& O) {
       EXPECT_FALSE(O.Done);
       EXPECT_EQ(O.Id, PolygonId::Invalid);
     }, {}},
    {"remove an edge between groups declines", [] {
       MeshShape S = TwoQuads();
       // The two quads lie in different groups, so a merged polygon could not keep the group of
       // both.
       S.PolygonGroups = {0, 1};
       return S;
     },
     [](ModellingTest& F, Outcome& O) { F.Mesh->RemoveEdgeMergingPolygons(F.Edge(1, 4), O.Done, O.Id); }, 2, 7, 6,
     "0: 0 1 4 3 | 1: 1 2 5 4", [](ModellingTest&, const Outcome& O) { EXPECT_FALSE(O.Done); }, {}},
    {"remove the vertex in the middle of a split edge", [] {
       MeshShape S = SplitPair();
       // Only one half of the split edge is hard, which shows whose values the joined edge takes.
       S.Hard = {{1, 6}};
       return S;
     },
     [](ModellingTest& F, Outcome& O) { F.Mesh->RemoveVertexJoiningEdges(6, O.Done, O.Id); }, 2, 7, 6,
     "2: 0 1 4 3 | 3: 1 2 5 4",
     [](ModellingTest& F, const Outcome& O) {
       // The shape has eight edges, 0 to 7. The joined edge is made while the two halves still
       // hold their slots, so it gets id 8; the rebuilt polygons get 2 and 3 for the same reason.
       EXPECT_TRUE(O.Done);
       EXPECT_EQ(O.Id, 8);
       EXPECT_EQ(F.Edge(1, 4), 8);
       EXPECT_TRUE(F.IsHard(1, 4)) << "the new edge carries the values of the vertex's first edge";
       EXPECT_FALSE(F.Mesh->IsValidVertex(6));
     }},
    {"remove a vertex of three edges declines", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->RemoveVertexJoiningEdges(1, O.Done, O.Id); }, 2, 7, 6,
     "0: 0 1 4 3 | 1: 1 2 5 4", [](ModellingTest&, const Outcome& O) { EXPECT_FALSE(O.Done); }, {}},
    {"remove a triangle's vertex declines", OneTriangle,
     [](ModellingTest& F, Outcome& O) { F.Mesh->RemoveVertexJoiningEdges(0, O.Done, O.Id); }, 1, 3, 3, "0: 0 1 2",
     [](ModellingTest&, const Outcome& O) {
       // Vertex 0 has just two edges, so their number is not the obstacle. Without it the triangle
       // would be left with two corners.
       EXPECT_FALSE(O.Done);
       EXPECT_EQ(O.Id, EdgeId::Invalid);
     }, {}},
    {"merge the two vertices of the shared edge", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->MergeVertices(L({1, 4}), O.Id); }, 2, 6, 5, "2: 0 6 3 | 3: 2 5 6",
     [](ModellingTest& F, const Outcome& O) {
       // Both quads lose a corner and become triangles around a new vertex 6. It lies at (1, 1,
       // 0), the place of vertex 4, which comes last in the given list, and not halfway between
       // the two.
       EXPECT_EQ(O.Id, 6);
       ExpectPosition(F, 6, {1, 1, 0});
       EXPECT_EQ(F.Edge(1, 4), EdgeId::Invalid);
       EXPECT_FALSE(F.Mesh->IsValidVertex(1));
       EXPECT_FALSE(F.Mesh->IsValidVertex(4));
     }},
    {"merge keeps the values of the edge leaving the run", [] {
       MeshShape S = TwoQuads();
       // Edge 4-3 leaves the merged pair on the far side in polygon 0. It does not survive as
       // such, so its hardness has to be carried to the edge that replaces it.
       S.Hard = {{4, 3}};
       return S;
     },
     [](ModellingTest& F, Outcome& O) { F.Mesh->MergeVertices(L({1, 4}), O.Id); }, 2, 6, 5, "2: 0 6 3 | 3: 2 5 6",
     [](ModellingTest& F, const Outcome&) {
       EXPECT_TRUE(F.IsHard(6, 3)) << "edge 4-3 goes on as 6-3";
       EXPECT_FALSE(F.IsHard(0, 6));
       EXPECT_FALSE(F.IsHard(6, 2));
     }},
    {"merge opposite corners of a quad declines", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->MergeVertices(L({0, 4}), O.Id); }, 2, 7, 6,
     "0: 0 1 4 3 | 1: 1 2 5 4", [](ModellingTest&, const Outcome& O) { EXPECT_EQ(O.Id, VertexId::Invalid); }, {}},
    {"merge a whole triangle declines", OneTriangle,
     [](ModellingTest& F, Outcome& O) { F.Mesh->MergeVertices(L({0, 1, 2}), O.Id); }, 1, 3, 3, "0: 0 1 2",
     [](ModellingTest&, const Outcome& O) { EXPECT_EQ(O.Id, VertexId::Invalid); }, {}},

    // ---- Extrusion
    {"extrude one quad kept together", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->ExtrudePolygons(L({0}), 0.5f, true, O.A); }, 6, 15, 10,
     "1: 1 2 5 4 | 2: 0 1 6 7 | 3: 1 4 8 6 | 4: 4 3 9 8 | 5: 3 0 7 9 | 6: 7 6 8 9",
     [](ModellingTest& F, const Outcome& O) {
       // Four side quads take ids 2 to 5 and the cap takes 6; the old quad goes last, so its id 0
       // stays free. The counts follow: four risers and four cap edges on top of seven make 15
       // edges.
       EXPECT_EQ(IdsOf(O.A), IdVector{6});
       // Clockwise is the front: the quads' normal is -z.
       ExpectPosition(F, 6, {1, 0, -0.5f});
       ExpectPosition(F, 7, {0, 0, -0.5f});
       ExpectPosition(F, 8, {1, 1, -0.5f});
       ExpectPosition(F, 9, {0, 1, -0.5f});
       // Samples of the old outline, a riser and the cap's outline, which must all be hard. Edge
       // 1-2 belongs to the quad that was not selected and keeps its softness.
       for (auto [A, B] : {std::pair{0, 1}, {1, 4}, {0, 7}, {7, 6}, {6, 8}}) EXPECT_TRUE(F.IsHard(A, B)) << A << "-" << B;
       EXPECT_FALSE(F.IsHard(1, 2));
     }},
    {"extrude one quad apart", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->ExtrudePolygons(L({0}), 0.5f, false, O.A); }, 6, 15, 10,
     "1: 1 2 5 4 | 2: 0 1 6 7 | 3: 1 4 8 6 | 4: 4 3 9 8 | 5: 3 0 7 9 | 6: 7 6 8 9",
     [](ModellingTest& F, const Outcome&) { ExpectPosition(F, 8, {1, 1, -0.5f}); }},
    {"extrude two quads kept together", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->ExtrudePolygons(L({0, 1}), 2.0f, true, O.A); }, 8, 19, 12,
     "2: 0 1 7 8 | 3: 4 3 9 6 | 4: 3 0 8 9 | 5: 1 2 10 7 | 6: 2 5 11 10 | 7: 5 4 6 11 | 8: 8 7 6 9 | 9: 7 10 11 6",
     [](ModellingTest& F, const Outcome& O) {
       // Sides rise from the six outer edges alone: six sides and two caps make eight polygons.
       // The caps share vertices 7 and 6 above the old edge 1-4, so 7 - 1 + 6 + 7 gives 19 edges.
       EXPECT_EQ(IdsOf(O.A), (IdVector{8, 9}));
       ExpectPosition(F, 6, {1, 1, -2});
       ExpectPosition(F, 7, {1, 0, -2});
       ExpectPosition(F, 11, {2, 1, -2});
       EXPECT_EQ(F.Edge(1, 4), EdgeId::Invalid) << "the inner edge goes with the selection";
       EXPECT_FALSE(F.IsHard(7, 6)) << "an inner cap edge keeps the old edge's hardness";
       EXPECT_TRUE(F.IsHard(8, 7));
       EXPECT_TRUE(F.IsHard(0, 1));
     }},
    {"extrude two quads kept together across a hard edge", [] {
       MeshShape S = TwoQuads();
       // Same shape and same ids as before; the hard inner edge is the one difference and has to
       // reach the edge 7-6 between the caps.
       S.Hard = {{1, 4}};
       return S;
     },
     [](ModellingTest& F, Outcome& O) { F.Mesh->ExtrudePolygons(L({0, 1}), 2.0f, true, O.A); }, 8, 19, 12,
     "2: 0 1 7 8 | 3: 4 3 9 6 | 4: 3 0 8 9 | 5: 1 2 10 7 | 6: 2 5 11 10 | 7: 5 4 6 11 | 8: 8 7 6 9 | 9: 7 10 11 6",
     [](ModellingTest& F, const Outcome&) { EXPECT_TRUE(F.IsHard(7, 6)); }},
    {"extrude two quads apart", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->ExtrudePolygons(L({0, 1}), 1.0f, false, O.A); }, 10, 23, 14,
     "2: 0 1 6 7 | 3: 1 4 8 6 | 4: 4 3 9 8 | 5: 3 0 7 9 | 6: 1 2 10 11 | 7: 2 5 12 10 | 8: 5 4 13 12 | "
     "9: 4 1 11 13 | 10: 7 6 8 9 | 11: 11 10 12 13",
     [](ModellingTest& F, const Outcome& O) {
       // Each quad gets four sides and a cap of its own, ten polygons in all. Vertices 6 and 11
       // both stand above vertex 1 at the same place but are separate, since the caps are not
       // joined.
       EXPECT_EQ(IdsOf(O.A), (IdVector{10, 11}));
       ExpectPosition(F, 6, {1, 0, -1});
       ExpectPosition(F, 11, {1, 0, -1});
       EXPECT_NE(F.Edge(1, 4), EdgeId::Invalid) << "both side quads hold the old shared edge";
     }},
    {"extrude by zero", OneQuad,
     [](ModellingTest& F, Outcome& O) { F.Mesh->ExtrudePolygons(L({0}), 0.0f, true, O.A); }, 5, 12, 8,
     "1: 0 1 4 5 | 2: 1 2 6 4 | 3: 2 3 7 6 | 4: 3 0 5 7 | 5: 5 4 6 7",
     [](ModellingTest& F, const Outcome&) {
       // A distance of zero still makes the sides and the cap. The new vertices lie on the old
       // ones, here 4 on vertex 1 and 7 on vertex 3, ready to be moved later.
       ExpectPosition(F, 4, {1, 0, 0});
       ExpectPosition(F, 7, {0, 1, 0});
     },
     // One creation of empty vertices, the side quads, the cap, the two
     // attribute edits and the deletion.
     {"DeleteVerticesChange", "DeleteEdgesChange", "DeleteVertexInstancesChange", "SetEdgeAttributesChange",
      "DeletePolygonsChange", "DeleteEdgesChange", "DeleteVertexInstancesChange", "SetEdgeAttributesChange",
      "DeletePolygonsChange", "DeleteEdgesChange", "DeleteVertexInstancesChange", "SetEdgeAttributesChange",
      "DeletePolygonsChange", "DeleteEdgesChange", "DeleteVertexInstancesChange", "SetEdgeAttributesChange",
      "DeletePolygonsChange", "DeleteVertexInstancesChange", "SetEdgeAttributesChange", "DeletePolygonsChange",
      "SetEdgeAttributesChange", "SetVertexAttributesChange", "CreatePolygonsChange", "CreateVertexInstancesChange"}},

    // ---- Inset and bevel
    {"inset to the centre", OneQuad,
     [](ModellingTest& F, Outcome& O) { F.Mesh->InsetPolygons(L({0}), 0.0f, 1.0f, InsetMode::InnerAndSides, O.A, O.B); },
     5, 12, 8, "0: 3 0 4 7 | 1: 0 1 5 4 | 2: 1 2 6 5 | 3: 2 3 7 6 | 4: 4 5 6 7",
     [](ModellingTest& F, const Outcome& O) {
       // The old quad is deleted first. The sides on edges 0-1, 1-2 and 2-3 take the fresh ids 1
       // to 3, the one on 3-0 takes the freed id 0, and the inner polygon follows with 4.
       EXPECT_EQ(IdsOf(O.A), IdVector{4});
       EXPECT_EQ(IdsOf(O.B), (IdVector{1, 2, 3, 0}));
       // A fraction of 1 is the full way to the centre, so the four inner corners meet in one
       // point but stay four vertices.
       for (int32_t V = 4; V < 8; ++V) ExpectPosition(F, V, {0.5f, 0.5f, 0});
       EXPECT_FALSE(F.IsHard(4, 5)) << "an inset makes soft edges";
     }},
    {"inset by nothing", OneQuad,
     [](ModellingTest& F, Outcome& O) { F.Mesh->InsetPolygons(L({0}), 0.0f, 0.0f, InsetMode::InnerAndSides, O.A, O.B); },
     5, 12, 8, "0: 3 0 4 7 | 1: 0 1 5 4 | 2: 1 2 6 5 | 3: 2 3 7 6 | 4: 4 5 6 7",
     [](ModellingTest& F, const Outcome&) {
       // With no distance the inner corners lie on the old ones, yet the topology is the same as
       // for a real inset.
       ExpectPosition(F, 4, {0, 0, 0});
       ExpectPosition(F, 6, {1, 1, 0});
     }},
    {"inset the inner polygon only", OneQuad,
     [](ModellingTest& F, Outcome& O) { F.Mesh->InsetPolygons(L({0}), 0.1f, 0.25f, InsetMode::InnerOnly, O.A, O.B); },
     1, 8, 8, "0: 4 5 6 7",
     [](ModellingTest& F, const Outcome& O) {
       // Without sides the inner polygon is the single new one and takes the freed id 0. The four
       // old edges remain without polygons beside four new ones, hence eight edges.
       EXPECT_EQ(IdsOf(O.A), IdVector{0});
       EXPECT_TRUE(O.B.IsEmpty());
       ExpectPosition(F, 4, InsetCorner({0, 0, 0}, 0.1f, 0.25f));
       ExpectPosition(F, 6, InsetCorner({1, 1, 0}, 0.1f, 0.25f));
       EXPECT_NE(F.Edge(0, 1), EdgeId::Invalid) << "the old outline stays open";
     },
     {"DeleteVerticesChange", "CreatePolygonsChange", "CreateVertexInstancesChange", "DeleteEdgesChange",
      "DeleteVertexInstancesChange", "SetEdgeAttributesChange", "DeletePolygonsChange"}},
    {"inset the sides only", OneQuad,
     [](ModellingTest& F, Outcome& O) { F.Mesh->InsetPolygons(L({0}), 0.1f, 0.25f, InsetMode::SidesOnly, O.A, O.B); },
     4, 12, 8, "0: 3 0 4 7 | 1: 0 1 5 4 | 2: 1 2 6 5 | 3: 2 3 7 6",
     [](ModellingTest& F, const Outcome& O) {
       // The ring of sides leaves a hole in the middle, whose outline is made of the sides' own
       // inner edges; the edge count is the same as with an inner polygon.
       EXPECT_TRUE(O.A.IsEmpty());
       EXPECT_EQ(IdsOf(O.B), (IdVector{1, 2, 3, 0}));
       ExpectPosition(F, 5, InsetCorner({1, 0, 0}, 0.1f, 0.25f));
     }},
    {"inset with an unknown mode", OneQuad,
     [](ModellingTest& F, Outcome& O) { F.Mesh->InsetPolygons(L({0}), 0.1f, 0.25f, InsetMode(3), O.A, O.B); }, 0, 4,
     8, "",
     [](ModellingTest& F, const Outcome&) {
       // A mode that asks for neither the inner polygon nor the sides still takes the old quad
       // away, because the deletion and the new vertices come before the mode matters. Left over
       // are the four old edges and eight vertices.
       EXPECT_TRUE(F.T().IsVertexOrphaned(4)) << "the new vertices are left without polygons";
     },
     {"DeleteVerticesChange", "CreatePolygonsChange", "CreateVertexInstancesChange"}},
    {"bevel a flat quad", OneQuad,
     [](ModellingTest& F, Outcome& O) { F.Mesh->BevelPolygons(L({0}), 0.0f, 0.5f, O.A, O.B); }, 5, 12, 8,
     "0: 3 0 4 7 | 1: 0 1 5 4 | 2: 1 2 6 5 | 3: 2 3 7 6 | 4: 4 5 6 7",
     [](ModellingTest& F, const Outcome&) {
       // Against the -z normal.
       const float Up = 0.5f * std::sqrt(0.5f);
       // The inner polygon stays in the old plane, halfway to the centre, and the old outline
       // moves off it. Up is the fraction times a corner's distance to the centre, 0.5 * 0.7071,
       // about 0.354.
       ExpectPosition(F, 4, {0.25f, 0.25f, 0});
       ExpectPosition(F, 6, {0.75f, 0.75f, 0});
       ExpectPosition(F, 0, {0, 0, Up});
       ExpectPosition(F, 2, {1, 1, Up});
       // Unlike an inset, a bevel makes hard edges, on the inner outline and on the old one.
       EXPECT_TRUE(F.IsHard(4, 5));
       EXPECT_TRUE(F.IsHard(0, 1));
     }},

    // ---- Splitting
    {"split the shared edge in the middle", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->SplitEdge(F.Edge(1, 4), Fractions({0.5f}), O.A); }, 2, 8, 7,
     "0: 0 1 6 4 3 | 1: 6 1 2 5 4",
     [](ModellingTest& F, const Outcome& O) {
       EXPECT_EQ(IdsOf(O.A), IdVector{6});
       ExpectPosition(F, 6, {1, 0.5f, 0});
       EXPECT_EQ(F.Mesh->GetPolygonCornerVertexInstance(0, 2), F.Mesh->GetPolygonCornerVertexInstance(1, 0))
           << "the quads share the new instance";
       EXPECT_EQ(F.Edge(1, 4), EdgeId::Invalid);
     },
     {"DeleteVerticesChange", "DeleteVertexInstancesChange", "CreatePolygonsChange", "CreateEdgesChange",
      "DeleteEdgesChange", "SetEdgeAttributesChange", "DeletePolygonsChange"}},
    {"split the shared edge at unsorted fractions", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->SplitEdge(F.Edge(1, 4), Fractions({0.75f, 0.25f}), O.A); }, 2, 9,
     8, "0: 0 1 6 7 4 3 | 1: 7 6 1 2 5 4",
     [](ModellingTest& F, const Outcome& O) {
       // The ids follow the fractions in rising order, not the order given. They are measured from
       // vertex 1, because polygon 0 walked the edge from 1 to 4 when it was made.
       EXPECT_EQ(IdsOf(O.A), (IdVector{6, 7}));
       ExpectPosition(F, 6, {1, 0.25f, 0});
       ExpectPosition(F, 7, {1, 0.75f, 0});
     }},
    {"split a border edge keeps the other edges", [] {
       MeshShape S = OneQuad();
       // A hard edge next to the split one. The polygon gets a new corner list, and this edge must
       // come through that with its values.
       S.Hard = {{1, 2}};
       return S;
     },
     [](ModellingTest& F, Outcome& O) { F.Mesh->SplitEdge(F.Edge(0, 1), Fractions({0.5f}), O.A); }, 1, 5, 5,
     "0: 0 4 1 2 3",
     [](ModellingTest& F, const Outcome&) {
       // The build numbers the edges 0 to 3 around the quad. Splitting frees edge 0, and one half
       // takes that id again while the other gets 4; the three other edges must not be made anew.
       EXPECT_EQ(F.Edge(4, 1), 0) << "a new edge takes the split edge's id";
       EXPECT_EQ(F.Edge(1, 2), 1);
       EXPECT_EQ(F.Edge(2, 3), 2);
       EXPECT_EQ(F.Edge(3, 0), 3);
       EXPECT_TRUE(F.IsHard(1, 2)) << "an edge the split does not touch keeps its values";
     }},
    {"split an edge at no fraction", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->SplitEdge(F.Edge(1, 4), Fractions({}), O.A); }, 2, 7, 6,
     "0: 0 1 4 3 | 1: 1 2 5 4", [](ModellingTest&, const Outcome& O) { EXPECT_TRUE(O.A.IsEmpty()); }, {}},
    {"split an edge without polygons", [] {
       MeshShape S;
       // No polygon refers to this edge, so the split has no corner list to rebuild and works on
       // the edge alone. A fraction of 0.25 over a length of 2 puts the new vertex at x = 0.5.
       S.Positions = {{0, 0, 0}, {2, 0, 0}};
       S.Edges = {{0, 1}};
       return S;
     },
     [](ModellingTest& F, Outcome& O) { F.Mesh->SplitEdge(F.Edge(0, 1), Fractions({0.25f}), O.A); }, 0, 2, 3, "",
     [](ModellingTest& F, const Outcome&) {
       EXPECT_EQ(F.Edge(0, 1), EdgeId::Invalid) << "the split edge goes";
       EXPECT_NE(F.Edge(0, 2), EdgeId::Invalid);
       EXPECT_NE(F.Edge(2, 1), EdgeId::Invalid);
       ExpectPosition(F, 2, {0.5f, 0, 0});
     }},
    {"split a quad between neighbouring corners", OneQuad,
     [](ModellingTest& F, Outcome& O) {
       DynArray<PolygonSplit> Splits;
       Splits.Emplace().Polygon = 0;
       // Corners 0 and 1 are already joined by an edge, so this cut separates nothing and the quad
       // must come out as it went in, with no new edge reported.
       Splits[0].Cuts.Add({0, 1});
       F.Mesh->SplitPolygons(Splits, O.A);
     },
     1, 4, 4, "0: 0 1 2 3", [](ModellingTest&, const Outcome& O) { EXPECT_TRUE(O.A.IsEmpty()); }},
    {"split a quad along a diagonal", OneQuad,
     [](ModellingTest& F, Outcome& O) {
       DynArray<PolygonSplit> Splits;
       Splits.Emplace().Polygon = 0;
       Splits[0].Cuts.Add({0, 2});
       F.Mesh->SplitPolygons(Splits, O.A);
     },
     2, 5, 4, "0: 2 0 1 | 1: 0 2 3",
     [](ModellingTest& F, const Outcome& O) { EXPECT_EQ(IdsOf(O.A), IdVector{F.Edge(0, 2)}); },
     {"CreatePolygonsChange", "DeleteEdgesChange", "SetEdgeAttributesChange", "DeletePolygonsChange"}},
    {"split a hexagon by two cuts", Hexagon,
     [](ModellingTest& F, Outcome& O) {
       DynArray<PolygonSplit> Splits;
       Splits.Emplace().Polygon = 0;
       // The cuts do not cross: 0-4 takes off the triangle (0 4 5), 1-3 takes off (3 1 2), and the
       // quad (1 3 4 0) stays between them.
       Splits[0].Cuts.Add({0, 4});
       Splits[0].Cuts.Add({1, 3});
       F.Mesh->SplitPolygons(Splits, O.A);
     },
     3, 8, 6, "0: 3 1 2 | 1: 0 4 5 | 2: 1 3 4 0",
     [](ModellingTest& F, const Outcome& O) { EXPECT_EQ(IdsOf(O.A), (IdVector{F.Edge(0, 4), F.Edge(1, 3)})); }},
    {"split with no cut or a cut off the polygon", TwoQuads,
     [](ModellingTest& F, Outcome& O) {
       DynArray<PolygonSplit> Splits;
       Splits.Emplace().Polygon = 0;
       Splits.Emplace().Polygon = 1;
       // Vertex 0 is not a corner of polygon 1, and polygon 0 has an entry without cuts. Neither
       // may change, and neither may keep the other from being handled.
       Splits[1].Cuts.Add({0, 5});
       F.Mesh->SplitPolygons(Splits, O.A);
     },
     2, 7, 6, "0: 0 1 4 3 | 1: 1 2 5 4", [](ModellingTest&, const Outcome& O) { EXPECT_TRUE(O.A.IsEmpty()); }},

    // ---- Edge loops
    {"edge loop at the middle of a quad strip", QuadStrip,
     [](ModellingTest& F, Outcome& O) { F.Mesh->InsertEdgeLoop(F.Edge(1, 5), Fractions({0.5f}), O.A); }, 6, 17, 12,
     "0: 11 10 2 3 | 1: 10 11 7 6 | 2: 10 9 1 2 | 3: 8 9 5 4 | 4: 9 8 0 1 | 5: 9 10 6 5",
     [](ModellingTest& F, const Outcome& O) {
       // The loop was started at the second rung, but its edges are listed from the left border,
       // since the ring that is walked begins there. Each rung gets one vertex, so the new ones
       // are 8 to 11 from left to right.
       EXPECT_EQ(IdsOf(O.A), (IdVector{F.Edge(8, 9), F.Edge(9, 10), F.Edge(10, 11)}));
       for (int32_t V = 8; V < 12; ++V) ExpectPosition(F, V, {float(V - 8), 0.5f, 0});
     }},
    {"edge loop around a closed band", [] { return Band(-1); },
     [](ModellingTest& F, Outcome& O) { F.Mesh->InsertEdgeLoop(F.Edge(0, 4), Fractions({0.5f}), O.A); }, 8, 20, 12,
     "0: 8 11 3 0 | 1: 11 8 4 7 | 2: 11 10 2 3 | 3: 10 11 7 6 | 4: 8 9 5 4 | 5: 9 8 0 1 | 6: 9 10 6 5 | 7: 10 9 1 2",
     [](ModellingTest& F, const Outcome& O) {
       EXPECT_EQ(IdsOf(O.A), (IdVector{F.Edge(8, 9), F.Edge(9, 10), F.Edge(10, 11), F.Edge(11, 8)}))
           << "the loop closes";
       // The rungs run from z = 0 to z = 1, so one loop at 0.5 puts each new vertex at half
       // height. On a closed band there are as many new edges as rungs.
       for (int32_t V = 8; V < 12; ++V) EXPECT_NEAR(F.T().GetPosition(V).z, 0.5f, 1e-6f);
     }},

    // ---- Extension
    {"extend a border edge of a quad", OneQuad,
     [](ModellingTest& F, Outcome& O) { F.Mesh->ExtendEdges(L({F.Edge(0, 1)}), false, O.A); }, 2, 7, 6,
     "0: 0 1 2 3 | 1: 1 0 4 5",
     [](ModellingTest& F, const Outcome& O) {
       // The new vertices 4 and 5 lie on vertices 0 and 1: the operation makes the new quad and
       // leaves moving it to the caller. They also take over the texture coordinates of the ends
       // they came from, u = 0 and u = 1.
       EXPECT_EQ(IdsOf(O.A), IdVector{F.Edge(4, 5)});
       ExpectPosition(F, 4, {0, 0, 0});
       ExpectPosition(F, 5, {1, 0, 0});
       EXPECT_EQ(F.CornerUv(1, 1).x, 1.0f);
       EXPECT_EQ(F.CornerUv(1, 4).x, 0.0f);
       EXPECT_EQ(F.CornerUv(1, 5).x, 1.0f);
     },
     {"DeleteVerticesChange", "DeleteEdgesChange", "DeleteEdgesChange", "DeleteVertexInstancesChange",
      "SetEdgeAttributesChange", "DeletePolygonsChange"}},
    {"extend two edges sharing their vertex", OneQuad,
     [](ModellingTest& F, Outcome& O) { F.Mesh->ExtendEdges(L({F.Edge(0, 1), F.Edge(1, 2)}), true, O.A); }, 3, 9, 7,
     "0: 0 1 2 3 | 1: 1 0 4 5 | 2: 2 1 5 6",
     [](ModellingTest& F, const Outcome& O) { EXPECT_EQ(IdsOf(O.A), (IdVector{F.Edge(4, 5), F.Edge(5, 6)})); }},
    {"extend two edges apart", OneQuad,
     [](ModellingTest& F, Outcome& O) { F.Mesh->ExtendEdges(L({F.Edge(0, 1), F.Edge(1, 2)}), false, O.A); }, 3, 10,
     8, "0: 0 1 2 3 | 1: 1 0 4 5 | 2: 2 1 6 7",
     [](ModellingTest& F, const Outcome& O) { EXPECT_EQ(IdsOf(O.A), (IdVector{F.Edge(4, 5), F.Edge(6, 7)})); }},
    {"extend the middle vertex of a grid", Grid2x2,
     [](ModellingTest& F, Outcome& O) { F.Mesh->ExtendVertices(L({4}), false, {0, 0, 0}, O.A); }, 8, 17, 10,
     "0: 0 1 4 3 | 1: 1 2 5 4 | 2: 3 4 7 6 | 3: 4 5 8 7 | 4: 4 1 9 | 5: 4 9 3 | 6: 4 5 9 | 7: 4 9 7",
     [](ModellingTest& F, const Outcome& O) {
       // Each of the four edges at vertex 4 gets a triangle to the new vertex 9, which lies at the
       // same place. Given the point (2, 0.9), as in the next case, just the edge towards vertex 5
       // gets one.
       EXPECT_EQ(IdsOf(O.A), IdVector{9});
       ExpectPosition(F, 9, {1, 1, 0});
     }},
    {"extend the middle vertex towards a point", Grid2x2,
     [](ModellingTest& F, Outcome& O) { F.Mesh->ExtendVertices(L({4}), true, {2, 0.9f, 0}, O.A); }, 5, 14, 10,
     "0: 0 1 4 3 | 1: 1 2 5 4 | 2: 3 4 7 6 | 3: 4 5 8 7 | 4: 4 5 9", NoCheck},

    // ---- Quadrangulation
    {"quadrangulate two triangles of a square", TrianglePair,
     [](ModellingTest& F, Outcome& O) { F.Mesh->QuadrangulateMesh(O.A); }, 1, 4, 4, "2: 1 2 3 0",
     [](ModellingTest& F, const Outcome& O) {
       // The quad is made while both triangles still hold ids 0 and 1, so it gets 2. The triangles
       // and the edge between them go afterwards.
       EXPECT_EQ(IdsOf(O.A), IdVector{2});
       EXPECT_EQ(F.Edge(0, 2), EdgeId::Invalid) << "the diagonal goes as an orphan";
     },
     {"SetEdgeAttributesChange", "DeletePolygonsChange", "CreatePolygonsChange", "CreateEdgesChange"}},
    {"quadrangulate across a hard edge", [] {
       MeshShape S = TrianglePair();
       // The hard edge is the diagonal both triangles share, the very edge a quad would swallow.
       S.Hard = {{0, 2}};
       return S;
     },
     [](ModellingTest& F, Outcome& O) { F.Mesh->QuadrangulateMesh(O.A); }, 2, 5, 4, "0: 0 1 2 | 1: 0 2 3",
     [](ModellingTest&, const Outcome& O) { EXPECT_TRUE(O.A.IsEmpty()); }, {}},
    {"quadrangulate across a texture seam", [] {
       MeshShape S = TrianglePair();
       // Polygon 1 gets (5, 5) at vertex 0 where polygon 0 has (0, 0). A merged quad has one value
       // per corner and could keep only one of them, so the pair must stay apart.
       S.CornerUvs = {{1, 0, {5, 5}}};
       return S;
     },
     [](ModellingTest& F, Outcome& O) { F.Mesh->QuadrangulateMesh(O.A); }, 2, 5, 4, "0: 0 1 2 | 1: 0 2 3", NoCheck, {}},
    {"quadrangulate a strip of four triangles", TriangleStrip,
     [](ModellingTest& F, Outcome& O) { F.Mesh->QuadrangulateMesh(O.A); }, 2, 7, 6, "4: 1 4 3 0 | 5: 2 5 4 1",
     [](ModellingTest&, const Outcome& O) { EXPECT_EQ(IdsOf(O.A), (IdVector{4, 5})); }},
    {"quadrangulate a strip of three triangles", [] {
       MeshShape S = TriangleStrip();
       // Triangle (0 1 4) could pair with either neighbour: with (0 4 3) it forms the unit square,
       // with (1 5 4) a slanted parallelogram. It can be used once, so the better pair has to be
       // chosen.
       S.Polygons = {{0, 1, 4}, {0, 4, 3}, {1, 5, 4}};
       return S;
     },
     [](ModellingTest& F, Outcome& O) { F.Mesh->QuadrangulateMesh(O.A); }, 2, 6, 6, "2: 1 5 4 | 3: 1 4 3 0",
     [](ModellingTest& F, const Outcome& O) {
       EXPECT_EQ(IdsOf(O.A), IdVector{3}) << "the square wins; the triangle left without a candidate stays";
       EXPECT_EQ(F.Mesh->GetPolygonCornerCount(2), 3);
     }},
    {"quadrangulate a group without triangles", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->QuadrangulateMesh(O.A); }, 2, 7, 6, "0: 0 1 4 3 | 1: 1 2 5 4",
     [](ModellingTest&, const Outcome& O) { EXPECT_TRUE(O.A.IsEmpty()); }, {}},

    // ---- Slicing (the polygon index on unless said)
    {"slice a quad through two of its edges", [] {
       MeshShape S = TwoQuads();
       S.SpatialIndex = true;
       return S;
     },
     [](ModellingTest& F, Outcome& O) { F.Mesh->SplitMeshByPlane({1, 0, 0, 0.5f}, O.A, O.B, O.C); }, 5, 13, 9,
     "0: 7 8 3 0 | 1: 1 2 5 4 | 2: 8 7 4 | 3: 7 6 1 4 | 4: 6 7 0",
     [](ModellingTest& F, const Outcome& O) {
       // The crossed quad is first split along its diagonal 0-4, then each triangle is cut into a
       // triangle and a quad. With polygon 1 left whole that makes five, and vertices 6, 7 and 8
       // lie on the cut at y = 0, 0.5 and 1.
       ExpectSlicedBy(F, {1, 0, 0, 0.5f}, O);
       EXPECT_EQ(IdsOf(O.A), (IdVector{1, 3, 2}));
       EXPECT_EQ(IdsOf(O.B), (IdVector{4, 0}));
       EXPECT_EQ(IdsOf(O.C), (IdVector{F.Edge(6, 7), F.Edge(7, 8)}));
       ExpectPosition(F, 7, {0.5f, 0.5f, 0});
       EXPECT_EQ(F.Edge(0, 4), EdgeId::Invalid) << "the diagonal both triangles share is split once";
     }},
    {"slice with the polygon index off", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->SplitMeshByPlane({1, 0, 0, 0.5f}, O.A, O.B, O.C); }, 2, 7, 6,
     "0: 0 1 4 3 | 1: 1 2 5 4",
     [](ModellingTest&, const Outcome& O) {
       // Nothing is cut; a centre on the plane counts as positive.
       EXPECT_EQ(IdsOf(O.A), (IdVector{0, 1}));
       EXPECT_TRUE(O.B.IsEmpty());
       EXPECT_TRUE(O.C.IsEmpty());
     }},
    {"slice touching two vertices", [] {
       MeshShape S = TwoQuads();
       S.SpatialIndex = true;
       return S;
     },
     [](ModellingTest& F, Outcome& O) { F.Mesh->SplitMeshByPlane({1, 0, 0, 1}, O.A, O.B, O.C); }, 2, 7, 6,
     "0: 0 1 4 3 | 1: 1 2 5 4",
     [](ModellingTest&, const Outcome& O) {
       // The plane x = 1 contains the shared edge 1-4 and crosses neither quad. The centres at x =
       // 1.5 and 0.5 decide the sides.
       EXPECT_EQ(IdsOf(O.A), IdVector{1});
       EXPECT_EQ(IdsOf(O.B), IdVector{0});
     }},
    {"slice through a triangle's corner leaves it whole", [] {
       MeshShape S = OneTriangle();
       S.SpatialIndex = true;
       return S;
     },
     [](ModellingTest& F, Outcome& O) {
       // The plane x = y passes through vertex 0 and the middle of edge 1-2, so a single edge is
       // truly crossed and there is no second point to cut to. The records still show the triangle
       // being replaced by itself.
       F.Mesh->SplitMeshByPlane({std::sqrt(0.5f), -std::sqrt(0.5f), 0, 0}, O.A, O.B, O.C);
     },
     1, 3, 3, "0: 0 1 2",
     [](ModellingTest&, const Outcome& O) {
       EXPECT_EQ(IdsOf(O.A), IdVector{0}) << "sorted by its centre, which lies on the plane";
       EXPECT_TRUE(O.C.IsEmpty());
     },
     {"CreatePolygonsChange", "SetEdgeAttributesChange", "DeletePolygonsChange"}},
    {"slice across both quads", [] {
       MeshShape S = TwoQuads();
       S.SpatialIndex = true;
       return S;
     },
     [](ModellingTest& F, Outcome& O) { F.Mesh->SplitMeshByPlane({0, 1, 0, 0.25f}, O.A, O.B, O.C); }, 9, 19, 11,
     "0: 10 9 2 | 1: 9 6 2 | 2: 9 10 5 4 | 3: 6 1 2 | 4: 6 9 4 | 5: 7 6 4 | 6: 6 7 0 1 | 7: 8 7 4 3 | 8: 7 8 0",
     [](ModellingTest& F, const Outcome& O) {
       // The second quad was rebuilt through the cut vertex on the shared
       // edge; the cut goes on from that corner.
       ExpectSlicedBy(F, {0, 1, 0, 0.25f}, O);
       // On the second quad the cut runs from vertex 6 over 9 to 10. Vertex 9 is where it meets
       // the diagonal from (2, 0) to (1, 1): a quarter of the way up x is 1.75. The piece (6 1 2)
       // lies wholly below and is listed without being cut.
       EXPECT_EQ(IdsOf(O.A), (IdVector{5, 7, 4, 2}));
       EXPECT_EQ(IdsOf(O.B), (IdVector{3, 6, 8, 1, 0}));
       // Two new edges in each quad: 8-7 and 7-6 on the left, 6-9 and 9-10 on the right.
       EXPECT_EQ(O.C.GetCount(), 4);
       ExpectPosition(F, 6, {1, 0.25f, 0});
       ExpectPosition(F, 9, {1.75f, 0.25f, 0});
     }},

    // ---- Tessellation
    {"tessellate one quad", OneQuad,
     [](ModellingTest& F, Outcome& O) { F.Mesh->TessellatePolygons(L({0}), false, O.A); }, 4, 12, 9,
     "0: 7 3 8 4 | 1: 8 0 5 4 | 2: 5 1 6 4 | 3: 6 2 7 4",
     [](ModellingTest& F, const Outcome& O) {
       // Vertex 4 is the centre and 5 to 8 are the middles of the edges in corner order. Each old
       // corner gets one quad; the last one takes the id of the deleted polygon.
       EXPECT_EQ(IdsOf(O.A), (IdVector{1, 2, 3, 0}));
       ExpectPosition(F, 4, {0.5f, 0.5f, 0});
       ExpectPosition(F, 5, {0.5f, 0, 0});
       ExpectPosition(F, 8, {0, 0.5f, 0});
       EXPECT_NEAR(F.CornerUv(1, 4).x, 0.5f, 1e-6f) << "the centre's values come from the triangle holding it";
     }},
    {"tessellate a triangle in four", OneTriangle,
     [](ModellingTest& F, Outcome& O) { F.Mesh->TessellatePolygons(L({0}), true, O.A); }, 4, 9, 6,
     "0: 4 2 5 | 1: 3 4 5 | 2: 5 0 3 | 3: 3 1 4",
     [](ModellingTest& F, const Outcome&) { ExpectPosition(F, 4, {0.5f, 0.5f, 0}); }},
    {"tessellate a triangle around its centre", OneTriangle,
     [](ModellingTest& F, Outcome& O) { F.Mesh->TessellatePolygons(L({0}), false, O.A); }, 3, 6, 4,
     "0: 2 0 3 | 1: 0 1 3 | 2: 1 2 3",
     [](ModellingTest& F, const Outcome&) { ExpectPosition(F, 3, {1.0f / 3.0f, 1.0f / 3.0f, 0}); }},
    {"tessellate two quads sharing an edge", TwoQuads,
     [](ModellingTest& F, Outcome& O) { F.Mesh->TessellatePolygons(L({0, 1}), false, O.A); }, 8, 22, 15,
     "0: 14 4 9 7 | 1: 13 5 14 7 | 2: 11 0 8 6 | 3: 8 1 9 6 | 4: 9 4 10 6 | 5: 10 3 11 6 | 6: 9 1 12 7 | "
     "7: 12 2 13 7",
     [](ModellingTest& F, const Outcome&) { ExpectPosition(F, 9, {1, 0.5f, 0}); }},
    {"tessellate a triangle beside a tessellated quad", QuadAndTriangle,
     [](ModellingTest& F, Outcome& O) { F.Mesh->TessellatePolygons(L({0, 1}), false, O.A); }, 8, 18, 11,
     "0: 2 8 6 | 1: 4 2 6 | 2: 10 0 7 5 | 3: 7 1 8 5 | 4: 8 2 9 5 | 5: 9 3 10 5 | 6: 8 1 6 | 7: 1 4 6",
     [](ModellingTest& F, const Outcome&) {
       // Only the quad adds vertices to its edges, so the triangle's one new corner is vertex 8 on
       // the side they share. Its fan around centre 6 therefore has four triangles instead of
       // three; without the extra one there would be a gap at the shared edge.
       ExpectPosition(F, 8, {1, 0.5f, 0});
       EXPECT_NE(F.Edge(8, 6), EdgeId::Invalid) << "the triangle's fan covers its new corner";
     }},
};

// Takes the modification's records as one compound change, undoes it
// (the mesh must equal Before, ids and free lists included), and redoes it.
void ExpectUndoAndRedo(ModellingTest& F, const MeshSnapshot& Before) {
  // The result has to be captured before anything is undone, as the redo is measured against it.
  // Applying a change gives back its opposite, so the undo yields the redo and no separate record
  // is needed.
  const MeshSnapshot After = TakeSnapshot(F.T());
  std::unique_ptr<MeshChange> Undo = F.Mesh->TakeRecordedChanges();
  ASSERT_NE(Undo, nullptr);
  std::unique_ptr<MeshChange> Redo = Undo->Apply(*F.Mesh);
  ASSERT_TRUE(MeshInvariantsHold(F.T()));
  // CompareSnapshots answers with a text of what differs, and an empty text means equal, so a
  // failure prints the difference itself.
  EXPECT_EQ(CompareSnapshots(Before, TakeSnapshot(F.T())), "") << "after undo";
  ASSERT_NE(Redo, nullptr);
  std::unique_ptr<MeshChange> UndoAgain = Redo->Apply(*F.Mesh);
  ASSERT_TRUE(MeshInvariantsHold(F.T()));
  EXPECT_EQ(CompareSnapshots(After, TakeSnapshot(F.T())), "") << "after redo";
}

TEST_F(ModellingTest, EachCaseGivesItsResultAndUndoesAsOneChange) {
  for (const ModellingCase& Case : ModellingCases) {
    SCOPED_TRACE(Case.Name);
    Build(Case.Shape());
    // Taken after the build and before the modification starts, since this is the state an undo
    // must restore.
    const MeshSnapshot Before = TakeSnapshot(T());
    Outcome O;
    Mesh->StartModification(MeshModificationKind::Final, true);
    Case.Run(*this, O);
    // Read while the modification is still open, so the start marker is there to drop and the end
    // marker is not yet recorded.
    std::vector<std::string> Records = RecordedClasses(*Mesh);
    Records.erase(Records.begin());
    // The default value of Records stands for a case that makes no claim about them. An empty list
    // is a claim of its own: nothing was recorded.
    if (Case.Records != std::vector<std::string>{"not checked"}) {
      EXPECT_EQ(Records, Case.Records);
    }
    Mesh->EndModification(false);
    ASSERT_TRUE(MeshInvariantsHold(T()));
    EXPECT_EQ(Mesh->GetPolygonCount(), Case.Polygons);
    EXPECT_EQ(Mesh->GetEdgeCount(), Case.Edges);
    EXPECT_EQ(Mesh->GetVertexCount(), Case.Vertices);
    EXPECT_EQ(PolygonsText(), Case.Corners);
    Case.Check(*this, O);
    // A declined operation leaves no change to take, so the undo step is passed over; comparing
    // the snapshots covers ids and free lists, which the counts above would miss.
    if (Case.Records.empty()) {
      EXPECT_EQ(CompareSnapshots(Before, TakeSnapshot(T())), "") << "a declined operation changes nothing";
      continue;
    }

    ExpectUndoAndRedo(*this, Before);
  }
}

TEST_F(ModellingTest, EdgeRingsWalkAcrossTurnAtBordersAndClose) {
  struct RingCase {
    const char* Name;
    std::function<MeshShape()> Shape;
    std::pair<int32_t, int32_t> Start;
    std::vector<std::pair<int32_t, int32_t>> Ring;
    // Ring edges stored against the edge listed before them, not against the start. In the closed
    // band 6-2 runs against 1-5, and then 3-7 runs against 6-2, so one flipped rung puts two edges
    // in this list.
    std::vector<std::pair<int32_t, int32_t>> Flipped;
    std::vector<int32_t> Crossed;
  };
  const RingCase Cases[] = {
      // From the middle rung the walk reaches the left border, turns, and
      // retraces through the start to the right border.
      // The rung 0-4 is stored downwards, the others upwards: after the turn
      // the ring starts at it, listed against the start edge, and the start
      // edge is listed against it.
      {"inside a strip", QuadStrip, {1, 5}, {{0, 4}, {1, 5}, {2, 6}, {3, 7}}, {{0, 4}, {1, 5}}, {0, 1, 2}},
      {"from a border", QuadStrip, {3, 7}, {{3, 7}, {2, 6}, {1, 5}, {0, 4}}, {{0, 4}}, {2, 1, 0}},
      {"around a closed band", [] { return Band(2); }, {0, 4}, {{0, 4}, {1, 5}, {6, 2}, {3, 7}}, {{6, 2}, {3, 7}},
       {0, 1, 2, 3}},
      // Across a quad into a triangle, whose two other edges tie; the first
      // (a border edge) ends the ring there.
      {"through a triangle", QuadAndTriangle, {0, 3}, {{0, 3}, {1, 2}, {1, 4}}, {{1, 2}}, {0, 1}},
  };
  for (const RingCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Build(Case.Shape());
    MeshIdList Ring, Flipped, Hints, Crossed;
    Mesh->FindEdgeRing(Edge(Case.Start.first, Case.Start.second), Ring, Flipped, Hints, Crossed);
    // The tables name edges by their vertices because the ids depend on the shape's build. The
    // lookup works in either direction, so a pair's order in a table just shows how the edge is
    // stored.
    const auto EdgesOf = [&](const std::vector<std::pair<int32_t, int32_t>>& Pairs) {
      IdVector Out;
      for (auto [A, B] : Pairs) Out.push_back(Edge(A, B));
      return Out;
    };
    EXPECT_EQ(IdsOf(Ring), EdgesOf(Case.Ring));
    EXPECT_EQ(IdsOf(Flipped), EdgesOf(Case.Flipped));
    EXPECT_EQ(IdsOf(Crossed), Case.Crossed);
    EXPECT_TRUE(Hints.IsEmpty());
  }
}

// Three loops at 0.25, 0.5 and 0.75 of the rungs. A loop is straight when
// each new edge joins two vertices at the same height; pairing the cuts by
// their list index alone would join 0.25 to 0.75 across a flipped rung.
TEST_F(ModellingTest, ParallelEdgeLoopsStayStraightAcrossFlippedRungs) {
  struct LoopCase {
    const char* Name;
    std::function<MeshShape()> Shape;
    std::pair<int32_t, int32_t> Start;
    // Also tells the two kinds of shape apart: the bands stand along z and are closed, the strip
    // lies in the xy plane and is open. The vertex count below depends on that.
    int32_t HeightAxis;  // 1: y, 2: z
    int32_t Polygons;
  };
  const LoopCase Cases[] = {
      {"closed band, one rung flipped", [] { return Band(2); }, {0, 4}, 2, 16},
      {"closed band, start rung flipped", [] { return Band(0); }, {4, 0}, 2, 16},
      {"strip turning at its border, one rung flipped", [] {
         MeshShape S = QuadStrip();
         // Makes all four rungs first, so their directions are chosen here and not left to the
         // polygons. Rung 5-1 is the single one stored downwards, next to the start rung 2-6.
         S.Edges = {{0, 4}, {5, 1}, {2, 6}, {3, 7}};
         return S;
       },
       {2, 6}, 1, 12},
  };
  for (const LoopCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Build(Case.Shape());
    const MeshSnapshot Before = TakeSnapshot(T());
    const int32_t OldVertices = Mesh->GetVertexCount();
    MeshIdList NewEdges;
    Mesh->StartModification(MeshModificationKind::Final, true);
    // The fractions are given out of order on purpose, so the loops cannot come out straight just
    // because the input happened to be sorted.
    Mesh->InsertEdgeLoop(Edge(Case.Start.first, Case.Start.second), Fractions({0.75f, 0.25f, 0.5f}), NewEdges);
    Mesh->EndModification(false);
    ASSERT_TRUE(MeshInvariantsHold(T()));
    EXPECT_EQ(Mesh->GetPolygonCount(), Case.Polygons) << "every crossed quad becomes four strips";
    // Three new edges for each crossed quad: 16 / 4 * 3 = 12 around the band and 12 / 4 * 3 = 9
    // along the strip.
    EXPECT_EQ(NewEdges.GetCount(), Case.Polygons / 4 * 3);
    const auto Height = [&](int32_t V) {
      const Vector3 P = T().GetPosition(V);
      return Case.HeightAxis == 1 ? P.y : P.z;
    };
    std::multiset<float> Heights;
    for (int32_t E : NewEdges) {
      int32_t A, B;
      Mesh->GetEdgeVertices(E, A, B);
      EXPECT_NEAR(Height(A), Height(B), 1e-6f) << "edge " << A << "-" << B;
      // Rounded to a quarter, because the counts below look for exact values: a height of
      // 0.2500001 becomes 0.25 and still counts.
      Heights.insert(std::round(Height(A) * 4.0f) / 4.0f);
    }
    // Equal counts at the three heights mean that each loop has its full share of edges; the
    // flatness check alone would also accept three loops at one height.
    EXPECT_EQ(Heights.count(0.25f), Heights.count(0.75f));
    EXPECT_EQ(Heights.count(0.25f), Heights.count(0.5f));
    // Three vertices for each rung. A closed band has as many rungs as quads, four; an open strip
    // of three quads has one more, also four, so twelve are expected in each case.
    EXPECT_EQ(Mesh->GetVertexCount() - OldVertices, (Case.Polygons / 4 + (Case.HeightAxis == 2 ? 0 : 1)) * 3);
    for (auto It = T().Polygons.begin(); It != std::default_sentinel; ++It)
      EXPECT_EQ(Mesh->GetPolygonCornerCount(It.GetIndex()), 4) << "polygon " << It.GetIndex();
    ExpectUndoAndRedo(*this, Before);
  }
}

// The same slice of a 4 x 3 grid with the polygon index on (every crossed
// polygon is cut and both sides are clean) and off (nothing is cut and the
// polygons are sorted by their centres).
TEST_F(ModellingTest, SlicingCutsWithTheIndexOnAndOnlySortsWithItOff) {
  // A slanted plane with a unit normal, as 0.64 + 0.36 = 1, so the distances in the checks are
  // true lengths and the 1e-6 tolerance means what it says.
  const Plane Cut{0.8f, 0.6f, 0, 1.9f};
  for (bool IndexOn : {true, false}) {
    SCOPED_TRACE(IndexOn ? "index on" : "index off");
    MeshShape S;
    for (int32_t y = 0; y <= 3; ++y)
      for (int32_t x = 0; x <= 4; ++x) S.Positions.push_back({float(x), float(y), 0});
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x)
        S.Polygons.push_back({y * 5 + x, y * 5 + x + 1, (y + 1) * 5 + x + 1, (y + 1) * 5 + x});
    S.SpatialIndex = IndexOn;
    Build(S);
    MeshIdList Candidates;
    Mesh->FindPolygonsCrossingPlane(Cut, Candidates);
    // The search for crossed polygons has no answer without the index, which is why the slice with
    // the index off finds nothing to cut.
    EXPECT_EQ(Candidates.IsEmpty(), !IndexOn);
    const MeshSnapshot Before = TakeSnapshot(T());
    Outcome O;
    Mesh->StartModification(MeshModificationKind::Final, true);
    Mesh->SplitMeshByPlane(Cut, O.A, O.B, O.C);
    Mesh->EndModification(false);
    ASSERT_TRUE(MeshInvariantsHold(T()));
    if (IndexOn) {
      ExpectSlicedBy(*this, Cut, O);
      // The cut runs through several of the unit quads, so there must be more than a few new
      // edges, and more polygons than the twelve of the grid.
      EXPECT_GT(O.C.GetCount(), 4);
      EXPECT_GT(Mesh->GetPolygonCount(), 12);
    } else {
      EXPECT_EQ(Mesh->GetPolygonCount(), 12);
      EXPECT_TRUE(O.C.IsEmpty());
      EXPECT_EQ(O.A.GetCount() + O.B.GetCount(), 12);
      for (int32_t Polygon : O.A) {
        const Vector3 C = Mesh->ComputePolygonCenter(Polygon);
        // Without cuts a polygon belongs to the side of its centre, and a centre on the plane
        // counts as positive, hence the comparison with zero included. The z term is left out
        // because the plane has none.
        EXPECT_GE(Cut.x * C.x + Cut.y * C.y - Cut.w, 0.0f);
      }
    }
    ExpectUndoAndRedo(*this, Before);
  }
}

// On a grid large enough that the operations' creations grow (and move)
// the element tables and attribute arrays while they run. One case a test:
// each builds the grid and compares whole snapshots, so together they
// would pass a test's time limit under the sanitizers.
constexpr int32_t GridSize = 16;

// 17 x 17 vertices and 256 quads, stored row by row. Row y begins at vertex y * 17, so the quad at
// x = 1, y = 2 has the corners 35, 36, 53 and 52.
MeshShape MakeGrowingGrid() {
  MeshShape Grid;
  for (int32_t y = 0; y <= GridSize; ++y)
    for (int32_t x = 0; x <= GridSize; ++x) Grid.Positions.push_back({float(x), float(y), 0});
  for (int32_t y = 0; y < GridSize; ++y)
    for (int32_t x = 0; x < GridSize; ++x)
      Grid.Polygons.push_back({y * (GridSize + 1) + x, y * (GridSize + 1) + x + 1,
                               (y + 1) * (GridSize + 1) + x + 1, (y + 1) * (GridSize + 1) + x});
  // The slice cannot cut without the index; the other operations get it as well, so they too run
  // with it switched on.
  Grid.SpatialIndex = true;
  return Grid;
}

// Relies on the build giving polygon ids in list order, 0 to 255 here.
MeshIdList AllGridPolygons() {
  MeshIdList Out;
  for (int32_t i = 0; i < GridSize * GridSize; ++i) Out.Add(i);
  return Out;
}

struct GridGrowthCase {
  const char* Name;
  void (*Run)(ModellingTest& F, Outcome& O);
  int32_t Polygons;  // -1: a slice, checked by its plane
};

// A unit normal again, 0.36 + 0.64 = 1. The line meets y = 0 at x of about 12.2 and x = 0 at y of
// about 9.1, so it crosses many of the quads on a slant.
constexpr Plane GridSlice{0.6f, 0.8f, 0, 7.3f};

// The counts come from 256 quads. Extruding apart, like a bevel, gives each four sides and a cap,
// 1280. Extruding together adds sides on the border alone, 256 + 64. Tessellation makes four of
// each. Edge 5-6 lies on the lower border, so its ring climbs one column of 16 quads, and two
// loops split each into three, adding 32.
const GridGrowthCase GridGrowthCases[] = {
    {"ExtrudeApart", [](ModellingTest& F, Outcome& O) { F.Mesh->ExtrudePolygons(AllGridPolygons(), 1.0f, false, O.A); },
     GridSize * GridSize * 5},
    {"ExtrudeTogether", [](ModellingTest& F, Outcome& O) { F.Mesh->ExtrudePolygons(AllGridPolygons(), 1.0f, true, O.A); },
     GridSize * GridSize + 4 * GridSize},
    {"Bevel", [](ModellingTest& F, Outcome& O) { F.Mesh->BevelPolygons(AllGridPolygons(), 0.05f, 0.2f, O.A, O.B); },
     GridSize * GridSize * 5},
    {"Tessellate", [](ModellingTest& F, Outcome& O) { F.Mesh->TessellatePolygons(AllGridPolygons(), false, O.A); },
     GridSize * GridSize * 4},
    {"EdgeLoop", [](ModellingTest& F, Outcome& O) { F.Mesh->InsertEdgeLoop(F.Edge(5, 6), Fractions({0.3f, 0.6f}), O.A); },
     GridSize * GridSize + 2 * GridSize},
    {"TriangulateThenQuadrangulate",
     [](ModellingTest& F, Outcome& O) {
       // Each quad becomes two triangles whose shared diagonal is soft and has no texture seam, so
       // the second step can pair them again and must arrive at the first number of polygons.
       F.Mesh->TriangulatePolygons(AllGridPolygons(), O.A);
       F.Mesh->QuadrangulateMesh(O.B);
     },
     GridSize * GridSize},
    {"Slice", [](ModellingTest& F, Outcome& O) { F.Mesh->SplitMeshByPlane(GridSlice, O.A, O.B, O.C); }, -1},
};

class GridGrowthTest : public ModellingTest, public ::testing::WithParamInterface<GridGrowthCase> {};

// Run does the whole operation inside one modification, and the result has to hold up three ways:
// the link rules, the polygon count or the sides of the plane, and snapshots of the full mesh
// after undo and redo.
TEST_P(GridGrowthTest, TheOperationSurvivesItsTablesGrowing) {
  const GridGrowthCase& Case = GetParam();
  Build(MakeGrowingGrid());
  const MeshSnapshot Before = TakeSnapshot(T());
  Outcome O;
  Mesh->StartModification(MeshModificationKind::Final, true);
  Case.Run(*this, O);
  Mesh->EndModification(false);
  ASSERT_TRUE(MeshInvariantsHold(T()));
  if (Case.Polygons >= 0) {
    EXPECT_EQ(Mesh->GetPolygonCount(), Case.Polygons);
  } else {
    ExpectSlicedBy(*this, GridSlice, O);
  }
  ExpectUndoAndRedo(*this, Before);
}

INSTANTIATE_TEST_SUITE_P(OnAGrid, GridGrowthTest, ::testing::ValuesIn(GridGrowthCases),
                         [](const ::testing::TestParamInfo<GridGrowthCase>& Info) {
                           // The case names become part of the test names, so they must be unique
                           // and made of letters, digits and underscores; the other tables, which
                           // use names just for tracing, can have spaces.
                           return std::string(Info.param.Name);
                         });

}  // namespace
