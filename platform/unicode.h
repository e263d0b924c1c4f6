#pragma once
// One code point at a time between UTF-8, UTF-16 and UTF-32.
// Inputs: a cursor into a range [Cursor, End) with Cursor < End.
// Output: the code point; the cursor moves past what was read (always at
// least one unit, so a loop over the range ends).
// Validated: malformed input (a stray continuation byte, a truncated or
// over-long sequence, a lone surrogate) reads as U+FFFD; nothing is trusted.
#include <cstdint>

inline constexpr char32_t ReplacementCodePoint = 0xFFFD;

inline char32_t DecodeUtf8CodePoint(const char*& Cursor, const char* End) {
  const auto Lead = static_cast<uint8_t>(*Cursor++);
  if (Lead < 0x80) return Lead;
  int Extra;
  char32_t Value;
  char32_t Minimum;
  if ((Lead & 0xE0) == 0xC0) {
    Extra = 1, Value = Lead & 0x1F, Minimum = 0x80;
  } else if ((Lead & 0xF0) == 0xE0) {
    Extra = 2, Value = Lead & 0x0F, Minimum = 0x800;
  } else if ((Lead & 0xF8) == 0xF0) {
    Extra = 3, Value = Lead & 0x07, Minimum = 0x10000;
  } else {
    return ReplacementCodePoint;
  }
  for (int i = 0; i < Extra; ++i) {
    if (Cursor == End || (static_cast<uint8_t>(*Cursor) & 0xC0) != 0x80) return ReplacementCodePoint;
    Value = (Value << 6) | (static_cast<uint8_t>(*Cursor++) & 0x3F);
  }
  if (Value < Minimum || Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF)) {
    return ReplacementCodePoint;
  }
  return Value;
}

inline char32_t DecodeUtf16CodePoint(const char16_t*& Cursor, const char16_t* End) {
  const char16_t First = *Cursor++;
  if (First < 0xD800 || First > 0xDFFF) return First;
  if (First >= 0xDC00 || Cursor == End || *Cursor < 0xDC00 || *Cursor > 0xDFFF) {
    return ReplacementCodePoint;
  }
  const char16_t Second = *Cursor++;
  return 0x10000 + ((char32_t(First) - 0xD800) << 10) + (char32_t(Second) - 0xDC00);
}

// Writes the UTF-8 bytes of Value (a valid code point; others give U+FFFD)
// into Out and returns their count (1 to 4).
inline int EncodeUtf8(char32_t Value, char Out[4]) {
  if (Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF)) Value = ReplacementCodePoint;
  if (Value < 0x80) {
    Out[0] = char(Value);
    return 1;
  }
  if (Value < 0x800) {
    Out[0] = char(0xC0 | (Value >> 6));
    Out[1] = char(0x80 | (Value & 0x3F));
    return 2;
  }
  if (Value < 0x10000) {
    Out[0] = char(0xE0 | (Value >> 12));
    Out[1] = char(0x80 | ((Value >> 6) & 0x3F));
    Out[2] = char(0x80 | (Value & 0x3F));
    return 3;
  }
  Out[0] = char(0xF0 | (Value >> 18));
  Out[1] = char(0x80 | ((Value >> 12) & 0x3F));
  Out[2] = char(0x80 | ((Value >> 6) & 0x3F));
  Out[3] = char(0x80 | (Value & 0x3F));
  return 4;
}

// Writes the UTF-16 units of Value (others give U+FFFD) into Out and returns
// their count (1 or 2).
inline int EncodeUtf16(char32_t Value, char16_t Out[2]) {
  if (Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF)) Value = ReplacementCodePoint;
  if (Value < 0x10000) {
    Out[0] = char16_t(Value);
    return 1;
  }
  Value -= 0x10000;
  Out[0] = char16_t(0xD800 + (Value >> 10));
  Out[1] = char16_t(0xDC00 + (Value & 0x3FF));
  return 2;
}

// The 7-bit option of these steps, for texts that must stay plain ASCII
// (identifiers and fixed texts handed across 8-bit interfaces): one unit for
// one unit with no decoding at all, every unit outside 0..0x7F replaced by
// SevenBitReplacement ('?'), never by U+FFFD and never sign-extended.
inline constexpr char16_t SevenBitReplacement = u'?';
inline constexpr bool IsSevenBitUnit(uint32_t Unit) { return Unit < 0x80; }
