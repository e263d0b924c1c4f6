#pragma once
// The run-time library's text-to-number conversions on UTF-16 text, the
// numeric-text test, text to bool, and the console's keyword step.
//
// Every conversion reads a zero-terminated text (null reads as empty): it
// skips leading blanks (space, tab, line feed, vertical tab, form feed,
// carriage return), reads as much as forms a number and ignores the rest.
// A text without digits gives 0; nothing is reported. Values that do not fit
// saturate (the integer conversions) or become infinite (the real one).
#include <cstdint>

// Decimal with an optional sign; saturates at the int32 range.
int32_t WideToInt32(const char16_t* Text);
// Decimal with an optional sign; saturates at the int64 range.
int64_t WideToInt64(const char16_t* Text);
// An optional sign (a minus negates the result modulo 2^64), then digits of
// Base (2 to 36). Base 0 reads "0x"/"0X" as hexadecimal and a leading 0 as
// octal, else decimal. Saturates at 2^64 - 1. Any other base gives 0.
uint64_t WideToUInt64(const char16_t* Text, int32_t Base);
// A decimal or hexadecimal real with an optional exponent, or inf, infinity
// or nan in any letter case.
double WideToDouble(const char16_t* Text);
// The blank test of the conversions above.
bool IsWideBlank(char16_t Unit);

// True when the whole text is a number: an optional sign, digits with at
// most one decimal point (at least one digit in all), then an optional
// exponent (e or E, an optional sign, at least one digit). Blanks are not
// allowed anywhere.
bool IsNumericText(const char16_t* Text);

// True for "true", "yes" and "on" (letter case ignored) and for a text that
// WideToDouble reads as a non-zero number; false otherwise.
bool TextToBool(const char16_t* Text);

// When the text at Cursor, after blanks, begins with Keyword (letter case
// ignored) and, with RequireDelimiter, is followed by a blank or the end,
// moves Cursor past the keyword and returns true; otherwise Cursor stays.
bool ConsumeCommandKeyword(const char16_t*& Cursor, const char16_t* Keyword, bool RequireDelimiter = true);
