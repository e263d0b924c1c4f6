// The first part's settings with default values against the tables typed
// from the catalogue, and how their defaults reach the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include "declarations/tests/declaration_fixture.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"

namespace {

// Takes a census of the first part's plain settings as they stand in the registry after their
// units have run. The fixture's set-up turns each accepted declaration record into the live entry
// behind its holder and keeps the pair in one list, which the tests then only read. Two tests
// tally that list and compare the tallies with fixed tables, so adding or changing one setting
// means updating several totals together. The last one writes through an entry and reads back
// through its holder.
struct DefaultEntry {
  int32_t Stretch;
  const SettingRecord* Record;
  SettingEntry* Entry;
  bool EntryOnly;
};

class DefaultSettingsTest : public DeclarationTest {
 protected:
  // The base set-up has to come first: it opens the exit journal that the declarations run below
  // register with.
  void SetUp() override {
    DeclarationTest::SetUp();
    RunPartSettings(1, [this](const DeclarationUnit& U, const SettingRecord& R) {
      // Settings with a display-text help are a family of their own.
      if (R.Extra) return;
      // Holder carries no type of its own, so Kind alone decides the cast. A record whose Kind and
      // holder disagree would be read as the wrong class. The unit has already run when this is
      // called, so the holder can be asked for its entry.
      SettingEntry* Entry = nullptr;
      switch (R.Kind) {
        case SettingDeclarationKind::Int: Entry = static_cast<SettingHolder<int32_t>*>(R.Holder)->GetEntry(); break;
        case SettingDeclarationKind::Float: Entry = static_cast<SettingHolder<float>*>(R.Holder)->GetEntry(); break;
        case SettingDeclarationKind::String: Entry = static_cast<SettingHolder<String>*>(R.Holder)->GetEntry(); break;
        case SettingDeclarationKind::IntEntry: Entry = static_cast<SettingRegistration*>(R.Holder)->GetEntry(); break;
        default: return;
      }
      Defaults.push_back({U.Stretch, &R, Entry, R.Kind == SettingDeclarationKind::IntEntry});
    });
  }
  // Columns are 0 for int32, 1 for float and 2 for whatever is left, which the tests treat as
  // text.
  static int32_t KindColumn(const SettingEntry& Entry) {
    return Entry.GetKind() == SettingKind::Int32 ? 0 : Entry.GetKind() == SettingKind::Float ? 1 : 2;
  }
  std::vector<DefaultEntry> Defaults;
};

TEST_F(DefaultSettingsTest, KindsStorageFormsAndFlags) {
  // kind -> {declarations, in a SettingHolder, in a SettingEntryHolder}
  std::map<int32_t, std::array<int32_t, 3>> Forms;
  std::map<std::pair<int32_t, uint32_t>, int32_t> Flags;
  std::map<int32_t, int32_t> Slots;
  int32_t EmptyHelp = 0;
  for (const DefaultEntry& D : Defaults) {
    const int32_t Kind = KindColumn(*D.Entry);
    ++Forms[Kind][0];
    ++Forms[Kind][D.EntryOnly ? 2 : 1];
    ++Flags[{Kind, D.Entry->GetFlags()}];
    ++Slots[D.Entry->GetRegistrationSlot()];
    EmptyHelp += D.Entry->GetHelp()[0] == 0;
  }
  // The forms add up by row: 239 + 5 = 244 ints, 42 floats and 18 strings, 304 settings in all.
  // The flag counts below split the same three sums, for example 18 + 4 + 6 + 1 + 2 + 11 = 42 for
  // floats.
  EXPECT_EQ(Forms, (std::map<int32_t, std::array<int32_t, 3>>{{0, {244, 239, 5}}, {1, {42, 42, 0}}, {2, {18, 18, 0}}}));
  const std::map<std::pair<int32_t, uint32_t>, int32_t> ExpectedFlags = {
      {{0, 0}, 86},    {{0, 0x1}, 3},   {{0, 0x4}, 31},  {{0, 0x5}, 1},   {{0, 0x20}, 52}, {{0, 0x21}, 1},
      {{0, 0x24}, 37}, {{0, 0x40}, 8},  {{0, 0x60}, 25}, {{1, 0}, 18},    {{1, 0x4}, 4},   {{1, 0x20}, 6},
      {{1, 0x24}, 1},  {{1, 0x40}, 2},  {{1, 0x60}, 11}, {{2, 0}, 15},    {{2, 0x1}, 1},   {{2, 0x4}, 2}};
  EXPECT_EQ(Flags, ExpectedFlags);
  EXPECT_EQ(Slots, (std::map<int32_t, int32_t>{{3, 244}, {2, 42}, {0, 18}}));
  EXPECT_EQ(EmptyHelp, 5);
}

TEST_F(DefaultSettingsTest, DefaultsAndPlacement) {
  std::map<int32_t, int32_t> Ints;
  std::map<float, int32_t> Floats;
  std::multiset<int32_t> StringLengths;
  std::map<int32_t, int32_t> PerStretch;
  std::vector<uint32_t> EntryOnlyFlags;
  for (const DefaultEntry& D : Defaults) {
    ++PerStretch[D.Stretch];
    switch (KindColumn(*D.Entry)) {
      case 0: ++Ints[D.Entry->GetInt()]; break;
      case 1: ++Floats[D.Entry->GetFloat()]; break;
      default: {
        const String& Live = *D.Entry->GetStringPointer();
        StringLengths.insert(Live.GetLength());
        // A literal of n characters is n + 1 units with its terminator; an empty one has none.
        EXPECT_EQ(Live.GetCharArray().GetCount(), Live.GetLength() ? Live.GetLength() + 1 : 0);
      }
    }
    if (D.EntryOnly) EntryOnlyFlags.push_back(D.Entry->GetFlags());
  }
  // The three defaults from module variables read 0 (zero at load).
  const std::map<int32_t, int32_t> ExpectedInts = {
      {0, 113 + 3}, {1, 79}, {-1, 11}, {4, 10}, {2, 6}, {5, 3}, {50, 3}, {2048, 2}, {8, 1}, {10, 1}, {30, 1},
      {32, 1}, {35, 1}, {60, 1}, {128, 1}, {400, 1}, {700, 1}, {8192, 1}, {131072, 1}, {16777216, 1},
      {36700160, 1}, {536870912, 1}};
  EXPECT_EQ(Ints, ExpectedInts);
  EXPECT_EQ(Floats[0.0f], 7);
  // Zero was checked on its own and is taken out, so the 18 values and 35 settings below are the
  // nonzero ones: 7 + 35 = 42 floats.
  Floats.erase(0.0f);
  EXPECT_EQ(Floats.size(), 18u);
  int32_t Configured = 0, MostShared = 0;
  for (const auto& [Value, Count] : Floats) {
    Configured += Count;
    MostShared = std::max(MostShared, Count);
  }
  EXPECT_EQ(Configured, 35);
  EXPECT_EQ(MostShared, 14);
  EXPECT_EQ(StringLengths, (std::multiset<int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 4, 5, 5, 8, 8, 8, 26, 27}));
  // The flags were collected in start-up order, so sorting keeps the check independent of where
  // the five settings are declared.
  std::sort(EntryOnlyFlags.begin(), EntryOnlyFlags.end());
  EXPECT_EQ(EntryOnlyFlags, (std::vector<uint32_t>{0, 0, 0, 4, 4}));
  // 31 stretches: the largest five hold 94, 63, 24, 19 and 18; nine hold one.
  std::vector<int32_t> Sizes;
  for (const auto& [Stretch, Count] : PerStretch) Sizes.push_back(Count);
  // Sorting through reverse iterators puts the largest first. The top five hold 218 settings and
  // the nine single ones 9, which leaves 77 of the 304 to the other 17 stretches.
  std::sort(Sizes.rbegin(), Sizes.rend());
  ASSERT_EQ(Sizes.size(), 31u);
  EXPECT_EQ(std::vector<int32_t>(Sizes.begin(), Sizes.begin() + 5), (std::vector<int32_t>{94, 63, 24, 19, 18}));
  EXPECT_EQ(std::count(Sizes.begin(), Sizes.end(), 1), 9);
}

// One setting is enough here: the first int32 with a value holder is raised by 3, read through the
// holder and put back. Reaching the end of the loop means none was found, which is a failure and
// not a silent pass.
TEST_F(DefaultSettingsTest, ValueHoldersReadTheLiveValue) {
  for (const DefaultEntry& D : Defaults) {
    if (D.EntryOnly || D.Entry->GetKind() != SettingKind::Int32) continue;
    auto* Holder = static_cast<SettingHolder<int32_t>*>(D.Record->Holder);
    const int32_t Was = D.Entry->GetInt();
    ASSERT_TRUE(D.Entry->SetInt(Was + 3, SetByConsole));
    EXPECT_EQ(Holder->Get(), Was + 3);
    D.Entry->SetInt(Was, SetByConsole);
    return;
  }
  FAIL() << "no int32 setting with a value holder";
}

}  // namespace
