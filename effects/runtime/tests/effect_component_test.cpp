// The effect component: activation outcomes, the age-update modes, the
// override setters, the pool and spawning, against the real instance and
// registry in an effect world.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "effects/runtime/effect_spawning.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/testing/component_type_pairs.h"
#include "effects/runtime/testing/effect_world.h"
#include "host/startup/host_steps.h"
#include "host/testing/log_capture.h"
#include "platform/performance_counter.h"

namespace {

// Restores a module variable when the scope ends.
template <typename T>
class SettingScope {
 public:
  // Saved is initialised from the variable before the body overwrites it. Inside the body the name
  // means the parameter, which refers to the same variable as the member.
  SettingScope(T& Variable, T Value) : Variable(Variable), Saved(Variable) { Variable = Value; }
  // Runs on every way out of the scope, including the early return of a failed ASSERT, so a
  // changed global does not leak into the next test.
  ~SettingScope() { Variable = Saved; }
  // A copy would write the saved value back a second time, possibly over a newer one.
  SettingScope(const SettingScope&) = delete;
  SettingScope& operator=(const SettingScope&) = delete;

 private:
  T& Variable;
  T Saved;
};

// A world with one component that has not been activated, and an asset the
// registry manages (shared settings) whose instance limit tests can trip.
struct ComponentWorld {
  // Declared before the world, so it is built first and destroyed last; the asset in the world
  // points at it.
  EffectSharedSettings Settings;
  EffectWorld Effect{128.0f, 1.0e9f, 1, false};
  ComponentWorld() {
    Effect.Builder.Asset->SharedSettings = &Settings;
    Settings.UpdateMode = 0;
  }
  // The body runs before the members are destroyed, so the instances are released while the world
  // and the settings that count them both still exist. The asset loses its pointer to the settings
  // last.
  ~ComponentWorld() {
    for (EffectComponent* Component : Effect.Components) Component->ReleaseInstance();
    Effect.Builder.Asset->SharedSettings = nullptr;
  }
  EffectComponent& Component() { return *Effect.Components[0]; }
  EffectAsset* Asset() { return Effect.Builder.Asset; }
  SceneEffectRegistry& Registry() { return *FindSceneEffectRegistry(Effect.Scene); }
  EffectComponentPool& Pool() { return *Registry().ComponentPool; }
  // The next activation is culled for the instance budget.
  // Takes the scene's GPU simulation interface away (Present false) or
  // gives it back.
  void SetGpuInterface(bool Present) {
    Scene& Objects = *Effect.Scene->GetScene();
    const InternedName& Name = GpuSimulationDispatcher::InterfaceName();
    // The dispatcher is remembered only while the scene still has one, so taking the interface
    // away twice does not replace the remembered pointer with null.
    if (!Present && Objects.QueryInterface(Name)) Dispatcher = Objects.QueryInterface(Name);
    Objects.RegisterInterface(Name, Present ? Dispatcher : nullptr);
  }
  // Null until the interface has first been taken away. SetGpuInterface(true) registers this
  // value, so it must follow a call with false.
  void* Dispatcher = nullptr;
  // Fakes a full budget by writing the count directly: 11 instances against a limit of 10. Turning
  // it off clears the cull flags and sets the count to 0, whatever had been counted before.
  void CullNextActivations(bool On) {
    Asset()->CullSettings.CullFlags = On ? LimitInstances : 0;
    Asset()->CullSettings.MaxEffectInstances = 10.0f;
    Settings.InstanceCount = On ? 11 : 0;
  }
};

}  // namespace

TEST(EffectComponentDefaults, ANewComponentStartsIdleWithTheSeekDefaults) {
  ComponentWorld W;
  EffectComponent& C = W.Component();
  EXPECT_FLOAT_EQ(C.SeekStep, 1.0f / 30.0f);
  EXPECT_FLOAT_EQ(C.SeekBudget, 0.033f);
  EXPECT_EQ(C.RenderWhileSeeking, 1);
  EXPECT_TRUE(C.HasState(EffectRegistryManaged));
  EXPECT_TRUE(C.HasOption(EffectRenderingEnabled));
  EXPECT_FALSE(C.HasOption(EffectDestroyWhenFinished));
  EXPECT_EQ(C.RegistryIndex, -1);
  EXPECT_EQ(C.Instance, nullptr);
  EXPECT_EQ(C.PoolMode, PoolModeNone);
  // Masking with both sets and comparing with the first checks two things at once: the expected
  // flags are on and the others are off.
  EXPECT_EQ(C.PrimaryTick.Flags & (EffectTickFlagsSet | EffectTickFlagsCleared), EffectTickFlagsSet);
  EXPECT_EQ(C.GetCollisionProfileName(), InternedName(EffectCollisionProfileName));
  EXPECT_FALSE(C.GetGenerateOverlapEvents()) << "a plain scene component reports overlaps, an effect does not";
  // The contrast shows that the effect component changes the default itself and does not inherit
  // it.
  EXPECT_TRUE(ConstructObject<SceneComponent>(W.Effect.Scene)->GetGenerateOverlapEvents());
  BoxSphereBounds Bounds;
  // Without an instance there is nothing to measure, so the bounds collapse to a point and not to
  // some default size.
  C.CalcBounds(Bounds, IdentityTransform);
  EXPECT_FLOAT_EQ(Bounds.SphereRadius, 0.0f);
  EXPECT_FLOAT_EQ(Bounds.BoxExtent.x, 0.0f);
}

TEST(EffectComponentActivation, OutcomesFollowTheOrderOfTheChecks) {
  // Each row puts one obstacle in the way of an activation and leaves the rest clear. The outcomes
  // differ in kind: suppression counts as a finish, a missing asset leaves no trace, an asset or
  // scene that is not ready keeps the activation pending, and culling sets its own state.
  struct Case {
    const char* Name;
    bool Suppress;
    bool NoAsset;
    bool NotReady;
    bool NoGpuInterface;
    bool Culled;
    bool ExpectInstance;
    bool ExpectPending;
    bool ExpectCulled;
    int32_t ExpectFinished;
  };
  const Case Cases[] = {
      {"suppressed", true, false, false, false, false, false, false, false, 1},
      {"no asset", false, true, false, false, false, false, false, false, 0},
      {"not ready", false, false, true, false, false, false, true, false, 0},
      {"no GPU simulation interface", false, false, false, true, false, false, true, false, 0},
      {"culled", false, false, false, false, true, false, false, true, 0},
      {"plain", false, false, false, false, false, true, false, false, 0},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    ComponentWorld W;
    SettingScope<int32_t> Suppress(SuppressEffects, K.Suppress ? 1 : 0);
    EffectComponent& C = W.Component();
    if (K.NoAsset) C.Asset = nullptr;
    if (K.NotReady) W.Asset()->ReadyFlag = 0;
    if (K.NoGpuInterface) W.SetGpuInterface(false);
    W.CullNextActivations(K.Culled);
    // Activated with the reset flag, so that the pending rows can show that the request for a
    // reset survives the wait.
    C.Activate(true);
    EXPECT_EQ(C.Instance != nullptr, K.ExpectInstance);
    EXPECT_EQ(C.HasState(EffectActivationPending), K.ExpectPending);
    EXPECT_EQ(C.HasState(EffectCulled), K.ExpectCulled);
    EXPECT_EQ(C.FinishedCount, K.ExpectFinished);
    EXPECT_EQ(C.IsTickEnabled(), K.ExpectPending) << "only a pending activation ticks";
    if (K.ExpectPending) {
      EXPECT_TRUE(C.HasState(EffectPendingReset)) << "the reset flag is kept";
    }
    // Each obstacle is lifted before the world of this row is torn down, so the release runs under
    // ordinary conditions. The suppress switch restores itself.
    W.Asset()->ReadyFlag = 1;
    if (K.NoGpuInterface) W.SetGpuInterface(true);
    W.CullNextActivations(false);
  }
}

