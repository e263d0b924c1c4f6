/*
 * Keeps the cross-references of an editable polygon mesh in step while its elements are created,
 * changed and deleted. Records refer to each other by slot id: vertices list their instances and
 * edges, instances and edges list their triangles, and polygons own a corner contour with the
 * triangles cut from it. A new polygon needs its perimeter edges first, then TriangulateInto works
 * out corner triples, drops the old triangles and hands each new one to LinkTriangle. Instances
 * and edges also cache which polygons their triangles belong to, and polygons cache perimeter
 * edges as hints. Those hints hold only while EachVertexPairJoinedOnce is true. Deletion reports
 * elements left unused through optional lists and leaves their removal to the caller.
 */
#include "mesh/editable/mesh_element_tables.h"

#include <cmath>

#include "core/diagnostics.h"
#include "core/math/matrix_math.h"
#include "core/math/scalar_math.h"
#include "core/math/vector_math.h"
#include "host/text/declared_texts.h"

void ReportLiveSlotRequest(int32_t Id) {
  ReportFatalError(__FILE__, __LINE__, u"A mesh element was requested at slot %d, which is live or negative", Id);
  BreakAfterFatalError();
}

namespace {

// The right-handed area normal of a closed contour (not normalised).
template <typename PositionOf>
Vector3 ContourNormal(int32_t Count, PositionOf&& Position) {
  // Each side adds its share of the area projected on the three coordinate planes, so a contour
  // that is not quite flat still gets an average normal. The length is twice the area: the unit
  // square (0,0), (1,0), (1,1), (0,1) sums to z = 2. Collinear or coincident points give zero,
  // which callers must test before dividing by the length.
  Vector3 N{0, 0, 0};
  for (int32_t i = 0; i < Count; ++i) {
    const Vector3 P = Position(i);
    const Vector3 Q = Position(i + 1 == Count ? 0 : i + 1);
    N.x += (P.y - Q.y) * (P.z + Q.z);
    N.y += (P.z - Q.z) * (P.x + Q.x);
    N.z += (P.x - Q.x) * (P.y + Q.y);
  }
  return N;
}

// An id that is not in the list is ignored. One occurrence goes per call, which matters for a
// triangle that uses the same instance at two corners: it is listed twice and has to be removed
// twice.
template <typename IdList>
void RemoveFirst(IdList& List, int32_t Id) {
  const int32_t At = List.Find(Id);
  if (At >= 0) List.RemoveAt(At, 1, false);
}

struct Point2 {
  float x;
  float y;
};

// Twice the signed area of ABC: positive for a left turn at B, negative for a right turn, zero
// when the points are in line. For (0,0), (1,0), (0,1) it is 1 * 1 - 0 * 0 = 1.
float Orient(const Point2& A, const Point2& B, const Point2& C) {
  return (B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x);
}

// Ear clipping of a counter-clockwise contour in the plane: emits n - 2
// triangles of corner indices, each in contour order. Only reflex corners
// can lie inside an ear, so only they are tested; a corner never turns
// reflex when a neighbour is clipped, so the reflex list only shrinks.
struct EarClipper {
  // The caller fills Points before Run, in counter-clockwise order and with at least three
  // entries. Run rebuilds the other arrays from it.
  DynArray<Point2> Points;
  // Next and Prev form a ring over the corners not yet clipped. A clipped corner keeps its old
  // links, but no live corner leads to it any more.
  DynArray<int32_t> Next;
  DynArray<int32_t> Prev;
  // Reflex holds the present state of each corner, while ReflexList holds the corners that were
  // reflex at the start and keeps its length. The flag therefore decides whether a list entry
  // still counts.
  DynArray<uint8_t> Reflex;
  DynArray<int32_t> ReflexList;

  bool IsEar(int32_t I) const {
    const int32_t A = Prev[I];
    const int32_t B = Next[I];
    const Point2& Pa = Points[A];
    const Point2& Pi = Points[I];
    const Point2& Pb = Points[B];
    // A straight corner is refused as well, since clipping it would give a triangle without area.
    if (Orient(Pa, Pi, Pb) <= 0.0f) return false;
    for (int32_t R : ReflexList) {
      if (!Reflex[R] || R == A || R == I || R == B) continue;
      const Point2& P = Points[R];
      // A contour may pass through the same point twice. Such a twin of an ear corner lies on the
      // triangle's border, and the inclusive test below would let it block the ear, so points are
      // compared by position and not only by index.
      if ((P.x == Pa.x && P.y == Pa.y) || (P.x == Pb.x && P.y == Pb.y) || (P.x == Pi.x && P.y == Pi.y)) continue;
      if (Orient(Pa, Pi, P) >= 0.0f && Orient(Pi, Pb, P) >= 0.0f && Orient(Pb, Pa, P) >= 0.0f) return false;
    }
    return true;
  }
  // The flag is only ever cleared here. The strict comparison is the exact opposite of the one Run
  // uses to set it, so a corner that has become straight stays reflex.
  void UpdateReflex(int32_t I) {
    if (Reflex[I] && Orient(Points[Prev[I]], Points[I], Points[Next[I]]) > 0.0f) Reflex[I] = 0;
  }

  // For a convex contour of five corners the calls are (4,0,1), (3,4,1) and (2,3,1): after each
  // clip the walk goes on from the previous corner, and the last three corners form the final
  // triangle.
  template <typename Emit>
  void Run(Emit&& EmitTriangle) {
    const int32_t N = Points.GetCount();
    Next.Reset();
    Prev.Reset();
    Reflex.Reset();
    ReflexList.Reset();
    for (int32_t i = 0; i < N; ++i) {
      Next.Add(i + 1 == N ? 0 : i + 1);
      Prev.Add(i == 0 ? N - 1 : i - 1);
    }
    for (int32_t i = 0; i < N; ++i) {
      // Straight corners count as reflex, so a point lying exactly on the border of a possible ear
      // is still tested.
      const bool IsReflex = Orient(Points[Prev[i]], Points[i], Points[Next[i]]) <= 0.0f;
      Reflex.Add(IsReflex ? 1 : 0);
      if (IsReflex) ReflexList.Add(i);
    }
    int32_t Remaining = N;
    int32_t Current = 0;
    int32_t Misses = 0;
    while (Remaining > 3) {
      // A contour that is not simple in projection may have no ear left:
      // after a full turn the current corner is clipped anyway, so the
      // result still covers the contour with n - 2 triangles.
      if (IsEar(Current) || Misses >= Remaining) {
        const int32_t A = Prev[Current];
        const int32_t B = Next[Current];
        EmitTriangle(A, Current, B);
        Next[A] = B;
        Prev[B] = A;
        // Clearing the flag takes the clipped corner out of later IsEar tests without searching
        // ReflexList for it.
        Reflex[Current] = 0;
        --Remaining;
        // Only the two neighbours have a new angle, so only they can have stopped being reflex.
        // The ring must already be relinked here, because the check reads Prev and Next.
        UpdateReflex(A);
        UpdateReflex(B);
        Current = A;
        Misses = 0;
      } else {
        Current = Next[Current];
        ++Misses;
      }
    }
    EmitTriangle(Prev[Current], Current, Next[Current]);
  }
};

// One clipper per thread, so meshes triangulated on different threads do not share these working
// arrays.
thread_local EarClipper Clipper;

}  // namespace

