#include "host/io/checksum.h"

#include <zlib.h>

// zlib's crc32 is this checksum exactly (same polynomial, the same inversion
// before and after, chained through its first argument); it is fed in blocks
// its length type can hold.
uint32_t ChecksumMemory(const void* Data, int64_t Bytes, uint32_t Running) {
  const auto* Byte = static_cast<const Bytef*>(Data);
  uLong Crc = Running;
  constexpr int64_t MaxBlock = int64_t(1) << 30;
  while (Bytes > 0) {
    const int64_t Block = Bytes < MaxBlock ? Bytes : MaxBlock;
    Crc = crc32(Crc, Byte, uInt(Block));
    Byte += Block;
    Bytes -= Block;
  }
  return uint32_t(Crc);
}
