/*
 * Searches, compacts and hashes records keyed by online ids, and converts small records to and
 * from JSON. GetUniqueIdHash serves the id maps through UniqueIdMapKeyFuncs and has to agree with
 * the equality used there. For JSON, one Serialize method per record handles both directions, and
 * the serializer passed in decides which. Lists go through SerializeItems, which on loading finds
 * the array with FindListArray and hands each object to the element's FromJsonObject.
 */
#include "online/actions/online_records.h"

#include <utility>

#include "core/containers/hashing.h"

// ---------------------------------------------------------------------------
// Id records

OnlineIdTextRecord* FindRecordById(DynArray<OnlineIdTextRecord>& Records, SharedRefAndByteArray Key) {
  OnlineIdTextRecord* Found = nullptr;
  for (OnlineIdTextRecord& Record : Records) {
    // Only the ids are compared; the byte arrays beside them play no part.
    if (UniqueIdRefEquals(Key.Id, Record.Id.Id)) {
      Found = &Record;
      break;
    }
  }
  // Points into Records itself, so it must not be kept across changes that add, remove or move
  // records.
  return Found;
}

int32_t FindIdIndex(const DynArray<OnlineUniqueIdRef>& Ids, const OnlineUniqueIdBase& Id) {
  for (int32_t I = 0; I < Ids.GetCount(); ++I) {
    // Empty references are skipped, so they never match and are never dereferenced.
    if (Ids[I] && Id.IsSameId(*Ids[I])) return I;
  }
  return -1;
}

int32_t RemoveEmptyReservations(DynArray<OnlineIdTextRecordLists>& Reservations) {
  const int32_t OldCount = Reservations.GetCount();
  if (OldCount == 0) return 0;
  // Kept is the next slot to fill. With member counts 2, 0, 1, 0 the first stays, the third moves
  // to slot 1, and the last two slots are cut off, so 2 is returned. Only Members counts: a
  // reservation that has nothing but RemovedMembers goes too.
  int32_t Kept = 0;
  for (int32_t I = 0; I < OldCount; ++I) {
    if (Reservations[I].Members.GetCount() == 0) continue;
    // Assigned rather than copy-constructed, because constructing a SharedRefAndByteArray from
    // another drops its bytes while assignment keeps them. The test skips assigning an element to
    // itself.
    if (Kept != I) Reservations[Kept] = std::move(Reservations[I]);
    ++Kept;
  }
  if (Kept < OldCount) Reservations.RemoveAt(Kept, OldCount - Kept, false);
  return OldCount - Kept;
}

uint32_t GetUniqueIdHash(const OnlineUniqueIdRef& Id) {
  // Empty and invalid ids share the hash 0, as they must when the map treats two invalid ids as
  // equal.
  if (!Id || !Id->IsValid()) return 0;
  const int32_t Size = Id->GetSize();
  const uint32_t Kind = GetKeyHash(Id->GetTypeName());
  // The hash of the type name is the seed, so equal bytes under different kinds of id normally
  // hash apart.
  if (Size > 0 && Id->GetBytes()) return MemoryHash32(Id->GetBytes(), size_t(Size), Kind);
  const String Text = Id->ToString();
  // Case is ignored, so texts that differ only in case share a hash; the map's equality then
  // decides whether they are the same key.
  return HashCombine(HashStringIgnoreCase(Text.GetLength(), Text.GetText()), Kind);
}

OnlineIdWordPair& FindOrAddIdPair(UniqueIdPairMap& Map, const UniqueIdKey& Key) { return Map.FindOrAdd(Key); }

// ---------------------------------------------------------------------------
// JSON records

