// Pose blending, additive, normalisation, reset, rotation-space conversion
// and external-joint blending: every runnable level against the scalar
// reference, and the behaviours the callers rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kernels/animation/kernel_reference.h"
#include "kernels/animation/pose_normalize.h"
#include "kernels/animation/pose_operations.h"
#include "kernels/animation/tests/level_support.h"

namespace {

using namespace animation_test;

// Runs the pose kernels at the levels this processor supports and compares them with scalar
// reference functions or hand-computed values. Most tests loop over the runnable levels, pin the
// module that owns the kernel under test, and run kernel and reference on copies of one random
// pose. The external blending tests also register a provider callback, which records the calls it
// gets. Levels without fused multiply-add must match the reference bit for bit, so a change in the
// order of arithmetic shows up here. The counts lie below, on and above multiples of 4 and 8, to
// reach both full groups and leftover joints.
constexpr int32_t Counts[] = {1, 3, 4, 7, 8, 9, 17, 64};

TEST(PoseKernels, ScaleAccumulateAdditiveMatchReferenceAtEveryLevel) {
  std::mt19937 Random(7);
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseOperationsModule, Level);
    for (int32_t Count : Counts) {
      const auto Source = RandomPose(Random, Count);
      auto Base = RandomPose(Random, Count);
      // 0 and 1 are weights that scaling must handle exactly, -0.7 checks a negative factor, and 2
      // takes many joints past the limit where the additive kernel keeps the base rotation.
      for (float Weight : {0.0f, 0.3f, 1.0f, -0.7f, 2.0f}) {
        auto Expected = Base, Actual = Base;
        reference::ScalePoseByWeight(Source.data(), Expected.data(), Weight, Count);
        ScalePoseByWeight(Source.data(), Actual.data(), Weight, Count);
        EXPECT_TRUE(PosesAgree(Expected, Actual, Level)) << "scale, count " << Count << " weight " << Weight;

        // Both copies restart from Base, since the kernel before has overwritten them and
        // accumulate and additive read their destination as well as write it.
        Expected = Actual = Base;
        reference::AccumulateWeightedPose(Source.data(), Expected.data(), Weight, Count);
        AccumulateWeightedPose(Source.data(), Actual.data(), Weight, Count);
        EXPECT_TRUE(PosesAgree(Expected, Actual, Level)) << "accumulate, count " << Count << " weight " << Weight;

        Expected = Actual = Base;
        reference::ApplyAdditivePose(Expected.data(), Source.data(), Weight, Count);
        ApplyAdditivePose(Actual.data(), Source.data(), Weight, Count);
        EXPECT_TRUE(PosesAgree(Expected, Actual, Level)) << "additive, count " << Count << " weight " << Weight;
      }
    }
  }
}

TEST(PoseKernels, ScaleByOneCopiesEveryByteAndByZeroWritesZeros) {
  std::mt19937 Random(8);
  const auto Source = RandomPose(Random, 9);
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseOperationsModule, Level);
    auto Out = RandomPose(Random, 9);
    ScalePoseByWeight(Source.data(), Out.data(), 1.0f, 9);
    // The byte comparison covers the pad lanes too, which RandomPose fills with values of their
    // own, so copying only x, y and z would fail.
    EXPECT_EQ(std::memcmp(Source.data(), Out.data(), sizeof(Transform) * 9), 0) << LevelName(Level);
    ScalePoseByWeight(Source.data(), Out.data(), 0.0f, 9);
    for (const Transform& T : Out) EXPECT_EQ(T.Rotation.w, 0.0f) << LevelName(Level);
    // In place.
    auto InPlace = Source;
    ScalePoseByWeight(InPlace.data(), InPlace.data(), 2.0f, 9);
    // Doubling a float is exact, so equality holds even at the levels that fuse.
    EXPECT_EQ(InPlace[4].Translation.y, 2.0f * Source[4].Translation.y);
  }
}

