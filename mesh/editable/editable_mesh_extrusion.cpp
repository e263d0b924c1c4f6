// Extrusion, inset and bevel of polygons.
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_modelling_support.h"

namespace {

// A corner on a vertex that gets a new instance with Values.
void AddNewCorner(PolygonDescription& Description, int32_t Vertex, const MeshAttributeValues& Values) {
  PolygonCornerDescription& Corner = Description.Corners.Emplace();
  Corner.Vertex = Vertex;
  Corner.Values = Values;
}

// The values of the polygon's first corner instance on Vertex.
void GetCornerValuesAtVertex(const EditableMesh& Mesh, int32_t Polygon, int32_t Vertex, MeshAttributeValues& Out) {
  // Emptied first, so a vertex that is not on the polygon yields no values rather than those of
  // the previous call.
  Out.Reset();
  const int32_t Corner = Mesh.FindPolygonCornerOfVertex(Polygon, Vertex);
  if (Corner >= 0)
    Mesh.ElementTables->VertexInstanceAttributes.GetElementValues(
        Out, Mesh.ElementTables->Polygons[Polygon].PerimeterVertexInstanceIds[Corner]);
}

}  // namespace

// Replaces each polygon with a cap moved by Distance and a side quad on each border edge. Vertices
// are placed edge by edge, sides are made along the way, and the caps follow once all corners are
// known. Positions and hardness are collected and set near the end. The old polygons go last,
// since sides and caps read their corners, planes and values.
void EditableMesh::ExtrudePolygons(const MeshIdList& Polygons, float Distance, bool KeepTogether,
                                   MeshIdList& OutCaps) {
  static HashSet<int32_t> Selected;
  static HashMap<int32_t, int32_t> EdgeUses;
  static HashSet<int32_t> DistinctVertices;
  static MeshIdList Pool;
  static HashMap<int32_t, int32_t> NewVertexOf;
  // The new vertex of every corner of every selected polygon, polygon by
  // polygon (the caps read it; without keep-together the map is per polygon).
  static MeshIdList CornerNewVertices;
  static MeshIdList CornerOffsets;
  static DynArray<ElementAttributeValues> EdgeEntries;
  static DynArray<ElementAttributeValues> VertexEntries;
  static MeshIdList Perimeter;
  static MeshIdList Corners;
  static MeshIdList VertexPolygons;
  static DynArray<PolygonDescription> Single;
  static MeshIdList Created;
  static MeshIdList NewEdges;
  static MeshAttributeValues ValuesAtN;
  static MeshAttributeValues ValuesAtC;
  const MeshElementTables& T = *ElementTables;
  OutCaps.Reset();
  Selected.Reset();
  for (int32_t Polygon : Polygons) Selected.Add(Polygon);
  EdgeEntries.Reset();
  VertexEntries.Reset();

  EdgeUses.Reset();
  DistinctVertices.Reset();
  CornerOffsets.Reset();
  int32_t CornerTotal = 0;
  for (int32_t Polygon : Polygons) {
    GetPolygonPerimeterEdges(Polygon, Perimeter);
    // Counts how many selected polygons use each edge. Two quads that share an edge give it a
    // count of 2 and their other six edges 1, so keeping them together yields six sides, and
    // extruding them apart yields eight.
    for (int32_t Edge : Perimeter) ++EdgeUses.FindOrAdd(Edge);
    GetPolygonVertices(Polygon, Corners);
    for (int32_t Vertex : Corners) DistinctVertices.Add(Vertex);
    // Start of this polygon's run in the flat corner list. A quad followed by a triangle gives
    // offsets 0 and 4, so the triangle's corner 2 is entry 6.
    CornerOffsets.Add(CornerTotal);
    CornerTotal += Corners.GetCount();
  }
  // Kept together, selected polygons share one new vertex per old one; apart, each corner gets its
  // own. For two quads with a common edge that is 6 or 8. NextPooled relies on this size and is
  // not checked against it.
  CreateEmptyVertices(KeepTogether ? DistinctVertices.GetCount() : CornerTotal, Pool);
  int32_t NextPooled = 0;
  CornerNewVertices.Reset();
  CornerNewVertices.AddDefaulted(CornerTotal);
  for (int32_t i = 0; i < Polygons.GetCount(); ++i) {
    GetPolygonVertices(Polygons[i], Corners);
    // Starts out as the old vertices; the edge passes below overwrite both ends of each edge they
    // handle.
    for (int32_t k = 0; k < Corners.GetCount(); ++k) CornerNewVertices[CornerOffsets[i] + k] = Corners[k];
  }

  // Without keep-together no edge is inner, so the first pass does nothing and each polygon gets a
  // full ring of sides.
  const auto IsInner = [&](int32_t Edge) {
    const int32_t* Uses = EdgeUses.Find(Edge);
    return KeepTogether && Uses && *Uses >= 2;
  };
  // The averaged offset of a vertex inside the selection: the nearest of
  // the points where the averaged normal meets each selected polygon's
  // plane moved by the distance.
  const auto InnerPosition = [&](int32_t Vertex, const Vector3& P) {
    GetVertexConnectedPolygons(Vertex, VertexPolygons);
    Vector3 Sum{0, 0, 0};
    for (int32_t Polygon : VertexPolygons) {
      // Unselected neighbours stay where they are, so their planes must not pull on the result.
      if (!Selected.Contains(Polygon)) continue;
      const Plane Q = ComputePolygonPlane(Polygon);
      Sum = Sum + Vector3{Q.x, Q.y, Q.z};
    }
    const Vector3 N = NormalizeIfLong(Sum);
    float Smallest = ModellingLargeBound;
    // With no usable plane (degenerate planes) the vertex moves along the
    // averaged normal.
    Vector3 Best = P + N * Distance;
    for (int32_t Polygon : VertexPolygons) {
      if (!Selected.Contains(Polygon)) continue;
      const Plane Q = ComputePolygonPlane(Polygon);
      const float Offset = Q.w + Distance;
      // With a unit normal this comes to Offset minus the dot product of P and the normal: how far
      // P lies below the moved plane. Dividing by the cosine between N and that normal gives the
      // travel along N. For P at the origin on planes facing x and y and a distance of 1, the
      // travel is 1 / 0.707 = 1.414 and the point is (1, 1, 0).
      const float Numerator = (Offset * Q.x - P.x) * Q.x + (Offset * Q.y - P.y) * Q.y + (Offset * Q.z - P.z) * Q.z;
      const float Along = Numerator / (N.x * Q.x + N.y * Q.y + N.z * Q.z);
      const Vector3 Candidate = P + N * Along;
      const float Squared = LengthSquared(Candidate - P);
      // When N lies in the polygon's plane the division gives an infinity or NaN. The comparison
      // is then false and Best keeps its earlier value.
      if (Squared < Smallest) {
        Smallest = Squared;
        Best = Candidate;
      }
    }
    return Best;
  };

  NewVertexOf.Reset();
  // Inner edges go first because the first edge to reach a vertex decides its position. A vertex
  // on an inner edge must get the averaged offset before a border edge could move it along a
  // single normal. For two quads with a common edge, pass 0 places that edge's two vertices and
  // pass 1 reuses them and places the other four.
  for (int32_t Pass = 0; Pass < 2; ++Pass) {
    const bool InnerPass = Pass == 0;
    for (int32_t PolygonIndex = 0; PolygonIndex < Polygons.GetCount(); ++PolygonIndex) {
      const int32_t Polygon = Polygons[PolygonIndex];
      // Forgetting the map between polygons is what gives a shared corner a separate new vertex in
      // each of them.
      if (!KeepTogether) NewVertexOf.Reset();
      GetPolygonVertices(Polygon, Corners);
      const int32_t N = Corners.GetCount();
      for (int32_t i = 0; i < N; ++i) {
        const int32_t NextCorner = i + 1 == N ? 0 : i + 1;
        const int32_t C = Corners[i];
        const int32_t Next = Corners[NextCorner];
        const int32_t Edge = T.GetEdgeThatConnectsVertices(C, Next);
        const bool Inner = IsInner(Edge);
        if (Inner != InnerPass) continue;
        // The old border edge becomes the crease between the side and the surface around it.
        if (!Inner) EdgeEntries.Emplace(ElementAttributeValues{Edge, {MakeHardValue(true)}});
        int32_t Moved[2];
        // Next comes first, so Moved[0] is the new vertex of Next and Moved[1] that of C. The side
        // quad below depends on this order.
        const int32_t Ends[2] = {Next, C};
        const int32_t EndCorners[2] = {NextCorner, i};
        for (int32_t k = 0; k < 2; ++k) {
          const int32_t Vertex = Ends[k];
          if (const int32_t* Known = NewVertexOf.Find(Vertex)) {
            Moved[k] = *Known;
          } else {
            Moved[k] = Pool[NextPooled++];
            NewVertexOf.Add(Vertex, Moved[k]);
            // Read at each use: the creations grow (and may move) the array.
            const Vector3 P = T.GetPosition(Vertex);
            Vector3 Q;
            if (Inner) {
              Q = InnerPosition(Vertex, P);
            } else {
              const Plane Own = ComputePolygonPlane(Polygon);
              Q = P + Vector3{Own.x, Own.y, Own.z} * Distance;
            }
            // Only recorded here. SetVertexAttributes writes the position after all sides and caps
            // exist.
            VertexEntries.Emplace(ElementAttributeValues{Moved[k], {MakePositionValue(Q)}});
          }
          CornerNewVertices[CornerOffsets[PolygonIndex] + EndCorners[k]] = Moved[k];
        }
        if (Inner) continue;
        GetCornerValuesAtVertex(*this, Polygon, Next, ValuesAtN);
        GetCornerValuesAtVertex(*this, Polygon, C, ValuesAtC);
        Single.Reset();
        PolygonDescription& Side = Single.Emplace();
        Side.Group = T.Polygons[Polygon].PolygonGroupId;
        Side.HardnessMode = EdgeHardnessMode::AllHard;
        // Runs from C to Next as the old polygon does and returns along the moved vertices. The
        // side therefore meets the cap's edge in the opposite direction, and the two face
        // consistently. The moved corners repeat the values of the corners below them.
        AddNewCorner(Side, C, ValuesAtC);
        AddNewCorner(Side, Next, ValuesAtN);
        AddNewCorner(Side, Moved[0], ValuesAtN);
        AddNewCorner(Side, Moved[1], ValuesAtC);
        CreatePolygons(Single, Created, NewEdges);
      }
    }
  }

  for (int32_t PolygonIndex = 0; PolygonIndex < Polygons.GetCount(); ++PolygonIndex) {
    const int32_t Polygon = Polygons[PolygonIndex];
    // Read before the creation below, which may move the polygon records.
    const MeshIdList& Instances = T.Polygons[Polygon].PerimeterVertexInstanceIds;
    // Kept as a number because the loop after CreatePolygons still needs it, when Instances may no
    // longer be valid.
    const int32_t CornerCount = Instances.GetCount();
    Single.Reset();
    PolygonDescription& Cap = Single.Emplace();
    Cap.Group = T.Polygons[Polygon].PolygonGroupId;
    Cap.HardnessMode = EdgeHardnessMode::AllHard;
    for (int32_t k = 0; k < CornerCount; ++k) {
      PolygonCornerDescription& Corner = Cap.Corners.Emplace();
      Corner.Vertex = CornerNewVertices[CornerOffsets[PolygonIndex] + k];
      T.VertexInstanceAttributes.GetElementValues(Corner.Values, Instances[k]);
    }
    CreatePolygons(Single, Created, NewEdges);
    const int32_t CapId = Created[0];
    OutCaps.Add(CapId);
    for (int32_t k = 0; k < CornerCount; ++k) {
      bool SameDirection = false;
      // The cap lists its corners in the old order, so edge k of one matches edge k of the other.
      // An inner edge passes its hardness on, while a border edge becomes hard. These entries are
      // applied after the caps are made and so override their all-hard mode.
      const int32_t OldEdge = GetPolygonPerimeterEdge(Polygon, k, SameDirection);
      const int32_t NewEdge = GetPolygonPerimeterEdge(CapId, k, SameDirection);
      const bool Hard = IsInner(OldEdge) ? IsEdgeHard(T, OldEdge) : true;
      EdgeEntries.Emplace(ElementAttributeValues{NewEdge, {MakeHardValue(Hard)}});
    }
  }
  SetEdgeAttributes(EdgeEntries);
  SetVertexAttributes(VertexEntries);
  DeletePolygons(Polygons, true, true, true, false);
}

