// One effect end to end in a world (testing/effect_world.h): frames run by
// World::Tick through the registry's tick hooks, inline and in tasks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "effects/runtime/effect_tasks.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/testing/effect_world.h"
#include "host/render/platform_features.h"
#include "host/startup/host_time.h"
#include "host/tasks/render_handoff.h"
#include "platform/thread.h"

namespace {

// The expected count after frame k (frame 1 being the first that spawns).
struct RoadCase {
  const char* Name;
  float SpawnRate;
  float StopFrame;  // first frame with the emitter inactive
  int32_t (*Expected)(int32_t Frame, int32_t Stop);
  bool TwoOfEachAge;  // N = 128: each age m/64 held by exactly two particles
};

int32_t TwoPerFrame(int32_t k, int32_t) { return 2 * (k < 32 ? k : 32); }
int32_t HundredPerSecond(int32_t k, int32_t) { return k < 32 ? 100 * k / 64 : 100 * k / 64 - 100 * (k - 32) / 64; }
int32_t StoppedAt40(int32_t k, int32_t Stop) {
  if (k < Stop) return TwoPerFrame(k, Stop);
  return k >= Stop + 31 ? 0 : 2 * (Stop + 31 - k);
}

}  // namespace

// The instance is made active before the first World::Tick, so the first
// tick's batch pass activates it: the system spawn script and the update
// with the small delta time of a new row, which asks for no particle. The
// second World::Tick is frame 1, the first that spawns.
TEST(EffectRoad, ParticlesSpawnAgeAndDieFrameByFrameInEveryTickMode) {
  const RoadCase Cases[] = {
      {"N = 128", 128.0f, 1.0e9f, TwoPerFrame, true},
      {"N = 100", 100.0f, 1.0e9f, HundredPerSecond, false},
      {"N = 128, inactive from frame 40", 128.0f, 40.0f, StoppedAt40, true},
  };
  for (TickMode Mode : AllTickModes) {
    TickModeScope Settings(Mode);
    for (const RoadCase& C : Cases) {
      SCOPED_TRACE(testing::Message() << C.Name << ", " << ModeName(Mode));
      EffectWorld Effect(C.SpawnRate, C.StopFrame);
      ASSERT_TRUE(Effect.Builder.Errors.empty()) << Effect.Builder.Errors[0];
      ASSERT_NE(FindSceneEffectRegistry(Effect.Scene), nullptr) << "the world-created handler made the registry";
      ASSERT_NE(Effect.Instance(), nullptr);
      ASSERT_NE(Effect.Emitter(), nullptr);
      Effect.Tick();
      ASSERT_EQ(Effect.Instance()->GetExecutionState(), ExecutionState::Active);
      EXPECT_EQ(Effect.Emitter()->SpawnedTotal, 0) << "the activating pass spawns nothing";
      EXPECT_EQ(Effect.ParticleCount(), 0);
      const int32_t Stop = int32_t(C.StopFrame < 1.0e6f ? C.StopFrame : 1.0e6f);
      for (int32_t k = 1; k <= 100; ++k) {
        Effect.Tick();
        const int32_t Expected = C.Expected(k, Stop);
        ASSERT_EQ(Effect.ParticleCount(), Expected) << "after frame " << k;
        const int32_t Spawning = k < Stop ? k : Stop - 1;
        const EmitterRuntime* Runtime = Effect.Emitter();
        ASSERT_TRUE(Runtime || Expected == 0) << "only a finished effect may have let its emitter go, frame " << k;
        if (!Runtime) continue;
        if (C.TwoOfEachAge) {
          EXPECT_EQ(Runtime->SpawnedTotal, 2 * Spawning) << k;
          std::map<int32_t, int32_t> Holders;
          for (int32_t Age : Effect.AgesInFrames()) ++Holders[Age];
          const int32_t Oldest = k - Spawning + (Expected / 2) - 1;  // in frames
          const int32_t Youngest = k - Spawning;
          std::map<int32_t, int32_t> Wanted;
          for (int32_t m = Youngest; m <= Oldest; ++m) Wanted[m] = 2;
          EXPECT_EQ(Holders, Wanted) << "after frame " << k;
        } else {
          EXPECT_EQ(Runtime->SpawnedTotal, 100 * k / 64) << k;
        }
      }
    }
  }
}

