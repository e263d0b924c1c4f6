// Local-to-model conversion, the palette gather and the shape bounds: hand
// computed cases and every runnable level against the scalar reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/quaternion_math.h"
#include "kernels/animation/kernel_reference.h"
#include "kernels/animation/palette_gather.h"
#include "kernels/animation/pose_local_to_model.h"
#include "kernels/animation/shape_bounds.h"
#include "kernels/animation/tests/level_support.h"

namespace {

using namespace animation_test;

const Transform Identity = {{0, 0, 0, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}};

// Parent table rows of 32 bytes with the parent index at byte 4.
std::vector<uint8_t> ParentRows(const std::vector<int32_t>& Parents) {
  std::vector<uint8_t> Rows(32 * Parents.size(), 0xEE);
  for (size_t j = 0; j < Parents.size(); ++j) std::memcpy(&Rows[32 * j + 4], &Parents[j], 4);
  return Rows;
}

TEST(LocalToModel, ThreeJointChainByHand) {
  const float H = std::sqrt(0.5f);
  // Root at (1, 0, 0) turned 90 degrees about z; joint 1 one unit along x
  // with scale 2; joint 2 one unit along x, mirrored in x (matrix path).
  std::vector<Transform> Local(3, Identity);
  Local[1].Translation = {1, 0, 0, 0};
  Local[1].Scale = {2, 2, 2, 1};
  Local[2].Translation = {1, 0, 0, 0};
  Local[2].Scale = {-1, 1, 1, 1};
  const std::vector<uint16_t> Order = {0, 1, 2};
  const auto Rows = ParentRows({0, 0, 1});
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseLocalToModelModule, Level);
    std::vector<Transform> Model(3, Transform{{9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}});
    Model[0] = {{0, 0, H, H}, {1, 0, 0, 0}, {1, 1, 1, 1}};
    ConvertPoseLocalToModel(Model.data(), Local.data(), Order.data(), Rows.data(), 32, 4, 3);
    EXPECT_EQ(Model[0].Translation.x, 1.0f);  // order[0] is the caller's
    // Joint 1: (1, 0, 0) turned to (0, 1, 0), plus the root.
    EXPECT_NEAR(Model[1].Translation.x, 1.0f, 1e-6f) << LevelName(Level);
    EXPECT_NEAR(Model[1].Translation.y, 1.0f, 1e-6f);
    EXPECT_NEAR(Model[1].Rotation.z, H, 1e-6f);
    EXPECT_EQ(Model[1].Scale.x, 2.0f);
    // Joint 2: scaled by 2, turned: (0, 2, 0) beyond joint 1.
    EXPECT_NEAR(Model[2].Translation.x, 1.0f, 1e-5f);
    EXPECT_NEAR(Model[2].Translation.y, 3.0f, 1e-5f);
    EXPECT_EQ(Model[2].Translation.w, 0.0f);  // the matrix path's pad lane
    EXPECT_EQ(Model[2].Scale.x, -2.0f);
    EXPECT_EQ(Model[2].Scale.y, 2.0f);
    // The rotation stays that of the parent (up to sign).
    EXPECT_NEAR(std::fabs(Model[2].Rotation.z), H, 1e-5f);
    EXPECT_NEAR(std::fabs(Model[2].Rotation.w), H, 1e-5f);
  }
}

TEST(LocalToModel, DegenerateMirroredAxisGivesIdentityRotation) {
  std::vector<Transform> Local(2, Identity);
  Local[1].Rotation = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
  Local[1].Scale = {0, -1, 1, 1};
  const std::vector<uint16_t> Order = {0, 1};
  const std::vector<int32_t> Parents = {0, 0};
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseLocalToModelModule, Level);
    std::vector<Transform> Model(2, Identity);
    ConvertPoseLocalToModel(Model.data(), Local.data(), Order.data(), reinterpret_cast<const uint8_t*>(Parents.data()),
                            4, 0, 2);
    EXPECT_EQ(Model[1].Rotation.w, 1.0f) << LevelName(Level);
    EXPECT_EQ(Model[1].Scale.y, -1.0f);
    EXPECT_EQ(Model[1].Scale.x, 0.0f);
  }
}

TEST(LocalToModel, MatchesReferenceOnRandomSkeletons) {
  std::mt19937 Random(21);
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseLocalToModelModule, Level);
    for (int32_t Count : {2, 5, 40}) {
      auto Local = RandomPose(Random, Count);
      for (int32_t j = 0; j < Count; j += 3) Local[j].Scale.y = -Local[j].Scale.y;  // some mirror
      std::vector<int32_t> Parents(Count, 0);
      for (int32_t j = 1; j < Count; ++j) Parents[j] = static_cast<int32_t>(Random() % static_cast<uint32_t>(j));
      std::vector<uint16_t> Order(Count);
      for (int32_t j = 0; j < Count; ++j) Order[j] = static_cast<uint16_t>(j);
      const auto Rows = ParentRows(Parents);
      auto Expected = RandomPose(Random, Count);
      auto Actual = Expected;
      reference::ConvertPoseLocalToModel(Expected.data(), Local.data(), Order.data(), Rows.data(), 32, 4, Count);
      ConvertPoseLocalToModel(Actual.data(), Local.data(), Order.data(), Rows.data(), 32, 4, Count);
      // Errors grow along the chain at the fused levels.
      EXPECT_TRUE(PosesAgree(Expected, Actual, Level, 2e-4f)) << "count " << Count;
    }
    // Counts below 2 read and write nothing (a null order would crash).
    for (int32_t Count : {1, 0, -3}) ConvertPoseLocalToModel(nullptr, nullptr, nullptr, nullptr, 32, 4, Count);
  }
}

