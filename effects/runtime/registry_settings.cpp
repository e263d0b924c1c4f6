#include "effects/runtime/registry_settings.h"

#include "host/startup/modules.h"
#include "host/objects/objects.h"

EffectsSettingsSnapshot EffectsHostSettings;

namespace {

uint64_t SettingsListenerHandle = 0;

void CopyReportedSettings(const void* Object) {
  if (!Object) return;
  const auto& Report = *static_cast<const HostSettingsReport*>(Object);
  for (int32_t i = 0; i < 3; ++i) EffectsHostSettings.Values[i] = Report.Values[i];
  EffectsHostSettings.Resource = Report.Resource;
}

}  // namespace

void RegisterEffectsSettingsListener() {
  CallbackRegistry& Registry = GetCallbackRegistry();
  if (SettingsListenerHandle != 0) Registry.Remove(SettingsListenerHandle);
  SettingsListenerHandle = Registry.Add(InternedName(HostSettingsReportTopic),
                                        CallbackRegistry::Callback::CreateFunction(&CopyReportedSettings));
}

void ReleaseEffectsSettingsSnapshot() {
  if (SettingsListenerHandle != 0) GetCallbackRegistry().Remove(SettingsListenerHandle);
  SettingsListenerHandle = 0;
  for (int32_t& Value : EffectsHostSettings.Values) Value = 0;
  EffectsHostSettings.Resource = SharedResourceHandle();
}

bool IsEffectsSettingsListenerRegistered() { return SettingsListenerHandle != 0; }

void ApplyDefaultsToClassAndPending(ReflectedClass* Class, void (*Apply)(ReflectedObject& Object)) {
  if (!Class || !Apply) return;
  if (ReflectedObject* Default = Class->GetDefaultObject(true)) Apply(*Default);
  for (ReflectedObject* Pending : TakePendingObjects(Class)) Apply(*Pending);
}
