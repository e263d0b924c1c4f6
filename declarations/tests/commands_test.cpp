// Console commands, change callbacks and registered settings of both module
// parts against the tables typed from the catalogue, and what running them
// means: the registry's copy of a command runs the module's function after
// the declaration destroyed its own, a do-nothing command accepts its call,
// callbacks outlive the exit destructors.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/containers/array_storage.h"
#include "declarations/common/setting_declarations.h"
#include "declarations/tests/declaration_fixture.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/log_capture.h"
#include "host/testing/text_testing.h"

namespace {

struct DeclaredCommand {
  int32_t Part;
  int32_t Stretch;
  const SettingRecord* Record;
};

bool IsCommandFamily(SettingDeclarationKind Kind) {
  return Kind == SettingDeclarationKind::Command || Kind == SettingDeclarationKind::ChangeCallback ||
         Kind == SettingDeclarationKind::Registered || Kind == SettingDeclarationKind::ServiceCommand ||
         Kind == SettingDeclarationKind::SettingWithCallback;
}

class CommandsTest : public DeclarationTest {
 protected:
  void SetUp() override {
    DeclarationTest::SetUp();
    for (int32_t Part = 1; Part <= 2; ++Part) {
      RunPartSettings(Part, [this, Part](const DeclarationUnit& U, const SettingRecord& R) {
        if (IsCommandFamily(R.Kind)) Declared.push_back({Part, U.Stretch, &R});
      });
    }
  }

  static SettingEntry* EntryOf(const SettingRecord& R) {
    if (R.Kind == SettingDeclarationKind::Registered) return static_cast<RegisteredSetting*>(R.Holder)->Registration.GetEntry();
    if (R.Kind == SettingDeclarationKind::ChangeCallback) return nullptr;
    return static_cast<SettingRegistration*>(R.Holder)->GetEntry();
  }
  static RegisteredSetting& Registered(const SettingRecord& R) { return *static_cast<RegisteredSetting*>(R.Holder); }

