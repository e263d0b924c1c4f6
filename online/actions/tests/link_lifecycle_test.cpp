// The client link's side of the handshake, its failure, watch and teardown,
// the host's listen start, and a client and a host link completing the
// handshake on loopback with their worlds ticked on the manual clock.
#include "online/actions/link_placeables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "host/text/text.h"
#include "host/startup/config.h"
#include "host/testing/log_capture.h"
#include "online/actions/online_actions_declarations.h"
#include "online/actions/testing/link_testing.h"
#include "online/actions/tests/link_test_support.h"
#include "platform/performance_counter.h"

namespace {

// One second in performance counter ticks. The loopback test steps the manual clock by a hundredth
// of it, which matches the 0.01f it passes to each world tick.
constexpr int64_t ClientSecond = PerformanceCounterFrequency;
constexpr int32_t HostPort = 7000;

// Keeps the order of the messages, so one comparison with a list of types checks their number,
// kinds and order together.
std::vector<uint8_t> TypesOf(const std::vector<ReadLinkMessage>& Messages) {
  std::vector<uint8_t> Out;
  for (const ReadLinkMessage& Message : Messages) Out.push_back(Message.Type);
  return Out;
}

// A client link whose transport reads and sends through a recording
// provider, connected to a made-up host at 10.0.0.2:7000.
class LinkClientFixture : public LinkWorldFixture {
 protected:
  void SetUp() override {
    LinkWorldFixture::SetUp();
    MakeClient();
  }
  // A new client link (on a transport of its own) in place of the last.
  void MakeClient() {
    // Counts up so that each client's transport name differs in its number. Looking up a name then
    // finds this client's transport and not an earlier one that is still registered.
    ++Made;
    Client = Spawn<OnlineLinkPlaceableVariantE>();
    ASSERT_NE(Client, nullptr);
    Client->TransportName = InternedName(u"ClientLinkTransport");
    Client->TransportName.Number = Made;
    // The transport is set up before connecting so that the recording provider is in place when
    // the connection is made. The connection then sends through Provider.Sock, where the tests can
    // read it.
    ASSERT_TRUE(Client->SetUpTransport());
    Client->LinkDriver->SetSocketProvider(&Provider);
    Client->Token = String(u"client-token");
    ASSERT_TRUE(Client->ConnectToHost(LinkAddressRecord{String(u"10.0.0.2"), HostPort, 1}));
    Server = Client->LinkDriver->GetServerConnection();
    ASSERT_NE(Server, nullptr);
    // Skips whatever connecting itself has put on the socket, so the first Sent() returns only
    // what follows.
    Mark = Provider.Sock.Sent.size();
  }
  void TearDown() override {
    // The setting outlives a single test. The greeting test sets it to 0, and without this reset
    // later clients would greet with an empty token.
    LinkSendTokenSetting.GetEntry()->SetInt(1, SetByCode);
    LinkWorldFixture::TearDown();
  }
  // The host's welcome: the connection is ready.
  void Welcome() {
    ReceivedItem Item;
    Item.Sender = SharedRef<NetworkAddress>(new InternetAddress(0x0A000002u, HostPort));
    Item.Data.Add(uint8_t(TransportPacketKind::Welcome));
    Client->LinkDriver->HandleReceivedItem(Item);
  }
  // Hands the bytes straight to the link's handler and goes round the transport, so a test can
  // feed messages without calling Welcome() first. The first byte is the message type.
  void Feed(const std::vector<uint8_t>& Bytes) { Client->OnPacket(*Server, Bytes.data(), int32_t(Bytes.size())); }
  // Each call returns the messages sent since the call before and moves Mark past them. A test can
  // therefore call it just to discard earlier traffic.
  std::vector<ReadLinkMessage> Sent() {
    std::vector<ReadLinkMessage> Out = ReadSentLinkMessages(Provider.Sock, HostPort, Mark);
    Mark = Provider.Sock.Sent.size();
    return Out;
  }
  // A failed link is both marked for destruction and without its transport; either one alone does
  // not count. The object itself is still read after the failure.
  bool Failed() const { return Client->IsBeingDestroyed() && Client->LinkDriver == nullptr; }

