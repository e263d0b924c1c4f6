#pragma once
// The voice codec of the audio engine, on libopus (voice mode).
//
// Raw voice is 16-bit signed interleaved samples. The encoder compresses
// whole frames of the voice service's frame value; what is left of a frame
// stays with the caller (Encode reports how many raw bytes it did not
// take). Its output is a run of frames, each a 2-byte little-endian length
// and that many compressed bytes; the decoder reads the same run and stops
// at the first frame that is cut short or does not decode. Neither side
// writes past the room it is given.
#include <cstdint>
#include <memory>

struct OpusEncoder;
struct OpusDecoder;

class VoiceEncoder {
 public:
  ~VoiceEncoder();
  VoiceEncoder(const VoiceEncoder&) = delete;
  VoiceEncoder& operator=(const VoiceEncoder&) = delete;
  // Compresses whole frames of Raw into Out (room OutBytes, set to the bytes
  // written). Returns the raw bytes not consumed (the last partial frame,
  // and any frames that found no room).
  int32_t Encode(const uint8_t* Raw, int32_t RawBytes, uint8_t* Out, int32_t& OutBytes);
  int32_t GetFrameBytes() const { return FrameSamples * Channels * 2; }

 private:
  friend class VoiceCodecModule;
  VoiceEncoder(OpusEncoder* State, int32_t FrameSamples, int32_t Channels)
      : State(State), FrameSamples(FrameSamples), Channels(Channels) {}
  OpusEncoder* State;
  int32_t FrameSamples;
  int32_t Channels;
};

class VoiceDecoder {
 public:
  ~VoiceDecoder();
  VoiceDecoder(const VoiceDecoder&) = delete;
  VoiceDecoder& operator=(const VoiceDecoder&) = delete;
  // Decodes the frames of Data into 16-bit samples in Out (room OutBytes);
  // returns the bytes written (0 when nothing decoded).
  int32_t Decode(const uint8_t* Data, int32_t Size, uint8_t* Out, int32_t OutBytes);

 private:
  friend class VoiceCodecModule;
  VoiceDecoder(OpusDecoder* State, int32_t Channels) : State(State), Channels(Channels) {}
  OpusDecoder* State;
  int32_t Channels;
};

class VoiceCodecModule {
 public:
  // Null for a rate or channel count the codec does not take.
  std::unique_ptr<VoiceEncoder> CreateEncoder(int32_t SampleRate, int32_t Channels) const;
  std::unique_ptr<VoiceDecoder> CreateDecoder(int32_t SampleRate, int32_t Channels) const;
  // The largest compressed output of one encode, and the largest raw
  // output of one decode, at the voice service's values.
  int32_t GetMaxCompressedSize() const;
  int32_t GetMaxRawSize() const;
};

const VoiceCodecModule& GetVoiceCodecModule();
