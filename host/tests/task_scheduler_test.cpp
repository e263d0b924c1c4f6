#include "host/tasks/task_scheduler.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "host/tasks/render_handoff.h"
#include "host/testing/fatal_error_recorder.h"
#include "host/tests/task_test_support.h"
#include "platform/thread.h"

namespace {

// A default worker pool for the test's lifetime.
class WorkerPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Pool = GetTaskScheduler().CreateThreadPool(TaskThreadAny, 4, 0x20000, 5);
    ASSERT_NE(Pool, nullptr);
  }
  void TearDown() override { GetTaskScheduler().DestroyThreadPool(Pool); }

  void Wait(std::initializer_list<TaskEvent*> Events, int32_t ThreadValue = TaskThreadAny) {
    GetTaskScheduler().WaitForEvents(std::span<TaskEvent* const>(Events.begin(), Events.end()), ThreadValue);
  }

  ThreadPool* Pool = nullptr;
};

TEST_F(WorkerPoolTest, AnyThreadNodesRunOnWorkersAndMainNodesOnTheWaitingMainThread) {
  const uint32_t Main = GetCurrentThreadId();
  std::mutex Lock;
  std::set<uint32_t> WorkerThreads;
  std::vector<TaskEventRef> Events;
  for (int i = 0; i < 64; ++i) {
    Events.push_back(LaunchFunctionTask(TaskThreadAny, [&](int32_t CurrentThread) {
      EXPECT_EQ(CurrentThread, TaskThreadAny);
      std::lock_guard<std::mutex> Guard(Lock);
      WorkerThreads.insert(GetCurrentThreadId());
    }));
  }
  // A main-thread node queued by a worker runs while the main thread waits.
  std::atomic<uint32_t> RanOn{0};
  TaskEventRef FromWorker = LaunchFunctionTask(TaskThreadAny, [&](int32_t) {
    TaskEventRef OnMain = LaunchFunctionTask(TaskThreadMain, [&](int32_t CurrentThread) {
      EXPECT_EQ(CurrentThread, TaskThreadMain);
      RanOn.store(GetCurrentThreadId());
    });
    Wait({OnMain.Get()});  // a worker blocks until the main thread ran it
  });
  Wait({FromWorker.Get()}, TaskThreadMain);
  EXPECT_EQ(RanOn.load(), Main);
  for (TaskEventRef& Event : Events) Wait({Event.Get()});
  EXPECT_FALSE(WorkerThreads.count(Main));
  EXPECT_GE(WorkerThreads.size(), 1u);
  EXPECT_EQ(GetTaskScheduler().GetWorkerCount(), 4);
}

TEST_F(WorkerPoolTest, WaitsOnUpToFourEventsFiredByWorkersAndTheMainThread) {
  std::atomic<int> Done{0};
  TaskEventRef A = LaunchFunctionTask(TaskThreadAny, [&](int32_t) { Done.fetch_add(1); });
  TaskEventRef B = LaunchFunctionTask(TaskThreadAny, [&](int32_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Done.fetch_add(1);
  });
  TaskEventRef C = LaunchFunctionTask(TaskThreadMain, [&](int32_t) { Done.fetch_add(1); });
  TaskEventList AfterAandB;
  AfterAandB.Add(A.Get());
  AfterAandB.Add(B.Get());
  TaskEventRef D = LaunchFunctionTask(TaskThreadAny, [&](int32_t) { Done.fetch_add(10); }, &AfterAandB);
  Wait({A.Get(), B.Get(), C.Get(), D.Get()});
  EXPECT_EQ(Done.load(), 13);
  for (TaskEvent* Event : {A.Get(), B.Get(), C.Get(), D.Get()}) EXPECT_TRUE(Event->IsComplete());
  Wait({A.Get(), nullptr});  // fired already, and a null entry: returns at once
}