// A pending activation is retried by the component's own tick: one tick while the asset is not
// ready must change nothing, and the first tick after it is ready must complete the activation
// with no further call.
TEST(EffectComponentActivation, APendingActivationCompletesOnTheTickOnceReady) {
  ComponentWorld W;
  EffectComponent& C = W.Component();
  W.Asset()->ReadyFlag = 0;
  C.Activate(false);
  W.Effect.Tick();
  EXPECT_EQ(C.Instance, nullptr) << "still not ready";
  EXPECT_TRUE(C.HasState(EffectActivationPending));
  W.Asset()->ReadyFlag = 1;
  W.Effect.Tick();
  ASSERT_NE(C.Instance, nullptr);
  EXPECT_FALSE(C.HasState(EffectActivationPending));
  EXPECT_TRUE(C.IsActive());
  // The late activation also has to register the component, just as an immediate one does.
  EXPECT_NE(C.RegistryIndex, -1);
}

TEST(EffectComponentActivation, APendingActivationWaitsForTheGpuSimulationInterface) {
  ComponentWorld W;
  EffectComponent& C = W.Component();
  W.SetGpuInterface(false);
  C.Activate(false);
  W.Effect.Tick();
  EXPECT_EQ(C.Instance, nullptr) << "a scene without the interface keeps the activation pending";
  EXPECT_TRUE(C.HasState(EffectActivationPending));
  W.SetGpuInterface(true);
  W.Effect.Tick();
  ASSERT_NE(C.Instance, nullptr);
  EXPECT_FALSE(C.HasState(EffectActivationPending));
  // The remembered pointer was filled when the interface was taken away, so this compares with the
  // very object that was given back.
  EXPECT_EQ(C.Instance->GpuDispatcher, W.Dispatcher) << "the instance took the scene's dispatcher";
}

TEST(EffectComponentActivation, ACulledComponentStaysCulledUntilTheRegistryBringsItBack) {
  ComponentWorld W;
  EffectComponent& C = W.Component();
  W.CullNextActivations(true);
  C.Activate(false);
  ASSERT_TRUE(C.HasState(EffectCulled));
  // The reason for the cull is gone from here on, so what holds the component back in the next
  // call is its culled state and not the budget.
  W.CullNextActivations(false);
  C.Activate(false);
  EXPECT_TRUE(C.HasState(EffectCulled)) << "a plain activation does nothing";
  EXPECT_EQ(C.Instance, nullptr);
  // The second argument marks the call as one that may lift the culled state; Activate does not
  // get past it.
  C.ActivateInternal(false, true);
  EXPECT_FALSE(C.HasState(EffectCulled));
  EXPECT_NE(C.Instance, nullptr);
}

TEST(EffectComponentActivation, ReactivationResetsOnlyWithTheResetFlag) {
  ComponentWorld W;
  EffectComponent& C = W.Component();
  C.Activate(false);
  ASSERT_NE(C.Instance, nullptr);
  EffectInstance* First = C.Instance;
  // A few frames give the instance an age above zero, without which a kept age and a reset age
  // would look the same.
  for (int32_t Frame = 0; Frame < 4; ++Frame) W.Effect.Tick();
  const float Age = First->Age;
  ASSERT_GT(Age, 0.0f);
  C.Activate(false);
  EXPECT_EQ(C.Instance, First);
  EXPECT_FLOAT_EQ(C.Instance->Age, Age) << "an active instance is left alone";
  C.Activate(true);
  EXPECT_EQ(C.Instance, First) << "reset keeps the instance";
  EXPECT_FLOAT_EQ(C.Instance->Age, 0.0f);
  EXPECT_TRUE(C.IsActive());
}

TEST(EffectComponentActivation, AutomaticAttachmentSavesAndRestoresThePlacement) {
  ComponentWorld W;
  EffectComponent& C = W.Component();
  auto* Parent = ConstructObject<SceneComponent>(W.Effect.Scene);
  Parent->RegisterWithWorld(W.Effect.Scene);
  Parent->SetWorldLocation({100.0f, 0.0f, 0.0f});
  C.SetRelativeLocation({1.0f, 2.0f, 3.0f});
  // Taken out of the registry's care, so that the finish below deals with the attachment alone.
  C.SetRegistryManaged(false);
  C.SetAutoAttach(true);
  C.SetAutoAttachParameters(Parent, InternedName(), AttachmentRuleKeepRelative, AttachmentRuleKeepRelative,
                            AttachmentRuleKeepRelative);
  C.Activate(false);
  EXPECT_EQ(C.GetAttachParent(), Parent);
  EXPECT_TRUE(C.HasState(EffectAutoAttached));
  EXPECT_FLOAT_EQ(C.SavedLocation.x, 1.0f);
  // Moved while attached, to a value unlike the saved one. The finish must discard this move and
  // bring back 1, 2, 3.
  C.SetRelativeLocation({9.0f, 9.0f, 9.0f});
  C.HandleInstanceFinished();  // neither pooled nor registered afterwards
  EXPECT_EQ(C.GetAttachParent(), nullptr);
  EXPECT_FALSE(C.HasState(EffectAutoAttached));
  EXPECT_FLOAT_EQ(C.GetRelativeLocation().x, 1.0f) << "the saved placement is back";
}

TEST(EffectComponentActivation, RegisteringAnInactiveAutoAttachingComponentSavesItsPlacementWithOrWithoutAParent) {
  // Holding makes a full attachment, with the child listed under its parent. LinkOnly sets just
  // the child's pointer to the parent, a state in which detaching finds no child entry to remove.
  enum class Parent { None, Holding, LinkOnly };
  struct Case {
    const char* Name;
    Parent Link;
    bool AutoActivate;
    bool ExpectAttached;
  };
  const Case Cases[] = {
      {"no parent", Parent::None, false, false},
      {"a parent it stays under", Parent::Holding, true, true},
      {"a parent it is detached from", Parent::Holding, false, false},
      {"a parent link without the child entry", Parent::LinkOnly, false, false},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    // The world gets no components of its own, because each case has to set up its component
    // before it is registered.
    EffectWorld Effect(128.0f, 1.0e9f, 0);
    auto* Holder = ConstructObject<SceneComponent>(Effect.Scene);
    Holder->RegisterWithWorld(Effect.Scene);
    auto* C = ConstructObject<EffectComponent>(Effect.Scene);
    C->AutoActivate = K.AutoActivate;
    C->SetAutoAttach(true);
    if (K.Link == Parent::Holding) C->AttachToParent(Holder, KeepRelativeAttachment);
    if (K.Link == Parent::LinkOnly) C->SetAttachParent(Holder, InternedName());
    // Placed after the attachment and before the registration, which is the moment that saves it.
    // The axes differ from one another, so a mixed-up axis would show in the checks.
    C->SetRelativeLocation({4.0f, 5.0f, 6.0f});
    C->SetRelativeScale({2.0f, 3.0f, 0.5f});
    C->RegisterWithWorld(Effect.Scene);
    // Registration leaves the component attached when it activates by itself and detaches it when
    // it stays inactive. The placement is saved in both cases, and also where there was no parent
    // to leave.
    EXPECT_EQ(C->GetAttachParent() == Holder, K.ExpectAttached);
    EXPECT_FLOAT_EQ(C->SavedLocation.x, 4.0f);
    EXPECT_FLOAT_EQ(C->SavedLocation.z, 6.0f);
    EXPECT_FLOAT_EQ(C->SavedScale.y, 3.0f);
    EXPECT_FLOAT_EQ(C->SavedScale.z, 0.5f);
  }
}

