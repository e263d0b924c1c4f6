#include "host/tasks/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "host/tasks/task_scheduler.h"
#include "host/testing/counting_allocator.h"
#include "host/tests/task_test_support.h"
#include "host/tasks/threads.h"
#include "platform/thread.h"

namespace {

void WaitFor(const TaskEventRef& Event) {
  TaskEvent* const Events[] = {Event.Get()};
  GetTaskScheduler().WaitForEvents(std::span<TaskEvent* const>(Events), TaskThreadAny);
}

TEST(ParallelForPlan, BlockSizingFollowsTheSearchFromSixBlocksPerParticipant) {
  struct Case {
    int32_t Count, Workers, Flags;
    ParallelForBlockPlan Expected;
  };
  const Case Cases[] = {
      {100, 4, 0, {33, 3, 1, false}},  // 100 / (6 * 5) = 3: 33 blocks, the last runs 4 items
      {100, 4, ParallelForCallerKeepsLastBlock, {33, 3, 1, true}},
      {100, 4, ParallelForOneItemPerBlock, {100, 1, 0, false}},
      {5, 4, 0, {5, 1, 0, false}},                                // only m = 1 gives a block size
      {5, 4, ParallelForCallerKeepsLastBlock, {5, 1, 0, false}},  // not more items than participants
      {7, 4, ParallelForCallerKeepsLastBlock, {7, 1, 0, true}},
      {12, 2, 0, {12, 1, 0, false}},     // m = 4 is the first with a non-zero size
      {1000, 3, 0, {24, 41, 16, false}},
      {40, 3, ParallelForCallerKeepsLastBlock, {40, 1, 0, true}},  // 40 / 24 = 1 already at m = 6
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Count << " items, " << C.Workers << " workers, flags " << C.Flags);
    const ParallelForBlockPlan Plan = PlanParallelForBlocks(C.Count, C.Workers, C.Flags);
    EXPECT_EQ(Plan.BlockCount, C.Expected.BlockCount);
    EXPECT_EQ(Plan.BlockSize, C.Expected.BlockSize);
    EXPECT_EQ(Plan.Remainder, C.Expected.Remainder);
    EXPECT_EQ(Plan.LastBlockOnCaller, C.Expected.LastBlockOnCaller);
    EXPECT_EQ(Plan.BlockSize * Plan.BlockCount + Plan.Remainder, C.Count);
  }
}

TEST(ParallelBatchPlan, BatchSizingSearchesSixToOneAndFallsBackToOneBatch) {
  struct Case {
    int32_t Count, MinBatch, Extra, Flags;
    int32_t BatchSize, BatchCount, Remainder;
  };
  const Case Cases[] = {
      {1000, 10, 0, 0, 62, 16, 8},      // k = 6: 1000 / 60 = 16 batches of 62
      {100, 10, 5, 0, 100, 1, 0},       // k = 6 already gives one batch of 100 >= 15
      {1000, 10, 60, 0, 10, 100, 0},    // no k reaches 70 items: the k = 1 split stays
      {1000, 10, 0, ParallelBatchOneBatch, 1000, 1, 0},
      {5, 10, 0, 0, 5, 1, 0},           // fewer items than one batch
      {50, 0, 0, 0, 50, 1, 0},          // no minimum size: nothing to divide by
      {50, -3, 0, 0, 50, 1, 0},
      {0, 4, 0, 0, 0, 1, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Count << " items, batches of at least " << C.MinBatch << " + " << C.Extra);
    ParallelBatchPlan Plan;
    int32_t Context = 0;
    Plan.Construct(C.Count, C.MinBatch, uint8_t(C.Extra), {[](void*, int32_t) {}, &Context}, C.Flags);
    EXPECT_EQ(Plan.BatchSize, C.BatchSize);
    EXPECT_EQ(Plan.BatchCount, C.BatchCount);
    EXPECT_EQ(Plan.Remainder, C.Remainder);
    EXPECT_EQ(Plan.BatchSize * Plan.BatchCount + Plan.Remainder, C.Count);
    EXPECT_EQ(Plan.Extra, C.Extra);
    EXPECT_NE(Plan.Event, nullptr);
    EXPECT_EQ(Plan.Callable.Context, &Context);
  }
  // The context is kept only with a function to call.
  ParallelBatchPlan Plan;
  int32_t Context = 0;
  Plan.Construct(10, 2, 0, {nullptr, &Context}, 0);
  EXPECT_EQ(Plan.Callable.Context, nullptr);
}

TEST(ParallelForPlan, WithoutWorkersEverythingRunsInlineInOrder) {
  ASSERT_EQ(GetTaskScheduler().GetWorkerCount(), 0);
  std::vector<int32_t> Order;
  ParallelFor(5, [&](int32_t Index) { Order.push_back(Index); });
  EXPECT_EQ(Order, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  ParallelFor(0, [&](int32_t) { Order.push_back(-1); });
  EXPECT_EQ(Order.size(), 5u);
}

class ParallelForConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    Pool = GetTaskScheduler().CreateThreadPool(TaskThreadAny, 4, 0x20000, 5);
    ASSERT_NE(Pool, nullptr);
  }
  void TearDown() override {
    if (HighPriority) GetTaskScheduler().DestroyThreadPool(HighPriority);
    GetTaskScheduler().DestroyThreadPool(Pool);
  }
  ThreadPool* Pool = nullptr;
  ThreadPool* HighPriority = nullptr;
};

