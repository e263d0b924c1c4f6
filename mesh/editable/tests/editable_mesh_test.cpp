// The editable mesh object, its topology queries and its polygon geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "host/io/archive.h"
#include "host/startup/modules.h"
#include "host/testing/fatal_error_recorder.h"
#include "host/testing/mesh_invariant_testing.h"
#include "mesh/editable/editable_mesh.h"

namespace {

std::vector<int32_t> List(const MeshIdList& Ids) { return std::vector<int32_t>(Ids.begin(), Ids.end()); }

// A mesh object with the standard attributes and helpers to fill it.
class EditableMeshFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Mesh = ConstructObject<EditableMesh>(nullptr);
    ASSERT_NE(Mesh, nullptr);
    StandardMeshAttributes::Register(MeshAttributeRegistrar{Mesh->ElementTables});
    Group = T().AddPolygonGroupRecord(PolygonGroupRecord());
    T().PolygonGroupAttributes.SetElementCountAtLeast(Group);
  }
  void TearDown() override {
    if (Mesh) Mesh->MarkForDisposal();
    CollectGarbage();
  }
  MeshElementTables& T() { return *Mesh->ElementTables; }
  int32_t Vertex(Vector3 P) {
    const int32_t Id = T().AddVertexRecord(VertexRecord());
    T().VertexAttributes.SetElementCountAtLeast(Id);
    T().VertexAttributes.Find<Vector3>(VertexAttribute::Position())->GetChannel(0)[Id] = P;
    return Id;
  }
  int32_t Polygon(const std::vector<int32_t>& Vertices) {
    std::vector<int32_t> Corners;
    for (int32_t V : Vertices) {
      const int32_t I = T().AddVertexInstanceRecord(VertexInstanceRecord());
      T().LinkVertexInstanceToVertex(I, V);
      Corners.push_back(I);
    }
    const int32_t P = T().AddPolygonRecord(PolygonRecord());
    T().CreatePolygonFromIds(P, Group, Corners.data(), int32_t(Corners.size()), nullptr);
    return P;
  }
  // Columns x Rows quads; returns the vertex ids row by row.
  std::vector<int32_t> Grid(int32_t Columns, int32_t Rows, bool CloseColumns = false) {
    std::vector<int32_t> V;
    for (int32_t y = 0; y <= Rows; ++y)
      for (int32_t x = 0; x < Columns + (CloseColumns ? 0 : 1); ++x) {
        const float A = float(x) * 2.0f * 3.14159265f / float(Columns);
        V.push_back(CloseColumns ? Vertex({std::cos(A), std::sin(A), float(y)}) : Vertex({float(x), float(y), 0}));
      }
    const int32_t Width = Columns + (CloseColumns ? 0 : 1);
    for (int32_t y = 0; y < Rows; ++y)
      for (int32_t x = 0; x < Columns; ++x) {
        const int32_t X1 = CloseColumns ? (x + 1) % Columns : x + 1;
        Polygon({V[y * Width + x], V[y * Width + X1], V[(y + 1) * Width + X1], V[(y + 1) * Width + x]});
      }
    return V;
  }

  EditableMesh* Mesh = nullptr;
  int32_t Group = -1;
};

TEST_F(EditableMeshFixture, FreshMeshIsQuietAndUnmodified) {
  EditableMesh* Fresh = ConstructObject<EditableMesh>(nullptr);
  EXPECT_EQ(Fresh->ElementTables, &Fresh->Description);
  EXPECT_FALSE(Fresh->IsBeingModified());
  EXPECT_EQ(Fresh->GetSubdivisionLevel(), 0);
  EXPECT_FALSE(Fresh->HasSubdivisionPreview());
  EXPECT_FALSE(Fresh->SpatialIndexEnabled);
  EXPECT_EQ(Fresh->ChangeList, nullptr);
  EXPECT_EQ(Fresh->Field18, 2);
  Fresh->SetTextureCoordinateCount(-3);
  EXPECT_EQ(Fresh->GetTextureCoordinateCount(), 0);
  Fresh->MarkForDisposal();
}

