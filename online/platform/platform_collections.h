#pragma once
// The keyed collections of the platform's services. Each is an instance of
// the shared HashMap (core/containers/hash_map.h), whose key traits give the
// hash and the equality and whose element destructors release what a
// replaced or removed element owns:
// - ids (PlatformUniqueId) hash as high 32 bits x 23 + low 32 bits, so ids
//   2^32 and 23 share a hash and are told apart by equality;
// - String keys hash case-insensitively and compare exactly;
// - int32 keys hash as themselves, pointers by the shared mix.
// Adding a present key replaces its value and keeps one element; the bucket
// count is 1 below 4 elements, else the smallest power of two above
// count / 2 + 7.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "online/platform/platform_helper.h"
#include "online/platform/platform_unique_id.h"

using StringPairMap = HashMap<String, String>;

// The values of a configured entry, kept by its text: three display texts
// with a number each, a flag and a word of the entry's owner. Copies share
// the texts (their counts go up).
struct ConfiguredEntryValues {
  DisplayText Texts[3];
  int32_t Numbers[3] = {};
  bool Flag = false;
  const void* Extra = nullptr;
};
using StringRecordMap = HashMap<String, ConfiguredEntryValues>;

// A user's named value (the values of UniqueIdArrayMap).
struct NamedUserValue {
  String Name;
  int64_t Value = 0;
  friend bool operator==(const NamedUserValue& A, const NamedUserValue& B) {
    return A.Value == B.Value && A.Name == B.Name;
  }
};
using UniqueIdArrayMap = HashMap<PlatformUniqueId, DynArray<NamedUserValue>>;
// Per remote user: the interface that last delivered, when, and the wanted
// channels (the registry's peers).
using UniqueIdTimedMap = HashMap<PlatformUniqueId, PlatformPeerEntry>;
using UniqueIdValueMap = HashMap<PlatformUniqueId, uint64_t>;
template <typename T>
using UniqueIdRefMap = HashMap<PlatformUniqueId, SharedRef<T>>;
// String keys that also compare without regard to case (the hash already
// ignores it), so keys differing only in case are one key.
template <typename V>
struct IgnoreCaseStringKeyFuncs {
  using KeyType = String;
  static const String& GetSetKey(const HashMapPair<String, V>& Pair) { return Pair.Key; }
  static bool Matches(const String& A, const String& B) { return A.Equals(B, SearchCase::IgnoreCase); }
  static uint32_t HashKey(const String& Key) { return GetKeyHash(Key); }
};
template <typename V>
using IgnoreCaseStringMap = HashMap<String, V, IgnoreCaseStringKeyFuncs<V>>;
// Per (user, channel): when it was closed (the registry's closed pairs).
using PlatformUserKeyTimeMap = HashMap<PlatformUserKey, double>;
template <typename T>
using Int32RefArrayMap = HashMap<int32_t, DynArray<SharedRef<T>>>;
using PointerMap = HashMap<const void*, const void*>;
// Keys that are id objects of any kind: hashed over their bytes (the
// all-ones hash for an empty reference or an id that is not valid),
// matched by UniqueIdRefEquals, so two objects of one user find one entry
// and every invalid key is the same key.
inline uint32_t HashUniqueIdRef(const OnlineUniqueIdRef& Id) {
  if (!Id.IsValid() || !Id->IsValid()) return 0xFFFFFFFFu;
  const int32_t Size = Id->GetSize();
  return HashMemoryBlock(Id->GetBytes(), Size);
}
template <typename V>
struct UniqueIdRefKeyFuncs {
  using KeyType = OnlineUniqueIdRef;
  static const KeyType& GetSetKey(const HashMapPair<OnlineUniqueIdRef, V>& Pair) { return Pair.Key; }
  static bool Matches(const KeyType& A, const KeyType& B) { return UniqueIdRefEquals(A, B); }
  static uint32_t HashKey(const KeyType& Key) { return HashUniqueIdRef(Key); }
};
template <typename V>
using UniqueIdObjectMap = HashMap<OnlineUniqueIdRef, V, UniqueIdRefKeyFuncs<V>>;

// Ids held by value, compared by equality, in order (AddUnique, Find).
using UniqueIdArray = DynArray<PlatformUniqueId>;

// Adds every element of Source to Destination (copies; Destination's value
// of a key both hold is replaced).
void AppendStringPairs(StringPairMap& Destination, const StringPairMap& Source);

// One game server's rules as its answer brings them, pair by pair. Keys
// that differ only in letter case are one key: a later pair replaces the
// kept one (its spelling and value). Each pair costs one look-up (the map
// hashes and compares its keys with their letter case folded), and at most
// Limit keys are kept; a pair with a new key beyond them is counted in
// GetIgnoredCount and dropped, so a server cannot make the worker hold
// more, or work longer, than the bound says.
class ServerRuleCollector {
 public:
  void Add(const String& Key, const String& Value, int32_t Limit);
  // The kept pairs, in the order their keys first came.
  StringPairMap ToPairs() const;
  int32_t GetCount() const { return Rules.GetCount(); }
  int32_t GetIgnoredCount() const { return Ignored; }

 private:
  struct FoldedKeyFuncs : DefaultMapKeyFuncs<String, String> {
    static bool Matches(const String& A, const String& B) { return A.Equals(B, SearchCase::IgnoreCase); }
  };
  HashMap<String, String, FoldedKeyFuncs> Rules;
  int32_t Ignored = 0;
};

// A fresh entry for Id: no interface, the current time, no channels (an
// existing entry is replaced).
PlatformPeerEntry& AddFreshPeerEntry(UniqueIdTimedMap& Map, const PlatformUniqueId& Id);
