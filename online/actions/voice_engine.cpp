/*
 * Runs voice chat for one local talker and a map of remote ones. Captured audio goes through
 * ReadLocalVoice, which encodes it for the caller and keeps the raw bytes the encoder left; remote
 * packets enter through SubmitRemoteVoice, which decodes them into a playback component per
 * talker. Those components feed a shared patch, from which the audio taps read, converting channel
 * counts with MixChannels. Init must succeed before a local talker can be registered, and Tick
 * must run regularly, since it retires idle talkers and carries out the restart after a device
 * change.
 */
#include "online/actions/voice_engine.h"

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "core/containers/hashing.h"

#include "host/media/audio_engine.h"
#include "host/startup/settings.h"
#include "host/world/engine_object.h"
#include "host/world/world.h"
#include "host/startup/startup_variables.h"
#include "online/actions/online_actions_declarations.h"
#include "host/text/text.h"
#include "online/actions/online_helpers.h"
#include "platform/cpu_id.h"
#include "platform/performance_counter.h"

// Hashes the id's bytes, not its address, so two id objects with the same content find the same
// talker. Null and invalid ids share one fixed hash, which also keeps GetBytes from being called
// on them.
uint32_t VoiceTalkerKeyFuncs::HashKey(const UniqueIdKey& Key) {
  if (!Key.Id || !Key.Id->IsValid()) return 0xFFFFFFFFu;
  return HashMemoryBlock(Key.Id->GetBytes(), Key.Id->GetSize());
}

// The two test switches are read on every mix, unlike the processor checks, which are made once; a
// test can therefore compare the bodies within one process.
bool MixChannelsPlainOnlyForTesting = false;
bool MixChannelsAvx2AtMostForTesting = false;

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

// The __restrict pointers promise that In and Out do not overlap, so an in-place mix is not
// allowed here or in the wider bodies.
template <int32_t InChannels, int32_t OutChannels>
void MixFixedChannelsPlain(const float* __restrict In, float* __restrict Out, int32_t Frames, float Gain) {
  MIX_FRAME_LOOP
}

// Needs a processor with AVX2. It is reached through MixFixedChannels, which checks for it, and
// from the tail of the 512-bit one-into-two mix.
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
  // Adding to zero first matters for the bits: two products of -0.0 would sum to -0.0 by
  // themselves, but to +0.0 when the sum starts at +0.0, as it does in the frame loop.
  const __m256 Zero = _mm256_setzero_ps();
  int32_t Frame = 0;
  for (; Frame + 8 <= Frames; Frame += 8) {
    // Loaded half by half, A holds frames 0, 1 and 4, 5 and B frames 2, 3
    // and 6, 7, so that one in-lane shuffle each puts the first and the
    // second samples in frame order, with no lane-crossing permute after.
    const float* I = In + 2 * Frame;
    const __m256 A = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(I)), _mm_loadu_ps(I + 8), 1);
    const __m256 B = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(I + 4)), _mm_loadu_ps(I + 12), 1);
    // Numbering the sixteen samples from 0, A holds 0-3 and 8-11 and B holds 4-7 and 12-15. This
    // picks 0, 2, 4, 6 in the low lane and 8, 10, 12, 14 in the high one; the next line picks the
    // odd samples the same way.
    const __m256 First = _mm256_shuffle_ps(A, B, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 Second = _mm256_shuffle_ps(A, B, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 Sum = _mm256_add_ps(_mm256_add_ps(Zero, _mm256_mul_ps(G, First)), _mm256_mul_ps(G, Second));
    _mm256_storeu_ps(Out + Frame, Sum);
  }
  // The last 0 to 7 frames take the same operations one at a time, so a frame's result does not
  // depend on where it falls in the buffer.
  for (; Frame < Frames; ++Frame) {
    float Sum = 0.0f;
    Sum += Gain * In[2 * Frame];
    Sum += Gain * In[2 * Frame + 1];
    Out[Frame] = Sum;
  }
}

// The same two mixes in 512-bit lanes. Two into one: the first and second
// samples of sixteen pairs are gathered from two loads, and each frame's
// sum is (0 + g * first) + g * second; two such steps a turn, and the last
// frames in one masked step rather than the narrower body. One into two:
// each frame's 0 + g * sample is written twice, in place.
template <int32_t InChannels, int32_t OutChannels>
void MixFixedChannelsAvx512(const float* In, float* Out, int32_t Frames, float Gain);

// The first Count (1 to 16) frames of two into one; the lanes past them
// are read as zero and not written, so a short run at either end takes the
// same operations as the frames between.
__attribute__((target("avx512f"))) inline void MixSixteenPairs(const float* __restrict In, float* __restrict Out,
                                                               __m512 G, __m512i Firsts, __m512i Seconds,
                                                               int32_t Count) {
  // One bit for each input sample, two a frame. A Count of 5 gives 0x3FF here and 0x1F for the
  // output lanes. The shift is done in 64 bits because a Count of 16 shifts by 32.
  const uint64_t Pairs = (uint64_t(1) << (2 * Count)) - 1u;
  const __mmask16 Lanes = __mmask16((1u << Count) - 1u);
  const __m512 A = _mm512_maskz_loadu_ps(__mmask16(Pairs), In);
  // The upper half of the mask covers samples 16 to 31. For a Count of 8 or less it is zero, and a
  // masked load does not touch the memory of lanes that are off, so nothing past the input is
  // read.
  const __m512 B = _mm512_maskz_loadu_ps(__mmask16(Pairs >> 16), In + 16);
  const __m512 First = _mm512_permutex2var_ps(A, Firsts, B);
  const __m512 Second = _mm512_permutex2var_ps(A, Seconds, B);
  _mm512_mask_storeu_ps(Out, Lanes,
                        _mm512_add_ps(_mm512_add_ps(_mm512_setzero_ps(), _mm512_mul_ps(G, First)), _mm512_mul_ps(G, Second)));
}

