// Splitting vertex instances where edges became hard, so that corner values
// can differ across them.
#include "mesh/editable/editable_mesh.h"

// The polygons of one instance are grouped into regions joined by soft edges. The first region
// keeps the instance and each further one gets a copy: four polygons parted by two hard edges into
// two pairs end with two instances.
void EditableMesh::SplitVertexInstancesAtHardEdges(const MeshIdList& Vertices) {
  static MeshIdList SoftEdges;
  static MeshIdList Instances;
  static MeshIdList Remaining;
  static MeshIdList Region;
  const MeshElementTables& T = *ElementTables;
  for (int32_t Vertex : Vertices) {
    GetVertexConnectedSoftEdges(Vertex, SoftEdges);
    // Walks a list of its own, because the splits below add instances to the vertex.
    AssignIds(Instances, T.Vertices[Vertex].VertexInstanceIds);
    for (int32_t Instance : Instances) {
      GetVertexInstanceConnectedPolygons(Instance, Remaining);
      if (Remaining.GetCount() <= 1) continue;
      bool First = true;
      while (!Remaining.IsEmpty()) {
        GetPolygonsConnectedThroughEdges(Remaining[0], Remaining, SoftEdges, Region);
        // Taking the region out is what lets the loop end.
        for (int32_t Polygon : Region) Remaining.RemoveAll(Polygon);
        if (!First) SplitVertexInstanceForPolygons(Instance, Region);
        First = false;
      }
    }
  }
}

// The copy starts with the attribute values of Instance, so the split alone changes no corner's
// values.
void EditableMesh::SplitVertexInstanceForPolygons(int32_t Instance, const MeshIdList& Polygons) {
  static DynArray<VertexInstanceDescription> Description;
  static MeshIdList Created;
  Description.Reset();
  VertexInstanceDescription& Copy = Description.Emplace();
  Copy.Vertex = ElementTables->VertexInstances[Instance].VertexId;
  ElementTables->VertexInstanceAttributes.GetElementValues(Copy.Values, Instance);
  CreateVertexInstances(Description, Created);
  ReplaceVertexInstanceInPolygons(Instance, Created[0], Polygons);
}
