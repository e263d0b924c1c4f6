// The second part's settings with defaults and bound variables against the
// tables typed from the catalogue, the registrations of both parts by
// registry operation, and what the second part's own shapes mean.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "declarations/common/setting_declarations.h"
#include "declarations/tests/declaration_fixture.h"
#include "host/text/names.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"
#include "host/startup/startup_variables.h"
#include "host/testing/text_testing.h"

namespace {

// One declared setting with the part and stretch it came from. SetUp collects one for every record
// that RunPartSettings reports, and the tests then pair the typed declaration (Record) with the
// live registry entry that Find returns for it. Record is a borrowed pointer to the unit's own
// row, so that row has to outlive the walk that reported it.
struct PartSetting {
  int32_t Part;
  int32_t Stretch;
  const SettingRecord* Record;
};

// A declaration may take its name from a pointer variable instead of a literal. That variable is
// read at each call, so a lookup uses whatever it holds at that moment.
const char16_t* NameOf(const SettingRecord& R) { return R.Extra && R.Extra->NameFrom ? *R.Extra->NameFrom : R.Name; }

// Each test starts with the declarations of both parts already run and listed in All. A test
// filters that list by kind, looks the entry up in the registry, and compares tallies with tables
// typed in the test.
class SecondPartSettingsTest : public DeclarationTest {
 protected:
  void SetUp() override {
    DeclarationTest::SetUp();
    // Part 1 is walked before part 2, and All keeps the order of the walk.
    // TellingRowsOfTheDefaults depends on this, because it reads distances between list positions
    // as distances between declarations.
    for (int32_t Part = 1; Part <= 2; ++Part) {
      RunPartSettings(Part, [this, Part](const DeclarationUnit& U, const SettingRecord& R) {
        All.push_back({Part, U.Stretch, &R});
      });
    }
  }
  // Goes through NameOf rather than R.Name, otherwise the settings whose name lies in a variable
  // would be looked up under the wrong text.
  static SettingEntry* Find(const SettingRecord& R) { return GetSettingsRegistry().FindByName(NameOf(R)); }
  // The kinds that carry a default of their own and are tallied together. Bool and Text are left
  // out on purpose: each has its own test at the end, and adding them here would shift the typed
  // counts.
  static bool IsDefaultKind(SettingDeclarationKind K) {
    return K == SettingDeclarationKind::Int || K == SettingDeclarationKind::IntEntry ||
           K == SettingDeclarationKind::IntEntryPointer || K == SettingDeclarationKind::Float ||
           K == SettingDeclarationKind::FloatValuePointer || K == SettingDeclarationKind::String;
  }
  static bool IsBindKind(SettingDeclarationKind K) {
    return K == SettingDeclarationKind::BindInt || K == SettingDeclarationKind::BindFloat ||
           K == SettingDeclarationKind::BindBool || K == SettingDeclarationKind::BindString;
  }
  // The second part's declarations of one family.
  std::vector<const PartSetting*> Second(bool (*Family)(SettingDeclarationKind)) const {
    std::vector<const PartSetting*> Result;
    for (const PartSetting& S : All) {
      // The result points into All and keeps its order. The pointers hold only as long as All is
      // not appended to, which is the case once SetUp has returned.
      if (S.Part == 2 && Family(S.Record->Kind)) Result.push_back(&S);
    }
    return Result;
  }
  // Gives the kind number used as key in the typed tables: 0 int32, 1 float, 2 bool, and 3 for the
  // rest, which is where strings land. BoundVariablesPerStretch also uses it as an array index, so
  // it has to stay within 0 to 3.
  static int32_t KindColumn(const SettingEntry& E) {
    switch (E.GetKind()) {
      case SettingKind::Int32: return 0;
      case SettingKind::Float: return 1;
      case SettingKind::Bool: return 2;
      default: return 3;
    }
  }
  // "Zero" depends on the kind: false for a bool and the empty text for a string, so that all four
  // kinds can be added up in one column.
  static bool IsZero(const SettingEntry& E) {
    switch (E.GetKind()) {
      case SettingKind::Int32: return E.GetInt() == 0;
      case SettingKind::Float: return E.GetFloat() == 0.0f;
      case SettingKind::Bool: return !E.GetBool();
      default: return E.GetText().IsEmpty();
    }
  }

