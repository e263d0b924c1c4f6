// The peak samples of an emitter asset: the descending sort of the
// estimate, the key collection of the eviction, and the eviction itself
// with a seeded run-time generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "effects/runtime/emitter_asset.h"
#include "host/objects/objects.h"
#include "platform/crt_random.h"

namespace {

std::vector<int32_t> SortedCounts(std::vector<int32_t> Counts) {
  std::vector<PeakSampleEntry> Entries;
  for (size_t i = 0; i < Counts.size(); ++i) Entries.push_back({{uint64_t(i + 1)}, Counts[i]});
  SortPeakSamplesDescending(Entries.data(), int32_t(Entries.size()));
  std::vector<int32_t> Out;
  for (const PeakSampleEntry& E : Entries) Out.push_back(E.Count);
  return Out;
}

TEST(PeakSamples, SortOrdersByCountLargestFirst) {
  EXPECT_EQ(SortedCounts({3, 9, 9, 1}), (std::vector<int32_t>{9, 9, 3, 1}));
  EXPECT_EQ(SortedCounts({}), std::vector<int32_t>{});
  EXPECT_EQ(SortedCounts({7}), std::vector<int32_t>{7});
  std::vector<int32_t> Twenty(20), Descending(20);
  for (int32_t i = 0; i < 20; ++i) Twenty[size_t(i)] = Descending[size_t(19 - i)] = i + 1;
  std::mt19937 Random(17);
  for (int32_t Round = 0; Round < 20; ++Round) {
    std::shuffle(Twenty.begin(), Twenty.end(), Random);
    EXPECT_EQ(SortedCounts(Twenty), Descending);
  }
  // Many equal and many distinct counts (past the selection-sort ranges,
  // deep enough to reach the heap-sort fallback on organ-pipe input).
  std::vector<int32_t> Large;
  for (int32_t i = 0; i < 3000; ++i) Large.push_back(i < 1500 ? i : 3000 - i);
  for (int32_t i = 0; i < 500; ++i) Large.push_back(42);
  std::vector<int32_t> Want = Large;
  std::sort(Want.begin(), Want.end(), [](int32_t A, int32_t B) { return A > B; });
  EXPECT_EQ(SortedCounts(Large), Want);
}

TEST(PeakSamples, KeysAreCollectedOnceEachAfterWhatTheArrayHeld) {
  HashMap<AllocationSampleKey, int32_t> Samples;
  Samples.Add(AllocationSampleKey{30}, 1);
  Samples.Add(AllocationSampleKey{10}, 2);
  Samples.Add(AllocationSampleKey{20}, 3);
  Samples.Add(AllocationSampleKey{10}, 4);  // replaces: still one key
  DynArray<AllocationSampleKey> Keys;
  Keys.Add(AllocationSampleKey{99});
  EXPECT_EQ(CollectPeakSampleKeys(Samples, Keys), 4);
  std::vector<uint64_t> Order;
  for (const auto& Pair : Samples) Order.push_back(Pair.Key.Value);
  ASSERT_EQ(Order.size(), 3u);
  EXPECT_EQ(Keys[0].Value, 99u);
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(Keys[k + 1].Value, Order[size_t(k)]) << "in the map's order";
}

TEST(PeakSamples, AnEleventhRuntimeEvictsTheSeededPick) {
  EmitterAsset* Asset = ConstructObject<EmitterAsset>(GetDefaultObjectOwner());
  int32_t Runtimes[11];
  HashMap<AllocationSampleKey, int32_t> Mirror;  // the same adds: the same order
  for (int32_t i = 0; i < 11; ++i) {
    const AllocationSampleKey Key{uint64_t(reinterpret_cast<uintptr_t>(&Runtimes[i]))};
    Mirror.Add(Key, 100 + i);
    if (i < 10) {
      EXPECT_EQ(Asset->RecordInstancePeak(&Runtimes[i], 100 + i), i + 1);
    }
  }
  // A count not above the stored one changes nothing.
  EXPECT_EQ(Asset->RecordInstancePeak(&Runtimes[3], 50), 10);
  DynArray<AllocationSampleKey> Keys;
  CollectPeakSampleKeys(Mirror, Keys);
  RandomGenerator15 Predict(321);
  const int32_t Victim = std::min(10, int32_t(float(Predict.Next()) * (1.0f / float(RunTimeRandomMax)) * 11.0f));
  SeedRunTimeRandom(321);
  EXPECT_EQ(Asset->RecordInstancePeak(&Runtimes[10], 110), 10);
  EXPECT_EQ(Asset->PeakSamples.Find(Keys[Victim]), nullptr) << "the picked entry is gone";
  for (int32_t k = 0; k < 11; ++k) {
    if (k != Victim) {
      EXPECT_NE(Asset->PeakSamples.Find(Keys[k]), nullptr) << k;
    }
  }
  Asset->MarkForDisposal();
}

}  // namespace
