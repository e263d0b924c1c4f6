#pragma once
// Asynchronous calls: AsyncCall::Launch runs a function away from the caller
// (a task-graph task, a thread of its own, or a work item of the host's
// thread pool) and hands back a shared AsyncState that becomes complete when
// the function has returned. A continuation given at launch runs exactly
// once, on the thread that completed the state, after the state is marked
// complete and its event triggered, outside the state's lock.
//
// Executions:
//   TaskGraphAnyThread (0)  a task node queued for any worker (value 255)
//   TaskGraphMainThread (1) a task node queued with scheduler value 2
//   DedicatedThread (2)     a thread made for the call, named from one
//                           format and NextAsyncCallId(); on a platform
//                           without threads the function runs at once on the
//                           caller, continuation included, before Launch
//                           returns
//   ThreadPool (3)          a work item of GlobalThreadPool (run at once on
//                           the caller when the process has no pool)
// Any other value starts nothing: the state stays incomplete, and its
// continuation is destroyed unrun when the last reference goes.
//
// A dedicated thread never destroys itself: after its function returned it
// launches a task-graph call that destroys the thread object and the
// runnable.
//
// Threads: Launch from any thread. The state is shared through a
// thread-safe reference; its lock guards the continuation hand-over, its
// Completed flag changes by atomic exchange, and its manual-reset event
// releases every waiter.
#include <atomic>
#include <cstdint>

#include "host/tasks/threads.h"
#include "core/containers/callable_record.h"
#include "core/containers/shared_ref.h"
#include "platform/critical_section.h"

// A type-erased function with 32 bytes of inline storage (larger captures
// go to the heap).
using TaskFunction = CallableRecord<void(), 32>;

enum class AsyncExecution : int32_t {
  TaskGraphAnyThread = 0,
  TaskGraphMainThread = 1,
  DedicatedThread = 2,
  ThreadPool = 3,
};

class AsyncState {
 public:
  explicit AsyncState(TaskFunction Continuation = TaskFunction());
  ~AsyncState();
  AsyncState(const AsyncState&) = delete;
  AsyncState& operator=(const AsyncState&) = delete;

  // A new incomplete state with a thread-safe reference.
  static SharedRef<AsyncState> Create(TaskFunction Continuation = TaskFunction());

  // Marks the state complete (once; later calls do nothing), releases the
  // waiters, then runs the continuation on the calling thread.
  void Complete();
  bool IsComplete() const { return Completed.load(std::memory_order_acquire) != 0; }
  // Blocks until the state is complete.
  void Wait() const;
  // Waits at most Milliseconds; true when complete.
  bool WaitFor(int32_t Milliseconds) const;

  // The function's result: 0 for functions without one; a dedicated
  // thread's bookkeeping state holds the thread object here.
  uint64_t Result[2] = {0, 0};

 private:
  mutable CriticalSection Lock;
  TaskFunction Continuation;
  SyncEvent* Event;
  std::atomic<uint8_t> Completed{0};
};

using AsyncStateRef = SharedRef<AsyncState>;

namespace AsyncCall {
AsyncStateRef Launch(AsyncExecution Kind, TaskFunction Function, TaskFunction Continuation = TaskFunction());
}  // namespace AsyncCall

// The ids of dedicated call threads: 0, 1, 2, ... in launch order, shared by
// every launcher.
uint32_t NextAsyncCallId();

// The format the dedicated threads are named with (one unsigned number).
extern const char16_t* const AsyncCallThreadNameFormat;
