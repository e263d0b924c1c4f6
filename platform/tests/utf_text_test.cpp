// The vector conversion against the conversion one code point at a time:
// every sequence form, alone and placed at each offset of a run of ASCII so
// that it falls inside, across and at the end of a sixteen-unit block.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/utf_text.h"

namespace {

using utf_text_detail::NarrowToUtf8ByCodePoints;
using utf_text_detail::WidenUtf8ByCodePoints;

struct Utf8Case {
  const char* Name;
  std::string Bytes;
  std::u16string Expected;  // the units of Bytes on its own
};

// The number of replacements depends on the lead byte. An over-long form, an encoded surrogate or
// a cut sequence gives a single U+FFFD for all its bytes. F8 leads nothing, so it and its four
// continuations give five. Some literals are split before an A, which is a hex digit and would
// join the escape.
const Utf8Case Utf8Cases[] = {
    {"two bytes", "\xC3\xA9", u"\u00e9"},
    {"two bytes, lowest", "\xC2\x80", u"\u0080"},
    {"three bytes", "\xE2\x82\xAC", u"\u20ac"},
    {"three bytes, lowest", "\xE0\xA0\x80", u"\u0800"},
    {"three bytes, highest", "\xEF\xBF\xBF", u"\uFFFF"},
    {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"four bytes, highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"over-long two bytes", "\xC0\xAF", u"\uFFFD"},
    {"over-long two bytes C1", "\xC1\xBF", u"\uFFFD"},
    {"over-long three bytes", "\xE0\x80\xAF", u"\uFFFD"},
    {"over-long four bytes", "\xF0\x80\x80\xAF", u"\uFFFD"},
    {"encoded high surrogate", "\xED\xA0\x80", u"\uFFFD"},
    {"encoded low surrogate", "\xED\xBF\xBF", u"\uFFFD"},
    {"above the last code point", "\xF4\x90\x80\x80", u"\uFFFD"},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"stray continuation", "\x80", u"\uFFFD"},
    {"lead byte FF", "\xFF", u"\uFFFD"},
    {"two-byte lead, no continuation", "\xC3" "A", u"\uFFFD" "A"},
    {"three bytes cut after two", "\xE2\x82" "A", u"\uFFFD" "A"},
    {"four bytes cut after three", "\xF0\x9F\x98" "A", u"\uFFFD" "A"},
    {"truncated two bytes", "\xC3", u"\uFFFD"},
    {"truncated three bytes", "\xE2\x82", u"\uFFFD"},
    {"truncated four bytes", "\xF0\x9F\x98", u"\uFFFD"},
    {"mixed run", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9", u"\u00e9\u20ac\U0001F600\u00e9"},
};

// Each result is held against the hand-written units and against the code point conversion, so a
// mistake shared by both conversions shows too. With Before at 15, a three-byte sequence has its
// first byte in the first block of sixteen and the other two in the second.
TEST(Utf8Widening, EverySequenceFormMatchesTheCodePointStepsAtEveryPlace) {
  for (const Utf8Case& Each : Utf8Cases) {
    EXPECT_EQ(WidenUtf8(Each.Bytes), Each.Expected) << Each.Name;
    // Placed after Before ASCII bytes and followed by After of them (After
    // 0: the sequence ends the text, where a truncated one is cut off).
    for (size_t Before = 0; Before <= 33; ++Before) {
      // Up to 33 bytes before reach past two whole blocks, and 17 after leave a full block behind
      // the sequence.
      for (size_t After : {size_t(0), size_t(1), size_t(5), size_t(17)}) {
        const std::string Text = std::string(Before, 'a') + Each.Bytes + std::string(After, 'z');
        const std::u16string Expected = std::u16string(Before, u'a') + Each.Expected + std::u16string(After, u'z');
        ASSERT_EQ(WidenUtf8(Text), Expected) << Each.Name << " after " << Before << " before " << After;
        ASSERT_EQ(WidenUtf8(Text), WidenUtf8ByCodePoints(Text)) << Each.Name;
      }
    }
  }
}

// The surrogate range is probed from both sides: D7FF and E000 are ordinary units of three bytes,
// while a surrogate without its partner becomes U+FFFD. Each lone one counts for itself, so two
// high ones in a row give two replacements.
TEST(Utf16Narrowing, EveryUnitFormMatchesTheCodePointStepsAtEveryPlace) {
  struct Case {
    const char* Name;
    std::u16string Units;
    std::string Expected;
  };
  // Lone surrogates are built from numbers, since a literal may not name them with a universal
  // character escape.
  const Case Cases[] = {
      {"two bytes", u"\u00e9", "\xC3\xA9"},
      {"two bytes, highest", u"\u07FF", "\xDF\xBF"},
      {"three bytes", u"\u0800", "\xE0\xA0\x80"},
      {"below the surrogates", u"\uD7FF", "\xED\x9F\xBF"},
      {"above the surrogates", u"\uE000", "\xEE\x80\x80"},
      {"highest unit", u"\uFFFF", "\xEF\xBF\xBF"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high surrogate then ASCII", std::u16string(1, char16_t(0xD800)) + u"A", "\xEF\xBF\xBD" "A"},
      {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
      {"two high surrogates", std::u16string(2, char16_t(0xDBFF)), "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high surrogate at the end", std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD"},
      {"unit 0x8000 (negative as a signed lane)", u"\u8000", "\xE8\x80\x80"},
      {"unit 0x0100 (packs to a full byte)", u"\u0100", "\xC4\x80"},
  };
  for (const Case& Each : Cases) {
    EXPECT_EQ(NarrowToUtf8(Each.Units), Each.Expected) << Each.Name;
    for (size_t Before = 0; Before <= 33; ++Before) {
      for (size_t After : {size_t(0), size_t(1), size_t(5), size_t(17)}) {
        // The z that follows is no low surrogate, so a high one placed before it stays alone
        // whatever After is.
        const std::u16string Text = std::u16string(Before, u'a') + Each.Units + std::u16string(After, u'z');
        const std::string Expected = std::string(Before, 'a') + Each.Expected + std::string(After, 'z');
        ASSERT_EQ(NarrowToUtf8(Text), Expected) << Each.Name << " after " << Before << " before " << After;
        ASSERT_EQ(NarrowToUtf8(Text), NarrowToUtf8ByCodePoints(Text)) << Each.Name;
      }
    }
  }
}

// Random texts mixing long ASCII runs with every kind of byte or unit: the
// two conversions agree, and the buffer forms stay inside their bound.
TEST(TextConversionFastPaths, RandomTextsAgreeWithTheCodePointStepsAndStayInsideTheirRoom) {
  // A fixed seed gives the same texts on each run, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937 Random(2112);
  for (int Round = 0; Round < 400; ++Round) {
    const size_t Length = Random() % 200;
    std::string Bytes;
    std::u16string Units;
    for (size_t i = 0; i < Length; ++i) {
      // Five kinds in eight give printable ASCII, 0x20 to 0x7E, which builds the long runs. For
      // units, kind 5 gives a surrogate, D800 to DFFF, as these would be rare among the free draws
      // of kinds 6 and 7.
      const unsigned Kind = Random() % 8;
      Bytes += char(Kind < 5 ? 0x20 + Random() % 0x5F : Random() % 256);
      Units += char16_t(Kind < 5 ? 0x20 + Random() % 0x5F : Kind == 5 ? 0xD800 + Random() % 0x800 : Random() % 0x10000);
    }
    ASSERT_EQ(WidenUtf8(Bytes), WidenUtf8ByCodePoints(Bytes)) << "round " << Round;
    ASSERT_EQ(NarrowToUtf8(Units), NarrowToUtf8ByCodePoints(Units)) << "round " << Round;

    constexpr char16_t Guard16 = 0xBEEF;
    // Sixteen guard units lie past the promised bound. Writes up to the bound are allowed, even
    // beyond the returned count; only a changed guard is an error. An empty text is drawn as well
    // and still has its guards checked.
    std::vector<char16_t> Wide(MaxUtf16UnitsForUtf8(Bytes.size()) + 16, Guard16);
    const size_t WideCount = WidenUtf8Into(Bytes.data(), Bytes.size(), Wide.data());
    for (size_t i = MaxUtf16UnitsForUtf8(Bytes.size()); i < Wide.size(); ++i) ASSERT_EQ(Wide[i], Guard16);
    ASSERT_EQ(std::u16string(Wide.data(), WideCount), WidenUtf8ByCodePoints(Bytes));

    std::vector<char> Narrow(MaxUtf8BytesForUtf16(Units.size()) + 16, '#');
    const size_t NarrowCount = NarrowToUtf8Into(Units.data(), Units.size(), Narrow.data());
    for (size_t i = MaxUtf8BytesForUtf16(Units.size()); i < Narrow.size(); ++i) ASSERT_EQ(Narrow[i], '#');
    ASSERT_EQ(std::string(Narrow.data(), NarrowCount), NarrowToUtf8ByCodePoints(Units));
  }
}

}  // namespace
