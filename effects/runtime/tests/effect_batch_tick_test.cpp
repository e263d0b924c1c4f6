// Batch ticks in a world: tick-group moves of active and pending instances,
// paused and solo instances, the rows the system scripts run over, and a
// system script that cannot bind.
#include <gtest/gtest.h>

#include <vector>

#include "effects/runtime/testing/effect_world.h"

namespace {

// System data float rows (TestSystemLayout): carry, then time.
constexpr uint32_t SystemTimeRow = 1;

// Components whose instances tick in their own group (TickBehaviour 1).
struct GroupedWorld {
  EffectWorld Effect;
  explicit GroupedWorld(std::vector<uint8_t> Groups)
      : Effect(128.0f, 1.0e9f, int32_t(Groups.size()), false) {
    for (size_t i = 0; i < Groups.size(); ++i) {
      Effect.Components[i]->TickBehaviour = 1;
      Effect.Components[i]->TickGroup = Groups[i];
    }
  }
  SceneEffectRegistry& Registry() { return *FindSceneEffectRegistry(Effect.Scene); }
  EffectBatch* GroupBatch(int32_t Group) {
    SharedRef<EffectBatch>* Found = Registry().GroupBatches[Group].Find(Effect.Builder.Asset);
    return Found ? Found->Get() : nullptr;
  }
  int32_t SystemRows(int32_t Group) {
    EffectBatch* Batch = GroupBatch(Group);
    return Batch && Batch->SystemData.CurrentBuffer ? Batch->SystemData.CurrentBuffer->NumInstances : 0;
  }
};

}  // namespace

// A's group rises from 2 to 4 and B's falls from 4 to 2 in one frame: A
// moves with its row at group 2's pre-tick and ticks in group 4; B ticks in
// group 4 and moves at the end of the frame. Both tick once in that frame.
TEST(EffectBatchTick, AnInstanceWhoseGroupRoseMovesAtOnceAndOneWhoseGroupFellAtTheFrameEnd) {
  GroupedWorld W({2, 4});
  for (EffectComponent* Component : W.Effect.Components) Component->Activate(false);
  for (int32_t Frame = 0; Frame < 3; ++Frame) W.Effect.Tick();  // two spawning frames
  ASSERT_EQ(W.Effect.Instance(0)->Batch, W.GroupBatch(2));
  ASSERT_EQ(W.Effect.Instance(1)->Batch, W.GroupBatch(4));
  W.Effect.Components[0]->TickGroup = 4;
  W.Effect.Components[1]->TickGroup = 2;
  W.Effect.Tick();
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(W.Effect.ParticleCount(i), 6) << "ticked once in the frame, " << i;
  EXPECT_EQ(W.Effect.Instance(0)->Batch, W.GroupBatch(4));
  EXPECT_EQ(W.Effect.Instance(1)->Batch, W.GroupBatch(2));
  for (int32_t Group : {2, 4}) {
    EffectBatch& Batch = *W.GroupBatch(Group);
    ASSERT_EQ(Batch.ActiveInstances.GetCount(), 1) << Group;
    EXPECT_EQ(Batch.ActiveInstances[0]->Id, 0);
    EXPECT_EQ(W.SystemRows(Group), 1) << "the row went with its instance, group " << Group;
    EXPECT_TRUE(Batch.TickGroupChanges.IsEmpty());
  }
  W.Effect.Tick();
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(W.Effect.ParticleCount(i), 8) << i;
}