// Records what the mesh tells it; owns nothing of the mesh.
class RecordingObserver : public EditableMeshObserver {
  DECLARE_REFLECTED_CLASS(RecordingObserver, EditableMeshObserver)
 public:
  void OnChangeBegin(EditableMesh*, bool Starts) override { Calls.push_back(Starts ? "begin+" : "begin"); }
  void OnRebuild(EditableMesh*) override { Calls.push_back("rebuild"); }
  void OnChangeEnd(EditableMesh*, bool Final, bool Undo) override {
    Calls.push_back(std::string("end") + (Final ? "+" : "") + (Undo ? "u" : ""));
  }
  bool ObserverReadyA(EditableMesh*) override { return ReadyA; }
  bool ObserverReadyB(EditableMesh*) override { return true; }
  std::vector<std::string> Calls;
  bool ReadyA = true;
};

TEST_F(EditableMeshFixture, AfterLoadTellsTheObserversOnceAndTheBaseObserverIsFatal) {
  auto* Observer = ConstructObject<RecordingObserver>(nullptr);
  Mesh->Observers.Add(Observer);
  Mesh->AfterLoad();
  EXPECT_EQ(Observer->Calls, (std::vector<std::string>{"begin+", "rebuild", "end+"}));
  Observer->Calls.clear();
  Mesh->BeingModified = true;
  Mesh->NotifyObserversMeshChanged();
  EXPECT_EQ(Observer->Calls, (std::vector<std::string>{"rebuild"}));
  Mesh->BeingModified = false;
  EXPECT_TRUE(Mesh->AreObserversReadyA());
  Observer->ReadyA = false;
  EXPECT_FALSE(Mesh->AreObserversReadyA());

  FatalErrorRecorder Fatal;
  Observer->EditableMeshObserver::OnRequestA(Mesh);
  EXPECT_EQ(Fatal.Reports().size(), 1u);
  Mesh->Observers.Reset();
  Observer->MarkForDisposal();
}

// A provider that takes objects with a given name.
class NamedObjectProvider : public EditableMeshProvider {
 public:
  explicit NamedObjectProvider(bool Fills) : Fills(Fills) {}
  void FillSettings(ReflectedObject* Object, ComponentMeshSettings& Settings) override {
    if (Fills) Settings.SourceObject = Object;
  }
  EditableMesh* CreateMesh(ReflectedObject*, const ComponentMeshSettings& Settings) override {
    Created = ConstructObject<EditableMesh>(nullptr);
    Created->MeshSettings = Settings;
    return Created;
  }
  bool Accepts(ReflectedObject*) override { return true; }
  bool Fills;
  EditableMesh* Created = nullptr;
};

TEST_F(EditableMeshFixture, ProviderLookupSkipsProvidersThatFillNothing) {
  NamedObjectProvider Refuses(false), Takes(true);
  FeatureRegistry& Registry = GetFeatureRegistry();
  Registry.Register(EditableMeshProviderFeatureName(), &Refuses);
  EXPECT_EQ(EditableMesh::CreateForObject(Mesh, 2), nullptr);
  Registry.Register(EditableMeshProviderFeatureName(), &Takes);
  EditableMesh* Made = EditableMesh::CreateForObject(Mesh, 2);
  ASSERT_EQ(Made, Takes.Created);
  EXPECT_EQ(Made->MeshSettings.SourceObject, Mesh);
  EXPECT_EQ(Made->MeshSettings.Provider, &Takes);
  EXPECT_EQ(Made->MeshSettings.LodIndex, 2);
  Registry.Unregister(InternedName(EditableMeshProviderFeatureName()), &Refuses);
  Registry.Unregister(InternedName(EditableMeshProviderFeatureName()), &Takes);
  Made->MarkForDisposal();
}

