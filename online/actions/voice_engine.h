#pragma once
// The voice engine: the local talker's capture and encoding, a record per
// remote talker (its decoder and playback component), the decoding of
// received voice into the talker's jitter buffer, the reset of idle
// talkers, and the deferred step after audio-device changes.
//
// Local voice: one local talker at a time. Starting and stopping capture
// is asked of the capture object at once, unless it is still draining a
// stop (Stopping): then the request waits and is applied once the capture
// reports Stopped (ApplyPendingCaptureRequest, run by every read). Reads
// encode whole codec frames; the rest of a frame waits for the next read.
//
// Threads: OnAudioDeviceChanged may run on any thread (the device
// notifier's); it only raises the change flag and stores the change time,
// both atomic. Everything else runs on the main thread, except the
// playback components' reads (the audio thread, see voice_playback.h).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/media/audio_engine.h"
#include "host/media/voice_capture.h"
#include "host/media/voice_codec.h"
#include "online/actions/online_records.h"
#include "online/actions/voice_device_notifier.h"
#include "online/actions/voice_playback.h"

// One remote talker of the engine: its decoder and playback.
struct RemoteTalkerRecord {
  RemoteTalkerRecord();
  // A record moved into the engine's map: the new one has its own lock;
  // the sizes, the receive time, the decoder, the playback and the level
  // move (the source's are cleared), the queued data moves under the
  // source's lock, and the attach target and both flags stay behind.
  RemoteTalkerRecord(RemoteTalkerRecord&& Other) noexcept;
  RemoteTalkerRecord& operator=(RemoteTalkerRecord&&) = delete;
  RemoteTalkerRecord(const RemoteTalkerRecord&) = delete;
  // 2 and 10 times the voice service's frame value.
  int32_t FrameBytes = 0;
  int32_t QueueBytes = 0;
  double LastReceiveTime = 0.0;
  std::unique_ptr<VoiceDecoder> Decoder;
  // The talker's playback component, a component of the engine's world
  // (held weakly: null once it went).
  WeakObjectReference Playback;
  VoicePlaybackComponent* GetPlayback() const { return static_cast<VoicePlaybackComponent*>(Playback.Get()); }
  // The scene component the playback is attached to (the talker's object),
  // held weakly; and whether the playback's finished listener is bound.
  WeakObjectReference AttachTarget;
  uint8_t ListenerBound = 0;
  uint8_t Started = 0;
  // The sender's level of its last packet.
  float Amplitude = 0.0f;
  // Voice bytes waiting for the talker (room for QueueBytes), under Lock.
  mutable std::mutex Lock;
  DynArray<uint8_t> QueuedData;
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
using RemoteTalkerMap = HashMap<UniqueIdKey, RemoteTalkerRecord, VoiceTalkerKeyFuncs>;
// The record of Key in Map (Hash: VoiceTalkerKeyFuncs::HashKey of Key),
// added as a default record moved in when there is none.
RemoteTalkerRecord* FindOrAddTalkerState(RemoteTalkerMap& Map, uint32_t Hash, const UniqueIdKey& Key);

// Mixes interleaved frames between channel counts: each output channel of
// a frame carries the sum of the frame's inputs times output / input
// channels (at most MixChannelsMaxGain; 0 for a count that is not positive).
inline constexpr float MixChannelsMaxGain = 1.0f;
void MixChannels(const float* In, float* Out, int32_t Frames, int32_t InChannels, int32_t OutChannels);
// Tests: the 2 -> 1 and 1 -> 2 mixes take their plain body even where the
// processor runs the wide one.
extern bool MixChannelsPlainOnlyForTesting;
// Tests: they take at most the AVX2 body where the processor runs AVX-512.
extern bool MixChannelsAvx2AtMostForTesting;

// A tap of the voice engine's audio: the played voice, taken from an
// output of the engine's patch, given to an output stream of the named
// device (or the default one) when the stream asks for it. Without a
// stream from the device manager the tap keeps its default parameters.
class AudioTap final : public AudioStreamCallback {
 public:
  static constexpr int32_t DefaultFramesPerBuffer = 1024;
  AudioTap(const String& DeviceName, float SampleRate, int32_t Channels);
  ~AudioTap() override;
  AudioTap(const AudioTap&) = delete;
  AudioTap& operator=(const AudioTap&) = delete;

