// The render side of a stage dispatch read back from the command list and
// the particle buffers: the counts a batch prepares, the parameter blocks a
// record gets, the staged path with its providers, and the identifier
// tables.
#include "effects/render/gpu_stage_machinery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "effects/render/fallback_gpu_resources.h"
#include "effects/render/particle_buffer_binding.h"
#include "effects/render/testing/compiled_script_program.h"
#include "effects/render/testing/gpu_stage_records.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/gpu_tick_record.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/provider_dispatch_context.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/testing/gpu_command_reading.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "host/render/render_frame.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/platform_features_override.h"

namespace {

// Value n of group 6 at buffer 0, offset 16 n; the count slots at buffer 1.
ShaderParameterMap StageProgramParameters(bool BindsIdTables) {
  static constexpr const char16_t* Constants[14] = {
      u"SimStart", u"EmitterTickCounter", u"UpdateStartInstance", u"NumSpawnedInstances",
      u"CopyInstancesBeforeStart", u"SimulationStageIndex", u"SimulationStageIterationIndex",
      u"SimulationStageNormalizedIterationIndex", u"DispatchThreadIdToLinear", u"DispatchThreadIdBounds",
      u"DispatchThreadIdShift", u"ParticleDataStride", u"ParticleDataHalfStride", u"RandomSeed"};
  ShaderParameterMap Map;
  for (int32_t n = 1; n <= 14; ++n) Map.AddValue(Constants[n - 1], 0, uint16_t(16 * n), 4);
  AddParticleBufferParameters(Map);
  Map.AddResource(u"GlobalParameters", 4, 1);     // block 0
  Map.AddResource(u"ExternalParameters", 5, 1);   // block 3
  Map.AddResource(u"SystemParamsD", 6, 1);        // block 3, previous values
  if (BindsIdTables) {
    Map.AddResource(u"IdToIndexTable", 7, 1);
    Map.AddResource(u"RWFreeIdList", 8, 1);
  }
  return Map;
}

int32_t StageValueAt(const GpuCommandList& List, int32_t Buffer, int32_t Offset, int32_t Occurrence) {
  int32_t Seen = 0;
  for (const GpuCommand& Command : List.GetCommands()) {
    const auto* Set = std::get_if<GpuSetParameterValueCommand>(&Command);
    if (!Set || Set->BufferIndex != Buffer || Set->ByteOffset != Offset) continue;
    if (Seen++ != Occurrence) continue;
    int32_t Value;
    std::memcpy(&Value, List.GetValueBytes(Set->ValueOffset), 4);
    return Value;
  }
  return -999;
}

std::vector<uint32_t> DispatchedGroups(const GpuCommandList& List) {
  std::vector<uint32_t> Groups;
  for (const GpuCommand& Command : List.GetCommands()) {
    if (const auto* Dispatch = std::get_if<GpuDispatchCommand>(&Command)) Groups.push_back(Dispatch->GroupsX);
  }
  return Groups;
}

struct StageFixture : ::testing::Test {
  ScopedPlatformFeatures Features;
  int32_t SavedEarly = GpuEarlyStagesEnabled;
  int32_t SavedBatching = GpuTickBatchingEnabled;
  int32_t SavedHint = GpuStagesPerSubmitHint;
  int32_t SavedIdle = GpuMaxIdleFrames;
  GpuSimulationDispatcher Dispatcher{StandInFeatureLevel, PlatformCodeStandIn};
  GpuCommandList Commands;

