// Instance-count slots, the count buffer's growth, the draw-argument table
// and the readback of counts.
#include "effects/runtime/gpu_counter_manager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "effects/runtime/gpu_tick_record.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/runtime_module_settings.h"
#include "host/render/gpu_readback.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"

namespace {

// Pins the two global minimums for a test and puts them back afterwards. The saved values are
// member initialisers, which run before the constructor body changes the globals.
struct CounterFixture : ::testing::Test {
  int32_t SavedMinSlots = GpuMinCountSlots;
  int32_t SavedMinEntries = GpuMinDrawArgumentEntries;
  GpuCounterManager Counters;
  CounterFixture() {
    InitializeGpuDevice();
    GpuMinCountSlots = 64;
    // With no minimum, the draw-argument capacity follows from the requested total alone.
    GpuMinDrawArgumentEntries = 0;
  }
  ~CounterFixture() override {
    GpuMinCountSlots = SavedMinSlots;
    GpuMinDrawArgumentEntries = SavedMinEntries;
  }
  // Gives direct access to a buffer's memory, or null when the handle holds no buffer. The pointer
  // belongs to that one buffer, so it must be fetched again after the buffer has grown.
  static uint32_t* Words(const SharedResourceHandle& Buffer) {
    GpuBuffer* Resource = GetGpuResource<GpuBuffer>(Buffer);
    return Resource ? reinterpret_cast<uint32_t*>(Resource->Memory.GetData()) : nullptr;
  }
};

using GpuCounterManagerTest = CounterFixture;

TEST_F(GpuCounterManagerTest, TheCountBufferGrowsKeepingItsCounts) {
  // The direct list is used because the test reads the memory right after each call. Commands in
  // an ordinary list would wait until that list is submitted.
  GpuCommandList& Direct = GetDirectGpuCommandList();
  Counters.EnsureCapacity(Direct, 10, 0);
  // Ten slots with the 1.5 growth factor would be 15; the fixture's minimum lifts this to 64.
  ASSERT_EQ(Counters.GetCapacity(), 64);
  uint32_t* First = Words(Counters.CountBuffer.Buffer);
  ASSERT_NE(First, nullptr);
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(First[i], 0u) << i;
  // Every slot gets a different value, so a count copied to the wrong place would show.
  for (int32_t i = 0; i < 64; ++i) First[i] = uint32_t(1000 + i);
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(Counters.AcquireSlot(), i);
  EXPECT_EQ(Counters.AcquireSlot(), -1) << "full";
  // 64 used + 36 more: a 150-slot buffer with the first 64 counts copied.
  Counters.EnsureCapacity(Direct, 36, 0);
  // 64 taken + 36 asked for = 100, times 1.5 = 150. Slots 64 to 149 must read zero, since nothing
  // was copied there.
  ASSERT_EQ(Counters.GetCapacity(), 150);
  const uint32_t* Grown = Words(Counters.CountBuffer.Buffer);
  ASSERT_NE(Grown, nullptr);
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(Grown[i], uint32_t(1000 + i)) << i;
  for (int32_t i = 64; i < 150; ++i) EXPECT_EQ(Grown[i], 0u) << i;
  // Less needed later: the buffer never shrinks.
  Counters.EnsureCapacity(Direct, 0, 0);
  EXPECT_EQ(Counters.GetCapacity(), 150);
}

// No slot is acquired in this test, so a request for 0 means that nothing is needed. In the growth
// test the 64 taken slots kept the buffer alive through the same request.
TEST_F(GpuCounterManagerTest, NothingNeededReleasesEverything) {
  GpuCommandList Commands;
  Counters.EnsureCapacity(Commands, 0, 0);
  EXPECT_EQ(Counters.GetCapacity(), 0);
  Counters.EnsureCapacity(Commands, 3, 10);
  EXPECT_GT(Counters.GetCapacity(), 0);
  Counters.Readback = new GpuReadback(InternedName(u"Test"));
  Counters.EnsureCapacity(Commands, 0, 0);
  EXPECT_EQ(Counters.GetCapacity(), 0);
  EXPECT_EQ(Counters.DrawArguments.Capacity, 0);
  EXPECT_EQ(Counters.Readback, nullptr);
  EXPECT_FALSE(Counters.CountBuffer.Buffer);
}

TEST_F(GpuCounterManagerTest, TheDrawArgumentTableFollowsThePoolTotal) {
  GpuCommandList Commands;
  struct Step {
    int32_t Total;
    int32_t Entries;
    bool Remade;
  };
  // Capacity is the total times 1.5: 10 gives 15 and 20 gives 30. A total of 14 would need 21 and
  // keeps the table of 30, while a fall to 10 brings it back to 15.
  const Step Steps[] = {{10, 15, true}, {20, 30, true}, {14, 30, false}, {10, 15, true}, {10, 15, false}};
  for (const Step& S : Steps) {
    const GpuBuffer* Before = GetGpuResource<GpuBuffer>(Counters.DrawArgumentBuffer.Buffer);
    Counters.EnsureCapacity(Commands, 1, S.Total);
    EXPECT_EQ(Counters.DrawArguments.Capacity, S.Entries) << S.Total;
    const GpuBuffer* After = GetGpuResource<GpuBuffer>(Counters.DrawArgumentBuffer.Buffer);
    EXPECT_EQ(After != Before, S.Remade) << S.Total;
    ASSERT_NE(After, nullptr);
    // Each entry takes 20 bytes, the same step as the offsets of TripleKeySlotTable, so 15 entries
    // make 300 bytes.
    EXPECT_EQ(After->Size, uint32_t(S.Entries) * 20);
  }
}

TEST(TripleKeySlotTable, OffsetsFollowRequestOrderUntilFull) {
  TripleKeySlotTable Table(2);
  EXPECT_EQ(Table.FindOrAllocate(1, 2, 3), 0);
  EXPECT_EQ(Table.FindOrAllocate(4, 5, 6), 20);
  EXPECT_EQ(Table.FindOrAllocate(1, 2, 3), 0);
  // These are the first triple's keys reversed. Getting -1 rather than 0 shows that key order
  // matters as well as that the table is full.
  EXPECT_EQ(Table.FindOrAllocate(3, 2, 1), -1) << "full";
  // The failed request used up no entry, so with room for a third the same triple gets 2 * 20 =
  // 40.
  Table.Capacity = 3;
  EXPECT_EQ(Table.FindOrAllocate(3, 2, 1), 40) << "tried again at its next request";
  Table.Clear();
  EXPECT_EQ(Table.FindOrAllocate(4, 5, 6), 0) << "numbered afresh after the count pass";
}

TEST_F(GpuCounterManagerTest, AReleasedSlotWaitsForTheCountPass) {
  GpuCommandList Commands;
  Counters.EnsureCapacity(Commands, 2, 0);
  int32_t A = Counters.AcquireSlot();
  int32_t B = Counters.AcquireSlot();
  // ReleaseSlot writes -1 back through the pointer, so the holder cannot give the same slot up
  // twice.
  Counters.ReleaseSlot(&A);
  EXPECT_EQ(A, -1);
  EXPECT_TRUE(Counters.HasCountPassWork());
  EXPECT_EQ(Counters.AcquireSlot(), 2);
  Counters.FinishCountPass();
  EXPECT_FALSE(Counters.HasCountPassWork());
  // Slot 0 comes back before the untouched slot 3: recycled slots are handed out first.
  EXPECT_EQ(Counters.AcquireSlot(), 0);
  Counters.ReleaseSlot(&B);
  // Releasing -1 does nothing, so the released list holds only B's slot.
  int32_t None = -1;
  Counters.ReleaseSlot(&None);
  EXPECT_EQ(Counters.Slots.GetReleased().GetCount(), 1);
}

// Reads the flag through the pointer at each call, so changing the variable later changes the next
// answer.
bool ScriptedQuery(void* Answer) { return *static_cast<bool*>(Answer); }

TEST_F(GpuCounterManagerTest, TheReadbackCorrectsCountsOnceItHasArrived) {
  GpuCommandList& Direct = GetDirectGpuCommandList();
  Counters.EnsureCapacity(Direct, 3, 0);
  ParticleDataSet Set;
  Set.ResetBuffers();
  GpuEmitterRecord Dying, Growing, Reset;
  for (GpuEmitterRecord* Context : {&Dying, &Growing, &Reset}) {
    // All three emitters share one data set, so its instance count shows the sum of whatever
    // corrections were applied.
    Context->DataSet = &Set;
    Context->DispatcherIndex = Counters.AcquireSlot();
  }
  Set.CurrentBuffer->NumInstances = 10;
  Dying.CountAtDispatch = 8;    // 3 died: 10 - 3
  Growing.CountAtDispatch = 2;  // "dead" 2 - 9 wraps: more than the count, ignored
  uint32_t* Counts = Words(Counters.CountBuffer.Buffer);
  ASSERT_NE(Counts, nullptr);
  // Slots were acquired in loop order, so index 0 is Dying and index 1 is Growing. Dying was
  // dispatched with 8 and 5 are left, so 3 died and the 10 instances become 7.
  Counts[0] = 5;
  Counts[1] = 9;

  // A separate list lets the copy be recorded without being executed, which gives the first
  // ApplyReadback a request whose data is not there yet.
  GpuCommandList Recorded;
  Counters.RequestReadback(Recorded);
  ASSERT_NE(Counters.Readback, nullptr);
  EXPECT_EQ(Counters.PendingReadbackSlots, 3);
  bool Answer = false;
  Counters.Readback->CompletionQuery = &ScriptedQuery;
  Counters.Readback->QueryArgument = &Answer;

  GpuTickRecord Record;
  Record.DataBlock = static_cast<uint8_t*>(::operator new[](2 * sizeof(GpuTickItem), std::align_val_t(16)));
  new (Record.DataBlock) GpuTickItem;
  new (Record.DataBlock + sizeof(GpuTickItem)) GpuTickItem;
  Record.ItemCount = 2;
  Record.Items()[0].Record = &Dying;
  Record.Items()[1].Record = &Growing;
  GpuTickRecord* Records[] = {&Record};

  // Two conditions must hold before counts are applied: the recorded copy has executed and the
  // completion query says yes. Each is tested while unmet, and the slots must stay held until both
  // are met.
  Counters.ApplyReadback(Records, 1);
  EXPECT_EQ(Dying.DispatcherIndex, 0) << "the copy has not executed";
  Recorded.SubmitTo(Direct);
  Counters.ApplyReadback(Records, 1);
  EXPECT_EQ(Dying.DispatcherIndex, 0) << "the device has not said yes";
  Answer = true;
  Counters.RequestReadback(Direct);  // one in flight: nothing more
  Counters.ApplyReadback(Records, 1);
  EXPECT_EQ(Set.CurrentBuffer->NumInstances, 7);
  EXPECT_EQ(Dying.DispatcherIndex, -1);
  EXPECT_EQ(Growing.DispatcherIndex, -1);
  EXPECT_EQ(Reset.DispatcherIndex, 2) << "no queued record: the slot is held on";
  EXPECT_EQ(Counters.PendingReadbackSlots, 0);
  // Slots 0 and 1 are given up, also the one whose count was ignored; slot 2 stays with its
  // emitter.
  EXPECT_EQ(Counters.Slots.GetReleased().GetCount(), 2);
}

}  // namespace