template <>
__attribute__((target("avx512f"))) void MixFixedChannelsAvx512<2, 1>(const float* __restrict In,
                                                                    float* __restrict Out, int32_t Frames,
                                                                    float Gain) {
  const __m512 G = _mm512_set1_ps(Gain);
  const __m512 Zero = _mm512_setzero_ps();
  // In the two-source permute, indices 0 to 15 select from the first load and 16 to 31 from the
  // second. The even indices therefore gather the first sample of each of sixteen pairs, and the
  // odd ones below the second.
  const __m512i Firsts = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i Seconds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  int32_t Frame = 0;
  // As an example, 55 frames take one turn of 32 here, one step of 16 below and a masked step for
  // the last 7.
  for (; Frame + 32 <= Frames; Frame += 32) {
    const float* I = In + 2 * Frame;
    const __m512 A0 = _mm512_loadu_ps(I), B0 = _mm512_loadu_ps(I + 16);
    const __m512 A1 = _mm512_loadu_ps(I + 32), B1 = _mm512_loadu_ps(I + 48);
    const __m512 Sum0 = _mm512_add_ps(_mm512_add_ps(Zero, _mm512_mul_ps(G, _mm512_permutex2var_ps(A0, Firsts, B0))),
                                      _mm512_mul_ps(G, _mm512_permutex2var_ps(A0, Seconds, B0)));
    const __m512 Sum1 = _mm512_add_ps(_mm512_add_ps(Zero, _mm512_mul_ps(G, _mm512_permutex2var_ps(A1, Firsts, B1))),
                                      _mm512_mul_ps(G, _mm512_permutex2var_ps(A1, Seconds, B1)));
    _mm512_storeu_ps(Out + Frame, Sum0);
    _mm512_storeu_ps(Out + Frame + 16, Sum1);
  }
  if (Frame + 16 <= Frames) {
    MixSixteenPairs(In + 2 * Frame, Out + Frame, G, Firsts, Seconds, 16);
    Frame += 16;
  }
  if (Frame < Frames)
    MixSixteenPairs(In + 2 * Frame, Out + Frame, G, Firsts, Seconds, Frames - Frame);
}

template <>
__attribute__((target("avx512f"))) void MixFixedChannelsAvx512<1, 2>(const float* __restrict In,
                                                                    float* __restrict Out, int32_t Frames,
                                                                    float Gain) {
  const __m512 G = _mm512_set1_ps(Gain);
  const __m512 Zero = _mm512_setzero_ps();
  // Low repeats each of the first eight sums and High each of the last eight, so sums s0, s1, s2
  // come out as s0, s0, s1, s1, s2, s2. Both output channels carry the same value.
  const __m512i Low = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
  const __m512i High = _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
  int32_t Frame = 0;
  for (; Frame + 16 <= Frames; Frame += 16) {
    const __m512 Sum = _mm512_add_ps(Zero, _mm512_mul_ps(G, _mm512_loadu_ps(In + Frame)));
    _mm512_storeu_ps(Out + 2 * Frame, _mm512_permutex2var_ps(Sum, Low, Sum));
    _mm512_storeu_ps(Out + 2 * Frame + 16, _mm512_permutex2var_ps(Sum, High, Sum));
  }
  // Up to 15 frames remain and go to the AVX2 body, which is why the 512-bit path also requires
  // AVX2 support.
  MixFixedChannelsAvx2<1, 2>(In + Frame, Out + 2 * Frame, Frames - Frame, Gain);
}

template <int32_t InChannels, int32_t OutChannels>
void MixFixedChannels(const float* In, float* Out, int32_t Frames, float Gain) {
  // Function statics are initialised once for each pair of channel counts, and C++ makes that
  // initialisation thread-safe, so later mixes pay only for reading the flags.
  static const bool Wide = CpuRunsAvx2AndF16c();
  static const bool Widest = Wide && __builtin_cpu_supports("avx512f");
  if (Widest && !MixChannelsPlainOnlyForTesting && !MixChannelsAvx2AtMostForTesting)
    return MixFixedChannelsAvx512<InChannels, OutChannels>(In, Out, Frames, Gain);
  if (Wide && !MixChannelsPlainOnlyForTesting) return MixFixedChannelsAvx2<InChannels, OutChannels>(In, Out, Frames, Gain);
  MixFixedChannelsPlain<InChannels, OutChannels>(In, Out, Frames, Gain);
}

// Any other counts, frame by frame.
// Each input sample's share of an output sample: the channel ratio, within
// 0..MixChannelsMaxGain. Constant for constant counts, so the common mixes
// wait on no division.
constexpr float MixGain(int32_t InChannels, int32_t OutChannels) {
  // Before the cap, two into one gives 0.5, so samples 0.4 and 0.2 mix to 0.3, their average; one
  // into two gives 2. No input channels gives 0 instead of a division by zero.
  float Gain = InChannels > 0 ? float(OutChannels) / float(InChannels) : 0.0f;
  if (Gain > MixChannelsMaxGain) Gain = MixChannelsMaxGain;
  if (Gain < 0.0f) Gain = 0.0f;
  return Gain;
}

// Folds each frame to a single sum and writes it to all output channels. Equal counts are not a
// copy: two into two at gain 1 puts left plus right in both outputs, and AudioTap::Read does not
// come here for matching counts. With no input channels the inner loop is skipped and the output
// is silence.
__attribute__((noinline)) void MixChannelsGeneral(const float* In, float* Out, int32_t Frames, int32_t InChannels,
                                                  int32_t OutChannels) {
  const float Gain = MixGain(InChannels, OutChannels);
  for (int32_t Frame = 0; Frame < Frames; ++Frame) {
    float Sum = 0.0f;
    for (int32_t K = 0; K < InChannels; ++K) Sum += Gain * In[Frame * InChannels + K];
    for (int32_t C = 0; C < OutChannels; ++C) Out[Frame * OutChannels + C] = Sum;
  }
}

}  // namespace

