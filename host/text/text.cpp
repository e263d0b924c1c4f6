/*
 * Builds formatted texts and converts between 8-bit, UTF-8, UTF-16 and hexadecimal forms.
 * Formatting collects its result in a local buffer and assigns it at the end, so the output may
 * also be an input. The conversion buffers clear themselves, find the size, take storage from
 * Prepare and then convert; the terminator counts in the storage but not in Length. The UTF-8 code
 * has fast paths for well-formed input and leaves the rest to one encoder and one decoder, which
 * decide what is replaced.
 */
#include "host/text/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <utility>

#include "core/memory.h"

#include "core/diagnostics.h"

namespace {

// Out = the text built aside in Buffer. A buffer that could not grow, or a
// text too long for a String, is a fatal error (Failure, with the units
// needed) and leaves Out empty.
String& AssignBuiltText(String& Out, const FormatBuffer& Buffer, const char16_t* Failure) {
  if (Buffer.Truncated() || Buffer.Count >= size_t(INT32_MAX)) {
    ReportFatalError(__FILE__, __LINE__, Failure, Buffer.Needed);
    BreakAfterFatalError();
    Out.Empty();
    return Out;
  }
  Out = String(Buffer.Data, int32_t(Buffer.Count));
  return Out;
}

}  // namespace

String& FormatStringArgs(String& Out, const char16_t* Format, const FormatArgument* Args, size_t ArgCount) {
  // Formatted aside first, so that Out may also be one of the arguments.
  InlineFormatBuffer<256> Buffer;
  FormatTextInto(Buffer, Format, Args, ArgCount);
  return AssignBuiltText(Out, Buffer, u"FormatString: out of memory for %llu characters");
}

// Replaces the content of Map. A null Begin or an End not past Begin gives an empty map, and a
// pair with a null key or value pointer is skipped. Map is cleared before the pairs are read, so
// they must not point at strings it owns.
NamedFormatArguments& BuildNameHashSet(NamedFormatArguments& Map, const NamedFormatArgumentPair* Begin,
                                       const NamedFormatArgumentPair* End) {
  const int32_t Count = Begin && End > Begin ? int32_t(End - Begin) : 0;
  Map = NamedFormatArguments();
  if (Count == 0) return Map;
  Map.Empty(Count);
  for (const NamedFormatArgumentPair* Pair = Begin; Pair != End; ++Pair) {
    if (Pair->Key && Pair->Value) Map.Add(*Pair->Key, *Pair->Value);
  }
  return Map;
}

// Run marks the start of template text not yet copied and moves on only after a replacement, so
// unknown keys stay in the run as written. With Name = Bob, "Hi {Name}, {x" appends "Hi ", then
// "Bob", and at the end ", {x". Inserted values are not scanned again, and a null template gives
// an empty text.
String& FormatWithNamedArguments(String& Out, const char16_t* Template, const NamedFormatArguments& Arguments) {
  // Built aside: Out may be one of the map's values.
  InlineFormatBuffer<512> Buffer;
  if (Template) {
    String Key;
    const char16_t* Run = Template;
    const char16_t* Cursor = Template;
    while (*Cursor) {
      if (*Cursor != u'{') {
        ++Cursor;
        continue;
      }
      const char16_t* Close = Cursor + 1;
      while (*Close && *Close != u'}' && *Close != u'{') ++Close;
      // In "{{Name}" the first brace meets the second, stays as text, and the scan resumes at the
      // second, which finds its key.
      if (*Close != u'}') {
        Cursor = Close;  // no closing brace before the next one or the end: copied as written
        continue;
      }
      Key = String(Cursor + 1, int32_t(Close - Cursor - 1));
      const String* Value = Arguments.Find(Key);
      if (!Value) {
        Cursor = Close + 1;
        continue;
      }
      Buffer.Append(Run, size_t(Cursor - Run));
      Buffer.Append(Value->GetText(), size_t(Value->GetLength()));
      Cursor = Close + 1;
      Run = Cursor;
    }
    Buffer.Append(Run, size_t(Cursor - Run));
  }
  return AssignBuiltText(Out, Buffer, u"FormatWithNamedArguments: out of memory for %llu characters");
}

