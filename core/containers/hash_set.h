#pragma once
// HashSet: a chained hash table laid over a SparseArray. Buckets hold slot
// indices (int32 heads, −1 = empty) and each element carries the index of the
// next element of its bucket, so element indices stay stable for life.
//
// Each element also keeps the full 32-bit hash of its key; its bucket is that
// hash AND (BucketCount − 1). Rehashing relinks from the stored hashes without
// hashing any key again, and a look-up compares hashes before keys (for keys
// dearer to compare than a hash, such as text), so a chain walk reads the key
// of an element only when the hashes agree. In a large table a look-up also
// chooses between the chain's head and its successor by the head's hash
// without a branch (see FindElement).
//
// Beside the heads of a bucket block sits one tag byte per bucket: bit
// TagBit(h) is set for every hash h on the bucket's chain (a one-byte filter
// of the chain, rebuilt for the bucket on removal). A look-up whose bit is
// clear answers "absent" without reading an element (in a large table, where
// tag and head are loaded side by side, without waiting for the head).
//
// - Bucket count for n live elements: 1 (one head inside the set, no bucket
//   block) while n < 4, else the smallest power of two >= n/2 + 8. Adding
//   grows the buckets and never shrinks them; Empty(expected) may shrink.
// - A new element goes to the head of its bucket's chain; a rehash relinks
//   the elements in increasing index order, so each chain lists its slots from
//   the highest index to the lowest.
// - Adding a key that is already present keeps the existing slot and
//   replaces its element with the new one. Add looks the key up first and
//   takes no slot; Emplace builds the element in a new slot, then frees it.
// - Removal never moves elements; freed slots are reused last-freed first.
//
// Keys: KeyFuncs names the key of an element (GetSetKey), compares keys
// (Matches) and hashes them (HashKey). The default uses the element itself,
// operator== and the GetKeyHash overload set (hashing.h), which a key type
// extends by declaring its own GetKeyHash next to it.
#include "core/containers/hashing.h"
#include "core/containers/sparse_array.h"

#include <bit>
#include <cassert>
#include <type_traits>
#include <utility>

template <typename ElementType>
struct DefaultKeyFuncs {
  using KeyType = ElementType;
  static const KeyType& GetSetKey(const ElementType& Element) { return Element; }
  static bool Matches(const KeyType& A, const KeyType& B) { return A == B; }
  static uint32_t HashKey(const KeyType& Key) { return GetKeyHash(Key); }
};

// The key functions of sets whose elements carry an int32 member Key, hashed
// as itself (IntKeyedSet).
template <typename ElementType>
struct IntKeyFuncs {
  using KeyType = int32_t;
  static const KeyType& GetSetKey(const ElementType& Element) { return Element.Key; }
  static bool Matches(KeyType A, KeyType B) { return A == B; }
  static uint32_t HashKey(KeyType Key) { return uint32_t(Key); }
};

// An element of a HashSet's sparse array: the value, its chain link and the
// hash of its key.
template <typename V>
struct HashSetElement {
  template <typename... Args>
  explicit HashSetElement(uint32_t Hash, Args&&... Arguments)
      : Value(std::forward<Args>(Arguments)...), KeyHash(Hash) {}
  V Value;
  int32_t NextInBucket = -1;
  uint32_t KeyHash;
};

namespace detail {

// Moves IndexIfNot and PointerIfNot into Index and Pointer unless A == B,
// with one compare and two conditional moves instead of a branch. Whether a
// key sits at the head of its chain is close to a coin toss at the bucket
// rule's load (1.5 to 2 elements per bucket), so a branch there is
// mispredicted about every other look-up; in a table larger than the cache
// each misprediction throws away the loads of the look-ups that were already
// under way. The compiler turns a plain conditional back into a branch,
// hence the cmov.
template <typename P>
inline void KeepIfEqual(uint32_t A, uint32_t B, int32_t& Index, P*& Pointer, int32_t IndexIfNot, P* PointerIfNot) {
#if defined(__x86_64__)
  asm("cmp %[B], %[A]\n\tcmovne %[IndexIfNot], %[Index]\n\tcmovne %[PointerIfNot], %[Pointer]"
      : [Index] "+r"(Index), [Pointer] "+r"(Pointer)
      : [A] "r"(A), [B] "rm"(B), [IndexIfNot] "rm"(IndexIfNot), [PointerIfNot] "r"(PointerIfNot)
      : "cc");
#else
  if (A != B) {
    Index = IndexIfNot;
    Pointer = PointerIfNot;
  }
#endif
}

}  // namespace detail

