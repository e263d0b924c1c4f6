/*
 * Expands printf-style formats into UTF-16 text. FormatTextInto copies literal runs, parses each
 * directive into a Directive and hands it with the next argument to EmitConversion, which picks a
 * renderer by the conversion letter and the argument's own kind, so a mismatched argument is
 * converted rather than misread. Output passes through FormatBuffer::Append, which counts what was
 * needed as well as what was stored. The fixed-size entry points return -1 when the text was cut,
 * while GrowableFormatBuffer moves from its initial storage to the heap.
 */
#include "core/format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "platform/invalid_parameter.h"
#include "platform/unicode.h"

// Count equal to Needed means nothing has been cut; once they differ, later pieces are only
// counted. With capacity 5 and no growth, "abc" then "defg" stores "abcde" (Needed 7), and a
// following "h" raises Needed to 8 but is not stored.
void FormatBuffer::Append(const char16_t* Units, size_t UnitCount) {
  Needed += UnitCount;
  if (Count + UnitCount > Capacity && Grow && Count == Needed - UnitCount) {
    if (!Grow(*this, Count + UnitCount)) Grow = nullptr;
  }
  // Once a piece has been cut, nothing later may land behind the gap.
  if (Count != Needed - UnitCount) return;
  const size_t Room = Capacity - Count;
  const size_t Copied = UnitCount < Room ? UnitCount : Room;
  if (Copied) std::memcpy(Data + Count, Units, Copied * sizeof(char16_t));
  Count += Copied;
}

void FormatBuffer::AppendRepeated(char16_t Unit, size_t UnitCount) {
  char16_t Chunk[64];
  std::fill(Chunk, Chunk + 64, Unit);
  while (UnitCount) {
    const size_t Piece = UnitCount < 64 ? UnitCount : 64;
    Append(Chunk, Piece);
    UnitCount -= Piece;
  }
}

