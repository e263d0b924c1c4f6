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

// The split search both planners share: for k = 6, 5, ..., 1,
// First = Count / (k * Unit) and, when First is not 0, Second = Count / First;
// the search stops at the first pair Accept(First, Second) takes, else keeps
// the pair of the last k whose First was not 0. Returns false when every
// First was 0 (the pair is left unset).
template <typename AcceptPair>
bool SearchSplitFactors(int32_t Count, int64_t Unit, int32_t& First, int32_t& Second, AcceptPair&& Accept) {
  bool Found = false;
  for (int64_t K = 6; K >= 1; --K) {
    const int32_t Candidate = int32_t(Count / (K * Unit));
    if (Candidate == 0) continue;
    First = Candidate;
    Second = Count / Candidate;
    Found = true;
    if (Accept(First, Second)) break;
  }
  return Found;
}

class SyncEvent;

// The plan of a batched parallel job: Count items split into batches of at
// least MinBatchSize + Extra items where the k = 6 ... 1 search finds such a
// split (batches = Count / (k * MinBatchSize), size = Count / batches),
// remainder Count - size * batches. With ParallelBatchOneBatch, or when
// Count < MinBatchSize or MinBatchSize <= 0, the plan is one batch of all
// Count items. The plan holds a synchronisation event of the pool, given back
// when the plan is destroyed.
inline constexpr int32_t ParallelBatchOneBatch = 2;

struct ParallelBatchCallable {
  void (*Function)(void* Context, int32_t Batch) = nullptr;
  void* Context = nullptr;
};

struct ParallelBatchPlan {
  int32_t BatchSize = 0;
  int32_t BatchCount = 0;
  int32_t Remainder = 0;
  ParallelBatchCallable Callable;
  SyncEvent* Event = nullptr;
  int32_t StartedBatches = 0;
  int32_t FinishedBatches = 0;
  uint16_t State = 0;
  uint8_t Extra = 0;

  ParallelBatchPlan() = default;
  ParallelBatchPlan(const ParallelBatchPlan&) = delete;
  ParallelBatchPlan& operator=(const ParallelBatchPlan&) = delete;
  ~ParallelBatchPlan();

  void Construct(int32_t Count, int32_t MinBatchSize, uint8_t ExtraItems, ParallelBatchCallable Work, int32_t Flags);
};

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