  // Filled in SetUp only; growing it later would invalidate the pointers that Second hands out.
  std::vector<PartSetting> All;
};

// The expected figures add up to 1,643: the 1,641 declarations counted at the end, plus one extra
// registration for each of the two settings declared together with a callback. A change to one
// figure therefore has to be matched in the others.
TEST_F(SecondPartSettingsTest, RegistrationsByOperationOverBothParts) {
  // Operation -> registrations: 1,628 declarations make 1,630 (the two
  // settings declared with their callbacks make two each). The thirteen
  // RegisteredSetting::Construct commands come on top of the 47 of
  // operation 18.
  const std::map<int32_t, int32_t> Expected = {
      {0, 26},  {1, 2},   {2, 153}, {3, 578}, {4, 1},   {5, 1},   {6, 183}, {7, 524},
      {8, 24},  {11, 15}, {14, 2},  {15, 14}, {16, 9},  {17, 11}, {18, 47 + 13}, {19, 40}};
  std::map<int32_t, int32_t> Found;
  int32_t Declarations = 0, Construct = 0;
  for (const PartSetting& S : All) {
    const SettingRecord& R = *S.Record;
    ++Declarations;
    // A bare callback is tallied under operation 11 by its kind alone, and the loop moves on
    // before the name lookup, whose assertion expects an entry for the record.
    if (R.Kind == SettingDeclarationKind::ChangeCallback) {
      ++Found[11];
      continue;
    }
    // There is no continue here: the record adds one to operation 11 and then goes on to be
    // counted once more under its entry's own operation.
    if (R.Kind == SettingDeclarationKind::SettingWithCallback) ++Found[11];
    // Tells the thirteen Construct commands from other Registered records by name: not empty, and
    // without ".Registered" in it. They are counted here in addition to their operation, so the 60
    // expected for operation 18 includes them.
    if (R.Kind == SettingDeclarationKind::Registered && R.Name[0] &&
        std::u16string(R.Name).find(u".Registered") == std::u16string::npos) {
      ++Construct;
    }
    SettingEntry* Entry = Find(R);
    ASSERT_NE(Entry, nullptr) << Narrow(String(NameOf(R)));
    ++Found[Entry->GetRegistrationSlot()];
  }
  EXPECT_EQ(Found, Expected);
  EXPECT_EQ(Construct, 13);
  EXPECT_EQ(Declarations, 1628 + 13);
}

// Each kind's flag rows add up to its number of declarations, for example 5 + 1 + 1 + 1 = 8
// strings. Flags are compared as whole values, so 0x21 has a row of its own and is not counted
// under 0x20 or 0x01.
TEST_F(SecondPartSettingsTest, DefaultsByKindStorageFormAndFlags) {
  // kind -> {declarations, SettingHolder, SettingEntryHolder, entry pointer only, value pointer only}
  const std::map<int32_t, std::array<int32_t, 5>> Forms = {
      {0, {330, 326, 2, 2, 0}}, {1, {111, 107, 0, 0, 4}}, {3, {8, 8, 0, 0, 0}}};
  const std::map<std::pair<int32_t, uint32_t>, int32_t> Flags = {
      {{0, 0}, 196}, {{0, 1}, 39},  {{0, 4}, 35}, {{0, 0x20}, 24}, {{0, 0x21}, 1}, {{0, 0x24}, 8},
      {{0, 0x40}, 10}, {{0, 0x60}, 9}, {{0, 0x80}, 8},
      {{1, 0}, 54},  {{1, 1}, 6},   {{1, 4}, 6},  {{1, 0x20}, 17}, {{1, 0x21}, 5}, {{1, 0x40}, 11},
      {{1, 0x60}, 11}, {{1, 0x80}, 1},
      {{3, 0}, 5},   {{3, 1}, 1},   {{3, 4}, 1},  {{3, 0x40}, 1}};
  std::map<int32_t, std::array<int32_t, 5>> FoundForms;
  std::map<std::pair<int32_t, uint32_t>, int32_t> FoundFlags;
  std::map<int32_t, int32_t> Slots;
  int32_t EmptyHelp = 0;
  for (const PartSetting* S : Second(&IsDefaultKind)) {
    const SettingRecord& R = *S->Record;
    SettingEntry* Entry = Find(R);
    ASSERT_NE(Entry, nullptr);
    // A kind met for the first time gets an array of zeros from the map, so the increments below
    // need no set-up.
    std::array<int32_t, 5>& Row = FoundForms[KindColumn(*Entry)];
    ++Row[0];
    switch (R.Kind) {
      case SettingDeclarationKind::IntEntry: ++Row[2]; break;
      case SettingDeclarationKind::IntEntryPointer:
        ++Row[3];
        // Holder is here the address of a global entry pointer, which must already point to the
        // entry the registry finds by name.
        EXPECT_EQ(*static_cast<SettingEntry**>(R.Holder), Entry);
        break;
      case SettingDeclarationKind::FloatValuePointer:
        ++Row[4];
        // Readable through the global at once, though nothing keeps the entry.
        EXPECT_EQ(*static_cast<float**>(R.Holder), Entry->GetFloatPointer());
        break;
      default: ++Row[1]; break;
    }
    ++FoundFlags[{KindColumn(*Entry), Entry->GetFlags()}];
    ++Slots[Entry->GetRegistrationSlot()];
    EmptyHelp += Entry->GetHelp()[0] == 0;
  }
  EXPECT_EQ(FoundForms, Forms);
  EXPECT_EQ(FoundFlags, Flags);
  // Storage form does not affect the operation: the 330 int32 settings all went through 3, the 111
  // floats through 2 and the 8 strings through 0.
  EXPECT_EQ(Slots, (std::map<int32_t, int32_t>{{3, 330}, {2, 111}, {0, 8}}));
  EXPECT_EQ(EmptyHelp, 11);
}

// The groups are disjoint and cover every default. The 319 literal int32 values and 11 read from
// variables make 330, the 21 zero and 90 other floats make 111, and seven strings plus the module
// constant make 8.
TEST_F(SecondPartSettingsTest, DefaultValuesAndPlacement) {
  const std::map<int32_t, int32_t> ExpectedInts = {
      {0, 154},     {1, 93},  {3, 10},  {5, 10},  {-1, 7},   {2, 5},   {10, 5},   {8, 4},   {16, 3},
      {128, 3},     {4, 2},   {30, 2},  {50, 2},  {100, 2},  {512, 2}, {1024, 2}, {10485760, 2},
      {6, 1},       {14, 1},  {32, 1},  {120, 1}, {200, 1},  {256, 1}, {360, 1},  {720, 1},  {8192, 1},
      {32767, 1},   {100000000, 1}};
  std::map<int32_t, int32_t> Ints;
  int32_t FromVariables = 0, FromZeroVariables = 0, FloatZero = 0;
  std::map<float, int32_t> Configured;
  std::map<int32_t, int32_t> PerStretch;
  std::vector<std::u16string> Strings;
  for (const PartSetting* S : Second(&IsDefaultKind)) {
    const SettingRecord& R = *S->Record;
    SettingEntry* Entry = Find(R);
    ++PerStretch[S->Stretch];
    if (Entry->GetKind() == SettingKind::Int32) {
      // These are kept out of Ints, whose table lists literals only. The comparison reads the
      // variable now, so it holds only while nothing has changed it since the declaration ran.
      if (R.IntDefaultFrom) {
        // Read from the module variable when the declaration ran.
        ++FromVariables;
        FromZeroVariables += *R.IntDefaultFrom == 0;
        EXPECT_EQ(Entry->GetInt(), *R.IntDefaultFrom);
      } else {
        EXPECT_EQ(Entry->GetInt(), R.IntDefault);
        ++Ints[Entry->GetInt()];
      }
    } else if (Entry->GetKind() == SettingKind::Float) {
      if (Entry->GetFloat() == 0.0f) {
        ++FloatZero;
      } else {
        // The exact float is the map key. No tolerance is needed, since equal constants give equal
        // keys.
        ++Configured[Entry->GetFloat()];
      }
    } else if (!(R.Extra && R.Extra->StringStorage)) {  // the constant: below
      Strings.push_back(Text(Entry->GetText()));
    }
  }
  EXPECT_EQ(Ints, ExpectedInts);
  EXPECT_EQ(FromVariables, 11);
  EXPECT_EQ(FromZeroVariables, 4);
  EXPECT_EQ(FloatZero, 21);
  EXPECT_EQ(Configured.size(), 38u);
  int32_t MostShared = 0, Total = 0;
  for (const auto& [Value, Count] : Configured) {
    MostShared = std::max(MostShared, Count);
    Total += Count;
  }
  EXPECT_EQ(Total, 90);
  EXPECT_EQ(MostShared, 20);
  // Eight of the values also serve the first part, the most shared among them.
  std::map<float, int32_t> FirstPart;
  for (const PartSetting& S : All) {
    if (S.Part == 1 && S.Record->Kind == SettingDeclarationKind::Float && S.Record->FloatDefault != 0.0f) {
      ++FirstPart[S.Record->FloatDefault];
    }
  }
  int32_t Shared = 0;
  for (const auto& [Value, Count] : Configured) {
    // Testing with count first means the index below finds an existing key and never inserts one.
    // The value used 20 times here is used 14 times in the first part.
    if (FirstPart.count(Value)) {
      ++Shared;
      if (Count == 20) {
        EXPECT_EQ(FirstPart[Value], 14);
      }
    }
  }
  EXPECT_EQ(Shared, 8);
  // Strings besides the module constant: five empty, a nine-character
  // literal and a three-character one widened from 8 bits.
  std::map<size_t, int32_t> Lengths;
  for (const std::u16string& S : Strings) ++Lengths[S.size()];
  EXPECT_EQ(Lengths, (std::map<size_t, int32_t>{{0, 5}, {3, 1}, {9, 1}}));
  // Eleven stretches: one with 378, then 30, 16 and 10.
  std::vector<int32_t> Sizes;
  for (const auto& [Stretch, Count] : PerStretch) Sizes.push_back(Count);
  std::sort(Sizes.rbegin(), Sizes.rend());
  // This has to be an assertion that stops the test, because the next line steps four elements
  // into the list.
  ASSERT_EQ(Sizes.size(), 11u);
  EXPECT_EQ(std::vector<int32_t>(Sizes.begin(), Sizes.begin() + 4), (std::vector<int32_t>{378, 30, 16, 10}));
}

TEST_F(SecondPartSettingsTest, TellingRowsOfTheDefaults) {
  // In declaration order: the settings with flags 0x80 stand together (eight
  // int32 with default 3 and one float) and share one help text; the two
  // with default 10485760 have the empty help; 360 and 720 are neighbours
  // with flags 0x20.
  std::vector<const PartSetting*> Defaults = Second(&IsDefaultKind);
  std::vector<size_t> Eighty, Big, Neighbours;
  // Positions count default declarations only, so a bound variable declared in between would not
  // show up as a gap.
  for (size_t i = 0; i < Defaults.size(); ++i) {
    SettingEntry* Entry = Find(*Defaults[i]->Record);
    if (Entry->GetFlags() == 0x80) Eighty.push_back(i);
    if (Entry->GetKind() == SettingKind::Int32 && Entry->GetInt() == 10485760) Big.push_back(i);
    if (Entry->GetKind() == SettingKind::Int32 && (Entry->GetInt() == 360 || Entry->GetInt() == 720)) {
      Neighbours.push_back(i);
      EXPECT_EQ(Entry->GetFlags(), 0x20u);
    }
  }
  ASSERT_EQ(Eighty.size(), 9u);
  // The positions are collected in rising order, so nine of them spanning a distance of 8 can have
  // no other default between them.
  EXPECT_EQ(Eighty.back() - Eighty.front(), 8u);
  int32_t Ints = 0;
  for (size_t i : Eighty) {
    SettingEntry* Entry = Find(*Defaults[i]->Record);
    EXPECT_EQ(Defaults[i]->Record->Help, Defaults[Eighty.front()]->Record->Help);
    EXPECT_NE(Entry->GetHelp()[0], 0);
    if (Entry->GetKind() == SettingKind::Int32) {
      ++Ints;
      EXPECT_EQ(Entry->GetInt(), 3);
    }
  }
  EXPECT_EQ(Ints, 8);
  ASSERT_EQ(Big.size(), 2u);
  for (size_t i : Big) EXPECT_EQ(Find(*Defaults[i]->Record)->GetHelp()[0], 0);
  ASSERT_EQ(Neighbours.size(), 2u);
  // Only adjacency is checked; the test does not say which of the two values comes first.
  EXPECT_EQ(Neighbours[1] - Neighbours[0], 1u);
}

TEST_F(SecondPartSettingsTest, WidenedAndConstantDefaults) {
  for (const PartSetting* S : Second(&IsDefaultKind)) {
    const SettingRecord& R = *S->Record;
    if (!R.Extra) continue;
    SettingEntry* Entry = Find(R);
    if (R.Extra->NarrowDefault) {
      // Every byte below 0x80 became one code unit.
      EXPECT_EQ(R.Extra->NarrowCount, 4);
      const std::string Narrowed = Narrow(Entry->GetText());
      EXPECT_EQ(Narrowed, std::string(R.Extra->NarrowDefault));
      EXPECT_EQ(Entry->GetFlags(), 0x40u);
    } else if (R.Extra->StringStorage) {
      // The empty name's text, given by address; the registry keeps its own copy.
      String& Constant = *static_cast<String*>(R.Extra->StringStorage);
      EXPECT_EQ(Text(Constant), Text(InternedName().ToString()));
      EXPECT_EQ(Text(Entry->GetText()), Text(Constant));
      // The module's string is changed to show that the entry does not follow it, then put back,
      // because it is a global that outlives this test. The copy is needed since Constant is a
      // reference to that global.
      const String Before = Constant;
      Constant = u"changed";
      EXPECT_EQ(Text(Entry->GetText()), Text(Before));
      Constant = Before;
      EXPECT_EQ(Entry->GetFlags(), 0x1u);
    }
  }
}

// The first four columns split the declarations by kind and add up to 370 (251 int32, 112 float, 6
// bool, 1 string). The last two overlap them: an int32 that is zero and has flags counts in three
// columns.
TEST_F(SecondPartSettingsTest, BoundVariablesPerStretch) {
  // stretch: int32, float, bool, String, zero at load, flags not 0
  const std::map<int32_t, std::array<int32_t, 6>> Expected = {
      {7, {223, 106, 6, 1, 138, 46}}, {8, {7, 6, 0, 0, 3, 0}},  {23, {1, 0, 0, 0, 1, 0}},
      {27, {1, 0, 0, 0, 1, 0}},       {29, {10, 0, 0, 0, 4, 0}}, {34, {9, 0, 0, 0, 1, 1}}};
  const std::map<std::pair<int32_t, uint32_t>, int32_t> Flags = {
      {{0, 0}, 209}, {{0, 1}, 7}, {{0, 4}, 9}, {{0, 32}, 12}, {{0, 36}, 2}, {{0, 64}, 10}, {{0, 96}, 2},
      {{1, 0}, 107}, {{1, 1}, 2}, {{1, 64}, 1}, {{1, 96}, 2}, {{2, 0}, 6},  {{3, 0}, 1}};
  std::map<int32_t, std::array<int32_t, 6>> Found;
  std::map<std::pair<int32_t, uint32_t>, int32_t> FoundFlags;
  std::map<int32_t, int32_t> Zeros, EmptyHelp, Slots;
  std::set<std::u16string> Names;
  for (const PartSetting* S : Second(&IsBindKind)) {
    SettingEntry* Entry = Find(*S->Record);
    ASSERT_NE(Entry, nullptr);
    const int32_t Kind = KindColumn(*Entry);
    std::array<int32_t, 6>& Row = Found[S->Stretch];
    ++Row[size_t(Kind)];
    Row[4] += IsZero(*Entry);
    Row[5] += Entry->GetFlags() != 0;
    ++FoundFlags[{Kind, Entry->GetFlags()}];
    Zeros[Kind] += IsZero(*Entry);
    // Adding false still creates the key, which is why the expected map has to list {3, 0} for the
    // string kind.
    EmptyHelp[Kind] += Entry->GetHelp()[0] == 0;
    ++Slots[Entry->GetRegistrationSlot()];
    Names.insert(Entry->GetName());
  }
  EXPECT_EQ(Found, Expected);
  EXPECT_EQ(FoundFlags, Flags);
  EXPECT_EQ(Zeros, (std::map<int32_t, int32_t>{{0, 114}, {1, 29}, {2, 4}, {3, 1}}));
  EXPECT_EQ(EmptyHelp, (std::map<int32_t, int32_t>{{0, 11}, {1, 14}, {2, 1}, {3, 0}}));
  EXPECT_EQ(Slots, (std::map<int32_t, int32_t>{{7, 251}, {6, 112}, {8, 6}, {5, 1}}));
  EXPECT_EQ(Names.size(), 370u);  // no name serves two registrations
}

TEST_F(SecondPartSettingsTest, TheSecondPartsBindingShapes) {
  // Grouping by function address shows which entries share a callback, and grouping by variable
  // address shows which names are bound to the same float.
  std::map<void (*)(SettingEntry&), std::vector<const PartSetting*>> ByCallback;
  std::map<const float*, std::vector<SettingEntry*>> FloatAliases;
  int32_t FromGlobals = 0, Formatted = 0, StringsSeen = 0;
  for (const PartSetting* S : Second(&IsBindKind)) {
    const SettingRecord& R = *S->Record;
    SettingEntry* Entry = Find(R);
    if (R.Extra && R.Extra->EntryCallback) ByCallback[R.Extra->EntryCallback].push_back(S);
    if (R.Extra && R.Extra->NameFrom) {
      ++FromGlobals;
      EXPECT_EQ(S->Stretch, 7);
      EXPECT_EQ(std::u16string(Entry->GetName()), std::u16string(*R.Extra->NameFrom));
      if (R.Kind == SettingDeclarationKind::BindFloat) {
        // The float's name pointer lies next to the float.
        const auto* Variable = reinterpret_cast<const unsigned char*>(R.FloatVariable);
        // Byte pointers make the difference a number of bytes. With 8-byte pointers the name
        // pointer starts 8 bytes after the float: 4 for the float itself and 4 of padding.
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(R.Extra->NameFrom) - Variable, ptrdiff_t(sizeof(void*)));
      }
    }
    if (R.Extra && R.Extra->HelpForm == SettingHelpForm::Formatted) {
      ++Formatted;
      EXPECT_NE(std::u16string(Entry->GetHelp()).find(u"0.75"), std::u16string::npos);
    }
    if (R.Kind == SettingDeclarationKind::BindString) {
      ++StringsSeen;
      // Empty until assigned; the registry writes the module's variable.
      String* Variable = static_cast<String*>(R.Extra->StringStorage);
      // Has to come before the write below, which fills the same variable.
      EXPECT_TRUE(Entry->GetText().IsEmpty());
      EXPECT_EQ(Entry->GetStringPointer(), Variable);
      ASSERT_TRUE(Entry->SetString(u"assigned", SetByConsole));
      EXPECT_EQ(Text(*Variable), u"assigned");
    }
    if (R.Kind == SettingDeclarationKind::BindFloat && S->Stretch == 8) FloatAliases[R.FloatVariable].push_back(Entry);
  }
  EXPECT_EQ(FromGlobals, 3);
  EXPECT_EQ(Formatted, 1);
  EXPECT_EQ(StringsSeen, 1);
  // Four entries with callbacks: three share one function (flags 64), one
  // has its own (flags 0). Each entry runs the copy it keeps.
  ASSERT_EQ(ByCallback.size(), 2u);
  for (const auto& [Function, Users] : ByCallback) {
    const bool SharedOne = Users.size() == 3;
    EXPECT_TRUE(SharedOne || Users.size() == 1);
    for (const PartSetting* S : Users) {
      SettingEntry* Entry = Find(*S->Record);
      EXPECT_EQ(Entry->GetFlags(), SharedOne ? 64u : 0u);
      // Entries sharing a function also share this counter, so it keeps growing from one user to
      // the next. Only the difference around a single write shows that the callback ran exactly
      // once.
      const int32_t Before = *S->Record->Extra->Runs;
      ASSERT_TRUE(Entry->SetInt(Entry->GetInt() + 1, SetByConsole));
      EXPECT_EQ(*S->Record->Extra->Runs - Before, 1);
    }
    EXPECT_EQ(Users.front()->Record->Extra->Runs, Users.back()->Record->Extra->Runs);
  }
  // One float variable of stretch 8 under two names.
  int32_t Pairs = 0;
  for (auto& [Variable, Entries] : FloatAliases) {
    if (Entries.size() < 2) continue;
    ++Pairs;
    ASSERT_EQ(Entries.size(), 2u);
    EXPECT_NE(*Variable, 0.0f);
    // Written under one name and read under the other, which works only if both entries use the
    // same storage. 6.25 is exact in binary, so plain equality is enough.
    ASSERT_TRUE(Entries[0]->SetFloat(6.25f, SetByConsole));
    EXPECT_EQ(Entries[1]->GetFloat(), 6.25f);
  }
  EXPECT_EQ(Pairs, 1);
}