  RecordingSocketProvider Provider;
  OnlineLinkPlaceableVariantE* Client = nullptr;
  // Taken from the client's transport and replaced by each MakeClient(), so it belongs to the
  // current client only.
  PlatformConnection* Server = nullptr;
  // Index into the provider's sent packets of the first one not yet read.
  size_t Mark = 0;
  int32_t Made = 0;
};

TEST_F(LinkClientFixture, TheGreetingWaitsForTheConnectionAndCarriesTheToken) {
  EXPECT_EQ(Client->ConnectionState, LinkConnectionConnecting);
  EXPECT_TRUE(Sent().empty()) << "the greeting waits for the host's welcome";
  Welcome();
  std::vector<ReadLinkMessage> Got = Sent();
  ASSERT_EQ(TypesOf(Got), std::vector<uint8_t>{uint8_t(LinkMessage::Greeting)});
  EXPECT_EQ(Got[0].Value, GetLinkVersionService().GetLinkVersion());
  EXPECT_TRUE(Got[0].Text == String(u"client-token"));
  // The setting is read when a greeting is sent, so changing it affects the next SendGreeting() on
  // a link that is already connected.
  ASSERT_TRUE(GetSettingsRegistry().FindByName(u"online.LinkSendToken")->SetInt(0, SetByCode));
  Client->SendGreeting();
  Got = Sent();
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_TRUE(Got[0].Text.IsEmpty()) << "the setting empties the token";
}

TEST_F(LinkClientFixture, TheChallengeIsAnsweredByTheRateAndTheJoin) {
  // The id is put on the connection before the challenge arrives, because the join request sent in
  // answer carries it.
  Server->SetPlayerId(MakeScriptedId(21));
  EXPECT_EQ(Server->GetRate(), LinkClientRate) << "a connecting client's connection starts at the client rate";
  // A rate set by hand tells the connection's current rate apart from the client default checked
  // above.
  Server->SetRate(4321);
  Feed(WriteLinkMessage(LinkMessage::Challenge));
  const std::vector<ReadLinkMessage> Got = Sent();
  ASSERT_EQ(TypesOf(Got), (std::vector<uint8_t>{uint8_t(LinkMessage::RateAnnounce), uint8_t(LinkMessage::JoinRequest)}));
  EXPECT_EQ(Got[0].Value, 4321) << "the connection's own rate is announced";
  EXPECT_TRUE(Server->GetChallengeResponse() == String(LinkChallengeResponse));
  // The join request names the link's class as text, which tells the host what kind of link is
  // wanted.
  EXPECT_TRUE(Got[1].Text == String(u"OnlineLinkPlaceableVariantE"));
  EXPECT_TRUE(UniqueIdRefEquals(Got[1].JoinedId.Id, MakeScriptedId(21))) << "the id form names the same user";
}

TEST_F(LinkClientFixture, AnAssignedIdIsConfirmedAndTheLinkFailsWhenItNeverCompletes) {
  // The lambda writes what follows the type byte, here a 64-bit id.
  Feed(WriteLinkMessage(LinkMessage::ObjectIdAssigned, [](Archive& Ar) {
    uint64_t Id = 41;
    Ar.SerializeUInt64(Id);
  }));
  const std::vector<ReadLinkMessage> Got = Sent();
  ASSERT_EQ(TypesOf(Got), std::vector<uint8_t>{uint8_t(LinkMessage::ObjectIdConfirmed)});
  EXPECT_TRUE(Got[0].Text == String(u"OnlineLinkPlaceableVariantE"));
  // The assigned id is entered in the transport's own table, so that 41 leads back to this link.
  EXPECT_EQ(Client->LinkDriver->GetObjectIds().Find(41)->Object, Client);
  EXPECT_TRUE(TheWorld->GetTimerService().IsTimerActive(Client->LinkTimeoutTimer));
  // Stops half a second short of the limit. The next step of one second ends half a second past
  // it, so the two checks enclose the moment of the timeout.
  Advance(*TheWorld, LinkConfirmTimeoutSeconds - 0.5);
  EXPECT_FALSE(Client->IsBeingDestroyed());
  Advance(*TheWorld, 1.0);
  EXPECT_TRUE(Failed()) << "the confirmation wait ran out";
}

TEST_F(LinkClientFixture, AnEndedLinkLosesItsTransportAndItsConfirmationWait) {
  Feed(WriteLinkMessage(LinkMessage::ObjectIdAssigned, [](Archive& Ar) {
    uint64_t Id = 41;
    Ar.SerializeUInt64(Id);
  }));
  ASSERT_TRUE(TheWorld->GetTimerService().IsTimerActive(Client->LinkTimeoutTimer));
  Client->DestroyLink();
  // DestroyLink() leaves the state at failed, while a link failed by its closed connection ends at
  // none.
  EXPECT_EQ(Client->ConnectionState, LinkConnectionFailed);
  EXPECT_FALSE(TheWorld->GetTimerService().IsTimerActive(Client->LinkTimeoutTimer));
  EXPECT_TRUE(Failed());
  EXPECT_EQ(GetEngineObject()->FindNamedTransport(Client->GetTransportName()), nullptr);
  // Runs past the limit with no expectation of its own: a wait that was still set would fire here
  // on a link already torn down.
  Advance(*TheWorld, LinkConfirmTimeoutSeconds + 1.0);
}

TEST_F(LinkClientFixture, ACompletedLinkClearsItsConfirmationWait) {
  Feed(WriteLinkMessage(LinkMessage::ObjectIdAssigned, [](Archive& Ar) {
    uint64_t Id = 41;
    Ar.SerializeUInt64(Id);
  }));
  // Called directly, as there is no host here to confirm the link.
  Client->OnLinkConfirmed();
  EXPECT_TRUE(Client->IsConnected());
  EXPECT_FALSE(TheWorld->GetTimerService().IsTimerActive(Client->LinkTimeoutTimer));
  // Time passes well beyond the wait, so a timer left running would have failed the link by now.
  Advance(*TheWorld, LinkConfirmTimeoutSeconds + 1.0);
  EXPECT_FALSE(Client->IsBeingDestroyed());
}

TEST_F(LinkClientFixture, EachFailingMessageFailsTheLinkAndMessagesCutShortAreIgnored) {
  struct ClientCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Fails;
  };
  // The cases cut short hold a type byte and too little after it: the assigned id has 2 of its 8
  // bytes. Such messages leave the link as it was, while a complete message with a bad value fails
  // it. The last case needs ClientLinkTokenHandler() to be empty.
  const std::vector<ClientCase> Cases = {
      {"an assigned id of 0", WriteLinkMessage(LinkMessage::ObjectIdAssigned, [](Archive& Ar) {
         uint64_t Id = 0;
         Ar.SerializeUInt64(Id);
       }), true},
      {"type 3", {3}, true},
      {"a failure", WriteLinkMessage(LinkMessage::Failure, [](Archive& Ar) {
         String Reason(u"no");
         Ar.SerializeString(Reason);
       }), true},
      {"a failure cut short", {6, 9, 0, 0}, false},
      {"an assigned id cut short", {27, 1, 2}, false},
      {"a token request without a handler", {21}, true},
  };
  for (const ClientCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A failed client has lost its transport and cannot take another message, so each case gets a
    // new one. This also moves Mark, which limits the Sent() check to this case.
    MakeClient();
    Feed(Case.Bytes);
    EXPECT_EQ(Failed(), Case.Fails);
    EXPECT_TRUE(Sent().empty()) << "the client never answers a refusal";
    if (Case.Fails) {
      EXPECT_EQ(Client->GetConnection(), nullptr);
    }
  }
}

