// The order of an activation's and a finish's side effects, seen from
// inside: a component that records its state when its attachment changes
// (the automatic attachment, in the middle of the activation) and a
// listener that records it when the finished event is broadcast.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/runtime/effect_actor.h"
#include "effects/runtime/testing/effect_world.h"
#include "host/objects/field_declarations.h"
#include "host/objects/script_delegate.h"

namespace {

// What a component looked like at one moment.
struct StepRecord {
  std::string Moment;
  bool HasInstance = false;
  bool Active = false;
  bool TickEnabled = false;
  bool Culled = false;
  bool Pending = false;
  bool RenderDataDirty = false;
  // Minus one stands for being in no registry, so the tests can tell a component before
  // registration or after leaving from one that holds an index.
  int32_t RegistryIndex = -1;
  uint8_t PoolMode = 0;
  float SavedX = 0.0f;
};

// Copies plain values instead of keeping a pointer to the component, because the activation or
// finish goes on after the record is taken and would change what a later check reads. The instance
// is reduced to whether it exists, so a record stays usable after the instance is gone.
StepRecord Record(const char* Moment, const EffectComponent& C) {
  StepRecord R;
  R.Moment = Moment;
  R.HasInstance = C.Instance != nullptr;
  R.Active = C.IsActive();
  R.TickEnabled = C.IsTickEnabled();
  R.Culled = C.HasState(EffectCulled);
  R.Pending = C.HasState(EffectActivationPending);
  R.RenderDataDirty = (C.GetRenderStateFlags() & RenderStateDataDirty) != 0;
  R.RegistryIndex = C.RegistryIndex;
  R.PoolMode = C.PoolMode;
  R.SavedX = C.SavedLocation.x;
  return R;
}

// One list shared by the reflected classes below and the tests, held in a function so it exists at
// the first call. It lives for the whole process, so a test must clear it right before the step it
// watches.
std::vector<StepRecord>& Steps() {
  static std::vector<StepRecord> Records;
  return Records;
}

}  // namespace

class RecordingEffectComponent : public EffectComponent {
  DECLARE_REFLECTED_CLASS(RecordingEffectComponent, EffectComponent)
 public:
  void OnAttachmentChanged() override {
    // Recorded before the base handler runs, so the record shows what the activation had done up
    // to this point and nothing the base class does in answer.
    Steps().push_back(Record("attached", *this));
    Super::OnAttachmentChanged();
  }
};
DEFINE_REFLECTED_CLASS(RecordingEffectComponent, u"/Script/EffectsTests", 0)

class FinishListener : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(FinishListener, ReflectedObject)
 public:
  void OnFinished(EffectActor::FinishedParameters& P) {
    // An event without a component leaves no record; the finish test would then run out of frames
    // and stop at its check for two records.
    if (P.Component) Steps().push_back(Record("broadcast", *P.Component));
  }
};
// The function is registered under its own name because the delegate finds it by that name.
// Renaming it means changing the name passed to AddUnique as well.
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(FinishListener, u"/Script/EffectsTests", 0,
                                    REFLECTED_FUNCTION(OnFinished, EffectActor::FinishedParameters))

