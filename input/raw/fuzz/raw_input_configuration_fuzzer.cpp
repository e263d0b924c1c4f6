// Feeds arbitrary text to the device-configuration reader: each byte is one
// UTF-16 unit, newline bytes separate entries of the configuration array.
// A malformed entry is skipped with a log line; nothing may crash.
#include <cstdint>
#include <string>

#include "host/startup/config.h"
#include "input/raw/raw_input_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  ConfigStore Store;
  std::u16string Entry;
  for (size_t i = 0; i <= Size; ++i) {
    if (i == Size || Data[i] == '\n') {
      Store.AddString(RawInputSettingsSection, u"DeviceConfigurations", Entry.c_str(), nullptr);
      RawInputDeviceConfiguration Single;
      ParseRawInputDeviceConfiguration(String(Entry.c_str()), Single);
      for (const RawInputButtonProperties& Each : Single.ButtonProperties) (void)Each.Key.KeyName.IsNone();
      Entry.clear();
    } else if (Data[i] != 0) {
      Entry.push_back(char16_t(Data[i]));
    }
  }
  RawInputSettings Settings;
  RawInputSettings::LoadFrom(&Store, Settings);
  return 0;
}
