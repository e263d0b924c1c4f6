#pragma once
// Quaternion operations shared by the physics and animation kernel bodies,
// on Float4 groups (x, y, z, w). Include from a body source only (after the
// level is set); everything lives in the level's namespace.
//
//   QuaternionProduct(P, Q)  P (x) Q, the rotation that applies Q, then P:
//       x = Pw*Qx + Px*Qw + Py*Qz - Pz*Qy
//       y = Pw*Qy - Px*Qz + Py*Qw + Pz*Qx
//       z = Pw*Qz + Px*Qy - Py*Qx + Pz*Qw
//       w = Pw*Qw - Px*Qx - Py*Qy - Pz*Qz
//     summed left to right as written (each term a multiply-add at the
//     fused levels). Never renormalised.
//   Conjugate(Q)             (-x, -y, -z, w).
//   NormalizeRotation(Q)     d = Q.Q; when d >= RotationThreshold (1e-8),
//     Q * r with r the level's estimate of 1/sqrt(d) refined twice by
//     r = r * (1.5 - (0.5*d*r) * r); otherwise (also for NaN) the identity.
//   RotateVector(Q, V)       V + w*t + q.xyz x t with t = 2*(q.xyz x V);
//     the w lane of V must be 0 and the result has w = 0.
#include "kernels/physics/simd_lanes.h"

namespace SIMD_LEVEL_NAMESPACE {

inline constexpr float RotationThreshold = 1e-8f;

inline Float4 IdentityRotation() { return MakeFloat4(0.0f, 0.0f, 0.0f, 1.0f); }

inline Float4 QuaternionProduct(Float4 P, Float4 Q) {
  const Float4 SignsX = MakeFloat4(1.0f, -1.0f, 1.0f, -1.0f);
  const Float4 SignsY = MakeFloat4(1.0f, 1.0f, -1.0f, -1.0f);
  const Float4 SignsZ = MakeFloat4(-1.0f, 1.0f, 1.0f, -1.0f);
  Float4 R = BroadcastLane<3>(P) * Q;
  R = MulAdd(BroadcastLane<0>(P), Shuffle<3, 2, 1, 0>(Q) * SignsX, R);
  R = MulAdd(BroadcastLane<1>(P), Shuffle<2, 3, 0, 1>(Q) * SignsY, R);
  R = MulAdd(BroadcastLane<2>(P), Shuffle<1, 0, 3, 2>(Q) * SignsZ, R);
  return R;
}

inline Float4 Conjugate(Float4 Q) { return Q * MakeFloat4(-1.0f, -1.0f, -1.0f, 1.0f); }

inline Float4 NormalizeRotation(Float4 Q) {
  const float D = Lane0(Dot4(Q, Q));
  if (!(D >= RotationThreshold)) return IdentityRotation();
  const float HalfD = 0.5f * D;
  float R = ScalarRsqrtEstimate(D);
  R = R * ScalarNegMulAdd(HalfD * R, R, 1.5f);
  R = R * ScalarNegMulAdd(HalfD * R, R, 1.5f);
  return Q * Broadcast4(R);
}

inline Float4 RotateVector(Float4 Q, Float4 V) {
  const Float4 Axis = ClearW(Q);
  const Float4 C = Cross(Axis, V);
  const Float4 T = C + C;
  return Cross(Axis, T) + MulAdd(BroadcastLane<3>(Q), T, V);
}

// +1 when A.B >= 0, else -1 (also for a NaN dot product).
inline float HemisphereSign(Float4 A, Float4 B) { return Lane0(Dot4(A, B)) >= 0.0f ? 1.0f : -1.0f; }

}  // namespace SIMD_LEVEL_NAMESPACE