namespace {

// What one frame leaves: per component, the instance and emitter states and
// the particles' ages bit for bit.
struct WorldFrame {
  std::vector<int32_t> InstanceStates;
  std::vector<int32_t> EmitterStates;
  std::vector<std::vector<uint32_t>> AgeBits;
  friend bool operator==(const WorldFrame&, const WorldFrame&) = default;
};

// Six components of one asset, the i-th activated before frame i, ticked
// for 20 frames; the emitter goes inactive in each instance's 12th frame.
std::vector<WorldFrame> RunStaggeredWorld(TickMode Mode) {
  TickModeScope Settings(Mode);
  EffectWorld Effect(100.0f, 12.0f, 6, false);
  std::vector<WorldFrame> Frames;
  for (int32_t Frame = 0; Frame < 20; ++Frame) {
    if (Frame < 6) Effect.Components[size_t(Frame)]->Activate(false);
    Effect.Tick();
    WorldFrame Record;
    for (int32_t i = 0; i < 6; ++i) {
      const EffectInstance* Instance = Effect.Instance(i);
      const EmitterRuntime* Runtime = Effect.Emitter(i);
      Record.InstanceStates.push_back(Instance ? int32_t(Instance->GetExecutionState()) : -1);
      Record.EmitterStates.push_back(Runtime ? int32_t(Runtime->GetExecutionState()) : -1);
      std::vector<uint32_t> Bits;
      const int32_t Count = Effect.ParticleCount(i);
      for (int32_t p = 0; p < Count; ++p) {
        uint32_t Word;
        std::memcpy(&Word, Runtime->DataSet->CurrentBuffer->GetFloatRow(0) + p, 4);
        Bits.push_back(Word);
      }
      Record.AgeBits.push_back(std::move(Bits));
    }
    Frames.push_back(std::move(Record));
  }
  return Frames;
}

// Every scene made while the effects handlers are registered gets its GPU
// simulation dispatcher, with the render side installed when one is set,
// and the dispatcher goes with the scene (a leak fails under the address
// sanitizer).
TEST(EffectWorldScene, EveryNewSceneGetsItsOwnDispatcher) {
  static int32_t Installed = 0;
  void (*Saved)(GpuSimulationDispatcher&) = GpuSimulationDispatcher::InstallRenderSide;
  GpuSimulationDispatcher::InstallRenderSide = [](GpuSimulationDispatcher&) { ++Installed; };
  Installed = 0;
  {
    EffectWorld First(0.0f, 1.0f, 1, false);
    EffectWorld Second(0.0f, 1.0f, 1, false);
    const InternedName& Name = GpuSimulationDispatcher::InterfaceName();
    auto* A = static_cast<GpuSimulationDispatcher*>(First.Scene->GetScene()->QueryInterface(Name));
    auto* B = static_cast<GpuSimulationDispatcher*>(Second.Scene->GetScene()->QueryInterface(Name));
    ASSERT_NE(A, nullptr);
    ASSERT_NE(B, nullptr);
    EXPECT_NE(A, B);
    EXPECT_EQ(Installed, 2);
    EXPECT_EQ(A->QueryInterface(Name), A);
    EXPECT_EQ(A->QueryInterface(InternedName(u"SomethingElse")), nullptr);
    EXPECT_EQ(A->FeatureLevel, StandInFeatureLevel);
    EXPECT_EQ(A->PlatformCode, FeatureLevelPlatform(StandInFeatureLevel));
  }
  GpuSimulationDispatcher::InstallRenderSide = Saved;
  // Without the handlers no factory runs.
  World* Bare = World::Create(nullptr, WorldTypeGame, true);
  ASSERT_NE(Bare, nullptr);
  EXPECT_EQ(Bare->GetScene()->QueryInterface(GpuSimulationDispatcher::InterfaceName()), nullptr);
  Bare->Destroy();
  SetObjectHeld(Bare, false);
  Bare->MarkForDisposal();
}

}  // namespace