  std::vector<DeclaredCommand> Declared;
};

// (part, operation, what is bound) -> declarations. Bound: F the module's
// function, L a lambda, N the do-nothing function, R a registered setting,
// S the service object, C a change callback in its holder, W a callback
// declared with its setting.
using CommandKey = std::tuple<int32_t, int32_t, char>;

TEST_F(CommandsTest, DeclarationsByOperationAndCallable) {
  const std::map<CommandKey, int32_t> Expected = {
      // First part: the console commands (19: 12; 18: 23; 16, 15: 1; 14: 2;
      // 11: 5), the eleven display-help commands of operation 15 and the six
      // registered settings made by Construct.
      {{1, 19, 'F'}, 11}, {{1, 19, 'N'}, 1}, {{1, 18, 'F'}, 19}, {{1, 18, 'L'}, 1}, {{1, 18, 'R'}, 8},
      {{1, 18, 'S'}, 1},  {{1, 16, 'F'}, 1}, {{1, 15, 'F'}, 12}, {{1, 14, 'F'}, 2}, {{1, 11, 'C'}, 5},
      // Second part: 19: 25 + 3; 18: 16 (3 do nothing) + 1 + 7 in place
      // and 7 by Construct; 17: 11 (2 do nothing); 16: 5 + 3; 15: 2; 11: 8 + 2.
      {{2, 19, 'F'}, 25}, {{2, 19, 'L'}, 3}, {{2, 18, 'F'}, 13}, {{2, 18, 'N'}, 3}, {{2, 18, 'L'}, 1},
      {{2, 18, 'R'}, 14}, {{2, 17, 'F'}, 9},  {{2, 17, 'N'}, 2}, {{2, 16, 'F'}, 5},  {{2, 16, 'L'}, 3},
      {{2, 15, 'F'}, 2},  {{2, 11, 'C'}, 8},  {{2, 11, 'W'}, 2}};
  std::map<CommandKey, int32_t> Found;
  std::map<int32_t, int32_t> FlagsOne, EmptyHelp;
  for (const DeclaredCommand& D : Declared) {
    const SettingRecord& R = *D.Record;
    char Bound = 'F';
    int32_t Operation = R.Extra ? R.Extra->Operation : 0;
    switch (R.Kind) {
      case SettingDeclarationKind::Registered: Bound = 'R'; Operation = 18; break;
      case SettingDeclarationKind::ServiceCommand: Bound = 'S'; Operation = 18; break;
      case SettingDeclarationKind::ChangeCallback: Bound = 'C'; break;
      case SettingDeclarationKind::SettingWithCallback: Bound = 'W'; break;
      default:
        Bound = R.Extra->Callable == CommandCallableForm::Lambda ? 'L'
                : R.Extra->Callable == CommandCallableForm::DoNothing ? 'N' : 'F';
        break;
    }
    ++Found[{D.Part, Operation, Bound}];
    if (SettingEntry* Entry = EntryOf(R); Entry && Bound != 'W') {
      EXPECT_TRUE(Entry->IsCommand());
      EXPECT_EQ(Entry->GetRegistrationSlot(), Operation) << Narrow(String(Entry->GetName()));
      FlagsOne[D.Part] += Entry->GetFlags() == 1;
      EmptyHelp[D.Part] += Entry->GetHelp()[0] == 0;
    }
  }
  EXPECT_EQ(Found, Expected);
  // Flag 1: one command of 18 and one of 19 in the first part, three of
  // each in the second; the shared empty help: four commands of the second.
  EXPECT_EQ(FlagsOne, (std::map<int32_t, int32_t>{{1, 2}, {2, 6}}));
  EXPECT_EQ(EmptyHelp, (std::map<int32_t, int32_t>{{1, 0}, {2, 4}}));
}

TEST_F(CommandsTest, RegisteredSettingsKeepTheirNumbersAndAnExactNameCopy) {
  // (part, stretch, Value, Second, Third, Flag, name length with its
  // terminator or 0 where the catalogue leaves it open) -> declarations
  using Row = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>;
  const std::map<Row, int32_t> Expected = {
      // Built in place by the console-command declarations.
      {{1, 64, 2048, 0, 0, 1, 40}, 1}, {{1, 64, 1024, 0, 512, 1, 41}, 1},
      {{2, 7, 2048, 512, 0, 1, 40}, 1}, {{2, 7, 1024, 0, 512, 1, 57}, 1}, {{2, 7, 1024, 0, 512, 1, 43}, 2},
      {{2, 7, 1024, 0, 512, 1, 50}, 2}, {{2, 7, 2048, 0, 0, 1, 48}, 1},
      // Made by Construct.
      {{1, 61, 1024, 0, 512, 2, 0}, 1}, {{1, 61, 1024, 512, 512, 1, 0}, 1}, {{1, 61, 0, 0, -1, 1, 0}, 2},
      {{1, 61, 0, 512, -1, 1, 0}, 2},
      {{2, 7, 1024, 0, 512, 1, 0}, 4}, {{2, 7, 1024, 512, 512, 1, 0}, 1}, {{2, 7, 0, 0, -1, 1, 0}, 2}};
  std::map<Row, int32_t> Found;
  for (const DeclaredCommand& D : Declared) {
    if (D.Record->Kind != SettingDeclarationKind::Registered) continue;
    RegisteredSetting& Setting = Registered(*D.Record);
    SettingEntry* Entry = Setting.Registration.GetEntry();
    ASSERT_NE(Entry, nullptr);
    const std::u16string Name = Entry->GetName();
    // The Name holds the text and its terminator in a block of exactly that
    // size (as the allocator quantises it).
    ASSERT_EQ(Setting.Name.GetCharArray().GetCount(), int32_t(Name.size()) + 1);
    EXPECT_EQ(Setting.Name.GetCharArray().GetCapacity(), detail::ExactCapacity(int32_t(Name.size()) + 1, sizeof(char16_t)));
    EXPECT_EQ(Text(Setting.Name), Name);
    // Only the settings built in place have their name lengths fixed; the
    // module names them so.
    const bool InPlace = Name.find(u".Registered") != std::u16string::npos;
    const int32_t Length = InPlace ? int32_t(Name.size()) + 1 : 0;
    ++Found[{D.Part, D.Stretch, Setting.FirstNumber, Setting.SecondNumber, Setting.ThirdNumber, Setting.FlagByte, Length}];
  }
  EXPECT_EQ(Found, Expected);
}

TEST_F(CommandsTest, EveryCommandRunsThroughTheRegistrysCopy) {
  // The declarations destroyed their callables; the registry's copies call
  // the modules' functions and lambdas, once per run. The do-nothing ones
  // accept the call and change nothing.
  const DynArray<String> NoArguments;
  int32_t Ran = 0;
  for (const DeclaredCommand& D : Declared) {
    const SettingRecord& R = *D.Record;
    if (R.Kind != SettingDeclarationKind::Command) continue;
    SettingEntry* Entry = EntryOf(R);
    const int32_t Before = *R.Extra->Runs;
    EXPECT_TRUE(Entry->Execute(SettingCommandArgs{})) << Narrow(String(Entry->GetName()));
    const int32_t Expected = R.Extra->Callable == CommandCallableForm::DoNothing ? 0 : 1;
    EXPECT_EQ(*R.Extra->Runs - Before, Expected) << Narrow(String(Entry->GetName()));
    ++Ran;
  }
  // First part 12 + 20 + 1 + 12 + 2, second part 28 + 17 + 11 + 8 + 2.
  EXPECT_EQ(Ran, 47 + 66);
}

TEST_F(CommandsTest, ChangeCallbacksRunOnWritesAndOutliveTheExitDestructors) {
  std::vector<std::pair<uint64_t, int32_t*>> Callbacks;
  SettingEntry* AnySetting = nullptr;
  for (const DeclaredCommand& D : Declared) {
    const SettingRecord& R = *D.Record;
    if (R.Kind == SettingDeclarationKind::ChangeCallback) {
      Callbacks.push_back({static_cast<ChangeCallbackHolder*>(R.Holder)->GetHandle(), R.Extra->Runs});
    } else if (R.Kind == SettingDeclarationKind::SettingWithCallback) {
      Callbacks.push_back({*R.Extra->OutHandle, R.Extra->Runs});
      AnySetting = EntryOf(R);
    }
  }
  ASSERT_EQ(Callbacks.size(), 15u);
  ASSERT_NE(AnySetting, nullptr);
  std::vector<int32_t> Before;
  std::set<uint64_t> Handles;
  for (const auto& [Handle, Runs] : Callbacks) {
    EXPECT_TRUE(GetSettingsRegistry().HasCallback(Handle));
    Handles.insert(Handle);
    Before.push_back(*Runs);
  }
  EXPECT_EQ(Handles.size(), 15u);
  ASSERT_TRUE(AnySetting->SetInt(AnySetting->GetInt() + 1, SetByConsole));
  for (size_t i = 0; i < Callbacks.size(); ++i) EXPECT_GE(*Callbacks[i].second - Before[i], 1) << i;
  RunExitJournal();
  for (const auto& [Handle, Runs] : Callbacks) EXPECT_TRUE(GetSettingsRegistry().HasCallback(Handle));
  OpenExitJournal();
}

TEST_F(CommandsTest, ASettingDeclaredWithItsCallbackRunsItsLambda) {
  int32_t Seen = 0;
  for (const DeclaredCommand& D : Declared) {
    const SettingRecord& R = *D.Record;
    if (R.Kind != SettingDeclarationKind::SettingWithCallback) continue;
    ++Seen;
    SettingEntry* Entry = EntryOf(R);
    ASSERT_NE(Entry, nullptr);
    // Operation 7 binds the module variable; operation 3 reads its default from one.
    EXPECT_EQ(Entry->GetRegistrationSlot(), R.Extra->WithOperation);
    EXPECT_EQ(Entry->GetInt(), R.Extra->WithOperation == 7 ? *R.IntVariable : *R.IntDefaultFrom);
    const int32_t Before = *R.Extra->Runs;
    ASSERT_TRUE(Entry->SetInt(Entry->GetInt() + 3, SetByConsole));
    // At least once: every run of the declarations in this process added
    // its copy, and change callbacks are never removed.
    EXPECT_GE(*R.Extra->Runs - Before, 1);
    // The lambda's holder keeps its callable for the whole process.
    EXPECT_TRUE(static_cast<SettingsCallback*>(R.Extra->CallableStorage)->IsBound());
  }
  EXPECT_EQ(Seen, 2);
}

TEST_F(CommandsTest, TheServiceObjectsCommandCallsItsOwnCallables) {
  const DeclaredCommand* Service = nullptr;
  for (const DeclaredCommand& D : Declared) {
    if (D.Record->Kind == SettingDeclarationKind::ServiceCommand) Service = &D;
  }
  ASSERT_NE(Service, nullptr);
  CommandServiceObject* Object = GetCommandServiceObject();
  ASSERT_NE(Object, nullptr);
  EXPECT_TRUE(Object->RefreshCallable.IsBoundToObject(Object));
  EXPECT_TRUE(Object->ResetCallable.IsBoundToObject(Object));
  EXPECT_EQ(Object->RefreshCallable.GetStorageUnits(), 3);  // a 40-byte method callable
  SettingEntry* Entry = EntryOf(*Service->Record);
  SettingCommandArgs Args;
  ASSERT_TRUE(Entry->Execute(Args));
  ASSERT_TRUE(Entry->Execute(Args));
  EXPECT_EQ(Object->Refreshes, 2);
  Args.Arguments.Add(String(u"reset"));
  ASSERT_TRUE(Entry->Execute(Args));
  EXPECT_EQ(Object->Refreshes, 0);
  EXPECT_EQ(Object->CommandCalls, 3);
}

TEST_F(CommandsTest, DisplayHelpTextsReachTheRegistryAsTheirShownText) {
  int32_t Commands = 0;
  std::vector<std::pair<int32_t, uint32_t>> Ints;
  const DeclarationUnitList List = GetDeclarationUnits();
  for (int32_t i = 0; i < List.Count; ++i) {
    const DeclarationUnit& U = *List.Units[i];
    if (U.Part != 1 || U.Stretch != 53) continue;
    int32_t Row = 0;
    for (int32_t s = 0; s < U.StepCount; ++s) {
      if (U.Steps[s].Kind != DeclarationKind::Setting) continue;
      const SettingRecord& R = U.Settings[Row++];
      ASSERT_NE(R.Extra, nullptr);
      ASSERT_EQ(R.Extra->HelpForm, SettingHelpForm::Display);
      SettingEntry* Entry = GetSettingsRegistry().FindByName(R.Name);
      ASSERT_NE(Entry, nullptr);
      EXPECT_EQ(std::u16string(Entry->GetHelp()), std::u16string(R.Extra->HelpShown));
      if (R.Kind == SettingDeclarationKind::Command) {
        ++Commands;
        EXPECT_EQ(Entry->GetRegistrationSlot(), 15);
        EXPECT_EQ(Entry->GetFlags(), 0u);
      } else {
        auto* Holder = static_cast<SettingHolder<int32_t>*>(R.Holder);
        EXPECT_EQ(Holder->GetValuePointer(), Entry->GetInt32Pointer());
        Ints.push_back({Holder->Get(), Entry->GetFlags()});
      }
    }
  }
  EXPECT_EQ(Commands, 11);
  EXPECT_EQ(Ints, (std::vector<std::pair<int32_t, uint32_t>>{{0, 0}, {1, 96}, {0, 32}}));
}

// One declaration of a hand-made unit, against the journal.
void RunOneSetting(const SettingRecord& Record) {
  const DeclarationStep Step{DeclarationKind::Setting, 0};
  const DeclarationUnit Unit{95, 0, &Step, 1, nullptr, nullptr, nullptr, nullptr, &Record,
                             nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  RunDeclarationUnit(Unit);
}

int32_t HandMadeRuns = 0;
void HandMadeCommand(const DynArray<String>&) { ++HandMadeRuns; }

SettingExtraRecord CommandExtra(SettingHelpForm Help, const char16_t* Shown) {
  SettingExtraRecord Extra{};
  Extra.HelpForm = Help;
  Extra.HelpShared = u"shared";
  Extra.HelpShown = Shown;
  Extra.Operation = 18;
  Extra.Callable = CommandCallableForm::Function;
  Extra.Run18 = &HandMadeCommand;
  Extra.Runs = &HandMadeRuns;
  return Extra;
}

TEST_F(DeclarationTest, EmptyMadeHelpTextsAreTheSharedEmptyText) {
  static GlobalStorage<16, 8> Holders[2];
  const SettingExtraRecord Display = CommandExtra(SettingHelpForm::Display, u"");
  SettingExtraRecord Formatted = CommandExtra(SettingHelpForm::Formatted, nullptr);
  static int32_t Variable = 5;
  const SettingRecord Records[] = {
      {&Holders[0], SettingDeclarationKind::Command, u"test.EmptyDisplayHelp", u"namespace", 0, 0, 0.0f, nullptr,
       nullptr, nullptr, nullptr, nullptr, nullptr, &Display},
      {&Holders[1], SettingDeclarationKind::BindInt, u"test.EmptyFormattedHelp", u"", 0, 0, 0.0f, nullptr, &Variable,
       nullptr, nullptr, nullptr, nullptr, &Formatted}};
  for (const SettingRecord& R : Records) {
    RunOneSetting(R);
    SettingEntry* Entry = GetSettingsRegistry().FindByName(R.Name);
    ASSERT_NE(Entry, nullptr);
    ASSERT_NE(Entry->GetHelp(), nullptr);
    EXPECT_EQ(Entry->GetHelp()[0], u'\0');
  }
  EXPECT_EQ(Variable, 5);  // binding never writes the variable
}

TEST_F(DeclarationTest, ACommandWithoutItsCallableIsRegisteredAndFailsWithALogLine) {
  static GlobalStorage<16, 8> Holder;
  const SettingExtraRecord Extra = CommandExtra(SettingHelpForm::Literal, nullptr);
  const SettingRecord Record{&Holder, SettingDeclarationKind::Command, u"test.CommandOutOfMemory", nullptr, 0, 0, 0.0f,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &Extra};
  GetSettingsRegistry();
  {
    CountingAllocator Allocator;
    Allocator.FailAllocation(1);  // the callable's block
    RunOneSetting(Record);
    EXPECT_EQ(Allocator.FailedAllocations(), 1);
  }
  SettingEntry* Entry = static_cast<SettingRegistration*>(static_cast<void*>(&Holder))->GetEntry();
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry, GetSettingsRegistry().FindByName(u"test.CommandOutOfMemory"));
  HandMadeRuns = 0;
  LogCapture Log;
  EXPECT_FALSE(Entry->Execute(SettingCommandArgs{}));
  EXPECT_EQ(HandMadeRuns, 0);
  const std::vector<std::u16string> Lines = Log.Texts();
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_NE(Lines[0].find(u"test.CommandOutOfMemory"), std::u16string::npos);
}

TEST_F(DeclarationTest, ARegisteredSettingWithoutItsCallableKeepsItsNumbers) {
  static GlobalStorage<RegisteredSettingStorageSize, 8> Storage;
  GetSettingsRegistry();
  RegisteredSetting* Setting = nullptr;
  {
    CountingAllocator Allocator;
    Allocator.FailAllocation(1);  // the 48-byte method callable
    Setting = RegisteredSetting::Construct(&Storage, u"test.RegisteredOutOfMemory", u"", 0, 512, -1, 1);
    EXPECT_EQ(Allocator.FailedAllocations(), 1);
  }
  RegisterExitStep([](void* G) { static_cast<RegisteredSetting*>(G)->~RegisteredSetting(); }, &Storage);
  ASSERT_NE(Setting->Registration.GetEntry(), nullptr);
  EXPECT_EQ(Text(Setting->Name), u"test.RegisteredOutOfMemory");
  EXPECT_EQ(Setting->ThirdNumber, -1);
  LogCapture Log;
  EXPECT_FALSE(Setting->Registration.GetEntry()->Execute(SettingCommandArgs{}));
  EXPECT_EQ(Setting->CommandCalls, 0);
  EXPECT_EQ(Log.Texts().size(), 1u);
}

}  // namespace
