// Audio taps of the voice engine: a tap without a stream keeps its default
// parameters; a tap opens its device's stream and gives the stream the
// engine's played voice from its patch output, mixed to its own channel
// count, or zeros when too little is held; removing the taps closes their
// streams and clears the taps setting. Remote playback feeds the patch and
// takes the configured sound class, loaded by its path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/media/audio_engine.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"
#include "host/startup/settings.h"
#include "host/world/sound_component.h"
#include "online/actions/online_actions_declarations.h"
#include "online/actions/testing/scripted_online_service.h"
#include "online/actions/tests/voice_world_testing.h"
#include "online/actions/voice_engine.h"

namespace {

// Gives each test an engine built inside its own voice world, with a device manager installed
// globally that offers two output devices. Their order matters: "Headset" is added second, so the
// tests expect it at device index 1.
class VoiceTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DynArray<String> Devices;
    Devices.Add(String(u"Speakers"));
    Devices.Add(String(u"Headset"));
    Manager.SetOutputDevices(Devices, 2);
    SetAudioDeviceManager(&Manager);
  }
  // The engine goes first, while the manager is still installed. Left to the member destructors,
  // it would be destroyed only after the global pointer had been cleared, because those run after
  // TearDown.
  void TearDown() override {
    Engine.reset();
    SetAudioDeviceManager(nullptr);
  }
  AudioDeviceManager Manager;
  VoiceWorldScope Voice;
  // Declared after Voice, so the engine is constructed once the world scope exists and could not
  // outlive it even without the reset in TearDown.
  std::unique_ptr<VoiceEngine> Engine = std::make_unique<VoiceEngine>();
};

TEST_F(VoiceTapTest, ATapWithoutAStreamKeepsItsDefaultParameters) {
  // Two ways to end up without a stream: the first round has no manager at all, the second has a
  // manager that refuses to create streams.
  for (const bool NoManager : {true, false}) {
    SCOPED_TRACE(NoManager);
    SetAudioDeviceManager(NoManager ? nullptr : &Manager);
    Manager.SetStreamCreationFails(!NoManager);
    AudioTap Tap(String(u"Headset"), 48000.0f, 1);
    EXPECT_EQ(Tap.GetStream(), nullptr);
    // The tap asked for 48000 Hz, yet 44100 is expected below: the requested rate must not show in
    // the parameters unless a stream was opened.
    const AudioStreamParameters& Parameters = Tap.GetStreamParameters();
    EXPECT_EQ(Parameters.DeviceIndex, -1);
    EXPECT_EQ(Parameters.FramesPerBuffer, 1024);
    EXPECT_EQ(Parameters.Mode, 1);
    EXPECT_EQ(Parameters.Callback, nullptr);
    EXPECT_EQ(Parameters.SampleRate, 44100);
    EXPECT_EQ(Tap.GetDeviceInfo().Name, String(AudioStreamDeviceInfo::DefaultText));
    // Filled with ones so that a Read which returned without writing would be caught.
    float Area[4] = {1, 1, 1, 1};
    Tap.Read(Area, 4);
    EXPECT_EQ(Area[3], 0.0f) << "no output: zeros";
  }
  Manager.SetStreamCreationFails(false);
}

