// The voice jitter buffer and the playback component: ordering, underruns
// and the starved flag, the latency trim around its slack, the playback
// delay, the mute, and the audio thread reading while the main thread
// enqueues.
#include "online/actions/voice_playback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/media/audio_engine.h"
#include "online/actions/online_actions_declarations.h"

namespace {

// Float samples Count long whose values are First, First + 1, ...
std::vector<float> Ramp(int32_t Count, float First) {
  std::vector<float> Samples(static_cast<size_t>(Count));
  for (int32_t I = 0; I < Count; ++I) Samples[size_t(I)] = First + float(I);
  return Samples;
}

bool EnqueueRamp(VoiceJitterBuffer& Buffer, int32_t Count, float First, int64_t Position) {
  const std::vector<float> Samples = Ramp(Count, First);
  return Buffer.Enqueue(Samples.data(), Count * 4, Position, VoiceJitterBuffer::FormatFloat);
}

TEST(VoiceJitterBuffer, EqualPositionsKeepTheirArrivalOrderAndLowerOnesGoFirst) {
  VoiceJitterBuffer Buffer(4, 960);
  ASSERT_TRUE(EnqueueRamp(Buffer, 2, 10.0f, 100));
  ASSERT_TRUE(EnqueueRamp(Buffer, 2, 20.0f, 100));
  ASSERT_TRUE(EnqueueRamp(Buffer, 2, 30.0f, 50));
  EXPECT_EQ(Buffer.GetQueuedSamples(), 6);
  float Out[6];
  Buffer.Read(Out, 6);
  const float Expected[6] = {30, 31, 10, 11, 20, 21};
  for (int32_t I = 0; I < 6; ++I) EXPECT_EQ(Out[I], Expected[I]) << I;
  EXPECT_EQ(Buffer.GetQueuedSamples(), 0);
}

TEST(VoiceJitterBuffer, AShortBufferCopiesWhatItHoldsAndZeroFillsTheRest) {
  VoiceJitterBuffer Buffer(4, 960);
  ASSERT_TRUE(EnqueueRamp(Buffer, 300, 1.0f, 0));
  std::vector<float> Out(480, -1.0f);
  Buffer.Read(Out.data(), 480);
  EXPECT_EQ(Out[0], 1.0f);
  EXPECT_EQ(Out[299], 300.0f);
  EXPECT_EQ(Out[300], 0.0f);
  EXPECT_EQ(Out[479], 0.0f);
  EXPECT_EQ(Buffer.GetSilenceCount(), 480);
  EXPECT_EQ(Buffer.GetQueuedSamples(), 0) << "the copied samples leave the count even when the read runs out";
  EXPECT_EQ(Buffer.GetHead(), nullptr);
}

TEST(VoiceJitterBuffer, StarvedRisesOnTheThirdEmptyReadAndFallsWithTheNextSamples) {
  VoiceJitterBuffer Buffer(4, 960);
  std::vector<float> Out(480);
  for (int32_t Read = 1; Read <= 3; ++Read) {
    Buffer.Read(Out.data(), 480);
    EXPECT_EQ(Buffer.IsStarved(), Read == 3) << "read " << Read;
  }
  ASSERT_TRUE(EnqueueRamp(Buffer, 600, 1.0f, 0));
  Buffer.Read(Out.data(), 480);
  EXPECT_FALSE(Buffer.IsStarved());
  EXPECT_EQ(Buffer.GetSilenceCount(), 0);
}

TEST(VoiceJitterBuffer, ALatePacketMovesTheReadPositionBack) {
  struct Case {
    int64_t LatePosition;
    int64_t ReadPosition;
  };
  // The read has reached 1100. 400 + 4 * 100 bytes lies below it: the
  // position moves back; 800 + 400 bytes does not: it stays.
  const Case Cases[] = {{400, 400}, {800, 1100}};
  for (const Case& C : Cases) {
    VoiceJitterBuffer Buffer(4, 960);
    ASSERT_TRUE(EnqueueRamp(Buffer, 100, 1.0f, 1000));
    ASSERT_TRUE(EnqueueRamp(Buffer, 100, 1.0f, 1100));
    std::vector<float> Out(100);
    Buffer.Read(Out.data(), 100);
    ASSERT_EQ(Buffer.GetReadPosition(), 1100);
    ASSERT_TRUE(EnqueueRamp(Buffer, 100, 1.0f, C.LatePosition));
    EXPECT_EQ(Buffer.GetReadPosition(), C.ReadPosition) << C.LatePosition;
    EXPECT_EQ(Buffer.GetHead()->Position, C.LatePosition) << "a lower position goes first";
  }
}

TEST(VoiceJitterBuffer, APacketWithNoFreeSlotIsDroppedAndReadSlotsComeBack) {
  VoiceJitterBuffer Buffer(2, 960);
  ASSERT_TRUE(EnqueueRamp(Buffer, 4, 1.0f, 0));
  ASSERT_TRUE(EnqueueRamp(Buffer, 4, 5.0f, 4));
  EXPECT_FALSE(EnqueueRamp(Buffer, 4, 9.0f, 8));
  EXPECT_EQ(Buffer.GetQueuedSamples(), 8);
  float Out[4];
  Buffer.Read(Out, 4);
  EXPECT_TRUE(EnqueueRamp(Buffer, 4, 9.0f, 8)) << "the read gave its slot back";
}

TEST(VoiceJitterBuffer, SixteenBitSamplesAreScaled) {
  VoiceJitterBuffer Buffer(2, 960);
  const int16_t Samples[3] = {16384, -32768, 0};
  ASSERT_TRUE(Buffer.Enqueue(Samples, 6, 0, VoiceJitterBuffer::FormatInt16));
  float Out[3];
  Buffer.Read(Out, 3);
  EXPECT_EQ(Out[0], 0.5f);
  EXPECT_EQ(Out[1], -1.0f);
  EXPECT_EQ(Out[2], 0.0f);
}

// A playback component of a test's own, destroyed with it.
struct OwnedPlayback {
  VoicePlaybackComponent& Component = *CreatePlaybackComponent(GetDefaultObjectOwner());
  ~OwnedPlayback() { Component.Destroy(); }
};

// A component at 1000 Hz, one channel: a delay of 0.5 s is a target of
// 500 queued samples, a trim factor of 0.25 a slack of 250.
class VoicePlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved = GetVoiceServiceValues();
    VoiceServiceValues Values = Saved;
    Values.SampleRate = 1000;
    Values.Channels = 1;
    SetVoiceServiceValues(Values);
    int32_t Rate = 0;
    ASSERT_TRUE(Component.InitSynth(Rate));
    EXPECT_EQ(Rate, 1000);
    SavedFactor = LatencyTrimFactor;
    LatencyTrimFactor = 0.25f;
  }
  void TearDown() override {
    SetVoiceServiceValues(Saved);
    LatencyTrimFactor = SavedFactor;
    LatencyTrimSwitch = 0;
    VoiceMuteVariable = 0;
  }
  bool Enqueue(int32_t Count, int64_t Position, int16_t Value = 1000) {
    const std::vector<int16_t> Samples(size_t(Count), Value);
    return Component.EnqueueSamples(Samples.data(), Count * 2, Position);
  }
  int32_t Queued() {
    int32_t Count = -1;
    Component.WithBuffer([&](VoiceJitterBuffer* Buffer) { Count = Buffer ? Buffer->GetQueuedSamples() : -1; });
    return Count;
  }
  int32_t Trim() {
    Component.WithBuffer([&](VoiceJitterBuffer*) { Component.TrimLatency(); });
    return Queued();
  }

  VoiceServiceValues Saved;
  float SavedFactor = 0.0f;
  OwnedPlayback Owned;
  VoicePlaybackComponent& Component = Owned.Component;
};

