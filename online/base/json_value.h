#pragma once
// The JSON value tree: reference-counted values and objects, the host's
// JSON object model on them (typed field reads, keys and values), and the
// conversions every value class answers.
//
// Values are immutable once made and are held through JsonValueRef, a
// SharedRef with plain counts: a tree is used by one thread at a time. Each
// value and each JsonObject lives in one heap block with its counts.
//
// Conversions (TryGet...): each class answers what its content means as a
// text, a boolean, a number of a given width, an array or an object, and
// says whether that was meaningful; the out value is left untouched when a
// class has no such conversion. Text-to-number conversions of string values
// check a zero result against the text, so that "0" gives 0 and true while
// "abc" gives 0 and false.
//
// Objects: a JsonObject maps member names (String, compared code unit by
// code unit, hashed ignoring case) to values. Setting a name that is there
// replaces its value in place. Keys and values come out in the slot order of
// the map, which is the order members were first added while none is
// removed. A null JsonValueRef may be stored; readers of fields treat it as
// missing.
#include <cstdint>
#include <cstring>

#include "launch/containers/dyn_array.h"
#include "launch/containers/hash_map.h"
#include "launch/containers/shared_ref.h"
#include "launch/containers/string.h"

enum class JsonValueType : int32_t {
  None = 0,
  Null = 1,
  String = 2,
  Number = 3,
  Boolean = 4,
  Array = 5,
  Object = 6,
};

class JsonValue;
class JsonObject;
using JsonValueRef = SharedRef<JsonValue, RefMode::Plain>;
using JsonObjectRef = SharedRef<JsonObject, RefMode::Plain>;
// The elements of an array value: a DynArray with room for two elements
// inside the value itself, since most arrays of documents are that short
// (pairs of coordinates, small lists); longer ones live on the heap.
inline constexpr int32_t JsonInlineArrayElements = 2;
using JsonValueList = InlineDynArray<JsonValueRef, JsonInlineArrayElements>;

// Which of this file's classes a value is (Other for classes of other
// code): lets readers of a tree take the direct path without a virtual call.
enum class JsonStorage : uint8_t { Other, Null, String, Number, NumberText, Boolean, Array, Object };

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
  virtual const String* GetStoredText() const { return nullptr; }

 protected:
  explicit JsonValue(JsonValueType Type, JsonStorage Storage = JsonStorage::Other) : Type(Type), Storage(Storage) {}

 private:
  JsonValueType Type;
  JsonStorage Storage;
};

class JsonValueNull final : public JsonValue {
 public:
  JsonValueNull() : JsonValue(JsonValueType::Null, JsonStorage::Null) {}
};

class JsonValueString final : public JsonValue {
 public:
  explicit JsonValueString(String Text) : JsonValue(JsonValueType::String, JsonStorage::String), Text(std::move(Text)) {}
  const String& GetText() const { return Text; }
  const String* GetStoredText() const override { return &Text; }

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
  String Text;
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
  explicit JsonValueNumberText(String Text)
      : JsonValue(JsonValueType::Number, JsonStorage::NumberText), Text(std::move(Text)) {}
  const String& GetText() const { return Text; }
  const String* GetStoredText() const override { return &Text; }

  bool TryGetString(String& Out) const override;
  bool TryGetNumber(double& Out) const override;
  bool TryGetNumber(int32_t& Out) const override;
  bool TryGetNumber(uint32_t& Out) const override;
  bool TryGetNumber(int64_t& Out) const override;
  bool TryGetNumber(uint64_t& Out) const override;

 private:
  String Text;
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
  const JsonValueList& GetValues() const { return Values; }

  bool TryGetArray(const JsonValueList*& Out) const override;

 private:
  JsonValueList Values;
};

class JsonValueObject final : public JsonValue {
 public:
  // A null object reference becomes a new empty object: a value of type
  // Object always holds an object.
  explicit JsonValueObject(JsonObjectRef Object);
  const JsonObjectRef& GetObject() const { return Object; }

