// The request clients: the kinds each class sends, the host's answers, the
// cancel with its time-out, and the timers at teardown and destruction.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "online/actions/link_placeables.h"
#include "online/actions/testing/link_testing.h"
#include "online/actions/testing/scripted_online_service.h"
#include "online/actions/tests/link_test_support.h"
#include "online/base/session_records.h"

namespace {

// Drives the request clients with their remote calls replaced by recorders, so no host takes part.
// Carry binds a client's outgoing calls to the fixture's lists, and MakeGroupClient returns a
// client already carried. The tests then call the client's methods as a confirmed link, a host's
// answer or a teardown would, and read the lists. Time-outs run on the world's timers, moved on by
// Advance. Each carried client needs Release before the fixture goes. The last two tests cover the
// ways into a connection, the final one with a scripted online service.
class RequestClientFixture : public LinkWorldFixture {
 protected:
  // Binds the client's remote calls to the records below.
  void Carry(OnlineLinkRequestClient& Client) {
    Client.RemoteRequest = BoundFunction<bool(OnlineLinkRequestClient&, uint8_t)>::CreateLambda(
        [this](OnlineLinkRequestClient&, uint8_t Kind) {
          Sent.push_back(Kind);
          // True reports the request as sent. With no callable bound, SendRequest fails the link
          // instead, as the Uncarried client shows.
          return true;
        });
    Client.SendCancel = BoundFunction<void(OnlineLinkRequestClient&, const SharedRefAndByteArray&)>::CreateLambda(
        [this](OnlineLinkRequestClient&, const SharedRefAndByteArray& Key) { Cancels.push_back(Key.Id); });
    Client.RequestCompletion = BoundFunction<void(int32_t)>::CreateLambda([this](int32_t Code) { Codes.push_back(Code); });
  }
  // The callables capture this fixture: they go before it does.
  void Release(OnlineLinkRequestClient& Client) {
    Client.RemoteRequest.Unbind();
    Client.SendCancel.Unbind();
    Client.RequestCompletion.Unbind();
    Client.OnRemainingSlots.Unbind();
  }
  // Returns a group client with its calls carried and its leader set; a Leader of 0 gives it an
  // empty id reference. The caller has to Release it.
  OnlineLinkPlaceableVariantA* MakeGroupClient(uint32_t Leader) {
    auto* Client = Spawn<OnlineLinkPlaceableVariantA>();
    Client->Request.Leader = SharedRefAndByteArray(Leader ? MakeScriptedId(Leader) : OnlineUniqueIdRef());
    Carry(*Client);
    return Client;
  }

  // These lists are shared by the clients of one test and grow in call order, so a test that
  // compares a whole list for several clients clears it in between.
  std::vector<uint8_t> Sent;
  std::vector<OnlineUniqueIdRef> Cancels;
  std::vector<int32_t> Codes;
};

TEST_F(RequestClientFixture, EachClassSendsItsKindsAndFailsOnTheOthers) {
  struct KindCase {
    bool Group;
    uint8_t Kind;
    bool SentIt;
  };
  // The group client sends kinds 1, 2 and 6 and the other class only kind 1. Kinds 3 and 0 stand
  // for values that the class concerned does not send.
  const KindCase Cases[] = {{true, 1, true},  {true, 2, true},  {true, 6, true},  {true, 3, false},
                            {false, 1, true}, {false, 2, false}, {false, 6, false}, {false, 0, false}};
  for (const KindCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Group) + " kind " + std::to_string(Case.Kind));
    // The cast gives both branches of the conditional one pointer type; the second branch converts
    // to it.
    OnlineLinkRequestClient* Client = Case.Group ? static_cast<OnlineLinkRequestClient*>(Spawn<OnlineLinkPlaceableVariantA>())
                                                 : Spawn<OnlineLinkPlaceableVariantC>();
    ASSERT_NE(Client, nullptr);
    Carry(*Client);
    Sent.clear();
    Client->RequestKind = Case.Kind;
    Client->SendRequest();
    EXPECT_EQ(Sent, Case.SentIt ? std::vector<uint8_t>{Case.Kind} : std::vector<uint8_t>{});
    EXPECT_EQ(Client->RequestSent, Case.SentIt ? 1 : 0);
    EXPECT_EQ(Client->IsBeingDestroyed(), !Case.SentIt) << "another kind fails the link";
    Release(*Client);
  }
  // This client is never passed to Carry, so its kind is one the class sends and only the missing
  // callable makes it fail. It has nothing to Release either.
  auto* Uncarried = Spawn<OnlineLinkPlaceableVariantC>();
  Uncarried->RequestKind = LinkRequestNew;
  Uncarried->SendRequest();
  EXPECT_TRUE(Uncarried->IsBeingDestroyed()) << "a request that cannot go out fails the link";
}

