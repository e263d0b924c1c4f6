// The effect entity, the walk over a world's entities and the module's two
// world commands.
#include <gtest/gtest.h>

#include "effects/runtime/effect_actor.h"
#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/testing/component_type_pairs.h"
#include "effects/runtime/testing/effect_world.h"
#include "host/objects/script_delegate.h"

namespace {

TEST(EffectActor, ItsRootIsTheEffectComponentAndItListensOnce) {
  EffectWorld Effect(128.0f, 1.0e9f, 0);
  auto* Actor = static_cast<EffectActor*>(Effect.Scene->SpawnEntity(EffectActor::StaticClass()));
  ASSERT_NE(Actor, nullptr);
  ASSERT_NE(Actor->Effect, nullptr);
  EXPECT_EQ(Actor->GetRootComponent(), Actor->Effect);
  EXPECT_EQ(String(Actor->Effect->GetName()), String(EffectActor::EffectComponentName));
  // Called twice to show that registering again finds the existing binding. A second entry would
  // run OnEffectFinished twice for one finish.
  Actor->AfterComponentsRegistered();
  Actor->AfterComponentsRegistered();
  EXPECT_EQ(Actor->Effect->FinishedEvent.GetCount(), 1);
  // Find gives the position of the binding, so 0 means that the single entry is this actor's
  // handler and not some other listener's.
  EXPECT_EQ(ScriptMulticastDelegate::Find(Actor->Effect->FinishedEvent, Actor, InternedName(u"OnEffectFinished")), 0);
  Actor->Effect->ReleaseInstance();
}

TEST(EffectActor, WithDestroyWithEffectTheActorGoesWhenItsEffectFinishes) {
  // The emitter stops at frame 4, the instance completes 40 frames later.
  EffectWorld Effect(128.0f, 4.0f, 0);
  // The false pass is the control: the same effect finishes in the same way, and the actor has to
  // stay.
  for (const bool DestroyWithEffect : {false, true}) {
    auto* Actor = static_cast<EffectActor*>(Effect.Scene->SpawnEntity(EffectActor::StaticClass()));
    ASSERT_NE(Actor, nullptr);
    Actor->SetDestroyWithEffect(DestroyWithEffect);
    Actor->AfterComponentsRegistered();
    EffectComponent& Component = *Actor->Effect;
    Component.Asset = Effect.Builder.Asset;
    Component.Activate(true);
    ASSERT_NE(Component.Instance, nullptr);
    // Read after Activate, so the loop below waits for a finish that belongs to this activation.
    const int32_t Finished = Component.FinishedCount;
    // The loop stops on the very tick that reports the finish, so the checks below see the actor
    // before any further step. About 44 ticks are expected; the limit of 120 keeps an effect that
    // never finishes from hanging the test.
    for (int32_t Frame = 0; Frame < 120 && Component.FinishedCount == Finished; ++Frame) Effect.Scene->Tick(FrameTime);
    EXPECT_EQ(Component.FinishedCount, Finished + 1);
    // The actor outlives the finish that reports it and goes at the next
    // timer step of its world.
    EXPECT_FALSE(Actor->IsBeingDestroyed());
    // The finish does not destroy the actor directly. It gives it a short positive life span,
    // which the next Tick turns into destruction; without the flag the life span is not positive
    // and the actor stays.
    EXPECT_EQ(Actor->GetLifeSpanRemaining() > 0.0f, DestroyWithEffect);
    Effect.Scene->Tick(FrameTime);
    EXPECT_EQ(Actor->IsBeingDestroyed(), DestroyWithEffect);
    // The surviving actor still has its component, so the instance is released here. In the other
    // pass the actor is already being destroyed and the component is left alone.
    if (!DestroyWithEffect) Component.ReleaseInstance();
  }
}

TEST(WorldActorWalk, VisitsTheHeldEntitiesThenTheSpawnedOnesAndSkipsTheGone) {
  EffectWorld Effect(128.0f, 1.0e9f, 0);
  World& Scene = *Effect.Scene;
  PlaceableObject* First = Scene.SpawnEntity(PlaceableObject::StaticClass());
  PlaceableObject* Second = Scene.SpawnEntity(PlaceableObject::StaticClass());
  ASSERT_NE(First, nullptr);
  ASSERT_NE(Second, nullptr);
  // Counted after both spawns, so it includes First and Second along with whatever the world
  // already held.
  const int32_t Held = Scene.GetEntities().GetCount();
  int32_t Seen = 0;
  bool SawSecond = false;
  PlaceableObject* Late = nullptr;
  {
    // The inner block ends the walk before the last spawn of the test. The walk listens for spawns
    // while it lives, so its handler must be gone by then.
    WorldActorWalk Walk(Scene);
    while (PlaceableObject* Entity = Walk.Next()) {
      ++Seen;
      SawSecond |= Entity == Second;
      // Both changes happen in First's turn, while Second is still ahead. This relies on the walk
      // following spawn order: were Second visited earlier, SawSecond would already be true. With
      // only these two entities Held is 2, and the walk returns First and Late, again 2.
      if (Entity == First) {
        Second->DestroySelf();
        Late = Scene.SpawnEntity(PlaceableObject::StaticClass());
      }
      // Late doubles as the marker: set by the spawn, cleared when the walk returns that entity.
      // Entity is not null inside the loop, so it cannot match Late before the spawn.
      if (Entity == Late) Late = nullptr;  // reached
    }
  }
  EXPECT_FALSE(SawSecond) << "gone before its turn";
  EXPECT_EQ(Late, nullptr) << "spawned during the walk, visited";
  EXPECT_EQ(Seen, Held);  // Held - Second + Late
  // The walk's spawn handler left with it.
  PlaceableObject* After = Scene.SpawnEntity(PlaceableObject::StaticClass());
  // A handler left behind by the finished walk would be called by this spawn and reach into a
  // destroyed object.
  EXPECT_NE(After, nullptr);
}

TEST(EffectWorldCommands, TheyRunOverAWorldWithoutChangingIt) {
  EffectWorld Effect(128.0f, 1.0e9f, 0);
  auto* Actor = static_cast<EffectActor*>(Effect.Scene->SpawnEntity(EffectActor::StaticClass()));
  ASSERT_NE(Actor, nullptr);
  Actor->Effect->Asset = Effect.Builder.Asset;
  Actor->Effect->Activate(true);
  Effect.Scene->Tick(FrameTime);
  ASSERT_NE(Actor->Effect->Instance, nullptr);
  const int32_t Runtimes = Actor->Effect->Instance->EmitterRuntimes.GetCount();
  // The count is taken before the commands run, so a command that kept a shared reference to the
  // runtime would show up as a higher number afterwards. An instance without runtimes has no
  // element 0 to ask.
  const int32_t References = Runtimes ? Actor->Effect->Instance->EmitterRuntimes[0].GetSharedReferenceCount() : 0;
  VisitRunningEffectsCommand(Effect.Scene);
  // Both commands must also accept a null world and return without doing anything.
  VisitRunningEffectsCommand(nullptr);
  LookUpSceneRegistryCommand(Effect.Scene);
  LookUpSceneRegistryCommand(nullptr);
  EXPECT_TRUE(Actor->Effect->IsActive());
  // An ASSERT, because the check below indexes the array again and needs the same number of
  // runtimes.
  ASSERT_EQ(Actor->Effect->Instance->EmitterRuntimes.GetCount(), Runtimes);
  if (Runtimes) {
    EXPECT_EQ(Actor->Effect->Instance->EmitterRuntimes[0].GetSharedReferenceCount(), References);
  }
  Actor->Effect->ReleaseInstance();
}

}  // namespace

