// Element deletion. Each deletion records the descriptions that recreate
// the elements under their ids with all their values (last given first),
// tells the observers before anything goes, removes the elements and then,
// when asked, the elements it left without users.
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_changes.h"

void EditableMesh::DeleteEdges(const MeshIdList& Edges, bool DeleteOrphanedVertices) {
  static MeshIdList Orphans;
  MeshElementTables& T = *ElementTables;
  if (IsRecording()) {
    DynArray<EdgeDescription> Descriptions;
    Descriptions.Reserve(Edges.GetCount());
    for (int32_t i = Edges.GetCount() - 1; i >= 0; --i) {
      EdgeDescription& Description = Descriptions.Emplace();
      Description.Vertex0 = T.Edges[Edges[i]].VertexIds[0];
      Description.Vertex1 = T.Edges[Edges[i]].VertexIds[1];
      T.EdgeAttributes.GetElementValues(Description.Values, Edges[i]);
      Description.RequestedId = Edges[i];
    }
    RecordChange(std::make_unique<CreateEdgesChange>(std::move(Descriptions)));
  }
  for (EditableMeshObserver* Observer : Observers) Observer->OnEdgesDeleting(this, Edges);
  Orphans.Reset();
  for (int32_t Edge : Edges) T.DeleteEdge(Edge, DeleteOrphanedVertices ? &Orphans : nullptr);
  if (!Orphans.IsEmpty()) DeleteOrphanVertices(Orphans);
}

void EditableMesh::DeleteVertexInstances(const MeshIdList& Instances, bool DeleteOrphanedVertices) {
  static MeshIdList Orphans;
  MeshElementTables& T = *ElementTables;
  if (IsRecording()) {
    DynArray<VertexInstanceDescription> Descriptions;
    Descriptions.Reserve(Instances.GetCount());
    for (int32_t i = Instances.GetCount() - 1; i >= 0; --i) {
      VertexInstanceDescription& Description = Descriptions.Emplace();
      Description.Vertex = T.VertexInstances[Instances[i]].VertexId;
      T.VertexInstanceAttributes.GetElementValues(Description.Values, Instances[i]);
      Description.RequestedId = Instances[i];
    }
    RecordChange(std::make_unique<CreateVertexInstancesChange>(std::move(Descriptions)));
  }
  for (EditableMeshObserver* Observer : Observers) Observer->OnVertexInstancesDeleting(this, Instances);
  Orphans.Reset();
  for (int32_t Instance : Instances) {
    PendingWeldVertices.Add(T.VertexInstances[Instance].VertexId);
    T.DeleteVertexInstance(Instance, DeleteOrphanedVertices ? &Orphans : nullptr);
  }
  if (!Orphans.IsEmpty()) DeleteOrphanVertices(Orphans);
}

void EditableMesh::DeleteOrphanVertices(const MeshIdList& Vertices) {
  MeshElementTables& T = *ElementTables;
  if (IsRecording()) {
    DynArray<VertexDescription> Descriptions;
    Descriptions.Reserve(Vertices.GetCount());
    for (int32_t i = Vertices.GetCount() - 1; i >= 0; --i) {
      VertexDescription& Description = Descriptions.Emplace();
      T.VertexAttributes.GetElementValues(Description.Values, Vertices[i]);
      Description.RequestedId = Vertices[i];
    }
    RecordChange(std::make_unique<CreateVerticesChange>(std::move(Descriptions)));
  }
  for (EditableMeshObserver* Observer : Observers) Observer->OnVerticesDeleting(this, Vertices);
  for (int32_t Vertex : Vertices) {
    PendingWeldVertices.Remove(Vertex);
    T.Vertices.Remove(Vertex);
    T.VertexAttributes.ResetElement(Vertex);
  }
}

