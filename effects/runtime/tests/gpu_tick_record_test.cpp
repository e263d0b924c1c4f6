/*
 * Checks how an instance's tick data is packed into a record for the GPU, handed to the dispatcher
 * and looked up again by parameter kind, item and stage. Tests that build a record do so in a
 * fixed order: create the owner through the fixture, take the sizes with UpdateInstanceGpuSizes,
 * then call Build. The packed data holds a current and a previous copy of most blocks, and the
 * expected offsets follow from that. Further tests cover the batch's task choices, completion
 * task, self reference and constant chunks, and the defaults of a new instance.
 */
#include "effects/runtime/gpu_tick_record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_tasks.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/testing/emitter_test_owner.h"
#include "host/tasks/task_scheduler.h"
#include "host/testing/platform_features_override.h"

namespace {

// Copying the bytes avoids any demand on the alignment or type of the block they come from.
float FloatAt(const uint8_t* Bytes) {
  float Value;
  std::memcpy(&Value, Bytes, 4);
  return Value;
}

// An owner with three GPU emitters whose GPU script has one float (2.5)
// copied to the start of a 16-byte GPU block; emitter e has IterationCount
// Iterations[e].
struct GpuOwnerFixture {
  // Members are destroyed in reverse order, so Owner, whose instance points at Dispatcher, goes
  // first and Features goes last. Reordering them would leave that pointer dangling during
  // teardown.
  ScopedPlatformFeatures Features;
  GpuSimulationDispatcher Dispatcher;
  TestEmitterOwner Owner;

  explicit GpuOwnerFixture(std::initializer_list<int32_t> Iterations) {
    // Set before Create(), so the instance already points at its dispatcher by then.
    Owner.Instance.GpuDispatcher = &Dispatcher;
    for (int32_t Count : Iterations) {
      TestEmitterOptions Options;
      Options.Target = SimulationTargetGpu;
      Options.Layout = TestLayoutBuilder(u"GpuParticles").Add(u"Age", TestFloatType(), 1, 0).SimulateOnGpu().Record;
      EmitterAsset* Asset = Owner.AddEmitter(Options);
      VmVariable Rate(InternedName(u"Rate"), TestFloatType(), VmTypeKindStruct);
      const float Value = 2.5f;
      Rate.Value.Append(reinterpret_cast<const uint8_t*>(&Value), 4);
      Asset->GpuScript = Owner.BuildScript(Asset, "", {Rate});
      Asset->GpuScript->ScriptParameters.CopyRanges.Add({0, 0, 4, 4});
      // The block is larger than the single float it receives, so the size checks count 16 bytes
      // for each emitter, not 4.
      Asset->GpuScript->ScriptParameters.GpuDataSize = 16;
      Asset->UseIterationCount = 1;
      Asset->IterationCount = Count;
    }
    Owner.Create();
  }
};

}  // namespace

