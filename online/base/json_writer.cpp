#include "online/base/json_writer.h"

#include <charconv>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstring>
#include <vector>

#include "host/io/archive.h"
#include "core/diagnostics.h"
#include "platform/utf_text.h"

namespace {

constexpr int64_t MaxOutputBytes = 0x7FFFFFFE;

// Whether Text is a number by the JSON grammar (so that it can be written
// as it is).
bool IsJsonNumberText(JsonText Text) {
  const char16_t* P = Text.Units;
  const char16_t* const End = Text.Units + Text.Length;
  const auto AtDigit = [&] { return P < End && *P >= u'0' && *P <= u'9'; };
  const auto SkipDigits = [&] {
    if (!AtDigit()) return false;
    while (AtDigit()) ++P;
    return true;
  };
  if (P < End && *P == u'-') ++P;
  if (P < End && *P == u'0') {
    ++P;
  } else if (!SkipDigits()) {
    return false;
  }
  if (P < End && *P == u'.') {
    ++P;
    if (!SkipDigits()) return false;
  }
  if (P < End && (*P == u'e' || *P == u'E')) {
    ++P;
    if (P < End && (*P == u'+' || *P == u'-')) ++P;
    if (!SkipDigits()) return false;
  }
  return P == End;
}

// Units below 32, the quote and the backslash need an escape.
inline bool NeedsEscape(char16_t Unit) { return Unit < 32 || Unit == u'"' || Unit == u'\\'; }

// The escape of a unit that needs one into Out (UTF-16 units or bytes; room
// for 6): the short forms where JSON has them, else \u00XX. Returns the count.
template <typename OutUnit>
inline int32_t WriteEscape(char16_t Unit, OutUnit* Out) {
  Out[0] = OutUnit('\\');
  switch (Unit) {
    case 8: Out[1] = OutUnit('b'); return 2;
    case 9: Out[1] = OutUnit('t'); return 2;
    case 10: Out[1] = OutUnit('n'); return 2;
    case 12: Out[1] = OutUnit('f'); return 2;
    case 13: Out[1] = OutUnit('r'); return 2;
    case u'"': Out[1] = OutUnit('"'); return 2;
    case u'\\': Out[1] = OutUnit('\\'); return 2;
    default: {
      static constexpr char Hex[] = "0123456789abcdef";
      Out[1] = OutUnit('u');
      Out[2] = OutUnit('0');
      Out[3] = OutUnit('0');
      Out[4] = OutUnit(Hex[(Unit >> 4) & 0xF]);
      Out[5] = OutUnit(Hex[Unit & 0xF]);
      return 6;
    }
  }
}

// The shortest text of a finite float.
int32_t FormatFloat(char16_t* Out, float Value) {
  char Buffer[48];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
  const int32_t Count = int32_t(Result.ptr - Buffer);
  for (int32_t i = 0; i < Count; ++i) Out[i] = char16_t(Buffer[i]);
  return Count;
}

}  // namespace

JsonWriteElementRef MakeJsonWriteElementForObject(const JsonObjectRef& Object) {
  JsonWriteElementRef Element = MakeSharedInOneBlock<JsonWriteElement, RefMode::Plain>();
  Element->Value = MakeJsonObjectValue(Object);
  return Element;
}

// ---------------------------------------------------------------------------
// Creation and output

JsonWriterRef JsonWriter::CreateToString(String* Target, int32_t InitialIndent) {
  return JsonWriterRef(new JsonWriter(Target, InitialIndent));
}

JsonWriter::JsonWriter(String* Target, int32_t InitialIndent) : IndentLevel(InitialIndent), Target(Target) {}

JsonWriterRef JsonWriter::CreateToUtf8(std::string* Target, int32_t InitialIndent) {
  return JsonWriterRef(new JsonWriter(Target, InitialIndent));
}

JsonWriter::JsonWriter(std::string* Utf8Target, int32_t InitialIndent)
    : IndentLevel(InitialIndent), ToUtf8(true), Utf8Target(Utf8Target) {}

JsonWriter::JsonWriter(Archive* Stream, int32_t InitialIndent) : Stream(Stream), IndentLevel(InitialIndent) {}

JsonWriter::~JsonWriter() {
  if (Stream) FlushBuffer();
}

inline void JsonWriter::Append(const char16_t* Units, int32_t Count) {
  if (Count <= 8 && Count <= BufferUnits - Buffered) {
    // Names, short strings and punctuation: a call to the library's copy
    // would cost more than the copy.
    for (int32_t i = 0; i < Count; ++i) Buffer[Buffered + i] = Units[i];
    Buffered += Count > 0 ? Count : 0;
    return;
  }
  AppendLong(Units, Count);
}

