#pragma once
// ParallelFor: calls a function once for every index of [0, Count) on the
// calling thread and the task workers, and returns when every call has
// returned.
//
// The range is cut into blocks (six per participant where the count allows,
// fewer when it does not: PlanParallelForBlocks); the calling thread and up
// to n worker tasks take blocks in increasing order from one atomic counter,
// so each block runs exactly once, its items in increasing order on one
// thread. n = min(Count - 1, GetParallelForWorkerCount()). Worker tasks start
// one another in a chain and stop starting more once no block is left; they
// share a reference-counted job with the caller, so a worker that finds
// nothing left may still be finishing after ParallelFor has returned (it
// then touches only the job, never the item function).
//
// Inline (every item in order on the calling thread): Count <= 1, the
// InlineOnly flag, a platform without threads (SupportsMultithreading) or
// no worker to run the tasks.
//
// The tasks are queued with thread code ParallelForThreadCode (0x6FF: any
// worker, with bit 0x400 asking for the high-priority pool). n counts the
// threads of the pool that code actually reaches (the high-priority pool
// while it has threads, else the default pool), so every worker counted is
// a thread that can take blocks.
//
// With CallerKeepsLastBlock and more items than participants, the last block
// is the calling thread's alone; while the caller then waits for the
// workers, a named thread (main or render) keeps running its own queue
// between 1 ms waits, so work that a worker waits for on that thread is not
// held up.
#include <cstdint>
#include <type_traits>
#include <utility>

inline constexpr int32_t ParallelForInlineOnly = 1;
inline constexpr int32_t ParallelForOneItemPerBlock = 2;
inline constexpr int32_t ParallelForCallerKeepsLastBlock = 4;

inline constexpr int32_t ParallelForThreadCode = 0x6FF;

// A non-owning reference to the item function: Invoker(Context, Index).
struct ParallelForItemFunction {
  void (*Invoker)(void* Context, int32_t Index) = nullptr;
  void* Context = nullptr;
};

struct ParallelForBlockPlan {
  int32_t BlockCount = 0;
  int32_t BlockSize = 0;
  int32_t Remainder = 0;  // items added to the last block
  bool LastBlockOnCaller = false;
};

// The blocks of Count items for Workers workers and the calling thread.
ParallelForBlockPlan PlanParallelForBlocks(int32_t Count, int32_t Workers, int32_t Flags);

// The number of worker threads that can run ParallelFor's tasks.
int32_t GetParallelForWorkerCount();

void ParallelFor(int32_t Count, ParallelForItemFunction ItemFunction, int32_t Flags = 0);

template <typename Body>
  requires(!std::is_same_v<std::decay_t<Body>, ParallelForItemFunction> &&
           std::is_invocable_v<Body&, int32_t>)
void ParallelFor(int32_t Count, Body&& ItemBody, int32_t Flags = 0) {
  using BodyType = std::remove_reference_t<Body>;
  ParallelForItemFunction Function;
  Function.Invoker = [](void* Context, int32_t Index) { (*static_cast<BodyType*>(Context))(Index); };
  Function.Context = const_cast<void*>(static_cast<const void*>(&ItemBody));
  ParallelFor(Count, Function, Flags);
}
