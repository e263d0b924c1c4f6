#pragma once
// Hashes of the keyed containers.
//
// - HashCombine(A, C): Bob Jenkins' 96-bit mix (lookup2) of a = A + 0x9E3779B9,
//   b = 0x9E3779B9, c = C in 32-bit wrap-around arithmetic; the result is c.
//   Keys of several parts are hashed by folding the parts in order.
// - HashPointer(p): HashCombine(low 32 bits of (p >> 4), 0).
// - HashStringIgnoreCase(count, text): a reflected CRC-32 table step over the
//   low and then the high byte of each UTF-16 unit, starting from 0, with a..z
//   folded to A..Z first and no final inversion. Units above 0x7F are not
//   folded. A count of 0 or less yields 0.
//
// GetKeyHash(key) is the key hash of HashSet and HashMap, an overload set
// found by ordinary lookup and argument-dependent lookup: integers of up to
// 32 bits hash as themselves, 64-bit integers as high * 23 + low, enums as
// their value, pointers by HashPointer. A key type declares its own
// `uint32_t GetKeyHash(const Key&)` next to the type.
#include <array>
#include <cstdint>
#include <type_traits>

namespace detail {

constexpr void JenkinsMix(uint32_t& A, uint32_t& B, uint32_t& C) {
  A -= B; A -= C; A ^= (C >> 13);
  B -= C; B -= A; B ^= (A << 8);
  C -= A; C -= B; C ^= (B >> 13);
  A -= B; A -= C; A ^= (C >> 12);
  B -= C; B -= A; B ^= (A << 16);
  C -= A; C -= B; C ^= (B >> 5);
  A -= B; A -= C; A ^= (C >> 3);
  B -= C; B -= A; B ^= (A << 10);
  C -= A; C -= B; C ^= (B >> 15);
}

inline constexpr uint32_t GoldenRatioWord = 0x9E3779B9u;

// The reflected CRC-32 table (Tables[0]) and the tables that advance it by
// one to seven more bytes, so that eight bytes (four units) are folded in
// with independent look-ups instead of a chain of eight.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeReflectedCrc32Tables() {
  std::array<std::array<uint32_t, 256>, 8> Tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t Value = i;
    for (int Bit = 0; Bit < 8; ++Bit) Value = (Value & 1) ? (Value >> 1) ^ 0xEDB88320u : Value >> 1;
    Tables[0][i] = Value;
  }
  for (int k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      Tables[k][i] = (Tables[k - 1][i] >> 8) ^ Tables[0][Tables[k - 1][i] & 0xFF];
    }
  }
  return Tables;
}

inline constexpr std::array<std::array<uint32_t, 256>, 8> ReflectedCrc32Tables = MakeReflectedCrc32Tables();

constexpr uint32_t FoldAsciiLetter(char16_t Unit) {
  return uint32_t(Unit) - 0x61u < 26u ? uint32_t(Unit) - 0x20u : uint32_t(Unit);
}

}  // namespace detail

constexpr uint32_t HashCombine(uint32_t A, uint32_t C) {
  uint32_t Mixed = A + detail::GoldenRatioWord;
  uint32_t B = detail::GoldenRatioWord;
  detail::JenkinsMix(Mixed, B, C);
  return C;
}

inline uint32_t HashPointer(const void* Pointer) {
  return HashCombine(uint32_t(reinterpret_cast<uintptr_t>(Pointer) >> 4), 0);
}

inline uint32_t HashStringIgnoreCase(int32_t Count, const char16_t* Text) {
  const auto& T = detail::ReflectedCrc32Tables;
  uint32_t Hash = 0;
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4) {
    // Four units are the bytes lo0 hi0 lo1 hi1 ... in the order of the rule.
    const uint32_t Low = (detail::FoldAsciiLetter(Text[i]) | detail::FoldAsciiLetter(Text[i + 1]) << 16) ^ Hash;
    const uint32_t High = detail::FoldAsciiLetter(Text[i + 2]) | detail::FoldAsciiLetter(Text[i + 3]) << 16;
    Hash = T[7][Low & 0xFF] ^ T[6][(Low >> 8) & 0xFF] ^ T[5][(Low >> 16) & 0xFF] ^ T[4][Low >> 24] ^
           T[3][High & 0xFF] ^ T[2][(High >> 8) & 0xFF] ^ T[1][(High >> 16) & 0xFF] ^ T[0][High >> 24];
  }
  for (; i < Count; ++i) {
    const uint32_t Unit = detail::FoldAsciiLetter(Text[i]);
    Hash = (Hash >> 8) ^ T[0][(Hash ^ Unit) & 0xFF];
    Hash = (Hash >> 8) ^ T[0][(Hash ^ (Unit >> 8)) & 0xFF];
  }
  return Hash;
}

template <typename T>
  requires(std::is_integral_v<T> && sizeof(T) <= 4)
constexpr uint32_t GetKeyHash(T Key) {
  return uint32_t(Key);
}

template <typename T>
  requires(std::is_integral_v<T> && sizeof(T) == 8)
constexpr uint32_t GetKeyHash(T Key) {
  return uint32_t(uint64_t(Key) >> 32) * 23u + uint32_t(Key);
}

template <typename T>
  requires std::is_enum_v<T>
constexpr uint32_t GetKeyHash(T Key) {
  return GetKeyHash(std::underlying_type_t<T>(Key));
}

template <typename T>
uint32_t GetKeyHash(T* Key) {
  return HashPointer(Key);
}
