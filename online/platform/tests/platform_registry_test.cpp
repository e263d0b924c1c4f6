/*
 * Exercises the peer registry of the platform helper: which peer and channel pairs it records,
 * refuses, expires and hands to the SDK for closing, and which sockets and connections it keeps.
 * The fixture starts a scripted SDK and freezes the performance counter, so a test moves time by
 * hand and reads the outcome from registry queries and from differences in SDK call counts. A
 * closed pair is first held and refused, then handed to the SDK once its hold time has passed,
 * after which it is accepted again. Shutdown skips that wait.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/startup/host_time.h"
#include "host/startup/modules.h"
#include "host/tasks/ticker.h"
#include "host/objects/objects.h"
#include "host/net/sockets.h"
#include "host/testing/text_testing.h"
#include "online/platform/tests/platform_test_ids.h"
#include "online/platform/platform_helper.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_interfaces.h"
#include "online/sdk/online_sdk_controller.h"
#include "platform/performance_counter.h"

// A connection the registry can track: it reports a remote pair and a
// socket, and on destruction runs the clean-up a platform connection runs
// (it leaves the registry, then its object goes).
class RegistryTestConnection : public ReflectedObject, public PlatformConnectionQueries {
  DECLARE_REFLECTED_CLASS(RegistryTestConnection, ReflectedObject)

 public:
  SharedRef<const PlatformAddress> GetRemoteAddress() const override { return Remote; }
  PlatformPeerSocket* GetPeerSocket() const override { return Socket; }
  void DestroyConnection() override {
    ++Destroyed;
    // This calls back into the registry while CloseUserConnections is still working, so the
    // tracked list can shrink in the middle of that call. A test that leaves Registry null gets a
    // connection that is disposed of without untracking itself.
    if (Registry) Registry->UntrackConnection(this);
    MarkForDisposal();
  }

  SharedRef<const PlatformAddress> Remote;
  PlatformPeerSocket* Socket = nullptr;
  PlatformHelper* Registry = nullptr;
  // Counts calls rather than setting a flag, so a test can tell a connection destroyed once from
  // one destroyed twice, and both from one that merely left the registry.
  int32_t Destroyed = 0;
};
DEFINE_REFLECTED_CLASS(RegistryTestConnection, u"/Script/OnlinePlatformTests", 0)

// A reflected object that is no connection.
class RegistryTestObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(RegistryTestObject, ReflectedObject)
};
DEFINE_REFLECTED_CLASS(RegistryTestObject, u"/Script/OnlinePlatformTests", 0)

namespace {

namespace PeerSdk = OnlineSdkController;

constexpr uint64_t PeerA = 0x0110000100000011ull;
constexpr uint64_t PeerB = 0x0110000100000012ull;
constexpr uint64_t PeerC = 0x0110000100000013ull;
// One second in performance counter units. Moving the counter from 1000 to 2000 times this value
// raises LastSeen by 1000.0.
constexpr int64_t OneSecond = 1000000000;

// Gives each test a running client SDK, the peer interface and an empty registry. The Registry
// member is not started here, so no ticker sweeps it: tests that use it call the expiry, flush or
// shutdown themselves.
class PeerRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PeerSdk::Reset();
    PeerSdk::SetAllInterfacesPresent();
    PeerSdk::SetOwnId(SelfId);
    // The module is loaded and the client started before the peer interface is fetched. A failed
    // ASSERT here makes the framework skip the test body but still run TearDown, so the clean-up
    // must cope with a half-finished set-up.
    ASSERT_NE(GetModuleRegistry().Load(PlatformSdkModuleName), nullptr);
    ASSERT_TRUE(Service.StartClientSdk());
    Peers = GetSdkInterface<SdkPeerInterface>(SdkContext10);
    ASSERT_NE(Peers, nullptr);
    // Starting at 1000 seconds leaves room to set the clock back as well as forward.
    SetPerformanceCounterOverride(1000 * OneSecond);
  }
  void TearDown() override {
    ClearPerformanceCounterOverride();
    // The client state is released before its module is unloaded, which undoes SetUp in reverse
    // order.
    Service.ClientStateHandle.Reset();
    GetModuleRegistry().Unload(PlatformSdkModuleName);
    PeerSdk::Reset();
  }
  static PlatformUniqueId Id(uint64_t Value) { return PlatformUniqueId(Value); }
  // Gives the channels in the order the entry keeps them. An unknown peer and a known peer without
  // channels both give an empty list, so a test that must tell them apart has to call FindPeer.
  std::vector<int32_t> ChannelsOf(uint64_t Peer) const {
    const PlatformPeerEntry* Entry = Registry.FindPeer(Id(Peer));
    if (!Entry) return {};
    return std::vector<int32_t>(Entry->Channels.begin(), Entry->Channels.end());
  }
  // Waits until the stand-in has the datagrams the scripted peers sent.
  void WaitForPackets(int32_t Channel, int32_t Count) {
    // Polls for at most 400 tries of 2 ms, about 0.8 seconds plus overhead. Running out of tries
    // is not reported here; the ReceiveFrom checks after the call show it, since an empty socket
    // gives error 7.
    for (int32_t Tries = 0; Tries < 400; ++Tries) {
      uint32_t Size = 0;
      int32_t Seen = 0;
      // The availability test drains the socket; counting reads would consume.
      if (Peers->IsPacketAvailable(Size, Channel)) Seen = Count;
      if (Seen >= Count) return;
      SleepSeconds(0.002);
    }
  }

  OnlinePlatformService Service{InternedName(u"Platform"), InternedName(u"Registry")};
  SdkPeerInterface* Peers = nullptr;
  PlatformHelper Registry;
};

TEST_F(PeerRegistryTest, ClosedPairsRefuseByChannelAndForTheWholePeer) {
  ASSERT_TRUE(Registry.AddPeer(Peers, Id(PeerA), 3));
  ASSERT_TRUE(Registry.AddPeer(Peers, Id(PeerA), 4));
  Registry.ClosePeerChannel(Id(PeerA), 3);
  struct Probe {
    int32_t Channel;
    bool Accepted;
  };
  // With only channel 3 closed, asking about -1 means the peer as a whole, which is still open.
  // AddPeer therefore accepts -1, but adds no channel for it.
  for (const Probe& Each : {Probe{3, false}, Probe{4, true}, Probe{-1, true}}) {
    SCOPED_TRACE(Each.Channel);
    EXPECT_EQ(Registry.IsChannelClosed(Id(PeerA), Each.Channel), !Each.Accepted);
    EXPECT_EQ(Registry.AddPeer(Peers, Id(PeerA), Each.Channel), Each.Accepted);
  }
  // Closing channel 3 took it out of the entry, and neither the refused 3 nor the accepted -1 put
  // anything back.
  EXPECT_EQ(ChannelsOf(PeerA), std::vector<int32_t>({4}));

  Registry.ClosePeerChannel(Id(PeerA), -1);
  // Channels 0 and 7 were never opened, yet they are refused too: a whole-peer record covers any
  // channel number.
  for (int32_t Channel : {-1, 0, 3, 4, 7}) EXPECT_FALSE(Registry.AddPeer(Peers, Id(PeerA), Channel)) << Channel;
  // The whole-peer record replaced the channel's.
  EXPECT_TRUE(Registry.IsPairRecorded(Id(PeerA), -1));
  // IsPairRecorded looks for the exact pair. Channel 3 is still refused in the loop above but no
  // longer has a record of its own, so the count is 1 and not 2.
  EXPECT_FALSE(Registry.IsPairRecorded(Id(PeerA), 3));
  EXPECT_EQ(Registry.GetClosedPairCount(), 1);
  EXPECT_TRUE(ChannelsOf(PeerA).empty());

  // An unknown peer cannot be closed, and another peer is untouched.
  Registry.ClosePeerChannel(Id(PeerB), 1);
  EXPECT_EQ(Registry.GetClosedPairCount(), 1);
  EXPECT_TRUE(Registry.AddPeer(Peers, Id(PeerB), 1));
}

TEST_F(PeerRegistryTest, ChannelsStayUniqueAndLastSeenNeverGoesBack) {
  ASSERT_TRUE(Registry.AddPeer(Peers, Id(PeerA), 1));
  ASSERT_TRUE(Registry.AddPeer(Peers, Id(PeerA), 2));
  ASSERT_TRUE(Registry.AddPeer(Peers, Id(PeerA), 1));
  EXPECT_EQ(ChannelsOf(PeerA), std::vector<int32_t>({1, 2}));
  // Copies the value out of the entry, because the later AddPeer calls update the entry itself.
  const double First = Registry.FindPeer(Id(PeerA))->LastSeen;
  SetPerformanceCounterOverride(500 * OneSecond);  // a clock that went back
  ASSERT_TRUE(Registry.AddPeer(Peers, Id(PeerA), 2));
  EXPECT_EQ(Registry.FindPeer(Id(PeerA))->LastSeen, First);
  SetPerformanceCounterOverride(2000 * OneSecond);
  ASSERT_TRUE(Registry.AddPeer(Peers, Id(PeerA), 2));
  // The clock now reads 2000 seconds and First was taken at 1000, so the gain is 1000. Had the
  // reading at 500 been stored, the equality check before this would have failed.
  EXPECT_DOUBLE_EQ(Registry.FindPeer(Id(PeerA))->LastSeen, First + 1000.0);
  // Channel -1 only records the interface.
  ASSERT_TRUE(Registry.AddPeer(nullptr, Id(PeerA), -1));
  // A null interface overwrites the earlier one instead of being ignored, while the channels stay
  // as they were.
  EXPECT_EQ(Registry.FindPeer(Id(PeerA))->Socket, nullptr);
  EXPECT_EQ(ChannelsOf(PeerA), std::vector<int32_t>({1, 2}));
}

TEST_F(PeerRegistryTest, ReceiveFromReadsLoopbackDatagramsAndRefusesClosedSenders) {
  ASSERT_TRUE(PeerSdk::AddScriptedPeer(PeerA));
  ASSERT_TRUE(PeerSdk::AddScriptedPeer(PeerB));
  PlatformPeerSocket Socket(Registry, Peers, 2);
  uint8_t Buffer[64] = {};
  // The odd starting values of From and Read are markers: if they survive a call, the call wrote
  // nothing to its outputs.
  PlatformAddress From{Id(77), 9};
  int32_t Read = -5;

  // Flags: nothing read, nothing written.
  EXPECT_FALSE(Socket.ReceiveFrom(Buffer, sizeof(Buffer), Read, From, 1));
  EXPECT_EQ(Read, -5);
  EXPECT_EQ(From, (PlatformAddress{Id(77), 9}));

  // Nothing there: error 7.
  EXPECT_FALSE(Socket.ReceiveFrom(Buffer, sizeof(Buffer), Read, From, 0));
  EXPECT_EQ(Read, 0);
  // Even a failed read resets Read to 0 and puts the socket's own channel, 2, in place of the
  // marker 9. Only the call with flags leaves both outputs alone.
  EXPECT_EQ(From.Channel, 2);
  EXPECT_EQ(Registry.LastError, 7);

  // The payload names another peer: the sender is still the datagram's source.
  std::vector<uint8_t> Payload(8);
  std::memcpy(Payload.data(), &PeerB, 8);
  ASSERT_TRUE(PeerSdk::PeerSend(PeerA, SelfId, 2, Payload));
  WaitForPackets(2, 1);
  ASSERT_TRUE(Socket.ReceiveFrom(Buffer, sizeof(Buffer), Read, From, 0));
  EXPECT_EQ(Read, 8);
  EXPECT_EQ(From, (PlatformAddress{Id(PeerA), 2}));
  EXPECT_EQ(Registry.LastError, 0);
  EXPECT_EQ(Registry.FindPeer(Id(PeerB)), nullptr);
  ASSERT_NE(Registry.FindPeer(Id(PeerA)), nullptr);
  // A successful read records its sender just as AddPeer would, with the socket's interface and
  // channel.
  EXPECT_EQ(Registry.FindPeer(Id(PeerA))->Socket, Peers);
  EXPECT_EQ(ChannelsOf(PeerA), std::vector<int32_t>({2}));

  // A closed pair's datagram is read and dropped.
  Registry.ClosePeerChannel(Id(PeerA), 2);
  ASSERT_TRUE(PeerSdk::PeerSend(PeerA, SelfId, 2, {1, 2, 3}));
  WaitForPackets(2, 1);
  EXPECT_FALSE(Socket.ReceiveFrom(Buffer, sizeof(Buffer), Read, From, 0));
  EXPECT_EQ(Read, 0);
  // Error 52 tells a refused sender from an empty socket, which gives 7. The caller sees false and
  // a size of 0 in both cases.
  EXPECT_EQ(Registry.LastError, 52);
  EXPECT_EQ(From.Channel, 2);
}

TEST_F(PeerRegistryTest, ExpiryClosesSilentPeersPeersWithoutSocketAndUnknownSessionsInOnePass) {
  // Without a hold time, pairs closed by the expiry are handed over in the same call, which is why
  // no closed pair is left afterwards.
  Registry.Factor = 0.0;
  Registry.Timeout = 30.0f;
  ASSERT_TRUE(PeerSdk::AddScriptedPeer(PeerA));
  ASSERT_TRUE(PeerSdk::AddScriptedPeer(PeerC));
  constexpr uint64_t Fresh = 0x0110000100000014ull;
  ASSERT_TRUE(PeerSdk::AddScriptedPeer(Fresh));
  // PeerC is scripted but gets no accepted session, so the missing session is the one reason it
  // can expire.
  for (uint64_t Peer : {PeerA, Fresh}) ASSERT_TRUE(Peers->AcceptSession(Peer));
  ASSERT_TRUE(Registry.AddPeer(Peers, Id(PeerA), 1));  // goes silent
  // PeerA was last seen at 1000 seconds and is now 31 seconds old, past the 30 second timeout. The
  // peers added from here on have an age of 0, so silence cannot be what removes them.
  SetPerformanceCounterOverride(1031 * OneSecond);
  ASSERT_TRUE(Registry.AddPeer(nullptr, Id(PeerB), 1));  // no socket
  ASSERT_TRUE(Registry.AddPeer(Peers, Id(PeerC), 1));    // no session there
  ASSERT_TRUE(Registry.AddPeer(Peers, Id(Fresh), 1));
  // The call counts are running totals that set-up steps may also raise, so tests compare a
  // reading before with one after.
  const int32_t ClosesBefore = PeerSdk::CountCalls(10, 4);

  EXPECT_TRUE(Registry.ExpireEntries());
  EXPECT_EQ(Registry.FindPeer(Id(PeerA)), nullptr);
  EXPECT_EQ(Registry.FindPeer(Id(PeerB)), nullptr);
  EXPECT_EQ(Registry.FindPeer(Id(PeerC)), nullptr);
  EXPECT_NE(Registry.FindPeer(Id(Fresh)), nullptr);
  EXPECT_EQ(Registry.GetClosedPairCount(), 0);
  // A and C were closed through their interface; B had none to tell.
  EXPECT_EQ(PeerSdk::CountCalls(10, 4) - ClosesBefore, 2);
}

TEST_F(PeerRegistryTest, FlushWaitsTheHoldTimeAndClosesChannelsOrWholePeers) {
  struct Case {
    const char* Name;
    double Factor;
    int64_t WaitCounts;
    bool Handed;
  };
  // The hold time is inclusive. With a Factor of 1.5, a wait of 1 second keeps the pairs, while
  // exactly 1.5 seconds (1500000000 counts) hands them over.
  const Case Cases[] = {
      {"held too briefly", 1.5, OneSecond, false},
      {"held exactly the hold time", 1.5, OneSecond * 3 / 2, true},
      {"no hold time", 0.0, 0, true},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // A new helper for each case keeps the pairs still held in the first case from being refused
    // or counted in the next.
    PlatformHelper Fresh;
    Fresh.Factor = Each.Factor;
    SetPerformanceCounterOverride(1000 * OneSecond);
    ASSERT_TRUE(Fresh.AddPeer(Peers, Id(PeerA), 1));
    ASSERT_TRUE(Fresh.AddPeer(Peers, Id(PeerA), 2));
    ASSERT_TRUE(Fresh.AddPeer(Peers, Id(PeerB), 1));
    // PeerA loses one of its two channels and PeerB is closed whole, so a flush has to make one
    // call of each kind: (10, 5) for the channel and (10, 4) for the session.
    Fresh.ClosePeerChannel(Id(PeerA), 1);
    Fresh.ClosePeerChannel(Id(PeerB), -1);
    AdvancePerformanceCounterOverride(Each.WaitCounts);
    const int32_t Channels = PeerSdk::CountCalls(10, 5), Sessions = PeerSdk::CountCalls(10, 4);
    Fresh.FlushClosedPairs(false);
    EXPECT_EQ(PeerSdk::CountCalls(10, 5) - Channels, Each.Handed ? 1 : 0);
    EXPECT_EQ(PeerSdk::CountCalls(10, 4) - Sessions, Each.Handed ? 1 : 0);
    EXPECT_EQ(Fresh.GetClosedPairCount(), Each.Handed ? 0 : 2);
    // A keeps its open channel; B is forgotten once handed.
    EXPECT_EQ(Fresh.FindPeer(Id(PeerA)) != nullptr, true);
    EXPECT_EQ(Fresh.FindPeer(Id(PeerB)) == nullptr, Each.Handed);
    // Once handed, the pairs are no longer refused.
    EXPECT_EQ(Fresh.AddPeer(Peers, Id(PeerA), 1), Each.Handed);
  }
}

// The host's frame ticks reach a started helper: closed pairs are handed
// on every frame, expired peers are closed every Interval seconds of
// frames, and a stopped helper is ticked no more.
TEST_F(PeerRegistryTest, TheCoreTickerSweepsAStartedHelper) {
  PlatformHelper Fresh;
  String Error;
  ASSERT_TRUE(Fresh.Start(Error));
  Fresh.Factor = 0.0;
  // The steps below add up to 0.5 + 0.5 + 8.0 = 9.0 seconds, short of the interval, and the last
  // 1.0 reaches exactly 10.0, which is enough for the sweep. These values are exact in binary, so
  // rounding cannot shift the step at which it happens.
  Fresh.Interval = 10.0;
  ASSERT_TRUE(PeerSdk::AddScriptedPeer(PeerA));
  ASSERT_TRUE(Peers->AcceptSession(PeerA));
  ASSERT_TRUE(Fresh.AddPeer(Peers, Id(PeerA), 1));
  // The second channel keeps PeerA alive after channel 1 is closed. The frozen performance counter
  // keeps its age at 0, so ticks alone cannot make it time out.
  ASSERT_TRUE(Fresh.AddPeer(Peers, Id(PeerA), 2));
  ASSERT_TRUE(Fresh.AddPeer(Peers, Id(PeerC), 1));  // no session there: expires
  struct Step {
    const char* Name;
    float Delta;
    bool CloseChannel;
    int32_t ChannelCloses;
    bool CExpired;
  };
  const Step Steps[] = {
      {"a closed channel is handed on the next frame", 0.5f, true, 1, false},
      {"nothing closed, nothing handed", 0.5f, false, 0, false},
      {"the expiry waits for the interval", 8.0f, false, 0, false},
      {"the interval has passed", 1.0f, false, 0, true},
  };
  for (const Step& Each : Steps) {
    SCOPED_TRACE(Each.Name);
    if (Each.CloseChannel) Fresh.ClosePeerChannel(Id(PeerA), 1);
    // Read after the close and before the tick, so the difference covers just what the tick handed
    // over.
    const int32_t Channels = PeerSdk::CountCalls(10, 5);
    GetCoreTicker().Tick(Each.Delta);
    EXPECT_EQ(PeerSdk::CountCalls(10, 5) - Channels, Each.ChannelCloses);
    EXPECT_EQ(Fresh.FindPeer(Id(PeerC)) == nullptr, Each.CExpired);
    EXPECT_NE(Fresh.FindPeer(Id(PeerA)), nullptr) << "A has a session and an open channel";
  }
  Fresh.Stop();
  ASSERT_TRUE(Fresh.AddPeer(Peers, Id(PeerB), 1));
  Fresh.ClosePeerChannel(Id(PeerB), 1);
  const int32_t Channels = PeerSdk::CountCalls(10, 5);
  // 20 seconds is longer than the interval, so both the per-frame flush and the expiry would be
  // due if the helper were still ticked. The closed pair staying on record shows that neither ran.
  GetCoreTicker().Tick(20.0f);
  EXPECT_EQ(PeerSdk::CountCalls(10, 5), Channels) << "a stopped helper is not ticked";
  EXPECT_EQ(Fresh.GetClosedPairCount(), 1);
}

TEST_F(PeerRegistryTest, ShutdownClosesEveryPeerAtOnce) {
  // A hold time of 100 seconds on a frozen clock means an ordinary flush would hand over nothing,
  // so the closes counted below come from shutdown ignoring the wait.
  Registry.Factor = 100.0;
  for (uint64_t Peer : {PeerA, PeerB, PeerC}) ASSERT_TRUE(Registry.AddPeer(Peers, Id(Peer), 0));
  Registry.ClosePeerChannel(Id(PeerA), 0);
  const int32_t Sessions = PeerSdk::CountCalls(10, 4);
  Registry.ShutdownRegistry();
  // One session close for each peer, including PeerA, whose only channel was already waiting as a
  // closed pair.
  EXPECT_EQ(PeerSdk::CountCalls(10, 4) - Sessions, 3);
  EXPECT_EQ(Registry.GetPeerCount(), 0);
  EXPECT_EQ(Registry.GetClosedPairCount(), 0);
}

}  // namespace

namespace {

// CreateSocket fills either Peer or Host according to the type name, or neither when it cannot
// make the socket. The registry counts and owns the peer sockets, while a host socket belongs to
// the socket service.
TEST_F(PeerRegistryTest, SocketsAreMadeByTypeAndDestroyedByTheRegistry) {
  struct Case {
    const char16_t* Type;
    bool Peer;
    bool Host;
  };
  const Case Cases[] = {
      {u"PlatformClientSocket", true, false},
      {u"platformclientsocket", true, false},  // names ignore case
      // The server socket needs the session service's game-server id.
      {u"PlatformServerSocket", false, false},
      {u"DatagramSocket", false, true},
      {u"NoSuchSocket", false, false},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Narrow(String(Each.Type)));
    const int32_t Before = Registry.GetMadeSocketCount();
    PlatformHelper::CreatedSocket Made = Registry.CreateSocket(InternedName(Each.Type), String(u"test"), InternedName());
    EXPECT_EQ(Made.Peer != nullptr, Each.Peer);
    EXPECT_EQ(Made.Host != nullptr, Each.Host);
    if (Made.Peer) {
      EXPECT_EQ(Made.Peer->NetInterface, Peers);
      // A new client socket starts with the local user's own id in RemoteId.
      EXPECT_EQ(Made.Peer->RemoteId.GetValue(), SelfId);
      EXPECT_EQ(Text(Made.Peer->Description), u"test");
      EXPECT_EQ(Made.Peer->State, 1);
      EXPECT_EQ(Registry.GetMadeSocketCount(), Before + 1);
    } else {
      EXPECT_EQ(Registry.GetMadeSocketCount(), Before);
    }
    // The registry does not count host sockets and its shutdown is not relied on to free them, so
    // the test returns this one to the service that made it.
    if (Made.Host) GetSocketService().DestroySocket(Made.Host);
  }
  // Destroying one in the middle keeps the others; shutdown destroys the rest.
  PlatformPeerSocket* A = Registry.CreateSocket(InternedName(u"PlatformClientSocket"), String(u"a"), {}).Peer;
  ASSERT_NE(A, nullptr);
  // The two client sockets made in the loop were left alive on purpose; with this one there are
  // three.
  EXPECT_EQ(Registry.GetMadeSocketCount(), 3);
  Registry.DestroySocket(A);
  // Null is accepted and changes nothing, so the count drops by one and not two.
  Registry.DestroySocket(nullptr);
  EXPECT_EQ(Registry.GetMadeSocketCount(), 2);
  Registry.ShutdownRegistry();
  EXPECT_EQ(Registry.GetMadeSocketCount(), 0);
}

}  // namespace

namespace {

TEST_F(PeerRegistryTest, TrackedConnectionsFollowTheirPairsAndCloseByUser) {
  Registry.Factor = 100.0;
  PlatformPeerSocket Socket(Registry, Peers, 0);
  std::vector<RegistryTestConnection*> Made;
  // Remote and Socket are set before RegisterConnection because registering reads them to record
  // the pair. Made keeps the raw pointers for the clean-up at the end.
  auto Connect = [&](uint64_t Peer, int32_t Channel, bool WithSocket) {
    auto* Connection = ConstructObject<RegistryTestConnection>(GetDefaultObjectOwner());
    Connection->Remote = MakeShared<const PlatformAddress>(PlatformAddress{Id(Peer), Channel});
    Connection->Socket = WithSocket ? &Socket : nullptr;
    Connection->Registry = &Registry;
    Registry.RegisterConnection(Connection);
    Made.push_back(Connection);
    return Connection;
  };
  RegistryTestConnection* A3 = Connect(PeerA, 3, true);
  RegistryTestConnection* A4 = Connect(PeerA, 4, true);
  RegistryTestConnection* B1 = Connect(PeerB, 1, true);
  RegistryTestConnection* Unplaced = Connect(PeerC, 2, false);
  Registry.RegisterConnection(A3);
  EXPECT_EQ(Registry.GetTrackedConnectionCount(), 4) << "a connection is tracked once";
  EXPECT_EQ(ChannelsOf(PeerA), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(Registry.FindPeer(Id(PeerC)), nullptr) << "no socket: the pair is not recorded";
  auto* Plain = ConstructObject<RegistryTestObject>(GetDefaultObjectOwner());
  Registry.RegisterConnection(Plain);
  Registry.RegisterConnection(nullptr);
  EXPECT_EQ(Registry.GetTrackedConnectionCount(), 4) << "only connections are tracked";

  // Leaving the registry closes the connection's own pair.
  Registry.UntrackConnection(B1);
  EXPECT_EQ(Registry.GetTrackedConnectionCount(), 3);
  EXPECT_TRUE(Registry.IsChannelClosed(Id(PeerB), 1));
  // Untracking closes the pair but does not destroy the connection; that remains the caller's
  // business.
  EXPECT_EQ(B1->Destroyed, 0);
  Registry.UntrackConnection(B1);
  EXPECT_EQ(Registry.GetTrackedConnectionCount(), 3) << "a second untrack finds nothing";

  // Closing a user's connections drops the references that no longer
  // resolve, destroys the user's connections and closes the whole user.
  Unplaced->MarkForDisposal();
  Registry.CloseUserConnections(Id(PeerA));
  EXPECT_EQ(A3->Destroyed, 1);
  EXPECT_EQ(A4->Destroyed, 1);
  EXPECT_EQ(Unplaced->Destroyed, 0);
  EXPECT_EQ(Registry.GetTrackedConnectionCount(), 0);
  EXPECT_TRUE(Registry.IsChannelClosed(Id(PeerA), -1));

  // A user without connections still has its requests dropped.
  ASSERT_TRUE(Registry.AddPeer(Peers, Id(PeerC), 5));
  Registry.CloseUserConnections(Id(PeerC));
  EXPECT_TRUE(Registry.IsChannelClosed(Id(PeerC), -1));

  // Shutdown unregisters the live connections without destroying them.
  RegistryTestConnection* Late = Connect(PeerB, 7, true);
  RegistryTestConnection* Gone = Connect(PeerB, 8, true);
  Gone->MarkForDisposal();
  // A connection marked for disposal still counts until the registry next cleans its list.
  EXPECT_EQ(Registry.GetTrackedConnectionCount(), 2);
  Registry.ShutdownRegistry();
  EXPECT_EQ(Registry.GetTrackedConnectionCount(), 0);
  EXPECT_EQ(Late->Destroyed, 0);
  EXPECT_EQ(Registry.GetPeerCount(), 0);

  // A3 and A4 marked themselves in DestroyConnection, and Unplaced and Gone were marked by hand.
  // That leaves B1 and Late, so no object is marked twice.
  for (RegistryTestConnection* Each : Made)
    if (Each->Destroyed == 0 && Each != Unplaced && Each != Gone) Each->MarkForDisposal();
  Plain->MarkForDisposal();
  // Collecting here removes the marked objects while the Socket and Registry they point to still
  // exist.
  CollectGarbage();
}

// These connections have no socket, so no pairs are recorded and the test looks at list order
// alone.
TEST_F(PeerRegistryTest, UntrackingKeepsTheOrderOfTheOtherConnections) {
  std::vector<RegistryTestConnection*> Made;
  for (int32_t Channel = 0; Channel < 4; ++Channel) {
    auto* Connection = ConstructObject<RegistryTestConnection>(GetDefaultObjectOwner());
    Connection->Remote = MakeShared<const PlatformAddress>(PlatformAddress{Id(PeerA), Channel});
    Registry.RegisterConnection(Connection);
    Made.push_back(Connection);
  }
  Registry.UntrackConnection(Made[1]);
  ASSERT_EQ(Registry.GetTrackedConnectionCount(), 3);
  EXPECT_EQ(Registry.GetTrackedConnection(0), Made[0]);
  // Starting from 0, 1, 2, 3, removing 1 must leave 0, 2, 3. Filling the gap with the last entry
  // would give 0, 3, 2 and fail here.
  EXPECT_EQ(Registry.GetTrackedConnection(1), Made[2]) << "the later entries move down";
  EXPECT_EQ(Registry.GetTrackedConnection(2), Made[3]);
  Registry.UntrackConnection(Made[0]);
  EXPECT_EQ(Registry.GetTrackedConnection(0), Made[2]);
  EXPECT_EQ(Registry.GetTrackedConnection(1), Made[3]);
  // The registry lets go of its remaining connections before they are marked and collected. Their
  // Registry pointer is null, so they could not untrack themselves.
  Registry.ShutdownRegistry();
  for (RegistryTestConnection* Each : Made) Each->MarkForDisposal();
  CollectGarbage();
}

}  // namespace
