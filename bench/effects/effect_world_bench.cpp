// Frames of a world of effect components; see README.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "effects/runtime/testing/effect_world.h"

namespace {

constexpr int32_t ComponentCount = 1000;
constexpr int32_t WarmFrames = 40;  // past the particles' 32-frame life

// System data: the instance state, three emitter states, the carry and the
// time, three spawn requests. Registers: 0 to 3 the states, 4 carry, 5 time,
// then 4 per request (floats, then Count and Parameter0): 6..9, 10..13,
// 14..17.
NamedArraySetRecord ThreeEmitterSystemLayout() {
  return TestLayoutBuilder(u"SystemData")
      .Add(u"System.ExecutionState", TestIntType(), 0, 1)
      .Add(u"E1.ExecutionState", TestIntType(), 0, 1)
      .Add(u"E2.ExecutionState", TestIntType(), 0, 1)
      .Add(u"E3.ExecutionState", TestIntType(), 0, 1)
      .Add(u"System.SpawnCarry", TestFloatType(), 1, 0)
      .Add(u"System.Time", TestFloatType(), 1, 0)
      .Add(u"E1.SpawnRequest", TestSpawnRequestType(), 2, 2)
      .Add(u"E2.SpawnRequest", TestSpawnRequestType(), 2, 2)
      .Add(u"E3.SpawnRequest", TestSpawnRequestType(), 2, 2)
      .Record;
}

constexpr const char* ThreeEmitterSpawnText =
    "outputindex r0, 0, -1\n"
    "output 0, 0, r0, 0\n"
    "output 0, 1, r0, 0\n"
    "output 0, 2, r0, 0\n"
    "output 0, 3, r0, 0\n"
    "output 0, 4, r0, 0.0\n"
    "output 0, 5, r0, 0.0\n"
    "output 0, 8, r0, 0\n"
    "output 0, 12, r0, 0\n"
    "output 0, 16, r0, 0\n";

// N x dt + carry particles for each emitter (N the user parameter).
constexpr const char* ThreeEmitterUpdateText =
    "input r0, 0, 4\n"
    "input r1, 0, 5\n"
    "input r2, 1, 0\n"
    "add r3, r1, p0\n"
    "mad r4, r2, p0, r0\n"
    "floor r5, r4\n"
    "sub r6, r4, r5\n"
    "f2i r7, r5\n"
    "outputindex r8, 0, -1\n"
    "output 0, 0, r8, 0\n"
    "output 0, 1, r8, 0\n"
    "output 0, 2, r8, 0\n"
    "output 0, 3, r8, 0\n"
    "output 0, 4, r8, r6\n"
    "output 0, 5, r8, r3\n"
    "output 0, 8, r8, r7\n"
    "output 0, 12, r8, r7\n"
    "output 0, 16, r8, r7\n";

// Particles: age and a height that rises with it; ten ops each script.
constexpr const char* TenOpParticleSpawnText =
    "mov r0, 0.0\n"
    "mov r1, 0.5\n"
    "mul r2, r1, 2.0\n"
    "add r3, r2, -1.0\n"
    "max r4, r3, 0.0\n"
    "add r5, r1, r4\n"
    "min r6, r5, 10.0\n"
    "outputindex r7, 0, -1\n"
    "output 0, 0, r7, r0\n"
    "output 0, 1, r7, r6\n";
constexpr const char* TenOpParticleUpdateText =
    "input r0, 0, 0\n"
    "input r1, 0, 1\n"
    "add r2, r0, p0\n"
    "mul r3, p0, 2.0\n"
    "add r4, r1, r3\n"
    "min r5, r4, 100.0\n"
    "cmplt r6, r2, 0.5\n"
    "outputindex r7, 0, r6\n"
    "output 0, 0, r7, r2\n"
    "output 0, 1, r7, r5\n";

// 1,000 components of a three-emitter effect; each emitter spawns 200 a
// second and keeps them 0.5 s: 100 live particles at 64 frames a second.
// The asset has shared settings whose entry culls by distance every frame;
// the viewer stands where no component is culled.
struct BenchWorld {
  EffectSharedSettings Settings;
  TestEffectAssetBuilder Builder;
  World* Scene = nullptr;
  explicit BenchWorld(bool WithCulling) {
    Builder.SetSystemScripts(ThreeEmitterSpawnText, ThreeEmitterUpdateText, ThreeEmitterSystemLayout(),
                             TestInputLayout(u"SpawnInputs"), TestInputLayout(u"UpdateInputs"));
    for (const char16_t* Name : {u"E1", u"E2", u"E3"}) {
      Builder.AddEmitter(Name, TenOpParticleSpawnText, TenOpParticleUpdateText,
                         TestLayoutBuilder(u"Particles")
                             .Add(u"Age", TestFloatType(), 1, 0)
                             .Add(u"Height", TestFloatType(), 1, 0)
                             .Record);
    }
    Builder.AddUserFloat(u"User.SpawnRate", 200.0f);
    Builder.AddUserFloat(u"User.StopFrame", 1.0e9f);
    if (!Builder.Errors.empty()) {
      std::fprintf(stderr, "script: %s\n", Builder.Errors[0].c_str());
      std::abort();
    }
    if (WithCulling) {
      Settings.UpdateMode = 4;
      Settings.CullReaction = 2;
      Builder.Asset->SharedSettings = &Settings;
      Builder.Asset->CullSettings.CullFlags = CullByDistance;
      Builder.Asset->CullSettings.MaxCullDistance = 1.0e6f;
    }
    RegisterSceneEffectRegistryHandlers();
    Scene = World::Create(nullptr, WorldTypeGame);
    Scene->GetViewLocations().Add({0.0f, 0.0f, 0.0f});
    for (int32_t i = 0; i < ComponentCount; ++i) {
      EffectComponent* Component = ConstructObject<EffectComponent>(Scene);
      Component->Asset = Builder.Asset;
      Component->SetWorldLocation({float(i % 40) * 10.0f, float(i / 40) * 10.0f, 0.0f});
      Component->RegisterWithWorld(Scene);
      Component->Activate(false);
    }
    for (int32_t Frame = 0; Frame < WarmFrames; ++Frame) Scene->Tick(FrameTime);
  }
  ~BenchWorld() {
    Scene->Destroy();
    Builder.Asset->SharedSettings = nullptr;
    UnregisterSceneEffectRegistryHandlers();
  }
  SceneEffectRegistry& Registry() { return *FindSceneEffectRegistry(Scene); }
  int32_t LiveParticles() {
    int32_t Total = 0;
    for (int32_t Group = 0; Group < TickGroupCount; ++Group) {
      for (auto& Pair : Registry().GroupBatches[Group]) {
        for (EffectInstance* Instance : Pair.Value->ActiveInstances) {
          for (EmitterRuntimeRef& Runtime : Instance->EmitterRuntimes) {
            const ParticleDataBuffer* Buffer = Runtime->DataSet ? Runtime->DataSet->CurrentBuffer : nullptr;
            Total += Buffer ? Buffer->NumInstances : 0;
          }
        }
      }
    }
    return Total;
  }
};

// The tick modes of BM_EffectWorldFrame's argument.
constexpr TickMode FrameModes[] = {TickMode::Inline, TickMode::TickAndFinalizeInTasks, TickMode::TickInTasks};

void ReportFrame(benchmark::State& State, BenchWorld& W) {
  const int32_t Live = W.LiveParticles();
  State.counters["particles"] = double(Live);
  State.counters["cores"] = double(GetUsableProcessorCount());
  if (Live < ComponentCount * 3 * 90) State.SkipWithError("fewer live particles than the steady ~100 per emitter");
}

// One frame of the seven groups: World::Tick, inline or with instance
// ticks and the group in tasks.
void BM_EffectWorldFrame(benchmark::State& State) {
  const int32_t Mode = int32_t(State.range(0));
  // One worker per core the process may use.
  TickModeScope Settings(FrameModes[Mode], GetUsableProcessorCount());
  BenchWorld W(false);
  for (auto _ : State) {
    W.Scene->Tick(FrameTime);
    // With the group inline the world's tick does not wait for the pass's
    // tasks: the frame ends when they are done.
    if (FrameModes[Mode] == TickMode::TickInTasks) {
      for (auto& Pair : W.Registry().GroupBatches[0]) Pair.Value->WaitForInstanceTicks();
    }
  }
  ReportFrame(State, W);
  State.SetLabel(Mode == 0 ? "inline" : Mode == 1 ? "TickInTasks+FinalizeInTask" : "TickInTasks");
}
// The fastest repetition as well: on a shared machine it is the one least
// disturbed by other work.
double Fastest(const std::vector<double>& Values) { return *std::min_element(Values.begin(), Values.end()); }
BENCHMARK(BM_EffectWorldFrame)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Fastest);

