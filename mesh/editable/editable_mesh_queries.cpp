// Topology queries. Every query first checks the ids it is given against
// the tables and answers an id that names no live element with the neutral
// result of its kind.
#include "mesh/editable/editable_mesh.h"

namespace {

// Visit(polygon) for the polygons of the edge's triangles in their order:
// each once while the record holds them, else once per triangle.
template <typename Visitor>
[[gnu::always_inline]] inline void VisitEdgePolygons(const MeshElementTables& T, const EdgeRecord& E, Visitor&& Visit) {
  if (E.BorderPolygonIds[0] != EdgeRecord::ManyPolygons) {
    if (E.BorderPolygonIds[0] != PolygonId::Invalid) Visit(E.BorderPolygonIds[0]);
    if (E.BorderPolygonIds[1] != PolygonId::Invalid) Visit(E.BorderPolygonIds[1]);
    return;
  }
  for (int32_t Triangle : E.ConnectedTriangleIds) Visit(T.Triangles[Triangle].PolygonId);
}

// The same for a vertex instance's triangles.
template <typename Visitor>
[[gnu::always_inline]] inline void VisitInstancePolygons(const MeshElementTables& T, const VertexInstanceRecord& I,
                                                         Visitor&& Visit) {
  if (I.SolePolygonId != PolygonId::Invalid) {
    Visit(I.SolePolygonId);
    return;
  }
  I.ConnectedTriangleIds.VisitIds([&](int32_t, int32_t Triangle) { Visit(T.Triangles[Triangle].PolygonId); });
}

// Appends Id to Found[0, Count) unless it is there already.
[[gnu::always_inline]] inline void AddAbsent(int32_t* Found, int32_t& Count, int32_t Id) {
  int32_t k = 0;
  while (k < Count && Found[k] != Id) ++k;
  if (k == Count) Found[Count++] = Id;
}

// Appends the polygons of the edge other than Polygon that Found[0, Count)
// does not hold yet (the neighbour walks' one-pass step).
[[gnu::always_inline]] inline void AddEdgeNeighbours(const MeshElementTables& T, const EdgeRecord& E, int32_t Polygon,
                                                     int32_t* Found, int32_t& Count) {
  VisitEdgePolygons(T, E, [&](int32_t Other) {
    if (Other != Polygon) AddAbsent(Found, Count, Other);
  });
}

// The answers of the walks below are short (a handful of ids): they are
// collected in place behind an upper bound reserved first, with the
// duplicate test over what was kept so far, and the surplus cut at the end.
struct UniqueIdCollector {
  MeshIdList& Out;
  int32_t* Data;
  int32_t Count = 0;
  UniqueIdCollector(MeshIdList& Target, int32_t Bound) : Out(Target) {
    Out.Reset();
    Out.AddUninitialized(Bound);
    Data = Out.GetData();
  }
  void Add(int32_t Id) { AddAbsent(Data, Count, Id); }
  ~UniqueIdCollector() { Out.RemoveAt(Count, Out.GetCount() - Count, false); }
};

MeshIdList& QueryScratchA() {
  static MeshIdList List;
  return List;
}
MeshIdList& QueryScratchB() {
  static MeshIdList List;
  return List;
}

// The general vertex walk: any instance list, instances with several
// polygons or none. The bound is each instance's room for triangles, which
// needs no count of its ids (counting them was a fifth of the walk).
[[gnu::noinline]] void CollectVertexPolygons(const MeshElementTables& T, const VertexInstanceIdList& Instances,
                                             MeshIdList& Out) {
  int32_t Bound = 0;
  Instances.VisitIds(
      [&](int32_t, int32_t Instance) { Bound += T.VertexInstances[Instance].ConnectedTriangleIds.GetCapacity(); });
  UniqueIdCollector Polygons(Out, Bound);
  Instances.VisitIds([&](int32_t, int32_t Instance) {
    VisitInstancePolygons(T, T.VertexInstances[Instance], [&](int32_t Polygon) { Polygons.Add(Polygon); });
  });
}

// The general neighbour walk: corners past the hints or without one, edges
// with more than two polygons. It finds each perimeter edge from the
// corners' vertices.
[[gnu::noinline]] void CollectPolygonNeighbours(const MeshElementTables& T, int32_t Polygon, MeshIdList& Out) {
  const PolygonRecord& Record = T.Polygons[Polygon];
  const PolygonCornerIdList& Corners = Record.PerimeterVertexInstanceIds;
  const int32_t N = Corners.GetCount();
  if (N == 0) return;
  const int32_t* Corner = Corners.GetData();
  const int32_t First = T.VertexInstances[Corner[0]].VertexId;
  // One pass straight into the answer's block while the edges' triangles
  // fit in its room (the bound: every triangle seen so far); else the two
  // passes below. Copying a short answer in was a fifth of the walk.
  {
    constexpr int32_t Room = 32;
    Out.Reserve(Room);
    int32_t* Found = Out.GetData();
    int32_t Count = 0;
    int32_t Seen = 0;
    int32_t A = First;
    int32_t i = 0;
    for (; i < N; ++i) {
      const int32_t B = i + 1 == N ? First : T.VertexInstances[Corner[i + 1]].VertexId;
      const int32_t Edge = T.GetPerimeterEdge(Record, i, A, B);
      A = B;
      if (Edge == EdgeId::Invalid) continue;
      const EdgeRecord& E = T.Edges[Edge];
      Seen += E.ConnectedTriangleIds.GetCount();
      if (Seen > Room) break;
      AddEdgeNeighbours(T, E, Polygon, Found, Count);
    }
    if (i == N) {
      Out.AddUninitialized(Count);
      return;
    }
  }
  int32_t Edges[16];
  int32_t* EdgeOf = Edges;
  if (N > 16) {
    QueryScratchB().Reset();
    QueryScratchB().AddUninitialized(N);
    EdgeOf = QueryScratchB().GetData();
  }
  int32_t Bound = 0;
  int32_t A = First;
  for (int32_t i = 0; i < N; ++i) {
    const int32_t B = i + 1 == N ? First : T.VertexInstances[Corner[i + 1]].VertexId;
    EdgeOf[i] = T.GetPerimeterEdge(Record, i, A, B);
    if (EdgeOf[i] != EdgeId::Invalid) Bound += T.Edges[EdgeOf[i]].ConnectedTriangleIds.GetCount();
    A = B;
  }
  UniqueIdCollector Neighbours(Out, Bound);
  for (int32_t i = 0; i < N; ++i) {
    if (EdgeOf[i] == EdgeId::Invalid) continue;
    VisitEdgePolygons(T, T.Edges[EdgeOf[i]], [&](int32_t Other) {
      if (Other != Polygon) Neighbours.Add(Other);
    });
  }
}

}  // namespace

