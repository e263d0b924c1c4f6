/*
 * Checks that texts become small comparable names through one shared table. A name pairs a table
 * index with a number: a valid decimal suffix is split off, the remaining text is found or added
 * without regard to letter case, and the suffix is stored one higher. Equality, hashing and
 * conversion back to text are then tested on that pair. Because the tests share the table, they
 * compare its count before and after an operation instead of expecting a fixed total.
 */
#include "host/text/names.h"

#include <gtest/gtest.h>

#include "host/testing/text_testing.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/fatal_error_recorder.h"
#include "core/containers/hash_map.h"

namespace {

// Each char becomes one char16_t with no decoding, so this suits ASCII only; a UTF-8 sequence
// would turn into several unrelated units.
std::u16string Widen(const std::string& Narrow) { return std::u16string(Narrow.begin(), Narrow.end()); }

}  // namespace

// The order of construction matters. The spelling that reaches the table first is the one returned
// for the other case variants, so building Upper before First would change the Text check.
TEST(InternedNames, EqualTextsGiveEqualNamesIgnoringCaseAndKeepTheFirstSpelling) {
  const InternedName First(u"NamesTestMixedCase");
  const InternedName Upper(u"NAMESTESTMIXEDCASE");
  const InternedName Lower(u"namestestmixedcase");
  EXPECT_EQ(First, Upper);
  EXPECT_EQ(First, Lower);
  EXPECT_EQ(Text(Upper), u"NamesTestMixedCase");
  EXPECT_NE(InternedName(u"NamesTestMixedCas"), First);
  InternedName Narrow;
  EXPECT_EQ(&InternedName::InitFromNarrowText(Narrow, "namesTestMixedCASE"), &Narrow);
  EXPECT_EQ(Narrow, First);
}

// A suffix is split off only when it is an underscore and a decimal number without leading zeros,
// has text before it, and still fits in int32_t after adding one. Anything else stays in the
// stored text whole.
TEST(InternedNames, NumberSuffixesAreSplitOffByRule) {
  struct Case {
    const char16_t* Input;
    const char16_t* Stored;  // the text kept in the table
    // Zero means that no suffix was split off. That is why Suffix_0 is stored as 1: it must stay
    // distinct from plain Suffix.
    int32_t Number;
  };
  const Case Cases[] = {
      {u"Suffix_0", u"Suffix", 1},
      {u"Suffix_12", u"Suffix", 13},
      {u"Suffix_2147483646", u"Suffix", 2147483647},
      {u"Suffix_2147483647", u"Suffix_2147483647", 0},  // suffix + 1 would not fit
      {u"Suffix_00", u"Suffix_00", 0},                  // leading zero
      {u"Suffix_01", u"Suffix_01", 0},
      {u"Suffix_", u"Suffix_", 0},
      {u"_5", u"_5", 0},  // nothing before the suffix
      {u"Suffix5", u"Suffix5", 0},
      {u"Two_Part_3", u"Two_Part", 4},
      {u"Suffix_12345678901", u"Suffix_12345678901", 0},
  };
  for (const Case& C : Cases) {
    const InternedName Name(C.Input);
    const std::string Input = Narrow(std::u16string(C.Input));
    EXPECT_EQ(std::u16string(Name.GetPlainText()), C.Stored) << Input;
    EXPECT_EQ(Name.Number, C.Number) << Input;
    EXPECT_EQ(Text(Name), C.Input) << Input << ": ToString gives the text back";
  }
  // The capital spelling is used only after the loop. Interned earlier, it would become the stored
  // spelling and the Stored column would no longer match.
  EXPECT_EQ(InternedName(u"Suffix_3").Index, InternedName(u"SUFFIX").Index);
}

