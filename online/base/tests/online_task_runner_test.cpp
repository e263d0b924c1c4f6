#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/startup/config.h"
#include "host/testing/config_testing.h"
#include "host/testing/log_capture.h"
#include "online/base/online_task_runner.h"

namespace {

// What the items did, in order, from every thread.
class EventLog {
 public:
  void Add(const std::string& Entry) {
    std::lock_guard<std::mutex> Guard(Lock);
    Entries.push_back(Entry);
  }
  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> Guard(Lock);
    return Entries;
  }
  int32_t IndexOf(const std::string& Entry) const {
    const std::vector<std::string> All = Get();
    const auto Found = std::find(All.begin(), All.end(), Entry);
    return Found == All.end() ? -1 : int32_t(Found - All.begin());
  }

 private:
  mutable std::mutex Lock;
  std::vector<std::string> Entries;
};

// A request that is done after a given number of worker ticks.
class RecordingTask : public OnlineAsyncTask {
 public:
  RecordingTask(EventLog& Log, std::string Name, int32_t TicksNeeded = 1)
      : Log(Log), Name(std::move(Name)), TicksNeeded(TicksNeeded) {}
  ~RecordingTask() override { Log.Add("delete " + Name); }
  void StartOnMainThread() override { Log.Add("start " + Name); }
  void TickOnWorker() override {
    ++Ticks;
    Log.Add("tick " + Name);
  }
  bool IsDone() const override { return Ticks >= TicksNeeded; }
  void FinishOnWorker() override { Log.Add("worker-finish " + Name); }
  void FinishOnMainThread() override { Log.Add("finish " + Name); }
  void NotifyListeners() override { Log.Add("notify " + Name); }

 protected:
  EventLog& Log;
  std::string Name;
  std::atomic<int32_t> Ticks{0};
  int32_t TicksNeeded;
};

// A platform event posted straight to the finished queue.
class RecordingEvent : public OnlineAsyncTask {
 public:
  RecordingEvent(EventLog& Log, std::string Name) : Log(Log), Name(std::move(Name)) {}
  ~RecordingEvent() override { Log.Add("delete " + Name); }
  void FinishOnMainThread() override { Log.Add("finish " + Name); }
  void NotifyListeners() override { Log.Add("notify " + Name); }

 private:
  EventLog& Log;
  std::string Name;
};

TEST(OnlineTaskRunner, PendingRequestsStartOnePerStepAndFinishInOrder) {
  EventLog Log;
  OnlineSubsystemBase Runner;
  for (const char* Name : {"A", "B", "C"}) Runner.AddToFirstQueue(new RecordingTask(Log, Name));

  Runner.TickMainThread();  // starts A only
  EXPECT_EQ(Log.Get(), (std::vector<std::string>{"start A"}));
  Runner.TickMainThread();  // A still in progress: nothing starts
  EXPECT_EQ(Log.Get().size(), 1u);

  Runner.TickWorker();  // A done in its first tick: finished in the same step
  EXPECT_EQ(Log.Get(), (std::vector<std::string>{"start A", "tick A", "worker-finish A"}));
  EXPECT_FALSE(Runner.HasTaskInProgress());
  EXPECT_EQ(Runner.GetFinishedCount(), 1);

  Runner.TickMainThread();  // delivers A, then starts B
  Runner.TickWorker();
  Runner.TickMainThread();  // delivers B, then starts C
  Runner.TickWorker();
  Runner.TickMainThread();  // delivers C
  EXPECT_EQ(Log.Get(), (std::vector<std::string>{
                           "start A", "tick A", "worker-finish A", "finish A", "notify A", "delete A", "start B",
                           "tick B", "worker-finish B", "finish B", "notify B", "delete B", "start C", "tick C",
                           "worker-finish C", "finish C", "notify C", "delete C"}));
}

TEST(OnlineTaskRunner, ARequestIsTickedUntilDone) {
  EventLog Log;
  OnlineSubsystemBase Runner;
  Runner.AddToFirstQueue(new RecordingTask(Log, "slow", 3));
  Runner.TickMainThread();
  Runner.TickWorker();
  Runner.TickWorker();
  EXPECT_EQ(Log.IndexOf("worker-finish slow"), -1);
  Runner.TickWorker();
  EXPECT_NE(Log.IndexOf("worker-finish slow"), -1);
  Runner.TickWorker();  // nothing in progress any more
  Runner.TickMainThread();
  EXPECT_EQ(Log.Get(), (std::vector<std::string>{"start slow", "tick slow", "tick slow", "tick slow",
                                                 "worker-finish slow", "finish slow", "notify slow",
                                                 "delete slow"}));
}

