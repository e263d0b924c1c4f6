// The voice interface: packets' archive form, reading into the received
// queue with the mutes and voice off, the sender check of a connection's
// datagram, talking states, mutes and unregistering.
#include "online/actions/voice_packet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/io/archive.h"
#include "host/media/audio_engine.h"
#include "host/media/voice_codec.h"
#include "online/actions/online_actions_declarations.h"
#include "online/actions/online_voice.h"
#include "online/actions/testing/scripted_online_service.h"
#include "online/actions/testing/time_bounds.h"
#include "online/actions/tests/voice_world_testing.h"
#include "online/actions/voice_engine.h"
#include "online/actions/transport/platform_transport.h"

namespace {

std::vector<uint8_t> PacketBytes(uint32_t Sender, const std::vector<uint8_t>& Payload, uint64_t Position = 7,
                                 int16_t Amplitude = 3) {
  VoicePacket Packet;
  if (Sender) Packet.SenderId = MakeScriptedId(Sender);
  for (size_t I = 0; I < Payload.size(); ++I) Packet.Data[int32_t(I)] = Payload[I];
  Packet.DataSize = uint16_t(Payload.size());
  Packet.SamplePosition = Position;
  Packet.Amplitude = Amplitude;
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Packet.Serialize(Writer);
  return Bytes;
}

class VoicePacketTest : public ::testing::Test {
 protected:
  // Lists remote talkers as a registration does (only they are played).
  void Register(std::initializer_list<uint32_t> Ids) {
    for (const uint32_t Id : Ids) {
      RemoteTalkerRecordOfVoice Remote;
      Remote.TalkerId = MakeScriptedId(Id);
      Voice.RemoteTalkers.Add(Remote);
    }
  }
  ScriptedOnlineEnvironment Environment;
  OnlineVoice Voice{Environment.GetService()};
};

TEST_F(VoicePacketTest, ArchiveFormRoundTripsInItsFieldOrder) {
  const std::vector<uint8_t> Bytes = PacketBytes(42, {9, 8, 7}, 0x0102030405060708ull, -5);
  // "id42" as a narrow string (count 5 with the terminator), then 2 + 2 + 8
  // bytes and the payload.
  ASSERT_EQ(Bytes.size(), size_t(4 + 5 + 2 + 2 + 8 + 3));
  EXPECT_EQ(Bytes[4], 'i');
  EXPECT_EQ(Bytes[9], uint8_t(-5 & 0xFF)) << "amplitude follows the text";
  EXPECT_EQ(Bytes[11], 3) << "then the size";
  EXPECT_EQ(Bytes[13], 0x08) << "then the position";
  EXPECT_EQ(Bytes[21], 9) << "then the bytes";

  MemoryReader Reader(Bytes);
  VoicePacket Read;
  Read.Serialize(Reader);
  EXPECT_FALSE(Reader.HasError());
  ASSERT_TRUE(Read.SenderId.IsValid());
  EXPECT_TRUE(UniqueIdRefEquals(Read.SenderId, MakeScriptedId(42)));
  EXPECT_EQ(Read.GetSize(), 3);
  EXPECT_EQ(Read.Data.GetCount(), 3);
  EXPECT_EQ(Read.Data[2], 7);
  EXPECT_EQ(Read.GetSamplePosition(), 0x0102030405060708ull);
  EXPECT_EQ(Read.Amplitude, -5);
}

TEST_F(VoicePacketTest, ANewPacketHoldsTheLargestPacketsRoom) {
  VoicePacket Packet;
  EXPECT_EQ(Packet.Data.GetCount(), GetVoiceServiceValues().MaxPacketSize);
  EXPECT_EQ(Packet.Data.GetCapacity(), GetVoiceServiceValues().MaxPacketSize);
  EXPECT_EQ(Packet.GetSize(), 0);
}

TEST_F(VoicePacketTest, AnOversizedPacketReadsAsEmptyAndIsNotQueued) {
  std::vector<uint8_t> Bytes = PacketBytes(42, {1, 2});
  // Size field: after the 9 text bytes and the 2 amplitude bytes.
  const uint16_t Oversized = uint16_t(GetVoiceServiceValues().MaxPacketSize + 1);
  Bytes[11] = uint8_t(Oversized & 0xFF);
  Bytes[12] = uint8_t(Oversized >> 8);
  MemoryReader Reader(Bytes);
  VoicePacket Read;
  Read.Serialize(Reader);
  EXPECT_EQ(Read.GetSize(), 0);
  EXPECT_EQ(Reader.Tell(), 4 + 5 + 2 + 2 + 8) << "no payload bytes are read";

  MemoryReader Again(Bytes);
  EXPECT_FALSE(Voice.ReadRemotePacket(Again).IsValid());
  EXPECT_TRUE(Voice.GetReceivedPackets().IsEmpty());
}

TEST_F(VoicePacketTest, AShortArchiveSetsItsErrorAndQueuesNothing) {
  std::vector<uint8_t> Bytes = PacketBytes(42, {1, 2, 3, 4});
  Bytes.resize(Bytes.size() - 2);
  MemoryReader Reader(Bytes);
  EXPECT_FALSE(Voice.ReadRemotePacket(Reader).IsValid());
  EXPECT_TRUE(Reader.HasError());
  EXPECT_TRUE(Voice.GetReceivedPackets().IsEmpty());
}

TEST_F(VoicePacketTest, AMutedSenderIsReturnedButNotQueued) {
  Register({5, 6});
  Voice.LocallyMutedTalkers.Add(UniqueIdKey(MakeScriptedId(5)));
  const std::vector<uint8_t> Muted = PacketBytes(5, {1});
  MemoryReader Reader(Muted);
  VoicePacketRef Packet = Voice.ReadRemotePacket(Reader);
  ASSERT_TRUE(Packet.IsValid());
  EXPECT_EQ(Packet->GetSize(), 1);
  EXPECT_TRUE(Voice.GetReceivedPackets().IsEmpty());

  const std::vector<uint8_t> Heard = PacketBytes(6, {1});
  MemoryReader Other(Heard);
  EXPECT_TRUE(Voice.ReadRemotePacket(Other).IsValid());
  ASSERT_EQ(Voice.GetReceivedPackets().GetCount(), 1);
  EXPECT_TRUE(UniqueIdRefEquals(Voice.GetReceivedPackets()[0]->SenderId, MakeScriptedId(6)));
}

// Two invalid ids compare equal: a packet without a valid sender would pass
// as anybody's, be played and never be muted. It is refused; a sender that
// is no registered remote talker is read but not queued, and counted.
TEST_F(VoicePacketTest, OnlyValidRegisteredSendersAreQueued) {
  Register({6});
  const std::vector<uint8_t> Nobody = PacketBytes(0, {1});
  MemoryReader Reader(Nobody);
  EXPECT_FALSE(Voice.ReadRemotePacket(Reader).IsValid());
  const std::vector<uint8_t> Stranger = PacketBytes(7, {1});
  MemoryReader Other(Stranger);
  EXPECT_TRUE(Voice.ReadRemotePacket(Other).IsValid());
  EXPECT_TRUE(Voice.GetReceivedPackets().IsEmpty());
  EXPECT_EQ(Voice.UnregisteredSenderPackets, 1);
  const std::vector<uint8_t> Known = PacketBytes(6, {1});
  MemoryReader Listed(Known);
  EXPECT_TRUE(Voice.ReadRemotePacket(Listed).IsValid());
  EXPECT_EQ(Voice.GetReceivedPackets().GetCount(), 1);
}

// Between two deliveries a talker's packets are queued up to the bound; the
// rest are dropped and counted, and the next delivery starts a new count.
TEST_F(VoicePacketTest, EachTalkerQueuesAtMostItsBoundBetweenDeliveries) {
  Register({6, 8});
  const std::vector<uint8_t> Six = PacketBytes(6, {1});
  const std::vector<uint8_t> Eight = PacketBytes(8, {1});
  for (int32_t Each = 0; Each < DefaultVoicePacketsPerTalker + 5; ++Each) {
    MemoryReader Reader(Six);
    EXPECT_TRUE(Voice.ReadRemotePacket(Reader).IsValid()) << "read, queued or not";
  }
  MemoryReader Other(Eight);
  Voice.ReadRemotePacket(Other);
  EXPECT_EQ(Voice.GetReceivedPackets().GetCount(), DefaultVoicePacketsPerTalker + 1) << "the other talker has its own";
  EXPECT_EQ(Voice.DroppedPackets, 5);
  Voice.DeliverRemoteVoice();
  MemoryReader Again(Six);
  Voice.ReadRemotePacket(Again);
  EXPECT_EQ(Voice.GetReceivedPackets().GetCount(), 1);
}

TEST_F(VoicePacketTest, WithVoiceOffNothingIsQueued) {
  Register({6});
  Environment.GetService()->VoiceOff = true;
  const std::vector<uint8_t> Bytes = PacketBytes(6, {1});
  MemoryReader Reader(Bytes);
  EXPECT_TRUE(Voice.ReadRemotePacket(Reader).IsValid());
  EXPECT_TRUE(Voice.GetReceivedPackets().IsEmpty());
}

TEST_F(VoicePacketTest, WithoutAnAccountInterfaceTheSenderStaysAsItWas) {
  Environment.GetService()->SetInterfacePresent(OnlineInterfaceNumbers::Account, false);
  const std::vector<uint8_t> Bytes = PacketBytes(6, {1});
  MemoryReader Reader(Bytes);
  VoicePacket Read;
  Read.SenderId = MakeScriptedId(77);
  Read.Serialize(Reader);
  EXPECT_TRUE(UniqueIdRefEquals(Read.SenderId, MakeScriptedId(77)));
  EXPECT_EQ(Read.GetSize(), 1);
}

// A connection's datagram may carry only its own player's voice.
class VoiceDatagramTest : public VoicePacketTest {
 protected:
  TransportSettings Settings;
  PlatformTransport Transport{Settings};
  PlatformConnection Connection{Transport};
};

TEST_F(VoiceDatagramTest, APacketNamingAnotherPlayerIsDroppedBeforeTheQueueAndTheMutes) {
  Register({10, 11});
  Connection.SetPlayerId(MakeScriptedId(10));
  // Player 10 speaks under player 11's id; 11 is muted, which must not
  // matter: the packet never reaches the mute check or the queue.
  Voice.LocallyMutedTalkers.Add(UniqueIdKey(MakeScriptedId(11)));
  const std::vector<uint8_t> Forged = PacketBytes(11, {1, 2});
  MemoryReader Reader(Forged);
  const OnlineUniqueIdRef Bound = Connection.GetPlayerId();
  EXPECT_FALSE(Voice.ReadRemotePacket(Reader, &Bound).IsValid());
  EXPECT_EQ(ReadVoiceDatagram(Voice, Connection, Forged.data(), int32_t(Forged.size())), 0);
  EXPECT_TRUE(Voice.GetReceivedPackets().IsEmpty());

  const std::vector<uint8_t> Own = PacketBytes(10, {1, 2});
  EXPECT_EQ(ReadVoiceDatagram(Voice, Connection, Own.data(), int32_t(Own.size())), 1);
  ASSERT_EQ(Voice.GetReceivedPackets().GetCount(), 1);
  EXPECT_TRUE(UniqueIdRefEquals(Voice.GetReceivedPackets()[0]->SenderId, MakeScriptedId(10)));
}

TEST_F(VoiceDatagramTest, ADatagramCarriesPacketsOneAfterAnotherUntilOneFails) {
  Register({10, 12});
  Connection.SetPlayerId(MakeScriptedId(10));
  std::vector<uint8_t> Bytes = PacketBytes(10, {1}, 100);
  const std::vector<uint8_t> Second = PacketBytes(10, {2, 3}, 200);
  const std::vector<uint8_t> Forged = PacketBytes(12, {4}, 300);
  const std::vector<uint8_t> Fourth = PacketBytes(10, {5}, 400);
  Bytes.insert(Bytes.end(), Second.begin(), Second.end());
  Bytes.insert(Bytes.end(), Forged.begin(), Forged.end());
  Bytes.insert(Bytes.end(), Fourth.begin(), Fourth.end());
  EXPECT_EQ(ReadVoiceDatagram(Voice, Connection, Bytes.data(), int32_t(Bytes.size())), 2);
  ASSERT_EQ(Voice.GetReceivedPackets().GetCount(), 2);
  EXPECT_EQ(Voice.GetReceivedPackets()[1]->GetSamplePosition(), 200u);
}

TEST_F(VoiceDatagramTest, AConnectionWithNoBoundPlayerAcceptsNoPacket) {
  Register({10});
  // Neither a named sender nor an empty one (which would equal the
  // connection's empty player id).
  for (const uint32_t Sender : {10u, 0u}) {
    SCOPED_TRACE(Sender);
    const std::vector<uint8_t> Bytes = PacketBytes(Sender, {1});
    EXPECT_EQ(ReadVoiceDatagram(Voice, Connection, Bytes.data(), int32_t(Bytes.size())), 0);
    EXPECT_TRUE(Voice.GetReceivedPackets().IsEmpty());
  }
}

}  // namespace