TEST_F(EditableMeshFixture, PolygonQueriesAndTheirNeutralAnswers) {
  const int32_t A = Vertex({0, 0, 0}), B = Vertex({1, 0, 0}), C = Vertex({0, 1, 0});
  const int32_t P = Polygon({A, B, C});
  MeshIdList Edges;
  Mesh->GetPolygonPerimeterEdges(P, Edges);
  ASSERT_EQ(Edges.GetCount(), 3);
  EXPECT_EQ(Edges[0], Mesh->GetEdgeThatConnectsVertices(A, B));
  EXPECT_EQ(Edges[1], Mesh->GetEdgeThatConnectsVertices(B, C));
  EXPECT_EQ(Edges[2], Mesh->GetEdgeThatConnectsVertices(C, A));
  bool Same = false, Opposite = true;
  EXPECT_EQ(Mesh->GetVertexPairEdge(A, B, Same), Mesh->GetVertexPairEdge(B, A, Opposite));
  EXPECT_NE(Same, Opposite);

  bool Flag = true;
  for (int32_t Corner : {-1, 3}) {
    EXPECT_EQ(Mesh->GetPolygonCornerVertex(P, Corner), VertexId::Invalid);
    EXPECT_EQ(Mesh->GetPolygonPerimeterEdge(P, Corner, Flag), EdgeId::Invalid);
    EXPECT_TRUE(Flag);
  }
  EXPECT_EQ(Mesh->FindPolygonPerimeterEdgeIndex(P, C, B), 1);
  EXPECT_EQ(Mesh->FindPolygonCornerOfVertex(P, C), 2);
  // Ids that name nothing: the neutral result of each kind.
  for (int32_t Bad : {-1, 99, int32_t(0x7FFFFFFF)}) {
    EXPECT_EQ(Mesh->GetPolygonCornerCount(Bad), 0);
    EXPECT_EQ(Mesh->GetGroupForPolygon(Bad), PolygonGroupId::Invalid);
    EXPECT_EQ(Mesh->FindPolygonCornerOfVertex(Bad, A), -1);
    EXPECT_EQ(Mesh->FindPolygonPerimeterEdgeIndex(Bad, A, B), -1);
    EXPECT_EQ(Mesh->GetEdgeVertex(Bad, 0), VertexId::Invalid);
    EXPECT_EQ(Mesh->GetEdgeConnectedPolygonCount(Bad), 0);
    MeshIdList Out{5};
    Mesh->GetVertexConnectedPolygons(Bad, Out);
    EXPECT_TRUE(Out.IsEmpty());
    Mesh->GetEdgeLoopElements(Bad, Out);
    EXPECT_TRUE(Out.IsEmpty());
    EXPECT_FALSE(Mesh->IsValidEdge(Bad));
  }
}

TEST_F(EditableMeshFixture, NeighboursOnAGrid) {
  const std::vector<int32_t> V = Grid(3, 3);  // 4 x 4 vertices, 9 quads
  MeshIdList Out;
  Mesh->GetPolygonAdjacentPolygons(4, Out);  // the centre quad
  EXPECT_EQ(List(Out).size(), 4u);
  EXPECT_FALSE(Out.Contains(4));
  Mesh->GetVertexConnectedPolygons(V[5], Out);
  EXPECT_EQ(std::set<int32_t>(Out.begin(), Out.end()), (std::set<int32_t>{0, 1, 3, 4}));
  Mesh->GetVertexAdjacentVertices(V[5], Out);
  EXPECT_EQ(std::set<int32_t>(Out.begin(), Out.end()), (std::set<int32_t>{V[1], V[4], V[6], V[9]}));
  // An inner diagonal of a quad borders both its triangles: one polygon.
  const MeshIdList& Corners = T().Polygons[4].PerimeterVertexInstanceIds;
  int32_t D0 = T().VertexInstances[Corners[0]].VertexId, D2 = T().VertexInstances[Corners[2]].VertexId;
  if (T().Polygons[4].TriangleIds.GetCount() == 2) {
    const TriangleRecord& First = T().Triangles[T().Polygons[4].TriangleIds[0]];
    const TriangleRecord& Second = T().Triangles[T().Polygons[4].TriangleIds[1]];
    std::vector<int32_t> Shared;
    for (int32_t I : First.VertexInstanceIds)
      for (int32_t J : Second.VertexInstanceIds)
        if (I == J) Shared.push_back(T().VertexInstances[I].VertexId);
    ASSERT_EQ(Shared.size(), 2u);
    D0 = Shared[0];
    D2 = Shared[1];
  }
  const int32_t Diagonal = T().AddEdgeRecord(EdgeRecord());
  T().LinkEdgeToVertices(Diagonal, D0, D2);
  Mesh->GetEdgeConnectedPolygons(Diagonal, Out);
  EXPECT_EQ(List(Out), (std::vector<int32_t>{4}));
  EXPECT_EQ(Mesh->GetFirstPolygonGroup(), Group);
}

// The polygons of a triangle list as a plain walk finds them: each once,
// in triangle order.
void AddTrianglePolygons(const MeshElementTables& T, MeshIdSpan Triangles, std::vector<int32_t>& Out) {
  for (int32_t Triangle : Triangles) {
    const int32_t P = T.Triangles[Triangle].PolygonId;
    if (std::find(Out.begin(), Out.end(), P) == Out.end()) Out.push_back(P);
  }
}

