// The link handshake as a host speaks it to a peer: the stages and their
// order, the token and id checks, refusals that close, and the client's
// answers; then a client and a host link on loopback.
#include "online/actions/link_placeables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "host/startup/config.h"
#include "host/testing/log_capture.h"
#include "online/actions/online_actions_declarations.h"
#include "online/actions/testing/link_testing.h"
#include "online/actions/tests/link_test_support.h"
#include "host/objects/field_declarations.h"
#include "platform/performance_counter.h"

// A link class whose script handles the connected event.
class ConnectEventLink : public OnlineLinkPlaceableDerived {
  DECLARE_REFLECTED_CLASS(ConnectEventLink, OnlineLinkPlaceableDerived)

 public:
  void OnConnected() { ++ConnectedCalls; }
  int32_t ConnectedCalls = 0;
};
// Lists OnConnected as a reflected function without parameters, which makes it visible to the
// script event that the host link fires.
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(ConnectEventLink, u"/Script/OnlineActionsTests", 0x1000000c,
                                    REFLECTED_FUNCTION_NO_PARAMETERS(OnConnected))

namespace {

// The source port of the fixture's own peer. Sent messages are picked out by port, so further
// peers in a test need other ports, such as 6000 or 6100.
constexpr int32_t PeerPort = 5000;

// Writes the flag, the version and the token, in that order. The local copies give the archive
// variables it may write to, since captures are const inside this lambda.
std::vector<uint8_t> Greeting(int32_t Version, const String& Token) {
  return WriteLinkMessage(LinkMessage::Greeting, [Version, Token](Archive& Ar) {
    uint8_t Flag = 1;
    int32_t SentVersion = Version;
    String SentToken = Token;
    Ar.SerializeUInt8(Flag);
    Ar.SerializeInt32(SentVersion);
    Ar.SerializeString(SentToken);
  });
}

// An Id of 0 stands for no id at all: an unset reference is written, not a scripted id of 0.
std::vector<uint8_t> Join(const char16_t* ClassName, uint32_t Id) {
  return WriteLinkJoin(ClassName, Id ? MakeScriptedId(Id) : OnlineUniqueIdRef());
}

std::vector<uint8_t> Confirm(const char16_t* ClassName) {
  return WriteLinkMessage(LinkMessage::ObjectIdConfirmed, [ClassName](Archive& Ar) {
    String Name(ClassName);
    Ar.SerializeString(Name);
  });
}

// The value is sent as given, negative numbers included, so keeping it within bounds is left to
// the host.
std::vector<uint8_t> Rate(int32_t Value) {
  return WriteLinkMessage(LinkMessage::RateAnnounce, [Value](Archive& Ar) {
    int32_t Sent = Value;
    Ar.SerializeInt32(Sent);
  });
}

// A message of one type byte and no body.
std::vector<uint8_t> Bare(uint8_t Type) { return {Type}; }

// The class name that joins carry. The host finds handlers by this exact text, upper and lower
// case included.
const char16_t* const ClientClass = u"OnlineLinkPlaceableVariantE";

// A host link in its world, reading and sending through a recording
// provider, with a handler for OnlineLinkPlaceableVariantE and one accepted
// peer.
class LinkHostFixture : public LinkWorldFixture {
 protected:
  void SetUp() override {
    LinkWorldFixture::SetUp();
    HostWorld = TheWorld;
    Host = CastObject<OnlineLinkHostPlaceable>(HostWorld->SpawnEntity(OnlineLinkHostPlaceable::StaticClass()));
    ASSERT_NE(Host, nullptr);
    Handler = CastObject<OnlineLinkPlaceableVariantF>(HostWorld->SpawnEntity(OnlineLinkPlaceableVariantF::StaticClass()));
    ASSERT_NE(Handler, nullptr);
    // The handler is registered before any join can arrive, because a join is accepted only for a
    // class the host has a factory for.
    Host->RegisterHandler(*Handler);
    ASSERT_TRUE(ListenThroughProvider(*Host, Provider));
    Peer = AcceptMadeUpSender(*Host->LinkDriver, Provider, PeerPort);
    ASSERT_NE(Peer, nullptr);
    // Set last, so that nothing sent during the setup counts as a reply.
    Mark = Provider.Sock.Sent.size();
  }
  // The host is torn down while its world still exists. The check covers a SetUp that stopped
  // before the host was made, since TearDown runs after a failed SetUp too.
  void TearDown() override {
    if (Host) Host->TearDown();
    LinkWorldFixture::TearDown();
  }

  // Hands the bytes straight to the host without a socket, so the host's reaction to them can be
  // checked as soon as this returns.
  void Feed(const std::vector<uint8_t>& Bytes) { Host->OnPacket(*Peer, Bytes.data(), int32_t(Bytes.size())); }
  // The messages the host sent the peer since the last call.
  std::vector<ReadLinkMessage> Replies() {
    std::vector<ReadLinkMessage> Out = ReadSentLinkMessages(Provider.Sock, PeerPort, Mark);
    // Mark is an index into everything the provider has sent, to whatever port. A test that
    // accepts a new peer sets it again before reading that peer's replies.
    Mark = Provider.Sock.Sent.size();
    return Out;
  }
  static std::vector<uint8_t> Types(const std::vector<ReadLinkMessage>& Messages) {
    std::vector<uint8_t> Out;
    for (const ReadLinkMessage& Message : Messages) Out.push_back(Message.Type);
    return Out;
  }
  // Needs both signs: the host has dropped the peer's stage, and the connection's socket is
  // closed. Peer itself is read here, so this must not be called between the tick that forgets a
  // closed connection and the accept that replaces Peer.
  bool Closed() const { return Host->FindStage(*Peer) == nullptr && Peer->GetSocketState() == ConnectionSocketClosed; }
  // Greeting and challenge with an empty token, no token handler.
  void PassChallenge() {
    Feed(Greeting(GetLinkVersionService().GetLinkVersion(), String()));
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(Types(Replies()), std::vector<uint8_t>{uint8_t(LinkMessage::Challenge)});
  }