MeshElementTables::~MeshElementTables() {
  PolygonGroupAttributes.Clear();
  PolygonAttributes.Clear();
  TriangleAttributes.Clear();
  EdgeAttributes.Clear();
  VertexInstanceAttributes.Clear();
  VertexAttributes.Clear();
  PolygonGroups.Empty();
  Polygons.Empty();
  Triangles.Empty();
  Edges.Empty();
  VertexInstances.Empty();
  Vertices.Empty();
}

// The cast only takes back the const added on this line, as the object itself is not const here.
MeshAttributeSet& MeshElementTables::AttributesOf(MeshElementKind Kind) {
  return const_cast<MeshAttributeSet&>(std::as_const(*this).AttributesOf(Kind));
}

const MeshAttributeSet& MeshElementTables::AttributesOf(MeshElementKind Kind) const {
  switch (Kind) {
    case MeshElementKind::Vertex: return VertexAttributes;
    case MeshElementKind::VertexInstance: return VertexInstanceAttributes;
    case MeshElementKind::Edge: return EdgeAttributes;
    case MeshElementKind::Triangle: return TriangleAttributes;
    case MeshElementKind::Polygon: return PolygonAttributes;
    case MeshElementKind::PolygonGroup: break;
  }
  return PolygonGroupAttributes;
}

// The attributes stay registered and only lose their elements, so the mesh can be filled again
// without a new registration. With no edges left no vertex pair can be joined twice, which is why
// the flag goes back to true.
void MeshElementTables::Empty() {
  EachVertexPairJoinedOnce = true;
  Vertices.Empty();
  VertexInstances.Empty();
  Edges.Empty();
  Triangles.Empty();
  Polygons.Empty();
  PolygonGroups.Empty();
  for (int32_t Kind = 0; Kind < MeshElementKindCount; ++Kind) {
    MeshAttributeSet& Set = AttributesOf(MeshElementKind(Kind));
    Set.ForEach([](const InternedName&, MeshAttribute& Attribute) { Attribute.Initialize(0); });
    Set.SetElementCount(0);
  }
}

// Falls back to the origin when the position attribute is absent, has no channel or is too short
// for this vertex. A negative id is not caught, so the caller must pass a real slot.
Vector3 MeshElementTables::GetPosition(int32_t Vertex) const {
  const MeshAttributeVector3* Positions = VertexAttributes.Find<Vector3>(VertexAttribute::Position());
  if (!Positions || Positions->GetChannelCount() == 0 || Positions->GetChannel(0).GetCount() <= Vertex)
    return {0, 0, 0};
  return Positions->GetChannel(0)[Vertex];
}

const Vector3* MeshElementTables::GetPositions() const {
  const MeshAttributeVector3* Positions = VertexAttributes.Find<Vector3>(VertexAttribute::Position());
  // The array is indexed by vertex id, so it must reach the slot count, which includes the holes
  // left by removed vertices, and not just the number of live ones. Callers must handle null.
  if (!Positions || Positions->GetChannelCount() == 0 ||
      Positions->GetChannel(0).GetCount() < Vertices.GetSlotCount())
    return nullptr;
  return Positions->GetChannel(0).GetData();
}

void MeshElementTables::LinkEdgeToVertices(int32_t Edge, int32_t Vertex0, int32_t Vertex1, bool RaiseAttributes) {
  // This has to be checked before linking, since afterwards the search would find the new edge
  // itself. Both directions are tried because each search reads the edge list of its first vertex.
  if (EachVertexPairJoinedOnce && (GetEdgeThatConnectsVertices(Vertex0, Vertex1) != EdgeId::Invalid ||
                                   GetEdgeThatConnectsVertices(Vertex1, Vertex0) != EdgeId::Invalid)) {
    // From now on a pair may have two edges: no hint is kept.
    EachVertexPairJoinedOnce = false;
    for (PolygonRecord& Record : Polygons)
      for (int32_t& Hint : Record.PerimeterEdgeHints) Hint = EdgeId::Invalid;
  }
  LinkNewEdge(Edge, Vertex0, Vertex1, RaiseAttributes);
}