// Returns the position after the last unit written, or null when Count exceeds Capacity, although
// the part that fits is written: 5 bytes into a room of 3 fill 3 units. A terminator is copied
// only if Count includes it. Bytes are judged singly, so a multi-byte UTF-8 character gives
// several replacements.
char16_t* WidenNarrowChars(char16_t* Destination, int32_t Capacity, const char* Source, int32_t Count,
                           char16_t Replacement) {
  const int32_t Copied = Capacity < Count ? Capacity : Count;
  bool Replaced = false;
  for (int32_t Index = 0; Index < Copied; ++Index) {
    const uint8_t Byte = static_cast<uint8_t>(Source[Index]);
    const bool Keep = IsSevenBitUnit(Byte);
    Destination[Index] = Keep ? char16_t(Byte) : Replacement;
    Replaced |= !Keep;
  }
  if (Replaced) NoteNarrowTextConversion(Source, Copied);
  return Capacity < Count ? nullptr : Destination + (Copied > 0 ? Copied : 0);
}

char* NarrowFromWideChars(char* Destination, int32_t Capacity, const char16_t* Source, int32_t Count,
                          char Replacement) {
  const int32_t Copied = Capacity < Count ? Capacity : Count;
  bool Replaced = false;
  for (int32_t Index = 0; Index < Copied; ++Index) {
    const char16_t Unit = Source[Index];
    const bool Keep = IsSevenBitUnit(Unit);
    Destination[Index] = Keep ? char(Unit) : Replacement;
    Replaced |= !Keep;
  }
  if (Replaced) NoteLossyTextConversion(Source, Copied, Replacement);
  return Capacity < Count ? nullptr : Destination + (Copied > 0 ? Copied : 0);
}

void NoteNarrowTextConversion(const char* Source, int32_t Count) {
  (void)Source;
  String Line;
  FormatString(Line, u"Widened 8-bit text of %d bytes; bytes above 0x7F were replaced", int(Count));
  LogMessage(Line.GetText(), LogVerbosity::Verbose);
}

void NoteLossyTextConversion(const char16_t* Source, int32_t Count, char Replacement) {
  (void)Source;
  String Line;
  FormatString(Line, u"Narrowed text of %d units to 7 bits; units above 0x7F became '%c'", int(Count),
               int(static_cast<uint8_t>(Replacement)));
  LogMessage(Line.GetText(), LogVerbosity::Verbose);
}

// Units includes the terminator, so Length becomes one less. Heap storage from an earlier call is
// released first, which invalidates pointers to it. The storage is not initialised: the caller
// writes the text and its terminator. Null means the allocation failed, with Length set to 0.
template <typename Unit>
Unit* ConversionBuffer<Unit>::Prepare(int32_t Units) {
  FreeHeap();
  if (Units > InlineUnits) {
    Heap = static_cast<Unit*>(ReallocateMemory(nullptr, size_t(Units) * sizeof(Unit), 0));
    if (!Heap) {
      ReportFatalError(__FILE__, __LINE__, u"Out of memory for a text of %d units", int(Units));
      BreakAfterFatalError();
      Data = nullptr;
      Length = 0;
      return nullptr;
    }
    Data = Heap;
  } else {
    Data = Inline;
  }
  Length = Units - 1;
  return Data;
}

// Resetting Heap keeps a second call from freeing twice. Data is not touched, so it has to be set
// afterwards, as Prepare does.
template <typename Unit>
void ConversionBuffer<Unit>::FreeHeap() {
  if (Heap) FreeMemory(Heap);
  Heap = nullptr;
}

template class ConversionBuffer<char16_t>;
template class ConversionBuffer<char>;

WideConversionBuffer& WideConversionBuffer::ConstructFromNarrow(const char* Text) {
  Clear();
  if (!Text) return *this;
  // The extra unit brings the terminator into the copy. Text must not be this buffer's own heap
  // text, which is released before the copy.
  const int32_t Units = int32_t(std::strlen(Text)) + 1;
  if (char16_t* Storage = Prepare(Units)) WidenNarrowChars(Storage, Units, Text, Units);
  return *this;
}

