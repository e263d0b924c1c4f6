// The render-side hand-over of the general providers, against plain
// baselines in the same binary:
//
//   PooledCommands/threads:T     1e6 pooled render commands sent from T
//                                threads and run by a render thread, against
//   Reference/MutexQueue/T       the same counts through a std::mutex-guarded
//                                std::deque<std::function<void()>> drained by
//                                one consumer thread. Target: the pool at
//                                least 2x the queue at 4 threads, and no heap
//                                allocation per command after warm-up
//                                (counter AllocationsPerCommand).
//   SetVector4                   1e6 SetShaderParameterVector4 calls into a
//                                recorded command list's frame memory,
//                                against
//   Reference/VectorAppend       appending the same 16 value bytes and a
//                                command record to std::vectors. Target:
//                                within 1.5x, allocation-free once the first
//                                chunk is there (counter AllocationsPerCall).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "effects/runtime/effect_render_commands.h"
#include "host/render/render_commands.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/task_scheduler.h"
#include "host/testing/counting_allocator.h"

namespace {

constexpr int64_t CommandCount = 1000000;

std::atomic<int64_t> Executed{0};

struct CountPayload {
  int64_t Value = 0;
};
void CountOnRenderSide(CountPayload& Payload, GpuCommandList&) {
  Executed.fetch_add(1 + (Payload.Value & 0), std::memory_order_relaxed);
}
using CountCommand = EffectRenderCommand<CountPayload, &CountOnRenderSide>;

struct StopPayload {
  int32_t Unused = 0;
};
void StopRenderThread(StopPayload&, GpuCommandList&) { GetTaskScheduler().RequestReturn(TaskThreadRender); }
using StopCommand = EffectRenderCommand<StopPayload, &StopRenderThread>;

// A render thread draining its queue while the benchmark runs.
class RenderThread {
 public:
  RenderThread() {
    UseRenderThread.store(true);
    Thread = std::thread([this] {
      GetTaskScheduler().AttachToThread(TaskThreadRender);
      Ready.store(true);
      GetTaskScheduler().ProcessThreadUntilRequestReturn(TaskThreadRender);
      GetTaskScheduler().DetachFromThread();
    });
    while (!Ready.load()) std::this_thread::yield();
  }
  ~RenderThread() {
    StopCommand::RunOrEnqueue(StopPayload{});
    Thread.join();
    UseRenderThread.store(false);
  }

 private:
  std::atomic<bool> Ready{false};
  std::thread Thread;
};

// Sending threads kept for the whole benchmark, so that each keeps its node
// cache from the warm-up on: a round sends Each commands from every thread.
class SenderThreads {
 public:
  explicit SenderThreads(int32_t Count) {
    for (int32_t t = 0; t < Count; ++t) {
      Threads.emplace_back([this] {
        int64_t Seen = 0;
        for (;;) {
          int64_t Now;
          while ((Now = Round.load(std::memory_order_acquire)) == Seen) std::this_thread::yield();
          if (Now < 0) return;
          Seen = Now;
          const int64_t Each = PerThread.load(std::memory_order_relaxed);
          for (int64_t i = 0; i < Each; ++i) CountCommand::RunOrEnqueue(CountPayload{i});
          Finished.fetch_add(1, std::memory_order_acq_rel);
        }
      });
    }
  }
  ~SenderThreads() {
    Round.store(-1, std::memory_order_release);
    for (std::thread& T : Threads) T.join();
  }
  // Each thread sends Count / threads commands; returns when all have sent.
  void Send(int64_t Count) {
    const int32_t N = int32_t(Threads.size());
    PerThread.store(Count / N, std::memory_order_relaxed);
    Finished.store(0, std::memory_order_relaxed);
    Round.fetch_add(1, std::memory_order_acq_rel);
    while (Finished.load(std::memory_order_acquire) < N) std::this_thread::yield();
  }

