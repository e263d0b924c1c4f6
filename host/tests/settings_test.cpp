/*
 * Exercises the settings registry: values with defaults, values bound to variables, console
 * commands, change callbacks and writes queued from other threads. Most tests install a temporary
 * registry through a fixture, register entries, write to them by text, number or console line,
 * then check the live value, who set it and which callbacks ran. Each write carries a source, and
 * a source of lower rank than the last accepted one is refused. The first test instead inspects
 * the registry filled before main, and the last one uses a registry that records its operations.
 * The threaded tests have a fixture name of their own so they can be selected together.
 */
#include "host/startup/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/startup/config.h"
#include "host/startup/setting_holder.h"
#include "host/testing/config_testing.h"
#include "host/testing/log_capture.h"
#include "host/testing/log_search.h"
#include "host/testing/settings_testing.h"
#include "platform/utf_text.h"

// Registered from static initialisers in settings_static_a.cpp and
// settings_static_b.cpp, before main.
extern SettingEntry* StaticSettingFromFileA;
extern SettingEntry* StaticSettingFromFileB;

namespace {

// Uses no fixture, because a scoped registry would stand in front of the one the static
// initialisers filled.
TEST(SettingsStartup, RegistrationsFromStaticInitialisersOfTwoFilesShareOneRegistry) {
  ASSERT_NE(SettingsRegistryInstance, nullptr);
  ASSERT_NE(StaticSettingFromFileA, nullptr);
  ASSERT_NE(StaticSettingFromFileB, nullptr);
  EXPECT_EQ(GetSettingsRegistry().FindByName(u"test.StaticFromA"), StaticSettingFromFileA);
  // Names are matched without regard to case: this spelling differs from the registered
  // "test.StaticFromB".
  EXPECT_EQ(GetSettingsRegistry().FindByName(u"TEST.staticfromb"), StaticSettingFromFileB);
  EXPECT_EQ(*StaticSettingFromFileA->GetInt32Pointer(), 11);
  EXPECT_EQ(*StaticSettingFromFileB->GetFloatPointer(), 2.5f);
  // A repeated call must hand back the existing registry; a new one would lose the entries
  // registered before main.
  EXPECT_EQ(CreateSettingsRegistry(), SettingsRegistryInstance);  // created once
}

class SettingsTest : public ::testing::Test {
 protected:
  // Lives as long as the fixture object, which GoogleTest creates afresh for each test, so entries
  // do not leak from one test to the next.
  ScopedSettingsRegistry<> Scope;
  // Looks the registry up on each call. Inside a nested scope it therefore returns the inner
  // registry, not the fixture's.
  SettingsRegistry& Registry() { return GetSettingsRegistry(); }
};

// The tests that run threads; they also run under ThreadSanitizer.
class SettingsConcurrencyTest : public SettingsTest {};

TEST_F(SettingsTest, DefaultsLiveInTwoSlotsAndFlagsPassThrough) {
  const String Default = u"abc";
  SettingEntry* Str = Registry().RegisterStringSetting(u"s", &Default, u"help s", 0x21);
  SettingEntry* Text = Registry().RegisterTextSetting(u"t", u"x", u"", 0x60);
  SettingEntry* Float = Registry().RegisterFloatSetting(u"f", 1.5f, u"", 0x80);
  SettingEntry* Int = Registry().RegisterInt32Setting(u"i", -1, u"", 0x24);
  SettingEntry* Bool = Registry().RegisterBoolSetting(u"b", 1, u"", 5);

  // Slot 0 serves the main thread and slot 1 the other threads, so a default has to be present in
  // both from the start.
  EXPECT_EQ(Str->GetStringPointer()[0], u"abc");
  EXPECT_EQ(Str->GetStringPointer()[1], u"abc");
  EXPECT_EQ(Text->GetStringPointer()[0], u"x");
  EXPECT_EQ(Float->GetFloatPointer()[1], 1.5f);
  EXPECT_EQ(Int->GetInt32Pointer()[0], -1);
  EXPECT_EQ(Int->GetInt32Pointer()[1], -1);
  EXPECT_TRUE(Bool->GetBoolPointer()[1]);
  EXPECT_EQ(Str->GetFlags(), 0x21u);
  EXPECT_EQ(Text->GetFlags(), 0x60u);
  EXPECT_EQ(Float->GetFlags(), 0x80u);
  EXPECT_EQ(Int->GetFlags(), 0x24u);
  EXPECT_EQ(Bool->GetFlags(), 5u);
  EXPECT_EQ(std::u16string_view(Str->GetHelp()), u"help s");
  EXPECT_EQ(std::u16string_view(Text->GetHelp()), u"");

  // Pointers of another kind are null, not a reinterpretation.
  EXPECT_EQ(Int->GetFloatPointer(), nullptr);
  EXPECT_EQ(Float->GetStringPointer(), nullptr);

  // Every write sets both slots.
  ASSERT_TRUE(Int->SetFromText(u"536870912", SetByCode));
  // The text was parsed once and must reach both slots, or other threads would go on reading the
  // old number.
  EXPECT_EQ(Int->GetInt32Pointer()[0], 536870912);
  EXPECT_EQ(Int->GetInt32Pointer()[1], 536870912);
  ASSERT_TRUE(Str->SetFromText(u"changed", SetByCode));
  EXPECT_EQ(Str->GetStringPointer()[1], u"changed");
}

TEST_F(SettingsTest, CopiesNamesHelpAndDefaults) {
  std::u16string Name = u"copied.name";
  std::u16string Help = u"some help";
  String Default = u"value";
  SettingEntry* Entry = Registry().RegisterStringSetting(Name.c_str(), &Default, Help.c_str(), 0);
  // Taken before the caller's strings change, so the last check reads the same storage that
  // registration filled.
  const String* Live = Entry->GetStringPointer();
  // Overwrites the buffer in place at the same length, so an entry that had kept the caller's
  // pointer would now read "#" characters.
  Name.assign(Name.size(), u'#');
  Help.assign(Help.size(), u'#');
  Default = u"freed";
  EXPECT_EQ(Registry().FindByName(u"copied.name"), Entry);
  EXPECT_EQ(std::u16string_view(Entry->GetHelp()), u"some help");
  EXPECT_EQ(*Live, u"value");
}

TEST_F(SettingsTest, BoundVariablesAreTheLiveValue) {
  // Static storage outlives the fixture's registry, which is destroyed after the test body and
  // still has these variables bound.
  static int32_t Shared = 0;  // zero-filled module variable
  static float Tuned = 3.25f;
  // Two bools side by side reveal a write wider than one byte or aligned down to the neighbour.
  static bool Flags[2] = {false, true};  // adjacent bools, the second at an odd address
  // Resets what an earlier run of this test in the same process may have left behind.
  Shared = 0;
  SettingEntry* A = Registry().BindInt32Variable(u"alias.a", &Shared, u"", 0);
  SettingEntry* B = Registry().BindInt32Variable(u"alias.b", &Shared, u"other help", 0);
  SettingEntry* F = Registry().BindFloatVariable(u"tuned", &Tuned, u"", 0);
  SettingEntry* Second = Registry().BindBoolVariable(u"flag.second", &Flags[1], u"", 0);

  // Binding takes no default: the entry reports whatever the variable already holds.
  EXPECT_EQ(A->GetInt(), 0);
  EXPECT_EQ(F->GetFloat(), 3.25f);  // keeps its module constant
  EXPECT_EQ(A->GetInt32Pointer(), &Shared);
  ASSERT_TRUE(B->SetFromText(u"9", SetByConfiguration));
  EXPECT_EQ(Shared, 9);
  // Both names share one variable, so the 9 written through B is read through A without any
  // copying between entries.
  EXPECT_EQ(A->GetInt(), 9);

  ASSERT_TRUE(Second->SetFromText(u"off", SetByCode));
  EXPECT_FALSE(Flags[1]);
  // Set to true first, so that a stray zero written over it would show.
  Flags[0] = true;
  ASSERT_TRUE(Second->SetFromText(u"on", SetByCode));
  EXPECT_TRUE(Flags[0]);  // the neighbouring byte is untouched
  EXPECT_TRUE(Flags[1]);

  // Ends one name only; the variable and the other entry bound to it keep working.
  Registry().Unregister(A, true);
  EXPECT_EQ(Registry().FindByName(u"alias.a"), nullptr);
  ASSERT_TRUE(B->SetFromText(u"4", SetByConfiguration));
  EXPECT_EQ(Shared, 4);
}

TEST_F(SettingsTest, ConfigurationThenCommandLineAndTheCommandLineKeepsItsValue) {
  SettingEntry* Mode = Registry().RegisterInt32Setting(u"log.LineMode", 1, u"", 0);
  // Kept across all the writes below, through which the value goes 1, 4, 2, 3, to show that
  // callers may hold on to this pointer.
  const int32_t* Live = Mode->GetInt32Pointer();
  ScopedConfigurationObject Config;
  Config->LoadFromText(u"Engine", "[Log]\nLineMode=4\n");
  ScopedCommandLine CommandLine(u"app -LineMode=2");

  // Start-up reads the configuration first...
  String FromConfig;
  // The lookup and the write are separate steps: the configuration returns text, and the setting
  // parses it and records the source.
  ASSERT_TRUE(ConfigurationObject->GetString(u"Log", u"LineMode", FromConfig, u"Engine"));
  ASSERT_TRUE(Mode->SetFromText(FromConfig.GetText(), SetByConfiguration));
  EXPECT_EQ(*Live, 4);
  EXPECT_EQ(Mode->GetSetBy(), SetByConfiguration);

  // ...then the command line, which overrides it.
  String FromCommandLine;
  // Here the command line names the setting without its "log." prefix.
  ASSERT_TRUE(CommandLineGetValue(GetCommandLineText(), u"LineMode", FromCommandLine));
  ASSERT_TRUE(Mode->SetFromText(FromCommandLine.GetText(), SetByCommandLine));
  EXPECT_EQ(*Live, 2);
  EXPECT_EQ(Mode->GetSetBy(), SetByCommandLine);

  // A configuration file read later does not override the command line, nor
  // does a module's own write...
  EXPECT_FALSE(Mode->SetFromText(u"3", SetByConfiguration));
  // A refused write returns false and leaves both the value and its recorded source alone. An
  // equal rank is accepted, as the repeated command-line write below shows.
  EXPECT_FALSE(Mode->SetInt(5, SetByCode));
  EXPECT_EQ(*Live, 2);
  // ...the command line may write again, with the same value too...
  EXPECT_TRUE(Mode->SetFromText(u"2", SetByCommandLine));
  // ...and a line typed at the console wins over both.
  EXPECT_TRUE(Registry().RunCommandLine(u"log.LineMode 3", nullptr, nullptr));
  EXPECT_EQ(*Live, 3);
  // The console line raised the recorded source, so even the command line is now refused.
  EXPECT_FALSE(Mode->SetFromText(u"1", SetByCommandLine));
  EXPECT_EQ(Mode->GetInt32Pointer(), Live);  // the live value never moved
}

TEST_F(SettingsTest, TextThatDoesNotParseIsRefusedAndTheValueKept) {
  SettingEntry* Int = Registry().RegisterInt32Setting(u"i", 5, u"", 0);
  SettingEntry* Float = Registry().RegisterFloatSetting(u"f", 0.5f, u"", 0);
  SettingEntry* Bool = Registry().RegisterBoolSetting(u"b", 0, u"", 0);
  struct Case {
    SettingEntry* Entry;
    const char16_t* Text;
    bool Accepted;
    const char16_t* After;
  };
  // Rows run in order on the same three entries, so each expected text depends on the accepted
  // rows above it. Int, for one, goes from 5 to -2147483648, 16 and then 1; moving a row changes
  // what later rows should expect. The lowest 32-bit value is accepted, while 4294967296, which
  // would wrap to 0, is refused instead of being cut down.
  const Case Cases[] = {
      {Int, u"12abc", false, u"5"},      {Int, u"4294967296", false, u"5"},
      {Int, u"-2147483648", true, u"-2147483648"},
      {Int, u" 0x10 ", true, u"16"},     {Int, u"true", true, u"1"},
      {Float, u"1e400", false, u"0.5"}, {Float, u"-2.5", true, u"-2.5"},
      {Float, u"", false, u"-2.5"},      {Bool, u"maybe", false, u"false"},
      {Bool, u"YES", true, u"true"},     {Bool, u"0", true, u"false"},
      // Hostile texts: doubled signs, separators, other scripts' digits.
      {Float, u"+-1", false, u"-2.5"},   {Float, u"-+1", false, u"-2.5"},
      {Float, u"++1", false, u"-2.5"},   {Float, u"1,", false, u"-2.5"},
      {Float, u"+1.5", true, u"1.5"},    {Float, u"1.5.", false, u"1.5"},
      {Float, u"\uFF11", false, u"1.5"}, {Int, u"+-1", false, u"1"},
      {Int, u"--1", false, u"1"},        {Int, u"0x", false, u"1"},
      {Int, u"1,", false, u"1"},         {Bool, u"1,", false, u"false"},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(NarrowToUtf8(Each.Text));
    // A new capture per row, so a warning from an earlier refusal cannot satisfy this row's check.
    LogCapture Log;
    EXPECT_EQ(Each.Entry->SetFromText(Each.Text, SetByCode), Each.Accepted);
    EXPECT_EQ(Each.Entry->GetText(), Each.After);
    // A refused text is a warning naming the setting and the text.
    const std::u16string Warning = u"Setting \"" + std::u16string(Each.Entry->GetName()) + u"\" keeps its value: \"" +
                                   std::u16string(Each.Text) + u"\"";
    // Tests both directions: a refused text must produce the warning and an accepted one must not.
    EXPECT_EQ(LogContains(Log, Warning), !Each.Accepted);
  }
  // A name nobody registered is reported as a failed write, not created on the fly.
  EXPECT_FALSE(Registry().SetFromText(u"no.such.setting", u"1", SetByCode));
}

TEST_F(SettingsTest, CallbacksRunAfterEveryAcceptedWriteOnly) {
  SettingEntry* Entry = Registry().RegisterInt32Setting(u"watched", 0, u"", 0);
  int32_t RegistryCalls = 0;
  int32_t EntryCalls = 0;
  // Starts at a value this test never writes, so a callback that did not run cannot be mistaken
  // for one that did.
  int32_t SeenByCallback = -1;
  uint64_t Handle = 0;
  // The handle is written through the pointer passed in, and that same pointer comes back as the
  // result.
  EXPECT_EQ(Registry().RegisterCallback(&Handle, SettingsCallback::CreateLambda([&] {
    ++RegistryCalls;
    SeenByCallback = Entry->GetInt();  // the new value is in place
  })), &Handle);
  EXPECT_NE(Handle, 0u);
  Entry->SetCallback(SettingEntryCallback::CreateLambda([&](SettingEntry& Changed) {
    EXPECT_EQ(&Changed, Entry);
    // The counts are equal only if the registry's callback has not yet run for this write. After
    // that callback is unregistered the check still holds for one more write, and a further one
    // would fail it.
    EXPECT_EQ(RegistryCalls, EntryCalls);  // the entry's own callback runs first
    ++EntryCalls;
  }));
  Entry->SetFromText(u"3", SetByCommandLine);
  // Writing the same value again still counts as a write, so it runs the callbacks a second time.
  Entry->SetFromText(u"3", SetByCommandLine);
  Entry->SetFromText(u"bad", SetByCommandLine);    // refused: no callback
  Entry->SetFromText(u"4", SetByConfiguration);    // lower priority: no callback
  // Four writes were tried and two accepted.
  EXPECT_EQ(RegistryCalls, 2);
  EXPECT_EQ(EntryCalls, 2);
  EXPECT_EQ(SeenByCallback, 3);
  EXPECT_TRUE(Registry().UnregisterCallback(Handle));
  Entry->SetFromText(u"5", SetByCommandLine);
  EXPECT_EQ(RegistryCalls, 2);
  EXPECT_EQ(EntryCalls, 3);
}

TEST_F(SettingsConcurrencyTest, BoundGlobalAndLiveValueReadFromAnotherThreadWhileTheMainThreadWrites) {
  static int32_t Global = 0;
  Global = 0;
  SettingEntry* Bound = Registry().BindInt32Variable(u"threaded", &Global, u"", 0);
  // A setting with a default: other threads read its second slot.
  SettingEntry* WithDefault = Registry().RegisterFloatSetting(u"threaded.scale", 0.0f, u"", 0);
  // The second slot directly follows the first, so adding one to the pointer reaches what other
  // threads read.
  const float* OtherThreadSlot = WithDefault->GetFloatPointer() + 1;
  std::atomic<bool> Done{false};
  // Plain variables are enough here: the reader thread alone touches them until the join, after
  // which the main thread may read them.
  int32_t LastSeen = 0;
  float LastScale = 0.0f;
  bool Monotonic = true;
  std::thread Reader([&] {
    while (!Done.load(std::memory_order_acquire)) {
      const int32_t Value = LoadSettingValue(&Global);
      const float Scale = LoadSettingValue(OtherThreadSlot);
      // The writer counts upwards, so the reader may miss values but must not see one fall.
      if (Value < LastSeen || Scale < LastScale) Monotonic = false;
      LastSeen = Value;
      LastScale = Scale;
    }
  });
  for (int32_t i = 1; i <= 2000; ++i) {
    ASSERT_TRUE(Bound->SetInt(i, SetByCode));
    ASSERT_TRUE(WithDefault->SetFloat(float(i), SetByCode));
  }
  // Pairs with the acquire load in the reader's loop condition.
  Done.store(true, std::memory_order_release);
  Reader.join();
  EXPECT_TRUE(Monotonic);
  EXPECT_EQ(LoadSettingValue(&Global), 2000);
  // Float represents every integer up to 2000 exactly, so comparing for equality is sound.
  EXPECT_EQ(LoadSettingValue(OtherThreadSlot), 2000.0f);
}

TEST_F(SettingsTest, CommandsRunTheirCopyWithTheirSlotsArguments) {
  int32_t NoArgs = 0;
  DynArray<String> SeenArgs;
  World* SeenWorld = nullptr;
  // Declared outside the block so that the entry can be used after the caller's callable has been
  // destroyed.
  SettingEntry* Plain;
  {
    const CommandNoArguments Temporary = CommandNoArguments::CreateLambda([&] { ++NoArgs; });
    Plain = Registry().RegisterCommand(u"cmd.plain", u"", Temporary, 0);
  }  // the caller's callable is gone; the registry runs its copy
  Registry().RegisterCommandWithArguments(
      u"cmd.args", u"", CommandWithArguments::CreateLambda([&](const DynArray<String>& Args) { SeenArgs = Args; }),
      1);
  Registry().RegisterCommandWithWorld(u"cmd.world", u"",
                                      CommandWithWorld::CreateLambda([&](World* W) { SeenWorld = W; }), 0);
  EXPECT_TRUE(Plain->IsCommand());
  // An entry remembers the operation that registered it: 19 for a command without arguments,
  // against 18 for one with arguments in the recording test below.
  EXPECT_EQ(Plain->GetRegistrationSlot(), 19);
  EXPECT_EQ(Plain->GetInt32Pointer(), nullptr);

  // An arbitrary address that serves as an identity: the command stores it and the test compares
  // it, with no object behind it.
  World* FakeWorld = reinterpret_cast<World*>(uintptr_t(0x1000));
  // A command without arguments still runs when words follow its name.
  EXPECT_TRUE(Registry().RunCommandLine(u"CMD.PLAIN ignored", FakeWorld, nullptr));
  // Quotes keep "two words" together as one argument, and the command's own name is not among the
  // arguments.
  EXPECT_TRUE(Registry().RunCommandLine(u"cmd.args one \"two words\"", FakeWorld, nullptr));
  EXPECT_TRUE(Registry().RunCommandLine(u"cmd.world", FakeWorld, nullptr));
  EXPECT_FALSE(Registry().RunCommandLine(u"cmd.unknown", FakeWorld, nullptr));
  EXPECT_EQ(NoArgs, 1);
  EXPECT_EQ(SeenArgs, (DynArray<String>{u"one", u"two words"}));
  EXPECT_EQ(SeenWorld, FakeWorld);

  // A command whose caller could not build its callable is still registered.
  SettingEntry* Empty = Registry().RegisterCommand(u"cmd.empty", u"", CommandNoArguments(), 0);
  ASSERT_NE(Empty, nullptr);
  EXPECT_EQ(Registry().FindByName(u"cmd.empty"), Empty);
  // Being found and being runnable are separate: with no callable bound, the line reports failure.
  EXPECT_FALSE(Registry().RunCommandLine(u"cmd.empty", nullptr, nullptr));

  // A console line naming a setting sets it; without a value it shows it.
  SettingEntry* Setting = Registry().RegisterInt32Setting(u"r.Value", 1, u"", 0);
  EXPECT_TRUE(Registry().RunCommandLine(u"r.value 7", nullptr, nullptr));
  EXPECT_EQ(Setting->GetInt(), 7);
  EXPECT_EQ(Setting->GetSetBy(), SetByConsole);
  // A value that does not parse fails the whole line, so the caller can tell it from an accepted
  // one.
  EXPECT_FALSE(Registry().RunCommandLine(u"r.value seven", nullptr, nullptr));
  EXPECT_EQ(Setting->GetInt(), 7);
  // Created after the refused line above, so that its warning is not among the captured texts.
  LogCapture Output;
  EXPECT_TRUE(Registry().RunCommandLine(u"R.VALUE", nullptr, &Output));
  // The output uses the name as it was registered, not as it was typed.
  EXPECT_EQ(Output.Texts(), (std::vector<std::u16string>{u"r.Value = 7"}));
  // Executing is for commands; a value setting answers false.
  EXPECT_FALSE(Setting->Execute(SettingCommandArgs{}));
}

TEST_F(SettingsTest, UnregisterRemovesOnlyWhatThisRegistryHolds) {
  SettingEntry* Entry = Registry().RegisterInt32Setting(u"gone", 1, u"", 0);
  EXPECT_EQ(Registry().GetEntryCount(), 1);
  {
    // An entry of another registry is ignored, not freed.
    ScopedSettingsRegistry<> Other;
    // The active registry is now the inner one, while Entry belongs to the fixture's.
    GetSettingsRegistry().Unregister(Entry, true);
    EXPECT_EQ(GetSettingsRegistry().GetEntryCount(), 0);
  }
  // The inner scope has ended, so the fixture's registry is active again and must still hold the
  // entry.
  EXPECT_EQ(Registry().FindByName(u"gone"), Entry);
  Registry().Unregister(Entry, true);
  EXPECT_EQ(Registry().FindByName(u"gone"), nullptr);
  EXPECT_EQ(Registry().GetEntryCount(), 0);
  // A null entry is accepted and changes nothing.
  Registry().Unregister(nullptr, true);
}

TEST_F(SettingsTest, ASecondRegistrationOfANameKeepsTheFirstUntilBothAreGone) {
  LogCapture Warnings;
  SettingEntry* First = Registry().RegisterInt32Setting(u"twice", 1, u"", 0);
  // The same name and kind returns the existing entry and counts one more registration; the new
  // default of 2 is dropped and the value stays 1.
  SettingEntry* Again = Registry().RegisterInt32Setting(u"TWICE", 2, u"", 0);
  EXPECT_EQ(First, Again);
  EXPECT_EQ(First->GetInt(), 1);
  EXPECT_TRUE(LogContains(Warnings, u"\"TWICE\" is registered twice"));
  // A different kind cannot share the entry, since its value pointers would not fit, so the caller
  // gets a separate one.
  SettingEntry* OtherKind = Registry().RegisterFloatSetting(u"twice", 1.0f, u"", 0);
  ASSERT_NE(OtherKind, First);
  ASSERT_NE(OtherKind->GetFloatPointer(), nullptr);  // usable, though not found by name
  EXPECT_EQ(Registry().FindByName(u"twice"), First);
  // Again and First are the same pointer, so this gives back one of two registrations and the name
  // survives until the next call.
  Registry().Unregister(Again, true);
  EXPECT_EQ(Registry().FindByName(u"twice"), First);
  Registry().Unregister(First, true);
  EXPECT_EQ(Registry().FindByName(u"twice"), nullptr);
  // Out of reach by name, this entry can be released only through its pointer.
  Registry().Unregister(OtherKind, true);
  EXPECT_EQ(Registry().GetEntryCount(), 0);
}

// Duplicates of a held name, a name whose every holder lets go and registers
// again, entries of another kind under a held name, and fresh names that grow
// the table, all from several threads at once.
TEST_F(SettingsConcurrencyTest, DuplicateRegistrationsRaceOtherRegistrationsAndUnregistrations) {
  LogCapture Warnings;  // one warning per duplicate, kept off the console
  // Held by the main thread throughout, so the workers' releases must never bring its
  // registrations down to zero.
  SettingEntry* Held = Registry().RegisterInt32Setting(u"race.held", 5, u"", 0);
  constexpr int32_t Threads = 4;
  constexpr int32_t Rounds = 400;
  // Workers count problems here and the main thread judges the total once they have joined.
  std::atomic<int32_t> Faults{0};
  std::vector<std::thread> Workers;
  for (int32_t Thread = 0; Thread < Threads; ++Thread) {
    Workers.emplace_back([&, Thread] {
      for (int32_t Round = 0; Round < Rounds; ++Round) {
        SettingEntry* Again = Registry().RegisterInt32Setting(u"RACE.HELD", 9, u"", 0);
        if (Again != Held) ++Faults;
        SettingEntry* OtherKind = Registry().RegisterFloatSetting(u"race.held", 1.0f, u"", 0);
        if (OtherKind == Held || OtherKind->GetKind() != SettingKind::Float) ++Faults;
        // Another thread may drop this name's last holder at any moment; the
        // entry returned here must stay the one the name finds while held.
        SettingEntry* Churn = Registry().RegisterBoolSetting(u"race.churn", 1, u"", 0);
        if (Registry().FindByName(u"race.churn") != Churn) ++Faults;
        // Built from thread and round, as in "race.2.17", so no two registrations of this kind
        // share a name.
        const std::u16string Own =
            u"race." + WidenUtf8(std::to_string(Thread)) + u"." + WidenUtf8(std::to_string(Round));
        SettingEntry* Fresh = Registry().RegisterInt32Setting(Own.c_str(), Round, u"", 0);
        if (Registry().FindByName(Own.c_str()) != Fresh) ++Faults;
        // The order of release does not matter, but each round must return one registration for
        // each duplicate it took, or the final removal of Held would not free it.
        Registry().Unregister(Churn, true);
        Registry().Unregister(OtherKind, true);
        Registry().Unregister(Again, true);
        // Even rounds keep their entry so the table grows, while odd rounds remove theirs so that
        // removal races with growth.
        if (Round % 2 == 1) Registry().Unregister(Fresh, true);
      }
    });
  }
  for (std::thread& Worker : Workers) Worker.join();
  EXPECT_EQ(Faults.load(), 0);
  EXPECT_EQ(Registry().FindByName(u"race.churn"), nullptr);
  // Held plus 200 even rounds from each of 4 threads: 1 + 4 * 400 / 2 = 801.
  EXPECT_EQ(Registry().GetEntryCount(), 1 + Threads * Rounds / 2);
  EXPECT_EQ(Held->GetInt(), 5);
  // Every duplicate gave its registration back: one unregistration frees it.
  Registry().Unregister(Held, true);
  EXPECT_EQ(Registry().FindByName(u"race.held"), nullptr);
}

// Threads registering one new name at once: whichever registration makes the
// entry, every other one gets it back with its default already in place.
TEST_F(SettingsConcurrencyTest, ManyThreadsRegisteringANewNameAllSeeItsDefault) {
  LogCapture Warnings;
  constexpr int32_t Threads = 4;
  constexpr int32_t Rounds = 300;
  // A barrier that is never reset: round 0 waits for 4 arrivals, round 1 for 8, and so on, so a
  // thread cannot run ahead into a later round.
  std::atomic<int32_t> Arrived{0};
  std::atomic<int32_t> Faults{0};
  std::vector<std::thread> Workers;
  for (int32_t Thread = 0; Thread < Threads; ++Thread) {
    Workers.emplace_back([&] {
      for (int32_t Round = 0; Round < Rounds; ++Round) {
        // All threads start each round together.
        Arrived.fetch_add(1);
        while (Arrived.load() < (Round + 1) * Threads) std::this_thread::yield();
        const std::u16string Name = u"race.new." + WidenUtf8(std::to_string(Round));
        const String Default = u"text";
        SettingEntry* Number = Registry().RegisterInt32Setting(Name.c_str(), 7, u"", 0);
        SettingEntry* Text = Registry().RegisterStringSetting((Name + u".s").c_str(), &Default, u"", 0);
        SettingEntry* Command = Registry().RegisterCommand(
            (Name + u".c").c_str(), u"", CommandNoArguments::CreateLambda([] {}), 0);
        // Whichever thread got there first, an entry visible before its default was stored would
        // show up here as something other than 7 in one of the slots.
        if (Number->GetInt() != 7 || Number->GetInt32Pointer()[1] != 7) ++Faults;
        if (Text->GetText() != Default) ++Faults;
        if (!Command->Execute(SettingCommandArgs{})) ++Faults;
      }
    });
  }
  for (std::thread& Worker : Workers) Worker.join();
  EXPECT_EQ(Faults.load(), 0);
  // Three names per round over 300 rounds make 900 entries, however many threads asked for each,
  // because duplicates share one entry.
  EXPECT_EQ(Registry().GetEntryCount(), 3 * Rounds);
}

TEST_F(SettingsConcurrencyTest, QueuedWritesFromOtherThreadsApplyAtThePerFrameOperation) {
  SettingEntry* Entry = Registry().RegisterInt32Setting(u"queued", 0, u"", 0);
  int32_t Calls = 0;
  uint64_t Handle = 0;
  Registry().RegisterCallback(&Handle, SettingsCallback::CreateLambda([&] { ++Calls; }));
  std::thread Writer([&] {
    // Queued by name rather than by entry, so the text waits in the registry until the per-frame
    // call.
    Registry().QueueSetFromText(u"queued", u"6", SetByCode);
    Registry().QueueSetFromText(u"queued", u"8", SetByCode);
  });
  // Joining first guarantees that both writes are in the queue, so the 0 read next shows they were
  // held back rather than late.
  Writer.join();
  EXPECT_EQ(Entry->GetInt(), 0);
  Registry().Tick();
  EXPECT_EQ(Entry->GetInt(), 8);
  // Queued writes are applied one by one in order, first 6 and then 8, and not merged: each runs
  // the callback.
  EXPECT_EQ(Calls, 2);
  // The first call emptied the queue, so a second one must not apply the writes again.
  Registry().Tick();
  EXPECT_EQ(Calls, 2);
}

TEST_F(SettingsTest, EntriesEnumerateInRegistrationOrder) {
  static int32_t Variable = 0;
  // Registered as z, a, m and with three different kinds of entry, so neither sorting by name nor
  // grouping by kind would give the expected order.
  Registry().RegisterInt32Setting(u"z", 0, u"", 0);
  Registry().BindInt32Variable(u"a", &Variable, u"", 0);
  Registry().RegisterCommand(u"m", u"", CommandNoArguments::CreateLambda([] {}), 0);
  std::vector<std::u16string> Names;
  for (SettingEntry* Entry : Registry().GetEntries()) Names.emplace_back(Entry->GetName());
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"z", u"a", u"m"}));
}

