// The sorts against the standard library's, and ParallelFor against a
// serial loop and a plain std::thread pool.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "bench/common/sort_on_copies.h"

#include "core/sorting.h"
#include "effects/runtime/layout_matching.h"
#include "host/tasks/parallel_for.h"
#include "host/tasks/task_scheduler.h"
#include "platform/thread.h"

namespace {

// One comparison function for every sort: through a pointer the compiler
// cannot see through, as callers of the pointer forms pass it.
bool ValueBefore(const void* A, const void* B) { return *static_cast<const int32_t*>(A) < *static_cast<const int32_t*>(B); }
// Being volatile, the pointer is loaded from memory at each read, so the compiler may not assume
// it still holds ValueBefore and inline the comparison into one sort but not another.
OrderedBeforePredicate volatile ComparisonFunction = ValueBefore;

// Pointers refer into the table's own Storage, so the table has to outlive each list of pointers
// copied from it, and a copied Table would still point into the original.
struct Table {
  std::vector<int32_t> Storage;
  std::vector<void*> Pointers;
  explicit Table(int64_t Count) : Storage(size_t(Count)), Pointers(size_t(Count)) {
    // A fixed seed gives each sort the same input for a given count, which keeps the timings
    // comparable.
    std::mt19937 Random(1234);
    for (int64_t I = 0; I < Count; ++I) {
      Storage[size_t(I)] = int32_t(Random() % uint32_t(Count));  // some equal values
      Pointers[size_t(I)] = &Storage[size_t(I)];
    }
  }
};

// The sorts work on copies of the pointer list and move pointers alone; the integers stay in place
// and are read through the comparison. The volatile pointer is read once here, so its load is not
// repeated per comparison.
template <typename SortFn>
void RunSort(benchmark::State& State, SortFn&& Sort) {
  const Table Input(State.range(0));
  const OrderedBeforePredicate Before = ComparisonFunction;
  SortFreshCopies(State, Input.Pointers, [&](std::vector<void*>& Work) { Sort(Work, Before); });
}

void IntroSortPointersBench(benchmark::State& State) {
  RunSort(State, [](std::vector<void*>& V, OrderedBeforePredicate P) {
    IntroSortPointers(V.data(), int32_t(V.size()), P);
  });
}
void StdSortBench(benchmark::State& State) {
  RunSort(State, [](std::vector<void*>& V, OrderedBeforePredicate P) { std::sort(V.begin(), V.end(), P); });
}
void StableSortPointersBench(benchmark::State& State) {
  RunSort(State, [](std::vector<void*>& V, OrderedBeforePredicate P) {
    StableSortPointers(V.data(), int32_t(V.size()), OrderedBeforeObject{P});
  });
}
void StdStableSortBench(benchmark::State& State) {
  RunSort(State, [](std::vector<void*>& V, OrderedBeforePredicate P) {
    std::stable_sort(V.begin(), V.end(), P);
  });
}
// (key, value) pairs by their signed key: the effects runtime's keyed-pair
// sort against std::sort, on random keys, sorted, reversed, and 90% of one key.
std::vector<Int32KeyedRecord> KeyedPairs(int64_t Count, int64_t Kind) {
  std::mt19937 Random(76);
  std::vector<Int32KeyedRecord> Pairs(static_cast<size_t>(Count));
  for (int64_t I = 0; I < Count; ++I) {
    int32_t Key = 0;
    switch (Kind) {
      // The 32 random bits are taken as signed, so about half of the keys are negative and a sort
      // that compared them as unsigned would order them wrongly.
      case 0: Key = int32_t(Random()); break;
      case 1: Key = int32_t(I); break;
      // For 1000 pairs the keys run from 1000 down to 1.
      case 2: Key = int32_t(Count - I); break;
      // The first draw decides whether the key is 0, nine times in ten; a second draw is made for
      // the rest.
      default: Key = Random() % 10 < 9 ? 0 : int32_t(Random()); break;
    }
    Pairs[size_t(I)] = {Key, int32_t(I)};
  }
  return Pairs;
}

template <typename SortFn>
void RunKeyedSort(benchmark::State& State, SortFn&& Sort) {
  SortFreshCopies(State, KeyedPairs(State.range(0), State.range(1)), Sort);
}

void SortKeyedPairsBench(benchmark::State& State) {
  RunKeyedSort(State, [](std::vector<Int32KeyedRecord>& V) { SortKeyedPairs(V.data(), int32_t(V.size())); });
}
void StdSortKeyedPairsBench(benchmark::State& State) {
  RunKeyedSort(State, [](std::vector<Int32KeyedRecord>& V) {
    // Compares keys alone, so std::sort may leave pairs of equal key in any order.
    std::sort(V.begin(), V.end(), [](const Int32KeyedRecord& A, const Int32KeyedRecord& B) { return A.Key < B.Key; });
  });
}
// Args: pair count, input kind (0 random, 1 sorted, 2 reversed, 3 duplicates).
BENCHMARK(SortKeyedPairsBench)->ArgsProduct({{1000, 100000}, {0, 1, 2, 3}})->Unit(benchmark::kMicrosecond);
BENCHMARK(StdSortKeyedPairsBench)->ArgsProduct({{1000, 100000}, {0, 1, 2, 3}})->Unit(benchmark::kMicrosecond);

BENCHMARK(IntroSortPointersBench)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(StdSortBench)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(StableSortPointersBench)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(StdStableSortBench)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// ---- ParallelFor

// About a quarter of a microsecond of arithmetic per item.
inline uint32_t ComputeItem(int32_t Index) {
  // The added 1 makes index 0 start from 1 and not from 0, a value the xor and shift steps below
  // would never leave. The multiplication may wrap, which is defined for unsigned values.
  uint32_t X = uint32_t(Index) * 2654435761u + 1u;
  // Each round needs the result of the one before, so the work of an item cannot be split or
  // shortened to a table of independent steps.
  for (int Round = 0; Round < 64; ++Round) {
    X ^= X << 13;
    X ^= X >> 17;
    X ^= X << 5;
  }
  return X;
}

constexpr int32_t ComputeItems = 1000000;

// The static's initialiser runs once, so repeated benchmark calls do not make more pools. The
// outcome is kept too: a failed creation is not tried again.
void EnsureWorkerPool() {
  static const bool Made = [] {
    return GetTaskScheduler().CreateThreadPool(TaskThreadAny, GetDefaultWorkerThreadCount(), 0x20000, 5) !=
           nullptr;
  }();
  (void)Made;
}

void AddThreadCounters(benchmark::State& State, int32_t Count) {
  State.counters["cores"] = double(GetUsableProcessorCount());
  // Reports no more workers than Count - 1: with 7 workers, a count of 4 gives 3 and a count of
  // 100 gives 7.
  State.counters["workers"] = double(std::min(Count - 1, GetParallelForWorkerCount()));
}

void SerialLoop(benchmark::State& State) {
  const int32_t Count = int32_t(State.range(0));
  std::vector<uint32_t> Out(static_cast<size_t>(Count));
  for (auto _ : State) {
    for (int32_t I = 0; I < Count; ++I) Out[size_t(I)] = ComputeItem(I);
    // Makes the compiler treat the results as read, so the stores of one iteration cannot be
    // dropped because the next overwrites them.
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

void ParallelForLoop(benchmark::State& State) {
  EnsureWorkerPool();
  const int32_t Count = int32_t(State.range(0));
  std::vector<uint32_t> Out(static_cast<size_t>(Count));
  for (auto _ : State) {
    // Each index writes its own element of Out, so the body needs no lock in whatever order the
    // items run.
    ParallelFor(Count, [&](int32_t I) { Out[size_t(I)] = ComputeItem(I); });
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Count);
  AddThreadCounters(State, Count);
}

// A plain pool: persistent std::threads that take chunks of the range from
// one atomic counter; the caller takes chunks too and waits for the rest.
class PlainThreadPool {
 public:
  // Threads start in the constructor's body, when the members declared below are already
  // initialised, so WorkerLoop can use the lock and the counters at once. With zero threads, Run
  // does all the work on the caller.
  explicit PlainThreadPool(int32_t Threads) {
    for (int32_t I = 0; I < Threads; ++I) Workers.emplace_back([this] { WorkerLoop(); });
  }
  ~PlainThreadPool() {
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Stopping = true;
      // Workers wait for a change of Generation and not for Stopping, so without this step they
      // would sleep on and the joins below would never return.
      ++Generation;
    }
    Wake.notify_all();
    for (std::thread& T : Workers) T.join();
  }
  // The job is published under the lock, so a worker that sees the new generation sees its fields
  // as well. Body is kept by address, which holds because Run returns after the last worker has
  // checked in. Calls must not overlap, since there is room for one job.
  void Run(int32_t Count, const std::function<void(int32_t)>& Body) {
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Job = &Body;
      JobCount = Count;
      NextChunk.store(0);
      // Counts workers, not chunks: each one checks in once per job even if it found no chunk
      // left. That keeps a late worker from still being in TakeChunks when the next Run resets the
      // fields.
      Pending = int32_t(Workers.size());
      ++Generation;
    }
    Wake.notify_all();
    TakeChunks();
    std::unique_lock<std::mutex> Guard(Lock);
    // The predicate covers the case where the workers finish before the caller gets here, when
    // their notification has already passed.
    Done.wait(Guard, [this] { return Pending == 0; });
  }

 private:
  // A count of 1,000,000 makes 977 chunks, the last of 576 items. A count of 100 is a single
  // chunk, so one thread does it all and the others find nothing.
  static constexpr int32_t Chunk = 1024;
  void TakeChunks() {
    for (;;) {
      // fetch_add returns the old value, so no two threads get the same range. Each thread
      // overshoots the end once before it leaves, so JobCount has to stay well below the int32_t
      // limit.
      const int32_t First = NextChunk.fetch_add(Chunk);
      if (First >= JobCount) return;
      const int32_t End = std::min(JobCount, First + Chunk);
      for (int32_t I = First; I < End; ++I) (*Job)(I);
    }
  }
  // Seen is the last generation this worker took up, so it joins each job once. A job published
  // before it gets back to waiting is noticed through the changed number, even though the wake-up
  // call was missed.
  void WorkerLoop() {
    uint64_t Seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> Guard(Lock);
        Wake.wait(Guard, [&] { return Generation != Seen; });
        Seen = Generation;
        if (Stopping) return;
      }
      TakeChunks();
      // The count drops under the lock, and the worker that brings it to zero wakes the caller in
      // Run.
      std::lock_guard<std::mutex> Guard(Lock);
      if (--Pending == 0) Done.notify_one();
    }
  }

  std::vector<std::thread> Workers;
  std::mutex Lock;
  std::condition_variable Wake, Done;
  uint64_t Generation = 0;
  bool Stopping = false;
  int32_t Pending = 0;
  const std::function<void(int32_t)>* Job = nullptr;
  int32_t JobCount = 0;
  // Holds the index of the next free item, not a chunk number; it moves on by Chunk.
  std::atomic<int32_t> NextChunk{0};
};

void PlainThreadPoolLoop(benchmark::State& State) {
  const int32_t Count = int32_t(State.range(0));
  // Built outside the timed loop, so thread creation is not measured. The caller also takes
  // chunks, so one thread more than the reported workers does the computing.
  PlainThreadPool Pool(GetDefaultWorkerThreadCount());
  std::vector<uint32_t> Out(static_cast<size_t>(Count));
  // Converted to std::function once, ahead of the loop, so the conversion is not timed; the
  // indirect call per item is.
  const std::function<void(int32_t)> Body = [&](int32_t I) { Out[size_t(I)] = ComputeItem(I); };
  for (auto _ : State) {
    Pool.Run(Count, Body);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Count);
  State.counters["workers"] = double(GetDefaultWorkerThreadCount());
}

// The large count shows how the work scales; at 100 items, the cost of waking and waiting for
// threads weighs far more.
BENCHMARK(SerialLoop)->Arg(ComputeItems)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ParallelForLoop)->Arg(ComputeItems)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainThreadPoolLoop)->Arg(ComputeItems)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
