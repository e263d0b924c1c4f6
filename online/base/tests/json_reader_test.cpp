#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/io/archive.h"
#include "host/testing/archive_testing.h"
#include "online/base/json_reader.h"
#include "online/base/tests/json_test_support.h"

namespace {

struct AcceptedCase {
  const char* Text;
  const char* Tree;
};

// Accepted documents and the trees they read as (slot order of members).
const AcceptedCase AcceptedCases[] = {
    {"{}", "{}"},
    {"[]", "[]"},
    {" [ 1 , 2 ] \n\t ", "[d:1,d:2]"},
    {"{\"a\":\"x\",\"b\":[true,false,null],\"c\":{\"d\":-0.5e+2}}", "{a=s:\"x\",b=[t,f,n],c={d=d:-50}}"},
    {"[-0, 0.25e-1, 1E3, 0, 10]", "[d:-0,d:0.025000000000000001,d:1000,d:0,d:10]"},
    // A comma before the closing bracket is allowed in arrays.
    {"[1,]", "[d:1]"},
    // The scanner does not match the bracket that closes the top level
    // against its kind; where the grammar takes any token there, it closes.
    {"[}", "[]"},
    {"[1,}", "[d:1]"},
    {"[\"\\u0041\"]", "[s:\"A\"]"},
    {"[\"\\u0000\"]", "[s:\"\"]"},
    {"[\"a\\\"b\\\\c\\/d\"]", "[s:\"a\"b\\c/d\"]"},
    {"[\"\\b\\f\\n\\r\\t\"]", "[s:\"\b\f\n\r\t\"]"},
    {"[\"\\ud83d\\ude00 \\u00e9\"]", "[s:\"\xF0\x9F\x98\x80 \xC3\xA9\"]"},
    // Raw control characters are taken as they are; a raw zero is dropped.
    {"[\"a\tb\"]", "[s:\"a\tb\"]"},
    // A repeated member name replaces the earlier value.
    {"{\"a\":1,\"a\":2}", "{a=d:2}"},
    {"{\"\":1}", "{=d:1}"},
    {"[[],[[]],{}]", "[[],[[]],{}]"},
    {"[1e999,-1e999]", "[d:inf,d:-inf]"},
};

TEST(JsonReaderTree, AcceptedDocumentsReadAsTheirTrees) {
  for (const AcceptedCase& Case : AcceptedCases) {
    EXPECT_EQ(ReadAndDescribe(Case.Text), Case.Tree) << "document: " << Case.Text;
    EXPECT_EQ(ReadUtf8AndDescribe(Case.Text), Case.Tree) << "from UTF-8 bytes: " << Case.Text;
  }
}

// Bytes handed to the reader read as their widened text: non-ASCII text in
// names and strings, malformed bytes as U+FFFD, and columns counted in
// UTF-16 units (a four-byte character is two of them).
TEST(JsonReaderUtf8, BytesReadAsTheirWidenedText) {
  const struct {
    const char* Text;
    const char* Expected;
  } Cases[] = {
      {"{\"\xC3\xA9t\xC3\xA9\":\"\xE2\x82\xAC \xF0\x9F\x98\x80\"}", "{\xC3\xA9t\xC3\xA9=s:\"\xE2\x82\xAC \xF0\x9F\x98\x80\"}"},
      {"[\"a\xFF" "b\xC0\xAF" "c\xED\xA0\x80\"]", "[s:\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\"]"},
      {"[\"\xE2\x82\"]", "[s:\"\xEF\xBF\xBD\"]"},  // cut short by the quote
      {"[\"\xF0\x9F\x98\x80\" 1]", "error: Expected a comma at line 1, column 7"},
      {"[\"\xC3\xA9\xC3\xA9\",\n\"\xE2\x82\xAC\xE2\x82\xAC\" 2]", "error: Expected a comma at line 2, column 6"},
      {"", "error: No text to read at line 1, column 0"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(ReadUtf8AndDescribe(Case.Text), Case.Expected) << Case.Text;
    EXPECT_EQ(ReadUtf8AndDescribe(Case.Text), ReadAndDescribe(Case.Text)) << Case.Text;
  }
  // A long document, where runs of ASCII and of other text meet the
  // conversion's vector blocks everywhere.
  std::string Long = "[";
  for (int i = 0; i < 3000; ++i) {
    Long += "\"" + std::string(size_t(i % 37), 'x') + (i % 3 ? "\xC3\xA9" : "\xF0\x9F\x98\x80") + "\",";
  }
  Long += "1]";
  EXPECT_EQ(ReadUtf8AndDescribe(Long), ReadAndDescribe(Long));
}

// The reader widens a document piece by piece: sequences of every length
// and runs of stray continuation bytes cut by a piece's end at every
// offset still read as the whole text, and an error after the cut still
// names its line and column.
TEST(JsonReaderUtf8, SequencesCutByThePiecesReadAsTheWholeText) {
  const char* const Fillers[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xF0\x9F\x98"};
  for (const char* Filler : Fillers) {
    for (size_t Offset = 0; Offset < 4; ++Offset) {
      std::string Text = "[\"" + std::string(Offset, 'a');
      while (Text.size() < 40000) Text += Filler;
      Text += "\",\n\"end\" 1]";
      const std::string Whole = ReadAndDescribe(Text);
      ASSERT_NE(Whole.find("Expected a comma at line 2"), std::string::npos) << Whole.substr(0, 80);
      EXPECT_EQ(ReadUtf8AndDescribe(Text), Whole) << "filler " << Filler << ", offset " << Offset;
      Text.replace(Text.size() - 3, 1, ",");  // now well-formed
      EXPECT_EQ(ReadUtf8AndDescribe(Text), ReadAndDescribe(Text)) << "filler " << Filler << ", offset " << Offset;
    }
  }
}

TEST(JsonReaderTree, ZeroUnitInsideAStringIsDropped) {
  const std::string Text("[\"a\0b\"]", 7);
  EXPECT_EQ(ReadAndDescribe(Text), "[s:\"ab\"]");
}

TEST(JsonReaderTree, NumbersKeptAsTextWithTheFlag) {
  EXPECT_EQ(ReadAndDescribe("[12345678901234567890, -1.5e3]", JsonReadNumbersAsText),
            "[x:12345678901234567890,x:-1.5e3]");
}

TEST(JsonReaderTree, LongNumbersKeepEveryDigit) {
  std::string Digits(300, '7');
  EXPECT_EQ(ReadAndDescribe("[" + Digits + "]", JsonReadNumbersAsText), "[x:" + Digits + "]");
  JsonReader Reader(Utf16("[0." + Digits + "]"));
  JsonValueRef Root;
  ASSERT_TRUE(ReadJsonValue(Reader, Root));
  EXPECT_DOUBLE_EQ(Root->AsArray()[0]->AsNumber(), 7.0 / 9.0);
}

struct ErrorCase {
  const char* Text;
  const char* Message;  // a part of the message
  int32_t Line;
  int32_t Column;
};

const ErrorCase ErrorCases[] = {
    {"", "No text", 1, 0},
    {"   ", "looking for a token", 1, 3},
    {"1", "inside a number", 1, 1},
    {"\"a\"", "object or an array", 1, 3},
    {"true", "object or an array", 1, 4},
    {"[1 2]", "comma", 1, 4},
    {"[1}", "comma", 1, 3},
    {"[01]", "Invalid number", 1, 3},
    {"[+1]", "Invalid number", 1, 2},
    {"[.5]", "Invalid number", 1, 2},
    {"[1.]", "Invalid number", 1, 3},
    {"[-]", "Invalid number", 1, 2},
    {"[1e]", "Invalid number", 1, 3},
    {"[1", "inside a number", 1, 2},
    {"[1,", "looking for a token", 1, 3},
    {"[[]", "end of the document", 1, 3},
    {"[,1]", "Unexpected token", 1, 2},
    {"[1,,2]", "Unexpected token", 1, 4},
    {"{\"a\":1,}", "member name", 1, 8},
    {"{1:2}", "member name", 1, 2},
    {"{\"a\" 1}", "colon", 1, 6},
    {"{\"a\":1 \"b\":2}", "comma", 1, 10},
    {"{\"a\":}", "value after the colon", 1, 6},
    {"{\"a\":]", "value after the colon", 1, 6},
    {"[[}]", "does not match", 1, 3},
    {"[{]}", "does not match", 1, 3},
    {"{} x", "after the end", 1, 3},
    {"[1]]", "after the end", 1, 3},
    {"[\nx]", "looking for a token", 2, 1},
    {"[\n1,\n\n  @]", "looking for a token", 4, 3},
    {"[\"abc", "inside a string", 1, 5},
    {"[\"\\q\"]", "escape", 1, 4},
    {"[\"\\u12G4\"]", "hexadecimal", 1, 7},
    {"[\"\\u12", "inside a string", 1, 6},
    {"[tru]", "Unknown literal", 1, 4},
    {"[True]", "Unknown literal", 1, 5},
    {"[nulls]", "Unknown literal", 1, 6},
};

TEST(JsonReaderErrors, EachErrorNamesItsLineAndColumn) {
  for (const ErrorCase& Case : ErrorCases) {
    JsonReader Reader(Utf16(Case.Text));
    JsonReadScope Root;
    EXPECT_FALSE(ReadJsonTree(Reader, Root)) << "document: " << Case.Text;
    const std::string Message = Utf8(Reader.GetErrorMessage());
    EXPECT_NE(Message.find(Case.Message), std::string::npos) << "document: " << Case.Text << "\nmessage: " << Message;
    const std::string Position = "line " + std::to_string(Case.Line) + ", column " + std::to_string(Case.Column);
    EXPECT_EQ(Message.substr(Message.size() - std::min(Message.size(), Position.size())), Position)
        << "document: " << Case.Text << "\nmessage: " << Message;
    EXPECT_EQ(Root.Type, JsonValueType::None) << "the out scope stays untouched";
    JsonReader FromBytes{std::string_view(Case.Text)};
    EXPECT_FALSE(ReadJsonTree(FromBytes, Root));
    EXPECT_EQ(Utf8(FromBytes.GetErrorMessage()), Message) << "from UTF-8 bytes: " << Case.Text;
  }
}

TEST(JsonReaderErrors, LinesAndColumnsAfterLongRunsOfBlanks) {
  // Runs long enough to be passed several units at a time, with line feeds
  // at every place within such a run.
  for (int32_t Before = 0; Before < 20; ++Before) {
    for (int32_t After = 0; After < 12; ++After) {
      std::string Text = "[";
      Text.append(size_t(Before), ' ').append("\n\t\r").append(13, ' ').append("\n");
      Text.append(size_t(After), ' ').append("@]");
      JsonReader Reader(Utf16(Text));
      JsonReadScope Root;
      EXPECT_FALSE(ReadJsonTree(Reader, Root));
      EXPECT_EQ(Reader.GetLine(), 3) << Before << " " << After;
      EXPECT_EQ(Reader.GetColumn(), After + 1) << Before << " " << After;
    }
  }
}

// A line feed and an indent of spaces: every depth up to past two vector
// steps, with the text ending soon after the indent or going on, and with a
// tab or a second line feed at each place of the indent.
TEST(JsonReaderErrors, LinesAndColumnsAfterIndentsOfEveryDepth) {
  struct Expected {
    int32_t Line;
    int32_t Column;
  };
  const auto Check = [](const std::string& Text, Expected Want, const std::string& Label) {
    JsonReader Reader(Utf16(Text));
    JsonReadScope Root;
    EXPECT_FALSE(ReadJsonTree(Reader, Root)) << Label;
    EXPECT_EQ(Reader.GetLine(), Want.Line) << Label;
    EXPECT_EQ(Reader.GetColumn(), Want.Column) << Label;
    JsonReader FromBytes{std::string_view(Text)};
    EXPECT_FALSE(ReadJsonTree(FromBytes, Root)) << Label;
    EXPECT_EQ(Utf8(FromBytes.GetErrorMessage()), Utf8(Reader.GetErrorMessage())) << Label;
  };
  for (int32_t Indent = 0; Indent <= 70; ++Indent) {
    for (const int32_t Tail : {0, 40}) {
      const std::string After = "@" + std::string(size_t(Tail), ' ') + "]";
      const std::string Label = "indent " + std::to_string(Indent) + " tail " + std::to_string(Tail);
      Check("[1,\n" + std::string(size_t(Indent), ' ') + After, {2, Indent + 1}, Label);
      Check("[1, \n" + std::string(size_t(Indent), ' ') + After, {2, Indent + 1}, Label + " after a space");
      for (int32_t At = 0; At < Indent; At += 7) {
        std::string Indented(size_t(Indent), ' ');
        Indented[size_t(At)] = '\t';
        Check("[1,\n" + Indented + After, {2, Indent + 1}, Label + " tab at " + std::to_string(At));
        Indented[size_t(At)] = '\n';
        Check("[1,\n" + Indented + After, {3, Indent - At}, Label + " line feed at " + std::to_string(At));
      }
    }
  }
}

// Indented lines across the pieces a UTF-8 document is widened in: the
// tree, and the position of an error at its end, are those of the text.
TEST(JsonReaderErrors, IndentsAcrossTheWidenedPiecesOfADocument) {
  std::string Text = "[";
  for (int32_t i = 0; i < 3000; ++i) Text += "\n" + std::string(size_t(i % 37), ' ') + "\"\u00e9" + std::to_string(i) + "\",";
  for (const std::string& Ending : {std::string("\n]"), std::string("\n      @]")}) {
    const std::string Document = Text + Ending;
    JsonReader FromText(Utf16(Document));
    JsonReader FromBytes{std::string_view(Document)};
    JsonValueRef TextRoot;
    JsonValueRef BytesRoot;
    const bool TextRead = ReadJsonValue(FromText, TextRoot);
    EXPECT_EQ(ReadJsonValue(FromBytes, BytesRoot), TextRead);
    EXPECT_EQ(TextRead, Ending == "\n]");
    EXPECT_EQ(FromBytes.GetLine(), FromText.GetLine());
    EXPECT_EQ(FromBytes.GetColumn(), FromText.GetColumn());
    EXPECT_EQ(Utf8(FromBytes.GetErrorMessage()), Utf8(FromText.GetErrorMessage()));
    if (TextRead) {
      EXPECT_EQ(FromText.GetLine(), 3002);
      EXPECT_EQ(TextRoot->AsArray().GetCount(), 3000);
      EXPECT_TRUE(JsonValuesEqual(TextRoot.Get(), BytesRoot.Get()));
    } else {
      EXPECT_EQ(FromText.GetLine(), 3002);
      EXPECT_EQ(FromText.GetColumn(), 7);
    }
  }
}

TEST(JsonReaderErrors, FirstErrorSticks) {
  JsonReader Reader(Utf16("[1 2, 3]"));
  JsonNotation Notation;
  ASSERT_TRUE(Reader.ReadNext(Notation));
  EXPECT_EQ(Notation, JsonNotation::ArrayStart);
  ASSERT_TRUE(Reader.ReadNext(Notation));
  EXPECT_EQ(Notation, JsonNotation::Number);
  ASSERT_TRUE(Reader.ReadNext(Notation));
  EXPECT_EQ(Notation, JsonNotation::Error);
  const String First = Reader.GetErrorMessage();
  for (int i = 0; i < 3; ++i) {
    Notation = JsonNotation::Null;
    EXPECT_FALSE(Reader.ReadNext(Notation));
    EXPECT_EQ(Notation, JsonNotation::Error);
  }
  EXPECT_TRUE(Reader.GetErrorMessage() == First);
}

TEST(JsonReaderErrors, NormalEndAnswersFalseWithoutWritingTheNotation) {
  JsonReader Reader(Utf16("{\"k\":true} \r\n"));
  JsonNotation Notation;
  std::vector<JsonNotation> Seen;
  while (Reader.ReadNext(Notation)) Seen.push_back(Notation);
  EXPECT_EQ(Seen, (std::vector<JsonNotation>{JsonNotation::ObjectStart, JsonNotation::Boolean, JsonNotation::ObjectEnd}));
  Notation = JsonNotation::Null;
  EXPECT_FALSE(Reader.ReadNext(Notation));
  EXPECT_EQ(Notation, JsonNotation::Null);
  EXPECT_FALSE(Reader.HasError());
}

TEST(JsonReaderErrors, IdentifierNamesTheMemberAndIsEmptyInArrays) {
  JsonReader Reader(Utf16("{\"list\":[5],\"n\":null}"));
  JsonNotation Notation;
  std::vector<std::string> Names;
  while (Reader.ReadNext(Notation)) Names.push_back(Utf8(Reader.GetIdentifier()));
  EXPECT_EQ(Names, (std::vector<std::string>{"", "list", "", "", "n", ""}));
}

TEST(JsonReaderDepth, NestingUpToTheLimitIsReadAndBeyondItIsAnError) {
  const std::string Deep = std::string(JsonMaxNestingDepth, '[') + std::string(JsonMaxNestingDepth, ']');
  JsonReader Reader(Utf16(Deep));
  JsonValueRef Root;
  EXPECT_TRUE(ReadJsonValue(Reader, Root));

  const std::string TooDeep = std::string(JsonMaxNestingDepth + 1, '[') + std::string(JsonMaxNestingDepth + 1, ']');
  JsonReader Refused(Utf16(TooDeep));
  EXPECT_FALSE(ReadJsonValue(Refused, Root));
  const std::string Message = Utf8(Refused.GetErrorMessage());
  EXPECT_NE(Message.find("nested too deeply"), std::string::npos) << Message;
  EXPECT_NE(Message.find("column " + std::to_string(JsonMaxNestingDepth + 1)), std::string::npos) << Message;
}

TEST(JsonReaderDepth, AMillionOpenBracketsIsAnErrorNotACrash) {
  JsonReader Reader(Utf16(std::string(1000000, '[')));
  JsonValueRef Root;
  EXPECT_FALSE(ReadJsonValue(Reader, Root));
}

TEST(JsonReadObject, OnlyAnObjectAtTheTopLevelSucceeds) {
  JsonObjectRef Object = MakeSharedJsonObject();
  Object->SetField(String(u"kept"), MakeJsonNumber(1));
  JsonReader ArrayReader(Utf16("[1]"));
  EXPECT_FALSE(ReadJsonObject(ArrayReader, Object));
  EXPECT_TRUE(Object->HasField(u"kept")) << "a failed read leaves the out object";

  JsonReader ObjectReader(Utf16("{\"x\":2}"));
  EXPECT_TRUE(ReadJsonObject(ObjectReader, Object));
  EXPECT_FALSE(Object->HasField(u"kept"));
  EXPECT_EQ(Object->GetNumberField(u"x"), 2.0);
}

// The archive path reads the same document in blocks; a document longer than
// a block puts strings, numbers and step-backs across block boundaries.
TEST(JsonReaderArchive, ReadsTheSameTreeAsTheTextPath) {
  std::string Text = "{\"values\":[";
  for (int i = 0; i < 6000; ++i) {
    // Strings with and without escapes, and member names, all of which may
    // be cut by the end of a block.
    Text += std::to_string(i * 37) + ".5,\"s" + std::to_string(i) + "\\n\",{\"name" + std::to_string(i) +
            "\":\"plain" + std::to_string(i) + "\",\"n\":" + std::to_string(i) + "},";
  }
  Text += "true],\"end\":null}";
  const String Wide = Utf16(Text);
  std::vector<uint8_t> Bytes(size_t(Wide.GetLength()) * 2);
  std::memcpy(Bytes.data(), Wide.GetText(), Bytes.size());
  Bytes.push_back(0x41);  // a trailing odd byte is no unit

  MemoryReader Stream(Bytes);
  JsonReader FromArchive(&Stream);
  JsonValueRef ArchiveRoot;
  ASSERT_TRUE(ReadJsonValue(FromArchive, ArchiveRoot)) << Utf8(FromArchive.GetErrorMessage());

  JsonReader FromText(Wide);
  JsonValueRef TextRoot;
  ASSERT_TRUE(ReadJsonValue(FromText, TextRoot));
  EXPECT_TRUE(JsonValuesEqual(ArchiveRoot.Get(), TextRoot.Get()));
  EXPECT_EQ(FromArchive.GetColumn(), FromText.GetColumn());
}

// A stream that cannot tell its size is read a unit at a time: every unit
// lies at the edge of a window. Trees and errors are those of the text.
TEST(JsonReaderArchive, AStreamOfUnknownSizeReadsAsTheText) {
  const char* Documents[] = {
      "{\"name\":\"plain\",\"list\":[1.5,-2,\"a\\nb\",true,null,{}],\"n\":12345678}",
      "[\"abc\", 1e5, {\"k\": [false]}]  ",
      "{\"a\":1 \"b\":2}",
      "[1.5e",
      "{\"key\":\"unfinished",
  };
  for (const char* Document : Documents) {
    const String Wide = Utf16(Document);
    std::vector<uint8_t> Bytes(size_t(Wide.GetLength()) * 2);
    std::memcpy(Bytes.data(), Wide.GetText(), Bytes.size());
    UnsizedMemoryStream Stream(Bytes);
    JsonReader FromStream(&Stream);
    JsonValueRef StreamRoot;
    const bool StreamRead = ReadJsonValue(FromStream, StreamRoot);
    JsonReader FromText(Wide);
    JsonValueRef TextRoot;
    const bool TextRead = ReadJsonValue(FromText, TextRoot);
    ASSERT_EQ(StreamRead, TextRead) << Document;
    EXPECT_EQ(Utf8(FromStream.GetErrorMessage()), Utf8(FromText.GetErrorMessage())) << Document;
    if (TextRead) {
      EXPECT_EQ(Describe(StreamRoot.Get()), Describe(TextRoot.Get())) << Document;
    }
  }
}

TEST(JsonReaderArchive, NullArchiveIsTheNoSourceError) {
  JsonReader Reader(static_cast<Archive*>(nullptr));
  JsonNotation Notation;
  EXPECT_TRUE(Reader.ReadNext(Notation));
  EXPECT_EQ(Notation, JsonNotation::Error);
  EXPECT_FALSE(Reader.ReadNext(Notation));
}

}  // namespace
