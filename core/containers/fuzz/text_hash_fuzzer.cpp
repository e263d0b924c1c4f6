// Feeds arbitrary text to every form of the text hash: the table form, the
// crc32-instruction form (where the processor has it) and a bitwise
// reference must agree on every length.
#include "core/containers/hashing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint32_t BitwiseTextHash(int32_t Count, const char16_t* Text) {
  uint32_t Hash = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const uint32_t Unit = Text[i] >= u'a' && Text[i] <= u'z' ? Text[i] - 0x20u : Text[i];
    for (uint32_t Byte : {Unit & 0xFFu, Unit >> 8}) {
      Hash ^= Byte;
      for (int Bit = 0; Bit < 8; ++Bit) Hash = (Hash & 1) ? (Hash >> 1) ^ 0x82F63B78u : Hash >> 1;
    }
  }
  return Hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Units copied to a block of their own, so the sanitizer sees any read
  // past the last one.
  const int32_t Count = int32_t(Size / 2);
  std::vector<char16_t> Text(static_cast<size_t>(Count));
  if (Count > 0) std::memcpy(Text.data(), Data, size_t(Count) * 2);
  const uint32_t Expected = BitwiseTextHash(Count, Text.data());
  if (detail::HashTextByTable(Count, Text.data()) != Expected) std::abort();
  if (HashStringIgnoreCase(Count, Text.data()) != Expected) std::abort();
#if defined(__x86_64__)
  if (detail::HasCrcInstruction && detail::HashTextByInstruction(Count, Text.data()) != Expected) std::abort();
#endif
  return 0;
}
