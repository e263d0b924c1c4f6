// The voice codec on libopus: a tone survives an encode and a decode
// (within the codec's loss and delay), partial frames stay with the
// caller, and damaged or oversized input decodes to nothing past its room.
#include "host/media/voice_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/media/audio_engine.h"

namespace {

std::vector<int16_t> Tone(int32_t Samples, float Frequency, int32_t Rate) {
  std::vector<int16_t> Out(static_cast<size_t>(Samples));
  for (int32_t I = 0; I < Samples; ++I)
    Out[size_t(I)] = int16_t(8000.0 * std::sin(2.0 * M_PI * Frequency * I / Rate));
  return Out;
}

// The best normalised correlation of B against A over lags 0 .. MaxLag.
double BestCorrelation(const std::vector<int16_t>& A, const std::vector<int16_t>& B, int32_t MaxLag) {
  double Best = 0.0;
  for (int32_t Lag = 0; Lag <= MaxLag; ++Lag) {
    double AB = 0, AA = 0, BB = 0;
    // The sums cover only the samples where both signals overlap at this lag, and both energies
    // are taken over that same stretch, so a large lag isn't marked down for having fewer samples.
    for (size_t I = 0; I + size_t(Lag) < B.size() && I < A.size(); ++I) {
      AB += double(A[I]) * B[I + size_t(Lag)];
      AA += double(A[I]) * A[I];
      BB += double(B[I + size_t(Lag)]) * B[I + size_t(Lag)];
    }
    // A silent overlap has zero energy and is skipped, which avoids dividing by zero. Best starts
    // at 0, so signals that only correlate negatively score 0, and a pure delayed copy scores 1.
    if (AA > 0 && BB > 0) Best = std::max(Best, AB / std::sqrt(AA * BB));
  }
  return Best;
}

TEST(VoiceCodec, AToneSurvivesEncodingAndDecoding) {
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  auto Encoder = GetVoiceCodecModule().CreateEncoder(Values.SampleRate, Values.Channels);
  auto Decoder = GetVoiceCodecModule().CreateDecoder(Values.SampleRate, Values.Channels);
  ASSERT_TRUE(Encoder && Decoder);
  const std::vector<int16_t> In = Tone(Values.FrameValue * 20, 440.0f, Values.SampleRate);
  std::vector<int16_t> Out;
  std::vector<uint8_t> Packet(size_t(GetVoiceCodecModule().GetMaxCompressedSize()));
  std::vector<uint8_t> Raw(size_t(GetVoiceCodecModule().GetMaxRawSize()));
  // Two frames a packet.
  const int32_t Step = Encoder->GetFrameBytes() * 2;
  for (int32_t At = 0; At < int32_t(In.size()) * 2; At += Step) {
    // Size goes in as the packet's capacity and comes back as the bytes written, so it has to be
    // reset on each pass.
    int32_t Size = int32_t(Packet.size());
    const int32_t Left =
        Encoder->Encode(reinterpret_cast<const uint8_t*>(In.data()) + At, Step, Packet.data(), Size);
    EXPECT_EQ(Left, 0);
    ASSERT_GT(Size, 0);
    EXPECT_LT(Size, Step / 4) << "compressed well below the raw size";
    const int32_t Bytes = Decoder->Decode(Packet.data(), Size, Raw.data(), int32_t(Raw.size()));
    ASSERT_EQ(Bytes, Step);
    const int16_t* Samples = reinterpret_cast<const int16_t*>(Raw.data());
    Out.insert(Out.end(), Samples, Samples + Bytes / 2);
  }
  // The codec delays by a few milliseconds; compare past its start.
  const std::vector<int16_t> Reference(In.begin() + 960, In.end() - 960);
  // Heard keeps its tail while Reference loses 960 samples at the end. Heard is therefore 960
  // samples longer, and a lag of up to 600 still compares the whole of Reference.
  const std::vector<int16_t> Heard(Out.begin() + 960, Out.end());
  EXPECT_GT(BestCorrelation(Reference, Heard, 600), 0.9);
}

TEST(VoiceCodec, APartialFrameIsLeftToTheCaller) {
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  auto Encoder = GetVoiceCodecModule().CreateEncoder(Values.SampleRate, Values.Channels);
  ASSERT_TRUE(Encoder);
  // One frame and 100 samples over: the extra samples are 200 bytes, the count Encode must hand
  // back as unread.
  const std::vector<int16_t> In = Tone(Values.FrameValue + 100, 300.0f, Values.SampleRate);
  std::vector<uint8_t> Packet(1024);
  int32_t Size = int32_t(Packet.size());
  EXPECT_EQ(Encoder->Encode(reinterpret_cast<const uint8_t*>(In.data()), int32_t(In.size()) * 2, Packet.data(), Size),
            200);
  EXPECT_GT(Size, 2);
  Size = int32_t(Packet.size());
  // Less than a frame makes no packet: all 200 bytes are returned and Size drops to 0.
  EXPECT_EQ(Encoder->Encode(reinterpret_cast<const uint8_t*>(In.data()), 200, Packet.data(), Size), 200);
  EXPECT_EQ(Size, 0);
}

TEST(VoiceCodec, DamagedDataDecodesToNothingAndRoomIsKept) {
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  auto Encoder = GetVoiceCodecModule().CreateEncoder(Values.SampleRate, Values.Channels);
  auto Decoder = GetVoiceCodecModule().CreateDecoder(Values.SampleRate, Values.Channels);
  ASSERT_TRUE(Encoder && Decoder);
  // The 0xAB fill is a marker that shows whether a refused decode touched the output.
  std::vector<uint8_t> Raw(4096, 0xAB);
  const uint8_t CutShort[] = {200, 0, 1, 2, 3};
  EXPECT_EQ(Decoder->Decode(CutShort, 5, Raw.data(), int32_t(Raw.size())), 0);
  EXPECT_EQ(Decoder->Decode(CutShort, 1, Raw.data(), int32_t(Raw.size())), 0);

  const std::vector<int16_t> In = Tone(Values.FrameValue, 300.0f, Values.SampleRate);
  std::vector<uint8_t> Packet(1024);
  int32_t Size = int32_t(Packet.size());
  Encoder->Encode(reinterpret_cast<const uint8_t*>(In.data()), int32_t(In.size()) * 2, Packet.data(), Size);
  // Too little room for the frame: nothing is written.
  EXPECT_EQ(Decoder->Decode(Packet.data(), Size, Raw.data(), 100), 0);
  EXPECT_EQ(Raw[0], 0xAB);
}

// Opus takes 8, 12, 16, 24 and 48 kHz with one or two channels. Each call breaks just one of these
// limits, and the result is a null pointer.
TEST(VoiceCodec, RatesAndChannelsTheCodecLacksMakeNoCoder) {
  EXPECT_EQ(GetVoiceCodecModule().CreateEncoder(44100, 1), nullptr);
  EXPECT_EQ(GetVoiceCodecModule().CreateDecoder(48000, 3), nullptr);
}

}  // namespace
