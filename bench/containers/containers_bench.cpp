// The shared containers against the standard library, measured in one run:
// DynArray append against std::vector, HashMap find and add against
// std::unordered_map with integer, InternedName and String keys at 1e3 and
// 1e5 keys. The standard map of names uses the same key hash.
// Each pair reports the same work; the ratio is ours / standard.
#include "host/names.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Distinct random keys, and the order in which they are looked up.
struct KeySet {
  std::vector<int32_t> Keys;
  std::vector<int32_t> LookupOrder;
};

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
    Set.LookupOrder = Set.Keys;
    std::shuffle(Set.LookupOrder.begin(), Set.LookupOrder.end(), Random);
  }
  return Set;
}

std::u16string KeyText(int32_t Key) {
  std::u16string Text = u"Effect_";
  for (uint32_t V = uint32_t(Key); V; V /= 10) Text.push_back(char16_t(u'0' + V % 10));
  return Text;
}

const std::vector<std::u16string>& TextKeys(int64_t Count) {
  static std::unordered_map<int64_t, std::vector<std::u16string>> Cache;
  std::vector<std::u16string>& Texts = Cache[Count];
  if (Texts.empty()) {
    for (int32_t Key : IntegerKeys(Count).Keys) Texts.push_back(KeyText(Key));
  }
  return Texts;
}

// Names made from distinct texts (no number suffix), interned before timing.
const std::vector<InternedName>& NameKeys(int64_t Count) {
  static std::unordered_map<int64_t, std::vector<InternedName>> Cache;
  std::vector<InternedName>& Names = Cache[Count];
  if (Names.empty()) {
    for (int32_t Key : IntegerKeys(Count).Keys) {
      std::u16string Text = u"Node" + KeyText(Key).substr(7) + u"x";
      Names.emplace_back(Text.c_str());
    }
  }
  return Names;
}

std::vector<InternedName> NamesInLookupOrder(int64_t Count) {
  const KeySet& Set = IntegerKeys(Count);
  std::unordered_map<int32_t, size_t> Position;
  for (size_t i = 0; i < Set.Keys.size(); ++i) Position[Set.Keys[i]] = i;
  std::vector<InternedName> Order;
  for (int32_t Key : Set.LookupOrder) Order.push_back(NameKeys(Count)[Position[Key]]);
  return Order;
}

struct NameHasher {
  size_t operator()(const InternedName& Name) const { return GetKeyHash(Name); }
};

