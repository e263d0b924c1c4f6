// The audio providers' per-dispatch parameter setting: the buffers filled
// from the proxies, the counts set, the views bound, and the fallback bound
// while nothing has been heard.
#include "effects/providers/audio/audio_gpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>
#include <vector>

#include "effects/render/fallback_gpu_resources.h"
#include "effects/runtime/testing/gpu_command_reading.h"
#include "host/objects/objects.h"
#include "host/render/render_device.h"
#include "effects/render/provider_parameter_info.h"

namespace {

// Feeds known sample values into an audio source, sets a provider's parameters on a command list
// and reads back what was recorded: the scalar words, the bound view and the bytes in the proxy's
// buffer. Most tests call the set functions directly with hand-bound parameter records; the last
// goes through the provider's hooks. SetUp has to make the GPU device and install the manager
// before a test attaches its proxy, and frames have to be fed before the set call that is meant to
// see them. Proxies are locals of the tests, so they go before the manager they attach to.
class AudioGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeGpuDevice();
    SetAudioDeviceManager(&Manager);
    // The scalar records are buffer index, byte offset and byte count. The spectrum's two counts
    // sit at bytes 0 and 4, so Scalars returns the channel count first and the band count second.
    // The resource records are slot and count: slot 3 for the waveform samples, slot 5 for the
    // spectrum bands.
    Waveform.ChannelCount = {0, 0, 4};
    Waveform.Samples = {3, 1};
    Spectrum.ChannelCount = {0, 0, 4};
    Spectrum.BandCount = {0, 4, 4};
    Spectrum.Bands = {5, 1};
  }

  // A source of Channels channels at 1000 Hz fed Frames frames, frame f of
  // channel c being f + 100 c.
  void Feed(int32_t Frames, int32_t Channels) {
    // Repeated feeds go to the same source 1. That lets a test change the channel count of a
    // source its proxy already listens to, where adding another source would not.
    AudioSource* Source = Manager.FindSource(1) ? Manager.FindSource(1) : Manager.AddSource(1);
    Source->SampleRate = 1000;
    std::vector<float> Block;
    for (int32_t f = 0; f < Frames; ++f)
      for (int32_t c = 0; c < Channels; ++c) Block.push_back(float(f + 100 * c));
    // The count passed is of values, not frames: 4 frames of 2 channels are 8. At 1000 Hz a frame
    // lasts one millisecond, so frame counts and window lengths in milliseconds are the same
    // number.
    Source->Feed(Block.data(), int32_t(Block.size()), Channels, 1000);
  }
  static const GpuShaderView* BoundView(const GpuCommandList& Commands, int32_t Index) {
    // Asking for Index + 1 slots makes the wanted slot the last one returned, so the subscript
    // stays in range.
    return BoundResourceViews(Commands, Index + 1)[size_t(Index)];
  }
  static std::vector<int32_t> Scalars(const GpuCommandList& Commands) {
    // The words come back in the order of their byte offsets and are reread as signed, because the
    // expected counts are written as int32_t.
    const std::vector<uint32_t> Words = ParameterValueWords(Commands);
    return std::vector<int32_t>(Words.begin(), Words.end());
  }
  // Reads the buffer back through a device lock, four bytes to a float. When the lock gives no
  // memory the result is empty, so a comparison with expected values fails instead of reading
  // through null.
  static std::vector<float> Contents(GpuReadBuffer& Buffer) {
    std::vector<float> Out(Buffer.ByteSize / 4);
    void* Mapped = GpuDeviceInstance->LockBuffer(Buffer.Buffer, 0, Buffer.ByteSize, 1);
    if (!Mapped) return {};
    std::memcpy(Out.data(), Mapped, Buffer.ByteSize);
    GpuDeviceInstance->UnlockBuffer(Buffer.Buffer);
    return Out;
  }
  static const GpuShaderView* Fallback() {
    return GetGpuResource<GpuShaderView>(GetFallbackGpuBuffer(AudioBufferFormat));
  }

  AudioDeviceManager Manager;
  WaveformGpuParameters Waveform;
  SpectrumGpuParameters Spectrum;
};

// Two channels of four points make 2 * 4 * 4 = 32 bytes. The values are interleaved by point: both
// channels of frame 0 (0, 100), then both of frame 1 (1, 101), and so on. With as many points as
// frames in the window, each point is exactly one fed frame.
TEST_F(AudioGpuTest, WaveformSetFillsTheBufferAndBindsIt) {
  WaveformProxy Proxy(4, 4.0f);  // four frames at 1000 Hz: one window
  Proxy.AttachToAudioDevice(&Manager);
  Feed(4, 2);
  ProviderDispatchContext Context;
  Context.Proxy = &Proxy;
  GpuCommandList Commands;
  SetWaveformGpuParameters(Waveform, Commands, Context);
  EXPECT_EQ(Scalars(Commands), std::vector<int32_t>{2});
  ASSERT_EQ(Proxy.SampleBuffer.ByteSize, 2u * 4u * 4u);
  EXPECT_EQ(BoundView(Commands, 3), GetGpuResource<GpuShaderView>(Proxy.SampleBuffer.ShaderView));
  EXPECT_EQ(Contents(Proxy.SampleBuffer), (std::vector<float>{0, 100, 1, 101, 2, 102, 3, 103}));
}

