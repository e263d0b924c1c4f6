// Element creation. Each method reserves its table once, creates the
// elements (at requested ids or free slots), records the deletion that
// undoes it, tells the observers, writes the values that came with the
// descriptions and notes what the end of the modification must update.
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_changes.h"

namespace {

template <typename Change>
void RecordReversedIds(EditableMesh& Mesh, const MeshIdList& Ids) {
  if (!Mesh.RecordingEnabled) return;
  MeshIdList Reversed;
  Reversed.Reserve(Ids.GetCount());
  for (int32_t i = Ids.GetCount() - 1; i >= 0; --i) Reversed.Add(Ids[i]);
  if constexpr (std::is_constructible_v<Change, MeshIdList, bool>)
    Mesh.RecordChange(std::make_unique<Change>(std::move(Reversed), false));
  else
    Mesh.RecordChange(std::make_unique<Change>(std::move(Reversed)));
}

}  // namespace

template <typename Record>
void EditableMesh::ReserveForAdds(MeshElementTable<Record>& Table, int32_t Count) {
  Table.Reserve(Table.GetSlotCount() + Count - Table.GetFreeCount());
}

template <typename Record>
int32_t EditableMesh::AddAt(MeshElementTable<Record>& Table, int32_t RequestedId) {
  if (RequestedId == ElementId::Invalid || RequestedId < 0) return Table.Add(Record());
  Table.AllocateSlotAt(RequestedId);
  return RequestedId;
}

void EditableMesh::CreateVertices(const DynArray<VertexDescription>& Descriptions, MeshIdList& Out) {
  MeshElementTables& T = *ElementTables;
  Out.Reset();
  Out.Reserve(Descriptions.GetCount());
  ReserveForAdds(T.Vertices, Descriptions.GetCount());
  for (const VertexDescription& Description : Descriptions) {
    const int32_t Vertex = AddAt(T.Vertices, Description.RequestedId);
    T.VertexAttributes.SetElementCountAtLeast(Vertex);
    Out.Add(Vertex);
  }
  RecordReversedIds<DeleteVerticesChange>(*this, Out);
  for (EditableMeshObserver* Observer : Observers) Observer->OnVerticesCreated(this, Out);
  for (int32_t i = 0; i < Out.GetCount(); ++i)
    for (const MeshAttributeValue& Value : Descriptions[i].Values) WriteVertexAttributeValue(Out[i], Value);
}

void EditableMesh::CreateEmptyVertices(int32_t Count, MeshIdList& Out) {
  MeshElementTables& T = *ElementTables;
  Out.Reset();
  if (Count < 0) Count = 0;
  Out.Reserve(Count);
  ReserveForAdds(T.Vertices, Count);
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t Vertex = T.Vertices.Add(VertexRecord());
    T.VertexAttributes.SetElementCountAtLeast(Vertex);
    Out.Add(Vertex);
  }
  RecordReversedIds<DeleteVerticesChange>(*this, Out);
  for (EditableMeshObserver* Observer : Observers) Observer->OnEmptyVerticesCreated(this, Out);
}

void EditableMesh::CreateVertexInstances(const DynArray<VertexInstanceDescription>& Descriptions, MeshIdList& Out) {
  MeshElementTables& T = *ElementTables;
  Out.Reset();
  Out.Reserve(Descriptions.GetCount());
  ReserveForAdds(T.VertexInstances, Descriptions.GetCount());
  for (const VertexInstanceDescription& Description : Descriptions) {
    const int32_t Instance = AddAt(T.VertexInstances, Description.RequestedId);
    T.LinkVertexInstanceToVertex(Instance, Description.Vertex);
    PendingWeldVertices.Add(Description.Vertex);
    Out.Add(Instance);
  }
  RecordReversedIds<DeleteVertexInstancesChange>(*this, Out);
  for (EditableMeshObserver* Observer : Observers) Observer->OnVertexInstancesCreated(this, Out);
  for (int32_t i = 0; i < Out.GetCount(); ++i)
    for (const MeshAttributeValue& Value : Descriptions[i].Values) WriteVertexInstanceAttributeValue(Out[i], Value);
}