TEST_F(VoiceTapTest, ATapPlaysTheEnginesVoiceOnItsDevicesStream) {
  AudioTap* Tap = Engine->CreateAudioTapWithChannels(String(u"Headset"), 2);
  ASSERT_NE(Tap, nullptr);
  SettingEntry* Taps = GetSettingsRegistry().FindByName(VoiceTapsSettingName);
  ASSERT_NE(Taps, nullptr);
  EXPECT_EQ(VoiceTapsSetting.Get(), 1);
  ASSERT_NE(Tap->GetStream(), nullptr);
  const AudioStreamParameters& Parameters = Tap->GetStreamParameters();
  EXPECT_EQ(Parameters.DeviceIndex, 1);
  EXPECT_EQ(Parameters.FramesPerBuffer, 1024);
  EXPECT_EQ(Parameters.Mode, 3);
  EXPECT_EQ(Parameters.Callback, Tap);
  EXPECT_EQ(Parameters.SampleRate, GetVoiceServiceValues().SampleRate);
  EXPECT_EQ(Tap->GetDeviceInfo().Name, String(u"Headset"));
  EXPECT_EQ(Tap->GetDeviceInfo().Channels, 2);
  EXPECT_TRUE(Tap->GetStream()->IsRunning());
  EXPECT_EQ(Manager.GetOpenedStreamCount(), 1);

  // Too little voice for a buffer: zeros, and nothing is taken.
  std::vector<float> Voice(1024);
  // A sine that changes from frame to frame, so a shifted or repeated frame would show up in the
  // comparisons below.
  for (size_t Index = 0; Index < Voice.size(); ++Index) Voice[Index] = 0.25f * std::sin(0.01f * float(Index));
  // Half of the 1024 frames that one buffer needs. The render still returns 2048 samples, 1024
  // frames times two channels. Sample 1000 is frame 500, where the pushed voice is about -0.24, so
  // a partial delivery would not read as zero there.
  Engine->GetAudioPatch().PushSamples(Voice.data(), 512, 0, 1, 48000);
  DynArray<float> Rendered;
  ASSERT_EQ(Tap->GetStream()->Render(Rendered), 2048);
  EXPECT_EQ(Rendered[1000], 0.0f);
  // Completes the 1024 frames. The frames checked below lie in both halves, so they also prove
  // that the failed render before left the first 512 in the patch.
  Engine->GetAudioPatch().PushSamples(Voice.data() + 512, 512, 0, 1, 48000);
  Tap->GetStream()->Render(Rendered);
  // Mono voice on a two-channel tap: both channels carry each sample.
  for (int32_t Frame : {0, 300, 700, 1023}) {
    EXPECT_FLOAT_EQ(Rendered[2 * Frame], Voice[size_t(Frame)]) << Frame;
    EXPECT_FLOAT_EQ(Rendered[2 * Frame + 1], Voice[size_t(Frame)]) << Frame;
  }

  // The default device for a name no device has.
  AudioTap* Other = Engine->CreateAudioTap(String(u"Nowhere"));
  // An unknown name still yields a tap, which counts beside the first one and has its own patch
  // output; index -1 here goes with the default device.
  EXPECT_EQ(Other->GetStreamParameters().DeviceIndex, -1);
  EXPECT_TRUE(Other->GetDeviceInfo().IsDefault);
  EXPECT_EQ(Engine->GetAudioTapCount(), 2);
  EXPECT_EQ(Engine->GetAudioPatch().GetOutputCount(), 2);

  Engine->RemoveAllAudioTaps();
  EXPECT_EQ(Engine->GetAudioTapCount(), 0);
  EXPECT_EQ(VoiceTapsSetting.Get(), 0);
  EXPECT_EQ(Manager.GetOpenedStreamCount(), 0);
  // The patch's output count is checked only after a tick, since that is where outputs without a
  // holder are dropped.
  Engine->Tick(0.016f);
  EXPECT_EQ(Engine->GetAudioPatch().GetOutputCount(), 0) << "outputs no tap holds are forgotten";
}

TEST_F(VoiceTapTest, RemotePlaybackFeedsTheEnginesPatch) {
  // Made before any block is rendered, so it receives them all, and held to the end of the test so
  // that it stays in the patch.
  const SharedRef<AudioPatchOutput> Output = Engine->MakePatchOutput();
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  auto Encoder = GetVoiceCodecModule().CreateEncoder(Values.SampleRate, Values.Channels);
  std::vector<int16_t> Raw(size_t(Values.FrameValue));
  for (size_t Index = 0; Index < Raw.size(); ++Index) Raw[Index] = int16_t(5000.0 * std::sin(0.05 * double(Index)));
  std::vector<uint8_t> Packet(256);
  // Goes into Encode as the room in Packet and is then handed on as the length of the encoded
  // packet.
  int32_t Size = int32_t(Packet.size());
  Encoder->Encode(reinterpret_cast<const uint8_t*>(Raw.data()), int32_t(Raw.size()) * 2, Packet.data(), Size);
  ASSERT_EQ(Engine->SubmitRemoteVoice(MakeScriptedId(3), Packet.data(), Size, 0), 0);
  RemoteTalkerRecord* Talker = Engine->FindRemoteTalker(MakeScriptedId(3));
  ASSERT_TRUE(Talker && Talker->GetPlayback());
  // Every rendered block reaches the patch output, the silent ones of the
  // playback delay too; the first block after the delay carries the voice.
  std::vector<float> Area(480);
  // Counts whole blocks, so the test relies on the delay being a multiple of 480 samples: a block
  // that begins with some delay left is spent on the delay entirely. A delay of 4800 samples, for
  // instance, would give 10 silent blocks and the voice in the eleventh.
  const int32_t DelayBlocks = int32_t(VoiceEngine::PlaybackDelaySeconds * float(Values.SampleRate)) / 480;
  for (int32_t Block = 0; Block <= DelayBlocks; ++Block) {
    // Playback leaves the area as given during the delay, so it has to be cleared for each block
    // to count as silence.
    std::fill(Area.begin(), Area.end(), 0.0f);
    Talker->GetPlayback()->GenerateSamples(Area.data(), 480);
  }
  EXPECT_EQ(Output->GetAvailableFrames(), 480 * (DelayBlocks + 1));
  std::vector<float> Heard(480);
  // Blocks come out in the order they were rendered, each overwriting the last, so Heard ends up
  // with the final block, the same one Area still holds.
  for (int32_t Block = 0; Block <= DelayBlocks; ++Block) ASSERT_TRUE(Output->PopFrames(Heard.data(), 480));
  EXPECT_EQ(Heard, Area);
  double Power = 0.0;
  for (float Sample : Heard) Power += double(Sample) * Sample;
  // A full block of the source sine, with an amplitude of 5000 / 32768 or about 0.15, sums to
  // roughly 5.6; the bound of 1 leaves room for what the codec changes.
  EXPECT_GT(Power, 1.0) << "voice, not silence";
}

}  // namespace

