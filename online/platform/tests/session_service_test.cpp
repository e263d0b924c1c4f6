/*
 * Runs the session service against the scripted SDK controller and real loopback sockets. A test
 * starts the service, makes a request, ticks until the event log has an answer, and then compares
 * the log with the service's sessions and with what the controller recorded. LAN requests finish
 * inside the call, while lobbies and hosted servers finish through tasks that a worker runs and
 * the ticks report. The flags choose the road: flag 2 for LAN, flag 6 for a lobby, neither for a
 * game server. The last fixture does the same with a service made by the factory.
 */
#include <gtest/gtest.h>

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/net/sockets.h"
#include "host/startup/config.h"
#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "host/testing/socket_testing.h"
#include "host/testing/text_testing.h"
#include "host/text/text.h"
#include "online/platform/platform_declarations.h"
#include "host/world/players.h"
#include "host/world/engine_object.h"
#include "online/base/online_config.h"
#include "online/platform/tests/platform_test_ids.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/session_service.h"
#include "online/platform/session_texts.h"
#include "online/platform/tests/counting_search.h"
#include "online/platform/session_wire.h"
#include "online/platform/tests/service_ticks.h"
#include "online/sdk/online_sdk_controller.h"

// A running engine whose game is its own running instance (the game state
// is kept for it).
class SessionsTestEngine final : public EngineObject {
  DECLARE_REFLECTED_CLASS(SessionsTestEngine, EngineObject)

 public:
  // The base method is const but hands out an object that may be changed, hence the cast.
  ReflectedObject* GetRunningInstance() const override { return const_cast<SessionsTestEngine*>(this); }
};
DEFINE_REFLECTED_CLASS(SessionsTestEngine, u"/Script/OnlinePlatformTests", 0)

namespace {

namespace Sdk = OnlineSdkController;

// In decimal this is 76561197960265847, the number that the connect text of this user's lobby
// shows further down.
constexpr uint64_t OtherUser = 0x0110000100000077ull;

// Keeps the low byte of each character, which is enough for keys and names of plain ASCII.
std::string Narrow(const char16_t* Fixed) {
  std::string Out;
  for (const char16_t* At = Fixed; *At; ++At) Out.push_back(char(*At));
  return Out;
}

// What the service's events said, in order.
struct EventLog {
  // A line is the event, the session's name and a number, as in "create Game 1". The number is 1
  // or 0 for success or failure, except for a join, where it is the result code and 0 means
  // joined.
  std::vector<std::string> Lines;
  void Add(const char* What, const InternedName& Name, int32_t Value) {
    const std::u16string Wide = Text(Name);
    Lines.push_back(std::string(What) + " " + std::string(Wide.begin(), Wide.end()) + " " + std::to_string(Value));
  }
};

// SetUp only prepares the SDK, the sockets and the configuration. A test calls Start itself, so
// that it can first set what the service looks at while it starts, such as the command line or the
// game server switch.
class PlatformSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sdk::Reset();
    Sdk::SetAllInterfacesPresent();
    Sdk::SetOwnId(SelfId);
    Sdk::SetLoggedOn(SdkSide::Client, true);
    Sdk::SetApplicationId(0x00ABCDEFu);
    Sdk::SetOwnName("H\xC3\xB4te");
    // Beacon packets stay on this machine, and each test takes its own port, so that the beacons
    // of two tests do not hear each other.
    GetSocketService().SetLoopbackMode(true);
    Port = NextTestUdpPort();
    const std::string Digits = std::to_string(Port);
    const std::u16string PortText(Digits.begin(), Digits.end());
    // The port is configuration text. It is in place before a service starts, and the client
    // beacon of the LAN tests is opened without naming a port.
    Config->SetString(LanBeaconConfigSection, LanBeaconPortConfigKey, PortText.c_str(), nullptr);
    ASSERT_NE(GetModuleRegistry().Load(PlatformSdkModuleName), nullptr);
  }
  void TearDown() override {
    // Some tests never call Start on this service, and the factory tests run another one, so there
    // may be nothing to shut down. The module is unloaded only after the service is down.
    if (Started) Service.Shutdown();
    GetModuleRegistry().Unload(PlatformSdkModuleName);
    GetSocketService().SetLoopbackMode(false);
    // The command line belongs to the whole process; a join switch left there would reach the next
    // test.
    CommandLineStore::Set(u"");
    Sdk::Reset();
  }
  void Start() {
    ASSERT_TRUE(Service.Initialize());
    // Set before the checks below, which may leave this function early, so that TearDown still
    // shuts the service down.
    Started = true;
    // The service hands out an interface; the tests need the class itself to reach its beacon, its
    // current search and its lobby list.
    Sessions = dynamic_cast<PlatformSessionService*>(Service.GetSessionService().Get());
    ASSERT_NE(Sessions, nullptr);
    Listen();
  }
  void Listen() {
    using NameDone = BoundFunction<void(const InternedName&, bool)>;
    // What is kept as a bare pointer. That holds because each name passed in is a string literal,
    // which lives as long as the program.
    const auto Record = [this](const char* What) {
      return NameDone::CreateLambda([this, What](const InternedName& Name, bool Ok) { Log.Add(What, Name, Ok); });
    };
    Sessions->CreateSessionComplete.AddEventDelegate(Record("create"));
    Sessions->StartSessionComplete.AddEventDelegate(Record("start"));
    Sessions->EndSessionComplete.AddEventDelegate(Record("end"));
    Sessions->DestroySessionComplete.AddEventDelegate(Record("destroy"));
    Sessions->UpdateSessionComplete.AddEventDelegate(Record("update"));
    Sessions->JoinSessionComplete.AddEventDelegate(BoundFunction<void(const InternedName&, int32_t)>::CreateLambda(
        [this](const InternedName& Name, int32_t Code) { Log.Add("join", Name, Code); }));
    Sessions->FindSessionsComplete.AddEventDelegate(
        BoundFunction<void(bool)>::CreateLambda([this](bool Ok) { Log.Add("find", InternedName(u"-"), Ok); }));
  }
  // Ticks the service (the worker runs on its own) until Done or 5 s.
  template <typename Condition>
  bool TickUntil(Condition Done) {
    return TickServiceUntil(Service, Done);
  }
  // The defaults are 4 public and 2 private slots. The numbers 2, 3, 6 and 9 in the tests come
  // from these.
  static OnlineSettingsRecord Settings(std::initializer_list<int32_t> Flags, int32_t Public = 4, int32_t Private = 2) {
    OnlineSettingsRecord Out;
    Out.CountFirst = Public;
    Out.CountSecond = Private;
    for (int32_t Flag : Flags) Out.Flags[Flag] = 1;
    return Out;
  }
  std::vector<std::string> TakeLog() {
    std::vector<std::string> Out;
    // Taking the lines empties the log, so the next comparison sees new events only, and waiting
    // for a line that is not empty waits for a new one.
    Out.swap(Log.Lines);
    return Out;
  }

  // Members are made in this order and destroyed in the reverse order, so the configuration is
  // there before the service and goes after it.
  ScopedConfigurationObject Config;
  int32_t Port = 0;
  OnlinePlatformService Service{InternedName(u"Platform"), InternedName(u"Sessions")};
  PlatformSessionService* Sessions = nullptr;
  bool Started = false;
  EventLog Log;
  const InternedName Game{u"Game"};
};

using Lines = std::vector<std::string>;

TEST_F(PlatformSessionsTest, TheServiceIsTheSessionViewAndTheNamedEntryInterface) {
  Start();
  // Both sides are compared as the same base type, since the session state and the service are
  // seen through different interfaces and the pointers could not be compared as they are.
  EXPECT_EQ(static_cast<OnlineInterfaceBase*>(Service.GetSessionState().Get()), Sessions);
  EXPECT_EQ(Service.GetInterfaceByNumber(4).Get(), Sessions);
  OnlineCacheCommands* Entries = Sessions;
  // Flag 2 makes this a LAN session, which is created within the call; that is why the state can
  // be checked without a tick.
  ASSERT_TRUE(Entries->CreateEntry(OnlineUserIdRef(), Game, Settings({2})));
  EXPECT_EQ(Service.GetSessionState()->GetSessionCount(), 1);
  EXPECT_EQ(Entries->GetEntryState(Game), SessionStateCreated);
  ASSERT_NE(Entries->FindEntry(Game), nullptr);
  EXPECT_EQ(Entries->FindEntry(Game)->CountFirst, 4);
  EXPECT_EQ(Entries->GetEntryCount(), 1);

  // The entry's id text is its session information's id; a missing entry, or
  // one without information, has none.
  String IdText;
  NamedSession* Session = Sessions->FindNamedSession(Game);
  ASSERT_NE(Session, nullptr);
  ASSERT_TRUE(Session->Info.IsValid());
  ASSERT_NE(Session->Info->SessionId.GetValue(), 0u) << "hosting gives the session an id";
  ASSERT_TRUE(Entries->GetEntryIdText(Game, IdText));
  EXPECT_EQ(Text(IdText), Text(PlatformUniqueIdObject(Session->Info->SessionId).ToString()));
  EXPECT_FALSE(Entries->GetEntryIdText(InternedName(u"Other"), IdText));
  // Takes away the information and leaves the session in place, which tells an entry without an id
  // from an entry that is not there.
  Session->Info.Reset();
  EXPECT_FALSE(Entries->GetEntryIdText(Game, IdText));
}

