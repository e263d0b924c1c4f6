// The effect-spawning triggers in a world of the effect-world harness: a
// socket that names nothing spawns nothing, overlapping states each stop
// one effect, inactive children are passed over, a spawn culled by the
// registry leaves LastSpawned null, and a free spawn on a scaled component
// lands at the scaled offset with the trigger's own scale; auto-destroyed
// spawns go once their effect has completed.
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/quaternion_math.h"
#include "core/math/transform_math.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effect_spawning.h"
#include "effects/runtime/effect_triggers.h"
#include "effects/runtime/scene_effect_registry.h"
#include "effects/runtime/testing/effect_world.h"
#include "host/objects/field_declarations.h"
#include "host/startup/modules.h"

namespace {

// A component with one socket, "Hand", and one bone, "Spine".
class SocketedComponent : public SceneComponent {
  DECLARE_REFLECTED_CLASS(SocketedComponent, SceneComponent)

 public:
  bool DoesSocketExist(InternedName Socket) const override { return Socket == InternedName(u"Hand"); }
  int32_t FindBoneIndex(InternedName Bone) const override { return Bone == InternedName(u"Spine") ? 3 : -1; }
};

}  // namespace

DEFINE_REFLECTED_CLASS(SocketedComponent, u"/Script/EffectsRuntimeTests", 0)

