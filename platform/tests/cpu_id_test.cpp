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
  Fake.SetLeaf(7, 0, {0, 0xFFFFFFFFu, 0, 0});
  SetCpuIdOverrideForTesting(&Fake);
  EXPECT_EQ(ReadCpuId(7, 0).Ebx, 0u);
}

TEST_F(FakeProcessor, SetLeafReplacesAnExistingEntryAndReportsAFullTable) {
  EXPECT_TRUE(Fake.SetLeaf(0, 0, {1, 0, 0, 0}));
  EXPECT_TRUE(Fake.SetLeaf(0, 0, {5, 0, 0, 0}));
  EXPECT_EQ(Fake.LeafCount, 1);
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
  EXPECT_EQ(ReadCpuId(1, 0).Edx, 0u);
  SetCpuIdOverrideForTesting(nullptr);
  EXPECT_EQ(ReadCpuId(1, 0).Edx, Real.Edx);
}

}  // namespace
