// Loads arbitrary bytes as a stored editable mesh.
//
// The first byte picks the attribute-array version the reader is told the
// data was written with (16: the counted arrays, 17 and the newest: the bulk
// form) and the byte-swap and size-limit flags; the rest is the stream.
// Nothing may crash, read outside the bytes or allocate what the bytes
// cannot back. A load without the error flag must pass the link-rule check,
// and its save must load again without error and save to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/io/archive.h"
#include "host/io/mesh_format_versions.h"
#include "mesh/editable/editable_mesh.h"

namespace {

EditableMesh& FuzzedMesh() {
  static EditableMesh* Mesh = ConstructObject<EditableMesh>(nullptr, u"FuzzedMesh");
  return *Mesh;
}

std::vector<uint8_t> Save(EditableMesh& Mesh) {
  std::vector<uint8_t> Out;
  MemoryWriter Writer(Out);
  Mesh.Serialize(Writer);
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  static const int32_t Versions[] = {16, 17, AttributeArrayLatestVersion};
  const uint8_t Control = Data[0];
  MemoryReader Reader(Data + 1, int64_t(Size - 1));
  Reader.SetFormatVersion(AttributeArrayFormatVersion, Versions[(Control & 3) % 3]);
  Reader.SetSwapBytes((Control & 4) != 0);
  Reader.SetSizeLimit((Control & 8) != 0);
  EditableMesh& Mesh = FuzzedMesh();
  Mesh.Serialize(Reader);
  if (Reader.HasError()) {
    if (Mesh.GetVertexCount() + Mesh.GetPolygonCount() + Mesh.GetEdgeCount() != 0) std::abort();
    return 0;
  }
  if (Mesh.ElementTables->FindInvariantFault()) std::abort();
  const std::vector<uint8_t> First = Save(Mesh);
  MemoryReader Again(First);
  Mesh.Serialize(Again);
  if (Again.HasError() || Mesh.ElementTables->FindInvariantFault()) std::abort();
  if (Save(Mesh) != First) std::abort();
  // The queries run on whatever loaded.
  MeshIdList Out;
  for (auto It = Mesh.ElementTables->Polygons.begin(); It != std::default_sentinel; ++It) {
    Mesh.GetPolygonAdjacentPolygons(It.GetIndex(), Out);
    (void)Mesh.ComputePolygonPlane(It.GetIndex());
  }
  for (auto It = Mesh.ElementTables->Edges.begin(); It != std::default_sentinel; ++It) Mesh.GetEdgeLoopElements(It.GetIndex(), Out);
  return 0;
}
