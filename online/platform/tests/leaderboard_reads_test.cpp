// Leaderboard reads, writes and statistics stores through the runner,
// answered by the stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/base/online_interfaces.h"
#include "online/platform/achievements_service.h"
#include "online/platform/leaderboard_service.h"
#include "online/platform/leaderboard_tasks.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace ReadSdk = OnlineSdkController;

// The ids sit close together on purpose. StrangerId is ReaderId + 9, so a run of ids counted up
// from it never meets the reader, the rival or the third user, who alone have scores on the board.
constexpr uint64_t ReaderId = 0x0110000100000051ull;
constexpr uint64_t RivalId = ReaderId + 1;
constexpr uint64_t ThirdId = ReaderId + 2;
constexpr uint64_t StrangerId = ReaderId + 9;

// The stand-in also logs the handle an asynchronous call hands out.
bool IsHandleLine(const ReadSdk::CallEntry& Each) { return Each.Arguments.rfind("handle ", 0) == 0; }

// The arguments of every call of an interface-8 slot, in order.
std::vector<std::string> ArgumentsOfSlot(int32_t Slot) {
  // The log keeps growing through a test, so the result covers every call so far. A test with
  // several reads must compare against a count taken before the read, or look at the last element.
  std::vector<std::string> Out;
  for (const ReadSdk::CallEntry& Each : ReadSdk::GetCallLog())
    if (Each.Interface == 8 && Each.Slot == Slot && !IsHandleLine(Each)) Out.push_back(Each.Arguments);
  return Out;
}

// The slots of interface 8 called, in order, among Wanted.
std::vector<int32_t> SlotOrder(const std::vector<int32_t>& Wanted) {
  std::vector<int32_t> Out;
  for (const ReadSdk::CallEntry& Each : ReadSdk::GetCallLog()) {
    if (Each.Interface != 8 || IsHandleLine(Each)) continue;
    // The order of Wanted has no effect on the result, which follows the log. A slot listed twice
    // in Wanted would be reported twice for each call.
    for (int32_t Slot : Wanted)
      if (Each.Slot == Slot) Out.push_back(Slot);
  }
  return Out;
}

// Each call makes a new shared object, so two references to the same user are equal by value and
// not by pointer.
SharedUniqueId IdRef(uint64_t Value) { return MakeShared<PlatformUniqueId, RefMode::Plain>(PlatformUniqueId(Value)); }

class LeaderboardReadTest : public StartedPlatformServiceTest {
 protected:
  LeaderboardReadTest() : StartedPlatformServiceTest(ReaderId) {}
  void Prepare() override {
    // Descending: the rival leads with 50, the reader is second, the third
    // user last.
    ReadSdk::AddLeaderboard("Laps", 2, 1, {{ReaderId, 40}, {RivalId, 50}, {ThirdId, 10}});
    // A column's statistic is stored under board name, underscore, column name: reading column
    // "Best" of "Laps" yields this 40. The third user gets no statistics, only a score.
    ReadSdk::SetUserStat(ReaderId, "Laps_Best", 40);
    ReadSdk::SetUserStat(RivalId, "Laps_Best", 50);
    // Only the rival has a "Laps_Time", so a read that asks for the float column can be filled for
    // the rival alone.
    ReadSdk::SetUserStatFloat(RivalId, "Laps_Time", 1.5f);
  }
  void SetUp() override {
    // The base set-up has to come first, because the lines below use Service.
    StartedPlatformServiceTest::SetUp();
    // The tests reach members of the concrete class, such as Entries and RegisterRead, so the
    // interface pointer is cast down. A service of another class gives null, and the assertion
    // then ends the set-up.
    Boards = dynamic_cast<PlatformLeaderboardService*>(Service.GetLeaderboardService().Get());
    ASSERT_NE(Boards, nullptr);
    // Each finished read appends its result, so Completions records how many reads ended, in which
    // order and with what outcome.
    Boards->ReadComplete.GetDelegate().Add(
        ServiceEvent<bool>::FunctionType::CreateLambda([this](bool Ok) { Completions.push_back(Ok); }));
  }
  // Columns pair a name with a kind number. In these tests kind 1 is fetched with GetInt32 and
  // kind 7 with GetFloat; with no columns given the read asks for rows only.
  LeaderboardReadRef MakeRead(const char16_t* Name, std::vector<LeaderboardColumn> Columns = {}) {
    LeaderboardReadRef Read = MakeShared<LeaderboardRead>();
    Read->Name = InternedName(Name);
    for (const LeaderboardColumn& Column : Columns) Read->Columns.Add(Column);
    return Read;
  }
  // Waiting for the runner to go idle as well lets late work show itself. The count is a lower
  // bound, so a surplus completion doesn't hang the wait but fails the exact comparison of
  // Completions that follows it.
  bool WaitForCompletions(size_t Count) {
    return TickUntil([&] { return Completions.size() >= Count && RunnerIdle(); });
  }
  static const LeaderboardRow* RowOf(const LeaderboardReadRef& Read, uint64_t User) {
    return FindLeaderboardRow(*Read, PlatformUniqueId(User));
  }
  // Returns 0 when the board has no entry. The handle comes from the find, so tests ask for it
  // after the wait and not before.
  uint64_t HandleOf(const char16_t* Name) {
    LeaderboardEntry Entry;
    return FindLeaderboardEntry(*Boards, InternedName(Name), Entry) ? Entry.Handle : 0;
  }

