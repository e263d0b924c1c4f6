// The effects runtime foundation's shared sorts, variable-map lookups and
// store pushes against their standard-library baselines; see README.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include "effects/runtime/layout_matching.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/variable_store.h"
#include "effects/runtime/vm_variable.h"

namespace {

// Each library routine is timed next to a standard-library counterpart that gets the same input,
// which fixed seeds or a shared fixture make identical from run to run. The sorts work on data
// that must be unsorted at the start, so every iteration first restores it, and both sides of a
// pair pay for that inside the timed region. The map pair looks up every key once per iteration,
// while the push pair copies the same list of byte ranges, through the store on one side and with
// memcpy on the other.
std::vector<float> RandomFloats(int32_t Count) {
  std::mt19937 Random(17);
  std::uniform_real_distribution<float> Value(-1000.0f, 1000.0f);
  std::vector<float> Keys(static_cast<size_t>(Count));
  for (float& Key : Keys) Key = Value(Random);
  return Keys;
}

// The value of each record is its original position, so a sorted array still tells where each key
// came from. Keys are drawn from the full 32-bit range and may repeat.
std::vector<UInt32KeyedRecord> RandomRecords(int32_t Count) {
  std::mt19937 Random(29);
  std::vector<UInt32KeyedRecord> Records(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) Records[size_t(i)] = {uint32_t(Random()), uint32_t(i)};
  return Records;
}

void BM_SortIndicesByFloatKey(benchmark::State& State) {
  const int32_t Count = int32_t(State.range(0));
  const std::vector<float> Keys = RandomFloats(Count);
  std::vector<int32_t> Indices(static_cast<size_t>(Count));
  for (auto _ : State) {
    // Without this refill, every iteration after the first would sort indices that are already in
    // order.
    std::iota(Indices.begin(), Indices.end(), 0);
    SortIndicesByFloatKey(Indices.data(), Count, Keys.data());
    benchmark::DoNotOptimize(Indices.data());
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * Count);
}
BENCHMARK(BM_SortIndicesByFloatKey)->Arg(1000)->Arg(100000);

void BM_SortIndicesStdSort(benchmark::State& State) {
  const int32_t Count = int32_t(State.range(0));
  const std::vector<float> Keys = RandomFloats(Count);
  std::vector<int32_t> Indices(static_cast<size_t>(Count));
  for (auto _ : State) {
    std::iota(Indices.begin(), Indices.end(), 0);
    // Only the indices move. Each comparison reads two keys through them, so the cost of scattered
    // reads from Keys is included.
    std::sort(Indices.begin(), Indices.end(), [&](int32_t A, int32_t B) { return Keys[size_t(A)] < Keys[size_t(B)]; });
    benchmark::DoNotOptimize(Indices.data());
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * Count);
}
BENCHMARK(BM_SortIndicesStdSort)->Arg(1000)->Arg(100000);

void BM_SortRecordsByUint32Key(benchmark::State& State) {
  const int32_t Count = int32_t(State.range(0));
  const std::vector<UInt32KeyedRecord> Source = RandomRecords(Count);
  std::vector<UInt32KeyedRecord> Records;
  for (auto _ : State) {
    // The first copy allocates, while later ones reuse the vector's capacity, so the timed restore
    // is then just a copy of the records.
    Records = Source;
    SortRecordsByUint32Key(Records.data(), Count);
    benchmark::DoNotOptimize(Records.data());
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * Count);
}
BENCHMARK(BM_SortRecordsByUint32Key)->Arg(1000)->Arg(100000);

void BM_SortRecordsStdSort(benchmark::State& State) {
  const int32_t Count = int32_t(State.range(0));
  const std::vector<UInt32KeyedRecord> Source = RandomRecords(Count);
  std::vector<UInt32KeyedRecord> Records;
  for (auto _ : State) {
    Records = Source;
    std::sort(Records.begin(), Records.end(),
              [](const UInt32KeyedRecord& A, const UInt32KeyedRecord& B) { return A.Key < B.Key; });
    benchmark::DoNotOptimize(Records.data());
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * Count);
}
BENCHMARK(BM_SortRecordsStdSort)->Arg(1000)->Arg(100000);

void BM_RadixSortRecords(benchmark::State& State) {
  const int32_t Count = int32_t(State.range(0));
  const std::vector<UInt32KeyedRecord> Original = RandomRecords(Count);
  // The sorted result lands in Destination, which is sized once up front. Source is refilled in
  // each iteration, so the input is unsorted again even if the sort writes to that array.
  std::vector<UInt32KeyedRecord> Source, Destination(static_cast<size_t>(Count));
  for (auto _ : State) {
    Source = Original;
    RadixSortRecordsByUint32Key(Destination.data(), Source.data(), Count);
    benchmark::DoNotOptimize(Destination.data());
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * Count);
}
BENCHMARK(BM_RadixSortRecords)->Arg(10000)->Arg(1000000);

// Does the same work as BM_SortRecordsStdSort, but at 10,000 and 1,000,000 records, so each radix
// row has a baseline row of equal size.
void BM_RadixBaselineStdSort(benchmark::State& State) {
  const int32_t Count = int32_t(State.range(0));
  const std::vector<UInt32KeyedRecord> Original = RandomRecords(Count);
  std::vector<UInt32KeyedRecord> Records;
  for (auto _ : State) {
    Records = Original;
    std::sort(Records.begin(), Records.end(),
              [](const UInt32KeyedRecord& A, const UInt32KeyedRecord& B) { return A.Key < B.Key; });
    benchmark::DoNotOptimize(Records.data());
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * Count);
}
BENCHMARK(BM_RadixBaselineStdSort)->Arg(10000)->Arg(1000000);

constexpr int32_t MapEntries = 1000;

std::vector<VmVariable> MapVariables() {
  std::vector<VmVariable> Variables;
  for (int32_t i = 0; i < MapEntries; ++i) {
    char16_t Name[16] = u"Map.V";
    int32_t At = 5;
    // Digits are written lowest first, so 123 becomes "Map.V321" and 10 becomes "Map.V01". The
    // names still differ from each other, which is all the map needs. The break comes after the
    // write, so 0 gets its one digit. At most 8 of the 16 characters are used, and the zeros
    // behind them end the string.
    for (int32_t Rest = i;; Rest /= 10) {
      Name[At++] = char16_t(u'0' + Rest % 10);
      if (Rest < 10) break;
    }
    Variables.emplace_back(InternedName(Name), TestFloatType(), VmTypeKindStruct);
  }
  return Variables;
}

// Passes on to the library's own key hash, so the two map benchmarks differ in the table and not
// in the hash function.
struct KeyHasher {
  size_t operator()(const VariableMapKey& Key) const { return GetKeyHash(Key); }
};

void BM_VariableMapFind(benchmark::State& State) {
  const std::vector<VmVariable> Variables = MapVariables();
  VariableHashMap<int32_t> Map;
  for (int32_t i = 0; i < MapEntries; ++i) Map.Add(VariableMapKey{Variables[size_t(i)]}, i);
  int64_t Sum = 0;
  for (auto _ : State) {
    for (const VmVariable& Variable : Variables) Sum += FindInVariableHashMap(Map, Variable);
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * MapEntries);
}
BENCHMARK(BM_VariableMapFind);

void BM_VariableMapFindStdUnorderedMap(benchmark::State& State) {
  const std::vector<VmVariable> Variables = MapVariables();
  std::unordered_map<VariableMapKey, int32_t, KeyHasher> Map;
  for (int32_t i = 0; i < MapEntries; ++i) Map.emplace(VariableMapKey{Variables[size_t(i)]}, i);
  int64_t Sum = 0;
  for (auto _ : State) {
    for (const VmVariable& Variable : Variables) {
      // A key is built from the variable for each lookup, and that cost is part of the time.
      const auto Found = Map.find(VariableMapKey{Variable});
      // Every variable was inserted above, so the -1 branch isn't taken and one pass adds 0 + 1 +
      // ... + 999 = 499,500.
      Sum += Found == Map.end() ? -1 : Found->second;
    }
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * MapEntries);
}
BENCHMARK(BM_VariableMapFindStdUnorderedMap);

// A source store of 512 four-byte variables and a target holding every
// other one: the binding has 256 separate data ranges.
constexpr int32_t PushRanges = 256;

struct PushFixture {
  VariableStore Source, Target;
  std::vector<BindingDataRange> Ranges;
  // Both layouts are rebuilt before the stores are bound, because the binding's ranges hold byte
  // offsets into the data of both.
  PushFixture() {
    for (int32_t i = 0; i < 2 * PushRanges; ++i) {
      char16_t Name[16] = u"Push.V";
      int32_t At = 6;
      for (int32_t Rest = i;; Rest /= 10) {
        Name[At++] = char16_t(u'0' + Rest % 10);
        if (Rest < 10) break;
      }
      const VmVariable Variable(InternedName(Name), TestFloatType(), VmTypeKindStruct);
      Source.AddVariable(Variable, false, false);
      // Even numbers from 0 to 510 go into the target. Variables 0 and 2 are shared but 1 is not,
      // so one block copy can't cover both.
      if (i % 2 == 0) Target.AddVariable(Variable, false, false);
    }
    Source.RebuildLayout();
    Target.RebuildLayout();
    Source.AddBinding(Target);
    // The ranges are copied into a flat vector, so the memcpy loop needn't walk the bindings. The
    // copy is taken once and would be out of date after another layout rebuild.
    for (const auto& Pair : Source.Bindings) {
      for (const BindingDataRange& Range : Pair.Value.DataRanges) Ranges.push_back(Range);
    }
  }
};

void BM_PushToBoundStores(benchmark::State& State) {
  PushFixture Fixture;
  // Reports the real number of ranges, which shows whether the binding still splits into the
  // expected 256.
  State.counters["ranges"] = double(Fixture.Ranges.size());
  for (auto _ : State) {
    // The flag is set before every push, so each iteration starts with changed data whatever the
    // previous push did to the flags.
    Fixture.Source.DirtyFlags |= StoreDataChanged;
    Fixture.Source.PushToBoundStores();
    benchmark::DoNotOptimize(Fixture.Target.Data.GetData());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(Fixture.Ranges.size()));
}
BENCHMARK(BM_PushToBoundStores);

void BM_PushMemcpyLoop(benchmark::State& State) {
  PushFixture Fixture;
  State.counters["ranges"] = double(Fixture.Ranges.size());
  for (auto _ : State) {
    const uint8_t* From = Fixture.Source.Data.GetData();
    uint8_t* To = Fixture.Target.Data.GetData();
    for (const BindingDataRange& Range : Fixture.Ranges) {
      // Copies bytes only, with no flag handling, so the gap to the push is the cost of the
      // store's bookkeeping.
      std::memcpy(To + Range.TargetOffset, From + Range.SourceOffset, Range.Size);
    }
    benchmark::DoNotOptimize(To);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(Fixture.Ranges.size()));
}
BENCHMARK(BM_PushMemcpyLoop);

}  // namespace

BENCHMARK_MAIN();