TEST(EffectComponentActivation, CreatingDeactivatingTickingAndAdvancingRunInTheModulesTimingScope) {
  // Begin and end events of the component's scope recorded by Step.
  const auto ScopesOf = [](const std::function<void()>& Step) {
    // Recording covers the step alone, so scopes opened while the world was set up are not
    // counted.
    TraceRecordingScope Recording;
    Step();
    int32_t Begins = 0, Ends = 0;
    for (const TraceEvent& Event : TakeTraceEvents()) {
      // Other scopes may open during the same step, so events are matched by the address of the
      // component's timing site.
      if (Event.Site != &EffectComponentTiming) continue;
      (Event.Kind == TraceEventKind::Begin ? Begins : Ends) += 1;
    }
    // A scope left open or closed twice would make the two counts differ, and then the number of
    // begins would mean little.
    EXPECT_EQ(Begins, Ends);
    return Begins;
  };
  ComponentWorld W;
  EffectComponent& C = W.Component();
  EXPECT_EQ(ScopesOf([&] { C.Activate(false); }), 1) << "the instance is made inside the scope";
  ASSERT_NE(C.Instance, nullptr);
  EXPECT_EQ(ScopesOf([&] { C.Activate(true); }), 0) << "a reset makes no instance";
  // Advancing by 3 steps opens the scope once for each, not once around the whole loop.
  EXPECT_EQ(ScopesOf([&] { C.AdvanceSimulation(3, 0.1f); }), 3) << "one per step";
  TaskEventRef Completion;
  EXPECT_EQ(ScopesOf([&] { C.TickComponent(0.1f, 0, Completion); }), 1);
  EXPECT_EQ(ScopesOf([&] { C.Deactivate(); }), 1) << "the soft deactivation of a live instance";
}

TEST(EffectComponentActivation, TheResetScopeRecreatesEachComponentOnce) {
  EffectWorld Effect(128.0f, 1.0e9f, 2, false);
  for (EffectComponent* C : Effect.Components) C->Activate(false);
  EffectInstance* Old = Effect.Instance(0);
  ComponentResetScope Scope(true, true);
  Scope.Construct(Effect.Builder.Asset, true);
  // The second call finds the same asset and the same two components. Neither list may grow, or
  // Destruct would recreate a component twice.
  Scope.Construct(Effect.Builder.Asset, true);  // gathered twice
  EXPECT_EQ(Scope.RecreateList.GetCount(), 2);
  EXPECT_EQ(Scope.AssetList.GetCount(), 1);
  Scope.Destruct();
  EXPECT_NE(Effect.Instance(0), Old);
  for (EffectComponent* C : Effect.Components) EXPECT_TRUE(C->IsActive());
}

TEST(EffectComponentActivation, FinishingWithPoolMode3ReturnsAsMode2ThenPooled) {
  ComponentWorld W;
  W.Asset()->PoolSize = 2;
  EffectComponent* C = W.Pool().AcquireComponent(W.Asset(), W.Effect.Scene, PoolModeManualReleaseOnFinish);
  ASSERT_NE(C, nullptr);
  C->RegisterWithWorld(W.Effect.Scene);
  C->Activate(true);
  // The finish is called directly instead of waiting for the emitter to end; the pool mode and the
  // registration are all that matter here.
  C->HandleInstanceFinished();
  EXPECT_EQ(C->PoolMode, PoolModeInPool) << "3 became 2, and the return made it 4";
  EXPECT_EQ(W.Pool().CountPooled(), 1);
  EXPECT_FALSE(C->IsRegistered());
}

TEST(EffectComponentState, ApplyingADifferentTickAloneDropsTheInstanceAndItsState) {
  ComponentWorld W;
  EffectComponent& C = W.Component();
  C.Activate(false);
  // The capture is taken from a live component and then edited, so the only differences that Apply
  // meets are the ones set below.
  EffectComponentState Captured;
  C.CaptureState(Captured);
  EXPECT_EQ(Captured.WasActive, 1);
  EXPECT_EQ(Captured.HasRequestedState, 1);
  EXPECT_EQ(Captured.HostFlags & 3, 3);
  // Whether an instance ticks alone is settled when it is made, so this change cannot be applied
  // to the existing one and Apply has to let it go.
  Captured.TickAlone = 1;
  Captured.DesiredAge = 2.0f;
  // Set on the component after the capture, to show that Apply also ends a seek that was under
  // way.
  C.Seeking = 1;
  Captured.Apply(C);
  EXPECT_EQ(C.Instance, nullptr) << "released for the tick-alone change";
  EXPECT_EQ(C.TickAlone, 1u);
  EXPECT_FLOAT_EQ(C.DesiredAge, 2.0f);
  EXPECT_EQ(C.Seeking, 0);
}

// ---------------------------------------------------------------------------
// Tick modes

TEST(EffectComponentTick, AdvanceByTimeRunsTheWholeTicksAndBadCountsRunNone) {
  // The age reached is the number of whole ticks times the delta. For 1.0 and 0.3 the quotient is
  // 3.33, so 3 ticks run and the age is 0.9; for 0.2 and 0.3 it is 0.67, so none runs. A negative
  // total, a NaN and a division by a zero delta must also come out as no ticks, not as a wild
  // count.
  struct Case {
    float Total;
    float Delta;
    float ExpectedAge;
  };
  const Case Cases[] = {{1.0f, 0.3f, 0.9f},
                        {0.2f, 0.3f, 0.0f},
                        {-1.0f, 0.3f, 0.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 0.3f, 0.0f},
                        {1.0f, 0.0f, 0.0f}};
  for (const Case& K : Cases) {
    SCOPED_TRACE(testing::Message() << K.Total << " / " << K.Delta);
    ComponentWorld W;
    EffectComponent& C = W.Component();
    C.Activate(false);
    ASSERT_NE(C.Instance, nullptr);
    C.AdvanceSimulationByTime(K.Total, K.Delta);
    EXPECT_NEAR(C.Instance->Age, K.ExpectedAge, 1e-5f);
    // Advancing outside the world's tick makes the instance solo for its duration. The flag must
    // be gone afterwards, also when no tick ran, or the component would stay apart from its batch.
    EXPECT_EQ(C.Instance->Flags & InstanceSolo, 0u) << "solo only for the while";
  }
}

TEST(EffectComponentTick, AdvancingAPausedInstanceDoesNothingAndPausingTwiceIsOne) {
  ComponentWorld W;
  EffectComponent& C = W.Component();
  C.Activate(false);
  C.SetInstanceFlagBit4(true);
  // Pausing is a state and not a count: after two pauses the single call with false further down
  // is enough to resume.
  C.SetInstanceFlagBit4(true);
  EXPECT_TRUE(C.IsPaused());
  C.AdvanceSimulation(3, 0.1f);
  EXPECT_FLOAT_EQ(C.Instance->Age, 0.0f);
  C.SetInstanceFlagBit4(false);
  EXPECT_FALSE(C.IsPaused());
  C.AdvanceSimulation(3, 0.1f);
  EXPECT_NEAR(C.Instance->Age, 0.3f, 1e-5f);
}

