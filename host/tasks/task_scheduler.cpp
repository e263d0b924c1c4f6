#include "host/tasks/task_scheduler.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <limits.h>
#include <mutex>

#include "core/diagnostics.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/threads.h"
#include "platform/thread.h"

namespace {

// A growable ring of queued nodes; its owner locks it.
class TaskFifo {
 public:
  bool IsEmpty() const { return Count == 0; }
  void Push(DeferredTask* Node) {
    if (Count == Slots.GetCount()) Grow();
    Slots[(First + Count) % Slots.GetCount()] = Node;
    ++Count;
  }
  DeferredTask* Pop() {
    DeferredTask* Node = Slots[First];
    First = (First + 1) % Slots.GetCount();
    --Count;
    return Node;
  }

 private:
  void Grow() {
    const int32_t OldSize = Slots.GetCount();
    DynArray<DeferredTask*> Larger;
    Larger.AddZeroed(OldSize ? OldSize * 2 : 64);
    for (int32_t i = 0; i < Count; ++i) Larger[i] = Slots[(First + i) % OldSize];
    Slots = std::move(Larger);
    First = 0;
  }

  DynArray<DeferredTask*> Slots;
  int32_t First = 0;
  int32_t Count = 0;
};

constexpr int32_t NamedThreadCount = 3;  // values 0 (render) and 2 (main); 1 is unused

bool IsNamedThread(int32_t Index) { return Index == TaskThreadRender || Index == TaskThreadMain; }

struct NamedThreadState {
  TaskFifo Queues[2];  // [0] the thread's queue, [1] its local queue
  bool ReturnRequested = false;
};

}  // namespace

class ThreadPool {
 public:
  int32_t PoolValue = TaskThreadAny;
  std::mutex Lock;
  std::condition_variable Wake;
  TaskFifo Queue;
  DynArray<pthread_t> Threads;
  std::atomic<int32_t> ThreadCount{0};
  // Threads that have made their task-pool caches (CreateThreadPool waits
  // for all of them).
  int32_t ReadyCount = 0;
  std::condition_variable Ready;
  bool Stopping = true;
  uint32_t StackBytes = 0;
  int32_t Priority = 0;
};