namespace {

class EffectTriggers : public ::testing::Test {
 protected:
  void SetUp() override {
    Owner = ConstructObject<SocketedComponent>(World.Scene);
    Owner->RegisterWithWorld(World.Scene);
  }
  template <typename T>
  T* MakeTrigger() {
    return ConstructObject<T>(World.Scene);
  }
  int32_t CountActiveChildren() const {
    int32_t Count = 0;
    for (SceneComponent* Child : Owner->GetAttachChildren()) {
      auto* Spawned = CastObject<EffectComponent>(Child);
      Count += Spawned && Spawned->IsActive() && Spawned->Instance &&
               Spawned->Instance->GetExecutionState() == ExecutionState::Active;
    }
    return Count;
  }
  EffectWorld World{10.0f, 1000.0f, 0};
  SocketedComponent* Owner = nullptr;
};

TEST_F(EffectTriggers, TheModuleIsRegisteredAndTheTriggersNameTheirAsset) {
  EXPECT_TRUE(GetModuleRegistry().IsAvailable(EffectTriggerModuleName));
  EXPECT_EQ(String(EffectTriggerModuleName).GetLength(), 19);
  auto* Trigger = MakeTrigger<EffectSpawnTrigger>();
  String Name;
  EXPECT_EQ(Trigger->GetDisplayName(Name), String(u"EffectSpawnTrigger")) << "the base answer without an asset";
  Trigger->Effect = World.Builder.Asset;
  EXPECT_EQ(Trigger->GetDisplayName(Name), String(World.Builder.Asset->GetName()));
  EXPECT_EQ(Trigger->TriggerFlags & EffectSpawnAttached, EffectSpawnAttached);
  EXPECT_TRUE(Trigger->SocketName.IsNone());
  EXPECT_FLOAT_EQ(Trigger->Scale.z, 1.0f);
  EXPECT_EQ(Trigger->GetDisplayColor().G, EffectTriggerColour.G);
}

TEST_F(EffectTriggers, AStateTriggerNeedsASocketOrABone) {
  auto* Trigger = MakeTrigger<SocketEffectStateTrigger>();
  Trigger->Effect = World.Builder.Asset;
  Trigger->SocketName = InternedName(u"Nowhere");
  Trigger->Begin(Owner, nullptr, 1.0f);
  EXPECT_TRUE(Owner->GetAttachChildren().IsEmpty());
  Trigger->End(Owner, nullptr);  // finds nothing to stop
  EXPECT_TRUE(Owner->GetAttachChildren().IsEmpty());

  Trigger->SocketName = InternedName(u"Spine");
  Trigger->Begin(Owner, nullptr, 1.0f);
  ASSERT_EQ(Owner->GetAttachChildren().GetCount(), 1);
  auto* Spawned = CastObject<EffectComponent>(Owner->GetAttachChildren()[0]);
  ASSERT_NE(Spawned, nullptr);
  EXPECT_EQ(Spawned->GetAttachSocketName(), InternedName(u"Spine"));
  EXPECT_EQ(Spawned->Options & EffectDestroyWhenFinished, EffectDestroyWhenFinished)
      << "DestroyAtEnd 0: auto-destroy, deactivated at the end";
  Trigger->SocketName = InternedName(u"Hand");
  Trigger->Begin(Owner, nullptr, 1.0f);
  EXPECT_EQ(Owner->GetAttachChildren().GetCount(), 2);
}

TEST_F(EffectTriggers, OverlappingStatesEachStopOneEffectAndSkipInactiveChildren) {
  auto* Trigger = MakeTrigger<SocketEffectStateTrigger>();
  Trigger->Effect = World.Builder.Asset;
  Trigger->SocketName = InternedName(u"Hand");
  Trigger->DestroyAtEnd = 1;
  Trigger->Begin(Owner, nullptr, 1.0f);
  Trigger->Begin(Owner, nullptr, 1.0f);
  ASSERT_EQ(CountActiveChildren(), 2);
  auto* First = CastObject<EffectComponent>(Owner->GetAttachChildren()[0]);
  auto* Second = CastObject<EffectComponent>(Owner->GetAttachChildren()[1]);
  // Each end destroys the first matching child, one per end.
  Trigger->End(Owner, nullptr);
  ASSERT_EQ(Owner->GetAttachChildren().GetCount(), 1);
  EXPECT_EQ(Owner->GetAttachChildren()[0], Second);
  Trigger->End(Owner, nullptr);
  EXPECT_TRUE(Owner->GetAttachChildren().IsEmpty());
  (void)First;

  // A child whose instance is no longer active is passed over; so is one of
  // another socket or asset.
  Trigger->Begin(Owner, nullptr, 1.0f);
  Trigger->Begin(Owner, nullptr, 1.0f);
  First = CastObject<EffectComponent>(Owner->GetAttachChildren()[0]);
  Second = CastObject<EffectComponent>(Owner->GetAttachChildren()[1]);
  First->Instance->Deactivate(true);
  ASSERT_NE(First->Instance->GetExecutionState(), ExecutionState::Active);
  auto* Elsewhere = MakeTrigger<SocketEffectStateTrigger>();
  Elsewhere->Effect = World.Builder.Asset;
  Elsewhere->SocketName = InternedName(u"Spine");
  Elsewhere->End(Owner, nullptr);
  EXPECT_EQ(Owner->GetAttachChildren().GetCount(), 2) << "no child at that socket";
  Trigger->End(Owner, nullptr);
  ASSERT_EQ(Owner->GetAttachChildren().GetCount(), 1);
  EXPECT_EQ(Owner->GetAttachChildren()[0], First);

  // DestroyAtEnd 0: the child is deactivated and stays attached.
  Trigger->DestroyAtEnd = 0;
  Trigger->Begin(Owner, nullptr, 1.0f);
  auto* Soft = CastObject<EffectComponent>(Owner->GetAttachChildren().Last());
  Trigger->End(Owner, nullptr);
  EXPECT_EQ(Owner->GetAttachChildren().GetCount(), 2);
  EXPECT_EQ(Soft->Instance->RequestedState, ExecutionState::Inactive);
}

TEST_F(EffectTriggers, ASpawnCulledByTheRegistryLeavesLastSpawnedNull) {
  auto* Trigger = MakeTrigger<EffectSpawnTrigger>();
  Trigger->Effect = World.Builder.Asset;
  Trigger->Notify(Owner, nullptr);
  ASSERT_NE(Trigger->LastSpawned, nullptr);

  EffectSharedSettings Shared;
  EffectAsset* Asset = World.Builder.Asset;
  Asset->SharedSettings = &Shared;
  Asset->CullSettings.CullFlags = CullByDistance;
  Asset->CullSettings.MaxCullDistance = 10.0f;
  SceneEffectRegistry* Registry = FindSceneEffectRegistry(World.Scene);
  ASSERT_NE(Registry, nullptr);
  Registry->ViewersKnown = 1;
  Registry->ViewerPositions.Add(Vector3{1e5f, 0, 0});
  Trigger->Notify(Owner, nullptr);
  EXPECT_EQ(Trigger->LastSpawned, nullptr);
  Asset->SharedSettings = nullptr;
  Asset->CullSettings.CullFlags = 0;
  Registry->ViewersKnown = 0;
  Registry->ViewerPositions.Reset();
}

// Auto-destroy: the registry kills (reaction 3) every spawned effect in the
// world's tick once the owner leaves the cull distance; the two spawned with
// auto-destroy destroy themselves there and then, one after the other in the
// registry's list, while the one spawned without it (DestroyAtEnd 1) stays
// culled in the registry.
TEST_F(EffectTriggers, AutoDestroyedSpawnsGoWhenTheirEffectCompletes) {
  EffectSharedSettings Shared;
  Shared.UpdateMode = 4;
  Shared.CullReaction = 3;
  EffectAsset* Asset = World.Builder.Asset;
  Asset->SharedSettings = &Shared;
  Asset->CullSettings.CullFlags = CullByDistance;
  Asset->CullSettings.MaxCullDistance = 100.0f;
  World.Scene->GetViewLocations().Add({0.0f, 0.0f, 0.0f});

  auto* State = MakeTrigger<SocketEffectStateTrigger>();
  State->Effect = Asset;
  State->SocketName = InternedName(u"Hand");
  State->DestroyAtEnd = 1;
  State->Begin(Owner, nullptr, 1.0f);
  ASSERT_EQ(Owner->GetAttachChildren().GetCount(), 1);
  auto* Kept = CastObject<EffectComponent>(Owner->GetAttachChildren()[0]);
  EXPECT_EQ(Kept->Options & EffectDestroyWhenFinished, 0u);
  State->DestroyAtEnd = 0;
  State->Begin(Owner, nullptr, 1.0f);
  ASSERT_EQ(Owner->GetAttachChildren().GetCount(), 2);
  auto* Soft = CastObject<EffectComponent>(Owner->GetAttachChildren()[1]);
  auto* Spawn = MakeTrigger<EffectSpawnTrigger>();
  Spawn->Effect = Asset;
  Spawn->Notify(Owner, nullptr);
  EffectComponent* Notified = Spawn->LastSpawned;
  ASSERT_NE(Notified, nullptr);
  ASSERT_EQ(Owner->GetAttachChildren().GetCount(), 3);
  for (EffectComponent* Spawned : {Kept, Soft, Notified}) ASSERT_NE(Spawned->RegistryIndex, -1);

  for (int32_t Frame = 0; Frame < 3; ++Frame) World.Tick();
  EXPECT_EQ(Owner->GetAttachChildren().GetCount(), 3) << "running effects stay";
  Owner->SetWorldLocation({150.0f, 0.0f, 0.0f});
  World.Tick();

  EXPECT_EQ(Kept->FinishedCount, 1);
  EXPECT_FALSE(Kept->IsBeingDestroyed());
  EXPECT_NE(Kept->RegistryIndex, -1) << "culled, kept registered";
  ASSERT_EQ(Owner->GetAttachChildren().GetCount(), 1);
  EXPECT_EQ(Owner->GetAttachChildren()[0], Kept);
  for (EffectComponent* Gone : {Soft, Notified}) {
    EXPECT_EQ(Gone->FinishedCount, 1);
    EXPECT_TRUE(Gone->IsBeingDestroyed());
    EXPECT_TRUE(Gone->IsPendingDisposal());
    EXPECT_FALSE(Gone->IsRegistered());
    EXPECT_EQ(Gone->Instance, nullptr) << "the instance went with the component";
    EXPECT_EQ(Gone->RegistryIndex, -1);
  }
  World.Tick();  // the registry's deferred deletions run
  Kept->ReleaseInstance();
  Asset->SharedSettings = nullptr;
  Asset->CullSettings.CullFlags = 0;
  World.Scene->GetViewLocations().Reset();
}

TEST_F(EffectTriggers, AFreeSpawnLandsAtTheScaledOffsetWithTheTriggersScale) {
  // The owner: at (100, 0, 0), turned a quarter about z, scaled (2, 3, 4).
  const Quaternion Quarter = EulerRotationToQuaternion(EulerRotation{0.0f, 90.0f, 0.0f});
  Owner->SetWorldTransform(MakeTransform(Quarter, Vector3{100, 0, 0}, Vector3{2, 3, 4}));
  auto* Trigger = MakeTrigger<EffectSpawnTrigger>();
  Trigger->Effect = World.Builder.Asset;
  Trigger->TriggerFlags = 0;
  Trigger->LocationOffset = Vector3{1, 1, 1};
  Trigger->RotationOffset = EulerRotation{0.0f, 0.0f, 0.0f};
  Trigger->Scale = Vector3{5, 6, 7};
  Trigger->AfterLoad();
  Trigger->Notify(Owner, nullptr);
  ASSERT_NE(Trigger->LastSpawned, nullptr);
  EXPECT_EQ(Trigger->LastSpawned->GetAttachParent(), nullptr) << "free, not attached";
  // By hand: the offset scaled (2, 3, 4), then turned a quarter about z:
  // (x, y) -> (-y, x), then moved by (100, 0, 0).
  const Vector3 Location = Trigger->LastSpawned->GetWorldLocation();
  EXPECT_NEAR(Location.x, 100.0f - 3.0f, 1e-3);
  EXPECT_NEAR(Location.y, 2.0f, 1e-3);
  EXPECT_NEAR(Location.z, 4.0f, 1e-3);
  const Vector3 Scale = TransformGetScale(Trigger->LastSpawned->GetWorldTransform());
  EXPECT_NEAR(Scale.x, 5.0f, 1e-4);
  EXPECT_NEAR(Scale.y, 6.0f, 1e-4);
  EXPECT_NEAR(Scale.z, 7.0f, 1e-4);
  const EulerRotation Rotation = QuaternionToEulerRotation(Trigger->LastSpawned->GetWorldTransform().Rotation);
  EXPECT_NEAR(Rotation.Yaw, 90.0f, 1e-2);
}

}  // namespace