TEST_F(PlatformSessionsTest, TheNamedEntryInterfaceAnswersWhoIsInAnEntryAndAFoundEntrysTexts) {
  Start();
  OnlineCacheCommands* Entries = Sessions;
  ASSERT_TRUE(Entries->CreateEntry(OnlineUserIdRef(), Game, Settings({2})));
  const PlatformUniqueIdObject Self{PlatformUniqueId(SelfId)};
  const PlatformUniqueIdObject Other{PlatformUniqueId(OtherUser)};
  EXPECT_TRUE(Entries->IsPlayerInEntry(Game, Self)) << "the owner";
  EXPECT_FALSE(Entries->IsPlayerInEntry(Game, Other));
  // The owner counts as being in the entry without registering; another player has to register
  // first.
  ASSERT_TRUE(Entries->RegisterPlayer(Game, Other, false));
  EXPECT_TRUE(Entries->IsPlayerInEntry(Game, Other)) << "registered";
  EXPECT_FALSE(Entries->IsPlayerInEntry(InternedName(u"Other"), Other));

  // A found entry (a copy of the session, as a search gives it) has the same
  // texts as the joined one; without information it has none.
  NamedSession* Session = Sessions->FindNamedSession(Game);
  ASSERT_NE(Session, nullptr);
  // The copy has its own reference to the information, so resetting it below leaves the session
  // untouched.
  OnlineSettingsEntry Found(*Session);
  String Expected;
  String Got;
  ASSERT_TRUE(Entries->GetEntryIdText(Game, Expected));
  ASSERT_TRUE(Entries->GetFoundEntryIdText(Found, Got));
  EXPECT_EQ(Text(Got), Text(Expected));
  const InternedName GamePort(PredefinedName::GamePort);
  ASSERT_TRUE(Entries->GetConnectText(Game, Expected, GamePort));
  ASSERT_TRUE(Entries->GetConnectTextOfEntry(Found, Got, GamePort));
  EXPECT_EQ(Text(Got), Text(Expected));
  Found.Info.Reset();
  EXPECT_FALSE(Entries->GetFoundEntryIdText(Found, Got));
  EXPECT_FALSE(Entries->GetConnectTextOfEntry(Found, Got, GamePort));
}

TEST_F(PlatformSessionsTest, LanSessionsMoveThroughTheirStatesAtOnce) {
  Start();
  // Created: the open counts, the owner from the SDK and the hosting info.
  ASSERT_TRUE(Sessions->CreateSession(1, Game, Settings({0, 2})));
  NamedSession* Session = Sessions->FindNamedSession(Game);
  ASSERT_NE(Session, nullptr);
  EXPECT_EQ(Session->SessionState, SessionStateCreated);
  // With 4 public and 2 private slots the first count starts at the private 2, and the second at 4
  // - 1 = 3, one below the public count.
  EXPECT_EQ(Session->OpenFirst, 2);
  EXPECT_EQ(Session->OpenSecond, 3);
  EXPECT_EQ(Session->HostingUserIndex, 1);
  EXPECT_EQ(Session->OwnerId->GetValue(), SelfId);
  EXPECT_EQ(Text(Session->OwnerName), u"H\u00f4te") << "the SDK's display name is UTF-8";
  EXPECT_EQ(uint32_t(Session->Settings.BuildNumber), GetConfiguredOnlineNumber());
  ASSERT_TRUE(Session->Info.IsValid());
  EXPECT_EQ(Session->Info->SessionKind, SessionKindLan);
  EXPECT_EQ(Session->Info->ConnectionKind, 1);
  ASSERT_NE(Sessions->LanBeacon, nullptr);
  EXPECT_EQ(Sessions->LanBeacon->GetState(), BeaconState::Host);

  // The name is taken: the first session stays as it is.
  EXPECT_FALSE(Sessions->CreateSession(0, Game, Settings({2}, 9)));
  // The second request asked for 9 public slots. One session with 4 shows that it neither replaced
  // the first nor changed it, although it was reported as a failed creation.
  EXPECT_EQ(Sessions->GetNamedSessionCount(), 1);
  EXPECT_EQ(Sessions->FindNamedSession(Game)->Settings.CountFirst, 4);

  EXPECT_FALSE(Sessions->EndSession(Game)) << "a session that is not running";
  // The call reports failure and still moves the session from created to ended. Starting it from
  // that state works, as the next lines show.
  EXPECT_EQ(Sessions->GetNamedSessionState(Game), SessionStateEnded);
  EXPECT_TRUE(Sessions->StartSession(Game));
  EXPECT_EQ(Sessions->GetNamedSessionState(Game), SessionStateRunning);
  EXPECT_TRUE(Sessions->EndSession(Game));
  EXPECT_EQ(Sessions->GetNamedSessionState(Game), SessionStateEnded);
  std::vector<bool> Completed;
  EXPECT_TRUE(Sessions->DestroySession(Game, OnlineNameCompletion::CreateLambda(
                                                 [&](const InternedName&, bool Ok) { Completed.push_back(Ok); })));
  // The completion has run by the time the call returns, as there is no task behind a LAN session.
  EXPECT_EQ(Completed, std::vector<bool>{true});
  EXPECT_EQ(Sessions->FindNamedSession(Game), nullptr);
  ASSERT_NE(Sessions->LanBeacon, nullptr);
  EXPECT_EQ(Sessions->LanBeacon->GetState(), BeaconState::Closed) << "the beacon closes with the LAN session";
  // The log keeps the order of the calls and has one line for each, the two refused ones included.
  EXPECT_EQ(TakeLog(), (Lines{"create Game 1", "create Game 0", "end Game 0", "start Game 1", "end Game 1",
                              "destroy Game 1"}));
}

// Ending a running LAN session takes its hosting up again (the beacon
// answers anew) only while the service's SDK is up.
TEST_F(PlatformSessionsTest, EndingALanSessionHostsItAgainOnlyWhileTheSdkIsUp) {
  Start();
  ASSERT_TRUE(Sessions->CreateSession(0, Game, Settings({0, 2})));
  for (const bool Up : {true, false}) {
    // The flag is set by hand, with no real stop of the SDK. The second round starts from the
    // ended state the first one left, and starting and ending still succeed; only the hosting
    // stays away.
    Service.ClientSdkUp = Up;
    ASSERT_TRUE(Sessions->StartSession(Game));
    ASSERT_EQ(Sessions->LanBeacon->GetState(), BeaconState::Closed) << "a running session without flag 1";
    EXPECT_TRUE(Sessions->EndSession(Game));
    EXPECT_EQ(Sessions->LanBeacon->GetState(), Up ? BeaconState::Host : BeaconState::Closed) << Up;
    EXPECT_EQ(Sessions->GetNamedSessionState(Game), SessionStateEnded);
  }
  // Put back so that TearDown shuts down a service in the state it started in.
  Service.ClientSdkUp = true;
}

TEST_F(PlatformSessionsTest, RequestsForMissingSessionsReportFailure) {
  Start();
  std::vector<bool> Completed;
  const auto Completion =
      OnlineNameCompletion::CreateLambda([&](const InternedName&, bool Ok) { Completed.push_back(Ok); });
  EXPECT_FALSE(Sessions->EndSession(Game));
  EXPECT_FALSE(Sessions->StartSession(Game));
  EXPECT_FALSE(Sessions->DestroySession(Game, Completion));
  // The completion belongs to the destroy request alone; the failed end and start are told through
  // the events only.
  EXPECT_EQ(Completed, std::vector<bool>{false});
  EXPECT_EQ(TakeLog(), (Lines{"end Game 0", "start Game 0", "destroy Game 0"}));
  // A game server without the server side fails at once and goes.
  EXPECT_FALSE(Sessions->CreateSession(0, Game, Settings({})));
  EXPECT_EQ(Sessions->FindNamedSession(Game), nullptr);
  EXPECT_EQ(TakeLog(), Lines{"create Game 0"});
}

TEST_F(PlatformSessionsTest, LobbySessionsWaitForTheirTasks) {
  Start();
  ASSERT_TRUE(Sessions->CreateSession(0, Game, Settings({0, 1, 6})));
  // The name is taken from this moment on, although the lobby does not exist until the task has
  // run.
  EXPECT_EQ(Sessions->GetNamedSessionState(Game), SessionStateCreating);
  EXPECT_TRUE(TakeLog().empty()) << "the task reports";
  // A second create while the first is creating leaves it alone.
  EXPECT_FALSE(Sessions->CreateSession(0, Game, Settings({6})));
  EXPECT_EQ(TakeLog(), Lines{"create Game 0"});
  ASSERT_TRUE(TickUntil([&] { return !Log.Lines.empty(); }));
  EXPECT_EQ(TakeLog(), Lines{"create Game 1"});
  NamedSession* Session = Sessions->FindNamedSession(Game);
  ASSERT_NE(Session, nullptr);
  EXPECT_EQ(Session->SessionState, SessionStateCreated);
  ASSERT_TRUE(Session->Info.IsValid());
  const uint64_t Lobby = Session->Info->SessionId.GetValue();
  EXPECT_EQ(Session->Info->SessionKind, SessionKindLobby);
  Sdk::LobbyScript Made;
  ASSERT_TRUE(Sdk::GetLobby(Lobby, Made));
  // 4 public and 2 private slots make a limit of 6. The type 2 is what flag 0 without flags 2, 5
  // and 8 gives.
  EXPECT_EQ(Made.MemberLimit, 6);
  EXPECT_EQ(Made.Type, 2);
  bool HasFlags = false;
  // Flags 0, 1 and 6 give 1 + 2 + 64 = 67.
  for (const auto& Pair : Made.Data) HasFlags = HasFlags || (Pair.first == Narrow(FlagsKey) && Pair.second == "67");
  EXPECT_TRUE(HasFlags) << "the session's pairs are the lobby's data";
  {
    // The list of joined lobbies is shared with the worker, so it is read under its lock. The
    // block lets the lock go again before the service is next ticked.
    std::lock_guard<CriticalSection> Lock(Sessions->LobbyListLock);
    EXPECT_EQ(Sessions->JoinedLobbies.Find(PlatformUniqueId(Lobby)), 0);
  }

  // Destroying a running lobby ends it, leaves the lobby, then removes it.
  ASSERT_TRUE(Sessions->StartSession(Game));
  // Drops the line of the start, so that the lines counted below are those of the destroy request
  // only.
  TakeLog();
  ASSERT_TRUE(Sessions->DestroySession(Game, OnlineNameCompletion()));
  EXPECT_EQ(Sessions->GetNamedSessionState(Game), SessionStateDestroying);
  EXPECT_FALSE(Sessions->DestroySession(Game, OnlineNameCompletion())) << "already destroying";
  EXPECT_TRUE(TakeLog().empty());
  // One request, two events: a running session is ended first and reported as such, and only then
  // destroyed. Waiting for a single line could stop between the two.
  ASSERT_TRUE(TickUntil([&] { return Log.Lines.size() >= 2; }));
  EXPECT_EQ(TakeLog(), (Lines{"end Game 1", "destroy Game 1"}));
  EXPECT_EQ(Sessions->FindNamedSession(Game), nullptr);
  EXPECT_FALSE(Sdk::GetLobby(Lobby, Made)) << "left, and the empty lobby went";
  std::lock_guard<CriticalSection> Lock(Sessions->LobbyListLock);
  EXPECT_EQ(Sessions->JoinedLobbies.GetCount(), 0);
}