namespace {

TEST(VoiceSoundClass, NewPlaybackTakesTheConfiguredSoundClassByPath) {
  ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, u"/Game/VoiceAudio");
  auto* Voice = ConstructObject<SoundClass>(Package, u"VoiceClass");
  // An object that exists at its path but has another type: the load must give null instead of
  // returning it as a sound class.
  ConstructObject<SoundAsset>(Package, u"NotAClass");
  EXPECT_EQ(LoadSoundClassByPath(nullptr, u"/Game/VoiceAudio.VoiceClass"), Voice);
  EXPECT_EQ(LoadSoundClassByPath(Package, u"VoiceClass"), Voice) << "relative to its outer";
  EXPECT_EQ(LoadSoundClassByPath(nullptr, u"/Game/VoiceAudio.NotAClass", nullptr, LoadFlagNoWarn), nullptr);
  EXPECT_EQ(LoadSoundClassByPath(nullptr, nullptr), nullptr);

  const VoiceServiceValues& Values = GetVoiceServiceValues();
  auto Encoder = GetVoiceCodecModule().CreateEncoder(Values.SampleRate, Values.Channels);
  // The content is irrelevant here; the packet only has to decode so that the talker gets a
  // playback component.
  std::vector<int16_t> Raw(size_t(Values.FrameValue), 1000);
  std::vector<uint8_t> Packet(256);
  int32_t Size = int32_t(Packet.size());
  Encoder->Encode(reinterpret_cast<const uint8_t*>(Raw.data()), int32_t(Raw.size()) * 2, Packet.data(), Size);
  auto* Other = ConstructObject<SoundClass>(Package, u"OtherClass");
  // The world's audio device names the class; the engine's path stands in
  // when it names none.
  struct Case {
    const char16_t* EnginePath;
    const char16_t* DevicePath;
    SoundClass* Expected;
  };
  // Neither path gives no class, either one alone is used, and with both set the device's path
  // wins: the third case expects OtherClass although the engine names VoiceClass.
  const Case Cases[] = {{u"", u"", nullptr},
                        {u"/Game/VoiceAudio.VoiceClass", u"", Voice},
                        {u"/Game/VoiceAudio.VoiceClass", u"/Game/VoiceAudio.OtherClass", Other},
                        {u"", u"/Game/VoiceAudio.OtherClass", Other}};
  VoiceWorldScope World;
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << int32_t(&C - Cases));
    World.GetDevice().VoiceSoundClassPath = C.DevicePath;
    // A fresh engine for each case, so the talker and its playback are new and cannot keep the
    // class chosen in the case before.
    VoiceEngine Engine;
    // Both paths have to be in place before the packet is submitted, because the class is taken
    // when the playback is created.
    Engine.SoundClassPath = C.EnginePath;
    // A copy for each round, so Size keeps the encoded length whatever the call does to its
    // argument.
    int32_t Submitted = Size;
    Engine.SubmitRemoteVoice(MakeScriptedId(2), Packet.data(), Submitted, 0);
    RemoteTalkerRecord* Talker = Engine.FindRemoteTalker(MakeScriptedId(2));
    ASSERT_TRUE(Talker && Talker->GetPlayback());
    EXPECT_EQ(Talker->GetPlayback()->GetSoundClass(), C.Expected);
  }
  // Done after the loop, when the engines that used the classes are out of scope. The package has
  // no outer, so the test disposes of it itself.
  Package->MarkForDisposal();
  CollectGarbage();
}

}  // namespace
