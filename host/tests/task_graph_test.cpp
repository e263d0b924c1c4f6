#include "host/tasks/task_graph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "host/tasks/task_scheduler.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/fatal_error_recorder.h"
#include "host/tests/task_test_support.h"

namespace {

// Each case runs on a new thread, so that the thread's cache starts empty.
template <typename Body>
void OnFreshThread(Body&& Run) {
  std::thread Thread(std::forward<Body>(Run));
  Thread.join();
}

// A task that counts its runs and stays inspectable until it runs.
class CountingTask final : public DeferredTask {
 public:
  explicit CountingTask(std::atomic<int>* Runs) : Runs(Runs) {}
  void Execute(int32_t CurrentThread) override {
    Runs->fetch_add(1);
    FinishExecution(CurrentThread);
  }
  std::atomic<int>* Runs;
};

struct EventHolder {
  TaskEventList List;
  ~EventHolder() { ReleaseTaskEvents(List); }
  TaskEvent* Add(bool Fired) {
    TaskEvent* Event = TaskEvent::Create();
    if (Fired) SignalTaskCompletion(Event, TaskThreadMain);
    List.Add(Event);
    return Event;
  }
};

// Nodes are dispatched to the main thread's queue, which only this test
// thread runs: what was queued is visible as what the drain runs.
TEST(DeferredTaskDispatch, PendingCountAndQueueingFollowThePrerequisites) {
  struct Case {
    const char* Name;
    bool NullList;
    int Fired;
    int Unfired;
    bool QueueNow;
    int ExpectedPending;
  } const Cases[] = {
      {"null list, queue now", true, 0, 0, true, 0},
      {"empty list, queue now", false, 0, 0, true, 0},
      {"null list, held", true, 0, 0, false, 1},
      {"one fired prerequisite", false, 1, 0, true, 0},
      {"fired prerequisites, held", false, 2, 0, false, 1},
      {"two unfired prerequisites", false, 0, 2, true, 2},
      {"unfired and fired", false, 1, 1, true, 1},
      {"two unfired, held", false, 0, 2, false, 3},
  };
  // Work another test of this process left for the main thread (a worker
  // finishing after its test ended) is not this test's: run it first.
  RunMainThreadQueue();
  // A null entry waits for nothing.
  {
    TaskEventList WithNull = {nullptr};
    std::atomic<int> Runs{0};
    auto Handle = DeferredTask::Create<CountingTask>(&WithNull, TaskThreadMain, &Runs);
    DeferredTask::DispatchWithPrerequisitesF(Handle.Node, &WithNull, TaskThreadMain, true, TaskThreadMain);
    EXPECT_EQ(RunMainThreadQueue(), 1);
    EXPECT_EQ(Runs.load(), 1);
  }
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EventHolder Events;
    std::vector<TaskEvent*> Unfired;
    for (int i = 0; i < C.Fired; ++i) Events.Add(true);
    for (int i = 0; i < C.Unfired; ++i) Unfired.push_back(Events.Add(false));
    std::atomic<int> Runs{0};
    const TaskEventList* List = C.NullList ? nullptr : &Events.List;
    auto Handle = DeferredTask::Create<CountingTask>(List, TaskThreadMain, &Runs);
    EXPECT_EQ(Handle.Node->ThreadMask, TaskThreadAny);
    EXPECT_EQ(Handle.Node->PendingPrerequisites.load(), C.Fired + C.Unfired + 1);
    EXPECT_EQ(Handle.Node->Dispatched.load(), 0);
    DeferredTask::DispatchWithPrerequisitesF(Handle.Node, List, TaskThreadMain, C.QueueNow, TaskThreadMain);
    EXPECT_EQ(Handle.Node->PendingPrerequisites.load(), C.ExpectedPending);
    EXPECT_EQ(Handle.Node->Dispatched.load(), 1);
    EXPECT_EQ(Handle.Node->ThreadMask, TaskThreadMain);
    EXPECT_EQ(RunMainThreadQueue(), C.ExpectedPending == 0 ? 1 : 0);

    // Fire the rest, then release the hold: the node runs exactly once.
    for (TaskEvent* Event : Unfired) SignalTaskCompletion(Event, TaskThreadMain);
    if (!C.QueueNow) DeferredTask::ReleasePrerequisites(Handle.Node, 1, TaskThreadMain);
    RunMainThreadQueue();
    EXPECT_EQ(Runs.load(), 1);
  }
}

