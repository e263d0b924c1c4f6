#pragma once
// TimeRangeSet and RateRangeSet: unordered sets of ranges that merge each
// added range with every range it overlaps or touches.
#include <cstdint>

#include "core/containers/dyn_array.h"

enum class RangeBoundKind : int8_t { Exclusive = 0, Inclusive = 1, Open = 2 };

template <typename T>
struct RangeBound {
  RangeBoundKind Kind = RangeBoundKind::Open;
  T Value{};
  friend bool operator==(const RangeBound&, const RangeBound&) = default;
};

template <typename T>
struct ValueRange {
  RangeBound<T> Lower;
  RangeBound<T> Upper;

  static ValueRange InclusiveExclusive(T From, T To) {
    return {{RangeBoundKind::Inclusive, From}, {RangeBoundKind::Exclusive, To}};
  }
  // Upper below lower, or equal values with an exclusive end.
  bool IsEmpty() const {
    if (Lower.Kind == RangeBoundKind::Open || Upper.Kind == RangeBoundKind::Open) return false;
    if (Upper.Value < Lower.Value) return true;
    return Upper.Value == Lower.Value &&
           (Lower.Kind == RangeBoundKind::Exclusive || Upper.Kind == RangeBoundKind::Exclusive);
  }
  friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

template <typename T>
class RangeSet {
 public:
  // Merges Range with every range it overlaps or touches (one end inclusive,
  // the other exclusive at the same value) and keeps the hull.
  void Add(ValueRange<T> Range) {
    if (!Range.IsEmpty()) {
      for (int32_t i = 0; i < Ranges.GetCount();) {
        if (!Ranges[i].IsEmpty() && Joins(Range, Ranges[i])) {
          Range = Hull(Range, Ranges[i]);
          Ranges.RemoveAt(i);
          i = 0;  // the hull may now reach a range already passed
        } else {
          ++i;
        }
      }
    }
    Ranges.Add(Range);
  }
  const DynArray<ValueRange<T>>& GetRanges() const { return Ranges; }
  void Empty() { Ranges.Empty(); }

 private:
  // Whether the range ending at Upper reaches the one starting at Lower.
  static bool Reaches(const RangeBound<T>& Upper, const RangeBound<T>& Lower) {
    if (Upper.Kind == RangeBoundKind::Open || Lower.Kind == RangeBoundKind::Open) return true;
    if (Lower.Value < Upper.Value) return true;
    if (Upper.Value < Lower.Value) return false;
    // Equal values: overlapping when both are inclusive, touching when the
    // kinds differ; two exclusive ends leave the value itself out.
    return Upper.Kind == RangeBoundKind::Inclusive || Lower.Kind == RangeBoundKind::Inclusive;
  }
  static bool Joins(const ValueRange<T>& A, const ValueRange<T>& B) {
    return Reaches(A.Upper, B.Lower) && Reaches(B.Upper, A.Lower);
  }
  static RangeBound<T> Outer(const RangeBound<T>& A, const RangeBound<T>& B, bool Lower) {
    if (A.Kind == RangeBoundKind::Open) return A;
    if (B.Kind == RangeBoundKind::Open) return B;
    if (A.Value == B.Value) return A.Kind == RangeBoundKind::Inclusive ? A : B;
    return (A.Value < B.Value) == Lower ? A : B;
  }
  static ValueRange<T> Hull(const ValueRange<T>& A, const ValueRange<T>& B) {
    return {Outer(A.Lower, B.Lower, true), Outer(A.Upper, B.Upper, false)};
  }

  DynArray<ValueRange<T>> Ranges;
};

using TimeRange = ValueRange<int64_t>;
using TimeRangeSet = RangeSet<int64_t>;
using RateRange = ValueRange<float>;
using RateRangeSet = RangeSet<float>;
