#pragma once
// The surface at one vertex: GetVertexDataWorld and GetVertexDataLocal, one
// member per space and vertex source (6), and their default writers.
//
// Operands: the instance handle, the vertex, then fifteen outputs
// (DecodeOutputBlock15VertexOrder): Position, Velocity, Normal, Binormal,
// Tangent in slot order. The vertex is clamped into the level. Local
// members write the tangent frame as the source delivers it and the safe
// normalisation of tangent x normal as the binormal; world members
// transform tangent and normal by the current matrix (plain recipe) and
// take the binormal from those. A tangent service that fills nothing leaves
// TriangleFrameFallbackVector in both directions.
#include "effects/providers/mesh_sampling/mesh_frame.h"

template <MeshSpace Space, MeshVertexSource Source>
void GetVertexData(const MeshProvider& Provider, VmContext& Context);

template <MeshSpace Space>
void GetVertexDataDefaults(const MeshProvider& Provider, VmContext& Context);
