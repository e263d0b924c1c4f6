// Int32MultiMap keeps equal keys (the shared HashSet would replace them),
// lists a key's values newest first or oldest first, and its keys in order
// of first appearance, across the rehashes of a growing map.
#include "core/containers/int32_multimap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int32_t> ToVector(const DynArray<int32_t>& Values) { return {Values.begin(), Values.end()}; }

TEST(Int32MultiMap, EqualKeysAreKeptAndListedNewestFirst) {
  Int32MultiMap Map;
  const int32_t Keys[] = {7, 3, 7, 5, 7};
  for (int32_t i = 0; i < 5; ++i) Map.Add(Keys[i], i);
  EXPECT_EQ(Map.GetCount(), 5);

  DynArray<int32_t> Values;
  EXPECT_EQ(Map.FindValues(7, Values), 3);
  EXPECT_EQ(ToVector(Values), (std::vector<int32_t>{4, 2, 0}));
  Values.Reset();
  Map.FindValues(7, Values, true);
  EXPECT_EQ(ToVector(Values), (std::vector<int32_t>{0, 2, 4})) << "the flag gives oldest first";
  Values.Reset();
  EXPECT_EQ(Map.FindValues(9, Values), 0);

  DynArray<int32_t> Distinct;
  EXPECT_EQ(Map.GetDistinctKeys(Distinct), 3);
  EXPECT_EQ(ToVector(Distinct), (std::vector<int32_t>{7, 3, 5}));
}

TEST(Int32MultiMap, OrderSurvivesRehashesOfALargeMap) {
  Int32MultiMap Map;
  // 4000 pairs over 40 keys: many rehashes while keys repeat.
  for (int32_t i = 0; i < 4000; ++i) Map.Add((i * 7) % 40 - 20, i);
  for (int32_t Key : {-20, 0, 19}) {
    DynArray<int32_t> Values;
    ASSERT_EQ(Map.FindValues(Key, Values), 100);
    for (int32_t k = 1; k < Values.GetCount(); ++k) EXPECT_GT(Values[k - 1], Values[k]) << "newest first";
  }
  DynArray<int32_t> Distinct;
  ASSERT_EQ(Map.GetDistinctKeys(Distinct), 40);
  for (int32_t k = 0; k < 40; ++k) EXPECT_EQ(Distinct[k], (k * 7) % 40 - 20);
}

}  // namespace
