#pragma once
// The module-wide state that the scene registry keeps beside it: the
// listener for the host's settings object, and the start-up step that gives
// a settings class and its objects made before the module started their
// default values.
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

// Applies defaults to the class default object of Class (made when
// missing), then to every pending object of the class that still exists.
void ApplyDefaultsToClassAndPending(ReflectedClass* Class, void (*Apply)(ReflectedObject& Object));