template <typename V>
struct IsTriviallyRelocatable<HashSetElement<V>> : IsTriviallyRelocatable<V> {};

template <typename V, typename KeyFuncs = DefaultKeyFuncs<V>>
class HashSet {
  using Element = HashSetElement<V>;

 public:
  using KeyType = typename KeyFuncs::KeyType;
  using ValueType = V;

  HashSet() = default;
  HashSet(const HashSet& Other) : Elements(Other.Elements), BucketCount(Other.BucketCount) {
    CopyBuckets(Other);
  }
  HashSet(HashSet&& Other) noexcept : Elements(std::move(Other.Elements)) { TakeBuckets(Other); }
  HashSet& operator=(const HashSet& Other) {
    if (this != &Other) {
      Elements = Other.Elements;
      Buckets.Resize(0, 1);
      BucketCount = Other.BucketCount;
      CopyBuckets(Other);
    }
    return *this;
  }
  HashSet& operator=(HashSet&& Other) noexcept {
    if (this != &Other) {
      Elements = std::move(Other.Elements);
      Buckets.Resize(0, 1);
      TakeBuckets(Other);
    }
    return *this;
  }

  int32_t GetCount() const { return Elements.GetCount(); }
  bool IsEmpty() const { return GetCount() == 0; }
  int32_t GetBucketCount() const { return BucketCount; }
  // The element at a stable index (from Add or FindIndex).
  V& operator[](int32_t Index) { return Elements[Index].Value; }
  const V& operator[](int32_t Index) const { return Elements[Index].Value; }
  bool IsValidIndex(int32_t Index) const { return Elements.IsAllocated(Index); }

  // Adds Value, replacing an element with an equal key. Returns the index of
  // the element; AlreadyPresent (optional) tells whether the key was there.
  // The key is known before anything is built, so it is looked up first: a
  // present key takes no slot, and an absent one is not searched again.
  int32_t Add(const V& Value, bool* AlreadyPresent = nullptr) { return AddByKey(AlreadyPresent, Value); }
  int32_t Add(V&& Value, bool* AlreadyPresent = nullptr) { return AddByKey(AlreadyPresent, std::move(Value)); }
  template <typename... Args>
  int32_t Emplace(Args&&... Arguments) {
    return AddOrReplace(nullptr, std::forward<Args>(Arguments)...);
  }
  // Builds the element from Arguments in a new slot, then looks for its key:
  // when present, the existing slot takes the new element and the new slot
  // is freed (it becomes the first free slot).
  template <typename... Args>
  int32_t AddOrReplace(bool* AlreadyPresent, Args&&... Arguments) {
    if (Elements.AddSlotMovesElements()) {
      // The arguments may refer to an element of this set: build the new
      // element aside before the slots move.
      V Value(std::forward<Args>(Arguments)...);
      return AddOrReplaceInNewSlot(AlreadyPresent, std::move(Value));
    }
    return AddOrReplaceInNewSlot(AlreadyPresent, std::forward<Args>(Arguments)...);
  }
  // Adds an element whose key the caller knows to be absent and whose key
  // hash is Hash (no search).
  template <typename... Args>
  int32_t EmplaceAbsentByHash(uint32_t Hash, Args&&... Arguments) {
    if (Elements.AddSlotMovesElements()) {
      V Value(std::forward<Args>(Arguments)...);
      return EmplaceAbsentInNewSlot(Hash, std::move(Value));
    }
    return EmplaceAbsentInNewSlot(Hash, std::forward<Args>(Arguments)...);
  }

