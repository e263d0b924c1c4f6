// The set-bit walk and int32-keyed set adds that the mesh code relies on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/containers/bit_array.h"
#include "core/containers/hash_set.h"
#include "core/containers/sparse_array.h"

namespace {

TEST(BitIteratorWalk, VisitsSetBitsInAscendingOrderAcrossWords) {
  struct Case {
    const char* Name;
    int32_t NumBits;
    std::vector<int32_t> Set;
  };
  const Case Cases[] = {
      {"none", 70, {}},
      {"first and last", 64, {0, 63}},
      {"word edges", 200, {31, 32, 33, 127, 128, 199}},
      {"beyond the inline words", 400, {5, 130, 131, 300, 399}},
      {"single bit", 1, {0}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    BitArray Bits;
    for (int32_t i = 0; i < C.NumBits; ++i) Bits.Add(false);
    for (int32_t i : C.Set) Bits.Set(i, true);
    std::vector<int32_t> Seen;
    BitIterator It(Bits);
    for (; It; ++It) Seen.push_back(It.GetIndex());
    EXPECT_EQ(Seen, C.Set);
    EXPECT_EQ(It.GetIndex(), C.NumBits);  // the index ends at the bit count
  }
}

TEST(IntKeySetAdds, ReportPresenceAndKeepOneEntryPerKey) {
  struct Case {
    std::vector<int32_t> Keys;
    int32_t Count;
  };
  const Case Cases[] = {{{1, 2, 3}, 3}, {{4, 4, 4}, 1}, {{-1, 0, -1, 7, 0}, 3}, {{}, 0}};
  for (const Case& C : Cases) {
    HashSet<int32_t> Set;
    std::vector<int32_t> Seen;
    for (int32_t Key : C.Keys) {
      bool Present = false;
      const int32_t Index = Set.Add(Key, &Present);
      EXPECT_EQ(Present, std::find(Seen.begin(), Seen.end(), Key) != Seen.end());
      EXPECT_EQ(Set[Index], Key);
      if (!Present) Seen.push_back(Key);
    }
    EXPECT_EQ(Set.GetCount(), C.Count);
    // Insertion order is the slot order while nothing is removed.
    std::vector<int32_t> Order;
    for (int32_t Key : Set) Order.push_back(Key);
    EXPECT_EQ(Order, Seen);
  }
}

TEST(SparseFreeSlotReserve, NewSlotsComeFirstInAscendingOrderThenOldFreeSlots) {
  SparseArray<int64_t> Array;
  Array.AddFreeSlots(3);  // from empty: exactly three free slots
  EXPECT_EQ(Array.GetMaxIndex(), 3);
  EXPECT_EQ(Array.Add(0), 0);
  EXPECT_EQ(Array.Add(0), 1);
  Array.RemoveAt(0);
  Array.AddFreeSlots(5);
  std::vector<int32_t> Order;
  Array.ForEachFreeSlot([&](int32_t Index) { Order.push_back(Index); });
  EXPECT_EQ(Order, (std::vector<int32_t>{3, 4, 0, 2}));  // slot 2 was still free from the first reserve
  Array.AddFreeSlots(4);  // already large enough: nothing
  EXPECT_EQ(Array.GetMaxIndex(), 5);
  EXPECT_EQ(Array.AllocateSlotAt(1).Pointer, nullptr);  // live: refused
  EXPECT_EQ(Array.AllocateSlotAt(-1).Pointer, nullptr);
}

// A reserve that is the whole table takes exactly its slots (no growth slack
// on top), while a reserve of one more slot before each add still grows the
// block by steps.
TEST(SparseFreeSlotReserve, ALargeReserveIsExactAndSmallReservesGrowBySteps) {
  SparseArray<int64_t> Sized;
  Sized.AddFreeSlots(100000);
  for (int32_t i = 0; i < 100000; ++i) ASSERT_FALSE(Sized.AddSlotMovesElements()) << i;
  for (int32_t i = 0; i < 100000; ++i) Sized.Add(i);
  EXPECT_TRUE(Sized.AddSlotMovesElements());  // the block is full: no room past the reserve

  SparseArray<int64_t> Stepped;
  int32_t Growths = 0;
  for (int32_t i = 0; i < 4096; ++i) {
    const bool Full = Stepped.GetMaxIndex() > 0 && Stepped.AddSlotMovesElements();
    Stepped.AddFreeSlots(Stepped.GetMaxIndex() + 1);
    Growths += Full ? 1 : 0;
    ASSERT_EQ(Stepped.Add(i), i);
  }
  EXPECT_LT(Growths, 40);  // an exact reserve each time would grow for almost every add
}

// Past 32 MiB a table grows by a sixteenth, not by the array rule's 1.375:
// each growth leaves at most about a sixteenth of the slots unused, and the
// last step below stops at 32 MiB.
TEST(SparseFreeSlotReserve, ALargeTableGrowsByASixteenth) {
  struct Wide {
    int64_t Words[8];
  };
  constexpr int32_t Mapped = (32 << 20) / int32_t(sizeof(Wide));
  SparseArray<Wide> Array;
  int32_t LargeGrowths = 0;
  bool FullAtMapped = false;
  for (int32_t i = 0; i < 2 * Mapped; ++i) {
    const bool Grows = Array.AddSlotMovesElements();
    FullAtMapped |= Grows && i == Mapped;
    Array.Add(Wide{});
    if (!Grows || i < Mapped) continue;
    int32_t Room = 0;
    for (; !Array.AddSlotMovesElements(); ++i, ++Room) Array.Add(Wide{});
    EXPECT_LE(Room, (i + 1) / 16 + 2) << "grown at " << i;
    ++LargeGrowths;
  }
  EXPECT_GT(LargeGrowths, 5);
  EXPECT_TRUE(FullAtMapped);
}

// What a script of adds and removes gives: the index of every add, then
// the live elements in iteration order with their indices, the free list
// and the slot count.
template <typename T>
std::vector<std::string> RunSparseScript(SparseArray<T>& Array, const std::vector<int32_t>& Script,
                                         int32_t ReserveAfter, int32_t ReserveTo) {
  std::vector<std::string> Trace;
  for (size_t Step = 0; Step < Script.size(); ++Step) {
    if (int32_t(Step) == ReserveAfter) {
      Array.Reserve(ReserveTo);
      Array.Reserve(ReserveTo / 2);  // never shrinks
    }
    const int32_t Op = Script[Step];
    if (Op >= 0) Trace.push_back("add " + std::to_string(Array.Emplace(T(std::to_string(Step)))));
    else {
      Array.RemoveAt(-Op - 1);
      Trace.push_back("remove " + std::to_string(-Op - 1));
    }
  }
  for (auto It = Array.begin(); It; ++It)
    Trace.push_back(std::to_string(It.GetIndex()) + "=" + std::string(*It));
  Array.ForEachFreeSlot([&](int32_t Index) { Trace.push_back("free " + std::to_string(Index)); });
  Trace.push_back("slots " + std::to_string(Array.GetMaxIndex()));
  return Trace;
}

// A value that owns heap memory and may not be moved as bytes.
struct OwnedText {
  explicit OwnedText(std::string Value) : Text(std::make_unique<std::string>(std::move(Value))) {}
  explicit operator std::string() const { return *Text; }
  std::unique_ptr<std::string> Text;
};

TEST(SparseCapacityReserve, AddsRemovesAndIterationAreThoseOfTheUnreservedArray) {
  // Non-negative: an add; -(i + 1): remove slot i.
  const std::vector<int32_t> Script = {0, 0, 0, 0, -2, -4, 0, 0, 0, -1, 0, 0, 0, 0, 0, -7, -3, 0, 0, 0};
  struct Case {
    int32_t ReserveAfter;  // steps run before the reserve
    int32_t ReserveTo;
  };
  const Case Cases[] = {{0, 64}, {0, 3}, {6, 100}, {10, 11}, {17, 1000}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "reserve after " << C.ReserveAfter << " to " << C.ReserveTo);
    SparseArray<std::string> Plain, Reserved;
    const std::vector<std::string> Expected = RunSparseScript(Plain, Script, -1, 0);
    EXPECT_EQ(RunSparseScript(Reserved, Script, C.ReserveAfter, C.ReserveTo), Expected);
    SparseArray<OwnedText> PlainOwned, ReservedOwned;
    EXPECT_EQ(RunSparseScript(ReservedOwned, Script, C.ReserveAfter, C.ReserveTo),
              RunSparseScript(PlainOwned, Script, -1, 0));
  }
}

TEST(SparseCapacityReserve, AddsUpToTheReserveStayInTheBlock) {
  SparseArray<int64_t> Array;
  Array.Add(7);
  Array.Add(8);
  Array.RemoveAt(0);
  Array.Reserve(50);
  EXPECT_EQ(Array.GetMaxIndex(), 2);  // no slot was added
  EXPECT_EQ(Array.GetNumFreeIndices(), 1);
  const int64_t* Block = Array.GetSlotElements();
  EXPECT_EQ(Array.Add(9), 0);  // the freed slot first, as without the reserve
  for (int32_t i = 2; i < 50; ++i) {
    EXPECT_FALSE(Array.AddSlotMovesElements());
    ASSERT_EQ(Array.Add(i), i);
  }
  EXPECT_EQ(Array.GetSlotElements(), Block);
  EXPECT_EQ(Array[0], 9);
  EXPECT_EQ(Array[1], 8);
  EXPECT_EQ(Array[49], 49);
}

TEST(SparseCapacityReserve, SmallReservesBeforeEachAddGrowTheBlockByTheArrayRule) {
  SparseArray<int64_t> Array;
  int32_t Growths = 0;
  for (int32_t i = 0; i < 4096; ++i) {
    Growths += Array.AddSlotMovesElements() ? 1 : 0;  // full: this reserve takes a new block
    Array.Reserve(Array.GetMaxIndex() + 1);
    ASSERT_FALSE(Array.AddSlotMovesElements());
    ASSERT_EQ(Array.Add(i), i);
  }
  EXPECT_LT(Growths, 40);  // an exact reserve would take a new block for almost every add
}

}  // namespace
