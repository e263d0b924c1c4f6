/*
 * Computes a reflected CRC-32 of a byte range, eight bytes per step through eight tables, then one
 * at a time for the tail.
 */
#include "host/checksum.h"

#include "core/containers/hashing.h"

uint32_t ChecksumMemory(const void* Data, int64_t Bytes, uint32_t Running) {
  const auto& T = detail::ReflectedCrc32Tables;
  const auto* Byte = static_cast<const uint8_t*>(Data);
  // The inversion here undoes the one on return, so passing an earlier result as Running continues
  // that checksum; zero bytes return Running unchanged.
  uint32_t Crc = ~Running;
  int64_t i = 0;
  for (; i + 8 <= Bytes; i += 8) {
    const uint32_t Low = (uint32_t(Byte[i]) | uint32_t(Byte[i + 1]) << 8 | uint32_t(Byte[i + 2]) << 16 |
                          uint32_t(Byte[i + 3]) << 24) ^ Crc;
    const uint32_t High = uint32_t(Byte[i + 4]) | uint32_t(Byte[i + 5]) << 8 | uint32_t(Byte[i + 6]) << 16 |
                          uint32_t(Byte[i + 7]) << 24;
    Crc = T[7][Low & 0xFF] ^ T[6][(Low >> 8) & 0xFF] ^ T[5][(Low >> 16) & 0xFF] ^ T[4][Low >> 24] ^
          T[3][High & 0xFF] ^ T[2][(High >> 8) & 0xFF] ^ T[1][(High >> 16) & 0xFF] ^ T[0][High >> 24];
  }
  for (; i < Bytes; ++i) Crc = (Crc >> 8) ^ T[0][(Crc ^ Byte[i]) & 0xFF];
  return ~Crc;
}
