// The shared containers against the best-known C++ containers, each contender
// in the same run:
// - DynArray append against std::vector;
// - HashMap<int32_t, int32_t> find (key present, key absent) and add against
//   absl::flat_hash_map, boost::unordered_flat_map and std::unordered_map;
// - HashMap<String, int32_t> find (present, absent) against the same maps of
//   std::u16string keys;
// - HashStringIgnoreCase over 1,000 short keys against std::hash of the same
//   std::u16string texts;
// - LockFreeList push then pop on one shared list, 1 to 8 threads, against
//   boost::lockfree::stack and moodycamel::ConcurrentQueue with and without
//   producer/consumer tokens.
// Keys are distinct random integers (texts made from them), looked up in
// shuffled order. A peer whose package is missing is skipped and named on
// standard error at start. summarize.py turns the JSON output into ours /
// best peer ratios.
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"
#include "host/tasks/lock_free_list.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#if __has_include(<absl/container/flat_hash_map.h>) && defined(HAVE_ABSL)
#include <absl/container/flat_hash_map.h>
// Unlike the header-only peers below, absl's map needs compiled libraries at link time, so finding
// the header is not enough and HAVE_ABSL must be defined too. A WITH_ macro left undefined counts
// as 0 in the #if tests further down.
#define WITH_ABSL 1
#endif
#if __has_include(<boost/unordered/unordered_flat_map.hpp>)
#include <boost/unordered/unordered_flat_map.hpp>
#define WITH_BOOST_FLAT 1
#endif
#if __has_include(<boost/lockfree/stack.hpp>)
#include <boost/lockfree/stack.hpp>
#define WITH_BOOST_STACK 1
#endif
#if __has_include(<concurrentqueue/concurrentqueue.h>)
#include <concurrentqueue/concurrentqueue.h>
#define WITH_MOODYCAMEL 1
#endif