void DynArrayAppend(benchmark::State& State) {
  for (auto _ : State) {
    DynArray<int32_t> Array;
    for (int32_t i = 0; i < State.range(0); ++i) Array.Add(i);
    benchmark::DoNotOptimize(Array.GetData());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void VectorAppend(benchmark::State& State) {
  for (auto _ : State) {
    std::vector<int32_t> Array;
    for (int32_t i = 0; i < State.range(0); ++i) Array.push_back(i);
    benchmark::DoNotOptimize(Array.data());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void HashMapFindInteger(benchmark::State& State) {
  const KeySet& Set = IntegerKeys(State.range(0));
  HashMap<int32_t, int32_t> Map;
  for (int32_t Key : Set.Keys) Map.Add(Key, Key);
  for (auto _ : State) {
    int64_t Sum = 0;
    for (int32_t Key : Set.LookupOrder) Sum += *Map.Find(Key);
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void UnorderedMapFindInteger(benchmark::State& State) {
  const KeySet& Set = IntegerKeys(State.range(0));
  std::unordered_map<int32_t, int32_t> Map;
  for (int32_t Key : Set.Keys) Map[Key] = Key;
  for (auto _ : State) {
    int64_t Sum = 0;
    for (int32_t Key : Set.LookupOrder) Sum += Map.find(Key)->second;
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void HashMapAddInteger(benchmark::State& State) {
  const KeySet& Set = IntegerKeys(State.range(0));
  for (auto _ : State) {
    HashMap<int32_t, int32_t> Map;
    for (int32_t Key : Set.Keys) Map.Add(Key, Key);
    benchmark::DoNotOptimize(Map.GetCount());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void UnorderedMapAddInteger(benchmark::State& State) {
  const KeySet& Set = IntegerKeys(State.range(0));
  for (auto _ : State) {
    std::unordered_map<int32_t, int32_t> Map;
    for (int32_t Key : Set.Keys) Map.insert_or_assign(Key, Key);
    benchmark::DoNotOptimize(Map.size());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void HashMapFindName(benchmark::State& State) {
  HashMap<InternedName, int32_t> Map;
  for (const InternedName& Name : NameKeys(State.range(0))) Map.Add(Name, int32_t(Name.Index));
  const std::vector<InternedName> Queries = NamesInLookupOrder(State.range(0));
  for (auto _ : State) {
    int64_t Sum = 0;
    for (const InternedName& Query : Queries) Sum += *Map.Find(Query);
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void UnorderedMapFindName(benchmark::State& State) {
  std::unordered_map<InternedName, int32_t, NameHasher> Map;
  for (const InternedName& Name : NameKeys(State.range(0))) Map[Name] = int32_t(Name.Index);
  const std::vector<InternedName> Queries = NamesInLookupOrder(State.range(0));
  for (auto _ : State) {
    int64_t Sum = 0;
    for (const InternedName& Query : Queries) Sum += Map.find(Query)->second;
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void HashMapAddName(benchmark::State& State) {
  const std::vector<InternedName>& Names = NameKeys(State.range(0));
  for (auto _ : State) {
    HashMap<InternedName, int32_t> Map;
    for (const InternedName& Name : Names) Map.Add(Name, 1);
    benchmark::DoNotOptimize(Map.GetCount());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void UnorderedMapAddName(benchmark::State& State) {
  const std::vector<InternedName>& Names = NameKeys(State.range(0));
  for (auto _ : State) {
    std::unordered_map<InternedName, int32_t, NameHasher> Map;
    for (const InternedName& Name : Names) Map.insert_or_assign(Name, 1);
    benchmark::DoNotOptimize(Map.size());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void HashMapFindString(benchmark::State& State) {
  const std::vector<std::u16string>& Texts = TextKeys(State.range(0));
  HashMap<String, int32_t> Map;
  std::vector<String> Queries;
  for (const std::u16string& Text : Texts) Map.Add(String(Text.c_str()), int32_t(Text.size()));
  for (int32_t Key : IntegerKeys(State.range(0)).LookupOrder) Queries.emplace_back(KeyText(Key).c_str());
  for (auto _ : State) {
    int64_t Sum = 0;
    for (const String& Query : Queries) Sum += *Map.Find(Query);
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void UnorderedMapFindString(benchmark::State& State) {
  const std::vector<std::u16string>& Texts = TextKeys(State.range(0));
  std::unordered_map<std::u16string, int32_t> Map;
  std::vector<std::u16string> Queries;
  for (const std::u16string& Text : Texts) Map[Text] = int32_t(Text.size());
  for (int32_t Key : IntegerKeys(State.range(0)).LookupOrder) Queries.push_back(KeyText(Key));
  for (auto _ : State) {
    int64_t Sum = 0;
    for (const std::u16string& Query : Queries) Sum += Map.find(Query)->second;
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void HashMapAddString(benchmark::State& State) {
  const std::vector<std::u16string>& Texts = TextKeys(State.range(0));
  std::vector<String> Keys;
  for (const std::u16string& Text : Texts) Keys.emplace_back(Text.c_str());
  for (auto _ : State) {
    HashMap<String, int32_t> Map;
    for (const String& Key : Keys) Map.Add(Key, 1);
    benchmark::DoNotOptimize(Map.GetCount());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void UnorderedMapAddString(benchmark::State& State) {
  const std::vector<std::u16string>& Texts = TextKeys(State.range(0));
  for (auto _ : State) {
    std::unordered_map<std::u16string, int32_t> Map;
    for (const std::u16string& Key : Texts) Map.insert_or_assign(Key, 1);
    benchmark::DoNotOptimize(Map.size());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

}  // namespace

BENCHMARK(DynArrayAppend)->Arg(1000)->Arg(100000);
BENCHMARK(VectorAppend)->Arg(1000)->Arg(100000);
BENCHMARK(HashMapFindInteger)->Arg(1000)->Arg(100000);
BENCHMARK(UnorderedMapFindInteger)->Arg(1000)->Arg(100000);
BENCHMARK(HashMapAddInteger)->Arg(1000)->Arg(100000);
BENCHMARK(UnorderedMapAddInteger)->Arg(1000)->Arg(100000);
BENCHMARK(HashMapFindName)->Arg(1000)->Arg(100000);
BENCHMARK(UnorderedMapFindName)->Arg(1000)->Arg(100000);
BENCHMARK(HashMapAddName)->Arg(1000)->Arg(100000);
BENCHMARK(UnorderedMapAddName)->Arg(1000)->Arg(100000);
BENCHMARK(HashMapFindString)->Arg(1000)->Arg(100000);
BENCHMARK(UnorderedMapFindString)->Arg(1000)->Arg(100000);
BENCHMARK(HashMapAddString)->Arg(1000)->Arg(100000);
BENCHMARK(UnorderedMapAddString)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
