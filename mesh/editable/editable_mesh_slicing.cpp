// Slicing by a plane and polygon tessellation.
#include <cstdlib>

#include "core/math/plane_box.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_modelling_support.h"
#include "mesh/editable/polygon_octree.h"

namespace {

// A node's box is walked when the plane cuts or touches it.
bool PlaneCrossesBox(const void* CuttingPlane, const OctreeBox& Box) {
  return ClassifyBoxAgainstPlane(Box.Min, Box.Max, *static_cast<const Plane*>(CuttingPlane)) == 0;
}

float SignedDistance(const Plane& P, const Vector3& Point) { return P.x * Point.x + P.y * Point.y + P.z * Point.z - P.w; }

}  // namespace

void EditableMesh::FindPolygonsCrossingPlane(const Plane& CuttingPlane, MeshIdList& Out) const {
  QuerySpatialIndex(OctreeNodePredicate{&PlaneCrossesBox, &CuttingPlane}, Out);
}

void EditableMesh::SplitMeshByPlane(const Plane& CuttingPlane, MeshIdList& OutPositive, MeshIdList& OutNegative,
                                    MeshIdList& OutNewEdges) {
  static MeshIdList Found;
  static HashSet<int32_t> Candidates;
  static HashMap<int32_t, MeshIdList> PerimeterOf;
  static HashMap<int32_t, int32_t> CutVertexOf;
  static MeshIdList Walk;
  static MeshIdList Single;
  static MeshIdList Pieces;
  static MeshIdList Corners;
  static MeshIdList CutVertices;
  static MeshIdList Crossing;
  static MeshIdList NewVertices;
  static DynArray<float> Fraction;
  static DynArray<PolygonSplit> Splits;
  static MeshIdList EdgePolygons;
  static HashSet<int32_t> SliceVertices;
  const MeshElementTables& T = *ElementTables;
  const Plane& P = CuttingPlane;
  const Vector3 Normal{P.x, P.y, P.z};
  // The vertices this slice made lie on the plane by construction; their
  // rounded positions must not make them cross it again.
  const auto Side = [&](int32_t Vertex) {
    return SliceVertices.Contains(Vertex) ? 0.0f : SignedDistance(P, T.GetPosition(Vertex));
  };
  const auto SortByCentre = [&](int32_t Polygon) {
    (SignedDistance(P, ComputePolygonCenter(Polygon)) >= 0.0f ? OutPositive : OutNegative).Add(Polygon);
  };
  const auto KeepPerimeter = [&](int32_t Polygon) { GetPolygonPerimeterEdges(Polygon, PerimeterOf.FindOrAdd(Polygon)); };

  FindPolygonsCrossingPlane(P, Found);
  Candidates.Reset();
  PerimeterOf.Reset();
  CutVertexOf.Reset();
  SliceVertices.Reset();
  for (int32_t Polygon : Found) {
    Candidates.Add(Polygon);
    KeepPerimeter(Polygon);
  }
  Splits.Reset();
  // The walk visits the polygons live at its start, in slot order. The
  // triangles a crossed polygon becomes are handled here as its pieces and
  // are not visited again; the rebuilt neighbours keep their ids and are
  // visited in their turn.
  Walk.Reset();
  for (auto It = T.Polygons.begin(); It != std::default_sentinel; ++It) Walk.Add(It.GetIndex());
  for (int32_t Polygon : Walk) {
    bool Straddles = false;
    if (Candidates.Contains(Polygon)) {
      GetPolygonVertices(Polygon, Corners);
      bool Above = false, Below = false;
      for (int32_t Vertex : Corners) {
        const float S = Side(Vertex);
        Above |= S > 0.0f;
        Below |= S < 0.0f;
        if (Above && Below) break;
      }
      Straddles = Above && Below;
    }
    if (!Straddles) {
      SortByCentre(Polygon);
      continue;
    }
    if (GetPolygonCornerCount(Polygon) < 4) {
      Pieces.Reset();
      Pieces.Add(Polygon);
    } else {
      Single.Reset();
      Single.Add(Polygon);
      TriangulatePolygons(Single, Pieces);
      for (int32_t Piece : Pieces) KeepPerimeter(Piece);
    }
    for (int32_t Piece : Pieces) {
      CutVertices.Reset();
      // A vertex an earlier cut placed on a corner of the piece is a cut
      // vertex of it too, so the cut goes on through polygons that an
      // earlier split rebuilt.
      GetPolygonVertices(Piece, Corners);
      for (int32_t Vertex : Corners)
        if (SliceVertices.Contains(Vertex)) CutVertices.AddUnique(Vertex);
      // A copy: the splits below add to the map.
      const MeshIdList Perimeter = *PerimeterOf.Find(Piece);
      Crossing.Reset();
      for (int32_t Edge : Perimeter) {
        if (const int32_t* Known = CutVertexOf.Find(Edge)) {
          CutVertices.AddUnique(*Known);
          continue;
        }
        if (!IsValidEdge(Edge)) continue;
        const float S0 = Side(T.Edges[Edge].VertexIds[0]), S1 = Side(T.Edges[Edge].VertexIds[1]);
        // Only an edge with one end on each side is cut: an end on the
        // plane would make a second vertex on top of it.
        if ((S0 > 0.0f && S1 < 0.0f) || (S0 < 0.0f && S1 > 0.0f)) Crossing.Add(Edge);
      }
      // A piece that would have a single cut vertex (a corner of it on the
      // plane) stays whole, unsplit, and is sorted like an uncut one.
      if (CutVertices.GetCount() + Crossing.GetCount() < 2) {
        SortByCentre(Piece);
        continue;
      }
      for (int32_t Edge : Crossing) {
        const Vector3 A = T.GetPosition(T.Edges[Edge].VertexIds[0]);
        const Vector3 B = T.GetPosition(T.Edges[Edge].VertexIds[1]);
        const Vector3 D = Vector3UnitOrFallback(B - A);
        const float Along = ((P.w * P.x - A.x) * P.x + (P.w * P.y - A.y) * P.y + (P.w * P.z - A.z) * P.z) / Dot(D, Normal);
        const Vector3 Q = A + D * Along;
        Fraction.Reset();
        Fraction.Add(std::sqrt(LengthSquared(Q - A)) / std::sqrt(LengthSquared(B - A)));
        SplitEdge(Edge, Fraction, NewVertices);
        CutVertexOf.Add(Edge, NewVertices[0]);
        SliceVertices.Add(NewVertices[0]);
        CutVertices.AddUnique(NewVertices[0]);
      }
      // Two cut vertices that are neighbours in the piece (an edge of it on
      // the plane) leave nothing to cut either.
      bool Cuts = CutVertices.GetCount() >= 2;
      if (Cuts) {
        GetPolygonVertices(Piece, Corners);
        const int32_t N = Corners.GetCount();
        const int32_t Gap = std::abs(Corners.Find(CutVertices[0]) - Corners.Find(CutVertices[1]));
        Cuts = Gap >= 2 && Gap <= N - 2;
      }
      if (Cuts) {
        PolygonSplit& Split = Splits.Emplace();
        Split.Polygon = Piece;
        Split.Cuts.Add({CutVertices[0], CutVertices[1]});
      } else {
        SortByCentre(Piece);
      }
    }
  }
  SplitPolygons(Splits, OutNewEdges);
  for (int32_t Edge : OutNewEdges) {
    GetEdgeConnectedPolygons(Edge, EdgePolygons);
    for (int32_t Polygon : EdgePolygons) SortByCentre(Polygon);
  }
}

