#pragma once
// The keyed map instances of the particle module and the effect component:
// each is the shared HashMap with its own key, so the generic behaviour
// (slot reuse, bucket growth, replacement of an equal key's element in its
// old slot) is one. What an instance adds is its key, its hash and what its
// add operations hand back.
//
// - name to variable, variable to variable, variable to String, variable to
//   DisplayText and variable to metadata record (the attribute tables);
// - pointer to a per-key record created all zero (the component's per-asset
//   bookkeeping), found or added under a hash the caller gives.
// (A 12-byte id to one owned object is core's IdKeyedOwnerMap.)
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/containers/hash_map.h"
#include "core/containers/hash_set.h"
#include "core/containers/string.h"
#include "effects/runtime/vm_variable.h"
#include "host/text/display_text.h"

// A name with its list of texts, as a metadata record keeps them.
struct NamedTextList {
  uint64_t Word = 0;
  DynArray<String> Texts;
};

// The metadata record of an attribute: its description, a second text, its
// counters and lists, a set of names and an enumeration field. Copies share
// both texts (their counts are raised) and copy the lists element by element.
struct TwoSetRecord {
  DisplayText Description;
  DisplayText SecondText;
  uint8_t CounterA = 0;
  int32_t CounterB = 0;
  uint8_t CounterC = 0;
  NamedTextList ListA;
  NamedTextList ListB;
  HashSet<InternedName> Names;
  uint64_t WordA = 0;
  int32_t IntA = 0;
  uint8_t ByteA = 0;
  int32_t IntB = 0;
  uint8_t ByteB = 0;
  uint8_t ByteC = 0;
  uint64_t WordB = 0;
  uint8_t ByteD = 0;
  uint8_t Enumeration = 5;

  // A fresh record in place: empty texts, zero counters and lists, an empty
  // set, the enumeration 5.
  static void Construct(TwoSetRecord& Record) { Record = TwoSetRecord(); }
  // Releases the set, the lists and the shared texts; the record is then a
  // fresh one.
  static void Destruct(TwoSetRecord& Record) { Record = TwoSetRecord(); }
};

using VariableStringMap = VariableHashMap<String>;
using VariableTextMap = VariableHashMap<DisplayText>;
using VariableMetadataMap = VariableHashMap<TwoSetRecord>;


// Each add copies the key (and the value, where not said otherwise),
// replaces the element of an equal key in its old slot and returns the
// element's index; AlreadyPresent (optional) tells whether the key was there.
inline int32_t AddVariablePair(NameVariableMap& Map, InternedName Name, const VmVariable& Value,
                               bool* AlreadyPresent = nullptr) {
  return Map.AddAt(Name, Value, AlreadyPresent);
}
inline int32_t AddVariablePairHashed(VariablePairMap& Map, const VmVariable& Key, const VmVariable& Value,
                                     bool* AlreadyPresent = nullptr) {
  return Map.AddAt(VariableMapKey{Key}, Value, AlreadyPresent);
}
// The String is moved in: Value is left empty.
inline int32_t AddEntry64(VariableStringMap& Map, const VmVariable& Key, String& Value,
                          bool* AlreadyPresent = nullptr) {
  return Map.AddAt(VariableMapKey{Key}, std::move(Value), AlreadyPresent);
}
// The text is shared, its count raised.
inline int32_t AddRefCountedValue(VariableTextMap& Map, const VmVariable& Key, const DisplayText& Value,
                                  bool* AlreadyPresent = nullptr) {
  return Map.AddAt(VariableMapKey{Key}, Value, AlreadyPresent);
}
// As AddRefCountedValue; the stored text, valid until the map's storage grows.
inline DisplayText* EmplaceValueSlot72(VariableTextMap& Map, const VmVariable& Key, const DisplayText& Value) {
  return &Map.GetPair(AddRefCountedValue(Map, Key, Value)).Value;
}
inline int32_t AddMetadataEntry(VariableMetadataMap& Map, const VmVariable& Key, const TwoSetRecord& Value,
                                bool* AlreadyPresent = nullptr) {
  return Map.AddAt(VariableMapKey{Key}, Value, AlreadyPresent);
}

// Pointer to a per-key record, created all zero. The record must be a
// trivially copyable type, so "all zero" is its value-initialised state.
template <typename Record>
using PointerRecordMap = HashMap<const void*, Record>;

// A new all-zero record under Key (an equal key's record is replaced).
template <typename Record>
Record* AddDefaultPointerKeySlot72(PointerRecordMap<Record>& Map, const void* Key) {
  static_assert(std::is_trivially_copyable_v<Record>);
  return &Map.Add(Key, Record{});
}
// The same under a hash the caller has computed (the map's own pointer hash).
template <typename Record>
Record* AddDefaultPointerKeyHashed72(PointerRecordMap<Record>& Map, uint32_t Hash, const void* Key) {
  Record& Value = Map.FindOrAddByHash(Hash, Key);
  Value = Record{};
  return &Value;
}
// The record of Key, added all zero when the key is missing.
template <typename Record>
Record* FindOrAddPointerKeyHashed72(PointerRecordMap<Record>& Map, uint32_t Hash, const void* Key) {
  static_assert(std::is_trivially_copyable_v<Record>);
  return &Map.FindOrAddByHash(Hash, Key);
}

