#pragma once
// The JSON value tree: reference-counted values and objects, the host's
// JSON object model on them (typed field reads, keys and values), and the
// conversions every value class answers.
//
// Values are immutable once made and are held through JsonValueRef, a
// SharedRef with plain counts: a tree is used by one thread at a time.
//
// Conversions (TryGet...): each class answers what its content means as a
// text, a boolean, a number of a given width, an array or an object, and
// says whether that was meaningful; the out value is left untouched when a
// class has no such conversion. Text-to-number conversions of string values
// check a zero result against the text, so that "0" gives 0 and true while
// "abc" gives 0 and false.
//
// Objects: a JsonObject maps member names (compared code unit by code
// unit) to values. Setting a name that is there replaces its value in place;
// members keep the order in which they were first added (removing one moves
// the later ones up). A null JsonValueRef may be stored; readers of fields
// treat it as missing.
//
// Memory: each value and each object is one block (json_block_arena.h); a
// string keeps its units and an object its member table and names in that
// block, so reading a tree allocates no memory per text or member. A nested
// object read from text shares one block, and its counts, with its object
// value: a reference to either keeps both.
#include <cstdint>
#include <cstring>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"

enum class JsonValueType : int32_t {
  None = 0,
  Null = 1,
  String = 2,
  Number = 3,
  Boolean = 4,
  Array = 5,
  Object = 6,
};

// The entries of the reader's and the writer's nesting stacks: the type of
// each container still open.
inline constexpr int32_t JsonObjectEntry = int32_t(JsonValueType::Object);
inline constexpr int32_t JsonArrayEntry = int32_t(JsonValueType::Array);

class JsonValue;
class JsonObject;
using JsonValueRef = SharedRef<JsonValue, RefMode::Plain>;
using JsonObjectRef = SharedRef<JsonObject, RefMode::Plain>;
// The elements of an array value: a DynArray with room for two elements
// inside the value itself, since most arrays of documents are that short
// (pairs of coordinates, small lists); longer ones live on the heap.
inline constexpr int32_t JsonInlineArrayElements = 2;
using JsonValueList = InlineDynArray<JsonValueRef, JsonInlineArrayElements>;

// A text of the tree (a string value, a number's text, a member name): Length
// code units at Units. A view: it does not own the units. The texts a tree
// stores are followed by a zero unit; a text passed in need not be.
struct JsonText {
  const char16_t* Units = SharedEmptyText;
  int32_t Length = 0;

  JsonText() = default;
  JsonText(const char16_t* TextUnits, int32_t TextLength) : Units(TextUnits), Length(TextLength) {}
  // A zero-terminated text (null reads as empty).
  JsonText(const char16_t* Text);  // NOLINT: texts convert like literals
  JsonText(const String& Text) : Units(Text.GetText()), Length(Text.GetLength()) {}  // NOLINT: a view of it

  bool IsEmpty() const { return Length == 0; }
  String ToString() const { return String(Units, Length); }
  friend bool operator==(JsonText A, JsonText B) {
    return A.Length == B.Length && std::memcmp(A.Units, B.Units, size_t(A.Length) * sizeof(char16_t)) == 0;
  }
};

namespace detail {
struct JsonBlockAccess;
}  // namespace detail

// Which of this file's classes a value is (Other for classes of other
// code): lets readers of a tree take the direct path without a virtual call.
enum class JsonStorage : uint8_t { Other, Null, String, Number, NumberText, Boolean, Array, Object, EmptyArray };

class JsonValue {
 public:
  virtual ~JsonValue() = default;
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;

  JsonValueType GetType() const { return Type; }
  JsonStorage GetStorage() const { return Storage; }
  bool IsNull() const { return Type == JsonValueType::Null || Type == JsonValueType::None; }

  // Conversions; false (Out untouched) where a class offers none.
  virtual bool TryGetString(String& Out) const;
  virtual bool TryGetBool(bool& Out) const;
  virtual bool TryGetNumber(double& Out) const;
  virtual bool TryGetNumber(float& Out) const;
  virtual bool TryGetNumber(int8_t& Out) const;
  virtual bool TryGetNumber(uint8_t& Out) const;
  virtual bool TryGetNumber(int16_t& Out) const;
  virtual bool TryGetNumber(uint16_t& Out) const;
  virtual bool TryGetNumber(int32_t& Out) const;
  virtual bool TryGetNumber(uint32_t& Out) const;
  virtual bool TryGetNumber(int64_t& Out) const;
  virtual bool TryGetNumber(uint64_t& Out) const;
  virtual bool TryGetArray(const JsonValueList*& Out) const;
  virtual bool TryGetObject(const JsonObjectRef*& Out) const;