TEST_F(RequestClientFixture, TheConfirmedLinkSendsItsRequestAndAnswersReachTheScript) {
  OnlineLinkPlaceableVariantA* Client = MakeGroupClient(4);
  std::vector<int32_t> Slots;
  Client->RequestKind = LinkRequestNew;
  Client->ReceiveRemainingSlots(3);
  EXPECT_EQ(Client->RequestKind, LinkRequestNew) << "unbound: nothing";
  Client->OnRemainingSlots = BoundFunction<void(int32_t)>::CreateLambda([&Slots](int32_t Count) { Slots.push_back(Count); });
  // Confirming the link is what sends the stored kind; the test itself never calls SendRequest.
  Client->OnLinkConfirmed();
  EXPECT_EQ(Sent, std::vector<uint8_t>{LinkRequestNew});
  EXPECT_TRUE(Client->IsConnected());
  EXPECT_EQ(Client->GetNetRole(), 3);
  EXPECT_TRUE(Client->GetNetFlag());
  Client->ReceiveRemainingSlots(3);
  Client->ReceiveRequestResult(8);
  EXPECT_EQ(Slots, std::vector<int32_t>{3});
  EXPECT_EQ(Codes, std::vector<int32_t>{8});
  // The answer ends the request, so the kind goes back to none and the client can take another.
  EXPECT_EQ(Client->RequestKind, LinkRequestNone);
  Release(*Client);
}

TEST_F(RequestClientFixture, ACancelBeforeSendingCompletesAtOnce) {
  // Leader 0 covers a client with an empty leader id: the cancel has to complete in the same way
  // with no key to send.
  for (const uint32_t Leader : {4u, 0u}) {
    SCOPED_TRACE(Leader);
    Codes.clear();
    OnlineLinkPlaceableVariantA* Client = MakeGroupClient(Leader);
    Client->RequestKind = LinkRequestNew;
    // The request was set but never sent, so there is no host to wait for. The result is reported
    // inside this call and no time-out is started.
    Client->RequestCancel();
    EXPECT_EQ(Codes, std::vector<int32_t>{ReservationResultCancelled});
    EXPECT_FALSE(TheWorld->GetTimerService().IsTimerActive(Client->RequestTimers[0]));
    EXPECT_EQ(Client->RequestKind, LinkRequestNone);
    EXPECT_EQ(Client->CancelRequested, 0);
    EXPECT_TRUE(Cancels.empty()) << "nothing went out";
    Release(*Client);
  }
}

TEST_F(RequestClientFixture, ACancelAfterSendingWaitsForItsTimeOutAndDropsLateAnswers) {
  OnlineLinkPlaceableVariantA* Client = MakeGroupClient(4);
  Client->RequestKind = LinkRequestNew;
  Client->SendRequest();
  Client->RequestCancel();
  ASSERT_EQ(Cancels.size(), 1u);
  // The cancel names the reservation by its leader's id, here 4, which is how the host would find
  // it.
  EXPECT_TRUE(UniqueIdRefEquals(Cancels[0], MakeScriptedId(4)));
  EXPECT_TRUE(Codes.empty());
  EXPECT_TRUE(TheWorld->GetTimerService().IsTimerActive(Client->RequestTimers[0]));
  // The host may have answered before the cancel reached it. Letting this 8 through would give the
  // caller a result for a request it has already cancelled.
  Client->ReceiveRequestResult(8);
  EXPECT_TRUE(Codes.empty()) << "an answer after the cancel is dropped";
  // The two steps bracket the time-out: half a second before it nothing is reported, and the next
  // step ends half a second after it. The comparison with a one-element list also shows that the
  // result came just once.
  Advance(*TheWorld, LinkCancelTimeoutSeconds - 0.5);
  EXPECT_TRUE(Codes.empty());
  Advance(*TheWorld, 1.0);
  EXPECT_EQ(Codes, std::vector<int32_t>{ReservationResultCancelled});
  EXPECT_EQ(Client->CancelRequested, 0);
  Release(*Client);
}