// Renderer settings that draw with two materials (the settings object itself
// stands in for both).
class TwoMaterialRendererSettings : public RendererSettings {
  DECLARE_REFLECTED_CLASS(TwoMaterialRendererSettings, RendererSettings)
 public:
  // Adds the same object twice, so a count of two per renderer also shows that duplicates are not
  // merged.
  void CollectMaterials(const EmitterRuntime* Runtime, DynArray<ReflectedObject*>& Out) const override {
    if (!Runtime) return;
    // The list holds non-const pointers while this method is const, hence the cast; nothing is
    // written through the pointer here.
    Out.Add(const_cast<TwoMaterialRendererSettings*>(this));
    Out.Add(const_cast<TwoMaterialRendererSettings*>(this));
  }
};
DEFINE_REFLECTED_CLASS(TwoMaterialRendererSettings, u"/Script/EffectsTests", 0)

namespace {

TEST(EffectComponentMaterials, EachSelectedRendererOfEachRunningEmitterAddsItsMaterials) {
  EffectWorld Effect(128.0f, 1.0e9f, 1, false);
  EffectComponent& C = *Effect.Components[0];
  EXPECT_EQ(C.CountMaterials(), 0u) << "no instance";
  C.Activate(true);
  ASSERT_NE(C.Instance, nullptr);
  EXPECT_EQ(C.CountMaterials(), 0u) << "no renderers";
  // The renderers go onto the asset while the instance is already running. The count changes from
  // 0 to 4 without a new activation, so it is worked out from the asset's current list at the time
  // of the call.
  EmitterAsset* Emitter = Effect.Builder.Asset->Emitters[0].Asset;
  auto* First = ConstructObject<TwoMaterialRendererSettings>(Emitter);
  auto* Second = ConstructObject<TwoMaterialRendererSettings>(Emitter);
  auto* Disabled = ConstructObject<TwoMaterialRendererSettings>(Emitter);
  Disabled->Enabled = 0;
  Emitter->Renderers.Add(First);
  // The null entry sits between two valid ones, so the count must step over it and go on. Stopping
  // there would give 2 instead of 4.
  Emitter->Renderers.Add(nullptr);
  Emitter->Renderers.Add(Second);
  Emitter->Renderers.Add(Disabled);
  EXPECT_EQ(C.CountMaterials(), 4u) << "two enabled renderers of two materials each";
  Emitter->Renderers.Reset();
  C.ReleaseInstance();
}

}  // namespace

