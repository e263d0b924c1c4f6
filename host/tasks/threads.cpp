/*
 * Starts POSIX threads for runnables, gives out reusable events to wait on, and runs queued work
 * items on a pool built from those threads. CreateWorkerThread makes a thread object whose body
 * publishes its id, then calls Init, Run and Exit on the runnable; deleting the object joins the
 * thread. The pool's threads share one locked queue and sleep on its condition variable until work
 * arrives or Destroy sets the ending flag. The running-thread count, the table of thread names and
 * the event lists are shared by the whole process.
 */
#include "host/tasks/threads.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unicode.h"
#include "platform/thread.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOST_THREADS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOST_THREADS_SANITIZED 1
#endif
#endif

QueuedThreadPool* GlobalThreadPool = nullptr;

namespace {

std::atomic<int32_t> RunningWorkerThreads{0};

// The names of the running worker threads by id. Never destroyed: a worker
// still finishing while the process exits takes its name out after the
// static destructors have run.
std::mutex& ThreadNamesLock() {
  static std::mutex* const Lock = new std::mutex;
  return *Lock;
}
std::vector<std::pair<uint32_t, String>>& ThreadNames() {
  static auto* const Names = new std::vector<std::pair<uint32_t, String>>;
  return *Names;
}
// A non-null Name adds the id's entry or replaces it, so an id occurs once at most; null removes
// the entry.
void NoteThreadName(uint32_t Id, const String* Name) {
  std::lock_guard<std::mutex> Guard(ThreadNamesLock());
  auto& Names = ThreadNames();
  for (size_t i = 0; i < Names.size(); ++i) {
    if (Names[i].first != Id) continue;
    if (Name) {
      Names[i].second = *Name;
    } else {
      Names.erase(Names.begin() + ptrdiff_t(i));
    }
    return;
  }
  if (Name) Names.emplace_back(Id, *Name);
}
std::atomic<bool> MultithreadingSupported{true};

// Sanitizers put their own frames on every stack: small stacks that are fine
// in a normal build would overflow there.
size_t EffectiveStackBytes(uint32_t Requested) {
  // Zero passes through both steps unchanged, and Start then leaves the default stack size. In a
  // sanitized build a request of 65536 becomes 1048576.
  size_t Bytes = Requested;
#ifdef HOST_THREADS_SANITIZED
  if (Bytes != 0 && Bytes < 1024 * 1024) Bytes = 1024 * 1024;
#endif
  if (Bytes != 0 && Bytes < size_t(PTHREAD_STACK_MIN)) Bytes = PTHREAD_STACK_MIN;
  return Bytes;
}

// The platform takes at most 15 bytes of a thread name.
std::string PlatformThreadName(const String& Name) {
  std::string Utf8;
  const char16_t* Cursor = Name.GetText();
  const char16_t* End = Cursor + Name.GetLength();
  while (Cursor < End) {
    char Bytes[4];
    const int Count = EncodeUtf8(DecodeUtf16CodePoint(Cursor, End), Bytes);
    // Stops before a character that would not fit whole, so the name never ends inside a UTF-8
    // sequence: with 14 bytes held, a 2-byte character would make 16 and is left out.
    if (Utf8.size() + size_t(Count) > 15) break;
    Utf8.append(Bytes, size_t(Count));
  }
  return Utf8;
}

class PosixWorkerThread final : public WorkerThread {
 public:
  PosixWorkerThread(Runnable* Work, const char16_t* Name, int32_t Priority, uint64_t Affinity)
      : Work(Work), Name(Name), Priority(Priority), Affinity(Affinity) {}

  ~PosixWorkerThread() override { Join(); }