// The component's own tick of a solo instance (TickAlone) in each mode.
struct SoloWorld : ComponentWorld {
  // Tick-alone must be set before the activation, which makes the instance according to it. The
  // mode picks how the tick treats the age: the tests below use 1 to seek the desired age and 2 to
  // follow it.
  explicit SoloWorld(uint8_t Mode) {
    Component().TickAlone = 1;
    Component().SetAgeUpdateMode(Mode);
    Component().Activate(false);
  }
  // Ticks the component directly with an empty completion event, so each call is exactly one
  // component tick and the world's own tick takes no part.
  void TickComponent(float Delta = FrameTime) {
    TaskEventRef Completion;
    Component().TickComponent(Delta, 0, Completion);
  }
};

TEST(EffectComponentTick, SeekWithAnAmpleBudgetArrivesInOneTick) {
  SoloWorld W(1);
  EffectComponent& C = W.Component();
  ASSERT_NE(C.Instance, nullptr);
  C.SetSeekStep(0.1f);
  // Far above the default of 0.033, so the time the steps take on a slow machine cannot cut the
  // seek short.
  C.SetSeekBudget(1000.0f);
  // 0.55 at steps of 0.1 is 5.5 steps; 5 are taken and the age stops at 0.5. The remaining half
  // step must not keep the seek open.
  C.SeekToDesiredAge(0.55f);
  W.TickComponent();
  EXPECT_NEAR(C.Instance->Age, 0.5f, 1e-5f) << "the largest whole number of steps";
  EXPECT_EQ(C.Seeking, 0);
}

TEST(EffectComponentTick, SeekBehindTheAgeResetsAndANegativeTargetStopsAtZero) {
  SoloWorld W(1);
  EffectComponent& C = W.Component();
  C.SetSeekStep(0.1f);
  C.SetSeekBudget(1000.0f);
  C.SeekToDesiredAge(0.5f);
  W.TickComponent();
  // The simulation cannot run backwards. With the age at 0.5 and a target of 0.2, the instance is
  // reset to 0 and takes 2 steps.
  C.SeekToDesiredAge(0.2f);
  W.TickComponent();
  EXPECT_NEAR(C.Instance->Age, 0.2f, 1e-5f) << "reset, then stepped from 0";
  // A target below zero counts as zero, so the seek resets, takes no step and is finished.
  // Otherwise it would chase an age it cannot reach.
  C.SeekToDesiredAge(-1.0f);
  W.TickComponent();
  EXPECT_NEAR(C.Instance->Age, 0.0f, 1e-5f);
  EXPECT_EQ(C.Seeking, 0);
}

TEST(EffectComponentTick, ASeekWithoutAUsableStepKeepsSeekingAndTakesNoStep) {
  // Zero and a negative step give no valid number of steps, and 0.5 / 1.0e-30 is about 5e29, far
  // beyond a 32-bit count. In each case the tick has to return without stepping, and the seek
  // stays open for a later usable step.
  for (float Step : {0.0f, -0.1f, 1.0e-30f}) {
    SCOPED_TRACE(Step);
    SoloWorld W(1);
    EffectComponent& C = W.Component();
    C.SetSeekStep(Step);
    C.SeekToDesiredAge(0.5f);
    W.TickComponent();
    EXPECT_FLOAT_EQ(C.Instance->Age, 0.0f);
    EXPECT_EQ(C.Seeking, 1);
  }
}

TEST(EffectComponentTick, ASmallBudgetLeavesSeekingSetAndHidesTheEffect) {
  SoloWorld W(1);
  EffectComponent& C = W.Component();
  C.SetSeekStep(0.01f);
  // The target is 50 steps away and a budget of zero ends the tick long before that, so the seek
  // has to carry over to the next one.
  C.SetSeekBudget(0.0f);
  C.SetRenderWhileSeeking(false);
  C.SeekToDesiredAge(0.5f);
  // The counter is frozen, so the elapsed time reads as zero whatever the machine does. The tick
  // must therefore stop on a zero budget without any time having passed.
  SetPerformanceCounterOverride(1000);
  W.TickComponent();
  // The override is global, so it is lifted right after the tick that needs it and before the next
  // one.
  ClearPerformanceCounterOverride();
  EXPECT_EQ(C.Seeking, 1);
  EXPECT_EQ(C.RenderSideVisible, 0);
  // Visibility is worked out anew in the tick, so changing the option takes effect with the
  // following one.
  C.SetRenderWhileSeeking(true);
  W.TickComponent();
  EXPECT_EQ(C.RenderSideVisible, 1);
}

TEST(EffectComponentTick, FollowMovesByTheChangeWithinTwoSteps) {
  SoloWorld W(2);
  EffectComponent& C = W.Component();
  C.SetSeekStep(0.1f);
  // A change of 0.15 from 0 lies within two steps of 0.1, so the age moves by exactly that amount
  // in one tick and is not rounded to whole steps.
  C.SetDesiredAge(0.15f);
  W.TickComponent();
  EXPECT_NEAR(C.Instance->Age, 0.15f, 1e-5f);
  W.TickComponent();
  EXPECT_NEAR(C.Instance->Age, 0.15f, 1e-5f) << "unchanged: a tick of zero length";
  // The target goes back by 0.05, less than one step of 0.1. The instance stays at 0.15, but the
  // remembered target still moves to 0.1, so the next change is measured from there.
  C.SetDesiredAge(0.1f);
  W.TickComponent();
  EXPECT_NEAR(C.Instance->Age, 0.15f, 1e-5f) << "back by less than a step: nothing";
  EXPECT_FLOAT_EQ(C.LastDesiredAge, 0.1f);
  // From the remembered 0.1 to 5.0 is a change of 4.9, far more than two steps. The instance does
  // not catch up: it starts over and takes one step of 0.1.
  C.SetDesiredAge(5.0f);
  W.TickComponent();
  EXPECT_NEAR(C.Instance->Age, 0.1f, 1e-5f) << "a jump resets and takes one step";
}

// ---------------------------------------------------------------------------
// Overrides

TEST(EffectComponentOverrides, SettersAddOnceThenOverwriteAndTypesStaySeparate) {
  // Declared before the world, so it is destroyed after the component whose overrides are written
  // with these type pairs.
  ComponentTypePairsScope Types;
  ComponentWorld W;
  EffectComponent& C = W.Component();
  const InternedName Name(u"User.Test");
  C.SetOverrideBool(Name, true);
  const VmVariable BoolVariable(Name, BoolTypePair);
  ASSERT_NE(C.OverrideParameters.GetValueAddress(BoolVariable, 4), nullptr);
  int32_t Stored = 0;
  // The store holds raw bytes, so the value is copied out and not read through a cast pointer.
  std::memcpy(&Stored, C.OverrideParameters.GetValueAddress(BoolVariable, 4), 4);
  // True is stored in 4 bytes with all bits set, which reads as -1 and not as 1. Code that
  // compares the stored value with 1 would take it for false.
  EXPECT_EQ(Stored, -1);
  C.SetOverrideFloat(Name, 1.0f);
  const int32_t Count = C.OverrideParameters.Variables.GetCount();
  // Cleared, so the flags seen after the next write come from that write and not from adding the
  // variable.
  C.OverrideParameters.DirtyFlags = 0;
  C.SetOverrideFloat(Name, 2.0f);
  EXPECT_EQ(C.OverrideParameters.Variables.GetCount(), Count) << "the second write only overwrites";
  // Only the data flag: an overwrite leaves the layout as it was, so nothing that depends on the
  // layout has to be rebuilt.
  EXPECT_EQ(C.OverrideParameters.DirtyFlags, StoreDataChanged);
  C.SetOverrideInt(Name, 7);
  EXPECT_EQ(C.OverrideParameters.Variables.GetCount(), Count + 1) << "another type is another variable";
  // Variables are found by name and type together. The float must still read 2, although a bool
  // and an int were written under the same name.
  const OverrideValue Read = ReadOverrideValue(VmVariable(Name, FloatTypePair), &C);
  ASSERT_EQ(Read.HasValue, 1);
  float Value = 0.0f;
  std::memcpy(&Value, Read.Value.GetData(), 4);
  EXPECT_FLOAT_EQ(Value, 2.0f);
}

