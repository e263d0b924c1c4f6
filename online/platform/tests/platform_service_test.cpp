/*
 * Checks the life of the platform service: starting both SDK sides, the worker and the helper,
 * undoing all of it on failure or shutdown, and creation through the factory and the services
 * module. The first fixture leaves the start to the test and offers one check that nothing remains
 * afterwards. The second works on a service that is already running and feeds finished events
 * straight into it, to see them reach its state events, its peer helper, its session service and
 * its leaderboards. SDK behaviour, ids and configuration have to be scripted before a service
 * starts, since the start reads them.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/startup/config.h"
#include "host/startup/modules.h"
#include "host/startup/host_time.h"
#include "host/net/named_services.h"
#include "host/testing/config_testing.h"
#include "host/testing/text_testing.h"
#include "host/tasks/threads.h"
#include "online/base/online_config.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_helper.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/platform/leaderboard_service.h"
#include "online/platform/session_service.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace Sdk = OnlineSdkController;

class PlatformServiceStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sdk::Reset();
    Sdk::SetAllInterfacesPresent();
    Sdk::SetOwnId(0x0110000100000005ull);
    Sdk::SetApplicationId(0x00ABCDEFu);
    ASSERT_NE(GetModuleRegistry().Load(PlatformSdkModuleName), nullptr);
    // Taken once the module is loaded and before a service exists, so later counts are compared
    // with this base and not with zero.
    ThreadsBefore = GetRunningWorkerThreadCount();
  }
  // Clears the process-wide leftovers even when a test stopped halfway. The helper is deleted
  // while the SDK module is still loaded; when a shutdown has already cleared the pointer, the
  // delete does nothing.
  void TearDown() override {
    GetPluginManager().RemovePlugin(PlatformTransportPluginName);
    delete PlatformHelperInstance;
    PlatformHelperInstance = nullptr;
    GetModuleRegistry().Unload(PlatformSdkModuleName);
    Sdk::Reset();
  }
  // Everything a start or a shutdown may leave behind is gone.
  void ExpectNothingLeft(OnlinePlatformService& Service) {
    EXPECT_EQ(Service.TaskRunner, nullptr);
    EXPECT_EQ(Service.Worker, nullptr);
    EXPECT_FALSE(Service.ClientSdkUp);
    EXPECT_FALSE(Service.ServerSdkUp);
    EXPECT_FALSE(Service.ClientStateHandle.IsValid());
    EXPECT_FALSE(Service.ServerStateHandle.IsValid());
    // Asks the scripted SDK as well as the service's own flags, so a flag cleared without
    // releasing its side would show.
    EXPECT_FALSE(Sdk::IsSideUp(SdkSide::Client));
    EXPECT_FALSE(Sdk::IsSideUp(SdkSide::Server));
    EXPECT_EQ(FindServiceByName(PlatformServiceName), nullptr);
    EXPECT_EQ(PlatformHelperInstance, nullptr);
    EXPECT_EQ(GetRunningWorkerThreadCount(), ThreadsBefore);
    EXPECT_FALSE(Service.GetSessionState().IsValid()) << "the shutdown drops the session view with its service";
  }

  // Lasts for one test, so keys written there do not reach another test, but within a test they
  // remain until they are changed or removed.
  ScopedConfigurationObject Config;
  int32_t ThreadsBefore = 0;
};

TEST_F(PlatformServiceStartTest, InitializeCases) {
  // One start with its inputs, down to ServerStarts, and the state expected afterwards. A failed
  // start is expected to leave no worker, so its ThreadName is null.
  struct Case {
    const char* Name;
    bool ServerKey;
    int32_t PluginState;  // 0 none, 1 present and disabled, 2 present and enabled
    // Null removes the key. The value "0" makes the helper's own start fail, which does not fail
    // the service.
    const char16_t* PeerTimeout;
    const char16_t* Instance;
    bool ClientStarts;
    bool ServerStarts;
    bool Result;
    bool ServerUp;
    bool HelperMade;
    // Separate from HelperMade because the two can differ: when the helper fails to start it is
    // dropped, yet the service still counts it as registered. With the transport plugin enabled,
    // neither is true.
    bool HelperRegistered;
    const char16_t* ThreadName;
  };
  const Case Cases[] = {
      {"neither key nor setting: client only", false, 0, nullptr, u"Main", true, true, true, false, true, true,
       u"OnlineWorker Main"},
      {"game server wanted by the key", true, 0, nullptr, u"Main", true, true, true, true, true, true,
       u"OnlineWorker Main"},
      {"plugin present and disabled", false, 1, nullptr, u"Main", true, true, true, false, true, true,
       u"OnlineWorker Main"},
      {"plugin present and enabled", false, 2, nullptr, u"Main", true, true, true, false, false, false,
       u"OnlineWorker Main"},
      {"helper start fails", false, 0, u"0", u"Main", true, true, true, false, false, true, u"OnlineWorker Main"},
      {"empty instance name", false, 0, nullptr, u"", true, true, true, false, true, true, u"OnlineWorker "},
      {"client side fails", false, 0, nullptr, u"Main", false, true, false, false, false, false, nullptr},
      {"game-server side fails", true, 0, nullptr, u"Main", true, false, false, false, false, false, nullptr},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // The cases share one fixture, so the SDK script, the keys and the plugin are set again for
    // each. That is why the key is written as False and the timeout is removed, not merely left
    // out.
    Sdk::Reset();
    Sdk::SetAllInterfacesPresent();
    Sdk::SetInitialiseResult(SdkSide::Client, Each.ClientStarts);
    Sdk::SetInitialiseResult(SdkSide::Server, Each.ServerStarts);
    Config->SetString(PlatformModuleName, StartGameServerConfigKey, Each.ServerKey ? u"True" : u"False",
                      DefaultConfigFileName);
    if (Each.PeerTimeout)
      Config->SetString(PlatformModuleName, u"PeerTimeout", Each.PeerTimeout, DefaultConfigFileName);
    else
      Config->RemoveKey(PlatformModuleName, u"PeerTimeout", DefaultConfigFileName);
    GetPluginManager().RemovePlugin(PlatformTransportPluginName);
    if (Each.PluginState)
      GetPluginManager().AddPlugin(MakeShared<HostPlugin>(PlatformTransportPluginName, Each.PluginState == 2));

    OnlinePlatformService Service(InternedName(PlatformServiceName), InternedName(Each.Instance));
    EXPECT_EQ(Service.Initialize(), Each.Result);
    EXPECT_EQ(Service.ServerSdkUp, Each.ServerUp);
    // The client flag follows the overall result: when the game-server side fails, the client side
    // that had already started is taken down again.
    EXPECT_EQ(Service.ClientSdkUp, Each.Result);
    EXPECT_EQ(Service.HelperRegistered, Each.HelperRegistered);
    EXPECT_EQ(PlatformHelperInstance != nullptr, Each.HelperMade);
    // The registry must hold the helper exactly when it exists, so a helper that failed to start
    // may not stay findable.
    EXPECT_EQ(FindServiceByName(PlatformServiceName), Each.HelperMade ? PlatformHelperInstance : nullptr);
    EXPECT_EQ(Service.TaskRunner != nullptr, Each.Result);
    EXPECT_EQ(Service.Worker != nullptr, Each.Result);
    if (Service.Worker) {
      EXPECT_EQ(Text(Service.Worker->GetThreadName()), std::u16string(Each.ThreadName));
    }
    if (Each.Result) {
      // The last step asks for the own statistics; every interface
      // reference is filled but the thirteenth, which a setter fills later.
      // The session service is also the handlers' session view.
      EXPECT_EQ(Sdk::CountCalls(8, 0), 1);
      // The two references have different static types, so both are brought to the common
      // interface base before the addresses are compared.
      EXPECT_EQ(static_cast<OnlineInterfaceBase*>(Service.GetSessionState().Get()),
                Service.GetInterface(OnlinePlatformService::SessionService).Get());
      for (int32_t Slot = 0; Slot < OnlinePlatformService::InterfaceSlotCount; ++Slot) {
        const bool Made = Slot != OnlinePlatformService::Service13;
        EXPECT_EQ(Service.GetInterface(OnlinePlatformService::InterfaceSlot(Slot)).IsValid(), Made) << Slot;
      }
    }
    // Runs after failed starts too: shutting down a service that never came up has to be harmless
    // and end in the same empty state.
    Service.Shutdown();
    ExpectNothingLeft(Service);
  }
}

TEST_F(PlatformServiceStartTest, ASecondInitialisationReusesTheHelper) {
  // Stands for a helper left from an earlier start. Initialize must start and register this one
  // and not replace it, and the shutdown clears the pointer, so the test does not delete it.
  PlatformHelperInstance = new PlatformHelper();
  PlatformHelper* Existing = PlatformHelperInstance;
  OnlinePlatformService Service(InternedName(PlatformServiceName), InternedName(u"Main"));
  ASSERT_TRUE(Service.Initialize());
  EXPECT_EQ(PlatformHelperInstance, Existing);
  EXPECT_TRUE(Existing->IsStarted());
  EXPECT_EQ(FindServiceByName(PlatformServiceName), Existing);
  Service.Shutdown();
  ExpectNothingLeft(Service);
}

TEST_F(PlatformServiceStartTest, HelperReadsItsConfigurationAndPassesTheRelayFlag) {
  // The keys and the fields they fill have different names: PeerTimeout goes to Timeout and
  // ClosedPairHold to Factor. No key is written for Interval, so the 10.0 expected below is its
  // default.
  Config->SetString(PlatformModuleName, u"HelperEnabled", u"True", DefaultConfigFileName);
  Config->SetString(PlatformModuleName, u"PeerTimeout", u"12.5", DefaultConfigFileName);
  Config->SetString(PlatformModuleName, u"ClosedPairHold", u"0", DefaultConfigFileName);
  OnlinePlatformService Service(InternedName(PlatformServiceName), InternedName(u"Main"));
  ASSERT_TRUE(Service.Initialize());
  ASSERT_NE(PlatformHelperInstance, nullptr);
  EXPECT_TRUE(PlatformHelperInstance->Enabled);
  EXPECT_FLOAT_EQ(PlatformHelperInstance->Timeout, 12.5f);
  // Zero is a legal setting here and must be taken as given, whereas a zero PeerTimeout makes the
  // helper's start fail.
  EXPECT_EQ(PlatformHelperInstance->Factor, 0.0);
  EXPECT_EQ(PlatformHelperInstance->Interval, 10.0);
  EXPECT_GE(Sdk::CountCalls(10, 7), 1);
  Service.Shutdown();
}

TEST_F(PlatformServiceStartTest, ShutdownJoinsTheWorkerBeforeTheRunnerGoesAndReleasesBothSides) {
  Config->SetString(PlatformModuleName, StartGameServerConfigKey, u"True", DefaultConfigFileName);
  OnlinePlatformService Service(InternedName(PlatformServiceName), InternedName(u"Main"));
  ASSERT_TRUE(Service.Initialize());
  // The service adds exactly one thread, the worker, which the shutdown has to end again.
  EXPECT_EQ(GetRunningWorkerThreadCount(), ThreadsBefore + 1);
  // The worker pumps both sides while the service runs.
  Sdk::QueueCallback(SdkSide::Client, 1108, SdkRecordId{0x0110000100000007ull});
  // This thread does not pump, so the queue can only drain through the worker. The wait ends after
  // 200 steps of 5 ms, about a second, and the check below then reports what is left.
  for (int32_t Tries = 0; Tries < 200 && Sdk::GetQueuedCallbackCount(SdkSide::Client) > 0; ++Tries)
    SleepSeconds(0.005);
  EXPECT_EQ(Sdk::GetQueuedCallbackCount(SdkSide::Client), 0);
  // Finishes on this thread what the worker handed on.
  EXPECT_TRUE(Service.Tick(0.016f));

  EXPECT_TRUE(Service.Shutdown());
  // Every callback member was unregistered: the runner is gone, after its
  // thread ended.
  EXPECT_EQ(Sdk::GetUnregistrations().size(), size_t(OnlinePlatformSubsystem::MemberCount));
  // One shutdown per side, although the service has both a flag and a state handle for each of
  // them.
  EXPECT_EQ(Sdk::GetShutdownCount(SdkSide::Client), 1);
  EXPECT_EQ(Sdk::GetShutdownCount(SdkSide::Server), 1);
  ExpectNothingLeft(Service);
  // A second shutdown finds nothing to release.
  EXPECT_TRUE(Service.Shutdown());
  EXPECT_EQ(Sdk::GetShutdownCount(SdkSide::Client), 1);
}

// Counts the events the main-thread step finished, by callback id.
class EventCountingService final : public OnlinePlatformService {
 public:
  EventCountingService() : OnlinePlatformService(InternedName(PlatformServiceName), InternedName(u"Main")) {}
  // The map needs no lock because events are finished inside Tick, which the test calls on its own
  // thread. A first event of an id starts from the zero that the map inserts.
  void OnSdkEventFinished(const SdkEventBase& Event) override { ++Finished[Event.CallbackId]; }
  std::map<int32_t, int32_t> Finished;
};

// The game server starts on the main thread while the worker pumps: the
// up flags and the application id the worker reads are written there.
TEST_F(PlatformServiceStartTest, ConcurrencyTheGameServerStartsWhileTheWorkerPumps) {
  EventCountingService Service;
  ASSERT_TRUE(Service.Initialize());
  // The start key is not set, so only the client side is up and the later StartGameServer calls
  // bring up the server while the worker is already running.
  ASSERT_FALSE(Service.ServerSdkUp);
  ASSERT_NE(Service.Worker, nullptr);
  // A server callback waits until the server side is up; runs of client
  // ones (whose handler reads the application id) keep the worker
  // delivering while the main thread starts the server again and again.
  ASSERT_TRUE(Sdk::QueueCallback(SdkSide::Server, 115, SdkRecordByte{1}));
  // Makes 8000 client events in all, with 100 server starts after each burst.
  constexpr int32_t Bursts = 4, PerBurst = 2000;
  for (int32_t Burst = 0; Burst < Bursts; ++Burst) {
    for (int32_t Index = 0; Index < PerBurst; ++Index)
      ASSERT_TRUE(Sdk::QueueCallback(SdkSide::Client, 1101, SdkRecord1101{0x00ABCDEFu, 1, 0x0110000100000007ull}));
    // Waits at most 400 steps of 0.2 ms, about 80 ms, and does not fail when time runs out: the
    // starts then simply overlap with a queue that is still being drained.
    for (int32_t Tries = 0; Tries < 400 && Sdk::GetQueuedCallbackCount(SdkSide::Client) > 0; ++Tries)
      SleepSeconds(0.0002);
    // Starting again while the side is already up must succeed each time, and it rewrites the
    // values the worker is reading.
    for (int32_t Start = 0; Start < 100; ++Start) EXPECT_TRUE(Service.StartGameServer());
  }
  EXPECT_TRUE(Service.ServerSdkUp);
  // Fits into 24 bits, so the records queued above match it in the handler's application filter. A
  // torn or wrong id would drop events and show in the count below.
  EXPECT_EQ(Service.ApplicationId, 0x00ABCDEFu);
  // Every event reaches the main thread: the server's once its side is up.
  for (int32_t Tries = 0; Tries < 400 && (Service.Finished[1101] < Bursts * PerBurst || Service.Finished[115] < 1);
       ++Tries) {
    // Events are finished only by ticking here, since the worker merely hands them on. The loop
    // gives up after about two seconds.
    Service.Tick(0.0f);
    SleepSeconds(0.005);
  }
  EXPECT_EQ(Service.Finished[1101], Bursts * PerBurst);
  EXPECT_EQ(Service.Finished[115], 1) << "the worker pumps the server side once it is up";
  EXPECT_TRUE(Service.Shutdown());
  ExpectNothingLeft(Service);
}

TEST_F(PlatformServiceStartTest, FactoryCreatesOnceAndDropsAFailedService) {
  {
    // The inner block sets the order at its end: First is declared after the factory and so is
    // released before it, and the factory's destructor then shuts the service down.
    PlatformServiceFactory Factory;
    Sdk::SetInitialiseResult(SdkSide::Client, false);
    EXPECT_FALSE(Factory.CreateService(InternedName(u"Main")).IsValid());
    // A service whose start failed must not be kept, or the next call would be refused as a second
    // service.
    EXPECT_FALSE(PlatformServiceInstance.IsValid());

    Sdk::SetInitialiseResult(SdkSide::Client, true);
    OnlineServiceRef First = Factory.CreateService(InternedName(u"Main"));
    ASSERT_TRUE(First.IsValid());
    EXPECT_FALSE(Factory.CreateService(InternedName(u"Other")).IsValid()) << "one service, under one name";
    EXPECT_EQ(PlatformServiceInstance.Get(), First.Get());
    // Two starts reached the SDK, the failed one and the good one. The request for another name
    // was turned away before it got that far.
    EXPECT_EQ(Sdk::GetInitialiseCount(SdkSide::Client), 2);
  }
  // The factory's end shut the kept service down.
  EXPECT_FALSE(PlatformServiceInstance.IsValid());
  EXPECT_FALSE(Sdk::IsSideUp(SdkSide::Client));
  EXPECT_EQ(FindServiceByName(PlatformServiceName), nullptr);
}

}  // namespace

namespace {

TEST_F(PlatformServiceStartTest, TheServicesModuleCreatesThePlatformServiceThroughTheFactory) {
  ASSERT_NE(GetModuleRegistry().Load(OnlineBaseModuleName), nullptr);
  OnlineServicesModule* Module = FindOnlineServicesModule();
  ASSERT_NE(Module, nullptr);
  // Loading the services module alone is not enough; the platform service needs its factory
  // registered and then a request for it.
  EXPECT_FALSE(IsPlatformServiceAvailable());
  auto* Factory = new PlatformServiceFactory();
  Module->RegisterServiceFactory(InternedName(PlatformServiceName), Factory);
  OnlineServiceBase* Service = GetOnlineService(InternedName(PlatformServiceName));
  ASSERT_NE(Service, nullptr);
  EXPECT_EQ(Service, PlatformServiceInstance.Get());
  // The second request returns the same object, and the start count of 1 below confirms that the
  // factory was not run again.
  EXPECT_EQ(GetOnlineService(InternedName(PlatformServiceName)), Service);
  EXPECT_EQ(Sdk::GetInitialiseCount(SdkSide::Client), 1);
  EXPECT_TRUE(IsPlatformServiceAvailable());

  GetModuleRegistry().Unload(OnlineBaseModuleName);  // shuts its services down
  EXPECT_FALSE(Sdk::IsSideUp(SdkSide::Client));
  // The unload ended the module, so the pointer is dropped with it.
  Module = nullptr;
  // Registering did not hand over ownership. The factory is deleted here, after the unload,
  // because the module uses it until then.
  delete Factory;
  EXPECT_FALSE(PlatformServiceInstance.IsValid());
  EXPECT_EQ(FindServiceByName(PlatformServiceName), nullptr);
  EXPECT_FALSE(IsPlatformServiceAvailable());
}

}  // namespace

namespace {

constexpr uint64_t EventsOwnId = 0x0110000100000015ull;
constexpr uint64_t EventsServerId = 0x0190000000000019ull;
// Kind 1, instance 1 and a nonzero account, so this id is valid and a refusal in the peer test has
// to have another reason.
constexpr uint64_t EventsPeerId = 0x0110000100000421ull;

// A started service with its game-server side up: the events the SDK
// reports reach the service's state events, its helper and its
// leaderboards on the main thread.
class PlatformServiceEventsTest : public StartedPlatformServiceTest {
 protected:
  PlatformServiceEventsTest() : StartedPlatformServiceTest(EventsOwnId) {}
  // Both settings must be in place before the service initialises; without the key the server side
  // stays down and the first assertion in SetUp fails.
  void Prepare() override {
    Sdk::SetServerId(EventsServerId);
    Config->SetString(PlatformModuleName, StartGameServerConfigKey, u"True", DefaultConfigFileName);
  }
  void SetUp() override {
    // Comes first because it starts the service; the flags, the helper and the two events used
    // below exist only after that.
    StartedPlatformServiceTest::SetUp();
    ASSERT_TRUE(Service.ServerSdkUp);
    ASSERT_TRUE(Service.HelperRegistered);
    Helper = FindServiceByName<PlatformHelper>(InternedName(PlatformServiceName));
    ASSERT_NE(Helper, nullptr);
    // Both handlers write to the same list, so the tests see the order between connection changes
    // and readiness as well. A line reads instance, user, status, for example "Main 0 2".
    Service.ConnectionStatusChanged.AddEventDelegate(
        BoundFunction<void(const String&, int32_t, uint8_t)>::CreateLambda(
            [this](const String& Instance, int32_t User, uint8_t Status) {
              // Narrowed character by character, which is enough for the plain ASCII instance name
              // used here.
              const std::u16string Name = Text(Instance);
              Told.push_back(std::string(Name.begin(), Name.end()) + " " + std::to_string(User) + " " +
                             std::to_string(Status));
            }));
    Service.StateChanged.AddEventDelegate(
        BoundFunction<void(bool)>::CreateLambda([this](bool Ready) { Told.push_back(Ready ? "ready" : "not ready"); }));
  }
  // Swapping empties the list, so the next expectation sees only what was told since this call.
  std::vector<std::string> TakeTold() {
    std::vector<std::string> Out;
    Out.swap(Told);
    return Out;
  }

  PlatformHelper* Helper = nullptr;
  std::vector<std::string> Told;
};

using ToldLines = std::vector<std::string>;

TEST_F(PlatformServiceEventsTest, ConnectionAndReadinessReachTheServicesStateEvents) {
  // The concrete type is needed to read the readiness fields that the handlers record without
  // telling anyone.
  auto* Sessions = dynamic_cast<PlatformSessionService*>(Service.GetSessionService().Get());
  ASSERT_NE(Sessions, nullptr);
  // The client's connection: connected (2), then lost with a failure kind.
  Service.OnSdkEventFinished(SdkStatusEvent(&Service, 101, 2));
  // Passed in as a finished status, so 5 comes out unchanged. The server's loss further down
  // carries a raw code, and 3 is mapped to status 4.
  Service.OnSdkEventFinished(SdkStatusEvent(&Service, 103, 5));
  EXPECT_EQ(TakeTold(), (ToldLines{"Main 0 2", "Main 0 5"}));
  // The server: its id makes it ready, not ready is told, ready again is
  // only recorded; its loss reports the code's failure kind.
  Service.OnSdkEventFinished(SdkIdEvent(&Service, 101, PlatformUniqueId(EventsServerId)));
  Service.OnSdkEventFinished(SdkStatusEvent(&Service, 115, 0));
  EXPECT_EQ(Sessions->GameServerReady, 0);
  // Nothing is told for this one, which is why the expected list goes from "not ready" straight to
  // the lost connection.
  Service.OnSdkEventFinished(SdkStatusEvent(&Service, 115, 1));
  EXPECT_EQ(Sessions->GameServerReady, 1);
  Service.OnSdkEventFinished(SdkCodeEvent(&Service, 103, 3));
  EXPECT_EQ(TakeTold(), (ToldLines{"ready", "not ready", "Main 0 4"}));
  // Losing the connection also forgets that the server's id was known, so the id has to be
  // reported again.
  EXPECT_EQ(Sessions->GameServerIdKnown, 0);
  // Lost while the hosted server's session is being destroyed: not told.
  NamedSession* Hosted = Sessions->AddNamedSessionFromSettings(InternedName(u"Hosted"), OnlineSettingsRecord());
  auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
  Info->SessionKind = SessionKindHostedServer;
  Hosted->Info = Info;
  // The session is of the hosted-server kind and is being destroyed, which makes the loss an
  // expected one. The event below is the same as the one that was told as "Main 0 4" above.
  Hosted->SessionState = SessionStateDestroying;
  Service.OnSdkEventFinished(SdkCodeEvent(&Service, 103, 3));
  EXPECT_TRUE(TakeTold().empty());
  // Removed by hand so that the fixture ends without the session the test added.
  Sessions->RemoveNamedSession(InternedName(u"Hosted"));
}

TEST_F(PlatformServiceEventsTest, PeerEventsReachTheHelper) {
  auto* Peers = GetSdkInterface<SdkPeerInterface>(SdkContext10);
  ASSERT_NE(Peers, nullptr);
  // The scripted SDK has to know the peer before its request is handled.
  ASSERT_TRUE(Sdk::AddScriptedPeer(EventsPeerId));
  // A peer's session request is accepted and starts its entry.
  Service.OnSdkEventFinished(SdkEvent1202(&Service, Peers, PlatformUniqueId(EventsPeerId)));
  // Counts the accept calls on the client's peer interface. It must still be 1 at the end, so the
  // three later requests have to be refused without a call.
  EXPECT_EQ(Sdk::CountCalls(10, 3), 1);
  const PlatformPeerEntry* Entry = Helper->FindPeer(PlatformUniqueId(EventsPeerId));
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry->Socket, Peers);
  EXPECT_GT(Entry->LastSeen, 0.0);
  // A peer that went has its connections closed, and then asks no more.
  SdkRecord143 Gone{EventsPeerId, 0, 0};
  // The event copies from the record it is given; the last argument marks it as coming from the
  // client side.
  Service.OnSdkEventFinished(SdkEvent143(&Service, &Gone, false));
  EXPECT_TRUE(Helper->IsPairRecorded(PlatformUniqueId(EventsPeerId), -1));
  Service.OnSdkEventFinished(SdkEvent1202(&Service, Peers, PlatformUniqueId(EventsPeerId)));
  EXPECT_EQ(Sdk::CountCalls(10, 3), 1) << "a closed peer is not accepted";
  Service.OnSdkEventFinished(SdkEvent1202(&Service, Peers, PlatformUniqueId(0)));
  // Uses the next id, which was never closed, so the refusal can only come from the missing
  // interface.
  Service.OnSdkEventFinished(SdkEvent1202(&Service, nullptr, PlatformUniqueId(EventsPeerId + 1)));
  EXPECT_EQ(Sdk::CountCalls(10, 3), 1) << "nor an invalid id, nor one without a peer interface";
}

// The process's game server: a server socket made before the server's id
// is known takes it when it comes; one made once the server is known and
// ready has it at once.
TEST_F(PlatformServiceStartTest, AServerSocketTakesTheGameServersIdOnceItIsKnown) {
  Sdk::SetServerId(EventsServerId);
  Config->SetString(PlatformModuleName, StartGameServerConfigKey, u"True", DefaultConfigFileName);
  // Made through the factory because the test depends on the process-wide instance, which the
  // factory sets.
  auto* Factory = new PlatformServiceFactory();
  OnlineServiceRef Made = Factory->CreateService(InternedName(u"Main"));
  OnlinePlatformService* Service = PlatformServiceInstance.Get();
  ASSERT_NE(Service, nullptr);
  auto* Helper = FindServiceByName<PlatformHelper>(InternedName(PlatformServiceName));
  ASSERT_NE(Helper, nullptr);
  auto* ServerPeers = GetSdkInterface<SdkPeerInterface>(SdkContext11);
  ASSERT_NE(ServerPeers, nullptr);
  // The socket type selects the side: this one must take the server's peer interface, as the next
  // checks confirm, and not the client's.
  const InternedName ServerType(u"PlatformServerSocket");
  PlatformPeerSocket* Early = Helper->CreateSocket(ServerType, String(u"early"), InternedName(u"UDP")).Peer;
  ASSERT_NE(Early, nullptr);
  EXPECT_EQ(Early->NetInterface, ServerPeers);
  EXPECT_FALSE(Early->RemoteId.IsValid());
  // Reaches back to the socket made earlier and fills in its id. A socket left out here would keep
  // an invalid one.
  Service->OnSdkEventFinished(SdkIdEvent(Service, 101, PlatformUniqueId(EventsServerId)));
  EXPECT_EQ(Early->RemoteId.GetValue(), EventsServerId);
  // Needed before the second socket, which takes the id at creation because the server is by then
  // both known and ready.
  Service->OnSdkEventFinished(SdkStatusEvent(Service, 115, 1));
  PlatformPeerSocket* Late = Helper->CreateSocket(ServerType, String(u"late"), InternedName(u"UDP")).Peer;
  ASSERT_NE(Late, nullptr);
  EXPECT_EQ(Late->RemoteId.GetValue(), EventsServerId);
  // The sockets go while the helper that made them still exists; releasing the service below ends
  // the helper.
  Helper->DestroySocket(Early);
  Helper->DestroySocket(Late);
  // The test's own reference goes first, and deleting the factory then shuts down the service it
  // keeps.
  Made.Reset();
  delete Factory;
}

TEST_F(PlatformServiceEventsTest, TheServersStatisticsStoreEndsThePendingStore) {
  auto* Boards = dynamic_cast<PlatformLeaderboardService*>(Service.GetInterfaceByNumber(12).Get());
  ASSERT_NE(Boards, nullptr);
  std::vector<int32_t> Outcomes;
  // Only 1 counts as success and gives outcome 2; 0 and the other code, 7, both give 3.
  for (const int32_t Value : {1, 0, 7}) {
    // Bound again in each round because one store event uses up the binding. If bindings piled up,
    // the three events would report 1 + 2 + 3 = 6 outcomes and not three.
    Boards->BindStatsStored(this, BoundFunction<void(int32_t)>::CreateLambda(
                                      [&Outcomes](int32_t Outcome) { Outcomes.push_back(Outcome); }));
    SdkRecord102 Record{Value, 0, {}};
    Service.OnSdkEventFinished(SdkEvent102Server(&Service, 102, &Record));
  }
  EXPECT_EQ(Outcomes, (std::vector<int32_t>{2, 3, 3}));
}

}  // namespace
