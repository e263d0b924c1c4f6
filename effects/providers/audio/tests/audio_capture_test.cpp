// Captured audio: the host engine's transform, queues and sources, the
// capture and waveform proxies with their clamps, the spectrum analyser's
// configuration, framing with carry and sampling, and the VM bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "effects/providers/audio/audio_capture.h"
#include "effects/providers/audio/spectrum_analyser.h"
#include "host/testing/vm_call_harness.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

// A device manager installed for the test's lifetime.
class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAudioDeviceManager(&Manager); }
  // Runs even when an ASSERT ends a test early, so a failure switch or scaling set by one test
  // does not reach the next.
  void TearDown() override {
    SetRealFftCreationFails(false);
    SetRealFftScaling(FftScaling::None);
  }
  AudioDeviceManager Manager;
};

// ---------------------------------------------------------------------------
// The host engine.

TEST(AudioEngine, TheTransformMatchesADirectSum) {
  RealFftSettings Settings;
  Settings.Exponent = 8;
  std::unique_ptr<RealFft> Fft = RealFft::Create(Settings);
  ASSERT_NE(Fft, nullptr);
  const int32_t N = Fft->GetSize();
  std::vector<float> In(static_cast<size_t>(N)), Out(static_cast<size_t>(N) + 2);
  for (int32_t i = 0; i < N; ++i) In[size_t(i)] = float(std::sin(0.3 * i) + 0.25 * std::cos(1.7 * i) + (i % 7) * 0.1);
  Fft->Forward(In.data(), Out.data());
  for (int32_t k = 0; k <= N / 2; k += 17) {
    double Re = 0, Im = 0;
    for (int32_t i = 0; i < N; ++i) {
      Re += In[size_t(i)] * std::cos(2 * Pi * k * i / N);
      // The minus follows the forward convention e^(-j 2 pi k i / N); the sum has no scale factor,
      // so the transform must match it unscaled.
      Im -= In[size_t(i)] * std::sin(2 * Pi * k * i / N);
    }
    EXPECT_NEAR(Out[size_t(2 * k)], Re, 1e-3) << k;
    EXPECT_NEAR(Out[size_t(2 * k + 1)], Im, 1e-3) << k;
  }
}

TEST(AudioEngine, TransformSizesAndFailures) {
  // 7 and 14 lie just outside the accepted exponents 8 .. 13, that is sizes 256 .. 8192, and must
  // give null.
  for (int32_t Exponent : {7, 8, 13, 14}) {
    RealFftSettings Settings;
    Settings.Exponent = Exponent;
    std::unique_ptr<RealFft> Fft = RealFft::Create(Settings);
    EXPECT_EQ(Fft != nullptr, Exponent >= 8 && Exponent <= 13) << Exponent;
    if (Fft) {
      EXPECT_EQ(Fft->GetSize(), 1 << Exponent);
    }
  }
  SetRealFftCreationFails(true);
  EXPECT_EQ(RealFft::Create(RealFftSettings()), nullptr);
  // This test does not use the AudioTest fixture, so it must turn the global switch back itself.
  SetRealFftCreationFails(false);
}

TEST(AudioEngine, AFullQueueDropsTheOldestSamples) {
  AudioSampleMixer Mixer;
  AudioSampleQueue* Queue = Mixer.CreateQueue(4, 1.0f);
  const float Samples[6] = {1, 2, 3, 4, 5, 6};
  // Six samples into a queue of 4: 1 and 2 are pushed out, and 3 .. 6 come back in order.
  Queue->PushSamples(Samples, 6, 0, 1, 48000);
  EXPECT_EQ(Mixer.Available(), 4);
  float Out[4];
  Mixer.Pop(Out, 4, true);
  EXPECT_EQ(Out[0], 3.0f);
  EXPECT_EQ(Out[3], 6.0f);
  EXPECT_EQ(Mixer.Available(), 0);
}

// ---------------------------------------------------------------------------
// Capture and waveform proxies.

