// A group reservation from a client link to a host link on loopback: the
// handshake, the request and its answer, the remaining places, an update
// and a cancel, both worlds ticked frame by frame on the manual clock; a
// second run connects through a found entry. The
// requests and answers between the two linked objects are carried in
// process here, as the link's remote-call layer would carry them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host/text/text.h"
#include "host/world/players.h"
#include "online/actions/reservation_handlers.h"
#include "online/actions/testing/link_testing.h"
#include "online/actions/tests/link_test_support.h"
#include "online/base/session_records.h"

namespace {

// Realm 1, kind 1, instance 1, account 5: a valid platform id.
constexpr uint64_t ValidPlatformIdValue = (1ull << 56) | (1ull << 52) | (1ull << 32) | 5u;

OnlineIdTextRecord RoadPlayer(uint32_t Id, const char16_t* Text1) { return MakeScriptedMember(Id, u"PCA", 1, Text1); }

class LinkReservationsEndToEnd : public LinkWorldFixture {};

TEST_F(LinkReservationsEndToEnd, GroupReservationRoad) {
  ScriptedOnlineEnvironment Environment;
  ScriptedOnlineService* Service = Environment.GetService();
  ASSERT_NE(Service, nullptr);
  Service->NamedEntry->Entries.Add(std::make_pair(InternedName(u"GameSession"), new OnlineSettingsRecord()));
  Service->NamedEntry->EntryIdTexts.Add(std::make_pair(InternedName(u"GameSession"), String(u"session-1")));

  // The second run finds its host through a found entry.
  for (const bool ByEntry : {false, true}) {
    SCOPED_TRACE(ByEntry ? "ConnectToEntry" : "RequestReservation");
    // The host: listening, with a group handler for the client's class.
    auto* Host = Spawn<OnlineLinkHostPlaceable>();
    auto* Handler = Spawn<OnlineLinkPlaceableVariantB>();
    ASSERT_TRUE(Host && Handler);
    Host->RegisterHandler(*Handler);
    ASSERT_TRUE(Handler->CreateTeamReservationState(2, 4, 8, InternedName(u"GameSession"), 0, 1));
    ASSERT_TRUE(Host->StartListening());
    Host->LinkState = 0;

    // The client world's local player is the leader, id 3.
    World* ClientWorld = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
    auto* Player = ConstructObject<PlayerObject>(ClientWorld);
    auto* State = ConstructObject<PlayerStateObject>(ClientWorld);
    State->SetUniqueId(MakeScriptedId(3));
    Player->SetPlayerState(State);
    ClientWorld->AddViewer(Player);
    auto* Client = Spawn<OnlineLinkPlaceableVariantA>(ClientWorld);
    ASSERT_NE(Client, nullptr);
    Client->TransportName = InternedName(ByEntry ? u"EntryClientLinkTransport" : u"ClientLinkTransport");
    std::vector<int32_t> Codes;
    std::vector<int32_t> Slots;
    Client->RequestCompletion = BoundFunction<void(int32_t)>::CreateLambda([&Codes](int32_t Code) { Codes.push_back(Code); });
    Client->OnRemainingSlots = BoundFunction<void(int32_t)>::CreateLambda([&Slots](int32_t Count) { Slots.push_back(Count); });

    DynArray<OnlineIdTextRecord> Players;
    Players.Add(RoadPlayer(3, u"leader"));
    Players.Add(RoadPlayer(4, u""));
    String Address;
    FormatString(Address, u"127.0.0.1:%d", Host->ListenPort);
    if (ByEntry) {
      // A found entry: the named-entry interface gives its address and id text.
      OnlineSettingsEntry Found;
      Found.OwnerId = SharedRef<PlatformUniqueId, RefMode::Plain>(new PlatformUniqueId(ValidPlatformIdValue));
      Found.Info = SharedRef<PlatformSessionInfo, RefMode::Plain>(new PlatformSessionInfo());
      Service->NamedEntry->ConnectText = Address;
      Service->NamedEntry->FoundEntryIdText = String(u"session-1");
      ASSERT_TRUE(Client->ConnectToEntry(Found, SharedRefAndByteArray(MakeScriptedId(3)), Players));
      EXPECT_TRUE(Client->RequestText == String(u"session-1"));
    } else {
      ASSERT_TRUE(
          Client->RequestReservation(Address, String(u"session-1"), SharedRefAndByteArray(MakeScriptedId(3)), Players));
    }

    OnlineLinkPlaceableVariantA* Accepted = nullptr;
    auto Frame = [&] {
      AdvancePerformanceCounterOverride(PerformanceCounterFrequency / 100);
      ClientWorld->Tick(0.01f);
      TheWorld->Tick(0.01f);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    };
    for (int32_t Count = 0; Count < 3000 && !(Accepted && Accepted->IsConnected()); ++Count) {
      Frame();
      if (!Accepted && Host->LinkObjects.GetCount() == 1)
        Accepted = CastObject<OnlineLinkPlaceableVariantA>(Host->LinkObjects[0].Get());
    }
    ASSERT_NE(Accepted, nullptr);
    ASSERT_TRUE(Accepted->IsConnected()) << "Greeting to ObjectIdConfirmed";
    EXPECT_TRUE(UniqueIdRefEquals(Host->GetBoundId(*Accepted->GetConnection()), MakeScriptedId(3)));

    // The remote calls, carried in process: the client's requests reach the
    // handler through the host's object, its answers come back.
    Client->RemoteRequest = BoundFunction<bool(OnlineLinkRequestClient&, uint8_t)>::CreateLambda(
        [&](OnlineLinkRequestClient& From, uint8_t Kind) {
          auto& Group = static_cast<OnlineLinkPlaceableVariantA&>(From);
          if (Kind == LinkRequestNew) return Accepted->ReceiveReservationRequest(Group.RequestText, Group.Request);
          return Accepted->ReceiveReservationUpdate(Group.RequestText, Group.Request, Kind == LinkRequestRemove);
        });
    Client->RemoteCancel = BoundFunction<void(OnlineLinkRequestClient&, const SharedRefAndByteArray&)>::CreateLambda(
        [&](OnlineLinkRequestClient&, const SharedRefAndByteArray& Key) { Accepted->ReceiveReservationCancel(Key); });
    Accepted->Answers.Result = BoundFunction<void(int32_t)>::CreateLambda([&](int32_t Code) { Client->ReceiveRequestResult(Code); });
    Accepted->Answers.RemainingSlots =
        BoundFunction<void(int32_t)>::CreateLambda([&](int32_t Count) { Client->ReceiveRemainingSlots(Count); });
    Accepted->Answers.CancelResult = BoundFunction<void(bool)>::CreateLambda([&](bool Done) { Client->ReceiveCancelResult(Done); });

    // The host confirmed: the client completes its link and sends.
    Client->OnLinkConfirmed();
    Frame();
    EXPECT_EQ(Codes, std::vector<int32_t>{ResultAccepted});
    EXPECT_EQ(Slots, std::vector<int32_t>{6}) << "two of eight places held";
    EXPECT_EQ(Handler->ReservationState->ReservedCount, 2);
    // Its players are not in the entry, but the group's link is up: no one
    // counts as absent.
    for (int32_t Count = 0; Count < 5; ++Count) Frame();
    for (const OnlineIdTextRecord& Held : Handler->ReservationState->Reservations[0].Members)
      EXPECT_FLOAT_EQ(Held.AbsentTime, 0.0f);

    // An update adds a player.
    DynArray<OnlineIdTextRecord> Added;
    Added.Add(RoadPlayer(3, u"leader"));
    Added.Add(RoadPlayer(5, u""));
    ASSERT_TRUE(Client->UpdateReservation(SharedRefAndByteArray(MakeScriptedId(3)), Added, false));
    EXPECT_EQ(Codes.back(), ResultAccepted);
    EXPECT_EQ(Handler->ReservationState->ReservedCount, 3);
    EXPECT_EQ(Slots.back(), 5);

    // A cancel is answered well within its time-out.
    Client->RequestCancel();
    Frame();
    EXPECT_EQ(Codes.back(), ResultCancelled);
    EXPECT_EQ(Client->CancelRequested, 0);
    EXPECT_TRUE(Handler->ReservationState->Reservations.IsEmpty());

    Client->RemoteRequest.Unbind();
    Client->RemoteCancel.Unbind();
    Client->RequestCompletion.Unbind();
    Client->OnRemainingSlots.Unbind();
    Accepted->Answers = OnlineLinkRequestClient::RemoteAnswers();
    Client->TearDown();
    Host->TearDown();
    ClientWorld->Destroy();
  }
}

}  // namespace
