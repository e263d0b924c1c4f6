#pragma once
// Hashes of the keyed containers.
//
// - HashCombine(A, C): Bob Jenkins' 96-bit mix (lookup2) of a = A + 0x9E3779B9,
//   b = 0x9E3779B9, c = C in 32-bit wrap-around arithmetic; the result is c.
//   Keys of several parts are hashed by folding the parts in order.
// - HashPointer(p): HashCombine(low 32 bits of (p >> 4), 0).
// - MemoryHash32(bytes, n, seed): the bytes' words folded with HashCombine.
// - HashMemoryBlock(bytes, n): MemoryHash32 with seed 0 (the hash of an
//   id's bytes in the id-keyed maps; 0 for no bytes).
// - HashStringIgnoreCase(count, text): a reflected CRC table step over the
//   low and then the high byte of each UTF-16 unit, starting from 0, with a..z
//   folded to A..Z first and no final inversion. Units above 0x7F are not
//   folded. A count of 0 or less yields 0. The table is the CRC-32C one, so
//   that the processor's crc32 instruction (SSE4.2) takes four units a step;
//   processors without it use the same table in memory. The value only
//   places keys in in-memory buckets and is never stored or sent, so the
//   choice of table is free.
// - HashTextFnv64(text, fold): 64-bit FNV-1a over the zero-terminated UTF-16
//   units, one step a unit, with A..Z folded to a..z first when Fold is set;
//   a null text gives the offset basis. Material parameters and type
//   layout members find their names by it.
//
// GetKeyHash(key) is the key hash of HashSet and HashMap, an overload set
// found by ordinary lookup and argument-dependent lookup: integers of up to
// 32 bits hash as themselves, 64-bit integers as high * 23 + low, enums as
// their value, pointers by HashPointer. A key type declares its own
// `uint32_t GetKeyHash(const Key&)` next to the type.
#include <array>
#include <cstdint>
#include <cstring>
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

// The reflected CRC-32C (Castagnoli, polynomial 0x82F63B78) table: with it the
// table step of the text hash is exactly the step of the processor's crc32
// instruction, so both forms below give the same values.
inline constexpr uint32_t TextHashPolynomial = 0x82F63B78u;

// The table (Tables[0]) and the tables that advance it by one to seven more
// bytes, so that the table form folds eight bytes (four units) in with
// independent look-ups instead of a chain of eight.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTextHashTables() {
  std::array<std::array<uint32_t, 256>, 8> Tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t Value = i;
    for (int Bit = 0; Bit < 8; ++Bit) Value = (Value & 1) ? (Value >> 1) ^ TextHashPolynomial : Value >> 1;
    Tables[0][i] = Value;
  }
  for (int k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      Tables[k][i] = (Tables[k - 1][i] >> 8) ^ Tables[0][Tables[k - 1][i] & 0xFF];
    }
  }
  return Tables;
}

inline constexpr std::array<std::array<uint32_t, 256>, 8> TextHashTables = MakeTextHashTables();

constexpr uint32_t FoldAsciiLetter(char16_t Unit) {
  return uint32_t(Unit) - 0x61u < 26u ? uint32_t(Unit) - 0x20u : uint32_t(Unit);
}

// Folds a..z to A..Z in each of the four 16-bit units of Word at once. Each
// sum stays inside its unit (the high bit is masked off first), so its top
// bit tells whether the unit is at least 0x61, or at least 0x7B; a unit
// whose own top bit is set is never a letter.
inline uint64_t FoldAsciiLetters4(uint64_t Word) {
  constexpr uint64_t Low15 = 0x7FFF7FFF7FFF7FFFull;
  constexpr uint64_t Top = 0x8000800080008000ull;
  const uint64_t Value = Word & Low15;
  const uint64_t AtLeastA = Value + 0x7F9F7F9F7F9F7F9Full;  // 0x8000 - 0x61 per unit
  const uint64_t AboveZ = Value + 0x7F857F857F857F85ull;    // 0x8000 - 0x7B per unit
  const uint64_t Letters = AtLeastA & ~AboveZ & ~Word & Top;
  return Word - (Letters >> 10);  // 0x8000 >> 10 = 0x20
}

inline uint64_t LoadUnits4(const char16_t* Text) {
  uint64_t Word;
  std::memcpy(&Word, Text, sizeof(Word));
  return Word;
}

