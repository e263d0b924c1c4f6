/*
 * Pins down how String sizes its buffer, edits, searches and compares text, and how keys are
 * hashed. The character array's Count includes the terminator, so "abc" has Count 4, while a
 * string made from no text has no block and reads from SharedEmptyText. Checks that need exact
 * capacities use the WithoutQuantization fixture, since blocks are otherwise rounded up. Text and
 * pointer hashes are compared with slow reference versions written here, so their expected values
 * do not come from the code under test. Several tests hand a string a piece of its own text,
 * because an edit may overwrite or move the block it is reading.
 */
#include "core/containers/string.h"
#include "core/containers/tests/without_quantization.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reads up to the first terminator, which also works for an empty string because GetText then
// gives SharedEmptyText instead of null.
std::u16string TextOf(const String& S) { return std::u16string(S.GetText()); }

TEST_F(WithoutQuantization, FromTextReservesExactlyWithTheTerminator) {
  String Text(u"abc");
  EXPECT_EQ(Text.GetCharArray().GetCount(), 4);
  EXPECT_EQ(Text.GetCharArray().GetCapacity(), 4);
  EXPECT_EQ(Text.GetLength(), 3);
  EXPECT_EQ(TextOf(Text), u"abc");
  // Null and "" must behave alike: neither allocates, not even for a terminator.
  for (const char16_t* Empty : {static_cast<const char16_t*>(nullptr), u""}) {
    String S(Empty);
    EXPECT_EQ(S.GetCharArray().GetCount(), 0);
    EXPECT_EQ(S.GetCharArray().GetData(), nullptr);
    EXPECT_EQ(S.GetText(), SharedEmptyText);
  }
}

TEST(StringBlocks, FromTextUsesTheWholeBlock) {
  String Text(u"abc");  // 8 bytes round up to one 16-byte block
  EXPECT_EQ(Text.GetCharArray().GetCapacity(), 8);
}

TEST_F(WithoutQuantization, CopiesReserveExactlyAndNeverShrink) {
  String Long(u"a long enough text");
  // This append outgrows the exact first block, so Long gets spare capacity; the copy below must
  // reserve only the 21 units in use (20 characters and the terminator).
  Long.Append(u"!!");
  String Copy(Long);
  EXPECT_EQ(Copy.GetCharArray().GetCapacity(), Copy.GetCharArray().GetCount());
  EXPECT_EQ(Copy, Long);

  String Empty;
  String EmptyCopy(Empty);
  EXPECT_EQ(EmptyCopy.GetCharArray().GetData(), nullptr);
  EXPECT_EQ(EmptyCopy.GetCharArray().GetCapacity(), 0);

  const int32_t Capacity = Copy.GetCharArray().GetCapacity();
  const char16_t* Block = Copy.GetCharArray().GetData();
  Copy = Empty;  // keeps the block, Count 0
  EXPECT_EQ(Copy.GetCharArray().GetCount(), 0);
  EXPECT_EQ(Copy.GetCharArray().GetCapacity(), Capacity);
  EXPECT_EQ(Copy.GetCharArray().GetData(), Block);
  // The block still exists, so GetText has to go by Count and not by the data pointer; otherwise
  // it would return the old characters.
  EXPECT_EQ(Copy.GetText(), SharedEmptyText);
  const String Short(u"short");
  Copy = Short;
  EXPECT_EQ(Copy.GetCharArray().GetData(), Block);
  EXPECT_EQ(TextOf(Copy), u"short");
  Copy = u"other";
  EXPECT_EQ(Copy.GetCharArray().GetData(), Block);
  EXPECT_EQ(TextOf(Copy), u"other");
  // The source starts two units into the destination's own block, so "her" has to be moved down
  // over "oth" without the block being freed or cleared first.
  Copy = Copy.GetText() + 2;  // a text inside the string itself
  EXPECT_EQ(TextOf(Copy), u"her");
}

TEST(StringMoves, MovesTakeTheBlockAndLeaveTheSourceEmpty) {
  String Source(u"moved text");
  const char16_t* Block = Source.GetCharArray().GetData();
  String& Alias = Source;
  Source = std::move(Alias);  // to itself: untouched
  EXPECT_EQ(TextOf(Source), u"moved text");
  String Target(std::move(Source));
  EXPECT_EQ(Target.GetCharArray().GetData(), Block);
  EXPECT_EQ(Source.GetCharArray().GetData(), nullptr);
  EXPECT_EQ(Source.GetCharArray().GetCount(), 0);
  EXPECT_EQ(Source.GetCharArray().GetCapacity(), 0);
  EXPECT_EQ(Source.GetText(), SharedEmptyText);
}

