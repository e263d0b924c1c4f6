/*
 * Formats text into strings, copies text between 8-bit and UTF-16 units, and turns bytes into
 * hexadecimal text and back. The conversion buffers measure their source, get storage from Prepare
 * and fill it with the one-for-one copies, which report replaced units through the log. When
 * memory runs out, the code reports a fatal error and then still leaves an empty result, in case
 * execution goes on. The hexadecimal reader checks its whole input before it writes.
 */
#include "host/text.h"

#include <cstring>
#include <utility>

#include "core/memory.h"

#include "core/diagnostics.h"

String& FormatStringArgs(String& Out, const char16_t* Format, const FormatArgument* Args, size_t ArgCount) {
  // Formatted aside first, so that Out may also be one of the arguments.
  InlineFormatBuffer<256> Buffer;
  FormatTextInto(Buffer, Format, Args, ArgCount);
  // Count must also fit the int32_t length a String takes, so a text that was formatted in full
  // can still be refused here.
  if (Buffer.Truncated() || Buffer.Count >= size_t(INT32_MAX)) {
    ReportFatalError(__FILE__, __LINE__, u"FormatString: out of memory for %llu characters", Buffer.Needed);
    BreakAfterFatalError();
    Out.Empty();
    return Out;
  }
  Out = String(Buffer.Data, int32_t(Buffer.Count));
  return Out;
}

char16_t* WidenNarrowChars(char16_t* Destination, int32_t Capacity, const char* Source, int32_t Count,
                           char16_t Replacement) {
  // With room for 4 and a Count of 6, four units are written and the result is null. A negative
  // Count copies nothing and returns Destination.
  const int32_t Copied = Capacity < Count ? Capacity : Count;
  bool Replaced = false;
  for (int32_t Index = 0; Index < Copied; ++Index) {
    // Plain char may be signed; without the cast a byte such as 0xE9 would turn negative instead
    // of being seen as above 0x7F.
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
  // The cast through uint8_t keeps a replacement above 0x7F from turning into a negative number
  // when it is widened.
  FormatString(Line, u"Narrowed text of %d units to 7 bits; units above 0x7F became '%c'", int(Count),
               int(static_cast<uint8_t>(Replacement)));
  LogMessage(Line.GetText(), LogVerbosity::Verbose);
}

template <typename Unit>
Unit* ConversionBuffer<Unit>::Prepare(int32_t Units) {
  // Any earlier block is released first, so a buffer can be filled again without leaking.
  FreeHeap();
  // Units includes the terminator: a text of 127 characters needs 128 units and stays inline, one
  // of 128 goes to the heap.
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

// Data isn't touched here and may still point at the freed block, so the callers that go on using
// the buffer set it afterwards.
template <typename Unit>
void ConversionBuffer<Unit>::FreeHeap() {
  if (Heap) FreeMemory(Heap);
  Heap = nullptr;
}

// The template members are defined in this source file, so these two instantiations are what other
// files link against. A further unit type needs its own line.
template class ConversionBuffer<char16_t>;
template class ConversionBuffer<char>;

WideConversionBuffer& WideConversionBuffer::ConstructFromNarrow(const char* Text) {
  Clear();
  if (!Text) return *this;
  // The terminator is counted as a unit and copied like the rest, since the copy adds none. "abc"
  // takes 4 units and Length becomes 3.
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
  // Asks for room for two digits a byte and a terminator up front: 3 bytes ask for 7 units.
  Out.Empty(Count > 0 ? 2 * Count + 1 : 0);
  for (int32_t Index = 0; Index < Count; ++Index) {
    const char16_t Pair[2] = {Digits[Bytes[Index] >> 4], Digits[Bytes[Index] & 15]};
    Out.AppendText(Pair, 2);
  }
  return Out;
}

namespace {

// Returns -1 for anything that isn't a digit, which can't be mistaken for a value from 0 to 15.
int32_t HexDigitValue(char16_t Unit) {
  if (Unit >= u'0' && Unit <= u'9') return Unit - u'0';
  if (Unit >= u'A' && Unit <= u'F') return Unit - u'A' + 10;
  if (Unit >= u'a' && Unit <= u'f') return Unit - u'a' + 10;
  return -1;
}

}  // namespace

int32_t HexTextToBytes(const String& Text, uint8_t* Out) {
  const int32_t Length = Text.GetLength();
  // The room of 1024 bytes allows up to 2048 digits. Empty text passes the checks and also returns
  // 0, so a caller can't tell it from refused text.
  if (Length % 2 != 0 || Length / 2 > HexTextByteRoom) return 0;
  const char16_t* Units = Text.GetText();
  for (int32_t Index = 0; Index < Length; ++Index)
    if (HexDigitValue(Units[Index]) < 0) return 0;
  // Both digits were checked above, so neither can be -1 here. "3F" gives 3 shifted left by 4, or
  // 48, joined with 15 to make 63.
  for (int32_t Index = 0; Index < Length; Index += 2)
    Out[Index / 2] = uint8_t(HexDigitValue(Units[Index]) << 4 | HexDigitValue(Units[Index + 1]));
  return Length / 2;
}
