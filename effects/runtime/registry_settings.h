#pragma once
// The module-wide state that the scene registry keeps beside it: the
// snapshot of the host's settings object (taken by a listener on the host's
// callback registry), and the start-up step that gives a settings class and
// its objects made before the module started their default values.
#include <cstdint>

#include "host/tasks/shared_resource.h"

class ReflectedClass;
class ReflectedObject;

struct EffectsSettingsSnapshot {
  int32_t Values[3] = {};
  SharedResourceHandle Resource;
};
extern EffectsSettingsSnapshot EffectsHostSettings;

// Registers the listener that copies each reported host settings object
// into EffectsHostSettings (a previous registration is released first).
void RegisterEffectsSettingsListener();
// Removes the listener, clears the three values and releases the resource.
void ReleaseEffectsSettingsSnapshot();
// Whether the listener is registered.
bool IsEffectsSettingsListenerRegistered();

// Applies defaults to the class default object of Class (made when
// missing), then to every pending object of the class that still exists.
void ApplyDefaultsToClassAndPending(ReflectedClass* Class, void (*Apply)(ReflectedObject& Object));
