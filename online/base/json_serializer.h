#pragma once
// The named-field JSON serializer: one routine per record
// (JsonSerializable::Serialize) names each field and hands a reference to
// it; the serializer it is given decides the direction.
//
// JsonFieldWriter writes each named field as a member through a JsonWriter,
// in the compact or the pretty layout. JsonFieldReader looks each name up in
// a JsonObject and, when the member exists, is not null and has the JSON
// type the field needs, sets the field from it; a missing or mistyped member
// leaves the field as it is, so a record keeps its defaults for what a
// document does not carry. Reading arrays appends to what the field holds;
// reading maps adds entries, replacing those whose key is already there.
// Numbers read into integer fields are truncated toward zero; a number
// outside the field's range leaves a scalar field unchanged and is clamped
// into an array or map element.
//
// A 64-bit field written as text (SerializeTextCoded64) is left out when it
// is 0 or negative, and read back only from a non-empty string.
#include <cstdint>

#include "host/text/display_text.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"
#include "online/base/json_value.h"
#include "online/base/json_writer.h"

// String-keyed maps used as fields. Add (HashMap::Add) stores a key and a
// value, replacing the value of an equal key.
using StringInt32Map = HashMap<String, int32_t>;
using StringFloatMap = HashMap<String, float>;
using StringInt64Map = HashMap<String, int64_t>;
using StringMap = HashMap<String, String>;
using StringKeyMap8 = HashMap<String, uint64_t>;

class JsonFieldSerializer {
 public:
  virtual ~JsonFieldSerializer() = default;

  // True for the reader.
  virtual bool IsLoading() const = 0;
  // The object being read (a null reference for the writers).
  virtual const JsonObjectRef& GetJsonObject() const = 0;

  virtual void StartObject() = 0;
  virtual void StartObject(const char16_t* Name) = 0;
  virtual void EndObject() = 0;
  virtual void StartArray() = 0;
  virtual void StartArray(const char16_t* Name) = 0;
  virtual void EndArray() = 0;

  virtual void SerializeInt32(const char16_t* Name, int32_t& Value) = 0;
  virtual void SerializeUInt32(const char16_t* Name, uint32_t& Value) = 0;
  virtual void SerializeFloat(const char16_t* Name, float& Value) = 0;
  virtual void SerializeDouble(const char16_t* Name, double& Value) = 0;
  virtual void SerializeTextCoded64(const char16_t* Name, int64_t& Value) = 0;
  virtual void SerializeString(const char16_t* Name, String& Value) = 0;
  virtual void SerializeDisplayText(const char16_t* Name, DisplayText& Value) = 0;
  virtual void SerializeInt64(const char16_t* Name, int64_t& Value) = 0;
  virtual void SerializeBool(const char16_t* Name, bool& Value) = 0;
  virtual void SerializeInt32Array(const char16_t* Name, DynArray<int32_t>& Values) = 0;
  virtual void SerializeStringArray(const char16_t* Name, DynArray<String>& Values) = 0;
  // An unnamed array of strings (an element of an enclosing array).
  virtual void SerializeStringArray(DynArray<String>& Values) = 0;
  virtual void SerializeInt32Map(const char16_t* Name, StringInt32Map& Map) = 0;
  virtual void SerializeFloatMap(const char16_t* Name, StringFloatMap& Map) = 0;
  virtual void SerializeInt64Map(const char16_t* Name, StringInt64Map& Map) = 0;
  virtual void SerializeStringMap(const char16_t* Name, StringMap& Map) = 0;
  // Reading only: every member of the named object whose value converts to
  // text (numbers and booleans too).
  virtual void SerializeConvertibleTextMap(const char16_t* Name, StringMap& Map) = 0;
  // Reading only: every member of the object being read that converts to
  // text.
  virtual void ReadMembersAsText(StringMap& Map) = 0;
};

class JsonFieldWriter : public JsonFieldSerializer {
 public:
  JsonFieldWriter(JsonWriterRef Writer, JsonLayout Layout) : Writer(std::move(Writer)), Layout(Layout) {}

  bool IsLoading() const override { return false; }
  const JsonObjectRef& GetJsonObject() const override;

  void StartObject() override;
  void StartObject(const char16_t* Name) override;
  void EndObject() override;
  void StartArray() override;
  void StartArray(const char16_t* Name) override;
  void EndArray() override;

