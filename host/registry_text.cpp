/*
 * Text helpers for comparing without case, converting between UTF-8 and UTF-16, parsing numbers
 * and booleans, and splitting command text. The number parsers trim, narrow to ASCII and then
 * require std::from_chars to consume the whole text. ParseFloat builds on ParseDouble, and
 * ParseBool falls back to ParseInt32. Those four parsers write Out only when they return true, so
 * a caller's default survives a bad text.
 */
#include "host/registry_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace detail {

bool EqualsIgnoreCase(std::u16string_view A, std::u16string_view B) {
  // Folding goes one code unit at a time, so texts of different lengths cannot be equal.
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    if (FoldCase(A[i]) != FoldCase(B[i])) return false;
  }
  return true;
}

bool StartsWithIgnoreCase(std::u16string_view Text, std::u16string_view Prefix) {
  return Text.size() >= Prefix.size() && EqualsIgnoreCase(Text.substr(0, Prefix.size()), Prefix);
}

// Folds exactly as EqualsIgnoreCase does, so texts equal there hash alike, as a hashed container
// needs.
size_t IgnoreCaseHash::operator()(std::u16string_view Text) const {
  // FNV-1a over the folded code units.
  uint64_t Hash = 1469598103934665603ull;
  for (char16_t C : Text) {
    Hash ^= uint64_t(FoldCase(C));
    Hash *= 1099511628211ull;
  }
  return size_t(Hash);
}

std::u16string_view ViewOf(const char16_t* Text) {
  // Building a view from a null pointer is undefined, so null becomes an empty view.
  return Text ? std::u16string_view(Text) : std::u16string_view();
}

std::u16string WidenUtf8(std::string_view Utf8) {
  std::u16string Out;
  Out.reserve(Utf8.size());
  size_t i = 0;
  while (i < Utf8.size()) {
    const uint8_t Lead = uint8_t(Utf8[i]);
    // The replacement character stands unless a valid sequence is decoded. A stray continuation
    // byte or an impossible lead keeps Length 1 and yields one replacement.
    uint32_t Code = 0xFFFD;
    size_t Length = 1;
    if (Lead < 0x80) {
      Code = Lead;
    } else if ((Lead & 0xE0) == 0xC0) {
      Length = 2;
    } else if ((Lead & 0xF0) == 0xE0) {
      Length = 3;
    } else if ((Lead & 0xF8) == 0xF0) {
      Length = 4;
    }
    if (Length > 1) {
      // A sequence cut off by the end of the text is replaced from its lead byte on.
      if (i + Length > Utf8.size()) {
        Length = 1;
      } else {
        // The mask keeps the lead's payload bits, 0x0F for three bytes. E2 82 AC gives 0x2, then
        // 0x82, then 0x20AC.
        uint32_t Value = Lead & (0x7F >> Length);
        bool Valid = true;
        for (size_t k = 1; k < Length; ++k) {
          const uint8_t Next = uint8_t(Utf8[i + k]);
          if ((Next & 0xC0) != 0x80) {
            Valid = false;
            break;
          }
          Value = (Value << 6) | (Next & 0x3F);
        }
        // The smallest code each length may encode, indexed by Length. C0 80 decodes to 0, below
        // 0x80, and is refused as overlong.
        const uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!Valid || Value < Smallest[Length] || Value > 0x10FFFF ||
            (Value >= 0xD800 && Value <= 0xDFFF)) {
          Length = 1;  // replace the lead byte only and resynchronise
        } else {
          Code = Value;
        }
      }
    }
    if (Code >= 0x10000) {
      // Splits into a surrogate pair: 0x1F600 leaves 0xF600, giving D83D and DE00.
      Code -= 0x10000;
      Out.push_back(char16_t(0xD800 + (Code >> 10)));
      Out.push_back(char16_t(0xDC00 + (Code & 0x3FF)));
    } else {
      Out.push_back(char16_t(Code));
    }
    i += Length;
  }
  return Out;
}

std::string NarrowToUtf8(std::u16string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    uint32_t Code = Text[i];
    if (Code >= 0xD800 && Code <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
        Text[i + 1] <= 0xDFFF) {
      // Reverses the split in WidenUtf8: D83D DE00 gives 0x1F600. The extra step over the low half
      // keeps it from being encoded again.
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
      ++i;
    } else if (Code >= 0xD800 && Code <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form and becomes the replacement character.
      Code = 0xFFFD;
    }
    if (Code < 0x80) {
      Out.push_back(char(Code));
    } else if (Code < 0x800) {
      Out.push_back(char(0xC0 | (Code >> 6)));
      Out.push_back(char(0x80 | (Code & 0x3F)));
    } else if (Code < 0x10000) {
      Out.push_back(char(0xE0 | (Code >> 12)));
      Out.push_back(char(0x80 | ((Code >> 6) & 0x3F)));
      Out.push_back(char(0x80 | (Code & 0x3F)));
    } else {
      Out.push_back(char(0xF0 | (Code >> 18)));
      Out.push_back(char(0x80 | ((Code >> 12) & 0x3F)));
      Out.push_back(char(0x80 | ((Code >> 6) & 0x3F)));
      Out.push_back(char(0x80 | (Code & 0x3F)));
    }
  }
  return Out;
}

