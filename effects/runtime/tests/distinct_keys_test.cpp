#include "effects/runtime/distinct_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/containers/sparse_array.h"
#include "effects/runtime/layout_matching.h"

namespace {

struct KeyedBuffer {
  int32_t Key = 0;
  int32_t Pad[5] = {};
};

TEST(CollectDistinctKeys, FirstOccurrencesInSlotOrderAppendedAfterWhatOutHolds) {
  SparseArray<KeyedBuffer> Set;
  for (int32_t Key : {5, 9, 3, 5, 7}) Set.Add(KeyedBuffer{Key, {}});
  Set.RemoveAt(1);  // the 9 is gone; its slot is skipped
  DynArray<int32_t> Out;
  Out.Add(-1);
  EXPECT_EQ(CollectDistinctKeys(Set, Out), 4);
  ASSERT_EQ(Out.GetCount(), 4);
  EXPECT_EQ(Out[0], -1);
  EXPECT_EQ(Out[1], 5);
  EXPECT_EQ(Out[2], 3);
  EXPECT_EQ(Out[3], 7);
  SparseArray<KeyedBuffer> Empty;
  EXPECT_EQ(CollectDistinctKeys(Empty, Out), 4);
}

TEST(SortKeyedPairs, MatchesStdSortOnEveryInputKind) {
  std::mt19937 Random(76);
  const auto Make = [&](int32_t Kind, int32_t N) {
    std::vector<Int32KeyedRecord> Pairs(static_cast<size_t>(N));
    for (int32_t I = 0; I < N; ++I) {
      int32_t Key = 0;
      switch (Kind) {
        case 0: Key = int32_t(Random()); break;           // random, negative keys too
        case 1: Key = I - N / 2; break;                // sorted
        case 2: Key = N - I; break;                    // reversed
        default: Key = (Random() % 10) < 9 ? 7 : int32_t(Random() % 100) - 50; break;  // 90% one key
      }
      Pairs[size_t(I)] = {Key, I};
    }
    return Pairs;
  };
  for (int32_t Kind = 0; Kind < 4; ++Kind) {
    for (int32_t N : {0, 1, 2, 9, 100, 5000}) {
      std::vector<Int32KeyedRecord> Pairs = Make(Kind, N);
      std::vector<Int32KeyedRecord> Expected = Pairs;
      std::sort(Expected.begin(), Expected.end(),
                [](const Int32KeyedRecord& A, const Int32KeyedRecord& B) { return A.Key < B.Key; });
      SortKeyedPairs(Pairs.data(), N);
      std::vector<bool> Seen(static_cast<size_t>(N), false);
      for (int32_t I = 0; I < N; ++I) {
        ASSERT_EQ(Pairs[size_t(I)].Key, Expected[size_t(I)].Key) << Kind << " " << N << " " << I;
        // Every pair keeps its value and none is lost or doubled.
        ASSERT_FALSE(Seen[size_t(Pairs[size_t(I)].Value)]);
        Seen[size_t(Pairs[size_t(I)].Value)] = true;
      }
    }
  }
}

TEST(SortKeyedPairs, TheHeapSortTakesTheRightOfEqualChildrenAndSorts) {
  // Three equal keys: the heap is already valid (no parent moves below an
  // equal child), so the steps only swap the root to the end: 0,1,2 ->
  // 2,1,0 -> 1,2,0.
  Int32KeyedRecord Equal[3] = {{4, 0}, {4, 1}, {4, 2}};
  HeapSortKeyedPairs(Equal, 3);
  EXPECT_EQ(Equal[0].Value, 1);
  EXPECT_EQ(Equal[1].Value, 2);
  EXPECT_EQ(Equal[2].Value, 0);

  Int32KeyedRecord Mixed[7] = {{3, 0}, {-8, 1}, {5, 2}, {3, 3}, {0, 4}, {-1, 5}, {9, 6}};
  HeapSortKeyedPairs(Mixed, 7);
  const int32_t Keys[7] = {-8, -1, 0, 3, 3, 5, 9};
  for (int32_t I = 0; I < 7; ++I) EXPECT_EQ(Mixed[I].Key, Keys[I]) << I;
  HeapSortKeyedPairs(Mixed, 0);  // nothing to do, nothing touched
  EXPECT_EQ(Mixed[0].Key, -8);
}

TEST(SortKeyedPairs, EightPairsAreSortedBySelectionAlone) {
  // Equal keys show the order of the steps: the selection moves the first
  // of equal maxima to the end each time, so the first pair ends last and
  // the others keep their order; a partition would swap the middle pair to
  // the front first.
  Int32KeyedRecord Pairs[8];
  for (int32_t I = 0; I < 8; ++I) Pairs[I] = {5, I};
  SortKeyedPairs(Pairs, 8);
  const int32_t Expected[8] = {1, 2, 3, 4, 5, 6, 7, 0};
  for (int32_t I = 0; I < 8; ++I) EXPECT_EQ(Pairs[I].Value, Expected[I]) << I;

  Int32KeyedRecord Mixed[8];
  const int32_t Keys[8] = {3, 1, 3, 2, 1, 3, 2, 1};
  for (int32_t I = 0; I < 8; ++I) Mixed[I] = {Keys[I], I};
  SortKeyedPairs(Mixed, 8);
  const int32_t MixedValues[8] = {1, 4, 7, 3, 6, 5, 2, 0};
  for (int32_t I = 0; I < 8; ++I) EXPECT_EQ(Mixed[I].Value, MixedValues[I]) << I;
}

}  // namespace
