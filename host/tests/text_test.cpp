/*
 * Checks the helpers that write text into a caller's String: printf-style and named-key
 * formatting, hex digits and ordinal comparison, plus the builder of the map that named formatting
 * reads. The formatters and the map builder replace what their output held and return that same
 * output. A formatter's output may also be one of its inputs, so the result has to be complete
 * before the old text goes. The last test joins the parts, building a map from pairs and filling a
 * template from it.
 */
#include "host/text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

TEST(FormatString, FormatsIntoAStringTakingStringsAsText) {
  String Out(u"previous text that is replaced");
  const String Name(u"emitter");
  // Name goes to %s as a String object, not as a pointer. 2.25 is exact in binary, so one digit is
  // a tie, which goes to the even digit: 2.2, not 2.3.
  EXPECT_EQ(&FormatString(Out, u"%s #%d at %.1f", Name, 3, 2.25), &Out);
  EXPECT_EQ(std::u16string(Out.GetText()), u"emitter #3 at 2.2");
  EXPECT_EQ(Out.GetCharArray().GetCount(), Out.GetLength() + 1) << "the count includes the terminator";
}

TEST(FormatString, OutMayBeOneOfTheValues) {
  String Out(u"base");
  // Both values are Out's own text; clearing Out before reading them would leave only the slash.
  FormatString(Out, u"%s/%s", Out, Out);
  EXPECT_EQ(std::u16string(Out.GetText()), u"base/base");
}

TEST(FormatString, LongAndEmptyResults) {
  String Out;
  // The x is padded on the right to 600 units and the bar lands at index 600, which makes 601
  // units.
  FormatString(Out, u"%-600s|", u"x");
  EXPECT_EQ(Out.GetLength(), 601);
  EXPECT_EQ(Out[600], u'|');
  FormatString(Out, u"");
  EXPECT_TRUE(Out.IsEmpty());
  // An empty result keeps no terminator in its array, so here the count is 0 and not length + 1.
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
  // The first differing unit decides, not the number spelled out: f10 sorts before f2 because 1 is
  // below 2. Upper case sorts first, as B is 0x42 and a is 0x61. A null pointer compares equal to
  // empty text.
  const Case Cases[] = {
      {u"abc", u"abc", 0}, {u"f1", u"f10", -1}, {u"f10", u"f2", -1}, {u"B", u"a", -1},
      {u"a", u"A", 1},     {u"ab", u"abc", -1}, {u"", u"", 0},       {nullptr, u"", 0},
      {u"\uFFFF", u"a", 1},  // units compare as unsigned values
  };
  for (size_t i = 0; i < std::size(Cases); ++i) {
    const Case& C = Cases[i];
    SCOPED_TRACE(i);
    const int32_t Result = CompareWideText(C.A, C.B);
    // Only the sign is checked, so the result is reduced to -1, 0 or 1; swapping the arguments
    // must flip it.
    EXPECT_EQ((Result > 0) - (Result < 0), C.Sign);
    const int32_t Reverse = CompareWideText(C.B, C.A);
    EXPECT_EQ((Reverse > 0) - (Reverse < 0), -C.Sign);
  }
  EXPECT_LT(CompareNarrowText("f1", "f10"), 0);
  // As an unsigned byte 0xff is 255 and ranks above a, which is 97; as a signed char it would be
  // -1 and rank below.
  EXPECT_GT(CompareNarrowText("\xff", "a"), 0);
}

namespace {

TEST(HexText, BytesToHexAndBackRoundTrip) {
  const uint8_t Bytes[] = {0x00, 0x0F, 0xA5, 0xFF, 0x10};
  String Text(u"old text");
  BytesToHexText(Text, Bytes, 5);
  // Each byte gives two upper-case digits, high half first, with leading zeros kept: 0x0F becomes
  // 0F.
  EXPECT_EQ(Text, u"000FA5FF10");
  // The call names no size and may fill up to HexTextByteRoom bytes, so a caller's array needs at
  // least that much room.
  uint8_t Back[HexTextByteRoom];
  ASSERT_EQ(HexTextToBytes(Text, Back), 5);
  EXPECT_EQ(std::memcmp(Back, Bytes, 5), 0);
  ASSERT_EQ(HexTextToBytes(String(u"a5Ff"), Back), 2);  // lower case is read too
  EXPECT_EQ(Back[0], 0xA5);
  EXPECT_EQ(Back[1], 0xFF);
  BytesToHexText(Text, Bytes, 0);
  EXPECT_TRUE(Text.IsEmpty());
}

TEST(HexText, MalformedOrOversizedTextGivesNoBytes) {
  // The eight extra bytes, filled with 0xEE, are a guard: a write past the room would change the
  // first of them.
  uint8_t Out[HexTextByteRoom + 8];
  std::memset(Out, 0xEE, sizeof(Out));
  std::u16string Full(2 * HexTextByteRoom, u'a');
  EXPECT_EQ(HexTextToBytes(String(Full.c_str()), Out), HexTextByteRoom);
  EXPECT_EQ(Out[HexTextByteRoom], 0xEE);  // never past the room
  std::memset(Out, 0xEE, sizeof(Out));
  // One byte more than fits: the text is refused as a whole, not cut to the room.
  Full += u"aa";
  for (const String& Bad : {String(u"abc"), String(u"0g"), String(u"12 4"), String(u"-1"), String(Full.c_str())}) {
    EXPECT_EQ(HexTextToBytes(Bad, Out), 0) << Bad.GetLength();
    // The first byte stays 0xEE even for "12 4", which starts with a valid pair, so a refused text
    // must not leave a partial result behind.
    EXPECT_EQ(Out[0], 0xEE);
  }
}

}  // namespace

