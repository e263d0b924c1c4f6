/*
 * Drives a world through its clock, timers, end-of-frame render update, entity spawning and
 * teardown, viewer locations and scene services. Time moves only when a test calls Tick, so timer
 * expectations follow from the sum of the deltas passed so far. Helper entities and components
 * record the calls they receive, and the tests compare those records with the expected order.
 * World events and scene service factories are shared beyond a single world, so handlers filter on
 * the fixture's world, and both are removed before their test ends. Several tests read entities
 * after destroying them, relying on the objects staying readable until then.
 */
#include "host/world/world.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/world/scene_component.h"
#include "host/testing/log_capture.h"
#include "host/testing/world_testing.h"

namespace {

using Names = std::vector<std::string>;

// An entity that makes its root component when constructed, as entity
// classes do.
class TestEntity : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(TestEntity, PlaceableObject)

 public:
  TestEntity() = default;
  // The base class runs first. Root must exist and be set before Child can attach to it, and each
  // spawned entity therefore carries exactly two components, a number later tests count on.
  void PostInitialize() override {
    Super::PostInitialize();
    Root = ConstructObject<SceneComponent>(this, u"Root");
    SetRootComponent(Root);
    Child = ConstructObject<SceneComponent>(this, u"Child");
    Child->SetAttachParent(Root, InternedName());
  }
  // Null until PostInitialize has run, so read these only on an entity that was spawned.
  SceneComponent* Root = nullptr;
  SceneComponent* Child = nullptr;
};
DEFINE_REFLECTED_CLASS(TestEntity, u"/Script/WorldTests", 0)

// Records each end of play with the number of components it still had.
class EndPlayEntity : public TestEntity {
  DECLARE_REFLECTED_CLASS(EndPlayEntity, TestEntity)

 public:
  // The record is taken before the base class runs, so the count shows what the entity still held
  // when play ended.
  void EndPlay(int32_t Reason) override {
    Ends.push_back({Reason, GetComponents().GetCount()});
    Super::EndPlay(Reason);
  }
  // One pair for each call: the reason, then the component count. A second call would show up as a
  // second entry.
  std::vector<std::pair<int32_t, int32_t>> Ends;
};
DEFINE_REFLECTED_CLASS(EndPlayEntity, u"/Script/WorldTests", 0)

// Records the end-of-frame render update's calls by name; marking itself
// again from its send (Requeue) lets a test see when that mark is served.
class RenderUpdateComponent : public Component {
  DECLARE_REFLECTED_CLASS(RenderUpdateComponent, Component)

 public:
  void CompletePendingWork() override { Calls->push_back(Label + ":complete"); }
  void SendRenderDynamicData() override {
    Calls->push_back(Label + ":send");
    // Marks the component while its own update is being served, the case where a careless queue
    // would loop or lose the mark.
    if (Requeue) MarkDynamicDataDirty();
  }
  // Must point at a live list before the component is served, because both overrides write through
  // it unchecked.
  Names* Calls = nullptr;
  std::string Label;
  bool Requeue = false;
};
DEFINE_REFLECTED_CLASS(RenderUpdateComponent, u"/Script/WorldTests", 0)

class WorldTest : public ::testing::Test {
 protected:
  World& GetWorld() { return Scope.GetWorld(); }
  TimerService& Timers() { return GetWorld().GetTimerService(); }
  // Members are destroyed in reverse order, so declaring Log before Scope keeps the capture alive
  // while the world is torn down.
  LogCapture Log;
  TestWorldScope Scope;
};

// ---------------------------------------------------------------------------
// Clock and timers

TEST_F(WorldTest, ClockMovesOnlyForwardByTheGivenDelta) {
  // 0.25, 0.5 and their sum are exact in binary, so the clock can be compared without a tolerance.
  EXPECT_DOUBLE_EQ(GetWorld().TimeSeconds(), 0.0);
  GetWorld().Tick(0.25f);
  GetWorld().Tick(0.5f);
  EXPECT_DOUBLE_EQ(GetWorld().TimeSeconds(), 0.75);
  EXPECT_FLOAT_EQ(GetWorld().GetDeltaSeconds(), 0.5f);
  // Negative and NaN deltas count as zero: the clock stays at 0.75 and the last delta reads 0, not
  // the bad value.
  GetWorld().Tick(-3.0f);
  GetWorld().Tick(std::nanf(""));
  EXPECT_DOUBLE_EQ(GetWorld().TimeSeconds(), 0.75);
  EXPECT_FLOAT_EQ(GetWorld().GetDeltaSeconds(), 0.0f);
}

