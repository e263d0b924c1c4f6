// Voice per 480-sample block (10 ms at 48 kHz): the jitter buffer's enqueue
// and read, MixChannels 2 -> 1 and 1 -> 2, and one encode and one decode
// through the codec, each beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "host/media/audio_engine.h"
#include "host/media/voice_codec.h"
#include "online/actions/voice_engine.h"
#include "online/actions/voice_playback.h"

namespace {

constexpr int32_t Block = 480;

std::vector<int16_t> ToneBlock(int32_t Count) {
  std::vector<int16_t> Out(static_cast<size_t>(Count));
  for (int32_t I = 0; I < Count; ++I) Out[size_t(I)] = int16_t(6000.0 * std::sin(0.06 * I));
  return Out;
}

void BM_JitterEnqueueAndGenerate(benchmark::State& State) {
  VoicePlaybackComponent& Component = *CreatePlaybackComponent(GetDefaultObjectOwner());
  int32_t Rate = 0;
  Component.InitSynth(Rate);
  Component.ResetJitterBuffer(0, 8, 0.0f);
  const std::vector<int16_t> Samples = ToneBlock(Block);
  std::vector<float> Out(Block);
  int64_t Position = 0;
  for (auto _ : State) {
    Component.EnqueueSamples(Samples.data(), Block * 2, Position);
    Position += Block;
    Component.GenerateSamples(Out.data(), Block);
    benchmark::DoNotOptimize(Out.data());
  }
  Component.Destroy();
}
BENCHMARK(BM_JitterEnqueueAndGenerate);

// The baseline: the block's 16-bit and float bytes copied once each.
void BM_MemcpyJitterBytes(benchmark::State& State) {
  const std::vector<int16_t> Samples = ToneBlock(Block);
  std::vector<int16_t> Slot(Block);
  std::vector<float> Floats(Block), Out(Block);
  for (auto _ : State) {
    std::memcpy(Slot.data(), Samples.data(), Block * 2);
    std::memcpy(Out.data(), Floats.data(), Block * 4);
    benchmark::DoNotOptimize(Slot.data());
    benchmark::DoNotOptimize(Out.data());
  }
}
BENCHMARK(BM_MemcpyJitterBytes);

void BM_MixChannels(benchmark::State& State) {
  const int32_t In = int32_t(State.range(0));
  const int32_t Out = int32_t(State.range(1));
  std::vector<float> Input(size_t(Block * In), 0.25f), Output(size_t(Block * Out));
  for (auto _ : State) {
    MixChannels(Input.data(), Output.data(), Block, In, Out);
    benchmark::DoNotOptimize(Output.data());
  }
}
BENCHMARK(BM_MixChannels)->Args({2, 1})->Args({1, 2});

void BM_MemcpyMixBytes(benchmark::State& State) {
  const int32_t Channels = int32_t(State.range(0));
  std::vector<float> Input(size_t(Block * Channels), 0.25f), Output(size_t(Block * Channels));
  for (auto _ : State) {
    std::memcpy(Output.data(), Input.data(), Output.size() * 4);
    benchmark::DoNotOptimize(Output.data());
  }
}
BENCHMARK(BM_MemcpyMixBytes)->Arg(2);

void BM_OpusEncodeFrame(benchmark::State& State) {
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  auto Encoder = GetVoiceCodecModule().CreateEncoder(Values.SampleRate, Values.Channels);
  const std::vector<int16_t> Samples = ToneBlock(Values.FrameValue);
  std::vector<uint8_t> Packet(1024);
  for (auto _ : State) {
    int32_t Size = int32_t(Packet.size());
    Encoder->Encode(reinterpret_cast<const uint8_t*>(Samples.data()), Values.FrameValue * 2, Packet.data(), Size);
    benchmark::DoNotOptimize(Size);
  }
}
BENCHMARK(BM_OpusEncodeFrame)->Unit(benchmark::kMicrosecond);

void BM_OpusDecodeFrame(benchmark::State& State) {
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  auto Encoder = GetVoiceCodecModule().CreateEncoder(Values.SampleRate, Values.Channels);
  auto Decoder = GetVoiceCodecModule().CreateDecoder(Values.SampleRate, Values.Channels);
  const std::vector<int16_t> Samples = ToneBlock(Values.FrameValue);
  std::vector<uint8_t> Packet(1024), Raw(size_t(GetVoiceCodecModule().GetMaxRawSize()));
  int32_t Size = int32_t(Packet.size());
  Encoder->Encode(reinterpret_cast<const uint8_t*>(Samples.data()), Values.FrameValue * 2, Packet.data(), Size);
  for (auto _ : State) {
    benchmark::DoNotOptimize(Decoder->Decode(Packet.data(), Size, Raw.data(), int32_t(Raw.size())));
  }
}
BENCHMARK(BM_OpusDecodeFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
