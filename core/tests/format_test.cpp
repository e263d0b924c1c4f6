/*
 * Checks the text formatter against tables of patterns, arguments and expected texts, and then the
 * ways its output can be bounded. The table rows run through Format, which writes into a small
 * growing buffer, and CheckCases compares the results. The remaining tests use fixed arrays, where
 * a text that does not fit is cut and reported either by -1 or by a count that runs on past the
 * end. The last one swaps the process-wide invalid parameter handler and must put it back.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/invalid_parameter.h"

namespace {

// The arguments go on with their own types rather than as C varargs, which is why rows may pair %d
// with a text or a 64-bit value and still have a defined result.
template <typename... Values>
std::u16string Format(const char16_t* Pattern, const Values&... Arguments) {
  InlineFormatBuffer<16> Buffer;  // small, so that long cases also cover growth
  FormatTextInto(Buffer, Pattern, Arguments...);
  return Buffer.Text();
}

// Line holds the row's __LINE__, so a failure names the row although the comparison sits in
// CheckCases. Actual is already formatted when the table is built, before the first comparison.
struct FormatCase {
  int Line;
  std::u16string Expected;
  std::u16string Actual;
};

// 1024 bytes are ample for the longest use: 1e308 under %f has 309 digits, a point and 6 decimals,
// 316 characters. Widening char by char is right only because this output is ASCII.
std::u16string CLibraryText(const char* Pattern, double Value) {
  char Text[1024];
  std::snprintf(Text, sizeof Text, Pattern, Value);
  return std::u16string(Text, Text + std::strlen(Text));
}

// A scoped enum does not convert to an integer implicitly, so the row using it shows that the
// formatter takes the underlying value itself.
enum class Colour : uint8_t { Red = 2 };

void CheckCases(const std::initializer_list<FormatCase>& Cases) {
  for (const FormatCase& Case : Cases) {
    // EXPECT instead of ASSERT lets the remaining rows be checked after a failure.
    EXPECT_EQ(Case.Actual, Case.Expected) << "case at line " << Case.Line;
  }
}

}  // namespace

TEST(Formatter, IntegerConversionsFollowPrintfRules) {
  // Precision applies before width: %8.3d turns -7 into -007 and then pads with four spaces.
  // Length modifiers narrow the value, so %hd prints 70000 - 65536 = 4464 and %hhx keeps the 0x34
  // of 0x1234. A negative width taken through * means left alignment, so -5 acts like %-5d.
  CheckCases({
      {__LINE__, u"42", Format(u"%d", 42)},
      {__LINE__, u"-42", Format(u"%i", -42)},
      {__LINE__, u"-9223372036854775808", Format(u"%lld", INT64_MIN)},
      {__LINE__, u"18446744073709551615", Format(u"%llu", UINT64_MAX)},
      {__LINE__, u"   42", Format(u"%5d", 42)},
      {__LINE__, u"42   |", Format(u"%-5d|", 42)},
      {__LINE__, u"-0042", Format(u"%05d", -42)},
      {__LINE__, u"+5", Format(u"%+d", 5)},
      {__LINE__, u" 5", Format(u"% d", 5)},
      {__LINE__, u"007", Format(u"%.3d", 7)},
      {__LINE__, u"[]", Format(u"[%.0d]", 0)},
      {__LINE__, u"    -007", Format(u"%8.3d", -7)},
      {__LINE__, u"     007", Format(u"%08.3d", 7)},  // 0 flag ignored with a precision
      {__LINE__, u"4294967295", Format(u"%u", -1)},  // reinterpreted at the argument's width
      {__LINE__, u"18446744073709551615", Format(u"%u", int64_t(-1))},
      {__LINE__, u"ff FF", Format(u"%x %X", 255, 255u)},
      {__LINE__, u"0xff 0", Format(u"%#x %#x", 255, 0)},
      {__LINE__, u"0000BEEF", Format(u"%08X", 0xBEEF)},
      {__LINE__, u"34", Format(u"%hhx", 0x1234)},
      {__LINE__, u"4464", Format(u"%hd", 70000)},
      {__LINE__, u"5000000000", Format(u"%d", int64_t(5000000000))},  // never truncated by a missing ll
      {__LINE__, u"5000000000", Format(u"%ld", 5000000000LL)},
      {__LINE__, u"2", Format(u"%d", Colour::Red)},
      {__LINE__, u"1", Format(u"%d", true)},
      {__LINE__, u"   42", Format(u"%*d", 5, 42)},
      {__LINE__, u"42   |", Format(u"%*d|", -5, 42)},
      {__LINE__, u"0x1234", Format(u"%p", reinterpret_cast<void*>(0x1234))},
  });
}

TEST(Formatter, TextAndCharacterConversions) {
  // Typed null pointers tell the formatter which kind of text is missing; a bare nullptr would
  // carry no character type.
  const char16_t* NullWide = nullptr;
  const char* NullNarrow = nullptr;
  // As with numbers, precision cuts first and width pads afterwards: %5.2hs makes "ca" of "cat"
  // and adds three spaces. A character value above 0xFFFF, such as 0x1F600, comes out as a
  // surrogate pair.
  CheckCases({
      {__LINE__, u"abc", Format(u"%s", u"abc")},
      {__LINE__, u"  abc|", Format(u"%5s|", u"abc")},
      {__LINE__, u"abc  |", Format(u"%-5s|", u"abc")},
      {__LINE__, u"ab", Format(u"%.2s", u"abc")},
      {__LINE__, u"(null) (null)", Format(u"%s %hs", NullWide, NullNarrow)},
      {__LINE__, u"narrow", Format(u"%hs", "narrow")},
      {__LINE__, u"caf\u00e9", Format(u"%hs", "caf\xc3\xa9")},  // 8-bit text is read as UTF-8
      {__LINE__, u"a\uFFFDb", Format(u"%hs", "a\xff" "b")},     // a malformed byte becomes U+FFFD
      {__LINE__, u"   ca", Format(u"%5.2hs", "cat")},
      {__LINE__, u"wide", Format(u"%hs", u"wide")},  // typed arguments: either text kind prints
      {__LINE__, u"A", Format(u"%c", u'A')},
      {__LINE__, u"  x", Format(u"%3c", 'x')},
      {__LINE__, u"\U0001F600", Format(u"%c", 0x1F600)},
      {__LINE__, u"std", Format(u"%s", std::u16string(u"std"))},
  });
}

TEST(Formatter, DoubleConversionsMatchTheCLibrary) {
  // Zero padding goes between sign and digits: %08.2f of -3.5 starts from "-3.50", five
  // characters, and inserts three zeros to give "-0003.50".
  CheckCases({
      {__LINE__, u"1.500000", Format(u"%f", 1.5)},
      {__LINE__, u"3.14", Format(u"%.2f", 3.14159)},
      {__LINE__, u"1.234568e+04", Format(u"%e", 12345.678)},
      {__LINE__, u"1.234568E+04", Format(u"%E", 12345.678)},
      {__LINE__, u"0.0001 1e+20", Format(u"%g %g", 0.0001, 1e20)},
      {__LINE__, u"     3.142", Format(u"%10.3f", 3.14159)},
      {__LINE__, u"-2.5    |", Format(u"%-8.1f|", -2.5)},
      {__LINE__, u"+1.0", Format(u"%+.1f", 1.0)},
      {__LINE__, u"-0003.50", Format(u"%08.2f", -3.5)},
      {__LINE__, u"3.14", Format(u"%.*f", 2, 3.14159)},
      {__LINE__, u"2.500000", Format(u"%f", 2.5f)},
      {__LINE__, u"inf", Format(u"%f", 1.0 / 0.0)},
      {__LINE__, CLibraryText("%f", 1e308), Format(u"%f", 1e308)},  // longer than the stack buffer
  });
  // 1e308 has 308 digits after its first one, hence 309 without a point or decimals.
  EXPECT_EQ(Format(u"%.0f", 1e308).size(), 309u);
}

TEST(Formatter, PercentMismatchesAndMalformedDirectives) {
  // The argument's type wins over a conversion that does not match it: a text prints under %d and
  // numbers print under %s. A double under %d is cut toward zero, so 2.9 gives 2 and -2.9 gives
  // -2.
  CheckCases({
      {__LINE__, u"100% sure", Format(u"100%% sure")},
      {__LINE__, u"text", Format(u"%d", u"text")},
      {__LINE__, u"42 7 0.5", Format(u"%s %s %s", 42, 7u, 0.5)},
      {__LINE__, u"2.000000", Format(u"%f", 2)},
      {__LINE__, u"2 -2", Format(u"%d %d", 2.9, -2.9)},
      {__LINE__, u"[1][]", Format(u"[%d][%d]", 1)},  // a missing argument prints nothing
      {__LINE__, u"%y", Format(u"%y", 1)},           // unknown conversion, copied as written
      {__LINE__, u"end %", Format(u"end %")},
      {__LINE__, u"cut %5", Format(u"cut %5")},
      {__LINE__, u"", Format(nullptr)},
  });
}

TEST(Formatter, WidthGrowsTheBufferBeyondItsInlineStorage) {
  const std::u16string Text = Format(u"%1000d|", 1);
  // 999 spaces and the digit fill the width, and the bar makes 1001. ASSERT guards the substr
  // below, which throws if the text is shorter than 995.
  ASSERT_EQ(Text.size(), 1001u);
  EXPECT_EQ(Text.substr(995), u"    1|");
}

TEST(FormatIntoBuffer, ReportsTruncationWithMinusOne) {
  char16_t Buffer[6];
  // "abcde" needs 5 units plus the terminator: it just fits.
  EXPECT_EQ(FormatIntoBuffer(Buffer, 6, u"%s", u"abcde"), 5);
  EXPECT_EQ(std::u16string(Buffer), u"abcde");
  // As long as the capacity: no room for the terminator, so -1, cut and terminated.
  EXPECT_EQ(FormatIntoBuffer(Buffer, 6, u"%s", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(Buffer), u"abcde");
  EXPECT_EQ(FormatIntoBuffer(Buffer, 6, u"%d", 1234567), -1);
  // With a capacity of 0 there is no room even for the terminator, so the call fails. A capacity
  // of 1 is enough for the empty text.
  EXPECT_EQ(FormatIntoBuffer(Buffer, 0, u"x"), -1);
  EXPECT_EQ(FormatIntoBuffer(Buffer, 1, u""), 0);
  EXPECT_EQ(Buffer[0], u'\0');
}

TEST(FormatBuffer, FixedBufferKeepsCountingPastItsEnd) {
  char16_t Storage[4];
  FormatBuffer Out{Storage, 4};
  FormatTextInto(Out, u"%s-%d", u"ab", 1234);
  EXPECT_EQ(Out.Count, 4u);
  // "ab-1234" needs 7 units and only 4 are stored. Needed keeps the full length while Count stops
  // at the capacity.
  EXPECT_EQ(Out.Needed, 7u);
  EXPECT_TRUE(Out.Truncated());
  // The length is passed explicitly because all four units hold text and no terminator follows
  // them.
  EXPECT_EQ(std::u16string(Storage, 4), u"ab-1");
  // Appending after a cut adds nothing behind the gap.
  FormatTextInto(Out, u"z");
  EXPECT_EQ(Out.Count, 4u);
  EXPECT_EQ(Out.Needed, 8u);
}

namespace {

// A type of its own makes EXPECT_THROW accept only the handler's exception and no other.
struct InvalidFormatCall {};

// Throwing takes control out of the failing call, so it never continues with the bad arguments.
void ThrowOnInvalidFormatCall(const char16_t*, const char16_t*, const char16_t*, uint32_t, uintptr_t) {
  throw InvalidFormatCall{};
}

TEST(FormatToBuffer, ReportsATextThatDoesNotFitAsMinusOne) {
  char16_t Buffer[8];
  EXPECT_EQ(FormatToBuffer(Buffer, 8, u"%s", u"1234567"), 7) << "one shorter than the capacity fits";
  EXPECT_EQ(std::u16string(Buffer), u"1234567");
  EXPECT_EQ(FormatToBuffer(Buffer, 8, u"%s", u"12345678"), -1) << "as long as the capacity does not";
  EXPECT_EQ(std::u16string(Buffer), u"1234567") << "the cut text stays terminated";
  EXPECT_EQ(FormatToBuffer(Buffer, 8, u"%d-%d", 12, 34), 5);
  EXPECT_EQ(FormatToBuffer(Buffer, 0, u"x"), -1);
}

TEST(FormatToBuffer, NullArgumentsGoToTheInvalidParameterHandler) {
  // The handler is shared by the whole process, so the previous one is kept and set again at the
  // end. EXPECT_THROW does not leave the test on failure, so the restoring call is still reached.
  InvalidParameterHandlerFunction Previous = SetInvalidParameterHandler(&ThrowOnInvalidFormatCall);
  char16_t Buffer[4];
  EXPECT_THROW(FormatToBuffer(Buffer, 4, nullptr), InvalidFormatCall);
  EXPECT_THROW(FormatToBuffer(nullptr, 4, u"x"), InvalidFormatCall);
  // A negative capacity counts as an invalid call, unlike a capacity of 0, which simply returns -1
  // in the test above.
  EXPECT_THROW(FormatToBuffer(Buffer, -1, u"x"), InvalidFormatCall);
  SetInvalidParameterHandler(Previous);
}

}  // namespace
