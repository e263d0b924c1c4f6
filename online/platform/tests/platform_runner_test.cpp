/*
 * Checks the path from an SDK callback to a finished platform event: registration, the filters in
 * the handlers, posting in blocks, and the main-thread step that hands events to the service. The
 * fixture starts both SDK sides against a scripted SDK, and a recording service flattens finished
 * events so that tests can compare ids, values, threads and time stamps. A test queues raw
 * records, pumps them through the runner and then ticks, because an event reaches the service only
 * in that second step. Further tests cover event slabs, start-up with a missing interface,
 * enabling by configuration, id validity and result-code mapping.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/startup/config.h"
#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "host/testing/counting_allocator.h"
#include "online/base/online_config.h"
#include "host/text/names.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_codes.h"
#include "online/platform/sdk_interfaces.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace Control = OnlineSdkController;

constexpr uint64_t OwnId = 0x0110000100000005ull;      // realm 1, kind 1, instance 1
constexpr uint64_t ServerOwnId = 0x0140000000000009ull;  // realm 1, kind 4
constexpr uint64_t LobbyId = 0x0184000000000042ull;      // kind 8, bit 50 set
// Wider than 24 bits on purpose: the 1101 and 1102 cases match records against the low 24 bits,
// 0x345678, and the full number must then count as another application.
constexpr uint32_t AppId = 0x12345678u;

// Flat copy of one finished event. Which event field ends up in Id or Value depends on the event's
// type, as OnSdkEventFinished decides, so the same expectations can serve unrelated event types.
struct SeenEvent {
  int32_t CallbackId;
  uint64_t Id;
  int64_t Value;
  std::u16string Text;
  // Hash of the finishing thread's id, the same form in which the tests compare the main thread
  // and the SDK's last pump thread.
  size_t Thread;
  double MadeAt;
};

class RecordingService : public OnlinePlatformService {
 public:
  RecordingService() : OnlinePlatformService(InternedName(u"PlatformTest"), InternedName(u"Runner")) {}
  // Runs inside the main-thread step, so the thread recorded is the one that finished the event,
  // not the one that pumped it. The type checks are separate ifs: where an event matches several,
  // the last match decides the fields.
  void OnSdkEventFinished(const SdkEventBase& Event) override {
    SeenEvent Seen{Event.CallbackId, 0, 0, {}, std::hash<std::thread::id>()(std::this_thread::get_id()),
                   Event.StartTime};
    if (auto* E = dynamic_cast<const SdkIdEvent*>(&Event)) Seen.Id = E->UserId.GetValue();
    if (auto* E = dynamic_cast<const SdkIdValueEvent*>(&Event)) {
      Seen.Id = E->UserId.GetValue();
      Seen.Value = E->Value;
    }
    if (auto* E = dynamic_cast<const SdkEvent1202*>(&Event)) {
      Seen.Id = E->UserId.GetValue();
      // Stores only whether an interface came with the event, so 1 stands for a non-null pointer.
      Seen.Value = E->Interface != nullptr;
    }
    if (auto* E = dynamic_cast<const SdkStatusEvent*>(&Event)) Seen.Value = E->Status;
    if (auto* E = dynamic_cast<const SdkCodeEvent*>(&Event)) Seen.Value = E->ResultCode;
    if (auto* E = dynamic_cast<const SdkEvent143*>(&Event)) {
      std::memcpy(&Seen.Id, E->Payload, 8);
      // Packs two facts into one number: value 7 from the server side gives 71, value 8 from the
      // client side gives 80.
      Seen.Value = E->Value * 10 + E->IsServer;
    }
    if (auto* E = dynamic_cast<const SdkTextEvent*>(&Event)) Seen.Text = E->Text.GetText();
    if (auto* E = dynamic_cast<const SdkEvent333*>(&Event)) {
      Seen.Id = E->LobbyId.GetValue();
      Seen.Value = int64_t(E->UserId.GetValue());
    }
    if (auto* E = dynamic_cast<const SdkEvent504*>(&Event)) std::memcpy(&Seen.Id, E->Payload, 8);
    // Reads bytes 24 to 31, the end of the 32-byte payload, so a copy that stopped short would be
    // noticed.
    if (auto* E = dynamic_cast<const SdkEvent506*>(&Event)) std::memcpy(&Seen.Id, E->Payload + 24, 8);
    if (auto* E = dynamic_cast<const SdkEvent102Server*>(&Event)) std::memcpy(&Seen.Id, E->Payload, 8);
    Events.push_back(Seen);
  }
  std::vector<SeenEvent> Events;
};

class PlatformRunnerTest : public ::testing::Test {
 protected:
  // The scripted ids and interfaces are set before the module loads and the two sides start,
  // because starting looks them up. The session count is 1 since a 1202 request is dropped while
  // it is 0.
  void SetUp() override {
    Control::Reset();
    Control::SetAllInterfacesPresent();
    Control::SetOwnId(OwnId);
    Control::SetServerId(ServerOwnId);
    Control::SetApplicationId(AppId);
    ASSERT_NE(GetModuleRegistry().Load(PlatformSdkModuleName), nullptr);
    ASSERT_TRUE(Service.StartClientSdk());
    ASSERT_TRUE(Service.StartServerSdk());
    Service.SessionState = MakeShared<PlatformSessionState>();
    Service.SessionState->SessionCount = 1;
  }
  void TearDown() override {
    // The runner goes first, while the SDK entries are still loaded; once the module is unloaded
    // its members can no longer unregister.
    Runner.reset();
    Service.ClientStateHandle.Reset();
    Service.ServerStateHandle.Reset();
    GetModuleRegistry().Unload(PlatformSdkModuleName);
    Control::Reset();
  }
  // Kept out of SetUp so that a test can change the SDK first, for example unload it before the
  // runner registers its members.
  void MakeRunner() { Runner = std::make_unique<OnlinePlatformSubsystem>(&Service); }
  // Pumps on this thread and runs the main-thread step.
  std::vector<SeenEvent> Deliver() {
    // Cleared first so that the result holds this delivery's events alone. The pump has to come
    // before the tick, which finishes only what has already been handed on.
    Service.Events.clear();
    Runner->RunSdkCallbacks();
    Runner->TickMainThread();
    return Service.Events;
  }

  RecordingService Service;
  std::unique_ptr<OnlinePlatformSubsystem> Runner;
};

TEST_F(PlatformRunnerTest, RegistersInMemberOrderAndUnregistersFromTheLast) {
  MakeRunner();
  const auto Registrations = Control::GetRegistrations();
  ASSERT_EQ(Registrations.size(), size_t(OnlinePlatformSubsystem::MemberCount));
  // Position in the registration list is compared with position in the Members table, along with
  // id, side and the registered flag, so swapping two table rows changes the expected order too.
  for (int32_t Index = 0; Index < OnlinePlatformSubsystem::MemberCount; ++Index) {
    SCOPED_TRACE(Index);
    EXPECT_EQ(Registrations[size_t(Index)].Member, &Runner->GetMember(Index));
    EXPECT_EQ(Registrations[size_t(Index)].CallbackId, OnlinePlatformSubsystem::Members[Index].CallbackId);
    EXPECT_EQ(bool(Registrations[size_t(Index)].Flags & PlatformCallbackBase::ServerSideFlag),
              OnlinePlatformSubsystem::Members[Index].Server);
    EXPECT_TRUE(Runner->GetMember(Index).Flags & PlatformCallbackBase::RegisteredFlag);
  }
  // The addresses are collected while the runner lives. After the reset they are compared as plain
  // pointers and not followed.
  std::vector<const PlatformCallbackBase*> Expected;
  for (int32_t Index = OnlinePlatformSubsystem::MemberCount - 1; Index >= 0; --Index)
    Expected.push_back(&Runner->GetMember(Index));
  Runner.reset();
  const auto Unregistered = Control::GetUnregistrations();
  EXPECT_EQ(std::vector<const PlatformCallbackBase*>(Unregistered.begin(), Unregistered.end()), Expected);
  EXPECT_EQ(Control::CountErrors("not registered"), 0);
}

// A member on its own (not one of the runner's) unregisters when it goes
// while the SDK holds it, and only then.
TEST_F(PlatformRunnerTest, AMemberThatGoesWhileRegisteredIsUnregistered) {
  const PlatformCallbackBase* Registered = nullptr;
  {
    // Both members are bound without a runner, which suffices because no callback is delivered to
    // them. Leaving the block destroys both, but only Kept carries the registered flag and so only
    // its address may appear among the unregistrations.
    PlatformCallbackMember Kept, NeverRegistered;
    Kept.Bind(nullptr, &OnlinePlatformSubsystem::HandleSdkCallback1108, false);
    NeverRegistered.Bind(nullptr, &OnlinePlatformSubsystem::HandleSdkCallback1108, true);
    GetSdkEntries().RegisterCallback(&Kept, 1108);
    ASSERT_TRUE(Kept.Flags & PlatformCallbackBase::RegisteredFlag);
    // Taken out of the block as a bare address, since Kept is gone by the time it is compared.
    Registered = &Kept;
  }
  const auto Unregistered = Control::GetUnregistrations();
  EXPECT_EQ(std::vector<const PlatformCallbackBase*>(Unregistered.begin(), Unregistered.end()),
            std::vector<const PlatformCallbackBase*>{Registered});
  EXPECT_EQ(Control::CountErrors("not registered"), 0);
}

TEST_F(PlatformRunnerTest, WithoutAnSdkNothingIsRegisteredOrUnregistered) {
  GetModuleRegistry().Unload(PlatformSdkModuleName);  // the entries are gone
  MakeRunner();
  EXPECT_FALSE(Runner->GetMember(0).Flags & PlatformCallbackBase::RegisteredFlag);
  // Destroying a runner whose members never registered must not call the SDK either.
  Runner.reset();
  EXPECT_TRUE(Control::GetRegistrations().empty());
  EXPECT_TRUE(Control::GetUnregistrations().empty());
}

TEST_F(PlatformRunnerTest, WithNeitherSideUpNoEventIsDelivered) {
  MakeRunner();
  // Only the service's flags are cleared; the scripted SDK sides stay up. An empty delivery
  // therefore shows that the runner looks at the flags before pumping a side.
  Service.ClientSdkUp = Service.ServerSdkUp = false;
  Control::QueueCallback(SdkSide::Client, 1108, SdkRecordId{OwnId});
  Control::QueueCallback(SdkSide::Server, 115, SdkRecordByte{3});
  EXPECT_TRUE(Deliver().empty());
  EXPECT_EQ(Control::GetQueuedCallbackCount(SdkSide::Client), 1);  // still waiting in the SDK
  // With one flag back, only that side is pumped: the 115 record arrives and the 1108 record stays
  // queued on the client side.
  Service.ServerSdkUp = true;
  EXPECT_EQ(Deliver().size(), 1u);  // only the server's
}

// One raw record and what should become of it. When Built is false the handler must drop the
// record, and the two expected values are not looked at.
struct PayloadCase {
  const char* Name;
  SdkSide Side;
  int32_t Id;
  std::vector<uint8_t> Record;
  bool Built;
  uint64_t ExpectedId;
  int64_t ExpectedValue;
};

// Copies the record's memory as it stands, so that records of different types fit in one table.
// Record has to be trivially copyable for this.
template <typename Record>
std::vector<uint8_t> Bytes(const Record& Value) {
  std::vector<uint8_t> Out(sizeof(Record));
  std::memcpy(Out.data(), &Value, sizeof(Record));
  return Out;
}

TEST_F(PlatformRunnerTest, EachCallbackBuildsItsEventOrIsFiltered) {
  MakeRunner();
  // The 504 filter goes by the linked id: 0x77 links to 0x99 and is reported, while 0x78 links to
  // the local user and is dropped.
  Control::SetLinkedId(0x77, 0x99);   // another user's link
  Control::SetLinkedId(0x78, OwnId);  // the local user's own
  SdkRecord506 Raw{};
  // Gives each byte its own index as value, so a payload copied from the wrong offset yields a
  // different tail. The expected tail is read with the same memcpy, which keeps it independent of
  // byte order.
  for (int32_t Index = 0; Index < 32; ++Index) Raw.Bytes[Index] = uint8_t(Index);
  uint64_t RawTail = 0;
  std::memcpy(&RawTail, Raw.Bytes + 24, 8);
  // Same kind and account as LobbyId and differs only in bit 50, so the 333 case that uses it
  // fails on that bit alone.
  const uint64_t OtherLobby = 0x0180000000000042ull;  // kind 8, bit 50 clear
  // Several values are derived. A client 103 maps code 3 to status 4, while a server 103 keeps its
  // raw 17. A 102 record of -5 and flag 0 reads back as 0xFFFFFFFB, the four value bytes followed
  // by zeros. Server 101 and client 1102 carry no id in their records, so the SDK's own ids are
  // expected. For 304, 0x104 passes through bit 2, whereas 0x01 and 0xC0 touch only bits 0, 6 and
  // 7.
  const std::vector<PayloadCase> Cases = {
      {"1202 client", SdkSide::Client, 1202, Bytes(SdkRecordId{0x55}), true, 0x55, 1},
      {"1202 server", SdkSide::Server, 1202, Bytes(SdkRecordId{0x56}), true, 0x56, 1},
      {"1203 client", SdkSide::Client, 1203, Bytes(SdkRecord1203{0x57, 200, {}}), true, 0x57, 200},
      {"1203 server", SdkSide::Server, 1203, Bytes(SdkRecord1203{0x58, 3, {}}), true, 0x58, 3},
      {"101 client", SdkSide::Client, 101, Bytes(SdkRecordNone{}), true, 0, 2},
      {"103 client", SdkSide::Client, 103, Bytes(SdkRecord103{3}), true, 0, 4},
      {"101 server", SdkSide::Server, 101, Bytes(SdkRecordNone{}), true, ServerOwnId, 0},
      {"103 server", SdkSide::Server, 103, Bytes(SdkRecord103{17}), true, 0, 17},
      {"102 server", SdkSide::Server, 102, Bytes(SdkRecord102{-5, 0, {}}), true, uint32_t(-5), 0},
      {"102 server flagged", SdkSide::Server, 102, Bytes(SdkRecord102{-5, 1, {}}), false, 0, 0},
      {"115 server", SdkSide::Server, 115, Bytes(SdkRecordByte{9}), true, 0, 9},
      {"143 server", SdkSide::Server, 143, Bytes(SdkRecord143{0x61, 0x62, 7}), true, 0x61, 71},
      {"143 client", SdkSide::Client, 143, Bytes(SdkRecord143{0x63, 0x64, 8}), true, 0x63, 80},
      {"333 new lobby", SdkSide::Client, 333, Bytes(SdkRecordIdPair{LobbyId, 0x65}), true, LobbyId, 0x65},
      {"333 not a lobby", SdkSide::Client, 333, Bytes(SdkRecordIdPair{OtherLobby, 0x65}), false, 0, 0},
      {"504 foreign link", SdkSide::Client, 504, Bytes(SdkRecord504{0x77, {}}), true, 0x77, 0},
      {"504 own link", SdkSide::Client, 504, Bytes(SdkRecord504{0x78, {}}), false, 0, 0},
      {"506", SdkSide::Client, 506, Bytes(Raw), true, RawTail, 0},
      {"505 equal ids", SdkSide::Client, 505, Bytes(SdkRecordIdPair{0x77, 0x77}), true, 0x77, 0},
      {"505 ids differ", SdkSide::Client, 505, Bytes(SdkRecordIdPair{0x77, 0x79}), false, 0, 0},
      {"1101 this application", SdkSide::Client, 1101, Bytes(SdkRecord1101{AppId & 0xFFFFFF, 4, 0x66}), true,
       0x66, 4},
      {"1101 full id is another", SdkSide::Client, 1101, Bytes(SdkRecord1101{AppId, 4, 0x66}), false, 0, 0},
      {"1102 this application", SdkSide::Client, 1102, Bytes(SdkRecord1102{AppId & 0xFFFFFF, 6}), true, OwnId, 6},
      {"1102 another application", SdkSide::Client, 1102, Bytes(SdkRecord1102{1, 6}), false, 0, 0},
      {"1108", SdkSide::Client, 1108, Bytes(SdkRecordId{0x67}), true, 0x67, 0},
      {"331 set", SdkSide::Client, 331, Bytes(SdkRecordByte{0x40}), true, 0, 1},
      {"331 clear", SdkSide::Client, 331, Bytes(SdkRecordByte{0}), true, 0, 0},
      {"704", SdkSide::Client, 704, Bytes(SdkRecordNone{}), true, 0, 0},
      {"336", SdkSide::Client, 336, Bytes(SdkRecordId{0x68}), true, 0x68, 0},
      {"304 bits 1 to 5", SdkSide::Client, 304, Bytes(SdkRecord304{0x69, 0x104}), true, 0x69, 0},
      {"304 bit 0 only", SdkSide::Client, 304, Bytes(SdkRecord304{0x69, 0x01}), false, 0, 0},
      {"304 bits 6 and 7", SdkSide::Client, 304, Bytes(SdkRecord304{0x69, 0xC0}), false, 0, 0},
  };
  for (const PayloadCase& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    ASSERT_TRUE(Control::QueueCallback(Each.Side, Each.Id, Each.Record.data(), int32_t(Each.Record.size())));
    const auto Seen = Deliver();
    // Exactly one event or none. The assertion also guards the Seen[0] accesses below, and
    // filtered cases leave the loop before reaching them.
    ASSERT_EQ(Seen.size(), Each.Built ? 1u : 0u);
    if (!Each.Built) continue;
    EXPECT_EQ(Seen[0].CallbackId, Each.Id);
    EXPECT_EQ(Seen[0].Id, Each.ExpectedId);
    EXPECT_EQ(Seen[0].Value, Each.ExpectedValue);
  }
}

TEST_F(PlatformRunnerTest, SessionStateFiltersPeerRequestsAndLobbyInvites) {
  MakeRunner();
  // With no session open, a peer's 1202 request is dropped although the same record is reported in
  // the payload table, where the count is 1.
  Service.SessionState->SessionCount = 0;
  Control::QueueCallback(SdkSide::Client, 1202, SdkRecordId{0x55});
  EXPECT_TRUE(Deliver().empty());
  Service.SessionState->JoinedLobbies.Add(PlatformUniqueId(LobbyId));
  Control::QueueCallback(SdkSide::Client, 333, SdkRecordIdPair{LobbyId, 0x65});
  EXPECT_TRUE(Deliver().empty());  // already joined
  // Removes the state itself, including the joined lobby, so these drops come from the null check
  // and not from the lobby list or the count.
  Service.SessionState = nullptr;
  Control::QueueCallback(SdkSide::Client, 333, SdkRecordIdPair{LobbyId, 0x65});
  Control::QueueCallback(SdkSide::Client, 1202, SdkRecordId{0x55});
  EXPECT_TRUE(Deliver().empty());  // no session state: both dropped
}

TEST_F(PlatformRunnerTest, TheTextEventKeepsWithinItsField) {
  MakeRunner();
  SdkRecord337 Record{};
  // Fills the whole field so that only its size can end the text. The result must be exactly that
  // many characters, with nothing read from beyond the record.
  std::memset(Record.Text, 'a', sizeof(Record.Text));  // no terminator
  Control::QueueCallback(SdkSide::Client, 337, Record);
  auto Seen = Deliver();
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Text, std::u16string(sizeof(Record.Text), u'a'));
  SdkRecord337 Accented{};
  // C3 A9 is a complete two-byte UTF-8 character, but E2 82 starts a three-byte one and stops
  // early. The cut sequence becomes a single question mark, giving six characters in all.
  std::strcpy(Accented.Text, "caf\xC3\xA9 \xE2\x82");
  Control::QueueCallback(SdkSide::Client, 337, Accented);
  SdkRecord337 Empty{};
  Control::QueueCallback(SdkSide::Client, 337, Empty);
  Seen = Deliver();
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[0].Text, u"caf\u00e9 ?");
  EXPECT_EQ(Seen[1].Text, u"");
}

TEST_F(PlatformRunnerTest, APumpHandsOnEveryBlockInOrderAndStampsItsEventsOnce) {
  MakeRunner();
  // Three full blocks and five events over, so the pump also has to hand on a block that never
  // filled up.
  constexpr int32_t Count = 3 * OnlinePlatformSubsystem::PostBlockSize + 5;
  for (int32_t Index = 0; Index < Count; ++Index)
    ASSERT_TRUE(Control::QueueCallback(SdkSide::Client, 1108, SdkRecordId{uint64_t(Index + 1)}));
  const double Before = OnlineClockSeconds();
  Service.Events.clear();
  Runner->RunSdkCallbacks();
  EXPECT_EQ(Runner->GetFinishedCount(), Count);  // all handed on before the pump returned
  Runner->TickMainThread();
  const auto Seen = Service.Events;
  ASSERT_EQ(Seen.size(), size_t(Count));
  for (int32_t Index = 0; Index < Count; ++Index) {
    EXPECT_EQ(Seen[size_t(Index)].Id, uint64_t(Index + 1));
    // Exact equality is intended: the pump reads the clock once and gives that one value to all
    // its events, across block borders as well.
    EXPECT_EQ(Seen[size_t(Index)].MadeAt, Seen[0].MadeAt);
  }
  EXPECT_GE(Seen[0].MadeAt, Before);
  EXPECT_LE(Seen[0].MadeAt, OnlineClockSeconds());

  // Outside a pump a handler posts at once, stamped with its own time.
  const SdkRecordId Record{0x44};
  Runner->HandleSdkCallback1108(&Record, int32_t(sizeof(Record)));
  // The tick above emptied the finished list, so the count is 1 and not Count + 1, and the event
  // is there without waiting for a block to fill.
  EXPECT_EQ(Runner->GetFinishedCount(), 1);
  Service.Events.clear();
  Runner->TickMainThread();
  ASSERT_EQ(Service.Events.size(), 1u);
  // Strictly later: a stamp left over from the pump would make the two equal.
  EXPECT_GT(Service.Events[0].MadeAt, Seen[0].MadeAt);
}

TEST(PlatformEventBlocks, SlabsComeBackOnceTheirEventsAreGoneAndServeAgain) {
  // Made on a thread that ends before they are deleted, as on the worker.
  auto MakeOnAThread = [](int32_t Count, int64_t* Allocations) {
    // The events outlive the thread that allocated them, so the deletes further down return memory
    // from a different thread.
    std::vector<SdkIdEvent*> Made;
    std::thread([&] {
      CountingAllocator Counter;  // this thread's requests only
      // Reserved up front and measured next, so that the vector's own allocation can be subtracted
      // and the loop causes no further growth.
      Made.reserve(size_t(Count));
      const int64_t ForTheVector = Counter.Allocations();
      for (int32_t Index = 0; Index < Count; ++Index)
        Made.push_back(new (std::nothrow) SdkIdEvent(nullptr, 1108, PlatformUniqueId(uint64_t(Index))));
      if (Allocations) *Allocations = Counter.Allocations() - ForTheVector;
    }).join();
    return Made;
  };
  std::vector<SdkIdEvent*> First = MakeOnAThread(500, nullptr);
  // Counted after the events are made and before the first delete, so the difference taken later
  // is what the deletes gave back.
  const int32_t SparesBefore = SdkEventBase::GetSpareEventSlabCount();
  std::set<uintptr_t> Blocks;
  for (int32_t Index = 0; Index < 500; ++Index) {
    ASSERT_NE(First[size_t(Index)], nullptr);
    EXPECT_EQ(First[size_t(Index)]->UserId.GetValue(), uint64_t(Index));  // no two share a block
    // Divided by 8 so that two events starting within the same eight bytes would fall together and
    // leave the set short of 500.
    Blocks.insert(reinterpret_cast<uintptr_t>(First[size_t(Index)]) / 8);
  }
  EXPECT_EQ(Blocks.size(), 500u);
  for (SdkIdEvent* Event : First) delete Event;
  // 500 events of 40 bytes fill five slabs: each came back with its last
  // event, the partly cut one included.
  const int32_t Given = SdkEventBase::GetSpareEventSlabCount() - SparesBefore;
  EXPECT_GE(Given, 5);

  // Starts at -1 so that a count that was never written cannot pass for the expected zero.
  int64_t Allocations = -1;
  // Fewer events than the first round, so the slabs returned by those 500 are enough and no new
  // memory is requested.
  std::vector<SdkIdEvent*> Second = MakeOnAThread(400, &Allocations);
  EXPECT_EQ(Allocations, 0) << "the spare slabs serve";
  EXPECT_LT(SdkEventBase::GetSpareEventSlabCount(), SparesBefore + Given);
  for (SdkIdEvent* Event : Second) delete Event;
  // Back to the same total: the reused slabs returned to the spares, neither lost nor counted
  // twice.
  EXPECT_EQ(SdkEventBase::GetSpareEventSlabCount(), SparesBefore + Given);
}

TEST_F(PlatformRunnerTest, ConcurrencyHandlersRunOnTheWorkerAndEventsArriveInOrder) {
  MakeRunner();
  WorkerThread* Worker = CreateOnlineWorkerThread(*Runner, String(u"PlatformTest"));
  ASSERT_NE(Worker, nullptr);
  // Four full blocks and ten more, so order is checked across block borders while the worker pumps
  // and this thread ticks.
  constexpr int32_t Count = 4 * OnlinePlatformSubsystem::PostBlockSize + 10;
  for (int32_t Index = 0; Index < Count; ++Index)
    ASSERT_TRUE(Control::QueueCallback(SdkSide::Client, 1108, SdkRecordId{uint64_t(Index + 1)}));
  Control::QueueCallback(SdkSide::Server, 115, SdkRecordByte{1});
  const size_t MainThread = std::hash<std::thread::id>()(std::this_thread::get_id());
  // Waits for the worker in steps of 5 ms, at most 400 of them or roughly two seconds, so a lost
  // event fails the size check instead of hanging the test.
  for (int32_t Attempt = 0; Attempt < 400 && Service.Events.size() < size_t(Count + 1); ++Attempt) {
    Runner->TickMainThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The worker is ended before the next assertion, which would leave the test on failure and let
  // TearDown destroy the runner that the worker pumps.
  Worker->Kill(true);
  delete Worker;
  ASSERT_EQ(Service.Events.size(), size_t(Count + 1));
  const size_t ClientPump = Control::GetLastPumpThread(SdkSide::Client);
  EXPECT_NE(ClientPump, 0u);
  EXPECT_NE(ClientPump, MainThread);
  EXPECT_EQ(Control::GetLastPumpThread(SdkSide::Server), ClientPump);
  // The queued ids start at 1. The 115 event may arrive anywhere among them, so only 1108 events
  // advance the counter, which ends at Count + 1 after Count steps.
  int32_t Expected = 1;
  for (const SeenEvent& Seen : Service.Events) {
    EXPECT_EQ(Seen.Thread, MainThread);  // finished by the main-thread step
    if (Seen.CallbackId == 1108) {
      EXPECT_EQ(Seen.Id, uint64_t(Expected++));
    }
  }
  EXPECT_EQ(Expected, Count + 1);
}

TEST_F(PlatformRunnerTest, ServerStartUpKeepsThePortsWhenAnInterfaceIsMissing) {
  Control::SetInterfacePresent(SdkSide::Server, SdkInterfaceVersions[13], false);
  // SetUp has already started the server once, so its state is dropped to make the start run
  // again.
  Service.ServerStateHandle.Reset();
  Control::SetApplicationId(480);
  // Cleared so that the interface found during SetUp cannot stand in for the one now absent.
  SdkContext13.Cell = nullptr;
  EXPECT_FALSE(Service.StartGameServer());
  EXPECT_FALSE(Service.ServerSdkUp);
  // The failure comes after the SDK state was obtained: the handle, the ports and the application
  // id are kept, and only the up flag stays false.
  EXPECT_TRUE(Service.ServerStateHandle.IsValid());
  EXPECT_EQ(Service.GamePort, uint32_t(DefaultGamePort));
  EXPECT_EQ(Service.SdkPort, uint32_t(DefaultGamePort + 1));
  EXPECT_EQ(Service.QueryPort, uint32_t(DefaultQueryPort));
  EXPECT_EQ(Service.ApplicationId, 480u);
  // One call comes from the start in SetUp and one from the failed start here, so the hook runs
  // before the missing interface stops the start.
  EXPECT_EQ(Control::CountCalls(4, 16), 2);  // the no-op hook, at each start
  EXPECT_TRUE(Service.IsSdkUp());            // the client side still is
  EXPECT_TRUE(IsLocalUserId(nullptr, PlatformUniqueId(OwnId)));
  EXPECT_FALSE(IsLocalUserId(nullptr, PlatformUniqueId(OwnId + 1)));
}

TEST_F(PlatformRunnerTest, ClientStartUpNeedsEveryClientInterface) {
  Service.ClientStateHandle.Reset();
  Control::SetInterfacePresent(SdkSide::Client, SdkInterfaceVersions[7], false);
  SdkContext7.Cell = nullptr;
  // Zeroed to show whether the start writes it. Unlike the server start, a failed client start
  // leaves the application id alone, and the retry below fills it in.
  Service.ApplicationId = 0;
  EXPECT_FALSE(Service.StartClientSdk());
  EXPECT_FALSE(Service.ClientSdkUp);
  EXPECT_EQ(Service.ApplicationId, 0u);
  Control::SetInterfacePresent(SdkSide::Client, SdkInterfaceVersions[7], true);
  EXPECT_TRUE(Service.StartClientSdk());
  EXPECT_EQ(Service.ApplicationId, AppId);
}

// A side that is up enables the service whatever the configuration and the switch say. With
// neither up, a missing setting counts as enabled, but the switch overrides an explicit True and a
// False setting disables.
TEST_F(PlatformRunnerTest, IsEnabledByASideOrByConfigurationWithoutTheSwitch) {
  struct Case {
    bool Client, Server;
    const char16_t* Enabled;  // the service section's value, null for none
    const char16_t* CommandLine;
    bool Expected;
  };
  const Case Cases[] = {
      {false, true, u"False", u"-NoPlatformOnline", true}, {true, false, u"False", u"", true},
      {false, false, nullptr, u"", true},                   {false, false, u"True", u"-NoPlatformOnline", false},
      {false, false, u"False", u"", false},
  };
  for (const Case& Each : Cases) {
    // Made anew in each round, as is the command line, so one case's setting cannot leak into the
    // next.
    ScopedConfigurationObject Config;
    if (Each.Enabled)
      ConfigurationObject->SetString(u"OnlineService.PlatformTest", ServiceEnabledConfigKey, Each.Enabled,
                                     DefaultConfigFileName);
    ScopedCommandLine CommandLine(Each.CommandLine);
    Service.ClientSdkUp = Each.Client;
    Service.ServerSdkUp = Each.Server;
    EXPECT_EQ(Service.IsEnabled(), Each.Expected) << &Each - Cases;
  }
}

TEST(PlatformIds, ValidityRule) {
  struct Case {
    uint64_t Value;
    bool Valid;
  };
  // Packs the fields without masking, so the caller must keep them in range: Id(1, 1, 1, 5) gives
  // 0x0110000100000005, the value used as OwnId above.
  auto Id = [](uint64_t Realm, uint64_t Kind, uint64_t Instance, uint64_t Account) {
    return Realm << 56 | Kind << 52 | Instance << 32 | Account;
  };
  // Neighbouring cases differ in one field to show the limits: realm 4 passes and 5 does not, and
  // kinds 0 and 11 are refused. Kind 1 needs an account and takes instance 1 but not 0, kind 7
  // takes instance 0 but not 1, kind 3 needs an account, and kinds 4 and 10 do without one.
  const Case Cases[] = {
      {0, false},                    {Id(1, 0, 0, 5), false},        {Id(1, 11, 0, 5), false},
      {Id(0, 4, 0, 5), false},       {Id(5, 4, 0, 5), false},        {Id(0x80, 4, 0, 5), false},
      {Id(1, 1, 0, 5), false},       {Id(1, 1, 1, 0), false},        {Id(1, 1, 1, 5), true},
      {Id(1, 7, 1, 5), false},       {Id(1, 7, 0, 5), true},         {Id(1, 3, 0, 0), false},
      {Id(4, 4, 0, 0), true},        {Id(2, 10, 7, 0), true},
  };
  for (const Case& Each : Cases) EXPECT_EQ(PlatformUniqueId(Each.Value).IsValid(), Each.Valid) << std::hex << Each.Value;
  // The hash is the upper 32 bits times 23 plus the lower 32 bits, here 2 * 23 + 3 = 49.
  EXPECT_EQ(GetKeyHash(PlatformUniqueId(0x0000000200000003ull)), 2u * 23u + 3u);
}

TEST(PlatformCodes, ResultCodesMapToTheirStatusBytes) {
  // The last row holds the fallback: codes without a status of their own, among them 0, -1 and
  // 1000, give 5.
  const std::pair<std::vector<int32_t>, uint8_t> Table[] = {
      {{1, 46}, 2},
      {{3}, 4},
      {{7, 47}, 6},
      {{10}, 7},
      {{6, 34, 38}, 8},
      {{5, 15, 17, 18, 19, 21, 24, 26, 27, 28, 40, 41, 43, 45}, 9},
      {{0, 2, 4, 8, 9, 11, 16, 20, 39, 44, 48, -1, 1000}, 5},
  };
  for (const auto& [Codes, Status] : Table)
    for (int32_t Code : Codes) {
      EXPECT_EQ(SdkResultToFailureKind(Code), Status) << Code;
      // Both mapping functions are held to the same table, so a change to one alone fails here.
      EXPECT_EQ(MapServerResultCode(Code), Status) << Code;
    }
}

}  // namespace