// An item whose delivery posts another event.
class PostingEvent : public RecordingEvent {
 public:
  PostingEvent(EventLog& Log, std::string Name, OnlineSubsystemBase& Runner, std::string Posted)
      : RecordingEvent(Log, std::move(Name)), Runner(Runner), Posted(std::move(Posted)), Log(Log) {}
  void FinishOnMainThread() override {
    RecordingEvent::FinishOnMainThread();
    Runner.AddToThirdQueue(new RecordingEvent(Log, Posted));
  }

 private:
  OnlineSubsystemBase& Runner;
  std::string Posted;
  EventLog& Log;
};

TEST(OnlineTaskRunner, EventsPostedWhileDrainingWaitOnlyWhenTheQueueWasSeenWithOneItem) {
  {
    EventLog Log;
    OnlineSubsystemBase Runner;
    Runner.AddToThirdQueue(new PostingEvent(Log, "first", Runner, "posted"));
    Runner.AddToThirdQueue(new RecordingEvent(Log, "second"));
    Runner.TickMainThread();
    // Passes saw 2, 2 and 1 items: the posted event came out in this step.
    EXPECT_NE(Log.IndexOf("delete posted"), -1);
    EXPECT_LT(Log.IndexOf("delete second"), Log.IndexOf("finish posted"));
  }
  {
    EventLog Log;
    OnlineSubsystemBase Runner;
    Runner.AddToThirdQueue(new PostingEvent(Log, "only", Runner, "posted"));
    Runner.TickMainThread();
    EXPECT_EQ(Log.IndexOf("finish posted"), -1) << "the pass saw one item: the posted event waits";
    EXPECT_EQ(Runner.GetFinishedCount(), 1);
    Runner.TickMainThread();
    EXPECT_NE(Log.IndexOf("delete posted"), -1);
  }
  {
    // The last of two items posts: the drain saw 2, then that item alone.
    EventLog Log;
    OnlineSubsystemBase Runner;
    Runner.AddToThirdQueue(new RecordingEvent(Log, "first"));
    Runner.AddToThirdQueue(new PostingEvent(Log, "second", Runner, "posted"));
    Runner.TickMainThread();
    EXPECT_NE(Log.IndexOf("delete second"), -1);
    EXPECT_EQ(Log.IndexOf("finish posted"), -1) << "the pass that took the second item saw it alone";
    EXPECT_EQ(Runner.GetFinishedCount(), 1);
    Runner.TickMainThread();
    EXPECT_NE(Log.IndexOf("delete posted"), -1);
  }
}

TEST(OnlineTaskRunner, NullItemsAreNeverQueued) {
  LogCapture Capture;
  OnlineSubsystemBase Runner;
  Runner.AddToFirstQueue(nullptr);
  Runner.AddToThirdQueue(nullptr);
  Runner.AddToParallelQueue(nullptr);
  EXPECT_EQ(Runner.GetPendingCount(), 0);
  EXPECT_EQ(Runner.GetFinishedCount(), 0);
  EXPECT_EQ(Runner.GetParallelCount(), 0);
  EXPECT_EQ(Capture.Lines().size(), 3u);
  Runner.TickMainThread();
  Runner.TickWorker();
}

TEST(OnlineTaskRunner, ABatchJoinsTheFinishedQueueInItsOrderWithoutItsNullItems) {
  LogCapture Capture;
  EventLog Log;
  OnlineSubsystemBase Runner;
  Runner.AddToThirdQueue(new RecordingEvent(Log, "A"));
  DynArray<OnlineAsyncTask*> Batch;
  Batch.Add(new RecordingEvent(Log, "B"));
  Batch.Add(nullptr);
  Batch.Add(new RecordingEvent(Log, "C"));
  Runner.AddToThirdQueue(Batch);
  EXPECT_TRUE(Batch.IsEmpty());
  EXPECT_EQ(Capture.Lines().size(), 1u);  // the null item, refused
  Batch.Add(new RecordingEvent(Log, "D"));
  EXPECT_TRUE(Runner.TryAddToThirdQueue(Batch));  // the lock is free
  EXPECT_TRUE(Batch.IsEmpty());
  EXPECT_TRUE(Runner.TryAddToThirdQueue(Batch));  // nothing to add
  EXPECT_EQ(Runner.GetFinishedCount(), 4);
  Runner.TickMainThread();
  EXPECT_EQ(Log.Get(), (std::vector<std::string>{"finish A", "notify A", "delete A", "finish B", "notify B",
                                                 "delete B", "finish C", "notify C", "delete C", "finish D",
                                                 "notify D", "delete D"}));
  EXPECT_EQ(Runner.GetFinishedCount(), 0);
}

