#pragma once
// The corner-angle arithmetic of the tangent generator.
#include <cmath>

#include <immintrin.h>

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
// operation, and the choices are made by masks, not by the minimum and
// maximum instructions, whose not-a-number rules differ from the scalar
// comparisons').
inline __m128 TangentSpaceArcCosine4(__m128 C) {
  const __m128 Zero = _mm_setzero_ps();
  const __m128 A = _mm_andnot_ps(_mm_set1_ps(-0.0f), C);
  const __m128 Far = _mm_cmpgt_ps(A, _mm_set1_ps(0.5f));
  const __m128 Reduced = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_sub_ps(_mm_set1_ps(1.0f), A));
  const __m128 Z = _mm_or_ps(_mm_and_ps(Far, Reduced), _mm_andnot_ps(Far, _mm_mul_ps(A, A)));
  const __m128 S = _mm_or_ps(_mm_and_ps(Far, _mm_sqrt_ps(Z)), _mm_andnot_ps(Far, A));
  __m128 Series = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(4.2163199048e-2f), Z), _mm_set1_ps(2.4181311049e-2f));
  Series = _mm_add_ps(_mm_mul_ps(Series, Z), _mm_set1_ps(4.5470025998e-2f));
  Series = _mm_add_ps(_mm_mul_ps(Series, Z), _mm_set1_ps(7.4953002686e-2f));
  Series = _mm_add_ps(_mm_mul_ps(Series, Z), _mm_set1_ps(1.6666752422e-1f));
  const __m128 Arcsine = _mm_add_ps(S, _mm_mul_ps(_mm_mul_ps(S, Z), Series));
  const __m128 Negative = _mm_cmplt_ps(C, Zero);
  const __m128 Twice = _mm_mul_ps(_mm_set1_ps(2.0f), Arcsine);
  const __m128 FarResult = _mm_or_ps(_mm_and_ps(Negative, _mm_sub_ps(_mm_set1_ps(3.14159265358979323846f), Twice)),
                                     _mm_andnot_ps(Negative, Twice));
  const __m128 HalfPi = _mm_set1_ps(1.57079632679489661923f);
  const __m128 NearResult =
      _mm_or_ps(_mm_and_ps(Negative, _mm_add_ps(HalfPi, Arcsine)), _mm_andnot_ps(Negative, _mm_sub_ps(HalfPi, Arcsine)));
  return _mm_or_ps(_mm_and_ps(Far, FarResult), _mm_andnot_ps(Far, NearResult));
}
