#pragma once
// Text services on String: printf-style formatting and the comparison rule.
//
// FormatString(Out, format, values...) formats with the host formatter (see
// core/format.h for the conversions) and replaces Out's text with the
// result, sized exactly; it returns Out. A String passes as its text (%s),
// and Out may itself be one of the values. A null format gives an empty text.
#include "core/containers/hash_map.h"
#include "core/format.h"
#include "core/text_compare.h"
#include "core/containers/string.h"
#include "platform/unicode.h"


String& FormatStringArgs(String& Out, const char16_t* Format, const FormatArgument* Args, size_t ArgCount);

template <typename... Values>
String& FormatString(String& Out, const char16_t* Format, const Values&... Arguments) {
  const FormatArgument Args[] = {FormatArgument(Arguments)..., FormatArgument()};
  return FormatStringArgs(Out, Format, Args, sizeof...(Values));
}

// ---- Named arguments
//
// FormatWithNamedArguments(Out, template, map) replaces Out's text with the
// template in which every "{Key}" whose Key is in the map is replaced by
// the key's value (keys match as the map matches them: ignoring ASCII case
// in the hash, exactly in the comparison). A "{Key}" whose key is not in
// the map, and a '{' without a closing '}', are copied as written, so a
// template shows what it was not given. Values are inserted as they are
// (a value holding braces is not expanded again). Positional templates use
// the keys "0", "1", ... A null template gives an empty text.
using NamedFormatArguments = HashMap<String, String>;
String& FormatWithNamedArguments(String& Out, const char16_t* Template, const NamedFormatArguments& Arguments);

// One entry of a pair list that fills a named-argument map: the key and its
// value, both kept by the caller.
struct NamedFormatArgumentPair {
  const String* Key = nullptr;
  const String* Value = nullptr;
};
// Makes Map hold the pairs of [Begin, End): the map is emptied (an empty
// list leaves it without buckets), sized once for the pair count (1 bucket
// below 4 pairs, else the smallest power of two above n/2 + 7), then every
// pair is added in list order. Of two pairs with equal keys the later value
// wins. A pair with a null key or value is skipped. Returns Map.
NamedFormatArguments& BuildNameHashSet(NamedFormatArguments& Map, const NamedFormatArgumentPair* Begin,
                                       const NamedFormatArgumentPair* End);

// ---- 7-bit text between 8-bit and UTF-16 (the option of platform/unicode.h)
//
// These copy one unit for one unit and never decode: a byte with its top
// bit set (or a UTF-16 unit above 0x7F) is not text this form can carry
// and becomes the replacement. Texts handed to a library as file paths or
// as UTF-8 go through platform/utf_text.h instead.

// Widens min(Capacity, Count) bytes of Source into Destination, each byte
// as its unsigned value; every byte with the top bit set becomes
// Replacement and the copy is reported once (NoteNarrowTextConversion).
// Returns null when Capacity < Count (the copy was cut), else the position
// after the last unit written. Adds no terminator beyond what Count covers.
char16_t* WidenNarrowChars(char16_t* Destination, int32_t Capacity, const char* Source, int32_t Count,
                           char16_t Replacement = SevenBitReplacement);

// Copies min(Capacity, Count) units of Source into Destination as bytes;
// every unit above 0x7F becomes Replacement, and when any was replaced the
// loss is noted once (NoteLossyTextConversion). Returns null when
// Capacity < Count, else the position after the last byte written.
char* NarrowFromWideChars(char* Destination, int32_t Capacity, const char16_t* Source, int32_t Count,
                          char Replacement = char(SevenBitReplacement));

// The reports of the two copies: one verbose log line each, nothing more.
void NoteNarrowTextConversion(const char* Source, int32_t Count);
void NoteLossyTextConversion(const char16_t* Source, int32_t Count, char Replacement);

// A short-lived, zero-terminated copy of a text in another unit size: 128
// units inline; a longer text takes one heap block of exactly its size
// (units with the terminator), freed with the buffer. Never copied. A null
// source gives a null data pointer and length 0. Length excludes the
// terminator.
template <typename Unit>
class ConversionBuffer {
 public:
  static constexpr int32_t InlineUnits = 128;

  ConversionBuffer() = default;
  ~ConversionBuffer() { FreeHeap(); }
  ConversionBuffer(const ConversionBuffer&) = delete;
  ConversionBuffer& operator=(const ConversionBuffer&) = delete;

  const Unit* GetData() const { return Data; }
  int32_t GetLength() const { return Length; }
  bool UsesHeap() const { return Heap != nullptr; }

