// The module's small operations: the local user's display name, the
// transport record queries, the fixed-text report, the key look-up, the
// reserved bits and the unavailable operations.
#include "online/actions/module_operations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/testing/fatal_error_recorder.h"
#include "host/world/engine_object.h"
#include "host/world/world.h"
#include "online/base/online_services_module.h"
#include "online/actions/tests/online_action_test_support.h"
#include "online/actions/transport/platform_transport.h"

namespace {

// Two kinds of failure are told apart here. Once the account interface is reached, Out is
// overwritten even when the answer is false: index 2 has id 6 but no name entry, index 3 has id 7
// with an empty name, and 0 and 9 have no id, so all four leave Out empty. Without the interface
// or the module, Out is not touched.
TEST_F(OnlineActionTest, LocalUserDisplayNameIsTheAccountsAnswerAndKeepsOutOnlyWithoutAnAccount) {
  Service->Account->LocalIds[1] = MakeScriptedId(5);
  Service->Account->LocalIds[2] = MakeScriptedId(6);
  Service->Account->LocalIds[3] = MakeScriptedId(7);
  Service->Account->DisplayNames.Add({5u, String(u"Fiver")});
  Service->Account->DisplayNames.Add({7u, String()});
  struct Case {
    int32_t Index;
    bool Found;
    const char16_t* Name;
  };
  const Case Cases[] = {
      {1, true, u"Fiver"},  {2, false, u""},  // no name for the user
      {3, false, u""},                         // an empty name
      {0, false, u""},      {9, false, u""},   // no user
  };
  for (const Case& Each : Cases) {
    // Seeded anew in each pass, so an empty Out afterwards proves that the call wrote it.
    String Out(u"old");
    EXPECT_EQ(GetLocalUserDisplayName(Each.Index, Out), Each.Found) << Each.Index;
    EXPECT_EQ(std::u16string(Out.GetText()), std::u16string(Each.Name)) << Each.Index;
  }
  Service->SetInterfacePresent(OnlineInterfaceNumbers::Account, false);
  String Out(u"old");
  EXPECT_FALSE(GetLocalUserDisplayName(1, Out));
  EXPECT_EQ(std::u16string(Out.GetText()), u"old") << "no account interface: out keeps its text";
  // The second way to have no account: the whole module goes, not just one interface. Out still
  // holds the text that the call before left alone.
  Environment->UnloadModule();
  EXPECT_FALSE(GetLocalUserDisplayName(1, Out));
  EXPECT_EQ(std::u16string(Out.GetText()), u"old");
}

// The target owns its registration. Its handle is kept in the target, a second registration takes
// the place of the first, and leaving the inner scope ends it.
TEST_F(OnlineActionTest, ModuleEventsReachTheStoredCallableUntilTheObjectGoes) {
  std::vector<OnlineServiceBase*> Heard;
  const auto Callback =
      BoundFunction<void(OnlineServiceBase*)>::CreateLambda([&](OnlineServiceBase* Created) { Heard.push_back(Created); });
  {
    OnlineModuleEventTarget Target;
    const uint64_t Handle = RegisterModuleEvent(Target, Callback);
    EXPECT_NE(Handle, 0u);
    EXPECT_EQ(Target.Handle, Handle);
    OnlineServiceCreatedListeners.Broadcast(Service);
    ASSERT_EQ(Heard.size(), 1u);
    EXPECT_EQ(Heard[0], Service);
    // Registering again replaces the registration: one call per event.
    RegisterModuleEvent(Target, Callback);
    // With two live registrations this broadcast would bring the count to 3; the expected 2 shows
    // that the first was replaced.
    OnlineServiceCreatedListeners.Broadcast(Service);
    EXPECT_EQ(Heard.size(), 2u);
  }
  // Target has been destroyed at the end of the scope above, so the count has to stay at 2.
  OnlineServiceCreatedListeners.Broadcast(Service);
  EXPECT_EQ(Heard.size(), 2u) << "a target that went hears nothing";
  Environment->UnloadModule();
  OnlineModuleEventTarget Target;
  // Handle 0 means that nothing was registered, which is the answer once the module is unloaded.
  EXPECT_EQ(RegisterModuleEvent(Target, Callback), 0u);
}

// One key carries two flags, and the side of the transport decides which is read. Assign(&Object,
// 7, 9) stores 7 for the client and 9 for the host; a transport counts as a client when it has a
// server connection.
TEST(TransportRecordTest, FlagsBySideAndMissingKeysAnswerZero) {
  TransportSettings Settings;
  PlatformTransport Host(Settings);
  PlatformConnection Accepted(Host);
  Accepted.InitFromAddressObject(InternetAddress(0x7F000001u, 4000), 0, 0);
  int Object = 0;
  const uint64_t Key = Host.GetObjectIds().Assign(&Object, 7, 9);
  EXPECT_EQ(FindTransportRecordFlag(nullptr, TransportRecord{&Accepted, Key}), 9) << "a host reads its own flag";
  // No object was assigned under Key + 1000, and the empty record on the next line has no
  // connection to look through. Both answer 0 instead of failing.
  EXPECT_EQ(FindTransportRecordFlag(nullptr, TransportRecord{&Accepted, Key + 1000}), 0);
  EXPECT_EQ(FindTransportRecordFlag(nullptr, TransportRecord{}), 0);
  // Both conditions have to hold: no server connection, and a connection that is not closed. The
  // accepted connection passes until Close, and the client's connection below fails on the first
  // condition although it was just opened.
  EXPECT_TRUE(NoServerConnectionAndNotState1(TransportRecord{&Accepted, Key}));
  Accepted.Close();
  EXPECT_FALSE(NoServerConnectionAndNotState1(TransportRecord{&Accepted, Key})) << "closed";

  // A client (a transport with a server connection) reads the client flag.
  PlatformTransport Client(Settings);
  String Error;
  // Asserted, because the server connection fetched next exists only after this call succeeds.
  ASSERT_TRUE(Client.CreateAndInitConnection(nullptr, String(u"127.0.0.1"), 9, Error));
  PlatformConnection* Server = Client.GetServerConnection();
  const uint64_t ClientKey = Client.GetObjectIds().Assign(&Object, 7, 9);
  EXPECT_EQ(FindTransportRecordFlag(nullptr, TransportRecord{Server, ClientKey}), 7);
  EXPECT_FALSE(NoServerConnectionAndNotState1(TransportRecord{Server, ClientKey}));
}

TEST(TransportRecordTest, FailuresReachTheEngineReport) {
  auto* Engine = ConstructObject<EngineObject>(GetDefaultObjectOwner());
  ASSERT_NE(Engine, nullptr);
  SetEngineObject(Engine);
  {
    // The extra parentheses keep this from being parsed as the declaration of a function called
    // Transport.
    PlatformTransport Transport((TransportSettings()));
    Transport.ReportFailure(TransportFailureConnectionLost, String(u"lost"));
    ASSERT_EQ(Engine->GetTransportFailureReports().GetCount(), 1);
    EXPECT_EQ(Engine->GetTransportFailureReports()[0].Transport, &Transport);
    EXPECT_EQ(Engine->GetTransportFailureReports()[0].Kind, TransportFailureKindConnectionLost);
    EXPECT_EQ(Engine->GetTransportFailureReports()[0].InWorld, nullptr) << "a transport of no world";
    // A transport given its world names it.
    World* Home = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
    Transport.SetWorld(Home);
    Transport.ReportFailure(TransportFailureConnectionLost, String(u"lost again"));
    ASSERT_EQ(Engine->GetTransportFailureReports().GetCount(), 2);
    // The report takes its world from the transport at the time of the failure: the first report
    // was made before SetWorld and has none, the second has Home.
    EXPECT_EQ(Engine->GetTransportFailureReports()[1].InWorld, Home);
    Home->MarkForDisposal();
  }
  // The published pointer is cleared before the engine is marked for disposal, so it does not go
  // on naming an object that is about to be collected. The transport has already gone with the
  // inner scope.
  SetEngineObject(nullptr);
  Engine->MarkForDisposal();
}

struct KeyedElement {
  int32_t Key;
  int32_t GetKey() const { return Key; }
};

TEST(ModuleOperationsTest, SmallOperations) {
  std::vector<std::u16string> Heard;
  auto Callback = BoundFunction<void(int64_t, int32_t, const char16_t*)>::CreateLambda(
      [&](int64_t A, int32_t Zero, const char16_t* Text) {
        EXPECT_EQ(A, 12);
        EXPECT_EQ(Zero, 0);
        Heard.emplace_back(Text);
      });
  ReportFixedText(12, Callback);
  // An unbound callable has to be skipped quietly; the count of 1 below shows that only the bound
  // one was called.
  ReportFixedText(12, BoundFunction<void(int64_t, int32_t, const char16_t*)>());
  ASSERT_EQ(Heard.size(), 1u);
  // Only the length of the fixed text is pinned, not its wording.
  EXPECT_EQ(Heard[0].size(), 15u);

  KeyedElement A{1}, B{2}, C{2};
  // The null entry sits before the match, so the look-up has to step over it to reach B. B and C
  // share key 2, and the earlier one wins.
  const DynArray<KeyedElement*> List{&A, nullptr, &B, &C};
  EXPECT_EQ(FindElementByKey(List, 2), &B) << "the first one";
  EXPECT_EQ(FindElementByKey(List, 3), nullptr);

  struct Case {
    uint32_t Inner;
    int32_t Overhead;
    uint32_t Expected;
  };
  // The upper 16 bits pass through, and the lower 16 become lower + Overhead + 2, wrapped within
  // those 16 bits. So 0x0010 + 4 + 2 is 0x0016, 5 + 28 + 2 is 35 or 0x23, and 0xFFFF + 0 + 2 wraps
  // to 0x0001 without carrying into 0xABCD.
  for (const Case& Each : {Case{0x00010010u, 4, 0x00010016u}, Case{0xABCDFFFFu, 0, 0xABCD0001u},
                           Case{0x00000005u, 28, 0x00000023u}})
    EXPECT_EQ(PacketHandlerReservedBits(Each.Inner, Each.Overhead), Each.Expected) << std::hex << Each.Inner;
}

TEST(ModuleOperationsTest, UnavailableOperationsReportTheirFatalErrorAndAnswerZero) {
  // Has to exist before the calls: it collects the fatal errors, so both operations can return
  // their 0 and the test can go on.
  FatalErrorRecorder Recorder;
  EXPECT_EQ(OnlineActionsUnavailableOperationA(), 0);
  EXPECT_EQ(OnlineActionsUnavailableOperationB(), 0);
  ASSERT_EQ(Recorder.Reports().size(), 2u);
  EXPECT_EQ(Recorder.Reports()[0].Line, 47);
  EXPECT_EQ(Recorder.Reports()[1].Line, 41);
  EXPECT_EQ(Recorder.BreakCount(), 2);
}

}  // namespace

