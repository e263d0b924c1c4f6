#pragma once
// ChecksumMemory: the CRC-32 (reflected, polynomial 0xEDB88320) of a block
// of bytes, chained through Running so that several blocks checksum as
// their concatenation: ChecksumMemory(B, Nb, ChecksumMemory(A, Na, 0)) ==
// ChecksumMemory(A followed by B, Na + Nb, 0). Bytes <= 0 returns Running.
#include <cstdint>

uint32_t ChecksumMemory(const void* Data, int64_t Bytes, uint32_t Running);
