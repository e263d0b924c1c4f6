/*
 * Checks a spline's length, its queries by distance and its nearest-point search against shapes
 * whose answers are known by hand: a straight line, a quarter circle, a vertical line and a closed
 * triangle. Keys are added to PositionCurve, then Update builds the table that turns distance into
 * curve parameter. Length reads that table, so edits to keys or StepCount stay unseen until the
 * next Update.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "host/curves/spline.h"

namespace {

void ExpectVector(const Vector3& Actual, const Vector3& Expected, float Tolerance = 1.0e-4f) {
  EXPECT_NEAR(Actual.x, Expected.x, Tolerance);
  EXPECT_NEAR(Actual.y, Expected.y, Tolerance);
  EXPECT_NEAR(Actual.z, Expected.z, Tolerance);
}

// A straight path along +X from the origin to (400, 0, 0), keys at 0 and 1.
Spline StraightSpline() {
  // Tangents equal to the 400-unit chord over a parameter span of 1 give constant speed, so
  // parameter 0.25 lies at x = 100.
  Spline S;
  S.PositionCurve.Keys.Add({0.0f, {0, 0, 0}, {400, 0, 0}, {400, 0, 0}, CurveInterpCubic});
  S.PositionCurve.Keys.Add({1.0f, {400, 0, 0}, {400, 0, 0}, {400, 0, 0}, CurveInterpCubic});
  S.Update();
  return S;
}

// A quarter circle of radius 100 in the XY plane, from (100, 0, 0) to
// (0, 100, 0), as one cubic segment with the usual circle tangents.
Spline QuarterCircle() {
  // A Bezier handle for a quarter circle is 4/3 * (sqrt2 - 1) of the radius, and a cubic's end
  // tangent is three times its handle: K is about 165.7.
  const float K = 100.0f * 4.0f / 3.0f * (std::numbers::sqrt2_v<float> - 1.0f) * 3.0f;
  Spline S;
  S.PositionCurve.Keys.Add({0.0f, {100, 0, 0}, {0, K, 0}, {0, K, 0}, CurveInterpCubic});
  S.PositionCurve.Keys.Add({1.0f, {0, 100, 0}, {-K, 0, 0}, {-K, 0, 0}, CurveInterpCubic});
  S.Update();
  return S;
}

TEST(SplineLength, StraightAndCurvedPaths) {
  EXPECT_NEAR(StraightSpline().GetLength(), 400.0f, 1.0e-3f);
  // A quarter of the circumference, about 157.08; the tolerance allows for the cubic only
  // approximating a circle.
  EXPECT_NEAR(QuarterCircle().GetLength(), 50.0f * std::numbers::pi_v<float>, 0.1f);
  Spline Empty;
  Empty.Update();
  EXPECT_EQ(Empty.GetLength(), 0.0f);
}

TEST(SplineLength, UpdateFollowsKeyAndStepCountChanges) {
  Spline S = StraightSpline();
  // The end point and both tangents change together to keep the speed constant, so even three
  // steps measure 800 exactly.
  S.PositionCurve.Keys[1].Value = {800, 0, 0};
  S.PositionCurve.Keys[0].OutTangent = {800, 0, 0};
  S.PositionCurve.Keys[1].InTangent = {800, 0, 0};
  EXPECT_NEAR(S.GetLength(), 400.0f, 1.0e-3f) << "the table is only rebuilt by Update";
  S.StepCount = 3;
  S.Update();
  EXPECT_NEAR(S.GetLength(), 800.0f, 1.0e-3f);
  // One segment in three steps needs four entries, counting the start.
  EXPECT_EQ(S.ReparamTable.Keys.GetCount(), 4);
}

TEST(SplineQueries, PositionAndFrameAtADistance) {
  const Spline S = StraightSpline();
  Vector3 Out;
  ExpectVector(S.GetPositionAtDistance(Out, 200.0f, SplineSpaceLocal), {200, 0, 0});
  // Distances outside the path are clamped to its ends.
  ExpectVector(S.GetPositionAtDistance(Out, -50.0f, SplineSpaceLocal), {0, 0, 0});
  ExpectVector(S.GetPositionAtDistance(Out, 1000.0f, SplineSpaceLocal), {400, 0, 0});
  // In turn: the unit direction, the right axis, the up axis, and the unnormalised tangent, whose
  // length is the speed per unit of parameter.
  ExpectVector(S.QueryAtDistance3(Out, 100.0f, SplineSpaceLocal), {1, 0, 0});
  ExpectVector(S.QueryAtDistance1(Out, 100.0f, SplineSpaceLocal), {0, 1, 0});
  ExpectVector(S.QueryAtDistance5(Out, 100.0f, SplineSpaceLocal), {0, 0, 1});
  ExpectVector(S.QueryAtDistance4(Out, 100.0f, SplineSpaceLocal), {400, 0, 0});
}

TEST(SplineQueries, DistanceIsArcLengthOnACurvedPath) {
  const Spline S = QuarterCircle();
  Vector3 Out;
  // Half the length: 45 degrees round the circle.
  const float Half = 0.5f * S.GetLength();
  // 100 * cos 45 degrees, about 70.7, for both x and y.
  const float R = 100.0f * std::numbers::sqrt2_v<float> / 2.0f;
  ExpectVector(S.GetPositionAtDistance(Out, Half, SplineSpaceLocal), {R, R, 0}, 0.2f);
  const float D = std::numbers::sqrt2_v<float> / 2.0f;
  ExpectVector(S.QueryAtDistance3(Out, Half, SplineSpaceLocal), {-D, D, 0}, 1.0e-3f);
}

TEST(SplineQueries, WorldSpaceMovesPointsButNotDirections) {
  Spline S = StraightSpline();
  // Scale by 2 and move by (10, 20, 30).
  S.LocalToWorld = {{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {10, 20, 30, 1}}};
  Vector3 Out;
  // The distance is in local units: local (100, 0, 0) doubles to 200, then moves by (10, 20, 30).
  // The tangent doubles to 800 without the move, and the direction keeps unit length.
  ExpectVector(S.GetPositionAtDistance(Out, 100.0f, SplineSpaceWorld), {210, 20, 30});
  ExpectVector(S.QueryAtDistance3(Out, 100.0f, SplineSpaceWorld), {1, 0, 0});
  ExpectVector(S.QueryAtDistance4(Out, 100.0f, SplineSpaceWorld), {800, 0, 0});
}

TEST(SplineQueries, VerticalDirectionKeepsAFiniteFrame) {
  Spline S;
  S.PositionCurve.Keys.Add({0.0f, {0, 0, 0}});
  S.PositionCurve.Keys.Add({1.0f, {0, 0, 10}});
  S.Update();
  Vector3 Right, Up;
  S.QueryAtDistance1(Right, 5.0f, SplineSpaceLocal);
  S.QueryAtDistance5(Up, 5.0f, SplineSpaceLocal);
  // Along +Z a cross product with a Z up vector would be zero, so the right axis needs a fallback.
  // Up is still direction cross right: (0,0,1) x (0,1,0) = (-1,0,0).
  ExpectVector(Right, {0, 1, 0});
  ExpectVector(Up, {-1, 0, 0});
}

TEST(SplineParameter, NearestPointParameter) {
  const Spline Line = StraightSpline();
  EXPECT_NEAR(Line.FindParameterNearPoint({100, 50, 0}), 0.25f, 1.0e-4f);
  EXPECT_NEAR(Line.FindParameterNearPoint({-100, 0, 0}), 0.0f, 1.0e-6f);
  EXPECT_NEAR(Line.FindParameterNearPoint({900, 3, 0}), 1.0f, 1.0e-6f);
  const Spline Circle = QuarterCircle();
  const float T = Circle.FindParameterNearPoint({300, 300, 0});
  EXPECT_NEAR(T, 0.5f, 1.0e-3f) << "the 45-degree point is halfway by symmetry";
  Spline Empty;
  EXPECT_EQ(Empty.FindParameterNearPoint({1, 2, 3}), 0.0f);
}

TEST(SplineParameter, LoopedPathIncludesItsClosingSegment) {
  Spline S;
  S.PositionCurve.Keys.Add({0.0f, {0, 0, 0}});
  S.PositionCurve.Keys.Add({1.0f, {100, 0, 0}});
  S.PositionCurve.Keys.Add({2.0f, {100, 100, 0}});
  S.PositionCurve.Looped = 1;
  // Parameter span of the closing segment, which runs from 2 back to the first key at 3.
  S.PositionCurve.LoopLength = 1.0f;
  S.Update();
  // Two sides of 100 and the closing diagonal.
  EXPECT_NEAR(S.GetLength(), 200.0f + 100.0f * std::numbers::sqrt2_v<float>, 1.0e-2f);
  // (40, 60) projects to (50, 50), the middle of the diagonal, hence 2 + 0.5; the other two sides
  // are 60 away.
  EXPECT_NEAR(S.FindParameterNearPoint({40, 60, 0}), 2.5f, 1.0e-3f);
}

}  // namespace
