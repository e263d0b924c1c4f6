// The leaderboard table: finds queued through the runner, answered by the
// stand-in, and re-requested only after a find ended without a handle.
#include "online/platform/leaderboard_service.h"

#include <gtest/gtest.h>

#include <string>

#include "online/platform/platform_service.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace BoardSdk = OnlineSdkController;

constexpr uint64_t BoardOwnId = 0x0110000100000041ull;

// The SDK calls of a slot made with Arguments (the stand-in also logs the
// call handle it hands out).
int32_t CountCallsWith(int32_t Slot, const std::string& Arguments) {
  int32_t Count = 0;
  for (const BoardSdk::CallEntry& Each : BoardSdk::GetCallLog()) {
    // The comparison yields 0 or 1, so the sum counts the log entries in which interface 8, the
    // slot and the whole argument text all match.
    Count += Each.Interface == 8 && Each.Slot == Slot && Each.Arguments == Arguments;
  }
  return Count;
}

// The board "Laps" exists with two rows, so a find for it reports an entry count of 2, and another
// name such as "Missing" ends in a failed find. Boards is a plain pointer into Service, looked up
// after the base set-up has run.
class LeaderboardServiceTest : public StartedPlatformServiceTest {
 protected:
  LeaderboardServiceTest() : StartedPlatformServiceTest(BoardOwnId) {}
  void Prepare() override {
    BoardSdk::AddLeaderboard("Laps", 1, 2, {{BoardOwnId, 40}, {BoardOwnId + 1, 30}});
  }
  void SetUp() override {
    StartedPlatformServiceTest::SetUp();
    Boards = dynamic_cast<PlatformLeaderboardService*>(Service.GetInterfaceByNumber(12).Get());
    ASSERT_NE(Boards, nullptr);
    ASSERT_EQ(Boards, Service.GetLeaderboardService().Get());
  }
  // Gives a copy of the entry as it stands at this moment. A copy taken before a tick does not
  // follow the table, so the tests call this again after waiting.
  LeaderboardEntry EntryOf(const char16_t* Name) {
    LeaderboardEntry Out;
    Out.State = 0;
    Boards->CopyEntry(InternedName(Name), Out);
    return Out;
  }
  // Waits for two things: the entry has left the finding state, and the runner has no work left.
  // The tests then count SDK calls and request again, which needs the earlier find to be over
  // completely.
  bool WaitForState(const char16_t* Name) {
    return TickUntil([&] { return EntryOf(Name).State != LeaderboardFinding && RunnerIdle(); });
  }
  // Counts straight from the table's list because a name can have two entries: a request made
  // after a failed find adds one beside the old. EntryOf would show just one of them.
  int32_t EntryCountOf(const char16_t* Name) {
    int32_t Count = 0;
    for (const LeaderboardEntry& Each : Boards->Entries) Count += Each.Name == InternedName(Name);
    return Count;
  }

  PlatformLeaderboardService* Boards = nullptr;
};

TEST(LeaderboardMapsTest, SdkNumbersMapToTheTablesAndBack) {
  struct Case {
    int32_t Value;
    int32_t Sort;
    int32_t Display;
    int32_t SortOption;
    int32_t DisplayOption;
  };
  // One number goes through four separate maps, so a row is no round trip. For display, the SDK's
  // 2 becomes the table's 1, and the table's 1 goes back as the SDK's 2. Numbers outside the known
  // range, here -1 and 4, fall back to sort 0 and display 0, and going back to 0 and 1.
  const Case Cases[] = {{-1, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {1, 1, 0, 1, 2},
                        {2, 2, 1, 2, 3},  {3, 0, 2, 0, 1}, {4, 0, 0, 0, 1}};
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Value);
    EXPECT_EQ(SortMethodFromSdk(Each.Value), Each.Sort);
    EXPECT_EQ(DisplayFormatFromSdk(Each.Value), Each.Display);
    EXPECT_EQ(SortOptionToSdk(Each.Value), Each.SortOption);
    EXPECT_EQ(DisplayOptionToSdk(Each.Value), Each.DisplayOption);
  }
}

