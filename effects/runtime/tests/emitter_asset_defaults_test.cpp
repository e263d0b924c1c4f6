/*
 * Pins the values a newly constructed emitter asset carries, then checks that its fixed bounds
 * come out of an emitter whose particles supply no box. The second test goes through a whole
 * owner, from asset options to runtime, so it also covers the path by which the asset's box
 * reaches GetBounds.
 */
#include <gtest/gtest.h>

#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/testing/emitter_test_owner.h"
#include "host/objects/objects.h"

TEST(EmitterAssetDefaults, ANewAssetStartsWithValidFixedBoundsAndItsStoredValues) {
  EmitterAsset* Asset = ConstructObject<EmitterAsset>(GetDefaultObjectOwner());
  const BoundsRecord& B = Asset->FixedBounds;
  EXPECT_EQ(B.IsValid, 1);
  EXPECT_FLOAT_EQ(B.Min.x, DefaultFixedBoundsMin);
  EXPECT_FLOAT_EQ(B.Min.y, DefaultFixedBoundsMin);
  EXPECT_FLOAT_EQ(B.Min.z, -100.0f);
  EXPECT_FLOAT_EQ(B.Max.x, DefaultFixedBoundsMax);
  EXPECT_FLOAT_EQ(B.Max.y, DefaultFixedBoundsMax);
  EXPECT_FLOAT_EQ(B.Max.z, 100.0f);
  EXPECT_EQ(Asset->UseFixedBounds, 0);
  EXPECT_EQ(Asset->StoredCountA, 0);
  EXPECT_EQ(Asset->StoredCountB, 4);
  const float Fractions[5] = {0.125f, 0.25f, 0.5f, 1.0f, 1.0f};
  // Exact comparison works because these fractions are powers of two, which a float holds without
  // rounding.
  for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(Asset->StoredFractions.Values[k], Fractions[k]) << "fraction " << k;
  EXPECT_EQ(Asset->StoredOptionFlags, 1u << 2);
  EXPECT_EQ(Asset->MaxDeltaTime, 0.125f);
  EXPECT_EQ(Asset->IterationCount, 1);
  EXPECT_EQ(Asset->EmitterScale, 1.0f);
  // Comes last because B is a reference into the asset and must not be read after disposal.
  Asset->MarkForDisposal();
}

// Emitters whose particles give no box report the asset's fixed bounds,
// which a new asset has valid: a GPU emitter always, a processor emitter
// while it has no particles.
TEST(EmitterAssetDefaults, EmittersWithoutBoundsOfTheirOwnReportTheNewAssetsBox) {
  struct Case {
    const char* Label;
    uint8_t Target;
  };
  const Case Cases[] = {{"processor emitter, no particles", SimulationTargetCpu},
                        {"GPU emitter", SimulationTargetGpu}};
  for (const Case& C : Cases) {
    // A fresh owner per case keeps the emitter at index 0 and its target independent of the
    // previous case.
    TestEmitterOwner Owner;
    TestEmitterOptions Options;
    Options.Target = C.Target;
    Owner.AddEmitter(Options);
    Owner.Create();
    EmitterRuntime& Emitter = Owner.Runtime(0);
    Emitter.FinishSpawnTick();
    BoundsRecord Out;
    Emitter.GetBounds(Out);
    EXPECT_EQ(Out.IsValid, 1) << C.Label;
    // The z range of -100 to 100 is the new asset's default, so matching it shows that the box
    // came from the asset.
    EXPECT_FLOAT_EQ(Out.Min.z, -100.0f) << C.Label;
    EXPECT_FLOAT_EQ(Out.Max.z, 100.0f) << C.Label;
  }
}