  int32_t FindIndex(const KeyType& Key) const { return FindIndexByHash(KeyFuncs::HashKey(Key), Key); }
  int32_t FindIndexByHash(uint32_t Hash, const KeyType& Key) const {
    const Element* Found = FindElement(Hash, Key);
    return Found ? int32_t(Found - Elements.GetSlotElements()) : -1;
  }
  // For sets that hold a key more than once (elements added by
  // EmplaceAbsentByHash): the next element after the one at Index on its
  // chain that holds Key, whose hash is Hash, or −1. All elements of one key
  // share a chain, so FindIndexByHash and then this visit every one of them.
  int32_t FindNextIndexByHash(int32_t Index, uint32_t Hash, const KeyType& Key) const {
    const Element* Slots = Elements.GetSlotElements();
    for (int32_t Next = Slots[Index].NextInBucket; Next >= 0; Next = Slots[Next].NextInBucket)
      if (HoldsKey(Slots[Next], Hash, Key)) return Next;
    return -1;
  }
  V* Find(const KeyType& Key) { return const_cast<V*>(std::as_const(*this).Find(Key)); }
  const V* Find(const KeyType& Key) const {
    const Element* Found = FindElement(KeyFuncs::HashKey(Key), Key);
    return Found ? &Found->Value : nullptr;
  }
  bool Contains(const KeyType& Key) const { return FindElement(KeyFuncs::HashKey(Key), Key) != nullptr; }
  // A set of pointers as a list: Out is emptied, sized for the count, then
  // given every element in slot order.
  template <typename List>
  void ListPointers(List& Out) const
    requires std::is_pointer_v<V>
  {
    Out.Reset();
    Out.Reserve(GetCount());
    for (const V& Pointer : *this) Out.Add(Pointer);
  }
  // Subset test: true when every element of Other has its key here (false
  // without a lookup when Other holds more elements).
  bool ContainsAll(const HashSet& Other) const {
    if (GetCount() < Other.GetCount()) return false;
    for (const V& Value : Other) {
      if (!Contains(KeyFuncs::GetSetKey(Value))) return false;
    }
    return true;
  }

  // Removes the element with Key; returns the number removed (0 or 1).
  int32_t Remove(const KeyType& Key) {
    const int32_t Index = FindIndex(Key);
    if (Index < 0) return 0;
    RemoveAt(Index);
    return 1;
  }
  void RemoveAt(int32_t Index) {
    assert(IsValidIndex(Index));
    const uint32_t Bucket = Elements[Index].KeyHash & uint32_t(BucketCount - 1);
    int32_t* Link = &Buckets.GetData()[Bucket];
    while (*Link != Index) Link = &Elements[*Link].NextInBucket;
    *Link = Elements[Index].NextInBucket;
    Elements.RemoveAt(Index);
    if (BucketCount > 1) {
      // The removed hash may share its bit with another element of the chain.
      uint8_t Tag = 0;
      for (int32_t i = Buckets.GetHeapData()[Bucket]; i >= 0; i = Elements[i].NextInBucket) {
        Tag |= TagBit(Elements[i].KeyHash);
      }
      Tags()[Bucket] = Tag;
    }
  }

  // Destroys every element, keeping room for ExpectedCount elements; the
  // bucket array is resized for that count (shrinking allowed).
  void Empty(int32_t ExpectedCount = 0) {
    Elements.Empty(ExpectedCount);
    if (!RehashIfNeeded(ExpectedCount, true)) ClearBuckets();
  }

  // Destroys every element and keeps the element and bucket storage; every
  // bucket is left empty.
  void Reset() {
    Elements.Reset();
    ClearBuckets();
  }

  template <bool Const>
  class Iterator {
    using Inner = typename SparseArray<Element>::template Iterator<Const>;

   public:
    explicit Iterator(Inner It) : It(It) {}
    auto& operator*() const { return (*It).Value; }
    auto* operator->() const { return &(*It).Value; }
    Iterator& operator++() {
      ++It;
      return *this;
    }
    int32_t GetIndex() const { return It.GetIndex(); }
    friend bool operator==(const Iterator& I, std::default_sentinel_t S) { return I.It == S; }

   private:
    Inner It;
  };
  Iterator<false> begin() { return Iterator<false>(Elements.begin()); }
  Iterator<true> begin() const { return Iterator<true>(Elements.begin()); }
  std::default_sentinel_t end() const { return {}; }

  // The bucket count wanted for Count live elements.
  static int32_t WantedBucketCount(int32_t Count) {
    if (uint32_t(Count) < 4) return 1;
    return int32_t(std::bit_ceil(uint32_t(Count / 2 + 8)));
  }

 private:
  // From this bucket count on (elements of some 100 KiB and more, past the
  // first-level cache) a look-up picks its first candidate without a branch.
  // Below it the loads are so short that predicting the head and paying for
  // the odd misprediction beats the longer dependent path of the select.
  // (At least 2: a single bucket is the inline one.)
  static constexpr int32_t BranchFreeHeadBuckets =
      sizeof(Element) < 32768 ? int32_t(65536 / sizeof(Element)) : 2;

