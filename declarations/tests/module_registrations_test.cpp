// The module registrations of both parts against the inventories typed from
// the catalogue, and the mechanism every registration goes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <typeinfo>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "declarations/common/text_declarations.h"
#include "declarations/tests/declaration_fixture.h"
#include "host/text/text_commands.h"
#include "core/memory.h"
#include "host/text/declared_texts.h"
#include "host/startup/host_steps.h"
#include "host/startup/modules.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/log_capture.h"

namespace {


// ordinal:length and factory letter, as the catalogue lists them.
constexpr const char* FirstPartInventory =
    "1:8O 2:15O 3:12O 4:12O 5:13B 6:16B 7:19O 8:22O 9:17O 10:15O 11:16D 12:9B 13:12O 14:14D 15:19D 16:28O "
    "17:9D 18:25D 19:19D 20:13O 21:19O 22:11O 23:9O 24:15D 25:9O 26:16O 27:18O 28:8O 29:4H 30:4H 31:8D 32:11O "
    "33:9D 34:15B 35:9D 36:5D 37:12D 38:7O 39:10O 40:7O 41:8O 42:8O 43:15O 44:29B 45:9O 46:14D 47:9D 48:7D "
    "49:5D 50:15D 51:11D 52:6D 53:16D 54:18O 55:3O 56:4O 57:11O 58:18O 59:13B 60:9O 61:9O 62:3B 63:10O 64:7D "
    "65:9O 66:14O 67:10O 68:13B 69:16D 70:16O 71:12D 72:16O 73:3D 74:15D 75:15D 76:16O 77:14O 78:24O 79:26D "
    "80:15O 81:19D 82:10O 83:17D 84:7H 85:9O 86:15B 87:13O 88:14D 89:14O 90:12O 91:27O 92:13O 93:15D 94:19B "
    "95:7B 96:21D 97:3B 98:7O 99:22O 100:9D 101:22D 102:32D 103:12O 104:30D 105:10O 106:9D 107:13B 108:5O "
    "109:10H 110:11O 111:13O 112:17O 113:11B";
// Ordinals start again at 1 here, so a row is identified by its part and ordinal together.
constexpr const char* SecondPartInventory =
    "1:23O 2:17O 3:26O 4:31O 5:26O 6:11O 7:12O 8:6O 9:11O 10:4H 11:13D 12:7H 13:20D 14:27D 15:23O 16:15D "
    "17:15O 18:9D 19:20O 20:23O 21:17O 22:7O 23:11O 24:5O 25:9B 26:7B 27:16D 28:13D 29:8O 30:17O 31:25D "
    "32:17B 33:24D 34:25D 35:8B 36:16D 37:19O";

// The ordinal is not kept: row i of a parsed inventory always stands for ordinal i + 1.
struct InventoryRow {
  int32_t Length;
  char Factory;
};

// Turns an inventory string into rows, one for each space-separated token. "1:8O 2:15O" gives {8,
// 'O'} and {15, 'O'}.
std::vector<InventoryRow> ParseModuleInventory(const char* Text) {
  std::vector<InventoryRow> Rows;
  int32_t Ordinal = 0, Length = 0;
  char Factory = 0;
  // The advance to the next token does not depend on what sscanf read, so a malformed token is
  // reported by the checks below and the loop still ends. Such a token pushes whatever the
  // variables last held, which keeps the row count in step with the token count.
  for (const char* At = Text; *At;) {
    const int Read = std::sscanf(At, "%d:%d%c", &Ordinal, &Length, &Factory);
    EXPECT_EQ(Read, 3);
    // Ordinals must run 1, 2, 3 without a gap or repeat. A dropped row in the typed text is thus
    // reported at its own place instead of shifting every later comparison unnoticed.
    EXPECT_EQ(Ordinal, int32_t(Rows.size()) + 1);
    Rows.push_back({Length, Factory});
    while (*At && *At != ' ') ++At;
    while (*At == ' ') ++At;
  }
  return Rows;
}

// The factory letter of a registration's creator, by what it makes.
char FactoryLetterOf(const ModuleRegistration& Entry) {
  // The creator hands over a newly made object, which is owned here and destroyed once its type
  // has been read.
  std::unique_ptr<ModuleInterface> Module(Entry.Creator.Execute());
  // No inventory uses '?', so a creator that makes nothing can never match a row.
  if (!Module) return '?';
  // The cast also accepts classes derived from DefaultModule, whereas the next test accepts only
  // the exact base type. What passes neither of these nor the name test falls through to 'O'.
  if (dynamic_cast<DefaultModule*>(Module.get())) return 'D';
  // typeid on a reference to a polymorphic object gives the type of the object itself, not that of
  // the pointer's declared class.
  const ModuleInterface& Made = *Module;
  if (typeid(Made) == typeid(ModuleInterface)) return 'B';
  // The class is recognised by its name alone. The text name() returns is up to the compiler, so
  // this relies on the identifier appearing in it, and renaming the class would turn every 'H'
  // into 'O'.
  if (std::string(typeid(Made).name()).find("HostSharedModule") != std::string::npos) return 'H';
  return 'O';
}

// The defaults are chosen to fail: a creator that could not be read keeps a null target and a
// reserved word of 1, while the tests expect a non-null target and 0.
struct CreatorFields {
  void* Target = nullptr;
  ModuleFactory Method = nullptr;
  uint64_t Reserved = 1;
};
// Succeeds only when the creator's instance is the callable of this one class. On a mismatch or a
// null instance, Out is left untouched, so the next class can be tried with the same object.
template <ModuleCreatorClass Class>
bool ReadCreatorFields(const ModuleCreator& Creator, CreatorFields& Out) {
  const auto* Instance = dynamic_cast<const ModuleCreatorCallableOf<Class>*>(Creator.GetInstance());
  if (Instance) Out = {Instance->GetTarget(), Instance->GetMethod(), Instance->GetReserved()};
  return Instance != nullptr;
}
// Tries the three classes in turn and stops at the first that fits. A creator of none of them,
// such as one bound to a method, comes back with the defaults.
CreatorFields FieldsOfCreator(const ModuleCreator& Creator) {
  CreatorFields Fields;
  if (!ReadCreatorFields<ModuleCreatorClass::Plain>(Creator, Fields) &&
      !ReadCreatorFields<ModuleCreatorClass::Base>(Creator, Fields)) {
    ReadCreatorFields<ModuleCreatorClass::Variant>(Creator, Fields);
  }
  return Fields;
}

// Counts UTF-16 units up to the terminating zero, which is not included.
int32_t NameLength(const ModuleRegistration& Entry) {
  return int32_t(std::char_traits<char16_t>::length(Entry.GetName()));
}

// Runs every declaration unit in start-up order against a registry holding
// 44 earlier registrations, noting the count where the second part begins.
class ModuleCensusTest : public DeclarationTest {
 protected:
  void SetUp() override {
    DeclarationTest::SetUp();
    // These take indices 0 to 43, so the first part's entries start at index 44 and the index
    // arithmetic in Part depends on this count.
    for (int32_t i = 0; i < 44; ++i) RegisterModuleInto(Registry, LiteralNameKey::FromLiteral(u"Earlier"), &Earlier,
                                                       &CreateDefaultModule, ModuleCreatorClass::Plain);
    // Must come before the units run, since their registrations reach this fixture's registry
    // through this pointer.
    SetDeclarationModuleRegistry(&Registry);
    const DeclarationUnitList List = GetDeclarationUnits();
    for (int32_t i = 0; i < List.Count; ++i) {
      const DeclarationUnit& U = *List.Units[i];
      // Taken before the unit runs, and only for the first unit of part 2. The value is therefore
      // both the end of the first part and the index of the second part's first entry.
      if (U.Part == 2 && CountBeforeSecondPart < 0) CountBeforeSecondPart = Registry.Registrations.GetCount();
      for (int32_t s = 0; s < U.StepCount; ++s) {
        // Host registrations are collected from the declarations, not from the registry, so the
        // tests can compare the resulting entries with an independent source.
        if (U.Steps[s].Kind == DeclarationKind::OtherGlobal &&
            U.Others[U.Steps[s].Row].Kind == OtherGlobalKind::HostModuleRegistration) {
          HostRegistrations.push_back({&U.Others[U.Steps[s].Row], U.Part});
        }
      }
      RunDeclarationUnit(U);
    }
    // The registry dies with the fixture, so the pointer to it must not stay set after the units
    // have run.
    SetDeclarationModuleRegistry(nullptr);
  }

