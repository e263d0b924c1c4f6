#pragma once
// Scalar helpers shared by the math helpers and their callers.
//
// Reciprocal square roots: the system normalises with an estimate of
// 1/sqrt(s) refined by two Newton steps. The processor's estimate differs
// between processor models, so the host uses one portable software estimate
// with the same precision (12 significant bits) everywhere: results are the
// same on every machine and the two refinement steps bring them to full
// precision. The SIMD kernels keep the processor's estimate for speed, and
// their scalar references with them (ProcessorReciprocalSqrtEstimate in
// quaternion_ops.h); the two are not interchangeable.
#include <bit>
#include <cmath>
#include <cstdint>

// The small tolerance of the matrix helpers: the degenerate-scale test of
// the inverse and the short-vector test of the unit axis.
inline constexpr float MatrixTolerance = 1.0e-8f;
// A matrix axis row counts as degenerate when none of its elements exceeds
// this (matrix to quaternion).
inline constexpr float AxisEpsilon = 1.0e-8f;
// Squared lengths below this do not normalise: the vector (or matrix axis)
// falls back. Rotations use QuaternionNormalizeThreshold (quaternion_ops.h).
inline constexpr float SmallSquaredLength = 1.0e-8f;

// An estimate of 1/sqrt(S) with 12 significant bits. S = 0 gives +infinity,
// S < 0 or NaN gives NaN, +infinity gives 0.
inline float PortableReciprocalSqrtEstimate(float S) {
  const float Exact = float(1.0 / std::sqrt(double(S)));
  return std::bit_cast<float>(std::bit_cast<uint32_t>(Exact) & ~uint32_t(0x7FF));
}

// One refinement step in the form r + r * (1/2 - 1/2 * s * r^2).
inline float RefinePortableReciprocalSqrt(float S, float R) {
  return R + R * (0.5f - 0.5f * S * (R * R));
}

// 1/sqrt(S): the portable estimate refined by two Newton steps. S must be
// positive and finite for a finite result.
inline float ReciprocalSqrt(float S) {
  float R = PortableReciprocalSqrtEstimate(S);
  R = RefinePortableReciprocalSqrt(S, R);
  return RefinePortableReciprocalSqrt(S, R);
}

inline constexpr float MathPi = 3.14159265358979323846f;

inline float DegreesToRadians(float Degrees) { return Degrees * (MathPi / 180.0f); }
inline float RadiansToDegrees(float Radians) { return Radians * (180.0f / MathPi); }

// atan2(Y, X) in radians, in [-pi, pi]; (0, 0) gives 0.
inline float MathAtan2(float Y, float X) { return std::atan2(Y, X); }

// The remainder of A / B with the sign of A (A - trunc(A / B) * B). A B whose
// magnitude is below 1e-8 gives 0 rather than a NaN.
inline float FloatModulo(float A, float B) {
  if (std::fabs(B) < 1.0e-8f) return 0.0f;
  return std::fmod(A, B);
}
