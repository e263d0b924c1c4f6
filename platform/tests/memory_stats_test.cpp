#include "platform/memory_stats.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Available memory counts what the kernel can reclaim, so it is never far
// below the free pages alone (which swing with every other process) and
// never above the machine's RAM.
TEST(MemoryStats, AvailableCountsMoreThanTheFreePages) {
  const PlatformMemoryStats Stats = GetPlatformMemoryStats();
  const uint64_t FreeBytes = uint64_t(sysconf(_SC_AVPHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
  ASSERT_GT(Stats.TotalPhysical, 0u);
  EXPECT_LE(Stats.AvailablePhysical, Stats.TotalPhysical);
  EXPECT_GE(Stats.AvailablePhysical + (uint64_t(256) << 20), FreeBytes);
  EXPECT_GT(Stats.UsedPhysical, 0u);
  EXPECT_GE(Stats.UsedVirtual, Stats.UsedPhysical);
}

}  // namespace
