// The platform's peer addresses, peer sockets, transport start-up and
// control messages over the SDK stand-in's peer traffic on loopback.
#include "online/platform/platform_connections.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/net/named_services.h"
#include "host/net/peer_handles.h"
#include "host/startup/modules.h"
#include "host/testing/text_testing.h"
#include "host/text/text.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_texts.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/sdk_interfaces.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace LinkSdk = OnlineSdkController;

// The tests also write these ids in decimal. 0x0110000100000000 is 76561197960265728, so the own
// id reads 76561197960265733 and the server's, 0x42 or 66 higher, reads 76561197960265794.
// Changing a constant means changing those texts too.
constexpr uint64_t LinkOwnId = 0x0110000100000005ull;
constexpr uint64_t LinkServerId = 0x0110000100000042ull;
constexpr uint64_t LinkOtherId = 0x0110000100000077ull;

std::u16string UnitsOf(const String& Value) { return std::u16string(Value.GetText()); }

// The SDK stand-in with both sides up and the helper published under the
// platform service's name.
class PlatformConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LinkSdk::Reset();
    LinkSdk::SetAllInterfacesPresent();
    LinkSdk::SetOwnId(LinkOwnId);
    LinkSdk::SetServerId(LinkServerId);
    ASSERT_NE(GetModuleRegistry().Load(PlatformSdkModuleName), nullptr);
    RegisterNamedService(PlatformServiceName, &Helper);
  }
  // The side handles are dropped before the module is unloaded, so the service holds neither side
  // when the module goes. This also runs after tests that started no side, and after one that has
  // already withdrawn the helper's name.
  void TearDown() override {
    UnregisterNamedService(PlatformServiceName);
    Service.ClientStateHandle.Reset();
    Service.ServerStateHandle.Reset();
    GetModuleRegistry().Unload(PlatformSdkModuleName);
    LinkSdk::Reset();
  }
  // A failed ASSERT returns from this function alone: the test is marked as failed, but its body
  // goes on.
  void StartClient() { ASSERT_TRUE(Service.StartClientSdk()); }
  void StartServer() { ASSERT_TRUE(Service.StartServerSdk()); }

  OnlinePlatformService Service{InternedName(u"Platform"), InternedName(u"Connections")};
  PlatformHelper Helper;
};

TEST_F(PlatformConnectionsTest, AddressTextsNamePeersOrGoToTheHostService) {
  struct Case {
    const char16_t* Text;
    uint64_t Id;      // 0: no peer
    bool HostAddress;
  };
  // The prefix is matched without regard to case, but its digit has to be there: "pZpid:" names no
  // peer. Bare digits count as an id, an id of 0 or an empty one gives no peer, and a dotted
  // address comes back as the host's own address type.
  const Case Cases[] = {
      {u"P2PID:76561", 76561, false},
      {u"p2pid:76561", 76561, false},
      {u"pZpid:76561", 0, false},
      {u"76561", 76561, false},
      {u"p2pid:0", 0, false},
      {u"p2pid:", 0, false},
      {u"10.0.0.1", 0, true},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(std::string(Each.Text, Each.Text + std::char_traits<char16_t>::length(Each.Text)));
    SharedRef<NetworkAddress> Found = Helper.GetAddressFromString(String(Each.Text));
    if (Each.HostAddress) {
      auto* Host = dynamic_cast<InternetAddress*>(Found.Get());
      ASSERT_NE(Host, nullptr);
      EXPECT_EQ(Host->GetIp(), 0x0A000001u);
      continue;
    }
    // A dynamic_cast of null gives null, so for the rows without a peer both an empty result and
    // an address of another kind pass.
    auto* Key = dynamic_cast<PlatformUserKey*>(Found.Get());
    if (Each.Id == 0) {
      EXPECT_EQ(Key, nullptr);
      continue;
    }
    ASSERT_NE(Key, nullptr);
    EXPECT_EQ(Key->Id.GetValue(), Each.Id);
    EXPECT_EQ(Key->GetPort(), 0);
  }
}

