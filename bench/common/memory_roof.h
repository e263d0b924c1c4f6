#pragma once
// The memory-bandwidth roof that kernel benchmarks compare their bytes/s
// with, measured the same way by every benchmark program.
//
// RegisterMemoryRoof adds two benchmarks:
//   "Roof/Copy"   a[i] = b[i]              8 bytes per float
//   "Roof/Triad"  a[i] = b[i] + s * c[i]   12 bytes per float
// over float arrays that are each at least twice the last-level cache (and
// at least 64 MiB), so that every pass streams from memory; the loops use
// 16-byte vectors and one thread. Bytes are counted as reads plus writes;
// the write-allocate reads of a destination's lines are not counted. A
// kernel's bytes/s compares with the roof when its bytes are counted the
// same way and its data also comes from memory: see ColdCopies.
#include <cstdint>

// The last-level cache as the operating system reports it (the largest
// cache of CPU 0 in sysfs), or 32 MiB when nothing is reported.
int64_t LastLevelCacheBytes();

// Registers "Roof/Copy" and "Roof/Triad" (the arrays are made when the
// benchmark first runs and kept for the life of the process).
void RegisterMemoryRoof();

// How many copies of a data set a benchmark cycles through, one copy per
// pass, so that a pass that touches BytesPerPass bytes finds its data in
// memory rather than in the last-level cache: 1 when one pass alone touches
// at least twice the cache, otherwise enough copies that the passes in
// between touch that much.
int32_t ColdCopies(int64_t BytesPerPass);