// The kernel adds the weighted source rotation when its dot product with the running sum is zero
// or more, and subtracts it otherwise, so that q and -q, the same rotation, do not cancel. The
// expected values are exact in binary, which allows equality at every level.
TEST(PoseKernels, AccumulateKeepsTheSumInOneHemisphere) {
  // Each case at every position of a five-joint pose, so that it meets the
  // grouped joints and the last one alike.
  struct Case {
    const char* Name;
    Quaternion Source;
    float ExpectedX, ExpectedW;
  };
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  // With a sum of (0, 0, 0, 1) and weight 0.5, the opposite source has dot product -1, so w = 1 -
  // 0.5 * -1 = 1.5. The perpendicular source gives x = 0 + 0.5 = 0.5 and leaves w at 1. For NaN
  // the test "dot >= 0" is false, so w = 1 - 0.5 = 0.5, where adding would give 1.5.
  const Case Cases[] = {{"opposite: subtracts", {0, 0, 0, -1}, 0.0f, 1.5f},
                        {"a dot product of exactly zero adds", {1, 0, 0, 0}, 0.5f, 1.0f},
                        {"a NaN dot product subtracts", {NaN, 0, 0, 1}, NaN, 0.5f}};
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseOperationsModule, Level);
    for (const Case& C : Cases) {
      for (int32_t Position = 0; Position < 5; ++Position) {
        std::vector<Transform> Source(5), Sum(5);
        for (int32_t j = 0; j < 5; ++j) Source[j].Rotation = Sum[j].Rotation = {0, 0, 0, 1};
        Source[Position].Rotation = C.Source;
        AccumulateWeightedPose(Source.data(), Sum.data(), 0.5f, 5);
        const Quaternion& R = Sum[Position].Rotation;
        EXPECT_EQ(R.w, C.ExpectedW) << C.Name << ", joint " << Position << ", " << LevelName(Level);
        if (std::isnan(C.ExpectedX)) {
          EXPECT_TRUE(std::isnan(R.x)) << C.Name;
        } else {
          EXPECT_EQ(R.x, C.ExpectedX) << C.Name << ", joint " << Position;
        }
        for (int32_t j = 0; j < 5; ++j) {
          if (j == Position) continue;
          // Neighbours add identity to identity, 1 + 0.5 = 1.5, whatever the special joint does; a
          // sign chosen once for a whole group would break this.
          EXPECT_EQ(Sum[j].Rotation.w, 1.5f) << C.Name << ", neighbour " << j;
        }
      }
    }
  }
}

// Each kernel module detects the processor level on its first call and keeps
// it: further calls of any of its kernels detect nothing, and another module
// detects for itself.
TEST(PoseKernels, EachModuleDetectsItsLevelOnce) {
  std::vector<Transform> Pose(3);
  // -1 clears the cached level, so the next call has to detect again even if an earlier test has
  // already used the module.
  PoseOperationsModule.SetCachedSimdLevelForTesting(-1);
  PoseNormalizeResetModule.SetCachedSimdLevelForTesting(-1);
  // Only differences from this value are checked, because the counter may already have advanced in
  // earlier tests.
  const int64_t Before = SimdDetectionCount();
  ScalePoseByWeight(Pose.data(), Pose.data(), 1.0f, 3);
  ApplyAdditivePose(Pose.data(), Pose.data(), 1.0f, 3);
  AccumulateWeightedPose(Pose.data(), Pose.data(), 1.0f, 3);
  EXPECT_EQ(SimdDetectionCount() - Before, 1);
  EXPECT_GE(PoseOperationsModule.CachedSimdLevel(), 0);
  ResetPose(Pose.data(), 3);
  NormalizePoseRotations(Pose.data(), 3);
  // Reset and normalise share one module, so the two calls add a single detection to the one made
  // by the pose operations.
  EXPECT_EQ(SimdDetectionCount() - Before, 2);
  EXPECT_EQ(PoseNormalizeResetModule.CachedSimdLevel(), PoseOperationsModule.CachedSimdLevel());
}

TEST(PoseKernels, CountsOfZeroOrLessTouchNothing) {
  std::mt19937 Random(9);
  const auto Source = RandomPose(Random, 4);
  const std::vector<int32_t> Parents = {0, 0, 1, 2};
  for (int32_t Level : RunnableLevels()) {
    // The kernels called below belong to two modules, and a pin affects only the module it is
    // given, so both are needed to test one level.
    PinnedLevel PinOps(PoseOperationsModule, Level);
    PinnedLevel PinNorm(PoseNormalizeResetModule, Level);
    for (int32_t Count : {0, -1, -100}) {
      auto Pose = Source;
      // A weight of 3 would visibly change a joint if one were processed; a weight of 1 could hide
      // the mistake, as scaling by 1 is a plain copy.
      ScalePoseByWeight(Source.data(), Pose.data(), 3.0f, Count);
      AccumulateWeightedPose(Source.data(), Pose.data(), 3.0f, Count);
      ApplyAdditivePose(Pose.data(), Source.data(), 3.0f, Count);
      NormalizePoseRotations(Pose.data(), Count);
      ResetPose(Pose.data(), Count);
      ConvertPoseRotationsLocalToModel(Pose.data(), Parents.data(), Count);
      ConvertPoseRotationsModelToLocal(Pose.data(), Parents.data(), Count);
      EXPECT_EQ(std::memcmp(Pose.data(), Source.data(), sizeof(Transform) * 4), 0) << LevelName(Level);
    }
  }
}