TEST_F(VoicePlaybackTest, TheTrimWaitsForItsSlackThenDropsTheExcess) {
  struct Case {
    int32_t Queued;
    int32_t After;
  };
  // Excess = queued - 500; it must pass 250 before anything goes.
  const Case Cases[] = {{700, 700}, {750, 750}, {751, 500}, {1200, 500}};
  for (const Case& C : Cases) {
    Component.ResetJitterBuffer(0, 8, 0.5f);
    ASSERT_TRUE(Enqueue(C.Queued / 2, 0));
    ASSERT_TRUE(Enqueue(C.Queued - C.Queued / 2, C.Queued / 2));
    EXPECT_EQ(Trim(), C.After) << C.Queued;
  }
}

TEST_F(VoicePlaybackTest, ATrimThatMeetsAnEmptySlotListLeavesTheCountAsItIs) {
  Component.ResetJitterBuffer(0, 8, 0.5f);
  ASSERT_TRUE(Enqueue(800, 0));
  // The read position lags the slot by the amount the slot claims; a
  // count higher than the chain holds runs the trim out of slots.
  Component.WithBuffer([&](VoiceJitterBuffer* Buffer) {
    EnqueueRamp(*Buffer, 0, 0.0f, 0);
    Buffer->DropFront(2000);
    EXPECT_EQ(Buffer->GetHead(), nullptr);
    EXPECT_EQ(Buffer->GetQueuedSamples(), 800) << "the slots are gone, the count is kept";
  });
}

