#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/text/text.h"

namespace {

using namespace BoundaryText;

std::string ToUtf8(const std::u16string& Units, int32_t Room) {
  std::string Out(size_t(Room) + 8, '\xEE');
  Utf8OutputCursor Cursor{Out.data()};
  int32_t Left = Room;
  ConvertUtf16ToUtf8(Cursor, Left, Units.data(), int32_t(Units.size()));
  const size_t Written = size_t(Cursor.Next - Out.data());
  EXPECT_EQ(Left, Room - int32_t(Written));
  int32_t Measured = 0;
  MeasureUtf16AsUtf8(Measured, Room, Units.data(), int32_t(Units.size()));
  EXPECT_EQ(size_t(Measured), Written);
  return Out.substr(0, Written);
}

// A small repeatable number stream for the generated inputs.
struct TestNumbers {
  uint32_t Seed;
  uint32_t operator()() { return Seed = Seed * 1664525u + 1013904223u, Seed >> 8; }
};

std::u16string ToUtf16(const std::string& Bytes, int32_t Room) {
  std::u16string Out(size_t(Room) + 4, u'\xEEEE');
  char16_t* Cursor = Out.data();
  int32_t Left = Room;
  ConvertUtf8ToUtf16(Cursor, Left, Bytes.data(), int32_t(Bytes.size()));
  return Out.substr(0, size_t(Cursor - Out.data()));
}

TEST(BoundaryText, Utf16ToUtf8FollowsThePairingAndReplacementRules) {
  struct Case {
    std::u16string Units;
    std::string Bytes;
  };
  const Case Cases[] = {
      {u"A\xD83D\xDE00", "A\xF0\x9F\x98\x80"},
      {u"\xDC00", "?"},
      {u"\xD800" u"A", "?A"},
      {u"\xD800\xD83D\xDE00", "?\xF0\x9F\x98\x80"},
      {u"ab\xD800", "ab?"},
      {u"\xFFFE\xFFFF\xFFFD", "??\xEF\xBF\xBD"},
      {u"\x00E9\x07FF\x0800", "\xC3\xA9\xDF\xBF\xE0\xA0\x80"},
  };
  for (const Case& Each : Cases) EXPECT_EQ(ToUtf8(Each.Units, 64), Each.Bytes);
  // Too little room for an encoding writes one '?' instead.
  EXPECT_EQ(ToUtf8(u"\x00E9", 1), "?");
  EXPECT_EQ(ToUtf8(u"\xD83D\xDE00", 3), "?");
  EXPECT_EQ(ToUtf8(u"", 4), "");
  // Nothing is written past the room, not even a one-byte form.
  EXPECT_EQ(ToUtf8(u"abc", 2), "ab");
  EXPECT_EQ(ToUtf8(u"a\x00E9z", 2), "a?");
  EXPECT_EQ(ToUtf8(u"xyz", 0), "");
  EXPECT_EQ(ToUtf8(u"long ascii run then \x00E9", 64), "long ascii run then \xC3\xA9");
}

TEST(BoundaryText, Utf8ToUtf16MapsMalformedInputToReplacements) {
  struct Case {
    std::string Bytes;
    std::u16string Units;
  };
  const Case Cases[] = {
      {"\xC0\x80", u"??"},
      {"\xE0\x80\x80", u"???"},
      {"\xED\xA0\x80", u"???"},
      {"\xF4\x90\x80\x80", u"????"},
      {"ab\xE2\x82", u"ab?"},
      {"\xF8\x88\x80\x80\x80", u"?"},
      {"\xF8" "A\x80\x80\x80", u"?A???"},
      {"\xFC\x84\x80\x80\x80\x80" "b", u"?b"},
      {"\x80z", u"?z"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", u"\x20AC\xD83D\xDE00"},
  };
  for (const Case& Each : Cases) EXPECT_EQ(ToUtf16(Each.Bytes, 64), Each.Units) << Each.Bytes.size();
  EXPECT_EQ(ToUtf16("\xF0\x9F\x98\x80", 1), u"?");  // a pair needs two units of room
  EXPECT_EQ(ToUtf16("abc", 2), u"ab");              // output stops at its room
}

// The decoder one code point at a time: the rules every faster path of
// ConvertUtf8ToUtf16 must agree with.
std::u16string ReferenceToUtf16(const std::string& Bytes, int32_t Room) {
  std::u16string Out;
  const char* At = Bytes.data();
  const char* End = At + Bytes.size();
  while (At < End && Room > 0) {
    const char32_t CodePoint = DecodeUtf8CodePoint(At, int32_t(End - At));
    if (CodePoint >= 0x10000 && Room >= 2) {
      Out += char16_t(0xD800 + ((CodePoint - 0x10000) >> 10));
      Out += char16_t(0xDC00 + ((CodePoint - 0x10000) & 0x3FF));
      Room -= 2;
    } else {
      Out += CodePoint >= 0x10000 ? u'?' : char16_t(CodePoint);
      --Room;
    }
  }
  return Out;
}

TEST(BoundaryText, Utf8ToUtf16AgreesWithTheOneCodePointDecoderOnAnyInput) {
  // Mostly ASCII runs that cross 16-byte blocks, broken by lead and
  // continuation bytes of every length, well-formed or not.
  static const uint8_t Pieces[] = {0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF7, 0xF8, 0xFC, 0xFF};
  TestNumbers Next{12345u};
  for (int32_t Round = 0; Round < 3000; ++Round) {
    std::string Bytes;
    const uint32_t Length = Next() % 70;
    for (uint32_t Index = 0; Index < Length; ++Index) {
      const uint32_t Pick = Next() % 10;
      Bytes += Pick < 5 ? char('a' + Next() % 26) : Pick < 8 ? char(0x80 | (Next() % 64)) : char(Pieces[Next() % std::size(Pieces)]);
    }
    if (Round % 3 == 0) Bytes += "\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9";
    if (Round % 4 == 1) {
      // Latin text: two-byte forms between 7-bit runs of 0 to 12 bytes,
      // sometimes a form cut short or a three-byte one.
      Bytes.clear();
      while (Bytes.size() < 60) {
        const uint32_t Pick = Next() % 8;
        Bytes += Pick < 6 ? "\xC3\xA9" : Pick < 7 ? "\xC3" : "\xE2\x82\xAC";
        Bytes += std::string(Next() % 13, 'n');
      }
    }
    for (int32_t Room : {int32_t(Bytes.size()) + 2, int32_t(Next() % 40)}) {
      std::u16string Out(size_t(Room) + 4, u'\xEEEE');
      char16_t* Cursor = Out.data();
      int32_t Left = Room;
      ConvertUtf8ToUtf16(Cursor, Left, Bytes.data(), int32_t(Bytes.size()));
      const size_t Written = size_t(Cursor - Out.data());
      ASSERT_EQ(Out.substr(0, Written), ReferenceToUtf16(Bytes, Room)) << "round " << Round << " room " << Room;
      EXPECT_EQ(Left, Room - int32_t(Written));
      EXPECT_EQ(Out.substr(size_t(Room)), std::u16string(4, u'\xEEEE'));  // nothing past the room
    }
  }
}

// One code point at a time through EncodeUtf8CodePoint: the rules every
// faster path of ConvertUtf16ToUtf8 must agree with.
std::string ReferenceToUtf8(const std::u16string& Units, int32_t Room) {
  std::string Out(size_t(Room) + 4, '\0');
  Utf8OutputCursor Cursor{Out.data()};
  for (size_t Index = 0; Index < Units.size(); ++Index) {
    char32_t CodePoint = Units[Index];
    if (CodePoint >= 0xD800 && CodePoint <= 0xDBFF && Index + 1 < Units.size() && Units[Index + 1] >= 0xDC00 &&
        Units[Index + 1] <= 0xDFFF)
      CodePoint = 0x10000 + ((CodePoint - 0xD800) << 10) + (Units[++Index] - 0xDC00);
    EncodeUtf8CodePoint(CodePoint, Cursor, Room);
  }
  return Out.substr(0, size_t(Cursor.Next - Out.data()));
}

TEST(BoundaryText, Utf16ToUtf8AgreesWithTheOneCodePointEncoderOnAnyInput) {
  // Runs of 7-bit units and of two-, three- and four-byte forms, broken by
  // lone and reversed surrogates, 0xFFFE and 0xFFFF, with rooms that end in
  // the middle of a form.
  static const char16_t Pieces[] = {0x00E9, 0x07FF, 0x0800, 0x65E5, 0xD7FF, 0xE000, 0xFFFD, 0xFFFE,
                                    0xFFFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x0080, 0x007F};
  TestNumbers Next{6789u};
  for (int32_t Round = 0; Round < 3000; ++Round) {
    std::u16string Units;
    const uint32_t Length = Next() % 60;
    for (uint32_t Index = 0; Index < Length; ++Index) {
      const uint32_t Pick = Next() % 10;
      if (Pick < 4) {
        Units += char16_t('a' + Next() % 26);
      } else if (Pick < 6) {
        Units += u"\xD83D\xDE00";
      } else {
        Units += Pieces[Next() % std::size(Pieces)];
      }
    }
    for (int32_t Room : {int32_t(Units.size()) * 3 + 2, int32_t(Next() % 40)}) {
      const std::string Got = ToUtf8(Units, Room);
      ASSERT_EQ(Got, ReferenceToUtf8(Units, Room)) << "round " << Round << " room " << Room;
      EXPECT_LE(Got.size(), size_t(Room));
    }
  }
}

TEST(BoundaryText, BuffersAreExactInlineOrOneHeapBlock) {
  Utf8ConversionBuffer Ending(u"x\xD800");
  EXPECT_EQ(Ending.GetLength(), 2);
  EXPECT_EQ(std::string(Ending.GetData()), "x?");
  EXPECT_EQ(Ending.GetData()[2], 0);
  EXPECT_FALSE(Ending.UsesHeap());

  WideConversionBuffer Cut;
  Cut.ConstructFromUtf8("ab\xE2\x82");
  EXPECT_EQ(std::u16string(Cut.GetData()), u"ab?");
  Cut.ConstructFromUtf8("ab\xE2");
  EXPECT_EQ(std::u16string(Cut.GetData()), u"ab?");
  EXPECT_EQ(Cut.GetLength(), 3);
  Cut.ConstructFromUtf8(nullptr);
  EXPECT_EQ(Cut.GetData(), nullptr);
  EXPECT_EQ(Cut.GetLength(), 0);

  // 64 three-byte characters are 192 bytes: one exact heap block.
  const std::u16string Long(64, u'\x20AC');
  Utf8ConversionBuffer Big(Long.c_str());
  EXPECT_TRUE(Big.UsesHeap());
  EXPECT_EQ(Big.GetLength(), 192);
  WideConversionBuffer Back;
  Back.ConstructFromUtf8(Big.GetData());
  EXPECT_EQ(std::u16string(Back.GetData()), Long);
  EXPECT_FALSE(Back.UsesHeap());  // 64 units stay inline
  Utf8ConversionBuffer Empty(nullptr);
  EXPECT_EQ(Empty.GetData(), nullptr);
}

}  // namespace
