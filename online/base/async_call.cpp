/*
 * Runs a function through a chosen executor and signals a shared state once it has returned.
 * Launch makes the state, hands one reference to the work and returns another, so the state lives
 * until both sides have let go. Each way of running the function then stores the result and calls
 * Complete, in that order, because a waiter may read the result as soon as the state is complete.
 */
#include "online/base/async_call.h"

#include "host/tasks/task_graph.h"
#include "host/tasks/task_scheduler.h"
#include "host/text/text.h"

const char16_t* const AsyncCallThreadNameFormat = u"AsyncCall %u";

namespace {

// The task-graph body of executions 0 and 1 (a pooled task node).
class AsyncCallTask final : public DeferredTask {
 public:
  AsyncCallTask(TaskFunction&& Function, AsyncStateRef&& State)
      : Function(std::move(Function)), State(std::move(State)) {}
  void Execute(int32_t CurrentThread) override {
    Function();
    State->Result[0] = 0;
    State->Complete();
    // The state and the function's captures are let go before the node is finished, so the node
    // does not keep them alive.
    State.Release();
    Function.Reset();
    FinishExecution(CurrentThread);
  }

 private:
  TaskFunction Function;
  AsyncStateRef State;
};

// The runnable of a dedicated thread.
class AsyncThreadRunnable final : public Runnable {
 public:
  AsyncThreadRunnable(TaskFunction&& Function, AsyncStateRef CallState, AsyncStateRef ThreadState)
      : Function(std::move(Function)), CallState(std::move(CallState)), ThreadState(std::move(ThreadState)) {}

  uint32_t Run() override {
    Function();
    // The captures are destroyed before the state completes, so a waiter that wakes finds them
    // already gone.
    Function.Reset();
    CallState->Result[0] = 0;
    CallState->Complete();
    CallState.Release();
    // The launcher publishes the thread object only after the thread has
    // started: wait for it.
    ThreadState->Wait();
    // Null when Launch could not make a thread and called Run itself; the cleanup then deletes
    // only the runnable.
    WorkerThread* Thread = reinterpret_cast<WorkerThread*>(uintptr_t(ThreadState->Result[0]));
    ThreadState.Release();
    // A thread never destroys itself: a task does it once this thread ended
    // (deleting the thread object waits for that).
    AsyncThreadRunnable* Self = this;
    // Both pointers are captured by value, as the task may delete this object at any time from
    // here on. No member may be used after this call. The thread goes first: deleting it waits for
    // Run to end, and only then is the runnable unused.
    AsyncCall::Launch(AsyncExecution::TaskGraphAnyThread, [Thread, Self] {
      delete Thread;
      delete Self;
    });
    return 0;
  }

 private:
  TaskFunction Function;
  AsyncStateRef CallState;
  AsyncStateRef ThreadState;
};

// The work item of the thread pool.
class AsyncPoolWork final : public QueuedWork {
 public:
  AsyncPoolWork(TaskFunction&& Function, AsyncStateRef&& State)
      : Function(std::move(Function)), State(std::move(State)) {}
  void DoThreadedWork() override {
    Function();
    State->Result[0] = 0;
    State->Complete();
    // The work item owns itself, so a caller must not touch it once this method has returned.
    delete this;
  }

 private:
  TaskFunction Function;
  AsyncStateRef State;
};

}  // namespace

// ---------------------------------------------------------------------------
// AsyncState

AsyncState::AsyncState(TaskFunction Continuation) : Continuation(std::move(Continuation)), Event(AcquireSyncEvent(true)) {
  InitializeCriticalSection(&Lock);
  SetCriticalSectionSpinCount(&Lock, 4000);
}

AsyncState::~AsyncState() {
  ReleaseSyncEvent(Event);
  Continuation.Reset();  // a continuation that never ran goes unrun
  DeleteCriticalSection(&Lock);
}

AsyncStateRef AsyncState::Create(TaskFunction Continuation) {
  return MakeSharedInOneBlock<AsyncState, RefMode::ThreadSafe>(std::move(Continuation));
}

void AsyncState::Complete() {
  TaskFunction Taken;
  EnterCriticalSection(&Lock);
  // The exchange lets exactly one caller through, even when several complete the state at once.
  const bool First = Completed.exchange(1, std::memory_order_acq_rel) == 0;
  if (First) Taken = std::move(Continuation);
  LeaveCriticalSection(&Lock);
  if (!First) return;
  // Waiters are released first, so they do not wait for the continuation to finish.
  Event->Trigger();
  if (Taken) Taken();
}

// The flag decides, not the wake-up. The manual-reset event stays triggered, so a wait that begins
// after completion does not block.
void AsyncState::Wait() const {
  while (!IsComplete()) Event->Wait(WaitWithoutLimit);
}

bool AsyncState::WaitFor(int32_t Milliseconds) const {
  if (IsComplete()) return true;
  Event->Wait(Milliseconds);
  // Read again after the wait, so a completion that arrives right at the time limit still counts.
  return IsComplete();
}

// ---------------------------------------------------------------------------
// Launch

uint32_t NextAsyncCallId() {
  static std::atomic<uint32_t> Next{0};
  // Returns the value before the increment, so the first id is 0; after 4294967295 it wraps to 0.
  return Next.fetch_add(1);
}

AsyncStateRef AsyncCall::Launch(AsyncExecution Kind, TaskFunction Function, TaskFunction Continuation) {
  AsyncStateRef State = AsyncState::Create(std::move(Continuation));
  AsyncStateRef WorkReference = State;
  switch (Kind) {
    case AsyncExecution::TaskGraphAnyThread:
    case AsyncExecution::TaskGraphMainThread: {
      const int32_t Current = TaskScheduler::GetCurrentThreadValue();
      auto Handle = DeferredTask::Create<AsyncCallTask>(nullptr, TaskThreadAny, std::move(Function),
                                                        std::move(WorkReference));
      const int32_t Target = Kind == AsyncExecution::TaskGraphAnyThread ? TaskThreadAny : TaskThreadMain;
      DeferredTask::DispatchWithPrerequisitesF(Handle.Node, nullptr, Current, true, Target);
      break;
    }
    case AsyncExecution::DedicatedThread: {
      if (!PlatformSupportsMultithreading()) {
        Function();
        State->Result[0] = 0;
        State->Complete();
        break;
      }
      // A second state hands over the thread object, because the function may finish before
      // CreateWorkerThread has returned the pointer.
      AsyncStateRef ThreadState = AsyncState::Create();
      auto* Work = new AsyncThreadRunnable(std::move(Function), std::move(WorkReference), ThreadState);
      String Name;
      FormatString(Name, AsyncCallThreadNameFormat, NextAsyncCallId());
      WorkerThread* Thread = CreateWorkerThread(Work, Name.GetText(), 0, 0, ~0ull, 0);
      if (!Thread) {
        // No thread could be made: run the work here rather than lose it.
        ThreadState->Complete();
        Work->Run();
        break;
      }
      // Stored before Complete, since Run reads the pointer as soon as its wait ends.
      ThreadState->Result[0] = uint64_t(reinterpret_cast<uintptr_t>(Thread));
      ThreadState->Complete();
      break;
    }
    case AsyncExecution::ThreadPool: {
      auto* Work = new AsyncPoolWork(std::move(Function), std::move(WorkReference));
      if (GlobalThreadPool) {
        GlobalThreadPool->AddQueuedWork(Work);
      } else {
        Work->DoThreadedWork();
      }
      break;
    }
    default:
      break;  // nothing is started
  }
  return State;
}
