// The scene registry: batches by group, component entries, the dump, the
// entry updates with distance, budget and not-rendered culling and their
// reactions, the spawn and activation tests, the end-of-frame order and the
// world-event handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/runtime/testing/effect_world.h"
#include "host/startup/exit_request.h"
#include "host/startup/modules.h"
#include "host/tasks/render_handoff.h"

namespace {

// A world whose asset has shared settings; the components stand at the
// given x positions on a line, the one viewer at x = 0.
struct CullingWorld {
  // Declared before Effect, so it is destroyed after it: the asset inside Effect holds the address
  // of this member.
  EffectSharedSettings Settings;
  EffectWorld Effect;
  // A component is made for each position. Update mode 4 and reaction 0 are the defaults; the
  // tests that read the cull state of a culled component pass reaction 2, which keeps it
  // registered.
  explicit CullingWorld(std::vector<float> Positions, uint8_t UpdateMode = 4, uint8_t Reaction = 0)
      : Effect(128.0f, 1.0e9f, int32_t(Positions.size()), false) {
    Settings.UpdateMode = UpdateMode;
    Settings.CullReaction = Reaction;
    Effect.Builder.Asset->SharedSettings = &Settings;
    // With the viewer at the origin and the components on the x axis, a component's distance is
    // simply the size of its x.
    Effect.Scene->GetViewLocations().Add({0.0f, 0.0f, 0.0f});
    for (size_t i = 0; i < Positions.size(); ++i) {
      Effect.Components[i]->SetWorldLocation({Positions[i], 0.0f, 0.0f});
    }
  }
  // The body runs before the members are destroyed, so the instances are released while the asset
  // still has its settings, and the pointer is cleared after that.
  ~CullingWorld() {
    for (EffectComponent* Component : Effect.Components) Component->ReleaseInstance();
    Effect.Builder.Asset->SharedSettings = nullptr;
  }
  EffectCullSettings& Cull() { return Effect.Builder.Asset->CullSettings; }
  SceneEffectRegistry& Registry() { return *FindSceneEffectRegistry(Effect.Scene); }
  // The entry is looked up by the address of the settings and the result is dereferenced
  // unchecked. The tests therefore call this after ActivateAll(), when the components have been
  // registered.
  SceneEffectRegistryEntry& Entry() { return *Registry().FindEntry(&Settings); }
  void ActivateAll() {
    for (EffectComponent* Component : Effect.Components) Component->Activate(false);
  }
  // RegistryIndex is the slot in CullStates, and -1 means not registered. A component that culling
  // has dropped from the registry therefore reads as not culled here; use this with reactions that
  // keep it.
  bool IsCulled(int32_t Index) {
    const SceneEffectRegistryEntry& E = Entry();
    const int32_t Slot = Effect.Components[size_t(Index)]->RegistryIndex;
    return Slot >= 0 && (E.CullStates[Slot].CullFlags & CullStateCulled) != 0;
  }
};

}  // namespace

TEST(SceneEffectRegistry, BatchesAreFoundByTheClampedGroupAndKeepTheGroupAsked) {
  EffectWorld Effect(128.0f, 1.0e9f, 1, false);
  SceneEffectRegistry& Registry = *FindSceneEffectRegistry(Effect.Scene);
  EffectAsset* Asset = Effect.Builder.Asset;
  // There are seven slots, 0 to 6. A request for -3 lands in slot 0 and one for 9 in slot 6, while
  // the batch itself keeps the number it was asked for.
  SharedRef<EffectBatch> Low = Registry.FindOrCreateBatch(-3, Asset);
  SharedRef<EffectBatch> High = Registry.FindOrCreateBatch(9, Asset);
  ASSERT_TRUE(Low && High);
  EXPECT_EQ(Low->TickGroup, -3);
  EXPECT_EQ(High->TickGroup, 9);
  EXPECT_EQ(Registry.GroupBatches[0].Find(Asset)->Get(), Low.Get());
  EXPECT_EQ(Registry.GroupBatches[6].Find(Asset)->Get(), High.Get());
  // -1 clamps to slot 0 as well, so the batch made for -3 comes back instead of a new one, and its
  // TickGroup is still -3.
  EXPECT_EQ(Registry.FindOrCreateBatch(-1, Asset).Get(), Low.Get()) << "the same slot";
  EXPECT_EQ(Registry.FindOrCreateBatch(6, Asset).Get(), High.Get());
  EXPECT_EQ(Registry.FindOrCreateBatch(3, Asset)->TickGroup, 3);
  // Five requests went to three slots. The counts show that the repeated ones added nothing and
  // that no other slot was touched.
  for (int32_t Group = 0; Group < 7; ++Group) {
    EXPECT_EQ(Registry.GroupBatches[Group].GetCount(), Group == 0 || Group == 3 || Group == 6 ? 1 : 0) << Group;
  }
}