namespace {

constexpr int32_t MaxWidthOrPrecision = 65535;

// Lists only the lengths that narrow an integer. The others (l, ll, z, I64) are parsed and
// ignored, since an argument carries its own width.
enum class Length : uint8_t { Default, Char, Short };

struct Directive {
  bool Left = false;
  bool Plus = false;
  bool Space = false;
  bool Alternate = false;
  bool ZeroPad = false;
  int32_t Width = 0;
  int32_t Precision = -1;  // -1: none
  Length Size = Length::Default;
};

const FormatArgument MissingArgument{};

// Called before and after the content with the same Length; the alignment lets just one of the two
// calls write. Width 6 around 4 units gives 2 spaces, on the left unless Left is set.
void PadTo(FormatBuffer& Out, const Directive& Field, size_t Length, bool Before) {
  if (Field.Left == Before) return;
  if (size_t(Field.Width) > Length) Out.AppendRepeated(u' ', size_t(Field.Width) - Length);
}

void AppendAscii(FormatBuffer& Out, const char* Text, size_t Count) {
  char16_t Chunk[64];
  while (Count) {
    const size_t Piece = Count < 64 ? Count : 64;
    for (size_t i = 0; i < Piece; ++i) Chunk[i] = char16_t(static_cast<unsigned char>(Text[i]));
    Out.Append(Chunk, Piece);
    Text += Piece;
    Count -= Piece;
  }
}

// Converting a double that does not fit is undefined in C++, so NaN becomes 0 and the rest is
// clamped. The literal 9223372036854775807.0 rounds up to 2^63, the first value too large, hence
// >=.
int64_t DoubleToSigned(double Value) {
  if (std::isnan(Value)) return 0;
  if (Value >= 9223372036854775807.0) return INT64_MAX;
  if (Value <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(Value);
}

uint64_t DoubleToUnsigned(double Value) {
  if (std::isnan(Value)) return 0;
  // Negative values wrap as two's complement: -1.0 becomes 0xFFFFFFFFFFFFFFFF.
  if (Value < 0) return uint64_t(DoubleToSigned(Value));
  if (Value >= 18446744073709551615.0) return UINT64_MAX;
  return uint64_t(Value);
}

uint64_t WidthMask(uint8_t Bits) { return Bits >= 64 ? UINT64_MAX : (uint64_t(1) << Bits) - 1; }

struct SignedMagnitude {
  uint64_t Magnitude;
  bool Negative;
};

SignedMagnitude ReadSigned(const FormatArgument& Arg, Length Size) {
  int64_t Value;
  switch (Arg.ValueKind) {
    case FormatArgument::Kind::Signed: Value = Arg.SignedValue; break;
    case FormatArgument::Kind::Unsigned:
      // An unsigned value without a narrowing length stays positive: UINT64_MAX under %d prints
      // 18446744073709551615, not -1.
      if (Size == Length::Default) return {Arg.UnsignedValue, false};
      Value = int64_t(Arg.UnsignedValue);
      break;
    case FormatArgument::Kind::Double: Value = DoubleToSigned(Arg.DoubleValue); break;
    default: Value = int64_t(reinterpret_cast<uintptr_t>(Arg.PointerValue)); break;
  }
  if (Size == Length::Char) Value = int8_t(Value);
  if (Size == Length::Short) Value = int16_t(Value);
  // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude 2^63 does not fit an
  // int64_t.
  if (Value < 0) return {uint64_t(0) - uint64_t(Value), true};
  return {uint64_t(Value), false};
}

uint64_t ReadUnsigned(const FormatArgument& Arg, Length Size) {
  uint64_t Value;
  switch (Arg.ValueKind) {
    // The mask undoes sign extension: with Bits at 32, -1 becomes 0xFFFFFFFF, so %x prints eight
    // digits and not sixteen.
    case FormatArgument::Kind::Signed: Value = uint64_t(Arg.SignedValue) & WidthMask(Arg.Bits); break;
    case FormatArgument::Kind::Unsigned: Value = Arg.UnsignedValue; break;
    case FormatArgument::Kind::Double: Value = DoubleToUnsigned(Arg.DoubleValue); break;
    default: Value = uint64_t(reinterpret_cast<uintptr_t>(Arg.PointerValue)); break;
  }
  if (Size == Length::Char) Value &= 0xFF;
  if (Size == Length::Short) Value &= 0xFFFF;
  return Value;
}

double ReadDouble(const FormatArgument& Arg) {
  switch (Arg.ValueKind) {
    case FormatArgument::Kind::Signed: return double(Arg.SignedValue);
    case FormatArgument::Kind::Unsigned: return double(Arg.UnsignedValue);
    case FormatArgument::Kind::Double: return Arg.DoubleValue;
    default: return 0.0;
  }
}

void EmitInteger(FormatBuffer& Out, const Directive& Field, uint64_t Magnitude, bool Negative, bool SignedConversion,
                 unsigned Base, bool Upper) {
  char Digits[24];
  size_t DigitCount = 0;
  if (!(Field.Precision == 0 && Magnitude == 0)) {
    const char* Alphabet = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char Reversed[24];
    // Digits come out lowest first and are turned round below; do-while makes 0 yield one digit.
    // The longest case, 2^64 - 1 in decimal, takes 20 of the 24 places.
    do {
      Reversed[DigitCount++] = Alphabet[Magnitude % Base];
      Magnitude /= Base;
    } while (Magnitude);
    for (size_t i = 0; i < DigitCount; ++i) Digits[i] = Reversed[DigitCount - 1 - i];
  }
  char Prefix[2];
  size_t PrefixCount = 0;
  if (SignedConversion) {
    if (Negative) {
      Prefix[PrefixCount++] = '-';
    } else if (Field.Plus) {
      Prefix[PrefixCount++] = '+';
    } else if (Field.Space) {
      Prefix[PrefixCount++] = ' ';
    }
  } else if (Base == 16 && Field.Alternate && DigitCount && !(DigitCount == 1 && Digits[0] == '0')) {
    Prefix[PrefixCount++] = '0';
    Prefix[PrefixCount++] = Upper ? 'X' : 'x';
  }
  // The precision is a minimum digit count: %.5d of 42 adds 3 zeros and gives 00042.
  size_t Zeros = Field.Precision > 0 && size_t(Field.Precision) > DigitCount ? size_t(Field.Precision) - DigitCount : 0;
  // Zero padding yields to left alignment and to a precision. %06d of -42 has 1 sign and 2 digits,
  // so 3 zeros go between them: -00042.
  if (Field.ZeroPad && !Field.Left && Field.Precision < 0 && size_t(Field.Width) > PrefixCount + DigitCount) {
    Zeros = size_t(Field.Width) - PrefixCount - DigitCount;
  }
  const size_t Total = PrefixCount + Zeros + DigitCount;
  PadTo(Out, Field, Total, true);
  AppendAscii(Out, Prefix, PrefixCount);
  Out.AppendRepeated(u'0', Zeros);
  AppendAscii(Out, Digits, DigitCount);
  PadTo(Out, Field, Total, false);
}

void EmitPointer(FormatBuffer& Out, const Directive& Field, uint64_t Address) {
  Directive Hex = Field;
  Hex.Alternate = false;
  Hex.Precision = -1;
  char16_t Buffer[20];
  FormatBuffer Digits{Buffer, 20};
  Directive Plain;
  // Rendered into a local buffer first, because the width has to cover the 0x and the digits
  // together; 64 bits need at most 16 of the 20 units. A null address gives 0x0.
  EmitInteger(Digits, Plain, Address, false, false, 16, false);
  const size_t Total = 2 + Digits.Count;
  PadTo(Out, Hex, Total, true);
  Out.Append(u"0x", 2);
  Out.Append(Buffer, Digits.Count);
  PadTo(Out, Hex, Total, false);
}

void EmitCodePoint(FormatBuffer& Out, const Directive& Field, uint64_t Value) {
  char16_t Units[2];
  const size_t Count = size_t(EncodeUtf16(Value > 0x10FFFF ? ReplacementCodePoint : char32_t(Value), Units));
  PadTo(Out, Field, Count, true);
  Out.Append(Units, Count);
  PadTo(Out, Field, Count, false);
}

void EmitWideText(FormatBuffer& Out, const Directive& Field, const char16_t* Text) {
  if (!Text) Text = u"(null)";
  size_t Count = 0;
  while (Text[Count] && (Field.Precision < 0 || Count < size_t(Field.Precision))) ++Count;
  PadTo(Out, Field, Count, true);
  Out.Append(Text, Count);
  PadTo(Out, Field, Count, false);
}

// 8-bit text is read as UTF-8; a precision counts the UTF-16 units written.
size_t WidenNarrowText(FormatBuffer* Out, const char* Text, size_t Limit) {
  const char* End = Text + std::strlen(Text);
  size_t Written = 0;
  while (Text < End) {
    char16_t Units[2];
    const size_t Count = size_t(EncodeUtf16(DecodeUtf8CodePoint(Text, End), Units));
    // A surrogate pair is not split: with Limit 3 and 2 units written, a 2-unit character ends the
    // text at 2.
    if (Written + Count > Limit) break;
    if (Out) Out->Append(Units, Count);
    Written += Count;
  }
  return Written;
}

void EmitNarrowText(FormatBuffer& Out, const Directive& Field, const char* Text) {
  if (!Text) Text = "(null)";
  const size_t Limit = Field.Precision < 0 ? SIZE_MAX : size_t(Field.Precision);
  // A first pass without output measures the text for right alignment; it is skipped without a
  // width, where PadTo writes nothing whatever the count. Both passes need the same Limit.
  const size_t Count = Field.Width > 0 ? WidenNarrowText(nullptr, Text, Limit) : 0;
  PadTo(Out, Field, Count, true);
  WidenNarrowText(&Out, Text, Limit);
  PadTo(Out, Field, Count, false);
}

void EmitDouble(FormatBuffer& Out, const Directive& Field, char Conversion, double Value) {
  char Pattern[16];
  size_t n = 0;
  Pattern[n++] = '%';
  if (Field.Left) Pattern[n++] = '-';
  if (Field.Plus) Pattern[n++] = '+';
  if (Field.Space) Pattern[n++] = ' ';
  if (Field.Alternate) Pattern[n++] = '#';
  if (Field.ZeroPad) Pattern[n++] = '0';
  // Width and precision are passed through stars, so Pattern needs at most 11 characters,
  // terminator included, with all five flags set. A precision of -1 counts as absent, and snprintf
  // uses its default.
  Pattern[n++] = '*';
  Pattern[n++] = '.';
  Pattern[n++] = '*';
  Pattern[n++] = Conversion;
  Pattern[n] = 0;
  char Local[512];
  const int Length = std::snprintf(Local, sizeof Local, Pattern, int(Field.Width), int(Field.Precision), Value);
  if (Length < 0) return;
  // Length is the full length without the terminator, so 511 still fits Local. Longer output, say
  // from %.600f, is rendered again on the heap.
  if (size_t(Length) < sizeof Local) {
    AppendAscii(Out, Local, size_t(Length));
    return;
  }
  char* Heap = static_cast<char*>(std::malloc(size_t(Length) + 1));
  if (!Heap) return;
  std::snprintf(Heap, size_t(Length) + 1, Pattern, int(Field.Width), int(Field.Precision), Value);
  AppendAscii(Out, Heap, size_t(Length));
  std::free(Heap);
}

void EmitText(FormatBuffer& Out, const Directive& Field, const FormatArgument& Arg) {
  if (Arg.ValueKind == FormatArgument::Kind::NarrowText) {
    EmitNarrowText(Out, Field, Arg.NarrowTextValue);
  } else {
    EmitWideText(Out, Field, Arg.WideTextValue);
  }
}

bool IsText(const FormatArgument& Arg) {
  return Arg.ValueKind == FormatArgument::Kind::WideText || Arg.ValueKind == FormatArgument::Kind::NarrowText;
}

// Renders one conversion. Arguments of another kind print in their own
// natural form (see the header).
void EmitConversion(FormatBuffer& Out, const Directive& Field, char16_t Conversion, const FormatArgument& Arg) {
  using Kind = FormatArgument::Kind;
  if (Arg.ValueKind == Kind::Missing) return;
  switch (Conversion) {
    case u'd':
    case u'i':
    case u'u':
    case u'x':
    case u'X':
    case u'c':
      if (IsText(Arg)) {
        Directive TextField = Field;
        // The precision meant a digit count here and must not cut the text: %.2d given "abcd"
        // prints all four letters.
        TextField.Precision = -1;
        EmitText(Out, TextField, Arg);
      } else if (Conversion == u'c') {
        EmitCodePoint(Out, Field, ReadUnsigned(Arg, Length::Default));
      } else if (Conversion == u'd' || Conversion == u'i') {
        const SignedMagnitude Value = ReadSigned(Arg, Field.Size);
        EmitInteger(Out, Field, Value.Magnitude, Value.Negative, true, 10, false);
      } else {
        EmitInteger(Out, Field, ReadUnsigned(Arg, Field.Size), false, false, Conversion == u'u' ? 10 : 16,
                    Conversion == u'X');
      }
      return;
    case u's':
      // Numbers and pointers under %s go round once more with the letter natural to their kind;
      // width, flags and precision are kept, so 0.5 prints as by %g.
      switch (Arg.ValueKind) {
        case Kind::Signed: return EmitConversion(Out, Field, u'd', Arg);
        case Kind::Unsigned: return EmitConversion(Out, Field, u'u', Arg);
        case Kind::Double: return EmitConversion(Out, Field, u'g', Arg);
        case Kind::Pointer: return EmitConversion(Out, Field, u'p', Arg);
        default: return EmitText(Out, Field, Arg);
      }
    case u'p':
      if (IsText(Arg)) return EmitText(Out, Field, Arg);
      return EmitPointer(Out, Field, ReadUnsigned(Arg, Length::Default));
    default:  // f F e E g G
      if (IsText(Arg)) return EmitText(Out, Field, Arg);
      return EmitDouble(Out, Field, char(Conversion), ReadDouble(Arg));
  }
}

int32_t ReadNumber(const char16_t*& P) {
  int64_t Value = 0;
  while (*P >= u'0' && *P <= u'9') {
    // Clamping at each step keeps the value from overflowing while the remaining digits are still
    // consumed: 99999 gives 65535. With no digits the result is 0.
    Value = std::min<int64_t>(Value * 10 + (*P - u'0'), MaxWidthOrPrecision);
    ++P;
  }
  return int32_t(Value);
}

int32_t ReadStarValue(const FormatArgument& Arg) {
  const SignedMagnitude Value = ReadSigned(Arg, Length::Default);
  const int32_t Magnitude = int32_t(std::min<uint64_t>(Value.Magnitude, MaxWidthOrPrecision));
  return Value.Negative ? -Magnitude : Magnitude;
}

// Has to match the cases of EmitConversion: a letter accepted here without a case there would be
// printed as a double.
bool IsConversion(char16_t C) {
  switch (C) {
    case u'd': case u'i': case u'u': case u'x': case u'X': case u'c': case u's': case u'p':
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G':
      return true;
    default:
      return false;
  }
}

}  // namespace

void FormatTextInto(FormatBuffer& Out, const char16_t* Format, const FormatArgument* Args, size_t ArgCount) {
  if (!Format) return;
  size_t NextArg = 0;
  auto TakeArg = [&]() -> const FormatArgument& { return NextArg < ArgCount ? Args[NextArg++] : MissingArgument; };
  const char16_t* P = Format;
  while (*P) {
    const char16_t* Run = P;
    while (*P && *P != u'%') ++P;
    Out.Append(Run, size_t(P - Run));
    if (!*P) break;
    const char16_t* Start = P++;
    if (*P == u'%') {
      Out.Append(P++, 1);
      continue;
    }
    Directive Field;
    // Flags may come in any order and repeat. A 0 here is a flag, so %08d reads as zero padding
    // with width 8.
    for (;; ++P) {
      if (*P == u'-') Field.Left = true;
      else if (*P == u'+') Field.Plus = true;
      else if (*P == u' ') Field.Space = true;
      else if (*P == u'#') Field.Alternate = true;
      else if (*P == u'0') Field.ZeroPad = true;
      else break;
    }
    if (*P == u'*') {
      ++P;
      Field.Width = ReadStarValue(TakeArg());
      // A negative star width means left alignment with its magnitude: -6 acts as %-6.
      if (Field.Width < 0) {
        Field.Left = true;
        Field.Width = -Field.Width;
      }
    } else {
      Field.Width = ReadNumber(P);
    }
    if (*P == u'.') {
      ++P;
      if (*P == u'*') {
        ++P;
        Field.Precision = ReadStarValue(TakeArg());
        if (Field.Precision < 0) Field.Precision = -1;
      } else {
        Field.Precision = ReadNumber(P);
      }
    }
    // The two-letter lengths are tested before the one-letter ones, else the second h would be
    // taken for the conversion letter.
    if (P[0] == u'h' && P[1] == u'h') {
      Field.Size = Length::Char, P += 2;
    } else if (P[0] == u'h') {
      Field.Size = Length::Short, P += 1;
    } else if (P[0] == u'l' && P[1] == u'l') {
      P += 2;
    } else if (P[0] == u'I' && ((P[1] == u'6' && P[2] == u'4') || (P[1] == u'3' && P[2] == u'2'))) {
      P += 3;
    } else if (*P == u'l' || *P == u'L' || *P == u'z' || *P == u'j' || *P == u't') {
      P += 1;
    }
    if (!IsConversion(*P)) {
      // Unknown or cut-off directive: copy it as written.
      if (*P) ++P;
      Out.Append(Start, size_t(P - Start));
      continue;
    }
    const char16_t Conversion = *P++;
    // A narrowing length applies to integers only; %hs and %hc mean 8-bit text and characters.
    if (Conversion == u's' || Conversion == u'c') Field.Size = Length::Default;
    EmitConversion(Out, Field, Conversion, TakeArg());
  }
}

int32_t FormatIntoBuffer(char16_t* Buffer, size_t Capacity, const char16_t* Format, const FormatArgument* Args,
                         size_t ArgCount) {
  if (Capacity == 0) return -1;
  // One unit is held back for the terminator, which is written even when the text was cut:
  // capacity 4 with "abcd" leaves "abc" and returns -1.
  FormatBuffer Out{Buffer, Capacity - 1};
  FormatTextInto(Out, Format, Args, ArgCount);
  Buffer[Out.Count] = 0;
  if (Out.Truncated() || Out.Needed > size_t(INT32_MAX)) return -1;
  return int32_t(Out.Count);
}

GrowableFormatBuffer::GrowableFormatBuffer(char16_t* Storage, size_t StorageCapacity) : InitialStorage(Storage) {
  Data = Storage;
  Capacity = StorageCapacity;
  Grow = &GrowableFormatBuffer::GrowOnHeap;
}

GrowableFormatBuffer::~GrowableFormatBuffer() {
  if (Data != InitialStorage) FreeMemory(Data);
}

bool GrowableFormatBuffer::GrowOnHeap(FormatBuffer& Buffer, size_t MinCapacity) {
  auto& Self = static_cast<GrowableFormatBuffer&>(Buffer);
  size_t NewCapacity = Self.Capacity < 64 ? 128 : Self.Capacity * 2;
  if (NewCapacity < MinCapacity) NewCapacity = MinCapacity;
  if (NewCapacity > SIZE_MAX / sizeof(char16_t)) return false;
  const bool OnHeap = Self.Data != Self.InitialStorage;
  // The first move allocates a new block and copies by hand, as the initial storage is not a heap
  // block; later moves let ReallocateMemory carry the contents over. Data and Capacity change only
  // after success.
  auto* Grown = static_cast<char16_t*>(
      ReallocateMemory(OnHeap ? Self.Data : nullptr, NewCapacity * sizeof(char16_t), 0));
  if (!Grown) return false;
  if (!OnHeap && Self.Count) std::memcpy(Grown, Self.Data, Self.Count * sizeof(char16_t));
  Self.Data = Grown;
  Self.Capacity = NewCapacity;
  return true;
}

const char16_t* GrowableFormatBuffer::Text() {
  // The terminator needs a unit beyond Count but is not counted, so text appended after this call
  // overwrites it.
  if (Count == Capacity && !(Grow && Grow(*this, Count + 1))) {
    if (Count == 0) return u"";
    --Count;  // out of memory: give up the last unit for the terminator
  }
  Data[Count] = 0;
  return Data;
}

int32_t FormatToBufferArgs(char16_t* Buffer, int32_t Capacity, const char16_t* Format, const FormatArgument* Args,
                           size_t ArgCount) {
  if (!Format || (!Buffer && Capacity > 0) || Capacity < 0) {
    InvokeInvalidParameter(u"Format && Buffer && Capacity >= 0", u"FormatToBuffer", u"format.cpp", __LINE__);
  }
  // Capacity 0 is allowed, even with a null Buffer, but has no room for a terminator and so counts
  // as failure.
  if (Capacity <= 0) return -1;
  const int32_t Written = FormatIntoBuffer(Buffer, size_t(Capacity), Format, Args, ArgCount);
  return Written < 0 || Written >= Capacity ? -1 : Written;
}