namespace {

// The scheduler's state is made once and never destroyed: worker and named
// threads may still be blocked on it while the process exits.
struct SchedulerState {
  // The named threads share one lock and one wake-up: there are two of them,
  // and the main thread must wake for work in either's queue.
  std::mutex NamedLock;
  std::condition_variable NamedWake;
  NamedThreadState NamedThreads[NamedThreadCount];
  ThreadPool Pools[3];  // serving 255, TaskPoolHighPriority, TaskPoolBackground
  std::atomic<bool> AnyThreadAttached{false};
};

SchedulerState& State() {
  static SchedulerState* const Instance = new SchedulerState();
  return *Instance;
}

ThreadPool* PoolOfValue(int32_t PoolValue) {
  switch (PoolValue) {
    case TaskThreadAny: return &State().Pools[0];
    case TaskPoolHighPriority: return &State().Pools[1];
    case TaskPoolBackground: return &State().Pools[2];
    default: return nullptr;
  }
}

// The calling thread's named-thread index, or -1.
thread_local int32_t CurrentNamedThread = -1;
thread_local bool CurrentIsPoolWorker = false;

// Sanitizers use far more stack per frame than a normal build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t StackScale = 4;
#else
constexpr uint32_t StackScale = 1;
#endif

// The named thread that a waiting or processing call runs as, or -1.
int32_t ResolveNamedThread(int32_t ThreadValue) {
  const int32_t Index = ThreadValue & TaskThreadIndexMask;
  if (Index != TaskThreadAny) return IsNamedThread(Index) ? Index : -1;
  if (CurrentNamedThread >= 0) return CurrentNamedThread;
  if (CurrentIsPoolWorker) return -1;
  // An unattached thread counts as the main thread when it is the recorded
  // main thread, or when no main thread has been recorded yet.
  return IsMainThreadCurrent() ? TaskThreadMain : -1;
}

// The next node that named thread Index runs, or null. Called under NamedLock.
DeferredTask* PopNamedWork(int32_t Index, bool LocalOnly) {
  TaskFifo& Own = State().NamedThreads[Index].Queues[LocalOnly ? 1 : 0];
  if (!Own.IsEmpty()) return Own.Pop();
  if (Index == TaskThreadMain && !UseRenderThread.load(std::memory_order_acquire)) {
    for (TaskFifo& Render : State().NamedThreads[TaskThreadRender].Queues) {
      if (!Render.IsEmpty()) return Render.Pop();
    }
  }
  return nullptr;
}

// Runs named thread Index's work until Stop() holds (checked under
// NamedLock); with Block clear it also returns when there is no work.
template <typename StopTest>
int32_t RunNamedThread(int32_t Index, bool LocalOnly, bool Block, StopTest&& Stop) {
  const int32_t CurrentThread = Index | (LocalOnly ? TaskThreadLocalQueue : 0);
  int32_t Ran = 0;
  std::unique_lock<std::mutex> Lock(State().NamedLock);
  while (!Stop()) {
    if (DeferredTask* Node = PopNamedWork(Index, LocalOnly)) {
      Lock.unlock();
      Node->Execute(CurrentThread);
      ++Ran;
      Lock.lock();
    } else if (Block) {
      State().NamedWake.wait(Lock);
    } else {
      break;
    }
  }
  return Ran;
}

void* RunPoolWorker(void* Argument) {
  ThreadPool& Pool = *static_cast<ThreadPool*>(Argument);
  CurrentIsPoolWorker = true;
  PrepareTaskPoolsForThread();
  {
    std::lock_guard<std::mutex> Lock(Pool.Lock);
    ++Pool.ReadyCount;
  }
  Pool.Ready.notify_all();
  const int32_t CurrentThread = TaskThreadAny;
  for (;;) {
    std::unique_lock<std::mutex> Lock(Pool.Lock);
    Pool.Wake.wait(Lock, [&] { return !Pool.Queue.IsEmpty() || Pool.Stopping; });
    if (Pool.Queue.IsEmpty()) return nullptr;  // stopping, and the queue is done
    DeferredTask* Node = Pool.Queue.Pop();
    Lock.unlock();
    Node->Execute(CurrentThread);
  }
}

// Pushes Node to Pool unless the pool has no threads; returns whether it did.
bool PushToPool(ThreadPool& Pool, DeferredTask* Node) {
  {
    std::lock_guard<std::mutex> Lock(Pool.Lock);
    if (Pool.Stopping || Pool.ThreadCount.load(std::memory_order_relaxed) == 0) return false;
    Pool.Queue.Push(Node);
  }
  Pool.Wake.notify_one();
  return true;
}

void PushToNamedThread(int32_t Index, bool Local, DeferredTask* Node) {
  {
    std::lock_guard<std::mutex> Lock(State().NamedLock);
    State().NamedThreads[Index].Queues[Local ? 1 : 0].Push(Node);
  }
  State().NamedWake.notify_all();
}

// Ends a wait: runs where the last awaited event releases it.
class WaitTriggerTask final : public DeferredTask {
 public:
  struct BlockingState {
    std::mutex Lock;
    std::condition_variable Wake;
    bool Done = false;
  };

  WaitTriggerTask(bool* NamedDone, BlockingState* Blocking) : NamedDone(NamedDone), Blocking(Blocking) {}

  void Execute(int32_t) override {
    bool* const Named = NamedDone;
    BlockingState* const Waiter = Blocking;
    Recycle();
    // The waiter may return as soon as it sees Done; nothing of its frame is
    // touched after the lock is released.
    if (Named) {
      std::lock_guard<std::mutex> Lock(State().NamedLock);
      *Named = true;
      State().NamedWake.notify_all();
    } else {
      std::lock_guard<std::mutex> Lock(Waiter->Lock);
      Waiter->Done = true;
      Waiter->Wake.notify_one();
    }
  }

 private:
  bool* NamedDone;
  BlockingState* Blocking;
};

// The node of LaunchTaskOnThread.
class CallableTask final : public DeferredTask {
 public:
  explicit CallableTask(TaskCallable&& Callable) : Callable(std::move(Callable)) {}
  void Execute(int32_t CurrentThread) override {
    Callable();
    Callable.Reset();
    FinishExecution(CurrentThread);
  }

 private:
  TaskCallable Callable;
};

}  // namespace