  bool TryGetObject(const JsonObjectRef*& Out) const override;

 private:
  JsonObjectRef Object;
};

// Member names are compared code unit by code unit; their hash (which only
// places members in buckets, never orders them) reads the units eight bytes
// at a time.
struct JsonMemberKeyFuncs {
  using KeyType = String;
  static const String& GetSetKey(const HashMapPair<String, JsonValueRef>& Pair) { return Pair.Key; }
  static bool Matches(const String& A, const String& B) {
    return A.GetLength() == B.GetLength() &&
           std::memcmp(A.GetText(), B.GetText(), size_t(A.GetLength()) * sizeof(char16_t)) == 0;
  }
  static uint32_t HashKey(const String& Key);
};

class JsonObject {
 public:
  using MemberMap = HashMap<String, JsonValueRef, JsonMemberKeyFuncs>;

  JsonObject() = default;
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // Stores Value under Name, replacing the value of an existing member.
  void SetField(const String& Name, JsonValueRef Value);
  void SetField(String&& Name, JsonValueRef Value);
  // The member's value, or null when missing.
  const JsonValueRef* FindField(const String& Name) const;
  const JsonValueRef* FindField(const char16_t* Name) const;
  bool HasField(const char16_t* Name) const { return FindField(Name) != nullptr; }
  // The member when it exists, is not null and has the Type.
  const JsonValue* GetTypedField(const char16_t* Name, JsonValueType Type) const;
  bool RemoveField(const char16_t* Name);
  // Makes room for Count members (an empty object only).
  void Reserve(int32_t Count) {
    if (Members.IsEmpty()) Members.Empty(Count);
  }
  int32_t GetCount() const { return Members.GetCount(); }
  const MemberMap& GetMembers() const { return Members; }

  // Typed field readers: false (Out untouched) when the member is missing,
  // null or not of the type named (a number for the numeric ones).
  bool TryGetInt32Field(const char16_t* Name, int32_t& Out) const;
  bool TryGetUInt32Field(const char16_t* Name, uint32_t& Out) const;
  bool TryGetInt64Field(const char16_t* Name, int64_t& Out) const;
  bool TryGetNumberField(const char16_t* Name, double& Out) const;
  bool TryGetStringField(const char16_t* Name, String& Out) const;
  bool TryGetBoolField(const char16_t* Name, bool& Out) const;
  bool TryGetArrayField(const char16_t* Name, const JsonValueList*& Out) const;
  bool TryGetObjectField(const char16_t* Name, const JsonObjectRef*& Out) const;
  // The same with a neutral answer for a missing or mistyped member.
  double GetNumberField(const char16_t* Name) const;
  String GetStringField(const char16_t* Name) const;
  bool GetBoolField(const char16_t* Name) const;
  const JsonValueList& GetArrayField(const char16_t* Name) const;
  const JsonObjectRef& GetObjectField(const char16_t* Name) const;

  // Empties Out, sizes it for the member count and appends every member's
  // name or value in slot order.
  void GetKeys(DynArray<String>& Out) const;
  void GetValues(JsonValueList& Out) const;

 private:
  MemberMap Members;
};

JsonObjectRef MakeSharedJsonObject();
JsonValueRef MakeSharedJsonNull();
JsonValueRef MakeJsonString(const String& Text);
JsonValueRef MakeJsonNumber(double Value);
JsonValueRef MakeJsonNumberText(const String& Text);
JsonValueRef MakeJsonBoolean(bool Value);
JsonValueRef MakeJsonArray(JsonValueList Values);
JsonValueRef MakeJsonObjectValue(JsonObjectRef Object);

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
// The same text of a finite double into Out (at least 32 units); returns the
// count of units.
int32_t FormatFiniteDouble(double Value, char16_t* Out);
// ValueToText64 / TextToValue64: a 64-bit value as its decimal digits and
// back (TextToValue64 reads an optional sign and decimal digits, saturating,
// and 0 for text without digits).
String ValueToText64(int64_t Value);
int64_t TextToValue64(const String& Text);