TEST(EffectWorldTickModes, InlineAndTaskTicksLeaveTheSameParticlesAndStates) {
  const std::vector<WorldFrame> Inline = RunStaggeredWorld(TickMode::Inline);
  ASSERT_EQ(Inline.size(), 20u);
  EXPECT_EQ(Inline[19].AgeBits[0].size(), 100u * 11u / 64u) << "the first effect spawned for 11 frames";
  for (TickMode Mode : AllTickModes) {
    if (Mode == TickMode::Inline) continue;
    const std::vector<WorldFrame> Tasks = RunStaggeredWorld(Mode);
    for (size_t Frame = 0; Frame < Inline.size(); ++Frame) {
      EXPECT_TRUE(Tasks[Frame] == Inline[Frame]) << ModeName(Mode) << ", frame " << Frame;
    }
  }
}

// A main-thread operation on an instance whose tick runs in a worker task
// settles that tick first: it waits for it and finalises the instance.
TEST(EffectWorldTickModes, AnOperationOnAnInstanceInFlightWaitsAndFinalisesFirst) {
  TickModeScope Settings(TickMode::TickInTasks);
  EffectWorld Effect(128.0f, 1.0e9f, 8);
  for (int32_t Frame = 0; Frame < 3; ++Frame) Effect.Tick();  // frames 1 and 2: four particles each
  EffectBatch* Batch = Effect.Instance(0)->Batch;
  ASSERT_NE(Batch, nullptr);
  ASSERT_EQ(Batch->ActiveInstances.GetCount(), 8);
  TaskEventRef Completion = TaskEventRef::Adopt(TaskEvent::Create());
  Batch->Tick(FrameTime, &Completion);  // frame 3
  // The instance tick tasks start once the caller's completion fires.
  SignalTaskCompletion(Completion.Get(), TaskScheduler::GetCurrentThreadValue());
  for (int32_t i = 0; i < 8; ++i) {
    EffectInstance* Instance = Effect.Instance(i);
    Instance->Deactivate(false);
    EXPECT_FALSE(Instance->IsTickInFlight()) << i;
    EXPECT_EQ(Effect.ParticleCount(i), 6) << "the tick of frame 3 is whole, instance " << i;
    EXPECT_EQ(Effect.Emitter(i)->SpawnedTotal, 6) << i;
    EXPECT_EQ(Instance->RequestedState, ExecutionState::Inactive) << i;
  }
  Batch->WaitForInstanceTicks();
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(Effect.ParticleCount(i), 6) << "finalised once, instance " << i;
}

// Instance tick tasks of a pass wait for the caller's completion: nothing of
// frame 3 runs before it fires.
TEST(EffectWorldTickModes, InstanceTickTasksStartOnlyOnceTheCallersCompletionFires) {
  TickModeScope Settings(TickMode::TickInTasks);
  EffectWorld Effect(128.0f, 1.0e9f, 8);
  for (int32_t Frame = 0; Frame < 3; ++Frame) Effect.Tick();
  EffectBatch* Batch = Effect.Instance(0)->Batch;
  TaskEventRef Completion = TaskEventRef::Adopt(TaskEvent::Create());
  Batch->Tick(FrameTime, &Completion);
  SleepSeconds(0.02);
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(Effect.Instance(i)->IsTickInFlight()) << i;
    EXPECT_EQ(Effect.ParticleCount(i), 4) << "frame 3 has not run, instance " << i;
  }
  SignalTaskCompletion(Completion.Get(), TaskScheduler::GetCurrentThreadValue());
  Batch->WaitForInstanceTicks();
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(Effect.ParticleCount(i), 6) << i;
}