// Out of line: the short path above stays small where it is inlined.
[[gnu::noinline]] void JsonWriter::AppendLong(const char16_t* Units, int32_t Count) {
#ifdef __SSE2__
  // Most names and strings are under 32 units: copied as two or four
  // overlapping vectors of eight units, without the library's call.
  if (Count <= 32 && Count <= BufferUnits - Buffered) {
    char16_t* To = Buffer + Buffered;
    const auto Copy8 = [](char16_t* Into, const char16_t* From) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Into), _mm_loadu_si128(reinterpret_cast<const __m128i*>(From)));
    };
    if (Count <= 16) {
      Copy8(To, Units);
      Copy8(To + Count - 8, Units + Count - 8);
    } else {
      Copy8(To, Units);
      Copy8(To + 8, Units + 8);
      Copy8(To + Count - 16, Units + Count - 16);
      Copy8(To + Count - 8, Units + Count - 8);
    }
    Buffered += Count;
    return;
  }
#endif
  if (Count <= BufferUnits - Buffered) {
    std::memcpy(Buffer + Buffered, Units, size_t(Count) * sizeof(char16_t));
    Buffered += Count;
    return;
  }
  AppendSlow(Units, Count);
}

inline void JsonWriter::Append(char16_t Unit) {
  if (Buffered < BufferUnits) {
    Buffer[Buffered++] = Unit;
    return;
  }
  AppendSlow(&Unit, 1);
}

void JsonWriter::AppendLiteral(const char16_t* Text) { Append(Text, TextLength(Text)); }

bool JsonWriter::CountOutput(int64_t Bytes) {
  if (BytesWritten + Bytes > MaxOutputBytes) {
    ReportFatalError(__FILE__, __LINE__, u"JSON writer: the document passes %lld bytes",
                     (long long)MaxOutputBytes);
    BreakAfterFatalError();
    return false;
  }
  BytesWritten += Bytes;
  return true;
}

void JsonWriter::FlushBuffer(bool Final) {
  if (Buffered == 0) return;
  if (ToUtf8) {
    FlushUtf8(Final);
    return;
  }
  const int64_t Bytes = int64_t(Buffered) * 2;
  Buffered = 0;
  if (!CountOutput(Bytes)) return;
  if (Stream) {
    Stream->Serialize(Buffer, Bytes);
  } else {
    // The text at least doubles its room when it grows, so that a long
    // document is copied about once on the way.
    const int32_t Units = int32_t(Bytes / 2);
    const int32_t Length = Output.GetLength();
    if (Length + Units + 1 > Output.GetCharArray().GetCapacity()) {
      Output = String(std::move(Output), (Length > Units ? Length : Units) + 1);
    }
    Output.AppendText(Buffer, Units);
  }
}

void JsonWriter::FlushUtf8(bool Final) {
  int32_t Units = Buffered;
  // A pair split by the block's end is narrowed whole with the next block.
  const bool KeepLast = !Final && Buffer[Units - 1] >= 0xD800 && Buffer[Units - 1] <= 0xDBFF;
  if (KeepLast) --Units;
  const char16_t Kept = KeepLast ? Buffer[Units] : 0;
  if (MayHoldZero) {
    // Zero units are dropped from the text, as the string writer drops them.
    int32_t Taken = 0;
    for (int32_t i = 0; i < Units; ++i) {
      if (Buffer[i] != 0) Buffer[Taken++] = Buffer[i];
    }
    Units = Taken;
  }
  char Bytes[MaxUtf8BytesForUtf16(BufferUnits)];
  const size_t Count = NarrowToUtf8Into(Buffer, size_t(Units), Bytes);
  Buffered = KeepLast ? 1 : 0;
  Buffer[0] = Kept;
  if (CountOutput(int64_t(Count))) Utf8Output.append(Bytes, Count);
}

void JsonWriter::AppendSlow(const char16_t* Units, int32_t Count) {
  while (Count > 0) {
    if (Buffered == BufferUnits) FlushBuffer();
    const int32_t Room = BufferUnits - Buffered;
    const int32_t Now = Count < Room ? Count : Room;
    std::memcpy(Buffer + Buffered, Units, size_t(Now) * sizeof(char16_t));
    Buffered += Now;
    Units += Now;
    Count -= Now;
  }
}

bool JsonWriter::Close() {
  FlushBuffer(true);
  if (Utf8Target) *Utf8Target = Utf8Output;
  if (!Stream && Target) {
    if (!MayHoldZero) {
      *Target = Output;
    } else {
      // Zero units are dropped from the text.
      DynArray<char16_t> Kept;
      Kept.Reserve(Output.GetLength());
      for (int32_t i = 0; i < Output.GetLength(); ++i) {
        if (Output[i] != 0) Kept.Add(Output[i]);
      }
      *Target = String(Kept.GetData(), Kept.GetCount());
    }
  }
  const bool Ended = PreviousToken == JsonToken::None || PreviousToken == JsonToken::CurlyClose ||
                     PreviousToken == JsonToken::SquareClose;
  return Ended && NestingStack.IsEmpty();
}

// ---------------------------------------------------------------------------
// Pieces

void JsonWriter::WriteSeparator() {
  switch (PreviousToken) {
    case JsonToken::None:
    case JsonToken::CurlyOpen:
    case JsonToken::SquareOpen:
    case JsonToken::Identifier:
      return;
    default:
      Append(u',');
  }
}

