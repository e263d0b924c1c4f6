#include "core/diagnostics.h"
#include "host/testing/counting_allocator.h"
#include "core/containers/dyn_array.h"
#include "core/containers/tests/without_quantization.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Elem16 {
  int32_t Words[4];
};
struct Elem32 {
  int32_t Words[8];
};
static_assert(sizeof(Elem16) == 16 && sizeof(Elem32) == 32);

// A type that must never be moved as bytes: it points at itself and checks it.
struct SelfPointing {
  static inline int Live = 0;
  static inline int Broken = 0;
  SelfPointing* Self;
  int Value;
  explicit SelfPointing(int V = 0) : Self(this), Value(V) { ++Live; }
  SelfPointing(const SelfPointing& Other) : Self(this), Value(Other.Value) { Other.Check(); ++Live; }
  SelfPointing(SelfPointing&& Other) noexcept : Self(this), Value(Other.Value) {
    Other.Check();
    Other.Value = -1;
    ++Live;
  }
  SelfPointing& operator=(const SelfPointing& Other) {
    Check();
    Other.Check();
    Value = Other.Value;
    return *this;
  }
  ~SelfPointing() {
    Check();
    --Live;
  }
  void Check() const {
    if (Self != this) ++Broken;
  }
};
static_assert(!IsTriviallyRelocatableV<SelfPointing>);
static_assert(IsTriviallyRelocatableV<DynArray<SelfPointing>>);
static_assert(!IsTriviallyRelocatableV<InlineDynArray<SelfPointing, 4>>);
static_assert(IsTriviallyRelocatableV<InlineDynArray<int, 4>>);

template <typename Array>
std::vector<int> ValuesOf(const Array& A) {
  std::vector<int> Result;
  for (const auto& E : A) {
    E.Check();
    Result.push_back(E.Value);
  }
  return Result;
}

TEST(CapacityRules, GrowthFollowsTheTableOfCases) {
  struct Case {
    int32_t NewCount, Capacity;
    size_t ElementSize;
    bool Quantized;
    int32_t Expected;
  };
  const Case Cases[] = {
      {1, 0, 16, false, 4},     // never allocated, needs at most 4
      {4, 0, 16, false, 4},
      {5, 0, 16, false, 22},    // more than 4 on an empty array: the formula
      {5, 4, 16, false, 22},    // 5 + 15/8 + 16
      {23, 22, 16, false, 47},  // 23 + 8 + 16
      {48, 47, 16, false, 82},
      {1, 0, 1, true, 16},      // 4 bytes round up to a 16-byte block
      {1, 0, 2, true, 8},
      {5, 4, 12, true, 22},     // 264 bytes -> 272 -> 22 elements
      {3, 0, 24, true, 4},      // 96 bytes, a whole number of blocks
      {3, 2, 24, true, 20},     // 3 + 1 + 16
      {10, 9, 24, true, 29},    // 10+3+16 = 29 elements, 696 bytes -> 704 / 24 = 29
      {40, 39, 12, true, 72},   // 40+15+16 = 71, 852 bytes -> a 864-byte block holds 72
      {2000000000, 1, 1, false, INT32_MAX},        // 2.75e9 does not fit: clamp
      {INT32_MAX - 3, 100, 16, true, INT32_MAX},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(::testing::Message() << "n=" << C.NewCount << " cap=" << C.Capacity
                                      << " E=" << C.ElementSize << " q=" << C.Quantized);
    const bool Previous = SetAllocationQuantization(C.Quantized);
    EXPECT_EQ(detail::GrowCapacity(C.NewCount, C.Capacity, C.ElementSize), C.Expected);
    SetAllocationQuantization(Previous);
  }
}