TEST_F(ParallelForConcurrency, CallsEveryIndexExactlyOnceForEachCountAndFlag) {
  const int32_t Flags[] = {0, ParallelForInlineOnly, ParallelForOneItemPerBlock, ParallelForCallerKeepsLastBlock,
                           ParallelForOneItemPerBlock | ParallelForCallerKeepsLastBlock};
  for (int32_t Count : {0, 1, 2, 5, 6, 100, 1000, 12345}) {
    for (int32_t Flag : Flags) {
      SCOPED_TRACE(testing::Message() << Count << " items, flags " << Flag);
      std::unique_ptr<std::atomic<int32_t>[]> Calls(new std::atomic<int32_t>[size_t(Count) + 1]);
      for (int32_t I = 0; I < Count; ++I) Calls[I].store(0);
      ParallelFor(Count, [&](int32_t Index) { Calls[Index].fetch_add(1, std::memory_order_relaxed); }, Flag);
      int32_t Wrong = 0;
      for (int32_t I = 0; I < Count; ++I) Wrong += Calls[I].load() != 1;
      EXPECT_EQ(Wrong, 0);
    }
  }
}

TEST_F(ParallelForConcurrency, InlineOnlyRunsInOrderOnTheCallingThread) {
  const uint32_t Caller = GetCurrentThreadId();
  std::vector<int32_t> Order;
  bool OtherThread = false;
  ParallelFor(50, [&](int32_t Index) {
    Order.push_back(Index);
    OtherThread |= GetCurrentThreadId() != Caller;
  }, ParallelForInlineOnly);
  ASSERT_EQ(Order.size(), 50u);
  for (int32_t I = 0; I < 50; ++I) EXPECT_EQ(Order[I], I);
  EXPECT_FALSE(OtherThread);
}

TEST_F(ParallelForConcurrency, BlocksRunInIncreasingOrderAndTheLastBlockStaysOnTheCaller) {
  const uint32_t Caller = GetCurrentThreadId();
  const ParallelForBlockPlan Plan = PlanParallelForBlocks(100, 4, ParallelForCallerKeepsLastBlock);
  for (int Round = 0; Round < 20; ++Round) {
    std::vector<uint32_t> Thread(100);
    std::vector<int32_t> Sequence(100);
    std::atomic<int32_t> Clock{0};
    ParallelFor(100, [&](int32_t Index) {
      Thread[Index] = GetCurrentThreadId();
      Sequence[Index] = Clock.fetch_add(1);
      std::this_thread::yield();
    }, ParallelForCallerKeepsLastBlock);
    for (int32_t Block = 0; Block < Plan.BlockCount; ++Block) {
      const int32_t First = Block * Plan.BlockSize;
      const int32_t End = Block == Plan.BlockCount - 1 ? 100 : First + Plan.BlockSize;
      for (int32_t I = First + 1; I < End; ++I) {
        EXPECT_EQ(Thread[I], Thread[First]);
        EXPECT_LT(Sequence[I - 1], Sequence[I]);
      }
    }
    for (int32_t I = (Plan.BlockCount - 1) * Plan.BlockSize; I < 100; ++I) EXPECT_EQ(Thread[I], Caller);
  }
}

TEST_F(ParallelForConcurrency, AWorkerMayStillRunAfterTheCallReturns) {
  // Hold every worker so the tasks ParallelFor queues wait behind them.
  std::mutex Lock;
  std::condition_variable Changed;
  bool Release = false;
  int32_t Held = 0;
  std::vector<TaskEventRef> Holds;
  for (int i = 0; i < 4; ++i) {
    Holds.push_back(LaunchFunctionTask(TaskThreadAny, [&](int32_t) {
      std::unique_lock<std::mutex> Guard(Lock);
      ++Held;
      Changed.notify_all();
      Changed.wait(Guard, [&] { return Release; });
    }));
  }
  {
    std::unique_lock<std::mutex> Guard(Lock);
    Changed.wait(Guard, [&] { return Held == 4; });
  }
  const uint32_t Caller = GetCurrentThreadId();
  std::atomic<int32_t> OnCaller{0};
  ParallelFor(64, [&](int32_t) { OnCaller.fetch_add(GetCurrentThreadId() == Caller); });
  EXPECT_EQ(OnCaller.load(), 64);  // the caller took every block; its worker task is still queued
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Release = true;
  }
  Changed.notify_all();
  for (TaskEventRef& Hold : Holds) WaitFor(Hold);
  // The queued worker now runs, finds no block and drops its job reference;
  // a task queued after it on the same pool finishes after it has.
  std::vector<TaskEventRef> After;
  for (int i = 0; i < 8; ++i) After.push_back(LaunchFunctionTask(TaskThreadAny, [](int32_t) {}));
  for (TaskEventRef& Event : After) WaitFor(Event);
}