TEST_F(LinkClientFixture, AVersionRejectionIsReportedToTheEngineAndFailsTheLink) {
  // Kept as a plain address, because the failure sets LinkDriver to null before the report is
  // compared with it.
  void* Own = Client->LinkDriver;
  Feed(WriteLinkMessage(LinkMessage::VersionRejected, [](Archive& Ar) {
    int32_t Version = 9;
    Ar.SerializeInt32(Version);
  }));
  // The link does not fail directly on the message. It reports to the engine, and the engine's
  // report comes back through the link's subscription and fails it.
  const DynArray<TransportFailureReport>& Reports = Engine->GetTransportFailureReports();
  ASSERT_EQ(Reports.GetCount(), 1);
  EXPECT_EQ(Reports[0].Kind, TransportFailureKindVersionRejected);
  EXPECT_EQ(Reports[0].InWorld, TheWorld);
  EXPECT_EQ(Reports[0].Transport, Own);
  EXPECT_TRUE(Failed()) << "the report reaches the link's own failure subscription";
}

TEST_F(LinkClientFixture, TheTokenFetchFailsTheLinkUnlessItSucceeds) {
  // Status 1 is the only one of the three that counts as success; 0 and 2 both fail the link.
  for (const uint8_t Status : {uint8_t(1), uint8_t(0), uint8_t(2)}) {
    SCOPED_TRACE(int(Status));
    MakeClient();
    auto Fetcher = std::make_shared<ScriptedLinkTokenHandler>();
    ClientLinkTokenHandler() = Fetcher;
    // The request stays pending in the scripted handler until Complete() is called, so the test
    // decides when and how the fetch ends.
    Feed({uint8_t(LinkMessage::TokenRequest)});
    ASSERT_EQ(Fetcher->Pending.size(), 1u);
    // The result is dropped on purpose: this moves Mark on, so the check below sees only what the
    // completion sends.
    Sent();
    PlatformConnection* Asked = Server;
    DynArray<uint8_t> Payload;
    Payload.Add(uint8_t(0x5a));
    Fetcher->Complete(Status, OnlineUniqueIdRef(), Payload);
    EXPECT_EQ(Failed(), Status != 1);
    EXPECT_TRUE(Sent().empty());
    if (Status == 1) {
      ASSERT_EQ(Asked->GetTokenResult().GetCount(), 1) << "a fetch that succeeded hands its payload to the connection";
      EXPECT_EQ(Asked->GetTokenResult()[0], 0x5a);
    }
  }
}