void LaunchTaskOnThread(int32_t ThreadSelector, TaskCallable Callable) {
  if (!Callable) return;
  const int32_t Current = TaskScheduler::GetCurrentThreadValue();
  auto Handle = DeferredTask::Create<CallableTask>(nullptr, Current, std::move(Callable));
  DeferredTask::DispatchWithPrerequisitesF(Handle.Node, nullptr, Current, true, ThreadSelector);
}

void TaskScheduler::QueueTask(DeferredTask* Node, int32_t ThreadMask, int32_t ThreadValue) {
  if (ThreadMask == detail::TaskRunWhereReleased) {
    Node->Execute(ThreadValue);
    return;
  }
  const int32_t Index = ThreadMask & TaskThreadIndexMask;
  if (Index == TaskThreadAny) {
    ThreadPool* Pool = (ThreadMask & TaskPoolHighPriority)  ? &State().Pools[1]
                       : (ThreadMask & TaskPoolBackground) ? &State().Pools[2]
                                                           : &State().Pools[0];
    if (PushToPool(*Pool, Node)) return;
    if (Pool != &State().Pools[0] && PushToPool(State().Pools[0], Node)) return;
    PushToNamedThread(TaskThreadMain, false, Node);
    return;
  }
  if (!IsNamedThread(Index)) {
    ReportFatalError(__FILE__, __LINE__, u"A task was queued for thread value %d, which no thread serves",
                     int(ThreadMask));
    BreakAfterFatalError();
    return;
  }
  PushToNamedThread(Index, (ThreadMask & TaskThreadLocalQueue) != 0, Node);
}

bool TaskScheduler::IsRunning() const {
  if (State().AnyThreadAttached.load(std::memory_order_acquire)) return true;
  for (const ThreadPool& Pool : State().Pools) {
    if (Pool.ThreadCount.load(std::memory_order_relaxed) > 0) return true;
  }
  return false;
}

void TaskScheduler::AttachToThread(int32_t ThreadValue) {
  const int32_t Index = ThreadValue & TaskThreadIndexMask;
  if (!IsNamedThread(Index)) {
    ReportFatalError(__FILE__, __LINE__, u"Cannot attach a thread as thread value %d", int(ThreadValue));
    BreakAfterFatalError();
    return;
  }
  CurrentNamedThread = Index;
  State().AnyThreadAttached.store(true, std::memory_order_release);
}

void TaskScheduler::DetachFromThread() { CurrentNamedThread = -1; }

int32_t TaskScheduler::GetCurrentThreadValue() {
  return CurrentNamedThread >= 0 ? CurrentNamedThread : TaskThreadAny;
}

void TaskScheduler::WaitForEvents(std::span<TaskEvent* const> Events, int32_t ThreadValue) {
  TaskEventList Pending;
  for (TaskEvent* Event : Events) {
    if (Event && !Event->IsComplete()) Pending.Add(Event);
  }
  if (Pending.IsEmpty()) return;

  const int32_t Named = ResolveNamedThread(ThreadValue);
  bool NamedDone = false;
  WaitTriggerTask::BlockingState Blocking;
  const auto Trigger = DeferredTask::Create<WaitTriggerTask>(&Pending, ThreadValue,
                                                             Named >= 0 ? &NamedDone : nullptr, &Blocking);
  DeferredTask::DispatchToThread(Trigger.Node, detail::TaskRunWhereReleased, &Pending, ThreadValue, true);

  if (Named >= 0) {
    RunNamedThread(Named, (ThreadValue & TaskThreadLocalQueue) != 0, true, [&] { return NamedDone; });
  } else {
    std::unique_lock<std::mutex> Lock(Blocking.Lock);
    Blocking.Wake.wait(Lock, [&] { return Blocking.Done; });
  }
}

int32_t TaskScheduler::ProcessThreadQueue(int32_t ThreadValue) {
  const int32_t Named = ResolveNamedThread(ThreadValue);
  if (Named < 0) return 0;
  return RunNamedThread(Named, (ThreadValue & TaskThreadLocalQueue) != 0, false, [] { return false; });
}

void TaskScheduler::ProcessThreadUntilRequestReturn(int32_t ThreadValue) {
  const int32_t Named = ResolveNamedThread(ThreadValue);
  if (Named < 0) return;
  NamedThreadState& Thread = State().NamedThreads[Named];
  RunNamedThread(Named, (ThreadValue & TaskThreadLocalQueue) != 0, true, [&] { return Thread.ReturnRequested; });
  std::lock_guard<std::mutex> Lock(State().NamedLock);
  Thread.ReturnRequested = false;
}

