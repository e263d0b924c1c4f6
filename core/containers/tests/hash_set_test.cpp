#include "core/containers/hash_map.h"
#include "core/containers/id_keyed_map.h"
#include "core/containers/string.h"
#include "core/containers/tests/without_quantization.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

std::vector<int32_t> SetBits(const BitArray& Bits) {
  std::vector<int32_t> Result;
  for (BitIterator It(Bits); It; ++It) Result.push_back(It.GetIndex());
  return Result;
}

TEST(BitArrayStorage, EmptyKeepsSmallArraysInlineAndShrinksHeapOnes) {
  BitArray Inline;
  for (int i = 0; i < 100; ++i) Inline.Add(i % 3 == 0);
  Inline.Empty(100);
  EXPECT_TRUE(Inline.UsesInlineStorage());
  EXPECT_EQ(Inline.GetMaxBits(), 128);
  EXPECT_EQ(Inline.GetNumBits(), 0);

  BitArray Heap;
  Heap.Reserve(512);
  for (int i = 0; i < 512; ++i) Heap.Add(true);
  EXPECT_FALSE(Heap.UsesInlineStorage());
  Heap.Empty(100);
  EXPECT_TRUE(Heap.UsesInlineStorage());
  EXPECT_EQ(Heap.GetMaxBits(), 128);
  for (int i = 0; i < 128; ++i) Heap.Add(false);
  EXPECT_TRUE(SetBits(Heap).empty());  // no bit survives the move back inline

  BitArray Large;
  Large.Empty(1000);  // an expected count above the inline room: exactly rounded
  EXPECT_EQ(Large.GetMaxBits(), 1024);
}

TEST_F(WithoutQuantization, BitsGrowByTheArrayRuleInWords) {
  BitArray Bits;
  for (int i = 0; i < 128; ++i) Bits.Add(i == 127);
  EXPECT_EQ(Bits.GetMaxBits(), 128);
  Bits.Add(true);  // 5 words: 5 + 1 + 16 = 22 words
  EXPECT_EQ(Bits.GetMaxBits(), 22 * 32);
  EXPECT_EQ(SetBits(Bits), (std::vector<int32_t>{127, 128}));
}

TEST(BitIteration, VisitsSetBitsInOrderAcrossWords) {
  BitArray Bits;
  const std::vector<int32_t> Set = {0, 31, 32, 63, 64, 127, 128, 500, 703};
  for (int i = 0; i < 704; ++i) Bits.Add(false);
  for (int32_t i : Set) Bits.Set(i, true);
  EXPECT_EQ(SetBits(Bits), Set);
  Bits.Set(500, false);
  EXPECT_FALSE(Bits[500]);
  EXPECT_TRUE(Bits[703]);

  for (int32_t Count : {0, 1, 70}) {
    BitArray None;
    for (int i = 0; i < Count; ++i) None.Add(false);
    BitIterator It(None);
    EXPECT_FALSE(It);
    EXPECT_EQ(It.GetIndex(), Count);
  }
}

TEST(SparseArraySlots, FreedSlotsAreReusedLastFreedFirst) {
  SparseArray<int32_t> Array;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Array.Add(i * 10), i);
  Array.RemoveAt(3);
  Array.RemoveAt(5);
  EXPECT_EQ(Array.GetCount(), 6);
  EXPECT_EQ(Array.GetFirstFreeIndex(), 5);
  EXPECT_EQ(Array.Add(55), 5);
  EXPECT_EQ(Array.Add(33), 3);
  EXPECT_EQ(Array.Add(80), 8);  // no free slot left: append
  Array.RemoveAt(0, 2);
  EXPECT_EQ(Array.GetFirstFreeIndex(), 1);
  std::vector<int32_t> Seen;
  for (auto It = Array.begin(); It != Array.end(); ++It) Seen.push_back(It.GetIndex() * 1000 + *It);
  EXPECT_EQ(Seen, (std::vector<int32_t>{2020, 3033, 4040, 5055, 6060, 7070, 8080}));

  SparseArray<int32_t> Copy(Array);  // holes and free list come along
  EXPECT_EQ(Copy.Add(-1), 1);
  EXPECT_EQ(Copy.Add(-2), 0);
  EXPECT_EQ(Copy[5], 55);
  Array.Empty();
  EXPECT_EQ(Array.GetCount(), 0);
  EXPECT_EQ(Array.GetMaxIndex(), 0);
  EXPECT_EQ(Array.Add(1), 0);
}

