// The instance lifecycle in a world: states and requests, completion
// announcements, disabling and reinitialisation, warm-up, provider data,
// solo batches and the level-of-detail distance.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "effects/runtime/function_provider.h"
#include "effects/runtime/testing/effect_world.h"

// A provider with per-instance data of Size bytes whose initialisation
// gives InitResult; it notes where each instance's slot starts.
class SizedTestProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(SizedTestProvider, FunctionProvider)

 public:
  // The tests choose the slot size through Size. With 0 the instance is expected to reserve no
  // slot and to skip the init call below.
  int32_t PerInstanceDataSize() const override { return Size; }
  bool InitPerInstanceData(void* Data, EffectInstance* Instance) override {
    // The offset is taken from the start of the instance's block, not as an address, so tests can
    // compare the layout with fixed numbers such as 0 and 16. The slot is noted before the result
    // is returned, so a failing init leaves its entry too.
    Offsets.push_back(int32_t(static_cast<uint8_t*>(Data) - Instance->ProviderInstanceData.GetData()));
    return InitResult;
  }
  int32_t Size = 0;
  bool InitResult = true;
  // Gets one entry per init call, so its length also tells how often the provider was initialised.
  // Empty means not at all.
  std::vector<int32_t> Offsets;
};
DEFINE_REFLECTED_CLASS(SizedTestProvider, u"/Script/EffectsTests", 0)

namespace {

// State and request are kept apart because they may differ: after a soft deactivation the instance
// is still Active while Inactive is requested.
struct LifecycleExpectation {
  ExecutionState State;
  ExecutionState Requested;
  // A running total since the world was made, not a count per step. In the reset case it reads 1,
  // 1, 2, 2, 3.
  int32_t Announced;  // completions the component heard of
  bool InBatch;
};

// Uses EXPECT rather than ASSERT, so a wrong step is reported under its label and the later steps
// still run.
void ExpectLifecycle(EffectWorld& Effect, const LifecycleExpectation& Want, const char* Label) {
  EffectInstance& Instance = *Effect.Instance();
  EXPECT_EQ(Instance.GetExecutionState(), Want.State) << Label;
  EXPECT_EQ(Instance.RequestedState, Want.Requested) << Label;
  EXPECT_EQ(Effect.Components[0]->FinishedCount, Want.Announced) << Label;
  // An Id of -1 marks an instance that is in no batch, which is how the tests see that completing
  // or disabling took it out.
  EXPECT_EQ(Instance.Id != -1, Want.InBatch) << Label;
}

}  // namespace

