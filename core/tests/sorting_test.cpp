#include "core/sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

struct Keyed {
  int32_t Key;
  char Tag;
  bool operator==(const Keyed&) const = default;
};
bool KeyBefore(const Keyed& A, const Keyed& B) { return A.Key < B.Key; }

std::string Tags(const std::vector<Keyed>& Values) {
  std::string Out;
  for (const Keyed& V : Values) Out += V.Tag;
  return Out;
}

std::vector<Keyed> Parse(const char* Keys) {
  std::vector<Keyed> Out;
  for (int32_t I = 0; Keys[I]; ++I) Out.push_back({Keys[I] - '0', char('a' + I)});
  return Out;
}

// Equal keys in small arrays: the orders below follow the steps by hand.
// Selection sort moves the earliest of equal maxima to the end; the heap
// sort's sift-down sends ties to the right child; the stable sort keeps
// the input order of equal keys.
TEST(Sorting, SmallCasesWithEqualKeysFollowEachSortsSteps) {
  struct Case {
    const char* Keys;  // one digit per value, tagged a, b, c... in input order
    const char* Intro;
    const char* Heap;
    const char* Stable;
  };
  const Case Cases[] = {
      {"110", "cba", "cba", "cab"},
      {"111", "bca", "bca", "abc"},
      {"11", "ba", "ba", "ab"},
      {"21", "ba", "ba", "ba"},
      {"12121", "ecadb", "", "acebd"},
      {"0", "a", "a", "a"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Keys);
    std::vector<Keyed> Intro = Parse(C.Keys), Heap = Parse(C.Keys), Stable = Parse(C.Keys);
    IntroSort(Intro.data(), int32_t(Intro.size()), KeyBefore);
    HeapSort(Heap.data(), int32_t(Heap.size()), KeyBefore);
    StableSort(Stable.data(), int32_t(Stable.size()), KeyBefore);
    EXPECT_EQ(Tags(Intro).substr(0, std::string(C.Intro).size()), C.Intro);
    if (*C.Heap) {
      EXPECT_EQ(Tags(Heap), C.Heap);
    }
    EXPECT_EQ(Tags(Stable), C.Stable);
    for (const auto* Sorted : {&Intro, &Heap, &Stable})
      EXPECT_TRUE(std::is_sorted(Sorted->begin(), Sorted->end(), KeyBefore));
  }
}

TEST(Sorting, RandomTablesMatchTheStandardSorts) {
  std::mt19937 Random(7);
  for (int32_t Count : {0, 1, 2, 7, 8, 9, 10, 17, 63, 64, 65, 100, 1000, 4097, 30000}) {
    for (int32_t Range : {3, 1 << 30}) {  // many equal keys, then nearly all distinct
      SCOPED_TRACE(testing::Message() << Count << " values below " << Range);
      std::vector<Keyed> Input(Count);
      for (int32_t I = 0; I < Count; ++I)
        Input[I] = {int32_t(Random() % uint32_t(Range)), char(I & 0x7F)};
      std::vector<Keyed> Expected = Input;
      std::stable_sort(Expected.begin(), Expected.end(), KeyBefore);

      std::vector<Keyed> Intro = Input, Heap = Input, Stable = Input;
      IntroSort(Intro.data(), Count, KeyBefore);
      HeapSort(Heap.data(), Count, KeyBefore);
      StableSort(Stable.data(), Count, KeyBefore);
      auto KeysOf = [](std::vector<Keyed> V) {
        std::vector<int32_t> K;
        for (const Keyed& E : V) K.push_back(E.Key);
        return K;
      };
      EXPECT_EQ(KeysOf(Intro), KeysOf(Expected));
      EXPECT_EQ(KeysOf(Heap), KeysOf(Expected));
      EXPECT_EQ(Stable, Expected);  // tags too: the stable sort keeps equal values in place
      // The unstable sorts permute: the multiset of (key, tag) is kept.
      auto Canonical = [](std::vector<Keyed> V) {
        std::sort(V.begin(), V.end(), [](const Keyed& A, const Keyed& B) {
          return A.Key != B.Key ? A.Key < B.Key : A.Tag < B.Tag;
        });
        return V;
      };
      EXPECT_EQ(Canonical(Intro), Canonical(Input));
      EXPECT_EQ(Canonical(Heap), Canonical(Input));
    }
  }
}