TEST_F(WorkerPoolTest, LaunchTaskOnThreadRunsTheCallableOnTheNamedThread) {
  // Captures that fill most of the node's inline room arrive intact.
  struct Block {
    uint32_t Values[36];
  } Data;
  for (uint32_t i = 0; i < 36; ++i) Data.Values[i] = i * 7 + 1;
  static_assert(sizeof(Block) > 128);
  std::atomic<uint32_t> WorkerId{0}, MainId{0};
  std::atomic<uint32_t> Sum{0};
  std::atomic<bool> Posted{false};
  LaunchTaskOnThread(TaskThreadAny, [&, Data] {
    uint32_t Total = 0;
    for (uint32_t Value : Data.Values) Total += Value;
    Sum.store(Total);
    WorkerId.store(GetCurrentThreadId());
    // A result handed back to the main thread.
    LaunchTaskOnThread(TaskThreadMain, [&] { MainId.store(GetCurrentThreadId()); });
    Posted.store(true);
  });
  while (!Posted.load()) std::this_thread::yield();
  EXPECT_EQ(MainId.load(), 0u) << "main-thread work waits for the main thread";
  EXPECT_EQ(RunMainThreadQueue(), 1);
  EXPECT_EQ(MainId.load(), GetCurrentThreadId());
  EXPECT_NE(WorkerId.load(), GetCurrentThreadId());
  EXPECT_EQ(Sum.load(), 36u * 35u / 2u * 7u + 36u);
  LaunchTaskOnThread(TaskThreadMain, TaskCallable());  // empty: nothing queued
  EXPECT_EQ(RunMainThreadQueue(), 0);
}

TEST_F(WorkerPoolTest, SpecialPoolsWithoutThreadsHandTheirWorkToTheDefaultPool) {
  std::atomic<uint32_t> RanOn{0};
  TaskEventRef Event = LaunchFunctionTask(TaskPoolBackground | TaskThreadAny,
                                          [&](int32_t) { RanOn.store(GetCurrentThreadId()); });
  Wait({Event.Get()});
  EXPECT_NE(RanOn.load(), 0u);
  EXPECT_NE(RanOn.load(), GetCurrentThreadId());
}

TEST(TaskScheduler, WithoutWorkersAnyThreadNodesRunOnTheMainThread) {
  ASSERT_EQ(GetTaskScheduler().GetWorkerCount(), 0);
  std::atomic<int> Runs{0};
  TaskEventRef Event = LaunchFunctionTask(TaskThreadAny, [&](int32_t) { Runs.fetch_add(1); });
  EXPECT_EQ(Runs.load(), 0);
  const TaskEventList List = {Event.Get()};
  GetTaskScheduler().WaitForEvents(List, TaskThreadAny);
  EXPECT_EQ(Runs.load(), 1);
}

TEST(TaskScheduler, ALocalWaitRunsOnlyTheLocalQueue) {
  // Start from an empty main-thread queue: work an earlier case of this
  // process left there would be counted below.
  RunMainThreadQueue();
  std::vector<int> Ran;
  LaunchFunctionTask(TaskThreadMain, [&](int32_t) { Ran.push_back(1); });
  TaskEventRef Local = LaunchFunctionTask(TaskThreadMain | TaskThreadLocalQueue, [&](int32_t CurrentThread) {
    EXPECT_EQ(CurrentThread, TaskThreadMain | TaskThreadLocalQueue);
    Ran.push_back(2);
  });
  const TaskEventList List = {Local.Get()};
  GetTaskScheduler().WaitForEvents(List, TaskThreadMain | TaskThreadLocalQueue);
  EXPECT_EQ(Ran, std::vector<int>{2});
  EXPECT_EQ(RunMainThreadQueue(), 1);
  EXPECT_EQ(Ran, (std::vector<int>{2, 1}));
}

