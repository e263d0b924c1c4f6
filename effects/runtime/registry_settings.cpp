#include "effects/runtime/registry_settings.h"

#include "host/startup/modules.h"
#include "host/objects/objects.h"

EffectsSettingsSnapshot EffectsHostSettings;

namespace {

uint64_t SettingsListenerHandle = 0;
RegistrySettingsDefaults RegistryDefaults[2];

void CopyReportedSettings(const void* Object) {
  if (!Object) return;
  const auto& Report = *static_cast<const HostSettingsReport*>(Object);
  for (int32_t i = 0; i < 3; ++i) EffectsHostSettings.Values[i] = Report.Values[i];
  EffectsHostSettings.Resource = Report.Resource;
}

void ApplySlot(int32_t Slot) {
  const RegistrySettingsDefaults& Defaults = RegistryDefaults[Slot];
  if (!Defaults.GetClass || !Defaults.Apply) return;
  ApplyDefaultsToClassAndPending(Defaults.GetClass(), Defaults.Apply);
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

void SetRegistrySettingsDefaults(int32_t Slot, const RegistrySettingsDefaults& Defaults) {
  if (Slot == 0 || Slot == 1) RegistryDefaults[Slot] = Defaults;
}

void ApplyRegistrySettingsDefaultsA() { ApplySlot(0); }
void ApplyRegistrySettingsDefaultsB() { ApplySlot(1); }

void ApplyDefaultsToClassAndPending(ReflectedClass* Class, void (*Apply)(ReflectedObject& Object)) {
  if (!Class || !Apply) return;
  if (ReflectedObject* Default = Class->GetDefaultObject(true)) Apply(*Default);
  for (ReflectedObject* Pending : TakePendingObjects(Class)) Apply(*Pending);
}