void JsonWriter::WriteLineBreakAndIndent() {
  char16_t Units[2 + 64];
  Units[0] = JsonLineBreak[0];
  Units[1] = JsonLineBreak[1];
  int32_t Tabs = IndentLevel > 0 ? IndentLevel : 0;
  int32_t Count = 2;
  while (Tabs > 0) {
    const int32_t Now = Tabs < 64 - (Count - 2) ? Tabs : 64 - (Count - 2);
    for (int32_t i = 0; i < Now; ++i) Units[Count + i] = u'\t';
    Count += Now;
    Tabs -= Now;
    if (Tabs > 0) {
      Append(Units, Count);
      Count = 0;
    }
  }
  Append(Units, Count);
}

void JsonWriter::WritePrettyPrefix(JsonText Name) {
  WriteSeparator();
  WriteLineBreakAndIndent();
  WriteEscapedString(Name);
  Append(u':');
  Append(u' ');
}

void JsonWriter::WriteScalarSpacing(JsonLayout Layout) {
  if (Layout != JsonLayout::Pretty) return;
  switch (PreviousToken) {
    case JsonToken::SquareOpen:
    case JsonToken::Number:
    case JsonToken::True:
    case JsonToken::False:
    case JsonToken::Null:
      Append(u' ');
      return;
    default:
      WriteLineBreakAndIndent();
  }
}

void JsonWriter::WriteEscapedString(JsonText Text) {
  const char16_t* Units = Text.Units;
  const int32_t Length = Text.Length;
  Append(u'"');
  int32_t RunStart = 0;
  int32_t i = 0;
  while (i < Length) {
#ifdef __SSE2__
    // Pass eight units at a time while none needs an escape.
    if (Length - i >= 8) {
      const __m128i Chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Units + i));
      const __m128i Control = _mm_cmpeq_epi16(_mm_subs_epu16(Chunk, _mm_set1_epi16(31)), _mm_setzero_si128());
      const __m128i Special = _mm_or_si128(_mm_cmpeq_epi16(Chunk, _mm_set1_epi16(u'"')),
                                           _mm_cmpeq_epi16(Chunk, _mm_set1_epi16(u'\\')));
      const unsigned Mask = unsigned(_mm_movemask_epi8(_mm_or_si128(Control, Special)));
      if (Mask == 0) {
        i += 8;
        continue;
      }
      i += __builtin_ctz(Mask) / 2;
    }
#endif
    const char16_t Unit = Units[i];
    if (!NeedsEscape(Unit)) {
      ++i;
      continue;
    }
    Append(Units + RunStart, i - RunStart);
    RunStart = i + 1;
    char16_t Escape[6];
    Append(Escape, WriteEscape(Unit, Escape));
    ++i;
  }
  Append(Units + RunStart, Length - RunStart);
  Append(u'"');
}

void JsonWriter::WriteDoubleText(double Value) {
  if (std::isnan(Value)) {
    AppendLiteral(u"null");  // JSON has no not-a-number
    return;
  }
  if (std::isinf(Value)) {
    // Beyond the range of a double: reads back as the same infinity.
    AppendLiteral(Value < 0 ? u"-1e999" : u"1e999");
    return;
  }
  if (BufferUnits - Buffered >= 32) {
    Buffered += FormatFiniteDouble(Value, Buffer + Buffered);  // straight into place
    return;
  }
  char16_t Units[32];
  Append(Units, FormatFiniteDouble(Value, Units));
}

void JsonWriter::Open(int32_t Kind, JsonToken Token) {
  Append(Kind == JsonObjectEntry ? u'{' : u'[');
  NestingStack.Add(Kind);
  ++IndentLevel;
  PreviousToken = Token;
}

void JsonWriter::CloseContainer() {
  if (!NestingStack.IsEmpty()) NestingStack.Pop();
}

// ---------------------------------------------------------------------------
// Operations

void JsonWriter::WriteObjectStart(JsonLayout Layout) {
  const bool AtStart = PreviousToken == JsonToken::None;
  WriteSeparator();
  if (Layout == JsonLayout::Pretty && !AtStart) WriteLineBreakAndIndent();
  Open(JsonObjectEntry, JsonToken::CurlyOpen);
}

void JsonWriter::WriteNamedObjectStart(JsonLayout Layout, JsonText Name) {
  WriteSeparator();
  if (Layout == JsonLayout::Pretty) WriteLineBreakAndIndent();
  WriteEscapedString(Name);
  Append(u':');
  if (Layout == JsonLayout::Pretty) WriteLineBreakAndIndent();
  Open(JsonObjectEntry, JsonToken::CurlyOpen);
}

void JsonWriter::WriteObjectEnd(JsonLayout Layout) {
  --IndentLevel;
  if (Layout == JsonLayout::Pretty) WriteLineBreakAndIndent();
  Append(u'}');
  CloseContainer();
  PreviousToken = JsonToken::CurlyClose;
}

void JsonWriter::WriteArrayStart(JsonLayout Layout) {
  const bool AtStart = PreviousToken == JsonToken::None;
  WriteSeparator();
  if (Layout == JsonLayout::Pretty && !AtStart) WriteLineBreakAndIndent();
  Open(JsonArrayEntry, JsonToken::SquareOpen);
}