TEST_F(WorldTest, OneTickRunsHooksThenTimersThenTheEndOfTickEvent) {
  Names Order;
  RecordingTickHook Hook(Order, "hook", 3, 3);
  Hook.Register(GetWorld().GetTickLevel());
  // Starts at a value the clock can't have, so a hook that never ran would fail the check below.
  double TimeSeenByHook = -1.0;
  Hook.OnTick = [&](TaskEventRef&) { TimeSeenByHook = GetWorld().TimeSeconds(); };
  TimerHandle Timer;
  Timers().SetTimer(Timer, BoundFunction<void()>::CreateLambda([&] { Order.push_back("timer"); }), 1.0f, false);
  const uint64_t EndHandle = WorldEvents::EndOfTick().AddLambda([&](World* W, int32_t Type, float Delta) {
    // The event fires for any world, hence the filter. Delta is written in quarters, so a delta of
    // 1.0 gives 4 and avoids float text in the comparison.
    if (W == &GetWorld()) Order.push_back("end:" + std::to_string(Type) + ":" + std::to_string(int(Delta * 4)));
  });
  // The tick is of the paused type and the timer still fires. The clock has already moved when the
  // hook runs, which is why the hook sees 1.0 and not 0.0.
  GetWorld().Tick(1.0f, TickTypePaused);
  WorldEvents::EndOfTick().RemoveByHandle(EndHandle);
  EXPECT_EQ(Order, (Names{"hook", "timer", "end:1:4"}));
  EXPECT_DOUBLE_EQ(TimeSeenByHook, 1.0);
  EXPECT_EQ(Hook.LastTickType, TickTypePaused);
}

TEST_F(WorldTest, EndOfFrameRenderUpdateServesMarkedRegisteredComponentsOnceAfterTheEndOfTick) {
  Names Calls;
  // Calls and Label are filled in before registration, so the component is ready to record as soon
  // as the world can reach it.
  auto Make = [&](const char* Label) {
    auto* Made = ConstructObject<RenderUpdateComponent>(&GetWorld());
    Made->Calls = &Calls;
    Made->Label = Label;
    EXPECT_TRUE(Made->RegisterWithWorld(&GetWorld()));
    return Made;
  };
  RenderUpdateComponent* A = Make("a");
  RenderUpdateComponent* B = Make("b");
  RenderUpdateComponent* Gone = Make("gone");
  RenderUpdateComponent* Quiet = Make("quiet");
  (void)Quiet;
  const uint64_t EndHandle = WorldEvents::EndOfTick().AddLambda([&](World* W, int32_t, float) {
    if (W == &GetWorld()) Calls.push_back("end");
  });
  // Marked twice, served once; in marking order; one unregistered after its
  // mark and one never marked are not served.
  B->MarkDynamicDataDirty();
  A->MarkDynamicDataDirty();
  B->MarkDynamicDataDirty();
  Gone->MarkDynamicDataDirty();
  Gone->UnregisterFromWorld();
  EXPECT_TRUE(A->IsQueuedForRenderUpdate());
  GetWorld().Tick(0.1f);
  // The order is B then A because B was marked first; its second mark neither moves nor repeats
  // it. Each component finishes its pending work before it sends.
  EXPECT_EQ(Calls, (Names{"end", "b:complete", "b:send", "a:complete", "a:send"}));
  EXPECT_FALSE(A->IsQueuedForRenderUpdate());
  EXPECT_FALSE(Gone->IsQueuedForRenderUpdate());

  // Nothing marked: nothing served. A mark made during the update waits for
  // the next frame's.
  Calls.clear();
  // The first tick serves the mark and its send leaves a new one, which the second tick serves and
  // renews. Requeue is off by the third tick, but the mark left by the second is still served,
  // giving three rounds; the fourth tick then finds nothing.
  A->Requeue = true;
  A->MarkDynamicDataDirty();
  GetWorld().Tick(0.1f);
  GetWorld().Tick(0.1f);
  A->Requeue = false;
  GetWorld().Tick(0.1f);
  EXPECT_EQ(Calls, (Names{"end", "a:complete", "a:send", "end", "a:complete", "a:send", "end", "a:complete",
                          "a:send"}));
  Calls.clear();
  GetWorld().Tick(0.1f);
  EXPECT_EQ(Calls, (Names{"end"}));

  // A component not registered queues nothing; one destroyed after its mark
  // is skipped.
  Gone->MarkDynamicDataDirty();
  EXPECT_FALSE(Gone->IsQueuedForRenderUpdate());
  // B is still registered here, so its mark is queued; destroying it has to take it out of the
  // coming update.
  B->MarkDynamicDataDirty();
  B->Destroy();
  Calls.clear();
  GetWorld().Tick(0.1f);
  WorldEvents::EndOfTick().RemoveByHandle(EndHandle);
  EXPECT_EQ(Calls, (Names{"end"}));
}

