/*
 * Tests float ranges for emptiness and equality, where equality looks at the bounds only when both
 * ranges hold something.
 */
#include "media/platform/platform_routines.h"

bool FloatRange::IsEmpty() const {
  if (LowerKind == FrameBoundKind::Open || UpperKind == FrameBoundKind::Open) return false;
  if (Lower > Upper) return true;
  return Lower == Upper && (LowerKind == FrameBoundKind::Exclusive || UpperKind == FrameBoundKind::Exclusive);
}

bool FloatRange::Equals(const FloatRange& A, const FloatRange& B) {
  const bool AEmpty = A.IsEmpty();
  // Empty ranges are equal whatever their bounds: with inclusive bounds, 3 to 1 equals 5 to 2.
  if (AEmpty || B.IsEmpty()) return AEmpty && B.IsEmpty();
  const auto SameBound = [](FrameBoundKind KindA, float ValueA, FrameBoundKind KindB, float ValueB) {
    // The value stored with an open bound is ignored.
    return KindA == KindB && (KindA == FrameBoundKind::Open || ValueA == ValueB);
  };
  return SameBound(A.LowerKind, A.Lower, B.LowerKind, B.Lower) && SameBound(A.UpperKind, A.Upper, B.UpperKind, B.Upper);
}