  PlatformLeaderboardService* Boards = nullptr;
  std::vector<bool> Completions;
};

// Each case checks both the request sent and the rows that come back. A range is centre minus and
// plus the range with the lower end held at 1: 3 +/- 5 would be -2 to 8 and is sent as 1 to 8,
// while 50 +/- 5 is sent as 45 to 55. Around a user the two numbers are offsets instead, -10 and
// 10.
TEST_F(LeaderboardReadTest, EachReadAsksForItsRangeAndRanksItsRows) {
  struct Expected {
    uint64_t User;
    int32_t Rank;
  };
  struct Case {
    const char* Name;
    int32_t Kind;  // of LeaderboardReadRange ...
    int32_t Centre;
    int32_t Range;
    const char* Download;  // the slot-28 arguments after the handle
    std::vector<Expected> Rows;
  };
  const std::vector<Case> Cases = {
      {"range 3 +/- 5 asks 1 to 8", LeaderboardReadRange, 3, 5, "0 1 8",
       {{RivalId, 1}, {ReaderId, 2}, {ThirdId, 3}}},
      {"range 2 +/- 0", LeaderboardReadRange, 2, 0, "0 2 2", {{ReaderId, 2}}},
      {"around the user, 10 either side", LeaderboardReadAroundUser, 0, 10, "1 -10 10",
       {{RivalId, 1}, {ReaderId, 2}, {ThirdId, 3}}},
      {"friends (the own user without any)", LeaderboardReadFriends, 0, 0, "2 0 0", {{ReaderId, 2}}},
      {"a range beyond the board", LeaderboardReadRange, 50, 5, "0 45 55", {}},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Completions.clear();
    // Earlier cases have left their calls in the log, so the counts are taken before this read and
    // only the increase is checked.
    const size_t Downloads = ArgumentsOfSlot(28).size(), StatsAsked = ArgumentsOfSlot(16).size();
    LeaderboardReadRef Read = MakeRead(u"Laps", {{InternedName(u"Best"), 1}});
    bool Queued = false;
    if (Each.Kind == LeaderboardReadRange) Queued = Boards->ReadLeaderboardRange(Each.Centre, Each.Range, Read);
    if (Each.Kind == LeaderboardReadAroundUser) Queued = Boards->ReadLeaderboardAroundUser(IdRef(ReaderId), Each.Range, Read);
    // The 7 does not show up in the download, whose arguments are expected to be "2 0 0".
    if (Each.Kind == LeaderboardReadFriends) Queued = Boards->ReadLeaderboardKind2(7, Read);
    ASSERT_TRUE(Queued);
    // The state changes inside the request itself, before any tick has run.
    EXPECT_EQ(Read->ReadState, LeaderboardReadRunning);
    ASSERT_TRUE(WaitForCompletions(1));
    ASSERT_EQ(Completions, std::vector<bool>{true});
    EXPECT_EQ(Read->ReadState, LeaderboardReadDone);
    const std::vector<std::string> Calls = ArgumentsOfSlot(28);
    ASSERT_EQ(Calls.size(), Downloads + 1);
    EXPECT_EQ(Calls.back(), std::to_string(HandleOf(u"Laps")) + " " + Each.Download);
    // The range beyond the board yields no rows, yet the read still ends as done and successful:
    // an empty result is not a failure.
    ASSERT_EQ(Read->Rows.GetCount(), int32_t(Each.Rows.size()));
    for (const Expected& Row : Each.Rows) {
      const LeaderboardRow* Found = RowOf(Read, Row.User);
      ASSERT_NE(Found, nullptr) << Row.User;
      EXPECT_EQ(Found->Rank, Row.Rank);
      // Rows of a ranked download get empty values under every column.
      const VariantValue* Best = Found->Columns.Find(InternedName(u"Best"));
      ASSERT_NE(Best, nullptr);
      EXPECT_TRUE(Best->IsEmpty());
    }
    // One statistics request per row.
    EXPECT_EQ(ArgumentsOfSlot(16).size(), StatsAsked + Each.Rows.size());
  }
}

