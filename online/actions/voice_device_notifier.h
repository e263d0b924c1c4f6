#pragma once
// The process-wide audio-device notifier: the one notification client of
// the platform's device enumerator, passing device changes on to the voice
// engines registered with it. Made on the first registration (main thread);
// it lives for the process. Without an enumerator (creation failed) it
// still keeps its listeners, and nothing reaches them.
//
// Threads: the enumerator calls the notifications on threads of its own.
// Every walk of the listener set, and every addition and removal, holds the
// notifier's lock, so an engine that unregisters (its destruction) is never
// called afterwards.
#include <cstdint>
#include <mutex>

#include "core/containers/hash_set.h"
#include "core/containers/string.h"
#include "platform/media/audio_devices.h"

class VoiceEngine;

// What the notifier tells a listener (the voice engine's interface).
class AudioDeviceListener {
 public:
  virtual ~AudioDeviceListener() = default;
  virtual void OnAudioDeviceText(const String& DeviceText) = 0;
  virtual void OnAudioDeviceNotify() = 0;
};

class AudioDeviceNotifier final : public ComObject<AudioNotificationClient> {
 public:
  // Adds the engine's listener (making the notifier first when there is
  // none) and marks the engine registered.
  static void Register(VoiceEngine& Engine);
  // Removes it when the notifier exists; the engine is unmarked either way.
  static void Unregister(VoiceEngine& Engine);
  // The notifier of the process, or null before the first registration.
  static AudioDeviceNotifier* Get();

  // Every listener's notify operation.
  HResult NotifyAll();
  // Every listener's text operation, with its own copy (empty for null).
  HResult ForwardDeviceText(const char16_t* DeviceText);
  // As ForwardDeviceText, for the states disabled, not present and
  // unplugged only.
  HResult ForwardDeviceState(const char16_t* DeviceText, uint32_t NewState);

  // The platform's notifications.
  HResult OnDefaultDeviceChanged() override { return NotifyAll(); }
  HResult OnDeviceAdded(const char16_t* DeviceId) override { return ForwardDeviceText(DeviceId); }
  HResult OnDeviceStateChanged(const char16_t* DeviceId, uint32_t NewState) override {
    return ForwardDeviceState(DeviceId, NewState);
  }

  bool HasEnumerator() const { return Enumerator.Get() != nullptr; }
  int32_t GetListenerCount() const;

 private:
  AudioDeviceNotifier() = default;
  ~AudioDeviceNotifier() override = default;

  mutable std::mutex Lock;
  HashSet<AudioDeviceListener*> Listeners;
  PlatformInterfaceRef<AudioDeviceEnumerator> Enumerator;
};