bool EditableMesh::IsOrphanedVertex(int32_t Vertex) const {
  return IsValidVertex(Vertex) && ElementTables->IsVertexOrphaned(Vertex);
}

int32_t EditableMesh::GetEdgeVertex(int32_t Edge, int32_t End) const {
  if (!IsValidEdge(Edge) || End < 0 || End > 1) return VertexId::Invalid;
  return ElementTables->Edges[Edge].VertexIds[End];
}

void EditableMesh::GetEdgeVertices(int32_t Edge, int32_t& Vertex0, int32_t& Vertex1) const {
  Vertex0 = GetEdgeVertex(Edge, 0);
  Vertex1 = GetEdgeVertex(Edge, 1);
}

int32_t EditableMesh::GetVertexInstanceVertex(int32_t Instance) const {
  return IsValidVertexInstance(Instance) ? ElementTables->VertexInstances[Instance].VertexId : VertexId::Invalid;
}

int32_t EditableMesh::GetGroupForPolygon(int32_t Polygon) const {
  return IsLivePolygon(Polygon) ? ElementTables->Polygons[Polygon].PolygonGroupId : PolygonGroupId::Invalid;
}

int32_t EditableMesh::GetPolygonCornerCount(int32_t Polygon) const {
  return IsLivePolygon(Polygon) ? ElementTables->Polygons[Polygon].PerimeterVertexInstanceIds.GetCount() : 0;
}

int32_t EditableMesh::GetPolygonTriangleCount(int32_t Polygon) const {
  return IsLivePolygon(Polygon) ? ElementTables->Polygons[Polygon].TriangleIds.GetCount() : 0;
}

int32_t EditableMesh::GetPolygonGroupPolygonCount(int32_t Group) const {
  return IsValidPolygonGroup(Group) ? ElementTables->PolygonGroups[Group].PolygonIds.GetCount() : 0;
}

