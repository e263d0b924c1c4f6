#include "online/actions/voice_engine.h"

#include <cfloat>

#include "core/containers/hashing.h"

#include "host/media/audio_engine.h"
#include "platform/performance_counter.h"

uint32_t VoiceTalkerKeyFuncs::HashKey(const UniqueIdKey& Key) {
  if (!Key.Id || !Key.Id->IsValid()) return 0xFFFFFFFFu;
  return HashMemoryBlock(Key.Id->GetBytes(), Key.Id->GetSize());
}

namespace {

// The common counts with the channel loops known, so that the frame loop
// vectorises.
template <int32_t InChannels, int32_t OutChannels>
void MixFixedChannels(const float* __restrict In, float* __restrict Out, int32_t Frames, float Gain) {
  for (int32_t Frame = 0; Frame < Frames; ++Frame) {
    float Sum = 0.0f;
    for (int32_t K = 0; K < InChannels; ++K) Sum += Gain * In[Frame * InChannels + K];
    for (int32_t C = 0; C < OutChannels; ++C) Out[Frame * OutChannels + C] = Sum;
  }
}

}  // namespace

void MixChannels(const float* In, float* Out, int32_t Frames, int32_t InChannels, int32_t OutChannels) {
  if (!Out || Frames <= 0 || OutChannels <= 0 || (!In && InChannels > 0)) return;
  float Gain = InChannels > 0 ? float(OutChannels) / float(InChannels) : 0.0f;
  if (Gain > MixChannelsMaxGain) Gain = MixChannelsMaxGain;
  if (Gain < 0.0f) Gain = 0.0f;
  if (InChannels == 2 && OutChannels == 1) return MixFixedChannels<2, 1>(In, Out, Frames, Gain);
  if (InChannels == 1 && OutChannels == 2) return MixFixedChannels<1, 2>(In, Out, Frames, Gain);
  for (int32_t Frame = 0; Frame < Frames; ++Frame) {
    float Sum = 0.0f;
    for (int32_t K = 0; K < InChannels; ++K) Sum += Gain * In[Frame * InChannels + K];
    for (int32_t C = 0; C < OutChannels; ++C) Out[Frame * OutChannels + C] = Sum;
  }
}

RemoteVoiceTalker::RemoteVoiceTalker() {
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  Decoder = GetVoiceCodecModule().CreateDecoder(Values.SampleRate, Values.Channels);
  FrameBytes = 2 * Values.FrameValue;
  QueueBytes = 10 * Values.FrameValue;
}

double VoiceEngine::Now() { return double(ReadPerformanceCounter()) * SecondsPerCount; }

RemoteVoiceTalker* VoiceEngine::FindRemoteTalker(const OnlineUniqueIdRef& Talker) {
  TalkerRef* Found = RemoteTalkers.Find(UniqueIdKey(Talker));
  return Found ? Found->Get() : nullptr;
}

int32_t VoiceEngine::SubmitRemoteVoice(const OnlineUniqueIdRef& Talker, const uint8_t* Data, int32_t& Size,
                                       uint64_t Position) {
  TalkerRef& Record = RemoteTalkers.FindOrAdd(UniqueIdKey(Talker));
  if (!Record) Record = TalkerRef(new RemoteVoiceTalker());
  RemoteVoiceTalker& Remote = *Record;
  Remote.LastReceiveTime = Now();
  DecodeBuffer.SetCountZeroedElem(GetVoiceCodecModule().GetMaxRawSize(), false);
  const int32_t Bytes =
      Remote.Decoder && Data && Size > 0
          ? Remote.Decoder->Decode(Data, Size, DecodeBuffer.GetData(), DecodeBuffer.GetCount())
          : 0;
  if (Bytes == 0) {
    Size = 0;
    return 0;
  }
  if (!Remote.Playback) {
    Remote.Playback = std::make_unique<VoicePlaybackComponent>();
    int32_t Rate = 0;
    Remote.Playback->InitSynth(Rate);
    Remote.Playback->ResetJitterBuffer(0, PlaybackSlots, PlaybackDelaySeconds);
    Remote.Started = 0;
  }
  if (!Remote.Started) {
    Remote.Playback->RestartJitterBuffer(int64_t(Position));
    Remote.Started = 1;
  }
  SampleCounter += Bytes / 2;
  Remote.Playback->EnqueueSamples(reinterpret_cast<const int16_t*>(DecodeBuffer.GetData()), Bytes,
                                  SampleCounter);
  return 0;
}

void VoiceEngine::SetRemoteAmplitude(const OnlineUniqueIdRef& Talker, float Value) {
  if (RemoteVoiceTalker* Record = FindRemoteTalker(Talker)) Record->Amplitude = Value;
}

void VoiceEngine::ResetTalker(RemoteVoiceTalker& Talker) {
  // The largest float: a reset talker does not expire again.
  Talker.LastReceiveTime = double(FLT_MAX);
  Talker.Started = 0;
  Talker.Playback.reset();
}

int32_t VoiceEngine::UnregisterRemoteTalker(const OnlineUniqueIdRef& Talker) {
  if (RemoteVoiceTalker* Record = FindRemoteTalker(Talker)) ResetTalker(*Record);
  RemoteTalkers.Remove(UniqueIdKey(Talker));
  return 0;
}

void VoiceEngine::OnAudioDeviceChanged() {
  DeviceChangeFlag.store(1, std::memory_order_release);
  DeviceChangeTime.store(Now(), std::memory_order_release);
}

void VoiceEngine::Tick(float DeltaSeconds) {
  (void)DeltaSeconds;
  const double Time = Now();
  for (auto& Pair : RemoteTalkers) {
    RemoteVoiceTalker& Talker = *Pair.Value;
    const bool Starved = Talker.Started && (!Talker.Playback || Talker.Playback->IsBufferStarved());
    if (Starved || Time - Talker.LastReceiveTime >= IdleSeconds) ResetTalker(Talker);
  }
  if (DeviceChangeFlag.load(std::memory_order_acquire)) DeferredDeviceStep();
}

void VoiceEngine::DeferredDeviceStep() {
  if (Now() - DeviceChangeTime.load(std::memory_order_acquire) < DeviceChangeDelay) return;
  for (auto& Pair : RemoteTalkers) ResetTalker(*Pair.Value);
  RemoteTalkers.Empty();
  DeviceChangeFlag.store(0, std::memory_order_release);
}