TEST(InternedNames, EmptyAndPredefinedNames) {
  const InternedName Empty(u"");
  EXPECT_TRUE(Empty.IsNone());
  EXPECT_TRUE(IsPredefinedNameIndex(Empty.Index, 0));
  EXPECT_EQ(InternedName(static_cast<const char16_t*>(nullptr)), Empty);
  EXPECT_EQ(Text(Empty), u"");
  const InternedName Datagram(PredefinedName::DatagramSocket);
  EXPECT_EQ(Datagram.Number, 0);
  EXPECT_TRUE(IsPredefinedNameIndex(Datagram.Index, 280));
  EXPECT_FALSE(IsPredefinedNameIndex(Datagram.Index, 281));
  EXPECT_FALSE(IsPredefinedNameIndex(Datagram.Index, 0));
  EXPECT_EQ(InternedName(u"datagramsocket"), Datagram) << "predefined names are ordinary entries";
  for (uint32_t Number : {0u, 62u, 259u, 280u, 281u, 282u, 284u, 287u, 289u, 290u}) {
    InternedName Name;
    InternedName::InitFromPredefined(Name, Number);
    EXPECT_TRUE(IsPredefinedNameIndex(Name.Index, Number)) << Number;
  }
  FatalErrorRecorder Recorder;
  // Starting from a real name shows that the failed call resets the result to none instead of
  // leaving it untouched.
  InternedName Unknown(u"Something");
  InternedName::InitFromPredefined(Unknown, 1000);
  EXPECT_TRUE(Unknown.IsNone());
  EXPECT_EQ(Recorder.Reports().size(), 1u);
}

TEST(InternedNames, FindOnlyAddsNothing) {
  const uint32_t Before = GetNameTableCount();
  const InternedName Missing(u"NamesTestNeverAdded_7", NameMode::FindOnly);
  EXPECT_TRUE(Missing.IsNone());
  EXPECT_EQ(GetNameTableCount(), Before);
  const InternedName Added(u"NamesTestFindOnly");
  // The suffix is split before the lookup, so only the text in front of it has to be in the table;
  // _4 then gives the number 5.
  const InternedName Found(u"namestestfindonly_4", NameMode::FindOnly);
  EXPECT_EQ(Found.Index, Added.Index);
  EXPECT_EQ(Found.Number, 5);
}

TEST(InternedNames, EqualsTextIgnoresCaseAndIncludesTheSuffix) {
  const InternedName Name(u"NamesTestEquals_2");
  EXPECT_TRUE(Name.EqualsText(u"namestestequals_2"));
  EXPECT_FALSE(Name.EqualsText(u"NamesTestEquals"));
  EXPECT_FALSE(Name.EqualsText(u"NamesTestEquals_3"));
  EXPECT_FALSE(Name.EqualsText(u"NamesTestEqual_2"));
  // Comparing with a text the table lacks must not intern it, so the count is taken around the
  // call.
  const uint32_t Before = GetNameTableCount();
  EXPECT_FALSE(Name.EqualsText(u"NamesTestSomethingElse"));
  EXPECT_EQ(GetNameTableCount(), Before);
}

// Eight threads intern the same 3000 keys at once, then 500 keys each of their own. Racing
// additions of one text must end in a single entry whatever the spelling or order.
TEST(InternedNames, FindOrAddFromManyThreadsAgrees) {
  constexpr int Threads = 8;
  constexpr int Shared = 3000;
  constexpr int Own = 500;
  std::vector<std::vector<InternedName>> SharedNames(Threads, std::vector<InternedName>(Shared));
  std::vector<std::vector<InternedName>> OwnNames(Threads, std::vector<InternedName>(Own));
  std::vector<std::thread> Workers;
  for (int t = 0; t < Threads; ++t) {
    // The thread number is captured by value because the loop changes t while earlier workers are
    // still running.
    Workers.emplace_back([&, t] {
      for (int i = 0; i < Shared; ++i) {
        const int k = (t % 2) ? Shared - 1 - i : i;  // half the threads go backwards
        // Alternate spellings: the name must not depend on letter case.
        const std::u16string Key = Widen((t % 3 ? "concurrent" : "CONCURRENT") + std::to_string(k));
        // Each thread writes only to its own inner vector, whose size is already fixed, so the
        // results need no lock.
        SharedNames[t][k] = InternedName(Key.c_str());
      }
      for (int i = 0; i < Own; ++i) {
        OwnNames[t][i] = InternedName(Widen("thread" + std::to_string(t) + "only" + std::to_string(i)).c_str());
      }
    });
  }
  for (auto& Worker : Workers) Worker.join();
  std::set<uint64_t> Distinct;
  for (int k = 0; k < Shared; ++k) {
    for (int t = 1; t < Threads; ++t) ASSERT_EQ(SharedNames[t][k], SharedNames[0][k]) << k;
    Distinct.insert(SharedNames[0][k].ToWord());
  }
  for (int t = 0; t < Threads; ++t) {
    for (const InternedName& Name : OwnNames[t]) Distinct.insert(Name.ToWord());
  }
  // 3000 shared names plus 8 times 500 own names makes 7000. A larger count would mean that a text
  // was entered twice.
  EXPECT_EQ(Distinct.size(), size_t(Shared + Threads * Own));
  const std::u16string Spelling = Text(SharedNames[3][42]);
  // Which thread adds a key first is not fixed, so either spelling is correct.
  EXPECT_TRUE(Spelling == u"concurrent42" || Spelling == u"CONCURRENT42") << Narrow(Spelling);
}

