#pragma once
// The platform's address, key and session-kind texts.
//
// Address text: an optional "p2pid:" prefix (any case), then the peer's
// decimal id, optionally followed by ":" and a decimal channel; with two
// separators the last one splits. A channel reads only when it is non-zero
// or the text "0". Numbers read like the run-time library's decimal
// conversion: leading blanks and a sign, then digits up to the first other
// character; no digits read as 0 and numbers too large for the type
// saturate.
//
// Typed key: name, underscore, one letter giving the value's kind: b bool,
// d double, f float, i 32-bit, l 64-bit, s text. TypedKeyText writes the
// 64-bit kind with the letter l, which reads back as the unsigned 64-bit
// kind. Keys are read from their first 1023 characters.
#include <cstdint>
#include <string>

#include "core/containers/string.h"
#include "host/text/names.h"
#include "online/base/variant_value.h"
#include "online/platform/platform_helper.h"

inline constexpr int32_t TypedKeyLimit = 1023;
extern const char16_t* const PlatformAddressScheme;
extern const char16_t* const SessionKindTexts[3];

// Fills Address from Text. True when the text parsed and the id is a valid
// platform id.
bool ParsePlatformAddressText(PlatformAddress& Address, const char16_t* Text);
// Packs the bytes as a big-endian number into the id (the last 8 bytes
// count when there are more).
void SetPlatformAddressIdFromBytes(PlatformAddress& Address, const DynArray<uint8_t>& Bytes);

// Splits Source at Separator (String::Split); the outputs may be null.
bool SplitStringAtText(const String& Source, const String& Separator, String* Left, String* Right,
                       SearchCase Case, SearchDirection Direction);

// The run-time library's decimal conversion, saturating.
int64_t DecimalTextToInt64(const char16_t* Text);
// An SDK text (UTF-8; what cannot be decoded becomes '?'); empty for null.
String SdkTextToString(const char* Utf8);
// Text as UTF-8 for the SDK (a lone surrogate becomes '?').
std::string StringToSdkText(const String& Text);
int32_t DecimalTextToInt32(const char16_t* Text);

// Reads a typed key and its value (8-bit, UTF-8) into Name and Value. False
// without an underscore (Name untouched) or for an unknown letter (Name
// already set). Keys come from peers: the name is only looked up, never
// added to the name table, so a name this process does not know reads as
// the empty name (and the caller drops the setting).
bool ParseTypedKeyValue(const char16_t* Key, const char* ValueText, InternedName& Name, VariantValue& Value);
inline bool ParseTypedSettingKey(const char16_t* Key, const char* ValueText, InternedName& Name,
                                 VariantValue& Value) {
  return ParseTypedKeyValue(Key, ValueText, Name, Value);
}
// The typed key of Name for Value's kind (32-bit, 64-bit, double, text,
// float, bool); false for other kinds, Out untouched.
bool TypedKeyText(const InternedName& Name, const VariantValue& Value, String& Out);

// 1, 2 or 3 for the session-kind texts "Direct", "P2P", "DirectAndPeer"
// (exact), else 0.
int32_t ParseSessionKindText(const String& Text);
inline int32_t TextToCode3(const String& Text) { return ParseSessionKindText(Text); }