namespace {

std::u16string Named(const char16_t* Template, std::initializer_list<std::pair<const char16_t*, const char16_t*>> Map) {
  NamedFormatArguments Arguments;
  for (const auto& [Key, Value] : Map) Arguments.Add(String(Key), String(Value));
  // Starting with old text lets every case also show that the formatter drops it.
  String Out(u"replaced");
  FormatWithNamedArguments(Out, Template, Arguments);
  return Out.GetText();
}

TEST(FormatWithNamedArguments, ReplacesKnownKeysAndKeepsEverythingElse) {
  struct Case {
    const char* Name;
    const char16_t* Template;
    std::u16string Expected;
  };
  // In {{Name}} the outer braces belong to no key and stay, while the inner {Name} becomes Grid.
  // An inserted value is not scanned again, so the {Name} that Braced brings in stays as it is.
  // The keys 0 and 1 are looked up like other names, so the template alone sets their order.
  const Case Cases[] = {
      {"every key", u"{Name}_{Index}({Name})", u"Grid_7(Grid)"},
      {"unknown key kept", u"{Name}{Missing}", u"Grid{Missing}"},
      {"keys compare exactly", u"{name}", u"{name}"},
      {"an unclosed brace", u"a{Name", u"a{Name"},
      {"a brace inside a key", u"{{Name}}", u"{Grid}"},
      {"an empty key", u"{}", u"{}"},
      {"a value with braces is not expanded again", u"{Braced}", u"{Name}"},
      {"positional keys", u"{1}-{0}", u"second-first"},
      {"no keys", u"plain text", u"plain text"},
      {"empty template", u"", u""},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Named(C.Template, {{u"Name", u"Grid"}, {u"Index", u"7"}, {u"Braced", u"{Name}"},
                                 {u"0", u"first"}, {u"1", u"second"}}),
              C.Expected)
        << C.Name;
  }
  NamedFormatArguments None;
  String Out(u"kept?");
  // A null template acts as an empty one: Out is still cleared and returned.
  EXPECT_EQ(&FormatWithNamedArguments(Out, nullptr, None), &Out);
  EXPECT_TRUE(Out.IsEmpty());
}

TEST(FormatWithNamedArguments, OutMayBeAValueAndLongResultsAreWhole) {
  NamedFormatArguments Arguments;
  Arguments.Add(String(u"X"), String(u"xy"));
  // Value is the element inside the map, so the call below overwrites one of its own arguments;
  // all three copies of xy must be read before that.
  String& Value = *Arguments.Find(String(u"X"));
  FormatWithNamedArguments(Value, u"{X}{X}{X}", Arguments);
  EXPECT_EQ(std::u16string(Value.GetText()), u"xyxyxy");

  // Past any inline buffer: 3000 copies of a 3-unit value.
  Arguments.Add(String(u"V"), String(u"abc"));
  std::u16string Template, Expected;
  for (int i = 0; i < 3000; ++i) {
    Template += u"{V}";
    Expected += u"abc";
  }
  String Out;
  FormatWithNamedArguments(Out, Template.c_str(), Arguments);
  EXPECT_EQ(std::u16string(Out.GetText()), Expected);
  EXPECT_EQ(Out.GetLength(), 9000);
}

}  // namespace

TEST(BuildNameHashSet, SizesOnceAndTheLaterOfEqualKeysWins) {
  const String Keys[] = {String(u"A"), String(u"B"), String(u"C"), String(u"D"), String(u"A")};
  const String Values[] = {String(u"1"), String(u"2"), String(u"3"), String(u"4"), String(u"5")};
  NamedFormatArgumentPair Pairs[5];
  // The pairs hold pointers only, so Keys and Values have to outlive the builds that read them.
  for (int32_t i = 0; i < 5; ++i) Pairs[i] = {&Keys[i], &Values[i]};

  NamedFormatArguments Map;
  Map.Add(String(u"Old"), String(u"gone"));
  // The end is exclusive, so passing the same pointer twice is an empty list; the build still
  // drops the element that was there.
  EXPECT_EQ(&BuildNameHashSet(Map, Pairs, Pairs), &Map);
  EXPECT_EQ(Map.GetCount(), 0) << "an empty list leaves an empty map";
  EXPECT_EQ(Map.GetBucketCount(), 0);

  BuildNameHashSet(Map, Pairs, Pairs + 4);
  EXPECT_EQ(Map.GetCount(), 4);
  EXPECT_EQ(Map.GetBucketCount(), 16) << "4 pairs: the smallest power of two above 4/2 + 7";
  EXPECT_FALSE(Map.Contains(String(u"Old")));

  // Keys[0] and Keys[4] are equal: one element, holding the later value.
  const NamedFormatArgumentPair Twins[] = {Pairs[0], Pairs[4]};
  BuildNameHashSet(Map, Twins, Twins + 2);
  ASSERT_EQ(Map.GetCount(), 1);
  // Two pairs get a single bucket, so such a small list does not follow the rule stated for four.
  EXPECT_EQ(Map.GetBucketCount(), 1);
  EXPECT_EQ(std::u16string(Map.Find(String(u"A"))->GetText()), u"5");

  String Out;
  BuildNameHashSet(Map, Pairs, Pairs + 5);
  FormatWithNamedArguments(Out, u"{A}{B}{C}{D}", Map);
  // A occurs first with 1 and last with 5; the later value wins, and B, C and D add 2, 3 and 4.
  EXPECT_EQ(std::u16string(Out.GetText()), u"5234") << "the map fills a template";
}
