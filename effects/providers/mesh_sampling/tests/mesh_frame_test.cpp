// The shared frame: the normalisation recipes at their thresholds, the
// velocity scale and the resolution of mesh, level and render data.
#include "effects/providers/mesh_sampling/mesh_frame.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/providers/mesh_sampling/tests/mesh_sampling_test_support.h"

namespace {

TEST(NormalisationRecipes, AtTheirThresholds) {
  // A vector whose squared length is exactly SmallSquaredLength in floats.
  const Vector3 AtThreshold{0x1.a36e3p-15f, 0x1.6b3cc4p-14f, 0.0f};
  ASSERT_EQ(LengthSquared(AtThreshold), SmallSquaredLength);
  const Vector3 Below{0.9e-4f, 0.0f, 0.0f};
  const Vector3 Zero{0.0f, 0.0f, 0.0f};
  const Vector3 Unit{0.6f, 0.8f, 0.0f};
  struct Case {
    const char* Name;
    Vector3 (*Recipe)(const Vector3&);
    Vector3 In;
    Vector3 Expected;  // NaN x: the input scaled to unit length
  };
  const float Scaled = NAN;
  const Case Cases[] = {
      {"PlainZeroStaysZero", &NormalizePlain, Zero, Zero},
      {"PlainTinyStillNormalises", &NormalizePlain, Below, {Scaled, 0, 0}},
      {"GuardedAtThresholdIsZero", &NormalizeGuarded, AtThreshold, Zero},
      {"GuardedAboveNormalises", &NormalizeGuarded, {2e-4f, 0, 0}, {Scaled, 0, 0}},
      {"SafeAtThresholdNormalises", &NormalizeSafe, AtThreshold, {Scaled, 0, 0}},
      {"SafeBelowFallsBack", &NormalizeSafe, Below, TriangleFrameFallbackVector},
      {"SafeUnitIsUntouched", &NormalizeSafe, Unit, Unit},
      {"SafeLong", &NormalizeSafe, {0, 3, 4}, {Scaled, 0, 0}},
  };
  for (const Case& C : Cases) {
    const Vector3 Out = C.Recipe(C.In);
    if (std::isnan(C.Expected.x)) {
      const float Q = LengthSquared(C.In);
      EXPECT_TRUE(Out == C.In * ReciprocalSqrt(Q)) << C.Name;
      EXPECT_NEAR(LengthSquared(Out), 1.0f, 1e-6f) << C.Name;
    } else {
      EXPECT_TRUE(Out == C.Expected) << C.Name;
    }
  }
  // The safe recipe leaves a vector of squared length exactly 1 bit for bit.
  EXPECT_EQ(LengthSquared(Unit), UnitValue);
}

TEST(NormalisationRecipes, RotationFallsBackBelowItsThreshold) {
  EXPECT_TRUE(QuaternionNormalize({0, 0, 0, 0.99e-4f}).w == 1.0f);
  const Quaternion Kept = QuaternionNormalize({0, 0, 1e-4f, 1e-4f});  // squared length 2e-8
  EXPECT_NEAR(Kept.z, std::sqrt(0.5f), 1e-6f);
}

TEST(VelocityScale, ZeroUnlessTheFrameTimeIsPositiveAndFinite) {
  EXPECT_EQ(VelocityScale(0.5f), 2.0f);
  for (float Bad : {0.0f, -0.0f, -1.0f, INFINITY, -INFINITY, NAN}) EXPECT_EQ(VelocityScale(Bad), 0.0f) << Bad;
}

TEST(MeshSamplingFrame, ResolvesRenderDataOnlyWhenTheLevelIsReadable) {
  SampleMesh Sample;
  MeshSamplingFrame Frame;
  ResolveMeshSamplingFrame(&Sample.Instance, Frame);
  EXPECT_EQ(Frame.Component, Sample.Component);
  EXPECT_EQ(Frame.Lod, Sample.Mesh.GetLod(0));
  EXPECT_EQ(Frame.RenderData, &Sample.Mesh.GetLod(0)->GetRenderData());
  EXPECT_EQ(Frame.TriangleCount, 4);

  Sample.Instance.LodDataReadable = 0;
  ResolveMeshSamplingFrame(&Sample.Instance, Frame);
  EXPECT_FALSE(Frame.HasLodData());
  EXPECT_EQ(Frame.TriangleCount, 0);

  Sample.Instance.LodDataReadable = 1;
  Sample.Instance.LodIndex = 3;  // no such level
  ResolveMeshSamplingFrame(&Sample.Instance, Frame);
  EXPECT_FALSE(Frame.HasLodData());

  // A component without a mesh: the level's own render data, not asked of
  // the component.
  Sample.Instance.LodIndex = 0;
  Sample.Component->SetMesh(nullptr);
  ResetMeshServiceCounters();
  ResolveMeshSamplingFrame(&Sample.Instance, Frame);
  EXPECT_EQ(Frame.RenderData, &Sample.Mesh.GetLod(0)->GetRenderData());
  EXPECT_EQ(GetMeshServiceCounters().LodRenderDataQueries, 0);

  // An object of another class is no component.
  auto* Other = ConstructObject<SceneComponent>(GetDefaultObjectOwner());
  Sample.Instance.MeshComponentRef.Set(Other);
  ResolveMeshSamplingFrame(&Sample.Instance, Frame);
  EXPECT_EQ(Frame.Component, nullptr);
  EXPECT_TRUE(Frame.HasLodData());
  Other->MarkForDisposal();

  ResolveMeshSamplingFrame(nullptr, Frame);
  EXPECT_FALSE(Frame.HasLodData());
  EXPECT_EQ(Frame.Mesh, nullptr);
}

}  // namespace