// A pass hands its instances to the dispatch every set count of them and
// once more for the rest; with finalisation in tasks each handover leaves
// one finalise task behind, run on the main thread once the pass's event
// fires.
TEST(EffectWorldTickModes, InstanceTicksAreHandedOverEverySetCountOfInstances) {
  struct Case {
    int32_t PerTask;
    int32_t Handovers;
  };
  const Case Cases[] = {{4, 3}, {5, 2}, {3, 4}, {1, 10}, {10, 1}, {16, 1}, {0, 1}};
  const int32_t Saved = EffectInstancesPerTaskSetting;
  EffectWorld Effect(128.0f, 1.0e9f, 10);
  for (int32_t Frame = 0; Frame < 2; ++Frame) Effect.Tick();
  EffectBatch& Batch = *Effect.Instance()->Batch;
  ASSERT_EQ(Batch.ActiveInstances.GetCount(), 10);
  const int32_t ThisThread = TaskScheduler::GetCurrentThreadValue();
  for (const Case& C : Cases) {
    EffectInstancesPerTaskSetting = C.PerTask;
    TaskEvent* Event = TaskEvent::Create();
    TaskEventList FollowUps;
    {
      EffectBatchTickContext Pass;
      EffectBatchTickContext::Construct(Pass, &Batch, &Batch.ActiveInstances, &Batch.SystemData, FrameTime, 0, 0, Event,
                                        true);
      Pass.FinalizeInTask = 1;
      Pass.TickInTasks = 0;
      Pass.FollowUpEvents = &FollowUps;
      Batch.RunInstanceGroup(Pass);
    }
    EXPECT_EQ(FollowUps.GetCount(), C.Handovers) << "per task " << C.PerTask;
    EXPECT_EQ(GetTaskScheduler().ProcessThreadQueue(TaskThreadMain), 0) << "the finalise tasks wait for the event";
    SignalTaskCompletion(Event, ThisThread);
    EXPECT_EQ(GetTaskScheduler().ProcessThreadQueue(TaskThreadMain), C.Handovers) << "per task " << C.PerTask;
    EXPECT_EQ(GetTaskScheduler().ProcessThreadQueue(TaskThreadMain), 0) << "per task " << C.PerTask;
    ReleaseTaskEvents(FollowUps);
    Event->ReleaseReference();
  }
  EffectInstancesPerTaskSetting = Saved;
}

// With instance ticks in tasks and the group inline, a world's tick returns
// with the pass's finalise tasks still queued on the main thread; a world
// destroyed right then settles them before its instances go, so none is
// left to run on a deleted instance.
TEST(EffectWorldTickModes, AWorldDestroyedRightAfterAFrameLeavesNoFinaliseTaskBehind) {
  TickModeScope Settings(TickMode::TickInTasks);
  {
    EffectWorld Effect(128.0f, 1.0e9f, 8);
    Effect.Tick();
    Effect.Tick();
    Effect.Scene->Tick(FrameTime);  // not settled
  }
  EXPECT_EQ(GetTaskScheduler().ProcessThreadQueue(TaskThreadMain), 0);
}

// Without a worker pool, instance tick tasks go to the main thread's queue;
// a main-thread operation that settles such an instance runs that queue
// while it waits, or it would wait for ever.
TEST(EffectWorldTickModes, SettlingATickQueuedOnTheWaitingThreadRunsItThere) {
  const int32_t SavedTasks = EffectTickInTasksSetting, SavedFinalize = EffectFinalizeInTaskSetting;
  EffectTickInTasksSetting = 1;
  EffectFinalizeInTaskSetting = 0;
  {
    EffectWorld Effect(128.0f, 1.0e9f, 2);
    ASSERT_EQ(GetTaskScheduler().GetWorkerCount(), 0);
    for (int32_t Frame = 0; Frame < 2; ++Frame) {
      Effect.Tick();
      Effect.Instance()->Batch->WaitForInstanceTicks();
    }
    EffectBatch& Batch = *Effect.Instance()->Batch;
    TaskEventRef Completion = TaskEventRef::Adopt(TaskEvent::Create());
    Batch.Tick(FrameTime, &Completion);
    SignalTaskCompletion(Completion.Get(), TaskScheduler::GetCurrentThreadValue());
    ASSERT_TRUE(Effect.Instance(0)->IsTickInFlight()) << "its tick task waits in the main thread's queue";
    Effect.Instance(0)->Deactivate(false);
    EXPECT_FALSE(Effect.Instance(0)->IsTickInFlight());
    EXPECT_EQ(Effect.ParticleCount(0), 4);
    Batch.WaitForInstanceTicks();
    EXPECT_EQ(Effect.ParticleCount(1), 4);
  }
  EffectTickInTasksSetting = SavedTasks;
  EffectFinalizeInTaskSetting = SavedFinalize;
}