  // Under the tap's lock: Count / channels frames when the patch output
  // holds that many (mixed from its channel count to the tap's), else
  // zeros.
  void Read(float* Out, int32_t Count);
  void OnStreamRead(float* Out, int32_t Count) override { Read(Out, Count); }
  void SetPatchOutput(const SharedRef<AudioPatchOutput>& Output);

  int32_t GetChannels() const { return TapChannels; }
  AudioStream* GetStream() const { return Stream.get(); }
  const AudioStreamParameters& GetStreamParameters() const { return StreamParameters; }
  const AudioStreamDeviceInfo& GetDeviceInfo() const { return DeviceInfo; }

 private:
  int32_t TapChannels;
  DynArray<float> ConvertBuffer;
  std::unique_ptr<AudioStream> Stream;
  AudioStreamParameters StreamParameters;
  AudioStreamDeviceInfo DeviceInfo;
  SharedRef<AudioPatchOutput> PatchOutput;
  std::mutex Lock;
};

// Where a remote talker's voice plays: the talker's scene component (its
// object's root, say) that the playback attaches to at Socket, and the
// attenuation and sound class that replace the engine's when given.
struct VoiceAttachment {
  SceneComponent* Target = nullptr;
  InternedName Socket;
  const AudioAttenuation* Attenuation = nullptr;
  SoundClass* SoundClassOverride = nullptr;
};

// What an engine is made for: the id the engine keeps (its SourceId) and
// whether that object runs in a mode without voice.
class VoiceEngineSource {
 public:
  virtual ~VoiceEngineSource() = default;
  virtual uint64_t GetVoiceSourceId() const = 0;
  virtual bool IsVoiceModeOff() const = 0;
};

class VoiceEngine : public AudioDeviceListener {
 public:
  // The path of the sound class new playback components take when the
  // world's audio device names none (empty: none).
  String SoundClassPath;
  // The envelope of new playback components.
  AudioEnvelope PlaybackEnvelope;

  // The slots of a new talker's jitter buffer, its playback delay, and the
  // seconds without voice after which a talker is reset.
  static constexpr int32_t PlaybackSlots = 32;
  static constexpr float PlaybackDelaySeconds = 0.1f;
  static constexpr double IdleSeconds = 5.0;

  // The most raw bytes kept from one read for the next (a partial frame).
  static constexpr int32_t LeftoverBytes = 4096;

  // Source may be null: SourceId stays 0 and Init answers false.
  explicit VoiceEngine(const VoiceEngineSource* Source = nullptr);
  ~VoiceEngine() override;
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  // Needs a source whose mode allows voice and the voice module; makes the
  // capture object and sizes the buffers for LocalTalkers talkers.
  bool Init(int32_t LocalTalkers);
  uint64_t GetSourceId() const { return SourceId; }

