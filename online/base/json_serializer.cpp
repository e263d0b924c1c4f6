/*
 * Turns an object's fields into JSON text and back through one shared routine, Serialize, which
 * names each field to a field serializer. The writing serializer passes each field on to a
 * JsonWriter. The reading one looks the name up in an already parsed object and stores what it
 * finds in the same variable. The entry points at the end set up the writer or parse the text,
 * then call Serialize. When reading, a member that Find does not return leaves its variable as it
 * was, so values set beforehand act as defaults.
 */
#include "online/base/json_serializer.h"

#include <cmath>
#include <limits>

#include "online/base/json_reader.h"
#include "online/base/number_casts.h"

namespace {

// GetJsonObject returns a reference, so the empty object it gives while writing must outlive the
// call; a local would dangle.
const JsonObjectRef NoObject;

}  // namespace

// ---------------------------------------------------------------------------
// Writer

const JsonObjectRef& JsonFieldWriter::GetJsonObject() const { return NoObject; }

// Starts and ends go straight to the writer and nothing here tracks nesting, so Serialize must
// pair each start with the matching end.
void JsonFieldWriter::StartObject() { Writer->WriteObjectStart(Layout); }
void JsonFieldWriter::StartObject(const char16_t* Name) { Writer->WriteNamedObjectStart(Layout, String(Name)); }
void JsonFieldWriter::EndObject() { Writer->WriteObjectEnd(Layout); }
void JsonFieldWriter::StartArray() { Writer->WriteArrayStart(Layout); }
void JsonFieldWriter::StartArray(const char16_t* Name) { Writer->WriteNamedArrayStart(Layout, String(Name)); }
void JsonFieldWriter::EndArray() { Writer->WriteArrayEnd(Layout); }

void JsonFieldWriter::SerializeInt32(const char16_t* Name, int32_t& Value) {
  Writer->WriteNamedInt64(Layout, String(Name), int64_t(Value));
}

// Widened as unsigned, so 4294967295 is written as that number and not as -1.
void JsonFieldWriter::SerializeUInt32(const char16_t* Name, uint32_t& Value) {
  Writer->WriteNamedInt64(Layout, String(Name), int64_t(uint64_t(Value)));
}

void JsonFieldWriter::SerializeFloat(const char16_t* Name, float& Value) {
  Writer->WriteNamedFloat(Layout, String(Name), Value);
}

void JsonFieldWriter::SerializeDouble(const char16_t* Name, double& Value) {
  Writer->WriteNamedNumber(Layout, String(Name), Value);
}

// Zero and negative values write no member at all. When such a document is read back, the target
// keeps whatever it held before. Other values go out as a JSON string, which is why the reading
// side asks for a String member.
void JsonFieldWriter::SerializeTextCoded64(const char16_t* Name, int64_t& Value) {
  if (Value <= 0) return;
  Writer->WriteNamedString(Layout, String(Name), ValueToText64(Value));
}

void JsonFieldWriter::SerializeString(const char16_t* Name, String& Value) {
  Writer->WriteNamedString(Layout, String(Name), Value);
}

void JsonFieldWriter::SerializeDisplayText(const char16_t* Name, DisplayText& Value) {
  Writer->WriteNamedString(Layout, String(Name), Value.ToString());
}

void JsonFieldWriter::SerializeInt64(const char16_t* Name, int64_t& Value) {
  Writer->WriteNamedInt64(Layout, String(Name), Value);
}

void JsonFieldWriter::SerializeBool(const char16_t* Name, bool& Value) {
  Writer->WriteNamedBool(Layout, String(Name), Value);
}

void JsonFieldWriter::SerializeInt32Array(const char16_t* Name, DynArray<int32_t>& Values) {
  Writer->WriteNamedArrayStart(Layout, String(Name));
  for (int32_t Value : Values) Writer->WriteInt64(Layout, Value);
  Writer->WriteArrayEnd(Layout);
}

void JsonFieldWriter::SerializeStringArray(const char16_t* Name, DynArray<String>& Values) {
  Writer->WriteNamedArrayStart(Layout, String(Name));
  for (const String& Value : Values) Writer->WriteStringValue(Layout, Value);
  Writer->WriteArrayEnd(Layout);
}

// Without a name the array can only be the root or an element of another array, since members of
// an object need one.
void JsonFieldWriter::SerializeStringArray(DynArray<String>& Values) {
  Writer->WriteArrayStart(Layout);
  for (const String& Value : Values) Writer->WriteStringValue(Layout, Value);
  Writer->WriteArrayEnd(Layout);
}