TEST(CapacityRules, ShrinkFollowsTheTableOfCases) {
  struct Case {
    int32_t Count, Capacity;
    size_t ElementSize;
    int32_t Expected;
  };
  const Case Cases[] = {
      {1000, 1400, 16, 1400},    // 6400 bytes of slack, 3000 >= 2800: keep
      {900, 1400, 16, 900},      // under two thirds full: fit the count
      {0, 4, 16, 0},             // an empty array always loses its block
      {0, 0, 16, 0},
      {0, 1000, 1, 0},
      {10, 74, 16, 74},          // 64 elements of slack are tolerated
      {10, 75, 16, 10},
      {20000, 28191, 2, 28191},  // E = 2: slack up to 8191 passes the byte bound
      {20000, 28192, 2, 20000},
      {3000, 4365, 12, 4365},    // E = 12: slack up to 1365
      {3000, 4366, 12, 3000},
      {2000, 2455, 36, 2455},    // E = 36: slack up to 455
      {2000, 2456, 36, 2000},
  };
  const bool Previous = SetAllocationQuantization(false);
  for (const Case& C : Cases) {
    SCOPED_TRACE(::testing::Message() << "count=" << C.Count << " cap=" << C.Capacity
                                      << " E=" << C.ElementSize);
    EXPECT_EQ(detail::ShrinkCapacity(C.Count, C.Capacity, C.ElementSize), C.Expected);
  }
  SetAllocationQuantization(Previous);
  // With rounding on, a fitted capacity is the whole block: 10 * 12 -> 128 bytes.
  EXPECT_EQ(detail::ShrinkCapacity(10, 200, 12), 10);
  EXPECT_EQ(detail::ShrinkCapacity(11, 200, 12), 12);  // 132 -> 144 bytes
}

TEST_F(WithoutQuantization, AddingGrowsThroughTheWorkedSequence) {
  DynArray<Elem16> Array;
  std::vector<int32_t> Capacities;
  for (int i = 0; i < 50; ++i) {
    Array.Add(Elem16{{i, i, i, i}});
    if (Capacities.empty() || Capacities.back() != Array.GetCapacity()) {
      Capacities.push_back(Array.GetCapacity());
    }
  }
  EXPECT_EQ(Capacities, (std::vector<int32_t>{4, 22, 47, 82}));
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Array[i].Words[3], i);
}

TEST_F(WithoutQuantization, ExactCapacityAndItsNoOps) {
  DynArray<Elem16> Array;
  Array.SetCapacityElem(0);  // no block, nothing to do
  EXPECT_EQ(Array.GetData(), nullptr);
  Array.SetCapacityElem(10);
  EXPECT_EQ(Array.GetCapacity(), 10);
  const Elem16* Block = Array.GetData();
  ASSERT_NE(Block, nullptr);
  Array.SetCapacityElem(10);  // the same capacity keeps the block
  EXPECT_EQ(Array.GetData(), Block);
  Array.AddZeroed(3);
  Array.SetCapacityElem(3);  // smaller, keeps the elements
  EXPECT_EQ(Array.GetCapacity(), 3);
  EXPECT_EQ(Array.GetCount(), 3);
  Array.SetCapacityElem(2);  // below the count: the extra element goes
  EXPECT_EQ(Array.GetCount(), 2);
  Array.Empty();
  EXPECT_EQ(Array.GetCapacity(), 0);
  EXPECT_EQ(Array.GetData(), nullptr);
}

TEST(DynArrayCapacity, ExactCapacityUsesTheWholeBlock) {
  DynArray<Elem32> Wide;
  Wide.SetCapacityElem(5);  // 160 bytes: a whole number of blocks
  EXPECT_EQ(Wide.GetCapacity(), 5);
  DynArray<uint8_t> Bytes;
  Bytes.SetCapacityElem(5);  // 5 bytes round up to one 16-byte block
  EXPECT_EQ(Bytes.GetCapacity(), 16);
}

