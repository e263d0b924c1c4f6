#pragma once
// The JSON writer: UTF-16 text in a compact layout (no whitespace at all) or
// a pretty one (line breaks and tab indents, short runs of scalars in an
// array kept on one line), or the same text as UTF-8 bytes.
//
// A writer is used in two ways: by walking a value tree (WriteCompact,
// WritePretty) or call by call (the named-field serializer). Each operation
// takes the layout it writes in; one document keeps to one layout. Output
// goes to a String (CreateToString: the text replaces the string's content
// at Close), to a saving Archive (two bytes per code unit, written in blocks
// and at Close) or to UTF-8 bytes in a std::string (CreateToUtf8,
// JsonValueToUtf8: each block is narrowed as it fills, so no UTF-16 copy of
// the whole document is made; JsonValueToUtf8 in the compact layout writes
// the bytes straight from the tree, escaping and narrowing each text in one
// pass). A document that would pass 2^31 - 2 bytes is a fatal error.
//
// What is validated: member names and strings are always escaped (quote,
// backslash and every unit below 32); numbers are written so that they read
// back as the same double (shortest form); an infinite number is written as
// 1e999 or -1e999, which reads back as the same infinity, and not-a-number
// as null, so the output is always JSON. A member whose value reference is
// null is written as null. What is trusted: the order of calls. An end
// without a start, a value after the top level closed or a member name in
// an array are written as asked; Close then answers false.
#include <cstdint>
#include <string>
#include <vector>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "online/base/json_reader.h"
#include "online/base/json_value.h"

class Archive;

enum class JsonLayout : uint8_t { Compact, Pretty };

// The two-unit line break of pretty output.
inline constexpr const char16_t* JsonLineBreak = u"\r\n";

class JsonWriter;
using JsonWriterRef = SharedRef<JsonWriter, RefMode::Plain>;

// One element of the tree walk: a value and the member name it is written
// under (none for array elements and the root).
struct JsonWriteElement {
  String Identifier;
  JsonValueRef Value;
  bool Opened = false;
};
using JsonWriteElementRef = SharedRef<JsonWriteElement, RefMode::Plain>;

// The root element of an object: no name, the object as its value.
JsonWriteElementRef MakeJsonWriteElementForObject(const JsonObjectRef& Object);

class JsonWriter {
 public:
  // A writer whose text replaces Target's content at Close. Target must
  // outlive the writer.
  static JsonWriterRef CreateToString(String* Target, int32_t InitialIndent = 0);
  // A writer whose text, as UTF-8 bytes, replaces Target's content at Close.
  // Target must outlive the writer.
  static JsonWriterRef CreateToUtf8(std::string* Target, int32_t InitialIndent = 0);
  // A writer into a saving archive that the caller keeps alive.
  JsonWriter(Archive* Stream, int32_t InitialIndent = 0);
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void WriteObjectStart(JsonLayout Layout);
  void WriteNamedObjectStart(JsonLayout Layout, JsonText Name);
  void WriteObjectEnd(JsonLayout Layout);
  void WriteArrayStart(JsonLayout Layout);
  void WriteNamedArrayStart(JsonLayout Layout, JsonText Name);
  void WriteArrayEnd(JsonLayout Layout);
  void WriteStringValue(JsonLayout Layout, JsonText Value);
  // Text written as it is (the caller vouches for it being JSON).
  void WriteRawValue(JsonLayout Layout, JsonText Text);
  void WriteIdentifierPrefix(JsonLayout Layout, JsonText Name);
  void WriteNamedNumber(JsonLayout Layout, JsonText Name, double Value);
  void WriteNamedInt64(JsonLayout Layout, JsonText Name, int64_t Value);
  void WriteNamedFloat(JsonLayout Layout, JsonText Name, float Value);
  void WriteNamedString(JsonLayout Layout, JsonText Name, JsonText Value);
  void WriteNamedBool(JsonLayout Layout, JsonText Name, bool Value);
  void WriteNamedNull(JsonLayout Layout, JsonText Name);
  // Unnamed scalars, with the pretty scalar spacing.
  void WriteNumber(JsonLayout Layout, double Value);
  void WriteInt64(JsonLayout Layout, int64_t Value);
  void WriteBool(JsonLayout Layout, bool Value);
  void WriteNull(JsonLayout Layout);

