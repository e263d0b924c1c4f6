#pragma once
// The raw-input device manager as start-up creates it: it keeps the input
// event handler it is given, owns an empty set of devices, and would load
// the platform's raw-input library by name to list the devices. This host
// has no raw-input library, so the manager is made without device support:
// it lists no device. (The raw-input subsystem gives it devices and reports.)
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"

// Receives the values the manager's devices report.
class InputEventHandler {
 public:
  virtual ~InputEventHandler() = default;
};

struct RawInputManagerArgument {
  SharedRef<InputEventHandler, RefMode::Plain> Handler;
};

struct RawInputDevice {
  uint64_t Handle = 0;
  uint32_t Type = 0;
};

class RawInputDeviceManager {
 public:
  // Constructs the manager in Storage (sizeof(RawInputDeviceManager) bytes,
  // suitably aligned) and returns it.
  static RawInputDeviceManager* Construct(void* Storage, const RawInputManagerArgument& Argument);

  const SharedRef<InputEventHandler, RefMode::Plain>& GetHandler() const { return Handler; }
  bool HasDeviceSupport() const { return LibraryLoaded; }
  const DynArray<RawInputDevice>& GetDevices() const { return Devices; }

  // The library's file name, looked up when the manager is made.
  static constexpr const char16_t* LibraryName = u"user32";

 private:
  explicit RawInputDeviceManager(const RawInputManagerArgument& Argument);
  void ListDevices();

  SharedRef<InputEventHandler, RefMode::Plain> Handler;
  DynArray<RawInputDevice> Devices;
  bool LibraryLoaded = false;
};
