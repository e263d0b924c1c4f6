#pragma once
// The program's sorts: an introspective sort, the heap sort it falls back to
// and a stable in-place merge sort. One template over the element type and
// the ordering; every sort of the program is an instance of it (the named
// forms at the end sort arrays of pointers with a plain predicate).
//
// OrderedBefore(a, b) is true when a must be placed before b; it must be a
// strict weak order (two values of which neither is before the other are
// equal). None of the sorts allocates: the introsort keeps its pending ranges
// in a fixed stack inside the call, the stable sort merges by rotation.
//
// IntroSort, by the steps of IntroSortSteps (a caller whose ordering needs a
// different cut-over gives a policy type with the same members):
// - depth budget trunc(2 * ln(count)) in single precision;
// - ranges of at most SelectionLimit values are selection-sorted (the
//   earliest of equal maxima moves to the end first);
// - otherwise the middle value becomes the pivot (swapped to the front), the
//   range is partitioned by two scans that both stop only at values strictly
//   on the other side of the pivot, so equal values gather around it, and
//   the smaller part is sorted next while the larger is pushed: the stack
//   never holds more than log2(count) ranges;
// - a range whose budget ran out is heap-sorted.
// Not stable.
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

struct IntroSortSteps {
  static constexpr int32_t SelectionLimit = 8;
  static constexpr int32_t StackEntries = 32;
  static int32_t DepthBudget(int32_t Count) { return int32_t(2.0f * std::log(float(Count))); }
  // Sorts a range whose depth budget ran out.
  template <typename T, typename Before>
  static void FinishExhaustedRange(T* Values, int32_t Count, Before& OrderedBefore);
};