  // Writes the tree under Root (a value, with the member name it is written
  // under or null); with CloseAfter answers Close(), otherwise true.
  bool WriteValue(JsonLayout Layout, const JsonValue* Root, const JsonText* Name, bool CloseAfter);

  // Finishes the document: the text goes to the string or the archive.
  // True when it is complete (nothing written, or the last thing written
  // closed the top-level container).
  bool Close();

  JsonToken GetPreviousToken() const { return PreviousToken; }
  // A writer made for JsonValueToText: finishes the text and hands it out.
  friend String JsonValueToText(const JsonValue& Root, JsonLayout Layout);
  friend std::string JsonValueToUtf8(const JsonValue& Root, JsonLayout Layout);
  int32_t GetIndentLevel() const { return IndentLevel; }
  int32_t GetDepth() const { return NestingStack.GetCount(); }

 private:
  JsonWriter(String* Target, int32_t InitialIndent);
  JsonWriter(std::string* Utf8Target, int32_t InitialIndent);

  void Append(const char16_t* Units, int32_t Count);
  void Append(char16_t Unit);
  void AppendLiteral(const char16_t* Text);
  String TakeText();
  void AppendLong(const char16_t* Units, int32_t Count);
  void AppendSlow(const char16_t* Units, int32_t Count);
  // Final: the document ends here (a UTF-8 writer otherwise keeps a high
  // surrogate at the end of the block back for its partner).
  void FlushBuffer(bool Final = false);
  void FlushUtf8(bool Final);
  // Adds Bytes to the output's size; false (after the fatal error) when the
  // document would pass its largest size.
  bool CountOutput(int64_t Bytes);
  void WriteSeparator();
  void WriteLineBreakAndIndent();
  void WritePrettyPrefix(JsonText Name);
  void WriteScalarSpacing(JsonLayout Layout);
  void WriteEscapedString(JsonText Text);
  void WriteDoubleText(double Value);
  void Open(int32_t Kind, JsonToken Token);
  void CloseContainer();

  Archive* Stream = nullptr;
  DynArray<int32_t> NestingStack;
  JsonToken PreviousToken = JsonToken::None;
  int32_t IndentLevel = 0;
  String* Target = nullptr;
  // The text so far of a string writer.
  String Output;
  // A UTF-8 writer: its bytes so far and where they go at Close.
  bool ToUtf8 = false;
  std::string* Utf8Target = nullptr;
  std::string Utf8Output;
  // Whether a raw value may have put a zero unit into the text.
  bool MayHoldZero = false;
  int64_t BytesWritten = 0;
  // Units not yet handed to the string or the archive.
  static constexpr int32_t BufferUnits = 8192;
  int32_t Buffered = 0;
  char16_t Buffer[BufferUnits];
};

// The tree walk from a root element: its value under its identifier (an
// empty one writes no name); with Close, the result is the writer's Close.
bool WriteJsonCompact(const JsonWriteElementRef& Root, JsonWriter& Writer, bool Close);
bool WriteJsonPretty(const JsonWriteElementRef& Root, JsonWriter& Writer, bool Close);

// Convenience: the text of a value tree.
String JsonValueToText(const JsonValue& Root, JsonLayout Layout);
String JsonObjectToText(const JsonObjectRef& Object, JsonLayout Layout);
// The same text as UTF-8 bytes: the way to write a tree to a file or a
// socket (the compact layout is the fastest).
std::string JsonValueToUtf8(const JsonValue& Root, JsonLayout Layout);