namespace {

TEST(EffectComponentOrder, AnActivationAttachesBeforeItMakesAnInstanceAndRegisters) {
  // Declared before the world, so it is destroyed after it; the asset holds a plain pointer to it
  // until the end of the test.
  EffectSharedSettings Settings;
  EffectWorld Effect(128.0f, 1.0e9f, 0);
  Effect.Builder.Asset->SharedSettings = &Settings;
  auto* Parent = ConstructObject<SceneComponent>(Effect.Scene);
  Parent->RegisterWithWorld(Effect.Scene);
  auto* C = ConstructObject<RecordingEffectComponent>(Effect.Scene);
  C->Asset = Effect.Builder.Asset;
  // Off, so that the explicit Activate further down is the activation that gets recorded.
  C->AutoActivate = false;
  C->RegisterWithWorld(Effect.Scene);
  C->SetRelativeLocation({7.0f, 0.0f, 0.0f});
  C->SetAutoAttach(true);
  C->SetAutoAttachParameters(Parent, InternedName(), AttachmentRuleKeepRelative, AttachmentRuleKeepRelative,
                             AttachmentRuleKeepRelative);
  // Drops what registering and placing the component may have recorded, so the list holds the
  // steps of the activation alone.
  Steps().clear();
  C->Activate(false);
  Steps().push_back(Record("returned", *C));
  // Exactly two: one attachment change during the activation plus the record made after it. A
  // second attachment, or none, stops the test before the list is indexed.
  ASSERT_EQ(Steps().size(), 2u);
  const StepRecord& Attached = Steps()[0];
  EXPECT_EQ(Attached.Moment, "attached");
  EXPECT_FALSE(Attached.Pending) << "cleared first";
  EXPECT_FALSE(Attached.Culled) << "the cull test came before";
  EXPECT_TRUE(Attached.Active) << "the base activation came before";
  EXPECT_FLOAT_EQ(Attached.SavedX, 7.0f) << "the placement was saved before attaching";
  EXPECT_FALSE(Attached.HasInstance) << "the instance is made after the attachment";
  EXPECT_EQ(Attached.RegistryIndex, -1) << "registered after the instance";
  const StepRecord& Returned = Steps()[1];
  EXPECT_TRUE(Returned.HasInstance);
  EXPECT_NE(Returned.RegistryIndex, -1);
  EXPECT_EQ(Returned.TickEnabled, (C->Instance->Flags & InstanceSolo) != 0) << "the tick follows the solo bit, last";
  // The instance goes while the asset still has its settings, since they count the instances; the
  // pointer to the local is cleared after that.
  C->ReleaseInstance();
  Effect.Builder.Asset->SharedSettings = nullptr;
}

TEST(EffectComponentOrder, AFinishBroadcastsAfterTheMarksAndBeforeThePoolAndTheRegistry) {
  // The emitter stops at frame 4, the instance completes 40 frames later.
  EffectSharedSettings Settings;
  EffectWorld Effect(128.0f, 4.0f, 0);
  Effect.Builder.Asset->SharedSettings = &Settings;
  // Any size above zero would do for one component; with zero the pool hands out unpooled
  // components and there would be no mode change to observe.
  Effect.Builder.Asset->PoolSize = 2;
  EffectComponentPool& Pool = *FindSceneEffectRegistry(Effect.Scene)->ComponentPool;
  EffectComponent* C = Pool.AcquireComponent(Effect.Builder.Asset, Effect.Scene, PoolModeManualReleaseOnFinish);
  ASSERT_NE(C, nullptr);
  C->RegisterWithWorld(Effect.Scene);
  C->Activate(true);
  ASSERT_NE(C->RegistryIndex, -1);
  auto* Listener = ConstructObject<FinishListener>(Effect.Scene);
  // The listener is bound after the activation, so what the activation itself does cannot reach
  // it.
  ScriptMulticastDelegate::AddUnique(C->FinishedEvent, Listener, InternedName(u"OnFinished"));
  Steps().clear();
  // Ends with the frame of the first broadcast. The bound of 120 leaves ample room for the 4 + 40
  // frames the effect needs, and without a finish the size check below fails instead of the loop
  // hanging.
  for (int32_t Frame = 0; Frame < 120 && Steps().empty(); ++Frame) {
    // Cleared before each frame, so a dirty mark seen in the broadcast was set within that same
    // frame and is not left over from earlier simulation.
    C->ClearRenderStateFlags(RenderStateDataDirty);
    Effect.Scene->Tick(FrameTime);
  }
  Steps().push_back(Record("returned", *C));
  ASSERT_EQ(Steps().size(), 2u);
  const StepRecord& Broadcast = Steps()[0];
  EXPECT_EQ(Broadcast.Moment, "broadcast");
  EXPECT_FALSE(Broadcast.TickEnabled);
  EXPECT_FALSE(Broadcast.Active);
  EXPECT_TRUE(Broadcast.RenderDataDirty);
  EXPECT_EQ(Broadcast.PoolMode, PoolModeManualReleaseOnFinish) << "changed after the broadcast";
  EXPECT_NE(Broadcast.RegistryIndex, -1) << "left after the broadcast";
  const StepRecord& Returned = Steps()[1];
  EXPECT_EQ(Returned.PoolMode, PoolModeInPool);
  EXPECT_EQ(Returned.RegistryIndex, -1);
  EXPECT_EQ(Pool.CountPooled(), 1);
  Effect.Builder.Asset->SharedSettings = nullptr;
}

}  // namespace