void JsonWriter::WriteNamedArrayStart(JsonLayout Layout, JsonText Name) {
  WriteSeparator();
  if (Layout == JsonLayout::Pretty) WriteLineBreakAndIndent();
  WriteEscapedString(Name);
  Append(u':');
  if (Layout == JsonLayout::Pretty) Append(u' ');
  Open(JsonArrayEntry, JsonToken::SquareOpen);
}

void JsonWriter::WriteArrayEnd(JsonLayout Layout) {
  --IndentLevel;
  if (Layout == JsonLayout::Pretty) {
    switch (PreviousToken) {
      case JsonToken::CurlyClose:
      case JsonToken::SquareClose:
      case JsonToken::String:
        WriteLineBreakAndIndent();
        break;
      case JsonToken::SquareOpen:
        break;
      default:
        Append(u' ');
    }
  }
  Append(u']');
  CloseContainer();
  PreviousToken = JsonToken::SquareClose;
}

void JsonWriter::WriteStringValue(JsonLayout Layout, JsonText Value) {
  WriteSeparator();
  if (Layout == JsonLayout::Pretty) WriteLineBreakAndIndent();
  WriteEscapedString(Value);
  PreviousToken = JsonToken::String;
}

void JsonWriter::WriteRawValue(JsonLayout Layout, JsonText Text) {
  WriteSeparator();
  if (Layout == JsonLayout::Pretty) {
    if (PreviousToken == JsonToken::SquareOpen || PreviousToken == JsonToken::True ||
        PreviousToken == JsonToken::False) {
      Append(u' ');
    } else {
      WriteLineBreakAndIndent();
    }
  }
  // Set first: a UTF-8 writer drops zero units from each block it narrows.
  MayHoldZero = true;
  Append(Text.Units, Text.Length);
  PreviousToken = JsonToken::String;
}

void JsonWriter::WriteIdentifierPrefix(JsonLayout Layout, JsonText Name) {
  if (Layout == JsonLayout::Pretty) {
    WritePrettyPrefix(Name);
  } else {
    WriteSeparator();
    WriteEscapedString(Name);
    Append(u':');
  }
  PreviousToken = JsonToken::Identifier;
}

void JsonWriter::WriteNamedNumber(JsonLayout Layout, JsonText Name, double Value) {
  WriteIdentifierPrefix(Layout, Name);
  WriteDoubleText(Value);
  PreviousToken = JsonToken::Number;
}

void JsonWriter::WriteNamedInt64(JsonLayout Layout, JsonText Name, int64_t Value) {
  WriteIdentifierPrefix(Layout, Name);
  char16_t Units[24];
  Append(Units, FormatInt64(Value, Units));
  PreviousToken = JsonToken::Number;
}

void JsonWriter::WriteNamedFloat(JsonLayout Layout, JsonText Name, float Value) {
  WriteIdentifierPrefix(Layout, Name);
  if (std::isfinite(Value)) {
    // The shortest text of the float itself, so that it reads back as it.
    char16_t Units[48];
    Append(Units, FormatFloat(Units, Value));
  } else {
    WriteDoubleText(double(Value));
  }
  PreviousToken = JsonToken::Number;
}

void JsonWriter::WriteNamedString(JsonLayout Layout, JsonText Name, JsonText Value) {
  WriteIdentifierPrefix(Layout, Name);
  WriteEscapedString(Value);
  PreviousToken = JsonToken::String;
}

void JsonWriter::WriteNamedBool(JsonLayout Layout, JsonText Name, bool Value) {
  WriteIdentifierPrefix(Layout, Name);
  AppendLiteral(Value ? u"true" : u"false");
  PreviousToken = Value ? JsonToken::True : JsonToken::False;
}

void JsonWriter::WriteNamedNull(JsonLayout Layout, JsonText Name) {
  WriteIdentifierPrefix(Layout, Name);
  AppendLiteral(u"null");
  PreviousToken = JsonToken::Null;
}

void JsonWriter::WriteNumber(JsonLayout Layout, double Value) {
  WriteSeparator();
  WriteScalarSpacing(Layout);
  WriteDoubleText(Value);
  PreviousToken = JsonToken::Number;
}

void JsonWriter::WriteInt64(JsonLayout Layout, int64_t Value) {
  WriteSeparator();
  WriteScalarSpacing(Layout);
  char16_t Units[24];
  Append(Units, FormatInt64(Value, Units));
  PreviousToken = JsonToken::Number;
}

void JsonWriter::WriteBool(JsonLayout Layout, bool Value) {
  WriteSeparator();
  WriteScalarSpacing(Layout);
  AppendLiteral(Value ? u"true" : u"false");
  PreviousToken = Value ? JsonToken::True : JsonToken::False;
}

void JsonWriter::WriteNull(JsonLayout Layout) {
  WriteSeparator();
  WriteScalarSpacing(Layout);
  AppendLiteral(u"null");
  PreviousToken = JsonToken::Null;
}

// ---------------------------------------------------------------------------
// Tree walk

