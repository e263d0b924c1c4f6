/*
 * Computes, for one instance, the position, velocity and tangent basis expected of a triangle or
 * vertex sample. Triangle and Vertex are the entry points: both take mesh-space positions from
 * VertexPosition, which picks this frame's or last frame's buffer, and apply the instance's
 * matrices when world space is asked for. Triangle derives its basis from the corners and UV
 * channel 0, while Vertex reads stored tangents. Nothing is kept between calls; the instance must
 * already hold a mesh with the chosen level, plus a pose state for the skinned and cached sources.
 */
#pragma once
// The scalar references of the sampling families: one instance at a time,
// straight from the rules of each function, with no operand machinery.
// They share the host's services and math helpers (the vertex services,
// the inverse, the blend of directions, the half conversion) with the
// members, and nothing of the members' own code.
#include <cstring>

#include "core/math/half_float.h"
#include "core/math/matrix_math.h"
#include "core/math/quaternion_math.h"
#include "core/math/vector_math.h"
#include "effects/providers/mesh_sampling/mesh_frame.h"
#include "effects/providers/mesh_sampling/mesh_instance_data.h"
#include "host/world/sampled_mesh.h"

namespace reference {

struct Surface {
  Vector3 Position, Velocity, Normal, Binormal, Tangent;
};

inline float SquaredLength(const Vector3& V) { return V.x * V.x + V.y * V.y + V.z * V.z; }

// The three normalisers differ only in threshold and fallback. A vector of length 1e-5 has Q =
// 1e-10: it becomes a unit vector here, zero in Guarded and (0, 0, 1) in Safe.
inline Vector3 Plain(const Vector3& V) {
  const float Q = SquaredLength(V);
  return Q > 0.0f ? V * ReciprocalSqrt(Q) : Vector3{0, 0, 0};
}
// The comparison is strict, so a Q of exactly 1e-8 gives zero here but is still normalised by
// Safe.
inline Vector3 Guarded(const Vector3& V) {
  const float Q = SquaredLength(V);
  return Q > 1.0e-8f ? V * ReciprocalSqrt(Q) : Vector3{0, 0, 0};
}
inline Vector3 Safe(const Vector3& V) {
  const float Q = SquaredLength(V);
  // A vector that already has unit length comes back bit for bit, without a pass through the
  // reciprocal root.
  if (Q == 1.0f) return V;
  return Q >= 1.0e-8f ? V * ReciprocalSqrt(Q) : Vector3{0, 0, 1};
}

// (X, Y, Z, W) as a row times M.
inline Vector3 Row(float X, float Y, float Z, float W, const Matrix44& M) {
  Vector3 Out;
  // Out is filled as an array from &Out.x, which relies on x, y and z being adjacent floats in
  // Vector3.
  float* O = &Out.x;
  for (int c = 0; c < 3; ++c) O[c] = X * M.M[0][c] + Y * M.M[1][c] + Z * M.M[2][c] + W * M.M[3][c];
  return Out;
}
// W = 1 adds the matrix's translation row; Direction passes 0 and so leaves it out.
inline Vector3 Point(const Vector3& P, const Matrix44& M) { return Row(P.x, P.y, P.z, 1.0f, M); }
inline Vector3 Direction(const Vector3& D, const Matrix44& M) { return Row(D.x, D.y, D.z, 0.0f, M); }

// Turns a displacement into a velocity: a step of 0.02 gives a factor of 50. A zero, negative, NaN
// or infinite step gives 0, so velocity falls to zero instead of blowing up.
inline float Speed(const MeshInstanceData& I) {
  return I.DeltaTime > 0.0f && std::isfinite(I.DeltaTime) ? 1.0f / I.DeltaTime : 0.0f;
}

// The render data the frame rule picks.
inline const MeshLodRenderData* RenderDataOf(const MeshInstanceData& I) {
  const MeshLodResource* Lod = I.Mesh->GetLod(I.LodIndex);
  auto* Component = CastObject<SampledMeshComponent>(I.MeshComponentRef.Get());
  // A component that has a mesh of its own decides the render data; otherwise it comes from the
  // instance's level.
  if (Component && Component->GetMesh()) return SampledMeshComponent::GetLodRenderData(*Component, I.LodIndex);
  return &Lod->GetRenderData();
}

// The mesh-space position of vertex V this frame (Previous false) or last.
inline Vector3 VertexPosition(const MeshInstanceData& I, MeshVertexSource Source, int32_t V, bool Previous) {
  const MeshLodResource& Lod = *I.Mesh->GetLod(I.LodIndex);
  // The two frames alternate between slots 0 and 1. With BufferIndex 1, this frame reads slot 1
  // and last frame slot 0.
  const int32_t B = (I.PoseState ? I.PoseState->BufferIndex : 0) ^ (Previous ? 1 : 0);
  Vector3 Out{0, 0, 0};
  switch (Source) {
    // Previous has no effect on this source, so in local space the velocity is zero and in world
    // space it comes from the matrices alone.
    case MeshVertexSource::Reference:
      GetMeshVertexPosition(Out, *I.Mesh, Lod, RenderDataOf(I), V);
      return Out;
    case MeshVertexSource::Skinned:
      GetSkinnedVertexPosition(Out, CastObject<SampledMeshComponent>(I.MeshComponentRef.Get()), V, Lod,
                               RenderDataOf(I), I.PoseState->BoneMatrices[B & 1]);
      return Out;
    case MeshVertexSource::Cached:
      return I.PoseState->GetLodCache(I.LodIndex)->Positions[B & 1][V];
  }
  return Out;
}

inline void TextureCoordinate(const MeshLodResource& Lod, int32_t V, int32_t Channel, float& U, float& W) {
  // Channels are interleaved per vertex: with two channels, vertex 3 channel 1 is element 7, at
  // byte 56 in full precision or byte 28 in half.
  const uint32_t Element = uint32_t(V) * Lod.GetTextureCoordinateChannels() + uint32_t(Channel);
  if (Lod.HasFullPrecisionUvs()) {
    std::memcpy(&U, Lod.GetTextureCoordinates() + 8 * Element, 4);
    std::memcpy(&W, Lod.GetTextureCoordinates() + 8 * Element + 4, 4);
  } else {
    uint16_t H[2];
    std::memcpy(H, Lod.GetTextureCoordinates() + 4 * Element, 4);
    U = HalfToFloat(H[0]);
    W = HalfToFloat(H[1]);
  }
}

// Selector . (Inverse(T) . E), E the edge matrix of corners A, B, C.
inline Vector3 SurfacePick(const Matrix44& InverseT, const Vector3& A, const Vector3& B, const Vector3& C,
                           const float (&Selector)[4]) {
  // With row vectors, T times the wanted matrix equals E, so the first row of Inverse(T) . E is
  // the change of position per unit U and the second per unit V. UVs (0,0), (1,0), (0,1) make T
  // the identity, and those rows are then simply B - A and C - A.
  const float E[4][4] = {{B.x - A.x, B.y - A.y, B.z - A.z, 0},
                         {C.x - A.x, C.y - A.y, C.z - A.z, 0},
                         {A.x, A.y, A.z, 0},
                         {0, 0, 0, 1}};
  float F[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      F[r][c] = InverseT.M[r][0] * E[0][c] + InverseT.M[r][1] * E[1][c] + InverseT.M[r][2] * E[2][c] +
                InverseT.M[r][3] * E[3][c];
  Vector3 D;
  float* O = &D.x;
  for (int c = 0; c < 3; ++c)
    O[c] = Selector[0] * F[0][c] + Selector[1] * F[1][c] + Selector[2] * F[2][c] + Selector[3] * F[3][c];
  return D;
}

inline Surface Triangle(const MeshInstanceData& I, MeshVertexSource Source, bool World, bool Interpolated,
                        int32_t T, float W0, float W1, float W2, float S) {
  const MeshLodResource& Lod = *I.Mesh->GetLod(I.LodIndex);
  const int32_t Last = Lod.GetIndexSource().GetIndexCount() / 3 - 1;
  // An out-of-range triangle becomes the first corner of triangle 0, and the caller's weights are
  // dropped. The level must hold at least one whole triangle, since indices 0 to 2 are read in
  // that case.
  if (T < 0 || T > Last) {
    T = 0;
    W0 = 1.0f;
    W1 = W2 = 0.0f;
  }
  int32_t V[3];
  for (int k = 0; k < 3; ++k) V[k] = Lod.GetIndexSource().GetIndex(3 * T + k);
  Vector3 P[3], Q[3];
  for (int k = 0; k < 3; ++k) {
    P[k] = VertexPosition(I, Source, V[k], false);
    Q[k] = VertexPosition(I, Source, V[k], true);
  }
  const Matrix44 Identity = DefaultMatrix;
  const Matrix44& Cur = World ? I.CurrentMatrix : Identity;
  const Matrix44& Prev = World ? I.PreviousMatrix : Identity;
  auto Place = [&](const Vector3& X, const Matrix44& M) { return World ? Point(X, M) : X; };
  auto Turn = [&](const Vector3& D, const Matrix44& M) { return World ? Plain(Direction(D, M)) : D; };
  Surface Out;
  // Corners are blended in mesh space first and then moved by the matrix of their own frame.
  const Vector3 Pp = Place(W0 * P[0] + W1 * P[1] + W2 * P[2], Cur);
  const Vector3 Qp = Place(W0 * Q[0] + W1 * Q[1] + W2 * Q[2], Prev);
  Out.Position = Interpolated ? Qp + (Pp - Qp) * S : Pp;
  // Velocity runs from last frame's point to the returned one, so it shrinks with S: a move of 2
  // units at S = 0.5 over 0.1 seconds gives 10, not 20.
  Out.Velocity = (Out.Position - Qp) * Speed(I);

  // Safe makes a triangle without area face +z in mesh space, before any turn into world space.
  const Vector3 Normal = Turn(Safe(Cross(P[1] - P[2], P[0] - P[2])), Cur);
  const Vector3 PreviousNormal = Turn(Safe(Cross(Q[1] - Q[2], Q[0] - Q[2])), Prev);

  float U[3], Vv[3];
  for (int k = 0; k < 3; ++k) TextureCoordinate(Lod, V[k], 0, U[k], Vv[k]);
  const Matrix44 Tm{{{U[1] - U[0], Vv[1] - Vv[0], 0, 0}, {U[2] - U[0], Vv[2] - Vv[0], 0, 0}, {U[0], Vv[0], 1, 0},
                     {0, 0, 0, 1}}};
  // One inverse serves both frames, because the UVs do not change with the pose.
  Matrix44 Inv;
  Matrix44Inverse(Tm, Inv);
  static constexpr float A[4] = {1, 0, 0, 0}, B[4] = {0, 1, 0, 0};
  const Vector3 Binormal = Turn(Guarded(SurfacePick(Inv, P[0], P[1], P[2], A)), Cur);
  const Vector3 Tangent = Turn(Guarded(SurfacePick(Inv, P[0], P[1], P[2], B)), Cur);
  if (!Interpolated) {
    Out.Normal = Normal;
    Out.Binormal = Binormal;
    Out.Tangent = Tangent;
    return Out;
  }
  const Vector3 PreviousBinormal = Turn(Guarded(SurfacePick(Inv, Q[0], Q[1], Q[2], A)), Prev);
  const Vector3 PreviousTangent = Turn(Guarded(SurfacePick(Inv, Q[0], Q[1], Q[2], B)), Prev);
  // Each frame's direction is turned by its own matrix before the two are blended, the previous
  // one first.
  ResolveSampledDirection(Out.Normal, PreviousNormal, Normal, S, 1.0f);
  ResolveSampledDirection(Out.Binormal, PreviousBinormal, Binormal, S, 1.0f);
  ResolveSampledDirection(Out.Tangent, PreviousTangent, Tangent, S, 1.0f);
  return Out;
}

inline Surface Vertex(const MeshInstanceData& I, MeshVertexSource Source, bool World, int32_t Index) {
  const MeshLodResource& Lod = *I.Mesh->GetLod(I.LodIndex);
  const int32_t V = Index < 0 ? 0 : (Index > Lod.GetVertexCount() - 1 ? Lod.GetVertexCount() - 1 : Index);
  Surface Out;
  const Vector3 P = VertexPosition(I, Source, V, false);
  const Vector3 Q = VertexPosition(I, Source, V, true);
  Out.Position = World ? Point(P, I.CurrentMatrix) : P;
  Out.Velocity = (Out.Position - (World ? Point(Q, I.PreviousMatrix) : Q)) * Speed(I);
  Vector3 T{0, 0, 1}, N{0, 0, 1};
  auto* Component = CastObject<SampledMeshComponent>(I.MeshComponentRef.Get());
  switch (Source) {
    case MeshVertexSource::Reference:
      GetMeshVertexTangents(*I.Mesh, Lod, RenderDataOf(I), V, T, N);
      break;
    case MeshVertexSource::Skinned:
      GetSkinnedVertexTangents(Component, V, Lod, RenderDataOf(I), I.PoseState->BoneMatrices[(I.PoseState->BufferIndex ^ 1) & 1],
                               T, N);
      break;
    case MeshVertexSource::Cached: {
      const MeshPoseLodCache* Cache = I.PoseState->GetLodCache(I.LodIndex);
      // Tangent and normal alternate in one array: vertex 3 has its tangent at 6 and its normal at
      // 7.
      T = Cache->TangentFrames[2 * V];
      N = Cache->TangentFrames[2 * V + 1];
      break;
    }
  }
  if (World) {
    T = Plain(Direction(T, I.CurrentMatrix));
    N = Plain(Direction(N, I.CurrentMatrix));
  }
  Out.Tangent = T;
  Out.Normal = N;
  // The cross product is taken after the turn, from the final T and N. Parallel vectors, such as
  // the two +z defaults, give (0, 0, 1) through Safe.
  Out.Binormal = Safe(Cross(T, N));
  return Out;
}

}  // namespace reference
