// The text constants of both module parts: String constants by length and
// the texts several of them hold, the measured and joined Strings, the
// groups, the display texts and the literals they share, the common frame
// rates, the numbered names, the 8-bit groups and the widened joined String.
// Figures are typed from the modules' catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/memory.h"
#include "host/testing/text_testing.h"
#include "declarations/common/text_declarations.h"
#include "declarations/tests/declaration_fixture.h"
#include "host/text/declared_texts.h"
#include "host/startup/exit_list.h"
#include "host/startup/host_steps.h"
#include "host/text/text.h"
#include "launch/application.h"

namespace {

// Keeps the unit beside its record so that tests can group constants by module. Both pointers
// refer into the declaration units' own tables and own nothing.
struct DeclaredText {
  const DeclarationUnit* Unit;
  const TextDeclaration* Record;
};


// Helpers that turn a part's declaration steps into lists of text records. The tests then compare
// each record with the object its declaration built.
class TextConstantTest : public DeclarationTest {
 protected:
  // Walks a part through RunPartSteps and keeps the steps of kind Text, in the order the callback
  // sees them. A step's Row indexes the unit's Texts table only for that kind, so the kind is
  // tested before the row is used.
  static std::vector<DeclaredText> RunPart(int32_t Part) {
    std::vector<DeclaredText> Out;
    RunPartSteps(Part, [&Out](const DeclarationUnit& U, int32_t s) {
      if (U.Steps[s].Kind == DeclarationKind::Text) Out.push_back({&U, &U.Texts[U.Steps[s].Row]});
    });
    return Out;
  }
  // Filters by form and keeps the order, which tests use when they index the result. The pointers
  // lead to the units' records and not into All, so a temporary list from RunPart may be passed.
  static std::vector<const TextDeclaration*> OfForm(const std::vector<DeclaredText>& All, TextForm Form) {
    std::vector<const TextDeclaration*> Out;
    for (const DeclaredText& D : All) {
      if (D.Record->Form == Form) Out.push_back(D.Record);
    }
    return Out;
  }
};

// Whole maps are compared, so a form that is missing, or one that appears in the wrong part, fails
// just as a wrong count does. The figures add up to 64 text declarations in the first part and 126
// in the second.
TEST_F(TextConstantTest, EachPartsTextDeclarationsByForm) {
  const std::map<TextForm, int32_t> First = {
      {TextForm::Literal, 43},  {TextForm::Measured, 1}, {TextForm::Joined, 3},           {TextForm::HostGroup, 1},
      {TextForm::Group, 1},     {TextForm::DisplayFromString, 1}, {TextForm::Display, 11}, {TextForm::DisplayGroup, 1},
      {TextForm::FrameRates, 1}, {TextForm::NumberedNames, 1}};
  const std::map<TextForm, int32_t> Second = {
      {TextForm::Literal, 79}, {TextForm::WidenedJoin, 1}, {TextForm::Narrow, 44}, {TextForm::Display, 2}};
  for (int32_t Part : {1, 2}) {
    std::map<TextForm, int32_t> Got;
    for (const DeclaredText& D : RunPart(Part)) ++Got[D.Record->Form];
    EXPECT_EQ(Got, Part == 1 ? First : Second) << Part;
  }
}

// Count = characters + 1, the capacity exactly the quantised size of that,
// and the lengths of the catalogue; the texts several constants hold.
TEST_F(TextConstantTest, StringConstantsHaveTheirLengthsAndShareTheirTexts) {
  struct Part {
    // Length in units, terminator included, to the number of constants that have it.
    std::map<int32_t, int32_t> Lengths;
    std::map<int32_t, std::vector<int32_t>> Shared;  // units -> how many constants hold each shared text
  };
  // The counts in Lengths add up to the Literal figures of the test above, 43 and 79. In the first
  // part all three 13-unit constants hold one text; in the second only three of the four 7-unit
  // ones do.
  const Part Expected[2] = {
      {{{3, 1}, {5, 2}, {6, 4}, {7, 3}, {8, 2}, {9, 3}, {10, 2}, {11, 2}, {12, 1}, {13, 3}, {14, 1}, {17, 2},
        {18, 2}, {28, 3}, {33, 12}},
       {{13, {3}}, {28, {3}}, {33, {12}}}},
      {{{2, 2},  {4, 4},  {5, 4},  {6, 1},  {7, 4},  {8, 9},  {9, 4},  {10, 7}, {11, 5}, {12, 3},
        {13, 2}, {14, 7}, {15, 4}, {16, 1}, {17, 4}, {18, 1}, {19, 1}, {20, 2}, {24, 3}, {25, 1},
        {26, 1}, {29, 1}, {31, 3}, {33, 1}, {34, 1}, {35, 1}, {42, 1}, {43, 1}},
       {{7, {3}}, {14, {2}}}},
  };
  // Lives outside the loop because part 1 fills it and part 2 compares with it, so the parts must
  // run in this order.
  std::u16string FirstShared33;
  for (int32_t Part : {1, 2}) {
    SCOPED_TRACE(Part);
    std::map<int32_t, int32_t> Lengths;
    // Keyed by the characters, so constants with equal text meet in one entry wherever their
    // literals stand. The pointers refer to elements of All, which must not change while the map
    // is in use.
    std::map<std::u16string, std::vector<const DeclaredText*>> ByText;
    const std::vector<DeclaredText> All = RunPart(Part);
    for (const DeclaredText& D : All) {
      if (D.Record->Form != TextForm::Literal) continue;
      const String& S = StringOf(*D.Record);
      const int32_t Units = S.GetCharArray().GetCount();
      ++Lengths[Units];
      EXPECT_EQ(Units, int32_t(std::char_traits<char16_t>::length(D.Record->Literals[0])) + 1);
      // The quantising function works in bytes and the capacity counts two-byte characters, hence
      // the doubling on both sides. A String that had grown in steps, or reserved extra room,
      // could miss this exact figure.
      EXPECT_EQ(size_t(S.GetCharArray().GetCapacity()) * 2, QuantizeAllocationSize(size_t(Units) * 2, 0));
      EXPECT_EQ(S[Units - 1], 0);
      ByText[Text(S)].push_back(&D);
    }
    EXPECT_EQ(Lengths, Expected[Part - 1].Lengths);
    std::map<int32_t, std::vector<int32_t>> Shared;
    for (const auto& [Shown, Holders] : ByText) {
      // Adds the terminator back, so that the keys match those of Lengths: a shared text of 32
      // characters is filed under 33. Texts with a single holder are left out.
      if (Holders.size() > 1) Shared[int32_t(Shown.size()) + 1].push_back(int32_t(Holders.size()));
      if (Part == 1 && Shown.size() == 32) FirstShared33 = Shown;
    }
    EXPECT_EQ(Shared, Expected[Part - 1].Shared);
    if (Part == 2) {
      // The second part's one 33-unit constant holds the first part's text;
      // its two 2-unit constants one character each.
      int32_t Found = 0;
      for (const auto& [Shown, Holders] : ByText) {
        if (Shown.size() == 32) {
          EXPECT_EQ(Shown, FirstShared33);
        }
        // Counts distinct texts, not constants. Lengths already gives two 2-unit constants, so
        // finding two texts proves that their characters differ.
        if (Shown.size() == 1) ++Found;
      }
      EXPECT_EQ(Found, 2);
    } else {
      // The twelve holders of the 33-unit text stand in twelve modules.
      std::set<const DeclarationUnit*> Modules;
      // A set of units drops repeats, so twelve entries for twelve holders means one holder in
      // each module.
      for (const DeclaredText* D : ByText[FirstShared33]) Modules.insert(D->Unit);
      EXPECT_EQ(Modules.size(), 12u);
    }
  }
}

TEST_F(TextConstantTest, MeasuredStringsAreEmptyWithoutABlockForNullOrEmptyTexts) {
  const std::vector<DeclaredText> All = RunPart(1);
  const std::vector<const TextDeclaration*> Measured = OfForm(All, TextForm::Measured);
  ASSERT_EQ(Measured.size(), 1u);
  EXPECT_EQ(Text(StringOf(*Measured[0])), std::u16string(Measured[0]->Literals[0]));
  // Eleven characters and the terminator.
  EXPECT_EQ(StringOf(*Measured[0]).GetCharArray().GetCount(), 12);
  // The cast gives both list elements one type; a bare nullptr beside a literal would leave the
  // list's element type undeducible.
  for (const char16_t* Empty : {static_cast<const char16_t*>(nullptr), u""}) {
    // Starts with text in place, so the checks show that the old content and its block are gone,
    // not merely that nothing was written. The count must be 0, not 1: an empty String stores no
    // terminator.
    String Out(u"replaced");
    BuildMeasuredString(Out, Empty);
    EXPECT_EQ(Out.GetCharArray().GetCount(), 0);
    EXPECT_EQ(Out.GetCharArray().GetData(), nullptr);
  }
}

TEST_F(TextConstantTest, JoinedStringsKeepTheOrderOfTheirParts) {
  const std::vector<DeclaredText> All = RunPart(1);
  const std::vector<const TextDeclaration*> Joined = OfForm(All, TextForm::Joined);
  ASSERT_EQ(Joined.size(), 3u);
  for (const TextDeclaration* R : Joined) {
    const String& First = *static_cast<const String*>(R->Strings[0]);
    // Strings holds only the outer pieces, so index 1 is the third part; the middle one comes from
    // Literals[0]. The lengths make 27 + 6 + 7 = 40 characters.
    const String& Third = *static_cast<const String*>(R->Strings[1]);
    EXPECT_EQ(First.GetCharArray().GetCount(), 28);
    EXPECT_EQ(Third.GetCharArray().GetCount(), 8);
    EXPECT_EQ(std::char_traits<char16_t>::length(R->Literals[0]), 6u);
    EXPECT_EQ(Text(StringOf(*R)), Text(First) + R->Literals[0] + Text(Third));
    // Compares the whole result, so the middle and third parts must agree among the three as well.
    EXPECT_EQ(Text(StringOf(*R)), Text(StringOf(*Joined[0]))) << "all three start from one 28-unit text";
  }
  // First two parts empty: a copy of the third.
  const String Third(u"Tail.txt");
  EXPECT_EQ(Text(JoinAround(String(), u"", 0, Third)), u"Tail.txt");
  EXPECT_EQ(Text(JoinAround(String(), u"middle", 6, String())), u"middle");
  EXPECT_EQ(Text(JoinAround(String(u"Head"), u"middle", 6, Third)), u"HeadmiddleTail.txt");
}

TEST_F(TextConstantTest, GroupsOfStringsAndTheHostTexts) {
  const std::vector<DeclaredText> All = RunPart(1);
  const std::vector<const TextDeclaration*> Groups = OfForm(All, TextForm::Group);
  ASSERT_EQ(Groups.size(), 1u);
  ASSERT_EQ(Groups[0]->Count, 7);
  std::vector<int32_t> Units;
  // StringOf with an index reads one String of the group, which stands as an array behind a single
  // record.
  for (int32_t i = 0; i < 7; ++i) Units.push_back(StringOf(*Groups[0], i).GetCharArray().GetCount());
  EXPECT_EQ(Units, (std::vector<int32_t>{10, 10, 11, 13, 17, 10, 11}));
  const std::vector<const TextDeclaration*> Host = OfForm(All, TextForm::HostGroup);
  ASSERT_EQ(Host.size(), 1u);
  EXPECT_EQ(Text(StringOf(*Host[0], 0)), std::u16string(GetHostText()));
  EXPECT_EQ(Text(StringOf(*Host[0], 1)), std::u16string(ProjectName));
  EXPECT_EQ(StringOf(*Host[0], 2).GetCharArray().GetCount(), 28);
  // Without a host text the first String is empty and has no block; the
  // name buffer is read as it is when the declaration runs.
  const char16_t* Saved = GetHostText();
  char16_t SavedName[ProjectNameCapacity];
  std::memcpy(SavedName, ProjectName, sizeof(ProjectName));
  SetHostText(nullptr);
  // The size of the literal includes its terminator, so nothing of a longer earlier name shows
  // after the new one.
  std::memcpy(ProjectName, u"OtherProject", sizeof(u"OtherProject"));
  const size_t Steps = GetExitJournal().size();
  // Static because the declaration adds an exit step for these Strings, which can still be pending
  // when this body returns. Raw aligned bytes leave the construction to DeclareText.
  alignas(String) static unsigned char Storage[3 * sizeof(String)];
  const TextDeclaration Again{Storage, TextForm::HostGroup, 3, Host[0]->Literals, nullptr, nullptr, nullptr};
  DeclareText(Again);
  EXPECT_EQ(GetExitJournal().size(), Steps + 1) << "one exit step for the group";
  const String* Built = reinterpret_cast<const String*>(Storage);
  EXPECT_EQ(Built[0].GetCharArray().GetData(), nullptr);
  EXPECT_EQ(Text(Built[1]), u"OtherProject");
  // Puts the process-wide host text and name back for later tests. The checks since the change are
  // all EXPECT, which carry on after a failure; an ASSERT there would return before this point.
  SetHostText(Saved);
  std::memcpy(ProjectName, SavedName, sizeof(ProjectName));
}

TEST_F(TextConstantTest, DisplayTextsShareTheirLiteralsAsTheModulesDo) {
  const std::vector<DeclaredText> All = RunPart(1);
  std::map<const DeclarationUnit*, std::vector<const TextDeclaration*>> ByUnit;
  for (const DeclaredText& D : All) {
    if (D.Record->Form == TextForm::Display) ByUnit[D.Unit].push_back(D.Record);
  }
  std::vector<size_t> Sizes;
  for (const auto& [Unit, List] : ByUnit) Sizes.push_back(List.size());
  // The map is ordered by unit address, which is not fixed from build to build, so the sizes are
  // sorted before they are compared.
  std::sort(Sizes.begin(), Sizes.end());
  ASSERT_EQ(Sizes, (std::vector<size_t>{5, 6}));
  // Takes the second literal of the module with five constants. The size check above guarantees
  // that there is one, so the empty fallback is not reached.
  const std::u16string Common = [&] {
    for (const auto& [Unit, List] : ByUnit) {
      if (List.size() == 5) return std::u16string(List[0]->Literals[1]);
    }
    return std::u16string();
  }();
  for (const auto& [Unit, List] : ByUnit) {
    int32_t SameOuter = 0;
    for (const TextDeclaration* R : List) {
      // Compares addresses, not characters: the records must point to the very same literal. The
      // count of equal outer literals below works the same way.
      EXPECT_EQ(R->Literals[1], List[0]->Literals[1]) << "one second literal for the module's constants";
      SameOuter += R->Literals[0] == R->Literals[2];
      const DisplayText& Shown = DisplayOf(*R);
      EXPECT_EQ(std::u16string(Shown.GetNamespace()), std::u16string(R->Literals[0]));
      EXPECT_EQ(std::u16string(Shown.GetKey()), std::u16string(R->Literals[1]));
      EXPECT_EQ(std::u16string(Shown.GetText()), std::u16string(R->Literals[2]));
    }
    EXPECT_EQ(SameOuter, List.size() == 6 ? 4 : 5);
  }
  // The five show module names; their second literal is the frame rates' too.
  for (const auto& [Unit, List] : ByUnit) {
    if (List.size() != 5) continue;
    const char16_t* const Modules[] = {HostModuleNames::Core, HostModuleNames::Platform, HostModuleNames::AssetIndex,
                                       HostModuleNames::RenderCore, HostModuleNames::Rendering};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(std::u16string(DisplayOf(*List[i]).GetText()), Modules[i]);
  }
  const std::vector<const TextDeclaration*> Rates = OfForm(All, TextForm::FrameRates);
  ASSERT_EQ(Rates.size(), 1u);
  // Compared by content, unlike the literals within one module.
  EXPECT_EQ(std::u16string(Rates[0]->Literals[0]), Common);
  // The group of four: one second literal, first and third their own.
  const std::vector<const TextDeclaration*> Four = OfForm(All, TextForm::DisplayGroup);
  ASSERT_EQ(Four.size(), 1u);
  ASSERT_EQ(Four[0]->Count, 4);
  std::set<const char16_t*> Own;
  for (int32_t i = 0; i < 4; ++i) {
    // The literals lie flat, three for each text: namespace, key, text. Text 2, for example, uses
    // indices 6, 7 and 8.
    EXPECT_EQ(Four[0]->Literals[3 * i + 1], Four[0]->Literals[1]);
    Own.insert(Four[0]->Literals[3 * i]);
    Own.insert(Four[0]->Literals[3 * i + 2]);
    EXPECT_EQ(std::u16string(DisplayOf(*Four[0], i).GetText()), std::u16string(Four[0]->Literals[3 * i + 2]));
  }
  // Four texts with two outer literals each. The set holds pointers, so each of the eight must
  // have its own address.
  EXPECT_EQ(Own.size(), 8u);
  // From a String: the String's text, no namespace.
  const std::vector<const TextDeclaration*> FromString = OfForm(All, TextForm::DisplayFromString);
  ASSERT_EQ(FromString.size(), 1u);
  EXPECT_EQ(std::u16string(DisplayOf(*FromString[0]).GetText()), std::u16string(FromString[0]->Literals[0]));
  EXPECT_EQ(std::u16string(DisplayOf(*FromString[0]).GetText()).size(), 3u);
  // The second part's two: one first and one third literal, two second ones.
  const std::vector<const TextDeclaration*> Later = OfForm(RunPart(2), TextForm::Display);
  ASSERT_EQ(Later.size(), 2u);
  EXPECT_EQ(Later[0]->Literals[0], Later[1]->Literals[0]);
  EXPECT_EQ(Later[0]->Literals[2], Later[1]->Literals[2]);
  // Compared by characters, since two different addresses could still hold equal text.
  EXPECT_NE(std::u16string(Later[0]->Literals[1]), std::u16string(Later[1]->Literals[1]));
}

TEST_F(TextConstantTest, CommonFrameRatesInTheirOrderWithTheirTexts) {
  const std::vector<const TextDeclaration*> Rates = OfForm(RunPart(1), TextForm::FrameRates);
  ASSERT_EQ(Rates.size(), 1u);
  const auto* Entries = static_cast<const FrameRateEntry*>(Rates[0]->Global);
  // Whole rates come first in rising order, then the three fractional ones; 24000/1001 is about
  // 23.976.
  const std::pair<int32_t, int32_t> Expected[CommonFrameRateCount] = {
      {12, 1},  {15, 1},  {24, 1},  {25, 1},  {30, 1},  {48, 1},  {50, 1},
      {60, 1}, {100, 1}, {120, 1}, {240, 1}, {24000, 1001}, {30000, 1001}, {60000, 1001}};
  std::set<std::u16string> Thirds;
  for (int32_t i = 0; i < CommonFrameRateCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Entries[i].Numerator, Expected[i].first);
    EXPECT_EQ(Entries[i].Denominator, Expected[i].second);
    for (const DisplayText* T : {&Entries[i].First, &Entries[i].Second}) {
      EXPECT_EQ(std::u16string(T->GetKey()), std::u16string(Rates[0]->Literals[0]));
      // The entry holds the one reference: the temporaries were released.
      EXPECT_EQ(T->GetSharedReferenceCount(), 1);
      Thirds.insert(T->GetText());
    }
    EXPECT_EQ(std::u16string(Entries[i].First.GetNamespace()), std::u16string(Entries[i].Second.GetNamespace()));
    if (i > 0) {
      EXPECT_NE(std::u16string(Entries[i].First.GetNamespace()), Entries[i - 1].First.GetNamespace());
    }
  }
  // Fourteen entries with two texts each, compared by content, so no text occurs twice.
  EXPECT_EQ(Thirds.size(), 28u);
}