namespace {

// How many elements ahead of the one being written the walk prefetches.
constexpr int32_t PrefetchDistance = 8;
// How far ahead of a value in memory the walk prefetches.
constexpr int32_t StreamPrefetchBytes = 768;

// An open container of the tree walk: its elements or members are written
// from here in order, then its end.
struct WalkFrame {
  const JsonValueList* Items = nullptr;  // arrays
  int32_t Next = 0;
  const JsonMember* Member = nullptr;    // objects: the next member and the end
  const JsonMember* MemberEnd = nullptr;
};

const JsonValueList& ItemsOf(const JsonValue& Value) {
  return Value.GetStorage() == JsonStorage::Array ? static_cast<const JsonValueArray&>(Value).GetValues()
                                                  : Value.AsArray();
}

const JsonObject* ObjectOf(const JsonValue& Value) {
  return Value.GetStorage() == JsonStorage::Object ? static_cast<const JsonValueObject&>(Value).GetObject().Get()
                                                   : Value.AsObject().Get();
}

// The second step of the walk's prefetching: the value a few elements ahead
// was asked for earlier, so reading it costs little; what a container holds
// (the object with its member table, the array's element references) is
// asked for now.
inline void PrefetchContents(const JsonValue* Value) {
  if (!Value) return;
  if (Value->GetStorage() == JsonStorage::Object) {
    const char* Object = reinterpret_cast<const char*>(static_cast<const JsonValueObject*>(Value)->GetObject().Get());
    __builtin_prefetch(Object);
    __builtin_prefetch(Object + 64);
  } else if (Value->GetStorage() == JsonStorage::Array) {
    __builtin_prefetch(static_cast<const JsonValueArray*>(Value)->GetValues().GetData());
  }
}

// The third step, two elements ahead: the member table of an object (whose
// header was asked for two steps earlier), the first elements of an array.
inline void PrefetchMembers(const JsonValue* Value) {
  if (!Value) return;
  if (Value->GetStorage() == JsonStorage::Object) {
    const JsonObject* Object = static_cast<const JsonValueObject*>(Value)->GetObject().Get();
    if (!Object) return;
    const uintptr_t Table = reinterpret_cast<uintptr_t>(Object->GetMembers().begin());
    const uintptr_t TableEnd = reinterpret_cast<uintptr_t>(Object->GetMembers().end());
    for (uintptr_t Line = Table; Line < TableEnd && Line < Table + 8 * 64; Line += 64) {
      __builtin_prefetch(reinterpret_cast<const void*>(Line));
    }
  } else if (Value->GetStorage() == JsonStorage::Array) {
    const JsonValueList& Items = static_cast<const JsonValueArray*>(Value)->GetValues();
    for (int32_t i = 0; i < Items.GetCount() && i < 4; ++i) __builtin_prefetch(Items[i].Get());
  }
}

// The prefetches of one step of the walk through an array (element Next is
// written now) or an object (Member is): the values of a large tree are
// mostly not in the cache, so the ones a few steps ahead are asked for while
// this one is written, and the references themselves twice as far ahead
// (an address, no load).
inline void PrefetchAhead(const JsonValueList& Items, int32_t Next) {
  const int32_t Count = Items.GetCount();
  if (Next + 2 * PrefetchDistance < Count) __builtin_prefetch(Items.GetData() + Next + 2 * PrefetchDistance);
  if (Next + PrefetchDistance < Count) __builtin_prefetch(Items[Next + PrefetchDistance].Get());
  if (Next + PrefetchDistance / 2 < Count) PrefetchContents(Items[Next + PrefetchDistance / 2].Get());
  if (Next + PrefetchDistance / 4 < Count) PrefetchMembers(Items[Next + PrefetchDistance / 4].Get());
}

inline void PrefetchAhead(const JsonMember* Member, const JsonMember* End) {
  if (End - Member > 2 * PrefetchDistance) __builtin_prefetch(Member + 2 * PrefetchDistance);
  if (End - Member > PrefetchDistance) {
    const JsonMember& Ahead = Member[PrefetchDistance];
    __builtin_prefetch(Ahead.Value.Get());
    __builtin_prefetch(Ahead.NameUnits);
  }
  if (End - Member > PrefetchDistance / 2) PrefetchContents(Member[PrefetchDistance / 2].Value.Get());
  if (End - Member > PrefetchDistance / 4) PrefetchMembers(Member[PrefetchDistance / 4].Value.Get());
}

// The text of a string value (its stored text, or a copy kept in Copy for a
// string value of other code, which answers only through AsString).
inline JsonText StringTextOf(const JsonValue& Value, String& Copy) {
  const JsonText* Stored = Value.GetStorage() == JsonStorage::String
                               ? &static_cast<const JsonValueString&>(Value).GetText()
                               : Value.GetStoredText();
  if (Stored) return *Stored;
  Copy = Value.AsString();
  return JsonText(Copy);
}

#ifdef __SSE2__
// Two bits for each of eight units that is not plain (plain: 32 <= unit <
// 128, neither the quote nor the backslash); 0 when all are.
inline unsigned PlainUnitsMask(__m128i Chunk) {
  const __m128i Zero = _mm_setzero_si128();
  const __m128i Control = _mm_cmpeq_epi16(_mm_subs_epu16(Chunk, _mm_set1_epi16(31)), Zero);
  const __m128i Ascii = _mm_cmpeq_epi16(_mm_subs_epu16(Chunk, _mm_set1_epi16(127)), Zero);
  const __m128i Special =
      _mm_or_si128(_mm_cmpeq_epi16(Chunk, _mm_set1_epi16(u'"')), _mm_cmpeq_epi16(Chunk, _mm_set1_epi16(u'\\')));
  return unsigned(_mm_movemask_epi8(_mm_or_si128(Control, Special))) | (~unsigned(_mm_movemask_epi8(Ascii)) & 0xFFFFu);
}
#endif

// The compact text of a tree as UTF-8 bytes, written straight into the
// bytes: the text WriteValue gives in the compact layout, narrowed, without
// the UTF-16 block in between and without the writer's state from call to
// call (in the compact layout a comma between siblings is all the layout
// there is). Texts are escaped and narrowed in one pass, eight ASCII units
// a step; runs of other units go through the process's one conversion.
class CompactUtf8Walk {
 public:
  std::string Write(const JsonValue& Root) {
    if (Visit(nullptr, &Root)) Walk();
    Out.resize(Length);
    return std::move(Out);
  }