TEST_F(SecondPartSettingsTest, SettingsOtherCodeReads) {
  // The sprite code reads its variable directly; a write through the
  // registry reaches it.
  SettingEntry* Sprite = nullptr;
  for (const PartSetting* S : Second(&IsBindKind)) {
    // Finds the declaration by the address of its variable, which proves the binding itself and
    // needs no name.
    if (S->Record->IntVariable == &SpriteHostVariable) {
      EXPECT_EQ(S->Stretch, 7);
      Sprite = Find(*S->Record);
    }
  }
  ASSERT_NE(Sprite, nullptr);
  EXPECT_EQ(Sprite->GetFlags(), 0u);
  // The old value is kept and written back after the check, because the variable belongs to the
  // sprite code and not to this test.
  const int32_t Was = SpriteHostVariable;
  EXPECT_NE(Was, 0);
  ASSERT_TRUE(Sprite->SetInt(Was + 4, SetByConsole));
  EXPECT_EQ(SpriteHostVariable, Was + 4);
  Sprite->SetInt(Was, SetByConsole);
  // The effect scripts find their switch by the name the declaration uses.
  SettingEntry* Optimize = GetSettingsRegistry().FindByName(ScriptOptimizeSettingName);
  ASSERT_NE(Optimize, nullptr);
  EXPECT_EQ(Optimize->GetKind(), SettingKind::Int32);
  EXPECT_TRUE(Optimize->IsBound());
  EXPECT_EQ(Optimize->GetInt(), 0);
}