// The console's LEAVELOBBIES reaches the session service: the joined
// lobbies no session uses are left, the session's own lobby stays.
TEST_F(PlatformSessionsTest, TheLeaveLobbiesCommandLeavesOnlyLobbiesNoSessionUses) {
  Start();
  ASSERT_TRUE(Sessions->CreateSession(0, Game, Settings({0, 1, 6})));
  ASSERT_TRUE(TickUntil([&] { return !Log.Lines.empty(); }));
  ASSERT_EQ(TakeLog(), Lines{"create Game 1"});
  const uint64_t Used = Sessions->FindNamedSession(Game)->Info->SessionId.GetValue();
  // This lobby is put into the SDK and into the service's list, but no session has its id. The own
  // user is its only member, so leaving it makes it disappear.
  constexpr uint64_t Orphan = 0x0184000000000100ull;
  Sdk::LobbyScript Left;
  Left.Owner = SelfId;
  Left.Members = {SelfId};
  Sdk::AddLobby(Orphan, Left);
  {
    std::lock_guard<CriticalSection> Lock(Sessions->LobbyListLock);
    Sessions->JoinedLobbies.Add(PlatformUniqueId(Orphan));
  }
  // The lock is taken anew for each look. Held over the whole wait it would keep the worker from
  // changing the list.
  const auto JoinedCount = [&] {
    std::lock_guard<CriticalSection> Lock(Sessions->LobbyListLock);
    return Sessions->JoinedLobbies.GetCount();
  };
  const char16_t* Cursor = u"LEAVELOBBIES";
  // The command goes in through the service's own command handler, as typed on the console, and
  // not straight to the session service.
  ASSERT_TRUE(Service.HandleCommand(nullptr, Cursor, nullptr));
  ASSERT_TRUE(TickUntil([&] { return JoinedCount() == 1; }));
  Sdk::LobbyScript Found;
  EXPECT_FALSE(Sdk::GetLobby(Orphan, Found)) << "left, and the empty lobby went";
  EXPECT_TRUE(Sdk::GetLobby(Used, Found));
  std::lock_guard<CriticalSection> Lock(Sessions->LobbyListLock);
  EXPECT_EQ(Sessions->JoinedLobbies.Find(PlatformUniqueId(Used)), 0);
}

TEST_F(PlatformSessionsTest, AFailedLobbyCreationRemovesTheSession) {
  Start();
  // Set just before the request, so that the call which fails is the one that creates the lobby.
  Sdk::FailNextCall();
  // The request itself succeeds because the task could be queued; the failure comes only with the
  // event, and the session is gone by then.
  ASSERT_TRUE(Sessions->CreateSession(0, Game, Settings({0, 6})));
  ASSERT_TRUE(TickUntil([&] { return !Log.Lines.empty(); }));
  EXPECT_EQ(TakeLog(), Lines{"create Game 0"});
  EXPECT_EQ(Sessions->FindNamedSession(Game), nullptr);
  // Code 1 with a zero lobby is no lobby either.
  Sdk::SetCallsHeld(true);
  ASSERT_TRUE(Sessions->CreateSession(0, Game, Settings({0, 6})));
  // The call is made by the worker, so its handle appears only some time after the request.
  ASSERT_TRUE(TickUntil([&] { return !Sdk::GetCallHandles().empty(); }));
  const SdkResult513 Answer{1, {}, 0};
  ASSERT_TRUE(Sdk::CompleteCall(Sdk::GetCallHandles().back(), 513, &Answer, sizeof(Answer), false));
  ASSERT_TRUE(TickUntil([&] { return !Log.Lines.empty(); }));
  EXPECT_EQ(TakeLog(), Lines{"create Game 0"});
  EXPECT_EQ(Sessions->FindNamedSession(Game), nullptr);
}

TEST_F(PlatformSessionsTest, JoinPaths) {
  Start();
  Sdk::LobbyScript Lobby;
  Lobby.Owner = OtherUser;
  Lobby.Members = {OtherUser};
  Sdk::AddLobby(0x0186000000000050ull, Lobby);
  // The flags choose the road of the join, the id is the lobby or server to go to, and Host
  // decides whether there is an address.
  const auto Entry = [](std::initializer_list<int32_t> Flags, uint64_t Id, bool Host) {
    OnlineSettingsEntry Out;
    for (int32_t Flag : Flags) Out.Settings.Flags[Flag] = 1;
    auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
    Info->SessionId = PlatformUniqueId(Id);
    if (Host) Info->HostAddress = MakeShared<InternetAddress, RefMode::Plain>(0x7F000001u, 7777);
    Out.Info = Info;
    return Out;
  };
  struct Case {
    const char* Name;
    OnlineSettingsEntry Found;
    int32_t Code;
    int32_t Kind;
  };
  OnlineSettingsEntry NoInfo;
  // Code 0 is a join that worked and 5 one that did not. The LAN and lobby failures arrive with
  // the same code, whether the address is lacking or the SDK finds no such lobby.
  const Case Cases[] = {
      {"a LAN host", Entry({2}, 0, true), 0, SessionKindLan},
      {"a LAN host without address", Entry({2}, 0, false), 5, 0},
      {"a lobby", Entry({6}, 0x0186000000000050ull, false), 0, SessionKindLobby},
      {"a lobby that is not there", Entry({6}, 0x0186000000000051ull, false), 5, 0},
      {"a found server", Entry({}, 0x0190000000000009ull, true), 0, SessionKindFoundServer},
      {"an entry without information", NoInfo, 5, 0},
  };
  for (const Case& Each : Cases) {
    TakeLog();
    Sessions->JoinSession(0, Game, Each.Found);
    // TickUntil looks at the log before its first tick, so an answer given inside the call passes
    // without waiting and the others get their ticks.
    ASSERT_TRUE(TickUntil([&] { return !Log.Lines.empty(); })) << Each.Name;
    EXPECT_EQ(TakeLog(), Lines{"join Game " + std::to_string(Each.Code)}) << Each.Name;
    NamedSession* Joined = Sessions->FindNamedSession(Game);
    // A failed join must not leave a session behind, as it would keep the name from the next case.
    EXPECT_EQ(Joined != nullptr, Each.Code == 0) << Each.Name;
    if (!Joined) continue;
    EXPECT_EQ(Joined->SessionState, SessionStateCreated) << Each.Name;
    EXPECT_EQ(Joined->Info->SessionKind, Each.Kind) << Each.Name;
    // Takes away the session only. The lobby is not left, which is why two members are found in it
    // after the loop.
    Sessions->RemoveNamedSession(Game);
  }
  Sdk::LobbyScript After;
  ASSERT_TRUE(Sdk::GetLobby(0x0186000000000050ull, After));
  EXPECT_EQ(After.Members.size(), 2u) << "the join task joined the lobby";
}

// An update through the named-entry interface goes by what backs the
// session: a LAN session changes at once, a lobby (with a valid id) and a
// hosted server through their tasks; any other kind has nothing to update,
// and a session without information is refused.
TEST_F(PlatformSessionsTest, UpdatesGoByWhatBacksTheSession) {
  Start();
  const uint64_t Lobby = 0x0186000000000061ull;
  Sdk::LobbyScript Script;
  Script.Owner = SelfId;
  Script.Members = {SelfId};
  Sdk::AddLobby(Lobby, Script);
  struct Case {
    const char* Name;
    int32_t Flag;  // the path flag of the session's settings
    int32_t Kind;  // of its information; -1 none
    uint64_t Id;
    bool Result;
    bool Reported;
  };
  // Result is what the call returns, Reported whether an update event follows. The two differ for
  // a lobby with id 0 and for a found server: the call returns true, but there is nothing to
  // update and no event comes.
  const Case Cases[] = {
      {"a LAN session", 2, SessionKindLan, 0, true, true},
      {"a lobby", 6, SessionKindLobby, Lobby, true, true},
      {"a lobby without a valid id", 6, SessionKindLobby, 0, true, false},
      {"a hosted server", 0, SessionKindHostedServer, 0x0190000000000009ull, true, true},
      {"a found server", 0, SessionKindFoundServer, 0x0190000000000009ull, true, false},
      {"a session without information", 6, -1, 0, false, false},
  };
  OnlineCacheCommands* Entries = Sessions;
  for (const Case& Each : Cases) {
    // Puts the session in directly, with no beacon, lobby or server made for it, so that each case
    // can choose the information behind it.
    NamedSession* Session = Sessions->AddNamedSessionFromSettings(Game, Settings({Each.Flag}));
    if (Each.Kind >= 0) {
      auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
      Info->SessionKind = Each.Kind;
      Info->SessionId = PlatformUniqueId(Each.Id);
      Session->Info = Info;
    }
    // 7 public and 2 private slots, so the lobby's limit should end at 9, and the public count
    // tells the new settings from the old 4.
    OnlineSettingsRecord New = Settings({Each.Flag}, 7, 2);
    New.Settings.SetInt32(InternedName(u"UPDATEDSLOTS"), 3, 2);
    EXPECT_EQ(Entries->UpdateEntry(Game, New, true), Each.Result) << Each.Name;
    if (Each.Reported) {
      ASSERT_TRUE(TickUntil([&] { return !Log.Lines.empty(); })) << Each.Name;
      EXPECT_EQ(TakeLog(), Lines{"update Game 1"}) << Each.Name;
      EXPECT_EQ(Sessions->FindNamedSession(Game)->Settings.CountFirst, 7) << Each.Name;
    } else {
      OnlinePlatformSubsystem* Runner = Service.TaskRunner;
      // A queue, a running task and the finished list are all empty, so no event can still be on
      // its way when the log is checked.
      EXPECT_TRUE(Runner->GetPendingCount() == 0 && !Runner->HasTaskInProgress() && Runner->GetFinishedCount() == 0)
          << Each.Name << ": no task";
      EXPECT_TRUE(TakeLog().empty()) << Each.Name;
      EXPECT_EQ(Sessions->FindNamedSession(Game)->Settings.CountFirst, 4) << Each.Name;
    }
    Sessions->RemoveNamedSession(Game);
  }
  Sdk::LobbyScript After;
  ASSERT_TRUE(Sdk::GetLobby(Lobby, After));
  EXPECT_EQ(After.MemberLimit, 9) << "the lobby's task wrote the new limit";
  bool Written = false;
  for (const auto& Pair : After.Data)
    Written = Written || (strcasecmp(Pair.first.c_str(), "UPDATEDSLOTS_i") == 0 && Pair.second == "3");
  EXPECT_TRUE(Written) << "and the new pairs";
  OnlineSettingsRecord Unused;
  EXPECT_TRUE(Entries->UpdateEntry(InternedName(u"Missing"), Unused, true)) << "nothing to update";
  EXPECT_TRUE(TakeLog().empty());
}