namespace {

// An engine, with a running instance when asked, published for one test.
struct EngineForTest {
  // The instance is created inside the engine and set before publishing, so the engine is complete
  // by the time others can find it.
  explicit EngineForTest(bool WithInstance) : Engine(ConstructObject<RunningEngine>(GetDefaultObjectOwner())) {
    if (WithInstance) Engine->Instance = ConstructObject<EngineConnectionObject>(Engine, u"Instance");
    Published.emplace(Engine);
  }
  // The engine is withdrawn first, which puts the previous one back, and only then marked and
  // collected. The other order would leave the published pointer on a collected object.
  ~EngineForTest() {
    Published.reset();
    Engine->MarkForDisposal();
    CollectGarbage();
  }
  RunningEngine* Engine = nullptr;
  // Optional, so that publishing can wait for the constructor's body and end before the destructor
  // disposes of the engine.
  std::optional<PublishedEngine> Published;
};

// Each step removes one reason for the answer 0: no engine, no running instance, no connection
// object, an object of the wrong class. The table then varies text and mode on a real connection.
TEST(EngineNumberOptionTest, ThePortOfTheGamesOpenConnection) {
  EXPECT_EQ(GetEngineNumberOption(), 0) << "no engine";
  {
    EngineForTest NoInstance(false);
    EXPECT_EQ(GetEngineNumberOption(), 0);
  }
  EngineForTest Published(true);
  EXPECT_EQ(GetEngineNumberOption(), 0) << "no connection object";
  ASSERT_NE(Published.Engine->Instance, nullptr);
  // An object of that name but another class is no connection.
  auto* Other = ConstructObject<RunningEngine>(Published.Engine->Instance, u"GameConnection");
  ASSERT_NE(Other, nullptr);
  EXPECT_EQ(GetEngineNumberOption(), 0);
  // Gives up the name GameConnection inside the instance, so that the object built next can take
  // it.
  ASSERT_TRUE(Other->Rename(u"Unrelated", Published.Engine->Instance));
  auto* Connection = ConstructObject<EngineConnectionObject>(Published.Engine->Instance, u"GameConnection");
  ASSERT_NE(Connection, nullptr);
  // Makes sure that the look-up by name now finds the connection and not the renamed object;
  // otherwise the cases below would test nothing.
  ASSERT_EQ(Published.Engine->FindInstanceObject(InternedName(PredefinedName::GameConnection)), Connection);
  struct Case {
    const char16_t* Text;
    int32_t Mode;
    int32_t Expected;
  };
  // The number is read after the last colon and stops at the first character that is no digit:
  // "[::1]:8080" gives 8080 and "host:12ab" gives 12. Closing and closed connections give 0 even
  // for a text that has a port.
  const Case Cases[] = {
      {u"127.0.0.1:7777", EngineConnectionObject::ModeOpen, 7777},
      {u"127.0.0.1:7777", EngineConnectionObject::ModeConnecting, 7777},
      {u"127.0.0.1:7777", EngineConnectionObject::ModeIdle, 7777},
      {u"127.0.0.1:7777", EngineConnectionObject::ModeClosing, 0},
      {u"127.0.0.1:7777", EngineConnectionObject::ModeClosed, 0},
      {u"[::1]:8080", EngineConnectionObject::ModeOpen, 8080},  // the last marker
      {u"host:12ab", EngineConnectionObject::ModeOpen, 12},
      {u"host:", EngineConnectionObject::ModeOpen, 0},  // nothing after the marker
      {u"host", EngineConnectionObject::ModeOpen, 0},   // no marker
      {u"", EngineConnectionObject::ModeOpen, 0},
  };
  for (const Case& Each : Cases) {
    // One connection serves all the cases, so both text and mode are set in each pass and nothing
    // is left over from the one before.
    Connection->SetConnectionText(String(Each.Text));
    Connection->SetConnectionMode(Each.Mode);
    EXPECT_EQ(GetEngineNumberOption(), Each.Expected) << std::u16string(Each.Text).size() << " mode " << Each.Mode;
  }
}

// Gives the answer fixed at construction and keeps the last arguments, so a test can see both that
// it was asked and with what.
class NoticeHandler final : public WorldNoticeHandler {
 public:
  explicit NoticeHandler(bool TakesIt) : Takes(TakesIt) {}
  bool HandleWorldNotice(World* InWorld, void* WorldMember) override {
    ++Calls;
    LastWorld = InWorld;
    LastMember = WorldMember;
    return Takes;
  }
  bool Takes;
  int32_t Calls = 0;
  World* LastWorld = nullptr;
  void* LastMember = nullptr;
};

// The object is asked first, and the engine only when the object answers false. The result is then
// the engine's, or false when no engine is published.
TEST(QueryOrEngineFallbackTest, TheEngineHearsOnlyWhatTheObjectDeclines) {
  // This world is just an address to compare, so nothing on the path may read through it.
  World* Where = reinterpret_cast<World*>(uintptr_t(0x1000));
  int Member = 0;
  NoticeHandler Declines(false);
  EXPECT_FALSE(QueryOrEngineFallback(Declines, Where, &Member)) << "declined, and no engine";
  EXPECT_EQ(Declines.Calls, 1);

  EngineForTest Published(false);
  NoticeHandler Takes(true);
  EXPECT_TRUE(QueryOrEngineFallback(Takes, Where, &Member));
  EXPECT_TRUE(Published.Engine->GetWorldNotices().IsEmpty()) << "taken by the object";
  // The object declines again, so this true comes from the engine, which records the notice.
  EXPECT_TRUE(QueryOrEngineFallback(Declines, Where, &Member));
  EXPECT_EQ(Declines.Calls, 2);
  EXPECT_EQ(Declines.LastWorld, Where);
  EXPECT_EQ(Declines.LastMember, &Member);
  ASSERT_EQ(Published.Engine->GetWorldNotices().GetCount(), 1);
  EXPECT_EQ(Published.Engine->GetWorldNotices()[0].InWorld, Where);
  EXPECT_EQ(Published.Engine->GetWorldNotices()[0].WorldMember, &Member);
  // The engine refuses a notice about no world.
  EXPECT_FALSE(QueryOrEngineFallback(Declines, nullptr, &Member));
  // Still 1: the refused notice was not recorded either.
  EXPECT_EQ(Published.Engine->GetWorldNotices().GetCount(), 1);
}

// The class is an opaque address compared for identity, which is why the address of a local int
// can serve as one.
class MatchedObject {
 public:
  MatchedObject(const void* ClassIn, uint8_t FlagsIn, uint64_t KeyIn) : Class(ClassIn), Flags(FlagsIn), Key(KeyIn) {}
  const void* GetClass() const { return Class; }
  uint8_t GetMatchFlags() const { return Flags; }
  uint64_t GetKey() const { return Key; }

