#pragma once
// Whole-text conversion between UTF-16 and UTF-8: the one conversion of the
// process (the platform stand-ins, the host's registries and the JSON
// reader and writer all call it). Malformed input reads as U+FFFD, exactly
// as the code-point steps of platform/unicode.h read it.
//
// Runs of ASCII are copied sixteen units per step with vector instructions;
// other sequences are decoded in place, the common two- and three-byte forms
// without a call. The buffer forms write into room the caller sized with
// the bounds below and answer how much they wrote.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/unicode.h"

// Room that always holds the conversion of Count units (every UTF-8 byte
// gives at most one UTF-16 unit; every UTF-16 unit at most three bytes).
constexpr size_t MaxUtf16UnitsForUtf8(size_t Bytes) { return Bytes; }
constexpr size_t MaxUtf8BytesForUtf16(size_t Units) { return Units * 3; }

// Widens Length bytes at Text into Out (room for MaxUtf16UnitsForUtf8
// units); returns the units written.
size_t WidenUtf8Into(const char* Text, size_t Length, char16_t* Out);
// Narrows Length units at Text into Out (room for MaxUtf8BytesForUtf16
// bytes); returns the bytes written. A high surrogate at the very end has no
// partner and reads as U+FFFD, so a caller converting a text piece by piece
// keeps such a unit for the next piece.
size_t NarrowToUtf8Into(const char16_t* Text, size_t Length, char* Out);

std::u16string WidenUtf8(std::string_view Text);
std::string NarrowToUtf8(std::u16string_view Text);

namespace utf_text_detail {

// The conversion one code point at a time: what the fast forms must agree
// with (their tests and fuzz target compare the two).
template <typename OutUnit, int MaxUnits, typename InUnit, typename Decode, typename Encode>
std::basic_string<OutUnit> ConvertByCodePoints(std::basic_string_view<InUnit> Text, Decode DecodeStep,
                                               Encode EncodeStep) {
  std::basic_string<OutUnit> Out;
  Out.reserve(Text.size());
  const InUnit* Cursor = Text.data();
  const InUnit* End = Cursor + Text.size();
  while (Cursor < End) {
    OutUnit Units[MaxUnits];
    Out.append(Units, size_t(EncodeStep(DecodeStep(Cursor, End), Units)));
  }
  return Out;
}

inline std::u16string WidenUtf8ByCodePoints(std::string_view Text) {
  return ConvertByCodePoints<char16_t, 2>(Text, DecodeUtf8CodePoint, EncodeUtf16);
}

inline std::string NarrowToUtf8ByCodePoints(std::u16string_view Text) {
  return ConvertByCodePoints<char, 4>(Text, DecodeUtf16CodePoint, EncodeUtf8);
}

}  // namespace utf_text_detail