void TaskScheduler::RequestReturn(int32_t ThreadValue) {
  const int32_t Index = ThreadValue & TaskThreadIndexMask;
  if (!IsNamedThread(Index)) return;
  {
    std::lock_guard<std::mutex> Lock(State().NamedLock);
    State().NamedThreads[Index].ReturnRequested = true;
  }
  State().NamedWake.notify_all();
}

ThreadPool* TaskScheduler::CreateThreadPool(int32_t PoolValue, int32_t ThreadCount, uint32_t StackBytes,
                                            int32_t Priority) {
  ThreadPool* Pool = PoolOfValue(PoolValue);
  if (!Pool || ThreadCount < 1) return nullptr;
  std::unique_lock<std::mutex> Lock(Pool->Lock);
  if (!Pool->Threads.IsEmpty()) return nullptr;
  Pool->ReadyCount = 0;
  Pool->PoolValue = PoolValue;
  Pool->StackBytes = StackBytes;
  Pool->Priority = Priority;
  Pool->Stopping = false;

  pthread_attr_t Attributes;
  pthread_attr_init(&Attributes);
  const size_t Stack = std::max<size_t>(size_t(StackBytes) * StackScale, PTHREAD_STACK_MIN);
  pthread_attr_setstacksize(&Attributes, Stack);
  for (int32_t i = 0; i < ThreadCount; ++i) {
    pthread_t Thread;
    if (pthread_create(&Thread, &Attributes, &RunPoolWorker, Pool) != 0) {
      ReportFatalError(__FILE__, __LINE__, u"Could not start worker thread %d of pool %d", int(i), int(PoolValue));
      BreakAfterFatalError();
      break;
    }
    char Name[32];  // the platform keeps the first 15 characters
    std::snprintf(Name, sizeof Name, "Tasks %d.%d", int(PoolValue), int(i));
    Name[15] = 0;
    pthread_setname_np(Thread, Name);
    Pool->Threads.Add(Thread);
  }
  pthread_attr_destroy(&Attributes);
  // The threads are ready before the pool is used: a frame that hands a
  // worker its first task finds the worker's caches made.
  Pool->Ready.wait(Lock, [Pool] { return Pool->ReadyCount == Pool->Threads.GetCount(); });
  Pool->ThreadCount.store(Pool->Threads.GetCount(), std::memory_order_release);
  return Pool;
}

void TaskScheduler::DestroyThreadPool(ThreadPool* Pool) {
  if (!Pool) return;
  DynArray<pthread_t> Threads;
  {
    std::lock_guard<std::mutex> Lock(Pool->Lock);
    Pool->Stopping = true;
    Threads = std::move(Pool->Threads);
    Pool->Threads.Reset();
  }
  Pool->Wake.notify_all();
  for (pthread_t Thread : Threads) pthread_join(Thread, nullptr);
  Pool->ThreadCount.store(0, std::memory_order_release);
}

int32_t TaskScheduler::GetPoolThreadCount(int32_t PoolValue) const {
  const ThreadPool* Pool = PoolOfValue(PoolValue);
  return Pool ? Pool->ThreadCount.load(std::memory_order_acquire) : 0;
}

int32_t TaskScheduler::GetServingPoolThreadCount(int32_t ThreadMask) const {
  const int32_t Special = (ThreadMask & TaskPoolHighPriority) ? GetPoolThreadCount(TaskPoolHighPriority)
                          : (ThreadMask & TaskPoolBackground) ? GetPoolThreadCount(TaskPoolBackground)
                                                              : 0;
  return Special > 0 ? Special : GetWorkerCount();
}

bool TaskScheduler::CurrentThreadHasQueue() { return ResolveNamedThread(TaskThreadAny) >= 0; }

TaskScheduler& GetTaskScheduler() {
  static TaskScheduler Scheduler;
  return Scheduler;
}

int32_t GetDefaultWorkerThreadCount() {
  // The processors the process may run on, not the machine's: pinned to two
  // cores, a pool sized by the machine would oversubscribe them.
  return std::max(1, GetUsableProcessorCount() - 2);
}

bool SupportsMultithreading() { return PlatformSupportsMultithreading(); }