// The game's participants as its state lists them.
class ListedGameState final : public GameStateObject {
 public:
  // Replaces the content of Out with the present list, so a change to Listed shows at the next
  // request.
  void GetParticipants(DynArray<GameParticipant>& Out) const override { Out = Listed; }
  DynArray<GameParticipant> Listed;
};

// A hosted game server's details show the running game's participants
// (those with a valid platform id), when it is made and when an update
// asks for them again, and finders reach it at the public address the SDK
// reports, which is also the game it advertises.
TEST_F(PlatformSessionsTest, AHostedServerShowsTheGamesParticipantsAtItsPublicAddress) {
  // The server id, the public address and the switch that starts the game server are all set
  // before Start, as the service brings its server side up while it initializes. 0x0A000009 is
  // 10.0.0.9.
  Sdk::SetServerId(0x0190000000000009ull);
  Sdk::ScriptAnswer(12, 36, 0x0A000009);
  Config->SetString(PlatformModuleName, StartGameServerConfigKey, u"True", DefaultConfigFileName);
  Start();
  ASSERT_TRUE(Service.ServerSdkUp);
  auto* Engine = ConstructObject<SessionsTestEngine>(GetDefaultObjectOwner());
  SetEngineObject(Engine);
  ListedGameState Playing;
  Playing.Listed.Add({MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(OtherUser)), String(u"one"), 12.5f});
  // Id 0 is not a valid platform id, so this participant has to be left out of what is shown.
  Playing.Listed.Add({MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(0)), String(u"nobody"), 1.0f});
  SetGameState(Engine, &Playing);
  const auto Shown = [] {
    // The controller keeps each participant it is told of, in order, so the list also shows how
    // often the service told it.
    std::vector<std::string> Out;
    for (const Sdk::ServerParticipant& Each : Sdk::GetServerParticipants())
      Out.push_back(Each.Name + " " + std::to_string(Each.Score));
    return Out;
  };

  ASSERT_TRUE(Sessions->CreateSession(0, Game, Settings({})));
  ASSERT_TRUE(TickUntil([&] { return !Log.Lines.empty(); }));
  EXPECT_EQ(TakeLog(), Lines{"create Game 1"});
  // The score of 12.5 is shown as the whole number 12.
  EXPECT_EQ(Shown(), std::vector<std::string>{"one 12"}) << "an invalid id is not shown";
  NamedSession* Session = Sessions->FindNamedSession(Game);
  ASSERT_TRUE(Session && Session->Info.IsValid() && Session->Info->HostAddress.IsValid());
  EXPECT_EQ(Session->Info->HostAddress->GetIp(), 0x0A000009u);
  EXPECT_EQ(Sdk::GetAdvertisedGameIp(), 0x0A000009u);

  // Changed behind the service's back: only an update that asks the game for its participants
  // again can find the 20.
  Playing.Listed[0].Score = 20.0f;
  ASSERT_TRUE(Sessions->UpdateSession(Game, Settings({}), true));
  ASSERT_TRUE(TickUntil([&] { return !Log.Lines.empty(); }));
  EXPECT_EQ(TakeLog(), Lines{"update Game 1"});
  // The earlier line is still there because the controller adds to its list; the second one is
  // what the update told it.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"one 12", "one 20"}));
  // The game state is a local of this test and the engine is global, so both references are
  // cleared before either object goes.
  SetGameState(Engine, nullptr);
  SetEngineObject(nullptr);
  Engine->MarkForDisposal();
}

// A joined server whose settings have flag 7 becomes the own presence's
// connect text and the game the SDK is told of, as "a server" (the value
// 2), never under its id; without flag 7 neither is told.
TEST_F(PlatformSessionsTest, AJoinedServerWithFlag7IsThePresenceAndTheAdvertisedGame) {
  Start();
  const auto Server = [](bool Flag7) {
    OnlineSettingsEntry Out;
    Out.Settings.Flags[7] = Flag7 ? 1 : 0;
    auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
    Info->SessionId = PlatformUniqueId(0x0190000000000009ull);
    Info->HostAddress = MakeShared<InternetAddress, RefMode::Plain>(0x0A000007u, 27016);
    Out.Info = Info;
    return Out;
  };
  // The case without the flag comes first, so the presence and the game checked after the loop
  // come from the case with it.
  for (const bool Flag7 : {false, true}) {
    // The counts run from the start of the test, so what matters is the difference around the
    // join. A server join is complete when the call returns, and no tick is needed.
    const int32_t Presence = Sdk::CountCalls(2, 43);
    const int32_t Advertised = Sdk::CountCalls(1, 19);
    ASSERT_TRUE(Sessions->JoinSession(0, Game, Server(Flag7)));
    EXPECT_EQ(Sdk::CountCalls(2, 43) - Presence, Flag7 ? 1 : 0) << Flag7;
    EXPECT_EQ(Sdk::CountCalls(1, 19) - Advertised, Flag7 ? 1 : 0) << Flag7;
    Sessions->RemoveNamedSession(Game);
  }
  EXPECT_EQ(Sdk::GetPresence(SelfId, PresenceConnectKey), "connect 10.0.0.7:27016");
  EXPECT_EQ(Sdk::GetAdvertisedGameIp(), 0x0A000007u);
  std::string Told;
  // Goes through the whole log and keeps the last match. The text is the value 2, then 0x0A000007
  // as a decimal number and the port.
  for (const Sdk::CallEntry& Call : Sdk::GetCallLog())
    if (Call.Interface == 1 && Call.Slot == 19) Told = Call.Arguments;
  EXPECT_EQ(Told, "2 167772167:27016");
}

// At a LAN search's end the beacon answers again for a hosted LAN session
// only while the service may advertise; a search that found something has
// its results finished (the nearest first), one that found nothing not.
TEST_F(PlatformSessionsTest, TheLanSearchsEndAdvertisesWhenAllowedAndFinishesFoundResults) {
  Start();
  ASSERT_TRUE(Sessions->CreateSession(0, Game, Settings({0, 2})));
  ASSERT_NE(Sessions->Beacon, nullptr);
  ASSERT_EQ(Sessions->Beacon->GetState(), BeaconState::Host);
  struct Case {
    const char* Name;
    bool Allowed;
    std::vector<int32_t> Metrics;
    BeaconState Beacon;
    std::vector<int32_t> Ordered;
  };
  // A result that was not measured counts as 9999 and goes last: 50, unmeasured and 20 come out as
  // 20, 50 and 9999. The refused case comes last because it leaves the beacon closed, while the
  // others expect it to be hosting.
  const Case Cases[] = {
      {"allowed, three found", true, {50, UnmeasuredResultMetric, 20}, BeaconState::Host, {20, 50, 9999}},
      {"allowed, none found", true, {}, BeaconState::Host, {}},
      {"not allowed", false, {7}, BeaconState::Closed, {7}},
  };
  for (const Case& Each : Cases) {
    // Two things take the permission away in the refused case, the switch on the command line and
    // the SDK being down. The line lasts for one round of the loop.
    ScopedCommandLine Line(Each.Allowed ? u"" : u"-NoPlatformOnline");
    Service.ClientSdkUp = Each.Allowed;
    // The plain pointer is for looking at the counter; the reference on the next line owns the
    // search and keeps it after the service has let go of it.
    auto* Search = new CountingSearch;
    const SessionSearchRef Held(Search);
    for (const int32_t Metric : Each.Metrics) {
      SessionSearchResult Result;
      Result.Session.ResultMetric = Metric;
      Search->Results.Add(std::move(Result));
    }
    Search->SearchState = 1;
    Sessions->CurrentSearch = Held;
    // Called directly, with a search put in by hand, so that the results are exactly those of the
    // case and no timeout has to pass.
    Sessions->FinishLanSearch();
    EXPECT_EQ(Sessions->Beacon->GetState(), Each.Beacon) << Each.Name;
    EXPECT_EQ(Search->Finished, Each.Metrics.empty() ? 0 : 1) << Each.Name;
    std::vector<int32_t> Ordered;
    for (const SessionSearchResult& Result : Search->Results) Ordered.push_back(Result.GetResultMetric());
    EXPECT_EQ(Ordered, Each.Ordered) << Each.Name;
    // A search is 1 while it runs and 2 when it is done, also when it found nothing.
    EXPECT_EQ(Search->SearchState, 2) << Each.Name;
    EXPECT_FALSE(Sessions->CurrentSearch.IsValid()) << Each.Name;
  }
  Service.ClientSdkUp = true;
}