  // The host's reads of a value whose type the caller tested first. A value
  // of another type answers a neutral result (0, an empty text, false, an
  // empty array, a null object) instead of failing.
  double AsNumber() const;
  String AsString() const;
  bool AsBool() const;
  const JsonValueList& AsArray() const;
  const JsonObjectRef& AsObject() const;

  // The text a string value holds, or the text a number kept as text holds;
  // null for every other value. Lets readers of a tree look at the text
  // without copying it.
  virtual const JsonText* GetStoredText() const { return nullptr; }

 protected:
  explicit JsonValue(JsonValueType Type, JsonStorage Storage = JsonStorage::Other) : Type(Type), Storage(Storage) {}

 private:
  friend struct detail::JsonBlockAccess;
  JsonValueType Type;
  JsonStorage Storage;
  // Made in an arena's JsonBlock (json_block_arena.h), which lies right
  // before it, ChunkOffset units of 8 bytes from its chunk's start.
  bool InArenaBlock = false;
  uint16_t ChunkOffset = 0;
};

class JsonValueNull final : public JsonValue {
 public:
  JsonValueNull() : JsonValue(JsonValueType::Null, JsonStorage::Null) {}
};

// The text of a string value, or of a number kept as text, is copied into
// Storage: (Length + 1) units of memory that live as long as the value (the
// trailing memory of its block, see MakeJsonString).
class JsonValueString final : public JsonValue {
 public:
  JsonValueString(void* Storage, JsonText Source);
  const JsonText& GetText() const { return Text; }
  const JsonText* GetStoredText() const override { return &Text; }

  bool TryGetString(String& Out) const override;
  bool TryGetBool(bool& Out) const override;
  bool TryGetNumber(double& Out) const override;
  bool TryGetNumber(float& Out) const override;
  bool TryGetNumber(int8_t& Out) const override;
  bool TryGetNumber(uint8_t& Out) const override;
  bool TryGetNumber(int16_t& Out) const override;
  bool TryGetNumber(uint16_t& Out) const override;
  bool TryGetNumber(int32_t& Out) const override;
  bool TryGetNumber(uint32_t& Out) const override;
  bool TryGetNumber(int64_t& Out) const override;
  bool TryGetNumber(uint64_t& Out) const override;

 private:
  JsonText Text;
};

class JsonValueNumber final : public JsonValue {
 public:
  explicit JsonValueNumber(double Value) : JsonValue(JsonValueType::Number, JsonStorage::Number), Value(Value) {}
  double GetValue() const { return Value; }

  bool TryGetString(String& Out) const override;
  bool TryGetBool(bool& Out) const override;
  bool TryGetNumber(double& Out) const override;

 private:
  double Value;
};

// A number kept as the text it was read from (the reader's flag bit 0).
class JsonValueNumberText final : public JsonValue {
 public:
  JsonValueNumberText(void* Storage, JsonText Source);
  const JsonText& GetText() const { return Text; }
  const JsonText* GetStoredText() const override { return &Text; }

  bool TryGetString(String& Out) const override;
  bool TryGetNumber(double& Out) const override;
  bool TryGetNumber(int32_t& Out) const override;
  bool TryGetNumber(uint32_t& Out) const override;
  bool TryGetNumber(int64_t& Out) const override;
  bool TryGetNumber(uint64_t& Out) const override;

 private:
  JsonText Text;
};

class JsonValueBoolean final : public JsonValue {
 public:
  explicit JsonValueBoolean(bool Value) : JsonValue(JsonValueType::Boolean, JsonStorage::Boolean), Value(Value) {}
  bool GetValue() const { return Value; }

  bool TryGetString(String& Out) const override;
  bool TryGetBool(bool& Out) const override;
  bool TryGetNumber(double& Out) const override;

 private:
  bool Value;
};

