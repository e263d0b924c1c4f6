#pragma once
// The raw-input device manager as start-up creates it: the raw-input
// module's manager (input/raw), made with the host's input event handler.
#include "core/containers/shared_ref.h"
#include "host/startup/input_keys.h"
#include "input/raw/raw_input_device_manager.h"
#include "input/raw/raw_input_module.h"

struct RawInputManagerArgument {
  SharedRef<InputEventHandler, RefMode::Plain> Handler;
};

// The loaded raw-input module's manager, null when there is none.
RawInputDeviceManager* FindRawInputManager();