namespace {

TEST(EffectComponentReadBack, ParticlesAreReadByEmitterAndAttributeNameWithNeutralMisses) {
  // Declared before the world, so it is destroyed after it and covers the world's whole life.
  ComponentTypePairsScope Types;
  EffectWorld Effect(128.0f, 1.0e9f, 1, false);
  EffectComponent& C = *Effect.Components[0];
  EXPECT_TRUE(C.ReadParticleFloats(String(u"Emitter"), String(u"Age")).IsEmpty()) << "no instance";
  C.Activate(true);
  // Several ticks let particles spawn and then grow older; right after activation there might be
  // no age above zero to find.
  for (int32_t Frame = 0; Frame < 3; ++Frame) Effect.Scene->Tick(FrameTime);
  const int32_t Count = Effect.ParticleCount();
  ASSERT_GT(Count, 0);
  const DynArray<float> Ages = C.ReadParticleFloats(String(u"Emitter"), String(u"Age"));
  ASSERT_EQ(Ages.GetCount(), Count);
  // Looks for the largest age because a particle spawned in the latest tick may still be at zero,
  // so not every value can be required to be positive.
  float Oldest = 0.0f;
  for (float Age : Ages) Oldest = Age > Oldest ? Age : Oldest;
  EXPECT_GT(Oldest, 0.0f) << "the particles have aged";
  EXPECT_TRUE(C.ReadParticleFloats(String(u"NoSuchEmitter"), String(u"Age")).IsEmpty());
  // The two misses differ: an unknown emitter has no particle count and gives an empty array,
  // while an unknown attribute keeps the emitter's count and fills it with zeros.
  const DynArray<float> Missing = C.ReadParticleFloats(String(u"Emitter"), String(u"NoSuchAttribute"));
  ASSERT_EQ(Missing.GetCount(), Count) << "one zero per particle";
  for (float Value : Missing) EXPECT_EQ(Value, 0.0f);
  const DynArray<Vector3> Positions = C.ReadParticlePositions(String(u"Emitter"));
  ASSERT_EQ(Positions.GetCount(), Count) << "no position attribute: the default vector per particle";
  // Compares the first and last entries with each other, which shows a uniform fill without tying
  // the test to the value of the default vector.
  EXPECT_EQ(Positions[0].x, Positions[Count - 1].x);
  // A set simulated on the graphics processor keeps its rows on the render
  // side, whose buffers the game side must not read: every read is empty.
  ParticleDataSet* Set = Effect.Emitter()->DataSet;
  ASSERT_NE(Set, nullptr);
  // The flag alone is flipped on a set that still holds its particles, so the empty results come
  // from the flag and not from missing data. It is put back before the release, which then handles
  // the set as the kind it was created as.
  Set->GpuSimulation = 1;
  EXPECT_TRUE(C.ReadParticleFloats(String(u"Emitter"), String(u"Age")).IsEmpty());
  EXPECT_TRUE(C.ReadParticlePositions(String(u"Emitter")).IsEmpty());
  Set->GpuSimulation = 0;
  C.ReleaseInstance();
}

}  // namespace