namespace {

// Talking states: hold times of 0.25 s ticked in 1/16 s steps (exact in
// binary), with a listener that records what it is told.
class VoiceTalkingTest : public VoicePacketTest {
 protected:
  void SetUp() override {
    Voice.Account = Environment.GetService()->Account.Get();
    Environment.GetService()->Account->LocalIds[0] = MakeScriptedId(1);
    Voice.HoldTime = 0.25f;
    Voice.LocalTalkers.AddDefaulted(1);
    Voice.LocalTalkers[0].Registered = 1;
    Voice.TalkingListeners.AddLambda([this](const OnlineUniqueIdRef& Id, bool Talking) {
      Told.push_back({Id.IsValid() ? static_cast<const ScriptedUniqueId*>(Id.Get())->Value : 0u, Talking});
    });
  }
  std::vector<std::pair<uint32_t, bool>> Told;
};

TEST_F(VoiceTalkingTest, ALocalTalkerStaysTalkingForExactlyTheHoldTime) {
  LocalTalkerRecord& Talker = Voice.LocalTalkers[0];
  Talker.IsTalking = 1;
  Talker.HoldTimer = Voice.HoldTime;
  Voice.UpdateTalkingStates(0.0625f);
  ASSERT_EQ(Told.size(), 1u);
  EXPECT_EQ(Told[0], std::make_pair(1u, true));
  // The voice stopped: three more steps stay inside the hold time (the
  // first one spent a step of it), the fourth ends it.
  for (int32_t Step = 0; Step < 3; ++Step) Voice.UpdateTalkingStates(0.0625f);
  EXPECT_EQ(Told.size(), 1u);
  Voice.UpdateTalkingStates(0.0625f);
  ASSERT_EQ(Told.size(), 2u);
  EXPECT_EQ(Told[1], std::make_pair(1u, false));
  for (int32_t Step = 0; Step < 8; ++Step) Voice.UpdateTalkingStates(0.0625f);
  EXPECT_EQ(Told.size(), 2u) << "one change, told once";
}

TEST_F(VoiceTalkingTest, ARemoteTalkerIsToldOnItsFirstVoiceAndAfterItsHoldTime) {
  Voice.LocalTalkers[0].Registered = 0;  // unregistered: never told
  Voice.LocalTalkers[0].IsTalking = 1;
  RemoteTalkerRecordOfVoice Remote;
  Remote.TalkerId = MakeScriptedId(9);
  Voice.RemoteTalkers.Add(Remote);
  ASSERT_NE(Voice.FindRemoteTalker(MakeScriptedId(9)), nullptr);
  EXPECT_EQ(Voice.FindRemoteTalker(MakeScriptedId(8)), nullptr);

  Voice.RemoteTalkers[0].IsTalking = 1;
  Voice.UpdateTalkingStates(0.0625f);
  Voice.UpdateTalkingStates(0.0625f);  // still talking: nothing new
  ASSERT_EQ(Told.size(), 1u);
  EXPECT_EQ(Told[0], std::make_pair(9u, true));
  Voice.RemoteTalkers[0].IsTalking = 0;
  for (int32_t Step = 0; Step < 3; ++Step) Voice.UpdateTalkingStates(0.0625f);
  EXPECT_EQ(Told.size(), 1u);
  Voice.UpdateTalkingStates(0.0625f);
  ASSERT_EQ(Told.size(), 2u);
  EXPECT_EQ(Told[1], std::make_pair(9u, false));
}

}  // namespace

