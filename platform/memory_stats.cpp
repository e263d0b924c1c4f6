#include "platform/memory_stats.h"

#include <cstdio>
#include <unistd.h>

PlatformMemoryStats GetPlatformMemoryStats() {
  PlatformMemoryStats Stats;
  const long PageSize = sysconf(_SC_PAGESIZE);
  if (PageSize <= 0) return Stats;
  if (std::FILE* File = std::fopen("/proc/self/statm", "r")) {
    unsigned long long SizePages = 0, ResidentPages = 0;
    if (std::fscanf(File, "%llu %llu", &SizePages, &ResidentPages) == 2) {
      Stats.UsedVirtual = SizePages * uint64_t(PageSize);
      Stats.UsedPhysical = ResidentPages * uint64_t(PageSize);
    }
    std::fclose(File);
  }
  const long Pages = sysconf(_SC_PHYS_PAGES);
  const long FreePages = sysconf(_SC_AVPHYS_PAGES);
  if (Pages > 0) Stats.TotalPhysical = uint64_t(Pages) * uint64_t(PageSize);
  if (FreePages > 0) Stats.AvailablePhysical = uint64_t(FreePages) * uint64_t(PageSize);
  return Stats;
}
