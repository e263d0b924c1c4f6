// The container operations that other parts of the program name one by one,
// checked as instances of the shared templates.
#include <gtest/gtest.h>

#include <string>

#include "core/containers/bit_array.h"
#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/hash_set.h"
#include "core/containers/sparse_array.h"
#include "core/containers/string.h"
#include "without_quantization.h"

namespace {

// AddUnique returns the index of the match or of the new element. With [5, 7, 5], 5 gives 0
// although slot 2 matches too, and 9 is appended at 3, the old count.
TEST(ContainerInstances, AddUniqueFindsTheFirstEqualOrAppends) {
  DynArray<int32_t> Values{5, 7, 5};
  EXPECT_EQ(Values.AddUnique(5), 0);
  EXPECT_EQ(Values.AddUnique(7), 1);
  EXPECT_EQ(Values.GetCount(), 3);
  EXPECT_EQ(Values.AddUnique(9), 3);
  EXPECT_EQ(Values, (DynArray<int32_t>{5, 7, 5, 9}));
  int A = 0, B = 0;
  DynArray<void*> Pointers{&A, &A};
  EXPECT_EQ(Pointers.AddUnique(&A), 0);
  EXPECT_EQ(Pointers.AddUnique(&B), 2);
  // The pointer form: the first of the two equal entries, nothing appended.
  EXPECT_EQ(Pointers.AddUniquePointer(&A), 0);
  EXPECT_EQ(Pointers.GetCount(), 3);
}

TEST(ContainerInstances, RemoveAllKeepsTheOrderAndTheCapacity) {
  struct Case {
    DynArray<int32_t> Input;
    int32_t Value;
    DynArray<int32_t> Expected;
  };
  const Case Cases[] = {
      {{1, 2, 1, 3, 1}, 1, {2, 3}},
      {{1, 1, 1}, 1, {}},
      {{4, 5, 6}, 1, {4, 5, 6}},
      {{}, 1, {}},
      {{2, 2, 3, 3, 2, 4, 4, 2}, 2, {3, 3, 4, 4}},
  };
  for (const Case& C : Cases) {
    DynArray<int32_t> Array = C.Input;
    // The capacity is read from the copy that is changed, not from the input, because copying need
    // not keep the input's capacity.
    const int32_t Capacity = Array.GetCapacity();
    EXPECT_EQ(Array.RemoveAll(C.Value), C.Input.GetCount() - C.Expected.GetCount());
    EXPECT_EQ(Array, C.Expected);
    EXPECT_EQ(Array.GetCapacity(), Capacity);
  }
  // The value may be an element of the array itself.
  DynArray<int32_t> Self{7, 1, 7, 2};
  // The argument refers to slot 0, which compaction overwrites with 1. The value must therefore be
  // compared as it was at the call: both 7s go, which leaves [1, 2].
  EXPECT_EQ(Self.RemoveAll(Self[0]), 2);
  EXPECT_EQ(Self, (DynArray<int32_t>{1, 2}));
  // Pointer arrays, null included: [A, B, A, A, C] without A is [B, C].
  int A = 0, B = 0, C = 0, D = 0;
  DynArray<int*> Pointers{&A, &B, &A, &A, &C};
  const int32_t PointerCapacity = Pointers.GetCapacity();
  EXPECT_EQ(Pointers.RemoveAll(&D), 0);
  EXPECT_EQ(Pointers, (DynArray<int*>{&A, &B, &A, &A, &C}));
  EXPECT_EQ(Pointers.RemoveAll(&A), 3);
  EXPECT_EQ(Pointers, (DynArray<int*>{&B, &C}));
  EXPECT_EQ(Pointers.GetCapacity(), PointerCapacity);
  DynArray<int*> WithNull{nullptr, &B, nullptr};
  EXPECT_EQ(WithNull.RemoveAll(nullptr), 2);
  EXPECT_EQ(WithNull, (DynArray<int*>{&B}));
  // Elements that must be moved one by one.
  DynArray<std::string> Words{"a", "long enough to live on the heap", "a", "b", "a"};
  EXPECT_EQ(Words.RemoveAll(std::string("a")), 3);
  EXPECT_EQ(Words, (DynArray<std::string>{"long enough to live on the heap", "b"}));
}

// Split returns whether the separator was found and writes the parts through the two pointers; a
// null pointer means that part is not wanted. The first match counts, so "key=value=more" gives
// "key" and "value=more".
TEST(ContainerInstances, StringSplitTakesTheTextAroundTheFirstSeparator) {
  String Left(u"old"), Right(u"old");
  EXPECT_TRUE(String(u"key=value=more").Split(String(u"="), &Left, &Right));
  EXPECT_EQ(Left, u"key");
  EXPECT_EQ(Right, u"value=more");
  EXPECT_TRUE(String(u"a::b").Split(String(u"::"), nullptr, &Right));
  EXPECT_EQ(Right, u"b");
  EXPECT_TRUE(String(u"=x").Split(String(u"="), &Left, nullptr));
  EXPECT_TRUE(Left.IsEmpty());
  Left = u"kept";
  EXPECT_FALSE(String(u"novalue").Split(String(u"="), &Left, &Right));
  EXPECT_EQ(Left, u"kept");
  EXPECT_FALSE(String(u"abc").Split(String(), &Left, &Right));
  String Self(u"head/tail");
  // The left output is the string being split. Right has to come out as "tail" even though writing
  // Left replaces the text it is cut from.
  EXPECT_TRUE(Self.Split(String(u"/"), &Self, &Right));
  EXPECT_EQ(Self, u"head");
  EXPECT_EQ(Right, u"tail");
}

TEST(ContainerInstances, BitArrayResetClearsTheBitsAndKeepsTheWords) {
  BitArray Bits;
  // 300 bits need ten 32-bit words, more than the inline room, so the reset is tested on a heap
  // block. Bits 0, 3, 6 up to 297 are set and must not show through later.
  for (int32_t I = 0; I < 300; ++I) Bits.Add(I % 3 == 0);
  const int32_t MaxBits = Bits.GetMaxBits();
  ASSERT_FALSE(Bits.UsesInlineStorage());
  Bits.Reset();
  EXPECT_EQ(Bits.GetNumBits(), 0);
  EXPECT_EQ(Bits.GetMaxBits(), MaxBits);
  EXPECT_FALSE(Bits.UsesInlineStorage());
  for (int32_t I = 0; I < 300; ++I) Bits.Add(false);
  for (int32_t I = 0; I < 300; ++I) EXPECT_FALSE(Bits[I]);
}

TEST(ContainerInstances, AnEmptySparseArraysIteratorStartsAtTheEnd) {
  SparseArray<int32_t> Empty;
  EXPECT_TRUE(Empty.begin() == std::default_sentinel);
  SparseArray<DynArray<int32_t>> Owning;
  for (int32_t I = 0; I < 5; ++I) Owning.Emplace(DynArray<int32_t>{I, I, I});
  Owning.RemoveAt(1);
  int32_t Visited = 0;
  for (auto It = Owning.begin(); !(It == std::default_sentinel); ++It) ++Visited;
  EXPECT_EQ(Visited, 4);
  Owning.Reset();  // every element's block freed, the slots kept
  EXPECT_EQ(Owning.GetCount(), 0);
  EXPECT_EQ(Owning.GetMaxIndex(), 0);
  EXPECT_EQ(Owning.GetNumFreeIndices(), 0);
  EXPECT_TRUE(Owning.begin() == std::default_sentinel);
  // With the free list cleared, the next element takes slot 0 and not slot 1, the hole from before
  // the reset.
  EXPECT_EQ(Owning.Emplace(DynArray<int32_t>{9}), 0);
}

TEST(ContainerInstances, PointerKeyedLookupAndReset) {
  HashMap<const void*, void*> Map;
  int Keys[8];
  EXPECT_EQ(Map.FindIndex(&Keys[0]), -1);  // an empty set
  for (int& Key : Keys) Map.Add(&Key, static_cast<void*>(&Key + 1));
  bool Existed = false;
  Map.Add(&Keys[3], nullptr, &Existed);  // replaces in place
  EXPECT_TRUE(Existed);
  EXPECT_EQ(Map.GetCount(), 8);
  // Find returns a pointer to the value, so a stored null is read through it, while an absent key
  // gives a null result from Find itself, as below.
  EXPECT_EQ(*Map.Find(&Keys[3]), nullptr);
  const int32_t Index = Map.FindIndex(&Keys[5]);
  ASSERT_GE(Index, 0);
  Map.RemoveAt(Index);
  EXPECT_EQ(Map.Find(&Keys[5]), nullptr);
  EXPECT_NE(Map.Find(&Keys[6]), nullptr);
  const int32_t Buckets = Map.GetBucketCount();
  HashMap<int32_t, DynArray<void*>> Lists;  // the name -> list shape: values own blocks
  for (int32_t I = 0; I < 20; ++I) Lists.FindOrAdd(I).Add(&Keys[0]);
  const int32_t ListBuckets = Lists.GetBucketCount();
  EXPECT_EQ(Lists.Remove(3), 1);
  EXPECT_EQ(Lists.Remove(3), 0);
  Lists.Reset();
  EXPECT_EQ(Lists.GetCount(), 0);
  EXPECT_EQ(Lists.GetBucketCount(), ListBuckets);  // storage kept
  EXPECT_EQ(Lists.Find(4), nullptr);
  // Key 4 had a list before the reset. Count 1 shows that it starts from a fresh list rather than
  // from the old contents.
  Lists.FindOrAdd(4).Add(nullptr);
  EXPECT_EQ(Lists.Find(4)->GetCount(), 1);
  Map.Reset();
  EXPECT_EQ(Map.GetBucketCount(), Buckets);
  EXPECT_EQ(Map.Find(&Keys[0]), nullptr);
}

// A record that carries its own key; lookups such as Find(42) take the bare integer. Payload[0]
// tells which version of a record is stored.
struct KeyedRecord {
  int32_t Key;
  int32_t Payload[9];
};

TEST(ContainerInstances, IntKeyedSetsHashTheKeyAsItself) {
  // The hash is the key converted to unsigned, which wraps modulo 2^32: -7 becomes 4294967289.
  EXPECT_EQ(IntKeyFuncs<KeyedRecord>::HashKey(-7), uint32_t(-7));
  IntKeyedSet<KeyedRecord> Set;
  const int32_t First = Set.Emplace(KeyedRecord{42, {1}});
  Set.Emplace(KeyedRecord{7, {2}});
  bool Existed = false;
  // Key 42 is present, so its record is overwritten in its slot: the index stays First, the count
  // stays 2 and the payload goes from 1 to 3.
  EXPECT_EQ(Set.AddOrReplace(&Existed, KeyedRecord{42, {3}}), First);
  EXPECT_TRUE(Existed);
  EXPECT_EQ(Set.GetCount(), 2);
  EXPECT_EQ(Set.Find(42)->Payload[0], 3);
  Set.Empty();
  EXPECT_EQ(Set.GetCount(), 0);
  EXPECT_EQ(Set.Find(7), nullptr);
}

// The heap capacities follow count + 3 * count / 8 + 16 in integer arithmetic: 2 elements give 2 +
// 0 + 16 = 18, and 25 give 25 + 9 + 16 = 50. Filling the inline room exactly does not leave it;
// one more element does.
TEST_F(WithoutQuantization, InlinePointerArraysMoveToTheHeapPastTheirRoom) {
  DynArray<void*, 1> One;
  One.Add(nullptr);
  EXPECT_TRUE(One.UsesInlineStorage());
  EXPECT_EQ(One.GetCapacity(), 1);
  One.Add(&One);
  EXPECT_FALSE(One.UsesInlineStorage());
  EXPECT_EQ(One.GetCapacity(), 2 + 0 + 16);
  EXPECT_EQ(One[1], &One);
  DynArray<void*, 24> TwentyFour;
  for (int32_t I = 0; I < 24; ++I) TwentyFour.Add(nullptr);
  EXPECT_TRUE(TwentyFour.UsesInlineStorage());
  TwentyFour.Add(nullptr);
  EXPECT_EQ(TwentyFour.GetCapacity(), 25 + 9 + 16);
  // Exact capacities of the 28- and 160-byte element sizes.
  struct Elem28 {
    char Bytes[28];
  };
  struct Elem160 {
    char Bytes[160];
  };
  DynArray<Elem28> A;
  A.SetCapacityElem(3);
  EXPECT_EQ(A.GetCapacity(), 3);
  A.SetCapacityElem(0);
  EXPECT_EQ(A.GetCapacity(), 0);
  DynArray<Elem160> B;
  B.GrowElem(1);
  EXPECT_EQ(B.GetCapacity(), 4);  // no storage yet and at most 4: 4
}

// Counts destructor runs through a pointer that copies share, so the int must outlive them. The
// declared copy constructor suppresses the implicit move, so a move copies as well and its source
// still counts when destroyed.
struct DestroyCounter {
  int* Destroyed;
  explicit DestroyCounter(int* Destroyed) : Destroyed(Destroyed) {}
  DestroyCounter(const DestroyCounter& Other) = default;
  ~DestroyCounter() { ++*Destroyed; }
  void operator()() const {}
};

TEST(ContainerInstances, BoundFunctionDestroyAndDelegateAppendAreTheLandedOperations) {
  BoundFunction<void()> Empty;
  Empty.Destroy();  // nothing held: no destroy operation, nothing freed
  EXPECT_FALSE(Empty.IsBound());
  int Destroyed = 0;
  {
    BoundFunction<void()> Held = BoundFunction<void()>::CreateLambda(DestroyCounter(&Destroyed));
    Destroyed = 0;  // the temporaries of construction
    ASSERT_TRUE(Held.IsBound());
    // The destroy must also clear the storage pointer and the units. Otherwise the destructor at
    // the end of this block would destroy the functor a second time.
    Held.DestroyB();
    EXPECT_EQ(Destroyed, 1);
    EXPECT_EQ(Held.GetStorageUnits(), 0);
    EXPECT_EQ(Held.GetStorage(), nullptr);
  }
  EXPECT_EQ(Destroyed, 1);  // nothing left for the destructor

  MulticastDelegate<> Delegate;
  int Calls = 0;
  BoundFunction<void()> Function = BoundFunction<void()>::CreateLambda([&] { ++Calls; });
  // The handle is read before the move, because Function gives up its binding to the delegate.
  const uint64_t Expected = Function.GetHandle();
  EXPECT_EQ(Delegate.AddBoundFunction(std::move(Function)), Expected);
  EXPECT_NE(Expected, 0u);
  EXPECT_EQ(Delegate.AddBoundFunction(BoundFunction<void()>()), 0u);
  Delegate.Broadcast();
  EXPECT_EQ(Calls, 1);
}

}  // namespace

