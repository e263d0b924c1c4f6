/*
 * Checks the CPUID and XCR0 readers both on the processor running the tests and on a made-up one.
 * For the latter, a test fills a table with SetLeaf, installs it with SetCpuIdOverrideForTesting
 * and calls the same read functions, which then answer from the table. The installed pointer
 * outlasts the call that sets it, so it has to be cleared before its table is destroyed: TearDown
 * does this for the fixture's table, and the cache test does it by hand for its local ones.
 */
#include "platform/cpu_id.h"

#include <gtest/gtest.h>

namespace {

// Installs a fake processor for the scope of a test.
class FakeProcessor : public ::testing::Test {
 protected:
  void TearDown() override { SetCpuIdOverrideForTesting(nullptr); }
  CpuIdOverride Fake;
};

TEST(CpuIdTest, RealProcessorReportsSse2AndLeafOne) {
  ASSERT_GE(CpuIdMaxLeaf(0), 1u);
  EXPECT_NE(ReadCpuId(1, 0).Edx & (1u << 26), 0u) << "every x86-64 processor has SSE2";
}

TEST(CpuIdTest, RealXcr0HasSseStateWhenOsXsaveIsSet) {
  if ((ReadCpuId(1, 0).Ecx & (1u << 27)) == 0) GTEST_SKIP() << "no OSXSAVE";
  EXPECT_EQ(ReadExtendedControlRegister0() & 0x3u, 0x3u) << "x87 and SSE state are always enabled";
}

TEST(CpuIdTest, LeafAboveTheMaximumReadsZero) {
  const uint32_t Max = CpuIdMaxLeaf(0);
  // Intel processors answer a basic leaf above the maximum with data from another leaf, so getting
  // zeros takes a check against the maximum in software.
  const CpuIdRegisters Beyond = ReadCpuId(Max + 1, 0);
  EXPECT_EQ(Beyond.Eax | Beyond.Ebx | Beyond.Ecx | Beyond.Edx, 0u);
}

TEST_F(FakeProcessor, ListedLeavesAndXcr0ReplaceTheProcessor) {
  Fake.SetLeaf(0, 0, {7, 0, 0, 0});
  Fake.SetLeaf(1, 0, {0, 0, 0x12345678u, 0x9abcdef0u});
  Fake.SetLeaf(7, 0, {0, 0x20u, 0, 0});
  Fake.Xcr0 = 0xE7;
  SetCpuIdOverrideForTesting(&Fake);

  EXPECT_EQ(CpuIdMaxLeaf(0), 7u);
  EXPECT_EQ(ReadCpuId(1, 0).Ecx, 0x12345678u);
  EXPECT_EQ(ReadCpuId(1, 0).Edx, 0x9abcdef0u);
  EXPECT_EQ(ReadCpuId(7, 0).Ebx, 0x20u);
  EXPECT_EQ(ReadCpuId(7, 1).Ebx, 0u) << "an unlisted sub-leaf reads zero";
  EXPECT_EQ(ReadCpuId(4, 0).Eax, 0u) << "an unlisted leaf reads zero";
  EXPECT_EQ(CpuIdMaxLeaf(0x80000000u), 0u) << "no extended range listed";
  EXPECT_EQ(Fake.Xcr0Reads.load(), 0);
  EXPECT_EQ(ReadExtendedControlRegister0(), 0xE7u);
  EXPECT_EQ(Fake.Xcr0Reads.load(), 1);
}

TEST_F(FakeProcessor, LeafSevenReadsZeroWhenTheMaximumLeafIsBelowSeven) {
  Fake.SetLeaf(0, 0, {1, 0, 0, 0});
  // Leaf 7 is listed with every Ebx bit set, but leaf 0 gives 1 as the maximum, and that limit
  // wins over the listed entry.
  Fake.SetLeaf(7, 0, {0, 0xFFFFFFFFu, 0, 0});
  SetCpuIdOverrideForTesting(&Fake);
  EXPECT_EQ(ReadCpuId(7, 0).Ebx, 0u);
}

TEST_F(FakeProcessor, SetLeafReplacesAnExistingEntryAndReportsAFullTable) {
  EXPECT_TRUE(Fake.SetLeaf(0, 0, {1, 0, 0, 0}));
  EXPECT_TRUE(Fake.SetLeaf(0, 0, {5, 0, 0, 0}));
  EXPECT_EQ(Fake.LeafCount, 1);
  // Leaf 0 holds one entry already, so leaves 1 to MaxLeaves - 1 fill the table exactly and leaf
  // 100 finds no room. This needs MaxLeaves to be at most 100; above that, leaf 100 would already
  // be listed and merely replaced.
  for (uint32_t Leaf = 1; Leaf < CpuIdOverride::MaxLeaves; ++Leaf) {
    EXPECT_TRUE(Fake.SetLeaf(Leaf, 0, {}));
  }
  EXPECT_FALSE(Fake.SetLeaf(100, 0, {}));
  SetCpuIdOverrideForTesting(&Fake);
  EXPECT_EQ(CpuIdMaxLeaf(0), 5u);
}

TEST_F(FakeProcessor, RemovingTheFakeRestoresTheProcessor) {
  const CpuIdRegisters Real = ReadCpuId(1, 0);
  Fake.SetLeaf(0, 0, {1, 0, 0, 0});
  SetCpuIdOverrideForTesting(&Fake);
  // Leaf 1 is within the fake maximum but unlisted, hence zero. The real value has at least the
  // SSE2 bit set, so the two cannot be confused.
  EXPECT_EQ(ReadCpuId(1, 0).Edx, 0u);
  SetCpuIdOverrideForTesting(nullptr);
  EXPECT_EQ(ReadCpuId(1, 0).Edx, Real.Edx);
}

// A cache parameter sub-leaf: type (1 data, 2 instruction, 3 unified),
// level and size, as ways x 64-byte lines x sets.
CpuIdRegisters CacheLeaf(uint32_t Type, uint32_t Level, uint32_t Ways, uint32_t Sets) {
  // Ways, line size and sets are each stored minus one: 16 ways and 32768 sets become 15 << 22 |
  // 63 and 32767, which stand for 16 x 64 x 32768 = 32 MiB.
  return {Type | Level << 5, (Ways - 1) << 22 | 63u, Sets - 1, 0};
}

// The last-level cache from either vendor's leaf: the highest level listed,
// whatever the order, instruction caches not counted; no cache leaf at all
// gives the fallback.
TEST_F(FakeProcessor, LastLevelCacheIsTheHighestDataLevelOfTheCacheLeaf) {
  struct Case {
    const char* Name;
    uint32_t Leaf;  // 0: no cache leaf
    bool LevelThreeFirst;
    bool InstructionLevelFour;
    size_t Expected;
  };
  const Case Cases[] = {
      {"leaf 4", 4, false, false, size_t(32) << 20},
      {"leaf 0x8000001D", 0x8000001du, false, false, size_t(32) << 20},
      {"level three listed first", 4, true, false, size_t(32) << 20},
      {"instruction cache above", 0x8000001du, false, true, size_t(32) << 20},
      {"no cache leaf", 0, false, false, size_t(8) << 20},
  };
  for (const Case& C : Cases) {
    CpuIdOverride Processor;
    Processor.SetLeaf(0, 0, {0xd, 0, 0, 0});
    Processor.SetLeaf(0x80000000u, 0, {0x8000001fu, 0, 0, 0});
    if (C.Leaf != 0) {
      const CpuIdRegisters L1d = CacheLeaf(1, 1, 8, 64);
      const CpuIdRegisters L1i = CacheLeaf(2, 1, 8, 64);
      const CpuIdRegisters L2 = CacheLeaf(3, 2, 8, 1024);
      const CpuIdRegisters L3 = CacheLeaf(3, 3, 16, 32768);
      // Level 3 sits fourth, or first when swapped with the level 1 data cache, so picking by
      // position fails. The fifth entry is either empty or a level 4 instruction cache of 16 x 64
      // x 65536 = 64 MiB, which catches a search that compares levels without looking at the type.
      const CpuIdRegisters Order[] = {C.LevelThreeFirst ? L3 : L1d, L1i, L2, C.LevelThreeFirst ? L1d : L3,
                                      C.InstructionLevelFour ? CacheLeaf(2, 4, 16, 65536) : CpuIdRegisters{}};
      for (uint32_t i = 0; i < 5; ++i) Processor.SetLeaf(C.Leaf, i, Order[i]);
    }
    SetCpuIdOverrideForTesting(&Processor);
    EXPECT_EQ(CpuLastLevelCacheBytes(), C.Expected) << C.Name;
    SetCpuIdOverrideForTesting(nullptr);
  }
  EXPECT_GT(CpuLastLevelCacheBytes(), 0u) << "the real processor";
}

}  // namespace