TEST_F(TextConstantTest, TenNumberedNamesFromOneToTenWithoutAnExitStep) {
  // Walks the units directly instead of using RunPart, because the exit journal has to be measured
  // immediately before and after this one step.
  const DeclarationUnitList List = GetDeclarationUnits();
  int32_t Found = 0;
  for (int32_t u = 0; u < List.Count; ++u) {
    const DeclarationUnit& U = *List.Units[u];
    for (int32_t s = 0; s < U.StepCount; ++s) {
      if (U.Steps[s].Kind != DeclarationKind::Text) continue;
      const TextDeclaration& R = U.Texts[U.Steps[s].Row];
      if (R.Form != TextForm::NumberedNames) continue;
      ++Found;
      const size_t Steps = GetExitJournal().size();
      RunDeclarationStep(U, U.Steps[s]);
      EXPECT_EQ(GetExitJournal().size(), Steps);
      const auto* Records = static_cast<const NamedSharedRef*>(R.Global);
      // Formed from 1 to 10 (not 0 to 9), each its own name.
      for (int32_t i = 0; i < 10; ++i) {
        String Expected;
        FormatString(Expected, R.Literals[0], i + 1);
        EXPECT_EQ(Text(Records[i].Name.ToString()), Text(Expected)) << i;
        EXPECT_EQ(Records[i].Target.Get(), nullptr);
      }
      // FindOnly looks the name up without adding it. A lookup that added it would hide whether
      // the declaration had begun at 0.
      String Zero;
      FormatString(Zero, R.Literals[0], 0);
      EXPECT_TRUE(InternedName(Zero.GetText(), NameMode::FindOnly).IsNone());
    }
  }
  EXPECT_EQ(Found, 1);
}