namespace {

TEST(ContainerInstances, MapEqualityNeedsTheSameCountAndEveryKeyWithAnEqualValue) {
  HashMap<int32_t, float> A;
  HashMap<int32_t, float> B;
  EXPECT_TRUE(A.Equals(B));  // two empty maps
  A.Add(1, 0.5f);
  A.Add(2, 1.5f);
  B.Add(2, 1.5f);
  EXPECT_FALSE(A.Equals(B));  // sizes differ
  B.Add(1, 0.5f);
  EXPECT_TRUE(A.Equals(B));  // insertion order does not count
  B.Add(1, 0.75f);
  EXPECT_FALSE(A.Equals(B));  // same keys, one value differs
  B.Remove(1);
  // B now has keys 2 and 3. Equal counts alone would pass, so key 1 of A has to be looked up in B.
  B.Add(3, 0.5f);
  EXPECT_FALSE(A.Equals(B));  // same count, a key missing
  // A value comparison of the caller's choice.
  HashMap<int32_t, float> Close;
  Close.Add(1, 0.5001f);
  Close.Add(2, 1.5f);
  // The predicate accepts a difference below 0.001 in either direction: 0.5 and 0.5001 differ by
  // 0.0001.
  EXPECT_TRUE(A.EqualsWith(Close, [](float X, float Y) { return X - Y < 1e-3f && Y - X < 1e-3f; }));
}

TEST(ContainerInstances, SubsetTestOfSets) {
  HashSet<int32_t> A;
  HashSet<int32_t> B;
  EXPECT_TRUE(A.ContainsAll(B));
  A.Add(4);
  A.Add(9);
  EXPECT_TRUE(A.ContainsAll(B));  // the empty set is in every set
  B.Add(9);
  EXPECT_TRUE(A.ContainsAll(B));
  EXPECT_FALSE(B.ContainsAll(A));  // fewer elements
  // Both sets now have two elements, so the count cannot decide; 5 is missing from {4, 9}.
  B.Add(5);
  EXPECT_FALSE(A.ContainsAll(B));
}

// AddRange returns the index of the first appended bit, which is the old bit count. A count of
// zero or less appends nothing and still returns that number.
TEST(ContainerInstances, BitArrayAddRangeAppendsCountBitsOfOneValue) {
  BitArray Bits;
  Bits.Add(true);
  EXPECT_EQ(Bits.AddRange(true, 0), 1);
  EXPECT_EQ(Bits.AddRange(false, -3), 1);
  EXPECT_EQ(Bits.GetNumBits(), 1);
  // Bits 1 to 40 are set, across the edge between bits 31 and 32. The three cleared bits then take
  // 41 to 43, which makes 44 in total.
  EXPECT_EQ(Bits.AddRange(true, 40), 1);  // crosses a word
  EXPECT_EQ(Bits.AddRange(false, 3), 41);
  ASSERT_EQ(Bits.GetNumBits(), 44);
  for (int32_t Index = 0; Index < 41; ++Index) EXPECT_TRUE(Bits[Index]) << Index;
  for (int32_t Index = 41; Index < 44; ++Index) EXPECT_FALSE(Bits[Index]) << Index;
}

}  // namespace
