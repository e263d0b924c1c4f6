// The shared sorts, the layout matching of two stores and the gathering of
// an object set's objects.
#include "effects/runtime/layout_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/sorting.h"
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/variable_store.h"
#include "host/objects/objects.h"
#include "host/testing/text_testing.h"

namespace {

// The inputs every sort instance is run on.
struct SortInput {
  const char* Label;
  std::vector<uint32_t> Keys;
};

// The small inputs run through lengths 2 to 9. The formula gives a permutation of 0 to n-1 except
// at n = 5, where the multiple of 5 drops out and the five keys are all 3. For n = 4 the keys are
// 3, 0, 1, 2, and for n = 6 they are 3, 2, 1, 0, 5, 4.
std::vector<SortInput> SortInputs() {
  std::vector<SortInput> Inputs;
  Inputs.push_back({"empty", {}});
  Inputs.push_back({"one", {7}});
  for (uint32_t n = 2; n <= 9; ++n) {
    std::vector<uint32_t> Keys;
    for (uint32_t i = 0; i < n; ++i) Keys.push_back((i * 5 + 3) % n);
    Inputs.push_back({n <= 8 ? "two to eight" : "nine", Keys});
  }
  Inputs.push_back({"all equal", std::vector<uint32_t>(100, 4)});
  std::vector<uint32_t> Sorted(1000), Reversed(1000);
  for (uint32_t i = 0; i < 1000; ++i) {
    Sorted[i] = i;
    Reversed[i] = 1000 - i;
  }
  Inputs.push_back({"sorted", Sorted});
  Inputs.push_back({"reversed", Reversed});
  // The seed is fixed and the standard defines this generator's output, so a failing input comes
  // back on the next run.
  std::mt19937 Random(12345);
  std::vector<uint32_t> Shuffled(10000);
  // 10000 keys drawn from 3000 values must repeat, so partitions meet keys equal to the pivot.
  for (uint32_t& Key : Shuffled) Key = uint32_t(Random() % 3000);  // with repeats
  Inputs.push_back({"random", Shuffled});
  std::vector<uint32_t> High(10000);
  for (uint32_t& Key : High) Key = uint32_t(Random());  // the top bit matters unsigned
  Inputs.push_back({"random full range", High});
  return Inputs;
}

TEST(LayoutSorts, EveryInstanceSortsAsStdSortAndPermutes) {
  for (const SortInput& Input : SortInputs()) {
    const int32_t Count = int32_t(Input.Keys.size());
    std::vector<uint32_t> Expected = Input.Keys;
    std::sort(Expected.begin(), Expected.end());

    // The index sort, by float keys.
    std::vector<float> FloatKeys(Input.Keys.begin(), Input.Keys.end());
    // Spreads the keys over both signs with exact quarters for small inputs: 4 becomes -99 and
    // 1000 becomes 150. Full-range keys are rounded to float, so different integers may end up
    // equal, which the check by "less or equal" allows.
    for (float& Key : FloatKeys) Key = Key * 0.25f - 100.0f;
    std::vector<int32_t> Indices(Count);
    for (int32_t i = 0; i < Count; ++i) Indices[i] = i;
    SortIndicesByFloatKey(Indices.data(), Count, FloatKeys.data());
    // Sorting a copy of the result must give back 0 to Count - 1. An index lost or written twice
    // would show here, even where the keys themselves still look ordered.
    std::vector<int32_t> Seen = Indices;
    std::sort(Seen.begin(), Seen.end());
    for (int32_t i = 0; i < Count; ++i) {
      ASSERT_EQ(Seen[i], i) << Input.Label << ": the indices are a permutation";
      if (i > 0) {
        ASSERT_LE(FloatKeys[Indices[i - 1]], FloatKeys[Indices[i]]) << Input.Label;
      }
    }

    // The 8-byte records, unsigned; the values ride along.
    std::vector<UInt32KeyedRecord> Records(Count);
    // The value is the record's position in the input, so the checks below can trace a sorted
    // record back to the key it started with.
    for (int32_t i = 0; i < Count; ++i) Records[i] = {Input.Keys[i], uint32_t(i)};
    SortRecordsByUint32Key(Records.data(), Count);
    std::vector<bool> Used(Count, false);
    for (int32_t i = 0; i < Count; ++i) {
      ASSERT_EQ(Records[i].Key, Expected[i]) << Input.Label;
      ASSERT_EQ(Input.Keys[Records[i].Value], Records[i].Key) << Input.Label << ": a record keeps its value";
      // Equal keys could hide a record that was copied over another one. Marking the positions
      // catches that, since Count records with distinct positions must be the whole input.
      ASSERT_FALSE(Used[Records[i].Value]) << Input.Label;
      Used[Records[i].Value] = true;
    }

    // The signed records.
    std::vector<Int32KeyedRecord> Signed(Count);
    std::vector<int32_t> SignedExpected(Count);
    for (int32_t i = 0; i < Count; ++i) {
      // Keys with the top bit set turn negative: 0xFFFFFFFF becomes -1 and belongs before 0. The
      // unsigned Expected order therefore doesn't apply, and a signed one is built next to it.
      Signed[i] = {int32_t(Input.Keys[i]), i};
      SignedExpected[i] = int32_t(Input.Keys[i]);
    }
    std::sort(SignedExpected.begin(), SignedExpected.end());
    SortKeyedPairs(Signed.data(), Count);
    for (int32_t i = 0; i < Count; ++i) ASSERT_EQ(Signed[i].Key, SignedExpected[i]) << Input.Label;

    // Variable entries, by their names' table indices (made in key order
    // of their numbers so that the expected order is the key order).
    if (Count > 2000) continue;
    std::vector<VariableEntry> Entries(Count);
    for (int32_t i = 0; i < Count; ++i) {
      // Splits a key into a name index and a number, so that entries sharing an index still differ
      // by number. Key 200 gives index 6 and number 2, as 200 = 2 * 97 + 6; key 6 gives the same
      // index with number 0.
      Entries[i].Name.Index = Input.Keys[i] % 97;
      Entries[i].Name.Number = int32_t(Input.Keys[i] / 97);
      Entries[i].Slot = i;
    }
    SortVariableEntries(Entries.data(), Count);
    for (int32_t i = 1; i < Count; ++i) {
      // Null types on both sides leave the names to decide. Zero is accepted because inputs with
      // repeated keys produce equal names.
      ASSERT_LE(CompareStoreKeys(Entries[i - 1].Name, nullptr, Entries[i].Name, nullptr), 0) << Input.Label;
    }
  }
}

// Counts the ranges whose depth budget ran out.
struct CountingSteps : IntroSortSteps {
  // A static counter, as the hook that raises it is static too. It keeps its value between sorts,
  // so a test has to clear it before the run it wants to measure.
  static inline int32_t Exhausted = 0;
  template <typename T, typename Before>
  static void FinishExhaustedRange(T* Values, int32_t Count, Before& OrderedBefore) {
    // Counts first and then hands the range to the base step, so the sort still ends with ordered
    // values.
    ++Exhausted;
    IntroSortSteps::FinishExhaustedRange(Values, Count, OrderedBefore);
  }
};

// Keys on which the middle-pivot partition keeps making one-sided splits:
// built by an adversary that fixes a key only when a comparison needs it
// (every not yet fixed key compares above every fixed one), so the sort's
// pivots are always small.
std::vector<float> AdversarialKeys(int32_t Count) {
  // A key holding Count is not fixed yet. Fixed keys are numbered upwards from 0 and there are at
  // most Count of them, so an unfixed key compares above every fixed one.
  std::vector<int32_t> Value(Count, Count);
  const int32_t Gas = Count;
  int32_t Solid = 0, Candidate = 0;
  std::vector<int32_t> Order(Count);
  for (int32_t i = 0; i < Count; ++i) Order[i] = i;
  // The comparison changes Value while the sort runs. The keys are thus shaped by the very
  // sequence of comparisons that the sort makes on them.
  IntroSort(Order.data(), Count, [&](int32_t X, int32_t Y) {
    // Two unfixed keys can't be ordered, so one gets the next small number: X if it is the
    // candidate, otherwise Y. With candidate 0, comparing 5 with 9 sets key 9 to 0 and makes 5 the
    // candidate; comparing 5 with 7 next sets key 5 to 1.
    if (Value[X] == Gas && Value[Y] == Gas) Value[X == Candidate ? X : Y] = Solid++;
    // Remembers the unfixed key that was just compared with a fixed one. It is likely to be the
    // pivot, and fixing it at the next chance makes that pivot small.
    if (Value[X] == Gas) {
      Candidate = X;
    } else if (Value[Y] == Gas) {
      Candidate = Y;
    }
    // Answers given earlier stay true for the finished keys: fixed values don't change, and an
    // unfixed key can only receive a number above those already handed out.
    return Value[X] < Value[Y];
  });
  // Keys that were never fixed stay equal to Count. Values up to 4000 convert to float exactly, so
  // the order survives.
  return std::vector<float>(Value.begin(), Value.end());
}

TEST(LayoutSorts, AnInputThatExhaustsTheDepthBudgetIsFinishedByTheHeapSort) {
  const int32_t Count = 4000;
  const std::vector<float> Keys = AdversarialKeys(Count);
  std::vector<int32_t> Indices(Count);
  for (int32_t i = 0; i < Count; ++i) Indices[i] = i;
  // The counter is shared by all sorts that use these steps, so it is cleared right before the
  // measured one.
  CountingSteps::Exhausted = 0;
  IntroSort<CountingSteps>(Indices.data(), Count, [&](int32_t A, int32_t B) { return Keys[A] < Keys[B]; });
  EXPECT_GT(CountingSteps::Exhausted, 0) << "the budget ran out on this input";
  // The index sort instance gives the sorted order on it too.
  for (int32_t i = 0; i < Count; ++i) Indices[i] = i;
  SortIndicesByFloatKey(Indices.data(), Count, Keys.data());
  for (int32_t i = 1; i < Count; ++i) ASSERT_LE(Keys[Indices[i - 1]], Keys[Indices[i]]);
}

TEST(LayoutSorts, RadixSortLeavesSortedDestinationAndSourceByTheLow21Bits) {
  for (const int32_t Count : {0, 1, 17, 10000}) {
    std::mt19937 Random(uint32_t(Count) + 1);
    std::vector<UInt32KeyedRecord> Source(Count), Destination(Count);
    // Small inputs draw keys from 0 to 7, so 17 records must share some and the order of ties gets
    // tested. The large input uses nearly the full 32 bits, so that bits above the low 21 matter.
    for (int32_t i = 0; i < Count; ++i) Source[i] = {uint32_t(Random() % (Count > 100 ? 0xFFFFFFFFu : 8u)), uint32_t(i)};
    // The sort also writes to its source, so the expected orders have to be computed from a copy
    // taken beforehand.
    const std::vector<UInt32KeyedRecord> Input = Source;
    RadixSortRecordsByUint32Key(Destination.data(), Source.data(), Count);

    std::vector<UInt32KeyedRecord> Expected = Input;
    std::stable_sort(Expected.begin(), Expected.end(),
                     [](const UInt32KeyedRecord& A, const UInt32KeyedRecord& B) { return A.Key < B.Key; });
    std::vector<UInt32KeyedRecord> ByLowBits = Input;
    // Ignores bits 21 and up: key 0x200001 ties with key 1 and the two keep their input order.
    // Keys below 8 have no higher bits, so for the small counts this order equals the full one.
    std::stable_sort(ByLowBits.begin(), ByLowBits.end(), [](const UInt32KeyedRecord& A, const UInt32KeyedRecord& B) {
      return (A.Key & 0x1FFFFF) < (B.Key & 0x1FFFFF);
    });
    for (int32_t i = 0; i < Count; ++i) {
      ASSERT_EQ(Destination[i].Key, Expected[i].Key) << Count;
      ASSERT_EQ(Destination[i].Value, Expected[i].Value) << Count << ": stable";
      // Values are input positions, so matching values mean the same records in the same places,
      // ties included.
      ASSERT_EQ(Source[i].Value, ByLowBits[i].Value) << Count << ": the source after two passes";
    }
  }
}

// A store that counts the look-ups made in it.
class CountingStore : public VariableStore {
 public:
  // Counts a look-up whether or not it finds anything, then lets the base store answer it.
  int32_t* FindVariable(const VmVariable& Variable) override {
    ++Finds;
    return VariableStore::FindVariable(Variable);
  }
  int32_t Finds = 0;
};

VmVariable FloatVariable(const char16_t* VariableName) {
  return VmVariable(Name(VariableName), TestFloatType(), VmTypeKindStruct);
}

void AddFloats(VariableStore& Store, std::initializer_list<const char16_t*> Names) {
  for (const char16_t* VariableName : Names) Store.AddVariable(FloatVariable(VariableName), false, false);
}

// Ranges must agree byte for byte and in the same order. Provider and object pairs are compared by
// count alone, which is enough for the float-only stores it is used on here.
bool SameRecord(const BindingRecord& A, const BindingRecord& B) {
  if (A.DataRanges.GetCount() != B.DataRanges.GetCount()) return false;
  for (int32_t i = 0; i < A.DataRanges.GetCount(); ++i) {
    if (std::memcmp(&A.DataRanges[i], &B.DataRanges[i], sizeof(BindingDataRange)) != 0) return false;
  }
  return A.ProviderPairs.GetCount() == B.ProviderPairs.GetCount() && A.ObjectPairs.GetCount() == B.ObjectPairs.GetCount();
}

TEST(LayoutMatching, EdgeCasesAndBothBranches) {
  {
    VariableStore Target, Source;
    AddFloats(Target, {u"MatchA"});
    AddFloats(Source, {u"MatchB"});
    BindingRecord Record;
    // A marker that is neither 0 nor 1, so a write of either value to the flag would be noticed.
    uint8_t Matched = 0xAB;
    MatchVariableLayouts(Target, Source, {&Matched, &Record});
    EXPECT_EQ(Matched, 0xAB) << "no common variable: the flag is untouched";
    EXPECT_TRUE(Record.DataRanges.IsEmpty());
  }
  {
    VariableStore Target, Empty;
    AddFloats(Target, {u"MatchA"});
    BindingRecord Record;
    uint8_t Matched = 0;
    MatchVariableLayouts(Target, Empty, {&Matched, &Record});
    MatchVariableLayouts(Empty, Target, {&Matched, &Record});
    EXPECT_EQ(Matched, 0) << "an empty store returns at once";
  }
  {
    VariableStore Target, Source;
    AddFloats(Target, {u"MatchA", u"MatchB"});
    AddFloats(Source, {u"MatchA", u"MatchB"});
    // The look-up returns a pointer to the entry's own slot, so this edits the source's layout in
    // place. MatchA is still common to both stores, but only MatchB can give a range.
    Source.FindVariable(FloatVariable(u"MatchA"))[0] = -1;
    BindingRecord Record;
    uint8_t Matched = 0;
    MatchVariableLayouts(Target, Source, {&Matched, &Record});
    EXPECT_EQ(Matched, 1);
    EXPECT_EQ(Record.DataRanges.GetCount(), 1) << "the variable with slot -1 is skipped";
  }
  {
    // Equal counts that the estimate sends to the search walk the target
    // and look up in the source.
    ASSERT_TRUE(MatchVariableLayoutsSearches(2, 2));
    CountingStore Target, Source;
    AddFloats(Target, {u"MatchA", u"MatchB"});
    AddFloats(Source, {u"MatchB", u"MatchA"});
    // Drops whatever look-ups the set-up made, so the counts below belong to the matching alone.
    Target.Finds = Source.Finds = 0;
    BindingRecord Record;
    uint8_t Matched = 0;
    MatchVariableLayouts(Target, Source, {&Matched, &Record});
    // One look-up for each of the two target variables. The stores hold their names in different
    // add order, yet both are found.
    EXPECT_EQ(Source.Finds, 2);
    EXPECT_EQ(Target.Finds, 0);
    EXPECT_EQ(Record.DataRanges.GetCount(), 2);
  }
  {
    // Both branches give the same record, for a small and a large store.
    EXPECT_TRUE(MatchVariableLayoutsSearches(1, 100));
    EXPECT_FALSE(MatchVariableLayoutsSearches(10, 10));
    VariableStore Target, Source;
    for (int32_t i = 0; i < 40; ++i) {
      // The two letters make 40 distinct names: number 0 ends in Aa, 25 in Za and 27 in Bb.
      const std::u16string Base = u"MatchMany" + std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'a' + i / 26);
      // The target takes numbers not divisible by 3 (26 names) and the source the odd ones (20
      // names). They share 13, and each store also has names the other lacks, so both branches
      // must skip entries on either side.
      if (i % 3 != 0) Target.AddVariable(FloatVariable(Base.c_str()), false, false);
      if (i % 2 != 0) Source.AddVariable(FloatVariable(Base.c_str()), false, false);
    }
    BindingRecord BySearch, ByMerge;
    uint8_t MatchedSearch = 0, MatchedMerge = 0;
    // Calls both branches directly, past the estimate, so the same pair of stores goes through
    // each.
    MatchVariableLayoutsBySearch(Target, Source, {&MatchedSearch, &BySearch});
    MatchVariableLayoutsByMerge(Target, Source, {&MatchedMerge, &ByMerge});
    EXPECT_EQ(MatchedSearch, 1);
    EXPECT_EQ(MatchedMerge, 1);
    EXPECT_GT(ByMerge.DataRanges.GetCount(), 5);
    EXPECT_TRUE(SameRecord(BySearch, ByMerge));
  }
}

