// The ribbon renderer's frame: construction from its settings, grouping by
// id (int pairs included), the builder's thinning, tangents and segments,
// the U parameters and the statistics, and the snapshot's size.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/math/scalar_math.h"
#include "effects/render/effect_renderer.h"
#include "effects/render/effect_renderer_settings.h"
#include "effects/render/ribbon_data.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/render/gpu_geometry.h"
#include "host/render/platform_features.h"
#include "host/render/render_device.h"

namespace {

// Holds one particle in the order Build writes it: Position fills float rows 0 to 2, Key row 3,
// Twist row 4 and Width row 5, while the two id words go to the int rows when the layout has an
// id. The field order matters because tests initialise it by position: {{3, 0, 0}, 1.0f} sets
// Position and Key and leaves the ids at 0 and the width at 1.
struct Particle {
  Vector3 Position;
  float Key = 0.0f;
  int32_t IdA = 0, IdB = 0;
  float Twist = 0.0f, Width = 1.0f;
};

// Rows: position x, y, z; key; twist; width. Int rows: the two id words.
class RibbonFrame : public ::testing::Test {
 protected:
  // Puts aside the two values the tests replace, the runtime's own data set and the global minimum
  // segment length, so that TearDown can give them back.
  void SetUp() override {
    InitVmTypeCache();
    BuildWellKnownAttributes();
    Own = Runtime.DataSet;
    SavedMinLength = RibbonMinSegmentLength;
    // The test positions are chosen around this half unit: points 0.1 or 0.2 apart count as too
    // close, points a whole unit apart do not.
    RibbonMinSegmentLength = 0.5f;
    Settings = static_cast<EffectRendererSettingsB*>(
        ConstructObject(EffectRendererSettingsB::StaticClass(), nullptr, nullptr, 0, nullptr));
    // Starts with no binding set, so a frame finds only what Build binds afterwards.
    for (RendererAttributeBinding& Binding : Settings->Bindings) Binding.DataSet = VmVariable();
  }
  // Undoes the fixture from the user down to the used: the renderer goes before the data set its
  // snapshot reads, and the runtime gets its own set back before Set is destroyed, so it is not
  // left pointing at a dead one.
  void TearDown() override {
    Renderer.reset();
    Runtime.DataSet = Own;
    Runtime.Asset = nullptr;
    Set.reset();
    ReleaseIdleParkedDataBuffersOnRenderThread();
    // The settings object belongs to the garbage collector, so it is marked and collected rather
    // than deleted.
    Settings->MarkForDisposal();
    CollectGarbage();
    RibbonMinSegmentLength = SavedMinLength;
  }