TEST_F(TextConstantTest, ElevenGroupsOfFourNarrowStringsEachInlineAndApart) {
  const std::vector<const TextDeclaration*> Narrow = OfForm(RunPart(2), TextForm::Narrow);
  ASSERT_EQ(Narrow.size(), 44u);
  for (size_t i = 0; i < Narrow.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& S = *static_cast<NarrowString*>(Narrow[i]->Global);
    // The records come in runs of four with the same lengths: record 6 has 6 % 4 = 2 and so 12
    // characters. The next check compares with the first run, so every group must repeat its
    // texts.
    EXPECT_EQ(S.size(), (std::vector<size_t>{13, 10, 12, 8})[i % 4]);
    EXPECT_EQ(S, std::string(Narrow[i % 4]->NarrowLiteral));
    // In the object's own buffer: the assignment allocated nothing.
    const char* Data = S.data();
    // The characters must lie between the start of the object and its end, which a heap block
    // would not.
    EXPECT_TRUE(Data >= reinterpret_cast<const char*>(&S) && Data < reinterpret_cast<const char*>(&S + 1));
  }
  auto& First = *static_cast<NarrowString*>(Narrow[0]->Global);
  // A copy by value, taken before the write. Records 0 and 4 are the first strings of two
  // neighbouring groups, so a shared object would show the changed character.
  const NarrowString Before = *static_cast<NarrowString*>(Narrow[4]->Global);
  First[0] = '#';
  EXPECT_EQ(*static_cast<NarrowString*>(Narrow[4]->Global), Before) << "each group holds its own objects";
}

