/*
 * Turns raw 16-bit voice into a run of length-prefixed Opus packets and back. VoiceCodecModule
 * creates a libopus state and hands it to a VoiceEncoder or VoiceDecoder, which destroys it in its
 * destructor. Both kinds of state carry history from frame to frame, so the frames of one stream
 * must pass through one object in order. Frame and buffer sizes come from the voice service's
 * values.
 */
#include "host/media/voice_codec.h"

#include <opus.h>

#include <cstring>

#include "host/media/audio_engine.h"

namespace {

// The raw data of one decode covers at most this many frames.
constexpr int32_t MaxDecodedFrames = 16;

}  // namespace

VoiceEncoder::~VoiceEncoder() { opus_encoder_destroy(State); }

// With 320-sample mono frames a frame is 640 bytes, so 1500 raw bytes give at most two packets; if
// both are written, 220 is returned and the caller keeps the last 220 bytes of Raw.
int32_t VoiceEncoder::Encode(const uint8_t* Raw, int32_t RawBytes, uint8_t* Out, int32_t& OutBytes) {
  const int32_t Room = OutBytes;
  OutBytes = 0;
  if (!Raw || RawBytes <= 0) return RawBytes > 0 ? RawBytes : 0;
  const int32_t FrameBytes = GetFrameBytes();
  int16_t Frame[5760 * 2];
  int32_t Taken = 0;
  // The length prefix takes two bytes and a packet needs at least one, so two bytes of room are
  // not enough.
  while (RawBytes - Taken >= FrameBytes && Room - OutBytes > 2) {
    std::memcpy(Frame, Raw + Taken, size_t(FrameBytes));
    const opus_int32 Written =
        opus_encode(State, Frame, FrameSamples, Out + OutBytes + 2, opus_int32(Room - OutBytes - 2));
    if (Written <= 0) break;
    Out[OutBytes] = uint8_t(Written & 0xFF);
    Out[OutBytes + 1] = uint8_t(Written >> 8);
    OutBytes += 2 + int32_t(Written);
    Taken += FrameBytes;
  }
  return RawBytes - Taken;
}

VoiceDecoder::~VoiceDecoder() { opus_decoder_destroy(State); }

int32_t VoiceDecoder::Decode(const uint8_t* Data, int32_t Size, uint8_t* Out, int32_t OutBytes) {
  if (!Data || Size <= 0 || !Out) return 0;
  int32_t Read = 0;
  int32_t Written = 0;
  // 120 ms at 48 kHz: the longest frame the codec has.
  int16_t Frame[5760 * 2];
  while (Size - Read >= 2) {
    const int32_t Length = int32_t(Data[Read]) | (int32_t(Data[Read + 1]) << 8);
    Read += 2;
    if (Length <= 0 || Length > Size - Read) break;
    // opus_decode counts samples per channel: 11520 for mono, 5760 for stereo.
    const int32_t MaxSamples = int32_t(sizeof(Frame) / sizeof(Frame[0])) / Channels;
    const int Samples = opus_decode(State, Data + Read, opus_int32(Length), Frame, MaxSamples, 0);
    Read += Length;
    if (Samples <= 0) break;
    const int32_t Bytes = Samples * Channels * 2;
    // A frame that does not fit is left out whole, so Out ends on a frame boundary.
    if (Bytes > OutBytes - Written) break;
    std::memcpy(Out + Written, Frame, size_t(Bytes));
    Written += Bytes;
  }
  return Written;
}

std::unique_ptr<VoiceEncoder> VoiceCodecModule::CreateEncoder(int32_t SampleRate, int32_t Channels) const {
  if (Channels < 1 || Channels > 2) return nullptr;
  int Error = OPUS_OK;
  OpusEncoder* State = opus_encoder_create(SampleRate, Channels, OPUS_APPLICATION_VOIP, &Error);
  if (!State || Error != OPUS_OK) return nullptr;
  const int32_t FrameSamples = GetVoiceServiceValues().FrameValue;
  // The frame must be one the codec takes (2.5 to 60 ms at this rate).
  const int32_t Min = SampleRate / 400;
  if (FrameSamples < Min || FrameSamples % Min != 0 || FrameSamples > SampleRate * 6 / 100) {
    // No VoiceEncoder owns the state yet, so it has to be destroyed here.
    opus_encoder_destroy(State);
    return nullptr;
  }
  return std::unique_ptr<VoiceEncoder>(new VoiceEncoder(State, FrameSamples, Channels));
}

std::unique_ptr<VoiceDecoder> VoiceCodecModule::CreateDecoder(int32_t SampleRate, int32_t Channels) const {
  if (Channels < 1 || Channels > 2) return nullptr;
  int Error = OPUS_OK;
  OpusDecoder* State = opus_decoder_create(SampleRate, Channels, &Error);
  if (!State || Error != OPUS_OK) return nullptr;
  return std::unique_ptr<VoiceDecoder>(new VoiceDecoder(State, Channels));
}

int32_t VoiceCodecModule::GetMaxCompressedSize() const { return GetVoiceServiceValues().MaxPacketSize; }

int32_t VoiceCodecModule::GetMaxRawSize() const {
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  // A frame value of 320 with one channel gives 16 * 320 * 1 * 2 = 10240 bytes.
  return MaxDecodedFrames * Values.FrameValue * Values.Channels * 2;
}

const VoiceCodecModule& GetVoiceCodecModule() {
  static const VoiceCodecModule Module;
  return Module;
}
