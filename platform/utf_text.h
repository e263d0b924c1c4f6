#pragma once
// Whole-text conversion between UTF-16 and UTF-8: the one conversion of the
// process (the platform stand-ins and the host's registries both call it).
// Malformed input reads as U+FFFD (see platform/unicode.h, whose
// header-only steps these loops use).
#include <string>
#include <string_view>

#include "platform/unicode.h"

namespace utf_text_detail {

// Decodes Text one code point at a time and appends each code point's
// encoding (at most MaxUnits units) to the result.
template <typename OutUnit, int MaxUnits, typename InUnit, typename Decode, typename Encode>
std::basic_string<OutUnit> Convert(std::basic_string_view<InUnit> Text, Decode DecodeStep, Encode EncodeStep) {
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

}  // namespace utf_text_detail

inline std::u16string WidenUtf8(std::string_view Text) {
  return utf_text_detail::Convert<char16_t, 2>(Text, DecodeUtf8CodePoint, EncodeUtf16);
}

inline std::string NarrowToUtf8(std::u16string_view Text) {
  return utf_text_detail::Convert<char, 4>(Text, DecodeUtf16CodePoint, EncodeUtf8);
}