// Out must have room for Frames * OutChannels samples and must not overlap In. Bad arguments
// return without writing, so the caller's buffer then keeps its old content. A null In is accepted
// when InChannels is zero, since no sample is read from it.
void MixChannels(const float* In, float* Out, int32_t Frames, int32_t InChannels, int32_t OutChannels) {
  if (!Out || Frames <= 0 || OutChannels <= 0 || (!In && InChannels > 0)) return;
  if (InChannels == 2 && OutChannels == 1) return MixFixedChannels<2, 1>(In, Out, Frames, MixGain(2, 1));
  if (InChannels == 1 && OutChannels == 2) return MixFixedChannels<1, 2>(In, Out, Frames, MixGain(1, 2));
  MixChannelsGeneral(In, Out, Frames, InChannels, OutChannels);
}

RemoteTalkerRecord::RemoteTalkerRecord() {
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  Decoder = GetVoiceCodecModule().CreateDecoder(Values.SampleRate, Values.Channels);
  // The queue holds five frames' worth: a FrameValue of 320 gives 640 bytes a frame and 3200 for
  // the queue.
  FrameBytes = 2 * Values.FrameValue;
  QueueBytes = 10 * Values.FrameValue;
  std::lock_guard<std::mutex> Guard(Lock);
  QueuedData.SetCapacityElem(QueueBytes);
}

RemoteTalkerRecord::RemoteTalkerRecord(RemoteTalkerRecord&& Other) noexcept
    : FrameBytes(std::exchange(Other.FrameBytes, 0)),
      QueueBytes(std::exchange(Other.QueueBytes, 0)),
      LastReceiveTime(std::exchange(Other.LastReceiveTime, 0.0)),
      Decoder(std::move(Other.Decoder)),
      Playback(std::exchange(Other.Playback, WeakObjectReference())),
      Amplitude(std::exchange(Other.Amplitude, 0.0f)) {
  // A mutex cannot be moved, so the new record has its own. Locking the source's is enough,
  // because no other thread can know of a record still under construction.
  std::lock_guard<std::mutex> Guard(Other.Lock);
  QueuedData = std::move(Other.QueuedData);
  // Leaves the source with a plainly empty queue to match its zeroed sizes, whatever the array's
  // move left behind.
  Other.QueuedData = DynArray<uint8_t>();
}

// Hash must be the value VoiceTalkerKeyFuncs::HashKey gives for Key; with another one the record
// would be filed where a later lookup by key does not search.
RemoteTalkerRecord* FindOrAddTalkerState(RemoteTalkerMap& Map, uint32_t Hash, const UniqueIdKey& Key) {
  return &Map.FindOrAddByHash(Hash, Key);
}

double VoiceEngine::Now() { return double(ReadPerformanceCounter()) * SecondsPerCount; }

// A null Source is allowed, but Init then returns false.
VoiceEngine::VoiceEngine(const VoiceEngineSource* Source) : Source(Source) {
  // The host's stop-everything broadcast reaches every live engine.
  GetSubscriberClassDelegates().AddObject(this, &VoiceEngine::StopAllRemotePlayback);
  if (Source) SourceId = Source->GetVoiceSourceId();
}

// The outside callers are cut off first: the broadcast and the device notifier both hold a pointer
// to this engine. The talkers are reset while the engine's members still exist, because their
// playback components point at Patch and their finished listeners capture this.
VoiceEngine::~VoiceEngine() {
  if (CaptureActive && Capture) Capture->Stop();
  GetSubscriberClassDelegates().RemoveObject(this);
  if (InListenerRegistry) AudioDeviceNotifier::Unregister(*this);
  for (auto& Pair : RemoteTalkers) ResetTalker(Pair.Value);
}

// Sets up the stream from the device's own index and buffer size and starts it. A missing device
// manager or stream leaves a tap without a stream, which can still be kept and destroyed normally.
AudioTap::AudioTap(const String& DeviceName, float SampleRate, int32_t Channels) : TapChannels(Channels) {
  AudioDeviceManager* Manager = GetAudioDeviceManager();
  Stream = Manager ? Manager->CreateStream() : nullptr;
  if (!Stream) return;
  Stream->Initialize();
  AudioStreamParameters Wanted = StreamParameters;
  Wanted.DeviceIndex = Stream->GetDeviceIndex(DeviceName);
  Wanted.FramesPerBuffer = Stream->GetBufferSize(DefaultFramesPerBuffer);
  Wanted.Mode = 3;
  // The stream holds the tap's address, so a tap must not move while the stream lives. The engine
  // keeps its taps behind unique pointers, and growing the Taps array leaves them in place.
  Wanted.Callback = this;
  Wanted.SampleRate = int32_t(SampleRate);
  Wanted.Reserved = 0;
  StreamParameters = Wanted;
  // A stream that does not open is kept, unstarted: the tap reads nothing.
  if (!Stream->Open(StreamParameters)) return;
  Manager->AddOpenedStream(Stream.get());
  Stream->GetDeviceInfo(DeviceInfo);
  Stream->StartDevice();
  Stream->StartCallbacks();
}

// The stream is stopped before the patch output is dropped, since it has this tap as its callback.
// The reset then takes the lock that Read holds.
AudioTap::~AudioTap() {
  if (Stream) {
    Stream->StopDevice();
    Stream->StopCallbacks();
  }
  std::lock_guard<std::mutex> Guard(Lock);
  PatchOutput.Reset();
}