// The map becomes a nested object with one member per entry, the key serving as the member name.
// Entries are bound by non-const reference because the scalar method, shared with reading, takes
// its value that way.
void JsonFieldWriter::SerializeInt32Map(const char16_t* Name, StringInt32Map& Map) {
  StartObject(Name);
  for (auto& Entry : Map) SerializeInt32(Entry.Key.GetText(), Entry.Value);
  EndObject();
}

void JsonFieldWriter::SerializeFloatMap(const char16_t* Name, StringFloatMap& Map) {
  StartObject(Name);
  for (auto& Entry : Map) SerializeFloat(Entry.Key.GetText(), Entry.Value);
  EndObject();
}

void JsonFieldWriter::SerializeInt64Map(const char16_t* Name, StringInt64Map& Map) {
  StartObject(Name);
  for (auto& Entry : Map) SerializeInt64(Entry.Key.GetText(), Entry.Value);
  EndObject();
}

void JsonFieldWriter::SerializeStringMap(const char16_t* Name, StringMap& Map) {
  StartObject(Name);
  for (auto& Entry : Map) SerializeString(Entry.Key.GetText(), Entry.Value);
  EndObject();
}

// ---------------------------------------------------------------------------
// Reader

const JsonValue* JsonFieldReader::Find(const char16_t* Name, JsonValueType Type) const {
  // A reader holding no object finds nothing, so methods built on Find treat that case like an
  // absent member.
  return Object ? Object->GetTypedField(Name, Type) : nullptr;
}

// Bypasses Find and lets the object do the integer lookup, hence its own null test.
void JsonFieldReader::SerializeInt32(const char16_t* Name, int32_t& Value) {
  if (Object) Object->TryGetInt32Field(Name, Value);
}

void JsonFieldReader::SerializeUInt32(const char16_t* Name, uint32_t& Value) {
  if (Object) Object->TryGetUInt32Field(Name, Value);
}

void JsonFieldReader::SerializeFloat(const char16_t* Name, float& Value) {
  if (const JsonValue* Member = Find(Name, JsonValueType::Number)) Value = NarrowToFloat(Member->AsNumber());
}

void JsonFieldReader::SerializeDouble(const char16_t* Name, double& Value) {
  if (const JsonValue* Member = Find(Name, JsonValueType::Number)) Value = Member->AsNumber();
}

void JsonFieldReader::SerializeTextCoded64(const char16_t* Name, int64_t& Value) {
  if (const JsonValue* Member = Find(Name, JsonValueType::String)) {
    const String Text = Member->AsString();
    // An empty string counts as absent: with Value at 7, a member holding "" leaves it at 7.
    if (!Text.IsEmpty()) Value = TextToValue64(Text);
  }
}

void JsonFieldReader::SerializeString(const char16_t* Name, String& Value) {
  if (const JsonValue* Member = Find(Name, JsonValueType::String)) Value = Member->AsString();
}

void JsonFieldReader::SerializeDisplayText(const char16_t* Name, DisplayText& Value) {
  if (const JsonValue* Member = Find(Name, JsonValueType::String)) DisplayText::InitFromString(Value, Member->AsString());
}

void JsonFieldReader::SerializeInt64(const char16_t* Name, int64_t& Value) {
  if (Object) Object->TryGetInt64Field(Name, Value);
}

void JsonFieldReader::SerializeBool(const char16_t* Name, bool& Value) {
  if (const JsonValue* Member = Find(Name, JsonValueType::Boolean)) Value = Member->AsBool();
}

// Items are appended and the array is not cleared first: reading [1,2] into an array holding 5
// gives 5, 1, 2.
void JsonFieldReader::SerializeInt32Array(const char16_t* Name, DynArray<int32_t>& Values) {
  if (const JsonValue* Member = Find(Name, JsonValueType::Array)) {
    for (const JsonValueRef& Item : Member->AsArray()) {
      // A null reference still adds a 0, so the items after it keep their positions.
      Values.Add(Item ? ClampToInteger<int32_t>(Item->AsNumber()) : 0);
    }
  }
}

void JsonFieldReader::SerializeStringArray(const char16_t* Name, DynArray<String>& Values) {
  if (const JsonValue* Member = Find(Name, JsonValueType::Array)) {
    for (const JsonValueRef& Item : Member->AsArray()) Values.Add(Item ? Item->AsString() : String());
  }
}

