#pragma once
// Texture coordinates and triangle corners read straight from the level:
//   GetTriangleUV(instance, triangle coordinate, channel) -> (u, v)
//   GetVertexUV(instance, vertex, channel) -> (u, v)
//   GetTriangleVertexIndices(instance, triangle) -> three vertex numbers
// Triangles, vertices and channels are clamped into the level (a level
// without texture-coordinate channels reads (0, 0)); the texture-coordinate
// members come in both precisions. The zero writers write (0, 0) and the
// index writer -1, -1, -1: they serve instances whose level cannot be read,
// and a reading member whose level turns out to have no data (or no whole
// triangle, for the triangle functions) writes the same.
#include "effects/providers/mesh_sampling/mesh_frame.h"

template <MeshUvPrecision Uv>
void GetTriangleUV(const MeshProvider& Provider, VmContext& Context);
void GetTriangleUVZero(const MeshProvider& Provider, VmContext& Context);

template <MeshUvPrecision Uv>
void GetVertexUV(const MeshProvider& Provider, VmContext& Context);
void GetVertexUVZero(const MeshProvider& Provider, VmContext& Context);

void GetTriangleVertexIndices(const MeshProvider& Provider, VmContext& Context);
void GetTriangleVertexIndicesInvalid(const MeshProvider& Provider, VmContext& Context);