// Every polygon answer of the queries equals the walk over the triangles.
::testing::AssertionResult PolygonAnswersAsWalked(const EditableMesh& Mesh) {
  const MeshElementTables& T = *Mesh.ElementTables;
  MeshIdList Out;
  std::vector<int32_t> Walked;
  // The first element of Table whose query answer is not its triangles'
  // polygons, or -1.
  const auto FirstMismatch = [&](const auto& Table, void (EditableMesh::*Query)(int32_t, MeshIdList&) const) {
    for (auto It = Table.begin(); It != std::default_sentinel; ++It) {
      (Mesh.*Query)(It.GetIndex(), Out);
      Walked.clear();
      AddTrianglePolygons(T, It->ConnectedTriangleIds, Walked);
      if (List(Out) != Walked) return It.GetIndex();
    }
    return -1;
  };
  if (const int32_t I = FirstMismatch(T.VertexInstances, &EditableMesh::GetVertexInstanceConnectedPolygons); I >= 0)
    return ::testing::AssertionFailure() << "instance " << I;
  if (const int32_t E = FirstMismatch(T.Edges, &EditableMesh::GetEdgeConnectedPolygons); E >= 0)
    return ::testing::AssertionFailure() << "edge " << E;
  for (auto It = T.Vertices.begin(); It != std::default_sentinel; ++It) {
    Walked.clear();
    for (int32_t I : It->VertexInstanceIds) AddTrianglePolygons(T, T.VertexInstances[I].ConnectedTriangleIds, Walked);
    Mesh.GetVertexConnectedPolygons(It.GetIndex(), Out);
    if (List(Out) != Walked) return ::testing::AssertionFailure() << "vertex " << It.GetIndex();
  }
  for (auto It = T.Polygons.begin(); It != std::default_sentinel; ++It) {
    Walked.clear();
    const auto& Corners = It->PerimeterVertexInstanceIds;
    const int32_t N = Corners.GetCount();
    for (int32_t i = 0; i < N; ++i) {
      const int32_t Edge = T.GetEdgeThatConnectsVertices(T.VertexInstances[Corners[i]].VertexId,
                                                         T.VertexInstances[Corners[(i + 1) % N]].VertexId);
      if (Edge == EdgeId::Invalid) continue;
      AddTrianglePolygons(T, T.Edges[Edge].ConnectedTriangleIds, Walked);
      Walked.erase(std::remove(Walked.begin(), Walked.end(), It.GetIndex()), Walked.end());
    }
    Mesh.GetPolygonAdjacentPolygons(It.GetIndex(), Out);
    if (List(Out) != Walked) return ::testing::AssertionFailure() << "polygon " << It.GetIndex();
  }
  return ::testing::AssertionSuccess();
}