TEST_F(WorldTest, OneShotTimerFiresOnceAfterItsFirstDelay) {
  int Fired = 0;
  // Starts true so that only the callback can make it false. A one-shot timer already counts as
  // inactive while its own callback runs.
  bool ActiveInsideCallback = true;
  TimerHandle Handle;
  // The first delay of 0.5 replaces the rate of 5.0 for the first firing, and a timer that doesn't
  // loop never gets to use the rate.
  Timers().SetTimer(Handle, BoundFunction<void()>::CreateLambda([&] {
                      ++Fired;
                      ActiveInsideCallback = Timers().IsTimerActive(Handle);
                    }),
                    5.0f, false, 0.5f);
  ASSERT_TRUE(Handle.IsValid());
  EXPECT_DOUBLE_EQ(Timers().GetTimerRemaining(Handle), 0.5);
  GetWorld().Tick(0.4f);
  EXPECT_EQ(Fired, 0);
  // 0.4f and 0.1f both round slightly upwards, so their sum reaches 0.5 and the timer is due on
  // this tick.
  GetWorld().Tick(0.1f);
  EXPECT_EQ(Fired, 1);
  EXPECT_FALSE(ActiveInsideCallback);
  EXPECT_FALSE(Timers().IsTimerActive(Handle));
  // -1 means there is no such timer, which keeps it apart from a timer that is due now with 0
  // remaining.
  EXPECT_EQ(Timers().GetTimerRemaining(Handle), -1.0);
  GetWorld().Tick(10.0f);
  EXPECT_EQ(Fired, 1);
  EXPECT_EQ(Timers().GetActiveTimerCount(), 0);
}

TEST_F(WorldTest, NextTickTimerFiresAtTheNextTickAndCanBeCleared) {
  int Fired = 0;
  TimerHandle Handle = Timers().SetTimerForNextTick(BoundFunction<void()>::CreateLambda([&] { ++Fired; }));
  ASSERT_TRUE(Handle.IsValid());
  EXPECT_TRUE(Timers().IsTimerActive(Handle));
  // A zero delta is enough: this kind of timer waits for a tick, not for time to pass.
  GetWorld().Tick(0.0f);
  EXPECT_EQ(Fired, 1);
  EXPECT_FALSE(Timers().IsTimerActive(Handle));
  GetWorld().Tick(1.0f);
  EXPECT_EQ(Fired, 1);

  TimerHandle Cleared = Timers().SetTimerForNextTick(BoundFunction<void()>::CreateLambda([&] { ++Fired; }));
  Timers().ClearTimer(Cleared);
  GetWorld().Tick(1.0f);
  EXPECT_EQ(Fired, 1);
  // An unbound function is refused and gives an invalid handle, so nothing is left to count as
  // active.
  EXPECT_FALSE(Timers().SetTimerForNextTick(BoundFunction<void()>()).IsValid());
  EXPECT_EQ(Timers().GetActiveTimerCount(), 0);
}

