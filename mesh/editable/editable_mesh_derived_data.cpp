// The derived data of an editable mesh: the subdivision topology and preview
// and the polygon spatial index. This mesh holds no derived data yet, so
// each entry point takes only the steps that apply to a mesh without it:
// releasing what is held and stopping while the feature is off.
#include "mesh/editable/editable_mesh.h"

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

void EditableMesh::RebuildSpatialIndex() {
  SpatialIndex = nullptr;
  SpatialIndexLocations.Reset();
  PendingSpatialRemovals.Reset();
  PendingSpatialInsertions.Reset();
  if (!SpatialIndexEnabled) return;
}

void EditableMesh::UpdateSpatialIndex() {
  if (!SpatialIndex) return;
}
