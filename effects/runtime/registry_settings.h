#pragma once
// The module-wide state that the scene registry keeps beside it: the
// listener for the host's settings object and the defaults applied at
// start-up to the settings classes that registry code completes.
#include <cstdint>

class ReflectedClass;
class ReflectedObject;

// Registers the listener that copies each reported host settings object
// into the registries' render resource (RegisterRegistryRenderResourceCallback,
// scene_effect_registry.h; a previous registration is released first).
void RegisterEffectsSettingsListener();
// Removes the listener, clears the three values and releases the resource.
void ReleaseEffectsSettingsSnapshot();
// Whether the listener is registered.
bool IsEffectsSettingsListenerRegistered();

// A settings class whose objects get default values once the module has
// started: the class and what applies them to one object.
struct RegistrySettingsDefaults {
  ReflectedClass* (*GetClass)() = nullptr;
  void (*Apply)(ReflectedObject& Object) = nullptr;
};
// The two classes of the scene registry (slot 0 for A, 1 for B); a class
// that is not part of the program leaves its slot empty.
void SetRegistrySettingsDefaults(int32_t Slot, const RegistrySettingsDefaults& Defaults);
// Apply the slot's defaults to the class default object (made when
// missing), then to every pending object of the class that still exists.
void ApplyRegistrySettingsDefaultsA();
void ApplyRegistrySettingsDefaultsB();
// The same for any class and applier (the renderer settings use it too).
void ApplyDefaultsToClassAndPending(ReflectedClass* Class, void (*Apply)(ReflectedObject& Object));
