#include <gtest/gtest.h>

#include "online/platform/request_tasks.h"
#include "online/platform/session_records.h"
#include "platform/performance_counter.h"

namespace {

TEST(RequestTasks, TimeOutFailsOnlyAnUnansweredRequestOnceItsTimeIsUp) {
  SetPerformanceCounterOverride(5 * PerformanceCounterFrequency);
  OnlineRequestTask Waiting(nullptr), Answered(nullptr);
  Answered.Complete(true);
  const int64_t AlmostUp = int64_t((PlatformRequestTimeoutSeconds - 0.5) * double(PerformanceCounterFrequency));
  AdvancePerformanceCounterOverride(AlmostUp);
  EXPECT_FALSE(Waiting.ApplyTimeout());
  EXPECT_FALSE(Waiting.IsDone());
  AdvancePerformanceCounterOverride(PerformanceCounterFrequency);
  EXPECT_TRUE(Waiting.ApplyTimeout());
  EXPECT_TRUE(Waiting.IsDone());
  EXPECT_FALSE(Waiting.WasSuccessful());
  EXPECT_FALSE(Answered.ApplyTimeout());  // an answer stands
  EXPECT_TRUE(Answered.WasSuccessful());
  ClearPerformanceCounterOverride();
  EXPECT_GT(Waiting.StartTime, 0.0);
}

TEST(RequestTasks, FriendsListNamesPickTheirFilter) {
  const std::pair<const char16_t*, int32_t> Cases[] = {
      {FriendsListReadTask::ListNames[0], 1}, {FriendsListReadTask::ListNames[1], 2},
      {FriendsListReadTask::ListNames[2], 3}, {u"", 0}, {u"Default", 0}, {u"defaults", 0}};
  for (const auto& [Name, Filter] : Cases) EXPECT_EQ(FriendsListReadTask(nullptr, 0, String(Name)).ListFilter, Filter);
  const LeaveLobbyTask Leave(nullptr, InternedName(u"Game"), PlatformUniqueId(42));
  EXPECT_EQ(Leave.LobbyId.GetValue(), 42u);
  EXPECT_FALSE(Leave.IsComplete());
}

TEST(SessionRecords, CopiesShareTheReferencesAndSearchesStartUnmeasured) {
  OnlineSettingsEntry Entry;
  Entry.OwnerId = SharedRef<PlatformUniqueId, RefMode::Plain>(new PlatformUniqueId(7));
  Entry.Info = SharedRef<PlatformSessionInfo, RefMode::Plain>(new PlatformSessionInfo());
  Entry.OwnerName = String(u"host");
  Entry.Settings.Flags[3] = 1;
  Entry.Settings.Settings.SetInt32(InternedName(u"MapId"), 5, 2);
  {
    const OnlineSettingsEntry Copy(Entry);
    EXPECT_EQ(Copy.OwnerId.Get(), Entry.OwnerId.Get());
    EXPECT_EQ(Copy.Info.Get(), Entry.Info.Get());
    EXPECT_EQ(Copy.OwnerName, u"host");
    EXPECT_EQ(Copy.Settings.Flags[3], 1);
    int32_t Map = 0;
    EXPECT_TRUE(Copy.Settings.Settings.GetInt32(InternedName(u"MapId"), Map));
    EXPECT_EQ(Map, 5);
  }
  SessionSearchResult Result;
  EXPECT_EQ(Result.GetResultMetric(), UnmeasuredResultMetric);
  const NamedSession Named(InternedName(u"Game"), Entry);
  EXPECT_EQ(Named.HostingUserIndex, -1);
  EXPECT_EQ(Named.SessionState, 0);
  EXPECT_EQ(Named.OwnerId.Get(), Entry.OwnerId.Get());
  const SessionSearch Search;
  EXPECT_EQ(Search.QuerySettings.GetCount(), 4);
  bool Flag = true;
  EXPECT_TRUE(Search.QuerySettings.GetBool(InternedName(SessionSearch::QueryNames[2]), Flag));
  EXPECT_FALSE(Flag);
  EXPECT_EQ(Search.SearchOption, 1);
}

}  // namespace

#include "host/modules.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/sdk_wrapper_module.h"

namespace {

TEST(PlatformDeclarations, MadeBeforeMain) {
  EXPECT_EQ(StartGameServerSetting.Get(), 0);
  EXPECT_NE(StartGameServerSetting.GetEntry(), nullptr);
  EXPECT_TRUE(PlatformName1 == PlatformName2);
  EXPECT_EQ(PlatformShortText1.GetLength(), 7);
  EXPECT_EQ(PlatformShortText2.GetLength(), 6);
  EXPECT_EQ(std::char_traits<char16_t>::length(PlatformModuleName), 20u);
  EXPECT_EQ(std::char_traits<char16_t>::length(PlatformSdkModuleName), 11u);
  EXPECT_TRUE(GetModuleRegistry().IsAvailable(PlatformModuleName));
  EXPECT_TRUE(GetModuleRegistry().IsAvailable(PlatformSdkModuleName));
}

}  // namespace
