#include "effects/runtime/registry_settings.h"

#include "effects/runtime/effects_settings.h"
#include "effects/runtime/scene_effect_registry.h"
#include "host/startup/modules.h"
#include "host/objects/objects.h"

// The host's settings reports go to the one callback the scene registry
// keeps (into its render resource).
void RegisterEffectsSettingsListener() { RegisterRegistryRenderResourceCallback(); }

void ReleaseEffectsSettingsSnapshot() {
  UnregisterRegistryRenderResourceCallback();
  GetRegistryRenderResource().Release();
}

bool IsEffectsSettingsListenerRegistered() { return IsRegistryRenderResourceCallbackRegistered(); }

void ApplyDefaultsToClassAndPending(ReflectedClass* Class, void (*Apply)(ReflectedObject& Object)) {
  if (!Class || !Apply) return;
  if (ReflectedObject* Default = Class->GetDefaultObject(true)) Apply(*Default);
  for (ReflectedObject* Pending : TakePendingObjects(Class)) Apply(*Pending);
}
