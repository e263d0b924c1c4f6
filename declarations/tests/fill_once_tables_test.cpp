// The fill-once tables: the setters' fill and clash rules, the declared
// bytecode handlers code by code and the numbered texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "declarations/common/fill_once_tables.h"
#include "declarations/tests/declaration_fixture.h"
#include "core/containers/string.h"
#include "host/startup/constant_callbacks.h"

namespace {

// Checks tables that are filled with a default by their first setter and then hold one handler or
// text per code. The first group of tests drives the setters with handlers of its own to pin down
// filling, bounds and clashes. The later fixtures pick out the one unit that declares real
// entries, run its steps in several orders and compare the tables with fixed code lists. The
// tables are global, so the fixtures reset them before and after each test.
const BytecodeHandler NoWork = static_cast<BytecodeHandler>(&DoNothing);

// The tests compare these two by address and do not call them. Their different numbers give them
// different bodies, so a linker that merges identical functions has no reason to make them one.
void FirstTestHandler(BytecodeFrame& Frame) { Frame.LastHandler = 1001; }
void SecondTestHandler(BytecodeFrame& Frame) { Frame.LastHandler = 1002; }

class BytecodeHandlerTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBytecodeHandlerTables();
    ResetNumberedTextTable();
  }
  void TearDown() override {
    ResetBytecodeHandlerTables();
    ResetNumberedTextTable();
  }
};

// Both tables, so every rule is checked on each.
struct TableUnderTest {
  const char* Name;
  void (*Set)(int32_t, BytecodeHandler);
  BytecodeHandler (*Find)(uint8_t);
  BytecodeHandler* Slots;
  int32_t SlotCount;
  // A function and not a pointer, since the main table's flag is converted to int32_t on the way
  // out while the secondary one is returned as it is.
  int32_t (*Filled)();
  int32_t* Clash;
};
const TableUnderTest TablesUnderTest[] = {
    {"main", &SetBytecodeHandlerSlot, &FindBytecodeHandler, BytecodeHandlerTable, BytecodeHandlerSlotCount,
     [] { return int32_t(BytecodeHandlerTableFilled); }, &BytecodeHandlerClashSlot},
    {"secondary", &SetSecondaryBytecodeHandlerSlot, &FindSecondaryBytecodeHandler, SecondaryBytecodeHandlerTable,
     SecondaryBytecodeHandlerSlotCount, [] { return SecondaryBytecodeHandlerTableFilled; },
     &SecondaryBytecodeHandlerClashSlot},
};

TEST_F(BytecodeHandlerTableTest, TheFirstSetterFillsEverySlotWithTheDefault) {
  for (const TableUnderTest& T : TablesUnderTest) {
    SCOPED_TRACE(T.Name);
    EXPECT_EQ(T.Filled(), 0);
    // Before any setter ran, every code still dispatches to the default.
    EXPECT_EQ(T.Find(7), &DefaultBytecodeHandler);
    T.Set(40, &FirstTestHandler);
    EXPECT_EQ(T.Filled(), 1);
    // One call to the setter has to leave its own handler in slot 40 and the default in all the
    // others.
    for (int32_t Code = 0; Code < T.SlotCount; ++Code) {
      EXPECT_EQ(T.Slots[Code], Code == 40 ? &FirstTestHandler : &DefaultBytecodeHandler) << Code;
    }
    EXPECT_EQ(*T.Clash, 0);
    // A later setter does not fill again: the earlier handler stays.
    T.Set(41, &SecondTestHandler);
    EXPECT_EQ(T.Slots[40], &FirstTestHandler);
    EXPECT_EQ(*T.Clash, 0);
  }
}

TEST_F(BytecodeHandlerTableTest, ASecondDeclarationOfACodeIsRecordedAsAClashAndReplacesTheHandler) {
  for (const TableUnderTest& T : TablesUnderTest) {
    SCOPED_TRACE(T.Name);
    T.Set(12, &FirstTestHandler);
    T.Set(12, &SecondTestHandler);
    EXPECT_EQ(*T.Clash, 12);
    EXPECT_EQ(T.Slots[12], &SecondTestHandler);
    // The last clash wins; setting a default slot leaves the record alone.
    T.Set(5, &FirstTestHandler);
    // The same handler set twice still counts as a clash: what matters is that the slot no longer
    // holds the default, not whether the two handlers differ. Slot 6 is set once and so leaves the
    // record at 5.
    T.Set(5, &FirstTestHandler);
    T.Set(6, &FirstTestHandler);
    EXPECT_EQ(*T.Clash, 5);
    // A clash on code 0 cannot be told from none: the record reads 0.
    ResetBytecodeHandlerTables();
    T.Set(0, &FirstTestHandler);
    T.Set(0, &SecondTestHandler);
    EXPECT_EQ(*T.Clash, 0);
    EXPECT_EQ(T.Slots[0], &SecondTestHandler);
  }
}

