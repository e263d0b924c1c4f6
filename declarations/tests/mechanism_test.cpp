// The procedures of the declaration kinds, on small hand-made units and on
// the real ones.
#include <algorithm>
#include <set>
#include <vector>

#include "declarations/tests/declaration_fixture.h"
#include "host/startup/modules.h"
#include "host/render/render_resource.h"
#include "host/testing/counting_allocator.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"

namespace {

// Exercises the declaration procedures kind by kind and checks what they leave in the exit
// journal, the registries, the waiting list and the device's journal. A test either runs a real
// unit, or a single step of it, or builds a one-step unit around a local record whose global lives
// in static storage. Several tests run the exit journal themselves to look at the state after
// teardown, and open it again straight afterwards. Ready flags, registries and counters are shared
// state, so tests set them explicitly or compare against a count taken beforehand.
TEST_F(DeclarationTest, ExitStepsRunLastFirst) {
  // The step is a lambda without captures, so it can reach only static data. The list is cleared
  // first because a static keeps its contents if the test is repeated in one process.
  static std::vector<int> Order;
  Order.clear();
  static int Values[3] = {1, 2, 3};
  for (int& Value : Values) RegisterExitStep([](void* V) { Order.push_back(*static_cast<int*>(V)); }, &Value);
  RunExitJournal();
  OpenExitJournal();
  EXPECT_EQ(Order, (std::vector<int>{3, 2, 1}));
}

TEST_F(DeclarationTest, EveryDeclarationRegistersOneExitStepInDeclarationOrder) {
  const DeclarationUnit& Five = Unit(5);
  Run(5);
  const std::vector<ExitStep>& Journal = GetExitJournal();
  // One exit step per declaration holds for this unit; a heap singleton, as in unit 26, registers
  // none.
  ASSERT_EQ(int32_t(Journal.size()), Five.StepCount);
  // Program types of the unit come in declaration order, each with its own step.
  std::vector<void*> ProgramGlobals;
  // The registry tells program types from the unit's other globals. This has to happen before the
  // exit steps run, since they take the types out of the registry.
  for (const ExitStep& Step : Journal) {
    if (FindGpuProgramTypeByStorage(Step.Global)) ProgramGlobals.push_back(Step.Global);
  }
  // Guards the loop below, which indexes both lists up to 35.
  ASSERT_EQ(ProgramGlobals.size(), 35u);
  for (int32_t i = 0; i < 35; ++i) EXPECT_EQ(ProgramGlobals[i], Five.Programs[i].Storage);
  // Taking the unit down empties the registry of its types again.
  RunExitJournal();
  OpenExitJournal();
  EXPECT_EQ(FindGpuProgramTypeByStorage(Five.Programs[0].Storage), nullptr);
  EXPECT_EQ(FindGpuParameterStructType(Five.Structs[0].Name), nullptr);
}

TEST_F(DeclarationTest, StateObjectsWaitForTheDeviceWhenAReadyFlagIsClear) {
  // Clears one flag at a time, to show that either of them alone is enough to hold back the device
  // calls.
  for (int32_t Cleared : {0, 1}) {
    SCOPED_TRACE(Cleared);
    // Both flags are set first, so that the flag cleared in the previous pass is up again and only
    // one is down.
    GpuDeviceReadyFlags[0] = GpuDeviceReadyFlags[1] = 1;
    GpuDeviceReadyFlags[Cleared] = 0;
    ResetGpuDeviceCounters();
    // Resources may already be waiting, so the checks use the difference from this count.
    const int32_t WaitingBefore = GetWaitingGpuResourceCount();
    const DeclarationUnit& One = Unit(1);
    Run(1);
    // No device call at all; each of the 31 objects handed on once.
    EXPECT_EQ(GpuDeviceInstance->StateJournal.GetCount(), 0);
    EXPECT_EQ(GetWaitingGpuResourceCount() - WaitingBefore, 31);
    int32_t StateSteps = 0;
    for (const ExitStep& Step : GetExitJournal()) {
      // Steps of globals other than these state objects match no storage and add 0.
      for (int32_t i = 0; i < 31; ++i) StateSteps += Step.Global == One.States[i].Storage;
    }
    EXPECT_EQ(StateSteps, 31);
    for (int32_t i = 0; i < 31; ++i) {
      // No handle yet: the object is built and registered, but its device state has not been
      // created.
      EXPECT_FALSE(static_cast<DeclaredStateObject*>(One.States[i].Storage)->Handle);
    }
    // The waiting objects leave the list when they are destroyed.
    RunExitJournal();
    OpenExitJournal();
    EXPECT_EQ(GetWaitingGpuResourceCount(), WaitingBefore);
  }
}

TEST_F(DeclarationTest, AWaitingStateObjectGetsTheSameStateWhenTheRenderSideInitialisesIt) {
  // The flag is down only while the unit is declared and goes up again before the object is
  // initialised.
  GpuDeviceReadyFlags[1] = 0;
  const DeclarationUnit& One = Unit(1);
  Run(1);
  GpuDeviceReadyFlags[1] = 1;
  // The 14th state object of unit 1 is its first depth-stencil state.
  auto* Object = static_cast<DeclaredStateObject*>(One.States[13].Storage);
  // Called by hand in place of the render side, and for this one object only, so the device
  // journal must hold a single entry afterwards.
  Object->InitResource();
  ASSERT_EQ(GpuDeviceInstance->StateJournal.GetCount(), 1);
  const GpuStateCreationRecord& Record = GpuDeviceInstance->StateJournal[0];
  EXPECT_EQ(Record.Kind, GpuStateKind::DepthStencil);
  const uint8_t Expected[14] = {1, 3, 1, 7, 0, 0, 2, 0, 7, 0, 0, 0, 0xFF, 0xF0};
  EXPECT_TRUE(std::equal(Expected, Expected + 14, Record.Bytes));
  EXPECT_TRUE(Object->Handle);
}

TEST_F(DeclarationTest, ResourceGlobalsStartTheirGpuHalfInsideTheirDeclaration) {
  const DeclarationUnit& Four = Unit(4);
  // Runs one step and not the whole unit; otherwise the check could not tell whether the first
  // resource was ready before the second was declared.
  RunDeclarationStep(Four, Four.Steps[0]);
  // Render work may run now on this thread (no render thread): the first is
  // initialised before the second is declared.
  EXPECT_TRUE(static_cast<DeclaredResourceGlobal*>(Four.Resources[0].Storage)->IsInitialized());
  EXPECT_EQ(GetExitJournal().size(), 1u);
}

// --- Struct types --------------------------------------------------------------

// A struct type of Count 4-byte members, entered at the last one.
void DeclareScalarStruct(int32_t Count, const char16_t* Name, std::vector<MemberAppenderLink>& Links,
                         GlobalStorage<sizeof(GpuParameterStructType)>& Storage) {
  // Sized once, before any link is filled: the links point at each other inside the vector, and
  // growing it later would leave those pointers dangling. The vector belongs to the caller, so the
  // chain outlasts this function.
  Links.resize(size_t(Count));
  for (int32_t i = 0; i < Count; ++i) {
    // Each link points back to the one before it, and the first ends the chain. With three
    // members, entry is at link 2, which leads to 1, then 0, then null.
    Links[i] = {uint32_t(i), SharedEmptyText, uint32_t(4 * i), 3, 0, 1, i ? &Links[i - 1] : nullptr};
  }
  // Rounds the size up to a multiple of 16: 27 members take 108 bytes, and (108 + 15) / 16 * 16
  // gives 112. For no members the formula would give 0, so 16 is set directly.
  const uint32_t Size = Count ? uint32_t(4 * Count + 15) / 16 * 16 : 16;
  const StructTypeRecord Record{&Storage, 1, Name, Name, Size, Count ? &Links[Count - 1] : nullptr};
  const DeclarationStep Step{DeclarationKind::StructType, 0};
  // The initialiser goes by position: the only step is row 0 of the struct types, so the record
  // must stand in that slot, and the other tables can be null.
  const DeclarationUnit Unit{99, 0, &Step, 1, nullptr, &Record, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  RunDeclarationUnit(Unit);
}

TEST_F(DeclarationTest, MemberChainsAreReversedIntoDeclarationOrder) {
  // An empty chain, a single link, the shortest chain that has an order to reverse, and a long
  // one.
  const std::pair<int32_t, const char16_t*> Cases[] = {
      {0, u"ChainOfNone"}, {1, u"ChainOfOne"}, {2, u"ChainOfTwo"}, {27, u"ChainOfTwentySeven"}};
  // Static, so that the registered types' storage outlives the test body. Each case has its own
  // storage and links, so a later one does not overwrite an earlier type.
  static GlobalStorage<sizeof(GpuParameterStructType)> Storage[4];
  std::vector<MemberAppenderLink> Links[4];
  for (int32_t c = 0; c < 4; ++c) {
    const auto [Count, Name] = Cases[c];
    SCOPED_TRACE(Count);
    DeclareScalarStruct(Count, Name, Links[c], Storage[c]);
    const GpuParameterStructType* Type = FindGpuParameterStructType(Name);
    ASSERT_NE(Type, nullptr);
    // The count must be right before the loop indexes the members.
    ASSERT_EQ(Type->Members.GetCount(), Count);
    for (int32_t i = 0; i < Count; ++i) {
      // With two members the chain is walked as offsets 4, 0, while the type must list 0, 4.
      EXPECT_EQ(Type->Members[i].MemberOffset, uint32_t(4 * i));
      EXPECT_EQ(Type->Members[i].MemberName, MemberNames[i]);
      EXPECT_EQ(Type->Members[i].Multiplicity, 1u);
    }
    EXPECT_EQ(Type->ShaderName, Type->Name);
  }
}

// --- Settings ----------------------------------------------------------------------

TEST_F(DeclarationTest, SettingValuesShowChangesMadeThroughTheRegistry) {
  const DeclarationUnit& One = Unit(1);
  Run(1);
  // Setting 4 of unit 1: an int32 with the default -1.
  auto* Holder = static_cast<SettingHolder<int32_t>*>(One.Settings[3].Holder);
  ASSERT_NE(Holder->GetValuePointer(), nullptr);
  EXPECT_EQ(*Holder->GetValuePointer(), -1);
  // The write goes through the entry found by name and the read through the holder's pointer, so
  // the check passes only if both reach the same value.
  SettingEntry* Entry = GetSettingsRegistry().FindByName(One.Settings[3].Name);
  ASSERT_TRUE(Entry->SetInt(12, SetByConsole));
  EXPECT_EQ(*Holder->GetValuePointer(), 12);
  // Setting 16 binds a variable that reads 0; a write changes the variable.
  int32_t* Variable = One.Settings[15].IntVariable;
  EXPECT_EQ(*Variable, 0);
  ASSERT_TRUE(GetSettingsRegistry().FindByName(One.Settings[15].Name)->SetInt(3, SetByConsole));
  EXPECT_EQ(*Variable, 3);
  // At exit every holder unregisters: the names are free again.
  RunExitJournal();
  OpenExitJournal();
  EXPECT_EQ(GetSettingsRegistry().FindByName(One.Settings[3].Name), nullptr);
  // The bound variable is an ordinary global that outlives its registry entry. It is put back to 0
  // because this test expects that value at its start, also when repeated.
  StoreSettingValue(Variable, 0);
}

// A global counter, since the command is a plain function with no state of its own.
int32_t TestCommandRuns = 0;
void TestCommand() { ++TestCommandRuns; }

// Declares one command bound to TestCommand, the FailingAllocation-th
// allocation from its start failing (0: none), and runs it once.
bool DeclareAndRunCommand(const char16_t* Name, int64_t FailingAllocation) {
  // Static, because the registered holder must outlive this call. The normal and the failing case
  // each get their own, so the second does not overwrite the first while it may still be
  // registered.
  static GlobalStorage<16, 8> Holders[2];
  GlobalStorage<16, 8>& Holder = Holders[FailingAllocation ? 1 : 0];
  const SettingRecord Record{&Holder, SettingDeclarationKind::CommandA, Name, nullptr, 0, 0, 0.0f,
                             nullptr, nullptr, nullptr, &TestCommand, nullptr, nullptr, nullptr};
  const DeclarationStep Step{DeclarationKind::Setting, 0};
  const DeclarationUnit Unit{97, 0, &Step, 1, nullptr, nullptr, nullptr, nullptr, &Record, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GetSettingsRegistry();  // made before, so that the callable's block is the first allocation
  {
    // The inner block limits the failing allocator to the declaration; the lookup and the run
    // below come after its lifetime.
    CountingAllocator Allocator;
    Allocator.FailAllocation(FailingAllocation);
    RunDeclarationUnit(Unit);
  }
  SettingEntry* Entry = GetSettingsRegistry().FindByName(Name);
  // A fatal assertion cannot be used in a function that returns a value, so the return statement
  // tests the pointer again before using it.
  EXPECT_NE(Entry, nullptr);
  // Reset just before the run, so that the count covers this execution alone.
  TestCommandRuns = 0;
  return Entry && Entry->Execute(SettingCommandArgs{});
}

TEST_F(DeclarationTest, ACommandRunsThroughTheRegistrysCopyAfterItsDeclaration) {
  EXPECT_TRUE(DeclareAndRunCommand(u"test.DeclaredCommand", 0));
  EXPECT_EQ(TestCommandRuns, 1);
}

TEST_F(DeclarationTest, ACommandWhoseCallableCannotBeMadeIsRegisteredAndFailsCleanly) {
  // The first allocation is the callable's block.
  EXPECT_FALSE(DeclareAndRunCommand(u"test.CommandWithoutCallable", 1));
  // The helper has already checked that the entry exists. Without a callable, executing it reports
  // false and the command body is not reached.
  EXPECT_EQ(TestCommandRuns, 0);
}

TEST_F(DeclarationTest, AStringSettingStartsEmptyAndItsValuePointerIsLive) {
  static GlobalStorage<16, 8> Holder;
  const SettingRecord Record{&Holder, SettingDeclarationKind::String, u"test.DeclaredText", nullptr, 0x20, 0, 0.0f,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  const DeclarationStep Step{DeclarationKind::Setting, 0};
  const DeclarationUnit Unit{96, 0, &Step, 1, nullptr, nullptr, nullptr, nullptr, &Record, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  RunDeclarationUnit(Unit);
  // The storage is raw bytes until the declaration builds the holder in it, so this cast is
  // meaningful only after the unit has run.
  auto* Setting = reinterpret_cast<SettingHolder<String>*>(&Holder);
  ASSERT_NE(Setting->GetValuePointer(), nullptr);
  EXPECT_TRUE(Setting->GetValuePointer()->IsEmpty());
  EXPECT_EQ(Setting->GetValuePointer()->GetCharArray().GetCapacity(), 0);  // nothing allocated
  SettingEntry* Entry = GetSettingsRegistry().FindByName(u"test.DeclaredText");
  ASSERT_NE(Entry, nullptr);
  // The flags given in the record arrive unchanged at the registry entry.
  EXPECT_EQ(Entry->GetFlags(), 0x20u);
  ASSERT_TRUE(Entry->SetString(u"value", SetByConsole));
  EXPECT_EQ(Setting->GetValuePointer()->Compare(String(u"value")), 0);
}

TEST_F(DeclarationTest, AHeapSingletonWithoutMemoryStartsNothing) {
  const DeclarationUnit& TwentySix = Unit(26);
  // The address of the global pointer through which the singleton is reached; it must read null
  // after the failed allocation.
  void** Pointer = TwentySix.Resources[0].PointerGlobal;
  const int32_t WaitingBefore = GetWaitingGpuResourceCount();
  {
    CountingAllocator Allocator;
    Allocator.FailAllocation(1);
    // The first allocation of this step fails, so there is no object that could be initialised or
    // put on the waiting list.
    RunDeclarationStep(TwentySix, TwentySix.Steps[0]);
  }
  EXPECT_EQ(*Pointer, nullptr);
  EXPECT_EQ(GetWaitingGpuResourceCount(), WaitingBefore);
  EXPECT_TRUE(GetExitJournal().empty());  // a heap singleton registers no exit step
}

// The fillers only need some function to register; this test does not ask for their modules.
ModuleInterface* NoModule(void*) { return nullptr; }

TEST_F(DeclarationTest, TheModuleEntryGoesToTheEndAlsoPastTheInlineRoom) {
  ModuleRegistry& Modules = GetModuleRegistry();
  // One byte per filler, used only for its distinct address. The loop below runs while the count
  // is under 16, so the index stays inside the array.
  static uint8_t Fillers[16];
  // Tops the list up to 16 entries, whatever it held before: with 10 present, six fillers are
  // added at indices 10 to 15. The declaration that follows is then at least the seventeenth.
  while (Modules.Registrations.GetCount() < 16) {
    RegisterModule(&Fillers[Modules.Registrations.GetCount()], u"DeclarationTestFiller", &NoModule);
  }
  const int32_t Before = Modules.Registrations.GetCount();
  const DeclarationUnit& ThirtyTwo = Unit(32);
  RunDeclarationStep(ThirtyTwo, ThirtyTwo.Steps[3]);
  ASSERT_EQ(Modules.Registrations.GetCount(), Before + 1);
  EXPECT_GT(Modules.Registrations.GetCount(), 16);
  // The old count is the index of the entry just added, provided it was appended at the end.
  const ModuleRegistration& Last = Modules.Registrations[Before];
  EXPECT_EQ(Last.GetName(), ThirtyTwo.Others[0].Text);
  EXPECT_EQ(Last.Key, HashNameLiteral(ThirtyTwo.Others[0].Text, 8));
  EXPECT_EQ(Last.Flag, 1);
}

// --- Pipelines ---------------------------------------------------------------------

TEST_F(DeclarationTest, PipelinesGoBeforeTheProgramTypesTheyName) {
  // Journal places follow the order of declaration, so unit 5 has to run before unit 7 for its
  // program types to stand earlier than the pipelines.
  Run(5);
  Run(7);
  const DeclarationUnit& Seven = Unit(7);
  const std::vector<ExitStep>& Journal = GetExitJournal();
  // Finds a global's place in the journal by its address, or gives -1 if no step belongs to it.
  auto PlaceOf = [&](const void* Global) {
    for (size_t i = 0; i < Journal.size(); ++i) {
      if (Journal[i].Global == Global) return int32_t(i);
    }
    return -1;
  };
  for (int32_t i = 0; i < 4; ++i) {
    const auto* Pipeline = static_cast<const GpuProgramPipeline*>(Seven.Pipelines[i].Storage);
    ASSERT_TRUE(IsGpuProgramPipelineComplete(Pipeline));
    // Later in the journal: its exit step runs first.
    EXPECT_GT(PlaceOf(Pipeline), PlaceOf(Pipeline->First));
    // A pipeline may have no last program, in which case there is nothing to compare.
    if (Pipeline->Last) {
      EXPECT_GT(PlaceOf(Pipeline), PlaceOf(Pipeline->Last));
    }
  }
  RunExitJournal();
  OpenExitJournal();
  EXPECT_EQ(GetGpuProgramPipelineCount(), 0);
}

// --- Callback bodies ------------------------------------------------------------

TEST_F(DeclarationTest, ProgramFactoriesZeroTheirMembersAndBindByName) {
  Run(1);
  const GpuProgramType* Type = Program(1, 1);  // 560 bytes
  ShaderObject* Empty = Type->CreateInstance();
  ASSERT_NE(Empty, nullptr);
  const auto* Bytes = reinterpret_cast<const unsigned char*>(Empty);
  // Looks at bytes 280 to 559, from the first bound member to the end of the object; the bytes
  // before them are not examined.
  EXPECT_TRUE(std::all_of(Bytes + 280, Bytes + 560, [](unsigned char B) { return B == 0; }));
  // The caller owns what the factory returns and has to delete it.
  delete Empty;

  // The compiled factory binds a 6-, 4-, 2- and 8-byte member from 280 on;
  // the pair's second binding goes under the prefixed name.
  ShaderParameterMap Map;
  // The number after the underscore is the member's offset, at which it is read back below. The
  // indices 3, 5, 7 and 8 all differ, so a binding that landed in the wrong member would show.
  Map.AddValue(u"P6_280", 1, 16, 12);
  Map.AddResource(u"P4_288", 3, 1);
  Map.AddBuffer(u"P2_292", 5);
  Map.AddResource(u"P8_296", 7, 1);
  Map.AddResource(u"Pr_P8_296", 8, 1);
  // The initialiser holds only a pointer to the map, which must therefore stay alive until the
  // object has been created.
  CompiledProgramInitializer Initializer{Type, 0, 0, &Map};
  ShaderObject* Compiled = Type->CreateCompiled(Initializer);
  ASSERT_NE(Compiled, nullptr);
  const auto* At = reinterpret_cast<const unsigned char*>(Compiled);
  EXPECT_EQ(reinterpret_cast<const ShaderParameter*>(At + 280)->NumBytes, 12);
  EXPECT_EQ(reinterpret_cast<const ShaderResourceParameter*>(At + 288)->BaseIndex, 3);
  EXPECT_EQ(reinterpret_cast<const ShaderBufferParameter*>(At + 292)->Slot, 5);
  EXPECT_EQ(reinterpret_cast<const ShaderReadWriteParameter*>(At + 296)->Read.BaseIndex, 7);
  // The pair's two halves are bound separately: the plain name gives the read index 7, the
  // prefixed one the write index 8.
  EXPECT_EQ(reinterpret_cast<const ShaderReadWriteParameter*>(At + 296)->Write.BaseIndex, 8);
  EXPECT_EQ(Compiled->Type, Type);
  delete Compiled;
}

TEST_F(DeclarationTest, ProgramTypesBuildTheirPermutationsThroughTheirCallbacks) {
  Run(1);
  // Unit 1's 1G type has two permutations; its hook defines one name.
  const GpuProgramType* Type = Program(1, 223);
  ASSERT_EQ(Type->PermutationCount, 2);
  int32_t Built = 0;
  for (int32_t Platform : {0, 20}) {
    // A fresh map for each platform, so shaders built for one cannot be found when asking about
    // the other.
    ShaderMap Map(Platform);
    Map.CompileType(*Type);
    for (int32_t Permutation = 0; Permutation < 2; ++Permutation) {
      // Starts as null, so a permutation that was not built is seen as missing.
      ShaderObject* Found = nullptr;
      ShaderMap::FindShader(Map, Found, Type, Permutation);
      const ProgramPermutation Asked{Platform, Permutation, 0};
      // Checked in both directions: a permutation the filter accepts must be in the map, and one
      // it rejects must not be.
      EXPECT_EQ(Found != nullptr, Type->CompileFilter(Asked));
      if (Found) {
        ++Built;
        EXPECT_EQ(Map.FindEnvironment(Type, Permutation)->GetDefineCount(), 1);
      }
    }
  }
  // If the filter turned down all four combinations of platform and permutation, the checks above
  // would still pass; this requires at least one to be built.
  EXPECT_GT(Built, 0);
}

}  // namespace