TEST(LeaderboardNamesTest, StatisticNamesJoinTheBoardAndTheStatistic) {
  struct Case {
    const char16_t* Board;
    const char16_t* Statistic;
    const char16_t* Made;
  };
  // With "Laps_" in front this makes a name of 3005 characters, which has to come out uncut. Its
  // row leaves Made null, and the expected text is then built in the loop.
  const std::u16string Long(3000, u'x');
  const Case Cases[] = {
      {u"Laps", u"Best", u"Laps_Best"},
      {u"Laps", u"", u"Laps_"},
      {u"Zeit", u"Bestzeit\u00e4", u"Zeit_Bestzeit\u00e4"},
      {u"Laps", Long.c_str(), nullptr},
  };
  for (const Case& Each : Cases) {
    InternedName Out;
    // The function returns its own output argument, so the addresses are compared, not the names.
    EXPECT_EQ(&MakeLeaderboardStatName(Out, InternedName(Each.Board), InternedName(Each.Statistic)), &Out);
    const std::u16string Expected = Each.Made ? std::u16string(Each.Made) : u"Laps_" + Long;
    EXPECT_EQ(std::u16string(Out.ToString().GetText()), Expected);
  }
}

TEST_F(LeaderboardServiceTest, AFoundBoardKeepsItsHandleAndIsNotAskedAgain) {
  ASSERT_TRUE(Boards->RequestHandle(InternedName(u"Laps")));
  EXPECT_EQ(EntryOf(u"Laps").State, LeaderboardFinding);
  // A find in progress queues nothing more.
  ASSERT_TRUE(Boards->RequestHandle(InternedName(u"Laps")));
  EXPECT_EQ(EntryCountOf(u"Laps"), 1);
  ASSERT_TRUE(WaitForState(u"Laps"));
  const LeaderboardEntry Found = EntryOf(u"Laps");
  EXPECT_EQ(Found.State, LeaderboardFound);
  EXPECT_NE(Found.Handle, NoLeaderboardHandle);
  EXPECT_EQ(Found.EntryCount, 2);
  EXPECT_EQ(Found.SortMethod, 1);
  EXPECT_EQ(Found.DisplayFormat, 1);  // the SDK's display type 2
  EXPECT_EQ(CountCallsWith(23, "Laps"), 1);
  EXPECT_EQ(BoardSdk::CountCalls(8, 22), 0) << "the table only finds boards";
  LeaderboardEntry Copy;
  ASSERT_TRUE(FindLeaderboardEntry(*Boards, InternedName(u"Laps"), Copy));
  EXPECT_EQ(Copy.Handle, Found.Handle);
  EXPECT_FALSE(FindLeaderboardEntry(*Boards, InternedName(u"Unasked"), Copy));
  // This request comes after the find has ended with a handle. It still answers true, but adds no
  // entry and makes no second SDK call.
  ASSERT_TRUE(Boards->RequestHandle(InternedName(u"Laps")));
  EXPECT_EQ(EntryCountOf(u"Laps"), 1);
  EXPECT_EQ(CountCallsWith(23, "Laps"), 1);
}

TEST_F(LeaderboardServiceTest, AFailedFindIsAskedAgainWithANewEntry) {
  struct Case {
    const char* Name;
    bool FailCall;
  };
  const Case Cases[] = {{"an unknown board", false}, {"a failed call", true}};
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    const char16_t* Name = Each.FailCall ? u"Laps" : u"Missing";
    // Set before the request so that the failure meets this find. It covers one call, which is why
    // the second request for "Laps" succeeds, while "Missing" fails both times.
    if (Each.FailCall) BoardSdk::FailNextCall();
    ASSERT_TRUE(Boards->RequestHandle(InternedName(Name)));
    ASSERT_TRUE(WaitForState(Name));
    EXPECT_EQ(EntryOf(Name).State, LeaderboardFindFailed);
    EXPECT_EQ(EntryOf(Name).Handle, NoLeaderboardHandle);
    EXPECT_EQ(EntryOf(Name).EntryCount, 0);
    ASSERT_TRUE(Boards->RequestHandle(InternedName(Name)));
    EXPECT_EQ(EntryCountOf(Name), 2);
    // The first entry is the one found; the new find answers into it.
    ASSERT_TRUE(TickUntil([&] { return RunnerIdle(); }));
    EXPECT_EQ(EntryOf(Name).State, Each.FailCall ? LeaderboardFound : LeaderboardFindFailed);
  }
}

}  // namespace
