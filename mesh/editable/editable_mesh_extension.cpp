// Extending edges and vertices, and quadrangulation.
#include <cmath>

#include "core/math/segment_distance.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_modelling_support.h"
#include "mesh/editable/quad_candidates.h"

namespace {

// Target corner angle of a quad, and the cosine between two triangles'
// normals below which they are not flat enough to pair.
constexpr float QuadTargetAngle = MathPi * 0.5f;
constexpr float QuadFlatnessThreshold = 0.9397f;  // 20 degrees

// The group of a polygon made next to Polygon: its group, else the first
// live group, else none.
int32_t ExtensionGroup(const EditableMesh& Mesh, int32_t Polygon) {
  if (Polygon != PolygonId::Invalid) return Mesh.ElementTables->Polygons[Polygon].PolygonGroupId;
  return Mesh.GetFirstPolygonGroup();
}

// A corner on Vertex whose new instance copies Polygon's instance at
// Source (no values when there is no polygon or no such corner).
void AddExtensionCorner(const EditableMesh& Mesh, PolygonDescription& Description, int32_t Vertex, int32_t Polygon,
                        int32_t Source) {
  PolygonCornerDescription& Corner = Description.Corners.Emplace();
  Corner.Vertex = Vertex;
  if (Polygon == PolygonId::Invalid) return;
  const int32_t Index = Mesh.FindPolygonCornerOfVertex(Polygon, Source);
  if (Index >= 0)
    Mesh.ElementTables->VertexInstanceAttributes.GetElementValues(
        Corner.Values, Mesh.ElementTables->Polygons[Polygon].PerimeterVertexInstanceIds[Index]);
}

Vector3 QuadEdgeUnit(const Vector3& From, const Vector3& To) { return Vector3UnitOrFallback(To - From); }

// Rounding can push the dot product of two unit vectors slightly past 1 or -1, where acos returns
// NaN. The clamp keeps one bad corner from spoiling the whole score.
float ClampedArcCosine(float Cosine) { return std::acos(Cosine < -1.0f ? -1.0f : (Cosine > 1.0f ? 1.0f : Cosine)); }

// Lower is better. The score adds, in radians, the bend between the two normals and how far each
// of the four corners is from a right angle. Each dot product is negated because the first edge
// runs into the corner and the second runs out of it. A flat square scores 0; a flat rhombus with
// 60 and 120 degree corners is off by 0.524 four times and scores about 2.09.
float ScoreQuad(const Vector3 (&P)[4], const Vector3& NormalT, const Vector3& NormalG) {
  const Vector3 E1 = QuadEdgeUnit(P[0], P[1]);
  const Vector3 E2 = QuadEdgeUnit(P[1], P[2]);
  const Vector3 E3 = QuadEdgeUnit(P[2], P[3]);
  const Vector3 E4 = QuadEdgeUnit(P[3], P[0]);
  return ClampedArcCosine(Dot(NormalT, NormalG)) + std::fabs(QuadTargetAngle - ClampedArcCosine(-Dot(E4, E1))) +
         std::fabs(QuadTargetAngle - ClampedArcCosine(-Dot(E1, E2))) +
         std::fabs(QuadTargetAngle - ClampedArcCosine(-Dot(E2, E3))) +
         std::fabs(QuadTargetAngle - ClampedArcCosine(-Dot(E3, E4)));
}

}  // namespace

