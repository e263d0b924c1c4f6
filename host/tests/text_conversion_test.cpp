/*
 * Tests copying text between 8-bit and 16-bit units, first into a caller's array and then through
 * buffer objects that hold their own result. A full copy returns the position after the last unit
 * written and a cut one returns null. Characters that cannot cross become a replacement and are
 * reported once per copy, so a LogCapture has to be in place before the copy whose report is
 * counted.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/testing/log_capture.h"
#include "host/text/text.h"

namespace {

// Adds one for each captured text that contains Part, however often it occurs there, so a shorter
// Part also matches the longer reports.
int32_t CountLines(const LogCapture& Log, const std::u16string& Part) {
  int32_t Count = 0;
  for (const std::u16string& Text : Log.Texts()) Count += Text.find(Part) != std::u16string::npos;
  return Count;
}

TEST(TextConversion, WidenNarrowCharsCopiesTheSmallerCountAndReturnsNullWhenCut) {
  const char Source[] = "abcde";
  char16_t Out[8] = {};
  EXPECT_EQ(WidenNarrowChars(Out, 3, Source, 5), nullptr);  // cut: 3 units written, null
  EXPECT_EQ(std::u16string(Out, 3), u"abc");
  EXPECT_EQ(Out[3], 0);
  char16_t Full[8] = {};
  EXPECT_EQ(WidenNarrowChars(Full, 5, Source, 3), Full + 3);
  // Full was zeroed, so the string built here ends after three units whether or not the copy wrote
  // a terminator.
  EXPECT_EQ(std::u16string(Full), u"abc");
  // No room and nothing to copy is a complete copy, not a cut one, so the result is the start and
  // not null.
  EXPECT_EQ(WidenNarrowChars(Full, 0, Source, 0), Full);
}

TEST(TextConversion, TopBitBytesBecomeTheReplacementNeverSignExtended) {
  LogCapture Log;
  // 0xE9 and 0x80 have the top bit set; where char is signed, plain widening would turn 0xE9 into
  // 0xFFE9.
  const char Source[] = {'c', 'a', 'f', char(0xE9), char(0x80), 'x'};
  char16_t Out[6];
  ASSERT_EQ(WidenNarrowChars(Out, 6, Source, 6), Out + 6);
  EXPECT_EQ(std::u16string(Out, 6), u"caf??x");
  char16_t Custom[6];
  WidenNarrowChars(Custom, 6, Source, 6, u'#');
  EXPECT_EQ(std::u16string(Custom, 6), u"caf##x");
  EXPECT_EQ(CountLines(Log, u"Widened 8-bit text of 6 bytes"), 2);  // one report per copy
  char16_t Plain[3];
  WidenNarrowChars(Plain, 3, "abc", 3);
  EXPECT_EQ(CountLines(Log, u"Widened 8-bit text"), 2);  // a clean copy reports nothing
}

TEST(TextConversion, NarrowingKeepsSevenBitsAndNotesTheLossOnce) {
  LogCapture Log;
  const char16_t Source[] = u"caf\u00e9 \u4e2d!";
  char Out[16] = {};
  ASSERT_EQ(NarrowFromWideChars(Out, 16, Source, 7), Out + 7);
  EXPECT_EQ(std::string(Out, 7), "caf? ?!");
  EXPECT_EQ(CountLines(Log, u"Narrowed text of 7 units"), 1);  // two lost units, one notice
  EXPECT_EQ(NarrowFromWideChars(Out, 2, Source, 7), nullptr);
  EXPECT_EQ(std::string(Out, 2), "ca");
  EXPECT_EQ(CountLines(Log, u"Narrowed text"), 1);  // nothing lost in the first two units
}

TEST(TextConversion, WideBufferStaysInlineUpTo127CharactersWithItsTerminator) {
  struct Case {
    int32_t Length;
    bool Heap;
  };
  // The terminator counts towards the inline room: 127 + 1 = 128 units still fit, 128 + 1 do not.
  for (const Case& C : {Case{0, false}, Case{127, false}, Case{128, true}, Case{1000, true}}) {
    SCOPED_TRACE(C.Length);
    const std::string Text(size_t(C.Length), 'q');
    WideConversionBuffer Buffer(Text.c_str());
    EXPECT_EQ(Buffer.UsesHeap(), C.Heap);
    EXPECT_EQ(Buffer.GetLength(), C.Length);
    ASSERT_NE(Buffer.GetData(), nullptr);
    EXPECT_EQ(std::u16string(Buffer.GetData()), std::u16string(size_t(C.Length), u'q'));
    EXPECT_EQ(Buffer.GetData()[C.Length], 0);
  }
  // A null source gives null data, unlike the empty string above, whose data is a valid pointer to
  // a terminator.
  WideConversionBuffer Null(nullptr);
  EXPECT_EQ(Null.GetData(), nullptr);
  EXPECT_EQ(Null.GetLength(), 0);
  // A byte with the top bit set is replaced, and a buffer built again
  // releases its earlier block.
  WideConversionBuffer Again(std::string(200, 'x').c_str());
  // The escape \xe9 ends at j only because j is no hex digit; a letter from a to f there would
  // become part of it.
  Again.ConstructFromNarrow("d\xe9j\xe0");
  EXPECT_FALSE(Again.UsesHeap());
  EXPECT_EQ(std::u16string(Again.GetData()), u"d?j?");
}

TEST(TextConversion, NarrowBufferIsASevenBitCopyNotUtf8) {
  LogCapture Log;
  NarrowConversionBuffer Buffer(u"r\u00e9sum\u00e9");
  // UTF-8 would need two bytes for each U+00E9 and give 8; one byte per unit keeps the length at
  // 6.
  EXPECT_EQ(std::string(Buffer.GetData()), "r?sum?");
  EXPECT_EQ(Buffer.GetLength(), 6);
  EXPECT_EQ(CountLines(Log, u"Narrowed text"), 1);
  for (int32_t Length : {127, 128}) {
    const std::u16string Text(size_t(Length), u'z');
    NarrowConversionBuffer Long(Text.c_str());
    EXPECT_EQ(Long.UsesHeap(), Length + 1 > 128);
    EXPECT_EQ(std::string(Long.GetData()), std::string(size_t(Length), 'z'));
  }
  NarrowConversionBuffer Null(nullptr);
  EXPECT_EQ(Null.GetData(), nullptr);
  EXPECT_EQ(Null.GetLength(), 0);
}

}  // namespace
