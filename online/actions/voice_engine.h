#pragma once
// The voice engine's remote side and its audio-device step: a record per
// remote talker (its decoder and playback component), the decoding of
// received voice into the talker's jitter buffer, the reset of idle
// talkers, and the deferred step after audio-device changes.
//
// Threads: OnAudioDeviceChanged may run on any thread (the device
// notifier's); it only raises the change flag and stores the change time,
// both atomic. Everything else runs on the main thread, except the
// playback components' reads (the audio thread, see voice_playback.h).
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "host/media/voice_codec.h"
#include "online/actions/online_records.h"
#include "online/actions/voice_playback.h"

struct RemoteVoiceTalker {
  RemoteVoiceTalker();
  // 2 and 10 times the voice service's frame value.
  int32_t FrameBytes = 0;
  int32_t QueueBytes = 0;
  double LastReceiveTime = 0.0;
  std::unique_ptr<VoiceDecoder> Decoder;
  std::unique_ptr<VoicePlaybackComponent> Playback;
  uint8_t Started = 0;
  // The sender's level of its last packet.
  float Amplitude = 0.0f;
};

// Remote talkers by id: equal ids match, the hash is that of the id's bytes
// (all ones for an invalid id).
struct VoiceTalkerKeyFuncs {
  using KeyType = UniqueIdKey;
  template <typename V>
  static const UniqueIdKey& GetSetKey(const HashMapPair<UniqueIdKey, V>& Pair) {
    return Pair.Key;
  }
  static bool Matches(const UniqueIdKey& A, const UniqueIdKey& B) { return UniqueIdRefEquals(A.Id, B.Id); }
  static uint32_t HashKey(const UniqueIdKey& Key);
};

// Mixes interleaved frames between channel counts: each output channel of
// a frame carries the sum of the frame's inputs times output / input
// channels (at most MixChannelsMaxGain; 0 for a count that is not positive).
inline constexpr float MixChannelsMaxGain = 1.0f;
void MixChannels(const float* In, float* Out, int32_t Frames, int32_t InChannels, int32_t OutChannels);
// Tests: the 2 -> 1 and 1 -> 2 mixes take their plain body even where the
// processor runs the wide one.
extern bool MixChannelsPlainOnlyForTesting;

class VoiceEngine {
 public:
  // The slots of a new talker's jitter buffer, its playback delay, and the
  // seconds without voice after which a talker is reset.
  static constexpr int32_t PlaybackSlots = 32;
  static constexpr float PlaybackDelaySeconds = 0.1f;
  static constexpr double IdleSeconds = 5.0;

  VoiceEngine() = default;
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  // Decodes Size bytes of Talker's voice at sample position Position into
  // its playback. Size becomes 0 when nothing decoded. Returns 0.
  int32_t SubmitRemoteVoice(const OnlineUniqueIdRef& Talker, const uint8_t* Data, int32_t& Size, uint64_t Position);
  // The level of the talker's voice (kept on its record; none is made).
  void SetRemoteAmplitude(const OnlineUniqueIdRef& Talker, float Value);
  // Drops the talker's playback and its record. Returns 0.
  int32_t UnregisterRemoteTalker(const OnlineUniqueIdRef& Talker);
  RemoteVoiceTalker* FindRemoteTalker(const OnlineUniqueIdRef& Talker);
  int32_t GetRemoteTalkerCount() const { return RemoteTalkers.GetCount(); }

  // Any thread: an audio device changed.
  void OnAudioDeviceChanged();
  // Resets idle talkers; runs the deferred device step once the changes
  // have been quiet for DeviceChangeDelay seconds.
  void Tick(float DeltaSeconds);
  bool IsDeviceChangePending() const { return DeviceChangeFlag.load(std::memory_order_acquire) != 0; }

  double DeviceChangeDelay = 2.0;

 private:
  using TalkerRef = SharedRef<RemoteVoiceTalker, RefMode::Plain>;
  static double Now();
  static void ResetTalker(RemoteVoiceTalker& Talker);
  void DeferredDeviceStep();

  HashMap<UniqueIdKey, TalkerRef, VoiceTalkerKeyFuncs> RemoteTalkers;
  DynArray<uint8_t> DecodeBuffer;
  // The running sample count that positions enqueued voice.
  int64_t SampleCounter = 0;
  std::atomic<int32_t> DeviceChangeFlag{0};
  std::atomic<double> DeviceChangeTime{0.0};
};