TEST(DeferredTaskDispatch, EachTwinWritesItsTarget) {
  // The render queue is run by the main thread while UseRenderThread is
  // clear, so each node can be drained after the check.
  std::atomic<int> Runs{0};
  auto Render = DeferredTask::Create<CountingTask>(nullptr, TaskThreadAny, &Runs);
  DeferredTask::DispatchWithPrerequisites(Render.Node, nullptr, TaskThreadAny, false);
  EXPECT_EQ(Render.Node->ThreadMask, RenderThreadValue);
  auto RenderD = DeferredTask::Create<CountingTask>(nullptr, TaskThreadAny, &Runs);
  DeferredTask::DispatchWithPrerequisitesD(RenderD.Node, nullptr, TaskThreadAny, false);
  EXPECT_EQ(RenderD.Node->ThreadMask, RenderThreadValue);
  auto QueueD = DeferredTask::Create<CountingTask>(nullptr, TaskThreadAny, &Runs);
  DeferredTask::AddPrerequisitesAndQueueD(QueueD.Node, nullptr, TaskThreadAny, false);
  EXPECT_EQ(QueueD.Node->ThreadMask, RenderThreadValue);
  auto Described = DeferredTask::Create<CountingTask>(nullptr, TaskThreadAny, &Runs);
  DeferredTask::DispatchWithPrerequisitesE(Described.Node, nullptr, TaskThreadAny, false,
                                           TaskThreadDescriptor{TaskThreadMain, 0, TaskThreadAny, 0});
  EXPECT_EQ(Described.Node->ThreadMask, TaskThreadAny) << "2 | 255";
  auto Stored = DeferredTask::Create<CountingTask>(nullptr, TaskThreadAny, &Runs);
  DeferredTask::DispatchWithPrerequisitesF(Stored.Node, nullptr, TaskThreadAny, false, TaskThreadMain | 0x100);
  EXPECT_EQ(Stored.Node->ThreadMask, TaskThreadMain | 0x100);

  for (DeferredTask* Node : {static_cast<DeferredTask*>(Render.Node), static_cast<DeferredTask*>(RenderD.Node),
                             static_cast<DeferredTask*>(QueueD.Node), static_cast<DeferredTask*>(Described.Node)}) {
    DeferredTask::ReleasePrerequisites(Node, 1, TaskThreadMain);
  }
  // Three render-thread nodes, and the any-thread one: without workers it
  // went to the main thread.
  EXPECT_EQ(RunMainThreadQueue(), 4);
  DeferredTask::ReleasePrerequisites(Stored.Node, 1, TaskThreadMain);
  EXPECT_EQ(RunMainThreadQueue(), 0) << "a local-queue node waits for a local drain";
  EXPECT_EQ(GetTaskScheduler().ProcessThreadQueue(TaskThreadMain | 0x100), 1);
  EXPECT_EQ(Runs.load(), 5);
}