void EditableMesh::CreateEdges(const DynArray<EdgeDescription>& Descriptions, MeshIdList& Out) {
  MeshElementTables& T = *ElementTables;
  Out.Reset();
  Out.Reserve(Descriptions.GetCount());
  ReserveForAdds(T.Edges, Descriptions.GetCount());
  for (const EdgeDescription& Description : Descriptions) {
    const int32_t Edge = AddAt(T.Edges, Description.RequestedId);
    T.LinkEdgeToVertices(Edge, Description.Vertex0, Description.Vertex1);
    Out.Add(Edge);
  }
  RecordReversedIds<DeleteEdgesChange>(*this, Out);
  for (EditableMeshObserver* Observer : Observers) Observer->OnEdgesCreated(this, Out);
  for (int32_t i = 0; i < Out.GetCount(); ++i)
    for (const MeshAttributeValue& Value : Descriptions[i].Values) WriteEdgeAttributeValue(Out[i], Value);
}

void EditableMesh::CreatePolygonGroups(const DynArray<PolygonGroupDescription>& Descriptions, MeshIdList& Out) {
  MeshElementTables& T = *ElementTables;
  Out.Reset();
  Out.Reserve(Descriptions.GetCount());
  ReserveForAdds(T.PolygonGroups, Descriptions.GetCount());
  for (const PolygonGroupDescription& Description : Descriptions) {
    const int32_t Group = AddAt(T.PolygonGroups, Description.RequestedId);
    T.PolygonGroupAttributes.SetElementCountAtLeast(Group);
    for (const MeshAttributeValue& Value : Description.Values) T.PolygonGroupAttributes.WriteValue(Group, Value);
    Out.Add(Group);
  }
  for (EditableMeshObserver* Observer : Observers) Observer->OnPolygonGroupsCreated(this, Out);
  for (int32_t i = 0; i < Out.GetCount(); ++i) {
    for (const MeshAttributeValue& Value : Descriptions[i].Values) {
      T.PolygonGroupAttributes.WriteValue(Out[i], Value);
      for (EditableMeshObserver* Observer : Observers) Observer->OnPolygonGroupAttributeSet(this, Out[i], Value);
    }
  }
  RecordReversedIds<DeletePolygonGroupsChange>(*this, Out);
}

void EditableMesh::PreparePolygonCorners(const DynArray<PolygonCornerDescription>& Corners, MeshIdList& OutNewEdges,
                                         MeshIdList& OutCornerInstances) {
  static DynArray<EdgeDescription> MissingEdges;
  static DynArray<VertexInstanceDescription> MissingInstances;
  const MeshElementTables& T = *ElementTables;
  const int32_t N = Corners.GetCount();
  OutNewEdges.Reset();
  OutNewEdges.Reserve(N);
  MissingEdges.Reset();
  const auto CornerVertex = [&](const PolygonCornerDescription& Corner) {
    return Corner.Vertex != VertexId::Invalid ? Corner.Vertex : T.VertexInstances[Corner.VertexInstance].VertexId;
  };
  for (int32_t i = 0; i < N; ++i) {
    const int32_t A = CornerVertex(Corners[i]);
    const int32_t B = CornerVertex(Corners[i + 1 == N ? 0 : i + 1]);
    if (T.GetEdgeThatConnectsVertices(A, B) != EdgeId::Invalid) continue;
    // Two polygons of one call may share an edge: the first creates it.
    bool Listed = false;
    for (const EdgeDescription& Edge : MissingEdges)
      Listed |= (Edge.Vertex0 == A && Edge.Vertex1 == B) || (Edge.Vertex0 == B && Edge.Vertex1 == A);
    if (Listed) continue;
    EdgeDescription& Edge = MissingEdges.Emplace();
    Edge.Vertex0 = A;
    Edge.Vertex1 = B;
  }
  if (!MissingEdges.IsEmpty()) CreateEdges(MissingEdges, OutNewEdges);

  OutCornerInstances.Reset();
  OutCornerInstances.Reserve(N);
  MissingInstances.Reset();
  for (const PolygonCornerDescription& Corner : Corners) {
    OutCornerInstances.Add(Corner.VertexInstance);
    if (Corner.VertexInstance != VertexInstanceId::Invalid) continue;
    VertexInstanceDescription& Instance = MissingInstances.Emplace();
    Instance.Vertex = Corner.Vertex;
    Instance.Values = Corner.Values;
    PendingWeldVertices.Add(Corner.Vertex);
  }
  if (MissingInstances.IsEmpty()) return;
  static MeshIdList NewInstances;
  CreateVertexInstances(MissingInstances, NewInstances);
  int32_t Next = 0;
  for (int32_t& Instance : OutCornerInstances)
    if (Instance == VertexInstanceId::Invalid) Instance = NewInstances[Next++];
}

