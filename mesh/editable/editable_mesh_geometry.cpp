// Polygon geometry from the vertex positions and texture coordinates.
#include <cmath>

#include "core/math/scalar_math.h"
#include "core/math/vector_math.h"
#include "mesh/editable/editable_mesh.h"

namespace {

// Vectors shorter than this (squared) are not normalised.
constexpr float GeometryTolerance = SmallSquaredLength;

}  // namespace

// The sphere shares the box's centre instead of being the smallest one that fits: its radius is
// the distance from that centre to the farthest vertex. A box from (0,0,0) to (4,2,0) gives extent
// (2,1,0) and origin (2,1,0), and a vertex on a box corner then gives radius sqrt(5), about 2.236.
BoxSphereBounds EditableMesh::ComputeBoundingBoxAndSphere() const {
  BoundsRecord Box;
  ElementTables->ComputeBoundingBox(Box);
  BoxSphereBounds Out;
  Out.BoxExtent = {(Box.Max.x - Box.Min.x) * 0.5f, (Box.Max.y - Box.Min.y) * 0.5f, (Box.Max.z - Box.Min.z) * 0.5f};
  Out.Origin = {Box.Min.x + Out.BoxExtent.x, Box.Min.y + Out.BoxExtent.y, Box.Min.z + Out.BoxExtent.z};
  Out.SphereRadius = 0.0f;
  const Vector3* Positions = ElementTables->GetPositions();
  // Without positions the box is still returned, with a zero radius.
  if (!Positions) return Out;
  for (auto It = ElementTables->Vertices.begin(); It != std::default_sentinel; ++It) {
    const Vector3& P = Positions[It.GetIndex()];
    const float Dx = P.x - Out.Origin.x, Dy = P.y - Out.Origin.y, Dz = P.z - Out.Origin.z;
    const float Distance = std::sqrt(Dx * Dx + Dy * Dy + Dz * Dz);
    if (Distance > Out.SphereRadius) Out.SphereRadius = Distance;
  }
  return Out;
}

// Plain average of the corner vertices, not the centroid of the area, so corners crowded on one
// side pull the centre towards them. The scratch list is static, here and in ComputePolygonPlane,
// to keep its storage between calls; calls must therefore not overlap.
Vector3 EditableMesh::ComputePolygonCenter(int32_t Polygon) const {
  static MeshIdList Vertices;
  GetPolygonVertices(Polygon, Vertices);
  const Vector3* Positions = ElementTables->GetPositions();
  if (Vertices.IsEmpty() || !Positions) return {0, 0, 0};
  Vector3 Sum{0, 0, 0};
  for (int32_t V : Vertices) Sum = {Sum.x + Positions[V].x, Sum.y + Positions[V].y, Sum.z + Positions[V].z};
  return Sum * (1.0f / float(Vertices.GetCount()));
}

// Newell's method: each edge of the contour adds to the normal, so corners in line or slightly off
// one plane still give a usable result. The sign is the reverse of the right-hand rule: the square
// (0,0,0), (1,0,0), (1,1,0), (0,1,0) sums to (0,0,-2), twice its area, and ends as (0,0,-1).
Plane EditableMesh::ComputePolygonPlane(int32_t Polygon) const {
  static MeshIdList Vertices;
  GetPolygonVertices(Polygon, Vertices);
  const Vector3* Positions = ElementTables->GetPositions();
  const int32_t N = Vertices.GetCount();
  if (N == 0 || !Positions) return {0, 0, 0, 0};
  Vector3 Sum{0, 0, 0};
  Vector3 Normal{0, 0, 0};
  for (int32_t i = 0; i < N; ++i) {
    const Vector3& Cur = Positions[Vertices[i]];
    const Vector3& Prev = Positions[Vertices[i == 0 ? N - 1 : i - 1]];
    Sum = {Sum.x + Cur.x, Sum.y + Cur.y, Sum.z + Cur.z};
    Normal.x += (Cur.z + Prev.z) * (Cur.y - Prev.y);
    Normal.y += (Cur.x + Prev.x) * (Cur.z - Prev.z);
    Normal.z += (Cur.y + Prev.y) * (Cur.x - Prev.x);
  }
  const float S = LengthSquared(Normal);
  // A degenerate polygon keeps its tiny raw normal, which avoids dividing by a length near zero.
  if (S > GeometryTolerance) Normal = Normal * ReciprocalSqrt(S);
  // W is the corner average projected on the normal, so a point X of the plane satisfies
  // Dot(Normal, X) = W; the same square raised to z = 3 has W = -3.
  const float W = (Sum.x * Normal.x + Sum.y * Normal.y + Sum.z * Normal.z) / float(N);
  return {Normal.x, Normal.y, Normal.z, W};
}

Vector3 EditableMesh::ComputePolygonNormal(int32_t Polygon) const {
  const Plane P = ComputePolygonPlane(Polygon);
  return {P.x, P.y, P.z};
}