TEST(DeferredTaskDispatch, NodesBehindOneEventAreReleasedInLinkingOrder) {
  EventHolder Events;
  TaskEvent* Gate = Events.Add(false);
  std::vector<int> Order;
  for (int i = 0; i < 5; ++i) {
    LaunchFunctionTask(TaskThreadMain, [&Order, i](int32_t) { Order.push_back(i); }, &Events.List);
  }
  EXPECT_EQ(RunMainThreadQueue(), 0);
  SignalTaskCompletion(Gate, TaskThreadMain);
  EXPECT_EQ(RunMainThreadQueue(), 5);
  EXPECT_EQ(Order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TaskThreadDescriptor, ResolvesPoolsAlternativesAndExtraBits) {
  TaskScheduler& Scheduler = GetTaskScheduler();
  ASSERT_EQ(Scheduler.GetPoolThreadCount(TaskPoolHighPriority), 0);
  ASSERT_EQ(Scheduler.GetPoolThreadCount(TaskPoolBackground), 0);
  const TaskThreadDescriptor High{TaskPoolHighPriority, 0x200, TaskThreadMain, 1};
  const TaskThreadDescriptor Background{TaskPoolBackground, 0, TaskThreadMain, 0};
  const TaskThreadDescriptor Plain{TaskThreadAny, 0x200, TaskThreadMain, 1};

  // Without the special pools both kinds take their alternative.
  EXPECT_EQ(ResolveTaskThreadDescriptor(High), TaskThreadMain | 255);
  EXPECT_EQ(ResolveTaskThreadDescriptor(Background), TaskThreadMain | 255);
  EXPECT_EQ(ResolveTaskThreadDescriptor(Plain), 0x2FF);

  ThreadPool* HighPool = Scheduler.CreateThreadPool(TaskPoolHighPriority, 1, 0x20000, 4);
  ThreadPool* BackgroundPool = Scheduler.CreateThreadPool(TaskPoolBackground, 1, 0x18000, 1);
  ASSERT_NE(HighPool, nullptr);
  ASSERT_NE(BackgroundPool, nullptr);
  EXPECT_EQ(ResolveTaskThreadDescriptor(High), TaskPoolHighPriority | 0x200 | 255);
  EXPECT_EQ(ResolveTaskThreadDescriptor(Background), TaskPoolBackground | 255);
  // The configured switch sends flagged high-priority descriptors to their
  // alternative even with the pool there; unflagged ones are not affected.
  FlaggedTasksUseAlternative.store(1);
  EXPECT_EQ(ResolveTaskThreadDescriptor(High), TaskThreadMain | 255);
  EXPECT_EQ(ResolveTaskThreadDescriptor(TaskThreadDescriptor{TaskPoolHighPriority, 0, TaskThreadMain, 0}),
            TaskPoolHighPriority | 255);
  FlaggedTasksUseAlternative.store(0);
  Scheduler.DestroyThreadPool(HighPool);
  Scheduler.DestroyThreadPool(BackgroundPool);
}

TEST(TaskEvent, WaitEventsDelayTheEventUntilTheyFire) {
  TaskEventRef Outer = TaskEventRef::Adopt(TaskEvent::Create());
  TaskEventRef Inner = TaskEventRef::Adopt(TaskEvent::Create());
  TaskEvent::AddWaitEvent(Outer.Get(), Inner.Get());
  EXPECT_EQ(Inner->GetReferenceCount(), 2) << "the wait list holds a reference";
  std::atomic<int> Runs{0};
  TaskEventList After;
  After.Add(Outer.Get());
  auto Handle = DeferredTask::Create<CountingTask>(&After, TaskThreadMain, &Runs);
  DeferredTask::DispatchWithPrerequisitesF(Handle.Node, &After, TaskThreadMain, true, TaskThreadMain);

  SignalTaskCompletion(Outer.Get(), TaskThreadMain);
  EXPECT_FALSE(Outer->IsComplete());
  EXPECT_EQ(RunMainThreadQueue(), 0);
  SignalTaskCompletion(Inner.Get(), TaskThreadMain);
  EXPECT_TRUE(Outer->IsComplete());
  EXPECT_EQ(RunMainThreadQueue(), 1);
  EXPECT_EQ(Runs.load(), 1);
  EXPECT_EQ(Inner->GetReferenceCount(), 1) << "the wait list let go of it";
}

TEST(TaskEvent, SignallingTwiceOrDroppingAnEventWithWaitersIsFatal) {
  {
    FatalErrorRecorder Recorder;
    TaskEventRef Event = TaskEventRef::Adopt(TaskEvent::Create());
    SignalTaskCompletion(Event.Get(), TaskThreadMain);
    EXPECT_TRUE(Recorder.Reports().empty());
    SignalTaskCompletion(Event.Get(), TaskThreadMain);
    EXPECT_EQ(Recorder.Reports().size(), 1u);
  }
  {
    FatalErrorRecorder Recorder;
    TaskEvent* Event = TaskEvent::Create();
    std::atomic<int> Runs{0};
    TaskEventList List;
    List.Add(Event);
    auto Handle = DeferredTask::Create<CountingTask>(&List, TaskThreadMain, &Runs);
    DeferredTask::DispatchWithPrerequisitesF(Handle.Node, &List, TaskThreadMain, true, TaskThreadMain);
    Event->ReleaseReference();  // never signalled: the node would wait forever
    EXPECT_EQ(Recorder.Reports().size(), 1u);
    // The recorder returned, so the event is still there; finish it properly.
    SignalTaskCompletion(Event, TaskThreadMain);
    EXPECT_EQ(RunMainThreadQueue(), 1);
    TaskEvent::DestroyUnreferenced(Event);  // fired and unreferenced: now it goes
    EXPECT_EQ(Recorder.Reports().size(), 1u);
  }
  {
    FatalErrorRecorder Recorder;
    TaskEvent::Create()->ReleaseReference();  // unsignalled, nobody waits: fine
    EXPECT_TRUE(Recorder.Reports().empty());
  }
}

TEST(TaskEvent, EventsComeFromTheirPoolAndAReleasedOneIsReusedWithoutAllocation) {
  OnFreshThread([] {
    // Warm this thread's cache with more events than one bundle holds.
    std::vector<TaskEvent*> Events(40);
    for (TaskEvent*& Event : Events) Event = TaskEvent::Create();
    for (TaskEvent* Event : Events) Event->ReleaseReference();

    CountingAllocator Counter;
    TaskEvent* First = TaskEvent::Create();
    SignalTaskCompletion(First, TaskThreadAny);
    First->ReleaseReference();
    TaskEvent* Again = TaskEvent::Create();
    EXPECT_EQ(Again, First) << "the block just released is the head of the thread's cache";
    EXPECT_EQ(Again->GetReferenceCount(), 1);
    EXPECT_FALSE(Again->IsComplete()) << "a reused block is a new, unsignalled event";
    Again->ReleaseReference();
    for (TaskEvent*& Event : Events) Event = TaskEvent::Create();
    for (TaskEvent* Event : Events) Event->ReleaseReference();
    EXPECT_EQ(Counter.Allocations(), 0);
  });
}

// A node behind two events signalled at the same moment from two threads
// runs exactly once, whichever release comes last.
TEST(TaskGraphConcurrency, TaskBehindTwoEventsFromTwoThreadsRunsOnce) {
  // Each round starts two threads: enough rounds to meet the race often,
  // few enough to stay quick on a loaded machine.
  constexpr int Rounds = 600;
  std::atomic<int> Runs{0};
  for (int Round = 0; Round < Rounds; ++Round) {
    EventHolder Events;
    TaskEvent* A = Events.Add(false);
    TaskEvent* B = Events.Add(false);
    auto Handle = DeferredTask::Create<CountingTask>(&Events.List, TaskThreadMain, &Runs);
    DeferredTask::DispatchWithPrerequisitesF(Handle.Node, &Events.List, TaskThreadMain, true, TaskThreadMain);
    std::atomic<int> Go{0};
    std::thread First([&] {
      while (Go.load() == 0) std::this_thread::yield();
      SignalTaskCompletion(A, TaskThreadAny);
    });
    std::thread Second([&] {
      while (Go.load() == 0) std::this_thread::yield();
      SignalTaskCompletion(B, TaskThreadAny);
    });
    Go.store(1);
    First.join();
    Second.join();
    ASSERT_EQ(RunMainThreadQueue(), 1) << "round " << Round;
  }
  EXPECT_EQ(Runs.load(), Rounds);
}

// Dispatch racing the firing of its prerequisites: every node runs once.
TEST(TaskGraphConcurrency, DispatchRacingSignalsRunsEveryNodeOnce) {
  constexpr int Nodes = 4000;
  std::vector<TaskEvent*> Events;
  for (int i = 0; i < Nodes; ++i) Events.push_back(TaskEvent::Create());
  std::atomic<int> Runs{0};
  std::thread Signaller([&] {
    for (TaskEvent* Event : Events) SignalTaskCompletion(Event, TaskThreadAny);
  });
  for (TaskEvent* Event : Events) {
    TaskEventList List;
    List.Add(Event);
    auto Handle = DeferredTask::Create<CountingTask>(&List, TaskThreadMain, &Runs);
    DeferredTask::DispatchWithPrerequisitesF(Handle.Node, &List, TaskThreadMain, true, TaskThreadMain);
  }
  Signaller.join();
  EXPECT_EQ(RunMainThreadQueue(), Nodes);
  EXPECT_EQ(Runs.load(), Nodes);
  for (TaskEvent* Event : Events) Event->ReleaseReference();
}

// ---------------------------------------------------------------------------
// Node allocator

TaskNodeAllocator& TestAllocator() {
  static TaskNodeAllocator* const Allocator = new TaskNodeAllocator();
  return *Allocator;
}

TEST(TaskNodeAllocator, GivenNodeIsTakenAgainFromTheThreadCache) {
  OnFreshThread([] {
    TaskNodeAllocator& Allocator = TestAllocator();
    void* First = Allocator.Take();
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(First) % 16, 0u);
    const TaskNodeThreadCache& Cache = *Allocator.GetThreadCache();
    EXPECT_EQ(Cache.CurrentCount, 31) << "a fresh slab gives a bundle of 32";
    void* Second = Allocator.Take();
    EXPECT_EQ(static_cast<char*>(Second) - static_cast<char*>(First), TaskNodeAllocator::NodeBytes);
    Allocator.Give(First);
    EXPECT_EQ(Cache.CurrentCount, 31);
    EXPECT_EQ(Allocator.Take(), First);
    Allocator.Give(First);
    Allocator.Give(Second);
  });
}