// For listed users, rows come from the slot-29 download and column values from one slot-16 request
// per user. The ranks belong to the whole board, not to the list, and one user without statistics
// is enough to fail the read while the other's values stay usable.
TEST_F(LeaderboardReadTest, AReadForUsersFillsTheirStatisticsAndRanksTheMissingOnesMinusOne) {
  LeaderboardReadRef Read = MakeRead(u"Laps", {{InternedName(u"Best"), 1}, {InternedName(u"Time"), 7}});
  DynArray<SharedUniqueId> Users;
  Users.Add(IdRef(RivalId));
  Users.Add(IdRef(StrangerId));
  ASSERT_TRUE(Boards->ReadLeaderboardForUsers(Users, Read));
  EXPECT_EQ(Read->Rows.GetCount(), 0) << "the read starts empty";
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(ArgumentsOfSlot(29), std::vector<std::string>{std::to_string(HandleOf(u"Laps")) + " 2 users"});
  // The statistics are requested in the order in which the users were listed.
  EXPECT_EQ(ArgumentsOfSlot(16), (std::vector<std::string>{std::to_string(RivalId), std::to_string(StrangerId)}));
  const LeaderboardRow* Rival = RowOf(Read, RivalId);
  ASSERT_NE(Rival, nullptr);
  EXPECT_EQ(Rival->Rank, 1);
  int32_t Best = 0;
  float Time = 0.0f;
  Rival->Columns.Find(InternedName(u"Best"))->GetInt32(Best);
  Rival->Columns.Find(InternedName(u"Time"))->GetFloat(Time);
  EXPECT_EQ(Best, 50);
  EXPECT_EQ(Time, 1.5f);
  const LeaderboardRow* Stranger = RowOf(Read, StrangerId);
  ASSERT_NE(Stranger, nullptr);
  EXPECT_EQ(Stranger->Rank, -1);
  // The stranger's statistics are missing: its values are empty and the
  // read failed, and it stays failed.
  ASSERT_NE(Stranger->Columns.Find(InternedName(u"Best")), nullptr);
  EXPECT_TRUE(Stranger->Columns.Find(InternedName(u"Best"))->IsEmpty());
  EXPECT_EQ(Read->ReadState, LeaderboardReadFailed);
  EXPECT_EQ(Completions, std::vector<bool>{false}) << "only the last user's statistics end the read";

  // The reader alone, whose statistics are all there but for the float
  // column: a column the SDK cannot give fails the read as well.
  Completions.clear();
  // This read leaves out the "Time" column, for which the reader has no statistic. "Best" is
  // there, so the read succeeds.
  LeaderboardReadRef Own = MakeRead(u"Laps", {{InternedName(u"Best"), 1}});
  DynArray<SharedUniqueId> Reader;
  Reader.Add(IdRef(ReaderId));
  ASSERT_TRUE(Boards->ReadLeaderboardForUsers(Reader, Own));
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(Completions, std::vector<bool>{true});
  EXPECT_EQ(Own->ReadState, LeaderboardReadDone);
  ASSERT_EQ(Own->Rows.GetCount(), 1);
  // The reader is alone in the list but still ranked 2, behind the rival's 50 on the board.
  EXPECT_EQ(Own->Rows[0].Rank, 2);

  // A column of a kind that cannot be read.
  Completions.clear();
  // The kind-6 column makes the read fail, but the row and its "Best" value must survive.
  LeaderboardReadRef Texts = MakeRead(u"Laps", {{InternedName(u"Best"), 1}, {InternedName(u"Name"), 6}});
  ASSERT_TRUE(Boards->ReadLeaderboardForUsers(Reader, Texts));
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(Completions, std::vector<bool>{false});
  int32_t Read40 = 0;
  Texts->Rows[0].Columns.Find(InternedName(u"Best"))->GetInt32(Read40);
  EXPECT_EQ(Read40, 40) << "the later columns are still read";
}