  StageFixture() {
    Features.SetSwitches(1, 1, 1);
    InitializeGpuDevice();
    GpuEarlyStagesEnabled = 0;  // every record runs in stage 2
    GpuTickBatchingEnabled = 1;
    GpuStagesPerSubmitHint = 0;
    GpuMaxIdleFrames = -1;
    InstallGpuRenderSide(Dispatcher);
    Dispatcher.Counters.EnsureCapacity(Commands, 16, 0);
    Commands.Reset();
  }
  ~StageFixture() override {
    GpuEarlyStagesEnabled = SavedEarly;
    GpuTickBatchingEnabled = SavedBatching;
    GpuStagesPerSubmitHint = SavedHint;
    GpuMaxIdleFrames = SavedIdle;
  }
  GpuTickRecord& Queue(RecordBuilder& Builder) {
    EXPECT_TRUE(Dispatcher.QueueTickRecord(std::move(Builder.Record)));
    return Dispatcher.GetQueued(Dispatcher.GetQueuedCount() - 1);
  }
};

using GpuStagePreparation = StageFixture;

TEST_F(GpuStagePreparation, BatchCountsAndCountSlotsFollowTheTick) {
  struct Case {
    const char* Label;
    int32_t InputCount;
    int32_t Capacity;
    int32_t SpawnA, SpawnB;
    bool Reset;
    bool InputHasSlot;
    int32_t HeldSlot;
    uint32_t Final, Spawned, Allocation;
    int32_t ReadSlot;  // -2: the input's slot
  };
  const Case Cases[] = {
      // 10 held, room for 12, 5 spawned: capped at 12, 2 of them new.
      {"capped by the capacity", 10, 12, 5, 0, false, true, -1, 12, 2, 13, -2},
      {"both spawn counts add", 4, -1, 3, 2, false, true, -1, 9, 5, 10, -2},
      {"a reset tick counts from zero", 10, -1, 0, 5, true, true, -1, 5, 5, 6, -2},
      {"an input without a slot reads the held one", 10, -1, 0, 5, true, false, 7, 5, 5, 6, 7},
      {"nothing held and no slot: none", 0, -1, 0, 0, false, false, -1, 0, 0, 1, -1},
  };
  CompiledScriptProgram Program(StageProgramParameters(false));
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    StageEmitter Emitter(Program, false, C.Capacity);
    ParticleDataBuffer* Input = Emitter.Set.CurrentBuffer;
    Input->NumInstances = C.InputCount;
    Input->GpuCountSlot = C.InputHasSlot ? Dispatcher.Counters.AcquireSlot() : -1;
    const int32_t InputSlot = Input->GpuCountSlot;
    Emitter.Context.DispatcherIndex = C.HeldSlot;
    RecordBuilder Builder(1, {&Emitter}, C.Reset);
    Builder.Item().SpawnBlock.EventSpawnTotal = C.SpawnA;
    Builder.Item().SpawnBlock.SpawnTotal = C.SpawnB;
    GpuTickRecord& Record = Queue(Builder);
    Commands.Reset();
    Dispatcher.DispatchStage(Commands, nullptr, 2);

    const GpuIterationSlot& Entry = Record.Items()[0].IterationSlots[0];
    ParticleDataBuffer* Output = Emitter.Set.CurrentBuffer;
    EXPECT_EQ(Entry.Input, Input);
    EXPECT_EQ(Entry.Output, Output);
    ASSERT_NE(Output, Input) << "the output became the current buffer";
    EXPECT_EQ(uint32_t(Output->NumInstances), C.Final);
    EXPECT_EQ(Output->GpuSpawnedCount, C.Spawned);
    EXPECT_EQ(Output->NumInstancesAllocated, C.Allocation);
    EXPECT_NE(Output->GpuCountSlot, -1);
    EXPECT_EQ(Entry.WriteCountSlot, Output->GpuCountSlot);
    EXPECT_EQ(Entry.ReadCountSlot, C.ReadSlot == -2 ? InputSlot : C.ReadSlot);
    EXPECT_EQ(Emitter.Context.ReadBuffer, Output) << "the frame's last tick is published";
    // Threads = the output's count (one group of 32 up to 32 of them); the
    // reset tick reads no count slot in its first stage.
    EXPECT_EQ(DispatchedGroups(Commands), C.Final == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{1});
    if (C.Final != 0) {
      EXPECT_EQ(StageValueAt(Commands, 1, 0, 0), C.Reset ? -1 : Entry.ReadCountSlot);
      EXPECT_EQ(StageValueAt(Commands, 0, 16 * 8, 0), int32_t(C.Spawned)) << "value 8: spawned";
    }
    Dispatcher.ReleaseTickRecords();
    Dispatcher.ReleaseCountSlots(&Emitter.Context, &Emitter.Set);
  }
}