  bool Start(uint32_t StackBytes) {
    pthread_attr_t Attributes;
    pthread_attr_init(&Attributes);
    const size_t Stack = EffectiveStackBytes(StackBytes);
    if (Stack) pthread_attr_setstacksize(&Attributes, Stack);
    // Counted before the thread exists, because the body lowers the count itself and could end
    // before pthread_create returns here. A failed start takes the count back.
    RunningWorkerThreads.fetch_add(1);
    const int Result = pthread_create(&Handle, &Attributes, &PosixWorkerThread::Body, this);
    pthread_attr_destroy(&Attributes);
    if (Result != 0) {
      RunningWorkerThreads.fetch_sub(1);
      return false;
    }
    // Set only after a successful create: Join tests it, so deleting an object whose start failed
    // never touches the unset Handle.
    Started = true;
    // The id is published by the thread itself; wait for it so that callers
    // can read it at once.
    std::unique_lock<std::mutex> Guard(Lock);
    // The predicate also covers a thread that published its id before this wait began; the wait
    // then returns without needing the notification.
    IdKnown.wait(Guard, [this] { return Id != 0; });
    return true;
  }

  void Kill(bool Wait) override {
    // Stop runs on the caller's thread while Run may still be busy on the worker. Without Wait the
    // thread is still to be joined, which the destructor does.
    if (Work) Work->Stop();
    if (Wait) WaitForCompletion();
  }

  void WaitForCompletion() override { Join(); }

  uint32_t GetThreadId() const override { return Id; }
  const String& GetThreadName() const override { return Name; }
  int32_t GetPriority() const override { return Priority; }

 private:
  static void* Body(void* Context) {
    auto* Self = static_cast<PosixWorkerThread*>(Context);
    // Done before the id is published, so the platform name and affinity have been applied by the
    // time Start returns.
    Self->ApplyPlatformSettings();
    {
      std::lock_guard<std::mutex> Guard(Self->Lock);
      Self->Id = GetCurrentThreadId();
    }
    NoteThreadName(Self->Id, &Self->Name);
    Self->IdKnown.notify_all();
    if (Self->Work->Init()) {
      Self->Work->Run();
      Self->Work->Exit();
    }
    NoteThreadName(Self->Id, nullptr);
    // Lowered before the body returns, so a thread that has been joined is no longer counted.
    RunningWorkerThreads.fetch_sub(1);
    return nullptr;
  }

  void ApplyPlatformSettings() {
    const std::string PlatformName = PlatformThreadName(Name);
    if (!PlatformName.empty()) pthread_setname_np(pthread_self(), PlatformName.c_str());
    if (Affinity == 0 || Affinity == ~0ull) return;
    cpu_set_t Set;
    CPU_ZERO(&Set);
    const unsigned Processors = std::thread::hardware_concurrency();
    bool Any = false;
    // Bits beyond the processor count are dropped: a mask of 0x12 (processors 1 and 4) on a
    // machine with 4 processors selects processor 1 only. If no bit remains, the thread keeps the
    // affinity it started with.
    for (unsigned Cpu = 0; Cpu < 64 && Cpu < Processors; ++Cpu) {
      if (Affinity & (1ull << Cpu)) {
        CPU_SET(Cpu, &Set);
        Any = true;
      }
    }
    if (Any) pthread_setaffinity_np(pthread_self(), sizeof(Set), &Set);
  }

  void Join() {
    // Held during the whole join: a second caller blocks here until the thread has ended, then
    // finds Joined set. A pthread handle must not be joined twice.
    std::lock_guard<std::mutex> Guard(JoinLock);
    if (!Started || Joined) return;
    if (pthread_equal(Handle, pthread_self())) {
      // A thread never waits for itself: let it end on its own.
      pthread_detach(Handle);
    } else {
      pthread_join(Handle, nullptr);
    }
    Joined = true;
  }

