// Topology simplification: triangulation, edge removal joining two
// polygons, vertex removal joining two edges and vertex welding, each
// rebuilt from the recorded creations and deletions.
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_modelling_support.h"

namespace {

// A corner that keeps an existing vertex instance.
void AddKeptCorner(PolygonDescription& Description, int32_t Instance) {
  // Only the instance is named, so it has to be still alive when CreatePolygons reads the
  // description. Callers that delete the old polygons first must therefore keep orphaned
  // instances.
  Description.Corners.Emplace().VertexInstance = Instance;
}

}  // namespace

// Turns each polygon's existing triangles into polygons of their own, in the same group and on the
// same vertex instances; no new triangulation is computed. A quad stored as two triangles gives
// two ids in OutTriangles. Polygons with three corners or fewer stay as they are and are not
// reported. OutTriangles is emptied before Polygons is read, so the two must be different lists.
void EditableMesh::TriangulatePolygons(const MeshIdList& Polygons, MeshIdList& OutTriangles) {
  static MeshIdList Replaced;
  static DynArray<PolygonDescription> Descriptions;
  static MeshIdList NewEdges;
  const MeshElementTables& T = *ElementTables;
  OutTriangles.Reset();
  Replaced.Reset();
  Descriptions.Reset();
  for (int32_t Polygon : Polygons) {
    const PolygonRecord& Record = T.Polygons[Polygon];
    if (Record.PerimeterVertexInstanceIds.GetCount() <= 3) continue;
    Replaced.Add(Polygon);
    for (int32_t Triangle : Record.TriangleIds) {
      PolygonDescription& Description = Descriptions.Emplace();
      Description.Group = Record.PolygonGroupId;
      for (int32_t Instance : T.Triangles[Triangle].VertexInstanceIds) AddKeptCorner(Description, Instance);
    }
  }
  // The descriptions are complete by now, since they are read from triangle records that belong to
  // the polygons deleted here. The false flags leave orphans in place, so the instances named by
  // the descriptions survive until they are used again.
  DeletePolygons(Replaced, false, false, false, false);
  CreatePolygons(Descriptions, OutTriangles, NewEdges);
}

// Joins the two polygons at Edge by chaining their corner loops into one and recreating that as a
// single polygon. When a condition fails the mesh is unchanged, OutDone is false and OutPolygon is
// invalid.
void EditableMesh::RemoveEdgeMergingPolygons(int32_t Edge, bool& OutDone, int32_t& OutPolygon) {
  static MeshIdList EdgePolygons;
  static DynArray<PolygonDescription> Merged;
  static MeshIdList Created;
  static MeshIdList NewEdges;
  OutDone = false;
  OutPolygon = PolygonId::Invalid;
  const MeshElementTables& T = *ElementTables;
  GetEdgeConnectedPolygons(Edge, EdgePolygons);
  if (EdgePolygons.GetCount() != 2) return;
  const int32_t A = T.Edges[Edge].VertexIds[0];
  const int32_t B = T.Edges[Edge].VertexIds[1];
  if (T.Vertices[A].ConnectedEdgeIds.GetCount() < 2 || T.Vertices[B].ConnectedEdgeIds.GetCount() < 2) return;
  const int32_t P1 = EdgePolygons[0];
  const int32_t P2 = EdgePolygons[1];
  // The merged polygon can carry one group only, so polygons of different groups are not joined.
  if (T.Polygons[P1].PolygonGroupId != T.Polygons[P2].PolygonGroupId) return;

  const auto OnEdge = [&](int32_t Instance) {
    const int32_t Vertex = T.VertexInstances[Instance].VertexId;
    return Vertex == A || Vertex == B;
  };
  // The first corner that starts the edge's side.
  const auto FindSide = [&](const MeshIdList& Corners) {
    // The index wraps, so a side from the last corner back to corner 0 is found at N - 1. The
    // fallback 0 looks the same as a match on the first side, so the polygon must really contain
    // the edge.
    const int32_t N = Corners.GetCount();
    for (int32_t i = 0; i < N; ++i)
      if (OnEdge(Corners[i]) && OnEdge(Corners[(i + 1) % N])) return i;
    return 0;
  };
  const MeshIdList& C1 = T.Polygons[P1].PerimeterVertexInstanceIds;
  const MeshIdList& C2 = T.Polygons[P2].PerimeterVertexInstanceIds;
  const int32_t N = C1.GetCount();
  const int32_t M = C2.GetCount();
  const int32_t S1 = FindSide(C1);
  const int32_t S2 = FindSide(C2);
  // G and H are the vertices where each polygon starts the shared side. If they differ, the loops
  // run along the edge in opposite directions and can be chained as they stand.
  const int32_t G = T.VertexInstances[C1[S1]].VertexId;
  const int32_t H = T.VertexInstances[C2[S2]].VertexId;

  Merged.Reset();
  PolygonDescription& Description = Merged.Emplace();
  Description.Group = T.Polygons[P1].PolygonGroupId;
  // Each loop leaves out one of its two corners on the edge, as the other loop supplies that
  // vertex. With loops a b c d and c b e f sharing b-c, S1 is 1 and S2 is 0: P1 gives c d a, P2
  // gives b e f, so 4 + 4 - 2 = 6 corners.
  for (int32_t i = (S1 + 1) % N; i != S1; i = (i + 1) % N) AddKeptCorner(Description, C1[i]);
  if (G != H) {
    for (int32_t i = (S2 + 1) % M; i != S2; i = (i + 1) % M) AddKeptCorner(Description, C2[i]);
  } else {
    // Both run along the edge the same way: P2 is walked backwards.
    const int32_t Stop = (S2 + 1) % M;
    for (int32_t i = S2; i != Stop; i = (i + M - 1) % M) AddKeptCorner(Description, C2[i]);
  }
  // C1 and C2 refer into the polygon records, so both walks have to be finished before this
  // deletion.
  DeleteEdgeAndConnectedPolygons(Edge, false, false, false, false);
  CreatePolygons(Merged, Created, NewEdges);
  OutPolygon = Created[0];
  OutDone = true;
}

