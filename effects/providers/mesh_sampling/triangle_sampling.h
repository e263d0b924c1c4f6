#pragma once
// The surface of a point of a triangle: GetTriangleDataWorld,
// GetTriangleDataWorldInterpolated, GetTriangleDataLocal and
// GetTriangleDataLocalInterpolated, one member per space, form, vertex
// source and texture-coordinate precision (24), and their default writers
// for instances whose level of detail cannot be read.
//
// Operands: the instance handle; the triangle coordinate (Triangle, then the
// three barycentric weights); the interpolation factor (interpolated forms);
// then fifteen outputs (DecodeOutputBlock15) in five groups: Position,
// Velocity, Normal, Binormal, Tangent.
//
// A triangle outside the level samples the first corner of triangle 0; the
// weights are used as given. Normal is the face normal (safe recipe),
// Binormal and Tangent the surface directions per unit of u and of v of
// channel 0 (AxisRowA, AxisRowB; guarded recipe); world directions go
// through the matrix itself and the plain recipe. The interpolated forms
// blend the previous and the current frame (factor 0 and 1), directions by
// ResolveSampledDirection. A member whose level has no whole triangle, or
// whose instance has no mesh, level or pose to read, writes its default
// writer's values.
#include "effects/providers/mesh_sampling/mesh_frame.h"

template <MeshSpace Space, MeshForm Form, MeshVertexSource Source, MeshUvPrecision Uv>
void GetTriangleData(const MeshProvider& Provider, VmContext& Context);

// The default writer: the triangle coordinate is read and ignored; world
// forms place the point at the translation of the instance matrices.
template <MeshSpace Space, MeshForm Form>
void GetTriangleDataDefaults(const MeshProvider& Provider, VmContext& Context);