// The buffers of a GPU-simulated set belong to the render side, which
// commits them while the game side ticks: the game side reads the count the
// render side published, which is always one it committed.
TEST(EffectRoadGpuLiveCount, TheGameSideReadsThePublishedCountWhileTheRenderSideCommits) {
  NamedArraySetRecord Layout = TestLayoutBuilder(u"GpuSet").Add(u"Age", TestFloatType(), 1, 0).SimulateOnGpu().Record;
  ParticleDataSet Set(Layout);
  ASSERT_NE(Set.GpuSimulation, 0);
  Set.ResetBuffers();
  constexpr int32_t Commits = 2000;
  std::atomic<bool> Done{false};
  std::thread RenderSide([&] {
    for (int32_t Count = 1; Count <= Commits; ++Count) {
      ParticleDataBuffer* Output = Set.BeginWriteBuffer(true);
      Output->NumInstances = Count;
      Set.EndWriteBuffer(true);
    }
    Done.store(true);
  });
  int32_t Last = 0;
  bool Ordered = true;
  while (!Done.load()) {
    const int32_t Now = Set.GetLiveCount();
    Ordered = Ordered && Now >= Last && Now <= Commits;
    Last = Now;
  }
  RenderSide.join();
  EXPECT_TRUE(Ordered) << "a count read was not one the render side committed, or went back";
  EXPECT_EQ(Set.GetLiveCount(), Commits);
  // A set simulated on the processor reads its current buffer.
  ParticleDataSet Processor(TestLayoutBuilder(u"CpuSet").Add(u"Age", TestFloatType(), 1, 0).Record);
  Processor.ResetBuffers();
  Processor.BeginWriteBuffer(true)->NumInstances = 5;
  Processor.EndWriteBuffer(true);
  Processor.CurrentBuffer->NumInstances = 3;
  EXPECT_EQ(Processor.GetLiveCount(), 3);
}

// The world's render-update queue is game-thread state: an instance is
// queued for the frame end when its tick is handed out (on the game thread),
// and the frame end completes the tick before it takes the snapshots. A
// tick finished on a worker leaves the queue alone.
TEST(EffectWorldTickModes, AnInstanceIsQueuedForTheFrameEndOnTheGameThreadNotByAWorkerFinishingItsTick) {
  const uint32_t SavedMain = MainThreadId.load();
  const bool SavedSet = MainThreadIdIsSet.load();
  MainThreadId.store(GetCurrentThreadId());
  MainThreadIdIsSet.store(true);
  {
    EffectWorld Effect(128.0f, 1.0e9f, 1, false);
    EffectComponent* Component = Effect.Components[0];
    Component->Activate(false);
    EffectInstance* Instance = Component->GetEffectInstance();
    ASSERT_NE(Instance, nullptr);
    Effect.Scene->RunEndOfFrameRenderUpdate();  // what the activation queued
    ASSERT_FALSE(Component->IsQueuedForRenderUpdate());

    Instance->PreTick(1.0f / 64.0f);
    ASSERT_TRUE(Instance->IsTickInFlight());
    EXPECT_TRUE(Component->IsQueuedForRenderUpdate()) << "queued when the tick is handed out";
    // The mark is cleared again so that a mark by the worker would show.
    Component->ClearRenderStateFlags(RenderStateDynamicDataDirty);
    std::thread Worker([Instance] {
      Instance->Tick();
      Instance->FinalizeTick();
    });
    Worker.join();
    EXPECT_EQ(Instance->Flags & InstanceFinalizePending, 0u) << "the worker finished the tick";
    EXPECT_EQ(Component->GetRenderStateFlags() & RenderStateDynamicDataDirty, 0u)
        << "the worker left the component's render-update state alone";
    EXPECT_TRUE(Component->IsQueuedForRenderUpdate()) << "still queued for the frame end";
    Component->ReleaseInstance();
  }
  MainThreadId.store(SavedMain);
  MainThreadIdIsSet.store(SavedSet);
}
