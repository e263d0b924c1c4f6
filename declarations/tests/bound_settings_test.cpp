// The first part's settings bound to module variables against the tables
// typed from the catalogue, and what binding a variable means.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <map>
#include <tuple>
#include <vector>

#include "declarations/tests/declaration_fixture.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"
#include "host/startup/startup_variables.h"

namespace {

// One bound setting: the stretch of its unit, the static record that declared it and the live
// entry reached through the record's holder.
struct BoundEntry {
  int32_t Stretch;
  const SettingRecord* Record;
  SettingEntry* Entry;
};

class BoundSettingsTest : public DeclarationTest {
 protected:
  // The base set-up comes first, then the first part's settings run. The entry is taken from the
  // record's holder, so each test sees the registered object itself and needs no lookup by name.
  void SetUp() override {
    DeclarationTest::SetUp();
    RunPartSettings(1, [this](const DeclarationUnit& U, const SettingRecord& Record) {
      if (Record.Kind == SettingDeclarationKind::BindInt || Record.Kind == SettingDeclarationKind::BindFloat ||
          Record.Kind == SettingDeclarationKind::BindBool) {
        Bound.push_back({U.Stretch, &Record, static_cast<SettingRegistration*>(Record.Holder)->GetEntry()});
      }
    });
  }

  // Column numbers shared by the tables below: 0 for int32, 1 for float and 2 for whatever is
  // left, which the tests count as bool.
  static int32_t KindColumn(const SettingEntry& Entry) {
    return Entry.GetKind() == SettingKind::Int32 ? 0 : Entry.GetKind() == SettingKind::Float ? 1 : 2;
  }
  // Reads the value through the getter of the entry's own kind; a bool counts as zero when it is
  // false.
  static bool IsZero(const SettingEntry& Entry) {
    return KindColumn(Entry) == 0 ? Entry.GetInt() == 0 : KindColumn(Entry) == 1 ? Entry.GetFloat() == 0.0f
                                                                                   : !Entry.GetBool();
  }