TEST(GatherObjects, LiveNonNullObjectsInSlotOrderAndByClass) {
  ReflectedObject* const Owner = GetDefaultObjectOwner();
  FunctionProvider* const Provider = ConstructObject<FunctionProvider>(Owner);
  ReflectedObject* const Plain = ConstructObject<EffectAsset>(Owner);
  ASSERT_NE(Plain, nullptr);
  SparseArray<ReflectedObject*> Set;
  const int32_t First = Set.Add(Plain);
  Set.Add(nullptr);
  const int32_t Freed = Set.Add(Plain);
  Set.Add(Provider);
  for (int32_t i = 0; i < 5; ++i) Set.Add(Plain);  // passes the 4 inline elements
  Set.RemoveAt(Freed);
  GatheredObjects All;
  GatherObjects(Set, All);
  // Nine slots were filled; leaving out the null in slot 1 and the freed slot 2 gives seven. The
  // provider in slot 3 therefore comes second, right after slot 0.
  ASSERT_EQ(All.GetCount(), 7);
  EXPECT_EQ(All[0], Set[First]);
  EXPECT_EQ(All[1], Provider);
  GatheredObjects Providers;
  GatherObjectsOfClass(Set, FunctionProvider::StaticClass(), Providers);
  ASSERT_EQ(Providers.GetCount(), 1);
  EXPECT_EQ(Providers[0], Provider);
  GatheredObjects None;
  // A null class matches no object, and the out array stays empty.
  GatherObjectsOfClass(Set, nullptr, None);
  EXPECT_EQ(None.GetCount(), 0);
  // A dense list (an entity's components): every non-null element, in order,
  // appended after what the out array holds.
  DynArray<FunctionProvider*> Dense;
  Dense.Add(nullptr);
  Dense.Add(Provider);
  // Providers still holds the match from the sparse set, so the count goes from 1 to 2 and the new
  // element lands at index 1.
  GatherObjectsOfClass(Dense, FunctionProvider::StaticClass(), Providers);
  ASSERT_EQ(Providers.GetCount(), 2);
  EXPECT_EQ(Providers[1], Provider);
  // Both objects were made under the shared default owner, not under anything that ends with this
  // test, so they are marked here.
  Provider->MarkForDisposal();
  Plain->MarkForDisposal();
}

}  // namespace
