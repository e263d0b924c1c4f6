#include "online/actions/voice_engine.h"

#include <immintrin.h>

#include <cfloat>

#include "core/containers/hashing.h"

#include "host/media/audio_engine.h"
#include "platform/cpu_id.h"
#include "platform/performance_counter.h"

uint32_t VoiceTalkerKeyFuncs::HashKey(const UniqueIdKey& Key) {
  if (!Key.Id || !Key.Id->IsValid()) return 0xFFFFFFFFu;
  return HashMemoryBlock(Key.Id->GetBytes(), Key.Id->GetSize());
}

bool MixChannelsPlainOnlyForTesting = false;

namespace {

// The common counts with the channel loops known, so that the frame loop
// vectorises. The AVX2 body is the same loop compiled for wider lanes: each
// frame's sum takes the same operations in the same order, so both bodies
// give the same bits.
#define MIX_FRAME_LOOP                                                                   \
  for (int32_t Frame = 0; Frame < Frames; ++Frame) {                                     \
    float Sum = 0.0f;                                                                    \
    for (int32_t K = 0; K < InChannels; ++K) Sum += Gain * In[Frame * InChannels + K];   \
    for (int32_t C = 0; C < OutChannels; ++C) Out[Frame * OutChannels + C] = Sum;        \
  }

template <int32_t InChannels, int32_t OutChannels>
void MixFixedChannelsPlain(const float* __restrict In, float* __restrict Out, int32_t Frames, float Gain) {
  MIX_FRAME_LOOP
}

template <int32_t InChannels, int32_t OutChannels>
__attribute__((target("avx2"))) void MixFixedChannelsAvx2(const float* __restrict In, float* __restrict Out,
                                                          int32_t Frames, float Gain) {
  MIX_FRAME_LOOP
}
#undef MIX_FRAME_LOOP

// Two channels into one, eight frames a step: the pairs are split into their
// first and second samples, and each frame's sum is (0 + g * first) +
// g * second, as the frame loop computes it.
template <>
__attribute__((target("avx2"))) void MixFixedChannelsAvx2<2, 1>(const float* __restrict In, float* __restrict Out,
                                                                int32_t Frames, float Gain) {
  const __m256 G = _mm256_set1_ps(Gain);
  const __m256 Zero = _mm256_setzero_ps();
  int32_t Frame = 0;
  for (; Frame + 8 <= Frames; Frame += 8) {
    const __m256 A = _mm256_loadu_ps(In + 2 * Frame);      // frames 0..3
    const __m256 B = _mm256_loadu_ps(In + 2 * Frame + 8);  // frames 4..7
    // Within each 128-bit half: first samples, then second samples; the
    // halves' order is put right after.
    const __m256 First = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(A, B, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
    const __m256 Second = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(A, B, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
    const __m256 Sum = _mm256_add_ps(_mm256_add_ps(Zero, _mm256_mul_ps(G, First)), _mm256_mul_ps(G, Second));
    _mm256_storeu_ps(Out + Frame, Sum);
  }
  for (; Frame < Frames; ++Frame) {
    float Sum = 0.0f;
    Sum += Gain * In[2 * Frame];
    Sum += Gain * In[2 * Frame + 1];
    Out[Frame] = Sum;
  }
}

template <int32_t InChannels, int32_t OutChannels>
void MixFixedChannels(const float* In, float* Out, int32_t Frames, float Gain) {
  static const bool Wide = CpuRunsAvx2AndF16c();
  if (Wide && !MixChannelsPlainOnlyForTesting) return MixFixedChannelsAvx2<InChannels, OutChannels>(In, Out, Frames, Gain);
  MixFixedChannelsPlain<InChannels, OutChannels>(In, Out, Frames, Gain);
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
