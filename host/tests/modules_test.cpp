/*
 * Tests the start-up registries: modules made on first load by name, callbacks tied to phases,
 * lists of modules to load per phase, features, type layouts, plugins and named helpers. The first
 * two tests read what modules_static_a.cpp and modules_static_b.cpp put into the program-wide
 * registries before main. Tests on the fixture use a registry of their own, with recording modules
 * that write each step of their life into a shared event list, which is then compared as a whole.
 * Tests on program-wide registries share state with one another, so they clear what they need
 * empty or compare with a count taken first.
 */
#include "host/startup/modules.h"
#include "host/net/named_services.h"
#include "host/testing/plugin_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/io/format_version.h"
#include "host/objects/objects.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/fatal_error_recorder.h"
#include "host/testing/log_capture.h"
#include "host/tests/startup_static_classes.h"
#include "host/render/type_layout.h"

// These hold what RegisterModule returned in the two other files; the value is the position of the
// entry in Registrations.
extern int32_t StaticModuleIndexA;
extern int32_t StaticModuleIndexB;

namespace {

TEST(ModuleStartup, RegistrationsFromStaticInitialisersOfTwoFilesAreBothThere) {
  ModuleRegistry& Registry = GetModuleRegistry();
  // The asserts end the test before a negative index could be used to read Registrations.
  ASSERT_GE(StaticModuleIndexA, 0);
  ASSERT_GE(StaticModuleIndexB, 0);
  ASSERT_NE(StaticModuleIndexA, StaticModuleIndexB);
  const ModuleRegistration& A = Registry.Registrations[StaticModuleIndexA];
  EXPECT_EQ(std::u16string_view(A.GetName()), u"StaticModuleA");
  // The key can be worked out again from the literal and its length, 13 characters for
  // StaticModuleA.
  EXPECT_EQ(A.Key, HashNameLiteral(u"StaticModuleA", 13));
  EXPECT_EQ(A.Flag, 1);
  EXPECT_NE(A.Name & LiteralNameKey::LiteralBit, 0u);
  EXPECT_TRUE(Registry.IsAvailable(u"staticmoduleb"));

  // Names match without regard to case, so this spelling and the registered one below lead to one
  // object. The unload at the end leaves the program-wide registry without the module again.
  ModuleInterface* Module = Registry.Load(u"STATICMODULEA");
  ASSERT_NE(Module, nullptr);
  EXPECT_NE(dynamic_cast<DefaultModule*>(Module), nullptr);
  EXPECT_EQ(Registry.Load(u"StaticModuleA"), Module);
  EXPECT_TRUE(Registry.Unload(u"StaticModuleA"));
  EXPECT_FALSE(Registry.IsLoaded(u"StaticModuleA"));
}

TEST(ModuleStartup, OtherRegistriesFilledFromStaticInitialisersOfTwoFilesHoldBoth) {
  // Reflected classes: found by name without anyone asking for them first,
  // the child's parent being the other file's class.
  ReflectedClass* Child = FindClassByName(nullptr, u"StaticChildClass", true);
  ReflectedClass* Parent = FindClassByName(nullptr, u"/Script/StartupTests.StaticParentClass", true);
  ASSERT_NE(Child, nullptr);
  ASSERT_NE(Parent, nullptr);
  EXPECT_EQ(Child->GetParent(), Parent);
  EXPECT_EQ(Child, StaticChildClass::StaticClass());

  // These keys are new objects with the same values as the registered ones, so the lookup has to
  // compare contents and not addresses.
  const FormatVersion* VersionA = FormatVersion::Find(Guid{0x57A71C00, 1, 2, 0xA});
  const FormatVersion* VersionB = FormatVersion::Find(Guid{0x57A71C00, 1, 2, 0xB});
  ASSERT_NE(VersionA, nullptr);
  ASSERT_NE(VersionB, nullptr);
  EXPECT_EQ(VersionA->Version, 0);  // version 0 is a version like any other
  EXPECT_EQ(VersionB->Version, 37);

  // Both files registered under the same feature name, and the second registration joins the first
  // instead of replacing it.
  EXPECT_EQ(GetFeatureRegistry().GetCount(u"StaticStartupFeature"), 2);

  // The phase callbacks wait for phase 5; the one of file A registers a
  // static type layout then.
  GetModuleRegistry().ReachPhase(5);
  EXPECT_EQ(StaticPhaseCallsA, 1);
  EXPECT_EQ(StaticPhaseCallsB, 1);
  EXPECT_NE(StaticTypeLayout::FindRegistered(u"StaticLayoutA"), nullptr);
  // Reaching the same phase again runs nothing: the sum stays 1 + 1 = 2.
  GetModuleRegistry().ReachPhase(5);
  EXPECT_EQ(StaticPhaseCallsA + StaticPhaseCallsB, 2);
}

// A module that records its life in a shared log.
std::vector<std::string> Events;
// Counts the calls of CreateRecordingModule only; modules made by another factory leave it
// unchanged.
int32_t Creations = 0;

// Each step adds one line to Events, destruction included, so a test can compare the exact order
// of steps across several modules. The name is copied into the module, which therefore does not
// depend on the text it was made from.
class RecordingModule : public ModuleInterface {
 public:
  explicit RecordingModule(std::string Name) : Name(std::move(Name)) {}
  ~RecordingModule() override { Events.push_back("destroy " + Name); }
  void Startup() override { Events.push_back("startup " + Name); }
  void Shutdown() override { Events.push_back("shutdown " + Name); }
  void Tick() override { Events.push_back("tick " + Name); }
  std::string Name;
};

// The registrant pointer is handed through untouched by the registry, and here it carries the
// module's name. It must point to text that ends in a zero, as NameA and NameB of the fixture do.
ModuleInterface* CreateRecordingModule(void* Registrant) {
  ++Creations;
  return new RecordingModule(static_cast<const char*>(Registrant));
}

// Stands for a factory that is there but refuses, which Load must treat differently from a missing
// registration only in what IsAvailable answers.
ModuleInterface* CreateNothing(void*) { return nullptr; }

LiteralNameKey KeyOf(const char16_t* Name) { return LiteralNameKey::FromLiteral(Name); }

// Gives each test a new, empty registry. Events and Creations are globals that outlive the
// fixture, so SetUp resets them; otherwise the whole-list comparisons would see the steps of
// earlier tests.
class ModuleRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Events.clear();
    Creations = 0;
  }
  ModuleRegistry Registry;
  char NameA[2] = "A";
  char NameB[2] = "B";
};

