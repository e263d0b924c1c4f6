/*
 * Drives particle data sets through their write cycle, buffer copies, text dump, destruction and
 * GPU allocation, checking results through public fields. A tick opens a destination buffer, sizes
 * it, fills its rows, sets the instance count and commits, after which that buffer is the set's
 * CurrentBuffer. A buffer's LockCount decides whether it can be written again or freed, and
 * buffers of a destroyed set wait in the global ParkedDataBuffers until nobody holds them. GPU
 * cases record into a command list and inspect what was recorded. The slack factor, thread flags
 * and table pass hook are globals, so cases or the fixture restore them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "effects/runtime/index_free_list.h"
#include "effects/runtime/gpu_counter_manager.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/testing/parked_buffer_release.h"
#include "host/render/render_commands.h"
#include "host/startup/settings.h"
#include "host/tasks/render_handoff.h"
#include "platform/thread.h"
#include "host/tests/task_test_support.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/text_testing.h"

namespace {

// Two float rows (X, Y) and one int row (Tag).
NamedArraySetRecord WriteTestLayout(bool PersistentIds = false) {
  // Rows are numbered separately for floats and ints, in the order added: X is float row 0, Y
  // float row 1 and Tag int row 0. The row indices used in the cases below depend on this order.
  TestLayoutBuilder Builder(u"WriteSet");
  Builder.Add(u"X", TestFloatType(), 1, 0).Add(u"Y", TestFloatType(), 1, 0).Add(u"Tag", TestIntType(), 0, 1);
  if (PersistentIds) Builder.RequirePersistentIds();
  return Builder.Record;
}

// Writes Count instances whose X is Base + i, Y is -(Base + i), Tag is i,
// and commits them.
void WriteTick(ParticleDataSet& Set, int32_t Count, float Base) {
  // The destination is chosen here, but its rows may be fetched only after
  // PrepareDestinationBuffer has sized it, since sizing can move the row memory.
  ParticleDataBuffer* Buffer = Set.BeginWriteBuffer(true);
  Set.PrepareDestinationBuffer(Count, false);
  for (int32_t i = 0; i < Count; ++i) {
    // The value tells row, tick and instance apart: with Base 10, instance 2 gets X 12, Y -12 and
    // Tag 2, so a swapped row or a stale tick shows up in the checks.
    Buffer->GetFloatRow(0)[i] = Base + float(i);
    Buffer->GetFloatRow(1)[i] = -(Base + float(i));
    Buffer->GetIntRow(0)[i] = i;
  }
  // The writer states how many instances are valid, and does so before the commit, because readers
  // take the count from the committed buffer.
  Buffer->NumInstances = Count;
  Set.EndWriteBuffer(true);
}

TEST(ParticleDataSetWrite, AHeldCurrentBufferMakesATickTakeAThirdBuffer) {
  ParticleDataSet Set(WriteTestLayout());
  Set.ResetBuffers();
  ASSERT_EQ(Set.Buffers.GetCount(), 1);
  WriteTick(Set, 3, 0);
  ParticleDataBuffer* Read = Set.CurrentBuffer;
  EXPECT_EQ(Read->LockCount.load(), 0) << "a committed buffer is free until a reader locks it";
  Read->LockCount.fetch_add(1);  // a renderer holds the committed tick
  // The reset made one buffer and the first tick a second, which the reader now holds. The tick at
  // 10 can reuse the first; the tick at 20 finds that one current and the other held, so a third
  // has to be made.
  WriteTick(Set, 3, 10);
  WriteTick(Set, 3, 20);
  EXPECT_EQ(Set.Buffers.GetCount(), 3);
  EXPECT_NE(Set.CurrentBuffer, Read);
  EXPECT_EQ(Read->GetFloatRow(0)[2], 2.0f) << "the reader's data stays untouched";
  Read->LockCount.fetch_sub(1);

  // With the hold gone, three buffers exist but the ticks alternate between two: ticks 0 and 2
  // land in one, 1 and 3 in the other. The current buffer is not written over, so two is the least
  // that can work.
  ParticleDataBuffer* Previous = Set.CurrentBuffer;
  std::vector<ParticleDataBuffer*> Seen;
  for (int Tick = 0; Tick < 4; ++Tick) {
    WriteTick(Set, 3, float(Tick));
    Seen.push_back(Set.CurrentBuffer);
  }
  EXPECT_EQ(Set.Buffers.GetCount(), 3) << "no buffer is made once one is free";
  EXPECT_NE(Seen[0], Previous);
  EXPECT_EQ(Seen[0], Seen[2]);
  EXPECT_EQ(Seen[1], Seen[3]);
  EXPECT_NE(Seen[0], Seen[1]);
}

TEST(ParticleDataSetWrite, PersistentIdsArePreparedForTheLargerOfCountAndUsedIds) {
  ParticleDataSet Set(TestLayoutBuilder().Add(u"X", TestFloatType(), 1, 0).RequirePersistentIds().Record);
  Set.ResetBuffers();
  Set.MaxUsedId = 9;  // ids up to 9 were used though only 4 instances live
  ParticleDataBuffer* Buffer = Set.BeginWriteBuffer(true);
  Set.PrepareDestinationBuffer(4, false);
  // The table needs a slot for each id in use, not just for each live instance: the larger of 4
  // and 9 + 1 gives 10 entries. An entry of -1 means that the id has no instance yet.
  ASSERT_EQ(Buffer->IdToIndex.GetCount(), 10);
  EXPECT_TRUE(std::all_of(Buffer->IdToIndex.begin(), Buffer->IdToIndex.end(), [](int32_t V) { return V == -1; }));
  // The free ids work as a stack whose height is NumFreeIds. Pushed as 9 down to 0, they give out
  // id 0 first when taken from the end, which keeps the ids in use low.
  ASSERT_EQ(Set.NumFreeIds, 10);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(Set.FreeIds[i], 9 - i) << "descending, the lowest id last";
  EXPECT_GE(Set.SpawnedIds.GetCapacity(), 10);
  // The old maximum has done its work in sizing the table and starts again at -1, so that it can
  // be gathered afresh.
  EXPECT_EQ(Set.MaxUsedId, -1);
  Set.EndWriteBuffer(true);

  // The next tick covers the same id space: nothing new is pushed.
  Set.BeginWriteBuffer(true);
  // Six instances must not shrink the id space: ids 6 to 9 are already on the free list and would
  // have no slot in a table of six entries. Pushing them again would hand one id to two instances.
  Set.PrepareDestinationBuffer(6, false);
  EXPECT_EQ(Set.NumFreeIds, 10);
  EXPECT_EQ(Set.DestinationBuffer->IdToIndex.GetCount(), 10);
  Set.EndWriteBuffer(true);
}

TEST(ParticleDataBufferCopy, CopiesStopAtTheirEdges) {
  ParticleDataSet Set(WriteTestLayout());
  Set.ResetBuffers();
  // The source holds instances 0 to 4 with X 100 to 104, Y the negative of X and Tag 0 to 4.
  WriteTick(Set, 5, 100);
  ParticleDataBuffer& Source = *Set.CurrentBuffer;
  ParticleDataBuffer* Destination = Set.BeginWriteBuffer(true);
  Destination->Allocate(2, false);
  Destination->NumInstances = 2;

  // The arguments after the buffers are the first source instance, the first destination instance
  // and the count, where -1 means up to the source's end. From 5 of 5 there is nothing left.
  ParticleDataBuffer::CopyRange(Source, *Destination, 5, 0, -1);
  EXPECT_EQ(Destination->NumInstances, 2) << "first equal to the count copies nothing";
  // Source instances 1 to 3 land in destination 1 to 3, so the destination's count rises to 1 + 3
  // = 4 and its X[3] is 103. Destination 0 is not written by this copy.
  ParticleDataBuffer::CopyRange(Source, *Destination, 1, 1, 3);
  EXPECT_EQ(Destination->NumInstances, 4);
  EXPECT_EQ(Destination->GetFloatRow(0)[3], 103.0f);
  EXPECT_EQ(Destination->GetFloatRow(1)[1], -101.0f);
  EXPECT_EQ(Destination->GetIntRow(0)[2], 2);

  // Four allocated instances, all used: appending grows by one; the stride
  // (stride(5) = 48 from 32) follows.
  Destination->Allocate(4, true);
  ParticleDataBuffer::CopyRange(Source, *Destination, 0, 0, 4);
  ASSERT_EQ(Destination->NumInstancesAllocated, 4u);
  // The result is the index the instance received. Four were used, so it is 4, and the room grows
  // to exactly 5.
  EXPECT_EQ(Destination->AppendInstanceFrom(Source, 4, false), 4);
  EXPECT_EQ(Destination->NumInstancesAllocated, 5u);
  EXPECT_EQ(Destination->FloatStride, 48u);
  EXPECT_EQ(Destination->GetFloatRow(0)[0], 100.0f) << "kept across the growth";
  EXPECT_EQ(Destination->GetFloatRow(1)[4], -104.0f);
  // Index 5 lies past the source's last instance, 4. The refusal must leave the destination's
  // count alone, which the next append proves by returning 5.
  EXPECT_EQ(Destination->AppendInstanceFrom(Source, 5, false), -1);

  // Appending with remove moves the source's last instance into the gap.
  EXPECT_EQ(Destination->AppendInstanceFrom(Source, 1, true), 5);
  // The gap at 1 is filled by instance 4 (X 104, Tag 4), and the source's count drops to 4.
  // Removal therefore changes the order: code that walks the source while removing has to look at
  // the same index again.
  EXPECT_EQ(Source.NumInstances, 4);
  EXPECT_EQ(Source.GetFloatRow(0)[1], 104.0f);
  EXPECT_EQ(Source.GetIntRow(0)[1], 4);
  Set.EndWriteBuffer(false);
}

TEST(ParticleDataSetCopy, CopyInstancesAppendsOrReplaces) {
  ParticleDataSet From(WriteTestLayout());
  From.ResetBuffers();
  WriteTick(From, 4, 50);
  ParticleDataSet Into(WriteTestLayout());
  Into.ResetBuffers();
  WriteTick(Into, 2, 0);

  // A false last argument keeps what the target holds: its instances 0 and 1 stay in front and the
  // source's four follow. CurrentBuffer is read after the call, since a pointer taken earlier
  // could name an older tick's buffer.
  Into.CopyInstancesFrom(From, 0, -1, false);
  ParticleDataBuffer& Appended = *Into.CurrentBuffer;
  ASSERT_EQ(Appended.NumInstances, 6);
  const float ExpectedX[] = {0, 1, 50, 51, 52, 53};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(Appended.GetFloatRow(0)[i], ExpectedX[i]) << i;

  ParticleDataSet Fresh;
  // Fresh has no layout and no buffer, so the reset has to supply both. Asking for 10 from
  // instance 1 of 4 leaves instances 1 to 3, and the first Y is -(50 + 1).
  Fresh.CopyInstancesFrom(From, 1, 10, true);
  ASSERT_NE(Fresh.CurrentBuffer, nullptr);
  ASSERT_EQ(Fresh.CurrentBuffer->NumInstances, 3) << "a count past the end is cut to the end";
  EXPECT_EQ(Fresh.FloatComponentCount, 2u) << "the reset takes the source's layout";
  EXPECT_EQ(Fresh.CurrentBuffer->GetFloatRow(1)[0], -51.0f);
}

TEST(ParticleDataSetDump, InstancesAreWrittenOneLinePerInstanceWithinTheirRange) {
  // X and Tag in the VM's own types print their values; Y's test type has
  // no members, and an object pin has no value bytes.
  NamedArraySetRecord Layout = TestLayoutBuilder(u"DumpSet")
                                   .Add(u"X", GetVmFloatType(), 1, 0)
                                   .Add(u"Y", TestFloatType(), 1, 0)
                                   .Add(u"Tag", GetVmInt32Type(), 0, 1)
                                   .Record;
  Layout.Variables.Add(VmVariable(Name(u"Source"), TestFloatType(), VmTypeKindObject));
  // Each variable needs a layout entry, even an object that takes no rows. With three entries for
  // four variables the set would refuse the layout and come up empty.
  Layout.VariableLayouts.AddDefaulted();
  ParticleDataSet Set(Layout);
  ASSERT_EQ(Set.Variables.GetCount(), 4) << "the layout is accepted";
  WriteTick(Set, 3, 10.0f);
  const ParticleDataBuffer& Current = *Set.CurrentBuffer;
  const std::u16string Line0 = u"-> X:10.0000;   Y:;   Tag:0;   Source:<empty>;   \n";
  const std::u16string Line1 = u"-> X:11.0000;   Y:;   Tag:1;   Source:<empty>;   \n";
  const std::u16string Line2 = u"-> X:12.0000;   Y:;   Tag:2;   Source:<empty>;   \n";
  // A count of -1 means all from First on, and a count that is too large stops at the last
  // instance. A negative First is not moved up to 0; it prints nothing.
  const struct {
    const char* Label;
    int32_t First;
    int32_t Count;
    std::u16string Expected;
  } Cases[] = {
      {"all", 0, -1, Line0 + Line1 + Line2},
      {"a count", 1, 1, Line1},
      {"a count past the end", 2, 5, Line2},
      {"first at the count", 3, -1, u""},
      {"negative first", -1, -1, u""},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Text(Current.FormatInstancesAsText(Case.First, Case.Count)), Case.Expected) << Case.Label;
  }

  const std::u16string Separator(50, u'=');
  EXPECT_EQ(Text(Set.FormatAsText(0, 1, String(u"Spawn"))), Separator + u"\nSpawn\n" + Line0);
  // While a write is open the dump has a second section for the destination, under the title with
  // "(destination)" added.
  ParticleDataBuffer* Destination = Set.BeginWriteBuffer(true);
  // No row is written here, yet the destination prints the current instance 0: preparing with true
  // carries the current data over.
  Set.PrepareDestinationBuffer(1, true);
  Destination->NumInstances = 1;
  EXPECT_EQ(Text(Set.FormatAsText(0, 1, String(u"Spawn"))),
            Separator + u"\nSpawn\n" + Line0 + Separator + u"\nSpawn(destination)\n" + Line0);
  Set.EndWriteBuffer(false);
}

TEST(ParticleDataSetWrite, ASteadyWriteCycleAllocatesNothingAfterTheFirstTick) {
  ParticleDataSet Set(WriteTestLayout(true));
  Set.ResetBuffers();
  // The warm-up ticks let both of the alternating buffers, their id tables and the free id list
  // reach their size for 64 instances. The counter is made only afterwards, so this growth is not
  // counted.
  for (int Tick = 0; Tick < 3; ++Tick) WriteTick(Set, 64, float(Tick));
  CountingAllocator Counter;
  for (int Tick = 0; Tick < 20; ++Tick) WriteTick(Set, 64, float(Tick));
  EXPECT_EQ(Counter.Allocations(), 0);
}

// Parked buffers and the render side.
class ParticleRenderSideTest : public testing::Test {
 protected:
  // The thread flags are cleared first, so the release that follows runs with the default
  // threading. It empties the global parked list of idle buffers, as any set destroyed in a case
  // leaves its buffers there.
  void TearDown() override {
    UseRenderThread.store(false);
    MainThreadIdIsSet.store(false);
    ReleaseIdleParkedDataBuffersPayload Payload;
    ReleaseIdleParkedDataBuffers(Payload, GetDirectGpuCommandList());
  }
};

TEST_F(ParticleRenderSideTest, AParkedBufferLivesWhileReadersHoldIt) {
  // Sets destroyed by earlier cases may have parked buffers too. The counts below are absolute, so
  // the list has to start empty.
  ReleaseIdleParkedDataBuffersPayload Payload;
  ReleaseIdleParkedDataBuffers(Payload, GetDirectGpuCommandList());
  ASSERT_EQ(ParkedDataBuffers.GetCount(), 0);
  auto* Set = new ParticleDataSet(WriteTestLayout());
  Set->ResetBuffers();
  WriteTick(*Set, 3, 7);
  ParticleDataBuffer* Held = Set->CurrentBuffer;
  Held->LockCount.fetch_add(2);
  delete Set;
  // Both buffers are parked, the one made by the reset and the one the tick filled, whether a
  // reader holds them or not.
  EXPECT_EQ(ParkedDataBuffers.GetCount(), 2);

  ReleaseIdleParkedDataBuffersOnRenderThread();  // no render thread: runs here
  ReleaseIdleParkedDataBuffersOnRenderThread();
  // Only the idle buffer is gone. The second pass shows that a held buffer survives repeated
  // releases, not just the first.
  ASSERT_EQ(ParkedDataBuffers.GetCount(), 1);
  EXPECT_EQ(ParkedDataBuffers[0], Held);
  EXPECT_EQ(Held->GetFloatRow(0)[2], 9.0f) << "still readable";
  // Two holds were taken, so going from 2 to 1 must still keep the buffer. After the second drop
  // the next pass frees it, and Held may no longer be read.
  Held->LockCount.fetch_sub(1);
  ReleaseIdleParkedDataBuffersOnRenderThread();
  EXPECT_EQ(ParkedDataBuffers.GetCount(), 1);
  Held->LockCount.fetch_sub(1);
  ReleaseIdleParkedDataBuffersOnRenderThread();
  EXPECT_EQ(ParkedDataBuffers.GetCount(), 0);

  // A set destroyed with its write open gives up the writer's hold.
  auto* Open = new ParticleDataSet(WriteTestLayout());
  Open->ResetBuffers();
  Open->BeginWriteBuffer(true);
  // If the destination kept its writer's hold, its count would never reach zero, as no
  // EndWriteBuffer can follow, and it would stay parked for good.
  delete Open;
  ASSERT_EQ(ParkedDataBuffers.GetCount(), 2);
  ReleaseIdleParkedDataBuffersOnRenderThread();
  EXPECT_EQ(ParkedDataBuffers.GetCount(), 0);
}

TEST_F(ParticleRenderSideTest, AGpuSetResetFromAWorkerWaitsForTheRenderQueue) {
  NamedArraySetRecord Layout = WriteTestLayout();
  Layout.GpuSimulation = 1;
  ParticleDataSet Set(Layout);
  Set.ResetBuffers();
  WriteTick(Set, 5, 1);
  ParticleDataBuffer* Old = Set.CurrentBuffer;
  // This thread is the main thread; no separate render thread: render work
  // queued elsewhere runs when the main thread drains the render queue.
  MainThreadId.store(GetCurrentThreadId());
  MainThreadIdIsSet.store(true);
  // The worker is not the main thread, so the reset of a GPU set is queued instead of run. Joining
  // first makes the next checks meaningful: the worker is done, and the old buffer with its 5
  // instances is still current.
  std::thread Worker([&] { Set.EnqueueGpuDataCommand(); });
  Worker.join();
  EXPECT_EQ(Set.CurrentBuffer, Old);
  EXPECT_EQ(Set.CurrentBuffer->NumInstances, 5);
  EXPECT_EQ(RunMainThreadQueue(), 1);
  ASSERT_NE(Set.CurrentBuffer, nullptr);
  EXPECT_EQ(Set.CurrentBuffer->NumInstances, 0);

  // A set simulated on the processor resets at once, on any thread.
  ParticleDataSet Cpu(WriteTestLayout());
  Cpu.ResetBuffers();
  WriteTick(Cpu, 2, 0);
  std::thread CpuWorker([&] { Cpu.EnqueueGpuDataCommand(); });
  CpuWorker.join();
  EXPECT_EQ(Cpu.CurrentBuffer->NumInstances, 0);
  // Zero queued commands proves that the worker did the reset itself and did not leave it to the
  // main thread.
  EXPECT_EQ(RunMainThreadQueue(), 0);
}

TEST_F(ParticleRenderSideTest, ReleasingASetDropsItsPendingGpuIdBuffer) {
  GpuDevice& Device = InitializeGpuDevice();
  auto* Set = new ParticleDataSet(WriteTestLayout());
  ASSERT_TRUE(Set->GpuFreeIds.Initialize(4, 64, 29, 0, GpuResourceCreateInfo()));
  // The buffer is initialized directly, not through the set, so the set's capacity is put in step
  // with its 64 entries by hand.
  Set->GpuIdCapacity = 64;
  GetGpuResource<GpuBuffer>(Set->GpuFreeIds.Buffer)->PendingDeviceReference = 1;
  // The views refer to the buffer too; only the last reference drops it.
  Set->GpuFreeIds.WriteView.Release();
  Set->GpuFreeIds.ReadView.Release();
  // A released view may still wait in the deferred destruction list with its reference to the
  // buffer. Draining the list brings the count down to the set's own reference, so that deleting
  // the set is what drops the last one.
  DrainDeferredDestructionList();
  ASSERT_EQ(Set->GpuFreeIds.Buffer.Get()->GetReferenceCount(), 1);
  // The counter belongs to the device and keeps earlier drops, so only the difference across the
  // delete is checked.
  const int32_t Dropped = Device.Counters.PendingReferencesDropped;
  delete Set;
  EXPECT_EQ(Device.Counters.PendingReferencesDropped, Dropped + 1);
}

}  // namespace

namespace {

TEST_F(ParticleRenderSideTest, GpuCopiesGrowByWholeBlocksAndShrinkOnlyWithSlack) {
  InitializeGpuDevice();
  const float SavedSlack = GpuBufferSlackFactor;
  ParticleDataSet Set(TestLayoutBuilder(u"GpuSet")
                          .Add(u"Position", TestVector3Type(), 2, 0)
                          .Add(u"Tag", TestIntType(), 0, 1)
                          .RequirePersistentIds()
                          .Record);
  Set.GpuIdCapacity = 1000;
  ParticleDataBuffer* Buffer = Set.BeginWriteBuffer(true);
  GpuCounterManager Slots;
  Slots.Slots = IndexFreeList(4);
  GpuCommandList GpuCommands;
  // The steps run in order on one buffer, each starting from the capacity the last one left.
  // Strides round the count up to 64 entries of 4 bytes: 5000 becomes 79 * 64 = 5056. Capacity
  // comes in blocks of 4096 entries, so 5056 needs two, 8192, whatever the stride says.
  const struct {
    const char* Label;
    float Slack;
    int32_t MaxInstances;
    int32_t Count;
    uint32_t Stride;
    uint32_t Capacity;
  } Steps[] = {
      {"first size", 0, -1, 100, 512, 4096},
      {"growth takes whole blocks", 0, -1, 5000, 4 * 5056, 8192},
      {"no slack never shrinks", 0, -1, 100, 512, 8192},
      {"a larger block", 0, -1, 20000, 4 * 20032, 20480},
      {"slack keeps a block within its factor", 4, -1, 3000, 4 * 3008, 20480},
      {"slack shrinks a block far above need", 2, -1, 100, 512, 4096},
      {"the set's limit caps the room", 0, 999, 5000, 4 * 5056, 1000},
  };
  for (const auto& Step : Steps) {
    GpuBufferSlackFactor = Step.Slack;
    // A limit of 999 caps the room at 999 + 1 = 1000 entries, even though the count's stride asks
    // for 5056. A limit of -1 means none.
    Set.MaxInstanceCount = Step.MaxInstances;
    Buffer->AllocateGpu(Step.Count, Slots, GpuCommands, 0, nullptr);
    // The old slot has to go back before a new one is taken. Otherwise the four slots would be
    // spent by the fifth of the seven steps.
    EXPECT_EQ(Buffer->GpuCountSlot, 0) << Step.Label << ": the returned slot is taken again";
    EXPECT_EQ(Buffer->NumInstancesAllocated, uint32_t(Step.Count)) << Step.Label;
    EXPECT_EQ(Buffer->FloatStride, Step.Stride) << Step.Label;
    EXPECT_EQ(Buffer->IntStride, Step.Stride) << Step.Label;
    EXPECT_EQ(Buffer->GpuCapacity, Step.Capacity) << Step.Label;
    EXPECT_EQ(Buffer->GpuFloatData.NumBytes, 2 * 4 * Step.Capacity) << Step.Label;
    EXPECT_EQ(Buffer->GpuIntData.NumBytes, 4 * Step.Capacity) << Step.Label;
    // The id table follows the set's GpuIdCapacity, 1000 entries of 4 bytes, and not the instance
    // count.
    EXPECT_EQ(Buffer->GpuIdToIndex.NumBytes, 4000u) << Step.Label;
    ASSERT_NE(GetGpuResource<GpuBuffer>(Buffer->GpuFloatData.Buffer), nullptr) << Step.Label;
    EXPECT_EQ(GetGpuResource<GpuBuffer>(Buffer->GpuFloatData.Buffer)->Usage, 1u | 0x208u) << Step.Label;
  }

  // A second buffer gets the next slot; with the list spent, none.
  auto* First = new ParticleDataBuffer(&Set);
  auto* Second = new ParticleDataBuffer(&Set);
  GpuCounterManager OneSlot;
  OneSlot.Slots = IndexFreeList(1);
  First->AllocateGpu(10, OneSlot, GpuCommands, 0, nullptr);
  Second->AllocateGpu(10, OneSlot, GpuCommands, 0, nullptr);
  EXPECT_EQ(First->GpuCountSlot, 0);
  EXPECT_EQ(Second->GpuCountSlot, -1);
  // The list is spent at this point. First succeeds only because its slot 0 is returned before it
  // asks; asking first would give it -1 like Second.
  First->AllocateGpu(10, OneSlot, GpuCommands, 0, nullptr);
  EXPECT_EQ(First->GpuCountSlot, 0) << "a buffer's own slot comes back to it";
  First->DeleteThis(1);
  Second->DeleteThis(1);

  // A count of zero gives up all the GPU memory, the id table included, although the set's id
  // capacity is still 1000.
  Buffer->AllocateGpu(0, Slots, GpuCommands, 0, nullptr);
  EXPECT_EQ(Buffer->GpuCapacity, 0u);
  EXPECT_EQ(Buffer->GpuFloatData.NumBytes + Buffer->GpuIntData.NumBytes + Buffer->GpuIdToIndex.NumBytes, 0u);
  EXPECT_FALSE(bool(Buffer->GpuFloatData.Buffer));
  EXPECT_FALSE(bool(Buffer->GpuIdToIndex.Buffer));
  Set.EndWriteBuffer(false);
  GpuBufferSlackFactor = SavedSlack;
}

}  // namespace

namespace {

// The slack factor set from configuration text: a negative, non-finite or
// huge value gives a bounded room, never a wrapped or undefined count.
TEST_F(ParticleRenderSideTest, SlackFactorsFromConfigurationGiveBoundedRoom) {
  InitializeGpuDevice();
  const float SavedSlack = GpuBufferSlackFactor;
  // 100 instances round up to 128 entries. A factor of 3 asks for 384, still one block of 4096; a
  // factor of 100 asks for 12800, which takes four blocks, 16384. Negative, small and nan factors
  // give the same single block as no slack. Without a limit 1e30 stops at UINT32_MAX, and two
  // float rows of that many entries need about 32 GiB, so no buffer is made.
  const struct {
    const char16_t* Text;
    int32_t MaxInstances;
    uint32_t Capacity;
    uint32_t FloatBytes;  // 0: refused past 4 GiB
  } Cases[] = {
      {u"-5", -1, 4096, 2 * 4 * 4096},
      {u"0.5", -1, 4096, 2 * 4 * 4096},
      {u"nan", -1, 4096, 2 * 4 * 4096},
      {u"3", -1, 4096, 2 * 4 * 4096},
      {u"100", -1, 16384, 2 * 4 * 16384},
      {u"1e30", 999, 1000, 2 * 4 * 1000},
      {u"inf", 999, 1000, 2 * 4 * 1000},
      {u"1e30", -1, UINT32_MAX, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Text, C.Text + std::char_traits<char16_t>::length(C.Text)));
    // Starting from 0 keeps a text that fails to apply from passing with the previous case's
    // factor.
    GpuBufferSlackFactor = 0.0f;
    GetSettingsRegistry().SetFromText(u"fx.GpuBufferSlackFactor", C.Text, SetByConfiguration);
    // Each case gets a new set and buffer, because a buffer that already has room may keep it and
    // hide the size asked for.
    ParticleDataSet Set(TestLayoutBuilder(u"SlackSet").Add(u"Position", TestVector3Type(), 2, 0).Record);
    Set.MaxInstanceCount = C.MaxInstances;
    ParticleDataBuffer* Buffer = Set.BeginWriteBuffer(true);
    GpuCounterManager Slots;
    Slots.Slots = IndexFreeList(4);
    GpuCommandList GpuCommands;
    Buffer->AllocateGpu(100, Slots, GpuCommands, 0, nullptr);
    EXPECT_EQ(Buffer->GpuCapacity, C.Capacity);
    EXPECT_EQ(Buffer->GpuFloatData.NumBytes, C.FloatBytes);
    Set.EndWriteBuffer(false);
  }
  GpuBufferSlackFactor = SavedSlack;
}

}  // namespace

namespace {

// The set's id buffer grows in whole blocks of 1024 entries; the grown one
// is filled from the old by a recorded copy (the valid entries, the rest
// -1), and a size it already holds records nothing.
TEST_F(ParticleRenderSideTest, IdBuffersGrowByBlocksWithARecordedCopy) {
  InitializeGpuDevice();
  ParticleDataSet Set(TestLayoutBuilder(u"IdSet").Add(u"Position", TestVector3Type(), 2, 0).Record);
  GpuCommandList Recorded;
  Set.ResizeIdGpuBuffer(1, Recorded, 0, u"Sym");
  EXPECT_EQ(Set.GpuIdCapacity, 1024u);
  EXPECT_EQ(Set.GpuFreeIds.NumBytes, 4096u);
  // The transition comes first and the copy second, which the index 1 below relies on.
  ASSERT_EQ(Recorded.GetCommands().GetCount(), 2) << "a transition and the copy";
  const auto* First = std::get_if<GpuCopyIdBufferCommand>(&Recorded.GetCommands()[1]);
  ASSERT_NE(First, nullptr);
  EXPECT_FALSE(bool(First->Source)) << "nothing to copy from the first time";
  EXPECT_EQ(GetGpuResource<GpuBuffer>(Set.GpuFreeIds.Buffer)->Label, String(u"SymParticleGpuFreeIds"));
  // The new buffer's contents appear only when the commands run. Submitting also empties the list,
  // so the counts checked later start from zero.
  Recorded.SubmitTo(GetDirectGpuCommandList());
  GpuBuffer* Small = GetGpuResource<GpuBuffer>(Set.GpuFreeIds.Buffer);
  ASSERT_EQ(uint32_t(Small->Memory.GetCount()), 4096u);
  int32_t* Entries = reinterpret_cast<int32_t*>(Small->Memory.GetData());
  EXPECT_EQ(Entries[1023], -1);
  // Five entries, 10 to 14, are written, but the growth below declares only three valid. That
  // makes the cut visible: old entry 3 holds 13 and must not reach the new buffer.
  for (int32_t k = 0; k < 5; ++k) Entries[k] = 10 + k;

  Set.ResizeIdGpuBuffer(1024, Recorded, 5, nullptr);
  EXPECT_EQ(Recorded.GetCommands().GetCount(), 0) << "already large enough";
  // 1024 entries fit the first block exactly; one more takes a second block, 2048.
  Set.ResizeIdGpuBuffer(1025, Recorded, 3, nullptr);
  EXPECT_EQ(Set.GpuIdCapacity, 2048u);
  ASSERT_EQ(Recorded.GetCommands().GetCount(), 2);
  const auto* Transition = std::get_if<GpuTransitionViewsCommand>(&Recorded.GetCommands()[0]);
  ASSERT_NE(Transition, nullptr);
  EXPECT_EQ(Transition->ViewCount, 2) << "both buffers";
  const auto* Copy = std::get_if<GpuCopyIdBufferCommand>(&Recorded.GetCommands()[1]);
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Copy->ValidCount, 3u);
  EXPECT_EQ(Copy->OldCapacity, 1024u);
  EXPECT_EQ(Copy->NewCapacity, 2048u);
  EXPECT_EQ(GetGpuResource<GpuBuffer>(Copy->Source), Small) << "the recorded copy keeps the old buffer";
  Recorded.SubmitTo(GetDirectGpuCommandList());
  const GpuBuffer* Grown = GetGpuResource<GpuBuffer>(Set.GpuFreeIds.Buffer);
  ASSERT_EQ(uint32_t(Grown->Memory.GetCount()), 8192u);
  const int32_t* Copied = reinterpret_cast<const int32_t*>(Grown->Memory.GetData());
  EXPECT_EQ(Copied[0], 10);
  EXPECT_EQ(Copied[2], 12);
  EXPECT_EQ(Copied[3], -1) << "past the valid entries";
  EXPECT_EQ(Copied[2047], -1);
  // A non-positive count changes nothing.
  Set.ResizeIdGpuBuffer(-5, Recorded, 0, nullptr);
  EXPECT_EQ(Recorded.GetCommands().GetCount(), 0);
  EXPECT_EQ(Set.GpuIdCapacity, 2048u);
}

// The growth of a set's id table for the GPU stages: the render side's table
// pass fills the new table (the old entries kept, read through the old
// table's view); where it records nothing the copy command does.
struct TablePassCall {
  // The -1 defaults differ from what a real call passes, so a pass that never ran cannot look like
  // one that kept 0 entries.
  int32_t FeatureLevel = -1, EntryCount = 0, Kept = -1;
  const GpuShaderView* OldView = nullptr;
  int32_t Calls = 0;
  bool Records = true;
};
// The hook is a plain function without a context argument, so what it sees has to go into a
// global, which the case resets before use.
TablePassCall LastTablePass;
// Notes its arguments and adds nothing to the command list. The result tells the set whether the
// pass filled the new table; with false the set has to record the copy command itself.
bool RecordTablePass(GpuCommandList&, int32_t FeatureLevel, int32_t EntryCount, const GpuReadWriteBuffer&,
                     int32_t Kept, const GpuShaderView* OldView) {
  LastTablePass.FeatureLevel = FeatureLevel;
  LastTablePass.EntryCount = EntryCount;
  LastTablePass.Kept = Kept;
  LastTablePass.OldView = OldView;
  ++LastTablePass.Calls;
  return LastTablePass.Records;
}

TEST_F(ParticleRenderSideTest, GpuIdTablesGrowThroughTheRenderSidesTablePass) {
  InitializeGpuDevice();
  ParticleDataSet Set(TestLayoutBuilder(u"IdSet").Add(u"Position", TestVector3Type(), 2, 0).Record);
  GpuCommandList Recorded;
  const ParticleDataSet::IdTableCopyPassFunction Saved = ParticleDataSet::IdTableCopyPass;
  ParticleDataSet::IdTableCopyPass = &RecordTablePass;
  LastTablePass = TablePassCall();
  Set.AllocateGpuIdTable(10, Recorded, 2, u"Ids");
  EXPECT_EQ(LastTablePass.Calls, 1);
  EXPECT_EQ(LastTablePass.FeatureLevel, 2);
  EXPECT_EQ(LastTablePass.EntryCount, 1024);
  EXPECT_EQ(LastTablePass.Kept, 0);
  EXPECT_EQ(LastTablePass.OldView, nullptr) << "no table before";
  for (const GpuCommand& Command : Recorded.GetCommands()) {
    EXPECT_EQ(std::get_if<GpuCopyIdBufferCommand>(&Command), nullptr) << "the pass fills the table";
  }
  // Taken before the table grows, because the growth puts a new view in ReadView. It is only
  // compared with what the pass received.
  const GpuShaderView* OldView = GetGpuResource<GpuShaderView>(Set.GpuFreeIds.ReadView);
  ASSERT_NE(OldView, nullptr);
  Recorded.Reset();
  // 1500 entries need two blocks, 2048. Kept is the old table's full capacity, as the processor
  // does not pass in how many of its entries are in use.
  Set.AllocateGpuIdTable(1500, Recorded, 2, u"Ids");
  EXPECT_EQ(LastTablePass.EntryCount, 2048);
  EXPECT_EQ(LastTablePass.Kept, 1024) << "every entry of the old table";
  EXPECT_EQ(LastTablePass.OldView, OldView);

  // A platform without the table program: the copy command.
  LastTablePass.Records = false;
  Recorded.Reset();
  // 3000 needs a third block, so the table grows again and something has to fill it: exactly one
  // copy, neither none nor one on top of the pass.
  Set.AllocateGpuIdTable(3000, Recorded, 2, u"Ids");
  int32_t Copies = 0;
  for (const GpuCommand& Command : Recorded.GetCommands()) Copies += std::get_if<GpuCopyIdBufferCommand>(&Command) != nullptr;
  EXPECT_EQ(Copies, 1);
  ParticleDataSet::IdTableCopyPass = Saved;
  // Dropping the unsubmitted copy also lets go of the old table that it holds.
  Recorded.Reset();
}

}  // namespace