void EditableMesh::DeletePolygons(const MeshIdList& Polygons, bool DeleteOrphanedEdges, bool DeleteOrphanedVertices,
                                  bool DeleteOrphanedVertexInstances, bool DeleteEmptyPolygonGroups) {
  static MeshIdList OrphanedEdges;
  static MeshIdList OrphanedInstances;
  static MeshIdList EmptiedGroups;
  MeshElementTables& T = *ElementTables;
  if (IsRecording()) {
    DynArray<PolygonDescription> Descriptions;
    Descriptions.Reserve(Polygons.GetCount());
    for (int32_t i = Polygons.GetCount() - 1; i >= 0; --i) {
      const PolygonRecord& Record = T.Polygons[Polygons[i]];
      PolygonDescription& Description = Descriptions.Emplace();
      Description.Group = Record.PolygonGroupId;
      Description.Corners.Reserve(Record.PerimeterVertexInstanceIds.GetCount());
      for (int32_t Instance : Record.PerimeterVertexInstanceIds) Description.Corners.Emplace().VertexInstance = Instance;
      Description.RequestedId = Polygons[i];
    }
    RecordChange(std::make_unique<CreatePolygonsChange>(std::move(Descriptions)));
  }
  for (EditableMeshObserver* Observer : Observers) Observer->OnPolygonsDeleting(this, Polygons);
  OrphanedEdges.Reset();
  OrphanedInstances.Reset();
  EmptiedGroups.Reset();
  for (int32_t Polygon : Polygons) {
    T.DeletePolygon(Polygon, DeleteOrphanedEdges ? &OrphanedEdges : nullptr,
                    DeleteOrphanedVertexInstances ? &OrphanedInstances : nullptr,
                    DeleteEmptyPolygonGroups ? &EmptiedGroups : nullptr);
    if (SpatialIndex) {
      // A polygon the index never held needs no removal from it.
      if (PendingSpatialInsertions.Contains(Polygon)) PendingSpatialInsertions.Remove(Polygon);
      else PendingSpatialRemovals.Add(Polygon);
    }
  }
  if (!OrphanedInstances.IsEmpty()) DeleteVertexInstances(OrphanedInstances, false);
  if (!OrphanedEdges.IsEmpty()) DeleteEdges(OrphanedEdges, DeleteOrphanedVertices);
  if (!EmptiedGroups.IsEmpty()) DeletePolygonGroups(EmptiedGroups);
  for (int32_t Polygon : Polygons) {
    PendingTangentPolygons.Remove(Polygon);
    PendingFlippedPolygons.Remove(Polygon);
    PendingRetriangulatePolygons.Remove(Polygon);
  }
}

void EditableMesh::DeletePolygonGroups(const MeshIdList& Groups) {
  MeshElementTables& T = *ElementTables;
  if (IsRecording()) {
    DynArray<PolygonGroupDescription> Descriptions;
    Descriptions.Reserve(Groups.GetCount());
    for (int32_t i = Groups.GetCount() - 1; i >= 0; --i) {
      PolygonGroupDescription& Description = Descriptions.Emplace();
      T.PolygonGroupAttributes.GetElementValues(Description.Values, Groups[i]);
      Description.RequestedId = Groups[i];
    }
    RecordChange(std::make_unique<CreatePolygonGroupsChange>(std::move(Descriptions)));
  }
  for (EditableMeshObserver* Observer : Observers) Observer->OnPolygonGroupsDeleting(this, Groups);
  for (int32_t Group : Groups) {
    T.PolygonGroups.Remove(Group);
    T.PolygonGroupAttributes.ResetElement(Group);
  }
}

void EditableMesh::DeleteEdgeAndConnectedPolygons(int32_t Edge, bool DeleteOrphanedEdges, bool DeleteOrphanedVertices,
                                                  bool DeleteOrphanedVertexInstances, bool DeleteEmptyPolygonGroups) {
  static MeshIdList Polygons;
  GetEdgeConnectedPolygons(Edge, Polygons);
  DeletePolygons(Polygons, DeleteOrphanedEdges, DeleteOrphanedVertices, DeleteOrphanedVertexInstances,
                 DeleteEmptyPolygonGroups);
  // With orphaned edges deleted the edge went with its last polygon; an
  // edge that had no polygon is left as it is then.
  if (!DeleteOrphanedEdges) {
    static MeshIdList Single;
    Single.Reset();
    Single.Add(Edge);
    DeleteEdges(Single, DeleteOrphanedVertices);
  }
}

void EditableMesh::DeleteVertexAndConnectedEdgesAndPolygons(int32_t Vertex, bool DeleteOrphanedEdges,
                                                            bool DeleteOrphanedVertices,
                                                            bool DeleteOrphanedVertexInstances,
                                                            bool DeleteEmptyPolygonGroups) {
  static MeshIdList Edges;
  Edges = ElementTables->Vertices[Vertex].ConnectedEdgeIds;
  for (int32_t Edge : Edges) {
    // An earlier cascade may have taken this edge as an orphan.
    if (!IsValidEdge(Edge)) continue;
    DeleteEdgeAndConnectedPolygons(Edge, DeleteOrphanedEdges, DeleteOrphanedVertices, DeleteOrphanedVertexInstances,
                                   DeleteEmptyPolygonGroups);
  }
}