TEST_F(WithoutQuantization, CopiesReserveExactlyAndNeverShrinkTheDestination) {
  DynArray<int32_t> Source;
  for (int i = 0; i < 30; ++i) Source.Add(i);  // capacity 4 -> 22 -> 47
  ASSERT_EQ(Source.GetCapacity(), 47);
  DynArray<int32_t> Copy(Source);
  EXPECT_EQ(Copy.GetCapacity(), 30);
  EXPECT_EQ(Copy, Source);

  DynArray<int32_t> Small{1, 2, 3};
  EXPECT_EQ(Small.GetCapacity(), 3);
  const int32_t* Block = Copy.GetData();
  Copy = Small;  // fits: the destination keeps its block and capacity
  EXPECT_EQ(Copy.GetCapacity(), 30);
  EXPECT_EQ(Copy.GetData(), Block);
  EXPECT_EQ(Copy, Small);
  Small = Source;  // does not fit: reserve exactly
  EXPECT_EQ(Small.GetCapacity(), 30);
  EXPECT_EQ(Small, Source);

  DynArray<int32_t> Empty;
  Copy = Empty;  // an empty source keeps the destination's block
  EXPECT_EQ(Copy.GetCount(), 0);
  EXPECT_EQ(Copy.GetCapacity(), 30);
  DynArray<int32_t> EmptyCopy(Empty);
  EXPECT_EQ(EmptyCopy.GetData(), nullptr);
  EXPECT_EQ(EmptyCopy.GetCapacity(), 0);
}

TEST_F(WithoutQuantization, RemovalAppliesTheShrinkPolicy) {
  DynArray<Elem16> Array;
  Array.SetCapacityElem(1400);
  Array.AddZeroed(1001);
  Array.RemoveAt(1000);  // 1000 of 1400: kept
  EXPECT_EQ(Array.GetCapacity(), 1400);
  Array.RemoveAt(900, 100);  // 900 of 1400: fitted
  EXPECT_EQ(Array.GetCapacity(), 900);
  Array.RemoveAt(0, 890, /*AllowShrink=*/false);
  EXPECT_EQ(Array.GetCapacity(), 900);
  Array.RemoveAt(0, 10);  // empty: the block goes
  EXPECT_EQ(Array.GetCapacity(), 0);
  EXPECT_EQ(Array.GetData(), nullptr);
}

