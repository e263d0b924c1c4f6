/*
 * Table-driven checks of the text conversions for platform addresses, typed setting keys and
 * session kinds. Each table row gives an input and the exact outcome, and outputs are seeded with
 * recognisable values so that a field the parser leaves alone can be told from one it writes. The
 * typed-key tests share the process-wide name table, so names have to be interned before its size
 * is measured. Conversions that have a writer are also fed back through their reader.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/testing/text_testing.h"
#include "online/platform/platform_texts.h"
#include "online/platform/session_texts.h"

namespace {

// The decimal text in the rows is the same number: 0x0110000100000000 is 76561197960265728, and
// adding 5 gives 76561197960265733. Change both together.
constexpr uint64_t ValidId = 0x0110000100000005ull;  // 76561197960265733

TEST(PlatformAddressText, ParsesIdsChannelsAndRejectsTheRest) {
  struct Case {
    const char16_t* Text;
    bool Result;
    uint64_t Id;
    int32_t Channel;
  };
  // Seed for the id, while the channel is seeded with -1. "abc" expects 42 and 0, so a failed
  // parse still writes the channel; ":5" expects 42 and -1, so there both fields are left alone.
  constexpr uint64_t Untouched = 42;
  // A false result does not mean an unchanged address: "5:1" fails yet stores id 5 and channel 1.
  // Number reading skips leading blanks and a plus sign and stops at the first non-digit, so
  // "12abc" gives channel 12. The negative overflow stops at the lowest signed 64-bit value, whose
  // bits read as 0x8000000000000000 unsigned.
  const Case Cases[] = {
      {u"76561197960265733", true, ValidId, 0},
      {u"p2pid:76561197960265733:3", true, ValidId, 3},
      {u"P2PID:76561197960265733:0", true, ValidId, 0},
      {u"  +76561197960265733:12abc", true, ValidId, 12},
      // Two separators: the last one splits, the id text stops at the first.
      {u"76561197960265733:9:7", true, ValidId, 7},
      // A channel that reads as 0 without being "0": the id is kept, no success.
      {u"76561197960265733:x", false, ValidId, -1},
      {u"76561197960265733:", false, ValidId, -1},
      // No digits, an empty text, a zero id: nothing stored.
      {u"abc", false, Untouched, 0},
      {u"", false, Untouched, 0},
      {u":5", false, Untouched, -1},
      {u"p2pid", false, Untouched, 0},
      // A parsed id that is not a usable platform id.
      {u"5:1", false, 5, 1},
      // Huge numbers saturate instead of wrapping.
      {u"99999999999999999999999:99999999999", false, 0x7FFFFFFFFFFFFFFFull, 0x7FFFFFFF},
      {u"-99999999999999999999999", false, 0x8000000000000000ull, 0},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Narrow(String(Each.Text)));
    PlatformAddress Address{PlatformUniqueId(Untouched), -1};
    EXPECT_EQ(ParsePlatformAddressText(Address, Each.Text), Each.Result);
    EXPECT_EQ(Address.Id.GetValue(), Each.Id);
    EXPECT_EQ(Address.Channel, Each.Channel);
  }
  PlatformAddress Null;
  EXPECT_FALSE(ParsePlatformAddressText(Null, nullptr));
}

TEST(PlatformAddressText, BytesPackBigEndianIntoTheId) {
  struct Case {
    std::vector<uint8_t> Bytes;
    uint64_t Id;
  };
  // The last byte is the lowest, so {0x01, 0x02} gives 0x0102. With nine bytes the first, 0x10,
  // would sit 64 bits up; it lands on the lowest byte instead and combines with 0x08 to 0x18.
  const Case Cases[] = {
      {{0x01, 0x02}, 0x0102},
      {{}, 0},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x0102030405060708ull},
      // A ninth byte wraps onto the lowest one.
      {{0x10, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x0102030405060718ull},
  };
  for (const Case& Each : Cases) {
    DynArray<uint8_t> Bytes;
    for (uint8_t Byte : Each.Bytes) Bytes.Add(Byte);
    // A non-zero start shows that the old id is replaced, not merged: the empty row has to end at
    // 0, not 99.
    PlatformAddress Address{PlatformUniqueId(99), 0};
    SetPlatformAddressIdFromBytes(Address, Bytes);
    EXPECT_EQ(Address.Id.GetValue(), Each.Id) << Each.Bytes.size();
  }
}

TEST(TypedKeys, ReadNameKindAndValue) {
  // These lengths sit around the limit of 1023 units that are read from a key. 1021 letters plus
  // "_i" is exactly 1023 and parses; 1022 plus "_i" loses the kind letter but keeps the name; with
  // 1023 letters the underscore itself is cut off, so no name is found.
  const std::u16string Long1021(1021, u'a');
  const std::u16string Long1022(1022, u'a');
  const std::u16string Cut = std::u16string(1023, u'a') + u"_i";
  const std::u16string UnderscoreBeyond = std::u16string(1030, u'a') + u"_i";
  const std::u16string CutLetter = Long1022 + u"_i";  // the letter falls off
  struct Case {
    std::u16string Key;
    const char* Value;
    bool Result;
    std::u16string Name;  // empty: the name is untouched
    VariantKind Kind;
    std::u16string Shown;
    bool Known = true;  // the name is in the table before the read
  };
  // The last underscore splits the key, so "a_b_i" is the name "a_b" with kind letter i. A missing
  // or unknown letter fails but still sets the name; without an underscore the name is left alone.
  const Case Cases[] = {
      {u"Score_l", "12", true, u"Score", VariantKind::UInt64, u"12"},
      {u"Count_i", "-7", true, u"Count", VariantKind::Int32, u"-7"},
      {u"Ratio_d", "2.5", true, u"Ratio", VariantKind::Double, u"2.5"},
      {u"Ratio_f", "0.25", true, u"Ratio", VariantKind::Float, u"0.25"},
      {u"Open_b", "true", true, u"Open", VariantKind::Bool, u"true"},
      {u"Title_s", "caf\xc3\xa9", true, u"Title", VariantKind::Text, u"caf\u00e9"},
      {u"a_b_i", "3", true, u"a_b", VariantKind::Int32, u"3"},
      {u"Count_i", "many", true, u"Count", VariantKind::Int32, u""},
      {u"Count_x", "1", false, u"Count", VariantKind::Empty, u""},
      {u"Count_", "1", false, u"Count", VariantKind::Empty, u""},
      {u"NoUnderscore", "1", false, u"", VariantKind::Empty, u""},
      {Long1021 + u"_i", "5", true, Long1021, VariantKind::Int32, u"5"},
      {CutLetter, "5", false, Long1022, VariantKind::Empty, u""},
      {Cut, "5", false, u"", VariantKind::Empty, u""},
      {UnderscoreBeyond, "5", false, u"", VariantKind::Empty, u""},
      // A name the table does not hold is looked up, not added: the empty
      // name, and the table keeps its size.
      {u"NeverMadeQzq_i", "5", true, u"", VariantKind::Int32, u"5", false},
  };
  // The reader only looks names up, so the expected ones must be in the table first. Doing this in
  // a pass of its own also keeps these additions out of the count taken in the next loop.
  for (const Case& Each : Cases)
    if (Each.Known && !Each.Name.empty()) (void)InternedName(Each.Name.c_str());
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Narrow(String(Each.Key.substr(0, 40).c_str())));
    // Built before the count below, because making this name may itself add an entry to the table.
    InternedName Name(u"Untouched");
    VariantValue Value;
    const uint32_t NamesBefore = GetNameTableCount();
    EXPECT_EQ(ParseTypedSettingKey(Each.Key.c_str(), Each.Value, Name, Value), Each.Result);
    EXPECT_EQ(GetNameTableCount(), NamesBefore);
    if (!Each.Known)
      EXPECT_TRUE(Name.IsNone());
    else
      EXPECT_EQ(Text(Name.ToString()), Each.Name.empty() ? std::u16string(u"Untouched") : Each.Name);
    EXPECT_EQ(Value.GetKind(), Each.Kind);
    // Rows with an empty Shown check the kind only. "Count_i" with "many" is such a row: the read
    // succeeds as Int32 although the text is no number.
    if (Each.Result && !Each.Shown.empty()) {
      // The value through the kind's own getter.
      switch (Each.Kind) {
        // The UInt64, Double, Float and Bool branches compare with the fixed value of their single
        // row, not with Shown. A second row of one of these kinds with another value needs its
        // branch changed too.
        case VariantKind::UInt64: { uint64_t V = 0; Value.GetUInt64(V); EXPECT_EQ(V, 12u); break; }
        case VariantKind::Int32: { int32_t V = 0; Value.GetInt32(V); EXPECT_EQ(std::to_string(V), Narrow(String(Each.Shown.c_str()))); break; }
        case VariantKind::Double: { double V = 0; Value.GetDouble(V); EXPECT_EQ(V, 2.5); break; }
        case VariantKind::Float: { float V = 0; Value.GetFloat(V); EXPECT_EQ(V, 0.25f); break; }
        case VariantKind::Bool: { bool V = false; Value.GetBool(V); EXPECT_TRUE(V); break; }
        // The two UTF-8 bytes c3 a9 must arrive as the single unit U+00E9.
        case VariantKind::Text: { String V; Value.GetText(V); EXPECT_EQ(Text(V), Each.Shown); break; }
        default: ADD_FAILURE();
      }
    }
  }
  InternedName Name(u"Untouched");
  VariantValue Value;
  // A null key is refused, whereas a null value is accepted for a text key.
  EXPECT_FALSE(ParseTypedKeyValue(nullptr, nullptr, Name, Value));
  EXPECT_TRUE(ParseTypedKeyValue(u"Empty_s", nullptr, Name, Value));
}

TEST(TypedKeys, WrittenKeysReadBackToTheSameKind) {
  struct Case {
    void (*Set)(VariantValue&);
    bool Written;
    std::u16string Key;
    VariantKind ReadBack;
  };
  // Signed 64-bit values are written with the letter l, which reads back as UInt64, so that kind
  // does not survive the round trip. The two unsigned kinds have no written form and are refused.
  const Case Cases[] = {
      {[](VariantValue& V) { V.SetInt32(1); }, true, u"Key_i", VariantKind::Int32},
      {[](VariantValue& V) { V.SetInt64(1); }, true, u"Key_l", VariantKind::UInt64},
      {[](VariantValue& V) { V.SetDouble(1); }, true, u"Key_d", VariantKind::Double},
      {[](VariantValue& V) { V.SetText(u"x"); }, true, u"Key_s", VariantKind::Text},
      {[](VariantValue& V) { V.SetFloat(1); }, true, u"Key_f", VariantKind::Float},
      {[](VariantValue& V) { V.SetBool(true); }, true, u"Key_b", VariantKind::Bool},
      {[](VariantValue& V) { V.SetUInt64(1); }, false, u"", VariantKind::Empty},
      {[](VariantValue& V) { V.SetUInt32(1); }, false, u"", VariantKind::Empty},
  };
  for (const Case& Each : Cases) {
    VariantValue Value;
    Each.Set(Value);
    // The starting text proves that a refused write leaves the output as it was.
    String Out(u"kept");
    EXPECT_EQ(TypedKeyText(InternedName(u"Key"), Value, Out), Each.Written);
    if (!Each.Written) {
      EXPECT_EQ(Text(Out), u"kept");
      continue;
    }
    EXPECT_EQ(Text(Out), Each.Key);
    InternedName Name;
    VariantValue Back;
    // "1" is a value that each written kind's reader accepts; only the kind is compared
    // afterwards, not the value.
    EXPECT_TRUE(ParseTypedKeyValue(Out.GetText(), "1", Name, Back));
    EXPECT_EQ(Back.GetKind(), Each.ReadBack);
  }
}

TEST(SessionKindText, MatchesTheThreeTextsExactly) {
  struct Case {
    const char16_t* Text;
    int32_t Code;
  };
  // Case and trailing blanks count, so "direct" and "Direct " both give 0. ParseSessionKindText
  // and TextToCode3 are held to the same answers.
  for (const Case& Each : {Case{u"Direct", 1}, Case{u"P2P", 2}, Case{u"DirectAndPeer", 3}, Case{u"direct", 0},
                           Case{u"Direct ", 0}, Case{u"", 0}, Case{u"Lobby", 0}, Case{u"GameServer", 0}}) {
    EXPECT_EQ(ParseSessionKindText(String(Each.Text)), Each.Code) << Narrow(String(Each.Text));
    EXPECT_EQ(TextToCode3(String(Each.Text)), Each.Code);
  }
  // Every other kind is named too, and reads back as no kind.
  for (const int32_t Kind : {0, 4, -1}) {
    EXPECT_EQ(Text(String(SessionKindText(Kind))), u"None") << Kind;
    EXPECT_EQ(ParseSessionKindText(String(SessionKindText(Kind))), 0);
  }
  // SmallKindText is a second writer for kinds 1 to 3, and its texts must be readable by the same
  // parser.
  for (const int32_t Kind : {1, 2, 3}) EXPECT_EQ(ParseSessionKindText(String(SmallKindText(Kind))), Kind);
  // The lengths the kinds' texts are fixed at.
  struct Length {
    int32_t Kind;
    size_t Units;
  };
  // Kind 7 has the 4 units of "None", like kind 0, so an out-of-range kind still yields a text.
  for (const Length& Each : {Length{1, 6}, Length{2, 3}, Length{3, 13}, Length{0, 4}, Length{7, 4}})
    EXPECT_EQ(Text(String(SessionKindText(Each.Kind))).size(), Each.Units) << Each.Kind;
}

}  // namespace