int32_t EditableMesh::GetVertexConnectedEdgeCount(int32_t Vertex) const {
  return IsValidVertex(Vertex) ? ElementTables->Vertices[Vertex].ConnectedEdgeIds.GetCount() : 0;
}

int32_t EditableMesh::GetEdgeConnectedPolygonCount(int32_t Edge) const {
  MeshIdList Polygons;
  GetEdgeConnectedPolygons(Edge, Polygons);
  return Polygons.GetCount();
}

int32_t EditableMesh::GetVertexInstanceConnectedPolygonCount(int32_t Instance) const {
  MeshIdList Polygons;
  GetVertexInstanceConnectedPolygons(Instance, Polygons);
  return Polygons.GetCount();
}

int32_t EditableMesh::GetEdgeConnectedPolygon(int32_t Edge, int32_t Index) const {
  MeshIdList Polygons;
  GetEdgeConnectedPolygons(Edge, Polygons);
  return Polygons.IsValidIndex(Index) ? Polygons[Index] : PolygonId::Invalid;
}

int32_t EditableMesh::GetVertexInstanceConnectedPolygon(int32_t Instance, int32_t Index) const {
  MeshIdList Polygons;
  GetVertexInstanceConnectedPolygons(Instance, Polygons);
  return Polygons.IsValidIndex(Index) ? Polygons[Index] : PolygonId::Invalid;
}

int32_t EditableMesh::GetPolygonInGroup(int32_t Group, int32_t Index) const {
  if (!IsValidPolygonGroup(Group)) return PolygonId::Invalid;
  const auto& List = ElementTables->PolygonGroups[Group].PolygonIds;
  return List.IsValidIndex(Index) ? List[Index] : PolygonId::Invalid;
}

int32_t EditableMesh::GetVertexConnectedEdge(int32_t Vertex, int32_t Index) const {
  if (!IsValidVertex(Vertex)) return EdgeId::Invalid;
  const auto& List = ElementTables->Vertices[Vertex].ConnectedEdgeIds;
  return List.IsValidIndex(Index) ? List[Index] : EdgeId::Invalid;
}

int32_t EditableMesh::GetPolygonTriangle(int32_t Polygon, int32_t Index) const {
  if (!IsLivePolygon(Polygon)) return TriangleId::Invalid;
  const auto& List = ElementTables->Polygons[Polygon].TriangleIds;
  return List.IsValidIndex(Index) ? List[Index] : TriangleId::Invalid;
}

int32_t EditableMesh::GetPolygonCornerVertexInstance(int32_t Polygon, int32_t Corner) const {
  if (!IsLivePolygon(Polygon)) return VertexInstanceId::Invalid;
  const auto& List = ElementTables->Polygons[Polygon].PerimeterVertexInstanceIds;
  return List.IsValidIndex(Corner) ? List[Corner] : VertexInstanceId::Invalid;
}

int32_t EditableMesh::GetPolygonCornerVertex(int32_t Polygon, int32_t Corner) const {
  return GetVertexInstanceVertex(GetPolygonCornerVertexInstance(Polygon, Corner));
}

int32_t EditableMesh::GetPolygonPerimeterEdge(int32_t Polygon, int32_t Corner, bool& SameDirection) const {
  const int32_t Count = GetPolygonCornerCount(Polygon);
  if (Corner < 0 || Corner >= Count) return EdgeId::Invalid;
  const int32_t A = GetPolygonCornerVertex(Polygon, Corner);
  const int32_t B = GetPolygonCornerVertex(Polygon, Corner + 1 == Count ? 0 : Corner + 1);
  const int32_t Edge = ElementTables->GetPerimeterEdge(ElementTables->Polygons[Polygon], Corner, A, B);
  if (Edge != EdgeId::Invalid) SameDirection = ElementTables->Edges[Edge].VertexIds[0] == A;
  return Edge;
}

void EditableMesh::GetVertexConnectedEdges(int32_t Vertex, MeshIdList& Out) const {
  Out.Reset();
  if (IsValidVertex(Vertex)) AssignIds(Out, ElementTables->Vertices[Vertex].ConnectedEdgeIds);
}

void EditableMesh::GetPolygonVertexInstances(int32_t Polygon, MeshIdList& Out) const {
  Out.Reset();
  if (IsLivePolygon(Polygon)) AssignIds(Out, ElementTables->Polygons[Polygon].PerimeterVertexInstanceIds);
}