namespace {

// Mutes: a voice with one local talker, a session, an engine and remote
// talker 9.
class VoiceMuteTest : public VoicePacketTest {
 protected:
  void SetUp() override {
    Voice.MaxLocalTalkers = 1;
    Voice.NamedEntry = Environment.GetService()->NamedEntry.Get();
    Environment.GetService()->NamedEntry->EntryCount = 1;
    Voice.Engine = SharedRef<VoiceEngine>(new VoiceEngine());
    RemoteTalkerRecordOfVoice Remote;
    Remote.TalkerId = MakeScriptedId(9);
    Voice.RemoteTalkers.Add(Remote);
  }
};

TEST_F(VoiceMuteTest, TheMuteAnswers) {
  const OnlineUniqueIdRef Nine = MakeScriptedId(9);
  EXPECT_FALSE(Voice.MuteRemoteTalker(1, Nine, false)) << "a user beyond the local talkers";
  EXPECT_FALSE(Voice.MuteRemoteTalker(0, MakeScriptedId(8), false)) << "an unknown talker";
  EXPECT_TRUE(Voice.MuteRemoteTalker(0, Nine, false));
  EXPECT_TRUE(Voice.MuteRemoteTalker(0, Nine, false));
  EXPECT_EQ(Voice.LocallyMutedTalkers.GetCount(), 1) << "listed once";
  EXPECT_TRUE(Voice.IsMutedForLocalUser(0, Nine));
  EXPECT_FALSE(Voice.IsMutedForLocalUser(1, Nine));
  EXPECT_FALSE(Voice.UnmuteRemoteTalker(0, Nine, false)) << "an unmute answers false";
  EXPECT_FALSE(Voice.IsLocallyMuted(Nine)) << "but it did unmute";

  EXPECT_FALSE(Voice.MuteRemoteTalker(0, Nine, true)) << "a system-wide mute answers false";
  EXPECT_TRUE(Voice.IsSystemMuted(Nine));
  Voice.LocallyMutedTalkers.Add(UniqueIdKey(Nine));
  Voice.UnmuteRemoteTalker(0, Nine, false);
  EXPECT_TRUE(Voice.IsLocallyMuted(Nine)) << "a local unmute leaves a system-muted talker";
  EXPECT_FALSE(Voice.UnmuteRemoteTalker(0, Nine, true));
  EXPECT_FALSE(Voice.IsSystemMuted(Nine));
}

TEST_F(VoiceMuteTest, TheInterfaceFormsReachTheKnownTalker) {
  OnlineVoiceInterface& Interface = Voice;
  const OnlineUniqueIdRef Nine = MakeScriptedId(9);
  EXPECT_TRUE(Interface.MuteRemoteTalker(0, *Nine, false)) << "an equal id object of talker 9";
  EXPECT_TRUE(Voice.IsLocallyMuted(Nine));
  EXPECT_FALSE(Interface.UnmuteRemoteTalker(0, *Nine, false));
  EXPECT_FALSE(Voice.IsLocallyMuted(Nine));
  EXPECT_FALSE(Interface.MuteRemoteTalker(0, *MakeScriptedId(8), true)) << "no remote talker";
  EXPECT_TRUE(Voice.SystemMutedTalkers.IsEmpty());
}

TEST_F(VoiceMuteTest, WithoutASessionOrAnEngineNoLocalMuteTakes) {
  Environment.GetService()->NamedEntry->EntryCount = 0;
  EXPECT_FALSE(Voice.MuteRemoteTalker(0, MakeScriptedId(9), false));
  Environment.GetService()->NamedEntry->EntryCount = 1;
  Voice.Engine.Reset();
  EXPECT_FALSE(Voice.MuteRemoteTalker(0, MakeScriptedId(9), false));
  EXPECT_TRUE(Voice.LocallyMutedTalkers.IsEmpty());
}

TEST_F(VoiceMuteTest, UnregisteringARemoteTalkerTellsTheListenersWhenItTalked) {
  std::vector<bool> Told;
  Voice.TalkingListeners.AddLambda([&](const OnlineUniqueIdRef&, bool Talking) { Told.push_back(Talking); });
  Voice.RemoteTalkers[0].WasTalking = 1;
  EXPECT_FALSE(Voice.UnregisterRemoteTalker(MakeScriptedId(8)));
  EXPECT_TRUE(Voice.UnregisterRemoteTalker(MakeScriptedId(9)));
  EXPECT_TRUE(Voice.RemoteTalkers.IsEmpty());
  ASSERT_EQ(Told.size(), 1u);
  EXPECT_FALSE(Told[0]);
}

}  // namespace