namespace {

TEST(EffectComponentProviders, TheFirstEmittersSpawnScriptProviderIsFoundByItsParameterName) {
  EffectWorld Effect(128.0f, 1.0e9f, 1, false);
  EffectComponent& C = *Effect.Components[0];
  EXPECT_EQ(C.FindProviderObject(String(u"User.Grid")), nullptr) << "no instance";
  C.Activate(false);
  EmitterRuntime* Runtime = Effect.Emitter();
  ASSERT_NE(Runtime, nullptr);
  ASSERT_NE(Runtime->SpawnContext.Script, nullptr);
  EXPECT_EQ(C.FindProviderObject(String(u"User.Grid")), nullptr) << "a script without providers";

  // Two provider parameters bound in the spawn context, and a third the
  // context holds no object for.
  DynArray<ScriptProviderInfo>& Infos = Runtime->SpawnContext.Script->Executable.DataInterfaceInfo;
  // Names and objects are matched by position: the provider described at index i is the object
  // bound at index i. If both lists start empty, Grid is 0 and Noise is 1, while Unbound is 2 with
  // just two objects bound, so the lookup has to check the range.
  DynArray<ReflectedObject*>& Bound = Runtime->SpawnContext.Parameters.ProviderObjects;
  // The old counts let the cleanup cut off exactly what the test appended, leaving any earlier
  // entries in place.
  const int32_t SavedInfos = Infos.GetCount();
  const int32_t SavedBound = Bound.GetCount();
  auto* Grid = ConstructObject<FunctionProvider>(&C);
  auto* Noise = ConstructObject<FunctionProvider>(&C);
  for (const char16_t* Name : {u"User.Grid", u"User.Noise", u"User.Unbound"}) {
    ScriptProviderInfo Info;
    Info.Name = InternedName(Name);
    Info.Class = FunctionProvider::StaticClass();
    Infos.Add(Info);
  }
  Bound.Add(Grid);
  Bound.Add(Noise);
  // The second provider is asked for first, so a lookup that returned the first object regardless
  // of name would fail here.
  EXPECT_EQ(C.FindProviderObject(String(u"User.Noise")), Noise);
  EXPECT_EQ(C.FindProviderObject(String(u"User.Grid")), Grid);
  EXPECT_EQ(C.FindProviderObject(String(u"user.grid")), nullptr) << "the text comparison keeps case";
  EXPECT_EQ(C.FindProviderObject(String(u"User.Unbound")), nullptr) << "past the bound objects";
  EXPECT_EQ(C.FindProviderObject(String(u"")), nullptr);
  // Takes three descriptions and two objects off the ends, so the script and the spawn context are
  // as they were before the instance is released.
  Infos.RemoveAt(SavedInfos, Infos.GetCount() - SavedInfos);
  Bound.RemoveAt(SavedBound, Bound.GetCount() - SavedBound);
  C.ReleaseInstance();
}

}  // namespace