TEST_F(AudioTest, AttachRegistersABufferPerSourceAndFollowsTheDelegates) {
  AudioSource* First = Manager.AddSource(1);
  AudioCaptureProxy Proxy(16384);
  Manager.AddSource(2);  // before the attach: the callbacks do nothing
  EXPECT_EQ(Proxy.Sources.GetCount(), 0);
  Proxy.AttachToAudioDevice(&Manager);
  EXPECT_EQ(Proxy.Sources.GetCount(), 2);
  EXPECT_EQ(First->GetListenerCount(), 1);
  Manager.AddSource(3);
  EXPECT_EQ(Proxy.Sources.GetCount(), 3);
  Manager.RemoveSource(2);
  EXPECT_EQ(Proxy.Sources.GetCount(), 2);
  EXPECT_EQ(Proxy.GetChannelCount(), 0);
  const float Block[4] = {0.5f, -0.5f, 0.25f, -0.25f};
  First->Feed(Block, 4, 2, 44100);
  EXPECT_EQ(Proxy.GetChannelCount(), 2);
  EXPECT_EQ(Proxy.GetSampleRate(), 44100);
  // A second buffer for id 1 replaces the first, which unregisters.
  Proxy.AddSourceBuffer(1);
  EXPECT_EQ(First->GetListenerCount(), 1);
  EXPECT_EQ(Proxy.Sources.GetCount(), 2);
}

TEST_F(AudioTest, TheChannelCountIsTheFirstHeardSourceInSlotOrder) {
  AudioCaptureProxy Proxy(16384);
  Proxy.AttachToAudioDevice(&Manager);
  Manager.AddSource(1);
  Manager.AddSource(2);
  AudioSource* Third = Manager.AddSource(3);
  Manager.RemoveSource(1);
  AudioSource* Fourth = Manager.AddSource(4);  // takes the slot 1 left: first in slot order
  const float Block[6] = {};
  // The slots now hold sources 4, 2 and 3; the first two have heard nothing, so the count comes
  // from 3.
  Third->Feed(Block, 6, 2, 44100);
  EXPECT_EQ(Proxy.GetChannelCount(), 2) << "a silent source is passed over";
  Fourth->Feed(Block, 6, 3, 44100);
  EXPECT_EQ(Proxy.GetChannelCount(), 3);
  Manager.RemoveSource(4);
  EXPECT_EQ(Proxy.GetChannelCount(), 2);
  Manager.RemoveSource(3);
  EXPECT_EQ(Proxy.GetChannelCount(), 0);
}

TEST_F(AudioTest, ReattachKeepsOrDropsTheEarlierBuffers) {
  Manager.AddSource(1);
  AudioCaptureProxy Capture(16384);
  WaveformProxy Waveform(8, 20.0f);
  Capture.AttachToAudioDevice(&Manager);
  Waveform.AttachToAudioDevice(&Manager);
  // A buffer of a source the manager does not report.
  Capture.AddSourceBuffer(9);
  Waveform.AddSourceBuffer(9);
  EXPECT_EQ(Capture.Sources.Find(9)[0]->Registered, 0);
  Capture.AttachToAudioDevice(&Manager);
  Waveform.AttachToAudioDevice(&Manager);
  // The second attach tells the two proxies apart: the capture proxy keeps buffer 9, the waveform
  // proxy starts over with the manager's one source.
  EXPECT_NE(Capture.Sources.Find(9), nullptr);
  EXPECT_EQ(Waveform.Sources.Find(9), nullptr);
  EXPECT_EQ(Waveform.Sources.GetCount(), 1);
}

// A waveform proxy fed with Frames frames of Channels channels at Rate,
// frame f of channel c being f + 100 c, and a window of exactly Frames.
struct FedWaveform {
  // The window in milliseconds is 1000 x Frames / Rate: 4 frames at 1000 Hz give 4 ms, so the
  // gather spans just what was fed.
  FedWaveform(AudioDeviceManager& Manager, int32_t Frames, int32_t Channels, int32_t Rate, int32_t Resolution)
      : Proxy(Resolution, 1000.0f * float(Frames) / float(Rate)) {
    AudioSource* Source = Manager.FindSource(1) ? Manager.FindSource(1) : Manager.AddSource(1);
    Source->SampleRate = Rate;
    Proxy.AttachToAudioDevice(&Manager);
    std::vector<float> Block;
    for (int32_t f = 0; f < Frames; ++f)
      for (int32_t c = 0; c < Channels; ++c) Block.push_back(float(f + 100 * c));
    Source->Feed(Block.data(), int32_t(Block.size()), Channels, Rate);
  }
  WaveformProxy Proxy;
};

