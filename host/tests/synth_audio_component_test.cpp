// Synthesised-audio components and the world's audio device: which
// components the device plays, the mix of their blocks with their gains
// (sound class, envelope attack, distance), stops told to the finished
// listeners, and components and devices that go first.
#include "host/media/synth_audio_component.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "host/testing/world_testing.h"
#include "host/world/sound_component.h"
#include "host/world/world.h"

// Every sample it makes is Value (read on the audio thread: set it before
// the component plays).
class ConstantSynthComponent : public SynthesizedAudioComponent {
  DECLARE_REFLECTED_CLASS(ConstantSynthComponent, SynthesizedAudioComponent)

 public:
  ConstantSynthComponent() = default;
  ConstantSynthComponent& operator=(const ConstantSynthComponent&) = delete;
  int32_t GenerateSamples(float* Out, int32_t Count) override {
    for (int32_t Index = 0; Index < Count; ++Index) Out[Index] += Value;
    return Count;
  }
  float Value = 0.25f;
};

DEFINE_REFLECTED_CLASS(ConstantSynthComponent, u"/Script/HostTests", 0)

namespace {

class SynthesizedAudioTest : public ::testing::Test {
 protected:
  SynthesizedAudioTest() { Scope.GetWorld().SetAudioDevice(Device.get()); }
  ~SynthesizedAudioTest() override { Scope.GetWorld().SetAudioDevice(nullptr); }

  ConstantSynthComponent* Make(float Value = 0.25f) {
    auto* Made = ConstructObject<ConstantSynthComponent>(&Scope.GetWorld());
    Made->Value = Value;
    return Made;
  }
  std::vector<float> Render(int32_t Frames) {
    std::vector<float> Out(size_t(Frames) * size_t(Device->GetChannels()), -9.0f);
    EXPECT_EQ(Device->Render(Out.data(), Frames), int32_t(Out.size()));
    return Out;
  }

