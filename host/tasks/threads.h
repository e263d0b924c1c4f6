#pragma once
// Worker threads, synchronisation events and the queued-work pool
// (sleeping is SleepSeconds in host/startup/host_time.h).
//
// Runnable: the work of a worker thread. The thread calls Init; when it
// answers true, Run and then Exit follow on the same thread. A false Init
// ends the thread without Run or Exit (nothing was set up to tear down).
// Stop may be called from any other thread to ask Run to return soon.
//
// WorkerThread: CreateWorkerThread starts one thread for a runnable and
// returns its thread object, or null when no thread could be started (the
// runnable is then untouched). The caller owns the thread object; deleting it
// waits for the thread to end (without asking it to stop: call Kill first
// when Run loops until stopped). The runnable must outlive the thread.
// Stack sizes below the platform minimum are raised to it; 0 means the
// default. Priority is recorded only (all threads share one scheduling
// class here); an affinity mask of -1 (or 0) allows every processor, other
// masks are applied as far as the processors exist. The name is given to the
// platform cut to 15 bytes of UTF-8 and kept whole in the thread object.
//
// SyncEvent: a manual-reset event stays triggered until Reset; an auto-reset
// event releases one waiter per Trigger, and a Trigger that finds no waiter
// stays set until a Wait takes it (several such Triggers count as one). Wait(ms) returns true when the event was triggered within
// the time; -1 waits without limit, 0 only tests. Events come from
// AcquireSyncEvent and go back through ReleaseSyncEvent (which may be given
// null); no thread may still wait on an event being released.
//
// QueuedThreadPool: threads that run queued work items first in, first out.
// An item's DoThreadedWork runs once on one of the pool's threads and may
// delete the item; Destroy lets the threads finish the queue, then joins
// them. GlobalThreadPool is the process's pool, made at start-up (null until
// then).
#include <cstdint>

#include "core/containers/string.h"

class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual bool Init() { return true; }
  virtual uint32_t Run() = 0;
  virtual void Stop() {}
  virtual void Exit() {}
};

// Names of the runnable operations in the order the host's thread service
// calls them (for recording tests).
inline constexpr const char* RunnableOperationNames[] = {"Init", "Run", "Stop", "Exit"};

class WorkerThread {
 public:
  virtual ~WorkerThread() = default;
  // Asks the runnable to stop (its Stop), then, with Wait, waits until the
  // thread has ended.
  virtual void Kill(bool Wait) = 0;
  // Waits until the thread has ended (Init, Run and Exit are done).
  virtual void WaitForCompletion() = 0;
  virtual uint32_t GetThreadId() const = 0;
  virtual const String& GetThreadName() const = 0;
  virtual int32_t GetPriority() const = 0;
};

WorkerThread* CreateWorkerThread(Runnable* Work, const char16_t* ThreadName, uint32_t StackBytes = 0,
                                 int32_t Priority = 0, uint64_t AffinityMask = ~0ull, uint32_t Flags = 0);

// Threads started by CreateWorkerThread that have not ended yet.
int32_t GetRunningWorkerThreadCount();

// The name of the running worker thread (made by CreateWorkerThread) whose
// id is ThreadId, or the empty text for any other id. Any thread.
String FindThreadNameById(uint32_t ThreadId);

// The calling thread's object of one kind, made by Factory on the thread's
// first call and never destroyed (readers on other threads may keep it).
// One slot per pair of type and factory.
template <typename T, T* (*Factory)()>
T& GetLazyThreadObject() {
  thread_local T* const Object = Factory();
  return *Object;
}

class SyncEvent {
 public:
  virtual ~SyncEvent() = default;
  virtual void Trigger() = 0;
  virtual void Reset() = 0;
  virtual bool Wait(int32_t WaitMilliseconds) = 0;
  virtual bool IsManualReset() const = 0;
};

inline constexpr int32_t WaitWithoutLimit = -1;

SyncEvent* AcquireSyncEvent(bool ManualReset);
void ReleaseSyncEvent(SyncEvent* Event);

// Whether threads can be made. True on this platform; tests may turn it off
// to run the paths of a platform without threads.
bool PlatformSupportsMultithreading();
void SetPlatformMultithreadingForTests(bool Supported);

class QueuedWork {
 public:
  virtual ~QueuedWork() = default;
  virtual void DoThreadedWork() = 0;
};

class QueuedThreadPool {
 public:
  QueuedThreadPool() = default;
  ~QueuedThreadPool();
  QueuedThreadPool(const QueuedThreadPool&) = delete;
  QueuedThreadPool& operator=(const QueuedThreadPool&) = delete;

  // Starts ThreadCount threads (at least 1); false when the pool already has
  // threads or none could be started.
  bool Create(int32_t ThreadCount, uint32_t StackBytes, int32_t Priority, const char16_t* Name);
  // Queues Work (null is ignored). A pool without threads runs it at once on
  // the caller.
  void AddQueuedWork(QueuedWork* Work);
  // Runs what is queued, then ends and joins the threads.
  void Destroy();
  int32_t GetThreadCount() const;

 private:
  struct State;
  State* Shared = nullptr;
};

extern QueuedThreadPool* GlobalThreadPool;