void EditableMesh::TessellatePolygons(const MeshIdList& Polygons, bool SplitTrianglesInFour, MeshIdList& OutPolygons) {
  static DynArray<VertexDescription> CentreDescriptions;
  static MeshIdList Centres;
  static MeshIdList CentreOf;
  static HashSet<int32_t> EdgesToSplit;
  static MeshIdList Perimeter;
  static MeshIdList SplitList;
  static DynArray<float> Half;
  static MeshIdList Midpoints;
  static DynArray<MeshIdList> OldCorners;
  static MeshIdList CurrentVertices;
  static MeshAttributeValues CentreValues;
  static DynArray<PolygonDescription> Descriptions;
  static MeshIdList NewEdges;
  const MeshElementTables& T = *ElementTables;
  OutPolygons.Reset();
  CentreDescriptions.Reset();
  CentreOf.Reset();
  OldCorners.Reset();
  for (int32_t Polygon : Polygons) {
    const bool NeedsCentre = !SplitTrianglesInFour || GetPolygonCornerCount(Polygon) > 3;
    CentreOf.Add(NeedsCentre ? CentreDescriptions.GetCount() : -1);
    if (NeedsCentre) CentreDescriptions.Emplace().Values.Add(MakePositionValue(ComputePolygonCenter(Polygon)));
    GetPolygonVertices(Polygon, OldCorners.Emplace());
  }
  CreateVertices(CentreDescriptions, Centres);

  EdgesToSplit.Reset();
  for (int32_t Polygon : Polygons) {
    GetPolygonPerimeterEdges(Polygon, Perimeter);
    if (!SplitTrianglesInFour && Perimeter.GetCount() <= 3) continue;
    for (int32_t Edge : Perimeter) EdgesToSplit.Add(Edge);
  }
  SplitList.Reset();
  for (int32_t Edge : EdgesToSplit) SplitList.Add(Edge);
  Half.Reset();
  Half.Add(0.5f);
  for (int32_t Edge : SplitList) SplitEdge(Edge, Half, Midpoints);

  Descriptions.Reset();
  for (int32_t p = 0; p < Polygons.GetCount(); ++p) {
    const int32_t Polygon = Polygons[p];
    const PolygonRecord& Record = T.Polygons[Polygon];
    const MeshIdList& Instances = Record.PerimeterVertexInstanceIds;
    const int32_t N = Instances.GetCount();
    const int32_t OldCount = OldCorners[p].GetCount();
    const int32_t Centre = CentreOf[p] >= 0 ? Centres[CentreOf[p]] : VertexId::Invalid;
    CentreValues.Reset();
    if (Centre != VertexId::Invalid) {
      int32_t Triangle = TriangleId::Invalid;
      Vector3 Weights;
      FindPolygonTriangleAtPoint(Triangle, Polygon, T.GetPosition(Centre), Weights);
      if (Triangle != TriangleId::Invalid) {
        const TriangleRecord& Tri = T.Triangles[Triangle];
        T.VertexInstanceAttributes.GetTriangleInterpolatedValues(CentreValues, Tri.VertexInstanceIds[0],
                                                                 Tri.VertexInstanceIds[1], Tri.VertexInstanceIds[2],
                                                                 Weights.x, Weights.y, Weights.z);
      }
    }
    const auto AddPolygon = [&](std::initializer_list<int32_t> CornerIndices, bool WithCentre) {
      PolygonDescription& Description = Descriptions.Emplace();
      Description.Group = Record.PolygonGroupId;
      for (int32_t Index : CornerIndices) Description.Corners.Emplace().VertexInstance = Instances[Index % N];
      if (WithCentre) {
        PolygonCornerDescription& Corner = Description.Corners.Emplace();
        Corner.Vertex = Centre;
        Corner.Values = CentreValues;
      }
    };
    // The rebuilt corners alternate old corner and midpoint from the first
    // old corner on; a split at the closing edge may have moved it.
    GetPolygonVertices(Polygon, CurrentVertices);
    const int32_t First = CurrentVertices.Find(OldCorners[p][0]);
    if (OldCount > 3) {
      for (int32_t k = 0; k < OldCount; ++k) AddPolygon({First + 2 * k + N - 1, First + 2 * k, First + 2 * k + 1}, true);
    } else if (SplitTrianglesInFour) {
      AddPolygon({First + 1, First + 3, First + 5}, false);
      AddPolygon({First + 5, First, First + 1}, false);
      AddPolygon({First + 1, First + 2, First + 3}, false);
      AddPolygon({First + 3, First + 4, First + 5}, false);
    } else {
      // A triangle that gained corners from a neighbour's splits is fanned
      // over all of them, so no hole is left.
      for (int32_t i = 0; i < N; ++i) AddPolygon({i, i + 1}, true);
    }
  }
  DeletePolygons(Polygons, false, false, false, false);
  CreatePolygons(Descriptions, OutPolygons, NewEdges);
}
