#include "online/base/json_reader.h"

#include <charconv>
#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "host/io/archive.h"
#include "core/text_compare.h"
#include "host/text/text.h"
#include "online/base/json_block_arena.h"
#include "online/base/json_number.h"
#include "platform/utf_text.h"

namespace {

// Error messages (each is followed by the line and the column).
constexpr const char16_t* EndOfInputMessage = u"Unexpected end of input while looking for a token";
constexpr const char16_t* UnknownLiteralMessage = u"Unknown literal";
constexpr const char16_t* EndInNumberMessage = u"Unexpected end of input inside a number";
constexpr const char16_t* InvalidNumberMessage = u"Invalid number";
constexpr const char16_t* EndInStringMessage = u"Unexpected end of input inside a string";
constexpr const char16_t* BadHexDigitMessage = u"Bad hexadecimal digit in a \\u escape";
constexpr const char16_t* BadEscapeMessage = u"Bad escape sequence in a string";
constexpr const char16_t* NoSourceMessage = u"No text to read";
constexpr const char16_t* UnexpectedEndMessage = u"Unexpected end of the document";
constexpr const char16_t* DataAfterEndMessage = u"Data after the end of the document";
constexpr const char16_t* MissingCommaMessage = u"Expected a comma";
constexpr const char16_t* MemberNameMessage = u"Expected a string as the member name";
constexpr const char16_t* MissingColonMessage = u"Expected a colon after the member name";
constexpr const char16_t* RootMessage = u"The document must be an object or an array";
constexpr const char16_t* GenericMessage = u"Unexpected token";
constexpr const char16_t* MismatchedBracketMessage = u"Closing bracket does not match the open container";
constexpr const char16_t* MissingValueMessage = u"Expected a value after the colon";
constexpr const char16_t* TooDeepMessage = u"Containers nested too deeply";
constexpr const char16_t* TooLongMessage = u"The document is too long";

constexpr const char16_t* PositionFormat = u"line %d, column %d";


// Code units read from an archive at once.
constexpr int32_t BlockUnits = 8192;

// The number of set bits of a 16-bit mask (without the library's call on
// processors the build does not assume a population-count instruction for).
inline int32_t CountSetBits(unsigned Mask) {
  Mask = Mask - ((Mask >> 1) & 0x5555u);
  Mask = (Mask & 0x3333u) + ((Mask >> 2) & 0x3333u);
  Mask = (Mask + (Mask >> 4)) & 0x0F0Fu;
  return int32_t((Mask + (Mask >> 8)) & 0x1Fu);
}

inline bool IsAsciiLetter(char16_t Unit) { return (Unit >= u'a' && Unit <= u'z') || (Unit >= u'A' && Unit <= u'Z'); }

inline bool StartsValue(JsonToken Token) {
  switch (Token) {
    case JsonToken::CurlyOpen:
    case JsonToken::SquareOpen:
    case JsonToken::String:
    case JsonToken::Number:
    case JsonToken::True:
    case JsonToken::False:
    case JsonToken::Null:
      return true;
    default:
      return false;
  }
}

// The notation of a step's final token (Error for the tokens that end no
// step).
constexpr JsonNotation NotationOfToken[] = {
    JsonNotation::Error,        // None
    JsonNotation::Error,        // Comma
    JsonNotation::ObjectStart,  // CurlyOpen
    JsonNotation::ObjectEnd,    // CurlyClose
    JsonNotation::ArrayStart,   // SquareOpen
    JsonNotation::ArrayEnd,     // SquareClose
    JsonNotation::Error,        // Colon
    JsonNotation::String,       // String
    JsonNotation::Number,       // Number
    JsonNotation::Boolean,      // True
    JsonNotation::Boolean,      // False
    JsonNotation::Null,         // Null
    JsonNotation::Error,        // Identifier (writer only)
};

inline JsonNotation NotationOf(JsonToken Token) { return NotationOfToken[int32_t(Token)]; }

int32_t HexValue(char16_t Unit) {
  if (Unit >= u'0' && Unit <= u'9') return Unit - u'0';
  if (Unit >= u'a' && Unit <= u'f') return Unit - u'a' + 10;
  if (Unit >= u'A' && Unit <= u'F') return Unit - u'A' + 10;
  return -1;
}

// The double of a grammar-checked number (correctly rounded, as the
// run-time's conversion gives it).
double ConvertNumber(const char* Begin, const char* End) {
  return detail::ConvertJsonNumber(Begin, int32_t(End - Begin));
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and the unit source.

JsonReader& JsonReader::ConstructFromText(JsonReader& Reader, String& Text) {
  Reader.SourceText = std::move(Text);
  Text = String();
  Reader.HasSource = Reader.SourceText.GetLength() > 0;
  Reader.Cursor = Reader.SourceText.GetText();
  Reader.End = Reader.Cursor + Reader.SourceText.GetLength();
  return Reader;
}

JsonReader::JsonReader(String Text) { ConstructFromText(*this, Text); }

JsonReader::JsonReader(const char16_t* Text, int32_t Length) : HasSource(Text && Length > 0) {
  Cursor = HasSource ? Text : nullptr;
  End = HasSource ? Text + Length : nullptr;
}

JsonReader::JsonReader(std::string_view Utf8Document) {
  const size_t Bytes = Utf8Document.size();
  if (Bytes >= size_t(INT32_MAX)) {
    SetError(TooLongMessage);
    return;
  }
  if (Bytes == 0) return;  // the no-source error, as for an empty text
  HasSource = true;
  Utf8Next = Utf8Document.data();
  Utf8End = Utf8Next + Bytes;
  const size_t Chunk = Bytes < size_t(Utf8ChunkBytes) ? Bytes : size_t(Utf8ChunkBytes);
  Block.AddZeroed(1 + int32_t(MaxUtf16UnitsForUtf8(Chunk)));
  Cursor = End = Block.GetData() + 1;
}

JsonReader::JsonReader(Archive* Source) : Stream(Source), HasSource(Source != nullptr) {
  Block.AddZeroed(1);
  Cursor = End = Block.GetData() + 1;
}

void JsonReader::Materialize(JsonText& Pending, String& Text) {
  Text.Reset();
  Text.AppendText(Pending.Units, Pending.Length);
  Pending.Units = nullptr;
}

[[gnu::noinline]] bool JsonReader::Refill() {
  if (Utf8Next) return RefillFromUtf8();
  if (!Stream || Stream->HasError()) return false;
  // The window is about to change: keep the texts still in it first.
  if (PendingValue.Units) Materialize(PendingValue, ValueText);
  if (PendingName.Units) Materialize(PendingName, Identifier);
  const int64_t Remaining = Stream->RemainingBytes();
  int32_t Units;
  if (Remaining < 0) {
    Units = 1;  // unknown size: one unit at a time, until a read fails
  } else {
    Units = Remaining / 2 < BlockUnits ? int32_t(Remaining / 2) : BlockUnits;
    if (Units == 0) return false;
  }
  // Keep the unit before the window, so that one step back stays possible.
  const char16_t Previous = Cursor > Block.GetData() ? Cursor[-1] : 0;
  if (Block.GetCount() < Units + 1) Block.SetCountZeroedElem(Units + 1, false);
  Block[0] = Previous;
  Stream->Serialize(Block.GetData() + 1, int64_t(Units) * 2);
  if (Stream->HasError()) {
    Cursor = End = Block.GetData() + 1;
    return false;
  }
  Cursor = Block.GetData() + 1;
  End = Cursor + Units;
  return true;
}

bool JsonReader::RefillFromUtf8() {
  if (Utf8Next == Utf8End) return false;
  if (PendingValue.Units) Materialize(PendingValue, ValueText);
  if (PendingName.Units) Materialize(PendingName, Identifier);
  size_t Take = size_t(Utf8End - Utf8Next);
  if (Take > size_t(Utf8ChunkBytes)) {
    // End the piece before a byte that is no continuation byte (or after
    // four of them): no sequence spans the cut, so the pieces widen to the
    // units of the whole.
    Take = Utf8ChunkBytes;
    for (int32_t Back = 0; Back < 3 && (static_cast<uint8_t>(Utf8Next[Take]) & 0xC0) == 0x80; ++Back) --Take;
  }
  const char16_t Previous = Cursor[-1];
  Block[0] = Previous;
  const size_t Units = WidenUtf8Into(Utf8Next, Take, Block.GetData() + 1);
  Utf8Next += Take;
  Cursor = Block.GetData() + 1;
  End = Cursor + Units;
  return true;
}

inline bool JsonReader::AtEnd() { return Cursor == End && !Refill(); }

inline bool JsonReader::NextUnit(char16_t& Unit) {
  if (Cursor == End && !Refill()) return false;
  Unit = *Cursor++;
  ++Column;
  return true;
}

inline void JsonReader::StepBack() {
  --Cursor;
  --Column;
}

[[gnu::noinline]] void JsonReader::SetError(const char16_t* Message) {
  Failed = true;
  String Position;
  FormatString(Position, PositionFormat, Line, Column);
  if (Message && Message[0] != 0) {
    ErrorMessage = Message;
    ErrorMessage += u" at ";
    ErrorMessage += Position;
  } else {
    ErrorMessage = std::move(Position);
  }
}

// ---------------------------------------------------------------------------
// Scanner
//
// The paths taken rarely (errors, a new block from the archive, the
// unit-by-unit number reading, the checks at a document's edges) are kept
// out of line, so that the common path the tree builder inlines stays
// compact.

void JsonReader::SkipWhitespace() {
  // Most tokens follow the one before without a blank.
  if (Cursor < End && *Cursor > 32) return;
  for (;;) {
    const char16_t* P = Cursor;
    const char16_t* LineStart = nullptr;  // the unit after the last line feed passed
    while (P < End) {
      const char16_t First = *P;
      if (First > 32) break;
      // The one space after a colon.
      if (First == 32 && P + 1 < End && P[1] > 32) {
        ++P;
        break;
      }
      if (First == 10) {
        // Mostly a line feed and the spaces of an indent: 32 units are
        // compared at once, so that an indent of any common depth ends
        // without a branch on its length.
        ++Line;
        LineStart = ++P;
#ifdef __SSE2__
        while (End - P >= 32) {
          const __m128i Space = _mm_set1_epi16(32);
          const auto SpacesAt = [&](int32_t Offset) {
            return uint64_t(unsigned(_mm_movemask_epi8(
                _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P + Offset)), Space))));
          };
          const uint64_t Spaces = SpacesAt(0) | SpacesAt(8) << 16 | SpacesAt(16) << 32 | SpacesAt(24) << 48;
          if (Spaces != ~uint64_t(0)) {
            P += __builtin_ctzll(~Spaces) / 2;
            break;
          }
          P += 32;
        }
#endif
        continue;
      }
#ifdef __SSE2__
      // Other runs of blanks and line feeds: pass eight units at a time,
      // counting the line feeds among them.
      if (End - P >= 8) {
        const __m128i Units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
        // Mostly eight spaces of an indent: one compare passes them.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(Units, _mm_set1_epi16(32))) == 0xFFFF) {
          P += 8;
          continue;
        }
        const __m128i LineFeeds = _mm_cmpeq_epi16(Units, _mm_set1_epi16(10));
        const __m128i Blanks = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi16(Units, _mm_set1_epi16(32)), LineFeeds),
            _mm_or_si128(_mm_cmpeq_epi16(Units, _mm_set1_epi16(9)), _mm_cmpeq_epi16(Units, _mm_set1_epi16(13))));
        const unsigned BlankMask = unsigned(_mm_movemask_epi8(Blanks));
        // The blanks before the first unit that is none.
        const int32_t Passed = BlankMask == 0xFFFF ? 8 : __builtin_ctz(~BlankMask) / 2;
        const unsigned PassedBits = Passed == 8 ? 0xFFFFu : ((1u << (2 * Passed)) - 1);
        const unsigned LineFeedMask = unsigned(_mm_movemask_epi8(LineFeeds)) & PassedBits;
        if (LineFeedMask) {
          Line += CountSetBits(LineFeedMask) / 2;
          LineStart = P + (31 - __builtin_clz(LineFeedMask)) / 2 + 1;
        }
        P += Passed;
        if (Passed == 8) continue;
        break;
      }