namespace sorting_detail {

template <typename T, typename Before>
void SiftDown(T* Values, int32_t Node, int32_t HeapCount, Before& OrderedBefore) {
  for (;;) {
    const int32_t Left = 2 * Node + 1;
    if (Left >= HeapCount) return;
    const int32_t Right = Left + 1;
    // Ties go to the right child.
    const int32_t Child = (Right < HeapCount && !OrderedBefore(Values[Right], Values[Left])) ? Right : Left;
    if (!OrderedBefore(Values[Node], Values[Child])) return;
    std::swap(Values[Node], Values[Child]);
    Node = Child;
  }
}

// The number of leading values of [First, First + Length) for which
// Holds(value) is true, where Holds is true on a prefix of the range. Each
// step probes the middle of the remaining length and, moving right, starts
// the next step Length mod 2 values past the probe.
template <typename T, typename Holds>
int32_t PartitionPoint(T* First, int32_t Length, Holds&& HoldsFor) {
  int32_t Start = 0;
  while (Length > 0) {
    const int32_t Half = Length / 2;
    const int32_t Probe = Start + Half;
    if (HoldsFor(First[Probe])) Start = Probe + Length % 2;
    Length = Half;
  }
  return Start;
}

// Rotates [First, First + Length) right by Shift positions along
// gcd(Length, Shift) cycles: the value at offset x moves to (x + Shift) mod
// Length.
template <typename T>
void RotateRight(T* First, int32_t Length, int32_t Shift) {
  int32_t A = Length, B = Shift;
  while (B != 0) {
    const int32_t R = A % B;
    A = B;
    B = R;
  }
  const int32_t Cycles = A;
  for (int32_t Start = 0; Start < Cycles; ++Start) {
    T Moving = std::move(First[Start]);
    int32_t Target = Start;
    for (;;) {
      int32_t Source = Target - Shift;
      if (Source < 0) Source += Length;
      if (Source == Start) break;
      First[Target] = std::move(First[Source]);
      Target = Source;
    }
    First[Target] = std::move(Moving);
  }
}

// Merges the sorted runs [Begin, Middle) and [Middle, End) in place, with
// no storage: the middle value of the longer run is found in the other run
// by bisection, the two pieces between are exchanged by one rotation, and
// the two smaller merges that remain on either side are done the same way
// (the one on the left by recursion, the one on the right in the loop), so
// a merge of n values costs O(n log n) moves and the recursion is at most
// 2 log2(n) deep. Equal values keep their order: a value of the first run
// stays before every equal value of the second.
template <typename T, typename Before>
void MergeInPlace(T* Values, int32_t Begin, int32_t Middle, int32_t End, Before& OrderedBefore) {
  for (;;) {
    const int32_t FirstLength = Middle - Begin;
    const int32_t SecondLength = End - Middle;
    if (FirstLength == 0 || SecondLength == 0) return;
    // Already in order: nothing of the second run goes before the first's last value.
    if (!OrderedBefore(Values[Middle], Values[Middle - 1])) return;
    if (FirstLength + SecondLength == 2) {
      std::swap(Values[Begin], Values[Middle]);
      return;
    }
    int32_t FirstCut, SecondCut;
    if (FirstLength > SecondLength) {
      FirstCut = Begin + FirstLength / 2;
      const T& Pivot = Values[FirstCut];
      SecondCut = Middle + PartitionPoint(Values + Middle, SecondLength,
                                          [&](const T& Value) { return OrderedBefore(Value, Pivot); });
    } else {
      SecondCut = Middle + SecondLength / 2;
      const T& Pivot = Values[SecondCut];
      FirstCut = Begin + PartitionPoint(Values + Begin, FirstLength,
                                        [&](const T& Value) { return !OrderedBefore(Pivot, Value); });
    }
    const int32_t Moved = SecondCut - Middle;
    if (Moved > 0 && Middle > FirstCut) RotateRight(Values + FirstCut, SecondCut - FirstCut, Moved);
    const int32_t NewMiddle = FirstCut + Moved;
    MergeInPlace(Values, Begin, FirstCut, NewMiddle, OrderedBefore);
    Begin = NewMiddle;
    Middle = SecondCut;
  }
}

// Small trivially copyable values are copied into locals rather than read
// through the array, which lets the compiler keep them in registers.
template <typename T>
inline constexpr bool HeldInRegisters = std::is_trivially_copyable_v<T> && sizeof(T) <= 16;

// Selection sort of [First, Last]: the largest value moves to the end of the
// shrinking range, the earliest of equal maxima first. For small values the
// running maximum is held in a local and chosen by conditional moves, and
// the exchange becomes two stores (the maximum is already at hand).
template <typename T, typename Before>
void SelectionSort(T* Values, int32_t First, int32_t Last, Before& OrderedBefore) {
  for (; Last > First; --Last) {
    int32_t Candidate = First;
    if constexpr (HeldInRegisters<T>) {
      T Largest = Values[First];
      for (int32_t Scan = First + 1; Scan <= Last; ++Scan) {
        const T Next = Values[Scan];
        const bool Later = OrderedBefore(Largest, Next);
        Candidate = Later ? Scan : Candidate;
        Largest = Later ? Next : Largest;
      }
      Values[Candidate] = Values[Last];
      Values[Last] = Largest;
    } else {
      for (int32_t Scan = First + 1; Scan <= Last; ++Scan)
        if (OrderedBefore(Values[Candidate], Values[Scan])) Candidate = Scan;
      std::swap(Values[Candidate], Values[Last]);
    }
  }
}

}  // namespace sorting_detail

// Heap sort: a max-heap built bottom-up, then the largest value swapped to
// the end of the shrinking heap.
template <typename T, typename Before>
void HeapSort(T* Values, int32_t Count, Before&& OrderedBefore) {
  if (Count < 2) return;
  for (int32_t Node = (Count - 2) / 2; Node >= 0; --Node)
    sorting_detail::SiftDown(Values, Node, Count, OrderedBefore);
  for (int32_t Last = Count - 1; Last >= 1; --Last) {
    std::swap(Values[0], Values[Last]);
    sorting_detail::SiftDown(Values, 0, Last, OrderedBefore);
  }
}

template <typename T, typename Before>
void IntroSortSteps::FinishExhaustedRange(T* Values, int32_t Count, Before& OrderedBefore) {
  HeapSort(Values, Count, OrderedBefore);
}

