#pragma once
// The streaming JSON reader and the tree builder.
//
// Input: UTF-16 text, either a String handed to the reader (its fast path:
// the reader walks the text in place) or an Archive that yields two bytes
// per code unit (read in blocks; a trailing odd byte is not a unit and is
// ignored). The reader accepts exactly one object or array at the top
// level, then only blanks.
//
// Reading a file or a buffer of UTF-8 bytes: hand the bytes to the reader,
//
//   JsonReader Reader(std::string_view(Bytes, Count));
//   JsonValueRef Root;
//   if (!ReadJsonValue(Reader, Root)) ... Reader.GetErrorMessage() ...
//
// The caller keeps the bytes alive and unchanged while the reader reads.
// The reader widens them (the process's one conversion, malformed bytes
// reading as U+FFFD) a piece at a time into a buffer of its own that stays
// in the cache, and walks that in place: there is no faster way in, and the
// result, the errors and their lines and columns (counted in UTF-16 units)
// are those of the whole widened text.
//
// JsonReader::ReadNext reports one step at a time (a container start or
// end, or a scalar with the member name it belongs to). Errors never throw:
// the first one sets GetErrorMessage() (the message, then the line and the
// column of the unit where it was found) and sticks, so every later
// ReadNext answers false with JsonNotation::Error.
//
// Leniencies (as this system's documents rely on them): a comma before the
// closing bracket of an array is accepted ([1,] is [1]); control characters
// inside strings are taken as they are; a zero unit inside a string (raw or
// as \u0000) is dropped; the literals true, false and null are compared
// with CompareWideText; the bracket closing the top-level container is not
// matched against its opening kind where the grammar takes any token ([} is
// the empty array, [1,} the array [1]).
//
// Refused (each an error with line and column): a nested container closed
// by the other kind of bracket ([[}] would otherwise make an object value
// without an object); a member name and colon without a value ({"a":}
// would otherwise drop the member); nesting deeper than JsonMaxNestingDepth
// containers (so that neither the reader nor the tree's destruction can run
// out of stack); everything the grammar does not allow (leading zeros,
// a leading plus or point, a trailing point, unknown escapes, bad hex
// digits, missing commas or colons, names that are not strings, a root that
// is not a container, data after the end, the end of the input inside a
// token).
//
// Lines and columns: every unit read counts one column; a line feed read as
// a blank starts a new line at column 0 (one inside a string does not).
#include <cstdint>
#include <string_view>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "online/base/json_value.h"

class Archive;

enum class JsonToken : int32_t {
  None = 0,
  Comma = 1,
  CurlyOpen = 2,
  CurlyClose = 3,
  SquareOpen = 4,
  SquareClose = 5,
  Colon = 6,
  String = 7,
  Number = 8,
  True = 9,
  False = 10,
  Null = 11,
  Identifier = 12,  // writer only: a member name and its colon
};

enum class JsonNotation : int32_t {
  ObjectStart = 0,
  ObjectEnd = 1,
  ArrayStart = 2,
  ArrayEnd = 3,
  Boolean = 4,
  String = 5,
  Number = 6,
  Null = 7,
  Error = 8,
};

// The deepest nesting of containers a document may have.
inline constexpr int32_t JsonMaxNestingDepth = 256;

class JsonReader {
 public:
  // Takes Text over (leaving it empty); an empty text gives a reader with no
  // source, whose first step reports the no-source error.
  static JsonReader& ConstructFromText(JsonReader& Reader, String& Text);
  explicit JsonReader(String Text);
  // Reads Length units at Text in place; the caller keeps them alive and
  // unchanged while the reader reads.
  JsonReader(const char16_t* Text, int32_t Length);
  // Reads a document of UTF-8 bytes (see the top of this file), which the
  // caller keeps alive and unchanged while the reader reads. A document of
  // 2^31 - 1 bytes or more is refused: the first step reports the too-long
  // error.
  explicit JsonReader(std::string_view Utf8Document);
  // Reads from Stream, which the caller keeps alive while the reader reads.
  explicit JsonReader(Archive* Stream);
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // One step: true with the step's notation, true with Error when this step
  // failed, false when there is nothing more to report (the document ended
  // normally, or an error was reported before). At the normal end Out is
  // not written.
  bool ReadNext(JsonNotation& Out);