TEST_F(AudioTest, WaveformSamplingCases) {
  // Resolution equal to the window: the values are the frames themselves.
  FedWaveform Fed(Manager, 4, 2, 1000, 4);
  ASSERT_EQ(Fed.Proxy.GatherSamples(), 4);
  const float* V = Fed.Proxy.ReadValues.GetData();
  EXPECT_EQ(V[7], 103.0f);  // channel 1 of frame 3
  // The expected values scale Position by the 4 frames and stop at the last one: 0.3125 gives
  // 1.25, a quarter of the way from 101 to 102 on channel 1, while 1.0 gives 4 and ends at frame
  // 3.
  struct SampleCase {
    const char* Name;
    float Position;
    int32_t Channel;
    float Expected;
  };
  const SampleCase Cases[] = {
      {"position 0: the first frame", 0.0f, 0, 0.0f},
      {"the upper bound: the last frame", 1.0f, 0, 3.0f},
      {"u = 1.25 between frames 1 and 2", 0.3125f, 1, 101.25f},
      {"a negative position is clamped", -3.0f, 1, 100.0f},
      {"channel 2 of 2 reads 0", 0.5f, 2, 0.0f},
      {"channel -1 reads 0", 0.5f, -1, 0.0f},
      {"halfway (x = 2.5): the mean of frames 2 and 3", 0.625f, 1, 102.5f},
      {"NaN reads the first frame", std::numeric_limits<float>::quiet_NaN(), 1, 100.0f},
      {"past the upper bound: the last frame", 7.0f, 1, 103.0f},
  };
  for (const SampleCase& Case : Cases) {
    EXPECT_FLOAT_EQ(SampleInterleaved(V, 4, 2, Case.Channel, Case.Position), Case.Expected) << Case.Name;
  }
  // Through the VM body.
  VmCallHarness Call(3);
  Call.Floats({0.0f, 0.3125f, 0.5f}).Ints({0, 1, 5}).Outputs(1).Run([&](VmContext& Context) {
    SampleWaveform(Fed.Proxy, Context);
  });
  EXPECT_EQ(Call.Consumed, 3);
  EXPECT_EQ(Call.Out(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(Call.Out(0, 1), 101.25f);
  EXPECT_EQ(Call.Out(0, 2), 0.0f);
  VmCallHarness Count(2);
  Count.Outputs(1).Run([&](VmContext& Context) { GetAudioChannelCount(Fed.Proxy, Context); });
  // Looks at the second instance, since the count must be written for each instance and not just
  // the first.
  EXPECT_EQ(Count.OutInt(0, 1), 2);
}

TEST_F(AudioTest, TheGatherNeverWritesPastReadValues) {
  struct ClampCase {
    const char* Name;
    int32_t Channels;
    int32_t Resolution;
    int32_t Expected;
  };
  // The expected room is 65536 values in all, so 16 channels leave 65536 / 16 = 4096 positions
  // although 65536 were asked for.
  const ClampCase Cases[] = {
      {"16 channels x 65536 values is clamped to the room", 16, 65536, 65536 / 16},
      {"resolution 0 gives no values", 2, 0, 0},
      {"a negative resolution gives no values", 2, -5, 0},
  };
  for (const ClampCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FedWaveform Fed(Manager, 64, Case.Channels, 48000, Case.Resolution);
    EXPECT_EQ(Fed.Proxy.GatherSamples(), Case.Expected);
    EXPECT_EQ(Fed.Proxy.ReadValues.GetCount(), AudioLimits::ReadValueCount);
    Manager.RemoveSource(1);
  }
}

TEST_F(AudioTest, OutsideAudioValuesAreClamped) {
  EXPECT_EQ(AudioLimits::WindowFrames(48000.0f, std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(AudioLimits::WindowFrames(48000.0f, -20.0f), 0);
  EXPECT_EQ(AudioLimits::WindowFrames(-48000.0f, 20.0f), 0);
  EXPECT_EQ(AudioLimits::WindowFrames(1.0e30f, 1.0e30f), AudioLimits::MaxWindowFrames);
  EXPECT_EQ(AudioLimits::Channels(-3), 0);
  EXPECT_EQ(AudioLimits::Channels(1 << 30), AudioLimits::MaxChannels);
  // A source that reports a negative rate and a huge channel count.
  AudioSource* Source = Manager.AddSource(1);
  WaveformProxy Proxy(512, 20.0f);
  Proxy.AttachToAudioDevice(&Manager);
  const float Block[8] = {};
  Source->Feed(Block, 8, 1 << 30, -48000);
  EXPECT_EQ(Proxy.GatherSamples(), 0);
  // With a positive rate both limits come into play: the values per channel must fit ReadValues,
  // and the gathered block must not exceed MaxWindowFrames frames of MaxChannels channels.
  Source->Feed(Block, 8, 1 << 30, 1 << 30);
  EXPECT_LE(Proxy.GatherSamples(), AudioLimits::ReadValueCount / AudioLimits::MaxChannels);
  EXPECT_LE(Proxy.Gathered.GetCount(), AudioLimits::MaxChannels * AudioLimits::MaxWindowFrames);
}

// ---------------------------------------------------------------------------
// The spectrum analyser.

TEST_F(AudioTest, SpectrumConfigurationClamps) {
  SpectrumAnalyserProxy Zero(55.0f, 10000.0f, 0, -60.0f);
  EXPECT_EQ(Zero.BandCountApplied.load(), 1);
  SpectrumAnalyserProxy Many(55.0f, 10000.0f, 20000, -60.0f);
  EXPECT_EQ(Many.BandCountApplied.load(), 16384);
  // The high end 100 is raised to the low end 5000, and the floor 30 is cut to 0.
  SpectrumAnalyserProxy Swapped(5000.0f, 100.0f, 8, 30.0f);
  EXPECT_EQ(Swapped.HighFrequency, Swapped.LowFrequency);
  EXPECT_EQ(Swapped.FloorLevel, SpectrumLimits::MaxFloor);

  SpectrumAnalyserProxy Wide(55.0f, 10000.0f, 512, -60.0f);
  Wide.SetChannelsAndRate(2, 48000.0f);
  ASSERT_NE(Wide.Transform, nullptr);
  const int32_t Size = Wide.Transform->GetSize();
  EXPECT_GE(Size, 256);
  EXPECT_LE(Size, 8192);
  // Both ranges ask for more than the largest size: 512 bands from 55 to 10000 Hz have a lowest
  // band of 0.56 Hz, needing about 85000 points, and from 55 to 60 Hz the need is over five
  // million. Both therefore stop at 8192.
  SpectrumAnalyserProxy Narrow(55.0f, 60.0f, 512, -60.0f);
  Narrow.SetChannelsAndRate(2, 48000.0f);
  ASSERT_NE(Narrow.Transform, nullptr);
  EXPECT_GE(Narrow.Transform->GetSize(), Size);
  EXPECT_EQ(Narrow.Transform->GetSize(), 8192);
}

TEST_F(AudioTest, ScalingWindowAndAFailedTransform) {
  SetRealFftScaling(FftScaling::Inverse);
  SpectrumAnalyserProxy Proxy(55.0f, 10000.0f, 64, -60.0f);
  Proxy.Reconfigure(100.0f, 10000.0f, 48000.0f, 8);  // a wide lowest band: a small transform
  ASSERT_NE(Proxy.Transform, nullptr);
  // The range and rate need 617 points, so the size is 1024 and Scale is 1 / 1024.
  EXPECT_FLOAT_EQ(Proxy.Scale, 1.0f / float(Proxy.Transform->GetSize()));
  SetRealFftScaling(FftScaling::None);
  Proxy.Reconfigure(100.0f, 10000.0f, 48000.0f, 8);
  EXPECT_EQ(Proxy.Scale, 1.0f);
  // The 2048 points are capped at 1024 frames, and two channels make 2048 samples of that, with a
  // hop of half as many.
  Proxy.SetWindow(2, 2048);
  EXPECT_EQ(Proxy.Framing.WindowSize, 2048);
  EXPECT_EQ(Proxy.Framing.HopSize, 1024);
  EXPECT_EQ(Proxy.WindowShape.GetCount(), 1024);
  EXPECT_EQ(Proxy.WindowShape[0], 0.0f);  // periodic Hann
  SetRealFftCreationFails(true);
  // Reconfigure drops the earlier transform and mapper before it asks for a new one, so a failure
  // leaves neither behind.
  Proxy.Reconfigure(100.0f, 10000.0f, 48000.0f, 8);
  EXPECT_EQ(Proxy.Transform, nullptr);
  EXPECT_EQ(Proxy.BandMapper, nullptr);
}

// The analyser of one mono source with a small window, fed block by block.
struct FedSpectrum {
  explicit FedSpectrum(AudioDeviceManager& Manager) : Proxy(100.0f, 10000.0f, 8, -60.0f) {
    Source = Manager.FindSource(1) ? Manager.FindSource(1) : Manager.AddSource(1);
    Proxy.AttachToAudioDevice(&Manager);
  }
  // One call is one analyser update. The first switches the proxy from its constructor's 2
  // channels at 48000 Hz to mono at 8000 Hz before it pops, giving 256-frame windows with a hop of
  // 128.
  void Feed(int32_t From, int32_t Count) {
    std::vector<float> Block;
    // Small whole numbers add up exactly in a double, so window sums can be compared with
    // EXPECT_EQ. The period of 97 does not divide the hop, so successive windows hold different
    // values.
    for (int32_t i = From; i < From + Count; ++i) Block.push_back(float(i % 97));
    Source->Feed(Block.data(), Count, 1, 8000);
    Proxy.Analyse();
  }
  AudioSource* Source;
  SpectrumAnalyserProxy Proxy;
};

TEST_F(AudioTest, TheCarryContinuesTheWindowSequence) {
  // One update over everything, against the same samples in two updates,
  // split inside a window and in several places.
  constexpr int32_t Total = 5000;
  FedSpectrum Once(Manager);
  Once.Feed(0, Total);
  // 5000 samples give (5000 - 256) / 128 + 1 = 38 windows, the division rounding down.
  ASSERT_GT(Once.Proxy.WindowsAnalysed, 2);
  // Once is not analysed again, so its counters stay as the reference; removing the source lets
  // the first Twice start with a fresh one.
  Manager.RemoveSource(1);
  // 1 and 100 are shorter than a window and are carried whole. 1234 gives 8 windows and a carry of
  // 210 samples, which with the other 3766 gives 30 more. 4999 already gives all 38, leaving none
  // for the last sample.
  for (int32_t Split : {1, 100, 1234, 2500, 4999}) {
    SCOPED_TRACE(Split);
    FedSpectrum Twice(Manager);
    Twice.Feed(0, Split);
    Twice.Feed(Split, Total - Split);
    EXPECT_EQ(Twice.Proxy.WindowsAnalysed, Once.Proxy.WindowsAnalysed);
    // The count alone would miss windows that start at the wrong sample; the sum of their contents
    // can show that.
    EXPECT_EQ(Twice.Proxy.WindowSampleSum, Once.Proxy.WindowSampleSum);
    Manager.RemoveSource(1);
  }
}

TEST_F(AudioTest, ASineLightsItsBandAndChannelsOutsideReadZero) {
  FedSpectrum Fed(Manager);
  EXPECT_EQ(Fed.Proxy.SampleLocked(0, 0.5f), 0.0f);  // nothing heard yet
  std::vector<float> Tone;
  // 8 samples per period, so each 256-sample window holds exactly 32 periods.
  for (int32_t i = 0; i < 4096; ++i) Tone.push_back(float(std::sin(2 * Pi * 1000.0 * i / 8000.0)));
  Fed.Source->Feed(Tone.data(), int32_t(Tone.size()), 1, 8000);
  Fed.Proxy.Analyse();
  ASSERT_EQ(Fed.Proxy.Channels, 1);
  const DynArray<float>& Bands = Fed.Proxy.ChannelBands[0];
  ASSERT_EQ(Bands.GetCount(), 8);
  int32_t Loudest = 0;
  for (int32_t b = 0; b < Bands.GetCount(); ++b) {
    EXPECT_GE(Bands[b], 0.0f);
    EXPECT_LE(Bands[b], 1.0f);
    if (Bands[b] > Bands[Loudest]) Loudest = b;
  }
  // Bands from 100 Hz over 6.6 octaves, 0.83 octave each: 1000 Hz is band 3 or 4.
  EXPECT_GE(Loudest, 3);
  // 1000 Hz lies 3.32 octaves above 100 Hz, and 3.32 x 1.204 bands per octave is 4.0, right on a
  // band edge, so either neighbour is accepted.
  EXPECT_LE(Loudest, 4);
  VmCallHarness Call(3);
  // SampleSpectrum runs an update of its own first; the 128 carried samples make no window, so the
  // bands stay as they are.
  Call.Floats({0.5f, 0.5f, 0.5f}).Ints({0, 1, -1}).Outputs(1).Run([&](VmContext& Context) {
    SampleSpectrum(Fed.Proxy, Context);
  });
  // ChannelBands still has a second entry from the stereo start; channel 1 reads 0 because
  // Channels is now 1.
  EXPECT_EQ(Call.Out(0, 1), 0.0f);
  EXPECT_EQ(Call.Out(0, 2), 0.0f);
}

}  // namespace