TEST(InternedNames, KeyHashIsTheIndexHashPlusTheNumber) {
  const InternedName Plain(u"NamesTestHashed");
  const InternedName Numbered(u"NamesTestHashed_6");
  EXPECT_EQ(GetKeyHash(Plain), HashUInt32(Plain.Index));
  // The suffix 6 is stored as 7, and that stored number is what is added to the index hash.
  EXPECT_EQ(GetKeyHash(Numbered), HashUInt32(Plain.Index) + 7u);
  EXPECT_NE(HashUInt32(1), HashUInt32(2));
  HashMap<InternedName, int> Map;
  Map.Add(Plain, 1);
  Map.Add(Numbered, 2);
  Map.Add(InternedName(u"NAMESTESTHASHED"), 3);  // the same key: replaces
  EXPECT_EQ(Map.GetCount(), 2);
  ASSERT_NE(Map.Find(Plain), nullptr);
  EXPECT_EQ(*Map.Find(Plain), 3);
  EXPECT_EQ(*Map.Find(InternedName(u"namestesthashed_6")), 2);
  // Suffixes _6 and _7 share one table index, so the map has to compare the number as well.
  EXPECT_EQ(Map.Find(InternedName(u"NamesTestHashed_7")), nullptr);
}

TEST(HashNameLiteral, IsFixedAndFollowsNameEquality) {
  constexpr uint32_t Key = HashNameLiteral(u"LaunchModule", 12);
  static_assert(Key == HashNameLiteral(u"LaunchModule", 12));
  EXPECT_EQ(HashNameLiteral(u"launchmodule", 12), Key);
  EXPECT_NE(HashNameLiteral(u"LaunchModulf", 12), Key);
  // The length argument decides how much is hashed: 11 leaves out the final letter.
  EXPECT_NE(HashNameLiteral(u"LaunchModule", 11), Key);
  // With no characters to mix in, the starting hash comes back unchanged, which is also what lets
  // a long text be hashed in pieces.
  EXPECT_EQ(HashNameLiteral(u"", 0), 2166136261u);
  // Hashed in two pieces, the second starting from the first's hash.
  EXPECT_EQ(HashNameLiteral(u"module", 6, HashNameLiteral(u"LAUNCH", 6)), Key);
}

TEST(InternedNames, TheTableEnumeratesEveryEntryOnceInOrderOfAddition) {
  const InternedName First(u"NamesTestEnumerated_3");  // stored without its suffix
  const InternedName Second(u"NamesTestEnumeratedOther");
  const uint32_t Count = GetNameTableCount();
  ASSERT_GT(Count, Second.Index);
  EXPECT_EQ(std::u16string(GetNameTableText(0)), u"");  // the empty name
  EXPECT_EQ(GetNameTableText(Count), nullptr);
  std::set<std::u16string> Seen;
  int32_t Matches = 0;
  for (uint32_t Index = 0; Index < Count; ++Index) {
    const char16_t* Text = GetNameTableText(Index);
    ASSERT_NE(Text, nullptr) << Index;
    // This set is case-sensitive. Two entries differing only in case would pass here but fail the
    // next check, where a lookup that ignores case can return only one index.
    EXPECT_TRUE(Seen.insert(Text).second) << "entry " << Index << " twice";
    // Every entry is the name of its own text.
    EXPECT_EQ(InternedName(Text, NameMode::FindOnly).Index, Index);
    if (std::u16string(Text) == u"NamesTestEnumerated") {
      EXPECT_EQ(Index, First.Index);
      ++Matches;
    }
  }
  EXPECT_EQ(Matches, 1);
  EXPECT_LT(First.Index, Second.Index);
  EXPECT_EQ(GetNameTableCount(), Count) << "enumerating adds nothing";
}