// The steps of a case run in order on one instance, each starting from the state the one before
// left behind. No world tick runs between them, so whatever changes is done by the call itself.
// That is why a soft deactivation changes the request and leaves the state Active.
TEST(EffectInstanceLifecycle, StatesRequestsAndCompletionAnnouncementsFollowTheTable) {
  using S = ExecutionState;
  struct Step {
    const char* Label;
    std::function<void(EffectInstance&)> Run;
    LifecycleExpectation Want;
  };
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
  };
  // A step with an empty function checks the state the world's own activation produced. The other
  // cases start from that same state without listing it.
  const std::vector<Case> Cases = {
      {"activation, then a soft deactivation",
       {{"activated", [](EffectInstance&) {}, {S::Active, S::Active, 0, true}},
        {"soft deactivation", [](EffectInstance& I) { I.Deactivate(false); }, {S::Active, S::Inactive, 0, true}},
        {"soft again", [](EffectInstance& I) { I.Deactivate(false); }, {S::Active, S::Inactive, 0, true}}}},
      {"immediate deactivation completes once",
       {{"immediate", [](EffectInstance& I) { I.Deactivate(true); }, {S::Complete, S::Complete, 1, false}},
        {"complete again", [](EffectInstance& I) { I.Complete(); }, {S::Complete, S::Complete, 1, false}},
        {"deactivating a complete instance",
         [](EffectInstance& I) { I.Deactivate(false); },
         {S::Complete, S::Complete, 1, false}}}},
      {"a reactivating reset announces the next completion",
       {{"complete", [](EffectInstance& I) { I.Complete(); }, {S::Complete, S::Complete, 1, false}},
        {"reset all", [](EffectInstance& I) { I.Reset(ResetType::ResetAll); }, {S::Active, S::Active, 1, true}},
        {"complete", [](EffectInstance& I) { I.Complete(); }, {S::Complete, S::Complete, 2, false}},
        {"simulation reset",
         [](EffectInstance& I) { I.Reset(ResetType::ResetSimulationOnly); },
         {S::Active, S::Active, 2, true}},
        {"complete", [](EffectInstance& I) { I.Complete(); }, {S::Complete, S::Complete, 3, false}}}},
      {"Disabled ignores requests until a reset reinitialises",
       {{"request Disabled",
         [](EffectInstance& I) { I.SetRequestedState(S::Disabled); },
         {S::Disabled, S::Disabled, 0, false}},
        {"request Active", [](EffectInstance& I) { I.SetRequestedState(S::Active); }, {S::Disabled, S::Disabled, 0, false}},
        {"deactivate", [](EffectInstance& I) { I.Deactivate(true); }, {S::Disabled, S::Disabled, 0, false}},
        {"simulation reset, treated as a reinitialisation",
         [](EffectInstance& I) { I.Reset(ResetType::ResetSimulationOnly); },
         {S::Active, S::Active, 0, true}}}},
      {"a reset without a live emitter ends complete",
       {{"emitters complete",
         [](EffectInstance& I) {
           // Disabling each runtime directly leaves the instance itself Active. The reset that
           // follows then finds no emitter to run, so it ends Complete, announces that once and
           // leaves the batch, where the resets of the other cases return to Active.
           for (EmitterRuntimeRef& Runtime : I.EmitterRuntimes) {
             Runtime->SetExecutionStateDirect(uint32_t(ExecutionState::Disabled));
           }
           I.Reset(ResetType::ResetSimulationOnly);
         },
         {S::Complete, S::Complete, 1, false}}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new world per case starts FinishedCount at 0 again, which the Announced column relies on.
    EffectWorld Effect(128.0f, 1.0e9f);
    ASSERT_NE(Effect.Instance(), nullptr);
    // Inside this loop S is the step and hides the ExecutionState alias of the same name that the
    // table uses.
    for (const Step& S : C.Steps) {
      S.Run(*Effect.Instance());
      ExpectLifecycle(Effect, S.Want, S.Label);
    }
    // Read after the last step, so errors recorded at any point of the case count.
    EXPECT_TRUE(Effect.Builder.Errors.empty());
  }
}

TEST(EffectInstanceLifecycle, InitLeavesRequestsInactiveBeforeItsResetAndBroadcastsOnce) {
  // The last argument keeps the world from activating its component, so the test can create the
  // instance and call Init itself and look at it in between.
  EffectWorld Effect(128.0f, 1.0e9f, 1, false);
  EffectComponent& Component = *Effect.Components[0];
  EffectInstance::CreateForComponent(&Component, Component.Instance);
  // The reference can be bound only now, since CreateForComponent is what fills
  // Component.Instance.
  EffectInstance& Instance = *Component.Instance;
  EXPECT_EQ(Instance.GetExecutionState(), ExecutionState::Complete) << "a new instance";
  EXPECT_EQ(Instance.RequestedState, ExecutionState::Complete);
  int32_t Initialized = 0;
  // Starts at the value the request has before Init, so reading Active later proves that the
  // callback ran and what it saw at that moment.
  ExecutionState SeenRequest = ExecutionState::Complete;
  // Subscribed before Init because the broadcast comes from within that call. The lambda refers to
  // locals of this test, which are still alive then.
  Instance.OnInitialized.AddLambda([&] {
    ++Initialized;
    SeenRequest = Instance.RequestedState;
  });
  Instance.Init(false);
  EXPECT_EQ(Initialized, 1);
  EXPECT_EQ(SeenRequest, ExecutionState::Active) << "the reset inside Init asked for Active";
  EXPECT_EQ(Instance.GetExecutionState(), ExecutionState::Active);
  // Active does not yet mean spawning: the flag says the instance still waits for a pass to
  // activate it.
  EXPECT_NE(Instance.Flags & InstancePendingSpawn, 0u);
}

// NoReset returns before anything, the wait for a tick in flight included
// (a wait here would never end: nothing clears the mark).
TEST(EffectInstanceLifecycle, ANoResetDoesNotEvenWaitForATickInFlight) {
  EffectWorld Effect(128.0f, 1.0e9f);
  EffectInstance& Instance = *Effect.Instance();
  Instance.MarkTickInFlight();
  Instance.Reset(ResetType::NoReset);
  // The mark must survive: the reset neither waited for it nor cleared it.
  EXPECT_TRUE(Instance.IsTickInFlight());
  EXPECT_EQ(Instance.GetExecutionState(), ExecutionState::Active);
  // The mark was set by hand with no tick behind it, so nothing else would take it back before the
  // world is torn down.
  Instance.ClearTickInFlight();
}

// Warm-up runs inside the reset. The test checks that its particles stay while its traces on the
// instance (solo batch, age, tick count) are gone, and that a warm-up with no ticks or with too
// short ones is skipped altogether.
TEST(EffectInstanceLifecycle, WarmUpRunsItsTicksInASoloBatchUnlessNoneOrTooShort) {
  struct Case {
    const char* Name;
    int32_t Ticks;
    float TickTime;
    // Also decides below whether the case counts as warmed: more than 0 means the warm-up really
    // ran.
    int32_t Particles;  // after the reset
  };
  const Case Cases[] = {
      // Tick 1 activates the row (no particle), ticks 2 to 4 spawn two each.
      {"four ticks of 1/64 s", 4, 1.0f / 64.0f, 6},
      {"no tick", 0, 1.0f / 64.0f, 0},
      {"ticks too short", 4, 0.5e-4f, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EffectWorld Effect(128.0f, 1.0e9f);
    EffectInstance& Instance = *Effect.Instance();
    // Remembered before the reset, so the check below can tell a return to this very batch from a
    // move to another one.
    EffectBatch* Shared = Instance.Batch;
    // Written after the world activated the instance, so the first activation ran without these
    // settings and the reset below is the one that uses them.
    Effect.Builder.Asset->WarmupTickCount = C.Ticks;
    Effect.Builder.Asset->WarmupTickDelta = C.TickTime;
    // Gives the instance an age, a tick count and particles. Without these ticks the zeros
    // expected after the reset would prove nothing.
    for (int32_t Frame = 0; Frame < 2; ++Frame) Effect.Tick();
    Instance.Reset(ResetType::ResetAll);
    EXPECT_EQ(Effect.ParticleCount(), C.Particles);
    // The total must start over as well: spawns from before the reset would make it larger than
    // the particle count.
    EXPECT_EQ(Effect.Emitter()->SpawnedTotal, C.Particles);
    EXPECT_EQ(Instance.Batch, Shared) << "back in the shared batch";
    EXPECT_EQ(Instance.Flags & InstanceSolo, 0u);
    EXPECT_EQ(Instance.Age, 0.0f) << "the warm-up's time is not the instance's";
    EXPECT_EQ(Instance.TickCount, 0);
    // A warmed instance comes back active with its row and spawns at once;
    // otherwise the next pass activates it first.
    const bool Warmed = C.Particles > 0;
    EXPECT_EQ((Instance.Flags & InstancePendingSpawn) != 0, !Warmed);
    // With warm-up the count goes 6, 8, 10, as both ticks spawn two. Without it the count goes 0,
    // 0, 2, as the first tick is spent on activation.
    Effect.Tick();
    EXPECT_EQ(Effect.ParticleCount(), C.Particles + (Warmed ? 2 : 0));
    Effect.Tick();
    EXPECT_EQ(Effect.ParticleCount(), C.Particles + (Warmed ? 4 : 2));
  }
}

TEST(EffectInstanceLifecycle, TheDebugNameIsBuiltOnce) {
  EffectWorld Effect(128.0f, 1.0e9f);
  EffectInstance& Instance = *Effect.Instance();
  // A copy rather than a reference, so the comparison after the rename is against the old text.
  const String First = Instance.GetDebugName();
  EXPECT_FALSE(First.IsEmpty());
  // Equal addresses show that both calls return the same stored string and not a fresh one.
  EXPECT_EQ(&Instance.GetDebugName(), &Instance.GetDebugName());
  Effect.Builder.Asset->Rename(u"RenamedEffect", nullptr);
  EXPECT_TRUE(Instance.GetDebugName() == First) << "not rebuilt after a change of its parts";
}

// Slots follow the order in which the providers are added and start at multiples of 16. A takes 4
// bytes at 0, B takes 20 bytes at 16, and B's end at 36 rounds up to 48, the size of the whole
// block. Z has no data and adds nothing.
TEST(EffectInstanceLifecycle, ProviderSlotsAreAlignedSharedAndAFailedInitCompletesTheInstance) {
  struct Case {
    const char* Name;
    bool BFails;
    bool AUsedTwice;
  };
  const Case Cases[] = {{"sizes 4, 20 and 0", false, false},
                        {"a provider used twice", false, true},
                        {"a failed provider init", true, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // New providers for each case, so Offsets starts out empty and holds the calls of this case
    // alone.
    SizedTestProvider* A = ConstructObject<SizedTestProvider>(GetDefaultObjectOwner());
    SizedTestProvider* B = ConstructObject<SizedTestProvider>(GetDefaultObjectOwner());
    SizedTestProvider* Z = ConstructObject<SizedTestProvider>(GetDefaultObjectOwner());
    A->Size = 4;
    B->Size = 20;
    B->InitResult = !C.BFails;
    // Left inactive so that the providers are in place before Activate lays out the instance's
    // block.
    EffectWorld Effect(128.0f, 1.0e9f, 1, false);
    Effect.Builder.AddUserProvider(u"User.A", A);
    Effect.Builder.AddUserProvider(u"User.B", B);
    Effect.Builder.AddUserProvider(u"User.C", Z);
    // The same object under a second name. Block size and offset count must stay as they were,
    // since a slot belongs to the provider and not to the parameter.
    if (C.AUsedTwice) Effect.Builder.AddUserProvider(u"User.D", A);
    Effect.Components[0]->Activate(false);
    EffectInstance& Instance = *Effect.Instance();
    EXPECT_EQ(A->Offsets, std::vector<int32_t>{0}) << "one slot, initialised once";
    // Holds in the failing case too: B gets its slot and is called before its result can stop the
    // instance.
    EXPECT_EQ(B->Offsets, std::vector<int32_t>{16});
    EXPECT_TRUE(Z->Offsets.empty()) << "no data, no slot";
    if (C.BFails) {
      EXPECT_EQ(Instance.GetExecutionState(), ExecutionState::Complete);
      EXPECT_EQ(Instance.Id, -1);
      EXPECT_EQ(Instance.ProviderInstanceData.GetCount(), 0) << "completion released the block";
    } else {
      EXPECT_EQ(Instance.ProviderInstanceData.GetCount(), 48);
      // One entry each for A and B. Neither Z nor A's second name adds another.
      EXPECT_EQ(Instance.ProviderDataOffsets.GetCount(), 2);
      EXPECT_EQ(Instance.GetExecutionState(), ExecutionState::Active);
      EXPECT_NE(Instance.Flags & InstanceProviderDataReady, 0u);
    }
    for (SizedTestProvider* P : {A, B, Z}) P->MarkForDisposal();
  }
}

TEST(EffectInstanceLifecycle, ASoloInstanceKeepsItsBatchAcrossResets) {
  EffectWorld Effect(128.0f, 1.0e9f, 1, false);
  // Must be set before Activate, so that the first batch the instance gets is already its own.
  Effect.Components[0]->TickAlone = 1;
  Effect.Components[0]->Activate(false);
  EffectInstance& Instance = *Effect.Instance();
  EffectBatch* Solo = Instance.Batch;
  ASSERT_NE(Solo, nullptr);
  EXPECT_NE(Solo->Flags & BatchSolo, 0u);
  EXPECT_EQ(Solo->TickGroup, SoloBatchTickGroup);
  // Lets the instance run once, so the resets act on one that has ticked and not on a fresh one.
  Effect.Tick();
  // The resets run one after another on the same instance, and after each the batch pointer must
  // be the one from the first activation. A newly made solo batch would not do.
  for (ResetType Type : {ResetType::ResetSimulationOnly, ResetType::ResetAll, ResetType::Reinitialize}) {
    Instance.Reset(Type);
    EXPECT_EQ(Instance.Batch, Solo) << int32_t(Type);
  }
}

TEST(EffectInstanceLifecycle, TheLodDistanceWithoutViewersIsZeroAndValid) {
  EffectWorld Effect(128.0f, 1.0e9f);
  EffectInstance& Instance = *Effect.Instance();
  // Clearing the flag forces the next call to compute the distance instead of returning the stored
  // one.
  Instance.Flags &= ~InstanceLodDistanceValid;
  EXPECT_EQ(Instance.GetLodDistance(), 0.0f);
  EXPECT_NE(Instance.Flags & InstanceLodDistanceValid, 0u);
  // The viewer stands at (30, 40, 0) and the owner at the origin, so a fresh computation gives the
  // root of 900 + 1600, which is 50. The next call must still return the stored 0, and 50 appears
  // once the flag is cleared.
  Effect.Scene->GetViewLocations().Add({30.0f, 40.0f, 0.0f});
  EXPECT_EQ(Instance.GetLodDistance(), 0.0f) << "not recomputed while valid";
  Instance.Flags &= ~InstanceLodDistanceValid;
  EXPECT_FLOAT_EQ(Instance.GetLodDistance(), 50.0f);
}

TEST(EffectInstanceLifecycle, ANewInstanceTakesItsScenesDispatcherAndShaderPlatform) {
  EffectWorld Effect(128.0f, 1.0e9f, 1, false);
  EffectComponent* InScene = Effect.Components[0];
  Effect.Scene->SetShaderPlatform(7);
  World* Bare = World::Create(nullptr, WorldTypeGame, false);
  // Differs from both the scene's 7 and the result expected for this world: without a scene the
  // instance must fall back to the default and not take the platform from the world.
  Bare->SetShaderPlatform(9);
  EffectComponent* InBareWorld = ConstructObject<EffectComponent>(Bare);
  InBareWorld->RegisterWithWorld(Bare);
  const struct {
    const char* Name;
    EffectComponent* Owner;
    int32_t Platform;
    bool Dispatcher;
  } Cases[] = {{"a world with a scene", InScene, 7, true},
               {"a world without a scene", InBareWorld, DefaultInstanceShaderPlatform, false},
               {"no owner", nullptr, DefaultInstanceShaderPlatform, false}};
  for (const auto& Case : Cases) {
    // Built directly on the stack, without a component creating it, so the constructor alone is
    // tested, a null owner included.
    EffectInstance Instance(Case.Owner);
    EXPECT_EQ(Instance.ShaderPlatform, Case.Platform) << Case.Name;
    EXPECT_EQ(Instance.GpuDispatcher != nullptr, Case.Dispatcher) << Case.Name;
  }
  // The component is taken out of the world before the world it is registered with is destroyed.
  InBareWorld->UnregisterFromWorld();
  Bare->Destroy();
}

TEST(EffectInstanceLifecycle, MakingTheEmitterRuntimesRenewsTheRenderStateAndTheBounds) {
  EffectWorld Effect(128.0f, 1.0e9f);
  EffectInstance& Instance = *Effect.Instance();
  EffectComponent& Owner = *Effect.Components[0];
  // A recognisable box, so that the default point found afterwards must have been written by
  // CreateEmitterRuntimes.
  Instance.Bounds = BoundsRecord{{-5.0f, -5.0f, -5.0f}, {5.0f, 5.0f, 5.0f}, 1, {}};
  // Cleared first, since the flag may still be set from activation and would then say nothing
  // about the call under test.
  Owner.ClearRenderStateFlags(RenderStateRecreatePending);
  const int32_t Invalidations = Owner.GetRenderStateInvalidationCount();
  Instance.CreateEmitterRuntimes();
  EXPECT_EQ(Owner.GetRenderStateInvalidationCount(), Invalidations + 1);
  EXPECT_NE(Owner.GetRenderStateFlags() & RenderStateRecreatePending, 0u);
  // Both corners must equal the same point, so the new box has no extent, yet it still counts as
  // valid below.
  for (const Vector3& Corner : {Instance.Bounds.Min, Instance.Bounds.Max}) {
    EXPECT_EQ(Corner.x, DefaultBoundsPoint.x) << "the old runtimes' box goes with them";
    EXPECT_EQ(Corner.y, DefaultBoundsPoint.y);
    EXPECT_EQ(Corner.z, DefaultBoundsPoint.z);
  }
  EXPECT_EQ(Instance.Bounds.IsValid, 1);
  // The instance already had its one runtime, so a count of 1 shows that the list was replaced and
  // not added to.
  EXPECT_EQ(Instance.EmitterRuntimes.GetCount(), 1);
}

TEST(EffectInstanceLifecycle, AnAssetWithoutEmitterEntriesDisablesItsInstances) {
  EffectWorld Effect(128.0f, 1.0e9f, 1, false);
  // Both lists are emptied before activation, so the instance never sees an emitter entry. It is
  // still created, but ends Disabled and not Complete, and the tick at the end must not revive it.
  Effect.Builder.Asset->Emitters.Empty();
  Effect.Builder.Asset->CompiledData.Empty();
  Effect.Components[0]->Activate(false);
  ASSERT_NE(Effect.Instance(), nullptr);
  EXPECT_EQ(Effect.Instance()->GetExecutionState(), ExecutionState::Disabled);
  EXPECT_EQ(Effect.Instance()->RequestedState, ExecutionState::Disabled);
  EXPECT_EQ(Effect.Instance()->Id, -1);
  Effect.Tick();
  EXPECT_EQ(Effect.Instance()->GetExecutionState(), ExecutionState::Disabled);
}

// An emitter's runtime gathers the object-typed defaults of its scripts and
// binds them into the script stores.
TEST(EmitterRuntimeInit, TheScriptsObjectDefaultsReachTheirStores) {
  // Not activated yet, because the update script has to be swapped before the emitter's runtime is
  // made from the asset.
  EffectWorld Effect(128.0f, 1.0e9f, 1, false);
  EmitterAsset* Emitter = Effect.Builder.Asset->Emitters[0].Asset;
  SizedTestProvider* Default = ConstructObject<SizedTestProvider>(GetDefaultObjectOwner());
  EffectScript* Update = NewEffectScript(Emitter, nullptr);
  TestScriptDescription Description;
  Description.Usage = 3;
  Description.Providers = {{u"Emitter.Sampler", SizedTestProvider::StaticClass(), -1, 7}};
  ASSERT_TRUE(BuildTestScript(*Update, TestParticleUpdateText, Description));
  Update->ScriptParameters.ParameterByteSize = Update->ScriptParameters.Data.GetCount();
  // Filled in after the build, which sets up the entry for the one provider described above. This
  // is the object that must turn up in both stores.
  Update->Executable.DataInterfaceInfo[0].DefaultObject = Default;
  Emitter->UpdateScript.Script = Update;
  Effect.Components[0]->Activate(false);
  EmitterRuntime& Runtime = *Effect.Emitter();
  const VmVariable Sampler(InternedName(u"Emitter.Sampler"), SizedTestProvider::StaticClass(), VmTypeKindObject);
  // FindVariable returns a pointer to an index into ProviderObjects, or null if the variable is
  // not there, hence the ASSERT before it is dereferenced.
  const int32_t* Own = Runtime.ObjectParameters.FindVariable(Sampler);
  ASSERT_NE(Own, nullptr);
  EXPECT_EQ(Runtime.ObjectParameters.ProviderObjects[*Own], Default);
  const int32_t* Bound = Runtime.UpdateContext.Parameters.FindVariable(Sampler);
  ASSERT_NE(Bound, nullptr);
  EXPECT_EQ(Runtime.UpdateContext.Parameters.ProviderObjects[*Bound], Default);
  EXPECT_EQ(Runtime.SpawnContext.Parameters.FindVariable(Sampler), nullptr) << "the spawn script has none";
  // The first tick activates and the next two spawn two particles each, which makes 4.
  for (int32_t Frame = 0; Frame < 3; ++Frame) Effect.Tick();
  EXPECT_EQ(Effect.ParticleCount(), 4) << "the emitter still runs";
  Default->MarkForDisposal();
}
