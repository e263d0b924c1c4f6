/*
 * Checks when a range set joins the ranges added to it: those that overlap or touch become one
 * range spanning them, while a gap of even a single value keeps them apart. The number of ranges
 * left after an Add shows whether it merged.
 */
#include "media/image_sequence/time_ranges.h"

#include <gtest/gtest.h>

namespace {

TEST(RangeSet, MergesOverlappingAndTouchingRanges) {
  TimeRangeSet Set;
  Set.Add(TimeRange::InclusiveExclusive(0, 10));
  Set.Add(TimeRange::InclusiveExclusive(20, 30));
  ASSERT_EQ(Set.GetRanges().GetCount(), 2);
  // [10, 20) touches both neighbours: one range remains.
  Set.Add(TimeRange::InclusiveExclusive(10, 20));
  ASSERT_EQ(Set.GetRanges().GetCount(), 1);
  EXPECT_EQ(Set.GetRanges()[0], TimeRange::InclusiveExclusive(0, 30));
}

TEST(RangeSet, ExclusiveEndsAtOneValueStayApart) {
  TimeRangeSet Set;
  Set.Add({{RangeBoundKind::Inclusive, 0}, {RangeBoundKind::Exclusive, 5}});
  Set.Add({{RangeBoundKind::Exclusive, 5}, {RangeBoundKind::Inclusive, 9}});
  // Neither range contains 5, so joining them would claim a value that nobody added.
  EXPECT_EQ(Set.GetRanges().GetCount(), 2);
  // An open bound wins the hull.
  Set.Add({{RangeBoundKind::Open, 0}, {RangeBoundKind::Inclusive, 5}});
  // The third range contains 5 and so closes the gap: all three become one, unbounded below and
  // ending at 9 inclusive.
  ASSERT_EQ(Set.GetRanges().GetCount(), 1);
  EXPECT_EQ(Set.GetRanges()[0].Lower.Kind, RangeBoundKind::Open);
  EXPECT_EQ(Set.GetRanges()[0].Upper, (RangeBound<int64_t>{RangeBoundKind::Inclusive, 9}));
}

TEST(RangeSet, EmptyRangesAreNeverMerged) {
  RateRangeSet Set;
  Set.Add(RateRange::InclusiveExclusive(1.0f, 2.0f));
  // This range lies inside the first but contains nothing; it is kept as an entry of its own and
  // leaves the first unchanged.
  Set.Add(RateRange::InclusiveExclusive(1.5f, 1.5f));
  ASSERT_EQ(Set.GetRanges().GetCount(), 2);
  EXPECT_EQ(Set.GetRanges()[0], RateRange::InclusiveExclusive(1.0f, 2.0f));
}

}  // namespace