TEST(TaskNodeAllocator, AFullBundleBecomesTheSpareAndAnOlderSpareGoesToTheSharedList) {
  OnFreshThread([] {
    // An allocator of its own, whose shared lists start empty: three slabs
    // are carved and the cache ends up empty.
    static TaskNodeAllocator* const Own = new TaskNodeAllocator();
    TaskNodeAllocator& Allocator = *Own;
    const TaskNodeThreadCache& Cache = *Allocator.GetThreadCache();
    std::vector<void*> Nodes;
    for (int i = 0; i < 96; ++i) Nodes.push_back(Allocator.Take());
    EXPECT_EQ(std::set<void*>(Nodes.begin(), Nodes.end()).size(), Nodes.size());
    EXPECT_EQ(Cache.CurrentBundle, nullptr);
    EXPECT_EQ(Cache.CurrentCount, 0);
    for (int i = 0; i < 32; ++i) Allocator.Give(Nodes[i]);
    EXPECT_EQ(Cache.CurrentCount, 32);
    EXPECT_EQ(Cache.SpareBundle, nullptr);
    void* const FirstFullBundle = Cache.CurrentBundle;

    // The 33rd node: the full bundle moves to the spare place, the node
    // starts a new bundle.
    Allocator.Give(Nodes[32]);
    EXPECT_EQ(Cache.SpareBundle, FirstFullBundle);
    EXPECT_EQ(Cache.CurrentBundle, Nodes[32]);
    EXPECT_EQ(Cache.CurrentCount, 1);

    for (int i = 33; i < 64; ++i) Allocator.Give(Nodes[i]);
    EXPECT_EQ(Cache.CurrentCount, 32);
    void* const SecondFullBundle = Cache.CurrentBundle;
    const uint64_t SharedBefore = Allocator.FullBundles.ReadHead();

    // The 65th: the older spare goes to the shared list.
    Allocator.Give(Nodes[64]);
    EXPECT_EQ(Cache.SpareBundle, SecondFullBundle);
    EXPECT_EQ(Cache.CurrentCount, 1);
    const uint64_t SharedAfter = Allocator.FullBundles.ReadHead();
    EXPECT_EQ((SharedAfter >> 26) - (SharedBefore >> 26), 1u);
    EXPECT_EQ(GetLockFreeLink(uint32_t(SharedAfter & LockFreeLinkIndexMask)).Payload, FirstFullBundle);
    for (int i = 65; i < 96; ++i) Allocator.Give(Nodes[i]);
  });
}