TEST_F(AudioGpuTest, WaveformBufferGrowsWithTheChannelsInsteadOfBeingOverrun) {
  WaveformProxy Proxy(4, 4.0f);
  Proxy.AttachToAudioDevice(&Manager);
  ProviderDispatchContext Context;
  Context.Proxy = &Proxy;
  Feed(4, 1);
  // Each set call gets its own command list, so the scalars and views read later belong to that
  // call alone.
  GpuCommandList First;
  SetWaveformGpuParameters(Waveform, First, Context);
  ASSERT_EQ(Proxy.SampleBuffer.ByteSize, 16u);
  // The source turns stereo: eight values no longer fit the first buffer.
  Feed(4, 2);
  GpuCommandList Second;
  SetWaveformGpuParameters(Waveform, Second, Context);
  EXPECT_EQ(Scalars(Second), std::vector<int32_t>{2});
  // The size doubles from 1 * 4 * 4 to 2 * 4 * 4 bytes. The contents check below also shows that
  // the stereo frames alone fill the new buffer, with nothing left of the mono ones.
  ASSERT_EQ(Proxy.SampleBuffer.ByteSize, 32u);
  EXPECT_EQ(Contents(Proxy.SampleBuffer), (std::vector<float>{0, 100, 1, 101, 2, 102, 3, 103}));
}

TEST_F(AudioGpuTest, ConfigureRemakesTheBufferForTheNewResolution) {
  WaveformProxy Proxy(4, 4.0f);
  Proxy.AttachToAudioDevice(&Manager);
  // Before any source has been heard the channel count is 0, so a new resolution is only
  // remembered; the buffer is made by the first set call after the feed, at 2 * 8 * 4 = 64 bytes.
  Proxy.Configure(8, 4.0f);
  EXPECT_EQ(Proxy.SampleBuffer.ByteSize, 0u) << "no channels heard yet: nothing to size";
  Feed(4, 2);
  ProviderDispatchContext Context;
  Context.Proxy = &Proxy;
  GpuCommandList Commands;
  SetWaveformGpuParameters(Waveform, Commands, Context);
  ASSERT_EQ(Proxy.SampleBuffer.ByteSize, 2u * 8u * 4u);
  // Render work runs at once here: the buffer is remade by Configure.
  Proxy.Configure(3, 4.0f);
  EXPECT_EQ(Proxy.SampleBuffer.ByteSize, 2u * 3u * 4u);
  // Two channels of 2^30 points would need 2^33 bytes, more than a 32-bit ByteSize can hold. The
  // expected size shows the limit applied to the total number of values, over all channels, before
  // it is turned into bytes.
  Proxy.Configure(1 << 30, 4.0f);
  EXPECT_EQ(Proxy.SampleBuffer.ByteSize, uint32_t(AudioLimits::ReadValueCount) * 4u) << "clamped to the gather's room";
}

