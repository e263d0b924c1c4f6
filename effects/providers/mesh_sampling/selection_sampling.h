#pragma once
// The selection functions of the mesh provider: counts, lookups and
// validity tests over the instance's sampling set, random picks of
// vertices and triangles (by region, by area, over the whole level), bone
// and socket selection, the filtered socket transform, vertex colours and
// the level's counts.
//
// Every member decodes its operands in pin order (the instance handle, the
// inputs, the outputs) and writes every instance's outputs. Random picks
// draw with VmContext::DrawUniform in the documented order; ⌊c × d⌋ is the
// float product truncated and then clamped below c (with counts above 2^24
// the product can reach c itself).
//
// What comes from an asset or a script never reads outside a table: an
// index into a set is clamped into it, an empty set (or a table a pick
// needs that is empty) gives the function's missing-data value for every
// instance without drawing: 0 for counts, -1 for numbers, Triangle -1
// with weights (0, 0, 0) for coordinates, false for tests, white for
// colours.
#include "effects/providers/mesh_sampling/mesh_frame.h"

// Which part of the level a member samples: the one region of
// RegionIndices, several regions in list order, or the whole level.
enum class MeshRegionMode : uint8_t { Single, Several, WholeLod };

// Counts that read the instance or the provider only.
void GetFilteredBoneCount(const MeshProvider& Provider, VmContext& Context);
void GetUnfilteredBoneCount(const MeshProvider& Provider, VmContext& Context);
void GetFilteredSocketCount(const MeshProvider& Provider, VmContext& Context);
void GetFilteredBoneOrSocketCount(const MeshProvider& Provider, VmContext& Context);

// Sampling-set counts and lookups. Weighted: the area tables of the region
// (Single) or of the level (WholeLod) give the count and the numbering.
template <MeshRegionMode Mode, bool Weighted>
void GetFilteredTriangleCount(const MeshProvider& Provider, VmContext& Context);
template <MeshRegionMode Mode, bool Weighted>
void GetFilteredTriangle(const MeshProvider& Provider, VmContext& Context);
template <MeshRegionMode Mode>
void GetFilteredVertexCount(const MeshProvider& Provider, VmContext& Context);
template <MeshRegionMode Mode>
void GetFilteredVertex(const MeshProvider& Provider, VmContext& Context);
// The tests have no lower bound (a negative number passes); the two
// members of each give the same result.
template <MeshRegionMode Mode>
void IsValidTriangle(const MeshProvider& Provider, VmContext& Context);
template <MeshRegionMode Mode>
void IsValidFilteredVertex(const MeshProvider& Provider, VmContext& Context);

// Random picks over the sampling set. The point on a triangle comes from
// the context's own generator (two steps) whatever the seeds.
template <MeshRegionMode Mode>
void GetRandomFilteredVertex(const MeshProvider& Provider, VmContext& Context);
template <MeshRegionMode Mode, bool Weighted>
void GetRandomFilteredTriangle(const MeshProvider& Provider, VmContext& Context);

// Bones and sockets.
void GetBoneCount(const MeshProvider& Provider, VmContext& Context);
void IsValidBone(const MeshProvider& Provider, VmContext& Context);
void GetFilteredBone(const MeshProvider& Provider, VmContext& Context);
void GetUnfilteredBone(const MeshProvider& Provider, VmContext& Context);
void GetFilteredSocket(const MeshProvider& Provider, VmContext& Context);
void GetFilteredBoneOrSocket(const MeshProvider& Provider, VmContext& Context);
void GetRandomBone(const MeshProvider& Provider, VmContext& Context);
void GetRandomFilteredBone(const MeshProvider& Provider, VmContext& Context);
void GetRandomUnfilteredBone(const MeshProvider& Provider, VmContext& Context);
void GetRandomFilteredSocket(const MeshProvider& Provider, VmContext& Context);
void GetRandomFilteredBoneOrSocket(const MeshProvider& Provider, VmContext& Context);
void GetFilteredSocketTransform(const MeshProvider& Provider, VmContext& Context);

// The whole level, whatever the regions.
void GetRandomTriangle(const MeshProvider& Provider, VmContext& Context);
void GetRandomVertex(const MeshProvider& Provider, VmContext& Context);
void IsValidVertex(const MeshProvider& Provider, VmContext& Context);

// Colours (bytes 2, 1, 0, 3 times ColorByteScale) and the level's counts.
// The white members write (1, 1, 1, 1).
void GetTriangleColor(const MeshProvider& Provider, VmContext& Context);
void GetTriangleColorWhite(const MeshProvider& Provider, VmContext& Context);
void GetVertexColor(const MeshProvider& Provider, VmContext& Context);
void GetVertexColorWhite(const MeshProvider& Provider, VmContext& Context);
void GetTriangleCount(const MeshProvider& Provider, VmContext& Context);
void GetVertexCount(const MeshProvider& Provider, VmContext& Context);

// The provider's colour test at binding: a mesh whose level LodIndex
// exists and has colours.
bool HasVertexColors(const MeshInstanceData& Instance);

// ⌊Count × Draw⌋ kept below Count (Count > 0).
inline int32_t ScaledPick(int32_t Count, float Draw) {
  const int32_t K = int32_t(float(Count) * Draw);
  return K >= Count ? Count - 1 : (K < 0 ? 0 : K);
}