// Does not check whether the pair already has an edge: callers either know that it has none or
// come through LinkEdgeToVertices, which updates EachVertexPairJoinedOnce. The edge slot and both
// vertices must exist.
void MeshElementTables::LinkNewEdge(int32_t Edge, int32_t Vertex0, int32_t Vertex1, bool RaiseAttributes,
                                    bool ListsAgree) {
  EdgeRecord& Record = Edges[Edge];
  Record.VertexIds[0] = Vertex0;
  Record.VertexIds[1] = Vertex1;
  Vertices[Vertex0].ConnectedEdgeIds.Add(Edge);
  // An edge whose two ends are the same vertex is listed there once, which matches the single
  // removal in DeleteEdge.
  if (Vertex1 != Vertex0) Vertices[Vertex1].ConnectedEdgeIds.Add(Edge);
  // Triangles that already join the two vertices have this edge on their
  // border too (a triangle of one vertex joins none).
  Record.ConnectedTriangleIds.Reset();
  // Walks the triangles around Vertex0 and keeps those with another corner at Vertex1. A triangle
  // can be reached through two instances of Vertex0, hence AddUnique.
  const auto AddJoining = [&](auto&& IsOfVertex1) {
    for (int32_t Instance : Vertices[Vertex0].VertexInstanceIds) {
      for (int32_t Triangle : VertexInstances[Instance].ConnectedTriangleIds) {
        for (int32_t Corner : Triangles[Triangle].VertexInstanceIds) {
          if (Corner != Instance && IsOfVertex1(Corner)) {
            Record.ConnectedTriangleIds.AddUnique(Triangle);
            break;
          }
        }
      }
    }
  };
  if (Vertex1 != Vertex0) {
    // ListsAgree is the caller's word that the instance lists of the vertices match the VertexId
    // stored in each instance. Without it, a corner's vertex is read from the instance itself.
    if (ListsAgree) {
      // A triangle that joins the two has a corner of Vertex1's listing it:
      // with no triangle at Vertex1 there is nothing to look for.
      const MeshIdSpan OfVertex1 = Vertices[Vertex1].VertexInstanceIds;
      bool AnyTriangle = false;
      for (int32_t Instance : OfVertex1) AnyTriangle |= !VertexInstances[Instance].ConnectedTriangleIds.IsEmpty();
      if (AnyTriangle) AddJoining([&](int32_t Corner) { return OfVertex1.Contains(Corner); });
    } else {
      AddJoining([&](int32_t Corner) { return VertexInstances[Corner].VertexId == Vertex1; });
    }
  }
  // Has to follow the search above, as the cached border polygons are derived from the finished
  // triangle list.
  SetTrianglePolygons(Record);
  if (RaiseAttributes) EdgeAttributes.SetElementCountAtLeast(Edge);
}

// Does not take the instance off the list of a former vertex, and a second call for the same
// vertex would list it twice.
void MeshElementTables::LinkVertexInstanceToVertex(int32_t Instance, int32_t Vertex, bool RaiseAttributes) {
  VertexInstances[Instance].VertexId = Vertex;
  Vertices[Vertex].VertexInstanceIds.Add(Instance);
  if (RaiseAttributes) VertexInstanceAttributes.SetElementCountAtLeast(Instance);
}

// Copies the contour and enters the polygon in its group. A group id that is not live is still
// stored in the record, but no group lists the polygon then. Edges and triangles are left to the
// caller.
PolygonRecord& MeshElementTables::StartPolygon(int32_t Polygon, int32_t Group, const int32_t* Corners,
                                               int32_t CornerCount) {
  PolygonRecord& Record = Polygons[Polygon];
  Record.PerimeterVertexInstanceIds.Reset();
  Record.PerimeterVertexInstanceIds.Append(Corners, CornerCount);
  Record.PolygonGroupId = Group;
  if (PolygonGroups.IsValid(Group)) PolygonGroups[Group].PolygonIds.Add(Polygon);
  return Record;
}

// The corners' instances must already be linked to vertices. The edges come before the
// triangulation because LinkTriangle attaches triangles to existing edges and creates none. A
// triangle that shares one side with its neighbour adds two edges, and those are the ids put in
// NewEdges.
void MeshElementTables::CreatePolygonFromIds(int32_t Polygon, int32_t Group, const int32_t* Corners,
                                             int32_t CornerCount, MeshIdList* NewEdges, bool RaiseAttributes) {
  StartPolygon(Polygon, Group, Corners, CornerCount);
  for (int32_t i = 0; i < CornerCount; ++i) {
    const int32_t V0 = VertexInstances[Corners[i]].VertexId;
    const int32_t V1 = VertexInstances[Corners[i + 1 == CornerCount ? 0 : i + 1]].VertexId;
    int32_t Edge = GetEdgeThatConnectsVertices(V0, V1);
    if (Edge == EdgeId::Invalid) {
      // Neither vertex lists an edge of the pair (the search from V0 sees
      // every edge joining the two).
      Edge = AddEdgeRecord(EdgeRecord());
      LinkNewEdge(Edge, V0, V1);
      if (NewEdges) NewEdges->Add(Edge);
    }
    // Hint i belongs to the side from corner i to the next one. Only the first HintedCorners sides
    // have room for a hint.
    if (i < PolygonRecord::HintedCorners && EachVertexPairJoinedOnce) Polygons[Polygon].PerimeterEdgeHints[i] = Edge;
  }
  TriangulateInto(Polygon, SmallSquaredLength);
  if (RaiseAttributes) PolygonAttributes.SetElementCountAtLeast(Polygon);
}

void MeshElementTables::CreatePolygonFromEdges(int32_t Polygon, int32_t Group, const int32_t* Corners,
                                               const int32_t* CornerVertices, const int32_t* PerimeterEdges,
                                               int32_t CornerCount, const Vector3* Positions,
                                               bool RaiseAttributes) {
  // The arrays run parallel to Corners: CornerVertices[i] is the vertex of corner i and
  // PerimeterEdges[i] the edge from it to the next corner. Positions is indexed by vertex id, not
  // by corner. The edges must already be linked, since none is looked up or created for the
  // perimeter here.
  PolygonRecord& Record = StartPolygon(Polygon, Group, Corners, CornerCount);
  if (EachVertexPairJoinedOnce)
    for (int32_t i = 0; i < CornerCount && i < PolygonRecord::HintedCorners; ++i)
      Record.PerimeterEdgeHints[i] = PerimeterEdges[i];
  // Only borrows the caller's arrays, which therefore need to live no longer than this call.
  const KnownPerimeter Known{CornerVertices, PerimeterEdges, Positions};
  TriangulateInto(Polygon, SmallSquaredLength, &Known);
  if (RaiseAttributes) PolygonAttributes.SetElementCountAtLeast(Polygon);
}

namespace {

// Calls Visit(edge) for every edge of A's list that joins A and B, in list
// order.
template <typename VertexTable, typename EdgeTable, typename Visitor>
void ForEachEdgeJoining(const VertexTable& Vertices, const EdgeTable& Edges, int32_t A, int32_t B, Visitor&& Visit) {
  // Visit must not change A's edge list, because the loop is running over it. Where a pair is
  // joined twice, both edges are visited.
  for (int32_t Edge : Vertices[A].ConnectedEdgeIds) {
    if (JoinsVertices(Edges[Edge].VertexIds, A, B)) Visit(Edge);
  }
}

}  // namespace