TEST_F(RequestClientFixture, DestructionFinishesAPendingCancelAndTeardownClearsTheTimers) {
  OnlineLinkPlaceableVariantA* Client = MakeGroupClient(4);
  Client->RequestKind = LinkRequestNew;
  Client->SendRequest();
  Client->RequestCancel();
  // Destruction cannot wait for the time-out, so it reports the cancelled result at once and stops
  // the timer.
  Client->StartDestruction();
  EXPECT_EQ(Codes, std::vector<int32_t>{ReservationResultCancelled});
  EXPECT_FALSE(TheWorld->GetTimerService().IsTimerActive(Client->RequestTimers[0]));
  // Moving a full second past the time-out would expose a timer left running, as it would add a
  // second code.
  Advance(*TheWorld, LinkCancelTimeoutSeconds + 1.0);
  EXPECT_EQ(Codes.size(), 1u) << "the time-out went with the timers";
  Release(*Client);

  OnlineLinkPlaceableVariantA* Other = MakeGroupClient(5);
  Other->RequestKind = LinkRequestNew;
  Other->SendRequest();
  Other->RequestCancel();
  // Teardown is checked for the timer and the kind only; Codes still holds the first client's
  // result and is not read again.
  Other->TearDown();
  EXPECT_FALSE(TheWorld->GetTimerService().IsTimerActive(Other->RequestTimers[0]));
  EXPECT_EQ(Other->RequestKind, LinkRequestNone);
  Release(*Other);
}

TEST_F(RequestClientFixture, TheEntryPointsConnectStoreOrUpdate) {
  const LinkAddressRecord Parsed = MakeLinkAddress(String(u"10.1.2.3:7777"));
  EXPECT_TRUE(Parsed.HostText == String(u"10.1.2.3"));
  EXPECT_EQ(Parsed.Port, 7777);
  // Without a colon there is no port to parse, and the port is 0.
  EXPECT_EQ(MakeLinkAddress(String(u"hostname")).Port, 0);

  DynArray<OnlineIdTextRecord> Players;
  Players.Add(OnlineIdTextRecord());
  OnlineLinkPlaceableVariantA* Client = MakeGroupClient(4);
  // An update needs a connected link. It is refused before the new leader 9 is stored, so the
  // request keeps leader 4.
  EXPECT_FALSE(Client->UpdateReservation(SharedRefAndByteArray(MakeScriptedId(9)), Players, false))
      << "not connected";
  EXPECT_TRUE(UniqueIdRefEquals(Client->Request.Leader.Id, MakeScriptedId(4))) << "unchanged";
  EXPECT_FALSE(Client->ConnectByTextsOrUpdate(String(u"127.0.0.1:1"), String(), Client->Request.Leader, Players, false));
  EXPECT_EQ(Client->LinkDriver, nullptr) << "no connect without both texts";

  // Connected: the update goes at once, kind 2 + 4 x remove.
  Client->ConnectionState = LinkConnectionConfirmed;
  // With remove true the kind is 2 + 4 x 1 = 6; with false, as in the next call, it is 2.
  EXPECT_TRUE(Client->UpdateReservation(SharedRefAndByteArray(MakeScriptedId(4)), Players, true));
  EXPECT_EQ(Sent, std::vector<uint8_t>{LinkRequestRemove});
  // False here does not mean that nothing was sent: on a connected link the update still goes out,
  // as the next check shows.
  EXPECT_FALSE(Client->ConnectOrUpdate(LinkAddressRecord(), String(u"s"), Client->Request.Leader, Players, false));
  EXPECT_EQ(Sent.back(), LinkRequestAdd);
  EXPECT_TRUE(Client->ConnectByTextsOrUpdate(String(u"a:1"), String(u"s"), Client->Request.Leader, Players, false));
  Release(*Client);

  // A connect that cannot start (no transport to be had) leaves no request
  // and fails the link.
  OnlineLinkPlaceableVariantA* Refused = MakeGroupClient(4);
  Refused->TransportName = InternedName(u"RefusedClientTransport");
  // Without a factory the connect fails inside RequestReservation. The factory is put back right
  // after that call, so later use of the engine finds one again.
  Engine->SetTransportFactory(nullptr, nullptr);
  EXPECT_FALSE(Refused->RequestReservation(String(u"127.0.0.1:1"), String(u"s"), Refused->Request.Leader, Players));
  InstallLinkTransportFactory(*Engine);
  EXPECT_EQ(Refused->RequestKind, LinkRequestNone);
  EXPECT_TRUE(Refused->IsBeingDestroyed());
  Release(*Refused);
}