// Two ways to have no data: a proxy attached to a manager without sources, and a context with no
// proxy set. In both, the counts are still written, as 0, and a view is still bound, so the
// shader's slot is never left without one.
TEST_F(AudioGpuTest, NothingHeardOrNoProxyBindsTheFallback) {
  WaveformProxy Silent(4, 4.0f);
  Silent.AttachToAudioDevice(&Manager);
  ProviderDispatchContext Context;
  Context.Proxy = &Silent;
  GpuCommandList Commands;
  SetWaveformGpuParameters(Waveform, Commands, Context);
  EXPECT_EQ(Silent.SampleBuffer.ByteSize, 0u);
  EXPECT_EQ(Scalars(Commands), std::vector<int32_t>{0});
  EXPECT_EQ(BoundView(Commands, 3), Fallback());

  ProviderDispatchContext None;
  GpuCommandList WaveformCommands, SpectrumCommands;
  SetWaveformGpuParameters(Waveform, WaveformCommands, None);
  SetSpectrumGpuParameters(Spectrum, SpectrumCommands, None);
  EXPECT_EQ(BoundView(WaveformCommands, 3), Fallback());
  EXPECT_EQ(Scalars(SpectrumCommands), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(BoundView(SpectrumCommands, 5), Fallback());
}

TEST_F(AudioGpuTest, SpectrumSetCopiesEveryChannelsBands) {
  SpectrumAnalyserProxy Proxy(100.0f, 4000.0f, 8, -60.0f);
  Proxy.AttachToAudioDevice(&Manager);
  AudioSource* Source = Manager.AddSource(1);
  std::vector<float> Block;
  // The pattern repeats every 40 interleaved values, which is 20 frames of two channels. At 8000
  // Hz that is a 400 Hz square wave, the same in both channels and well inside the analyser's 100
  // to 4000 range.
  for (int32_t i = 0; i < 8192; ++i) Block.push_back(float((i % 40) < 20 ? 1 : -1));
  Source->Feed(Block.data(), 4096, 2, 8000);
  ProviderDispatchContext Context;
  Context.Proxy = &Proxy;
  GpuCommandList Commands;
  SetSpectrumGpuParameters(Spectrum, Commands, Context);
  EXPECT_EQ(Scalars(Commands), (std::vector<int32_t>{2, 8}));
  ASSERT_EQ(Proxy.BandBuffer.ByteSize, 2u * 8u * 4u);
  EXPECT_EQ(BoundView(Commands, 5), GetGpuResource<GpuShaderView>(Proxy.BandBuffer.ShaderView));
  // Together with AnyHeard below, this keeps the comparison from passing on a buffer of zeros
  // matched against bands that were never computed.
  ASSERT_GT(Proxy.WindowsAnalysed, 0);
  const std::vector<float> Values = Contents(Proxy.BandBuffer);
  ASSERT_EQ(Values.size(), 16u);
  bool AnyHeard = false;
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t b = 0; b < 8; ++b) {
      // Bands are stored channel after channel, unlike the interleaved waveform: band 3 of channel
      // 1 is value 1 * 8 + 3 = 11.
      EXPECT_EQ(Values[size_t(c * 8 + b)], Proxy.ChannelBands[c][b]) << c << " " << b;
      AnyHeard |= Values[size_t(c * 8 + b)] != 0.0f;
    }
  EXPECT_TRUE(AnyHeard);
}

// The path a dispatch takes: the object made and bound through the hooks,
// then set through the provider's virtual; another provider's object is
// left alone.
TEST_F(AudioGpuTest, SettingThroughTheProviderHookReachesTheBoundRecord) {
  WaveformProvider* Provider = ConstructObject<WaveformProvider>(GetDefaultObjectOwner());
  SpectrumProvider* Other = ConstructObject<SpectrumProvider>(GetDefaultObjectOwner());
  ASSERT_NE(Provider, nullptr);
  ASSERT_NE(Other, nullptr);
  LaidOutObject* Object = Provider->CreateGpuParameterObject();
  LaidOutObject* Foreign = Other->CreateGpuParameterObject();
  ASSERT_NE(Object, nullptr);
  ASSERT_NE(Foreign, nullptr);
  ShaderParameterMap Map;
  Map.AddValue(u"AudioWaveformChannels_W", 1, 16, 4);
  // Slot 6 differs from the slot 3 in the fixture's own Waveform record, so a view found at 6 can
  // only have come through the record bound here.
  Map.AddResource(u"AudioWaveformSamples_W", 6, 1);
  ProviderGpuParameterInfo Info;
  Info.Symbol = String(u"W");
  Provider->BindGpuParameterObject(Object, Info, Map);

  WaveformProxy Proxy(4, 4.0f);
  Proxy.AttachToAudioDevice(&Manager);
  Feed(4, 2);
  ProviderDispatchContext Context;
  Context.Proxy = &Proxy;
  // The calls go through the base class, as a dispatch makes them, so it is the virtual override
  // that has to recognise its own object.
  const FunctionProvider* Base = Provider;
  GpuCommandList Commands;
  Base->SetGpuParameterObject(Object, Commands, Context);
  EXPECT_EQ(Scalars(Commands), std::vector<int32_t>{2});
  EXPECT_EQ(BoundView(Commands, 6), GetGpuResource<GpuShaderView>(Proxy.SampleBuffer.ShaderView));

  // One list serves both refusals, the other provider's object and null. It has to stay entirely
  // empty: not even the fallback view or a zero count may be recorded.
  GpuCommandList Untouched;
  Base->SetGpuParameterObject(Foreign, Untouched, Context);
  Base->SetGpuParameterObject(nullptr, Untouched, Context);
  EXPECT_TRUE(Untouched.GetCommands().IsEmpty());
  DestroyFrozenObject(Object, GetStaticTypeLayoutB(), false);
  DestroyFrozenObject(Foreign, GetStaticTypeLayoutB(), false);
  Provider->MarkForDisposal();
  Other->MarkForDisposal();
}

}  // namespace