// Calls Visit(edge) for every edge that joins two corner vertices of the
// triangle (the edges on its border).
template <typename Visitor>
void MeshElementTables::ForEachBorderEdge(const TriangleRecord& T, Visitor&& Visit) {
  int32_t Vertex[3];
  for (int32_t k = 0; k < 3; ++k) Vertex[k] = VertexInstances[T.VertexInstanceIds[k]].VertexId;
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t A = Vertex[k];
    const int32_t B = Vertex[k == 2 ? 0 : k + 1];
    // Two corners can be instances of one vertex, and that side has no edge to look for. With
    // vertices A, B, A the edge AB is visited twice, from either end, so visitors must tolerate a
    // repeat.
    if (A != B) ForEachEdgeJoining(Vertices, Edges, A, B, Visit);
  }
}

// Triangles of polygons 5 and 5 give 5, and those of 5 and 7 give Invalid. An empty list gives
// Invalid too, so that result alone does not tell "none" from "several".
int32_t MeshElementTables::SolePolygonOf(MeshIdSpan TriangleIds) const {
  int32_t Sole = PolygonId::Invalid;
  for (int32_t Triangle : TriangleIds) {
    const int32_t Polygon = Triangles.IsValid(Triangle) ? Triangles[Triangle].PolygonId : PolygonId::Invalid;
    if (Polygon != Sole && Sole != PolygonId::Invalid) return PolygonId::Invalid;
    Sole = Polygon;
  }
  return Sole;
}

// Collects up to two different polygons in order of first appearance; a third replaces both with
// the ManyPolygons mark. Triangles of polygons 4, 4, 9 give {4, 9}, and those of 4, 9, 12 give
// {ManyPolygons, Invalid}. Ids of removed triangles are skipped.
void MeshElementTables::PolygonsOf(MeshIdSpan TriangleIds, int32_t (&Out)[2]) const {
  Out[0] = Out[1] = PolygonId::Invalid;
  int32_t Count = 0;
  for (int32_t Triangle : TriangleIds) {
    if (!Triangles.IsValid(Triangle)) continue;
    const int32_t Polygon = Triangles[Triangle].PolygonId;
    if ((Count > 0 && Out[0] == Polygon) || (Count > 1 && Out[1] == Polygon)) continue;
    if (Count == 2) {
      Out[0] = EdgeRecord::ManyPolygons;
      Out[1] = PolygonId::Invalid;
      return;
    }
    Out[Count++] = Polygon;
  }
}

void MeshElementTables::SetTrianglePolygons(VertexInstanceRecord& Instance) const {
  Instance.SolePolygonId = SolePolygonOf(Instance.ConnectedTriangleIds);
}

void MeshElementTables::SetTrianglePolygons(EdgeRecord& Edge) const { PolygonsOf(Edge.ConnectedTriangleIds, Edge.BorderPolygonIds); }

// Rebuilds both caches from the triangle lists alone, so those lists must be complete before the
// call.
void MeshElementTables::RefreshTrianglePolygons() {
  for (VertexInstanceRecord& Instance : VertexInstances) SetTrianglePolygons(Instance);
  for (EdgeRecord& Edge : Edges) SetTrianglePolygons(Edge);
}

// PolygonCorners (given with Known): the triangle's corners as indices of
// the polygon's CornerCount corners. A side from a corner to the next one
// then takes its edge from Known: while each vertex pair has one edge, that
// edge is the only one the search of the vertex's edge list would visit.
// The other sides (the diagonals) are searched as always.
void MeshElementTables::LinkTriangle(int32_t Triangle, const int32_t* PolygonCorners, const KnownPerimeter* Known,
                                     int32_t CornerCount) {
  const TriangleRecord& T = Triangles[Triangle];
  const int32_t Polygon = T.PolygonId;
  for (int32_t Corner : T.VertexInstanceIds) {
    VertexInstanceRecord& Instance = VertexInstances[Corner];
    // The first triangle sets the sole polygon; one of another polygon
    // leaves none.
    if (Instance.ConnectedTriangleIds.IsEmpty()) Instance.SolePolygonId = Polygon;
    else if (Instance.SolePolygonId != Polygon) Instance.SolePolygonId = PolygonId::Invalid;
    // Added once per corner, even if the triangle uses the instance twice; UnlinkTriangles removes
    // it once per corner in the same way.
    Instance.ConnectedTriangleIds.Add(Triangle);
  }
  const auto AddToEdge = [&](int32_t Edge) {
    EdgeRecord& E = Edges[Edge];
    E.ConnectedTriangleIds.AddUnique(Triangle);
    int32_t* Ids = E.BorderPolygonIds;
    // ManyPolygons is final as far as adding goes: the mark does not say which polygons it stands
    // for. Only a recount from the triangle list, as done when unlinking, can bring it back to one
    // or two ids.
    if (Ids[0] == EdgeRecord::ManyPolygons || Ids[0] == Polygon || Ids[1] == Polygon) return;
    if (Ids[0] == PolygonId::Invalid) Ids[0] = Polygon;
    else if (Ids[1] == PolygonId::Invalid) Ids[1] = Polygon;
    else {
      Ids[0] = EdgeRecord::ManyPolygons;
      Ids[1] = PolygonId::Invalid;
    }
  };
  // Where a pair may have two edges, the triangle belongs on both, and Known names just one of
  // them. The full search is then needed for every side.
  if (!Known || !EachVertexPairJoinedOnce) {
    ForEachBorderEdge(T, AddToEdge);
    return;
  }
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t From = PolygonCorners[k];
    const int32_t To = PolygonCorners[k == 2 ? 0 : k + 1];
    const int32_t A = Known->Vertices[From];
    const int32_t B = Known->Vertices[To];
    if (A == B) continue;
    // The triangulations emit corners in contour order, so a perimeter
    // side runs from a corner to the next one.
    if (To == (From + 1 == CornerCount ? 0 : From + 1)) AddToEdge(Known->Edges[From]);
    else ForEachEdgeJoining(Vertices, Edges, A, B, AddToEdge);
  }
}