using GpuStageParameterBlocks = StageFixture;

TEST_F(GpuStageParameterBlocks, BlocksThatAProgramBindsAreMadeInTheirOrder) {
  // The program binds block 0, block 3 and block 3's previous values. A
  // record of two items with previous values holds (2 x 2 + 3) x 2 entries:
  // per set blocks 0, 1, 2, then block 3 of each item, then block 4 of each.
  struct Case {
    const char* Label;
    bool Staged;
    uint32_t Usage;  // of every block made
  };
  const Case Cases[] = {
      {"made for one dispatch", false, GpuBufferUsage::UniformBuffer | GpuBufferUsage::Volatile},
      {"a staged emitter keeps them", true, GpuBufferUsage::UniformBuffer | GpuBufferUsage::Static},
  };
  CompiledScriptProgram Program(StageProgramParameters(false));
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    StageEmitter A(Program, false);
    A.Context.DoubleBuffered = 1;
    RecordBuilder Builder(1, {&A});
    Builder.Item().UsesStageList = C.Staged ? 1 : 0;
    std::memset(Builder.Record.GlobalParameters, 0x11, 16);
    std::memset(Builder.Item().EmitterParameters, 0x33, 32);
    std::memset(Builder.Item().EmitterParameters + 32, 0x44, 32);
    GpuTickRecord& Record = Queue(Builder);
    Dispatcher.Stages->BuildParameterBlocks(Dispatcher, Record);
    const DynArray<SharedResourceHandle>& Blocks = Record.ParameterBlocks.Buffers;
    ASSERT_EQ(Blocks.GetCount(), (2 * 1 + 3) * 2);
    std::vector<int32_t> Made;
    for (int32_t i = 0; i < Blocks.GetCount(); ++i) {
      if (Blocks[i]) Made.push_back(i);
    }
    // Current set: 0 (block 0), 3 (block 3); previous set (from 5): 8.
    EXPECT_EQ(Made, (std::vector<int32_t>{0, 3, 8}));
    const GpuBuffer* Global = GetGpuResource<GpuBuffer>(Blocks[0]);
    const GpuBuffer* Emitter = GetGpuResource<GpuBuffer>(Blocks[3]);
    const GpuBuffer* Previous = GetGpuResource<GpuBuffer>(Blocks[8]);
    ASSERT_TRUE(Global && Emitter && Previous);
    EXPECT_EQ(Global->Size, 16u);
    EXPECT_EQ(Global->Memory[0], 0x11);
    EXPECT_EQ(Global->LayoutKey, Dispatcher.Descriptors[0].FoldedKey);
    EXPECT_EQ(Emitter->Size, 32u);
    EXPECT_EQ(Emitter->Memory[0], 0x33);
    EXPECT_EQ(Previous->Memory[0], 0x44) << "the previous set holds the previous values";
    for (const GpuBuffer* Block : {Global, Emitter, Previous}) EXPECT_EQ(Block->Usage, C.Usage);
    // The dispatch binds each block at its slot, the previous values too.
    Commands.Reset();
    Dispatcher.DispatchStage(Commands, nullptr, 2);
    std::vector<int32_t> Slots;
    for (const GpuCommand& Command : Commands.GetCommands()) {
      if (const auto* Bind = std::get_if<GpuSetParameterBufferCommand>(&Command)) Slots.push_back(Bind->Slot);
    }
    EXPECT_TRUE(Slots.empty()) << "no particles, no dispatch, nothing bound";
    Dispatcher.ReleaseTickRecords();
  }
}

