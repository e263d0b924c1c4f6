/*
 * Pins down the conversions between frame index and time at 10,000,000 ticks per second: where one
 * frame gives way to the next, how starts are rounded, and what unusable rates return.
 */
#include "media/image_sequence/sequence_timing.h"

#include <gtest/gtest.h>

namespace {

TEST(SequenceTiming, FrameAtTimeBoundaries) {
  const FrameRate Rate24{24, 1};
  const int64_t Duration = SequenceDuration(48, Rate24);
  EXPECT_EQ(Duration, 20'000'000);
  struct Case {
    int64_t Time;
    int32_t Frame;
  };
  // Frame 2 really starts at 833,333.33 ticks, so tick 833,333 still belongs to frame 1, although
  // FrameStartTime(2) rounds to that same tick. The two functions are not exact inverses for every
  // frame.
  const Case Cases[] = {
      {0, 0}, {416'666, 0}, {416'667, 1}, {833'333, 1}, {833'334, 2},
      {-1, -1},
      // The duration itself gives the frame count, one past the end.
      {Duration, 48}, {Duration + 1, -1},
  };
  for (const Case& C : Cases) EXPECT_EQ(FrameAtTime(C.Time, Duration, Rate24), C.Frame) << C.Time;
}

TEST(SequenceTiming, FrameSpansRoundToNearestTick) {
  EXPECT_EQ(FrameStartTime(1, {24, 1}), 416'667);
  EXPECT_EQ(FrameStartTime(2, {24, 1}), 833'333);
  EXPECT_EQ(FrameStartTime(0, {30000, 1001}), 0);
  EXPECT_EQ(FrameStartTime(1, {30000, 1001}), 333'667);
}

TEST(SequenceTiming, LargeRateTermsDoNotWrap) {
  // 24 fps written with large terms: 32-bit products of index and
  // denominator would wrap from frame 4,295 on.
  const FrameRate Large{24'000'000, 1'000'000};
  // 4,295 * 1,000,000 is the first product above 4,294,967,295, the largest unsigned 32-bit value.
  for (int64_t Frame : {int64_t(4'294), int64_t(4'295), int64_t(100'000)}) {
    EXPECT_EQ(FrameStartTime(Frame, Large), FrameStartTime(Frame, {24, 1})) << Frame;
  }
  const int64_t Duration = SequenceDuration(200'000, Large);
  EXPECT_EQ(Duration, SequenceDuration(200'000, {24, 1}));
  // Frame 150,000 starts at exactly 6,250 seconds, so no rounding disturbs the round trip.
  EXPECT_EQ(FrameAtTime(FrameStartTime(150'000, Large), Duration, Large), 150'000);
}

TEST(SequenceTiming, UnusableRatesGiveNoFrame) {
  for (const FrameRate Rate : {FrameRate{0, 0}, FrameRate{-24, 1}, FrameRate{24, 0}, FrameRate{24, -1}}) {
    EXPECT_FALSE(IsUsableFrameRate(Rate));
    EXPECT_EQ(FrameAtTime(0, 1000, Rate), -1);
    EXPECT_EQ(SequenceDuration(10, Rate), 0);
  }
}

}  // namespace
