#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/system_random.h"

namespace {

TEST(SystemRandom, FillsEveryByteAndNeverRepeatsABlock) {
  std::array<uint8_t, 32> First{}, Second{};
  ASSERT_TRUE(FillSystemRandom(First.data(), First.size()));
  ASSERT_TRUE(FillSystemRandom(Second.data(), Second.size()));
  EXPECT_NE(First, Second) << "two 256-bit draws are equal";
  EXPECT_NE(First, (std::array<uint8_t, 32>{})) << "left zero";
  EXPECT_TRUE(FillSystemRandom(nullptr, 0)) << "nothing asked, nothing done";
  EXPECT_FALSE(FillSystemRandom(nullptr, 1));
}

// A request larger than one call of the source answers is filled whole: the
// last bytes are as spread as the first (a source that stopped early would
// leave the tail zero).
TEST(SystemRandom, ALargeRequestIsFilledWholeAndEvenlySpread) {
  std::vector<uint8_t> Bytes(1 << 20, 0);
  ASSERT_TRUE(FillSystemRandom(Bytes.data(), Bytes.size()));
  for (const size_t Start : {size_t(0), Bytes.size() - 65536}) {
    std::array<int32_t, 256> Counts{};
    for (size_t Index = Start; Index < Start + 65536; ++Index) ++Counts[Bytes[Index]];
    // 256 expected per value, a standard deviation of 16: far outside these
    // bounds only a broken source falls.
    for (int32_t Value = 0; Value < 256; ++Value) {
      EXPECT_GT(Counts[size_t(Value)], 128) << "value " << Value << " from byte " << Start;
      EXPECT_LT(Counts[size_t(Value)], 384) << "value " << Value << " from byte " << Start;
    }
  }
}

}  // namespace