// A provider's render proxy that writes its hooks down.
struct LoggingProxy final : ProviderRenderProxy {
  std::vector<std::string>* Log = nullptr;
  void Note(const char* What, const ProviderDispatchContext& Context) {
    Log->push_back(std::string(What) + " " + std::to_string(Context.StageIndex) +
                   (Context.IsIterationSource ? " source" : "") + (Context.InstanceId == 9 ? "" : " wrong owner"));
  }
  void PrepareDispatch(GpuCommandList&, const ProviderDispatchContext& Context) override { Note("prepare", Context); }
  void BeforeStage(GpuCommandList&, const ProviderDispatchContext& Context) override { Note("before", Context); }
  void AfterStage(GpuCommandList&, const ProviderDispatchContext& Context) override { Note("after", Context); }
  bool IsIterationSourceForStage(int32_t Stage) const override { return Stage == 1; }
};

using GpuEmitterStages = StageFixture;

TEST_F(GpuEmitterStages, StagesRunByTickKindWithTheProvidersAroundThem) {
  // Three stages; stage 1 iterates over the provider's 40 elements and runs
  // only in reset ticks; a submit hint after every second stage.
  struct Case {
    const char* Label;
    bool Reset;
    std::vector<int32_t> Stages;  // value 11 of each dispatch
    std::vector<uint32_t> Groups;
    std::vector<std::string> Hooks;
  };
  const std::vector<Case> Cases = {
      {"reset tick", true, {0, 1, 2}, {1, 2, 1},
       {"prepare 0", "before 0", "after 0", "before 1 source", "after 1 source", "before 2", "after 2"}},
      {"normal tick", false, {0, 2}, {1, 1}, {"before 0", "after 0", "before 2", "after 2"}},
  };
  GpuStagesPerSubmitHint = 2;
  CompiledScriptProgram Program(StageProgramParameters(false));
  ScriptComputeProgram& Compiled = *Program.Program();
  FunctionProvider* Provider = ConstructObject<FunctionProvider>(GetDefaultObjectOwner());
  alignas(16) uint8_t ParameterObject[64] = {};
  Compiled.ProviderParameters.Add(ProviderParameterRecord{Provider, uintptr_t(ParameterObject)});
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    std::vector<std::string> Log;
    LoggingProxy Proxy;
    Proxy.Log = &Log;
    Proxy.CellCount = 40;
    StageEmitter Emitter(Program, false);
    Emitter.Context.IterationCount = 3;
    Emitter.Context.EnabledStageStarts.Add(1);
    Emitter.Context.StageValue = 5;
    Emitter.Set.CurrentBuffer->NumInstances = 8;
    RecordBuilder Builder(9, {&Emitter}, C.Reset);
    Builder.Record.StageItemCount = 1;
    Builder.Item().ProviderDrivenStages = 1;
    Builder.Item().ProviderProxies.Add(&Proxy);
    Builder.Item().IterationSlots.AddDefaulted(3);
    Builder.Item().SpawnBlock.SpawnTotal = 4;
    Queue(Builder);
    Commands.Reset();
    Dispatcher.DispatchStage(Commands, nullptr, 2);
    EXPECT_EQ(Log, C.Hooks);
    EXPECT_EQ(DispatchedGroups(Commands), C.Groups);
    std::vector<int32_t> Stages;
    for (size_t d = 0; d < C.Stages.size(); ++d) Stages.push_back(StageValueAt(Commands, 0, 16 * 11, int32_t(d)));
    EXPECT_EQ(Stages, C.Stages);
    EXPECT_EQ(StageValueAt(Commands, 0, 16 * 10, 0), 5) << "value 10: the stage value";
    // Spawned counts: the first particle stage passes them, a later one 0.
    const int32_t LastStage = int32_t(C.Stages.size()) - 1;
    EXPECT_EQ(StageValueAt(Commands, 0, 16 * 8, 0), 4);
    EXPECT_EQ(StageValueAt(Commands, 0, 16 * 8, LastStage), 0);
    int32_t Hints = 0;
    std::vector<std::string> Lines = GpuCommandLines(Commands);
    for (const std::string& Line : Lines) Hints += Line == "submit hint";
    EXPECT_EQ(Hints, C.Reset ? 1 : 0) << "after stage 1 only, which a normal tick skips";
    if (C.Reset) {
      // Value 12 holds the provider's 40 elements while stage 1 runs.
      EXPECT_EQ(StageValueAt(Commands, 0, 16 * 12, 2), 40);
      EXPECT_EQ(StageValueAt(Commands, 0, 16 * 12, 3), -1);
    }
    Dispatcher.ReleaseTickRecords();
  }
  Compiled.ProviderParameters[0].Parameters = 0;
  Compiled.ProviderParameters.Clear();
  Provider->MarkForDisposal();
}