TEST_F(WorldTest, LoopingTimerFiresOncePerPeriodPassed) {
  int Fired = 0;
  TimerHandle Handle;
  Timers().SetTimer(Handle, BoundFunction<void()>::CreateLambda([&] { ++Fired; }), 0.25f, true);
  GetWorld().Tick(0.2f);
  EXPECT_EQ(Fired, 0);
  GetWorld().Tick(0.05f);  // t = 0.25
  EXPECT_EQ(Fired, 1);
  GetWorld().Tick(0.8f);  // t = 1.05: the periods ending at 0.5, 0.75 and 1.0
  EXPECT_EQ(Fired, 4);
  // The next firing is due at 1.25 and the clock stands at 1.05. The period runs from the due
  // times, not from the tick that served them, so lateness doesn't add up.
  EXPECT_NEAR(Timers().GetTimerRemaining(Handle), 0.2, 1e-6);
  EXPECT_TRUE(Timers().IsTimerActive(Handle));
  // Clearing also resets the caller's handle, so it can't name the dead timer afterwards.
  Timers().ClearTimer(Handle);
  EXPECT_FALSE(Handle.IsValid());
  GetWorld().Tick(1.0f);
  EXPECT_EQ(Fired, 4);
}

TEST_F(WorldTest, TimerClearedOrReArmedFromItsOwnCallback) {
  int Looped = 0;
  TimerHandle Loop;
  Timers().SetTimer(Loop, BoundFunction<void()>::CreateLambda([&] {
                      ++Looped;
                      // Clearing from inside the callback must also cancel the periods still owed
                      // in the same tick, or Looped would go past 1.
                      Timers().ClearTimer(Loop);
                    }),
                    0.1f, true);
  int Rearmed = 0;
  TimerHandle Once;
  // Declared before it is assigned so the lambda can capture it by reference and arm itself again.
  // It must outlive the last firing.
  BoundFunction<void()> Again;
  Again = BoundFunction<void()>::CreateLambda([&] {
    ++Rearmed;
    if (Rearmed < 3) Timers().SetTimer(Once, Again, 1.0f, false);
  });
  Timers().SetTimer(Once, Again, 1.0f, false);
  // Ten periods of the looping timer pass at once; it stops at the first.
  GetWorld().Tick(1.0f);
  EXPECT_EQ(Looped, 1);
  EXPECT_FALSE(Timers().IsTimerActive(Loop));
  // The timer armed by a callback waits for the next tick.
  EXPECT_EQ(Rearmed, 1);
  // The timer fires at 2.0 and again at 3.0. The third firing doesn't arm it, so the tick to 4.0
  // adds nothing.
  GetWorld().Tick(1.0f);
  GetWorld().Tick(1.0f);
  GetWorld().Tick(1.0f);
  EXPECT_EQ(Rearmed, 3);
  EXPECT_EQ(Timers().GetActiveTimerCount(), 0);
}

TEST_F(WorldTest, SettingAHeldHandleReplacesItsTimer) {
  int First = 0, Second = 0;
  TimerHandle Handle;
  Timers().SetTimer(Handle, BoundFunction<void()>::CreateLambda([&] { ++First; }), 1.0f, true);
  // A copy keeps the first timer's identity, since the next SetTimer overwrites Handle.
  const TimerHandle Old = Handle;
  Timers().SetTimer(Handle, BoundFunction<void()>::CreateLambda([&] { ++Second; }), 2.0f, false);
  EXPECT_FALSE(Handle == Old);
  EXPECT_FALSE(Timers().IsTimerActive(Old));
  EXPECT_EQ(Timers().GetActiveTimerCount(), 1);
  // Left armed, the first timer would have fired at 1.0 and 2.0, so a count of 0 proves it was
  // replaced.
  GetWorld().Tick(2.0f);
  EXPECT_EQ(First, 0);
  EXPECT_EQ(Second, 1);
}

TEST_F(WorldTest, TimersThatCannotFireAreNotArmed) {
  struct Case {
    const char* Name;
    float Rate;
    bool Bound;
  };
  // Each row has a single fault. With looping requested, a zero rate would mean no finite number
  // of firings in a tick, and a NaN or infinite rate gives no usable due time.
  const Case Cases[] = {{"zero rate", 0.0f, true},
                        {"negative rate", -1.0f, true},
                        {"NaN rate", std::nanf(""), true},
                        {"infinite rate", INFINITY, true},
                        {"no callback", 1.0f, false}};
  for (const Case& C : Cases) {
    TimerHandle Handle;
    Timers().SetTimer(Handle, C.Bound ? BoundFunction<void()>::CreateLambda([] {}) : BoundFunction<void()>(), C.Rate,
                      true);
    EXPECT_FALSE(Handle.IsValid()) << C.Name;
  }
  EXPECT_EQ(Timers().GetActiveTimerCount(), 0);
  TimerHandle Never;
  Timers().ClearTimer(Never);  // clearing an empty handle is harmless
}