TEST_F(PlatformSessionsTest, PlayersRegisterOnceAndUnregisterInOrder) {
  Start();
  EXPECT_FALSE(Sessions->RegisterPlayer(Game, PlatformUniqueId(OtherUser), false)) << "no session";
  ASSERT_TRUE(Sessions->CreateSession(0, Game, Settings({2})));
  const uint64_t Players[] = {OtherUser, OtherUser + 1, OtherUser + 2};
  for (uint64_t Player : Players) EXPECT_TRUE(Sessions->RegisterPlayer(Game, PlatformUniqueId(Player), false));
  // A second registration is answered with true but adds no entry, and the SDK is not told again.
  // The own user gets an entry too, but no call to the SDK.
  EXPECT_TRUE(Sessions->RegisterPlayer(Game, PlatformUniqueId(OtherUser), false));
  EXPECT_TRUE(Sessions->RegisterPlayer(Game, PlatformUniqueId(SelfId), false));
  NamedSession* Session = Sessions->FindNamedSession(Game);
  ASSERT_EQ(Session->RegisteredPlayers.GetCount(), 4) << "each player once";
  EXPECT_EQ(Sdk::CountCalls(2, 37), 3) << "the SDK hears of each remote player once, never of the own user";
  EXPECT_TRUE(Sessions->IsPlayerInSession(Game, PlatformUniqueId(OtherUser + 1)));
  EXPECT_TRUE(Sessions->IsPlayerInSession(Game, PlatformUniqueId(SelfId)));
  EXPECT_TRUE(Sessions->UnregisterPlayer(Game, PlatformUniqueId(OtherUser)));
  // Taking out a player who is not registered also succeeds. Only a session that is missing or has
  // no information makes the call fail.
  EXPECT_TRUE(Sessions->UnregisterPlayer(Game, PlatformUniqueId(0x0110000100000999ull))) << "not registered";
  ASSERT_EQ(Session->RegisteredPlayers.GetCount(), 3);
  EXPECT_EQ(Session->RegisteredPlayers[0]->GetValue(), OtherUser + 1) << "the later entries move down";
  EXPECT_EQ(Session->RegisteredPlayers[1]->GetValue(), OtherUser + 2);
  EXPECT_FALSE(Sessions->IsPlayerInSession(Game, PlatformUniqueId(OtherUser)));
  EXPECT_FALSE(Sessions->UnregisterPlayer(InternedName(u"Missing"), PlatformUniqueId(OtherUser)));
  // A session without information has no players to let go.
  const InternedName Bare(u"Bare");
  // A session added this way has no information yet. The refused call must leave its player in
  // place, which the count of 1 shows.
  Sessions->AddNamedSessionFromSettings(Bare, Settings({2}))->RegisteredPlayers.Add(
      MakeShared<PlatformUniqueId, RefMode::Plain>(OtherUser));
  EXPECT_FALSE(Sessions->UnregisterPlayer(Bare, PlatformUniqueId(OtherUser)));
  EXPECT_EQ(Sessions->FindNamedSession(Bare)->RegisteredPlayers.GetCount(), 1);
}

TEST_F(PlatformSessionsTest, CommandLineJoinSwitches) {
  struct Case {
    const char16_t* Line;
    int32_t Mode;
    uint64_t Id;
    const char16_t* JoinText;
  } Cases[] = {
      {u"game.exe +connect_lobby 109775241012345678", 1, 109775241012345678ull, u""},
      {u"game.exe +CONNECT_LOBBY 42 +connect 10.0.0.1:7777", 1, 42, u""},
      {u"game.exe +connect_lobby -5 +connect 10.0.0.1:7777", 0, 0, u""},
      {u"game.exe +connect_lobby x", 0, 0, u""},
      {u"game.exe +connect 10.0.0.1:7777", 3, 0, u"connect 10.0.0.1:7777"},
      {u"game.exe +connect", 0, 0, u""},
      {u"", 0, 0, u""},
  };
  Start();
  for (const Case& Each : Cases) {
    // A new session service for each line, so that a mode or id from the case before cannot
    // remain.
    PlatformSessionService Fresh(Service);
    CommandLineStore::Set(Each.Line);
    Fresh.ApplyCommandLineJoin();
    EXPECT_EQ(Fresh.CommandLineJoinMode, Each.Mode) << "case " << &Each - Cases;
    EXPECT_EQ(Fresh.CommandLineJoinId.GetValue(), Each.Id) << "case " << &Each - Cases;
    EXPECT_EQ(Text(Fresh.CommandLineJoinText), Each.JoinText) << "case " << &Each - Cases;
    EXPECT_EQ(Fresh.PendingJoinKind, Each.Mode) << "the frame step queues it";
  }
}

// The command line's join waits for a listener of local user 0's friend
// session lookup, then goes once: its mode back to 0, the lookup reported.
TEST_F(PlatformSessionsTest, TheCommandLineJoinGoesOnceUserZeroListens) {
  // Set before Start, because the service reads the join from the command line while it starts.
  CommandLineStore::Set(u"game.exe +connect_lobby 109775241012345678");
  Start();
  ASSERT_EQ(Sessions->CommandLineJoinMode, 1);
  int32_t Reports = 0;
  const auto Count = PerUserServiceEvent<bool, const DynArray<SessionSearchResult>&>::FunctionType::CreateLambda(
      [&Reports](int32_t, bool, const DynArray<SessionSearchResult>&) { ++Reports; });
  struct Step {
    const char* Name;
    int32_t ListenFor;  // -1: nobody listens yet
    int32_t Mode;
  };
  // The steps build on each other, since a listener once bound stays. User 2's listener uses the
  // same counter, so the final count of 1 also shows that it was not called.
  const Step Steps[] = {
      {"nobody listens", -1, 1},
      {"another user listens", 2, 1},
      {"user 0 listens", 0, 0},
  };
  for (const Step& Each : Steps) {
    SCOPED_TRACE(Each.Name);
    if (Each.ListenFor >= 0) Sessions->FriendSessionFound.AddEventDelegate(Each.ListenFor, Count);
    // Three frames give a join that should wait the chance to go wrongly.
    for (int32_t Frame = 0; Frame < 3; ++Frame) Service.Tick(0.01f);
    EXPECT_EQ(Sessions->CommandLineJoinMode, Each.Mode);
    EXPECT_EQ(Sessions->PendingJoinKind, Each.Mode);
  }
  ASSERT_TRUE(TickUntil([&] { return Reports > 0; })) << "the lookup reports to user 0";
  // More frames after the report, so that a join that was not cleared would go again and be
  // counted.
  for (int32_t Frame = 0; Frame < 3; ++Frame) Service.Tick(0.01f);
  EXPECT_EQ(Reports, 1) << "the join went once";
}

TEST_F(PlatformSessionsTest, CancellingSearches) {
  Start();
  EXPECT_FALSE(Sessions->CancelFindSessions()) << "no search";
  auto Online = MakeShared<SessionSearch, RefMode::Plain>();
  // The search is put in by hand with no task behind it; only its state decides whether it can be
  // cancelled. State 1 is running, 2 done and 3 cancelled.
  Sessions->CurrentSearch = Online;
  Online->SearchState = 2;
  EXPECT_FALSE(Sessions->CancelFindSessions()) << "a search that is not in progress";
  Online->SearchState = 1;
  EXPECT_TRUE(Sessions->CancelFindSessions());
  EXPECT_EQ(Online->SearchState, 3);
  EXPECT_FALSE(Sessions->CurrentSearch.IsValid());
  int32_t CancelReports = 0;
  Sessions->CancelFindSessionsComplete.AddEventDelegate(
      BoundFunction<void(bool)>::CreateLambda([&](bool Ok) { CancelReports += Ok ? 1 : 100; }));

  // A LAN search keeps its place when cancelled, and the beacon closes; it
  // does not block the next search.
  auto Lan = MakeShared<SessionSearch, RefMode::Plain>();
  Lan->IsLanQuery = 1;
  // A LAN query with this flag goes out through the beacon; without it the same query would ask
  // for a server list.
  Lan->QuerySettings.SetBool(InternedName(LobbyQueryFlagName), true, 0);
  ASSERT_TRUE(Sessions->FindSessions(0, Lan));
  EXPECT_EQ(Lan->SearchState, 1);
  ASSERT_NE(Sessions->LanBeacon, nullptr);
  EXPECT_EQ(Sessions->LanBeacon->GetState(), BeaconState::Client);
  auto Second = MakeShared<SessionSearch, RefMode::Plain>();
  Second->IsLanQuery = 1;
  // The call returns true although nothing starts. That the second search was ignored can be seen
  // only from its state, which stays 0.
  EXPECT_TRUE(Sessions->FindSessions(0, Second)) << "ignored while one runs";
  EXPECT_EQ(Second->SearchState, 0);
  EXPECT_TRUE(Sessions->CancelFindSessions());
  EXPECT_EQ(Lan->SearchState, 3);
  // An online search is released when it is cancelled, but a LAN search stays as the current one.
  // The next request must therefore look at its state and not only at whether a search is there.
  EXPECT_EQ(Sessions->CurrentSearch.Get(), Lan.Get());
  EXPECT_EQ(Sessions->LanBeacon->GetState(), BeaconState::Closed);
  EXPECT_EQ(CancelReports, 1);
  auto Third = MakeShared<SessionSearch, RefMode::Plain>();
  Third->IsLanQuery = 1;
  Third->QuerySettings.SetBool(InternedName(LobbyQueryFlagName), true, 0);
  EXPECT_TRUE(Sessions->FindSessions(0, Third));
  EXPECT_EQ(Third->SearchState, 1) << "a cancelled LAN search does not block the next one";
  EXPECT_EQ(Sessions->CurrentSearch.Get(), Third.Get());
}

TEST_F(PlatformSessionsTest, ALanSessionDestroyedFromTheSearchEndIsSafe) {
  // The search's end runs inside the beacon's tick; a listener that
  // destroys the LAN session there must not take the beacon away under it.
  Start();
  ASSERT_TRUE(Sessions->CreateSession(0, Game, Settings({0, 2})));
  auto Search = MakeShared<SessionSearch, RefMode::Plain>();
  Search->IsLanQuery = 1;
  Search->QuerySettings.SetBool(InternedName(LobbyQueryFlagName), true, 0);
  bool Destroyed = false;
  Sessions->FindSessionsComplete.AddEventDelegate(BoundFunction<void(bool)>::CreateLambda([&](bool) {
    // Runs in the middle of the event that ends the search, while the beacon is still in its own
    // tick.
    Destroyed = Sessions->DestroySession(Game, OnlineNameCompletion());
  }));
  ASSERT_TRUE(Sessions->FindSessions(0, Search));
  // Shortened so that the search ends after a few ticks of 0.01 s.
  Sessions->LanBeacon->Timeout = 0.05f;
  ASSERT_TRUE(TickUntil([&] { return Destroyed; }));
  EXPECT_EQ(Sessions->FindNamedSession(Game), nullptr);
  // The beacon object is still there after the session is gone: it is closed and not deleted.
  EXPECT_EQ(Sessions->LanBeacon->GetState(), BeaconState::Closed);
}

// ---- LAN answering, against a client beacon of the test on loopback