// A policy that records the ranges whose depth budget ran out.
struct CountingSteps : IntroSortSteps {
  static inline int32_t Exhausted = 0;
  template <typename T, typename Before>
  static void FinishExhaustedRange(T* Values, int32_t Count, Before& OrderedBefore) {
    ++Exhausted;
    HeapSort(Values, Count, OrderedBefore);
  }
};

// Builds an input that drives the introsort into its worst case: values
// are decided only when compared ("gas" until then), always making the
// value the sort is comparing against the smallest of those left.
std::vector<int32_t> AdversarialInput(int32_t Count) {
  const int32_t Gas = Count;
  std::vector<int32_t> Value(Count, Gas);
  std::vector<int32_t> Order(Count);
  for (int32_t I = 0; I < Count; ++I) Order[I] = I;
  int32_t Solid = 0;
  int32_t Candidate = 0;
  auto Before = [&](int32_t X, int32_t Y) {
    if (Value[X] == Gas && Value[Y] == Gas) Value[X == Candidate ? X : Y] = Solid++;
    if (Value[X] == Gas)
      Candidate = X;
    else if (Value[Y] == Gas)
      Candidate = Y;
    return Value[X] < Value[Y];
  };
  IntroSort(Order.data(), Count, Before);
  for (int32_t& V : Value)
    if (V == Gas) V = Solid++;
  return Value;
}

TEST(Sorting, IntroSortHandsAnExhaustedRangeToTheHeapSort) {
  EXPECT_EQ(IntroSortSteps::DepthBudget(64), 8);
  EXPECT_EQ(IntroSortSteps::DepthBudget(2), 1);

  std::vector<int32_t> Input = AdversarialInput(64);
  CountingSteps::Exhausted = 0;
  IntroSort<CountingSteps>(Input.data(), 64, [](int32_t A, int32_t B) { return A < B; });
  EXPECT_GE(CountingSteps::Exhausted, 1);
  for (int32_t I = 0; I < 64; ++I) EXPECT_EQ(Input[I], I);

  // A sorted input splits evenly around its middle pivot: no range runs out.
  std::vector<int32_t> Sorted(64);
  for (int32_t I = 0; I < 64; ++I) Sorted[I] = I;
  CountingSteps::Exhausted = 0;
  IntroSort<CountingSteps>(Sorted.data(), 64, [](int32_t A, int32_t B) { return A < B; });
  EXPECT_EQ(CountingSteps::Exhausted, 0);
}

// Up to 8 values the introsort only selection-sorts: every pass swaps the
// first of the equal maxima with the last value of the pass. Nine equal
// values are partitioned once around the middle value, which moves to the
// front; both scans then cross at once and both parts are empty.
TEST(Sorting, IntroSortOfEqualValuesSelectsUpToEightAndPartitionsOnceAtNine) {
  std::vector<Keyed> Values = Parse("55555555");
  IntroSort(Values.data(), 8, KeyBefore);
  EXPECT_EQ(Tags(Values), "bcdefgha");
  std::vector<Keyed> Nine = Parse("555555555");
  IntroSort(Nine.data(), 9, KeyBefore);
  EXPECT_EQ(Tags(Nine), "ebcdafghi");
}

TEST(Sorting, PointerFormsSortByThePredicate) {
  int32_t Storage[5] = {4, 1, 3, 1, 2};
  void* Values[5];
  for (int32_t I = 0; I < 5; ++I) Values[I] = &Storage[I];
  const OrderedBeforePredicate ByValue = [](const void* A, const void* B) {
    return *static_cast<const int32_t*>(A) < *static_cast<const int32_t*>(B);
  };
  void* Stable[5];
  std::copy(Values, Values + 5, Stable);
  StableSortPointers(Stable, 5, OrderedBeforeObject{ByValue});
  EXPECT_EQ(Stable[0], &Storage[1]);  // the first 1 stays first
  EXPECT_EQ(Stable[1], &Storage[3]);
  EXPECT_EQ(Stable[4], &Storage[0]);

  IntroSortPointers(Values, 5, ByValue);
  void* Heap[5];
  std::copy(Values, Values + 5, Heap);
  std::reverse(Heap, Heap + 5);
  HeapSortPointers(Heap, 5, ByValue);
  for (void** Sorted : {Values, Heap})
    for (int32_t I = 1; I < 5; ++I)
      EXPECT_LE(*static_cast<int32_t*>(Sorted[I - 1]), *static_cast<int32_t*>(Sorted[I]));
}