TEST(PaletteGather, TransposesTheUpperRowsAndRepeatsIndices) {
  std::vector<Matrix44> Source(3);
  for (int m = 0; m < 3; ++m)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) Source[m].M[r][c] = 100.0f * m + 10.0f * r + c;
  Source[0] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {7, 8, 9, 1}}};
  const std::vector<uint16_t> Indices = {2, 2, 0};
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PaletteGatherModule, Level);
    std::vector<Matrix3x4> Out(4);
    std::memset(Out.data(), 0x33, sizeof(Matrix3x4) * 4);
    GatherPaletteMatrices3x4(Out.data(), Source.data(), Indices.data(), 3);
    std::vector<Matrix3x4> Expected(3);
    reference::GatherPaletteMatrices3x4(Expected.data(), Source.data(), Indices.data(), 3);
    EXPECT_EQ(std::memcmp(Out.data(), Expected.data(), sizeof(Matrix3x4) * 3), 0) << LevelName(Level);
    EXPECT_EQ(Out[0].M[1][0], 201.0f);  // row 1 = column 1: M[0][1]
    EXPECT_EQ(Out[0].M[1][3], 231.0f);  // translation y in the fourth element
    EXPECT_EQ(Out[2].M[0][0], 1.0f);
    EXPECT_EQ(Out[2].M[2][3], 9.0f);
    uint8_t Pattern[sizeof(Matrix3x4)];
    std::memset(Pattern, 0x33, sizeof Pattern);
    EXPECT_EQ(std::memcmp(&Out[3], Pattern, sizeof Pattern), 0);  // nothing past the count
  }
}

struct BoxCase {
  const char* Name;
  Transform Base;
  float Factor;
  EulerRotation Angles;
  Vector3 Center;
  float Min[3], Max[3];
};

TEST(ShapeBounds, BoxCases) {
  const Transform Shifted = {{0, 0, 0, 1}, {10, 0, 0, 0}, {1, 1, 1, 0}};
  const Transform Mirrored = {{0, 0, 0, 1}, {0, 0, 0, 0}, {-1, 1, 1, 0}};
  const BoxCase Cases[] = {
      {"identity", Identity, 1, {0, 0, 0}, {0, 0, 0}, {-1, -2, -3}, {1, 2, 3}},
      {"quarter turn about z", Identity, 1, {0, 90, 0}, {0, 0, 0}, {-2, -1, -3}, {2, 1, 3}},
      {"factor and center", Identity, 2, {0, 0, 0}, {1, 0, 0}, {0, -4, -6}, {4, 4, 6}},
      {"full turns", Identity, 1, {360, 720, -360}, {0, 0, 0}, {-1, -2, -3}, {1, 2, 3}},
      {"-90 like 270", Identity, 1, {0, -90, 0}, {0, 0, 0}, {-2, -1, -3}, {2, 1, 3}},
      {"270", Identity, 1, {0, 270, 0}, {0, 0, 0}, {-2, -1, -3}, {2, 1, 3}},
      {"shifted base", Shifted, 1, {0, 0, 0}, {0, 0, 0}, {9, -2, -3}, {11, 2, 3}},
      {"mirrored base", Mirrored, 1, {0, 0, 0}, {0, 0, 0}, {-1, -2, -3}, {1, 2, 3}},
      {"quarter turn about y", Identity, 1, {90, 0, 0}, {0, 0, 0}, {-3, -2, -1}, {3, 2, 1}},
      {"quarter turn about x", Identity, 1, {0, 0, 90}, {0, 0, 0}, {-1, -3, -2}, {1, 3, 2}},
  };
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(ShapeBoundsModule, Level);
    for (const BoxCase& C : Cases) {
      BoundsRecord Out;
      std::memset(&Out, 0x77, sizeof Out);
      ComputeBoxShapeBounds(&Out, &C.Base, C.Factor, &C.Angles, &C.Center, 2, 4, 6);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR((&Out.Min.x)[k], C.Min[k], 1e-5f) << C.Name << " " << LevelName(Level);
        EXPECT_NEAR((&Out.Max.x)[k], C.Max[k], 1e-5f) << C.Name << " " << LevelName(Level);
      }
      EXPECT_EQ(Out.IsValid, 1);
      EXPECT_EQ(Out.Padding[0], 0x77);  // padding untouched
    }
  }
}

