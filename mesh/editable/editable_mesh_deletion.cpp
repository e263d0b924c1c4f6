// Element deletion. Each deletion records the descriptions that recreate
// the elements under their ids with all their values (last given first),
// tells the observers before anything goes, removes the elements and then,
// when asked, the elements it left without users.
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_changes.h"

namespace {

// The record that recreates Ids: one description per id, last id first,
// each requesting its old id and filled by Fill(description, id).
template <typename Change, typename Description, typename Describe>
void RecordRecreation(EditableMesh& Mesh, const MeshIdList& Ids, Describe&& Fill) {
  // With recording off nothing is described and Fill never runs, so the deletions below must not
  // depend on anything Fill does.
  if (!Mesh.RecordingEnabled) return;
  DynArray<Description> Descriptions;
  Descriptions.Reserve(Ids.GetCount());
  for (int32_t i = Ids.GetCount() - 1; i >= 0; --i) {
    Description& Item = Descriptions.Emplace();
    Fill(Item, Ids[i]);
    // Set after Fill, so whatever Fill writes cannot change it. The creation batch then takes
    // exactly this slot through AddAt, which keeps the id good for every other record that names
    // it.
    Item.RequestedId = Ids[i];
  }
  Mesh.RecordChange(std::make_unique<Change>(std::move(Descriptions)));
}

}  // namespace

// Vertices left without users are gathered over the whole batch and deleted in one call
// afterwards. Their record therefore follows the edges' record, and undo, which runs from the last
// record back, makes the vertices again before the edges that name them.
void EditableMesh::DeleteEdges(const MeshIdList& Edges, bool DeleteOrphanedVertices) {
  static MeshIdList Orphans;
  MeshElementTables& T = *ElementTables;
  RecordRecreation<CreateEdgesChange, EdgeDescription>(*this, Edges, [&](EdgeDescription& D, int32_t Edge) {
    D.Vertex0 = T.Edges[Edge].VertexIds[0];
    D.Vertex1 = T.Edges[Edge].VertexIds[1];
    T.EdgeAttributes.GetElementValues(D.Values, Edge);
  });
  for (EditableMeshObserver* Observer : Observers) Observer->OnEdgesDeleting(this, Edges);
  // The list is static and keeps the ids of the previous call until it is reset here.
  Orphans.Reset();
  for (int32_t Edge : Edges) T.DeleteEdge(Edge, DeleteOrphanedVertices ? &Orphans : nullptr);
  if (!Orphans.IsEmpty()) DeleteOrphanVertices(Orphans);
}

void EditableMesh::DeleteVertexInstances(const MeshIdList& Instances, bool DeleteOrphanedVertices) {
  static MeshIdList Orphans;
  MeshElementTables& T = *ElementTables;
  RecordRecreation<CreateVertexInstancesChange, VertexInstanceDescription>(
      *this, Instances, [&](VertexInstanceDescription& D, int32_t Instance) {
        D.Vertex = T.VertexInstances[Instance].VertexId;
        T.VertexInstanceAttributes.GetElementValues(D.Values, Instance);
      });
  for (EditableMeshObserver* Observer : Observers) Observer->OnVertexInstancesDeleting(this, Instances);
  Orphans.Reset();
  for (int32_t Instance : Instances) {
    // The vertex has to be read before the next call removes the instance's record. If the vertex
    // turns out to be an orphan, DeleteOrphanVertices takes it out of the pending set again.
    PendingWeldVertices.Add(T.VertexInstances[Instance].VertexId);
    T.DeleteVertexInstance(Instance, DeleteOrphanedVertices ? &Orphans : nullptr);
  }
  if (!Orphans.IsEmpty()) DeleteOrphanVertices(Orphans);
}

void EditableMesh::DeleteOrphanVertices(const MeshIdList& Vertices) {
  MeshElementTables& T = *ElementTables;
  RecordRecreation<CreateVerticesChange, VertexDescription>(
      *this, Vertices, [&](VertexDescription& D, int32_t Vertex) { T.VertexAttributes.GetElementValues(D.Values, Vertex); });
  for (EditableMeshObserver* Observer : Observers) Observer->OnVerticesDeleting(this, Vertices);
  for (int32_t Vertex : Vertices) {
    // A deleted id left in the set would name an empty slot, or a different vertex once the slot
    // is reused.
    PendingWeldVertices.Remove(Vertex);
    T.Vertices.Remove(Vertex);
    // Creation only raises the element count and writes the values it is given, so a vertex
    // reusing this slot would otherwise start with the old values. The record made above already
    // has them.
    T.VertexAttributes.ResetElement(Vertex);
  }
}

