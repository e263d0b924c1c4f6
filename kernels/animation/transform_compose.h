#pragma once
// Transform composition shared by the local-to-model and shape-bounds
// kernels: the direct path in scalar form (the oracle of the SIMD bodies) and
// the matrix path taken for negative scales, which every processor level
// runs as this same scalar code (it is rare, and one copy keeps the levels in
// exact agreement).
#include <cmath>

#include "core/math/math_types.h"
#include "core/math/quaternion_ops.h"

namespace compose {

// Rows of the combined matrix whose squared length is below this are left
// unscaled when the axes are normalised.
inline constexpr float AxisSquaredLengthTolerance = 1e-8f;
// A row whose three components are all within this of zero is degenerate:
// the rotation read from the matrix is then the identity.
inline constexpr float NearZeroAxisTolerance = 1e-4f;

struct Lanes {
  float v[4];
};

static inline Lanes LoadLanes(const Vector4& v) { return {{v.x, v.y, v.z, v.w}}; }
static inline Lanes LoadLanes(const Quaternion& q) { return {{q.x, q.y, q.z, q.w}}; }
static inline Vector4 ToVector4(const Lanes& l) { return {l.v[0], l.v[1], l.v[2], l.v[3]}; }

// a x b on x, y, z; the fourth lane 0.
static inline Lanes Cross(const Lanes& a, const Lanes& b) {
  return {{a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2], a.v[0] * b.v[1] - a.v[1] * b.v[0],
           0.0f}};
}

// v rotated by q: (a x t) + (q.w * t + v) with a = (q.x, q.y, q.z) and
// t = 2 (a x v); the fourth lane passes v's through.
static inline Lanes RotateVector(const Quaternion& q, const Lanes& v) {
  const Lanes a = {{q.x, q.y, q.z, 0.0f}};
  Lanes t = Cross(a, v);
  for (float& c : t.v) c = c + c;
  const Lanes at = Cross(a, t);
  Lanes r;
  for (int c = 0; c < 4; ++c) r.v[c] = at.v[c] + (q.w * t.v[c] + v.v[c]);
  return r;
}

static inline bool HasNegativeLane(const Vector4& s) { return s.x < 0.0f || s.y < 0.0f || s.z < 0.0f || s.w < 0.0f; }

// Matrix for row vectors of a rotation (as stored, not normalised), a scale
// and a translation.
static inline Matrix44 MatrixFromTransform(const Quaternion& q, const Vector4& s, const Vector4& t) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  Matrix44 m;
  m.M[0][0] = s.x * (1.0f - 2.0f * (y * y + z * z));
  m.M[0][1] = s.x * (2.0f * (x * y + w * z));
  m.M[0][2] = s.x * (2.0f * (x * z - w * y));
  m.M[0][3] = 0.0f;
  m.M[1][0] = s.y * (2.0f * (x * y - w * z));
  m.M[1][1] = s.y * (1.0f - 2.0f * (x * x + z * z));
  m.M[1][2] = s.y * (2.0f * (y * z + w * x));
  m.M[1][3] = 0.0f;
  m.M[2][0] = s.z * (2.0f * (x * z + w * y));
  m.M[2][1] = s.z * (2.0f * (y * z - w * x));
  m.M[2][2] = s.z * (1.0f - 2.0f * (x * x + y * y));
  m.M[2][3] = 0.0f;
  m.M[3][0] = t.x;
  m.M[3][1] = t.y;
  m.M[3][2] = t.z;
  m.M[3][3] = 1.0f;
  return m;
}

// A x B: a point goes through A first, then B.
static inline Matrix44 MultiplyMatrices(const Matrix44& a, const Matrix44& b) {
  Matrix44 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.M[i][j] = ((a.M[i][0] * b.M[0][j] + a.M[i][1] * b.M[1][j]) + a.M[i][2] * b.M[2][j]) + a.M[i][3] * b.M[3][j];
  return r;
}