  Runnable* Work;
  String Name;
  int32_t Priority;
  uint64_t Affinity;
  pthread_t Handle{};
  bool Started = false;
  bool Joined = false;
  std::mutex JoinLock;
  std::mutex Lock;
  std::condition_variable IdKnown;
  // Written once, under Lock, before Start returns; GetThreadId can therefore read it without the
  // lock.
  uint32_t Id = 0;
};

class ConditionSyncEvent final : public SyncEvent {
 public:
  explicit ConditionSyncEvent(bool ManualReset) : ManualReset(ManualReset) {}

  void Trigger() override {
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Triggered = true;
    }
    // Every waiter may pass a manual-reset event, so all are woken. With auto-reset only one
    // waiter can take the flag, so waking one is enough.
    if (ManualReset) {
      Changed.notify_all();
    } else {
      Changed.notify_one();
    }
  }

  void Reset() override {
    std::lock_guard<std::mutex> Guard(Lock);
    Triggered = false;
  }

  bool Wait(int32_t WaitMilliseconds) override {
    std::unique_lock<std::mutex> Guard(Lock);
    // Tested under Lock before sleeping and after each wake-up, so an earlier Trigger is not
    // missed and a spurious wake-up does not end the wait.
    const auto IsTriggered = [this] { return Triggered; };
    bool Result;
    if (WaitMilliseconds < 0) {
      Changed.wait(Guard, IsTriggered);
      Result = true;
    } else {
      Result = Changed.wait_for(Guard, std::chrono::milliseconds(WaitMilliseconds), IsTriggered);
    }
    // Clearing the flag under the same lock that saw it set lets exactly one waiter take a
    // Trigger. A wait that timed out changes nothing.
    if (Result && !ManualReset) Triggered = false;
    return Result;
  }

  bool IsManualReset() const override { return ManualReset; }

 private:
  const bool ManualReset;
  std::mutex Lock;
  std::condition_variable Changed;
  bool Triggered = false;
};

}  // namespace

WorkerThread* CreateWorkerThread(Runnable* Work, const char16_t* ThreadName, uint32_t StackBytes, int32_t Priority,
                                 uint64_t AffinityMask, uint32_t Flags) {
  (void)Flags;
  if (!Work) return nullptr;
  auto* Thread = new PosixWorkerThread(Work, ThreadName, Priority, AffinityMask);
  if (!Thread->Start(StackBytes)) {
    delete Thread;
    return nullptr;
  }
  return Thread;
}

int32_t GetRunningWorkerThreadCount() { return RunningWorkerThreads.load(); }

String FindThreadNameById(uint32_t ThreadId) {
  std::lock_guard<std::mutex> Guard(ThreadNamesLock());
  for (const auto& Entry : ThreadNames()) {
    if (Entry.first == ThreadId) return Entry.second;
  }
  return String();
}

namespace {

// Released events wait here, one list for each reset kind, so that code
// taking an event per call (a parallel loop's completion) allocates nothing
// once the lists hold enough. The lists live until the process ends.
struct SyncEventPool {
  std::mutex Lock;
  // Index 0 holds auto-reset events, index 1 manual-reset ones.
  std::vector<SyncEvent*> Free[2];
};

SyncEventPool& GetSyncEventPool() {
  static SyncEventPool* const Pool = new SyncEventPool;
  return *Pool;
}

}  // namespace

SyncEvent* AcquireSyncEvent(bool ManualReset) {
  SyncEventPool& Pool = GetSyncEventPool();
  {
    std::lock_guard<std::mutex> Guard(Pool.Lock);
    std::vector<SyncEvent*>& Free = Pool.Free[ManualReset ? 1 : 0];
    if (!Free.empty()) {
      SyncEvent* Event = Free.back();
      Free.pop_back();
      return Event;
    }
  }
  return new ConditionSyncEvent(ManualReset);
}

void ReleaseSyncEvent(SyncEvent* Event) {
  if (!Event) return;
  // A pooled event starts its next use untriggered, as a new one would.
  Event->Reset();
  SyncEventPool& Pool = GetSyncEventPool();
  std::lock_guard<std::mutex> Guard(Pool.Lock);
  // Once in the list and the lock is free, another thread may acquire the event, so it is not
  // touched after this.
  Pool.Free[Event->IsManualReset() ? 1 : 0].push_back(Event);
}

