#pragma once
// The system's text comparison: ordinal and case-sensitive, code unit by code
// unit as unsigned values ("f1" < "f10" < "f2"; "B" < "a"). Every
// case-sensitive comparison of the system goes through these two functions,
// so the rule can be changed in one place.
// Inputs: zero-terminated texts; null reads as empty. Result: < 0, 0 (equal)
// or > 0.
#include <cstdint>

inline int32_t CompareWideText(const char16_t* A, const char16_t* B) {
  if (!A) A = u"";
  if (!B) B = u"";
  while (*A && *A == *B) ++A, ++B;
  return int32_t(uint16_t(*A)) - int32_t(uint16_t(*B));
}

inline int32_t CompareNarrowText(const char* A, const char* B) {
  if (!A) A = "";
  if (!B) B = "";
  while (*A && *A == *B) ++A, ++B;
  return int32_t(uint8_t(*A)) - int32_t(uint8_t(*B));
}