  template <typename U>
  int32_t AddByKey(bool* AlreadyPresent, U&& Value) {
    const KeyType& Key = KeyFuncs::GetSetKey(Value);
    const uint32_t Hash = KeyFuncs::HashKey(Key);
    const int32_t Existing = FindIndexByHash(Hash, Key);
    if (AlreadyPresent) *AlreadyPresent = Existing >= 0;
    if (Existing < 0) return EmplaceAbsentByHash(Hash, std::forward<U>(Value));
    V& Old = Elements[Existing].Value;
    if (&Old != &Value) {
      Old.~V();
      ::new (static_cast<void*>(&Old)) V(std::forward<U>(Value));
    }
    return Existing;
  }

  // AddOrReplace and EmplaceAbsentByHash once the arguments are known not to
  // refer to the slots about to move.
  template <typename... Args>
  int32_t AddOrReplaceInNewSlot(bool* AlreadyPresent, Args&&... Arguments) {
    const SparseSlotAllocation Slot = Elements.AddSlotElem();
    Element& Added = *::new (Slot.Pointer) Element(0u, std::forward<Args>(Arguments)...);
    const KeyType& Key = KeyFuncs::GetSetKey(Added.Value);
    const uint32_t Hash = KeyFuncs::HashKey(Key);
    Added.KeyHash = Hash;  // a rehash below links the new element by it
    const int32_t Live = Elements.GetCount();
    if (Live != 1) {
      const int32_t Existing = FindIndexByHash(Hash, Key);
      if (Existing >= 0) {
        V& Old = Elements[Existing].Value;
        Old.~V();
        ::new (static_cast<void*>(&Old)) V(std::move(Added.Value));
        Elements.RemoveAt(Slot.Index);
        if (AlreadyPresent) *AlreadyPresent = true;
        return Existing;
      }
    }
    if (!RehashIfNeeded(Live, false)) LinkElement(Slot.Index, Hash);
    if (AlreadyPresent) *AlreadyPresent = false;
    return Slot.Index;
  }
  template <typename... Args>
  int32_t EmplaceAbsentInNewSlot(uint32_t Hash, Args&&... Arguments) {
    const SparseSlotAllocation Slot = Elements.AddSlotElem();
    ::new (Slot.Pointer) Element(Hash, std::forward<Args>(Arguments)...);
    if (!RehashIfNeeded(Elements.GetCount(), false)) LinkElement(Slot.Index, Hash);
    return Slot.Index;
  }

  // The element holding Key, whose hash is Hash, or null.
  const Element* FindElement(uint32_t Hash, const KeyType& Key) const {
    const Element* Slots = Elements.GetSlotElements();
    // A single test lets a small table straight through to its chain walk;
    // the mask is all ones (a large value) while no bucket is built.
    const uint32_t Mask = uint32_t(BucketCount - 1);
    int32_t Index;
    const Element* Candidate;
    if (Mask < uint32_t(BranchFreeHeadBuckets - 1)) {
      const int32_t* Heads = Buckets.GetData();
      Index = Heads[Hash & Mask];
      if (Index < 0) return nullptr;
      // A bucket block (more than the one inline head) has its tags.
      if (Mask != 0 && (reinterpret_cast<const uint8_t*>(Heads + BucketCount)[Hash & Mask] & TagBit(Hash)) == 0) {
        return nullptr;
      }
      Candidate = Slots + Index;
    } else {
      if (BucketCount == 0) return nullptr;
      // Past the inline bucket: the heads and tags are on the heap. The tag
      // and the head are loaded side by side; most misses end at the tag.
      const int32_t* Heads = Buckets.GetHeapData();
      const uint32_t Bucket = Hash & Mask;
      const uint8_t Tag = reinterpret_cast<const uint8_t*>(Heads + BucketCount)[Bucket];
      Index = Heads[Bucket];
      if ((Tag & TagBit(Hash)) == 0) return nullptr;
      assert(Index >= 0);  // a set tag bit means a non-empty chain
      // A head whose hash differs cannot hold the key: start at its
      // successor. Both candidates are known once the head is loaded.
      Candidate = Slots + Index;
      const int32_t Next = Candidate->NextInBucket;
      detail::KeepIfEqual(Candidate->KeyHash, Hash, Index, Candidate, Next, SlotAddress(Slots, Next));
      if (Index < 0) return nullptr;
    }
    for (;;) {
      assert(Elements.IsAllocated(int32_t(Candidate - Slots)));
      if (HoldsKey(*Candidate, Hash, Key)) return Candidate;
      Index = Candidate->NextInBucket;
      if (Index < 0) return nullptr;
      Candidate = Slots + Index;
    }
  }