// ---------------------------------------------------------------------------
// Spawning

TEST_F(WorldTest, SpawnedEntityIsPlacedRegisteredAndAnnounced) {
  std::vector<PlaceableObject*> Seen;
  uint64_t Handle = 0;
  // The handler's handle is written through the first argument, and the call returns that
  // argument's address.
  uint64_t* Returned = GetWorld().AddObjectSpawnedHandler(
      Handle, BoundFunction<void(PlaceableObject*)>::CreateLambda([&](PlaceableObject* E) { Seen.push_back(E); }));
  EXPECT_EQ(Returned, &Handle);
  EXPECT_NE(Handle, 0u);

  const Vector3 Location{1.0f, 2.0f, 3.0f};
  // The cast holds because the spawn was asked for exactly this class; a refused spawn gives null,
  // which the next check catches.
  auto* Entity = static_cast<TestEntity*>(GetWorld().SpawnEntity(TestEntity::StaticClass(), &Location));
  ASSERT_NE(Entity, nullptr);
  EXPECT_EQ(Entity->GetWorld(), &GetWorld());
  EXPECT_EQ(Seen, std::vector<PlaceableObject*>{Entity});
  ASSERT_EQ(GetWorld().GetEntities().GetCount(), 1);
  EXPECT_EQ(Entity->GetComponents().GetCount(), 2);
  EXPECT_TRUE(Entity->Root->IsRegistered());
  EXPECT_TRUE(Entity->Child->IsRegistered());
  EXPECT_EQ(Entity->Child->GetAttachParent(), Entity->Root);
  // Child has no offset of its own, so its world location must equal the root's. This shows that
  // the spawn location reaches attached components.
  const Vector3 ChildAt = Entity->Child->GetWorldLocation();
  EXPECT_FLOAT_EQ(ChildAt.x, 1.0f);
  EXPECT_FLOAT_EQ(ChildAt.z, 3.0f);

  EXPECT_TRUE(GetWorld().RemoveObjectSpawnedHandler(Handle));
  // With the handler removed, this spawn adds to the world's list but not to Seen, so the counts
  // part at 2 and 1.
  GetWorld().SpawnEntity(PlaceableObject::StaticClass());
  EXPECT_EQ(Seen.size(), 1u);
  EXPECT_EQ(GetWorld().GetEntities().GetCount(), 2);
}

TEST_F(WorldTest, SpawnRefusesClassesThatAreNotPlaceableAndWorldsBeingTornDown) {
  EXPECT_EQ(GetWorld().SpawnEntity(nullptr), nullptr);
  EXPECT_EQ(GetWorld().SpawnEntity(SceneComponent::StaticClass()), nullptr);
  // A second world serves twice: alive, as an outer that doesn't belong to the spawning world, and
  // destroyed, as a world that no longer spawns.
  World* Other = World::Create(nullptr, WorldTypeGame);
  EntitySpawnParameters Outside;
  Outside.Outer = Other;
  EXPECT_EQ(GetWorld().SpawnEntity(PlaceableObject::StaticClass(), nullptr, nullptr, Outside), nullptr);
  Other->Destroy();
  EXPECT_EQ(Other->SpawnEntity(PlaceableObject::StaticClass()), nullptr);
  // A refused spawn must leave no half-made entity in the list.
  EXPECT_TRUE(GetWorld().GetEntities().IsEmpty());
}

