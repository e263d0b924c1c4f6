/*
 * Compares a 33-byte block with copies changed in at most one byte and expects equality exactly
 * when no byte within the counted length differs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/constant_time.h"

namespace {

TEST(ConstantTimeEquals, AnswersLikeMemcmpWhereverTheBlocksDiffer) {
  const std::vector<uint8_t> Base(33, 0xA5);
  struct Case {
    const char* Name;
    size_t Flip;  // the byte changed in the second block; Base.size() for none
    uint8_t Mask;
    bool Equal;
  } Cases[] = {
      {"equal", Base.size(), 0, true},
      {"first byte", 0, 0x01, false},
      {"middle byte, high bit", 16, 0x80, false},
      {"last byte", 32, 0xFF, false},
  };
  for (const Case& Each : Cases) {
    std::vector<uint8_t> Other = Base;
    // A Flip of 33 fails this check and leaves the copy equal. XOR with a non-zero mask is sure to
    // change the byte: 0xA5 ^ 0x80 gives 0x25.
    if (Each.Flip < Other.size()) Other[Each.Flip] ^= Each.Mask;
    EXPECT_EQ(ConstantTimeEquals(Base.data(), Other.data(), Base.size()), Each.Equal) << Each.Name;
  }
  // Only the counted bytes take part.
  std::vector<uint8_t> Tail = Base;
  Tail[32] ^= 1;
  EXPECT_TRUE(ConstantTimeEquals(Base.data(), Tail.data(), 32));
  EXPECT_TRUE(ConstantTimeEquals(Base.data(), Tail.data(), 0));
}

}  // namespace