TEST(PoseKernels, ResetThenAdditiveAtWeightOneLeavesTheBase) {
  std::mt19937 Random(10);
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel PinOps(PoseOperationsModule, Level);
    PinnedLevel PinNorm(PoseNormalizeResetModule, Level);
    const auto Base = RandomPose(Random, 11);
    std::vector<Transform> Neutral(11);
    // The nonzero fill exposes a field that the reset fails to write, which zeroed memory would
    // hide.
    std::memset(Neutral.data(), 0x5A, sizeof(Transform) * Neutral.size());
    ResetPose(Neutral.data(), 11);
    for (const Transform& T : Neutral) {
      EXPECT_EQ(T.Rotation.w, 1.0f);
      EXPECT_EQ(T.Scale.w, 0.0f);
      EXPECT_EQ(T.Translation.x, 0.0f);
    }
    auto Out = Base;
    // The neutral pose has w = 1, so at weight 1 the squared weighted w is 1 * 1 = 1, which
    // reaches the limit for keeping the base rotation. Translation gains 0 and scale is multiplied
    // by 1 + 0, so the base survives bit for bit.
    ApplyAdditivePose(Out.data(), Neutral.data(), 1.0f, 11);
    EXPECT_EQ(std::memcmp(Out.data(), Base.data(), sizeof(Transform) * 11), 0) << LevelName(Level);
  }
}

TEST(PoseKernels, AdditiveRotationRules) {
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseOperationsModule, Level);
    Transform Base = {{0, 0, 0.6f, 0.8f}, {1, 2, 3, 0}, {2, 2, 2, 0}};
    Transform Add = {{0, 0.6f, 0, 0.8f}, {1, 1, 1, 0}, {0.5f, 0.5f, 0.5f, 0}};
    // Weight 0: translation and scale unchanged, rotation the zero quaternion.
    Transform B = Base;
    ApplyAdditivePose(&B, &Add, 0.0f, 1);
    EXPECT_EQ(B.Rotation.x, 0.0f);
    EXPECT_EQ(B.Rotation.w, 0.0f) << LevelName(Level);
    EXPECT_EQ(B.Translation.x, 1.0f);
    EXPECT_EQ(B.Scale.x, 2.0f);
    // Weight 2 with |w| >= 0.5: (2w)^2 >= 1 keeps the base rotation, while
    // translation and scale are still applied.
    B = Base;
    // Here the weighted w is 2 * 0.8 = 1.6 and its square 2.56, above the limit of 1. Translation
    // x becomes 1 + 2 * 1 = 3 and scale x becomes 2 * (1 + 2 * 0.5) = 4.
    ApplyAdditivePose(&B, &Add, 2.0f, 1);
    EXPECT_EQ(B.Rotation.z, 0.6f) << LevelName(Level);
    EXPECT_EQ(B.Rotation.w, 0.8f);
    EXPECT_EQ(B.Translation.x, 3.0f);
    EXPECT_EQ(B.Scale.x, 4.0f);
    // The zero rotation of weight 0 normalises to the identity.
    B = Base;
    ApplyAdditivePose(&B, &Add, 0.0f, 1);
    // Normalisation belongs to the other module, which the pin at the top of the loop does not
    // cover.
    PinnedLevel PinNorm(PoseNormalizeResetModule, Level);
    NormalizePoseRotations(&B, 1);
    EXPECT_EQ(B.Rotation.w, 1.0f);
  }
}

