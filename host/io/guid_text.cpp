/*
 * Writes each word from its highest four bits down, so 0x1F becomes "0000001F" with its leading
 * zeros; Format is ignored.
 */
#include "host/io/guid_text.h"

String& GuidToString(const Guid& Id, String& Out, int32_t /*Format*/) {
  static constexpr char16_t Digits[] = u"0123456789ABCDEF";
  char16_t Text[32];
  const uint32_t Words[4] = {Id.A, Id.B, Id.C, Id.D};
  for (int32_t w = 0; w < 4; ++w)
    for (int32_t d = 0; d < 8; ++d) Text[8 * w + d] = Digits[(Words[w] >> (28 - 4 * d)) & 0xF];
  Out = String();
  Out.AppendText(Text, 32);
  return Out;
}