// The table form: any processor.
inline uint32_t HashTextByTable(int32_t Count, const char16_t* Text) {
  const auto& T = TextHashTables;
  uint32_t Hash = 0;
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4) {
    // Four units are the bytes lo0 hi0 lo1 hi1 ... in the order of the rule.
    const uint64_t Units = FoldAsciiLetters4(LoadUnits4(Text + i));
    const uint32_t Low = uint32_t(Units) ^ Hash;
    const uint32_t High = uint32_t(Units >> 32);
    Hash = T[7][Low & 0xFF] ^ T[6][(Low >> 8) & 0xFF] ^ T[5][(Low >> 16) & 0xFF] ^ T[4][Low >> 24] ^
           T[3][High & 0xFF] ^ T[2][(High >> 8) & 0xFF] ^ T[1][(High >> 16) & 0xFF] ^ T[0][High >> 24];
  }
  for (; i < Count; ++i) {
    const uint32_t Unit = FoldAsciiLetter(Text[i]);
    Hash = (Hash >> 8) ^ T[0][(Hash ^ Unit) & 0xFF];
    Hash = (Hash >> 8) ^ T[0][(Hash ^ (Unit >> 8)) & 0xFF];
  }
  return Hash;
}

#if defined(__x86_64__)
// The instruction form: one crc32 instruction folds four units, low byte
// first, as the table steps do (the instruction neither inverts its input
// nor its result).
__attribute__((target("sse4.2"))) inline uint32_t HashTextByInstruction(int32_t Count, const char16_t* Text) {
  uint64_t Hash = 0;
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4) Hash = __builtin_ia32_crc32di(Hash, FoldAsciiLetters4(LoadUnits4(Text + i)));
  uint32_t Tail = uint32_t(Hash);
  for (; i < Count; ++i) Tail = __builtin_ia32_crc32hi(Tail, uint16_t(FoldAsciiLetter(Text[i])));
  return Tail;
}

inline bool DetectCrcInstruction() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2");
}

// Chosen once per process. A hash taken during static initialisation before
// this flag is set uses the table form, which gives the same values.
inline const bool HasCrcInstruction = DetectCrcInstruction();
#endif

}  // namespace detail

constexpr uint32_t HashCombine(uint32_t A, uint32_t C) {
  uint32_t Mixed = A + detail::GoldenRatioWord;
  uint32_t B = detail::GoldenRatioWord;
  detail::JenkinsMix(Mixed, B, C);
  return C;
}

// A 32-bit hash of Count bytes: their 4-byte little-endian words (the last
// one zero-padded) folded into Seed with HashCombine, then the byte count.
// Only for in-memory keys: the value is never stored.
inline uint32_t MemoryHash32(const void* Data, size_t Count, uint32_t Seed) {
  const auto* Bytes = static_cast<const unsigned char*>(Data);
  uint32_t Hash = Seed;
  size_t I = 0;
  for (; I + 4 <= Count; I += 4) {
    uint32_t Word;
    std::memcpy(&Word, Bytes + I, 4);
    Hash = HashCombine(Hash, Word);
  }
  if (I < Count) {
    uint32_t Word = 0;
    std::memcpy(&Word, Bytes + I, Count - I);
    Hash = HashCombine(Hash, Word);
  }
  return HashCombine(Hash, uint32_t(Count));
}

inline uint32_t HashMemoryBlock(const void* Data, int32_t Count) {
  return Data && Count > 0 ? MemoryHash32(Data, size_t(Count), 0) : 0u;
}

inline uint32_t HashPointer(const void* Pointer) {
  return HashCombine(uint32_t(reinterpret_cast<uintptr_t>(Pointer) >> 4), 0);
}

inline uint32_t HashStringIgnoreCase(int32_t Count, const char16_t* Text) {
#if defined(__SSE4_2__)
  return detail::HashTextByInstruction(Count, Text);
#elif defined(__x86_64__)
  if (detail::HasCrcInstruction) return detail::HashTextByInstruction(Count, Text);
  return detail::HashTextByTable(Count, Text);
#else
  return detail::HashTextByTable(Count, Text);
#endif
}

inline uint64_t HashTextFnv64(const char16_t* Text, bool Fold) {
  uint64_t Hash = 0xcbf29ce484222325ull;
  if (!Text) return Hash;
  for (; *Text; ++Text) {
    char16_t Unit = *Text;
    if (Fold && Unit >= u'A' && Unit <= u'Z') Unit = char16_t(Unit - u'A' + u'a');
    Hash = (Hash ^ uint64_t(Unit)) * 0x100000001b3ull;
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