#endif
      const char16_t Unit = *P;
      if (Unit == 32 || Unit == 9 || Unit == 13) {
        ++P;
      } else if (Unit == 10) {
        ++Line;
        LineStart = ++P;
      } else {
        break;
      }
    }
    Column = LineStart ? int32_t(P - LineStart) : Column + int32_t(P - Cursor);
    Cursor = P;
    if (P < End || !Refill()) return;
  }
}

bool JsonReader::SkipToToken() {
  if (AtEnd()) {
    SetError(EndOfInputMessage);
    return false;
  }
  SkipWhitespace();
  if (AtEnd()) {
    SetError(EndOfInputMessage);
    return false;
  }
  return true;
}

inline bool JsonReader::ScanToken(JsonToken& Out) {
  Out = JsonToken::None;
  // Most tokens follow the one before without a blank; the tokens of the
  // most common units are scanned here, the rest by ScanOtherToken.
  if ((Cursor == End || *Cursor <= 32) && !SkipToToken()) return false;
  const char16_t Unit = *Cursor++;
  ++Column;
  if (Unit == u',') {
    Out = JsonToken::Comma;
    return true;
  }
  if (Unit == u'"') {
    if (!ReadString()) return false;
    Out = JsonToken::String;
    return true;
  }
  if ((Unit >= u'0' && Unit <= u'9') || Unit == u'-') {
    if (!ReadNumber(Unit)) return false;
    Out = JsonToken::Number;
    return true;
  }
  if (Unit == u':') {
    Out = JsonToken::Colon;
    return true;
  }
  return ScanOtherToken(Unit, Out);
}