// A module whose Tick ticks the registry again (once), and one that only
// counts its ticks.
class CountingTickModule : public ModuleInterface {
 public:
  void Tick() override { ++Ticks; }
  int32_t Ticks = 0;
};
class NestingTickModule : public ModuleInterface {
 public:
  explicit NestingTickModule(ModuleRegistry& Registry) : Registry(Registry) {}
  void Tick() override {
    if (Nest) {
      // Cleared before the inner tick, because that tick reaches this module too and would
      // otherwise recurse without end.
      Nest = false;
      Registry.Tick();
    }
  }
  ModuleRegistry& Registry;
  bool Nest = false;
};

TEST_F(ModuleRegistryTest, ATickAfterTheFirstAllocatesNothingAndATickInsideATickStillTicksAll) {
  // A member of the fixture cannot be captured by its name, so the lambda copies this pointer
  // instead.
  ModuleRegistry* Owner = &Registry;
  Registry.AddRegistration(KeyOf(u"Counting"), ModuleCreator::CreateLambda([] {
                             return static_cast<ModuleInterface*>(new CountingTickModule());
                           }));
  Registry.AddRegistration(KeyOf(u"Nesting"), ModuleCreator::CreateLambda([Owner] {
                             return static_cast<ModuleInterface*>(new NestingTickModule(*Owner));
                           }));
  auto* Counting = static_cast<CountingTickModule*>(Registry.Load(u"Counting"));
  auto* Nesting = static_cast<NestingTickModule*>(Registry.Load(u"Nesting"));
  ASSERT_NE(Counting, nullptr);
  ASSERT_NE(Nesting, nullptr);
  // The first tick runs before the counter exists, so what it may allocate is not held against the
  // ten that follow. Together they make the 11 ticks expected below.
  Registry.Tick();
  {
    CountingAllocator Counter;
    for (int32_t i = 0; i < 10; ++i) Registry.Tick();
    EXPECT_EQ(Counter.Allocations(), 0);
  }
  EXPECT_EQ(Counting->Ticks, 11);
  // Counting was loaded first and is ticked first: the outer tick takes it from 11 to 12, then
  // Nesting starts the inner tick, which takes it to 13.
  Nesting->Nest = true;
  Registry.Tick();
  EXPECT_EQ(Counting->Ticks, 13) << "the outer tick and the inner one";
  Registry.Tick();
  EXPECT_EQ(Counting->Ticks, 14) << "the outer list is whole again after a nested tick";
  Registry.UnloadAll();
}

TEST_F(ModuleRegistryTest, LoadsOnceInOrderAndUnloadsTheLastLoadedFirst) {
  Registry.AddRegistration(KeyOf(u"First"), MakeModuleCreator(NameA, CreateRecordingModule));
  Registry.AddRegistration(KeyOf(u"Second"), MakeModuleCreator(NameB, CreateRecordingModule));
  ModuleInterface* First = Registry.Load(u"first");
  ModuleInterface* Second = Registry.Load(u"SECOND");
  ASSERT_NE(First, nullptr);
  ASSERT_NE(Second, nullptr);
  // A repeated load or a search gives the existing object, so Creations stays at 2 for four
  // look-ups of two modules.
  EXPECT_EQ(Registry.Load(u"First"), First);
  EXPECT_EQ(Registry.FindLoaded(u"Second"), Second);
  EXPECT_EQ(Creations, 2);
  Registry.Tick();
  EXPECT_EQ(Registry.GetLoadedModuleNames(), (DynArray<String>{u"First", u"Second"}));
  Registry.UnloadAll();
  // Start-up and ticks follow the load order, unloading the reverse. Each module is shut down and
  // destroyed before the next one is touched, so B is entirely gone when A shuts down.
  EXPECT_EQ(Events, (std::vector<std::string>{"startup A", "startup B", "tick A", "tick B",
                                              "shutdown B", "destroy B", "shutdown A",
                                              "destroy A"}));
  EXPECT_FALSE(Registry.IsLoaded(u"First"));
  EXPECT_EQ(Registry.FindLoaded(u"First"), nullptr);
}