TEST_F(PlatformConnectionsTest, AddressInfoGivesOnePeerWithItsPortAndHandle) {
  // One result object serves all the calls below, so the test also shows that a call replaces what
  // the last one left: a refused text empties the list that held one peer, and later successes
  // hold one entry again, not two.
  AddressInfoResult Info;
  Helper.GetAddressInfo(Info, String(u"P2pId:76561"), String(u"7"));
  EXPECT_EQ(Info.ReturnCode, 0);
  EXPECT_EQ(UnitsOf(Info.HostText), u"P2pId:76561");
  EXPECT_EQ(UnitsOf(Info.ServiceText), u"7");
  ASSERT_EQ(Info.Results.GetCount(), 1);
  EXPECT_EQ(Info.Results[0].Flags, 0);
  EXPECT_EQ(Info.Results[0].Handle, 76561u) << "the registry leaves the id in the cell";
  // The registry is reached through a global accessor and this fixture does not reset it, so the
  // test asks for at least one use and not for an exact count.
  EXPECT_GE(GetPeerHandleRegistry().GetUseCount(76561), 1);
  auto* Key = dynamic_cast<PlatformUserKey*>(Info.Results[0].Address.Get());
  ASSERT_NE(Key, nullptr);
  EXPECT_EQ(Key->Id.GetValue(), 76561u);
  EXPECT_EQ(Key->GetPort(), 7);

  Helper.GetAddressInfo(Info, String(u"p2pid:0"), String(u"7"));
  EXPECT_EQ(Info.ReturnCode, 48);
  EXPECT_TRUE(Info.Results.IsEmpty());

  // A non-numeric service leaves the port at 0; a plain address goes to the
  // host's service with its port.
  Helper.GetAddressInfo(Info, String(u"p2pid:9"), String(u"x"));
  ASSERT_EQ(Info.Results.GetCount(), 1);
  EXPECT_EQ(Info.Results[0].Address->GetPort(), 0);
  Helper.GetAddressInfo(Info, String(u"127.0.0.1"), String(u"99"));
  EXPECT_EQ(Info.ReturnCode, 0);
  ASSERT_EQ(Info.Results.GetCount(), 1);
  EXPECT_EQ(Info.Results[0].Handle, 0u);
  EXPECT_EQ(Info.Results[0].Address->ToString(true).GetText(), std::u16string(u"127.0.0.1:99"));

  // The kind of the output address decides the outcome. The same text fills a platform key with
  // its 8 id bytes, but fails with 48 for an IPv4 address, which cannot take them.
  PlatformUserKey Out;
  EXPECT_EQ(Helper.GetHostByName("p2pid:76561", Out), 0);
  EXPECT_EQ(Out.Id.GetValue(), 76561u);
  InternetAddress Plain;
  EXPECT_EQ(Helper.GetHostByName("p2pid:76561", Plain), 48) << "8 id bytes are no IPv4 address";
  EXPECT_EQ(Helper.GetHostByName("p2pid:0", Out), 48);
}

TEST_F(PlatformConnectionsTest, LocalAddressesComeFromTheSideThatIsUp) {
  // The list is reused through three stages: no side up, server up, both up. It holds one address
  // each time, so a call replaces the list. With no side up that address is a key with id 0, not
  // an empty list, so callers have to look at the id.
  DynArray<SharedRef<PlatformUserKey>> Local;
  Helper.GetLocalAddresses(Local);
  ASSERT_EQ(Local.GetCount(), 1) << "neither side up";
  EXPECT_EQ(Local[0]->Id.GetValue(), 0u);
  EXPECT_EQ(Local[0]->GetPort(), 0);

  StartServer();
  LinkSdk::SetLoggedOn(SdkSide::Server, true);
  Helper.GetLocalAddresses(Local);
  ASSERT_EQ(Local.GetCount(), 1);
  EXPECT_EQ(Local[0]->Id.GetValue(), LinkServerId);

  StartClient();
  Helper.GetLocalAddresses(Local);
  ASSERT_EQ(Local.GetCount(), 1);
  EXPECT_EQ(Local[0]->Id.GetValue(), LinkOwnId) << "the client's own user comes first";
}