TEST_F(SettingsTest, HoldersReadTheLiveValueAndUnregisterOnceWhenDestroyed) {
  {
    const String Default = u"first";
    SettingHolder<String> Text(Registry().RegisterStringSetting(u"held.text", &Default, u"", 0));
    SettingHolder<bool> Flag(Registry().RegisterBoolSetting(u"held.flag", 0, u"", 0));
    SettingHolder<float> Scale(DeclareFloatSetting(u"held.scale", 0.5f, u""));
    EXPECT_EQ(Text.Get(), u"first");
    EXPECT_FALSE(Flag.Get());
    EXPECT_EQ(Scale.Get(), 0.5f);
    // Written through the registry by name; the holders pick it up with no refresh because they
    // read the entry's own storage.
    ASSERT_TRUE(Registry().SetFromText(u"held.text", u"second", SetByConfiguration));
    ASSERT_TRUE(Registry().SetFromText(u"held.flag", u"on", SetByConfiguration));
    EXPECT_EQ(Text.Get(), u"second");
    EXPECT_TRUE(Flag.Get());
    EXPECT_EQ(Text.GetValuePointer(), Text.GetEntry()->GetStringPointer());
    EXPECT_EQ(Registry().GetEntryCount(), 3);
  }
  // Each holder gave its registration back at the end of the block, leaving nothing for the test
  // to unregister.
  EXPECT_EQ(Registry().GetEntryCount(), 0);
  // A holder whose declaration has not run reads the type's zero value.
  const SettingHolder<int32_t> NotYetMade(nullptr);
  // There is no entry to read from, so Get falls back to zero instead of following a null pointer.
  EXPECT_EQ(NotYetMade.Get(), 0);
}

