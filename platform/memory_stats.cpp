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
  if (Pages > 0) Stats.TotalPhysical = uint64_t(Pages) * uint64_t(PageSize);
  // What processes can still be given counts the page cache the kernel
  // gives back on demand: the free pages alone swing with every build on
  // the machine and are usually a small part of it.
  if (std::FILE* File = std::fopen("/proc/meminfo", "r")) {
    char Line[128];
    unsigned long long Kibibytes = 0;
    while (std::fgets(Line, sizeof(Line), File)) {
      if (std::sscanf(Line, "MemAvailable: %llu kB", &Kibibytes) == 1) {
        Stats.AvailablePhysical = Kibibytes * 1024;
        break;
      }
    }
    std::fclose(File);
  }
  const long FreePages = sysconf(_SC_AVPHYS_PAGES);
  if (Stats.AvailablePhysical == 0 && FreePages > 0) Stats.AvailablePhysical = uint64_t(FreePages) * uint64_t(PageSize);
  return Stats;
}