TEST(GpuTickRecord, ABuildCopiesBothParitiesAndSkipsEndedEmitters) {
  // The counts cover three situations: emitter 0 has no iterations, emitter 1 has three, and
  // emitter 2 is ended below, so its two iterations must not show up in any total.
  GpuOwnerFixture Fixture({0, 3, 2});
  EffectInstance& Instance = Fixture.Owner.Instance;
  ASSERT_TRUE(Instance.HasGpuEmitters());
  EXPECT_NE(Instance.Flags & InstanceHasGpuEmitters, 0u) << "the state is the flag word's bit";
  Instance.GpuDataDoubleBuffered = 1;
  Instance.ParameterBufferIndex = 3;  // current parity 1, previous 0
  const float Current = 7.0f, Previous = 3.0f;
  std::memcpy(Instance.GlobalParameters[1], &Current, 4);
  std::memcpy(Instance.GlobalParameters[0], &Previous, 4);
  for (int32_t e = 0; e < 3; ++e) {
    // The values 10 to 12 for the current parity and 20 to 22 for the previous one are all
    // different, so a mixed-up emitter or parity is caught. Word 5 lies at byte 20, the offset
    // used when reading back.
    Instance.GetEmitterParameters(e, 1).Words[5] = uint32_t(10 + e);
    Instance.GetEmitterParameters(e, 0).Words[5] = uint32_t(20 + e);
  }
  Fixture.Owner.Runtime(2).HandleCompletion(true);  // an end state: no item, no space
  Instance.TickCount = 1;
  UpdateInstanceGpuSizes(Instance);
  EXPECT_EQ(Instance.GpuEmitterCount, 2);
  // The 544 bytes that belong to no emitter are held once per parity, 1088 in all. Each of the two
  // live emitters adds 32 bytes per parity and one 16-byte GPU block, 80 in all, which makes 1248.
  EXPECT_EQ(Instance.GpuDataSize, 544 * 2 + 2 * (32 * 2 + 16));

  // The keys must be in place before Build, which copies them. They are cleared afterwards to show
  // that the record does not read them from the emitter.
  for (int32_t e = 0; e < 2; ++e) Fixture.Owner.Runtime(e).GpuRecord->DispatchKey.FoldedKey = uint32_t(0xA0 + e);
  GpuTickRecord Record;
  GpuTickRecord::Build(Record, Instance);
  ASSERT_EQ(Record.ItemCount, 2);
  // The record keeps each emitter's key of this tick: the next tick may
  // rewrite the emitter's before the render side dispatches this one.
  for (int32_t e = 0; e < 2; ++e) Fixture.Owner.Runtime(e).GpuRecord->DispatchKey.FoldedKey = 0;
  EXPECT_EQ(Record.Items()[0].DispatchFoldedKey, 0xA0u);
  EXPECT_EQ(Record.Items()[1].DispatchFoldedKey, 0xA1u);
  EXPECT_EQ(Record.OwnerId, Instance.UniqueId);
  EXPECT_EQ(Record.FirstTick, 1);
  EXPECT_EQ(Record.DispatchCount, 1 + 3) << "an item without iterations counts one dispatch";
  EXPECT_EQ(FloatAt(Record.GetParameterData(GpuParameterKind::Global, nullptr, true)), 7.0f);
  EXPECT_EQ(FloatAt(Record.GetParameterData(GpuParameterKind::Global, nullptr, false)), 3.0f);
  // Blocks lie in pairs, one for each parity, so two of 16 bytes and two of 32 come before this
  // one: 96 bytes.
  EXPECT_EQ(Record.GetParameterData(GpuParameterKind::Owner, nullptr, true) - Record.GlobalParameters, 16 * 2 + 32 * 2);
  // A kind the record does not know gives null, not a pointer into some other block.
  EXPECT_EQ(Record.GetParameterData(GpuParameterKind(9), nullptr, true), nullptr);
  for (int32_t i = 0; i < 2; ++i) {
    const GpuTickItem& Item = Record.Items()[i];
    EXPECT_EQ(Item.Record, Fixture.Owner.Runtime(i).GpuRecord);
    uint32_t Word;
    std::memcpy(&Word, Record.GetParameterData(GpuParameterKind::Emitter, &Item, true) + 20, 4);
    EXPECT_EQ(Word, uint32_t(10 + i));
    std::memcpy(&Word, Record.GetParameterData(GpuParameterKind::Emitter, &Item, false) + 20, 4);
    EXPECT_EQ(Word, uint32_t(20 + i));
    EXPECT_EQ(FloatAt(Item.GpuParameters), 2.5f) << "the copy range applied";
    // The GPU block comes after both parities of the emitter's parameters, 2 x 32 bytes.
    EXPECT_EQ(Item.GpuParameters - Item.EmitterParameters, 64);
    // Slots follow the real iteration count, so the item without iterations has none, although it
    // counts as one dispatch.
    EXPECT_EQ(Item.IterationSlots.GetCount(), i == 0 ? 0 : 3);
  }
  EXPECT_EQ(Record.Items()[1].EmitterParameters - Record.Items()[0].EmitterParameters, 64 + 16);

  // The record moves to the dispatcher through the queue command, which
  // runs at once here, and leaves with the instance's removal.
  QueueGpuTickCommand::RunOrEnqueue({&Fixture.Dispatcher, std::move(Record)});
  ASSERT_EQ(Fixture.Dispatcher.GetQueuedCount(), 1);
  EXPECT_EQ(Fixture.Dispatcher.GetQueued(0).ItemCount, 2);
  // The move hands over the data block, so from here on the contents can only be reached through
  // the queued record.
  EXPECT_EQ(Record.DataBlock, nullptr);
  // An id that matches no queued record must leave the queue as it is.
  RemoveInstanceGpuTicksCommand::RunOrEnqueue({&Fixture.Dispatcher, Instance.UniqueId + 1});
  EXPECT_EQ(Fixture.Dispatcher.GetQueuedCount(), 1);
  RemoveInstanceGpuTicksCommand::RunOrEnqueue({&Fixture.Dispatcher, Instance.UniqueId});
  EXPECT_EQ(Fixture.Dispatcher.GetQueuedCount(), 0);
}

