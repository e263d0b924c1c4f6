#pragma once
// The platform's audio devices as its device enumerator reports them, our
// own small layer: a process-wide list of devices (id text and state) that
// tests change, and the enumerator component object, made in process, with
// which notification clients register. Every change is told to every
// registered client on the thread that makes it (the platform's threads in
// a real system): a device added or removed, a device's new state, and the
// default device changing.
//
// Threads: the list and the client set are guarded by one lock; clients are
// called after it is released, each with a reference held for the call.
#include <cstdint>

#include "platform/media/com_object.h"

// Device states, as bits.
inline constexpr uint32_t AudioDeviceActive = 1;
inline constexpr uint32_t AudioDeviceDisabled = 2;
inline constexpr uint32_t AudioDeviceNotPresent = 4;
inline constexpr uint32_t AudioDeviceUnplugged = 8;

class AudioNotificationClient : public PlatformUnknown {
 public:
  static constexpr PlatformInterfaceId Id = PlatformInterfaceId::AudioNotificationClient;
  virtual HResult OnDefaultDeviceChanged() = 0;
  virtual HResult OnDeviceAdded(const char16_t* DeviceId) = 0;
  virtual HResult OnDeviceStateChanged(const char16_t* DeviceId, uint32_t NewState) = 0;

 protected:
  ~AudioNotificationClient() = default;
};

class AudioDeviceEnumerator : public PlatformUnknown {
 public:
  static constexpr PlatformInterfaceId Id = PlatformInterfaceId::AudioDeviceEnumerator;
  // The enumerator keeps a reference to the client until it is
  // unregistered (or the enumerator goes). A null client is refused.
  virtual HResult RegisterNotificationClient(AudioNotificationClient* Client) = 0;
  virtual HResult UnregisterNotificationClient(AudioNotificationClient* Client) = 0;
  virtual int32_t GetDeviceCount() = 0;

 protected:
  ~AudioDeviceEnumerator() = default;
};

// In-process creation: *Out gets the enumerator's interface Wanted (with a
// reference) or null; PlatformNoInterface for another interface, PlatformFail
// while creation is made to fail.
HResult CreateAudioDeviceEnumerator(PlatformInterfaceId Wanted, void** Out);
// Tests: creation fails while set.
void SetAudioDeviceEnumeratorCreationFails(bool Fails);

// The devices (tests). Adding an id that exists, or changing or removing one
// that does not, does nothing and tells no one.
void AddPlatformAudioDevice(const char16_t* DeviceId);
void SetPlatformAudioDeviceState(const char16_t* DeviceId, uint32_t NewState);
void SetDefaultPlatformAudioDevice(const char16_t* DeviceId);
void RemoveAllPlatformAudioDevices();
