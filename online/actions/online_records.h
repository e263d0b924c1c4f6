#pragma once
// The online id records and their containers, and the JSON form of the
// small online records.
//
// Id holders: UniqueIdKey holds an id reference; SharedRefAndByteArray adds
// the id's byte form beside it. Copy construction of the holder takes the id
// only (its bytes start empty), copy assignment takes both, so records that
// copy-construct their holder (a player record, alone or through an array
// copy) never carry another record's bytes. Per-id maps are HashMaps keyed
// by a UniqueIdKey, equal by UniqueIdRefEquals (two invalid ids are equal).
//
// JSON records (OnlineJsonEntry, OnlineJsonListA, OnlineJsonListB) read and
// write through the base layer's named-field serializer. Reading trusts
// nothing of the document's shape: a field of the wrong kind is skipped, a
// list key that does not hold an array leaves the list as it was, and an
// array element that is not an object adds nothing.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"
#include "host/net/unique_id.h"
#include "online/base/json_serializer.h"
#include "online/base/online_interfaces.h"

// ---------------------------------------------------------------------------
// Id holders and records

class UniqueIdKey {
 public:
  UniqueIdKey() = default;
  explicit UniqueIdKey(OnlineUniqueIdRef Id) : Id(std::move(Id)) {}
  UniqueIdKey(const UniqueIdKey&) = default;
  UniqueIdKey& operator=(const UniqueIdKey&) = default;
  virtual ~UniqueIdKey() = default;

  friend bool operator==(const UniqueIdKey& A, const UniqueIdKey& B) { return UniqueIdRefEquals(A.Id, B.Id); }

  OnlineUniqueIdRef Id;
};

class SharedRefAndByteArray : public UniqueIdKey {
 public:
  SharedRefAndByteArray() = default;
  explicit SharedRefAndByteArray(OnlineUniqueIdRef Id) : UniqueIdKey(std::move(Id)) {}
  // Takes the id only: the bytes of the copy start empty.
  SharedRefAndByteArray(const SharedRefAndByteArray& Other) : UniqueIdKey(Other) {}
  // Takes the id and the bytes (self-assignment keeps both).
  SharedRefAndByteArray& operator=(const SharedRefAndByteArray& Other) {
    if (this != &Other) {
      Id = Other.Id;
      Bytes = Other.Bytes;
    }
    return *this;
  }

  DynArray<uint8_t> Bytes;
};

// One player of a reservation or session.
struct OnlineIdTextRecord {
  SharedRefAndByteArray Id;
  String Text1;
  String Text2;
  uint8_t Flag = 0;
  // Seconds the member has been missing from the session.
  float AbsentTime = 0.0f;
};

// One group reservation or group request.
struct OnlineIdTextRecordLists {
  int32_t Team = -1;
  SharedRefAndByteArray Leader;
  DynArray<OnlineIdTextRecord> Members;
  // Copies of members taken out of Members.
  DynArray<OnlineIdTextRecord> RemovedMembers;
};

// One pair reservation or pair request.
struct OnlineIdTextPair {
  SharedRefAndByteArray Owner;
  OnlineIdTextRecord Record;
};

// One entry of a listed-id result, as the id-list interface gives it.
struct OnlineIdListRecord : OnlineIdListFields {};

// The first record whose Id equals Key, or null. Key is taken by value and
// released before returning.
OnlineIdTextRecord* FindRecordById(DynArray<OnlineIdTextRecord>& Records, SharedRefAndByteArray Key);
// The first index whose id Id names (its own equality), or -1.
int32_t FindIdIndex(const DynArray<OnlineUniqueIdRef>& Ids, const OnlineUniqueIdBase& Id);
// Removes the reservations without members, keeping the order of the rest
// (the storage is not shrunk); returns how many went.
int32_t RemoveEmptyReservations(DynArray<OnlineIdTextRecordLists>& Reservations);

// The hash of an id that equal ids share: its kind and bytes, or its text
// when it has no bytes; 0 for an invalid id.
uint32_t GetUniqueIdHash(const OnlineUniqueIdRef& Id);

template <typename V>
struct UniqueIdMapKeyFuncs {
  using KeyType = UniqueIdKey;
  static const UniqueIdKey& GetSetKey(const HashMapPair<UniqueIdKey, V>& Pair) { return Pair.Key; }
  static bool Matches(const UniqueIdKey& A, const UniqueIdKey& B) { return UniqueIdRefEquals(A.Id, B.Id); }
  static uint32_t HashKey(const UniqueIdKey& Key) { return GetUniqueIdHash(Key.Id); }
};

template <typename V>
using UniqueIdMap = HashMap<UniqueIdKey, V, UniqueIdMapKeyFuncs<V>>;

struct OnlineIdWordPair {
  uint64_t First = 0;
  uint64_t Second = 0;
};
using UniqueIdPairMap = UniqueIdMap<OnlineIdWordPair>;

// The value of Key, added as two zero words (with a copy of the key) when
// absent.
OnlineIdWordPair& FindOrAddIdPair(UniqueIdPairMap& Map, const UniqueIdKey& Key);

// ---------------------------------------------------------------------------
// JSON records

class OnlineJsonEntry : public JsonSerializable {
 public:
  bool Serialize(JsonFieldSerializer& Serializer, bool Flat) override;
  // Reads the fields from one JSON object.
  void FromJsonObject(const JsonObjectRef& Object);

  String Name;
  String Value;
  String Detail;
};

class OnlineJsonItemA : public JsonSerializable {
 public:
  bool Serialize(JsonFieldSerializer& Serializer, bool Flat) override;
  void FromJsonObject(const JsonObjectRef& Object);

  String Key;
  String Value;
};

class OnlineJsonListA : public JsonSerializable {
 public:
  // The list's key (12 characters).
  static constexpr const char16_t* ItemsKey = u"entryRecords";
  bool Serialize(JsonFieldSerializer& Serializer, bool Flat) override;

  String Title;
  DynArray<OnlineJsonItemA> Items;
};

class OnlineJsonListB : public JsonSerializable {
 public:
  // The list's key (6 characters).
  static constexpr const char16_t* ItemsKey = u"values";
  bool Serialize(JsonFieldSerializer& Serializer, bool Flat) override;

  String Name;
  String Owner;
  int32_t Revision = 0;
  DynArray<OnlineJsonEntry> Items;
};