void EditableMesh::GetPolygonVertices(int32_t Polygon, MeshIdList& Out) const {
  Out.Reset();
  if (!IsLivePolygon(Polygon)) return;
  const MeshElementTables& T = *ElementTables;
  const PolygonCornerIdList& Corners = T.Polygons[Polygon].PerimeterVertexInstanceIds;
  Out.Reserve(Corners.GetCapacity());
  int32_t* Vertices = Out.GetData();
  Out.AddUninitialized(
      Corners.VisitIds([&](int32_t i, int32_t Instance) { Vertices[i] = T.VertexInstances[Instance].VertexId; }));
}

void EditableMesh::GetPolygonPerimeterEdges(int32_t Polygon, MeshIdList& Out) const {
  Out.Reset();
  if (!IsLivePolygon(Polygon)) return;
  const MeshElementTables& T = *ElementTables;
  const auto& Corners = T.Polygons[Polygon].PerimeterVertexInstanceIds;
  const int32_t N = Corners.GetCount();
  Out.Reserve(N);
  const PolygonRecord& Record = T.Polygons[Polygon];
  for (int32_t i = 0; i < N; ++i)
    Out.Add(T.GetPerimeterEdge(Record, i, T.VertexInstances[Corners[i]].VertexId,
                               T.VertexInstances[Corners[i + 1 == N ? 0 : i + 1]].VertexId));
}

void EditableMesh::GetVertexAdjacentVertices(int32_t Vertex, MeshIdList& Out) const {
  Out.Reset();
  if (!IsValidVertex(Vertex)) return;
  const MeshElementTables& T = *ElementTables;
  for (int32_t Edge : T.Vertices[Vertex].ConnectedEdgeIds) {
    const EdgeRecord& E = T.Edges[Edge];
    Out.Add(E.VertexIds[0] == Vertex ? E.VertexIds[1] : E.VertexIds[0]);
  }
}

void EditableMesh::GetEdgeConnectedPolygons(int32_t Edge, MeshIdList& Out) const {
  Out.Reset();
  if (!IsValidEdge(Edge)) return;
  const EdgeRecord& Record = ElementTables->Edges[Edge];
  Out.Reserve(Record.ConnectedTriangleIds.GetCount());
  VisitEdgePolygons(*ElementTables, Record, [&](int32_t Polygon) { Out.AddUnique(Polygon); });
}

void EditableMesh::GetVertexInstanceConnectedPolygons(int32_t Instance, MeshIdList& Out) const {
  Out.Reset();
  if (!IsValidVertexInstance(Instance)) return;
  const VertexInstanceRecord& Record = ElementTables->VertexInstances[Instance];
  Out.Reserve(Record.ConnectedTriangleIds.GetCount());
  VisitInstancePolygons(*ElementTables, Record, [&](int32_t Polygon) { Out.AddUnique(Polygon); });
}