  std::vector<BoundEntry> Bound;
};

// Stretch 28, for example, reads {9, 0, 1, 3, 4}: nine int32 settings and one bool, of which three
// start at zero and four carry flags. The last two columns overlap the first three, so just the
// first three add up to the number of settings.
TEST_F(BoundSettingsTest, PerStretchTable) {
  // stretch: int32, float, bool, zero at load, flags not 0
  const std::map<int32_t, std::array<int32_t, 5>> Expected = {
      {21, {1, 0, 0, 0, 0}},    {28, {9, 0, 1, 3, 4}},   {29, {0, 2, 0, 1, 0}},   {31, {12, 2, 0, 7, 0}},
      {32, {16, 0, 0, 9, 0}},   {33, {2, 0, 1, 2, 1}},   {34, {14, 2, 1, 6, 0}},  {35, {0, 2, 4, 1, 0}},
      {36, {4, 1, 1, 2, 2}},    {40, {12, 2, 0, 4, 9}},  {41, {26, 2, 0, 11, 20}}, {48, {50, 43, 4, 19, 0}},
      {50, {1, 0, 0, 0, 0}},    {59, {18, 0, 0, 10, 12}}, {60, {11, 0, 0, 5, 5}}, {61, {10, 0, 0, 3, 4}},
      {62, {8, 0, 0, 1, 1}},    {63, {2, 0, 0, 1, 0}},   {64, {18, 8, 0, 8, 7}},  {65, {2, 0, 0, 1, 0}},
      {66, {0, 1, 0, 0, 0}},    {68, {1, 0, 1, 0, 0}},   {69, {0, 1, 1, 0, 0}},   {71, {2, 0, 0, 2, 0}},
      {72, {3, 0, 0, 1, 0}},    {76, {7, 1, 0, 4, 0}},   {77, {2, 0, 0, 0, 0}},   {81, {20, 0, 0, 18, 0}},
      {89, {1, 0, 0, 1, 0}},    {97, {9, 1, 0, 4, 0}},   {101, {4, 0, 0, 1, 0}},  {102, {6, 3, 3, 3, 0}},
      {110, {0, 0, 1, 0, 0}},   {111, {1, 0, 0, 1, 1}}};
  std::map<int32_t, std::array<int32_t, 5>> Found;
  // Indexing the map creates a row of zeros on first use. A stretch without bound settings gets no
  // row, so it must be absent from the expected table too.
  for (const BoundEntry& B : Bound) {
    std::array<int32_t, 5>& Row = Found[B.Stretch];
    ++Row[size_t(KindColumn(*B.Entry))];
    Row[3] += IsZero(*B.Entry);
    Row[4] += B.Entry->GetFlags() != 0;
  }
  EXPECT_EQ(Found, Expected);
  EXPECT_EQ(Bound.size(), 361u);
}

// The same 361 settings split by kind and exact flag value: the int32 rows add up to 272, the
// float rows to 71 and the bool row to 18, the same numbers the registration slots must show.
TEST_F(BoundSettingsTest, FlagsZerosAndHelpByKind) {
  // (kind, flags) -> declarations
  const std::map<std::pair<int32_t, uint32_t>, int32_t> Flags = {
      {{0, 0}, 214}, {{0, 1}, 3}, {{0, 4}, 20}, {{0, 32}, 22}, {{0, 36}, 9}, {{0, 64}, 3}, {{0, 96}, 1},
      {{1, 0}, 63},  {{1, 32}, 4}, {{1, 64}, 4}, {{2, 0}, 18}};
  std::map<std::pair<int32_t, uint32_t>, int32_t> FoundFlags;
  std::map<int32_t, int32_t> Zeros, EmptyHelp, RegistrationSlots;
  for (const BoundEntry& B : Bound) {
    const int32_t Kind = KindColumn(*B.Entry);
    ++FoundFlags[{Kind, B.Entry->GetFlags()}];
    Zeros[Kind] += IsZero(*B.Entry);
    // Empty help is a text whose first unit is the terminator; the pointer itself is dereferenced
    // and so must not be null.
    EmptyHelp[Kind] += B.Entry->GetHelp()[0] == 0;
    ++RegistrationSlots[B.Entry->GetRegistrationSlot()];
  }
  EXPECT_EQ(FoundFlags, Flags);
  EXPECT_EQ(Zeros, (std::map<int32_t, int32_t>{{0, 113}, {1, 8}, {2, 8}}));
  EXPECT_EQ(EmptyHelp, (std::map<int32_t, int32_t>{{0, 20}, {1, 4}, {2, 4}}));
  // Operations 7 (int32), 6 (float) and 8 (bool).
  EXPECT_EQ(RegistrationSlots, (std::map<int32_t, int32_t>{{7, 272}, {6, 71}, {8, 18}}));
}

// Groups the entries by the address of their int32 variable. Where two names share an address, a
// write through either must be readable through the other; entries without such an address are
// left out.
TEST_F(BoundSettingsTest, AliasesShareOneVariable) {
  std::map<const void*, std::vector<const BoundEntry*>> ByVariable;
  for (const BoundEntry& B : Bound) ByVariable[B.Entry->GetInt32Pointer()].push_back(&B);
  std::vector<int32_t> AliasStretches;
  for (auto& [Variable, Entries] : ByVariable) {
    if (Entries.size() < 2 || !Variable) continue;
    // The code below looks at two entries, so a third alias has to stop the test instead of going
    // unchecked.
    ASSERT_EQ(Entries.size(), 2u);
    AliasStretches.push_back(Entries[0]->Stretch);
    SettingEntry& First = *Entries[0]->Entry;
    SettingEntry& Second = *Entries[1]->Entry;
    EXPECT_NE(std::u16string(First.GetName()), std::u16string(Second.GetName()));
    EXPECT_EQ(First.GetInt(), 0);
    EXPECT_EQ(First.GetFlags(), 0u);
    ASSERT_TRUE(First.SetInt(77, SetByConsole));
    EXPECT_EQ(Second.GetInt(), 77);
    // Tests the opposite direction and also puts back the zero the variable started with.
    ASSERT_TRUE(Second.SetInt(0, SetByConsole));
    EXPECT_EQ(First.GetInt(), 0);
  }
  // The map is ordered by variable address, which depends on the memory layout, so the stretches
  // are sorted before the comparison.
  std::sort(AliasStretches.begin(), AliasStretches.end());
  EXPECT_EQ(AliasStretches, (std::vector<int32_t>{76, 81}));
}

// Flips the second of four adjacent bools and compares raw bytes, so a write wider than one byte
// would show up in a neighbour.
TEST_F(BoundSettingsTest, BoolWriteTouchesOneByte) {
  // Stretch 35 holds four bools side by side.
  std::vector<SettingEntry*> Bools;
  for (const BoundEntry& B : Bound) {
    if (B.Stretch == 35 && B.Entry->GetKind() == SettingKind::Bool) Bools.push_back(B.Entry);
  }
  // The four-byte copies below start at the first bool and rely on there being four of them.
  ASSERT_EQ(Bools.size(), 4u);
  bool* First = Bools[0]->GetBoolPointer();
  EXPECT_EQ(Bools[1]->GetBoolPointer(), First + 1);
  uint8_t Before[4];
  std::memcpy(Before, First, 4);
  ASSERT_TRUE(Bools[1]->SetBool(!Bools[1]->GetBool(), SetByConsole));
  uint8_t After[4];
  std::memcpy(After, First, 4);
  EXPECT_EQ(After[0], Before[0]);
  EXPECT_NE(After[1], Before[1]);
  EXPECT_EQ(After[2], Before[2]);
  EXPECT_EQ(After[3], Before[3]);
  // Puts the variable back from the saved byte, since it belongs to a module and not to this test.
  Bools[1]->SetBool(Before[1] != 0, SetByConsole);
}

// Looks each variable up by address, so the test fails if a setting is bound to a copy instead of
// the variable the other code reads.
TEST_F(BoundSettingsTest, PinnedVariablesAreTheOnesOtherCodeReads) {
  const struct {
    int32_t Stretch;
    int32_t* Variable;
    uint32_t Flags;
    bool ZeroAtLoad;
  } Pinned[] = {{28, &TaskSetupSwitchA, 0, true},     {28, &TaskSetupSwitchB, 1, false},
                {28, &TaskSetupSwitchC, 1, false},    {48, &ClothSubstepOverride, 0, true},
                {48, &ClothDisableCollision, 0, true}, {48, &ClothSolverIterations, 0, false}};
  for (const auto& Row : Pinned) {
    const BoundEntry* Found = nullptr;
    for (const BoundEntry& B : Bound) {
      if (B.Entry->GetInt32Pointer() == Row.Variable) Found = &B;
    }
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->Stretch, Row.Stretch);
    EXPECT_EQ(Found->Entry->GetFlags(), Row.Flags);
    EXPECT_EQ(*Row.Variable == 0, Row.ZeroAtLoad);
    // A write through the registry reaches the reader's variable.
    const int32_t Was = *Row.Variable;
    // Adding 5 guarantees a value different from the current one, so a write that does nothing
    // cannot pass.
    ASSERT_TRUE(Found->Entry->SetInt(Was + 5, SetByConsole));
    EXPECT_EQ(*Row.Variable, Was + 5);
    Found->Entry->SetInt(Was, SetByConsole);
  }
}