  TestWorldScope Scope;
  std::unique_ptr<AudioDevice> Device = std::make_unique<AudioDevice>(1000, 2);
};

TEST_F(SynthesizedAudioTest, OnlyAStartedComponentRegisteredWithAWorldThatHasADevicePlays) {
  struct Case {
    bool Registered;
    bool WithDevice;
    bool Started;
  };
  const Case Cases[] = {{true, true, true},   {false, true, true}, {true, false, true},
                        {true, true, false},  {false, false, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Registered << C.WithDevice << C.Started);
    Scope.GetWorld().SetAudioDevice(C.WithDevice ? Device.get() : nullptr);
    ConstantSynthComponent* Component = Make();
    if (C.Started) Component->Start();
    if (C.Registered) {
      ASSERT_TRUE(Component->RegisterWithWorld(&Scope.GetWorld()));
    }
    const bool Plays = C.Registered && C.WithDevice && C.Started;
    EXPECT_EQ(Component->IsAudible(), Plays);
    EXPECT_EQ(Device->GetPlayingCount(), Plays ? 1 : 0);
    const std::vector<float> Out = Render(4);
    for (float Sample : Out) EXPECT_EQ(Sample, Plays ? 0.25f : 0.0f) << "the area starts zeroed";
    Component->Destroy();
    EXPECT_EQ(Device->GetPlayingCount(), 0);
  }
  Scope.GetWorld().SetAudioDevice(Device.get());
  // Playing components are mixed; a component registered after its start
  // joins the device then.
  ConstantSynthComponent* First = Make(0.25f);
  ConstantSynthComponent* Second = Make(0.5f);
  First->RegisterWithWorld();
  First->Start();
  Second->Start();
  Second->RegisterWithWorld();
  for (float Sample : Render(3)) EXPECT_EQ(Sample, 0.75f);
}

TEST_F(SynthesizedAudioTest, StopsOfAPlayingComponentAreToldAndTakeItOffTheDevice) {
  ConstantSynthComponent* Component = Make();
  ASSERT_TRUE(Component->RegisterWithWorld());
  int32_t Finished = 0;
  Component->FinishedListeners.AddLambda([&Finished](SynthesizedAudioComponent*) { ++Finished; });
  Component->Stop();
  EXPECT_EQ(Finished, 0) << "it was not playing";
  Component->Start();
  Component->Stop();
  Component->Stop();
  EXPECT_EQ(Finished, 1);
  EXPECT_FALSE(Device->IsPlayingOn(Component));
  // Unregistering leaves it started (it plays again when registered);
  // destruction stops it.
  Component->Start();
  Component->UnregisterFromWorld();
  EXPECT_FALSE(Device->IsPlayingOn(Component));
  EXPECT_TRUE(Component->IsPlaying());
  Component->RegisterWithWorld();
  EXPECT_TRUE(Device->IsPlayingOn(Component));
  Component->Destroy();
  EXPECT_EQ(Finished, 2);
  EXPECT_EQ(Device->GetPlayingCount(), 0);
}

TEST_F(SynthesizedAudioTest, TheGainFollowsTheSoundClassTheAttackAndTheDistance) {
  // Attenuation: full within the inner radius, linear to silence beyond.
  AudioAttenuation Fall;
  Fall.Enabled = true;
  Fall.InnerRadius = 100.0f;
  Fall.FalloffDistance = 200.0f;
  const struct {
    float Distance;
    float Gain;
  } Distances[] = {{0.0f, 1.0f}, {100.0f, 1.0f}, {200.0f, 0.5f}, {300.0f, 0.0f}, {1e9f, 0.0f}};
  for (const auto& D : Distances) EXPECT_FLOAT_EQ(Fall.GainAt(D.Distance), D.Gain) << D.Distance;
  AudioAttenuation Off = Fall;
  Off.Enabled = false;
  EXPECT_EQ(Off.GainAt(1e9f), 1.0f);

  ConstantSynthComponent* Component = Make(1.0f);
  auto* Class = ConstructObject<SoundClass>(&Scope.GetWorld());
  Class->Volume = 0.5f;
  Component->SetSoundClass(Class);
  Component->Spatialize = true;
  Component->Attenuation = Fall;
  Component->SetWorldLocation(Vector3{0.0f, 200.0f, 0.0f});
  Device->ListenerLocation = Vector3{0.0f, 0.0f, 0.0f};
  // An attack of 4 frames at the component's 1000 Hz.
  Component->Envelope.AttackSeconds = 0.004f;
  ASSERT_TRUE(Component->RegisterWithWorld());
  ASSERT_TRUE(Component->Initialize());
  EXPECT_EQ(Component->GetSynthSampleRate(), 1000) << "the device's rate";
  Component->Start();
  EXPECT_FLOAT_EQ(Component->GetGain(), 0.25f) << "volume 0.5 times half the distance's level";
  const std::vector<float> Ramp = Render(6);
  const float Expected[] = {0.0f, 0.25f * 0.25f, 0.25f * 0.5f, 0.25f * 0.75f, 0.25f, 0.25f};
  for (int32_t Frame = 0; Frame < 6; ++Frame) {
    EXPECT_FLOAT_EQ(Ramp[size_t(Frame) * 2], Expected[Frame]) << Frame;
    EXPECT_FLOAT_EQ(Ramp[size_t(Frame) * 2 + 1], Expected[Frame]) << Frame;
  }
  // The device's update takes the new distance; a new start ramps again.
  Component->SetWorldLocation(Vector3{0.0f, 0.0f, 50.0f});
  Device->Update();
  EXPECT_FLOAT_EQ(Component->GetGain(), 0.5f);
  Component->Start();
  EXPECT_FLOAT_EQ(Render(1)[0], 0.0f);
}

TEST_F(SynthesizedAudioTest, ADeviceThatGoesFirstForgetsItsComponents) {
  ConstantSynthComponent* Component = Make();
  Component->RegisterWithWorld();
  Component->Start();
  ASSERT_TRUE(Component->IsAudible());
  Scope.GetWorld().SetAudioDevice(nullptr);
  Device.reset();
  EXPECT_FALSE(Component->IsAudible());
  EXPECT_TRUE(Component->IsPlaying());
  Component->Stop();
  Component->Destroy();
}

// The audio thread renders the device while the main thread starts, stops,
// destroys and collects components: a render never reads a component that
// went, and the mix never holds more than the live components give.
TEST(SynthesizedAudioConcurrency, TheAudioThreadRendersWhileComponentsComeAndGo) {
  TestWorldScope Scope;
  AudioDevice Device(1000, 1);
  Scope.GetWorld().SetAudioDevice(&Device);
  std::atomic<bool> Done{false};
  std::atomic<int64_t> Blocks{0};
  std::atomic<bool> Bounded{true};
  std::thread Audio([&] {
    std::vector<float> Out(64);
    while (!Done.load()) {
      Device.Render(Out.data(), 64);
      for (float Sample : Out)
        if (Sample < 0.0f || Sample > 1.5f) Bounded = false;
      Blocks.fetch_add(1);
    }
  });
  // At most three components live at a time, each giving 0.5.
  std::vector<ConstantSynthComponent*> Live;
  for (int32_t Round = 0; Round < 300; ++Round) {
    auto* Component = ConstructObject<ConstantSynthComponent>(&Scope.GetWorld());
    Component->Value = 0.5f;
    Component->Envelope.AttackSeconds = Round % 2 ? 0.01f : 0.0f;
    Component->RegisterWithWorld();
    Component->Start();
    if (Round % 3 == 0) {
      Component->Stop();
      Component->Start();
    }
    Live.push_back(Component);
    Device.Update();
    if (Live.size() == 3) {
      Live.front()->Destroy();
      Live.erase(Live.begin());
    }
    if (Round % 25 == 0) {
      CollectGarbage();
      const int64_t Seen = Blocks.load();
      for (int32_t Wait = 0; Wait < 1000 && Blocks.load() == Seen; ++Wait)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  for (ConstantSynthComponent* Component : Live) Component->Destroy();
  CollectGarbage();
  Done = true;
  Audio.join();
  EXPECT_GT(Blocks.load(), 0);
  EXPECT_TRUE(Bounded.load());
  EXPECT_EQ(Device.GetPlayingCount(), 0);
  Scope.GetWorld().SetAudioDevice(nullptr);
}

}  // namespace