// A module whose start-up loads the module it needs.
ModuleRegistry* DependentRegistry = nullptr;
// Written during start-up and compared after Load has returned, to show that the nested load made
// no second object.
ModuleInterface* SelfLoadedDuringStartup = nullptr;
bool NeededWasLoadedAtShutdown = false;
// Reaches its registry through DependentRegistry, which a test must set before loading it. Its
// factory does not touch Creations.
class DependentModule : public RecordingModule {
 public:
  DependentModule() : RecordingModule("Dependent") {}
  void Startup() override {
    RecordingModule::Startup();
    DependentRegistry->Load(u"Needed");
    // Loading itself by name during its own start-up gives this object.
    SelfLoadedDuringStartup = DependentRegistry->Load(u"Dependent");
  }
  void Shutdown() override {
    // Read at the moment of shutdown, when a module still has to be able to use what it depends
    // on.
    NeededWasLoadedAtShutdown = DependentRegistry->IsLoaded(u"Needed");
    RecordingModule::Shutdown();
  }
};
ModuleInterface* CreateDependentModule(void*) { return new DependentModule(); }

TEST_F(ModuleRegistryTest, AModuleLoadedByAnothersStartupTicksFirstAndShutsDownLast) {
  DependentRegistry = &Registry;
  Registry.AddRegistration(KeyOf(u"Dependent"), MakeModuleCreator(nullptr, CreateDependentModule));
  Registry.AddRegistration(KeyOf(u"Needed"), MakeModuleCreator(NameB, CreateRecordingModule));
  Registry.AddRegistration(KeyOf(u"Later"), MakeModuleCreator(NameA, CreateRecordingModule));
  ModuleInterface* Dependent = Registry.Load(u"Dependent");
  ASSERT_NE(Dependent, nullptr);
  ASSERT_NE(Registry.Load(u"Later"), nullptr);
  EXPECT_EQ(SelfLoadedDuringStartup, Dependent);
  EXPECT_EQ(Creations, 2);  // Needed and Later; the dependent has its own factory
  // Dependent was asked for first but stands second, because Needed finished its start-up inside
  // Dependent's. The place in the list follows the end of start-up, and ticking and unloading take
  // their order from it.
  EXPECT_EQ(Registry.GetLoadedModuleNames(), (DynArray<String>{u"Needed", u"Dependent", u"Later"}));
  Registry.Tick();
  // Reset here so that only the shutdown caused by UnloadAll can make it true.
  NeededWasLoadedAtShutdown = false;
  Registry.UnloadAll();
  EXPECT_TRUE(NeededWasLoadedAtShutdown);
  // The event list shows both orders at once: Dependent starts up before B, since it records its
  // own line before loading Needed, yet B ticks before it and is shut down after it.
  EXPECT_EQ(Events, (std::vector<std::string>{"startup Dependent", "startup B", "startup A", "tick B",
                                              "tick Dependent", "tick A", "shutdown A", "destroy A",
                                              "shutdown Dependent", "destroy Dependent", "shutdown B",
                                              "destroy B"}));
  // The registry ends with this test, so the global must not go on pointing at it.
  DependentRegistry = nullptr;
}

TEST_F(ModuleRegistryTest, UnloadShutsDownOnlyWhenAsked) {
  Registry.AddRegistration(KeyOf(u"M"), MakeModuleCreator(NameA, CreateRecordingModule));
  ASSERT_NE(Registry.Load(u"M"), nullptr);
  // Passing false skips Shutdown but still destroys the module, which is why the events below hold
  // no shutdown line. The second call finds nothing loaded and returns false.
  EXPECT_TRUE(Registry.Unload(u"M", false));
  EXPECT_FALSE(Registry.Unload(u"M", true));
  EXPECT_EQ(Events, (std::vector<std::string>{"startup A", "destroy A"}));
  // Loading again makes a new module.
  ASSERT_NE(Registry.Load(u"M"), nullptr);
  EXPECT_EQ(Creations, 2);
}

