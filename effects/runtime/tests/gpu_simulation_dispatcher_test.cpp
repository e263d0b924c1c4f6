/*
 * Drives GpuSimulationDispatcher through its queue, its render-stage hooks and its count
 * bookkeeping, with the shader work replaced by a log. DispatcherFixture pins the global settings
 * and the frame counter, MakeRecord builds tick records, and RecordingStages answers program
 * look-ups and writes the other callbacks as text, so order is checked by comparing strings.
 * Queued records wait for the stage selected for them, and stage 2 empties the queue when its run
 * flag is set. Count slots that are given back cannot be acquired again until a count pass has
 * run.
 */
#include "effects/runtime/gpu_simulation_dispatcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "effects/runtime/function_provider.h"
#include "effects/runtime/gpu_tick_record.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/runtime_module_settings.h"
#include "host/render/gpu_readback.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "host/render/render_frame.h"
#include "host/testing/platform_features_override.h"

namespace {

// Answers program look-ups from a table and writes one line per call.
class RecordingStages : public GpuStageMachinery {
 public:
  // Ties a program to an emitter by address. An emitter without an entry has no program, and its
  // records are not run in any stage.
  struct Program {
    const GpuEmitterRecord* Context;
    bool ReadsFrameBlock;
  };
  std::vector<Program> Programs;
  std::vector<std::string> Calls;
  // Kept apart from Calls, so a test can clear the log and still compare the total number of
  // passes.
  int32_t CountPasses = 0;

  // The first entry for the record's emitter wins. ReadsFrameBlock is written only on a match and
  // takes part in choosing the stage.
  bool FindProgram(const GpuTickItem& Item, bool& ReadsFrameBlock) override {
    for (const Program& P : Programs) {
      if (P.Context == Item.Record) {
        ReadsFrameBlock = P.ReadsFrameBlock;
        return true;
      }
    }
    return false;
  }
  void BuildParameterBlocks(GpuSimulationDispatcher&, GpuTickRecord& Record) override {
    Calls.push_back("blocks " + std::to_string(Record.OwnerId));
  }
  // Writes the owners in batch order, so the line shows both which records were grouped and where
  // the batch ends: "group 10 20" is one batch of two, "group 11 last" the closing batch.
  void PrepareGroup(GpuSimulationDispatcher&, GpuTickRecord* const* Batch, int32_t Count, GpuCommandList&,
                    bool LastBatch) override {
    std::string Line = "group";
    for (int32_t i = 0; i < Count; ++i) Line += " " + std::to_string(Batch[i]->OwnerId);
    if (LastBatch) Line += " last";
    Calls.push_back(Line);
  }
  // The final flag is read at the time of the call, so the word "final" proves that the dispatcher
  // had set it before running the record.
  void RunEmitterStages(GpuSimulationDispatcher&, GpuTickRecord& Record, GpuTickItem&, GpuCommandList&,
                        const SharedResourceHandle*) override {
    Calls.push_back("run " + std::to_string(Record.OwnerId) + (Record.FinalTickOfFrame ? " final" : ""));
  }
  void FinishStage(GpuSimulationDispatcher&, GpuCommandList&) override { Calls.push_back("finish"); }
  void CompactPendingIdTables(GpuSimulationDispatcher&, GpuCommandList&) override { Calls.push_back("compact"); }
  // The installed count-pass recorder writes here.
  static RecordingStages* Current;
  static void RecordCountPass(GpuSimulationDispatcher& Dispatcher, GpuCommandList&) {
    // The number logged is the released slots still waiting, so "count pass 1" also shows that
    // recycling comes after the recorder has run.
    ++Current->CountPasses;
    Current->Calls.push_back("count pass " + std::to_string(Dispatcher.Counters.Slots.GetReleased().GetCount()));
  }
};
RecordingStages* RecordingStages::Current = nullptr;

// A record of Owner with one item per context, laid out as the instance
// builds it (items at the start of one 16-byte aligned block).
GpuTickRecord MakeRecord(uint64_t Owner, std::initializer_list<GpuEmitterRecord*> Contexts) {
  GpuTickRecord Record;
  Record.OwnerId = Owner;
  Record.DataBlockSize = int32_t(Contexts.size() * sizeof(GpuTickItem));
  // Memory from the aligned form of new[] must be freed with the matching aligned delete[].
  // DataBlockSize covers the items only, not the 16 extra bytes.
  Record.DataBlock = static_cast<uint8_t*>(::operator new[](size_t(Record.DataBlockSize) + 16, std::align_val_t(16)));
  for (GpuEmitterRecord* Context : Contexts) {
    // ItemCount doubles as the write position, so it is raised only after the item has been built
    // in its place.
    GpuTickItem* Item = new (Record.DataBlock + Record.ItemCount * sizeof(GpuTickItem)) GpuTickItem;
    Item->Record = Context;
    ++Record.ItemCount;
  }
  // One dispatch per item is the default here; tests raise it to make a record ask for more count
  // slots.
  Record.DispatchCount = Record.ItemCount;
  return Record;
}

// Pins every setting the dispatcher tests depend on and restores it afterwards. The saved copies
// are member initialisers and so are taken before the constructor body overwrites the globals.
struct DispatcherFixture : ::testing::Test {
  ScopedPlatformFeatures Features;
  int32_t SavedFrame = RenderFrameCounter.load();
  int32_t SavedIdle = GpuMaxIdleFrames;
  int32_t SavedEarly = GpuEarlyStagesEnabled;
  int32_t SavedBatching = GpuTickBatchingEnabled;
  int32_t SavedMinSlots = GpuMinCountSlots;
  int32_t SavedMinEntries = GpuMinDrawArgumentEntries;
  RecordingStages Stages;
  GpuCommandList Commands;