TEST(Sorting, FloatFormSortsAscending) {
  // Longer than the selection limit, so the partition runs too.
  std::vector<float> Values = {0.75f, -2.0f, 0.25f, 0.25f, 9.5f, -0.0f, 3.0f, 1e-7f, -1e30f, 0.5f, 2.0f, 0.25f};
  std::vector<float> Expected = Values;
  std::sort(Expected.begin(), Expected.end());
  IntroSortFloats(Values.data(), int32_t(Values.size()));
  EXPECT_EQ(Values, Expected);
}

// The introsort's steps written plainly, with the exchanges as swaps and
// every comparison read through the array: the faster loops of IntroSort
// must give exactly this permutation, ties included.
template <typename T, typename Before>
void PlainIntroSort(T* Values, int32_t Count, Before OrderedBefore) {
  if (Count < 2) return;
  struct Range {
    int32_t First, Last, Budget;
  };
  std::vector<Range> Pending{{0, Count - 1, IntroSortSteps::DepthBudget(Count)}};
  while (!Pending.empty()) {
    Range Current = Pending.back();
    Pending.pop_back();
    for (;;) {
      const int32_t First = Current.First;
      int32_t Last = Current.Last;
      const int32_t Size = Last - First + 1;
      if (Current.Budget == 0) {
        HeapSort(Values + First, Size, OrderedBefore);
        break;
      }
      if (Size <= IntroSortSteps::SelectionLimit) {
        for (; Last > First; --Last) {
          int32_t Candidate = First;
          for (int32_t Scan = First + 1; Scan <= Last; ++Scan)
            if (OrderedBefore(Values[Candidate], Values[Scan])) Candidate = Scan;
          std::swap(Values[Candidate], Values[Last]);
        }
        break;
      }
      std::swap(Values[First], Values[First + Size / 2]);
      int32_t I = First, J = Last + 1;
      for (;;) {
        do ++I;
        while (I <= Last && !OrderedBefore(Values[First], Values[I]));
        do --J;
        while (J > First && !OrderedBefore(Values[J], Values[First]));
        if (I > J) break;
        std::swap(Values[I], Values[J]);
      }
      std::swap(Values[First], Values[J]);
      const Range Left{First, J - 1, Current.Budget - 1}, Right{I, Last, Current.Budget - 1};
      const bool LeftFirst = J - First < Last - I + 1;
      const Range& Pushed = LeftFirst ? Right : Left;
      const Range& Next = LeftFirst ? Left : Right;
      if (Pushed.Last - Pushed.First + 1 >= 2) Pending.push_back(Pushed);
      if (Next.Last - Next.First + 1 < 2) break;
      Current = Next;
    }
  }
}

// The record shape of the keyed-pair sorts, and a value too large to be
// held in registers, for which the sort keeps its array-reading loops.
struct NarrowKeyed {
  int32_t Key;
  int32_t Tag;
  bool operator==(const NarrowKeyed&) const = default;
};
struct WideKeyed {
  int32_t Key;
  int32_t Tag;
  int64_t Padding[2];
};

