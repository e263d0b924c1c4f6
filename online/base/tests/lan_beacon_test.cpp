/*
 * Tests LAN discovery over real datagram sockets in loopback mode, and the packet reader and
 * writer beneath it. A client beacon broadcasts a 32-byte query carrying a nonce, a host beacon
 * hands that nonce to its query handler, and the client accepts answers that echo it. Packets move
 * when a beacon is ticked, so the tests steer the order of events by choosing which beacons to
 * tick and when. The fixtures give each test its own port and put shared settings back, while the
 * parsing and byte-level tests run without a socket. Later tests play a hostile or noisy network
 * through plain sockets on other loopback addresses, and the last ones check reads against byte
 * sequences built by hand.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/startup/config.h"
#include "host/testing/config_testing.h"
#include "host/testing/socket_testing.h"
#include "host/net/sockets.h"
#include "online/base/lan_beacon.h"
#include "online/base/online_config.h"

namespace {

// Fixture for the tests that open sockets. Every beacon in one test shares a port taken fresh for
// that test, so packets left over from another test do not reach it.
class LanBeaconTest : public ::testing::Test {
 protected:
  // The port must be in the store before a test constructs its beacons. Decimal digits are ASCII,
  // so widening them one char at a time gives correct UTF-16 text.
  void SetUp() override {
    GetSocketService().SetLoopbackMode(true);
    Port = NextTestUdpPort();
    const std::string Digits = std::to_string(Port);
    const std::u16string Text(Digits.begin(), Digits.end());
    Store.SetString(LanBeaconConfigSection, LanBeaconPortConfigKey, Text.c_str(), nullptr);
  }
  void TearDown() override {
    GetSocketService().SetLoopbackMode(false);
  }

  // Ticks both beacons until Done or a deadline; every tick is 10 ms.
  template <typename Condition>
  bool TickUntil(std::initializer_list<OnlineLinkObject*> Beacons, Condition Done) {
    // Zero elapsed time is passed to each tick, so waiting for packets does not move a search
    // towards its resend or its timeout. 300 rounds with a 2 ms sleep allow at least 0.6 seconds
    // for delivery.
    for (int32_t i = 0; i < 300 && !Done(); ++i) {
      for (OnlineLinkObject* Beacon : Beacons) Beacon->Tick(0.0f);
      usleep(2000);
    }
    // Evaluated once more so that a condition met in the last round still counts. Done is
    // therefore called repeatedly and should have no side effects.
    return Done();
  }

  ScopedConfigurationObject Config;
  // Refers into Config, so it must stay declared after it: members are initialized in declaration
  // order.
  ConfigStore& Store = Config.Get();
  int32_t Port = 0;
};

// A query as a client writes it.
PacketWriter WriteQuery(OnlineLinkObject& Client, std::vector<uint8_t>& Buffer) {
  // The returned writer points into Buffer, so the caller must keep Buffer alive and must not
  // resize it while the writer is in use. It is sized for a whole packet, which leaves room to
  // append after the header.
  Buffer.assign(BeaconPacketBytes, 0);
  PacketWriter Writer(Buffer.data(), int32_t(Buffer.size()));
  // Takes the nonce as it stands now. A test that wants a known nonce has to assign Client.Nonce
  // before calling this.
  Client.WriteQueryHeader(Writer, Client.Nonce);
  return Writer;
}

TEST_F(LanBeaconTest, ConfiguredPortAndDefaults) {
  OnlineLinkObject Beacon;
  EXPECT_EQ(Beacon.GetPort(), Port);
  EXPECT_EQ(Beacon.GetProtocolId(), DefaultBeaconProtocolId);
  // With no configuration object at all, a beacon falls back to the default port. The pointer is
  // put back below, before the fixture is torn down.
  ConfigurationObject = nullptr;
  OnlineLinkObject Unconfigured;
  EXPECT_EQ(Unconfigured.GetPort(), DefaultBeaconPort);
  ConfigurationObject = &Store;
}

TEST_F(LanBeaconTest, AConfiguredPortOutsideTheRangeOfPortsIsIgnored) {
  // Both ends of the valid range are covered: 1 and 65535 are taken as they are, while their
  // neighbours 0 and 65536 give the default port.
  const struct {
    const char16_t* Configured;
    int32_t Expected;
  } Cases[] = {
      {u"0", DefaultBeaconPort},     {u"-1", DefaultBeaconPort}, {u"65536", DefaultBeaconPort},
      {u"100000", DefaultBeaconPort}, {u"1", 1},                 {u"65535", 65535},
  };
  for (const auto& Case : Cases) {
    Store.SetString(LanBeaconConfigSection, LanBeaconPortConfigKey, Case.Configured, nullptr);
    OnlineLinkObject Beacon;
    // The difference of the two addresses is the index of the case, since Case is a reference into
    // the array.
    EXPECT_EQ(Beacon.GetPort(), Case.Expected) << "configured port case " << &Case - Cases;
  }
}

TEST_F(LanBeaconTest, LoopbackSearchFindsOneResponderAndDropsAMalformedQuery) {
  OnlineLinkObject Host;
  int32_t Queries = 0;
  uint64_t SeenNonce = 0;
  // The handler runs inside Host.Tick and broadcasts its answers from there, so a beacon must be
  // able to send while it is reading.
  ASSERT_TRUE(Host.Open(OnlineLinkObject::QueryHandler::CreateLambda(
      [&](const uint8_t*, int32_t Count, uint64_t QueryNonce, const InternetAddress&) {
        ++Queries;
        // Count is the payload length after the header, which is 0 for a query of exactly 32
        // bytes.
        EXPECT_EQ(Count, 0);
        SeenNonce = QueryNonce;
        // Answer twice: the client reports the host once.
        uint8_t Answer[BeaconPacketBytes] = {};
        PacketWriter Writer(Answer, BeaconPacketBytes);
        Host.WriteResponseHeader(Writer, QueryNonce);
        // Seven bytes, without the terminating zero. The client hands its handler the same seven,
        // which is why the comparison with "session" holds below.
        Writer.WriteBytes("session", 7);
        EXPECT_TRUE(Host.BroadcastPacket(Answer, Writer.GetPosition()));
        EXPECT_TRUE(Host.BroadcastPacket(Answer, Writer.GetPosition()));
      })));
  EXPECT_EQ(Host.GetState(), BeaconState::Host);

  // A malformed query (33 bytes) reaches the host first and is dropped.
  OnlineLinkObject Stranger;
  ASSERT_TRUE(Stranger.Open(OnlineLinkObject::QueryHandler()));
  std::vector<uint8_t> Bad;
  PacketWriter BadQuery = WriteQuery(Stranger, Bad);
  // The writer stands at 32 after the header, so this one extra byte makes the packet 33 bytes
  // long.
  BadQuery.WriteUInt8(0);
  EXPECT_TRUE(Stranger.BroadcastPacket(BadQuery.GetData(), BadQuery.GetPosition()));
  Host.Tick(0.0f);
  // Gives the packet time to arrive before the second tick. Without the wait, a count of 0 could
  // just mean that nothing had been delivered yet.
  usleep(20000);
  Host.Tick(0.0f);
  EXPECT_EQ(Queries, 0);
  Stranger.Reset();

  OnlineLinkObject Client;
  // Eight different bytes, so that a swapped or lost byte on the way to the host would show in
  // SeenNonce.
  Client.Nonce = 0x0102030405060708ull;
  std::vector<std::string> Sessions;
  int32_t TimedOut = 0;
  std::vector<uint8_t> Buffer;
  ASSERT_TRUE(Client.OpenClient(
      WriteQuery(Client, Buffer),
      OnlineLinkObject::ResponseHandler::CreateLambda([&](const uint8_t* Data, int32_t Count, const InternetAddress&) {
        Sessions.emplace_back(reinterpret_cast<const char*>(Data), size_t(Count));
      }),
      OnlineLinkObject::TimeoutHandler::CreateLambda([&] { ++TimedOut; })));
  EXPECT_EQ(Client.GetState(), BeaconState::Client);
  ASSERT_TRUE(TickUntil({&Host, &Client}, [&] { return !Sessions.empty(); }));
  // Both answers may not arrive in the same tick. These extra rounds give the second one time to
  // be read, otherwise the check for a single session could pass too early. They add no search
  // time, so no query is resent.
  for (int i = 0; i < 20; ++i) {
    Host.Tick(0.0f);
    Client.Tick(0.0f);
    usleep(1000);
  }
  EXPECT_EQ(Queries, 1);
  EXPECT_EQ(SeenNonce, Client.Nonce);
  ASSERT_EQ(Sessions.size(), 1u) << "a second answer from the same beacon is ignored";
  EXPECT_EQ(Sessions[0], "session");
  EXPECT_EQ(Client.GetSeenResponderCount(), 1);
  EXPECT_EQ(TimedOut, 0);

  Client.Reset();
  // Reset closes the beacon and also forgets the responders it has seen, so a later search starts
  // from nothing.
  EXPECT_EQ(Client.GetState(), BeaconState::Closed);
  EXPECT_EQ(Client.GetSeenResponderCount(), 0);
}

TEST_F(LanBeaconTest, SearchResendsWhileTimeRemainsThenTimesOutEveryTick) {
  // A passive listener counts the queries sent.
  OnlineLinkObject Listener;
  int32_t QueriesHeard = 0;
  ASSERT_TRUE(Listener.Open(OnlineLinkObject::QueryHandler::CreateLambda(
      [&](const uint8_t*, int32_t, uint64_t, const InternetAddress&) { ++QueriesHeard; })));
  OnlineLinkObject Client;
  int32_t TimedOut = 0;
  std::vector<uint8_t> Buffer;
  ASSERT_TRUE(Client.OpenClient(WriteQuery(Client, Buffer), OnlineLinkObject::ResponseHandler(),
                                OnlineLinkObject::TimeoutHandler::CreateLambda([&] { ++TimedOut; })));
  // Waits for delivery, then lets the listener read. Its tick passes no time, so the client's
  // clock is moved by the loop below and nothing else.
  const auto Drain = [&] {
    usleep(5000);
    Listener.Tick(0.0f);
  };
  // Counts the query sent by OpenClient before any search time passes, so that it is not mixed up
  // with the resend at one second.
  Drain();
  EXPECT_EQ(QueriesHeard, 1) << "sent at open";
  std::vector<int32_t> HeardAfterSecond;
  std::vector<int32_t> TimeoutsAfterSecond;
  // The first query and four resends make the 5 heard after the fourth second. The sixth round
  // shows that a search past its end sends nothing more, yet reports its timeout again on each
  // tick, until something closes it.
  for (int32_t Second = 1; Second <= 6; ++Second) {
    Client.Tick(1.0f);
    Drain();
    HeardAfterSecond.push_back(QueriesHeard);
    TimeoutsAfterSecond.push_back(TimedOut);
  }
  // Resent at 1, 2, 3 and 4 seconds (more than a second of the search
  // remaining each time), not at 5; timed out from the fifth second on.
  EXPECT_EQ(HeardAfterSecond, (std::vector<int32_t>{2, 3, 4, 5, 5, 5}));
  EXPECT_EQ(TimeoutsAfterSecond, (std::vector<int32_t>{0, 0, 0, 0, 1, 2}));
}

TEST_F(LanBeaconTest, ResponsesThatFailAnyCheckAreDropped) {
  OnlineLinkObject Client;
  Client.Nonce = 77;
  int32_t Responses = 0;
  std::vector<uint8_t> Buffer;
  ASSERT_TRUE(Client.OpenClient(WriteQuery(Client, Buffer),
                                OnlineLinkObject::ResponseHandler::CreateLambda(
                                    [&](const uint8_t*, int32_t, const InternetAddress&) { ++Responses; }),
                                OnlineLinkObject::TimeoutHandler()));
  OnlineLinkObject Host;
  ASSERT_TRUE(Host.Open(OnlineLinkObject::QueryHandler()));
  // Spoil is a plain function pointer, which a lambda converts to as long as it captures nothing.
  struct Variant {
    const char* What;
    void (*Spoil)(std::vector<uint8_t>&);
  };
  // The offsets follow the header: marker at 0, flags at 1, protocol id at 2 to 5, 'S' and the
  // query or response letter at 6 and 7, nonce at 8 to 15, beacon id from 16. Each case breaks one
  // thing, so a packet let through points at the check that failed.
  const Variant Variants[] = {
      {"header only (32 bytes)", [](std::vector<uint8_t>& P) { P.resize(32); }},
      {"another nonce", [](std::vector<uint8_t>& P) { P[15] ^= 1; }},
      {"flags byte 0", [](std::vector<uint8_t>& P) { P[1] = 0; }},
      {"wrong marker", [](std::vector<uint8_t>& P) { P[0] = 13; }},
      {"foreign protocol", [](std::vector<uint8_t>& P) { P[5] ^= 1; }},
      {"a query", [](std::vector<uint8_t>& P) { P[7] = 'Q'; }},
      {"no S", [](std::vector<uint8_t>& P) { P[6] = 'X'; }},
      {"one byte", [](std::vector<uint8_t>& P) { P.resize(1); }},
  };
  for (const Variant& Case : Variants) {
    std::vector<uint8_t> Packet(BeaconPacketBytes, 0);
    PacketWriter Writer(Packet.data(), int32_t(Packet.size()));
    Host.WriteResponseHeader(Writer, Client.Nonce);
    Writer.WriteBytes("data", 4);
    // Cut to what was written, 32 + 4 = 36 bytes, so that the spoilt packet differs from a good
    // one in the chosen way and not by trailing zeros as well.
    Packet.resize(size_t(Writer.GetPosition()));
    Case.Spoil(Packet);
    ASSERT_TRUE(Host.BroadcastPacket(Packet.data(), int32_t(Packet.size())));
    // The packet has to have arrived before the tick, or the check for no responses would prove
    // nothing.
    usleep(5000);
    Client.Tick(0.0f);
    EXPECT_EQ(Responses, 0) << Case.What;
  }
  // The same response unspoilt is taken.
  std::vector<uint8_t> Packet(BeaconPacketBytes, 0);
  PacketWriter Writer(Packet.data(), int32_t(Packet.size()));
  Host.WriteResponseHeader(Writer, Client.Nonce);
  Writer.WriteBytes("data", 4);
  // Sent by the same host as the spoilt ones. If a dropped packet had been recorded as a seen
  // responder, this good one would be taken for a repeat and the wait would fail.
  ASSERT_TRUE(Host.BroadcastPacket(Packet.data(), Writer.GetPosition()));
  ASSERT_TRUE(TickUntil({&Client}, [&] { return Responses == 1; }));
}

TEST_F(LanBeaconTest, AResponseLongerThanTheReadBufferIsDroppedAndReadingGoesOn) {
  OnlineLinkObject Client;
  Client.Nonce = 78;
  std::vector<int32_t> Counts;
  std::vector<uint8_t> Buffer;
  ASSERT_TRUE(
      Client.OpenClient(WriteQuery(Client, Buffer),
                        OnlineLinkObject::ResponseHandler::CreateLambda(
                            [&](const uint8_t*, int32_t Count, const InternetAddress&) { Counts.push_back(Count); }),
                        OnlineLinkObject::TimeoutHandler()));
  // Two hosts, so that the second answer is not taken for a repeat.
  OnlineLinkObject Long;
  OnlineLinkObject Short;
  ASSERT_TRUE(Long.Open(OnlineLinkObject::QueryHandler()));
  ASSERT_TRUE(Short.Open(OnlineLinkObject::QueryHandler()));
  // ASSERT macros return from the enclosing function, which must return void. A failure in here is
  // recorded, but it ends this lambda and not the test.
  const auto Answer = [&](OnlineLinkObject& Host, int32_t Bytes) {
    // All Bytes are sent, although just the header is written. The rest stays zero and counts as
    // payload, so 40 bytes reach the handler as 40 - 32 = 8.
    std::vector<uint8_t> Packet(size_t(Bytes), 0);
    PacketWriter Writer(Packet.data(), Bytes);
    Host.WriteResponseHeader(Writer, Client.Nonce);
    ASSERT_FALSE(Writer.HasError());
    ASSERT_TRUE(Host.BroadcastPacket(Packet.data(), Bytes));
  };
  // Its first 1024 bytes would pass every check.
  Answer(Long, BeaconPacketBytes + 76);
  Answer(Short, 40);
  usleep(20000);
  // A single tick on purpose: it must drop the long datagram and go on to the short one. Waiting
  // with TickUntil would hide a tick that stops at the first bad packet.
  Client.Tick(0.0f);
  EXPECT_EQ(Counts, (std::vector<int32_t>{40 - BeaconHeaderBytes})) << "the long one dropped, the next read in the same tick";
  // One responder, so the dropped answer did not use up a place among those seen.
  EXPECT_EQ(Client.GetSeenResponderCount(), 1);
}

// Needs no fixture: ParseQuery works on bytes in memory, and neither beacon is opened.
TEST(LanBeaconQueries, AQueryThatFailsAnyCheckIsNotAnswered) {
  OnlineLinkObject Host;
  OnlineLinkObject Client;
  struct Variant {
    const char* What;
    void (*Spoil)(std::vector<uint8_t>&);
  };
  const Variant Variants[] = {
      {"33 bytes", [](std::vector<uint8_t>& P) { P.push_back(0); }},
      {"31 bytes", [](std::vector<uint8_t>& P) { P.pop_back(); }},
      {"flags byte 0", [](std::vector<uint8_t>& P) { P[1] = 0; }},
      {"wrong marker", [](std::vector<uint8_t>& P) { P[0] = 0; }},
      {"foreign protocol", [](std::vector<uint8_t>& P) { P[2] ^= 0x80; }},
      {"a response", [](std::vector<uint8_t>& P) { P[7] = 'R'; }},
      {"no S", [](std::vector<uint8_t>& P) { P[6] = 's'; }},
  };
  const auto MakeQuery = [&] {
    // Exactly the size of the header, so the error check below also proves that the query header
    // fits in BeaconHeaderBytes.
    std::vector<uint8_t> Packet(BeaconHeaderBytes, 0);
    PacketWriter Writer(Packet.data(), int32_t(Packet.size()));
    Client.WriteQueryHeader(Writer, 0x1122334455667788ull);
    EXPECT_FALSE(Writer.HasError());
    return Packet;
  };
  uint64_t Nonce = 0;
  Guid Sender;
  std::vector<uint8_t> Good = MakeQuery();
  // The unspoilt query has to parse first. Otherwise the rejections below could all come from
  // something wrong with every packet.
  ASSERT_TRUE(Host.ParseQuery(Good.data(), int32_t(Good.size()), Nonce, Sender));
  EXPECT_EQ(Nonce, 0x1122334455667788ull);
  EXPECT_TRUE(Sender == Client.GetBeaconId());
  for (const Variant& Case : Variants) {
    // A fresh packet for each case, so that damage from one does not carry over into the next.
    std::vector<uint8_t> Packet = MakeQuery();
    Case.Spoil(Packet);
    EXPECT_FALSE(Host.ParseQuery(Packet.data(), int32_t(Packet.size()), Nonce, Sender)) << Case.What;
  }
  // A platform mask that shares no bit with the flags byte drops it too.
  Host.PlatformMask = 2;
  EXPECT_FALSE(Host.ParseQuery(Good.data(), int32_t(Good.size()), Nonce, Sender));
  // The low byte is 3. Mask 2 has just been refused, so the match comes from bit 0, which the
  // flags byte of the good query has set.
  Host.PlatformMask = 0x103;  // only the low byte counts
  EXPECT_TRUE(Host.ParseQuery(Good.data(), int32_t(Good.size()), Nonce, Sender));
}

TEST_F(LanBeaconTest, AHandlerMayResetTheBeaconDuringItsTick) {
  OnlineLinkObject Host;
  int32_t Queries = 0;
  ASSERT_TRUE(Host.Open(
      OnlineLinkObject::QueryHandler::CreateLambda([&](const uint8_t*, int32_t, uint64_t, const InternetAddress&) {
        ++Queries;
        // Closes the beacon while its Tick is still on the stack, so Tick must notice this before
        // it reads again.
        Host.Reset();
      })));
  OnlineLinkObject Client;
  std::vector<uint8_t> Buffer;
  PacketWriter Query = WriteQuery(Client, Buffer);
  ASSERT_TRUE(Client.OpenClient(Query, OnlineLinkObject::ResponseHandler(), OnlineLinkObject::TimeoutHandler()));
  // OpenClient has already sent one query, and this is a second. With both waiting, a tick that
  // went on reading after the reset would raise Queries to 2.
  ASSERT_TRUE(Client.BroadcastPacket(Query.GetData(), Query.GetPosition()));
  ASSERT_TRUE(TickUntil({&Host}, [&] { return Queries > 0; }));
  EXPECT_EQ(Queries, 1);
  EXPECT_EQ(Host.GetState(), BeaconState::Closed);
}

// A datagram socket of its own on a loopback address, sending to the
// beacons' broadcast address: a program on the network that is no beacon.
class LoopbackSender {
 public:
  explicit LoopbackSender(uint32_t Ip)
      : Sock(GetSocketService().CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"test sender"))) {
    // The chain stops at the first step that fails and leaves Bound false. Port 0 lets the system
    // choose a free port, so the sender does not occupy the beacon port.
    Bound = Sock && Sock->SetBroadcast(true) && Sock->Bind(InternetAddress(Ip, 0));
  }
  ~LoopbackSender() {
    // The socket goes back to the service that created it. This object is its sole owner.
    if (Sock) GetSocketService().DestroySocket(Sock);
  }
  // A copy would hold the same socket and destroy it a second time.
  LoopbackSender(const LoopbackSender&) = delete;
  LoopbackSender& operator=(const LoopbackSender&) = delete;
  bool IsBound() const { return Bound; }
  // Call this after IsBound() has returned true, because Sock is used without a null check. A
  // datagram sent in part counts as a failure.
  bool Broadcast(const std::vector<uint8_t>& Bytes, int32_t Port) {
    InternetAddress Destination;
    Destination.SetBroadcastAddress();
    Destination.SetPort(Port);
    int32_t Sent = 0;
    return Sock->SendTo(Bytes.data(), int32_t(Bytes.size()), Sent, Destination) && Sent == int32_t(Bytes.size());
  }

 private:
  Socket* Sock;
  bool Bound = false;
};

// This is 127.0.0.2. A test that needs one more address adds 1 and gets 127.0.0.3.
constexpr uint32_t ImpostorIp = 0x7F000002u;  // another address of this machine

// A response as Host writes it, with its payload.
std::vector<uint8_t> ResponseOf(const OnlineLinkObject& Host, uint64_t Nonce, const char* Payload) {
  // Written into a full-size buffer and then cut to header plus payload, so "fake" gives 32 + 4 =
  // 36 bytes. The beacon id in the header is Host's, whoever sends the packet afterwards.
  std::vector<uint8_t> Packet(BeaconPacketBytes, 0);
  PacketWriter Writer(Packet.data(), int32_t(Packet.size()));
  Host.WriteResponseHeader(Writer, Nonce);
  Writer.WriteBytes(Payload, int32_t(std::strlen(Payload)));
  Packet.resize(size_t(Writer.GetPosition()));
  return Packet;
}

struct HeardResponse {
  std::string Payload;
  InternetAddress Source;
};

// Settings of the beacon's bounds held for one test.
class BoundedLanBeaconTest : public LanBeaconTest {
 protected:
  // The settings outlive the fixture, so a value changed by one test would carry over into those
  // that follow.
  void TearDown() override {
    Set(LanBeaconDatagramsPerTickSetting, DefaultLanBeaconDatagramsPerTick);
    Set(LanBeaconRespondersPerAddressSetting, DefaultLanBeaconRespondersPerAddress);
    Set(LanBeaconRespondersPerSearchSetting, DefaultLanBeaconRespondersPerSearch);
    LanBeaconTest::TearDown();
  }
  // Returns void because ASSERT_TRUE requires it. If setting the value fails, the failure is
  // recorded and the calling test goes on.
  static void Set(SettingHolder<int32_t>& Setting, int32_t Value) {
    ASSERT_TRUE(Setting.GetEntry()->SetInt(Value, SetByCode));
  }
  // A client searching with a known nonce that records what it hears.
  bool OpenRecordingClient(OnlineLinkObject& Client, std::vector<HeardResponse>& Heard) {
    // The value is not zero, which matters to the impostor test: it uses a nonce of 0 to mean that
    // nothing has been overheard yet.
    Client.Nonce = 0x5151A5A5DEADBEEFull;
    std::vector<uint8_t> Buffer;
    return Client.OpenClient(
        WriteQuery(Client, Buffer),
        OnlineLinkObject::ResponseHandler::CreateLambda([&](const uint8_t* Data, int32_t Count,
                                                            const InternetAddress& Source) {
          Heard.push_back({std::string(reinterpret_cast<const char*>(Data), size_t(Count)), Source});
        }),
        OnlineLinkObject::TimeoutHandler());
  }
};

// A program sharing the beacon port hears the client's query, reads its
// nonce and answers first, under the real host's id, from its own address.
// The client hears it as that address, and still hears the real host.
TEST_F(BoundedLanBeaconTest, AnImpostorAnsweringUnderTheHostsIdIsToldApartFromTheHost) {
  OnlineLinkObject Host;
  // Host is already listening when the query goes out, but it answers when it is ticked. The test
  // uses this to hold back the real answer.
  ASSERT_TRUE(Host.Open(OnlineLinkObject::QueryHandler::CreateLambda(
      [&](const uint8_t*, int32_t, uint64_t Nonce, const InternetAddress&) {
        const std::vector<uint8_t> Answer = ResponseOf(Host, Nonce, "real");
        EXPECT_TRUE(Host.BroadcastPacket(Answer.data(), int32_t(Answer.size())));
      })));
  OnlineLinkObject Spy;
  uint64_t StolenNonce = 0;
  InternetAddress Querier;
  ASSERT_TRUE(Spy.Open(OnlineLinkObject::QueryHandler::CreateLambda(
      [&](const uint8_t*, int32_t, uint64_t Nonce, const InternetAddress& Source) {
        StolenNonce = Nonce;
        Querier = Source;
      })));
  LoopbackSender Impostor(ImpostorIp);
  ASSERT_TRUE(Impostor.IsBound());

  OnlineLinkObject Client;
  std::vector<HeardResponse> Heard;
  ASSERT_TRUE(OpenRecordingClient(Client, Heard));
  // Host is left out of the ticking, so the query waits in its socket while the spy learns the
  // nonce.
  ASSERT_TRUE(TickUntil({&Spy}, [&] { return StolenNonce != 0; }));
  EXPECT_EQ(StolenNonce, Client.Nonce);
  // The query leaves from the beacon port itself, so the source port a host sees is the shared
  // one.
  EXPECT_EQ(Querier.GetPort(), Port) << "the host hears who asked";

  // Carries Host's beacon id and the right nonce, so the packet matches a real answer in all but
  // its payload. The address it comes from is what tells the two apart.
  ASSERT_TRUE(Impostor.Broadcast(ResponseOf(Host, StolenNonce, "fake"), Port));
  // Ticking the client alone makes sure that the fake is heard first. Host joins in the next step
  // and reads the query that is still waiting for it.
  ASSERT_TRUE(TickUntil({&Client}, [&] { return !Heard.empty(); }));
  ASSERT_TRUE(TickUntil({&Host, &Client}, [&] { return Heard.size() >= 2; }))
      << "the real host's answer under the same id is not taken for a repeat";
  ASSERT_EQ(Heard.size(), 2u);
  EXPECT_EQ(Heard[0].Payload, "fake");
  EXPECT_EQ(Heard[0].Source.GetIp(), ImpostorIp);
  EXPECT_EQ(Heard[1].Payload, "real");
  EXPECT_NE(Heard[1].Source.GetIp(), ImpostorIp);
  EXPECT_EQ(Heard[1].Source.GetPort(), Port);
  // One beacon id heard from two addresses counts as two responders.
  EXPECT_EQ(Client.GetSeenResponderCount(), 2);
}

// One socket answering as 2,000 hosts counts as the per-address bound of
// them; another address is still heard.
TEST_F(BoundedLanBeaconTest, OneAddressPosesAsAtMostItsBoundOfHosts) {
  OnlineLinkObject Client;
  std::vector<HeardResponse> Heard;
  ASSERT_TRUE(OpenRecordingClient(Client, Heard));
  OnlineLinkObject Host;
  ASSERT_TRUE(Host.Open(OnlineLinkObject::QueryHandler()));
  LoopbackSender Impostor(ImpostorIp);
  ASSERT_TRUE(Impostor.IsBound());
  std::vector<uint8_t> Forged = ResponseOf(Host, Client.Nonce, "fake");
  for (uint32_t Made = 0; Made < 2000; ++Made) {
    // Overwrites the first four bytes of the beacon id. The byte order does not matter here, as
    // the ids just have to differ.
    std::memcpy(Forged.data() + 16, &Made, sizeof(Made));  // a new beacon id each time
    ASSERT_TRUE(Impostor.Broadcast(Forged, Port));
    if (Made % 50 == 49) Client.Tick(0.0f);  // keeps the socket from overflowing
  }
  // Past the per-address bound each new id is refused. Waiting for 1900 and not for the exact
  // remainder leaves room for datagrams that the socket loses.
  ASSERT_TRUE(TickUntil({&Client}, [&] { return Client.GetRefusedResponderCount() >= 1900; }));
  EXPECT_EQ(int32_t(Heard.size()), DefaultLanBeaconRespondersPerAddress);
  for (const HeardResponse& Each : Heard) EXPECT_EQ(Each.Source.GetIp(), ImpostorIp);

  const std::vector<uint8_t> Real = ResponseOf(Host, Client.Nonce, "real");
  ASSERT_TRUE(Host.BroadcastPacket(Real.data(), int32_t(Real.size())));
  ASSERT_TRUE(TickUntil({&Client}, [&] { return int32_t(Heard.size()) > DefaultLanBeaconRespondersPerAddress; }));
  EXPECT_EQ(Heard.back().Payload, "real");

  // The search as a whole has its own bound.
  Set(LanBeaconRespondersPerSearchSetting, int32_t(Heard.size()));
  LoopbackSender Another(ImpostorIp + 1);
  ASSERT_TRUE(Another.IsBound());
  ASSERT_TRUE(Another.Broadcast(Forged, Port));
  const int32_t RefusedBefore = Client.GetRefusedResponderCount();
  ASSERT_TRUE(TickUntil({&Client}, [&] { return Client.GetRefusedResponderCount() > RefusedBefore; }));
  EXPECT_EQ(int32_t(Heard.size()), DefaultLanBeaconRespondersPerAddress + 1);
}

// 32 sockets of one address, each answering under 8 ids of its own, would
// fill the search's 256 places if each port counted apart: the address
// counts once, and the real host is still heard.
TEST_F(BoundedLanBeaconTest, ManySocketsOfOneAddressCountAsOneAddress) {
  OnlineLinkObject Client;
  std::vector<HeardResponse> Heard;
  ASSERT_TRUE(OpenRecordingClient(Client, Heard));
  OnlineLinkObject Host;
  ASSERT_TRUE(Host.Open(OnlineLinkObject::QueryHandler()));
  // Held by pointer because a sender can be neither copied nor moved. Keeping them all open gives
  // each its own port at the same time.
  std::vector<std::unique_ptr<LoopbackSender>> Senders;
  std::vector<uint8_t> Forged = ResponseOf(Host, Client.Nonce, "fake");
  uint32_t Id = 0;
  for (int32_t Made = 0; Made < 32; ++Made) {
    Senders.push_back(std::make_unique<LoopbackSender>(ImpostorIp));
    ASSERT_TRUE(Senders.back()->IsBound());
    // Id runs on across the sockets from 0 to 255, so no id repeats and no answer can be dropped
    // as a repeat.
    for (int32_t Each = 0; Each < 8; ++Each, ++Id) {
      std::memcpy(Forged.data() + 16, &Id, sizeof(Id));
      ASSERT_TRUE(Senders.back()->Broadcast(Forged, Port));
    }
    Client.Tick(0.0f);
  }
  // Waits until all 256 answers are accounted for, as heard or as refused. The exact counts below
  // depend on none being lost, and the tick after every 8 packets keeps the queue short.
  ASSERT_TRUE(TickUntil({&Client}, [&] {
    return Client.GetRefusedResponderCount() + int32_t(Heard.size()) >= 32 * 8;
  }));
  EXPECT_EQ(int32_t(Heard.size()), DefaultLanBeaconRespondersPerAddress);
  EXPECT_EQ(Client.GetRefusedResponderCount(), 32 * 8 - DefaultLanBeaconRespondersPerAddress);

  const std::vector<uint8_t> Real = ResponseOf(Host, Client.Nonce, "real");
  ASSERT_TRUE(Host.BroadcastPacket(Real.data(), int32_t(Real.size())));
  ASSERT_TRUE(TickUntil({&Client}, [&] { return int32_t(Heard.size()) > DefaultLanBeaconRespondersPerAddress; }));
  EXPECT_EQ(Heard.back().Payload, "real");
  EXPECT_NE(Heard.back().Source.GetIp(), ImpostorIp);
}

// A flood of 10,000 queries: each tick reads its bound of them and leaves
// the rest for the next frame.
TEST_F(BoundedLanBeaconTest, AFloodCostsOneTickAtMostItsBound) {
  OnlineLinkObject Host;
  int32_t Queries = 0;
  ASSERT_TRUE(Host.Open(OnlineLinkObject::QueryHandler::CreateLambda(
      [&](const uint8_t*, int32_t, uint64_t, const InternetAddress&) { ++Queries; })));
  OnlineLinkObject Asker;
  std::vector<uint8_t> Buffer;
  const PacketWriter Query = WriteQuery(Asker, Buffer);
  // The 32 bytes of a valid query, copied out once. Every datagram that Host reads therefore
  // reaches its handler, and Queries counts datagrams read.
  const std::vector<uint8_t> Bytes(Query.GetData(), Query.GetData() + Query.GetPosition());
  LoopbackSender Flooder(ImpostorIp);
  ASSERT_TRUE(Flooder.IsBound());
  for (int32_t Sent = 0; Sent < 10000; ++Sent) ASSERT_TRUE(Flooder.Broadcast(Bytes, Port));
  // (The kernel keeps what fits in the socket's buffer, a few hundred.)
  Host.Tick(0.0f);
  // One tick takes exactly its bound although more are waiting. This and the next check need the
  // socket to have kept at least ten more than the bound.
  EXPECT_EQ(Queries, DefaultLanBeaconDatagramsPerTick);
  // Takes effect on a beacon that is already open, from its next tick.
  Set(LanBeaconDatagramsPerTickSetting, 10);
  Host.Tick(0.0f);
  EXPECT_EQ(Queries, DefaultLanBeaconDatagramsPerTick + 10) << "the rest waited for the next frame";
}

TEST(PacketWriter, AWriteThatDoesNotFitSetsTheErrorAndWritesNothing) {
  uint8_t Buffer[6] = {};
  PacketWriter Writer(Buffer, 6);
  Writer.WriteUInt32BigEndian(0x01020304);
  // Four bytes are needed and two are left. The writer does not write the part that would fit: the
  // position stays at 4 and Buffer[4] stays 0.
  Writer.WriteUInt32BigEndian(0x05060708);
  EXPECT_TRUE(Writer.HasError());
  EXPECT_EQ(Writer.GetPosition(), 4);
  // One byte would still fit, so it is the earlier error that makes this write do nothing.
  Writer.WriteUInt8(9);
  EXPECT_EQ(Writer.GetPosition(), 4) << "once set, every write is skipped";
  EXPECT_EQ(Buffer[3], 4);
  EXPECT_EQ(Buffer[4], 0);

  PacketReader Reader(Buffer, 4);
  EXPECT_EQ(Reader.ReadUInt32BigEndian(), 0x01020304u);
  EXPECT_FALSE(Reader.HasError());
  // Reading past the end gives 0 and sets the error, so a caller must check HasError() to tell it
  // from a real zero.
  EXPECT_EQ(Reader.ReadUInt8(), 0);
  EXPECT_TRUE(Reader.HasError());
}

TEST(PacketWriter, GuidsAreFourBigEndianWords) {
  uint8_t Buffer[16];
  PacketWriter Writer(Buffer, 16);
  // The words are chosen so that byte i holds the value i. The second word, 0x04050607, must land
  // at offsets 4 to 7 with its high byte first.
  Writer.WriteGuidBigEndian(Guid{0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F});
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Buffer[i], i);
  PacketReader Reader(Buffer, 16);
  Guid Read;
  Reader.ReadGuidBigEndian(Read);
  EXPECT_TRUE(Read == (Guid{0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F}));
}

}  // namespace

namespace {

// Built by shifts and not with PacketWriter, so that a mistake shared by writer and reader cannot
// cancel out. 7777 is 0x1E61 and gives 0, 0, 0x1E, 0x61.
std::vector<uint8_t> BigEndian32(uint32_t Value) {
  return {uint8_t(Value >> 24), uint8_t(Value >> 16), uint8_t(Value >> 8), uint8_t(Value)};
}

// Lets a case list its fields in wire order. An inner {1} becomes a vector holding the single byte
// 1.
std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto& Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

}  // namespace

TEST(PacketReaderFields, TextsAndAddressesCheckTheirCounts) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Error;
    std::u16string Text;
    int32_t Position;
  };
  const Case Cases[] = {
      {"a text", Joined({BigEndian32(4), {'c', 'a', 0xC3, 0xA9}}), false, u"ca\u00e9", 8},
      {"an empty text", BigEndian32(0), false, u"", 4},
      {"a negative count", Joined({BigEndian32(0xFFFFFFFFu), {'x'}}), true, u"", 4},
      {"a count beyond the end", Joined({BigEndian32(5), {'a', 'b'}}), true, u"", 4},
      {"a huge count", Joined({BigEndian32(0x7FFFFFFFu), {'a'}}), true, u"", 4},
      {"no count", {0, 0}, true, u"", 0},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    PacketReader Reader(Each.Bytes.data(), int32_t(Each.Bytes.size()));
    // Starts with text in it, so the empty result expected from the failing cases shows that a
    // failed read clears the string.
    String Out(u"old");
    Reader.ReadString(Out);
    EXPECT_EQ(Reader.HasError(), Each.Error);
    EXPECT_EQ(std::u16string(Out.GetText()), Each.Text);
    EXPECT_EQ(Reader.GetPosition(), Each.Position);
    // A reader in error stays so and reads nothing more.
    if (Each.Error) {
      uint64_t Value = 7;
      Reader.ReadUint64(Value);
      EXPECT_TRUE(Reader.HasError());
      EXPECT_EQ(Reader.GetPosition(), Each.Position);
    }
  }

  struct AddressCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Error;
    uint32_t Ip;
    int32_t Port;
  };
  // The 9s are the starting values of the address. In the case of the missing port the four
  // address bytes are present, yet the address must stay unchanged, so nothing may be stored
  // before the port has been read.
  const AddressCase Addresses[] = {
      {"four bytes and a port", Joined({BigEndian32(4), {10, 0, 0, 7}, BigEndian32(7777)}), false, 0x0A000007u, 7777},
      {"a count above the address size", Joined({BigEndian32(5), {1, 2, 3, 4, 5}, BigEndian32(1)}), true, 9, 9},
      {"a negative count", Joined({BigEndian32(0x80000000u), BigEndian32(1)}), true, 9, 9},
      {"a missing port", Joined({BigEndian32(4), {10, 0, 0, 7}}), true, 9, 9},
      // Two bytes are not an IPv4 address: the address keeps its bytes, the
      // port is read.
      {"a short raw address", Joined({BigEndian32(2), {1, 2}, BigEndian32(80)}), false, 9, 80},
  };
  for (const AddressCase& Each : Addresses) {
    SCOPED_TRACE(Each.Name);
    PacketReader Reader(Each.Bytes.data(), int32_t(Each.Bytes.size()));
    InternetAddress Address(9, 9);
    Reader.ReadAddress(Address);
    EXPECT_EQ(Reader.HasError(), Each.Error);
    EXPECT_EQ(Address.GetIp(), Each.Ip);
    EXPECT_EQ(Address.GetPort(), Each.Port);
  }
}

TEST(PacketReaderFields, VariantsReadByKind) {
  uint64_t DoubleBits;
  const double Half = 0.5;
  // Copies the bit pattern of the number, which the loop below lays out with the high byte first:
  // 0.5 becomes 3F E0 and six zero bytes.
  std::memcpy(&DoubleBits, &Half, 8);
  uint32_t FloatBits;
  const float Quarter = 0.25f;
  std::memcpy(&FloatBits, &Quarter, 4);
  std::vector<uint8_t> DoubleBytes;
  for (int Shift = 56; Shift >= 0; Shift -= 8) DoubleBytes.push_back(uint8_t(DoubleBits >> Shift));
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Error;
    VariantKind Kind;  // after the read; the value starts as a 32-bit 99
  };
  // Three outcomes besides success: a missing kind byte sets the error and leaves the value alone,
  // an unknown kind leaves it alone without an error, and a known kind whose payload is cut or has
  // a bad count sets the error and empties it.
  const Case Cases[] = {
      {"int32", Joined({{1}, BigEndian32(0xFFFFFFFEu)}), false, VariantKind::Int32},
      {"64-bit reads as unsigned", Joined({{3}, BigEndian32(0), BigEndian32(12)}), false, VariantKind::UInt64},
      {"double", Joined({{5}, DoubleBytes}), false, VariantKind::Double},
      {"text", Joined({{6}, BigEndian32(2), {'h', 'i'}}), false, VariantKind::Text},
      {"float", Joined({{7}, BigEndian32(FloatBits)}), false, VariantKind::Float},
      {"bytes", Joined({{8}, BigEndian32(3), {1, 2, 3}}), false, VariantKind::Bytes},
      {"bool", {9, 2}, false, VariantKind::Bool},
      {"unknown kind 4", {4, 1, 2, 3}, false, VariantKind::Int32},
      {"unknown kind 200", {200}, false, VariantKind::Int32},
      {"no kind byte", {}, true, VariantKind::Int32},
      {"bytes with a negative count", Joined({{8}, BigEndian32(0xFFFFFFF0u)}), true, VariantKind::Empty},
      {"bytes beyond the end", Joined({{8}, BigEndian32(9), {1}}), true, VariantKind::Empty},
      {"a cut double", {5, 1, 2}, true, VariantKind::Empty},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    PacketReader Reader(Each.Bytes.data(), int32_t(Each.Bytes.size()));
    VariantValue Value;
    // Starts as a 32-bit integer, so a case that ends as Int32 with an unknown or missing kind
    // shows that the value was not touched.
    Value.SetInt32(99);
    Reader.ReadVariant(Value);
    EXPECT_EQ(Reader.HasError(), Each.Error);
    EXPECT_EQ(Value.GetKind(), Each.Kind);
  }
  // The values themselves, in one sequence.
  const std::vector<uint8_t> Sequence =
      Joined({{1}, BigEndian32(0xFFFFFFFEu), {3}, BigEndian32(1), BigEndian32(2), {5}, DoubleBytes, {6},
              BigEndian32(2), {'h', 'i'}, {7}, BigEndian32(FloatBits), {8}, BigEndian32(2), {5, 6}, {9, 1}});
  PacketReader Reader(Sequence.data(), int32_t(Sequence.size()));
  VariantValue Value;
  int32_t I32 = 0;
  // Two reads chained into the same variable, so the 64-bit value replaces the integer. The high
  // word comes first: 1 and then 2 give 0x0000000100000002.
  Reader.ReadVariant(Value).ReadVariant(Value);
  uint64_t U64 = 0;
  Value.GetUInt64(U64);
  EXPECT_EQ(U64, 0x0000000100000002ull);
  VariantValue First;
  // A second reader starts over to get the first value, which the chained read has overwritten.
  // Its bytes 0xFFFFFFFE are -2 as a signed number.
  PacketReader Again(Sequence.data(), int32_t(Sequence.size()));
  Again.ReadVariant(First);
  First.GetInt32(I32);
  EXPECT_EQ(I32, -2);
  double D = 0;
  Reader.ReadVariant(Value);
  Value.GetDouble(D);
  EXPECT_EQ(D, 0.5);
  String T;
  Reader.ReadVariant(Value);
  Value.GetText(T);
  EXPECT_EQ(std::u16string(T.GetText()), u"hi");
  float F = 0;
  Reader.ReadVariant(Value);
  Value.GetFloat(F);
  EXPECT_EQ(F, 0.25f);
  Reader.ReadVariant(Value);
  EXPECT_EQ(Value.GetSize(), 2);
  bool B = false;
  Reader.ReadVariant(Value);
  Value.GetBool(B);
  EXPECT_TRUE(B);
  EXPECT_FALSE(Reader.HasError());
  // Nothing is left over, so each kind consumed exactly its own bytes: 5 + 9 + 9 + 7 + 5 + 7 + 2 =
  // 44. A wrong length in one would have shifted every value behind it.
  EXPECT_EQ(Reader.GetRemaining(), 0);
}
