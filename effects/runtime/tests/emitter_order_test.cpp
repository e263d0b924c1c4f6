/*
 * Checks the order in which an instance runs its emitters, the two sorts, the folded array key and
 * the accessors of the emitter asset. For the order tests, OrderFixture plants source runtimes in
 * the instance's provider data, where SourceEmitterTestProvider finds them when the order is
 * computed. Neither sort is stable, so their results are compared with a reference that repeats
 * the same swaps, ties included. Objects made with ConstructObject are marked for disposal by the
 * test or fixture that made them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "effects/runtime/function_provider.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/testing/emitter_test_owner.h"
#include "host/testing/platform_features_override.h"

// A provider that reads another emitter's particles: its per-instance data
// names the source runtime (null: none).
class SourceEmitterTestProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(SourceEmitterTestProvider, FunctionProvider)

 public:
  void AppendEmitterDependencies(const void* Data, EffectInstance*, DynArray<EmitterRuntime*>& Out) const override {
    // Null data and a null source both mean no dependency, so nothing is appended in either case.
    if (!Data) return;
    EmitterRuntime* Source = nullptr;
    // The pointer is copied out of raw bytes, which makes no demand on the alignment of the data
    // block.
    std::memcpy(&Source, Data, sizeof(Source));
    if (Source) Out.Add(Source);
  }
};
DEFINE_REFLECTED_CLASS(SourceEmitterTestProvider, u"/Script/EffectsTests", 0)

namespace {

// An owner with Count emitters; Depend(d, j) makes emitter d read emitter j
// through a provider of its update script.
struct OrderFixture {
  TestEmitterOwner Owner;
  std::vector<SourceEmitterTestProvider*> Providers;

  // The runtimes are created once, after the last emitter is added, so that Depend can take their
  // addresses. A count of 0 leaves an instance without emitters.
  explicit OrderFixture(int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) Owner.AddEmitter({});
    Owner.Instance.CreateEmitterRuntimes();
  }
  // The body runs before the members are destroyed, so the instance still exists while its
  // providers are marked.
  ~OrderFixture() {
    for (SourceEmitterTestProvider* Provider : Providers) Provider->MarkForDisposal();
  }
  // Each call makes a new provider with a zeroed 16-byte block of its own, so one emitter can have
  // several sources, or the same source twice. The block holds the source pointer at its start,
  // and the provider is then listed in the update script's parameters.
  void DependOn(int32_t Emitter, EmitterRuntime* Source) {
    auto* Provider = ConstructObject<SourceEmitterTestProvider>(GetDefaultObjectOwner());
    Providers.push_back(Provider);
    // The offset is taken before the array grows, which makes it the start of the new block.
    // Offsets are stored rather than addresses because growing the array may move its data.
    const int32_t Offset = Owner.Instance.ProviderInstanceData.GetCount();
    Owner.Instance.ProviderInstanceData.AddZeroed(16);
    std::memcpy(Owner.Instance.ProviderInstanceData.GetData() + Offset, &Source, sizeof(Source));
    Owner.Instance.ProviderDataOffsets.Add(WeakObjectReference(Provider), Offset);
    Owner.Runtime(Emitter).UpdateContext.Parameters.ProviderObjects.Add(Provider);
  }
  void Depend(int32_t Emitter, int32_t Source) { DependOn(Emitter, &Owner.Runtime(Source)); }
  // Recomputes on every call, so dependencies added since the last call count, and copies the
  // result for comparison with a plain vector.
  std::vector<int32_t> Order() {
    Owner.Instance.ComputeEmitterExecutionOrder();
    const DynArray<int32_t>& Order = Owner.Instance.EmitterExecutionOrder;
    return std::vector<int32_t>(Order.begin(), Order.end());
  }
};

}  // namespace

TEST(EmitterExecutionOrder, DependenciesOrderTheEmitters) {
  struct Case {
    const char* Label;
    int32_t Count;
    std::vector<std::pair<int32_t, int32_t>> Dependencies;
    std::vector<int32_t> Expected;
  };
  // Where dependencies leave ties, the expected order is not simply by index. Take emitter 2 on
  // emitter 0, with depths 0, 0 and 1: the ascending selection steps in ReferenceIntroSort leave 2
  // at the end and then swap the tied 0 and 1, giving {1, 0, 2}. Without dependencies, or with
  // only a self-dependency, index order is expected.
  const Case Cases[] = {
      {"no emitters", 0, {}, {}},
      {"no dependencies", 3, {}, {0, 1, 2}},
      {"only on itself", 3, {{1, 1}}, {0, 1, 2}},
      {"emitter 2 on emitter 0", 3, {{2, 0}}, {1, 0, 2}},
      {"a mutual pair, without a message", 2, {{0, 1}, {1, 0}}, {1, 0}},
      {"a chain 0 <- 1 <- 2 given backwards", 3, {{0, 1}, {1, 2}}, {2, 1, 0}},
      {"a repeated dependency", 2, {{0, 1}, {0, 1}}, {1, 0}},
  };
  for (const Case& C : Cases) {
    OrderFixture Fixture(C.Count);
    for (const auto& [Emitter, Source] : C.Dependencies) Fixture.Depend(Emitter, Source);
    EXPECT_EQ(Fixture.Order(), C.Expected) << C.Label;
  }
}

TEST(EmitterExecutionOrder, ForeignRuntimesAndMissingDataAreIgnored) {
  OrderFixture Fixture(2);
  OrderFixture Other(1);
  // This runtime belongs to another instance, so it has no place in the order computed here.
  Fixture.DependOn(0, &Other.Owner.Runtime(0));
  Fixture.DependOn(0, nullptr);
  auto* Unlisted = ConstructObject<SourceEmitterTestProvider>(GetDefaultObjectOwner());
  // Listed in the spawn script's parameters but given no entry in ProviderDataOffsets, so there is
  // no data block to find for it.
  Fixture.Owner.Runtime(0).SpawnContext.Parameters.ProviderObjects.Add(Unlisted);
  EXPECT_EQ(Fixture.Order(), (std::vector<int32_t>{0, 1}));
  Unlisted->MarkForDisposal();
}

TEST(EmitterExecutionOrder, AGpuEmitterCountsOnlyItsRecordsProviders) {
  ScopedPlatformFeatures Features;
  // Declared before Owner and therefore destroyed after it, because the instance keeps a pointer
  // to the dispatcher.
  GpuSimulationDispatcher Dispatcher;
  TestEmitterOwner Owner;
  Owner.Instance.GpuDispatcher = &Dispatcher;
  TestEmitterOptions Gpu;
  Gpu.Target = SimulationTargetGpu;
  EmitterAsset* GpuAsset = Owner.AddEmitter(Gpu);
  Owner.AddEmitter({});
  // Its handler names emitter 1, but a GPU emitter's handlers do not count.
  EmitterEventHandlerEntry& Handler = GpuAsset->EventHandlers[GpuAsset->EventHandlers.AddDefaulted()];
  Handler.SourceEmitterId = Guid{0xE0, 2, 0, 0};
  Owner.Instance.CreateEmitterRuntimes();
  ASSERT_NE(Owner.Runtime(0).GpuRecord, nullptr);
  Owner.Instance.ComputeEmitterExecutionOrder();
  EXPECT_EQ(Owner.Instance.EmitterExecutionOrder[0], 0);

  // The same handler on a processor emitter puts emitter 1 first.
  GpuAsset->SimulationTarget = SimulationTargetCpu;
  // Only the asset's target changed and the runtimes were not rebuilt, so the new order depends on
  // the target being read from the asset at this call.
  Owner.Instance.ComputeEmitterExecutionOrder();
  EXPECT_EQ(Owner.Instance.EmitterExecutionOrder[0], 1);
}

TEST(EmitterExecutionOrder, ThirtyThreeEmittersInAChainLeaveInlineStorage) {
  OrderFixture Fixture(33);
  // Emitter i reads emitter i + 1, so emitter 32 depends on nothing and must run first, while
  // emitter 0 ends the longest chain and runs last.
  for (int32_t i = 0; i < 32; ++i) Fixture.Depend(i, i + 1);
  const std::vector<int32_t> Order = Fixture.Order();
  ASSERT_EQ(Order.size(), 33u);
  for (int32_t i = 0; i < 33; ++i) EXPECT_EQ(Order[i], 32 - i) << i;
}

namespace {

// The introspective sort written out from its description, by a key and a
// "before" test, to check the program's sort against.
template <typename Key>
void ReferenceIntroSort(std::vector<int32_t>& Values, Key KeyOf, bool Descending) {
  // Equal keys end up wherever the swaps leave them, so the pivot choice, the scan conditions and
  // the depth limit all affect the result and must stay in step with the sort under test.
  const int32_t Count = int32_t(Values.size());
  if (Count < 2) return;
  // A strict test: of two equal keys neither is before the other. The tie handling below relies on
  // this.
  auto Before = [&](int32_t A, int32_t B) { return Descending ? KeyOf(A) > KeyOf(B) : KeyOf(A) < KeyOf(B); };
  // Sorts one subrange in place. V points at its first element, so the child positions 2n + 1 and
  // 2n + 2 count from zero.
  auto HeapSort = [&](int32_t First, int32_t Size) {
    int32_t* V = Values.data() + First;
    auto Sift = [&](int32_t Node, int32_t Limit) {
      for (;;) {
        int32_t Child = 2 * Node + 1;
        if (Child >= Limit) return;
        // On a tie the right child is taken, which affects where equal keys end up.
        if (Child + 1 < Limit && !Before(V[Child + 1], V[Child])) ++Child;
        if (!Before(V[Node], V[Child])) return;
        std::swap(V[Node], V[Child]);
        Node = Child;
      }
    };
    // Starts at the last node that has a child and works back to the root. For 9 elements that is
    // node 3, whose children are 7 and 8.
    for (int32_t p = (Size - 2) / 2; p >= 0; --p) Sift(p, Size);
    // The root is the element that sorts last, so it goes to the end and the heap shrinks by one.
    for (int32_t j = Size - 1; j >= 1; --j) {
      std::swap(V[0], V[j]);
      Sift(0, j);
    }
  };
  struct Range {
    int32_t First, Last, Limit;
  };
  // The limit is twice the natural logarithm, cut to an integer: 13 for 1000 values and 11 for
  // 300. Each partition passes its limit less one to both sides, which bounds the depth before
  // heap sort takes over.
  std::vector<Range> Stack{{0, Count - 1, int32_t(2.0f * std::log(float(Count)))}};
  while (!Stack.empty()) {
    Range R = Stack.back();
    Stack.pop_back();
    for (;;) {
      // Tested before the size, so even a short range is heap sorted once its limit is used up;
      // swapping the two tests could order ties differently.
      if (R.Limit == 0) {
        HeapSort(R.First, R.Last - R.First + 1);
        break;
      }
      if (R.Last - R.First + 1 <= 8) {
        // Moves the element that sorts last to the end of the range, taking the first of several
        // equals. With descending keys 3, 1, 3 the indices go from 0, 1, 2 to 0, 2, 1, and then
        // the tied pair swaps to give 2, 0, 1.
        for (int32_t Last = R.Last; Last > R.First; --Last) {
          int32_t Choice = R.First;
          for (int32_t i = R.First + 1; i <= Last; ++i)
            if (Before(Values[Choice], Values[i])) Choice = i;
          std::swap(Values[Choice], Values[Last]);
        }
        break;
      }
      // The middle element becomes the pivot and waits at the front, out of the way of both scans.
      // In a range of nine that is the fifth element.
      std::swap(Values[R.First + (R.Last - R.First + 1) / 2], Values[R.First]);
      const int32_t Pivot = Values[R.First];
      int32_t i = R.First, k = R.Last + 1;
      for (;;) {
        // Both scans pass over keys equal to the pivot, and the range test comes first so that
        // neither reads outside the range. If all keys are equal, i ends at R.Last + 1 and k at
        // R.First, leaving both sides empty.
        do ++i;
        while (i <= R.Last && !Before(Pivot, Values[i]));
        do --k;
        while (k > R.First && !Before(Values[k], Pivot));
        if (i > k) break;
        std::swap(Values[i], Values[k]);
      }
      // Puts the pivot in its final place k. Anything between k and i equals the pivot, so neither
      // side needs to include it.
      std::swap(Values[R.First], Values[k]);
      const Range Left{R.First, k - 1, R.Limit - 1}, Right{i, R.Last, R.Limit - 1};
      const int32_t LeftSize = Left.Last - Left.First + 1, RightSize = Right.Last - Right.First + 1;
      // The larger side is pushed and the smaller handled at once, which keeps the stack short.
      // The two sides do not overlap, so this choice has no effect on the sorted result.
      const bool PushLeft = LeftSize >= RightSize;
      const Range& Pushed = PushLeft ? Left : Right;
      const Range& Next = PushLeft ? Right : Left;
      if ((PushLeft ? LeftSize : RightSize) >= 2) Stack.push_back(Pushed);
      if ((PushLeft ? RightSize : LeftSize) < 2) break;
      R = Next;
    }
  }
}

// Builds records of 8 bytes with the key in the first four; the other four stay zero.
std::vector<uint8_t> KeyRecords(const std::vector<float>& Keys) {
  std::vector<uint8_t> Records(8 * Keys.size());
  for (size_t i = 0; i < Keys.size(); ++i) std::memcpy(Records.data() + 8 * i, &Keys[i], 4);
  return Records;
}

}  // namespace

TEST(EffectSorts, DescendingKeysAndDepthsSortAsTheirStepsSay) {
  const std::vector<uint8_t> Three = KeyRecords({3.0f, 1.0f, 3.0f});
  std::vector<int32_t> Indices{0, 1, 2};
  SortIndicesByDescendingKey(Indices.data(), 3, Three.data());
  EXPECT_EQ(Indices, (std::vector<int32_t>{2, 0, 1})) << "the smallest moves to the end, then the first 3.0";

  // A fixed seed repeats the same data on each run of a build, and both sorts work on identical
  // input anyway.
  std::mt19937 Random(5);
  std::uniform_int_distribution<int32_t> Small(0, 40);
  std::vector<float> Keys(1000);
  for (float& Key : Keys) Key = float(Small(Random)) * 0.5f;  // many ties
  const std::vector<uint8_t> Records = KeyRecords(Keys);
  std::vector<int32_t> Sorted(1000), Expected(1000);
  // 7919 shares no factor with 1000, so this visits every index exactly once in a scrambled order.
  for (int32_t i = 0; i < 1000; ++i) Sorted[i] = Expected[i] = (i * 7919) % 1000;
  SortIndicesByDescendingKey(Sorted.data(), 1000, Records.data());
  ReferenceIntroSort(Expected, [&](int32_t i) { return Keys[i]; }, true);
  EXPECT_EQ(Sorted, Expected);

  std::vector<int32_t> Depth(300);
  // Yields depths from -1 to 3, so negative values and long runs of ties are both covered.
  for (int32_t& D : Depth) D = Small(Random) % 5 - 1;
  std::vector<int32_t> Order(300), Reference(300);
  for (int32_t i = 0; i < 300; ++i) Order[i] = Reference[i] = i;
  SortEmitterOrderByDepth(Order.data(), 300, Depth.data());
  ReferenceIntroSort(Reference, [&](int32_t i) { return Depth[i]; }, false);
  EXPECT_EQ(Order, Reference);
}

TEST(FoldedArrayKey, FoldsTheFirstWordTheByteAndTheEntries) {
  struct Case {
    const char* Label;
    int32_t FirstWord;
    uint8_t Byte;
    std::vector<FoldedKeyEntry> Entries;
    uint32_t Expected;
  };
  // The first case can be traced by hand: the first word and the byte give 0x10002, the odd entry
  // 0xA is folded in whole, and the remaining pair gives 0xB0000 ^ 0xC. Together they make
  // 0xA0004. With five entries the odd one is likewise whole, and the other four are shifted by
  // 24, 16, 8 and 0 bits.
  const Case Cases[] = {
      {"three entries", 1, 2, {{0x10, 0, 0xA}, {0x20, 0, 0xB}, {0x30, 0, 0xC}}, 0xA0004},
      {"no entries", 0x7, 0x9, {}, 0x70009},
      {"four entries fold by bytes",
       0,
       0,
       {{0, 0, 0x1}, {0, 0, 0x2}, {0, 0, 0x3}, {0, 0, 0x4}},
       0x4u ^ (0x3u << 8) ^ (0x2u << 16) ^ (0x1u << 24)},
      {"five entries: four, then one", 0, 0, {{0, 0, 0x5}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}},
       0x4u ^ (0x3u << 8) ^ (0x2u << 16) ^ (0x1u << 24) ^ 0x5u},
  };
  for (const Case& C : Cases) {
    FoldedKeyRecord Record;
    Record.FirstWord = C.FirstWord;
    Record.Byte = C.Byte;
    Record.Entries = C.Entries.data();
    Record.EntryCount = int32_t(C.Entries.size());
    ComputeFoldedArrayKey(Record);
    EXPECT_EQ(Record.FoldedKey, C.Expected) << C.Label;
  }
  GpuSimulationDispatcher Dispatcher;
  EXPECT_EQ(Dispatcher.Descriptors[2].FoldedKey, (496u << 16) | 255u) << "static slot 255: none";
}

TEST(EmitterAssetAccessors, TheAllocationEstimateIsTheLowerMedianOfThePeaks) {
  EmitterAsset* Asset = ConstructObject<EmitterAsset>(GetDefaultObjectOwner());
  EXPECT_EQ(Asset->GetAllocationEstimate(), 0);
  EXPECT_EQ(Asset->EstimateDirty.load(), 1) << "no samples: still to be computed";
  int32_t Keys[4];
  const int32_t Peaks[4] = {40, 10, 30, 20};
  // Samples are keyed by address, so the integers in Keys are never given values. The call returns
  // the number of samples held.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Asset->RecordInstancePeak(&Keys[i], Peaks[i]), i + 1);
  EXPECT_EQ(Asset->GetAllocationEstimate(), 20) << "the second of four";
  EXPECT_EQ(Asset->EstimateDirty.load(), 0);
  EXPECT_EQ(Asset->RecordInstancePeak(&Keys[1], 5), 4) << "a smaller peak is not kept";
  EXPECT_EQ(Asset->GetAllocationEstimate(), 20);
  EXPECT_EQ(Asset->RecordInstancePeak(&Keys[1], 35), 4);
  // The second key's peak rose from 10 to 35, so the sorted peaks are 20, 30, 35, 40 and the lower
  // median is 30.
  EXPECT_EQ(Asset->GetAllocationEstimate(), 30);
  Asset->AllocationMode = 1;
  Asset->FixedAllocationCount = 77;
  EXPECT_EQ(Asset->GetAllocationEstimate(), 77) << "manual mode wins over samples";
  int32_t More[12];
  for (int32_t& Key : More) Asset->RecordInstancePeak(&Key, 1);
  EXPECT_EQ(Asset->PeakSamples.GetCount(), 10) << "past ten samples one is dropped per record";
  Asset->MarkForDisposal();
}

TEST(EmitterAssetAccessors, CollectScriptsAppendsByTheSkipFlag) {
  EmitterAsset* Asset = ConstructObject<EmitterAsset>(GetDefaultObjectOwner());
  EffectScript* Scripts[6];
  for (EffectScript*& Script : Scripts) Script = NewEffectScript(Asset, nullptr);
  // A new asset made its five scripts; this one lacks its update script
  // and its first further script.
  Asset->UpdateScript.Script = nullptr;
  Asset->ExtraScripts[0].Script = nullptr;
  Asset->SpawnScript.Script = Scripts[0];
  Asset->ExtraScripts[1].Script = Scripts[1];
  Asset->EventHandlers.AddDefaulted(2);
  Asset->EventHandlers[1].Script = Scripts[2];
  GpuStageObject Stage{Scripts[3]}, Empty{};
  Asset->GpuStages.Add(&Stage);
  Asset->GpuStages.Add(&Empty);
  Asset->GpuStages.Add(nullptr);
  Asset->GpuScript = Scripts[4];
  struct Case {
    uint8_t Target;
    bool Skip;
    std::vector<EffectScript*> Expected;
  };
  // The spawn, update and further script slots keep their place as null when empty, whereas
  // handlers and stages without a script are left out. Skipping drops the further scripts and the
  // stages. The GPU script is set throughout but expected only for the GPU target.
  const Case Cases[] = {
      {SimulationTargetCpu, true, {Scripts[0], nullptr, Scripts[2]}},
      {SimulationTargetCpu, false, {Scripts[0], nullptr, nullptr, Scripts[1], Scripts[2], Scripts[3]}},
      {SimulationTargetGpu, true, {Scripts[0], nullptr, Scripts[2], Scripts[4]}},
  };
  for (const Case& C : Cases) {
    Asset->SimulationTarget = C.Target;
    DynArray<EffectScript*> Out;
    Asset->CollectScripts(Out, C.Skip);
    EXPECT_EQ(std::vector<EffectScript*>(Out.begin(), Out.end()), C.Expected) << int32_t(C.Target) << C.Skip;
    Asset->CollectScripts(Out, C.Skip);
    EXPECT_EQ(Out.GetCount(), int32_t(2 * C.Expected.size())) << "a second call appends again";
  }
  for (EffectScript* Script : Scripts) Script->MarkForDisposal();
  Asset->MarkForDisposal();
}

TEST(EmitterAssetAccessors, ConcurrencyOfPeaksAndEstimatesOnSeveralThreads) {
  EmitterAsset* Asset = ConstructObject<EmitterAsset>(GetDefaultObjectOwner());
  std::vector<std::thread> Threads;
  std::atomic<int32_t> OutOfRange{0};
  for (int32_t t = 0; t < 4; ++t) {
    Threads.emplace_back([&, t] {
      int32_t Keys[8];
      for (int32_t i = 0; i < 2000; ++i) {
        // Recorded peaks run from 100 to 136, the top being 100 + 3 * 10 + 6. Each thread uses
        // eight keys of its own, so together they exceed the ten samples kept and dropping happens
        // under contention too.
        Asset->RecordInstancePeak(&Keys[i % 8], 100 + t * 10 + i % 7);
        const int32_t Estimate = Asset->GetAllocationEstimate();
        // Zero is let through because it is what an asset without samples reports; any other
        // estimate must be a peak that some thread recorded.
        if (Estimate != 0 && (Estimate < 100 || Estimate > 136)) OutOfRange.fetch_add(1);
      }
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  EXPECT_EQ(OutOfRange.load(), 0);
  EXPECT_LE(Asset->PeakSamples.GetCount(), 10);
  Asset->MarkForDisposal();
}
