/*
 * Links the platform's audio-device enumerator to the voice engines. Register creates the single
 * notifier on first use and signs it up with the enumerator; from then on each notification walks
 * the listener set under the lock and calls every engine in it. The set holds plain pointers, so
 * an engine must unregister before it is destroyed.
 */
#include "online/actions/voice_device_notifier.h"

#include "online/actions/voice_engine.h"

namespace {

// One reference, held for the process.
AudioDeviceNotifier* NotifierInstance = nullptr;

}  // namespace

AudioDeviceNotifier* AudioDeviceNotifier::Get() { return NotifierInstance; }

void AudioDeviceNotifier::Register(VoiceEngine& Engine) {
  if (!NotifierInstance) {
    NotifierInstance = new AudioDeviceNotifier();
    void* Made = nullptr;
    if (Succeeded(CreateAudioDeviceEnumerator(AudioDeviceEnumerator::Id, &Made)) && Made) {
      NotifierInstance->Enumerator = PlatformInterfaceRef<AudioDeviceEnumerator>::Adopt(static_cast<AudioDeviceEnumerator*>(Made));
      NotifierInstance->Enumerator->RegisterNotificationClient(NotifierInstance);
    }
  }
  {
    std::lock_guard<std::mutex> Guard(NotifierInstance->Lock);
    NotifierInstance->Listeners.Add(&Engine);
  }
  Engine.InListenerRegistry = 1;
}

void AudioDeviceNotifier::Unregister(VoiceEngine& Engine) {
  if (NotifierInstance) {
    std::lock_guard<std::mutex> Guard(NotifierInstance->Lock);
    NotifierInstance->Listeners.Remove(&Engine);
  }
  Engine.InListenerRegistry = 0;
}

int32_t AudioDeviceNotifier::GetListenerCount() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Listeners.GetCount();
}

HResult AudioDeviceNotifier::NotifyAll() {
  std::lock_guard<std::mutex> Guard(Lock);
  // Listeners run with the lock held and std::mutex is not recursive, so a listener must not
  // register or unregister from inside its callback.
  for (AudioDeviceListener* Listener : Listeners) Listener->OnAudioDeviceNotify();
  return PlatformOk;
}

HResult AudioDeviceNotifier::ForwardDeviceText(const char16_t* DeviceText) {
  std::lock_guard<std::mutex> Guard(Lock);
  for (AudioDeviceListener* Listener : Listeners) Listener->OnAudioDeviceText(String(DeviceText ? DeviceText : u""));
  return PlatformOk;
}

HResult AudioDeviceNotifier::ForwardDeviceState(const char16_t* DeviceText, uint32_t NewState) {
  // Other states, such as a device becoming active, return success without telling the listeners.
  if (NewState != AudioDeviceDisabled && NewState != AudioDeviceNotPresent && NewState != AudioDeviceUnplugged)
    return PlatformOk;
  return ForwardDeviceText(DeviceText);
}
