// Polygon creation batches against polygons made one at a time by the
// general operations (each corner pair searched for its edge, the missing
// ones made through CreateEdges, CreatePolygonFromIds searching every edge
// again). The batch hands the edges it found to the polygon and its
// triangles, and appends to tables without free slots instead of making
// free slots first; every id, list order, stored byte, derived link,
// pending set and notification must be those of the reference.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mesh/editable/tests/mesh_edit_testing.h"
#include "mesh/editable/tests/mesh_test_builder.h"

namespace creation_batches {

// A corner: an existing instance (Vertex -1), or a vertex for a new
// instance (Instance -1), or both.
struct Corner {
  int32_t Instance;
  int32_t Vertex;
};
struct Polygon {
  std::vector<Corner> Corners;
  int32_t RequestedId = PolygonId::Invalid;
};

// Vertices 0..14: a 5 x 3 grid in the XY plane, v(x, y) = 5y + x; 15 and
// 16 lie above it (z = 1).
int32_t V(int32_t x, int32_t y) { return 5 * y + x; }
std::vector<Corner> ByVertex(std::vector<int32_t> Vertices) {
  std::vector<Corner> Out;
  for (int32_t Vertex : Vertices) Out.push_back({VertexInstanceId::Invalid, Vertex});
  return Out;
}
std::vector<Corner> Quad(int32_t x, int32_t y) { return ByVertex({V(x, y), V(x + 1, y), V(x + 1, y + 1), V(x, y + 1)}); }

struct Case {
  const char* Name;
  // What the mesh holds before the batch (the same in both meshes).
  std::function<void(EditableMesh&)> Before;
  std::vector<Polygon> Batch;
};

DynArray<PolygonDescription> Describe(EditableMesh& Mesh, const std::vector<Polygon>& Batch) {
  DynArray<PolygonDescription> Out;
  for (const Polygon& P : Batch) {
    PolygonDescription& D = Out.Emplace();
    D.Group = 0;
    D.RequestedId = P.RequestedId;
    for (const Corner& C : P.Corners) {
      PolygonCornerDescription& Made = D.Corners.Emplace();
      Made.VertexInstance = C.Instance;
      Made.Vertex = C.Vertex;
      if (C.Instance < 0) {
        MeshAttributeValue& Uv = Made.Values.Emplace();
        Uv.Name = VertexInstanceAttribute::TextureCoordinate();
        Uv.Tag = MeshValueTag(MeshValueType::Vector2);
        const Vector3 Position = Mesh.ElementTables->GetPosition(C.Vertex);
        Uv.Vector2Value = {Position.x, Position.y};
      }
    }
  }
  return Out;
}

void Create(EditableMesh& Mesh, const std::vector<Polygon>& Batch) {
  MeshIdList Polygons, NewEdges;
  Mesh.CreatePolygons(Describe(Mesh, Batch), Polygons, NewEdges);
}

// The reference: the batch's polygons one at a time by the general steps.
void CreateOneByOne(EditableMesh& Mesh, const DynArray<PolygonDescription>& Batch, MeshIdList& OutPolygons,
                    MeshIdList& OutNewEdges) {
  MeshElementTables& T = *Mesh.ElementTables;
  OutPolygons.Reset();
  OutNewEdges.Reset();
  T.Polygons.Reserve(T.Polygons.GetSlotCount() + Batch.GetCount() - T.Polygons.GetFreeCount());
  for (const PolygonDescription& D : Batch) {
    const int32_t N = D.Corners.GetCount();
    std::vector<int32_t> Vertices;
    for (const PolygonCornerDescription& C : D.Corners)
      Vertices.push_back(C.Vertex >= 0 ? C.Vertex : T.VertexInstances[C.VertexInstance].VertexId);
    DynArray<EdgeDescription> Missing;
    for (int32_t i = 0; i < N; ++i) {
      const int32_t A = Vertices[size_t(i)], B = Vertices[size_t((i + 1) % N)];
      bool Listed = T.GetEdgeThatConnectsVertices(A, B) != EdgeId::Invalid;
      for (const EdgeDescription& E : Missing)
        Listed |= (E.Vertex0 == A && E.Vertex1 == B) || (E.Vertex0 == B && E.Vertex1 == A);
      if (Listed) continue;
      EdgeDescription& E = Missing.Emplace();
      E.Vertex0 = A;
      E.Vertex1 = B;
    }
    MeshIdList Made;
    if (!Missing.IsEmpty()) Mesh.CreateEdges(Missing, Made);
    OutNewEdges.Append(Made);
    DynArray<VertexInstanceDescription> NewInstances;
    for (const PolygonCornerDescription& C : D.Corners) {
      if (C.VertexInstance >= 0) continue;
      VertexInstanceDescription& I = NewInstances.Emplace();
      I.Vertex = C.Vertex;
      I.Values = C.Values;
    }
    MeshIdList Instances;
    if (!NewInstances.IsEmpty()) Mesh.CreateVertexInstances(NewInstances, Instances);
    std::vector<int32_t> Corners;
    int32_t Next = 0;
    for (const PolygonCornerDescription& C : D.Corners)
      Corners.push_back(C.VertexInstance >= 0 ? C.VertexInstance : Instances[Next++]);
    int32_t Id = D.RequestedId;
    if (Id < 0) Id = T.Polygons.Add(PolygonRecord());
    else T.Polygons.AllocateSlotAt(Id);
    MeshIdList Discarded;
    T.CreatePolygonFromIds(Id, D.Group, Corners.data(), N, &Discarded);
    OutPolygons.Add(Id);
  }
  for (EditableMeshObserver* Observer : Mesh.Observers) Observer->OnPolygonsCreated(&Mesh, OutPolygons);
  for (int32_t Polygon : OutPolygons) {
    Mesh.PendingTangentPolygons.Add(Polygon);
    Mesh.PendingRetriangulatePolygons.Add(Polygon);
  }
}

// A pending set in its order, each element found by its key.
std::string PendingText(const HashSet<int32_t>& Set) {
  std::string Out;
  for (int32_t Id : Set) Out += std::to_string(Id) + (Set.Contains(Id) ? " " : "(lost) ");
  return Out;
}

// What the stored form leaves out: the hints and the polygons kept with
// instances and edges.
std::string DerivedLinks(const MeshElementTables& T) {
  std::string Out = T.EachVertexPairJoinedOnce ? "once;" : "doubled;";
  for (auto It = T.Polygons.begin(); It != std::default_sentinel; ++It)
    for (int32_t Hint : It->PerimeterEdgeHints) Out += std::to_string(Hint) + ",";
  Out += ";";
  for (auto It = T.VertexInstances.begin(); It != std::default_sentinel; ++It)
    Out += std::to_string(It->SolePolygonId) + ",";
  Out += ";";
  for (auto It = T.Edges.begin(); It != std::default_sentinel; ++It)
    Out += std::to_string(It->BorderPolygonIds[0]) + "/" + std::to_string(It->BorderPolygonIds[1]) + ",";
  return Out;
}

class CreationBatchTest : public ::testing::Test {
 public:
  EditableMesh* Make() {
    EditableMesh* Mesh = ConstructObject<EditableMesh>(nullptr);
    Meshes.push_back(Mesh);
    StandardMeshAttributes::Register(MeshAttributeRegistrar{Mesh->ElementTables});
    MeshIdList Ids;
    DynArray<PolygonGroupDescription> Groups;
    Groups.AddDefaulted(1);
    Mesh->CreatePolygonGroups(Groups, Ids);
    DynArray<VertexDescription> Vertices;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x) Vertices.Emplace().Values.Add(MakePositionValue({float(x), float(y), 0}));
    Vertices.Emplace().Values.Add(MakePositionValue({1.5f, 0.5f, 1}));
    Vertices.Emplace().Values.Add(MakePositionValue({3.5f, 1.5f, 1}));
    Mesh->CreateVertices(Vertices, Ids);
    EditLogObserver* Log = ConstructObject<EditLogObserver>(nullptr);
    Observers.push_back(Log);
    Mesh->Observers.Add(Log);
    return Mesh;
  }
  void TearDown() override {
    for (EditableMesh* Mesh : Meshes) {
      Mesh->Observers.Reset();
      Mesh->MarkForDisposal();
    }
    for (EditLogObserver* Log : Observers) Log->MarkForDisposal();
    CollectGarbage();
  }
  std::vector<EditableMesh*> Meshes;
  std::vector<EditLogObserver*> Observers;
};

