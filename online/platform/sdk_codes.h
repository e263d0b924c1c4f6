#pragma once
// SDK result codes as the status byte of the platform's events: 2 for a
// success (1, 46), 4, 6, 7 and 8 for four causes, 9 for a refused request
// and 5 for everything else.
#include <cstdint>

uint8_t SdkResultToFailureKind(int32_t ResultCode);
// The same table under the name the server code uses.
inline uint8_t MapServerResultCode(int32_t ResultCode) { return SdkResultToFailureKind(ResultCode); }
