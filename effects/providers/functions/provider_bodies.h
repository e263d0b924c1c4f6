#pragma once
// The processor bodies of the providers' VM functions. The interpreter calls
// a body once per run with the run's VmContext; the body decodes its
// operands through the decoders of host/vm/vm_context.h (inputs first, the
// per-instance data handle first of all where the provider keeps instance
// data), resolves everything that does not depend on the instance once, and
// loops over the instances.
//
// No-data answers: a handle that selects no per-instance data (outside the
// context's table, or a null entry) gives the body's no-mesh values, and
// the identity for the two matrix bodies. The mesh bodies give their
// no-mesh values, too, for a level without a resource, with fewer than
// three indices, or (per instance) for a vertex outside the level's
// buffers; a negative Triangle wraps to a non-negative remainder. Nothing
// reads outside a buffer.
#include <cstdint>

#include "core/math/math_types.h"
#include "effects/providers/functions/function_providers.h"
#include "host/vm/vm_context.h"

// Writes the 16 floats of M, row by row, to 16 outputs decoded from Context
// (every instance gets the same matrix).
void WriteMatrixToOutputs(const Matrix44& M, VmContext& Context);

// SplineLocalToWorld and MeshLocalToWorld (LocalToWorld of Data), and their
// inverse-transposed twins, for either provider's instance data.
template <typename InstanceData>
void SplineLocalToWorldBody(VmContext& Context) {
  const auto* Data = static_cast<const InstanceData*>(VmContext::ReadUserData(Context));
  WriteMatrixToOutputs(Data ? Data->LocalToWorld : DefaultMatrix, Context);
}
template <typename InstanceData>
void SplineInverseTransposedBody(VmContext& Context) {
  const auto* Data = static_cast<const InstanceData*>(VmContext::ReadUserData(Context));
  WriteMatrixToOutputs(Data ? Data->LocalToWorldInverseTransposed : DefaultMatrix, Context);
}

// The size queries: the source's two size answers (asked once per call), or
// (0, 0); the volume's width, height and depth, or (0, 0, 0). A null
// provider (one whose binding no longer resolves) answers as one without a
// source.
void TextureSizeBody(Texture2dProvider* Provider, VmContext& Context);
void VolumeTextureSizeBody(Texture3dProvider* Provider, VmContext& Context);

// Compute-program-only sampling: the inputs are consumed and (1, 0, 1, 1)
// written to the four outputs.
void TextureSampleCpuBody(Texture2dProvider& Provider, VmContext& Context);
void TextureSampleTiledVolumeCpuBody(Texture2dProvider& Provider, VmContext& Context);
void VolumeTextureSampleCpuBody(Texture3dProvider& Provider, VmContext& Context);

// The vector field at three input coordinates (trilinear, wrapping the
// tiled axes and clamping the others); (0, 0, 0) without a usable field.
void VectorFieldSampleBody(VectorFieldProvider& Provider, VmContext& Context);
// The field's bounds (6 outputs), grid size and tiling flags (3 each).
void VectorFieldBoundsBody(VectorFieldProvider* Provider, VmContext& Context);
void VectorFieldDimensionsBody(VectorFieldProvider* Provider, VmContext& Context);
void VectorFieldTilingBody(VectorFieldProvider* Provider, VmContext& Context);

// Mesh bodies over MeshLodInstanceData.
void MeshTriangleColorBody(VmContext& Context);
void MeshTrianglePositionAndVelocityBody(VmContext& Context);
void MeshRandomTriangleInRangeBody(VmContext& Context);
void MeshVelocityBody(VmContext& Context);

// The curve bodies: the baked table, or each curve evaluated.
template <int32_t N>
void SampleCurveTableBody(CurveSetProvider<N>& Provider, VmContext& Context);
template <int32_t N>
void EvaluateCurvesBody(CurveSetProvider<N>& Provider, VmContext& Context);
