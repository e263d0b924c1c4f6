// Connection authentication with the stand-in's tickets: the ticket and
// result exchange over the peer traffic on loopback, the refusals, the
// time-out and the failure messages.
#include "online/platform/connection_auth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/net/named_services.h"
#include "host/testing/log_capture.h"
#include "host/startup/modules.h"
#include "host/text/text.h"
#include "online/platform/auth_messages.h"
#include "online/platform/platform_connections.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/ticket_service.h"
#include "online/sdk/online_sdk_controller.h"
#include "platform/performance_counter.h"

namespace {

namespace AuthSdk = OnlineSdkController;

constexpr uint64_t AuthClientId = 0x0110000100000015ull;
constexpr uint64_t AuthServerId = 0x0110000100000052ull;
constexpr uint64_t AuthOtherId = 0x0110000100000087ull;

// Keeps every outgoing payload of a connection and sends none.
class RecordingHandler final : public PacketHandler {
 public:
  explicit RecordingHandler(std::vector<std::vector<uint8_t>>& Sent) : Sent(Sent) {}
  Outgoing ProcessOutgoing(const uint8_t* Data, int64_t Bits, uint32_t Traits) override {
    (void)Traits;
    // Round the bits up to whole bytes: 145 bits are kept as (145 + 7) / 8 = 19 bytes, with
    // padding in the last one.
    Sent.emplace_back(Data, Data + (Bits + 7) / 8);
    return Outgoing{nullptr, 0, true};
  }
  std::vector<std::vector<uint8_t>>& Sent;
};

// The type byte of a recorded authentication or control payload.
uint8_t TypeOf(const std::vector<uint8_t>& Payload) {
  // The recorded bytes may include padding bits at the end; the type is read from the front, so
  // they do not matter.
  BitReader Reader(Payload.data(), int64_t(Payload.size()) * 8);
  return ReadAuthMessageType(Reader);
}

// Both SDK sides up with a logged-on client, the helper published, and a
// ticket service with its checks on.
class ConnectionAuthTest : public ::testing::Test {
 protected:
  // The SDK is reset and scripted before its module is loaded and the two sides start, so they
  // start with these ids and the client logged on. An ASSERT that fails leaves Tickets null; the
  // test body is then not run.
  void SetUp() override {
    AuthSdk::Reset();
    AuthSdk::SetAllInterfacesPresent();
    AuthSdk::SetOwnId(AuthClientId);
    AuthSdk::SetServerId(AuthServerId);
    AuthSdk::SetLoggedOn(SdkSide::Client, true);
    ASSERT_NE(GetModuleRegistry().Load(PlatformSdkModuleName), nullptr);
    RegisterNamedService(PlatformServiceName, &Helper);
    ASSERT_TRUE(Service.StartClientSdk());
    ASSERT_TRUE(Service.StartServerSdk());
    Tickets = std::make_unique<PlatformTicketService>(&Service);
    Tickets->Enabled = true;
  }
  // Undoes SetUp from the end: the ticket service holds a pointer to Service, so it goes first,
  // and both state handles are let go before the SDK module is unloaded.
  void TearDown() override {
    Tickets.reset();
    UnregisterNamedService(PlatformServiceName);
    Service.ClientStateHandle.Reset();
    Service.ServerStateHandle.Reset();
    GetModuleRegistry().Unload(PlatformSdkModuleName);
    AuthSdk::Reset();
  }
  uint8_t FlagsOf(uint64_t User) const {
    const SharedRef<UserTicketRecord>* Record = Tickets->TicketRecords.Find(PlatformUniqueId(User));
    // 0xFF tells a missing record apart from one with no flags. A test that finds the removal bits
    // clear therefore knows that the record exists.
    return Record ? (*Record)->TicketFlags : 0xFF;
  }