// Three ways to fail lead to the same answer: no registration, a registration with an empty
// creator, and a factory that returns null.
TEST_F(ModuleRegistryTest, ModulesThatCannotBeMadeGiveNullAndALogLine) {
  Registry.AddRegistration(KeyOf(u"Empty"), ModuleCreator{});
  Registry.AddRegistration(KeyOf(u"Refuses"), MakeModuleCreator(nullptr, CreateNothing));
  LogCapture Log;
  EXPECT_EQ(Registry.Load(u"Missing"), nullptr);
  EXPECT_EQ(Registry.Load(u"Empty"), nullptr);
  EXPECT_EQ(Registry.Load(u"Refuses"), nullptr);
  EXPECT_FALSE(Registry.IsLoaded(u"Refuses"));
  // Availability asks only whether a registration exists, so a module whose factory refuses still
  // counts as available.
  EXPECT_TRUE(Registry.IsAvailable(u"Refuses"));
  EXPECT_FALSE(Registry.IsAvailable(u"Missing"));
  // One line for each of the three failed loads, in call order; the IsLoaded and IsAvailable calls
  // add none.
  ASSERT_EQ(Log.Texts().size(), 3u);
  EXPECT_NE(Log.Texts()[0].find(u"\"Missing\""), std::u16string::npos);

  // With the recorder in place the fatal error is noted and LoadChecked comes back with null, so
  // the test can go on and inspect the report.
  FatalErrorRecorder Fatal;
  EXPECT_EQ(Registry.LoadChecked(u"Missing"), nullptr);
  ASSERT_EQ(Fatal.Reports().size(), 1u);
  EXPECT_NE(Fatal.Reports()[0].Text.find(u"Missing"), std::u16string::npos);
  EXPECT_EQ(Fatal.BreakCount(), 1);
}

TEST_F(ModuleRegistryTest, InternedNamesLoadFindAndUnloadTheModuleOfTheirText) {
  Registry.AddRegistration(KeyOf(u"Renderer"), MakeModuleCreator(NameA, CreateRecordingModule));
  Registry.AddRegistration(KeyOf(u"Pass_2"), MakeModuleCreator(NameB, CreateRecordingModule));
  const InternedName Renderer(u"RENDERER");
  ModuleInterface* Module = Registry.Load(Renderer);
  ASSERT_NE(Module, nullptr);
  EXPECT_EQ(Registry.FindLoaded(u"renderer"), Module);  // text and name reach one module
  InternedName Narrow;
  InternedName::InitFromNarrowText(Narrow, "Renderer");
  EXPECT_TRUE(Registry.IsLoaded(Narrow));
  EXPECT_TRUE(Registry.IsAvailable(InternedName(u"renderer")));

  // A name with a number suffix is the registration of the whole text.
  const InternedName Pass(u"pass_2");
  // The number is kept one higher than the suffix in the text, so _2 gives 3.
  EXPECT_EQ(Pass.Number, 3);
  ASSERT_NE(Registry.Load(Pass), nullptr);
  // Pass_1 shares the part before the suffix with the loaded module, but the number belongs to the
  // name, so it is another module.
  EXPECT_FALSE(Registry.IsLoaded(InternedName(u"Pass_1")));
  EXPECT_EQ(Registry.GetLoadedModuleNames(), (DynArray<String>{u"Renderer", u"Pass_2"}));

  // Looking a text up adds nothing to the name table.
  const uint32_t NamesBefore = GetNameTableCount();
  EXPECT_EQ(Registry.FindLoaded(u"NeverSeenModuleText"), nullptr);
  EXPECT_FALSE(Registry.Unload(u"NeverSeenModuleText"));
  EXPECT_EQ(GetNameTableCount(), NamesBefore);

  EXPECT_TRUE(Registry.Unload(Renderer));
  EXPECT_FALSE(Registry.IsLoaded(u"Renderer"));
  EXPECT_EQ(Creations, 2);
}

TEST_F(ModuleRegistryTest, LookUpsAndLoadsOfALoadedModuleMakeNoAllocation) {
  // Names longer than a short-text buffer, with and without a number suffix,
  // so that building their text would have to allocate.
  Registry.AddRegistration(KeyOf(u"ALongModuleNameForLookUps"), MakeModuleCreator(NameA, CreateRecordingModule));
  Registry.AddRegistration(KeyOf(u"ALongModuleNameForLookUps_12"), MakeModuleCreator(NameB, CreateRecordingModule));
  // The names are made before the counter starts, so that only the look-ups themselves are
  // measured and not the making of names.
  const InternedName Plain(u"alongmodulenameforlookups");
  const InternedName Suffixed(u"ALONGMODULENAMEFORLOOKUPS_12");
  const InternedName OtherSuffix(u"ALongModuleNameForLookUps_3");
  const InternedName Unregistered(u"AnUnregisteredModuleName");
  ASSERT_NE(Registry.Load(Plain), nullptr);
  ASSERT_NE(Registry.Load(Suffixed), nullptr);

  CountingAllocator Counter;
  struct Case {
    const char* What;
    bool Got;
    bool Expected;
  };
  // The calls run while the array is filled, and the results are kept as plain values. The
  // expectations come after the allocation check, so their messages cannot disturb the count. The
  // text that ends in a bare underscore has no number and must match neither registration.
  const Case Cases[] = {
      {"available by name", Registry.IsAvailable(Plain), true},
      {"available by name with suffix", Registry.IsAvailable(Suffixed), true},
      {"other suffix", Registry.IsAvailable(OtherSuffix), false},
      {"unregistered name", Registry.IsAvailable(Unregistered), false},
      {"available by text", Registry.IsAvailable(u"alongmodulenameforlookups_12"), true},
      {"unregistered text", Registry.IsAvailable(u"ALongModuleNameForLookUps_"), false},
      {"loaded again", Registry.Load(Plain) != nullptr, true},
      {"loaded again with suffix", Registry.Load(Suffixed) != nullptr, true},
      {"found loaded", Registry.FindLoaded(Suffixed) != nullptr, true},
  };
  EXPECT_EQ(Counter.Allocations(), 0);
  for (const Case& Each : Cases) EXPECT_EQ(Each.Got, Each.Expected) << Each.What;
  // The two repeated loads in the table found their modules and made no new ones.
  EXPECT_EQ(Creations, 2);
}