TEST(PlatformUserKeyTest, AnswersTheAddressOperations) {
  // The id's bytes differ from one another so that their order shows. The raw form starts with the
  // lowest byte, 1 to 8, and the reversed form with the highest, 8 to 1.
  PlatformUserKey Key(PlatformUniqueId(0x0807060504030201ull), 0);
  DynArray<uint8_t> Bytes;
  Key.GetRawBytesReversed(Bytes);
  EXPECT_EQ(std::vector<uint8_t>(Bytes.begin(), Bytes.end()), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  const DynArray<uint8_t> Raw = Key.GetRawIp();
  EXPECT_EQ(std::vector<uint8_t>(Raw.begin(), Raw.end()), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  int32_t Port = -1;
  EXPECT_TRUE(Key.SetPort(3));
  // The port comes back both as the return value and through the argument; the -1 set before shows
  // that the argument is really written.
  EXPECT_EQ(Key.GetPortInto(Port), 3);
  EXPECT_EQ(Port, 3);

  // The text reads back into the same peer and channel.
  PlatformUserKey Peer(PlatformUniqueId(LinkOwnId), 5);
  PlatformAddress Parsed;
  // ToString(true) carries the channel, so the parsed address equals the peer with its 5.
  // ToString(false) leaves the channel out and gives the bare prefix and id.
  ASSERT_TRUE(ParsePlatformAddressText(Parsed, Peer.ToString(true).GetText()));
  EXPECT_EQ(Parsed, Peer);
  EXPECT_EQ(UnitsOf(Peer.ToString(false)), u"p2pid:76561197960265733");

  // Equality and hash agree, and only a platform address can be equal.
  SharedRef<NetworkAddress> Copy = Peer.Clone();
  EXPECT_TRUE(Copy->Equals(Peer));
  EXPECT_EQ(Copy->GetKeyHash(), Peer.GetKeyHash());
  PlatformUserKey OtherChannel(PlatformUniqueId(LinkOwnId), 6);
  EXPECT_FALSE(OtherChannel.Equals(Peer));
  // This address has the same port as Peer, so the port cannot be what tells them apart. Both
  // directions are checked because each class has its own say in the comparison.
  InternetAddress Ip(1, 5);
  EXPECT_FALSE(Peer.Equals(Ip));
  EXPECT_FALSE(Ip.Equals(Peer));
  EXPECT_NE(Peer.GetProtocolType(), Ip.GetProtocolType());

  // A refused byte count leaves the id as it was. The 8 bytes taken from Key above are then
  // accepted and give Peer that key's id, so GetRawIp and SetRawIp use the same byte order.
  EXPECT_FALSE(Peer.SetRawIp(DynArray<uint8_t>{1, 2, 3, 4})) << "another byte count is refused";
  EXPECT_EQ(Peer.Id.GetValue(), LinkOwnId);
  ASSERT_TRUE(Peer.SetRawIp(Raw));
  EXPECT_EQ(Peer.Id.GetValue(), 0x0807060504030201ull);
  EXPECT_EQ(GetEmbeddedId(&Peer), &Peer.Id);
  EXPECT_EQ(GetEmbeddedId(nullptr), nullptr);
  EXPECT_FALSE(PlatformUserKey().IsValid());
}

// Reads through a peer socket until something other than nothing comes.
bool ReceiveWithin(PlatformPeerSocket& Socket, uint8_t* Buffer, int32_t Size, int32_t& Read, PlatformUserKey& From) {
  // Gives up after 500 tries with 2 ms between them, about a second. False can mean a timeout or a
  // real error; the socket's last error tells which, as it is still WouldBlock after a timeout.
  for (int32_t Tries = 0; Tries < 500; ++Tries) {
    if (Socket.ReceiveFromAddress(Buffer, Size, Read, From)) return true;
    if (Socket.GetLastError() != SocketError::WouldBlock) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST_F(PlatformConnectionsTest, PeerSocketsSendAndReceiveWithTheSdkSender) {
  StartClient();
  ASSERT_TRUE(LinkSdk::AddScriptedPeer(LinkOtherId));
  // The last argument is the channel. It matches the 2 in the destination address below and the 2
  // the scripted peer answers on.
  PlatformPeerSocket Socket(Helper, GetSdkInterface<SdkPeerInterface>(SdkContext10), 2);

  int32_t Sent = 0;
  const uint8_t Hello[3] = {7, 8, 9};
  ASSERT_TRUE(Socket.SendToAddress(Hello, 3, Sent, PlatformUserKey(PlatformUniqueId(LinkOtherId), 2)));
  EXPECT_EQ(Sent, 3);
  std::vector<LinkSdk::PeerPacket> Got;
  // The packet crosses the loopback traffic on its own time, so the peer is polled for up to 200
  // rounds of 2 ms instead of being read once.
  for (int32_t Tries = 0; Tries < 200 && Got.empty(); ++Tries) {
    Got = LinkSdk::PeerReceive(LinkOtherId);
    if (Got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_EQ(Got[0].From, LinkOwnId);
  EXPECT_EQ(Got[0].Channel, 2);

  // A packet longer than the buffer goes, and the next one is read.
  ASSERT_TRUE(LinkSdk::PeerSend(LinkOtherId, LinkOwnId, 2, std::vector<uint8_t>(40, 1)));
  ASSERT_TRUE(LinkSdk::PeerSend(LinkOtherId, LinkOwnId, 2, std::vector<uint8_t>{5, 6}));
  uint8_t Buffer[16] = {};
  int32_t Read = -1;
  PlatformUserKey From;
  EXPECT_FALSE(ReceiveWithin(Socket, Buffer, sizeof(Buffer), Read, From));
  EXPECT_EQ(Socket.GetLastError(), SocketError::MessageTooLong);
  // The sender is filled in even though the read failed, so a caller can tell whose packet was too
  // long.
  EXPECT_EQ(From.Id.GetValue(), LinkOtherId);
  ASSERT_TRUE(ReceiveWithin(Socket, Buffer, sizeof(Buffer), Read, From));
  EXPECT_EQ(Read, 2);
  EXPECT_EQ(Buffer[0], 5);
  EXPECT_EQ(From, PlatformUserKey(PlatformUniqueId(LinkOtherId), 2));

  // Another kind of address is refused.
  InternetAddress Ip(0x7F000001u, 9);
  EXPECT_FALSE(Socket.ReceiveFromAddress(Buffer, sizeof(Buffer), Read, Ip));
  EXPECT_EQ(Socket.GetLastError(), SocketError::InvalidArgument);
  EXPECT_FALSE(Socket.SendToAddress(Hello, 3, Sent, Ip));
  EXPECT_EQ(Socket.GetLastError(), SocketError::InvalidArgument);
}

TEST_F(PlatformConnectionsTest, ConnectStartUpTakesPlatformTextsOverThePeerTraffic) {
  StartClient();
  TransportSettings Settings;
  Settings.ReceiveThread = true;  // ignored: the registry is the main thread's
  {
    // Declared before the transport so that it is destroyed after it: the transport uses the peer
    // socket that belongs to these sockets. The inner scope ends both, and the helper's socket
    // count is checked after that.
    PlatformTransportSockets Sockets(Helper);
    PlatformTransport Client(Settings);
    String Error;
    // The decimal id is LinkServerId, and the 3 becomes both the peer socket's channel and the
    // port in the server connection's address.
    ASSERT_TRUE(InitConnectPlatform(Client, Sockets, nullptr, String(u"p2pid:76561197960265794"), 3, Error))
        << std::string(Error.GetText(), Error.GetText() + Error.GetLength());
    EXPECT_FALSE(Client.UsesPlainSockets());
    EXPECT_FALSE(Client.IsReceiveThreadRunning());
    EXPECT_EQ(Client.GetSocketCount(), 0) << "no host socket";
    ASSERT_NE(Sockets.GetPeerSocket(), nullptr);
    EXPECT_EQ(Sockets.GetPeerSocket()->Channel, 3);
    // In spite of its name, RemoteId holds the client's own user here. The server's id is found in
    // the connection's peer address, checked below.
    EXPECT_EQ(Sockets.GetPeerSocket()->RemoteId.GetValue(), LinkOwnId);
    EXPECT_EQ(Client.GetSocket(), Sockets.GetPeerSocket());
    EXPECT_EQ(ChooseSocketServiceForTransport(Client).Platform, &Helper);
    PlatformConnection* Server = Client.GetServerConnection();
    ASSERT_NE(Server, nullptr);
    EXPECT_EQ(Server->GetMode(), ConnectionMode::SingleSocket);
    auto* Peer = dynamic_cast<const PlatformUserKey*>(Server->GetPeerAddress().Get());
    ASSERT_NE(Peer, nullptr);
    EXPECT_EQ(*Peer, PlatformUserKey(PlatformUniqueId(LinkServerId), 3));
    EXPECT_EQ(Helper.GetTrackedConnectionCount(), 1);
    ASSERT_NE(Sockets.FindTracked(*Server), nullptr);
    // A connecting side starts by waiting for a welcome. A tracked connection made by hand, as in
    // ControlFixture, starts by waiting for a hello instead.
    EXPECT_EQ(Sockets.FindTracked(*Server)->GetControlState(), ControlStateAwaitingWelcome);
    EXPECT_EQ(Helper.GetMadeSocketCount(), 1);
    // Shut down by hand so that the tracked count can be read while the sockets still exist.
    // Untracking belongs to the shutdown, and giving back the made socket to the end of the
    // sockets object.
    Client.Shutdown();
    EXPECT_EQ(Helper.GetTrackedConnectionCount(), 0) << "shutdown untracks its connections";
  }
  EXPECT_EQ(Helper.GetMadeSocketCount(), 0) << "the helper's socket goes with the transport's sockets";
  {
    // Any other text keeps the host's sockets.
    PlatformTransportSockets Sockets(Helper);
    PlatformTransport Client(Settings);
    String Error;
    ASSERT_TRUE(InitConnectPlatform(Client, Sockets, nullptr, String(u"127.0.0.1"), 9, Error));
    EXPECT_TRUE(Client.UsesPlainSockets());
    EXPECT_NE(ChooseSocketServiceForTransport(Client).Host, nullptr);
    EXPECT_EQ(Sockets.GetPeerSocket(), nullptr);
  }
  for (const bool Peer : {false, true}) {
    // Also on a transport that these sockets served before, the client's
    // and the peer's start-up: the host's sockets take the host address.
    SCOPED_TRACE(Peer ? "peer" : "connect");
    PlatformTransportSockets Sockets(Helper);
    PlatformTransport Client(Settings);
    PlatformPeerSocket Socket(Helper, GetSdkInterface<SdkPeerInterface>(SdkContext10), 0);
    // Puts a peer socket on the transport before start-up, as if it had served platform traffic. A
    // host address then has to switch it back, so both plain sockets and a socket other than this
    // one are checked.
    Sockets.Install(Client, &Socket);
    String Error;
    // The peer start-up asks for port 0, which lets the system pick one, and reports the choice
    // here. The connect start-up does not take this argument, so the value is checked for the peer
    // round alone.
    int32_t Bound = -1;
    ASSERT_TRUE(Peer ? InitPeerPlatform(Client, Sockets, nullptr, String(u"127.0.0.1"), 0, false, Bound, Error)
                     : InitConnectPlatform(Client, Sockets, nullptr, String(u"127.0.0.1"), 9, Error))
        << std::string(Error.GetText(), Error.GetText() + Error.GetLength());
    EXPECT_TRUE(Client.UsesPlainSockets());
    EXPECT_NE(Client.GetSocket(), &Socket);
    if (Peer) {
      EXPECT_GT(Bound, 0) << "a host socket's bound port";
    }
  }
  {
    // A listen start-up without the platform's helper has no socket service.
    UnregisterNamedService(PlatformServiceName);
    PlatformTransportSockets Sockets(Helper);
    PlatformTransport Host(Settings);
    PlatformPeerSocket Socket(Helper, GetSdkInterface<SdkPeerInterface>(SdkContext10), 0);
    String Error;
    EXPECT_FALSE(InitListenPlatform(Host, Sockets, &Socket, nullptr, 0, false, Error));
    EXPECT_EQ(UnitsOf(Error), u"No socket service for transport");
    // UnitsOf stops at the first zero character, so the length is checked as well. The text has 31
    // characters, and the terminating zero is not counted.
    EXPECT_EQ(Error.GetLength(), 31);
  }
}

// ---- Control messages

struct ControlFixture {
  // Builds one tracked connection by hand, with no helper and no traffic. SenderId goes in as the
  // peer address and as the player id, and so plays the sender the SDK reported. The owner's
  // callbacks write into this object through a captured this, so a fixture must not be copied or
  // moved.
  explicit ControlFixture(uint64_t SenderId) : Transport(TransportSettings{}), Connection(Transport) {
    Connection.InitFromAddressObject(PlatformUserKey(PlatformUniqueId(SenderId), 0), 0, 0);
    Connection.SetPlayerId(OnlineUniqueIdRef(new PlatformUniqueIdObject(PlatformUniqueId(SenderId))));
    Tracked = ConstructObject<PlatformTrackedConnection>(GetDefaultObjectOwner());
    Tracked->Connection = &Connection;
    Tracked->Owner = &Owner;
    Owner.PeerResultWithReason = [this](const PlatformUniqueId& Id, bool Accepted, int32_t Reason) {
      Results.push_back({Id.GetValue(), Accepted, Reason});
    };
    Owner.StateChanged = [this](PlatformTrackedConnection&) { ++StateChanges; };
  }
  // The tracked object is an engine object that points at the Connection and Owner members. The
  // destructor's body runs before the members are destroyed, so it is marked for disposal while
  // both still exist.
  ~ControlFixture() { Tracked->MarkForDisposal(); }

  struct Result {
    uint64_t Id;
    bool Accepted;
    int32_t Reason;
    bool operator==(const Result&) const = default;
  };
  PlatformTransport Transport;
  PlatformConnection Connection;
  PlatformConnectionOwner Owner;
  PlatformTrackedConnection* Tracked = nullptr;
  std::vector<Result> Results;
  int32_t StateChanges = 0;
};

// A connection's clean-up leaves the helper published under the platform
// service's name; a helper no longer published (shut down) is not touched.
TEST_F(PlatformConnectionsTest, CleanupUntracksFromThePublishedHelperOnly) {
  StartClient();
  // In the second round the name is withdrawn after the connection was registered. The clean-up
  // finds no published helper, so the helper's count stays at 1.
  for (const bool Published : {true, false}) {
    SCOPED_TRACE(Published ? "published" : "no longer published");
    ControlFixture Fixture(LinkOtherId);
    Helper.RegisterConnection(Fixture.Tracked);
    ASSERT_EQ(Helper.GetTrackedConnectionCount(), 1);
    if (!Published) UnregisterNamedService(PlatformServiceName);
    Fixture.Tracked->CleanupAndUntrack();
    EXPECT_EQ(Helper.GetTrackedConnectionCount(), Published ? 0 : 1);
    Fixture.Tracked->CleanupAndUntrack();  // once only
    if (!Published) {
      RegisterNamedService(PlatformServiceName, &Helper);
      // Takes out the entry that the clean-up left behind. Without this the helper would still
      // hold a connection whose fixture ends with this round.
      Helper.UntrackConnection(Fixture.Tracked);
    }
    EXPECT_EQ(Helper.GetTrackedConnectionCount(), 0);
  }
}

TEST(PlatformControlTest, HellosAreTakenOnlyFromTheSdkReportedSender) {
  struct Case {
    const char* Name;
    bool ControlBit;
    uint64_t HelloId;
    int32_t RecordLimit;
    int32_t State;           // after
    bool ReaderError;
    std::vector<ControlFixture::Result> Results;
  };
  // The sender is LinkOwnId in each row; what changes is the id the hello claims and the room for
  // records. A refusal sets the reader's error, reports the sender's id with a reason and leaves
  // the state alone. An accepted hello opens the connection and reports no result, so its list is
  // empty too.
  const Case Cases[] = {
      {"control bit 0", false, LinkOwnId, 1024, ControlStateAwaitingHello, false, {}},
      {"valid hello", true, LinkOwnId, 1024, ControlStateOpen, false, {}},
      {"invalid id", true, 0, 1024, ControlStateAwaitingHello, true, {{LinkOwnId, false, PeerRefusedInvalidId}}},
      {"another id than the sender", true, LinkOtherId, 1024, ControlStateAwaitingHello, true,
       {{LinkOwnId, false, PeerRefusedInvalidId}}},
      {"no room for a record", true, LinkOwnId, 0, ControlStateAwaitingHello, true, {{LinkOwnId, false, PeerRefusedNoRecord}}},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    ControlFixture Fixture(LinkOwnId);
    Fixture.Owner.MaxPeerRecords = Each.RecordLimit;
    BitWriter Writer(1024 * 8);
    if (Each.ControlBit) {
      WriteControlHello(Writer, String(u"Ann"), Each.HelloId);
    } else {
      Writer.WriteBit(false);
      // Eight set bits follow the control bit of 0. They are there to be left unread: the writer
      // holds 9 bits, and the reader has to stop at position 1.
      Writer.WriteBits(0xFF, 8);
    }
    BitReader Reader(Writer.GetData(), Writer.GetNumBits());
    Fixture.Tracked->ReceiveControlBits(Reader);
    EXPECT_EQ(Fixture.Tracked->GetControlState(), Each.State);
    EXPECT_EQ(Reader.HasError(), Each.ReaderError);
    EXPECT_EQ(Fixture.Results, Each.Results);
    EXPECT_EQ(Fixture.StateChanges, Each.State == ControlStateOpen ? 1 : 0);
    if (!Each.ControlBit) {
      EXPECT_EQ(Reader.GetPosBits(), 1) << "nothing is read after a control bit of 0";
      continue;
    }
    // Looked up by the sender's id, not by the id in the hello, because a record belongs to the
    // peer the SDK reported.
    const PlatformPeerRecord* Record = Fixture.Owner.FindPeerRecord(PlatformUniqueId(LinkOwnId));
    if (Each.State == ControlStateOpen) {
      ASSERT_NE(Record, nullptr);
      EXPECT_EQ(UnitsOf(Record->Name), u"Ann");
      EXPECT_EQ(Record->Flags, PeerRecordAccepted);
      EXPECT_EQ(Fixture.Tracked->GetHelloId(), LinkOwnId);
    } else {
      EXPECT_EQ(Record, nullptr) << "a refused hello leaves no record";
    }
  }
}

TEST(PlatformControlTest, KeptNamesShortReadsWelcomesAndRefusals) {
  {
    ControlFixture Fixture(LinkOwnId);
    // The record exists with its flag before the hello arrives. The hello is still accepted, but
    // it adds its own flag to the 0x4 instead of replacing it, and the name "Ann" is not taken
    // over.
    Fixture.Owner.FindOrAddPeerRecord(PlatformUniqueId(LinkOwnId))->Flags = 0x4;
    BitWriter Writer(1024 * 8);
    WriteControlHello(Writer, String(u"Ann"), LinkOwnId);
    BitReader Reader(Writer.GetData(), Writer.GetNumBits());
    Fixture.Tracked->ReceiveControlBits(Reader);
    EXPECT_TRUE(Fixture.Owner.FindPeerRecord(PlatformUniqueId(LinkOwnId))->Name.IsEmpty()) << "flag bit 2 keeps the name";
    EXPECT_EQ(Fixture.Owner.FindPeerRecord(PlatformUniqueId(LinkOwnId))->Flags, 0x4 | PeerRecordAccepted);
  }
  {
    // A hello cut short: the reader fails and the state stays.
    ControlFixture Fixture(LinkOwnId);
    BitWriter Writer(1024 * 8);
    WriteControlHello(Writer, String(u"Ann"), LinkOwnId);
    // Leaves out the last 10 bits of a valid hello. A short read sets the reader's error just as a
    // refusal does, but reports no result to the owner, so the empty result list tells the two
    // apart.
    BitReader Reader(Writer.GetData(), Writer.GetNumBits() - 10);
    Fixture.Tracked->ReceiveControlBits(Reader);
    EXPECT_TRUE(Reader.HasError());
    EXPECT_EQ(Fixture.Tracked->GetControlState(), ControlStateAwaitingHello);
    EXPECT_TRUE(Fixture.Results.empty());
  }
  {
    // Without an owner or with control off nothing past the bit is read.
    ControlFixture Fixture(LinkOwnId);
    // The hello below is complete and valid and would open the connection with control on, so the
    // unchanged state comes from this switch alone.
    Fixture.Tracked->ControlEnabled = false;
    BitWriter Writer(1024 * 8);
    WriteControlHello(Writer, String(u"Ann"), LinkOwnId);
    BitReader Reader(Writer.GetData(), Writer.GetNumBits());
    Fixture.Tracked->ReceiveControlBits(Reader);
    EXPECT_EQ(Reader.GetPosBits(), 1);
    EXPECT_EQ(Fixture.Tracked->GetControlState(), ControlStateAwaitingHello);
  }
  {
    // A client: a welcome opens it, once.
    ControlFixture Fixture(LinkServerId);
    // Set by hand because the fixture's connection starts on the host's side, waiting for a hello.
    Fixture.Tracked->ControlState = ControlStateAwaitingWelcome;
    // The second welcome meets an open connection. It is read without an error and the state stays
    // open, but the owner is not told again, so the change count stays at 1.
    for (int32_t Round = 0; Round < 2; ++Round) {
      BitWriter Writer(16);
      WriteControlMessage(Writer, PlatformControlType::Welcome);
      BitReader Reader(Writer.GetData(), Writer.GetNumBits());
      Fixture.Tracked->ReceiveControlBits(Reader);
      EXPECT_FALSE(Reader.HasError());
    }
    EXPECT_EQ(Fixture.Tracked->GetControlState(), ControlStateOpen);
    EXPECT_EQ(Fixture.StateChanges, 1);
  }
  {
    // A refusal while waiting for the welcome closes the connection.
    ControlFixture Fixture(LinkServerId);
    Fixture.Tracked->ControlState = ControlStateAwaitingWelcome;
    BitWriter Writer(16);
    WriteControlMessage(Writer, PlatformControlType::Refusal);
    BitReader Reader(Writer.GetData(), Writer.GetNumBits());
    Fixture.Tracked->ReceiveControlBits(Reader);
    EXPECT_EQ(Fixture.Tracked->GetControlState(), ControlStateRefused);
    EXPECT_EQ(Fixture.Connection.GetSocketState(), ConnectionSocketClosed);
    EXPECT_TRUE(Fixture.Connection.GetControlChannel().IsClosing());
    // After the refusal the control channel is closing, so this hello is dropped and counted there
    // instead of being sent.
    Fixture.Tracked->SendControlHello(String(u"Late"));
    EXPECT_EQ(Fixture.Connection.GetControlChannel().GetDroppedMessageCount(), 1) << "a closed connection sends none";
  }
  {
    // A retry before the connection is open.
    ControlFixture Fixture(LinkOwnId);
    BitWriter Writer(16);
    WriteControlMessage(Writer, PlatformControlType::Retry);
    BitReader Reader(Writer.GetData(), Writer.GetNumBits());
    Fixture.Tracked->ReceiveControlBits(Reader);
    EXPECT_EQ(Fixture.Tracked->GetRetryCount(), 1);
  }
}

// A link's view of one side: control messages go to the tracked
// connection, data (control bit 0, then a byte) is recorded in order.
class LinkTarget final : public TransportNotifyTarget {
 public:
  explicit LinkTarget(PlatformTransportSockets& Sockets) : Sockets(Sockets) {}
  bool AcceptsConnections() override { return true; }
  void OnConnectionAccepted(PlatformConnection& Connection) override { Accepted = &Connection; }
  void OnPacket(PlatformConnection& Connection, const uint8_t* Data, int32_t Count) override {
    BitReader Reader(Data, int64_t(Count) * 8);
    // Data packets go through here as well. Their first bit is 0, so the control reader stops
    // after one bit and the payload is untouched. Packets of a connection that is not tracked skip
    // this step.
    if (PlatformTrackedConnection* Tracked = Sockets.FindTracked(Connection)) Tracked->ReceiveControlBits(Reader);
    // The control bit is the lowest bit of the first byte. A control message has it set, so even
    // one of two bytes is not taken for data.
    if (Count == 2 && (Data[0] & 1) == 0) Received.push_back(Data[1]);
  }
  PlatformTransportSockets& Sockets;
  PlatformConnection* Accepted = nullptr;
  std::vector<uint8_t> Received;
};

void SendData(PlatformConnection& Connection, uint8_t Value) {
  // The leading zero byte supplies the control bit of 0. The length passed below is in bits: 2
  // bytes make 16.
  const uint8_t Payload[2] = {0, Value};
  Connection.LowLevelSend(Payload, 16);
}

// Both transports are ticked before the condition is asked, since an answer from one side needs
// the other to run. It gives up after 1000 rounds with 1 ms between them, so a lost packet ends in
// a failed test and not in a hang.
template <typename Condition>
bool TickBoth(PlatformTransport& A, PlatformTransport& B, Condition&& Done) {
  for (int32_t Round = 0; Round < 1000; ++Round) {
    A.Tick();
    B.Tick();
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(PlatformConnectionsTest, TransportsTalkOverThePeerTrafficWithTheSdkReportedId) {
  StartClient();
  StartServer();
  // The owners come first, then the sockets that point at them, the targets that refer to the
  // sockets, and the transports last. Locals are destroyed in reverse, so each outlives what uses
  // it.
  PlatformConnectionOwner HostOwner, ClientOwner;
  std::vector<ControlFixture::Result> Refused;
  HostOwner.PeerResultWithReason = [&](const PlatformUniqueId& Id, bool Accepted, int32_t Reason) {
    Refused.push_back({Id.GetValue(), Accepted, Reason});
  };
  PlatformTransportSockets HostSockets(Helper, &HostOwner), ClientSockets(Helper, &ClientOwner);
  LinkTarget HostTarget(HostSockets), ClientTarget(ClientSockets);
  // The listening socket takes its peer interface from SdkContext11, while the client's sockets in
  // the tests above use SdkContext10.
  PlatformPeerSocket ServerSocket(Helper, GetSdkInterface<SdkPeerInterface>(SdkContext11), 0);
  TransportSettings Settings;
  PlatformTransport Host(Settings), Client(Settings);
  String Error;
  ASSERT_TRUE(InitListenPlatform(Host, HostSockets, &ServerSocket, &HostTarget, 1, false, Error));
  String Address;
  FormatString(Address, u"P2PID:%llu", static_cast<unsigned long long>(LinkServerId));
  ASSERT_TRUE(InitConnectPlatform(Client, ClientSockets, &ClientTarget, Address, 1, Error));

  // The transport's handshake accepts the unknown sender.
  PlatformConnection* Server = Client.GetServerConnection();
  // Both halves are needed: the host's acceptance sets the pointer used next, and the client's
  // socket can still be opening at that moment.
  ASSERT_TRUE(TickBoth(Host, Client, [&] { return HostTarget.Accepted && Server->GetSocketState() == ConnectionSocketOpen; }));
  PlatformConnection& Accepted = *HostTarget.Accepted;
  auto* Player = dynamic_cast<const PlatformUniqueIdObject*>(Accepted.GetPlayerId().Get());
  ASSERT_NE(Player, nullptr);
  EXPECT_EQ(Player->GetId().GetValue(), LinkOwnId) << "the id the SDK reported for the client's packets";

  // The control hello opens both sides.
  PlatformTrackedConnection* ClientTracked = ClientSockets.FindTracked(*Server);
  PlatformTrackedConnection* HostTracked = HostSockets.FindTracked(Accepted);
  ASSERT_NE(ClientTracked, nullptr);
  ASSERT_NE(HostTracked, nullptr);
  // The transport's handshake does not open the control state; this hello does. The host opens
  // when it takes the hello, and the client when the host's welcome comes back, so the wait covers
  // both.
  ClientTracked->SendControlHello(String(u"Client"));
  ASSERT_TRUE(TickBoth(Host, Client, [&] {
    return HostTracked->GetControlState() == ControlStateOpen && ClientTracked->GetControlState() == ControlStateOpen;
  }));
  ASSERT_NE(HostOwner.FindPeerRecord(PlatformUniqueId(LinkOwnId)), nullptr);
  EXPECT_EQ(UnitsOf(HostOwner.FindPeerRecord(PlatformUniqueId(LinkOwnId))->Name), u"Client");
  EXPECT_TRUE(Refused.empty());

  // Data both ways, in order.
  for (uint8_t Value = 1; Value <= 5; ++Value) {
    // The host's values start at 101 and the client's at 1, so a packet that came back to its own
    // sender would show up in the lists.
    SendData(*Server, Value);
    SendData(Accepted, uint8_t(100 + Value));
  }
  ASSERT_TRUE(TickBoth(Host, Client, [&] { return HostTarget.Received.size() == 5 && ClientTarget.Received.size() == 5; }));
  EXPECT_EQ(HostTarget.Received, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ClientTarget.Received, (std::vector<uint8_t>{101, 102, 103, 104, 105}));
  // Both transports share one helper, so it tracks the client's and the host's end of the same
  // link: two connections. Both shutdowns are needed to bring the count to 0.
  EXPECT_EQ(Helper.GetTrackedConnectionCount(), 2);

  Client.Shutdown();
  Host.Shutdown();
  EXPECT_EQ(Helper.GetTrackedConnectionCount(), 0);
}

}  // namespace