TEST_F(WorldTest, DestroyingTheWorldDestroysItsEntitiesAndTellsTheListeners) {
  std::vector<std::string> Events;
  const uint64_t Cleanup = WorldEvents::Cleanup().AddLambda([&](World* W, bool Session, bool Resources) {
    if (W == &GetWorld() && Session && Resources) Events.push_back("cleanup");
  });
  const uint64_t Destroyed = WorldEvents::Destroyed().AddLambda([&](World* W) {
    // The count is read inside the event: 1 shows that the entity is still listed when listeners
    // hear of the destruction, and the list is emptied only later.
    if (W == &GetWorld()) Events.push_back("destroyed:" + std::to_string(W->GetEntities().GetCount()));
  });
  auto* Entity = static_cast<TestEntity*>(GetWorld().SpawnEntity(TestEntity::StaticClass()));
  // Weak references let the test ask whether the objects are gone without going through the raw
  // pointers.
  const WeakObjectReference EntityReference(Entity), ChildReference(Entity->Child);
  GetWorld().Destroy();
  WorldEvents::Cleanup().RemoveByHandle(Cleanup);
  WorldEvents::Destroyed().RemoveByHandle(Destroyed);

  EXPECT_EQ(Events, (std::vector<std::string>{"cleanup", "destroyed:1"}));
  EXPECT_TRUE(GetWorld().IsTearingDown());
  EXPECT_FALSE(EntityReference.IsValid());
  EXPECT_FALSE(ChildReference.IsValid());
  EXPECT_TRUE(GetWorld().GetEntities().IsEmpty());
  // A torn-down world no longer ticks.
  GetWorld().Tick(1.0f);
  // The world never ticked before it was destroyed, so a clock still at 0 proves that the last
  // Tick was ignored.
  EXPECT_DOUBLE_EQ(GetWorld().TimeSeconds(), 0.0);
}

TEST_F(WorldTest, PlayEndsOnceBeforeTheComponentsGoWithTheReasonOfTheEnd) {
  auto* Destroyed = static_cast<EndPlayEntity*>(GetWorld().SpawnEntity(EndPlayEntity::StaticClass()));
  auto* WithWorld = static_cast<EndPlayEntity*>(GetWorld().SpawnEntity(EndPlayEntity::StaticClass()));
  ASSERT_NE(Destroyed, nullptr);
  ASSERT_NE(WithWorld, nullptr);
  Destroyed->DestroySelf();
  // The repeated call must not end play again, so Ends keeps one entry.
  Destroyed->DestroySelf();
  using Ends = std::vector<std::pair<int32_t, int32_t>>;
  // The 2 stands for Root and Child, both still present when play ended; the next check shows them
  // gone afterwards.
  EXPECT_EQ(Destroyed->Ends, (Ends{{EndPlayReasonDestroyed, 2}}));
  EXPECT_TRUE(Destroyed->GetComponents().IsEmpty());
  // This entity was never destroyed by itself, so the world's end supplies the reason, again with
  // both components in place.
  GetWorld().Destroy();
  EXPECT_EQ(WithWorld->Ends, (Ends{{EndPlayReasonWorldEnded, 2}}));
}

TEST_F(WorldTest, AnEntityGoesWhenItsLifeSpanEndsAndACallReplacesOrStopsIt) {
  auto* Entity = static_cast<EndPlayEntity*>(GetWorld().SpawnEntity(EndPlayEntity::StaticClass()));
  ASSERT_NE(Entity, nullptr);
  // 0 is the answer for an entity with no life span set.
  EXPECT_FLOAT_EQ(Entity->GetLifeSpanRemaining(), 0.0f);
  Entity->SetLifeSpan(1.0f);
  Entity->SetLifeSpan(0.5f);  // replaces the first
  GetWorld().Tick(0.25f);
  EXPECT_FALSE(Entity->IsBeingDestroyed());
  EXPECT_NEAR(Entity->GetLifeSpanRemaining(), 0.25f, 1e-6f);
  // The clock is now at 0.55, past the second span of 0.5 but short of the first of 1.0, so the
  // entity goes only if the later call won.
  GetWorld().Tick(0.3f);
  EXPECT_TRUE(Entity->IsBeingDestroyed());
  EXPECT_EQ(Entity->Ends.size(), 1u);
  // Neither the replaced timer nor the fired one may stay behind.
  EXPECT_EQ(Timers().GetActiveTimerCount(), 0);

  // Zero, a negative value and NaN each cancel the span already set. The tick of 1.0 is ten times
  // that span, so a timer left running would surely have fired.
  for (const float Stop : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    auto* Living = static_cast<EndPlayEntity*>(GetWorld().SpawnEntity(EndPlayEntity::StaticClass()));
    ASSERT_NE(Living, nullptr);
    Living->SetLifeSpan(0.1f);
    Living->SetLifeSpan(Stop);
    GetWorld().Tick(1.0f);
    EXPECT_FALSE(Living->IsBeingDestroyed()) << Stop;
    EXPECT_FLOAT_EQ(Living->GetLifeSpanRemaining(), 0.0f);
  }
  // An entity destroyed before its life span ends takes its timer with it.
  auto* Early = static_cast<EndPlayEntity*>(GetWorld().SpawnEntity(EndPlayEntity::StaticClass()));
  ASSERT_NE(Early, nullptr);
  Early->SetLifeSpan(5.0f);
  Early->DestroySelf();
  EXPECT_EQ(Timers().GetActiveTimerCount(), 0);
}