  // Whether the entry is one the host's own routine made on a module global.
  bool IsHostRegistration(const ModuleRegistration& Entry) const {
    // The creator's target is the module global itself, so its address identifies the entry
    // without relying on its name or position.
    const void* Target = FieldsOfCreator(Entry.Creator).Target;
    return std::any_of(HostRegistrations.begin(), HostRegistrations.end(),
                       [&](const HostRegistration& R) { return R.Record->Storage == Target; });
  }

  // The registrations of one part (1 or 2), in link order.
  std::vector<const ModuleRegistration*> Part(int32_t Number) const {
    // Returns pointers into the registry's array. Adding a registration may move that array, so
    // the result must not be held across one.
    std::vector<const ModuleRegistration*> Entries;
    // Both ranges are half open. With 159 entries before the second part, part 1 covers indices 44
    // to 158 and part 2 covers 159 to 195.
    const int32_t First = Number == 1 ? 44 : CountBeforeSecondPart;
    const int32_t Last = Number == 1 ? CountBeforeSecondPart : Registry.Registrations.GetCount();
    for (int32_t i = First; i < Last; ++i) {
      // The GPU program type declarations register one module inside the first
      // part; the host's own registration stands outside the inventory.
      if (Number == 1 && i == 44 + 44) continue;
      // Of the 115 entries in the first range, this and the skip above remove one each. The
      // remaining 113 line up with the inventory, entry k having ordinal k + 1.
      if (IsHostRegistration(Registry.Registrations[i])) continue;
      Entries.push_back(&Registry.Registrations[int32_t(i)]);
    }
    return Entries;
  }

