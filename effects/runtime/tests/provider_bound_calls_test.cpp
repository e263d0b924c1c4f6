// The bound-call kinds every provider's binder hands out, the per-instance
// record map and the main-thread form of the pooled commands.
#include "effects/runtime/provider_bound_calls.h"

#include <gtest/gtest.h>

#include <vector>

#include "effects/runtime/effect_render_commands.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/instance_record_map.h"
#include "host/objects/field_declarations.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/task_scheduler.h"
#include "host/testing/vm_call_harness.h"

namespace {

class BoundCallTestProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(BoundCallTestProvider, FunctionProvider)

 public:
  int32_t Calls = 0;
  uint64_t LastWord = 0;
  // Starts at -1 so that a call with zero instances can be told from no call at all.
  int32_t LastInstances = -1;
};

}  // namespace

DEFINE_REFLECTED_CLASS(BoundCallTestProvider, u"/Script/EffectsTests", 0)

namespace {

void CountCall(BoundCallTestProvider& Provider, VmContext& Context) {
  ++Provider.Calls;
  Provider.LastInstances = Context.InstanceCount;
}

// Goes through CountCall, so Calls counts both kinds of bound call together.
void CountWordCall(BoundCallTestProvider& Provider, VmContext& Context, uint64_t Word) {
  CountCall(Provider, Context);
  Provider.LastWord = Word;
}

// Writes 1 to its one output when the provider is alive, 0 when it is gone.
void ReportAlive(BoundCallTestProvider* Provider, VmContext& Context) {
  // The operand is decoded from the context once, before the loop. WriteLane takes no index, so
  // the loop relies on each write moving Out on to the next instance's lane.
  VmOutputOperand Out;
  VmContext::DecodeOutputOperand(Out, Context);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteLane(Out, int32_t(Provider ? 1 : 0));
}

using PlainCall = VmExternalFunctionBinding<BoundCallTestProvider, &CountCall>;
using WordCall = VmExternalWordFunctionBinding<BoundCallTestProvider, &CountWordCall>;

TEST(ProviderBoundCalls, ClonesKeepTheHandleAndReplaceWhatTheTargetHeld) {
  BoundCallTestProvider* const Provider = ConstructObject<BoundCallTestProvider>(GetDefaultObjectOwner());
  VmBoundFunction Out;
  HandOverBoundCall<PlainCall>(Out, Provider);
  ASSERT_TRUE(Out.IsBound());
  const uint64_t First = Out.GetHandle();
  EXPECT_NE(First, 0u);
  EXPECT_TRUE(Out.IsBoundToObject(Provider));

  // A second hand-over into the same holder destroys the first callable.
  VmBoundFunction Copy(Out);
  EXPECT_EQ(Copy.GetHandle(), First) << "a clone draws no new handle";
  // Only Copy changes here. Out keeps the plain call and its handle, which is why both can be
  // executed below and counted separately.
  HandOverBoundCall<WordCall>(Copy, Provider, uint64_t(0x1234567890ull));
  EXPECT_NE(Copy.GetHandle(), First);
  ASSERT_NE(dynamic_cast<const WordCall*>(Copy.GetInstance()), nullptr);

  VmContext Empty;  // no instances
  EXPECT_TRUE(Out.ExecuteIfBound(Empty)) << "true even when the operation wrote nothing";
  Copy.Execute(Empty);
  // One call came through Out and one through Copy, whose operation calls CountCall itself.
  // LastWord can only come from Copy, since the plain call never writes it.
  EXPECT_EQ(Provider->Calls, 2);
  EXPECT_EQ(Provider->LastWord, 0x1234567890ull) << "the bound word reaches the operation";
  EXPECT_EQ(Provider->LastInstances, 0);
  Provider->MarkForDisposal();
}

TEST(ProviderBoundCalls, ObjectReferencesDrawAHandleAndGoStaleWithTheirObject) {
  BoundCallTestProvider* const Provider = ConstructObject<BoundCallTestProvider>(GetDefaultObjectOwner());
  VmBoundFunction Out;
  VmBoundFunction Other;
  EXPECT_EQ(&MakeBoundCallWithObjectRef(Out, Provider, &ReportAlive), &Out);
  MakeBoundCallWithObjectRef(Other, Provider, &ReportAlive);
  ASSERT_TRUE(Out.IsBound());
  EXPECT_NE(Out.GetHandle(), Other.GetHandle()) << "each one made draws its own handle";
  EXPECT_TRUE(Out.IsBoundToObject(Provider));
  EXPECT_FALSE(Out.IsStale());

  VmCallHarness Alive(3);
  Alive.Outputs(1).Run([&](VmContext& Context) { EXPECT_TRUE(Out.ExecuteIfBound(Context)); });
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Alive.OutInt(0, i), 1);

  // Marking the provider is enough to make the reference stale, without a garbage collection. The
  // call stays bound: ExecuteIfBound still returns true and runs the function, so a function bound
  // this way must check its provider for null.
  Provider->MarkForDisposal();
  EXPECT_TRUE(Out.IsStale());
  VmCallHarness Gone(2);
  Gone.Outputs(1).Run([&](VmContext& Context) { EXPECT_TRUE(Out.ExecuteIfBound(Context)); });
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(Gone.OutInt(0, i), 0) << "a gone provider reaches the function as null";
}