TEST(EffectComponentOverrides, ReadsAndObjectWritesOfMissingParametersChangeNothing) {
  ComponentTypePairsScope Types;
  ComponentWorld W;
  EffectComponent& C = W.Component();
  EXPECT_EQ(ReadOverrideValue(VmVariable(InternedName(u"User.Missing"), FloatTypePair), &C).HasValue, 0);
  // The asset does have this parameter, but the read works on the overrides of a component, so any
  // other object gives no value, and neither does a null pointer.
  EXPECT_EQ(ReadOverrideValue(VmVariable(InternedName(u"User.SpawnRate"), FloatTypePair), W.Asset()).HasValue, 0)
      << "not a component";
  EXPECT_EQ(ReadOverrideValue(VmVariable(InternedName(u"User.SpawnRate"), FloatTypePair), nullptr).HasValue, 0);
  const int32_t Count = C.OverrideParameters.Variables.GetCount();
  // Unlike the setters for plain values, the object setter does not add a parameter that is
  // missing; it writes to an existing one or does nothing.
  C.SetOverrideObject(InternedName(u"User.Object"), W.Asset());
  EXPECT_EQ(C.OverrideParameters.Variables.GetCount(), Count);
}

TEST(EffectComponentOverrides, AValueLargerThanTheFoundEntryWritesNothing) {
  ComponentTypePairsScope Types;
  ComponentWorld W;
  EffectComponent& C = W.Component();
  // A 4-byte variable stored under the type the three-float setter names.
  const InternedName Name(u"User.Short");
  VmTypePair Short = Vector3TypePair;
  C.SetOverrideFloat(Name, 1.0f);
  VariableEntry* Entry = nullptr;
  for (VariableEntry& E : C.OverrideParameters.Variables) {
    if (E.Name == InternedName(u"User.Short") || E.Name == Name) Entry = &E;
  }
  ASSERT_NE(Entry, nullptr);
  // Retyped in place: the entry now answers to the key the vector setter looks for, while its data
  // is still the 4 bytes of the float.
  Entry->TypeObject = Short.TypeObject;  // same key as the vector setter, but 4 bytes of data
  Entry->CachedAlignedSize = 4;
  // The name map was built with the old type. Without a rebuild the setter would not find the
  // entry and would add a new variable, and the size check would not be reached.
  C.OverrideParameters.RebuildNameMap();
  const int32_t DataBytes = C.OverrideParameters.Data.GetCount();
  // Three floats need 12 bytes and the entry has 4. Writing them anyway would run over whatever
  // follows the entry in the data.
  C.SetOverrideVector3(Name, Vector3{1.0f, 2.0f, 3.0f});
  EXPECT_EQ(C.OverrideParameters.Data.GetCount(), DataBytes) << "nothing added or written past the entry";
}

TEST(EffectComponentOverrides, SyncKeepsExactlyTheAssetsParametersWithItsValues) {
  ComponentTypePairsScope Types;
  ComponentWorld W;
  EffectComponent& C = W.Component();
  // The asset has no parameter of this name, so the sync must drop it; the one on the next line
  // does exist there and must fall back to the asset's value.
  C.SetOverrideFloat(InternedName(u"User.Extra"), 3.0f);
  C.SetOverrideFloat(InternedName(u"User.SpawnRate"), 1.0f);
  C.SyncOverrideParameters();
  EXPECT_EQ(ReadOverrideValue(VmVariable(InternedName(u"User.Extra"), FloatTypePair), &C).HasValue, 0);
  const OverrideValue Rate = ReadOverrideValue(VmVariable(InternedName(u"User.SpawnRate"), FloatTypePair), &C);
  ASSERT_EQ(Rate.HasValue, 1);
  float Value = 0.0f;
  std::memcpy(&Value, Rate.Value.GetData(), 4);
  EXPECT_FLOAT_EQ(Value, 128.0f) << "the asset's value replaces the setter's";
  // Equal counts show that nothing extra stayed behind and that parameters without an override
  // were added too.
  EXPECT_EQ(C.OverrideParameters.Variables.GetCount(), W.Asset()->ExposedParameters.Variables.GetCount());
}

// ---------------------------------------------------------------------------
// Pool

TEST(EffectComponentPool, AReturnedComponentIsHandedOutAgainUntilTheListIsFull) {
  ComponentWorld W;
  W.Asset()->PoolSize = 1;
  EffectComponentPool& Pool = W.Pool();
  EffectComponent* A = Pool.AcquireComponent(W.Asset(), W.Effect.Scene, PoolModeAutoRelease);
  // Taken while the first component is still out, so the pool has nothing to hand on and must make
  // a second one.
  EffectComponent* B = Pool.AcquireComponent(W.Asset(), W.Effect.Scene, PoolModeAutoRelease);
  ASSERT_TRUE(A && B && A != B);
  // A pooled component must outlive its effect, so it may not destroy itself when it finishes.
  EXPECT_FALSE(A->HasOption(EffectDestroyWhenFinished));
  // Scale and placement modes are changed on purpose, so the checks after the return can show that
  // the next user does not inherit them.
  A->SetRelativeScale({3.0f, 3.0f, 3.0f});
  A->SetPlacementModes(true, false, true);
  Pool.ReturnComponent(A);
  EXPECT_EQ(A->PoolMode, PoolModeInPool);
  EXPECT_FLOAT_EQ(A->GetRelativeScale().x, EffectDefaultScale) << "the pooled scale";
  EXPECT_FLOAT_EQ(A->GetRelativeScale().z, 1.0f);
  EXPECT_FALSE(A->IsLocationAbsolute() || A->IsRotationAbsolute() || A->IsScaleAbsolute());
  EXPECT_FLOAT_EQ(A->GetWorldTransform().Scale.z, 1.0f) << "the world transform follows";
  // The list has room for one and already holds the first component, so this one is destroyed
  // instead of kept.
  Pool.ReturnComponent(B);
  EXPECT_TRUE(B->IsBeingDestroyed()) << "the list holds one";
  // Handed out under another mode than before: the mode belongs to the hand-out and replaces the
  // one that marked it as pooled.
  EXPECT_EQ(Pool.AcquireComponent(W.Asset(), W.Effect.Scene, PoolModeManualRelease), A);
  EXPECT_EQ(A->PoolMode, PoolModeManualRelease);
  // With no room in the pool the request still yields a component, but one that is not pooled and
  // cleans up after itself when it finishes.
  W.Asset()->PoolSize = 0;
  EffectComponent* Unpooled = Pool.AcquireComponent(W.Asset(), W.Effect.Scene, PoolModeAutoRelease);
  ASSERT_NE(Unpooled, nullptr);
  EXPECT_EQ(Unpooled->PoolMode, PoolModeNone);
  EXPECT_TRUE(Unpooled->HasOption(EffectDestroyWhenFinished));
  EXPECT_EQ(Pool.AcquireComponent(nullptr, W.Effect.Scene, 1), nullptr);
}