using GpuStageParticleBuffers = StageFixture;

// The emitter's particle buffers reach its program through the shared
// buffer binding: a first tick reads the placeholders (no GPU data yet),
// the next reads what the first wrote; each writes its new buffer and
// unbinds it after the dispatch.
TEST_F(GpuStageParticleBuffers, AStageReadsThePlaceholdersOrTheLastOutputAndWritesItsNewBuffer) {
  CompiledScriptProgram Program(StageProgramParameters(false));
  StageEmitter Emitter(Program, false);
  const void* Written = nullptr;
  for (int32_t Tick = 0; Tick < 2; ++Tick) {
    SCOPED_TRACE(Tick == 0 ? "first tick" : "second tick");
    const ParticleDataBuffer* Input = Emitter.Set.CurrentBuffer;
    ASSERT_NE(Input, nullptr);
    const void* ExpectedInput = Tick == 0 ? GetFallbackGpuBuffer(FallbackFloatFormat).Get()
                                          : static_cast<const void*>(Input->GpuFloatData.ReadView.Get());
    EXPECT_EQ(Tick == 0, Input->GpuCapacity == 0);
    if (Tick == 1) {
      EXPECT_EQ(Input->GpuFloatData.WriteView.Get(), Written) << "the first tick's output";
    }
    RecordBuilder Builder(9, {&Emitter}, Tick == 0);
    Builder.Item().SpawnBlock.SpawnTotal = 4;
    Queue(Builder);
    Commands.Reset();
    Dispatcher.DispatchStage(Commands, nullptr, 2);
    ASSERT_EQ(DispatchedGroups(Commands).size(), 1u);
    const ParticleDataBuffer* Output = Emitter.Set.CurrentBuffer;
    ASSERT_NE(Output, Input);
    ASSERT_GT(Output->GpuCapacity, 0);
    Written = Output->GpuFloatData.WriteView.Get();
    // Resource 1 is the program's input, view 2 its output pair.
    std::vector<const void*> Inputs, Outputs;
    for (const GpuCommand& Command : Commands.GetCommands()) {
      if (const auto* Bind = std::get_if<GpuSetResourceViewCommand>(&Command)) {
        if (Bind->ResourceIndex == 1) Inputs.push_back(Bind->View);
      } else if (const auto* Bind = std::get_if<GpuSetWritableViewCommand>(&Command)) {
        if (Bind->ViewIndex == 2) Outputs.push_back(Bind->View);
      }
    }
    EXPECT_EQ(Inputs, (std::vector<const void*>{ExpectedInput}));
    EXPECT_EQ(Outputs, (std::vector<const void*>{Written, nullptr})) << "bound for the dispatch, then unbound";
    EXPECT_EQ(StageValueAt(Commands, 0, 16 * 13, 0), int32_t(Input->FloatStride / 4)) << "value 13: the input stride";
    Dispatcher.ReleaseTickRecords();
  }
}

using GpuStageIdTables = StageFixture;

