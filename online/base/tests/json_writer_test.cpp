#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/io/archive.h"
#include "host/testing/fatal_error_recorder.h"
#include "online/base/json_writer.h"
#include "online/base/tests/json_test_support.h"

namespace {

JsonValueRef Read(const std::string& Text) {
  JsonReader Reader(Utf16(Text));
  JsonValueRef Root;
  EXPECT_TRUE(ReadJsonValue(Reader, Root)) << Utf8(Reader.GetErrorMessage());
  return Root;
}

std::string Write(const JsonValueRef& Root, JsonLayout Layout) { return Utf8(JsonValueToText(*Root, Layout)); }

struct WriterCase {
  const char* Document;
  const char* Compact;
  const char* Pretty;
};

// Small trees (read from the document) and their text in both layouts.
const WriterCase WriterCases[] = {
    {"{\"b\":\"x\",\"c\":[],\"d\":true}", "{\"b\":\"x\",\"c\":[],\"d\":true}",
     "{\r\n\t\"b\": \"x\",\r\n\t\"c\": [],\r\n\t\"d\": true\r\n}"},
    {"{}", "{}", "{\r\n}"},
    {"[]", "[]", "[]"},
    {"[true,false]", "[true,false]", "[ true, false ]"},
    {"[1,2.5,-3,null]", "[1,2.5,-3,null]", "[ 1, 2.5, -3, null ]"},
    {"[\"a\",\"b\"]", "[\"a\",\"b\"]", "[\r\n\t\"a\",\r\n\t\"b\"\r\n]"},
    {"[{\"a\":1},{}]", "[{\"a\":1},{}]", "[\r\n\t{\r\n\t\t\"a\": 1\r\n\t},\r\n\t{\r\n\t}\r\n]"},
    {"{\"o\":{\"k\":null}}", "{\"o\":{\"k\":null}}", "{\r\n\t\"o\":\r\n\t{\r\n\t\t\"k\": null\r\n\t}\r\n}"},
    {"{\"l\":[[1],[]]}", "{\"l\":[[1],[]]}", "{\r\n\t\"l\": [\r\n\t\t[ 1 ],\r\n\t\t[]\r\n\t]\r\n}"},
    // Members come out in the slot order of the map, not sorted.
    {"{\"z\":1,\"a\":2,\"m\":3}", "{\"z\":1,\"a\":2,\"m\":3}", "{\r\n\t\"z\": 1,\r\n\t\"a\": 2,\r\n\t\"m\": 3\r\n}"},
    // Escapes in names and strings; '/' and non-ASCII text stay as they are.
    {"{\"a\\\"\\nb\":\"\\u0001\\b\\f\\r\\t\\\\/\xC3\xA9\"}", "{\"a\\\"\\nb\":\"\\u0001\\b\\f\\r\\t\\\\/\xC3\xA9\"}",
     "{\r\n\t\"a\\\"\\nb\": \"\\u0001\\b\\f\\r\\t\\\\/\xC3\xA9\"\r\n}"},
    {"{\"\":\"\"}", "{\"\":\"\"}", "{\r\n\t\"\": \"\"\r\n}"},
    {"[0.1,1e300,-0,123456789012]", "[0.1,1e+300,-0,123456789012]", "[ 0.1, 1e+300, -0, 123456789012 ]"},
};

TEST(JsonWriterLayouts, SmallTreesInCompactAndPrettyText) {
  for (const WriterCase& Case : WriterCases) {
    const JsonValueRef Root = Read(Case.Document);
    ASSERT_TRUE(Root) << Case.Document;
    EXPECT_EQ(Write(Root, JsonLayout::Compact), Case.Compact) << "document: " << Case.Document;
    EXPECT_EQ(Write(Root, JsonLayout::Pretty), Case.Pretty) << "document: " << Case.Document;
    EXPECT_EQ(JsonValueToUtf8(*Root, JsonLayout::Compact), Case.Compact) << "UTF-8: " << Case.Document;
    EXPECT_EQ(JsonValueToUtf8(*Root, JsonLayout::Pretty), Case.Pretty) << "UTF-8: " << Case.Document;
  }
}

// The UTF-8 writer narrows its text block by block: a surrogate pair that
// the end of a block cuts in two, and non-ASCII text across many blocks,
// come out as the whole text narrowed at once.
TEST(JsonWriterUtf8, BlocksNarrowAsTheWholeText) {
  for (int32_t Prefix = 8180; Prefix < 8196; ++Prefix) {
    std::u16string Text(size_t(Prefix), u'a');
    Text += u"\U0001F600\u00e9\u20ac";
    const String Wide(Text.data(), int32_t(Text.size()));
    JsonValueList Items;
    Items.Add(MakeJsonString(JsonText(Wide)));
    const JsonValueRef Root = MakeJsonArray(std::move(Items));
    const std::string Expected = Write(Root, JsonLayout::Pretty);
    ASSERT_NE(Expected.find("\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC"), std::string::npos);
    EXPECT_EQ(JsonValueToUtf8(*Root, JsonLayout::Pretty), Expected) << "prefix " << Prefix;

    std::string Target = "old content";
    JsonWriterRef Writer = JsonWriter::CreateToUtf8(&Target);
    EXPECT_TRUE(Writer->WriteValue(JsonLayout::Pretty, Root.Get(), nullptr, true));
    EXPECT_EQ(Target, Expected) << "prefix " << Prefix;
  }
  // A lone high surrogate at the very end of the document is U+FFFD, as in
  // the narrowed text.
  std::string Target;
  JsonWriterRef Writer = JsonWriter::CreateToUtf8(&Target);
  const char16_t Lone[] = {u'1', char16_t(0xD800)};
  Writer->WriteRawValue(JsonLayout::Compact, String(Lone, 2));
  Writer->Close();
  EXPECT_EQ(Target, "1\xEF\xBF\xBD");
}

// The compact UTF-8 text is written straight into bytes, eight ASCII units a
// step: it must be the compact UTF-16 text narrowed, wherever an escape, a
// unit from 0x80 up or a surrogate falls within or across those steps.
TEST(JsonWriterUtf8, CompactBytesAreTheNarrowedCompactText) {
  const std::u16string Pieces[] = {
      u"",
      u"plain",
      u"eight!!!",
      u"sixteen units ok",
      u"seventeen units!!",
      u"tab\there and a \"quote\" and a \\ back",
      std::u16string(u"zero\0unit and \x1f", 15),
      u"caf\u00e9 na\u00efve \u20ac \u4e2d\u6587",
      u"1234567\u00e9",         // the wide unit last in the first step
      u"\u00e9abcdefgh",        // and first
      u"pair \U0001F600 in the middle of a step",
      u"1234567\U0001F600tail",  // a pair across two steps
  };
  std::vector<std::u16string> Texts(std::begin(Pieces), std::end(Pieces));
  Texts.push_back(u"lone high " + std::u16string(1, char16_t(0xD83D)) + u" then ASCII");
  Texts.push_back(u"lone low " + std::u16string(1, char16_t(0xDE00)) + u"\n");
  Texts.push_back(u"high before an escape " + std::u16string(1, char16_t(0xD83D)) + u"\\");
  Texts.push_back(u"ends high " + std::u16string(1, char16_t(0xD83D)));
  Texts.push_back(std::u16string(300, u'x') + u"\u00e9\"" + std::u16string(9, u'y'));
  // Four to seven units (looked at as a first and a last four): each unit
  // that is not plain, at every place.
  for (size_t Length = 4; Length < 8; ++Length) {
    Texts.push_back(std::u16string(Length, u'k'));
    for (const char16_t Special : {u'"', u'\\', char16_t(0x1f), char16_t(0xe9), char16_t(0xD83D)}) {
      for (size_t At = 0; At < Length; ++At) {
        std::u16string Text(Length, u'k');
        Text[At] = Special;
        Texts.push_back(Text);
      }
    }
  }

  JsonObjectRef Object = MakeSharedJsonObject();
  JsonValueList Items;
  for (size_t i = 0; i < Texts.size(); ++i) {
    const String Text(Texts[i].data(), int32_t(Texts[i].size()));
    Items.Add(MakeJsonString(JsonText(Text)));
    Object->SetField(Text, MakeJsonNumber(double(i) - 0.5));
  }
  Items.Add(MakeJsonObjectValue(Object));
  Items.Add(MakeJsonNumber(std::numeric_limits<double>::infinity()));
  Items.Add(MakeJsonNumber(-std::numeric_limits<double>::infinity()));
  Items.Add(MakeJsonNumber(std::nan("")));
  Items.Add(MakeJsonNumber(-0.0));
  Items.Add(MakeJsonNumberText(String(u"-12.50e+3")));
  Items.Add(MakeJsonNumberText(String(u"0x10")));
  Items.Add(MakeJsonBoolean(false));
  Items.Add(MakeSharedJsonNull());
  Items.Add(MakeJsonArray(JsonValueList()));
  const JsonValueRef Root = MakeJsonArray(std::move(Items));

  const std::string Bytes = JsonValueToUtf8(*Root, JsonLayout::Compact);
  EXPECT_EQ(Bytes, Write(Root, JsonLayout::Compact));
  EXPECT_NE(Bytes.find("\"zero\\u0000unit and \\u001f\""), std::string::npos) << Bytes;
  EXPECT_NE(Bytes.find("1234567\xF0\x9F\x98\x80tail"), std::string::npos);
  EXPECT_NE(Bytes.find("ends high \xEF\xBF\xBD\""), std::string::npos);
  EXPECT_NE(Bytes.find(",1e999,-1e999,null,-0,-12.50e+3,0,false,null,[]]"), std::string::npos) << Bytes;
}

TEST(JsonWriterLayouts, OutputReadsBackAsTheSameTree) {
  for (const WriterCase& Case : WriterCases) {
    const JsonValueRef Root = Read(Case.Document);
    for (JsonLayout Layout : {JsonLayout::Compact, JsonLayout::Pretty}) {
      JsonReader Again(JsonValueToText(*Root, Layout));
      JsonValueRef Copy;
      ASSERT_TRUE(ReadJsonValue(Again, Copy)) << Case.Document;
      EXPECT_TRUE(JsonValuesEqual(Root.Get(), Copy.Get())) << Case.Document;
    }
  }
}

TEST(JsonWriterNumbers, NonFiniteNumbersStayJson) {
  JsonValueList Items;
  Items.Add(MakeJsonNumber(std::numeric_limits<double>::infinity()));
  Items.Add(MakeJsonNumber(-std::numeric_limits<double>::infinity()));
  Items.Add(MakeJsonNumber(std::nan("")));
  const JsonValueRef Root = MakeJsonArray(std::move(Items));
  const std::string Text = Write(Root, JsonLayout::Compact);
  EXPECT_EQ(Text, "[1e999,-1e999,null]");
  // The infinities read back as themselves.
  const JsonValueRef Back = Read(Text);
  EXPECT_EQ(Back->AsArray()[0]->AsNumber(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Back->AsArray()[1]->AsNumber(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(Back->AsArray()[2]->GetType(), JsonValueType::Null);
}

TEST(JsonWriterNumbers, NumbersKeptAsTextAreWrittenWithEveryDigit) {
  JsonReader Reader(Utf16("[12345678901234567890123,1.50]"));
  JsonValueRef Root;
  ASSERT_TRUE(ReadJsonValue(Reader, Root, JsonReadNumbersAsText));
  EXPECT_EQ(Write(Root, JsonLayout::Compact), "[12345678901234567890123,1.50]");
  // A text that is no JSON number is written as its value instead.
  JsonValueList Items;
  Items.Add(MakeJsonNumberText(String(u"0x10")));
  EXPECT_EQ(Write(MakeJsonArray(std::move(Items)), JsonLayout::Compact), "[0]");
}

TEST(JsonWriterNumbers, RealsReadBackBitForBit) {
  const double Values[] = {0.1, 1.0 / 3.0, 2.2250738585072014e-308, 4.9406564584124654e-324, 1.7976931348623157e308,
                           -65.613616999999977, 43.420273000000009, 9007199254740993.0};
  for (double Value : Values) {
    JsonValueList Items;
    Items.Add(MakeJsonNumber(Value));
    const std::string Text = Write(MakeJsonArray(std::move(Items)), JsonLayout::Compact);
    EXPECT_EQ(Read(Text)->AsArray()[0]->AsNumber(), Value) << Text;
  }
}

TEST(JsonWriterTree, NullMemberReferenceIsWrittenAsNull) {
  JsonObjectRef Object = MakeSharedJsonObject();
  Object->SetField(String(u"a"), JsonValueRef());
  EXPECT_EQ(Utf8(JsonObjectToText(Object, JsonLayout::Compact)), "{\"a\":null}");
}

TEST(JsonWriterTree, ObjectValueWithoutObjectIsAnEmptyObject) {
  const JsonValueRef Value = MakeJsonObjectValue(JsonObjectRef());
  EXPECT_EQ(Write(Value, JsonLayout::Compact), "{}");
}

TEST(JsonWriterTree, DeepTreesAreWalkedWithoutRecursion) {
  JsonValueRef Root = MakeJsonArray(JsonValueList());
  for (int i = 0; i < 100000; ++i) {
    JsonValueList Items;
    Items.Add(std::move(Root));
    Root = MakeJsonArray(std::move(Items));
  }
  const String Text = JsonValueToText(*Root, JsonLayout::Compact);
  EXPECT_EQ(Text.GetLength(), 2 * 100001);
  // Tear the chain down one level at a time (a value's destruction is
  // recursive; documents the reader makes stay within its depth limit).
  while (Root && Root->AsArray().GetCount() == 1) {
    JsonValueRef Inner = Root->AsArray()[0];
    Root = std::move(Inner);
  }
}

TEST(JsonWriterCalls, CloseTellsWhetherTheDocumentIsComplete) {
  String Target(u"old");
  JsonWriterRef Writer = JsonWriter::CreateToString(&Target);
  Writer->WriteObjectStart(JsonLayout::Compact);
  Writer->WriteNamedInt64(JsonLayout::Compact, String(u"n"), -7);
  EXPECT_FALSE(Writer->Close()) << "the object is still open";
  EXPECT_EQ(Utf8(Target), "{\"n\":-7");
  Writer->WriteObjectEnd(JsonLayout::Compact);
  EXPECT_TRUE(Writer->Close());
  EXPECT_EQ(Utf8(Target), "{\"n\":-7}");

  String Empty(u"kept?");
  EXPECT_TRUE(JsonWriter::CreateToString(&Empty)->Close()) << "nothing written is complete";
  EXPECT_TRUE(Empty.IsEmpty());
}

TEST(JsonWriterCalls, UnmatchedEndsAreWrittenAsAskedAndNeverCrash) {
  String Target;
  JsonWriterRef Writer = JsonWriter::CreateToString(&Target);
  Writer->WriteArrayEnd(JsonLayout::Pretty);
  Writer->WriteObjectEnd(JsonLayout::Pretty);
  Writer->Close();
  EXPECT_EQ(Utf8(Target), " ]\r\n}");
}

TEST(JsonWriterCalls, RawValuesAndZeroUnits) {
  String Target;
  JsonWriterRef Writer = JsonWriter::CreateToString(&Target);
  Writer->WriteArrayStart(JsonLayout::Pretty);
  Writer->WriteBool(JsonLayout::Pretty, true);
  const char16_t Raw[] = {u'4', 0, u'2'};
  Writer->WriteRawValue(JsonLayout::Pretty, String(Raw, 3));
  Writer->WriteArrayEnd(JsonLayout::Pretty);
  EXPECT_TRUE(Writer->Close());
  // Zero units are dropped from the text; a raw value after true is spaced.
  EXPECT_EQ(Utf8(Target), "[ true, 42\r\n]");

  std::string Bytes;
  JsonWriterRef ToUtf8 = JsonWriter::CreateToUtf8(&Bytes);
  ToUtf8->WriteArrayStart(JsonLayout::Pretty);
  ToUtf8->WriteBool(JsonLayout::Pretty, true);
  ToUtf8->WriteRawValue(JsonLayout::Pretty, String(Raw, 3));
  ToUtf8->WriteArrayEnd(JsonLayout::Pretty);
  EXPECT_TRUE(ToUtf8->Close());
  EXPECT_EQ(Bytes, "[ true, 42\r\n]");
}

TEST(JsonWriterCalls, WritingToAnArchiveGivesTheUtf16Units) {
  std::vector<uint8_t> Bytes;
  {
    MemoryWriter Stream(Bytes);
    JsonWriter Writer(&Stream);
    Writer.WriteObjectStart(JsonLayout::Compact);
    Writer.WriteNamedString(JsonLayout::Compact, String(u"k"), String(u"\u00e9"));
    Writer.WriteObjectEnd(JsonLayout::Compact);
    EXPECT_TRUE(Writer.Close());
  }
  const std::u16string Expected = u"{\"k\":\"\u00e9\"}";
  ASSERT_EQ(Bytes.size(), Expected.size() * 2);
  EXPECT_EQ(std::memcmp(Bytes.data(), Expected.data(), Bytes.size()), 0);
}

// A value of a type the writer does not know is a fatal error, not text.
class UnknownJsonValue final : public JsonValue {
 public:
  UnknownJsonValue() : JsonValue(JsonValueType::None) {}
};

TEST(JsonWriterTree, UnknownValueTypeIsAFatalError) {
  FatalErrorRecorder Recorder;
  UnknownJsonValue Value;
  String Target;
  JsonWriterRef Writer = JsonWriter::CreateToString(&Target);
  EXPECT_FALSE(Writer->WriteValue(JsonLayout::Compact, &Value, nullptr, true));
  EXPECT_EQ(Recorder.Reports().size(), 1u);
  EXPECT_EQ(Recorder.BreakCount(), 1);
}

}  // namespace