// Replaces a vertex that has exactly two edges by one edge between its neighbours, and rebuilds
// the polygons around it without that corner. All checks come before the first change, so
// declining leaves the mesh as it was.
void EditableMesh::RemoveVertexJoiningEdges(int32_t Vertex, bool& OutDone, int32_t& OutEdge) {
  static DynArray<EdgeDescription> Joining;
  static MeshIdList Around;
  static DynArray<PolygonDescription> Descriptions;
  static MeshIdList Created;
  static MeshIdList NewEdges;
  OutDone = false;
  OutEdge = EdgeId::Invalid;
  const MeshElementTables& T = *ElementTables;
  const MeshIdList& Edges = T.Vertices[Vertex].ConnectedEdgeIds;
  if (Edges.GetCount() != 2) return;
  const auto OtherEnd = [&](int32_t Edge) {
    const EdgeRecord& Record = T.Edges[Edge];
    return Record.VertexIds[0] == Vertex ? Record.VertexIds[1] : Record.VertexIds[0];
  };
  const int32_t W0 = OtherEnd(Edges[0]);
  const int32_t W1 = OtherEnd(Edges[1]);
  // A second edge between the neighbours, or a polygon left with two
  // corners, would break the mesh: decline instead.
  if (W0 == W1 || T.GetEdgeThatConnectsVertices(W0, W1) != EdgeId::Invalid) return;
  GetVertexConnectedPolygons(Vertex, Around);
  // Dropping one corner must leave at least three: a quad becomes a triangle, while a single
  // triangle here declines the whole call.
  for (int32_t Polygon : Around)
    if (T.Polygons[Polygon].PerimeterVertexInstanceIds.GetCount() <= 3) return;

  Joining.Reset();
  EdgeDescription& Edge = Joining.Emplace();
  Edge.Vertex0 = W0;
  Edge.Vertex1 = W1;
  // The joining edge takes its attributes from the first of the two edges; those of the second are
  // not carried over.
  T.EdgeAttributes.GetElementValues(Edge.Values, Edges[0]);
  Descriptions.Reset();
  for (int32_t Polygon : Around) {
    PolygonDescription& Description = Descriptions.Emplace();
    Description.Group = T.Polygons[Polygon].PolygonGroupId;
    const int32_t Skipped = FindPolygonCornerOfVertex(Polygon, Vertex);
    const MeshIdList& Corners = T.Polygons[Polygon].PerimeterVertexInstanceIds;
    for (int32_t i = 0; i < Corners.GetCount(); ++i)
      if (i != Skipped) AddKeptCorner(Description, Corners[i]);
  }
  CreateEdges(Joining, Created);
  // Read at once, because CreatePolygons below is handed the same list for its polygon ids.
  OutEdge = Created[0];
  // The new polygons exist before the old ones go, so the orphan deletion
  // takes only what no new polygon uses: the vertex, its two edges and its
  // instances.
  CreatePolygons(Descriptions, Created, NewEdges);
  DeletePolygons(Around, true, true, true, false);
  OutDone = true;
}

