// The services around effect components: the reset scope that gives every
// user of an asset a fresh instance, the component pool, the debug-context
// scopes, scene parameter objects and the provider store.
#include <gtest/gtest.h>

#include <string>

#include "core/diagnostics.h"
#include "effects/runtime/testing/effect_world.h"

// The scope works in two halves: Construct gathers the users of the asset and ends their
// instances, Destruct drops the batches and activates the components anew. The checks between the
// two calls look at the state in the middle.
TEST(ComponentResetScope, EveryLiveUserOfTheAssetGetsAFreshInstanceAndTheBatchesGo) {
  EffectWorld Effect(128.0f, 1.0e9f, 3, false);
  Effect.Components[0]->Activate(false);
  Effect.Components[1]->Activate(false);  // the third stays unused
  for (int32_t Frame = 0; Frame < 3; ++Frame) Effect.Tick();
  SceneEffectRegistry& Registry = *FindSceneEffectRegistry(Effect.Scene);
  const EffectInstance* Old[2] = {Effect.Instance(0), Effect.Instance(1)};
  SharedRef<EffectBatch> OldBatch = Effect.Instance(0)->BatchRef;  // held: its address is not reused
  const int32_t Group = OldBatch->TickGroup;
  ComponentResetScope Scope(true, true);
  Scope.Construct(Effect.Builder.Asset, true);
  // Two of the three components: the one that was not activated has no instance to renew, so it is
  // not gathered.
  EXPECT_EQ(Scope.RecreateList.GetCount(), 2);
  EXPECT_EQ(Scope.AssetList.GetCount(), 1);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(Effect.Components[size_t(i)]->IsActive()) << i;
    // The component still points at its old instance here. Construct completes it, and Destruct
    // puts another in its place.
    EXPECT_EQ(Effect.Instance(i)->GetExecutionState(), ExecutionState::Complete) << "released at once, " << i;
  }
  Scope.Destruct();
  SharedRef<EffectBatch>* Now = Registry.GroupBatches[Group].Find(Effect.Builder.Asset);
  ASSERT_NE(Now, nullptr);
  EXPECT_NE(Now->Get(), OldBatch.Get()) << "the asset's batches were dropped; the fresh instances made a new one";
  EXPECT_TRUE(OldBatch->ActiveInstances.IsEmpty());
  EXPECT_TRUE(OldBatch->PendingSpawnInstances.IsEmpty());
  // The fresh instances wait in the pending list until the next tick, like those of an ordinary
  // activation.
  EXPECT_EQ((*Now)->PendingSpawnInstances.GetCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    EffectInstance* Fresh = Effect.Instance(i);
    ASSERT_NE(Fresh, nullptr);
    EXPECT_NE(Fresh, Old[i]) << i;
    EXPECT_EQ(Fresh->GetExecutionState(), ExecutionState::Active) << i;
    EXPECT_TRUE(Effect.Components[size_t(i)]->IsActive()) << i;
  }
  EXPECT_EQ(Effect.Instance(2), nullptr);
  // The first tick activates the pending instances without spawning, the second spawns 2
  // particles. An instance that had carried on from its three earlier ticks would show more than
  // 2.
  Effect.Tick();
  Effect.Tick();
  EXPECT_EQ(Effect.ParticleCount(0), 2) << "the fresh instance starts over";
}

TEST(DebugContextScope, PushesTheInstanceAndBatchNamesOnlyWhileTheSwitchIsOn) {
  EffectWorld Effect(128.0f, 1.0e9f);
  EffectInstance& Instance = *Effect.Instance();
  // The switch is a global, so its value is kept and put back at the end for the tests that
  // follow.
  const int32_t Saved = EffectDebugContextsEnabled;
  const int32_t Depth = GetDebugContextDepth();
  for (int32_t Enabled : {0, 1}) {
    EffectDebugContextsEnabled = Enabled;
    // Both start as true, so with the switch off the false seen afterwards must have been written
    // by the Begin calls.
    bool InstanceOpen = true, BatchOpen = true;
    DebugContextScope::BeginForInstance(InstanceOpen, Instance);
    EXPECT_EQ(InstanceOpen, Enabled != 0);
    if (Enabled) {
      EXPECT_EQ(std::u16string(GetCurrentDebugContext()), std::u16string(Instance.GetDebugName().GetText()));
    }
    DebugContextScope::BeginForBatch(BatchOpen, *Instance.Batch);
    // Two contexts deeper with the switch on (Depth + 2 * 1) and unchanged with it off (Depth + 2
    // * 0).
    EXPECT_EQ(GetDebugContextDepth(), Depth + 2 * Enabled);
    if (Enabled) {
      EXPECT_EQ(std::u16string(GetCurrentDebugContext()), std::u16string(Instance.Batch->GetDebugName().GetText()));
    }
    // Closed in reverse order, since the batch context lies inside the instance's. With the switch
    // off both flags are false and the calls must leave the depth alone.
    DebugContextScope::End(BatchOpen);
    DebugContextScope::End(InstanceOpen);
    EXPECT_EQ(GetDebugContextDepth(), Depth);
  }
  EffectDebugContextsEnabled = Saved;
}

TEST(SceneParameterObjects, EachSceneHasItsCopyAndPushesItsChangesToTheBoundStores) {
  EffectWorld Effect(128.0f, 1.0e9f, 1, false);
  SceneEffectRegistry& Registry = *FindSceneEffectRegistry(Effect.Scene);
  auto* Collection = ConstructObject<ParameterCollection>(GetDefaultObjectOwner());
  ParameterCollectionInstance* Template = Collection->DefaultInstance;
  ASSERT_NE(Template, nullptr);
  const VmVariable Wind(InternedName(u"Scene.Wind"), TestFloatType(), VmTypeKindStruct);
  Collection->Parameters.Add(Wind);
  // The template is refreshed before the scene's copy is made, because the copy must already hold
  // the new parameter: its lookup further down is dereferenced without a check.
  Template->Refresh();
  ReflectedObject* Copy = Registry.FindOrCreateObjectFor(Collection);
  ASSERT_NE(Copy, nullptr);
  EXPECT_NE(Copy, Template) << "a copy of the template";
  EXPECT_EQ(Registry.FindOrCreateObjectFor(Collection), Copy) << "one per scene";
  VariableStore* Scene = FindSceneParameterStore(Copy);
  ASSERT_NE(Scene, nullptr);
  VariableStore Bound;
  // The bound store declares a variable of the same name and type, which is how the pushed value
  // finds its place in it.
  Bound.AddVariable(Wind, false, true);
  Scene->AddBinding(Bound);
  const float Value = 3.5f;
  std::memcpy(Scene->Data.GetData() + *Scene->FindVariable(Wind), &Value, 4);
  // The bytes were written straight into the store, past any setter, so the change has to be
  // flagged by hand or the tick would have nothing to push.
  Scene->DirtyFlags |= StoreDataChanged;
  Effect.Tick();  // group 0 pushes the scene objects' changes
  float Seen = 0.0f;
  std::memcpy(&Seen, Bound.Data.GetData() + *Bound.FindVariable(Wind), 4);
  EXPECT_EQ(Seen, 3.5f);
  EXPECT_EQ(Scene->DirtyFlags & StoreAllChanged, 0u);
  // The bound store is a local, so the scene's store must let go of it before it leaves scope.
  Scene->RemoveBinding(Bound);
  Collection->MarkForDisposal();
}