TEST_F(BytecodeHandlerTableTest, ASlotOutsideItsTableIsLeftAlone) {
  for (const TableUnderTest& T : TablesUnderTest) {
    SCOPED_TRACE(T.Name);
    // Just below, just past and far past the table. Filled must stay 0 too, so a refused slot may
    // not trigger the first fill either.
    for (int32_t Slot : {-1, T.SlotCount, 300, 1 << 30}) {
      T.Set(Slot, &FirstTestHandler);
      EXPECT_EQ(T.Filled(), 0) << Slot;
      EXPECT_EQ(*T.Clash, 0) << Slot;
    }
  }
  // Code 255 has no slot in the secondary table: it reaches the default
  // handler, not whatever lies past the table's end.
  SetSecondaryBytecodeHandlerSlot(254, &FirstTestHandler);
  // 255 is the highest code a uint8_t can carry; the main table has a slot for it, while the
  // secondary one ends at 254.
  SetBytecodeHandlerSlot(255, &SecondTestHandler);
  EXPECT_EQ(FindSecondaryBytecodeHandler(255), &DefaultBytecodeHandler);
  EXPECT_EQ(FindSecondaryBytecodeHandler(254), &FirstTestHandler);
  EXPECT_EQ(FindBytecodeHandler(255), &SecondTestHandler);
  BytecodeFrame Frame;
  DispatchSecondaryBytecode(Frame, 255);
  // The default handler counts the code as unhandled and leaves LastHandler at its starting value
  // of -1.
  EXPECT_EQ(Frame.UnhandledCodes, 1);
  EXPECT_EQ(Frame.LastHandler, -1);
}

TEST_F(BytecodeHandlerTableTest, TheNumberedTextTableDefaultsToTheSharedEmptyTextAndRecordsNoClash) {
  EXPECT_EQ(FindNumberedText(3), SharedEmptyText);
  // As with the handlers, a slot outside the table is ignored and does not start the fill.
  for (int32_t Slot : {-1, 256}) SetNumberedTextSlot(Slot, u"Outside");
  EXPECT_EQ(NumberedTextTableFilled, 0);
  SetNumberedTextSlot(9, u"Nine");
  EXPECT_EQ(NumberedTextTableFilled, 1);
  for (int32_t Code = 0; Code < NumberedTextSlotCount; ++Code) {
    ASSERT_NE(NumberedTextTable[Code], nullptr) << Code;
    if (Code != 9) {
      // This compares addresses: an unset code has to point at the very text an empty String
      // returns, not merely at some empty text.
      EXPECT_EQ(NumberedTextTable[Code], String().GetText()) << Code;
    }
  }
  SetNumberedTextSlot(9, u"Nine again");
  // Wrapped in a string so that the characters are compared and not the pointers.
  EXPECT_EQ(std::u16string(FindNumberedText(9)), u"Nine again");
  // Setting a code twice is no clash for texts, and the main handler table's own state stays
  // untouched.
  EXPECT_EQ(BytecodeHandlerClashSlot, 0);
  EXPECT_EQ(BytecodeHandlerTableFilled, 0);
}

TEST(BytecodeHandlerClass, NamesFindTheirHandlersWhateverTheLetterCase) {
  BytecodeHandlerClass* Class = GetBytecodeHandlerClass();
  ASSERT_EQ(Class, GetBytecodeHandlerClass());
  // The class is one shared object that other tests add names to as well, so the counts below are
  // relative to this one.
  const int32_t Before = Class->GetCount();
  EXPECT_TRUE(RegisterHandlerByName(Class, u"TestOpClassLookup", &FirstTestHandler));
  EXPECT_EQ(Class->Find(InternedName(u"testopclasslookup")), &FirstTestHandler);
  // Registered again, the name takes the later handler and adds no entry.
  EXPECT_FALSE(RegisterHandlerByName(Class, u"TESTOPCLASSLOOKUP", &SecondTestHandler));
  EXPECT_EQ(Class->Find(InternedName(u"TestOpClassLookup")), &SecondTestHandler);
  EXPECT_EQ(Class->GetCount(), Before + 1);
  // A missing name, an empty name and a missing class are each refused with false, the same result
  // as for a replaced handler. Only the unchanged count shows that nothing was stored.
  EXPECT_FALSE(RegisterHandlerByName(Class, nullptr, &FirstTestHandler));
  EXPECT_FALSE(RegisterHandlerByName(Class, u"", &FirstTestHandler));
  EXPECT_FALSE(RegisterHandlerByName(nullptr, u"TestOpNoClass", &FirstTestHandler));
  EXPECT_EQ(Class->Find(InternedName(u"TestOpNeverRegistered")), nullptr);
  EXPECT_EQ(Class->GetCount(), Before + 1);
}

