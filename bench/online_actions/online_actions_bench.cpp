// A chain of online callable tasks (24 bytes of inline state each, every one
// dispatched behind the one before, run on the task workers) against the same
// work as std::function jobs on a mutex and condition-variable queue served
// by one std::thread. Both report heap allocations per task.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "host/tasks/task_scheduler.h"
#include "host/testing/counting_allocator.h"
#include "online/actions/online_tasks.h"

namespace {

// Times two ways of running the same 100,000 small additions in order on another thread. In the
// first, each task takes the completion event of the one before as its prerequisite, and the
// benchmark waits on the last event. In the second, FunctionQueue feeds its worker from a locked
// deque and WaitIdle blocks until the last job has ended. Each pass ends with that wait because
// the jobs hold a pointer to a local sum.
constexpr int32_t ChainLength = 100000;

// The work of one task: 24 bytes of state.
struct ChainStep {
  std::atomic<int64_t>* Sum;
  int64_t Value;
  int64_t Scale;
  void operator()() const { Sum->fetch_add(Value * Scale, std::memory_order_relaxed); }
};
// Three eight-byte members exceed the 16-byte inline buffer of libstdc++'s std::function, so there
// each queued copy goes to the heap.
static_assert(sizeof(ChainStep) == 24);

ThreadPool* EnsureWorkers() {
  // A function-local static, so the pool is created on the first call and reused by later runs.
  static ThreadPool* Pool = GetTaskScheduler().CreateThreadPool(TaskThreadAny, 1, 0x20000, 5);
  return Pool;
}

void OnlineCallableTaskChain(benchmark::State& State) {
  EnsureWorkers();
  int64_t Allocations = 0;
  for (auto _ : State) {
    std::atomic<int64_t> Sum{0};
    CountingAllocator Counter(CountingAllocator::Threads::All);
    TaskEventRef Previous;
    for (int32_t I = 0; I < ChainLength; ++I) {
      TaskEventList Prerequisites;
      // Previous is null only for the first task. The temporary reference is detached into the
      // list, and ReleaseTaskEvents gives it back after the dispatch.
      if (Previous) Prerequisites.Add(TaskEventRef(Previous.Get()).Detach());
      OnlineCallableTask::Maker Made = OnlineCallableTask::Create(&Prerequisites, TaskThreadAny);
      Made.Node->SetWork(ChainStep{&Sum, I, 3});
      // Taken before Dispatch, since the task may start on a worker as soon as it is dispatched.
      Previous = Made.Node->GetCompletionEvent();
      OnlineCallableTask::Dispatch(Made);
      ReleaseTaskEvents(Prerequisites);
    }
    TaskEvent* Last = Previous.Get();
    // The last event is enough, because each task waits for its predecessor. Sum must outlive them
    // all; it ends at 3 * 4,999,950,000 = 14,999,850,000, beyond 32 bits.
    GetTaskScheduler().WaitForEvents(std::span<TaskEvent* const>(&Last, 1), TaskThreadAny);
    Previous.Reset();
    Allocations += Counter.Allocations();
    benchmark::DoNotOptimize(Sum.load());
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * ChainLength);
  State.counters["heap_allocations_per_task"] =
      double(Allocations) / double(int64_t(State.iterations()) * ChainLength);
}

// One consumer thread running jobs in queue order.
class FunctionQueue {
 public:
  FunctionQueue() : Worker([this] { Run(); }) {}
  // Jobs still queued are run before the thread ends, since Run returns only when stopping with an
  // empty queue.
  ~FunctionQueue() {
    {
      std::lock_guard<std::mutex> Hold(Lock);
      Stopping = true;
    }
    Wake.notify_one();
    Worker.join();
  }
  void Push(std::function<void()> Job) {
    {
      std::lock_guard<std::mutex> Hold(Lock);
      Jobs.push_back(std::move(Job));
    }
    Wake.notify_one();
  }
  void WaitIdle() {
    std::unique_lock<std::mutex> Hold(Lock);
    // An empty queue is not enough: the last job has left it while still running, which Busy
    // covers.
    Idle.wait(Hold, [this] { return Jobs.empty() && !Busy; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> Hold(Lock);
    for (;;) {
      Wake.wait(Hold, [this] { return Stopping || !Jobs.empty(); });
      if (Jobs.empty() && Stopping) return;
      std::function<void()> Job = std::move(Jobs.front());
      Jobs.pop_front();
      Busy = true;
      Hold.unlock();
      Job();
      // Destroys the callable while the lock is free and before Busy clears, so its memory is
      // released before WaitIdle can return.
      Job = nullptr;
      Hold.lock();
      Busy = false;
      if (Jobs.empty()) Idle.notify_all();
    }
  }

  std::mutex Lock;
  std::condition_variable Wake;
  std::condition_variable Idle;
  std::deque<std::function<void()>> Jobs;
  bool Busy = false;
  bool Stopping = false;
  // Declared last so the mutex, conditions, queue and flags exist before the thread starts using
  // them.
  std::thread Worker;
};

void StdFunctionQueueChain(benchmark::State& State) {
  FunctionQueue Queue;
  int64_t Allocations = 0;
  for (auto _ : State) {
    std::atomic<int64_t> Sum{0};
    CountingAllocator Counter(CountingAllocator::Threads::All);
    for (int32_t I = 0; I < ChainLength; ++I) Queue.Push(ChainStep{&Sum, I, 3});
    Queue.WaitIdle();
    Allocations += Counter.Allocations();
    benchmark::DoNotOptimize(Sum.load());
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * ChainLength);
  State.counters["heap_allocations_per_task"] =
      double(Allocations) / double(int64_t(State.iterations()) * ChainLength);
}

BENCHMARK(OnlineCallableTaskChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StdFunctionQueueChain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