  void SerializeInt32(const char16_t* Name, int32_t& Value) override;
  void SerializeUInt32(const char16_t* Name, uint32_t& Value) override;
  void SerializeFloat(const char16_t* Name, float& Value) override;
  void SerializeDouble(const char16_t* Name, double& Value) override;
  void SerializeTextCoded64(const char16_t* Name, int64_t& Value) override;
  void SerializeString(const char16_t* Name, String& Value) override;
  void SerializeDisplayText(const char16_t* Name, DisplayText& Value) override;
  void SerializeInt64(const char16_t* Name, int64_t& Value) override;
  void SerializeBool(const char16_t* Name, bool& Value) override;
  void SerializeInt32Array(const char16_t* Name, DynArray<int32_t>& Values) override;
  void SerializeStringArray(const char16_t* Name, DynArray<String>& Values) override;
  void SerializeStringArray(DynArray<String>& Values) override;
  void SerializeInt32Map(const char16_t* Name, StringInt32Map& Map) override;
  void SerializeFloatMap(const char16_t* Name, StringFloatMap& Map) override;
  void SerializeInt64Map(const char16_t* Name, StringInt64Map& Map) override;
  void SerializeStringMap(const char16_t* Name, StringMap& Map) override;
  void SerializeConvertibleTextMap(const char16_t*, StringMap&) override {}
  void ReadMembersAsText(StringMap&) override {}

  JsonWriter& GetWriter() const { return *Writer; }

 private:
  JsonWriterRef Writer;
  JsonLayout Layout;
};

// The two layouts of the writer.
class JsonFieldWriterCompact final : public JsonFieldWriter {
 public:
  explicit JsonFieldWriterCompact(JsonWriterRef Writer) : JsonFieldWriter(std::move(Writer), JsonLayout::Compact) {}
};
class JsonFieldWriterPretty final : public JsonFieldWriter {
 public:
  explicit JsonFieldWriterPretty(JsonWriterRef Writer) : JsonFieldWriter(std::move(Writer), JsonLayout::Pretty) {}
};

class JsonFieldReader final : public JsonFieldSerializer {
 public:
  explicit JsonFieldReader(JsonObjectRef Object) : Object(std::move(Object)) {}

  bool IsLoading() const override { return true; }
  const JsonObjectRef& GetJsonObject() const override { return Object; }

  void StartObject() override {}
  void StartObject(const char16_t*) override {}
  void EndObject() override {}
  void StartArray() override {}
  void StartArray(const char16_t*) override {}
  void EndArray() override {}

  void SerializeInt32(const char16_t* Name, int32_t& Value) override;
  void SerializeUInt32(const char16_t* Name, uint32_t& Value) override;
  void SerializeFloat(const char16_t* Name, float& Value) override;
  void SerializeDouble(const char16_t* Name, double& Value) override;
  void SerializeTextCoded64(const char16_t* Name, int64_t& Value) override;
  void SerializeString(const char16_t* Name, String& Value) override;
  void SerializeDisplayText(const char16_t* Name, DisplayText& Value) override;
  void SerializeInt64(const char16_t* Name, int64_t& Value) override;
  void SerializeBool(const char16_t* Name, bool& Value) override;
  void SerializeInt32Array(const char16_t* Name, DynArray<int32_t>& Values) override;
  void SerializeStringArray(const char16_t* Name, DynArray<String>& Values) override;
  void SerializeStringArray(DynArray<String>&) override {}
  void SerializeInt32Map(const char16_t* Name, StringInt32Map& Map) override;
  void SerializeFloatMap(const char16_t* Name, StringFloatMap& Map) override;
  void SerializeInt64Map(const char16_t* Name, StringInt64Map& Map) override;
  void SerializeStringMap(const char16_t* Name, StringMap& Map) override;
  void SerializeConvertibleTextMap(const char16_t* Name, StringMap& Map) override;
  void ReadMembersAsText(StringMap& Map) override;

 private:
  // The member when it exists, is not null and has Type.
  const JsonValue* Find(const char16_t* Name, JsonValueType Type) const;

  JsonObjectRef Object;
};

class JsonSerializable {
 public:
  virtual ~JsonSerializable() = default;

  // The record's own fields. With InsideOpenObject false the record opens
  // and closes its own object; with true its fields go into the object that
  // is already open.
  virtual bool Serialize(JsonFieldSerializer& Serializer, bool InsideOpenObject) = 0;

  // The record as a JSON document (Pretty selects the pretty layout).
  String& ToJson(String& Out, bool Pretty);
  String ToJson(bool Pretty = false) {
    String Out;
    return ToJson(Out, Pretty);
  }
  bool WriteToCompact(const JsonWriterRef& Writer, bool InsideOpenObject);
  bool WriteToPretty(const JsonWriterRef& Writer, bool InsideOpenObject);
  // Reads the record's fields from a JSON object; false (nothing called on
  // the record) when the text is not a JSON object.
  bool FromJson(const String& Text);
};
