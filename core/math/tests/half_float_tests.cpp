// The two half-precision conversions against oracles written from their
// rules in double arithmetic, over every half and over sampled floats.
#include <gtest/gtest.h>

#include <vector>

#include <bit>
#include <cmath>
#include <cstdint>
#include <latch>
#include <thread>

#include "core/math/half_float.h"
#include "core/math/vector_math.h"

namespace {

uint32_t Bits(float Value) { return std::bit_cast<uint32_t>(Value); }

// The value a half stands for, with infinities and NaNs read as the largest
// finite half magnitude.
double HalfValue(uint16_t Half) {
  const double Sign = (Half & 0x8000) ? -1.0 : 1.0;
  const int Exponent = (Half >> 10) & 0x1F;
  const int Mantissa = Half & 0x3FF;
  if (Exponent == 31) return Sign * 65504.0;
  if (Exponent == 0) return Sign * std::ldexp(double(Mantissa), -24);
  return Sign * std::ldexp(double(1024 + Mantissa), Exponent - 25);
}

TEST(HalfToFloat, EveryHalfGivesItsExactValue) {
  for (uint32_t Half = 0; Half <= 0xFFFF; ++Half) {
    const float Value = HalfToFloat(uint16_t(Half));
    const float Expected = float(HalfValue(uint16_t(Half)));
    ASSERT_EQ(Bits(Value), Bits(Expected)) << std::hex << "half 0x" << Half;  // -0 keeps its sign
    ASSERT_TRUE(std::isfinite(Value));
  }
}

TEST(HalfToFloat, TableOfKnownValues) {
  struct Case {
    uint16_t Half;
    float Value;
  };
  const Case Cases[] = {
      {0x0000, 0.0f},          {0x8000, -0.0f},          {0x0001, 5.9604645e-8f},
      {0x0002, 1.1920929e-7f}, {0x8001, -5.9604645e-8f}, {0x0200, 3.0517578e-5f},
      {0x03FF, 6.0975552e-5f}, {0x0400, 6.1035156e-5f},  {0x3555, 0.33325195f},
      {0x3800, 0.5f},          {0x3C00, 1.0f},           {0xBC00, -1.0f},
      {0x7BFF, 65504.0f},      {0x7C00, 65504.0f},       {0xFC00, -65504.0f},
      {0x7E00, 65504.0f},      {0xFE00, -65504.0f},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Bits(HalfToFloat(C.Half)), Bits(C.Value)) << std::hex << "half 0x" << C.Half;
  }
}

// The exponent of a subnormal is the index of the mantissa's highest set
// bit, which the truncated base-2 logarithm also gives (with a correctly
// rounded logf, as this C library has).
TEST(HalfToFloat, HighestBitMatchesTheTruncatedLogarithm) {
  for (uint32_t Mantissa = 1; Mantissa < 1024; ++Mantissa) {
    EXPECT_EQ(int32_t(Log2(float(Mantissa))), int32_t(std::bit_width(Mantissa)) - 1) << Mantissa;
  }
}

TEST(Log2, FirstUseFromTwoThreadsAtOnceGivesTheSameConstant) {
  const float Expected = std::log(10.0f) * std::bit_cast<float>(0x3FB8AA3Bu);
  float Results[2] = {};
  std::latch Start(2);
  auto Body = [&](int Index) {
    Start.arrive_and_wait();
    Results[Index] = Log2(10.0f);
  };
  std::thread A(Body, 0), B(Body, 1);
  A.join();
  B.join();
  EXPECT_EQ(Bits(Results[0]), Bits(Expected));
  EXPECT_EQ(Bits(Results[1]), Bits(Expected));
}

// FloatToHalf from its rules, in doubles: magnitudes from 65536 up (and
// infinities, NaNs) give 0x7BFF; normal results keep the largest half not
// above the magnitude; subnormal results round on their first dropped bit
// (halves up); below 2^-25 a signed zero.
uint16_t ReferenceFloatToHalf(float Value) {
  const uint16_t Sign = std::signbit(Value) ? 0x8000 : 0;
  const double Magnitude = std::fabs(double(Value));
  if (std::isnan(Value) || Magnitude >= 65536.0) return Sign | 0x7BFF;
  if (Magnitude >= std::ldexp(1.0, -14)) {
    uint16_t Low = 0x0400, High = 0x7BFF;  // largest half <= Magnitude
    while (Low < High) {
      const uint16_t Mid = uint16_t((Low + High + 1) / 2);
      if (HalfValue(Mid) <= Magnitude) Low = Mid; else High = uint16_t(Mid - 1);
    }
    return Sign | Low;
  }
  if (Magnitude < std::ldexp(1.0, -25)) return Sign;
  return Sign | uint16_t(std::floor(Magnitude / std::ldexp(1.0, -24) + 0.5));
}

TEST(FloatToHalf, BoundariesOfTheFourRanges) {
  struct Case {
    float Value;
    uint16_t Half;
  };
  const Case Cases[] = {
      {1.0f, 0x3C00},                    {-1.0f, 0xBC00},
      {1.0009f, 0x3C00},                 // truncated, not rounded
      {0.33325195f, 0x3555},             {65504.0f, 0x7BFF},
      {65519.0f, 0x7BFF},                {65536.0f, 0x7BFF},  // first of the too-large range
      {70000.0f, 0x7BFF},                {-70000.0f, 0xFBFF},
      {INFINITY, 0x7BFF},                {-INFINITY, 0xFBFF},
      {NAN, 0x7BFF},                     {std::ldexp(1.0f, -14), 0x0400},  // smallest normal
      {std::ldexp(1.0f, -15), 0x0200},   // largest exponent of the subnormal range
      {std::ldexp(1.0f, -20), 0x0010},   {std::ldexp(1.0f, -24), 0x0001},
      {std::ldexp(1.0f, -25), 0x0001},   // lowest exponent that rounds up
      {std::ldexp(1.9f, -26), 0x0000},   // below it: zero
      {-std::ldexp(1.0f, -30), 0x8000},  {0.0f, 0x0000},
      {-0.0f, 0x8000},                   {std::ldexp(1.99999f, -15), 0x0400},  // rounds into the normals
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(FloatToHalf(C.Value), C.Half) << C.Value;
    EXPECT_EQ(ReferenceFloatToHalf(C.Value), C.Half) << "oracle, " << C.Value;
  }
}

