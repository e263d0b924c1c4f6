/*
 * Checks the memory entries through their public functions only: contents and alignment across
 * growing, shrinking and releasing, then size rounding with quantisation on and off.
 */
#include "host/core/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(Memory, ReallocateKeepsContentsAndReleasesOnZero) {
  // 0 and 16 resize through realloc; 64 and 4096 take the allocate, copy and free path.
  for (uint32_t Alignment : {0u, 16u, 64u, 4096u}) {
    SCOPED_TRACE(Alignment);
    auto* Block = static_cast<uint8_t*>(ReallocateMemory(nullptr, 40, Alignment));
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Block) % (Alignment ? Alignment : 16), 0u);
    // Since 7 is odd, all 40 bytes differ even after wrapping (39 * 7 = 273 is stored as 17), so a
    // shifted copy shows.
    for (int i = 0; i < 40; ++i) Block[i] = uint8_t(i * 7);
    Block = static_cast<uint8_t*>(ReallocateMemory(Block, 100000, Alignment));
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Block) % (Alignment ? Alignment : 16), 0u);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(Block[i], uint8_t(i * 7)) << i;
    Block = static_cast<uint8_t*>(ReallocateMemory(Block, 8, Alignment));
    for (int i = 0; i < 8; ++i) ASSERT_EQ(Block[i], uint8_t(i * 7)) << i;
    EXPECT_EQ(ReallocateMemory(Block, 0, Alignment), nullptr);
  }
}

TEST(Memory, QuantizeRoundsToWholeUnitsAndHasAnIdentityMode) {
  EXPECT_EQ(QuantizeAllocationSize(1, 0), 16u);
  EXPECT_EQ(QuantizeAllocationSize(16, 0), 16u);
  EXPECT_EQ(QuantizeAllocationSize(17, 16), 32u);
  const bool Previous = SetAllocationQuantization(false);
  EXPECT_EQ(QuantizeAllocationSize(17, 0), 17u);
  SetAllocationQuantization(Previous);
}
