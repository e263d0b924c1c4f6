/*
 * Checks that a 160-bit digest depends on the bytes and their number but not on how Update calls
 * split them, that its text form is fixed, and that digests can be stored and found by source
 * path.
 */
#include "host/io/hash_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HashBuilder, DigestsDependOnTheBytesNotOnHowTheyAreSplit) {
  const char Text[] = "the quick brown fox jumps over the lazy dog";
  const size_t Size = sizeof(Text) - 1;
  HashBuilder Pieces;
  Pieces.Update(Text, 3);
  Pieces.Update(Text + 3, 11);
  Pieces.Update(Text + 14, Size - 14);
  const Digest160 Whole = HashBytes160(Text, Size);
  EXPECT_EQ(Pieces.Finish(), Whole);
  EXPECT_FALSE(HashBytes160(Text, Size - 1) == Whole);
  const uint8_t Zero[2] = {0, 0};
  EXPECT_FALSE(HashBytes160(Zero, 1) == HashBytes160(Zero, 2)) << "trailing zero bytes count";
  EXPECT_FALSE(HashBytes160(nullptr, 0) == HashBytes160(Zero, 1));
}

TEST(HashBuilder, DigestTextIsFortyUpperCaseDigitsHighNibbleFirst) {
  Digest160 Digest;
  // Bytes 0, 1 and 19 cover both ends of the text, and 0x0F shows that a leading zero digit is
  // kept.
  Digest.Bytes[0] = 0xAB;
  Digest.Bytes[1] = 0x0F;
  Digest.Bytes[19] = 0x90;
  const String Text = DigestToHexText(Digest);
  ASSERT_EQ(Text.GetLength(), 40);
  EXPECT_EQ(std::u16string(Text.GetText()).substr(0, 4), u"AB0F");
  EXPECT_EQ(std::u16string(Text.GetText()).substr(38), u"90");

  SetSourceDigest(u"/Effects/Test.program", Digest);
  EXPECT_EQ(FindSourceDigest(u"/Effects/Test.program"), Digest);
  // An unknown path yields the digest of empty input, so a lookup alone does not tell a missing
  // source from an empty one.
  EXPECT_EQ(FindSourceDigest(u"/Effects/Unknown.program"), HashBytes160(nullptr, 0));
}

}  // namespace