TEST_F(PlatformSessionsTest, LanSessionsAnswerQueriesByStateFlagAndSlots) {
  Start();
  struct Case {
    const char* Name;
    std::initializer_list<int32_t> Flags;
    int32_t PublicSlots;
    bool Running;
    bool Answers;
  } Cases[] = {
      {"created", {0, 2}, 4, false, true},
      {"running without flag 1", {0, 2}, 4, true, false},
      {"running with flag 1", {0, 1, 2}, 4, true, true},
      {"no public slot", {0, 2}, 0, false, false},
  };
  for (const Case& Each : Cases) {
    ASSERT_TRUE(Sessions->CreateSession(0, Game, Settings(Each.Flags, Each.PublicSlots))) << Each.Name;
    if (Each.Running) {
      ASSERT_TRUE(Sessions->StartSession(Game));
    }
    OnlineLinkObject Client;
    // The number is written into the query's header, and the beacon holds the same one while it
    // waits for answers.
    Client.Nonce = 0x1234567890ABCDEFull;
    Client.Timeout = 0.3f;
    uint8_t Buffer[BeaconPacketBytes] = {};
    PacketWriter Query(Buffer, BeaconPacketBytes);
    Client.WriteQueryHeader(Query, Client.Nonce);
    std::vector<OnlineSettingsEntry> Answers;
    bool TimedOut = false;
    ASSERT_TRUE(Client.OpenClient(
        Query,
        OnlineLinkObject::ResponseHandler::CreateLambda([&](const uint8_t* Bytes, int32_t Count, const InternetAddress&) {
          PacketReader Reader(Bytes, Count);
          // The record is read into an entry already in the list, so the number of entries counts
          // the answers even when one cannot be read.
          Answers.emplace_back();
          EXPECT_TRUE(ReadLanResultRecord(Reader, Answers.back()));
        }),
        OnlineLinkObject::TimeoutHandler::CreateLambda([&] { TimedOut = true; })));
    // The service ticks with no time passing and only answers, while the client's time moves by
    // 0.005 s. Its 0.3 s are over after about 60 steps, and 400 bound the loop if no timeout
    // comes.
    for (int32_t Step = 0; Step < 400 && !TimedOut; ++Step) {
      Service.Tick(0.0f);
      Client.Tick(0.005f);
      usleep(1000);
    }
    // The timeout is expected in each case: the client goes on listening after an answer, so a
    // second one would be counted too.
    EXPECT_TRUE(TimedOut) << Each.Name;
    EXPECT_EQ(Answers.size(), Each.Answers ? 1u : 0u) << Each.Name;
    if (!Answers.empty()) {
      EXPECT_EQ(Answers[0].OwnerId->GetValue(), SelfId) << Each.Name;
      EXPECT_EQ(Answers[0].Settings.CountFirst, Each.PublicSlots) << Each.Name;
      EXPECT_EQ(Answers[0].Info->HostAddress->GetPort(), PlatformSessionInfo::HostedSessionPort) << Each.Name;
    }
    // Frees the name and closes the beacon for the next case.
    ASSERT_TRUE(Sessions->DestroySession(Game, OnlineNameCompletion()));
  }
}

// ---- Server lists, answered by the stand-in's servers inside the pump

TEST_F(PlatformSessionsTest, ServerListResultsAndTheirRules) {
  Start();
  // The build number is looked for among the server's tags, so a server of this build carries this
  // text there.
  const std::string Build = "version:" + std::to_string(GetConfiguredOnlineNumber());
  const auto Record = [&](uint32_t Ip, const std::string& Tags, uint32_t App) {
    SdkServerRecord Out{};
    Out.ConnectionPort = 7777;
    Out.QueryPort = 27015;
    Out.Ip = Ip;
    Out.Ping = 20000;
    Out.Responded = 1;
    Out.Application = App;
    Out.Players = 3;
    Out.MaxPlayers = 16;
    Out.Secure = 1;
    // The record starts zeroed and at most one byte less than the field is copied, so the text
    // stays terminated.
    std::strncpy(Out.Tags, Tags.c_str(), sizeof(Out.Tags) - 1);
    std::strncpy(Out.Description, "Capture the flag", sizeof(Out.Description) - 1);
    return Out;
  };
  const std::vector<std::pair<std::string, std::string>> Rules = {
      {"sessionflags", "0"},  // replaced by the next key, which differs only in case
      {Narrow(FlagsKey), "128"},
      {Narrow(OwnerIdKey), "112589990684262409"},
      {Narrow(OwnerNameKey), "Harbour"},
      {Narrow(SessionKindKey), "P2P"},
      {"MODE_s", "ctf"}};
  // After the record come whether the server is on the LAN, whether it responds, and its rules; a
  // last true makes its rules query fail. Only this first server meets all the conditions of an
  // online search.
  Sdk::AddServer(Record(0x0A000001u, Build + ",ctf", 0x00ABCDEFu), false, true, Rules);
  const std::string Other = "version:" + std::to_string(GetConfiguredOnlineNumber() + 1);
  Sdk::AddServer(Record(0x0A000002u, Other, 0x00ABCDEFu), false, true, Rules);  // another build
  SdkServerRecord Unusable = Record(0x0A000003u, Build, 0x00ABCDEFu);
  Unusable.Unusable = 1;
  Sdk::AddServer(Unusable, false, true, Rules);
  Sdk::AddServer(Record(0x0A000004u, Build, 0x00ABCDEFu), false, true, Rules, true);  // its query fails
  Sdk::AddServer(Record(0x0A000005u, Build, 0x00ABCDEFu), false, false, Rules);       // does not respond
  Sdk::AddServer(Record(0x0A000006u, Build, 0x00ABCDEFu), true, true, Rules);         // on the LAN
  auto Search = MakeShared<SessionSearch, RefMode::Plain>();
  Search->SearchOption = 10;
  ASSERT_TRUE(Sessions->FindSessions(0, Search));
  ASSERT_TRUE(TickUntil([&] { return !Log.Lines.empty(); }));
  EXPECT_EQ(TakeLog(), Lines{"find - 1"});
  EXPECT_EQ(Search->SearchState, 2);
  ASSERT_EQ(Search->Results.GetCount(), 1);
  const OnlineSettingsEntry& Found = Search->Results[0].Session;
  EXPECT_EQ(Text(Found.OwnerName), u"Harbour");
  EXPECT_EQ(Found.ResultMetric, 9999) << "the ping is clamped";
  // 16 places with 3 players leave 13 open.
  EXPECT_EQ(Found.OpenSecond, 13);
  EXPECT_EQ(Found.Settings.CountFirst, 16);
  // The value 128 sets flag 7. Keys that differ only in case are one key, and the later value
  // replaces the earlier.
  EXPECT_EQ(Found.Settings.Flags[7], 1) << "the later spelling of the flags key won";
  String Description;
  EXPECT_TRUE(Found.Settings.Settings.GetText(InternedName(ServerDescriptionSettingName), Description));
  EXPECT_EQ(Text(Description), u"Capture the flag");
  ASSERT_TRUE(Found.Info.IsValid() && Found.Info->HostAddress.IsValid());
  EXPECT_EQ(Found.Info->SessionKind, SessionKindFoundServer);
  EXPECT_EQ(*Found.Info->HostAddress, InternetAddress(0x0A000001u, 7777));
  EXPECT_EQ(Sdk::CountCalls(6, 15), 2) << "rules asked only of the responding servers of this build";
  EXPECT_FALSE(Sessions->CurrentSearch.IsValid());

  // A LAN search without the lobby flag lists the LAN's servers.
  auto Lan = MakeShared<SessionSearch, RefMode::Plain>();
  Lan->IsLanQuery = 1;
  Lan->SearchOption = 10;
  ASSERT_TRUE(Sessions->FindSessions(0, Lan));
  ASSERT_TRUE(TickUntil([&] { return !Log.Lines.empty(); }));
  EXPECT_EQ(TakeLog(), Lines{"find - 1"});
  ASSERT_EQ(Lan->Results.GetCount(), 1);
  // The only server added as being on the LAN; the others belong to the online list.
  EXPECT_EQ(Lan->Results[0].Session.Info->HostAddress->GetIp(), 0x0A000006u);
}

// A friend of the own user, and a game server of this application at Ip
// (query port 27016) that answers the rules query with Rules.
SdkServerRecord AddFriendAndServer(uint64_t Friend, uint32_t Ip,
                                   const std::vector<std::pair<std::string, std::string>>& Rules) {
  // The record is returned so that the caller can change its address or port and add it as another
  // server.
  Sdk::AddFriend(Friend, 3, 1, "Friend");
  SdkServerRecord Server{};
  Server.ConnectionPort = 7777;
  Server.QueryPort = 27016;
  Server.Ip = Ip;
  Server.Responded = 1;
  Server.Application = 0x00ABCDEFu;
  Sdk::AddServer(Server, false, true, Rules);
  return Server;
}