// Swaps the output under the lock Read holds, so a read in progress finishes with the output it
// began with.
void AudioTap::SetPatchOutput(const SharedRef<AudioPatchOutput>& Output) {
  std::lock_guard<std::mutex> Guard(Lock);
  PatchOutput = Output;
}

// Fills Out with Count samples in any case, from the patch or with silence. Count is in samples,
// not frames: 1025 samples for a two-channel tap make 512 frames, and the odd last sample becomes
// zero.
void AudioTap::Read(float* Out, int32_t Count) {
  if (!Out || Count <= 0) return;
  std::lock_guard<std::mutex> Guard(Lock);
  const int32_t Frames = TapChannels > 0 ? Count / TapChannels : 0;
  int32_t Written = 0;
  // A request is met whole or not at all. With too few frames waiting nothing is popped, so they
  // stay for a later read while this one gives silence.
  if (PatchOutput && Frames > 0 && PatchOutput->GetAvailableFrames() >= Frames) {
    const int32_t From = PatchOutput->GetChannels();
    if (From == TapChannels) {
      PatchOutput->PopFrames(Out, Frames);
    } else {
      // The popped frames have the patch's channel count, so they need a buffer of their own size:
      // 512 frames of 6 channels take 3072 samples here even when Out holds 1024.
      ConvertBuffer.SetCountZeroedElem(Frames * From, false);
      PatchOutput->PopFrames(ConvertBuffer.GetData(), Frames);
      MixChannels(ConvertBuffer.GetData(), Out, Frames, From, TapChannels);
    }
    Written = Frames * TapChannels;
  }
  std::fill(Out + Written, Out + Count, 0.0f);
}

namespace {

// The taps setting, found once.
void SetVoiceTapsSetting(const char16_t* Text) {
  // The lookup result is kept even when it is null: if the setting is not registered at the first
  // call, later calls do nothing either.
  static SettingEntry* const Found = GetSettingsRegistry().FindByName(VoiceTapsSettingName);
  if (Found) Found->SetFromText(Text, 0x2000000u);
}

}  // namespace

SharedRef<AudioPatchOutput> VoiceEngine::MakePatchOutput() {
  return Patch.AddNewOutput(PatchOutputFrames, PatchOutputGain);
}

// The engine owns the tap; the returned pointer is good until RemoveAllAudioTaps or the engine's
// destruction. Unlike CreateAudioTapWithChannels, this leaves the taps setting as it is.
AudioTap* VoiceEngine::CreateAudioTap(const String& DeviceName) {
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  auto Tap = std::make_unique<AudioTap>(DeviceName, float(Values.SampleRate), Values.Channels);
  Tap->SetPatchOutput(MakePatchOutput());
  Taps.Add(std::move(Tap));
  return Taps.Last().get();
}

// Turns the taps setting on before making the tap. The channel count is the caller's, while the
// sample rate still comes from the voice service, and Read converts where the patch's count
// differs.
AudioTap* VoiceEngine::CreateAudioTapWithChannels(const String& DeviceName, int32_t Channels) {
  SetVoiceTapsSetting(u"1");
  auto Tap = std::make_unique<AudioTap>(DeviceName, float(GetVoiceServiceValues().SampleRate), Channels);
  Tap->SetPatchOutput(MakePatchOutput());
  Taps.Add(std::move(Tap));
  return Taps.Last().get();
}

// Emptying the array destroys the taps, each of which stops its stream, so pointers handed out by
// the create methods are dead afterwards.
void VoiceEngine::RemoveAllAudioTaps() {
  SetVoiceTapsSetting(u"0");
  Taps.Empty();
}

void MakeSharedVoiceEngine(const VoiceEngineSource* Source, SharedRef<VoiceEngine>& Out) {
  Out = SharedRef<VoiceEngine>(new VoiceEngine(Source));
}

// Makes the capture object and sizes the buffers; the encoder waits for RegisterLocalTalker.
// Returns false with voice mode off, no source, no capture module or no capture, and these tests
// come before the engine registers for device changes.
bool VoiceEngine::Init(int32_t LocalTalkers) {
  if (!Source || Source->IsVoiceModeOff()) return false;
  const VoiceCaptureModule& Module = GetVoiceCaptureModule();
  if (!Module.IsAvailable()) return false;
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  Capture = Module.CreateCapture(Values.SampleRate, Values.Channels, false);
  if (!Capture) return false;
  CaptureState = int32_t(Capture->GetState());
  // Device changes restart capture and playback (the deferred step).
  if (!InListenerRegistry) AudioDeviceNotifier::Register(*this);
  const VoiceCodecModule& Codec = GetVoiceCodecModule();
  CompressedBuffer.Empty(Codec.GetMaxCompressedSize());
  RawBuffer.Empty(Codec.GetMaxRawSize());
  // One leftover buffer for each local talker. RegisterLocalTalker checks the user against this
  // count, so before Init, or with LocalTalkers at zero or below, it refuses all users.
  Leftovers.SetCountDefaulted(LocalTalkers > 0 ? LocalTalkers : 0, true);
  // Reserves the most that ReadLocalVoice keeps between reads, so storing leftovers there does not
  // need to grow the buffer.
  for (DynArray<uint8_t>& Leftover : Leftovers)
    if (Leftover.GetCapacity() != LeftoverBytes) Leftover.Empty(LeftoverBytes);
  return true;
}

// The engine has a single local talker at a time: with user 0 registered, user 0 again returns 0
// and user 1 returns -1 until UnregisterLocalTalker. The encoder is made on the first call and
// reused by later ones.
int32_t VoiceEngine::RegisterLocalTalker(int32_t User) {
  if (User < 0 || User >= Leftovers.GetCount()) return -1;
  if (!Encoder) {
    const VoiceServiceValues& Values = GetVoiceServiceValues();
    Encoder = GetVoiceCodecModule().CreateEncoder(Values.SampleRate, Values.Channels);
    if (!Encoder) return -1;
  }
  if (LocalUser == User) return 0;
  if (LocalUser != -1) return -1;
  LocalUser = User;
  return 0;
}