  // KeyIsAge: the key is bound as the age (binding 3) instead of the sort
  // key (binding 8). IdKind 0: no id; 1: an int id; 2: an int pair.
  void Build(const std::vector<Particle>& Particles, bool KeyIsAge = false, int32_t IdKind = 0,
             bool TwistAndWidth = false) {
    const VmTypePair Pair = ParticleIdTypePair;
    TestLayoutBuilder Layout(u"Ribbons");
    // The order of these calls fixes both the float rows and the variable numbers used for the
    // bindings below: Pos is variable 0, Key 1, Twist 2, Width 3 and Id, when present, 4.
    Layout.Add(u"Pos", TestVector3Type(), 3, 0).Add(u"Key", TestFloatType(), 1, 0);
    Layout.Add(u"Twist", TestFloatType(), 1, 0).Add(u"Width", TestFloatType(), 1, 0);
    if (IdKind == 1) Layout.Add(u"Id", TestIntType(), 0, 1);
    if (IdKind == 2) {
      Layout.Add(u"Id", TestIntType(), 0, 2);
      // The id was added as an int with two int rows; replacing the variable gives it the pair
      // type while the two rows stay reserved.
      Layout.Record.Variables.Last() = VmVariable(InternedName(u"Id"), Pair);
    }
    Set = std::make_unique<ParticleDataSet>(Layout.Record);
    const int32_t Count = int32_t(Particles.size());
    ParticleDataBuffer* Buffer = Set->BeginWriteBuffer(true);
    // The rows are fetched after this call, which prepares the buffer for Count particles. Count
    // may be 0, as in the tests that only construct renderers.
    Set->PrepareDestinationBuffer(Count, false);
    for (int32_t i = 0; i < Count; ++i) {
      const Particle& P = Particles[size_t(i)];
      Buffer->GetFloatRow(0)[i] = P.Position.x;
      Buffer->GetFloatRow(1)[i] = P.Position.y;
      Buffer->GetFloatRow(2)[i] = P.Position.z;
      Buffer->GetFloatRow(3)[i] = P.Key;
      Buffer->GetFloatRow(4)[i] = P.Twist;
      Buffer->GetFloatRow(5)[i] = P.Width;
      if (IdKind >= 1) Buffer->GetIntRow(0)[i] = P.IdA;
      if (IdKind == 2) Buffer->GetIntRow(1)[i] = P.IdB;
    }
    // Set before EndWriteBuffer closes the write, so the finished buffer carries its particle
    // count.
    Buffer->NumInstances = Count;
    Set->EndWriteBuffer(true);
    Runtime.DataSet = Set.get();
    Runtime.Asset = &Asset;

    Settings->Bindings[0].DataSet = Set->Variables[0];
    // Binds the same Key row under one of two meanings. Bindings left by an earlier Build in the
    // same test stay set, because nothing here clears them.
    Settings->Bindings[KeyIsAge ? 3 : 8].DataSet = Set->Variables[1];
    if (TwistAndWidth) {
      Settings->Bindings[4].DataSet = Set->Variables[2];
      Settings->Bindings[5].DataSet = Set->Variables[3];
    }
    if (IdKind) Settings->Bindings[7].DataSet = Set->Variables[4];
    // The constructor copies values such as the angle and the tension, so a test that wants
    // another value afterwards must construct another renderer or write the renderer's own member.
    Renderer = std::make_unique<EffectRendererB>(0, *Settings, Runtime);
  }

  // Makes a snapshot and hands it to the renderer, which keeps it: the returned pointer is for
  // reading and holds until the next SetDynamicData. It is null when no snapshot could be made, so
  // callers check it first.
  RendererDynamicDataB* Frame() {
    RendererDynamicDataB* Data = Renderer->GenerateDynamicData(Proxy, *Settings, Runtime);
    Renderer->SetDynamicData(Data);
    return Data;
  }

