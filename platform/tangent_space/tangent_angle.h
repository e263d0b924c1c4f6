#pragma once
// The corner-angle arithmetic of the tangent generator.
#include <cmath>

#include <immintrin.h>

#include "platform/tangent_space/tangent_lanes.h"

// acos(C) for C in [-1, 1], within a few units in the last place of the
// float result. The tangent generator weights every contribution by a
// corner angle, several million of them for a large mesh, and the library
// arccosine costs several times this branch-light form. It is the classic
// reduction: below one half, pi / 2 minus the arcsine series; above, twice
// the arcsine of sqrt((1 - |C|) / 2), mirrored for a negative C.
inline float TangentSpaceArcCosine(float C) {
  constexpr float HalfPi = 1.57079632679489661923f;
  constexpr float Pi = 3.14159265358979323846f;
  const float A = std::fabs(C);
  const bool Far = A > 0.5f;
  const float Z = Far ? 0.5f * (1.0f - A) : A * A;
  const float S = Far ? std::sqrt(Z) : A;
  // The arcsine of S, for S at most one half.
  const float Series =
      (((4.2163199048e-2f * Z + 2.4181311049e-2f) * Z + 4.5470025998e-2f) * Z + 7.4953002686e-2f) * Z +
      1.6666752422e-1f;
  const float Arcsine = S + S * Z * Series;
  if (Far) return C < 0.0f ? Pi - 2.0f * Arcsine : 2.0f * Arcsine;
  return C < 0.0f ? HalfPi + Arcsine : HalfPi - Arcsine;
}

// The same arithmetic in four lanes: each lane's result has the bits of
// TangentSpaceArcCosine for that lane (every step is the same rounded
// operation, and the choices are made by masks).
inline __m128 TangentSpaceArcCosine4(__m128 C) { return tangent_detail::ArcCosineOf<tangent_detail::Lanes4>(C); }
