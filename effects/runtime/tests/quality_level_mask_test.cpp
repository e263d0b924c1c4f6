#include "effects/runtime/quality_level_mask.h"

#include <gtest/gtest.h>

TEST(QualityLevelMask, OverridesOfAProfileOrItsParentsDecideTheirLevels) {
  QualityProfile Base{InternedName(u"BaseProfile"), String(u"Base"), nullptr};
  QualityProfile Phone{InternedName(u"PhoneProfile"), String(u"Phone"), &Base};
  QualityLevelMask Mask;
  Mask.DefaultMask = 0b0110;  // levels 1 and 2
  Mask.Overrides.Add({&Base, 0b0001, 0b0011});   // base: level 0 on, level 1 off
  Mask.Overrides.Add({&Phone, 0b1000, 0b1000});  // phone: level 3 on
  struct Case {
    const QualityProfile* Profile;
    int32_t Level;
    bool Enabled;
  };
  const Case Cases[] = {
      {nullptr, 0, false}, {nullptr, 1, true}, {nullptr, 3, false}, {&Base, 0, true}, {&Base, 1, false},
      {&Base, 2, true},    {&Phone, 3, true},  {&Phone, 1, false},  {&Phone, 0, true}, {nullptr, 40, false},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Mask.IsEnabledFor(C.Profile, C.Level), C.Enabled)
        << (C.Profile ? "profile " : "none ") << C.Level;
  }
}

TEST(QualityLevelMask, TheCachedAnswerFollowsProfileAndLevelChanges) {
  QualityProfileManager& Manager = QualityProfileManager::Get();
  const QualityProfile* SavedProfile = Manager.GetActiveProfile();
  const int32_t SavedLevel = Manager.GetQualityLevel();
  QualityProfile Console{InternedName(u"ConsoleProfile"), String(u"Console"), nullptr};
  Manager.AddProfile(&Console);
  Manager.SetActiveProfile(nullptr);
  Manager.SetQualityLevel(0);
  QualityLevelMask Mask;
  QualityLevelMask::Construct(Mask, 0b10);
  EXPECT_FALSE(Mask.IsEnabledCached());
  Manager.SetQualityLevel(1);
  EXPECT_TRUE(Mask.IsEnabledCached()) << "a level change is seen";
  Mask.Overrides.Add({&Console, 0, 0b10});
  EXPECT_TRUE(Mask.IsEnabledCached()) << "cached until the next change";
  Manager.SetActiveProfile(&Console);
  EXPECT_FALSE(Mask.IsEnabledCached());
  EXPECT_FALSE(Mask.IsEnabledForNamedProfile(InternedName(u"ConsoleProfile")));
  EXPECT_TRUE(Mask.IsEnabledForNamedProfile(InternedName(u"UnknownProfile"))) << "no such profile: the default";
  QualityLevelMask Empty;
  QualityLevelMask::ConstructEmpty(Empty);
  EXPECT_TRUE(Empty.IsEnabledCached()) << "-1 enables every level";
  Manager.RemoveProfile(&Console);
  Manager.SetActiveProfile(SavedProfile);
  Manager.SetQualityLevel(SavedLevel);
}