TEST(EffectTasks, ABatchTickContextWithoutAnEventAsksForNoTasks) {
  // Both settings are globals that other tests see too, so they are put back at the end. The
  // checks in between use EXPECT only, because a failed ASSERT would return before the restore.
  const int32_t SavedFinalize = EffectFinalizeInTaskSetting, SavedTick = EffectTickInTasksSetting;
  EffectFinalizeInTaskSetting = 1;
  EffectTickInTasksSetting = 1;
  EffectBatch Batch;
  struct Case {
    bool WithEvent;
    bool Threading;
    uint32_t BatchFlags;
    uint8_t Finalize, Tick;
  };
  // Read as event, threading, batch flags, then the expected finalize and tick. Tasks need both an
  // event and threading, and batch flag 8 turns off ticking in tasks but leaves the finalize task
  // on.
  const Case Cases[] = {{false, true, 0, 0, 0}, {true, false, 0, 0, 0}, {true, true, 0, 1, 1}, {true, true, 8, 1, 0}};
  for (const Case& C : Cases) {
    TaskEvent* Event = C.WithEvent ? TaskEvent::Create() : nullptr;
    Batch.Flags = C.BatchFlags;
    {
      // The inner scope destroys the context before the count is read again: 2 while it lives, 1
      // once only the test's reference is left.
      EffectBatchTickContext Context;
      EffectBatchTickContext::Construct(Context, &Batch, nullptr, nullptr, 0.1f, 0, 0, Event, C.Threading);
      EXPECT_EQ(Context.FinalizeInTask, C.Finalize) << C.WithEvent << C.Threading << C.BatchFlags;
      EXPECT_EQ(Context.TickInTasks, C.Tick) << C.WithEvent << C.Threading << C.BatchFlags;
      if (Event) {
        EXPECT_EQ(Event->GetReferenceCount(), 2) << "the context holds its own reference";
      }
    }
    if (Event) {
      EXPECT_EQ(Event->GetReferenceCount(), 1);
      Event->ReleaseReference();
    }
  }
  EffectFinalizeInTaskSetting = SavedFinalize;
  EffectTickInTasksSetting = SavedTick;
}

