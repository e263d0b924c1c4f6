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
// buffers or a negative Triangle; a Triangle at or past the level's count
// wraps to its remainder. Nothing reads outside a buffer.
#include <cmath>
#include <cstring>
#include <algorithm>
#include <cstdint>

#include "core/math/math_types.h"
#include "core/math/scalar_math.h"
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

// Where input X falls in a lookup table of LastIndex + 1 entries: entry I
// blended towards entry J by F. p = (X - Start) x InvRange x LastIndex in
// single precision, in that order; p clamps to [0, LastIndex] and a
// negative p or a NaN reads entry 0; at the last entry J = I (no blend).
struct LutPosition {
  int32_t I;
  int32_t J;
  float F;
};
inline LutPosition FindLutPosition(float X, float Start, float InvRange, float LastIndex) {
  const float P = (X - Start) * InvRange * LastIndex;
  // Written as selects the compiler turns into max, min and a flag, so
  // that inputs on both sides of the range do not cost mispredicted
  // branches. "P > 0" is false for NaN, which therefore reads entry 0.
  const float Low = P > 0.0f ? P : 0.0f;
  const float U = Low < LastIndex ? Low : LastIndex;
  // U lies in [0, LastIndex], so truncation is the floor and needs no
  // library call.
  const int32_t I = int32_t(U);
  return {I, I + int32_t(float(I) < LastIndex), U - float(I)};
}

// Instances [0, Count) of a table of N interleaved curves, one at a time:
// X's and Out's addresses advance past them. The addresses stay in locals
// during the loop: a store through them may alias the operand records,
// which would otherwise be reloaded every instance.
template <int32_t N>
void SampleLutLanes(VmInputOperand& X, VmOutputOperand* Out, int32_t Count, const float* Table, float Start,
                    float InverseRange, float LastIndex) {
  const uint8_t* In = X.Address;
  const size_t InStep = 4 * size_t(X.IsRegister);
  uint8_t* Dst[N];
  size_t OutStep[N];
  for (int32_t k = 0; k < N; ++k) {
    Dst[k] = Out[k].Address;
    OutStep[k] = 4 * size_t(Out[k].Wanted);
  }
  for (int32_t i = 0; i < Count; ++i) {
    float Input;
    std::memcpy(&Input, In, 4);
    In += InStep;
    const LutPosition At = FindLutPosition(Input, Start, InverseRange, LastIndex);
    const float* A = Table + size_t(At.I) * N;
    const float* B = Table + size_t(At.J) * N;
    for (int32_t k = 0; k < N; ++k) {
      const float Value = (B[k] - A[k]) * At.F + A[k];
      std::memcpy(Dst[k], &Value, 4);
      Dst[k] += OutStep[k];
    }
  }
  X.Address = In;
  for (int32_t k = 0; k < N; ++k) Out[k].Address = Dst[k];
}

// The curve bodies: the baked table, or each curve evaluated. The table
// body reads the provider's GetLutLastIndex() + 1 entries (fewer when the
// table holds fewer, so that a short table is never read past its end).
template <int32_t N>
void SampleCurveTableBody(CurveSetProvider<N>& Provider, VmContext& Context);
template <int32_t N>
void EvaluateCurvesBody(CurveSetProvider<N>& Provider, VmContext& Context);
// The colour curve's two bodies are the four-curve ones.
inline constexpr auto SampleColourLut = &SampleCurveTableBody<4>;
inline constexpr auto EvaluateColourCurves = &EvaluateCurvesBody<4>;

// ---------------------------------------------------------------------------
// The spline and mesh-level bodies bound per call site (the bound object is
// the provider; these bodies do not read it).

// Rows 0..2 of M scaled by X, Y, Z plus row 3 by W (the first three
// components), and a direction made unit (the zero vector stays zero).
inline Vector3 TransformByRows(const Matrix44& M, float X, float Y, float Z, float W) {
  Vector3 Out;
  Out.x = X * M.M[0][0] + Y * M.M[1][0] + Z * M.M[2][0] + W * M.M[3][0];
  Out.y = X * M.M[0][1] + Y * M.M[1][1] + Z * M.M[2][1] + W * M.M[3][1];
  Out.z = X * M.M[0][2] + Y * M.M[1][2] + Z * M.M[2][2] + W * M.M[3][2];
  return Out;
}

inline Vector3 NormalizeDirection(const Vector3& V) {
  const float LengthSquared = V.x * V.x + V.y * V.y + V.z * V.z;
  // A zero (or non-finite) length has no direction: the zero vector.
  if (!(LengthSquared > 0.0f && LengthSquared <= 3.4028235e38f)) return {0.0f, 0.0f, 0.0f};
  const float R = ReciprocalSqrt(LengthSquared);
  return {V.x * R, V.y * R, V.z * R};
}


// Spline query Query (1 right, 2 position, 3 direction, 4 tangent, 5 up) at
// the distance UnitDistance x length, in the spline's space or through
// LocalToWorld (directions made unit); the distance a constant or a
// register. A gone spline gives fixed values (local: right (0, 1, 0),
// position 0, direction (-1, 0, 0), tangent 0, up (0, 0, 1); world: those
// through the matrix, the position the default point).
template <int32_t Query, bool World, bool ConstantDistance>
void SampleSplineQueryBody(SplineProvider& Provider, VmContext& Context);
// The host's parameter of the point nearest (x, y, z) over the last point's
// key (each coordinate a constant or a register); 0 without a spline or
// without points.
template <bool ConstantX, bool ConstantY, bool ConstantZ>
void FindSplineParameterNearPointBody(SplineProvider& Provider, VmContext& Context);

// Mesh-level bodies (mesh_lod_bodies.cpp, whose header comment gives the
// no-mesh answers).
void IsLodMeshValidBody(MeshLodProvider& Provider, VmContext& Context);
template <bool World>
void SampleLodTrianglePositionBody(MeshLodProvider& Provider, VmContext& Context);
template <bool World>
void SampleLodTriangleNormalBody(MeshLodProvider& Provider, VmContext& Context);
template <bool World, bool Wide>
void SampleLodTriangleTangentFrameBody(MeshLodProvider& Provider, VmContext& Context);
template <bool World>
void SampleLodTriangleTangentFrameDefaultBody(MeshLodProvider& Provider, VmContext& Context);
template <bool FullPrecision>
void SampleLodTriangleUvBody(MeshLodProvider& Provider, VmContext& Context);
void SampleLodTriangleUvNoneBody(MeshLodProvider& Provider, VmContext& Context);
template <bool World>
void GetLodVertexPositionBody(MeshLodProvider& Provider, VmContext& Context);
template <bool Weighted>
void PickLodSectionBody(MeshLodProvider& Provider, VmContext& Context);
void PickLodSectionNoneBody(MeshLodProvider& Provider, VmContext& Context);
template <bool Weighted>
void PickLodTriangleBody(MeshLodProvider& Provider, VmContext& Context);
void PickLodTriangleNoneBody(MeshLodProvider& Provider, VmContext& Context);
template <bool Weighted>
void PickLodTriangleInSectionBody(MeshLodProvider& Provider, VmContext& Context);
void PickLodTriangleInSectionNoneBody(MeshLodProvider& Provider, VmContext& Context);