NarrowConversionBuffer& NarrowConversionBuffer::ConstructFromWide(const char16_t* Text) {
  Clear();
  if (!Text) return *this;
  int32_t Length = 0;
  while (Text[Length]) ++Length;
  const int32_t Units = Length + 1;
  if (char* Storage = Prepare(Units)) NarrowFromWideChars(Storage, Units, Text, Units);
  return *this;
}

String& BytesToHexText(String& Out, const uint8_t* Bytes, int32_t Count) {
  static constexpr char16_t Digits[] = u"0123456789ABCDEF";
  Out.Empty(Count > 0 ? 2 * Count + 1 : 0);
  for (int32_t Index = 0; Index < Count; ++Index) {
    const char16_t Pair[2] = {Digits[Bytes[Index] >> 4], Digits[Bytes[Index] & 15]};
    Out.AppendText(Pair, 2);
  }
  return Out;
}

namespace {

int32_t HexDigitValue(char16_t Unit) {
  if (Unit >= u'0' && Unit <= u'9') return Unit - u'0';
  if (Unit >= u'A' && Unit <= u'F') return Unit - u'A' + 10;
  if (Unit >= u'a' && Unit <= u'f') return Unit - u'a' + 10;
  return -1;
}

}  // namespace

// Two digits make a byte: "1f" gives 1 << 4 | 15 = 31. All digits are checked before the first
// write, so a refused text leaves Out untouched. The result 0 stands for a refused text and for an
// empty one. Out needs room for half the text length.
int32_t HexTextToBytes(const String& Text, uint8_t* Out) {
  const int32_t Length = Text.GetLength();
  if (Length % 2 != 0 || Length / 2 > HexTextByteRoom) return 0;
  const char16_t* Units = Text.GetText();
  for (int32_t Index = 0; Index < Length; ++Index)
    if (HexDigitValue(Units[Index]) < 0) return 0;
  for (int32_t Index = 0; Index < Length; Index += 2)
    Out[Index / 2] = uint8_t(HexDigitValue(Units[Index]) << 4 | HexDigitValue(Units[Index + 1]));
  return Length / 2;
}

// ---- UTF-8 at the boundary of outside libraries