TEST(EffectTasks, AnEmptyCompletionTaskCompletesWhenReleased) {
  TaskCreationHandle<EffectBatchTickCompletionTask> Handle =
      EffectBatchTickCompletionTask::Create(nullptr, TaskThreadMain);
  TaskEvent* Done = Handle.Node->CompletionEvent;
  // This reference keeps the event readable after the task has run, when the node may be gone. The
  // ReleaseReference at the end gives it back.
  Done->AddReference();
  EffectBatchTickCompletionTask::Dispatch(Handle, TaskThreadDescriptor{TaskThreadMain, 0, TaskThreadMain, 0});
  // Working through the queue here must not complete the task, since one prerequisite is still
  // held. ReleasePrerequisites then drops that one, and only after it can the wait finish.
  GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);
  EXPECT_FALSE(Done->IsComplete()) << "held until released";
  DeferredTask::ReleasePrerequisites(Handle.Node, 1, TaskThreadMain);
  TaskEventList Wait;
  Wait.Add(Done);
  GetTaskScheduler().WaitForEvents(Wait, TaskThreadMain);
  EXPECT_TRUE(Done->IsComplete());
  Done->ReleaseReference();
}

TEST(EffectBatchRecords, InitSelfRefKeepsALiveBlock) {
  SharedRef<EffectBatch> First = MakeSharedInOneBlock<EffectBatch>();
  SharedRef<EffectBatch> Second = MakeSharedInOneBlock<EffectBatch>();
  EffectBatch::InitSelfRef(First, *First);
  EXPECT_EQ(First->SelfRef.Pin().Get(), First.Get());
  EffectBatch::InitSelfRef(Second, *First);
  EXPECT_EQ(First->SelfRef.Pin().Get(), First.Get()) << "a live block is kept";
  EffectBatch Loose;
  {
    // Gone dies at the end of this scope, so Loose is left with a reference to a dead block. Loose
    // itself is a plain local, so its own lifetime does not depend on that block.
    SharedRef<EffectBatch> Gone = MakeSharedInOneBlock<EffectBatch>();
    EffectBatch::InitSelfRef(Gone, Loose);
  }
  EffectBatch::InitSelfRef(Second, Loose);
  EXPECT_EQ(Loose.SelfRef.Pin().Get(), Second.Get()) << "a dead block is replaced";
}

TEST(EffectBatchRecords, SystemConstantChunksSplitTheContextData) {
  EmitterScriptContext Context;
  Context.Parameters.Data.AddZeroed(24);
  const uint8_t Global[16] = {};
  struct Case {
    int32_t Split;
    int32_t Second, Third;
  };
  // With 24 bytes of context data, a split at 8 gives 8 and 16. Splits at 24 and 0 leave the third
  // or the second chunk empty.
  for (const Case& C : {Case{8, 8, 16}, Case{24, 24, 0}, Case{0, 0, 24}}) {
    ConstantChunkList Chunks;
    EffectBatch::BuildSystemConstantChunks(Global, Context, C.Split, Chunks);
    // An empty chunk still takes its place in the list, so the positions of the three never shift.
    ASSERT_EQ(Chunks.Chunks.GetCount(), 3);
    EXPECT_EQ(Chunks.Sizes[0], 16);
    EXPECT_EQ(Chunks.Sizes[1], C.Second) << C.Split;
    EXPECT_EQ(Chunks.Sizes[2], C.Third) << C.Split;
    // The chunk points into the context's own data and is no copy, so the context must outlive the
    // list. At split 24 the pointer is one past the end, with size 0.
    EXPECT_EQ(Chunks.Chunks[2], Context.Parameters.Data.GetData() + C.Split);
  }
}

