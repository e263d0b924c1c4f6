#pragma once
// The skinning data a scene shares among the effect instances that sample
// skinned mesh components: one entry per sampled component, whose
// SkinningData builds the component's bone matrices (and, when an instance
// asks, its skinned vertices) once per frame into the current of two
// halves, so the previous frame's values stay readable in the other.
// Instances hold a SkinningHandle (a counted reference); an entry goes at
// the tick after its component is gone, its last handle was released or it
// has no users left.
//
// Threads: Acquire from any thread (the lock shared for lookups, exclusive
// for additions); Tick from the ticking thread, holding the lock
// exclusively while the entries with vertex data update in parallel, each
// touching only its own data. A data's critical section guards its usage
// and stale state; the cache lock is always taken before it.
#include <cstdint>
#include <shared_mutex>
#include <utility>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/shared_ref.h"
#include "core/math/math_types.h"
#include "host/objects/objects.h"
#include "platform/critical_section.h"

class SampledMeshComponent;

// Usage bits (the high 32 bits of a usage word; the low 32 bits name the
// level of detail).
inline constexpr uint32_t SkinningUsageBones = 0x1;
inline constexpr uint32_t SkinningUsageVertices = 0x2;
inline constexpr uint32_t SkinningUsagePrepareNow = 0x4;
// A data's flag bit asking for the parallel update with vertex data.
inline constexpr uint8_t SkinningDataWithVertices = 0x2;
// The tick group in which every entry not yet updated is updated.
inline constexpr int32_t SkinningFinalTickGroup = 6;

inline constexpr uint64_t MakeSkinningUsage(uint32_t Flags, int32_t LodIndex) {
  return (uint64_t(Flags) << 32) | uint32_t(LodIndex);
}

struct SkinningLodUsage {
  int32_t UserCount = 0;
  DynArray<Vector3> Positions[2];
  // Two per vertex: tangent, then normal.
  DynArray<Vector3> TangentFrames[2];
};

class SkinningData {
 public:
  explicit SkinningData(const SampledMeshComponent* Source);
  SkinningData(const SkinningData&) = delete;
  SkinningData& operator=(const SkinningData&) = delete;

  // Counts the users of a usage word and, with SkinningUsagePrepareNow,
  // fills the current half (and the other, where its size differs) at once
  // so that a new user reads valid values before the next tick.
  void RegisterUsage(uint64_t Usage);
  // Takes back what RegisterUsage counted for the same word (counts stay
  // at least 0).
  void UnregisterUsage(uint64_t Usage);
  // Flips the halves and fills the current one. True.
  bool Update(float Delta, bool WithVertexData);
  // The current half's skinning matrices and component-space transforms.
  void UpdateBones();
  // The component's mesh changed: the next update fills both halves.
  void MarkStale();
  // Bone users, or a level of detail with users.
  bool HasUsers();

  int32_t GetCurrentHalf() const { return Parity; }
  int32_t GetPreviousHalf() const { return Parity ^ 1; }

  WeakObjectReference Component;
  CriticalSection Lock{4000};
  uint8_t Stale = 0;
  uint8_t UpdatedThisTick = 0;
  uint8_t Flags = 0;
  float DeltaSeconds = 0.0333f;
  int32_t Parity = 0;
  int32_t BoneCount = 0;
  int32_t BoneUserCount = 0;
  DynArray<Matrix44> SkinningMatrices[2];
  DynArray<Transform> BoneTransforms[2];
  DynArray<SkinningLodUsage> Usage;

 private:
  void SkinLod(const SampledMeshComponent& Source, int32_t LodIndex, int32_t Half);
  void NoteMeshChange(const SampledMeshComponent* Source);
  int32_t SeenMeshChanges = 0;
};

using SkinningDataRef = SharedRef<SkinningData, RefMode::ThreadSafe>;

// The value of a cache entry; its key is the component's weak reference.
struct SkinningCacheEntry {
  uint64_t Usage = 0;
  SkinningDataRef Data;
};

// The cache's keys: a component's weak reference, hashed as its high word
// XOR its low word; two keys match when they name the same object or
// neither resolves any more.
struct SkinningCacheKeyFuncs {
  using KeyType = WeakObjectReference;
  static const KeyType& GetSetKey(const HashMapPair<WeakObjectReference, SkinningCacheEntry>& Pair) {
    return Pair.Key;
  }
  static bool Matches(const KeyType& A, const KeyType& B) { return A.EqualsOrBothStale(B); }
  static uint32_t HashKey(const KeyType& Key) { return uint32_t(Key.SerialNumber) ^ uint32_t(Key.ObjectIndex); }
};
using SkinningCacheMap = HashMap<WeakObjectReference, SkinningCacheEntry, SkinningCacheKeyFuncs>;

// What an instance keeps: its usage word and a reference to the shared data.
// A handle owns its registration: it moves but does not copy, and takes its
// usage back when released, reassigned or destroyed.
struct SkinningHandle {
  uint64_t Usage = 0;
  SkinningDataRef Data;

  SkinningHandle() = default;
  SkinningHandle(const SkinningHandle&) = delete;
  SkinningHandle& operator=(const SkinningHandle&) = delete;
  SkinningHandle(SkinningHandle&& Other) noexcept : Usage(Other.Usage), Data(std::move(Other.Data)) {
    Other.Usage = 0;
  }
  SkinningHandle& operator=(SkinningHandle&& Other) noexcept {
    if (this != &Other) {
      Release();
      Usage = Other.Usage;
      Data = std::move(Other.Data);
      Other.Usage = 0;
    }
    return *this;
  }
  ~SkinningHandle() { Release(); }

  // Releases what it held, takes a reference to Entry's data and registers
  // Requested with it.
  void Assign(const SkinningCacheEntry& Entry, uint64_t Requested);
  // Takes back the usage it registered and drops its reference.
  void Release() {
    if (Data) Data->UnregisterUsage(Usage);
    Data.Release();
    Usage = 0;
  }
};

class SkinningDataCache {
 public:
  SkinningDataCache() = default;
  SkinningDataCache(const SkinningDataCache&) = delete;
  SkinningDataCache& operator=(const SkinningDataCache&) = delete;

  // The index of Source's entry, or -1: a walk of the bucket chain of
  // Source's hash. Keys match when both name the same object or neither
  // resolves. Call under the lock.
  int32_t FindEntry(const WeakObjectReference& Source) const;
  // Fills Out with the entry of Source (made on a miss) and registers Usage.
  void Acquire(SkinningHandle& Out, const SampledMeshComponent* Source, uint64_t Usage);
  // Once per tick group: drops the entries no longer needed and updates the
  // others once per frame, in the group after the component's own tick (the
  // final group updates every entry left).
  void Tick(int32_t TickGroup, float DeltaSeconds);

  int32_t GetEntryCount() const {
    std::shared_lock Guard(Lock);
    return Entries.GetCount();
  }

  mutable std::shared_mutex Lock;
  SkinningCacheMap Entries;
};