TEST(Sorting, IntroSortGivesThePlainStepsPermutationOnInputsWithManyTies) {
  std::mt19937 Random(76);
  std::vector<int32_t> Sizes;
  for (int32_t Size = 0; Size <= 64; ++Size) Sizes.push_back(Size);
  Sizes.push_back(1000);
  for (const int32_t KeyRange : {2, 5, 40, 1 << 30}) {
    for (const int32_t Size : Sizes) {
      for (int32_t Round = 0; Round < 4; ++Round) {
        SCOPED_TRACE(testing::Message() << "size " << Size << ", keys below " << KeyRange << ", round " << Round);
        std::vector<NarrowKeyed> Narrow(static_cast<size_t>(Size)), NarrowPlain;
        std::vector<WideKeyed> Wide(static_cast<size_t>(Size)), WidePlain;
        for (int32_t I = 0; I < Size; ++I) {
          const int32_t Key = int32_t(Random() % uint32_t(KeyRange));
          Narrow[size_t(I)] = {Key, I};
          Wide[size_t(I)] = {Key, I, {0, 0}};
        }
        NarrowPlain = Narrow;
        WidePlain = Wide;
        const auto NarrowBefore = [](const NarrowKeyed& A, const NarrowKeyed& B) { return A.Key < B.Key; };
        IntroSort(Narrow.data(), Size, NarrowBefore);
        PlainIntroSort(NarrowPlain.data(), Size, NarrowBefore);
        ASSERT_EQ(Narrow, NarrowPlain);
        const auto WideBefore = [](const WideKeyed& A, const WideKeyed& B) { return A.Key < B.Key; };
        IntroSort(Wide.data(), Size, WideBefore);
        PlainIntroSort(WidePlain.data(), Size, WideBefore);
        for (int32_t I = 0; I < Size; ++I) ASSERT_EQ(Wide[size_t(I)].Tag, WidePlain[size_t(I)].Tag) << I;
        ASSERT_TRUE(std::is_sorted(Narrow.begin(), Narrow.end(), NarrowBefore));
      }
    }
  }
}

TEST(Sorting, SortsOwningElementsByMoving) {
  std::vector<std::string> Words = {"pear", "apple", "fig", "banana", "cherry", "date", "kiwi",
                                    "lime", "mango", "nut", "olive"};
  std::vector<std::string> Expected = Words;
  std::sort(Expected.begin(), Expected.end());
  std::vector<std::string> Intro = Words, Stable = Words;
  IntroSort(Intro.data(), int32_t(Intro.size()), std::less<std::string>());
  StableSort(Stable.data(), int32_t(Stable.size()), std::less<std::string>());
  EXPECT_EQ(Intro, Expected);
  EXPECT_EQ(Stable, Expected);
}

}  // namespace

namespace {

// An element that counts its moves and copies.
struct Counted {
  static inline int64_t Moves = 0;
  int32_t Key = 0;
  Counted() = default;
  explicit Counted(int32_t Key) : Key(Key) {}
  Counted(const Counted& Other) : Key(Other.Key) { ++Moves; }
  Counted(Counted&& Other) noexcept : Key(Other.Key) { ++Moves; }
  Counted& operator=(const Counted& Other) {
    Key = Other.Key;
    ++Moves;
    return *this;
  }
  Counted& operator=(Counted&& Other) noexcept {
    Key = Other.Key;
    ++Moves;
    return *this;
  }
};

// Merging by rotating the whole rest of the first run at every step would
// move O(n^2) values on random input; the bisecting merge stays near
// n log^2 n (65536 values: well under 10^8 moves, where the quadratic
// merge needs about 10^9).
TEST(Sorting, TheStableSortMovesNearNLogSquaredValues) {
  constexpr int32_t Count = 65536;
  std::vector<Counted> Values;
  std::mt19937 Random(99);
  for (int32_t I = 0; I < Count; ++I) Values.emplace_back(int32_t(Random() % 1000));
  Counted::Moves = 0;
  StableSort(Values.data(), Count, [](const Counted& A, const Counted& B) { return A.Key < B.Key; });
  EXPECT_LT(Counted::Moves, int64_t(Count) * 16 * 16 * 3);
  for (int32_t I = 1; I < Count; ++I) ASSERT_LE(Values[I - 1].Key, Values[I].Key);
  // Sorted input is left alone after the first comparisons of each merge.
  Counted::Moves = 0;
  StableSort(Values.data(), Count, [](const Counted& A, const Counted& B) { return A.Key < B.Key; });
  EXPECT_EQ(Counted::Moves, 0);
}

}  // namespace
