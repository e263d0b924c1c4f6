#pragma once
// SDK result codes and the platform's small code values as readable text,
// and SDK result codes as the status byte of the platform's events.
#include <cstdint>

#include "core/containers/string.h"
#include "online/platform/platform_unique_id.h"

// 2 for a success (1, 46), 4, 6, 7 and 8 for four causes, 9 for a refused
// request and 5 for everything else.
uint8_t SdkResultToFailureKind(int32_t ResultCode);
// The same table under the name the server code uses.
inline uint8_t MapServerResultCode(int32_t ResultCode) { return SdkResultToFailureKind(ResultCode); }

// "<code> <name>: <description>" for a known code, else the routine's own
// unknown-code text with the number. Out's old text is replaced.
String& SdkResultCodeText(String& Out, int32_t Code);   // 1 to 75 except 4
String& SdkSmallCodeText(String& Out, int32_t Code);    // 0 to 4
String& SdkFlagCodeText(String& Out, int32_t Code);     // 1, 2, 4, 8, 16 alone
String& SdkElevenCodeText(String& Out, int32_t Code);   // 1 to 11

// The text of a leaderboard read's request kind (1 to 5; another kind has a
// default text).
String& FixedKindText(int32_t Kind, String& Out);
// A record holding a state (0 to 4) and two optional ids, with its own name.
String& PairStateText(const PlatformUniqueId* First, const PlatformUniqueId* Second, int32_t State,
                      const String& Name, String& Out);
String& NumberText(int32_t Value, String& Out);
// The text that stands for a missing or unusable id.
inline constexpr const char16_t* MissingIdText = u"(no id)";
