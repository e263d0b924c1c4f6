/*
 * Holds the JSON number conversion to the results of strtod, bit for bit. The first tests call
 * detail::ConvertJsonNumber directly with chosen edge cases and random values; the later ones put
 * numbers into whole documents and read them through JsonReader, once as UTF-16 and once as bytes.
 * The random generators have fixed seeds, so a failing number comes up again on the next run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "online/base/json_number.h"

namespace {

// Comparing bits tells -0 from 0, which compare equal as doubles.
uint64_t BitsOf(double Value) {
  uint64_t Bits;
  std::memcpy(&Bits, &Value, sizeof(Bits));
  return Bits;
}

// The assertion leaves only this helper, so the caller's loop goes on and reports further
// mismatches.
void ExpectSameAsRunTime(const std::string& Text) {
  const double Expected = std::strtod(Text.c_str(), nullptr);
  const double Got = detail::ConvertJsonNumber(Text.data(), int32_t(Text.size()));
  ASSERT_EQ(BitsOf(Got), BitsOf(Expected)) << Text;
}

TEST(JsonNumberConversion, EdgeCasesMatchTheRunTime) {
  // Many cases sit on or beside a rounding boundary. 9007199254740993 is halfway between two
  // doubles and goes to the even one, 9007199254740992, while 9007199254740995 goes up to
  // 9007199254740996. 1.7976931348623158e308 still rounds to the largest double, but
  // 1.7976931348623159e308 becomes infinity.
  const char* Cases[] = {
      "0", "-0", "0.0", "1", "-1", "0.1", "0.3", "1e22", "1e23", "9007199254740992", "9007199254740993",
      "9007199254740995", "9007199254740997", "18446744073709551615", "18446744073709551616",
      "123456789012345678901234567890", "0.000000000000000000000000000000000001", "2.2250738585072014e-308",
      "2.2250738585072011e-308", "4.9406564584124654e-324", "2.4703282292062327e-324", "1e-400", "1.7976931348623157e308",
      "1.7976931348623158e308", "1.7976931348623159e308", "1e309", "-1e999", "1e-5", "123.456e-2", "5e-324",
      "1.00000000000000011102230246251565404236316680908203125", "1.0000000000000002220446049250313080847263336181640625",
      "7.2057594037927933e16", "3.4028234663852886e38", "-65.613616999999977", "43.420273000000009",
      "0.000001", "100000000000000000000000", "9.999999999999999e22", "1.448997445238699", "8.98846567431158e307",
  };
  for (const char* Case : Cases) ExpectSameAsRunTime(Case);
}

TEST(JsonNumberConversion, RandomNumbersMatchTheRunTime) {
  std::mt19937_64 Random(12345);
  char Buffer[64];
  for (int i = 0; i < 200000; ++i) {
    // Random bits rather than random values spread the cases over all exponents, subnormals
    // included. Infinities and NaNs are skipped because JSON cannot write them.
    const uint64_t Bits = Random();
    double Value;
    std::memcpy(&Value, &Bits, sizeof(Value));
    if (!std::isfinite(Value)) continue;
    // The shortest form, the 17-digit form and shorter decimal forms.
    std::snprintf(Buffer, sizeof(Buffer), "%.17g", Value);
    ExpectSameAsRunTime(Buffer);
    std::snprintf(Buffer, sizeof(Buffer), "%.*g", int(Random() % 17) + 1, Value);
    ExpectSameAsRunTime(Buffer);
    // Exponents run from -350 to 349, so some results overflow to infinity and others underflow to
    // zero.
    std::snprintf(Buffer, sizeof(Buffer), "%llu.%llue%d", (unsigned long long)(Random() % 100000000000ull),
                  (unsigned long long)(Random() % 10000000000ull), int(Random() % 700) - 350);
    ExpectSameAsRunTime(Buffer);
  }
}

}  // namespace

#include "online/base/json_reader.h"
#include "online/base/tests/json_test_support.h"

namespace {

// Numbers read by the reader, where the digits after a number lie in the
// same text, convert as the run-time converts them.
TEST(JsonNumberConversion, NumbersInDocumentsMatchTheRunTime) {
  std::mt19937_64 Random(777);
  std::vector<std::string> Numbers;
  char Buffer[64];
  std::string Document = "[";
  for (int i = 0; i < 20000; ++i) {
    const uint64_t Bits = Random();
    double Value;
    std::memcpy(&Value, &Bits, sizeof(Value));
    if (!std::isfinite(Value)) continue;
    switch (i % 4) {
      case 0: std::snprintf(Buffer, sizeof(Buffer), "%.17g", Value); break;
      case 1: std::snprintf(Buffer, sizeof(Buffer), "%.*g", int(Random() % 17) + 1, Value); break;
      case 2: std::snprintf(Buffer, sizeof(Buffer), "%lld", (long long)(Random() % 100000000000ull) - 50000000000ll); break;
      default:
        std::snprintf(Buffer, sizeof(Buffer), "-%llu.%llu", (unsigned long long)(Random() % 1000),
                      (unsigned long long)(Random() % 100000000000000000ull));
    }
    // Non-finite draws were skipped before this point, so the list may be shorter than the loop
    // count, but it stays in step with the document.
    Numbers.push_back(Buffer);
    Document += Buffer;
    Document += ",";
  }
  // The final 0 follows the last comma, which is why the array holds one item more than the list.
  Document += "0]";
  // Widening char by char is correct here because the document is pure ASCII.
  std::u16string Wide(Document.begin(), Document.end());
  JsonReader Reader(Wide.c_str(), int32_t(Wide.size()));
  JsonValueRef Root;
  ASSERT_TRUE(ReadJsonValue(Reader, Root));
  const JsonValueList& Items = Root->AsArray();
  ASSERT_EQ(size_t(Items.GetCount()), Numbers.size() + 1);
  for (size_t i = 0; i < Numbers.size(); ++i) {
    ASSERT_EQ(BitsOf(Items[int32_t(i)]->AsNumber()), BitsOf(std::strtod(Numbers[i].c_str(), nullptr))) << Numbers[i];
  }
}

}  // namespace

namespace {

// Integer and fraction parts of every length up to past the 19 digits a
// significand holds, each followed by the units that end a number in a
// document (an exponent, a comma, a bracket, a blank), read in one text
// and at its very end.
TEST(JsonNumberConversion, DigitRunsOfEveryLengthMatchTheRunTime) {
  std::mt19937_64 Random(4242);
  // JSON allows no leading zero in a longer integer part, so NonZeroFirst draws the first digit
  // from 1 to 9. A single digit may be 0, and so may the first digit of a fraction.
  const auto Digits = [&](int32_t Count, bool NonZeroFirst) {
    std::string Out;
    for (int32_t i = 0; i < Count; ++i) Out += char('0' + (i == 0 && NonZeroFirst ? 1 + Random() % 9 : Random() % 10));
    return Out;
  };
  std::vector<std::string> Numbers;
  for (int32_t Integer = 1; Integer <= 22; ++Integer) {
    for (int32_t Fraction = 0; Fraction <= 22; ++Fraction) {
      std::string Number = (Random() % 2 ? "-" : "") + Digits(Integer, Integer > 1);
      if (Fraction > 0) Number += "." + Digits(Fraction, false);
      if (Random() % 3 == 0) Number += "e" + std::to_string(int(Random() % 40) - 20);
      Numbers.push_back(Number);
    }
  }
  const char* const Separators[] = {",", " ,", "\n,", ",\t"};
  std::string Document = "[";
  for (size_t i = 0; i < Numbers.size(); ++i) Document += Numbers[i] + Separators[i % 4];
  // The last number is written twice, the second time directly before the bracket. With 22 integer
  // lengths and 23 fraction lengths, that makes 506 numbers and 507 items.
  Document += Numbers.back() + "]";
  // Item 100 has 5 integer and 8 fraction digits, as 100 = 4 * 23 + 8; the last has 22 of each.
  for (const std::string& Text : {Document, "[" + Numbers[100] + "]", "[" + Numbers.back() + "]"}) {
    JsonReader Reader{std::string_view(Text)};
    JsonValueRef Root;
    ASSERT_TRUE(ReadJsonValue(Reader, Root)) << Utf8(Reader.GetErrorMessage());
    const JsonValueList& Items = Root->AsArray();
    for (int32_t i = 0; i < Items.GetCount(); ++i) {
      // Index 506 of the long document is the repeated last number. In a one-number text, dropping
      // both brackets leaves the number: "[12.5]" gives "12.5".
      const std::string& Number = Text == Document ? (size_t(i) < Numbers.size() ? Numbers[size_t(i)] : Numbers.back())
                                                   : Text.substr(1, Text.size() - 2);
      ASSERT_EQ(BitsOf(Items[i]->AsNumber()), BitsOf(std::strtod(Number.c_str(), nullptr))) << Number;
    }
  }
}

}  // namespace