int32_t VoiceEngine::UnregisterLocalTalker(int32_t User) {
  if (User < 0 || User != LocalUser) return -1;
  // Must come before LocalUser is cleared, because StopLocalVoice refuses a user who is not the
  // registered one.
  StopLocalVoice(User);
  LocalUser = -1;
  return 0;
}

// Returns 0 once the wish to capture is recorded, even if the device could not start yet.
// CaptureActive holds that wish and PendingRequest says it still has to be carried out by
// ApplyPendingCaptureRequest.
int32_t VoiceEngine::StartLocalVoice(int32_t User) {
  if (User < 0 || User != LocalUser || !Capture) return -1;
  if (CaptureActive && !PendingRequest && Capture->IsCapturing()) return 0;
  CaptureActive = 1;
  // A capture still finishing a stop cannot start yet: the request waits.
  if (Capture->GetState() == VoiceCaptureState::Stopping || !Capture->Start()) PendingRequest = 1;
  return 0;
}

int32_t VoiceEngine::StopLocalVoice(int32_t User) {
  if (User < 0 || User != LocalUser || !Capture) return -1;
  // Cleared before the state is looked at, so a start still waiting turns into a stop when the
  // pending request is carried out.
  CaptureActive = 0;
  if (Capture->GetState() == VoiceCaptureState::Stopping) PendingRequest = 1;
  else Capture->Stop();
  VoiceAvailable = 0;
  // Drops raw bytes left from this stretch of speech; otherwise they would be encoded in front of
  // the next one.
  if (User < Leftovers.GetCount()) Leftovers[User].Reset();
  return 0;
}

// One flag serves for both directions, with CaptureActive read at the moment of acting, so of
// several starts and stops made while the device was stopping the last one counts. Tick does not
// call this: a waiting request moves on when GetVoiceAvailableMask or ReadLocalVoice is called.
void VoiceEngine::ApplyPendingCaptureRequest() {
  if (!PendingRequest || !Capture || Capture->GetState() != VoiceCaptureState::Stopped) return;
  PendingRequest = 0;
  if (CaptureActive) Capture->Start();
  else Capture->Stop();
}

bool VoiceEngine::IsCapturing() const { return Capture && CaptureActive && Capture->IsCapturing(); }

bool VoiceEngine::HasCaptureDevice(int32_t User) const { return Capture && User >= 0 && User == LocalUser; }

// Not const, because asking for the mask also carries out a waiting capture request and refreshes
// the capture state.
bool VoiceEngine::IsLocalTalking(int32_t User) {
  return User >= 0 && User == LocalUser && (GetVoiceAvailableMask() & (1u << (uint32_t(User) % 32u))) != 0;
}

bool VoiceEngine::IsRemoteTalking(const OnlineUniqueIdRef& Talker) {
  const RemoteTalkerRecord* Record = FindRemoteTalker(Talker);
  // Started has to be tested as well as the age. After ResetTalker the receive time is the largest
  // float, so the age is hugely negative and would pass the idle test by itself.
  return Record && Record->Started && Now() - Record->LastReceiveTime < IdleSeconds;
}

float VoiceEngine::GetLocalAmplitude(int32_t User) const {
  return Capture && User >= 0 && User == LocalUser ? Capture->GetAmplitude() : 0.0f;
}

void VoiceEngine::ResetCapture() {
  if (Capture) Capture->Reset();
}

// Returns a mask with the local user's bit when captured voice is ready, else 0: user 2 gives 4.
// The user is taken modulo 32 because shifting a 32-bit value by 32 or more is undefined, so user
// 33 shares bit 1. The out values are untouched when there is no capture or no local user.
uint32_t VoiceEngine::GetVoiceAvailableMask(uint32_t* OutBytes, uint32_t* OutSamples) {
  ApplyPendingCaptureRequest();
  if (!Capture || LocalUser < 0) return 0;
  CaptureState = int32_t(Capture->GetState(OutBytes, OutSamples));
  uint32_t Bytes = 0;
  // Asked again with a local count because OutBytes may be null.
  Capture->GetState(&Bytes);
  VoiceAvailable = Bytes > 0 ? 1 : 0;
  if (IsCapturing() && CaptureState == int32_t(VoiceCaptureState::Ok) && VoiceAvailable)
    return 1u << (uint32_t(LocalUser) % 32u);
  return 0;
}

