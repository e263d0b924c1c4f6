#pragma once
// The printf-style formatter over UTF-16 text, shared by FormatString, the
// bounded buffer formatter and the log.
//
// Conversions: d i (signed decimal), u (unsigned decimal), x X (hex), c (one
// code point), s (text), p (address), f F e E g G (doubles, rendered as the C
// library renders them), %% (a percent sign). Flags - + space # 0, a width and
// a precision, each a number or * (taken from the next argument; a negative
// width left-justifies, a negative precision counts as none). Width and
// precision are capped at 65535.
//
// Arguments are typed (FormatArgument), so a value is never read with the
// wrong size: l, ll, L, z, j, t, I32 and I64 are accepted and change nothing;
// h and hh narrow an integer to 16 and 8 bits as in C. %s takes UTF-16 text
// (const char16_t*) and %hs 8-bit text (const char*, read as UTF-8); either
// kind of text prints under either spelling. A null text prints "(null)".
// An argument that does not fit its conversion prints in its own natural
// form (a text under %d prints as text, a number under %s as %d/%u/%g); a
// double under an integer conversion is truncated toward zero (clamped);
// a missing argument prints nothing. An unknown conversion is copied to the
// output as written.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

inline const char16_t* FormatTextOf(const std::u16string& Text) { return Text.c_str(); }

// One value handed to the formatter. Built implicitly from integers, enums,
// floating-point values, UTF-16 and 8-bit texts, pointers, and any type T
// for which a function FormatTextOf(const T&) -> const char16_t* is visible
// (String is passed as its text that way).
class FormatArgument {
 public:
  enum class Kind : uint8_t { Missing, Signed, Unsigned, Double, WideText, NarrowText, Pointer };

  constexpr FormatArgument() = default;

  template <std::integral T>
  constexpr FormatArgument(T Value) : ValueKind(std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned),
                                      Bits(uint8_t(sizeof(T) * 8)) {
    if constexpr (std::is_signed_v<T>) {
      SignedValue = Value;
    } else {
      UnsignedValue = Value;
    }
  }

  template <typename E>
    requires std::is_enum_v<E>
  constexpr FormatArgument(E Value) : FormatArgument(static_cast<std::underlying_type_t<E>>(Value)) {}

  template <std::floating_point T>
  constexpr FormatArgument(T Value) : ValueKind(Kind::Double), Bits(64), DoubleValue(double(Value)) {}

  constexpr FormatArgument(const char16_t* Text) : ValueKind(Kind::WideText), Bits(64), WideTextValue(Text) {}
  constexpr FormatArgument(const char* Text) : ValueKind(Kind::NarrowText), Bits(64), NarrowTextValue(Text) {}
  constexpr FormatArgument(std::nullptr_t) : ValueKind(Kind::Pointer), Bits(64), PointerValue(nullptr) {}

  template <typename T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char> && !std::is_same_v<std::remove_cv_t<T>, char16_t>)
  constexpr FormatArgument(T* Pointer) : ValueKind(Kind::Pointer), Bits(64), PointerValue(Pointer) {}

  template <typename T>
    requires requires(const T& Value) {
      { FormatTextOf(Value) } -> std::convertible_to<const char16_t*>;
    }
  FormatArgument(const T& Value) : FormatArgument(static_cast<const char16_t*>(FormatTextOf(Value))) {}

  Kind ValueKind = Kind::Missing;
  uint8_t Bits = 0;  // width of an integer argument: 8, 16, 32 or 64
  union {
    int64_t SignedValue = 0;
    uint64_t UnsignedValue;
    double DoubleValue;
    const char16_t* WideTextValue;
    const char* NarrowTextValue;
    const void* PointerValue;
  };
};

// Where formatted code units go: Data[0, Capacity), written from Count on.
// When a write does not fit, Grow (when set) is asked for room for at least
// MinCapacity units; without it, or when it fails, the text is cut and
// Needed keeps counting, so Needed > Count tells that the text was cut.
// The formatter never writes a terminating zero.
struct FormatBuffer {
  char16_t* Data = nullptr;
  size_t Capacity = 0;
  size_t Count = 0;
  size_t Needed = 0;
  bool (*Grow)(FormatBuffer& Buffer, size_t MinCapacity) = nullptr;

  bool Truncated() const { return Needed > Count; }
  void Append(const char16_t* Units, size_t UnitCount);
  void AppendRepeated(char16_t Unit, size_t UnitCount);
};

// Formats Format with ArgCount arguments, appending to Out. A null Format
// formats nothing.
void FormatTextInto(FormatBuffer& Out, const char16_t* Format, const FormatArgument* Args, size_t ArgCount);

template <typename... Values>
void FormatTextInto(FormatBuffer& Out, const char16_t* Format, const Values&... Arguments) {
  const FormatArgument Args[] = {FormatArgument(Arguments)..., FormatArgument()};
  FormatTextInto(Out, Format, Args, sizeof...(Values));
}

// Formats into a caller's buffer of Capacity units and terminates it
// (when Capacity > 0). Returns the count of units written before the
// terminator, or -1 when the text and its terminator do not fit; the buffer
// then holds the cut text, terminated.
int32_t FormatIntoBuffer(char16_t* Buffer, size_t Capacity, const char16_t* Format, const FormatArgument* Args,
                         size_t ArgCount);

template <typename... Values>
int32_t FormatIntoBuffer(char16_t* Buffer, size_t Capacity, const char16_t* Format, const Values&... Arguments) {
  const FormatArgument Args[] = {FormatArgument(Arguments)..., FormatArgument()};
  return FormatIntoBuffer(Buffer, Capacity, Format, Args, sizeof...(Values));
}

// The run-time's checked form of FormatIntoBuffer, with a signed capacity:
// the count written, or -1 when the text with its terminator does not fit
// (the buffer then holds the cut text, terminated) or the capacity is 0; a
// truncated text is never reported as success. A null format, a null buffer
// with a non-zero capacity or a negative capacity goes to the run-time's
// invalid-parameter handler (InvokeInvalidParameter).
int32_t FormatToBufferArgs(char16_t* Buffer, int32_t Capacity, const char16_t* Format, const FormatArgument* Args,
                           size_t ArgCount);
template <typename... Values>
int32_t FormatToBuffer(char16_t* Buffer, int32_t Capacity, const char16_t* Format, const Values&... Arguments) {
  const FormatArgument Args[] = {FormatArgument(Arguments)..., FormatArgument()};
  return FormatToBufferArgs(Buffer, Capacity, Format, Args, sizeof...(Values));
}

// A FormatBuffer that starts in caller-provided storage and moves to the heap
// (ReallocateMemory) when the text outgrows it; the heap block is freed with
// the buffer. Text() terminates the text and returns it.
class GrowableFormatBuffer : public FormatBuffer {
 public:
  GrowableFormatBuffer(char16_t* Storage, size_t StorageCapacity);
  ~GrowableFormatBuffer();
  GrowableFormatBuffer(const GrowableFormatBuffer&) = delete;
  GrowableFormatBuffer& operator=(const GrowableFormatBuffer&) = delete;

  const char16_t* Text();

 private:
  static bool GrowOnHeap(FormatBuffer& Buffer, size_t MinCapacity);
  char16_t* InitialStorage;
};

template <size_t InlineUnits>
class InlineFormatBuffer : public GrowableFormatBuffer {
 public:
  InlineFormatBuffer() : GrowableFormatBuffer(Inline, InlineUnits) {}

 private:
  char16_t Inline[InlineUnits];
};
