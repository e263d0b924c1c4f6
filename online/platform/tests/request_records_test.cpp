/*
 * Builds request tasks and session records directly and reads their fields back; the tasks get
 * null as their first argument. The time-out test freezes the performance counter and moves it by
 * hand, and the search test follows one shared search through its reference count. Where a task
 * copies its input, the source is changed or cleared afterwards to show it. The last tests look at
 * names, texts and module entries that exist before main runs.
 */
#include <gtest/gtest.h>

#include <string>

#include "online/platform/request_tasks.h"
#include "online/platform/session_records.h"
#include "platform/performance_counter.h"

namespace {

TEST(RequestTasks, TimeOutFailsOnlyAnUnansweredRequestOnceItsTimeIsUp) {
  // The counter is set before the tasks are made, so they start at a known, non-zero time; the
  // StartTime check at the end relies on that.
  SetPerformanceCounterOverride(5 * PerformanceCounterFrequency);
  OnlineRequestTask Waiting(nullptr), Answered(nullptr);
  Answered.Complete(true);
  // Half a second short of the limit. The later step of one full second brings the time waited to
  // the limit plus half a second, so the two calls fall on either side of it.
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
  // The override is not tied to this test's scope, so without this call later tests would still
  // read the frozen counter.
  ClearPerformanceCounterOverride();
  EXPECT_GT(Waiting.StartTime, 0.0);
}

// The names callers pass (13, 13 and 23 characters); "default" is no
// filter, so it reads every friend.
TEST(RequestTasks, FriendsListNamesPickTheirFilter) {
  // The last two names differ from a listed one by a capital and by a missing letter, so matching
  // is on the whole name and minds case.
  const std::pair<const char16_t*, int32_t> Cases[] = {
      {u"onlinePlayers", 1}, {u"inGamePlayers", 2}, {u"inGameAndSessionPlayers", 3}, {u"default", 0},
      {u"", 0},           {u"OnlinePlayers", 0}, {u"inGamePlayer", 0}};
  for (const auto& [Name, Filter] : Cases) EXPECT_EQ(FriendsListReadTask(nullptr, 0, String(Name)).ListFilter, Filter);
  const LeaveLobbyTask Leave(nullptr, InternedName(u"Game"), PlatformUniqueId(42));
  EXPECT_EQ(Leave.LobbyId.GetValue(), 42u);
  EXPECT_FALSE(Leave.IsComplete());
}

TEST(RequestTasks, SearchTasksHoldTheirSearchAndCopyOnlyBoundCallables) {
  const SessionSearchRef Search(new SessionSearch());
  SearchCompleteDelegate Source;
  int32_t Calls = 0;
  // This callback adds 1 and the later one adds 10, so a total of 11 means that each ran exactly
  // once.
  Source.AddLambda([&Calls](bool) { ++Calls; });
  Source.Add(SearchCompleteDelegate::FunctionType());  // an empty entry is refused and never copied
  Source.AddLambda([&Calls](bool) { Calls += 10; });
  {
    LobbySearchTask Lobby(nullptr, Search);
    EXPECT_EQ(Lobby.Lobbies, nullptr);  // no SDK is loaded
    EXPECT_EQ(Search.GetSharedReferenceCount(), 2);
    GameServerSearchTask Servers(nullptr, Search, Source);
    EXPECT_EQ(Search.GetSharedReferenceCount(), 3);
    Source.Clear();
    ASSERT_EQ(Servers.Callables.GetEntries().GetCount(), 2);
    Servers.Callables.Broadcast(true);
    EXPECT_EQ(Calls, 11);
    // The task answers only its own request and completes with the list.
    Servers.Request = 7;
    Servers.OnServerResponded(8, 0);
    Servers.OnServerResponded(7, 2);
    Servers.OnServerFailed(7, 3);
    EXPECT_FALSE(Servers.IsComplete());
    Servers.OnListComplete(8, 0);
    EXPECT_FALSE(Servers.IsComplete());
    Servers.OnListComplete(7, 0);
    EXPECT_TRUE(Servers.IsComplete() && Servers.WasSuccessful());
    // Only the answer for request 7 counted: the one for request 8 was ignored and the failed
    // server added nothing.
    EXPECT_EQ(Servers.ResultCount, 1);
  }
  // Both tasks have gone out of scope and given their references back, which leaves the one held
  // here.
  EXPECT_EQ(Search.GetSharedReferenceCount(), 1);
}

TEST(RequestTasks, ByteRequestsKeepTheirOwnCopies) {
  DynArray<uint8_t> Bytes;
  Bytes.Add(1);
  Bytes.Add(2);
  const ByteBlockRequestTask Block(nullptr, Bytes, PlatformUniqueId(9), String(u"save.dat"));
  Bytes[0] = 7;
  ASSERT_EQ(Block.Bytes.GetCount(), 2);
  EXPECT_EQ(Block.Bytes[0], 1);
  EXPECT_EQ(Block.Text, u"save.dat");
  int32_t Seen = -1;
  const FriendsListReadTask Friends(
      nullptr, 2, String(FriendsListReadTask::ListNames[1]),
      FriendsListCompletion::CreateLambda([&Seen](int32_t User, bool, const String&, const String&) { Seen = User; }));
  Friends.Completion.ExecuteIfBound(Friends.LocalUserIndex, true, String(), String());
  EXPECT_EQ(Seen, 2);
}

TEST(SessionRecords, CopiesShareTheReferencesAndSearchesStartUnmeasured) {
  OnlineSettingsEntry Entry;
  Entry.OwnerId = SharedRef<PlatformUniqueId, RefMode::Plain>(new PlatformUniqueId(7));
  Entry.Info = SharedRef<PlatformSessionInfo, RefMode::Plain>(new PlatformSessionInfo());
  Entry.OwnerName = String(u"host");
  Entry.Settings.Flags[3] = 1;
  Entry.Settings.Settings.SetInt32(InternedName(u"MapId"), 5, 2);
  {
    // Copying carries the name, flags and settings across but only takes another reference to the
    // id and session info, so both entries point at the same two objects.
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
  // Flag starts out true, so the false checked next must have been written by the lookup.
  EXPECT_TRUE(Search.QuerySettings.GetBool(InternedName(SessionSearch::QueryNames[2]), Flag));
  EXPECT_FALSE(Flag);
  EXPECT_EQ(Search.SearchOption, 1);
}

}  // namespace

#include "host/startup/modules.h"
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
  // Both modules must have been registered during static initialisation, since nothing in this
  // test registers them.
  EXPECT_TRUE(GetModuleRegistry().IsAvailable(PlatformModuleName));
  EXPECT_TRUE(GetModuleRegistry().IsAvailable(PlatformSdkModuleName));
}

// Each text sits in the platform's namespace under its own key, so a
// translation table finds it.
TEST(PlatformDeclarations, TextsCarryThePlatformNamespaceAndTheirKey) {
  struct Case {
    const DisplayText* Text;
    const char16_t* Key;
    const char16_t* Shown;
  };
  const Case Cases[] = {
      {&PlatformText1, u"PlatformOnline", u"PlatformOnline"},
      {&PlatformText3, u"PlatformSignIn", u"Signing in to the online platform"},
      {&PlatformText4, u"PlatformSignOut", u"Signed out of the online platform"},
      {&PlatformText6, u"PlatformLobby", u"PlatformLobby"},
  };
  for (const Case& C : Cases) {
    // Wrapping in u16string compares characters; bare char16_t pointers would be compared by
    // address.
    EXPECT_EQ(std::u16string(C.Text->GetNamespace()), u"OnlinePlatform");
    EXPECT_EQ(std::u16string(C.Text->GetKey()), std::u16string(C.Key));
    EXPECT_EQ(std::u16string(C.Text->GetText()), std::u16string(C.Shown));
  }
}

}  // namespace