TEST(EffectInstanceRecords, ParameterBlocksStartAtTheirDefaults) {
  TestEmitterOwner Owner;
  Owner.AddEmitter({});
  Owner.AddEmitter({});
  Owner.Create();
  EffectInstance& Instance = Owner.Instance;
  EXPECT_EQ(Instance.EmitterParameters.GetCount(), 4) << "two parities per emitter";
  const Matrix44& World = Instance.GetOwnerLocalToWorld();
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(World.M[r][c], r == c ? 1.0f : 0.0f);
  const float* Tail = reinterpret_cast<const float*>(Instance.OwnerParameters[0]) + 96;
  EXPECT_EQ(Tail[3], 1.0f) << "identity rotation";
  // Tail[12], [17] and [22] are five floats apart: the diagonal of three rows of four, which end
  // just before the scale at Tail[24].
  EXPECT_EQ(Tail[12], 1.0f);
  EXPECT_EQ(Tail[17], 1.0f);
  EXPECT_EQ(Tail[22], 1.0f);
  EXPECT_EQ(Tail[24] + Tail[25] + Tail[26], 3.0f) << "unit scale";
  EXPECT_EQ(Tail[27], 0.0f);
  // The instance's data-set map takes one bucket below four sets and 16 at
  // four (4 / 2 + 8 rounded up to a power of two).
  for (uint64_t Id = 1; Id <= 3; ++Id) Instance.FindOrAddEventDataSet(99, Id);
  EXPECT_EQ(Instance.EventDataSets.GetBucketCount(), 1);
  Instance.FindOrAddEventDataSet(99, 4);
  EXPECT_EQ(Instance.EventDataSets.GetBucketCount(), 16);
  // Set 2 was added while the map had one bucket, so finding it now shows that growing to 16 kept
  // the earlier entries.
  EXPECT_EQ(Instance.FindOrAddEventDataSet(99, 2), Instance.FindEventDataSet(99, 2));
  // Both numbers make up the key: set 2 exists under 99 but not under 98.
  EXPECT_EQ(Instance.FindEventDataSet(98, 2), nullptr);
}

namespace {

// A proxy that says yes for a single iteration and counts how often it is asked to be the source.
// Asked is mutable because the query is const. With SourceAt left at -1 it says no to every
// iteration from 0 up.
class StageTestProxy : public ProviderRenderProxy {
 public:
  bool IsIterationSourceForStage(int32_t Iteration) const override {
    ++Asked;
    return Iteration == SourceAt;
  }
  bool IsListedForStage(int32_t Iteration) const override { return Iteration == SourceAt; }
  int32_t SourceAt = -1;
  mutable int32_t Asked = 0;
};

}  // namespace

// The one entry covers iterations 0 and 1, as its end is exclusive. Its source id 5 is Source's
// target and its listed id 6 is Listed's, while Driven matches neither and can only be found by
// asking the proxies.
TEST(GpuTickRecord, StageQueriesFollowTheStageEntries) {
  GpuEmitterRecord Record;
  SimulationStageEntry First;
  First.IterationSourceId = 5;
  First.FirstIteration = 0;
  First.EndIteration = 2;
  First.ProviderIds.Add(6);
  Record.StageEntries.Add(First);
  StageTestProxy Source, Listed, Driven;
  Source.Target = 5;
  Listed.Target = 6;
  Driven.SourceAt = 7;
  GpuTickItem Item;
  Item.Record = &Record;
  Item.UsesStageList = 1;
  Item.ProviderProxies.Add(&Listed);
  Item.ProviderProxies.Add(&Source);
  Item.ProviderProxies.Add(&Driven);
  struct Case {
    const char* Label;
    uint8_t Uses, Driven;
    int32_t Iteration;
    bool SourceAnswer, ListedAnswer;
    ProviderRenderProxy* Found;
  };
  // Iteration 7 appears twice. With the entries in charge nothing is found, although Driven would
  // say yes; only the provider-driven case asks the proxies and gets Driven.
  const Case Cases[] = {
      {"inside the entry", 1, 0, 1, true, true, &Source},
      {"outside every entry", 1, 0, 7, false, false, nullptr},
      {"no stage list", 0, 0, 1, false, false, nullptr},
      {"provider-driven asks the proxies", 1, 1, 7, false, false, &Driven},
  };
  for (const Case& C : Cases) {
    Item.UsesStageList = C.Uses;
    Item.ProviderDrivenStages = C.Driven;
    EXPECT_EQ(IsStageIterationSource(Item, &Source, C.Iteration), C.SourceAnswer) << C.Label;
    EXPECT_EQ(IsStageListedProvider(Item, &Listed, C.Iteration), C.ListedAnswer) << C.Label;
    EXPECT_EQ(FindStageProvider(Item, C.Iteration), C.Found) << C.Label;
  }
  // The loop's questions are cleared first. The item is still in the last case's state,
  // provider-driven, and the search below relies on that. Driven is last in the list, so both
  // others are asked before it.
  Source.Asked = Listed.Asked = Driven.Asked = 0;
  FindStageProvider(Item, 7);
  EXPECT_EQ(Source.Asked + Listed.Asked + Driven.Asked, 3) << "every proxy is asked";
  Record.StageEntries.Reset();
  Item.ProviderDrivenStages = 0;
  // A null proxy must give a plain no here, with nothing left to compare against.
  EXPECT_FALSE(IsStageIterationSource(Item, nullptr, 1)) << "without entries and without a proxy";
  EXPECT_EQ(FindStageProvider(Item, 7), static_cast<ProviderRenderProxy*>(&Driven)) << "without entries the proxies decide";
}