// The registry's frame (viewers, 1,000 registered components culled by
// distance every frame, the groups' bookkeeping, the frame end) with the
// batch ticks in it, against the batch ticks alone; inline.
void BM_RegistryFrame(benchmark::State& State) {
  TickModeScope Settings(TickMode::Inline);
  BenchWorld W(true);
  SceneEffectRegistry& Registry = W.Registry();
  for (auto _ : State) {
    TaskEventRef Completion = TaskEventRef::Adopt(TaskEvent::Create());
    for (int32_t Group = 0; Group < TickGroupCount; ++Group) Registry.Tick(Group, FrameTime, &Completion);
    SignalTaskCompletion(Completion.Get(), TaskScheduler::GetCurrentThreadValue());
    Registry.EndFrame(FrameTime);
  }
  ReportFrame(State, W);
  State.counters["registered"] = double(Registry.FindEntry(&W.Settings)->Components.GetCount());
}
BENCHMARK(BM_RegistryFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatchTicksAlone(benchmark::State& State) {
  TickModeScope Settings(TickMode::Inline);
  BenchWorld W(true);
  DynArray<EffectBatch*> Batches;
  for (int32_t Group = 0; Group < TickGroupCount; ++Group) {
    for (auto& Pair : W.Registry().GroupBatches[Group]) Batches.Add(Pair.Value.Get());
  }
  for (auto _ : State) {
    for (EffectBatch* Batch : Batches) Batch->Tick(FrameTime, nullptr);
  }
  ReportFrame(State, W);
}
BENCHMARK(BM_BatchTicksAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The registry's frame taken apart in one world: its own steps (the frame's
// start with viewers and culling, the groups' provider stores, the frame
// end) timed apart from its batch ticks, each frame, so that both run with
// the caches as the frame leaves them. The iteration time is the whole
// frame; the counters give both parts (medians) and the registry's share of
// the batch ticks.
void BM_RegistryOwnWork(benchmark::State& State) {
  TickModeScope Settings(TickMode::Inline);
  BenchWorld W(true);
  SceneEffectRegistry& Registry = W.Registry();
  std::vector<double> OwnTimes, BatchTimes;
  using Clock = std::chrono::steady_clock;
  auto Seconds = [](Clock::duration Span) { return std::chrono::duration<double>(Span).count(); };
  for (auto _ : State) {
    TaskEventRef Completion = TaskEventRef::Adopt(TaskEvent::Create());
    Clock::duration Own{}, Batches{};
    for (int32_t Group = 0; Group < TickGroupCount; ++Group) {
      const auto Start = Clock::now();
      if (Group == 0) Registry.BeginFrame();
      Registry.ProviderStore.Tick(Group, FrameTime);
      const auto Middle = Clock::now();
      Registry.TickGroupBatches(Group, FrameTime, &Completion);
      Own += Middle - Start;
      Batches += Clock::now() - Middle;
    }
    SignalTaskCompletion(Completion.Get(), TaskScheduler::GetCurrentThreadValue());
    const auto EndStart = Clock::now();
    Registry.EndFrame(FrameTime);
    Own += Clock::now() - EndStart;
    OwnTimes.push_back(Seconds(Own));
    BatchTimes.push_back(Seconds(Batches));
    State.SetIterationTime(OwnTimes.back() + BatchTimes.back());
  }
  auto Median = [](std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0.0 : Values[Values.size() / 2];
  };
  const double OwnMedian = Median(OwnTimes);
  const double BatchMedian = Median(BatchTimes);
  State.counters["own_ms"] = OwnMedian * 1e3;
  State.counters["batch_ms"] = BatchMedian * 1e3;
  State.counters["share_pct"] = BatchMedian > 0 ? OwnMedian / BatchMedian * 100.0 : 0.0;
  ReportFrame(State, W);
}
BENCHMARK(BM_RegistryOwnWork)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