// A value type that must not be moved as bytes and counts its live objects.
struct Tracked {
  static inline int Live = 0;
  static inline int Broken = 0;
  Tracked* Self;
  int Value;
  explicit Tracked(int V = 0) : Self(this), Value(V) { ++Live; }
  Tracked(const Tracked& Other) : Self(this), Value(Other.Value) { ++Live; }
  Tracked(Tracked&& Other) noexcept : Self(this), Value(Other.Value) { ++Live; }
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() {
    if (Self != this) ++Broken;
    --Live;
  }
};

TEST(SparseArraySlots, NonRelocatableElementsSurviveGrowthAndCopies) {
  Tracked::Live = Tracked::Broken = 0;
  {
    SparseArray<Tracked> Array;
    for (int i = 0; i < 200; ++i) Array.Emplace(i);
    for (int i = 0; i < 200; i += 3) Array.RemoveAt(i);
    for (int i = 0; i < 100; ++i) Array.Emplace(1000 + i);
    SparseArray<Tracked> Copy(Array);
    int Sum = 0, CopySum = 0;
    for (const Tracked& T : Array) Sum += T.Value;
    for (const Tracked& T : Copy) CopySum += T.Value;
    EXPECT_EQ(Sum, CopySum);
    EXPECT_EQ(Copy.GetCount(), Array.GetCount());
    SparseArray<Tracked> Moved(std::move(Copy));
    EXPECT_EQ(Moved.GetCount(), Array.GetCount());
  }
  EXPECT_EQ(Tracked::Broken, 0);
  EXPECT_EQ(Tracked::Live, 0);
}

TEST(HashSetBuckets, WantedCountFollowsTheTable) {
  const std::pair<int32_t, int32_t> Cases[] = {{0, 1},   {1, 1},   {3, 1},   {4, 16},   {16, 16},
                                               {17, 16}, {18, 32}, {50, 64}, {49, 32}, {1000, 512}};
  for (const auto& [Count, Buckets] : Cases) {
    EXPECT_EQ(HashSet<int32_t>::WantedBucketCount(Count), Buckets) << "n=" << Count;
  }
}

TEST(HashSetBuckets, AddingGrowsTheBucketsAndEmptyingMayShrinkThem) {
  HashSet<int32_t> Set;
  EXPECT_EQ(Set.GetBucketCount(), 0);
  std::vector<int32_t> Seen;
  for (int i = 0; i < 100; ++i) {
    Set.Add(i);
    if (Seen.empty() || Seen.back() != Set.GetBucketCount()) Seen.push_back(Set.GetBucketCount());
  }
  EXPECT_EQ(Seen, (std::vector<int32_t>{1, 16, 32, 64}));
  for (int i = 0; i < 95; ++i) Set.Remove(i);
  EXPECT_EQ(Set.GetBucketCount(), 64);  // removal never rehashes
  for (int i = 95; i < 100; ++i) EXPECT_TRUE(Set.Contains(i)) << i;
  Set.Empty(10);
  EXPECT_EQ(Set.GetBucketCount(), 16);
  EXPECT_EQ(Set.GetCount(), 0);
  EXPECT_FALSE(Set.Contains(97));
  Set.Empty();  // nothing expected: the buckets stay, emptied
  EXPECT_EQ(Set.GetBucketCount(), 16);
  EXPECT_EQ(Set.Add(5), 0);
  EXPECT_TRUE(Set.Contains(5));
}