TEST(GpuEmitterRecord, ACompiledScriptsStageEntriesSetTheIterations) {
  TestEmitterOwner Owner;
  TestEmitterOptions Options;
  Options.Target = SimulationTargetGpu;
  EmitterAsset* Asset = Owner.AddEmitter(Options);
  EffectScript* Script = Owner.BuildScript(Asset, "");
  ASSERT_TRUE(Owner.BuildErrors.empty()) << Owner.BuildErrors.front();
  FunctionProvider* Provider = ConstructObject<FunctionProvider>(GetDefaultObjectOwner());
  ProviderRenderProxy Proxy;
  Provider->RenderProxy = &Proxy;
  int32_t Slot = -1;
  Script->ScriptParameters.AddVariable(VmVariable(InternedName(u"Grid"), FunctionProvider::StaticClass(), VmTypeKindObject),
                                       false, true, &Slot);
  // Stops the test before Slot, which starts at -1, is used as an index.
  ASSERT_GE(Slot, 0);
  Script->ScriptParameters.ProviderObjects[Slot] = Provider;
  // The ranges join up: 0 to 2, 2 to 5 and 5 to 9, ends exclusive. The last end gives the 9
  // iterations expected for a compiled script, and the two stages with flag 1 give the enabled
  // starts 0 and 5.
  const struct {
    int32_t First, End;
    uint32_t Flags;
  } Stages[] = {{0, 2, 1}, {2, 5, 0}, {5, 9, 1}};
  for (const auto& Stage : Stages) {
    SimulationStageEntry Entry;
    Entry.FirstIteration = Stage.First;
    Entry.EndIteration = Stage.End;
    Entry.Flags = Stage.Flags;
    Script->StageEntries.Add(Entry);
  }
  struct Case {
    const char* Label;
    uint8_t Compiled;
    int32_t Iterations;
    std::vector<int32_t> Enabled;
    bool Named;
  };
  const Case Cases[] = {
      {"compiled: the entries decide", 1, 9, {0, 5}, true},
      {"not compiled: the given settings stay", 0, 3, {1}, false},
  };
  for (const Case& C : Cases) {
    Script->Executable.ExecutableFlag = C.Compiled;
    // Cleared on each pass, since the name set in the compiled case would otherwise still be there
    // and fail the second one.
    Proxy.ParameterName = InternedName();
    GpuEmitterRecord Record;
    DynArray<int32_t> Given;
    // The list is filled again on each pass because Init empties it in both cases. Its 1 survives
    // as an enabled start only when the script is not compiled.
    Given.Add(1);
    Record.Init(Script, SimulationTargetGpu, 4, 3, Given);
    EXPECT_TRUE(Given.IsEmpty()) << C.Label;
    EXPECT_EQ(Record.IterationCount, C.Iterations) << C.Label;
    EXPECT_EQ(Record.StageValue, 4) << C.Label;
    EXPECT_EQ(Record.EnabledStageStarts.GetCount(), int32_t(C.Enabled.size())) << C.Label;
    // Together with the equal count above, finding each wanted start shows that the set holds
    // exactly these.
    for (int32_t Start : C.Enabled) EXPECT_TRUE(Record.EnabledStageStarts.Contains(Start)) << C.Label << " " << Start;
    EXPECT_EQ(Record.StageEntries.GetCount(), C.Compiled ? 3 : 0) << C.Label;
    EXPECT_EQ(Proxy.ParameterName == InternedName(u"Grid"), C.Named) << C.Label;
  }
  // Proxy is a local, so the provider must not keep a pointer to it once the test returns.
  Provider->RenderProxy = nullptr;
}

