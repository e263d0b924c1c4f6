/*
 * Runs the SDK code text routines over integers reaching past both ends of the known codes and
 * checks the shape of what they write. ParseCodeText splits a text into name and description, and
 * the sweep over all routines uses its verdict to tell known codes from others. Further tests
 * cover the kind, state and number texts, and how a leaderboard read puts its kind's text into its
 * description.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "host/testing/text_testing.h"
#include "online/platform/leaderboard_tasks.h"
#include "online/platform/sdk_codes.h"

namespace {

using CodeTextRoutine = String& (*)(String&, int32_t);

// A known code reads "<code> <name>: <description>".
struct ParsedCode {
  bool Known = false;
  std::string Name, Description;
};
// Accepts a text only if it begins with the code and a space and has a colon and space later on;
// otherwise Known stays false and both strings stay empty. For code 5, "5 Foo: bar" has a lead of
// 2 characters and its colon at 5, giving "Foo" and "bar".
ParsedCode ParseCodeText(const std::string& Text, int32_t Code) {
  ParsedCode Out;
  const std::string Lead = std::to_string(Code) + " ";
  const size_t Colon = Text.find(": ");
  // With start position 0, rfind can match only at the very beginning, which makes it a prefix
  // test.
  if (Text.rfind(Lead, 0) != 0 || Colon == std::string::npos) return Out;
  Out.Known = true;
  Out.Name = Text.substr(Lead.size(), Colon - Lead.size());
  Out.Description = Text.substr(Colon + 2);
  return Out;
}

TEST(SdkCodeTexts, EachRoutineKnowsExactlyItsCodesAndNamesTheOthersByNumber) {
  struct RoutineCase {
    const char* Label;
    CodeTextRoutine Routine;
    std::set<int32_t> Known;
  };
  std::set<int32_t> Results;
  for (int32_t Code = 1; Code <= 75; ++Code)
    if (Code != 4) Results.insert(Code);
  const RoutineCase Cases[] = {
      {"result", &SdkResultCodeText, Results},
      {"small", &SdkSmallCodeText, {0, 1, 2, 3, 4}},
      {"flag", &SdkFlagCodeText, {1, 2, 4, 8, 16}},
      {"eleven", &SdkElevenCodeText, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const RoutineCase& Case : Cases) {
    // Kept per routine: names may not repeat within one, but two routines may share a name.
    std::set<std::string> Names;
    for (int32_t Code = -2; Code <= 80; ++Code) {
      // Out starts with old text to show that a routine replaces it instead of appending.
      String Out(u"text that was there before");
      const std::string Text = Narrow(Case.Routine(Out, Code));
      const ParsedCode Parsed = ParseCodeText(Text, Code);
      EXPECT_EQ(Parsed.Known, Case.Known.count(Code) > 0) << Case.Label << " " << Code << ": " << Text;
      EXPECT_EQ(Text.find("before"), std::string::npos) << Case.Label;
      if (Parsed.Known) {
        EXPECT_FALSE(Parsed.Name.empty());
        EXPECT_TRUE(Names.insert(Parsed.Name).second) << Case.Label << " repeats " << Parsed.Name;
      } else {
        EXPECT_NE(Text.find(std::to_string(Code)), std::string::npos) << Case.Label << ": " << Text;
      }
    }
  }
}

TEST(SdkCodeTexts, ResultDescriptionsAreSharedOnlyByTheirGroups) {
  const std::set<int32_t> Groups[] = {{34, 35, 36, 38, 43, 45, 48, 49, 67, 68, 72, 73, 74}, {61, 64}, {63, 66}};
  std::map<std::string, std::set<int32_t>> ByDescription;
  for (int32_t Code = 1; Code <= 75; ++Code) {
    // Code 4 is not a known code; its empty parsed description would add an entry of its own.
    if (Code == 4) continue;
    String Out;
    ByDescription[ParseCodeText(Narrow(SdkResultCodeText(Out, Code)), Code).Description].insert(Code);
  }
  size_t Shared = 0;
  for (const auto& [Description, Codes] : ByDescription) {
    if (Codes.size() == 1) continue;
    ++Shared;
    bool IsGroup = false;
    // Whole sets are compared, so a group with one code too many or too few fails as well.
    for (const auto& Group : Groups) IsGroup |= Group == Codes;
    EXPECT_TRUE(IsGroup) << Description;
  }
  // Without this count, a group whose descriptions had all become distinct would go unnoticed.
  EXPECT_EQ(Shared, std::size(Groups));
}

TEST(SdkCodeTexts, KindStateAndNumberTexts) {
  const size_t KindLengths[] = {7, 11, 13, 18, 30, 27, 7};
  for (int32_t Kind = 0; Kind <= 6; ++Kind) {
    String Out(u"old");
    EXPECT_EQ(size_t(FixedKindText(Kind, Out).GetLength()), KindLengths[Kind]) << Kind;
  }
  String Out, Default;
  FixedKindText(0, Default);
  EXPECT_EQ(Text(FixedKindText(-3, Out)), Text(Default));

  const PlatformUniqueId First(0x0110000100000005ull);
  const std::string Both = Narrow(PairStateText(&First, &First, 2, String(u"Pair"), Out));
  EXPECT_NE(Both.find(std::to_string(First.GetValue())), std::string::npos);
  EXPECT_NE(Both.find("Pair"), std::string::npos);
  EXPECT_EQ(Narrow(std::u16string_view(MissingIdText)).size(), 7u);
  std::string StateTexts[5];
  for (int32_t State = 0; State < 5; ++State) {
    const std::string Missing = Narrow(PairStateText(nullptr, &First, State, String(u"Pair"), Out));
    EXPECT_EQ(Missing.rfind(Narrow(std::u16string_view(MissingIdText)), 0), 0u) << Missing;
    // Only State changes between the rounds, so five different texts mean that each state has its
    // own.
    StateTexts[State] = Missing;
  }
  EXPECT_EQ(std::set<std::string>(std::begin(StateTexts), std::end(StateTexts)).size(), 5u);
  const std::string Unknown = Narrow(PairStateText(nullptr, nullptr, 9, String(u"Pair"), Out));
  EXPECT_EQ(Unknown.find("[]"), Unknown.find('[')) << Unknown;  // an unknown state has an empty text
  EXPECT_NE(Narrow(NumberText(-42, Out)).find("-42"), std::string::npos);
}

// A leaderboard read describes its request kind by the kind's text, so a
// log line tells a read around the user from a range read.
TEST(SdkCodeTexts, ALeaderboardReadNamesItsKindByItsText) {
  LeaderboardReadRef Read = MakeShared<LeaderboardRead>();
  Read->Name = InternedName(u"Laps");
  auto DescribedKind = [&](int32_t Kind) {
    const ReadLeaderboardEntriesTask Task(nullptr, DynArray<SharedUniqueId>(), Read, Kind, 1, 2);
    return Narrow(Task.GetDescription());
  };
  String Default;
  const std::string DefaultText = Narrow(FixedKindText(0, Default));
  for (int32_t Kind = 1; Kind <= 5; ++Kind) {
    SCOPED_TRACE(Kind);
    const std::string Described = DescribedKind(Kind);
    for (int32_t Other = 0; Other <= 5; ++Other) {
      String KindText;
      // The brackets are part of the search, so a kind text that is merely contained in another
      // does not match.
      const std::string Expected = "(" + Narrow(FixedKindText(Other, KindText)) + ")";
      EXPECT_EQ(Described.find(Expected) != std::string::npos, Other == Kind) << Described;
    }
  }
  for (const int32_t Unknown : {0, 6, -1}) {
    SCOPED_TRACE(Unknown);
    EXPECT_NE(DescribedKind(Unknown).find("(" + DefaultText + ")"), std::string::npos);
  }
}

}  // namespace
