/*
 * Checks ComputeBarycentricWeights against a table of points worked by hand for one triangle, then
 * against a triangle whose corners lie on one line.
 */
#include <gtest/gtest.h>

#include "core/math/barycentric.h"

namespace {

struct BarycentricCase {
  const char* Label;
  Vector3 Point;
  Vector3 Expected;
};

TEST(BarycentricWeights, ReproduceThePointAndSignItsSide) {
  // A triangle off the axes, so that no weight falls out of a zero term.
  const Vector3 A{1, 1, 2}, B{5, 1, 2}, C{1, 4, 2};
  // For the inside point, AB is 4 long and AC is 3 long, so a step of 1 along each gives B 1/4 and
  // C 1/3, and A takes what is left of 1.
  const BarycentricCase Cases[] = {
      {"corner a", A, {1, 0, 0}},
      {"corner b", B, {0, 1, 0}},
      {"corner c", C, {0, 0, 1}},
      {"middle of bc", {3, 2.5f, 2}, {0, 0.5f, 0.5f}},
      {"inside", {2, 2, 2}, {1.0f - 0.25f - 1.0f / 3.0f, 0.25f, 1.0f / 3.0f}},
      {"beyond bc", {5, 4, 2}, {-1, 1, 1}},
      {"above the plane projects", {2, 2, 9}, {1.0f - 0.25f - 1.0f / 3.0f, 0.25f, 1.0f / 3.0f}},
  };
  for (const BarycentricCase& Case : Cases) {
    const Vector3 W = ComputeBarycentricWeights(Case.Point, A, B, C);
    EXPECT_NEAR(W.x, Case.Expected.x, 1e-5f) << Case.Label;
    EXPECT_NEAR(W.y, Case.Expected.y, 1e-5f) << Case.Label;
    EXPECT_NEAR(W.z, Case.Expected.z, 1e-5f) << Case.Label;
    EXPECT_NEAR(W.x + W.y + W.z, 1.0f, 1e-6f) << Case.Label;
  }
}

// The exact comparison holds because the result must be the fixed weights 1, 0, 0, not a quotient.
TEST(BarycentricWeights, DegenerateTriangleGivesItsFirstCorner) {
  const Vector3 W = ComputeBarycentricWeights({3, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0});
  EXPECT_EQ(W.x, 1.0f);
  EXPECT_EQ(W.y, 0.0f);
  EXPECT_EQ(W.z, 0.0f);
}

}  // namespace
