// Output streams of the audio device manager: buffer sizes, the refusals of
// Open, rendering only while both sides run; and the audio patch's outputs,
// which keep their room and gain and are forgotten once no one holds them.
#include <gtest/gtest.h>

#include <vector>

#include "host/media/audio_engine.h"

namespace {

// Writes 0.5 into each sample and counts its calls, so the count shows whether a render reached
// the callback and the samples show whether the output is its own or silence.
class CountingCallback final : public AudioStreamCallback {
 public:
  void OnStreamRead(float* Out, int32_t Count) override {
    ++Calls;
    for (int32_t Index = 0; Index < Count; ++Index) Out[Index] = 0.5f;
  }
  int32_t Calls = 0;
};

TEST(AudioStreamTest, BufferSizesOpenRefusalsAndRendering) {
  AudioDeviceManager Manager;
  DynArray<String> Devices;
  Devices.Add(String(u"Speakers"));
  Manager.SetOutputDevices(Devices, 1);
  auto Stream = Manager.CreateStream();
  ASSERT_NE(Stream, nullptr);
  // A wish is rounded up to a power of two and held between 64 and 8192: 1 gives 64, 1024 is kept,
  // 1025 goes up to 2048 and 100000 is cut to 8192.
  const std::pair<int32_t, int32_t> Sizes[] = {{1, 64}, {1024, 1024}, {1025, 2048}, {100000, 8192}};
  for (const auto& [Wish, Size] : Sizes) EXPECT_EQ(Stream->GetBufferSize(Wish), Size) << Wish;

  CountingCallback Callback;
  AudioStreamParameters Parameters;
  Parameters.Callback = &Callback;
  Parameters.FramesPerBuffer = 64;
  EXPECT_FALSE(Stream->Open(Parameters)) << "not initialised";
  Stream->Initialize();
  AudioStreamParameters NoCallback = Parameters;
  NoCallback.Callback = nullptr;
  EXPECT_FALSE(Stream->Open(NoCallback));
  AudioStreamParameters NoDevice = Parameters;
  // Speakers is the sole device, at index 0, so index 1 is the first one past the list.
  NoDevice.DeviceIndex = 1;
  EXPECT_FALSE(Stream->Open(NoDevice));
  EXPECT_EQ(Stream->GetDeviceIndex(String(u"Speakers")), 0);
  EXPECT_EQ(Stream->GetDeviceIndex(String(u"")), -1);
  ASSERT_TRUE(Stream->Open(Parameters));

  DynArray<float> Out;
  Stream->StartDevice();
  EXPECT_EQ(Stream->Render(Out), 64);
  EXPECT_EQ(Callback.Calls, 0) << "the callbacks are not started";
  EXPECT_EQ(Out[0], 0.0f);
  Stream->StartCallbacks();
  Stream->Render(Out);
  EXPECT_EQ(Callback.Calls, 1);
  EXPECT_EQ(Out[63], 0.5f);
  // The callbacks are still started here, so the unchanged count shows that stopping the device
  // alone keeps them from being called.
  Stream->StopDevice();
  Stream->Render(Out);
  EXPECT_EQ(Callback.Calls, 1);
}

TEST(AudioPatchTest, OutputsKeepTheirRoomAndGainAndGoWhenUnheld) {
  AudioPatch Patch(2);
  SharedRef<AudioPatchOutput> Small = Patch.AddNewOutput(3, 0.5f);
  SharedRef<AudioPatchOutput> Large = Patch.AddNewOutput(100, 1.0f);
  const std::vector<float> Frames = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // five frames
  Patch.PushSamples(Frames.data(), 10, 0, 2, 48000);
  // Small keeps samples 5 to 10, and its gain of 0.5 makes them 2.5 to 5.0, which the successful
  // pop below returns.
  EXPECT_EQ(Small->GetAvailableFrames(), 3) << "the two oldest frames are dropped";
  EXPECT_EQ(Large->GetAvailableFrames(), 5);
  float Out[6] = {};
  EXPECT_FALSE(Small->PopFrames(Out, 4)) << "fewer frames than asked: nothing taken";
  ASSERT_TRUE(Small->PopFrames(Out, 3));
  EXPECT_FLOAT_EQ(Out[0], 2.5f);
  EXPECT_FLOAT_EQ(Out[5], 5.0f);
  // The count is read after Tick; Large is still held, so it is the one output left.
  Small.Reset();
  Patch.Tick();
  EXPECT_EQ(Patch.GetOutputCount(), 1);
}

}  // namespace
