/*
 * Turns zero-terminated UTF-16 text into integers, reals and truth values, and steps over keywords
 * in a command line. The number readers and the keyword step share SkipBlanks, which also turns
 * null into an empty text, so the code after it can dereference the result. The integer readers do
 * their own arithmetic in order to saturate, while the real one hands an 8-bit copy to strtod;
 * TextToBool falls back on that one.
 */
#include "host/text/text_parsing.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "host/text/registry_text.h"

namespace {

const char16_t* SkipBlanks(const char16_t* Text) {
  if (!Text) return u"";
  while (IsWideBlank(*Text)) ++Text;
  return Text;
}

// Covers digits up to base 36. The 99 exceeds every accepted base, so a caller's single test
// against its base also stops at the terminator and at punctuation.
int32_t DigitValue(char16_t Unit) {
  if (Unit >= u'0' && Unit <= u'9') return Unit - u'0';
  if (Unit >= u'a' && Unit <= u'z') return Unit - u'a' + 10;
  if (Unit >= u'A' && Unit <= u'Z') return Unit - u'A' + 10;
  return 99;
}

template <typename T>
T SignedDecimal(const char16_t* Text) {
  const char16_t* Cursor = SkipBlanks(Text);
  bool Negative = false;
  if (*Cursor == u'+' || *Cursor == u'-') Negative = *Cursor++ == u'-';
  // Accumulate toward the sign so that the most negative value fits.
  T Value = 0;
  constexpr T Max = std::numeric_limits<T>::max();
  constexpr T Min = std::numeric_limits<T>::min();
  for (; *Cursor >= u'0' && *Cursor <= u'9'; ++Cursor) {
    const T Digit = T(*Cursor - u'0');
    if (Negative) {
      // Tested before multiplying, since signed overflow is undefined. For int32_t and digit 8 the
      // bound is (-2147483648 + 8) / 10 = -214748364, so a Value of -214748364 still goes on to
      // -2147483648; digit 9 moves the bound to -214748363 and the same Value saturates.
      if (Value < (Min + Digit) / 10) return Min;
      Value = Value * 10 - Digit;
    } else {
      if (Value > (Max - Digit) / 10) return Max;
      Value = Value * 10 + Digit;
    }
  }
  return Value;
}

}  // namespace

bool IsWideBlank(char16_t Unit) { return Unit == u' ' || (Unit >= 9 && Unit <= 13); }

int32_t WideToInt32(const char16_t* Text) { return SignedDecimal<int32_t>(Text); }

int64_t WideToInt64(const char16_t* Text) { return SignedDecimal<int64_t>(Text); }

uint64_t WideToUInt64(const char16_t* Text, int32_t Base) {
  if (Base != 0 && (Base < 2 || Base > 36)) return 0;
  const char16_t* Cursor = SkipBlanks(Text);
  bool Negative = false;
  if (*Cursor == u'+' || *Cursor == u'-') Negative = *Cursor++ == u'-';
  // The prefix counts only when a hexadecimal digit follows: "0x1F" gives 31, but "0xg" reads just
  // the 0 and stops at the x.
  if ((Base == 0 || Base == 16) && Cursor[0] == u'0' && (Cursor[1] == u'x' || Cursor[1] == u'X') &&
      DigitValue(Cursor[2]) < 16) {
    Cursor += 2;
    Base = 16;
  } else if (Base == 0) {
    Base = Cursor[0] == u'0' ? 8 : 10;
  }
  uint64_t Value = 0;
  bool Overflow = false;
  for (int32_t Digit; (Digit = DigitValue(*Cursor)) < Base; ++Cursor) {
    if (Value > (std::numeric_limits<uint64_t>::max() - uint64_t(Digit)) / uint64_t(Base)) Overflow = true;
    Value = Value * uint64_t(Base) + uint64_t(Digit);
  }
  // Checked before the sign, so an overflowing negative text also gives the maximum; "-1" does not
  // overflow and wraps to 2^64 - 1.
  if (Overflow) return std::numeric_limits<uint64_t>::max();
  return Negative ? uint64_t(0) - Value : Value;
}

double WideToDouble(const char16_t* Text) {
  const char16_t* Cursor = SkipBlanks(Text);
  // The C conversion reads 8-bit text: hand it the run of characters a real
  // can be made of (a longer run than any real needs is cut, which only
  // drops digits that no longer change the value's first 800 places).
  char Narrow[800];
  size_t Count = 0;
  while (Count + 1 < sizeof(Narrow)) {
    const char16_t Unit = Cursor[Count];
    const bool Allowed = (Unit >= u'0' && Unit <= u'9') || (Unit >= u'a' && Unit <= u'z') ||
                         (Unit >= u'A' && Unit <= u'Z') || Unit == u'+' || Unit == u'-' || Unit == u'.';
    if (!Allowed) break;
    Narrow[Count] = char(Unit);
    ++Count;
  }
  Narrow[Count] = 0;
  return std::strtod(Narrow, nullptr);
}

bool IsNumericText(const char16_t* Text) {
  if (!Text) return false;
  const char16_t* Cursor = Text;
  if (*Cursor == u'+' || *Cursor == u'-') ++Cursor;
  bool Digits = false;
  bool Point = false;
  for (;; ++Cursor) {
    if (*Cursor >= u'0' && *Cursor <= u'9') {
      Digits = true;
    } else if (*Cursor == u'.' && !Point) {
      Point = true;
    } else {
      break;
    }
  }
  // Rejects "", "+" and "."; both "5." and ".5" pass.
  if (!Digits) return false;
  if (*Cursor == u'e' || *Cursor == u'E') {
    ++Cursor;
    if (*Cursor == u'+' || *Cursor == u'-') ++Cursor;
    if (!(*Cursor >= u'0' && *Cursor <= u'9')) return false;
    while (*Cursor >= u'0' && *Cursor <= u'9') ++Cursor;
  }
  // A second point ends the digit loop and is caught here, as in "1.2.3".
  return *Cursor == 0;
}

bool TextToBool(const char16_t* Text) {
  const char16_t* Words[] = {u"TRUE", u"YES", u"ON"};
  const char16_t* Start = Text ? Text : u"";
  for (const char16_t* Word : Words) {
    const char16_t* A = Start;
    const char16_t* B = Word;
    while (*B && detail::FoldCase(*A) == *B) ++A, ++B;
    // Both must end together, so "yes " and "only" match no word and go on to the number reader,
    // which gives 0.
    if (*B == 0 && *A == 0) return true;
  }
  const double Value = WideToDouble(Start);
  // NaN compares unequal to 0, so without the second test "nan" would be true.
  return Value != 0.0 && !std::isnan(Value);
}

bool ConsumeCommandKeyword(const char16_t*& Cursor, const char16_t* Keyword, bool RequireDelimiter) {
  if (!Cursor || !Keyword || !*Keyword) return false;
  const char16_t* Start = SkipBlanks(Cursor);
  const char16_t* A = Start;
  const char16_t* B = Keyword;
  while (*B && *A && detail::FoldCase(*A) == detail::FoldCase(*B)) ++A, ++B;
  if (*B != 0) return false;
  if (RequireDelimiter && *A != 0 && !IsWideBlank(*A)) return false;
  // Written only on success, and left on the delimiter rather than past it; the next call skips
  // that blank itself.
  Cursor = A;
  return true;
}
