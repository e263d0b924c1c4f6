#pragma once
// Memory figures of the process and the machine, in bytes.
// UsedPhysical and UsedVirtual come from /proc/self/statm (resident set and
// total size); they are 0 when it cannot be read. TotalPhysical and
// AvailablePhysical are the machine's RAM and its free part.
#include <cstdint>

struct PlatformMemoryStats {
  uint64_t UsedPhysical = 0;
  uint64_t UsedVirtual = 0;
  uint64_t TotalPhysical = 0;
  uint64_t AvailablePhysical = 0;
};

PlatformMemoryStats GetPlatformMemoryStats();
