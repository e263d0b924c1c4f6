#pragma once
// Text services on String: printf-style formatting and the comparison rule.
//
// FormatString(Out, format, values...) formats with the host formatter (see
// core/format.h for the conversions) and replaces Out's text with the
// result, sized exactly; it returns Out. A String passes as its text (%s),
// and Out may itself be one of the values. A null format gives an empty text.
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