// Welds the listed vertices into one new vertex, placed where the last of them is, so the order of
// the list matters. Polygons are rebuilt with their run of merged corners collapsed to one.
// OutVertex stays invalid if the weld is declined.
void EditableMesh::MergeVertices(const MeshIdList& Vertices, int32_t& OutVertex) {
  struct Run {
    int32_t Polygon;
    int32_t Start;
    int32_t End;
  };
  static MeshIdList Affected;
  static MeshIdList VertexPolygons;
  static DynArray<Run> Surviving;
  static DynArray<VertexDescription> MergedDescription;
  static MeshIdList Created;
  static DynArray<PolygonDescription> Descriptions;
  static DynArray<ElementAttributeValues> EdgeValues;
  static MeshIdList NewPolygons;
  static MeshIdList NewEdges;
  static MeshIdList Perimeter;
  OutVertex = VertexId::Invalid;
  const MeshElementTables& T = *ElementTables;
  Affected.Reset();
  for (int32_t Vertex : Vertices) {
    GetVertexConnectedPolygons(Vertex, VertexPolygons);
    for (int32_t Polygon : VertexPolygons) Affected.AddUnique(Polygon);
  }
  const auto Inside = [&](int32_t Instance) { return Vertices.Contains(T.VertexInstances[Instance].VertexId); };

  // Check pass: every polygon's merged corners must be one run.
  Surviving.Reset();
  // Start is the first corner of the run and End the first corner after it. A quad with corners 0
  // and 2 merged has a second start at 2, and one such polygon declines the whole weld before
  // anything has changed.
  for (int32_t Polygon : Affected) {
    const MeshIdList& Corners = T.Polygons[Polygon].PerimeterVertexInstanceIds;
    const int32_t N = Corners.GetCount();
    int32_t Start = -1, End = -1;
    for (int32_t i = 0; i < N; ++i) {
      const bool Here = Inside(Corners[i]);
      const bool Before = Inside(Corners[i == 0 ? N - 1 : i - 1]);
      if (Here && !Before) {
        if (Start >= 0) return;
        Start = i;
      } else if (!Here && Before) {
        if (End >= 0) return;
        End = i;
      }
    }
    int32_t Length;
    if (Start < 0 && End < 0) {
      if (N == 0 || !Inside(Corners[0])) continue;
      Start = 0;
      End = N;
      Length = N;
    } else {
      // A run may wrap past the last corner. With N = 5 and corners 4 and 0 merged, Start is 4 and
      // End is 1: -3 % 5 is -3 in C++, and adding N gives length 2.
      Length = ((End - Start) % N + N) % N;
    }
    // The run counts as one corner afterwards. A quad with two merged corners keeps 3 and
    // survives; a triangle with two keeps 2 and does not. A polygon lying wholly in the list comes
    // to 1.
    if (N - Length + 1 >= 3) Surviving.Add({Polygon, Start, End});
  }
  if (Surviving.IsEmpty()) return;

  MergedDescription.Reset();
  MergedDescription.Emplace().Values.Add(MakePositionValue(T.GetPosition(Vertices.Last())));
  CreateVertices(MergedDescription, Created);
  const int32_t Merged = Created[0];
  OutVertex = Merged;

  Descriptions.Reset();
  EdgeValues.Reset();
  for (const Run& R : Surviving) {
    const MeshIdList& Corners = T.Polygons[R.Polygon].PerimeterVertexInstanceIds;
    const int32_t N = Corners.GetCount();
    GetPolygonPerimeterEdges(R.Polygon, Perimeter);
    PolygonDescription& Description = Descriptions.Emplace();
    Description.Group = T.Polygons[R.Polygon].PolygonGroupId;
    // Whole-polygon runs, whose length N would become 0 here, were dropped by the check pass.
    const int32_t RunLength = ((R.End - R.Start) % N + N) % N;
    for (int32_t i = 0; i < N; ++i) {
      const int32_t Offset = ((i - R.Start) % N + N) % N;
      const bool InRun = Offset < RunLength;
      if (InRun && i != R.Start) continue;
      PolygonCornerDescription& Corner = Description.Corners.Emplace();
      Corner.Vertex = i == R.Start ? Merged : T.VertexInstances[Corners[i]].VertexId;
      // The merged corner takes its instance values from the first corner of the run, even though
      // its position comes from the last listed vertex.
      T.VertexInstanceAttributes.GetElementValues(Corner.Values, Corners[i]);
      // The merged corner's outgoing edge continues the edge that leaves
      // the run (from its last corner), not the collapsed one inside it.
      const int32_t Leaving = i == R.Start ? (R.Start + RunLength - 1) % N : i;
      // One entry is added per emitted corner, even when there is no edge to read, because the
      // loop after CreatePolygons matches entries to edges purely by position.
      ElementAttributeValues& Entry = EdgeValues.Emplace();
      if (Perimeter[Leaving] != EdgeId::Invalid) T.EdgeAttributes.GetElementValues(Entry.Values, Perimeter[Leaving]);
    }
  }
  CreatePolygons(Descriptions, NewPolygons, NewEdges);
  int32_t Next = 0;
  for (int32_t Polygon : NewPolygons) {
    GetPolygonPerimeterEdges(Polygon, Perimeter);
    // The new edges are known only now. This pairing needs the new polygons in the order of
    // Descriptions and their perimeter edges in corner order.
    for (int32_t Edge : Perimeter) EdgeValues[Next++].Element = Edge;
  }
  SetEdgeAttributes(EdgeValues);
  // Every affected polygon goes, also those that did not survive.
  DeletePolygons(Affected, true, true, true, false);
}
