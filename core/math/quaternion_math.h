#pragma once
// Quaternion helpers: normalisation, rotation of vectors, slerp, and the
// conversions to and from EulerRotation. The product, conjugate and dot
// product are the shared ones of quaternion_ops.h: QuaternionProduct(A, B)
// is the rotation B followed by A.
//
// Rotation convention: a unit quaternion q = (u, w) rotates v to
// v + 2w(u x v) + 2u x (u x v). The matrix of a rotation holds the rotated
// X, Y and Z axes in its rows 0, 1 and 2 (Matrix44 is used with row vectors).
#include <algorithm>
#include <cmath>

#include "core/math/euler_rotation.h"
#include "core/math/math_types.h"
#include "core/math/quaternion_ops.h"
#include "core/math/scalar_math.h"
#include "core/math/vector_math.h"

// The rotation written where a rotation is missing or degenerate.
inline constexpr Quaternion DefaultRotation{0.0f, 0.0f, 0.0f, 1.0f};

// Dot beside the Vector3 one, for callers that spell it so.
inline float Dot(const Quaternion& A, const Quaternion& B) { return QuaternionDot(A, B); }

// The host's renormalisation of quaternions: q times the refined portable
// reciprocal square root of its squared length (ReciprocalSqrt, the same on
// every machine), or DefaultRotation when the squared length is below
// QuaternionNormalizeThreshold (NaN also falls back). The kernels'
// NormalizeRotation applies the same rule with the processor's estimate.
inline Quaternion QuaternionNormalize(const Quaternion& Q) {
  const float S = QuaternionDot(Q, Q);
  if (!(S >= QuaternionNormalizeThreshold)) return DefaultRotation;
  const float R = ReciprocalSqrt(S);
  return {Q.x * R, Q.y * R, Q.z * R, Q.w * R};
}

// V rotated by the unit quaternion Q.
inline Vector3 QuaternionRotateVector(const Quaternion& Q, const Vector3& V) {
  const Vector3 U{Q.x, Q.y, Q.z};
  const Vector3 T = Cross(U, V);
  return V + (2.0f * Q.w) * T + 2.0f * Cross(U, T);
}

// The spherical blend from A (Alpha 0) to B (Alpha 1) along the shorter arc,
// normalised. Nearly equal rotations blend linearly.
inline Quaternion& QuaternionSlerp(Quaternion& Out, const Quaternion& A, const Quaternion& B,
                                   float Alpha) {
  float Cosine = QuaternionDot(A, B);
  const float Sign = Cosine < 0.0f ? -1.0f : 1.0f;
  Cosine *= Sign;
  float WeightA = 1.0f - Alpha;
  float WeightB = Alpha;
  if (Cosine < 0.9999f) {
    const float Omega = std::acos(Cosine);
    const float InvSine = 1.0f / std::sin(Omega);
    WeightA = std::sin(WeightA * Omega) * InvSine;
    WeightB = std::sin(Alpha * Omega) * InvSine;
  }
  WeightB *= Sign;
  Out = QuaternionNormalize({WeightA * A.x + WeightB * B.x, WeightA * A.y + WeightB * B.y,
                             WeightA * A.z + WeightB * B.z, WeightA * A.w + WeightB * B.w});
  return Out;
}

// The quaternion of an EulerRotation (angles in degrees).
inline Quaternion EulerRotationToQuaternion(const EulerRotation& R) {
  const float HalfPitch = DegreesToRadians(R.Pitch) * 0.5f;
  const float HalfYaw = DegreesToRadians(R.Yaw) * 0.5f;
  const float HalfRoll = DegreesToRadians(R.Roll) * 0.5f;
  const float SP = std::sin(HalfPitch), CP = std::cos(HalfPitch);
  const float SY = std::sin(HalfYaw), CY = std::cos(HalfYaw);
  const float SR = std::sin(HalfRoll), CR = std::cos(HalfRoll);
  return {CR * SP * SY - SR * CP * CY, -CR * SP * CY - SR * CP * SY,
          CR * CP * SY - SR * SP * CY, CR * CP * CY + SR * SP * SY};
}

// The angles of a unit quaternion, in degrees: Pitch in [-90, 90], Yaw and
// Roll in [-180, 180]. At a pitch of +-90 degrees (gimbal lock) Roll is 0
// and Yaw carries the whole turn about the vertical.
inline EulerRotation QuaternionToEulerRotation(const Quaternion& Q) {
  const float SinPitch = 2.0f * (Q.x * Q.z - Q.w * Q.y);
  EulerRotation R;
  if (std::fabs(SinPitch) >= 0.99999f) {
    R.Pitch = SinPitch > 0.0f ? 90.0f : -90.0f;
    R.Yaw = RadiansToDegrees(MathAtan2(-2.0f * (Q.x * Q.y - Q.w * Q.z),
                                       1.0f - 2.0f * (Q.x * Q.x + Q.z * Q.z)));
    R.Roll = 0.0f;
    return R;
  }
  R.Pitch = RadiansToDegrees(std::asin(std::clamp(SinPitch, -1.0f, 1.0f)));
  R.Yaw = RadiansToDegrees(
      MathAtan2(2.0f * (Q.x * Q.y + Q.w * Q.z), 1.0f - 2.0f * (Q.y * Q.y + Q.z * Q.z)));
  R.Roll = RadiansToDegrees(
      MathAtan2(-2.0f * (Q.y * Q.z + Q.w * Q.x), 1.0f - 2.0f * (Q.x * Q.x + Q.y * Q.y)));
  return R;
}

// V turned by the rotation R; the result goes to Out, which is returned.
inline Vector3& EulerRotationRotateVector(const EulerRotation& R, Vector3& Out,
                                          const Vector3& V) {
  Out = QuaternionRotateVector(EulerRotationToQuaternion(R), V);
  return Out;
}