TEST(PoseKernels, NormalizeMatchesReferenceGroupingOfEachLevel) {
  std::mt19937 Random(11);
  std::uniform_real_distribution<float> Component(-3.0f, 3.0f);
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseNormalizeResetModule, Level);
    // The reference has to copy the level's group width and number of refinement steps, because
    // one step and two give different bits and the levels that do not fuse are compared exactly.
    // With 7 joints, a width of 4 leaves three over, while a width of 8 leaves all seven.
    const int32_t Width = Level >= 2 ? 8 : 4;
    const int32_t Refinements = FusesMultiplyAdd(Level) ? 2 : 1;
    for (int32_t Count : Counts) {
      auto Pose = RandomPose(Random, Count);
      for (Transform& T : Pose) T.Rotation = {Component(Random), Component(Random), Component(Random), Component(Random)};
      // The first and last joints are degenerate so that both ends of the pose meet the identity
      // fallback. With a count of 1 they are the same joint and the second assignment wins; the
      // checks on w and x below still hold.
      Pose[0].Rotation = {0, 0, 0, 0};
      Pose[Count - 1].Rotation = {1e-5f, 0, 0, 0};  // squared length 1e-10: below the threshold
      auto Expected = Pose, Actual = Pose;
      reference::NormalizePoseRotations(Expected.data(), Count, Width, Refinements);
      NormalizePoseRotations(Actual.data(), Count);
      EXPECT_TRUE(PosesAgree(Expected, Actual, Level)) << "count " << Count;
      EXPECT_EQ(Actual[0].Rotation.w, 1.0f);
      EXPECT_EQ(Actual[Count - 1].Rotation.w, 1.0f);
      EXPECT_EQ(Actual[Count - 1].Rotation.x, 0.0f);
      // Every level agrees with the two-refinement rule within the estimate.
      auto Exact = Pose;
      reference::NormalizePoseRotations(Exact.data(), Count, 1, 2);
      // Passing 5 instead of Level selects the tolerance comparison at every level, since one
      // refinement cannot match two bit for bit.
      EXPECT_TRUE(PosesAgree(Exact, Actual, 5, 1e-5f)) << LevelName(Level) << " count " << Count;
    }
  }
}

TEST(PoseKernels, NormalizeGivesUnitLengthAndIdentityForNaN) {
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseNormalizeResetModule, Level);
    std::vector<Transform> Pose(7);
    for (Transform& T : Pose) T.Rotation = {0, 0, 0, 2};
    // Joint 2 shares a group of four with joints 0, 1 and 3, which must still come out at unit
    // length: the NaN may not spread to its neighbours.
    Pose[2].Rotation = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 1};
    Pose[5].Rotation = {0, 0, 0, 0};
    Pose[6].Translation = {7, 8, 9, 10};
    NormalizePoseRotations(Pose.data(), 7);
    for (int j : {0, 1, 3, 4, 6}) EXPECT_NEAR(Pose[j].Rotation.w, 1.0f, 1e-6f) << j << " " << LevelName(Level);
    // The identity fallback gives exactly 1, whereas the joints above carry the rounding of the
    // refined estimate and are checked with a margin.
    EXPECT_EQ(Pose[2].Rotation.w, 1.0f);
    EXPECT_EQ(Pose[2].Rotation.x, 0.0f);
    EXPECT_EQ(Pose[5].Rotation.w, 1.0f);
    EXPECT_EQ(Pose[6].Translation.w, 10.0f);
  }
}

