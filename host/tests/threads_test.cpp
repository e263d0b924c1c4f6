/*
 * Exercises real threads: a worker's life from Init to Exit, events in both reset modes, and a
 * pool running queued work. A worker test hands a Runnable to CreateWorkerThread, waits for the
 * end through Kill or WaitForCompletion, and only then reads what the run recorded and deletes the
 * thread object. Events are acquired and released in pairs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/startup/host_time.h"
#include "host/tasks/threads.h"
#include "platform/thread.h"

namespace {

// Records its calls as the letters I, R and E. Run polls until Stop is called, so waiting for
// completion without a stop returns only if Init refused.
class CountingRunnable : public Runnable {
 public:
  explicit CountingRunnable(bool InitResult = true) : InitResult(InitResult) {}
  bool Init() override {
    Order.push_back('I');
    return InitResult;
  }
  uint32_t Run() override {
    Order.push_back('R');
    ThreadId = GetCurrentThreadId();
    while (!StopAsked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }
  void Stop() override { StopAsked = true; }
  void Exit() override { Order.push_back('E'); }

  bool InitResult;
  std::vector<char> Order;  // written by the thread, read after it ended
  std::atomic<bool> StopAsked{false};
  uint32_t ThreadId = 0;
};

TEST(WorkerThreadConcurrency, RunsInitRunExitAndStopsWhenKilled) {
  CountingRunnable Work;
  WorkerThread* Thread = CreateWorkerThread(&Work, u"TestWorkerWithALongName", 131072, 0, ~0ull, 0);
  ASSERT_NE(Thread, nullptr);
  EXPECT_NE(Thread->GetThreadId(), 0u);
  EXPECT_NE(Thread->GetThreadId(), GetCurrentThreadId());
  EXPECT_TRUE(Thread->GetThreadName() == String(u"TestWorkerWithALongName"));
  // Kill has to ask for the stop and wait for the end, because Order and ThreadId are read right
  // after it without a lock.
  Thread->Kill(true);
  EXPECT_EQ(Work.Order, (std::vector<char>{'I', 'R', 'E'}));
  EXPECT_EQ(Work.ThreadId, Thread->GetThreadId());
  delete Thread;
}

TEST(WorkerThreadConcurrency, AFailedInitRunsNothingElse) {
  CountingRunnable Work(false);
  WorkerThread* Thread = CreateWorkerThread(&Work, u"Refusing");
  ASSERT_NE(Thread, nullptr);
  Thread->WaitForCompletion();
  // A refused Init skips Exit as well as Run, yet the thread object was still created and has to
  // be deleted.
  EXPECT_EQ(Work.Order, (std::vector<char>{'I'}));
  delete Thread;
  EXPECT_EQ(CreateWorkerThread(nullptr, u"None"), nullptr);
}

TEST(SyncEventConcurrency, AutoResetReleasesOneWaiterPerTrigger) {
  SyncEvent* Event = AcquireSyncEvent(false);
  EXPECT_FALSE(Event->IsManualReset());
  EXPECT_FALSE(Event->Wait(0));
  Event->Trigger();
  EXPECT_TRUE(Event->Wait(0));
  EXPECT_FALSE(Event->Wait(0)) << "the trigger was used up";
  Event->Trigger();
  Event->Trigger();
  EXPECT_TRUE(Event->Wait(0));
  EXPECT_FALSE(Event->Wait(0)) << "triggers that found no waiter count once";
  std::atomic<int32_t> Woken{0};
  std::vector<std::thread> Waiters;
  // The limit of 10 seconds turns a lost trigger into a wrong count instead of a test that hangs.
  for (int i = 0; i < 3; ++i) Waiters.emplace_back([&] {
    if (Event->Wait(10000)) ++Woken;
  });
  // The next trigger waits until the last one has released its thread; two triggers in a row could
  // merge into one and leave a waiter behind.
  for (int32_t Expected = 1; Expected <= 3; ++Expected) {
    Event->Trigger();
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Woken < Expected && std::chrono::steady_clock::now() < Deadline) std::this_thread::yield();
    // Gives a second waiter, if one was wrongly released, time to show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Woken, Expected) << "one waiter per trigger";
  }
  for (std::thread& Waiter : Waiters) Waiter.join();
  ReleaseSyncEvent(Event);
  ReleaseSyncEvent(nullptr);
}

TEST(SyncEventConcurrency, ManualResetStaysTriggeredUntilReset) {
  SyncEvent* Event = AcquireSyncEvent(true);
  Event->Trigger();
  EXPECT_TRUE(Event->Wait(0));
  EXPECT_TRUE(Event->Wait(WaitWithoutLimit));
  Event->Reset();
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Event->Wait(30));
  // Accepts 5 ms less than the 30 asked for, so a wait that ends slightly early by this clock
  // still passes.
  EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(25));
  ReleaseSyncEvent(Event);
}

// Must be made with new, as the work deletes itself when done and may not be touched afterwards.
// Count belongs to the caller and has to outlive the work.
class CountingWork : public QueuedWork {
 public:
  explicit CountingWork(std::atomic<int32_t>& Count) : Count(Count) {}
  void DoThreadedWork() override {
    ++Count;
    delete this;
  }
  std::atomic<int32_t>& Count;
};

TEST(QueuedThreadPoolConcurrency, RunsEveryItemBeforeItIsDestroyed) {
  std::atomic<int32_t> Count{0};
  {
    QueuedThreadPool Pool;
    ASSERT_TRUE(Pool.Create(3, 0, 0, u"Pool"));
    EXPECT_FALSE(Pool.Create(1, 0, 0, u"Again"));
    EXPECT_EQ(Pool.GetThreadCount(), 3);
    for (int i = 0; i < 200; ++i) Pool.AddQueuedWork(new CountingWork(Count));
    // Destroy returns only after the queue is empty, so all 200 items have run and deleted
    // themselves.
    Pool.Destroy();
    EXPECT_EQ(Count, 200);
  }
  QueuedThreadPool Empty;
  Empty.AddQueuedWork(new CountingWork(Count));
  EXPECT_EQ(Count, 201) << "a pool without threads runs the work at once";
}

}  // namespace