TEST_F(RequestClientFixture, AFoundEntryIsReachedThroughTheNamedEntryInterfaceOrTheLinkFails) {
  DynArray<OnlineIdTextRecord> Players;
  Players.Add(MakeScriptedMember(4, u"PCA", 1, u""));
  // Builds an entry with the owner id and session information present or left out, so that a case
  // can lack just one of them.
  const auto Found = [](bool Owner, bool Info) {
    OnlineSettingsEntry Entry;
    // Realm 1, kind 1, instance 1, account 5: a valid platform id.
    if (Owner)
      Entry.OwnerId = SharedRef<PlatformUniqueId, RefMode::Plain>(
          new PlatformUniqueId((1ull << 56) | (1ull << 52) | (1ull << 32) | 5u));
    if (Info) Entry.Info = SharedRef<PlatformSessionInfo, RefMode::Plain>(new PlatformSessionInfo());
    return Entry;
  };
  // Held by pointer so that the environment can be destroyed during the test, which is how the
  // case without an online service is made.
  auto Environment = std::make_unique<ScriptedOnlineEnvironment>();
  ScriptedNamedEntryInterface& Entries = *Environment->GetService()->NamedEntry;

  struct Case {
    const char* Name;
    bool Owner, Info, Service;
    const char16_t* Address;
    const char16_t* IdText;
  };
  // Each row lacks one thing and has the rest, so a refusal can be traced to it. The row without a
  // service has to stay last, because the environment is not rebuilt inside the loop.
  const Case Refused[] = {
      {"no owner id", false, true, true, u"127.0.0.1:7777", u"session-1"},
      {"no session information", true, false, true, u"127.0.0.1:7777", u"session-1"},
      {"no address for the entry", true, true, true, u"", u"session-1"},
      {"no id text", true, true, true, u"127.0.0.1:7777", u""},
      {"no online service", true, true, false, u"127.0.0.1:7777", u"session-1"},
  };
  for (const Case& K : Refused) {
    SCOPED_TRACE(K.Name);
    if (!K.Service) Environment.reset();
    // Entries refers into the environment, so it must not be touched once that has been reset.
    if (Environment) {
      Entries.ConnectText = String(K.Address);
      Entries.FoundEntryIdText = String(K.IdText);
    }
    OnlineLinkPlaceableVariantA* Client = MakeGroupClient(4);
    EXPECT_FALSE(Client->ConnectToEntry(Found(K.Owner, K.Info), Client->Request.Leader, Players));
    EXPECT_TRUE(Client->IsBeingDestroyed());
    EXPECT_EQ(Client->RequestKind, LinkRequestNone);
    Release(*Client);
  }

  Environment = std::make_unique<ScriptedOnlineEnvironment>();
  // A new reference is needed, as Entries belonged to the environment destroyed in the loop.
  ScriptedNamedEntryInterface& Answering = *Environment->GetService()->NamedEntry;
  Answering.ConnectText = String(u"127.0.0.1:7777");
  Answering.FoundEntryIdText = String(u"session-1");
  OnlineLinkPlaceableVariantA* Group = MakeGroupClient(4);
  EXPECT_TRUE(Group->ConnectToEntry(Found(true, true), SharedRefAndByteArray(MakeScriptedId(4)), Players));
  EXPECT_EQ(Answering.LastPortKind, InternedName(PredefinedName::GamePort));
  // The link is only connecting, so the request waits in RequestKind and RequestText until it is
  // confirmed.
  EXPECT_EQ(Group->RequestKind, LinkRequestNew);
  EXPECT_TRUE(Group->RequestText == String(u"session-1"));
  EXPECT_EQ(Group->ConnectionState, LinkConnectionConnecting);
  Release(*Group);

  auto* Pair = Spawn<OnlineLinkPlaceableVariantC>();
  ASSERT_NE(Pair, nullptr);
  Pair->TransportName = InternedName(u"PairEntryTransport");
  // This class takes a single player record where the group client takes the whole array.
  EXPECT_TRUE(Pair->ConnectToEntry(Found(true, true), SharedRefAndByteArray(MakeScriptedId(6)), Players[0]));
  EXPECT_EQ(Pair->RequestKind, LinkRequestNew);
  EXPECT_TRUE(UniqueIdRefEquals(Pair->Request.Owner.Id, MakeScriptedId(6)));
  EXPECT_TRUE(Pair->RequestText == String(u"session-1"));
  // Both links are still connecting here, so they are torn down while the scripted environment
  // exists.
  Group->TearDown();
  Pair->TearDown();
}

}  // namespace
