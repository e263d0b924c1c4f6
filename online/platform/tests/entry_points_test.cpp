// The platform module's entry points: the service factory, the helper's
// sockets and the friends service's deferred request.
#include <gtest/gtest.h>

#include "host/net/named_services.h"
#include "host/net/peer_handles.h"
#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "host/text/names.h"
#include "online/platform/friends_service.h"
#include "online/platform/platform_helper.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/service_events.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace Sdk = OnlineSdkController;

constexpr uint64_t EntryOwnId = 0x0110000100000005ull;

class PlatformFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadPlatformStandIn(EntryOwnId)); }
  void TearDown() override {
    PlatformServiceInstance.Reset();
    UnloadPlatformStandIn();
  }
  ScopedConfigurationObject Config;
};

TEST_F(PlatformFactoryTest, OneServiceAtATimeUntilItIsDestroyed) {
  PlatformServiceFactory Factory;
  // First stays held to the end of the test. That lets the test look into the service after the
  // factory destroyed it, and keeps its address from being reused by Second.
  const OnlineServiceRef First = Factory.CreateService(InternedName(u"Main"));
  ASSERT_TRUE(First.IsValid());
  EXPECT_EQ(PlatformServiceInstance.Get(), First.Get());

  // While it exists no request gets it (or another one) again, whatever
  // the instance name: one service is never kept under two names.
  for (const char16_t* Instance : {u"Main", u"Other"}) {
    // The first character is printed as a number to tell the rows apart: 77 for Main, 79 for
    // Other.
    EXPECT_FALSE(Factory.CreateService(InternedName(Instance)).IsValid()) << "instance " << int(Instance[0]);
    EXPECT_EQ(PlatformServiceInstance.Get(), First.Get());
  }
  // Still 1 after three calls to CreateService, so the two refused ones did not bring the SDK up
  // again.
  EXPECT_EQ(Sdk::GetInitialiseCount(SdkSide::Client), 1);

  // Destroying shuts it down at once, although a holder still keeps it.
  Factory.DestroyService();
  EXPECT_FALSE(PlatformServiceInstance.IsValid());
  EXPECT_FALSE(Sdk::IsSideUp(SdkSide::Client));
  EXPECT_EQ(FindServiceByName(PlatformServiceName), nullptr) << "the helper went with the shutdown";
  // Reading the flag is valid only because First keeps the object alive after the global let go of
  // it.
  EXPECT_FALSE(static_cast<OnlinePlatformService*>(First.Get())->ClientSdkUp);
  Factory.DestroyService();  // nothing left: nothing happens

  const OnlineServiceRef Second = Factory.CreateService(InternedName(u"Other"));
  ASSERT_TRUE(Second.IsValid());
  // Both objects are alive here, so different addresses prove a new service and not a revived one.
  EXPECT_NE(Second.Get(), First.Get());
  EXPECT_EQ(Sdk::GetInitialiseCount(SdkSide::Client), 2);
  EXPECT_TRUE(Sdk::IsSideUp(SdkSide::Client));

  // Shut down by its holder (the services module's destroy), the kept
  // service gives way to a new one.
  Second->ShutdownService();
  // DestroyService was not called this time, so CreateService itself has to tell a service already
  // shut down from a running one, which it refused to replace above.
  const OnlineServiceRef Third = Factory.CreateService(InternedName(u"Main"));
  ASSERT_TRUE(Third.IsValid());
  EXPECT_NE(Third.Get(), Second.Get());
  EXPECT_EQ(PlatformServiceInstance.Get(), Third.Get());
  EXPECT_EQ(Sdk::GetInitialiseCount(SdkSide::Client), 3);
}

class PlatformEntryPointsTest : public StartedPlatformServiceTest {
 protected:
  PlatformEntryPointsTest() : StartedPlatformServiceTest(EntryOwnId) {}
};

TEST_F(PlatformEntryPointsTest, PeerSocketsCarryTheirRegistryHandle) {
  ASSERT_NE(PlatformHelperInstance, nullptr);
  InternedName ClientType;
  InternedName::InitFromNarrowText(ClientType, PlatformClientSocketType);
  struct Case {
    const char* Name;
    uint64_t Cell;  // 0: the registry issues one
  };
  // Two issued rows in succession check that a handle is not handed out again even though the
  // first socket is destroyed before the second is made. The third value is 0x0110000100000042, an
  // id of the same form as the own one.
  const Case Cases[] = {{"issued", 0}, {"issuedAgain", 0}, {"callersHandle", 76561197960265794ull}};
  DynArray<uint64_t> Seen;
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // Taken before the socket is made because the registry may already count uses of the caller's
    // handle; the check below is on the increase. With 0 there is no handle to ask about yet.
    const int32_t UsesBefore = Each.Cell ? GetPeerHandleRegistry().GetUseCount(Each.Cell) : 0;
    PlatformHelper::CreatedSocket Made =
        PlatformHelperInstance->CreateSocket(ClientType, String(u"test socket"), InternedName(u"p2p"), Each.Cell);
    ASSERT_NE(Made.Peer, nullptr);
    const uint64_t Handle = Made.Peer->PeerHandle;
    if (Each.Cell) {
      EXPECT_EQ(Handle, Each.Cell);
      EXPECT_EQ(GetPeerHandleRegistry().GetUseCount(Handle), UsesBefore + 1) << "recorded as known";
    } else {
      EXPECT_NE(Handle & IssuedPeerHandleBit, 0u) << "a new handle, one no peer id takes";
      EXPECT_GE(GetPeerHandleRegistry().GetUseCount(Handle), 1);
    }
    EXPECT_EQ(Seen.Find(Handle), -1) << "each socket its own handle";
    Seen.Add(Handle);
    EXPECT_EQ(Made.Peer->RemoteId, PlatformUniqueId(EntryOwnId));
    EXPECT_EQ(Made.Peer->State, 1);
    // Last in the loop, since the checks above read through Made.Peer.
    PlatformHelperInstance->DestroySocket(Made.Peer);
  }
}