// A record whose destruction is counted.
struct CountedRecord {
  static inline int32_t Destroyed = 0;
  int32_t Value = 0;
  // Set only by the constructor that takes a value, and handed on by a move. Default-made and
  // moved-from records are therefore not counted when they are destroyed, and Destroyed counts
  // each real record once however often the map moves it.
  bool Live = false;
  CountedRecord() = default;
  explicit CountedRecord(int32_t Value) : Value(Value), Live(true) {}
  CountedRecord(CountedRecord&& Other) noexcept : Value(Other.Value), Live(Other.Live) { Other.Live = false; }
  CountedRecord& operator=(CountedRecord&& Other) noexcept {
    // Assigning over a live record ends that record without running its destructor, so it is
    // counted here.
    if (Live) ++Destroyed;
    Value = Other.Value;
    Live = Other.Live;
    Other.Live = false;
    return *this;
  }
  ~CountedRecord() {
    if (Live) ++Destroyed;
  }
};

TEST(InstanceRecordMap, HashesLowPlus23HighGrowsAtTheFourthAndReplaces) {
  // The low half is 7 and the high half 5, so the hash is 7 + 23 * 5 = 122. With all bits set the
  // sum is 24 times -1 modulo 2^32, which is 0xFFFFFFE8.
  EXPECT_EQ(GetKeyHash(uint64_t(0x0000000500000007ull)), 7u + 23u * 5u);
  EXPECT_EQ(GetKeyHash(uint64_t(0xFFFFFFFFFFFFFFFFull)), uint32_t(0xFFFFFFFFu + 23u * 0xFFFFFFFFu))
      << "32-bit wrap-around";

  // The counter is static and outlives any one map, so it is reset before the first record is
  // made.
  CountedRecord::Destroyed = 0;
  {
    InstanceRecordMap<CountedRecord> Map;
    const uint64_t Ids[] = {1, 0x100000000ull, 0x200000001ull, 42};
    for (int32_t i = 0; i < 3; ++i) Map.Add(Ids[i], CountedRecord(i));
    EXPECT_EQ(Map.GetBucketCount(), 1);
    Map.Add(Ids[3], CountedRecord(3));
    EXPECT_EQ(Map.GetBucketCount(), 16) << "the fourth element: the smallest power of two above 4/2 + 7";

    bool AlreadyPresent = false;
    Map.Add(Ids[1], CountedRecord(10), &AlreadyPresent);
    EXPECT_TRUE(AlreadyPresent);
    EXPECT_EQ(Map.GetCount(), 4) << "replacing keeps the count";
    // The count is still only 1 after the growth to 16 buckets, so growing moved the records and
    // destroyed none. The one counted is the old value 1; the temporary holding 10 was moved from
    // and no longer counts.
    EXPECT_EQ(CountedRecord::Destroyed, 1) << "the present record is destroyed";
    EXPECT_EQ(Map.Find(Ids[1])->Value, 10);

    EXPECT_EQ(Map.Remove(Ids[2]), 1);
    EXPECT_EQ(CountedRecord::Destroyed, 2);
    EXPECT_EQ(Map.Remove(Ids[2]), 0) << "no record: nothing removed";
    EXPECT_EQ(Map.Find(Ids[2]), nullptr);
    // The default record is not live, so the map's destruction does not add it to the count below.
    EXPECT_EQ(Map.FindOrAdd(7).Value, 0) << "find or add makes a default record";
  }
  // Two were counted before: the replaced one and the removed one. The live records left are those
  // of ids 1, 0x100000000 and 42, which makes 2 + 3 = 5.
  EXPECT_EQ(CountedRecord::Destroyed, 5) << "the map's destruction destroys the three live records";
}

struct DeliveryPayload {
  std::vector<int32_t>* Order = nullptr;
  int32_t Value = 0;
};

// The payload holds a bare pointer, so the vector must outlive the queued command. The test below
// keeps to this by processing the queue before its local Order goes out of scope.
void Deliver(DeliveryPayload& Payload, GpuCommandList&) { Payload.Order->push_back(Payload.Value); }

using MainThreadCommand = EffectRenderCommand<DeliveryPayload, &Deliver, TaskThreadMain>;

TEST(EffectRenderCommandMainThread, IsAlwaysQueuedAndRunsWhenTheMainThreadProcesses) {
  // Even where render work may run now, a main-thread command waits for the
  // main thread's queue.
  ASSERT_TRUE(CanDoRenderWorkNow());
  std::vector<int32_t> Order;
  MainThreadCommand::RunOrEnqueue(DeliveryPayload{&Order, 1});
  MainThreadCommand::RunOrEnqueue(DeliveryPayload{&Order, 2});
  EXPECT_TRUE(Order.empty());
  // Runs both waiting commands on this thread, in the order they were queued.
  GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);
  EXPECT_EQ(Order, std::vector<int32_t>({1, 2}));
}

}  // namespace