// Normally the last user's statistics end a read. With an empty list no such answer can arrive, so
// the read has to end by itself, and it does so as a success.
TEST_F(LeaderboardReadTest, AReadForNoUsersEndsInsteadOfWaitingForever) {
  LeaderboardReadRef Read = MakeRead(u"Laps");
  ASSERT_TRUE(Boards->ReadLeaderboardForUsers(DynArray<SharedUniqueId>(), Read));
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(Completions, std::vector<bool>{true});
  EXPECT_EQ(Read->ReadState, LeaderboardReadDone);
  EXPECT_EQ(ArgumentsOfSlot(16).size(), 0u);
}

TEST_F(LeaderboardReadTest, OnlyTheFirstHundredUsersAreAskedFor) {
  DynArray<SharedUniqueId> Users;
  // The ids run from ReaderId + 9 to ReaderId + 138, so none of them is on the board.
  for (uint64_t Index = 0; Index < 130; ++Index) Users.Add(IdRef(StrangerId + Index));
  // The download of listed users without their statistics (the read
  // around the first one's rank, who has none here).
  LeaderboardReadRef Read = MakeRead(u"Laps");
  // The task is queued directly instead of through one of the service's read methods, so the test
  // has to register the read itself.
  Boards->RegisterRead(Read);
  Service.TaskRunner->AddToFirstQueue(
      new ReadLeaderboardEntriesTask(&Service, Users, Read, LeaderboardReadAroundRank, 0, 1));
  ASSERT_TRUE(WaitForCompletions(1));
  // 130 users go in and 100 are sent. The 30 left over are not dropped from the result: they get
  // rows with rank -1, like the users who were asked for and not found.
  EXPECT_EQ(ArgumentsOfSlot(29), std::vector<std::string>{std::to_string(HandleOf(u"Laps")) + " 100 users"});
  EXPECT_EQ(Read->Rows.GetCount(), 130) << "every requested user has a row, unranked";
  for (const LeaderboardRow& Row : Read->Rows) EXPECT_EQ(Row.Rank, -1);
}

// Both requests are made before any tick, so the second waits behind one that is going to fail.
// The completions must arrive in request order, false and then true.
TEST_F(LeaderboardReadTest, AReadWhoseFindFailsEndsFailedAndTheNextRequestRuns) {
  LeaderboardReadRef Missing = MakeRead(u"Missing");
  LeaderboardReadRef Laps = MakeRead(u"Laps");
  ASSERT_TRUE(Boards->ReadLeaderboardRange(1, 2, Missing));
  ASSERT_TRUE(Boards->ReadLeaderboardRange(1, 2, Laps));
  ASSERT_TRUE(WaitForCompletions(2));
  EXPECT_EQ(Completions, (std::vector<bool>{false, true}));
  EXPECT_EQ(Missing->ReadState, LeaderboardReadFailed);
  EXPECT_EQ(Laps->ReadState, LeaderboardReadDone);
  EXPECT_EQ(ArgumentsOfSlot(28).size(), 1u) << "nothing is downloaded without a handle";

  // The board appears: the next read asks for it again and waits for that
  // find, although the board's first record ended without a handle.
  ReadSdk::AddLeaderboard("Missing", 2, 1, {{ReaderId, 3}});
  Completions.clear();
  // The read object that failed is used again. Its old failed state must not carry over into the
  // new result.
  ASSERT_TRUE(Boards->ReadLeaderboardRange(1, 2, Missing));
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(Completions, std::vector<bool>{true});
  ASSERT_EQ(Missing->Rows.GetCount(), 1);
  EXPECT_EQ(Missing->Rows[0].Rank, 1);
  // No record may stay in the finding state, neither the one from the failed find nor the one from
  // the repeated find.
  for (const LeaderboardEntry& Entry : Boards->Entries) EXPECT_NE(Entry.State, LeaderboardFinding);
}