TEST_F(ModuleRegistryTest, AKeyWhoseHashIsNotTheNamesFindsNothing) {
  LiteralNameKey Wrong = KeyOf(u"Hashed");
  // Flips one bit of the hash and leaves the text as it was. The entry is then out of reach by its
  // own name, so a registration is only as good as the hash in its key.
  Wrong.Hash ^= 1;
  Registry.AddRegistration(Wrong, MakeModuleCreator(NameA, CreateRecordingModule));
  LogCapture Log;
  EXPECT_FALSE(Registry.IsAvailable(u"Hashed"));
  EXPECT_EQ(Registry.Load(u"Hashed"), nullptr);
}

TEST_F(ModuleRegistryTest, TwoRegistrationsOfOneNameAreKeptAndTheFirstIsLoaded) {
  Registry.AddRegistration(KeyOf(u"Twin"), MakeModuleCreator(NameA, CreateRecordingModule));
  Registry.AddRegistration(KeyOf(u"Twin"), MakeModuleCreator(NameB, CreateRecordingModule));
  // Both entries stay in the list, but a load by name stops at the earlier one, so the module is
  // made from NameA.
  EXPECT_EQ(Registry.Registrations.GetCount(), 2);
  auto* Module = dynamic_cast<RecordingModule*>(Registry.Load(u"Twin"));
  ASSERT_NE(Module, nullptr);
  EXPECT_EQ(Module->Name, "A");
}

// The first 16 entries fit inside the registry object. Growing past them moves entries that own
// callables, so the test checks names, handles and actual calls after the move.
TEST_F(ModuleRegistryTest, SeventeenthRegistrationMovesTheInlineEntriesToTheHeap) {
  static const char16_t* const Names[] = {u"m0", u"m1", u"m2", u"m3", u"m4", u"m5",
                                          u"m6", u"m7", u"m8", u"m9", u"m10", u"m11",
                                          u"m12", u"m13", u"m14", u"m15", u"m16"};
  uint64_t Handles[17] = {};
  for (int i = 0; i < 17; ++i) {
    const ModuleCreator Creator = MakeModuleCreator(NameA, CreateRecordingModule);
    // The handle is noted while the creator still exists, to be compared with the stored clone
    // after the loop.
    Handles[i] = Creator.GetHandle();
    EXPECT_EQ(Registry.AddRegistration(KeyOf(Names[i]), Creator), i);
    // After index 15 there are 16 entries, still inline; index 16 adds the seventeenth and the
    // list leaves the object.
    EXPECT_EQ(Registry.Registrations.UsesInlineStorage(), i < 16);
  }  // each caller's creator is gone; the registrations hold clones
  EXPECT_GE(Registry.Registrations.GetCapacity(), 39);
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(std::u16string_view(Registry.Registrations[i].GetName()), Names[i]);
    EXPECT_EQ(Registry.Registrations[i].Creator.GetHandle(), Handles[i]);  // a clone keeps the handle
  }
  // Creators moved from the inline entries to the heap still run.
  EXPECT_NE(Registry.Load(u"m0"), nullptr);
  EXPECT_NE(Registry.Load(u"m16"), nullptr);
  // Registering 17 creators calls none of them; only the two loads do.
  EXPECT_EQ(Creations, 2);
}

TEST(ModuleFactories, SharedFactoriesMakeANewObjectEveryCall) {
  uint8_t Registrant = 0;
  ModuleInterface* A = CreateDefaultModule(&Registrant);
  // A null registrant is accepted, and the result is a new object all the same.
  ModuleInterface* B = CreateDefaultModule(nullptr);
  ModuleInterface* C = CreateBaseModule(&Registrant);
  EXPECT_NE(A, B);
  EXPECT_NE(dynamic_cast<DefaultModule*>(A), nullptr);
  EXPECT_EQ(dynamic_cast<DefaultModule*>(C), nullptr);
  // No registry took these modules, so the test owns them. Deleting through the base pointer is
  // right because ModuleInterface has a virtual destructor.
  delete A;
  delete B;
  delete C;
}

// Phase callbacks
int32_t PhaseCallsA = 0;
int32_t PhaseCallsB = 0;
void CountA() { ++PhaseCallsA; }
void CountB() { ++PhaseCallsB; }