// Works in three batches: copies of the end vertices, then the copied edges, then one quad between
// each edge and its copy. Every batch is looked up by index in the next one, so the created ids
// must come back in the order of their descriptions.
void EditableMesh::ExtendEdges(const MeshIdList& Edges, bool ShareVertices, MeshIdList& OutEdges) {
  // Static buffers keep their storage between calls, so whatever is filled here has to be reset
  // first. It also means the method must not run on two threads at once.
  static DynArray<VertexDescription> Copies;
  static HashMap<int32_t, int32_t> CopyIndexOf;
  static MeshIdList EndCopies;  // per edge: the copy index of each end
  static MeshIdList NewVertices;
  static DynArray<EdgeDescription> EdgeDescriptions;
  static DynArray<PolygonDescription> Quads;
  static MeshIdList EdgePolygons;
  static MeshIdList Discarded;
  static MeshIdList DiscardedEdges;
  const MeshElementTables& T = *ElementTables;
  Copies.Reset();
  CopyIndexOf.Reset();
  EndCopies.Reset();
  for (int32_t Edge : Edges) {
    for (int32_t End = 0; End < 2; ++End) {
      const int32_t Vertex = T.Edges[Edge].VertexIds[End];
      // With sharing, an end already copied for an earlier edge is reused, so a chain stays
      // connected. For edges (1,2) and (2,3), EndCopies becomes 0,1,1,2 with three copies. Without
      // sharing the look-up is skipped and it becomes 0,1,2,3 with four copies, leaving the new
      // edges separate.
      const int32_t* Known = ShareVertices ? CopyIndexOf.Find(Vertex) : nullptr;
      if (Known) {
        EndCopies.Add(*Known);
        continue;
      }
      const int32_t Index = Copies.GetCount();
      T.VertexAttributes.GetElementValues(Copies.Emplace().Values, Vertex);
      CopyIndexOf.Add(Vertex, Index);
      EndCopies.Add(Index);
    }
  }
  CreateVertices(Copies, NewVertices);

  EdgeDescriptions.Reset();
  for (int32_t i = 0; i < Edges.GetCount(); ++i) {
    EdgeDescription& Description = EdgeDescriptions.Emplace();
    // EndCopies holds two entries per edge, so edge i owns entries 2i and 2i + 1, in the order of
    // its VertexIds.
    Description.Vertex0 = NewVertices[EndCopies[2 * i]];
    Description.Vertex1 = NewVertices[EndCopies[2 * i + 1]];
    T.EdgeAttributes.GetElementValues(Description.Values, Edges[i]);
  }
  CreateEdges(EdgeDescriptions, OutEdges);

  Quads.Reset();
  for (int32_t i = 0; i < Edges.GetCount(); ++i) {
    const int32_t A = T.Edges[Edges[i]].VertexIds[0];
    const int32_t B = T.Edges[Edges[i]].VertexIds[1];
    GetEdgeConnectedPolygons(Edges[i], EdgePolygons);
    // The first polygon on the edge supplies the group and the corner values. A loose edge has
    // none, so its quad falls back to the first live group and its corners carry no values.
    const int32_t P = EdgePolygons.IsEmpty() ? PolygonId::Invalid : EdgePolygons[0];
    PolygonDescription& Quad = Quads.Emplace();
    Quad.Group = ExtensionGroup(*this, P);
    // This reference stays usable because the loop only describes quads; they are created after it
    // ends.
    const EdgeRecord& Copy = T.Edges[OutEdges[i]];
    // The corners run B, A, copy of A, copy of B, and each copy takes the corner values of the
    // vertex it came from. Copy.VertexIds[0] is taken to be the copy of A, so the created edge
    // must keep the end order of its description.
    AddExtensionCorner(*this, Quad, B, P, B);
    AddExtensionCorner(*this, Quad, A, P, A);
    AddExtensionCorner(*this, Quad, Copy.VertexIds[0], P, A);
    AddExtensionCorner(*this, Quad, Copy.VertexIds[1], P, B);
  }
  CreatePolygons(Quads, Discarded, DiscardedEdges);
}