namespace {

// The field keys of the records.
constexpr const char16_t* EntryNameKey = u"name";
// These keys are the stored form: changing one means that documents written with the old key no
// longer fill the field.
constexpr const char16_t* EntryValueKey = u"value";
constexpr const char16_t* EntryDetailKey = u"detail";
constexpr const char16_t* ItemKeyKey = u"key";
constexpr const char16_t* ItemValueKey = u"value";
constexpr const char16_t* ListTitleKey = u"title";
constexpr const char16_t* ListNameKey = u"name";
constexpr const char16_t* ListOwnerKey = u"owner";
constexpr const char16_t* ListRevisionKey = u"revision";

// The array under Key in the object being read: found by exact name first,
// then ignoring case; null unless it is an array.
const JsonValueList* FindListArray(const JsonFieldSerializer& Serializer, const char16_t* Key) {
  const JsonObjectRef& Object = Serializer.GetJsonObject();
  if (!Object) return nullptr;
  const JsonValue* Value = nullptr;
  // An exact match ends the search even if it is no array: with "values": 3 and "Values": [] in
  // one object, the result for "values" is null.
  if (const JsonValueRef* Exact = Object->FindField(JsonText(Key))) {
    Value = Exact->Get();
  } else {
    const String Wanted(Key);
    for (const JsonMember& Member : Object->GetMembers()) {
      if (Member.GetName().ToString().Equals(Wanted, SearchCase::IgnoreCase)) {
        Value = Member.Value.Get();
        break;
      }
    }
  }
  const JsonValueList* List = nullptr;
  if (!Value || Value->GetType() != JsonValueType::Array || !Value->TryGetArray(List)) return nullptr;
  return List;
}

// Reads or writes Items under Key: each element is its own object.
template <typename Item>
void SerializeItems(JsonFieldSerializer& Serializer, const char16_t* Key, DynArray<Item>& Items) {
  if (Serializer.IsLoading()) {
    const JsonValueList* List = FindListArray(Serializer, Key);
    // Without an array the existing items stay as they are.
    if (!List) return;
    for (const JsonValueRef& Element : *List) {
      const JsonObjectRef* Object = nullptr;
      if (!Element || Element->GetType() != JsonValueType::Object || !Element->TryGetObject(Object) || !Object ||
          !*Object) {
        // A bad element is skipped and the rest are still read: an object, the number 5 and
        // another object add two items.
        continue;
      }
      // Loading appends without clearing, so reading into a list that already has items extends
      // it. The new item is read in place at the end.
      Items.AddDefaulted();
      Items.Last().FromJsonObject(*Object);
    }
    return;
  }
  Serializer.StartArray(Key);
  // Flat is false so that each element opens and closes its own object inside the array.
  for (Item& Entry : Items) Entry.Serialize(Serializer, false);
  Serializer.EndArray();
}

}  // namespace

bool OnlineJsonEntry::Serialize(JsonFieldSerializer& Serializer, bool Flat) {
  // Flat means that the caller has already opened the object, so the fields go straight into it.
  if (!Flat) Serializer.StartObject();
  Serializer.SerializeString(EntryNameKey, Name);
  Serializer.SerializeString(EntryValueKey, Value);
  Serializer.SerializeString(EntryDetailKey, Detail);
  if (!Flat) Serializer.EndObject();
  // Returned in every case, so it does not tell whether the fields were present.
  return true;
}

void OnlineJsonEntry::FromJsonObject(const JsonObjectRef& Object) {
  JsonFieldReader Reader(Object);
  // Runs the same Serialize as writing does, which keeps one field list for both directions.
  Serialize(Reader, false);
}

bool OnlineJsonItemA::Serialize(JsonFieldSerializer& Serializer, bool Flat) {
  if (!Flat) Serializer.StartObject();
  Serializer.SerializeString(ItemKeyKey, Key);
  Serializer.SerializeString(ItemValueKey, Value);
  if (!Flat) Serializer.EndObject();
  return true;
}

void OnlineJsonItemA::FromJsonObject(const JsonObjectRef& Object) {
  JsonFieldReader Reader(Object);
  Serialize(Reader, false);
}

bool OnlineJsonListA::Serialize(JsonFieldSerializer& Serializer, bool Flat) {
  if (!Flat) Serializer.StartObject();
  Serializer.SerializeString(ListTitleKey, Title);
  // Has to run before EndObject, so that the array lands in the same object as the title.
  SerializeItems(Serializer, ItemsKey, Items);
  if (!Flat) Serializer.EndObject();
  return true;
}

bool OnlineJsonListB::Serialize(JsonFieldSerializer& Serializer, bool Flat) {
  if (!Flat) Serializer.StartObject();
  Serializer.SerializeString(ListNameKey, Name);
  Serializer.SerializeString(ListOwnerKey, Owner);
  Serializer.SerializeInt32(ListRevisionKey, Revision);
  // Uses this class's own ItemsKey, "values", where OnlineJsonListA uses "entryRecords".
  SerializeItems(Serializer, ItemsKey, Items);
  if (!Flat) Serializer.EndObject();
  return true;
}
