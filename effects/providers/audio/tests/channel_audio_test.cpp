// The per-channel arrays and the interleaved block of captured audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "effects/providers/audio/channel_audio.h"
#include "effects/providers/audio/interleaved_audio.h"
#include "effects/runtime/vm_function_signature.h"
#include "host/testing/vm_call_harness.h"

namespace {

// A provider binds its two names (and no other name of the audio providers)
// to bound calls of itself, and publishes their two signatures in order.
void ExpectBindsAndPublishesOnly(FunctionProvider& Provider, const InternedName& Sample, const InternedName& Count) {
  VmFunctionBindingRequest Request;
  // The list holds the sampling names of both audio providers, so the one under test is skipped
  // and its sibling's name has to be refused.
  for (const InternedName& Other : {InternedName(u"SomethingElse"), InternedName(u"SampleChannelAudio"),
                                    InternedName(u"SampleInterleavedAudio")}) {
    if (Other == Sample) continue;
    VmBoundFunction Bound;
    Request.Name = Other;
    // Bound is made anew for each name, so a binding left from an earlier name cannot pass for a
    // new one.
    Provider.BindExternalFunction(Request, nullptr, Bound);
    EXPECT_FALSE(Bound.IsBound());
  }
  for (const InternedName& Name : {Sample, Count}) {
    VmBoundFunction Bound;
    Request.Name = Name;
    Provider.BindExternalFunction(Request, nullptr, Bound);
    EXPECT_TRUE(Bound.IsBoundToObject(&Provider));
  }
  DynArray<VmFunctionSignature> Signatures;
  Provider.GetFunctionSignatures(Signatures);
  // Fatal, because the lines below index both entries. The order matters as well: sampling first,
  // the count second.
  ASSERT_EQ(Signatures.GetCount(), 2);
  EXPECT_EQ(Signatures[0].Name, Sample);
  EXPECT_EQ(Signatures[0].Inputs.GetCount(), 3) << "the provider, the position and the channel";
  EXPECT_EQ(Signatures[1].Name, Count);
}

// Installs a manager for the length of each test and clears the global pointer before the manager
// is destroyed with the fixture. A test adds its own source and attaches its proxy by hand.
class CapturedAudio : public ::testing::Test {
 protected:
  void SetUp() override { SetAudioDeviceManager(&Manager); }
  void TearDown() override { SetAudioDeviceManager(nullptr); }
  // Frames frames of Channels channels, sample (f, c) = f + 100 c.
  void Feed(AudioSource& Source, int32_t Frames, int32_t Channels) {
    // Frames are laid out one after another, all channels of a frame together. Two frames of two
    // channels give 0, 100, 1, 101, so a value tells both its frame and its channel.
    std::vector<float> Block;
    for (int32_t F = 0; F < Frames; ++F)
      for (int32_t C = 0; C < Channels; ++C) Block.push_back(float(F + 100 * C));
    Source.Feed(Block.data(), int32_t(Block.size()), Channels, 48000);
  }
  // Two script threads run Sample(Stop) while a third feeds Source 400
  // blocks of 16 frames of two channels; what each returned.
  template <typename Sampler>
  std::pair<float, float> SampleWhileFeeding(AudioSource& Source, Sampler&& Sample) {
    // The feeder raises Stop after its last block, which is what ends the samplers' loops. A
    // sampler that starts only after that returns its starting value, so the callers' checks have
    // to accept 0.
    std::atomic<bool> Stop{false};
    std::thread Feeder([&] {
      for (int32_t Round = 0; Round < 400; ++Round) Feed(Source, 16, 2);
      Stop = true;
    });
    float A = 0.0f, B = 0.0f;
    std::thread First([&] { A = Sample(Stop); });
    std::thread Second([&] { B = Sample(Stop); });
    // The feeder is joined first because the samplers finish only once it has. A and B are each
    // written by one thread and read after its join, so they need no lock.
    Feeder.join();
    First.join();
    Second.join();
    return {A, B};
  }
  AudioDeviceManager Manager;
};
// The two empty classes only give the channel and interleaved tests separate group names over the
// same fixture.
class ChannelAudio : public CapturedAudio {};
class InterleavedAudio : public CapturedAudio {};

// The position is scaled by the sample count, x = Position * 4, and the samples at floor(x) and
// ceil(x) are blended, each index clamped to 0 to 3. Position 0.625 gives x = 2.5, halfway between
// 30 and 50, so 40. Position 1 gives x = 4, where both neighbours clamp to the last sample.
TEST(ChannelAudioNeighbours, IndexStepsAndClamps) {
  const float S[4] = {10.0f, 20.0f, 30.0f, 50.0f};
  struct Case {
    const char* Label;
    float Position;
    float Expected;
  };
  const Case Cases[] = {
      {"position 0: the first sample", 0.0f, 10.0f},
      {"position 1: the last sample (both neighbours clamped)", 1.0f, 50.0f},
      {"x = 2.5: the mean of samples 2 and 3", 0.625f, 40.0f},
      {"x = 1: exactly sample 1", 0.25f, 20.0f},
      {"x = 3.2: between 3 and the clamped 4", 0.8f, 50.0f},
      {"negative: the first sample", -2.0f, 10.0f},
      {"NaN: the first sample", std::numeric_limits<float>::quiet_NaN(), 10.0f},
      {"above 1: the last sample", 7.0f, 50.0f},
  };
  for (const Case& C : Cases) EXPECT_FLOAT_EQ(SampleAudioNeighbours(S, 4, C.Position), C.Expected) << C.Label;
  // With a count of 0 there is no last index to clamp to, so the result has to be 0 without
  // touching the array.
  EXPECT_EQ(SampleAudioNeighbours(S, 0, 0.5f), 0.0f) << "no samples";
}

TEST_F(ChannelAudio, ChannelsSplitSampleAndCountTheirBuffer) {
  AudioSource* Source = Manager.AddSource(1);
  auto* Made = ConstructObject<ChannelAudioProvider>(GetDefaultObjectOwner());
  ChannelAudioProvider& Provider = *Made;
  ChannelAudioProxy& Proxy = Provider.GetChannelProxy();
  Proxy.AttachToAudioDevice(&Manager);
  EXPECT_EQ(Proxy.GetBufferedCount(), 0);
  VmCallHarness Empty(1);
  // The inputs are given in the order of the published signature after the provider itself:
  // position, then channel.
  Empty.Floats({0.5f}).Ints({0}).Outputs(1).Run([&](VmContext& Context) { SampleChannelAudio(Proxy, Context); });
  EXPECT_EQ(Empty.Out(0, 0), 0.0f) << "an empty proxy reads 0";

  Feed(*Source, 4, 2);
  // The buffered count is in values over all channels, 4 frames * 2 channels = 8, not in frames.
  EXPECT_EQ(Proxy.GetBufferedCount(), 8);
  VmCallHarness Count(2);
  Count.Outputs(1).Run([&](VmContext& Context) { GetChannelAudioBufferedCount(Proxy, Context); });
  // Reads the second of the two instances, which shows that the single count is written to every
  // instance and not just to the first.
  EXPECT_EQ(Count.OutInt(0, 1), 8);

  struct Case {
    const char* Label;
    float Position;
    int32_t Channel;
    float Expected;
  };
  // Channel 0 holds 0 to 3 and channel 1 holds 100 to 103, so x = 4 * 0.625 = 2.5 reads 2.5 and
  // the end of channel 1 reads 103. The channels out of range use position 0.5, where a real
  // channel would give 2 or 102, so a 0 cannot come from clamping to a neighbouring channel.
  const Case Cases[] = {
      {"channel 0 at x = 2.5", 0.625f, 0, 2.5f}, {"channel 1, last sample", 1.0f, 1, 103.0f},
      {"channel 2 of 2 reads 0", 0.5f, 2, 0.0f}, {"channel -1 reads 0", 0.5f, -1, 0.0f},
  };
  VmCallHarness Call(4);
  Call.Floats({Cases[0].Position, Cases[1].Position, Cases[2].Position, Cases[3].Position})
      .Ints({Cases[0].Channel, Cases[1].Channel, Cases[2].Channel, Cases[3].Channel})
      .Outputs(1)
      .Run([&](VmContext& Context) { SampleChannelAudio(Proxy, Context); });
  // Two inputs and one output. The body has to step past all three, or the operands that follow in
  // a real script would be misread.
  EXPECT_EQ(Call.Consumed, 3);
  for (int32_t I = 0; I < 4; ++I) EXPECT_FLOAT_EQ(Call.Out(0, I), Cases[I].Expected) << Cases[I].Label;
  EXPECT_EQ(Proxy.GetBufferedCount(), 0) << "the refresh took the frames";
  // Without new frames the arrays stay.
  EXPECT_EQ(Proxy.RefreshChannelArrays()->Records[1].Count, 4);

  ExpectBindsAndPublishesOnly(Provider, ChannelAudioProvider::SampleFunctionName(),
                              ChannelAudioProvider::BufferedCountFunctionName());
  // The proxy lets go of its source while Manager still exists, because the provider is not a
  // local and can outlive the fixture.
  Proxy.EmptySources();
  Made->MarkForDisposal();
}

// Two script threads sample while a third feeds: a refresh replaces the
// arrays another sampling call is reading; that call keeps its arrays.
TEST_F(ChannelAudio, RefreshesNeverFreeArraysASamplingCallHolds) {
  AudioSource* Source = Manager.AddSource(1);
  ChannelAudioProxy Proxy(4096);
  Proxy.AttachToAudioDevice(&Manager);
  const auto [A, B] = SampleWhileFeeding(*Source, [&](const std::atomic<bool>& Stop) {
    float Sum = 0.0f;
    while (!Stop) {
      // Arrays is kept for the whole pass over the records. The other thread may refresh in the
      // meantime and install new arrays, and it is this held pointer that keeps the ones being
      // read alive.
      const auto Arrays = Proxy.RefreshChannelArrays();
      // Every sample is read, not only the two around one position, so the pass lasts longer and
      // has more chance to overlap a refresh by the other thread.
      for (const ChannelAudioProxy::ChannelRecord& Record : Arrays->Records) {
        for (int32_t I = 0; I < Record.Count; ++I) Sum += Record.Samples[I];
        Sum += SampleAudioNeighbours(Record.Samples, Record.Count, 0.5f);
      }
    }
    return Sum;
  });
  EXPECT_GE(A + B, 0.0f);  // every sample is non-negative
  // By now all threads are joined. Whether a sampler took the last frames or this call does, the
  // result has to describe the source's two channels.
  const auto Last = Proxy.RefreshChannelArrays();
  EXPECT_EQ(Last->Records.GetCount(), 2);
  Proxy.EmptySources();
}

TEST_F(InterleavedAudio, FramesSampleByChannelAndTheCountFollowsTheBlock) {
  AudioSource* Source = Manager.AddSource(1);
  auto* Made = ConstructObject<InterleavedAudioProvider>(GetDefaultObjectOwner());
  InterleavedAudioProvider& Provider = *Made;
  InterleavedAudioProxy& Proxy = Provider.GetInterleavedProxy();
  Proxy.AttachToAudioDevice(&Manager);

  // The empty case still has to consume its three operands and write its output, so returning
  // early without doing so would fail here.
  VmCallHarness Empty(1);
  Empty.Floats({0.5f}).Ints({0}).Outputs(1).Run([&](VmContext& Context) { SampleInterleavedAudio(Proxy, Context); });
  EXPECT_EQ(Empty.Consumed, 3);
  EXPECT_EQ(Empty.Out(0, 0), 0.0f) << "nothing heard yet reads 0";
  // Asked before any feed, when there is no block to take a channel count from, so the answer is
  // 0.
  VmCallHarness NoChannels(1);
  NoChannels.Outputs(1).Run([&](VmContext& Context) { GetInterleavedAudioChannelCount(Proxy, Context); });
  EXPECT_EQ(NoChannels.OutInt(0, 0), 0);

  Feed(*Source, 5, 3);
  struct Case {
    const char* Label;
    float Position;
    int32_t Channel;
    float Expected;
  };
  // Five frames: x = 5p between frames floor(x) and ceil(x), clamped to 4.
  const Case Cases[] = {
      {"channel 0, first frame", 0.0f, 0, 0.0f},
      {"channel 1 at x = 2.5", 0.5f, 1, 102.5f},
      {"channel 2, last frame (neighbours clamped)", 1.0f, 2, 204.0f},
      {"channel 3 of 3 reads 0", 0.5f, 3, 0.0f},
      {"a negative channel reads 0", 0.5f, -1, 0.0f},
  };
  // The harness is sized from the table, so a new row needs no other change.
  constexpr int32_t N = int32_t(sizeof(Cases) / sizeof(Cases[0]));
  std::vector<float> Positions;
  std::vector<int32_t> Channels;
  for (const Case& C : Cases) {
    Positions.push_back(C.Position);
    Channels.push_back(C.Channel);
  }
  VmCallHarness Call(N);
  Call.Floats(Positions).Ints(Channels).Outputs(1).Run([&](VmContext& Context) {
    SampleInterleavedAudio(Proxy, Context);
  });
  for (int32_t I = 0; I < N; ++I) EXPECT_FLOAT_EQ(Call.Out(0, I), Cases[I].Expected) << Cases[I].Label;

  // The sampling call above already took the frames, so this refresh finds none and returns the
  // same block.
  const auto Block = Proxy.RefreshInterleavedBlock();
  EXPECT_EQ(Block->Frames, 5) << "without new frames the block stays";
  // The storage can be larger than the audio: 5 frames are raised to 8, giving 24 values for 3
  // channels. Readers have to go by Frames, since the size of Samples includes values past the
  // last frame.
  EXPECT_EQ(Block->Samples.GetCount(), 8 * 3) << "storage for the frames raised to a multiple of 4";
  VmCallHarness Count(2);
  Count.Outputs(1).Run([&](VmContext& Context) { GetInterleavedAudioChannelCount(Proxy, Context); });
  // Three is the block's channel count, and both instances receive it.
  EXPECT_EQ(Count.OutInt(0, 0), 3);
  EXPECT_EQ(Count.OutInt(0, 1), 3);

  ExpectBindsAndPublishesOnly(Provider, InterleavedAudioProvider::SampleFunctionName(),
                              InterleavedAudioProvider::ChannelCountFunctionName());
  Proxy.EmptySources();
  Made->MarkForDisposal();
}

// Script threads sample while another feeds: a call keeps the block it
// read, whatever later refreshes install.
TEST_F(InterleavedAudio, RefreshesNeverFreeABlockASamplingCallHolds) {
  AudioSource* Source = Manager.AddSource(1);
  // The proxy is a local without a provider, declared after the fixture's manager, so it is gone
  // before the manager is.
  InterleavedAudioProxy Proxy(4096);
  Proxy.AttachToAudioDevice(&Manager);
  const auto [A, B] = SampleWhileFeeding(*Source, [&](const std::atomic<bool>& Stop) {
    // Starts at 0 because a call made before the first block arrives reads 0, which the limit
    // below accepts.
    float Largest = 0.0f;
    while (!Stop) {
      VmCallHarness Call(4);
      // The positions run from the first frame to the last, so each call touches the whole length
      // of the block, and all four instances read channel 1, whose values have a known upper
      // limit.
      Call.Floats({0.0f, 0.3f, 0.7f, 1.0f}).Ints({1, 1, 1, 1}).Outputs(1).Run([&](VmContext& Context) {
        SampleInterleavedAudio(Proxy, Context);
      });
      for (int32_t I = 0; I < 4; ++I) Largest = std::max(Largest, Call.Out(0, I));
    }
    return Largest;
  });
  // Channel 1 holds 100 + the frame within its feed (0 to 15): a value
  // read from a freed or half-built block would show as something else.
  EXPECT_LE(A, 115.0f);
  EXPECT_LE(B, 115.0f);
  Proxy.EmptySources();
}

}  // namespace
