/*
 * Checks which quality levels a mask enables when asked by level, by profile, through its cached
 * answer and by profile name. An override of the profile or of one of its parents decides the
 * levels it covers; otherwise the default mask answers, and only for the current level unless the
 * all-levels switch is on. The current level, the switch and the active profile are shared by the
 * whole process, so the fixture saves and restores them and each test sets its own level first.
 */
#include "effects/runtime/quality_level_mask.h"

#include <gtest/gtest.h>

#include "host/startup/host_time.h"
#include "host/testing/text_testing.h"

namespace {

// Runs each case at a chosen current level with the all-levels switch off,
// and restores the module's quality state afterwards.
class QualityMaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedLevel = GetCurrentQualityLevel();
    SavedSwitch = AllQualityLevelsSwitch;
    SavedProfile = QualityProfileManager::Get().GetActiveProfile();
    AllQualityLevelsSwitch = 0;
  }
  void TearDown() override {
    OnQualityLevelSettingChanged(SavedLevel);
    AllQualityLevelsSwitch = SavedSwitch;
    QualityProfileManager::Get().SetActiveProfile(SavedProfile);
  }
  int32_t SavedLevel = 0;
  int32_t SavedSwitch = 0;
  const QualityProfile* SavedProfile = nullptr;
};

TEST_F(QualityMaskTest, TheDefaultPathAnswersOnlyForTheCurrentLevel) {
  OnQualityLevelSettingChanged(2);
  QualityLevelMask Mask;
  // The current level is 2, and level -1 asks for it, so 0b0100 answers true at both 2 and -1.
  // Mask 0b1100 has bit 3 set, yet level 3 is refused until the switch is on. Levels outside 0 to
  // 31, such as 32 and -2, are refused even with every bit set; 31 is the sign bit and still
  // counts.
  const struct {
    int32_t DefaultMask;
    int32_t Level;
    int32_t AllLevels;
    bool Enabled;
  } Cases[] = {
      {0b0100, 2, 0, true},   {0b0100, -1, 0, true},  {0b0100, 1, 0, false}, {0b1100, 3, 0, false},
      {0b1100, 3, 1, true},   {-1, 2, 0, true},       {-1, 32, 1, false},    {-1, -2, 1, false},
      {-1, 31, 1, true},      {-1, 1000, 1, false},
  };
  for (const auto& Case : Cases) {
    Mask.DefaultMask = Case.DefaultMask;
    AllQualityLevelsSwitch = Case.AllLevels;
    EXPECT_EQ(Mask.IsEnabledFor(nullptr, Case.Level), Case.Enabled)
        << Case.DefaultMask << " at " << Case.Level << " switch " << Case.AllLevels;
  }
}

TEST_F(QualityMaskTest, OverridesOfAProfileOrItsParentsDecideTheirLevels) {
  OnQualityLevelSettingChanged(1);
  QualityProfile Base{InternedName(u"MaskBase"), String(u"Base"), nullptr};
  QualityProfile Phone{InternedName(u"MaskPhone"), String(u"Phone"), &Base};
  QualityProfile Tablet{InternedName(u"MaskTablet"), String(u"Tablet"), &Phone};
  QualityLevelMask Mask;
  Mask.DefaultMask = -1;
  // The last number holds the levels the entry decides, the one before it their answers. Here
  // level 1 is decided and off; every other level passes on.
  Mask.Overrides.Add({Base.Name, 0, 0b0010});     // base: level 1 off
  Mask.Overrides.Add({Phone.Name, 0b1000, 0b1000});  // phone: level 3 on
  // Tablet at level 1 finds no entry of its own, then Phone's, which covers only level 3, then
  // Base's, which says off. Tablet at level 0 meets no entry that covers it and falls to the
  // default path, which refuses it because the current level is 1.
  const struct {
    const QualityProfile* Profile;
    int32_t Level;
    bool Enabled;
  } Cases[] = {
      {nullptr, 1, true},   // no profile: the default path
      {&Base, 1, false},    // the profile's own entry
      {&Phone, 1, false},   // the parent's entry decides for the child
      {&Tablet, 1, false},  // and for the grandchild
      {&Phone, 3, true},    // an override is not restricted to the current level
      {&Base, 3, false},    // the default path is
      {&Tablet, 0, false},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Mask.IsEnabledFor(Case.Profile, Case.Level), Case.Enabled)
        << (Case.Profile ? Narrow(Case.Profile->NameText) : std::string("none")) << " " << Case.Level;
  }
}

