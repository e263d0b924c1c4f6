// The datagram transport on loopback: sockets, clamps, the send path and its
// grace period, the receive step's sorting and handshake, and two
// transports talking.
#include "online/actions/transport/platform_transport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/tasks/task_scheduler.h"
#include "host/world/engine_object.h"
#include "host/world/world.h"
#include "online/actions/testing/scripted_online_service.h"
#include "online/actions/testing/time_bounds.h"
#include "online/actions/testing/transport_testing.h"
#include "platform/performance_counter.h"

namespace {

constexpr int64_t Second = 1000000000;

// A notify target that records what it hears.
class RecordingTarget final : public TransportNotifyTarget {
 public:
  // The answer given to the transport when an unknown sender turns up. Tests that want refusals
  // clear it before the host is initialised.
  bool Accepts = true;
  int32_t Accepted = 0;
  std::vector<std::string> Packets;
  // The connection of the latest callback, whether accepted or heard. It belongs to the transport,
  // so it must not be used after that transport shuts down.
  PlatformConnection* Last = nullptr;
  bool AcceptsConnections() override { return Accepts; }
  void OnConnectionAccepted(PlatformConnection& Connection) override {
    ++Accepted;
    Last = &Connection;
  }
  // Keeps a copy of the payload with its exact length, so zero bytes survive and the test can
  // compare it after the call.
  void OnPacket(PlatformConnection& Connection, const uint8_t* Data, int32_t Count) override {
    Last = &Connection;
    Packets.emplace_back(reinterpret_cast<const char*>(Data), size_t(Count));
  }
};

// A host transport listening on loopback, heard by a recording target.
struct ListeningHost {
  // A constructor cannot use the ASSERT macros, so a failed start is left in Ready for the test to
  // check. Port 0 lets the system pick a free port, which HostAddress later reads from the
  // transport.
  explicit ListeningHost(const TransportSettings& Settings = TransportSettings()) : Host(Settings) {
    String Error;
    int32_t Port = 0;
    Ready = Host.InitAndReadPort(&Target, 0, false, Port, Error);
  }
  PlatformTransport Host;
  RecordingTarget Target;
  bool Ready = false;
};

// LowLevelSend takes its length in bits, hence the factor of 8.
void Send(PlatformConnection& Connection, const std::string& Text) {
  Connection.LowLevelSend(reinterpret_cast<const uint8_t*>(Text.data()), int64_t(Text.size()) * 8);
}

// Ticks both transports until Done holds (at most about two seconds).
template <typename Condition>
bool TickUntil(PlatformTransport& A, PlatformTransport* B, Condition&& Done) {
  // Done is asked after the ticks, so even a condition that already holds costs one tick of each
  // transport.
  for (int32_t Round = 0; Round < 2000; ++Round) {
    A.Tick();
    if (B) B->Tick();
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct LoopbackBindAddresses {
  explicit LoopbackBindAddresses(int32_t Count) {
    DynArray<InternetAddress> List;
    for (int32_t Index = 0; Index < Count; ++Index) List.Add(InternetAddress(0x7F000001u + uint32_t(Index), 0));
    GetSocketService().SetBindAddresses(List);
  }
  ~LoopbackBindAddresses() { GetSocketService().SetBindAddresses(DynArray<InternetAddress>{}); }
};

TEST(TransportTest, AClientGetsASocketPerBindAddressAndAHostOne) {
  LoopbackBindAddresses Bind(2);
  TransportSettings Settings;
  PlatformTransport Client(Settings);
  String Error;
  // Nothing has to answer on port 9, as the checks look at the state right after creation, before
  // a tick has moved the connection out of Resolving.
  ASSERT_TRUE(Client.CreateAndInitConnection(nullptr, String(u"127.0.0.1"), 9, Error));
  ASSERT_NE(Client.GetServerConnection(), nullptr);
  EXPECT_EQ(Client.GetServerConnection()->GetOwnSocketCount(), 2) << "the connection tries them itself";
  EXPECT_EQ(Client.GetSocketCount(), 0);
  EXPECT_EQ(Client.GetServerConnection()->GetMode(), ConnectionMode::Resolving);

  PlatformTransport Host(Settings);
  int32_t Port = 0;
  // The same two bind addresses are still in force, yet the host opens a single socket. Port 0
  // makes the system choose, and Port receives the choice.
  ASSERT_TRUE(Host.InitAndReadPort(nullptr, 0, false, Port, Error));
  EXPECT_EQ(Host.GetSocketCount(), 1);
  EXPECT_GT(Port, 0);
}

TEST(TransportTest, PacketSizeAndOverheadClamps) {
  // Zero, a negative size and a size above 1024 all give 1024, while 512 and 1024 themselves are
  // kept. The failure message prints the input of the case.
  const struct {
    int32_t In, Out;
  } Sizes[] = {{0, 1024}, {1500, 1024}, {2000, 1024}, {512, 512}, {1024, 1024}, {-3, 1024}};
  for (const auto& Case : Sizes) EXPECT_EQ(PlatformConnection::ClampPacketSize(Case.In), Case.Out) << Case.In;
  // A zero overhead is replaced by 28, while a given one such as 40 is kept.
  EXPECT_EQ(PlatformConnection::ClampOverhead(0), 28);
  EXPECT_EQ(PlatformConnection::ClampOverhead(40), 40);
}

TEST(TransportTest, ResolutionGivesCandidatesAndAFailedOneFailsTheConnection) {
  TransportSettings Settings;
  PlatformTransport Client(Settings);
  String Error;
  ASSERT_TRUE(Client.CreateAndInitConnection(nullptr, String(u"127.0.0.1"), 7777, Error));
  PlatformConnection& Connection = *Client.GetServerConnection();
  // The lookup's result is picked up by a tick and not by CreateAndInitConnection, so the mode has
  // to be waited for.
  ASSERT_TRUE(TickUntil(Client, nullptr, [&] { return Connection.GetMode() != ConnectionMode::Resolving; }));
  // Resolved: the one candidate is being tried on an own socket.
  EXPECT_EQ(Connection.GetMode(), ConnectionMode::TryingCandidate);
  // This is the index of the candidate to try after the current one. With a single candidate, 1 is
  // already the end of the list.
  EXPECT_EQ(Connection.GetNextCandidate(), 1);
  ASSERT_TRUE(Connection.GetPeerAddress());
  EXPECT_EQ(std::u16string(Connection.GetPeerAddress()->ToString(true).GetText()), u"127.0.0.1:7777");
  EXPECT_NE(Connection.GetChosenSocket(), nullptr);

  PlatformTransport Other(Settings);
  // Creation succeeds even for text that is no address, since resolution comes later. The failure
  // shows up only through the ticks below.
  ASSERT_TRUE(Other.CreateAndInitConnection(nullptr, String(u"not an address"), 1, Error));
  PlatformConnection& Bad = *Other.GetServerConnection();
  // A failed lookup ends in Settled too, so the mode alone does not tell success from failure: the
  // closed socket state and the recorded failure do.
  ASSERT_TRUE(TickUntil(Other, nullptr, [&] { return Bad.GetMode() == ConnectionMode::Settled; }));
  EXPECT_EQ(Bad.GetSocketState(), ConnectionSocketClosed);
  ASSERT_EQ(Other.GetFailures().GetCount(), 1);
  EXPECT_EQ(Other.GetFailures()[0].Kind, TransportFailureConnectionLost);
}

TEST(TransportTest, NoCandidateLeftFailsAndAPacketInModeSixKeepsSix) {
  TransportSettings Settings;
  PlatformTransport Client(Settings);
  String Error;
  ASSERT_TRUE(Client.CreateAndInitConnection(nullptr, String(u"127.0.0.1"), 7, Error));
  PlatformConnection& Connection = *Client.GetServerConnection();
  // Puts an empty list in place of the lookup's result, so the next tick has nothing to try.
  Connection.SetCandidates(DynArray<SharedRef<InternetAddress>>{});
  // Failing takes two ticks: the first moves the connection to Failed, and the second closes it
  // and leaves it in Settled.
  Connection.Tick();
  EXPECT_EQ(Connection.GetMode(), ConnectionMode::Failed);
  Connection.Tick();
  EXPECT_EQ(Connection.GetMode(), ConnectionMode::Settled);
  EXPECT_EQ(Connection.GetSocketState(), ConnectionSocketClosed);
  // A packet that arrives late must not bring a closed connection back to life. An empty one with
  // no data is enough to check that the mode stays.
  Connection.ReceivedPacket(nullptr, 0);
  EXPECT_EQ(Connection.GetMode(), ConnectionMode::Settled);
}

TEST(TransportTest, ReleasingSocketsKeepsThemInModeOneAndTheChosenOneInModeFive) {
  LoopbackBindAddresses Bind(2);
  TransportSettings Settings;
  for (const ConnectionMode Mode : {ConnectionMode::SingleSocket, ConnectionMode::Answered}) {
    PlatformTransport Client(Settings);
    String Error;
    ASSERT_TRUE(Client.CreateAndInitConnection(nullptr, String(u"127.0.0.1"), 9, Error));
    PlatformConnection& Connection = *Client.GetServerConnection();
    ASSERT_TRUE(TickUntil(Client, nullptr, [&] { return Connection.GetMode() == ConnectionMode::TryingCandidate; }));
    // Remembered before the release, so that the test can tell whether the very same socket is
    // kept and later handed over.
    Socket* Chosen = Connection.GetChosenSocket();
    ASSERT_NE(Chosen, nullptr);
    // Sets the mode directly, so that ReleaseSockets can be checked in each mode without a host
    // that answers.
    Connection.SetMode(Mode);
    Connection.ReleaseSockets();
    if (Mode == ConnectionMode::SingleSocket) {
      // In SingleSocket the release changes nothing: both sockets, one for each bind address, and
      // the one candidate are still there.
      EXPECT_EQ(Connection.GetOwnSocketCount(), 2);
      EXPECT_EQ(Connection.GetCandidateCount(), 1);
    } else {
      // In Answered the list of own sockets is emptied, but the chosen socket must outlive it,
      // because the transport takes it over on the next tick.
      EXPECT_EQ(Connection.GetOwnSocketCount(), 0);
      EXPECT_EQ(Connection.GetCandidateCount(), 0);
      EXPECT_EQ(Connection.GetChosenSocket(), Chosen);
      // Still open: the next tick hands it to the transport.
      InternetAddress Bound;
      EXPECT_TRUE(Chosen->GetAddress(Bound));
      Connection.Tick();
      EXPECT_EQ(Client.GetCurrentSocket(), Chosen);
      EXPECT_EQ(Connection.GetMode(), ConnectionMode::Settled);
    }
  }
}

TEST(TransportTest, ACandidateThatDoesNotAnswerInTimeGivesWayToTheNext) {
  // From here on the clock moves only when the test advances it, so each time-out below falls at
  // an exact reading.
  SetPerformanceCounterOverride(10 * Second);
  TransportSettings Settings;
  PlatformTransport Client(Settings);
  String Error;
  ASSERT_TRUE(Client.CreateAndInitConnection(nullptr, String(u"127.0.0.1"), 9, Error));
  PlatformConnection& Connection = *Client.GetServerConnection();
  // The first value applies while a candidate is being tried and the second otherwise, as the two
  // GetTimeout checks below show.
  Client.SetTimeouts(2.0f, 30.0f);
  DynArray<SharedRef<InternetAddress>> Candidates;
  Candidates.Add(SharedRef<InternetAddress>(new InternetAddress(0x7F000001u, 9)));
  Candidates.Add(SharedRef<InternetAddress>(new InternetAddress(0x7F000001u, 10)));
  // Replaces the lookup's result with two candidates that differ only in their port. Neither has
  // to answer, since the time-out is what is being tested.
  Connection.SetCandidates(Candidates);
  EXPECT_EQ(Connection.GetTimeout(), 30.0f) << "not trying a candidate";
  Connection.Tick();
  ASSERT_EQ(Connection.GetMode(), ConnectionMode::TryingCandidate);
  EXPECT_EQ(Connection.GetTimeout(), 2.0f) << "a link's first time-out";
  // A ConnectTimeout above zero takes the place of the 2 seconds given to SetTimeouts, and setting
  // it back to 0 brings them back.
  Client.ConnectTimeout = 1.5f;
  EXPECT_EQ(Connection.GetTimeout(), 1.5f) << "the transport's own";
  Client.ConnectTimeout = 0.0f;
  // Sets bit 0 so that the test can see it cleared when the candidate is given up.
  Connection.SetFlagBits(1);
  // The candidate was started at 10 s. At 11 s it has used 1 of its 2 seconds and stays; the next
  // advance, to 12.5 s, makes it 2.5 seconds and ends it.
  AdvancePerformanceCounterOverride(Second);
  Connection.Tick();
  EXPECT_EQ(Connection.GetMode(), ConnectionMode::TryingCandidate) << "within its time";
  AdvancePerformanceCounterOverride(Second + Second / 2);
  Connection.Tick();
  EXPECT_EQ(Connection.GetMode(), ConnectionMode::TryNext);
  EXPECT_EQ(Connection.GetFlagWord() & 1, 0);
  // TryNext lasts for one tick: this one starts the second candidate and moves the index to 2, the
  // end of the list. Passing to another candidate is not recorded as a failure.
  Connection.Tick();
  ASSERT_EQ(Connection.GetMode(), ConnectionMode::TryingCandidate);
  EXPECT_EQ(Connection.GetNextCandidate(), 2);
  EXPECT_TRUE(Client.GetFailures().IsEmpty());
  // The second candidate was started at 12.5 s, so at 15.5 s it is past its 2 seconds. With the
  // index at the end of the list, this time-out fails the connection.
  AdvancePerformanceCounterOverride(3 * Second);
  Connection.Tick();
  EXPECT_EQ(Connection.GetMode(), ConnectionMode::Failed) << "no candidate left";
  ASSERT_EQ(Client.GetFailures().GetCount(), 1);
  EXPECT_EQ(Client.GetFailures()[0].Kind, TransportFailureConnectionLost);
  ClearPerformanceCounterOverride();

  // Without a time-out a candidate is tried for as long as it takes.
  PlatformTransport Patient(Settings);
  ASSERT_TRUE(Patient.CreateAndInitConnection(nullptr, String(u"127.0.0.1"), 9, Error));
  // Patient gets no SetTimeouts call and no ConnectTimeout, so no limit applies to its candidate.
  Patient.GetServerConnection()->SetCandidates(Candidates);
  Patient.GetServerConnection()->Tick();
  SetPerformanceCounterOverride(1000 * Second);
  Patient.GetServerConnection()->Tick();
  ClearPerformanceCounterOverride();
  EXPECT_EQ(Patient.GetServerConnection()->GetMode(), ConnectionMode::TryingCandidate);
}

TEST(TransportConcurrency, TheReceiveThreadStopsWhenTheServerConnectionFails) {
  TransportSettings Settings;
  Settings.ReceiveThread = true;
  Settings.ThreadTimes = ReceiveThreadTimes{0.002, 0.0005, 0.001};
  PlatformTransport Client(Settings);
  String Error;
  ASSERT_TRUE(Client.CreateAndInitConnection(nullptr, String(u"127.0.0.1"), 9, Error));
  ASSERT_TRUE(Client.IsReceiveThreadRunning());
  ASSERT_TRUE(Client.GetRing()->IsRunning());
  // With an empty list, the tick below takes the connection straight to Failed while the receive
  // thread is still running.
  Client.GetServerConnection()->SetCandidates(DynArray<SharedRef<InternetAddress>>{});
  Client.Tick();  // no candidate: mode 7
  ASSERT_EQ(Client.GetServerConnection()->GetMode(), ConnectionMode::Failed);
  bool Stopped = false;
  // The receive thread notices the failure in its own time, so its end is polled for, with a limit
  // of about two seconds.
  for (int32_t Try = 0; Try < 2000 && !Stopped; ++Try) {
    Stopped = !Client.GetRing()->IsRunning();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(Stopped);
  // The ring stops by itself after the failure, but the transport's own view of the thread is
  // checked only once Shutdown has run.
  Client.Shutdown();
  EXPECT_FALSE(Client.IsReceiveThreadRunning());
}

// The grace rule of the send path, on a manual clock.
TEST(TransportTest, SendErrorsActOnlyAfterTheGracePeriod) {
  // One run of the send path. ErrorTimes are the clock readings, in seconds, at which an error
  // with Code is reported; Expected and Failures are checked after the last of them.
  struct Case {
    const char* Name;
    float Grace;
    bool SingleSocket;
    int32_t Candidates;
    int32_t Code;
    std::vector<double> ErrorTimes;
    ConnectionMode Expected;
    int32_t Failures;
  };
  // With a grace of 5, errors at 10 and 12 are 2 seconds apart and change nothing. A third at 15
  // is exactly 5 seconds after the first and acts, so reaching the grace is enough. The connection
  // then moves on to another candidate if it may, and fails if it is in single socket mode or has
  // none left.
  const Case Cases[] = {
      {"within the grace", 5.0f, false, 2, 10, {10.0, 12.0}, ConnectionMode::TryingCandidate, 0},
      {"after the grace, next candidate", 5.0f, false, 2, 10, {10.0, 12.0, 15.0}, ConnectionMode::TryNext, 0},
      {"grace 0 acts at once", 0.0f, false, 2, 10, {10.0}, ConnectionMode::TryNext, 0},
      {"code 7 never acts", 0.0f, false, 2, 7, {10.0, 20.0}, ConnectionMode::TryingCandidate, 0},
      {"single socket fails with candidates left", 0.0f, true, 2, 10, {10.0}, ConnectionMode::Failed, 1},
      {"no candidate left fails", 0.0f, false, 0, 10, {10.0}, ConnectionMode::Failed, 1},
  };
  for (const Case& Test : Cases) {
    TransportSettings Settings;
    Settings.GracePeriod = Test.Grace;
    Settings.SingleSocketMode = Test.SingleSocket;
    PlatformTransport Client(Settings);
    String Error;
    // Prepares a client transport without making a server connection. The test then makes its own
    // connection, so that it can set the candidates and the mode by hand.
    ASSERT_TRUE(Client.InitBase(true, 0, false, Error));
    // Declared after Client and so destroyed before it, since the connection refers to its
    // transport.
    PlatformConnection Connection(Client);
    DynArray<SharedRef<InternetAddress>> Candidates;
    for (int32_t Index = 0; Index < Test.Candidates; ++Index)
      Candidates.Add(GetSocketService().CreateInternetAddress(0x7F000001u, 9 + Index));
    Connection.SetCandidates(Candidates);
    Connection.SetMode(Test.SingleSocket ? ConnectionMode::SingleSocket : ConnectionMode::TryingCandidate);
    for (double Time : Test.ErrorTimes) {
      // Turns the seconds of the table into counter units before each error, so the grace period
      // is measured on the manual clock.
      SetPerformanceCounterOverride(int64_t(Time * double(Second)));
      Connection.HandleSendError(SendResult{0, Test.Code});
    }
    ClearPerformanceCounterOverride();
    EXPECT_EQ(Connection.GetMode(), Test.Expected) << Test.Name;
    EXPECT_EQ(Client.GetFailures().GetCount(), Test.Failures) << Test.Name;
  }
}

TEST(TransportTest, ASuccessWhileAnErrorIsPendingClosesTheWindow) {
  TransportSettings Settings;
  PlatformTransport Client(Settings);
  String Error;
  ASSERT_TRUE(Client.InitBase(true, 0, false, Error));
  PlatformConnection Connection(Client);
  SetPerformanceCounterOverride(10 * Second);
  Connection.HandleSendError(SendResult{0, 10});
  EXPECT_EQ(Connection.GetFirstSendErrorTime(), 10.0);
  // The first field is the number of bytes sent and the second the error code, so this is a
  // success. It sets the first error time back to 0.0, the value that stands for no pending error,
  // and a later error starts a new grace period.
  Connection.HandleSendError(SendResult{5, 0});
  EXPECT_EQ(Connection.GetFirstSendErrorTime(), 0.0);
  ClearPerformanceCounterOverride();
}

// A raw socket that plays a host or an unknown sender.
struct RawPeer {
  Socket* Sock = nullptr;
  InternetAddress Address;
  // Binding to port 0 lets the system choose, and GetAddress then fills Address with the real
  // port, which tests use to send to this peer and to look up its connection.
  RawPeer() {
    Sock = GetSocketService().CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"peer"));
    Sock->Bind(InternetAddress(0x7F000001u, 0));
    Sock->GetAddress(Address);
    Sock->EnableOptionA();
  }
  ~RawPeer() { GetSocketService().DestroySocket(Sock); }
  void SendBytes(const InternetAddress& To, const std::vector<uint8_t>& Bytes) {
    int32_t Sent = 0;
    Sock->SendTo(Bytes.data(), int32_t(Bytes.size()), Sent, To);
  }
  // Polls for about half a second and returns the first datagram found. An empty vector means that
  // none came, so each check that nothing was sent costs the full wait.
  std::vector<uint8_t> Receive() {
    uint8_t Buffer[2048];
    int32_t Read = 0;
    InternetAddress From;
    for (int32_t Try = 0; Try < 500; ++Try) {
      if (Sock->RecvFrom(Buffer, sizeof(Buffer), Read, From)) return std::vector<uint8_t>(Buffer, Buffer + Read);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  }
};

// A client transport's connection to a raw peer.
struct ConnectionToPeer {
  // Sender is handed to Connection, so it has to be declared first. Members are destroyed in the
  // reverse order, which ends the connection before its transport and the peer's socket.
  explicit ConnectionToPeer(const TransportSettings& Settings) : Sender(Settings), Connection(Sender) {
    String Error;
    Ready = Sender.InitBase(true, 0, false, Error);
    // Takes the peer's address as it is, so there is no lookup and no list of candidates to go
    // through before sending.
    Connection.InitFromAddressObject(Receiver.Address, 0, 0);
  }
  PlatformTransport Sender;
  RawPeer Receiver;
  PlatformConnection Connection;
  bool Ready = false;
};

// Refuses every unknown sender, moving the manual clock on by Step each time
// it is asked.
struct ClockMovingTarget final : TransportNotifyTarget {
  explicit ClockMovingTarget(int64_t StepIn) : Step(StepIn) {}
  // The transport asks this for each datagram from an unknown sender, which lets the clock move in
  // the middle of a receive step, where the test itself has no control.
  bool AcceptsConnections() override {
    AdvancePerformanceCounterOverride(Step);
    return false;
  }
  void OnConnectionAccepted(PlatformConnection&) override {}
  void OnPacket(PlatformConnection&, const uint8_t*, int32_t) override {}
  int64_t Step;
};

// The loopback address with the port the host really got. Since tests ask for port 0, this is
// useful only after a successful init.
InternetAddress HostAddress(PlatformTransport& Host) { return InternetAddress(0x7F000001u, Host.GetLocalPort()); }

TEST(TransportTest, AFailureInSingleSocketModeFailsAndTheTextsNameBothEnds) {
  TransportSettings Settings;
  ConnectionToPeer Link(Settings);
  ASSERT_TRUE(Link.Ready);
  PlatformConnection& Connection = Link.Connection;
  EXPECT_EQ(Connection.GetPeerAddressText(true), Link.Receiver.Address.ToString(true));
  EXPECT_EQ(Connection.GetPeerAddressText(false), Link.Receiver.Address.ToString(false));
  EXPECT_FALSE(Link.Sender.GetLocalAddressText().IsEmpty());
  // Gives the connection a player, so that the checks below can look for the player's text beside
  // the local address in the description.
  Connection.SetPlayerId(MakeScriptedId(5));
  const std::u16string Text(Connection.Describe().GetText());
  EXPECT_NE(Text.find(Link.Sender.GetLocalAddressText().GetText()), std::u16string::npos) << "the local address";
  EXPECT_NE(Text.find(MakeScriptedId(5)->ToString().GetText()), std::u16string::npos) << "the player";
  // A reported failure acts at once: one call moves the connection to Failed and records one
  // failure, with no second error needed.
  Connection.HandleFailure(int32_t(SocketError::TimedOut));
  EXPECT_EQ(Connection.GetMode(), ConnectionMode::Failed);
  EXPECT_EQ(Link.Sender.GetFailures().GetCount(), 1);

  // The failure names the transport's world.
  World* Home = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
  Link.Sender.SetWorld(Home);
  EXPECT_EQ(Link.Sender.GetWorld(), Home);
  Home->MarkForDisposal();

  // This transport was never initialised, so it has no socket to take a local address from.
  PlatformTransport Unbound(Settings);
  EXPECT_TRUE(Unbound.GetLocalAddressText().IsEmpty());
}

TEST(TransportReceiveTest, AnUnknownSenderIsAcceptedOnlyThroughTheHandshake) {
  TransportSettings Settings;
  PlatformTransport Host(Settings);
  RecordingTarget Target;
  String Error;
  int32_t Port = 0;
  ASSERT_TRUE(Host.InitAndReadPort(&Target, 0, false, Port, Error));
  RawPeer Peer;
  // Data and a forged answer from an unknown sender open nothing.
  Peer.SendBytes(HostAddress(Host), {0, 'x'});
  // Has the right kind and length, but its cookie bytes are all 0xAB and were not issued by the
  // host.
  std::vector<uint8_t> Forged(1 + HandshakeCookieBytes, 0xAB);
  Forged[0] = uint8_t(TransportPacketKind::Response);
  Peer.SendBytes(HostAddress(Host), Forged);
  // The test expects nothing to happen, so there is no condition to wait for; it gives the host a
  // fixed number of ticks instead.
  for (int32_t Round = 0; Round < 50; ++Round) Host.Tick();
  EXPECT_EQ(Host.GetConnectionCount(), 0);
  EXPECT_EQ(Target.Accepted, 0);

  std::vector<uint8_t> Cookie(HandshakeCookieBytes);
  // Plays the client's side of the handshake and stores the cookie, which the move to a new
  // address needs further down.
  ASSERT_TRUE(AcceptPeerThroughHandshake(Host, *Peer.Sock, Cookie.data()));
  EXPECT_EQ(Target.Accepted, 1);
  ASSERT_EQ(Host.GetConnectionCount(), 1);
  EXPECT_EQ(Host.GetConnection(0)->GetHandshakeState(), ConnectionHandshakeAccepted);
  EXPECT_TRUE(Host.GetConnection(0)->GetNameField().IsNone()) << "no object bound yet";
  EXPECT_EQ(Host.GetConnection(0)->GetOwner(), nullptr);
  EXPECT_FALSE(Host.GetConnection(0)->GetPlayerId().IsValid()) << "a plain transport reports no player";
  EXPECT_EQ(Peer.Receive(), std::vector<uint8_t>{uint8_t(TransportPacketKind::Welcome)});
  // The leading 0 is the kind byte of a data packet. The transport takes it off, so the target
  // hears just the two letters.
  Peer.SendBytes(HostAddress(Host), {0, 'h', 'i'});
  ASSERT_TRUE(TickUntil(Host, nullptr, [&] { return !Target.Packets.empty(); }));
  EXPECT_EQ(Target.Packets[0], "hi");

  // The same client from a new address, holding its cookie: the connection moves.
  RawPeer Moved;
  std::vector<uint8_t> Challenge;
  // To the host a new socket is a stranger, so it has to ask for a challenge of its own before it
  // can claim the old connection.
  Moved.SendBytes(HostAddress(Host), {uint8_t(TransportPacketKind::Hello)});
  for (int32_t Try = 0; Try < 200 && Challenge.empty(); ++Try) {
    Host.Tick();
    Challenge = Moved.Receive();
  }
  ASSERT_EQ(Challenge.size(), size_t(1 + HandshakeCookieBytes));
  // A restart is the kind byte, the cookie just issued to the new address and then the cookie of
  // the old connection. The first shows that the sender receives at its new address, the second
  // which connection it means.
  std::vector<uint8_t> Restart = Challenge;
  Restart[0] = uint8_t(TransportPacketKind::Restart);
  Restart.insert(Restart.end(), Cookie.begin(), Cookie.end());
  Moved.SendBytes(HostAddress(Host), Restart);
  ASSERT_TRUE(TickUntil(Host, nullptr, [&] { return Host.FindConnection(Moved.Address) != nullptr; }));
  EXPECT_EQ(Host.GetConnectionCount(), 1) << "moved, not added";
  // The old address must be forgotten with the move, or datagrams from it would still find the
  // connection.
  EXPECT_EQ(Host.FindConnection(Peer.Address), nullptr);
}

TEST(TransportReceiveTest, AnAnswerCarriesItsConnectionsFirstPayload) {
  ListeningHost Listening;
  ASSERT_TRUE(Listening.Ready);
  PlatformTransport& Host = Listening.Host;
  RecordingTarget& Target = Listening.Target;
  // The challenge of Peer, with Tail after the kind byte and the cookie(s).
  const auto Challenge = [&Host](RawPeer& Peer) {
    std::vector<uint8_t> Got;
    Peer.SendBytes(HostAddress(Host), {uint8_t(TransportPacketKind::Hello)});
    // The host has to tick before it can answer, and Receive waits on its own, so the two take
    // turns until the challenge arrives.
    for (int32_t Try = 0; Try < 200 && Got.empty(); ++Try) {
      Host.Tick();
      Got = Peer.Receive();
    }
    return Got;
  };
  RawPeer Peer;
  std::vector<uint8_t> Answer = Challenge(Peer);
  ASSERT_EQ(Answer.size(), size_t(1 + HandshakeCookieBytes));
  // Copied before Answer gets its new kind byte and payload, because the restart further down has
  // to repeat this cookie exactly.
  const std::vector<uint8_t> Cookie(Answer.begin() + 1, Answer.end());
  // A challenge becomes its answer by a change of the kind byte: the cookie goes back untouched,
  // and whatever follows it is the first payload.
  Answer[0] = uint8_t(TransportPacketKind::Response);
  Answer.insert(Answer.end(), {'h', 'i'});
  Peer.SendBytes(HostAddress(Host), Answer);
  // The payload travels in the same datagram as the answer, so when the target has heard it the
  // connection has been accepted as well.
  ASSERT_TRUE(TickUntil(Host, nullptr, [&] { return !Target.Packets.empty(); }));
  ASSERT_EQ(Host.GetConnectionCount(), 1);
  EXPECT_EQ(Target.Accepted, 1);
  EXPECT_EQ(Target.Packets, std::vector<std::string>{"hi"});
  EXPECT_EQ(Target.Last, Host.GetConnection(0)) << "the new connection hears it";

  // The same client from a new address: the moved connection hears what
  // follows both cookies.
  RawPeer Moved;
  std::vector<uint8_t> Restart = Challenge(Moved);
  ASSERT_EQ(Restart.size(), size_t(1 + HandshakeCookieBytes));
  Restart[0] = uint8_t(TransportPacketKind::Restart);
  Restart.insert(Restart.end(), Cookie.begin(), Cookie.end());
  Restart.insert(Restart.end(), {'m', 'o', 'v', 'e', 'd'});
  Peer.Receive();  // the first welcome
  Moved.SendBytes(HostAddress(Host), Restart);
  ASSERT_TRUE(TickUntil(Host, nullptr, [&] { return Target.Packets.size() == 2; }));
  EXPECT_EQ(Target.Packets[1], "moved");
  EXPECT_EQ(Target.Last, Host.GetConnection(0));
  EXPECT_EQ(Host.FindConnection(Moved.Address), Host.GetConnection(0));
  EXPECT_EQ(Host.GetConnectionCount(), 1);
  EXPECT_EQ(Target.Accepted, 1) << "a move is no new connection";
}

TEST(TransportReceiveTest, ReceiveTimeStampsAreTicksRoundedDownOrTheBatchsOwnReading) {
  TransportSettings Settings;
  Settings.ReceiveTimeStamps = true;
  // With 10 ticks a second and an offset of -3, a time of 1.26 s becomes 12.6 - 3 = 9.6 and is
  // stamped 9. A time of 0.25 s becomes 2.5 - 3 = -0.5 and is stamped -1, where cutting off the
  // fraction would give 0.
  Settings.TimeStampTicksPerSecond = 10.0;
  Settings.TimeStampOffset = -3.0;
  ListeningHost Listening(Settings);
  ASSERT_TRUE(Listening.Ready);
  PlatformTransport& Host = Listening.Host;
  RawPeer Peer;
  ASSERT_TRUE(AcceptPeerThroughHandshake(Host, *Peer.Sock));
  const PlatformConnection& Connection = *Host.GetConnection(0);
  // The rows share one connection and run in order, and the third relies on it: a time of 0.0
  // leaves the stamp alone, so the -1 of the second row is still there. The batch row keeps 1.5 s
  // as 1500000000 nanoseconds, without the tick rate or the offset.
  const struct {
    const char* Name;
    double Time;
    bool FromBatch;
    int64_t Value;
    bool Converted;
  } Cases[] = {
      {"ticks", 1.26, false, 9, true},                    // 12.6 - 3
      {"below zero rounds down", 0.25, false, -1, true},  // -0.5
      {"no time leaves the stamp", 0.0, false, -1, true},
      {"batch", 1.5, true, 1500000000, false},
  };
  for (const auto& Case : Cases) {
    ReceivedItem Item;
    // An item finds its connection by the sender's address, so it has to carry the address that
    // went through the handshake.
    Item.Sender = SharedRef<NetworkAddress>(new InternetAddress(Peer.Address));
    // The literal is a zero byte, the kind of a data packet, followed by x. The length is given
    // because the text starts with its own terminator.
    Item.Data.Append(reinterpret_cast<const uint8_t*>("\0x"), 2);
    Item.ReceiveTime = Case.Time;
    // Hands the item in directly, without a socket, so that the test can choose its receive time.
    ASSERT_TRUE(Host.HandleReceivedItem(Item, Case.FromBatch)) << Case.Name;
    EXPECT_EQ(Connection.GetReceiveTimeStamp().Value, Case.Value) << Case.Name;
    EXPECT_EQ(Connection.GetReceiveTimeStamp().Converted, Case.Converted) << Case.Name;
  }
  EXPECT_EQ(Listening.Target.Packets.size(), std::size(Cases)) << "each was delivered";

  // Off: nothing is stamped.
  ListeningHost Off;
  ASSERT_TRUE(Off.Ready);
  PlatformTransport& Plain = Off.Host;
  RawPeer Other;
  ASSERT_TRUE(AcceptPeerThroughHandshake(Plain, *Other.Sock));
  ReceivedItem Item;
  Item.Sender = SharedRef<NetworkAddress>(new InternetAddress(Other.Address));
  Item.Data.Append(reinterpret_cast<const uint8_t*>("\0x"), 2);
  Item.ReceiveTime = 4.0;
  ASSERT_TRUE(Plain.HandleReceivedItem(Item));
  EXPECT_EQ(Plain.GetConnection(0)->GetReceiveTimeStamp().Value, 0);
  EXPECT_FALSE(Plain.GetConnection(0)->GetReceiveTimeStamp().Converted);
}

TEST(TransportConcurrency, TheReceiveThreadsTimesStampTheirConnections) {
  TransportSettings Settings;
  Settings.ReceiveThread = true;
  Settings.ReceiveTimeStamps = true;
  ListeningHost Listening(Settings);
  ASSERT_TRUE(Listening.Ready);
  PlatformTransport& Host = Listening.Host;
  RecordingTarget& Target = Listening.Target;
  ASSERT_TRUE(Host.IsReceiveThreadRunning());
  RawPeer Peer;
  ASSERT_TRUE(AcceptPeerThroughHandshake(Host, *Peer.Sock));
  // Read before the datagram is sent, so it is a lower bound for the time the receive thread puts
  // on it.
  const double Before = PlatformTransport::Now();
  Peer.SendBytes(HostAddress(Host), {0, 'x'});
  ASSERT_TRUE(TickUntil(Host, nullptr, [&] { return !Target.Packets.empty(); }));
  const ReceiveTimeStamp& Stamp = Host.GetConnection(0)->GetReceiveTimeStamp();
  EXPECT_TRUE(Stamp.Converted);
  // Turns the ticks back into seconds, so that the stamp can be compared with the transport's own
  // clock. The settings of this test leave the offset alone.
  const double Seconds = double(Stamp.Value) / Settings.TimeStampTicksPerSecond;
  // Rounding down to a tick can put the stamp a little before the real arrival, hence the
  // millisecond of slack. The upper bound needs none, as rounding never raises the stamp.
  EXPECT_GE(Seconds, Before - 0.001);
  EXPECT_LE(Seconds, PlatformTransport::Now());
}

TEST(TransportReceiveTest, ARefusingNotifyTargetCountsAndDropsUnknownSenders) {
  TransportSettings Settings;
  PlatformTransport Host(Settings);
  RecordingTarget Target;
  Target.Accepts = false;
  String Error;
  int32_t Port = 0;
  ASSERT_TRUE(Host.InitAndReadPort(&Target, 0, false, Port, Error));
  RawPeer Peer;
  for (int32_t Index = 0; Index < 3; ++Index) Peer.SendBytes(HostAddress(Host), {uint8_t(TransportPacketKind::Hello)});
  // A refused hello is counted both as an unknown sender and as refused, so the two counters agree
  // at 3.
  ASSERT_TRUE(TickUntil(Host, nullptr, [&] { return Host.GetStatistics().RefusedUnknown == 3; }));
  EXPECT_EQ(Host.GetStatistics().UnknownSenders, 3);
  EXPECT_TRUE(Peer.Receive().empty()) << "no challenge was sent";
}

TEST(TransportReceiveTest, WithoutAHandshakeKeyNoUnknownSenderIsChallengedOrAccepted) {
  TransportSettings Settings;
  PlatformTransport Host(Settings);
  // Dropped before the host starts to listen, so no datagram can be handled while a key is still
  // present.
  Host.DropHandshakeSecretForTesting();
  RecordingTarget Target;
  String Error;
  int32_t Port = 0;
  ASSERT_TRUE(Host.InitAndReadPort(&Target, 0, false, Port, Error));
  RawPeer Peer;
  // A hello, then an answer carrying the cookie an all-zero key would give.
  Peer.SendBytes(HostAddress(Host), {uint8_t(TransportPacketKind::Hello)});
  std::vector<uint8_t> Answer(1 + HandshakeCookieBytes, 0);
  Answer[0] = uint8_t(TransportPacketKind::Response);
  // The peer's address with its port is the text that goes into the hash. Its length is given in
  // bytes, two for each char16_t, and the digest is written right behind the kind byte of the
  // answer.
  const String Text = Peer.Address.ToString(true);
  unsigned int Length = HandshakeCookieBytes;
  const uint8_t ZeroKey[32] = {};
  HMAC(EVP_sha1(), ZeroKey, int(sizeof(ZeroKey)), reinterpret_cast<const unsigned char*>(Text.GetText()),
       size_t(Text.GetLength()) * sizeof(char16_t), Answer.data() + 1, &Length);
  Peer.SendBytes(HostAddress(Host), Answer);
  // Both datagrams count as unknown senders, so a count of 2 means both were read. The extra ticks
  // then leave room for a late challenge or connection to show up.
  ASSERT_TRUE(TickUntil(Host, nullptr, [&] { return Host.GetStatistics().UnknownSenders == 2; }));
  for (int32_t Round = 0; Round < 20; ++Round) Host.Tick();
  EXPECT_TRUE(Peer.Receive().empty()) << "no challenge was sent";
  EXPECT_EQ(Host.GetConnectionCount(), 0);
  EXPECT_EQ(Target.Accepted, 0);
}

TEST(TransportReceiveTest, FloodChecksRunEvery128DatagramsAndTheClockEvery8Items) {
  TransportSettings Settings;
  Settings.FloodDetection = true;
  // The deadline is far away, so the clock is read but does not end the step before all the
  // datagrams are taken in.
  Settings.MaxReceiveTime = 1000.0;
  // An interval of 5 works as 8: the 130 items give 130 / 8 = 16 clock reads, where an interval of
  // 5 would give 26.
  Settings.TimeCheckInterval = 5;
  PlatformTransport Host(Settings);
  RecordingTarget Target;
  Target.Accepts = false;
  String Error;
  int32_t Port = 0;
  ASSERT_TRUE(Host.InitAndReadPort(&Target, 0, false, Port, Error));
  RawPeer Peer;
  // Two more than the 128 of a check period: the 128th datagram sets the flag, and the last two
  // are the ones dropped by it.
  for (int32_t Index = 0; Index < 130; ++Index) Peer.SendBytes(HostAddress(Host), {0, 1});
  // All the datagrams should be waiting in the socket before the step begins, because the checks
  // are about what a single step does with them.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Host.ReceiveStep();
  const ReceiveStatistics& Stats = Host.GetStatistics();
  EXPECT_EQ(Stats.UnknownSenders, 128) << "the 128th set the drop flag";
  EXPECT_EQ(Stats.FloodDropped, 2);
  EXPECT_TRUE(Stats.DropUnknownSenders);
  EXPECT_EQ(Stats.ClockReads, 130 / 8);
  // A quiet step clears it.
  Host.ReceiveStep();
  Host.ReceiveStep();
  EXPECT_FALSE(Host.GetStatistics().DropUnknownSenders);
}

TEST(TransportReceiveTest, AStepEndsByItsDeadline) {
  TransportSettings Settings;
  Settings.MaxReceiveTime = 1.0;
  // With an interval of 1 the clock is looked at after each item, so the step can end right after
  // the first.
  Settings.TimeCheckInterval = 1;
  String Error;
  int32_t Port = 0;
  RawPeer Peer;
  // The clock stands still, then jumps past the deadline at once.
  SetPerformanceCounterOverride(100 * Second);
  // The step starts at 100 s and may run until 101 s. The first datagram moves the clock to 102 s,
  // so the step ends there and leaves the other nine unread.
  ClockMovingTarget Jumper(2 * Second);
  PlatformTransport Jumping(Settings);
  ASSERT_TRUE(Jumping.InitAndReadPort(&Jumper, 0, false, Port, Error));
  for (int32_t Index = 0; Index < 10; ++Index) Peer.SendBytes(HostAddress(Jumping), {0, 1});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Jumping.ReceiveStep();
  ClearPerformanceCounterOverride();
  EXPECT_EQ(Jumping.GetStatistics().StepsEndedByDeadline, 1);
  EXPECT_EQ(Jumping.GetStatistics().UnknownSenders, 1) << "one item, then the deadline";
}

TEST(TransportReceiveTest, PacketHandlerComponentsTickAfterTheirIntervalWithinAStep) {
  TransportSettings Settings;
  Settings.PacketHandlerTickInterval = 1.0;
  String Error;
  int32_t Port = 0;
  RawPeer Peer;
  // Every item moves the clock on by 0.6 s: with the step starting at 100 s
  // the ticks fall after items 2 (101.2 s) and 4 (102.4 s).
  SetPerformanceCounterOverride(100 * Second);
  // The interval starts again at each tick. After the tick at 101.2 s, item 3 comes 0.6 s later
  // and is too early, item 4 makes it 1.2 s and ticks, and item 5 is again only 0.6 s further on.
  ClockMovingTarget Stepper(Second * 6 / 10);
  PlatformTransport Host(Settings);
  ASSERT_TRUE(Host.InitAndReadPort(&Stepper, 0, false, Port, Error));
  auto SendFive = [&] {
    for (int32_t Index = 0; Index < 5; ++Index) Peer.SendBytes(HostAddress(Host), {0, 1});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  SendFive();
  Host.ReceiveStep();
  EXPECT_EQ(Host.GetStatistics().PacketHandlerTicks, 0) << "no component registered";

  int32_t Ticks = 0;
  // The list of components is shared by the process and the lambda refers to a local, so the
  // handle is kept to take it out before the test ends.
  const uint64_t Handle = GetPacketHandlerComponents().AddLambda([&Ticks] { ++Ticks; });
  // Back to 100 s, so that the second five datagrams run through the times worked out above.
  SetPerformanceCounterOverride(100 * Second);
  SendFive();
  Host.ReceiveStep();
  GetPacketHandlerComponents().RemoveByHandle(Handle);
  ClearPerformanceCounterOverride();
  // Both rounds count here, five datagrams each, while the two ticks come from the second round
  // alone.
  EXPECT_EQ(Host.GetStatistics().UnknownSenders, 10);
  EXPECT_EQ(Ticks, 2);
  EXPECT_EQ(Host.GetStatistics().PacketHandlerTicks, 2);
}

TEST(TransportReceiveTest, AClientSkipsOverlongDatagramsOfOtherSendersAndAHostGoesOn) {
  for (const bool Client : {true, false}) {
    TransportSettings Settings;
    PlatformTransport Transport(Settings);
    RecordingTarget Target;
    String Error;
    int32_t Port = 0;
    if (Client) {
      ASSERT_TRUE(Transport.CreateAndInitConnection(&Target, String(u"127.0.0.1"), 9, Error));
      // A client has a chosen socket only once it is trying its candidate, so this must hold
      // before the active socket is asked for.
      ASSERT_TRUE(TickUntil(Transport, nullptr, [&] {
        return Transport.GetServerConnection()->GetMode() == ConnectionMode::TryingCandidate;
      }));
    } else {
      ASSERT_TRUE(Transport.InitAndReadPort(&Target, 0, false, Port, Error));
    }
    Socket* Sock = Transport.GetActiveSocket();
    ASSERT_NE(Sock, nullptr);
    InternetAddress Local;
    ASSERT_TRUE(Sock->GetAddress(Local));
    RawPeer Stranger;
    // 1500 bytes are more than the largest packet size of 1024, so reading this datagram gives a
    // too-long error and no item.
    Stranger.SendBytes(InternetAddress(0x7F000001u, Local.GetPort()), std::vector<uint8_t>(1500, 0));
    // A hello of normal size behind the long one shows whether the same step goes on reading after
    // the error.
    Stranger.SendBytes(InternetAddress(0x7F000001u, Local.GetPort()), {uint8_t(TransportPacketKind::Hello)});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Transport.ReceiveStep();
    EXPECT_EQ(Transport.GetStatistics().TooLongErrors, 1) << Client;
    EXPECT_EQ(Transport.GetStatistics().OtherErrors, 0) << Client;
    EXPECT_EQ(Transport.GetStatistics().UnknownSenders, 1) << "the step went on: " << Client;
    if (Client) {
      // The long datagram did not come from the server, so it must not start an error period on
      // the server connection.
      EXPECT_EQ(Transport.GetServerConnection()->GetFirstReceiveErrorTime(), 0.0);
    }
  }
}

TEST(TransportEndToEnd, ClientAndHostTalkOnLoopback) {
  // Runs the same talk twice, first with the datagrams read in the tick and then with a receive
  // thread, since both ways must deliver the same packets.
  for (const bool ReceiveThread : {false, true}) {
    TransportSettings Settings;
    Settings.ReceiveThread = ReceiveThread;
    Settings.ThreadTimes = ReceiveThreadTimes{0.002, 0.0005, 0.001};
    PlatformTransport Host(Settings);
    RecordingTarget HostTarget;
    String Error;
    int32_t Port = 0;
    ASSERT_TRUE(Host.InitAndReadPort(&HostTarget, 0, false, Port, Error));
    EXPECT_EQ(Host.IsReceiveThreadRunning(), ReceiveThread);

    PlatformTransport Client(Settings);
    RecordingTarget ClientTarget;
    String Text;
    ASSERT_TRUE(Client.CreateAndInitConnection(&ClientTarget, String(u"127.0.0.1"), Port, Error));
    PlatformConnection& Server = *Client.GetServerConnection();
    // Both sides have to tick, as the handshake needs answers from each in turn. Settled also
    // stands for a closed connection, so the accepted count is checked next.
    ASSERT_TRUE(TickUntil(Client, &Host, [&] { return Server.GetMode() == ConnectionMode::Settled; }));
    ASSERT_EQ(HostTarget.Accepted, 1);
    PlatformConnection& Accepted = *HostTarget.Last;
    // Once settled, the socket the connection had chosen has become the transport's own.
    EXPECT_EQ(Client.GetCurrentSocket(), Server.GetChosenSocket());

    for (int32_t Index = 0; Index < 5; ++Index) Send(Server, "c" + std::to_string(Index));
    for (int32_t Index = 0; Index < 5; ++Index) Send(Accepted, "h" + std::to_string(Index));
    ASSERT_TRUE(TickUntil(Client, &Host, [&] { return HostTarget.Packets.size() == 5 && ClientTarget.Packets.size() == 5; }));
    // Checks the order as well as the number: packets are compared by position, each side against
    // the letters the other one sent.
    for (int32_t Index = 0; Index < 5; ++Index) {
      EXPECT_EQ(HostTarget.Packets[size_t(Index)], "c" + std::to_string(Index));
      EXPECT_EQ(ClientTarget.Packets[size_t(Index)], "h" + std::to_string(Index));
    }
    Client.Shutdown();
    Host.Shutdown();
    EXPECT_FALSE(Host.IsReceiveThreadRunning());
    EXPECT_EQ(Host.GetCurrentSocket(), nullptr);
    EXPECT_EQ(Host.GetConnectionCount(), 0);
  }
}

TEST(TransportConcurrency, AsynchronousSendsArriveInCallOrder) {
  ThreadPool* Pool = GetTaskScheduler().CreateThreadPool(TaskThreadAny, 3, 0x20000, 5);
  ASSERT_NE(Pool, nullptr);
  {
    // The inner scope ends the connection and its transport before the pool whose workers carry
    // out the sends is destroyed.
    TransportSettings Settings;
    Settings.AsyncSends = true;
    ConnectionToPeer Link(Settings);
    ASSERT_TRUE(Link.Ready);
    PlatformConnection& Connection = Link.Connection;
    RawPeer& Receiver = Link.Receiver;
    constexpr int32_t Count = 60;
    for (int32_t Index = 0; Index < Count; ++Index) {
      const uint8_t Byte = uint8_t(Index);
      Connection.LowLevelSend(&Byte, 8);
    }
    // Waits until the queued sends are done, so that all the datagrams have left before the peer
    // starts to read.
    Connection.FlushPendingSend();
    for (int32_t Index = 0; Index < Count; ++Index) {
      const std::vector<uint8_t> Got = Receiver.Receive();
      ASSERT_EQ(Got.size(), 2u);
      // Byte 0 is the kind and byte 1 the payload, which holds the number of the send, so a
      // datagram out of order fails at its own index.
      EXPECT_EQ(Got[1], uint8_t(Index));
    }
    // A 9-bit datagram is 2 bytes of payload; 0 bits send nothing.
    const uint8_t Two[2] = {1, 1};
    // 9 bits round up to (9 + 7) / 8 = 2 bytes, and the kind byte makes it 3 on the wire.
    Connection.LowLevelSend(Two, 9);
    Connection.LowLevelSend(Two, 0);
    Connection.FlushPendingSend();
    EXPECT_EQ(Receiver.Receive().size(), 3u);
    EXPECT_TRUE(Receiver.Receive().empty());
  }
  GetTaskScheduler().DestroyThreadPool(Pool);
}

// Merged control messages wait for the connection's flush and leave as one
// data packet; a final flush also waits for the queued sends.
TEST(TransportTest, ControlMessagesLeaveAtTheConnectionsFlush) {
  // The inner parentheses are needed: without them the line would declare a function named Link
  // instead of making an object.
  ConnectionToPeer Link((TransportSettings()));
  ASSERT_TRUE(Link.Ready);
  PlatformConnection& Connection = Link.Connection;
  RawPeer& Receiver = Link.Receiver;
  // Each message is 4 bits long, and the first takes the low half of the byte: 0x3 and 0x5
  // together give 0x53.
  for (const uint64_t Value : {0x3ull, 0x5ull}) {
    auto Message = MakeControlWriter();
    Message->WriteBits(Value, 4);
    ASSERT_TRUE(Connection.GetControlChannel().Send(*Message, true));
  }
  EXPECT_TRUE(Receiver.Receive().empty());
  // Until this call the peer receives nothing, although both messages were accepted by the control
  // channel.
  Connection.Flush(true);
  EXPECT_EQ(Receiver.Receive(), (std::vector<uint8_t>{uint8_t(TransportPacketKind::Data), 0x53}));

  auto* Owner = ConstructObject<EngineObject>(GetDefaultObjectOwner());
  ASSERT_NE(Owner, nullptr);
  Connection.SetOwner(Owner);
  Connection.SetNameField(InternedName(u"LinkObject"));
  EXPECT_EQ(Connection.GetOwner(), Owner);
  Owner->MarkForDisposal();
  // Marking the owner for disposal is enough to make the weak reference read as null, without a
  // collection. The name is stored apart from it and stays.
  EXPECT_EQ(Connection.GetOwner(), nullptr) << "held weakly";
  EXPECT_TRUE(Connection.GetNameField() == InternedName(u"LinkObject"));
}

// Sends made while a task is queued share it; a failed send among them still
// reaches the connection's grace period at its next tick.
TEST(TransportConcurrency, BatchedAsynchronousSendsKeepTheirErrors) {
  ThreadPool* Pool = GetTaskScheduler().CreateThreadPool(TaskThreadAny, 2, 0x20000, 5);
  ASSERT_NE(Pool, nullptr);
  SetPerformanceCounterOverride(10 * PerformanceCounterFrequency);
  {
    TransportSettings Settings;
    Settings.AsyncSends = true;
    PlatformTransport Sender(Settings);
    String Error;
    ASSERT_TRUE(Sender.InitBase(true, 0, false, Error));
    // Without the broadcast option the kernel refuses every datagram.
    InternetAddress Broadcast(0xFFFFFFFFu, 9);
    PlatformConnection Connection(Sender);
    Connection.InitFromAddressObject(Broadcast, 0, 0);
    // Far more sends than there are workers, so that many of them are made while a task is already
    // queued.
    for (int32_t Index = 0; Index < 200; ++Index) {
      const uint8_t Byte = uint8_t(Index);
      Connection.LowLevelSend(&Byte, 8);
    }
    Connection.FlushPendingSend();
    // A failure met on a worker is not acted on there. The flush has finished the sends, yet the
    // first error time stays 0.0 until the connection's own tick takes the failure over.
    EXPECT_EQ(Connection.GetFirstSendErrorTime(), 0.0);
    Connection.Tick();
    EXPECT_EQ(Connection.GetFirstSendErrorTime(), 10.0) << "the first failure opens the grace period";
    EXPECT_EQ(Connection.GetErrorCount(), 0) << "within the grace period nothing fails yet";
  }
  ClearPerformanceCounterOverride();
  GetTaskScheduler().DestroyThreadPool(Pool);
}

}  // namespace

namespace {
// A stage that inverts every byte, or refuses datagrams whose first byte is 0.
class InvertingHandler final : public PacketHandler {
 public:
  // The result points into Buffer, so it holds only until the next call. Bits is passed on
  // unchanged, and a last partial byte is inverted as a whole.
  Outgoing ProcessOutgoing(const uint8_t* Data, int64_t Bits, uint32_t) override {
    const int64_t Bytes = (Bits + 7) / 8;
    // The third field is the refusal. An empty datagram has no first byte to look at and is passed
    // on.
    if (Bytes > 0 && Data[0] == 0) return Outgoing{nullptr, 0, true};
    Buffer.assign(Data, Data + Bytes);
    for (uint8_t& Byte : Buffer) Byte = uint8_t(~Byte);
    return Outgoing{Buffer.data(), Bits, false};
  }
  std::vector<uint8_t> Buffer;
};
}  // namespace

// Data packets pass through the connection's packet handler: what it hands
// back is sent, a refusal sends nothing, a disabled handler is skipped.
TEST(TransportTest, DataPacketsPassThroughTheConnectionsPacketHandler) {
  ConnectionToPeer Link((TransportSettings()));
  ASSERT_TRUE(Link.Ready);
  PlatformConnection& Connection = Link.Connection;
  RawPeer& Receiver = Link.Receiver;
  auto Owned = std::make_unique<InvertingHandler>();
  // Keeps a plain pointer before the ownership moves to the connection, so that the test can still
  // disable the handler later.
  InvertingHandler* Handler = Owned.get();
  Connection.SetPacketHandler(std::move(Owned));
  ASSERT_EQ(Connection.GetPacketHandler(), Handler);

  const uint8_t Data[2] = {0x0F, 0x30};
  Connection.LowLevelSend(Data, 16);
  std::vector<uint8_t> Got = Receiver.Receive();
  // Two bytes of payload and the kind byte. The handler sees the payload alone: a kind byte of 0
  // in front would have made it refuse the packet.
  ASSERT_EQ(Got.size(), 3u);
  EXPECT_EQ(Got[1], 0xF0);
  EXPECT_EQ(Got[2], 0xCF);

  const uint8_t Refused[1] = {0};
  Connection.LowLevelSend(Refused, 8);
  EXPECT_TRUE(Receiver.Receive().empty()) << "a refused datagram is not sent";

  Handler->SetDisabled(true);
  Connection.LowLevelSend(Data, 16);
  Got = Receiver.Receive();
  ASSERT_EQ(Got.size(), 3u);
  EXPECT_EQ(Got[1], 0x0F) << "a disabled handler is skipped";

  // The transport's own handler serves its connectionless sends the same way.
  Link.Sender.SetPacketHandler(std::make_unique<InvertingHandler>());
  const uint8_t Whole[2] = {0x01, 0x02};
  // A connectionless send carries no kind byte, so two bytes go in and two come out, 0x01 as 0xFE
  // and 0x02 as 0xFD. A refusal by the handler is reported as false.
  EXPECT_TRUE(Link.Sender.LowLevelSendTo(Receiver.Address, Whole, 16));
  Got = Receiver.Receive();
  ASSERT_EQ(Got.size(), 2u);
  EXPECT_EQ(Got[0], 0xFE);
  EXPECT_EQ(Got[1], 0xFD);
  EXPECT_FALSE(Link.Sender.LowLevelSendTo(Receiver.Address, Refused, 8));
  EXPECT_TRUE(Receiver.Receive().empty());
}

// A 1.5 s flood of one-byte hellos from loopback, each of which costs the
// host a keyed hash and a challenge: with the module's settings (the step
// deadline and the flood detection on by default) no tick of the host
// transport takes more than a few milliseconds (one took 171 ms without
// them). The flood is bounded in count and time.
TEST(TransportFloodTest, AHelloFloodHoldsNoTickPastTheStepsBound) {
  PlatformTransport Host(ReadModuleTransportSettings());
  ASSERT_GT(Host.GetSettings().MaxReceiveTime, 0.0) << "bounded by default";
  ASSERT_TRUE(Host.GetSettings().FloodDetection);
  RecordingTarget Target;
  String Error;
  int32_t Port = 0;
  ASSERT_TRUE(Host.InitAndReadPort(&Target, 0, false, Port, Error));
  // Read before the thread starts, so the flooding thread needs nothing from the host transport
  // itself.
  const InternetAddress To = HostAddress(Host);
  std::atomic<bool> Done{false};
  std::atomic<int64_t> Sent{0};
  std::thread Flooder([&] {
    // The peer is made inside the thread, so its socket is used and destroyed by that thread
    // alone.
    RawPeer Peer;
    const std::vector<uint8_t> Hello{uint8_t(TransportPacketKind::Hello)};
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < End && Sent.load() < 4000000) {
      Peer.SendBytes(To, Hello);
      Sent.fetch_add(1);
    }
    Done.store(true);
  });
  double Slowest = 0.0;
  int32_t Ticks = 0;
  while (!Done.load()) {
    // Takes the thread's processor time and not the wall clock, so that being held up by the
    // flooding thread does not count as a slow tick.
    const double Start = ThreadCpuMilliseconds();
    Host.Tick();
    Slowest = std::max(Slowest, ThreadCpuMilliseconds() - Start);
    ++Ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the rest of the frame
  }
  Flooder.join();
  const ReceiveStatistics& Stats = Host.GetStatistics();
  EXPECT_GT(Stats.UnknownSenders + Stats.FloodDropped, 1000) << "the flood reached the host";
  // The deadline ends the steps, or the flood detection drops the hellos
  // first (when a step reads 128 of them before its deadline).
  EXPECT_GT(Stats.StepsEndedByDeadline + Stats.FloodDropped, 0);
  // The limit is scaled by InstrumentedSlowdown, so that builds which run slower through
  // instrumentation get a matching bound.
  EXPECT_LT(Slowest, 5.0 * InstrumentedSlowdown) << Ticks << " ticks under " << Sent.load() << " hellos";
  RecordProperty("SlowestTickMilliseconds", std::to_string(Slowest));
  RecordProperty("HellosSent", std::to_string(Sent.load()));
  RecordProperty("Ticks", std::to_string(Ticks));
}

// 2,000 source ports of one address each complete the handshake: the host
// keeps the per-address bound of connections, and welcomes nobody past it;
// another address still gets in. (Without the bound, 1,864 of them stayed.)
TEST(TransportFloodTest, OneAddressGetsAtMostItsBoundOfConnections) {
  TransportSettings Settings = ReadModuleTransportSettings();
  PlatformTransport Host(Settings);
  RecordingTarget Target;
  String Error;
  int32_t Port = 0;
  ASSERT_TRUE(Host.InitAndReadPort(&Target, 0, false, Port, Error));
  const InternetAddress To = HostAddress(Host);
  constexpr int32_t Ports = 2000, Batch = 50;  // a batch stays below a flood's check period
  // Makes a single attempt and returns false if nothing is there. RawPeer::Receive would wait half
  // a second on each silent socket, far too long for 2,000 of them.
  const auto Take = [](RawPeer& Peer, std::vector<uint8_t>& Out) {
    uint8_t Buffer[64];
    int32_t Read = 0;
    InternetAddress From;
    if (!Peer.Sock->RecvFrom(Buffer, sizeof(Buffer), Read, From)) return false;
    Out.assign(Buffer, Buffer + Read);
    return true;
  };
  int32_t Answered = 0;
  int32_t Welcomed = 0;
  for (int32_t First = 0; First < Ports; First += Batch) {
    // The peers are held by pointer because each destroys its socket at its end: copies made while
    // the vector grows would destroy the same socket twice.
    std::vector<std::unique_ptr<RawPeer>> Peers;
    for (int32_t Each = 0; Each < Batch; ++Each) {
      Peers.push_back(std::make_unique<RawPeer>());
      Peers.back()->SendBytes(To, {uint8_t(TransportPacketKind::Hello)});
    }
    // Each peer answers its challenge as it comes.
    std::vector<bool> Done(Peers.size(), false);
    int32_t DoneCount = 0;
    for (int32_t Round = 0; Round < 200 && DoneCount < Batch; ++Round) {
      Host.ReceiveStep();
      for (size_t Index = 0; Index < Peers.size(); ++Index) {
        std::vector<uint8_t> Challenge;
        // A peer that has answered is passed over, so that its welcome stays in the socket and is
        // counted at the end of the batch.
        if (Done[Index] || !Take(*Peers[Index], Challenge)) continue;
        ASSERT_EQ(Challenge.size(), size_t(1 + HandshakeCookieBytes));
        Challenge[0] = uint8_t(TransportPacketKind::Response);
        Peers[Index]->SendBytes(To, Challenge);
        Done[Index] = true;
        ++DoneCount;
      }
      if (DoneCount < Batch) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Answered += DoneCount;
    // Every answer is taken in or refused.
    const auto Settled = [&] {
      // Both numbers run over the whole life of the host, as does Answered. Each answer ends
      // either as a connection or as a refusal, so the batch is settled when their sum has caught
      // up.
      return Host.GetStatistics().RefusedByConnectionBound + Host.GetConnectionCount() >= Answered;
    };
    for (int32_t Round = 0; Round < 200 && !Settled(); ++Round) {
      Host.ReceiveStep();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The sockets of a batch close when it ends, but the host keeps the connections it accepted,
    // so the later batches meet a bound that is already used up.
    for (const std::unique_ptr<RawPeer>& Peer : Peers) {
      std::vector<uint8_t> Got;
      while (Take(*Peer, Got))
        if (Got.size() == 1 && Got[0] == uint8_t(TransportPacketKind::Welcome)) ++Welcomed;
    }
  }
  // Leaves a tenth for datagrams that get lost: at least 1,800 of the 2,000 must have answered.
  EXPECT_GE(Answered, Ports * 9 / 10) << "the handshakes ran";
  EXPECT_EQ(Host.GetConnectionCount(), Settings.ConnectionsPerAddress);
  EXPECT_EQ(Welcomed, Settings.ConnectionsPerAddress);
  // Uses the real number of answers and not 2,000, so the sum stays exact even if some handshakes
  // did not run.
  EXPECT_EQ(Host.GetStatistics().RefusedByConnectionBound, Answered - Settings.ConnectionsPerAddress);
  EXPECT_EQ(Target.Accepted, Settings.ConnectionsPerAddress);
  RecordProperty("ConnectionsLeft", std::to_string(Host.GetConnectionCount()));

  // Another address of this machine is another address.
  Socket* Other = GetSocketService().CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"other"));
  ASSERT_TRUE(Other && Other->Bind(InternetAddress(0x7F000002u, 0)));
  Other->EnableOptionA();
  EXPECT_TRUE(AcceptPeerThroughHandshake(Host, *Other));
  GetSocketService().DestroySocket(Other);

  // And the total bound holds whatever the addresses.
  TransportSettings Small = Settings;
  // With room for one connection in all, the first peer takes it, and the second is turned away
  // although it goes through the same handshake.
  Small.MaxConnections = 1;
  PlatformTransport Tight(Small);
  ASSERT_TRUE(Tight.InitAndReadPort(&Target, 0, false, Port, Error));
  RawPeer A, B;
  EXPECT_TRUE(AcceptPeerThroughHandshake(Tight, *A.Sock));
  EXPECT_FALSE(AcceptPeerThroughHandshake(Tight, *B.Sock));
  EXPECT_EQ(Tight.GetConnectionCount(), 1);
}