TEST(SceneEffectRegistry, ComponentEntriesKeepIndicesParallelAfterRemovals) {
  CullingWorld W({1, 2, 3, 4});
  W.ActivateAll();
  SceneEffectRegistryEntry& Entry = W.Entry();
  ASSERT_EQ(Entry.Components.GetCount(), 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(W.Effect.Components[size_t(i)]->RegistryIndex, i);
  // Removal swaps with the last element. Taking slot 1 out of four moves component 3 from slot 3
  // to slot 1, and its RegistryIndex must follow or later lookups would read another component's
  // state.
  W.Registry().UnregisterComponent(*W.Effect.Components[1]);
  ASSERT_EQ(Entry.Components.GetCount(), 3);
  EXPECT_EQ(Entry.CullStates.GetCount(), 3);
  EXPECT_EQ(Entry.Components[1], W.Effect.Components[3]) << "the last one took the gap";
  EXPECT_EQ(W.Effect.Components[3]->RegistryIndex, 1);
  EXPECT_EQ(W.Effect.Components[1]->RegistryIndex, -1);
  // Component 3 is now at slot 1 of three, so this removal must use its updated index; component
  // 2, last at slot 2, fills the gap.
  W.Registry().UnregisterComponent(*W.Effect.Components[3]);
  EXPECT_EQ(W.Effect.Components[2]->RegistryIndex, 1);
  EXPECT_EQ(Entry.Components.GetCount(), 2);
  // The invariant behind the swaps: the component at slot i stores i as its RegistryIndex.
  for (int32_t i = 0; i < Entry.Components.GetCount(); ++i) EXPECT_EQ(Entry.Components[i]->RegistryIndex, i);
}

TEST(SceneEffectRegistry, TheDumpListsOnlyTheGroupsWithBatches) {
  EffectWorld Effect(128.0f, 1.0e9f, 2, false);
  // The two components get different groups, 2 and 5, so that each ends up in a batch of its own
  // with one instance.
  Effect.Components[0]->TickBehaviour = 1;
  Effect.Components[0]->TickGroup = 2;
  Effect.Components[1]->TickBehaviour = 1;
  Effect.Components[1]->TickGroup = 5;
  for (EffectComponent* Component : Effect.Components) Component->Activate(false);
  // A new instance waits as pending until its batch ticks. Without this tick the dump would have
  // no active instance to count.
  Effect.Tick();
  String Text;
  DumpSceneEffectRegistry(Effect.Scene, &Text);
  const std::u16string Dump(Text.GetText());
  for (int32_t Group = 0; Group < 7; ++Group) {
    const std::u16string Line = std::u16string(u"Tick group ") + GetTickGroupName(Group);
    // The comparison works in both directions: the lines of groups 2 and 5 must be there, and
    // those of the other five must be missing.
    EXPECT_EQ(Dump.find(Line) != std::u16string::npos, Group == 2 || Group == 5) << Group;
  }
  EXPECT_NE(Dump.find(u"active instances: 1"), std::u16string::npos);
}

TEST(SceneEffectRegistry, AnEntryOfUpdateModeTwoUpdatesAtItsInterval) {
  const float Saved = EffectUpdateIntervalBSetting;
  EffectUpdateIntervalBSetting = 0.5f;
  CullingWorld W({1}, 2);
  W.ActivateAll();
  // World time runs in 1/64 s steps: 10.0 is the 640th.
  while (W.Effect.Scene->TimeSeconds() < 10.0) W.Effect.Tick();
  // Exact comparison is sound because multiples of 1/64 have exact binary values, so the clock
  // gathers no rounding error.
  ASSERT_EQ(W.Effect.Scene->TimeSeconds(), 10.0);
  // Fixes the phase of the interval. Counting from 10.0, the next updates are due at 10.5 and 11.0
  // wherever the earlier ones fell.
  W.Entry().LastUpdateTime = 10.0f;
  std::vector<double> Updates;
  // 70 frames of 1/64 s reach just past 11.09, enough for two intervals of 32 frames; a third
  // update would need 96.
  for (int32_t Frame = 0; Frame < 70; ++Frame) {
    const float Before = W.Entry().LastUpdateTime;
    W.Effect.Tick();
    // An update shows itself by moving LastUpdateTime, so the scene time of each frame in which it
    // changed is recorded.
    if (W.Entry().LastUpdateTime != Before) Updates.push_back(W.Effect.Scene->TimeSeconds());
  }
  ASSERT_EQ(Updates.size(), 2u);
  EXPECT_EQ(Updates[0], 10.5);
  EXPECT_EQ(Updates[1], 11.0);
  EffectUpdateIntervalBSetting = Saved;
}

TEST(SceneEffectRegistry, SignificanceFallsWithTheViewerDistanceAndCullsAtTheMaximum) {
  struct Case {
    float Position;
    float Significance;
    bool Culled;
  };
  // Significance is 1 - distance / maximum, held at zero from below: 25 of 100 gives 0.75, and 150
  // gives 0 instead of -0.5. The row at exactly 100 shows that the limit itself is already culled.
  const Case Cases[] = {{25.0f, 0.75f, false}, {0.0f, 1.0f, false}, {100.0f, 0.0f, true}, {150.0f, 0.0f, true}};
  for (const Case& C : Cases) {
    // Reaction 2 keeps a culled component registered, so slot 0 of the cull states can still be
    // read in the rows that cull.
    CullingWorld W({C.Position}, 4, 2);
    W.Cull().CullFlags = CullByDistance;
    W.Cull().MaxCullDistance = 100.0f;
    W.ActivateAll();
    W.Effect.Tick();
    const ComponentCullState& State = W.Entry().CullStates[0];
    EXPECT_FLOAT_EQ(State.Significance, C.Significance) << C.Position;
    EXPECT_EQ(W.IsCulled(0), C.Culled) << C.Position;
    EffectInstance* Instance = W.Effect.Instance();
    // The distance given to the instance is not clamped to the maximum: at x = 150 it is 150,
    // although the significance has stopped at 0.
    EXPECT_FLOAT_EQ(Instance->LodDistance, C.Position);
    EXPECT_EQ(Instance->MaxLodDistance, 100.0f);
  }
}

// With the viewers known but none listed, the distance is the square root
// of the large start value: every distance-culled effect with a smaller
// maximum is culled.
TEST(SceneEffectRegistry, KnownViewersWithoutPositionsCullEveryDistanceCulledEffect) {
  CullingWorld W({0.0f}, 4, 2);
  // Takes out the viewer the fixture added. The component stands at the origin, so with that
  // viewer listed its distance would be 0 and it would not be culled.
  W.Effect.Scene->GetViewLocations().Empty();
  W.Cull().CullFlags = CullByDistance;
  W.Cull().MaxCullDistance = 1.0e6f;
  W.ActivateAll();
  W.Effect.Tick();
  EXPECT_TRUE(W.IsCulled(0));
  EXPECT_FLOAT_EQ(W.Effect.Instance()->LodDistance, std::sqrt(NoViewerDistanceSquared));
}

TEST(SceneEffectRegistry, TheInstanceBudgetCullsTheLeastSignificantRanks) {
  // The budget is compared with ranks that start at 0, and a rank at or above it is culled. With
  // 3.0 and with 2.5 alike, ranks 0, 1 and 2 stay and ranks 3 and 4 go.
  for (float Budget : {3.0f, 2.5f}) {
    // Positions give significances 0.9, 0.5, 0.7, 0.3 and 0.8 (K = 1).
    CullingWorld W({10, 50, 30, 70, 20}, 4, 2);
    W.Cull().CullFlags = CullByDistance | LimitInstances;
    // All five positions lie inside this distance, so distance alone culls none of them; here it
    // sets the significances that the ranking sorts by.
    W.Cull().MaxCullDistance = 100.0f;
    W.Cull().MaxEffectInstances = Budget;
    W.ActivateAll();
    W.Effect.Tick();
    // Sorted by significance the order is x = 10, 20, 30, 50, 70. The array follows the order of
    // the components, not that of the ranks.
    const bool Expected[5] = {false, true, false, true, false};  // ranks 3 (x = 50) and 4 (x = 70)
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(W.IsCulled(i), Expected[i]) << Budget << " " << i;
  }
}

TEST(SceneEffectRegistry, TheSpawnTestCountsInstancesOnlyInUpdateModeZero) {
  struct Case {
    const char* Name;
    uint8_t UpdateMode;
    uint8_t Reaction;
    int32_t InstanceCount;
    bool Culled;
  };
  // The first two rows place the limit: a count equal to the maximum passes and one above it is
  // culled. The others keep the count at 11 and change the mode or the reaction, which alone turns
  // the test off.
  const Case Cases[] = {
      {"10 of 10", 0, 0, 10, false}, {"11 of 10", 0, 0, 11, true},     {"mode 1", 1, 0, 11, false},
      {"reaction 2", 0, 2, 11, false}, {"reaction 3", 0, 3, 11, false},
  };
  for (const Case& C : Cases) {
    CullingWorld W({0.0f}, C.UpdateMode, C.Reaction);
    W.Cull().CullFlags = LimitInstances;
    W.Cull().MaxEffectInstances = 10.0f;
    // The count is set by hand, with no component activated, so the test depends on this number
    // and not on live instances.
    W.Settings.InstanceCount = C.InstanceCount;
    // The spawn test takes a position and the activation test a component; both must give the same
    // answer.
    EXPECT_EQ(W.Registry().SpawnCullTest(W.Effect.Builder.Asset, {0, 0, 0}), C.Culled) << C.Name;
    EXPECT_EQ(W.Registry().ActivationCullTest(W.Effect.Builder.Asset, *W.Effect.Components[0]), C.Culled)
        << C.Name;
    // A scene without a registry is tested as a registry that knows no
    // viewer: the instance limit still holds.
    EXPECT_EQ(SceneEffectRegistry::SpawnCullTest(nullptr, W.Effect.Builder.Asset, {0, 0, 0}), C.Culled) << C.Name;
    W.Settings.InstanceCount = 0;
  }
}

// Between frames the viewers are not known: the spawn test skips the
// distance; during the frame it applies it.
TEST(SceneEffectRegistry, TheSpawnTestUsesTheViewersOfTheFrameOnly) {
  CullingWorld W({0.0f}, 4, 0);
  W.Cull().CullFlags = CullByDistance;
  W.Cull().MaxCullDistance = 100.0f;
  SceneEffectRegistry& Registry = W.Registry();
  EXPECT_FALSE(Registry.SpawnCullTest(W.Effect.Builder.Asset, {500, 0, 0})) << "no viewers known";
  // One group is ticked by hand and EndFrame is held back, which stops the registry in the middle
  // of a frame, with its viewers known.
  TaskEventRef Completion = TaskEventRef::Adopt(TaskEvent::Create());
  Registry.Tick(0, FrameTime, &Completion);
  SignalTaskCompletion(Completion.Get(), TaskScheduler::GetCurrentThreadValue());
  // With the viewer at 0 and a maximum of 100, a spawn at 500 is refused and one at 50 is let
  // through.
  EXPECT_TRUE(Registry.SpawnCullTest(W.Effect.Builder.Asset, {500, 0, 0}));
  EXPECT_FALSE(Registry.SpawnCullTest(W.Effect.Builder.Asset, {50, 0, 0}));
  EXPECT_FALSE(SceneEffectRegistry::SpawnCullTest(nullptr, W.Effect.Builder.Asset, {500, 0, 0}))
      << "no registry: no viewers";
  // Ending the frame forgets the viewers, so the position refused a moment ago passes again.
  Registry.EndFrame(FrameTime);
  EXPECT_FALSE(Registry.SpawnCullTest(W.Effect.Builder.Asset, {500, 0, 0}));
}

// Culled components are deactivated softly (reactions 0 and 2: the instance
// is asked to wind down) or at once (1 and 3: it completes); reactions 2 and
// 3 keep them registered, and the registry re-activates them once they are
// no longer culled; with 0 and 1 they leave the registry and stay as they
// are.
TEST(SceneEffectRegistry, CullReactionsKeepOrDropTheComponent) {
  struct Case {
    uint8_t Reaction;
    bool Registered;
    ExecutionState RequestedWhenCulled;
    bool ActiveAgain;
  };
  // Two independent choices are crossed: 0 and 2 wind down where 1 and 3 complete, and 0 and 1
  // leave the registry where 2 and 3 stay. A component comes back exactly when it stayed
  // registered.
  const Case Cases[] = {{0, false, ExecutionState::Inactive, false},
                        {1, false, ExecutionState::Complete, false},
                        {2, true, ExecutionState::Inactive, true},
                        {3, true, ExecutionState::Complete, true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "reaction " << int32_t(C.Reaction));
    CullingWorld W({50.0f}, 4, C.Reaction);
    W.Cull().CullFlags = CullByDistance;
    W.Cull().MaxCullDistance = 100.0f;
    W.ActivateAll();
    // A few frames inside the limit, so that the effect is running and has particles before it is
    // culled.
    for (int32_t Frame = 0; Frame < 3; ++Frame) W.Effect.Tick();
    EffectComponent& Component = *W.Effect.Components[0];
    ASSERT_GT(W.Effect.ParticleCount(), 0);
    // Moves from 50 to 150 with a maximum of 100, so the next tick culls the component.
    Component.SetWorldLocation({150.0f, 0.0f, 0.0f});
    W.Effect.Tick();
    ASSERT_NE(Component.Instance, nullptr);
    EXPECT_EQ(Component.Instance->RequestedState, C.RequestedWhenCulled);
    EXPECT_EQ(Component.RegistryIndex != -1, C.Registered);
    // The EffectCulled flag goes with registration: it marks a component that the registry can
    // still wake, so reactions 0 and 1 leave it clear.
    EXPECT_EQ((Component.StateFlags & EffectCulled) != 0, C.Registered);
    Component.SetWorldLocation({50.0f, 0.0f, 0.0f});
    for (int32_t Frame = 0; Frame < 3; ++Frame) W.Effect.Tick();
    EXPECT_EQ(Component.RegistryIndex != -1, C.Registered);
    ASSERT_NE(Component.Instance, nullptr);
    if (C.ActiveAgain) {
      EXPECT_TRUE(Component.IsActive());
      EXPECT_EQ(Component.Instance->RequestedState, ExecutionState::Active);
      EXPECT_EQ(Component.Instance->GetExecutionState(), ExecutionState::Active);
      EXPECT_EQ(Component.StateFlags & EffectCulled, 0u);
    } else {
      // Nothing in the registry refers to the component any more, so moving back into range
      // changes nothing and the state requested at the cull stands.
      EXPECT_EQ(Component.Instance->RequestedState, C.RequestedWhenCulled) << "not re-activated";
    }
  }
}

TEST(SceneEffectRegistry, NotRenderedCullingNeedsFixedBoundsAndRenderCulling) {
  struct Case {
    const char* Name;
    bool FixedBounds;
    bool RenderCulling;
    bool Culled;
  };
  // Each of the last two rows removes one condition from the first, which shows that both are
  // needed.
  const Case Cases[] = {{"fixed bounds", true, true, true},
                        {"no fixed bounds", false, true, false},
                        {"render culling off", true, false, false}};
  const float SavedGrace = EffectRenderTimeGraceSetting;
  EffectRenderTimeGraceSetting = 0.0f;
  for (const Case& C : Cases) {
    CullingWorld W({1.0f}, 4, 2);
    W.Cull().CullFlags = CullWhenNotRendered;
    W.Cull().MaxTimeNotRendered = 0.25f;
    W.Effect.Builder.Asset->UseFixedBounds = C.FixedBounds ? 1 : 0;
    W.Effect.Builder.Asset->FixedBounds = BoundsRecord{{-1, -1, -1}, {1, 1, 1}, 1, {}};
    W.ActivateAll();
    // A process-wide switch, set before the ticks that read it and turned on again after each
    // case, so that the next world starts with it on.
    RenderCullingAllowedFlag.store(C.RenderCulling);
    // 32 frames of 1/64 s make 0.5 s, twice the 0.25 s allowed without rendering.
    for (int32_t Frame = 0; Frame < 32; ++Frame) W.Effect.Tick();  // half a second unrendered
    EXPECT_EQ(W.IsCulled(0), C.Culled) << C.Name;
    RenderCullingAllowedFlag.store(true);
  }
  EffectRenderTimeGraceSetting = SavedGrace;
}

// The end of the frame moves the instances whose group fell before it ticks
// the late ones, then deletes the deferred instances.
TEST(SceneEffectRegistry, TheFrameEndMovesThenTicksLateThenDeletes) {
  // Three components play three parts: 0 changes group during the frame, 1 is activated late, and
  // 2 is released before the frame ends.
  EffectWorld Effect(128.0f, 1.0e9f, 3, false);
  for (EffectComponent* Component : Effect.Components) {
    Component->TickBehaviour = 1;
    Component->TickGroup = 4;
  }
  Effect.Components[0]->Activate(false);
  Effect.Components[2]->Activate(false);
  for (int32_t Frame = 0; Frame < 2; ++Frame) Effect.Tick();
  SceneEffectRegistry& Registry = *FindSceneEffectRegistry(Effect.Scene);
  // Taken before the group changes, because the instance's Batch points elsewhere once the move
  // has been made.
  EffectBatch* Four = Effect.Instance(0)->Batch;
  // Instance 0 falls to group 2 during group 4's pass.
  Effect.Components[0]->TickGroup = 2;
  TaskEventRef Completion = TaskEventRef::Adopt(TaskEvent::Create());
  // The groups run in ascending order, so group 2 has already ticked when group 4's pass notices
  // the change. The move is therefore recorded in TickGroupChanges and left for EndFrame.
  for (int32_t Group = 0; Group < 7; ++Group) Registry.Tick(Group, FrameTime, &Completion);
  SignalTaskCompletion(Completion.Get(), TaskScheduler::GetCurrentThreadValue());
  ASSERT_EQ(Four->TickGroupChanges.GetCount(), 1);
  // Added after group 2 ticked: pending in group 2's batch, with the moved one.
  Effect.Components[1]->TickGroup = 2;
  Effect.Components[1]->Activate(false);
  EffectBatch* Two = Effect.Instance(1)->Batch;
  // One pending instance, the late one: the moved instance still belongs to group 4's batch at
  // this point.
  ASSERT_EQ(Two->PendingSpawnInstances.GetCount(), 1);
  // The pointer is kept because the component gives up its instance on release; afterwards it is
  // compared, not dereferenced.
  EffectInstance* Doomed = Effect.Instance(2);
  Effect.Components[2]->ReleaseInstance();
  ASSERT_EQ(Registry.DeferredInstanceDeletes.GetCount(), 1);
  ASSERT_EQ(Registry.DeferredInstanceDeletes[0], Doomed);
  Registry.EndFrame(FrameTime);
  EXPECT_EQ(Effect.Instance(0)->Batch, Two);
  EXPECT_TRUE(Four->TickGroupChanges.IsEmpty());
  // The late tick saw the moved instance already there: the late one was
  // appended after it.
  ASSERT_EQ(Two->ActiveInstances.GetCount(), 2);
  EXPECT_EQ(Two->ActiveInstances[0], Effect.Instance(0));
  EXPECT_EQ(Two->ActiveInstances[1], Effect.Instance(1));
  // One row of system data for each of the two instances, so the moved one brought its row along
  // and the late one got its own.
  EXPECT_EQ(Two->SystemData.CurrentBuffer->NumInstances, 2);
  EXPECT_EQ(Effect.Instance(1)->Flags & InstancePendingSpawn, 0u);
  EXPECT_TRUE(Registry.DeferredInstanceDeletes.IsEmpty());
  // The spawn test applies distance culling while this is set, so it has to be cleared with the
  // frame.
  EXPECT_EQ(Registry.ViewersKnown, 0);
}

TEST(SceneEffectRegistry, TheHandlersMakeCleanAndDropRegistriesOfWorldsWithScenes) {
  // Starts from a state without handlers, whatever ran earlier in the process.
  UnregisterSceneEffectRegistryHandlers();
  World* Before = World::Create(nullptr, WorldTypeGame);
  EXPECT_EQ(FindSceneEffectRegistry(Before), nullptr) << "no handler yet";
  RegisterSceneEffectRegistryHandlers();
  RegisterSceneEffectRegistryHandlers();  // once only
  World* WithScene = World::Create(nullptr, WorldTypeGame);
  World* WithoutScene = World::Create(nullptr, WorldTypeGame, false);
  SceneEffectRegistry* Registry = FindSceneEffectRegistry(WithScene);
  ASSERT_NE(Registry, nullptr);
  EXPECT_EQ(FindSceneEffectRegistry(WithoutScene), nullptr);
  // One world of the three has a registry. Registering the handlers does not go back to Before,
  // which already existed, and WithoutScene has no scene to attach one to.
  EXPECT_EQ(GetSceneEffectRegistryMap().GetCount(), 1);
  int32_t Hooks = 0;
  // One hook for each of the seven tick groups.
  for (const SceneRegistryTickHook& Hook : Registry->TickHooks) Hooks += Hook.IsRegistered() ? 1 : 0;
  EXPECT_EQ(Hooks, 7);
  WithScene->Destroy();
  EXPECT_EQ(FindSceneEffectRegistry(WithScene), nullptr);
  World* Another = World::Create(nullptr, WorldTypeGame);
  ASSERT_NE(FindSceneEffectRegistry(Another), nullptr);
  // Another is still alive here, so its registry goes because the handlers go and not because its
  // world is destroyed.
  UnregisterSceneEffectRegistryHandlers();
  EXPECT_TRUE(GetSceneEffectRegistryMap().IsEmpty()) << "dropped with the handlers";
  World* After = World::Create(nullptr, WorldTypeGame);
  EXPECT_EQ(FindSceneEffectRegistry(After), nullptr);
  // WithScene is left out of the list because it was destroyed above.
  for (World* Each : {Before, WithoutScene, Another, After}) Each->Destroy();
}

// The registries' render resource takes what the host reports of its
// settings object: one registration however often it is made.
TEST(SceneEffectRegistry, TheRenderResourceTakesTheHostsSettingsReports) {
  struct CountedResource : SharedResource {};
  CountedResource* Resource = new CountedResource();
  Resource->DestroyImmediately = 1;
  HostSettingsReport Report;
  Report.Values[0] = 4;
  Report.Values[1] = 5;
  Report.Values[2] = 6;
  // This handle is the first reference to the resource; the copy made by the callback is the
  // second, hence the count of 2 below.
  Report.Resource = SharedResourceHandle(Resource);
  const InternedName Topic(HostSettingsReportTopic);
  RegistryRenderResource& Target = GetRegistryRenderResource();

  RegisterRegistryRenderResourceCallback();
  RegisterRegistryRenderResourceCallback();
  EXPECT_EQ(GetCallbackRegistry().GetCount(Topic), 1) << "a second registration replaces the first";
  // Report returns how many callbacks it reached: 1 here, and 0 once the callback has been
  // removed.
  EXPECT_EQ(GetCallbackRegistry().Report(Topic, &Report), 1);
  EXPECT_EQ(Target.Values[0], 4);
  EXPECT_EQ(Target.Values[1], 5);
  EXPECT_EQ(Target.Values[2], 6);
  EXPECT_EQ(Target.Source.Get(), Resource);
  EXPECT_EQ(Resource->GetReferenceCount(), 2) << "the resource holds a reference of its own";

  // Release zeroes the values and drops the reference but leaves the callback registered, so that
  // has to be removed separately.
  Target.Release();
  EXPECT_EQ(Target.Values[0], 0);
  EXPECT_EQ(Target.Source.Get(), nullptr);
  EXPECT_EQ(Resource->GetReferenceCount(), 1);

  UnregisterRegistryRenderResourceCallback();
  EXPECT_EQ(GetCallbackRegistry().GetCount(Topic), 0);
  EXPECT_EQ(GetCallbackRegistry().Report(Topic, &Report), 0);
  // The report still carries 4, so a callback that had run would have overwritten the zero left by
  // Release.
  EXPECT_EQ(Target.Values[0], 0) << "no callback, no copy";
}

TEST(SceneEffectRegistry, ARegistryMadeWhileExitIsRequestedStaysOutOfTheCollector) {
  for (const uint8_t Exiting : {uint8_t(0), uint8_t(1)}) {
    // Set before the registry is built, because the constructor decides whether to register with
    // the collector.
    ExitRequested.store(Exiting);
    {
      // The inner scope destroys the registry while the flag still has this case's value; the flag
      // is reset after that.
      SceneEffectRegistry Registry(nullptr);
      EXPECT_EQ(Registry.RegisteredWithCollector, Exiting ? 0 : 1) << int(Exiting);
    }
    ExitRequested.store(0);
  }
}
