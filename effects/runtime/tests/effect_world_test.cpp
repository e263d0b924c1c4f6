// One effect end to end in a world: an effect asset built in memory (system
// spawn and update scripts, one CPU emitter), an effect component in a world
// made by World::Create whose registry comes from the world-created
// handler, and frames run by World::Tick through the registry's tick hooks.
// The system update script asks every frame for N x dt particles plus the
// fraction carried from the frame before; particles age by the delta time
// and die at 0.5 s.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/scene_effect_registry.h"
#include "effects/runtime/testing/effect_asset_builder.h"
#include "host/host_time.h"
#include "host/task_scheduler.h"
#include "host/world.h"

namespace {

constexpr float FrameTime = 1.0f / 64.0f;

// System data: instance state, emitter state, the carried fraction, the
// simulated time, the emitter's spawn request. Registers in that order:
// 0, 1, 2, 3, then the request's floats 4, 5 and ints 6 (Count), 7.
NamedArraySetRecord SystemLayout() {
  return TestLayoutBuilder(u"SystemData")
      .Add(u"System.ExecutionState", TestIntType(), 0, 1)
      .Add(u"Emitter.ExecutionState", TestIntType(), 0, 1)
      .Add(u"System.SpawnCarry", TestFloatType(), 1, 0)
      .Add(u"System.Time", TestFloatType(), 1, 0)
      .Add(u"Emitter.SpawnRequest", TestSpawnRequestType(), 2, 2)
      .Record;
}

// The inputs: the spawn rate N and the first frame with the emitter
// inactive, both user parameters.
NamedArraySetRecord InputLayout(const char16_t* Name) {
  return TestLayoutBuilder(Name)
      .Add(u"User.SpawnRate", TestFloatType(), 1, 0)
      .Add(u"User.StopFrame", TestFloatType(), 1, 0)
      .Record;
}

constexpr const char* SystemSpawnText =
    "outputindex r0, 0, -1\n"
    "output 0, 0, r0, 0\n"    // instance Active
    "output 0, 1, r0, 0\n"    // emitter Active
    "output 0, 2, r0, 0.0\n"  // nothing carried
    "output 0, 3, r0, 0.0\n"  // time 0
    "output 0, 4, r0, 0.0\n"
    "output 0, 5, r0, 0.0\n"
    "output 0, 6, r0, 0\n"  // no particles requested
    "output 0, 7, r0, 0\n";

// want = N * dt + carry; request floor(want), carry the rest. The emitter
// turns Inactive once time * 64 reaches StopFrame - 0.5 (the frame number,
// robust against the rounding of the summed time).
constexpr const char* SystemUpdateText =
    "input r0, 0, 2\n"
    "input r1, 0, 3\n"
    "input r2, 1, 0\n"
    "input r3, 1, 1\n"
    "add r4, r1, p0\n"
    "mad r5, r2, p0, r0\n"
    "floor r6, r5\n"
    "sub r7, r5, r6\n"
    "f2i r8, r6\n"
    "mul r9, r4, 64.0\n"
    "sub r10, r3, 0.5\n"
    "cmpge r11, r9, r10\n"
    "select r12, r11, 1, 0\n"
    "outputindex r13, 0, -1\n"
    "output 0, 0, r13, 0\n"
    "output 0, 1, r13, r12\n"
    "output 0, 2, r13, r7\n"
    "output 0, 3, r13, r4\n"
    "output 0, 4, r13, 0.0\n"
    "output 0, 5, r13, 0.0\n"
    "output 0, 6, r13, r8\n"
    "output 0, 7, r13, 0\n";

// Particles: one float row, the age.
constexpr const char* ParticleSpawnText =
    "outputindex r0, 0, -1\n"
    "output 0, 0, r0, 0.0\n";
constexpr const char* ParticleUpdateText =
    "input r0, 0, 0\n"
    "add r1, r0, p0\n"
    "cmplt r2, r1, 0.5\n"
    "outputindex r3, 0, r2\n"
    "output 0, 0, r3, r1\n";

// The tick settings: inline; instance ticks in worker tasks; the batch's
// group in a worker task with inline instance ticks; both.
enum class TickMode { Inline, TickInTasks, FinalizeInTask, TickAndFinalizeInTasks };
constexpr TickMode AllTickModes[] = {TickMode::Inline, TickMode::TickInTasks, TickMode::FinalizeInTask,
                                     TickMode::TickAndFinalizeInTasks};
const char* ModeName(TickMode Mode) {
  switch (Mode) {
    case TickMode::Inline:
      return "inline";
    case TickMode::TickInTasks:
      return "TickInTasks";
    case TickMode::FinalizeInTask:
      return "FinalizeInTask";
    default:
      return "TickInTasks and FinalizeInTask";
  }
}

// The tick settings of a mode for the scope's lifetime, with a worker pool
// for the task modes.
class TickModeScope {
 public:
  explicit TickModeScope(TickMode Mode)
      : SavedTasks(EffectTickInTasksSetting), SavedFinalize(EffectFinalizeInTaskSetting) {
    EffectTickInTasksSetting = Mode == TickMode::TickInTasks || Mode == TickMode::TickAndFinalizeInTasks ? 1 : 0;
    EffectFinalizeInTaskSetting = Mode == TickMode::FinalizeInTask || Mode == TickMode::TickAndFinalizeInTasks ? 1 : 0;
    if (Mode != TickMode::Inline) Pool = GetTaskScheduler().CreateThreadPool(TaskThreadAny, 3, 0x40000, 5);
  }
  ~TickModeScope() {
    if (Pool) GetTaskScheduler().DestroyThreadPool(Pool);
    EffectTickInTasksSetting = SavedTasks;
    EffectFinalizeInTaskSetting = SavedFinalize;
  }
  TickModeScope(const TickModeScope&) = delete;
  TickModeScope& operator=(const TickModeScope&) = delete;