  float SavedMinLength = 0.0f;
  EffectSceneProxy Proxy;
  EmitterAsset Asset;
  EmitterRuntime Runtime{nullptr};
  std::unique_ptr<ParticleDataSet> Set;
  EffectRendererSettingsB* Settings = nullptr;
  std::unique_ptr<EffectRendererB> Renderer;
  // The runtime's original data set, kept here while Runtime.DataSet points at Set.
  ParticleDataSet* Own = nullptr;
};

TEST_F(RibbonFrame, ConstructionClampsTensionAndAngle) {
  struct AngleCase {
    float Degrees;
    float Tension;
    float ExpectedRadians;
    float ExpectedTension;
  };
  // The angle of 0.25 degrees is raised to the minimum, while 0 and -3 pass through and are merely
  // converted to radians. Tension is held between 0 and RibbonMaxCurveTension, so -1 becomes 0 and
  // 7 becomes the maximum.
  const AngleCase Cases[] = {
      {0.25f, 0.5f, RibbonMinTessellationAngle * MathPi / 180.0f, 0.5f},
      {-3.0f, -1.0f, -3.0f * MathPi / 180.0f, 0.0f},
      {0.0f, 7.0f, 0.0f, RibbonMaxCurveTension},
      {15.0f, 0.0f, 15.0f * MathPi / 180.0f, 0.0f},
  };
  Build({});
  for (const AngleCase& Case : Cases) {
    Settings->TessellationAngle = Case.Degrees;
    Settings->CurveTension = Case.Tension;
    EffectRendererB Made(0, *Settings, Runtime);
    EXPECT_NEAR(Made.AngleRadians, Case.ExpectedRadians, 1.0e-6f) << Case.Degrees;
    EXPECT_EQ(Made.CurveTension, Case.ExpectedTension) << Case.Tension;
  }
}

TEST_F(RibbonFrame, TheSecondPassResourcesFollowTheDeviceAndThePlatformMask) {
  InitializeGpuDevice();
  GpuDevice* const Device = GpuDeviceInstance;
  // The mask and the device pointer are globals that the cases overwrite, so both are put aside
  // first.
  const uint64_t SavedMask = GpuGeometryPlatformMask;
  struct ResourceCase {
    const char* Name;
    bool Device;
    uint64_t Mask;
    bool Made;
  };
  // The resources need the device and the mask bit together; each failing case takes away just one
  // of the two.
  const ResourceCase Cases[] = {
      {"a device and the stand-in's mask bit", true, uint64_t(1) << PlatformCodeStandIn, true},
      {"the platform's mask bit cleared", true, 0, false},
      {"no device", false, uint64_t(1) << PlatformCodeStandIn, false},
  };
  Build({});
  for (const ResourceCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    GpuGeometryPlatformMask = Case.Mask;
    GpuDeviceInstance = Case.Device ? Device : nullptr;
    EffectRendererB Made(0, *Settings, Runtime);
    Made.CreateRenderThreadResources(nullptr);
    EXPECT_EQ(Made.SecondaryVertexBuffer.NumBytes, Case.Made ? 4u * EffectRendererB::SecondaryVertexCount : 0u);
    EXPECT_EQ(Made.SecondaryGeometry.IsInitialized(), Case.Made);
    EXPECT_EQ(Made.SecondaryGeometry.Description.AllowUpdate, Case.Made ? 1 : 0);
    // Runs for the failing cases as well: a release with nothing made must leave the buffer at 0
    // bytes and the geometry uninitialised.
    Made.ReleaseRenderThreadResources();
    EXPECT_EQ(Made.SecondaryVertexBuffer.NumBytes, 0u);
    EXPECT_FALSE(Made.SecondaryGeometry.IsInitialized());
  }
  // The last case left the device null, and the renderer below needs it to make its resources.
  GpuDeviceInstance = Device;
  GpuGeometryPlatformMask = SavedMask;
  // Destruction without a release gives both back.
  EffectRendererB Kept(0, *Settings, Runtime);
  Kept.CreateRenderThreadResources(nullptr);
  EXPECT_TRUE(Kept.SecondaryGeometry.IsInitialized());
  // The codes -1 and PlatformCodeCount lie just outside the valid range on either side, and both
  // are answered with false.
  EXPECT_FALSE(IsGpuGeometryPlatformEnabled(-1));
  EXPECT_FALSE(IsGpuGeometryPlatformEnabled(PlatformCodeCount));
}

TEST_F(RibbonFrame, NoSnapshotWithoutTwoParticlesOrAKey) {
  // A single particle has no second point to form a segment with.
  Build({{{0, 0, 0}, 0.0f}});
  EXPECT_EQ(Renderer->GenerateDynamicData(Proxy, *Settings, Runtime), nullptr);
  Build({{{0, 0, 0}, 0.0f}, {{1, 0, 0}, 1.0f}});
  // Two particles would be enough, so removing the sort key's binding is the sole reason for the
  // null here.
  Settings->Bindings[8].DataSet = VmVariable();
  EXPECT_EQ(Renderer->GenerateDynamicData(Proxy, *Settings, Runtime), nullptr);
  // The renderer has not been given a snapshot, so the size is the fixed part alone, with no
  // arrays added.
  EXPECT_EQ(Renderer->GetDynamicDataSize(), 136);
}

TEST_F(RibbonFrame, ParticlesWithinTheMinimumLengthGiveNoPoints) {
  // The whole ribbon is 0.2 long, below the minimum of 0.5, so keeping the last particle does not
  // help either. The frame still gives a snapshot, with one ribbon record and no points.
  Build({{{0, 0, 0}, 0.0f}, {{0.1f, 0, 0}, 1.0f}, {{0.2f, 0, 0}, 2.0f}});
  RendererDynamicDataB* Data = Frame();
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data->SortedIndices.GetCount(), 0);
  ASSERT_EQ(Data->Ribbons.GetCount(), 1);
  EXPECT_EQ(Data->Ribbons[0].SegmentCount, 0);  // the zeroed record
  EXPECT_EQ(Data->SegmentStarts.GetCount(), 0);
  EXPECT_EQ(Renderer->SmoothedAngle, 0.0f);
  EXPECT_EQ(Renderer->LastTotalLength, 0.0f);
}