// This kind of read takes two downloads: one for the listed users to learn the first one's rank,
// then a range around that rank. Without a rank, as for the hundred strangers above, the second
// step has no centre.
TEST_F(LeaderboardReadTest, AReadAroundARankRereadsTheRangeAroundTheFirstUsersRank) {
  LeaderboardReadRef Read = MakeRead(u"Laps");
  Boards->RegisterRead(Read);
  DynArray<SharedUniqueId> Users;
  Users.Add(IdRef(ThirdId));
  // The service's own read methods set this state. Here the task is queued by hand, so the test
  // sets it.
  Read->ReadState = LeaderboardReadRunning;
  Service.TaskRunner->AddToFirstQueue(
      new ReadLeaderboardEntriesTask(&Service, Users, Read, LeaderboardReadAroundRank, 0, 1));
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(Completions, std::vector<bool>{true});
  // The third user is ranked 3: ranks 2 to 4 are read.
  EXPECT_EQ(ArgumentsOfSlot(28), std::vector<std::string>{std::to_string(HandleOf(u"Laps")) + " 0 2 4"});
  // Rank 4 does not exist, which leaves ranks 2 and 3. The third user was in both downloads and
  // must still have only one row.
  ASSERT_EQ(Read->Rows.GetCount(), 2);
  EXPECT_NE(RowOf(Read, ReaderId), nullptr);
  EXPECT_NE(RowOf(Read, ThirdId), nullptr);
}

