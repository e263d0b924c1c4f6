// Voice per 480-sample block (10 ms at 48 kHz): the jitter buffer's enqueue
// and read, MixChannels 2 -> 1 and 1 -> 2, and one encode and one decode
// through the codec, each beside memcpy of the same bytes; the codec's
// frames also beside the same frame through the Debian peer's calls alone.
#include <benchmark/benchmark.h>
#include <opus.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "host/media/audio_engine.h"
#include "host/media/voice_codec.h"
#include "online/actions/voice_engine.h"
#include "online/actions/voice_playback.h"

namespace {

// As 16-bit samples a block is 960 bytes, as floats 1920; the byte counts below follow from these.
constexpr int32_t Block = 480;

// Gives the same samples on each call, so a codec benchmark and its peer get equal input. One
// period is about 105 samples, and the cast cuts towards zero: sample 1 is 359.78 and becomes 359.
std::vector<int16_t> ToneBlock(int32_t Count) {
  std::vector<int16_t> Out(static_cast<size_t>(Count));
  for (int32_t I = 0; I < Count; ++I) Out[size_t(I)] = int16_t(6000.0 * std::sin(0.06 * I));
  return Out;
}

// Each iteration puts in one block and asks for one block, so the amount written keeps pace with
// the amount requested and the run length does not change the load.
void BM_JitterEnqueueAndGenerate(benchmark::State& State) {
  VoicePlaybackComponent& Component = *CreatePlaybackComponent(GetDefaultObjectOwner());
  int32_t Rate = 0;
  Component.InitSynth(Rate);
  Component.ResetJitterBuffer(0, 8, 0.0f);
  const std::vector<int16_t> Samples = ToneBlock(Block);
  std::vector<float> Out(Block);
  int64_t Position = 0;
  for (auto _ : State) {
    // The size here is in bytes, 480 * 2 = 960, while GenerateSamples below takes a count of
    // samples.
    Component.EnqueueSamples(Samples.data(), Block * 2, Position);
    // The position moves in samples, 0, 480, 960 and so on, so successive blocks join without a
    // gap or an overlap even though their audio repeats.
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

// Buffers are sized per channel: 2 -> 1 reads 960 floats and writes 480, and 1 -> 2 does the
// reverse. Block stays the count per channel in both cases.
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

// Run with two channels, it copies 960 floats, 3840 bytes, which matches the wider side of either
// mix.
void BM_MemcpyMixBytes(benchmark::State& State) {
  const int32_t Channels = int32_t(State.range(0));
  std::vector<float> Input(size_t(Block * Channels), 0.25f), Output(size_t(Block * Channels));
  for (auto _ : State) {
    std::memcpy(Output.data(), Input.data(), Output.size() * 4);
    benchmark::DoNotOptimize(Output.data());
  }
}
BENCHMARK(BM_MemcpyMixBytes)->Arg(2);

// The encoder is made once outside the loop and carries its state from frame to frame, so the
// timing covers encoding and not setup.
void BM_OpusEncodeFrame(benchmark::State& State) {
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  auto Encoder = GetVoiceCodecModule().CreateEncoder(Values.SampleRate, Values.Channels);
  const std::vector<int16_t> Samples = ToneBlock(Values.FrameValue);
  std::vector<uint8_t> Packet(1024);
  for (auto _ : State) {
    // Size goes in as the room in Packet and comes back as the encoded length. It is set anew each
    // time, or the next call would take the last packet's length for its room.
    int32_t Size = int32_t(Packet.size());
    Encoder->Encode(reinterpret_cast<const uint8_t*>(Samples.data()), Values.FrameValue * 2, Packet.data(), Size);
    benchmark::DoNotOptimize(Size);
  }
}
BENCHMARK(BM_OpusEncodeFrame)->Unit(benchmark::kMicrosecond);

// The peer's encoder made as the codec makes it, called on the same frame.
void BM_OpusEncodeFramePeer(benchmark::State& State) {
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  int Error = OPUS_OK;
  OpusEncoder* Encoder = opus_encoder_create(Values.SampleRate, Values.Channels, OPUS_APPLICATION_VOIP, &Error);
  // Opus reports failure through both the null pointer and the error code, so both are checked
  // before the encoder is used.
  if (!Encoder || Error != OPUS_OK) {
    State.SkipWithError("the peer made no encoder");
    return;
  }
  const std::vector<int16_t> Samples = ToneBlock(Values.FrameValue);
  std::vector<uint8_t> Packet(1024);
  for (auto _ : State) {
    // opus_encode takes samples per channel, whereas the codec's Encode takes bytes, hence no
    // factor of two. Samples holds FrameValue values in all, which is enough for one channel. The
    // result is the length or a negative error code.
    benchmark::DoNotOptimize(
        opus_encode(Encoder, Samples.data(), Values.FrameValue, Packet.data(), opus_int32(Packet.size())));
  }
  opus_encoder_destroy(Encoder);
}
BENCHMARK(BM_OpusEncodeFramePeer)->Unit(benchmark::kMicrosecond);

// One packet is encoded before the loop and decoded again in each iteration, so encoding stays out
// of the timing. Size holds the length left by Encode, not the 1024 bytes of room.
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

void BM_OpusDecodeFramePeer(benchmark::State& State) {
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  auto Encoder = GetVoiceCodecModule().CreateEncoder(Values.SampleRate, Values.Channels);
  int Error = OPUS_OK;
  OpusDecoder* Decoder = opus_decoder_create(Values.SampleRate, Values.Channels, &Error);
  if (!Encoder || !Decoder || Error != OPUS_OK) {
    State.SkipWithError("no encoder or no peer decoder");
    // This branch is also reached when the decoder exists but the encoder does not, so the decoder
    // has to be released here.
    if (Decoder) opus_decoder_destroy(Decoder);
    return;
  }
  const std::vector<int16_t> Samples = ToneBlock(Values.FrameValue);
  std::vector<uint8_t> Packet(1024);
  // 5760 samples per channel are 120 ms at 48 kHz, the longest packet Opus allows; doubled, the
  // buffer has room for two channels.
  std::vector<int16_t> Raw(5760 * 2);
  int32_t Size = int32_t(Packet.size());
  Encoder->Encode(reinterpret_cast<const uint8_t*>(Samples.data()), Values.FrameValue * 2, Packet.data(), Size);
  // The codec's packet carries a two-byte length before the peer's bytes.
  const int32_t Length = int32_t(Packet[0]) | (int32_t(Packet[1]) << 8);
  for (auto _ : State) {
    // The data starts after the prefix. The final 0 asks for a normal decode, without the forward
    // error correction data.
    benchmark::DoNotOptimize(opus_decode(Decoder, Packet.data() + 2, Length, Raw.data(), 5760, 0));
  }
  opus_decoder_destroy(Decoder);
}
BENCHMARK(BM_OpusDecodeFramePeer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