TEST_F(RibbonFrame, TwoDistantParticlesMakeOneSegment) {
  Build({{{3, 0, 0}, 1.0f}, {{0, 0, 0}, 0.0f}});  // sorted by key: 1 then 0
  RendererDynamicDataB* Data = Frame();
  ASSERT_NE(Data, nullptr);
  ASSERT_EQ(Data->SortedIndices.GetCount(), 2);
  EXPECT_EQ(Data->SortedIndices[0], 1);
  EXPECT_EQ(Data->SortedIndices[1], 0);
  EXPECT_EQ(Data->Tangents[0].Tangent.x, 1.0f);  // not mirrored with one segment
  EXPECT_EQ(Data->Tangents[1].Tangent.x, 1.0f);
  EXPECT_EQ(Data->Tangents[1].Distance, 3.0f);
  EXPECT_EQ(Data->Ribbons[0].SegmentCount, 1);
  EXPECT_EQ(Data->Ribbons[0].FirstPosition.x, 0.0f);
  EXPECT_EQ(Data->Ribbons[0].LastPosition.x, 3.0f);
  ASSERT_EQ(Data->RibbonUv.GetCount(), RibbonUvValues);
  // Value 4 of a ribbon's U record is one over its segment count: 1 for this single segment, 1/3
  // for the three segments of the thinning test.
  EXPECT_EQ(Data->UvFloat(0, 4), 1.0f);
  EXPECT_EQ(Data->UvFirstPoint(0), 0);
  EXPECT_EQ(Renderer->LastTotalLength, 3.0f);
}