TEST(HashSetKeys, AnEqualStringKeyReplacesInTheExistingSlot) {
  HashSet<String> Names;
  bool Present = true;
  EXPECT_EQ(Names.Add(String(u"Alpha"), &Present), 0);
  EXPECT_FALSE(Present);
  EXPECT_EQ(Names.GetBucketCount(), 1);  // one element: one inline bucket
  Names.Add(String(u"Beta"));
  Names.Add(String(u"Gamma"));
  EXPECT_EQ(Names.Add(String(u"Beta"), &Present), 1);
  EXPECT_TRUE(Present);
  EXPECT_EQ(Names.GetCount(), 3);
  EXPECT_EQ(Names.Add(String(u"Delta")), 3);  // the repeated key took no slot
  EXPECT_EQ(Names.GetBucketCount(), 16);       // the 4th live element
  EXPECT_TRUE(Names.Contains(String(u"Gamma")));
  EXPECT_FALSE(Names.Contains(String(u"gamma")));  // keys compare by the host's text comparison
}

TEST(HashMapValues, ReplacingDestroysTheOldValueAndKeepsTheSlot) {
  Tracked::Live = Tracked::Broken = 0;
  {
    HashMap<String, Tracked> Map;
    Map.Add(u"one", Tracked(1));
    const int32_t Slot = Map.FindIndex(u"one");
    bool Present = false;
    Map.Add(u"one", Tracked(11), &Present);
    EXPECT_TRUE(Present);
    EXPECT_EQ(Map.FindIndex(u"one"), Slot);
    EXPECT_EQ(Map.Find(u"one")->Value, 11);
    EXPECT_EQ(Map.GetCount(), 1);
    EXPECT_EQ(Tracked::Live, 1);
    for (int i = 0; i < 300; ++i) {
      String Key(u"key");
      Key.AppendChar(char16_t(u'A' + i % 26)).AppendChar(char16_t(u'A' + i / 26));
      Map.Add(Key, Tracked(i));
    }
    EXPECT_EQ(Map.GetCount(), 301);
    EXPECT_EQ(Map.Find(u"keyBA")->Value, 1);
    Map.FindOrAdd(u"fresh").Value = 7;
    EXPECT_EQ(Map.Find(u"fresh")->Value, 7);
    EXPECT_EQ(Map.Remove(u"keyBA"), 1);
    EXPECT_EQ(Map.Remove(u"keyBA"), 0);
    EXPECT_EQ(Map.Find(u"keyBA"), nullptr);
  }
  EXPECT_EQ(Tracked::Broken, 0);
  EXPECT_EQ(Tracked::Live, 0);
}

// An addition that copies a key or value of the map itself while the slots
// move to a larger block must copy it before they move (a sanitizer build
// reports the read of the old block otherwise).
TEST(HashMapValues, AddingCopiesOfItsOwnElementsWhileGrowing) {
  HashMap<String, String> Map;
  Map.Add(String(u"first"), String(u"the first value"));
  for (int i = 0; i < 300; ++i) {
    String Key(u"key");
    Key.AppendChar(char16_t(u'A' + i % 26)).AppendChar(char16_t(u'A' + i / 26));
    Map.Add(Key, Map.GetPair(0).Value);
    Map.FindOrAdd(Map.GetPair(0).Key);  // present: nothing is added
  }
  ASSERT_EQ(Map.GetCount(), 301);
  for (const auto& Pair : Map) ASSERT_EQ(Pair.Value, u"the first value");
  HashSet<String> Set;
  Set.Add(String(u"seed"));
  for (int i = 0; i < 100; ++i) {
    String Longer(Set[i]);
    Longer.AppendChar(u'x');
    Set.Add(Longer);
    Set.Add(Set[i]);  // already present: replaced in place
  }
  EXPECT_EQ(Set.GetCount(), 101);
  EXPECT_TRUE(Set.Contains(String(u"seedxx")));
}

// Keys that all hash alike share one chain, so every look-up compares the
// whole chain and the order of the comparisons is the order of the chain.
struct ChainOrderKeyFuncs {
  using KeyType = int32_t;
  static inline std::vector<int32_t>* Compared = nullptr;
  static const int32_t& GetSetKey(const int32_t& Element) { return Element; }
  static bool Matches(const int32_t& A, const int32_t& B) {
    Compared->push_back(A);
    return A == B;
  }
  static uint32_t HashKey(const int32_t&) { return 7; }
};