TEST_F(SecondPartSettingsTest, TextDefaultsReadEmptyUntilAssigned) {
  int32_t Seen = 0, Empty = 0;
  for (const PartSetting& S : All) {
    if (S.Record->Kind != SettingDeclarationKind::Text) continue;
    ++Seen;
    SettingEntry* Entry = static_cast<SettingRegistration*>(S.Record->Holder)->GetEntry();
    // Taken from the declaration's own registration object and not by name, so the test also
    // covers what that object holds.
    EXPECT_EQ(Entry->GetKind(), SettingKind::String);
    EXPECT_EQ(Entry->GetRegistrationSlot(), 1);
    // A null default must read as the empty text, and the entry must still accept a value
    // afterwards. The other of the two settings has a literal, which it must return unchanged.
    if (!S.Record->StringDefault) {
      ++Empty;
      EXPECT_TRUE(Entry->GetText().IsEmpty());
      ASSERT_TRUE(Entry->SetString(u"now set", SetByConsole));
      EXPECT_EQ(Text(Entry->GetText()), u"now set");
    } else {
      EXPECT_EQ(Text(Entry->GetText()), std::u16string(S.Record->StringDefault));
    }
  }
  EXPECT_EQ(Seen, 2);
  EXPECT_EQ(Empty, 1);
}

TEST_F(SecondPartSettingsTest, TheBoolSettingHasItsLiveByte) {
  int32_t Seen = 0;
  for (const PartSetting& S : All) {
    if (S.Record->Kind != SettingDeclarationKind::Bool) continue;
    ++Seen;
    EXPECT_EQ(S.Part, 1);
    EXPECT_EQ(S.Stretch, 29);
    auto* Holder = static_cast<SettingHolder<bool>*>(S.Record->Holder);
    SettingEntry* Entry = Holder->GetEntry();
    // Holder and entry share one byte, so the write through the registry below is visible from
    // Holder->Get() with no refresh in between.
    EXPECT_EQ(Holder->GetValuePointer(), Entry->GetBoolPointer());
    EXPECT_TRUE(Holder->Get());
    EXPECT_EQ(Entry->GetRegistrationSlot(), 4);
    ASSERT_TRUE(Entry->SetBool(false, SetByConsole));
    EXPECT_FALSE(Holder->Get());
  }
  // This guards the loop: without it the test would pass even if no Bool declaration were found.
  // The figure matches the single registration expected for operation 4.
  EXPECT_EQ(Seen, 1);
}

}  // namespace