TEST(SettingsSlots, RecordingRegistryLogsEachOperationBySlot) {
  // Opens its own scope rather than using the fixture, because it needs the recording type of
  // registry.
  ScopedSettingsRegistry<RecordingSettingsRegistry> Scope;
  static int32_t Variable = 0;
  SettingsRegistry& Registry = GetSettingsRegistry();
  Registry.RegisterInt(u"a", 1, u"", 0x20);
  Registry.BindInt(u"b", &Variable, u"", 0);
  uint64_t Handle = 0;
  Registry.AddCallback(&Handle, SettingsCallback::CreateLambda([] {}));
  SettingEntry* Command =
      Registry.RegisterCommandB(u"c", u"", CommandWithArguments::CreateLambda([](const auto&) {}), 0);
  Registry.Unregister(Command, true);
  const auto& Calls = Scope.Get().Calls;
  // Guards the indexing below: the five operations above must each have left exactly one record,
  // in the order they were called.
  ASSERT_EQ(Calls.size(), 5u);
  EXPECT_EQ(Calls[0].Slot, 3);
  EXPECT_EQ(Calls[0].Flags, 0x20u);
  EXPECT_EQ(Calls[1].Slot, 7);
  EXPECT_EQ(Calls[2].Slot, 11);
  EXPECT_EQ(Calls[3].Slot, 18);
  EXPECT_EQ(Calls[4].Slot, 21);
  // The removal is logged under the name of the entry it removed.
  EXPECT_EQ(Calls[4].Name, u"c");

  // The slot table names each operation once.
  for (size_t i = 0; i < std::size(SettingsRegistrySlots); ++i) {
    // Starts after i, so each pair is compared once and no row is compared with itself.
    for (size_t k = i + 1; k < std::size(SettingsRegistrySlots); ++k) {
      EXPECT_NE(SettingsRegistrySlots[i].Slot, SettingsRegistrySlots[k].Slot);
    }
  }
}

}  // namespace
