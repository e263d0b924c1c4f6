#pragma once
// The online task runner: requests are started on the main thread, advanced
// on one online worker thread, and handed back to the main thread when they
// are done, where their results are delivered and the objects destroyed.
// Events that the platform reports from its callbacks go straight to the
// finished queue, so they reach the main thread in one stream with the
// completed requests, in the order they were added.
//
// Queues: one task in progress and three queues (pending, parallel,
// finished), each under its own lock (a critical section with spin count
// 4000). No two locks are ever held together and no lock is held while an
// item's operation runs; the main thread holds a lock only for a pointer
// move and never waits for the worker. The main thread delivers finished
// items in the order they were added and stops after an item it found
// alone in the queue (items added from then on wait for the next step); a
// pass of its drain takes every waiting item in one lock hold (an array
// swap), so that a burst of items costs one hold, not one each.
//
// Ownership: the runner owns an item from the moment it is queued until
// TickMainThread deletes it. A null item is refused (logged), never queued.
// Destroying the runner frees the queues' storage, not the items still in
// them (their owner tears them down).
//
// Threads: AddToFirstQueue and TickMainThread on the main thread;
// AddToThirdQueue from any thread; the worker operations on the worker
// thread (started with CreateOnlineWorkerThread); StopWorker from any other
// thread. StopRequested and WorkerThreadId change only by atomic exchange.
#include <cstdint>

#include "host/tasks/threads.h"
#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "online/base/online_config.h"
#include "platform/critical_section.h"
#include "platform/performance_counter.h"

// The one item type of the runner. Requests implement the worker operations;
// an item posted straight to the finished queue (a platform event) needs
// only FinishOnMainThread and NotifyListeners.
// The application clock of the online tasks: the performance counter in
// seconds plus a fixed offset, so that a time never reads as 0.
inline constexpr double OnlineClockOffsetSeconds = 1.0;
inline double OnlineClockSeconds() { return double(ReadPerformanceCounter()) * SecondsPerCount + OnlineClockOffsetSeconds; }

class OnlineAsyncTask {
 public:
  OnlineAsyncTask() = default;
  // An item made at a time its maker read already (items made together,
  // such as one callback pump's events, share one clock read).
  explicit OnlineAsyncTask(double MadeAt) : StartTime(MadeAt) {}
  virtual ~OnlineAsyncTask() = default;
  // Seconds on the online clock since the item was made.
  double GetElapsedSeconds() const { return OnlineClockSeconds() - StartTime; }
  // A short description for logs; the runner itself never asks for it.
  virtual String GetDescription() const { return String(u"online task"); }
  // Main thread, when the item leaves the finished queue; then
  // NotifyListeners, then the item is deleted.
  virtual void FinishOnMainThread() {}
  virtual void NotifyListeners() {}
  // Main thread, when the item becomes the task in progress.
  virtual void StartOnMainThread() {}
  // Worker: whether the item is done (asked after each TickOnWorker).
  virtual bool IsDone() const { return true; }
  // Worker, once, in the step in which IsDone first answers true.
  virtual void FinishOnWorker() {}
  // Worker, every step while the item is advanced.
  virtual void TickOnWorker() {}

  // When the item was made (OnlineClockSeconds).
  double StartTime = OnlineClockSeconds();
};

// The worker step, the second interface of the runner.
class OnlineWorkerStep {
 public:
  virtual ~OnlineWorkerStep() = default;
  virtual void TickWorker() = 0;
};

// Online worker threads running at the moment.
extern int32_t OnlineWorkerCount;

// The worker's longest idle wait (milliseconds) unless configured
// (WorkerWaitConfigKey, online_config.h).
inline constexpr int32_t DefaultWorkerWaitMs = 50;

class OnlineSubsystemBase : public Runnable, public OnlineWorkerStep {
 public:
  OnlineSubsystemBase();
  ~OnlineSubsystemBase() override;
  OnlineSubsystemBase(const OnlineSubsystemBase&) = delete;
  OnlineSubsystemBase& operator=(const OnlineSubsystemBase&) = delete;

  // Main thread: appends a request to the pending queue.
  void AddToFirstQueue(OnlineAsyncTask* Item);
  // Any thread: appends an item to the finished queue.
  void AddToThirdQueue(OnlineAsyncTask* Item);
  // Any thread: appends a batch to the finished queue in one lock hold, in
  // the batch's order, and empties the batch (keeping its block). The try
  // form appends only when the lock is free at once and answers whether it
  // did; a producer that cannot wait keeps its batch for a later attempt.
  void AddToThirdQueue(DynArray<OnlineAsyncTask*>& Batch);
  bool TryAddToThirdQueue(DynArray<OnlineAsyncTask*>& Batch);
  // Any thread: appends an item to the queue of items advanced side by side
  // on the worker (nothing in the system uses it yet).
  void AddToParallelQueue(OnlineAsyncTask* Item);

  // The main-thread step, once per frame: delivers finished items in order,
  // then starts the next pending request when none is in progress.
  void TickMainThread();
  // The name the platform layer's callers use for the same step.
  void RunMainThreadStep() { TickMainThread(); }

  // Runnable operations (worker thread, except Stop).
  bool Init() override { return InitWorker(); }
  uint32_t Run() override { return RunWorker(); }
  void Stop() override { StopWorker(); }
  void Exit() override { ExitWorker(); }
  bool InitWorker();
  uint32_t RunWorker();
  void StopWorker();
  void ExitWorker();

  // The worker step.
  void TickWorker() override;
  // Hook run first in every worker step; a derived runner runs its platform
  // callback pump here.
  virtual void OnWorkerStep() {}

  int32_t GetWaitIntervalMs() const { return WaitIntervalMs; }
  uint32_t GetWorkerThreadId() const;
  bool IsStopRequested() const;
  // Counts, for tests and diagnostics (each read under its lock).
  int32_t GetPendingCount();
  int32_t GetFinishedCount();
  int32_t GetParallelCount();
  bool HasTaskInProgress();

 private:
  void TriggerWake();

  OnlineAsyncTask* InProgressTask = nullptr;
  CriticalSection InProgressLock;
  DynArray<OnlineAsyncTask*> PendingQueue;
  CriticalSection PendingLock;
  DynArray<OnlineAsyncTask*> ParallelQueue;
  CriticalSection ParallelLock;
  DynArray<OnlineAsyncTask*> FinishedQueue;
  // The main thread's side of the finished queue: a pass of the drain swaps
  // it with FinishedQueue under the lock, so the two blocks take turns and
  // neither the drain nor the producers allocate once they have grown.
  DynArray<OnlineAsyncTask*> DrainBuffer;
  CriticalSection FinishedLock;
  // Created and released by the worker; read and written under
  // InProgressLock, so that a wake from the main thread never meets a
  // released event.
  SyncEvent* WakeEvent = nullptr;
  int32_t WaitIntervalMs = DefaultWorkerWaitMs;
  int32_t StopRequested = 0;
  int32_t WorkerThreadId = 0;
};

// The online worker's thread: named from a fixed text and the instance
// name, 128 KiB of stack, priority 0, any processor. Null when no thread
// could be started.
inline constexpr uint32_t OnlineWorkerStackBytes = 131072;
WorkerThread* CreateOnlineWorkerThread(OnlineSubsystemBase& Runner, const String& InstanceName);