// The instances' and edges' own polygon ids follow every change of their
// triangles: polygons made of shared and of own instances over the same
// cells (so edges border one, two or more polygons and instances serve
// several), deletions with their orphans, corner edits to another instance
// of the same vertex and to another vertex, reversals and loads. After each
// step every query answers as the walk over the triangles.
TEST_F(EditableMeshFixture, PolygonAnswersFollowEveryTriangleChange) {
  std::mt19937 Random(77);
  std::vector<int32_t> V, Shared;
  for (int32_t i = 0; i < 16; ++i) {
    V.push_back(Vertex({float(i % 4), float(i / 4), float(i % 3) * 0.1f}));
    Shared.push_back(T().AddVertexInstanceRecord(VertexInstanceRecord()));
    T().LinkVertexInstanceToVertex(Shared.back(), V.back());
  }
  const auto InstanceFor = [&](int32_t Vertex) {
    if (Random() % 2) return Shared[size_t(Vertex)];
    const int32_t I = T().AddVertexInstanceRecord(VertexInstanceRecord());
    T().LinkVertexInstanceToVertex(I, V[size_t(Vertex)]);
    return I;
  };
  const auto LivePolygon = [&] {
    std::vector<int32_t> Live;
    for (auto It = T().Polygons.begin(); It != std::default_sentinel; ++It) Live.push_back(It.GetIndex());
    return Live[Random() % Live.size()];
  };
  std::set<int32_t> Kinds;
  bool SawManyPolygons = false, SawSeveralPolygons = false;
  for (int32_t Step = 0; Step < 300; ++Step) {
    const uint32_t Kind = T().Polygons.GetCount() < 4 ? 0 : Random() % 5;
    Kinds.insert(int32_t(Kind));
    if (Kind == 0 || Kind == 1) {
      const int32_t x = int32_t(Random() % 2), y = int32_t(Random() % 2);
      std::vector<int32_t> Cell = {y * 4 + x, y * 4 + x + 1, (y + 1) * 4 + x + 1, (y + 1) * 4 + x};
      if (Random() % 2) Cell.erase(Cell.begin() + int32_t(Random() % 4));
      std::vector<int32_t> Corners;
      for (int32_t C : Cell) Corners.push_back(InstanceFor(C));
      const int32_t P = T().AddPolygonRecord(PolygonRecord());
      T().CreatePolygonFromIds(P, Group, Corners.data(), int32_t(Corners.size()), nullptr);
    } else if (Kind == 2) {
      // Orphaned elements go, except the shared instances, which stay for
      // later polygons.
      MeshIdList Edges, Instances, Vertices;
      T().DeletePolygon(LivePolygon(), &Edges, &Instances, nullptr);
      for (int32_t I : Instances)
        if (std::find(Shared.begin(), Shared.end(), I) == Shared.end()) T().DeleteVertexInstance(I, &Vertices);
      for (int32_t E : Edges) T().DeleteEdge(E, &Vertices);
    } else if (Kind == 3) {
      const int32_t P = LivePolygon();
      const int32_t Corner = int32_t(Random() % uint32_t(T().Polygons[P].PerimeterVertexInstanceIds.GetCount()));
      const int32_t Old = T().Polygons[P].PerimeterVertexInstanceIds[Corner];
      // The same vertex through another instance, or another vertex.
      const int32_t Vertex = Random() % 2 ? T().VertexInstances[Old].VertexId : int32_t(Random() % 16);
      const int32_t Instance = InstanceFor(Vertex);
      bool Taken = false;
      for (int32_t C : T().Polygons[P].PerimeterVertexInstanceIds)
        Taken |= C != Old && T().VertexInstances[C].VertexId == Vertex;
      if (!Taken) T().SetPolygonCornerVertexInstance(P, Corner, Instance);
    } else {
      T().ReversePolygon(LivePolygon());
      if (Step % 7 == 0) {
        std::vector<uint8_t> Bytes;
        MemoryWriter Writer(Bytes);
        T().Serialize(Writer);
        MeshElementTables Loaded;
        MemoryReader Reader(Bytes);
        Loaded.Serialize(Reader);
        ASSERT_FALSE(Reader.HasError()) << "step " << Step;
        T() = std::move(Loaded);
      }
    }
    ASSERT_TRUE(MeshInvariantsHold(T())) << "step " << Step;
    ASSERT_TRUE(PolygonAnswersAsWalked(*Mesh)) << "step " << Step;
    for (const EdgeRecord& E : T().Edges) SawManyPolygons |= E.BorderPolygonIds[0] == EdgeRecord::ManyPolygons;
    for (const VertexInstanceRecord& I : T().VertexInstances)
      SawSeveralPolygons |= I.SolePolygonId == PolygonId::Invalid && !I.ConnectedTriangleIds.IsEmpty();
  }
  EXPECT_EQ(Kinds.size(), 5u);
  // No pair was joined twice, so the neighbour answers compared above came
  // from the exact perimeter hints alone.
  EXPECT_TRUE(T().EachVertexPairJoinedOnce);
  // The cases past the records' own ids were walked too.
  EXPECT_TRUE(SawManyPolygons);
  EXPECT_TRUE(SawSeveralPolygons);
}

