// The second file of the static-registration test (see settings_static_a.cpp).
#include "host/startup/settings.h"

SettingEntry* StaticSettingFromFileB =
    GetSettingsRegistry().RegisterFloatSetting(u"test.StaticFromB", 2.5f, u"registered by file B", 0);
