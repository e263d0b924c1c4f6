/*
 * Builds, searches, compares and formats an in-memory JSON tree of shared values. Making functions
 * place a value, and the text or member storage that belongs to it, in one block from an arena or
 * the heap. Each value class answers conversions to text, number, boolean, array or object, and
 * the base class derives the narrower number types from the double one. An object keeps its
 * members in insertion order with their hashes, adds a hash index once it outgrows a linear
 * search, and spills to heap memory when its first storage is full. Destructors must tell the
 * block's own storage from heap storage, and an object inside its value's block from one in a
 * block of its own.
 */
#include "online/base/json_value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>

#include "core/diagnostics.h"
#include "core/memory.h"
#include "host/text/text_parsing.h"
#include "online/base/json_block_arena.h"
#include "online/base/number_casts.h"

namespace {

// These two stand in for a missing array or object, so the getters that return references have
// something to refer to that outlives the call. Callers share them, so an address compare says
// nothing about where a result came from.
const JsonValueList EmptyValueList{};
const JsonObjectRef NullObjectRef;

// A text whose first unit is zero counts as empty whatever its Length says, because the number
// converters get the units without a length and stop at the terminator.
bool IsEmptyText(JsonText Text) { return Text.Length == 0 || Text.Units[0] == 0; }

// The zero check of integer conversions: does a text whose conversion gave
// 0 really mean zero? (Its first significant unit must be the digit 0.)
bool IntegerTextMeansZero(const char16_t* Text) {
  while (*Text == u'+' || *Text == u'-' || IsWideBlank(*Text)) ++Text;
  // A text of signs and blanks alone, such as "-", holds no digit and so is not a zero.
  if (*Text == 0) return false;
  bool Accepted = false;
  for (; *Text; ++Text) {
    // The point or blank ends the integer part: "0.5" is a true zero for an integer field, while
    // ".5" stops here before a digit was accepted and is refused.
    if (IsWideBlank(*Text) || *Text == u'.') return Accepted;
    // This tells "abc", which converts to 0 but is no number, from "000". Once the leading 0 is
    // accepted, later units do not change the answer.
    if (!Accepted && *Text != u'0') return false;
    Accepted = true;
  }
  return Accepted;
}

// The same for reals: points before the first digit are skipped.
bool RealTextMeansZero(const char16_t* Text) {
  while (*Text == u'+' || *Text == u'-' || IsWideBlank(*Text)) ++Text;
  if (*Text == 0) return false;
  bool Accepted = false;
  // ".0" and "0.0" both reach a 0 and are accepted; "." runs out of units with no digit and is
  // refused.
  for (; *Text && !IsWideBlank(*Text); ++Text) {
    if (Accepted) continue;
    if (*Text == u'.') continue;
    if (*Text != u'0') return false;
    Accepted = true;
  }
  return Accepted;
}

// Parses a text into an integer of the wanted width. Out is written even on failure, so a caller
// that needs its old value must pass a temporary. A result of 0 is ambiguous between a real zero
// and an unreadable text, and the text itself then decides.
template <typename T>
bool StringToInteger(JsonText Text, T& Out) {
  if (IsEmptyText(Text)) {
    Out = 0;
    return false;
  }
  const char16_t* Units = Text.Units;
  if constexpr (sizeof(T) <= 4 && std::is_signed_v<T>) {
    Out = T(WideToInt32(Units));  // the low bits
  } else if constexpr (sizeof(T) <= 2) {
    Out = T(WideToInt32(Units));
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    // Going through 64 bits keeps the upper half of the unsigned range: 4294967295 does not fit a
    // signed 32-bit conversion.
    Out = T(WideToInt64(Units));
  } else if constexpr (std::is_same_v<T, int64_t>) {
    Out = WideToInt64(Units);
  } else {
    Out = WideToUInt64(Units, 0);
  }
  // A nonzero result needs no second look; what follows the number in the text is not examined
  // here.
  if (Out != 0) return true;
  return IntegerTextMeansZero(Units);
}

// The real-number counterpart of StringToInteger, with the same rule that Out is written even when
// false is returned.
template <typename T>
bool StringToReal(JsonText Text, T& Out) {
  if (IsEmptyText(Text)) {
    Out = 0;
    return false;
  }
  const double Value = WideToDouble(Text.Units);
  if constexpr (std::is_same_v<T, float>) {
    Out = NarrowToFloat(Value);
  } else {
    Out = Value;
  }
  // Infinity and NaN are accepted as converted. A text that became 0, through narrowing to float
  // as well, is judged by its first digit: "0.0" passes, "1e-400" does not.
  if (Out != 0 || !std::isfinite(double(Out))) return true;
  return RealTextMeansZero(Text.Units);
}

// Derives the other number types from a value's double. The call reaches the derived class's
// double overload, so a class that supplies just that one still answers for the other widths. For
// integers the result of TruncateToInteger decides whether the value counts as readable.
template <typename T>
bool NumberFromReal(const JsonValue& Value, T& Out) {
  double Real;
  if (!Value.TryGetNumber(Real)) return false;
  if constexpr (std::is_same_v<T, float>) {
    Out = NarrowToFloat(Real);
    return true;
  } else {
    return TruncateToInteger(Real, Out);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// JsonValue: the base answers what follows from its real value, if any.

bool JsonValue::TryGetString(String&) const { return false; }
bool JsonValue::TryGetBool(bool&) const { return false; }
bool JsonValue::TryGetNumber(double&) const { return false; }
bool JsonValue::TryGetNumber(float& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(int8_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(uint8_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(int16_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(uint16_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(int32_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(uint32_t& Out) const { return NumberFromReal(*this, Out); }
// Through a double, integers beyond 2^53 lose their low digits: 9007199254740993 would arrive as
// 9007199254740992. The string and number-text classes override the 64-bit overloads to convert
// from the digits instead.
bool JsonValue::TryGetNumber(int64_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(uint64_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetArray(const JsonValueList*&) const { return false; }
bool JsonValue::TryGetObject(const JsonObjectRef*&) const { return false; }

// A value that does not convert reads as 0.0, the same as a real zero; use TryGetNumber where the
// two must be told apart.
double JsonValue::AsNumber() const {
  double Out = 0.0;
  return TryGetNumber(Out) ? Out : 0.0;
}

String JsonValue::AsString() const {
  String Out;
  TryGetString(Out);
  return Out;
}

bool JsonValue::AsBool() const {
  bool Out = false;
  TryGetBool(Out);
  return Out;
}

// The reference points into this value, or to the shared empty list when the value is no array, so
// it must not be kept longer than the value itself.
const JsonValueList& JsonValue::AsArray() const {
  const JsonValueList* Out = nullptr;
  return TryGetArray(Out) && Out ? *Out : EmptyValueList;
}

const JsonObjectRef& JsonValue::AsObject() const {
  const JsonObjectRef* Out = nullptr;
  return TryGetObject(Out) && Out ? *Out : NullObjectRef;
}

// ---------------------------------------------------------------------------
// The value classes.

JsonText::JsonText(const char16_t* Text) : Units(Text ? Text : SharedEmptyText), Length(TextLength(Text)) {}

namespace {

// Copies Source and a zero unit to Storage.
JsonText CopyText(void* Storage, JsonText Source) {
  // Storage must have room for Length + 1 units. The copy is skipped for an empty source because
  // memcpy must not be given a null pointer even for zero bytes, and the closing zero is required
  // by the converters that take bare units.
  auto* Units = static_cast<char16_t*>(Storage);
  if (Source.Length > 0) std::memcpy(Units, Source.Units, size_t(Source.Length) * sizeof(char16_t));
  Units[Source.Length] = 0;
  return JsonText(Units, Source.Length);
}

}  // namespace

// The text lives in the extra bytes that MakeJsonString asked for in the value's block, so it
// needs no release of its own.
JsonValueString::JsonValueString(void* Storage, JsonText Source)
    : JsonValue(JsonValueType::String, JsonStorage::String), Text(CopyText(Storage, Source)) {}

JsonValueNumberText::JsonValueNumberText(void* Storage, JsonText Source)
    : JsonValue(JsonValueType::Number, JsonStorage::NumberText), Text(CopyText(Storage, Source)) {}

bool JsonValueString::TryGetString(String& Out) const {
  Out = Text.ToString();
  return true;
}
// Reports success for whatever the text holds; TextToBool alone decides which texts mean true.
bool JsonValueString::TryGetBool(bool& Out) const {
  Out = TextToBool(Text.Units);
  return true;
}
// Here each width is parsed from the text itself instead of being derived from the double, so long
// integers in strings keep their digits.
bool JsonValueString::TryGetNumber(double& Out) const { return StringToReal(Text, Out); }
bool JsonValueString::TryGetNumber(float& Out) const { return StringToReal(Text, Out); }
bool JsonValueString::TryGetNumber(int8_t& Out) const { return StringToInteger(Text, Out); }
bool JsonValueString::TryGetNumber(uint8_t& Out) const { return StringToInteger(Text, Out); }
bool JsonValueString::TryGetNumber(int16_t& Out) const { return StringToInteger(Text, Out); }
bool JsonValueString::TryGetNumber(uint16_t& Out) const { return StringToInteger(Text, Out); }
bool JsonValueString::TryGetNumber(int32_t& Out) const { return StringToInteger(Text, Out); }
bool JsonValueString::TryGetNumber(uint32_t& Out) const { return StringToInteger(Text, Out); }
bool JsonValueString::TryGetNumber(int64_t& Out) const { return StringToInteger(Text, Out); }
bool JsonValueString::TryGetNumber(uint64_t& Out) const { return StringToInteger(Text, Out); }

bool JsonValueNumber::TryGetString(String& Out) const {
  Out = DoubleToText(Value);
  return true;
}
bool JsonValueNumber::TryGetBool(bool& Out) const {
  // NaN compares unequal to 0, so without the second test it would read as true.
  Out = Value != 0.0 && !std::isnan(Value);
  return true;
}
bool JsonValueNumber::TryGetNumber(double& Out) const {
  Out = Value;
  return true;
}

bool JsonValueNumberText::TryGetString(String& Out) const {
  Out = Text.ToString();
  return true;
}
// The stored text is checked when it is read as a double, not when the value is made. The 8-bit,
// 16-bit and float overloads come through here from the base class and so share this check.
bool JsonValueNumberText::TryGetNumber(double& Out) const {
  if (!IsNumericText(Text.Units)) return false;
  Out = WideToDouble(Text.Units);
  return true;
}
// The 32-bit and 64-bit overloads convert straight from the digits and report success without the
// numeric check. A 64-bit identifier is therefore read exactly, where the way through a double
// would round it.
bool JsonValueNumberText::TryGetNumber(int32_t& Out) const {
  Out = WideToInt32(Text.Units);
  return true;
}
bool JsonValueNumberText::TryGetNumber(uint32_t& Out) const {
  Out = uint32_t(WideToInt64(Text.Units));
  return true;
}
bool JsonValueNumberText::TryGetNumber(int64_t& Out) const {
  Out = WideToInt64(Text.Units);
  return true;
}
bool JsonValueNumberText::TryGetNumber(uint64_t& Out) const {
  Out = WideToUInt64(Text.Units, 0);
  return true;
}

bool JsonValueBoolean::TryGetString(String& Out) const {
  Out = Value ? u"true" : u"false";
  return true;
}
bool JsonValueBoolean::TryGetBool(bool& Out) const {
  Out = Value;
  return true;
}
bool JsonValueBoolean::TryGetNumber(double& Out) const {
  Out = Value ? 1.0 : 0.0;
  return true;
}

// Moves the references out of the caller's slots, so the caller is left with emptied references
// but still owns the slots. Reserving first avoids regrowing the list while it fills.
JsonValueArray::JsonValueArray(JsonValueRef* Taken, int32_t Count) : JsonValue(JsonValueType::Array, JsonStorage::Array) {
  Values.Reserve(Count);
  for (int32_t i = 0; i < Count; ++i) Values.Add(std::move(Taken[i]));
}

// Releasing a large tree visits values that are mostly not in the cache:
// the releases ask for the blocks a few members or elements ahead.
constexpr int32_t ReleasePrefetchDistance = 4;

// The first loop asks for elements 0 to 3 and the second for element i + 4, so with ten elements
// each is requested once ahead of its release. The list's own destructor still runs over these
// references afterwards, so the early release has to leave nothing in them to release again.
JsonValueArray::~JsonValueArray() {
  const int32_t Count = Values.GetCount();
  for (int32_t i = 0; i < Count && i < ReleasePrefetchDistance; ++i) __builtin_prefetch(Values[i].Get());
  for (int32_t i = 0; i < Count; ++i) {
    if (i + ReleasePrefetchDistance < Count) __builtin_prefetch(Values[i + ReleasePrefetchDistance].Get());
    detail::ReleaseJsonValueRef(Values[i]);
  }
}

bool JsonValueArray::TryGetArray(const JsonValueList*& Out) const {
  Out = &Values;
  return true;
}

// An empty array carries no list of its own and hands out the shared one, which saves a list per
// empty array in the tree.
bool JsonValueEmptyArray::TryGetArray(const JsonValueList*& Out) const {
  Out = &EmptyValueList;
  return true;
}

JsonValueObject::JsonValueObject(JsonObjectRef Held)
    : JsonValue(JsonValueType::Object, JsonStorage::Object), Object(std::move(Held)) {
  // A null reference is replaced by a new empty object, so code that reads an object value does
  // not meet a null object.
  if (!Object) Object = MakeSharedJsonObject();
}

JsonValueObject::~JsonValueObject() {
  // An object made right after its value in the value's own block (see
  // detail::MakeJsonObjectValueInBlock) goes with the value: its reference
  // shares the value's counts and holds none of its own, so it is emptied
  // without a release. (An object of its own block never lies there: its
  // block's header would.)
  JsonObject* Held = Object.Get();
  // The address alone tells the two cases apart. In the shared block nobody else would destroy the
  // object, so it is done here by hand. The empty reference is then built over the old one without
  // destroying that one, because its release would touch the counts of the value that is already
  // going.
  if (static_cast<void*>(Held) == reinterpret_cast<unsigned char*>(this) + sizeof(JsonValueObject)) {
    Held->~JsonObject();
    ::new (&Object) JsonObjectRef();
  }
}

bool JsonValueObject::TryGetObject(const JsonObjectRef*& Out) const {
  Out = &Object;
  return true;
}

// ---------------------------------------------------------------------------
// JsonObject

uint32_t HashJsonName(JsonText Name) {
  // Eight bytes at a time; the last (or only) word is read so that it ends
  // with the name, overlapping the word before, instead of byte by byte.
  const unsigned char* Bytes = reinterpret_cast<const unsigned char*>(Name.Units);
  const size_t Count = size_t(Name.Length) * sizeof(char16_t);
  // Mixing in the byte count separates names whose words would otherwise read alike. Units are two
  // bytes, so the count is even and the cases below cover 0, 2, 4, 6 and 8 or more.
  uint64_t Hash = 0x9E3779B97F4A7C15ull ^ Count;
  uint64_t Last = 0;
  if (Count >= 8) {
    // A name of 6 units is 12 bytes: the loop takes bytes 0 to 7 and the last word is bytes 4 to
    // 11. A name of exactly 8 bytes skips the loop and is read once, as the last word.
    for (size_t At = 0; At + 8 < Count; At += 8) {
      uint64_t Word;
      std::memcpy(&Word, Bytes + At, 8);
      Hash = (Hash ^ Word) * 0xFF51AFD7ED558CCDull;
      Hash ^= Hash >> 32;
    }
    std::memcpy(&Last, Bytes + Count - 8, 8);
  } else if (Count >= 4) {
    uint32_t First;
    uint32_t End;
    std::memcpy(&First, Bytes, 4);
    std::memcpy(&End, Bytes + Count - 4, 4);
    Last = uint64_t(First) << 32 | End;
  } else if (Count == 2) {
    Last = Name.Units[0];
  }
  Hash = (Hash ^ Last) * 0xC4CEB9FE1A85EC53ull;
  // Folds high bits into the low ones before the cut to 32 bits, since the index picks a slot from
  // the low bits alone.
  Hash ^= Hash >> 29;
  return uint32_t(Hash);
}

namespace {

// Up to this many members a search compares the hashes one by one; larger
// objects keep an index.
constexpr int32_t LinearSearchLimit = 8;
// Marks both an empty index slot and a search without a result.
constexpr int32_t NoMember = -1;
// Units of a heap page of names.
constexpr int32_t NamePageUnits = 512;

// The index size for Capacity members: a power of two at least twice as
// large (0 when no index is kept).
int32_t IndexSizeFor(int32_t Capacity) {
  // 9 to 16 members give 32 slots and 17 give 64. A power of two lets a mask replace the division,
  // and keeping at least half the slots empty is what makes the probing loops end.
  if (Capacity <= LinearSearchLimit) return 0;
  int32_t Size = 32;
  while (Size < 2 * Capacity) Size *= 2;
  return Size;
}

}  // namespace

// Names that did not fit the object's own storage.
struct JsonObject::NamePage {
  // Pages form a list with the newest first. Used plus Left stays equal to the units allocated
  // behind the header.
  NamePage* Next;
  int32_t Used;
  int32_t Left;
  // The units follow the header.
  char16_t* Free() { return reinterpret_cast<char16_t*>(this + 1) + Used; }
};

// Must agree with the layout the constructor carves out: members, then index, then names. For 10
// members and 60 name units that is 10 members, 32 slots (128 bytes) and 120 bytes of names. The
// name units must include one closing zero per name, as StoreName takes it from the same area.
size_t JsonObject::StorageBytes(int32_t MemberCapacity, int32_t NameUnitCapacity) {
  return size_t(MemberCapacity) * sizeof(JsonMember) + size_t(IndexSizeFor(MemberCapacity)) * sizeof(int32_t) +
         size_t(NameUnitCapacity) * sizeof(char16_t);
}

// Divides the storage behind the object without owning it; the heap flags stay unset so the
// destructor will not free it. The capacities are starting sizes, not limits: further members and
// names go to the heap.
JsonObject::JsonObject(void* Storage, int32_t MemberCapacity, int32_t NameUnitCapacity) {
  auto* Bytes = static_cast<unsigned char*>(Storage);
  Members = reinterpret_cast<JsonMember*>(Bytes);
  Capacity = MemberCapacity;
  Bytes += size_t(MemberCapacity) * sizeof(JsonMember);
  IndexSize = IndexSizeFor(MemberCapacity);
  if (IndexSize > 0) {
    Index = reinterpret_cast<int32_t*>(Bytes);
    for (int32_t i = 0; i < IndexSize; ++i) Index[i] = NoMember;
    Bytes += size_t(IndexSize) * sizeof(int32_t);
  }
  NameArea = reinterpret_cast<char16_t*>(Bytes);
  NameAreaLeft = NameUnitCapacity;
}

// Members are destroyed one by one wherever they lie, but their array and the index are freed only
// when they were moved to the heap. The names are plain units and need just their pages freed.
JsonObject::~JsonObject() {
  for (int32_t i = 0; i < Count && i < ReleasePrefetchDistance; ++i) __builtin_prefetch(Members[i].Value.Get());
  for (int32_t i = 0; i < Count; ++i) {
    if (i + ReleasePrefetchDistance < Count) __builtin_prefetch(Members[i + ReleasePrefetchDistance].Value.Get());
    detail::ReleaseJsonValueRef(Members[i].Value);
    Members[i].~JsonMember();
  }
  if (MembersOnHeap) FreeMemory(Members);
  if (IndexOnHeap) FreeMemory(Index);
  while (Pages) {
    NamePage* Next = Pages->Next;
    FreeMemory(Pages);
    Pages = Next;
  }
}

int32_t JsonObject::FindIndex(JsonText Name, uint32_t Hash) const {
  if (Index) {
    const uint32_t Mask = uint32_t(IndexSize - 1);
    // There is no bound on the probing because an empty slot is sure to come: SetField enlarges
    // the index before more than half of it is used.
    for (uint32_t Slot = Hash & Mask;; Slot = (Slot + 1) & Mask) {
      const int32_t At = Index[Slot];
      if (At == NoMember) return NoMember;
      // The full 32-bit hash is compared first, so the texts are compared only when the hashes
      // agree; slots are shared by names with different hashes.
      if (Members[At].NameHash == Hash && Members[At].GetName() == Name) return At;
    }
  }
  for (int32_t i = 0; i < Count; ++i) {
    if (Members[i].NameHash == Hash && Members[i].GetName() == Name) return i;
  }
  return NoMember;
}

// Copies a name to a place where it stays until the object is destroyed. Members hold pointers to
// it, so growing or moving the member array leaves names valid. The space of a removed member's
// name is not reused.
const char16_t* JsonObject::StoreName(JsonText Name) {
  const int32_t Units = Name.Length + 1;
  char16_t* Stored;
  if (Units <= NameAreaLeft) {
    Stored = NameArea;
    NameArea += Units;
    NameAreaLeft -= Units;
  } else {
    // Just the newest page is tried, and what is left in older ones stays unused. A name of 600
    // units gets a page of 601, which it fills completely.
    if (!Pages || Pages->Left < Units) {
      const int32_t PageUnits = Units > NamePageUnits ? Units : NamePageUnits;
      auto* Page = static_cast<NamePage*>(detail::AllocateHeapJsonBlock(sizeof(NamePage) + size_t(PageUnits) * sizeof(char16_t)));
      Page->Next = Pages;
      Page->Left = PageUnits;
      Page->Used = 0;
      Pages = Page;
    }
    Stored = Pages->Free();
    Pages->Used += Units;
    Pages->Left -= Units;
  }
  if (Name.Length > 0) std::memcpy(Stored, Name.Units, size_t(Name.Length) * sizeof(char16_t));
  Stored[Name.Length] = 0;
  return Stored;
}

// Doubles the member array, 0 to 4 to 8 to 16. The index holds positions instead of pointers, so
// it survives the move, but pointers got from FindField do not.
void JsonObject::GrowMembers() {
  // Below this limit the doubled capacity stays under 2^29, so twice the capacity and the index
  // size derived from it still fit a 32-bit integer.
  if (Capacity >= (1 << 28)) {
    ReportFatalError(__FILE__, __LINE__, u"JSON object: more than %d members", Capacity);
    BreakAfterFatalError();
    std::abort();
  }
  const int32_t NewCapacity = Capacity < 4 ? 4 : Capacity * 2;
  auto* Moved = static_cast<JsonMember*>(detail::AllocateHeapJsonBlock(size_t(NewCapacity) * sizeof(JsonMember)));
  // A member's value reference moves as its bytes.
  if (Count > 0) std::memcpy(static_cast<void*>(Moved), static_cast<const void*>(Members), size_t(Count) * sizeof(JsonMember));
  // The old bytes are given up without destructors, since the references now live in the new
  // array; destroying them as well would release each value twice. An array in the object's own
  // block simply stays unused.
  if (MembersOnHeap) FreeMemory(Members);
  Members = Moved;
  Capacity = NewCapacity;
  MembersOnHeap = true;
}

// Refills the index from the members, replacing its memory only when the size changes. An index in
// the object's own block is abandoned, not freed.
void JsonObject::RebuildIndex(int32_t Size) {
  if (Size != IndexSize) {
    if (IndexOnHeap) FreeMemory(Index);
    Index = Size > 0 ? static_cast<int32_t*>(detail::AllocateHeapJsonBlock(size_t(Size) * sizeof(int32_t))) : nullptr;
    IndexOnHeap = Size > 0;
    IndexSize = Size;
  }
  for (int32_t i = 0; i < IndexSize; ++i) Index[i] = NoMember;
  for (int32_t i = 0; i < Count && Index; ++i) IndexMember(i);
}

// Enters one member at the first free slot from its hash: with 32 slots, hash 37 starts at slot 5
// and goes to 6 if that is taken. It needs a free slot and a name that is not indexed yet.
void JsonObject::IndexMember(int32_t Member) {
  const uint32_t Mask = uint32_t(IndexSize - 1);
  uint32_t Slot = Members[Member].NameHash & Mask;
  while (Index[Slot] != NoMember) Slot = (Slot + 1) & Mask;
  Index[Slot] = Member;
}

void JsonObject::SetStringField(JsonText Name, JsonText Value) { SetField(Name, MakeJsonString(Value)); }
void JsonObject::SetNumberField(JsonText Name, double Value) { SetField(Name, MakeJsonNumber(Value)); }
void JsonObject::SetBoolField(JsonText Name, bool Value) { SetField(Name, MakeJsonBoolean(Value)); }

void JsonObject::SetField(JsonText Name, JsonValueRef Value) {
  const uint32_t Hash = HashJsonName(Name);
  const int32_t Existing = FindIndex(Name, Hash);
  if (Existing != NoMember) {
    // Setting a name again replaces the value in place: the member keeps its position and stored
    // name, and names stay unique within the object.
    Members[Existing].Value = std::move(Value);
    return;
  }
  if (Count == Capacity) GrowMembers();
  ::new (static_cast<void*>(Members + Count)) JsonMember{StoreName(Name), Name.Length, Hash, std::move(Value)};
  ++Count;
  // In an object started empty, the ninth member gives 18 > 0 and builds a 32-slot index over all
  // nine; the seventeenth gives 34 > 32 and moves to 64 slots. The new member is already counted,
  // so the rebuild covers it and IndexMember must not run as well.
  if (2 * Count > IndexSize && Count > LinearSearchLimit) {
    RebuildIndex(IndexSizeFor(Capacity));
  } else if (Index) {
    IndexMember(Count - 1);
  }
}

void JsonObject::Reserve(int32_t Wanted) {
  // Does nothing once there are members, because the new array is allocated without moving
  // anything over. No index is made here; SetField builds it when the count calls for one.
  if (Count > 0 || Wanted <= Capacity) return;
  if (MembersOnHeap) FreeMemory(Members);
  Members = static_cast<JsonMember*>(detail::AllocateHeapJsonBlock(size_t(Wanted) * sizeof(JsonMember)));
  Capacity = Wanted;
  MembersOnHeap = true;
}

// The result points into the member array, so adding or removing a field can invalidate it. The
// stored reference may itself be null, which callers have to check.
const JsonValueRef* JsonObject::FindField(JsonText Name) const {
  if (Count == 0) return nullptr;
  const int32_t At = FindIndex(Name, HashJsonName(Name));
  return At == NoMember ? nullptr : &Members[At].Value;
}

// A missing name, a null reference and a value of another type give the same nullptr. A JSON null
// has its own type, so it too counts as absent when a number or string is asked for.
const JsonValue* JsonObject::GetTypedField(JsonText Name, JsonValueType Type) const {
  const JsonValueRef* Field = FindField(Name);
  if (!Field || !Field->IsValid() || (*Field)->GetType() != Type) return nullptr;
  return Field->Get();
}

bool JsonObject::RemoveField(JsonText Name) {
  if (Count == 0) return false;
  const int32_t At = FindIndex(Name, HashJsonName(Name));
  if (At == NoMember) return false;
  Members[At].~JsonMember();
  // The later members move up as their bytes; the name stays where it was
  // stored until the object goes.
  std::memmove(static_cast<void*>(Members + At), static_cast<const void*>(Members + At + 1),
               size_t(Count - At - 1) * sizeof(JsonMember));
  --Count;
  // Later members have moved down one position, so their index entries are out of date, and
  // clearing a single slot would cut the probe chains running through it. Refilling the whole
  // index makes a removal cost time in proportion to the member count.
  if (Index) RebuildIndex(IndexSize);
  return true;
}

// The typed getters do not convert between JSON types: a member holding the string "12" is refused
// here, although the value itself could be read as a number.
bool JsonObject::TryGetInt32Field(JsonText Name, int32_t& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::Number);
  return Field && Field->TryGetNumber(Out);
}

bool JsonObject::TryGetUInt32Field(JsonText Name, uint32_t& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::Number);
  return Field && Field->TryGetNumber(Out);
}

bool JsonObject::TryGetInt64Field(JsonText Name, int64_t& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::Number);
  return Field && Field->TryGetNumber(Out);
}

bool JsonObject::TryGetNumberField(JsonText Name, double& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::Number);
  return Field && Field->TryGetNumber(Out);
}

bool JsonObject::TryGetStringField(JsonText Name, String& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::String);
  return Field && Field->TryGetString(Out);
}

bool JsonObject::TryGetBoolField(JsonText Name, bool& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::Boolean);
  return Field && Field->TryGetBool(Out);
}

// On success Out points at the list inside the tree, not at a copy, so it is valid only while the
// array value lives.
bool JsonObject::TryGetArrayField(JsonText Name, const JsonValueList*& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::Array);
  return Field && Field->TryGetArray(Out);
}

bool JsonObject::TryGetObjectField(JsonText Name, const JsonObjectRef*& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::Object);
  return Field && Field->TryGetObject(Out);
}

double JsonObject::GetNumberField(JsonText Name) const {
  double Out = 0.0;
  return TryGetNumberField(Name, Out) ? Out : 0.0;
}

String JsonObject::GetStringField(JsonText Name) const {
  String Out;
  TryGetStringField(Name, Out);
  return Out;
}

bool JsonObject::GetBoolField(JsonText Name) const {
  bool Out = false;
  return TryGetBoolField(Name, Out) && Out;
}

const JsonValueList& JsonObject::GetArrayField(JsonText Name) const {
  const JsonValueList* Out = nullptr;
  return TryGetArrayField(Name, Out) && Out ? *Out : EmptyValueList;
}

const JsonObjectRef& JsonObject::GetObjectField(JsonText Name) const {
  const JsonObjectRef* Out = nullptr;
  return TryGetObjectField(Name, Out) && Out ? *Out : NullObjectRef;
}

// Keys come out in member order, and GetValues walks the same members, so entries at equal
// positions belong together as long as the object is not changed between the two calls.
void JsonObject::GetKeys(DynArray<String>& Out) const {
  Out.Empty(Count);
  for (const JsonMember& Member : GetMembers()) Out.Add(Member.GetName().ToString());
}

void JsonObject::GetValues(JsonValueList& Out) const {
  Out.Empty(Count);
  for (const JsonMember& Member : GetMembers()) Out.Add(Member.Value);
}

// ---------------------------------------------------------------------------
// Making values.

JsonObjectRef MakeSharedJsonObject(int32_t MemberCapacity, int32_t NameUnitCapacity, detail::JsonBlockArena* Arena) {
  // Without a member capacity the object gets no storage behind it, and the name capacity is
  // ignored; its first member then allocates a heap array.
  if (MemberCapacity <= 0) return detail::MakeInJsonBlock<JsonObject, JsonObject>(Arena, 0);
  return detail::MakeInJsonBlock<JsonObject, JsonObject>(Arena, JsonObject::StorageBytes(MemberCapacity, NameUnitCapacity),
                                             MemberCapacity, NameUnitCapacity);
}

namespace detail {

namespace {

template <bool InArena>
JsonValueRef MakeJsonObjectValueInBlockOf(JsonBlockArena* Arena, int32_t MemberCapacity, int32_t NameUnitCapacity,
                                          JsonObject*& Object) {
  // The object follows the value directly and the members follow the object, with no padding
  // computed. These conditions ensure that both addresses are correctly aligned.
  static_assert(sizeof(JsonValueObject) % alignof(JsonObject) == 0 && sizeof(JsonObject) % alignof(JsonMember) == 0);
  JsonBlockArena::Chunk* Chunk;
  JsonBlock<JsonValue, InArena>* Block = NewJsonBlock<JsonValue, InArena>(
      Arena, sizeof(JsonValueObject) + sizeof(JsonObject) + JsonObject::StorageBytes(MemberCapacity, NameUnitCapacity),
      Chunk);
  unsigned char* ObjectStorage = static_cast<unsigned char*>(Block->GetStorage()) + sizeof(JsonValueObject);
  // The object is built before the value because the value's constructor takes a reference to it.
  // Object is handed back as a bare pointer for filling, and it lives no longer than the value's
  // block.
  Object = ::new (ObjectStorage) JsonObject(ObjectStorage + sizeof(JsonObject), MemberCapacity, NameUnitCapacity);
  // The object's reference adopts no count of its own: the value's
  // destructor empties it without a release.
  return MakeInBlockStorage<JsonValue, JsonValueObject>(Block, Chunk,
                                                        AdoptSharedRefController<JsonObject, RefMode::Plain>(Object, Block));
}

}  // namespace

JsonValueRef MakeJsonObjectValueInBlock(JsonBlockArena* Arena, int32_t MemberCapacity, int32_t NameUnitCapacity,
                                        JsonObject*& Object) {
  if (Arena) return MakeJsonObjectValueInBlockOf<true>(Arena, MemberCapacity, NameUnitCapacity, Object);
  return MakeJsonObjectValueInBlockOf<false>(nullptr, MemberCapacity, NameUnitCapacity, Object);
}

}  // namespace detail

JsonValueRef MakeSharedJsonNull(detail::JsonBlockArena* Arena) {
  return detail::MakeInJsonBlock<JsonValue, JsonValueNull>(Arena, 0);
}

JsonValueRef MakeJsonString(JsonText Text, detail::JsonBlockArena* Arena) {
  return detail::MakeInJsonBlock<JsonValue, JsonValueString>(Arena, detail::JsonTextStorageBytes(Text), Text);
}

JsonValueRef MakeJsonNumber(double Value, detail::JsonBlockArena* Arena) {
  return detail::MakeInJsonBlock<JsonValue, JsonValueNumber>(Arena, 0, Value);
}

// Keeps the number as it was written, so large integers can later be read without rounding. The
// text is not checked here.
JsonValueRef MakeJsonNumberText(JsonText Text, detail::JsonBlockArena* Arena) {
  return detail::MakeInJsonBlock<JsonValue, JsonValueNumberText>(Arena, detail::JsonTextStorageBytes(Text), Text);
}

JsonValueRef MakeJsonBoolean(bool Value, detail::JsonBlockArena* Arena) {
  return detail::MakeInJsonBlock<JsonValue, JsonValueBoolean>(Arena, 0, Value);
}

JsonValueRef MakeJsonArray(JsonValueList Values, detail::JsonBlockArena* Arena) {
  return detail::MakeInJsonBlock<JsonValue, JsonValueArray>(Arena, 0, std::move(Values));
}

JsonValueRef MakeJsonObjectValue(JsonObjectRef Object, detail::JsonBlockArena* Arena) {
  return detail::MakeInJsonBlock<JsonValue, JsonValueObject>(Arena, 0, std::move(Object));
}

// Copies references, so both lists then share the same values and a change to a value is seen
// through both.
void CopyAssignSharedRefArray(JsonValueList& Destination, const JsonValueList& Source) {
  if (&Destination == &Source) return;
  Destination = Source;
}

// Compares two trees with a list of pending pairs instead of recursion, so deep nesting costs heap
// memory and not stack. Array order matters, while object member order does not.
bool JsonValuesEqual(const JsonValue* A, const JsonValue* B) {
  DynArray<std::pair<const JsonValue*, const JsonValue*>> Pending;
  Pending.Emplace(A, B);
  while (!Pending.IsEmpty()) {
    const auto [Left, Right] = Pending.Pop(false);
    // Two null pointers are equal; a null and a value are not. A null pointer is also different
    // from a value of type Null.
    if (!Left || !Right) {
      if (Left != Right) return false;
      continue;
    }
    if (Left->GetType() != Right->GetType()) return false;
    switch (Left->GetType()) {
      case JsonValueType::None:
      case JsonValueType::Null:
        break;
      case JsonValueType::String: {
        const JsonText* L = Left->GetStoredText();
        const JsonText* R = Right->GetStoredText();
        // Comparing the stored units directly avoids building two strings; the slower form serves
        // values that have no stored text.
        if (L && R ? !(*L == *R) : !(Left->AsString() == Right->AsString())) return false;
        break;
      }
      case JsonValueType::Number: {
        const double L = Left->AsNumber();
        const double R = Right->AsNumber();
        // NaN is treated as equal to NaN, so a tree holding one still equals itself. Numbers are
        // compared as doubles, so 1 and 1.0 kept as text are equal.
        if (!(L == R || (std::isnan(L) && std::isnan(R)))) return false;
        break;
      }
      case JsonValueType::Boolean:
        if (Left->AsBool() != Right->AsBool()) return false;
        break;
      case JsonValueType::Array: {
        const JsonValueList& L = Left->AsArray();
        const JsonValueList& R = Right->AsArray();
        if (L.GetCount() != R.GetCount()) return false;
        for (int32_t i = 0; i < L.GetCount(); ++i) Pending.Emplace(L[i].Get(), R[i].Get());
        break;
      }
      case JsonValueType::Object: {
        const JsonObject* L = Left->AsObject().Get();
        const JsonObject* R = Right->AsObject().Get();
        if (!L || !R) {
          if (L != R) return false;
          break;
        }
        // Names are unique within an object, so equal counts and finding each left name on the
        // right are enough; no search in the other direction is needed.
        if (L->GetCount() != R->GetCount()) return false;
        for (const JsonMember& Member : L->GetMembers()) {
          const JsonValueRef* Other = R->FindField(Member.GetName());
          if (!Other) return false;
          Pending.Emplace(Member.Value.Get(), Other->Get());
        }
        break;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Text forms.

namespace {

// FormatInt64 and FormatFiniteDouble for either kind of output unit (the
// text forms' UTF-16 units, a UTF-8 writer's bytes: the digits are ASCII).
template <typename Unit>
int32_t FormatInt64Into(int64_t Value, Unit* Out) {
  // Two digits at a time from the end, written straight into place.
  static constexpr char Pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // The table needs 10^19 because a 64-bit magnitude gives the estimate 64 * 1233 >> 12 = 19.
  static constexpr uint64_t PowersOfTen[20] = {1ull,
                                               10ull,
                                               100ull,
                                               1000ull,
                                               10000ull,
                                               100000ull,
                                               1000000ull,
                                               10000000ull,
                                               100000000ull,
                                               1000000000ull,
                                               10000000000ull,
                                               100000000000ull,
                                               1000000000000ull,
                                               10000000000000ull,
                                               100000000000000ull,
                                               1000000000000000ull,
                                               10000000000000000ull,
                                               100000000000000000ull,
                                               1000000000000000000ull,
                                               10000000000000000000ull};
  // Negating in unsigned arithmetic also handles the smallest value, whose positive counterpart
  // does not fit int64_t.
  uint64_t Magnitude = Value < 0 ? 0 - uint64_t(Value) : uint64_t(Value);
  // The count of digits from the bit length (log10 2 is about 1233 / 4096),
  // one compare correcting it, instead of a compare per digit.
  const int32_t Bits = 64 - __builtin_clzll(Magnitude | 1);
  // 999 and 1000 both have 10 bits and give the estimate 3; 999 is below 10^3 and gets 3 digits,
  // 1000 gets 4. Setting the lowest bit makes 0 count as one digit and keeps the leading-zero
  // count defined.
  const int32_t Estimate = (Bits * 1233) >> 12;
  const int32_t Digits = Estimate + 1 - ((Magnitude | 1) < PowersOfTen[Estimate] ? 1 : 0);
  int32_t Count = 0;
  if (Value < 0) Out[Count++] = Unit('-');
  Count += Digits;
  // The length is known, so digits are filled in backwards: for -1234 the sign takes the first
  // place, then "34" and "12" are written from the end.
  Unit* Back = Out + Count;
  while (Magnitude >= 100) {
    const uint32_t Pair = uint32_t(Magnitude % 100) * 2;
    Magnitude /= 100;
    *--Back = Unit(Pairs[Pair + 1]);
    *--Back = Unit(Pairs[Pair]);
  }
  // One or two digits remain. A single one is written alone, so 7 does not become "07".
  if (Magnitude >= 10) {
    *--Back = Unit(Pairs[Magnitude * 2 + 1]);
    *--Back = Unit(Pairs[Magnitude * 2]);
  } else {
    *--Back = Unit('0' + Magnitude);
  }
  return Count;
}

template <typename Unit>
int32_t FormatFiniteDoubleInto(double Value, Unit* Out) {
  // Whole numbers below 1e15 are written as plain digits, where the shortest form could be an
  // exponent, such as 1e+05 for 100000. Negative zero is kept out because the integer conversion
  // would drop its sign.
  if (Value == std::trunc(Value) && std::fabs(Value) < 1e15 && !(Value == 0.0 && std::signbit(Value))) {
    return FormatInt64Into(int64_t(Value), Out);
  }
  char Buffer[32];
  // Without a format or precision, to_chars gives the shortest text that reads back as the same
  // double; at most 24 characters, so 32 are enough.
  const std::to_chars_result Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
  const int32_t Count = int32_t(Result.ptr - Buffer);
  for (int32_t i = 0; i < Count; ++i) Out[i] = Unit(uint8_t(Buffer[i]));
  return Count;
}

}  // namespace

// These write no closing zero, so the caller must use the returned count. The longest 64-bit
// result is 20 units, the sign included.
int32_t FormatInt64(int64_t Value, char16_t* Out) { return FormatInt64Into(Value, Out); }
int32_t FormatInt64(int64_t Value, char* Out) { return FormatInt64Into(Value, Out); }
int32_t FormatFiniteDouble(double Value, char16_t* Out) { return FormatFiniteDoubleInto(Value, Out); }
int32_t FormatFiniteDouble(double Value, char* Out) { return FormatFiniteDoubleInto(Value, Out); }

// NaN and the infinities are handled first because the formatter expects a finite value. The words
// used for them are not JSON numbers.
String DoubleToText(double Value) {
  if (std::isnan(Value)) return String(u"nan");
  if (std::isinf(Value)) return String(Value < 0 ? u"-inf" : u"inf");
  char16_t Units[32];
  return String(Units, FormatFiniteDouble(Value, Units));
}

String ValueToText64(int64_t Value) {
  char16_t Units[24];
  return String(Units, FormatInt64(Value, Units));
}

int64_t TextToValue64(const String& Text) { return WideToInt64(Text.GetText()); }