  struct HostRegistration {
    const OtherGlobalRecord* Record;
    int32_t Part;
  };
  // Only its address is used, as the registrant of the 44 earlier entries.
  uint8_t Earlier = 0;
  ModuleRegistry Registry;
  // Negative until a unit of part 2 is reached, which lets SetUp record the count just once.
  int32_t CountBeforeSecondPart = -1;
  std::vector<HostRegistration> HostRegistrations;
};

// 44 earlier registrations, the first part's 113, the GPU declarations' one
// and the host's own registration of the first part (158 + 1 = 159 before
// the second part), then the second part's 37.
TEST_F(ModuleCensusTest, RegistrationCountsAroundTheParts) {
  EXPECT_EQ(CountBeforeSecondPart, 44 + 113 + 1 + 1);
  EXPECT_EQ(Registry.Registrations.GetCount(), 44 + 113 + 1 + 1 + 37);
  EXPECT_EQ(Part(1).size(), 113u);
  EXPECT_EQ(Part(2).size(), 37u);
}

// The one module of the first part that registers through the host's own
// routine: a 12-character name keyed like every registration, the creator
// calling the host's shared module factory on the module's own global.
TEST_F(ModuleCensusTest, TheHostsOwnRegistrationOnAModuleGlobal) {
  // Fatal on failure, because the next line reads element 0.
  ASSERT_EQ(HostRegistrations.size(), 1u);
  const OtherGlobalRecord& Record = *HostRegistrations[0].Record;
  EXPECT_EQ(HostRegistrations[0].Part, 1);
  EXPECT_EQ(Record.Number, 12);
  std::vector<const ModuleRegistration*> Made;
  for (int32_t i = 44; i < CountBeforeSecondPart; ++i) {
    // Walks the registry directly, since Part leaves out the very entry wanted here.
    if (IsHostRegistration(Registry.Registrations[i])) Made.push_back(&Registry.Registrations[i]);
  }
  ASSERT_EQ(Made.size(), 1u);
  const ModuleRegistration& Entry = *Made[0];
  EXPECT_EQ(std::u16string(Entry.GetName()), std::u16string(Record.Text));
  EXPECT_EQ(NameLength(Entry), 12);
  // The name word is the address of the record's text with the literal bit set. This proves that
  // the entry points at that same text, not merely at an equal one.
  EXPECT_EQ(Entry.Name, reinterpret_cast<uint64_t>(Record.Text) | LiteralNameKey::LiteralBit);
  EXPECT_EQ(Entry.Key, HashNameLiteral(Record.Text, 12));
  EXPECT_EQ(Entry.Flag, 1);
  ModuleCreatorClass Class{};
  ASSERT_TRUE(GetModuleCreatorClass(Entry.Creator, Class));
  EXPECT_EQ(int(Class), int(ModuleCreatorClass::Plain));
  const CreatorFields Creator = FieldsOfCreator(Entry.Creator);
  EXPECT_EQ(Creator.Target, Record.Storage);
  EXPECT_EQ(Creator.Method, &CreateHostSharedModule);
  EXPECT_EQ(Creator.Reserved, 0u);
  EXPECT_EQ(FactoryLetterOf(Entry), 'H');
  // Its name is its own: loading it finds this entry.
  for (int32_t Number : {1, 2}) {
    // Part never returns the host's own entry, so any equal name found here would be a real
    // duplicate.
    for (const ModuleRegistration* Other : Part(Number)) {
      EXPECT_NE(std::u16string(Other->GetName()), std::u16string(Record.Text));
    }
  }
  EXPECT_NE(Registry.Load(Record.Text), nullptr);
}

// Walks each part and its inventory side by side, checking name, key, factory letter and creator
// class row by row, then the totals of the letters.
TEST_F(ModuleCensusTest, EveryRegistrationMatchesItsInventoryRow) {
  const struct {
    int32_t Number;
    const char* Inventory;
    // The totals cover each inventory completely: 58 + 37 + 14 + 4 = 113 and 20 + 11 + 4 + 2 = 37.
    std::map<char, int32_t> Totals;
  } Parts[] = {{1, FirstPartInventory, {{'O', 58}, {'D', 37}, {'B', 14}, {'H', 4}}},
               {2, SecondPartInventory, {{'O', 20}, {'D', 11}, {'B', 4}, {'H', 2}}}};
  // Declared outside the loop so that a factory used in both parts is caught as well as one
  // repeated within a part.
  std::set<ModuleFactory> OwnFactories;
  for (const auto& Case : Parts) {
    SCOPED_TRACE(Case.Number);
    const std::vector<InventoryRow> Rows = ParseModuleInventory(Case.Inventory);
    const std::vector<const ModuleRegistration*> Entries = Part(Case.Number);
    // Equal sizes are required before the loop, which indexes both vectors with the same i.
    ASSERT_EQ(Entries.size(), Rows.size());
    std::map<char, int32_t> Totals;
    for (size_t i = 0; i < Rows.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const ModuleRegistration& Entry = *Entries[i];
      EXPECT_EQ(NameLength(Entry), Rows[i].Length);
      EXPECT_NE(Entry.Name & LiteralNameKey::LiteralBit, 0u);
      EXPECT_EQ(Entry.Key, HashNameLiteral(Entry.GetName(), Rows[i].Length));
      EXPECT_EQ(Entry.Flag, 1);
      // OR-ing the three values gives zero only if each of them is zero.
      EXPECT_EQ(Entry.Unused[0] | Entry.Unused[1] | Entry.Unused[2], 0);
      EXPECT_EQ(FactoryLetterOf(Entry), Rows[i].Factory);
      // Counts the letter typed in the inventory, so the totals check the typed text itself. It
      // has to stand before the early continue, or row 22 would be missing from the 58.
      ++Totals[Rows[i].Factory];

      ModuleCreatorClass Class{};
      const bool Known = GetModuleCreatorClass(Entry.Creator, Class);
      if (Case.Number == 1 && i + 1 == 22) {
        EXPECT_FALSE(Known) << "registration 22 holds a bound-method creator";
        continue;
      }
      ASSERT_TRUE(Known);
      // Row 28 has the letter 'O' but a Variant creator, so it is singled out first; by its letter
      // alone it would be expected to be Plain.
      const ModuleCreatorClass Expected = Case.Number == 1 && i + 1 == 28 ? ModuleCreatorClass::Variant
                                          : Rows[i].Factory == 'B'        ? ModuleCreatorClass::Base
                                                                          : ModuleCreatorClass::Plain;
      EXPECT_EQ(int(Class), int(Expected));
      // Every creator class keeps the same fields; the reserved word stays zero.
      const CreatorFields Creator = FieldsOfCreator(Entry.Creator);
      EXPECT_EQ(Creator.Reserved, 0u);
      EXPECT_NE(Creator.Target, nullptr);
      // Only 'O' rows must have a factory of their own. The other letters stand for factories that
      // many registrations share.
      if (Rows[i].Factory == 'O') {
        EXPECT_TRUE(OwnFactories.insert(Creator.Method).second);
      }
    }
    EXPECT_EQ(Totals, Case.Totals);
  }
  // One own factory per O row of both parts but registration 22's.
  EXPECT_EQ(OwnFactories.size(), 77u);
}

// Measures the registered names without consulting the inventories, so it is a second, separately
// typed check. The pair {3, 4} of part 1, for example, stands for the names at ordinals 55, 62, 73
// and 97.
TEST_F(ModuleCensusTest, NameLengthHistograms) {
  const struct {
    int32_t Number;
    std::map<int32_t, int32_t> Histogram;
  } Parts[] = {
      {1, {{3, 4}, {4, 3}, {5, 3}, {6, 1}, {7, 7}, {8, 5}, {9, 14}, {10, 6}, {11, 6}, {12, 7}, {13, 8}, {14, 6},
           {15, 11}, {16, 8}, {17, 3}, {18, 3}, {19, 6}, {21, 1}, {22, 3}, {24, 1}, {25, 1}, {26, 1}, {27, 1},
           {28, 1}, {29, 1}, {30, 1}, {32, 1}}},
      {2, {{4, 1}, {5, 1}, {6, 1}, {12, 1}, {19, 1}, {24, 1}, {27, 1}, {31, 1}, {7, 3}, {8, 2}, {9, 2}, {11, 3},
           {13, 2}, {15, 2}, {16, 2}, {17, 4}, {20, 2}, {23, 3}, {25, 2}, {26, 2}}}};
  for (const auto& Case : Parts) {
    std::map<int32_t, int32_t> Histogram;
    for (const ModuleRegistration* Entry : Part(Case.Number)) ++Histogram[NameLength(*Entry)];
    EXPECT_EQ(Histogram, Case.Histogram) << "part " << Case.Number;
  }
}

TEST_F(ModuleCensusTest, PinnedRegistrationsCarryTheNamesStartUpLoads) {
  const struct {
    // Ordinals count from 1 within the part, as in the inventories.
    int32_t Number, Ordinal;
    const char16_t* Name;
  } Pinned[] = {{1, 29, HostModuleNames::Core},          {1, 32, HostModuleNames::Platform},
                {1, 39, HostModuleNames::AssetIndex},    {1, 63, HostModuleNames::RenderCore},
                {1, 65, HostModuleNames::Rendering},     {1, 69, HostModuleNames::ShaderLibrary},
                {1, 92, HostModuleNames::MaterialCache}, {1, 98, HostModuleNames::Objects},
                {1, 99, HostModuleNames::ApplicationFramework}, {1, 108, HostModuleNames::Tasks},
                {1, 110, HostModuleNames::Network},      {2, 9, HostModuleNames::MediaPlayer},
                {2, 12, HostModuleNames::Physics},       {2, 15, HostModuleNames::AudioMixer},
                {2, 23, HostModuleNames::ScriptState},
                // Names other declarations hold too (host/text/declared_texts.h).
                {1, 55, SharedModuleNames::Gui},         {2, 18, SharedModuleNames::AudioCore},
                {2, 19, SharedModuleNames::NavigationAndPathing}, {2, 27, SharedModuleNames::SequenceEditorUi}};
  for (const auto& Row : Pinned) {
    // The vector Part returns is gone after this statement, but the entry it pointed to belongs to
    // the registry, so the reference stays valid.
    const ModuleRegistration& Entry = *Part(Row.Number)[size_t(Row.Ordinal - 1)];
    EXPECT_EQ(std::u16string(Entry.GetName()), std::u16string(Row.Name)) << Row.Number << ":" << Row.Ordinal;
    EXPECT_NE(Registry.Load(Row.Name), nullptr) << Row.Number << ":" << Row.Ordinal;
  }
  // Names are otherwise distinct, ignoring case.
  std::set<std::u16string> Names;
  // One set serves both parts, so a name repeated across them fails too.
  for (int32_t Number : {1, 2}) {
    for (const ModuleRegistration* Entry : Part(Number)) {
      std::u16string Lower(Entry->GetName());
      // Folds ASCII letters only: 'A' (65) becomes 'a' (97), and all other units stay as they are.
      for (char16_t& C : Lower) C = C >= u'A' && C <= u'Z' ? char16_t(C + 32) : C;
      EXPECT_TRUE(Names.insert(Lower).second);
    }
  }
}

// A module's name is one text other declarations hold too: thirteen
// registrations share theirs with bound settings, display texts,
// wide-string keys and name constants.
TEST_F(ModuleCensusTest, ThirteenRegisteredNamesServeOtherDeclarations) {
  // Maps each registered name to the number of other declarations found with the same text,
  // starting at 0. The comparison is case-sensitive.
  std::map<std::u16string, int32_t> Registered;
  for (int32_t Number : {1, 2}) {
    for (const ModuleRegistration* Entry : Part(Number)) Registered[Entry->GetName()] = 0;
  }
  std::map<std::string, int32_t> ByKind;
  // Counts one use of a registered name, both under the name and under the kind of declaration.
  // Texts that are not module names are ignored.
  auto Note = [&](const char* Kind, const char16_t* Text) {
    // Looking up a null pointer would construct a string from it, which is undefined, so
    // declarations without a text leave here.
    if (!Text) return;
    const auto At = Registered.find(Text);
    if (At == Registered.end()) return;
    ++At->second;
    ++ByKind[Kind];
  };
  const DeclarationUnitList List = GetDeclarationUnits();
  for (int32_t u = 0; u < List.Count; ++u) {
    const DeclarationUnit& U = *List.Units[u];
    // Units with part number 0 belong to neither part and do not count.
    if (!U.Part) continue;
    for (int32_t s = 0; s < U.StepCount; ++s) {
      const int32_t Row = U.Steps[s].Row;
      switch (U.Steps[s].Kind) {
        case DeclarationKind::Setting: Note("setting", U.Settings[Row].Name); break;
        case DeclarationKind::OtherGlobal:
          // The storage may be read as a WideStringKey only for this kind, so the check must come
          // before the cast. SetUp has already run the units by then.
          if (U.Others[Row].Kind == OtherGlobalKind::KeyedText) {
            Note("key", static_cast<const WideStringKey*>(U.Others[Row].Storage)->Text.GetText());
          }
          break;
        case DeclarationKind::Name: {
          const NameDeclaration& N = U.Names[Row];
          // The text is an untyped pointer, and only a name that is not narrow may be read as
          // char16_t.
          if (N.Form == NameForm::Plain && !N.Narrow) Note("name", static_cast<const char16_t*>(N.Text));
          break;
        }
        case DeclarationKind::Text: {
          const TextDeclaration& T = U.Texts[Row];
          if (T.Form == TextForm::Display) Note("display", DisplayOf(T).GetText());
          break;
        }
        default: break;
      }
    }
  }
  // Counts names, while the next check counts uses: 5 + 5 + 4 + 13 = 27 uses fall on 13 names, so
  // some names serve several declarations.
  EXPECT_EQ(std::count_if(Registered.begin(), Registered.end(), [](const auto& R) { return R.second > 0; }), 13);
  EXPECT_EQ(ByKind, (std::map<std::string, int32_t>{{"display", 5}, {"key", 5}, {"name", 4}, {"setting", 13}}));
}

// --- The mechanism --------------------------------------------------------------

class ModuleRegistrationTest : public ::testing::Test {
 protected:
  // The setting is switched off so that the exact capacities checked below do not depend on it. It
  // outlives the fixture, so the previous value is kept for TearDown to put back.
  void SetUp() override { WasQuantizing = SetAllocationQuantization(false); }
  void TearDown() override { SetAllocationQuantization(WasQuantizing); }

