#include "launch/raw_input_manager.h"

#include <new>

RawInputDeviceManager::RawInputDeviceManager(const RawInputManagerArgument& Argument) : Handler(Argument.Handler) {
  // No dynamic library provides the raw-input entry points on this host.
  LibraryLoaded = false;
  ListDevices();
}

RawInputDeviceManager* RawInputDeviceManager::Construct(void* Storage, const RawInputManagerArgument& Argument) {
  return ::new (Storage) RawInputDeviceManager(Argument);
}

void RawInputDeviceManager::ListDevices() {
  Devices.Empty();
  if (!LibraryLoaded) return;
}