// --- The declared handlers ----------------------------------------------------

using Snapshot = std::pair<std::array<BytecodeHandler, 256>, std::array<BytecodeHandler, 255>>;

class DeclaredBytecodeHandlerTest : public DeclarationTest {
 protected:
  void SetUp() override {
    DeclarationTest::SetUp();
    ResetBytecodeHandlerTables();
    // Asking for both kinds in one call demands that slots and names come from the same unit, and
    // keeps their steps mixed in declaration order, which the pairing test relies on.
    Handlers = OnlyUnitOf({DeclarationKind::BytecodeHandlerSlot, DeclarationKind::BytecodeHandlerName}, Steps);
    ASSERT_NE(Handlers, nullptr);
    ASSERT_NE(Handlers->Handlers, nullptr);
  }
  void TearDown() override {
    ResetBytecodeHandlerTables();
    DeclarationTest::TearDown();
  }

  Snapshot RunInOrder(const std::vector<DeclarationStep>& Order) {
    // Each run starts from empty tables. Without this, a second run would find its slots already
    // taken and record clashes.
    ResetBytecodeHandlerTables();
    for (const DeclarationStep& Step : Order) RunDeclarationStep(*Handlers, Step);
    Snapshot Out;
    std::copy(std::begin(BytecodeHandlerTable), std::end(BytecodeHandlerTable), Out.first.begin());
    std::copy(std::begin(SecondaryBytecodeHandlerTable), std::end(SecondaryBytecodeHandlerTable),
              Out.second.begin());
    return Out;
  }

  const DeclarationUnit* Handlers = nullptr;
  std::vector<DeclarationStep> Steps;
};

// Codes 0 to 109 of the main table are split over these lists: 6 without work, 7 in shared groups,
// 69 with a handler of their own and 28 undeclared, which makes 110. A code that is moved has to
// leave one list and enter another.
const std::vector<int32_t> NoWorkCodes = {11, 74, 80, 90, 94, 106};
const std::vector<std::vector<int32_t>> SharedGroups = {{32, 53, 54}, {29, 91}, {34, 35}};
const std::vector<int32_t> OwnCodes = {0,  1,  2,  6,  7,  9,  15, 18, 19, 20, 22, 23, 25, 26, 27,  28,  30,  31,
                                       33, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 49, 52,  56,  57,  59,
                                       61, 63, 66, 67, 68, 69, 70, 72, 75, 76, 77, 78, 79, 81, 82,  83,  84,  85,
                                       92, 93, 95, 96, 97, 98, 99, 100, 101, 103, 104, 105, 107, 108, 109};
const std::vector<int32_t> SecondaryCodes = {70, 71, 73};
const std::vector<int32_t> UndeclaredBelow110 = {3,  4,  5,  8,  10, 12, 13, 14, 16, 17, 21, 24, 48, 50,
                                                 51, 55, 58, 60, 62, 64, 65, 71, 73, 86, 87, 88, 89, 102};