TEST(PoseKernels, RotationSpaceConversionsMatchReferenceAndInvertEachOther) {
  std::mt19937 Random(12);
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseOperationsModule, Level);
    for (int32_t Count : Counts) {
      const auto Local = RandomPose(Random, Count);
      std::vector<int32_t> Parents(static_cast<size_t>(Count), 12345);  // entry 0 is never read
      // Each parent index is below its child's, for example 0 to 2 for joint 3. The conversion to
      // model space depends on this order, as a joint needs its parent's finished model rotation.
      for (int32_t i = 1; i < Count; ++i) Parents[i] = static_cast<int32_t>(Random() % static_cast<uint32_t>(i));
      auto Expected = Local, Actual = Local;
      reference::ConvertPoseRotationsLocalToModel(Expected.data(), Parents.data(), Count);
      ConvertPoseRotationsLocalToModel(Actual.data(), Parents.data(), Count);
      EXPECT_TRUE(PosesAgree(Expected, Actual, Level)) << "count " << Count;
      EXPECT_EQ(std::memcmp(&Actual[0], &Local[0], sizeof(Transform)), 0);

      auto Back = Actual;
      reference::ConvertPoseRotationsModelToLocal(Expected.data(), Parents.data(), Count);
      ConvertPoseRotationsModelToLocal(Back.data(), Parents.data(), Count);
      EXPECT_TRUE(PosesAgree(Expected, Back, Level)) << "count " << Count;
      for (int32_t j = 0; j < Count; ++j) {
        // The absolute values accept either sign, because q and -q are the same rotation.
        EXPECT_NEAR(std::fabs(Back[j].Rotation.w), std::fabs(Local[j].Rotation.w), 1e-4f) << j;
        EXPECT_EQ(Back[j].Translation.x, Local[j].Translation.x);  // only rotations move
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Blending toward external joints.

struct ExternalJoints {
  // With 13 joints, source 2 and joint 2 are found at 2 * 13 + 2 = 28.
  std::vector<Transform> Joints;  // indexed source * JointCount + joint
  int32_t JointCount = 0;
  int Calls = 0;
  std::vector<int32_t> CalledJoints;
};

// Context is the ExternalJoints object that RunBlend passes to the kernel. The returned pointer
// leads into Joints, so that vector must not be resized while a kernel runs.
const Transform* ProvideExternal(void* Context, int32_t Source, int32_t Joint) {
  auto* E = static_cast<ExternalJoints*>(Context);
  ++E->Calls;
  E->CalledJoints.push_back(Joint);
  return &E->Joints[static_cast<size_t>(Source) * E->JointCount + Joint];
}

// Holds everything one blend call writes, including the three pairs of work arrays, so that
// intermediate results can be compared as well as the output pose.
struct BlendRun {
  std::vector<Transform> Output;
  std::vector<Quaternion> Rotations[3];
  std::vector<Vector3> Scales[3];
  std::vector<float> MaximumWeights;
};

// Calls the reference or the dispatched kernel with identical starting buffers. They are sized by
// the input rather than by Count, so a Count of 0 or 1 still gets valid pointers. The filler of 9
// is the same in each run, so entries left unwritten compare equal, and a stray write stands out.
template <typename Kernel>
BlendRun RunBlend(Kernel K, const std::vector<Transform>& Input, ExternalJoints& External,
                  const std::vector<ExternalJointSource>& Sources, const std::vector<int32_t>& Parents,
                  int32_t Count) {
  BlendRun R;
  R.Output.assign(Input.size(), Transform{});
  for (auto& V : R.Rotations) V.assign(Input.size(), Quaternion{9, 9, 9, 9});
  for (auto& V : R.Scales) V.assign(Input.size(), Vector3{9, 9, 9});
  // One entry for each of the four sources, starting above zero to show that the kernel raises an
  // existing maximum rather than starting afresh.
  R.MaximumWeights.assign(4, 0.1f);
  // The record is cleared for each run, so the tests can read the calls of the latest run alone.
  External.Calls = 0;
  External.CalledJoints.clear();
  K(R.Output.data(), Input.data(), &External, R.Rotations[0].data(), R.Scales[0].data(), R.Rotations[1].data(),
    R.Scales[1].data(), R.Rotations[2].data(), R.Scales[2].data(), R.MaximumWeights.data(), Sources.data(),
    Parents.data(), Count);
  return R;
}

class ExternalBlend : public ::testing::Test {
 protected:
  // The provider is registered globally, not passed with each call, so the fixture removes it
  // afterwards to keep it from reaching other tests.
  void SetUp() override { SetExternalJointTransformProvider(ProvideExternal); }
  void TearDown() override { SetExternalJointTransformProvider(nullptr); }
};

TEST_F(ExternalBlend, MatchesReferenceAtEveryLevel) {
  std::mt19937 Random(13);
  const int32_t Count = 13;
  const auto Input = RandomPose(Random, Count);
  ExternalJoints External;
  External.JointCount = Count;
  External.Joints = RandomPose(Random, Count * 4);
  External.Joints[2 * Count + 2].Scale.y = 0.0f;  // joint 2 takes source 2 at weight 1
  // Two roots, 0 and 5, give two separate trees, and each other joint follows its parent.
  std::vector<int32_t> Parents = {-1, 0, 1, 1, 0, -1, 5, 6, 2, 3, 4, 9, 11};
  std::vector<ExternalJointSource> Sources(Count);
  // The weights cover keep, replace and ordinary blends, plus values outside 0 to 1, NaN, and
  // values just beside 0 and 1 where a threshold could decide differently.
  const float Weights[] = {0.0f, 0.3f, 1.0f, 0.5f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 0.7f,
                           2.0f, 0.99f, 0.00005f, 0.9999f, 0.25f, 0.6f};
  for (int32_t i = 0; i < Count; ++i) Sources[i] = {static_cast<int32_t>(i % 4), Weights[i]};
  const BlendRun Expected = RunBlend(reference::BlendPoseWithExternalJoints, Input, External, Sources, Parents, Count);
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseOperationsModule, Level);
    const BlendRun Actual = RunBlend(BlendPoseWithExternalJoints, Input, External, Sources, Parents, Count);
    EXPECT_TRUE(PosesAgree(Expected.Output, Actual.Output, Level));
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(FloatsAgree(&Expected.Rotations[k][0].x, &Actual.Rotations[k][0].x, 4 * Count, Level)) << k;
      EXPECT_TRUE(FloatsAgree(&Expected.Scales[k][0].x, &Actual.Scales[k][0].x, 3 * Count, Level)) << k;
    }
    EXPECT_TRUE(FloatsAgree(Expected.MaximumWeights.data(), Actual.MaximumWeights.data(), 4, Level));
    // The provider is asked for every joint, even those whose weight of 0 leaves the external
    // transform without effect.
    EXPECT_EQ(External.Calls, Count);
    for (int32_t i = 0; i < Count; ++i) EXPECT_EQ(External.CalledJoints[i], i);  // ascending, once each
  }
  // Joint 8 (parent 2, whose blended model scale has y = 0) gets scale y 0.
  EXPECT_EQ(Expected.Output[8].Scale.y, 0.0f);
  // The pad lane of the scale is written as 0, not carried over from the input, where it is
  // random.
  EXPECT_EQ(Expected.Output[8].Scale.w, 0.0f);
}

