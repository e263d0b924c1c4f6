/*
 * Mixes generated sound into a device's output and keeps the list that decides which components
 * are mixed. A component holds two separate facts: that it was started, and which device lists it.
 * Start, Stop, registration and unregistration change one or both, and JoinDevice and LeaveDevice
 * bring the listing in line with the world's device. The device's mutex guards the list, while
 * gain, attack length and played count reach the audio thread as atomics.
 */
#include "host/media/synth_audio_component.h"

#include <algorithm>
#include <cmath>

#include "core/math/vector_math.h"
#include "host/world/sound_component.h"
#include "host/world/world.h"

DEFINE_REFLECTED_CLASS(SynthesizedAudioComponent, u"/Script/Engine", 0)

float AudioAttenuation::GainAt(float Distance) const {
  // The negated comparison also gives a NaN distance full gain.
  if (!Enabled || !(Distance > InnerRadius)) return 1.0f;
  // Without a positive fall-off the level drops straight to silence past the inner radius, and the
  // division below never sees zero.
  if (!(FalloffDistance > 0.0f)) return 0.0f;
  // With the default 400 and 3600, a distance of 2200 gives 1 - 1800 / 3600 = 0.5.
  return std::clamp(1.0f - (Distance - InnerRadius) / FalloffDistance, 0.0f, 1.0f);
}

// ---------------------------------------------------------------------------
// Device

AudioDevice::AudioDevice(int32_t SampleRate, int32_t Channels)
    : SampleRate(SampleRate > 0 ? SampleRate : 48000), Channels(Channels > 0 ? Channels : 1) {}

AudioDevice::~AudioDevice() {
  std::lock_guard<std::mutex> Guard(Lock);
  // Clears the back pointers so that a component outliving the device does not call Remove on it.
  // The component stays started and can join a device at its next Start or registration.
  for (SynthesizedAudioComponent* Component : Playing) Component->Device = nullptr;
  Playing.Empty();
}

void AudioDevice::Add(SynthesizedAudioComponent* Component) {
  std::lock_guard<std::mutex> Guard(Lock);
  // A component listed twice would be generated and mixed twice per block.
  if (Playing.Find(Component) < 0) Playing.Add(Component);
}

void AudioDevice::Remove(SynthesizedAudioComponent* Component) {
  std::lock_guard<std::mutex> Guard(Lock);
  const int32_t Index = Playing.Find(Component);
  if (Index >= 0) Playing.RemoveAt(Index);
}

int32_t AudioDevice::GetPlayingCount() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Playing.GetCount();
}

bool AudioDevice::IsPlayingOn(const SynthesizedAudioComponent* Component) const {
  std::lock_guard<std::mutex> Guard(Lock);
  for (const SynthesizedAudioComponent* Each : Playing)
    if (Each == Component) return true;
  return false;
}

void AudioDevice::Update() {
  DynArray<SynthesizedAudioComponent*> Copy;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Copy = Playing;
  }
  // Runs after the lock is released, so a render waits only for the copying of the list.
  for (SynthesizedAudioComponent* Component : Copy) Component->UpdateGain();
}

int32_t AudioDevice::Render(float* Out, int32_t Frames) {
  if (!Out || Frames <= 0) return 0;
  const int32_t Count = Frames * Channels;
  std::fill(Out, Out + Count, 0.0f);
  std::lock_guard<std::mutex> Guard(Lock);
  Block.SetCountZeroedElem(Count, false);
  for (SynthesizedAudioComponent* Component : Playing) {
    // Cleared for each component: a generator that writes nothing, like the base one, would
    // otherwise mix the previous component's block again.
    std::fill(Block.GetData(), Block.GetData() + Count, 0.0f);
    Component->GenerateSamples(Block.GetData(), Count);
    // Start is the count before this block, in frames. In stereo, Index 5 belongs to frame 5 / 2 =
    // 2, so both channels of a frame get the same level.
    const int64_t Start = Component->Played.fetch_add(Frames, std::memory_order_acq_rel);
    const float Gain = Component->GetGain();
    for (int32_t Index = 0; Index < Count; ++Index) {
      const float Level = Component->EnvelopeLevel(Start + Index / Channels);
      Out[Index] += Block[Index] * Gain * Level;
    }
  }
  return Count;
}

// ---------------------------------------------------------------------------
// Component

SynthesizedAudioComponent::~SynthesizedAudioComponent() { LeaveDevice(); }