TEST_F(DeclaredBytecodeHandlerTest, BothTablesHoldTheDeclaredHandlersCodeByCode) {
  ASSERT_EQ(OwnCodes.size(), 69u);
  ASSERT_EQ(UndeclaredBelow110.size(), 28u);
  RunDeclarationUnit(*Handlers);
  EXPECT_EQ(BytecodeHandlerTableFilled, 1);
  EXPECT_EQ(SecondaryBytecodeHandlerTableFilled, 1);
  EXPECT_EQ(BytecodeHandlerClashSlot, 0);
  EXPECT_EQ(SecondaryBytecodeHandlerClashSlot, 0);

  std::set<BytecodeHandler> Distinct;
  std::set<int32_t> Declared;
  for (int32_t Code : NoWorkCodes) {
    EXPECT_EQ(BytecodeHandlerTable[Code], NoWork) << Code;
    Declared.insert(Code);
  }
  Distinct.insert(NoWork);
  for (const std::vector<int32_t>& Group : SharedGroups) {
    const BytecodeHandler Shared = BytecodeHandlerTable[Group[0]];
    // The insert succeeds only for a handler not seen before, so a group may share its handler
    // inside the group but not with another group or with the codes without work.
    EXPECT_TRUE(Distinct.insert(Shared).second) << "group of code " << Group[0];
    for (int32_t Code : Group) {
      EXPECT_EQ(BytecodeHandlerTable[Code], Shared) << Code;
      Declared.insert(Code);
    }
  }
  for (int32_t Code : OwnCodes) {
    EXPECT_TRUE(Distinct.insert(BytecodeHandlerTable[Code]).second) << Code;
    Declared.insert(Code);
  }
  for (int32_t Code : SecondaryCodes) {
    EXPECT_TRUE(Distinct.insert(SecondaryBytecodeHandlerTable[Code]).second) << Code;
  }
  EXPECT_FALSE(Distinct.count(&DefaultBytecodeHandler));
  // One handler without work, 3 shared, 69 own and 3 secondary make 76. The 82 below counts main
  // table codes instead: 6 + 7 + 69.
  EXPECT_EQ(Distinct.size(), 76u);
  EXPECT_EQ(Declared.size(), 82u);
  EXPECT_NE(BytecodeHandlerTable[70], SecondaryBytecodeHandlerTable[70]);

  for (int32_t Code : UndeclaredBelow110) EXPECT_FALSE(Declared.count(Code)) << Code;
  for (int32_t Code = 0; Code < BytecodeHandlerSlotCount; ++Code) {
    // Checked both ways: a declared code must not hold the default, and an undeclared one must
    // hold it, up to the end of the table.
    EXPECT_EQ(BytecodeHandlerTable[Code] == &DefaultBytecodeHandler, !Declared.count(Code)) << Code;
  }
  for (int32_t Code = 0; Code < SecondaryBytecodeHandlerSlotCount; ++Code) {
    const bool Set = std::count(SecondaryCodes.begin(), SecondaryCodes.end(), Code) != 0;
    EXPECT_EQ(SecondaryBytecodeHandlerTable[Code] == &DefaultBytecodeHandler, !Set) << Code;
  }
}

TEST_F(DeclaredBytecodeHandlerTest, EveryCodeIsRegisteredByNameNextToItsSlot) {
  int32_t Slots = 0, Names = 0;
  for (size_t i = 0; i < Steps.size(); ++i) {
    if (Steps[i].Kind != DeclarationKind::BytecodeHandlerSlot) continue;
    ++Slots;
    // Guards the look at the next step: a slot step at the very end would have no name step after
    // it.
    ASSERT_LT(i + 1, Steps.size());
    EXPECT_EQ(Steps[i + 1].Kind, DeclarationKind::BytecodeHandlerName);
    EXPECT_EQ(Steps[i + 1].Row, Steps[i].Row);
  }
  // Names are counted separately, so a name step without a slot before it would show up as more
  // than 85.
  for (const DeclarationStep& Step : Steps) Names += Step.Kind == DeclarationKind::BytecodeHandlerName;
  EXPECT_EQ(Slots, 85);
  EXPECT_EQ(Names, 85);

  RunDeclarationUnit(*Handlers);
  std::set<uint64_t> DistinctNames;
  for (int32_t Row = 0; Row < 85; ++Row) {
    const BytecodeHandlerDeclaration& H = Handlers->Handlers[Row];
    const InternedName Name(H.Name);
    DistinctNames.insert(Name.ToWord());
    const BytecodeHandler InSlot =
        H.Table == 0 ? BytecodeHandlerTable[H.Code] : SecondaryBytecodeHandlerTable[H.Code];
    // The name and the slot must lead to the same handler. The 85 rows are the 82 codes of the
    // main table and the 3 of the secondary one.
    EXPECT_EQ(GetBytecodeHandlerClass()->Find(Name), InSlot) << Row;
  }
  // Two rows with one name would leave only the later handler in the class, so the names have to
  // differ.
  EXPECT_EQ(DistinctNames.size(), 85u);
}

TEST_F(DeclaredBytecodeHandlerTest, TheTablesAreTheSameWhateverTheOrderOfTheSetters) {
  const Snapshot Forward = RunInOrder(Steps);
  std::vector<DeclarationStep> Order(Steps.rbegin(), Steps.rend());
  EXPECT_EQ(RunInOrder(Order), Forward);
  // Interleaved: every third step first, then the rest.
  std::vector<DeclarationStep> Interleaved;
  for (int32_t Phase = 0; Phase < 3; ++Phase) {
    // A slot step and the name step right after it fall into different phases, so this order
    // separates every pair. The 170 steps split into 57, 57 and 56.
    for (size_t i = Phase; i < Steps.size(); i += 3) Interleaved.push_back(Steps[i]);
  }
  EXPECT_EQ(RunInOrder(Interleaved), Forward);
  // Each run resets the tables, so these two records belong to the interleaved run.
  EXPECT_EQ(BytecodeHandlerClashSlot, 0);
  EXPECT_EQ(SecondaryBytecodeHandlerClashSlot, 0);
}