TEST_F(PlatformEntryPointsTest, TheFriendsDeferredRequestAnswersOnTheNextTick) {
  auto* Friends = dynamic_cast<PlatformFriendsService*>(Service.GetFriendsService().Get());
  ASSERT_NE(Friends, nullptr);
  // The request gets a weak reference, so this strong one has to live through the tick for a live
  // id to reach the answer.
  const OnlineUniqueIdRef Friend = MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(0x0110000100000777ull));
  int32_t Runs = 0, User = -1, Code = -1;
  const OnlineUniqueIdBase* SeenId = nullptr;
  String SeenText;
  Friends->FriendsDeferredRequest(
      2, WeakRef<const OnlineUniqueIdBase>(Friend), String(u"invite"),
      FriendsAnswerCallable::CreateLambda(
          [&](int32_t Index, const OnlineUniqueIdBase* Id, const String& Text, const OnlineResult& Result) {
            ++Runs;
            User = Index;
            SeenId = Id;
            SeenText = Text;
            Code = Result.Code;
          }));
  EXPECT_EQ(Runs, 0) << "answered on the next tick, not at once";
  Service.Tick(0.0f);
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(User, 2);
  EXPECT_EQ(SeenId, Friend.Get());
  EXPECT_EQ(SeenText, String(u"invite"));
  EXPECT_EQ(Code, 14);
  // A second tick shows whether the answered request was left waiting.
  Service.Tick(0.0f);
  EXPECT_EQ(Runs, 1) << "once";
}

TEST(PlatformUnsupportedOperations, ReportTheirFailureToTheUsersReceiversOnly) {
  // The per-user trigger form: the user's receivers get (user, false, the
  // two values, the message); another user's, or a slot outside 0..3, none.
  PerUserServiceEvent<bool, uint64_t, uint64_t, String> Done;
  struct Seen {
    int32_t Runs = 0, User = -1;
    bool Succeeded = true;
    uint64_t A = 0, B = 0;
    String Message;
  } Got[LocalUserSlotCount];
  for (int32_t User = 0; User < LocalUserSlotCount; ++User) {
    // The pointer is captured by value, so each receiver writes to its own slot's record; a
    // reference to the loop's variables would dangle by the time the receiver runs.
    Seen* Into = &Got[User];
    Done.AddEventDelegate(User, decltype(Done)::FunctionType::CreateLambda(
                                    [Into](int32_t Index, bool Ok, uint64_t A, uint64_t B, const String& Message) {
                                      ++Into->Runs;
                                      Into->User = Index;
                                      Into->Succeeded = Ok;
                                      Into->A = A;
                                      Into->B = B;
                                      Into->Message = Message;
                                    }));
  }
  struct Case {
    const char* Name;
    int32_t User;
    int32_t Told;  // the slot whose receiver runs, -1 none
  };
  const Case Cases[] = {{"user1", 1, 1}, {"user3", 3, 3}, {"outside", 4, -1}, {"negative", -1, -1}};
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // Cleared in place, as the receivers keep pointers to these records; the counts then belong to
    // one row.
    for (Seen& Slot : Got) Slot = Seen{};
    EXPECT_FALSE(UnsupportedOperationA(Done, Each.User, 0x11u, 0x22u));
    for (int32_t User = 0; User < LocalUserSlotCount; ++User) {
      // For user 1, slot 1 must have run once and slots 0, 2 and 3 not at all. With Told at -1 no
      // slot matches, so each must be silent.
      if (User != Each.Told) {
        EXPECT_EQ(Got[User].Runs, 0) << "slot " << User;
        continue;
      }
      EXPECT_EQ(Got[User].Runs, 1);
      EXPECT_EQ(Got[User].User, Each.User);
      EXPECT_FALSE(Got[User].Succeeded);
      EXPECT_EQ(Got[User].A, 0x11u);
      EXPECT_EQ(Got[User].B, 0x22u);
      EXPECT_EQ(Got[User].Message, String(UnsupportedMessageA));
    }
  }
}

}  // namespace
