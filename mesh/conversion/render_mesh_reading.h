#pragma once
// Reading a host mesh level's packed render geometry back into plain
// arrays: signed-normalised tangent frames of 8 or 16 bits, texture
// coordinates as halves or floats, 16- or 32-bit indices. Repeated uses of
// one render vertex become one output vertex, in the order of first use.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/world/sampled_mesh.h"
#include "mesh/conversion/mesh_section.h"

class SectionedMeshComponent;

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

struct RenderMeshReading {
  // Section of View into the five outputs (emptied first, storage kept). A
  // triangle naming a render vertex at or beyond the vertex count is
  // skipped. Nothing, outputs untouched, for a section out of range or a
  // view without positions, tangent frames or texture coordinates (false;
  // a warning is logged for the missing buffers).
  static bool ReadPackedSection(const PackedLodView& View, int32_t Section, DynArray<Vector3>& Positions,
                                DynArray<int32_t>& Triangles, DynArray<Vector3>& Normals, DynArray<Vector2>& UVs,
                                DynArray<MeshSectionTangent>& Tangents);
  // The same for a level of Mesh; a level without processor access is
  // read after a warning naming the mesh.
  static void ReadRenderMeshSectionBuffers(const MeshRecord* Mesh, int32_t LodIndex, int32_t Section,
                                           DynArray<Vector3>& Positions, DynArray<int32_t>& Triangles,
                                           DynArray<Vector3>& Normals, DynArray<Vector2>& UVs,
                                           DynArray<MeshSectionTangent>& Tangents);
  // Every section of the level into Target's sections of the same index
  // (later target sections stay), with CreateCollision as their collision
  // flag; the target's convex shapes are cleared.
  static void CopyMeshComponentToSectionedMesh(const MeshComponent* Source, int32_t LodIndex,
                                               SectionedMeshComponent* Target, bool CreateCollision);
};
