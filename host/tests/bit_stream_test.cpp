/*
 * Checks that what a bit writer packs, a bit reader gets back, and that both stop cleanly at their
 * limits. Most tests write through a BitWriter, then hand its bytes and its exact bit count to a
 * BitReader, which must read the values in the order they were written, as the stream holds no
 * marks between them. Errors are sticky on both sides: after one failed operation a reader yields
 * zeros and a writer adds nothing, even where bits or room remain.
 */
#include "host/io/bit_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/containers/string.h"

namespace {

TEST(BitStreams, BitsFillEachByteFromTheLowestUp) {
  BitWriter Writer(16);
  Writer.WriteBit(true);
  Writer.WriteBit(false);
  Writer.WriteBits(0x5, 3);  // 1, 0, 1
  ASSERT_EQ(Writer.GetNumBits(), 5);
  ASSERT_EQ(Writer.GetNumBytes(), 1);
  EXPECT_EQ(Writer.GetData()[0], 0x15);  // bits 0, 2 and 4

  BitReader Reader(Writer.GetData(), Writer.GetNumBits());
  EXPECT_TRUE(Reader.ReadBit());
  EXPECT_FALSE(Reader.ReadBit());
  EXPECT_EQ(Reader.ReadBits(3), 5u);
  EXPECT_FALSE(Reader.HasError());
  EXPECT_EQ(Reader.GetBitsLeft(), 0);
}

TEST(BitStreams, UnalignedValuesRoundTripThroughTheArchiveInterface) {
  BitWriter Writer(193, /*Growable=*/true);
  // These three bits push each later value off the byte boundary.
  Writer.WriteBits(0x3, 3);
  uint32_t Value = 0xDEADBEEF;
  uint64_t Wide = 0x0123456789ABCDEFull;
  uint16_t Short = 0xA55A;
  String Text(u"hello, link");
  Writer.SerializeUInt32(Value);
  Writer.SerializeUInt64(Wide);
  Writer.SerializeUInt16(Short);
  // The values so far take 3 + 32 + 64 + 16 = 115 bits, which leaves 78 of 193. Eleven characters
  // need at least 88, so the string forces the writer to grow.
  Writer.SerializeString(Text);
  // A closing bit read back as true, with no bits left after it, shows that the string took
  // exactly as many bits on reading as on writing.
  Writer.WriteBit(true);
  ASSERT_FALSE(Writer.HasError());
  EXPECT_GT(Writer.GetMaxBits(), 193);  // it grew

  BitReader Reader(Writer.GetData(), Writer.GetNumBits());
  EXPECT_EQ(Reader.ReadBits(3), 3u);
  uint32_t ReadValue = 0;
  uint64_t ReadWide = 0;
  uint16_t ReadShort = 0;
  String ReadText;
  Reader.SerializeUInt32(ReadValue);
  Reader.SerializeUInt64(ReadWide);
  Reader.SerializeUInt16(ReadShort);
  Reader.SerializeString(ReadText);
  EXPECT_TRUE(Reader.ReadBit());
  EXPECT_FALSE(Reader.HasError());
  EXPECT_EQ(ReadValue, Value);
  EXPECT_EQ(ReadWide, Wide);
  EXPECT_EQ(ReadShort, Short);
  EXPECT_TRUE(ReadText == Text);
  EXPECT_EQ(Reader.GetBitsLeft(), 0);
}

TEST(BitStreams, AReadPastTheEndSetsErrorAndOverflowAndReadsZeros) {
  const uint8_t Bytes[2] = {0xFF, 0xFF};
  // The limit is counted in bits, so the upper half of the second byte is out of reach although
  // the array holds it.
  BitReader Reader(Bytes, 12);
  EXPECT_EQ(Reader.ReadBits(8), 0xFFu);
  // Filled with 0x77 so that a zero afterwards proves the failed read cleared the byte instead of
  // leaving it alone.
  uint8_t Out[2] = {0x77, 0x77};
  Reader.Serialize(Out, 1);  // 8 bits wanted, 4 left
  EXPECT_TRUE(Reader.HasError());
  EXPECT_TRUE(Reader.IsOverflowed());
  EXPECT_EQ(Out[0], 0);
  // In error it stays in error and reads nothing, not even the bits left.
  EXPECT_EQ(Reader.GetBitsLeft(), 4);
  EXPECT_FALSE(Reader.ReadBit());
  EXPECT_EQ(Reader.ReadBits(4), 0u);
  EXPECT_EQ(Reader.GetBitsLeft(), 4);
}

TEST(BitStreams, AStringCountBeyondTheDataIsRefusedBeforeReading) {
  BitWriter Writer(64);
  int32_t Count = 1000;  // claims 1000 bytes, has none
  Writer.SerializeInt32(Count);
  BitReader Reader(Writer.GetData(), Writer.GetNumBits());
  String Text;
  Reader.SerializeString(Text);
  EXPECT_TRUE(Reader.HasError());
  EXPECT_TRUE(Text.IsEmpty());
}

TEST(BitStreams, SetOverflowMarksTheReaderFailed) {
  const uint8_t Byte = 1;
  BitReader Reader(&Byte, 8);
  Reader.SetOverflow();
  EXPECT_TRUE(Reader.HasError());
  EXPECT_TRUE(Reader.IsOverflowed());
  // The unread first bit is 1, so false here comes from the error state and not from the data.
  EXPECT_FALSE(Reader.ReadBit());
}

TEST(BitStreams, AFixedWriterRefusesAWriteThatPassesItsSize) {
  BitWriter Writer(10);
  Writer.WriteBits(0x3FF >> 2, 8);
  uint8_t Byte = 0xFF;
  Writer.Serialize(&Byte, 1);  // 8 more bits, 2 left: nothing written
  EXPECT_TRUE(Writer.HasError());
  EXPECT_EQ(Writer.GetNumBits(), 8);
  EXPECT_EQ(Writer.GetNumBytes(), 1);
  // One bit would still fit in the two left; the earlier error is what stops it.
  Writer.WriteBit(true);  // in error: nothing more
  EXPECT_EQ(Writer.GetNumBits(), 8);

  // 8705 is 1088 bytes and one bit, so this shows that the maximum is kept to the bit and not
  // rounded to whole bytes.
  BitWriter Full(8705);
  Full.WriteBits(0, 64);
  EXPECT_EQ(Full.GetMaxBits(), 8705);
  EXPECT_FALSE(Full.HasError());
}

TEST(BitStreams, RawBitRunsMatchBitByBitAtEveryAlignment) {
  const uint8_t Pattern[5] = {0x9C, 0x3E, 0xF1, 0x07, 0xA5};
  for (int32_t Lead = 0; Lead < 8; ++Lead) {
    for (int64_t Bits : {1, 7, 8, 9, 23, 40}) {
      BitWriter Writer(129, true);
      // 0x55 has more bits than most leads ask for, and just the lowest Lead of them may be
      // written: a lead of 3 stores 0x55 & 7 = 5, and a lead of 0 stores nothing.
      Writer.WriteBits(0x55, Lead);
      Writer.WriteBitsFromBytes(Pattern, Bits);
      ASSERT_EQ(Writer.GetNumBits(), Lead + Bits);
      BitReader Reader(Writer.GetData(), Writer.GetNumBits());
      EXPECT_EQ(Reader.ReadBits(Lead), 0x55u & ((1u << Lead) - 1));
      uint8_t Out[5] = {};
      Reader.ReadBitsToBytes(Out, Bits);
      for (int64_t Bit = 0; Bit < Bits; ++Bit)
        ASSERT_EQ((Out[Bit / 8] >> (Bit % 8)) & 1, (Pattern[Bit / 8] >> (Bit % 8)) & 1)
            << "lead " << Lead << " bits " << Bits << " bit " << Bit;
      // A run of 9 uses bit 0 of Out[1], so Out[1] >> 1 must be zero. Runs of 8 and 40 have no
      // partial byte, and for 40 the index would be 5, past the end of Out.
      if (Bits & 7) {
        EXPECT_EQ(Out[Bits / 8] >> (Bits & 7), 0) << "unused bits cleared";
      }
      EXPECT_FALSE(Reader.HasError());
    }
  }
}

}  // namespace