TEST(HashSetChains, NewElementsGoFirstAndARehashOrdersByDescendingSlot) {
  std::vector<int32_t> Compared;
  ChainOrderKeyFuncs::Compared = &Compared;
  HashSet<int32_t, ChainOrderKeyFuncs> Set;
  const auto ChainOf = [&] {
    Compared.clear();
    EXPECT_EQ(Set.FindIndex(-1), -1);
    return Compared;
  };
  Set.Add(0);  // the only element: no key is compared, one inline bucket
  EXPECT_TRUE(Compared.empty());
  EXPECT_EQ(Set.GetBucketCount(), 1);
  for (int32_t Key = 1; Key < 6; ++Key) Set.Add(Key * 10);
  // Slots 0..3 were relinked by the rehash at the 4th element, 4 and 5 added
  // at the head afterwards.
  EXPECT_EQ(ChainOf(), (std::vector<int32_t>{50, 40, 30, 20, 10, 0}));
  Set.Remove(30);  // a middle link
  Set.Remove(50);  // the head
  EXPECT_EQ(ChainOf(), (std::vector<int32_t>{40, 20, 10, 0}));
  EXPECT_EQ(Set.Add(60), 5);  // the last freed slot, at the head
  EXPECT_EQ(Set.Add(70), 3);
  EXPECT_EQ(ChainOf(), (std::vector<int32_t>{70, 60, 40, 20, 10, 0}));
  // Growing to 18 live elements rebuilds 32 buckets: highest slot first.
  for (int32_t Key = 8; Key < 20; ++Key) Set.Add(Key * 10);
  EXPECT_EQ(Set.GetBucketCount(), 32);
  std::vector<int32_t> BySlot;
  for (int32_t Slot = 17; Slot >= 0; --Slot) BySlot.push_back(Set[Slot]);
  EXPECT_EQ(ChainOf(), BySlot);
  // Replacing an equal key keeps its slot and its place in the chain.
  bool Present = false;
  EXPECT_EQ(Set.Add(60, &Present), 5);
  EXPECT_TRUE(Present);
  EXPECT_EQ(ChainOf(), BySlot);
  ChainOrderKeyFuncs::Compared = nullptr;
}

// A key type of another area: its hash lives next to it and is found by
// argument-dependent lookup.
struct GridKey {
  int32_t X, Y;
  friend bool operator==(const GridKey&, const GridKey&) = default;
  friend uint32_t GetKeyHash(const GridKey& Key) { return HashCombine(uint32_t(Key.X), uint32_t(Key.Y)); }
};

TEST(HashMapKeys, PointerIntegerAndCustomKeys) {
  int Objects[8];
  HashMap<const int*, int32_t> ByPointer;
  for (int i = 0; i < 8; ++i) ByPointer.Add(&Objects[i], i);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(*ByPointer.Find(&Objects[i]), i);
  EXPECT_EQ(ByPointer.Find(nullptr), nullptr);

  HashMap<GridKey, int32_t> ByCell;
  for (int32_t X = 0; X < 20; ++X) {
    for (int32_t Y = 0; Y < 20; ++Y) ByCell.Add(GridKey{X, Y}, X * 100 + Y);
  }
  EXPECT_EQ(*ByCell.Find(GridKey{13, 7}), 1307);
  EXPECT_EQ(ByCell.Find(GridKey{20, 0}), nullptr);
}

// Applies Steps random operations (add, find-or-add, remove, find) with keys
// from NextKey to Map and to the standard map Model, checking each result
// and the count on the way.
template <typename K, typename KeySource>
void RunAgainstModel(HashMap<K, int32_t>& Map, std::unordered_map<K, int32_t>& Model, std::mt19937& Random,
                     int Steps, KeySource NextKey) {
  for (int Step = 0; Step < Steps; ++Step) {
    const K Key = NextKey(Random);
    const int32_t Value = int32_t(Random());
    switch (Random() % 4) {
      case 0:
        Map.Add(Key, Value);
        Model[Key] = Value;
        break;
      case 1:  // value-initialised when absent, the stored value when present
        Map.FindOrAdd(Key) ^= Value;
        Model[Key] ^= Value;
        break;
      case 2:
        ASSERT_EQ(Map.Remove(Key), int32_t(Model.erase(Key))) << Step;
        break;
      default: {
        const int32_t* Found = Map.Find(Key);
        const auto It = Model.find(Key);
        ASSERT_EQ(Found != nullptr, It != Model.end()) << Step;
        if (Found) {
          ASSERT_EQ(*Found, It->second) << Step;
        }
      }
    }
    ASSERT_EQ(Map.GetCount(), int32_t(Model.size())) << Step;
  }
}