  World* HostWorld = nullptr;
  OnlineLinkHostPlaceable* Host = nullptr;
  OnlineLinkPlaceableVariantF* Handler = nullptr;
  RecordingSocketProvider Provider;
  PlatformConnection* Peer = nullptr;
  size_t Mark = 0;
};

constexpr uint8_t FailureType = uint8_t(LinkMessage::Failure);
constexpr uint8_t ChallengeType = uint8_t(LinkMessage::Challenge);
constexpr uint8_t AssignedType = uint8_t(LinkMessage::ObjectIdAssigned);

// One conversation: the messages to feed in order, the message types expected back in order, and
// whether the connection ends closed. With ReadyTokenHandler false the host runs with no token
// handler at all.
struct HostCase {
  const char* Name;
  bool ReadyTokenHandler;
  std::vector<std::vector<uint8_t>> Messages;
  std::vector<uint8_t> Expected;
  const char16_t* FailureText;  // the last Failure's text, when one is expected
  bool ClosedAfter;
};

// Refusals answer with a Failure and its text, or with VersionRejected when the version is one
// above the host's, and then close. Three rows stay open: the plain greeting, the greeting cut
// short, which gets no reply, and the whole handshake. In the last one neither the rate nor the
// confirmation draws an answer, so only the challenge and the assigned id come back.
TEST_F(LinkHostFixture, EveryStageIsAcceptedOnlyInItsOrderAndEveryRefusalCloses) {
  const int32_t Version = GetLinkVersionService().GetLinkVersion();
  const std::vector<HostCase> Cases = {
      {"empty token without a handler", false, {Greeting(Version, String())}, {ChallengeType}, nullptr, false},
      {"empty token with a ready handler", true, {Greeting(Version, String())}, {FailureType},
       LinkFailureTexts::TokenRequired, true},
      {"a token without a handler", false, {Greeting(Version, String(u"secret"))}, {FailureType},
       LinkFailureTexts::NoTokenVerifier, true},
      {"a newer version", false, {Greeting(Version + 1, String())}, {uint8_t(LinkMessage::VersionRejected)}, nullptr,
       true},
      {"a join before the challenge", false, {Join(ClientClass, 3)}, {FailureType}, LinkFailureTexts::OutOfOrder, true},
      {"a rate before the challenge", false, {Rate(5000)}, {FailureType}, LinkFailureTexts::OutOfOrder, true},
      {"a confirmation before the challenge", false, {Confirm(ClientClass)}, {FailureType},
       LinkFailureTexts::OutOfOrder, true},
      {"a join while the token check runs", true, {Greeting(Version, String(u"secret")), Join(ClientClass, 3)},
       {FailureType}, LinkFailureTexts::OutOfOrder, true},
      {"a second greeting", false, {Greeting(Version, String()), Greeting(Version, String())},
       {ChallengeType, FailureType}, LinkFailureTexts::OutOfOrder, true},
      {"type 3", false, {Bare(3)}, {FailureType}, LinkFailureTexts::UnknownMessage, true},
      {"a greeting cut short", false, {{0, 1, 1}}, {}, nullptr, false},
      {"a join of an unknown class", false, {Greeting(Version, String()), Join(u"NoSuchLink", 3)},
       {ChallengeType, FailureType}, LinkFailureTexts::NoLinkClass, true},
      {"a join on a connection that has an object", false,
       {Greeting(Version, String()), Join(ClientClass, 3), Join(ClientClass, 3)},
       {ChallengeType, AssignedType, FailureType}, LinkFailureTexts::AlreadyJoined, true},
      {"a confirmation of another class", false,
       {Greeting(Version, String()), Join(ClientClass, 3), Confirm(u"OnlineLinkPlaceableDerived")},
       {ChallengeType, AssignedType, FailureType}, LinkFailureTexts::UnknownLink, true},
      {"the whole handshake", false, {Greeting(Version, String()), Rate(100), Join(ClientClass, 3), Confirm(ClientClass)},
       {ChallengeType, AssignedType}, nullptr, false},
  };
  for (const HostCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // No row completes the check, so a greeting with a token stays in its checking stage. That is
    // why the join that follows it is out of order.
    auto Checker = std::make_shared<ScriptedLinkTokenHandler>();
    // Set on every pass, to null as well, so that one row's handler does not reach the next.
    HostLinkTokenHandler() = Case.ReadyTokenHandler ? Checker : nullptr;
    // Each case on a new connection: the old one closes and is forgotten.
    if (!Closed()) Host->CloseConnection(*Peer);
    // The tick forgets the closed connection before the same port connects again.
    Host->TickLink();
    Peer = AcceptMadeUpSender(*Host->LinkDriver, Provider, PeerPort);
    ASSERT_NE(Peer, nullptr);
    Mark = Provider.Sock.Sent.size();
    for (const std::vector<uint8_t>& Message : Case.Messages) {
      // A refusal may come before the row's last message, and nothing is fed to a connection that
      // has closed.
      if (Closed()) break;
      Feed(Message);
    }
    const std::vector<ReadLinkMessage> Got = Replies();
    EXPECT_EQ(Types(Got), Case.Expected);
    // A refusal is the last message a peer gets, so its text is looked for in the last reply.
    if (Case.FailureText && !Got.empty()) {
      EXPECT_TRUE(Got.back().Text == String(Case.FailureText)) << OnlineTestListener::Narrow(Got.back().Text);
    }
    EXPECT_EQ(Closed(), Case.ClosedAfter);
    if (Case.ClosedAfter) {
      EXPECT_EQ(Host->FindLinkObject(*Peer), nullptr) << "a closed connection keeps no object";
    }
  }
}

TEST_F(LinkHostFixture, TheConfirmationFiresTheObjectsConnectedScriptEvent) {
  auto* Scripted = CastObject<OnlinePlaceableWithText>(HostWorld->SpawnEntity(OnlinePlaceableWithText::StaticClass()));
  ASSERT_NE(Scripted, nullptr);
  // The class is set before the handler is registered, so that the host files the handler under
  // the name the join will carry.
  ASSERT_TRUE(Scripted->SetClientLinkClass(ConnectEventLink::StaticClass()));
  Host->RegisterHandler(*Scripted);
  PassChallenge();
  Feed(Join(u"ConnectEventLink", 3));
  ASSERT_EQ(Types(Replies()), std::vector<uint8_t>{AssignedType});
  // The object exists as soon as the join is accepted, which lets the test see that the event has
  // not fired yet.
  auto* Object = CastObject<ConnectEventLink>(Host->FindLinkObject(*Peer));
  ASSERT_NE(Object, nullptr);
  EXPECT_EQ(Object->ConnectedCalls, 0) << "not before the confirmation";
  Feed(Confirm(u"ConnectEventLink"));
  EXPECT_EQ(Object->ConnectedCalls, 1);
}

// Follows one link object through its life: connecting after the join, confirmed after the
// confirmation, and being destroyed once its connection closes.
TEST_F(LinkHostFixture, AnAcceptedJoinBindsTheObjectAndTheConfirmationConnectsIt) {
  PassChallenge();
  Feed(Join(ClientClass, 3));
  const std::vector<ReadLinkMessage> Assigned = Replies();
  ASSERT_EQ(Types(Assigned), std::vector<uint8_t>{AssignedType});
  OnlineLinkPlaceableDerived* Object = Host->FindLinkObject(*Peer);
  ASSERT_NE(Object, nullptr);
  EXPECT_TRUE(Object->IsA<OnlineLinkPlaceableVariantE>());
  EXPECT_NE(Assigned[0].Id, 0u);
  // The id sent to the peer must lead back to this same object in the driver's table.
  EXPECT_EQ(Host->LinkDriver->GetObjectIds().Find(Assigned[0].Id)->Object, Object);
  EXPECT_EQ(Object->ConnectionState, LinkConnectionConnecting);
  EXPECT_EQ(Object->GetNetRole(), 3);
  EXPECT_FALSE(Object->GetNetFlag());
  // Ownership runs from the connection to the link object and from there to the handler registered
  // for its class.
  EXPECT_EQ(Object->Owner, Handler);
  EXPECT_EQ(Peer->GetOwner(), Object);
  EXPECT_EQ(Peer->GetHandshakeState(), ConnectionHandshakeJoined);
  EXPECT_FALSE(Host->GetBoundId(*Peer).IsValid()) << "nothing proved: no id is bound, whatever the join named";
  EXPECT_TRUE(Object->GetTransportName() == Host->GetTransportName());

  Feed(Confirm(ClientClass));
  EXPECT_TRUE(Replies().empty());
  EXPECT_EQ(Object->ConnectionState, LinkConnectionConfirmed);
  // This flag was false after the join; the confirmation is what turns it on.
  EXPECT_TRUE(Object->GetNetFlag());
  EXPECT_TRUE(Object->GetNetFlagPairFirst());
  EXPECT_TRUE(Object->GetNetFlagPairSecond());

  // Closing tells the handler and takes the object away.
  Host->CloseConnection(*Peer);
  EXPECT_EQ(Handler->AcceptedLinks.GetCount(), 0);
  // The object is only on its way out here and has not been collected, so it can still be asked.
  EXPECT_TRUE(Object->IsBeingDestroyed());
  EXPECT_TRUE(Host->LinkObjects.IsEmpty());
  Host->TickLink();
  EXPECT_EQ(Host->LinkDriver->GetConnectionCount(), 0) << "a closed connection is forgotten at the next tick";
}

// An announcement below 1800 becomes 1800, even under a lower maximum: 1799 under 1000 gives 1800.
// Others are cut to the maximum: 5000 under 4000 gives 4000, and 2000 under 1000 gives 1000. The
// lower bound therefore looks at the announced value and is not applied again after the cut.
TEST_F(LinkHostFixture, TheRateIsClampedFromBelowAndByTheTransportsMaximum) {
  struct RateCase {
    int32_t Announced;
    int32_t Maximum;
    int32_t Expected;
  };
  const RateCase Cases[] = {{100, 100000, 1800}, {5000, 4000, 4000}, {1799, 1000, 1800}, {2000, 1000, 1000},
                            {-5, 100000, 1800}};
  PassChallenge();
  // All the rates go to one connection after its challenge. A rate does not move the handshake on,
  // so the next one is accepted as well.
  for (const RateCase& Case : Cases) {
    Host->LinkDriver->SetMaxRate(Case.Maximum);
    Feed(Rate(Case.Announced));
    ASSERT_NE(Host->FindStage(*Peer), nullptr);
    EXPECT_EQ(Peer->GetRate(), Case.Expected) << Case.Announced << " under " << Case.Maximum;
  }
  EXPECT_TRUE(Replies().empty());
}

// A status other than 1, here 2 and 9, refuses the token. The refusal is sent when the check ends,
// not when the greeting arrives.
TEST_F(LinkHostFixture, ARefusedTokenIsAnsweredWithItsStatusTextAndClosed) {
  for (const uint8_t Status : {uint8_t(2), uint8_t(9)}) {
    SCOPED_TRACE(int(Status));
    auto Checker = std::make_shared<ScriptedLinkTokenHandler>();
    HostLinkTokenHandler() = Checker;
    // The first pass uses the fixture's peer. The second finds it closed by the refusal and takes
    // a new connection in its place.
    if (Closed()) {
      Host->TickLink();
      Peer = AcceptMadeUpSender(*Host->LinkDriver, Provider, PeerPort);
      ASSERT_NE(Peer, nullptr);
      Mark = Provider.Sock.Sent.size();
    }
    Feed(Greeting(GetLinkVersionService().GetLinkVersion(), String(u"token-abc")));
    ASSERT_EQ(Checker->Tokens.size(), 1u);
    EXPECT_TRUE(Checker->Tokens[0] == String(u"token-abc"));
    EXPECT_TRUE(Replies().empty()) << "nothing before the check ends";
    Checker->Complete(Status);
    const std::vector<ReadLinkMessage> Got = Replies();
    ASSERT_EQ(Types(Got), std::vector<uint8_t>{FailureType});
    EXPECT_TRUE(Got[0].Text == TokenStatusText(Status)) << "status 9 sends its empty text";
    EXPECT_TRUE(Closed());
  }
}

TEST_F(LinkHostFixture, AProvedIdMustBeTheJoiningIdAndTheTokenIsNeverLogged) {
  // Opened before the first greeting, so that it covers both connections of this test.
  LogCapture Log;
  auto Checker = std::make_shared<ScriptedLinkTokenHandler>();
  HostLinkTokenHandler() = Checker;
  // A distinctive text, so that finding part of it in a log line can only mean that the token was
  // written there.
  const String Token(u"clear-token-7");
  Feed(Greeting(GetLinkVersionService().GetLinkVersion(), Token));
  DynArray<uint8_t> Payload;
  Payload.Add(uint8_t(0xa7));
  Checker->Complete(1, MakeScriptedId(7), Payload);
  EXPECT_EQ(Types(Replies()), std::vector<uint8_t>{ChallengeType});
  ASSERT_EQ(Peer->GetTokenResult().GetCount(), 1) << "the check's payload goes to the connection";
  EXPECT_EQ(Peer->GetTokenResult()[0], 0xa7);
  EXPECT_TRUE(Peer->GetChallengeText().GetLength() > 0) << "the challenge is kept on the connection";
  // The token proved id 7 and the join names 8. The challenge was passed, so this shows that the
  // proof is checked again at the join.
  Feed(Join(ClientClass, 8));
  std::vector<ReadLinkMessage> Got = Replies();
  ASSERT_EQ(Types(Got), std::vector<uint8_t>{FailureType});
  EXPECT_TRUE(Got[0].Text == String(LinkFailureTexts::IdNotProved));
  EXPECT_TRUE(Closed());

  // The same token proving 7 and a join naming 7.
  Host->TickLink();
  Peer = AcceptMadeUpSender(*Host->LinkDriver, Provider, PeerPort);
  ASSERT_NE(Peer, nullptr);
  Mark = Provider.Sock.Sent.size();
  Feed(Greeting(GetLinkVersionService().GetLinkVersion(), Token));
  Checker->Complete(1, MakeScriptedId(7));
  Feed(Join(ClientClass, 7));
  EXPECT_EQ(Types(Replies()), (std::vector<uint8_t>{ChallengeType, AssignedType}));
  EXPECT_TRUE(UniqueIdRefEquals(Host->GetBoundId(*Peer), MakeScriptedId(7)));

  // Goes through what both connections logged. The transport's description is written to its own
  // list of lines, so that list is searched separately below.
  for (const LogCapture::Line& Line : Log.Lines()) {
    EXPECT_EQ(Line.Text.find(u"clear-token"), std::u16string::npos);
  }
  String Description;
  DynArray<String> Lines;
  LogTransportDescription(*Host->LinkDriver, Host->GetTransportName(), Lines);
  for (const String& Line : Lines) {
    // The view is built from the pointer and the length, so the search does not depend on a
    // terminator.
    EXPECT_EQ(std::u16string_view(Line.GetText(), size_t(Line.GetLength())).find(u"clear-token"),
              std::u16string_view::npos);
  }
}

TEST_F(LinkHostFixture, TheTokenCheckOfAConnectionThatWentDoesNothing) {
  auto Checker = std::make_shared<ScriptedLinkTokenHandler>();
  HostLinkTokenHandler() = Checker;
  Feed(Greeting(GetLinkVersionService().GetLinkVersion(), String(u"t")));
  Host->CloseConnection(*Peer);
  // Called only to move Mark past whatever the close itself sent, so that the last check sees just
  // what the late answer causes.
  Replies();
  // The check ends with an acceptance, the answer that would normally send a challenge, but its
  // connection is already closed.
  Checker->Complete(1, MakeScriptedId(7));
  EXPECT_TRUE(Replies().empty());
}

// The platform's id is proof without any token, so an empty one passes the greeting. The join must
// still name that id: 6 is refused, and 5 is accepted and bound.
TEST_F(LinkHostFixture, APlatformSendersIdCountsAsProved) {
  // A second peer whose sender the platform reports as id 5.
  Provider.IdForSender = [](int32_t Port) { return Port == 6000 ? MakeScriptedId(5) : OnlineUniqueIdRef(); };
  PlatformConnection* Platform = AcceptMadeUpSender(*Host->LinkDriver, Provider, 6000);
  ASSERT_NE(Platform, nullptr);
  // Feed and Replies work on Peer alone, so the second peer needs its own start index and its own
  // way of feeding.
  const size_t Start = Provider.Sock.Sent.size();
  // Captures Platform by reference, so after the second accept it feeds the new connection.
  auto FeedPlatform = [&](const std::vector<uint8_t>& Bytes) {
    Host->OnPacket(*Platform, Bytes.data(), int32_t(Bytes.size()));
  };
  FeedPlatform(Greeting(GetLinkVersionService().GetLinkVersion(), String()));
  FeedPlatform(Join(ClientClass, 6));
  std::vector<ReadLinkMessage> Got = ReadSentLinkMessages(Provider.Sock, 6000, Start);
  ASSERT_EQ(Types(Got), (std::vector<uint8_t>{ChallengeType, FailureType}));
  EXPECT_TRUE(Got[1].Text == String(LinkFailureTexts::IdNotProved));

  Host->TickLink();
  Platform = AcceptMadeUpSender(*Host->LinkDriver, Provider, 6000);
  ASSERT_NE(Platform, nullptr);
  FeedPlatform(Greeting(GetLinkVersionService().GetLinkVersion(), String()));
  FeedPlatform(Join(ClientClass, 5));
  ASSERT_NE(Host->FindLinkObject(*Platform), nullptr);
  EXPECT_TRUE(UniqueIdRefEquals(Host->GetBoundId(*Platform), MakeScriptedId(5)));
}

// An id is bound only when proved, and by one live connection at a time:
// a join naming, or a token proving, an id another live connection holds
// is refused (a peer cannot pose as a player who is connected).
TEST_F(LinkHostFixture, AnIdAnotherLiveConnectionHoldsIsRefused) {
  // Senders on port 6000 are reported as id 5 and all others without an id. The victim thus has
  // its proof from the platform, while the fixture's peer has none.
  Provider.IdForSender = [](int32_t Port) { return Port == 6000 ? MakeScriptedId(5) : OnlineUniqueIdRef(); };
  PlatformConnection* Victim = AcceptMadeUpSender(*Host->LinkDriver, Provider, 6000);
  ASSERT_NE(Victim, nullptr);
  for (const std::vector<uint8_t>& Bytes : {Greeting(GetLinkVersionService().GetLinkVersion(), String()),
                                           Join(ClientClass, 5)})
    Host->OnPacket(*Victim, Bytes.data(), int32_t(Bytes.size()));
  ASSERT_NE(Host->FindLinkObject(*Victim), nullptr);
  ASSERT_TRUE(UniqueIdRefEquals(Host->GetBoundId(*Victim), MakeScriptedId(5)));

  // A peer with no proof joins under 5.
  PassChallenge();
  // An unproved id is normally let in without being bound, as id 3 is in the tests above. This
  // join is refused only because a live connection holds 5.
  Feed(Join(ClientClass, 5));
  std::vector<ReadLinkMessage> Got = Replies();
  ASSERT_EQ(Types(Got), std::vector<uint8_t>{FailureType});
  EXPECT_TRUE(Got[0].Text == String(LinkFailureTexts::IdInUse));
  EXPECT_TRUE(Closed());

  // A peer whose token proves 5 (a copy of the victim's) is refused when
  // the check answers.
  auto Checker = std::make_shared<ScriptedLinkTokenHandler>();
  HostLinkTokenHandler() = Checker;
  Host->TickLink();
  Peer = AcceptMadeUpSender(*Host->LinkDriver, Provider, PeerPort);
  ASSERT_NE(Peer, nullptr);
  Mark = Provider.Sock.Sent.size();
  Feed(Greeting(GetLinkVersionService().GetLinkVersion(), String(u"copied")));
  Checker->Complete(1, MakeScriptedId(5));
  Got = Replies();
  // The failure is the only reply: the connection is refused before a challenge is sent, so it
  // never gets as far as a join.
  ASSERT_EQ(Types(Got), std::vector<uint8_t>{FailureType});
  EXPECT_TRUE(Got[0].Text == String(LinkFailureTexts::IdInUse));
  EXPECT_TRUE(Closed());
  EXPECT_TRUE(Checker->Released.empty()) << "the refused connection held no proof";
  EXPECT_TRUE(UniqueIdRefEquals(Host->GetBoundId(*Victim), MakeScriptedId(5))) << "the victim keeps its id";

  // Once the victim's connection went, 5 may be proved again.
  Host->CloseConnection(*Victim);
  // Both the victim and the peer refused above are closed by now, and this tick forgets them.
  Host->TickLink();
  Peer = AcceptMadeUpSender(*Host->LinkDriver, Provider, PeerPort);
  ASSERT_NE(Peer, nullptr);
  Mark = Provider.Sock.Sent.size();
  Feed(Greeting(GetLinkVersionService().GetLinkVersion(), String(u"fresh")));
  Checker->Complete(1, MakeScriptedId(5));
  Feed(Join(ClientClass, 5));
  EXPECT_EQ(Types(Replies()), (std::vector<uint8_t>{ChallengeType, AssignedType}));
  EXPECT_TRUE(UniqueIdRefEquals(Host->GetBoundId(*Peer), MakeScriptedId(5)));
}

// A token's proof is good for one connection: the handler is given it back
// when that connection goes, and when the host tears down.
TEST_F(LinkHostFixture, AProofGoesBackToTheTokenHandlerWithItsConnection) {
  auto Checker = std::make_shared<ScriptedLinkTokenHandler>();
  HostLinkTokenHandler() = Checker;
  Feed(Greeting(GetLinkVersionService().GetLinkVersion(), String(u"t7")));
  Checker->Complete(1, MakeScriptedId(7));
  Feed(Join(ClientClass, 7));
  ASSERT_NE(Host->FindLinkObject(*Peer), nullptr);
  Host->CloseConnection(*Peer);
  // Exactly one release for one proof; a second for the same connection would fail here.
  ASSERT_EQ(Checker->Released.size(), 1u);
  EXPECT_TRUE(UniqueIdRefEquals(Checker->Released[0], MakeScriptedId(7)));

  Host->TickLink();
  Peer = AcceptMadeUpSender(*Host->LinkDriver, Provider, PeerPort);
  ASSERT_NE(Peer, nullptr);
  Feed(Greeting(GetLinkVersionService().GetLinkVersion(), String(u"t8")));
  Checker->Complete(1, MakeScriptedId(8));
  // This connection never joined, so the release hangs on the proof and not on a link object. The
  // fixture's TearDown tears the host down once more, so the call has to bear being repeated.
  Host->TearDown();
  ASSERT_EQ(Checker->Released.size(), 2u);
  EXPECT_TRUE(UniqueIdRefEquals(Checker->Released[1], MakeScriptedId(8)));
}

// A connection that does not finish its handshake in time is closed with
// its link object; a confirmed one stays.
TEST_F(LinkHostFixture, AnUnfinishedHandshakeIsClosedWithItsObjectAfterItsTime) {
  // The fixture's peer stops after its join, unconfirmed. The second peer, on port 6100, goes on
  // to its confirmation, so the same stretch of time is tried on both.
  PassChallenge();
  Feed(Join(ClientClass, 3));
  OnlineLinkPlaceableDerived* Object = Host->FindLinkObject(*Peer);
  ASSERT_NE(Object, nullptr);
  PlatformConnection* Finished = AcceptMadeUpSender(*Host->LinkDriver, Provider, 6100);
  ASSERT_NE(Finished, nullptr);
  for (const std::vector<uint8_t>& Bytes : {Greeting(GetLinkVersionService().GetLinkVersion(), String()),
                                           Join(ClientClass, 4), Confirm(ClientClass)})
    Host->OnPacket(*Finished, Bytes.data(), int32_t(Bytes.size()));
  ASSERT_EQ(Host->FindLinkObject(*Finished)->ConnectionState, LinkConnectionConfirmed);
  Replies();

  // Read from the setting so that the test follows a changed limit. It must be above 0 for the
  // steps below to make sense.
  const double Limit = double(LinkHandshakeSecondsSetting.Get());
  ASSERT_GT(Limit, 0.0);
  // The clock moves only by these steps. With a limit of L seconds the first tick sees L - 0.5 and
  // the second L + 0.5, one on either side of the limit.
  AdvancePerformanceCounterOverride(int64_t((Limit - 0.5) * double(PerformanceCounterFrequency)));
  Host->TickLink();
  EXPECT_FALSE(Closed()) << "within its time";
  AdvancePerformanceCounterOverride(PerformanceCounterFrequency);
  Host->TickLink();
  const std::vector<ReadLinkMessage> Got = Replies();
  ASSERT_EQ(Types(Got), std::vector<uint8_t>{FailureType});
  EXPECT_TRUE(Got[0].Text == String(LinkFailureTexts::HandshakeTimedOut));
  EXPECT_TRUE(Closed());
  EXPECT_TRUE(Object->IsBeingDestroyed());
  EXPECT_NE(Host->FindStage(*Finished), nullptr) << "the confirmed connection stays";
  // The tick that finds the time exceeded closes the connection, and this next one forgets it.
  // Only the confirmed connection is left to count.
  Host->TickLink();
  EXPECT_EQ(Host->LinkDriver->GetConnectionCount(), 1);
}

// The end of the host's play lets its transport go, and the connections
// with it: the stages go first (their proofs back), so no later tick looks
// at a connection that is gone.
TEST_F(LinkHostFixture, TheTransportsEndTakesTheStagesOfItsConnections) {
  auto Checker = std::make_shared<ScriptedLinkTokenHandler>();
  HostLinkTokenHandler() = Checker;
  Feed(Greeting(GetLinkVersionService().GetLinkVersion(), String(u"t7")));
  Checker->Complete(1, MakeScriptedId(7));
  // Kept for the lookup after EndPlay. By then the connection has gone with its transport, so its
  // members must not be read, which rules out Closed() here too.
  const PlatformConnection* Gone = Peer;
  Host->EndPlay(0);
  EXPECT_EQ(Host->LinkDriver, nullptr);
  EXPECT_EQ(Host->FindStage(*Gone), nullptr);
  ASSERT_EQ(Checker->Released.size(), 1u);
  // Moves past the handshake limit: a stage left behind would now be due for its timeout, and the
  // tick would reach for a connection that no longer exists.
  AdvancePerformanceCounterOverride(
      int64_t((double(LinkHandshakeSecondsSetting.Get()) + 1.0) * double(PerformanceCounterFrequency)));
  Host->TickLink();
  // Cleared so that nothing later follows the dangling pointer.
  Peer = nullptr;
}

// 2,000 source ports of one address join: the transport's per-address
// bound keeps the connections, and so the link objects of the world, to
// its count; once their handshakes run out of time, none is left.
TEST_F(LinkHostFixture, ManyPortsOfOneAddressMakeAtMostTheBoundsLinkObjects) {
  const int32_t Bound = Host->LinkDriver->GetSettings().ConnectionsPerAddress;
  int32_t Joined = 0;
  // Each port joins under an id of its own, so a refusal cannot come from an id already in use and
  // the bound alone limits the count.
  for (int32_t Port = 7000; Port < 9000; ++Port)
    Joined += JoinMadeUpSender(*Host, Provider, Port, ClientClass, MakeScriptedId(uint32_t(Port))) ? 1 : 0;
  EXPECT_EQ(Host->LinkDriver->GetConnectionCount(), Bound) << "the fixture's peer and the first of them";
  // The fixture's peer takes one place without joining, which leaves Bound - 1 for the 2,000
  // ports.
  EXPECT_EQ(Joined, Bound - 1);
  EXPECT_EQ(Host->LinkObjects.GetCount(), Bound - 1);
  AdvancePerformanceCounterOverride(int64_t((double(LinkHandshakeSecondsSetting.Get()) + 1.0) * double(PerformanceCounterFrequency)));
  // The first tick closes the connections whose time ran out and the second forgets them.
  Host->TickLink();
  Host->TickLink();
  // The count includes the fixture's peer, which never sent a greeting, so the time limit also
  // ends connections that stay silent.
  EXPECT_EQ(Host->LinkDriver->GetConnectionCount(), 0);
  EXPECT_TRUE(Host->LinkObjects.IsEmpty());
}

// The host must check what a factory returns. This one spawns the base class where the join named
// a derived one, and that is answered as if there were no link class.
TEST_F(LinkHostFixture, AFactoryThatMakesAnotherClassIsARefusal) {
  OnlineLinkPlaceableDerived* Made = nullptr;
  World* InWorld = HostWorld;
  // Replaces the factory that registering the handler put under this name.
  Host->FindOrAddFactory(String(ClientClass)) =
      OnlineLinkHostPlaceable::FactoryFunction::CreateLambda([&Made, InWorld](PlatformConnection&) {
        Made = CastObject<OnlineLinkPlaceableDerived>(InWorld->SpawnEntity(OnlineLinkPlaceableDerived::StaticClass()));
        return Made;
      });
  PassChallenge();
  Feed(Join(ClientClass, 3));
  const std::vector<ReadLinkMessage> Got = Replies();
  ASSERT_EQ(Types(Got), std::vector<uint8_t>{FailureType});
  EXPECT_TRUE(Got[0].Text == String(LinkFailureTexts::NoLinkClass));
  ASSERT_NE(Made, nullptr);
  EXPECT_TRUE(Made->IsBeingDestroyed()) << "the stray object goes again";
  EXPECT_TRUE(Closed());
}

TEST_F(LinkHostFixture, HandlersRegisterOncePerClassAndUnregisteringEmptiesTheirEntries) {
  auto* Second = CastObject<OnlineLinkPlaceableVariantF>(HostWorld->SpawnEntity(OnlineLinkPlaceableVariantF::StaticClass()));
  ASSERT_NE(Second, nullptr);
  // The second handler serves the same client class, so it is not added: the count stays at 1 and
  // the lookup still gives the first.
  Host->RegisterHandler(*Second);
  EXPECT_EQ(Host->Handlers.GetCount(), 1);
  EXPECT_EQ(Host->FindHandlerByClientClassName(String(ClientClass)), Handler);
  EXPECT_EQ(Host->FindHandlerByClientClassName(String(u"onlinelinkplaceablevariante")), nullptr) << "case matters";
  EXPECT_TRUE(Host->FindOrAddFactory(String(ClientClass)).IsBound());
  Host->UnregisterClientClass(String(ClientClass));
  EXPECT_EQ(Host->FindHandlerByClientClassName(String(ClientClass)), nullptr);
  // An emptied entry yields an unbound function, so a caller has to ask IsBound before calling it.
  EXPECT_FALSE(Host->FindOrAddFactory(String(ClientClass)).IsBound());
  EXPECT_FALSE(Host->FindOrAddConfirm(String(ClientClass)).IsBound());
  EXPECT_NE(Host->FactoryMap.Find(String(ClientClass)), nullptr) << "the entries stay, empty";
  PassChallenge();
  Feed(Join(ClientClass, 3));
  // The refusal shows that the join really goes through the emptied entries, not through some
  // other path to the handler.
  EXPECT_EQ(Types(Replies()), std::vector<uint8_t>{FailureType});
}

// A plain handler starts with a default class name and no class, while the variant brings both the
// name and the class it serves.
TEST(LinkHandlerTest, AHandlerTakesItsClientClassesName) {
  auto* Plain = ConstructObject<OnlinePlaceableWithText>(GetDefaultObjectOwner());
  auto* ForE = ConstructObject<OnlineLinkPlaceableVariantF>(GetDefaultObjectOwner());
  ASSERT_NE(Plain, nullptr);
  ASSERT_NE(ForE, nullptr);
  EXPECT_TRUE(Plain->ClientLinkClassName == String(OnlinePlaceableWithText::DefaultClientClassName));
  EXPECT_EQ(Plain->ClientLinkClass, nullptr);
  EXPECT_TRUE(ForE->ClientLinkClassName == String(ClientClass));
  EXPECT_EQ(ForE->ClientLinkClass, OnlineLinkPlaceableVariantE::StaticClass());
  // The refusal is reported by the return value and leaves the class as it was, here null.
  EXPECT_FALSE(Plain->SetClientLinkClass(OnlineLinkHostPlaceable::StaticClass())) << "not a client link class";
  EXPECT_EQ(Plain->ClientLinkClass, nullptr);
  Plain->MarkForDisposal();
  ForE->MarkForDisposal();
  CollectGarbage();
}

// Statuses 0 to 5 each have a text; 6 and 255 stand for the values beyond them and give an empty
// one.
TEST(LinkTextsTest, TokenStatusTextsAndTheDescriptionWithoutASocket) {
  for (uint8_t Status = 0; Status < 6; ++Status) EXPECT_FALSE(TokenStatusText(Status).IsEmpty()) << int(Status);
  EXPECT_TRUE(TokenStatusText(6).IsEmpty());
  EXPECT_TRUE(TokenStatusText(255).IsEmpty());
  // The extra parentheses keep this from being read as the declaration of a function.
  PlatformTransport Transport((TransportSettings()));
  DynArray<String> Lines;
  // Without a socket the answer is false, yet two lines are still written: an empty one and the
  // description.
  EXPECT_FALSE(LogTransportDescription(Transport, InternedName(u"LinkTransportA"), Lines));
  ASSERT_EQ(Lines.GetCount(), 2);
  EXPECT_TRUE(Lines[0].IsEmpty());
  EXPECT_TRUE(Lines[1] == String(u"Transport LinkTransportA (host) without a socket"));
}

// A hold sets the deadline to the present time plus its number of seconds: at 50, "Hold 30" gives
// 80. With 0, no number or a word the command is still answered, but the deadline stays at 0.
TEST(LinkTextsTest, TheTransportCommandDescribesAndHoldsOnlyWithANumber) {
  // Fixes the clock at 50 seconds, so that the deadline is an exact number.
  SetPerformanceCounterOverride(50 * PerformanceCounterFrequency);
  PlatformTransport Transport((TransportSettings()));
  const InternedName Name(u"LinkTransportB");
  struct CommandCase {
    const char16_t* Command;
    bool Answer;
    int32_t Lines;
    float Deadline;
  };
  // The rows share one transport, so their order matters: the rows after "Hold 30" still expect
  // its deadline of 80. The command is matched without regard to case but as a whole word, so
  // "hold 0" is taken and "Holder 5" is not. "Describe" writes its two lines and still answers
  // false.
  const CommandCase Cases[] = {
      {u"Describe", false, 2, 0.0f},     {u"hold 0", true, 1, 0.0f},   {u"Hold", true, 1, 0.0f},
      {u"Hold x", true, 1, 0.0f},        {u"Hold 30", true, 1, 80.0f}, {u"Holder 5", false, 0, 80.0f},
      {u"Unknown 5", false, 0, 80.0f},
  };
  for (const CommandCase& Case : Cases) {
    SCOPED_TRACE(OnlineTestListener::Narrow(String(Case.Command)));
    DynArray<String> Lines;
    EXPECT_EQ(HandleTransportCommand(Transport, Name, String(Case.Command), Lines), Case.Answer);
    EXPECT_EQ(Lines.GetCount(), Case.Lines);
    EXPECT_FLOAT_EQ(Transport.GetCommandDeadline(), Case.Deadline);
  }
  // No fixture does this here, and a clock left fixed would carry over into later tests.
  ClearPerformanceCounterOverride();
}

}  // namespace
