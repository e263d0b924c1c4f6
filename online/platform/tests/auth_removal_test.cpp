// The authentication manager's removal of refused peers: one a frame from
// the service's frame step, through the game's removal handler for the
// current world's controller or through a bound delegate; never the local
// user.
#include <gtest/gtest.h>

#include <vector>

#include "host/startup/modules.h"
#include "host/world/engine_object.h"
#include "host/world/players.h"
#include "host/world/world.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/platform/ticket_service.h"
#include "online/sdk/online_sdk_controller.h"

// The running engine of these tests: its own running instance.
class RemovalTestEngine final : public EngineObject {
  DECLARE_REFLECTED_CLASS(RemovalTestEngine, EngineObject)

 public:
  // The engine is its own instance; the const_cast is needed because the override is const but
  // hands out a mutable object.
  ReflectedObject* GetRunningInstance() const override { return const_cast<RemovalTestEngine*>(this); }
};
DEFINE_REFLECTED_CLASS(RemovalTestEngine, u"/Script/OnlinePlatformTests", 0)

namespace {

namespace RemovalSdk = OnlineSdkController;

constexpr uint64_t RemovalOwnId = 0x0110000100000021ull;
constexpr uint64_t RemovalPeerA = 0x0110000100000031ull;
constexpr uint64_t RemovalPeerB = 0x0110000100000032ull;

// The game's removal, with the answer the test scripts.
class ScriptedRemoval final : public WorldPlayerRemoval {
 public:
  // Counts the request before looking at Answer, so a refused request shows in Asked but never
  // reaches the base class, which does the removal.
  bool RemovePlayer(World& InWorld, PlayerObject& Player, const DisplayText& Reason) override {
    ++Asked;
    return Answer && WorldPlayerRemoval::RemovePlayer(InWorld, Player, Reason);
  }
  bool Answer = true;
  int32_t Asked = 0;
};

// Adds a world, an engine object and a scripted removal handler to the started ticket service.
// Tests mark peers on Tickets, call Service.Tick as a frame and then look at the records, the
// handler's counts and the SDK's call counts.
class AuthRemovalTest : public TicketChecksServiceTest {
 protected:
  AuthRemovalTest() : TicketChecksServiceTest(RemovalOwnId) {}
  void SetUp() override {
    TicketChecksServiceTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so stop here before
    // Tickets is used.
    if (HasFatalFailure()) return;
    TheWorld = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
    Holder.SetWorld(TheWorld);
    // The service reads the world through Holder, so a test can take it away and give it back.
    Tickets->Worlds = &Holder;
    Engine = ConstructObject<RemovalTestEngine>(GetDefaultObjectOwner());
    SetEngineObject(Engine);
    SetPlayerRemovalHandler(Engine, &Handler);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, so Engine and TheWorld may still be null. The
    // handler and the global engine are detached before the engine is disposed of.
    if (Engine) {
      SetPlayerRemovalHandler(Engine, nullptr);
      SetEngineObject(nullptr);
      Engine->MarkForDisposal();
    }
    if (TheWorld) TheWorld->Destroy();
    TicketChecksServiceTest::TearDown();
  }
  // Gives the world a controller whose player state carries Id, which is what ties it to a marked
  // peer.
  PlayerObject* AddPlayer(uint64_t Id) {
    auto* Player = ConstructObject<PlayerObject>(TheWorld);
    auto* State = ConstructObject<PlayerStateObject>(TheWorld);
    State->SetUniqueId(OnlineUniqueIdRef(new PlatformUniqueIdObject(PlatformUniqueId(Id))));
    Player->SetPlayerState(State);
    TheWorld->AddViewer(Player);
    return Player;
  }
  bool HasRecord(uint64_t Id) const { return Tickets->TicketRecords.Contains(PlatformUniqueId(Id)); }
  // Gives 0 for a missing record as well as for one without flags, so a test expecting a clear bit
  // also needs HasRecord.
  uint8_t FlagsOf(uint64_t Id) const {
    const SharedRef<UserTicketRecord>* Record = Tickets->TicketRecords.Find(PlatformUniqueId(Id));
    return Record ? (*Record)->TicketFlags : 0;
  }