TEST(HashMapModel, MatchesTheStandardMapUnderRandomOperations) {
  // Keys that share their low bits crowd into few chains.
  std::mt19937 Random(1234);
  HashMap<int32_t, int32_t> Map;
  std::unordered_map<int32_t, int32_t> Model;
  ASSERT_NO_FATAL_FAILURE(
      RunAgainstModel(Map, Model, Random, 20000, [](std::mt19937& R) { return int32_t(R() % 600) * 1024; }));
  HashMap<int32_t, int32_t> Copy(Map);
  HashMap<int32_t, int32_t> Moved(std::move(Map));
  int32_t Visited = 0;
  for (const auto& Pair : Copy) {
    ASSERT_EQ(Model.at(Pair.Key), Pair.Value);
    ASSERT_EQ(*Moved.Find(Pair.Key), Pair.Value);
    ++Visited;
  }
  EXPECT_EQ(Visited, int32_t(Model.size()));
}

TEST(HashMapModel, LargeTablesWithSharedHashesMatchTheStandardMap) {
  // 64-bit keys hash as high * 23 + low: keys {a, 23 * b} share their full
  // hash whenever a + b agrees, so chains hold equal hashes with different
  // keys, and unrelated random keys give heads whose hashes differ. The table
  // stays large (thousands of buckets), as look-ups of big tables walk their
  // chains differently from small ones.
  std::mt19937_64 RandomKeys(99);
  std::vector<int64_t> Pool;
  for (int64_t A = 0; A < 8; ++A) {
    for (int64_t B = 0; B < 1500; ++B) Pool.push_back(A << 32 | (23 * B));
  }
  for (int i = 0; i < 12000; ++i) Pool.push_back(int64_t(RandomKeys()));
  HashMap<int64_t, int32_t> Map;
  std::unordered_map<int64_t, int32_t> Model;
  for (int64_t Key : Pool) {
    Map.Add(Key, int32_t(Key));
    Model[Key] = int32_t(Key);
  }
  ASSERT_GE(Map.GetBucketCount(), 8192);
  std::mt19937 Random(99);
  ASSERT_NO_FATAL_FAILURE(
      RunAgainstModel(Map, Model, Random, 100000, [&](std::mt19937& R) { return Pool[R() % Pool.size()]; }));
  // Copies carry the whole bucket block, the tags beside the heads included.
  HashMap<int64_t, int32_t> Copy(Map);
  HashMap<int64_t, int32_t> Assigned;
  Assigned.Add(int64_t(1), 1);
  Assigned = Map;
  for (const HashMap<int64_t, int32_t>* Table : {&Map, &Copy, &Assigned}) {
    ASSERT_EQ(Table->GetCount(), int32_t(Model.size()));
    for (const auto& [Key, Value] : Model) ASSERT_EQ(*Table->Find(Key), Value);
  }
}

}  // namespace

