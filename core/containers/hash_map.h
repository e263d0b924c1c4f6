#pragma once
// HashMap: a HashSet of {Key, Value} pairs hashed and compared on the key
// alone (see hash_set.h for the bucket rule, slot reuse and replacement).
// HashMultiMap (below) keeps several values per key.
// Key kinds: integers hash as themselves, pointers by the Jenkins mix, String
// case-insensitively; other key types declare their GetKeyHash overload.
#include "core/containers/hash_set.h"

template <typename K, typename V>
struct HashMapPair {
  // The set builds its elements from parentheses, which clang before 16
  // cannot do for an aggregate: the pair has a constructor.
  template <typename KeyArg, typename ValueArg>
  HashMapPair(KeyArg&& InKey, ValueArg&& InValue)
      : Key(std::forward<KeyArg>(InKey)), Value(std::forward<ValueArg>(InValue)) {}
  K Key;
  V Value;
};

template <typename K, typename V>
struct IsTriviallyRelocatable<HashMapPair<K, V>>
    : std::bool_constant<IsTriviallyRelocatableV<K> && IsTriviallyRelocatableV<V>> {};

template <typename K, typename V>
struct DefaultMapKeyFuncs {
  using KeyType = K;
  static const K& GetSetKey(const HashMapPair<K, V>& Pair) { return Pair.Key; }
  static bool Matches(const K& A, const K& B) { return A == B; }
  static uint32_t HashKey(const K& Key) { return GetKeyHash(Key); }
};

template <typename K, typename V, typename KeyFuncs = DefaultMapKeyFuncs<K, V>>
class HashMap {
 public:
  using KeyType = K;
  using ValueType = V;
  using PairType = HashMapPair<K, V>;

  int32_t GetCount() const { return Pairs.GetCount(); }
  bool IsEmpty() const { return Pairs.IsEmpty(); }
  int32_t GetBucketCount() const { return Pairs.GetBucketCount(); }

  // Maps Key to Value, replacing the value of an existing equal key.
  template <typename KeyArg, typename ValueArg>
  V& Add(KeyArg&& Key, ValueArg&& Value, bool* AlreadyPresent = nullptr) {
    return Pairs[AddAt(std::forward<KeyArg>(Key), std::forward<ValueArg>(Value), AlreadyPresent)].Value;
  }
  // As Add, returning the pair's stable index (an equal key's old index).
  template <typename KeyArg, typename ValueArg>
  int32_t AddAt(KeyArg&& Key, ValueArg&& Value, bool* AlreadyPresent = nullptr) {
    return Pairs.AddOrReplace(AlreadyPresent, std::forward<KeyArg>(Key), std::forward<ValueArg>(Value));
  }
  // The value of Key, added value-initialised when the key is absent.
  V& FindOrAdd(const K& Key) { return FindOrAddByHash(KeyFuncs::HashKey(Key), Key); }
  // The same with Key's hash already computed by the caller.
  V& FindOrAddByHash(uint32_t Hash, const K& Key) {
    int32_t Index = Pairs.FindIndexByHash(Hash, Key);
    if (Index < 0) Index = Pairs.EmplaceAbsentByHash(Hash, Key, V());
    return Pairs[Index].Value;
  }
  V* Find(const K& Key) {
    PairType* Pair = Pairs.Find(Key);
    return Pair ? &Pair->Value : nullptr;
  }
  const V* Find(const K& Key) const {
    const PairType* Pair = Pairs.Find(Key);
    return Pair ? &Pair->Value : nullptr;
  }
  bool Contains(const K& Key) const { return Pairs.Contains(Key); }
  // True when both hold the same number of pairs and every key of this map
  // is in Other with a value that ValuesEqual(mine, theirs) accepts (false
  // without a lookup when the counts differ).
  template <typename ValueEquality>
  bool EqualsWith(const HashMap& Other, ValueEquality&& ValuesEqual) const {
    if (GetCount() != Other.GetCount()) return false;
    for (const PairType& Pair : *this) {
      const V* Theirs = Other.Find(Pair.Key);
      if (!Theirs || !ValuesEqual(Pair.Value, *Theirs)) return false;
    }
    return true;
  }
  // The same with the values compared by ==.
  bool Equals(const HashMap& Other) const {
    return EqualsWith(Other, [](const V& A, const V& B) { return A == B; });
  }
  // Removes Key; returns the number of pairs removed (0 or 1).
  int32_t Remove(const K& Key) { return Pairs.Remove(Key); }
  void Empty(int32_t ExpectedCount = 0) { Pairs.Empty(ExpectedCount); }
  // Removes every pair and keeps the storage.
  void Reset() { Pairs.Reset(); }

