/*
 * Finds the variables two stores share and records a source and target slot for each pair; sorts
 * over variable entries, indices and keyed records follow. A cost estimate picks between looking
 * up the smaller store's entries in the larger and walking both lists together. The walk needs
 * both stores already in the order that the entry sort here produces. The sorts work in place,
 * except the radix sort, which moves records between two caller-supplied arrays.
 */
#include "effects/runtime/layout_matching.h"

#include <cmath>
#include <cstring>

#include "core/sorting.h"
#include "effects/runtime/variable_store.h"
#include "host/objects/objects.h"

namespace {

// The factor and the rounding constant of the search cost estimate.
float SearchCostFactor() {
  static const float Factor = 1.0f;
  return Factor;
}
constexpr double SearchCostRounding = 0.5;

// Halves round up under the default rounding mode: 2.5 gives 5.5, then 6, then 3, while 2.4 gives
// 5.3, then 5, then 2.
int32_t NearestInteger(double Value) { return int32_t(std::lrint(2.0 * Value + SearchCostRounding)) >> 1; }

VmVariable VariableOf(const VariableEntry& Entry) {
  return VmVariable(Entry.Name, Entry.TypeObject, uint16_t(Entry.TypeKind));
}

// Matched is set before the append, so a variable the record refuses still counts as matched.
void AppendMatch(const LayoutMatchOutput& Out, const VariableEntry& Walked, int32_t SourceSlot, int32_t TargetSlot) {
  if (SourceSlot == -1 || TargetSlot == -1) return;
  *Out.Matched = 1;
  if (!AppendBindingElement(*Out.Record, Walked, SourceSlot, TargetSlot) && Out.Refused) Out.Refused->Note(Walked.Name);
}

}  // namespace

bool MatchVariableLayoutsSearches(int32_t TargetCount, int32_t SourceCount) {
  const int32_t Larger = TargetCount > SourceCount ? TargetCount : SourceCount;
  const int32_t Smaller = TargetCount > SourceCount ? SourceCount : TargetCount;
  if (Smaller <= 0) return false;
  // The natural logarithm of the larger count stands for the cost of one lookup. For 100 and 20
  // entries it rounds to 5, and 5 * 20 = 100 is below 120, so the search wins; for 100 and 30, 150
  // against 130 picks the walk.
  const int64_t Cost = int64_t(NearestInteger(std::log(double(Larger)) * SearchCostFactor())) * Smaller;
  return Cost < int64_t(TargetCount) + SourceCount;
}

void MatchVariableLayoutsBySearch(VariableStore& Target, VariableStore& Source, const LayoutMatchOutput& Out) {
  const bool WalkTarget = Target.Variables.GetCount() <= Source.Variables.GetCount();
  VariableStore& Walked = WalkTarget ? Target : Source;
  VariableStore& Searched = WalkTarget ? Source : Target;
  for (int32_t i = 0; i < Walked.Variables.GetCount(); ++i) {
    const VariableEntry& Entry = Walked.Variables[i];
    const int32_t* Found = Searched.FindVariable(VariableOf(Entry));
    const int32_t Other = Found ? *Found : -1;
    // Entry belongs to the walked store, so the arguments trade places to keep the source slot
    // first.
    if (WalkTarget) {
      AppendMatch(Out, Entry, Other, Entry.Slot);
    } else {
      AppendMatch(Out, Entry, Entry.Slot, Other);
    }
  }
}

void MatchVariableLayoutsByMerge(VariableStore& Target, VariableStore& Source, const LayoutMatchOutput& Out) {
  int32_t s = 0, t = 0;
  while (s < Source.Variables.GetCount() && t < Target.Variables.GetCount()) {
    const VariableEntry& Mine = Source.Variables[s];
    const VariableEntry& Theirs = Target.Variables[t];
    // Skipping the smaller key loses nothing, because both lists ascend and the other one holds
    // only larger keys from here on.
    const int32_t Order = CompareStoreKeys(Mine.Name, Mine.TypeObject, Theirs.Name, Theirs.TypeObject);
    if (Order < 0) {
      ++s;
    } else if (Order > 0) {
      ++t;
    } else {
      AppendMatch(Out, Mine, Mine.Slot, Theirs.Slot);
      ++s;
      ++t;
    }
  }
}

