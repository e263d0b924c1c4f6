// Cone directions: unit length, inside the cone around any axis (a zero
// axis standing for +z), spread over the whole cap, and repeated by a
// seeded generator.
#include "core/math/cone_sampler.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ConeSampler, DirectionsLieInsideTheConeAndRepeatWithTheSeed) {
  const Vector3 Axes[] = {{0, 0, 1}, {3, 0, 0}, {1, -1, 2}, {0, 0, 0}};
  const float HalfAngle = 0.3f;
  for (const Vector3& Axis : Axes) {
    const float Length = std::sqrt(Axis.x * Axis.x + Axis.y * Axis.y + Axis.z * Axis.z);
    const Vector3 Unit = Length > 0 ? Vector3{Axis.x / Length, Axis.y / Length, Axis.z / Length} : Vector3{0, 0, 1};
    SeedRunTimeRandom(17);
    float Widest = 1.0f;
    for (int32_t k = 0; k < 500; ++k) {
      Vector3 D;
      SampleConeDirection(D, Axis, HalfAngle);
      EXPECT_NEAR(D.x * D.x + D.y * D.y + D.z * D.z, 1.0f, 1e-5f);
      const float Cosine = D.x * Unit.x + D.y * Unit.y + D.z * Unit.z;
      EXPECT_GE(Cosine, std::cos(HalfAngle) - 1e-5f);
      Widest = std::fmin(Widest, Cosine);
    }
    EXPECT_LT(Widest, std::cos(HalfAngle * 0.9f)) << "the draws reach the rim";
  }
  Vector3 A, B;
  SeedRunTimeRandom(5);
  SampleConeDirection(A, {0, 1, 0}, 1.0f);
  SeedRunTimeRandom(5);
  SampleConeDirection(B, {0, 1, 0}, 1.0f);
  EXPECT_EQ(A.x, B.x);
  EXPECT_EQ(A.z, B.z);
}

}  // namespace
