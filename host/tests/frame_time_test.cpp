/*
 * Checks time kept as a whole frame number plus a fraction: splitting seconds, converting between
 * rates, arithmetic, packing into a 64-bit word and range bounds. Results round the frame towards
 * minus infinity and keep the fraction from 0 up to just below 1, so minus a quarter frame is
 * frame -1 with 0.75. Values that do not fit have fixed results, which differ between the
 * splitting and the flooring functions. ExpectTime carries most comparisons; where a fraction must
 * be exact, the tests compare it directly.
 */
#include "host/curves/frame_time.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// About 29.97 frames per second, kept as a ratio of integers so that conversions need not start
// from a rounded rate.
constexpr FrameRate Ntsc{30000, 1001};
constexpr FrameRate Fps24{24, 1};
constexpr FrameRate Fps60{60, 1};

// The frame must match exactly, while the fraction may differ by the few float steps that
// EXPECT_FLOAT_EQ allows.
void ExpectTime(FrameTime Actual, int32_t Frame, float Sub) {
  EXPECT_EQ(Actual.FrameNumber, Frame);
  EXPECT_FLOAT_EQ(Actual.SubFrame, Sub);
}

TEST(FrameTime, SplitTimeToFrameFloorsTowardsMinusInfinity) {
  // One second at 30000/1001 is 29.97003 frames, so frame 29 and 0.97003. For -0.01 s at 24/1 the
  // count is -0.24, which floors to -1 and leaves 0.76; truncation would have given frame 0 and a
  // negative fraction.
  struct Case {
    float Seconds;
    FrameRate Rate;
    int32_t Frame;
    float Sub;
  };
  const Case Cases[] = {
      {1.0f, Ntsc, 29, 0.97002995f}, {-0.01f, Fps24, -1, 0.75999999f}, {-0.25f, Fps24, -6, 0.0f},
      {2.5f, Fps24, 60, 0.0f},       {0.0f, Fps24, 0, 0.0f},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Seconds);
    ExpectTime(SplitTimeToFrame(C.Seconds, C.Rate), C.Frame, C.Sub);
  }
  EXPECT_EQ(SplitTimeToFrame(2.5f, Fps24).SubFrame, 0.0f);
}

TEST(FrameTime, OutOfRangeValuesHaveTheirDefinedResults) {
  // Beyond 32 bits, beyond 64 bits, infinite and NaN: INT32_MIN and no
  // sub-frame, with no undefined conversion on the way.
  for (float Seconds : {1e9f, -1e9f, 1e30f, INFINITY, -INFINITY, NAN}) {
    SCOPED_TRACE(Seconds);
    const FrameTime Time = SplitTimeToFrame(Seconds, Fps24);
    // Large positive input gives INT32_MIN as well, so the sign of the result says nothing about
    // the direction of the overflow.
    EXPECT_EQ(Time.FrameNumber, INT32_MIN);
    // Both comparisons are false for NaN, so together they also rule out a NaN fraction.
    EXPECT_GE(Time.SubFrame, 0.0f);
    EXPECT_LE(Time.SubFrame, MaxSubFrame);
  }
  // ConvertFrameTime keeps the low 32 bits of a 64-bit frame number:
  // 2^31 - 1 frames at 1/1 are 1000 * (2^31 - 1) frames at 1000/1.
  const FrameTime Big = ConvertFrameTime({INT32_MAX, 0.0f}, {1, 1}, {1000, 1});
  // 1000 * (2^31 - 1) is 500 * 2^32 - 1000, so the low 32 bits read as -1000.
  EXPECT_EQ(Big.FrameNumber, int32_t(uint32_t(uint64_t(INT32_MAX) * 1000u)));
  EXPECT_EQ(Big.SubFrame, 0.0f);
  // A factor of 2^62 needs more than 64 bits in the product: still exact.
  const FrameTime Huge = ConvertFrameTime({3, 0.0f}, {1, INT32_MAX}, {INT32_MAX, 1});
  // (2^31 - 1)^2 is 2^62 - 2^32 + 1, and three times that still fits in 64 unsigned bits. Its low
  // 32 bits are 3, which rounding in a double would lose.
  EXPECT_EQ(Huge.FrameNumber, int32_t(uint32_t(uint64_t(3) * uint64_t(INT32_MAX) * uint64_t(INT32_MAX))));
  // FloorToInt clamps to the nearer end of the range and maps NaN to 0, unlike SplitTimeToFrame
  // above.
  EXPECT_EQ(FloorToInt(3e9f), INT32_MAX);
  EXPECT_EQ(FloorToInt(-3e9f), INT32_MIN);
  EXPECT_EQ(FloorToInt(NAN), 0);
}