namespace {

std::multiset<int32_t> ValuesOf(const HashMultiMap<int32_t, int32_t>& Map, int32_t Key) {
  std::multiset<int32_t> Out;
  Map.ForEachValue(Key, [&Out](int32_t V) { Out.insert(V); });
  return Out;
}

TEST(HashMultiMapValues, AddKeepsEveryPairAndAddUniqueFindsTheExactOne) {
  HashMultiMap<int32_t, int32_t> Map;
  Map.Add(5, 3);
  Map.Add(5, 7);
  Map.Add(6, 7);
  int32_t& Stored = Map.AddUnique(5, 7);
  EXPECT_EQ(Stored, 7);
  EXPECT_EQ(Map.GetCount(), 3) << "(5, 7) is present: nothing added";
  Stored = 8;  // the reference is the stored value
  EXPECT_EQ(ValuesOf(Map, 5), (std::multiset<int32_t>{3, 8}));
  Map.AddUnique(5, 9);
  EXPECT_EQ(Map.CountValues(5), 3);
  Map.Add(5, 3);  // a second equal pair
  DynArray<int32_t> Found;
  EXPECT_EQ(Map.MultiFind(5, Found), 4);
  EXPECT_EQ(Map.Remove(5), 4);
  EXPECT_FALSE(Map.Contains(5));
  EXPECT_EQ(ValuesOf(Map, 6), (std::multiset<int32_t>{7}));
}

TEST(HashMultiMapModel, MatchesTheStandardMultimapInSmallAndLargeTables) {
  for (const int32_t KeyRange : {3, 50, 5000}) {
    std::mt19937 Random{uint32_t(KeyRange)};
    HashMultiMap<int32_t, int32_t> Map;
    std::unordered_multimap<int32_t, int32_t> Model;
    for (int32_t Step = 0; Step < 40000; ++Step) {
      const int32_t Key = int32_t(Random() % uint32_t(KeyRange)) * 16;  // keys of one bucket share low bits
      const int32_t Value = int32_t(Random() % 8u);
      switch (Random() % 8u) {
        case 0: {
          const auto Range = Model.equal_range(Key);
          ASSERT_EQ(Map.Remove(Key), int32_t(std::distance(Range.first, Range.second)));
          Model.erase(Key);
          break;
        }
        case 1:
        case 2: {
          bool Present = false;
          const auto Range = Model.equal_range(Key);
          for (auto It = Range.first; It != Range.second; ++It) Present |= It->second == Value;
          ASSERT_EQ(Map.AddUnique(Key, Value), Value);
          if (!Present) Model.emplace(Key, Value);
          break;
        }
        default:
          Map.Add(Key, Value);
          Model.emplace(Key, Value);
      }
      if (Step % 997 == 0) {
        ASSERT_EQ(Map.GetCount(), int32_t(Model.size()));
        for (int32_t K = 0; K < KeyRange; K += 7) {
          std::multiset<int32_t> Expected;
          const auto Range = Model.equal_range(K * 16);
          for (auto It = Range.first; It != Range.second; ++It) Expected.insert(It->second);
          ASSERT_EQ(ValuesOf(Map, K * 16), Expected) << "key " << K * 16;
        }
      }
    }
  }
}

struct Owned {
  explicit Owned(int* InDestroyed) : Destroyed(InDestroyed) {}
  ~Owned() { ++*Destroyed; }
  int* Destroyed;
};

TEST(IdKeyedOwnerMap, KeysHashByTheirThreeWordsAndAReplacedOwnerIsDestroyed) {
  EXPECT_EQ(GetKeyHash(IdKey{1, 2, 4}), (~2u) ^ 4u ^ 1u);
  int Destroyed = 0;  // outlives the map, whose owners count into it
  IdKeyedOwnerMap<Owned> Map;
  auto First = std::make_unique<Owned>(&Destroyed);
  Owned* FirstRaw = First.get();
  std::unique_ptr<Owned>* Stored = AddIdKeySlot32(Map, IdKey{1, 2, 3}, First);
  EXPECT_EQ(First, nullptr) << "the caller's pointer is set to null";
  EXPECT_EQ(Stored->get(), FirstRaw);
  auto Second = std::make_unique<Owned>(&Destroyed);
  AddIdKeySlot32(Map, IdKey{1, 2, 3}, Second);
  EXPECT_EQ(Destroyed, 1) << "the old owner is released when its key is added again";
  EXPECT_EQ(Map.GetCount(), 1);
  AddIdKeySlot32(Map, IdKey{1, 2, 4}, Second);
  EXPECT_EQ(Map.GetCount(), 2) << "a null owner under a new key still adds";
}

}  // namespace
