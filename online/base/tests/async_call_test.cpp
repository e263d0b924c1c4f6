/*
 * Launches a body and a continuation through AsyncCall under the different execution kinds and
 * checks how often, on which thread and in what order they ran. The bodies write into a CallRecord
 * on the test's stack, and its fields are atomic because a worker may write them while the test
 * reads. Main-thread work moves only when a test processes that queue itself, so tests that depend
 * on queued tasks pump it until a condition holds. Tests that change process-wide state either put
 * it back or do the change in a forked child.
 */
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

#include "host/tasks/task_scheduler.h"
#include "online/base/async_call.h"
#include "platform/thread.h"

namespace {

// What a call and its continuation saw.
struct CallRecord {
  std::atomic<int32_t> Calls{0};
  std::atomic<int32_t> Continuations{0};
  std::atomic<uint32_t> CallThread{0};
  std::atomic<uint32_t> ContinuationThread{0};
};

// The closure keeps only a reference, so the record must outlive every run of it. The thread is
// stored before the count goes up, so a reader that sees the count also sees the thread.
TaskFunction CallOf(CallRecord& Record) {
  return [&Record] {
    Record.CallThread = GetCurrentThreadId();
    ++Record.Calls;
  };
}

TaskFunction ContinuationOf(CallRecord& Record) {
  return [&Record] {
    Record.ContinuationThread = GetCurrentThreadId();
    ++Record.Continuations;
  };
}

// Gives up silently after ten seconds, so callers test their condition again afterwards to turn a
// timeout into a failure.
void RunMainQueueUntil(const std::function<bool()>& Done) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Done() && std::chrono::steady_clock::now() < Deadline) {
    GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(AsyncCall, TaskGraphCallsRunOnceAndContinueOnce) {
  for (AsyncExecution Kind : {AsyncExecution::TaskGraphAnyThread, AsyncExecution::TaskGraphMainThread}) {
    CallRecord Record;
    AsyncStateRef State = AsyncCall::Launch(Kind, CallOf(Record), ContinuationOf(Record));
    RunMainQueueUntil([&] { return State->IsComplete(); });
    EXPECT_TRUE(State->IsComplete());
    EXPECT_EQ(Record.Calls, 1);
    EXPECT_EQ(Record.Continuations, 1);
    EXPECT_EQ(State->Result[0], 0u);
    // One more pass over the main queue would bring out a second continuation still waiting there.
    GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);
    EXPECT_EQ(Record.Continuations, 1);
  }
}

TEST(AsyncCallConcurrency, DedicatedThreadRunsTheCallAndCleansUpBehindItself) {
  const int32_t ThreadsBefore = GetRunningWorkerThreadCount();
  // Taking an id uses it up. If this call gives 5, the launch takes 6 and the check at the end
  // gets 7, hence FirstId + 2.
  const uint32_t FirstId = NextAsyncCallId();
  CallRecord Record;
  AsyncStateRef State = AsyncCall::Launch(AsyncExecution::DedicatedThread, CallOf(Record), ContinuationOf(Record));
  State->Wait();
  EXPECT_EQ(Record.Calls, 1);
  EXPECT_NE(Record.CallThread.load(), GetCurrentThreadId());
  // The continuation ran on the body's thread (wait for it: it follows the
  // completion).
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Record.Continuations == 0 && std::chrono::steady_clock::now() < Deadline) std::this_thread::yield();
  EXPECT_EQ(Record.Continuations, 1);
  EXPECT_EQ(Record.ContinuationThread.load(), Record.CallThread.load());
  // The thread's own clean-up runs as a task: once it ran, the thread is gone.
  RunMainQueueUntil([&] { return GetRunningWorkerThreadCount() == ThreadsBefore; });
  EXPECT_EQ(GetRunningWorkerThreadCount(), ThreadsBefore);
  // The predicate itself processes the queue and holds once a pass returns 0, so no task is left
  // over for a later test.
  RunMainQueueUntil([] { return GetTaskScheduler().ProcessThreadQueue(TaskThreadMain) == 0; });
  // Ids are shared by all launchers and count up in launch order.
  EXPECT_EQ(NextAsyncCallId(), FirstId + 2);
}