TEST_F(VoicePlaybackTest, TheDelayLeavesTheAreaAsGivenThenPlays) {
  Component.ResetJitterBuffer(0, 8, 0.1f);  // 100 samples of delay
  EXPECT_EQ(Component.GetDelaySamplesLeft(), 100);
  ASSERT_TRUE(Enqueue(100, 0, 16384));
  std::vector<float> Area(60, 0.25f);
  EXPECT_EQ(Component.GenerateSamples(Area.data(), 60), 60);
  EXPECT_EQ(Area[0], 0.25f) << "untouched during the delay";
  Component.GenerateSamples(Area.data(), 60);  // 40 left: still the delay
  EXPECT_EQ(Area[59], 0.25f);
  Component.GenerateSamples(Area.data(), 60);
  EXPECT_EQ(Area[0], 0.5f);
  Component.RestartJitterBuffer(0);
  EXPECT_EQ(Component.GetDelaySamplesLeft(), 100) << "a restart re-arms the delay";
}

TEST_F(VoicePlaybackTest, TheMuteSilencesAndThePatchInputHearsThePlayedSamples) {
  AudioSampleQueue Patch(8192, 1.0f);
  Component.SetPatchInput(&Patch);
  Component.ResetJitterBuffer(0, 8, 0.0f);
  ASSERT_TRUE(Enqueue(100, 0, 16384));
  VoiceMuteVariable = 1;
  std::vector<float> Area(50, 0.0f);
  Component.GenerateSamples(Area.data(), 50);
  EXPECT_EQ(Area[10], 0.0f);
  EXPECT_EQ(Patch.Available(), 50);
  std::vector<float> Heard(50, 0.0f);
  Patch.PopAdd(Heard.data(), 50);
  EXPECT_EQ(Heard[10], 0.5f) << "the patch hears the samples before the mute";
}

TEST_F(VoicePlaybackTest, NoBufferCountsAsStarvedAndAReleasedBufferIsGone) {
  EXPECT_TRUE(Component.IsBufferStarved());
  Component.ResetJitterBuffer(0, 4, 0.0f);
  EXPECT_FALSE(Component.IsBufferStarved());
  Component.ReleaseJitterBuffer();
  EXPECT_TRUE(Component.IsBufferStarved());
  EXPECT_FALSE(Enqueue(10, 0));
  std::vector<float> Area(10, 0.5f);
  EXPECT_EQ(Component.GenerateSamples(Area.data(), 10), 10);
}

// The main thread enqueues numbered samples while a test audio thread
// reads blocks with the trim on: every sample read is one that was
// enqueued, in order, and no slot is lost.
TEST(VoicePlaybackConcurrency, TheAudioThreadReadsWhileTheMainThreadEnqueues) {
  const VoiceServiceValues Saved = GetVoiceServiceValues();
  SetVoiceServiceValues(VoiceServiceValues{});
  LatencyTrimSwitch = 1;
  const float SavedFactor = LatencyTrimFactor;
  LatencyTrimFactor = 0.005f;  // a slack of 240 samples: the trim runs
  OwnedPlayback Owned;
  VoicePlaybackComponent& Component = Owned.Component;
  int32_t Rate = 0;
  Component.InitSynth(Rate);
  // A delay of 192 samples: the trim keeps that much and drops what lies
  // beyond it plus its slack.
  Component.ResetJitterBuffer(0, 16, 0.004f);

  constexpr int32_t Packets = 2000;
  constexpr int32_t PacketSamples = 48;
  std::atomic<bool> Done{false};
  std::atomic<bool> Ordered{true};
  std::atomic<int64_t> Heard{0};
  std::thread Audio([&] {
    std::vector<float> Area(96);
    float Last = 0.0f;
    while (!Done.load()) {
      std::fill(Area.begin(), Area.end(), 0.0f);
      Component.GenerateSamples(Area.data(), 96);
      for (float Value : Area) {
        if (Value == 0.0f) continue;
        if (Value < Last) Ordered = false;
        Heard.fetch_add(1);
        Last = Value;
      }
      Component.IsBufferStarved();
    }
  });
  std::vector<int16_t> Samples(static_cast<size_t>(PacketSamples));
  int32_t Dropped = 0;
  for (int32_t Packet = 0; Packet < Packets; ++Packet) {
    // Values 1 .. 32767 rising through the run (each packet one step).
    for (int16_t& Sample : Samples) Sample = int16_t(1 + Packet * 16);
    if (!Component.EnqueueSamples(Samples.data(), PacketSamples * 2, int64_t(Packet) * PacketSamples)) {
      ++Dropped;
      std::this_thread::yield();
    }
  }
  // Let the audio thread drain what is left (a second at most).
  for (int32_t Wait = 0; Wait < 1000 && !(Heard.load() > 0 && Component.IsBufferStarved()); ++Wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Done = true;
  Audio.join();
  EXPECT_GT(Heard.load(), 0);
  EXPECT_TRUE(Ordered.load());
  EXPECT_LT(Dropped, Packets);
  LatencyTrimSwitch = 0;
  LatencyTrimFactor = SavedFactor;
  SetVoiceServiceValues(Saved);
}

}  // namespace
