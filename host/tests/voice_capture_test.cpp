// Voice capture: the state steps from start to a drained stop, reads that
// carry their sample position and level, a full buffer dropping its oldest
// samples, and the module refusing while unavailable.
#include "host/media/voice_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Consecutive values let a test tell from a sample where in the stream it came from. First + Count
// - 1 must stay within 32767 or the values wrap.
std::vector<int16_t> CaptureRamp(int32_t Count, int16_t First) {
  std::vector<int16_t> Samples(static_cast<size_t>(Count));
  for (int32_t Index = 0; Index < Count; ++Index) Samples[size_t(Index)] = int16_t(First + Index);
  return Samples;
}

// Room and Got are in bytes, two per sample, while Position comes back in samples. An empty read
// skips the copy and returns an empty vector.
std::vector<int16_t> ReadCapture(VoiceCapture& Capture, uint32_t Room, uint64_t& Position) {
  std::vector<uint8_t> Bytes(Room);
  uint32_t Got = 0;
  Capture.ReadVoice(Bytes.data(), Room, Got, Position);
  std::vector<int16_t> Samples(Got / 2);
  if (Got) std::memcpy(Samples.data(), Bytes.data(), Got);
  return Samples;
}

TEST(VoiceCaptureTest, StatesFromStartThroughADrainedStop) {
  VoiceCapture Capture(16000, 1);
  EXPECT_EQ(Capture.GetState(), VoiceCaptureState::Stopped);
  const std::vector<int16_t> Block = CaptureRamp(100, 1);
  // Samples fed while stopped are not counted either: the first read further down reports position
  // 0.
  Capture.Feed(Block.data(), 100);
  EXPECT_EQ(Capture.GetState(), VoiceCaptureState::Stopped) << "a stopped device takes nothing";

  ASSERT_TRUE(Capture.Start());
  EXPECT_EQ(Capture.GetState(), VoiceCaptureState::Starting);
  EXPECT_TRUE(Capture.IsCapturing());
  Capture.Feed(Block.data(), 100);
  uint32_t Bytes = 0;
  EXPECT_EQ(Capture.GetState(&Bytes), VoiceCaptureState::Ok);
  EXPECT_EQ(Bytes, 200u);

  // Starts at a value the read must overwrite, so the 0 checked below cannot be a leftover.
  uint64_t Position = 99;
  EXPECT_EQ(ReadCapture(Capture, 400, Position).size(), 100u);
  EXPECT_EQ(Position, 0u);
  EXPECT_EQ(Capture.GetState(), VoiceCaptureState::NoData);

  Capture.Feed(Block.data(), 100);
  // Stop only requests the end. The capture stays in Stopping, refusing both reads and a new
  // start, until the next Feed.
  Capture.Stop();
  EXPECT_EQ(Capture.GetState(), VoiceCaptureState::Stopping);
  EXPECT_FALSE(Capture.Start()) << "no start before the stop completes";
  EXPECT_TRUE(ReadCapture(Capture, 400, Position).empty()) << "a stopping capture gives nothing";
  Capture.Feed(Block.data(), 100);  // the device's next step completes the stop
  EXPECT_EQ(Capture.GetState(&Bytes), VoiceCaptureState::Stopped);
  EXPECT_EQ(Bytes, 0u) << "what was buffered at the stop is gone";

  ASSERT_TRUE(Capture.Start());
  Capture.Feed(Block.data(), 10);
  ReadCapture(Capture, 400, Position);
  // 100 samples read plus 100 discarded by the stop. The block whose Feed completed the stop is
  // not counted, and a restart does not set the position back to 0.
  EXPECT_EQ(Position, 200u) << "positions count the dropped samples too";

  Capture.SetDeviceFails(true);
  EXPECT_EQ(Capture.GetState(), VoiceCaptureState::Error);
  EXPECT_FALSE(Capture.Start());
  Capture.SetDeviceFails(false);
  EXPECT_TRUE(Capture.Start());
}

TEST(VoiceCaptureTest, ReadsAreBoundedByTheRoomAndCarryPositionAndLevel) {
  VoiceCapture Capture(16000, 1);
  ASSERT_TRUE(Capture.Start());
  std::vector<int16_t> Block = CaptureRamp(50, 0);
  // The loudest sample is negative and lies within the first 20, so the first read must report its
  // absolute value and the second must not see it.
  Block[10] = -16384;
  Capture.Feed(Block.data(), 50);
  uint64_t Position = 0;
  // An odd room takes whole samples only.
  const std::vector<int16_t> First = ReadCapture(Capture, 41, Position);
  ASSERT_EQ(First.size(), 20u);
  EXPECT_EQ(First[3], 3);
  EXPECT_EQ(Position, 0u);
  EXPECT_NEAR(Capture.GetAmplitude(), 16384.0f / 32767.0f, 1e-6f);
  const std::vector<int16_t> Second = ReadCapture(Capture, 400, Position);
  ASSERT_EQ(Second.size(), 30u);
  EXPECT_EQ(Second[0], 20);
  EXPECT_EQ(Position, 20u);
  // The level is the peak of the latest read alone, here the ramp's last value, 49.
  EXPECT_NEAR(Capture.GetAmplitude(), 49.0f / 32767.0f, 1e-6f);

  Capture.Feed(Block.data(), 5);
  // Reset empties the buffer but keeps the capture running, hence NoData and not Stopped.
  Capture.Reset();
  EXPECT_TRUE(ReadCapture(Capture, 400, Position).empty());
  EXPECT_EQ(Capture.GetState(), VoiceCaptureState::NoData);
}

TEST(VoiceCaptureTest, AFullBufferDropsItsOldestSamples) {
  // One second at 100 samples a second holds 100 samples.
  VoiceCapture Capture(100, 1);
  ASSERT_TRUE(Capture.Start());
  const std::vector<int16_t> Block = CaptureRamp(130, 0);
  // 130 samples into room for 100 push out values 0 to 29. The read position moves on with them,
  // so it starts at 30 and still matches the sample values.
  Capture.Feed(Block.data(), 130);
  uint64_t Position = 0;
  const std::vector<int16_t> Samples = ReadCapture(Capture, 1000, Position);
  ASSERT_EQ(Samples.size(), 100u);
  EXPECT_EQ(Samples.front(), 30);
  EXPECT_EQ(Samples.back(), 129);
  EXPECT_EQ(Position, 30u);
}

TEST(VoiceCaptureTest, TheModuleMakesCapturesOnlyWhileAvailable) {
  VoiceCaptureModule& Module = GetVoiceCaptureModule();
  EXPECT_NE(Module.CreateCapture(48000, 1, false), nullptr);
  // A sample rate of 0 is refused even while the module is available.
  EXPECT_EQ(Module.CreateCapture(0, 1, false), nullptr);
  Module.SetAvailable(false);
  EXPECT_EQ(Module.CreateCapture(48000, 1, false), nullptr);
  // The module is held by reference and outlives this test, so the flag is put back. The checks
  // above do not abort on failure, so this line is still reached.
  Module.SetAvailable(true);
}

}  // namespace