TEST_F(LinkClientFixture, AClosedServerConnectionFailsAConnectingLink) {
  Server->Close();
  // Ticked by hand in place of a world frame, which lets the link look at its connection's state.
  Client->TickLink();
  EXPECT_TRUE(Failed());
  EXPECT_EQ(Client->ConnectionState, LinkConnectionNone) << "torn down after the failure";
}

TEST_F(LinkClientFixture, FailureEventsOfItsOwnTransportFailTheLinkAndKind4AsItsFormSays) {
  void* Own = Client->LinkDriver;
  // The provider's address serves merely as a pointer that differs from the link's transport. A
  // report for another transport must not touch this link.
  Engine->ReportTransportFailure(TheWorld, &Provider, 3, String(u"another transport"));
  EXPECT_FALSE(Client->IsBeingDestroyed());
  // Called directly, this form ignores kind 4 even for the link's own transport. The same kind
  // reported through the engine below does fail the link.
  Client->OnTransportFailureExceptKind4(TheWorld, Own, 4);
  EXPECT_FALSE(Client->IsBeingDestroyed());
  Engine->ReportTransportFailure(TheWorld, Own, 4, String(u"kind 4"));
  EXPECT_TRUE(Failed()) << "the subscription takes every kind";
}

TEST_F(LinkClientFixture, TeardownRunsTheEventAndDestroysTheTransportOnce) {
  int32_t Events = 0;
  // The lambda holds a reference to the local counter. It is unbound at the end of the test so
  // that a later teardown cannot call it once the counter is gone.
  Client->OnLinkEvent = BoundFunction<void()>::CreateLambda([&Events] { ++Events; });
  const InternedName Name = Client->GetTransportName();
  Client->TearDown();
  EXPECT_EQ(Events, 1);
  EXPECT_EQ(Client->ConnectionState, LinkConnectionNone);
  EXPECT_EQ(Client->LinkDriver, nullptr);
  EXPECT_EQ(Client->DriverSubscriptionHandle, 0u);
  EXPECT_EQ(Engine->FindNamedTransport(Name), nullptr);
  // A second teardown is allowed: it finds no transport to destroy but still runs the event.
  Client->TearDown();
  EXPECT_EQ(Events, 2) << "without a transport only the state and the event";
  // The link's own LinkDriver is null by now, so comparing pointers alone would match this report.
  // The link stays alive because it is no longer subscribed.
  Engine->ReportTransportFailure(TheWorld, nullptr, 3, String(u"after"));
  EXPECT_FALSE(Client->IsBeingDestroyed());
  Client->OnLinkEvent.Unbind();
}

