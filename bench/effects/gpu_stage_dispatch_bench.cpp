// One frame's stage dispatch of 1,000 queued single-emitter records (the
// last stage, one ordinal batch) against appending the same commands
// directly to a command list (the stream the dispatch recorded, submitted
// onto a fresh list with its memory); see README.md. Each run also reports
// the general-heap allocations of one frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "effects/render/gpu_stage_machinery.h"
#include "effects/render/testing/compiled_script_program.h"
#include "effects/render/testing/gpu_stage_records.h"
#include "effects/runtime/gpu_tick_record.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/platform_features_override.h"

namespace {

// Two benchmarks share one StageScene type, whose constructor queues 1,000 records and whose Frame
// dispatches them into a command list. RunStageDispatch times Frame itself. RunDirectAppend builds
// the same scene, runs it for a few frames, takes the views out of its emitters and times
// RecordDirect, which appends a fixed sequence of commands to a separate list. Both report the
// size of their command list, so a change to the dispatcher's output shows up as two "commands"
// counters that no longer agree.
constexpr int32_t RecordCount = 1000;

// The two resource entries exist only with WithBlocks set, so the variant without blocks measures
// a program that has no such parameters, not one whose blocks are left empty.
ShaderParameterMap BenchProgramParameters(bool WithBlocks) {
  ShaderParameterMap Map;
  AddParticleBufferParameters(Map);
  Map.AddValue(u"SimStart", 0, 16, 4);
  Map.AddValue(u"EmitterTickCounter", 0, 32, 4);
  Map.AddValue(u"UpdateStartInstance", 0, 48, 32);
  Map.AddValue(u"DispatchThreadIdBounds", 0, 160, 4);
  Map.AddValue(u"ParticleDataHalfStride", 0, 224, 4);
  Map.AddValue(u"RandomSeed", 0, 240, 4);
  if (WithBlocks) {
    Map.AddResource(u"GlobalParameters", 4, 1);
    Map.AddResource(u"ExternalParameters", 5, 1);
  }
  return Map;
}

// 1,000 instances, one GPU emitter each, their records queued once (a stage
// keeps them queued, so every iteration dispatches the same frame).
struct StageScene {
  // Member order matters here: members are destroyed in reverse, so the dispatcher goes before the
  // emitters its queued records were built from, and the emitters go before the program they were
  // constructed with.
  ScopedPlatformFeatures Features;
  CompiledScriptProgram Program;
  std::vector<std::unique_ptr<StageEmitter>> Emitters;
  GpuSimulationDispatcher Dispatcher{StandInFeatureLevel, PlatformCodeStandIn};
  GpuCommandList Commands;
  SharedResourceHandle FrameBlock;