TEST(EffectComponentPool, TheSweepDestroysComponentsIdleTooLong) {
  ComponentWorld W;
  W.Asset()->PoolSize = 4;
  // With an interval of zero each return is due for a sweep, so the test does not have to wait for
  // one.
  SettingScope<float> Interval(PoolSweepInterval, 0.0f);
  SettingScope<float> Idle(PoolMaxIdleTime, 0.05f);
  EffectComponentPool& Pool = W.Pool();
  EffectComponent* Old = Pool.AcquireComponent(W.Asset(), W.Effect.Scene, PoolModeAutoRelease);
  EffectComponent* Later = Pool.AcquireComponent(W.Asset(), W.Effect.Scene, PoolModeAutoRelease);
  Pool.ReturnComponent(Old);
  // Eight frames carry the returned component past the idle limit of 0.05, while the other one is
  // still out and gathers no idle time in the list.
  for (int32_t Frame = 0; Frame < 8; ++Frame) W.Effect.Tick();
  Pool.ReturnComponent(Later);  // the sweep runs before the return
  EXPECT_TRUE(Old->IsBeingDestroyed());
  // Taken out of pooled mode as well, so its destruction is not mistaken for that of a component
  // still in the list.
  EXPECT_EQ(Old->PoolMode, PoolModeNone);
  EXPECT_EQ(Later->PoolMode, PoolModeInPool);
  EXPECT_EQ(Pool.CountPooled(), 1);
}

// A pooled component destroyed while pooling is off must still leave the
// free list: handing it out later would give a freed component.
TEST(EffectComponentPool, AComponentDestroyedWhilePoolingIsOffLeavesTheList) {
  ComponentWorld W;
  W.Asset()->PoolSize = 2;
  EffectComponentPool& Pool = W.Pool();
  EffectComponent* Pooled = Pool.AcquireComponent(W.Asset(), W.Effect.Scene, PoolModeAutoRelease);
  Pool.ReturnComponent(Pooled);
  ASSERT_EQ(Pool.CountPooled(), 1);
  {
    // Pooling is off just for the destruction. The switch is back on before the next request,
    // which would otherwise not look at the free list at all.
    SettingScope<int32_t> Off(PoolingEnabled, 0);
    Pooled->Destroy(false);
  }
  EXPECT_EQ(Pool.CountPooled(), 0);
  // Frees the destroyed component for real, so an entry left in the list would now point at
  // released memory and not merely at a dead object.
  CollectGarbage();
  EffectComponent* Next = Pool.AcquireComponent(W.Asset(), W.Effect.Scene, PoolModeAutoRelease);
  ASSERT_NE(Next, nullptr);
  EXPECT_FALSE(Next->IsBeingDestroyed());
  EXPECT_EQ(Next->GetEffectAsset(), W.Asset());
}

TEST(EffectComponentPool, ClearDestroysEveryPooledComponent) {
  ComponentWorld W;
  W.Asset()->PoolSize = 3;
  EffectComponentPool& Pool = W.Pool();
  EffectComponent* A = Pool.AcquireComponent(W.Asset(), W.Effect.Scene, PoolModeAutoRelease);
  EffectComponent* B = Pool.AcquireComponent(W.Asset(), W.Effect.Scene, PoolModeAutoRelease);
  Pool.ReturnComponent(A);
  Pool.ReturnComponent(B);
  Pool.Clear();
  EXPECT_EQ(Pool.CountPooled(), 0);
  EXPECT_TRUE(A->IsBeingDestroyed());
  EXPECT_TRUE(B->IsBeingDestroyed());
  // The mode is reset as well, so nothing that reads it later takes the destroyed component for
  // one that rests in the pool.
  EXPECT_EQ(A->PoolMode, PoolModeNone);
}

// What a hand-out leaves in the override store, for comparison.
struct OverrideStoreState {
  // The slot is part of the comparison, so two stores with the same variables at different places
  // in the data count as different.
  struct Entry {
    InternedName Name;
    const ReflectedStruct* Type = nullptr;
    int16_t Kind = 0;
    int32_t Slot = -1;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> Entries;
  std::vector<uint8_t> Data;
  std::vector<ReflectedObject*> Objects;
  // Only the size of the name map is kept. Lookups by name are tested separately, through the
  // reads at the end of the test.
  int32_t Mapped = 0;
  uint32_t Flags = 0;
  // Compares every member in order, so the sequence of the variables matters too. The layout
  // serial is left out because the two stores reach their state by different numbers of changes.
  bool operator==(const OverrideStoreState&) const = default;
};

OverrideStoreState CaptureOverrides(const OverrideParameterStore& Store) {
  OverrideStoreState Out;
  for (const VariableEntry& E : Store.Variables) Out.Entries.push_back({E.Name, E.TypeObject, E.TypeKind, E.Slot});
  Out.Data.assign(Store.Data.begin(), Store.Data.end());
  Out.Objects.assign(Store.ObjectRefs.begin(), Store.ObjectRefs.end());
  Out.Mapped = Store.NameMap.GetCount();
  Out.Flags = Store.DirtyFlags;
  return Out;
}

// A hand-out resets the overrides to the asset's parameters and values. A
// store whose layout is still the asset's is reset in place; whatever it
// went through, the result must be the one a clear and a full sync give.
TEST(EffectComponentPool, AHandedOutComponentHoldsTheAssetsDefaultsWhateverItsOverridesWent) {
  // Each case disturbs one side: WhileOut changes the component's overrides while it is in use,
  // WhilePooled changes the asset while the component rests in the list. Plain function pointers
  // are enough because the lambdas capture nothing.
  struct Case {
    const char* What;
    void (*WhileOut)(EffectComponent&);
    void (*WhilePooled)(TestEffectAssetBuilder&);
    float Rate;  // the asset's value the hand-out must show
  };
  const Case Cases[] = {
      {"values written", [](EffectComponent& C) {
         C.SetOverrideFloat(InternedName(u"User.SpawnRate"), 5.0f);
         C.SetOverrideObject(InternedName(u"User.Target"), C.GetEffectAsset());
       }, [](TestEffectAssetBuilder&) {}, 128.0f},
      {"an override the asset lacks", [](EffectComponent& C) {
         C.SetOverrideFloat(InternedName(u"User.Extra"), 3.0f);
       }, [](TestEffectAssetBuilder&) {}, 128.0f},
      {"a parameter removed", [](EffectComponent& C) {
         C.OverrideParameters.RemoveVariable(VmVariable(InternedName(u"User.SpawnRate"), FloatTypePair));
       }, [](TestEffectAssetBuilder&) {}, 128.0f},
      {"the asset's value changed", [](EffectComponent& C) {
         C.SetOverrideFloat(InternedName(u"User.SpawnRate"), 5.0f);
       }, [](TestEffectAssetBuilder& B) { B.SetUserFloat(u"User.SpawnRate", 7.0f); }, 7.0f},
      {"the asset gained a parameter", [](EffectComponent&) {},
       [](TestEffectAssetBuilder& B) { B.AddUserFloat(u"User.Late", 2.0f); }, 128.0f},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.What);
    ComponentTypePairsScope Types;
    ComponentWorld W;
    W.Asset()->PoolSize = 2;
    OverrideParameterStore& AssetStore = W.Asset()->ExposedParameters;
    int32_t TargetSlot = -1;
    AssetStore.AddVariable(VmVariable(InternedName(u"User.Target"), ObjectTypePair), false, true, &TargetSlot);
    ASSERT_GE(TargetSlot, 0);
    // The scene, while the first case writes the asset into this parameter. The two objects
    // differ, so the last check can tell a reset reference from a leftover one.
    AssetStore.ObjectRefs[TargetSlot] = W.Effect.Scene;
    EffectComponentPool& Pool = W.Pool();

    EffectComponent* C = Pool.AcquireComponent(W.Asset(), W.Effect.Scene, PoolModeAutoRelease);
    ASSERT_NE(C, nullptr);
    // One trip through the pool before the case begins, so the component under test is a reused
    // one that has already been given the asset's parameters.
    Pool.ReturnComponent(C);
    ASSERT_EQ(Pool.AcquireComponent(W.Asset(), W.Effect.Scene, PoolModeAutoRelease), C);
    Each.WhileOut(*C);
    Pool.ReturnComponent(C);
    Each.WhilePooled(W.Effect.Builder);
    const int32_t Serial = C->OverrideParameters.LayoutSerial;
    // Cleared just before the hand-out, as the reference's flags are before its sync, so both
    // stores show the flags of the reset alone.
    C->OverrideParameters.DirtyFlags = 0;
    ASSERT_EQ(Pool.AcquireComponent(W.Asset(), W.Effect.Scene, PoolModeAutoRelease), C);

    auto* Reference = ConstructObject<EffectComponent>(W.Effect.Scene);
    Reference->AutoActivate = false;
    Reference->SetEffectAsset(W.Asset());
    // Gives the reference a layout that does not fit the asset's before it is cleared, so it takes
    // the long way of a full sync and not a shortcut.
    Reference->SetOverrideFloat(InternedName(u"User.Other"), 1.0f);
    Reference->OverrideParameters.Reset(true);
    Reference->OverrideParameters.DirtyFlags = 0;
    Reference->SyncOverrideParameters();
    Reference->OverrideParameters.RebuildLayout();

    EXPECT_TRUE(CaptureOverrides(C->OverrideParameters) == CaptureOverrides(Reference->OverrideParameters));
    // A reset in place adds no variables, yet it must advance the serial as if it had. Code that
    // remembers slots by serial would otherwise not notice that the values were replaced.
    EXPECT_EQ(C->OverrideParameters.LayoutSerial - Serial, AssetStore.Variables.GetCount())
        << "one layout change per parameter, as the re-adding counts them";
    const OverrideValue Rate = ReadOverrideValue(VmVariable(InternedName(u"User.SpawnRate"), FloatTypePair), C);
    ASSERT_EQ(Rate.HasValue, 1);
    float Value = 0.0f;
    std::memcpy(&Value, Rate.Value.GetData(), 4);
    EXPECT_FLOAT_EQ(Value, Each.Rate);
    const int32_t* Target = C->OverrideParameters.FindVariable(VmVariable(InternedName(u"User.Target"), ObjectTypePair));
    // The lookup can fail in two ways, with no entry or with an entry that has no slot; both are
    // ruled out before the slot is used as an index.
    ASSERT_TRUE(Target && *Target >= 0);
    EXPECT_EQ(C->OverrideParameters.ObjectRefs[*Target], W.Effect.Scene) << "the asset's object, not the setter's";
    // Destroyed by hand, since the reference was made outside the pool and nothing else would
    // remove it during the test.
    Reference->Destroy(false);
  }
}