TEST(TaskScheduler, AnUnknownThreadValueIsAFatalError) {
  FatalErrorRecorder Recorder;
  TaskEventRef Event = LaunchFunctionTask(7, [](int32_t) {});
  ASSERT_EQ(Recorder.Reports().size(), 1u);
  EXPECT_NE(Recorder.Reports()[0].Text.find(u"7"), std::u16string::npos);
}

// With a render thread in use, render work queued from the main thread runs
// on it, in the order it was dispatched, and the loop returns on request.
TEST(TaskScheduler, RenderThreadRunsTheRenderQueueInOrderUntilAskedToReturn) {
  UseRenderThread.store(true);
  std::atomic<bool> Attached{false};
  std::atomic<uint32_t> RenderId{0};
  std::thread Render([&] {
    GetTaskScheduler().AttachToThread(TaskThreadRender);
    RenderId.store(GetCurrentThreadId());
    Attached.store(true);
    GetTaskScheduler().ProcessThreadUntilRequestReturn(TaskThreadRender);
    GetTaskScheduler().DetachFromThread();
  });
  while (!Attached.load()) std::this_thread::yield();

  std::vector<int> Order;
  std::atomic<int> OnRender{0};
  for (int i = 0; i < 100; ++i) {
    auto Handle = DeferredTask::Create<FunctionTask>(nullptr, TaskThreadMain, [&, i](int32_t CurrentThread) {
      Order.push_back(i);
      OnRender.fetch_add(CurrentThread == TaskThreadRender && IsRenderThreadCurrent() && CanDoRenderWorkNow() &&
                         GetCurrentThreadId() == RenderId.load());
    });
    DeferredTask::DispatchWithPrerequisites(Handle.Node, nullptr, TaskThreadMain, true);
  }
  EXPECT_EQ(RunMainThreadQueue(), 0) << "the main thread leaves render work to the render thread";
  TaskEventRef Last = LaunchFunctionTask(RenderThreadValue, [](int32_t) {});
  const TaskEventList List = {Last.Get()};
  GetTaskScheduler().WaitForEvents(List, TaskThreadMain);
  EXPECT_EQ(OnRender.load(), 100);
  std::vector<int> Expected(100);
  for (int i = 0; i < 100; ++i) Expected[i] = i;
  EXPECT_EQ(Order, Expected);

  // A node on the render thread asks its loop to return.
  LaunchFunctionTask(RenderThreadValue, [](int32_t) { GetTaskScheduler().RequestReturn(TaskThreadRender); });
  Render.join();
  UseRenderThread.store(false);
  EXPECT_FALSE(IsRenderThreadCurrent());
}

// The rule every render-side caller uses, case by case.
TEST(RenderHandoff, CanDoRenderWorkNowFollowsTheRule) {
  struct Case {
    bool UseRenderThread;
    bool MainThreadIdIsSet;
    bool CallerIsMain;
    bool CallerIsRender;
    bool Expected;
  } const Cases[] = {
      {false, false, false, false, true},  // no main thread recorded: every thread may
      {false, true, true, false, true},    // the main thread without a render thread
      {false, true, false, false, false},  // another thread must queue
      {true, true, true, false, false},    // a render thread is in use: main queues
      {true, false, false, false, false},
      {true, true, false, true, true},     // the render thread itself
      {false, true, false, true, true},
  };
  const uint32_t Saved = MainThreadId.load();
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.UseRenderThread << C.MainThreadIdIsSet << C.CallerIsMain
                                    << C.CallerIsRender);
    UseRenderThread.store(C.UseRenderThread);
    bool Answer = !C.Expected;
    std::thread Caller([&] {
      if (C.CallerIsRender) GetTaskScheduler().AttachToThread(TaskThreadRender);
      MainThreadId.store(C.CallerIsMain ? GetCurrentThreadId() : GetCurrentThreadId() + 1);
      MainThreadIdIsSet.store(C.MainThreadIdIsSet);
      Answer = CanDoRenderWorkNow();
      EXPECT_EQ(IsRenderThreadCurrent(), C.CallerIsRender);
    });
    Caller.join();
    EXPECT_EQ(Answer, C.Expected);
  }
  UseRenderThread.store(false);
  MainThreadIdIsSet.store(false);
  MainThreadId.store(Saved);
}