// A callback is identified by the address of its token, not by the function, and runs at most once
// for it.
TEST(PhaseCallbacks, RunOnceWhenTheirPhaseIsReachedAndTokensAreDistinct) {
  ModuleRegistry Registry;
  static uint8_t Tokens[2];  // adjacent one-byte tokens are two entries
  PhaseCallsA = PhaseCallsB = 0;
  Registry.RegisterPhaseCallback(&Tokens[0], 5, CountA);
  Registry.RegisterPhaseCallback(&Tokens[1], 5, CountB);
  Registry.RegisterPhaseCallback(&Tokens[0], 5, CountB);  // same token: ignored
  // Phase 3 lies before the callbacks' phase 5, so nothing may run yet.
  Registry.ReachPhase(3);
  EXPECT_EQ(PhaseCallsA + PhaseCallsB, 0);
  Registry.ReachPhase(5);
  Registry.ReachPhase(5);
  Registry.NextPhase();
  // One call each after reaching phase 5 twice and stepping on to 6. Had the repeated token been
  // accepted, B would stand at 2.
  EXPECT_EQ(PhaseCallsA, 1);
  EXPECT_EQ(PhaseCallsB, 1);
  EXPECT_EQ(Registry.GetCurrentPhase(), 6);
  static uint8_t Late;
  Registry.RegisterPhaseCallback(&Late, 5, CountA);  // phase passed: runs at once
  EXPECT_EQ(PhaseCallsA, 2);
}

TEST(PhaseCallbacks, CapturingCallablesRunOnceAtTheirPhaseOrAtOnceWhenItHasPassed) {
  ModuleRegistry Registry;
  static uint8_t Tokens[4];
  static uint8_t Further[8];
  int32_t InlineRuns = 0;
  int32_t HeapRuns = 0;
  {
    // Held inside the record; the caller's copy is gone before the phase.
    PhaseCallable Small([&InlineRuns] { ++InlineRuns; });
    ASSERT_TRUE(Small.IsInline());
    Registry.RegisterPhaseCallback(&Tokens[0], 5, Small);
  }
  // Sixteen four-byte numbers plus a reference are too much for the inline storage, so this
  // callable lives on the heap. One run adds Weights[2], which is 3, so HeapRuns counts in threes.
  int32_t Weights[16] = {1, 2, 3};
  PhaseCallable Large([Weights, &HeapRuns] { HeapRuns += Weights[2]; });
  ASSERT_FALSE(Large.IsInline());
  Registry.RegisterPhaseCallback(&Tokens[1], 5, Large);

  // Registers more callables while it runs (the registry's list grows), then
  // reads its own inline captures.
  struct Growth {
    // Grower captures only a pointer to this struct and one number, which keeps it small enough to
    // stay inline.
    ModuleRegistry* Registry;
    int32_t FurtherRuns = 0;
    std::vector<int32_t> Seen;
  } State{&Registry, 0, {}};
  PhaseCallable Grower([Into = &State, Marker = int32_t(77)] {
    for (uint8_t& Token : Further) {
      Into->Registry->RegisterPhaseCallback(&Token, 5, [Into] { ++Into->FurtherRuns; });
    }
    // Marker is read after eight registrations may have moved the registry's list. If the callable
    // ran from an entry that moved, its captures would be gone by now; 77 in Seen shows that they
    // were not.
    Into->Seen.push_back(Marker);
  });
  ASSERT_TRUE(Grower.IsInline());
  Registry.RegisterPhaseCallback(&Tokens[2], 5, std::move(Grower));

  Registry.ReachPhase(4);
  EXPECT_EQ(InlineRuns + HeapRuns + State.FurtherRuns, 0);
  EXPECT_TRUE(State.Seen.empty());
  Registry.ReachPhase(5);
  Registry.ReachPhase(6);
  EXPECT_EQ(InlineRuns, 1);
  EXPECT_EQ(HeapRuns, 3);
  // The count is read after phases 5 and 6, so it shows that each of the eight ran once, not at
  // which of the two steps.
  EXPECT_EQ(State.FurtherRuns, 8);
  EXPECT_EQ(State.Seen, (std::vector<int32_t>{77}));

  int32_t LateRuns = 0;
  Registry.RegisterPhaseCallback(&Tokens[3], 5, [&LateRuns] { ++LateRuns; });  // phase passed: at once
  EXPECT_EQ(LateRuns, 1);
  // A callable that ran at once on registration is not kept for later phases, so the count stays
  // at 1.
  Registry.ReachPhase(7);
  EXPECT_EQ(LateRuns, 1);
  EXPECT_EQ(InlineRuns, 1);
  EXPECT_EQ(State.FurtherRuns, 8);
  // An empty callable takes its token and runs nothing.
  static uint8_t EmptyToken;
  Registry.RegisterPhaseCallback(&EmptyToken, 5, PhaseCallable());
  // The empty callable already used up this token, so the second registration is ignored although
  // its phase has passed and it would otherwise run at once.
  Registry.RegisterPhaseCallback(&EmptyToken, 5, [&LateRuns] { ++LateRuns; });
  EXPECT_EQ(LateRuns, 1);
}