namespace BoundaryText {
namespace {

// Surrogates are halves of a pair with no UTF-8 form of their own. Refusing 0xFFFE and 0xFFFF
// matches the decoder's bound of 0xFFFD.
bool IsEncodable(char32_t CodePoint) {
  return CodePoint <= 0x10FFFF && CodePoint != 0xFFFE && CodePoint != 0xFFFF &&
         (CodePoint < 0xD800 || CodePoint > 0xDFFF);
}

// The bytes EncodeUtf8CodePoint writes for a code point with that room.
int32_t EncodedLength(char32_t CodePoint, int32_t Room) {
  // Room must be at least 1. The replacement takes one byte, hence 1 for a code point that cannot
  // be encoded or does not fit: 0x20AC needs 3 bytes, so Room 2 gives 1.
  if (!IsEncodable(CodePoint) || CodePoint < 0x80) return 1;
  const uint32_t Needed = CodePoint < 0x800 ? 2 : CodePoint < 0x10000 ? 3 : 4;
  return uint32_t(Room) < Needed ? 1 : int32_t(Needed);
}

// Walks UTF-16 units with the pairing rules, handing each code point (a
// joined pair, a unit, or a lone surrogate) to Step.
// Ascii(Index) may take a run of 7-bit units at Index while no surrogate is
// pending and returns the index after them.
template <typename StepFunction, typename AsciiRun>
void WalkUtf16(const char16_t* Units, int32_t Count, StepFunction&& Step, AsciiRun&& Ascii) {
  char32_t PendingHigh = 0;
  for (int32_t Index = 0; Index < Count; ++Index) {
    if (!PendingHigh && Units[Index] < 0x80) {
      // With no room left Ascii returns the same index; the unit there is then handled below, so
      // none is skipped.
      Index = Ascii(Index);
      if (Index >= Count) break;
    }
    const char32_t Unit = Units[Index];
    if (Unit >= 0xD800 && Unit <= 0xDBFF) {
      if (PendingHigh) Step(PendingHigh);
      PendingHigh = Unit;
      continue;
    }
    if (PendingHigh) {
      if (Unit >= 0xDC00 && Unit <= 0xDFFF) {
        // The constant is (0xD800 << 10) + 0xDC00 - 0x10000, which removes both surrogate bases
        // and adds the offset in one step: 0xD83D and 0xDE00 give 0x1F600.
        Step((PendingHigh << 10) + Unit - 0x35FDC00);
        PendingHigh = 0;
        continue;
      }
      Step(PendingHigh);
      PendingHigh = 0;
    }
    Step(Unit);
  }
  if (PendingHigh) Step(PendingHigh);
}

}  // namespace

// Moves the cursor on and lowers Room by the same count. A form too long for the room becomes the
// one-byte replacement, so no sequence is cut in the middle. With enough room 0x20AC gives E2 82
// AC.
bool EncodeUtf8CodePoint(char32_t CodePoint, Utf8OutputCursor& Cursor, int32_t& Room) {
  if (Room <= 0) return false;  // not even the one-byte form fits
  const int32_t Length = EncodedLength(CodePoint, Room);
  char* Out = Cursor.Next;
  if (Length == 1) {
    Out[0] = char(IsEncodable(CodePoint) && CodePoint < 0x80 ? CodePoint : Utf8Replacement);
  } else if (Length == 2) {
    Out[0] = char(0xC0 | (CodePoint >> 6));
    Out[1] = char(0x80 | (CodePoint & 0x3F));
  } else if (Length == 3) {
    Out[0] = char(0xE0 | (CodePoint >> 12));
    Out[1] = char(0x80 | ((CodePoint >> 6) & 0x3F));
    Out[2] = char(0x80 | (CodePoint & 0x3F));
  } else {
    Out[0] = char(0xF0 | (CodePoint >> 18));
    Out[1] = char(0x80 | ((CodePoint >> 12) & 0x3F));
    Out[2] = char(0x80 | ((CodePoint >> 6) & 0x3F));
    Out[3] = char(0x80 | (CodePoint & 0x3F));
  }
  Cursor.Next += Length;
  Room -= Length;
  return true;
}

// Shares EncodedLength with EncodeUtf8CodePoint, so both agree for the same Room. Without room it
// adds nothing and still returns true.
bool MeasureUtf8CodePoint(char32_t CodePoint, int32_t& Count, int32_t& Room) {
  const int32_t Length = Room <= 0 ? 0 : EncodedLength(CodePoint, Room);
  Count += Length;
  Room -= Length;
  return true;
}

// Moves Bytes on by at least one byte, so a loop over it ends. Remaining must be at least 1, since
// the lead byte is read first. Malformed input returns Utf8Replacement; the branches differ in how
// many bytes they skip.
char32_t DecodeUtf8CodePoint(const char*& Bytes, int32_t Remaining) {
  const uint8_t* In = reinterpret_cast<const uint8_t*>(Bytes);
  const uint8_t Lead = In[0];
  if (Lead < 0x80) {
    ++Bytes;
    return Lead;
  }
  if (Lead < 0xC0) {
    ++Bytes;
    return Utf8Replacement;
  }
  const int32_t Announced = Lead < 0xE0 ? 2 : Lead < 0xF0 ? 3 : Lead < 0xF8 ? 4 : Lead < 0xFC ? 5 : 6;
  // A sequence cut off by the end of the input takes the rest with it: E2 82 at the end gives one
  // replacement, not two.
  if (Remaining < Announced) {
    Bytes += Remaining > 0 ? Remaining : 1;
    return Utf8Replacement;
  }
  for (int32_t Index = 1; Index < Announced; ++Index) {
    // Skipping just the lead byte lets the following bytes be read afresh: E2 41 42 gives a
    // replacement, then A and B.
    if ((In[Index] & 0xC0) != 0x80) {
      ++Bytes;
      return Utf8Replacement;
    }
  }
  if (Announced > 4) {
    Bytes += Announced;
    return Utf8Replacement;
  }
  static constexpr uint8_t LeadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t Value = Lead & LeadMask[Announced];
  for (int32_t Index = 1; Index < Announced; ++Index) Value = (Value << 6) | (In[Index] & 0x3F);
  // The lower bounds refuse overlong forms: C0 80 would decode to 0. One byte is skipped, so the
  // 80 gives a second replacement.
  const bool InRange = Announced == 2   ? Value >= 0x80 && Value <= 0x7FF
                       : Announced == 3 ? Value >= 0x800 && Value <= 0xFFFD && (Value < 0xD800 || Value > 0xDFFF)
                                        : Value >= 0x10000 && Value <= 0x10FFFF;
  if (!InRange) {
    ++Bytes;
    return Utf8Replacement;
  }
  Bytes += Announced;
  return Value;
}

namespace {

// The well-formed part of a UTF-16 text written while four bytes of room
// remain, so that no encoding can be cut short: 7-bit runs, two- and
// three-byte forms and joined pairs inline. Stops before the first unit
// the rules replace (a lone surrogate, 0xFFFE, 0xFFFF), with no surrogate
// pending, and returns the units it consumed.
int32_t ConvertWellFormedUtf16(char*& Out, int32_t& Room, const char16_t* Units, int32_t Count) {
  int32_t Index = 0;
  char* At = Out;
  int32_t Left = Room;
  // Four bytes is the longest form below, so the multi-byte branches need no room check of their
  // own.
  while (Index < Count && Left >= 4) {
    const char32_t Unit = Units[Index];
    if (Unit < 0x80) {
      const int32_t End = Index + (Count - Index < Left ? Count - Index : Left);
      const int32_t Start = Index;
      while (Index < End && Units[Index] < 0x80) *At++ = char(Units[Index++]);
      Left -= Index - Start;
    } else if (Unit < 0x800) {
      At[0] = char(0xC0 | (Unit >> 6));
      At[1] = char(0x80 | (Unit & 0x3F));
      At += 2;
      Left -= 2;
      ++Index;
    } else if (Unit < 0xD800 || (Unit > 0xDFFF && Unit < 0xFFFE)) {
      At[0] = char(0xE0 | (Unit >> 12));
      At[1] = char(0x80 | ((Unit >> 6) & 0x3F));
      At[2] = char(0x80 | (Unit & 0x3F));
      At += 3;
      Left -= 3;
      ++Index;
    } else if (Unit <= 0xDBFF && Index + 1 < Count && Units[Index + 1] >= 0xDC00 && Units[Index + 1] <= 0xDFFF) {
      const char32_t CodePoint = (Unit << 10) + Units[Index + 1] - 0x35FDC00;
      At[0] = char(0xF0 | (CodePoint >> 18));
      At[1] = char(0x80 | ((CodePoint >> 12) & 0x3F));
      At[2] = char(0x80 | ((CodePoint >> 6) & 0x3F));
      At[3] = char(0x80 | (CodePoint & 0x3F));
      At += 4;
      Left -= 4;
      Index += 2;
    } else {
      break;
    }
  }
  Out = At;
  Room = Left;
  return Index;
}

}  // namespace

// Once Room reaches 0 the remaining units are passed over and nothing more is written. No
// surrogate is carried between calls, so a pair must not be split over two of them.
void ConvertUtf16ToUtf8(Utf8OutputCursor& Cursor, int32_t& Room, const char16_t* Units, int32_t Count) {
  if (Count <= 0) return;
  // The fast part leaves no surrogate pending, so the walk below goes on
  // exactly as if it had walked the whole text.
  const int32_t Done = ConvertWellFormedUtf16(Cursor.Next, Room, Units, Count);
  Units += Done;
  Count -= Done;
  if (Count <= 0) return;
  WalkUtf16(
      Units, Count, [&](char32_t CodePoint) { EncodeUtf8CodePoint(CodePoint, Cursor, Room); },
      [&](int32_t Index) {
        char* Out = Cursor.Next;
        const int32_t End = Index + (Count - Index < Room ? Count - Index : (Room > 0 ? Room : 0));
        while (Index < End && Units[Index] < 0x80) *Out++ = char(Units[Index++]);
        Room -= int32_t(Out - Cursor.Next);
        Cursor.Next = Out;
        return Index;
      });
}

// Adds to ByteCount, so the caller sets its start value. Room is the limit a writer would have; a
// small one turns long forms into one-byte replacements.
void MeasureUtf16AsUtf8(int32_t& ByteCount, int32_t Room, const char16_t* Units, int32_t Count) {
  if (Count <= 0) return;
  WalkUtf16(
      Units, Count, [&](char32_t CodePoint) { MeasureUtf8CodePoint(CodePoint, ByteCount, Room); },
      [&](int32_t Index) {
        const int32_t Start = Index;
        const int32_t End = Index + (Count - Index < Room ? Count - Index : (Room > 0 ? Room : 0));
        while (Index < End && Units[Index] < 0x80) ++Index;
        ByteCount += Index - Start;
        Room -= Index - Start;
        return Index;
      });
}

namespace {

// Widens a run of 7-bit bytes while both input and room last; returns the
// count widened. Sixteen bytes at a time where the vector unit allows.
int32_t WidenAsciiRun(char16_t* Out, const uint8_t* In, int32_t Available) {
  int32_t Done = 0;
#if defined(__SSE2__)
  const __m128i Zero = _mm_setzero_si128();
  while (Available - Done >= 16) {
    const __m128i Block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + Done));
    // A set bit marks a byte of 0x80 or more; the loop below then takes the bytes before the first
    // of them.
    if (_mm_movemask_epi8(Block) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + Done), _mm_unpacklo_epi8(Block, Zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + Done + 8), _mm_unpackhi_epi8(Block, Zero));
    Done += 16;
  }