  OnlinePlatformService Service{InternedName(u"Platform"), InternedName(u"Authentication")};
  PlatformHelper Helper;
  std::unique_ptr<PlatformTicketService> Tickets;
};

// A connection without a socket whose payloads are recorded, bound to a
// peer id as the transport binds it.
struct RecordedConnection {
  explicit RecordedConnection(uint64_t PeerId) : Transport(TransportSettings{}), Connection(Transport) {
    Connection.InitFromAddressObject(PlatformUserKey(PlatformUniqueId(PeerId), 0), 0, 0);
    Connection.SetPlayerId(OnlineUniqueIdRef(new PlatformUniqueIdObject(PlatformUniqueId(PeerId))));
    Connection.SetPacketHandler(std::make_unique<RecordingHandler>(Sent));
  }
  // Transport must be declared before Connection, which is constructed from it and destroyed
  // first.
  PlatformTransport Transport;
  PlatformConnection Connection;
  std::vector<std::vector<uint8_t>> Sent;
};

// Sets the performance counter for one scope.
class HeldClock {
 public:
  explicit HeldClock(double Seconds) { Set(Seconds); }
  // Real time comes back at the scope's end, so a held clock does not reach into the next test.
  ~HeldClock() { ClearPerformanceCounterOverride(); }
  // The counter runs in counts, so seconds are divided by the length of one count; the cast drops
  // the fraction.
  void Set(double Seconds) { SetPerformanceCounterOverride(int64_t(Seconds / SecondsPerCount)); }
};

// One side of a loopback link: accepted connections and packets, each
// packet handed to the side's authentication state.
class AuthLinkTarget final : public TransportNotifyTarget {
 public:
  bool AcceptsConnections() override { return true; }
  void OnConnectionAccepted(PlatformConnection& Connection) override { Accepted = &Connection; }
  void OnPacket(PlatformConnection& Connection, const uint8_t* Data, int32_t Count) override {
    // Through the connection's control dispatch when it is tracked there.
    if (PlatformTrackedConnection* Tracked = Sockets ? Sockets->FindTracked(Connection) : nullptr) {
      // The length is known in whole bytes only, so the reader may see up to 7 padding bits after
      // the message.
      BitReader Reader(Data, int64_t(Count) * 8);
      Tracked->ReceiveControlBits(Reader);
      return;
    }
    if (Auth) Auth->ReceiveAuthMessage(Data, int64_t(Count) * 8);
  }
  PlatformConnection* Accepted = nullptr;
  ConnectionAuthState* Auth = nullptr;
  PlatformTransportSockets* Sockets = nullptr;
};

// A host and a client transport over the stand-in's peer traffic.
class AuthLoopback {
 public:
  explicit AuthLoopback(PlatformHelper& Helper, PlatformConnectionOwner* HostOwner = nullptr,
                        PlatformConnectionOwner* ClientOwner = nullptr)
      : HostSockets(Helper, HostOwner), ClientSockets(Helper, ClientOwner),
        ServerSocket(Helper, GetSdkInterface<SdkPeerInterface>(SdkContext11), 0), Host(Settings), Client(Settings) {}
  ~AuthLoopback() {
    // Stop both transports while the sockets and targets they use still exist.
    Client.Shutdown();
    Host.Shutdown();
  }
  // Listens first, then connects the client to the server's id in decimal, here
  // p2pid:76561197960265810, and ticks until the host has accepted and the client's socket is
  // open. HostSide and ClientSide may be used only after this returned true.
  bool Open() {
    String Error;
    if (!InitListenPlatform(Host, HostSockets, &ServerSocket, &HostTarget, 1, false, Error)) return false;
    String Address;
    FormatString(Address, u"p2pid:%llu", static_cast<unsigned long long>(AuthServerId));
    if (!InitConnectPlatform(Client, ClientSockets, &ClientTarget, Address, 1, Error)) return false;
    return TickUntil([&] {
      return HostTarget.Accepted && Client.GetServerConnection()->GetSocketState() == ConnectionSocketOpen;
    });
  }
  template <typename Condition>
  bool TickUntil(Condition&& Done) {
    // Up to 2000 rounds with a sleep of at least 1 ms, so a wait that never succeeds gives up
    // after two seconds or more. Both ends tick in each round, since the ticket and its result
    // travel in opposite directions.
    for (int32_t Round = 0; Round < 2000; ++Round) {
      Host.Tick();
      Client.Tick();
      if (Done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  PlatformConnection& HostSide() { return *HostTarget.Accepted; }
  PlatformConnection& ClientSide() { return *Client.GetServerConnection(); }

  PlatformTransportSockets HostSockets, ClientSockets;
  AuthLinkTarget HostTarget, ClientTarget;
  PlatformPeerSocket ServerSocket;
  // Settings and the sockets stand before Host and Client: the transports are built from Settings,
  // and as the last members they are destroyed first.
  TransportSettings Settings;
  PlatformTransport Host, Client;
};

// An empty text passes, so the caller checks the length as well.
bool IsUpperHex(const String& Text) {
  for (int32_t Index = 0; Index < Text.GetLength(); ++Index) {
    const char16_t C = Text.GetText()[Index];
    if (!((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F'))) return false;
  }
  return true;
}

TEST_F(ConnectionAuthTest, TheClientsTicketIsCheckedOverThePeerTrafficAndGivenBack) {
  ASSERT_TRUE(AuthSdk::SetIssuedTicketSize(2));
  AuthLoopback Link(Helper);
  ASSERT_TRUE(Link.Open());
  // The host must know the peer by its id before any ticket comes, since the claimed id is
  // compared with this one.
  auto* Bound = dynamic_cast<const PlatformUniqueIdObject*>(Link.HostSide().GetPlayerId().Get());
  ASSERT_NE(Bound, nullptr);
  ASSERT_EQ(Bound->GetId().GetValue(), AuthClientId);

  ConnectionAuthState HostAuth(&Link.HostSide(), Tickets.get(), AuthRoleChecksTicket);
  ConnectionAuthState ClientAuth(&Link.ClientSide(), Tickets.get(), AuthRoleSendsTicket);
  // Set before the first message leaves; a packet that finds no state is dropped.
  Link.HostTarget.Auth = &HostAuth;
  Link.ClientTarget.Auth = &ClientAuth;
  // The host starts first: a checker that has not started takes no ticket.
  HostAuth.Start();
  EXPECT_EQ(HostAuth.AuthStep, AuthStepWaitingForTicket);
  EXPECT_NE(HostAuth.StepTime, 0.0f);
  ClientAuth.Start();
  EXPECT_EQ(ClientAuth.AuthStep, AuthStepTicketSent);
  EXPECT_EQ(ClientAuth.LocalId, AuthClientId);
  // Two bytes, two upper-case digits each.
  EXPECT_EQ(ClientAuth.Ticket.GetLength(), 4);
  EXPECT_TRUE(IsUpperHex(ClientAuth.Ticket));
  ASSERT_EQ(Tickets->IssuedTickets.GetCount(), 1);

  // -1 means that no result has come yet.
  ASSERT_TRUE(Link.TickUntil([&] { return ClientAuth.ReceivedResult != -1; }));
  EXPECT_EQ(ClientAuth.ReceivedResult, 1);
  EXPECT_EQ(ClientAuth.AuthStep, AuthStepOver);
  EXPECT_EQ(HostAuth.AuthStep, AuthStepOver);
  EXPECT_EQ(AuthSdk::CountCalls(1, 14), 1);
  EXPECT_EQ(AuthSdk::GetOpenAuthSessionCount(), 1);
  EXPECT_EQ(FlagsOf(AuthClientId) & UserTicketRecord::RemovalBits, 0);

  // A resend without a new ticket sends the held text, asking nothing.
  const String Held = ClientAuth.Ticket;
  const int32_t Asked = AuthSdk::CountCalls(1, 13);
  ClientAuth.SendTicket(false);
  EXPECT_EQ(AuthSdk::CountCalls(1, 13), Asked);
  EXPECT_TRUE(ClientAuth.Ticket.Equals(Held));
  // A new ticket does not replace the issued one in the service's list; both stay until ReleaseAll
  // gives them back.
  ClientAuth.SendTicket(true);
  EXPECT_EQ(AuthSdk::CountCalls(1, 13), Asked + 1);
  EXPECT_EQ(Tickets->IssuedTickets.GetCount(), 2);

  // Every session ends and every issued ticket goes back.
  EXPECT_EQ(AuthSdk::GetKeptTicketCount(), 2);
  // The one open session and both tickets end here, so the counts fall from 1 and 2 to 0.
  Tickets->ReleaseAll();
  EXPECT_EQ(AuthSdk::GetOpenAuthSessionCount(), 0);
  EXPECT_EQ(AuthSdk::GetKeptTicketCount(), 0);
  EXPECT_EQ(AuthSdk::CountCalls(1, 16), 2);
  EXPECT_EQ(Tickets->IssuedTickets.GetCount(), 0);
  EXPECT_EQ(Tickets->TicketRecords.GetCount(), 0);
}

// One authentication through both connections' control dispatch, with a
// ticket of the client (it opens both) or of another user (both refuse).
class ControlDispatchAuthTest : public ConnectionAuthTest, public ::testing::WithParamInterface<bool> {};

// The host tracks the client as awaiting a hello, and the client awaits a welcome; here the ticket
// message takes the place of the first and the result that of the second. An accepted ticket opens
// both ends, and a refused one leaves both refused.
TEST_P(ControlDispatchAuthTest, TheControlDispatchRunsTheAuthenticationOfItsConnection) {
  struct Case {
    bool TicketOfOther;
    bool Opens;
  };
  const Case Each{GetParam(), !GetParam()};
  {
    // The owners and Refused are declared before Link so that they outlive the connections, whose
    // refusals the callback writes into Refused.
    PlatformConnectionOwner HostOwner, ClientOwner;
    std::vector<std::pair<uint64_t, int32_t>> Refused;
    HostOwner.PeerResultWithReason = [&](const PlatformUniqueId& Id, bool Accepted, int32_t Reason) {
      if (!Accepted) Refused.emplace_back(Id.GetValue(), Reason);
    };
    AuthLoopback Link(Helper, &HostOwner, &ClientOwner);
    ASSERT_TRUE(Link.Open());
    // From here packets go through the tracked connections, which is why the targets' Auth is left
    // null.
    Link.HostTarget.Sockets = &Link.HostSockets;
    Link.ClientTarget.Sockets = &Link.ClientSockets;
    PlatformTrackedConnection* HostTracked = Link.HostSockets.FindTracked(Link.HostSide());
    PlatformTrackedConnection* ClientTracked = Link.ClientSockets.FindTracked(Link.ClientSide());
    ASSERT_NE(HostTracked, nullptr);
    ASSERT_NE(ClientTracked, nullptr);
    ASSERT_EQ(HostTracked->GetControlState(), ControlStateAwaitingHello);
    ASSERT_EQ(ClientTracked->GetControlState(), ControlStateAwaitingWelcome);

    ConnectionAuthState HostAuth(&Link.HostSide(), Tickets.get(), AuthRoleChecksTicket);
    ConnectionAuthState ClientAuth(&Link.ClientSide(), Tickets.get(), AuthRoleSendsTicket);
    // Borrowed pointers: the tracked connections belong to Link and outlive both states, so they
    // are cleared at the end of the block.
    HostTracked->Authentication = &HostAuth;
    ClientTracked->Authentication = &ClientAuth;
    HostAuth.Start();
    // The SDK issues a ticket to the current own id, so the id is changed only while the ticket is
    // made. LocalId is then set to the client, so the resend carries a matching claim and only the
    // ticket belongs to someone else.
    if (Each.TicketOfOther) AuthSdk::SetOwnId(AuthOtherId);
    ClientAuth.SendTicket(true);
    AuthSdk::SetOwnId(AuthClientId);
    ClientAuth.LocalId = AuthClientId;
    ClientAuth.SendTicket(false);
    ASSERT_TRUE(Link.TickUntil([&] { return ClientAuth.ReceivedResult != -1; }));
    EXPECT_EQ(ClientAuth.ReceivedResult, Each.Opens ? 1 : 0);
    EXPECT_EQ(HostTracked->GetControlState(), Each.Opens ? ControlStateOpen : ControlStateRefused);
    EXPECT_EQ(ClientTracked->GetControlState(), Each.Opens ? ControlStateOpen : ControlStateRefused);
    // The id is kept even when the ticket is refused.
    EXPECT_EQ(HostTracked->GetHelloId(), AuthClientId);
    const PlatformPeerRecord* Record = HostOwner.FindPeerRecord(PlatformUniqueId(AuthClientId));
    if (Each.Opens) {
      ASSERT_NE(Record, nullptr);
      EXPECT_NE(Record->Flags & PeerRecordAccepted, 0);
      EXPECT_TRUE(Record->Name.IsEmpty()) << "the ticket text is not kept as the peer's name";
      EXPECT_TRUE(Refused.empty());
    } else {
      // A refused peer may have no record at all; what counts is that none says accepted.
      EXPECT_TRUE(Record == nullptr || (Record->Flags & PeerRecordAccepted) == 0);
      // The list also shows that the refusal was reported only once.
      EXPECT_EQ(Refused, (std::vector<std::pair<uint64_t, int32_t>>{{AuthClientId, PeerRefusedTicket}}));
      EXPECT_NE(FlagsOf(AuthClientId) & UserTicketRecord::RemovalBits, 0);
    }
    HostTracked->Authentication = nullptr;
    ClientTracked->Authentication = nullptr;
    Tickets->ReleaseAll();
  }
}

INSTANTIATE_TEST_SUITE_P(Tickets, ControlDispatchAuthTest, ::testing::Bool());

// Two ways to fail: a claimed id that is not the connection's peer is refused before the SDK is
// asked, while a ticket of another user needs one SDK check to be found out. Both cases share one
// link, each with new states.
TEST_F(ConnectionAuthTest, ClaimsForAnotherPeerAndOtherUsersTicketsAreRefused) {
  AuthLoopback Link(Helper);
  ASSERT_TRUE(Link.Open());
  struct Case {
    const char* Name;
    bool ClaimsOtherId;    // the message names another id than the connection's
    bool TicketOfOther;    // the ticket was issued to another user
    int32_t SdkChecks;     // checks asked of the SDK
  };
  const Case Cases[] = {
      {"a claim for another id", true, false, 0},
      {"a ticket issued to another user", false, true, 1},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    ConnectionAuthState HostAuth(&Link.HostSide(), Tickets.get(), AuthRoleChecksTicket);
    ConnectionAuthState ClientAuth(nullptr, Tickets.get(), AuthRoleSendsTicket);
    if (Each.TicketOfOther) AuthSdk::SetOwnId(AuthOtherId);
    ClientAuth.SendTicket(true);  // no connection yet: only the ticket is made
    AuthSdk::SetOwnId(AuthClientId);
    ASSERT_FALSE(ClientAuth.Ticket.IsEmpty());
    // Connected only now, so the one message sent is the resend below, with the claim already
    // chosen.
    ClientAuth.Connection = &Link.ClientSide();
    if (Each.ClaimsOtherId) ClientAuth.LocalId = AuthOtherId;
    Link.HostTarget.Auth = &HostAuth;
    Link.ClientTarget.Auth = &ClientAuth;
    HostAuth.Start();
    // The call count runs on across the cases, so compare with the value before.
    const int32_t ChecksBefore = AuthSdk::CountCalls(1, 14);
    ClientAuth.SendTicket(false);
    ASSERT_TRUE(Link.TickUntil([&] { return ClientAuth.ReceivedResult != -1; }));
    EXPECT_EQ(ClientAuth.ReceivedResult, 0);
    EXPECT_EQ(AuthSdk::CountCalls(1, 14) - ChecksBefore, Each.SdkChecks);
    // The connection's peer is marked for removal, never the claimed id.
    EXPECT_NE(FlagsOf(AuthClientId) & UserTicketRecord::RemovalBits, 0);
    EXPECT_EQ(FlagsOf(AuthOtherId), 0xFF);
    EXPECT_EQ(AuthSdk::GetOpenAuthSessionCount(), 0);
    // The states end with this round but the link goes on, so the targets must let go of them.
    Link.HostTarget.Auth = nullptr;
    Link.ClientTarget.Auth = nullptr;
  }
}

// The refusal's warning tells who claimed what, by the ids' log texts.
TEST_F(ConnectionAuthTest, ARefusedClaimNamesTheClaimedIdAndThePeer) {
  AuthLoopback Link(Helper);
  ASSERT_TRUE(Link.Open());
  ConnectionAuthState HostAuth(&Link.HostSide(), Tickets.get(), AuthRoleChecksTicket);
  ConnectionAuthState ClientAuth(&Link.ClientSide(), Tickets.get(), AuthRoleSendsTicket);
  ClientAuth.LocalId = AuthOtherId;
  Link.HostTarget.Auth = &HostAuth;
  Link.ClientTarget.Auth = &ClientAuth;
  HostAuth.Start();
  LogCapture Log;
  ClientAuth.SendTicket(true);
  ASSERT_TRUE(Link.TickUntil([&] { return ClientAuth.ReceivedResult != -1; }));
  EXPECT_EQ(ClientAuth.ReceivedResult, 0);
  const String Claimed = PlatformUniqueIdObject(PlatformUniqueId(AuthOtherId)).ToDebugText();
  const String Peer = PlatformUniqueIdObject(PlatformUniqueId(AuthClientId)).ToDebugText();
  const std::u16string Expected = u"Authentication: a ticket claimed for " + std::u16string(Claimed.GetText()) +
                                  u" by the connection's peer " + std::u16string(Peer.GetText()) + u" was refused";
  int32_t Found = 0;
  // The bool adds 0 or 1 for each line; both the text and the verbosity must match.
  for (const LogCapture::Line& Line : Log.Lines()) Found += Line.Text == Expected && Line.Verbosity == 3;
  EXPECT_EQ(Found, 1);
  // If the two texts were equal, the expected line could not show that the ids stand in the right
  // order.
  EXPECT_NE(std::u16string(Claimed.GetText()), std::u16string(Peer.GetText()));
  Link.HostTarget.Auth = nullptr;
  Link.ClientTarget.Auth = nullptr;
}

TEST_F(ConnectionAuthTest, TicketsTooLargeToSendFailWithoutSending) {
  struct Case {
    int32_t Bytes;
    bool Sent;
  };
  // 512 bytes fit the message's writer but not the transport's datagram;
  // 1024 fit neither.
  const Case Cases[] = {{16, true}, {480, true}, {512, false}, {1024, false}};
  // In hex a ticket doubles, and the message adds 113 bits: 480 bytes make 8 x 960 + 113 = 7793
  // bits, or 975 bytes, and are sent; 512 make 8305 bits, or 1039 bytes, which still fit the
  // writer's 8705 bits; 1024 make 16497 bits.
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Bytes);
    ASSERT_TRUE(AuthSdk::SetIssuedTicketSize(Each.Bytes));
    RecordedConnection Link(AuthServerId);
    ConnectionAuthState ClientAuth(&Link.Connection, Tickets.get(), AuthRoleSendsTicket);
    ClientAuth.Start();
    EXPECT_EQ(ClientAuth.Ticket.GetLength(), Each.Bytes * 2);
    EXPECT_EQ(Link.Sent.size(), Each.Sent ? 1u : 0u);
    // Failed marks the send that did not happen; the step also goes to over, so no time-out
    // message follows.
    EXPECT_EQ(ClientAuth.Failed, !Each.Sent);
    EXPECT_EQ(ClientAuth.AuthStep, Each.Sent ? AuthStepTicketSent : AuthStepOver);
    if (Each.Sent) {
      ASSERT_EQ(Link.Sent.size(), 1u);
      BitReader Reader(Link.Sent[0].data(), int64_t(Link.Sent[0].size()) * 8);
      ASSERT_EQ(ReadAuthMessageType(Reader), AuthTicketMessageType);
      AuthTicketMessage Message;
      ASSERT_TRUE(ReadAuthTicketMessage(Reader, Message));
      EXPECT_TRUE(Message.Ticket.Equals(ClientAuth.Ticket));
      EXPECT_EQ(Message.Id, AuthClientId);
    }
  }
}

TEST_F(ConnectionAuthTest, NoTicketFromTheSdkStillSendsAnEmptyText) {
  AuthSdk::SetLoggedOn(SdkSide::Client, false);
  RecordedConnection Link(AuthServerId);
  ConnectionAuthState ClientAuth(&Link.Connection, Tickets.get(), AuthRoleSendsTicket);
  ClientAuth.Start();
  // The message still goes out, with 105 bits and no text, and no ticket is asked for or listed.
  ASSERT_EQ(Link.Sent.size(), 1u);
  BitReader Reader(Link.Sent[0].data(), int64_t(Link.Sent[0].size()) * 8);
  ASSERT_EQ(ReadAuthMessageType(Reader), AuthTicketMessageType);
  AuthTicketMessage Message;
  ASSERT_TRUE(ReadAuthTicketMessage(Reader, Message));
  EXPECT_TRUE(Message.Ticket.IsEmpty());
  EXPECT_EQ(AuthSdk::CountCalls(1, 13), 0);
  EXPECT_EQ(Tickets->IssuedTickets.GetCount(), 0);
}

TEST_F(ConnectionAuthTest, TheTimeOutSendsTheFailureOnlyPastItsAge) {
  struct Case {
    uint8_t Role;
    uint8_t FailureType;
  };
  const Case Cases[] = {{AuthRoleChecksTicket, 3}, {AuthRoleSendsTicket, 4}};
  for (const Case& Each : Cases) {
    SCOPED_TRACE(int(Each.Role));
    RecordedConnection Link(AuthClientId);
    // The clock is held before Start, which notes the time the wait is measured from.
    HeldClock Clock(1000.0);
    ConnectionAuthState Auth(&Link.Connection, Tickets.get(), Each.Role);
    Auth.TimeoutSeconds = 30.0f;
    Auth.Start();
    // The checking side sends nothing on Start and the other side sends its ticket, so later
    // counts are compared with this one.
    const size_t AfterStart = Link.Sent.size();
    Clock.Set(1030.0);
    Auth.CheckTimeout();
    EXPECT_EQ(Link.Sent.size(), AfterStart) << "exactly the time-out's age";
    // The age must exceed 30 s: 1030 - 1000 = 30 sends nothing, 30.01 does.
    Clock.Set(1030.01);
    Auth.CheckTimeout();
    ASSERT_EQ(Link.Sent.size(), AfterStart + 1);
    EXPECT_EQ(TypeOf(Link.Sent.back()), Each.FailureType);
    // The failure restarts the wait; once over, nothing is sent.
    Auth.CheckTimeout();
    EXPECT_EQ(Link.Sent.size(), AfterStart + 1);
    Auth.AuthStep = AuthStepOver;
    // An age of almost 970 s is far past the limit, so only the step keeps this quiet.
    Clock.Set(2000.0);
    Auth.CheckTimeout();
    EXPECT_EQ(Link.Sent.size(), AfterStart + 1);
  }
}

TEST_F(ConnectionAuthTest, MessagesOutOfTurnOrCutShortAreLeftAlone) {
  RecordedConnection Link(AuthClientId);
  ConnectionAuthState HostAuth(&Link.Connection, Tickets.get(), AuthRoleChecksTicket);
  BitWriter Writer(AuthTicketMessageBits);
  // This message has 8 x 4 + 113 = 145 bits; the cut below leaves 136, enough for the type but not
  // for the whole body.
  ASSERT_TRUE(WriteAuthTicketMessage(Writer, AuthTicketMessage{String(u"0AFF"), AuthClientId}));
  // Before the wait starts, the ticket is not taken.
  EXPECT_FALSE(HostAuth.ReceiveAuthMessage(Writer.GetData(), Writer.GetNumBits()));
  HostAuth.Start();
  // A message cut short is dropped: nothing is checked or sent.
  EXPECT_FALSE(HostAuth.ReceiveAuthMessage(Writer.GetData(), Writer.GetNumBits() - 9));
  EXPECT_TRUE(Link.Sent.empty());
  // Still waiting: a bad message does not end the exchange, and the whole one is taken below.
  EXPECT_EQ(HostAuth.AuthStep, AuthStepWaitingForTicket);
  // A result is not the checker's to read.
  BitWriter Result(AuthResultMessageBits, true);
  ASSERT_TRUE(WriteAuthResultMessage(Result, AuthResultMessage{1}));
  EXPECT_FALSE(HostAuth.ReceiveAuthMessage(Result.GetData(), Result.GetNumBits()));
  // The whole ticket is checked (the stand-in never issued it) and refused.
  EXPECT_TRUE(HostAuth.ReceiveAuthMessage(Writer.GetData(), Writer.GetNumBits()));
  ASSERT_EQ(Link.Sent.size(), 1u);
  BitReader Reader(Link.Sent[0].data(), int64_t(Link.Sent[0].size()) * 8);
  ASSERT_EQ(ReadAuthMessageType(Reader), AuthResultMessageType);
  AuthResultMessage Answer;
  ASSERT_TRUE(ReadAuthResultMessage(Reader, Answer));
  EXPECT_FALSE(Answer.IsAccepted());
  // One check in all: the early and the cut message never reached the SDK.
  EXPECT_EQ(AuthSdk::CountCalls(1, 14), 1);

  // A client reads a result only on its connection to the host.
  ConnectionAuthState ClientAuth(&Link.Connection, Tickets.get(), AuthRoleSendsTicket);
  ClientAuth.Start();
  EXPECT_FALSE(ClientAuth.ReceiveAuthMessage(Result.GetData(), Result.GetNumBits()));
  EXPECT_EQ(ClientAuth.ReceivedResult, -1);
}

TEST_F(ConnectionAuthTest, FinishingWithoutAuthenticationOnlyWithTheChecksOff) {
  std::vector<int32_t> Finishes;
  RecordedConnection Link(AuthClientId);
  ConnectionAuthState Auth(&Link.Connection, Tickets.get(), AuthRoleChecksTicket);
  Auth.Finished = [&](int32_t Code) { Finishes.push_back(Code); };
  // With the checks on this does nothing, so authentication cannot be skipped.
  Auth.FinishWithoutAuth();
  EXPECT_TRUE(Auth.IsActive());
  EXPECT_TRUE(Finishes.empty());
  Tickets->Enabled = false;
  Auth.FinishWithoutAuth();
  // The second call finds the state inactive and reports nothing, so Finishes holds a single 1.
  Auth.FinishWithoutAuth();
  EXPECT_FALSE(Auth.IsActive());
  EXPECT_EQ(Auth.AuthStep, AuthStepOver);
  EXPECT_EQ(Finishes, (std::vector<int32_t>{1}));
  // Without a connection the code reported is 0 instead of 1.
  ConnectionAuthState Unconnected(nullptr, Tickets.get(), AuthRoleChecksTicket);
  Unconnected.Finished = [&](int32_t Code) { Finishes.push_back(Code); };
  Unconnected.FinishWithoutAuth();
  EXPECT_EQ(Finishes, (std::vector<int32_t>{1, 0}));
  // An inactive state does not start.
  Auth.Start();
  EXPECT_EQ(Auth.AuthStep, AuthStepOver);
}

// The transport's send goes through the peer traffic's own: in the
// socket's send mode, and never to the socket's own address.
TEST_F(ConnectionAuthTest, TheTransportsSendUsesTheSocketsModeAndSkipsItsOwnAddress) {
  ASSERT_TRUE(AuthSdk::AddScriptedPeer(AuthOtherId));
  PlatformPeerSocket Socket(Helper, GetSdkInterface<SdkPeerInterface>(SdkContext10), String(u"Client"),
                            PlatformUniqueId(AuthClientId));
  Socket.Channel = 2;
  const uint8_t Data[3] = {1, 2, 3};
  // Goes through the whole log and keeps the last match, so it gives the latest send; the text is
  // empty when there was none.
  const auto LastSendArguments = [] {
    std::string Last;
    for (const AuthSdk::CallEntry& Entry : AuthSdk::GetCallLog())
      if (Entry.Interface == 10 && Entry.Slot == 0) Last = Entry.Arguments;
    return Last;
  };
  // -1 is no possible count, so a call that leaves Sent untouched shows.
  int32_t Sent = -1;
  for (const int32_t Mode : {2, 0}) {
    SCOPED_TRACE(Mode);
    Socket.SendMode = Mode;
    EXPECT_TRUE(Socket.SendToAddress(Data, 3, Sent, PlatformUserKey(PlatformUniqueId(AuthOtherId), 2)));
    EXPECT_EQ(Sent, 3);
    EXPECT_EQ(Socket.GetLastError(), SocketError::NoError);
    EXPECT_NE(LastSendArguments().find("mode " + std::to_string(Mode)), std::string::npos) << LastSendArguments();
  }
  // The socket's own address: refused before the SDK hears of it.
  const int32_t SendsBefore = AuthSdk::CountCalls(10, 0);
  EXPECT_FALSE(Socket.SendToAddress(Data, 3, Sent, PlatformUserKey(PlatformUniqueId(AuthClientId), 2)));
  EXPECT_EQ(Sent, 0);
  EXPECT_EQ(Socket.GetLastError(), SocketError::InvalidArgument);
  EXPECT_EQ(AuthSdk::CountCalls(10, 0), SendsBefore);
}

TEST_F(ConnectionAuthTest, PeerSocketPacketsGoOnlyToOtherPeers) {
  ASSERT_TRUE(AuthSdk::AddScriptedPeer(AuthOtherId));
  struct Case {
    const char* Name;
    bool WithInterface;
    uint64_t To;
    int32_t Count;
    bool Sent;
  };
  const Case Cases[] = {
      {"another peer", true, AuthOtherId, 3, true},
      {"the socket's own address", true, AuthClientId, 3, false},
      {"no interface", false, AuthOtherId, 3, false},
      {"more than the SDK's packet", true, AuthOtherId, SdkMaxPacketSize + 1, false},
      {"a negative count", true, AuthOtherId, -1, false},
  };
  // One byte more than the largest packet, so the oversized case still points at real memory.
  std::vector<uint8_t> Data(SdkMaxPacketSize + 1, 7);
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    PlatformPeerSocket Socket(Helper, Each.WithInterface ? GetSdkInterface<SdkPeerInterface>(SdkContext10) : nullptr,
                              String(u"Client"), PlatformUniqueId(AuthClientId));
    Socket.Channel = 2;
    int32_t Sent = -1;
    EXPECT_EQ(Socket.SendPacket(Data.data(), Each.Count, Sent, PlatformUserKey(PlatformUniqueId(Each.To), 2)), Each.Sent);
    // A refused packet sets Sent to 0, also for the negative count.
    EXPECT_EQ(Sent, Each.Sent ? Each.Count : 0);
  }
  std::vector<AuthSdk::PeerPacket> Got;
  // The packet may take a moment to arrive: poll up to 200 times with 2 ms between, at least 0.4 s
  // in all.
  for (int32_t Tries = 0; Tries < 200 && Got.empty(); ++Tries) {
    Got = AuthSdk::PeerReceive(AuthOtherId);
    if (Got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One packet from five attempts: the four refused sends add nothing.
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_EQ(Got[0].From, AuthClientId);
  EXPECT_EQ(Got[0].Channel, 2);
}

}  // namespace