// ---------------------------------------------------------------------------
// Viewers and the scene

TEST_F(WorldTest, ViewerLocationsComeFromLocalViewersWithAViewElseFromTheWorldsList) {
  GetWorld().GetViewLocations().Add({5.0f, 0.0f, 0.0f});
  // The two gathering calls use different array types on purpose: an inline array here and a plain
  // one further down.
  InlineDynArray<Vector3, 8> Locations;
  GetWorld().GatherViewerLocations(Locations);
  ASSERT_EQ(Locations.GetCount(), 1);
  EXPECT_FLOAT_EQ(Locations[0].x, 5.0f);

  auto* Local = ConstructObject<ViewerObject>(&GetWorld(), u"Local");
  Local->ViewLocation = {10.0f, 0.0f, 0.0f};
  auto* Remote = ConstructObject<ViewerObject>(&GetWorld(), u"Remote");
  // Remote, Blind and Gone each fail one condition: not local, without a view, or marked for
  // disposal.
  Remote->IsLocal = false;
  auto* Blind = ConstructObject<ViewerObject>(&GetWorld(), u"Blind");
  Blind->HasView = false;
  auto* Gone = ConstructObject<ViewerObject>(&GetWorld(), u"Gone");
  auto* Second = ConstructObject<ViewerObject>(&GetWorld(), u"Second");
  Second->ViewLocation = {0.0f, -3.0f, 0.0f};
  for (ViewerObject* Viewer : {Local, Remote, Blind, Gone, Second}) GetWorld().AddViewer(Viewer);
  GetWorld().AddViewer(Local);  // once only
  EXPECT_EQ(GetWorld().GetViewerCount(), 5);
  // Marked only after it was added, so the viewer stays in the count but must give no location.
  Gone->MarkForDisposal();

  DynArray<Vector3> FromViewers;
  GetWorld().GatherViewerLocations(FromViewers);
  // Only Local and Second qualify, and they come back in the order they were added.
  ASSERT_EQ(FromViewers.GetCount(), 2);
  EXPECT_FLOAT_EQ(FromViewers[0].x, 10.0f);
  EXPECT_FLOAT_EQ(FromViewers[1].y, -3.0f);
  // The world's own list is not used while it has viewers.
  EXPECT_FLOAT_EQ(GetWorld().NearestViewerDistanceSquared({0.0f, 0.0f, 0.0f}, 1e10f), 9.0f);

  // Remote, Blind and Gone remain, which makes 3: viewers are counted whether or not they can see.
  GetWorld().RemoveViewer(Local);
  GetWorld().RemoveViewer(Second);
  EXPECT_EQ(GetWorld().GetViewerCount(), 3);
  // Viewers that cannot see leave no location and the default stands.
  GetWorld().RemoveViewer(Remote);
  GetWorld().RemoveViewer(Blind);
  // Gone is still in the list, so the world has a viewer and its own location, which would give
  // 25, is not used. With no location found, the limit passed in comes back unchanged.
  EXPECT_FLOAT_EQ(GetWorld().NearestViewerDistanceSquared({0.0f, 0.0f, 0.0f}, 1e10f), 1e10f);
}