TEST(TaskNodeAllocator, NodesOfAnEndedThreadServeOtherThreads) {
  std::vector<void*> Given;
  OnFreshThread([&] {
    TaskNodeAllocator& Allocator = TestAllocator();
    for (int i = 0; i < 40; ++i) Given.push_back(Allocator.Take());
    for (void* Node : Given) Allocator.Give(Node);  // a full spare of 32 and a current bundle of 8
  });
  std::set<void*> Taken;
  OnFreshThread([&] {
    TaskNodeAllocator& Allocator = TestAllocator();
    for (int i = 0; i < 40; ++i) Taken.insert(Allocator.Take());
    for (void* Node : Taken) Allocator.Give(Node);
  });
  for (void* Node : Given) EXPECT_TRUE(Taken.count(Node)) << "a node of the ended thread was not reused";
}

// Nodes taken on producer threads and given back on consumer threads: the
// bundles travel through the shared list without loss or double use.
TEST(TaskNodeAllocatorConcurrency, NodesMoveBetweenThreadsWithoutDoubleUse) {
  constexpr int Producers = 4;
  constexpr int PerProducer = 5000;
  LockFreeList Handoff;
  std::atomic<int> Produced{0};
  std::atomic<int> Consumed{0};
  std::vector<std::thread> Threads;
  for (int p = 0; p < Producers; ++p) {
    Threads.emplace_back([&] {
      for (int i = 0; i < PerProducer; ++i) {
        auto* Node = static_cast<std::atomic<int>*>(TestAllocator().Take());
        new (Node) std::atomic<int>(1);  // marks the node in use
        Handoff.Push(Node);
        Produced.fetch_add(1);
      }
    });
    Threads.emplace_back([&] {
      while (Consumed.load() < Producers * PerProducer) {
        auto* Node = static_cast<std::atomic<int>*>(Handoff.Pop());
        if (!Node) continue;
        EXPECT_EQ(Node->exchange(0), 1) << "a node was handed out twice";
        TestAllocator().Give(Node);
        Consumed.fetch_add(1);
      }
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  EXPECT_EQ(Consumed.load(), Producers * PerProducer);
  EXPECT_TRUE(Handoff.IsEmpty());
}

}  // namespace
