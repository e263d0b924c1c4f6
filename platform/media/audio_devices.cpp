/*
 * Keeps the process-wide list of audio devices and tells registered clients when a device is
 * added, changes state or becomes the default. One lock guards the devices, the default device and
 * the clients. The functions that report a change update the data and copy the client list under
 * that lock, then make the calls after releasing it, so a callback can call back into an
 * enumerator. Each enumerator also remembers its own registrations and withdraws them when
 * destroyed.
 */
#include "platform/media/audio_devices.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

struct DeviceEntry {
  std::u16string Id;
  uint32_t State = AudioDeviceActive;
};

// Function-local statics are built on first use, so the functions here also work from other files'
// static initialisers.
std::mutex& DevicesLock() {
  static std::mutex Lock;
  return Lock;
}
std::vector<DeviceEntry>& Devices() {
  static std::vector<DeviceEntry> List;
  return List;
}
// Every registered client, with a reference each (under DevicesLock).
std::vector<AudioNotificationClient*>& Clients() {
  static std::vector<AudioNotificationClient*> List;
  return List;
}
std::u16string& DefaultDevice() {
  static std::u16string Id;
  return Id;
}
std::atomic<bool> CreationFails{false};

// The clients to tell, each with a reference held for the call.
std::vector<AudioNotificationClient*> TakeClients() {
  std::vector<AudioNotificationClient*> Copy = Clients();
  // Must run before DevicesLock is released: afterwards another thread could unregister a client
  // and drop its last reference.
  for (AudioNotificationClient* Client : Copy) Client->AddRef();
  return Copy;
}

template <typename Call>
void TellClients(std::vector<AudioNotificationClient*> Told, Call&& Tell) {
  for (AudioNotificationClient* Client : Told) {
    Tell(*Client);
    Client->Release();
  }
}

class DeviceEnumerator final : public ComObject<AudioDeviceEnumerator> {
 public:
  DeviceEnumerator() = default;
  ~DeviceEnumerator() override {
    std::lock_guard<std::mutex> Guard(DevicesLock());
    // Clients holds one element for each element of Mine, so the find succeeds and erase gets a
    // valid iterator.
    for (AudioNotificationClient* Client : Mine) {
      auto& All = Clients();
      All.erase(std::find(All.begin(), All.end(), Client));
      Client->Release();
    }
  }
  HResult RegisterNotificationClient(AudioNotificationClient* Client) override {
    if (!Client) return PlatformInvalidArgument;
    std::lock_guard<std::mutex> Guard(DevicesLock());
    Client->AddRef();
    // A second registration of the same client adds another reference and another call per event;
    // each unregistration undoes one.
    Mine.push_back(Client);
    Clients().push_back(Client);
    return PlatformOk;
  }
  HResult UnregisterNotificationClient(AudioNotificationClient* Client) override {
    std::lock_guard<std::mutex> Guard(DevicesLock());
    const auto Found = std::find(Mine.begin(), Mine.end(), Client);
    // Null ends up here too, as does a client registered only through another enumerator.
    if (Found == Mine.end()) return PlatformInvalidArgument;
    Mine.erase(Found);
    auto& All = Clients();
    All.erase(std::find(All.begin(), All.end(), Client));
    Client->Release();
    return PlatformOk;
  }
  int32_t GetDeviceCount() override {
    std::lock_guard<std::mutex> Guard(DevicesLock());
    // Counts devices in every state, not just active ones.
    return int32_t(Devices().size());
  }

 private:
  std::vector<AudioNotificationClient*> Mine;
};

// Call with DevicesLock held; the pointer lasts only until the list changes.
DeviceEntry* FindDevice(const std::u16string& Id) {
  for (DeviceEntry& Entry : Devices())
    if (Entry.Id == Id) return &Entry;
  return nullptr;
}

}  // namespace

HResult CreateAudioDeviceEnumerator(PlatformInterfaceId Wanted, void** Out) {
  if (!Out) return PlatformInvalidArgument;
  *Out = nullptr;
  if (CreationFails.load()) return PlatformFail;
  auto* Made = new (std::nothrow) DeviceEnumerator();
  if (!Made) return PlatformFail;
  const HResult Result = Made->QueryInterface(Wanted, Out);
  // Drops the creation reference: on success the caller keeps the one QueryInterface took, and a
  // refused interface destroys the object.
  Made->Release();
  return Result;
}

void SetAudioDeviceEnumeratorCreationFails(bool Fails) { CreationFails.store(Fails); }

void AddPlatformAudioDevice(const char16_t* DeviceId) {
  if (!DeviceId) return;
  std::vector<AudioNotificationClient*> Told;
  {
    std::lock_guard<std::mutex> Guard(DevicesLock());
    // A known id keeps its entry and state, and nobody is told.
    if (FindDevice(DeviceId)) return;
    Devices().push_back(DeviceEntry{DeviceId, AudioDeviceActive});
    Told = TakeClients();
  }
  TellClients(std::move(Told), [DeviceId](AudioNotificationClient& Client) { Client.OnDeviceAdded(DeviceId); });
}

void SetPlatformAudioDeviceState(const char16_t* DeviceId, uint32_t NewState) {
  if (!DeviceId) return;
  std::vector<AudioNotificationClient*> Told;
  {
    std::lock_guard<std::mutex> Guard(DevicesLock());
    DeviceEntry* Entry = FindDevice(DeviceId);
    if (!Entry) return;
    Entry->State = NewState;
    Told = TakeClients();
  }
  TellClients(std::move(Told),
              [DeviceId, NewState](AudioNotificationClient& Client) { Client.OnDeviceStateChanged(DeviceId, NewState); });
}

void SetDefaultPlatformAudioDevice(const char16_t* DeviceId) {
  if (!DeviceId) return;
  std::vector<AudioNotificationClient*> Told;
  {
    std::lock_guard<std::mutex> Guard(DevicesLock());
    if (!FindDevice(DeviceId)) return;
    DefaultDevice() = DeviceId;
    Told = TakeClients();
  }
  TellClients(std::move(Told), [](AudioNotificationClient& Client) { Client.OnDefaultDeviceChanged(); });
}

// Clients stay registered and are not told.
void RemoveAllPlatformAudioDevices() {
  std::lock_guard<std::mutex> Guard(DevicesLock());
  Devices().clear();
  DefaultDevice().clear();
}