// Each item waits until as many distinct threads run items as ParallelFor
// counted participants: it returns only when every counted worker took a
// block (or after a time limit, which fails the test).
int32_t DistinctThreadsTakingBlocks(int32_t Items) {
  std::mutex Lock;
  std::condition_variable Changed;
  std::set<uint32_t> Threads;
  const int32_t Wanted = std::min(Items - 1, GetParallelForWorkerCount()) + 1;
  ParallelFor(Items, [&](int32_t) {
    std::unique_lock<std::mutex> Guard(Lock);
    Threads.insert(GetCurrentThreadId());
    Changed.notify_all();
    Changed.wait_for(Guard, std::chrono::seconds(5), [&] { return int32_t(Threads.size()) >= Wanted; });
  }, ParallelForOneItemPerBlock);
  return int32_t(Threads.size());
}

TEST_F(ParallelForConcurrency, EveryCountedWorkerIsAThreadThatTakesBlocks) {
  EXPECT_EQ(GetParallelForWorkerCount(), 4);  // no high-priority pool: the default pool runs the tasks
  EXPECT_EQ(DistinctThreadsTakingBlocks(5), 5);

  HighPriority = GetTaskScheduler().CreateThreadPool(TaskPoolHighPriority, 2, 0x20000, 4);
  ASSERT_NE(HighPriority, nullptr);
  EXPECT_EQ(GetParallelForWorkerCount(), 2);  // 0x6FF reaches the two-thread pool
  EXPECT_EQ(DistinctThreadsTakingBlocks(3), 3);
}

TEST_F(ParallelForConcurrency, ACallerKeepingTheLastBlockRunsItsQueueWhileItWaits) {
  const uint32_t Caller = GetCurrentThreadId();
  std::atomic<bool> WorkerStarted{false};
  std::atomic<int32_t> RanOnMain{0};
  // Three items on one participant besides the caller: the caller keeps
  // block 2. A worker's item waits for a task that only the caller's
  // queue runs.
  GetTaskScheduler().DestroyThreadPool(Pool);
  Pool = GetTaskScheduler().CreateThreadPool(TaskThreadAny, 1, 0x20000, 5);
  ASSERT_NE(Pool, nullptr);
  ParallelFor(3, [&](int32_t Index) {
    if (GetCurrentThreadId() != Caller) {
      WorkerStarted.store(true);
      TaskEventRef OnMain = LaunchFunctionTask(TaskThreadMain, [&](int32_t) {
        RanOnMain.fetch_add(GetCurrentThreadId() == Caller);
      });
      WaitFor(OnMain);
    } else if (Index == 0) {
      const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!WorkerStarted.load() && std::chrono::steady_clock::now() < Deadline) std::this_thread::yield();
    }
  }, ParallelForOneItemPerBlock | ParallelForCallerKeepsLastBlock);
  EXPECT_TRUE(WorkerStarted.load());
  EXPECT_EQ(RanOnMain.load(), 1);
}

}  // namespace

TEST(SyncEventPool, AReleasedEventIsReusedUntriggeredWithoutAllocating) {
  for (bool ManualReset : {false, true}) {
    SCOPED_TRACE(ManualReset ? "manual reset" : "auto reset");
    SyncEvent* First = AcquireSyncEvent(ManualReset);
    First->Trigger();
    ReleaseSyncEvent(First);
    CountingAllocator Counter;
    SyncEvent* Second = AcquireSyncEvent(ManualReset);
    EXPECT_EQ(Counter.Allocations(), 0);
    EXPECT_EQ(Second->IsManualReset(), ManualReset);
    // A trigger left from the earlier use must not reach the next one.
    EXPECT_FALSE(Second->Wait(0));
    ReleaseSyncEvent(Second);
  }
  ReleaseSyncEvent(nullptr);
}

TEST_F(ParallelForConcurrency, RecycledJobsStayCorrectAcrossWorkerPools) {
  std::atomic<int64_t> Sum{0};
  auto Body = [&](int32_t Index) { Sum.fetch_add(Index, std::memory_order_relaxed); };
  for (int32_t Call = 0; Call < 200; ++Call) ParallelFor(64, Body);
  // Workers that end hand their cached job blocks back; the calls below
  // take them again from the shared lists.
  GetTaskScheduler().DestroyThreadPool(Pool);
  Pool = GetTaskScheduler().CreateThreadPool(TaskThreadAny, 4, 0x20000, 5);
  ASSERT_NE(Pool, nullptr);
  for (int32_t Call = 0; Call < 200; ++Call) ParallelFor(64, Body);
  EXPECT_EQ(Sum.load(), int64_t(400) * (63 * 64 / 2));
}
