/*
 * Checks records going to JSON text and back, where ToJson and FromJson both work by calling the
 * record's own Serialize method. The tests use a shared sample record or a small struct of their
 * own, run one or both calls, and compare the text or the fields. Reading goes into a record that
 * already holds values, so a member that is missing or of the wrong type shows up as an unchanged
 * default. The last test drives a writer by hand to place records inside a larger document.
 */
#include <gtest/gtest.h>

#include <string>

#include "online/base/json_serializer.h"
#include "online/base/tests/json_sample_record.h"
#include "online/base/tests/json_test_support.h"

namespace {

TEST(JsonSerializer, CompactTextOfARecord) {
  // Only ids, tags and scores are set below. The other members of the expected text come from the
  // sample record's defaults, so changing a default breaks this comparison.
  JsonSampleRecord Record;
  Record.Ids = {1, -2};
  Record.Tags = {String(u"a\"b")};
  Record.Scores.Add(String(u"x"), 9);
  EXPECT_EQ(Utf8(Record.ToJson(false)),
            "{\"count\":3,\"flags\":7,\"scale\":0.5,\"ratio\":0.25,\"coded\":\"1234567890123\",\"name\":\"default\","
            "\"title\":\"Title\",\"big\":-5,\"enabled\":false,\"ids\":[1,-2],\"tags\":[\"a\\\"b\"],"
            "\"scores\":{\"x\":9},\"weights\":{},\"totals\":{},\"labels\":{}}");
}

TEST(JsonSerializer, PrettyTextOfArrays) {
  struct Arrays : JsonSerializable {
    DynArray<int32_t> Ids{4, 5};
    DynArray<String> Tags{String(u"p"), String(u"q")};
    // The flag can be ignored because this record is only written on its own, so it must open and
    // close its own braces.
    bool Serialize(JsonFieldSerializer& Serializer, bool) override {
      Serializer.StartObject();
      Serializer.SerializeInt32Array(u"ids", Ids);
      Serializer.SerializeStringArray(u"tags", Tags);
      Serializer.EndObject();
      return true;
    }
  } Record;
  // Pretty text keeps numbers on one line, while strings take a line each, one tab deeper than the
  // member.
  EXPECT_EQ(Utf8(Record.ToJson(true)),
            "{\r\n\t\"ids\": [ 4, 5 ],\r\n\t\"tags\": [\r\n\t\t\"p\",\r\n\t\t\"q\"\r\n\t]\r\n}");
}

TEST(JsonSerializer, WritingThenReadingRestoresEveryField) {
  JsonSampleRecord Written;
  Written.Count = -42;
  // 4000000000 is above 2147483647, so a detour through a signed 32-bit value would show.
  Written.Flags = 4000000000u;
  Written.Scale = 0.1f;
  Written.Ratio = 1.0 / 3.0;
  Written.Coded = 987654321987;
  Written.Name = String(u"n\u00e9");
  Written.Title = DisplayText::FromString(String(u"T2"));
  // This is -(2^53 - 1), which a double still holds exactly.
  Written.Big = -9007199254740991;
  Written.Enabled = true;
  Written.Ids = {7, 8, 9};
  Written.Tags = {String(u"x"), String(u"")};
  Written.Scores.Add(String(u"a"), 1);
  Written.Weights.Add(String(u"w"), 2.5f);
  Written.Totals.Add(String(u"t"), 1ll << 40);
  Written.Labels.Add(String(u"l"), String(u"v"));
  for (bool Pretty : {false, true}) {
    const String Text = Written.ToJson(Pretty);
    // Each pass needs a fresh record: reading appends to arrays, so a reused one would end with
    // six ids instead of three.
    JsonSampleRecord Read;
    ASSERT_TRUE(Read.FromJson(Text)) << Utf8(Text);
    EXPECT_EQ(Read.Count, -42);
    EXPECT_EQ(Read.Flags, 4000000000u);
    EXPECT_EQ(Read.Scale, 0.1f);
    EXPECT_EQ(Read.Ratio, 1.0 / 3.0);
    EXPECT_EQ(Read.Coded, 987654321987);
    EXPECT_EQ(Utf8(Read.Name), "n\xC3\xA9");
    EXPECT_EQ(Utf8(Read.Title.ToString()), "T2");
    EXPECT_EQ(Read.Big, -9007199254740991);
    EXPECT_TRUE(Read.Enabled);
    EXPECT_TRUE(Read.Ids == (DynArray<int32_t>{7, 8, 9}));
    ASSERT_EQ(Read.Tags.GetCount(), 2);
    EXPECT_TRUE(Read.Tags[1].IsEmpty());
    EXPECT_EQ(*Read.Scores.Find(String(u"a")), 1);
    EXPECT_EQ(*Read.Weights.Find(String(u"w")), 2.5f);
    EXPECT_EQ(*Read.Totals.Find(String(u"t")), 1ll << 40);
    EXPECT_EQ(Utf8(*Read.Labels.Find(String(u"l"))), "v");
  }
}

TEST(JsonSerializer, NonPositiveTextCodedValueIsLeftOutAndKeepsItsDefault) {
  JsonSampleRecord Written;
  Written.Coded = -3;
  const std::string Text = Utf8(Written.ToJson(false));
  EXPECT_EQ(Text.find("coded"), std::string::npos) << Text;
  JsonSampleRecord Read;
  // The text has no coded member at all, and reading still succeeds.
  ASSERT_TRUE(Read.FromJson(Utf16(Text)));
  EXPECT_EQ(Read.Coded, 1234567890123);
}

TEST(JsonSerializer, MistypedOrMissingMembersLeaveFields) {
  JsonSampleRecord Read;
  // A member of the wrong type is skipped without failing the read, so FromJson still returns
  // true. 1e30 is a number, but lies far above the 64-bit maximum of about 9.2e18.
  ASSERT_TRUE(Read.FromJson(Utf16("{\"count\":\"5\",\"flags\":null,\"enabled\":1,\"name\":7,\"ratio\":true,"
                                   "\"big\":1e30,\"coded\":\"\"}")));
  EXPECT_EQ(Read.Count, 3) << "a string is not a number";
  EXPECT_EQ(Read.Flags, 7u);
  EXPECT_FALSE(Read.Enabled);
  EXPECT_EQ(Utf8(Read.Name), "default");
  EXPECT_EQ(Read.Ratio, 0.25);
  EXPECT_EQ(Read.Big, -5) << "a number beyond the range leaves the field";
  EXPECT_EQ(Read.Coded, 1234567890123) << "an empty text leaves the field";
}

TEST(JsonSerializer, ArraysAppendAndMapsMerge) {
  JsonSampleRecord Read;
  Read.Ids = {100};
  Read.Scores.Add(String(u"keep"), 5);
  Read.Scores.Add(String(u"a"), 0);
  // Array elements convert more freely than single fields: 2.9 and -3.9 are cut toward zero to 2
  // and -3, the string "4" becomes 4, and 1e12 is clamped to 2147483647. The existing 100 stays in
  // front. In the map, "a" goes from 0 to 1 and "keep" is untouched.
  ASSERT_TRUE(Read.FromJson(Utf16("{\"ids\":[1,2.9,-3.9,\"4\",1e12],\"scores\":{\"a\":1,\"b\":2}}")));
  EXPECT_TRUE(Read.Ids == (DynArray<int32_t>{100, 1, 2, -3, 4, 2147483647}));
  EXPECT_EQ(Read.Scores.GetCount(), 3);
  EXPECT_EQ(*Read.Scores.Find(String(u"keep")), 5);
  EXPECT_EQ(*Read.Scores.Find(String(u"a")), 1);
  EXPECT_EQ(*Read.Scores.Find(String(u"b")), 2);
}

TEST(JsonSerializer, FromJsonOfANonObjectCallsNothing) {
  struct Counting : JsonSerializable {
    int Calls = 0;
    bool Serialize(JsonFieldSerializer&, bool) override {
      ++Calls;
      return true;
    }
  } Record;
  // An array is valid JSON but no object, and the next text is cut off. Both must be refused
  // before Serialize runs, or the record could be changed by a failed read.
  EXPECT_FALSE(Record.FromJson(Utf16("[1,2]")));
  EXPECT_FALSE(Record.FromJson(Utf16("{\"a\":")));
  EXPECT_EQ(Record.Calls, 0);
  EXPECT_TRUE(Record.FromJson(Utf16("{}")));
  EXPECT_EQ(Record.Calls, 1);
}

TEST(JsonSerializer, ConvertibleTextMembers) {
  struct Texts : JsonSerializable {
    StringMap Nested;
    StringMap Own;
    bool Serialize(JsonFieldSerializer& Serializer, bool) override {
      Serializer.SerializeConvertibleTextMap(u"m", Nested);
      // This reads the members of the outer object itself. There "m" holds an object, which has no
      // text form, so only "top" is taken. Inside "m" the same rule drops "o" and "z" and leaves
      // three entries.
      Serializer.ReadMembersAsText(Own);
      return true;
    }
  } Record;
  ASSERT_TRUE(Record.FromJson(Utf16("{\"m\":{\"n\":1.5,\"b\":true,\"s\":\"x\",\"o\":{},\"z\":null},\"top\":2}")));
  EXPECT_EQ(Record.Nested.GetCount(), 3);
  EXPECT_EQ(Utf8(*Record.Nested.Find(String(u"n"))), "1.5");
  EXPECT_EQ(Utf8(*Record.Nested.Find(String(u"b"))), "true");
  EXPECT_EQ(Record.Own.GetCount(), 1) << "only top converts among the reader's own members";
  EXPECT_EQ(Utf8(*Record.Own.Find(String(u"top"))), "2");
}

TEST(JsonSerializer, RecordsInsideAnOpenObject) {
  struct Inner : JsonSerializable {
    int32_t V = 1;
    bool Serialize(JsonFieldSerializer& Serializer, bool InsideOpenObject) override {
      // With an object already open, the record adds just its members; a second start would put a
      // nameless object inside the caller's.
      if (!InsideOpenObject) Serializer.StartObject();
      Serializer.SerializeInt32(u"v", V);
      if (!InsideOpenObject) Serializer.EndObject();
      return true;
    }
  } A, B;
  B.V = 2;
  String Text;
  JsonWriterRef Writer = JsonWriter::CreateToString(&Text);
  Writer->WriteObjectStart(JsonLayout::Compact);
  EXPECT_TRUE(A.WriteToCompact(Writer, true));
  Writer->WriteNamedArrayStart(JsonLayout::Compact, String(u"list"));
  // An array element has no open object to join, so B must write its own braces, unlike A above,
  // whose member lands directly in the outer object.
  EXPECT_TRUE(B.WriteToCompact(Writer, false));
  Writer->WriteArrayEnd(JsonLayout::Compact);
  Writer->WriteObjectEnd(JsonLayout::Compact);
  EXPECT_TRUE(Writer->Close());
  EXPECT_EQ(Utf8(Text), "{\"v\":1,\"list\":[{\"v\":2}]}");
}

}  // namespace