// The rotation of a combined matrix: axes normalised (too short ones left
// as they are), mirrored by the sign of the scale, then read by the trace
// method; degenerate axes give the identity. Normalised once.
static inline Quaternion RotationFromMatrix(Matrix44 m, const Vector4& scale) {
  const float sign[3] = {scale.x >= 0.0f ? 1.0f : -1.0f, scale.y >= 0.0f ? 1.0f : -1.0f,
                         scale.z >= 0.0f ? 1.0f : -1.0f};
  for (int row = 0; row < 3; ++row) {
    float* r = m.M[row];
    const float length = (r[0] * r[0] + r[1] * r[1]) + r[2] * r[2];
    float factor = 1.0f;
    if (length + -AxisSquaredLengthTolerance >= 0.0f) {
      factor = ProcessorReciprocalSqrtEstimate(length);
      factor = RefineProcessorReciprocalSqrt(factor, length);
      factor = RefineProcessorReciprocalSqrt(factor, length);
    }
    for (int c = 0; c < 3; ++c) r[c] = r[c] * factor * sign[row];
  }
  for (int row = 0; row < 3; ++row) {
    const float* r = m.M[row];
    if (std::fabs(r[0]) <= NearZeroAxisTolerance && std::fabs(r[1]) <= NearZeroAxisTolerance &&
        std::fabs(r[2]) <= NearZeroAxisTolerance)
      return {0.0f, 0.0f, 0.0f, 1.0f};
  }
  float q[4];
  const float trace = m.M[0][0] + m.M[1][1] + m.M[2][2];
  if (trace > 0.0f) {
    const float r = std::sqrt(trace + 1.0f);
    const float f = 0.5f / r;
    q[3] = 0.5f * r;
    q[0] = (m.M[1][2] - m.M[2][1]) * f;
    q[1] = (m.M[2][0] - m.M[0][2]) * f;
    q[2] = (m.M[0][1] - m.M[1][0]) * f;
  } else {
    int i = 0;
    if (m.M[1][1] > m.M[0][0]) i = 1;
    if (m.M[2][2] > m.M[i][i]) i = 2;
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    const float r = std::sqrt(m.M[i][i] - m.M[j][j] - m.M[k][k] + 1.0f);
    const float f = 0.5f / r;
    q[i] = 0.5f * r;
    q[j] = (m.M[i][j] + m.M[j][i]) * f;
    q[k] = (m.M[i][k] + m.M[k][i]) * f;
    q[3] = (m.M[j][k] - m.M[k][j]) * f;
  }
  return NormalizeRotation({q[0], q[1], q[2], q[3]});
}

static inline Vector4 MultiplyLanes(const Vector4& a, const Vector4& b) {
  return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w};
}

// The matrix path of the composition of a child under a parent: rotation
// read from the product of their matrices (normalised twice, the second time
// as the direct path ends), translation from its fourth row (pad lane 0),
// scale the product of the scales.
static inline Transform ComposeThroughMatrices(const Transform& child, const Transform& parent) {
  const Matrix44 m = MultiplyMatrices(MatrixFromTransform(child.Rotation, child.Scale, child.Translation),
                                      MatrixFromTransform(parent.Rotation, parent.Scale, parent.Translation));
  Transform r;
  r.Scale = MultiplyLanes(parent.Scale, child.Scale);
  r.Rotation = NormalizeRotation(RotationFromMatrix(m, r.Scale));
  r.Translation = {m.M[3][0], m.M[3][1], m.M[3][2], 0.0f};
  return r;
}

// The direct path (no negative scale lane), in the lane order of the SIMD
// bodies: rotation normalise(Pq x Cq), translation Pt + rotate(Pq, Ps * Ct),
// scale Ps * Cs.
static inline Transform ComposeDirect(const Transform& child, const Transform& parent) {
  Transform r;
  r.Rotation = NormalizeRotation(QuaternionProduct(parent.Rotation, child.Rotation));
  const Lanes moved = RotateVector(parent.Rotation, LoadLanes(MultiplyLanes(parent.Scale, child.Translation)));
  r.Translation = {parent.Translation.x + moved.v[0], parent.Translation.y + moved.v[1],
                   parent.Translation.z + moved.v[2], parent.Translation.w + moved.v[3]};
  r.Scale = MultiplyLanes(parent.Scale, child.Scale);
  return r;
}

static inline Transform ComposeTransforms(const Transform& child, const Transform& parent) {
  if (HasNegativeLane(child.Scale) || HasNegativeLane(parent.Scale)) return ComposeThroughMatrices(child, parent);
  return ComposeDirect(child, parent);
}

}  // namespace compose
