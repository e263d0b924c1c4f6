#pragma once
// Voice capture of the audio engine: a capture object per user that takes
// 16-bit samples fed by tests (or a test audio thread) as a microphone
// would deliver them, and the voice module that makes capture objects.
//
// States (VoiceCaptureState): a new capture is Stopped; Start makes it
// Starting until its first samples arrive (then Ok); a read that takes the
// last buffered samples leaves it NoData until more arrive. Stop makes a
// running capture Stopping until the device's next step acknowledges it
// (that step's samples and what was buffered are dropped): only then is it
// Stopped and can start again. Reset drops what is buffered; a device
// failure (tests) is Error until cleared.
//
// Every read reports the sample position of its first sample (the count of
// samples the capture took before it) and the level of what it read (the
// peak magnitude, 0 to 1).
//
// Threads: Feed may run on any thread (the audio thread); every operation
// takes the capture's lock.
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/containers/dyn_array.h"

enum class VoiceCaptureState : int32_t {
  Unknown = 0,
  Stopped = 1,
  Ok = 2,
  NoData = 3,
  Starting = 4,
  Stopping = 5,
  Error = 6,
};

class VoiceCapture {
 public:
  // Capacity: the samples held before the oldest are dropped (one second).
  VoiceCapture(int32_t SampleRate, int32_t Channels);
  VoiceCapture(const VoiceCapture&) = delete;
  VoiceCapture& operator=(const VoiceCapture&) = delete;

  // False while the device fails (SetDeviceFails) or while Stopping.
  bool Start();
  void Stop();
  // Drops the buffered samples; a running capture waits for new ones.
  void Reset();
  bool IsCapturing() const;
  // The state; OutBytes (when given) gets the raw bytes a read would take,
  // OutSamples the samples.
  VoiceCaptureState GetState(uint32_t* OutBytes = nullptr, uint32_t* OutSamples = nullptr) const;
  // Copies at most Room bytes of whole samples into Out; OutBytes gets the
  // count, OutPosition the position of the first. Reads only while running
  // (Ok or NoData). Returns Ok when it gave samples, else the state.
  VoiceCaptureState ReadVoice(uint8_t* Out, uint32_t Room, uint32_t& OutBytes, uint64_t& OutPosition);
  // The level of the last read (0 to 1).
  float GetAmplitude() const;

  // The device's step: Count interleaved samples, taken while running (a
  // full buffer drops its oldest). While Stopping it completes the stop.
  void Feed(const int16_t* Samples, int32_t Count);
  // Tests: the device fails (Error, Start refused) until cleared.
  void SetDeviceFails(bool Fails);

  int32_t GetSampleRate() const { return SampleRate; }
  int32_t GetChannels() const { return Channels; }

 private:
  int32_t SampleRate;
  int32_t Channels;
  mutable std::mutex Lock;
  VoiceCaptureState State = VoiceCaptureState::Stopped;
  bool DeviceFails = false;
  DynArray<int16_t> Ring;
  int32_t Head = 0;
  int32_t Count = 0;
  // Samples taken out of the ring (read or dropped): the next read's position.
  uint64_t Position = 0;
  float Amplitude = 0.0f;
};

// The voice module: makes capture objects while it is available.
class VoiceCaptureModule {
 public:
  // Null while the module is unavailable, or for a rate or channel count
  // that is not positive. Flag is the caller's (kept for callers).
  std::unique_ptr<VoiceCapture> CreateCapture(int32_t SampleRate, int32_t Channels, bool Flag) const;
  bool IsAvailable() const { return Available; }
  // Tests: the module is (un)available.
  void SetAvailable(bool Value) { Available = Value; }

 private:
  bool Available = true;
};

VoiceCaptureModule& GetVoiceCaptureModule();
