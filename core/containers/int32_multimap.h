#pragma once
// Int32MultiMap: the program's map from int32 keys that may occur any number
// of times to int32 values, the HashMultiMap of int32 pairs (a key hashes as
// itself; adding never searches and puts the new pair at the head of its
// bucket chain) with the two list queries its users need. The shared HashSet
// would replace an equal key instead.
//
// While pairs are only added, never removed, the slot order of the pairs is
// their order of addition and every chain lists its pairs newest first (a
// rehash relinks them by increasing slot index at the chain's head, which
// keeps that order).
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/hash_set.h"

class Int32MultiMap : public HashMultiMap<int32_t, int32_t> {
 public:
  // Appends the value of every pair with Key, newest first; oldest first
  // when KeepOrder is set. Returns the number appended.
  int32_t FindValues(int32_t Key, DynArray<int32_t>& Out, bool KeepOrder = false) const {
    const int32_t Start = Out.GetCount();
    const int32_t Found = MultiFind(Key, Out);
    if (KeepOrder) {
      for (int32_t Low = Start, High = Out.GetCount() - 1; Low < High; ++Low, --High) {
        const int32_t Swapped = Out[Low];
        Out[Low] = Out[High];
        Out[High] = Swapped;
      }
    }
    return Found;
  }

  // Appends every key once, in the slot order of the pairs (the order of
  // first appearance); returns the output's count.
  int32_t GetDistinctKeys(DynArray<int32_t>& Out) const {
    HashSet<int32_t> Seen;
    for (const auto& Pair : *this) {
      bool Present = false;
      Seen.Add(Pair.Key, &Present);
      if (!Present) Out.Add(Pair.Key);
    }
    return Out.GetCount();
  }
};
