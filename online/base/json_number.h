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

// The double of Count characters of a JSON number (the grammar holds).
double ConvertJsonNumber(const char* Text, int32_t Count);

}  // namespace detail