// The vertex and neighbour walks read the records' own polygon ids while
// the lists sit in the records and walk the triangles where they do not:
// a fan centre with more instances than its record holds, one instance
// under more triangles than its record holds, a polygon with more corners
// than the hints cover and an edge of three polygons, each beside the
// common case, all answer as the walk over the triangles.
TEST_F(EditableMeshFixture, WalksAnswerAsWalkedPastTheRecordsRooms) {
  const auto Ring = [&](Vector3 Centre, int32_t Count) {
    std::vector<int32_t> Around;
    for (int32_t i = 0; i < Count; ++i) {
      const float A = float(i) * 2.0f * 3.14159265f / float(Count);
      Around.push_back(Vertex({Centre.x + std::cos(A), Centre.y + std::sin(A), 0}));
    }
    return Around;
  };
  // A fan whose centre has an instance of its own in every triangle.
  const int32_t OwnCentre = Vertex({0, 0, 0});
  const std::vector<int32_t> OwnRing = Ring({0, 0, 0}, 7);
  for (int32_t i = 0; i < 7; ++i) Polygon({OwnCentre, OwnRing[size_t(i)], OwnRing[size_t((i + 1) % 7)]});
  // A fan whose centre has one instance for all its triangles.
  const int32_t SharedCentre = Vertex({5, 0, 0});
  const std::vector<int32_t> SharedRing = Ring({5, 0, 0}, 8);
  const int32_t SharedInstance = T().AddVertexInstanceRecord(VertexInstanceRecord());
  T().LinkVertexInstanceToVertex(SharedInstance, SharedCentre);
  for (int32_t i = 0; i < 8; ++i) {
    int32_t Corners[3] = {SharedInstance, T().AddVertexInstanceRecord(VertexInstanceRecord()),
                          T().AddVertexInstanceRecord(VertexInstanceRecord())};
    T().LinkVertexInstanceToVertex(Corners[1], SharedRing[size_t(i)]);
    T().LinkVertexInstanceToVertex(Corners[2], SharedRing[size_t((i + 1) % 8)]);
    T().CreatePolygonFromIds(T().AddPolygonRecord(PolygonRecord()), Group, Corners, 3, nullptr);
  }
  // A pentagon on the shared fan's rim, and a third polygon on one of the
  // own fan's spokes.
  const int32_t Pentagon = Polygon({SharedRing[1], SharedRing[0], Vertex({7, -1, 0}), Vertex({8, 0, 0}), Vertex({7, 1, 0})});
  Polygon({OwnCentre, OwnRing[0], Vertex({0.5f, 0, 1})});

  ASSERT_FALSE(T().Vertices[OwnCentre].VertexInstanceIds.UsesInlineStorage());
  ASSERT_FALSE(T().VertexInstances[SharedInstance].ConnectedTriangleIds.UsesInlineStorage());
  ASSERT_FALSE(T().Polygons[Pentagon].PerimeterVertexInstanceIds.UsesInlineStorage());
  ASSERT_EQ(T().Edges[T().GetEdgeThatConnectsVertices(OwnCentre, OwnRing[0])].BorderPolygonIds[0],
            EdgeRecord::ManyPolygons);
  ASSERT_TRUE(MeshInvariantsHold(T()));
  EXPECT_TRUE(PolygonAnswersAsWalked(*Mesh));
  MeshIdList Out;
  Mesh->GetVertexConnectedPolygons(SharedCentre, Out);
  EXPECT_EQ(Out.GetCount(), 8);
  Mesh->GetPolygonAdjacentPolygons(Pentagon, Out);
  EXPECT_EQ(Out.GetCount(), 1);
}

// The neighbour walk trusts a set perimeter hint. Once a pair is joined
// twice no hint is kept, so neither the second edge nor the first one's
// deletion (the search then finds the second) can leave a polygon naming
// an edge that is not its perimeter edge.
TEST_F(EditableMeshFixture, NeighboursStayRightOnceAPairIsJoinedTwice) {
  const std::vector<int32_t> V = Grid(3, 1);  // quads 0 1 2 in a row; vertices 0..3 below, 4..7 above
  MeshIdList Out;
  Mesh->GetPolygonAdjacentPolygons(1, Out);
  EXPECT_EQ(List(Out), (std::vector<int32_t>{2, 0}));  // in corner order: edges 2-6, then 5-1
  const int32_t First = T().GetEdgeThatConnectsVertices(V[1], V[5]);
  ASSERT_NE(First, EdgeId::Invalid);
  const int32_t Second = T().AddEdgeRecord(EdgeRecord());
  T().LinkEdgeToVertices(Second, V[5], V[1]);
  for (const PolygonRecord& P : T().Polygons)
    for (int32_t Hint : P.PerimeterEdgeHints) EXPECT_EQ(Hint, EdgeId::Invalid);
  ASSERT_TRUE(MeshInvariantsHold(T()));
  EXPECT_TRUE(PolygonAnswersAsWalked(*Mesh));
  T().DeleteEdge(First, nullptr);
  ASSERT_EQ(T().GetEdgeThatConnectsVertices(V[1], V[5]), Second);
  // The freed slot goes to an edge elsewhere: a hint still naming it would
  // give that edge's polygons.
  const int32_t Elsewhere = T().AddEdgeRecord(EdgeRecord());
  ASSERT_EQ(Elsewhere, First);
  T().LinkEdgeToVertices(Elsewhere, V[2], V[7]);
  ASSERT_TRUE(MeshInvariantsHold(T()));
  EXPECT_TRUE(PolygonAnswersAsWalked(*Mesh));
  // New polygons keep no hint either.
  const int32_t P = Polygon({V[3], V[2], V[7]});
  for (int32_t Hint : T().Polygons[P].PerimeterEdgeHints) EXPECT_EQ(Hint, EdgeId::Invalid);
  ASSERT_TRUE(MeshInvariantsHold(T()));
  EXPECT_TRUE(PolygonAnswersAsWalked(*Mesh));
}

