/*
 * Checks the tagged value and the two name-keyed maps through their public calls. The first tests
 * cover the value alone: who owns its data, what a mismatched getter answers, how it prints and
 * parses. The later ones cover the maps: replacing in place, growing, copying, and the two helper
 * functions that read or remove a setting. Each test builds its own values and maps, so none
 * depends on what another left behind.
 */
#include <gtest/gtest.h>

#include "host/testing/text_testing.h"

#include <string>

#include "online/base/tests/json_test_support.h"
#include "online/base/variant_value.h"

namespace {


TEST(VariantValue, CopiesOwnTheirData) {
  VariantValue Text;
  Text.SetText(u"hello");
  VariantValue Copy(Text);
  // Without this check a copy that lost its text would still pass the next line, since null also
  // differs from the source's pointer.
  ASSERT_NE(Copy.GetTextPointer(), nullptr);
  EXPECT_NE(Copy.GetTextPointer(), Text.GetTextPointer()) << "each value owns its block";
  // Changing the source frees its block, so the copy can still read "hello" only from a block of
  // its own.
  Text.SetInt32(5);
  EXPECT_EQ(Utf8(Copy.ToText()), "hello");

  // A null text keeps the kind Text with a null payload, and the copy must keep both instead of
  // turning Empty.
  VariantValue NullText;
  NullText.SetText(nullptr);
  VariantValue NullCopy(NullText);
  EXPECT_EQ(NullCopy.GetKind(), VariantKind::Text);
  EXPECT_EQ(NullCopy.GetTextPointer(), nullptr);

  VariantValue Bytes;
  const uint8_t Data[] = {1, 2, 3};
  Bytes.SetBytes(3, Data);
  VariantValue BytesCopy;
  BytesCopy = Bytes;
  DynArray<uint8_t> Out;
  BytesCopy.GetBytes(Out);
  EXPECT_TRUE(Out == (DynArray<uint8_t>{1, 2, 3}));
  EXPECT_EQ(BytesCopy.GetSize(), 3);

  const auto& Itself = BytesCopy;
  BytesCopy = Itself;  // assigning to itself changes nothing
  EXPECT_EQ(BytesCopy.GetSize(), 3);

  // Reading Bytes after the move is intended: the move constructor leaves it Empty, so that its
  // destructor does not free the block Moved now holds.
  VariantValue Moved(std::move(Bytes));
  EXPECT_EQ(Bytes.GetKind(), VariantKind::Empty);
  EXPECT_EQ(Moved.GetSize(), 3);
}

TEST(VariantValue, GettersNeverConvertBetweenKinds) {
  VariantValue Value;
  Value.SetInt32(7);
  // The out values start away from the neutral answers, so a getter that merely left them alone
  // would fail here.
  double Real = 1;
  Value.GetDouble(Real);
  EXPECT_EQ(Real, 0.0);
  bool Flag = true;
  Value.GetBool(Flag);
  EXPECT_FALSE(Flag);
  String Text(u"old");
  Value.GetText(Text);
  EXPECT_TRUE(Text.IsEmpty());
  // The array starts with storage for one element, so the capacity check tells freed storage from
  // a count that was only set to 0.
  DynArray<uint8_t> Bytes{9};
  Value.GetBytes(Bytes);
  EXPECT_EQ(Bytes.GetCount(), 0);
  EXPECT_EQ(Bytes.GetCapacity(), 0);
  int32_t Int = 0;
  Value.GetInt32(Int);
  EXPECT_EQ(Int, 7);
  // Even a widening read that would lose nothing is refused: the 7 held as Int32 reads as 0
  // through the UInt64 getter.
  uint64_t Wide = 5;
  Value.GetUInt64(Wide);
  EXPECT_EQ(Wide, 0u);
}

struct ToTextCase {
  // A lambda without captures converts to this plain function pointer, so a row needs no more than
  // a setter call and the expected text.
  void (*Make)(VariantValue&);
  const char* Text;
};

TEST(VariantValue, ToTextByKind) {
  // The wide numbers guard the choice of format: 4000000000 is above the int32 maximum of
  // 2147483647 and would print as negative if treated as signed.
  const ToTextCase Cases[] = {
      {[](VariantValue& V) { V.SetInt32(-12); }, "-12"},
      {[](VariantValue& V) { V.SetUInt32(4000000000u); }, "4000000000"},
      {[](VariantValue& V) { V.SetInt64(-9000000000000); }, "-9000000000000"},
      {[](VariantValue& V) { V.SetUInt64(18446744073709551615ull); }, "18446744073709551615"},
      {[](VariantValue& V) { V.SetDouble(0.1); }, "0.1"},
      {[](VariantValue& V) { V.SetFloat(0.5f); }, "0.5"},
      {[](VariantValue& V) { V.SetText(u"t"); }, "t"},
      {[](VariantValue& V) {
         // The expected "4" is the number of bytes, not the last byte.
         const uint8_t B[] = {1, 2, 3, 4};
         V.SetBytes(4, B);
       },
       "4"},
      {[](VariantValue& V) { V.SetBool(true); }, "true"},
      {[](VariantValue& V) { V.SetBool(false); }, "false"},
      {[](VariantValue& V) { V.Reset(); }, ""},
  };
  for (const ToTextCase& Case : Cases) {
    VariantValue Value;
    Case.Make(Value);
    EXPECT_EQ(Utf8(Value.ToText()), Case.Text);
  }
}

TEST(VariantValue, SetFromTextKeepsTheKind) {
  VariantValue Value;
  Value.SetInt32(0);
  EXPECT_TRUE(Value.SetFromText(String(u"42abc")));
  EXPECT_EQ(Utf8(Value.ToText()), "42");
  Value.SetUInt32(0);
  // 4294967297 is 2^32 + 1, so cutting the parsed number to 32 bits leaves 1.
  EXPECT_TRUE(Value.SetFromText(String(u"4294967297")));
  EXPECT_EQ(Utf8(Value.ToText()), "1") << "the low 32 bits";
  Value.SetInt64(0);
  EXPECT_TRUE(Value.SetFromText(String(u"-5000000000")));
  EXPECT_EQ(Value.GetKind(), VariantKind::Int64);
  EXPECT_EQ(Utf8(Value.ToText()), "-5000000000");
  Value.SetFloat(0);
  EXPECT_TRUE(Value.SetFromText(String(u"2.5")));
  EXPECT_EQ(Utf8(Value.ToText()), "2.5");
  Value.SetText(u"x");
  EXPECT_TRUE(Value.SetFromText(String(u"new")));
  EXPECT_EQ(Utf8(Value.ToText()), "new");
  // Starting from 3 shows that text without digits overwrites the value with 0, although the call
  // reports success.
  Value.SetInt32(3);
  EXPECT_TRUE(Value.SetFromText(String(u"none")));
  EXPECT_EQ(Utf8(Value.ToText()), "0") << "text without digits gives 0";

  // Only the exact text "true" parses as true. Value and Flag are both set to true first, so false
  // can come only from the parse and the read.
  for (const char16_t* Text : {u"", u"True", u"yes", u"true "}) {
    Value.SetBool(true);
    EXPECT_TRUE(Value.SetFromText(String(Text)));
    bool Flag = true;
    Value.GetBool(Flag);
    EXPECT_FALSE(Flag) << Utf8(String(Text));
  }
  Value.SetBool(false);
  Value.SetFromText(String(u"true"));
  bool Flag = false;
  Value.GetBool(Flag);
  EXPECT_TRUE(Flag);

  // An Empty value has no kind to parse into, so the call refuses and does not pick one from the
  // text.
  VariantValue Empty;
  EXPECT_FALSE(Empty.SetFromText(String(u"1")));
  EXPECT_EQ(Empty.GetKind(), VariantKind::Empty);
}

TEST(TaggedNameVariantMap, SettingAnExistingNameReplacesValueAndTagInPlace) {
  TaggedNameVariantMap Map;
  Map.SetText(Name(u"k"), String(u"v1"), 0);
  Map.SetBool(Name(u"b"), true, 0);
  const int32_t Index = Map.Find(Name(u"k"));
  Map.SetText(Name(u"k"), String(u"v2"), 2);
  EXPECT_EQ(Map.Find(Name(u"k")), Index);
  EXPECT_EQ(Map.GetCount(), 2);
  String Text;
  EXPECT_TRUE(Map.GetText(Name(u"k"), Text));
  EXPECT_EQ(Utf8(Text), "v2");
  EXPECT_EQ(Map.FindRecord(Name(u"k"))->Tag, 2);

  TaggedVariant Record;
  Record.Value.SetInt32(9);
  Record.Tag = 4;
  EXPECT_EQ(Map.SetVariant(Name(u"b"), Record), 4);
  int32_t Int = 0;
  EXPECT_TRUE(Map.GetInt32(Name(u"b"), Int));
  EXPECT_EQ(Int, 9);
  // A true result says only that the name is there. That the record now holds an Int32 shows only
  // in Flag turning false.
  bool Flag = true;
  EXPECT_TRUE(Map.GetBool(Name(u"b"), Flag)) << "present, of another kind";
  EXPECT_FALSE(Flag);

  Int = 77;
  EXPECT_FALSE(Map.GetInt32(Name(u"missing"), Int));
  EXPECT_EQ(Int, 77) << "a missing name leaves the out value";
  EXPECT_EQ(Map.Find(Name(u"missing")), -1);
}

TEST(TaggedNameVariantMap, SetStringMakesTheSettingATextWithTheTag) {
  TaggedNameVariantMap Settings;
  Settings.SetInt32(Name(u"count"), 7, 1);
  const int32_t Index = Settings.Find(Name(u"count"));
  Settings.SetString(Name(u"count"), String(u"seven"), 2);
  Settings.SetString(Name(u"added"), String(), 3);
  EXPECT_EQ(Settings.GetCount(), 2);
  EXPECT_EQ(Settings.Find(Name(u"count")), Index) << "replaced in place";
  const TaggedVariant* Replaced = Settings.FindRecord(Name(u"count"));
  ASSERT_NE(Replaced, nullptr);
  EXPECT_EQ(Replaced->Value.GetKind(), VariantKind::Text) << "an int32 setting became a text";
  EXPECT_EQ(Replaced->Tag, 2);
  EXPECT_EQ(Utf8(Replaced->Value.ToText()), "seven");
  const TaggedVariant* Added = Settings.FindRecord(Name(u"added"));
  ASSERT_NE(Added, nullptr);
  EXPECT_EQ(Added->Value.GetKind(), VariantKind::Text) << "an empty text is still a text";
  EXPECT_EQ(Added->Tag, 3);
  String Text(u"old");
  EXPECT_TRUE(Settings.GetString(Name(u"added"), Text));
  EXPECT_TRUE(Text.IsEmpty());
}

TEST(TaggedNameVariantMap, BucketsGrowByTheSharedRule) {
  TaggedNameVariantMap Map;
  // The steps sit on both sides of each growth point. From 4 elements on, the counts agree with
  // half the elements plus 8, rounded up to a power of two: 17 gives 16, while 18 gives 17 and so
  // 32.
  const struct {
    int32_t Elements;
    int32_t Buckets;
  } Steps[] = {{1, 1}, {3, 1}, {4, 16}, {17, 16}, {18, 32}, {49, 32}, {50, 64}};
  // Added runs on across the steps, so one map grows through all the sizes.
  int32_t Added = 0;
  for (const auto& Step : Steps) {
    while (Added < Step.Elements) {
      // The two letters count in base 26: 0 gives "keyAa" and 27 gives "keyBb". No key repeats, so
      // each insertion adds an element.
      const std::u16string Key = u"key" + std::u16string(1, char16_t(u'A' + Added % 26)) +
                                 std::u16string(1, char16_t(u'a' + Added / 26));
      Map.SetInt32(InternedName(Key.c_str()), Added, 0);
      ++Added;
    }
    EXPECT_EQ(Map.GetBucketCount(), Step.Buckets) << Step.Elements << " elements";
  }
}

TEST(TaggedNameVariantMap, CopiesAreDeep) {
  TaggedNameVariantMap Source;
  Source.SetText(Name(u"t"), String(u"text"), 1);
  TaggedNameVariantMap Copy;
  Copy.CopyAssign(Source);
  // Replacing the source's text frees its old block, which a shallow copy would still point to.
  Source.SetText(Name(u"t"), String(u"changed"), 1);
  String Text;
  Copy.GetText(Name(u"t"), Text);
  EXPECT_EQ(Utf8(Text), "text");
  Copy.EmptyVariantElem48();
  EXPECT_EQ(Copy.GetCount(), 0);
}

TEST(TaggedNameVariantMap, PositiveIntSettingOr15000) {
  TaggedNameVariantMap Map;
  EXPECT_EQ(GetPositiveIntSettingOr15000(Map), 15000);
  Map.SetInt32(InternedName(PositiveIntSettingName), 0, 0);
  EXPECT_EQ(GetPositiveIntSettingOr15000(Map), 15000);
  Map.SetInt32(InternedName(PositiveIntSettingName), -3, 0);
  EXPECT_EQ(GetPositiveIntSettingOr15000(Map), 15000);
  // Parsed as a number this text would be above 0, but the helper checks the kind and does not
  // parse.
  Map.SetText(InternedName(PositiveIntSettingName), String(u"50"), 0);
  EXPECT_EQ(GetPositiveIntSettingOr15000(Map), 15000) << "another kind";
  Map.SetInt32(InternedName(PositiveIntSettingName), 25, 0);
  EXPECT_EQ(GetPositiveIntSettingOr15000(Map), 25);
}

TEST(TaggedNameVariantMap, HasPositiveCountForNameRemovesTheSetting) {
  TaggedNameVariantMap Map;
  Map.SetText(Name(u"gone"), String(u"x"), 0);
  // Asking also removes the setting, so the same question gets a different answer the second time.
  // The value is a text, so the answer rests on presence and not on a number.
  EXPECT_TRUE(HasPositiveCountForName(Map, Name(u"gone")));
  EXPECT_FALSE(HasPositiveCountForName(Map, Name(u"gone")));
  EXPECT_EQ(Map.GetCount(), 0);
}

TEST(NameVariantMap, SetInt32ReplacesAnyKind) {
  NameVariantMap Map;
  VariantValue Text;
  Text.SetText(u"a");
  Map.Add(Name(u"n"), Text);
  Map.SetInt32(Name(u"n"), 3);
  // The check must stop the test on failure, because the next line reads through the pointer.
  ASSERT_NE(Map.Find(Name(u"n")), nullptr);
  EXPECT_EQ(Map.Find(Name(u"n"))->GetKind(), VariantKind::Int32);
  EXPECT_EQ(Map.GetCount(), 1);
  Map.EmptyVariantElem40();
  EXPECT_EQ(Map.GetCount(), 0);
}

}  // namespace
