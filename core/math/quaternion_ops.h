#pragma once
// The quaternion operations that the physics and animation kernels share, in
// scalar form: the kernels' scalar references and any plain code use these.
// kernels/physics/simd_quaternion.h holds the same operations for the SIMD
// bodies with the same terms in the same order, so levels without fused
// multiply-add agree with these bit for bit.
//
// Quaternions are stored x, y, z, w. QuaternionProduct(P, Q) applies Q first,
// then P.
//
// The functions have internal linkage on purpose: kernel sources built once
// per processor level include this header, and a shared (weak) copy compiled
// for a higher level must never be picked for a lower one.
#include <immintrin.h>

#include "core/math/math_types.h"

// Squared length below which a rotation normalises to the identity, in the
// kernels' NormalizeRotation below and the host's QuaternionNormalize alike.
inline constexpr float QuaternionNormalizeThreshold = 1e-8f;

// Hamilton product, each component summed left to right as written:
//   x = Pw*Qx + Px*Qw + Py*Qz - Pz*Qy
//   y = Pw*Qy - Px*Qz + Py*Qw + Pz*Qx
//   z = Pw*Qz + Px*Qy - Py*Qx + Pz*Qw
//   w = Pw*Qw - Px*Qx - Py*Qy - Pz*Qz
static inline Quaternion QuaternionProduct(const Quaternion& p, const Quaternion& q) {
  Quaternion r;
  r.x = ((p.w * q.x + p.x * q.w) + p.y * q.z) - p.z * q.y;
  r.y = ((p.w * q.y - p.x * q.z) + p.y * q.w) + p.z * q.x;
  r.z = ((p.w * q.z + p.x * q.y) - p.y * q.x) + p.z * q.w;
  r.w = ((p.w * q.w - p.x * q.x) - p.y * q.y) - p.z * q.z;
  return r;
}

static inline Quaternion QuaternionConjugate(const Quaternion& q) { return {-q.x, -q.y, -q.z, q.w}; }

// ((x*x + y*y) + z*z) + w*w.
static inline float QuaternionDot(const Quaternion& a, const Quaternion& b) {
  return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
}

// The processor's reciprocal square root estimate (about 12 bits), the one
// the SIMD bodies use. Its low bits differ between processor models; the
// kernels' scalar references use it so that they match the bodies bit for
// bit on the machine they run on. Host code that must give the same result
// on every machine uses PortableReciprocalSqrtEstimate (scalar_math.h).
static inline float ProcessorReciprocalSqrtEstimate(float value) {
  return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(value)));
}

// r <- r * (1.5 - ((0.5 * d) * r) * r): the refinement step of the processor
// estimate, written as the SIMD bodies write it.
static inline float RefineProcessorReciprocalSqrt(float r, float d) { return r * (1.5f - ((0.5f * d) * r) * r); }

// The kernels' rotation normalisation, the scalar form of the SIMD bodies'
// NormalizeRotation: the processor estimate refined twice; below the
// threshold (or NaN) the identity rotation. The host's QuaternionNormalize
// (quaternion_math.h) is the same rule on the portable estimate.
static inline Quaternion NormalizeRotation(const Quaternion& q) {
  const float d = QuaternionDot(q, q);
  if (!(d >= QuaternionNormalizeThreshold)) return {0.0f, 0.0f, 0.0f, 1.0f};
  float r = ProcessorReciprocalSqrtEstimate(d);
  r = RefineProcessorReciprocalSqrt(r, d);
  r = RefineProcessorReciprocalSqrt(r, d);
  return {q.x * r, q.y * r, q.z * r, q.w * r};
}