TEST(DynArrayOrder, RemoveAtSwapMovesTheLastElementsIntoTheGap) {
  struct Case {
    int32_t Index, Removed;
    std::vector<int> Expected;
  };
  const Case Cases[] = {
      {0, 1, {2, 1}},           // [0,1,2]: removing entry 0 leaves [2, 1]
      {2, 1, {0, 1}},           // the last entry: nothing moves
      {0, 2, {2}},
      {1, 1, {0, 2}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(::testing::Message() << "index=" << C.Index << " n=" << C.Removed);
    DynArray<SelfPointing> Array;
    for (int i = 0; i < 3; ++i) Array.Emplace(i);
    Array.RemoveAtSwap(C.Index, C.Removed);
    EXPECT_EQ(ValuesOf(Array), C.Expected);
  }
  DynArray<SelfPointing> Five;
  for (int i = 0; i < 5; ++i) Five.Emplace(i);
  Five.RemoveAtSwap(0, 2);
  EXPECT_EQ(ValuesOf(Five), (std::vector<int>{3, 4, 2}));
}

TEST(DynArrayElements, NonRelocatableElementsAreMovedOneByOne) {
  SelfPointing::Live = SelfPointing::Broken = 0;
  {
    DynArray<SelfPointing> Array;
    for (int i = 0; i < 100; ++i) Array.Emplace(i);  // several reallocations
    Array.Insert(0, SelfPointing(-5));
    Array.Insert(50, SelfPointing(-6));
    Array.RemoveAt(10, 20);  // moves down and shrinks
    Array.RemoveAtSwap(0, 3);
    Array.Add(Array[0]);  // an argument inside the array while it grows
    DynArray<SelfPointing> Copy(Array);
    DynArray<SelfPointing> Moved(std::move(Copy));
    EXPECT_EQ(ValuesOf(Moved), ValuesOf(Array));
    EXPECT_EQ(Moved.Last().Value, Array[0].Value);
    Array.SetCapacityElem(200);
    Array.ShrinkElem();
    EXPECT_EQ(ValuesOf(Array), ValuesOf(Moved));
    EXPECT_EQ(Copy.GetCount(), 0);
  }
  EXPECT_EQ(SelfPointing::Broken, 0);
  EXPECT_EQ(SelfPointing::Live, 0);
}

TEST(DynArrayElements, OrderIsKeptByInsertAndRemoveAt) {
  DynArray<int> Array{1, 2, 3, 4, 5};
  Array.Insert(0, 0);
  Array.Insert(6, 6);
  Array.RemoveAt(2, 2);
  EXPECT_EQ(Array, (DynArray<int>{0, 1, 4, 5, 6}));
  EXPECT_EQ(Array.Find(5), 3);
  EXPECT_EQ(Array.Find(3), -1);
  EXPECT_EQ(Array.FindByPredicate([](int V) { return V > 4; }), 3);
  Array.Append(Array);
  EXPECT_EQ(Array, (DynArray<int>{0, 1, 4, 5, 6, 0, 1, 4, 5, 6}));
  EXPECT_EQ(Array.Pop(), 6);
}

TEST_F(WithoutQuantization, InlineArrayMovesToTheHeapAndBack) {
  SelfPointing::Live = SelfPointing::Broken = 0;
  {
    InlineDynArray<SelfPointing, 4> Array;
    EXPECT_EQ(Array.GetCapacity(), 4);
    for (int i = 0; i < 4; ++i) Array.Emplace(i);
    EXPECT_TRUE(Array.UsesInlineStorage());
    Array.Emplace(4);  // the 5th element: growth value 5 + 1 + 16
    EXPECT_FALSE(Array.UsesInlineStorage());
    EXPECT_EQ(Array.GetCapacity(), 22);
    EXPECT_EQ(ValuesOf(Array), (std::vector<int>{0, 1, 2, 3, 4}));
    Array.RemoveAt(0);  // back to 4: inline again
    EXPECT_TRUE(Array.UsesInlineStorage());
    EXPECT_EQ(Array.GetCapacity(), 4);
    EXPECT_EQ(ValuesOf(Array), (std::vector<int>{1, 2, 3, 4}));

    InlineDynArray<SelfPointing, 4> Moved(std::move(Array));  // inline source
    EXPECT_EQ(ValuesOf(Moved), (std::vector<int>{1, 2, 3, 4}));
    Moved.Emplace(5);
    InlineDynArray<SelfPointing, 4> Taken(std::move(Moved));  // heap source: block taken
    EXPECT_FALSE(Taken.UsesInlineStorage());
    EXPECT_TRUE(Moved.UsesInlineStorage());
    EXPECT_EQ(Moved.GetCount(), 0);
    InlineDynArray<SelfPointing, 4> Copy;
    Copy = Taken;
    EXPECT_EQ(ValuesOf(Copy), (std::vector<int>{1, 2, 3, 4, 5}));
    Copy.Empty(3);  // an expected count that fits inline
    EXPECT_TRUE(Copy.UsesInlineStorage());
  }
  EXPECT_EQ(SelfPointing::Broken, 0);
  EXPECT_EQ(SelfPointing::Live, 0);
}

TEST_F(WithoutQuantization, InlineGrowthOfSixteenWideElements) {
  InlineDynArray<Elem32, 16> Array;
  Array.AddZeroed(16);
  EXPECT_TRUE(Array.UsesInlineStorage());
  EXPECT_EQ(Array.GetCapacity(), 16);
  Array.Add(Elem32{{7}});
  EXPECT_EQ(Array.GetCapacity(), 17 + 6 + 16);
  EXPECT_EQ(Array[16].Words[0], 7);
}

TEST(DynArrayZeroedCount, GrowsZeroFilledAndShrinksOnlyWhenAllowed) {
  DynArray<uint8_t> Bytes;
  Bytes.SetCountZeroedElem(40, false);
  for (uint8_t& B : Bytes) B = 0xAB;
  Bytes.SetCountZeroedElem(10, false);
  const int32_t Capacity = Bytes.GetCapacity();
  Bytes.SetCountZeroedElem(30, false);  // the bytes come back as zero
  for (int i = 10; i < 30; ++i) ASSERT_EQ(Bytes[i], 0) << i;
  EXPECT_EQ(Bytes.GetCapacity(), Capacity);
  Bytes.SetCountZeroedElem(0, false);
  EXPECT_EQ(Bytes.GetCapacity(), Capacity);
  Bytes.SetCountZeroedElem(0, true);  // empty with shrinking: freed
  EXPECT_EQ(Bytes.GetCapacity(), 0);
}

TEST_F(WithoutQuantization, DefaultedCountGrowsValueInitialisedAndDestroysWhatItRemoves) {
  SelfPointing::Live = SelfPointing::Broken = 0;
  {
    DynArray<SelfPointing> Array;
    Array.SetCountDefaulted(5, false);
    EXPECT_EQ(Array.GetCapacity(), 5);  // exactly the count asked for
    for (int i = 0; i < 5; ++i) Array[i].Value = i + 1;
    Array.SetCountDefaulted(2, false);
    EXPECT_EQ(SelfPointing::Live, 2);
    EXPECT_EQ(Array.GetCapacity(), 5);
    Array.SetCountDefaulted(4, false);  // kept elements stay, new ones are fresh
    ASSERT_EQ(Array.GetCount(), 4);
    EXPECT_EQ(Array[0].Value, 1);
    EXPECT_EQ(Array[1].Value, 2);
    EXPECT_EQ(Array[2].Value, 0);
    EXPECT_EQ(Array[3].Value, 0);
    Array.SetCountDefaulted(0, true);  // empty with shrinking: freed
    EXPECT_EQ(Array.GetCapacity(), 0);
    EXPECT_EQ(SelfPointing::Live, 0);
  }
  EXPECT_EQ(SelfPointing::Broken, 0);
}

}  // namespace