namespace {

// A connection's datagram through delivery: the bound player's voice is
// decoded into its playback and its talker marked talking.
// One codec frame of a sine of Step radians a sample, encoded.
std::vector<uint8_t> EncodedTone(double Step) {
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  auto Encoder = GetVoiceCodecModule().CreateEncoder(Values.SampleRate, Values.Channels);
  std::vector<int16_t> Raw(size_t(Values.FrameValue));
  for (size_t I = 0; I < Raw.size(); ++I) Raw[I] = int16_t(5000.0 * std::sin(Step * double(I)));
  std::vector<uint8_t> Payload(size_t(Values.MaxPacketSize));
  int32_t Size = int32_t(Payload.size());
  Encoder->Encode(reinterpret_cast<const uint8_t*>(Raw.data()), int32_t(Raw.size()) * 2, Payload.data(), Size);
  Payload.resize(size_t(Size));
  return Payload;
}

// The connection that the remote talker 9 sends its voice over.
struct ConnectionOfNine {
  ConnectionOfNine() { Connection.SetPlayerId(MakeScriptedId(9)); }
  TransportSettings Settings;
  PlatformTransport Transport{Settings};
  PlatformConnection Connection{Transport};
};

TEST_F(VoiceMuteTest, DeliveredVoiceReachesThePlaybackAndMarksTheTalker) {
  VoiceWorldScope Playing;
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  const std::vector<uint8_t> Payload = EncodedTone(0.07);

  ConnectionOfNine Nine;
  PlatformConnection& Connection = Nine.Connection;
  const std::vector<uint8_t> Datagram = PacketBytes(9, Payload, 480, 16383);
  ASSERT_EQ(ReadVoiceDatagram(Voice, Connection, Datagram.data(), int32_t(Datagram.size())), 1);
  Voice.HoldTime = 0.25f;
  Voice.DeliverRemoteVoice();
  EXPECT_TRUE(Voice.GetReceivedPackets().IsEmpty());
  EXPECT_EQ(Voice.RemoteTalkers[0].IsTalking, 1);
  EXPECT_EQ(Voice.RemoteTalkers[0].HoldTimer, 0.25f);
  RemoteTalkerRecord* Remote = Voice.Engine->FindRemoteTalker(MakeScriptedId(9));
  ASSERT_NE(Remote, nullptr);
  EXPECT_NEAR(Remote->Amplitude, 0.5f, 1e-4f);
  int32_t Queued = 0;
  ASSERT_NE(Remote->GetPlayback(), nullptr);
  Remote->GetPlayback()->WithBuffer([&](VoiceJitterBuffer* Buffer) { Queued = Buffer->GetQueuedSamples(); });
  EXPECT_EQ(Queued, Values.FrameValue);

  // A system-muted sender's voice is still played (the engine decides
  // nothing about mutes) but its talker is not marked talking.
  Voice.MuteRemoteTalker(0, MakeScriptedId(9), true);
  ASSERT_EQ(ReadVoiceDatagram(Voice, Connection, Datagram.data(), int32_t(Datagram.size())), 1);
  Voice.DeliverRemoteVoice();
  EXPECT_EQ(Voice.RemoteTalkers[0].IsTalking, 0);
  // The playback goes before the world it plays in.
  EXPECT_TRUE(Voice.UnregisterRemoteTalker(MakeScriptedId(9)));
}

// 20,000 packets of one talker arrive before a tick: the tick decodes the
// talker's bound of them and no more, so it costs what a tick of exactly
// the bound costs (it took 641 ms while every packet was decoded).
TEST_F(VoiceMuteTest, ATickAfterAFloodDecodesOnlyEachTalkersBound) {
  VoiceWorldScope Playing;
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  const std::vector<uint8_t> Payload = EncodedTone(0.05);
  ConnectionOfNine Nine;
  PlatformConnection& Connection = Nine.Connection;
  uint64_t Position = 0;
  const auto Arrive = [&](int32_t Count) {
    for (int32_t Each = 0; Each < Count; ++Each, Position += uint64_t(Values.FrameValue)) {
      const std::vector<uint8_t> Datagram = PacketBytes(9, Payload, Position);
      ReadVoiceDatagram(Voice, Connection, Datagram.data(), int32_t(Datagram.size()));
    }
  };
  const auto TimedDelivery = [&] {
    const double Start = ThreadCpuMilliseconds();
    Voice.DeliverRemoteVoice();
    return ThreadCpuMilliseconds() - Start;
  };
  // The first voice makes the talker's playback: out of the timing.
  Arrive(1);
  Voice.DeliverRemoteVoice();
  Arrive(DefaultVoicePacketsPerTalker);
  const double BoundTick = TimedDelivery();

  constexpr int32_t Flood = 20000;
  Arrive(Flood);
  EXPECT_EQ(Voice.GetReceivedPackets().GetCount(), DefaultVoicePacketsPerTalker);
  EXPECT_EQ(Voice.DroppedPackets, Flood - DefaultVoicePacketsPerTalker);
  const double FloodTick = TimedDelivery();
  EXPECT_TRUE(Voice.GetReceivedPackets().IsEmpty());
  EXPECT_LT(FloodTick, 2.0 * BoundTick + 1.0 * InstrumentedSlowdown) << "the bound's decodes, " << BoundTick << " ms";
  EXPECT_LT(FloodTick, 5.0 * InstrumentedSlowdown);
  RecordProperty("FloodTickMilliseconds", std::to_string(FloodTick));
  RecordProperty("BoundTickMilliseconds", std::to_string(BoundTick));
  EXPECT_TRUE(Voice.UnregisterRemoteTalker(MakeScriptedId(9)));
}

}  // namespace
