#pragma once
// The task scheduler: queues per thread value, the worker pools that serve
// them, waits on task events and the loops of the named threads.
//
// Where a queued node runs, by the low byte of its thread mask:
// - 255: a worker of a pool. Bit 1024 asks for the high-priority pool and
//   bit 2048 for the background pool; a pool without threads hands its work
//   to the default pool, and while the default pool has no threads, any-
//   thread work goes to the main thread's queue. Other bits are accepted as
//   hints and do not change where a node runs.
// - 2 (main) and 0 (render): that thread's queue, or its local queue with
//   bit 0x100. A named thread runs its queue when it waits on events, when it
//   calls ProcessThreadQueue and in its thread loop. While UseRenderThread is
//   clear, the main thread also runs the render thread's queues (both), so
//   render work queued by other threads runs on the main thread.
// - any other low byte is a fatal error: the node would never run.
// Queues are first in, first out: nodes queued by one thread for one queue
// run in the order they were queued.
//
// The pools are created at start-up (CreateThreadPool); without them every
// node runs on a named thread, which keeps tests deterministic.
#include <cstdint>
#include <span>

#include "host/tasks/task_graph.h"
#include "core/containers/callable_record.h"

class ThreadPool;

class TaskScheduler {
 public:
  // Hands a node whose prerequisites are all done to the queue its mask
  // selects. ThreadValue is the queueing thread's value (a hint).
  void QueueTask(DeferredTask* Node, int32_t ThreadMask, int32_t ThreadValue);

  // True once a thread has attached as a named thread or a pool has threads.
  bool IsRunning() const;

  // Makes the calling thread the named thread of ThreadValue (2 or 0); the
  // main thread does this at start-up with 2. DetachFromThread undoes it.
  void AttachToThread(int32_t ThreadValue);
  void DetachFromThread();

  // Returns once every event has fired. A named thread (ThreadValue 2 or 0,
  // or 255 on a thread attached as one, or on the main thread) runs its
  // queue meanwhile (only its local queue with bit 0x100); any other thread
  // blocks. Null entries are skipped; the caller keeps the events alive.
  void WaitForEvents(std::span<TaskEvent* const> Events, int32_t ThreadValue);
  void WaitForEvents(const TaskEventList& Events, int32_t ThreadValue) {
    WaitForEvents(std::span<TaskEvent* const>(Events.begin(), Events.end()), ThreadValue);
  }

  // Runs the named thread's queue (local with bit 0x100) until it is empty
  // and returns how many nodes ran. 255 means the calling thread's own
  // value; a thread that is no named thread runs nothing.
  int32_t ProcessThreadQueue(int32_t ThreadValue);

  // The loop of a named thread: runs its queue, sleeping while it is empty,
  // until RequestReturn is called for that thread; then returns.
  void ProcessThreadUntilRequestReturn(int32_t ThreadValue);
  // Makes the named thread's loop return once the node it runs (if any) is
  // done. A request made while no loop runs ends the next loop at once.
  void RequestReturn(int32_t ThreadValue);

  // Creates the pool that serves PoolValue (255 default workers,
  // TaskPoolHighPriority or TaskPoolBackground) with ThreadCount threads of
  // StackBytes stacks (raised to the platform minimum). Priority is recorded
  // with the pool; all threads of the process share one scheduling class
  // here. Returns once every thread runs and has made its task-pool caches;
  // null when ThreadCount < 1, PoolValue names no pool or that pool already
  // has threads.
  ThreadPool* CreateThreadPool(int32_t PoolValue, int32_t ThreadCount, uint32_t StackBytes, int32_t Priority);
  // Lets the pool's threads finish its queue, then joins them. Nodes queued
  // for the pool afterwards go where a pool without threads sends them.
  void DestroyThreadPool(ThreadPool* Pool);

  // Threads of the default pool (the worker-thread count).
  int32_t GetWorkerCount() const { return GetPoolThreadCount(TaskThreadAny); }
  // Threads of the pool serving PoolValue (255, 1024 or 2048); 0 when none.
  int32_t GetPoolThreadCount(int32_t PoolValue) const;
  // Threads of the pool that a node queued now with ThreadMask (any-thread
  // low byte) reaches: the special pool its bits ask for while that pool has
  // threads, else the default pool; 0 when neither has threads.
  int32_t GetServingPoolThreadCount(int32_t ThreadMask) const;

  // True when the calling thread has a queue that ProcessThreadQueue(255)
  // runs: a named thread, or the main thread.
  static bool CurrentThreadHasQueue();

  // The calling thread's value: the named thread it is attached as (0 or 2)
  // or 255.
  static int32_t GetCurrentThreadValue();
};

TaskScheduler& GetTaskScheduler();

// The payload of LaunchTaskOnThread: captures of up to 160 bytes live inside
// the task node, larger ones on the heap.
using TaskCallable = CallableRecord<void(), 160>;

// Runs Callable once on a thread of ThreadSelector (255: any worker; 2: the
// main thread; any thread value a node may carry), in a pooled task node
// queued at once. An empty callable is not queued.
void LaunchTaskOnThread(int32_t ThreadSelector, TaskCallable Callable);

// The number of threads the default worker pool gets: the processors the
// process may run on (GetUsableProcessorCount, its affinity mask) less two
// (the main and the render thread), at least 1.
int32_t GetDefaultWorkerThreadCount();

// True where threads can be created: PlatformSupportsMultithreading
// (host/tasks/threads.h), which tests may turn off.
bool SupportsMultithreading();
