/*
 * Compares online ids by kind and raw bytes or through their own IsSameId, settling invalid
 * references first.
 */
#include "host/net/unique_id.h"

#include <cstring>

bool OnlineUniqueIdBase::EqualBytes(const OnlineUniqueIdBase& Other) const {
  const int32_t Size = GetSize();
  if (Size != Other.GetSize() || !(GetTypeName() == Other.GetTypeName())) return false;
  // A size of zero skips memcmp, because GetBytes may then be null.
  return Size <= 0 || std::memcmp(GetBytes(), Other.GetBytes(), size_t(Size)) == 0;
}

bool UniqueIdRefEquals(const OnlineUniqueIdRef& A, const OnlineUniqueIdRef& B) {
  const bool ValidA = A.IsValid() && A->IsValid();
  const bool ValidB = B.IsValid() && B->IsValid();
  if (!ValidA || !ValidB) return ValidA == ValidB;
  return A->IsSameId(*B);
}