TEST_F(WorldTest, SceneAnswersNamedInterfacesAndItsIdleQuestion) {
  Scene* TheScene = GetWorld().GetScene();
  ASSERT_NE(TheScene, nullptr);
  EXPECT_EQ(&TheScene->GetWorld(), &GetWorld());
  EXPECT_TRUE(TheScene->MayIdle());
  TheScene->SetMayIdle(false);
  EXPECT_FALSE(TheScene->MayIdle());

  int First = 0, Second = 0;
  const InternedName Name(u"GpuSimulation");
  EXPECT_EQ(TheScene->QueryInterface(Name), nullptr);
  TheScene->RegisterInterface(Name, &First);
  TheScene->RegisterInterface(InternedName(u"Other"), &Second);
  // Names compare without regard to case, so the lower-case spelling finds the same entry.
  EXPECT_EQ(TheScene->QueryInterface(InternedName(u"gpusimulation")), &First);
  // Registering a name again replaces its pointer, and registering null removes it; the other name
  // is untouched by both.
  TheScene->RegisterInterface(Name, &Second);
  EXPECT_EQ(TheScene->QueryInterface(Name), &Second);
  TheScene->RegisterInterface(Name, nullptr);
  EXPECT_EQ(TheScene->QueryInterface(Name), nullptr);
  EXPECT_EQ(TheScene->QueryInterface(InternedName(u"Other")), &Second);
}

// What the scene services of the test did, in order.
std::vector<std::string>& SceneServiceLog() {
  // Factories and destroy callbacks here are plain functions without captures, so they share their
  // log through a static. It outlives each test and must be cleared before use.
  static std::vector<std::string> Log;
  return Log;
}
// Only its address matters, as the identity of the service; the value is never read.
int LoggedService = 0;
// Registering makes the service findable by name, while OwnService ties its end to the scene
// through the callback.
void MakeLoggedService(Scene& NewScene) {
  SceneServiceLog().push_back("first made");
  NewScene.RegisterInterface(InternedName(u"LoggedService"), &LoggedService);
  NewScene.OwnService(InternedName(u"LoggedService"), &LoggedService, [](void*) {
    SceneServiceLog().push_back("first destroyed");
  });
}
// Looks up the first service while being made, so the log tells whether the factories ran in the
// order they were added.
void MakeSecondService(Scene& NewScene) {
  const bool Sees = NewScene.QueryInterface(InternedName(u"LoggedService")) != nullptr;
  SceneServiceLog().push_back(Sees ? "second made, sees the first" : "second made alone");
  // Passes the scene itself as the service, so the destroy callback can still query it. This works
  // only while the scene can answer lookups during its own destruction.
  NewScene.OwnService(InternedName(u"SecondService"), &NewScene, [](void* Service) {
    const bool Left = static_cast<Scene*>(Service)->QueryInterface(InternedName(u"LoggedService")) == nullptr;
    SceneServiceLog().push_back(Left ? "second destroyed" : "second destroyed, first still registered");
  });
}

TEST_F(WorldTest, SceneServicesAreMadeInOrderAndGoLastFirst) {
  SceneServiceLog().clear();
  Scene::AddServiceFactory(&MakeLoggedService);
  Scene::AddServiceFactory(&MakeLoggedService);  // kept once
  Scene::AddServiceFactory(&MakeSecondService);
  // The scene is made directly, and the factories run only when asked, so the test controls which
  // ones are in the list.
  auto* Made = new Scene(GetWorld());
  Made->RunServiceFactories();
  // One removal is enough although the factory was added twice, because the second add was
  // ignored. The finished scene keeps its services: the list is only needed while they are made.
  Scene::RemoveServiceFactory(&MakeLoggedService);
  Scene::RemoveServiceFactory(&MakeSecondService);
  EXPECT_EQ(Made->QueryInterface(InternedName(u"LoggedService")), &LoggedService);
  delete Made;
  // The second service goes first and still finds the first one registered, so a service may use
  // those made before it until its own end.
  EXPECT_EQ(SceneServiceLog(), (std::vector<std::string>{"first made", "second made, sees the first",
                                                         "second destroyed, first still registered",
                                                         "first destroyed"}));
  // Removed factories run no more.
  SceneServiceLog().clear();
  auto* Later = new Scene(GetWorld());
  Later->RunServiceFactories();
  delete Later;
  EXPECT_TRUE(SceneServiceLog().empty());
}

}  // namespace