// Pending instances follow their group either way before their first pass:
// a rise is activated by the later group, a fall by the end-of-frame late
// tick of the earlier one; both in the frame.
TEST(EffectBatchTick, PendingInstancesMoveToTheirNewGroupAndActivateInTheSameFrame) {
  GroupedWorld W({2, 4});
  for (EffectComponent* Component : W.Effect.Components) Component->Activate(false);
  ASSERT_EQ(W.GroupBatch(2)->PendingSpawnInstances.GetCount(), 1);
  ASSERT_EQ(W.GroupBatch(4)->PendingSpawnInstances.GetCount(), 1);
  W.Effect.Components[0]->TickGroup = 4;
  W.Effect.Components[1]->TickGroup = 2;
  W.Effect.Tick();
  for (int32_t i = 0; i < 2; ++i) {
    const EffectInstance& Instance = *W.Effect.Instance(i);
    EXPECT_EQ(Instance.Flags & InstancePendingSpawn, 0u) << i;
    EXPECT_EQ(Instance.GetExecutionState(), ExecutionState::Active) << i;
  }
  EXPECT_EQ(W.Effect.Instance(0)->Batch, W.GroupBatch(4));
  EXPECT_EQ(W.Effect.Instance(1)->Batch, W.GroupBatch(2));
  for (int32_t Group : {2, 4}) {
    EXPECT_TRUE(W.GroupBatch(Group)->PendingSpawnInstances.IsEmpty()) << Group;
    EXPECT_TRUE(W.GroupBatch(Group)->LateInstances.IsEmpty()) << Group;
    EXPECT_EQ(W.GroupBatch(Group)->ActiveInstances.GetCount(), 1) << Group;
    EXPECT_EQ(W.SystemRows(Group), 1) << Group;
  }
  W.Effect.Tick();
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(W.Effect.ParticleCount(i), 2) << "frame 1 spawns, " << i;
}

// A paused pending instance is skipped by every pass and stays in the
// pending list, also when it is resumed while another instance is paused.
TEST(EffectBatchTick, APausedPendingInstanceIsNeverActivatedAndResumesInThePendingList) {
  GroupedWorld W({3, 3});
  EffectComponent& Active = *W.Effect.Components[0];
  EffectComponent& Pending = *W.Effect.Components[1];
  Active.Activate(false);
  W.Effect.Tick();
  Active.SetInstanceFlagBit4(true);
  Pending.Activate(false);
  Pending.SetInstanceFlagBit4(true);
  EffectBatch& Batch = *W.GroupBatch(3);
  ASSERT_EQ(Batch.PausedInstances.GetCount(), 1);
  ASSERT_EQ(Active.Instance->Id, 0);
  ASSERT_EQ(Pending.Instance->Id, 0);
  for (int32_t Frame = 0; Frame < 3; ++Frame) W.Effect.Tick();
  EXPECT_NE(Pending.Instance->Flags & InstancePendingSpawn, 0u);
  ASSERT_EQ(Batch.PendingSpawnInstances.GetCount(), 1);
  EXPECT_EQ(Batch.PendingSpawnInstances[0], Pending.Instance);
  EXPECT_EQ(W.Effect.ParticleCount(1), 0);
  EXPECT_TRUE(Batch.ActiveInstances.IsEmpty());
  Pending.SetInstanceFlagBit4(false);
  ASSERT_EQ(Batch.PausedInstances.GetCount(), 1) << "the paused active instance stays paused";
  EXPECT_EQ(Batch.PausedInstances[0], Active.Instance);
  EXPECT_NE(Active.Instance->Flags & InstancePaused, 0u);
  EXPECT_EQ(Batch.PendingSpawnInstances[0], Pending.Instance);
  W.Effect.Tick();
  EXPECT_EQ(Pending.Instance->Flags & InstancePendingSpawn, 0u) << "activated once resumed";
  EXPECT_EQ(Batch.ActiveInstances.GetCount(), 1);
}

// A solo batch keeps its instance whatever its tick group says, and ticks
// it on the caller's thread even with instance tick tasks on.
TEST(EffectBatchTick, ASoloBatchNeverMovesItsInstanceNorTicksItInTasks) {
  TickModeScope Settings(TickMode::TickInTasks);
  GroupedWorld W({2});
  EffectComponent& Component = *W.Effect.Components[0];
  Component.TickAlone = 1;
  Component.Activate(false);
  EffectInstance& Instance = *Component.Instance;
  EffectBatch* Solo = Instance.Batch;
  ASSERT_NE(Solo->Flags & BatchSolo, 0u);
  for (int32_t Frame = 0; Frame < 3; ++Frame) {
    Component.TickGroup = uint8_t(2 + 2 * (Frame % 2));
    TaskEventRef Completion = TaskEventRef::Adopt(TaskEvent::Create());
    Instance.ManualTick(FrameTime, &Completion);
    EXPECT_FALSE(Instance.IsTickInFlight()) << "ticked on the caller, frame " << Frame;
    EXPECT_EQ(W.Effect.ParticleCount(), 2 * Frame) << Frame;
    SignalTaskCompletion(Completion.Get(), TaskScheduler::GetCurrentThreadValue());
    EXPECT_EQ(Instance.Batch, Solo);
    EXPECT_EQ(Solo->ActiveInstances.GetCount(), 1);
    EXPECT_TRUE(Solo->TickGroupChanges.IsEmpty());
  }
  for (int32_t Group = 0; Group < 7; ++Group) EXPECT_EQ(W.GroupBatch(Group), nullptr) << Group;
}