// Removes the polygon's triangles but keeps its contour, group and perimeter edges. TouchedEdges,
// if given, receives the border edges of the removed triangles, including any on diagonals.
void MeshElementTables::UnlinkTriangles(int32_t Polygon, MeshIdList* TouchedEdges) {
  PolygonRecord& Record = Polygons[Polygon];
  for (int32_t Triangle : Record.TriangleIds) {
    const TriangleRecord& T = Triangles[Triangle];
    for (int32_t Corner : T.VertexInstanceIds) {
      VertexInstanceRecord& Instance = VertexInstances[Corner];
      RemoveFirst(Instance.ConnectedTriangleIds, Triangle);
      // Recounted from the list, because losing a triangle can leave a single polygon where there
      // were several, which the cached id alone cannot show.
      SetTrianglePolygons(Instance);
    }
    // The triangle's record is still read here to find its border, so the triangle is removed only
    // after all links to it are gone.
    ForEachBorderEdge(T, [&](int32_t Edge) {
      EdgeRecord& E = Edges[Edge];
      RemoveFirst(E.ConnectedTriangleIds, Triangle);
      SetTrianglePolygons(E);
      if (TouchedEdges) TouchedEdges->AddUnique(Edge);
    });
    TriangleAttributes.ResetElement(Triangle);
    Triangles.Remove(Triangle);
  }
  Record.TriangleIds.Reset();
}

// Fewer than three corners yield no triples, so such a polygon loses the triangles it had. Known
// spares the lookups of vertices, perimeter edges and positions when the caller already has them.
// The perimeter edges must exist before the call.
void MeshElementTables::TriangulateInto(int32_t Polygon, float Tolerance, const KnownPerimeter* Known) {
  // The triangles are worked out as corner triples first; when they are the
  // triangles the polygon already has, nothing is relinked.
  // A polygon of up to four corners has at most two triangles, whose
  // triples stay on the stack.
  static thread_local DynArray<int32_t> Triples;
  const auto& Corners = Polygons[Polygon].PerimeterVertexInstanceIds;
  const int32_t N = Corners.GetCount();
  const bool Large = N > 4;
  int32_t Small[6];
  int32_t TripleCount = 0;
  if (Large) Triples.Reset();
  // Both lambdas are inlined: a quad's triangulation is mostly their calls.
  const auto Emit = [&](int32_t A, int32_t B, int32_t C) __attribute__((always_inline)) {
    if (Large) {
      Triples.Add(A);
      Triples.Add(B);
      Triples.Add(C);
    } else {
      Small[TripleCount] = A;
      Small[TripleCount + 1] = B;
      Small[TripleCount + 2] = C;
    }
    TripleCount += 3;
  };
  if (N == 3) {
    Emit(0, 1, 2);
  } else if (N > 3) {
    // Without positions every corner reads as the origin. The normal is then zero and the polygon
    // falls into the fan case below.
    const Vector3* Positions = Known ? Known->Positions : GetPositions();
    const auto PositionOf = [&](int32_t Corner) __attribute__((always_inline)) {
      if (!Positions) return Vector3{0, 0, 0};
      return Positions[Known ? Known->Vertices[Corner] : VertexInstances[Corners[Corner]].VertexId];
    };
    // A quad reads its four positions once, for the normal and the corners.
    Vector3 P[4];
    if (N == 4)
      for (int32_t i = 0; i < 4; ++i) P[i] = PositionOf(i);
    const Vector3 Normal =
        N == 4 ? ContourNormal(4, [&](int32_t i) { return P[i]; }) : ContourNormal(N, PositionOf);
    const float Length2 = Dot(Normal, Normal);
    // Tolerance is compared with the normal's length, that is with twice the area. At a tolerance
    // of 0.01, a polygon of area 0.004 has a normal of length 0.008 and gets the fan. The negated
    // comparison also catches NaN, which would pass a plain "less or equal" test.
    if (!(Length2 > Tolerance * Tolerance) || !std::isfinite(Length2)) {
      // No usable plane: a fan from corner 0 keeps the count and winding.
      for (int32_t i = 1; i + 1 < N; ++i) Emit(0, i, i + 1);
    } else if (N == 4) {
      // A quad has at most one reflex corner, and the diagonal from it is
      // the one inside; with none, the diagonal from corner 0.
      const auto Convex = [&](int32_t i) {
        // Adding 3 or 1 and masking with 3 gives the previous and the next corner: for corner 3
        // these are 2 and 0. The turn between the two sides is measured against the polygon's own
        // normal, so the result does not depend on the view direction.
        return Dot(Cross(P[i] - P[(i + 3) & 3], P[(i + 1) & 3] - P[i]), Normal) > 0.0f;
      };
      // For (0,0), (1,1), (4,0), (1,4) the turn at corner 1 is 1 * -1 - 1 * 3 = -4, so the split
      // runs from 1 to 3. A straight corner is not convex here either, which keeps the triangle 0,
      // 1, 2 from collapsing when corner 1 lies on the line from 0 to 2.
      if (Convex(1) && Convex(3)) {
        Emit(0, 1, 2);
        Emit(0, 2, 3);
      } else {
        Emit(1, 2, 3);
        Emit(3, 0, 1);
      }
    } else {
      const float Scale = ReciprocalSqrt(Length2);
      const Vector3 Up = Normal * Scale;
      // An axis of the plane: Up crossed with the world axis it is least like.
      const Vector3 Pick = std::fabs(Up.x) < 0.57f ? Vector3{1, 0, 0}
                                                   : (std::fabs(Up.y) < 0.57f ? Vector3{0, 1, 0} : Vector3{0, 0, 1});
      // The limit 0.57 is just below 1/sqrt(3). Whichever world axis is picked, Up has a component
      // of less than 0.6 along it, so this cross product is at least 0.8 long and its reciprocal
      // length is well defined.
      Vector3 AxisU = Cross(Pick, Up);
      const float ScaleU = ReciprocalSqrt(Dot(AxisU, AxisU));
      AxisU = AxisU * ScaleU;
      // With this order AxisU x AxisV equals Up, so the contour runs counter-clockwise in plane
      // coordinates, as EarClipper requires. Swapping the factors would mirror it and turn convex
      // corners into reflex ones.
      const Vector3 AxisV = Cross(Up, AxisU);
      EarClipper& Clip = Clipper;
      Clip.Points.Reset();
      for (int32_t i = 0; i < N; ++i) {
        const Vector3 Pos = PositionOf(i);
        Clip.Points.Add({Dot(Pos, AxisU), Dot(Pos, AxisV)});
      }
      Clip.Run(Emit);
    }
  }

  const int32_t* Triple = Large ? Triples.GetData() : Small;
  const auto& Current = Polygons[Polygon].TriangleIds;
  // The comparison is by instance and corner order. A match keeps the triangle ids and the
  // attribute values stored under them, which a rebuild would lose.
  if (Current.GetCount() * 3 == TripleCount) {
    bool Same = true;
    for (int32_t t = 0; t < Current.GetCount() && Same; ++t) {
      const TriangleRecord& T = Triangles[Current[t]];
      for (int32_t k = 0; k < 3; ++k) Same &= T.VertexInstanceIds[k] == Corners[Triple[3 * t + k]];
    }
    if (Same) return;
  }
  UnlinkTriangles(Polygon, nullptr);
  Polygons[Polygon].TriangleIds.Reserve(TripleCount / 3);
  for (int32_t t = 0; t < TripleCount; t += 3) {
    const auto& Contour = Polygons[Polygon].PerimeterVertexInstanceIds;
    TriangleRecord T;
    T.VertexInstanceIds[0] = Contour[Triple[t]];
    T.VertexInstanceIds[1] = Contour[Triple[t + 1]];
    T.VertexInstanceIds[2] = Contour[Triple[t + 2]];
    T.PolygonId = Polygon;
    const int32_t Triangle = Triangles.Add(std::move(T));
    TriangleAttributes.SetElementCountAtLeast(Triangle);
    Polygons[Polygon].TriangleIds.Add(Triangle);
    // The triangle must be stored first, as LinkTriangle reads its record. Triple + t passes the
    // corner indices, from which it tells perimeter sides from diagonals.
    LinkTriangle(Triangle, Triple + t, Known, N);
  }
}