bool PlatformSupportsMultithreading() { return MultithreadingSupported.load(std::memory_order_relaxed); }

void SetPlatformMultithreadingForTests(bool Supported) {
  MultithreadingSupported.store(Supported, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// QueuedThreadPool

struct QueuedThreadPool::State {
  std::mutex Lock;
  std::condition_variable WorkArrived;
  std::deque<QueuedWork*> Queue;
  bool Ending = false;

  class PoolRunnable final : public Runnable {
   public:
    explicit PoolRunnable(State& Owner) : Owner(Owner) {}
    uint32_t Run() override {
      for (;;) {
        QueuedWork* Work;
        {
          std::unique_lock<std::mutex> Guard(Owner.Lock);
          // Ending alone does not stop a thread: while items remain it keeps taking them, and it
          // returns only when the queue is empty.
          Owner.WorkArrived.wait(Guard, [this] { return Owner.Ending || !Owner.Queue.empty(); });
          if (Owner.Queue.empty()) return 0;  // ending, and nothing left
          Work = Owner.Queue.front();
          Owner.Queue.pop_front();
        }
        // Runs outside the lock, so other threads can take items meanwhile and the item may itself
        // queue more work. The item may delete itself, so Work is not used afterwards.
        Work->DoThreadedWork();
      }
    }

   private:
    State& Owner;
  };

  std::vector<PoolRunnable*> Runnables;
  std::vector<WorkerThread*> Threads;
};

QueuedThreadPool::~QueuedThreadPool() { Destroy(); }

bool QueuedThreadPool::Create(int32_t ThreadCount, uint32_t StackBytes, int32_t Priority, const char16_t* Name) {
  if (Shared) return false;
  if (ThreadCount < 1) ThreadCount = 1;
  Shared = new State();
  // A failed start ends the loop but keeps the threads already running: if the third of 4 fails,
  // the pool works with 2 and Create still returns true.
  for (int32_t i = 0; i < ThreadCount; ++i) {
    auto* Work = new State::PoolRunnable(*Shared);
    String ThreadName(Name ? Name : u"Pool");
    WorkerThread* Thread = CreateWorkerThread(Work, ThreadName.GetText(), StackBytes, Priority);
    if (!Thread) {
      delete Work;
      break;
    }
    Shared->Runnables.push_back(Work);
    Shared->Threads.push_back(Thread);
  }
  if (Shared->Threads.empty()) {
    delete Shared;
    Shared = nullptr;
    return false;
  }
  return true;
}

void QueuedThreadPool::AddQueuedWork(QueuedWork* Work) {
  if (!Work) return;
  if (!Shared) {
    Work->DoThreadedWork();  // a pool without threads runs the work at once
    return;
  }
  {
    std::lock_guard<std::mutex> Guard(Shared->Lock);
    Shared->Queue.push_back(Work);
  }
  Shared->WorkArrived.notify_one();
}

void QueuedThreadPool::Destroy() {
  if (!Shared) return;
  {
    std::lock_guard<std::mutex> Guard(Shared->Lock);
    // Set under the lock so that a thread between testing its predicate and going to sleep cannot
    // miss the change.
    Shared->Ending = true;
  }
  Shared->WorkArrived.notify_all();
  // The order matters: the threads use the runnables, and the runnables use the shared state, so
  // each is freed only after its last user is gone.
  for (WorkerThread* Thread : Shared->Threads) delete Thread;  // joins
  for (State::PoolRunnable* Work : Shared->Runnables) delete Work;
  delete Shared;
  Shared = nullptr;
}

int32_t QueuedThreadPool::GetThreadCount() const { return Shared ? int32_t(Shared->Threads.size()) : 0; }
