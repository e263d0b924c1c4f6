#pragma once
// Synthesised audio: scene components whose samples are made by code on the
// audio thread (GenerateSamples), and the audio device of a world, which
// mixes the components playing in it.
//
// A component plays while it is started (Start, Stop) and registered with a
// world that has an audio device: it then is one of the device's playing
// components. The device's Render, run by the audio thread (a test's), asks
// each playing component for a block into a zeroed area and adds it into the
// output times the component's gain: the volume of its sound class, the
// attack of its envelope since the start and, while it is spatialised with
// an attenuation, the fall-off by its distance from the device's listener.
//
// Stopping, unregistering and destruction take the component off its device
// under the device's lock, so a render never reads a component that is
// going. Finished listeners hear every stop of a playing component (main
// thread). A device that goes first forgets its components.
//
// Threads: Render (and so GenerateSamples) on the audio thread; everything
// else on the main thread. The gain is computed on the main thread
// (UpdateGain: at the start, on a change of placement or settings, and for
// every playing component by AudioDevice::Update) and read atomically.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "core/math/math_types.h"
#include "host/objects/objects.h"
#include "host/world/scene_component.h"

class SoundClass;
class SynthesizedAudioComponent;

// The gain ramp at a start: from 0 to 1 over AttackSeconds (0: full at once).
struct AudioEnvelope {
  float AttackSeconds = 0.0f;
};

// Distance fall-off of a spatialised sound: full level within InnerRadius,
// then falling linearly to silence over FalloffDistance.
struct AudioAttenuation {
  bool Enabled = false;
  float InnerRadius = 400.0f;
  float FalloffDistance = 3600.0f;
  // The gain at Distance (1 when not enabled).
  float GainAt(float Distance) const;
};

class AudioDevice {
 public:
  AudioDevice(int32_t SampleRate, int32_t Channels);
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  int32_t GetSampleRate() const { return SampleRate; }
  int32_t GetChannels() const { return Channels; }

  // The object path of the sound class voice plays under (empty: none).
  String VoiceSoundClassPath;
  // Whether voice playback is spatialised on this device.
  bool SpatializeVoice = false;
  // Where the device hears from (for attenuation).
  Vector3 ListenerLocation{0.0f, 0.0f, 0.0f};

  // Audio thread: Frames frames of the device's channels into Out, the sum
  // of every playing component's block times its gain. Returns the samples
  // written.
  int32_t Render(float* Out, int32_t Frames);
  // Main thread: the gain of every playing component, again.
  void Update();
  int32_t GetPlayingCount() const;
  bool IsPlayingOn(const SynthesizedAudioComponent* Component) const;

 private:
  friend class SynthesizedAudioComponent;
  void Add(SynthesizedAudioComponent* Component);
  void Remove(SynthesizedAudioComponent* Component);

  int32_t SampleRate;
  int32_t Channels;
  mutable std::mutex Lock;
  DynArray<SynthesizedAudioComponent*> Playing;
  DynArray<float> Block;
};

class SynthesizedAudioComponent : public SceneComponent {
  DECLARE_REFLECTED_CLASS(SynthesizedAudioComponent, SceneComponent)

 public:
  SynthesizedAudioComponent() = default;
  ~SynthesizedAudioComponent() override;
  SynthesizedAudioComponent& operator=(const SynthesizedAudioComponent&) = delete;

  // Asks the synthesis for its rate (InitSynth) and keeps it. True when the
  // synthesis is ready.
  bool Initialize();
  int32_t GetSynthSampleRate() const { return SynthRate; }
  // The synthesis's set-up; the base takes the rate of the world's device
  // (48000 without one).
  virtual bool InitSynth(int32_t& OutSampleRate);
  // Audio thread: Count samples into Out, a zeroed area. Returns Count. The
  // base leaves the area as it is.
  virtual int32_t GenerateSamples(float* Out, int32_t Count);

  // Playback (see the header comment). Start restarts the envelope.
  void Start();
  void Stop();
  bool IsPlaying() const { return Playing; }
  // Whether the component is on a device's playing list now.
  bool IsAudible() const { return Device != nullptr; }
  AudioDevice* GetPlayingDevice() const { return Device; }

  // The sound class the component plays under (held weakly; null: none).
  void SetSoundClass(SoundClass* Class);
  SoundClass* GetSoundClass() const;
  bool Spatialize = false;
  AudioEnvelope Envelope;
  AudioAttenuation Attenuation;

  // The gain of the next render (see the header comment).
  void UpdateGain();
  float GetGain() const { return Gain.load(std::memory_order_acquire); }
  // The envelope's level after Played samples of the current start.
  float EnvelopeLevel(int64_t Played) const;

  // Told of every stop of a playing component.
  MulticastDelegate<SynthesizedAudioComponent*> FinishedListeners;

  void OnRegister() override;
  void OnUnregister() override;
  void OnAttachmentChanged() override;
  void OnDestroyed(bool PromoteChildren) override;

 private:
  friend class AudioDevice;
  void JoinDevice();
  void LeaveDevice();

  AudioDevice* Device = nullptr;
  bool Playing = false;
  int32_t SynthRate = 0;
  WeakObjectReference Class;
  std::atomic<float> Gain{1.0f};
  // Samples rendered since the start (the audio thread counts them), and the
  // attack's length in samples, fixed at the start.
  std::atomic<int64_t> Played{0};
  std::atomic<int64_t> AttackSamples{0};
};