void MeshElementTables::ComputePolygonTriangulation(int32_t Polygon) { TriangulateInto(Polygon, SmallSquaredLength); }

// Recomputes every live polygon with the given tolerance. Polygons that come out with the same
// triangles are left untouched.
void MeshElementTables::FinishBuild(float Tolerance) {
  for (auto It = Polygons.begin(); It != std::default_sentinel; ++It) TriangulateInto(It.GetIndex(), Tolerance);
}

// Swapping two corners of each triangle flips its winding without a new triangulation: 0, 1, 2
// becomes 0, 2, 1. The same instances and edges are used as before, so the triangle links stay
// valid.
void MeshElementTables::ReversePolygon(int32_t Polygon) {
  PolygonRecord& Record = Polygons[Polygon];
  auto& Corners = Record.PerimeterVertexInstanceIds;
  for (int32_t i = 0, j = Corners.GetCount() - 1; i < j; ++i, --j) std::swap(Corners[i], Corners[j]);
  for (int32_t Triangle : Record.TriangleIds) {
    TriangleRecord& T = Triangles[Triangle];
    std::swap(T.VertexInstanceIds[1], T.VertexInstanceIds[2]);
  }
  // Side i now joins other corners: in a quad, side 0 runs from old corner 3 to old corner 2. The
  // hints therefore have to be looked up again.
  SetPerimeterEdgeHints(Polygon);
}

// Writes every hint slot, so none is left over from an earlier contour. Slots past the last corner
// become Invalid, as do all of them while a vertex pair may have two edges.
void MeshElementTables::SetPerimeterEdgeHints(int32_t Polygon) {
  PolygonRecord& Record = Polygons[Polygon];
  const auto& Corners = Record.PerimeterVertexInstanceIds;
  const int32_t N = Corners.GetCount();
  for (int32_t i = 0; i < PolygonRecord::HintedCorners; ++i)
    Record.PerimeterEdgeHints[i] =
        i < N && EachVertexPairJoinedOnce ? GetEdgeThatConnectsVertices(VertexInstances[Corners[i]].VertexId,
                                            VertexInstances[Corners[i + 1 == N ? 0 : i + 1]].VertexId)
              : EdgeId::Invalid;
}

void MeshElementTables::RefreshPerimeterEdgeHints() {
  // A pair joined twice has an edge that is not the first found from its
  // first vertex or not the first found from its second.
  EachVertexPairJoinedOnce = true;
  // The flag starts true and the first edge that contradicts it ends the loop. An edge with a
  // removed end vertex also counts against it, as it cannot be checked. The loop must finish
  // before the hints are set, because SetPerimeterEdgeHints reads the flag.
  for (auto It = Edges.begin(); It != std::default_sentinel && EachVertexPairJoinedOnce; ++It) {
    const int32_t A = It->VertexIds[0];
    const int32_t B = It->VertexIds[1];
    if (!Vertices.IsValid(A) || !Vertices.IsValid(B) || GetEdgeThatConnectsVertices(A, B) != It.GetIndex() ||
        GetEdgeThatConnectsVertices(B, A) != It.GetIndex())
      EachVertexPairJoinedOnce = false;
  }
  for (auto It = Polygons.begin(); It != std::default_sentinel; ++It) SetPerimeterEdgeHints(It.GetIndex());
}

void MeshElementTables::SetPolygonCornerVertexInstance(int32_t Polygon, int32_t Corner, int32_t Instance) {
  PolygonRecord& Record = Polygons[Polygon];
  const int32_t Old = Record.PerimeterVertexInstanceIds[Corner];
  if (Old == Instance) return;
  Record.PerimeterVertexInstanceIds[Corner] = Instance;
  // Edges join vertices, not instances. If both instances belong to one vertex, the shape and the
  // edges stay as they are and only the triangle corners need changing.
  if (VertexInstances[Old].VertexId != VertexInstances[Instance].VertexId) {
    // Another vertex: the contour changed shape, so it gets its missing
    // edges and a new triangulation.
    const auto& Corners = Record.PerimeterVertexInstanceIds;
    const int32_t N = Corners.GetCount();
    for (int32_t i = 0; i < N; ++i) {
      const int32_t V0 = VertexInstances[Corners[i]].VertexId;
      const int32_t V1 = VertexInstances[Corners[i + 1 == N ? 0 : i + 1]].VertexId;
      // Edges are added before the triangulation so that the new triangles can be attached to
      // them. Edges the contour no longer uses are not deleted here.
      if (GetEdgeThatConnectsVertices(V0, V1) == EdgeId::Invalid) LinkNewEdge(AddEdgeRecord(EdgeRecord()), V0, V1);
    }
    SetPerimeterEdgeHints(Polygon);
    // The old instance's triangles go with the old triangulation.
    TriangulateInto(Polygon, SmallSquaredLength);
    return;
  }
  for (int32_t Triangle : Record.TriangleIds) {
    TriangleRecord& T = Triangles[Triangle];
    for (int32_t& Id : T.VertexInstanceIds) {
      if (Id != Old) continue;
      Id = Instance;
      RemoveFirst(VertexInstances[Old].ConnectedTriangleIds, Triangle);
      VertexInstances[Instance].ConnectedTriangleIds.Add(Triangle);
    }
  }
  // Both caches are recounted once all triangles have moved. The old instance may still serve
  // other polygons, and the new one may now serve several.
  SetTrianglePolygons(VertexInstances[Old]);
  SetTrianglePolygons(VertexInstances[Instance]);
}