 private:
  struct Frame {
    const JsonValueList* Items = nullptr;  // arrays
    int32_t Next = 0;
    const JsonMember* Member = nullptr;  // objects: the next member and the end
    const JsonMember* MemberEnd = nullptr;
    bool First = true;
  };

  void Walk() {
    while (!Frames.empty()) {
      Frame& Top = Frames.back();
      const bool First = Top.First;
      Top.First = false;
      if (Top.Items) {
        if (Top.Next < Top.Items->GetCount()) {
          PrefetchAhead(*Top.Items, Top.Next);
          const JsonValue* Item = (*Top.Items)[Top.Next++].Get();
          if (!First) Put(',');
          if (!Visit(nullptr, Item)) return;
          continue;
        }
        Frames.pop_back();
        Put(']');
        continue;
      }
      if (Top.Member != Top.MemberEnd) {
        PrefetchAhead(Top.Member, Top.MemberEnd);
        const JsonMember& Entry = *Top.Member++;
        if (!First) Put(',');
        const JsonText Name = Entry.GetName();
        if (!Visit(&Name, Entry.Value.Get())) return;
        continue;
      }
      Frames.pop_back();
      Put('}');
    }
  }

  // Writes one value (after its name); a container is opened and its frame
  // pushed. False after a fatal error.
  bool Visit(const JsonText* Name, const JsonValue* Value) {
    // As in WriteValue: the memory a little ahead of the value in document
    // order is asked for too.
    if (Value) __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(Value) + StreamPrefetchBytes));
    if (Name) {
      Text(*Name);
      Put(':');
    }
    const JsonValueType Type = Value ? Value->GetType() : JsonValueType::Null;
    switch (Type) {
      case JsonValueType::Null:
        return Literal("null", 4);
      case JsonValueType::String: {
        String Copy;
        Text(StringTextOf(*Value, Copy));
        return Room(0);
      }
      case JsonValueType::Number:
        if (Value->GetStorage() == JsonStorage::Number) return Number(static_cast<const JsonValueNumber*>(Value)->GetValue());
        if (const JsonText* Digits = Value->GetStoredText(); Digits && IsJsonNumberText(*Digits)) {
          Text(*Digits, false);  // digits, signs, a point and an exponent: ASCII without escapes
          return Room(0);
        }
        return Number(Value->AsNumber());
      case JsonValueType::Boolean: {
        const bool Flag = Value->GetStorage() == JsonStorage::Boolean
                              ? static_cast<const JsonValueBoolean*>(Value)->GetValue()
                              : Value->AsBool();
        return Flag ? Literal("true", 4) : Literal("false", 5);
      }
      case JsonValueType::Array: {
        if (Value->GetStorage() == JsonStorage::EmptyArray) return Literal("[]", 2);
        Put('[');
        Frame& Opened = Frames.emplace_back();
        Opened.Items = &ItemsOf(*Value);
        return Room(0);
      }
      case JsonValueType::Object: {
        Put('{');
        Frame& Opened = Frames.emplace_back();
        if (const JsonObject* Object = ObjectOf(*Value)) {
          Opened.Member = Object->GetMembers().begin();
          Opened.MemberEnd = Object->GetMembers().end();
        }
        return Room(0);
      }
      default:
        ReportFatalError(__FILE__, __LINE__, u"JSON writer: a value of unknown type %d", int32_t(Type));
        BreakAfterFatalError();
        return false;
    }
  }

  // Room for Bytes more bytes at Data + Length; false (after the fatal
  // error) once the document has passed its largest size.
  bool Room(size_t Bytes) { return (Bytes <= Out.size() - Length && Length <= size_t(MaxOutputBytes)) || Grow(Bytes); }
  [[gnu::noinline]] bool Grow(size_t Bytes) {
    if (Length > size_t(MaxOutputBytes)) {
      if (!Failed) {
        ReportFatalError(__FILE__, __LINE__, u"JSON writer: the document passes %lld bytes",
                         (long long)MaxOutputBytes);
        BreakAfterFatalError();
      }
      Failed = true;
      return false;
    }
    if (Bytes > Out.size() - Length) {
      const size_t Grown = Out.size() * 2;
      Out.resize(Grown > Length + Bytes ? Grown : Length + Bytes + 4096);
      Data = Out.data();
    }
    return true;
  }
  void Put(char Byte) {
    if (Room(1)) Data[Length++] = Byte;
  }
  bool Literal(const char* Bytes, size_t Count) {
    if (!Room(Count)) return false;
    std::memcpy(Data + Length, Bytes, Count);
    Length += Count;
    return true;
  }
  bool Number(double Value) {
    if (std::isnan(Value)) return Literal("null", 4);  // JSON has no not-a-number
    if (std::isinf(Value)) return Value < 0 ? Literal("-1e999", 6) : Literal("1e999", 5);
    if (!Room(32)) return false;
    Length += size_t(FormatFiniteDouble(Value, Data + Length));
    return true;
  }

  // The text escaped and narrowed, in quotes unless Quoted is false.
  void Text(JsonText Source, bool Quoted = true) {
    // Each unit gives at most six bytes (an escape); a vector step writes
    // eight bytes however many it keeps.
    if (!Room(6 * size_t(Source.Length) + 2 + 16)) return;
    char* P = Data + Length;
    if (Quoted) *P++ = '"';
    const char16_t* U = Source.Units;
    const char16_t* const End = U + Source.Length;
#ifdef __SSE2__
    // A text of four to seven units (most member names): its first four and
    // its last four units are looked at together, and the two halves
    // written where they belong (overlapping) when all of them are plain.
    if (Source.Length >= 4 && Source.Length < 8) {
      uint64_t Head;
      uint64_t Tail;
      std::memcpy(&Head, U, 8);
      std::memcpy(&Tail, End - 4, 8);
      const __m128i Chunk = _mm_set_epi64x(int64_t(Tail), int64_t(Head));
      if (PlainUnitsMask(Chunk) == 0) {
        const __m128i Bytes = _mm_packus_epi16(Chunk, Chunk);
        const uint64_t Narrow = uint64_t(_mm_cvtsi128_si64(Bytes));
        const uint32_t First = uint32_t(Narrow);
        const uint32_t Last = uint32_t(Narrow >> 32);
        std::memcpy(P, &First, 4);
        std::memcpy(P + Source.Length - 4, &Last, 4);
        P += Source.Length;
        U = End;
      }
    }
#endif
    while (U < End) {
#ifdef __SSE2__
      if (End - U >= 8) {
        const __m128i Chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(U));
        const unsigned Stops = PlainUnitsMask(Chunk);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(P), _mm_packus_epi16(Chunk, Chunk));
        if (Stops == 0) {
          P += 8;
          U += 8;
          continue;
        }
        const int32_t Plain = __builtin_ctz(Stops) / 2;
        P += Plain;
        U += Plain;
      }