TEST_F(WithoutQuantization, MoveWithSlackSetsTheExactCapacity) {
  String Source(u"abc");  // capacity 4
  String Taken(std::move(Source), 10);
  // The 4 units in use, terminator included, plus a slack of 10 give 14.
  EXPECT_EQ(Taken.GetCharArray().GetCapacity(), 14);
  EXPECT_EQ(TextOf(Taken), u"abc");
  String Roomy(std::move(Taken), 5);  // 4 + 5 fits in 14: unchanged
  EXPECT_EQ(Roomy.GetCharArray().GetCapacity(), 14);
}

TEST_F(WithoutQuantization, AppendKeepsTheTerminatorAndGrowsByTheArrayRule) {
  String S;
  S.AppendText(u"ab", 2);
  EXPECT_EQ(S.GetCharArray().GetCount(), 3);
  EXPECT_EQ(S.GetCharArray().GetCapacity(), 4);  // a first block of 4 units
  // Only 3 of the 6 units are taken. They start where the old terminator stood, so Count becomes 2
  // + 3 + 1 = 6, which no longer fits in 4 and makes the array grow.
  S.AppendText(u"cdexyz", 3);
  EXPECT_EQ(S.GetCharArray().GetCount(), 6);
  EXPECT_EQ(S.GetCharArray().GetCapacity(), 6 + 2 + 16);
  EXPECT_EQ(TextOf(S), u"abcde");
  S.AppendText(u"ignored", 0);
  S += u'!';
  // The result needs 13 units and the capacity is 24, so the block stays put. The first unit
  // appended overwrites the terminator of the source too, so the length must be known beforehand
  // and not found by scanning.
  S.Append(S);  // appending itself
  EXPECT_EQ(TextOf(S), u"abcde!abcde!");
  String Growing(u"0123456789");  // exactly 11 units: appending a part of itself reallocates
  // Here 11 + 5 = 16 units do not fit in 11, so the block moves while the source still points into
  // the old one; the units must be copied before that block is lost.
  Growing.AppendText(Growing.GetText() + 5, 5);
  EXPECT_EQ(TextOf(Growing), u"012345678956789");
}

TEST(StringRemove, RemovesUnitsAndKeepsTheTerminator) {
  String S(u"hello world");
  // Takes out "ell", leaving "h" joined to "o world".
  S.RemoveAt(1, 3);
  EXPECT_EQ(TextOf(S), u"ho world");
  // The length is 8, so this removes units 6 and 7; six characters and the terminator remain,
  // hence the Count of 7 below.
  S.RemoveAt(S.GetLength() - 2, 2);  // the last units: nothing after them but the terminator
  EXPECT_EQ(TextOf(S), u"ho wor");
  EXPECT_EQ(S.GetCharArray().GetCount(), 7);
  S.RemoveAt(0, S.GetLength());
  EXPECT_TRUE(S.IsEmpty());
  EXPECT_EQ(TextOf(S), u"");
}

