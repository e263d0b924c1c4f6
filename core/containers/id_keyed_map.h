#pragma once
// Objects owned under a key of three int32 words (a per-section state of a
// timeline, for instance). One container for every such owner.
#include <cstdint>
#include <memory>
#include <utility>

#include "core/containers/hash_map.h"

struct IdKey {
  int32_t A = 0;
  int32_t B = 0;
  int32_t C = 0;
  friend bool operator==(const IdKey&, const IdKey&) = default;
};
inline uint32_t GetKeyHash(const IdKey& Key) { return ~uint32_t(Key.B) ^ uint32_t(Key.C) ^ uint32_t(Key.A); }

template <typename Object>
using IdKeyedOwnerMap = HashMap<IdKey, std::unique_ptr<Object>>;

// Moves Owner in (Owner is left null); an equal key's object is destroyed
// before the new one takes its slot. Returns the stored owning pointer.
template <typename Object, typename Owned>
std::unique_ptr<Object>* AddIdKeySlot32(IdKeyedOwnerMap<Object>& Map, const IdKey& Key,
                                        std::unique_ptr<Owned>& Owner) {
  return &Map.Add(Key, std::unique_ptr<Object>(std::move(Owner)));
}