TEST(AsyncCall, DedicatedThreadWithoutThreadsRunsBeforeLaunchReturns) {
  SetPlatformMultithreadingForTests(false);
  CallRecord Record;
  AsyncStateRef State = AsyncCall::Launch(AsyncExecution::DedicatedThread, CallOf(Record), ContinuationOf(Record));
  // Threads are off only around the launch. The work has to be finished by now, so switching them
  // back on cannot help the checks below pass.
  SetPlatformMultithreadingForTests(true);
  EXPECT_TRUE(State->IsComplete());
  EXPECT_EQ(Record.Calls, 1);
  EXPECT_EQ(Record.Continuations, 1);
  EXPECT_EQ(Record.ContinuationThread.load(), GetCurrentThreadId());
}

// Makes every later thread creation of the calling process fail with
// EAGAIN, as when the system is out of threads. False when the system offers
// no such filter.
bool RefuseNewThreads() {
  // Jump offsets count from the following instruction. A match on clone skips two and a match on
  // clone3 skips one, both landing on the EAGAIN return; any other call number falls through to
  // the allow.
  sock_filter Filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
  };
  sock_fprog Program{static_cast<unsigned short>(sizeof(Filter) / sizeof(Filter[0])), Filter};
  // The kernel takes a filter from an unprivileged process only once no-new-privileges is set, so
  // that call comes first. An installed filter cannot be removed again.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &Program) == 0;
}

// What the child process of the next test reports through its exit code.
enum ChildOutcome : int {
  ChildPassed = 0,
  ChildNotRunInline = 1,
  ChildNoContinuation = 2,
  ChildThreadCountChanged = 3,
  ChildCleanUpNotQueued = 4,
  // This outcome and the next make the parent skip the test, since they say nothing about the
  // launch itself.
  ChildNoFilter = 77,
  ChildThreadsStillMade = 78,
};

// Meant for a process that ends right afterwards, as the filter stays in force. The first check
// that does not hold decides the exit code.
int RunLaunchWithoutThreads() {
  if (!RefuseNewThreads()) return ChildNoFilter;
  pthread_t Probe;
  // Proves that the filter really stops pthread_create; if a thread still starts, it is joined and
  // the test is skipped.
  if (pthread_create(&Probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
    pthread_join(Probe, nullptr);
    return ChildThreadsStillMade;
  }
  const int32_t ThreadsBefore = GetRunningWorkerThreadCount();
  CallRecord Record;
  AsyncStateRef State = AsyncCall::Launch(AsyncExecution::DedicatedThread, CallOf(Record), ContinuationOf(Record));
  if (!State->IsComplete() || Record.Calls != 1 || Record.CallThread != GetCurrentThreadId()) return ChildNotRunInline;
  if (Record.Continuations != 1 || Record.ContinuationThread != GetCurrentThreadId()) return ChildNoContinuation;
  if (GetRunningWorkerThreadCount() != ThreadsBefore) return ChildThreadCountChanged;
  // The runnable's clean-up task (no thread object to delete) runs here.
  if (GetTaskScheduler().ProcessThreadQueue(TaskThreadMain) < 1) return ChildCleanUpNotQueued;
  return ChildPassed;
}

TEST(AsyncCall, DedicatedThreadThatCannotBeMadeRunsTheWorkOnTheCaller) {
  // The refusal holds for the whole process, so it is made in a child.
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // If the launch hangs, SIGALRM ends the child after 30 seconds, so the parent's waitpid
    // returns and reports the signal.
    alarm(30);
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent, and
    // keeps the child from going on into the remaining tests.
    _exit(RunLaunchWithoutThreads());
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status)) << "the child ended by signal " << (WIFSIGNALED(Status) ? WTERMSIG(Status) : 0);
  const int Outcome = WEXITSTATUS(Status);
  if (Outcome == ChildNoFilter || Outcome == ChildThreadsStillMade) {
    GTEST_SKIP() << "thread creation cannot be refused here (outcome " << Outcome << ")";
  }
  EXPECT_EQ(Outcome, ChildPassed);
}