void EditableMesh::GetVertexConnectedPolygons(int32_t Vertex, MeshIdList& Out) const {
  Out.Reset();
  if (!IsValidVertex(Vertex)) return;
  const MeshElementTables& T = *ElementTables;
  const VertexInstanceIdList& Instances = T.Vertices[Vertex].VertexInstanceIds;
  // The common vertex: its instances inline, and each instance's triangles
  // too where it has no one polygon. Then the answer has no more ids than
  // those lists have words and is collected straight into the answer's
  // block in one pass; a list on the heap takes the general walk.
  if (Instances.UsesInlineStorage()) {
    constexpr int32_t Room = VertexInstanceIdList::InlineElementCount;
    static_assert(Room == 4, "the four-instance step below reads four words");
    const int32_t* Ids = Instances.GetData();
    // The commonest vertex of all: each of its instances has one polygon.
    // Its instances' polygons are read side by side and kept in order
    // without a branch per id: a word past the ids reads the first
    // instance again, whose polygon is then a repeat and is not kept. Read
    // one by one, with the duplicate test's branches between them, the
    // instance reads waited on one another (they were most of the walk).
    if (Ids[0] >= 0) {
      const int32_t First = Ids[0];
      const int32_t I1 = Ids[1] >= 0 ? Ids[1] : First, I2 = Ids[2] >= 0 ? Ids[2] : First,
                    I3 = Ids[3] >= 0 ? Ids[3] : First;
      const int32_t P0 = T.VertexInstances[First].SolePolygonId, P1 = T.VertexInstances[I1].SolePolygonId,
                    P2 = T.VertexInstances[I2].SolePolygonId, P3 = T.VertexInstances[I3].SolePolygonId;
      if ((P0 | P1 | P2 | P3) >= 0) {
        Out.Reserve(Room);
        int32_t* Found = Out.GetData();
        int32_t Count = 1;
        Found[0] = P0;
        Found[Count] = P1;
        Count += int32_t(P1 != P0);
        Found[Count] = P2;
        Count += int32_t((P2 != P0) & (P2 != P1));
        Found[Count] = P3;
        Count += int32_t((P3 != P0) & (P3 != P1) & (P3 != P2));
        Out.AddUninitialized(Count);
        return;
      }
    }
    Out.Reserve(Room * InstanceTriangleIdList::InlineElementCount);
    int32_t* Found = Out.GetData();
    int32_t Count = 0;
    int32_t i = 0;
    for (; i < Room && Ids[i] >= 0; ++i) {
      const VertexInstanceRecord& Instance = T.VertexInstances[Ids[i]];
      if (Instance.SolePolygonId == PolygonId::Invalid && !Instance.ConnectedTriangleIds.UsesInlineStorage()) break;
      VisitInstancePolygons(T, Instance, [&](int32_t Polygon) { AddAbsent(Found, Count, Polygon); });
    }
    if (i == Room || Ids[i] < 0) {
      Out.AddUninitialized(Count);
      return;
    }
  }
  CollectVertexPolygons(T, Instances, Out);
}

void EditableMesh::GetPolygonAdjacentPolygons(int32_t Polygon, MeshIdList& Out) const {
  Out.Reset();
  if (!IsLivePolygon(Polygon)) return;
  // Perimeter edges in corner order, each edge's polygons in its triangle
  // order, the polygon itself left out.
  const MeshElementTables& T = *ElementTables;
  const PolygonRecord& Record = T.Polygons[Polygon];
  const PolygonCornerIdList& Corners = Record.PerimeterVertexInstanceIds;
  // The common polygon: its corners inline, each with its hint (the
  // perimeter edge itself), each edge holding its polygons. Then the walk
  // reads the polygon and its edges only (reading each corner's instance
  // for its vertex was a third of it) and collects straight into the
  // answer's block; anything else takes the general walk.
  static_assert(PolygonCornerIdList::InlineElementCount == PolygonRecord::HintedCorners);
  if (Corners.UsesInlineStorage()) {
    constexpr int32_t Hinted = PolygonRecord::HintedCorners;
    Out.Reserve(2 * Hinted);
    int32_t* Found = Out.GetData();
    int32_t Count = 0;
    const int32_t* Ids = Corners.GetData();
    int32_t i = 0;
    for (; i < Hinted && Ids[i] >= 0; ++i) {
      const int32_t Edge = Record.PerimeterEdgeHints[i];
      if (Edge < 0) break;
      const EdgeRecord& E = T.Edges[Edge];
      // Past two polygons the edge's triangles could overrun the room.
      if (E.BorderPolygonIds[0] == EdgeRecord::ManyPolygons) break;
      AddEdgeNeighbours(T, E, Polygon, Found, Count);
    }
    if (i == Hinted || Ids[i] < 0) {
      Out.AddUninitialized(Count);
      return;
    }
  }
  CollectPolygonNeighbours(T, Polygon, Out);
}

void EditableMesh::GetEdgeLoopElements(int32_t StartEdge, MeshIdList& Out) const {
  Out.Reset();
  if (!IsValidEdge(StartEdge)) return;
  struct StackEntry {
    int32_t Edge;
    int32_t From;
  };
  static HashSet<int32_t> Visited;
  static DynArray<StackEntry> Stack;
  static MeshIdList CurrentPolygons;
  static MeshIdList CandidatePolygons;
  Visited.Reset();
  Stack.Reset();
  const MeshElementTables& T = *ElementTables;
  Stack.Add({StartEdge, VertexId::Invalid});
  while (!Stack.IsEmpty()) {
    const StackEntry Top = Stack.Pop(false);
    Visited.Add(Top.Edge);
    GetEdgeConnectedPolygons(Top.Edge, CurrentPolygons);
    for (int32_t End = 0; End < 2; ++End) {
      const int32_t Vertex = T.Edges[Top.Edge].VertexIds[End];
      if (Vertex == Top.From) continue;
      int32_t Candidate = EdgeId::Invalid;
      int32_t Candidates = 0;
      for (int32_t Edge : T.Vertices[Vertex].ConnectedEdgeIds) {
        if (Visited.Contains(Edge)) continue;
        GetEdgeConnectedPolygons(Edge, CandidatePolygons);
        bool SharesPolygon = false;
        for (int32_t P : CandidatePolygons) SharesPolygon |= CurrentPolygons.Contains(P);
        if (SharesPolygon) continue;
        Candidate = Edge;
        if (++Candidates == 2) break;
      }
      if (Candidates == 1) Stack.Add({Candidate, Vertex});
    }
  }
  for (int32_t Edge : Visited) Out.Add(Edge);
}