void DeletePolygon(EditableMesh& Mesh, int32_t Polygon) {
  MeshIdList Ids;
  Ids.Add(Polygon);
  Mesh.DeletePolygons(Ids, false, false, false, false);
}

void AddEdge(EditableMesh& Mesh, int32_t A, int32_t B) {
  DynArray<EdgeDescription> Edges;
  Edges.Emplace().Vertex0 = A;
  Edges.Last().Vertex1 = B;
  MeshIdList Ids;
  Mesh.CreateEdges(Edges, Ids);
}

TEST_F(CreationBatchTest, BatchesGiveWhatPolygonsMadeOneAtATimeGive) {
  const std::vector<Case> Cases = {
      {"quads and triangles on a fresh mesh", [](EditableMesh&) {},
       {{Quad(0, 0)}, {Quad(1, 0)}, {Quad(0, 1)}, {ByVertex({V(1, 1), V(2, 1), V(2, 2)})},
        {ByVertex({V(1, 1), V(2, 2), V(1, 2)})}}},
      // Freed polygon and triangle slots, fewer than the batch needs: the
      // new slots are taken first, then the freed ones.
      {"freed triangle slots", [](EditableMesh& M) {
         Create(M, {{Quad(0, 0)}, {Quad(1, 0)}, {Quad(2, 0)}});
         DeletePolygon(M, 1);
       },
       {{Quad(1, 0)}, {Quad(1, 1)}, {Quad(3, 0)}}},
      // A reflex corner takes the other diagonal; a hexagon goes through
      // the ear clip; a quad with three corners on a line has no plane
      // and is fanned; a quad off the plane.
      {"shapes", [](EditableMesh&) {},
       {{ByVertex({V(1, 2), V(0, 0), V(4, 0), V(2, 1)})},
        {ByVertex({V(2, 0), V(4, 0), V(4, 1), V(3, 1), V(3, 2), V(2, 2)})},
        {ByVertex({V(0, 1), V(1, 1), V(2, 1), V(1, 1)})},
        {ByVertex({V(1, 0), 15, V(2, 1), V(1, 1)})}}},
      // A polygon that uses vertex pairs twice.
      {"pairs met twice in a polygon", [](EditableMesh&) {},
       {{ByVertex({V(0, 0), V(1, 0), V(1, 1), V(1, 0)})}, {ByVertex({V(0, 1), V(1, 1), V(0, 2)})}}},
      // Corners naming instances; one names an instance and another vertex,
      // whose edges are made while the polygon takes the instance's.
      {"corners of existing instances", [](EditableMesh& M) { Create(M, {{Quad(0, 0)}}); },
       {{{{0, -1}, {1, -1}, {-1, V(1, 1)}, {-1, V(0, 1)}}},
        {{{1, -1}, {-1, V(2, 0)}, {-1, V(2, 1)}, {2, -1}}},
        {{{2, V(2, 2)}, {-1, V(3, 1)}, {-1, V(3, 2)}}}}},
      // A pair joined by two edges: the triangles search their edges.
      {"a doubled pair", [](EditableMesh& M) {
         Create(M, {{Quad(0, 0)}});
         AddEdge(M, V(1, 1), V(1, 0));
       },
       {{Quad(1, 0)}, {Quad(1, 1)}, {Quad(0, 1)}}},
      // An edge along a quad's diagonal before the quad: both triangles
      // lie on it.
      {"an edge along a diagonal", [](EditableMesh& M) {
         AddEdge(M, V(0, 0), V(1, 1));
         AddEdge(M, V(3, 1), V(2, 0));
       },
       {{Quad(0, 0)}, {ByVertex({V(3, 0), V(3, 1), V(2, 1), V(2, 0)})}}},
      // Perimeters along the diagonals of earlier polygons: the new edges
      // border those polygons' triangles.
      {"a perimeter along an earlier diagonal", [](EditableMesh& M) { Create(M, {{Quad(0, 0)}, {Quad(2, 0)}}); },
       {{ByVertex({V(0, 0), V(1, 1), V(2, 0)})}, {ByVertex({V(2, 0), V(3, 1), V(4, 0)})}}},
      // Requested ids: a freed slot and one past the end.
      {"requested ids", [](EditableMesh& M) {
         Create(M, {{Quad(0, 0)}, {Quad(1, 0)}});
         DeletePolygon(M, 0);
       },
       {{Quad(0, 0), 0}, {Quad(1, 1), 6}, {Quad(2, 0)}}},
      {"no polygons", [](EditableMesh&) {}, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EditableMesh& Batched = *Make();
    EditableMesh& Single = *Make();
    C.Before(Batched);
    C.Before(Single);
    Observers[Observers.size() - 2]->Log.clear();
    Observers.back()->Log.clear();
    const DynArray<PolygonDescription> Descriptions = Describe(Batched, C.Batch);
    MeshIdList Polygons, NewEdges, ExpectedPolygons, ExpectedNewEdges;
    Batched.CreatePolygons(Descriptions, Polygons, NewEdges);
    CreateOneByOne(Single, Descriptions, ExpectedPolygons, ExpectedNewEdges);
    EXPECT_EQ(IdsText(Polygons), IdsText(ExpectedPolygons));
    EXPECT_EQ(IdsText(NewEdges), IdsText(ExpectedNewEdges));
    EXPECT_EQ(Observers[Observers.size() - 2]->Log, Observers.back()->Log);
    EXPECT_EQ(PendingText(Batched.PendingTangentPolygons), PendingText(Single.PendingTangentPolygons));
    EXPECT_EQ(PendingText(Batched.PendingRetriangulatePolygons), PendingText(Single.PendingRetriangulatePolygons));
    EXPECT_TRUE(MeshInvariantsHold(*Batched.ElementTables));
    EXPECT_EQ(SavedBytes(*Batched.ElementTables), SavedBytes(*Single.ElementTables));
    EXPECT_EQ(DerivedLinks(*Batched.ElementTables), DerivedLinks(*Single.ElementTables));
    EXPECT_EQ(Batched.ElementTables->TriangleAttributes.GetElementCount(),
              Single.ElementTables->TriangleAttributes.GetElementCount());
  }
}

}  // namespace creation_batches