 private:
  std::vector<std::thread> Threads;
  std::atomic<int64_t> Round{0};
  std::atomic<int64_t> PerThread{0};
  std::atomic<int32_t> Finished{0};
};

void PooledCommands(benchmark::State& State) {
  const int32_t Threads = int32_t(State.range(0));
  RenderThread Render;
  SenderThreads Senders(Threads);
  const int64_t Expected = CommandCount / Threads * Threads;
  // Warm-up: one full round fills every sender's node cache and the render
  // thread's pool.
  Executed.store(0);
  Senders.Send(CommandCount);
  while (Executed.load() < Expected) std::this_thread::yield();
  int64_t Allocations = 0, Commands = 0;
  for (auto _ : State) {
    Executed.store(0);
    CountingAllocator Counter(CountingAllocator::Threads::All);
    Senders.Send(CommandCount);
    while (Executed.load(std::memory_order_relaxed) < Expected) std::this_thread::yield();
    Allocations += Counter.Allocations();
    Commands += Expected;
  }
  State.SetItemsProcessed(Commands);
  State.counters["AllocationsPerCommand"] = double(Allocations) / double(Commands);
}
BENCHMARK(PooledCommands)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

class MutexQueue {
 public:
  void Push(std::function<void()> Work) {
    {
      std::lock_guard<std::mutex> Lock(Mutex);
      Queue.push_back(std::move(Work));
    }
    Wake.notify_one();
  }
  // Runs queued work until Stop is set and the queue is empty.
  void Drain() {
    std::unique_lock<std::mutex> Lock(Mutex);
    for (;;) {
      Wake.wait(Lock, [this] { return !Queue.empty() || Stopping; });
      if (Queue.empty() && Stopping) return;
      std::function<void()> Work = std::move(Queue.front());
      Queue.pop_front();
      Lock.unlock();
      Work();
      Lock.lock();
    }
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> Lock(Mutex);
      Stopping = true;
    }
    Wake.notify_all();
  }

 private:
  std::mutex Mutex;
  std::condition_variable Wake;
  std::deque<std::function<void()>> Queue;
  bool Stopping = false;
};

void ReferenceMutexQueue(benchmark::State& State) {
  const int32_t Threads = int32_t(State.range(0));
  int64_t Commands = 0;
  for (auto _ : State) {
    MutexQueue Queue;
    std::atomic<int64_t> Done{0};
    std::thread Consumer([&] { Queue.Drain(); });
    std::vector<std::thread> Senders;
    const int64_t Each = CommandCount / Threads;
    for (int32_t t = 0; t < Threads; ++t) {
      Senders.emplace_back([&, Each] {
        for (int64_t i = 0; i < Each; ++i) Queue.Push([&Done, i] { Done.fetch_add(1 + (i & 0), std::memory_order_relaxed); });
      });
    }
    for (std::thread& S : Senders) S.join();
    Queue.Stop();
    Consumer.join();
    Commands += Done.load();
  }
  State.SetItemsProcessed(Commands);
}
BENCHMARK(ReferenceMutexQueue)->Name("Reference/MutexQueue")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int32_t SetCount = 1000000;

void SetVector4(benchmark::State& State) {
  GpuCommandList List;
  ShaderParameter Parameter;
  Parameter.BufferIndex = 0;
  Parameter.BaseIndex = 16;
  Parameter.NumBytes = 16;
  const float Value[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  // The first chunk: one full run, then the list keeps its storage.
  for (int32_t i = 0; i < SetCount; ++i) GpuCommandList::SetShaderParameterVector4(List, nullptr, Parameter, Value, 0);
  List.Reset();
  int64_t Allocations = 0, Calls = 0;
  for (auto _ : State) {
    CountingAllocator Counter;
    for (int32_t i = 0; i < SetCount; ++i) GpuCommandList::SetShaderParameterVector4(List, nullptr, Parameter, Value, 0);
    Allocations += Counter.Allocations();
    Calls += SetCount;
    benchmark::DoNotOptimize(List.GetCommands().GetData());
    List.Reset();
  }
  State.SetItemsProcessed(Calls);
  State.counters["AllocationsPerCall"] = double(Allocations) / double(Calls);
}
BENCHMARK(SetVector4)->Unit(benchmark::kMillisecond);

void ReferenceVectorAppend(benchmark::State& State) {
  std::vector<uint8_t> Bytes;
  std::vector<GpuCommand> Records;
  const float Value[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  int64_t Calls = 0;
  for (auto _ : State) {
    for (int32_t i = 0; i < SetCount; ++i) {
      const int32_t At = int32_t(Bytes.size());
      const auto* Raw = reinterpret_cast<const uint8_t*>(Value);
      Bytes.insert(Bytes.end(), Raw, Raw + 16);
      Records.push_back(GpuSetParameterValueCommand{nullptr, At, 0, 16, 16});
    }
    Calls += SetCount;
    benchmark::DoNotOptimize(Records.data());
    Bytes.clear();
    Records.clear();
  }
  State.SetItemsProcessed(Calls);
}
BENCHMARK(ReferenceVectorAppend)->Name("Reference/VectorAppend")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