class JsonValueArray final : public JsonValue {
 public:
  JsonValueArray() : JsonValue(JsonValueType::Array, JsonStorage::Array) {}
  // Copies the array (one more reference per element).
  explicit JsonValueArray(const JsonValueList& Values)
      : JsonValue(JsonValueType::Array, JsonStorage::Array), Values(Values) {}
  // Takes the elements over.
  explicit JsonValueArray(JsonValueList&& Values)
      : JsonValue(JsonValueType::Array, JsonStorage::Array), Values(std::move(Values)) {}
  // Takes Count elements at Taken over (leaving them empty).
  JsonValueArray(JsonValueRef* Taken, int32_t Count);
  ~JsonValueArray() override;
  const JsonValueList& GetValues() const { return Values; }

  bool TryGetArray(const JsonValueList*& Out) const override;

 private:
  JsonValueList Values;
};

// An array without elements, as the reader makes them (most arrays of some
// documents are empty): its elements are the one shared empty list, so the
// value is a third of the size of a JsonValueArray and owns nothing.
class JsonValueEmptyArray final : public JsonValue {
 public:
  JsonValueEmptyArray() : JsonValue(JsonValueType::Array, JsonStorage::EmptyArray) {}

  bool TryGetArray(const JsonValueList*& Out) const override;
};

class JsonValueObject final : public JsonValue {
 public:
  // A null object reference becomes a new empty object: a value of type
  // Object always holds an object.
  explicit JsonValueObject(JsonObjectRef Object);
  ~JsonValueObject() override;
  const JsonObjectRef& GetObject() const { return Object; }

  bool TryGetObject(const JsonObjectRef*& Out) const override;

 private:
  JsonObjectRef Object;
};

// The hash of a member name (it places members in an object's index and is
// compared before the names are).
uint32_t HashJsonName(JsonText Name);

// One member of an object.
struct JsonMember {
  const char16_t* NameUnits;
  int32_t NameLength;
  uint32_t NameHash;
  JsonValueRef Value;

  JsonText GetName() const { return JsonText(NameUnits, NameLength); }
};

class JsonObject {
 public:
  // An empty object; its members and names go to the heap as they come.
  JsonObject() = default;
  // An object with room for MemberCapacity members, whose names take
  // NameUnitCapacity units in all (each name's terminator included), in
  // Storage: StorageBytes(...) of memory that outlives the object (the
  // trailing memory of its block). Members beyond that go to the heap.
  JsonObject(void* Storage, int32_t MemberCapacity, int32_t NameUnitCapacity);
  static size_t StorageBytes(int32_t MemberCapacity, int32_t NameUnitCapacity);
  ~JsonObject();
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // Stores Value under Name (copied), replacing the value of an existing
  // member.
  void SetField(JsonText Name, JsonValueRef Value);
  // SetField with a new string, number or boolean value.
  void SetStringField(JsonText Name, JsonText Value);
  void SetNumberField(JsonText Name, double Value);
  void SetBoolField(JsonText Name, bool Value);
  // The member's value, or null when missing (valid until the object
  // changes).
  const JsonValueRef* FindField(JsonText Name) const;
  bool HasField(JsonText Name) const { return FindField(Name) != nullptr; }
  // The member when it exists, is not null and has the Type.
  const JsonValue* GetTypedField(JsonText Name, JsonValueType Type) const;
  bool RemoveField(JsonText Name);
  // Makes room for Count members (an empty object only).
  void Reserve(int32_t Count);
  int32_t GetCount() const { return Count; }

  // The members in order, for range-for loops.
  struct MemberRange {
    const JsonMember* Begin;
    const JsonMember* End;
    const JsonMember* begin() const { return Begin; }
    const JsonMember* end() const { return End; }
  };
  MemberRange GetMembers() const { return MemberRange{Members, Members + Count}; }

  // Typed field readers: false (Out untouched) when the member is missing,
  // null or not of the type named (a number for the numeric ones).
  bool TryGetInt32Field(JsonText Name, int32_t& Out) const;
  bool TryGetUInt32Field(JsonText Name, uint32_t& Out) const;
  bool TryGetInt64Field(JsonText Name, int64_t& Out) const;
  bool TryGetNumberField(JsonText Name, double& Out) const;
  bool TryGetStringField(JsonText Name, String& Out) const;
  bool TryGetBoolField(JsonText Name, bool& Out) const;
  bool TryGetArrayField(JsonText Name, const JsonValueList*& Out) const;
  bool TryGetObjectField(JsonText Name, const JsonObjectRef*& Out) const;
  // The same with a neutral answer for a missing or mistyped member.
  double GetNumberField(JsonText Name) const;
  String GetStringField(JsonText Name) const;
  bool GetBoolField(JsonText Name) const;
  const JsonValueList& GetArrayField(JsonText Name) const;
  const JsonObjectRef& GetObjectField(JsonText Name) const;