TEST_F(DeclaredBytecodeHandlerTest, CodesDispatchToTheirHandlers) {
  RunDeclarationUnit(*Handlers);
  BytecodeFrame Frame;
  for (int32_t Code : NoWorkCodes) DispatchBytecode(Frame, uint8_t(Code));
  // A code declared to do nothing is still a handled code: it adds nothing to the count and leaves
  // LastHandler alone.
  EXPECT_EQ(Frame.UnhandledCodes, 0);
  EXPECT_EQ(Frame.LastHandler, -1);
  for (int32_t Code : {3, 102, 110, 255}) DispatchBytecode(Frame, uint8_t(Code));
  EXPECT_EQ(Frame.UnhandledCodes, 4);
  // Two handlers of their own tell themselves apart; code 70 runs another
  // handler in each table.
  std::set<int32_t> Seen;
  for (uint8_t Code : {uint8_t(0), uint8_t(70)}) {
    DispatchBytecode(Frame, Code);
    Seen.insert(Frame.LastHandler);
    DispatchSecondaryBytecode(Frame, 70);
    Seen.insert(Frame.LastHandler);
  }
  // Four dispatches give three different marks: code 0 and code 70 of the main table, and code 70
  // of the secondary one, which runs twice.
  EXPECT_EQ(Seen.size(), 3u);
  EXPECT_FALSE(Seen.count(-1));
  DispatchSecondaryBytecode(Frame, 72);
  DispatchSecondaryBytecode(Frame, 255);
  // The 4 from before plus 72, which holds the default, and 255, which has no slot. The total also
  // shows that the loop above added none.
  EXPECT_EQ(Frame.UnhandledCodes, 6);
}

class DeclaredNumberedTextTest : public DeclarationTest {
 protected:
  void SetUp() override {
    DeclarationTest::SetUp();
    ResetNumberedTextTable();
    Texts = OnlyUnitOf({DeclarationKind::NumberedText}, Steps);
    ASSERT_NE(Texts, nullptr);
    ASSERT_EQ(Texts->Part, 2);
  }
  void TearDown() override {
    ResetNumberedTextTable();
    DeclarationTest::TearDown();
  }
  // Keeps the text pointers and not their characters, so two runs are equal only when each code
  // points at the same text. The table stays filled afterwards, and the caller reads it through
  // the lookup.
  std::array<const char16_t*, 256> RunInOrder(const std::vector<DeclarationStep>& Order) {
    ResetNumberedTextTable();
    for (const DeclarationStep& Step : Order) RunDeclarationStep(*Texts, Step);
    std::array<const char16_t*, 256> Out;
    std::copy(std::begin(NumberedTextTable), std::end(NumberedTextTable), Out.begin());
    return Out;
  }
  const DeclarationUnit* Texts = nullptr;
  std::vector<DeclarationStep> Steps;
};

TEST_F(DeclaredNumberedTextTest, TwentyCodesHaveTextsOfTheirOwnAndTheRestReadEmpty) {
  const std::set<int32_t> WithText = {0, 1, 2, 3, 4, 5, 6, 9, 10, 12, 13, 15, 16, 17, 19, 21, 25, 26, 27, 28};
  ASSERT_EQ(Steps.size(), 20u);
  const std::array<const char16_t*, 256> Forward = RunInOrder(Steps);
  std::set<std::u16string> Distinct;
  for (int32_t Code = 0; Code < 256; ++Code) {
    const char16_t* Text = FindNumberedText(uint8_t(Code));
    ASSERT_NE(Text, nullptr) << Code;
    if (WithText.count(Code)) {
      EXPECT_NE(Text[0], 0) << Code;
      // Texts are gathered by content, so two codes with the same wording would bring the final
      // count below 20.
      Distinct.insert(Text);
    } else {
      EXPECT_EQ(Text, SharedEmptyText) << Code;
    }
  }
  EXPECT_EQ(Distinct.size(), 20u);
  std::vector<DeclarationStep> Reversed(Steps.rbegin(), Steps.rend());
  EXPECT_EQ(RunInOrder(Reversed), Forward);
}

}  // namespace
