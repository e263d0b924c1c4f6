#pragma once
// Helpers of the animation kernel tests: the bodies this processor runs, a
// scope that pins a module to one of them, random poses, and comparisons
// that are exact at the levels without fused multiply-add and within a
// stated bound at those with it (3 and 5).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/math/math_types.h"
#include "kernels/animation/animation_modules.h"

namespace animation_test {

inline std::vector<int32_t> RunnableLevels() {
  std::vector<int32_t> Levels;
  for (int32_t Level : {0, 1, 2, 3, 5})
    if (ProcessorRunsSimdBody(Level)) Levels.push_back(Level);
  return Levels;
}

// Pins Module to Level for the scope's life, then lets it detect again.
class PinnedLevel {
 public:
  PinnedLevel(SimdKernelModule& Module, int32_t Level) : Module_(Module) { Module_.SetCachedSimdLevelForTesting(Level); }
  ~PinnedLevel() { Module_.SetCachedSimdLevelForTesting(-1); }

 private:
  SimdKernelModule& Module_;
};

inline bool FusesMultiplyAdd(int32_t Level) { return Level == 3 || Level == 5; }

// Relative bound for levels that fuse (or, at 5, use another estimate).
inline constexpr float FusedTolerance = 2e-5f;

// One float: bit for bit at the levels that do not fuse, otherwise within
// Bound (NaN agrees with NaN).
inline bool FloatAgrees(float E, float A, int32_t Level, float Bound) {
  if (std::isnan(E) && std::isnan(A)) return true;
  if (!FusesMultiplyAdd(Level)) return std::memcmp(&E, &A, 4) == 0;
  return std::fabs(E - A) <= Bound;
}

inline ::testing::AssertionResult FloatsAgree(const float* Expected, const float* Actual, int Count, int32_t Level,
                                              float Tolerance = FusedTolerance) {
  for (int i = 0; i < Count; ++i) {
    const float E = Expected[i], A = Actual[i];
    if (!FloatAgrees(E, A, Level, Tolerance * std::fmax(1.0f, std::fabs(E))))
      return ::testing::AssertionFailure() << "float " << i << ": expected " << E << ", got " << A << " (level "
                                           << Level << (FusesMultiplyAdd(Level) ? ")" : ", exact)");
  }
  return ::testing::AssertionSuccess();
}

// A rotation that leaves the normalisation (the estimate of 1/sqrt refined
// twice) has unit length only to a few units in the last place: in float
// the refinement can settle beside the exact value (for a squared length
// of 1, 1 - 2^-24 is a fixed point of the step), and where it settles
// depends on the processor's estimate, whose bits differ between processor
// makers and at the AVX-512 level. Such values are compared within this
// bound, never exactly.
inline constexpr float NormalizedTolerance = 4 * std::numeric_limits<float>::epsilon();

// The identity rotation as the normalisation gives it: x, y and z exactly 0
// (zero times any factor), w within NormalizedTolerance of 1.
inline ::testing::AssertionResult IsNormalizedIdentity(const Quaternion& Q) {
  if (Q.x == 0.0f && Q.y == 0.0f && Q.z == 0.0f && std::fabs(Q.w - 1.0f) <= NormalizedTolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "rotation (" << Q.x << ", " << Q.y << ", " << Q.z << ", " << Q.w
                                       << ") is not the identity";
}

// Pose against pose, group by group. At the fused levels the bound is
// relative to the largest member of the expected group: a translation is
// the sum of rotated and scaled parent terms, so its rounding follows the
// vector's length, and a small component beside large ones (deep chains
// with growing scales) carries the error of the large ones; which way that
// error falls changes with the processor's estimate.
inline ::testing::AssertionResult PosesAgree(const std::vector<Transform>& Expected, const std::vector<Transform>& Actual,
                                             int32_t Level, float Tolerance = FusedTolerance) {
  if (Expected.size() != Actual.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t j = 0; j < Expected.size(); ++j) {
    const float* E = &Expected[j].Rotation.x;
    const float* A = &Actual[j].Rotation.x;
    for (int Group = 0; Group < 3; ++Group) {
      float Largest = 1.0f;
      for (int i = 4 * Group; i < 4 * Group + 4; ++i)
        if (std::isfinite(E[i])) Largest = std::fmax(Largest, std::fabs(E[i]));
      for (int i = 4 * Group; i < 4 * Group + 4; ++i)
        if (!FloatAgrees(E[i], A[i], Level, Tolerance * Largest))
          return ::testing::AssertionFailure() << "float " << i << ": expected " << E[i] << ", got " << A[i]
                                               << " (level " << Level
                                               << (FusesMultiplyAdd(Level) ? ")" : ", exact)") << " in joint " << j;
    }
  }
  return ::testing::AssertionSuccess();
}

// Joints with unit rotations, translations in [-10, 10], scales in
// [0.5, 2] and pad lanes of their own (the kernels carry them along).
inline std::vector<Transform> RandomPose(std::mt19937& Random, int32_t Count) {
  std::uniform_real_distribution<float> Unit(-1.0f, 1.0f);
  std::vector<Transform> Pose(static_cast<size_t>(Count));
  for (Transform& T : Pose) {
    float q[4];
    float Length = 0;
    do {
      for (float& c : q) c = Unit(Random);
      Length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    } while (Length < 0.1f);
    T.Rotation = {q[0] / Length, q[1] / Length, q[2] / Length, q[3] / Length};
    T.Translation = {10 * Unit(Random), 10 * Unit(Random), 10 * Unit(Random), Unit(Random)};
    T.Scale = {1.25f + 0.75f * Unit(Random), 1.25f + 0.75f * Unit(Random), 1.25f + 0.75f * Unit(Random),
               Unit(Random)};
  }
  return Pose;
}

inline std::string LevelName(int32_t Level) { return "level " + std::to_string(Level); }

}  // namespace animation_test