bool SynthesizedAudioComponent::Initialize() {
  int32_t Rate = 0;
  if (!InitSynth(Rate)) return false;
  SynthRate = Rate;
  return true;
}

bool SynthesizedAudioComponent::InitSynth(int32_t& OutSampleRate) {
  const World* InWorld = GetWorld();
  const AudioDevice* WorldDevice = InWorld ? InWorld->GetAudioDevice() : nullptr;
  OutSampleRate = WorldDevice ? WorldDevice->GetSampleRate() : 48000;
  return true;
}

int32_t SynthesizedAudioComponent::GenerateSamples(float* Out, int32_t Count) {
  (void)Out;
  return Count;
}

void SynthesizedAudioComponent::Start() {
  const int32_t Rate = SynthRate > 0 ? SynthRate : 48000;
  // Attack, count and gain are all set before JoinDevice, so the first block on a newly joined
  // device already fades in. An attack of 0.5 seconds at a rate of 48000 is 24000 samples.
  AttackSamples.store(Envelope.AttackSeconds > 0.0f ? int64_t(double(Envelope.AttackSeconds) * Rate) : 0,
                      std::memory_order_release);
  Played.store(0, std::memory_order_release);
  Playing = true;
  UpdateGain();
  JoinDevice();
}

void SynthesizedAudioComponent::Stop() {
  if (!Playing) return;
  // Cleared before the broadcast, so a listener that calls Stop returns at once and one that calls
  // Start stays started.
  Playing = false;
  LeaveDevice();
  FinishedListeners.Broadcast(this);
}

void SynthesizedAudioComponent::SetSoundClass(SoundClass* NewClass) {
  Class.Set(NewClass);
  UpdateGain();
}

SoundClass* SynthesizedAudioComponent::GetSoundClass() const { return static_cast<SoundClass*>(Class.Get()); }

void SynthesizedAudioComponent::UpdateGain() {
  float Value = 1.0f;
  // A negative volume counts as 0, which keeps the signal from being inverted.
  if (const SoundClass* Sounds = GetSoundClass()) Value *= std::max(Sounds->Volume, 0.0f);
  const World* InWorld = GetWorld();
  const AudioDevice* WorldDevice = InWorld ? InWorld->GetAudioDevice() : nullptr;
  if (Spatialize && WorldDevice) {
    const Vector3 Location = GetWorldLocation();
    const Vector3 Listener = WorldDevice->ListenerLocation;
    const Vector3 Offset{Location.x - Listener.x, Location.y - Listener.y, Location.z - Listener.z};
    Value *= Attenuation.GainAt(std::sqrt(LengthSquared(Offset)));
  }
  Gain.store(Value, std::memory_order_release);
}

float SynthesizedAudioComponent::EnvelopeLevel(int64_t Sample) const {
  const int64_t Attack = AttackSamples.load(std::memory_order_acquire);
  // With an attack of 24000, sample 6000 gives 0.25; without an attack the level is full from the
  // first sample.
  if (Attack <= 0 || Sample >= Attack) return 1.0f;
  return Sample <= 0 ? 0.0f : float(double(Sample) / double(Attack));
}

void SynthesizedAudioComponent::JoinDevice() {
  if (!Playing || !IsRegistered() || IsBeingDestroyed()) return;
  World* InWorld = GetWorld();
  AudioDevice* WorldDevice = InWorld ? InWorld->GetAudioDevice() : nullptr;
  // Restarting a component already on this device leaves its place in the list alone.
  if (WorldDevice == Device) return;
  LeaveDevice();
  if (!WorldDevice) return;
  Device = WorldDevice;
  Device->Add(this);
}

void SynthesizedAudioComponent::LeaveDevice() {
  if (!Device) return;
  Device->Remove(this);
  Device = nullptr;
}

void SynthesizedAudioComponent::OnRegister() {
  Super::OnRegister();
  UpdateGain();
  JoinDevice();
}

void SynthesizedAudioComponent::OnUnregister() {
  Super::OnUnregister();
  // Playing stays set, so registering again rejoins the device and the envelope goes on from the
  // count it had reached.
  LeaveDevice();
}

void SynthesizedAudioComponent::OnAttachmentChanged() {
  Super::OnAttachmentChanged();
  UpdateGain();
}

void SynthesizedAudioComponent::OnDestroyed(bool PromoteChildren) {
  Stop();
  Super::OnDestroyed(PromoteChildren);
}