TEST_F(ExternalBlend, KeepReplaceAndOpposedRoots) {
  ExternalJoints External;
  External.JointCount = 2;
  External.Joints.assign(2, Transform{{0, 0, 0, -1}, {5, 5, 5, 0}, {1, 1, 1, 0}});
  const Quaternion Turn = {0, 0, 0.6f, 0.8f};
  External.Joints[0].Rotation = Turn;
  std::vector<Transform> Input(2, Transform{{0, 0, 0, 1}, {1, 2, 3, 0}, {1, 1, 1, 0}});
  const std::vector<int32_t> Parents = {-1, 0};
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseOperationsModule, Level);
    // Root replaced, child kept: the child keeps its input model rotation,
    // so its local rotation undoes the root's new one.
    BlendRun R = RunBlend(BlendPoseWithExternalJoints, Input, External, {{0, 1.0f}, {0, 0.0f}}, Parents, 2);
    EXPECT_EQ(R.Output[0].Rotation.z, 0.6f);
    EXPECT_EQ(R.Output[1].Translation.x, 1.0f);
    // The child's model rotation stays the identity, so its local rotation is the inverse of the
    // root's (0, 0, 0.6, 0.8), which is (0, 0, -0.6, 0.8).
    EXPECT_NEAR(R.Output[1].Rotation.z, -0.6f, 1e-6f) << LevelName(Level);
    EXPECT_NEAR(R.Output[1].Rotation.w, 0.8f, 1e-6f);
    EXPECT_EQ(R.MaximumWeights[0], 1.0f);
    // A single root at weight 0.5 against the opposite rotation.
    External.Joints[0].Rotation = {0, 0, 0, -1};
    R = RunBlend(BlendPoseWithExternalJoints, Input, External, {{0, 0.5f}}, Parents, 1);
    // The input has w = 1 and the external joint w = -1. A plain average would be 0.5 - 0.5 = 0,
    // no rotation at all; the blend aligns the signs first and ends on the external side at -1.
    // Translation x is the midpoint (1 + 5) / 2 = 3.
    EXPECT_NEAR(R.Output[0].Rotation.w, -1.0f, 1e-6f) << LevelName(Level);
    EXPECT_EQ(R.Output[0].Translation.x, 3.0f);
    // The next level's first case expects the turned root again.
    External.Joints[0].Rotation = Turn;
    // Count 0 calls nothing.
    R = RunBlend(BlendPoseWithExternalJoints, Input, External, {{0, 0.5f}}, Parents, 0);
    EXPECT_EQ(External.Calls, 0);
  }
}

}  // namespace