#endif
  while (Done < Available && In[Done] < 0x80) {
    Out[Done] = char16_t(In[Done]);
    ++Done;
  }
  return Done;
}

}  // namespace

// Stops when the input or the room runs out and adds no terminator. Each turn of the outer loop
// consumes input and writes output, so it ends.
void ConvertUtf8ToUtf16(char16_t*& Cursor, int32_t& Room, const char* Bytes, int32_t Count) {
  const uint8_t* In = reinterpret_cast<const uint8_t*>(Bytes);
  const uint8_t* const End = In + (Count > 0 ? Count : 0);
  char16_t* Out = Cursor;
  int32_t Left = Room;
  while (In < End && Left > 0) {
    const uint8_t Lead = *In;
    if (Lead < 0x80) {
      const int32_t Run = WidenAsciiRun(Out, In, int32_t(End - In) < Left ? int32_t(End - In) : Left);
      In += Run;
      Out += Run;
      Left -= Run;
      continue;
    }
    // Well-formed two- and three-byte forms inline; everything else (and
    // every malformed form) through the one decoder, which owns the rules.
    if (Lead >= 0xC2 && Lead < 0xE0 && End - In >= 2 && (In[1] & 0xC0) == 0x80) {
      // Latin text: two-byte forms with short 7-bit runs between them stay
      // in this loop; a longer run goes back to the vector widening.
      do {
        *Out++ = char16_t(((In[0] & 0x1F) << 6) | (In[1] & 0x3F));
        In += 2;
        --Left;
        for (int32_t Short = 0; Short < 8 && In < End && Left > 0 && *In < 0x80; ++Short) {
          *Out++ = char16_t(*In++);
          --Left;
        }
      } while (End - In >= 2 && Left > 0 && In[0] >= 0xC2 && In[0] < 0xE0 && (In[1] & 0xC0) == 0x80);
      continue;
    }
    if ((Lead & 0xF0) == 0xE0 && End - In >= 3 && (In[1] & 0xC0) == 0x80 && (In[2] & 0xC0) == 0x80) {
      const char32_t Value = char32_t((Lead & 0x0F) << 12) | char32_t((In[1] & 0x3F) << 6) | (In[2] & 0x3F);
      if (Value >= 0x800 && Value <= 0xFFFD && (Value < 0xD800 || Value > 0xDFFF)) {
        *Out++ = char16_t(Value);
        In += 3;
        --Left;
        continue;
      }
    }
    if ((Lead & 0xF8) == 0xF0 && End - In >= 4 && Left >= 2 && (In[1] & 0xC0) == 0x80 && (In[2] & 0xC0) == 0x80 &&
        (In[3] & 0xC0) == 0x80) {
      const char32_t Value = char32_t((Lead & 0x07) << 18) | char32_t((In[1] & 0x3F) << 12) |
                             char32_t((In[2] & 0x3F) << 6) | (In[3] & 0x3F);
      if (Value >= 0x10000 && Value <= 0x10FFFF) {
        *Out++ = char16_t(0xD800 + ((Value - 0x10000) >> 10));
        *Out++ = char16_t(0xDC00 + ((Value - 0x10000) & 0x3FF));
        In += 4;
        Left -= 2;
        continue;
      }
    }
    const char* At = reinterpret_cast<const char*>(In);
    const char32_t CodePoint = DecodeUtf8CodePoint(At, int32_t(End - In));
    In = reinterpret_cast<const uint8_t*>(At);
    if (CodePoint >= 0x10000) {
      // With a single unit of room left a replacement is written instead of half a pair.
      if (Left >= 2) {
        *Out++ = char16_t(0xD800 + ((CodePoint - 0x10000) >> 10));
        *Out++ = char16_t(0xDC00 + ((CodePoint - 0x10000) & 0x3FF));
        Left -= 2;
      } else {
        *Out++ = char16_t(Utf8Replacement);
        --Left;
      }
    } else {
      *Out++ = char16_t(CodePoint);
      --Left;
    }
  }
  Cursor = Out;
  Room = Left;
}

}  // namespace BoundaryText