TEST_F(EditableMeshFixture, EdgeLoopsAroundACylinderAndAcrossAGrid) {
  const std::vector<int32_t> Ring = Grid(6, 2, true);  // 6 around, 3 rings of vertices
  // The middle ring of edges: the edges between vertices 6..11.
  const int32_t Start = Mesh->GetEdgeThatConnectsVertices(Ring[6], Ring[7]);
  MeshIdList Loop;
  Mesh->GetEdgeLoopElements(Start, Loop);
  ASSERT_EQ(Loop.GetCount(), 6);
  EXPECT_EQ(Loop[0], Start);
  std::set<int32_t> Expected;
  for (int32_t i = 0; i < 6; ++i) Expected.insert(Mesh->GetEdgeThatConnectsVertices(Ring[6 + i], Ring[6 + (i + 1) % 6]));
  EXPECT_EQ(std::set<int32_t>(Loop.begin(), Loop.end()), Expected);
}

TEST_F(EditableMeshFixture, EdgeLoopOnAnOpenGridEndsAtTheBoundary) {
  const std::vector<int32_t> V = Grid(3, 3);
  // A vertical interior edge from (1,1) to (1,2): the loop runs x = 1 from
  // bottom to top and stops at the boundary vertices.
  MeshIdList Loop;
  Mesh->GetEdgeLoopElements(Mesh->GetEdgeThatConnectsVertices(V[5], V[9]), Loop);
  EXPECT_EQ(std::set<int32_t>(Loop.begin(), Loop.end()),
            (std::set<int32_t>{Mesh->GetEdgeThatConnectsVertices(V[1], V[5]), Mesh->GetEdgeThatConnectsVertices(V[5], V[9]),
                               Mesh->GetEdgeThatConnectsVertices(V[9], V[13])}));
}