// ---------------------------------------------------------------------------
// Spawning

TEST(EffectSpawning, PoolingAutoActivateAndTheNoEffectsSwitch) {
  ComponentWorld W;
  W.Asset()->PoolSize = 2;
  // The trailing arguments ask for destruction on finish, no activation, no pooling and no
  // pre-cull. The component comes back placed and registered but idle.
  EffectComponent* New = SpawnEffectAtPosition(W.Effect.Scene, W.Asset(), {5, 0, 0}, EulerRotation(), {1, 1, 1}, true,
                                               false, 0, false);
  ASSERT_NE(New, nullptr);
  EXPECT_TRUE(New->IsRegistered());
  EXPECT_FALSE(New->IsActive()) << "not activated";
  EXPECT_TRUE(New->HasOption(EffectDestroyWhenFinished));
  EXPECT_FLOAT_EQ(New->GetWorldLocation().x, 5.0f);
  EffectComponent* Pooled = SpawnEffectAtPosition(W.Effect.Scene, W.Asset(), {0, 0, 0}, EulerRotation(), {1, 1, 1},
                                                  true, true, PoolModeAutoRelease, false);
  ASSERT_NE(Pooled, nullptr);
  EXPECT_EQ(Pooled->PoolMode, PoolModeAutoRelease);
  // This call also asks for destruction on finish. For a pooled component the request has to be
  // ignored, or it would be destroyed instead of returned.
  EXPECT_FALSE(Pooled->HasOption(EffectDestroyWhenFinished)) << "the pool's settings";
  EXPECT_TRUE(Pooled->IsActive());
  // Without an asset there is nothing to spawn, and without a parent nothing to attach to; both
  // calls give null and not a half-built component.
  EXPECT_EQ(SpawnEffectAtPosition(W.Effect.Scene, nullptr, {0, 0, 0}, EulerRotation(), {1, 1, 1}, true, true, 0, false),
            nullptr);
  EXPECT_EQ(SpawnEffectOnComponent(W.Asset(), nullptr, InternedName(), {0, 0, 0}, EulerRotation(), 0, true, true, 0,
                                   false),
            nullptr);
}

TEST(EffectSpawning, TheAttachedSpawnCullsAtTheParentsLocation) {
  ComponentWorld W;
  W.Asset()->CullSettings.CullFlags = CullByDistance;
  W.Asset()->CullSettings.MaxCullDistance = 100.0f;
  // One viewer at the origin and a limit of 100, so the distance from the origin alone decides
  // whether a spawn is culled.
  W.Effect.Scene->GetViewLocations().Add({0.0f, 0.0f, 0.0f});
  W.Effect.Tick();  // the registry gathers the viewers during the frame
  auto* Parent = ConstructObject<SceneComponent>(W.Effect.Scene);
  Parent->RegisterWithWorld(W.Effect.Scene);
  TaskEventRef Completion = TaskEventRef::Adopt(TaskEvent::Create());
  // Opens a registry frame by hand, so the spawns below fall within a frame in which the viewer is
  // known. The completion event is signalled afterwards, and EndFrame at the end of the test
  // closes the frame.
  W.Registry().Tick(0, FrameTime, &Completion);
  SignalTaskCompletion(Completion.Get(), TaskScheduler::GetCurrentThreadValue());
  Parent->SetWorldLocation({50.0f, 0.0f, 0.0f});
  // The parent is 50 away and so within 100. The offset of 1000 would put the effect far outside,
  // but the test looks at the parent.
  EXPECT_NE(SpawnEffectOnComponent(W.Asset(), Parent, InternedName(), {1000, 0, 0}, EulerRotation(), 0, true, false, 0,
                                   true),
            nullptr)
      << "an offset far away does not count";
  // 500 is beyond the limit of 100, so the same spawn is now refused, even with a zero offset.
  Parent->SetWorldLocation({500.0f, 0.0f, 0.0f});
  EXPECT_EQ(SpawnEffectOnComponent(W.Asset(), Parent, InternedName(), {0, 0, 0}, EulerRotation(), 0, true, false, 0,
                                   true),
            nullptr);
  EXPECT_NE(SpawnEffectOnComponent(W.Asset(), Parent, InternedName(), {0, 0, 0}, EulerRotation(), 0, true, false, 0,
                                   false),
            nullptr)
      << "without the pre-cull nothing is culled";
  W.Registry().EndFrame(FrameTime);
}