Utf8ConversionBuffer& Utf8ConversionBuffer::ConstructFromWide(const char16_t* Text) {
  Clear();
  if (!Text) return *this;
  int32_t Length = 0;
  while (Text[Length]) ++Length;
  using namespace BoundaryText;
  int32_t Bytes = 0;
  // A lone unit needs at most 3 bytes and a pair 4, so a room of 4 per unit cannot run short and
  // distort the count. The test keeps 4 * Length from overflowing.
  MeasureUtf16AsUtf8(Bytes, Length > INT32_MAX / 4 ? INT32_MAX : 4 * Length, Text, Length);
  if (char* Storage = Prepare(Bytes + 1)) {
    Utf8OutputCursor Cursor{Storage};
    // The terminator is converted as one more unit and takes the last byte: 0xE9 0x20AC measure 2
    // + 3 = 5 bytes in a storage of 6.
    int32_t Room = Bytes + 1;
    ConvertUtf16ToUtf8(Cursor, Room, Text, Length + 1);
  }
  return *this;
}

WideConversionBuffer& WideConversionBuffer::ConstructFromUtf8(const char* Text) {
  Clear();
  if (!Text) return *this;
  using namespace BoundaryText;
  const int32_t Length = int32_t(std::strlen(Text));
  int32_t Units = 0;
  // A dry run of the decoder finds the size. The converter's inline paths accept the same values
  // as the decoder, so the count matches what it writes.
  for (const char *At = Text, *End = Text + Length; At < End;)
    Units += DecodeUtf8CodePoint(At, int32_t(End - At)) >= 0x10000 ? 2 : 1;
  if (char16_t* Storage = Prepare(Units + 1)) {
    char16_t* Cursor = Storage;
    // Room leaves out the terminator's slot: 61 F0 9F 98 80 counts 1 + 2 = 3 units, and the zero
    // goes into the fourth.
    int32_t Room = Units;
    ConvertUtf8ToUtf16(Cursor, Room, Text, Length);
    *Cursor = 0;
  }
  return *this;
}
