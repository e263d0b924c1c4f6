#pragma once
// Whole-text conversion between the UTF-16 the callers use and the UTF-8 the
// Linux system calls take. Malformed input reads as U+FFFD (see
// host/core/unicode.h, whose header-only steps these loops use).
#include <string>
#include <string_view>

#include "host/core/unicode.h"

inline std::u16string WidenUtf8(std::string_view Text) {
  std::u16string Out;
  const char* Cursor = Text.data();
  const char* End = Cursor + Text.size();
  while (Cursor < End) {
    char16_t Units[2];
    Out.append(Units, size_t(EncodeUtf16(DecodeUtf8CodePoint(Cursor, End), Units)));
  }
  return Out;
}

inline std::string NarrowToUtf8(std::u16string_view Text) {
  std::string Out;
  const char16_t* Cursor = Text.data();
  const char16_t* End = Cursor + Text.size();
  while (Cursor < End) {
    char Bytes[4];
    Out.append(Bytes, size_t(EncodeUtf8(DecodeUtf16CodePoint(Cursor, End), Bytes)));
  }
  return Out;
}