TEST(OnlineTaskRunner, ParallelItemsAreTickedSideBySide) {
  EventLog Log;
  OnlineSubsystemBase Runner;
  Runner.AddToParallelQueue(new RecordingTask(Log, "p1", 2));
  Runner.AddToParallelQueue(new RecordingTask(Log, "p2", 1));
  Runner.TickWorker();
  EXPECT_EQ(Runner.GetParallelCount(), 1);
  Runner.TickWorker();
  EXPECT_EQ(Runner.GetParallelCount(), 0);
  Runner.TickMainThread();
  EXPECT_EQ(Log.Get(), (std::vector<std::string>{"tick p1", "tick p2", "worker-finish p2", "tick p1",
                                                 "worker-finish p1", "finish p2", "notify p2", "delete p2",
                                                 "finish p1", "notify p1", "delete p1"}));
}

// A worker hook that posts an event in every step (as the platform's
// callback pump does).
class EventPostingRunner : public OnlineSubsystemBase {
 public:
  explicit EventPostingRunner(EventLog& Log) : Log(Log) {}
  void OnWorkerStep() override {
    const int32_t Step = ++Steps;
    if (Step <= 3) AddToThirdQueue(new RecordingEvent(Log, "event" + std::to_string(Step)));
  }
  std::atomic<int32_t> Steps{0};

 private:
  EventLog& Log;
};

template <typename Condition>
bool WaitUntil(Condition Done, std::chrono::milliseconds Limit = std::chrono::milliseconds(5000)) {
  const auto Deadline = std::chrono::steady_clock::now() + Limit;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(OnlineTaskRunnerConcurrency, WorkerThreadAdvancesRequestsAndPostsEvents) {
  EventLog Log;
  EventPostingRunner Runner(Log);
  WorkerThread* Thread = CreateOnlineWorkerThread(Runner, String(u"Test"));
  ASSERT_NE(Thread, nullptr);
  EXPECT_EQ(Thread->GetThreadName().Equals(String(u"OnlineWorker Test")), true);
  ASSERT_TRUE(WaitUntil([&] { return Runner.GetWorkerThreadId() != 0; }));
  EXPECT_EQ(Runner.GetWorkerThreadId(), Thread->GetThreadId());
  EXPECT_EQ(OnlineWorkerCount, 1);

  for (const char* Name : {"A", "B", "C"}) Runner.AddToFirstQueue(new RecordingTask(Log, Name, 2));
  ASSERT_TRUE(WaitUntil([&] {
    Runner.TickMainThread();
    return Log.IndexOf("delete C") >= 0 && Log.IndexOf("delete event3") >= 0;
  }));
  // Each request starts only after the one before reached the finished
  // queue, and they are delivered in the order they were added.
  EXPECT_LT(Log.IndexOf("worker-finish A"), Log.IndexOf("start B"));
  EXPECT_LT(Log.IndexOf("worker-finish B"), Log.IndexOf("start C"));
  EXPECT_LT(Log.IndexOf("notify A"), Log.IndexOf("notify B"));
  EXPECT_LT(Log.IndexOf("notify B"), Log.IndexOf("notify C"));
  EXPECT_LT(Log.IndexOf("finish event1"), Log.IndexOf("finish event2"));
  EXPECT_LT(Log.IndexOf("finish event2"), Log.IndexOf("finish event3"));

  Thread->Kill(true);  // StopWorker, then the thread ends
  delete Thread;
  EXPECT_EQ(Runner.GetWorkerThreadId(), 0u);
  EXPECT_EQ(OnlineWorkerCount, 0);
  EXPECT_TRUE(Runner.IsStopRequested());
  const int32_t StepsAtStop = Runner.Steps;
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(Runner.Steps, StepsAtStop) << "no step after the stop";
}

TEST(OnlineTaskRunnerConcurrency, IdleWorkerStepsAtTheWaitIntervalAndWakesWhenSignalled) {
  EventLog Log;
  EventPostingRunner Runner(Log);
  WorkerThread* Thread = CreateOnlineWorkerThread(Runner, String(u"Idle"));
  ASSERT_NE(Thread, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Runner.GetWorkerThreadId() != 0; }));
  EXPECT_EQ(Runner.GetWaitIntervalMs(), DefaultWorkerWaitMs);
  const int32_t Before = Runner.Steps;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int32_t Idle = Runner.Steps - Before;
  // About one step per 50 ms: well below a busy loop, well above none.
  EXPECT_GE(Idle, 3);
  EXPECT_LE(Idle, 13);

  Thread->Kill(true);
  delete Thread;
  Runner.TickMainThread();
}

