// The audio-device notifier: engines register with it through their set-up
// and leave it with their destruction; the platform enumerator's
// notifications reach them (device states only for disabled, gone and
// unplugged); a burst of changes made on a platform thread leads to one
// deferred step two seconds after the last.
#include "online/actions/voice_device_notifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "online/actions/voice_engine.h"
#include "platform/media/audio_devices.h"
#include "platform/performance_counter.h"

namespace {

// One second in units of the performance counter; fractions are taken in integers, so DeviceSecond
// * 19 / 10 is 1.9 s exactly.
constexpr int64_t DeviceSecond = 1000000000;

struct DeviceTestSource final : VoiceEngineSource {
  uint64_t GetVoiceSourceId() const override { return 1; }
  bool IsVoiceModeOff() const override { return false; }
};

class VoiceDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time stands still from here until a test advances it, so a deadline can be hit to the unit
    // whatever the machine's speed.
    SetPerformanceCounterOverride(100 * DeviceSecond);
    RemoveAllPlatformAudioDevices();
  }
  void TearDown() override {
    RemoveAllPlatformAudioDevices();
    ClearPerformanceCounterOverride();
  }
  std::unique_ptr<VoiceEngine> MakeRegistered() {
    auto Engine = std::make_unique<VoiceEngine>(&Source);
    // An EXPECT rather than an ASSERT: gtest's ASSERT macros return without a value, which does
    // not compile in a function that returns the engine.
    EXPECT_TRUE(Engine->Init(1));
    EXPECT_EQ(Engine->InListenerRegistry, 1);
    return Engine;
  }
  DeviceTestSource Source;
};

TEST_F(VoiceDeviceTest, EnginesJoinThroughTheirSetUpAndLeaveWithTheirDestruction) {
  auto First = MakeRegistered();
  AudioDeviceNotifier* Notifier = AudioDeviceNotifier::Get();
  ASSERT_NE(Notifier, nullptr);
  EXPECT_TRUE(Notifier->HasEnumerator());
  // A baseline that already counts First. The checks are relative to it, so engines registered
  // elsewhere do not matter: with a baseline of 3 the count goes 3, 4, 3 and, once First leaves,
  // 2.
  const int32_t Listening = Notifier->GetListenerCount();
  {
    // Never set up: never registered, and its end leaves the set alone.
    VoiceEngine Untouched(&Source);
    EXPECT_EQ(Untouched.InListenerRegistry, 0);
  }
  EXPECT_EQ(Notifier->GetListenerCount(), Listening);
  auto Second = MakeRegistered();
  EXPECT_EQ(Notifier->GetListenerCount(), Listening + 1);
  Second.reset();
  EXPECT_EQ(Notifier->GetListenerCount(), Listening);
  AudioDeviceNotifier::Unregister(*First);
  EXPECT_EQ(First->InListenerRegistry, 0);
  EXPECT_EQ(Notifier->GetListenerCount(), Listening - 1);
  // A gone engine is told nothing: a change now reaches only the others.
  SetDefaultPlatformAudioDevice(u"none");
  AddPlatformAudioDevice(u"speakers");
  EXPECT_FALSE(First->IsDeviceChangePending());
}

TEST_F(VoiceDeviceTest, DeviceStatesReachTheEnginesOnlyForDisabledGoneAndUnplugged) {
  AddPlatformAudioDevice(u"headset");
  struct Case {
    uint32_t State;
    bool Told;
  };
  // The row with 6 shows that telling depends on the listed states and not on a state merely
  // differing from active.
  const Case Cases[] = {{AudioDeviceActive, false}, {AudioDeviceDisabled, true}, {AudioDeviceNotPresent, true},
                        {6, false},                 {AudioDeviceUnplugged, true}};
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.State);
    // Each row needs a new engine because a pending change stays set until a tick runs the
    // deferred step. With one engine for the whole loop, the row with 6 would still read the
    // notice left by the row before it.
    auto Engine = MakeRegistered();
    SetPlatformAudioDeviceState(u"headset", Each.State);
    EXPECT_EQ(Engine->IsDeviceChangePending(), Each.Told);
  }
  auto Engine = MakeRegistered();
  ASSERT_NE(AudioDeviceNotifier::Get(), nullptr);
  EXPECT_EQ(AudioDeviceNotifier::Get()->ForwardDeviceText(nullptr), PlatformOk) << "a null text is an empty one";
  EXPECT_TRUE(Engine->IsDeviceChangePending());
}