bool JsonReader::ScanOtherToken(char16_t Unit, JsonToken& Out) {
  switch (Unit) {
    case u'{':
    case u'[':
      if (NestingStack.GetCount() >= JsonMaxNestingDepth) {
        SetError(TooDeepMessage);
        return false;
      }
      NestingStack.Add(Unit == u'{' ? JsonObjectEntry : JsonArrayEntry);
      Out = Unit == u'{' ? JsonToken::CurlyOpen : JsonToken::SquareOpen;
      return true;
    case u'}':
    case u']': {
      Out = Unit == u'}' ? JsonToken::CurlyClose : JsonToken::SquareClose;
      if (NestingStack.IsEmpty()) return true;  // no container open: the caller refuses the token
      const int32_t Closed = NestingStack.Pop();
      // The top-level container may be closed by either bracket; a nested
      // one must close with its own kind, or its value would not match it.
      if (!NestingStack.IsEmpty() && Closed != (Unit == u'}' ? JsonObjectEntry : JsonArrayEntry)) {
        SetError(MismatchedBracketMessage);
        return false;
      }
      return true;
    }
    case u'f':
    case u'n':
    case u't':
    case u'F':
    case u'N':
    case u'T':
      return ReadWord(Unit, Out);
    default:
      if (detail::IsJsonNumberUnit(Unit)) {
        if (!ReadNumber(Unit)) return false;
        Out = JsonToken::Number;
        return true;
      }
      // A zero unit, or a unit that starts no token.
      SetError(EndOfInputMessage);
      return false;
  }
}

