/*
 * Tests how cull settings are chosen by quality level, combined on an effect asset, cleared and
 * moved. The selection and resolution tests build records with the fixture's helpers, whose level
 * masks decide which records count at the quality level that SetUp pins. Resolution goes in two
 * stages: the shared settings supply a base record, then one override entry replaces single limits
 * in it. The last two tests work on the records and masks directly and check which bits, list
 * entries and cached values survive.
 */
#include "effects/runtime/effect_cull_settings.h"

#include <gtest/gtest.h>

#include "effects/runtime/effect_asset.h"

namespace {

// Runs each test at quality level 0 of no profile: a mask of 0b01 is
// enabled, one of 0b10 is not.
class CullSettingsTest : public ::testing::Test {
 protected:
  // The active profile and level are process-wide, so both are read before either is changed;
  // otherwise TearDown would restore the test's own values and later tests would run with them.
  void SetUp() override {
    QualityProfileManager& Manager = QualityProfileManager::Get();
    SavedProfile = Manager.GetActiveProfile();
    SavedLevel = GetCurrentQualityLevel();
    Manager.SetActiveProfile(nullptr);
    OnQualityLevelSettingChanged(0);
  }
  void TearDown() override {
    QualityProfileManager& Manager = QualityProfileManager::Get();
    Manager.SetActiveProfile(SavedProfile);
    OnQualityLevelSettingChanged(SavedLevel);
  }

  static SettingsRecordA Record(int32_t LevelMask, uint32_t Flags, float Distance, float Instances, float NotRendered) {
    SettingsRecordA Out;
    SettingsRecordA::Reset(Out);
    QualityLevelMask::Construct(Out.Mask, LevelMask);
    // Assigned whole, so bits outside CullFlagBits pass through as well; the clear test relies on
    // this to plant 0x100.
    Out.CullFlags = Flags;
    Out.MaxCullDistance = Distance;
    Out.MaxEffectInstances = Instances;
    Out.MaxTimeNotRendered = NotRendered;
    return Out;
  }
  // OverrideBits picks which limits the entry replaces: bit 0 distance, bit 1 instances, bit 2
  // time not rendered. Flags then says whether each replaced limit is switched on.
  static SettingsRecordB Override(int32_t LevelMask, uint32_t OverrideBits, uint32_t Flags, float Distance,
                                  float Instances, float NotRendered) {
    SettingsRecordB Out;
    SettingsRecordB::Reset(Out);
    // Only the base part is assigned here, so the override bits have to be set separately
    // afterwards.
    static_cast<SettingsRecordA&>(Out) = Record(LevelMask, Flags, Distance, Instances, NotRendered);
    Out.OverrideFlags = OverrideBits;
    return Out;
  }