TEST(FrameTime, ConvertFrameTimeKeepsWholeFramesExact) {
  // From 24 to 60 the factor is 2.5: 10.5 frames become 26.25, and frame -1 with 0.5, which is
  // -0.5, becomes -1.25, so frame -2 with 0.75. 100 frames at 60000/1001 are 40.04 at 24/1. Two
  // billion frames are more than a float can count one by one, so that case fails if the whole
  // part passes through float.
  struct Case {
    FrameTime Time;
    FrameRate From, To;
    int32_t Frame;
    float Sub;
  };
  const Case Cases[] = {
      {{10, 0.5f}, Fps24, Fps60, 26, 0.25f},
      {{-1, 0.5f}, Fps24, Fps60, -2, 0.75f},
      {{7, 0.25f}, {30, 1}, {24000, 1}, 5800, 0.0f},
      {{100, 0.0f}, {60000, 1001}, Fps24, 40, 0.039999999f},
      {{48, 0.0f}, {48, 2}, Fps24, 48, 0.0f},  // different fields: converted, same frame
      {{2000000000, 0.0f}, Fps60, {120, 2}, 2000000000, 0.0f},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Time.FrameNumber << " " << C.From.Numerator << "/" << C.From.Denominator);
    ExpectTime(ConvertFrameTime(C.Time, C.From, C.To), C.Frame, C.Sub);
  }
  // The same rate returns the time unchanged, even one that is not normalised.
  const FrameTime Odd{5, 1.5f};
  EXPECT_EQ(ConvertFrameTime(Odd, Fps24, Fps24), Odd);
}

TEST(FrameTime, AFractionThatWouldRoundToOneIsKeptBelowIt) {
  // 0.04 s at 25/1 is 0.99999997765 frames (0.04 is not exact in float),
  // which would be 1.0 in float: the frame is not advanced.
  const FrameTime Split = SplitTimeToFrame(0.04f, {25, 1});
  EXPECT_EQ(Split.FrameNumber, 0);
  EXPECT_EQ(Split.SubFrame, MaxSubFrame);
  EXPECT_LT(MaxSubFrame, 1.0f);
  // The float and double limits must be the same number, or a fraction clamped in double could
  // still round up to 1 when narrowed.
  EXPECT_EQ(double(MaxSubFrame), MaxSubFrameDouble);
  // 999,999,999 / 1,000,000,000 of a frame at 1/1 converted to 1/1 at a
  // finer denominator stays below the next frame.
  const FrameTime Converted = ConvertFrameTime({0, MaxSubFrame}, {1, 1}, {1, 1000000000});
  EXPECT_EQ(Converted.FrameNumber, 0);
  EXPECT_LE(Converted.SubFrame, MaxSubFrame);
  // Scaling by one must return the largest fraction unchanged, without carrying into the next
  // frame.
  const FrameTime Scaled = FrameTime::Scale({0, MaxSubFrame}, 1.0);
  EXPECT_EQ(Scaled.FrameNumber, 0);
  EXPECT_EQ(Scaled.SubFrame, MaxSubFrame);
}

TEST(FrameTime, ARateWithAZeroTermLeavesTheTimeAlone) {
  // Either term alone or both may be zero, and neither may lead to a division by zero. Conversion
  // hands back its input, while splitting seconds and converting to seconds return zero because no
  // frame length exists.
  const FrameRate Zeros[] = {{0, 1}, {24, 0}, {0, 0}};
  for (const FrameRate& Zero : Zeros) {
    SCOPED_TRACE(testing::Message() << Zero.Numerator << "/" << Zero.Denominator);
    EXPECT_EQ(ConvertFrameTime({12, 0.5f}, Zero, Fps24), (FrameTime{12, 0.5f}));
    EXPECT_EQ(ConvertFrameTime({12, 0.5f}, Fps24, Zero), (FrameTime{12, 0.5f}));
    EXPECT_EQ(SplitTimeToFrame(3.0f, Zero), (FrameTime{0, 0.0f}));
    EXPECT_EQ(FrameTimeToSeconds({12, 0.5f}, Zero), 0.0);
  }
}