  DispatcherFixture() {
    Features.SetSwitches(1, 1, 1);
    // A new dispatcher takes the current frame as its last serviced one, so the counter must be
    // set before a dispatcher is constructed. Tests rely on that value being 100.
    RenderFrameCounter = 100;
    GpuMaxIdleFrames = 4;
    GpuEarlyStagesEnabled = 1;
    GpuTickBatchingEnabled = 1;
    // With both minimums at zero, buffer sizes follow from the need alone, which lets a test
    // expect an exact capacity.
    GpuMinCountSlots = 0;
    GpuMinDrawArgumentEntries = 0;
  }
  ~DispatcherFixture() override {
    RenderFrameCounter = SavedFrame;
    GpuMaxIdleFrames = SavedIdle;
    GpuEarlyStagesEnabled = SavedEarly;
    GpuTickBatchingEnabled = SavedBatching;
    GpuMinCountSlots = SavedMinSlots;
    GpuMinDrawArgumentEntries = SavedMinEntries;
  }
  // Must run before a hook or DispatchStage is expected to log anything. The dispatcher only
  // points at Stages, which is a fixture member and so outlives dispatchers local to a test body.
  void Install(GpuSimulationDispatcher& Dispatcher) {
    Dispatcher.Stages = &Stages;
    Dispatcher.CountPassRecorder = &RecordingStages::RecordCountPass;
    RecordingStages::Current = &Stages;
  }
  std::vector<uint64_t> QueuedOwners(const GpuSimulationDispatcher& Dispatcher) const {
    std::vector<uint64_t> Owners;
    for (int32_t i = 0; i < Dispatcher.GetQueuedCount(); ++i) Owners.push_back(Dispatcher.GetQueued(i).OwnerId);
    return Owners;
  }
};

using GpuDispatcherQueue = DispatcherFixture;

// The age is the unsigned difference between the current and the last serviced frame, and a record
// is refused only when it exceeds the limit. Across the wrap, 1 - 0xFFFFFFFE gives 3, which is
// within a limit of 4.
TEST_F(GpuDispatcherQueue, RecordsAreDroppedOnlyPastTheIdleLimit) {
  struct Case {
    uint32_t LastServiced;
    int32_t Frame;
    int32_t Limit;
    bool Queued;
  };
  const Case Cases[] = {
      {100, 104, 4, true},           // at the limit
      {100, 105, 4, false},          // one frame past it
      {100, 100000, -1, true},       // a negative limit never drops
      {0xFFFFFFFEu, 1, 4, true},     // three frames across the wrap
      {0xFFFFFFFEu, 3, 4, false},    // five frames across the wrap
      {100, 100, 0, true},
      {100, 101, 0, false},
  };
  for (const Case& C : Cases) {
    GpuSimulationDispatcher Dispatcher;
    // Set by hand after construction, replacing the frame the constructor took.
    Dispatcher.LastServicedFrame = C.LastServiced;
    RenderFrameCounter = C.Frame;
    GpuMaxIdleFrames = C.Limit;
    GpuEmitterRecord Context;
    GpuTickRecord Record = MakeRecord(7, {&Context});
    EXPECT_EQ(Dispatcher.QueueTickRecord(std::move(Record)), C.Queued) << C.LastServiced << " " << C.Frame;
    EXPECT_EQ(Dispatcher.GetQueuedCount(), C.Queued ? 1 : 0);
    // The moved-from record is inspected on purpose: its block must be gone whether the record was
    // queued or refused.
    EXPECT_EQ(Record.DataBlock, nullptr) << "the items are taken or freed, never left with the caller";
  }
}

// Stage 0 without its run flag leaves the last serviced frame at 100. Frames 101 to 104 are at
// most 4 past it and still queue; frame 105 is 5 past it and does not.
TEST_F(GpuDispatcherQueue, AStageZeroWithoutItsRunFlagDoesNotCountAsService) {
  GpuSimulationDispatcher Dispatcher;
  Install(Dispatcher);
  ASSERT_EQ(Dispatcher.LastServicedFrame, 100u);
  GpuEmitterRecord Context;
  for (int32_t Frame = 101; Frame <= 105; ++Frame) {
    RenderFrameCounter = Frame;
    Dispatcher.OnRenderStage0(Commands, false);
    EXPECT_EQ(Dispatcher.LastServicedFrame, 100u);
    EXPECT_EQ(Dispatcher.QueueTickRecord(MakeRecord(uint64_t(Frame), {&Context})), Frame <= 104) << Frame;
  }
  // Serviced again: records are taken.
  Dispatcher.OnRenderStage0(Commands, true);
  EXPECT_EQ(Dispatcher.LastServicedFrame, 105u);
  EXPECT_TRUE(Dispatcher.QueueTickRecord(MakeRecord(9, {&Context})));
}

TEST_F(GpuDispatcherQueue, APlatformWithoutGpuSimulationTakesNothing) {
  // Turns off the second switch only. Queueing, frame data and the stage hooks must then all do
  // nothing, even though the hooks are called with their run flags set.
  Features.SetSwitches(1, 0, 1);
  GpuSimulationDispatcher Dispatcher;
  Install(Dispatcher);
  GpuEmitterRecord Context;
  EXPECT_FALSE(Dispatcher.QueueTickRecord(MakeRecord(1, {&Context})));
  Dispatcher.SetFrameData(Commands, nullptr);
  Dispatcher.OnRenderStage0(Commands, true);
  Dispatcher.OnRenderStage2(Commands, nullptr, true);
  EXPECT_TRUE(Stages.Calls.empty());
  EXPECT_EQ(Dispatcher.Counters.GetCapacity(), 0);
  EXPECT_TRUE(Commands.GetCommands().IsEmpty());
}

TEST_F(GpuDispatcherQueue, RemovalOfOneOwnerKeepsTheOrderOfTheOthers) {
  GpuSimulationDispatcher Dispatcher;
  GpuEmitterRecord Context;
  // Owner 2 has three neighbouring records and one at the end. A removal that stepped past the
  // element moving into a freed place would leave one of them behind.
  for (uint64_t Owner : {1, 2, 2, 2, 3, 2}) Dispatcher.QueueTickRecord(MakeRecord(Owner, {&Context}));
  Dispatcher.RemoveRecordsOf(2);
  EXPECT_EQ(QueuedOwners(Dispatcher), (std::vector<uint64_t>{1, 3}));
  Dispatcher.RemoveRecordsOf(4);
  EXPECT_EQ(QueuedOwners(Dispatcher), (std::vector<uint64_t>{1, 3}));
}

TEST_F(GpuDispatcherQueue, DestructionFreesQueuedRecords) {
  // Under the address sanitizer a leak of the items fails this test.
  auto* Dispatcher = new GpuSimulationDispatcher;
  GpuEmitterRecord A, B;
  // Both records point at B. The emitters are locals of the test and not owned by the records, so
  // deleting the dispatcher must free only the item blocks.
  Dispatcher->QueueTickRecord(MakeRecord(1, {&A, &B}));
  Dispatcher->QueueTickRecord(MakeRecord(2, {&B}));
  EXPECT_EQ(Dispatcher->GetQueuedCount(), 2);
  delete Dispatcher;
}

// Logs the first word of the data it is given together with the owner's key.
struct TakingProxy : ProviderRenderProxy {
  std::vector<std::pair<uint32_t, uint64_t>>* Taken = nullptr;
  void TakePerInstanceData(void* Data, const uint64_t* OwnerKey) override {
    uint32_t Word;
    // Data is an untyped pointer, and memcpy reads the word without assuming any alignment.
    std::memcpy(&Word, Data, 4);
    Taken->push_back({Word, *OwnerKey});
  }
};

// Queueing is the moment of the hand-over: each provider's proxy gets a pointer to its own part of
// the block, found by its offset, before any stage has run.
TEST_F(GpuDispatcherQueue, ProviderProxiesTakeTheirPerInstanceDataWhenQueued) {
  std::vector<std::pair<uint32_t, uint64_t>> Taken;
  FunctionProvider* A = ConstructObject<FunctionProvider>(GetDefaultObjectOwner());
  FunctionProvider* B = ConstructObject<FunctionProvider>(GetDefaultObjectOwner());
  for (FunctionProvider* Provider : {A, B}) {
    auto* Proxy = new TakingProxy;
    Proxy->Taken = &Taken;
    Provider->ReplaceRenderProxy(Proxy);
  }
  GpuSimulationDispatcher Dispatcher;
  GpuEmitterRecord Context;
  GpuTickRecord Record = MakeRecord(42, {&Context});
  Record.ProviderGpuData = new ProviderGpuDataBlock;
  const uint32_t Words[2] = {11, 22};
  Record.ProviderGpuData->Bytes.Append(reinterpret_cast<const uint8_t*>(Words), 8);
  Record.ProviderGpuData->Size = 8;
  Record.ProviderGpuData->Offsets.Add(A, 0);
  // Offset 4 is the second word, so B's proxy reads 22 where A's, at offset 0, reads 11. Both see
  // owner 42.
  Record.ProviderGpuData->Offsets.Add(B, 4);
  ASSERT_TRUE(Dispatcher.QueueTickRecord(std::move(Record)));
  EXPECT_EQ(Taken, (std::vector<std::pair<uint32_t, uint64_t>>{{11, 42}, {22, 42}}));
  // A dropped record hands nothing over.
  Taken.clear();
  // A limit of 0 with the frame one past the last service makes the next record too old, so it is
  // refused before its proxy is called.
  GpuMaxIdleFrames = 0;
  RenderFrameCounter = int32_t(Dispatcher.LastServicedFrame) + 1;
  GpuTickRecord Dropped = MakeRecord(43, {&Context});
  Dropped.ProviderGpuData = new ProviderGpuDataBlock;
  Dropped.ProviderGpuData->Bytes.Append(reinterpret_cast<const uint8_t*>(Words), 8);
  Dropped.ProviderGpuData->Offsets.Add(A, 0);
  EXPECT_FALSE(Dispatcher.QueueTickRecord(std::move(Dropped)));
  EXPECT_TRUE(Taken.empty());
  // The proxies hold a pointer to the local Taken, so they are released while it still exists.
  A->ReleaseRenderProxy();
  B->ReleaseRenderProxy();
  A->MarkForDisposal();
  B->MarkForDisposal();
}

// An empty queue answers no to all three questions. One record with a need is enough for a yes,
// and it affects only the question about that need.
TEST_F(GpuDispatcherQueue, TheStageNeedsAreAnsweredOverTheQueue) {
  GpuSimulationDispatcher Dispatcher;
  GpuEmitterRecord Context;
  EXPECT_FALSE(Dispatcher.AnyNeedsLateStageA() || Dispatcher.AnyNeedsLateStageB() || Dispatcher.AnyNeedsMiddleStage());
  GpuTickRecord Plain = MakeRecord(1, {&Context});
  GpuTickRecord Middle = MakeRecord(2, {&Context});
  Middle.StageC = 1;
  Dispatcher.QueueTickRecord(std::move(Plain));
  Dispatcher.QueueTickRecord(std::move(Middle));
  EXPECT_FALSE(Dispatcher.AnyNeedsLateStageA());
  EXPECT_FALSE(Dispatcher.AnyNeedsLateStageB());
  EXPECT_TRUE(Dispatcher.AnyNeedsMiddleStage());
}

using GpuDispatcherHooks = DispatcherFixture;

TEST_F(GpuDispatcherHooks, AFrameWithoutFrameDataStillRunsTheCountPass) {
  GpuSimulationDispatcher Dispatcher;
  Install(Dispatcher);
  GpuEmitterRecord Context;
  Dispatcher.QueueTickRecord(MakeRecord(1, {&Context}));
  // The single record would need a buffer of one slot; the minimum of 4 leaves room for the slots
  // acquired below.
  GpuMinCountSlots = 4;
  Dispatcher.OnRenderStage0(Commands, true);  // a count buffer of 4 slots
  // Empties the queue but keeps the count buffer, so the following steps are about slots alone.
  Dispatcher.ReleaseTickRecords();
  int32_t Slot = Dispatcher.Counters.AcquireSlot();
  ASSERT_EQ(Slot, 0);
  Dispatcher.Counters.ReleaseSlot(&Slot);
  EXPECT_EQ(Dispatcher.Counters.AcquireSlot(), 1) << "a released slot waits for the count pass";
  // Frame with frame data: its count pass recycles the slot; stage 0 runs none.
  Dispatcher.SetFrameData(Commands, nullptr);
  Dispatcher.OnRenderStage0(Commands, true);
  // One pass in total, so the earlier stage 0, which had no released slot to deal with, recorded
  // none.
  EXPECT_EQ(Stages.CountPasses, 1);
  EXPECT_EQ(Dispatcher.Counters.Slots.GetReusableCount(), 1);
  // Frame without frame data: stage 0 runs the pass itself, before anything else.
  int32_t Taken = Dispatcher.Counters.AcquireSlot();
  EXPECT_EQ(Taken, 0);
  Dispatcher.Counters.ReleaseSlot(&Taken);
  Stages.Calls.clear();
  // SetFrameData was not called since the last stage 0, so this counts as a frame without frame
  // data, although the previous frame had some.
  Dispatcher.OnRenderStage0(Commands, true);
  EXPECT_EQ(Stages.CountPasses, 2);
  ASSERT_FALSE(Stages.Calls.empty());
  EXPECT_EQ(Stages.Calls.front(), "count pass 1");
  EXPECT_EQ(Dispatcher.Counters.AcquireSlot(), 0);
}

TEST_F(GpuDispatcherHooks, FrameDataIsCopiedOrCleared) {
  GpuSimulationDispatcher Dispatcher;
  uint8_t Block[176];
  // The bytes run from 1 to 176, so none is zero and the clearing below cannot pass by accident.
  for (int32_t i = 0; i < 176; ++i) Block[i] = uint8_t(i + 1);
  Dispatcher.SetFrameData(Commands, Block);
  EXPECT_EQ(Dispatcher.FrameData[0], 1);
  EXPECT_EQ(Dispatcher.FrameData[175], 176);
  Dispatcher.SetFrameData(Commands, nullptr);
  EXPECT_EQ(Dispatcher.FrameData[175], 0);
}

// A record marked as a first tick makes its emitters give up the count slot they hold. Free holds
// none and so adds nothing to the released list.
TEST_F(GpuDispatcherHooks, AResetTickGivesUpHeldCountSlots) {
  GpuSimulationDispatcher Dispatcher;
  Install(Dispatcher);
  GpuEmitterRecord Held, Free;
  Held.DispatcherIndex = 6;
  GpuTickRecord Reset = MakeRecord(1, {&Held, &Free});
  Reset.FirstTick = 1;
  // 3 dispatches here and 2 in the normal record make five slots; 5 * 1.5 = 7.5 is cut to 7.
  Reset.DispatchCount = 3;
  GpuTickRecord Normal = MakeRecord(2, {&Free});
  Normal.DispatchCount = 2;
  Dispatcher.QueueTickRecord(std::move(Reset));
  Dispatcher.QueueTickRecord(std::move(Normal));
  Dispatcher.OnRenderStage0(Commands, true);
  EXPECT_EQ(Held.DispatcherIndex, -1);
  ASSERT_EQ(Dispatcher.Counters.Slots.GetReleased().GetCount(), 1);
  EXPECT_EQ(Dispatcher.Counters.Slots.GetReleased()[0], 6);
  EXPECT_EQ(Dispatcher.Counters.GetCapacity(), 7) << "the five slots the records need, times 1.5";
}

TEST_F(GpuDispatcherHooks, StageTwoWithoutItsRunFlagKeepsTheRecordsAndAsksForTheReadback) {
  GpuSimulationDispatcher Dispatcher;
  Install(Dispatcher);
  GpuEmitterRecord Context;
  // A program that reads the frame block puts the record in stage 2, so stage 0 below makes the
  // buffer without running the record.
  Stages.Programs.push_back({&Context, true});
  Dispatcher.QueueTickRecord(MakeRecord(1, {&Context}));
  Dispatcher.OnRenderStage0(Commands, true);  // count buffer made
  // A readback needs at least one slot in use, and this one makes the pending count 1.
  int32_t Slot = Dispatcher.Counters.AcquireSlot();
  ASSERT_NE(Slot, -1);
  // Drops what stage 0 recorded, so the single command checked below can only come from stage 2.
  Commands.Reset();
  Dispatcher.OnRenderStage2(Commands, nullptr, false);
  EXPECT_EQ(Dispatcher.GetQueuedCount(), 1);
  EXPECT_EQ(Dispatcher.Counters.PendingReadbackSlots, 1) << "the readback is asked for without the run flag";
  ASSERT_EQ(Commands.GetCommands().GetCount(), 1);
  EXPECT_TRUE(std::holds_alternative<GpuCopyBufferCommand>(Commands.GetCommands()[0]));
  Dispatcher.OnRenderStage2(Commands, nullptr, true);
  EXPECT_EQ(Dispatcher.GetQueuedCount(), 0);
  // The whole log: nothing was written by stage 0 or by the call without the run flag. The
  // parameter blocks come before the group, and the id tables are compacted after the stage has
  // finished.
  EXPECT_EQ(Stages.Calls, (std::vector<std::string>{"blocks 1", "group 1 last", "run 1 final", "finish", "compact"}));
}

// A record is not passed on to a later stage when its own is skipped. It stays queued unrun until
// stage 2 empties the queue.
TEST_F(GpuDispatcherHooks, RecordsOfASkippedStageAreReleasedUnrun) {
  // Owner 1 belongs to stage 0, owner 2 to stage 1, owner 3 to stage 2.
  struct Case {
    bool RunStage0, RunStage1;
    std::vector<std::string> Runs;
  };
  const Case Cases[] = {
      {true, true, {"run 1 final", "run 2 final", "run 3 final"}},
      {false, true, {"run 2 final", "run 3 final"}},
      {true, false, {"run 1 final", "run 3 final"}},
  };
  for (const Case& C : Cases) {
    GpuSimulationDispatcher Dispatcher;
    // Assigning a new value keeps the object's address, so pointers to Stages stay valid while the
    // log and program table start empty for each case.
    Stages = RecordingStages();
    Install(Dispatcher);
    GpuEmitterRecord Early, Middle, Late;
    // The program flag and StageC together choose the stage: false alone gives stage 0, false with
    // StageC gives stage 1, true without StageC gives stage 2.
    Stages.Programs = {{&Early, false}, {&Middle, false}, {&Late, true}};
    Dispatcher.QueueTickRecord(MakeRecord(1, {&Early}));
    GpuTickRecord MiddleRecord = MakeRecord(2, {&Middle});
    MiddleRecord.StageC = 1;
    Dispatcher.QueueTickRecord(std::move(MiddleRecord));
    Dispatcher.QueueTickRecord(MakeRecord(3, {&Late}));
    Dispatcher.OnRenderStage0(Commands, C.RunStage0);
    Dispatcher.OnRenderStage1(Commands, nullptr, C.RunStage1);
    Dispatcher.OnRenderStage2(Commands, nullptr, true);
    std::vector<std::string> Runs;
    for (const std::string& Call : Stages.Calls) {
      // rfind with position 0 can match only at the start of the string, so this is a prefix test.
      if (Call.rfind("run", 0) == 0) Runs.push_back(Call);
    }
    EXPECT_EQ(Runs, C.Runs) << C.RunStage0 << C.RunStage1;
    EXPECT_EQ(Dispatcher.GetQueuedCount(), 0);
  }
}

// With early stages on, this record would run in stage 0, since it has no stage need and its
// program does not read the frame block. With them off, stages 0 and 1 must record no commands.
TEST_F(GpuDispatcherHooks, WithEarlyStagesOffEverythingRunsInStageTwo) {
  GpuEarlyStagesEnabled = 0;
  GpuSimulationDispatcher Dispatcher;
  Install(Dispatcher);
  GpuEmitterRecord Context;
  Stages.Programs.push_back({&Context, false});
  Dispatcher.QueueTickRecord(MakeRecord(1, {&Context}));
  Dispatcher.OnRenderStage0(Commands, true);
  Dispatcher.OnRenderStage1(Commands, nullptr, true);
  EXPECT_TRUE(Commands.GetCommands().IsEmpty());
  Dispatcher.OnRenderStage2(Commands, nullptr, true);
  EXPECT_FALSE(Commands.GetCommands().IsEmpty());
}

using GpuStageDispatch = DispatcherFixture;

// The conditions apply in order: early stages off gives 2; either late need gives 2, even beside a
// middle need; a middle need gives 1, even for a program that reads the frame block; reading the
// frame block gives 2; anything else gives 0.
TEST_F(GpuStageDispatch, TheStageOfARecordFollowsItsNeedsAndItsProgram) {
  struct Case {
    int32_t Early;
    uint8_t LateA, LateB, Middle;
    bool ReadsFrameBlock;
    int32_t Stage;
  };
  const Case Cases[] = {
      {0, 0, 0, 1, false, 2}, {0, 0, 0, 0, false, 2}, {1, 0, 0, 1, false, 1}, {1, 1, 0, 1, false, 2},
      {1, 0, 1, 0, false, 2}, {1, 0, 0, 0, false, 0}, {1, 0, 0, 0, true, 2},  {1, 0, 0, 1, true, 1},
  };
  for (const Case& C : Cases) {
    GpuEarlyStagesEnabled = C.Early;
    GpuTickRecord Record;
    Record.StageA = C.LateA;
    Record.StageB = C.LateB;
    Record.StageC = C.Middle;
    EXPECT_EQ(GpuSimulationDispatcher::SelectStage(Record, C.ReadsFrameBlock), C.Stage)
        << C.Early << int(C.LateA) << int(C.LateB) << int(C.Middle) << C.ReadsFrameBlock;
  }
}

// A batch can hold one tick of each instance. Owners 10 and 11 are two ticks of the same emitter,
// so with batching they fall into batches one and two, while owner 20 joins the first.
TEST_F(GpuStageDispatch, OrdinalBatchesRunTheKthTickOfEveryInstanceTogether) {
  // Instance 1 ticked twice, instance 2 once; queue order 1a, 2, 1b.
  struct Case {
    int32_t Platform;
    int32_t Batching;
    uint32_t Flags;
    std::vector<std::string> Calls;
  };
  // Owner 20 is already final in the first batch, because it is the only tick of its instance; the
  // first instance is final only with owner 11.
  const std::vector<std::string> Ordinal = {"group 10 20", "run 10", "run 20 final", "group 11 last",
                                            "run 11 final", "finish"};
  // Without batching each record is a group of its own, in queue order.
  const std::vector<std::string> Sequential = {"group 10",     "run 10", "group 20", "run 20 final", "group 11 last",
                                               "run 11 final", "finish"};
  const Case Cases[] = {
      {0, 1, 0, Ordinal},
      {0, 0, 0, Sequential},
      {11, 1, 0, Sequential},  // a listed platform
      {30, 1, 0, Sequential},
      {5, 1, 1, Sequential},   // capability bit 0
      {5, 1, 2, Ordinal},
      {400, 1, 0, Ordinal},    // outside the table: no entry read
  };
  for (const Case& C : Cases) {
    GpuTickBatchingEnabled = C.Batching;
    // Only codes 1 to 48 get an entry; the cases with 0 and 400 run without one being written for
    // them.
    if (C.Platform > 0 && C.Platform < 49) Features.SetEntry(C.Platform, 1, 5, C.Flags);
    GpuSimulationDispatcher Dispatcher;
    Stages = RecordingStages();
    Install(Dispatcher);
    GpuEmitterRecord One, Two;
    Stages.Programs = {{&One, false}, {&Two, false}};
    GpuTickRecord A = MakeRecord(10, {&One});
    GpuTickRecord B = MakeRecord(20, {&Two});
    GpuTickRecord D = MakeRecord(11, {&One});
    for (GpuTickRecord* R : {&A, &B, &D}) Dispatcher.QueueTickRecord(std::move(*R));
    Dispatcher.PlatformCode = C.Platform;  // queued on the stand-in platform
    // Calling the stage directly leaves the records in the queue, so their flags can be read back
    // afterwards.
    Dispatcher.DispatchStage(Commands, nullptr, 0);
    std::vector<std::string> Calls;
    for (const std::string& Call : Stages.Calls) {
      if (Call.rfind("blocks", 0) != 0) Calls.push_back(Call);
    }
    EXPECT_EQ(Calls, C.Calls) << C.Platform << " " << C.Batching << " " << C.Flags;
    // The marker is in use only while batches are formed and must be back at -1 afterwards, ready
    // for the next stage.
    EXPECT_EQ(One.PassMarker, -1);
    EXPECT_EQ(Two.PassMarker, -1);
    // Places 0 and 2 are the two ticks of the first instance; only the later one may carry the
    // final flag.
    EXPECT_EQ(Dispatcher.GetQueued(0).FinalTickOfFrame, 0);
    EXPECT_EQ(Dispatcher.GetQueued(2).FinalTickOfFrame, 1);
  }
}

// The expected count is the current count plus both spawn counts, stopped at the data set's limit
// of 12. The required count is the larger of that and the start count: 10 expected with a start of
// 20 requires 20.
TEST_F(GpuStageDispatch, ExpectedCountsStopAtTheCapacity) {
  GpuSimulationDispatcher Dispatcher;
  Install(Dispatcher);
  ParticleDataSet Set;
  Set.ResetBuffers();
  ASSERT_NE(Set.CurrentBuffer, nullptr);
  Set.CurrentBuffer->NumInstances = 10;
  Set.MaxInstanceCount = 12;
  GpuEmitterRecord Context;
  Dispatcher.RegisterEmitter(&Context, &Set);
  Stages.Programs.push_back({&Context, false});
  struct Case {
    uint8_t Reset;
    int32_t Spawn, EventSpawn, Start;
    uint32_t Expected, Required;
  };
  const Case Cases[] = {
      {0, 5, 0, 3, 12, 12},   // 10 + 5 stops at 12
      {0, 1, 0, 3, 11, 11},
      {1, 2, 1, 7, 3, 7},     // a reset tick counts from 0; the start count holds
      {0, 0, 0, 20, 10, 20},
  };
  for (const Case& C : Cases) {
    GpuTickRecord Record = MakeRecord(1, {&Context});
    Record.FirstTick = C.Reset;
    Record.Items()[0].SpawnBlock.SpawnTotal = C.Spawn;
    Record.Items()[0].SpawnBlock.EventSpawnTotal = C.EventSpawn;
    Record.Items()[0].SpawnBlock.AllocatedCount = C.Start;
    Dispatcher.QueueTickRecord(std::move(Record));
    Dispatcher.DispatchStage(Commands, nullptr, 0);
    EXPECT_EQ(Context.ExpectedCount, C.Expected) << C.Spawn;
    EXPECT_EQ(Context.RequiredCount, C.Required) << C.Spawn;
    // Without this the next case would also count the ticks of the earlier ones.
    Dispatcher.ReleaseTickRecords();
  }
  // Two ticks of one instance: the second starts from the first's count.
  GpuTickRecord First = MakeRecord(1, {&Context});
  First.Items()[0].SpawnBlock.SpawnTotal = 1;
  GpuTickRecord Second = MakeRecord(1, {&Context});
  Second.Items()[0].SpawnBlock.SpawnTotal = 1;
  Dispatcher.QueueTickRecord(std::move(First));
  Dispatcher.QueueTickRecord(std::move(Second));
  Dispatcher.DispatchStage(Commands, nullptr, 0);
  // 10 + 1 = 11 after the first tick and 11 + 1 = 12 after the second; starting both from 10 would
  // leave 11.
  EXPECT_EQ(Context.ExpectedCount, 12u);
  EXPECT_EQ(Context.RequiredCount, 12u);
  // Undoes RegisterEmitter while the emitter and its data set, both locals, still exist.
  Dispatcher.ForgetEmitter(&Context, &Set);
}

TEST_F(GpuStageDispatch, AStageWithNothingSelectedRecordsNothing) {
  GpuSimulationDispatcher Dispatcher;
  Install(Dispatcher);
  GpuEmitterRecord WithProgram, WithoutProgram;
  Stages.Programs.push_back({&WithProgram, true});  // a stage-2 record
  Dispatcher.QueueTickRecord(MakeRecord(1, {&WithProgram}));
  // This emitter has no program, so its record is passed over in each stage and never shows up in
  // the log.
  Dispatcher.QueueTickRecord(MakeRecord(2, {&WithoutProgram}));
  Dispatcher.DispatchStage(Commands, nullptr, 0);
  Dispatcher.DispatchStage(Commands, nullptr, 1);
  EXPECT_TRUE(Commands.GetCommands().IsEmpty());
  EXPECT_TRUE(Stages.Calls.empty());
  Dispatcher.DispatchStage(Commands, nullptr, 2);
  ASSERT_EQ(Commands.GetCommands().GetCount(), 4);
  EXPECT_TRUE(std::holds_alternative<GpuEventCommand>(Commands.GetCommands()[0]));
  EXPECT_TRUE(std::holds_alternative<GpuSectionCommand>(Commands.GetCommands()[1]));
  EXPECT_EQ(std::u16string(Commands.GetText(std::get<GpuEventCommand>(Commands.GetCommands()[0]).NameOffset)).size(),
            14u);
  // The section opened by the second command has been closed again by the end of the stage.
  EXPECT_EQ(Commands.InSection, 0);
  // DispatchStage ends with "finish"; the compacting seen in the OnRenderStage2 test does not
  // belong to it.
  EXPECT_EQ(Stages.Calls, (std::vector<std::string>{"blocks 1", "group 1 last", "run 1 final", "finish"}));
}

// Expected is base plus spawns, stopped at the capacity. Spawned is what that adds to the base,
// never below 0, and Final is base plus Spawned. Allocation is one more than the larger of Final
// and Required: a base of 10 with Required 20 gives 21.
TEST(GpuStagePreparation, OutputCountsOfATick) {
  struct Case {
    uint32_t Base, SpawnA, SpawnB, Capacity, Required;
    uint32_t Expected, Spawned, Final, Allocation;
  };
  const Case Cases[] = {
      {10, 5, 0, 12, 3, 12, 2, 12, 13},    // 10 held, 5 spawned, room for 12
      {10, 0, 0, 12, 20, 10, 0, 10, 21},   // the stage's required count wins
      {0, 2, 1, 100, 0, 3, 3, 3, 4},       // a reset tick counts from 0
      {15, 1, 0, 12, 0, 12, 0, 15, 16},    // above the capacity already: nothing spawned
      {7, 0, 0, UINT32_MAX, 0, 7, 0, 7, 8},
  };
  for (const Case& C : Cases) {
    const auto Counts = GpuSimulationDispatcher::PrepareCounts(C.Base, C.SpawnA, C.SpawnB, C.Capacity, C.Required);
    EXPECT_EQ(Counts.Expected, C.Expected) << C.Base << " " << C.SpawnA;
    EXPECT_EQ(Counts.Spawned, C.Spawned) << C.Base << " " << C.SpawnA;
    EXPECT_EQ(Counts.Final, C.Final) << C.Base << " " << C.SpawnA;
    EXPECT_EQ(Counts.Allocation, C.Allocation) << C.Base << " " << C.SpawnA;
  }
}

// The first case hands the slot over. Each other case changes one condition: not the final tick,
// no instances, a slot already held, no input slot, or a readback already pending.
TEST(GpuStagePreparation, TheLastTickOfTheFrameHandsItsInputSlotToTheReadback) {
  struct Case {
    bool Final;
    int32_t Instances;
    int32_t Held;
    int32_t InputSlot;
    int32_t Pending;
    bool Taken;
  };
  const Case Cases[] = {
      {true, 8, -1, 4, 0, true},   {false, 8, -1, 4, 0, false}, {true, 0, -1, 4, 0, false},
      {true, 8, 2, 4, 0, false},   {true, 8, -1, -1, 0, false}, {true, 8, -1, 4, 3, false},
  };
  for (const Case& C : Cases) {
    GpuSimulationDispatcher Dispatcher;
    if (C.Pending) {
      Dispatcher.Counters.Readback = new GpuReadback(InternedName(u"Test"));
      Dispatcher.Counters.PendingReadbackSlots = C.Pending;
    }
    GpuEmitterRecord Context;
    Context.DispatcherIndex = C.Held;
    ParticleDataSet Set;
    Set.ResetBuffers();
    ParticleDataBuffer& Input = *Set.CurrentBuffer;
    Input.NumInstances = C.Instances;
    Input.GpuCountSlot = C.InputSlot;
    EXPECT_EQ(Dispatcher.HandOverCountSlot(Context, Input, C.Final), C.Taken);
    if (C.Taken) {
      EXPECT_EQ(Context.DispatcherIndex, 4);
      // The instance count is kept beside the slot, because the readback later subtracts the count
      // it finds from this one to learn how many died.
      EXPECT_EQ(Context.CountAtDispatch, 8u);
      EXPECT_EQ(Input.GpuCountSlot, -1) << "the slot now belongs to the readback";
    } else {
      EXPECT_EQ(Context.DispatcherIndex, C.Held);
      EXPECT_EQ(Input.GpuCountSlot, C.InputSlot);
    }
    // Slot 4 was written in by hand and never acquired, so it is cleared before the data set is
    // destroyed.
    Input.GpuCountSlot = -1;
  }
}

// Capacity is rounded up to a multiple of 128 and does not shrink: 1 gives 128, 129 gives 256, and
// 5 keeps 256. A need of 0 on a new dispatcher makes no buffer.
TEST(GpuStagePreparation, ScratchCountersGrowInStepsOf128) {
  InitializeGpuDevice();
  GpuSimulationDispatcher Dispatcher;
  struct Step {
    int32_t Needed, Capacity;
    bool Remade;
  };
  const Step Steps[] = {{0, 0, false}, {1, 128, true}, {128, 128, false}, {129, 256, true}, {5, 256, false}};
  for (const Step& S : Steps) {
    const GpuBuffer* Before = GetGpuResource<GpuBuffer>(Dispatcher.ScratchCounters.Buffer);
    // Set by hand, so a fall back to 0 can only come from a new buffer having been made.
    Dispatcher.ScratchCountersCleared = 1;
    Dispatcher.EnsureScratchCounters(S.Needed);
    EXPECT_EQ(Dispatcher.ScratchCounterCapacity, S.Capacity) << S.Needed;
    const GpuBuffer* After = GetGpuResource<GpuBuffer>(Dispatcher.ScratchCounters.Buffer);
    EXPECT_EQ(After != Before, S.Remade) << S.Needed;
    EXPECT_EQ(Dispatcher.ScratchCountersCleared, S.Remade ? 0 : 1) << "a new buffer is not cleared yet";
    if (S.Capacity > 0) {
      ASSERT_NE(After, nullptr);
      EXPECT_EQ(After->Size, uint32_t(S.Capacity) * 4);
    }
  }
}

// The group count is the threads divided by the group size, rounded up and stopped at 65535. 65
// threads in groups of 64 need 2, and 4194305 would need 65537. For 0xFFFFFFFF threads, adding 31
// before dividing would wrap in 32 bits and give 0 groups, so that case guards the rounding.
TEST(GpuEmitterDispatch, GroupSizesAndCountsFollowThePlatform) {
  struct Case {
    int32_t Platform;
    uint32_t Threads;
    int32_t GroupSize;
    uint32_t Groups;
  };
  const Case Cases[] = {
      {2, 64, 64, 1},        {2, 65, 64, 2},          {4, 1, 64, 1},     {0, 32, 32, 1},
      {0, 33, 32, 2},        {2, 4194305, 64, 65535}, {7, 0xFFFFFFFFu, 32, 65535},
      {2, 65535u * 64, 64, 65535},
  };
  for (const Case& C : Cases) {
    const int32_t Size = GpuSimulationDispatcher::ThreadGroupSize(C.Platform);
    EXPECT_EQ(Size, C.GroupSize) << C.Platform;
    EXPECT_EQ(GpuSimulationDispatcher::GroupCountFor(C.Threads, uint32_t(Size)), C.Groups) << C.Threads;
  }
}

TEST_F(GpuDispatcherQueue, ReleaseCountSlotsGivesUpTheHeldAndEveryBufferSlot) {
  GpuSimulationDispatcher Dispatcher;
  Dispatcher.Counters.EnsureCapacity(Commands, 8, 0);
  GpuEmitterRecord Context;
  ParticleDataSet Set;
  Set.ResetBuffers();
  // The second write buffer makes the set hold two, so the test can tell whether every buffer
  // gives up its slot or just the current one.
  ParticleDataBuffer* Second = Set.BeginWriteBuffer(true);
  Set.EndWriteBuffer(false);
  ASSERT_EQ(Set.Buffers.GetCount(), 2);
  // Slots 0, 1 and 2 go to the emitter and the two buffers. Room for 8 was asked for, so slot 3 is
  // still there for the check below.
  Context.DispatcherIndex = Dispatcher.Counters.AcquireSlot();
  Set.Buffers[0]->GpuCountSlot = Dispatcher.Counters.AcquireSlot();
  Second->GpuCountSlot = Dispatcher.Counters.AcquireSlot();
  Dispatcher.ReleaseCountSlots(&Context, &Set);
  EXPECT_EQ(Context.DispatcherIndex, -1);
  EXPECT_EQ(Set.Buffers[0]->GpuCountSlot, -1);
  EXPECT_EQ(Second->GpuCountSlot, -1);
  EXPECT_EQ(Dispatcher.Counters.Slots.GetReleased().GetCount(), 3);
  EXPECT_EQ(Dispatcher.Counters.AcquireSlot(), 3) << "released slots wait for the count pass";
  // Null for both arguments is accepted. The repeated call after it finds only -1 everywhere, so
  // the released count stays at 3.
  Dispatcher.ReleaseCountSlots(nullptr, nullptr);
  Dispatcher.ReleaseCountSlots(&Context, &Set);
  EXPECT_EQ(Dispatcher.Counters.Slots.GetReleased().GetCount(), 3) << "nothing is released twice";
}

}  // namespace
