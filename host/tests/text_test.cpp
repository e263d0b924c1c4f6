#include "host/text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

TEST(FormatString, FormatsIntoAStringTakingStringsAsText) {
  String Out(u"previous text that is replaced");
  const String Name(u"emitter");
  EXPECT_EQ(&FormatString(Out, u"%s #%d at %.1f", Name, 3, 2.25), &Out);
  EXPECT_EQ(std::u16string(Out.GetText()), u"emitter #3 at 2.2");
  EXPECT_EQ(Out.GetCharArray().GetCount(), Out.GetLength() + 1) << "the count includes the terminator";
}

TEST(FormatString, OutMayBeOneOfTheValues) {
  String Out(u"base");
  FormatString(Out, u"%s/%s", Out, Out);
  EXPECT_EQ(std::u16string(Out.GetText()), u"base/base");
}

TEST(FormatString, LongAndEmptyResults) {
  String Out;
  FormatString(Out, u"%-600s|", u"x");
  EXPECT_EQ(Out.GetLength(), 601);
  EXPECT_EQ(Out[600], u'|');
  FormatString(Out, u"");
  EXPECT_TRUE(Out.IsEmpty());
  EXPECT_EQ(Out.GetCharArray().GetCount(), 0);
  FormatString(Out, nullptr);
  EXPECT_TRUE(Out.IsEmpty());
}

TEST(CompareWideText, IsOrdinalAndCaseSensitive) {
  struct Case {
    const char16_t* A;
    const char16_t* B;
    int Sign;
  };
  const Case Cases[] = {
      {u"abc", u"abc", 0}, {u"f1", u"f10", -1}, {u"f10", u"f2", -1}, {u"B", u"a", -1},
      {u"a", u"A", 1},     {u"ab", u"abc", -1}, {u"", u"", 0},       {nullptr, u"", 0},
      {u"\uFFFF", u"a", 1},  // units compare as unsigned values
  };
  for (size_t i = 0; i < std::size(Cases); ++i) {
    const Case& C = Cases[i];
    SCOPED_TRACE(i);
    const int32_t Result = CompareWideText(C.A, C.B);
    EXPECT_EQ((Result > 0) - (Result < 0), C.Sign);
    const int32_t Reverse = CompareWideText(C.B, C.A);
    EXPECT_EQ((Reverse > 0) - (Reverse < 0), -C.Sign);
  }
  EXPECT_LT(CompareNarrowText("f1", "f10"), 0);
  EXPECT_GT(CompareNarrowText("\xff", "a"), 0);
}
