#pragma once
// A session's settings as the online services exchange them: two counts,
// ten flag bytes, a build number and named settings.
#include <cstdint>

#include "online/base/variant_value.h"

class OnlineSettingsRecord {
 public:
  virtual ~OnlineSettingsRecord() = default;
  int32_t CountFirst = 0;
  int32_t CountSecond = 0;
  uint8_t Flags[10] = {};
  int32_t BuildNumber = 0;
  TaggedNameVariantMap Settings;
};