TEST(ModulePhaseLoaders, LoadTheirListedModulesAndReportFailure) {
  static uint8_t Registrant;
  // The static makes the registration happen once in the process, even if the test is run
  // repeatedly.
  static int32_t Index = RegisterModule(&Registrant, u"PhaseLoaderTestModule", CreateDefaultModule);
  (void)Index;
  ModulePhaseLoader& First = GetModulePhaseLoader(0);
  ModulePhaseLoader& Second = GetModulePhaseLoader(1);
  // The loaders belong to the whole program, so entries left from elsewhere are dropped before and
  // after the test.
  First.Clear();
  Second.Clear();
  EXPECT_TRUE(First.AddModule(3, u"PhaseLoaderTestModule"));
  // The name is refused even with another phase and another spelling, so its entry for phase 3
  // stands.
  EXPECT_FALSE(First.AddModule(5, u"phaseloadertestmodule")) << "a loader lists a name once";
  EXPECT_TRUE(First.IsListed(InternedName(u"PhaseLoaderTestModule")));
  Second.AddModule(4, u"NoSuchModuleForPhase4");
  LogCapture Log;
  EXPECT_TRUE(LoadModulePhase(3));
  EXPECT_TRUE(GetModuleRegistry().IsLoaded(u"PhaseLoaderTestModule"));
  // The loader with index 1 lists a module nobody registered, which makes the result false. The
  // phase counts as reached all the same, as the next line checks; it may already be higher,
  // because other tests move the same registry on.
  EXPECT_FALSE(LoadModulePhase(4));
  EXPECT_GE(GetModuleRegistry().GetCurrentPhase(), 4);
  First.Clear();
  Second.Clear();
  GetModuleRegistry().Unload(u"PhaseLoaderTestModule");

  FatalErrorRecorder Fatal;
  // Indices 0 and 1 are the valid ones used above; 2 is reported as a fatal error, which the
  // recorder catches.
  GetModulePhaseLoader(2);
  EXPECT_EQ(Fatal.Reports().size(), 1u);
}

TEST(FeatureRegistry, ImplementationsAreKeptInOrderPerName) {
  FeatureRegistry Registry;
  // Only the addresses matter: the registry stores plain pointers and the values are not read
  // here.
  int A = 0, B = 0;
  Registry.Register(u"MeshProvider", &A);
  Registry.Register(u"meshprovider", &B);
  Registry.Register(u"Other", &A);
  EXPECT_EQ(Registry.GetCount(u"MESHPROVIDER"), 2);
  EXPECT_EQ(Registry.GetAt(u"MeshProvider", 0), &A);
  EXPECT_EQ(Registry.GetAt(u"MeshProvider", 1), &B);
  EXPECT_EQ(Registry.GetAt(u"MeshProvider", 2), nullptr);
  // An index past the end or below zero gives null, so callers can walk the list until null.
  EXPECT_EQ(Registry.GetAt(u"MeshProvider", -1), nullptr);
  EXPECT_EQ(Registry.GetImplementations(u"MeshProvider"), (DynArray<void*>{&A, &B}));
  EXPECT_TRUE(Registry.Unregister(u"MeshProvider", &A));
  EXPECT_FALSE(Registry.Unregister(u"MeshProvider", &A));
  // Removing the first implementation moves the later ones up, so an index is valid only until the
  // next change.
  EXPECT_EQ(Registry.GetAt(u"MeshProvider", 0), &B);
  EXPECT_TRUE(Registry.Unregister(u"Other", &A));
  // Removing the last implementation also removes the name, which is why GetFeatureNames lists one
  // entry below.
  EXPECT_FALSE(Registry.IsAvailable(u"Other"));
  EXPECT_EQ(Registry.GetFeatureNames(), (DynArray<String>{u"MeshProvider"}));
  EXPECT_EQ(Registry.GetCount(u"Unknown"), 0);

  // A name made from narrow text is the feature of the same wide text.
  InternedName Provider;
  InternedName::InitFromNarrowText(Provider, "meshPROVIDER");
  Registry.Register(Provider, &A);
  // A was removed earlier and registered again, so it now stands behind B.
  EXPECT_EQ(Registry.GetImplementations(u"MeshProvider"), (DynArray<void*>{&B, &A}));
  EXPECT_EQ(Registry.GetAt(Provider, 1), &A);
  EXPECT_TRUE(Registry.Unregister(Provider, &B));
  EXPECT_EQ(Registry.GetCount(Provider), 1);
  const uint32_t NamesBefore = GetNameTableCount();
  EXPECT_FALSE(Registry.IsAvailable(u"NeverSeenFeatureText"));
  EXPECT_EQ(GetNameTableCount(), NamesBefore);
}