[[gnu::noinline]] bool JsonReader::ReadWord(char16_t First, JsonToken& Out) {
  char16_t Word[6] = {First, 0, 0, 0, 0, 0};
  int32_t Length = 1;
  char16_t Unit;
  while (NextUnit(Unit)) {
    if (!IsAsciiLetter(Unit)) {
      StepBack();
      break;
    }
    if (Length < 5) Word[Length] = Unit;
    ++Length;
  }
  if (Length <= 5) {
    Word[Length] = 0;
    if (CompareWideText(Word, u"false") == 0) {
      Out = JsonToken::False;
      BoolValue = false;
      return true;
    }
    if (CompareWideText(Word, u"true") == 0) {
      Out = JsonToken::True;
      BoolValue = true;
      return true;
    }
    if (CompareWideText(Word, u"null") == 0) {
      Out = JsonToken::Null;
      return true;
    }
  }
  SetError(UnknownLiteralMessage);
  return false;
}

namespace {

// The number grammar as a table: states 0 start, 1 sign, 2 zero, 3 integer
// digits, 4 point, 5 exponent mark, 6 fraction digits, 7 exponent sign,
// 8 exponent digits; -1 refuses the unit. Unit classes: 0 the digit 0,
// 1 the digits 1 to 9, 2 minus, 3 plus, 4 point, 5 e or E.
constexpr int8_t NumberTransitions[9][6] = {
    {2, 3, 1, -1, -1, -1},    // start
    {2, 3, -1, -1, -1, -1},   // sign
    {-1, -1, -1, -1, 4, 5},   // zero
    {3, 3, -1, -1, 4, 5},     // integer digits
    {6, 6, -1, -1, -1, -1},   // point
    {8, 8, 7, 7, -1, -1},     // exponent mark
    {6, 6, -1, -1, -1, 5},    // fraction digits
    {8, 8, -1, -1, -1, -1},   // exponent sign
    {8, 8, -1, -1, -1, -1},   // exponent digits
};

inline bool IsAcceptingNumberState(int32_t State) { return State == 2 || State == 3 || State == 6 || State == 8; }

// The class of a unit of the number set (detail::IsJsonNumberUnit holds).
inline int32_t NumberUnitClass(char16_t Unit) {
  if (Unit == u'0') return 0;
  if (Unit >= u'1' && Unit <= u'9') return 1;
  if (Unit == u'-') return 2;
  if (Unit == u'+') return 3;
  if (Unit == u'.') return 4;
  return 5;
}

}  // namespace