// On entry Size is the room in Data, on return the bytes written. Returns 0 with data, or with
// Size 0 when the capture has nothing new, and -1 on failure or when no encoded bytes came out.
// The early -1 returns for bad arguments or a bad capture state leave Size as it was.
int32_t VoiceEngine::ReadLocalVoice(int32_t User, uint8_t* Data, uint32_t& Size, uint64_t* Position) {
  ApplyPendingCaptureRequest();
  if (User < 0 || User != LocalUser || User >= Leftovers.GetCount() || !Capture || !Encoder || !Data) return -1;
  uint32_t Available = 0;
  const VoiceCaptureState State = Capture->GetState(&Available);
  CaptureState = int32_t(State);
  if (State != VoiceCaptureState::Ok && State != VoiceCaptureState::NoData) return -1;
  // Kept bytes alone do not trigger an encode; they wait until new audio arrives to follow them.
  if (Available == 0) {
    Size = 0;
    return 0;
  }
  DynArray<uint8_t>& Leftover = Leftovers[User];
  const int32_t Kept = Leftover.GetCount();
  const int32_t Room = GetVoiceCodecModule().GetMaxRawSize();
  // Lays out the kept bytes first and the new ones straight after. With 100 kept and 640 newly
  // read, the encoder sees 740 bytes in capture order.
  RawBuffer.SetCountZeroedElem(Kept + Room, false);
  if (Kept > 0) std::memcpy(RawBuffer.GetData(), Leftover.GetData(), size_t(Kept));
  uint32_t NewBytes = 0;
  uint64_t NewPosition = 0;
  Capture->ReadVoice(RawBuffer.GetData() + Kept, uint32_t(Room), NewBytes, NewPosition);
  const int32_t Total = Kept + int32_t(NewBytes);
  if (Total == 0) {
    Size = 0;
    return -1;
  }
  // The kept bytes come before the new ones: the first sample encoded lies
  // that many samples before the capture's position.
  const uint64_t KeptSamples = uint64_t(Kept / 2);
  // At two bytes a sample, 100 kept bytes are 50 samples, so a capture position of 5000 is
  // reported as 4950. The test stops the unsigned subtraction from wrapping near the start of a
  // capture.
  if (Position) *Position = NewPosition >= KeptSamples ? NewPosition - KeptSamples : 0;
  // The encoder gets no more room than the caller has: a frame that does
  // not fit stays raw for the next read instead of being cut.
  CompressedBuffer.SetCountZeroedElem(GetVoiceCodecModule().GetMaxCompressedSize(), false);
  int32_t Compressed = int32_t(std::min<uint32_t>(Size, uint32_t(CompressedBuffer.GetCount())));
  // Compressed goes in as the room available and comes back as the bytes produced; the return
  // value is how many raw bytes at the end were not consumed.
  const int32_t Unused = Encoder->Encode(RawBuffer.GetData(), Total, CompressedBuffer.GetData(), Compressed);
  // If more is left than LeftoverBytes, the newest bytes are kept and the older unconsumed ones
  // dropped. With 740 bytes in total and 100 to keep, the copy below starts at byte 640.
  const int32_t Keep = std::min(Unused, LeftoverBytes);
  Leftover.SetCountZeroedElem(Keep, false);
  if (Keep > 0) std::memcpy(Leftover.GetData(), RawBuffer.GetData() + Total - Keep, size_t(Keep));
  LastCaptureTime = Now();
  if (Compressed > 0) {
    std::memcpy(Data, CompressedBuffer.GetData(), size_t(Compressed));
    Size = uint32_t(Compressed);
    return 0;
  }
  // Nothing was encoded, for example because the input was too short for a frame, but the raw
  // bytes were already saved above and go into the next read.
  Size = 0;
  CompressedBuffer.Reset();
  return -1;
}

// Appends to Out without clearing it and returns the same string, so a caller can gather several
// reports in one.
String& VoiceEngine::DescribeStatus(String& Out) const {
  String Line;
  FormatString(Line, u"Capturing %d, remote talkers %d, capture %s, voice available %d, local user %d\n",
               IsCapturing() ? 1 : 0, RemoteTalkers.GetCount(), CaptureStateName(CaptureState), VoiceAvailable,
               LocalUser);
  Out += Line;
  // LocalUser is -1 without a registered talker, so it is checked before it is used as an index.
  const int32_t Waiting = LocalUser >= 0 && LocalUser < Leftovers.GetCount() ? Leftovers[LocalUser].GetCount() : 0;
  FormatString(Line, u"Errors %d, raw bytes waiting %d\n", 0, Waiting);
  Out += Line;
  return Out;
}

void VoiceEngine::RecordRemoteValue(const OnlineUniqueIdRef& Talker, double Value) {
  RemoteValue& Entry = RemoteValues.FindOrAdd(UniqueIdKey(Talker));
  Entry.Value = Value;
  Entry.Time = Now();
}

// Has three results: RemoteValueDefault for a talker with no recorded value, the value itself
// while it is recent enough, and 0 once it is older than the shared constant's number of seconds.
// A caller can thus tell unknown from stale only if the default is not 0.
float VoiceEngine::GetRemoteValue(const OnlineUniqueIdRef& Talker) const {
  const RemoteValue* Entry = RemoteValues.Find(UniqueIdKey(Talker));
  if (!Entry) return RemoteValueDefault;
  return Now() - Entry->Time <= double(GetSharedFloatConstant()) ? float(Entry->Value) : 0.0f;
}

// Records and components stay; only the sound stops. With Started cleared, the next packet goes
// through StartPlayback again and restarts the jitter buffer at its own position.
void VoiceEngine::StopAllRemotePlayback() {
  for (auto& Pair : RemoteTalkers) {
    RemoteTalkerRecord& Talker = Pair.Value;
    // Playback starts again with the next packet (which empties the buffer).
    Talker.Started = 0;
    if (VoicePlaybackComponent* Playback = Talker.GetPlayback()) Playback->Stop();
  }
}

RemoteTalkerRecord* VoiceEngine::FindRemoteTalker(const OnlineUniqueIdRef& Talker) {
  return RemoteTalkers.Find(UniqueIdKey(Talker));
}

void VoiceEngine::SetWorld(World* InWorld) { PlaybackWorld.Set(InWorld); }

World* VoiceEngine::GetWorld() const {
  // A world given to SetWorld wins as long as its reference still resolves. Otherwise the first
  // game world that is not being torn down is used, and null is returned when there is none, in
  // which case SubmitRemoteVoice plays nothing.
  if (World* Set = static_cast<World*>(PlaybackWorld.Get())) return Set;
  const EngineObject* Engine = GetEngineObject();
  if (!Engine) return nullptr;
  for (const WorldContext* Context : Engine->GetWorldContexts()) {
    World* ContextWorld = Context ? Context->GetWorld() : nullptr;
    if (ContextWorld && ContextWorld->IsGameWorld() && !ContextWorld->IsTearingDown()) return ContextWorld;
  }
  return nullptr;
}

