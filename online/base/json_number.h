#pragma once
// Decimal-to-double conversion of the JSON reader: the correctly rounded
// double (round to nearest, ties to even) of a number the reader has checked
// against the grammar.
//
// Most numbers are converted here directly: up to 19 significant digits go
// into one 64-bit significand; when it and the power of ten are small enough
// both are exact doubles and one division or multiplication gives the
// answer; otherwise the significand is multiplied by a 128-bit truncated
// power of five from a table and the result is read off when the product's
// uncertain low bits cannot change the rounding. Everything else (more
// digits, ties, subnormal and overflowing results, products too close to a
// rounding boundary) goes to the run-time's conversion, so the answer is
// always the run-time's.
#include <cstdint>

namespace detail {

// A number already split by the reader: sign, integer digits, fraction
// digits (none: count 0), the written exponent (saturated beyond ±100000)
// and the whole text (for the run-time's conversion).
template <typename Unit>
struct JsonNumberParts {
  bool Negative = false;
  const Unit* Integer = nullptr;
  int32_t IntegerCount = 0;
  const Unit* Fraction = nullptr;
  int32_t FractionCount = 0;
  int32_t Exponent = 0;
  const Unit* Text = nullptr;
  int32_t TextCount = 0;
};

double ConvertJsonNumber(const JsonNumberParts<char16_t>& Parts);

// The units a JSON number is written with (digits, signs, the point and the
// exponent letters): a number ends before the first unit outside them.
inline bool IsJsonNumberUnit(char16_t Unit) {
  return (Unit >= u'0' && Unit <= u'9') || Unit == u'-' || Unit == u'+' || Unit == u'.' || Unit == u'e' ||
         Unit == u'E';
}

// The reader's fast path: scans the number that starts at Begin by the JSON
// grammar and converts it in the same pass. Returns the end of the number
// when the number follows the grammar, has at most 19 digits and is
// followed, before End, by a unit that cannot continue it; otherwise null
// (the caller then takes its unit-by-unit path, which reports the error or
// reads the long number).
const char16_t* ScanJsonNumber(const char16_t* Begin, const char16_t* End, double& Value);

// The double of Count characters of a JSON number (the grammar holds), as
// 8-bit or UTF-16 text.
double ConvertJsonNumber(const char* Text, int32_t Count);
double ConvertJsonNumber(const char16_t* Text, int32_t Count);

}  // namespace detail
