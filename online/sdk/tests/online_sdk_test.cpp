/*
 * Drives an online SDK library by the names of its entries, as a game would, while a controller
 * scripts and inspects what lies behind them. The base fixture resets the controller before and
 * after each test, loads the library, and offers helpers that start both sides, find interfaces by
 * number, register callback members and pump one side's queue. Derived fixtures add a logged-on
 * user, scripted peers that send real datagrams, and tight bounds on inboxes and logs. Most tests
 * follow one order: start the sides, provoke an event or call, pump or poll until it is handled,
 * then compare what members, interfaces and controller report.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/dynamic_libraries.h"
#include "online/sdk/online_sdk.h"
#include "online/sdk/online_sdk_controller.h"
#include "host/startup/settings.h"
#include "host/testing/counting_allocator.h"
#include "online/sdk/sdk_settings.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces a sanitizer through these macros, Clang through __has_feature. The feature test is
// nested below because a compiler without __has_feature could not parse it in the same condition.
#define SDK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SDK_TEST_SANITIZED 1
#endif
#endif

namespace {

namespace Control = OnlineSdkController;

// The entries as a program sees them: resolved by name from the library.
struct LoadedSdk {
  // Loaded as each object is built, so every fixture takes its own hold on the library and gives
  // it back on destruction.
  DynamicLibrary* Library = LoadDynamicLibrary(OnlineSdkLibraryFileName);
  template <typename Entry>
  Entry Get(const char* Name) const {
    // The cast is unchecked: the caller must pair each name with the entry type that belongs to
    // it.
    return reinterpret_cast<Entry>(GetDynamicLibraryEntry(Library, Name));
  }
  ~LoadedSdk() { FreeDynamicLibrary(Library); }
};

// A callback member that keeps the leading value of every record it receives. Tests put a distinct
// number at the front of each record, so the kept values show which events came and in what order.
struct RecordingMember : PlatformCallbackBase {
  explicit RecordingMember(bool Server, std::vector<std::pair<int32_t, int32_t>>* Into = nullptr) : Seen(Into) {
    // The side is a property of the member, not of the registration, so the flag has to be set
    // before Register is called.
    if (Server) Flags |= ServerSideFlag;
  }
  void Run(const void* Record, int32_t Size) override {
    uint64_t First = 0;
    // At most 8 bytes are copied into a zeroed integer, so a shorter record cannot be overread and
    // its missing bytes count as zero. A one-byte record holding 1 gives 1 on a little-endian
    // machine.
    std::memcpy(&First, Record, Size >= 8 ? 8 : size_t(Size));
    Values.push_back(First);
    // Values keeps all 64 bits, which user ids need. The shared list narrows to 32, enough for the
    // small marks the order tests use.
    if (Seen) Seen->push_back({CallbackId, int32_t(First)});
  }
  std::vector<uint64_t> Values;
  // Not owned and may be null. Several members can point to one list, which then shows the order
  // of delivery across them; it has to outlive the last pump.
  std::vector<std::pair<int32_t, int32_t>>* Seen;
};

// Base of all the fixtures here. A derived SetUp has to run this one first, because its reset
// clears what was set on the controller before.
class OnlineSdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Control::Reset();
    Control::SetAllInterfacesPresent();
    Control::SetOwnId(0x1100001000000001ull);
    Control::SetServerId(0x1100001000000002ull);
    // A fatal failure in SetUp makes gtest skip the test body, so no test looks up entries in a
    // library that did not load.
    ASSERT_NE(Sdk.Library, nullptr);
  }
  void TearDown() override { Control::Reset(); }

  // Starts both sides. Tests call it themselves, since some need to act before a side is up or
  // start only the server. A failed ASSERT returns from this helper alone; the calling test runs
  // on.
  void BringUp() {
    ASSERT_TRUE(Sdk.Get<SdkClientInitialiseEntry>(OnlineSdkEntryNames::ClientInitialise)());
    // The fifth argument is the server's mode. The game server test passes 3 instead and then
    // expects IsSecure to hold.
    ASSERT_TRUE(Sdk.Get<SdkServerInitialiseEntry>(OnlineSdkEntryNames::ServerInitialise)(0, 7778, 7777, 27015, 2, "1.0"));
  }
  template <typename Interface>
  Interface* Find(int32_t Number) {
    // The number alone decides which library entry is asked, because each interface number belongs
    // to one side. For example, 3 and 4 are both the utilities interface, the client's and the
    // server's.
    const bool Server = SdkInterfaceSide(Number) == SdkSide::Server;
    auto FindEntry = Sdk.Get<SdkFindInterfaceEntry>(Server ? OnlineSdkEntryNames::ServerFindInterface
                                                           : OnlineSdkEntryNames::ClientFindInterface);
    // The 1 is the user argument. The cast from an untyped pointer is unchecked, so Interface has
    // to be the type that goes with Number.
    return static_cast<Interface*>(FindEntry(1, SdkInterfaceVersions[Number]));
  }
  // Delivers the queued callbacks of one side, on the thread that calls it.
  void Pump(SdkSide Side) {
    Sdk.Get<SdkRunCallbacksEntry>(Side == SdkSide::Client ? OnlineSdkEntryNames::RunClientCallbacks
                                                          : OnlineSdkEntryNames::RunServerCallbacks)();
  }
  // One entry serves both sides; the member's own flag tells them apart. The member has to stay
  // alive while it is registered and that side is pumped.
  void Register(PlatformCallbackBase& Member, int32_t Id) {
    Sdk.Get<SdkRegisterCallbackEntry>(OnlineSdkEntryNames::RegisterCallback)(&Member, Id);
  }

  // Being a member, the library stays loaded through TearDown and is freed only when the fixture
  // is destroyed.
  LoadedSdk Sdk;
};

// The other tests call what they resolve without a null check, so this one shows by name which
// entry is missing.
TEST_F(OnlineSdkTest, EveryEntryIsInTheLibrary) {
  for (const char* Name :
       {OnlineSdkEntryNames::ClientInitialise, OnlineSdkEntryNames::ServerInitialise,
        OnlineSdkEntryNames::ClientShutdown, OnlineSdkEntryNames::ServerShutdown, OnlineSdkEntryNames::RegisterCallback,
        OnlineSdkEntryNames::UnregisterCallback, OnlineSdkEntryNames::RunClientCallbacks,
        OnlineSdkEntryNames::RunServerCallbacks, OnlineSdkEntryNames::ClientGetUser, OnlineSdkEntryNames::ServerGetUser,
        OnlineSdkEntryNames::ClientFindInterface, OnlineSdkEntryNames::ServerFindInterface,
        OnlineSdkEntryNames::InterfaceAccessor})
    EXPECT_NE(GetDynamicLibraryEntry(Sdk.Library, Name), nullptr) << Name;
}

// Queues events for both sides under overlapping ids, then pumps the sides separately. The record
// values 1 to 4 number the events, so the lists show order, side and repeats at once.
TEST_F(OnlineSdkTest, CallbacksReachOnlyTheirSideInQueueOrderOnTheCallingThread) {
  BringUp();
  std::vector<std::pair<int32_t, int32_t>> Seen;
  RecordingMember Client1202(false, &Seen), Client1108(false, &Seen), Server1202(true, &Seen), Shared1108(false, &Seen);
  Register(Client1202, 1202);
  Register(Client1108, 1108);
  Register(Server1202, 1202);
  Register(Shared1108, 1108);  // two members may share one id
  for (const auto* Member : {&Client1202, &Client1108, &Server1202})
    EXPECT_TRUE(Member->Flags & PlatformCallbackBase::RegisteredFlag);
  ASSERT_TRUE(Control::QueueCallback(SdkSide::Client, 1202, SdkRecordId{1}));
  ASSERT_TRUE(Control::QueueCallback(SdkSide::Client, 1108, SdkRecordId{2}));
  ASSERT_TRUE(Control::QueueCallback(SdkSide::Server, 1202, SdkRecordId{3}));
  ASSERT_TRUE(Control::QueueCallback(SdkSide::Client, 1202, SdkRecordId{4}));

  // Pumping from a second thread makes the recorded thread id differ from the test's own, so the
  // check below can tell the pumping thread from the queueing one.
  std::thread Worker([&] { Pump(SdkSide::Client); });
  // Read before join, because a joined std::thread only returns the id that stands for no thread.
  const size_t WorkerId = std::hash<std::thread::id>()(Worker.get_id());
  Worker.join();
  EXPECT_EQ(Control::GetLastPumpThread(SdkSide::Client), WorkerId);
  // Event 2 appears twice since two members are registered for 1108, and event 3 is absent since
  // it belongs to the server.
  const std::vector<std::pair<int32_t, int32_t>> ClientOrder = {{1202, 1}, {1108, 2}, {1108, 2}, {1202, 4}};
  EXPECT_EQ(Seen, ClientOrder);
  EXPECT_TRUE(Server1202.Values.empty());  // the server's event waits for the server pump
  Pump(SdkSide::Server);
  EXPECT_EQ(Server1202.Values, std::vector<uint64_t>{3});
  EXPECT_EQ(Client1202.Values.size(), 2u);
  // The five entries are the four from the first client pump and one from the server pump, so this
  // second client pump adds none.
  Pump(SdkSide::Client);  // the queue was emptied
  EXPECT_EQ(Seen.size(), 5u);
}

// The game server's log-on is reported on the server side: connected, then
// ready; logging on again while logged on reports nothing more, and after a
// log-off the next log-on is reported again.
TEST_F(OnlineSdkTest, AServerLogOnReportsItConnectedThenReady) {
  BringUp();
  std::vector<std::pair<int32_t, int32_t>> Seen;
  // ClientSide listens to the same id as Connected but on the other side, so a report sent to the
  // wrong side would show up in the shared list.
  RecordingMember Connected(true, &Seen), Ready(true, &Seen), ClientSide(false, &Seen);
  Register(Connected, 101);
  Register(Ready, 115);
  Register(ClientSide, 101);
  auto* Server = Find<SdkGameServerInterface>(12);
  ASSERT_NE(Server, nullptr);
  // Two log-ons in a row with no pump between them: only the first changes the state, so only the
  // first may queue reports.
  Server->LogOnAnonymous();
  Server->LogOnAnonymous();
  Pump(SdkSide::Client);
  EXPECT_TRUE(Seen.empty()) << "a server report reaches only the server side";
  Pump(SdkSide::Server);
  // The second number of each pair is the start of the record: the 101 record begins with zeros,
  // the 115 record holds 1.
  const std::vector<std::pair<int32_t, int32_t>> Once = {{101, 0}, {115, 1}};
  EXPECT_EQ(Seen, Once);
  EXPECT_TRUE(Server->IsLoggedOn());
  Server->LogOff();
  Server->LogOnAnonymous();
  Pump(SdkSide::Server);
  // Two reports from the first log-on and two from the one after the log-off.
  EXPECT_EQ(Seen.size(), 4u);
}

// Separates a proper removal, which is silent and recorded, from removing a member that is not
// registered, which only adds an error line.
TEST_F(OnlineSdkTest, UnregisteringStopsDeliveryAndAStrangerIsAMisuseNotACrash) {
  BringUp();
  RecordingMember Member(false);
  Register(Member, 1108);
  auto Unregister = Sdk.Get<SdkUnregisterCallbackEntry>(OnlineSdkEntryNames::UnregisterCallback);
  Unregister(&Member);
  EXPECT_FALSE(Member.Flags & PlatformCallbackBase::RegisteredFlag);
  Control::QueueCallback(SdkSide::Client, 1108, SdkRecordId{9});
  Pump(SdkSide::Client);
  // The event may still be queued without a listener; the pump then has nobody to hand it to.
  EXPECT_TRUE(Member.Values.empty());
  EXPECT_EQ(Control::CountErrors("not registered"), 0);
  Unregister(&Member);  // a second time
  RecordingMember Stranger(false);
  Unregister(&Stranger);
  // One line for the repeated removal and one for the member that was never registered. Neither
  // counts as an unregistration, so the list below holds just the first.
  EXPECT_EQ(Control::CountErrors("not registered"), 2);
  EXPECT_EQ(Control::GetUnregistrations().size(), 1u);
}

TEST_F(OnlineSdkTest, HostileCallbackRecordsAreRefusedAndLogged) {
  // Error is a piece of the expected log line, and null where the record is accepted.
  struct Case {
    SdkSide Side;
    int32_t Id;
    int32_t Size;
    bool Accepted;
    const char* Error;
  };
  // An id is valid only on the side that raises it, and its record may be longer than its struct
  // but not shorter: 337 on the client is refused with 263 bytes and accepted with 300. On the
  // server the same id is refused for its side, whatever its size.
  const Case Cases[] = {
      {SdkSide::Client, 1202, 7, false, "shorter"},       {SdkSide::Client, 337, 263, false, "shorter"},
      {SdkSide::Client, 102, 8, false, "not raised"},     {SdkSide::Server, 337, 264, false, "not raised"},
      {SdkSide::Client, 9999, 64, false, "not raised"},   {SdkSide::Server, 115, 1, true, nullptr},
      {SdkSide::Client, 337, 300, true, nullptr},
  };
  uint8_t Bytes[300] = {};
  int32_t Queued = 0;
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Id);
    const int32_t Before = int32_t(Control::GetErrorLog().size());
    EXPECT_EQ(Control::QueueCallback(Each.Side, Each.Id, Bytes, Each.Size), Each.Accepted);
    // A refusal adds exactly one error line and an accepted record none, so the last line in the
    // log is this case's own.
    EXPECT_EQ(int32_t(Control::GetErrorLog().size()), Before + (Each.Accepted ? 0 : 1));
    if (Each.Error) {
      EXPECT_NE(Control::GetErrorLog().back().find(Each.Error), std::string::npos);
    }
    // The bool adds 0 or 1. Two cases are accepted, one on each side, so the queues must hold 2
    // together; a refused record leaves nothing behind.
    Queued += Each.Accepted;
  }
  EXPECT_EQ(Control::GetQueuedCallbackCount(SdkSide::Client) + Control::GetQueuedCallbackCount(SdkSide::Server), Queued);
  // A longer record is cut to its struct.
  BringUp();
  // The records were queued before either side was started and before this member was registered.
  // Delivery is decided at the pump, so the 300-byte record still arrives, now with the size of
  // its struct.
  struct SizeMember : PlatformCallbackBase {
    void Run(const void*, int32_t Size) override { Sizes.push_back(Size); }
    std::vector<int32_t> Sizes;
  } Member;
  Register(Member, 337);
  Pump(SdkSide::Client);
  EXPECT_EQ(Member.Sizes, std::vector<int32_t>{int32_t(sizeof(SdkRecord337))});
}

// An interface is found only if its side is up, its version text belongs to that side, it is
// marked present and the user is known. Each lookup that must fail breaks one of these.
TEST_F(OnlineSdkTest, InterfacesArePresentBySideAndVersionOnly) {
  EXPECT_EQ(Find<SdkUserInterface>(1), nullptr);  // neither side is up
  BringUp();
  // The version table is used from 1; Find picks the side for each number, so this covers the
  // interfaces of both.
  for (int32_t Number = 1; Number <= 13; ++Number) EXPECT_NE(Find<void>(Number), nullptr) << Number;
  auto FindClient = Sdk.Get<SdkFindInterfaceEntry>(OnlineSdkEntryNames::ClientFindInterface);
  auto FindServer = Sdk.Get<SdkFindInterfaceEntry>(OnlineSdkEntryNames::ServerFindInterface);
  EXPECT_EQ(FindClient(1, SdkInterfaceVersions[12]), nullptr);  // a server interface asked on the client
  EXPECT_EQ(FindServer(1, SdkInterfaceVersions[1]), nullptr);
  // One text on both sides gives two interfaces.
  EXPECT_NE(FindClient(0, SdkInterfaceVersions[3]), FindServer(0, SdkInterfaceVersions[4]));
  EXPECT_EQ(FindClient(1, "NoSuchInterface001"), nullptr);
  // Presence is switched by side and text, and a lookup made afterwards sees the change at once.
  Control::SetInterfacePresent(SdkSide::Client, SdkInterfaceVersions[1], false);
  EXPECT_EQ(Find<void>(1), nullptr);
  EXPECT_EQ(FindClient(7, SdkInterfaceVersions[2]), nullptr);  // a user the side does not know
}

void* CountingLookup(void** Cell);
// A global because the lookup is a plain function pointer with no room for state. The test sets it
// to zero before use.
int LookupRuns = 0;
// Answers null on its first run and afterwards 0x1000 times the run number, so run 2 gives 0x2000
// and run 3 gives 0x3000. The addresses only mark the run and must not be dereferenced.
void* CountingLookup(void** Cell) {
  ++LookupRuns;
  *Cell = LookupRuns >= 2 ? reinterpret_cast<void*>(uintptr_t(0x1000 * LookupRuns)) : nullptr;
  return *Cell;
}

TEST_F(OnlineSdkTest, AccessorRunsTheLookupWhileNullAndAfterTheSideIsInitialisedAgain) {
  BringUp();
  LookupRuns = 0;
  // The record names the side it depends on, the client here, so that side's restart is what makes
  // its cached pointer stale.
  SdkContextRecord Record{&CountingLookup, nullptr, SdkSide::Client, {}, 0};
  auto Access = Sdk.Get<SdkInterfaceAccessorEntry>(OnlineSdkEntryNames::InterfaceAccessor);
  // The accessor returns the address of a cell, hence the dereference. A null answer is not kept:
  // the second access runs the lookup again, while the third finds 0x2000 and runs nothing.
  EXPECT_EQ(*Access(&Record), nullptr);
  EXPECT_EQ(*Access(&Record), reinterpret_cast<void*>(0x2000));
  EXPECT_EQ(*Access(&Record), reinterpret_cast<void*>(0x2000));
  EXPECT_EQ(LookupRuns, 2);
  // A pointer found before the shutdown may not survive the restart, so the next access has to
  // look it up again although the cell is not null.
  Sdk.Get<SdkShutdownEntry>(OnlineSdkEntryNames::ClientShutdown)();
  Sdk.Get<SdkClientInitialiseEntry>(OnlineSdkEntryNames::ClientInitialise)();
  EXPECT_EQ(*Access(&Record), reinterpret_cast<void*>(0x3000));
  EXPECT_EQ(LookupRuns, 3);
}

// Follows one call from its handle to its fetched result, with each wrong step tried before the
// right one. A refused step must leave the call as it was, or the right step after it would fail.
TEST_F(OnlineSdkTest, CallResultsFollowTheCompletionProtocol) {
  BringUp();
  auto* Lobbies = Find<SdkLobbyInterface>(5);
  auto* Utilities = Find<SdkUtilitiesInterface>(3);
  ASSERT_TRUE(Lobbies && Utilities);
  const uint64_t Handle = Lobbies->CreateLobby(1, 4);
  ASSERT_NE(Handle, 0u);
  bool Failed = false;
  // Nothing has pumped or completed the call yet, so it is pending and has no result to copy.
  EXPECT_FALSE(Utilities->IsCallComplete(Handle, Failed));
  SdkResult513 Result{};
  EXPECT_FALSE(Utilities->GetCallResult(Handle, &Result, sizeof(Result), 513, Failed));
  const SdkResult513 Answer{1, {}, 0x1100004000000123ull};
  // A completion has to match the call's result struct in size, so one byte less is refused and
  // the call stays pending.
  EXPECT_FALSE(Control::CompleteCall(Handle, 513, &Answer, sizeof(Answer) - 1, false));  // wrong size
  EXPECT_FALSE(Control::CompleteCall(Handle + 99, 513, &Answer, sizeof(Answer), false));  // unknown handle
  // One error line for each of the two refused completions.
  EXPECT_EQ(Control::CountErrors("call"), 2);
  ASSERT_TRUE(Control::CompleteCall(Handle, 513, &Answer, sizeof(Answer), false));
  EXPECT_TRUE(Utilities->IsCallComplete(Handle, Failed));
  EXPECT_FALSE(Failed);
  // Id and size must both match. Fetching frees the result, so these two refusals must not count
  // as a fetch, or the correct one below would find nothing.
  EXPECT_FALSE(Utilities->GetCallResult(Handle, &Result, sizeof(Result), 504, Failed));  // another id
  EXPECT_FALSE(Utilities->GetCallResult(Handle, &Result, 8, 513, Failed));              // another size
  ASSERT_TRUE(Utilities->GetCallResult(Handle, &Result, sizeof(Result), 513, Failed));
  EXPECT_FALSE(Failed);
  // The casts compare copies, so EXPECT_EQ binds no reference to the struct's field, which a
  // packed layout would not allow.
  EXPECT_EQ(uint64_t(Result.Value), uint64_t(Answer.Value));
  // Applies to one call only: the next returns handle 0, which means no call was made, and the one
  // after it works again.
  Control::FailNextCall();
  EXPECT_EQ(Lobbies->JoinLobby(5), 0u);
  EXPECT_NE(Lobbies->JoinLobby(5), 0u);
  EXPECT_EQ(Control::CountCalls(5, 14), 3);  // two calls logged, one with its handle
}

// First shows that a fetch frees its record, then lowers the limit to 3 and follows which records
// are pushed out.
TEST_F(OnlineSdkTest, AFetchedResultIsFreedAndUnfetchedOnesAreBoundedOldestFirst) {
  BringUp();
  auto* Lobbies = Find<SdkLobbyInterface>(5);
  auto* Utilities = Find<SdkUtilitiesInterface>(3);
  ASSERT_TRUE(Lobbies && Utilities);
  const uint64_t Fetched = Lobbies->JoinLobby(5);
  const uint64_t Kept = Lobbies->JoinLobby(5);
  Pump(SdkSide::Client);
  // Both calls have been answered by the pump, yet their records stay until they are fetched or
  // pushed out.
  EXPECT_EQ(Control::GetKeptCallCount(), 2u);
  SdkResult504 Result{};
  bool Failed = true;
  ASSERT_TRUE(Utilities->GetCallResult(Fetched, &Result, sizeof(Result), 504, Failed));
  // The call itself succeeded, so its result can be fetched; the refusal is the content of that
  // result.
  EXPECT_EQ(Result.Code, SdkResultRefused);  // no such lobby
  EXPECT_EQ(Control::GetKeptCallCount(), 1u);
  // Fetched once: the handle is unknown from then on, a failed call.
  EXPECT_FALSE(Utilities->IsCallComplete(Fetched, Failed));
  // Not complete together with Failed set is the answer for an unknown handle, so a caller polling
  // it can stop waiting.
  EXPECT_TRUE(Failed);
  EXPECT_FALSE(Utilities->GetCallResult(Fetched, &Result, sizeof(Result), 504, Failed));
  EXPECT_TRUE(Utilities->IsCallComplete(Kept, Failed));

  // Past the limit the oldest record goes, answered or still pending.
  SettingEntry* Limit = GetSettingsRegistry().FindByName(u"online.SdkCallLimit");
  ASSERT_NE(Limit, nullptr);
  ASSERT_TRUE(Limit->SetInt(3, SetByCode));
  // Kept is the one record left, so these three make four and push it out, leaving exactly the
  // limit of 3.
  const uint64_t Pending[] = {Lobbies->JoinLobby(5), Lobbies->JoinLobby(5), Lobbies->JoinLobby(5)};
  EXPECT_EQ(Control::GetKeptCallCount(), 3u);
  EXPECT_FALSE(Utilities->IsCallComplete(Kept, Failed));
  EXPECT_TRUE(Failed) << "the oldest, answered record went first";
  // A fourth pending call pushes out Pending[0] before the pump can answer it; Pending[1] is still
  // kept and gets its answer.
  Lobbies->JoinLobby(5);
  Pump(SdkSide::Client);
  EXPECT_FALSE(Utilities->IsCallComplete(Pending[0], Failed)) << "then the oldest pending one";
  EXPECT_TRUE(Utilities->IsCallComplete(Pending[1], Failed));
  EXPECT_FALSE(Failed);
  // Put back for the tests that follow. The memory test fetches from rounds of 1000 calls, which a
  // limit of 3 would not keep.
  ASSERT_TRUE(Limit->SetInt(DefaultSdkCallLimit, SetByCode));
}

// Takes the live heap size early in the run and again at the end, so growth that goes with the
// number of calls shows up as a difference.
TEST_F(OnlineSdkTest, AMillionCallsKeepMemoryFlat) {
  BringUp();
  auto* Lobbies = Find<SdkLobbyInterface>(5);
  auto* Utilities = Find<SdkUtilitiesInterface>(3);
  ASSERT_TRUE(Lobbies && Utilities);
  // Calls in rounds, as a game's tasks make them: each round's calls are
  // answered by the next pump; half of them fetch their result, the others
  // are never looked at again. A million calls; the sanitizer builds, sixty
  // times slower, make 40,000.
#ifdef SDK_TEST_SANITIZED
  constexpr int32_t Rounds = 40;
#else
  constexpr int32_t Rounds = 1000;
#endif
  constexpr int32_t CallsPerRound = 1000;
  // Allocated once before the first measurement, so it weighs the same in both.
  std::vector<uint64_t> Handles(CallsPerRound);
  // Heap size after the round with index Rounds / 10, which is 100, or 4 in a sanitizer build. By
  // then the stores have reached their bounds and later rounds should only replace entries.
  size_t Settled = 0;
  for (int32_t Round = 0; Round < Rounds; ++Round) {
    // Since the oldest records go first, the call limit has to be at least 1000 for every handle
    // of this round to last until it is fetched below.
    for (uint64_t& Handle : Handles) Handle = Lobbies->JoinLobby(5);
    Pump(SdkSide::Client);
    // Steps by two: 500 results of each round are fetched and 500 are abandoned, so both ways of
    // freeing a record are used.
    for (int32_t i = 0; i < CallsPerRound; i += 2) {
      SdkResult504 Result{};
      bool Failed = true;
      ASSERT_TRUE(Utilities->GetCallResult(Handles[i], &Result, sizeof(Result), 504, Failed));
    }
    // Once every bounded store (call and error logs, kept records) is full.
    if (Round == Rounds / 10) Settled = LiveHeapBytes();
  }
  EXPECT_NE(Handles.back(), 0u);
  // The abandoned calls alone come to 500,000 in the full run, so only the limit can keep the
  // count this low.
  EXPECT_LE(Control::GetKeptCallCount(), size_t(DefaultSdkCallLimit));
  // 900,000 more calls (36,000 in the sanitizer builds): a record kept for
  // each would be tens of megabytes (several).
  EXPECT_LT(LiveHeapBytes(), Settled + (size_t(2) << 20));
}

// The network location: unknown until the controller places the
// machine; then its text, and the round trip to other texts, every one
// that is not exactly a location answering -1.
TEST_F(OnlineSdkTest, NetworkLocationsAndTheirRoundTrips) {
  BringUp();
  auto* Utilities = Find<SdkUtilitiesInterface>(3);
  ASSERT_NE(Utilities, nullptr);
  // Preset text shows that an unknown location leaves the buffer as it was. A buffer that is too
  // small is treated differently and gets an empty string.
  char Text[32] = "untouched";
  EXPECT_FALSE(Utilities->GetNetworkLocation(Text, int32_t(sizeof(Text))));
  EXPECT_STREQ(Text, "untouched");
  EXPECT_EQ(Utilities->EstimatePingToLocation("loc:1,1"), -1) << "the own location is not known";
  EXPECT_FALSE(Control::SetNetworkLocation(-1, 0));
  EXPECT_FALSE(Control::SetNetworkLocation(0, Control::NetworkLocationLimit + 1));
  ASSERT_TRUE(Control::SetNetworkLocation(100, 100));
  ASSERT_TRUE(Utilities->GetNetworkLocation(Text, int32_t(sizeof(Text))));
  EXPECT_STREQ(Text, "loc:100,100");
  // The text "loc:100,100" needs 11 characters and a terminator, 12 bytes against the 8 here.
  char Small[8];
  EXPECT_FALSE(Utilities->GetNetworkLocation(Small, int32_t(sizeof(Small)))) << "the text does not fit";
  EXPECT_STREQ(Small, "");
  struct Case {
    const char* Text;
    int32_t Trip;
  };
  // The trip is twice the straight distance from 100,100, cut to a whole number. For 130,140 the
  // distance is 50 and the trip 100; for 0,0 twice 141.42 gives 282; for 20000,100 it is 2 times
  // 19900. The texts answering -1 are out of range or differ in form, such as a third number, a
  // missing one, capitals or too many digits.
  const Case Cases[] = {
      {"loc:100,100", 0},    {"loc:130,140", 100},   {"loc:0,0", 282},      {"loc:20000,100", 39800},
      {"loc:20001,100", -1}, {"loc:100,100,1", -1}, {"loc:,100", -1},      {"loc:100", -1},
      {"LOC:100,100", -1},   {"loc:-1,100", -1},    {"loc:0000100,1", -1}, {"", -1},
  };
  for (const Case& Each : Cases) EXPECT_EQ(Utilities->EstimatePingToLocation(Each.Text), Each.Trip) << Each.Text;
  EXPECT_EQ(Utilities->EstimatePingToLocation(nullptr), -1);
}

// Walks through the answers of BeginAuthSession: 0 opens a session, 1 refuses the ticket itself,
// and 2 refuses a real ticket presented for another user.
TEST_F(OnlineSdkTest, TicketsAreCheckedAgainstTheUserTheyWereIssuedTo) {
  BringUp();
  auto* User = Find<SdkUserInterface>(1);
  ASSERT_NE(User, nullptr);
  uint8_t Ticket[64];
  uint32_t Size = 0;
  // Handle 0 means no ticket was issued.
  EXPECT_EQ(User->GetAuthTicket(Ticket, sizeof(Ticket), Size), 0u);  // not logged on
  Control::SetLoggedOn(SdkSide::Client, true);
  const uint32_t Handle = User->GetAuthTicket(Ticket, sizeof(Ticket), Size);
  ASSERT_NE(Handle, 0u);
  // Size reports the ticket's real length, not the buffer's. Only these 16 bytes may be presented,
  // since the rest of the array was not written.
  ASSERT_EQ(Size, 16u);
  uint64_t Own = 0;
  User->GetOwnId(Own);
  // The refused claim must not use the ticket up: the same bytes open a session for the right user
  // on the next line.
  EXPECT_EQ(User->BeginAuthSession(Ticket, int32_t(Size), Own + 1), 2) << "claimed for another id";
  EXPECT_EQ(User->BeginAuthSession(Ticket, int32_t(Size), Own), 0);
  EXPECT_EQ(Control::GetOpenAuthSessionCount(), 1);
  EXPECT_EQ(User->BeginAuthSession(Ticket, int32_t(Size) - 1, Own), 1) << "a ticket's head alone";
  uint8_t Forged[64];
  std::memcpy(Forged, Ticket, Size);
  // One flipped bit is enough to make the bytes differ from every issued ticket.
  Forged[0] ^= 1;
  EXPECT_EQ(User->BeginAuthSession(Forged, int32_t(Size), Own), 1);
  // The script is matched by the ticket's bytes and consulted before the ordinary check, so the
  // same forged ticket now opens a session, even for user 42.
  Control::ScriptTicketCheck(std::vector<uint8_t>(Forged, Forged + Size), 0);
  EXPECT_EQ(User->BeginAuthSession(Forged, int32_t(Size), 42), 0);  // a scripted answer wins
}

// The client side up and logged on, its user interface and own id at hand.
class OnlineTicketTest : public OnlineSdkTest {
 protected:
  // The order matters: the base resets the controller, which would undo a log-on made earlier, and
  // the interface can be found only once the client is up.
  void SetUp() override {
    OnlineSdkTest::SetUp();
    BringUp();
    Control::SetLoggedOn(SdkSide::Client, true);
    User = Find<SdkUserInterface>(1);
    ASSERT_NE(User, nullptr);
    User->GetOwnId(Own);
  }
  SdkUserInterface* User = nullptr;
  uint64_t Own = 0;
};

// What a peer knows of a user (the public id, the handles it saw) makes no
// ticket: tickets are random bytes, each checked against what was issued.
TEST_F(OnlineTicketTest, ATicketMadeFromTheIdAndHandleIsRefused) {
  // Exactly the size of a ticket, so the buffers are filled completely and can be compared whole.
  uint8_t First[16], Second[16];
  uint32_t Size = 0;
  const uint32_t FirstHandle = User->GetAuthTicket(First, sizeof(First), Size);
  const uint32_t SecondHandle = User->GetAuthTicket(Second, sizeof(Second), Size);
  ASSERT_NE(FirstHandle, 0u);
  ASSERT_NE(SecondHandle, 0u);
  EXPECT_NE(std::memcmp(First, Second, 16), 0) << "two tickets alike";
  // Forgeries built from the public parts, the handle's next value too.
  for (const uint32_t Handle : {FirstHandle, SecondHandle, SecondHandle + 1}) {
    uint8_t Forged[16];
    for (int32_t Index = 0; Index < 8; ++Index) {
      // Fills the first half from the handle and the second from the user id mixed with the
      // handle, lowest byte first. All inputs are values a peer could know.
      Forged[Index] = uint8_t((Handle * 0x9E3779B97F4A7C15ull) >> (8 * Index));
      Forged[8 + Index] = uint8_t((Own ^ (uint64_t(Handle) << 40)) >> (8 * Index));
    }
    EXPECT_EQ(User->BeginAuthSession(Forged, 16, Own), 1) << "forged from handle " << Handle;
    // The plainest guess: 8 bytes of id, 4 of handle, and 4 left at zero.
    uint8_t IdOnly[16] = {};
    std::memcpy(IdOnly, &Own, 8);
    std::memcpy(IdOnly + 8, &Handle, 4);
    EXPECT_EQ(User->BeginAuthSession(IdOnly, 16, Own), 1) << "the id and handle " << Handle;
  }
  // Six forgeries were tried, two for each of three handles, and none may have left a session
  // open.
  EXPECT_EQ(Control::GetOpenAuthSessionCount(), 0);
  EXPECT_EQ(User->BeginAuthSession(Second, 16, Own), 0) << "the real one still opens";
}

// A ticket given back (cancelled) or whose session ended is forgotten: its
// bytes open nothing any more, and nothing of it stays in memory.
TEST_F(OnlineTicketTest, CancelledAndEndedTicketsAreForgotten) {
  uint8_t Cancelled[16], Ended[16];
  uint32_t Size = 0;
  const uint32_t CancelledHandle = User->GetAuthTicket(Cancelled, sizeof(Cancelled), Size);
  ASSERT_NE(User->GetAuthTicket(Ended, sizeof(Ended), Size), 0u);
  // Both issued tickets are held so that they can be checked later; each further step has to bring
  // this count down.
  EXPECT_EQ(Control::GetKeptTicketCount(), 2);

  User->CancelAuthTicket(CancelledHandle);
  EXPECT_EQ(Control::GetKeptTicketCount(), 1);
  // The bytes are unchanged but the record of them is gone, so the answer is the same as for a
  // forged ticket.
  EXPECT_EQ(User->BeginAuthSession(Cancelled, 16, Own), 1);

  ASSERT_EQ(User->BeginAuthSession(Ended, 16, Own), 0);
  // A session is ended by user id, whereas a ticket is cancelled by its handle. Ending it drops
  // the session and the ticket that opened it.
  User->EndAuthSession(Own);
  EXPECT_EQ(Control::GetOpenAuthSessionCount(), 0);
  EXPECT_EQ(Control::GetKeptTicketCount(), 0);
  EXPECT_EQ(User->BeginAuthSession(Ended, 16, Own), 1) << "an ended session's ticket opens no other";
  User->CancelAuthTicket(CancelledHandle);  // twice: nothing left to give back
  User->EndAuthSession(Own);
  EXPECT_EQ(Control::GetKeptTicketCount(), 0);
}

// Packets travel through sockets and arrive some time after they are sent, so the helpers here
// poll with a bound instead of expecting them at once.
class OnlinePeerTest : public OnlineSdkTest {
 protected:
  static constexpr uint64_t PeerId = 0x1100001000000077ull;
  // This and ServerId repeat the ids the base SetUp gives to the controller; they have to stay
  // equal, or packets would be addressed to nobody.
  static constexpr uint64_t ClientId = 0x1100001000000001ull;
  static constexpr uint64_t ServerId = 0x1100001000000002ull;

  // Reads with the read slot until a packet comes or a bounded wait ends.
  bool ReadWithin(SdkPeerInterface* Peer, int32_t Channel, std::vector<uint8_t>& Out, uint64_t& Sender) {
    uint8_t Buffer[SdkMaxPacketSize];
    // 200 attempts with 5 ms between them wait about a second in all. Out and Sender are
    // meaningful only when this returns true.
    for (int32_t Attempt = 0; Attempt < 200; ++Attempt) {
      uint32_t Read = 0;
      if (Peer->ReadPacket(Buffer, sizeof(Buffer), Read, Sender, Channel)) {
        Out.assign(Buffer, Buffer + Read);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Collects what a scripted peer has received until Count packets are there or about a second has
  // passed. It may return fewer or more, so callers check the size before they index.
  std::vector<Control::PeerPacket> PeerReceiveWithin(uint64_t Peer, size_t Count) {
    std::vector<Control::PeerPacket> All;
    for (int32_t Attempt = 0; Attempt < 200 && All.size() < Count; ++Attempt) {
      for (auto& Packet : Control::PeerReceive(Peer)) All.push_back(std::move(Packet));
      if (All.size() < Count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return All;
  }
  // Waits until the error log has grown by one line.
  bool ErrorWithin(SdkPeerInterface* Peer, size_t Before) {
    for (int32_t Attempt = 0; Attempt < 200 && Control::GetErrorLog().size() <= Before; ++Attempt) {
      uint32_t Size = 0;
      // The answer does not matter: the call makes the SDK read its socket, which is when a
      // datagram is judged and an error line written.
      Peer->IsPacketAvailable(Size, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Exactly one line more; a datagram that is reported twice fails here as well.
    return Control::GetErrorLog().size() == Before + 1;
  }
};

TEST_F(OnlinePeerTest, TwoUsersExchangeTrafficOnTwoChannelsOverLoopback) {
  BringUp();
  auto* Client = Find<SdkPeerInterface>(10);
  auto* Server = Find<SdkPeerInterface>(11);
  ASSERT_TRUE(Client && Server);
  const uint8_t Hello[] = {1, 2, 3}, Other[] = {9};
  ASSERT_TRUE(Client->SendPacket(ServerId, Hello, 3, SdkSendMode::Reliable, 0));
  ASSERT_TRUE(Client->SendPacket(ServerId, Other, 1, SdkSendMode::Unreliable, 1));
  std::vector<uint8_t> Got;
  uint64_t Sender = 0;
  // Channel 1 is read first although channel 0 was sent first: a read takes packets of its own
  // channel and leaves the other one waiting.
  ASSERT_TRUE(ReadWithin(Server, 1, Got, Sender));
  EXPECT_EQ(Got, std::vector<uint8_t>({9}));
  EXPECT_EQ(Sender, ClientId);
  ASSERT_TRUE(ReadWithin(Server, 0, Got, Sender));
  EXPECT_EQ(Got, std::vector<uint8_t>({1, 2, 3}));
  // The server had no session with the client: its pump raised one request.
  RecordingMember Requests(true);
  Register(Requests, 1202);
  Pump(SdkSide::Server);
  // Two packets came from the client but only one request is raised. It waited in the queue, so a
  // member registered after the packets still receives it.
  EXPECT_EQ(Requests.Values, std::vector<uint64_t>{ClientId});
  ASSERT_TRUE(Server->AcceptSession(ClientId));
  ASSERT_TRUE(Server->SendPacket(ClientId, Hello, 2, SdkSendMode::Reliable, 1));
  ASSERT_TRUE(ReadWithin(Client, 1, Got, Sender));
  EXPECT_EQ(Got, std::vector<uint8_t>({1, 2}));
  EXPECT_EQ(Sender, ServerId);
  uint32_t Ip = 0;
  uint16_t Port = 0;
  ASSERT_TRUE(Server->GetSessionAddress(ClientId, Ip, Port));
  // The loopback address as one number, with its first byte in the highest position.
  EXPECT_EQ(Ip, 0x7F000001u);
  EXPECT_EQ(Port, Control::GetPeerPort(ClientId));
}

// Here the other end is played by the controller, which shows the sender, channel and payload as
// the peer sees them.
TEST_F(OnlinePeerTest, AScriptedPeerExchangesTrafficAndSendsToStrangersFail) {
  BringUp();
  ASSERT_TRUE(Control::AddScriptedPeer(PeerId));
  auto* Client = Find<SdkPeerInterface>(10);
  // The scripted peer speaks first, without any call by the client, and its packet can be read
  // before a session is accepted.
  ASSERT_TRUE(Control::PeerSend(PeerId, ClientId, 2, {7, 7}));
  std::vector<uint8_t> Got;
  uint64_t Sender = 0;
  ASSERT_TRUE(ReadWithin(Client, 2, Got, Sender));
  EXPECT_EQ(Sender, PeerId);
  EXPECT_EQ(Got, std::vector<uint8_t>({7, 7}));
  const uint8_t Reply[] = {5};
  ASSERT_TRUE(Client->SendPacket(PeerId, Reply, 1, SdkSendMode::Reliable, 3));
  const auto Packets = PeerReceiveWithin(PeerId, 1);
  ASSERT_EQ(Packets.size(), 1u);
  EXPECT_EQ(Packets[0].From, ClientId);
  EXPECT_EQ(Packets[0].Channel, 3);
  EXPECT_EQ(Packets[0].Payload, std::vector<uint8_t>({5}));
  // A send to an unknown peer fails and raises the failure callback.
  RecordingMember Failures(false);
  Register(Failures, 1203);
  EXPECT_FALSE(Client->SendPacket(0x99, Reply, 1, SdkSendMode::Reliable, 0));
  Pump(SdkSide::Client);
  // The failure is reported through the client's queue, and its record begins with the id that
  // could not be reached.
  EXPECT_EQ(Failures.Values, std::vector<uint64_t>{0x99});
  // Sizes beyond the maximum never leave.
  std::vector<uint8_t> Huge(SdkMaxPacketSize + 1);
  EXPECT_FALSE(Client->SendPacket(PeerId, Huge.data(), int32_t(Huge.size()), SdkSendMode::Reliable, 0));
  // Channels run from 0 to SdkChannelCount - 1, so the count itself is the first invalid one.
  EXPECT_FALSE(Client->SendPacket(PeerId, Reply, 1, SdkSendMode::Reliable, SdkChannelCount));
}

// Builds a raw datagram: two mark bytes, version, send mode, channel, three zero bytes, then the
// sender in 8 bytes and the length in 4, both lowest byte first, 20 bytes in all. Length is what
// the header claims and Carried what really follows, so a test can make them disagree.
std::vector<uint8_t> Datagram(uint64_t Sender, int32_t Channel, uint8_t Mode, uint32_t Length, int32_t Carried,
                              uint8_t Mark = 0x5D, uint8_t Version = 1) {
  // Fills everything with 0xAB first; the header is then written over it and the filler that
  // remains is the payload.
  std::vector<uint8_t> Bytes(20 + size_t(Carried), 0xAB);
  Bytes[0] = Mark;
  Bytes[1] = 0xB7;
  Bytes[2] = Version;
  Bytes[3] = Mode;
  Bytes[4] = uint8_t(Channel);
  Bytes[5] = Bytes[6] = Bytes[7] = 0;
  for (int32_t Index = 0; Index < 8; ++Index) Bytes[8 + size_t(Index)] = uint8_t(Sender >> (8 * Index));
  for (int32_t Index = 0; Index < 4; ++Index) Bytes[16 + size_t(Index)] = uint8_t(Length >> (8 * Index));
  return Bytes;
}

// Sends malformed datagrams one at a time and expects a single error line for each, nothing in any
// channel, and normal service afterwards.
TEST_F(OnlinePeerTest, HostileDatagramsAreDroppedAndCounted) {
  BringUp();
  ASSERT_TRUE(Control::AddScriptedPeer(PeerId));
  auto* Client = Find<SdkPeerInterface>(10);
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Error;
  };
  // Each case starts from a valid form, mode 2 on channel 0 with 4 bytes stated and carried, and
  // spoils a part of it. The stated length beyond the maximum carries only 8 bytes but is reported
  // as oversized, so the limit is tested before the missing bytes. The last case comes from the
  // peer's socket under the client's id, which shows that the sender field is checked against the
  // origin.
  const Case Cases[] = {
      {"shorter than the header", std::vector<uint8_t>(12, 0x5D), "truncated"},
      {"shorter than its length", Datagram(PeerId, 0, 2, 10, 4), "truncated"},
      {"stated length beyond the maximum", Datagram(PeerId, 0, 2, SdkMaxPacketSize + 1, 8), "oversized"},
      {"datagram beyond the maximum", Datagram(PeerId, 0, 2, SdkMaxPacketSize + 8, SdkMaxPacketSize + 8),
       "oversized"},
      {"unknown mark", Datagram(PeerId, 0, 2, 4, 4, 0x11), "format"},
      {"unknown version", Datagram(PeerId, 0, 2, 4, 4, 0x5D, 9), "format"},
      {"unknown send mode", Datagram(PeerId, 0, 4, 4, 4), "send mode"},
      {"unknown channel", Datagram(PeerId, SdkChannelCount, 2, 4, 4), "channel"},
      {"claims another sender", Datagram(ClientId, 0, 2, 4, 4), "claiming"},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // Taken before each send and waited on after it, so the newest log line belongs to this case.
    const size_t Before = Control::GetErrorLog().size();
    ASSERT_TRUE(Control::PeerSendRaw(PeerId, ClientId, Each.Bytes));
    ASSERT_TRUE(ErrorWithin(Client, Before));
    EXPECT_NE(Control::GetErrorLog().back().find(Each.Error), std::string::npos) << Control::GetErrorLog().back();
  }
  for (int32_t Channel = 0; Channel < SdkChannelCount; ++Channel) {
    uint32_t Size = 0;
    EXPECT_FALSE(Client->IsPacketAvailable(Size, Channel)) << Channel;
  }
  // A well-formed one still arrives.
  ASSERT_TRUE(Control::PeerSendRaw(PeerId, ClientId, Datagram(PeerId, 0, 2, 4, 4)));
  std::vector<uint8_t> Got;
  uint64_t Sender = 0;
  ASSERT_TRUE(ReadWithin(Client, 0, Got, Sender));
  // Only the four filler bytes arrive; the header has been removed.
  EXPECT_EQ(Got, std::vector<uint8_t>(4, 0xAB));
}

// A flood of refused datagrams is counted, each one, and costs one
// error-log line a read (describing the first), not a line each.
TEST_F(OnlinePeerTest, AFloodOfRefusedDatagramsCostsOneLogLineARead) {
  BringUp();
  ASSERT_TRUE(Control::AddScriptedPeer(PeerId));
  auto* Client = Find<SdkPeerInterface>(10);
  // The count of lines written, not the size of the log, because the log is bounded and its size
  // stops growing.
  const uint64_t WrittenBefore = Control::GetErrorLogWrittenCount();
  const std::vector<uint8_t> Bad = Datagram(PeerId, SdkChannelCount, 2, 4, 4);  // an unknown channel
  constexpr int32_t Batches = 20, PerBatch = 100;  // each batch fits the socket's buffer
  int32_t Reads = 0;
  for (int32_t Batch = 0; Batch < Batches; ++Batch) {
    for (int32_t Each = 0; Each < PerBatch; ++Each) ASSERT_TRUE(Control::PeerSendRaw(PeerId, ClientId, Bad));
    // The refusal counter is not cleared between batches, so the target grows by 100 each time, up
    // to 2000 after the last.
    const uint64_t Sent = uint64_t(Batch + 1) * PerBatch;
    for (int32_t Attempt = 0; Attempt < 200 && Control::GetInboxCounts(ClientId).Refused < Sent; ++Attempt) {
      uint32_t Size = 0;
      EXPECT_FALSE(Client->IsPacketAvailable(Size, 0));
      ++Reads;
      // Sleeps only while refusals are still missing, so a batch that was handled in one read
      // costs no wait.
      if (Control::GetInboxCounts(ClientId).Refused < Sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Control::GetInboxCounts(ClientId).Refused, Sent) << "every refusal counted";
  }
  const uint64_t Lines = Control::GetErrorLogWrittenCount() - WrittenBefore;
  EXPECT_LE(Lines, uint64_t(Reads)) << "at most one line a read";
  // Every batch needs at least one read that refuses something, and such a read writes a line, so
  // 20 batches give 20 lines or more.
  EXPECT_GE(Lines, uint64_t(Batches));
  const std::vector<std::string> Log = Control::GetErrorLog();
  EXPECT_NE(Log.back().find("channel"), std::string::npos) << Log.back();
  // Looks only at the lines written by this flood, the last ones in the copied log.
  EXPECT_TRUE(std::any_of(Log.end() - long(Lines), Log.end(),
                          [](const std::string& Line) { return Line.find("more refused") != std::string::npos; }))
      << "a read that refused several counts the others";
}

// Holds the stand-in's bound settings at test values and puts the
// defaults back.
class BoundedSdkTest : public OnlinePeerTest {
 protected:
  // gtest runs TearDown after a failed test too, so changed bounds do not reach the next one.
  void TearDown() override {
    Set(SdkPeerInboxPerPeerSetting, DefaultSdkPeerInboxPerPeer);
    Set(SdkPeerInboxTotalSetting, DefaultSdkPeerInboxTotal);
    Set(SdkLogLimitSetting, DefaultSdkLogLimit);
    OnlinePeerTest::TearDown();
  }
  static void Set(SettingHolder<int32_t>& Setting, int32_t Value) {
    ASSERT_TRUE(Setting.GetEntry()->SetInt(Value, SetByCode));
  }
  // Sends Count packets of Bytes bytes from a scripted peer, draining the
  // user's socket every 32 so that the kernel drops none of them: every
  // packet reaches the stand-in's own bound, queued or dropped there.
  void Flood(uint64_t Peer, SdkPeerInterface* To, int32_t Count, size_t Bytes) {
    const std::vector<uint8_t> Payload(Bytes, 0x5A);
    // The counts go on from earlier floods, so the target is relative to where they stand now.
    const uint64_t Start = Handled();
    for (int32_t Sent = 0; Sent < Count; ++Sent) {
      ASSERT_TRUE(Control::PeerSend(Peer, ClientId, 0, Payload));
      // Drains after each 32nd packet and after the last. With 40 packets that is after 32 and
      // after 40.
      if (Sent % 32 == 31 || Sent == Count - 1) DrainUntil(To, Start + uint64_t(Sent) + 1);
    }
  }
  // Queued and dropped packets together are all that arrived. The sum only grows while nobody
  // reads packets out, so no test may read the inbox during a flood.
  static uint64_t Handled() {
    const Control::InboxCounts Counts = Control::GetInboxCounts(ClientId);
    return uint64_t(Counts.Queued) + Counts.Dropped;
  }
  // Reads the socket (not the inbox) until the stand-in has handled Total
  // packets, for at most a second.
  static void DrainUntil(SdkPeerInterface* To, uint64_t Total) {
    uint32_t Size = 0;
    for (int32_t Attempt = 0; Attempt < 1000; ++Attempt) {
      // Asks about channel 1 while floods go to channel 0; the question alone makes the socket be
      // read, and no packet leaves the inbox.
      To->IsPacketAvailable(Size, 1);
      if (Handled() >= Total) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST_F(BoundedSdkTest, APeerWithoutAnAcceptedSessionFillsOnlyItsShareOfTheInbox) {
  BringUp();
  ASSERT_TRUE(Control::AddScriptedPeer(PeerId));
  auto* Client = Find<SdkPeerInterface>(10);
  ASSERT_NE(Client, nullptr);
  // Far more than the bound for one peer, so that the counts settle exactly at it.
  Flood(PeerId, Client, 20000, 1024);
  const Control::InboxCounts Counts = Control::GetInboxCounts(ClientId);
  EXPECT_EQ(Counts.Queued, DefaultSdkPeerInboxPerPeer) << "20,000 packets of 1 KB from a stranger";
  EXPECT_EQ(Counts.Dropped, uint64_t(20000 - DefaultSdkPeerInboxPerPeer));

  // Reading one makes room for one; accepting the session lifts the
  // per-peer bound (the total one stays).
  std::vector<uint8_t> Got;
  uint64_t Sender = 0;
  ASSERT_TRUE(ReadWithin(Client, 0, Got, Sender));
  // A packet that is read leaves the count, so the peer now has one free place.
  EXPECT_EQ(Control::GetInboxCounts(ClientId).Queued, DefaultSdkPeerInboxPerPeer - 1);
  ASSERT_TRUE(Client->AcceptSession(PeerId));
  Flood(PeerId, Client, 100, 16);
  // Before the session was accepted only one of these 100 would have fitted. The total bound has
  // to leave room for them, or this count would be lower.
  EXPECT_EQ(Control::GetInboxCounts(ClientId).Queued, DefaultSdkPeerInboxPerPeer - 1 + 100);
  // Closing the session lets its packets go from the count too.
  ASSERT_TRUE(Client->CloseSession(PeerId));
  EXPECT_EQ(Control::GetInboxCounts(ClientId).Queued, 0);
}

// Two bounds work together here: 30 packets for one peer without a session and 50 for the whole
// inbox.
TEST_F(BoundedSdkTest, TheInboxAsAWholeHasItsOwnBound) {
  Set(SdkPeerInboxPerPeerSetting, 30);
  Set(SdkPeerInboxTotalSetting, 50);
  BringUp();
  constexpr uint64_t OtherPeer = PeerId + 1;
  ASSERT_TRUE(Control::AddScriptedPeer(PeerId));
  ASSERT_TRUE(Control::AddScriptedPeer(OtherPeer));
  auto* Client = Find<SdkPeerInterface>(10);
  ASSERT_NE(Client, nullptr);
  Flood(PeerId, Client, 40, 8);
  EXPECT_EQ(Control::GetInboxCounts(ClientId).Queued, 30);
  // The second peer could hold 30 by its own share, but only 20 places are left, so 20 of its 40
  // packets are dropped.
  Flood(OtherPeer, Client, 40, 8);
  EXPECT_EQ(Control::GetInboxCounts(ClientId).Queued, 50) << "the second peer gets what is left";
  // 10 from the first peer and 20 from the second.
  EXPECT_EQ(Control::GetInboxCounts(ClientId).Dropped, 30u);
  // Accepting lifts only the bound for one peer. The inbox is already full, so all ten packets
  // that follow are dropped.
  ASSERT_TRUE(Client->AcceptSession(OtherPeer));
  Flood(OtherPeer, Client, 10, 8);
  EXPECT_EQ(Control::GetInboxCounts(ClientId).Queued, 50) << "an accepted peer stays within the total";
}

TEST_F(BoundedSdkTest, LogsKeepTheirNewestEntriesAndCountTheRest) {
  Set(SdkLogLimitSetting, 8);
  BringUp();
  auto* User = Find<SdkUserInterface>(1);
  ASSERT_NE(User, nullptr);
  const uint8_t Record[4] = {};
  // 20 error lines with room for 8: the first 12 are pushed out and 9013 to 9020 remain.
  for (int32_t Id = 1; Id <= 20; ++Id) {
    EXPECT_FALSE(Control::QueueCallback(SdkSide::Server, 9000 + Id, Record, 4));  // refused: an error line each
    User->IsLoggedOn();                                                          // a call line each
  }
  const std::vector<std::string> Errors = Control::GetErrorLog();
  ASSERT_EQ(Errors.size(), 8u);
  EXPECT_EQ(Control::GetDroppedErrorLogCount(), 12u);
  EXPECT_NE(Errors.front().find("9013"), std::string::npos) << Errors.front();
  EXPECT_NE(Errors.back().find("9020"), std::string::npos) << Errors.back();
  EXPECT_EQ(Control::GetCallLog().size(), 8u);
  // Only a lower bound, since calls made before the loop may have been logged as well.
  EXPECT_GE(Control::GetDroppedCallLogCount(), 12u);
  // A reset empties the log and also sets its dropped count back to zero.
  Control::Reset();
  EXPECT_EQ(Control::GetDroppedErrorLogCount(), 0u);
  EXPECT_TRUE(Control::GetErrorLog().empty());
}

// Pins down the neutral answers given before anything is scripted: false, zero or null. A few
// values are then set through the controller to show that the same operations follow them.
TEST_F(OnlineSdkTest, UnscriptedOperationsAnswerNothing) {
  BringUp();
  EXPECT_FALSE(Find<SdkUserInterface>(1)->IsLoggedOn());
  EXPECT_EQ(Find<SdkSocialInterface>(2)->GetOwnName(), nullptr);
  EXPECT_EQ(Find<SdkSocialInterface>(2)->GetRelationship(5), 0);
  EXPECT_FALSE(Find<SdkStatsInterface>(8)->RequestCurrentStats());
  EXPECT_EQ(Find<SdkSocialInterface>(2)->GetFriendCount(~0), 0);
  EXPECT_EQ(Find<SdkLobbyInterface>(5)->GetMemberCount(3), 0);
  EXPECT_EQ(Find<SdkRemoteFileInterface>(7)->GetFileCount(), 0);  // nobody is logged on
  EXPECT_EQ(Find<SdkServerListInterface>(6)->GetServerRecord(1, 0), nullptr);
  EXPECT_FALSE(Find<SdkGameServerInterface>(12)->IsLoggedOn());
  // Preset to a value other than zero, so the check proves that the call wrote the output.
  uint64_t Linked = 77;
  Find<SdkLobbyInterface>(5)->GetLinkedId(Linked, 3);
  EXPECT_EQ(Linked, 0u);
  Control::SetLoggedOn(SdkSide::Server, true);
  Control::SetApplicationId(480);
  EXPECT_TRUE(Find<SdkGameServerInterface>(12)->IsLoggedOn());
  // The log-on was set through the controller, yet the interface's own log-off ends it: both work
  // on one state.
  Find<SdkGameServerInterface>(12)->LogOff();
  EXPECT_FALSE(Find<SdkGameServerInterface>(12)->IsLoggedOn());
  EXPECT_EQ(Find<SdkUtilitiesInterface>(4)->GetApplicationId(), 480u);
}

TEST_F(OnlineSdkTest, TheGameServerKeepsWhatItsStartAndPublishingSet) {
  // Starts only the server side, which is enough for its interface to be found.
  ASSERT_TRUE(Sdk.Get<SdkServerInitialiseEntry>(OnlineSdkEntryNames::ServerInitialise)(0, 7778, 7777, 27015, 3, "1.0"));
  auto* Server = Find<SdkGameServerInterface>(12);
  ASSERT_NE(Server, nullptr);
  EXPECT_TRUE(Server->IsSecure());  // mode 3
  EXPECT_FALSE(Server->IsLoggedOn());
  Server->LogOnAnonymous();
  // Holds right after the call; only the callbacks about it wait for a pump.
  EXPECT_TRUE(Server->IsLoggedOn());
  Server->SetServerName("Harbour #1");
  Server->SetMaxPlayers(16);
  Server->SetPasswordProtected(false);
  Server->SetHeartbeatInterval(-1);
  Server->SetKeyValue("mode", "ctf");
  Server->SetKeyValue("", "ignored");
  EXPECT_TRUE(Server->UpdateParticipant(0x1100001000000005ull, "Ann", 12));
  // User id 0 is refused and adds nobody, so the list below holds Ann alone.
  EXPECT_FALSE(Server->UpdateParticipant(0, "nobody", 1));
  EXPECT_EQ(Control::GetServerText(14), "Harbour #1");
  int64_t Value = 0;
  // What the server published is read back by number. The && reads Value only after the lookup has
  // succeeded.
  EXPECT_TRUE(Control::GetServerValue(12, Value) && Value == 16);
  EXPECT_TRUE(Control::GetServerValue(40, Value) && Value == -1);
  EXPECT_TRUE(Control::GetServerValue(16, Value) && Value == 0);
  // A setting that was not made answers false, which keeps it apart from one set to zero, like the
  // password flag on the line above.
  EXPECT_FALSE(Control::GetServerValue(13, Value));
  // The pair with the empty key was not stored.
  EXPECT_EQ(Control::GetServerKeyValues(), (std::vector<std::pair<std::string, std::string>>{{"mode", "ctf"}}));
  ASSERT_EQ(Control::GetServerParticipants().size(), 1u);
  EXPECT_EQ(Control::GetServerParticipants()[0].Name, "Ann");
  Server->ClearKeyValues();
  EXPECT_TRUE(Control::GetServerKeyValues().empty());
  Server->LogOff();
  EXPECT_FALSE(Server->IsLoggedOn());
  EXPECT_EQ(Control::CountCalls(12, 7), 1);
}

}  // namespace