namespace {

// Distinct random keys, the order in which they are looked up, and as many
// distinct keys that are not in the table.
struct KeySet {
  std::vector<int32_t> Keys;
  std::vector<int32_t> LookupOrder;
  std::vector<int32_t> Absent;
};

// Builds the set for a Count on its first request and returns the cached one afterwards. The
// generator is seeded with Count, so the contenders at one size get identical keys in identical
// order. Returned references stay valid while other sizes are added, because unordered_map does
// not move its elements. There is no lock, so callers must be single-threaded.
const KeySet& IntegerKeys(int64_t Count) {
  static std::unordered_map<int64_t, KeySet> Cache;
  KeySet& Set = Cache[Count];
  if (Set.Keys.empty()) {
    std::mt19937 Random{uint32_t(Count)};
    std::unordered_set<int32_t> Seen;
    while (int64_t(Set.Keys.size()) < Count) {
      const int32_t Key = int32_t(Random());
      if (Seen.insert(Key).second) Set.Keys.push_back(Key);
    }
    // Seen still holds the present keys here, so an absent key can neither repeat nor match a
    // stored one.
    while (int64_t(Set.Absent.size()) < Count) {
      const int32_t Key = int32_t(Random());
      if (Seen.insert(Key).second) Set.Absent.push_back(Key);
    }
    Set.LookupOrder = Set.Keys;
    std::shuffle(Set.LookupOrder.begin(), Set.LookupOrder.end(), Random);
  }
  return Set;
}

// Writes the digits lowest first: 120 becomes "Effect_021", and -1, read as 4294967295, becomes
// "Effect_5927694924". The last digit written is never zero, so distinct keys keep distinct texts;
// key 0 adds no digit and gives the bare prefix.
std::u16string KeyText(int32_t Key) {
  std::u16string Text = u"Effect_";
  for (uint32_t V = uint32_t(Key); V; V /= 10) Text.push_back(char16_t(u'0' + V % 10));
  return Text;
}

std::vector<std::u16string> Texts(const std::vector<int32_t>& Keys) {
  std::vector<std::u16string> Result;
  for (int32_t Key : Keys) Result.push_back(KeyText(Key));
  return Result;
}

std::vector<String> Strings(const std::vector<int32_t>& Keys) {
  std::vector<String> Result;
  for (int32_t Key : Keys) Result.emplace_back(KeyText(Key).c_str());
  return Result;
}

enum Lookup { Present, Absent };

void CountItems(benchmark::State& State) { State.SetItemsProcessed(State.iterations() * State.range(0)); }

// Append ----------------------------------------------------------------------

void Append_Ours(benchmark::State& State) {
  const int32_t Count = int32_t(State.range(0));
  for (auto _ : State) {
    DynArray<int32_t> Array;
    // Nothing is reserved, so the time includes growth from empty as well as the destructor at the
    // end of each iteration.
    for (int32_t i = 0; i < Count; ++i) Array.Add(i);
    benchmark::DoNotOptimize(Array.GetData());
  }
  CountItems(State);
}

void Append_StdVector(benchmark::State& State) {
  const int32_t Count = int32_t(State.range(0));
  for (auto _ : State) {
    std::vector<int32_t> Array;
    for (int32_t i = 0; i < Count; ++i) Array.push_back(i);
    benchmark::DoNotOptimize(Array.data());
  }
  CountItems(State);
}

// Integer keys ------------------------------------------------------------------

// Each peer map behind the same three calls.
template <typename Map>
struct PeerMap {
  Map Table;
  void Add(int32_t Key, int32_t Value) { Table.insert_or_assign(Key, Value); }
  const int32_t* Find(int32_t Key) const {
    auto It = Table.find(Key);
    return It == Table.end() ? nullptr : &It->second;
  }
};

// Gives HashMap the same Add and Find as PeerMap, so that IntFind and IntAdd compile unchanged for
// both. A null from Find means that the key is absent.
struct OurMap {
  HashMap<int32_t, int32_t> Table;
  void Add(int32_t Key, int32_t Value) { Table.Add(Key, Value); }
  const int32_t* Find(int32_t Key) const { return Table.Find(Key); }
};

template <typename Map, Lookup Kind>
void IntFind(benchmark::State& State) {
  const KeySet& Set = IntegerKeys(State.range(0));
  Map Table;
  for (int32_t Key : Set.Keys) Table.Add(Key, Key);
  // Both arms are vectors that live in the key cache, so Queries binds to one of them without a
  // copy. Each holds Count keys, which lets CountItems report lookups for either kind.
  const std::vector<int32_t>& Queries = Kind == Present ? Set.LookupOrder : Set.Absent;
  for (auto _ : State) {
    int64_t Sum = 0;
    for (int32_t Key : Queries) {
      const int32_t* Found = Table.Find(Key);
      // A hit reads the stored value, so that memory is touched too, and a miss adds 1. Sum thus
      // depends on every lookup and the compiler cannot drop one.
      Sum += Found ? *Found : 1;
    }
    benchmark::DoNotOptimize(Sum);
  }
  CountItems(State);
}

template <typename Map>
void IntAdd(benchmark::State& State) {
  const KeySet& Set = IntegerKeys(State.range(0));
  for (auto _ : State) {
    // The table is new in each iteration, so growth from empty and destruction are timed along
    // with the inserts.
    Map Table;
    for (int32_t Key : Set.Keys) Table.Add(Key, Key);
    benchmark::DoNotOptimize(&Table);
  }
  CountItems(State);
}

// Text keys -------------------------------------------------------------------

template <typename Map>
void TextFindPeer(benchmark::State& State, Lookup Kind) {
  const KeySet& Set = IntegerKeys(State.range(0));
  Map Table;
  for (const std::u16string& Text : Texts(Set.Keys)) Table.insert_or_assign(Text, int32_t(Text.size()));
  // The query texts are built before the loop, so that making strings is not part of the lookup
  // time.
  const std::vector<std::u16string> Queries = Texts(Kind == Present ? Set.LookupOrder : Set.Absent);
  for (auto _ : State) {
    int64_t Sum = 0;
    for (const std::u16string& Query : Queries) {
      auto It = Table.find(Query);
      Sum += It == Table.end() ? 1 : It->second;
    }
    benchmark::DoNotOptimize(Sum);
  }
  CountItems(State);
}

void TextFindOurs(benchmark::State& State, Lookup Kind) {
  const KeySet& Set = IntegerKeys(State.range(0));
  HashMap<String, int32_t> Table;
  for (const String& Key : Strings(Set.Keys)) Table.Add(Key, Key.GetLength());
  const std::vector<String> Queries = Strings(Kind == Present ? Set.LookupOrder : Set.Absent);
  for (auto _ : State) {
    int64_t Sum = 0;
    for (const String& Query : Queries) {
      const int32_t* Found = Table.Find(Query);
      Sum += Found ? *Found : 1;
    }
    benchmark::DoNotOptimize(Sum);
  }
  CountItems(State);
}

// Text hash -------------------------------------------------------------------

void TextHash_Ours(benchmark::State& State) {
  const std::vector<std::u16string> Keys = Texts(IntegerKeys(State.range(0)).Keys);
  for (auto _ : State) {
    uint32_t Sum = 0;
    for (const std::u16string& Key : Keys) Sum += HashStringIgnoreCase(int32_t(Key.size()), Key.data());
    benchmark::DoNotOptimize(Sum);
  }
  CountItems(State);
}

void TextHash_StdHash(benchmark::State& State) {
  const std::vector<std::u16string> Keys = Texts(IntegerKeys(State.range(0)).Keys);
  const std::hash<std::u16string> Hash;
  for (auto _ : State) {
    size_t Sum = 0;
    for (const std::u16string& Key : Keys) Sum += Hash(Key);
    benchmark::DoNotOptimize(Sum);
  }
  CountItems(State);
}

// Lock-free list ----------------------------------------------------------------
// One shared container; each thread pushes one item and pops one, so the
// container stays near empty and every operation meets the others.

int Token = 0;

// Outlives the single runs and is shared by all threads of a run. Only the address of Token passes
// through it, so no payload is allocated or freed.
LockFreeList SharedList;

void PushPop_Ours(benchmark::State& State) {
  for (auto _ : State) {
    // Pushing first means that a thread has added an item before it takes one. The item popped may
    // be another thread's, which makes no difference because all of them are the same pointer.
    SharedList.Push(&Token);
    benchmark::DoNotOptimize(SharedList.Pop());
  }
  State.SetItemsProcessed(State.iterations());
}

#if WITH_BOOST_STACK
// Allocates 1024 nodes up front. At most eight threads hold one item each, so pushes can take
// their nodes from that stock.
boost::lockfree::stack<void*> SharedBoostStack(1024);

void PushPop_BoostStack(benchmark::State& State) {
  for (auto _ : State) {
    SharedBoostStack.push(&Token);
    void* Popped = nullptr;
    SharedBoostStack.pop(Popped);
    benchmark::DoNotOptimize(Popped);
  }
  State.SetItemsProcessed(State.iterations());
}
#endif

#if WITH_MOODYCAMEL
moodycamel::ConcurrentQueue<void*> SharedQueue;

void PushPop_QueueNoTokens(benchmark::State& State) {
  for (auto _ : State) {
    SharedQueue.enqueue(&Token);
    void* Popped = nullptr;
    // An empty queue shows as a false return with Popped left null, so both the result and the
    // value are kept from the optimizer.
    benchmark::DoNotOptimize(SharedQueue.try_dequeue(Popped));
    benchmark::DoNotOptimize(Popped);
  }
  State.SetItemsProcessed(State.iterations());
}

void PushPop_QueueTokens(benchmark::State& State) {
  // Each thread makes its own pair of tokens, since a token must not be used by two threads at
  // once. They are built before the loop so that their set-up is not timed, and they refer to
  // SharedQueue, which has to outlive them.
  moodycamel::ProducerToken Producer(SharedQueue);
  moodycamel::ConsumerToken Consumer(SharedQueue);
  for (auto _ : State) {
    SharedQueue.enqueue(Producer, &Token);
    void* Popped = nullptr;
    benchmark::DoNotOptimize(SharedQueue.try_dequeue(Consumer, Popped));
    benchmark::DoNotOptimize(Popped);
  }
  State.SetItemsProcessed(State.iterations());
}
#endif

template <typename Function>
void RegisterSizes(const char* Name, Function Body) {
  // The size reaches Body as State.range(0), which picks the key set and is the item count per
  // iteration. RegisterIntegerMap passes names from temporary strings that end with the statement,
  // so this relies on the library keeping its own copy.
  benchmark::RegisterBenchmark(Name, Body)->Arg(1000)->Arg(100000);
}

// The three integer-key cases of one contender.
template <typename Map>
void RegisterIntegerMap(const std::string& Contender) {
  RegisterSizes(("IntFindPresent/" + Contender).c_str(), IntFind<Map, Present>);
  RegisterSizes(("IntFindAbsent/" + Contender).c_str(), IntFind<Map, Absent>);
  RegisterSizes(("IntAdd/" + Contender).c_str(), IntAdd<Map>);
}

void RegisterAll() {
  RegisterSizes("Append/Ours", Append_Ours);
  RegisterSizes("Append/StdVector", Append_StdVector);

  RegisterIntegerMap<OurMap>("Ours");
  RegisterIntegerMap<PeerMap<std::unordered_map<int32_t, int32_t>>>("StdUnordered");
#if WITH_ABSL
  RegisterIntegerMap<PeerMap<absl::flat_hash_map<int32_t, int32_t>>>("Absl");
#endif
#if WITH_BOOST_FLAT
  RegisterIntegerMap<PeerMap<boost::unordered_flat_map<int32_t, int32_t>>>("BoostFlat");
#endif

  for (Lookup Kind : {Present, Absent}) {
    const std::string Case = Kind == Present ? "TextFindPresent/" : "TextFindAbsent/";
    auto Register = [&](const char* Peer, auto Body) {
      // Kind is stored with the benchmark and handed to Body after the State, so one function
      // serves both the present and the absent case.
      benchmark::RegisterBenchmark((Case + Peer).c_str(), Body, Kind)->Arg(1000)->Arg(100000);
    };
    Register("Ours", TextFindOurs);
    Register("StdUnordered", TextFindPeer<std::unordered_map<std::u16string, int32_t>>);
#if WITH_ABSL
    Register("Absl", TextFindPeer<absl::flat_hash_map<std::u16string, int32_t>>);
#endif
#if WITH_BOOST_FLAT
    Register("BoostFlat", TextFindPeer<boost::unordered_flat_map<std::u16string, int32_t>>);
#endif
  }

  benchmark::RegisterBenchmark("TextHash/Ours", TextHash_Ours)->Arg(1000);
  benchmark::RegisterBenchmark("TextHash/StdHash", TextHash_StdHash)->Arg(1000);

  // Runs each case with 1, 2, 4 and 8 threads. Rates are taken from wall-clock time, because CPU
  // time added up over the threads would not show the throughput of the shared container.
  auto Threads = [](benchmark::internal::Benchmark* B) { B->ThreadRange(1, 8)->UseRealTime(); };
  Threads(benchmark::RegisterBenchmark("PushPop/Ours", PushPop_Ours));
#if WITH_BOOST_STACK
  Threads(benchmark::RegisterBenchmark("PushPop/BoostStack", PushPop_BoostStack));
#endif
#if WITH_MOODYCAMEL
  Threads(benchmark::RegisterBenchmark("PushPop/QueueTokens", PushPop_QueueTokens));
  Threads(benchmark::RegisterBenchmark("PushPop/QueueNoTokens", PushPop_QueueNoTokens));
#endif
}

// Compiles to an empty body when all peers were found. The notes go to standard error, which keeps
// them out of JSON written to standard output.
void ReportSkippedPeers() {
#if !WITH_ABSL
  std::fprintf(stderr, "containers_bench: skipped absl::flat_hash_map (libabsl-dev not installed)\n");
#endif
#if !WITH_BOOST_FLAT
  std::fprintf(stderr, "containers_bench: skipped boost::unordered_flat_map (libboost1.81-dev not installed)\n");
#endif
#if !WITH_BOOST_STACK
  std::fprintf(stderr, "containers_bench: skipped boost::lockfree::stack (Boost headers not installed)\n");
#endif
#if !WITH_MOODYCAMEL
  std::fprintf(stderr, "containers_bench: skipped moodycamel::ConcurrentQueue (libconcurrentqueue-dev not installed)\n");
#endif
}

}  // namespace

// Registration has to come before RunSpecifiedBenchmarks, or there would be nothing to run.
// Initialize removes the flags it knows from argv; whatever is left is reported and ends the
// program with 1.
int main(int argc, char** argv) {
  ReportSkippedPeers();
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