namespace {

TEST(DynArrayAllocator, SettingTheSameCapacityOrNoneDoesNotCallTheAllocator) {
  DynArray<Elem16> Array;
  CountingAllocator Counter;
  Array.SetCapacityElem(0);
  EXPECT_EQ(Counter.Allocations(), 0);
  Array.SetCapacityElem(10);
  EXPECT_EQ(Counter.Allocations(), 1);
  Array.SetCapacityElem(10);
  Array.AddZeroed(10);
  Array.ShrinkElem();  // full: kept
  DynArray<Elem16> Copy;
  Copy.SetCapacityElem(20);
  Counter.Reset();
  Copy = Array;  // fits: no allocation
  DynArray<Elem16> Moved(std::move(Copy));
  EXPECT_EQ(Counter.Allocations(), 0);
  EXPECT_EQ(Counter.Frees(), 0);
}

// Zero elements added to an array without a block (no data pointer to set)
// or to a full one: nothing changes, nothing is allocated.
TEST(DynArrayAllocator, AddingNoZeroedElementsChangesNothing) {
  DynArray<uint32_t> Empty;
  DynArray<uint32_t> Full;
  Full.SetCapacityElem(4);
  const int32_t Capacity = Full.GetCapacity();  // at least 4 (the block may hold more)
  Full.AddZeroed(Capacity);
  CountingAllocator Counter;
  EXPECT_EQ(Empty.AddZeroed(0), 0);
  EXPECT_EQ(Empty.GetCount(), 0);
  EXPECT_EQ(Empty.GetData(), nullptr);
  const uint32_t* Block = Full.GetData();
  EXPECT_EQ(Full.AddZeroed(0), Capacity);
  EXPECT_EQ(Full.GetCount(), Capacity);
  EXPECT_EQ(Full.GetCapacity(), Capacity);
  EXPECT_EQ(Full.GetData(), Block);
  EXPECT_EQ(Counter.Allocations(), 0);
}

TEST(DynArrayDeathTest, RunningOutOfMemoryIsFatal) {
  EXPECT_EXIT(
      {
        CountingAllocator Counter;
        Counter.FailAllocation(1);
        DynArray<int> Array;
        Array.Add(1);
      },
      ::testing::ExitedWithCode(FatalErrorExitCode), "container out of memory");
}

TEST(DynArrayDeathTest, ACountPastTheInt32RangeIsFatal) {
  EXPECT_EXIT(detail::RaisedCount(INT32_MAX - 2, 3), ::testing::ExitedWithCode(FatalErrorExitCode),
              "container element count overflow");
}

}  // namespace