// Offers no attachment and leaves Out as it was, so with this answer StartPlayback plays the voice
// unattached.
bool VoiceEngine::QueryTalkerAttachment(const OnlineUniqueIdRef& Talker, VoiceAttachment& Out) {
  (void)Talker;
  (void)Out;
  return false;
}

// InWorld must have an audio device, since it is used without a test; SubmitRemoteVoice checks
// that first. Returns null when the component could not be created.
VoicePlaybackComponent* VoiceEngine::MakePlayback(World& InWorld) {
  AudioDevice* Device = InWorld.GetAudioDevice();
  VoicePlaybackComponent* Playback = CreatePlaybackComponent(GetDefaultObjectOwner());
  if (!Playback) return nullptr;
  // The device's sound class path takes precedence over the engine's own; with both empty no class
  // is set.
  const String& ClassPath = Device->VoiceSoundClassPath.GetLength() > 0 ? Device->VoiceSoundClassPath : SoundClassPath;
  if (ClassPath.GetLength() > 0) Playback->SetSoundClass(LoadSoundClassByPath(nullptr, ClassPath.GetText()));
  Playback->Spatialize = Device->SpatializeVoice;
  // The component keeps a pointer to the engine's patch, the one the taps read from, so it must be
  // destroyed before the engine is.
  Playback->SetPatchInput(&Patch);
  Playback->RegisterWithWorld(&InWorld);
  Playback->Initialize();
  Playback->ResetJitterBuffer(0, PlaybackSlots, PlaybackDelaySeconds);
  Playback->Envelope = PlaybackEnvelope;
  return Playback;
}

// Attaches the talker's playback when there is a live target and starts it at the packet's
// position. Remote must already have a playback component, which is dereferenced without a test.
void VoiceEngine::StartPlayback(const OnlineUniqueIdRef& Talker, RemoteTalkerRecord& Remote, int64_t Position) {
  VoicePlaybackComponent& Playback = *Remote.GetPlayback();
  VoiceAttachment Attachment;
  const bool Attach = QueryTalkerAttachment(Talker, Attachment) && Attachment.Target &&
                      !Attachment.Target->IsBeingDestroyed();
  Playback.Stop();
  // Set after Stop on purpose of order: if stopping reports to the finished listener, which clears
  // Started, the flag still ends at 1.
  Remote.Started = 1;
  if (Attach) {
    SceneComponent& Target = *Attachment.Target;
    // A registered component can be attached at once. An unregistered one is given its parent
    // first and is then registered with the target's world, if it has one.
    if (Playback.IsRegistered()) Playback.AttachToParent(&Target, KeepRelativeAttachment, Attachment.Socket);
    else Playback.SetAttachParent(&Target, Attachment.Socket);
    World* TargetWorld = Target.GetWorld();
    if (!Playback.IsRegistered() && TargetWorld) Playback.RegisterWithWorld(TargetWorld);
  }
  if (Attachment.Attenuation) Playback.Attenuation = *Attachment.Attenuation;
  if (Attachment.SoundClassOverride) Playback.SetSoundClass(Attachment.SoundClassOverride);
  Playback.RestartJitterBuffer(Position);
  Playback.Start();
  if (!Attach) return;
  Remote.AttachTarget.Set(Attachment.Target);
  // Guards against adding a second listener when the same component starts again. ResetTalker and
  // the creation of a new playback clear the flag, as the listener belongs to the component.
  if (!Remote.ListenerBound) {
    Remote.ListenerBound = 1;
    // The listener can run long after this call, so it captures a copy of the key and a weak
    // reference to the target, not the caller's reference or a plain pointer.
    const UniqueIdKey Key(Talker);
    const WeakObjectReference Target(Attachment.Target);
    Playback.FinishedListeners.AddLambda(
        [this, Key, Target](SynthesizedAudioComponent*) { OnPlaybackFinished(Key, Target); });
    Attachment.Target->SetAttachedAudio(&Playback);
  }
}

void VoiceEngine::OnPlaybackFinished(const UniqueIdKey& Talker, const WeakObjectReference& Target) {
  // A playback that stopped while its talker's object lives plays again,
  // attached anew, from the talker's next packet.
  if (!Target.IsValid()) return;
  // Looked up by key because the record may have been removed since the listener was bound.
  if (RemoteTalkerRecord* Found = RemoteTalkers.Find(Talker)) Found->Started = 0;
}

// Decodes one packet and queues it on the talker's playback, making the record on the first packet
// and the component when there is none. The result is 0 on all paths; Size set to 0 is what tells
// the caller that an invalid talker or an undecodable packet gave nothing.
int32_t VoiceEngine::SubmitRemoteVoice(const OnlineUniqueIdRef& Talker, const uint8_t* Data, int32_t& Size,
                                       uint64_t Position) {
  if (!Talker.IsValid() || !Talker->IsValid()) {
    Size = 0;
    return 0;
  }
  const UniqueIdKey Key(Talker);
  RemoteTalkerRecord& Remote = *FindOrAddTalkerState(RemoteTalkers, VoiceTalkerKeyFuncs::HashKey(Key), Key);
  // Stamped before decoding, so packets that decode to nothing still keep the talker from going
  // idle in Tick.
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
  if (!Remote.GetPlayback()) {
    World* InWorld = GetWorld();
    if (InWorld && InWorld->GetAudioDevice()) {
      Remote.Playback.Set(MakePlayback(*InWorld));
      // Both flags described the previous component; clearing them makes StartPlayback run for the
      // new one and bind its listener.
      Remote.Started = 0;
      Remote.ListenerBound = 0;
    }
  }
  VoicePlaybackComponent* Playback = Remote.GetPlayback();
  // Without a world to play in the voice is decoded and dropped.
  if (!Playback) return 0;
  if (!Remote.Started) StartPlayback(Talker, Remote, int64_t(Position));
  if (Playback->HasJitterBuffer()) {
    // Decoded samples are two bytes each, so 640 bytes advance the counter by 320 before it is
    // passed along with the samples.
    SampleCounter += Bytes / 2;
    Playback->EnqueueSamples(reinterpret_cast<const int16_t*>(DecodeBuffer.GetData()), Bytes, SampleCounter);
  }
  // Covers a component that has stopped while Started is still set, which the StartPlayback test
  // above does not catch.
  if (!Playback->IsPlaying()) Playback->Start();
  return 0;
}