#endif
      const char16_t Unit = *U;
      if (Unit < 0x80) {
        if (NeedsEscape(Unit)) P += WriteEscape(Unit, P);
        else *P++ = char(Unit);
        ++U;
        continue;
      }
      // A run of units from 0x80 up (a pair is never cut: both its units
      // are in the run; a lone high surrogate at its end reads as U+FFFD,
      // as when the whole text is narrowed, for an ASCII unit follows it).
      const char16_t* RunEnd = U + 1;
      while (RunEnd < End && *RunEnd >= 0x80) ++RunEnd;
      P += NarrowToUtf8Into(U, size_t(RunEnd - U), P);
      U = RunEnd;
    }
    if (Quoted) *P++ = '"';
    Length = size_t(P - Data);
  }

  std::string Out;
  char* Data = nullptr;
  size_t Length = 0;
  bool Failed = false;
  std::vector<Frame> Frames;
};

}  // namespace

bool JsonWriter::WriteValue(JsonLayout Layout, const JsonValue* Root, const JsonText* Name, bool CloseAfter) {
  std::vector<WalkFrame> Frames;
  // Writes one value; a container is opened and its frame pushed.
  const auto Visit = [&](const JsonText* ValueName, const JsonValue* Value) -> bool {
    // A tree read from text lies in memory mostly in document order, the
    // order of this walk: the memory a little ahead is asked for as well,
    // which covers the values of small containers.
    if (Value) __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(Value) + StreamPrefetchBytes));
    const JsonValueType Type = Value ? Value->GetType() : JsonValueType::Null;
    switch (Type) {
      case JsonValueType::Null:
        if (ValueName) {
          WriteNamedNull(Layout, *ValueName);
        } else {
          WriteNull(Layout);
        }
        return true;
      case JsonValueType::String: {
        String Copy;
        const JsonText Text = StringTextOf(*Value, Copy);
        if (ValueName) {
          WriteNamedString(Layout, *ValueName, Text);
        } else {
          WriteStringValue(Layout, Text);
        }
        return true;
      }
      case JsonValueType::Number: {
        if (ValueName) {
          WriteIdentifierPrefix(Layout, *ValueName);
        } else {
          WriteSeparator();
          WriteScalarSpacing(Layout);
        }
        if (Value->GetStorage() == JsonStorage::Number) {
          WriteDoubleText(static_cast<const JsonValueNumber*>(Value)->GetValue());
        } else {
          // A number kept as its text is written as that text when it is a
          // JSON number, so that no digit is lost.
          const JsonText* Text = Value->GetStoredText();
          if (Text && IsJsonNumberText(*Text)) {
            Append(Text->Units, Text->Length);
          } else {
            WriteDoubleText(Value->AsNumber());
          }
        }
        PreviousToken = JsonToken::Number;
        return true;
      }
      case JsonValueType::Boolean: {
        const bool Flag = Value->GetStorage() == JsonStorage::Boolean
                              ? static_cast<const JsonValueBoolean*>(Value)->GetValue()
                              : Value->AsBool();
        if (ValueName) {
          WriteNamedBool(Layout, *ValueName, Flag);
        } else {
          WriteBool(Layout, Flag);
        }
        return true;
      }
      case JsonValueType::Array: {
        if (ValueName) {
          WriteNamedArrayStart(Layout, *ValueName);
        } else {
          WriteArrayStart(Layout);
        }
        WalkFrame& Frame = Frames.emplace_back();
        Frame.Items = &ItemsOf(*Value);
        return true;
      }
      case JsonValueType::Object: {
        if (ValueName) {
          WriteNamedObjectStart(Layout, *ValueName);
        } else {
          WriteObjectStart(Layout);
        }
        const JsonObject* Object = ObjectOf(*Value);
        WalkFrame& Frame = Frames.emplace_back();
        if (Object) {
          Frame.Member = Object->GetMembers().begin();
          Frame.MemberEnd = Object->GetMembers().end();
        }
        return true;
      }
      default:
        ReportFatalError(__FILE__, __LINE__, u"JSON writer: a value of unknown type %d", int32_t(Type));
        BreakAfterFatalError();
        return false;
    }
  };

  if (!Visit(Name, Root)) return false;
  while (!Frames.empty()) {
    WalkFrame& Frame = Frames.back();
    if (Frame.Items) {
      if (Frame.Next < Frame.Items->GetCount()) {
        PrefetchAhead(*Frame.Items, Frame.Next);
        const JsonValue* Item = (*Frame.Items)[Frame.Next++].Get();
        if (!Visit(nullptr, Item)) return false;
        continue;
      }
      Frames.pop_back();
      WriteArrayEnd(Layout);
      continue;
    }
    if (Frame.Member != Frame.MemberEnd) {
      PrefetchAhead(Frame.Member, Frame.MemberEnd);
      const JsonMember& Entry = *Frame.Member++;
      const JsonText MemberName = Entry.GetName();
      if (!Visit(&MemberName, Entry.Value.Get())) return false;
      continue;
    }
    Frames.pop_back();
    WriteObjectEnd(Layout);
  }
  return CloseAfter ? Close() : true;
}