TEST_F(LinkClientFixture, TheEndOfPlayReleasesTheTransportOnly) {
  const InternedName Name = Client->GetTransportName();
  const uint64_t Subscription = Client->DriverSubscriptionHandle;
  ASSERT_NE(Engine->FindNamedTransport(Name), nullptr);
  // Ending play is less than a teardown: the transport goes, but the connection state and the
  // subscription handle keep their values.
  Client->EndPlay(EndPlayReasonDestroyed);
  EXPECT_EQ(Client->LinkDriver, nullptr);
  EXPECT_EQ(Engine->FindNamedTransport(Name), nullptr);
  EXPECT_EQ(Client->DriverSubscriptionHandle, Subscription) << "the failure subscription stays until teardown";
  EXPECT_EQ(Client->ConnectionState, LinkConnectionConnecting);

  // A world that ends takes its links' transports with it.
  MakeClient();
  const InternedName Second = Client->GetTransportName();
  ASSERT_NE(Engine->FindNamedTransport(Second), nullptr);
  TheWorld->Destroy();
  EXPECT_EQ(Engine->FindNamedTransport(Second), nullptr);
}

TEST_F(LinkClientFixture, OnlyAnOpenConnectionIsFlagged) {
  ASSERT_EQ(Client->GetConnection(), Server);
  EXPECT_EQ(Server->GetFlagWord(), 0);
  EXPECT_TRUE(Client->FlagConnection());
  // Checks the lowest bit alone, so other bits of the flag word are left open.
  EXPECT_EQ(Server->GetFlagWord() & 1, 1);
  Server->Close();
  ASSERT_EQ(Server->GetSocketState(), ConnectionSocketClosed);
  EXPECT_FALSE(Client->FlagConnection());
  auto* Unconnected = Spawn<OnlineLinkPlaceableVariantE>();
  ASSERT_NE(Unconnected, nullptr);
  // This link was never connected, so it has no transport and no connection to flag.
  EXPECT_FALSE(Unconnected->FlagConnection());
}

TEST_F(LinkWorldFixture, ConnectRefusesAnInvalidAddressWithoutATransport) {
  auto* Client = Spawn<OnlineLinkPlaceableVariantE>();
  ASSERT_NE(Client, nullptr);
  // The last member, 0 here and 1 for the addresses that connect, marks the address as invalid.
  // The refusal comes before a transport is made, so nothing is left to clean up.
  EXPECT_FALSE(Client->ConnectToHost(LinkAddressRecord{String(u"127.0.0.1"), 1, 0}));
  EXPECT_EQ(Client->LinkDriver, nullptr);
  EXPECT_EQ(Engine->FindNamedTransport(Client->TransportName), nullptr);
}

TEST_F(LinkWorldFixture, AHostListensOnItsPortTheSwitchsPortOrFails) {
  // The command line is shared by the whole process, so it is saved here and put back after each
  // change.
  const String Saved(GetCommandLineText());
  auto* First = Spawn<OnlineLinkHostPlaceable>();
  ASSERT_TRUE(First->StartListening());
  // After a successful start ListenPort holds the port really in use, and the rest of the test
  // reuses that number.
  const int32_t Bound = First->ListenPort;
  EXPECT_NE(Bound, 0);
  EXPECT_TRUE(First->AcceptsConnections());

  // A second host on the same port is refused, and fails.
  auto* Second = Spawn<OnlineLinkHostPlaceable>();
  Second->TransportName = InternedName(u"SecondHostTransport");
  Second->ListenPort = Bound;
  EXPECT_FALSE(Second->StartListening());
  EXPECT_EQ(Second->LinkDriver, nullptr);

  // Once the first has gone, the switch names the port.
  First->TearDown();
  String Line;
  FormatString(Line, u"app -LinkPort=%d", Bound);
  ASSERT_TRUE(CommandLineStore::Set(Line.GetText()));
  auto* Third = Spawn<OnlineLinkHostPlaceable>();
  Third->TransportName = InternedName(u"ThirdHostTransport");
  // A port other than Bound, so listening on Bound can only come from the switch.
  Third->ListenPort = 1;
  const bool Listening = Third->StartListening();
  // Put back before the assertion, since a failed ASSERT leaves the test at once and would leave
  // the switch set for later tests.
  CommandLineStore::Set(Saved.GetText());
  ASSERT_TRUE(Listening);
  EXPECT_EQ(Third->ListenPort, Bound);
  EXPECT_EQ(Third->LinkDriver->GetLocalPort(), Bound);
  Third->TearDown();

  // A switch that is no port, beyond 16 bits or beyond 32, is warned about
  // and ignored: the host keeps its own port (cut to 16 bits, 4294967297
  // and 65537 would have opened port 1).
  for (const char16_t* Switch : {u"app -LinkPort=4294967297", u"app -LinkPort=65537", u"app -LinkPort=x"}) {
    SCOPED_TRACE(OnlineTestListener::Narrow(String(Switch)));
    ASSERT_TRUE(CommandLineStore::Set(Switch));
    LogCapture Log;
    auto* Kept = Spawn<OnlineLinkHostPlaceable>();
    Kept->TransportName = InternedName(u"KeptPortHostTransport");
    Kept->ListenPort = Bound;
    const bool Started = Kept->StartListening();
    CommandLineStore::Set(Saved.GetText());
    ASSERT_TRUE(Started);
    EXPECT_EQ(Kept->LinkDriver->GetLocalPort(), Bound);
    int32_t Warnings = 0;
    for (const LogCapture::Line& Line : Log.Lines())
      Warnings += Line.Verbosity == LogVerbosity::Warning && Line.Text.find(u"-LinkPort=") != std::u16string::npos;
    EXPECT_EQ(Warnings, 1);
    // Releases Bound for the next pass, which listens on the same port.
    Kept->TearDown();
  }
  // A port of its own beyond 16 bits makes no transport.
  auto* Beyond = Spawn<OnlineLinkHostPlaceable>();
  Beyond->TransportName = InternedName(u"BeyondPortHostTransport");
  // Cut to 16 bits this would be Bound again, a port that is free at this point. The refusal
  // therefore comes from the range and not from a port in use.
  Beyond->ListenPort = 65536 + Bound;
  EXPECT_FALSE(Beyond->StartListening());
  EXPECT_EQ(Beyond->LinkDriver, nullptr);
}