// Scoped configuration store with the worker wait set.
class ConfiguredWait : public ScopedConfigurationObject {
 public:
  explicit ConfiguredWait(const char16_t* Milliseconds) {
    Get().SetString(OnlineBaseModuleName, WorkerWaitConfigKey, Milliseconds, nullptr);
  }
};

TEST(OnlineTaskRunnerConcurrency, StartingARequestWakesTheWorkerAtOnce) {
  ConfiguredWait LongWait(u"10000");
  EventLog Log;
  OnlineSubsystemBase Runner;
  WorkerThread* Thread = CreateOnlineWorkerThread(Runner, String(u"Wake"));
  ASSERT_NE(Thread, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Runner.GetWorkerThreadId() != 0; }));
  EXPECT_EQ(Runner.GetWaitIntervalMs(), 10000);
  Runner.AddToFirstQueue(new RecordingTask(Log, "quick", 1));
  const auto Started = std::chrono::steady_clock::now();
  Runner.TickMainThread();
  ASSERT_TRUE(WaitUntil([&] { return Log.IndexOf("worker-finish quick") >= 0; }));
  EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::milliseconds(5000));
  // A stop wakes it at once too.
  const auto Stopping = std::chrono::steady_clock::now();
  Thread->Kill(true);
  EXPECT_LT(std::chrono::steady_clock::now() - Stopping, std::chrono::milliseconds(5000));
  delete Thread;
  Runner.TickMainThread();
}

TEST(OnlineTaskRunner, ANegativeConfiguredWaitMeansNoWait) {
  // The host's event reads a negative wait as "without limit": an idle
  // worker would then step only when woken.
  ConfiguredWait Negative(u"-1");
  const int32_t WorkersBefore = OnlineWorkerCount;
  OnlineSubsystemBase Runner;
  ASSERT_TRUE(Runner.InitWorker());
  EXPECT_EQ(Runner.GetWaitIntervalMs(), 0);
  // The rest of the worker's life on this thread (stopped, its loop ends at
  // once), so that the process's worker count stays balanced for the tests
  // that follow.
  Runner.StopWorker();
  Runner.RunWorker();
  Runner.ExitWorker();
  EXPECT_EQ(OnlineWorkerCount, WorkersBefore);
}

TEST(OnlineTaskRunnerConcurrency, ConfiguredWaitReplacesTheDefault) {
  ConfiguredWait NoWait(u"0");
  EventLog Log;
  EventPostingRunner Runner(Log);
  WorkerThread* Thread = CreateOnlineWorkerThread(Runner, String(u"Spin"));
  ASSERT_NE(Thread, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Runner.Steps > 200; })) << "a wait of 0 spins through its steps";
  EXPECT_EQ(Runner.GetWaitIntervalMs(), 0);
  Thread->Kill(true);
  delete Thread;
  Runner.TickMainThread();
}

}  // namespace

namespace {

// Items still held when the runner goes: one in progress, one pending, one
// side by side and one finished but not yet delivered. They are deleted with
// the runner, and none of them is finished or announced.
TEST(OnlineTaskRunner, ItemsStillHeldGoWithTheRunnerUnannounced) {
  EventLog Log;
  {
    OnlineSubsystemBase Runner;
    Runner.AddToFirstQueue(new RecordingTask(Log, "running", 100));
    Runner.TickMainThread();  // starts it
    Runner.AddToFirstQueue(new RecordingTask(Log, "pending"));
    Runner.AddToParallelQueue(new RecordingTask(Log, "parallel", 100));
    Runner.AddToThirdQueue(new RecordingEvent(Log, "finished"));
    ASSERT_TRUE(Runner.HasTaskInProgress());
  }
  std::vector<std::string> Deleted;
  for (const std::string& Entry : Log.Get()) {
    EXPECT_EQ(Entry.rfind("finish", 0), std::string::npos) << Entry;
    EXPECT_EQ(Entry.rfind("notify", 0), std::string::npos) << Entry;
    if (Entry.rfind("delete ", 0) == 0) Deleted.push_back(Entry.substr(7));
  }
  std::sort(Deleted.begin(), Deleted.end());
  EXPECT_EQ(Deleted, (std::vector<std::string>{"finished", "parallel", "pending", "running"}));
}

}  // namespace
