#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/curves/curve.h"
#include "core/math/vector_math.h"

namespace {

constexpr float Nan = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------
// Curve

// Keys at 0 (linear), 1 (constant), 2 (cubic) and 4.
Curve MixedCurve() {
  Curve C;
  C.AddKey(0.0f, 10.0f, CurveInterpLinear);
  C.AddKey(1.0f, 20.0f, CurveInterpConstant);
  C.AddKey(2.0f, 30.0f, CurveInterpCubic, 0.0f, 5.0f);
  C.AddKey(4.0f, 50.0f, CurveInterpLinear, -3.0f, 0.0f);
  return C;
}

TEST(CurveEvaluate, BeforeBetweenAndAfterTheKeys) {
  const Curve C = MixedCurve();
  // Hermite at s = 0.5 with d = 2: p0 = 30, p1 = 50, m0 = 2 * 5, m1 = 2 * -3.
  const float Hermite = 0.5f * 30 + 0.125f * 10 + 0.5f * 50 - 0.125f * -6;
  struct Case {
    float Time;
    float Expected;
  };
  const Case Cases[] = {
      {-5.0f, 10.0f},   // before the first key: its value
      {0.0f, 10.0f},    // exactly on a key: the segment starting there
      {0.25f, 12.5f},   // linear
      {1.0f, 20.0f},    // constant segment holds
      {1.99f, 20.0f},
      {2.0f, 30.0f},
      {3.0f, Hermite},  // cubic
      {4.0f, 50.0f},
      {100.0f, 50.0f},  // after the last key: its value
      {Nan, 10.0f},     // a NaN time counts as before the curve
  };
  for (const Case& Item : Cases)
    EXPECT_FLOAT_EQ(C.Evaluate(Item.Time, -1.0f), Item.Expected) << "time " << Item.Time;
}

TEST(CurveEvaluate, EmptyCurveUsesItsDefaultOrTheCallers) {
  Curve C;
  EXPECT_EQ(C.DefaultValue, CurveUnsetDefaultValue);
  EXPECT_EQ(C.Evaluate(3.0f, 7.0f), 7.0f);
  EXPECT_EQ(C.Evaluate(3.0f), 0.0f);
  C.DefaultValue = 2.5f;
  EXPECT_EQ(C.Evaluate(3.0f, 7.0f), 2.5f);
}

TEST(CurveEvaluate, EqualKeyTimesNeverDivideByZero) {
  Curve C;
  C.AddKey(1.0f, 5.0f, CurveInterpCubic);
  C.AddKey(1.0f, 9.0f, CurveInterpCubic);
  C.AddKey(2.0f, 9.0f);
  EXPECT_EQ(C.Evaluate(0.5f), 5.0f);
  EXPECT_FALSE(std::isnan(C.Evaluate(1.0f)));
  EXPECT_EQ(C.Evaluate(1.5f), 9.0f);
}

TEST(CurveEvaluate, EveryOtherInterpolationCodeIsCubic) {
  for (uint8_t Code : {1, 3, 5, 255}) {
    Curve C;
    C.AddKey(0.0f, 0.0f, Code, 0.0f, 0.0f);
    C.AddKey(1.0f, 1.0f, Code, 0.0f, 0.0f);
    // Flat tangents: the Hermite ease 3s^2 - 2s^3, 0.15625 at s = 0.25.
    EXPECT_FLOAT_EQ(C.Evaluate(0.25f), 0.15625f) << int(Code);
  }
}

TEST(CurveKeys, AddKeepsOrderAndHandlesNameTheirKeys) {
  Curve C;
  EXPECT_EQ(C.GetFirstKeyHandle(), NullCurveKeyHandle);
  EXPECT_EQ(C.GetKeyTime(NullCurveKeyHandle), 0.0f);
  EXPECT_EQ(C.GetFirstKey().Input, 0.0f);
  const CurveKeyHandle Late = C.AddKey(3.0f, 1.0f);
  const CurveKeyHandle Early = C.AddKey(-1.0f, 2.0f);
  const CurveKeyHandle Middle = C.AddKey(1.0f, 3.0f);
  ASSERT_EQ(C.GetKeyCount(), 3);
  EXPECT_EQ(C.GetFirstKey().Input, -1.0f);
  EXPECT_EQ(C.GetLastKey().Input, 3.0f);
  EXPECT_EQ(C.GetFirstKeyHandle(), Early);
  EXPECT_EQ(C.GetKeyTime(Late), 3.0f);
  EXPECT_EQ(C.GetKeyTime(Middle), 1.0f);
  EXPECT_NE(Late, Early);
  EXPECT_TRUE(C.DeleteKey(Early));
  EXPECT_FALSE(C.DeleteKey(Early));
  EXPECT_EQ(C.FindKey(Early), nullptr);
  EXPECT_EQ(C.GetFirstKeyHandle(), Middle);
  EXPECT_EQ(C.FindKey(Late)->Value, 1.0f);
}

TEST(CurveKeys, EqualsComparesDefaultsModesAndKeysButNotHandles) {
  const Curve A = MixedCurve();
  Curve B = MixedCurve();  // same keys, other handles
  EXPECT_NE(A.GetFirstKeyHandle(), B.GetFirstKeyHandle());
  EXPECT_TRUE(A.Equals(B));
  B.DefaultValue = 1.0f;
  EXPECT_FALSE(A.Equals(B));
  B = MixedCurve();
  B.PostExtrapolation = 3;
  EXPECT_FALSE(A.Equals(B));
  B = MixedCurve();
  B.AddKey(5.0f, 0.0f);
  EXPECT_FALSE(A.Equals(B));
  Curve C;
  C.AddKey(0.0f, 10.0f, CurveInterpLinear, 0.0f, 1.0f);  // differs in a tangent only
  Curve D;
  D.AddKey(0.0f, 10.0f);
  EXPECT_FALSE(C.Equals(D));
}

TEST(CurveKeys, CopyKeysAndDefaultsGivesFreshHandles) {
  Curve Source = MixedCurve();
  Source.DefaultValue = 4.0f;
  Source.PreExtrapolation = 1;
  Curve Target;
  Target.AddKey(9.0f, 9.0f);
  Target.CopyKeysAndDefaults(Source);
  EXPECT_TRUE(Target.Equals(Source));
  EXPECT_EQ(Target.PreExtrapolation, 1);
  EXPECT_FLOAT_EQ(Target.Evaluate(0.25f), 12.5f);
  // The target's handles are its own and name its keys.
  EXPECT_NE(Target.GetFirstKeyHandle(), Source.GetFirstKeyHandle());
  EXPECT_EQ(Target.GetKeyTime(Target.GetFirstKeyHandle()), 0.0f);
  EXPECT_EQ(Target.FindKey(Source.GetFirstKeyHandle()), nullptr);
}

// ---------------------------------------------------------------------------
// Key curves of splines

VectorCurveKey VKey(float Input, Vector3 Value, uint8_t Interpolation = CurveInterpLinear,
                    Vector3 In = {0, 0, 0}, Vector3 Out = {0, 0, 0}) {
  return {Input, Value, In, Out, Interpolation};
}

void ExpectVector(const Vector3& Actual, const Vector3& Expected, float Tolerance = 1.0e-5f) {
  EXPECT_NEAR(Actual.x, Expected.x, Tolerance);
  EXPECT_NEAR(Actual.y, Expected.y, Tolerance);
  EXPECT_NEAR(Actual.z, Expected.z, Tolerance);
}

TEST(KeyCurves, DefaultOnlyWithoutKeys) {
  FloatKeyCurve Empty;
  const float Default = 42.0f;
  EXPECT_EQ(EvaluateFloatKeyCurve(Empty, 1.0f, &Default), 42.0f);
  VectorKeyCurve EmptyVector;
  const Vector3 DefaultVector3{1, 2, 3};
  Vector3 Out;
  EXPECT_EQ(&EvaluateVectorKeyCurveSecondDerivative(EmptyVector, Out, 0.0f, &DefaultVector3), &Out);
  ExpectVector(Out, {1, 2, 3}, 0.0f);
}

TEST(KeyCurves, OneKeyGivesItsValueAndTangents) {
  VectorKeyCurve Curve;
  Curve.Keys.Add(VKey(1.0f, {5, 6, 7}, CurveInterpCubic, {1, 0, 0}, {0, 1, 0}));
  const Vector3 Zero{0, 0, 0};
  Vector3 Out;
  for (float Input : {-3.0f, 1.0f, 9.0f})
    ExpectVector(EvaluateVectorKeyCurve(Curve, Out, Input, &Zero), {5, 6, 7}, 0.0f);
  ExpectVector(EvaluateVectorKeyCurveDerivative(Curve, Out, 0.0f, &Zero), {0, 1, 0}, 0.0f);
  ExpectVector(EvaluateVectorKeyCurveDerivative(Curve, Out, 1.0f, &Zero), {1, 0, 0}, 0.0f);
  ExpectVector(EvaluateVectorKeyCurveSecondDerivative(Curve, Out, 0.0f, &Zero), {0, 0, 0}, 0.0f);
}

TEST(KeyCurves, LoopedCurveClosesOverLoopLength) {
  FloatKeyCurve Curve;
  Curve.Keys.Add({0.0f, 1.0f});
  Curve.Keys.Add({2.0f, 3.0f});
  Curve.Looped = 1;
  Curve.LoopLength = 2.0f;
  const float Default = -1.0f;
  EXPECT_FLOAT_EQ(EvaluateFloatKeyCurve(Curve, 1.0f, &Default), 2.0f);
  // From the last key back to the first over the loop length.
  EXPECT_FLOAT_EQ(EvaluateFloatKeyCurve(Curve, 3.0f, &Default), 2.0f);
  EXPECT_FLOAT_EQ(EvaluateFloatKeyCurve(Curve, 4.0f, &Default), 1.0f);
  EXPECT_FLOAT_EQ(EvaluateFloatKeyCurve(Curve, 50.0f, &Default), 1.0f);
  // Below the first key: the first value, looped or not.
  EXPECT_FLOAT_EQ(EvaluateFloatKeyCurve(Curve, -1.0f, &Default), 1.0f);
  Curve.Looped = 0;
  EXPECT_FLOAT_EQ(EvaluateFloatKeyCurve(Curve, 3.0f, &Default), 3.0f);
}

TEST(KeyCurves, DegenerateAndConstantSegmentsHaveZeroDerivatives) {
  VectorKeyCurve Curve;
  Curve.Keys.Add(VKey(0.0f, {1, 1, 1}, CurveInterpConstant));
  Curve.Keys.Add(VKey(1.0f, {2, 2, 2}, CurveInterpCubic, {}, {4, 4, 4}));
  Curve.Keys.Add(VKey(1.0f, {3, 3, 3}));
  Curve.Keys.Add(VKey(2.0f, {5, 5, 5}));
  const Vector3 Zero{0, 0, 0};
  Vector3 Out;
  ExpectVector(EvaluateVectorKeyCurve(Curve, Out, 0.5f, &Zero), {1, 1, 1}, 0.0f);
  ExpectVector(EvaluateVectorKeyCurveDerivative(Curve, Out, 0.5f, &Zero), {0, 0, 0}, 0.0f);
  // Input 1 selects the last of the keys at 1 (binary search), a linear segment.
  ExpectVector(EvaluateVectorKeyCurve(Curve, Out, 1.5f, &Zero), {4, 4, 4});
  ExpectVector(EvaluateVectorKeyCurveDerivative(Curve, Out, 1.5f, &Zero), {2, 2, 2});
}

TEST(KeyCurves, CubicDerivativesMatchFiniteDifferences) {
  VectorKeyCurve Curve;
  Curve.Keys.Add(VKey(1.0f, {0, 0, 0}, CurveInterpCubic, {}, {3, -1, 2}));
  Curve.Keys.Add(VKey(3.0f, {4, 2, -1}, CurveInterpCubic, {1, 5, 0}, {}));
  const Vector3 Zero{0, 0, 0};
  const float H = 1.0e-2f;
  for (float T : {1.3f, 2.0f, 2.7f}) {
    Vector3 Before, After, Slope, BeforeSlope, AfterSlope, Bend;
    EvaluateVectorKeyCurve(Curve, Before, T - H, &Zero);
    EvaluateVectorKeyCurve(Curve, After, T + H, &Zero);
    EvaluateVectorKeyCurveDerivative(Curve, Slope, T, &Zero);
    ExpectVector(Slope, (After - Before) * (0.5f / H), 2.0e-3f);
    EvaluateVectorKeyCurveDerivative(Curve, BeforeSlope, T - H, &Zero);
    EvaluateVectorKeyCurveDerivative(Curve, AfterSlope, T + H, &Zero);
    EvaluateVectorKeyCurveSecondDerivative(Curve, Bend, T, &Zero);
    ExpectVector(Bend, (AfterSlope - BeforeSlope) * (0.5f / H), 2.0e-2f);
  }
  // The end values and tangents are met exactly.
  Vector3 Out;
  ExpectVector(EvaluateVectorKeyCurve(Curve, Out, 1.0f, &Zero), {0, 0, 0}, 0.0f);
  ExpectVector(EvaluateVectorKeyCurveDerivative(Curve, Out, 1.0f, &Zero), {3, -1, 2}, 1.0e-6f);
}

// The key each input selects is the one the plain midpoint halving finds,
// for every count of keys (odd, even, powers of two and one less), with runs
// of equal inputs, for keys from 0 up and for keys that start below 0:
// constant keys make the value name the key.
TEST(KeyCurves, SearchSelectsTheKeyOfMidpointHalving) {
  for (const float Offset : {0.0f, -7.5f, -3000.0f})
    for (int32_t Count : {2, 3, 4, 7, 8, 9, 15, 16, 17, 100, 1000, 1023, 1024, 1025}) {
      FloatKeyCurve Curve;
      for (int32_t I = 0; I < Count; ++I) {
        FloatCurveKey Key;
        Key.Input = Offset + float(I / 3 * 2 + (I % 3 == 2 ? 1 : 0));  // pairs of equal inputs
        Key.Value = float(I);
        Key.Interpolation = CurveInterpConstant;
        Curve.Keys.Add(Key);
      }
      const float Last = Curve.Keys.Last().Input;
      for (float Input = Offset; Input < Last; Input += 0.25f) {
        int32_t Low = 0, High = Count;
        while (High - Low > 1) {
          const int32_t Mid = (Low + High) / 2;
          if (Input < Curve.Keys[Mid].Input)
            High = Mid;
          else
            Low = Mid;
        }
        ASSERT_EQ(EvaluateFloatKeyCurve(Curve, Input, nullptr), float(Low))
            << Count << " keys from " << Offset << " at " << Input;
      }
    }
  // Signed zeros compare equal: -0 as input or key selects as +0 does.
  FloatKeyCurve Zeros;
  for (const float Input : {-0.0f, 0.0f, -0.0f, 1.0f, 2.0f}) {
    FloatCurveKey Key;
    Key.Input = Input;
    Key.Value = float(Zeros.Keys.GetCount());
    Key.Interpolation = CurveInterpConstant;
    Zeros.Keys.Add(Key);
  }
  EXPECT_EQ(EvaluateFloatKeyCurve(Zeros, -0.0f, nullptr), 2.0f);
  EXPECT_EQ(EvaluateFloatKeyCurve(Zeros, 0.0f, nullptr), 2.0f);
  EXPECT_EQ(EvaluateFloatKeyCurve(Zeros, 1.5f, nullptr), 3.0f);
}

}  // namespace
