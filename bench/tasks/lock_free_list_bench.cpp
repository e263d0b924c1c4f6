// LockFreeList push/pop pairs against a mutex-guarded vector, at 1 to 8
// threads on one shared list; task-node take/give against new/delete.
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "host/tasks/lock_free_list.h"
#include "host/tasks/task_graph.h"

namespace {

LockFreeList SharedList;

void LockFreeListPushPop(benchmark::State& State) {
  int Token = 0;
  for (auto _ : State) {
    SharedList.Push(&Token);
    benchmark::DoNotOptimize(SharedList.Pop());
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(LockFreeListPushPop)->ThreadRange(1, 8)->UseRealTime();

std::mutex VectorLock;
std::vector<void*> SharedVector;

void MutexVectorPushPop(benchmark::State& State) {
  if (State.thread_index() == 0) {
    std::lock_guard<std::mutex> Guard(VectorLock);
    SharedVector.reserve(1024);
  }
  int Token = 0;
  for (auto _ : State) {
    {
      std::lock_guard<std::mutex> Guard(VectorLock);
      SharedVector.push_back(&Token);
    }
    void* Popped = nullptr;
    {
      std::lock_guard<std::mutex> Guard(VectorLock);
      if (!SharedVector.empty()) {
        Popped = SharedVector.back();
        SharedVector.pop_back();
      }
    }
    benchmark::DoNotOptimize(Popped);
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(MutexVectorPushPop)->ThreadRange(1, 8)->UseRealTime();

// Nodes are taken in batches (the argument), as a frame's tasks are, then
// given back. A batch of 1 is the allocator's best case for new/delete (the
// block comes straight back from the heap's per-thread cache); a batch of 16
// is more than that cache holds of one size.
constexpr int MaxBatch = 64;

void TaskNodeTakeGive(benchmark::State& State) {
  TaskNodeAllocator& Allocator = GetTaskNodeAllocator();
  const int Batch = int(State.range(0));
  void* Nodes[MaxBatch];
  for (auto _ : State) {
    for (int i = 0; i < Batch; ++i) Nodes[i] = Allocator.Take();
    benchmark::DoNotOptimize(Nodes);
    for (int i = 0; i < Batch; ++i) Allocator.Give(Nodes[i]);
  }
  State.SetItemsProcessed(State.iterations() * Batch);
}
BENCHMARK(TaskNodeTakeGive)->Arg(1)->Arg(16)->Arg(MaxBatch)->ThreadRange(1, 8)->UseRealTime();

struct alignas(16) NodeSized {
  char Bytes[TaskNodeAllocator::NodeBytes];
};

void NewDeleteNode(benchmark::State& State) {
  const int Batch = int(State.range(0));
  NodeSized* Nodes[MaxBatch];
  for (auto _ : State) {
    for (int i = 0; i < Batch; ++i) Nodes[i] = new NodeSized;
    benchmark::DoNotOptimize(Nodes);
    for (int i = 0; i < Batch; ++i) delete Nodes[i];
  }
  State.SetItemsProcessed(State.iterations() * Batch);
}
BENCHMARK(NewDeleteNode)->Arg(1)->Arg(16)->Arg(MaxBatch)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
