// libFuzzer target of the text conversion: the vector forms must give what
// the conversion one code point at a time gives, on arbitrary bytes read as
// UTF-8 and as UTF-16 units, and narrowing what was widened must give the
// input back whenever the input was well-formed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/utf_text.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  const std::u16string Wide = WidenUtf8(Bytes);
  Check(Wide == utf_text_detail::WidenUtf8ByCodePoints(Bytes));

  std::u16string Units(Size / 2, u'\0');
  for (size_t i = 0; i < Units.size(); ++i) Units[i] = char16_t(Data[2 * i] | (Data[2 * i + 1] << 8));
  const std::string Narrow = NarrowToUtf8(Units);
  Check(Narrow == utf_text_detail::NarrowToUtf8ByCodePoints(Units));

  // Well-formed input (no replacement character came out of it) survives
  // the round trip.
  if (Wide.find(char16_t(ReplacementCodePoint)) == std::u16string::npos) Check(NarrowToUtf8(Wide) == Bytes);
  return 0;
}
