// A group reservation from a client link to a host link on loopback: the
// handshake with its token path, the request and its answer, the remaining
// places, an update and a cancel, both worlds ticked frame by frame on the
// manual clock; a second run connects through a found entry. Then another
// peer on the same host tries to pose as the leader and to touch its group.
// The requests and answers between two linked objects are carried in
// process here, as the link's remote-call layer would carry them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

class LinkReservationsEndToEnd : public LinkWorldFixture {
 protected:
  void SetUp() override {
    LinkWorldFixture::SetUp();
    Service = Environment.GetService();
    ASSERT_NE(Service, nullptr);
    Service->NamedEntry->Entries.Add(std::make_pair(InternedName(u"GameSession"), new OnlineSettingsRecord()));
    Service->NamedEntry->EntryIdTexts.Add(std::make_pair(InternedName(u"GameSession"), String(u"session-1")));
    // The token path: the host proves the id a token names, a client
    // fetches the token of its player.
    HostLinkTokenHandler() = Checker;
  }
  void TearDown() override {
    for (World* Each : ClientWorlds) Each->Destroy();
    LinkWorldFixture::TearDown();
  }

  // A listening host with a group handler for the client's class.
  void MakeHost() {
    Host = Spawn<OnlineLinkHostPlaceable>();
    Handler = Spawn<OnlineLinkPlaceableVariantB>();
    ASSERT_TRUE(Host && Handler);
    Host->RegisterHandler(*Handler);
    ASSERT_TRUE(Handler->CreateTeamReservationState(2, 4, 8, InternedName(u"GameSession"), 0, 1));
    ASSERT_TRUE(Host->StartListening());
    Host->LinkState = 0;
    FormatString(Address, u"127.0.0.1:%d", Host->ListenPort);
  }
  // A client world whose local player is Player, and its group client.
  OnlineLinkPlaceableVariantA* MakeClient(uint32_t Player, const char16_t* TransportName) {
    World* ClientWorld = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
    ClientWorlds.push_back(ClientWorld);
    auto* Controller = ConstructObject<PlayerObject>(ClientWorld);
    auto* State = ConstructObject<PlayerStateObject>(ClientWorld);
    State->SetUniqueId(MakeScriptedId(Player));
    Controller->SetPlayerState(State);
    ClientWorld->AddViewer(Controller);
    auto* Client = Spawn<OnlineLinkPlaceableVariantA>(ClientWorld);
    if (Client) Client->TransportName = InternedName(TransportName);
    return Client;
  }
  // Collects every request result the client's link reports, in order.
  static void RecordCodes(OnlineLinkPlaceableVariantA& Client, std::vector<int32_t>& Codes) {
    Client.RequestCompletion = BoundFunction<void(int32_t)>::CreateLambda([&Codes](int32_t Code) { Codes.push_back(Code); });
  }
  void Frame() {
    AdvancePerformanceCounterOverride(PerformanceCounterFrequency / 100);
    for (World* Each : ClientWorlds) Each->Tick(0.01f);
    TheWorld->Tick(0.01f);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  // Frames until Client's object on the host is connected (or Client
  // failed); the host's object, or null.
  OnlineLinkPlaceableVariantA* ConnectedObjectOf(OnlineLinkPlaceableVariantA* Client) {
    const WeakObjectReference Watched(Client);
    for (int32_t Count = 0; Count < 3000; ++Count) {
      Frame();
      for (const WeakObjectReference& Each : Host->LinkObjects) {
        auto* Object = CastObject<OnlineLinkPlaceableVariantA>(Each.Get());
        if (Object && Object->IsConnected() && Object != Known) return Known = Object;
      }
      if (!Watched.Get() || Client->IsBeingDestroyed()) return nullptr;
    }
    return nullptr;
  }
  // The remote calls between Client and its host object, carried in process.
  void Carry(OnlineLinkPlaceableVariantA& Client, OnlineLinkPlaceableVariantA& Object) {
    OnlineLinkPlaceableVariantA* To = &Object;
    OnlineLinkPlaceableVariantA* From = &Client;
    Client.RemoteRequest = BoundFunction<bool(OnlineLinkRequestClient&, uint8_t)>::CreateLambda(
        [To](OnlineLinkRequestClient& Sender, uint8_t Kind) {
          auto& Group = static_cast<OnlineLinkPlaceableVariantA&>(Sender);
          if (Kind == LinkRequestNew) return To->ReceiveReservationRequest(Group.RequestText, Group.Request);
          return To->ReceiveReservationUpdate(Group.RequestText, Group.Request, Kind == LinkRequestRemove);
        });
    Client.SendCancel = BoundFunction<void(OnlineLinkRequestClient&, const SharedRefAndByteArray&)>::CreateLambda(
        [To](OnlineLinkRequestClient&, const SharedRefAndByteArray& Key) { To->ReceiveReservationCancel(Key); });
    Object.Answers.Result = BoundFunction<void(int32_t)>::CreateLambda([From](int32_t Code) { From->ReceiveRequestResult(Code); });
    Object.Answers.RemainingSlots =
        BoundFunction<void(int32_t)>::CreateLambda([From](int32_t Count) { From->ReceiveRemainingSlots(Count); });
    Object.Answers.CancelResult = BoundFunction<void(bool)>::CreateLambda([From](bool Done) { From->ReceiveCancelResult(Done); });
  }
  static void Uncarry(OnlineLinkPlaceableVariantA& Client, OnlineLinkPlaceableVariantA* Object) {
    Client.RemoteRequest.Unbind();
    Client.SendCancel.Unbind();
    Client.RequestCompletion.Unbind();
    Client.OnRemainingSlots.Unbind();
    if (Object) Object->Answers = OnlineLinkRequestClient::RemoteAnswers();
  }

  ScriptedOnlineEnvironment Environment;
  ScriptedOnlineService* Service = nullptr;
  std::shared_ptr<ScriptedIdTokens> Checker = std::make_shared<ScriptedIdTokens>();
  OnlineLinkHostPlaceable* Host = nullptr;
  OnlineLinkPlaceableVariantB* Handler = nullptr;
  OnlineLinkPlaceableVariantA* Known = nullptr;
  std::vector<World*> ClientWorlds;
  String Address;
};

TEST_F(LinkReservationsEndToEnd, GroupReservationRoad) {
  ClientLinkTokenHandler() = std::make_shared<ScriptedIdTokens>(3);
  // The second run finds its host through a found entry.
  for (const bool ByEntry : {false, true}) {
    SCOPED_TRACE(ByEntry ? "ConnectToEntry" : "RequestReservation");
    MakeHost();
    Known = nullptr;
    // The client world's local player is the leader, id 3.
    auto* Client = MakeClient(3, ByEntry ? u"EntryClientLinkTransport" : u"ClientLinkTransport");
    ASSERT_NE(Client, nullptr);
    std::vector<int32_t> Codes;
    std::vector<int32_t> Slots;
    RecordCodes(*Client, Codes);
    Client->OnRemainingSlots = BoundFunction<void(int32_t)>::CreateLambda([&Slots](int32_t Count) { Slots.push_back(Count); });

    DynArray<OnlineIdTextRecord> Players;
    Players.Add(RoadPlayer(3, u"leader"));
    Players.Add(RoadPlayer(4, u""));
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

    OnlineLinkPlaceableVariantA* Accepted = ConnectedObjectOf(Client);
    ASSERT_NE(Accepted, nullptr) << "Greeting to ObjectIdConfirmed";
    EXPECT_TRUE(Client->Token == String(u"scripted:3")) << "the client fetched its token for the Greeting";
    EXPECT_TRUE(UniqueIdRefEquals(Host->GetBoundId(*Accepted->GetConnection()), MakeScriptedId(3)))
        << "the id the token proved";
    Carry(*Client, *Accepted);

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

    Uncarry(*Client, Accepted);
    Client->TearDown();
    Host->TearDown();
  }
  ASSERT_EQ(Checker->Released.size(), 2u) << "each run's proof went back with its connection";
  EXPECT_TRUE(UniqueIdRefEquals(Checker->Released[0], MakeScriptedId(3)));
}

// Leader 3 holds a group of 3 and 4. Another peer on the same host cannot
// join as 3 (its token proves 9), and joined as 9 it can neither take 4
// out of 3's group nor cancel 3's reservation.
TEST_F(LinkReservationsEndToEnd, AnotherPeerCannotPoseAsTheLeaderOrTouchItsGroup) {
  MakeHost();
  ClientLinkTokenHandler() = std::make_shared<ScriptedIdTokens>(3);
  auto* Leader = MakeClient(3, u"LeaderLinkTransport");
  ASSERT_NE(Leader, nullptr);
  std::vector<int32_t> LeaderCodes;
  RecordCodes(*Leader, LeaderCodes);
  DynArray<OnlineIdTextRecord> Group;
  Group.Add(RoadPlayer(3, u"leader"));
  Group.Add(RoadPlayer(4, u""));
  ASSERT_TRUE(Leader->RequestReservation(Address, String(u"session-1"), SharedRefAndByteArray(MakeScriptedId(3)), Group));
  OnlineLinkPlaceableVariantA* LeaderObject = ConnectedObjectOf(Leader);
  ASSERT_NE(LeaderObject, nullptr);
  Carry(*Leader, *LeaderObject);
  Leader->OnLinkConfirmed();
  Frame();
  ASSERT_EQ(LeaderCodes, std::vector<int32_t>{ResultAccepted});

  // The impostor's world claims 3, its token proves 9: refused at the join.
  auto* Posing = MakeClient(3, u"PosingLinkTransport");
  ASSERT_NE(Posing, nullptr);
  Posing->Token = String(u"scripted:9");
  const WeakObjectReference PosingRef(Posing);
  ASSERT_TRUE(Posing->RequestReservation(Address, String(u"session-1"), SharedRefAndByteArray(MakeScriptedId(3)), Group));
  EXPECT_EQ(ConnectedObjectOf(Posing), nullptr);
  EXPECT_TRUE(!PosingRef.Get() || Posing->IsBeingDestroyed()) << "the host refused the join and the link failed";

  // Joined honestly as 9, its requests touch nothing of 3's.
  auto* Other = MakeClient(9, u"OtherLinkTransport");
  ASSERT_NE(Other, nullptr);
  Other->Token = String(u"scripted:9");
  std::vector<int32_t> OtherCodes;
  RecordCodes(*Other, OtherCodes);
  DynArray<OnlineIdTextRecord> Taking;
  Taking.Add(RoadPlayer(9, u"other"));
  Taking.Add(RoadPlayer(4, u""));
  ASSERT_TRUE(Other->RequestReservation(Address, String(u"session-1"), SharedRefAndByteArray(MakeScriptedId(9)), Taking));
  OnlineLinkPlaceableVariantA* OtherObject = ConnectedObjectOf(Other);
  ASSERT_NE(OtherObject, nullptr);
  EXPECT_TRUE(UniqueIdRefEquals(Host->GetBoundId(*OtherObject->GetConnection()), MakeScriptedId(9)));
  Carry(*Other, *OtherObject);
  Other->OnLinkConfirmed();
  Frame();
  EXPECT_EQ(OtherCodes, std::vector<int32_t>{ResultConflict}) << "4 is in 3's group";
  // A cancel of 3's reservation, sent by 9's link.
  OtherObject->ReceiveReservationCancel(SharedRefAndByteArray(MakeScriptedId(3)));
  // A request in 3's name on 9's link.
  OtherObject->ReceiveReservationRequest(String(u"session-1"), [&] {
    OnlineIdTextRecordLists Forged;
    Forged.Leader = SharedRefAndByteArray(MakeScriptedId(3));
    Forged.Members = Group;
    return Forged;
  }());
  EXPECT_EQ(OtherCodes.back(), ResultInvalidRequest) << "the leader is not the link's sender";
  ASSERT_EQ(Handler->ReservationState->Reservations.GetCount(), 1);
  EXPECT_EQ(Handler->ReservationState->Reservations[0].Members.GetCount(), 2) << "3's group is whole";
  EXPECT_EQ(Handler->ReservationState->ReservedCount, 2);

  Uncarry(*Leader, LeaderObject);
  Uncarry(*Other, OtherObject);
  Leader->TearDown();
  Other->TearDown();
  Host->TearDown();
}

}  // namespace