  // Empties Out, sizes it for the member count and appends every member's
  // name or value in order.
  void GetKeys(DynArray<String>& Out) const;
  void GetValues(JsonValueList& Out) const;

 private:
  struct NamePage;

  int32_t FindIndex(JsonText Name, uint32_t Hash) const;
  const char16_t* StoreName(JsonText Name);
  void GrowMembers();
  void RebuildIndex(int32_t Size);
  void IndexMember(int32_t Member);

  // Members [0, Count) of Capacity; on the heap when MembersOnHeap, else in
  // the storage given at construction.
  JsonMember* Members = nullptr;
  int32_t Count = 0;
  int32_t Capacity = 0;
  // Larger objects keep an index: IndexSize (a power of two, at least twice
  // the members) slots of member numbers, -1 for none.
  int32_t* Index = nullptr;
  int32_t IndexSize = 0;
  bool MembersOnHeap = false;
  bool IndexOnHeap = false;
  // Room for names in the storage given at construction, then heap pages.
  char16_t* NameArea = nullptr;
  int32_t NameAreaLeft = 0;
  NamePage* Pages = nullptr;
};

namespace detail {
class JsonBlockArena;
}

// The makers of values and objects, each one block from Arena (a tree being
// read, json_block_arena.h) or, without one, from the heap. An object made
// with room for MemberCapacity members and NameUnitCapacity units of names
// (their terminators included) keeps them in its own block.
JsonObjectRef MakeSharedJsonObject(int32_t MemberCapacity = 0, int32_t NameUnitCapacity = 0,
                                   detail::JsonBlockArena* Arena = nullptr);
JsonValueRef MakeSharedJsonNull(detail::JsonBlockArena* Arena = nullptr);
JsonValueRef MakeJsonString(JsonText Text, detail::JsonBlockArena* Arena = nullptr);
JsonValueRef MakeJsonNumber(double Value, detail::JsonBlockArena* Arena = nullptr);
JsonValueRef MakeJsonNumberText(JsonText Text, detail::JsonBlockArena* Arena = nullptr);
JsonValueRef MakeJsonBoolean(bool Value, detail::JsonBlockArena* Arena = nullptr);
JsonValueRef MakeJsonArray(JsonValueList Values, detail::JsonBlockArena* Arena = nullptr);
JsonValueRef MakeJsonObjectValue(JsonObjectRef Object, detail::JsonBlockArena* Arena = nullptr);

// Replaces Destination's references with Source's (one more reference each);
// assigning an array to itself does nothing.
void CopyAssignSharedRefArray(JsonValueList& Destination, const JsonValueList& Source);

// Deep equality of two values (numbers by value, objects by member set,
// arrays element by element); two null references are equal. Iterative:
// safe for trees of any depth.
bool JsonValuesEqual(const JsonValue* A, const JsonValue* B);

// The host's text forms of values.
// DoubleToText: the shortest text that reads back as the same double
// ("0.1", "1e+300", "-0"), whole numbers below 10^15 in plain digits
// ("100000"); infinities and not-a-number as "inf", "-inf", "nan".
String DoubleToText(double Value);
// The same text of a finite double into Out (at least 32 units, or bytes of
// UTF-8: the text is ASCII); returns the count of units.
int32_t FormatFiniteDouble(double Value, char16_t* Out);
int32_t FormatFiniteDouble(double Value, char* Out);
// The decimal digits of Value (a minus sign first when negative) into Out
// (at least 20 units or bytes); returns the count.
int32_t FormatInt64(int64_t Value, char16_t* Out);
int32_t FormatInt64(int64_t Value, char* Out);
// ValueToText64 / TextToValue64: a 64-bit value as its decimal digits and
// back (TextToValue64 reads an optional sign and decimal digits, saturating,
// and 0 for text without digits).
String ValueToText64(int64_t Value);
int64_t TextToValue64(const String& Text);