  const QualityProfile* SavedProfile = nullptr;
  int32_t SavedLevel = 0;
};

constexpr int32_t EnabledNow = 0b01;
constexpr int32_t DisabledNow = 0b10;

TEST_F(CullSettingsTest, TheFirstEnabledRecordIsSelectedElseTheEmptyDefault) {
  EffectSharedSettings Shared;
  Shared.SettingsRecords.Add(Record(DisabledNow, CullByDistance, 10, 0, 0));
  Shared.SettingsRecords.Add(Record(EnabledNow, LimitInstances, 0, 7, 0));
  Shared.SettingsRecords.Add(Record(EnabledNow, CullWhenNotRendered, 0, 0, 3));
  // Records 1 and 2 are both enabled, so list order decides. Comparing addresses shows that the
  // listed record itself is returned, not a copy.
  EXPECT_EQ(SelectEnabledSettingsRecord(Shared), &Shared.SettingsRecords[1]);

  Shared.SettingsRecords[1].Mask.DefaultMask = DisabledNow;
  Shared.SettingsRecords[1].Mask.Stamp = 0;  // recompute the cached answer
  Shared.SettingsRecords[2].Mask.DefaultMask = DisabledNow;
  Shared.SettingsRecords[2].Mask.Stamp = 0;
  const SettingsRecordA* Default = SelectEnabledSettingsRecord(Shared);
  ASSERT_NE(Default, nullptr);
  for (const SettingsRecordA& Listed : Shared.SettingsRecords) EXPECT_NE(Default, &Listed);
  EXPECT_EQ(Default->CullFlags & CullFlagBits, 0u);
  EXPECT_EQ(Default->MaxCullDistance, 0.0f);
  EXPECT_EQ(Default->MaxEffectInstances, 0.0f);
  EXPECT_EQ(Default->MaxTimeNotRendered, 0.0f);
  EXPECT_EQ(SelectEnabledSettingsRecord(Shared), Default) << "one process-wide default";
  // An empty list ends at the same default as a list with every record disabled.
  EffectSharedSettings None;
  EXPECT_EQ(SelectEnabledSettingsRecord(None), Default);
}

// Each case resolves a fresh asset and compares the flags and all three limits, so a limit that
// should have stayed untouched is checked too.
TEST_F(CullSettingsTest, ResolutionTakesTheSharedRecordThenTheLimitsTheFirstEnabledOverrideSets) {
  const uint32_t SharedFlags = CullByDistance | CullWhenNotRendered;
  struct Case {
    const char* Name;
    bool WithShared;
    DynArray<SettingsRecordB> Overrides;
    uint32_t Flags;
    float Distance, Instances, NotRendered;
  };
  // In the fourth case the disabled entry is skipped and the next has only bit 2 set with no
  // flags: the time becomes 9 and its flag goes off, while distance stays 100 because the third
  // entry is never applied. In the last case bit 0 is unset, so the entry's distance of 3 is
  // ignored and the cleared 0 remains.
  Case Cases[] = {
      {"shared only", true, {}, SharedFlags, 100, 0, 5},
      {"override bit 1 replaces the instance limit only",
       true,
       {Override(EnabledNow, 0b010, LimitInstances, 1, 8, 1)},
       SharedFlags | LimitInstances,
       100,
       8,
       5},
      {"override bit 0 with its flag clear turns distance culling off",
       true,
       {Override(EnabledNow, 0b001, 0, 40, 0, 0)},
       CullWhenNotRendered,
       40,
       0,
       5},
      {"a disabled entry is passed over, only the first enabled one counts",
       true,
       {Override(DisabledNow, 0b111, CullFlagBits, 1, 1, 1), Override(EnabledNow, 0b100, 0, 0, 0, 9),
        Override(EnabledNow, 0b011, CullFlagBits, 2, 2, 2)},
       CullByDistance,
       100,
       0,
       9},
      {"no shared settings: overrides over a cleared record",
       false,
       {Override(EnabledNow, 0b110, CullFlagBits, 3, 4, 6)},
       LimitInstances | CullWhenNotRendered,
       0,
       4,
       6},
  };
  for (Case& C : Cases) {
    // Declared before Asset, so it outlives the asset that points to it.
    EffectSharedSettings Shared;
    // A disabled record comes first, so its limits of 1 would show up if the shared lookup ignored
    // the masks.
    Shared.SettingsRecords.Add(Record(DisabledNow, CullFlagBits, 1, 1, 1));
    Shared.SettingsRecords.Add(Record(EnabledNow, SharedFlags, 100, 0, 5));
    EffectAsset Asset;
    Asset.SharedSettings = C.WithShared ? &Shared : nullptr;
    Asset.CullOverrides = C.Overrides;
    Asset.CullSettings = Record(EnabledNow, CullFlagBits, 77, 77, 77);  // stale values from a last refresh
    Asset.UpdateScalabilitySettings();
    EXPECT_EQ(Asset.CullSettings.CullFlags, C.Flags) << C.Name;
    EXPECT_EQ(Asset.CullSettings.MaxCullDistance, C.Distance) << C.Name;
    EXPECT_EQ(Asset.CullSettings.MaxEffectInstances, C.Instances) << C.Name;
    EXPECT_EQ(Asset.CullSettings.MaxTimeNotRendered, C.NotRendered) << C.Name;
  }
}

TEST_F(CullSettingsTest, ClearFreesTheMaskOverridesAndKeepsOtherFlagBits) {
  QualityProfile Profile{InternedName(u"CullProfile"), String(u"Cull"), nullptr};
  SettingsRecordA Settings = Record(DisabledNow, CullFlagBits | 0x100u, 5, 6, 7);
  Settings.Mask.Overrides.Add({Profile.Name, 1, 1});
  Settings.Mask.Overrides.Add({Profile.Name, 2, 2});
  SettingsRecordA::Clear(Settings);
  EXPECT_TRUE(Settings.Mask.Overrides.IsEmpty());
  // With every bit set, a cleared mask is enabled by default at each level.
  EXPECT_EQ(Settings.Mask.DefaultMask, -1);
  EXPECT_EQ(Settings.CullFlags, 0x100u);
  EXPECT_EQ(Settings.MaxCullDistance + Settings.MaxEffectInstances + Settings.MaxTimeNotRendered, 0.0f);

  // Reset follows the same rule for override bits: the three that select limits are cleared, while
  // 0x10 is kept.
  SettingsRecordB Entry = Override(EnabledNow, 0b111 | 0x10u, CullFlagBits, 1, 1, 1);
  SettingsRecordB::Reset(Entry);
  EXPECT_EQ(Entry.OverrideFlags, 0x10u);
  EXPECT_EQ(Entry.CullFlags, 0u);
}

TEST_F(CullSettingsTest, MoveAssignTakesTheSourceListUnlessBothAreTheSameMask) {
  QualityProfile Profile{InternedName(u"MoveProfile"), String(u"Move"), nullptr};
  QualityLevelMask Source;
  QualityLevelMask::Construct(Source, 0b110);
  Source.Overrides.Add({Profile.Name, 1, 1});
  Source.Stamp = 42;
  Source.CachedResult = 1;
  QualityLevelMask Target;
  // Two entries against the source's one: a final count of 1 shows that the old list was replaced,
  // not appended to.
  Target.Overrides.Add({Profile.Name, 4, 4});
  Target.Overrides.Add({Profile.Name, 8, 8});
  QualityLevelMask::MoveAssign(Target, Source);
  EXPECT_EQ(Target.DefaultMask, 0b110);
  ASSERT_EQ(Target.Overrides.GetCount(), 1);
  EXPECT_EQ(Target.Overrides[0].EnabledMask, 1);
  // The stamp and cached result travel with the mask they were computed for.
  EXPECT_EQ(Target.Stamp, 42);
  EXPECT_EQ(Target.CachedResult, 1);
  EXPECT_TRUE(Source.Overrides.IsEmpty());

  // Releasing the target's list before taking the source's would lose the entry here, since both
  // are the same object.
  QualityLevelMask::MoveAssign(Target, Target);
  ASSERT_EQ(Target.Overrides.GetCount(), 1) << "a move onto itself keeps the list";
  EXPECT_EQ(Target.DefaultMask, 0b110);
  EXPECT_EQ(Target.Stamp, 42);
}

}  // namespace