TEST_F(GpuStageIdTables, EarlierBatchesCompactNowAndTheLastWaitsForTheFrameEnd) {
  CompiledScriptProgram Program(StageProgramParameters(true));
  StageEmitter Emitter(Program, true);
  Emitter.Set.CurrentBuffer->NumInstances = 3;
  // Two ticks of one instance: batches 0 and 1.
  RecordBuilder First(4, {&Emitter});
  RecordBuilder Second(4, {&Emitter});
  First.Item().SpawnBlock.SpawnTotal = 2;
  Second.Item().SpawnBlock.SpawnTotal = 2;
  GpuTickRecord& A = Queue(First);
  GpuTickRecord& B = Queue(Second);
  Dispatcher.DispatchStage(Commands, nullptr, 2);
  EXPECT_EQ(A.FinalTickOfFrame, 0);
  EXPECT_EQ(B.FinalTickOfFrame, 1);
  EXPECT_EQ(Emitter.Set.GpuIdCapacity, 1024u) << "the id table holds the allocation in whole 1024s";
  ASSERT_EQ(Dispatcher.PendingIdTableEntries.GetCount(), 1) << "the last batch's table waits";
  EXPECT_EQ(Dispatcher.PendingIdTableEntries[0], &B.Items()[0]);
  EXPECT_EQ(Dispatcher.ScratchCounterCapacity, 128);
  EXPECT_EQ(Dispatcher.ScratchCountersCleared, 1) << "cleared for the frame end";

  // The first batch's table: transitioned for writing and cleared after
  // its preparation, compacted after its dispatch with the scratch counters.
  const std::vector<std::string> Lines = GpuCommandLines(Commands);
  std::vector<std::string> Transitions;
  for (const std::string& Line : Lines) {
    if (Line.rfind("transition", 0) == 0) Transitions.push_back(Line);
  }
  const std::vector<std::string> Expected = {
      "transition 1 views access 1 pipeline 1",  // batch 0: the set's id table grows
      "transition 1 views access 1 pipeline 3",  // batch 0: its output id table
      "transition 1 views access 0 pipeline 3",  // stage reads: the id table (the input has no GPU data yet)
      "transition 2 views access 2 pipeline 3",  // stage writes: floats, output id table
      "transition 1 views access 3 pipeline 3",  // the count table
      "transition 1 views access 1 pipeline 3",  // scratch counters cleared
      "transition 1 views access 3 pipeline 3",  // compaction: scratch counters
      "transition 1 views access 0 pipeline 3",  // compaction: output id table
      "transition 1 views access 1 pipeline 3",  // compaction: the set's id table
      "transition 1 views access 1 pipeline 3",  // batch 1: its output id table
      "transition 2 views access 0 pipeline 3",  // the id table again (a new record), batch 0's floats
      "transition 2 views access 2 pipeline 3",
      "transition 1 views access 3 pipeline 3",
      "transition 1 views access 1 pipeline 3",  // scratch counters cleared again (used by the compaction)
      "transition 2 views access 0 pipeline 1",  // the published buffer and the count table
  };
  EXPECT_EQ(Transitions, Expected);
  // The growth fills the new table with the table program (no old entries
  // to keep), not a copy of the device's own.
  int32_t TablePasses = 0;
  for (const std::string& Line : Lines) {
    EXPECT_EQ(Line.rfind("copy ids", 0), std::string::npos) << Line;
    if (Line == "dispatch ParticleComputeProgramA permutation 0 groups 16x1x1") ++TablePasses;
  }
  EXPECT_EQ(TablePasses, 1) << "1024 entries, 64 a group";

  // The frame's end compacts the pending table.
  Commands.Reset();
  Dispatcher.Stages->CompactPendingIdTables(Dispatcher, Commands);
  const std::vector<std::string> End = GpuCommandLines(Commands);
  ASSERT_GE(End.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(End.begin(), End.begin() + 5),
            (std::vector<std::string>{"transition 1 views access 3 pipeline 3", "transition 1 views access 0 pipeline 3",
                                      "transition 1 views access 1 pipeline 3",
                                      "set program ParticleComputeProgramB permutation 0",
                                      // the set's 1024 ids, 128 a group on this platform
                                      "dispatch ParticleComputeProgramB permutation 0 groups 8x1x1"}));
  EXPECT_EQ(Dispatcher.ScratchCountersCleared, 0);
  Dispatcher.ReleaseTickRecords();
  Dispatcher.PendingIdTableEntries.Reset();
}

