#pragma once
// The distinct int32 keys of a keyed sparse set (a SparseArray whose
// elements may share a key, or the elements of a HashMap), in the order of
// their first occurrence in slot order. The audio capture reads its
// per-source buffers through them.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_set.h"

// Appends the keys to Out (what it holds stays) and returns Out's new
// count. Set is walked in slot order (allocated slots only); KeyOf(element)
// gives an element's key, by default its Key field.
template <typename KeyedSet, typename KeyOfElement>
int32_t CollectDistinctKeys(const KeyedSet& Set, DynArray<int32_t>& Out, KeyOfElement&& KeyOf) {
  HashSet<int32_t> Seen;
  for (const auto& Item : Set) {
    const int32_t Key = KeyOf(Item);
    bool Present = false;
    Seen.Add(Key, &Present);
    if (!Present) Out.Add(Key);
  }
  return Out.GetCount();
}
template <typename KeyedSet>
int32_t CollectDistinctKeys(const KeyedSet& Set, DynArray<int32_t>& Out) {
  return CollectDistinctKeys(Set, Out, [](const auto& Item) { return int32_t(Item.Key); });
}