// The reader rule of the deferred-task set-up over a table of switch values.
TEST(RegisteredSettingReader, CombinesTheFourNumbersByTheSwitches) {
  // The switches are process-wide variables; their values are kept so that the cases leave nothing
  // behind for other tests.
  const int32_t SavedA = TaskSetupSwitchA, SavedB = TaskSetupSwitchB, SavedC = TaskSetupSwitchC;
  const struct {
    int32_t A, B, C;
    int32_t Value, Second, Third;
    uint8_t Flag;
    int32_t Expected;
  } Cases[] = {
      {0, 1, 1, 1024, 512, 512, 1, 1024 | 512 | 255},  // A off, B on: Value | Second
      {1, 1, 1, 1024, 512, 512, 1, 512 | 255},         // A on with Flag 1: Third
      {1, 1, 1, 1024, 0, 512, 2, 1024 | 255},          // A on but Flag 2
      {0, 0, 1, 1024, 0, 512, 2, 512 | 255},           // B off: Third whatever the flag
      {0, 1, 0, 2048, 3, 700, 1, 700 | 255},           // 2048 with C off: Third
      {0, 1, 1, 2048, 3, 700, 1, 2048 | 3 | 255},      // 2048 with C on
      {1, 0, 0, 0, 512, -1, 1, 512 | 255},             // any other Value: Value | Second
      {1, 0, 0, 0, 0, -1, 1, 255},
  };
  // The loop uses EXPECT, which carries on after a failure, so the switches are put back even when
  // a case fails. The first case expects 1024 | 512 | 255, which is 1791.
  for (const auto& Case : Cases) {
    TaskSetupSwitchA = Case.A;
    TaskSetupSwitchB = Case.B;
    TaskSetupSwitchC = Case.C;
    EXPECT_EQ(CombineRegisteredSettingNumbers(Case.Value, Case.Second, Case.Third, Case.Flag), Case.Expected)
        << Case.A << Case.B << Case.C << " " << Case.Value << " " << int(Case.Flag);
  }
  TaskSetupSwitchA = SavedA;
  TaskSetupSwitchB = SavedB;
  TaskSetupSwitchC = SavedC;
}

}  // namespace