  // Returns the index of the new entry, so the first call on an empty registry gives 0.
  int32_t Register(const char16_t* Name, ModuleFactory Factory = &CreateDefaultModule) {
    return RegisterModuleInto(Registry, LiteralNameKey::FromLiteral(Name), &Registrant, Factory,
                              ModuleCreatorClass::Plain);
  }

  bool WasQuantizing = true;
  uint8_t Registrant = 0;
  ModuleRegistry Registry;
};

TEST_F(ModuleRegistrationTest, RegistrationsGrowPastTheInlineEntries) {
  // Sixteen entries fill the inline storage exactly; the next one has to move to the heap.
  for (int32_t i = 0; i < 16; ++i) Register(u"Inline");
  EXPECT_TRUE(Registry.Registrations.UsesInlineStorage());
  EXPECT_EQ(Registry.Registrations.GetCapacity(), 16);
  std::vector<int32_t> Capacities;
  for (int32_t i = 16; i < 258; ++i) {
    const int32_t Before = Registry.Registrations.GetCapacity();
    Register(u"Heap");
    // Notes a capacity only when it changes, so the vector lists the growth steps in order.
    if (Registry.Registrations.GetCapacity() != Before) Capacities.push_back(Registry.Registrations.GetCapacity());
  }
  // Growth happens when entry 17, 40, 72, 116 and 176 is added. The values fit n + 3n/8 + 16 in
  // whole numbers, n being the count needed: 17 + 6 + 16 = 39 and 40 + 15 + 16 = 71. The loop
  // stops at 258 entries, just as the last capacity is full.
  EXPECT_EQ(Capacities, (std::vector<int32_t>{39, 71, 115, 175, 258}));
  EXPECT_FALSE(Registry.Registrations.UsesInlineStorage());
}

// The creator passed in during registration is gone by now, so what is read here must be held by
// the entry itself.
TEST_F(ModuleRegistrationTest, EntryHoldsACloneOfTheTemporaryCreator) {
  Register(u"Cloned");
  const ModuleRegistration& Entry = Registry.Registrations[0];
  ASSERT_TRUE(Entry.Creator.IsBound());
  EXPECT_EQ(Entry.Creator.GetStorageUnits(), 3);
  EXPECT_NE(Entry.Creator.GetHandle(), 0u);
  const CreatorFields Creator = FieldsOfCreator(Entry.Creator);
  EXPECT_EQ(Creator.Target, &Registrant);
  EXPECT_EQ(Creator.Method, &CreateDefaultModule);
  EXPECT_EQ(Creator.Reserved, 0u);
  // Copying the entry's creator keeps its handle.
  const ModuleCreator Copy = Entry.Creator;
  EXPECT_EQ(Copy.GetHandle(), Entry.Creator.GetHandle());
  // The shared factories make a new object on every call.
  std::unique_ptr<ModuleInterface> A(Entry.Creator.Execute()), B(Entry.Creator.Execute());
  EXPECT_NE(A.get(), nullptr);
  // Both objects are alive at this point, so different addresses cannot come from memory being
  // reused.
  EXPECT_NE(A.get(), B.get());
}

TEST_F(ModuleRegistrationTest, CreatorWithoutMemoryStillAppendsAndLoadingFailsCleanly) {
  {
    // The counter's scope ends before the second registration, which therefore allocates normally.
    CountingAllocator Counter;
    // The first entry fits the inline storage, so the allocation that fails is the creator's and
    // not the array's.
    Counter.FailAllocation(1);
    // The entry is appended at index 0 even though its creator stays unbound, so later
    // registrations keep their positions.
    EXPECT_EQ(Register(u"Starved"), 0);
  }
  EXPECT_EQ(Register(u"Fed"), 1);
  EXPECT_FALSE(Registry.Registrations[0].Creator.IsBound());
  EXPECT_TRUE(Registry.Registrations[1].Creator.IsBound());
  LogCapture Log;
  // Loading a name whose entry has no bound creator returns null and logs the reason.
  EXPECT_EQ(Registry.Load(u"Starved"), nullptr);
  // Must hold before back() is called, which is undefined on an empty list.
  ASSERT_FALSE(Log.Texts().empty());
  EXPECT_NE(Log.Texts().back().find(u"has no factory"), std::u16string::npos);
  EXPECT_NE(Registry.Load(u"Fed"), nullptr);
}

// Registration does not replace or reject a repeated name; both entries stay, and loading uses the
// earlier one.
TEST_F(ModuleRegistrationTest, TwoRegistrationsOfOneNameGiveTwoEntriesInLinkOrder) {
  Register(u"Twice", &CreateBaseModule);
  Register(u"Twice", &CreateHostSharedModule);
  ASSERT_EQ(Registry.Registrations.GetCount(), 2);
  EXPECT_EQ(Registry.Registrations[0].Key, Registry.Registrations[1].Key);
  ModuleInterface* Loaded = Registry.Load(u"Twice");
  ASSERT_NE(Loaded, nullptr);
  // The exact type tells the two factories apart: the base factory makes a plain ModuleInterface,
  // the host's shared one a different class.
  EXPECT_TRUE(typeid(*Loaded) == typeid(ModuleInterface));  // the first one's factory
}

// Registers one key through the registrant's constructor, through a creator built by hand and
// through the host's routine, then expects the same name, key and flag in all three entries.
TEST_F(ModuleRegistrationTest, TheThreeFormsGiveTheSameEntry) {
  static ModuleRegistrant Registrant2;
  const LiteralNameKey Key = LiteralNameKey::FromLiteral(u"Formed");
  ModuleRegistrant::Construct(&Registrant2, &Key, &CreateHostSharedModule, &Registry);
  ModuleCreator Holder;
  ModuleCreator::CreateForMethod(Holder, static_cast<void*>(&Registrant2), &CreateHostSharedModule);
  Registry.AddRegistration(Key, Holder);
  // The entry must have its own copy of the creator: destroying the holder leaves the entry bound,
  // as the loop below confirms by executing it.
  Holder.DestroyB();
  EXPECT_FALSE(Holder.IsBound());
  // The host's own routine, on a module global wider than a registrant.
  static uint64_t ModuleGlobal = 0;
  // The routine returns the address of the global it was given, which also becomes the creator's
  // target.
  EXPECT_EQ(RegisterHostModuleGlobal(&ModuleGlobal, &Key, &Registry), &ModuleGlobal);
  ASSERT_EQ(Registry.Registrations.GetCount(), 3);
  for (const ModuleRegistration& Entry : Registry.Registrations) {
    EXPECT_EQ(Entry.Name, Key.Text);
    EXPECT_EQ(Entry.Key, Key.Hash);
    EXPECT_EQ(Entry.Flag, 1);
    EXPECT_TRUE(Entry.Creator.IsBound());
    std::unique_ptr<ModuleInterface> Made(Entry.Creator.Execute());
    EXPECT_NE(Made.get(), nullptr);
    EXPECT_FALSE(dynamic_cast<DefaultModule*>(Made.get()));
  }
  // Only the entries made by the registrant and by the host's routine have their creator class
  // checked; index 1 is the one built by hand.
  for (int32_t i : {0, 2}) {
    ModuleCreatorClass Class{};
    EXPECT_TRUE(GetModuleCreatorClass(Registry.Registrations[i].Creator, Class));
    EXPECT_EQ(int(Class), int(ModuleCreatorClass::Plain));
  }
  EXPECT_EQ(FieldsOfCreator(Registry.Registrations[2].Creator).Target, &ModuleGlobal);
  EXPECT_EQ(FieldsOfCreator(Registry.Registrations[2].Creator).Method, &CreateHostSharedModule);
}

TEST(ModuleNameHash, CoversExactlyTheGivenUnits) {
  const char16_t Name[] = u"AbcDefGhiJklMnoPqrStuVwxYzAbcDef";  // 32 units
  // The key made from a literal hashes its 32 units without the terminating zero.
  EXPECT_EQ(LiteralNameKey::FromLiteral(Name).Hash, HashNameLiteral(Name, 32));
  // A length of 33 takes in the terminating zero, which is still inside the array, and that extra
  // unit must change the hash.
  EXPECT_NE(HashNameLiteral(Name, 32), HashNameLiteral(Name, 33));
  // Three units cover "Abc" and four cover "AbcD", so the length passed in decides what is hashed.
  EXPECT_NE(HashNameLiteral(Name, 3), HashNameLiteral(Name, 4));
}

}  // namespace
