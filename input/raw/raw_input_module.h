#pragma once
// The raw-input module: game controllers that the platform reports as HID
// devices drive the host's input keys. It declares 28 controller keys (8
// axes, then 20 buttons), owns the settings that give a device (matched by
// vendor and product id) its own key per button and axis, and creates the
// device manager (raw_input_device_manager.h).
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/startup/input_keys.h"
#include "host/startup/modules.h"
#include "host/text/names.h"

class ConfigStore;
class RawInputDeviceManager;

inline constexpr int32_t RawInputAxisCount = 8;
inline constexpr int32_t RawInputButtonCount = 20;
inline constexpr const char16_t* RawInputModuleLiteral = u"RawInput";  // 8 characters

// The module's name (events and look-ups), the 28 key names (8 axes, then
// 20 buttons) and their keys.
const InternedName& GetRawInputModuleName();
const InternedName& GetRawInputFeatureName();
const InternedName& GetRawInputKeyName(int32_t Index);  // 0..27
inline const InternedName& GetRawInputAxisKeyName(int32_t Axis) { return GetRawInputKeyName(Axis); }
inline const InternedName& GetRawInputButtonKeyName(int32_t Button) {
  return GetRawInputKeyName(RawInputAxisCount + Button);
}
const InputKey& GetRawInputAxisKey(int32_t Axis);
const InputKey& GetRawInputButtonKey(int32_t Button);

struct RawInputAxisProperties {
  bool Enabled = true;
  InputKey Key;
  uint8_t Flags = 0;  // bit 0 inverted, bit 1 centred range
  float Offset = 0.0f;
  static constexpr uint8_t Inverted = 1;
  static constexpr uint8_t CentredRange = 2;
};

struct RawInputButtonProperties {
  bool Enabled = true;
  InputKey Key;
};

struct RawInputDeviceConfiguration {
  // Default: axis i drives axis key i, button j button key j, all enabled,
  // nothing inverted or centred, no offset; vendor and product empty.
  RawInputDeviceConfiguration();
  String VendorId;
  String ProductId;
  DynArray<RawInputAxisProperties> AxisProperties;
  DynArray<RawInputButtonProperties> ButtonProperties;
};

// Hexadecimal id text: 1 to 8 hexadecimal digits (no sign, prefix or
// spaces); anything else, the empty text included, is 0.
uint32_t ParseRawInputHexId(const String& Text);

// One configuration entry as the configuration file spells it:
//   Vendor=045E;Product=028E;Buttons=A,B,-,...;Axes=LeftX,LeftY/i,Trigger/c@0.5,-
// Fields in any order, each at most once; all optional. Buttons and Axes list
// the entries in order ("-" disables one; a key name that is empty keeps
// no key); an axis may add "/" with the flags i (inverted) and c (centred
// range), then "@" and its offset. A missing list keeps the defaults. At
// most 64 entries per list. False for a malformed text (Out unchanged).
bool ParseRawInputDeviceConfiguration(const String& Text, RawInputDeviceConfiguration& Out);

// The settings, read through their class default object.
struct RawInputSettings {
  DynArray<RawInputDeviceConfiguration> DeviceConfigurations;
  bool RegisterDefaultDevices = true;

  // The class default object, read from the process's configuration on
  // first use (section "RawInput": "RegisterDefaultDevices" and the array
  // "DeviceConfigurations", one entry per value; a malformed entry is a log
  // line and is skipped).
  static RawInputSettings& GetDefault();
  // Reads Store (null: nothing) into Out.
  static void LoadFrom(const ConfigStore* Store, RawInputSettings& Out);
};
inline constexpr const char16_t* RawInputSettingsSection = u"RawInput";

class RawInputModule : public ModuleInterface {
 public:
  static ModuleInterface* Create(void* Registrant);
  ~RawInputModule() override;
  // Registers the module as a feature, then declares the keys.
  void Startup() override;
  // The same feature registration, as its own operation.
  void RegisterFeature();
  // Makes the manager (releasing the one before) and returns a copy.
  SharedRef<RawInputDeviceManager, RefMode::Plain> CreateRawInputManager(
      const SharedRef<InputEventHandler, RefMode::Plain>& Handler);
  const SharedRef<RawInputDeviceManager, RefMode::Plain>& GetManager() const { return Manager; }

 private:
  SharedRef<RawInputDeviceManager, RefMode::Plain> Manager;
};

// Declares the 28 keys and their category in the key registry.
void DeclareRawInputKeys();