 private:
  int32_t SavedTasks;
  int32_t SavedFinalize;
  ThreadPool* Pool = nullptr;
};

// A world with Count effect components of one asset spawning SpawnRate
// particles a second until StopFrame.
class EffectWorld {
 public:
  EffectWorld(float SpawnRate, float StopFrame, int32_t Count = 1, bool ActivateNow = true) {
    Builder.SetSystemScripts(SystemSpawnText, SystemUpdateText, SystemLayout(), InputLayout(u"SpawnInputs"),
                             InputLayout(u"UpdateInputs"));
    Builder.AddEmitter(u"Emitter", ParticleSpawnText, ParticleUpdateText,
                       TestLayoutBuilder(u"Particles").Add(u"Age", TestFloatType(), 1, 0).Record);
    Builder.AddUserFloat(u"User.SpawnRate", SpawnRate);
    Builder.AddUserFloat(u"User.StopFrame", StopFrame);
    RegisterSceneEffectRegistryHandlers();
    Scene = World::Create(nullptr, WorldTypeGame);
    for (int32_t i = 0; i < Count; ++i) {
      EffectComponent* Component = ConstructObject<EffectComponent>(Scene);
      Component->Asset = Builder.Asset;
      Component->RegisterWithWorld(Scene);
      if (ActivateNow) Component->Activate(false);
      Components.push_back(Component);
    }
  }
  ~EffectWorld() {
    Scene->Destroy();
    UnregisterSceneEffectRegistryHandlers();
  }
  EffectWorld(const EffectWorld&) = delete;
  EffectWorld& operator=(const EffectWorld&) = delete;

  EffectInstance* Instance(int32_t Index = 0) const { return Components[size_t(Index)]->Instance; }
  EmitterRuntime* Emitter(int32_t Index = 0) const {
    EffectInstance* Effect = Instance(Index);
    return Effect && !Effect->EmitterRuntimes.IsEmpty() ? Effect->EmitterRuntimes[0].Get() : nullptr;
  }
  int32_t ParticleCount(int32_t Index = 0) const {
    EmitterRuntime* Runtime = Emitter(Index);
    const ParticleDataBuffer* Buffer = Runtime && Runtime->DataSet ? Runtime->DataSet->CurrentBuffer : nullptr;
    return Buffer ? Buffer->NumInstances : 0;
  }
  // The particles' ages in frames (age x 64), each -1 when not a whole
  // number of frames.
  std::vector<int32_t> AgesInFrames(int32_t Index = 0) const {
    std::vector<int32_t> Frames;
    const int32_t Count = ParticleCount(Index);
    if (Count == 0) return Frames;
    const float* Ages = Emitter(Index)->DataSet->CurrentBuffer->GetFloatRow(0);
    for (int32_t i = 0; i < Count; ++i) {
      const float Scaled = Ages[i] * 64.0f;
      Frames.push_back(Scaled == std::floor(Scaled) ? int32_t(Scaled) : -1);
    }
    return Frames;
  }
  // With instance ticks in tasks but the group inline, the world's tick
  // does not wait for the pass's tasks; the frame is read once the batches
  // are settled.
  void Tick() {
    Scene->Tick(FrameTime);
    if (EffectTickInTasksSetting == 0 || EffectFinalizeInTaskSetting != 0) return;
    for (EffectComponent* Component : Components) {
      if (Component->Instance && Component->Instance->Batch) Component->Instance->Batch->WaitForInstanceTicks();
    }
  }

  TestEffectAssetBuilder Builder;
  World* Scene = nullptr;
  std::vector<EffectComponent*> Components;
};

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