// Five settled instances and three new ones: the spawn script writes rows 5
// to 7 (time 0), the update runs over rows 0 to 4 with the frame's delta
// time and over rows 5 to 7 with the small delta time of new rows.
TEST(EffectBatchTick, TheSpawnScriptRunsOverTheNewRowsAndTheUpdateOverAllWithTheSmallDeltaForNewOnes) {
  EffectWorld Effect(128.0f, 1.0e9f, 8, false);
  for (int32_t i = 0; i < 5; ++i) Effect.Components[size_t(i)]->Activate(false);
  for (int32_t Frame = 0; Frame < 3; ++Frame) Effect.Tick();
  for (int32_t i = 5; i < 8; ++i) Effect.Components[size_t(i)]->Activate(false);
  Effect.Tick();
  EffectBatch& Batch = *Effect.Instance(0)->Batch;
  ASSERT_EQ(Batch.ActiveInstances.GetCount(), 8);
  const ParticleDataBuffer& Rows = *Batch.SystemData.CurrentBuffer;
  ASSERT_EQ(Rows.NumInstances, 8);
  const float* Time = Rows.GetFloatRow(SystemTimeRow);
  // Settled rows: the small delta of their first pass, then 3 frames.
  const float Settled = OwnerMoveTolerance + 3.0f * FrameTime;
  for (int32_t Row = 0; Row < 8; ++Row) {
    EXPECT_EQ(Batch.ActiveInstances[Row]->Id, Row);
    const bool New = Row >= 5;
    EXPECT_NEAR(Time[Row], New ? OwnerMoveTolerance : Settled, 1e-6f) << Row;
    // The pending pass takes entries by the swap rule, so the order within
    // each part is not the activation order.
    const EffectInstance* Held = Batch.ActiveInstances[Row];
    int32_t Component = 0;
    while (Component < 8 && Effect.Instance(Component) != Held) ++Component;
    EXPECT_EQ(Component >= 5, New) << Row;
  }
}

TEST(EffectBatchTick, ASystemScriptThatCannotBindDisablesEveryInstanceOfThePass) {
  EffectWorld Effect(128.0f, 1.0e9f, 3);
  Effect.Tick();
  EffectBatch& Batch = *Effect.Instance(0)->Batch;
  // A provider list that no longer matches the script's.
  Batch.SystemUpdateContext.Parameters.ProviderObjects.Add(nullptr);
  Batch.SystemUpdateContext.Parameters.DirtyFlags |= StoreProvidersChanged;
  Effect.Tick();
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Effect.Instance(i)->GetExecutionState(), ExecutionState::Disabled) << i;
    EXPECT_EQ(Effect.ParticleCount(i), 0) << i;
  }
}