// A vertex is reported when it has no edges left, though it may still have instances;
// IsVertexOrphaned tells whether it does. Triangles are not touched, so the edge should no longer
// border any when it is deleted.
void MeshElementTables::DeleteEdge(int32_t Edge, MeshIdList* OrphanedVertices) {
  EdgeRecord& Record = Edges[Edge];
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t Vertex = Record.VertexIds[k];
    // An edge from a vertex to itself was listed once, so a second pass would only report the
    // vertex twice.
    if (k == 1 && Vertex == Record.VertexIds[0]) break;
    if (!Vertices.IsValid(Vertex)) continue;
    auto& List = Vertices[Vertex].ConnectedEdgeIds;
    RemoveFirst(List, Edge);
    if (List.IsEmpty() && OrphanedVertices) OrphanedVertices->Add(Vertex);
  }
  EdgeAttributes.ResetElement(Edge);
  Edges.Remove(Edge);
}

// Polygons and triangles that use the instance are not updated, so it must be out of use first, as
// are those DeletePolygon reports. The vertex is added without a check for repeats: a list also
// passed to DeleteEdge can hold it twice.
void MeshElementTables::DeleteVertexInstance(int32_t Instance, MeshIdList* OrphanedVertices) {
  const int32_t Vertex = VertexInstances[Instance].VertexId;
  if (Vertices.IsValid(Vertex)) {
    auto& List = Vertices[Vertex].VertexInstanceIds;
    RemoveFirst(List, Instance);
    if (List.IsEmpty() && OrphanedVertices) OrphanedVertices->Add(Vertex);
  }
  VertexInstanceAttributes.ResetElement(Instance);
  VertexInstances.Remove(Instance);
}

// Each list may be null if the caller does not need it. The reported elements still exist
// afterwards and keep their links until they are deleted themselves.
void MeshElementTables::DeletePolygon(int32_t Polygon, MeshIdList* OrphanedEdges, MeshIdList* OrphanedInstances,
                                      MeshIdList* OrphanedGroups) {
  static thread_local MeshIdList TouchedEdges;
  TouchedEdges.Reset();
  PolygonRecord& Record = Polygons[Polygon];
  {
    // Perimeter edges first, in corner order; then the inner ones.
    const auto& Corners = Record.PerimeterVertexInstanceIds;
    const int32_t N = Corners.GetCount();
    for (int32_t i = 0; i < N; ++i) {
      const int32_t Edge = GetPerimeterEdge(Record, i, VertexInstances[Corners[i]].VertexId,
                                            VertexInstances[Corners[i + 1 == N ? 0 : i + 1]].VertexId);
      if (Edge != EdgeId::Invalid) TouchedEdges.AddUnique(Edge);
    }
  }
  UnlinkTriangles(Polygon, &TouchedEdges);
  // Only after unlinking does an empty triangle list mean that nobody uses the edge. Of two quads
  // sharing one side, deleting one reports its three other sides, because the shared edge still
  // has the neighbour's triangle. AddUnique lets one list serve several deletions.
  if (OrphanedEdges) {
    for (int32_t Edge : TouchedEdges)
      if (Edges[Edge].ConnectedTriangleIds.IsEmpty()) OrphanedEdges->AddUnique(Edge);
  }
  if (OrphanedInstances) {
    for (int32_t Instance : Record.PerimeterVertexInstanceIds)
      if (VertexInstances[Instance].ConnectedTriangleIds.IsEmpty()) OrphanedInstances->AddUnique(Instance);
  }
  const int32_t Group = Record.PolygonGroupId;
  if (PolygonGroups.IsValid(Group)) {
    auto& Members = PolygonGroups[Group].PolygonIds;
    RemoveFirst(Members, Polygon);
    if (Members.IsEmpty() && OrphanedGroups) OrphanedGroups->Add(Group);
  }
  PolygonAttributes.ResetElement(Polygon);
  // Comes last, since Record refers into this table and is read up to here.
  Polygons.Remove(Polygon);
}

bool MeshElementTables::IsVertexOrphaned(int32_t Vertex) const { return Vertices[Vertex].VertexInstanceIds.IsEmpty(); }

// Returns the interior angle in radians, from 0 up to 2 pi, at the first corner that uses the
// vertex. A vertex not on the contour, or a contour of fewer than three corners, gives 0.
float MeshElementTables::GetPolygonCornerAngleForVertex(int32_t Polygon, int32_t Vertex) const {
  const auto& Corners = Polygons[Polygon].PerimeterVertexInstanceIds;
  const int32_t N = Corners.GetCount();
  int32_t Corner = -1;
  for (int32_t i = 0; i < N; ++i) {
    if (VertexInstances[Corners[i]].VertexId == Vertex) {
      Corner = i;
      break;
    }
  }
  if (Corner < 0 || N < 3) return 0.0f;
  const auto PositionOf = [&](int32_t i) { return GetPosition(VertexInstances[Corners[i]].VertexId); };
  const Vector3 Normal = ContourNormal(N, PositionOf);
  const Vector3 Here = PositionOf(Corner);
  const Vector3 ToNext = PositionOf(Corner + 1 == N ? 0 : Corner + 1) - Here;
  const Vector3 ToPrev = PositionOf(Corner == 0 ? N - 1 : Corner - 1) - Here;
  const float Length2 = Dot(Normal, Normal);
  float Sine;
  if (Length2 > SmallSquaredLength) {
    // Measuring against the polygon's normal gives the sine a sign, which is negative at a reflex
    // corner. At a square's corner the sides (1,0,0) and (0,1,0) give sine 1 and cosine 0, hence
    // pi / 2.
    Sine = Dot(Cross(ToNext, ToPrev), Normal) * ReciprocalSqrt(Length2);
  } else {
    const Vector3 C = Cross(ToNext, ToPrev);
    // Without a usable normal the sign is unknown, so the angle stays between 0 and pi and a
    // reflex corner cannot be told apart.
    Sine = std::sqrt(Dot(C, C));
  }
  float Angle = std::atan2(Sine, Dot(ToNext, ToPrev));
  // Turns a negative result into the reflex angle: -pi / 2 becomes 3 pi / 2.
  if (Angle < 0.0f) Angle += 2.0f * MathPi;
  return Angle;
}