TEST(StaticTypeLayouts, AreRegisteredOnceEach) {
  // Static because the registry keeps the pointer itself, as the look-ups below show, and the
  // layout must outlive the test.
  static StaticTypeLayout Layout{u"TestParameters24", 24, 8};
  // The list is shared by the whole program and may already hold entries, so the test compares
  // with this starting count. Of the three calls that follow, the repeat and the null are ignored,
  // which leaves Before + 1.
  const int32_t Before = StaticTypeLayout::GetRegisteredCount();
  StaticTypeLayout::Register(&Layout);
  StaticTypeLayout::Register(&Layout);
  StaticTypeLayout::Register(nullptr);
  EXPECT_EQ(StaticTypeLayout::GetRegisteredCount(), Before + 1);
  EXPECT_TRUE(StaticTypeLayout::IsRegistered(&Layout));
  EXPECT_EQ(StaticTypeLayout::FindRegistered(u"TestParameters24"), &Layout);
  // A new layout goes to the end, so its index equals the old count; the index after it is out of
  // range and gives null.
  EXPECT_EQ(StaticTypeLayout::GetRegisteredAt(Before), &Layout);
  EXPECT_EQ(StaticTypeLayout::GetRegisteredAt(Before + 1), nullptr);
}

}  // namespace

TEST(PluginManager, FindsByNameIgnoringCaseAndReplacesAPluginOfTheSameName) {
  EXPECT_FALSE(GetPluginManager().FindPlugin(u"TestPluginA").IsValid());
  {
    ScopedTestPlugin First(u"TestPluginA", false);
    HostPluginRef Found = GetPluginManager().FindPlugin(u"testpluginA");
    ASSERT_TRUE(Found.IsValid());
    EXPECT_FALSE(Found->IsEnabled());
    // Changing the plugin through the scope object shows in Found, so both refer to one plugin.
    First.Get().SetEnabled(true);
    EXPECT_TRUE(Found->IsEnabled());
    // The found reference keeps the plugin alive after it is replaced.
    GetPluginManager().AddPlugin(MakeShared<HostPlugin>(u"TESTPLUGINA", false));
    // The name now leads to the replacement, which is disabled, while Found still holds the
    // earlier, enabled plugin.
    EXPECT_FALSE(GetPluginManager().FindPlugin(u"TestPluginA")->IsEnabled());
    EXPECT_TRUE(Found->IsEnabled());
  }
  // The end of the scope removes whatever plugin bears the name, here the replacement, so a
  // further removal finds nothing.
  EXPECT_FALSE(GetPluginManager().FindPlugin(u"TestPluginA").IsValid());
  EXPECT_FALSE(GetPluginManager().RemovePlugin(u"TestPluginA"));
}

TEST(NamedHostFeatures, AreReportedWhileSetIgnoringCase) {
  EXPECT_FALSE(TestNamedHostFeature(u"TestHostFeature"));
  {
    ScopedNamedHostFeature Feature(u"TestHostFeature");
    EXPECT_TRUE(TestNamedHostFeature(u"testhostfeature"));
    // The whole name has to match; a text one letter short, an empty one and null are answered
    // with false.
    EXPECT_FALSE(TestNamedHostFeature(u"TestHostFeatur"));
    EXPECT_FALSE(TestNamedHostFeature(u""));
    EXPECT_FALSE(TestNamedHostFeature(nullptr));
  }
  EXPECT_FALSE(TestNamedHostFeature(u"TestHostFeature"));
}

TEST(NamedHelperModule, PublishesHelpersUnderServiceNamesUntilRemovedOrUnloaded) {
  auto* Helpers = static_cast<NamedHelperModule*>(GetModuleRegistry().Load(NamedHelperModuleName));
  ASSERT_NE(Helpers, nullptr);
  int First = 0, Second = 0;
  const InternedName Name(u"HelperTestService");
  EXPECT_TRUE(Helpers->RegisterHelper(Name, &First, true));
  EXPECT_EQ(FindServiceByName(Name), &First);
  // Exclusive keeps the helper that is there; otherwise it is replaced.
  EXPECT_FALSE(Helpers->RegisterHelper(Name, &Second, true));
  EXPECT_EQ(FindServiceByName(Name), &First);
  EXPECT_TRUE(Helpers->RegisterHelper(Name, &Second, false));
  EXPECT_EQ(FindServiceByName(Name), &Second);
  // A null helper is refused even without the exclusive flag.
  EXPECT_FALSE(Helpers->RegisterHelper(Name, nullptr, false));
  Helpers->UnregisterHelper(Name);
  EXPECT_EQ(FindServiceByName(Name), nullptr);

  // A name the module did not publish is left alone.
  RegisterNamedService(u"HelperTestOther", &First);
  Helpers->UnregisterHelper(InternedName(u"HelperTestOther"));
  EXPECT_EQ(FindServiceByName(u"HelperTestOther"), &First);
  UnregisterNamedService(u"HelperTestOther");

  EXPECT_TRUE(Helpers->RegisterHelper(Name, &First, true));
  // Unloading withdraws what the module had published. Helpers must not be used after this, and
  // the service could not be left behind, since it points at a local variable of this test.
  GetModuleRegistry().Unload(NamedHelperModuleName);
  EXPECT_EQ(FindServiceByName(Name), nullptr);
}
