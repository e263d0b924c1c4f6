// An empty frame: Application::TickFrame with the built-in engine (no world
// context, no view), inline and with the render thread. The baseline is the
// render side's own part of a frame called directly (the five frame steps
// and a frame fence), so the ratio shows what the frame loop adds.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "core/diagnostics.h"
#include "host/startup/host_steps.h"
#include "host/render/render_frame.h"
#include "host/tasks/render_handoff.h"
#include "launch/application.h"

namespace {

long VoluntaryContextSwitches() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_nvcsw;
}

// Starts the application on the built-in configuration with the frame limit
// off, and shuts it down at the end.
class RunningApplication {
 public:
  explicit RunningApplication(bool WithRenderThread) {
    Console = GetGlobalLogSink().ReplaceConsoleSink(nullptr);
    ResetApplicationState();
    RenderThreadRequested = WithRenderThread;
    Application& App = ApplicationObject;
    Started = App.PreInitialize(u"") == 0 && App.Initialize(u"") == 0 && App.PostInitialize() == 0;
    FrameLimitEnabled = 0;
    App.TimeLimit = 0.0;
  }
  ~RunningApplication() {
    ApplicationObject.Shutdown();
    GetHostSteps().DestroyConfiguration();
    ResetApplicationState();
    RenderThreadRequested = false;
    GetGlobalLogSink().ReplaceConsoleSink(Console);
  }
  bool Started = false;

 private:
  LogSink* Console;
};

void EmptyFrame(benchmark::State& State, bool WithRenderThread) {
  RunningApplication Running(WithRenderThread);
  if (!Running.Started) {
    State.SkipWithError("start-up failed");
    return;
  }
  for (int i = 0; i < 100; ++i) ApplicationObject.TickFrame();  // warm the pools
  // Every blocking wait of a thread of the process is one voluntary context
  // switch: with a render thread, these are mostly its sleeps between the
  // frame's hand-offs (the main thread waits for the render side by
  // yielding, which counts none).
  const long SwitchesBefore = VoluntaryContextSwitches();
  for (auto _ : State) ApplicationObject.TickFrame();
  FlushRenderCommands();
  const long Switches = VoluntaryContextSwitches() - SwitchesBefore;
  State.SetItemsProcessed(State.iterations());
  State.counters["frames_per_second"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
  State.counters["blocking_waits_per_frame"] = double(Switches) / double(State.iterations());
}

void BM_EmptyFrameInline(benchmark::State& State) {
  EmptyFrame(State, false);
  State.SetLabel("baseline: BM_RenderSideStepsAlone");
}
void BM_EmptyFrameRenderThread(benchmark::State& State) {
  EmptyFrame(State, true);
  State.SetLabel("baseline: BM_EmptyFrameInline");
}

void BM_RenderSideStepsAlone(benchmark::State& State) {
  RenderFence* Previous = nullptr;
  for (auto _ : State) {
    RenderFrameStart(GetRenderFrameState());
    RenderFrameSecondStart();
    RenderFrameFlag();
    RenderFrameFinish(GetSecondRenderFrameState());
    RenderFence* Fence = RenderFence::Create();
    RenderFence::Begin(Fence, 0);
    CompleteRenderFence(Previous);
    Previous = Fence;
    RenderFrameEnd();
  }
  CompleteRenderFence(Previous);
  State.SetItemsProcessed(State.iterations());
}

}  // namespace

BENCHMARK(BM_RenderSideStepsAlone);
BENCHMARK(BM_EmptyFrameInline);
BENCHMARK(BM_EmptyFrameRenderThread)->UseRealTime();

BENCHMARK_MAIN();