TEST_F(PlatformSessionsTest, AFriendsGameServerIsAskedForItsRules) {
  Start();
  const uint64_t Friend = 0x0110000100000078ull;
  const std::vector<std::pair<std::string, std::string>> Rules = {{Narrow(FlagsKey), "1"},
                                                                  {Narrow(OwnerIdKey), "112589990684262409"},
                                                                  {Narrow(OwnerNameKey), "Harbour"},
                                                                  {Narrow(SessionKindKey), "P2P"}};
  SdkServerRecord Server = AddFriendAndServer(Friend, 0x0A000009u, Rules);
  std::vector<std::string> Found;
  // A line is the success, the number of results and, for a single result, the name of the owner
  // taken from the rules.
  Sessions->FriendSessionFound.AddEventDelegate(
      0, BoundFunction<void(int32_t, bool, const DynArray<SessionSearchResult>&)>::CreateLambda(
             [&](int32_t, bool Ok, const DynArray<SessionSearchResult>& Results) {
               std::string Line = std::to_string(Ok) + " " + std::to_string(Results.GetCount());
               if (Results.GetCount() == 1) Line += " " + Narrow(Results[0].Session.OwnerName);
               Found.push_back(Line);
             }));

  // From the game information: asked at the address and port it holds.
  Sdk::SetFriendGameServer(Friend, 0x00ABCDEFu, 0x0A000009u, 27016);
  ASSERT_TRUE(Sessions->FindFriendSession(0, PlatformUniqueId(Friend)));
  ASSERT_TRUE(TickUntil([&] { return !Found.empty(); }));
  EXPECT_EQ(Found, Lines{"1 1 Harbour"});
  EXPECT_FALSE(Sessions->CurrentSearch.IsValid());
  // A server that is not there, and game information without an address.
  Found.clear();
  Sdk::SetFriendGameServer(Friend, 0x00ABCDEFu, 0x0A00000Au, 27016);
  ASSERT_TRUE(Sessions->FindFriendSession(0, PlatformUniqueId(Friend)));
  ASSERT_TRUE(TickUntil([&] { return !Found.empty(); }));
  Sdk::SetFriendGameServer(Friend, 0x00ABCDEFu, 0, 0);
  EXPECT_FALSE(Sessions->FindFriendSession(0, PlatformUniqueId(Friend)));
  EXPECT_EQ(Found, (Lines{"0 0", "0 0"}));

  // From a connect text: the address only, asked at the default query port.
  Found.clear();
  Server.Ip = 0x0A00000Bu;
  Server.QueryPort = 27015;
  Sdk::AddServer(Server, false, true, Rules);
  struct Case {
    const char16_t* Text;
    bool Starts;
  } Cases[] = {
      {u"no address here", false},
      {u"connect ", false},
      {u"connect not.an.address", false},
      {u"connect 10.0.0.11:7777 -more", true},
  };
  // The texts that cannot be used start no search at all. The one that can is the last, since its
  // search is still running when the loop ends.
  for (const Case& Each : Cases) {
    SdkTextEvent Join(&Service, String(Each.Text));
    Sessions->HandleSdkEvent(Join);
    EXPECT_EQ(Sessions->CurrentSearch.IsValid(), Each.Starts) << Narrow(String(Each.Text));
  }
  ASSERT_TRUE(TickUntil([&] { return !Found.empty(); }));
  EXPECT_EQ(Found, Lines{"1 1 Harbour"});
  // A text whose address lies beyond the read limit is not followed.
  std::u16string Long(PlatformSessionService::FriendConnectTextLimit, u'x');
  Long += u"connect 10.0.0.11";
  Sessions->HandleSdkEvent(SdkTextEvent(&Service, String(Long.c_str())));
  EXPECT_FALSE(Sessions->CurrentSearch.IsValid());
}

TEST_F(PlatformSessionsTest, AFriendsLookUpTellsTheReceiversBoundWhenItStarted) {
  Start();
  const uint64_t Friend = 0x0110000100000079ull;
  // With so few rules the answer cannot be accepted, but the look-up still reports to its
  // receivers, and here only the reports are counted.
  AddFriendAndServer(Friend, 0x0A00000Cu, {{Narrow(SessionKindKey), "P2P"}});
  Sdk::SetFriendGameServer(Friend, 0x00ABCDEFu, 0x0A00000Cu, 27016);
  using Receiver = BoundFunction<void(int32_t, bool, const DynArray<SessionSearchResult>&)>;
  // This OtherUser is a counter and hides the constant of the same name for the rest of the test.
  int32_t Before = 0, After = 0, OtherUser = 0;
  Sessions->FriendSessionFound.AddEventDelegate(
      0, Receiver::CreateLambda([&](int32_t, bool, const DynArray<SessionSearchResult>&) { ++Before; }));
  Sessions->FriendSessionFound.AddEventDelegate(
      1, Receiver::CreateLambda([&](int32_t, bool, const DynArray<SessionSearchResult>&) { ++OtherUser; }));
  // The look-up starts between the two bindings for user 0, which is the whole point: the set of
  // receivers is fixed here and not when the answer arrives.
  ASSERT_TRUE(Sessions->FindFriendSession(0, PlatformUniqueId(Friend)));
  Sessions->FriendSessionFound.AddEventDelegate(
      0, Receiver::CreateLambda([&](int32_t, bool, const DynArray<SessionSearchResult>&) { ++After; }));
  ASSERT_TRUE(TickUntil([&] { return Before > 0; }));
  EXPECT_EQ(Before, 1);
  EXPECT_EQ(After, 0) << "bound after the look-up started";
  EXPECT_EQ(OtherUser, 0) << "another user's receivers";
}

// ---- End to end, through the factory's service

class PlatformSessionsEndToEnd : public PlatformSessionsTest {
 protected:
  void StartThroughFactory() {
    // The service in use is the one the factory makes, reached through the global instance. The
    // fixture's own Service is never initialized, so Started stays false and the base does not
    // shut it down.
    Factory = new PlatformServiceFactory();
    Made = Factory->CreateService(InternedName(u"Main"));
    ASSERT_TRUE(Made.IsValid());
    Platform = PlatformServiceInstance.Get();
    Sessions = dynamic_cast<PlatformSessionService*>(Platform->GetSessionService().Get());
    ASSERT_NE(Sessions, nullptr);
    Listen();
  }
  void TearDown() override {
    // The reference to the service goes first, then the factory that made it, and only then does
    // the base class unload the SDK module.
    Made.Reset();
    delete Factory;
    PlatformSessionsTest::TearDown();
  }
  template <typename Condition>
  bool TickPlatformUntil(Condition Done) {
    return TickServiceUntil(*Platform, Done);
  }
  // Another user's lobby with the data its session wrote; Location, when
  // given, is the auxiliary text it carries instead of this process's.
  static void AddTheirLobby(uint64_t Id, const char* Location = nullptr) {
    OnlineSettingsEntry Theirs;
    Theirs.OwnerId = MakeShared<PlatformUniqueId, RefMode::Plain>(OtherUser);
    Theirs.OwnerName = String(u"Rival");
    Theirs.OpenSecond = 3;
    Theirs.Settings = Settings({0, 1, 6});
    Theirs.Settings.BuildNumber = int32_t(GetConfiguredOnlineNumber());
    Theirs.Settings.Settings.SetText(InternedName(u"ARENA"), String(u"Nord"), 2);
    auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
    // A peer address and no host address, so this lobby is reached through its owner's id, with
    // 7778 as the number behind it.
    Info->PeerAddress = MakeShared<SessionPeerAddress, RefMode::Plain>(SessionPeerAddress{PlatformUniqueId(OtherUser), 7778});
    Theirs.Info = Info;
    Sdk::LobbyScript Lobby;
    Lobby.Owner = OtherUser;
    Lobby.Members = {OtherUser};
    Lobby.MemberLimit = 6;
    for (const auto& Pair : SettingsKeyValueTexts(Theirs)) {
      // The pairs are made in this process and may hold its own location. That pair is skipped, so
      // that the lobby carries the location given or none.
      if (Pair.Key.Equals(String(AuxTextKey))) continue;
      Utf8ConversionBuffer K(Pair.Key.GetText());
      Utf8ConversionBuffer V(Pair.Value.GetText());
      Lobby.Data.emplace_back(K.GetData() ? K.GetData() : "", V.GetData() ? V.GetData() : "");
    }
    if (Location) Lobby.Data.emplace_back(Narrow(AuxTextKey), Location);
    Sdk::AddLobby(Id, Lobby);
  }
  PlatformServiceFactory* Factory = nullptr;
  OnlineServiceRef Made;
  OnlinePlatformService* Platform = nullptr;
};

TEST_F(PlatformSessionsEndToEnd, LobbyRoad) {
  StartThroughFactory();
  // Our own lobby.
  ASSERT_TRUE(Sessions->CreateSession(0, Game, Settings({0, 1, 6})));
  ASSERT_TRUE(TickPlatformUntil([&] { return !Log.Lines.empty(); }));
  EXPECT_EQ(TakeLog(), Lines{"create Game 1"});

  const uint64_t TheirLobby = 0x0186000000000900ull;
  AddTheirLobby(TheirLobby);
  Sdk::LobbyScript Lobby;

  // Found: our own lobby is joined, so only theirs.
  auto Search = MakeShared<SessionSearch, RefMode::Plain>();
  Search->SearchOption = 10;
  // Sends the search to the lobbies. The arena setting must match what AddTheirLobby writes.
  Search->QuerySettings.SetBool(InternedName(LobbyQueryFlagName), true, 0);
  Search->QuerySettings.SetText(InternedName(u"ARENA"), String(u"Nord"), 0);
  ASSERT_TRUE(Sessions->FindSessions(0, Search));
  EXPECT_EQ(Search->SearchState, 1);
  ASSERT_TRUE(TickPlatformUntil([&] { return !Log.Lines.empty(); }));
  EXPECT_EQ(TakeLog(), Lines{"find - 1"});
  EXPECT_EQ(Search->SearchState, 2);
  EXPECT_FALSE(Sessions->CurrentSearch.IsValid());
  ASSERT_EQ(Search->Results.GetCount(), 1);
  // Refers into the search's results, so Search has to live as long as Found is used.
  const OnlineSettingsEntry& Found = Search->Results[0].Session;
  EXPECT_EQ(Text(Found.OwnerName), u"Rival");
  EXPECT_EQ(Found.Info->SessionId.GetValue(), TheirLobby);
  EXPECT_EQ(Found.Info->PeerAddress->Detail, 7778);

  // Joined, started, ended, destroyed.
  const InternedName Party(u"Party");
  ASSERT_TRUE(Sessions->JoinSession(0, Party, Found));
  ASSERT_TRUE(TickPlatformUntil([&] { return !Log.Lines.empty(); }));
  EXPECT_EQ(TakeLog(), Lines{"join Party 0"});
  ASSERT_TRUE(Sdk::GetLobby(TheirLobby, Lobby));
  EXPECT_EQ(Lobby.Members.size(), 2u);
  String Connect;
  EXPECT_TRUE(Sessions->GetConnectString(Party, Connect, InternedName(PredefinedName::GamePort)));
  // The owner's id in decimal, with 15000 as the port asked for in place of the 7778 the lobby
  // carries.
  EXPECT_EQ(Text(Connect), u"p2pid:76561197960265847:15000");
  ASSERT_TRUE(Sessions->StartSession(Party));
  ASSERT_TRUE(Sessions->EndSession(Party));
  // The end of a lobby session may come through a task, so both lines are waited for before the
  // state is looked at.
  ASSERT_TRUE(TickPlatformUntil([&] { return Log.Lines.size() >= 2; }));
  EXPECT_EQ(Sessions->GetNamedSessionState(Party), SessionStateEnded);
  ASSERT_TRUE(Sessions->DestroySession(Party, OnlineNameCompletion()));
  // The log is not emptied in between, which lets the next line check the order of all three
  // events.
  ASSERT_TRUE(TickPlatformUntil([&] { return Log.Lines.size() >= 3; }));
  EXPECT_EQ(TakeLog(), (Lines{"start Party 1", "end Party 1", "destroy Party 1"}));
  ASSERT_TRUE(Sdk::GetLobby(TheirLobby, Lobby));
  EXPECT_EQ(Lobby.Members.size(), 1u) << "left";
  EXPECT_NE(Sessions->FindNamedSession(Game), nullptr) << "our own lobby stays";
}