TEST_F(QualityMaskTest, CachesGoStaleWhenTheLevelChangesAndNotOtherwise) {
  OnQualityLevelSettingChanged(0);
  HostFrameStamp::Advance();
  QualityLevelMask Mask;
  QualityLevelMask::Construct(Mask, 0b10);
  EXPECT_FALSE(Mask.IsEnabledCached());
  // A change in the same frame as the fill: equal stamps are stale.
  OnQualityLevelSettingChanged(1);
  EXPECT_TRUE(Mask.IsEnabledCached());
  // The next call must fill the cache in a later frame than the level change. Without this step
  // the stamps would stay equal, the answer would count as stale, and the check after DefaultMask
  // is cleared would work out false.
  HostFrameStamp::Advance();
  EXPECT_TRUE(Mask.IsEnabledCached());
  const uint32_t Stamp = QualityLevelChangeStamp;
  OnQualityLevelSettingChanged(1);
  EXPECT_EQ(QualityLevelChangeStamp, Stamp) << "the level it already has changes nothing";
  // Writing the mask directly does not touch the cache; only a change of level does.
  Mask.DefaultMask = 0;
  EXPECT_TRUE(Mask.IsEnabledCached()) << "no change of level: the cached answer";
  QualityLevelMask Empty;
  QualityLevelMask::ConstructEmpty(Empty);
  EXPECT_EQ(Empty.Stamp, 0);
  EXPECT_TRUE(Empty.IsEnabledCached()) << "an empty mask is enabled at the current level";
  QualityLevelMask Moved(std::move(Mask));
  EXPECT_TRUE(Mask.Overrides.IsEmpty());
  EXPECT_EQ(Moved.DefaultMask, 0);
}

TEST_F(QualityMaskTest, NamedProfilesAskEveryLevelOfEveryProfileOfThatName) {
  OnQualityLevelSettingChanged(0);
  QualityProfile First{InternedName(u"MaskNamedA"), String(u"Shared"), nullptr};
  QualityProfile Second{InternedName(u"MaskNamedB"), String(u"Shared"), nullptr};
  QualityProfileManager& Manager = QualityProfileManager::Get();
  Manager.AddProfile(&First);
  Manager.AddProfile(&Second);
  QualityLevelMask Mask;
  Mask.DefaultMask = 0;
  // The entry decides all 32 levels as off, so the first profile can never answer true and the
  // result rests on the second.
  Mask.Overrides.Add({First.Name, 0, -1});        // the first disables every level
  Mask.Overrides.Add({Second.Name, 0b100, 0b100});  // the second enables level 2
  EXPECT_TRUE(Mask.IsEnabledForNamedProfile(String(u"Shared"))) << "the second profile of the name answers";
  EXPECT_FALSE(Mask.IsEnabledForNamedProfile(String(u"Missing")));
  Mask.Overrides.RemoveAt(1);
  // Without its entry the second profile falls to the default mask, which is 0, and the first is
  // still off everywhere.
  EXPECT_FALSE(Mask.IsEnabledForNamedProfile(String(u"Shared")));
  // The manager was given pointers to locals, so both must be taken out before the test returns.
  // The checks above are EXPECT, not ASSERT, so a failed one still reaches these lines.
  Manager.RemoveProfile(&First);
  Manager.RemoveProfile(&Second);
}

}  // namespace