// A world without a scene has no effect registry: the pre-cull still keeps
// the instance limit, as for a registry that knows no viewer.
TEST(EffectSpawning, APreCullWithoutARegistryKeepsTheInstanceLimit) {
  ComponentWorld W;
  W.Asset()->CullSettings.CullFlags = LimitInstances | CullByDistance;
  W.Asset()->CullSettings.MaxEffectInstances = 1.0f;
  W.Asset()->CullSettings.MaxCullDistance = 10.0f;
  // A world made without the effect fixture; the next check confirms that it has no registry, on
  // which the rest of the test depends.
  WorldContext& Bare = GetEngineObject()->CreateWorldContext(WorldTypeGame, false);
  World* Scene = Bare.GetWorld();
  ASSERT_EQ(FindSceneEffectRegistry(Scene), nullptr);
  // 1000 is far past the limit of 10, but the distance is measured to viewers and none is known.
  // The instance count is still 0, so the limit of 1 does not refuse it either.
  EffectComponent* Far = SpawnEffectAtPosition(Scene, W.Asset(), {1000, 0, 0}, EulerRotation(), {1, 1, 1}, true, false,
                                               0, true);
  EXPECT_NE(Far, nullptr) << "no viewer is known: the distance does not cull";
  // Written directly: 2 against a limit of 1. The spawn at the origin is now refused on the count
  // alone, and the same spawn without the pre-cull goes through.
  W.Settings.InstanceCount = 2;
  EXPECT_EQ(SpawnEffectAtPosition(Scene, W.Asset(), {0, 0, 0}, EulerRotation(), {1, 1, 1}, true, false, 0, true),
            nullptr);
  EXPECT_NE(SpawnEffectAtPosition(Scene, W.Asset(), {0, 0, 0}, EulerRotation(), {1, 1, 1}, true, false, 0, false),
            nullptr);
  // The faked count is taken back before the worlds are torn down, so nothing that runs then
  // starts from the made-up number.
  W.Settings.InstanceCount = 0;
  GetEngineObject()->DestroyWorldContext(Bare);
}

TEST(EffectSpawning, ACommandRunWithoutTheSwitchSpawnsNothing) {
  ComponentWorld W;
  // The refusal depends on both values: the process runs as a command and the switch that would
  // allow effects in it is off. Both are globals, so each scope restores its own.
  SettingScope<uint8_t> Command(CommandModeFlag, 1);
  SettingScope<uint8_t> Switch(CommandModeSwitchFlag, 0);
  EXPECT_EQ(SpawnEffectAtPosition(W.Effect.Scene, W.Asset(), {0, 0, 0}, EulerRotation(), {1, 1, 1}, true, true, 0,
                                  false),
            nullptr);
}

// ---------------------------------------------------------------------------
// End to end

TEST(EffectComponentEndToEnd, SpawnedEffectTicksFinishesAndReturnsToPool) {
  // The emitter stops at frame 4, the instance completes 40 frames later.
  EffectWorld Effect(128.0f, 4.0f, 0);
  EffectSharedSettings Settings;
  Effect.Builder.Asset->SharedSettings = &Settings;
  Effect.Builder.Asset->PoolSize = 1;
  EffectComponentPool& Pool = *FindSceneEffectRegistry(Effect.Scene)->ComponentPool;
  EffectComponent* Spawned = SpawnEffectAtPosition(Effect.Scene, Effect.Builder.Asset, {0, 0, 0}, EulerRotation(),
                                                   {1, 1, 1}, true, true, PoolModeAutoRelease, false);
  ASSERT_NE(Spawned, nullptr);
  ASSERT_NE(Spawned->Instance, nullptr);
  EXPECT_NE(Spawned->RegistryIndex, -1);
  int32_t Frames = 0;
  // Waits for the pooled mode, the last visible result of the finish. The bound of 200 frames ends
  // the loop if the effect does not finish, and the check after it reports that.
  while (Spawned->PoolMode != PoolModeInPool && Frames < 200) {
    Effect.Scene->Tick(FrameTime);
    ++Frames;
  }
  // The completion alone takes 40 frames after the emitter has stopped, so an earlier return would
  // mean that the effect was cut off.
  EXPECT_GT(Frames, 40);
  ASSERT_EQ(Spawned->PoolMode, PoolModeInPool);
  EXPECT_EQ(Spawned->RegistryIndex, -1) << "left the registry";
  EXPECT_EQ(Pool.CountPooled(), 1);
  EXPECT_FALSE(Spawned->IsBeingDestroyed());
  EffectComponent* Again = SpawnEffectAtPosition(Effect.Scene, Effect.Builder.Asset, {0, 0, 0}, EulerRotation(),
                                                 {1, 1, 1}, true, true, PoolModeAutoRelease, false);
  // With a pool size of 1 the second spawn has to get the same component back. What is new is its
  // instance, which the following checks look at.
  EXPECT_EQ(Again, Spawned);
  ASSERT_NE(Again->Instance, nullptr);
  EXPECT_TRUE(Again->IsActive());
  // The first frame activates the pending instance and the second spawns particles, so two is the
  // least that can show it running.
  for (int32_t Frame = 0; Frame < 2; ++Frame) Effect.Scene->Tick(FrameTime);
  ASSERT_FALSE(Again->Instance->EmitterRuntimes.IsEmpty());
  // The buffer may be null if nothing has been simulated; the check below then counts 0 particles
  // and fails cleanly.
  const ParticleDataBuffer* Buffer = Again->Instance->EmitterRuntimes[0]->DataSet->CurrentBuffer;
  EXPECT_GT(Buffer ? Buffer->NumInstances : 0, 0) << "its instance runs again";
  Again->ReleaseInstance();
  // The settings are declared after the world here and are destroyed before it, so the asset must
  // drop its pointer while they still exist.
  Effect.Builder.Asset->SharedSettings = nullptr;
}

// The setters' remembered slots never outlive a change of the store.
TEST(EffectComponentOverrides, ASetterAfterTheStoreChangedWritesTheRightSlot) {
  ComponentTypePairsScope Types;
  ComponentWorld W;
  EffectComponent& C = W.Component();
  const InternedName A(u"User.A");
  const InternedName B(u"User.B");
  C.SetOverrideFloat(A, 1.0f);
  C.SetOverrideFloat(B, 2.0f);
  C.SetOverrideFloat(B, 2.5f);  // through the remembered slot
  // Empties the store behind the setter's back. B was the second variable, so a slot remembered
  // from before would now lie past the data.
  C.OverrideParameters.Reset(true);
  C.SetOverrideFloat(B, 3.0f);  // B is now the only variable, at slot 0
  C.SetOverrideFloat(B, 4.0f);
  // Adding A between two writes to B changes the layout once more. The next write to B must look
  // the slot up again or prove the old one valid, and neither value may land in the other's place.
  C.SetOverrideFloat(A, 5.0f);
  C.SetOverrideFloat(B, 6.0f);
  const auto Read = [&](InternedName Name) {
    const OverrideValue Value = ReadOverrideValue(VmVariable(Name, FloatTypePair), &C);
    // Minus one stands for a missing variable. None of the values written here is negative, so it
    // cannot be mistaken for one of them.
    float Out = -1.0f;
    if (Value.HasValue) std::memcpy(&Out, Value.Value.GetData(), 4);
    return Out;
  };
  EXPECT_FLOAT_EQ(Read(A), 5.0f);
  EXPECT_FLOAT_EQ(Read(B), 6.0f);
  // The sync lays the store out after the asset, which has neither A nor B, so slots remembered
  // for them are void again. The write that follows goes to a parameter whose place came from the
  // sync and not from a setter.
  C.SyncOverrideParameters();
  C.SetOverrideFloat(InternedName(u"User.SpawnRate"), 7.0f);
  EXPECT_FLOAT_EQ(Read(InternedName(u"User.SpawnRate")), 7.0f);
  EXPECT_FLOAT_EQ(Read(A), -1.0f) << "dropped by the sync";
}