// Gives each vertex F a copy G and builds a triangle F, G, B for each chosen edge from F to B. The
// copies start with all of F's attribute values, position included, so the triangles have no area
// until the copies are moved.
void EditableMesh::ExtendVertices(const MeshIdList& Vertices, bool OnlyNearest, const Vector3& Point,
                                  MeshIdList& OutVertices) {
  static DynArray<VertexDescription> Copies;
  static DynArray<PolygonDescription> Triangles;
  static MeshIdList VertexPolygons;
  static MeshIdList Discarded;
  static MeshIdList DiscardedEdges;
  const MeshElementTables& T = *ElementTables;
  Copies.Reset();
  for (int32_t Vertex : Vertices) T.VertexAttributes.GetElementValues(Copies.Emplace().Values, Vertex);
  CreateVertices(Copies, OutVertices);

  Triangles.Reset();
  for (int32_t i = 0; i < Vertices.GetCount(); ++i) {
    const int32_t F = Vertices[i];
    const int32_t G = OutVertices[i];
    // The list can be walked by reference because the triangles, which add edges at F, are created
    // only after all vertices have been handled.
    const MeshIdList& Edges = T.Vertices[F].ConnectedEdgeIds;
    const auto OtherEnd = [&](int32_t Edge) {
      const EdgeRecord& Record = T.Edges[Edge];
      return Record.VertexIds[0] == F ? Record.VertexIds[1] : Record.VertexIds[0];
    };
    // Stays invalid when the vertex has no edges, and then no triangle is made for it.
    int32_t Nearest = VertexId::Invalid;
    if (OnlyNearest) {
      float Smallest = ModellingLargeBound;
      for (int32_t Edge : Edges) {
        const EdgeRecord& Record = T.Edges[Edge];
        const float Gap =
            ComputePointSegmentDistance(Point, T.GetPosition(Record.VertexIds[0]), T.GetPosition(Record.VertexIds[1]));
        // The strict comparison keeps the first of several equally near edges. The edge is
        // remembered by its far end, which the loop below compares with B.
        if (Gap < Smallest) {
          Smallest = Gap;
          Nearest = OtherEnd(Edge);
        }
      }
    }
    for (int32_t Edge : Edges) {
      const int32_t B = OtherEnd(Edge);
      if (OnlyNearest && B != Nearest) continue;
      GetVertexConnectedPolygons(F, VertexPolygons);
      // The first polygon around F that also has a corner on B supplies the group, the corner
      // values and the winding.
      int32_t E = PolygonId::Invalid;
      for (int32_t Polygon : VertexPolygons)
        if (FindPolygonCornerOfVertex(Polygon, B) >= 0) {
          E = Polygon;
          break;
        }
      bool Follows = true;
      if (E != PolygonId::Invalid) {
        const int32_t N = GetPolygonCornerCount(E);
        // Tells whether B comes right after F in E; the modulo covers the wrap. In a quad with F
        // at corner 3 and B at corner 0, (3 + 1) % 4 is 0, so B follows.
        Follows = FindPolygonCornerOfVertex(E, B) == (FindPolygonCornerOfVertex(E, F) + 1) % N;
      }
      PolygonDescription& Triangle = Triangles.Emplace();
      Triangle.Group = ExtensionGroup(*this, E);
      AddExtensionCorner(*this, Triangle, F, E, F);
      // The triangle must cross the shared edge against E's direction to face the same way. If E
      // runs F to B, the order F, G, B closes with B to F; otherwise F, B, G starts with F to B.
      // With no polygon the first order is used.
      if (Follows) {
        AddExtensionCorner(*this, Triangle, G, E, F);
        AddExtensionCorner(*this, Triangle, B, E, B);
      } else {
        AddExtensionCorner(*this, Triangle, B, E, B);
        AddExtensionCorner(*this, Triangle, G, E, F);
      }
    }
  }
  CreatePolygons(Triangles, Discarded, DiscardedEdges);
}

void EditableMesh::QuadrangulateMesh(MeshIdList& OutQuads) {
  static MeshIdList Groups;
  static MeshIdList GroupQuads;
  Groups.Reset();
  // The ids are collected first so that no iterator is live while the groups' polygons are being
  // created and deleted.
  for (auto It = ElementTables->PolygonGroups.begin(); It != std::default_sentinel; ++It) Groups.Add(It.GetIndex());
  for (int32_t Group : Groups) {
    QuadrangulateGroup(Group, GroupQuads);
    // Results are appended, so ids already in OutQuads stay. GroupQuads is a separate list because
    // QuadrangulateGroup empties its output on entry.
    OutQuads.Append(GroupQuads);
  }
}