TEST_F(GpuStageIdTables, ScratchCountersGrowInWhole128s) {
  const struct {
    int32_t Items;
    int32_t Capacity;
  } Cases[] = {{1, 128}, {128, 128}, {129, 256}};
  for (const auto& C : Cases) {
    GpuSimulationDispatcher Fresh(StandInFeatureLevel, PlatformCodeStandIn);
    Fresh.EnsureScratchCounters(C.Items);
    EXPECT_EQ(Fresh.ScratchCounterCapacity, C.Capacity) << C.Items;
    EXPECT_EQ(Fresh.ScratchCounters.NumBytes, uint32_t(4 * C.Capacity)) << C.Items;
    EXPECT_EQ(Fresh.ScratchCountersCleared, 0);
    GpuRenderStageMachinery::ClearScratchCounters(Fresh, Commands);
    EXPECT_EQ(Fresh.ScratchCountersCleared, 1);
    const int32_t Recorded = Commands.GetCommands().GetCount();
    GpuRenderStageMachinery::ClearScratchCounters(Fresh, Commands);
    EXPECT_EQ(Commands.GetCommands().GetCount(), Recorded) << "cleared counters are not cleared again";
  }
}

using GpuStageDispatchMemory = StageFixture;

TEST_F(GpuStageDispatchMemory, ASteadyFrameTakesNothingFromTheHeap) {
  // A program without parameter blocks: what remains of a stage dispatch
  // is its own work, whose temporary lists live on the scratch stack.
  ShaderParameterMap NoBlocks;
  NoBlocks.AddResource(u"InputData", 1, 1);
  NoBlocks.AddResource(u"RWOutputData", 2, 1);
  NoBlocks.AddResource(u"RWInstanceCounts", 3, 1);
  NoBlocks.AddValue(u"SimStart", 0, 16, 4);
  CompiledScriptProgram Program(NoBlocks);
  GpuTickBatchingEnabled = 0;  // one batch per record
  std::vector<std::unique_ptr<StageEmitter>> Emitters;
  for (int32_t i = 0; i < 8; ++i) {
    Emitters.push_back(std::make_unique<StageEmitter>(Program, false));
    Emitters.back()->Set.CurrentBuffer->NumInstances = 50;
    RecordBuilder Builder(uint64_t(i + 1), {Emitters.back().get()});
    Builder.Item().SpawnBlock.SpawnTotal = 1;
    Queue(Builder);
  }
  auto Frame = [&] {
    Commands.Reset();
    Dispatcher.DispatchStage(Commands, nullptr, 2);
    Dispatcher.Counters.FinishCountPass();
  };
  // Every buffer of every set has had its count slot once the set's
  // buffers have all been written.
  Dispatcher.Counters.EnsureCapacity(Commands, 64, 0);
  for (int32_t Warm = 0; Warm < 6; ++Warm) Frame();
  const int32_t Dispatches = int32_t(DispatchedGroups(Commands).size());
  EXPECT_EQ(Dispatches, 8);
  int64_t Allocations = -1;
  {
    CountingAllocator Counter;
    Frame();
    Allocations = Counter.Allocations();
  }
  EXPECT_EQ(Allocations, 0);
  EXPECT_EQ(int32_t(DispatchedGroups(Commands).size()), 8);
  Dispatcher.ReleaseTickRecords();
}

}  // namespace