inline bool JsonReader::ReadNumber(char16_t First) {
  // Fast path: the whole number lies in the window, follows the grammar and
  // is followed by a unit outside the number set there. Anything else (an
  // error, the end of the window, a very long number) takes the
  // unit-by-unit path, which gives the exact error.
  const char16_t* Begin = Cursor - 1;
  if (const char16_t* NumberEnd = detail::ScanJsonNumber(Begin, End, NumberValue)) {
    // The text is copied only when asked for (GetValueAsString).
    PendingValue = JsonText(Begin, int32_t(NumberEnd - Begin));
    Column += int32_t(NumberEnd - Cursor);
    Cursor = NumberEnd;
    return true;
  }
  return ReadNumberByUnits(First);
}

[[gnu::noinline]] bool JsonReader::ReadNumberByUnits(char16_t First) {
  int32_t State = 0;
  ValueText.Reset();
  PendingValue.Units = nullptr;
  DynArray<char> Narrow;
  char16_t Unit = First;
  for (;;) {
    State = NumberTransitions[State][NumberUnitClass(Unit)];
    if (State < 0) {
      SetError(InvalidNumberMessage);
      return false;
    }
    Narrow.Add(char(Unit));
    if (!NextUnit(Unit)) {
      SetError(EndInNumberMessage);
      return false;
    }
    if (!detail::IsJsonNumberUnit(Unit)) {
      StepBack();
      break;
    }
  }
  if (!IsAcceptingNumberState(State)) {
    SetError(InvalidNumberMessage);
    return false;
  }
  for (char C : Narrow) ValueText.AppendChar(char16_t(C));
  const int32_t Length = Narrow.GetCount();
  Narrow.Add(0);
  NumberValue = ConvertNumber(Narrow.GetData(), Narrow.GetData() + Length);
  return true;
}

namespace {

// The first unit at or after P that ends a run of plain string units (a
// quote, a backslash or a zero), or End.
inline const char16_t* FindStringStop(const char16_t* P, const char16_t* End) {
#ifdef __SSE2__
  while (End - P >= 8) {
    const __m128i Units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    const __m128i Stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(Units, _mm_set1_epi16(u'"')), _mm_cmpeq_epi16(Units, _mm_set1_epi16(u'\\'))),
        _mm_cmpeq_epi16(Units, _mm_setzero_si128()));
    const int Mask = _mm_movemask_epi8(Stops);
    if (Mask != 0) return P + __builtin_ctz(unsigned(Mask)) / 2;
    P += 8;
  }
#endif
  while (P < End && *P != u'"' && *P != u'\\' && *P != 0) ++P;
  return P;
}

}  // namespace

bool JsonReader::ReadString() {
  // Fast path: the string's units up to its closing quote lie in the window
  // and hold no escape and no zero: they stay where they are.
  const char16_t* Stop = FindStringStop(Cursor, End);
  if (Stop < End && *Stop == u'"') {
    PendingValue = JsonText(Cursor, int32_t(Stop - Cursor));
    Column += int32_t(Stop - Cursor) + 1;
    Cursor = Stop + 1;
    return true;
  }
  ValueText.Reset();
  PendingValue.Units = nullptr;
  for (;;) {
    // Copy the run of plain units in one go.
    const char16_t* Run = Cursor;
    const char16_t* Scan = FindStringStop(Cursor, End);
    if (Scan > Run) {
      ValueText.AppendText(Run, int32_t(Scan - Run));
      Column += int32_t(Scan - Run);
      Cursor = Scan;
    }
    char16_t Unit;
    if (!NextUnit(Unit)) {
      SetError(EndInStringMessage);
      return false;
    }
    if (Unit == u'"') return true;
    if (Unit == 0) continue;  // dropped
    if (Unit != u'\\') {
      // Only reached when the window ended inside a run.
      ValueText.AppendChar(Unit);
      continue;
    }
    char16_t Escaped;
    if (!NextUnit(Escaped)) {
      SetError(EndInStringMessage);
      return false;
    }
    switch (Escaped) {
      case u'"':
      case u'\\':
      case u'/':
        ValueText.AppendChar(Escaped);
        break;
      case u'b': ValueText.AppendChar(8); break;
      case u'f': ValueText.AppendChar(12); break;
      case u'n': ValueText.AppendChar(10); break;
      case u'r': ValueText.AppendChar(13); break;
      case u't': ValueText.AppendChar(9); break;
      case u'u': {
        uint32_t Code = 0;
        for (int32_t i = 0; i < 4; ++i) {
          char16_t Hex;
          if (!NextUnit(Hex)) {
            SetError(EndInStringMessage);
            return false;
          }
          const int32_t Value = HexValue(Hex);
          if (Value < 0) {
            SetError(BadHexDigitMessage);
            return false;
          }
          Code = Code << 4 | uint32_t(Value);
        }
        if (Code != 0) ValueText.AppendChar(char16_t(Code));
        break;
      }
      default:
        SetError(BadEscapeMessage);
        return false;
    }
  }
}

