/*
 * Builds online tasks by hand, runs them and checks their order, their pooling, the life of their
 * completion events and the registration of object referencers. A callable task goes through
 * Create, SetWork and Dispatch, and its completion event, fetched before Dispatch, is what a later
 * task names as its prerequisite. The single-threaded tests route work to TaskThreadMain, so
 * nothing runs until RunMainQueue drains that queue. The concurrency test leaves its tasks on
 * TaskThreadAny and makes a worker pool for them. The referencer tests compare the shared
 * registry's reporter count with its value at their start.
 */
#include "online/actions/online_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/startup/exit_request.h"
#include "host/tasks/task_scheduler.h"
#include "host/testing/counting_allocator.h"

namespace {

// Runs on the calling thread what is queued for the main thread and returns how many tasks ran, so
// 0 means the queue was empty.
int32_t RunMainQueue() { return GetTaskScheduler().ProcessThreadQueue(TaskThreadMain); }

TEST(OnlineTasks, ThreeChainedCallableTasksRunInOrderAndCarryInlineOrHeapState) {
  std::vector<int32_t> Order;
  TaskEventRef Previous;
  std::vector<TaskEventRef> Events;
  for (int32_t I = 0; I < 3; ++I) {
    TaskEventList Prerequisites;
    // The list holds bare pointers: Detach passes the temporary's reference on to it, and
    // ReleaseTaskEvents gives that reference back after Dispatch.
    if (Previous) Prerequisites.Add(TaskEventRef(Previous.Get()).Detach());
    OnlineCallableTask::Maker Made = OnlineCallableTask::Create(&Prerequisites, TaskThreadAny);
    // The count is 1 for the first task and 2 for the others. The extra one means that finished
    // prerequisites alone cannot bring it to zero before Dispatch.
    EXPECT_EQ(Made.Node->PendingPrerequisites.load(), Prerequisites.GetCount() + 1);
    Made.Node->ThreadValue = TaskThreadMain;
    if (I == 1) {
      // 40 bytes of state do not fit the node: the heap serves them.
      struct Big {
        std::vector<int32_t>* Out;
        int64_t Pad[4];
      } Work{&Order, {1, 2, 3, 4}};
      // Pad[0] is 1, so the middle task writes 1 where its neighbours write I * 10, giving 0, 1,
      // 20.
      ASSERT_TRUE(Made.Node->SetWork([Work] { Work.Out->push_back(int32_t(Work.Pad[0])); }));
      EXPECT_TRUE(Made.Node->UsesHeapState());
    } else {
      ASSERT_TRUE(Made.Node->SetWork([&Order, I] { Order.push_back(I * 10); }));
      EXPECT_FALSE(Made.Node->UsesHeapState());
    }
    // Taken before Dispatch, because a dispatched node may run and recycle itself, while the event
    // lives on through this reference.
    Previous = Made.Node->GetCompletionEvent();
    Events.push_back(Previous);
    OnlineCallableTask::Dispatch(Made);
    ReleaseTaskEvents(Prerequisites);
  }
  // Only the head of the chain is queued; the others follow as each ends.
  while (RunMainQueue() > 0) {
  }
  EXPECT_EQ(Order, (std::vector<int32_t>{0, 1, 20}));
  for (const TaskEventRef& Event : Events) EXPECT_TRUE(Event->IsComplete());
}

TEST(OnlineTasks, NodesComeFromTheSharedPoolWithoutAHeapBlockOnceWarm) {
  // Returns 3 for a callable round and 0 for a broadcast round, whose empty BoundFunction has
  // nothing to call.
  auto RunOne = [](bool Broadcast) {
    int32_t Runs = 0;
    if (Broadcast) {
      OnlineBroadcastTask::Queue(BoundFunction<void()>());
    } else {
      OnlineCallableTask::Maker Made = OnlineCallableTask::Create(nullptr, TaskThreadAny);
      Made.Node->ThreadValue = TaskThreadMain;
      Made.Node->SetWork([&Runs, Pad = int64_t(1), More = int64_t(2)] { Runs += int32_t(Pad + More); });
      OnlineCallableTask::Dispatch(Made);
    }
    RunMainQueue();
    return Runs;
  };
  for (int32_t I = 0; I < 4; ++I) RunOne(I % 2 == 0);  // warm the node and event pools
  // Made after the warm-up, so the blocks that first fill the pools are not counted.
  CountingAllocator Counter;
  int32_t Total = 0;
  for (int32_t I = 0; I < 64; ++I) Total += RunOne(I % 2 == 0);
  // Odd rounds take the callable branch: 32 of the 64, each adding 1 + 2.
  EXPECT_EQ(Total, 32 * 3);
  EXPECT_EQ(Counter.Allocations(), 0);
}

TEST(OnlineTasks, ABroadcastTaskRunsOnTheMainThreadAndSkipsStaleWork) {
  std::atomic<int32_t> Runs{0};
  std::atomic<bool> RanOnMain{false};
  const std::thread::id MainId = std::this_thread::get_id();
  OnlineBroadcastTask::Queue(BoundFunction<void()>::CreateLambda([&] {
    RanOnMain = std::this_thread::get_id() == MainId;
    ++Runs;
  }));
  // Queued from another thread, still run by the main thread's queue.
  std::thread Producer([&] { OnlineBroadcastTask::Queue(BoundFunction<void()>::CreateLambda([&] { ++Runs; })); });
  Producer.join();
  EXPECT_EQ(Runs.load(), 0);
  EXPECT_EQ(RunMainQueue(), 2);
  EXPECT_EQ(Runs.load(), 2);
  EXPECT_TRUE(RanOnMain.load());

  // Work whose weak target went before the task ran is skipped (the node
  // still runs and recycles itself).
  struct Counter {
    void Bump() { ++*Runs; }
    std::atomic<int32_t>* Runs;
  };
  auto Target = SharedRef<Counter>(new Counter{&Runs});
  OnlineBroadcastTask::Queue(BoundFunction<void()>::CreateWeak(Target, &Counter::Bump));
  OnlineBroadcastTask::Queue(BoundFunction<void()>::CreateWeak(Target, &Counter::Bump));
  EXPECT_EQ(RunMainQueue(), 2);
  EXPECT_EQ(Runs.load(), 4);
  OnlineBroadcastTask::Queue(BoundFunction<void()>::CreateWeak(Target, &Counter::Bump));
  // Drops the target while its task is still queued. The queue still reports one task run, but the
  // count stays at 4.
  Target.Reset();
  EXPECT_EQ(RunMainQueue(), 1);
  EXPECT_EQ(Runs.load(), 4);
}

TEST(OnlineTasks, DestroyingATaskWhoseEventIsHeldElsewhereLeavesTheEventAlive) {
  OnlineCallableTask::Maker Made = OnlineCallableTask::Create(nullptr, TaskThreadAny);
  TaskEventRef Held = Made.Node->GetCompletionEvent();
  // One reference is the node's and the other is Held. Once the node has run, its own is gone and
  // the count falls to 1.
  EXPECT_EQ(Held->GetReferenceCount(), 2);
  Made.Node->ThreadValue = TaskThreadMain;
  int32_t Runs = 0;
  Made.Node->SetWork([&Runs] { ++Runs; });
  OnlineCallableTask::Dispatch(Made);
  RunMainQueue();
  EXPECT_EQ(Runs, 1);
  EXPECT_TRUE(Held->IsComplete());
  EXPECT_EQ(Held->GetReferenceCount(), 1);
}

TEST(OnlineTasksConcurrency, ChainsFromTwoThreadsRunEachInOrderOnTheWorkers) {
  ThreadPool* Pool = GetTaskScheduler().CreateThreadPool(TaskThreadAny, 2, 0x20000, 5);
  ASSERT_NE(Pool, nullptr);
  constexpr int32_t Length = 200;
  std::vector<int32_t> Seen[2];
  TaskEventRef Last[2];
  auto MakeChain = [&](int32_t Chain) {
    TaskEventRef Previous;
    for (int32_t I = 0; I < Length; ++I) {
      TaskEventList Prerequisites;
      if (Previous) Prerequisites.Add(TaskEventRef(Previous.Get()).Detach());
      OnlineCallableTask::Maker Made = OnlineCallableTask::Create(&Prerequisites, TaskThreadAny);
      // The vector needs no lock: each task waits for the one before it, so two tasks of a chain
      // never overlap, and the chains write to different vectors.
      std::vector<int32_t>* Out = &Seen[Chain];
      Made.Node->SetWork([Out, I] { Out->push_back(I); });
      Previous = Made.Node->GetCompletionEvent();
      OnlineCallableTask::Dispatch(Made);
      ReleaseTaskEvents(Prerequisites);
    }
    Last[Chain] = Previous;
  };
  std::thread Second([&] { MakeChain(1); });
  MakeChain(0);
  // The second thread writes Last[1] as its final step, so it must have ended before the waits are
  // built.
  Second.join();
  // The last event of a chain completes after all the tasks before it, so one event per chain is
  // enough to wait for.
  TaskEvent* Waits[2] = {Last[0].Get(), Last[1].Get()};
  GetTaskScheduler().WaitForEvents(std::span<TaskEvent* const>(Waits, 2), TaskThreadAny);
  GetTaskScheduler().DestroyThreadPool(Pool);
  for (const std::vector<int32_t>& Chain : Seen) {
    ASSERT_EQ(int32_t(Chain.size()), Length);
    for (int32_t I = 0; I < Length; ++I) EXPECT_EQ(Chain[size_t(I)], I);
  }
}

class ReferencingTestObject : public OnlineReferencingObject {
 public:
  void AddReferencedObjects(ReferenceCollector& Collector) override { Collector.AddReference(Held); }
  ReflectedObject* Held = nullptr;
};

TEST(OnlineReferencer, MadeOnceRegisteredAndRemovedAgain) {
  const int32_t Before = GetReferencerRegistry().GetReporterCount();
  {
    ReferencingTestObject Object;
    Object.Held = ConstructObject<ReferencerRegistry>(GetDefaultObjectOwner());
    EnsureObjectReferencer(Object);
    OnlineObjectReferencer* First = Object.Referencer;
    ASSERT_NE(First, nullptr);
    // A second call keeps the referencer that is already there, so the reporter count rises by one
    // and not by two.
    EnsureObjectReferencer(Object);
    EXPECT_EQ(Object.Referencer, First);
    EXPECT_TRUE(First->IsRegistered());
    EXPECT_EQ(First->GetOwner(), &Object);
    EXPECT_EQ(GetReferencerRegistry().GetReporterCount(), Before + 1);
    // Collecting the held object nulls the owner's reference through it.
    Object.Held->MarkForDisposal();
    CollectGarbage();
    EXPECT_EQ(Object.Held, nullptr);
  }
  EXPECT_EQ(GetReferencerRegistry().GetReporterCount(), Before);
}

TEST(OnlineReferencer, MadeWhileExitingItStaysOutOfTheCollector) {
  const int32_t Before = GetReferencerRegistry().GetReporterCount();
  // The flag belongs to the whole process, so its old value is kept and put back once Object is
  // gone. The object's teardown therefore also runs in the exiting state.
  const uint8_t WasExiting = ExitRequested.exchange(1);
  {
    ReferencingTestObject Object;
    EnsureObjectReferencer(Object);
    ASSERT_NE(Object.Referencer, nullptr);
    EXPECT_FALSE(Object.Referencer->IsRegistered());
    EXPECT_EQ(GetReferencerRegistry().GetReporterCount(), Before);
  }
  EXPECT_EQ(GetReferencerRegistry().GetReporterCount(), Before);
  ExitRequested.store(WasExiting);
}

}  // namespace
