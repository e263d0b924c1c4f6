#pragma once
// The distinct int32 keys of a keyed sparse set (several elements may share
// a key), in the order of their first occurrence in slot order. The
// per-source buffers of an audio capture are kept this way.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_set.h"
#include "core/containers/sparse_array.h"

// Appends the keys to Out (what it holds stays) and returns Out's new
// count. KeyOf(element) gives an element's key; by default its Key field.
template <typename Element, typename KeyOfElement>
int32_t CollectDistinctKeys(const SparseArray<Element>& Set, DynArray<int32_t>& Out, KeyOfElement&& KeyOf) {
  HashSet<int32_t> Seen;
  for (int32_t Index = 0; Index < Set.GetMaxIndex(); ++Index) {
    if (!Set.IsAllocated(Index)) continue;
    const int32_t Key = KeyOf(Set[Index]);
    bool Present = false;
    Seen.Add(Key, &Present);
    if (!Present) Out.Add(Key);
  }
  return Out.GetCount();
}
template <typename Element>
int32_t CollectDistinctKeys(const SparseArray<Element>& Set, DynArray<int32_t>& Out) {
  return CollectDistinctKeys(Set, Out, [](const Element& Item) { return Item.Key; });
}