// The input copy writes each emitter's state into the rows the system
// scripts read: a script that passes the state through keeps what the
// emitter actually is, here an emitter turned Inactive between frames.
TEST(EffectBatchTick, TheSystemScriptsReadEachEmittersActualState) {
  // The update script of testing/effect_world.h with the emitter state read
  // (register 1 of slot 0) and written back unchanged.
  const char* PassThrough =
      "input r0, 0, 2\n"
      "input r1, 0, 3\n"
      "input r14, 0, 1\n"
      "input r2, 1, 0\n"
      "add r4, r1, p0\n"
      "mad r5, r2, p0, r0\n"
      "floor r6, r5\n"
      "sub r7, r5, r6\n"
      "f2i r8, r6\n"
      "outputindex r13, 0, -1\n"
      "output 0, 0, r13, 0\n"
      "output 0, 1, r13, r14\n"
      "output 0, 2, r13, r7\n"
      "output 0, 3, r13, r4\n"
      "output 0, 4, r13, 0.0\n"
      "output 0, 5, r13, 0.0\n"
      "output 0, 6, r13, r8\n"
      "output 0, 7, r13, 0\n";
  EffectWorld Effect(128.0f, 1.0e9f, 1, false);
  Effect.Builder.Asset->SystemUpdateScript =
      Effect.Builder.BuildScript(Effect.Builder.Asset, PassThrough, EffectScriptUsageSystemUpdate);
  ASSERT_TRUE(Effect.Builder.Errors.empty()) << Effect.Builder.Errors[0];
  Effect.Components[0]->Activate(false);
  for (int32_t Frame = 0; Frame < 3; ++Frame) Effect.Tick();
  EmitterRuntime& Emitter = *Effect.Emitter();
  ASSERT_EQ(Emitter.SpawnedTotal, 4);
  struct Step {
    ExecutionState Set;
    int32_t SpawnedAfter;
  };
  const Step Steps[] = {{ExecutionState::Inactive, 4}, {ExecutionState::Inactive, 4}, {ExecutionState::Active, 6}};
  for (const Step& S : Steps) {
    Emitter.SetExecutionStateDirect(uint32_t(S.Set));
    Effect.Tick();
    EXPECT_EQ(Emitter.GetExecutionState(), S.Set);
    EXPECT_EQ(Emitter.SpawnedTotal, S.SpawnedAfter);
    const EffectBatch& Batch = *Effect.Instance()->Batch;
    EXPECT_EQ(Batch.SystemData.CurrentBuffer->GetIntRow(1)[0], int32_t(S.Set)) << "the script's output";
  }
}

// The shared settings count the instances of their batches: moves between
// batches (a group that fell, a warm-up's solo batch and back) keep it.
TEST(EffectBatchTick, MovesBetweenBatchesKeepTheSharedInstanceCount) {
  EffectSharedSettings Settings;
  GroupedWorld W({4, 4});
  W.Effect.Builder.Asset->SharedSettings = &Settings;
  for (EffectComponent* Component : W.Effect.Components) Component->Activate(false);
  EXPECT_EQ(Settings.InstanceCount, 2);
  for (int32_t Frame = 0; Frame < 2; ++Frame) W.Effect.Tick();
  W.Effect.Components[0]->TickGroup = 2;
  W.Effect.Tick();
  ASSERT_EQ(W.Effect.Instance(0)->Batch, W.GroupBatch(2));
  EXPECT_EQ(Settings.InstanceCount, 2) << "after a move at the end of the frame";
  W.Effect.Builder.Asset->WarmupTickCount = 2;
  W.Effect.Instance(1)->Reset(ResetType::ResetAll);
  EXPECT_EQ(Settings.InstanceCount, 2) << "after a warm-up";
  W.Effect.Instance(0)->Deactivate(true);
  EXPECT_EQ(Settings.InstanceCount, 1);
  W.Effect.Builder.Asset->SharedSettings = nullptr;
  W.Effect.Instance(1)->Deactivate(true);
}

// A flush hands its instances on and empties the gathering list, which keeps
// its storage for the next flush of the pass.
TEST(EffectBatchFlush, AFlushEmptiesTheGatheredInstancesButKeepsTheirStorage) {
  EffectBatch Batch;
  EffectInstance Instances[6];
  for (EffectInstance& Instance : Instances) Batch.InstanceTickBatch.Add(&Instance);
  const int32_t Capacity = Batch.InstanceTickBatch.GetCapacity();
  ASSERT_GT(Capacity, 4) << "more than the inline room";
  TaskEvent* NoEvent = nullptr;
  EffectBatchTickContext Pass;
  EffectBatchTickContext::Construct(Pass, &Batch, nullptr, nullptr, 0.0f, 0, 0, NoEvent, false);
  Batch.FlushInstanceTicks(Pass);
  EXPECT_EQ(Batch.InstanceTickBatch.GetCount(), 0);
  EXPECT_EQ(Batch.InstanceTickBatch.GetCapacity(), Capacity);
}