  // The member name of the value just reported (empty in arrays).
  const String& GetIdentifier() const {
    if (PendingName.Units) Materialize(PendingName, Identifier);
    return Identifier;
  }
  // The text of the last string or number.
  const String& GetValueAsString() const {
    if (PendingValue.Units) Materialize(PendingValue, ValueText);
    return ValueText;
  }
  // The same two texts as views, without copying them; each is valid until
  // the next ReadNext.
  JsonText GetIdentifierText() const { return PendingName.Units ? PendingName : JsonText(Identifier); }
  JsonText GetValueText() const { return PendingValue.Units ? PendingValue : JsonText(ValueText); }
  double GetValueAsNumber() const { return NumberValue; }
  bool GetValueAsBool() const { return BoolValue; }
  const String& GetErrorMessage() const { return ErrorMessage; }
  bool HasError() const { return Failed; }
  int32_t GetLine() const { return Line; }
  int32_t GetColumn() const { return Column; }
  int32_t GetDepth() const { return NestingStack.GetCount(); }

  // Sets the error: Message followed by the line and column (Message empty:
  // the position alone). Replaces an earlier text.
  void SetError(const char16_t* Message);

 private:
  // The checks before a step; false when the step ends there, with Result
  // the answer of ReadNext.
  bool CheckStepStart(JsonNotation& Out, bool& Result);
  bool ScanToken(JsonToken& Out);
  bool SkipToToken();
  bool ScanOtherToken(char16_t Unit, JsonToken& Out);
  bool ReadNumber(char16_t First);
  bool ReadNumberByUnits(char16_t First);
  bool ReadString();
  bool ReadObjectMember(JsonToken& InOut);
  void SkipWhitespace();
  bool ReadWord(char16_t First, JsonToken& Out);

  // The code-unit source: a window [Cursor, End) over the text or over the
  // block read last from the archive.
  bool AtEnd();
  bool NextUnit(char16_t& Unit);
  void StepBack();
  bool Refill();
  bool RefillFromUtf8();
  // Copies a pending text into its string (and ends the pending).
  static void Materialize(JsonText& Pending, String& Text);

  DynArray<int32_t> NestingStack;
  JsonToken CurrentToken = JsonToken::None;
  Archive* Stream = nullptr;
  mutable String Identifier;
  String ErrorMessage;
  mutable String ValueText;
  // The text of the last number or escape-free string, and the member name,
  // while they still lie unchanged in the window (Units null when not):
  // copied into ValueText and Identifier only when asked for, or before the
  // window changes.
  mutable JsonText PendingValue{nullptr, 0};
  mutable JsonText PendingName{nullptr, 0};
  double NumberValue = 0.0;
  int32_t Line = 1;
  int32_t Column = 0;
  bool BoolValue = false;
  bool Finished = false;
  bool Failed = false;  // ErrorMessage is set
  bool HasSource = false;
  String SourceText;

  const char16_t* Cursor = nullptr;
  const char16_t* End = nullptr;
  // Archive input, or a widened piece of a UTF-8 document; Block[0] keeps
  // the unit before the window.
  DynArray<char16_t> Block;
  // The bytes of a UTF-8 document not yet widened (null for other sources).
  const char* Utf8Next = nullptr;
  const char* Utf8End = nullptr;
  // Bytes widened at a time: the piece stays in the cache while it is read.
  static constexpr int32_t Utf8ChunkBytes = 16384;
};

// One open container of the tree builder, and the result of ReadJsonTree.
struct JsonReadScope {
  JsonValueType Type = JsonValueType::None;  // Array or Object
  String Identifier;                          // the member name it was opened under
  JsonValueList Values;                       // arrays
  JsonObjectRef Object;                       // objects
};

// Flags of ReadJsonTree.
inline constexpr uint32_t JsonReadNumbersAsText = 1;

// Reads the whole document into a tree. True with the top-level container
// in Out; false on any error (Out untouched, the partial tree released).
bool ReadJsonTree(JsonReader& Reader, JsonReadScope& Out, uint32_t Flags = 0);
// As ReadJsonTree, succeeding only when the top level is an object, which
// then replaces Out's content.
bool ReadJsonObject(JsonReader& Reader, JsonObjectRef& Out, uint32_t Flags = 0);
bool ReadJsonObject(const SharedRef<JsonReader, RefMode::Plain>& Reader, JsonObjectRef& Out, uint32_t Flags = 0);
// The top-level container (array or object) as a value.
bool ReadJsonValue(JsonReader& Reader, JsonValueRef& Out, uint32_t Flags = 0);