void MeshElementTables::ComputeBoundingBox(BoundsRecord& Out) const {
  Out = BoundsRecord{{0, 0, 0}, {0, 0, 0}, 0, {0, 0, 0}};
  const Vector3* Positions = GetPositions();
  if (!Positions) return;
  for (auto It = Vertices.begin(); It != std::default_sentinel; ++It) {
    // Vertices without instances belong to no polygon corner, so stray points do not enlarge the
    // box. If there are no usable positions, Out keeps the zeros set above.
    if (It->VertexInstanceIds.IsEmpty()) continue;
    BoundsRecordAddPoint(Out, Positions[It.GetIndex()]);
  }
}

// ---------------------------------------------------------------------------
// Standard attributes


// The texts are the host's (host/text/declared_texts.h): its start-up
// declarations hold the same names.
#define MESH_STANDARD_KEY(Owner, Key, Text)                                     \
  const InternedName& Owner::Key() {                                            \
    static const InternedName Name = [] {                                       \
      InternedName Made;                                                        \
      return InternedName::InitFromNarrowText(Made, MeshAttributeNames::Text); \
    }();                                                                        \
    return Name;                                                                \
  }
// Each name is made on the first call and kept in a function-local static, whose initialisation
// C++ makes thread-safe. No name is therefore interned during static initialisation of this unit
// unless something calls for it then.
MESH_STANDARD_KEY(VertexAttribute, Position, Position)
MESH_STANDARD_KEY(VertexAttribute, CornerSharpness, CornerSharpness)
MESH_STANDARD_KEY(VertexInstanceAttribute, TextureCoordinate, TextureCoordinate)
MESH_STANDARD_KEY(VertexInstanceAttribute, Normal, Normal)
MESH_STANDARD_KEY(VertexInstanceAttribute, Tangent, Tangent)
MESH_STANDARD_KEY(VertexInstanceAttribute, BinormalSign, BinormalSign)
MESH_STANDARD_KEY(VertexInstanceAttribute, Color, Color)
MESH_STANDARD_KEY(EdgeAttribute, IsHard, IsHard)
MESH_STANDARD_KEY(EdgeAttribute, CreaseSharpness, CreaseSharpness)
MESH_STANDARD_KEY(PolygonAttribute, Normal, Normal)
MESH_STANDARD_KEY(PolygonAttribute, Tangent, Tangent)
MESH_STANDARD_KEY(PolygonAttribute, Binormal, Binormal)
MESH_STANDARD_KEY(PolygonAttribute, Center, Center)
MESH_STANDARD_KEY(PolygonGroupAttribute, MaterialSlotName, MaterialSlotName)
MESH_STANDARD_KEY(PolygonGroupAttribute, MaterialAssetName, MaterialAssetName)
MESH_STANDARD_KEY(PolygonGroupAttribute, SectionFlagA, SectionFlagA)
MESH_STANDARD_KEY(PolygonGroupAttribute, SectionFlagB, SectionFlagB)
#undef MESH_STANDARD_KEY

void StandardMeshAttributes::Register(const MeshAttributeRegistrar& Registrar) {
  // Each attribute gets one channel, a default value and its flags. Flags and names carry no Lerp,
  // since there is no value halfway between two of them.
  MeshElementTables& T = *Registrar.Tables;
  constexpr uint32_t Lerp = MeshAttributeFlagInterpolate;
  constexpr uint32_t Weld = MeshAttributeFlagEquality;
  const Vector3 Zero3{0, 0, 0};
  T.VertexAttributes.RegisterVector3Attribute(VertexAttribute::Position(), 1, Zero3, Lerp);
  T.VertexAttributes.RegisterFloatAttribute(VertexAttribute::CornerSharpness(), 1, 0.0f, Lerp);
  T.VertexInstanceAttributes.RegisterVector2Attribute(VertexInstanceAttribute::TextureCoordinate(), 1, Vector2{0, 0},
                                                      Lerp | Weld);
  T.VertexInstanceAttributes.RegisterVector3Attribute(VertexInstanceAttribute::Normal(), 1, Zero3, Lerp | Weld);
  T.VertexInstanceAttributes.RegisterVector3Attribute(VertexInstanceAttribute::Tangent(), 1, Zero3, Lerp | Weld);
  // The default is 1 because 0 would not be a sign. For the same reason it has no Lerp: halfway
  // between 1 and -1 lies 0.
  T.VertexInstanceAttributes.RegisterFloatAttribute(VertexInstanceAttribute::BinormalSign(), 1, 1.0f, Weld);
  T.VertexInstanceAttributes.RegisterVector4Attribute(VertexInstanceAttribute::Color(), 1, Vector4{1, 1, 1, 1},
                                                      Lerp | Weld);
  T.EdgeAttributes.RegisterBoolAttribute(EdgeAttribute::IsHard(), 1, false, 0);
  T.EdgeAttributes.RegisterFloatAttribute(EdgeAttribute::CreaseSharpness(), 1, 0.0f, Lerp);
  T.PolygonAttributes.RegisterVector3Attribute(PolygonAttribute::Normal(), 1, Zero3, 0);
  T.PolygonAttributes.RegisterVector3Attribute(PolygonAttribute::Tangent(), 1, Zero3, 0);
  T.PolygonAttributes.RegisterVector3Attribute(PolygonAttribute::Binormal(), 1, Zero3, 0);
  T.PolygonAttributes.RegisterVector3Attribute(PolygonAttribute::Center(), 1, Zero3, 0);
  T.PolygonGroupAttributes.RegisterNameAttribute(PolygonGroupAttribute::MaterialSlotName(), 1, InternedName(), 0);
  T.PolygonGroupAttributes.RegisterNameAttribute(PolygonGroupAttribute::MaterialAssetName(), 1, InternedName(), 0);
  T.PolygonGroupAttributes.RegisterBoolAttribute(PolygonGroupAttribute::SectionFlagA(), 1, false, 0);
  T.PolygonGroupAttributes.RegisterBoolAttribute(PolygonGroupAttribute::SectionFlagB(), 1, false, 0);
}