TEST_F(VoiceDeviceTest, ABurstOfPlatformChangesGivesOneStepTwoSecondsAfterTheLast) {
  auto Engine = MakeRegistered();
  // A started local talker gives the engine a running capture, whose state later shows whether the
  // step has run.
  ASSERT_EQ(Engine->RegisterLocalTalker(0), 0);
  ASSERT_EQ(Engine->StartLocalVoice(0), 0);
  // The platform's thread: a device arrives, is unplugged, and becomes the
  // default, 0.5 s apart.
  std::thread Platform([] {
    AddPlatformAudioDevice(u"usb-mic");
    AdvancePerformanceCounterOverride(DeviceSecond / 2);
    SetPlatformAudioDeviceState(u"usb-mic", AudioDeviceUnplugged);
    AdvancePerformanceCounterOverride(DeviceSecond / 2);
    SetDefaultPlatformAudioDevice(u"usb-mic");
  });
  // Joining first means that the checks below see the effect of the whole burst.
  Platform.join();
  ASSERT_TRUE(Engine->IsDeviceChangePending());
  AdvancePerformanceCounterOverride(DeviceSecond * 19 / 10);
  Engine->Tick(0.016f);
  EXPECT_TRUE(Engine->IsDeviceChangePending()) << "1.9 s after the last change";
  EXPECT_EQ(Engine->GetCapture()->GetState(), VoiceCaptureState::Starting);
  AdvancePerformanceCounterOverride(DeviceSecond / 10);
  Engine->Tick(0.016f);
  EXPECT_FALSE(Engine->IsDeviceChangePending());
  EXPECT_EQ(Engine->GetCapture()->GetState(), VoiceCaptureState::Stopping) << "the step restarts capture";
}

TEST_F(VoiceDeviceTest, TheEnumeratorsCreationAndItsDeviceList) {
  // A non-null start value, so the null check after the failed creation proves that the call wrote
  // to it.
  void* Out = reinterpret_cast<void*>(1);
  SetAudioDeviceEnumeratorCreationFails(true);
  EXPECT_EQ(CreateAudioDeviceEnumerator(PlatformInterfaceId::AudioDeviceEnumerator, &Out), PlatformFail);
  EXPECT_EQ(Out, nullptr);
  // Creation works again before the next call, so its error can come from the requested interface
  // alone.
  SetAudioDeviceEnumeratorCreationFails(false);
  EXPECT_EQ(CreateAudioDeviceEnumerator(PlatformInterfaceId::AudioClient, &Out), PlatformNoInterface);
  ASSERT_TRUE(Succeeded(CreateAudioDeviceEnumerator(PlatformInterfaceId::AudioDeviceEnumerator, &Out)));
  auto* Enumerator = static_cast<AudioDeviceEnumerator*>(Out);
  EXPECT_EQ(Enumerator->RegisterNotificationClient(nullptr), PlatformInvalidArgument);
  AddPlatformAudioDevice(u"a");
  AddPlatformAudioDevice(u"a");
  EXPECT_EQ(Enumerator->GetDeviceCount(), 1) << "an id that exists is not added twice";
  // Creation handed over one reference; a count of 0 here shows that the refused registration and
  // the device changes took no other.
  EXPECT_EQ(Enumerator->Release(), 0);
}

}  // namespace