TEST_F(LinkWorldFixture, AHostWhoseTransportHasAServerConnectionIgnoresEveryMessage) {
  auto* Host = Spawn<OnlineLinkHostPlaceable>();
  ASSERT_TRUE(Host->SetUpTransport());
  RecordingSocketProvider Provider;
  Host->LinkDriver->SetSocketProvider(&Provider);
  String Error;
  // Gives the host's transport an outgoing connection, as a client would have, in place of
  // listening. This is what makes AcceptsConnections() false.
  ASSERT_TRUE(Host->LinkDriver->CreateAndInitConnection(Host, String(u"10.0.0.9"), 1, Error));
  PlatformConnection& Server = *Host->LinkDriver->GetServerConnection();
  EXPECT_FALSE(Host->AcceptsConnections());
  Host->OnConnectionAccepted(Server);
  const size_t Before = Provider.Sock.Sent.size();
  for (const uint8_t Type : {uint8_t(0), uint8_t(3), uint8_t(26), uint8_t(28)}) {
    const std::vector<uint8_t> Bytes{Type, 1, 2, 3, 4, 5};
    Host->OnPacket(Server, Bytes.data(), int32_t(Bytes.size()));
  }
  // Pushes out anything still queued, so a reply could not go unnoticed by waiting in the
  // connection's buffer.
  Server.Flush(false);
  EXPECT_TRUE(ReadSentLinkMessages(Provider.Sock, 1, Before).empty());
  EXPECT_NE(Host->FindStage(Server), nullptr) << "not closed either";
  // The transport holds a pointer to the local Provider, so it has to be torn down before the
  // provider goes out of scope.
  Host->TearDown();
}

