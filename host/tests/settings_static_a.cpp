// A start-up declaration in its own translation unit: registers before main,
// in whichever order the linker puts this file and settings_static_b.cpp.
#include "host/startup/settings.h"

SettingEntry* StaticSettingFromFileA = [] {
  SettingsRegistry* Registry = SettingsRegistryInstance;
  if (!Registry) Registry = CreateSettingsRegistry();
  return Registry->RegisterInt32Setting(u"test.StaticFromA", 11, u"registered by file A", 0);
}();
