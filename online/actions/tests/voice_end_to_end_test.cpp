// Voice from one side to the other: a gated tone fed to the sending side's
// capture is encoded into its outgoing packet, written in its archive form
// into a datagram of a connection over a loopback transport pair, read on
// the receiving side with that connection's bound player, decoded into the
// talker's jitter buffer and played by its playback component, attached to
// the talker's object in the receiving side's world, through that world's
// audio device on a test audio thread, both sides ticked frame by frame on
// the manual clock. The component goes with the talker's object.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "host/media/audio_engine.h"
#include "host/media/voice_capture.h"
#include "host/testing/config_testing.h"
#include "host/world/scene_component.h"
#include "host/world/world.h"
#include "online/actions/online_voice.h"
#include "online/actions/testing/scripted_online_service.h"
#include "online/actions/tests/voice_world_testing.h"
#include "online/actions/transport/platform_transport.h"
#include "online/actions/voice_engine.h"
#include "online/base/online_config.h"
#include "platform/performance_counter.h"

namespace {

// The receiving side's transport target: voice datagrams are read with the
// id of the player bound to the connection they came on.
class VoiceReceiver final : public TransportNotifyTarget {
 public:
  explicit VoiceReceiver(OnlineVoice& Voice) : Voice(Voice) {}
  bool AcceptsConnections() override { return true; }
  void OnConnectionAccepted(PlatformConnection& Connection) override { Accepted = &Connection; }
  void OnPacket(PlatformConnection& Connection, const uint8_t* Data, int32_t Count) override {
    Packets += ReadVoiceDatagram(Voice, Connection, Data, Count);
  }
  OnlineVoice& Voice;
  PlatformConnection* Accepted = nullptr;
  int32_t Packets = 0;
};

class SilentTarget final : public TransportNotifyTarget {
 public:
  bool AcceptsConnections() override { return false; }
  void OnConnectionAccepted(PlatformConnection&) override {}
  void OnPacket(PlatformConnection&, const uint8_t*, int32_t) override {}
};

// An engine that knows the talkers' objects: each talker's voice plays
// attached to the root component of the object the test gave it.
class TalkerObjectEngine final : public VoiceEngine {
 public:
  using VoiceEngine::VoiceEngine;
  bool QueryTalkerAttachment(const OnlineUniqueIdRef& Talker, VoiceAttachment& Out) override {
    for (const auto& [Id, Object] : Objects) {
      auto* Entity = static_cast<PlaceableObject*>(Object.Get());
      if (Entity && UniqueIdRefEquals(Id, Talker)) {
        Out.Target = Entity->GetRootComponent();
        return Out.Target != nullptr;
      }
    }
    return false;
  }
  std::vector<std::pair<OnlineUniqueIdRef, WeakObjectReference>> Objects;
};

class TalkerObjectVoice final : public OnlineVoice {
 public:
  using OnlineVoice::OnlineVoice;
  void CreateEngine() override { Engine = SharedRef<VoiceEngine>(new TalkerObjectEngine(this)); }
  TalkerObjectEngine& GetEngine() const { return static_cast<TalkerObjectEngine&>(*Engine); }
};

// 440 Hz, on for 0.2 s and off for 0.1 s, so that the output lines up with
// the input at one delay only.
double GatedTone(int64_t Sample) {
  const int64_t InCycle = Sample % 14400;
  if (InCycle >= 9600) return 0.0;
  return 0.3 * std::sin(2.0 * 3.14159265358979 * 440.0 * double(Sample) / 48000.0);
}

// The normalised correlation of Output[Lag + i] with Input[i] over Count.
double Correlation(const std::vector<float>& Input, const std::vector<float>& Output, int32_t Start, int32_t Lag,
                   int32_t Count) {
  double Cross = 0.0, In = 0.0, Out = 0.0;
  for (int32_t Index = Start; Index < Start + Count; ++Index) {
    const double A = Input[size_t(Index)];
    const double B = Output[size_t(Index + Lag)];
    Cross += A * B;
    In += A * A;
    Out += B * B;
  }
  return In > 0.0 && Out > 0.0 ? Cross / std::sqrt(In * Out) : 0.0;
}

TEST(VoiceEndToEnd, ToneThroughALoopbackConnection) {
  ASSERT_EQ(GetVoiceServiceValues().SampleRate, 48000);
  ASSERT_EQ(GetVoiceServiceValues().FrameValue, 480);
  constexpr int32_t Block = 480;
  constexpr int32_t Frames = 150;
  SetPerformanceCounterOverride(10 * PerformanceCounterFrequency);

  VoiceWorldScope Voice;
  ScopedConfigurationObject Config;
  Config->SetString(OnlineBaseModuleName, OnlineVoice::EnabledKey, u"true", nullptr);
  ScriptedOnlineEnvironment Environment;
  ScriptedOnlineService* Service = Environment.GetService();
  ASSERT_NE(Service, nullptr);
  Service->NamedEntry->EntryCount = 1;
  const OnlineUniqueIdRef Speaker = MakeScriptedId(21);
  Service->Account->LocalIds[0] = Speaker;

  OnlineVoice Sender(Service);
  ASSERT_TRUE(Sender.Init());
  ASSERT_TRUE(Sender.RegisterLocalTalker(0));
  Sender.StartNetworkedVoice(0);
  TalkerObjectVoice Listener(Service);
  ASSERT_TRUE(Listener.Init());
  ASSERT_TRUE(Listener.RegisterRemoteTalker(Speaker));
  // The speaker's object in the listener's world.
  PlaceableObject* SpeakerObject = Voice.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
  ASSERT_NE(SpeakerObject, nullptr);
  auto* SpeakerRoot = ConstructObject<SceneComponent>(SpeakerObject);
  SpeakerObject->SetRootComponent(SpeakerRoot);
  ASSERT_TRUE(SpeakerRoot->RegisterWithWorld(&Voice.GetWorld()));
  Listener.GetEngine().Objects.emplace_back(Speaker, WeakObjectReference(SpeakerObject));

  // The transport pair: the listener hosts, the sender connects.
  TransportSettings Settings;
  PlatformTransport Host(Settings);
  VoiceReceiver Receiver(Listener);
  String Error;
  int32_t Port = 0;
  ASSERT_TRUE(Host.InitAndReadPort(&Receiver, 0, false, Port, Error));
  PlatformTransport Client(Settings);
  SilentTarget ClientTarget;
  ASSERT_TRUE(Client.CreateAndInitConnection(&ClientTarget, String(u"127.0.0.1"), Port, Error));
  PlatformConnection& Server = *Client.GetServerConnection();
  for (int32_t Round = 0; Round < 2000 && !(Server.GetMode() == ConnectionMode::Settled && Receiver.Accepted); ++Round) {
    Client.Tick();
    Host.Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(Receiver.Accepted, nullptr);
  // What the link handshake does: the host binds the speaker to its
  // connection.
  Receiver.Accepted->SetPlayerId(Speaker);

  std::vector<float> Input(size_t(Frames * Block));
  std::vector<float> Output(size_t(Frames * Block), 0.0f);
  std::vector<int16_t> Raw(Block);
  int32_t Sent = 0;
  bool HeardTalking = false;
  for (int32_t Frame = 0; Frame < Frames; ++Frame) {
    AdvancePerformanceCounterOverride(PerformanceCounterFrequency / 100);
    for (int32_t Index = 0; Index < Block; ++Index) {
      const int64_t Sample = int64_t(Frame) * Block + Index;
      Input[size_t(Sample)] = float(GatedTone(Sample));
      Raw[size_t(Index)] = int16_t(std::lround(GatedTone(Sample) * 32767.0));
    }
    Sender.Engine->GetCapture()->Feed(Raw.data(), Block);
    Sender.Tick(0.01f);
    if (SendLocalVoice(Sender, Server)) ++Sent;
    Client.Tick();
    // Loopback delivery is immediate in practice; a frame waits at most a
    // few milliseconds for it.
    for (int32_t Wait = 0; Wait < 20 && Receiver.Packets < Sent; ++Wait) {
      Host.Tick();
      if (Receiver.Packets < Sent) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Listener.Tick(0.01f);
    HeardTalking = HeardTalking || Listener.RemoteTalkers[0].IsTalking;

    // The audio thread renders this frame's block of the world's device.
    AudioDevice* Device = &Voice.GetDevice();
    float* Area = Output.data() + size_t(Frame) * Block;
    std::thread Audio([Device, Area] { Device->Render(Area, Block); });
    Audio.join();
  }
  EXPECT_EQ(Sent, Frames) << "one packet a frame";
  EXPECT_EQ(Receiver.Packets, Sent);
  EXPECT_TRUE(HeardTalking);

  // The output is the input after the playback delay (0.1 s) plus the
  // codec's own delay: find the lag of best correlation over two gated
  // cycles and bound it.
  const int32_t Delay = int32_t(VoiceEngine::PlaybackDelaySeconds * 48000.0f);
  const int32_t Start = 2 * Block;
  const int32_t Count = 2 * 14400;
  double Best = -1.0;
  int32_t BestLag = 0;
  for (int32_t Lag = 0; Lag <= Delay + 8 * Block; Lag += 4) {
    const double Value = Correlation(Input, Output, Start, Lag, Count);
    if (Value > Best) {
      Best = Value;
      BestLag = Lag;
    }
  }
  for (int32_t Lag = BestLag - 3; Lag <= BestLag + 3; ++Lag) {
    if (Lag < 0) continue;
    const double Value = Correlation(Input, Output, Start, Lag, Count);
    if (Value > Best) {
      Best = Value;
      BestLag = Lag;
    }
  }
  EXPECT_GT(Best, 0.9) << "lag " << BestLag;
  
  EXPECT_GE(BestLag, Delay);
  EXPECT_LE(BestLag, Delay + 4 * Block);

  // The level survives the codec: the played tone's power is that of the
  // input within a fifth.
  double InPower = 0.0, OutPower = 0.0;
  for (int32_t Index = Start; Index < Start + Count; ++Index) {
    InPower += double(Input[size_t(Index)]) * Input[size_t(Index)];
    OutPower += double(Output[size_t(Index + BestLag)]) * Output[size_t(Index + BestLag)];
  }
  EXPECT_NEAR(OutPower / InPower, 1.0, 0.2);

  // The playback is a component attached to the speaker's object, playing
  // in its world; it goes with the object.
  RemoteTalkerRecord* Talker = Listener.Engine->FindRemoteTalker(Speaker);
  ASSERT_NE(Talker, nullptr);
  VoicePlaybackComponent* Playback = Talker->GetPlayback();
  ASSERT_NE(Playback, nullptr);
  EXPECT_EQ(Playback->GetAttachParent(), SpeakerRoot);
  EXPECT_EQ(Playback->GetWorld(), &Voice.GetWorld());
  EXPECT_TRUE(Voice.GetDevice().IsPlayingOn(Playback));
  const WeakObjectReference Held(Playback);
  SpeakerObject->DestroySelf();
  Listener.Tick(0.01f);
  EXPECT_FALSE(Held.IsValid()) << "destroyed with the speaker's object";
  EXPECT_EQ(Talker->GetPlayback(), nullptr);
  EXPECT_EQ(Voice.GetDevice().GetPlayingCount(), 0);

  Client.Shutdown();
  Host.Shutdown();
  ClearPerformanceCounterOverride();
}

}  // namespace