// A hosted lobby carries this machine's network location while the SDK
// knows it; a search measures each found lobby's round trip from the
// location it carries (9999 without one, or with a text that is none) and
// puts the nearest first.
TEST_F(PlatformSessionsEndToEnd, LobbiesCarryTheirLocationAndFoundOnesTheirRoundTrip) {
  StartThroughFactory();
  const auto OwnLocation = [this](const InternedName& Name) {
    Sdk::LobbyScript Lobby;
    NamedSession* Session = Sessions->FindNamedSession(Name);
    // Marker texts tell a lobby that is not there from one that carries no location.
    if (!Session || !Sdk::GetLobby(Session->Info->SessionId.GetValue(), Lobby)) return std::string("<no lobby>");
    for (const auto& Pair : Lobby.Data)
      if (Pair.first == Narrow(AuxTextKey)) return Pair.second;
    return std::string("<none>");
  };
  ASSERT_TRUE(Sessions->CreateSession(0, Game, Settings({0, 1, 6})));
  ASSERT_TRUE(TickPlatformUntil([&] { return !Log.Lines.empty(); }));
  EXPECT_EQ(TakeLog(), Lines{"create Game 1"});
  EXPECT_EQ(OwnLocation(Game), "<none>") << "no location known yet";
  // From here on the SDK knows a location, so the next lobby carries one. The first was made too
  // early for it.
  ASSERT_TRUE(Sdk::SetNetworkLocation(100, 100));
  // A name no other test makes: the name table keeps a name's first spelling.
  const InternedName Second(u"Neighbour");
  ASSERT_TRUE(Sessions->CreateSession(0, Second, Settings({0, 1, 6})));
  ASSERT_TRUE(TickPlatformUntil([&] { return !Log.Lines.empty(); }));
  EXPECT_EQ(TakeLog(), Lines{"create Neighbour 1"});
  EXPECT_EQ(OwnLocation(Second), "loc:100,100");

  AddTheirLobby(0x0186000000000901ull);                     // carries none
  // From 100,100 to 130,140 it is 30 one way and 40 the other, so 50 in a straight line. The
  // result below is 100, there and back.
  AddTheirLobby(0x0186000000000902ull, "loc:130,140");      // 50 away
  AddTheirLobby(0x0186000000000903ull, "loc:130,140,150");  // no location
  auto Search = MakeShared<SessionSearch, RefMode::Plain>();
  Search->SearchOption = 10;
  Search->QuerySettings.SetBool(InternedName(LobbyQueryFlagName), true, 0);
  ASSERT_TRUE(Sessions->FindSessions(0, Search));
  ASSERT_TRUE(TickPlatformUntil([&] { return !Log.Lines.empty(); }));
  EXPECT_EQ(TakeLog(), Lines{"find - 1"});
  // The two lobbies this process has made are joined and are not listed, which leaves the three
  // others.
  ASSERT_EQ(Search->Results.GetCount(), 3);
  EXPECT_EQ(Search->Results[0].Session.Info->SessionId.GetValue(), 0x0186000000000902ull);
  EXPECT_EQ(Search->Results[0].GetResultMetric(), 100);
  EXPECT_EQ(Search->Results[1].GetResultMetric(), UnmeasuredResultMetric);
  EXPECT_EQ(Search->Results[2].GetResultMetric(), UnmeasuredResultMetric);
}

TEST_F(PlatformSessionsEndToEnd, AFriendsLobbyIsFoundForOneLocalUser) {
  StartThroughFactory();
  const uint64_t Friend = 0x0110000100000077ull;
  const uint64_t TheirLobby = 0x0186000000000901ull;
  AddTheirLobby(TheirLobby);
  Sdk::AddFriend(Friend, 3, 1, "Friend");
  std::vector<std::string> Found;
  // Both local users listen, and the first number of a line is the user, so a report to the wrong
  // one shows.
  for (int32_t User = 0; User < 2; ++User)
    Sessions->FriendSessionFound.AddEventDelegate(
        User, BoundFunction<void(int32_t, bool, const DynArray<SessionSearchResult>&)>::CreateLambda(
                  [&](int32_t Index, bool Ok, const DynArray<SessionSearchResult>& Results) {
                    Found.push_back(std::to_string(Index) + " " + std::to_string(Ok) + " " +
                                    std::to_string(Results.GetCount()));
                    if (Results.GetCount() == 1) {
                      EXPECT_EQ(Results[0].Session.Info->SessionId.GetValue(), TheirLobby);
                    }
                  }));

  // Not in this application, then in it without a lobby: answered at once.
  Sdk::SetFriendGame(Friend, 0x00ABCDEEu, TheirLobby);
  EXPECT_FALSE(Sessions->FindFriendSession(1, PlatformUniqueId(Friend)));
  Sdk::SetFriendGame(Friend, 0x00ABCDEFu, 0);
  EXPECT_FALSE(Sessions->FindFriendSession(1, PlatformUniqueId(Friend)));
  // Nobody listens for user 7, so this refusal leaves no line in the log.
  EXPECT_FALSE(Sessions->FindFriendSession(7, PlatformUniqueId(Friend))) << "no such local user";
  EXPECT_EQ(Found, (Lines{"1 0 0", "1 0 0"}));
  Found.clear();

  // In a lobby of this application: found for that user only, after which
  // a second look-up may start.
  Sdk::SetFriendGame(Friend, 0x00ABCDEFu, TheirLobby);
  ASSERT_TRUE(Sessions->FindFriendSession(1, PlatformUniqueId(Friend)));
  EXPECT_FALSE(Sessions->FindFriendSession(0, PlatformUniqueId(Friend))) << "one search at a time";
  ASSERT_TRUE(TickPlatformUntil([&] { return Found.size() >= 2; }));
  // The refused request of user 0 was answered at once, so its line comes before the result for
  // user 1, whose search it did not disturb.
  EXPECT_EQ(Found, (Lines{"0 0 0", "1 1 1"}));
  EXPECT_FALSE(Sessions->CurrentSearch.IsValid());

  // A lobby that is gone is not found.
  Found.clear();
  Sdk::SetFriendGame(Friend, 0x00ABCDEFu, 0x0186000000000902ull);
  ASSERT_TRUE(Sessions->FindFriendSession(0, PlatformUniqueId(Friend)));
  ASSERT_TRUE(TickPlatformUntil([&] { return !Found.empty(); }));
  EXPECT_EQ(Found, (Lines{"0 0 0"}));

  // The overlay's join of a friend's lobby looks the lobby up too.
  Found.clear();
  // The event names the lobby itself, and the result goes to local user 0.
  Sessions->HandleSdkEvent(SdkEvent333(Platform, PlatformUniqueId(Friend), PlatformUniqueId(TheirLobby)));
  ASSERT_TRUE(TickPlatformUntil([&] { return !Found.empty(); }));
  EXPECT_EQ(Found, (Lines{"0 1 1"}));
}

TEST_F(PlatformSessionsEndToEnd, LanRoad) {
  StartThroughFactory();
  ASSERT_TRUE(Sessions->CreateSession(0, Game, Settings({0, 2})));
  EXPECT_EQ(TakeLog(), Lines{"create Game 1"});
  // The same process searches: the query goes out over loopback and the
  // host's beacon... is the same beacon, so a second service searches.
  auto Search = MakeShared<SessionSearch, RefMode::Plain>();
  Search->IsLanQuery = 1;
  Search->SearchOption = 4;
  Search->QuerySettings.SetBool(InternedName(LobbyQueryFlagName), true, 0);

  // This service is never initialized. It only serves to build a second session service, which has
  // a beacon of its own next to the hosting one.
  OnlinePlatformService Searcher(InternedName(u"Platform"), InternedName(u"Searcher"));
  PlatformSessionService Seeking(Searcher);
  ASSERT_TRUE(Seeking.FindSessions(0, Search));
  EXPECT_EQ(Search->SearchState, 1);
  bool Ended = false;
  Seeking.FindSessionsComplete.AddEventDelegate(BoundFunction<void(bool)>::CreateLambda([&](bool) { Ended = true; }));
  // The host ticks without time passing and only answers. The searching beacon is ticked directly,
  // as nothing ticks its service, and its time moves towards the end of the search.
  for (int32_t Step = 0; Step < 3000 && !Ended; ++Step) {
    Platform->Tick(0.0f);
    Seeking.LanBeacon->Tick(0.01f);
    usleep(1000);
  }
  ASSERT_TRUE(Ended);
  EXPECT_EQ(Search->SearchState, 2);
  ASSERT_EQ(Search->Results.GetCount(), 1);
  const OnlineSettingsEntry& Found = Search->Results[0].Session;
  EXPECT_EQ(Found.OwnerId->GetValue(), SelfId);
  ASSERT_TRUE(Found.Info.IsValid() && Found.Info->HostAddress.IsValid());
  // The host does not have to know its own address: the searcher takes the one the packet came
  // from, which is loopback here, and keeps the port from the record.
  EXPECT_EQ(Found.Info->HostAddress->GetIp(), 0x7F000001u) << "the answer's source";
  EXPECT_EQ(Found.Info->HostAddress->GetPort(), PlatformSessionInfo::HostedSessionPort);

  ASSERT_TRUE(Seeking.JoinSession(0, InternedName(u"Joined"), Found));
  NamedSession* Joined = Seeking.FindNamedSession(InternedName(u"Joined"));
  ASSERT_NE(Joined, nullptr);
  String Connect;
  EXPECT_TRUE(Seeking.GetConnectString(InternedName(u"Joined"), Connect, InternedName(PredefinedName::HostPort)));
  // Found, joined and turned into a text that a client can connect to, the last step of the LAN
  // road.
  EXPECT_EQ(Text(Connect), u"127.0.0.1:7777");
}

}  // namespace
