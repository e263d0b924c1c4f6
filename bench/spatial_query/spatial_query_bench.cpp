// The spatial query provider's hot paths, against plain baselines in the
// same binary:
//
//   IntroSortBoxItems/<keys>     10k box items sorted by ScalarA ascending
//   Reference/StdSort/<keys>     against std::sort with the same comparison,
//                                keys random, sorted or all equal. Target:
//                                within 1.2x on random keys, never above 2x.
//   GridThinning                 10k box items binned on the grid and taken
//   Reference/UnorderedMultimap  cell by cell, against the same binning with
//                                std::unordered_multimap<int, int>. Target:
//                                at least as fast.
//   GetItemAllValues             the 24-value accessor over 1e5 instances,
//   Reference/PlainCopy          against a loop copying the same 24 values.
//                                Target: within 1.3x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "effects/providers/spatial_query/spatial_query_functions.h"
#include "host/testing/vm_call_harness.h"
#include "platform/crt_random.h"

namespace {

constexpr int32_t ItemCount = 10000;

enum KeyKind { RandomKeys = 0, SortedKeys = 1, EqualKeys = 2 };

// The seed is fixed, so each call with the same kind gives the same items and both sorts meet the
// same input. Keys use up random draws for RandomKeys alone, so the positions of that kind differ
// from those of the other two.
std::vector<BoxItem> MakeItems(int64_t Kind) {
  RandomGenerator15 Generator(5);
  std::vector<BoxItem> Items(ItemCount);
  for (int32_t k = 0; k < ItemCount; ++k) {
    Items[size_t(k)].ScalarA = Kind == RandomKeys ? float(Generator.Next() * 32768 + Generator.Next())
                               : Kind == SortedKeys ? float(k)
                                                    : 1.0f;
    // Whole coordinates from -100 to 99 on each axis: a draw of 250 leaves 50 after the remainder
    // and becomes -50.
    Items[size_t(k)].Position = {float(Generator.Next() % 200) - 100.0f, float(Generator.Next() % 200) - 100.0f,
                                 float(Generator.Next() % 200) - 100.0f};
  }
  return Items;
}

void SortWithIntroSort(std::vector<BoxItem>& Items) {
  IntroSortBoxItems(Items.data(), ItemCount, &CompareScalarAAscending<BoxItem>);
}
void SortWithStdSort(std::vector<BoxItem>& Items) {
  std::sort(Items.begin(), Items.end(), &CompareScalarAAscending<BoxItem>);
}

template <void (*Sort)(std::vector<BoxItem>&)>
void SortBench(benchmark::State& State) {
  const std::vector<BoxItem> Source = MakeItems(State.range(0));
  std::vector<BoxItem> Items;
  for (auto _ : State) {
    State.PauseTiming();
    // Source stays untouched and is copied back with the clock stopped. Without this, each pass
    // after the first would sort an already sorted array, whatever kind of keys was asked for.
    Items = Source;
    State.ResumeTiming();
    Sort(Items);
    benchmark::DoNotOptimize(Items.data());
  }
}
BENCHMARK(SortBench<&SortWithIntroSort>)->Name("IntroSortBoxItems")->Arg(RandomKeys)->Arg(SortedKeys)->Arg(EqualKeys);
BENCHMARK(SortBench<&SortWithStdSort>)->Name("Reference/StdSort")->Arg(RandomKeys)->Arg(SortedKeys)->Arg(EqualKeys);

SpatialQueryProvider* MakeGridProvider() {
  auto* Provider = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
  Provider->UseGrid = true;
  Provider->MaxItemsPerCell = 2;
  Provider->MaxItems = ItemCount;
  return Provider;
}

void GridThinningBench(benchmark::State& State) {
  SpatialQueryProvider* Provider = MakeGridProvider();
  const std::vector<BoxItem> Source = MakeItems(RandomKeys);
  DynArray<BoxItem> Items(Source.data(), ItemCount);
  DynArray<BoxItem> Out;
  for (auto _ : State) {
    Out.Reset();
    Provider->ThinBoxItems(Items, Out);
    benchmark::DoNotOptimize(Out.GetData());
  }
  State.counters["Kept"] = double(Out.GetCount());
}
BENCHMARK(GridThinningBench)->Name("GridThinning");

// The same binning and per-cell selection with the standard containers.
void UnorderedMultimapBench(benchmark::State& State) {
  SpatialQueryProvider* Provider = MakeGridProvider();
  const std::vector<BoxItem> Source = MakeItems(RandomKeys);
  std::vector<BoxItem> Out;
  const Vector3 Min = Provider->GridMin, Max = Provider->GridMax, Cell = Provider->CellSize;
  const int32_t Nx = int32_t((Max.x - Min.x) / Cell.x), Ny = int32_t((Max.y - Min.y) / Cell.y),
                Nz = int32_t((Max.z - Min.z) / Cell.z);
  for (auto _ : State) {
    Out.clear();
    std::unordered_multimap<int, int> Cells;
    std::vector<int> Keys;
    std::unordered_set<int> Seen;
    for (int32_t i = 0; i < ItemCount; ++i) {
      const Vector3& P = Source[size_t(i)].Position;
      // Written as a negated test so that a NaN coordinate, for which a comparison is false, is
      // skipped as well.
      if (!(Min.x <= P.x && P.x <= Max.x && Min.y <= P.y && P.y <= Max.y && Min.z <= P.z && P.z <= Max.z)) continue;
      const int32_t Ix = int32_t((P.x - Min.x) / Cell.x), Iy = int32_t((P.y - Min.y) / Cell.y),
                    Iz = int32_t((P.z - Min.z) / Cell.z);
      // The cell counts above are truncated, so a position on the upper bound or in a partial last
      // cell passes the bounds test with an index past the grid. An extent of 200 with cells of 30
      // has 6 cells, and an offset of 190 gets index 6. Kept, it would share a key with a cell of
      // the next row.
      if (Ix >= Nx || Iy >= Ny || Iz >= Nz) continue;
      // Unique per cell because each index is below its axis count: with Nx 4 and Ny 5, cell (1,
      // 2, 3) gets 1 + 4 * 2 + 20 * 3 = 69.
      const int Key = Ix + Nx * Iy + Nx * Ny * Iz;
      Cells.emplace(Key, i);
      // insert reports true just for the first item of a cell, so Keys lists each occupied cell
      // once, in order of first arrival.
      if (Seen.insert(Key).second) Keys.push_back(Key);
    }
    for (int Key : Keys) {
      auto Range = Cells.equal_range(Key);
      int32_t Taken = 0;
      // The container does not promise which of a crowded cell's items come first, so the items
      // kept can vary between standard libraries, though not how many.
      for (auto It = Range.first; It != Range.second && Taken < Provider->MaxItemsPerCell; ++It, ++Taken)
        Out.push_back(Source[size_t(It->second)]);
    }
    benchmark::DoNotOptimize(Out.data());
  }
  State.counters["Kept"] = double(Out.size());
}
BENCHMARK(UnorderedMultimapBench)->Name("Reference/UnorderedMultimap");

constexpr int32_t Instances = 100000;

SpatialQueryInstanceState& FilledState() {
  static SpatialQueryInstanceState State;
  // Filled on the first call and shared by both accessor benchmarks after that; a second fill
  // would double the arrays. Element e holds (e, 2e, 3e) in the vector arrays and e in the scalar
  // ones.
  if (State.ItemVectors0.IsEmpty()) {
    for (int32_t e = 0; e < 64; ++e) {
      const Vector3 V{float(e), float(e) * 2, float(e) * 3};
      DynArray<Vector3>* Vectors[] = {&State.ItemVectors0, &State.ItemVectors1, &State.ItemVectors2,
                                      &State.ItemVectors3, &State.ItemVectors4, &State.ItemVectors5,
                                      &State.ItemVectors6};
      for (DynArray<Vector3>* Array : Vectors) Array->Add(V);
      State.ItemScalarsA.Add(float(e));
      State.ItemScalarsB.Add(float(e));
      State.ItemTimes.Add(float(e));
    }
  }
  return State;
}

std::vector<int32_t> Ids() {
  std::vector<int32_t> Out(Instances);
  // Wraps at the 64 elements FilledState adds, so each id is a valid index: instance 130 reads
  // element 2.
  for (int32_t i = 0; i < Instances; ++i) Out[size_t(i)] = i % 64;
  return Out;
}

void GetItemAllValuesBench(benchmark::State& State) {
  auto* Provider = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
  Provider->EntryIdBase = -1;
  VmCallHarness Harness(Instances);
  Harness.Handle(0, {&FilledState()}).Ints(Ids()).Outputs(24);
  for (auto _ : State) {
    Harness.Run([&](VmContext& Context) {
      SpatialQueryFunctionBody<SpatialQueryFunction::GetItemAllValues, false>(*Provider, Context);
    });
    benchmark::ClobberMemory();
  }
}
BENCHMARK(GetItemAllValuesBench)->Name("GetItemAllValues");

// The same copies into the same register layout, without operands.
void PlainCopyBench(benchmark::State& State) {
  const SpatialQueryInstanceState& Source = FilledState();
  const std::vector<int32_t> Id = Ids();
  VmCallHarness Harness(Instances);
  Harness.Handle(0, {&FilledState()}).Ints(Id).Outputs(24);
  for (auto _ : State) {
    Harness.Run([&](VmContext& Context) {
      // Steps over the operands this loop does not decode: one handle, one id input and 24 outputs
      // make 26. The writes below start one pitch past the register base, leaving the first
      // register alone.
      Context.OperandCursor += 26;
      uint8_t* Registers = Context.RegisterBase + Context.RegisterPitch;
      const DynArray<Vector3>* Vectors[] = {&Source.ItemVectors0, &Source.ItemVectors1, &Source.ItemVectors2,
                                            &Source.ItemVectors3, &Source.ItemVectors4, &Source.ItemVectors5,
                                            &Source.ItemVectors6};
      for (int32_t i = 0; i < Instances; ++i) {
        const int32_t e = Id[size_t(i)];
        uint32_t Words[24];
        // Vector k fills words 3k to 3k + 2, so the last one takes 18 to 20 and the three scalars
        // follow at 21 to 23.
        for (int32_t k = 0; k < 7; ++k) std::memcpy(&Words[3 * k], &(*Vectors[k])[e], 12);
        std::memcpy(&Words[21], &Source.ItemScalarsA[e], 4);
        std::memcpy(&Words[22], &Source.ItemScalarsB[e], 4);
        std::memcpy(&Words[23], &Source.ItemTimes[e], 4);
        // Each word has a register of its own with one 4-byte slot per instance: word 5 of
        // instance 10 goes 5 pitches and 40 bytes past Registers.
        for (int32_t k = 0; k < 24; ++k) std::memcpy(Registers + k * Context.RegisterPitch + 4 * i, &Words[k], 4);
      }
    });
    benchmark::ClobberMemory();
  }
}
BENCHMARK(PlainCopyBench)->Name("Reference/PlainCopy");

}  // namespace

BENCHMARK_MAIN();
