#pragma once
// The effect instance record: one running copy of an effect asset. So far
// the per-instance data of its function providers: one 16-byte-aligned block
// with each provider's slot at the offset the map gives.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "host/objects.h"

// The key hash of provider references: object index XOR serial number.
inline uint32_t GetKeyHash(const WeakObjectReference& Reference) {
  return uint32_t(Reference.SerialNumber) ^ uint32_t(Reference.ObjectIndex);
}

class EffectInstance {
 public:
  DynArray<uint8_t> ProviderInstanceData;
  HashMap<WeakObjectReference, int32_t> ProviderDataOffsets;

  // The provider's per-instance data, or null when it has none.
  uint8_t* FindProviderInstanceData(const ReflectedObject* Provider) {
    const int32_t* Offset = ProviderDataOffsets.Find(WeakObjectReference(Provider));
    if (!Offset || *Offset < 0 || *Offset >= ProviderInstanceData.GetCount()) return nullptr;
    return ProviderInstanceData.GetData() + *Offset;
  }
};