  // 0 when User becomes the local talker (the encoder made on first use);
  // -1 without an encoder, for a user out of range, or when another user
  // is registered already. Registering the registered user again is 0.
  int32_t RegisterLocalTalker(int32_t User);
  // Stops the user's voice and forgets the user: -1 for another user.
  int32_t UnregisterLocalTalker(int32_t User);
  // Capture on and off for the registered user (-1 for any other).
  int32_t StartLocalVoice(int32_t User);
  int32_t StopLocalVoice(int32_t User);
  // Encodes what the capture holds for User into Data (room Size; Size
  // becomes the bytes written). Position, when given, gets the sample
  // position of the first encoded sample. 0 on success (Size 0 when the
  // capture had nothing new); -1 for an unknown user, a capture that does
  // not run, or nothing to encode.
  int32_t ReadLocalVoice(int32_t User, uint8_t* Data, uint32_t& Size, uint64_t* Position);
  // Bit User (mod 32) while the registered user's capture runs and has data.
  uint32_t GetVoiceAvailableMask(uint32_t* OutBytes = nullptr, uint32_t* OutSamples = nullptr);
  void ApplyPendingCaptureRequest();
  bool IsCapturing() const;
  // The three queries the voice interface passes on: whether User has a
  // capture device (the registered user of an engine whose capture was
  // made), whether User talks (its capture runs and has voice), and whether
  // a remote talker plays (its playback started and its last voice came
  // within IdleSeconds).
  bool HasCaptureDevice(int32_t User) const;
  bool IsLocalTalking(int32_t User);
  bool IsRemoteTalking(const OnlineUniqueIdRef& Talker);
  // The level of the local user's last read (0 to 1; 0 for another user).
  float GetLocalAmplitude(int32_t User) const;
  int32_t GetLocalUser() const { return LocalUser; }
  int32_t GetCaptureState() const { return CaptureState; }
  bool IsCaptureRequested() const { return CaptureActive != 0; }
  bool IsCaptureRequestPending() const { return PendingRequest != 0; }
  // The capture object (null before Init); tests feed it.
  VoiceCapture* GetCapture() const { return Capture.get(); }
  double GetLastCaptureTime() const { return LastCaptureTime; }
  // Restarts the capture (the voice command's reset).
  void ResetCapture();

  // Two lines: whether capture runs, the remote talker count, the capture
  // state's name, the voice-available flag and the local user; then 0 and
  // the raw bytes waiting for the next read.
  String& DescribeStatus(String& Out) const;

  // The world remote voice plays in: the one set (held weakly), else the
  // first game world of the engine object's contexts; null for none.
  void SetWorld(World* InWorld);
  World* GetWorld() const;
  // Where Talker's voice plays (the overridable query); the base knows no
  // talker objects and answers false: the playback then plays unattached.
  virtual bool QueryTalkerAttachment(const OnlineUniqueIdRef& Talker, VoiceAttachment& Out);

  // Decodes Size bytes of Talker's voice at sample position Position into
  // its playback. Size becomes 0 when nothing decoded. Returns 0. The
  // talker's playback component is made on its first voice, when the
  // engine's world has an audio device (without one the voice is dropped),
  // and attached to the talker's object when its playback starts. An
  // invalid talker id makes no record (all invalid ids are one key) and
  // decodes nothing; the voice interface submits only registered talkers.
  int32_t SubmitRemoteVoice(const OnlineUniqueIdRef& Talker, const uint8_t* Data, int32_t& Size, uint64_t Position);
  // The level of the talker's voice (kept on its record; none is made).
  void SetRemoteAmplitude(const OnlineUniqueIdRef& Talker, float Value);
  // Drops the talker's playback and its record. Returns 0.
  int32_t UnregisterRemoteTalker(const OnlineUniqueIdRef& Talker);
  // A value given for a talker, with the time it was given; it counts for
  // GetSharedFloatConstant() seconds (0 after), RemoteValueDefault for a
  // talker with none.
  void RecordRemoteValue(const OnlineUniqueIdRef& Talker, double Value);
  float GetRemoteValue(const OnlineUniqueIdRef& Talker) const;
  static constexpr float RemoteValueDefault = 0.0f;
  // Stops every remote talker's playback (the components stay; each plays
  // again from its next packet). Every engine subscribes it to the host's
  // GetSubscriberClassDelegates while it lives.
  void StopAllRemotePlayback();