// Builds a smaller copy of each polygon inside the old outline, joined to it by a ring of side
// quads. A bevel also sinks the old corners. Everything is read from the untouched mesh and
// described first; deleting, moving and creating happen after the loop, so polygons that share
// vertices do not affect each other's result.
void EditableMesh::InsetOrBevelPolygons(const MeshIdList& Polygons, float FixedDistance, float Fraction,
                                        InsetMode Mode, bool Bevel, MeshIdList& OutInner, MeshIdList& OutSides) {
  struct Hit {
    int32_t Triangle;
    Vector3 Weights;
  };
  static DynArray<PolygonDescription> SideDescriptions;
  static DynArray<PolygonDescription> InnerDescriptions;
  static DynArray<ElementAttributeValues> MovedVertices;
  static MeshIdList Corners;
  static DynArray<VertexDescription> VertexDescriptions;
  static DynArray<Hit> Hits;
  static MeshIdList NewVertices;
  static MeshIdList VertexPolygons;
  static DynArray<MeshAttributeValues> NewCornerValues;
  static DynArray<MeshAttributeValues> OldCornerValues;
  static MeshIdList NewEdges;
  const MeshElementTables& T = *ElementTables;
  SideDescriptions.Reset();
  InnerDescriptions.Reset();
  MovedVertices.Reset();
  const uint8_t ModeValue = uint8_t(Mode);
  // Mode value 0 builds both parts, 1 only the inner polygons and 2 only the sides.
  const bool BuildSides = ModeValue == 0 || ModeValue == 2;
  const bool BuildInner = ModeValue == 0 || ModeValue == 1;
  const EdgeHardnessMode Hardness = Bevel ? EdgeHardnessMode::AllHard : EdgeHardnessMode::NewSoft;

  for (int32_t Polygon : Polygons) {
    const int32_t Group = T.Polygons[Polygon].PolygonGroupId;
    const Vector3 Center = ComputePolygonCenter(Polygon);
    GetPolygonVertices(Polygon, Corners);
    const MeshIdList& Instances = T.Polygons[Polygon].PerimeterVertexInstanceIds;
    const int32_t N = Corners.GetCount();
    VertexDescriptions.Reset();
    Hits.Reset();
    for (int32_t i = 0; i < N; ++i) {
      const int32_t Vertex = Corners[i];
      const Vector3 P = T.GetPosition(Vertex);
      Vector3 Normal{0, 0, 0};
      if (Bevel) {
        GetVertexConnectedPolygons(Vertex, VertexPolygons);
        for (int32_t Other : VertexPolygons) {
          if (!Polygons.Contains(Other)) continue;
          const Plane Q = ComputePolygonPlane(Other);
          // Subtracting makes the sum point into the surface. It covers all selected polygons at
          // the vertex, so each of them arrives at the same direction.
          Normal = Normal - Vector3{Q.x, Q.y, Q.z};
        }
        Normal = NormalizeIfLong(Normal);
      }
      const Vector3 D = Center - P;
      const float R = std::sqrt(LengthSquared(D));
      // A corner practically on the center has no direction to move in; the zero vector leaves it
      // in place and avoids dividing by zero.
      const Vector3 U = R > ModellingTolerance ? D * (1.0f / R) : Vector3{0, 0, 0};
      // The fraction is relative to this corner's distance from the center and the fixed part is
      // added on top. With R = 10, a fraction of 0.25 and a fixed distance of 1, the corner moves
      // 3.5. There is no cap, so the sum must stay within R if the corner is not to pass the
      // center.
      const float Inset = R * Fraction + FixedDistance;
      const Vector3 Q = P + U * Inset;
      VertexDescriptions.Emplace().Values.Add(MakePositionValue(Q));
      Hit& Found = Hits.Emplace();
      // Finds which triangle of the old polygon contains the new point, and its weights there, for
      // blending the corner values below.
      FindPolygonTriangleAtPoint(Found.Triangle, Polygon, Q, Found.Weights);
      // A vertex shared by several selected polygons is moved once, by the inset of the first
      // polygon that reaches it. Moving it per polygon would add conflicting positions.
      if (Bevel && MovedVertices.FindByPredicate([&](const ElementAttributeValues& E) { return E.Element == Vertex; }) < 0)
        MovedVertices.Emplace(ElementAttributeValues{Vertex, {MakePositionValue(P + Normal * Inset)}});
    }
    CreateVertices(VertexDescriptions, NewVertices);

    NewCornerValues.Reset();
    OldCornerValues.Reset();
    NewCornerValues.AddDefaulted(N);
    OldCornerValues.AddDefaulted(N);
    for (int32_t i = 0; i < N; ++i) {
      T.VertexInstanceAttributes.GetElementValues(OldCornerValues[i], Instances[i]);
      // Blending across the old triangle keeps texture coordinates and similar values in place on
      // the surface. A point outside every triangle takes the values of the corner it came from.
      if (Hits[i].Triangle != TriangleId::Invalid) {
        const TriangleRecord& Tri = T.Triangles[Hits[i].Triangle];
        T.VertexInstanceAttributes.GetTriangleInterpolatedValues(
            NewCornerValues[i], Tri.VertexInstanceIds[0], Tri.VertexInstanceIds[1], Tri.VertexInstanceIds[2],
            Hits[i].Weights.x, Hits[i].Weights.y, Hits[i].Weights.z);
      } else {
        NewCornerValues[i] = OldCornerValues[i];
      }
    }
    if (BuildSides) {
      for (int32_t j = 0; j < N; ++j) {
        const int32_t k = j + 1 == N ? 0 : j + 1;
        PolygonDescription& Side = SideDescriptions.Emplace();
        Side.Group = Group;
        Side.HardnessMode = Hardness;
        // Follows the old outline from j to k and returns along the new one, so the side faces the
        // way the polygon did. The last side wraps round: in a quad, j = 3 gives k = 0.
        AddNewCorner(Side, Corners[j], OldCornerValues[j]);
        AddNewCorner(Side, Corners[k], OldCornerValues[k]);
        AddNewCorner(Side, NewVertices[k], NewCornerValues[k]);
        AddNewCorner(Side, NewVertices[j], NewCornerValues[j]);
      }
    }
    if (BuildInner) {
      PolygonDescription& Inner = InnerDescriptions.Emplace();
      Inner.Group = Group;
      Inner.HardnessMode = Hardness;
      for (int32_t i = 0; i < N; ++i) AddNewCorner(Inner, NewVertices[i], NewCornerValues[i]);
    }
  }
  // The descriptions hold vertex ids and copied values, so the old polygons can go before their
  // replacements are made. The sides and the moved positions still name the old corners, so this
  // call has to leave those vertices alive.
  DeletePolygons(Polygons, false, false, true, false);
  if (!MovedVertices.IsEmpty()) SetVertexAttributes(MovedVertices);
  // When nothing was described, the output list is not touched and keeps what the caller had in
  // it.
  if (!SideDescriptions.IsEmpty()) CreatePolygons(SideDescriptions, OutSides, NewEdges);
  if (!InnerDescriptions.IsEmpty()) CreatePolygons(InnerDescriptions, OutInner, NewEdges);
}

void EditableMesh::InsetPolygons(const MeshIdList& Polygons, float FixedDistance, float Fraction, InsetMode Mode,
                                 MeshIdList& OutInner, MeshIdList& OutSides) {
  InsetOrBevelPolygons(Polygons, FixedDistance, Fraction, Mode, false, OutInner, OutSides);
}

// Differs from an inset in that the old corners sink and the new polygons use the all-hard mode.
// It has no mode parameter, because it builds both the inner polygons and the sides.
void EditableMesh::BevelPolygons(const MeshIdList& Polygons, float FixedDistance, float Fraction,
                                 MeshIdList& OutInner, MeshIdList& OutSides) {
  InsetOrBevelPolygons(Polygons, FixedDistance, Fraction, InsetMode::InnerAndSides, true, OutInner, OutSides);
}