bool JsonReader::ReadObjectMember(JsonToken& InOut) {
  const JsonToken Previous = InOut;
  if (!ScanToken(InOut)) return false;
  if (InOut == JsonToken::CurlyClose) return true;
  if (Previous != JsonToken::CurlyOpen) {
    if (InOut != JsonToken::Comma) {
      SetError(MissingCommaMessage);
      return false;
    }
    if (!ScanToken(InOut)) return false;
  }
  if (InOut != JsonToken::String) {
    SetError(MemberNameMessage);
    return false;
  }
  if (PendingValue.Units) {
    PendingName = PendingValue;
  } else {
    Identifier = ValueText;
  }
  if (!ScanToken(InOut)) return false;
  if (InOut != JsonToken::Colon) {
    SetError(MissingColonMessage);
    return false;
  }
  if (!ScanToken(InOut)) return false;
  if (!StartsValue(InOut)) {
    // A closing bracket here would silently drop the member.
    SetError(MissingValueMessage);
    return false;
  }
  return true;
}

[[gnu::noinline]] bool JsonReader::CheckStepStart(JsonNotation& Out, bool& Result) {
  if (Failed) {
    Out = JsonNotation::Error;
    Result = false;
    return false;
  }
  if (!HasSource) {
    SetError(NoSourceMessage);
    Out = JsonNotation::Error;
    Result = true;
    return false;
  }
  if (AtEnd()) {
    if (Finished) {
      Result = false;
      return false;
    }
    SetError(UnexpectedEndMessage);
    Out = JsonNotation::Error;
    Result = true;
    return false;
  }
  if (Finished) {
    SetError(DataAfterEndMessage);
    Out = JsonNotation::Error;
    Result = true;
    return false;
  }
  return true;
}

bool JsonReader::ReadNext(JsonNotation& Out) {
  // The checks before a step; all pass at once while the window holds more
  // of an unfinished document without an error.
  if (Failed || Finished || Cursor == End) {
    bool Result;
    if (!CheckStepStart(Out, Result)) return Result;
  }
  PendingName.Units = nullptr;
  if (!Identifier.IsEmpty()) Identifier.Reset();
  // The token is kept in a local while the step runs (it stays in a
  // register), and stored once for the next step.
  JsonToken Token = CurrentToken;
  bool Succeeded;
  if (NestingStack.IsEmpty()) {
    SkipWhitespace();
    Succeeded = ScanToken(Token);
    if (Succeeded && Token != JsonToken::CurlyOpen && Token != JsonToken::SquareOpen) {
      SetError(RootMessage);
      Succeeded = false;
    }
  } else if (NestingStack.Last() == JsonArrayEntry) {
    const JsonToken Previous = Token;
    Succeeded = ScanToken(Token);
    if (Succeeded && Token != JsonToken::SquareClose && Previous != JsonToken::SquareOpen) {
      if (Token == JsonToken::Comma) {
        Succeeded = ScanToken(Token);
      } else {
        SetError(MissingCommaMessage);
        Succeeded = false;
      }
    }
  } else {
    Succeeded = ReadObjectMember(Token);
  }
  CurrentToken = Token;
  const JsonNotation Notation = NotationOf(Token);
  Finished = NestingStack.IsEmpty();
  if (Succeeded && Notation != JsonNotation::Error) {
    if (Finished) SkipWhitespace();
    Out = Notation;
    return true;
  }
  Out = JsonNotation::Error;
  if (!Failed) SetError(GenericMessage);
  return true;
}

