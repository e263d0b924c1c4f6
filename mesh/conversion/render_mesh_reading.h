#pragma once
// Reading a host mesh level's packed render geometry back into plain
// arrays (MeshConversionLibrary::ReadRenderMeshSectionBuffers and
// CopyMeshComponentToSectionedMesh, conversion_library.h): signed-normalised tangent frames of 8 or 16 bits, texture
// coordinates as halves or floats, 16- or 32-bit indices. Repeated uses of
// one render vertex become one output vertex, in the order of first use.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/world/sampled_mesh.h"
#include "mesh/conversion/conversion_library.h"
#include "mesh/conversion/mesh_section.h"

// The buffers of one level as the reader takes them.
struct PackedLodView {
  MeshIndexData Indices;
  int32_t VertexCount = 0;
  const uint8_t* Positions = nullptr;
  uint32_t PositionStride = 12;
  const uint8_t* TangentFrames = nullptr;
  bool HighPrecisionTangents = false;
  const uint8_t* TexCoords = nullptr;
  uint32_t TexCoordChannels = 0;
  bool FullPrecisionUVs = false;
  const MeshRenderSection* Sections = nullptr;
  int32_t SectionCount = 0;
};

// The view of a host level (its processor-side copies).
PackedLodView MakePackedLodView(const MeshLodResource& Lod);
