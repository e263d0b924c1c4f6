/*
 * Checks how a setup turns into row sets and what happens when participants join them. Most tests
 * add entries to Setup and call Create, which makes one row set per usable entry; they then
 * inspect the rows, slot components and pools, or register spawned participants and follow them to
 * their leader component. Row sets keep the order of the entries, and a row's index is its state
 * value. Further tests cover the switch and its command, calls by function name, and the lookups
 * from components to owners and back.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "host/world/engine_object.h"
#include "host/objects/functions.h"
#include "host/startup/settings.h"
#include "host/testing/text_testing.h"
#include "support/tests/slot_row_fixture.h"

namespace {

// Keeps the order of Row.Components, so comparing the names also checks the order, which matters
// for the shuffled on-demand rows.
std::vector<std::string> NamesOf(const SlotRow& Row) {
  std::vector<std::string> Names;
  for (SampledMeshComponent* Component : Row.Components) Names.push_back(Narrow(String(Component->GetName())));
  return Names;
}

TEST_F(SlotRowTest, BuildsOneRowPerStateWithNamedPlacedComponentsAndPools) {
  Setup->Entries.Add(MakeEntry(KeyA, 3, 2));
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(Manager->RowSets.GetCount(), 1);
  SlotRowSet& Set = RowSet();
  ASSERT_EQ(Set.Rows.GetCount(), 5);
  // A name is made of the mesh, the state, the variation index and the copy index: Body_Idle02 is
  // the third copy of variation 0. The additive slot below has no copy digit.
  EXPECT_EQ(NamesOf(Set.Rows[Idle]), (std::vector<std::string>{"Body_Idle00", "Body_Idle01", "Body_Idle02"}));
  EXPECT_EQ(NamesOf(Set.Rows[Wave]), (std::vector<std::string>{"Body_Wave00", "Body_Wave01"}));
  EXPECT_EQ(NamesOf(Set.Rows[Nod]), (std::vector<std::string>{"Body_Nod0"}));
  EXPECT_EQ(Set.FreeAdditivePool.GetCount(), 1);
  ASSERT_EQ(Set.FreeBlendPool.GetCount(), 1);
  EXPECT_EQ(Narrow(String(Set.FreeBlendPool[0]->Component->GetName())), "Body_SharedBlendRow0");
  EXPECT_NE(CastObject<SlotBlendInstance>(Set.FreeBlendPool[0]->Instance), nullptr);
  EXPECT_TRUE(Set.Holder->ModuleHolderFlag);
  EXPECT_EQ(Set.Rows[Idle].Components[0]->GetOwner(), Set.Holder);

  // The mesh's box is 2 x 2 x 2 (extent 1): cells of 2, components side by
  // side in x, the blend components half a layer above row-set layer 0.
  EXPECT_EQ(Set.CellSize.x, 2.0f);
  // The slots of a row set share one line in x: three Idle slots take 0, 2 and 4, so Walk begins
  // at 3 * 2 = 6.
  EXPECT_EQ(Set.Rows[Idle].Components[2]->GetRelativeLocation().x, 4.0f);
  EXPECT_EQ(Set.Rows[Walk].Components[0]->GetRelativeLocation().x, 6.0f);
  // A layer is twice the cell height, 2 * 2 = 4, so half a layer is 2.
  EXPECT_EQ(Set.FreeBlendPool[0]->Component->GetRelativeLocation().z, 2.0f);

  // Ordinary slots loop, on-demand ones wait stopped; bits: now clear, before set.
  SampledMeshComponent* IdleSlot = Set.Rows[Idle].Components[0];
  EXPECT_TRUE(IdleSlot->IsPlaying());
  EXPECT_TRUE(IdleSlot->IsLooping());
  EXPECT_FALSE(Set.Rows[Wave].Components[0]->IsPlaying());
  EXPECT_TRUE(IdleSlot->PrimaryTick.GetPrerequisites().Contains(&Manager->UpdateHook));
  EXPECT_EQ(Set.Rows[Idle].UsedBefore.GetNumBits(), 3);
  EXPECT_TRUE(Set.Rows[Idle].UsedBefore[2]);
  EXPECT_FALSE(Set.Rows[Idle].UsedNow[2]);
  EXPECT_EQ(Set.Rows[Idle].CurrentRun, -1);
}

TEST_F(SlotRowTest, CopiesOfALoopingVariationStartSpreadOverItsLength) {
  // k = SlotTimeSpreadFactor: a 2 s variation with 3 copies starts at 0, 2k/3 and 4k/3.
  const float Expected[] = {0.0f, 2.0f * SlotTimeSpreadFactor / 3.0f, 4.0f * SlotTimeSpreadFactor / 3.0f};
  for (bool WithInstance : {false, true}) {
    // Row set 0 plays the asset directly and row set 1 through an instance class, so the same
    // three offsets are read once as the component's position and once as the instance's
    // StartOffset.
    SlotRowSetupEntry Entry = MakeEntry(WithInstance ? KeyB : KeyA, 3);
    if (WithInstance) Entry.States[0].Variations[0].InstanceClass = SlotAnimInstance::StaticClass();
    Setup->Entries.Add(Entry);
  }
  Create();
  ASSERT_EQ(Manager->RowSets.GetCount(), 2);
  for (int32_t f = 0; f < 3; ++f) {
    SampledMeshComponent* Direct = RowSet(0).Rows[Idle].Components[f];
    EXPECT_FLOAT_EQ(Direct->GetPosition(), Expected[f]) << f;
    auto* Instance = CastObject<SlotAnimInstance>(RowSet(1).Rows[Idle].Components[f]->GetAnimationInstance());
    ASSERT_NE(Instance, nullptr);
    EXPECT_FLOAT_EQ(Instance->StartOffset, Expected[f]) << f;
    EXPECT_EQ(Instance->Slot, f);
    EXPECT_EQ(Instance->State, Idle);
    EXPECT_EQ(Instance->PlayRate, SlotDefaultPlayRate);
    EXPECT_EQ(Instance->RowSet, &RowSet(1));
  }
  // Row set 1 lies one layer (2 x cell height) above row set 0.
  EXPECT_EQ(RowSet(1).Rows[Idle].Components[0]->GetRelativeLocation().z, 4.0f);
}

TEST_F(SlotRowTest, OnDemandCopiesAreDividedOverVariationsAndShuffledWithTheirLengths) {
  SlotRowSetupEntry Entry = MakeEntry(KeyA);
  SlotStateSetup& WaveState = Entry.States[Wave];
  // Replaces the 2 that MakeEntry set. This count belongs to the whole state and is shared out
  // over its variations, so the Wave variation's own Count of 1 does not hold it to one copy.
  WaveState.OnDemandInstanceCount = 5;
  SlotVariationSetup Second;
  Second.Animation = &DanceAnimation;
  WaveState.Variations.Add(Second);
  // A variation with an instance class but no animation: a slot of length 0.
  SlotVariationSetup Silent;
  Silent.InstanceClass = SlotAnimInstance::StaticClass();
  Entry.States[Walk].Variations.Add(Silent);
  Setup->Entries.Add(Entry);
  Create();
  const SlotRow& Row = RowSet().Rows[Wave];
  ASSERT_EQ(Row.Components.GetCount(), 6);  // ceil(5 / 2) = 3 of each
  ASSERT_EQ(Row.Lengths.GetCount(), 6);
  int32_t Dances = 0;
  for (int32_t k = 0; k < 6; ++k) {
    AnimationAsset* Animation = Row.Components[k]->GetAnimation();
    ASSERT_NE(Animation, nullptr);
    // Lengths runs parallel to Components, so the shuffle has to move both together; a pair that
    // came apart would show here as 3 against 4.
    EXPECT_EQ(Row.Lengths[k], Animation->PlayLength) << k;
    Dances += Animation == &DanceAnimation;
  }
  EXPECT_EQ(Dances, 3);
  // The order depends on the fixture's seed. Code that draws more or fewer random numbers before
  // the shuffle changes it and could, by chance, produce this unshuffled order.
  EXPECT_NE(NamesOf(Row), (std::vector<std::string>{"Body_Wave00", "Body_Wave01", "Body_Wave02", "Body_Wave10",
                                                     "Body_Wave11", "Body_Wave12"}));  // seed 7 reorders them
  // The silent variation still gets a component and a length entry, so the two arrays stay equally
  // long.
  const SlotRow& WalkRow = RowSet().Rows[Walk];
  ASSERT_EQ(WalkRow.Components.GetCount(), 2);
  EXPECT_EQ(WalkRow.Lengths.GetCount(), 2);
  EXPECT_EQ(WalkRow.Lengths[1], 0.0f);
  // JoinWindow: sum of lengths / min(count, play rate) x scale.
  EXPECT_FLOAT_EQ(Row.JoinWindow, (3 * 3.0f + 3 * 4.0f) / 1.0f * 0.1f);
}

TEST_F(SlotRowTest, AFaultyEntryFailsItsOwnRowSetOnly) {
  struct Case {
    const char* What;
    void (*Break)(SlotRowSetupEntry& Entry);
  } const Cases[] = {
      {"a state value twice", [](SlotRowSetupEntry& E) { E.States[Walk].State = Idle; }},
      {"a value the enumeration lacks", [](SlotRowSetupEntry& E) { E.States[Walk].State = 9; }},
      {"no mesh", [](SlotRowSetupEntry& E) { E.Mesh = nullptr; }},
      {"no key", [](SlotRowSetupEntry& E) { E.Key = nullptr; }},
      {"a behaviour class of another kind", [](SlotRowSetupEntry& E) { E.BehaviourClass = EnumObject::StaticClass(); }},
      {"a state with no animation", [](SlotRowSetupEntry& E) { E.States[Walk].Variations[0].Animation = nullptr; }},
      {"an additive state without pool", [](SlotRowSetupEntry& E) { E.States[Nod].Variations.Empty(); }},
  };
  for (const Case& C : Cases) {
    SlotRowSetupEntry Broken = MakeEntry(KeyA);
    C.Break(Broken);
    Setup->Entries.Empty();
    Setup->Entries.Add(Broken);
    Setup->Entries.Add(MakeEntry(KeyB));
    // A world accepts a single manager, so each case needs another world. The manager is made for
    // the world that Setup lies in, hence the Rename, which moves Setup there.
    TestWorldScope Other;
    SetEngineObject(&Other.GetEngine());
    Setup->Rename(nullptr, &Other.GetWorld());
    ASSERT_TRUE(PerContextSlotRowManager::CreateForContext(Setup, Setup)) << C.What;
    PerContextSlotRowManager* Made = PerContextSlotRowManager::GetForContext(Setup);
    // The broken entry was added first, yet KeyB sits at index 0: a failed entry leaves no empty
    // place in RowSets or Keys.
    ASSERT_EQ(Made->RowSets.GetCount(), 1) << C.What;
    EXPECT_EQ(Made->Keys[0], KeyB) << C.What;
    // Setup and the engine pointer go back before Other is destroyed at the end of the round;
    // otherwise Setup would still belong to a world that is gone.
    Setup->Rename(nullptr, &Scope->GetWorld());
    SetEngineObject(&Scope->GetEngine());
  }
}

TEST_F(SlotRowTest, AWorldGetsOneManagerOnlyWhileTheSwitchIsOnAndOnlyAsAGame) {
  Setup->Entries.Add(MakeEntry(KeyA));
  // The refused calls come first: had one of them made a manager, the successful call below would
  // be refused as the second for this world.
  EXPECT_FALSE(PerContextSlotRowManager::CreateForContext(Setup, nullptr));
  SlotRowSwitch = 0;
  EXPECT_FALSE(PerContextSlotRowManager::CreateForContext(Setup, Setup));
  EXPECT_FALSE(PerContextSlotRowManager::IsEnabled());
  SlotRowSwitch = 1;
  EXPECT_TRUE(PerContextSlotRowManager::CreateForContext(Setup, Setup));
  EXPECT_FALSE(PerContextSlotRowManager::CreateForContext(Setup, Setup));  // has one
  {
    TestWorldScope Editor(WorldTypeEditor);
    SetEngineObject(&Editor.GetEngine());
    auto* EditorSetup = ConstructObject<SlotRowSetup>(&Editor.GetWorld());
    EditorSetup->Entries.Add(MakeEntry(KeyA));
    // The entry is complete and the switch is on, so the world type is what makes this call fail.
    EXPECT_FALSE(PerContextSlotRowManager::CreateForContext(EditorSetup, EditorSetup));
  }
  // The editor scope's engine went away with the block, so the pointer is set back before the game
  // world is used.
  SetEngineObject(&Scope->GetEngine());
  World& Game = Scope->GetWorld();
  // Compared as a difference, because the count may include managers of other worlds.
  const int32_t Before = PerContextSlotRowManager::GetManagerCount();
  Game.Destroy();  // the clean-up event forgets the world's manager
  EXPECT_EQ(PerContextSlotRowManager::GetManagerCount(), Before - 1);
}

// ---------------------------------------------------------------------------
// Registration and the command

TEST_F(SlotRowTest, RegistrationLinksTheParticipantAndHandsOutItsHandle) {
  Setup->Entries.Add(MakeEntry(KeyA));
  Setup->Entries.Add(MakeEntry(KeyB));
  Create();
  for (int32_t i = 0; i < 2; ++i) Register(Spawn(), KeyB);
  PlaceableObject* Third = Spawn({Walk, true});
  // The row-set index sits from bit 24 up and the participant index below it: row set 1 with
  // participant 2, after the two registered above, gives 0x01000002. The first participant of row
  // set 0 therefore has handle 0, which is valid.
  EXPECT_EQ(Register(Third, KeyB), (1u << 24) | 2u);
  EXPECT_EQ(Register(Spawn(), KeyA), 0u);

  SampledMeshComponent* Skin = SkinOf(Third);
  // Spawn left the component's tick on; registration turned it off, since the component now
  // follows a slot instead of updating itself.
  EXPECT_FALSE(Skin->AutoUpdate);
  EXPECT_FALSE(Skin->IsTickEnabled());
  EXPECT_TRUE(Skin->FollowerMark);
  const SlotParticipantRecord& Record = RowSet(1).Records[2];
  EXPECT_EQ(Record.State, Walk);
  EXPECT_EQ(Record.PreviousState, Walk);
  EXPECT_EQ(LeaderOf(Third), RowSet(1).Rows[Walk].Components[0]);
  EXPECT_TRUE(LeaderOf(Third)->IsTickEnabled());
  EXPECT_EQ(Record.Score, 0.0f);  // no scored object manager in this world

  // Unknown key or switch off: nothing, and the callback is not called.
  EXPECT_EQ(Register(Spawn(), KeyA->GetOuter()), 0xFFFFFFFFu);
  SlotRowSwitch = 0;
  PlaceableObject* Late = Spawn();
  EXPECT_EQ(Register(Late, KeyA), 0xFFFFFFFFu);
  EXPECT_EQ(LeaderOf(Late), nullptr);
  EXPECT_EQ(RowSet(0).Participants.GetCount(), 1);
}

TEST_F(SlotRowTest, RegisteringIntoAnOnDemandStateStartsItsRunAtOnce) {
  Setup->Entries.Add(MakeEntry(KeyA));
  Create();
  // Moves the world clock off 0, so that a start time of 1 can be told from an unset one; the 4 s
  // dance then ends at 5.
  Tick(1.0f);
  PlaceableObject* Dancer = Spawn({Dance, true});
  Register(Dancer, KeyA);
  ASSERT_EQ(RowSet().OnDemandRuns.GetCount(), 1);
  EXPECT_TRUE(RowSet().OnDemandRuns[0].Started);
  EXPECT_DOUBLE_EQ(RowSet().OnDemandRuns[0].StartTime, 1.0);
  EXPECT_DOUBLE_EQ(RowSet().OnDemandRuns[0].EndTime, 1.0 + 4.0);
  EXPECT_EQ(LeaderOf(Dancer), RowSet().Rows[Dance].Components[0]);
  EXPECT_TRUE(LeaderOf(Dancer)->IsPlaying());
  EXPECT_FALSE(LeaderOf(Dancer)->IsLooping());
}

TEST_F(SlotRowTest, TheCommandSwitchesTheModuleAndGivesParticipantsBackTheirComponents) {
  Setup->Entries.Add(MakeEntry(KeyA));
  Create();
  PlaceableObject* Participant = Spawn();
  Register(Participant, KeyA);
  SettingsRegistry& Registry = GetSettingsRegistry();
  ASSERT_TRUE(Registry.RunCommandLine(SlotRowCommandName, &Scope->GetWorld(), nullptr));  // no argument
  EXPECT_EQ(SlotRowSwitch, 1);
  EXPECT_NE(LeaderOf(Participant), nullptr);

  // Without a world the command has no participants to release, so the follower keeps its leader
  // although the switch is off.
  ExecuteSlotRowCommand(DynArray<String>{String(u"0")}, nullptr);  // no world: only the switch
  EXPECT_EQ(SlotRowSwitch, 0);
  EXPECT_NE(LeaderOf(Participant), nullptr);
  // Back to 1, so that the next command makes a real change from on to off and releases the
  // participants.
  SlotRowSwitch = 1;

  String Line(SlotRowCommandName);
  Line.Append(u" 0");
  ASSERT_TRUE(Registry.RunCommandLine(Line.GetText(), &Scope->GetWorld(), nullptr));
  EXPECT_EQ(SlotRowSwitch, 0);
  SampledMeshComponent* Skin = SkinOf(Participant);
  EXPECT_EQ(Skin->GetLeaderComponent(), nullptr);
  EXPECT_TRUE(Skin->IsTickEnabled());
  EXPECT_TRUE(Skin->AutoUpdate);
  EXPECT_TRUE(Skin->FollowerMark);  // left as it was
  EXPECT_EQ(RowSet().Participants.GetCount(), 0);
  Tick();  // the update goes on with nobody

  ExecuteSlotRowCommand(DynArray<String>{String(u"1")}, &Scope->GetWorld());
  EXPECT_EQ(SlotRowSwitch, 1);
}

}  // namespace

namespace {

TEST_F(SlotRowTest, TheManagersOperationsAreCallableByName) {
  Setup->Entries.Add(MakeEntry(KeyA));
  // IsEnabled, CreateForContext and GetForContext need no particular manager, so they are called
  // on the class's default object; RegisterParticipant is called on the manager they lead to.
  auto* Defaults =
      static_cast<PerContextSlotRowManager*>(PerContextSlotRowManager::StaticClass()->GetDefaultObject());
  PerContextSlotRowManager::IsEnabledParameters Enabled;
  ASSERT_TRUE(CallScriptEventByName(Defaults, InternedName(u"IsEnabled"), &Enabled));
  EXPECT_TRUE(Enabled.ReturnValue);
  PerContextSlotRowManager::CreateForContextParameters Made;
  Made.Context = Setup;
  Made.Setup = Setup;
  ASSERT_TRUE(CallScriptEventByName(Defaults, InternedName(u"CreateForContext"), &Made));
  EXPECT_TRUE(Made.ReturnValue);
  PerContextSlotRowManager::GetForContextParameters Found;
  Found.Context = Setup;
  ASSERT_TRUE(CallScriptEventByName(Defaults, InternedName(u"GetForContext"), &Found));
  ASSERT_NE(Found.ReturnValue, nullptr);
  PerContextSlotRowManager::RegisterParticipantParameters Joining;
  Joining.Participant = Spawn({Walk, true});
  Joining.Key = KeyA;
  ASSERT_TRUE(CallScriptEventByName(Found.ReturnValue, InternedName(u"RegisterParticipant"), &Joining));
  // This form of registration hands back no handle, so the test counts the participants in the row
  // set instead.
  EXPECT_EQ(Found.ReturnValue->RowSets[0]->Participants.GetCount(), 1);
}

}  // namespace

// Each of the module's instance classes answers the mesh component it
// animates (the component that made it), and nothing when its outer is
// no mesh component.
TEST_F(SlotRowTest, InstancesAnswerTheMeshComponentTheyAnimate) {
  SampledMeshComponent* Skin = SkinOf(Spawn());
  for (ReflectedClass* Class :
       {SlotAnimInstance::StaticClass(), SlotBlendInstance::StaticClass(), SlotAdditiveInstance::StaticClass()}) {
    // Setting a class gives the component a new instance, so the pointer is fetched again in every
    // round.
    Skin->SetAnimationClass(Class);
    auto* Instance = CastObject<SlotRowInstance>(Skin->GetAnimationInstance());
    ASSERT_NE(Instance, nullptr);
    EXPECT_EQ(Instance->GetOwningMeshComponent(), Skin);
  }
  auto* Loose = ConstructObject<SlotAnimInstance>(Setup);
  EXPECT_EQ(Loose->GetOwningMeshComponent(), nullptr);
  Loose->MarkForDisposal();
}

// An entity's owned components by class, in its order; the component base
// class collects them all.
TEST_F(SlotRowTest, OwnedComponentsAreCollectedByClass) {
  PlaceableObject* Entity = Spawn();
  ConstructObject<SceneComponent>(Entity);
  ConstructObject<SampledMeshComponent>(Entity);
  DynArray<Component*, 1> Skins;
  CollectOwnedComponentsOfClass(Entity, GetSampledMeshComponentClass(), Skins);
  ASSERT_EQ(Skins.GetCount(), 2);
  EXPECT_EQ(Skins[0], SkinOf(Entity));
  DynArray<Component*, 1> All;
  CollectOwnedComponentsOfClass(Entity, Component::StaticClass(), All);
  EXPECT_EQ(All.GetCount(), Entity->GetComponents().GetCount());
  // Spawn's mesh component, the plain scene component and the second mesh component make 3; the
  // first call left out the scene component.
  EXPECT_EQ(All.GetCount(), 3);
  CollectOwnedComponentsOfClass(nullptr, Component::StaticClass(), All);
  EXPECT_EQ(All.GetCount(), 3);  // appended to, never cleared
}

// A slot component's instance lists the owners of the components that follow
// it, each once, appended to what the caller passed; an instance that names
// no slot leaves the list as it is.
TEST_F(SlotRowTest, AnInstanceListsTheOwnersFollowingItsSlot) {
  SlotRowSetupEntry Entry = MakeEntry(KeyA, 1);  // one Idle slot: everybody follows it
  Entry.States[Idle].Variations[0].InstanceClass = SlotAnimInstance::StaticClass();
  Setup->Entries.Add(Entry);
  Create();
  PlaceableObject* First = Spawn();
  ConstructObject<SampledMeshComponent>(First)->SetMesh(&Mesh);  // two components, one owner
  Register(First, KeyA);
  PlaceableObject* Second = Spawn();
  Register(Second, KeyA);
  // Not registered anywhere: it stands for an owner the caller already had in the list, which must
  // stay in front.
  PlaceableObject* Earlier = Spawn();

  SampledMeshComponent* Leader = LeaderOf(First);
  ASSERT_NE(Leader, nullptr);
  EXPECT_EQ(LeaderOf(Second), Leader);
  auto* Instance = CastObject<SlotAnimInstance>(Leader->GetAnimationInstance());
  ASSERT_NE(Instance, nullptr);
  EXPECT_EQ(Instance->RowSet, &RowSet());
  SlotAnimInstance::FollowerOwnersParameters Parameters;
  Parameters.Owners.Add(Earlier);
  ASSERT_TRUE(CallScriptFunction(Instance, Instance->FindFunctionChecked(InternedName(u"GetFollowerOwners")),
                                 &Parameters));
  ASSERT_EQ(Parameters.Owners.GetCount(), 3);
  EXPECT_EQ(Parameters.Owners[0], Earlier);
  EXPECT_EQ(Parameters.Owners[1], First);
  EXPECT_EQ(Parameters.Owners[2], Second);

  Instance->Slot = SlotNoState;
  DynArray<PlaceableObject*> Unchanged;
  Instance->GetFollowerOwners(Unchanged);
  EXPECT_TRUE(Unchanged.IsEmpty());
}
