/*
 * Splits a range of indices into blocks and lets the calling thread and a chain of worker tasks
 * draw them from one shared counter. ParallelFor plans the blocks, builds a job in pooled memory,
 * launches the first task and then takes blocks itself; a task launches the next one, while blocks
 * and its allowance last, before it takes blocks of its own. A second counter shows who finished
 * the last outstanding block: a worker then triggers the event the caller waits on, while the
 * caller simply returns.
 */
#include "host/tasks/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "core/containers/shared_ref.h"
#include "core/memory.h"
#include "host/tasks/task_graph.h"
#include "host/tasks/task_scheduler.h"
#include "host/tasks/threads.h"

namespace {

struct ParallelForJob {
  ParallelForJob(const ParallelForBlockPlan& Plan, ParallelForItemFunction Function)
      : BlockCount(Plan.BlockCount),
        BlockSize(Plan.BlockSize),
        Remainder(Plan.Remainder),
        CompletionEvent(AcquireSyncEvent(false)),
        LastBlockOnCaller(Plan.LastBlockOnCaller) {
    ItemFunction.Invoker = Function.Invoker;
    if (Function.Invoker) ItemFunction.Context = Function.Context;
  }
  ~ParallelForJob() { ReleaseSyncEvent(CompletionEvent); }
  ParallelForJob(const ParallelForJob&) = delete;
  ParallelForJob& operator=(const ParallelForJob&) = delete;

  void RunBlock(int32_t Block) const {
    const int32_t First = Block * BlockSize;
    // The last block also takes the remainder: 103 items in 25 blocks of 4 leave 3 over, so block
    // 24 runs from 96 up to 103.
    const int32_t End = First + BlockSize + (Block == BlockCount - 1 ? Remainder : 0);
    for (int32_t Index = First; Index < End; ++Index) ItemFunction.Invoker(ItemFunction.Context, Index);
  }

  // The block-taking loop of one participant; true when it finished the
  // last outstanding block.
  bool RunBlocks(int32_t RemainingWorkers, const SharedRef<ParallelForJob>& Reference, bool IsCallingThread);

  const int32_t BlockCount;
  const int32_t BlockSize;
  const int32_t Remainder;
  ParallelForItemFunction ItemFunction;
  SyncEvent* const CompletionEvent;
  std::atomic<int32_t> NextBlock{0};
  // Counts blocks finished, not blocks taken, so it reaches BlockCount once, when all item calls
  // have returned.
  std::atomic<int32_t> CompletedBlocks{0};
  std::atomic<uint8_t> CallerDone{0};
  std::atomic<uint8_t> WorkerFinished{0};
  const bool LastBlockOnCaller;
};

class ParallelForTask final : public DeferredTask {
 public:
  ParallelForTask(SharedRef<ParallelForJob> Job, int32_t RemainingWorkers)
      : Job(std::move(Job)), RemainingWorkers(RemainingWorkers) {}

  static void Launch(const SharedRef<ParallelForJob>& Job, int32_t RemainingWorkers) {
    const int32_t Current = TaskScheduler::GetCurrentThreadValue();
    auto Handle = DeferredTask::Create<ParallelForTask>(nullptr, Current, Job, RemainingWorkers);
    DeferredTask::AddPrerequisitesAndQueueF(Handle.Node, nullptr, Current, true, ParallelForThreadCode);
  }

  void Execute(int32_t CurrentThread) override {
    {
      MemoryMark Mark;
      if (Job->RunBlocks(RemainingWorkers, Job, false)) {
        Job->WorkerFinished.store(1, std::memory_order_relaxed);
        // This task's own reference keeps the job and its event alive here, even if the woken
        // caller has already dropped its reference.
        Job->CompletionEvent->Trigger();
      }
    }
    Job.Reset();
    FinishExecution(CurrentThread);
  }

 private:
  SharedRef<ParallelForJob> Job;
  int32_t RemainingWorkers;
};

bool ParallelForJob::RunBlocks(int32_t RemainingWorkers, const SharedRef<ParallelForJob>& Reference,
                               bool IsCallingThread) {
  if (!IsCallingThread && RemainingWorkers > 0) {
    int32_t Next = 0;
    // Swapping 0 for 0 changes nothing, but leaves the counter's current value in Next whether or
    // not the exchange succeeds.
    NextBlock.compare_exchange_strong(Next, 0, std::memory_order_acq_rel);
    const int32_t Left = BlockCount - Next;
    // The allowance shrinks along the chain: with 3 workers the tasks carry 2, 1 and 0, and the
    // last launches nobody. Few blocks left cut it further.
    if (Left > 0) ParallelForTask::Launch(Reference, std::min(Left, RemainingWorkers) - 1);
  }
  for (;;) {
    int32_t Block = NextBlock.fetch_add(1, std::memory_order_acq_rel);
    if (LastBlockOnCaller) {
      // With 25 blocks, a worker that draws 24 leaves without running it; the caller then draws a
      // higher number, is clamped to 24 and runs it.
      if (IsCallingThread)
        Block = std::min(Block, BlockCount - 1);
      else if (Block >= BlockCount - 1)
        return false;
    }
    if (Block >= BlockCount) return false;
    RunBlock(Block);
    // Acquire and release on each increment make the items' writes visible to whoever completes
    // the count, which matters when that is the caller, who then returns without waiting.
    if (CompletedBlocks.fetch_add(1, std::memory_order_acq_rel) + 1 == BlockCount) return true;
    // Needed for a caller that keeps the last block: another draw would be clamped to the same
    // block and run it twice.
    if (Block >= BlockCount - 1) return false;
  }
}

// A job and its counts in one block of a pool of their own, so that a call
// in a steady loop allocates nothing: the block goes back to the pool of the
// thread that drops the last reference (see TaskNodeAllocator).
class PooledJobController final : public InlineSharedRefController<ParallelForJob, RefMode::ThreadSafe> {
 public:
  using InlineSharedRefController::InlineSharedRefController;
  void DestroySelf() override;
};

TaskNodeAllocator& GetJobAllocator() {
  static_assert(alignof(PooledJobController) <= 16, "pooled blocks are 16-byte aligned");
  // Lives until the process ends, as every pool does: thread caches refer to it.
  static TaskNodeAllocator* const Allocator =
      new TaskNodeAllocator(int32_t(AlignUp<size_t>(sizeof(PooledJobController), 16)));
  return *Allocator;
}

void PooledJobController::DestroySelf() {
  this->~PooledJobController();
  GetJobAllocator().Give(this);
}

SharedRef<ParallelForJob> MakeJob(const ParallelForBlockPlan& Plan, ParallelForItemFunction Function) {
  void* Block = GetJobAllocator().Take();
  if (!Block) return MakeShared<ParallelForJob>(Plan, Function);
  auto* Controller = ::new (Block) PooledJobController(Plan, Function);
  return AdoptSharedRefController<ParallelForJob>(Controller->GetObject(), Controller);
}

void RunInline(int32_t Count, const ParallelForItemFunction& ItemFunction) {
  for (int32_t Index = 0; Index < Count; ++Index) ItemFunction.Invoker(ItemFunction.Context, Index);
}

}  // namespace