template <typename Steps = IntroSortSteps, typename T, typename Before>
void IntroSort(T* Values, int32_t Count, Before&& OrderedBefore) {
  if (Count < 2) return;
  struct Range {
    int32_t First;
    int32_t Last;
    int32_t Budget;
  };
  Range Pending[Steps::StackEntries];
  int32_t Top = 0;
  Pending[Top++] = {0, Count - 1, Steps::DepthBudget(Count)};
  while (Top > 0) {
    Range Current = Pending[--Top];
    for (;;) {
      const int32_t First = Current.First;
      int32_t Last = Current.Last;
      const int32_t Size = Last - First + 1;
      if (Current.Budget == 0) {
        Steps::FinishExhaustedRange(Values + First, Size, OrderedBefore);
        break;
      }
      if (Size <= Steps::SelectionLimit) {
        sorting_detail::SelectionSort(Values, First, Last, OrderedBefore);
        break;
      }
      std::swap(Values[First], Values[First + Size / 2]);
      // The scans never write the front slot, so the pivot is read from a
      // local copy the compiler can keep in registers.
      int32_t I = First;
      int32_t J = Last + 1;
      if constexpr (sorting_detail::HeldInRegisters<T>) {
        const T Pivot = Values[First];
        for (;;) {
          do ++I;
          while (I <= Last && !OrderedBefore(Pivot, Values[I]));
          do --J;
          while (J > First && !OrderedBefore(Values[J], Pivot));
          if (I > J) break;
          std::swap(Values[I], Values[J]);
        }
        Values[First] = Values[J];
        Values[J] = Pivot;
      } else {
        for (;;) {
          do ++I;
          while (I <= Last && !OrderedBefore(Values[First], Values[I]));
          do --J;
          while (J > First && !OrderedBefore(Values[J], Values[First]));
          if (I > J) break;
          std::swap(Values[I], Values[J]);
        }
        std::swap(Values[First], Values[J]);
      }
      const int32_t Budget = Current.Budget - 1;
      const Range Left{First, J - 1, Budget};
      const Range Right{I, Last, Budget};
      const int32_t LeftCount = J - First;
      const int32_t RightCount = Last - I + 1;
      const bool LeftFirst = LeftCount < RightCount;
      const Range& Pushed = LeftFirst ? Right : Left;
      const Range& Next = LeftFirst ? Left : Right;
      if ((LeftFirst ? RightCount : LeftCount) >= 2) Pending[Top++] = Pushed;
      if ((LeftFirst ? LeftCount : RightCount) < 2) break;
      Current = Next;
    }
  }
}

// Stable sort in place: neighbouring pairs first, then runs of doubling
// width merged by bisection and cycle rotation (MergeInPlace). Values that
// compare equal keep their order; O(n log^2 n) moves, no storage.
template <typename T, typename Before>
void StableSort(T* Values, int32_t Count, Before&& OrderedBefore) {
  for (int32_t I = 0; I + 1 < Count; I += 2)
    if (OrderedBefore(Values[I + 1], Values[I])) std::swap(Values[I], Values[I + 1]);
  for (int64_t Width = 2; Width < Count; Width *= 2) {
    for (int64_t Start = 0; Start < Count; Start += 2 * Width) {
      const int64_t Middle = Start + Width;
      if (Middle >= Count) break;
      const int64_t End = Start + 2 * Width < Count ? Start + 2 * Width : Count;
      sorting_detail::MergeInPlace(Values, int32_t(Start), int32_t(Middle), int32_t(End), OrderedBefore);
    }
  }
}

// ---- The pointer forms: arrays of 8-byte values ordered by a plain function.
using OrderedBeforePredicate = bool (*)(const void* A, const void* B);

// The predicate of StableSortPointers, passed as an object.
struct OrderedBeforeObject {
  OrderedBeforePredicate OrderedBefore;
  bool operator()(const void* A, const void* B) const { return OrderedBefore(A, B); }
};

inline void IntroSortPointers(void** Values, int32_t Count, OrderedBeforePredicate OrderedBefore) {
  IntroSort(Values, Count, [OrderedBefore](const void* A, const void* B) { return OrderedBefore(A, B); });
}
inline void HeapSortPointers(void** Values, int32_t Count, OrderedBeforePredicate OrderedBefore) {
  HeapSort(Values, Count, [OrderedBefore](const void* A, const void* B) { return OrderedBefore(A, B); });
}
inline void StableSortPointers(void** Values, int32_t Count, const OrderedBeforeObject& Predicate) {
  StableSort(Values, Count, Predicate);
}

// Ascending floats (the mesh edits sort their fraction lists with it).
inline void IntroSortFloats(float* Values, int32_t Count) {
  IntroSort(Values, Count, [](float A, float B) { return A < B; });
}

// ---- The int32 form: ascending, by IntroSortSteps (selection below 9
// values, depth budget trunc(2 ln count), a 32-entry pending stack).
inline void SortInt32(int32_t* Values, int32_t Count) {
  IntroSort(Values, Count, [](int32_t A, int32_t B) { return A < B; });
}