// Polygons go first, then the instances, edges and groups they leave unused. Each step adds its
// own record, so undo runs the other way: groups, vertices, edges, instances and last the
// polygons, whose corners need those instances to exist.
void EditableMesh::DeletePolygons(const MeshIdList& Polygons, bool DeleteOrphanedEdges, bool DeleteOrphanedVertices,
                                  bool DeleteOrphanedVertexInstances, bool DeleteEmptyPolygonGroups) {
  static MeshIdList OrphanedEdges;
  static MeshIdList OrphanedInstances;
  static MeshIdList EmptiedGroups;
  MeshElementTables& T = *ElementTables;
  // Corners name the polygon's own instances; hardness mode 0.
  RecordRecreation<CreatePolygonsChange, PolygonDescription>(*this, Polygons, [&](PolygonDescription& D, int32_t Polygon) {
    const PolygonRecord& Record = T.Polygons[Polygon];
    D.Group = Record.PolygonGroupId;
    D.Corners.Reserve(Record.PerimeterVertexInstanceIds.GetCount());
    for (int32_t Instance : Record.PerimeterVertexInstanceIds) D.Corners.Emplace().VertexInstance = Instance;
  });
  for (EditableMeshObserver* Observer : Observers) Observer->OnPolygonsDeleting(this, Polygons);
  OrphanedEdges.Reset();
  OrphanedInstances.Reset();
  EmptiedGroups.Reset();
  for (int32_t Polygon : Polygons) {
    T.DeletePolygon(Polygon, DeleteOrphanedEdges ? &OrphanedEdges : nullptr,
                    DeleteOrphanedVertexInstances ? &OrphanedInstances : nullptr,
                    DeleteEmptyPolygonGroups ? &EmptiedGroups : nullptr);
    // A polygon whose vertex moved can be in both pending sets, because WriteVertexAttributeValue
    // also queues the removal of its old entry. Dropping just the insertion is right for it too:
    // the queued removal stays and clears the index.
    if (SpatialIndex) {
      // A polygon the index never held needs no removal from it.
      if (PendingSpatialInsertions.Contains(Polygon)) PendingSpatialInsertions.Remove(Polygon);
      else PendingSpatialRemovals.Add(Polygon);
    }
  }
  // False here leaves the vertices to the edge deletion below, so vertices go only when
  // DeleteOrphanedVertices is set and at least one edge was orphaned.
  if (!OrphanedInstances.IsEmpty()) DeleteVertexInstances(OrphanedInstances, false);
  if (!OrphanedEdges.IsEmpty()) DeleteEdges(OrphanedEdges, DeleteOrphanedVertices);
  if (!EmptiedGroups.IsEmpty()) DeletePolygonGroups(EmptiedGroups);
  // The ids may be reused by later polygons, so none may stay queued for the end of the
  // modification.
  for (int32_t Polygon : Polygons) {
    PendingTangentPolygons.Remove(Polygon);
    PendingFlippedPolygons.Remove(Polygon);
    PendingRetriangulatePolygons.Remove(Polygon);
  }
}

// Polygons are not looked at here, so a group should be empty before it is passed in;
// DeletePolygons passes only the groups it collected as emptied.
void EditableMesh::DeletePolygonGroups(const MeshIdList& Groups) {
  MeshElementTables& T = *ElementTables;
  RecordRecreation<CreatePolygonGroupsChange, PolygonGroupDescription>(
      *this, Groups, [&](PolygonGroupDescription& D, int32_t Group) {
        T.PolygonGroupAttributes.GetElementValues(D.Values, Group);
      });
  for (EditableMeshObserver* Observer : Observers) Observer->OnPolygonGroupsDeleting(this, Groups);
  for (int32_t Group : Groups) {
    T.PolygonGroups.Remove(Group);
    T.PolygonGroupAttributes.ResetElement(Group);
  }
}

void EditableMesh::DeleteEdgeAndConnectedPolygons(int32_t Edge, bool DeleteOrphanedEdges, bool DeleteOrphanedVertices,
                                                  bool DeleteOrphanedVertexInstances, bool DeleteEmptyPolygonGroups) {
  static MeshIdList Polygons;
  // The polygons are listed first because deleting them changes what is connected to the edge.
  GetEdgeConnectedPolygons(Edge, Polygons);
  DeletePolygons(Polygons, DeleteOrphanedEdges, DeleteOrphanedVertices, DeleteOrphanedVertexInstances,
                 DeleteEmptyPolygonGroups);
  // With orphaned edges deleted the edge went with its last polygon; an
  // edge that had no polygon is left as it is then.
  if (!DeleteOrphanedEdges) {
    static MeshIdList Single;
    Single.Reset();
    Single.Add(Edge);
    // With DeleteOrphanedEdges off, DeletePolygons never reaches its edge deletion, so this is the
    // one place where DeleteOrphanedVertices has an effect.
    DeleteEdges(Single, DeleteOrphanedVertices);
  }
}

void EditableMesh::DeleteVertexAndConnectedEdgesAndPolygons(int32_t Vertex, bool DeleteOrphanedEdges,
                                                            bool DeleteOrphanedVertices,
                                                            bool DeleteOrphanedVertexInstances,
                                                            bool DeleteEmptyPolygonGroups) {
  static MeshIdList Edges;
  // A copy is needed, since each deleted edge changes the vertex's own list and the vertex may go
  // during the loop. The vertex has no removal step of its own: it can only go as an orphan of its
  // edges, with DeleteOrphanedVertices set.
  AssignIds(Edges, ElementTables->Vertices[Vertex].ConnectedEdgeIds);
  // For a lone triangle with orphaned edges deleted, the first of the vertex's two edges takes the
  // polygon and with it all three edges, so the second is no longer valid when its turn comes.
  for (int32_t Edge : Edges) {
    // An earlier cascade may have taken this edge as an orphan.
    if (!IsValidEdge(Edge)) continue;
    DeleteEdgeAndConnectedPolygons(Edge, DeleteOrphanedEdges, DeleteOrphanedVertices, DeleteOrphanedVertexInstances,
                                   DeleteEmptyPolygonGroups);
  }
}