TEST(ShapeBounds, CapsuleCasesAndReferenceAgreement) {
  const EulerRotation None = {0, 0, 0};
  const Vector3 Origin = {0, 0, 0};
  std::mt19937 Random(22);
  std::uniform_real_distribution<float> Angle(-720.0f, 720.0f);
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(ShapeBoundsModule, Level);
    BoundsRecord Out;
    ComputeCapsuleShapeBounds(&Out, &Identity, 1, &None, &Origin, 1, 0);
    EXPECT_EQ(Out.Min.x, -1.0f);
    EXPECT_EQ(Out.Max.z, 1.0f);
    ComputeCapsuleShapeBounds(&Out, &Identity, 1, &None, &Origin, 0, 4);
    EXPECT_EQ(Out.Min.x, 0.0f);
    EXPECT_EQ(Out.Min.z, -2.0f);
    EXPECT_EQ(Out.Max.z, 2.0f);
    // Random placements, both paths, against the reference.
    for (int i = 0; i < 50; ++i) {
      Transform Base = RandomPose(Random, 1)[0];
      if (i % 2) Base.Scale.z = -Base.Scale.z;
      const EulerRotation Angles = {Angle(Random), Angle(Random), Angle(Random)};
      const Vector3 Center = {1.5f, -2.0f, 0.25f};
      BoundsRecord Expected, Actual;
      reference::ComputeBoxShapeBounds(&Expected, &Base, 1.5f, &Angles, &Center, 1, 2, 3);
      ComputeBoxShapeBounds(&Actual, &Base, 1.5f, &Angles, &Center, 1, 2, 3);
      EXPECT_TRUE(FloatsAgree(&Expected.Min.x, &Actual.Min.x, 6, Level, 1e-4f)) << "box " << i;
      reference::ComputeCapsuleShapeBounds(&Expected, &Base, 1.5f, &Angles, &Center, 0.5f, 2);
      ComputeCapsuleShapeBounds(&Actual, &Base, 1.5f, &Angles, &Center, 0.5f, 2);
      EXPECT_TRUE(FloatsAgree(&Expected.Min.x, &Actual.Min.x, 6, Level, 1e-4f)) << "capsule " << i;
    }
  }
}

// The shape rotation follows the system's EulerRotation convention: the
// reference equals the host conversion within the polynomials' rounding, and
// every level's box (whose axes come from that rotation) matches the box
// built from the host conversion. The base is turned: under an unturned base
// the bounds cannot tell a rotation from its half turn about Z conjugate,
// which is what negating x and y gives. Angles beyond a turn are reduced
// first, which may negate the quaternion (the same rotation).
TEST(ShapeBounds, RotationFollowsTheHostEulerConvention) {
  const EulerRotation Cases[] = {{30, 45, 60},     {-20, 170, -5},   {10, -135, 100}, {89, 12, -33},
                                 {-60, -75, 140},  {179, -179, 179}, {5, 0, 0},       {0, 0, -5},
                                 {400, -500, 725}, {-1000, 30, 1}};
  const Vector3 Origin = {0, 0, 0};
  const Quaternion Turn = QuaternionNormalize({0.3f, -0.4f, 0.5f, 0.7f});
  const Transform Base = {Turn, {0, 0, 0, 0}, {1, 1, 1, 1}};
  for (const EulerRotation& Angles : Cases) {
    const Quaternion Host = EulerRotationToQuaternion(Angles);
    const Quaternion Shape = reference::ShapeRotation(Angles);
    const bool WithinATurn =
        std::fabs(Angles.Pitch) < 360 && std::fabs(Angles.Yaw) < 360 && std::fabs(Angles.Roll) < 360;
    const float Dot = Host.x * Shape.x + Host.y * Shape.y + Host.z * Shape.z + Host.w * Shape.w;
    const float Sign = Dot < 0.0f ? -1.0f : 1.0f;
    if (WithinATurn) {
      EXPECT_EQ(Sign, 1.0f) << Angles.Pitch << " " << Angles.Yaw << " " << Angles.Roll;
    }
    const float* H = &Host.x;
    const float* S = &Shape.x;
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(S[k], Sign * H[k], 2e-6f) << "component " << k << " of " << Angles.Pitch << " " << Angles.Yaw
                                              << " " << Angles.Roll;
    // Half sizes 1, 2, 3 along the shape's axes turned by the base.
    float Extent[3] = {0, 0, 0};
    for (int Axis = 0; Axis < 3; ++Axis) {
      Vector3 Unit = {0, 0, 0};
      (&Unit.x)[Axis] = 1;
      const Vector3 Row = QuaternionRotateVector(Turn, QuaternionRotateVector(Host, Unit));
      for (int c = 0; c < 3; ++c) Extent[c] += std::fabs((Axis + 1) * (&Row.x)[c]);
    }
    for (int32_t Level : RunnableLevels()) {
      PinnedLevel Pin(ShapeBoundsModule, Level);
      BoundsRecord Out;
      ComputeBoxShapeBounds(&Out, &Base, 1, &Angles, &Origin, 2, 4, 6);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR((&Out.Max.x)[c], Extent[c], 2e-5f) << "axis " << c << " " << LevelName(Level);
        EXPECT_NEAR((&Out.Min.x)[c], -Extent[c], 2e-5f) << "axis " << c << " " << LevelName(Level);
      }
    }
  }
}

}  // namespace