  // Audio taps: made with the voice sample rate and the voice channel count
  // or, in the second form, a count of their own (which first sets the
  // taps setting to 1); each takes an output of the engine's patch
  // (PatchOutputFrames frames, PatchOutputGain). Owned by the engine.
  static constexpr int32_t PatchOutputFrames = 8192;
  static constexpr float PatchOutputGain = 1.0f;
  AudioTap* CreateAudioTap(const String& DeviceName);
  AudioTap* CreateAudioTapWithChannels(const String& DeviceName, int32_t Channels);
  // Sets the taps setting to 0 and destroys every tap.
  void RemoveAllAudioTaps();
  int32_t GetAudioTapCount() const { return Taps.GetCount(); }
  // A new output of the engine's patch, which every remote playback feeds.
  SharedRef<AudioPatchOutput> MakePatchOutput();
  AudioPatch& GetAudioPatch() { return Patch; }
  RemoteTalkerRecord* FindRemoteTalker(const OnlineUniqueIdRef& Talker);
  int32_t GetRemoteTalkerCount() const { return RemoteTalkers.GetCount(); }

  // Any thread: an audio device changed.
  void OnAudioDeviceChanged();
  // The device notifier's two operations: both are a device change (a
  // device added, disabled, gone or unplugged is one as much as a new
  // default device).
  void OnAudioDeviceText(const String& DeviceText) override {
    (void)DeviceText;
    OnAudioDeviceChanged();
  }
  void OnAudioDeviceNotify() override { OnAudioDeviceChanged(); }
  // 1 while registered with the AudioDeviceNotifier (Init registers).
  uint8_t InListenerRegistry = 0;
  // Refreshes the capture state, resets idle talkers (and those whose
  // playback lost the object it was attached to); runs the deferred
  // device step once the changes have been quiet for DeviceChangeDelay
  // seconds (restarting the local talker's capture when it was on).
  void Tick(float DeltaSeconds);
  bool IsDeviceChangePending() const { return DeviceChangeFlag.load(std::memory_order_acquire) != 0; }

  double DeviceChangeDelay = 2.0;

 private:
  static double Now();
  static void ResetTalker(RemoteTalkerRecord& Talker);
  void DeferredDeviceStep();
  VoicePlaybackComponent* MakePlayback(World& InWorld);
  void StartPlayback(const OnlineUniqueIdRef& Talker, RemoteTalkerRecord& Remote, int64_t Position);
  void OnPlaybackFinished(const UniqueIdKey& Talker, const WeakObjectReference& Target);

  struct RemoteValue {
    double Value = 0.0;
    double Time = 0.0;
  };

  const VoiceEngineSource* Source;
  uint64_t SourceId = 0;
  WeakObjectReference PlaybackWorld;
  std::unique_ptr<VoiceCapture> Capture;
  std::unique_ptr<VoiceEncoder> Encoder;
  int32_t LocalUser = -1;
  int32_t VoiceAvailable = 0;
  int32_t CaptureState = 0;
  uint8_t PendingRequest = 0;
  uint8_t CaptureActive = 0;
  double LastCaptureTime = 0.0;
  DynArray<uint8_t> CompressedBuffer;
  DynArray<uint8_t> RawBuffer;
  // Per local talker: raw bytes left from the last encode.
  DynArray<DynArray<uint8_t>> Leftovers;
  RemoteTalkerMap RemoteTalkers;
  HashMap<UniqueIdKey, RemoteValue, VoiceTalkerKeyFuncs> RemoteValues;
  AudioPatch Patch{GetVoiceServiceValues().Channels};
  DynArray<std::unique_ptr<AudioTap>> Taps;
  DynArray<uint8_t> DecodeBuffer;
  // The running sample count that positions enqueued voice.
  int64_t SampleCounter = 0;
  std::atomic<int32_t> DeviceChangeFlag{0};
  std::atomic<double> DeviceChangeTime{0.0};
};

// A new engine for Source (may be null), held by Out.
void MakeSharedVoiceEngine(const VoiceEngineSource* Source, SharedRef<VoiceEngine>& Out);