// The byte order mark counts as blank, so it does not spoil the first token or number of a text.
bool IsBlank(char16_t C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n' || C == 0xFEFF; }

std::u16string_view Trim(std::u16string_view Text) {
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
  // The result points into the caller's text and lives no longer than it.
  return Text;
}

namespace {

// Number texts are ASCII; anything else makes the parse fail.
bool ToAscii(std::u16string_view Text, std::string& Out) {
  Out.clear();
  for (char16_t C : Text) {
    if (C == 0 || C > 0x7F) return false;
    Out.push_back(char(C));
  }
  return true;
}

}  // namespace

bool ParseInt32(std::u16string_view Text, int32_t& Out) {
  std::string Ascii;
  if (!ToAscii(Trim(Text), Ascii) || Ascii.empty()) return false;
  const char* Begin = Ascii.data();
  const char* End = Begin + Ascii.size();
  bool Negative = false;
  if (*Begin == '+' || *Begin == '-') {
    Negative = *Begin == '-';
    ++Begin;
  }
  int Base = 10;
  // At least one digit must follow the prefix; a bare "0x" stays decimal and fails at the x.
  if (End - Begin > 2 && Begin[0] == '0' && (Begin[1] == 'x' || Begin[1] == 'X')) {
    Base = 16;
    Begin += 2;
  }
  // Allows one sign only, so "+-5" fails.
  if (Begin == End || *Begin == '+' || *Begin == '-') return false;
  uint64_t Magnitude = 0;
  const auto Result = std::from_chars(Begin, End, Magnitude, Base);
  // Trailing characters such as in "12abc" fail here, as does a number too large for 64 bits.
  if (Result.ec != std::errc() || Result.ptr != End) return false;
  if (Base == 16 && !Negative && Magnitude <= 0xFFFFFFFFull) {
    // Hexadecimal texts name bit patterns: 0xFFFFFFFF is -1.
    Out = int32_t(uint32_t(Magnitude));
    return true;
  }
  // The negative side reaches one further: "-2147483648" parses, "2147483648" does not. A signed
  // hexadecimal text also comes here, so "-0x10" is -16.
  const uint64_t Limit = Negative ? 0x80000000ull : 0x7FFFFFFFull;
  if (Magnitude > Limit) return false;
  // Negating as int64 avoids overflow for 0x80000000.
  Out = Negative ? int32_t(-int64_t(Magnitude)) : int32_t(Magnitude);
  return true;
}

bool ParseDouble(std::u16string_view Text, double& Out) {
  std::string Ascii;
  if (!ToAscii(Trim(Text), Ascii) || Ascii.empty()) return false;
  const char* Begin = Ascii.data();
  // std::from_chars does not accept a leading plus.
  if (*Begin == '+') ++Begin;
  double Value = 0.0;
  const auto Result = std::from_chars(Begin, Ascii.data() + Ascii.size(), Value);
  if (Result.ec != std::errc() || Result.ptr != Ascii.data() + Ascii.size()) return false;
  Out = Value;
  return true;
}

bool ParseFloat(std::u16string_view Text, float& Out) {
  double Value = 0.0;
  if (!ParseDouble(Text, Value)) return false;
  // A finite value beyond float's range, such as 1e39, is refused, while infinities and NaN pass
  // through.
  if (std::isfinite(Value) && std::fabs(Value) > double(std::numeric_limits<float>::max())) return false;
  Out = float(Value);
  return true;
}

bool ParseBool(std::u16string_view Text, bool& Out) {
  Text = Trim(Text);
  for (std::u16string_view Word : {u"true", u"yes", u"on"}) {
    if (EqualsIgnoreCase(Text, Word)) {
      Out = true;
      return true;
    }
  }
  for (std::u16string_view Word : {u"false", u"no", u"off"}) {
    if (EqualsIgnoreCase(Text, Word)) {
      Out = false;
      return true;
    }
  }
  // Any other integer counts by being nonzero: "2" and "0x10" are true, "0" is false.
  int32_t Number = 0;
  if (!ParseInt32(Text, Number)) return false;
  Out = Number != 0;
  return true;
}

}  // namespace detail

#include "host/core/diagnostics.h"

namespace detail {

void LogWarning(std::u16string_view Line) {
  // A view need not end in a null, so a terminated copy is made for the logger.
  const std::u16string Text(Line);
  LogMessage(Text.c_str(), LogVerbosity::Warning);
}

}  // namespace detail

namespace detail {

bool ReadCommandToken(const char16_t*& Cursor, std::u16string& Out) {
  Out.clear();
  if (!Cursor) return false;
  while (*Cursor && IsBlank(*Cursor)) ++Cursor;
  if (!*Cursor) return false;
  bool Quoted = false;
  while (*Cursor && (Quoted || !IsBlank(*Cursor))) {
    // Quotes may open and close inside a token and are dropped: Name="a b" yields Name=a b. An
    // unclosed quote runs to the end of the text, and "" gives an empty token that still returns
    // true. The cursor stops just behind the token, ready for the next call.
    if (*Cursor == u'"') {
      Quoted = !Quoted;
    } else {
      Out.push_back(*Cursor);
    }
    ++Cursor;
  }
  return true;
}

}  // namespace detail
