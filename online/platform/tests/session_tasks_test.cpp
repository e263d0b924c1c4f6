/*
 * Steps the platform session tasks by hand against a scripted SDK and checks both the calls they
 * make and the state they leave. A task is built over a service, ticked with TickOnWorker until it
 * reports completion, then handed to FinishOnMainThread, which applies the outcome to the session
 * service or the search. Between ticks a test plays the other side: it feeds SDK events, completes
 * held calls, pumps callbacks or moves a task's start time back to force a time-out. The SDK
 * script and its call log are shared by the whole process, so the fixture resets them around its
 * tests and counts are often taken as differences. The later tests call the overlay, presence,
 * invitation and deferred-completion code directly, without a task.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/startup/modules.h"
#include "host/testing/text_testing.h"
#include "online/actions/testing/time_bounds.h"
#include "online/base/online_config.h"
#include "online/platform/tests/platform_test_ids.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/deferred_completions.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/sdk_wrapper_module.h"
#include "online/platform/overlay_service.h"
#include "online/platform/session_service.h"
#include "online/platform/session_tasks.h"
#include "online/platform/session_texts.h"
#include "online/platform/tests/counting_search.h"
#include "online/platform/ticket_service.h"
#include "online/base/online_interfaces.h"
#include "online/sdk/online_sdk_controller.h"

namespace session_tasks_test {

namespace Sdk = OnlineSdkController;

// Cuts each UTF-16 unit down to one char, so the result is right only for ASCII text such as the
// key constants. The pointer must not be null and the text must end in a zero unit, since that
// unit is what stops the loop.
std::string Narrow(const char16_t* Fixed) {
  std::string Out;
  for (const char16_t* At = Fixed; *At; ++At) Out.push_back(char(*At));
  return Out;
}

constexpr uint64_t ServerId = 0x0190000000000009ull;
// Server records in the list tests carry this same number, so they match the application the
// scripted SDK reports.
constexpr uint32_t Application = 0x00ABCDEFu;

// The tasks stepped by hand on the test thread, over a service whose SDK
// sides are up and whose session view is a session service.
class SessionTasksTest : public ::testing::Test {
 protected:
  // Scripts the SDK before the module is loaded and the two sides are started. Only the client
  // side is marked as logged on, so a server start has to log on by itself. If an ASSERT fails
  // here, gtest skips the test body but still runs TearDown.
  void SetUp() override {
    Sdk::Reset();
    Sdk::SetAllInterfacesPresent();
    Sdk::SetOwnId(SelfId);
    Sdk::SetServerId(ServerId);
    Sdk::SetLoggedOn(SdkSide::Client, true);
    Sdk::SetApplicationId(Application);
    ASSERT_NE(GetModuleRegistry().Load(PlatformSdkModuleName), nullptr);
    ASSERT_TRUE(Service.StartClientSdk());
    ASSERT_TRUE(Service.StartServerSdk());
    auto Made = MakeShared<PlatformSessionService>(Service);
    // Sessions is a borrowed pointer. The reference stored in Service.SessionState keeps the
    // object alive, so the pointer is good until TearDown resets that reference.
    Sessions = Made.Get();
    Service.SessionState = Made;
  }
  // Takes things down in the reverse of SetUp: the session service first, then the SDK side
  // handles, then the module, and the script last. Service is a member of the fixture, so it still
  // exists while the parts built over it are released.
  void TearDown() override {
    Service.SessionState.Reset();
    Service.ServerStateHandle.Reset();
    Service.ClientStateHandle.Reset();
    GetModuleRegistry().Unload(PlatformSdkModuleName);
    Sdk::Reset();
  }
  // The slots of interface 12 called since the log was last read.
  std::vector<int32_t> ServerCalls() {
    std::vector<int32_t> Out;
    const std::vector<Sdk::CallEntry> Log = Sdk::GetCallLog();
    for (size_t Index = Seen; Index < Log.size(); ++Index)
      if (Log[Index].Interface == 12) Out.push_back(Log[Index].Slot);
    // Moves past entries of other interfaces as well, so a call reports just what is new. With 5
    // entries in the log Seen becomes 5 and the next call starts at index 5. A bare ServerCalls()
    // is therefore how a test discards earlier calls.
    Seen = Log.size();
    return Out;
  }
  std::string KeyValue(const std::string& Key) {
    for (const auto& Pair : Sdk::GetServerKeyValues())
      if (Pair.first == Key) return Pair.second;
    // A marker instead of an empty string, so that a key never published can be told from one
    // published with empty text.
    return "<missing>";
  }

  OnlinePlatformService Service{InternedName(u"Platform"), InternedName(u"Tasks")};
  PlatformSessionService* Sessions = nullptr;
  // Index into the SDK call log of the first entry ServerCalls has not looked at yet.
  size_t Seen = 0;
  const InternedName Game{u"Game"};
};

// Follows one server start through its whole life: the first tick sets the server up, the two SDK
// reports let the second tick complete it, and the finish publishes the details. The exact call
// lists matter, because an added, dropped or reordered call on interface 12 fails the test.
TEST_F(SessionTasksTest, ServerStartCallsAndPublishedDetails) {
  OnlineSettingsRecord Settings;
  // The two counts are published as one sum: 10 + 2 gives the 12 expected under slot 12 below.
  Settings.CountFirst = 10;
  Settings.CountSecond = 2;
  // Flags are published as a bit mask, flag 0 giving 1 and flag 9 giving 512. Both are set here,
  // yet the text expected below is "1" and not "513", because the start replaces flag 9 with the
  // server's own secure mode.
  Settings.Flags[0] = Settings.Flags[9] = 1;
  Settings.BuildNumber = 42;
  // The last argument is the setting's kind, which decides where it is published. Kind 1 goes to
  // the key-value pairs alone, kind 2 also reaches the short text of slot 21, and kind 3 reaches
  // the pairs and the long text of slot 22 but not the short one.
  Settings.Settings.SetText(InternedName(ServerMapSettingName), String(u"Harbour"), 2);
  Settings.Settings.SetInt32(InternedName(ServerBotCountSettingName), 3, 2);
  Settings.Settings.SetText(InternedName(u"MODEA"), String(u"duel"), 2);
  Settings.Settings.SetText(InternedName(u"PRIVATEKEY"), String(u"p"), 1);
  Settings.Settings.SetText(InternedName(u"LONGONLY"), String(u"l"), 3);
  NamedSession* Session = Sessions->AddNamedSessionFromSettings(Game, Settings);
  // This name is not the one published: the session has no owner id, so the server's id takes over
  // and slot 14 is expected to hold its decimal digits.
  Session->OwnerName = String(u"Serveur \u00e9t\u00e9");
  Session->SessionState = SessionStateCreating;
  // Drops the calls made while SetUp started the service, so the next list holds the task's own
  // calls only.
  ServerCalls();

  CreateServerSessionTask Task(&Service, Game, true);
  Task.TickOnWorker();
  EXPECT_EQ(ServerCalls(), (std::vector<int32_t>{3, 1, 2, 4, 8, 6, 40, 39, 41})) << "logs on when it is not";
  ASSERT_FALSE(Task.IsComplete()) << "the server has not reported itself connected and ready yet";
  // The reports go to the session service, not to the task. They set its GameServerIdKnown and
  // GameServerReady, and the task learns of them on its next tick.
  Sessions->HandleSdkEvent(SdkIdEvent(&Service, 101, PlatformUniqueId(ServerId)));
  Sessions->HandleSdkEvent(SdkStatusEvent(&Service, 115, 1));
  Task.TickOnWorker();
  ASSERT_TRUE(Task.IsComplete() && Task.WasSuccessful());
  EXPECT_EQ(ServerCalls(), (std::vector<int32_t>{8, 10}));
  EXPECT_EQ(Sdk::GetServerText(1), ServerProduct);
  int64_t Value = 0;
  EXPECT_TRUE(Sdk::GetServerValue(4, Value) && Value == 1) << "dedicated from flag 3";
  EXPECT_TRUE(Sdk::GetServerValue(40, Value) && Value == -1);

  Task.FinishOnMainThread();
  // Read after the finish and after the list above was consumed, so these are the calls of
  // FinishOnMainThread alone.
  const std::vector<int32_t> Calls = ServerCalls();
  const std::vector<int32_t> Published = {14, 12, 23, 16, 15, 13, 21, 22, 19};
  // std::search asks for the published slots as one unbroken run in this order, but lets other
  // calls come before or after it. It is an ASSERT because the value checks that follow mean
  // nothing if the details were not sent.
  ASSERT_TRUE(std::search(Calls.begin(), Calls.end(), Published.begin(), Published.end()) != Calls.end());
  // Without an owner the server's id owns the session, and names it when
  // the command line gives no nickname.
  EXPECT_EQ(Sdk::GetServerText(14), std::to_string(ServerId));
  EXPECT_TRUE(Sdk::GetServerValue(12, Value) && Value == 12);
  EXPECT_EQ(Sdk::GetServerText(15), "Harbour");
  EXPECT_TRUE(Sdk::GetServerValue(13, Value) && Value == 3);
  EXPECT_EQ(KeyValue(Narrow(FlagsKey)), "1") << "flag 9 follows the server's secure mode (off)";
  EXPECT_EQ(KeyValue(Narrow(OwnerIdKey)), std::to_string(ServerId)) << "the server's id owns the session";
  EXPECT_EQ(KeyValue("MAPNAME"), "<missing>") << "the two special settings are not pairs";
  EXPECT_EQ(KeyValue("NUMBOTS"), "<missing>");
  EXPECT_EQ(KeyValue("MODEA"), "duel");
  EXPECT_EQ(KeyValue("PRIVATEKEY"), "p");
  EXPECT_EQ(KeyValue("LONGONLY"), "l");
  const std::string Tags = Sdk::GetServerText(21);
  EXPECT_NE(Tags.find("MODEA:duel"), std::string::npos);
  EXPECT_EQ(Tags.find("PRIVATEKEY"), std::string::npos) << "kind 1 only in the pairs";
  EXPECT_EQ(Tags.find("LONGONLY"), std::string::npos) << "kind 3 not in the short text";
  const std::string Data = Sdk::GetServerText(22);
  EXPECT_NE(Data.find("LONGONLY=l"), std::string::npos);
  EXPECT_EQ(Data.find("PRIVATEKEY"), std::string::npos);
  EXPECT_EQ(Sessions->FindNamedSession(Game)->SessionState, SessionStateCreated);
  EXPECT_EQ(Sessions->FindNamedSession(Game)->Info->SessionKind, SessionKindHostedServer);
  EXPECT_EQ(Sdk::CountCalls(1, 19), 1) << "the game is advertised";
}

// Calls PublishServerDetails directly, without a task or a stored session, so the entry is
// published as it stands. That is why the owner name survives here and the flags text is 1 + 512 =
// "513".
TEST_F(SessionTasksTest, PublishedTextsKeepTheirBoundsAndParticipantsTheirScores) {
  OnlineSettingsEntry Session;
  Session.OwnerName = String(u"Serveur \u00e9t\u00e9");
  Session.Settings.Flags[0] = Session.Settings.Flags[9] = 1;
  // Pairs of kind 2: a long one that does not fit the short text, then a
  // short one that still does.
  Session.Settings.Settings.SetText(InternedName(u"AFILLER"), String(std::u16string(100, u'a')), 2);
  // Counts against a short text that stays below 128 characters: "AFILLER:" with its 100 letters
  // is already 108, so 80 more letters cannot fit, while ",C:c" needs just 4. A piece that does
  // not fit is passed over and does not end the list.
  Session.Settings.Settings.SetText(InternedName(u"BIGGER"), String(std::u16string(80, u'b')), 2);
  Session.Settings.Settings.SetText(InternedName(u"C"), String(u"c"), 2);
  // Builds 40 distinct names from a letter and a run of x: index 0 gives LONGAx, 25 gives LONGZx,
  // 26 gives LONGAxx and 39 gives LONGNxx. With 80 letters of value each they come to roughly
  // 3,500 characters, well past the 2,048 the long text must stay under.
  for (int32_t Index = 0; Index < 40; ++Index)
    Session.Settings.Settings.SetText(InternedName(String(u"LONG").Append(String(std::u16string(1, u'A' + Index % 26)))
                                                      .Append(String(std::u16string(Index / 26 + 1, u'x')))
                                                      .GetText()),
                                      String(std::u16string(80, u'z')), 3);
  DynArray<ServerParticipantEntry> Players;
  // Scores are cut toward zero and then stored unsigned: 12.9 becomes 12, and -3.7 becomes -3,
  // which wraps to 4294967293. The middle entry has id 0 and must leave no gap, so the third
  // player is expected at index 1.
  Players.Add({MakeShared<PlatformUniqueId, RefMode::Plain>(SelfId), String(u"one"), 12.9f});
  Players.Add({MakeShared<PlatformUniqueId, RefMode::Plain>(uint64_t(0)), String(u"nobody"), 5.0f});
  Players.Add({MakeShared<PlatformUniqueId, RefMode::Plain>(SelfId + 1), String(u"two"), -3.7f});
  PublishServerDetails(&Players, Session);
  // Each accented letter becomes the two bytes C3 A9. The t can follow the escape directly because
  // it is not a hexadecimal digit; a letter from a to f there would be read as part of the escape.
  EXPECT_EQ(Sdk::GetServerText(14), "Serveur \xC3\xA9t\xC3\xA9") << "texts go as UTF-8";
  EXPECT_EQ(KeyValue(Narrow(FlagsKey)), "513");
  const std::string Tags = Sdk::GetServerText(21);
  EXPECT_LT(Tags.size(), 128u);
  EXPECT_EQ(Tags.find("BIGGER"), std::string::npos);
  EXPECT_NE(Tags.find(",C:c"), std::string::npos) << "a later, shorter piece is still taken";
  EXPECT_LT(Sdk::GetServerText(22).size(), 2048u);
  // The lower bound shows that the text was filled up to near its limit, and not dropped or cut
  // early once one piece failed to fit.
  EXPECT_GT(Sdk::GetServerText(22).size(), 1500u);
  const std::vector<Sdk::ServerParticipant> Shown = Sdk::GetServerParticipants();
  ASSERT_EQ(Shown.size(), 2u) << "an invalid id is skipped";
  EXPECT_EQ(Shown[0].Score, 12u);
  EXPECT_EQ(Shown[1].Score, uint32_t(-3));
}

// Runs a start that cannot succeed up to its time-out, then a stop for the same name. The log-on
// itself works, but the SDK gives no valid server id and no reports arrive, so the start keeps
// waiting.
TEST_F(SessionTasksTest, ServerStartAndStopTimeOuts) {
  Sdk::SetServerId(0);  // logged on, but without a valid id
  Sessions->AddNamedSessionFromSettings(Game, OnlineSettingsRecord());
  CreateServerSessionTask Start(&Service, Game);
  Start.TickOnWorker();
  Start.TickOnWorker();
  EXPECT_FALSE(Start.IsComplete());
  // Pushing the start time one second further back than the limit makes the next tick see an
  // expired request, with no real waiting in the test.
  Start.StartTime -= PlatformRequestTimeoutSeconds + 1.0;
  Start.TickOnWorker();
  EXPECT_TRUE(Start.IsComplete());
  EXPECT_FALSE(Start.WasSuccessful());
  Start.FinishOnMainThread();
  EXPECT_EQ(Sessions->FindNamedSession(Game), nullptr) << "a failed start removes the session";

  // The session is already gone at this point, as the failed start removed it. The stop still runs
  // its withdraw and log-off calls and completes within one tick, so it does not depend on a named
  // session.
  StopServerSessionTask Stop(&Service, Game);
  ServerCalls();
  Stop.TickOnWorker();
  EXPECT_TRUE(Stop.IsComplete() && Stop.WasSuccessful());
  EXPECT_EQ(ServerCalls(), (std::vector<int32_t>{39, 7, 8}));
}

// No session is added under the name, so the start has nothing to host. It waits for the time-out
// without touching interface 12, and the empty call list after the last tick shows that giving up
// makes no server call either.
TEST_F(SessionTasksTest, AServerStartWithoutItsSessionHostsNothing) {
  ServerCalls();
  CreateServerSessionTask Start(&Service, Game, true);
  Start.TickOnWorker();
  Start.TickOnWorker();
  EXPECT_FALSE(Start.IsComplete());
  EXPECT_TRUE(ServerCalls().empty()) << "no server set-up, log-on or advertising";
  Start.StartTime -= PlatformRequestTimeoutSeconds + 1.0;
  Start.TickOnWorker();
  EXPECT_TRUE(Start.IsComplete());
  EXPECT_FALSE(Start.WasSuccessful());
  EXPECT_TRUE(ServerCalls().empty());
}

// The start is done only once the SDK has told both that the server is
// connected and that it is ready; a report of not ready holds it back.
TEST_F(SessionTasksTest, AServerStartWaitsForTheServersConnectedAndReadyReports) {
  struct Case {
    const char* Name;
    bool Connected;
    int32_t ReadyStatus;  // -1: no ready report
    bool Up;
  };
  // One session serves all the cases. The tasks below are not handed to FinishOnMainThread,
  // because finishing a failed start would remove the session the next case needs.
  Sessions->AddNamedSessionFromSettings(Game, OnlineSettingsRecord());
  for (const Case& Each : {Case{"no report", false, -1, false}, Case{"connected only", true, -1, false},
                           Case{"ready only", false, 1, false}, Case{"connected, reported not ready", true, 0, false},
                           Case{"connected and ready", true, 1, true}}) {
    SCOPED_TRACE(Each.Name);
    // These two values live in the session service and outlast a task. Without clearing them, a
    // case would see the reports of the case before it and could complete too early.
    Sessions->GameServerIdKnown = 0;
    Sessions->GameServerReady = 0;
    CreateServerSessionTask Start(&Service, Game, true);
    Start.TickOnWorker();
    if (Each.Connected) Sessions->HandleSdkEvent(SdkIdEvent(&Service, 101, PlatformUniqueId(ServerId)));
    if (Each.ReadyStatus >= 0) Sessions->HandleSdkEvent(SdkStatusEvent(&Service, 115, uint8_t(Each.ReadyStatus)));
    Start.TickOnWorker();
    // A second tick after the reports, so that a start expected to stay open is shown to be held
    // back and not merely one tick late.
    Start.TickOnWorker();
    EXPECT_EQ(Start.IsComplete(), Each.Up);
    EXPECT_EQ(Start.WasSuccessful(), Each.Up);
  }
}

// Compares who forgets the server's id. After a normal log-off the finish leaves the id in place;
// after a time-out the finish clears both the known mark and the id itself, even though the task
// failed.
TEST_F(SessionTasksTest, AStopThatTimesOutStillForgetsTheServer) {
  struct Case {
    const char* Name;
    bool StaysLoggedOn;
    bool Succeeds;
    bool IdKept;
  };
  for (const Case& Each : {Case{"logged off at once", false, true, true},
                           Case{"still logged on at the time-out", true, false, false}}) {
    SCOPED_TRACE(Each.Name);
    // Set again for each case, because the stop in the first case logs the scripted server off.
    Sdk::SetLoggedOn(SdkSide::Server, true);
    Sessions->GameServerIdKnown = 1;
    Sessions->GameServerId = MakeShared<PlatformUniqueId, RefMode::Plain>(ServerId);
    StopServerSessionTask Stop(&Service, Game);
    // A server that does not log off: its log-off step already ran.
    if (Each.StaysLoggedOn) Stop.Started = true;
    Stop.TickOnWorker();
    if (Each.StaysLoggedOn) {
      Stop.TickOnWorker();
      EXPECT_FALSE(Stop.IsComplete());
      Stop.StartTime -= PlatformRequestTimeoutSeconds + 1.0;
      Stop.TickOnWorker();
    }
    ASSERT_TRUE(Stop.IsComplete());
    EXPECT_EQ(Stop.WasSuccessful(), Each.Succeeds);
    Stop.FinishOnMainThread();
    EXPECT_EQ(Sessions->GameServerIdKnown != 0, Each.IdKept);
    EXPECT_EQ(Sessions->GameServerId.IsValid(), Each.IdKept);
  }
}

// Updates one lobby with two members three times. It is joinable only when flag 1 is set and there
// is room. A limit of 2 + 0 is full with two members, 3 + 1 leaves two places, and the same 3 + 1
// with flag 1 off is closed again.
TEST_F(SessionTasksTest, UpdatingAFullLobbyMakesItUnjoinable) {
  Sdk::LobbyScript Lobby;
  Lobby.Owner = SelfId;
  Lobby.Members = {SelfId, 0x0110000100000077ull};
  Lobby.MemberLimit = 4;
  const uint64_t Id = 0x0186000000000060ull;
  Sdk::AddLobby(Id, Lobby);
  OnlineSettingsRecord Old;
  Old.Flags[6] = 1;
  // A setting the new record lacks. As a 32-bit integer it is stored in the lobby under "GONE_i",
  // and the update must write that key with empty text so members do not go on reading the old
  // value.
  Old.Settings.SetInt32(InternedName(u"GONE"), 1, 2);
  NamedSession* Session = Sessions->AddNamedSessionFromSettings(Game, Old);
  auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
  Info->SessionKind = SessionKindLobby;
  Info->SessionId = PlatformUniqueId(Id);
  Session->Info = Info;
  struct Case {
    int32_t Public, Private;
    bool Flag1, Joinable;
  } Cases[] = {{2, 0, true, false}, {3, 1, true, true}, {3, 1, false, false}};
  for (const Case& Each : Cases) {
    // Flag 6 is left unset in the new record on purpose of the check below: the update has to
    // carry it over from the session's current settings.
    OnlineSettingsRecord New;
    New.CountFirst = Each.Public;
    New.CountSecond = Each.Private;
    New.Flags[0] = 1;
    New.Flags[1] = Each.Flag1;
    UpdateLobbyTask Task(&Service, Game, New, true);
    Task.TickOnWorker();
    // The pointer difference is the index of the case in the array and labels a failure. It relies
    // on the loop taking Each by reference, since a copy would not lie inside Cases.
    EXPECT_TRUE(Task.IsComplete() && Task.WasSuccessful()) << &Each - Cases;
    Sdk::LobbyScript After;
    ASSERT_TRUE(Sdk::GetLobby(Id, After));
    EXPECT_EQ(After.Joinable, Each.Joinable) << &Each - Cases;
    EXPECT_EQ(After.MemberLimit, Each.Public + Each.Private) << &Each - Cases;
    EXPECT_EQ(Sessions->FindNamedSession(Game)->Settings.Flags[6], 1) << "the session keeps its kind";
    bool Cleared = false;
    for (const auto& Pair : After.Data) Cleared = Cleared || (Pair.first == "GONE_i" && Pair.second.empty());
    EXPECT_TRUE(Cleared) << "the old keys are overwritten";
  }
  // An update for a name with no session completes as failed on its first tick and does not wait
  // for a time-out.
  UpdateLobbyTask Missing(&Service, InternedName(u"Missing"), Old, true);
  Missing.TickOnWorker();
  EXPECT_TRUE(Missing.IsComplete() && !Missing.WasSuccessful());
}

TEST_F(SessionTasksTest, ALobbyCountTheListDoesNotHoldEndsTheSearchAtOnce) {
  Sdk::LobbyScript Lobby;
  Lobby.Owner = 0x0110000100000077ull;
  Lobby.Members = {Lobby.Owner};
  Sdk::AddLobby(0x0186000000000072ull, Lobby);
  auto Search = MakeShared<SessionSearch, RefMode::Plain>();
  Search->SearchState = 1;
  Search->SearchOption = 5;
  LobbySearchTask Task(&Service, Search);
  // The list's answer claims two thousand million lobbies.
  Sdk::SetCallsHeld(true);
  Task.TickOnWorker();
  ASSERT_NE(Task.CallHandle, 0u);
  const SdkResult510 Corrupt{INT32_MAX};
  ASSERT_TRUE(Sdk::CompleteCall(Task.CallHandle, 510, &Corrupt, sizeof(Corrupt), false));
  const auto Start = std::chrono::steady_clock::now();
  // Four ticks are plenty for an answer that is already there. The loop ends once State reaches 2,
  // and its fixed bound keeps a stuck task from hanging the test.
  for (int32_t Step = 0; Step < 4 && Task.State < 2; ++Step) Task.TickOnWorker();
  // The time limit catches a walk over the claimed 2,147,483,647 entries. The count has to be cut
  // to what the list really holds before it is used as a loop bound or a size.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(), 2.0);
  EXPECT_GE(Task.State, 2);
  EXPECT_LE(Task.PendingLobbyIds.GetCount(), 1) << "only a lobby the list holds";
}

TEST_F(SessionTasksTest, FindLobbiesSkipsJoinedLobbiesAndForeignIds) {
  Sdk::LobbyScript Lobby;
  Lobby.Owner = 0x0110000100000077ull;
  Lobby.Members = {Lobby.Owner};
  const uint64_t Joined = 0x0186000000000070ull;
  Sdk::AddLobby(Joined, Lobby);
  Sessions->JoinedLobbies.Add(PlatformUniqueId(Joined));
  const uint64_t Other = 0x0186000000000071ull;
  Sdk::AddLobby(Other, Lobby);
  auto Search = MakeShared<SessionSearch, RefMode::Plain>();
  Search->SearchState = 1;
  Search->SearchOption = 5;
  LobbySearchTask Task(&Service, Search);
  // The steps on the test thread; the SDK answers in the client's
  // run-callbacks, pumped here by hand.
  for (int32_t Step = 0; Step < 20 && Task.State != 3; ++Step) {
    // Each round lets the task send its next request and then lets the SDK answer it, so the state
    // moves on only if both halves run in turn.
    Task.TickOnWorker();
    GetSdkEntries().RunClientCallbacks();
  }
  ASSERT_EQ(Task.State, 3);
  Task.TickOnWorker();
  EXPECT_FALSE(Task.IsComplete()) << "waits for the lobby's data";
  // No runner here: count the data answer as its handler does.
  Sessions->LobbyDataCount.fetch_add(1);
  Task.TickOnWorker();
  ASSERT_TRUE(Task.IsComplete());
  EXPECT_TRUE(Task.WasSuccessful());
  ASSERT_EQ(Task.PendingLobbyIds.GetCount(), 1) << "the joined lobby is not looked at";
  EXPECT_EQ(Task.PendingLobbyIds[0].GetValue(), Other);
  EXPECT_EQ(Sdk::CountCalls(5, 28), 1) << "only the other lobby's data is asked for";

  // The finish keeps only lobby ids (kind 8 with bit 50).
  Task.PendingLobbyIds.Add(PlatformUniqueId(0x0110000100000077ull));  // a user
  Task.PendingLobbyIds.Add(PlatformUniqueId(0x0182000000000070ull));  // kind 8, no bit 50
  // Of the three ids, 0x0110... is of kind 1 and 0x0182... has bit 49 but not bit 50, so both are
  // dropped. The remaining 0x0186... passes the id test, but its script carries no session data,
  // so the search still ends with no result. The search state goes from 1 to 2 all the same.
  Task.FinishOnMainThread();
  EXPECT_EQ(Search->Results.GetCount(), 0);
  EXPECT_EQ(Search->SearchState, 2);
}

// A lobby search asks the SDK for no more lobbies than it keeps (its
// search option); an option of 0 or below sets no such limit.
TEST_F(SessionTasksTest, ALobbySearchAsksForNoMoreLobbiesThanItKeeps) {
  Sdk::LobbyScript Lobby;
  Lobby.Owner = 0x0110000100000077ull;
  Lobby.Members = {Lobby.Owner};
  // Three lobbies, with ids ending in 90, 91 and 92, so limits of 2 and 1 visibly shorten the list
  // while no limit gives 3.
  for (uint64_t Id = 0x0186000000000090ull; Id < 0x0186000000000093ull; ++Id) Sdk::AddLobby(Id, Lobby);
  struct Case {
    int32_t Option;
    const char* Told;  // the arguments of slot 10, null when it is not called
    int32_t Listed;
  };
  const Case Cases[] = {{2, "2", 2}, {1, "1", 1}, {0, nullptr, 3}, {-4, nullptr, 3}};
  for (const Case& Each : Cases) {
    auto Search = MakeShared<SessionSearch, RefMode::Plain>();
    Search->SearchState = 1;
    Search->SearchOption = Each.Option;
    LobbySearchTask Task(&Service, Search);
    // The log grows over all four cases, so the calls of one case are the difference from this
    // count.
    const int32_t Before = Sdk::CountCalls(5, 10);
    for (int32_t Step = 0; Step < 20 && Task.State < 2; ++Step) {
      Task.TickOnWorker();
      GetSdkEntries().RunClientCallbacks();
    }
    ASSERT_EQ(Task.State, 2) << Each.Option;
    EXPECT_EQ(Sdk::CountCalls(5, 10) - Before, Each.Told ? 1 : 0) << Each.Option;
    if (Each.Told) {
      std::string Told;
      // Reads the whole log and keeps overwriting Told, which leaves the arguments of the latest
      // call, the one made for this case.
      for (const Sdk::CallEntry& Call : Sdk::GetCallLog())
        if (Call.Interface == 5 && Call.Slot == 10) Told = Call.Arguments;
      EXPECT_EQ(Told, Each.Told) << Each.Option;
    }
    EXPECT_EQ(Task.PendingLobbyIds.GetCount(), Each.Listed) << Each.Option;
  }
}

// The search tasks finish the results they keep, once, only when they
// succeeded with at least one: a lobby search and a server-list search.
TEST_F(SessionTasksTest, SearchTasksFinishTheResultsTheyKeep) {
  // A lobby whose data is a whole description of this build.
  OnlineSettingsEntry Theirs;
  Theirs.OwnerId = MakeShared<PlatformUniqueId, RefMode::Plain>(0x0110000100000077ull);
  Theirs.OwnerName = String(u"Rival");
  Theirs.Settings.Flags[6] = 1;
  // The build number has to equal the one configured here for the lobby to be kept as a result.
  Theirs.Settings.BuildNumber = int32_t(GetConfiguredOnlineNumber());
  auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
  Info->PeerAddress =
      MakeShared<SessionPeerAddress, RefMode::Plain>(SessionPeerAddress{PlatformUniqueId(0x0110000100000077ull), 7});
  Theirs.Info = Info;
  Sdk::LobbyScript Lobby;
  Lobby.Owner = 0x0110000100000077ull;
  Lobby.Members = {Lobby.Owner};
  // Turns the description into the same key-value texts a hosting side would publish, so the
  // search reads back what the session code itself writes.
  for (const auto& Pair : SettingsKeyValueTexts(Theirs)) {
    Utf8ConversionBuffer Key(Pair.Key.GetText());
    Utf8ConversionBuffer Value(Pair.Value.GetText());
    // The buffers may give a null pointer, and building a std::string from null is undefined, so
    // empty text is put in its place.
    Lobby.Data.emplace_back(Key.GetData() ? Key.GetData() : "", Value.GetData() ? Value.GetData() : "");
  }
  const uint64_t Listed = 0x0186000000000080ull;
  Sdk::AddLobby(Listed, Lobby);

  struct Case {
    const char* Name;
    bool Lobbies;
    bool Succeeded;
    int32_t Found;
    int32_t Finished;
  };
  const Case Cases[] = {
      {"a lobby search that found one", true, true, 1, 1}, {"a failed lobby search", true, false, 1, 0},
      {"a server search that found two", false, true, 2, 1}, {"a server search that found none", false, true, 0, 0},
      {"a failed server search", false, false, 2, 0},
  };
  for (const Case& Each : Cases) {
    auto* Search = new CountingSearch;
    // Held owns the search, and the plain pointer beside it is kept to reach the Finished counter
    // of the derived type. Held must live as long as the pointer is used.
    const SessionSearchRef Held(Search);
    Search->SearchOption = 5;
    Search->SearchState = 1;
    if (Each.Lobbies) {
      LobbySearchTask Task(&Service, Held);
      // The results are put straight into the task and Complete is called by hand, with no ticks,
      // so this case looks at FinishOnMainThread alone.
      for (int32_t Index = 0; Index < Each.Found; ++Index) Task.PendingLobbyIds.Add(PlatformUniqueId(Listed));
      Task.Complete(Each.Succeeded);
      Task.FinishOnMainThread();
    } else {
      GameServerSearchTask Task(&Service, Held, SearchCompleteDelegate());
      for (int32_t Index = 0; Index < Each.Found; ++Index) {
        SessionSearchResult Result;
        // The metrics are added in falling order, 40 and then 39, so finding 39 first afterwards
        // proves that the finish sorts the results in rising order.
        Result.Session.ResultMetric = 40 - Index;
        Task.Found.Add(std::move(Result));
      }
      Task.Complete(Each.Succeeded);
      Task.FinishOnMainThread();
    }
    // A failed task drops what it had collected: two servers found but not succeeded still leave
    // the results empty and the search unfinished.
    EXPECT_EQ(Search->Results.GetCount(), Each.Succeeded ? Each.Found : 0) << Each.Name;
    EXPECT_EQ(Search->Finished, Each.Finished) << Each.Name;
    if (Search->Results.GetCount() == 2) {
      EXPECT_EQ(Search->Results[0].GetResultMetric(), 39) << Each.Name << ": the nearest first";
    }
  }
}

// Checks how a server-list search ends: at once with success when no results are wanted, at once
// with failure when there is no list to ask, and by the quiet limit when nothing answers.
TEST_F(SessionTasksTest, ServerListEndingRules) {
  // No SDK list: a zero handle still ends successfully when an end rule
  // holds in that step (here: the search wants no results).
  auto Search = MakeShared<SessionSearch, RefMode::Plain>();
  Search->SearchOption = 0;
  Service.ClientStateHandle.Reset();
  GameServerSearchTask Full(nullptr, Search, SearchCompleteDelegate());
  Full.TickOnWorker();
  EXPECT_TRUE(Full.IsComplete() && Full.WasSuccessful());
  Search->SearchOption = 3;
  GameServerSearchTask Empty(nullptr, Search, SearchCompleteDelegate());
  Empty.TickOnWorker();
  EXPECT_TRUE(Empty.IsComplete());
  EXPECT_FALSE(Empty.WasSuccessful()) << "zero handle and no end rule";
  // The quiet limit ends a search that hears nothing.
  ASSERT_TRUE(Service.StartClientSdk());
  GameServerSearchTask Quiet(&Service, Search, SearchCompleteDelegate());
  Quiet.TickOnWorker();
  ASSERT_FALSE(Quiet.IsComplete());
  // The step count only bounds the test. The search must end by itself, once its Elapsed value has
  // reached the quiet limit.
  for (int32_t Step = 0; Step < 200 && !Quiet.IsComplete(); ++Step) Quiet.TickOnWorker();
  EXPECT_TRUE(Quiet.IsComplete() && Quiet.WasSuccessful());
  EXPECT_GE(Quiet.Elapsed, ServerListQuietLimit);
  EXPECT_EQ(Quiet.Request, 0u) << "released";
}

// Every pending response holds an open query at the SDK. Removing a response must close its query
// too, so the count of open queries is compared with the list after each step.
TEST_F(SessionTasksTest, RemovedResponsesCancelTheirQueriesFirst) {
  // The tag must name the configured build, or AddServerResult would pass the record over and open
  // no query.
  const std::string Build = "version:" + std::to_string(GetConfiguredOnlineNumber());
  auto Search = MakeShared<SessionSearch, RefMode::Plain>();
  Search->SearchOption = 8;
  GameServerSearchTask Task(&Service, Search, SearchCompleteDelegate());
  // The task is never ticked here, so the list interface it would use for its queries is put in by
  // hand.
  Task.Servers = GetSdkInterface<SdkServerListInterface>(SdkContext6);
  ASSERT_NE(Task.Servers, nullptr);
  for (uint32_t Index = 0; Index < 3; ++Index) {
    SdkServerRecord Record{};
    Record.Ip = 0x0A000010u + Index;
    Record.QueryPort = 27015;
    Record.Responded = 1;
    Record.Application = Application;
    Record.ServerId = ServerId + Index;
    // The record starts zeroed and one byte is left untouched at the end, so the text is
    // terminated even if strncpy fills the rest.
    std::strncpy(Record.Tags, Build.c_str(), sizeof(Record.Tags) - 1);
    Sdk::AddServer(Record, false, true, {{"a", "b"}});
    Task.AddServerResult(Record);
  }
  ASSERT_EQ(Task.PendingQueries.GetCount(), 3);
  ASSERT_EQ(Sdk::GetOpenServerQueryCount(), 3);
  // Start 2 with count 2 would need four entries and there are three. The range is refused whole,
  // with no entry removed and no query cancelled, as is the negative start after it.
  EXPECT_FALSE(Task.RemoveResponses(Task.PendingQueries, 2, 2, true)) << "a range past the end";
  EXPECT_FALSE(Task.RemoveResponses(Task.PendingQueries, -1, 1, true));
  EXPECT_EQ(Sdk::GetOpenServerQueryCount(), 3);
  EXPECT_FALSE(Task.RemoveResponseForServer(PlatformUniqueId(ServerId + 7)));
  ASSERT_TRUE(Task.RemoveResponseForServer(PlatformUniqueId(ServerId + 1)));
  EXPECT_EQ(Sdk::GetOpenServerQueryCount(), 2);
  ASSERT_EQ(Task.PendingQueries.GetCount(), 2);
  EXPECT_EQ(Task.PendingQueries[0]->ServerId, PlatformUniqueId(ServerId));
  EXPECT_EQ(Task.PendingQueries[1]->ServerId, PlatformUniqueId(ServerId + 2)) << "the later ones move down";
  // Takes out the entry at index 1, the third server, and leaves the first with its query still
  // open.
  ASSERT_TRUE(Task.RemoveResponses(Task.PendingQueries, 1, 1, false));
  EXPECT_EQ(Sdk::GetOpenServerQueryCount(), 1);
  EXPECT_EQ(Task.PendingQueries.GetCount(), 1);
}

// The voice and value interfaces as the session steps reach them.
class RecordingVoice final : public OnlineVoiceInterface {
 public:
  void EnableLocalUser(int32_t LocalUserIndex) override { Started.push_back(LocalUserIndex); }
  std::vector<int32_t> Started;
};
class RecordingValues final : public OnlineValueInterface {
 public:
  bool RequestValue(const uint64_t* Value) override {
    // A null pointer is noted as a value with all bits set, so the test can see such a request
    // without reading through the pointer.
    Asked.push_back(Value ? *Value : ~uint64_t(0));
    return true;
  }
  std::vector<uint64_t> Asked;
};

TEST_F(SessionTasksTest, SessionChangesReachTheVoiceValueAndUserStatusInterfaces) {
  // The three interfaces are reached through plain pointers, while the references stored in
  // Service.Interfaces own them. The pointers can be used only as long as those references stay in
  // place.
  auto* Voice = new RecordingVoice();
  // The voice getter reaches the seventh reference; marked started, the
  // recording stands in for the platform's voice interface.
  Service.Interfaces[OnlinePlatformService::Service7] = OnlineInterfaceRef(Voice);
  Service.Service7Started = true;
  auto* Values = new RecordingValues();
  Service.Interfaces[OnlinePlatformService::LeaderboardService] = OnlineInterfaceRef(Values);
  auto* Tickets = new PlatformTicketService(&Service);
  Service.Interfaces[OnlinePlatformService::Service11] = OnlineInterfaceRef(Tickets);

  // A joined server session starts the local users' voice, unless this
  // process has no local users (no client side).
  for (const bool ClientUp : {true, false}) {
    SCOPED_TRACE(ClientUp);
    Voice->Started.clear();
    Service.ClientSdkUp = ClientUp;
    OnlineSettingsEntry Entry;
    Entry.Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
    Entry.Info->SessionId = PlatformUniqueId(ServerId);
    ASSERT_TRUE(Sessions->JoinSession(0, Game, Entry));
    EXPECT_EQ(Voice->Started, ClientUp ? (std::vector<int32_t>{0, 1, 2, 3}) : std::vector<int32_t>{});
    // Frees the name again, so the second round joins under the same name as the first.
    Sessions->RemoveNamedSession(Game);
  }
  Service.ClientSdkUp = true;

  // An end asks the value interface about the session's name.
  NamedSession* Session = Sessions->AddNamedSessionFromSettings(Game, OnlineSettingsRecord());
  Sessions->SendEndSession(*Session);
  // The name travels as its 64-bit word, so the interface receives a number and not text.
  EXPECT_EQ(Values->Asked, std::vector<uint64_t>{Game.ToWord()});

  // With the ticket checks on the game is neither advertised nor withdrawn.
  for (const bool Checks : {false, true}) {
    SCOPED_TRACE(Checks);
    Tickets->Enabled = Checks;
    const int32_t Before = Sdk::CountCalls(1, 19);
    // The same stop is sent twice for one session. With the checks off it makes one call to slot
    // 19 of interface 1, and with them on it makes none.
    Sessions->StopServerSession(*Session, OnlineNameCompletion());
    EXPECT_EQ(Sdk::CountCalls(1, 19) - Before, Checks ? 0 : 1);
  }

  // The user-status object gives its tickets back once the last session
  // is destroyed.
  const InternedName Other(u"Other");
  Sessions->AddNamedSessionFromSettings(Other, OnlineSettingsRecord());
  // A ticket to watch: it has to survive the first destruction, since another session is still
  // there, and be gone after the second.
  Tickets->AddIssuedTicket(77);
  DestroySessionTask First(&Service, Game, OnlineNameCompletion());
  First.FinishOnMainThread();
  EXPECT_EQ(Tickets->IssuedTickets.GetCount(), 1) << "a session is left";
  DestroySessionTask Last(&Service, Other, OnlineNameCompletion());
  Last.FinishOnMainThread();
  EXPECT_EQ(Sessions->GetNamedSessionCount(), 0);
  EXPECT_EQ(Tickets->IssuedTickets.GetCount(), 0);
  // The ticket service was built with a pointer to Service, so its reference is dropped here while
  // the service is still complete.
  Service.Interfaces[OnlinePlatformService::Service11].Reset();
  Service.Interfaces[OnlinePlatformService::LeaderboardService].Reset();
  Service.SetServiceRef13(OnlineInterfaceRef());
}

// Sends the server's events straight to the session service in the order of a lost connection.
// Events are told apart by their type as well as their number: 101 with an id is the server's
// report, and 101 with a status is not.
TEST_F(SessionTasksTest, GameServerEventsFollowTheServersId) {
  const SdkIdEvent Known(&Service, 101, PlatformUniqueId(ServerId));
  Sessions->HandleSdkEvent(Known);
  EXPECT_EQ(Sessions->GameServerIdKnown, 1);
  ASSERT_TRUE(Sessions->GameServerId.IsValid());
  EXPECT_EQ(Sessions->GameServerId->GetValue(), ServerId);
  // A client status 101 is another event.
  const SdkStatusEvent Client(&Service, 101, 2);
  Sessions->HandleSdkEvent(Client);
  EXPECT_EQ(Sessions->GameServerId->GetValue(), ServerId);
  // Lost while the server session is being destroyed: the id goes, the
  // destruction goes on.
  NamedSession* Session = Sessions->AddNamedSessionFromSettings(Game, OnlineSettingsRecord());
  // With the state already at destroying, losing the connection must clear the id without setting
  // the session to another state.
  Session->SessionState = SessionStateDestroying;
  const SdkCodeEvent Lost(&Service, 103, 5);
  Sessions->HandleSdkEvent(Lost);
  EXPECT_EQ(Sessions->GameServerIdKnown, 0);
  EXPECT_FALSE(Sessions->GameServerId.IsValid());
  EXPECT_EQ(Sessions->GetNamedSessionState(Game), SessionStateDestroying);
  const SdkStatusEvent Ready(&Service, 115, 1);
  Sessions->HandleSdkEvent(Ready);
  EXPECT_EQ(Sessions->GameServerReady, 1);
}

TEST_F(SessionTasksTest, OverlayRequests) {
  PlatformOverlayService Overlay;
  struct StoreCase {
    // An item is accepted only as a whole number other than 0: "0", empty text and "12a" are
    // refused before any SDK call is made, and "440" goes through.
    const char16_t* Item;
    bool Shown;
  } StoreCases[] = {{u"0", false}, {u"", false}, {u"12a", false}, {u"440", true}};
  for (const StoreCase& Each : StoreCases) {
    const int32_t Before = Sdk::CountCalls(2, 31);
    EXPECT_EQ(Overlay.ShowStoreOverlay(String(Each.Item), true, PlatformOverlayService::FlagDone()), Each.Shown);
    EXPECT_EQ(Sdk::CountCalls(2, 31) - Before, Each.Shown ? 1 : 0);
  }
  Overlay.ShowWebPage(String(u"HTTPS://example.org/a"), PlatformOverlayService::TextDone());
  Overlay.ShowWebPage(String(u"example.org/b"), PlatformOverlayService::TextDone());
  std::vector<std::string> Pages;
  for (const Sdk::CallEntry& Call : Sdk::GetCallLog())
    if (Call.Interface == 2 && Call.Slot == 30) Pages.push_back(Call.Arguments);
  ASSERT_EQ(Pages.size(), 2u);
  EXPECT_NE(Pages[0].find("HTTPS://example.org/a"), std::string::npos) << "a scheme in other case is kept";
  EXPECT_NE(Pages[1].find("https://example.org/b"), std::string::npos);
  // A message needs both a valid receiver and some text, and each of the two calls lacks one of
  // them.
  EXPECT_FALSE(Overlay.ShowMessageOverlay(PlatformUniqueId(0), String(u"hi"), PlatformOverlayService::FlagDone()));
  EXPECT_FALSE(Overlay.ShowMessageOverlay(PlatformUniqueId(SelfId), String(), PlatformOverlayService::FlagDone()));

  // The kept completions run once when the overlay closes, not when it opens.
  int32_t Profile = 0, Store = 0, Web = 0;
  std::vector<bool> Message;
  Overlay.ShowProfileOverlay(PlatformUniqueId(SelfId), PlatformOverlayService::Done::CreateLambda([&] { ++Profile; }));
  // Store grows only if the completion is given true, so the 1 expected below stands for one run
  // that also reported success.
  Overlay.ShowStoreOverlay(String(u"7"), false,
                           PlatformOverlayService::FlagDone::CreateLambda([&](bool Ok) { Store += Ok; }));
  Overlay.ShowWebPage(String(u"a"), PlatformOverlayService::TextDone::CreateLambda([&](String&) { ++Web; }));
  Sdk::AddFriend(0x0110000100000077ull, 3, 1, "Friend");
  EXPECT_TRUE(Overlay.ShowMessageOverlay(PlatformUniqueId(0x0110000100000077ull), String(u"hi"),
                                         PlatformOverlayService::FlagDone::CreateLambda(
                                             [&](bool Sent) { Message.push_back(Sent); })));
  Overlay.OnOverlayActivated(true);
  EXPECT_EQ(Profile + Store + Web, 0);
  Overlay.OnOverlayActivated(false);
  // Closing a second time must change nothing: the completions are let go once they have run, and
  // the counters would show 2 otherwise.
  Overlay.OnOverlayActivated(false);
  EXPECT_EQ(Profile, 1);
  EXPECT_EQ(Store, 1);
  EXPECT_EQ(Web, 1);
  EXPECT_EQ(Message, std::vector<bool>{true}) << "with the SDK's answer to the message";
  // Starts as true so that a completion which is never run is noticed, as well as one run with the
  // wrong value.
  bool Unsupported = true;
  EXPECT_FALSE(PlatformOverlayService::ReportUnsupported(
      PlatformOverlayService::FlagDone::CreateLambda([&](bool Ok) { Unsupported = Ok; })));
  EXPECT_FALSE(Unsupported);

  // The per-user form hands its values back unchanged with the error text.
  struct Reported {
    int32_t User, First, Second;
    bool Ok;
    std::u16string Text;
  };
  std::vector<Reported> Reports;
  // The values differ in sign and size, so a swap or a narrowing on the way to the completion
  // would show in the report.
  EXPECT_FALSE(PlatformOverlayService::ReportUnsupportedWithText(
      2, -7, 1 << 30,
      PlatformOverlayService::UserRequestDone::CreateLambda(
          [&](int32_t User, bool Ok, int32_t First, int32_t Second, const String& Text) {
            Reports.push_back({User, First, Second, Ok, std::u16string(Text.GetText(), Text.GetLength())});
          })));
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].User, 2);
  EXPECT_EQ(Reports[0].First, -7);
  EXPECT_EQ(Reports[0].Second, 1 << 30);
  EXPECT_FALSE(Reports[0].Ok);
  EXPECT_EQ(Reports[0].Text.size(), 29u);
  // An unbound completion has to be accepted: the call still answers false and runs nothing.
  EXPECT_FALSE(PlatformOverlayService::ReportUnsupportedWithText(0, 0, 0, PlatformOverlayService::UserRequestDone()));

  std::vector<std::pair<uint64_t, bool>> Completions;
  Overlay.UnsupportedRequestDone.AddEventDelegate(BoundFunction<void(uint64_t, bool)>::CreateLambda(
      [&](uint64_t Value, bool Ok) { Completions.emplace_back(Value, Ok); }));
  // Bits are set in the upper half, so a value cut to 32 bits would arrive as 1 and fail the
  // comparison.
  EXPECT_FALSE(Overlay.ReportUnsupportedByCompletion(0xFFFF'0000'0000'0001ull));
  EXPECT_EQ(Completions, (std::vector<std::pair<uint64_t, bool>>{{0xFFFF'0000'0000'0001ull, false}}));
}

// A server's rules: keys that differ in letter case are one key, the later
// pair replacing the kept one; at most the bound's keys are kept; and the
// reading costs one look-up a pair, so 16,000 rules read within a frame's
// time (it took seconds while each key was compared with every kept one).
TEST_F(SessionTasksTest, ServerRulesAreOneKeyPerFoldedKeyBoundedAndLinear) {
  struct BoundScope {
    // Restores the bound when the test is left, also when an ASSERT returns early. The setting is
    // shared by the process, and later tests would otherwise run with 16,000.
    ~BoundScope() { ServerRulesPerServerSetting.GetEntry()->SetInt(DefaultServerRulesPerServer, SetByCode); }
  } RestoreBound;
  const SessionSearchRef Search(new SessionSearch());
  {
    FriendServerQueryTask Task(&Service, Search, 0);
    Task.OnKeyValue("Mode_s", "first");
    Task.OnKeyValue("MODE_S", "second");
    Task.OnKeyValue("Rounds_i", "3");
    const StringPairMap Pairs = Task.KeyValues.ToPairs();
    ASSERT_EQ(Pairs.GetCount(), 2);
    ASSERT_NE(Pairs.Find(String(u"MODE_S")), nullptr) << "the later spelling is kept";
    EXPECT_EQ(Text(*Pairs.Find(String(u"MODE_S"))), u"second");
    EXPECT_EQ(Pairs.Find(String(u"Mode_s")), nullptr);
  }
  char Key[32];
  {
    FriendServerQueryTask Task(&Service, Search, 0);
    // Offers 44 keys more than the bound, so 44 must be counted as ignored. Key is one buffer
    // overwritten on each turn, so OnKeyValue has to copy the text it is given.
    for (int32_t Each = 0; Each < DefaultServerRulesPerServer + 44; ++Each) {
      std::snprintf(Key, sizeof(Key), "RULE%d_i", Each);
      Task.OnKeyValue(Key, "1");
    }
    Task.OnKeyValue("rule0_I", "2");  // a kept key is still replaced at the bound
    EXPECT_EQ(Task.KeyValues.GetCount(), DefaultServerRulesPerServer);
    EXPECT_EQ(Task.KeyValues.GetIgnoredCount(), 44);
    EXPECT_EQ(Text(*Task.KeyValues.ToPairs().Find(String(u"rule0_I"))), u"2");
  }
  constexpr int32_t ManyRules = 16000;
  // The bound is raised before the task is made, so all 16,000 rules are kept and the timing
  // covers real insertions and not refusals.
  ASSERT_TRUE(ServerRulesPerServerSetting.GetEntry()->SetInt(ManyRules, SetByCode));
  FriendServerQueryTask Task(&Service, Search, 0);
  // Measures the thread's own processor time, so other load on the machine does not count against
  // the limit. The limit itself is stretched by InstrumentedSlowdown for slower instrumented
  // builds.
  const double Start = ThreadCpuMilliseconds();
  for (int32_t Each = 0; Each < ManyRules; ++Each) {
    std::snprintf(Key, sizeof(Key), "RULE%d_i", Each);
    Task.OnKeyValue(Key, "1");
  }
  const double Milliseconds = ThreadCpuMilliseconds() - Start;
  EXPECT_EQ(Task.KeyValues.GetCount(), ManyRules);
  EXPECT_LT(Milliseconds, 50.0 * InstrumentedSlowdown) << "16,000 rules";
  RecordProperty("SixteenThousandRulesMilliseconds", std::to_string(Milliseconds));
}

TEST_F(SessionTasksTest, StartSessionAndInvitations) {
  // Collects each reported outcome in order, which also shows that a refused start is reported and
  // does not just return false.
  std::vector<std::string> Started;
  Sessions->StartSessionComplete.AddEventDelegate(BoundFunction<void(const InternedName&, bool)>::CreateLambda(
      [&](const InternedName&, bool Ok) { Started.push_back(Ok ? "ok" : "no"); }));
  OnlineSettingsRecord Lobby;
  Lobby.Flags[6] = 1;
  NamedSession* Session = Sessions->AddNamedSessionFromSettings(Game, Lobby);
  Session->SessionState = SessionStateCreated;
  auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
  Info->SessionKind = SessionKindLobby;
  Info->SessionId = PlatformUniqueId(0x0186000000000080ull);
  Session->Info = Info;
  // A registered player other than oneself is what gives the start somebody to tell the SDK about.
  Session->RegisteredPlayers.Add(MakeShared<PlatformUniqueId, RefMode::Plain>(0x0110000100000077ull));
  EXPECT_TRUE(Sessions->StartSession(Game));
  EXPECT_EQ(Sdk::CountCalls(2, 32), 1) << "the SDK hears whom the session plays with";
  EXPECT_FALSE(Sessions->StartSession(Game)) << "already running";
  EXPECT_EQ(Started, (std::vector<std::string>{"ok", "no"}));

  EXPECT_TRUE(Sessions->ShowInviteOverlay(Game));
  EXPECT_EQ(Sdk::CountCalls(2, 33), 1);
  EXPECT_FALSE(Sessions->InviteToSession(Game, PlatformIdArray())) << "nobody to invite";
  EXPECT_FALSE(Sessions->ShowInviteOverlay(InternedName(u"Missing")));
  // A server session invites with its presence text.
  Info->SessionKind = SessionKindHostedServer;
  Info->HostAddress = MakeShared<InternetAddress, RefMode::Plain>(0x0A000001u, 7777);
  EXPECT_EQ(Text(Sessions->SessionPresenceText(Game)), u"connect 10.0.0.1:7777");
  Sdk::AddFriend(0x0110000100000077ull, 3, 1, "Friend");
  PlatformIdArray Players;
  Players.Add(MakeShared<PlatformUniqueId, RefMode::Plain>(0x0110000100000077ull));
  EXPECT_TRUE(Sessions->InviteToSession(Game, Players));
  EXPECT_EQ(Sdk::CountCalls(2, 49), 1);
}

// Publishes a record at the limit and one just above it. A refusal has to come before the old
// presence is cleared, or the user would be left with none.
TEST_F(SessionTasksTest, PresenceIsRefusedWholeAboveThirtyProperties) {
  OnlineSettingsRecord Main;
  Main.Flags[7] = 1;
  NamedSession* Session = Sessions->AddNamedSessionFromSettings(InternedName(PredefinedName::MainSession), Main);
  auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
  Info->SessionKind = SessionKindHostedServer;
  Info->HostAddress = MakeShared<InternetAddress, RefMode::Plain>(0x0A000001u, 7777);
  Session->Info = Info;
  for (const int32_t Count : {30, 31}) {
    // Set afresh for each count, as the accepted record clears it. Its absence or presence
    // afterwards tells whether the clearing ran.
    Sdk::SetPresence(SelfId, "old", "kept");
    PlatformPresenceRecord Record;
    Record.Status = String(u"In a match");
    for (int32_t Index = 0; Index < Count; ++Index)
      Record.Properties.SetInt32(InternedName(String(u"P").Append(String(std::u16string(1, u'A' + Index % 26)))
                                                  .Append(String(std::u16string(Index / 26 + 1, u'x')))
                                                  .GetText()),
                                 Index);
    std::vector<bool> Answers;
    const int32_t Clears = Sdk::CountCalls(2, 44);
    PublishPresence(Sessions, PlatformUniqueId(SelfId), Record,
                    PresenceCompletion::CreateLambda([&](const PlatformUniqueId&, bool Ok) { Answers.push_back(Ok); }));
    EXPECT_EQ(Answers, std::vector<bool>{Count <= 30}) << Count;
    EXPECT_EQ(Sdk::CountCalls(2, 44) - Clears, Count <= 30 ? 1 : 0) << Count << ": a refusal clears nothing";
    EXPECT_EQ(Sdk::GetPresence(SelfId, "old"), Count <= 30 ? "" : "kept") << Count;
    if (Count <= 30) {
      // The status and connect texts are not counted in the limit, since both arrive together with
      // a full thirty properties.
      EXPECT_EQ(Sdk::GetPresence(SelfId, PresenceStatusKey), "In a match");
      EXPECT_EQ(Sdk::GetPresence(SelfId, PresenceConnectKey), "connect 10.0.0.1:7777");
    }
  }
}

// Queues completions on a service with no SDK behind it and runs them by hand. The object is
// looked up when a call is queued, so one that is gone by then arrives as an invalid reference,
// and the call is still made.
TEST(DeferredCompletionTest, CompletionsRunOnTheNextTickWithTheObjectAliveAtQueuing) {
  OnlinePlatformService Service{InternedName(u"Platform"), InternedName(u"Deferred")};
  auto Alive = MakeShared<int32_t, RefMode::Plain>(7);
  auto Gone = MakeShared<int32_t, RefMode::Plain>(8);
  const WeakRef<int32_t, RefMode::Plain> WeakAlive(Alive);
  const WeakRef<int32_t, RefMode::Plain> WeakGone(Gone);
  // The last strong reference goes before anything is queued, so the completion for this object is
  // expected to see "-" and not 8.
  Gone.Reset();
  std::vector<std::string> Seen;
  const auto Plain = BoundFunction<void(const DeferredObjectRef<int32_t>&)>::CreateLambda(
      [&](const DeferredObjectRef<int32_t>& Held) { Seen.push_back(Held.IsValid() ? std::to_string(*Held) : "-"); });
  QueueDeferredCompletion(Service, WeakAlive, Plain);
  QueueDeferredCompletion(Service, WeakGone, Plain);
  QueueDeferredCompletionWithResult(
      Service, 3, WeakAlive, String(u"done"),
      BoundFunction<void(int32_t, const DeferredObjectRef<int32_t>&, const String&)>::CreateLambda(
          [&](int32_t Value, const DeferredObjectRef<int32_t>& Held, const String& Text) {
            Seen.push_back(std::to_string(Value) + " " + std::to_string(*Held) + " " + Narrow(Text));
          }));
  // An unbound completion may be queued too. It must do no harm when the queue runs and adds no
  // line to the result.
  QueueDeferredCompletion(Service, WeakAlive, BoundFunction<void(const DeferredObjectRef<int32_t>&)>());
  // Held from the queuing on: the last outside reference may go meanwhile.
  Alive.Reset();
  EXPECT_TRUE(Seen.empty());
  Service.RunDeferredCalls();
  // The order is that of queuing, and the value 7 is still readable although the test gave up its
  // own reference before the run.
  EXPECT_EQ(Seen, (std::vector<std::string>{"7", "-", "3 7 done"}));
}

// One server record as the pending response it becomes: the build its
// first non-empty tag names, the clamped ping, the slots, the name (or the
// dotted address and port), and no response left when its query is refused.
TEST_F(SessionTasksTest, AServerRecordBecomesItsPendingResponse) {
  const uint32_t Configured = GetConfiguredOnlineNumber();
  const std::string Build = "version:" + std::to_string(Configured);
  struct Case {
    const char* Name;
    std::string Tags;
    const char* ServerName;
    int32_t Ping;
    bool Responded;
    bool QueryRefused;
    bool Listed;
    // The expected result metric, which is the ping held between 0 and 9999: 12000 becomes 9999,
    // -1 becomes 0 and 40 stays as it is.
    int32_t Metric;
    const char16_t* OwnerName;
  };
  const Case Cases[] = {
      {"named, slow", Build + ",ctf", "Harbour", 12000, true, false, true, 9999, u"Harbour"},
      {"unnamed, negative ping", Build, "", -1, true, false, true, 0, u"192.168.0.7:7777"},
      {"empty parts before the build", ",," + Build, "", 40, true, false, true, 40, u"192.168.0.7:7777"},
      {"prefix in other letters", "VERSION:" + std::to_string(Configured), "x", 5, true, false, true, 5, u"x"},
      {"another build", "version:" + std::to_string(Configured + 1), "x", 5, true, false, false, 0, nullptr},
      {"no tags: build 0", "", "x", 5, true, false, Configured == 0, 5, u"x"},
      {"first tag without the prefix: build 0", "ctf," + Build, "x", 5, true, false, Configured == 0, 5, u"x"},
      {"did not respond", Build, "x", 5, false, false, false, 0, nullptr},
      {"query refused", Build, "x", 5, true, true, false, 0, nullptr},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    auto Search = MakeShared<SessionSearch, RefMode::Plain>();
    GameServerSearchTask Task(&Service, Search, SearchCompleteDelegate());
    // A task without the list interface has every query refused.
    Task.Servers = Each.QueryRefused ? nullptr : GetSdkInterface<SdkServerListInterface>(SdkContext6);
    SdkServerRecord Record{};
    Record.ConnectionPort = 7777;
    Record.QueryPort = 27015;
    Record.Ip = 0xC0A80007u;  // 192.168.0.7
    Record.Ping = Each.Ping;
    Record.Responded = Each.Responded ? 1 : 0;
    Record.Application = Application;
    Record.Players = 3;
    Record.MaxPlayers = 8;
    Record.Secure = 1;
    Record.ServerId = ServerId;
    // Each text is copied with one byte to spare into a zeroed record, so it ends in a zero
    // whatever its length.
    std::strncpy(Record.Tags, Each.Tags.c_str(), sizeof(Record.Tags) - 1);
    std::strncpy(Record.Name, Each.ServerName, sizeof(Record.Name) - 1);
    std::strncpy(Record.Description, "Capture the flag", sizeof(Record.Description) - 1);
    const int32_t Asked = Sdk::CountCalls(6, 15);
    Task.AddServerResult(Record);
    ASSERT_EQ(Task.PendingQueries.GetCount(), Each.Listed ? 1 : 0);
    // A record that was passed over leaves no response, so the checks below would read an entry
    // that is not there.
    if (!Each.Listed) continue;
    EXPECT_EQ(Sdk::CountCalls(6, 15), Asked + 1);
    const ServerQueryResponse& Response = *Task.PendingQueries[0];
    EXPECT_NE(Response.QueryHandle, -1);
    EXPECT_EQ(Response.ServerId, PlatformUniqueId(ServerId));
    ASSERT_TRUE(Response.Address.IsValid());
    // The address shown to players takes the connection port, 7777; the query port, 27015, does
    // not appear in it.
    EXPECT_EQ(*Response.Address, InternetAddress(0xC0A80007u, 7777));
    const OnlineSettingsEntry& Entry = Response.Entry;
    EXPECT_EQ(Entry.ResultMetric, Each.Metric);
    EXPECT_EQ(Text(Entry.OwnerName), Each.OwnerName);
    // Open places are the maximum less the players present, 8 - 3 = 5. They go into the second
    // open count, while the full 8 go into the first total.
    EXPECT_EQ(Entry.OpenSecond, 5);
    EXPECT_EQ(Entry.OpenFirst, 0);
    EXPECT_EQ(Entry.Settings.CountFirst, 8);
    EXPECT_EQ(Entry.Settings.CountSecond, 0);
    EXPECT_EQ(Entry.Settings.Flags[9], 1);
    String Description;
    EXPECT_TRUE(Entry.Settings.Settings.GetText(InternedName(ServerDescriptionSettingName), Description));
    EXPECT_EQ(Text(Description), u"Capture the flag");
  }
}

}  // namespace