// An edge is listed at each meeting after its first, so one on the contour of three given polygons
// comes out twice. Out is emptied before Polygons is read: the two must be different lists.
void EditableMesh::ComputePolygonsSharedEdges(const MeshIdList& Polygons, MeshIdList& Out) const {
  Out.Reset();
  static HashSet<int32_t> Seen;
  static MeshIdList Perimeter;
  Seen.Reset();
  for (int32_t Polygon : Polygons) {
    GetPolygonPerimeterEdges(Polygon, Perimeter);
    for (int32_t Edge : Perimeter) {
      bool Present = false;
      Seen.Add(Edge, &Present);
      if (Present) Out.Add(Edge);
    }
  }
}

// Sums the face vectors over each polygon's triangles and writes them straight into channel 0 of
// the polygon attributes, without recording a change. RecomputeTangentBases then blends them into
// the corners.
void EditableMesh::ComputePolygonTangentBasis(const MeshIdList& Polygons) {
  MeshElementTables& T = *ElementTables;
  const Vector3* Positions = T.GetPositions();
  MeshAttributeVector3* Normals = T.PolygonAttributes.Find<Vector3>(PolygonAttribute::Normal());
  MeshAttributeVector3* Tangents = T.PolygonAttributes.Find<Vector3>(PolygonAttribute::Tangent());
  MeshAttributeVector3* Binormals = T.PolygonAttributes.Find<Vector3>(PolygonAttribute::Binormal());
  MeshAttributeVector3* Centers = T.PolygonAttributes.Find<Vector3>(PolygonAttribute::Center());
  const MeshAttributeVector2* Uvs =
      T.VertexInstanceAttributes.Find<Vector2>(VertexInstanceAttribute::TextureCoordinate());
  if (!Positions || !Normals || !Tangents || !Binormals || !Centers) return;
  const auto Covers = [&](const MeshAttributeVector3* A, int32_t Polygon) {
    return A->GetChannelCount() > 0 && A->GetChannel(0).GetCount() > Polygon;
  };
  // Missing coordinates read as (0,0), which makes Det zero below and leaves tangent and binormal
  // to the fallback.
  const bool HasUvs = Uvs && Uvs->GetChannelCount() > 0 &&
                      Uvs->GetChannel(0).GetCount() >= T.VertexInstances.GetSlotCount();
  const auto Uv = [&](int32_t Instance) { return HasUvs ? Uvs->GetChannel(0)[Instance] : Vector2{0, 0}; };
  for (int32_t Polygon : Polygons) {
    if (!IsLivePolygon(Polygon) || !Covers(Normals, Polygon) || !Covers(Tangents, Polygon) ||
        !Covers(Binormals, Polygon) || !Covers(Centers, Polygon))
      continue;
    const PolygonRecord& Record = T.Polygons[Polygon];
    const Vector3 Center = ComputePolygonCenter(Polygon);
    Vector3 N{0, 0, 0}, Tn{0, 0, 0}, Bn{0, 0, 0};
    for (int32_t Triangle : Record.TriangleIds) {
      const TriangleRecord& Tri = T.Triangles[Triangle];
      const int32_t I0 = Tri.VertexInstanceIds[0], I1 = Tri.VertexInstanceIds[1], I2 = Tri.VertexInstanceIds[2];
      const Vector3& P0 = Positions[T.VertexInstances[I0].VertexId];
      const Vector3& P1 = Positions[T.VertexInstances[I1].VertexId];
      const Vector3& P2 = Positions[T.VertexInstances[I2].VertexId];
      const Vector2 U0 = Uv(I0), U1 = Uv(I1), U2 = Uv(I2);
      const Vector3 E1{P1.x - P0.x, P1.y - P0.y, P1.z - P0.z};
      const Vector3 E2{P2.x - P0.x, P2.y - P0.y, P2.z - P0.z};
      const float DU1 = U1.x - U0.x, DV1 = U1.y - U0.y, DU2 = U2.x - U0.x, DV2 = U2.y - U0.y;
      const float Det = DU1 * DV2 - DU2 * DV1;
      // For texture corners (0,0), (2,0), (0,2) Det is 4; with E1 = (2,0,0) and E2 = (0,2,0) the
      // tangent term is (1,0,0) and the binormal term (0,1,0). A zero Det drops these two terms
      // but not the normal's.
      const float R = Det != 0.0f ? 1.0f / Det : 0.0f;
      // E2 x E1, left at full length so that larger triangles weigh more; it faces the same way as
      // ComputePolygonPlane.
      N.x += E2.y * E1.z - E2.z * E1.y;
      N.y += E2.z * E1.x - E2.x * E1.z;
      N.z += E2.x * E1.y - E2.y * E1.x;
      Tn.x += (DV2 * E1.x - DV1 * E2.x) * R;
      Tn.y += (DV2 * E1.y - DV1 * E2.y) * R;
      Tn.z += (DV2 * E1.z - DV1 * E2.z) * R;
      Bn.x += (DU1 * E2.x - DU2 * E1.x) * R;
      Bn.y += (DU1 * E2.y - DU2 * E1.y) * R;
      Bn.z += (DU1 * E2.z - DU2 * E1.z) * R;
    }
    Normals->GetChannel(0)[Polygon] = Vector3UnitOrFallback(N);
    Tangents->GetChannel(0)[Polygon] = Vector3UnitOrFallback(Tn);
    Binormals->GetChannel(0)[Polygon] = Vector3UnitOrFallback(Bn);
    Centers->GetChannel(0)[Polygon] = Center;
  }
}
