#pragma once
// The curl noise field written as plain loops over the four corners, one
// formula at a time in the order they are stated: the oracle the lane form
// is tested against, and the baseline of its benchmark.
#include <cmath>
#include <cstdint>

#include "effects/providers/general/curl_noise.h"

namespace CurlNoiseReference {

inline float Floor(float V) {
  if (!(std::fabs(V) < 2147483648.0f)) return V;
  const int32_t T = int32_t(V);
  const float F = float(T);
  return (F != V && V < 0.0f) ? F - 1.0f : F;
}

inline int32_t Key(float V) { return (V >= -2147483648.0f && V < 2147483648.0f) ? int32_t(V) : INT32_MIN; }

inline void Hash(int32_t IX, int32_t IY, int32_t IZ, uint32_t (&Out)[3]) {
  uint32_t V[3] = {uint32_t(IX), uint32_t(IY), uint32_t(IZ)};
  for (uint32_t& Each : V) Each = Each * 1664525u + 1013904223u;
  for (int32_t Round = 0; Round < 2; ++Round) {
    for (int32_t a = 0; a < 3; ++a) V[a] += V[(a + 1) % 3] * V[(a + 2) % 3];
  }
  for (int32_t a = 0; a < 3; ++a) Out[a] = V[a] >> 16;
}

inline NoiseJacobian Evaluate(const Vector3& P) {
  using namespace CurlNoiseField;
  const float Point[3] = {P.x, P.y, P.z};
  float Skewed[3];
  for (int32_t a = 0; a < 3; ++a) Skewed[a] = Point[a] * SkewFactor;
  float Cell[3];
  for (int32_t a = 0; a < 3; ++a) Cell[a] = Floor(((Point[a] + Skewed[0]) + Skewed[1]) + Skewed[2]);
  float Unskew[3];
  for (int32_t a = 0; a < 3; ++a) Unskew[a] = Cell[a] * UnskewFactor;
  float Corner[4][3];
  for (int32_t a = 0; a < 3; ++a) Corner[0][a] = ((Cell[a] - Unskew[0]) - Unskew[1]) - Unskew[2];
  float Offset0[3];
  for (int32_t a = 0; a < 3; ++a) Offset0[a] = Point[a] - Corner[0][a];
  // Order flags: a = x0 >= y0, b = y0 >= z0, c = z0 > x0; axis a uses
  // (O - flag of axis a - 1, flag of axis a).
  float Flag[3];
  for (int32_t a = 0; a < 2; ++a) Flag[a] = Offset0[a] >= Offset0[a + 1] ? 1.0f : 0.0f;
  Flag[2] = Offset0[2] > Offset0[0] ? 1.0f : 0.0f;  // strict: a three-way tie steps along x, then y
  for (int32_t a = 0; a < 3; ++a) {
    const float Before = One - Flag[(a + 2) % 3];
    Corner[1][a] = Corner[0][a] + std::fmin(Before, Flag[a]) - UnskewFactor;
    Corner[2][a] = Corner[0][a] + std::fmax(Before, Flag[a]) - SkewFactor;
    Corner[3][a] = Corner[0][a] + Half;
  }
  float D[4][3], W[4], F[4];
  uint32_t H[4][3];
  for (int32_t k = 0; k < 4; ++k) {
    for (int32_t a = 0; a < 3; ++a) D[k][a] = Point[a] - Corner[k][a];
    Hash(Key(Floor(Corner[k][0] * LatticeKeyScale + Half)), Key(Floor(Corner[k][1] * LatticeKeyScale + Half)),
         Key(Floor(Corner[k][2] * LatticeKeyScale + Half)), H[k]);
    const float Q = D[k][0] * D[k][0] + D[k][1] * D[k][1];
    const float S = ((D[k][2] + D[k][2]) * D[k][2] + Q) + Q;
    const float C = S >= One ? One : (S >= 0.0f ? S : 0.0f);
    W[k] = ((((KernelA - C) * C) - KernelA) * C + One) * KernelNorm;
    F[k] = ((KernelSlopeG - C * KernelSlopeF) * C) - KernelSlopeF;
  }
  const uint32_t Masks[3] = {0x8000u, 0x4000u, 0x2000u};
  const float Scales[3] = {GradientScaleX, GradientScaleY, GradientScaleZ};
  const int32_t Order[4] = {1, 0, 2, 3};
  NoiseJacobian Out;
  for (int32_t n = 0; n < 3; ++n) {
    float G[4][3], E[4];
    for (int32_t k = 0; k < 4; ++k) {
      for (int32_t a = 0; a < 3; ++a) G[k][a] = float(H[k][n] & Masks[a]) * Scales[a] - One;
      E[k] = ((D[k][1] * G[k][1]) + (D[k][0] * G[k][0])) + (D[k][2] * G[k][2]);
    }
    for (int32_t a = 0; a < 3; ++a) {
      float Slopes = 0.0f, Gradients = 0.0f;
      for (int32_t o = 0; o < 4; ++o) {
        const int32_t k = Order[o];
        Slopes = o == 0 ? F[k] * D[k][a] * E[k] : Slopes + F[k] * D[k][a] * E[k];
        Gradients = o == 0 ? W[k] * G[k][a] : Gradients + W[k] * G[k][a];
      }
      Out.Rows[n][a] = Slopes + Gradients;
    }
    float Value = 0.0f;
    for (int32_t o = 0; o < 4; ++o) Value = o == 0 ? W[Order[o]] * E[Order[o]] : Value + W[Order[o]] * E[Order[o]];
    Out.Rows[n][3] = Value;
  }
  return Out;
}

}  // namespace CurlNoiseReference