  World* TheWorld = nullptr;
  FixedWorldHolder Holder;
  RemovalTestEngine* Engine = nullptr;
  ScriptedRemoval Handler;
};

TEST_F(AuthRemovalTest, TwoMarkedPeersLeaveInTwoFramesThroughTheGamesHandler) {
  AddPlayer(RemovalOwnId);
  PlayerObject* A = AddPlayer(RemovalPeerA);
  PlayerObject* B = AddPlayer(RemovalPeerB);
  Tickets->MarkUserForRemoval(PlatformUniqueId(RemovalPeerA));
  Tickets->MarkUserForRemoval(PlatformUniqueId(RemovalPeerB));
  const int32_t EndsBefore = RemovalSdk::CountCalls(1, 15);

  Service.Tick(0.01f);
  EXPECT_EQ(Handler.RemovedCount, 1);
  // Either peer may go first; only the number per frame is fixed.
  EXPECT_EQ(int32_t(HasRecord(RemovalPeerA)) + int32_t(HasRecord(RemovalPeerB)), 1);
  EXPECT_EQ(RemovalSdk::CountCalls(1, 15) - EndsBefore, 1);
  // Three viewers were added and each removal takes one: 3, 2, 1.
  EXPECT_EQ(TheWorld->GetViewerCount(), 2);
  EXPECT_FALSE(Handler.LastReason.IsEmpty());

  Service.Tick(0.01f);
  EXPECT_EQ(Handler.RemovedCount, 2);
  EXPECT_FALSE(HasRecord(RemovalPeerA));
  EXPECT_FALSE(HasRecord(RemovalPeerB));
  EXPECT_EQ(RemovalSdk::CountCalls(1, 15) - EndsBefore, 2);
  EXPECT_TRUE(A->IsPendingDisposal());
  EXPECT_TRUE(B->IsPendingDisposal());
  EXPECT_EQ(TheWorld->GetViewerCount(), 1);
}

// The local user has a controller here, so it is its id that keeps the handler from being asked.
// The entry is still marked as tried, and it stays.
TEST_F(AuthRemovalTest, TheLocalUserIsNeverRemoved) {
  AddPlayer(RemovalOwnId);
  Tickets->MarkUserForRemoval(PlatformUniqueId(RemovalOwnId));
  for (int32_t Frame = 0; Frame < 3; ++Frame) Service.Tick(0.01f);
  EXPECT_TRUE(HasRecord(RemovalOwnId));
  EXPECT_EQ(Handler.Asked, 0);
  EXPECT_NE(FlagsOf(RemovalOwnId) & UserTicketRecord::RemovalTried, 0);
}

TEST_F(AuthRemovalTest, ABoundDelegateRemovesWithoutTheControllerSearch) {
  SetPlayerRemovalHandler(Engine, nullptr);  // no handler, no controllers
  std::vector<uint64_t> Removed;
  Tickets->RemovalDelegate = BoundFunction<void(const PlatformUniqueId&)>::CreateLambda(
      [&](const PlatformUniqueId& Peer) { Removed.push_back(Peer.GetValue()); });
  Tickets->MarkUserForRemoval(PlatformUniqueId(RemovalPeerA));
  Service.Tick(0.01f);
  // One entry means the delegate ran once, for this peer; the record goes although no controller
  // existed.
  EXPECT_EQ(Removed, std::vector<uint64_t>{RemovalPeerA});
  EXPECT_FALSE(HasRecord(RemovalPeerA));
  EXPECT_EQ(Handler.Asked, 0);
}

TEST_F(AuthRemovalTest, PeersThatCannotBeRemovedStayMarked) {
  struct Case {
    const char* Name;
    bool WithController;
    bool HandlerAnswer;
    bool WithHandler;
    int32_t Asked;
  };
  const Case Cases[] = {
      {"the handler refuses", true, false, true, 1},
      {"no controller of the peer", false, true, true, 0},
      {"no removal handler", true, true, false, 0},
  };
  uint64_t Peer = RemovalPeerA;
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // Each case takes a new id, ending in 32, 33 and 34 (hex), because the first case's controller
    // stays in the world and could otherwise be found by the second.
    ++Peer;
    if (Each.WithController) AddPlayer(Peer);
    Handler.Answer = Each.HandlerAnswer;
    Handler.Asked = 0;
    SetPlayerRemovalHandler(Engine, Each.WithHandler ? &Handler : nullptr);
    Tickets->MarkUserForRemoval(PlatformUniqueId(Peer));
    const int32_t EndsBefore = RemovalSdk::CountCalls(1, 15);
    Service.Tick(0.01f);
    EXPECT_TRUE(HasRecord(Peer));
    EXPECT_NE(FlagsOf(Peer) & UserTicketRecord::RemovalTried, 0);
    EXPECT_EQ(Handler.Asked, Each.Asked);
    EXPECT_EQ(RemovalSdk::CountCalls(1, 15), EndsBefore) << "the SDK session is left alone";
    // Drop the entry so the next frame deals only with the next case's peer.
    Tickets->TicketRecords.Remove(PlatformUniqueId(Peer));
  }
}

TEST_F(AuthRemovalTest, NothingIsRemovedWithoutAWorldOrWithTheChecksOff) {
  AddPlayer(RemovalPeerA);
  Tickets->MarkUserForRemoval(PlatformUniqueId(RemovalPeerA));
  Tickets->Enabled = false;
  Service.Tick(0.01f);
  Tickets->Enabled = true;
  Holder.SetWorld(nullptr);
  Service.Tick(0.01f);
  EXPECT_EQ(Handler.Asked, 0);
  // Neither frame used up the attempt: the tried bit is still clear, and the last Tick below
  // removes the peer.
  EXPECT_EQ(FlagsOf(RemovalPeerA) & UserTicketRecord::RemovalTried, 0);
  // Without a world the entry is not dropped either.
  Tickets->RemovePeerEntry(PlatformUniqueId(RemovalPeerA));
  EXPECT_TRUE(HasRecord(RemovalPeerA));
  Holder.SetWorld(TheWorld);
  Service.Tick(0.01f);
  EXPECT_EQ(Handler.RemovedCount, 1);
  EXPECT_FALSE(HasRecord(RemovalPeerA));
}

}  // namespace