ParallelForBlockPlan PlanParallelForBlocks(int32_t Count, int32_t Workers, int32_t Flags) {
  ParallelForBlockPlan Plan;
  Plan.LastBlockOnCaller = Count > Workers + 1 && (Flags & ParallelForCallerKeepsLastBlock) != 0;
  if (Flags & ParallelForOneItemPerBlock) {
    Plan.BlockCount = Count;
    Plan.BlockSize = 1;
    return Plan;
  }
  const int64_t Participants = int64_t(Workers) + 1;
  // One more block is asked for when the caller keeps the last one, so that the freely drawn
  // blocks alone still cover all participants.
  const int64_t Wanted = Participants + (Plan.LastBlockOnCaller ? 1 : 0);
  // For 103 items and 4 participants, k = 6 gives a size of 103 / 24 = 4 and 103 / 4 = 25 blocks,
  // which is accepted; 3 items remain.
  SearchSplitFactors(Count, Participants, Plan.BlockSize, Plan.BlockCount,
                     [Wanted](int32_t, int32_t Blocks) { return Blocks >= Wanted; });
  Plan.Remainder = Count - Plan.BlockSize * Plan.BlockCount;
  return Plan;
}

ParallelBatchPlan::~ParallelBatchPlan() {
  if (Event) ReleaseSyncEvent(Event);
}

void ParallelBatchPlan::Construct(int32_t Count, int32_t MinBatchSize, uint8_t ExtraItems, ParallelBatchCallable Work,
                                  int32_t Flags) {
  Callable.Function = Work.Function;
  Callable.Context = Work.Function ? Work.Context : nullptr;
  if (Event) ReleaseSyncEvent(Event);
  Event = AcquireSyncEvent(false);
  StartedBatches = 0;
  FinishedBatches = 0;
  State = 0;
  Extra = ExtraItems;
  BatchSize = Count;
  BatchCount = 1;
  // One batch of everything also where the search has nothing to split: a
  // minimum size of 0 or less, or fewer items than one batch.
  if (!(Flags & ParallelBatchOneBatch) && MinBatchSize > 0 && Count >= MinBatchSize) {
    const int32_t Wanted = MinBatchSize + ExtraItems;
    // Here the first result is the number of batches and the second their size, the reverse of the
    // block plan. 1000 items with a minimum of 10 and 4 extra give 1000 / 60 = 16 batches of 62,
    // and 8 items remain.
    SearchSplitFactors(Count, MinBatchSize, BatchCount, BatchSize,
                       [Wanted](int32_t, int32_t Size) { return Size >= Wanted; });
  }
  Remainder = Count - BatchSize * BatchCount;
}

int32_t GetParallelForWorkerCount() {
  return GetTaskScheduler().GetServingPoolThreadCount(ParallelForThreadCode);
}

void ParallelFor(int32_t Count, ParallelForItemFunction ItemFunction, int32_t Flags) {
  if (Count <= 0 || !ItemFunction.Invoker) return;
  if (Count == 1 || (Flags & ParallelForInlineOnly) || !SupportsMultithreading()) {
    RunInline(Count, ItemFunction);
    return;
  }
  // Count - 1 leaves at least one item for each participant, the caller included: 4 items use at
  // most 3 workers.
  const int32_t Workers = std::min(Count - 1, GetParallelForWorkerCount());
  if (Workers <= 0) {
    RunInline(Count, ItemFunction);
    return;
  }
  SharedRef<ParallelForJob> Job = MakeJob(PlanParallelForBlocks(Count, Workers, Flags), ItemFunction);
  ParallelForTask::Launch(Job, Workers - 1);
  // A true result means the caller finished the last outstanding block; no worker triggers the
  // event then, and a wait on it would never end.
  if (!Job->RunBlocks(0, Job, true)) {
    if ((Flags & ParallelForCallerKeepsLastBlock) && TaskScheduler::CurrentThreadHasQueue()) {
      while (!Job->CompletionEvent->Wait(1)) GetTaskScheduler().ProcessThreadQueue(TaskThreadAny);
    } else {
      Job->CompletionEvent->Wait(WaitWithoutLimit);
    }
  }
  Job->CallerDone.store(1, std::memory_order_relaxed);
}
