#pragma once
// Small text helpers shared by the registries of host/ (settings, configuration,
// modules, objects): case-insensitive comparison and hashing of UTF-16 names,
// trimming and strict number parsing. UTF-8 <-> UTF-16 conversion is the
// platform's (platform/utf_text.h, included here for the registries).
// Internal to host/: subsystems use the services' own headers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/containers/string.h"
#include "platform/utf_text.h"

namespace detail {

// ASCII letters fold to upper case; every other code unit stays as it is.
constexpr char16_t FoldCase(char16_t C) { return (C >= u'a' && C <= u'z') ? char16_t(C - 32) : C; }

bool EqualsIgnoreCase(std::u16string_view A, std::u16string_view B);
bool StartsWithIgnoreCase(std::u16string_view Text, std::u16string_view Prefix);

// Hash and equality for containers keyed by names that match ignoring case.
struct IgnoreCaseHash {
  size_t operator()(std::u16string_view Text) const;
};
struct IgnoreCaseEqual {
  bool operator()(std::u16string_view A, std::u16string_view B) const { return EqualsIgnoreCase(A, B); }
};

// Zero-terminated text as a view; null gives the empty view.
std::u16string_view ViewOf(const char16_t* Text);
inline std::u16string_view ViewOf(const String& Text) {
  return std::u16string_view(Text.GetText(), size_t(Text.GetLength()));
}

bool IsBlank(char16_t C);
std::u16string_view Trim(std::u16string_view Text);

// Whole-text parses: leading and trailing blanks allowed, one sign at most,
// nothing else. Out is written only when the whole text parses.
bool ParseInt32(std::u16string_view Text, int32_t& Out);  // decimal or 0x hex
// Decimal with an optional exponent, or inf / nan.
bool ParseDouble(std::u16string_view Text, double& Out);
bool ParseFloat(std::u16string_view Text, float& Out);
// "true/yes/on" and "false/no/off" ignoring case, or an integer (non-zero = true).
bool ParseBool(std::u16string_view Text, bool& Out);

}  // namespace detail

namespace detail {
// Logs a warning line (level 3) of the registries.
void LogWarning(std::u16string_view Line);
}  // namespace detail