  // The pairs by stable index, and iteration in increasing index order.
  PairType& GetPair(int32_t Index) { return Pairs[Index]; }
  const PairType& GetPair(int32_t Index) const { return Pairs[Index]; }
  int32_t FindIndex(const K& Key) const { return Pairs.FindIndex(Key); }
  void RemoveAt(int32_t Index) { Pairs.RemoveAt(Index); }
  auto begin() { return Pairs.begin(); }
  auto begin() const { return Pairs.begin(); }
  auto end() const { return Pairs.end(); }

 private:
  HashSet<PairType, KeyFuncs> Pairs;
};

template <typename K, typename V, typename KeyFuncs>
struct IsTriviallyRelocatable<HashMap<K, V, KeyFuncs>> : std::true_type {};

// HashMultiMap: the same table, where a key may map to several values, each
// pair in a slot of its own. Adding never searches; a key's pairs are found
// by walking its bucket chain (the newest first while no rehash reorders the
// chain).
template <typename K, typename V, typename KeyFuncs = DefaultMapKeyFuncs<K, V>>
class HashMultiMap {
 public:
  using KeyType = K;
  using ValueType = V;
  using PairType = HashMapPair<K, V>;

  int32_t GetCount() const { return Pairs.GetCount(); }
  bool IsEmpty() const { return Pairs.IsEmpty(); }
  int32_t GetBucketCount() const { return Pairs.GetBucketCount(); }

  // Adds the pair (Key, Value) whatever the map holds already.
  template <typename KeyArg, typename ValueArg>
  V& Add(KeyArg&& Key, ValueArg&& Value) {
    const uint32_t Hash = KeyFuncs::HashKey(Key);
    return Pairs[Pairs.EmplaceAbsentByHash(Hash, std::forward<KeyArg>(Key), std::forward<ValueArg>(Value))].Value;
  }
  // The stored value of the pair (Key, Value) when the map holds it (values
  // compared by ==), else the value of a newly added pair.
  V& AddUnique(const K& Key, const V& Value) {
    const uint32_t Hash = KeyFuncs::HashKey(Key);
    for (int32_t I = Pairs.FindIndexByHash(Hash, Key); I >= 0; I = Pairs.FindNextIndexByHash(I, Hash, Key))
      if (Pairs[I].Value == Value) return Pairs[I].Value;
    return Pairs[Pairs.EmplaceAbsentByHash(Hash, Key, Value)].Value;
  }
  // Calls Visit(value) for every pair of Key.
  template <typename Visitor>
  void ForEachValue(const K& Key, Visitor&& Visit) const {
    const uint32_t Hash = KeyFuncs::HashKey(Key);
    for (int32_t I = Pairs.FindIndexByHash(Hash, Key); I >= 0; I = Pairs.FindNextIndexByHash(I, Hash, Key))
      Visit(Pairs[I].Value);
  }
  // The values of Key appended to Out; returns how many.
  int32_t MultiFind(const K& Key, DynArray<V>& Out) const {
    const int32_t Before = Out.GetCount();
    ForEachValue(Key, [&Out](const V& Value) { Out.Add(Value); });
    return Out.GetCount() - Before;
  }
  int32_t CountValues(const K& Key) const {
    int32_t Count = 0;
    ForEachValue(Key, [&Count](const V&) { ++Count; });
    return Count;
  }
  bool Contains(const K& Key) const { return Pairs.Contains(Key); }
  // Removes every pair of Key; returns how many.
  int32_t Remove(const K& Key) {
    int32_t Removed = 0;
    for (int32_t I = Pairs.FindIndex(Key); I >= 0; I = Pairs.FindIndex(Key)) {
      Pairs.RemoveAt(I);
      ++Removed;
    }
    return Removed;
  }
  void Empty(int32_t ExpectedCount = 0) { Pairs.Empty(ExpectedCount); }
  void Reset() { Pairs.Reset(); }

  auto begin() { return Pairs.begin(); }
  auto begin() const { return Pairs.begin(); }
  auto end() const { return Pairs.end(); }

 private:
  HashSet<PairType, KeyFuncs> Pairs;
};

template <typename K, typename V, typename KeyFuncs>
struct IsTriviallyRelocatable<HashMultiMap<K, V, KeyFuncs>> : std::true_type {};