  explicit StageScene(bool WithBlocks) : Program(BenchProgramParameters(WithBlocks)) {
    Features.SetSwitches(1, 1, 1);
    InitializeGpuDevice();
    // These settings are globals, not members, so every scene assigns them again before its
    // dispatcher is installed and used.
    GpuEarlyStagesEnabled = 0;
    GpuTickBatchingEnabled = 1;
    GpuMaxIdleFrames = -1;
    InstallGpuRenderSide(Dispatcher);
    // Room for 4,000 counts is requested before any record is queued, outside the timed loops.
    Dispatcher.Counters.EnsureCapacity(Commands, 4 * RecordCount, 0);
    FrameBlock = GpuDeviceInstance->CreateUniformBuffer("frame", 16);
    for (int32_t i = 0; i < RecordCount; ++i) {
      Emitters.push_back(std::make_unique<StageEmitter>(Program, false, -1, 3));
      Emitters.back()->Set.CurrentBuffer->NumInstances = 200;
      // Ids run from 1 to 1000, so each record has its own and none is zero. The builder lives for
      // one pass of the loop, which is why its record is moved into the dispatcher.
      RecordBuilder Builder(uint64_t(i + 1), {Emitters.back().get()}, false, false);
      Builder.Item().SpawnBlock.SpawnTotal = 2;
      Dispatcher.QueueTickRecord(std::move(Builder.Record));
    }
  }
  void Frame() {
    // The reset comes first, so after any call the list holds exactly one frame. The "commands"
    // counter, read after the timed loop, relies on this.
    Commands.Reset();
    Dispatcher.DispatchStage(Commands, &FrameBlock, 2);
    Dispatcher.Counters.FinishCountPass();
  }
};

void RunStageDispatch(benchmark::State& State, bool WithBlocks) {
  StageScene Scene(WithBlocks);
  // Six untimed frames run first, so the allocation count below describes the seventh frame and
  // leaves out one-time growth in the earlier ones.
  for (int32_t Warm = 0; Warm < 6; ++Warm) Scene.Frame();
  int64_t Allocations = 0;
  {
    // The inner braces end the counter's life before the timed loop starts, so its result has to
    // be copied to a variable outside them.
    CountingAllocator Counter;
    Scene.Frame();
    Allocations = Counter.Allocations();
  }
  for (auto _ : State) {
    Scene.Frame();
    benchmark::DoNotOptimize(Scene.Commands.GetCommands().GetData());
  }
  State.counters["commands"] = double(Scene.Commands.GetCommands().GetCount());
  State.counters["heap_allocs_per_frame"] = double(Allocations);
  State.SetItemsProcessed(State.iterations() * RecordCount);
}

// The baseline: the commands of the same frame appended straight to a
// command list through the same recording calls, every view, block and
// value known in advance.
struct DirectEmitter {
  // Input and Output are plain pointers that this struct doesn't own. RunDirectAppend sets both to
  // the write view of the emitter's current buffer, and its scene outlives the list of emitters.
  const GpuWritableView* Input;
  const GpuWritableView* Output;
  SharedResourceHandle InputView;
  SharedResourceHandle OutputRead;
  SharedResourceHandle OutputWrite;
  // Both handles stay null when the program has no blocks, and RecordDirect then skips the
  // binding.
  SharedResourceHandle Blocks[2];
  int32_t Values[12];
};

// The order of calls and the parameter indices are written out by hand. If the dispatcher records
// its commands in another order or binds other parameters, this function has to change too, or the
// two timings no longer cover the same work.
void RecordDirect(GpuCommandList& List, const ScriptComputeProgram& Program, const std::vector<DirectEmitter>& Emitters,
                  const GpuReadWriteBuffer& Counts, const SharedResourceHandle& Frame, const uint8_t* Constants) {
  const GpuWritableView* CountView = GetGpuResource<GpuWritableView>(Counts.WriteView);
  List.BeginEvent(u"GpuParticleSim");
  List.BeginSection(1);
  for (const DirectEmitter& E : Emitters) {
    List.TransitionViews(&E.Input, 1, 0, 3);
    List.TransitionViews(&E.Output, 1, 2, 3);
    List.SetComputeProgram(&Program);
    GpuCommandList::SetShaderParameterScalar(List, &Program, Program.Constants[0], &E.Values[0], 0);
    GpuCommandList::BindShaderParameterBuffer(Program.Slots[11], List, &Program, Frame);
    GpuCommandList::BindShaderResourceView(Program.Resources[0], List, &Program, E.InputView);
    GpuCommandList::SetShaderParameterScalar(List, &Program, Program.Constants[12], &E.Values[1], 0);
    GpuCommandList::BindShaderBuffer(Program.Pairs[0], List, &Program, E.OutputRead, E.OutputWrite);
    GpuCommandList::SetShaderParameterScalar(List, &Program, Program.Constants[13], &E.Values[2], 0);
    // The count buffer is shared by all emitters, yet it is transitioned and bound again for each
    // one, which adds to the command count per emitter.
    List.TransitionViews(&CountView, 1, 3, 3);
    GpuCommandList::BindShaderBuffer(Program.Pairs[2], List, &Program, Counts.ReadView, Counts.WriteView);
    GpuCommandList::SetShaderParameterScalar(List, &Program, Program.Values[0], &E.Values[3], 0);
    GpuCommandList::SetShaderParameterScalar(List, &Program, Program.Values[1], &E.Values[4], 0);
    GpuCommandList::SetShaderParameterScalar(List, &Program, Program.Constants[1], &E.Values[5], 0);
    GpuCommandList::SetShaderParameterBytes(List, &Program, Program.Constants[2], Constants, 32);
    GpuCommandList::SetShaderParameterScalar(List, &Program, Program.Constants[9], &E.Values[6], 0);
    GpuCommandList::SetShaderParameterScalar(List, &Program, Program.Constants[11], &E.Values[7], 0);
    for (int32_t b = 0; b < 2; ++b) {
      // Block 0 goes to slot 0 and block 1 to slot 6.
      if (E.Blocks[b]) GpuCommandList::BindShaderParameterBuffer(Program.Slots[b == 0 ? 0 : 6], List, &Program, E.Blocks[b]);
    }
    // The group count is a literal, so changing the 200 instances or 2 spawns in StageScene
    // doesn't alter it.
    DispatchComputeProgram(List, &Program, 7, 1, 1);
    GpuCommandList::UnbindShaderWritableBuffer(Program.Pairs[0], List, &Program);
    GpuCommandList::UnbindShaderWritableBuffer(Program.Pairs[2], List, &Program);
  }
  // One call transitions 1,001 views: 1,000 outputs and the count view. The vector is built on
  // every call, so its allocations are part of the baseline's time.
  std::vector<const GpuWritableView*> Final;
  for (const DirectEmitter& E : Emitters) Final.push_back(E.Output);
  Final.push_back(CountView);
  List.TransitionViews(Final.data(), int32_t(Final.size()), 0, 1);
  List.EndSection(1);
  List.EndEvent();
}

void RunDirectAppend(benchmark::State& State, bool WithBlocks) {
  StageScene Scene(WithBlocks);
  // Views and the count buffer are read only after these frames, so the baseline uses the
  // resources the dispatch has left in place.
  for (int32_t Warm = 0; Warm < 6; ++Warm) Scene.Frame();
  std::vector<DirectEmitter> Emitters;
  for (const auto& Emitter : Scene.Emitters) {
    const ParticleDataBuffer& Out = *Emitter->Set.CurrentBuffer;
    DirectEmitter E{};
    E.Input = GetGpuResource<GpuWritableView>(Out.GpuFloatData.WriteView);
    E.Output = E.Input;
    E.InputView = Out.GpuFloatData.ReadView;
    E.OutputRead = Out.GpuFloatData.ReadView;
    E.OutputWrite = Out.GpuFloatData.WriteView;
    if (WithBlocks) {
      // Blocks are created once here, 2,000 in all, so their creation isn't in the baseline's
      // timing.
      E.Blocks[0] = GpuDeviceInstance->CreateUniformBuffer("b0", 16);
      E.Blocks[1] = GpuDeviceInstance->CreateUniformBuffer("b3", 32);
    }
    for (int32_t v = 0; v < 12; ++v) E.Values[v] = v;
    Emitters.push_back(E);
  }
  const uint8_t Constants[32] = {};
  GpuCommandList Direct;
  const ScriptComputeProgram& Program = *Scene.Program.Program();
  for (auto _ : State) {
    Direct.Reset();
    RecordDirect(Direct, Program, Emitters, Scene.Dispatcher.Counters.CountBuffer, Scene.FrameBlock, Constants);
    benchmark::DoNotOptimize(Direct.GetCommands().GetData());
  }
  State.counters["commands"] = double(Direct.GetCommands().GetCount());
  State.SetItemsProcessed(State.iterations() * RecordCount);
}

void BM_StageDispatch(benchmark::State& State) { RunStageDispatch(State, State.range(0) != 0); }
void BM_DirectAppend(benchmark::State& State) { RunDirectAppend(State, State.range(0) != 0); }
// Argument 1: the program binds two tick blocks (made per record and frame);
// 0: none.
BENCHMARK(BM_StageDispatch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectAppend)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