void EditableMesh::GetVertexConnectedSoftEdges(int32_t Vertex, MeshIdList& Out) const {
  Out.Reset();
  if (!IsValidVertex(Vertex)) return;
  const MeshAttributeBool* Hard = ElementTables->EdgeAttributes.FindBoolAttribute(EdgeAttribute::IsHard());
  const bool HasHard = Hard && Hard->GetChannelCount() > 0;
  for (int32_t Edge : ElementTables->Vertices[Vertex].ConnectedEdgeIds) {
    const bool IsHard = HasHard && Edge < Hard->GetChannel(0).GetCount() && Hard->GetChannel(0)[Edge];
    if (!IsHard) Out.Add(Edge);
  }
}

void EditableMesh::GetPolygonsConnectedThroughEdges(int32_t Start, const MeshIdList& Candidates,
                                                    const MeshIdList& Edges, MeshIdList& Out) const {
  Out.Reset();
  static MeshIdList Walk;
  static MeshIdList EdgePolygons;
  Walk.Reset();
  Walk.Add(Start);
  for (int32_t i = 0; i < Walk.GetCount(); ++i) {
    const int32_t Current = Walk[i];
    if (!Candidates.Contains(Current)) continue;
    Out.Add(Current);
    for (int32_t Edge : Edges) {
      GetEdgeConnectedPolygons(Edge, EdgePolygons);
      if (!EdgePolygons.Contains(Current)) continue;
      for (int32_t P : EdgePolygons) Walk.AddUnique(P);
    }
  }
}

int32_t EditableMesh::GetFirstPolygonGroup() const {
  if (ElementTables->PolygonGroups.GetCount() <= 0) return PolygonGroupId::Invalid;
  auto It = ElementTables->PolygonGroups.begin();
  return It.GetIndex();
}

int32_t EditableMesh::GetEdgeThatConnectsVertices(int32_t A, int32_t B) const {
  if (!IsValidVertex(A) || !IsValidVertex(B)) return EdgeId::Invalid;
  return ElementTables->GetEdgeThatConnectsVertices(A, B);
}

int32_t EditableMesh::GetVertexPairEdge(int32_t A, int32_t B, bool& SameDirection) const {
  const int32_t Edge = GetEdgeThatConnectsVertices(A, B);
  if (Edge != EdgeId::Invalid) SameDirection = ElementTables->Edges[Edge].VertexIds[0] == A;
  return Edge;
}

int32_t EditableMesh::FindPolygonPerimeterEdgeIndex(int32_t Polygon, int32_t A, int32_t B) const {
  if (GetPolygonCornerCount(Polygon) == 0) return -1;
  MeshIdList& Perimeter = QueryScratchA();
  GetPolygonPerimeterEdges(Polygon, Perimeter);
  for (int32_t i = 0; i < Perimeter.GetCount(); ++i) {
    if (Perimeter[i] == EdgeId::Invalid) continue;
    const EdgeRecord& E = ElementTables->Edges[Perimeter[i]];
    if (JoinsVertices(E.VertexIds, A, B)) return i;
  }
  return -1;
}

int32_t EditableMesh::FindPolygonCornerOfVertex(int32_t Polygon, int32_t Vertex) const {
  if (!IsLivePolygon(Polygon)) return -1;
  const MeshElementTables& T = *ElementTables;
  const auto& Corners = T.Polygons[Polygon].PerimeterVertexInstanceIds;
  for (int32_t i = 0; i < Corners.GetCount(); ++i)
    if (T.VertexInstances[Corners[i]].VertexId == Vertex) return i;
  return -1;
}