namespace {

class TestUniformBuffer : public SharedResource {
 public:
  explicit TestUniformBuffer(int32_t Position) : Position(Position) { DestroyImmediately = 1; }
  int32_t Position;
};

}  // namespace

TEST(GpuSimulationBuffers, EntriesAreFoundByKindItemAndSet) {
  GpuOwnerFixture Fixture({1, 1});
  UpdateInstanceGpuSizes(Fixture.Owner.Instance);
  GpuTickRecord Record;
  GpuTickRecord::Build(Record, Fixture.Owner.Instance);
  ASSERT_EQ(Record.ItemCount, 2);
  GpuSimulationBuffers Table;
  Table.Record = &Record;
  // Each of the two sets has 3 entries for the whole instance and 2 for each of the 2 items: 7 a
  // set, 14 in all. The first set takes places 0 to 6, the second 7 to 13.
  for (int32_t i = 0; i < 2 * (3 + 2 * 2); ++i) Table.Buffers.Add(SharedResourceHandle(new TestUniformBuffer(i)));
  const GpuTickItem* Second = Record.Items() + 1;
  struct Case {
    GpuParameterKind Kind;
    const GpuTickItem* Item;
    bool FirstSet;
    int32_t Position;  // -1: nothing
  };
  // Within a set the order is global, instance, owner, then the emitter entries of all items, then
  // their GPU entries. For the second item's emitter entry in the second set that gives 7 + 3 + 1
  // = 11. Kinds that belong to an item find nothing without one, while the owner kind ignores the
  // item it is given.
  const Case Cases[] = {
      {GpuParameterKind::Global, nullptr, true, 0},    {GpuParameterKind::Owner, Second, true, 2},
      {GpuParameterKind::Emitter, Record.Items(), true, 3}, {GpuParameterKind::Emitter, Second, true, 4},
      {GpuParameterKind::EmitterGpu, Second, true, 6}, {GpuParameterKind::Instance, nullptr, false, 8},
      {GpuParameterKind::Emitter, Second, false, 11},  {GpuParameterKind::EmitterGpu, Record.Items(), false, 12},
      {GpuParameterKind::Emitter, nullptr, true, -1},  {GpuParameterKind::EmitterGpu, nullptr, false, -1},
  };
  for (const Case& C : Cases) {
    // Out starts with a buffer of its own, so a lookup that finds nothing has to clear it; leaving
    // it alone would fail the null check.
    SharedResourceHandle Out(new TestUniformBuffer(-5));
    Table.GetBufferReference(Out, C.Kind, C.Item, C.FirstSet);
    if (C.Position < 0) {
      EXPECT_EQ(Out.Get(), nullptr) << int32_t(C.Kind);
      continue;
    }
    ASSERT_NE(Out.Get(), nullptr) << int32_t(C.Kind) << " " << C.Position;
    EXPECT_EQ(static_cast<TestUniformBuffer*>(Out.Get())->Position, C.Position);
    // One reference belongs to the table and one to Out.
    EXPECT_EQ(Out.Get()->GetReferenceCount(), 2) << "a reference added";
  }
}
