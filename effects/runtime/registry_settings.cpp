#include "effects/runtime/registry_settings.h"

#include "effects/runtime/effects_settings.h"
#include "effects/runtime/scene_effect_registry.h"
#include "host/startup/modules.h"
#include "host/objects/objects.h"

namespace {

RegistrySettingsDefaults RegistryDefaults[2];

void ApplySlot(int32_t Slot) {
  const RegistrySettingsDefaults& Defaults = RegistryDefaults[Slot];
  if (!Defaults.GetClass || !Defaults.Apply) return;
  ApplyDefaultsToClassAndPending(Defaults.GetClass(), Defaults.Apply);
}

}  // namespace

// The host's settings reports go to the one callback the scene registry
// keeps (into its render resource).
void RegisterEffectsSettingsListener() { RegisterRegistryRenderResourceCallback(); }

void ReleaseEffectsSettingsSnapshot() {
  UnregisterRegistryRenderResourceCallback();
  GetRegistryRenderResource().Release();
}

bool IsEffectsSettingsListenerRegistered() { return IsRegistryRenderResourceCallbackRegistered(); }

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
