#pragma once
// Comparison of secrets (tickets, keys, tags) whose running time does not
// depend on where two blocks first differ, so a peer that measures answers
// learns nothing of a secret's bytes. Any thread.
#include <cstddef>
#include <cstdint>

// True when the Count bytes at A and B are equal. Every byte is read, each
// through a volatile access, so the compiler cannot stop at the first
// difference. The count itself is not secret.
inline bool ConstantTimeEquals(const void* A, const void* B, size_t Count) {
  const volatile uint8_t* Left = static_cast<const volatile uint8_t*>(A);
  const volatile uint8_t* Right = static_cast<const volatile uint8_t*>(B);
  uint8_t Difference = 0;
  for (size_t Index = 0; Index < Count; ++Index) Difference |= uint8_t(Left[Index] ^ Right[Index]);
  return Difference == 0;
}
