#include "effects/providers/audio/channel_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "effects/runtime/vm_function_signature.h"
#include "host/testing/vm_call_harness.h"

namespace {

class ChannelAudio : public ::testing::Test {
 protected:
  void SetUp() override { SetAudioDeviceManager(&Manager); }
  void TearDown() override { SetAudioDeviceManager(nullptr); }
  // Frames frames of Channels channels, sample (f, c) = f + 100 c.
  void Feed(AudioSource& Source, int32_t Frames, int32_t Channels) {
    std::vector<float> Block;
    for (int32_t F = 0; F < Frames; ++F)
      for (int32_t C = 0; C < Channels; ++C) Block.push_back(float(F + 100 * C));
    Source.Feed(Block.data(), int32_t(Block.size()), Channels, 48000);
  }
  AudioDeviceManager Manager;
};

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
  Empty.Floats({0.5f}).Ints({0}).Outputs(1).Run([&](VmContext& Context) { SampleChannelAudio(Proxy, Context); });
  EXPECT_EQ(Empty.Out(0, 0), 0.0f) << "an empty proxy reads 0";

  Feed(*Source, 4, 2);
  EXPECT_EQ(Proxy.GetBufferedCount(), 8);
  VmCallHarness Count(2);
  Count.Outputs(1).Run([&](VmContext& Context) { GetChannelAudioBufferedCount(Proxy, Context); });
  EXPECT_EQ(Count.OutInt(0, 1), 8);

  struct Case {
    const char* Label;
    float Position;
    int32_t Channel;
    float Expected;
  };
  const Case Cases[] = {
      {"channel 0 at x = 2.5", 0.625f, 0, 2.5f}, {"channel 1, last sample", 1.0f, 1, 103.0f},
      {"channel 2 of 2 reads 0", 0.5f, 2, 0.0f}, {"channel -1 reads 0", 0.5f, -1, 0.0f},
  };
  VmCallHarness Call(4);
  Call.Floats({Cases[0].Position, Cases[1].Position, Cases[2].Position, Cases[3].Position})
      .Ints({Cases[0].Channel, Cases[1].Channel, Cases[2].Channel, Cases[3].Channel})
      .Outputs(1)
      .Run([&](VmContext& Context) { SampleChannelAudio(Proxy, Context); });
  EXPECT_EQ(Call.Consumed, 3);
  for (int32_t I = 0; I < 4; ++I) EXPECT_FLOAT_EQ(Call.Out(0, I), Cases[I].Expected) << Cases[I].Label;
  EXPECT_EQ(Proxy.GetBufferedCount(), 0) << "the refresh took the frames";
  // Without new frames the arrays stay.
  EXPECT_EQ(Proxy.RefreshChannelArrays()->Records[1].Count, 4);

  // Binding: the two names, nothing else.
  VmBoundFunction Bound;
  VmFunctionBindingRequest Request;
  Request.Name = InternedName(u"SomethingElse");
  Provider.BindExternalFunction(Request, nullptr, Bound);
  EXPECT_FALSE(Bound.IsBound());
  Request.Name = ChannelAudioProvider::SampleFunctionName();
  Provider.BindExternalFunction(Request, nullptr, Bound);
  EXPECT_TRUE(Bound.IsBound());
  EXPECT_TRUE(Bound.IsBoundToObject(&Provider));
  DynArray<VmFunctionSignature> Signatures;
  Provider.GetFunctionSignatures(Signatures);
  EXPECT_EQ(Signatures.GetCount(), 2);
  Proxy.EmptySources();
  Made->MarkForDisposal();
}

// Two script threads sample while a third feeds: a refresh replaces the
// arrays another sampling call is reading; that call keeps its arrays.
TEST_F(ChannelAudio, RefreshesNeverFreeArraysASamplingCallHolds) {
  AudioSource* Source = Manager.AddSource(1);
  ChannelAudioProxy Proxy(4096);
  Proxy.AttachToAudioDevice(&Manager);
  std::atomic<bool> Stop{false};
  std::thread Feeder([&] {
    for (int32_t Round = 0; Round < 400; ++Round) Feed(*Source, 16, 2);
    Stop = true;
  });
  const auto Sample = [&] {
    float Sum = 0.0f;
    while (!Stop) {
      const auto Arrays = Proxy.RefreshChannelArrays();
      for (const ChannelAudioProxy::ChannelRecord& Record : Arrays->Records) {
        for (int32_t I = 0; I < Record.Count; ++I) Sum += Record.Samples[I];
        Sum += SampleAudioNeighbours(Record.Samples, Record.Count, 0.5f);
      }
    }
    return Sum;
  };
  float A = 0.0f, B = 0.0f;
  std::thread First([&] { A = Sample(); });
  std::thread Second([&] { B = Sample(); });
  Feeder.join();
  First.join();
  Second.join();
  EXPECT_GE(A + B, 0.0f);  // every sample is non-negative
  const auto Last = Proxy.RefreshChannelArrays();
  EXPECT_EQ(Last->Records.GetCount(), 2);
  Proxy.EmptySources();
}

}  // namespace