TEST_F(TextConstantTest, TheWidenedJoinedStringKeepsItsPartsInOrder) {
  const std::vector<const TextDeclaration*> Joined = OfForm(RunPart(2), TextForm::WidenedJoin);
  ASSERT_EQ(Joined.size(), 1u);
  const TextDeclaration& R = *Joined[0];
  EXPECT_EQ(std::strlen(R.NarrowLiteral), 7u);
  const std::string Narrow(R.NarrowLiteral);
  // The separator stands only between the first two literals; the narrow text and the last literal
  // follow without one.
  const std::u16string Expected = std::u16string(R.Literals[0]) + String::SegmentSeparator + R.Literals[1] +
                                  std::u16string(Narrow.begin(), Narrow.end()) + R.Literals[2];
  EXPECT_EQ(Text(StringOf(R)), Expected);
  // First literal, separator, second literal, widened narrow text, last literal: 48 characters,
  // without the terminator.
  EXPECT_EQ(StringOf(R).GetLength(), 15 + 1 + 21 + 7 + 4);
  // A byte with its top bit set becomes '?'.
  static const char16_t* const Pieces[] = {u"Head", u"Segment", u"Tail"};
  alignas(String) static unsigned char Storage[sizeof(String)];
  // The hex escape ends at z, which is no hex digit, so the text is four bytes and only the third
  // is replaced.
  const TextDeclaration Lossy{Storage, TextForm::WidenedJoin, 1, Pieces, nullptr, "ab\xC3z", nullptr};
  DeclareText(Lossy);
  EXPECT_EQ(Text(*reinterpret_cast<const String*>(Storage)), u"Head Segmentab?zTail");
  // A literal longer than any inline room is widened whole.
  static const std::string Long(200, 'x');
  alignas(String) static unsigned char LongStorage[sizeof(String)];
  const TextDeclaration LongJoin{LongStorage, TextForm::WidenedJoin, 1, Pieces, nullptr, Long.c_str(), nullptr};
  DeclareText(LongJoin);
  EXPECT_EQ(Text(*reinterpret_cast<const String*>(LongStorage)), u"Head Segment" + std::u16string(200, u'x') + u"Tail");
}

TEST_F(TextConstantTest, EveryTextOwnsItsGlobalUntilItsExitStep) {
  // One exit step per declaration, except the numbered names; every step is
  // run once, in start-up order (a joined String reads earlier ones).
  RunModuleStepsOneByOne([](const DeclarationUnit& U, int32_t s, size_t ExitSteps) {
    if (U.Steps[s].Kind != DeclarationKind::Text) return;
    const bool Numbered = U.Texts[U.Steps[s].Row].Form == TextForm::NumberedNames;
    // A group also counts as one step, however many Strings or display texts it holds.
    EXPECT_EQ(ExitSteps, Numbered ? 0u : 1u);
  });
}

}  // namespace
