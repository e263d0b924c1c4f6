#pragma once
// Memory figures of the process and the machine, in bytes.
// UsedPhysical and UsedVirtual come from /proc/self/statm (resident set and
// total size); they are 0 when it cannot be read. TotalPhysical is the
// machine's RAM; AvailablePhysical what can still be given to processes
// (the kernel's MemAvailable: free pages plus reclaimable cache), or the
// free pages when that is not reported.
#include <cstdint>

struct PlatformMemoryStats {
  uint64_t UsedPhysical = 0;
  uint64_t UsedVirtual = 0;
  uint64_t TotalPhysical = 0;
  uint64_t AvailablePhysical = 0;
};

PlatformMemoryStats GetPlatformMemoryStats();
