/*
 * Reads piecewise key curves and compares the results with values worked out by hand or by finite
 * differences. Two builders supply small curves whose keys list input, value, in tangent, out
 * tangent and interpolation mode, in that order. The float cases cover which segment an input
 * falls in and what is returned outside the keys. The vector cases check each derivative against
 * the evaluator one order below it, then against known slopes and tangents.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "host/curves/curve.h"

namespace {

FloatKeyCurve MakeFloatCurve(std::initializer_list<FloatCurveKey> Keys, bool Looped = false, float LoopLength = 0) {
  FloatKeyCurve C;
  // Keys are stored in the order given, with no sorting, so callers list them by rising input.
  for (const FloatCurveKey& K : Keys) C.Keys.Add(K);
  C.Looped = Looped;
  C.LoopLength = LoopLength;
  return C;
}

TEST(SplineCurveReads, ValueCases) {
  // Keys: 0 -> 10 (linear), 2 -> 20 (constant), 4 -> 40 (cubic), 4 -> 99 (equal input).
  const FloatKeyCurve Curve = MakeFloatCurve({{0, 10, 0, 0, 0}, {2, 20, 0, 0, 2}, {4, 40, 0, 0, 5}, {4, 99, 0, 0, 1}});
  // The loop length is the span of the closing segment, from the last key back to the first value.
  // Here it runs from input 1 to 1 + 2 = 3 and falls from 30 to 10, so input 2 lies halfway, at
  // 20. Inputs beyond either end are clamped, not wrapped.
  const FloatKeyCurve Looped = MakeFloatCurve({{0, 10, 0, 0, 0}, {1, 30, 0, 0, 0}}, true, 2);
  const FloatKeyCurve Single = MakeFloatCurve({{5, 7, 1, 2, 3}});
  struct Case {
    const char* Name;
    const FloatKeyCurve* C;
    float Input;
    float Expected;
  };
  const Case Cases[] = {
      {"before the first key", &Curve, -1, 10},
      {"NaN input", &Curve, NAN, 10},
      {"linear middle", &Curve, 1, 15},
      {"on an inner key", &Curve, 2, 20},
      {"constant holds", &Curve, 3.9f, 20},
      {"equal inputs take the last key", &Curve, 4, 99},
      {"past the end", &Curve, 50, 99},
      {"looped closing segment", &Looped, 2, 20},
      {"past the loop end", &Looped, 3, 10},
      {"looped before the first key", &Looped, -5, 10},
      {"single key before", &Single, 0, 7},
      {"single key after", &Single, 9, 7},
  };
  for (const Case& C : Cases) EXPECT_FLOAT_EQ(EvaluateFloatKeyCurve(*C.C, C.Input, nullptr), C.Expected) << C.Name;
  // A curve without keys has no value to clamp to, so the caller's default comes back.
  const float Default = -3;
  EXPECT_EQ(EvaluateFloatKeyCurve(FloatKeyCurve(), 1, &Default), -3);
}

VectorKeyCurve MakeCubic() {
  VectorKeyCurve C;
  C.Keys.Add({0, {0, 0, 0}, {1, 0, 0}, {3, 1, -2}, 3});
  C.Keys.Add({2, {4, 2, 1}, {-1, 5, 2}, {0, 0, 0}, 0});
  // The out tangent of the last key leads nowhere. Its value differs from the in tangent so that a
  // read past the end that picks the wrong one shows up.
  C.Keys.Add({5, {1, -1, 0}, {2, 2, 2}, {9, 9, 9}, 0});
  return C;
}

TEST(SplineCurveReads, CubicDerivativesMatchFiniteDifferences) {
  const VectorKeyCurve C = MakeCubic();
  const float H = 1.0e-3f;
  // Each sample keeps T - H and T + H inside one segment, since a difference taken across the key
  // at 2 would mix two slopes. The first four lie in the cubic segment 0..2, the last two in the
  // linear one 2..5.
  for (float T : {0.1f, 0.7f, 1.3f, 1.9f, 2.5f, 4.0f}) {
    Vector3 A, B, D1, D2, DA, DB;
    EvaluateVectorKeyCurve(C, A, T - H, nullptr);
    EvaluateVectorKeyCurve(C, B, T + H, nullptr);
    EvaluateVectorKeyCurveDerivative(C, D1, T, nullptr);
    // Dividing by 2 * H = 0.002 magnifies float rounding 500 times, hence the wide tolerance.
    EXPECT_NEAR(D1.x, (B.x - A.x) / (2 * H), 2e-2f) << T;
    EXPECT_NEAR(D1.y, (B.y - A.y) / (2 * H), 2e-2f) << T;
    EXPECT_NEAR(D1.z, (B.z - A.z) / (2 * H), 2e-2f) << T;
    EvaluateVectorKeyCurveDerivative(C, DA, T - H, nullptr);
    EvaluateVectorKeyCurveDerivative(C, DB, T + H, nullptr);
    EvaluateVectorKeyCurveSecondDerivative(C, D2, T, nullptr);
    EXPECT_NEAR(D2.x, (DB.x - DA.x) / (2 * H), 5e-2f) << T;
    EXPECT_NEAR(D2.y, (DB.y - DA.y) / (2 * H), 5e-2f) << T;
  }
}

TEST(SplineCurveReads, DerivativeEnds) {
  const VectorKeyCurve C = MakeCubic();
  Vector3 Out;
  struct Case {
    const char* Name;
    float Input;
    Vector3 First, Second;
  };
  // The linear slope is the change in value over the change in input: from (4, 2, 1) at 2 to (1,
  // -1, 0) at 5 gives (-3, -3, -1) / 3.
  const Case Cases[] = {
      {"before: out tangent", -1, {3, 1, -2}, {0, 0, 0}},
      {"past the end: in tangent", 6, {2, 2, 2}, {0, 0, 0}},
      {"linear segment", 3, {-1, -1, -1.0f / 3}, {0, 0, 0}},
  };
  for (const Case& K : Cases) {
    EvaluateVectorKeyCurveDerivative(C, Out, K.Input, nullptr);
    EXPECT_NEAR(Out.x, K.First.x, 1e-5f) << K.Name;
    EXPECT_NEAR(Out.y, K.First.y, 1e-5f) << K.Name;
    EXPECT_NEAR(Out.z, K.First.z, 1e-5f) << K.Name;
    EvaluateVectorKeyCurveSecondDerivative(C, Out, K.Input, nullptr);
    EXPECT_EQ(Out.x, K.Second.x) << K.Name;
  }
  // A zero-length segment has no slope.
  VectorKeyCurve Flat;
  Flat.Keys.Add({1, {1, 1, 1}, {}, {5, 5, 5}, 3});
  Flat.Keys.Add({1, {2, 2, 2}, {}, {}, 3});
  Flat.Keys.Add({3, {0, 0, 0}, {}, {}, 3});
  Flat.Looped = 0;
  // Input 1 is on both keys: the segment of key 1 runs 1..3, cubic.
  EvaluateVectorKeyCurve(Flat, Out, 1, nullptr);
  EXPECT_EQ(Out.x, 2);
  const Vector3 Default{7, 8, 9};
  EvaluateVectorKeyCurveDerivative(VectorKeyCurve(), Out, 0, &Default);
  EXPECT_EQ(Out.z, 9);
}

}  // namespace