 protected:
  // Storage for Units units (the terminator included), set as the data.
  Unit* Prepare(int32_t Units);
  void Clear() {
    FreeHeap();
    Data = nullptr;
    Length = 0;
  }

  Unit Inline[InlineUnits];
  Unit* Heap = nullptr;
  Unit* Data = nullptr;
  int32_t Length = 0;

 private:
  void FreeHeap();
};

// UTF-16 copy of an 8-bit text.
class WideConversionBuffer : public ConversionBuffer<char16_t> {
 public:
  WideConversionBuffer() = default;
  explicit WideConversionBuffer(const char* Text) { ConstructFromNarrow(Text); }
  // Widens Text up to its zero byte (WidenNarrowChars, replacement '?').
  WideConversionBuffer& ConstructFromNarrow(const char* Text);
  // Decodes the UTF-8 Text up to its zero byte (DecodeUtf8CodePoint; what
  // cannot be decoded becomes '?').
  WideConversionBuffer& ConstructFromUtf8(const char* Text);
};

// 8-bit copy of a UTF-16 text in the 7-bit form: every unit above 0x7F
// becomes '?' (NarrowFromWideChars), not UTF-8.
class NarrowConversionBuffer : public ConversionBuffer<char> {
 public:
  NarrowConversionBuffer() = default;
  explicit NarrowConversionBuffer(const char16_t* Text) { ConstructFromWide(Text); }
  NarrowConversionBuffer& ConstructFromWide(const char16_t* Text);
};

// ---- Byte blocks as hexadecimal text

// The room HexTextToBytes writes into.
constexpr int32_t HexTextByteRoom = 1024;

// Out becomes the upper-case hexadecimal text of Count bytes, the high
// nibble of each byte first; returns Out.
String& BytesToHexText(String& Out, const uint8_t* Bytes, int32_t Count);

// Reads hexadecimal text (digits 0-9, A-F, a-f; two per byte) into Out,
// which has room for HexTextByteRoom bytes, and returns the byte count.
// A text of odd length, with any other character, or of more bytes than
// the room gives 0 and writes nothing.
int32_t HexTextToBytes(const String& Text, uint8_t* Out);

// ---- UTF-8 at the boundary of outside libraries
//
// Exact rules, not those of platform/utf_text.h: the replacement is '?'
// (one byte, one unit); surrogates, 0xFFFE, 0xFFFF and values above
// 0x10FFFF are never encoded; an encoding that does not fit the room is
// written as one '?'; 5- and 6-byte forms are consumed whole as one '?'.

// The names live in BoundaryText, apart from the U+FFFD steps of
// platform/unicode.h.
namespace BoundaryText {

constexpr char32_t Utf8Replacement = U'?';

// An output position and the bytes still allowed there.
struct Utf8OutputCursor {
  char* Next;
};

// Writes one code point (1 to 4 bytes, or '?'); true when a byte was
// written (Room above 0).
bool EncodeUtf8CodePoint(char32_t CodePoint, Utf8OutputCursor& Cursor, int32_t& Room);
// Adds what EncodeUtf8CodePoint would write to Count and lowers Room by it.
bool MeasureUtf8CodePoint(char32_t CodePoint, int32_t& Count, int32_t& Room);
// One code point from Bytes (Remaining bytes left), advancing Bytes past
// what it consumed.
char32_t DecodeUtf8CodePoint(const char*& Bytes, int32_t Remaining);
// The UTF-8 form of Count units; a lone surrogate becomes '?'.
void ConvertUtf16ToUtf8(Utf8OutputCursor& Cursor, int32_t& Room, const char16_t* Units, int32_t Count);
// Adds to ByteCount what ConvertUtf16ToUtf8 would write with that room.
void MeasureUtf16AsUtf8(int32_t& ByteCount, int32_t Room, const char16_t* Units, int32_t Count);
// The UTF-16 form of Count bytes; stops at the end of the input or when
// the room is used up. Advances Cursor.
void ConvertUtf8ToUtf16(char16_t*& Cursor, int32_t& Room, const char* Bytes, int32_t Count);

}  // namespace BoundaryText

// UTF-8 copy of a UTF-16 text, sized exactly by measuring first.
class Utf8ConversionBuffer : public ConversionBuffer<char> {
 public:
  Utf8ConversionBuffer() = default;
  explicit Utf8ConversionBuffer(const char16_t* Text) { ConstructFromWide(Text); }
  Utf8ConversionBuffer& ConstructFromWide(const char16_t* Text);
};