void MatchVariableLayouts(VariableStore& Target, VariableStore& Source, const LayoutMatchOutput& Out) {
  const int32_t TargetCount = Target.Variables.GetCount();
  const int32_t SourceCount = Source.Variables.GetCount();
  // An empty store matches nothing (and has no logarithm to take).
  if (TargetCount == 0 || SourceCount == 0) return;
  if (MatchVariableLayoutsSearches(TargetCount, SourceCount)) {
    MatchVariableLayoutsBySearch(Target, Source, Out);
  } else {
    MatchVariableLayoutsByMerge(Target, Source, Out);
  }
}

void SortIndicesByFloatKey(int32_t* Indices, int32_t Count, const float* Keys) {
  IntroSort(Indices, Count, [Keys](int32_t A, int32_t B) { return Keys[A] < Keys[B]; });
}

// Must use the same comparison as the merge walk, which would otherwise step past matches.
void SortVariableEntries(VariableEntry* Entries, int32_t Count) {
  IntroSort(Entries, Count, [](const VariableEntry& A, const VariableEntry& B) {
    return CompareStoreKeys(A.Name, A.TypeObject, B.Name, B.TypeObject) < 0;
  });
}

void SortStoreVariables(VariableStore& Store) { SortVariableEntries(Store.Variables.GetData(), Store.Variables.GetCount()); }

void SortRecordsByUint32Key(UInt32KeyedRecord* Records, int32_t Count) {
  IntroSort(Records, Count, [](const UInt32KeyedRecord& A, const UInt32KeyedRecord& B) { return A.Key < B.Key; });
}

namespace {

bool KeyBefore(const Int32KeyedRecord& A, const Int32KeyedRecord& B) { return A.Key < B.Key; }

struct KeyedPairSortSteps : IntroSortSteps {
  template <typename T, typename Before>
  static void FinishExhaustedRange(T* Values, int32_t Count, Before&) {
    // The comparison passed in is ignored, since the heap sort applies KeyBefore itself.
    HeapSortKeyedPairs(Values, Count);
  }
};

}  // namespace

void SortKeyedPairs(Int32KeyedRecord* Pairs, int32_t Count) { IntroSort<KeyedPairSortSteps>(Pairs, Count, KeyBefore); }

void HeapSortKeyedPairs(Int32KeyedRecord* Pairs, int32_t Count) { HeapSort(Pairs, Count, KeyBefore); }

void RadixSortRecordsByUint32Key(UInt32KeyedRecord* Destination, UInt32KeyedRecord* Source, int32_t Count) {
  int32_t Low[1024] = {};
  int32_t Middle[2048] = {};
  int32_t High[2048] = {};
  // One pass fills all three histograms, as reordering records does not change their digit counts.
  for (int32_t i = 0; i < Count; ++i) {
    const uint32_t Key = Source[i].Key;
    ++Low[Key & 0x3FF];
    ++Middle[(Key >> 10) & 0x7FF];
    ++High[Key >> 21];
  }
  // Each counter becomes the position before the first record of its digit.
  auto ToStarts = [](int32_t* Counters, int32_t Size) {
    int32_t Total = 0;
    for (int32_t i = 0; i < Size; ++i) {
      const int32_t Counted = Counters[i];
      // Counts 2, 0, 3 become -1, 1, 1; the increment before each write then puts the first
      // records at 0 and 2.
      Counters[i] = Total - 1;
      Total += Counted;
    }
  };
  ToStarts(Low, 1024);
  ToStarts(Middle, 2048);
  ToStarts(High, 2048);
  if (Count <= 0) return;
  // Each pass reads forwards, so records with equal digits keep the order of the pass before.
  for (int32_t i = 0; i < Count; ++i) Destination[++Low[Source[i].Key & 0x3FF]] = Source[i];
  for (int32_t i = 0; i < Count; ++i) Source[++Middle[(Destination[i].Key >> 10) & 0x7FF]] = Destination[i];
  for (int32_t i = 0; i < Count; ++i) Destination[++High[Source[i].Key >> 21]] = Source[i];
}

// GatherObjectsOfClass rules out null objects and a null class before calling this.
bool gather_detail::IsOfClass(const ReflectedObject& Object, const ReflectedClass& Class) {
  return Object.GetClass()->IsChildOf(&Class);
}
