/*
 * Holds captured 16-bit samples in a ring between Feed, which writes them, and ReadVoice, which
 * takes the oldest first. One mutex guards the ring and the state, so the two may run on different
 * threads. Start and Stop only request a change: the next Feed with samples turns Starting into
 * Ok, and the next Feed of any kind turns Stopping into Stopped. Position is the running index of
 * the oldest sample held, and it also moves past samples that were dropped unread.
 */
#include "host/media/voice_capture.h"

#include <algorithm>
#include <cstring>

VoiceCapture::VoiceCapture(int32_t SampleRate, int32_t Channels) : SampleRate(SampleRate), Channels(Channels) {
  // Room for one second of interleaved samples, and at least one so that the modulo by the
  // capacity never divides by zero.
  Ring.SetCountZeroedElem(std::max(1, SampleRate * Channels), false);
}

bool VoiceCapture::Start() {
  std::lock_guard<std::mutex> Guard(Lock);
  if (DeviceFails) {
    State = VoiceCaptureState::Error;
    return false;
  }
  // A stop has to be completed by Feed before capture can start again.
  if (State == VoiceCaptureState::Stopping) return false;
  if (State == VoiceCaptureState::Ok || State == VoiceCaptureState::NoData || State == VoiceCaptureState::Starting)
    return true;
  State = VoiceCaptureState::Starting;
  return true;
}

void VoiceCapture::Stop() {
  std::lock_guard<std::mutex> Guard(Lock);
  if (State == VoiceCaptureState::Ok || State == VoiceCaptureState::NoData || State == VoiceCaptureState::Starting)
    State = VoiceCaptureState::Stopping;
}

void VoiceCapture::Reset() {
  std::lock_guard<std::mutex> Guard(Lock);
  // Counts the discarded samples as passed, so a reader sees a gap in the positions.
  Position += uint64_t(Count);
  Head = 0;
  Count = 0;
  Amplitude = 0.0f;
  if (State == VoiceCaptureState::Ok) State = VoiceCaptureState::NoData;
}

bool VoiceCapture::IsCapturing() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return State == VoiceCaptureState::Ok || State == VoiceCaptureState::NoData || State == VoiceCaptureState::Starting;
}

VoiceCaptureState VoiceCapture::GetState(uint32_t* OutBytes, uint32_t* OutSamples) const {
  std::lock_guard<std::mutex> Guard(Lock);
  if (OutBytes) *OutBytes = uint32_t(Count) * 2u;
  if (OutSamples) *OutSamples = uint32_t(Count);
  return State;
}

VoiceCaptureState VoiceCapture::ReadVoice(uint8_t* Out, uint32_t Room, uint32_t& OutBytes, uint64_t& OutPosition) {
  std::lock_guard<std::mutex> Guard(Lock);
  OutBytes = 0;
  OutPosition = Position;
  if (State != VoiceCaptureState::Ok && State != VoiceCaptureState::NoData) return State;
  // A null Out reads nothing and consumes nothing. An odd Room is rounded down: 5 bytes take 2
  // samples.
  const int32_t Samples = Out ? std::min(Count, int32_t(std::min<uint32_t>(Room / 2u, 0x7FFFFFFFu))) : 0;
  const int32_t Capacity = Ring.GetCount();
  int32_t Peak = 0;
  for (int32_t Index = 0; Index < Samples; ++Index) {
    // With a capacity of 4 and Head at 3, the first two samples come from slots 3 and 0.
    const int16_t Sample = Ring[(Head + Index) % Capacity];
    std::memcpy(Out + 2 * Index, &Sample, 2);
    // Widened before negating, as -32768 has no positive 16-bit counterpart; the resulting 32768
    // is why the amplitude is capped at 1.
    Peak = std::max(Peak, Sample < 0 ? -int32_t(Sample) : int32_t(Sample));
  }
  Head = (Head + Samples) % Capacity;
  Count -= Samples;
  Position += uint64_t(Samples);
  OutBytes = uint32_t(Samples) * 2u;
  // An empty read keeps the amplitude of the last one that returned samples.
  if (Samples > 0) Amplitude = std::min(1.0f, float(Peak) / 32767.0f);
  if (Count == 0) State = VoiceCaptureState::NoData;
  // A read that empties the ring still returns Ok for its samples; the next one reports NoData.
  return Samples > 0 ? VoiceCaptureState::Ok : State;
}

float VoiceCapture::GetAmplitude() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Amplitude;
}

void VoiceCapture::Feed(const int16_t* Samples, int32_t SampleCount) {
  std::lock_guard<std::mutex> Guard(Lock);
  // Checked before the arguments, so even an empty Feed completes the stop. Samples passed in this
  // call are not stored.
  if (State == VoiceCaptureState::Stopping) {
    Position += uint64_t(Count);
    Head = 0;
    Count = 0;
    State = VoiceCaptureState::Stopped;
    return;
  }
  if (!Samples || SampleCount <= 0) return;
  if (State != VoiceCaptureState::Ok && State != VoiceCaptureState::NoData && State != VoiceCaptureState::Starting)
    return;
  const int32_t Capacity = Ring.GetCount();
  for (int32_t Index = 0; Index < SampleCount; ++Index) {
    if (Count == Capacity) {
      // Full: the oldest sample goes (and the position moves past it).
      Head = (Head + 1) % Capacity;
      --Count;
      ++Position;
    }
    Ring[(Head + Count) % Capacity] = Samples[Index];
    ++Count;
  }
  State = VoiceCaptureState::Ok;
}

void VoiceCapture::SetDeviceFails(bool Fails) {
  std::lock_guard<std::mutex> Guard(Lock);
  DeviceFails = Fails;
  if (Fails) State = VoiceCaptureState::Error;
  else if (State == VoiceCaptureState::Error) State = VoiceCaptureState::Stopped;
}

std::unique_ptr<VoiceCapture> VoiceCaptureModule::CreateCapture(int32_t SampleRate, int32_t Channels, bool Flag) const {
  (void)Flag;
  // The constructor does not check its arguments, so rates and channel counts of zero or less are
  // turned away here.
  if (!Available || SampleRate <= 0 || Channels <= 0) return nullptr;
  return std::make_unique<VoiceCapture>(SampleRate, Channels);
}

VoiceCaptureModule& GetVoiceCaptureModule() {
  static VoiceCaptureModule Module;
  return Module;
}