TEST(FloatToHalf, SampledFloatsMatchTheRules) {
  for (uint64_t Pattern = 0; Pattern <= 0xFFFFFFFFull; Pattern += 0x3001) {
    const float Value = std::bit_cast<float>(uint32_t(Pattern));
    ASSERT_EQ(FloatToHalf(Value), ReferenceFloatToHalf(Value)) << std::hex << Pattern;
  }
}

TEST(FloatToHalf, TheSubnormalRangeMatchesTheRulesDensely) {
  // Exponents 101 to 113: the zero, subnormal and first normal results.
  for (uint32_t Sign : {0u, 0x80000000u})
    for (uint32_t Pattern = (101u << 23); Pattern < (114u << 23); Pattern += 7) {
      const float Value = std::bit_cast<float>(Sign | Pattern);
      ASSERT_EQ(FloatToHalf(Value), ReferenceFloatToHalf(Value)) << std::hex << (Sign | Pattern);
    }
}

TEST(HalfArrays, BulkConversionsGiveTheScalarResults) {
  std::vector<float> Floats;
  for (uint64_t Pattern = 0; Pattern <= 0xFFFFFFFFull; Pattern += 0x10001) Floats.push_back(std::bit_cast<float>(uint32_t(Pattern)));
  Floats.push_back(1.0f);  // a count that leaves a remainder
  std::vector<uint16_t> Halves(Floats.size());
  FloatsToHalves(Floats.data(), Halves.data(), Floats.size());
  for (size_t I = 0; I < Floats.size(); ++I) ASSERT_EQ(Halves[I], FloatToHalf(Floats[I])) << I;
  std::vector<uint16_t> Every(0x10001);
  for (uint32_t H = 0; H < Every.size(); ++H) Every[H] = uint16_t(H);
  std::vector<float> Back(Every.size());
  HalvesToFloats(Every.data(), Back.data(), Every.size());
  for (size_t I = 0; I < Every.size(); ++I)
    ASSERT_EQ(std::bit_cast<uint32_t>(Back[I]), std::bit_cast<uint32_t>(HalfToFloat(Every[I]))) << I;
}

// Records of eleven floats whose first eight are converted: groups with a
// special value (subnormal result, infinity, NaN) beside plain ones.
TEST(HalfArrays, GroupConversionReadsEachRecordsEightFloats) {
  constexpr size_t Groups = 300, RecordFloats = 11;
  std::vector<float> Records(Groups * RecordFloats);
  uint32_t Pattern = 0x1234567u;
  for (float& Value : Records) {
    Pattern = Pattern * 1664525u + 1013904223u;
    Value = std::bit_cast<float>(Pattern);
  }
  Records[5 * RecordFloats + 3] = std::ldexp(1.0f, -20);
  Records[9 * RecordFloats] = INFINITY;
  std::vector<uint16_t> Halves(Groups * 8, 0xDEAD);
  FloatGroupsToHalves(Records.data(), RecordFloats * sizeof(float), Halves.data(), Groups);
  for (size_t G = 0; G < Groups; ++G)
    for (size_t K = 0; K < 8; ++K)
      ASSERT_EQ(Halves[G * 8 + K], FloatToHalf(Records[G * RecordFloats + K])) << G << " " << K;
}

TEST(FloatToHalf, EveryFiniteHalfRoundTrips) {
  for (uint32_t Half = 0; Half <= 0xFFFF; ++Half) {
    if ((Half & 0x7C00) == 0x7C00) continue;
    ASSERT_EQ(FloatToHalf(HalfToFloat(uint16_t(Half))), Half) << std::hex << Half;
  }
}

TEST(ResolveSampledDirection, BlendsBetweenTheFramesAndKeepsTheLength) {
  const Vector3 Previous{1.0f, 0.0f, 0.0f}, Current{0.0f, 1.0f, 0.0f};
  Vector3 Out;
  EXPECT_EQ(ResolveSampledDirection(Out, Previous, Current, 0.0f, 1.0f), &Out);
  EXPECT_NEAR(Out.x, 1.0f, 1e-6f);
  EXPECT_NEAR(Out.y, 0.0f, 1e-6f);
  ResolveSampledDirection(Out, Previous, Current, 1.0f, 1.0f);
  EXPECT_NEAR(Out.y, 1.0f, 1e-6f);
  ResolveSampledDirection(Out, Previous, Current, 0.5f, 2.0f);
  EXPECT_NEAR(Out.x, std::sqrt(2.0f), 1e-5f);
  EXPECT_NEAR(Out.y, std::sqrt(2.0f), 1e-5f);
  // Opposite directions half way: the blend vanishes, the nearer frame wins.
  const Vector3 Back{-1.0f, 0.0f, 0.0f};
  ResolveSampledDirection(Out, Previous, Back, 0.5f, 1.0f);
  EXPECT_TRUE(Out == Back);
  ResolveSampledDirection(Out, Previous, Back, 0.4999f, 1.0f);
  EXPECT_NEAR(Out.x, 1.0f, 1e-6f);
}

}  // namespace