// Greedy pairing of triangles into quads. The first loop rates each allowed pair and stores it
// with both triangles. The second takes a pair, retires its two triangles and carries on beside
// them, going back to the lowest remaining score when nothing is waiting. The mesh itself changes
// only in the last two calls.
void EditableMesh::QuadrangulateGroup(int32_t Group, MeshIdList& OutQuads) {
  static MeshIdList GroupPolygons;
  static HashMap<int32_t, TriangleCandidates> Candidates;
  static HashSet<int32_t> Touched;
  static MeshIdList Marked;
  static MeshIdList Deleted;
  static DynArray<PolygonDescription> Quads;
  static MeshIdList EdgePolygons;
  static MeshIdList NewEdges;
  const MeshElementTables& T = *ElementTables;
  OutQuads.Reset();
  GroupPolygons = T.PolygonGroups[Group].PolygonIds;
  Candidates.Reset();
  Touched.Reset();
  float Best = ModellingLargeBound;
  int32_t Start = PolygonId::Invalid;
  const auto InstanceAt = [&](int32_t Polygon, int32_t Corner) {
    return T.Polygons[Polygon].PerimeterVertexInstanceIds[Corner];
  };
  // A triangle's list, made empty on its first candidate. Each reference is
  // used before the next look-up, which may move the map's values.
  const auto CandidatesOf = [&](int32_t Triangle) -> TriangleCandidates& {
    TriangleCandidates* List = Candidates.Find(Triangle);
    return List ? *List : Candidates.Add(Triangle, TriangleCandidates::Construct(Triangle));
  };
  const auto PositionAt = [&](const QuadCorner& Corner) {
    return T.GetPosition(T.VertexInstances[InstanceAt(Corner.Polygon, Corner.Corner)].VertexId);
  };

  for (int32_t Triangle : GroupPolygons) {
    if (T.Polygons[Triangle].PerimeterVertexInstanceIds.GetCount() != 3) continue;
    const Plane PlaneT = ComputePolygonPlane(Triangle);
    const Vector3 NormalT{PlaneT.x, PlaneT.y, PlaneT.z};
    for (int32_t E = 0; E < 3; ++E) {
      const int32_t E1 = (E + 1) % 3;
      const int32_t E2 = (E + 2) % 3;
      const int32_t VertexE = T.VertexInstances[InstanceAt(Triangle, E)].VertexId;
      const int32_t VertexE1 = T.VertexInstances[InstanceAt(Triangle, E1)].VertexId;
      const int32_t Edge = T.GetEdgeThatConnectsVertices(VertexE, VertexE1);
      // Merging two triangles removes the edge between them, so a hard edge rules the pair out.
      if (Edge == EdgeId::Invalid || IsEdgeHard(T, Edge)) continue;
      GetEdgeConnectedPolygons(Edge, EdgePolygons);
      // Border edges and edges with three or more polygons have no single partner across them.
      if (EdgePolygons.GetCount() != 2) continue;
      const int32_t Other = EdgePolygons[0] == Triangle ? EdgePolygons[1] : EdgePolygons[0];
      if (T.Polygons[Other].PerimeterVertexInstanceIds.GetCount() != 3) continue;
      // A pair is entered in both triangles' lists at once, so it is skipped when the loop reaches
      // it from the other side.
      if (const TriangleCandidates* Own = Candidates.Find(Triangle); Own && Own->FindNeighbour(Other) >= 0) continue;
      const Plane PlaneG = ComputePolygonPlane(Other);
      const Vector3 NormalG{PlaneG.x, PlaneG.y, PlaneG.z};
      if (Dot(NormalT, NormalG) < QuadFlatnessThreshold) continue;
      // Neighbours with matching winding run along the shared edge in opposite directions, so in
      // Other the corner on VertexE1 comes just before the one on VertexE. With I3 = 0, VertexE1
      // is at corner 2 and the corner off the edge is at 1.
      const int32_t I3 = FindPolygonCornerOfVertex(Other, VertexE);
      const int32_t TE = InstanceAt(Triangle, E), GE = InstanceAt(Other, I3);
      const int32_t TE1 = InstanceAt(Triangle, E1), GE1 = InstanceAt(Other, (I3 + 2) % 3);
      // The quad keeps only one instance at each end of the removed edge. If the triangles use
      // different instances, their values must match, or a seam in the corner attributes would be
      // lost.
      if (TE != GE || TE1 != GE1) {
        bool EqualE = false, EqualE1 = false;
        T.VertexInstanceAttributes.AreElementValuesEqual(TE, GE, EqualE);
        T.VertexInstanceAttributes.AreElementValuesEqual(TE1, GE1, EqualE1);
        if (!EqualE || !EqualE1) continue;
      }
      // For triangle a, b, c with shared edge a-b and a neighbour whose far corner is d, the
      // corners come out as c, a, d, b. That is the outline of both triangles with the shared edge
      // left out.
      QuadCandidate ForT{Other, {{Triangle, E2}, {Triangle, E}, {Other, (I3 + 1) % 3}, {Other, (I3 + 2) % 3}}, 0.0f};
      const Vector3 P[4] = {PositionAt(ForT.Corners[0]), PositionAt(ForT.Corners[1]), PositionAt(ForT.Corners[2]),
                            PositionAt(ForT.Corners[3])};
      ForT.Score = ScoreQuad(P, NormalT, NormalG);
      if (ForT.Score < Best) {
        Best = ForT.Score;
        Start = Triangle;
      }
      // The same quad seen from the partner, turned by two corners so that its own far corner
      // leads. Shape and score do not change.
      const QuadCandidate ForG{Triangle, {ForT.Corners[2], ForT.Corners[3], ForT.Corners[0], ForT.Corners[1]}, ForT.Score};
      CandidatesOf(Triangle).Insert(ForT);
      CandidatesOf(Other).Insert(ForG);
    }
  }
  if (Start == PolygonId::Invalid) return;

  Quads.Reset();
  Deleted.Reset();
  int32_t Current = Start;
  for (;;) {
    TriangleCandidates& Own = *Candidates.Find(Current);
    // Copied, because RemoveNeighbour below changes the list it comes from.
    const QuadCandidate Pair = Own.Candidates[0];
    const int32_t Partner = Pair.Neighbour;
    PolygonDescription& Quad = Quads.Emplace();
    Quad.Group = Group;
    // The quad reuses the triangles' vertex instances, so no corner values need copying.
    for (const QuadCorner& Corner : Pair.Corners)
      Quad.Corners.Emplace().VertexInstance = InstanceAt(Corner.Polygon, Corner.Corner);
    Deleted.Add(Current);
    Deleted.Add(Partner);
    Touched.Remove(Current);
    Touched.Remove(Partner);

    Marked.Reset();
    // The two drop each other first, so the loop below meets only the neighbours that are left
    // without them.
    Own.RemoveNeighbour(Partner);
    Candidates.Find(Partner)->RemoveNeighbour(Current);
    for (int32_t Taken : {Current, Partner}) {
      const TriangleCandidates& Left = *Candidates.Find(Taken);
      for (int32_t i = 0; i < Left.Count; ++i) {
        TriangleCandidates& Neighbour = *Candidates.Find(Left.Candidates[i].Neighbour);
        Neighbour.RemoveNeighbour(Taken);
        // Neighbours that can still pair wait in Touched; the others are marked for removal. This
        // keeps every remaining list non-empty, which the reads of Candidates[0] depend on.
        if (Neighbour.Count > 0) Touched.Add(Neighbour.Triangle);
        else Marked.Add(Neighbour.Triangle);
      }
      Marked.Add(Taken);
    }
    // Removal waits until here because the loop above holds references into the map. A neighbour
    // of both taken triangles may enter Touched on the first and run out of candidates on the
    // second, so it is removed from Touched too.
    for (int32_t Gone : Marked) {
      Candidates.Remove(Gone);
      Touched.Remove(Gone);
    }

    Current = PolygonId::Invalid;
    for (int32_t Waiting : Touched) {
      const TriangleCandidates& List = *Candidates.Find(Waiting);
      // The walk goes on from the neighbour, not from the waiting triangle, and that neighbour
      // then takes the first candidate of its own list.
      if (List.Candidates[0].Score < ModellingLargeBound) Current = List.Candidates[0].Neighbour;
    }
    // Nothing is waiting beside the finished quads, so start again at the lowest score left
    // anywhere. An empty map leaves Current invalid and ends the loop.
    if (Current == PolygonId::Invalid) {
      Touched.Reset();
      float Smallest = ModellingLargeBound;
      for (const auto& Entry : Candidates) {
        if (Entry.Value.Candidates[0].Score < Smallest) {
          Smallest = Entry.Value.Candidates[0].Score;
          Current = Entry.Key;
        }
      }
      if (Current == PolygonId::Invalid) break;
    }
  }
  // The quads name instances that belong to the triangles, so they are created while the triangles
  // still exist.
  CreatePolygons(Quads, OutQuads, NewEdges);
  DeletePolygons(Deleted, true, false, true, false);
}
