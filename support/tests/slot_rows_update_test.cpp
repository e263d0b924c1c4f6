/*
 * Drives a set of shared mesh components through successive updates and checks which component
 * each participant follows, which components keep ticking, and how on-demand runs, blends and
 * additive overlays begin and end. A test fills Setup, calls Create, registers spawned objects,
 * then alternates Answer, which sets the state a participant asks for, with Tick, which acts on
 * it. That order matters: Setup is complete before Create, and a new answer shows no effect until
 * the next update. Results are read back from the records in RowSet(), where participants are
 * known by index.
 */
#include <gtest/gtest.h>

#include "host/testing/counting_allocator.h"
#include "support/tests/slot_row_fixture.h"

namespace {

class SlotRowUpdateTest : public SlotRowTest {
 protected:
  // One entry under KeyA; Options as given.
  void Build(bool Blending, int32_t OnDemandCount = 2, int32_t BlendComponents = 1) {
    Setup->Options.BlendingEnabled = Blending;
    Setup->Options.BlendComponentCount = BlendComponents;
    Setup->Entries.Add(MakeEntry(KeyA, 2, OnDemandCount));
    Create();
  }
  const SlotParticipantRecord& RecordOf(int32_t Participant) const { return RowSet().Records[Participant]; }
  // Two participants registered in Idle, one update later asking for State.
  std::pair<PlaceableObject*, PlaceableObject*> PairAskingFor(int32_t State) {
    PlaceableObject* A = Spawn();
    PlaceableObject* B = Spawn();
    Register(A, KeyA);
    Register(B, KeyA);
    // This update runs with both still in Idle, so the caller's next Tick is the first to see the
    // new answers, and PreviousState then reads Idle.
    Tick();
    Answer(A, State);
    Answer(B, State);
    return {A, B};
  }
  // Rows are indexed by state and components by slot within the row, so the same Index under two
  // states names two different components.
  SampledMeshComponent* Slot(int32_t State, int32_t Index) const { return RowSet().Rows[State].Components[Index]; }
};

TEST_F(SlotRowUpdateTest, AnUnchangedParticipantKeepsItsSlotAndAnUnusedSlotStopsTheUpdateAfter) {
  Build(false);
  PlaceableObject* Walker = Spawn({Idle, true});
  Register(Walker, KeyA);
  // Registration alone already gives the participant a leader and a slot; both are noted here so
  // that the update can be shown to leave them in place.
  SampledMeshComponent* Used = LeaderOf(Walker);
  const int32_t UsedSlot = RecordOf(0).Slot;
  // The Idle row has two slots, so this picks the other one whichever was assigned: 0 gives 1 and
  // 1 gives 0.
  SampledMeshComponent* Unused = Slot(Idle, 1 - UsedSlot);
  Tick();
  EXPECT_EQ(LeaderOf(Walker), Used);
  EXPECT_TRUE(Used->IsTickEnabled());
  EXPECT_TRUE(RowSet().Rows[Idle].UsedBefore[UsedSlot]);
  EXPECT_FALSE(Unused->IsTickEnabled());  // used by nobody in this update nor (by its start) before
  EXPECT_EQ(Used->UpdateDetailMode, MeshUpdateDetailFull);  // score 0 reaches the detail threshold 0

  Answer(Walker, Walk);
  Tick();
  EXPECT_EQ(LeaderOf(Walker), Slot(Walk, 0));
  EXPECT_EQ(RecordOf(0).PreviousState, Idle);
  EXPECT_FALSE(Used->IsTickEnabled());  // last used one update ago
  Tick();
  EXPECT_TRUE(Slot(Walk, 0)->IsTickEnabled());
}

TEST_F(SlotRowUpdateTest, ParticipantsEnteringAnOnDemandStateInOneFrameShareARun) {
  Build(true);
  const auto [A, B] = PairAskingFor(Wave);
  Tick();
  ASSERT_EQ(RowSet().OnDemandRuns.GetCount(), 1);
  // Run refers to an element of OnDemandRuns, which is empty once the loop below has finished, so
  // it must not be read after that.
  const SlotOnDemandRecord& Run = RowSet().OnDemandRuns[0];
  EXPECT_EQ(Run.Participants.GetCount(), 2);
  // BlendDuration 0 is not above the minimum: no blend, the run's component at once.
  EXPECT_TRUE(RowSet().Blends.IsEmpty());
  EXPECT_EQ(LeaderOf(A), Slot(Wave, Run.Slot));
  EXPECT_EQ(LeaderOf(B), Slot(Wave, Run.Slot));
  EXPECT_TRUE(Run.Started);
  EXPECT_EQ(RecordOf(1).State, Wave);
  EXPECT_EQ(RecordOf(1).PreviousState, Idle);

  // The answers change while the run is going, so that the pair does not ask for Wave again as
  // soon as the run lets it go.
  Answer(A, Idle);
  Answer(B, Idle);
  for (int32_t i = 0; i < 31; ++i) Tick();  // 3 s of wave: the run ends, NextState is Idle
  EXPECT_TRUE(RowSet().OnDemandRuns.IsEmpty());
  for (int32_t p = 0; p < 2; ++p) {
    EXPECT_EQ(RecordOf(p).State, Idle);
    EXPECT_EQ(RecordOf(p).InOnDemand, 0);
    EXPECT_EQ(RecordOf(p).OnDemandIndex, -1);
  }
  EXPECT_EQ(LeaderOf(A), Slot(Idle, RecordOf(0).Slot));
}

TEST_F(SlotRowUpdateTest, WithEverySlotRunningALateParticipantJoinsTheEarliestRun) {
  // Four on-demand slots for five participants: the fifth to ask finds none free.
  Build(false, 4);
  PlaceableObject* Wavers[5];
  for (PlaceableObject*& Waver : Wavers) {
    Waver = Spawn();
    Register(Waver, KeyA);
  }
  // One new answer per update staggers the starts. Participants 0 to 3 each open a run in updates
  // one to four, and participant 4 asks in the fifth, when it has to share.
  for (int32_t i = 0; i < 5; ++i) {
    Answer(Wavers[i], Wave);
    Tick();
  }
  ASSERT_EQ(RowSet().OnDemandRuns.GetCount(), 4);
  const SlotOnDemandRecord& First = RowSet().OnDemandRuns[0];
  EXPECT_EQ(First.Participants.GetCount(), 2);
  // Runs list participants by index, so 4 is the last one registered, placed after participant 0,
  // which opened the run.
  EXPECT_EQ(First.Participants[1], 4);
  EXPECT_EQ(LeaderOf(Wavers[4]), LeaderOf(Wavers[0]));
  EXPECT_LT(First.StartTime, RowSet().OnDemandRuns[1].StartTime);
}

TEST_F(SlotRowUpdateTest, ABlendRunsThroughThePooledComponentAndAnExhaustedPoolAssignsDirectly) {
  // The pool holds a single blend component by default, while two participants change state in the
  // same update: A takes it and B has to do without.
  Build(true);
  const auto [A, B] = PairAskingFor(Walk);
  SampledMeshComponent* Before = LeaderOf(A);
  Tick();
  ASSERT_EQ(RowSet().Blends.GetCount(), 1);
  EXPECT_TRUE(RowSet().FreeBlendPool.IsEmpty());
  EXPECT_EQ(LeaderOf(B), Slot(Walk, 0));  // no blend component left: moved at once
  EXPECT_EQ(LeaderOf(A), Before);         // the blend is attached in the next update
  const SlotBlendRecord& Blend = RowSet().Blends[0];
  EXPECT_TRUE(Blend.Started);
  auto* Instance = static_cast<SlotBlendInstance*>(Blend.Pool->Instance);
  ASSERT_NE(Instance, nullptr);
  EXPECT_EQ(SlotRowSet::GetBlendTarget(Blend), Slot(Walk, 0));
  EXPECT_EQ(Instance->BlendDuration, 0.25f);
  // Toggle tells which source holds the component being left: at 0 it is SourceA, otherwise
  // SourceA holds the Walk slot being entered. The expected value has to follow it, as either
  // arrangement is valid.
  const bool FromIsA = Instance->Toggle == 0;
  EXPECT_EQ(Instance->SourceA.Get(), FromIsA ? static_cast<ReflectedObject*>(Before) : Slot(Walk, 0));

  // The pointer is copied out because the blend's record is gone by the time the component is
  // checked at the end, while the component itself goes back to the pool.
  SampledMeshComponent* Pooled = Blend.Pool->Component;
  Tick();
  EXPECT_EQ(LeaderOf(A), Pooled);
  EXPECT_TRUE(Before->IsTickEnabled());  // both sources keep updating while the blend runs
  // This step is shorter than the 0.25 s blend, so it ends the blend only together with the time
  // of the update before it.
  Tick(0.2f);
  EXPECT_EQ(LeaderOf(A), Slot(Walk, 0));
  EXPECT_EQ(RecordOf(0).InBlend, 0);
  EXPECT_EQ(RecordOf(0).BlendIndex, -1);
  EXPECT_EQ(RowSet().FreeBlendPool.GetCount(), 1);
  EXPECT_TRUE(RowSet().UsedBlendPool.IsEmpty());
  EXPECT_FALSE(Pooled->IsTickEnabled());
}

TEST_F(SlotRowUpdateTest, AnAdditiveOverlayLeavesTheStateAndEndsOnItsBase) {
  Build(true);
  PlaceableObject* Nodder = Spawn();
  Register(Nodder, KeyA);
  Tick();
  SampledMeshComponent* Base = LeaderOf(Nodder);
  Answer(Nodder, Nod);
  Tick();
  ASSERT_EQ(RowSet().Additives.GetCount(), 1);
  // An additive state is laid over the current one instead of replacing it: State stays Idle, and
  // only the mark and the overlay record show that Nod was asked for.
  EXPECT_EQ(RecordOf(0).State, Idle);
  EXPECT_EQ(RecordOf(0).InAdditive, 1);
  const SlotAdditiveRecord& Overlay = RowSet().Additives[0];
  auto* Instance = static_cast<SlotAdditiveInstance*>(Overlay.Pool->Instance);
  ASSERT_NE(Instance, nullptr);
  EXPECT_EQ(Instance->BaseComponent.Get(), Base);
  EXPECT_EQ(Instance->AdditiveAnimation, &NodAnimation);
  // Restart is 1 after the update that makes the overlay and 0 after the next, so the animation is
  // not begun again on each update.
  EXPECT_EQ(Instance->Restart, 1);
  // Without a different answer the participant would still be asking for Nod when the overlay
  // ends.
  Answer(Nodder, Idle);
  Tick();
  EXPECT_EQ(LeaderOf(Nodder), Overlay.Pool->Component);
  EXPECT_EQ(Instance->Restart, 0);
  EXPECT_TRUE(Overlay.Pool->Component->IsTickEnabled());
  for (int32_t i = 0; i < 5; ++i) Tick();
  EXPECT_TRUE(RowSet().Additives.IsEmpty());
  EXPECT_EQ(RecordOf(0).InAdditive, 0);
  EXPECT_EQ(LeaderOf(Nodder), Base);
  EXPECT_EQ(RowSet().FreeAdditivePool.GetCount(), 1);
}

TEST_F(SlotRowUpdateTest, AnAdditiveStateWithoutAnimationMakesNoOverlay) {
  SlotRowSetupEntry Entry = MakeEntry(KeyA);
  // Only the animation is taken away. The variation still names an instance class, and the row set
  // is still created, as the count below confirms.
  Entry.States[Nod].Variations[0].Animation = nullptr;
  Entry.States[Nod].Variations[0].InstanceClass = SlotAnimInstance::StaticClass();
  Setup->Entries.Add(Entry);
  Create();
  ASSERT_EQ(Manager->RowSets.GetCount(), 1);
  PlaceableObject* Nodder = Spawn({Nod, true});
  Register(Nodder, KeyA);
  Tick();
  Tick();
  EXPECT_TRUE(RowSet().Additives.IsEmpty());
  EXPECT_EQ(RecordOf(0).InAdditive, 0);
  // The pool still has its one component, so none was taken for an overlay that could not play.
  EXPECT_EQ(RowSet().FreeAdditivePool.GetCount(), 1);
}

TEST_F(SlotRowUpdateTest, AnAnswerThatNamesNoRowKeepsTheState) {
  Build(false);
  struct Case {
    int32_t Answer;
    uint8_t Expected;
  } const Cases[] = {{7, Walk}, {255, Walk}, {-4, Idle}};
  for (const Case& C : Cases) {
    PlaceableObject* Walker = Spawn({Walk, true});
    Register(Walker, KeyA);
    // Walkers of earlier cases stay registered, so the index is looked up instead of being taken
    // as 0.
    const int32_t p = RowSet().Participants.Find(Walker);
    Tick();
    Answer(Walker, C.Answer);
    Tick();
    EXPECT_EQ(RecordOf(p).State, C.Expected) << C.Answer;
    EXPECT_EQ(LeaderOf(Walker), Slot(C.Expected, RecordOf(p).Slot)) << C.Answer;
  }
}

TEST_F(SlotRowUpdateTest, AnOnDemandRunReturnsToThePreviousState) {
  Build(false);
  PlaceableObject* Dancer = Spawn({Walk, true});
  Register(Dancer, KeyA);
  Tick();
  Answer(Dancer, Dance);
  Tick();
  EXPECT_EQ(RecordOf(0).State, Dance);
  Answer(Dancer, Walk);
  for (int32_t i = 0; i < 41; ++i) Tick();
  EXPECT_EQ(RecordOf(0).State, Walk);
  // Dance as the previous state shows that the participant went straight from the run to Walk,
  // with no state in between.
  EXPECT_EQ(RecordOf(0).PreviousState, Dance);
  EXPECT_EQ(LeaderOf(Dancer), Slot(Walk, 0));
}

// A run whose end sends its participant into another on-demand state
// leaves it in the new run: the participant's record names the run that
// lists it, so the behaviour is told its on-demand state and it stays.
TEST_F(SlotRowUpdateTest, ARunEndingInAnotherOnDemandStateLeavesTheParticipantInTheNewRun) {
  Setup->Options.BlendingEnabled = false;
  SlotRowSetupEntry Entry = MakeEntry(KeyA);
  Entry.States[Wave].NextState = Dance;
  Setup->Entries.Add(Entry);
  Create();
  PlaceableObject* Waver = Spawn();
  Register(Waver, KeyA);
  Tick();
  Answer(Waver, Wave);
  Tick();
  ASSERT_EQ(RecordOf(0).State, Wave);
  Answer(Waver, Walk);  // its answer outside a run
  // The loop stops at the very update that leaves Wave, so the checks see the new run just begun.
  // The limit of 50 turns a run that never ends into a failed assertion instead of an endless
  // loop.
  for (int32_t i = 0; i < 50 && RecordOf(0).State == Wave; ++i) Tick();
  ASSERT_EQ(RecordOf(0).State, Dance);
  EXPECT_EQ(RecordOf(0).InOnDemand, 1);
  // The index is -1 outside a run, so it is checked before it is used to read the array.
  ASSERT_TRUE(RowSet().OnDemandRuns.IsValidIndex(RecordOf(0).OnDemandIndex));
  const SlotOnDemandRecord& Run = RowSet().OnDemandRuns[RecordOf(0).OnDemandIndex];
  EXPECT_EQ(Run.State, Dance);
  EXPECT_TRUE(Run.Participants.Contains(0));
  EXPECT_EQ(LeaderOf(Waver), Slot(Dance, Run.Slot));
  Tick();
  EXPECT_EQ(RecordOf(0).State, Dance);
  EXPECT_EQ(LeaderOf(Waver), Slot(Dance, 0));
}

TEST_F(SlotRowUpdateTest, LeavingABlendForAnOnDemandRunClearsTheBlendMark) {
  Build(true);
  PlaceableObject* Walker = Spawn();
  Register(Walker, KeyA);
  Tick();
  Answer(Walker, Walk);
  Tick();  // blend Idle -> Walk made
  ASSERT_EQ(RecordOf(0).InBlend, 1);
  Answer(Walker, Wave);
  Tick();  // into the wave run while the blend runs
  EXPECT_EQ(RecordOf(0).State, Wave);
  // The run has taken the participant over, so the mark must drop now, even though the blend has
  // not yet run its time.
  EXPECT_EQ(RecordOf(0).InBlend, 0);
  Answer(Walker, Idle);
  for (int32_t i = 0; i < 35; ++i) Tick();  // the run ends: back to Idle
  ASSERT_EQ(RecordOf(0).State, Idle);
  Tick();
  Tick();
  // Its slot is marked used again, so it keeps updating.
  EXPECT_TRUE(LeaderOf(Walker)->IsTickEnabled());
  EXPECT_TRUE(RowSet().Rows[Idle].UsedBefore[RecordOf(0).Slot]);
}

TEST_F(SlotRowUpdateTest, AScriptedBehaviourAnswersThroughItsEvents) {
  SlotRowSetupEntry Entry = MakeEntry(KeyA);
  Entry.BehaviourClass = SlotTestScriptedBehaviour::StaticClass();
  Setup->Entries.Add(Entry);
  Create();
  ASSERT_EQ(Manager->RowSets.GetCount(), 1);
  EXPECT_FALSE(RowSet().NativeBehaviour);
  EXPECT_EQ(RowSet().Rows.GetCount(), 5);
  PlaceableObject* Walker = Spawn({Walk, true});
  Register(Walker, KeyA);
  EXPECT_EQ(RecordOf(0).State, Walk);
  // Registration can consult the behaviour too, so the count is read after it. One participant and
  // one update must then add exactly one call.
  const int32_t Calls = GetSlotTestTable().Calls;
  Answer(Walker, Idle);
  Tick();
  EXPECT_EQ(GetSlotTestTable().Calls, Calls + 1);
  EXPECT_EQ(RecordOf(0).State, Idle);
}

TEST_F(SlotRowUpdateTest, AGoneParticipantIsPassedOver) {
  Build(true);
  PlaceableObject* Gone = Spawn();
  PlaceableObject* Kept = Spawn({Walk, true});
  Register(Gone, KeyA);
  Register(Kept, KeyA);
  Gone->DestroySelf();
  // Collection clears the references to the destroyed object but keeps its entry. Indices do not
  // shift, so Kept is still participant 1 below.
  CollectGarbage();
  EXPECT_EQ(RowSet().Participants[0], nullptr);
  EXPECT_EQ(RowSet().Links[0].Component, nullptr);
  Tick();
  Answer(Kept, Idle);
  Tick();
  EXPECT_EQ(RecordOf(1).State, Idle);
}

TEST_F(SlotRowUpdateTest, ASteadyFrameAllocatesNothing) {
  Build(true);
  // Every third object, i = 0, 3, 6 up to 198, starts in Walk: 67 of the 200, with the other 133
  // in Idle.
  for (int32_t i = 0; i < 200; ++i) Register(Spawn({i % 3 ? Idle : Walk, true}), KeyA);
  // The first updates may still allocate while buffers grow to their working size, so they run
  // before counting begins.
  Manager->Update();
  Manager->Update();
  // All threads are counted, so an allocation made by work handed to another thread would fail the
  // test as well.
  CountingAllocator Counter(CountingAllocator::Threads::All);
  for (int32_t i = 0; i < 3; ++i) Manager->Update();
  EXPECT_EQ(Counter.Allocations(), 0);
}

}  // namespace
