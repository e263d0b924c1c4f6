// The derived data of an editable mesh: the subdivision topology and preview
// and the polygon spatial index.
#include <algorithm>
#include <cmath>

#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/editable_mesh_settings.h"
#include "mesh/editable/polygon_octree.h"

namespace {

// The box of the polygon's corner positions (the zero box without corners).
OctreeBox PolygonCornerBox(const EditableMesh& Mesh, int32_t Polygon, MeshIdList& Vertices) {
  Mesh.GetPolygonVertices(Polygon, Vertices);
  OctreeBox Box{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  for (int32_t Index = 0; Index < Vertices.GetCount(); ++Index) {
    const Vector3 P = Mesh.ElementTables->GetPosition(Vertices[Index]);
    if (Index == 0) {
      Box.Min = P;
      Box.Max = P;
      continue;
    }
    Box.Min = {std::min(Box.Min.x, P.x), std::min(Box.Min.y, P.y), std::min(Box.Min.z, P.z)};
    Box.Max = {std::max(Box.Max.x, P.x), std::max(Box.Max.y, P.y), std::max(Box.Max.z, P.z)};
  }
  return Box;
}

PolygonOctreeElement MakeElement(EditableMesh& Mesh, int32_t Polygon, const OctreeBox& Box) {
  PolygonOctreeElement Element;
  Element.Mesh = &Mesh;
  Element.Polygon = Polygon;
  const Vector3 Half{(Box.Max.x - Box.Min.x) * 0.5f, (Box.Max.y - Box.Min.y) * 0.5f, (Box.Max.z - Box.Min.z) * 0.5f};
  Element.Center = {Box.Min.x + Half.x, Box.Min.y + Half.y, Box.Min.z + Half.z, 0.0f};
  Element.HalfExtent = {Half.x, Half.y, Half.z, 0.0f};
  return Element;
}

}  // namespace

void EditableMesh::RebuildSpatialIndex() {
  SpatialIndex = nullptr;
  SpatialIndexLocations.Empty();
  PendingSpatialInsertions.Empty();
  PendingSpatialRemovals.Empty();
  if (!SpatialIndexEnabled) return;

  Vector3 Center{0.0f, 0.0f, 0.0f};
  float HalfExtent = OctreeFixedHalfExtent;
  if (SpatialIndexFixedBoundsSetting.Get() == 0) {
    BoundsRecord Bounds{};
    ElementTables->ComputeBoundingBox(Bounds);
    Center = {(Bounds.Min.x + Bounds.Max.x) * 0.5f, (Bounds.Min.y + Bounds.Max.y) * 0.5f,
              (Bounds.Min.z + Bounds.Max.z) * 0.5f};
    HalfExtent = std::max(std::fabs(Bounds.Max.x - Bounds.Min.x) * 0.5f,
                          std::max(std::fabs(Bounds.Max.y - Bounds.Min.y) * 0.5f,
                                   std::fabs(Bounds.Max.z - Bounds.Min.z) * 0.5f));
  }
  SpatialIndex = SharedRef<PolygonOctree, RefMode::Plain>(new PolygonOctree(Center, HalfExtent));
  PolygonOctree& Octree = *SpatialIndex;
  static MeshIdList Vertices;
  for (int32_t Polygon = 0; Polygon < ElementTables->Polygons.GetSlotCount(); ++Polygon) {
    if (!IsLivePolygon(Polygon)) continue;
    Octree.Insert(MakeElement(*this, Polygon, PolygonCornerBox(*this, Polygon, Vertices)), &Octree.GetRoot(),
                  Octree.GetRootBounds());
  }
}

void EditableMesh::UpdateSpatialIndex() {
  if (!SpatialIndex || !SpatialIndexEnabled) {
    RebuildSpatialIndex();
    return;
  }
  if (PendingSpatialRemovals.IsEmpty() && PendingSpatialInsertions.IsEmpty()) return;
  const float Share = float(PendingSpatialRemovals.GetCount()) / float(GetPolygonCount());
  if (Share >= EditableMeshFloatSettingA.Get()) {
    RebuildSpatialIndex();
    return;
  }
  PolygonOctree& Octree = *SpatialIndex;
  for (const int32_t Polygon : PendingSpatialRemovals) {
    const SpatialIndexLocation Location = *SpatialIndexLocations.Find(Polygon);
    SpatialIndexLocations.Remove(Polygon);
    Octree.Remove(Location);
  }
  PendingSpatialRemovals.Empty();
  static MeshIdList Vertices;
  for (const int32_t Polygon : PendingSpatialInsertions) {
    Octree.Insert(MakeElement(*this, Polygon, PolygonCornerBox(*this, Polygon, Vertices)), &Octree.GetRoot(),
                  Octree.GetRootBounds());
  }
  PendingSpatialInsertions.Empty();
}

void EditableMesh::SetSpatialIndexEnabled(bool Enabled) {
  if (Enabled == SpatialIndexEnabled) return;
  SpatialIndexEnabled = Enabled;
  if (!IsBeingModified()) RebuildSpatialIndex();
}

void EditableMesh::QuerySpatialIndex(const OctreeNodePredicate& Predicate, MeshIdList& Out) const {
  Out.Empty(Out.GetCapacity());
  if (!SpatialIndexEnabled || !SpatialIndex) return;
  SpatialIndex->Query(Predicate, Out);
}

void EditableMesh::FindPolygonsInVolume(const DynArray<Plane>& Planes, MeshIdList& Out) const {
  QuerySpatialIndex(OctreeNodePredicate{&PolygonOctree::ConvexVolumePredicate, &Planes}, Out);
}

void EditableMesh::FindPolygonsAlongSegment(const Vector3& Start, const Vector3& End, MeshIdList& Out) const {
  const OctreeSegment Segment = OctreeSegment::Make(Start, End);
  QuerySpatialIndex(OctreeNodePredicate{&PolygonOctree::SegmentPredicate, &Segment}, Out);
}

void EditableMesh::BuildSubdivisionTopology() {
  // No topology is kept: the outputs are empty whatever the level (a level
  // above 0 takes the path of a refused topology).
  Preview.Topology = nullptr;
  Preview.Output = SubdivisionPreviewOutput();
}

void EditableMesh::RebuildSubdivisionPreview() {
  if (Preview.Level <= 0 || !Preview.Topology) {
    Preview.Output = SubdivisionPreviewOutput();
    return;
  }
}