TEST(FrameTime, ArithmeticNormalises) {
  ExpectTime(FrameTime::Subtract({10, 0.25f}, {3, 0.75f}), 6, 0.5f);
  // 0 - 0.5 borrows a whole frame, so the result is frame -1 with 0.5 and not frame 0 with a
  // negative fraction.
  ExpectTime(FrameTime::Subtract({0, 0.0f}, {0, 0.5f}), -1, 0.5f);
  ExpectTime(FrameTime::Add({10, 0.75f}, {3, 0.5f}), 14, 0.25f);
  ExpectTime(FrameTime::Add({-2, 0.5f}, {1, 0.25f}), -1, 0.75f);
  ExpectTime(FrameTime::Scale({10, 0.5f}, 2.0), 21, 0.0f);
  // 10.5 times -1 is -10.5, which floors to -11 and leaves 0.5; negating the two fields separately
  // would be wrong.
  ExpectTime(FrameTime::Scale({10, 0.5f}, -1.0), -11, 0.5f);
  // A fraction of exactly one half goes to the next frame, and anything below stays.
  EXPECT_EQ(FrameTime::NearestFrame({5, 0.5f}), 6);
  EXPECT_EQ(FrameTime::NearestFrame({5, 0.49f}), 5);
  EXPECT_EQ(FrameTime::NearestFrame({INT32_MAX, 0.75f}), INT32_MAX);  // no overflow past the last frame
  EXPECT_EQ(FloorToInt(-0.25f), -1);
  EXPECT_EQ(FloorToInt(1.0f), 1);
  EXPECT_EQ(FloorToInt(-1.0f), -1);
  // The product with 1001 is taken in float before it is widened, so its rounding is part of the
  // expected value.
  EXPECT_DOUBLE_EQ(FrameTimeToSeconds({29, 0.97002995f}, Ntsc), (29.0 + double(0.97002995f * 1001.0f) / 1001.0) * 1001.0 / 30000.0);
  EXPECT_DOUBLE_EQ(FrameTimeToSeconds({60, 0.0f}, Fps24), 2.5);
  EXPECT_DOUBLE_EQ(FrameTimeToSeconds({-6, 0.0f}, Fps24), -0.25);
  // The frame number decides first and the fraction only between equal frames. Equal times are not
  // less than each other, as sorting requires.
  EXPECT_TRUE((FrameTime{1, 0.9f}) < (FrameTime{2, 0.0f}));
  EXPECT_TRUE((FrameTime{2, 0.1f}) < (FrameTime{2, 0.2f}));
  EXPECT_FALSE((FrameTime{2, 0.2f}) < (FrameTime{2, 0.2f}));
}

TEST(FrameTime, WordFormsPutTheFirstFieldLow) {
  const FrameRate Rate{30000, 1001};
  EXPECT_EQ(Rate.ToWord(), 30000ull | (1001ull << 32));
  EXPECT_EQ(FrameRate::FromWord(Rate.ToWord()), Rate);
  const FrameTime Time{-3, 0.5f};
  // A negative frame must fill only the low half. If it were sign-extended, its ones would spoil
  // the fraction in the high half, which the next check reads as 0x3F000000, the bit pattern of
  // 0.5f.
  EXPECT_EQ(uint32_t(Time.ToWord()), uint32_t(-3));
  EXPECT_EQ(uint32_t(Time.ToWord() >> 32), 0x3F000000u);
  EXPECT_EQ(FrameTime::FromWord(Time.ToWord()), Time);
}

TEST(FrameTime, RangeBoundsDeriveStartEndAndLastFrame) {
  // An exclusive lower bound of 10 starts at 11, and an inclusive upper bound of 20 ends before
  // 21. With an inclusive upper bound of INT32_MAX the exclusive end wraps to INT32_MIN while the
  // last frame stays right, so a loop up to the exclusive end would not run there.
  struct Case {
    FrameRange Range;
    int32_t Start, End, Last;
  };
  const Case Cases[] = {
      {{{FrameBoundKind::Inclusive, 10}, {FrameBoundKind::Exclusive, 20}}, 10, 20, 19},
      {{{FrameBoundKind::Exclusive, 10}, {FrameBoundKind::Inclusive, 20}}, 11, 21, 20},
      {{{FrameBoundKind::Inclusive, INT32_MAX}, {FrameBoundKind::Inclusive, INT32_MAX}}, INT32_MAX, INT32_MIN,
       INT32_MAX},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(C.Range.InclusiveStart(), C.Start);
    EXPECT_EQ(C.Range.ExclusiveEnd(), C.End);
    EXPECT_EQ(C.Range.LastFrame(), C.Last);
  }
  const FrameRange Open{{FrameBoundKind::Open, 0}, {FrameBoundKind::Open, 0}};
  EXPECT_TRUE(Open.HasOpenLower());
  EXPECT_TRUE(Open.HasOpenUpper());
}

}  // namespace

TEST(FrameCounts, DoubleCountsSplitAndFloorWithoutOverflow) {
  const FrameTime Half = SplitFrameCount(15.5);
  EXPECT_EQ(Half.FrameNumber, 15);
  EXPECT_FLOAT_EQ(Half.SubFrame, 0.5f);
  EXPECT_EQ(SplitFrameCount(-0.25).FrameNumber, -1);
  // A count too large for the frame number gives INT32_MIN when split but clamps to INT32_MAX when
  // only floored, so the two functions cannot stand in for each other at the limits.
  EXPECT_EQ(SplitFrameCount(1.0e300).FrameNumber, INT32_MIN);
  EXPECT_EQ(FloorToFrameNumber(-0.5), -1);
  EXPECT_EQ(FloorToFrameNumber(1.0e300), INT32_MAX);
  EXPECT_EQ(FloorToFrameNumber(-1.0e300), INT32_MIN);
  EXPECT_EQ(FloorToFrameNumber(std::nan("")), 0);
}
