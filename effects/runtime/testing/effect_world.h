#pragma once
// A world of effect components for tests: an effect asset built in memory
// (system spawn and update scripts, one CPU emitter "Emitter"), components
// in a world made by World::Create whose registry comes from the
// world-created handler, frames of 1/64 s run by World::Tick, and the tick
// settings of the four tick modes (with a worker pool for the task modes).
//
// The system update script asks every frame for N x dt particles plus the
// fraction carried from the frame before (N: the user parameter
// User.SpawnRate) and turns the emitter Inactive from frame User.StopFrame
// on; particles age by the delta time and die at 0.5 s.
#include <cmath>
#include <cstring>
#include <vector>

#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/scene_effect_registry.h"
#include "effects/runtime/testing/effect_asset_builder.h"
#include "host/tasks/task_scheduler.h"
#include "host/world/engine_object.h"
#include "host/world/world.h"

inline constexpr float FrameTime = 1.0f / 64.0f;

// System data: instance state, emitter state, the carried fraction, the
// simulated time, the emitter's spawn request. Registers in that order:
// 0, 1, 2, 3, then the request's floats 4, 5 and ints 6 (Count), 7.
inline NamedArraySetRecord TestSystemLayout() {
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
inline NamedArraySetRecord TestInputLayout(const char16_t* Name) {
  return TestLayoutBuilder(Name)
      .Add(u"User.SpawnRate", TestFloatType(), 1, 0)
      .Add(u"User.StopFrame", TestFloatType(), 1, 0)
      .Record;
}

inline constexpr const char* TestSystemSpawnText =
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
// robust against the rounding of the summed time); 40 frames later, when
// its last particles have died, the instance completes.
inline constexpr const char* TestSystemUpdateText =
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
    "add r14, r10, 40.0\n"
    "cmpge r15, r9, r14\n"
    "select r16, r15, 3, 0\n"
    "outputindex r13, 0, -1\n"
    "output 0, 0, r13, r16\n"
    "output 0, 1, r13, r12\n"
    "output 0, 2, r13, r7\n"
    "output 0, 3, r13, r4\n"
    "output 0, 4, r13, 0.0\n"
    "output 0, 5, r13, 0.0\n"
    "output 0, 6, r13, r8\n"
    "output 0, 7, r13, 0\n";

// Particles: one float row, the age.
inline constexpr const char* TestParticleSpawnText =
    "outputindex r0, 0, -1\n"
    "output 0, 0, r0, 0.0\n";
inline constexpr const char* TestParticleUpdateText =
    "input r0, 0, 0\n"
    "add r1, r0, p0\n"
    "cmplt r2, r1, 0.5\n"
    "outputindex r3, 0, r2\n"
    "output 0, 0, r3, r1\n";

// The tick settings: inline; instance ticks in worker tasks; the batch's
// group in a worker task with inline instance ticks; both.
enum class TickMode { Inline, TickInTasks, FinalizeInTask, TickAndFinalizeInTasks };
inline constexpr TickMode AllTickModes[] = {TickMode::Inline, TickMode::TickInTasks, TickMode::FinalizeInTask,
                                     TickMode::TickAndFinalizeInTasks};
inline const char* ModeName(TickMode Mode) {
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

// The tick settings of a mode for the scope's lifetime, with a pool of
// Workers threads for the task modes.
class TickModeScope {
 public:
  explicit TickModeScope(TickMode Mode, int32_t Workers = 3)
      : SavedTasks(EffectTickInTasksSetting), SavedFinalize(EffectFinalizeInTaskSetting) {
    EffectTickInTasksSetting = Mode == TickMode::TickInTasks || Mode == TickMode::TickAndFinalizeInTasks ? 1 : 0;
    EffectFinalizeInTaskSetting = Mode == TickMode::FinalizeInTask || Mode == TickMode::TickAndFinalizeInTasks ? 1 : 0;
    if (Mode != TickMode::Inline) Pool = GetTaskScheduler().CreateThreadPool(TaskThreadAny, Workers, 0x40000, 5);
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
    Builder.SetSystemScripts(TestSystemSpawnText, TestSystemUpdateText, TestSystemLayout(), TestInputLayout(u"SpawnInputs"),
                             TestInputLayout(u"UpdateInputs"));
    Builder.AddEmitter(u"Emitter", TestParticleSpawnText, TestParticleUpdateText,
                       TestLayoutBuilder(u"Particles").Add(u"Age", TestFloatType(), 1, 0).Record);
    Builder.AddUserFloat(u"User.SpawnRate", SpawnRate);
    Builder.AddUserFloat(u"User.StopFrame", StopFrame);
    RegisterSceneEffectRegistryHandlers();
    // The world is a context of the running engine (made here when there is
    // none), so that script-facing calls resolve it.
    if (!GetEngineObject()) {
      Engine = ConstructObject<EngineObject>(GetDefaultObjectOwner());
      SetObjectHeld(Engine, true);
      SetEngineObject(Engine);
    }
    Context = &GetEngineObject()->CreateWorldContext(WorldTypeGame);
    Scene = Context->GetWorld();
    for (int32_t i = 0; i < Count; ++i) {
      EffectComponent* Component = ConstructObject<EffectComponent>(Scene);
      Component->Asset = Builder.Asset;
      Component->AutoActivate = false;
      Component->RegisterWithWorld(Scene);
      if (ActivateNow) Component->Activate(false);
      Components.push_back(Component);
    }
  }
  ~EffectWorld() {
    GetEngineObject()->DestroyWorldContext(*Context);
    if (Engine) {
      SetEngineObject(nullptr);
      SetObjectHeld(Engine, false);
      Engine->MarkForDisposal();
    }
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
  EngineObject* Engine = nullptr;  // the engine made for this world, if any
  WorldContext* Context = nullptr;
  World* Scene = nullptr;
  std::vector<EffectComponent*> Components;
};