TEST(AsyncCallConcurrency, ThreadPoolWorkItems) {
  QueuedThreadPool Pool;
  ASSERT_TRUE(Pool.Create(2, 0, 0, u"TestPool"));
  QueuedThreadPool* Previous = GlobalThreadPool;
  GlobalThreadPool = &Pool;
  CallRecord Record;
  AsyncStateRef State = AsyncCall::Launch(AsyncExecution::ThreadPool, CallOf(Record));
  EXPECT_TRUE(State->WaitFor(10000));
  EXPECT_EQ(Record.Calls, 1);
  EXPECT_NE(Record.CallThread.load(), GetCurrentThreadId());
  // The global pointer must stop naming the local pool before that pool is destroyed.
  GlobalThreadPool = Previous;
  Pool.Destroy();

  // Without a pool the work runs at once on the caller.
  GlobalThreadPool = nullptr;
  CallRecord Inline;
  EXPECT_TRUE(AsyncCall::Launch(AsyncExecution::ThreadPool, CallOf(Inline))->IsComplete());
  EXPECT_EQ(Inline.CallThread.load(), GetCurrentThreadId());
  GlobalThreadPool = Previous;
}

// Counts the destruction of what a continuation captured.
struct DestructionFlag {
  // In the initializer the outer Count is the member and the inner one the parameter. The counter
  // must outlive the flag.
  explicit DestructionFlag(std::atomic<int32_t>& Count) : Count(Count) {}
  ~DestructionFlag() { ++Count; }
  std::atomic<int32_t>& Count;
};

TEST(AsyncCall, UnknownExecutionStartsNothingAndDropsItsContinuationUnrun) {
  std::atomic<int32_t> Destroyed{0};
  std::atomic<int32_t> Ran{0};
  auto Flag = std::make_shared<DestructionFlag>(Destroyed);
  {
    AsyncStateRef State = AsyncCall::Launch(AsyncExecution(7), [&Ran] { ++Ran; },
                                            [Flag, &Ran] { ++Ran; });
    // From here the continuation holds the only reference to the flag, so Destroyed rises exactly
    // when the continuation is destroyed.
    Flag.reset();
    EXPECT_FALSE(State->IsComplete());
    EXPECT_FALSE(State->WaitFor(10));
    EXPECT_EQ(Destroyed, 0);
  }
  EXPECT_EQ(Destroyed, 1) << "the continuation went with the last reference";
  EXPECT_EQ(Ran, 0);
}

TEST(AsyncCall, TheContinuationRunsOnceAfterTheStateIsComplete) {
  int32_t Ran = 0;
  bool CompleteWhenRun = false;
  AsyncState* Seen = nullptr;
  // The continuation needs a pointer to the state that owns it, which exists only after Create
  // returns. Seen is therefore captured by reference and filled in before Complete; the null test
  // covers a run before that.
  AsyncStateRef State = AsyncState::Create([&] {
    ++Ran;
    // A zero timeout does not wait, so this is true only if the event was already triggered.
    CompleteWhenRun = Seen && Seen->IsComplete() && Seen->WaitFor(0);
  });
  Seen = State.Get();
  State->Complete();
  State->Complete();
  EXPECT_EQ(Ran, 1);
  EXPECT_TRUE(CompleteWhenRun) << "marked complete and its event triggered first";
  // Waiting on a state that is already complete must return instead of blocking.
  State->Wait();
}

}  // namespace