namespace {

// Shared by the typed maps, with ToValue choosing the conversion. A null Member, which is what
// Find gives for a missing name, leaves the map untouched. Existing entries are not cleared first.
// Members without a value are skipped rather than filled in, as position means nothing in a map.
template <typename Map, typename Convert>
void ReadMapMembers(const JsonValue* Member, Map& Out, Convert&& ToValue) {
  if (!Member) return;
  const JsonObject* Members = Member->AsObject().Get();
  if (!Members) return;
  for (const JsonMember& Entry : Members->GetMembers()) {
    if (Entry.Value) Out.Add(Entry.GetName().ToString(), ToValue(*Entry.Value));
  }
}

// Here TryGetString decides whether a member enters the map at all; one it refuses is left out.
void ReadTextMembers(const JsonObject* Members, StringMap& Out) {
  if (!Members) return;
  for (const JsonMember& Entry : Members->GetMembers()) {
    String Text;
    if (Entry.Value && Entry.Value->TryGetString(Text)) Out.Add(Entry.GetName().ToString(), std::move(Text));
  }
}

}  // namespace

void JsonFieldReader::SerializeInt32Map(const char16_t* Name, StringInt32Map& Map) {
  ReadMapMembers(Find(Name, JsonValueType::Object), Map,
                 [](const JsonValue& Value) { return ClampToInteger<int32_t>(Value.AsNumber()); });
}

void JsonFieldReader::SerializeFloatMap(const char16_t* Name, StringFloatMap& Map) {
  ReadMapMembers(Find(Name, JsonValueType::Object), Map,
                 [](const JsonValue& Value) { return NarrowToFloat(Value.AsNumber()); });
}

void JsonFieldReader::SerializeInt64Map(const char16_t* Name, StringInt64Map& Map) {
  ReadMapMembers(Find(Name, JsonValueType::Object), Map,
                 [](const JsonValue& Value) { return ClampToInteger<int64_t>(Value.AsNumber()); });
}

void JsonFieldReader::SerializeStringMap(const char16_t* Name, StringMap& Map) {
  ReadMapMembers(Find(Name, JsonValueType::Object), Map, [](const JsonValue& Value) { return Value.AsString(); });
}

// Differs from SerializeStringMap, which adds AsString of each member that has a value: this one
// keeps only members that TryGetString accepts.
void JsonFieldReader::SerializeConvertibleTextMap(const char16_t* Name, StringMap& Map) {
  if (const JsonValue* Member = Find(Name, JsonValueType::Object)) ReadTextMembers(Member->AsObject().Get(), Map);
}

// Takes the members of the reader's own object instead of those of a named member; a null object
// adds nothing.
void JsonFieldReader::ReadMembersAsText(StringMap& Map) { ReadTextMembers(Object.Get(), Map); }

// ---------------------------------------------------------------------------
// Entry points

String& JsonSerializable::ToJson(String& Out, bool Pretty) {
  JsonWriterRef Writer = JsonWriter::CreateToString(&Out, 0);
  // The layout is part of the serializer's type, so each branch needs its own object, while
  // Serialize is the same for both.
  if (Pretty) {
    JsonFieldWriterPretty Fields(Writer);
    Serialize(Fields, false);
  } else {
    JsonFieldWriterCompact Fields(Writer);
    Serialize(Fields, false);
  }
  // Closed only after Serialize has written everything, and before the caller gets Out back.
  Writer->Close();
  return Out;
}

// Writes into a writer owned by the caller and does not close it, so more can follow.
// InsideOpenObject is passed on to Serialize unchanged.
bool JsonSerializable::WriteToCompact(const JsonWriterRef& Writer, bool InsideOpenObject) {
  if (!Writer) return false;
  JsonFieldWriterCompact Fields(Writer);
  return Serialize(Fields, InsideOpenObject);
}

bool JsonSerializable::WriteToPretty(const JsonWriterRef& Writer, bool InsideOpenObject) {
  if (!Writer) return false;
  JsonFieldWriterPretty Fields(Writer);
  return Serialize(Fields, InsideOpenObject);
}

bool JsonSerializable::FromJson(const String& Text) {
  // The reader walks Text in place without copying it, so Text must stay unchanged until parsing
  // is done.
  JsonReader Reader(Text.GetText(), Text.GetLength());
  JsonObjectRef Object;
  // Returning before Serialize runs means a failed parse changes no field. A root array such as
  // [1] fails here too, though it is valid JSON.
  if (!ReadJsonObject(Reader, Object)) return false;
  JsonFieldReader Fields(std::move(Object));
  Serialize(Fields, false);
  // True means the text held an object; the result of Serialize has no part in it.
  return true;
}