bool WriteJsonCompact(const JsonWriteElementRef& Root, JsonWriter& Writer, bool Close) {
  if (!Root) return Close ? Writer.Close() : true;
  const JsonText Identifier(Root->Identifier);
  return Writer.WriteValue(JsonLayout::Compact, Root->Value.Get(), Identifier.IsEmpty() ? nullptr : &Identifier, Close);
}

bool WriteJsonPretty(const JsonWriteElementRef& Root, JsonWriter& Writer, bool Close) {
  if (!Root) return Close ? Writer.Close() : true;
  const JsonText Identifier(Root->Identifier);
  return Writer.WriteValue(JsonLayout::Pretty, Root->Value.Get(), Identifier.IsEmpty() ? nullptr : &Identifier, Close);
}

String JsonWriter::TakeText() {
  if (MayHoldZero) {
    // Close drops the zero units on the way to the target.
    String Text;
    String* Kept = Target;
    Target = &Text;
    Close();
    Target = Kept;
    return Text;
  }
  FlushBuffer();
  return std::move(Output);
}

String JsonValueToText(const JsonValue& Root, JsonLayout Layout) {
  // The writer's own text is taken over instead of being copied to a target.
  JsonWriter Writer(static_cast<String*>(nullptr), 0);
  Writer.WriteValue(Layout, &Root, nullptr, false);
  return Writer.TakeText();
}

std::string JsonValueToUtf8(const JsonValue& Root, JsonLayout Layout) {
  if (Layout == JsonLayout::Compact) return CompactUtf8Walk().Write(Root);
  JsonWriter Writer(static_cast<std::string*>(nullptr), 0);
  Writer.WriteValue(Layout, &Root, nullptr, false);
  Writer.FlushBuffer(true);
  return std::move(Writer.Utf8Output);
}

String JsonObjectToText(const JsonObjectRef& Object, JsonLayout Layout) {
  const JsonValueRef Root = MakeJsonObjectValue(Object);
  return JsonValueToText(*Root, Layout);
}