void VoiceEngine::SetRemoteAmplitude(const OnlineUniqueIdRef& Talker, float Value) {
  if (RemoteTalkerRecord* Record = FindRemoteTalker(Talker)) Record->Amplitude = Value;
}

// Takes down a talker's playback but leaves the record and its decoder in place, so the next
// packet can make a new component. A second call finds no component or target and changes nothing
// further of note.
void VoiceEngine::ResetTalker(RemoteTalkerRecord& Talker) {
  // The largest float: a reset talker does not expire again.
  Talker.LastReceiveTime = double(FLT_MAX);
  Talker.Started = 0;
  VoicePlaybackComponent* Playback = Talker.GetPlayback();
  // The talker's object lets go of the playback it was told of.
  if (auto* Target = static_cast<SceneComponent*>(Talker.AttachTarget.Get())) {
    // The target may have been given other audio since, so it is cleared only if it still points
    // at this playback.
    if (Playback && Target->GetAttachedAudio() == Playback) Target->SetAttachedAudio(nullptr);
  }
  if (Playback) {
    // Cleared before Stop so that stopping cannot call back into OnPlaybackFinished during the
    // teardown.
    Playback->FinishedListeners.Clear();
    Playback->Stop();
    Playback->Detach();
    Playback->UnregisterFromWorld();
    Playback->Destroy();
  }
  Talker.Playback.Reset();
  Talker.AttachTarget.Reset();
  Talker.ListenerBound = 0;
  std::lock_guard<std::mutex> Guard(Talker.Lock);
  // Empties the queue but asks for the same capacity again, ready for the talker's next voice.
  Talker.QueuedData.Empty(Talker.QueueBytes);
}

int32_t VoiceEngine::UnregisterRemoteTalker(const OnlineUniqueIdRef& Talker) {
  // Removing the record alone would not destroy the component or release the target, so the reset
  // comes first. An unknown talker also returns 0.
  if (RemoteTalkerRecord* Record = FindRemoteTalker(Talker)) ResetTalker(*Record);
  RemoteTalkers.Remove(UniqueIdKey(Talker));
  return 0;
}

// Touches nothing but atomics and leaves the work to Tick. Each further call moves the time
// forward, so a burst of device changes leads to one restart, DeviceChangeDelay after the last of
// them.
void VoiceEngine::OnAudioDeviceChanged() {
  DeviceChangeFlag.store(1, std::memory_order_release);
  DeviceChangeTime.store(Now(), std::memory_order_release);
}

void VoiceEngine::Tick(float DeltaSeconds) {
  (void)DeltaSeconds;
  if (Capture) CaptureState = int32_t(Capture->GetState());
  Patch.Tick();
  const double Time = Now();
  for (auto& Pair : RemoteTalkers) {
    RemoteTalkerRecord& Talker = Pair.Value;
    const VoicePlaybackComponent* Playback = Talker.GetPlayback();
    // A talker marked started but without a component counts as starved too, so its record is
    // brought back to a clean state.
    const bool Starved = Talker.Started && (!Playback || Playback->IsBufferStarved());
    // A playback attached to a talker's object goes with that object.
    const SceneComponent* Target = static_cast<const SceneComponent*>(Talker.AttachTarget.Get());
    // So does one whose world goes (a new one is made in the engine's
    // world at the next packet).
    const World* PlaybackWorld = Playback ? Playback->GetWorld() : nullptr;
    // Get returns null both for a target that was never set and for one that has died. The index
    // tells them apart, so an unattached talker is not taken for one that lost its target.
    const bool TargetGone = Talker.AttachTarget.ObjectIndex >= 0 && (!Target || Target->IsBeingDestroyed());
    const bool Orphaned = Playback && (TargetGone || !PlaybackWorld || PlaybackWorld->IsTearingDown());
    // Resetting does not remove records, so the map can be walked meanwhile. It also sets the
    // receive time to the largest float, which keeps an idle talker from being reset again on each
    // tick.
    if (Starved || Orphaned || Time - Talker.LastReceiveTime >= IdleSeconds) ResetTalker(Talker);
  }
  // Comes after the loop because the deferred step empties the map walked there.
  if (DeviceChangeFlag.load(std::memory_order_acquire)) DeferredDeviceStep();
}

void VoiceEngine::DeferredDeviceStep() {
  // Too soon after the last change: the flag stays set and the next tick tries again.
  if (Now() - DeviceChangeTime.load(std::memory_order_acquire) < DeviceChangeDelay) return;
  if (CaptureActive && LocalUser >= 0) {
    // The stop may leave the capture still stopping; the start then becomes a pending request that
    // a later mask query or voice read completes.
    StopLocalVoice(LocalUser);
    StartLocalVoice(LocalUser);
  }
  // The components are destroyed one by one before the records go. Talkers come back with their
  // next packet, which makes a new record, decoder and playback.
  for (auto& Pair : RemoteTalkers) ResetTalker(Pair.Value);
  RemoteTalkers.Empty();
  DeviceChangeFlag.store(0, std::memory_order_release);
}
