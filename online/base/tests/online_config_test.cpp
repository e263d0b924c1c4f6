#include <gtest/gtest.h>

#include <string>

#include "host/startup/config.h"
#include "host/net/named_services.h"
#include "host/startup/settings.h"
#include "host/testing/config_testing.h"
#include "online/base/online_config.h"
#include "online/base/tests/json_test_support.h"

namespace {

// The number is computed once per process: this is the one test that asks
// for it. A command-line value of 0 is ignored, a configured number without
// the override flag too, so the host's default decides; later the console
// setting changes what is answered.
TEST(ConfiguredOnlineNumber, CommandLineZeroAndUnflaggedConfigurationLeaveTheDefault) {
  ScopedCommandLine CommandLine(u"-log -OnlineNumber=0");
  ScopedConfigurationObject Config;
  Config->SetString(OnlineBaseModuleName, OnlineNumberConfigKey, u"55", nullptr);
  Config->SetString(OnlineBaseModuleName, OnlineNumberOverrideConfigKey, u"false", nullptr);
  const uint32_t PreviousDefault = GetDefaultOnlineNumber();
  SetDefaultOnlineNumber(321);
  EXPECT_EQ(GetConfiguredOnlineNumber(), 321u);
  // Computed once: a changed configuration does not change it.
  Config->SetString(OnlineBaseModuleName, OnlineNumberOverrideConfigKey, u"true", nullptr);
  EXPECT_EQ(GetConfiguredOnlineNumber(), 321u);
  // The console setting does.
  SettingEntry* Setting = GetSettingsRegistry().FindByName(OnlineNumberSettingName);
  ASSERT_NE(Setting, nullptr);
  EXPECT_TRUE(Setting->SetFromText(u"77", SetByConsole));
  EXPECT_EQ(GetConfiguredOnlineNumber(), 77u);
  SetDefaultOnlineNumber(PreviousDefault);
}

TEST(ReadConfigPairList, TrimsDelimitersAndSplitsAtTheSeparator) {
  ScopedConfigurationObject Config;
  for (const char16_t* Entry : {u"  ( A , B )  ", u"(First,Second)", u"no separator", u"Plain, pair", u"(, only second)"}) {
    Config->AddString(u"Section", u"Pairs", Entry, nullptr);
  }
  DynArray<ConfigPair> Pairs;
  ReadConfigPairList(u"Section", u"Pairs", nullptr, Pairs);
  ASSERT_EQ(Pairs.GetCount(), 5);
  const char* Expected[][2] = {{"A", "B"}, {"First", "Second"}, {"", ""}, {"Plain", "pair"}, {"", "only second"}};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(Utf8(Pairs[i].First), Expected[i][0]) << i;
    EXPECT_EQ(Utf8(Pairs[i].Second), Expected[i][1]) << i;
  }
  DynArray<ConfigPair> None;
  ReadConfigPairList(u"Section", u"Missing", nullptr, None);
  EXPECT_EQ(None.GetCount(), 0);
}

TEST(OnlineServiceEnabled, InstanceSectionsOverrideTheServiceSection) {
  ScopedConfigurationObject Config;
  EXPECT_TRUE(IsOnlineServiceEnabled(InternedName(u"Svc"), InternedName()));
  Config->SetString(u"OnlineService.Svc", ServiceEnabledConfigKey, u"false", nullptr);
  Config->SetString(u"OnlineService.Svc:Beta", ServiceEnabledConfigKey, u"true", nullptr);
  EXPECT_FALSE(IsOnlineServiceEnabled(InternedName(u"Svc"), InternedName()));
  EXPECT_FALSE(IsOnlineServiceEnabled(InternedName(u"Svc"), InternedName(u"Alpha")));
  EXPECT_TRUE(IsOnlineServiceEnabled(InternedName(u"Svc"), InternedName(u"Beta")));
}

}  // namespace