namespace creation_batches {

std::string FreeSlots(const MeshElementTable<VertexInstanceRecord>& Table) {
  std::string Out;
  Table.GetSlots().ForEachFreeSlot([&](int32_t Index) { Out += std::to_string(Index) + " "; });
  return Out;
}

// An instance batch reads its descriptions once: a requested id among the
// others must leave the ids, the free list, the slot count and the
// attribute sizes that looking for requested ids first gives.
TEST_F(CreationBatchTest, RequestedIdsAmongTheOthersKeepTheSlotsOfTheLookAhead) {
  struct IdCase {
    const char* Name;
    bool FreeTwo;  // instances 1 and 2 of four freed before the batch
    std::vector<int32_t> Requested;
    const char* Ids;
    const char* Free;
    int32_t Slots;
  };
  const IdCase Cases[] = {
      {"appends only", false, {-1, -1, -1}, "[0,1,2]", "", 3},
      {"a later slot in the middle", false, {-1, -1, 9, -1}, "[0,1,9,8]", "7 6 5 4 2 3 ", 10},
      {"a requested id first", false, {5, -1, -1}, "[5,4,3]", "0 1 2 ", 6},
      {"new slots before the freed ones", true, {-1, -1, -1, -1}, "[4,5,1,2]", "", 6},
      {"a freed slot in the middle", true, {-1, 1, -1, -1}, "[4,1,5,2]", "", 6},
      {"a freed slot after the new ones", true, {-1, -1, 1, -1}, "[4,5,1,2]", "", 6},
      {"fewer than the freed slots", true, {-1}, "[1]", "2 ", 4},
  };
  for (const IdCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EditableMesh& Mesh = *Make();
    MeshElementTables& T = *Mesh.ElementTables;
    MeshIdList Ids;
    if (C.FreeTwo) {
      DynArray<VertexInstanceDescription> Four;
      for (int32_t i = 0; i < 4; ++i) Four.Emplace().Vertex = i;
      Mesh.CreateVertexInstances(Four, Ids);
      MeshIdList Freed;
      Freed.Add(2);
      Freed.Add(1);
      Mesh.DeleteVertexInstances(Freed, false);
    }
    DynArray<VertexInstanceDescription> Batch;
    for (int32_t Id : C.Requested) {
      VertexInstanceDescription& D = Batch.Emplace();
      D.Vertex = int32_t(Batch.GetCount()) % 3;
      D.RequestedId = Id;
    }
    Mesh.CreateVertexInstances(Batch, Ids);
    EXPECT_EQ(IdsText(Ids), C.Ids);
    EXPECT_EQ(FreeSlots(T.VertexInstances), C.Free);
    EXPECT_EQ(T.VertexInstances.GetSlotCount(), C.Slots);
    EXPECT_EQ(T.VertexInstanceAttributes.GetElementCount(), C.Slots);
    EXPECT_TRUE(MeshInvariantsHold(T));
  }
}

}  // namespace creation_batches
