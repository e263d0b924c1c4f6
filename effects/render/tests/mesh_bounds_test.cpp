// Particle accessors and the mesh particles' bounds: pointers into the
// current and destination buffers, a missing variable, the box padded by
// the mesh's half-size times the largest scale, and the calculator the mesh
// settings make.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "effects/render/vm_type_cache.h"
#include "effects/runtime/mesh_bounds_calculator.h"
#include "effects/runtime/renderer_settings.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/objects/objects.h"
#include "host/world/sampled_mesh.h"

namespace {

// Fills real particle sets with known rows, then checks what the accessors read and what boxes the
// calculator derives from them. Set is shared state: MakeSet or a test body replaces it, and
// anything bound to the earlier set must be bound again. Data takes one path throughout: open a
// write buffer, prepare it for a count, fill its float rows, set the instance count and end the
// write, after which readers see it as the current buffer.
class MeshBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    InitVmTypeCache();
    BuildWellKnownAttributes();
  }

  // A set with the position (and, when WithScale, the scale) attribute and
  // Count particles: position i = Positions[i], scale i = Scales[i].
  void MakeSet(const std::vector<Vector3>& Positions, const std::vector<Vector3>& Scales, bool WithScale) {
    // Rows follow the order of the Add calls: position takes float rows 0 to 2, and scale rows 3
    // to 5.
    TestLayoutBuilder Layout;
    Layout.Add(u"Particles.Position", TestVector3Type(), 3, 0);
    if (WithScale) Layout.Add(u"Particles.Scale", TestVector3Type(), 3, 0);
    // Replaces the builder's variable with the table entry that the accessor lookups in these
    // tests also pass, so index 0 must stay the position and index 1 the scale.
    Layout.Record.Variables[0] = WellKnownAttributes[44];
    if (WithScale) Layout.Record.Variables[1] = WellKnownAttributes[57];
    Set = std::make_unique<ParticleDataSet>(Layout.Record);
    const int32_t Count = int32_t(Positions.size());
    ParticleDataBuffer* Buffer = Set->BeginWriteBuffer(true);
    Set->PrepareDestinationBuffer(Count, false);
    // Each component has its own row, so positions {1, 2, 3} and {4, 5, 6} put 2 and 5 in row 1.
    // With WithScale set, Scales needs at least as many entries as Positions, because both are
    // indexed by i.
    for (int32_t i = 0; i < Count; ++i) {
      Buffer->GetFloatRow(0)[i] = Positions[size_t(i)].x;
      Buffer->GetFloatRow(1)[i] = Positions[size_t(i)].y;
      Buffer->GetFloatRow(2)[i] = Positions[size_t(i)].z;
      if (WithScale) {
        Buffer->GetFloatRow(3)[i] = Scales[size_t(i)].x;
        Buffer->GetFloatRow(4)[i] = Scales[size_t(i)].y;
        Buffer->GetFloatRow(5)[i] = Scales[size_t(i)].z;
      }
    }
    Buffer->NumInstances = Count;
    Set->EndWriteBuffer(true);
  }

  std::unique_ptr<ParticleDataSet> Set;
};

TEST_F(MeshBounds, AccessorsFollowTheCurrentBuffer) {
  MakeSet({{1, 2, 3}, {4, 5, 6}}, {}, false);
  Float3Accessor Position;
  Float3Accessor::Construct(Position, Set.get(), WellKnownAttributes[44]);
  ASSERT_TRUE(Position.IsValid());
  // The component comes first, then the particle: component 1 of particle 1 is the y of {4, 5, 6}.
  EXPECT_EQ(Position.Get(1, 1), 5.0f);
  EXPECT_EQ(Position.Destination[0], nullptr);  // no write open

  Float4Accessor Missing;
  // Entry 46 was never put in this set's layout, so the lookup has nothing to bind.
  ConstructFloat4(Missing, Set.get(), WellKnownAttributes[46]);
  EXPECT_FALSE(Missing.IsValid());
  FloatAccessor WrongWidth;  // a 3-float variable read as 1 float is fine
  ConstructFloat(WrongWidth, Set.get(), WellKnownAttributes[44]);
  EXPECT_TRUE(WrongWidth.IsValid());
  Float4Accessor TooWide;  // but not as 4
  ConstructFloat4(TooWide, Set.get(), WellKnownAttributes[44]);
  EXPECT_FALSE(TooWide.IsValid());

  // A new frame's buffer: the old pointers are stale until refreshed.
  ParticleDataBuffer* Next = Set->BeginWriteBuffer(true);
  Set->PrepareDestinationBuffer(1, false);
  Next->GetFloatRow(1)[0] = 42.0f;
  Next->NumInstances = 1;
  // Refreshed while the write is still open, which is the only time the destination pointers are
  // set.
  RefreshFloat3(Position);
  EXPECT_EQ(Position.Destination[1], Next->GetFloatRow(1));
  Set->EndWriteBuffer(true);
  // Ending the write makes Next the current buffer, so a second refresh moves the read pointers to
  // it and clears the destination ones.
  RefreshFloat3(Position);
  EXPECT_EQ(Position.Get(1, 0), 42.0f);
  EXPECT_EQ(Position.Destination[0], nullptr);

  Float3Accessor NoSet;
  Float3Accessor::Construct(NoSet, nullptr, WellKnownAttributes[44]);
  EXPECT_FALSE(NoSet.IsValid());
}