TEST_F(RibbonFrame, ThinningKeepsTheLastParticleAndMirrorsTheEndTangents) {
  // Along x with a bend at x = 2: a close particle is skipped, the last one
  // is kept although it is close.
  Build({{{0, 0, 0}, 0.0f}, {{0.2f, 0, 0}, 1.0f}, {{2, 0, 0}, 2.0f}, {{2, 2, 0}, 3.0f}, {{2, 2.1f, 0}, 4.0f}});
  // With no tension the expected tangent is the plain normalised sum of the two neighbouring
  // directions.
  Renderer->CurveTension = 0.0f;
  RendererDynamicDataB* Data = Frame();
  ASSERT_NE(Data, nullptr);
  // Particle 1 is 0.2 from particle 0 and drops out. Particle 4 is only 0.1 from particle 3 but
  // stays because it ends the ribbon.
  const std::vector<int32_t> Expected = {0, 2, 3, 4};
  ASSERT_EQ(Data->SortedIndices.GetCount(), 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Data->SortedIndices[i], Expected[size_t(i)]);
  // Distances add up along the kept points: 2, then 2 + 2 = 4, then 4 + 0.1 = 4.1.
  EXPECT_EQ(Data->Tangents[1].Distance, 2.0f);
  EXPECT_EQ(Data->Tangents[2].Distance, 4.0f);
  EXPECT_NEAR(Data->Tangents[3].Distance, 4.1f, 1e-6f);
  // The bend's tangent: the normalised sum of (1, 0, 0) and (0, 1, 0).
  EXPECT_NEAR(Data->Tangents[1].Tangent.x, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(Data->Tangents[1].Tangent.y, std::sqrt(0.5f), 1e-6f);
  // The first tangent mirrored about its own direction: 2 (t0 . t1) t0 - t1.
  const float C = std::sqrt(0.5f);
  // With t0 = (1, 0, 0) and t1 = (C, C, 0) the dot product is C, so the mirrored tangent is (2C,
  // 0, 0) - (C, C, 0) = (C, -C, 0).
  EXPECT_NEAR(Data->Tangents[0].Tangent.x, 2.0f * C - C, 1e-6f);
  EXPECT_NEAR(Data->Tangents[0].Tangent.y, -C, 1e-6f);
  EXPECT_EQ(Data->Ribbons[0].SegmentCount, 3);
  // Four points give three segments, starting at points 0, 1 and 2; the last point starts none.
  ASSERT_EQ(Data->SegmentStarts.GetCount(), 3);
  EXPECT_EQ(Data->SegmentStarts[2], 2);
  EXPECT_NEAR(Data->UvFloat(0, 4), 1.0f / 3.0f, 1e-7f);
  EXPECT_GT(Renderer->SmoothedAngle, 0.0f);
}

TEST_F(RibbonFrame, IntPairIdsThatShareTheFirstWordAreSeparateRibbons) {
  std::vector<Particle> Particles;
  for (int32_t i = 0; i < 6; ++i) {
    Particle P;
    // Odd particles lie at y = 10 and even ones at y = 0, so the two ribbons run side by side with
    // points 2 apart, too far for thinning.
    P.Position = {float(i), float(i % 2) * 10.0f, 0.0f};
    P.Key = float(i);
    // The first word is equal for all six particles; grouping by it alone would give one ribbon.
    P.IdA = 7;
    P.IdB = i % 2;
    Particles.push_back(P);
  }
  Build(Particles, false, 2);
  RendererDynamicDataB* Data = Frame();
  ASSERT_NE(Data, nullptr);
  ASSERT_EQ(Data->Ribbons.GetCount(), 2);
  // Ribbon 0 is the first id to appear (IdB 0: particles 0, 2, 4).
  EXPECT_EQ(Data->SortedIndices[0], 0);
  EXPECT_EQ(Data->SortedIndices[1], 2);
  EXPECT_EQ(Data->SortedIndices[2], 4);
  // PointRibbon is indexed by the point's place in the sorted list, not by particle: point 2 is
  // particle 4, and point 3, particle 1, opens ribbon 1.
  EXPECT_EQ(Data->PointRibbon[2], 0);
  EXPECT_EQ(Data->SortedIndices[3], 1);
  EXPECT_EQ(Data->PointRibbon[3], 1);
  EXPECT_EQ(Data->UvFirstPoint(1), 3);
  // Three points make two segments in ribbon 0, so ribbon 1 has its first point at 3 but its first
  // segment at 2.
  EXPECT_EQ(Data->Ribbons[1].FirstSegment, 2);
  EXPECT_EQ(Data->Ribbons[1].FirstPosition.y, 10.0f);
}

TEST_F(RibbonFrame, IntIdsGroupAndNoIdMakesOneRibbon) {
  std::vector<Particle> Particles;
  // i / 2 gives the ids 0, 0, 1, 1.
  for (int32_t i = 0; i < 4; ++i) Particles.push_back({{float(i), 0, 0}, float(i), i / 2, 0});
  Build(Particles, false, 1);
  EXPECT_EQ(Frame()->Ribbons.GetCount(), 2);
  // Binding 7 still names the Id variable of the first build, but this set has no such variable,
  // so the particles form one ribbon.
  Build(Particles, false, 0);
  EXPECT_EQ(Frame()->Ribbons.GetCount(), 1);
}

TEST_F(RibbonFrame, UParametersOfAnAgeKey) {
  struct UCase {
    const char* Name;
    RibbonUChannel Channel;
    bool SortKeyIsAge;
    int32_t Segments;
    // The first two keys of the ribbon and its last two. With a single segment both pairs are the
    // same two keys, as in the last case.
    float K0, K1, Kn1, Kn;
    float Scale, Offset;
  };
  // a = ((0.3 - 0.1) - 0.1) / 0.2 = 0.5; b = ((0.95 - 0.8) - 0.05) / 0.15 = 2/3.
  const float A = 0.5f, B = (0.15f - 0.05f) / 0.15f, F = 4.0f / (4.0f - (A + B));
  // Traced for the key span: scale 0.85 x 2 = 1.7 and offset 0.1 x 2 + 0.5 = 0.7. For the
  // stretched case F = 4 / (4 - 1.1667), about 1.412, which gives a scale of about 2.824 and an
  // offset of 0.5 - 0.125 x 2.824, about 0.147.
  const UCase Cases[] = {
      {"not the age: unchanged", {0.0f, 2.0f, 0.5f, 0}, false, 4, 0.1f, 0.3f, 0.8f, 0.95f, 2.0f, 0.5f},
      {"a tiling distance: unchanged", {1.0f, 2.0f, 0.5f, 0}, true, 4, 0.1f, 0.3f, 0.8f, 0.95f, 2.0f, 0.5f},
      {"key span", {0.0f, 2.0f, 0.5f, 1}, true, 4, 0.1f, 0.3f, 0.8f, 0.95f, 0.85f * 2.0f, 0.1f * 2.0f + 0.5f},
      {"stretched over the inner segments", {0.0f, 2.0f, 0.5f, 0}, true, 4, 0.1f, 0.3f, 0.8f, 0.95f, F * 2.0f,
       0.5f - (A / 4.0f) * F * 2.0f},
      // One segment from key 0 to 0.5: a = 1, b = 0, so A - (a + b) = 0.
      {"no segment left keeps scale and offset", {0.0f, 2.0f, 0.5f, 0}, true, 1, 0.0f, 0.5f, 0.0f, 0.5f, 2.0f,
       0.5f},
  };
  for (const UCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    float Scale = 0.0f, Offset = 0.0f;
    RibbonUParameters(Case.Channel, Case.SortKeyIsAge, Case.Segments, Case.K0, Case.K1, Case.Kn1, Case.Kn, Scale,
                      Offset);
    EXPECT_NEAR(Scale, Case.Scale, 1e-5f);
    EXPECT_NEAR(Offset, Case.Offset, 1e-5f);
    // Dividing by the inner segments of the last case would divide by 0, so this shows that the
    // division is not made there.
    EXPECT_TRUE(std::isfinite(Scale) && std::isfinite(Offset));
  }
}

TEST_F(RibbonFrame, StatisticsRiseAtOnceAndFallByTheLengthWeight) {
  std::vector<Particle> Bent = {{{0, 0, 0}, 0.0f}, {{1, 0, 0}, 1.0f}, {{1, 1, 0}, 2.0f}};
  Build(Bent, false, 0, true);
  // A new renderer starts from an angle of 0, so the first bent frame's average is taken whole and
  // not blended.
  Frame();
  const float FirstAngle = Renderer->SmoothedAngle;
  // Two segments of length 1 with a right angle: (0 + pi/2 x 1) / 2.
  EXPECT_NEAR(FirstAngle, 0.5f * ApproximateArcCosine(0.0f), 1e-5f);
  EXPECT_EQ(Renderer->LastTotalLength, 2.0f);
  // A straight frame of the same length: the angle falls by half.
  Build({{{0, 0, 0}, 0.0f}, {{1, 0, 0}, 1.0f}, {{2, 0, 0}, 2.0f}}, false, 0, true);
  // Build made a new renderer, so the bent frame's values are written back by hand to serve as the
  // previous frame.
  Renderer->SmoothedAngle = FirstAngle;
  Renderer->LastTotalLength = 2.0f;
  Frame();
  // The new angle is 0 and both lengths are 2, so the old angle keeps a weight of 2 / (2 + 2).
  EXPECT_NEAR(Renderer->SmoothedAngle, 0.5f * FirstAngle, 1e-5f);
}

TEST_F(RibbonFrame, TheSnapshotSizeCountsItsArrays) {
  Build({{{0, 0, 0}, 0.0f}, {{1, 0, 0}, 1.0f}, {{2, 0, 0}, 2.0f}});
  RendererDynamicDataB* Data = Frame();
  ASSERT_NE(Data, nullptr);
  // Counts capacities, not element counts: 4 bytes for each element of the four plain arrays and
  // 16 for each tangent, which is three floats of direction and a distance.
  const int32_t Expected = 136 + 4 * (Data->SegmentStarts.GetCapacity() + Data->SortedIndices.GetCapacity() +
                                      Data->PointRibbon.GetCapacity() + Data->RibbonUv.GetCapacity() +
                                      4 * Data->Tangents.GetCapacity());
  EXPECT_EQ(Renderer->GetDynamicDataSize(), Expected);
  // Makes sure the equality above was not reached with empty arrays.
  EXPECT_GT(Expected, 136);
  // The snapshot holds the buffer for the render thread until it goes.
  EXPECT_EQ(Set->CurrentBuffer->LockCount.load(), 1);
  // Replacing the snapshot with null destroys it, which gives up its lock on the buffer.
  Renderer->SetDynamicData(nullptr);
  EXPECT_EQ(Set->CurrentBuffer->LockCount.load(), 0);
}

TEST(RibbonMath, ArcCosineStaysWithinItsError) {
  // The step is 1/32, exact in binary, so the 65 samples include both -1 and 1 without rounding
  // drift.
  for (float X = -1.0f; X <= 1.0f; X += 0.03125f) EXPECT_NEAR(ApproximateArcCosine(X), std::acos(X), 1e-4f) << X;
}

}  // namespace