// One write passes through three stages: a find for each board, one statistics request with its
// writes, then an upload for each board. The uploads need the handles from the finds, so the order
// matters.
TEST_F(LeaderboardReadTest, WritesQueueFindsThenStatisticsThenUploadsInOrder) {
  std::vector<std::pair<std::u16string, bool>> Uploads;
  Boards->UploadComplete.GetDelegate().Add(
      ServiceEvent<const InternedName&, bool>::FunctionType::CreateLambda([&](const InternedName& Board, bool Ok) {
        Uploads.emplace_back(Board.ToString().GetText(), Ok);
      }));
  LeaderboardWriteRef Write = MakeShared<LeaderboardWrite>();
  Write->Boards.Add(InternedName(u"Laps"));
  Write->Boards.Add(InternedName(u"Sprint"));
  Write->Columns.SetInt32(InternedName(u"Best"), 60);
  VariantValue Text;
  Text.SetText(u"fast");
  Write->Columns.Add(InternedName(u"Note"), Text);
  // The rating column supplies the uploaded score: "Best" is 60, and 60 is the score in the
  // slot-31 arguments checked at the end.
  Write->RatingColumn = InternedName(u"Best");
  Write->UploadMethod = 1;  // replaces the score
  Write->SortOption = 2;
  Write->DisplayOption = 1;
  // The name passed first reaches no board. The finds list only "Laps" and "Sprint", which come
  // from Write->Boards.
  ASSERT_TRUE(Boards->WriteLeaderboards(InternedName(u"ignored"), PlatformUniqueId(ReaderId), Write));
  ASSERT_TRUE(TickUntil([&] { return Uploads.size() == 2 && RunnerIdle(); }));
  // Finds (created with the options mapped: sort 2 -> 2, display 1 -> 2),
  // then the statistics request and its writes, then the two uploads.
  EXPECT_EQ(ArgumentsOfSlot(22), (std::vector<std::string>{"Laps 2 2", "Sprint 2 2"}));
  // Slot 4 appears twice because the single numeric column is written once per board, as
  // "Laps_Best" and "Sprint_Best". The text column adds no call.
  EXPECT_EQ(SlotOrder({22, 16, 4, 31}), (std::vector<int32_t>{22, 22, 16, 4, 4, 31, 31}));
  EXPECT_EQ(Uploads, (std::vector<std::pair<std::u16string, bool>>{{u"Laps", true}, {u"Sprint", true}}));
  int32_t Stored = 0;
  ASSERT_TRUE(ReadSdk::GetUserStat(ReaderId, "Sprint_Best", Stored));
  EXPECT_EQ(Stored, 60) << "the numeric statistics are written although the text one is refused";
  // Method 2 replaced the reader's 40 on "Laps": the reader now leads.
  Completions.clear();
  LeaderboardReadRef Read = MakeRead(u"Laps");
  // Range 1 +/- 0 downloads rank 1 alone, so finding the reader there proves that 60 has overtaken
  // the rival's 50.
  ASSERT_TRUE(Boards->ReadLeaderboardRange(1, 0, Read));
  ASSERT_TRUE(WaitForCompletions(1));
  ASSERT_NE(RowOf(Read, ReaderId), nullptr);
  EXPECT_EQ(RowOf(Read, ReaderId)->Rank, 1);
  const std::vector<std::string> UploadCalls = ArgumentsOfSlot(31);
  ASSERT_EQ(UploadCalls.size(), 2u);
  // The arguments are the handle, the mapped method 2, the score 60 and no details.
  EXPECT_EQ(UploadCalls[0], std::to_string(HandleOf(u"Laps")) + " 2 60 0 details");
}

TEST_F(LeaderboardReadTest, AWriteWithNoBoardsStillWritesTheStatisticsAndUploadsNothing) {
  LeaderboardWriteRef Write = MakeShared<LeaderboardWrite>();
  Write->Columns.SetInt32(InternedName(u"Best"), 1);
  ASSERT_TRUE(Boards->WriteLeaderboards(InternedName(), PlatformUniqueId(ReaderId), Write));
  // No upload event will come to wait for. The runner could also be idle before the work starts,
  // so the wait includes the statistics request as proof that it ran.
  ASSERT_TRUE(TickUntil([&] { return RunnerIdle() && ArgumentsOfSlot(16).size() == 1; }));
  EXPECT_TRUE(ArgumentsOfSlot(31).empty());
  EXPECT_TRUE(ArgumentsOfSlot(4).empty()) << "no board, no column name";
}

// The entry's State follows the store: 1 while it is under way, 2 once stored, 3 when it failed. A
// user without an entry is turned away at the call, and nothing is queued.
TEST_F(LeaderboardReadTest, StatisticsStoresAreForTheOwnUserAndEndWithTheSdksReport) {
  UserStatsWrite Write;
  Write.User = PlatformUniqueId(StrangerId);
  Write.Stats.SetInt32(InternedName(u"Wins"), 3);
  EXPECT_FALSE(Boards->WriteUserStats(Write)) << "another user has no statistics entry";
  Write.User = PlatformUniqueId(ReaderId);
  std::vector<std::pair<uint64_t, bool>> Stored;
  Boards->StatsStoreComplete.AddEventDelegate(BoundFunction<void(uint64_t, bool)>::CreateLambda(
      [&](uint64_t User, bool Ok) { Stored.emplace_back(User, Ok); }));
  ASSERT_TRUE(Boards->WriteUserStats(Write));
  UserStatsEntry* Entry = Boards->FindUserStatsEntry(PlatformUniqueId(ReaderId));
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry->State, 1);
  ASSERT_TRUE(TickUntil([&] { return Entry->State != 1 && RunnerIdle(); }));
  EXPECT_EQ(Entry->State, 2);
  int32_t Wins = 0;
  // A plain statistics store uses the name as given, "Wins", without the board prefix that
  // leaderboard columns get.
  ASSERT_TRUE(ReadSdk::GetUserStat(ReaderId, "Wins", Wins));
  EXPECT_EQ(Wins, 3);
  EXPECT_EQ(Stored, (std::vector<std::pair<uint64_t, bool>>{{ReaderId, true}}));

  // Logged off, the SDK refuses the store: the task ends at once, failed.
  ReadSdk::SetLoggedOn(SdkSide::Client, false);
  // A true result means only that the store was accepted for running. The refusal shows up later,
  // as State 3 and a false in the event.
  ASSERT_TRUE(Boards->WriteUserStats(Write)) << "the entry is kept";
  ASSERT_TRUE(TickUntil([&] { return Entry->State != 1 && RunnerIdle(); }));
  EXPECT_EQ(Entry->State, 3);
  EXPECT_EQ(Stored, (std::vector<std::pair<uint64_t, bool>>{{ReaderId, true}, {ReaderId, false}}));
}

