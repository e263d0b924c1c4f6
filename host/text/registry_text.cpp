/*
 * Compares, hashes, trims and parses UTF-16 texts given as views. Equality and hash share one
 * ASCII case folding, so texts that compare equal also hash alike. Number parsing is a chain:
 * trim, copy to ASCII, then std::from_chars, which has to consume the whole copy. The float parse
 * goes through the double parse, and the boolean parse falls back to the integer parse. A failed
 * parse returns false and leaves the caller's value as it was.
 */
#include "host/text/registry_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace detail {

bool EqualsIgnoreCase(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    if (FoldCase(A[i]) != FoldCase(B[i])) return false;
  }
  return true;
}

bool StartsWithIgnoreCase(std::u16string_view Text, std::u16string_view Prefix) {
  return Text.size() >= Prefix.size() && EqualsIgnoreCase(Text.substr(0, Prefix.size()), Prefix);
}

size_t IgnoreCaseHash::operator()(std::u16string_view Text) const {
  // The folded code units four at a time, one multiply-and-fold per word
  // (registries hash every name they register, find and remove).
  constexpr uint64_t Multiplier = 0x9E3779B97F4A7C15ull;
  // The length is part of the seed, so a text and the same text with a zero unit appended differ
  // here although their packed tails can be equal.
  uint64_t Hash = 1469598103934665603ull ^ uint64_t(Text.size());
  const char16_t* Units = Text.data();
  size_t i = 0;
  for (; i + 4 <= Text.size(); i += 4) {
    const uint64_t Word = uint64_t(FoldCase(Units[i])) | uint64_t(FoldCase(Units[i + 1])) << 16 |
                          uint64_t(FoldCase(Units[i + 2])) << 32 | uint64_t(FoldCase(Units[i + 3])) << 48;
    Hash = (Hash ^ Word) * Multiplier;
    Hash ^= Hash >> 29;
  }
  // The zero to three units left over are packed the same way: "ABCDE" hashes ABCD as one word and
  // E here.
  uint64_t Tail = 0;
  for (int Shift = 0; i < Text.size(); ++i, Shift += 16) Tail |= uint64_t(FoldCase(Units[i])) << Shift;
  Hash = (Hash ^ Tail) * Multiplier;
  return size_t(Hash ^ (Hash >> 32));
}

std::u16string_view ViewOf(const char16_t* Text) {
  return Text ? std::u16string_view(Text) : std::u16string_view();
}

bool IsBlank(char16_t C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n' || C == 0xFEFF; }

std::u16string_view Trim(std::u16string_view Text) {
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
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
  // More than two characters are required, so "0x" alone stays decimal and fails, because
  // from_chars stops at the x.
  if (End - Begin > 2 && Begin[0] == '0' && (Begin[1] == 'x' || Begin[1] == 'X')) {
    Base = 16;
    Begin += 2;
  }
  if (Begin == End || *Begin == '+' || *Begin == '-') return false;
  uint64_t Magnitude = 0;
  const auto Result = std::from_chars(Begin, End, Magnitude, Base);
  if (Result.ec != std::errc() || Result.ptr != End) return false;
  if (Base == 16 && !Negative && Magnitude <= 0xFFFFFFFFull) {
    // Hexadecimal texts name bit patterns: 0xFFFFFFFF is -1.
    Out = int32_t(uint32_t(Magnitude));
    return true;
  }
  // The negative range reaches one further: "-2147483648" passes, "2147483648" fails. A negative
  // hexadecimal text also comes here: "-0x10" gives -16.
  const uint64_t Limit = Negative ? 0x80000000ull : 0x7FFFFFFFull;
  if (Magnitude > Limit) return false;
  Out = Negative ? int32_t(-int64_t(Magnitude)) : int32_t(Magnitude);
  return true;
}

bool ParseDouble(std::u16string_view Text, double& Out) {
  std::string Ascii;
  if (!ToAscii(Trim(Text), Ascii) || Ascii.empty()) return false;
  // std::from_chars accepts a leading minus but no plus, so a plus is stepped over by hand.
  const char* Begin = Ascii.data();
  // One sign at most: "+-1" is not a number.
  if (*Begin == '+' && Ascii.size() > 1 && Begin[1] != '-') ++Begin;
  double Value = 0.0;
  const auto Result = std::from_chars(Begin, Ascii.data() + Ascii.size(), Value);
  if (Result.ec != std::errc() || Result.ptr != Ascii.data() + Ascii.size()) return false;
  Out = Value;
  return true;
}

bool ParseFloat(std::u16string_view Text, float& Out) {
  double Value = 0.0;
  if (!ParseDouble(Text, Value)) return false;
  // A finite value beyond float's range, such as 1e39, is refused, while inf and nan go on to the
  // cast.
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
  int32_t Number = 0;
  if (!ParseInt32(Text, Number)) return false;
  Out = Number != 0;
  return true;
}

}  // namespace detail

#include "core/diagnostics.h"

namespace detail {

void LogWarning(std::u16string_view Line) {
  // The view need not end in a zero, and LogMessage gets a bare pointer, so a terminated copy is
  // made.
  const std::u16string Text(Line);
  LogMessage(Text.c_str(), LogVerbosity::Warning);
}

}  // namespace detail