void EditableMesh::CreatePolygons(const DynArray<PolygonDescription>& Descriptions, MeshIdList& OutPolygons,
                                  MeshIdList& OutNewEdges) {
  static MeshIdList PolygonEdges;
  static MeshIdList CornerInstances;
  static MeshIdList Discarded;
  static DynArray<ElementAttributeValues> HardnessEntries;
  MeshElementTables& T = *ElementTables;
  OutPolygons.Reset();
  OutPolygons.Reserve(Descriptions.GetCount());
  OutNewEdges.Reset();
  HardnessEntries.Reset();
  ReserveForAdds(T.Polygons, Descriptions.GetCount());
  MeshAttributeBool* Hard = T.EdgeAttributes.Find<bool>(EdgeAttribute::IsHard());
  for (const PolygonDescription& Description : Descriptions) {
    PreparePolygonCorners(Description.Corners, PolygonEdges, CornerInstances);
    const int32_t Polygon = AddAt(T.Polygons, Description.RequestedId);
    Discarded.Reset();
    T.CreatePolygonFromIds(Polygon, Description.Group, CornerInstances.GetData(), CornerInstances.GetCount(),
                           &Discarded);
    OutPolygons.Add(Polygon);
    OutNewEdges.Append(PolygonEdges);

    const uint8_t Mode = uint8_t(Description.HardnessMode);
    const bool HardValue = (Mode & 1) != 0;
    if (Hard)
      for (int32_t Edge : PolygonEdges) Hard->GetChannel(0)[Edge] = HardValue;
    const int32_t N = CornerInstances.GetCount();
    if ((Mode & 2) && PolygonEdges.GetCount() < N) {
      for (int32_t Corner = 0, Previous = N - 1; Corner < N; Previous = Corner++) {
        const int32_t Edge = T.GetEdgeThatConnectsVertices(T.VertexInstances[CornerInstances[Corner]].VertexId,
                                                           T.VertexInstances[CornerInstances[Previous]].VertexId);
        if (Edge == EdgeId::Invalid || PolygonEdges.Contains(Edge)) continue;
        ElementAttributeValues& Entry = HardnessEntries.Emplace();
        Entry.Element = Edge;
        MeshAttributeValue& Value = Entry.Values.Emplace();
        Value.Name = EdgeAttribute::IsHard();
        Value.Tag = MeshValueTag(MeshValueType::Bool);
        Value.BoolValue = HardValue;
      }
    }
  }
  SetEdgeAttributes(HardnessEntries);
  for (EditableMeshObserver* Observer : Observers) Observer->OnPolygonsCreated(this, OutPolygons);
  for (int32_t Polygon : OutPolygons) {
    if (SpatialIndex) PendingSpatialInsertions.Add(Polygon);
    PendingTangentPolygons.Add(Polygon);
    PendingRetriangulatePolygons.Add(Polygon);
  }
  // Recorded last: undo deletes the polygons before the edges and instances
  // made for them, whose own records come earlier in the list.
  RecordReversedIds<DeletePolygonsChange>(*this, OutPolygons);
}

