// LockFreeList push/pop pairs against a mutex-guarded vector, at 1 to 8
// threads on one shared list; task-node take/give against new/delete.
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "host/lock_free_list.h"
#include "host/task_graph.h"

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

// Nodes are taken in small batches, as a frame's tasks are, then given back.
constexpr int Batch = 16;

void TaskNodeTakeGive(benchmark::State& State) {
  TaskNodeAllocator& Allocator = GetTaskNodeAllocator();
  void* Nodes[Batch];
  for (auto _ : State) {
    for (void*& Node : Nodes) Node = Allocator.Take();
    benchmark::DoNotOptimize(Nodes);
    for (void* Node : Nodes) Allocator.Give(Node);
  }
  State.SetItemsProcessed(State.iterations() * Batch);
}
BENCHMARK(TaskNodeTakeGive)->ThreadRange(1, 8)->UseRealTime();

struct alignas(16) NodeSized {
  char Bytes[TaskNodeAllocator::NodeBytes];
};

void NewDeleteNode(benchmark::State& State) {
  NodeSized* Nodes[Batch];
  for (auto _ : State) {
    for (NodeSized*& Node : Nodes) Node = new NodeSized;
    benchmark::DoNotOptimize(Nodes);
    for (NodeSized* Node : Nodes) delete Node;
  }
  State.SetItemsProcessed(State.iterations() * Batch);
}
BENCHMARK(NewDeleteNode)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