TEST_F(LinkWorldFixture, LinksGiveTheirTransportsTheirWorldTimeOutsAndConnectTexts) {
  auto* Host = Spawn<OnlineLinkHostPlaceable>();
  Host->HostLimitA = 4.0f;
  Host->HostLimitB = 30.0f;
  ASSERT_TRUE(Host->StartListening());
  EXPECT_EQ(Host->LinkDriver->GetWorld(), TheWorld);
  EXPECT_EQ(Host->LinkDriver->GetFirstTimeout(), 4.0f);
  EXPECT_EQ(Host->LinkDriver->GetSecondTimeout(), 30.0f);

  const struct {
    const char* Name;
    const char16_t* Third;
    // Whether the first text should reach the connection. The third text decides for both: when it
    // is empty, the first is not handed over even though it is set.
    bool Handed;
  } Cases[] = {{"third text given", u"third", true}, {"third text empty", u"", false}};
  int32_t Made = 0;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto* Client = Spawn<OnlineLinkPlaceableVariantE>();
    Client->TransportName = InternedName(u"ClientLinkTransport");
    Client->TransportName.Number = ++Made;
    // These limits differ from the host's 4 and 30, which shows that each transport takes the
    // values of its own link.
    Client->HostLimitA = 2.0f;
    Client->HostLimitB = 9.0f;
    Client->ConnectTexts[0] = String(u"first");
    Client->ConnectTexts[2] = String(Case.Third);
    ASSERT_TRUE(Client->ConnectToHost(LinkAddressRecord{String(u"127.0.0.1"), Host->ListenPort, 1}));
    PlatformTransport& Driver = *Client->LinkDriver;
    EXPECT_EQ(Driver.GetWorld(), TheWorld);
    EXPECT_EQ(Driver.GetFirstTimeout(), 2.0f);
    EXPECT_EQ(Driver.GetSecondTimeout(), 9.0f);
    EXPECT_EQ(Driver.GetServerConnection()->GetConnectText(0), String(Case.Handed ? u"first" : u""));
    EXPECT_EQ(Driver.GetServerConnection()->GetConnectText(2), String(Case.Third));
    Client->TearDown();
  }
  Host->TearDown();
}

// Both links in their own worlds over loopback sockets, ticked frame by frame.
TEST_F(LinkWorldFixture, AClientAndAHostLinkCompleteTheHandshakeOnLoopback) {
  // The client gets a world of its own, with its own timers, as if it ran in another process. The
  // test made this world, so it also destroys it, after both links are torn down.
  World* ClientWorld = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
  auto* Host = Spawn<OnlineLinkHostPlaceable>();
  auto* Handler = Spawn<OnlineLinkPlaceableVariantF>();
  ASSERT_NE(Host, nullptr);
  // The handler is registered before listening starts. It becomes the owner of the link that the
  // host makes for the client.
  Host->RegisterHandler(*Handler);
  ASSERT_TRUE(Host->StartListening());
  auto* Client = Spawn<OnlineLinkPlaceableVariantE>(ClientWorld);
  ASSERT_NE(Client, nullptr);
  Client->TransportName = InternedName(u"ClientLinkTransport");
  ASSERT_TRUE(Client->ConnectToHost(LinkAddressRecord{String(u"127.0.0.1"), Host->ListenPort, 1}));

  OnlineLinkPlaceableDerived* Accepted = nullptr;
  // Stops as soon as the host's link is connected, or after 3000 frames of 10 ms, which is 30
  // seconds on the manual clock.
  for (int32_t Frame = 0; Frame < 3000 && !(Accepted && Accepted->IsConnected()); ++Frame) {
    AdvancePerformanceCounterOverride(ClientSecond / 100);
    ClientWorld->Tick(0.01f);
    TheWorld->Tick(0.01f);
    // The host's link object does not exist at first; it is picked up once it appears in
    // LinkObjects and is then polled until it is connected.
    if (!Accepted && Host->LinkObjects.GetCount() == 1) Accepted = CastObject<OnlineLinkPlaceableDerived>(Host->LinkObjects[0].Get());
    // A short real pause, because the sockets deliver in real time while the worlds run on the
    // manual clock.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  ASSERT_NE(Accepted, nullptr);
  EXPECT_TRUE(Accepted->IsConnected());
  // The host's object has the class that the client named in its join request.
  EXPECT_TRUE(Accepted->IsA<OnlineLinkPlaceableVariantE>());
  EXPECT_EQ(Accepted->Owner, Handler);
  EXPECT_EQ(Accepted->GetConnection()->GetRate(), LinkClientRate);
  // The two sides do not finish together: the host's link is connected while the client still
  // waits with its timer running. OnLinkConfirmed() completes it by hand.
  EXPECT_EQ(Client->ConnectionState, LinkConnectionConnecting);
  EXPECT_TRUE(ClientWorld->GetTimerService().IsTimerActive(Client->LinkTimeoutTimer));
  Client->OnLinkConfirmed();
  EXPECT_TRUE(Client->IsConnected());
  Client->TearDown();
  Host->TearDown();
  ClientWorld->Destroy();
}

}  // namespace