 private:
  const void* Class;
  uint8_t Flags;
  uint64_t Key;
};

// The object under test has ClassA and key 1. SameClassOtherKey therefore agrees with it by class
// only and OtherClassSameKey by key only, so each row shows which comparison was made. A null
// argument on the side that counts gives false.
TEST(SameObjectKeyTest, KeyOrClassByTheMatchFlag) {
  int ClassA = 0, ClassB = 0;
  const MatchedObject SameClassOtherKey(&ClassA, 0, 2);
  const MatchedObject OtherClassSameKey(&ClassB, 0, 1);
  struct Case {
    uint8_t Flags;
    const MatchedObject* ByClass;
    const MatchedObject* ByKey;
    bool Expected;
  };
  const Case Cases[] = {
      // Without the flag only the class counts (the key argument is not read).
      {0, &SameClassOtherKey, &SameClassOtherKey, true},
      {0, &OtherClassSameKey, &OtherClassSameKey, false},
      {0xFB, &SameClassOtherKey, &OtherClassSameKey, true},  // every other bit set
      {0, nullptr, &OtherClassSameKey, false},
      // With it only the key counts.
      {MatchByKeyFlag, &SameClassOtherKey, &OtherClassSameKey, true},
      {MatchByKeyFlag, &SameClassOtherKey, &SameClassOtherKey, false},
      {MatchByKeyFlag, &SameClassOtherKey, nullptr, false},
  };
  for (const Case& Each : Cases) {
    // The flag is taken from this first object; the two it is compared with have flags 0
    // throughout.
    const MatchedObject Object(&ClassA, Each.Flags, 1);
    EXPECT_EQ(SameObjectKey(Object, Each.ByClass, Each.ByKey), Each.Expected) << int(Each.Flags);
  }
}

}  // namespace