void EditableMesh::CreateMissingPolygonPerimeterEdges(int32_t Polygon, MeshIdList& Out) {
  static DynArray<EdgeDescription> Single;
  static MeshIdList Created;
  const MeshElementTables& T = *ElementTables;
  Out.Reset();
  const MeshIdList& Corners = T.Polygons[Polygon].PerimeterVertexInstanceIds;
  const int32_t N = Corners.GetCount();
  const auto VertexOf = [&](int32_t Instance) {
    return T.VertexInstances.IsValid(Instance) ? T.VertexInstances[Instance].VertexId : VertexId::Invalid;
  };
  for (int32_t i = 0; i < N; ++i) {
    const int32_t A = VertexOf(Corners[i]);
    const int32_t B = VertexOf(Corners[i + 1 == N ? 0 : i + 1]);
    bool Found = false;
    if (T.Vertices.IsValid(A)) {
      for (int32_t Edge : T.Vertices[A].ConnectedEdgeIds) {
        const EdgeRecord& Record = T.Edges[Edge];
        const int32_t Other = Record.VertexIds[0] == A ? Record.VertexIds[1] : Record.VertexIds[0];
        if (Other == B) {
          Found = true;
          break;
        }
      }
    }
    if (Found) continue;
    Single.Reset();
    EdgeDescription& Edge = Single.Emplace();
    Edge.Vertex0 = A;
    Edge.Vertex1 = B;
    CreateEdges(Single, Created);
    Out.Append(Created);
  }
}

void EditableMesh::WriteVertexAttributeValue(int32_t Vertex, const MeshAttributeValue& Value) {
  ElementTables->VertexAttributes.WriteValue(Vertex, Value);
  if (Value.Name == VertexAttribute::Position()) {
    static MeshIdList Polygons;
    GetVertexConnectedPolygons(Vertex, Polygons);
    for (int32_t Polygon : Polygons) {
      // Any position write moves the vertex, the one that undoes a move
      // included: its polygons need a new triangulation and basis.
      PendingTangentPolygons.Add(Polygon);
      PendingRetriangulatePolygons.Add(Polygon);
      if (!SpatialIndex) continue;
      bool WasPending = false;
      PendingSpatialInsertions.Add(Polygon, &WasPending);
      // Its old entry in the index must go too.
      if (!WasPending) PendingSpatialRemovals.Add(Polygon);
    }
  }
  for (EditableMeshObserver* Observer : Observers) Observer->OnVertexAttributeSet(this, Vertex, Value);
}

void EditableMesh::WriteVertexInstanceAttributeValue(int32_t Instance, const MeshAttributeValue& Value) {
  ElementTables->VertexInstanceAttributes.WriteValue(Instance, Value);
  for (EditableMeshObserver* Observer : Observers) Observer->OnVertexInstanceAttributeSet(this, Instance, Value);
}

void EditableMesh::WriteEdgeAttributeValue(int32_t Edge, const MeshAttributeValue& Value) {
  MeshElementTables& T = *ElementTables;
  T.EdgeAttributes.WriteValue(Edge, Value);
  if (Value.Name == EdgeAttribute::IsHard()) {
    const int32_t V0 = T.Edges[Edge].VertexIds[0];
    const int32_t V1 = T.Edges[Edge].VertexIds[1];
    if (Value.BoolValue) {
      static MeshIdList Ends;
      Ends.Reset();
      Ends.Add(V0);
      Ends.Add(V1);
      SplitVertexInstancesAtHardEdges(Ends);
    } else {
      PendingWeldVertices.Add(V0);
      PendingWeldVertices.Add(V1);
    }
    static MeshIdList Polygons;
    GetEdgeConnectedPolygons(Edge, Polygons);
    for (int32_t Polygon : Polygons) PendingTangentPolygons.Add(Polygon);
  }
  for (EditableMeshObserver* Observer : Observers) Observer->OnEdgeAttributeSet(this, Edge, Value);
}