// The task is never queued here. The test binds its completion and reports the outcome by hand, so
// each outcome number can be tried without the SDK.
TEST_F(LeaderboardReadTest, OnlyOutcomeTwoStoresTheStatistics) {
  for (int32_t Outcome : {0, 1, 2, 3, 5, -1}) {
    SCOPED_TRACE(Outcome);
    UserStatsWrite Write;
    Write.User = PlatformUniqueId(ReaderId);
    StoreStatsTask Task(&Service, Write);
    // The lambda refers to Task, which is destroyed at the end of each pass. The binding must be
    // gone by then, or a later report would reach a dead object.
    Boards->BindStatsStored(&Task, BoundFunction<void(int32_t)>::CreateLambda([&](int32_t Got) { Task.Complete(Got); }));
    // Reporting an outcome runs the bound completion and also removes it, which is why the
    // unbinding below finds nothing and returns false.
    Boards->OnStatsStored(Outcome);
    EXPECT_TRUE(Task.IsComplete());
    EXPECT_EQ(Task.WasSuccessful(), Outcome == 2);
    EXPECT_FALSE(Boards->UnbindStatsStored(&Task)) << "the completion runs once";
  }
}

TEST_F(LeaderboardReadTest, TheNumberedGettersHandOutTheInterfacesTheirCallersExpect) {
  // The other layers cast getters 12, 14 and 22 to the value, auxiliary and
  // progress interfaces: the objects must be of those classes.
  EXPECT_NE(dynamic_cast<OnlineValueInterface*>(Service.GetInterfaceByNumber(12).Get()), nullptr);
  // A null request is refused with false and not dereferenced.
  EXPECT_FALSE(GetValueInterface(Service)->RequestValue(nullptr));
  EXPECT_NE(dynamic_cast<OnlineProgressInterface*>(Service.GetInterfaceByNumber(22).Get()), nullptr);
  // The number and the named getter must give the same object, not just two of the same class.
  EXPECT_EQ(Service.GetInterfaceByNumber(22).Get(), Service.GetService9().Get());
  // Getter 14 is fetched as the auxiliary interface; its id requests are refused.
  EXPECT_NE(dynamic_cast<OnlineAuxiliaryInterface*>(Service.GetInterfaceByNumber(14).Get()), nullptr);
  EXPECT_FALSE(GetAuxiliaryInterface(Service)->RequestLocalUserId(0, 1, 2, OnlineIdCompletion()));
  EXPECT_EQ(Service.GetInterfaceByNumber(9).Get(), Service.GetService4().Get());
  EXPECT_EQ(Service.GetInterfaceByNumber(10).Get(), Service.GetService5().Get());
  EXPECT_EQ(Service.GetInterfaceByNumber(62).Get(), Service.GetService11().Get());
  // Getters 4 and 16 are checked here only for returning something; the other numbers were
  // compared or cast above.
  for (int32_t Number : {4, 9, 10, 12, 14, 16, 22, 62}) EXPECT_TRUE(Service.GetInterfaceByNumber(Number).IsValid()) << Number;
}

}  // namespace
