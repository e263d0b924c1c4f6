#pragma once
// Uniform random directions within a cone: the cosine of the angle to the
// axis is drawn uniformly between cos(HalfAngle) and 1 (equal areas of the
// spherical cap), the angle around the axis uniformly in [0, 2 pi). Draws
// come from the run-time generator of the calling thread (RunTimeRandom),
// two per direction, so a seeded thread repeats its directions. The axis
// need not be unit length; a zero axis stands for +z.
#include <cmath>
#include <numbers>

#include "core/math/math_types.h"
#include "platform/crt_random.h"

inline Vector3& SampleConeDirection(Vector3& Out, const Vector3& Axis, float HalfAngle) {
  const float U1 = float(RunTimeRandom()) / float(RunTimeRandomMax);
  const float U2 = float(RunTimeRandom()) / float(RunTimeRandomMax);
  const float CosTheta = 1.0f - U1 * (1.0f - std::cos(HalfAngle));
  const float SinTheta = std::sqrt(std::fmax(0.0f, 1.0f - CosTheta * CosTheta));
  const float Phi = 2.0f * std::numbers::pi_v<float> * U2;

  Vector3 W = Axis;
  const float Length = std::sqrt(W.x * W.x + W.y * W.y + W.z * W.z);
  if (!(Length > 0.0f)) {
    W = {0.0f, 0.0f, 1.0f};
  } else {
    W = {W.x / Length, W.y / Length, W.z / Length};
  }
  // Any vector not parallel to W gives the first perpendicular.
  const Vector3 Helper = std::fabs(W.x) < 0.9f ? Vector3{1.0f, 0.0f, 0.0f} : Vector3{0.0f, 1.0f, 0.0f};
  Vector3 U{Helper.y * W.z - Helper.z * W.y, Helper.z * W.x - Helper.x * W.z, Helper.x * W.y - Helper.y * W.x};
  const float ULength = std::sqrt(U.x * U.x + U.y * U.y + U.z * U.z);
  U = {U.x / ULength, U.y / ULength, U.z / ULength};
  const Vector3 V{W.y * U.z - W.z * U.y, W.z * U.x - W.x * U.z, W.x * U.y - W.y * U.x};

  const float A = SinTheta * std::cos(Phi);
  const float B = SinTheta * std::sin(Phi);
  Out = {A * U.x + B * V.x + CosTheta * W.x, A * U.y + B * V.y + CosTheta * W.y,
         A * U.z + B * V.z + CosTheta * W.z};
  return Out;
}
