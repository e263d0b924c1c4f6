#pragma once
// The quaternion operations that the physics and animation kernels share, in
// scalar form: the kernels' scalar references and any plain code use these;
// the kernels' SIMD bodies compute the same operations lane for lane (same
// terms, same order of additions), so levels without fused multiply-add
// agree with these bit for bit.
//
// Quaternions are stored x, y, z, w. QuaternionProduct(P, Q) applies Q first,
// then P.
//
// The functions have internal linkage on purpose: kernel sources built once
// per processor level include this header, and a shared (weak) copy compiled
// for a higher level must never be picked for a lower one.
#include <immintrin.h>

#include "host/math/math_types.h"

// Squared length below which a rotation normalises to the identity.
inline constexpr float QuaternionNormalizeThreshold = 1e-8f;

// Hamilton product, each lane summed as ((Pw*Q + t1) + t2) - t3 with
//   t1 = (Px*Qw, Py*Qw, Pz*Qw, -Px*Qx), t2 = (Py*Qz, Pz*Qx, Px*Qy, -Py*Qy),
//   t3 = (Pz*Qy, Px*Qz, Py*Qx, Pz*Qz).
static inline Quaternion QuaternionProduct(const Quaternion& p, const Quaternion& q) {
  Quaternion r;
  r.x = ((p.w * q.x + p.x * q.w) + p.y * q.z) - p.z * q.y;
  r.y = ((p.w * q.y + p.y * q.w) + p.z * q.x) - p.x * q.z;
  r.z = ((p.w * q.z + p.z * q.w) + p.x * q.y) - p.y * q.x;
  r.w = ((p.w * q.w - p.x * q.x) - p.y * q.y) - p.z * q.z;
  return r;
}

static inline Quaternion QuaternionConjugate(const Quaternion& q) { return {-q.x, -q.y, -q.z, q.w}; }

// ((x*x + y*y) + z*z) + w*w.
static inline float QuaternionDot(const Quaternion& a, const Quaternion& b) {
  return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
}

// The processor's reciprocal square root estimate (about 12 bits).
static inline float ReciprocalSqrtEstimate(float value) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(value))); }

// r <- r * (1.5 - ((0.5 * d) * r) * r), the refinement step of the estimate.
static inline float RefineReciprocalSqrt(float r, float d) { return r * (1.5f - ((0.5f * d) * r) * r); }

// Rotation normalisation: the estimate refined twice; below the threshold
// (or NaN) the identity rotation.
static inline Quaternion NormalizeRotation(const Quaternion& q) {
  const float d = QuaternionDot(q, q);
  if (!(d >= QuaternionNormalizeThreshold)) return {0.0f, 0.0f, 0.0f, 1.0f};
  float r = ReciprocalSqrtEstimate(d);
  r = RefineReciprocalSqrt(r, d);
  r = RefineReciprocalSqrt(r, d);
  return {q.x * r, q.y * r, q.z * r, q.w * r};
}
