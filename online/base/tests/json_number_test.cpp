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

#include "online/base/json_number.h"

namespace {

uint64_t BitsOf(double Value) {
  uint64_t Bits;
  std::memcpy(&Bits, &Value, sizeof(Bits));
  return Bits;
}

void ExpectSameAsRunTime(const std::string& Text) {
  const double Expected = std::strtod(Text.c_str(), nullptr);
  const double Got = detail::ConvertJsonNumber(Text.data(), int32_t(Text.size()));
  ASSERT_EQ(BitsOf(Got), BitsOf(Expected)) << Text;
}

TEST(JsonNumberConversion, EdgeCasesMatchTheRunTime) {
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
    const uint64_t Bits = Random();
    double Value;
    std::memcpy(&Value, &Bits, sizeof(Value));
    if (!std::isfinite(Value)) continue;
    // The shortest form, the 17-digit form and shorter decimal forms.
    std::snprintf(Buffer, sizeof(Buffer), "%.17g", Value);
    ExpectSameAsRunTime(Buffer);
    std::snprintf(Buffer, sizeof(Buffer), "%.*g", int(Random() % 17) + 1, Value);
    ExpectSameAsRunTime(Buffer);
    std::snprintf(Buffer, sizeof(Buffer), "%llu.%llue%d", (unsigned long long)(Random() % 100000000000ull),
                  (unsigned long long)(Random() % 10000000000ull), int(Random() % 700) - 350);
    ExpectSameAsRunTime(Buffer);
  }
}

}  // namespace