TEST_F(EditableMeshFixture, PlaneCenterAndBasisOfASquare) {
  const int32_t A = Vertex({0, 0, 0}), B = Vertex({1, 0, 0}), C = Vertex({1, 1, 0}), D = Vertex({0, 1, 0});
  const int32_t Forward = Polygon({A, B, C, D});
  const int32_t Lifted[4] = {Vertex({0, 0, 2}), Vertex({1, 0, 2}), Vertex({1, 1, 2}), Vertex({0, 1, 2})};
  const int32_t Up = Polygon({Lifted[0], Lifted[1], Lifted[2], Lifted[3]});
  const int32_t Backward = Polygon({Lifted[3], Lifted[2], Lifted[1], Lifted[0]});
  struct Case {
    int32_t Polygon;
    Plane Expected;
  };
  const Case Cases[] = {{Forward, {0, 0, -1, 0}}, {Up, {0, 0, -1, -2}}, {Backward, {0, 0, 1, 2}}};
  for (const Case& C0 : Cases) {
    const Plane P = Mesh->ComputePolygonPlane(C0.Polygon);
    EXPECT_NEAR(P.x, C0.Expected.x, 1e-6);
    EXPECT_NEAR(P.y, C0.Expected.y, 1e-6);
    EXPECT_NEAR(P.z, C0.Expected.z, 1e-6);
    EXPECT_NEAR(P.w, C0.Expected.w, 1e-6);
  }
  const Vector3 Center = Mesh->ComputePolygonCenter(Forward);
  EXPECT_NEAR(Center.x, 0.5, 1e-6);
  EXPECT_NEAR(Center.y, 0.5, 1e-6);

  // Texture coordinates all equal: zero tangent and binormal, unit normal.
  Mesh->ComputePolygonTangentBasis(MeshIdList{Forward});
  const Vector3 N = T().PolygonAttributes.Find<Vector3>(PolygonAttribute::Normal())->GetChannel(0)[Forward];
  const Vector3 Tn = T().PolygonAttributes.Find<Vector3>(PolygonAttribute::Tangent())->GetChannel(0)[Forward];
  EXPECT_NEAR(std::sqrt(N.x * N.x + N.y * N.y + N.z * N.z), 1.0, 1e-6);
  EXPECT_EQ(Tn.x, 0.0f);
  EXPECT_EQ(Tn.y, 0.0f);
  EXPECT_EQ(Tn.z, 0.0f);

  // Texture coordinates equal to the positions: tangent +x, binormal +y.
  auto& Uvs = T().VertexInstanceAttributes.Find<Vector2>(VertexInstanceAttribute::TextureCoordinate())->GetChannel(0);
  for (int32_t I : T().Polygons[Forward].PerimeterVertexInstanceIds) {
    const Vector3 P = T().GetPosition(T().VertexInstances[I].VertexId);
    Uvs[I] = {P.x, P.y};
  }
  Mesh->ComputePolygonTangentBasis(MeshIdList{Forward});
  const Vector3 Tx = T().PolygonAttributes.Find<Vector3>(PolygonAttribute::Tangent())->GetChannel(0)[Forward];
  const Vector3 By = T().PolygonAttributes.Find<Vector3>(PolygonAttribute::Binormal())->GetChannel(0)[Forward];
  EXPECT_NEAR(Tx.x, 1.0, 1e-6);
  EXPECT_NEAR(By.y, 1.0, 1e-6);

  MeshIdList Shared;
  Mesh->ComputePolygonsSharedEdges(MeshIdList{Forward}, Shared);
  EXPECT_TRUE(Shared.IsEmpty());
  Mesh->ComputePolygonsSharedEdges(MeshIdList{Up, Backward}, Shared);
  EXPECT_EQ(Shared.GetCount(), 4);
}

TEST_F(EditableMeshFixture, DegenerateAndSingleVertexGeometry) {
  const int32_t A = Vertex({0, 0, 0}), B = Vertex({1, 1, 1}), C = Vertex({2, 2, 2});
  const int32_t Line = Polygon({A, B, C});
  const Plane P = Mesh->ComputePolygonPlane(Line);
  EXPECT_LT(P.x * P.x + P.y * P.y + P.z * P.z, 1e-6);
  Mesh->ComputePolygonTangentBasis(MeshIdList{Line});
  const Vector3 N = T().PolygonAttributes.Find<Vector3>(PolygonAttribute::Normal())->GetChannel(0)[Line];
  EXPECT_EQ(N.x * N.x + N.y * N.y + N.z * N.z, 0.0f);

  EditableMesh* Single = ConstructObject<EditableMesh>(nullptr);
  StandardMeshAttributes::Register(MeshAttributeRegistrar{Single->ElementTables});
  MeshElementTables& S = *Single->ElementTables;
  const int32_t V = S.AddVertexRecord(VertexRecord());
  S.VertexAttributes.SetElementCountAtLeast(V);
  S.VertexAttributes.Find<Vector3>(VertexAttribute::Position())->GetChannel(0)[V] = {1, 2, 3};
  const int32_t I = S.AddVertexInstanceRecord(VertexInstanceRecord());
  S.LinkVertexInstanceToVertex(I, V);
  const BoxSphereBounds Bounds = Single->ComputeBoundingBoxAndSphere();
  EXPECT_EQ(Bounds.Origin.x, 1.0f);
  EXPECT_EQ(Bounds.Origin.z, 3.0f);
  EXPECT_EQ(Bounds.BoxExtent.y, 0.0f);
  EXPECT_EQ(Bounds.SphereRadius, 0.0f);
  Single->MarkForDisposal();
}

}  // namespace

DEFINE_REFLECTED_CLASS(RecordingObserver, u"/Script/EditableMeshTests", 0)