TEST(TaskScheduler, PoolsAreMadeOnceAndRefuseBadArguments) {
  TaskScheduler& Scheduler = GetTaskScheduler();
  EXPECT_EQ(Scheduler.CreateThreadPool(TaskThreadAny, 0, 0x20000, 5), nullptr);
  EXPECT_EQ(Scheduler.CreateThreadPool(1234, 2, 0x20000, 5), nullptr);
  ThreadPool* Pool = Scheduler.CreateThreadPool(TaskPoolBackground, 4, 0x18000, 1);
  ASSERT_NE(Pool, nullptr);
  EXPECT_EQ(Scheduler.CreateThreadPool(TaskPoolBackground, 4, 0x18000, 1), nullptr);
  EXPECT_EQ(Scheduler.GetPoolThreadCount(TaskPoolBackground), 4);
  EXPECT_TRUE(Scheduler.IsRunning());
  // Work queued before the pool goes is still done by it.
  std::atomic<int> Runs{0};
  for (int i = 0; i < 50; ++i) LaunchFunctionTask(TaskPoolBackground | TaskThreadAny, [&](int32_t) { Runs++; });
  Scheduler.DestroyThreadPool(Pool);
  EXPECT_EQ(Runs.load(), 50);
  EXPECT_EQ(Scheduler.GetPoolThreadCount(TaskPoolBackground), 0);
}

// The calling thread pinned to a few of the processors it may use, its own
// mask restored afterwards (the count reads the calling thread's mask, as a
// process started under taskset has it on every thread).
TEST(TaskScheduler, DefaultWorkerCountFollowsTheProcessorsTheProcessMayUse) {
  cpu_set_t Saved;
  CPU_ZERO(&Saved);
  if (sched_getaffinity(0, sizeof(Saved), &Saved) != 0) GTEST_SKIP() << "the affinity mask cannot be read here";
  std::vector<int> Allowed;
  for (int Cpu = 0; Cpu < CPU_SETSIZE; ++Cpu) {
    if (CPU_ISSET(Cpu, &Saved)) Allowed.push_back(Cpu);
  }
  ASSERT_EQ(GetUsableProcessorCount(), int32_t(Allowed.size()));
  EXPECT_EQ(GetDefaultWorkerThreadCount(), std::max<int32_t>(1, int32_t(Allowed.size()) - 2));
  if (Allowed.size() < 2) GTEST_SKIP() << "only one processor may be used, so no narrower mask exists";
  struct Case {
    size_t Processors;
    int32_t Workers;
  };
  // One and two processors leave the one-worker floor; above it the count
  // follows the mask less the main and the render thread.
  const Case Cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {6, 4}};
  for (const Case& Pinned : Cases) {
    if (Pinned.Processors >= Allowed.size()) continue;
    cpu_set_t Narrow;
    CPU_ZERO(&Narrow);
    for (size_t i = 0; i < Pinned.Processors; ++i) CPU_SET(Allowed[i], &Narrow);
    if (sched_setaffinity(0, sizeof(Narrow), &Narrow) != 0) {
      GTEST_SKIP() << "the affinity mask cannot be narrowed here";
    }
    EXPECT_EQ(GetUsableProcessorCount(), int32_t(Pinned.Processors));
    EXPECT_EQ(GetDefaultWorkerThreadCount(), Pinned.Workers) << Pinned.Processors << " processors";
    ASSERT_EQ(sched_setaffinity(0, sizeof(Saved), &Saved), 0);
  }
  EXPECT_EQ(GetUsableProcessorCount(), int32_t(Allowed.size()));
}

}  // namespace