TEST(StringSearch, FindFollowsCaseDirectionAndStart) {
  // Ignoring case, "abc" occurs at 0, 4 and 8; with case it occurs only at 4.
  const String S(u"Abc abc ABC");
  struct Case {
    const char16_t* Sub;
    SearchCase Sensitivity;
    SearchDirection Direction;
    int32_t Start;
    int32_t Expected;
  };
  // A Start of -1 means the whole text in either direction. From the end, a Start of 8 rules out
  // the match at 8 itself, so the answer is 4. An empty Sub is not found, and neither is one
  // longer than the text.
  const Case Cases[] = {
      {u"abc", SearchCase::CaseSensitive, SearchDirection::FromStart, -1, 4},
      {u"abc", SearchCase::IgnoreCase, SearchDirection::FromStart, -1, 0},
      {u"abc", SearchCase::IgnoreCase, SearchDirection::FromStart, 1, 4},
      {u"abc", SearchCase::IgnoreCase, SearchDirection::FromEnd, -1, 8},
      {u"abc", SearchCase::IgnoreCase, SearchDirection::FromEnd, 8, 4},
      {u"abc", SearchCase::CaseSensitive, SearchDirection::FromEnd, -1, 4},
      {u"ABC", SearchCase::CaseSensitive, SearchDirection::FromStart, 9, -1},
      {u"abcd", SearchCase::IgnoreCase, SearchDirection::FromStart, -1, -1},
      {u"", SearchCase::IgnoreCase, SearchDirection::FromStart, -1, -1},
      {u"Abc abc ABC!", SearchCase::IgnoreCase, SearchDirection::FromStart, -1, -1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(::testing::Message() << "start=" << C.Start << " expected=" << C.Expected);
    EXPECT_EQ(S.Find(C.Sub, C.Sensitivity, C.Direction, C.Start), C.Expected);
  }
  EXPECT_EQ(String().Find(u"a"), -1);
  EXPECT_TRUE(S.StartsWith(u"abc", SearchCase::IgnoreCase));
  EXPECT_FALSE(S.StartsWith(u"abc"));
  // An empty prefix matches, although Find reports -1 for an empty text.
  EXPECT_TRUE(S.StartsWith(u""));
  EXPECT_FALSE(String(u"ab").StartsWith(u"abc", SearchCase::IgnoreCase));
}

TEST(StringCompare, OrdinalAndAsciiCaseFolded) {
  EXPECT_EQ(String(u"abc").Compare(String(u"ABC"), SearchCase::IgnoreCase), 0);
  EXPECT_NE(String(u"abc").Compare(String(u"ABC")), 0);
  EXPECT_LT(String(u"ab").Compare(String(u"abc")), 0);
  EXPECT_GT(String(u"b").Compare(String(u"abc")), 0);
  // These two letters differ by 0x20, just like an ASCII pair, so this catches folding that
  // reaches beyond a to z.
  EXPECT_NE(String(u"\u00e9").Compare(String(u"\u00c9"), SearchCase::IgnoreCase), 0);
  EXPECT_TRUE(String() == String(u""));
  EXPECT_TRUE(String(u"x") == u"x");
}

// The hash as its rule reads, one bit at a time, without a table.
uint32_t ReferenceTextHash(const std::u16string& Text) {
  // Starts at zero and is not inverted at the end, unlike the usual CRC-32C checksum, so an empty
  // text hashes to 0.
  uint32_t Hash = 0;
  for (char16_t Unit : Text) {
    const uint32_t Folded = (Unit >= u'a' && Unit <= u'z') ? Unit - 0x20 : Unit;
    // Each unit feeds two bytes, low byte first, even when the high byte is zero; "a" therefore
    // goes in as 0x41, 0x00.
    for (uint32_t Byte : {Folded & 0xFF, Folded >> 8}) {
      Hash ^= Byte;
      for (int Bit = 0; Bit < 8; ++Bit) Hash = (Hash & 1) ? (Hash >> 1) ^ 0x82F63B78u : Hash >> 1;
    }
  }
  return Hash;
}

// Every form of the hash this processor can run.
std::vector<std::pair<const char*, uint32_t (*)(int32_t, const char16_t*)>> TextHashForms() {
  std::vector<std::pair<const char*, uint32_t (*)(int32_t, const char16_t*)>> Forms = {
      {"chosen", HashStringIgnoreCase}, {"table", detail::HashTextByTable}};
#if defined(__x86_64__)
  // Added only after detection, because running an instruction the processor lacks would stop the
  // test program.
  if (detail::DetectCrcInstruction()) Forms.push_back({"instruction", detail::HashTextByInstruction});
#endif
  return Forms;
}

TEST(TextHash, EveryFormMatchesTheBitwiseReferenceAndFoldsOnlyAsciiLetters) {
  // Lengths 0 to 17 cover the four-unit steps and every tail; the units next
  // to the letters and those whose low byte is a letter but whose high byte
  // is set must not fold.
  const std::u16string Texts[] = {u"",
                                  u"a",
                                  u"Zz",
                                  u"abc",
                                  u"abcd",
                                  u"aBcDe",
                                  u"`az{",
                                  u"@AZ[`az{",
                                  u"Effect_System",
                                  u"z{|}~\u007f",
                                  u"\u00e9t\u00e9abcdefg",
                                  u"\u4e2d\u6587\uffff\u0100x",
                                  u"\u0161\u8061\uff41\u017aaz\u8000\u7fff",
                                  u"Effect_12345678a",
                                  u"effect_12345678ab"};
  for (const auto& [Form, Hash] : TextHashForms()) {
    for (const std::u16string& Text : Texts) {
      // Narrowing the units to char may garble non-ASCII text, but only in the failure message.
      SCOPED_TRACE(std::string(Form) + " " + std::string(Text.begin(), Text.end()));
      EXPECT_EQ(Hash(int32_t(Text.size()), Text.data()), ReferenceTextHash(Text));
      // Every prefix too: each count ends the four-unit steps elsewhere.
      for (size_t Length = 0; Length < Text.size(); ++Length) {
        EXPECT_EQ(Hash(int32_t(Length), Text.data()), ReferenceTextHash(Text.substr(0, Length)));
      }
    }
    EXPECT_EQ(Hash(3, u"abc"), Hash(3, u"ABC"));
    EXPECT_EQ(Hash(9, u"effect_ab"), Hash(9, u"EFFECT_AB"));
    EXPECT_NE(Hash(1, u"\u00e9"), Hash(1, u"\u00c9"));
    EXPECT_EQ(Hash(0, SharedEmptyText), 0u);
    // A negative count is treated as an empty text.
    EXPECT_EQ(Hash(-4, u"abc"), 0u);
  }
  EXPECT_EQ(detail::TextHashTables[0][1], 0xF26B8303u);  // the reflected CRC-32C table
  // Entry 128 is the polynomial itself: seven shifts bring 0x80 down to 1, and the eighth shifts
  // that bit out and XORs the polynomial into zero.
  EXPECT_EQ(detail::TextHashTables[0][128], 0x82F63B78u);
  EXPECT_EQ(GetKeyHash(String()), 0u);
  // The key hash ignores case, so "Key" must match the reference for "KEY".
  EXPECT_EQ(GetKeyHash(String(u"Key")), ReferenceTextHash(u"KEY"));
}

// lookup2's mix written as its nine steps: each lowers one word by the other
// two and mixes in a shifted copy of the word before it.
uint32_t ReferenceJenkinsC(uint32_t A, uint32_t B, uint32_t C) {
  uint32_t Words[3] = {A, B, C};
  const int Shifts[9] = {13, 8, 13, 12, 16, 5, 3, 10, 15};
  for (int Step = 0; Step < 9; ++Step) {
    // The target cycles through A, B, C three times. The first round is A = (A - B - C) ^ (C >>
    // 13), B = (B - C - A) ^ (A << 8), C = (C - A - B) ^ (B >> 13), each step using the words
    // already changed. Only B's steps shift left. The subtractions rely on unsigned wraparound.
    const int Target = Step % 3;
    uint32_t& X = Words[Target];
    const uint32_t Next = Words[(Target + 1) % 3];
    const uint32_t Previous = Words[(Target + 2) % 3];
    X = X - Next - Previous;
    X ^= Target == 1 ? Previous << Shifts[Step] : Previous >> Shifts[Step];
  }
  return Words[2];
}

TEST(PointerHash, IsTheJenkinsMixOfThePointerShiftedByFour) {
  const uintptr_t Addresses[] = {0, 0x10, 0x7ffd12345670, 0x55555555aaa0, 0xfffffffff0,
                                 uintptr_t(-16)};
  for (uintptr_t Address : Addresses) {
    SCOPED_TRACE(Address);
    // These are made-up addresses: they may be hashed but not dereferenced.
    const void* Pointer = reinterpret_cast<const void*>(Address);
    // The shift comes before the cut to 32 bits, so bits 4 to 35 of the address count:
    // 0x7ffd12345670 contributes 0xd1234567.
    const uint32_t Expected = ReferenceJenkinsC(0x9E3779B9u + uint32_t(Address >> 4), 0x9E3779B9u, 0);
    EXPECT_EQ(HashPointer(Pointer), Expected);
    EXPECT_EQ(GetKeyHash(reinterpret_cast<const int*>(Address)), Expected);
  }
  EXPECT_EQ(HashCombine(7, 11), ReferenceJenkinsC(7 + 0x9E3779B9u, 0x9E3779B9u, 11));
  // The first value goes into A and the second into C, so swapping them must change the result.
  EXPECT_NE(HashCombine(1, 2), HashCombine(2, 1));
}

TEST(KeyHash, IntegersHashAsThemselves) {
  EXPECT_EQ(GetKeyHash(int32_t(12345)), 12345u);
  EXPECT_EQ(GetKeyHash(int32_t(-1)), 0xFFFFFFFFu);
  EXPECT_EQ(GetKeyHash(uint8_t(200)), 200u);
  // The high word is 3 and the low word 5, giving 3 * 23 + 5 = 74.
  EXPECT_EQ(GetKeyHash(uint64_t(0x0000000300000005ull)), 3u * 23u + 5u);
  enum class Kind : uint16_t { First = 7 };
  EXPECT_EQ(GetKeyHash(Kind::First), 7u);
}


TEST(StringPath, AppendPathComponentPutsExactlyOneSeparatorBetween) {
  struct Case {
    const char16_t* Base;
    const char16_t* Component;
    const char16_t* Expected;
  };
  // Two meeting separators become one, a missing one is added as '/', and a backslash already
  // there counts as a separator. An empty base or an empty component gets no separator.
  const Case Cases[] = {
      {u"lib", u"sdk.so", u"lib/sdk.so"},    {u"lib/", u"sdk.so", u"lib/sdk.so"},
      {u"lib", u"/sdk.so", u"lib/sdk.so"},   {u"lib/", u"/sdk.so", u"lib/sdk.so"},
      {u"lib\\", u"sdk.so", u"lib\\sdk.so"}, {u"", u"sdk.so", u"sdk.so"},
      {u"lib", u"", u"lib"},
  };
  for (const Case& Each : Cases) {
    String Path(Each.Base);
    Path.AppendPathComponent(String(Each.Component));
    EXPECT_EQ(Path, Each.Expected) << "base " << Path.GetLength();
    EXPECT_EQ(Path.GetText()[Path.GetLength()], 0);
  }
  String Self(u"a/b");
  // The component is the "b" at index 2, so it must still be readable after the separator has been
  // added.
  Self.AppendPathComponent(Self.GetText() + 2, 1);  // a component inside the same block
  EXPECT_EQ(Self, u"a/b/b");
}

// --- Segments and in-place construction ------------------------------------

TEST_F(WithoutQuantization, AppendWithSeparatorPutsOneSeparatorBeforeTheSegmentWithinTheReservedRoom) {
  struct Case {
    const char16_t* Base;
    const char16_t* Segment;
    int32_t Count;
    std::u16string Expected;
  };
  const Case Cases[] = {
      {u"Head", u"Tail", 4, u"Head Tail"},
      {u"Head", u"Tailpiece", 4, u"Head Tail"},  // only Count units of the text
      {u"", u"Tail", 4, u" Tail"},               // an empty string still gets the separator
      {u"Head", u"", 0, u"Head "},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(String(Each.Base).GetLength());
    // A non-empty base already counts its terminator, so one extra unit for the separator is
    // enough: 5 + 4 + 1 = 10 for "Head Tail". An empty base has Count 0 and needs room for both
    // separator and terminator: 4 + 2 = 6 for " Tail".
    String Text(String(Each.Base), Each.Count + (String(Each.Base).IsEmpty() ? 2 : 1));
    const int32_t Capacity = Text.GetCharArray().GetCapacity();
    Text.AppendWithSeparator(Each.Segment, Each.Count);
    EXPECT_EQ(TextOf(Text), Each.Expected);
    EXPECT_EQ(Text.GetCharArray().GetCount(), int32_t(Each.Expected.size()) + 1);
    // The callers' reservation holds the separator, the text and the terminator.
    EXPECT_EQ(Text.GetCharArray().GetCapacity(), Capacity);
  }
  String Self(u"ab");
  // The block holds exactly 3 units and the result needs 6, so it is reallocated while the segment
  // still points into it.
  Self.AppendWithSeparator(Self.GetText(), 2);  // a segment inside the same block
  EXPECT_EQ(TextOf(Self), u"ab ab");
}

TEST_F(WithoutQuantization, InitFromTextBuildsAnExactCopyInStorageAndNullOrEmptyGivesNoBlock) {
  alignas(String) unsigned char Storage[sizeof(String)];
  const char16_t Source[] = u"copied";
  String* Built = String::InitFromText(Storage, Source);
  EXPECT_EQ(static_cast<void*>(Built), static_cast<void*>(Storage));
  EXPECT_EQ(TextOf(*Built), u"copied");
  EXPECT_NE(Built->GetText(), Source);
  EXPECT_EQ(Built->GetCharArray().GetCapacity(), 7);
  // The string was built in raw storage, so nothing destroys it automatically; without this call
  // its block would leak when the storage is reused below.
  Built->~String();
  for (const char16_t* Empty : {static_cast<const char16_t*>(nullptr), u""}) {
    String* None = String::InitFromText(Storage, Empty);
    EXPECT_EQ(None->GetCharArray().GetCount(), 0);
    EXPECT_EQ(None->GetCharArray().GetData(), nullptr);
    None->~String();
  }
}

}  // namespace