// ---------------------------------------------------------------------------
// Tree builder

[[gnu::flatten]] bool ReadJsonTree(JsonReader& Reader, JsonReadScope& Out, uint32_t Flags) {
  // The open containers, and the members and elements read so far of all of
  // them: each container's own entries are the top ones, from its start
  // index on. A container becomes a value when it closes, with its members
  // or elements moved in at once (so that an object is made with room for
  // exactly its members and their names). The names of the pending members
  // and of the open containers wait in Names, a stack of units that each
  // closing container cuts back to its own name.
  struct OpenContainer {
    JsonValueType Type;
    int32_t Start;
    int32_t NameStart;
    int32_t NameLength;
  };
  struct PendingMember {
    int32_t NameStart;
    int32_t NameLength;
    JsonValueRef Value;
  };
  // The scratch arrays stay with the thread between documents, so that
  // reading one document after another does not grow them anew.
  struct Scratch {
    DynArray<OpenContainer> Open;
    DynArray<PendingMember> Members;
    DynArray<JsonValueRef> Elements;
    DynArray<char16_t> Names;
    bool InUse = false;
  };
  static thread_local Scratch ThreadScratch;
  Scratch LocalScratch;
  Scratch& Use = ThreadScratch.InUse ? LocalScratch : ThreadScratch;
  struct ScratchHold {
    Scratch& Held;
    explicit ScratchHold(Scratch& Held) : Held(Held) { Held.InUse = true; }
    ~ScratchHold() {
      Held.Open.Reset();
      Held.Members.Reset();
      Held.Elements.Reset();
      Held.Names.Reset();
      Held.InUse = false;
    }
  } Hold(Use);
  detail::JsonBlockArena Arena;
  DynArray<OpenContainer>& Open = Use.Open;
  DynArray<PendingMember>& Members = Use.Members;
  DynArray<JsonValueRef>& Elements = Use.Elements;
  DynArray<char16_t>& Names = Use.Names;

  const auto PushName = [&](JsonText Name) {
    const int32_t Start = Names.GetCount();
    Names.Append(Name.Units, Name.Length);
    return Start;
  };
  // A closing container takes its own entries over; the names stack is cut
  // back to its own name.
  // A nested object is made in one block with its value, the top-level one
  // on its own (it is handed out as an object).
  const auto CloseObject = [&](const OpenContainer& Closing, JsonObjectRef* TopLevel) {
    const int32_t Count = Members.GetCount() - Closing.Start;
    int32_t NameUnits = 0;
    for (int32_t i = Closing.Start; i < Members.GetCount(); ++i) NameUnits += Members[i].NameLength + 1;
    JsonValueRef Made;
    JsonObject* Object;
    if (TopLevel) {
      *TopLevel = MakeSharedJsonObject(Count, NameUnits, &Arena);
      Object = TopLevel->Get();
    } else {
      Made = detail::MakeJsonObjectValueInBlock(&Arena, Count, NameUnits, Object);
    }
    for (int32_t i = Closing.Start; i < Members.GetCount(); ++i) {
      PendingMember& Member = Members[i];
      Object->SetField(JsonText(Names.GetData() + Member.NameStart, Member.NameLength), std::move(Member.Value));
    }
    Members.RemoveAt(Closing.Start, Count, false);
    Names.SetCountZeroedElem(Closing.NameStart + Closing.NameLength, false);
    return Made;
  };
  const auto CloseArray = [&](const OpenContainer& Closing, JsonValueList& Values) {
    const int32_t Count = Elements.GetCount() - Closing.Start;
    Values.Reserve(Count);
    for (int32_t i = Closing.Start; i < Elements.GetCount(); ++i) Values.Add(std::move(Elements[i]));
    Elements.RemoveAt(Closing.Start, Count, false);
    Names.SetCountZeroedElem(Closing.NameStart + Closing.NameLength, false);
  };

  JsonNotation Notation;
  while (Reader.ReadNext(Notation)) {
    JsonValueRef Value;
    int32_t NameStart = -1;  // the name of a closed container, else the reader's identifier
    int32_t NameLength = 0;
    // Tested in the order of how often each step comes (a branch each, not
    // a jump through a table, which the processor predicts worse). The
    // values are made in place (detail::MakeInJsonBlock, as the makers of
    // json_value.h make them), so that building a value costs no call.
    if (Notation == JsonNotation::Number) {
      if (Flags & JsonReadNumbersAsText) {
        const JsonText Text = Reader.GetValueText();
        Value = detail::MakeInJsonBlock<JsonValue, JsonValueNumberText>(&Arena, detail::JsonTextStorageBytes(Text), Text);
      } else {
        Value = detail::MakeInJsonBlock<JsonValue, JsonValueNumber>(&Arena, 0, Reader.GetValueAsNumber());
      }
    } else if (Notation == JsonNotation::String) {
      const JsonText Text = Reader.GetValueText();
      Value = detail::MakeInJsonBlock<JsonValue, JsonValueString>(&Arena, detail::JsonTextStorageBytes(Text), Text);
    } else if (Notation == JsonNotation::ObjectStart || Notation == JsonNotation::ArrayStart) {
      const JsonText Name = Reader.GetIdentifierText();
      const bool IsObject = Notation == JsonNotation::ObjectStart;
      Open.Add(OpenContainer{IsObject ? JsonValueType::Object : JsonValueType::Array,
                             IsObject ? Members.GetCount() : Elements.GetCount(), PushName(Name), Name.Length});
      continue;
    } else if (Notation == JsonNotation::ObjectEnd || Notation == JsonNotation::ArrayEnd) {
      if (Open.GetCount() <= 1) continue;  // the top-level container closed
      const OpenContainer Closed = Open.Pop(false);
      // The container's own kind decides the value.
      if (Closed.Type == JsonValueType::Object) {
        Value = CloseObject(Closed, nullptr);
      } else {
        const int32_t Count = Elements.GetCount() - Closed.Start;
        if (Count == 0) {
          Value = detail::MakeInJsonBlock<JsonValue, JsonValueEmptyArray>(&Arena, 0);
        } else {
          JsonValueRef* Taken = Elements.GetData() + Closed.Start;
          Value = detail::MakeInJsonBlock<JsonValue, JsonValueArray>(&Arena, 0, Taken, Count);
          Elements.RemoveAt(Closed.Start, Count, false);
        }
        Names.SetCountZeroedElem(Closed.NameStart + Closed.NameLength, false);
      }
      NameStart = Closed.NameStart;
      NameLength = Closed.NameLength;
    } else if (Notation == JsonNotation::Boolean) {
      Value = detail::MakeInJsonBlock<JsonValue, JsonValueBoolean>(&Arena, 0, Reader.GetValueAsBool());
    } else if (Notation == JsonNotation::Null) {
      Value = detail::MakeInJsonBlock<JsonValue, JsonValueNull>(&Arena, 0);
    } else {
      return false;  // the reader's error
    }
    if (Open.IsEmpty()) continue;
    if (Open.Last().Type == JsonValueType::Object) {
      if (NameStart < 0) {
        const JsonText Name = Reader.GetIdentifierText();
        NameLength = Name.Length;
        NameStart = PushName(Name);
      }
      Members.Add(PendingMember{NameStart, NameLength, std::move(Value)});
    } else {
      Elements.Add(std::move(Value));
    }
  }
  if (Open.IsEmpty() || Reader.HasError()) return false;
  JsonReadScope Result;
  Result.Type = Open[0].Type;
  Result.Identifier = String(Names.GetData() + Open[0].NameStart, Open[0].NameLength);
  if (Result.Type == JsonValueType::Object) {
    CloseObject(Open[0], &Result.Object);
  } else {
    CloseArray(Open[0], Result.Values);
  }
  Out = std::move(Result);
  return true;
}

bool ReadJsonObject(JsonReader& Reader, JsonObjectRef& Out, uint32_t Flags) {
  JsonReadScope Root;
  if (!ReadJsonTree(Reader, Root, Flags) || Root.Type != JsonValueType::Object) return false;
  Out = std::move(Root.Object);
  return true;
}

bool ReadJsonObject(const SharedRef<JsonReader, RefMode::Plain>& Reader, JsonObjectRef& Out, uint32_t Flags) {
  return Reader && ReadJsonObject(*Reader, Out, Flags);
}

bool ReadJsonValue(JsonReader& Reader, JsonValueRef& Out, uint32_t Flags) {
  JsonReadScope Root;
  if (!ReadJsonTree(Reader, Root, Flags)) return false;
  Out = Root.Type == JsonValueType::Object ? MakeJsonObjectValue(std::move(Root.Object))
                                           : MakeJsonArray(std::move(Root.Values));
  return true;
}
