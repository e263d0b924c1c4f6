#pragma once
// Runs a test once per processor-level body: the fixture pins the kernel
// module to the body under test and skips the bodies this processor cannot
// run (the AVX-512 ones on most machines).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kernels/physics/physics_modules.h"

inline constexpr int32_t AllBodyLevels[] = {0, 1, 2, 3, 5};

inline int32_t LanesOfBody(int32_t Body) { return Body >= 2 ? 8 : 4; }
inline bool BodyFuses(int32_t Body) { return Body == 3 || Body == 5; }

inline std::string BodyName(const ::testing::TestParamInfo<int32_t>& Info) {
  return "Level" + std::to_string(Info.param);
}

template <SimdKernelModule& Module>
class BodyLevelTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    if (!ProcessorRunsSimdBody(Body())) GTEST_SKIP() << "this processor cannot run the level-" << Body() << " body";
    Module.SetCachedSimdLevelForTesting(Body());
  }
  void TearDown() override { Module.SetCachedSimdLevelForTesting(-1); }

  int32_t Body() const { return GetParam(); }
  int32_t Lanes() const { return LanesOfBody(Body()); }
  bool Fused() const { return BodyFuses(Body()); }

  // Bit-for-bit (NaN equal to NaN, -0 equal to +0) at the levels that do not
  // fuse; within a relative bound at the fused ones.
  void ExpectMatches(float Actual, float Expected, const std::string& What, float RelativeBound = 1e-5f) const {
    if (std::isnan(Expected)) {
      EXPECT_TRUE(std::isnan(Actual)) << What << ": " << Actual;
    } else if (!Fused()) {
      EXPECT_EQ(Actual, Expected) << What;
    } else {
      EXPECT_NEAR(Actual, Expected, RelativeBound * std::fmax(1.0f, std::fabs(Expected))) << What;
    }
  }
};

#define INSTANTIATE_FOR_EVERY_BODY(Fixture) \
  INSTANTIATE_TEST_SUITE_P(Bodies, Fixture, ::testing::ValuesIn(AllBodyLevels), BodyName)