  // The address slot Index would have, formed without pointer arithmetic so
  // that an end-of-chain index (−1) gives an address that is never read
  // rather than undefined behaviour.
  static const Element* SlotAddress(const Element* Slots, int32_t Index) {
    return reinterpret_cast<const Element*>(reinterpret_cast<uintptr_t>(Slots) +
                                            uintptr_t(intptr_t(Index) * intptr_t(sizeof(Element))));
  }

  // Whether Candidate holds Key. The stored hashes are compared first unless
  // the key is a small plain value that compares as cheaply as its hash.
  static bool HoldsKey(const Element& Candidate, uint32_t Hash, const KeyType& Key) {
    if constexpr (!(std::is_trivially_copyable_v<KeyType> && sizeof(KeyType) <= 8)) {
      if (Candidate.KeyHash != Hash) return false;
    }
    return KeyFuncs::Matches(KeyFuncs::GetSetKey(Candidate.Value), Key);
  }

  // The tag bit of a hash: three bits of a multiplicative mix, so that keys
  // of one bucket (equal low bits) and small integer keys (equal high bits)
  // spread over the eight bits.
  static uint8_t TagBit(uint32_t Hash) { return uint8_t(1u << ((Hash * 0x9E3779B1u) >> 29)); }

  // The tag bytes after the BucketCount heads of a heap block.
  uint8_t* Tags() { return reinterpret_cast<uint8_t*>(Buckets.GetHeapData() + BucketCount); }
  // The int32 words of a bucket block: heads, then one tag byte per bucket
  // (bucket counts above 1 are powers of two from 16 up).
  static int32_t BucketBlockWords(int32_t Count) { return Count > 1 ? Count + Count / 4 : Count; }

  // Links the element at Index, whose KeyHash is Hash, at the head of its
  // bucket's chain.
  void LinkElement(int32_t Index, uint32_t Hash) {
    Element& Linked = Elements[Index];
    const uint32_t Bucket = Hash & uint32_t(BucketCount - 1);
    int32_t& Head = Buckets.GetData()[Bucket];
    Linked.NextInBucket = Head;
    Head = Index;
    if (BucketCount > 1) Tags()[Bucket] |= TagBit(Hash);
  }

  bool RehashIfNeeded(int32_t Count, bool AllowShrink) {
    if (Count <= 0) return false;
    const int32_t Wanted = WantedBucketCount(Count);
    if (BucketCount == 0 || BucketCount < Wanted || (BucketCount > Wanted && AllowShrink)) {
      BucketCount = Wanted;
      Rehash();
      return true;
    }
    return false;
  }

  // Rebuilds every chain for the current BucketCount.
  void Rehash() {
    Buckets.Resize(0, 1);  // release a heap block before sizing afresh
    if (BucketCount == 0) return;
    Buckets.Resize(0, BucketBlockWords(BucketCount));
    ClearBuckets();
    if (Elements.GetNumFreeIndices() == 0) {
      // No holes (a table that has only grown): every slot up to the highest
      // index is an element, in the same increasing order.
      const Element* Slots = Elements.GetSlotElements();
      for (int32_t i = 0; i < Elements.GetMaxIndex(); ++i) LinkElement(i, Slots[i].KeyHash);
      return;
    }
    for (auto It = Elements.begin(); It != std::default_sentinel; ++It) LinkElement(It.GetIndex(), (*It).KeyHash);
  }

  void ClearBuckets() {
    int32_t* Heads = Buckets.GetData();
    for (int32_t i = 0; i < BucketCount; ++i) Heads[i] = -1;
    if (BucketCount > 1) std::memset(Tags(), 0, size_t(BucketCount));
  }
  void CopyBuckets(const HashSet& Other) {
    if (BucketCount == 0) return;
    const int32_t Words = BucketBlockWords(BucketCount);
    Buckets.Resize(0, Words);
    std::memcpy(Buckets.GetData(), Other.Buckets.GetData(), size_t(Words) * sizeof(int32_t));
  }
  void TakeBuckets(HashSet& Other) {
    Buckets.TakeFrom(Other.Buckets, 1);
    BucketCount = Other.BucketCount;
    Other.BucketCount = 0;
  }

  SparseArray<Element> Elements;
  InlineStorage<int32_t, 1> Buckets;  // {InlineBucket, heap heads and tags}
  int32_t BucketCount = 0;
};

template <typename V, typename KeyFuncs>
struct IsTriviallyRelocatable<HashSet<V, KeyFuncs>> : std::true_type {};

// A set of records keyed by their int32 Key member; Empty() destroys it.
template <typename V>
using IntKeyedSet = HashSet<V, IntKeyFuncs<V>>;