TEST_F(MeshBounds, BoundsCases) {
  struct BoundsCase {
    const char* Name;
    std::vector<Vector3> Positions;
    std::vector<Vector3> Scales;
    bool WithScale;
    // Passed to Compute separately from the number of positions written, so the first case can
    // hold one particle and still ask for none.
    int32_t Count;
    Vector3 Extent;
    uint8_t Valid;
    Vector3 Min, Max;
  };
  // In the second case the largest half-size, 2, pads each axis: the corners {0, -1, 0} and {2, 0,
  // 4} become {-2, -3, -2} and {4, 2, 6}.
  const BoundsCase Cases[] = {
      {"no particles", {{1, 1, 1}}, {}, false, 0, {1, 1, 1}, 0, BoundsDefaultVector, BoundsDefaultVector},
      {"no scale: the uniform value", {{0, 0, 0}, {2, -1, 4}}, {}, false, 2, {0.5f, 2, 1}, 1, {-2, -3, -2}, {4, 2, 6}},
      // Maxima (2, 3, 0.5) times the extent: the largest product pads every axis.
      {"the largest scale per axis", {{0, 0, 0}, {0, 0, 0}}, {{1, 3, 0.5f}, {2, 1, 0.25f}}, true, 2, {1, 1, 4}, 1,
       {-3, -3, -3}, {3, 3, 3}},
      {"all scale maxima zero: the default scale", {{0, 0, 0}}, {{0, 0, 0}}, true, 1, {1, 2, 3}, 1, {-3, -3, -3},
       {3, 3, 3}},
      {"a zero extent pads by the threshold", {{5, 5, 5}}, {}, false, 1, {0, 0, 0}, 1,
       {5 - BoundsSmallThreshold, 5 - BoundsSmallThreshold, 5 - BoundsSmallThreshold},
       {5 + BoundsSmallThreshold, 5 + BoundsSmallThreshold, 5 + BoundsSmallThreshold}},
  };
  for (const BoundsCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    MakeSet(Case.Positions, Case.Scales, Case.WithScale);
    // Made anew for each case, since MakeSet has just replaced the set that an earlier calculator
    // was bound to.
    MeshBoundsCalculator Calculator(Case.Extent);
    Calculator.Initialize(*Set);
    Calculator.Prepare();
    const BoundsRecord* Out = Calculator.Compute(*Set->CurrentBuffer, Case.Count);
    EXPECT_EQ(Out->IsValid, Case.Valid);
    EXPECT_FLOAT_EQ(Out->Min.x, Case.Min.x);
    EXPECT_FLOAT_EQ(Out->Min.y, Case.Min.y);
    EXPECT_FLOAT_EQ(Out->Min.z, Case.Min.z);
    EXPECT_FLOAT_EQ(Out->Max.x, Case.Max.x);
    EXPECT_FLOAT_EQ(Out->Max.y, Case.Max.y);
    EXPECT_FLOAT_EQ(Out->Max.z, Case.Max.z);
  }
}

TEST_F(MeshBounds, WithoutPositionsTheBoxIsEmpty) {
  TestLayoutBuilder Layout;
  // The set has a three-float variable, but not the position entry, so a matching type alone must
  // not be enough to bind.
  Layout.Add(u"Other", TestVector3Type(), 3, 0);
  Set = std::make_unique<ParticleDataSet>(Layout.Record);
  MeshBoundsCalculator Calculator({1, 1, 1});
  Calculator.BindAccessors(*Set);
  BoundsRecord Out;
  // Asks for 5 particles so that the invalid result comes from the missing position and not from a
  // zero count.
  EXPECT_EQ(Calculator.ComputeBounds(Out, 5).IsValid, 0);
}

TEST_F(MeshBounds, TheMeshSettingsMakeACalculatorWithTheMeshHalfSize) {
  auto* Settings = ConstructObject<RendererSettingsA>(GetDefaultObjectOwner());
  EXPECT_EQ(Settings->CreateBoundsCalculator(), nullptr);
  StaticMesh Mesh;
  BoxSphereBounds Bounds;
  Bounds.BoxExtent = {2, 3, 4};
  Mesh.SetBounds(Bounds);
  Settings->Mesh = &Mesh;
  std::unique_ptr<BoundsCalculator> Made(Settings->CreateBoundsCalculator());
  // The cast gives null both for no calculator and for one of another kind, so the assertion below
  // covers both.
  auto* Calculator = dynamic_cast<MeshBoundsCalculator*>(Made.get());
  ASSERT_NE(Calculator, nullptr);
  EXPECT_EQ(Calculator->Extent.x, 2.0f);
  EXPECT_EQ(Calculator->Extent.z, 4.0f);
  // Only the extent is set at creation; the accessors stay unbound until the calculator is given a
  // set.
  EXPECT_FALSE(Calculator->Position.IsValid());
  // Mesh lives on this test's stack while the settings object does not, so the pointer is cleared
  // before it would dangle.
  Settings->Mesh = nullptr;
}

}  // namespace
