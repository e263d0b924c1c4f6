#pragma once
// The shared routines of the variable stores, the render data and the GPU
// simulation: matching two stores' layouts into a binding's copy plan, the
// sorts (all instances of the core introsort, plus a three-pass radix sort)
// and the gathering of the live objects of an object set.
//
// Nothing here allocates except the out arrays it appends to: the sorts keep
// their work stack and histograms on the call's stack.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/sparse_array.h"
#include "host/text/names.h"

class ReflectedClass;
class ReflectedObject;
class VariableStore;
struct BindingRecord;
struct VariableEntry;

// The variables a match could not record (a 16-bit field would cut them).
struct LayoutMatchRefusals {
  int32_t Count = 0;
  InternedName First;
  void Note(InternedName Name) {
    if (Count++ == 0) First = Name;
  }
};

// Where MatchVariableLayouts writes: Matched is set when anything matched,
// Record receives one element per matched variable (cleared by the caller).
struct LayoutMatchOutput {
  uint8_t* Matched = nullptr;
  BindingRecord* Record = nullptr;
  LayoutMatchRefusals* Refused = nullptr;  // optional
};

// Appends the copy plan from Source into Target: by searching the smaller
// store in the larger when that costs less than walking both sorted lists
// side by side, else by the walk. Either store empty: nothing at all. A
// variable with slot -1 in either store is skipped; an offset, size or index
// that does not fit a 16-bit binding field is not recorded (but noted in
// Refused).
void MatchVariableLayouts(VariableStore& Target, VariableStore& Source, const LayoutMatchOutput& Out);
// The choice MatchVariableLayouts makes for these counts: true to search.
bool MatchVariableLayoutsSearches(int32_t TargetCount, int32_t SourceCount);
// The two branches, for tests that check they give the same record.
void MatchVariableLayoutsBySearch(VariableStore& Target, VariableStore& Source, const LayoutMatchOutput& Out);
void MatchVariableLayoutsByMerge(VariableStore& Target, VariableStore& Source, const LayoutMatchOutput& Out);

// An 8-byte record sorted by its first 32 bits.
struct UInt32KeyedRecord {
  uint32_t Key = 0;
  uint32_t Value = 0;
};
static_assert(sizeof(UInt32KeyedRecord) == 8);
// An 8-byte record sorted by a signed key.
struct Int32KeyedRecord {
  int32_t Key = 0;
  int32_t Value = 0;
};

// Indices ascending by the float each one indexes in Keys.
void SortIndicesByFloatKey(int32_t* Indices, int32_t Count, const float* Keys);
// Entries ascending by name index, name number, type-name index and number.
void SortVariableEntries(VariableEntry* Entries, int32_t Count);
void SortStoreVariables(VariableStore& Store);
// Records ascending by their unsigned first 32 bits.
void SortRecordsByUint32Key(UInt32KeyedRecord* Records, int32_t Count);
// Pairs ascending by their signed key (introsort, not stable); a range that
// uses up its depth budget is finished by HeapSortKeyedPairs.
void SortKeyedPairs(Int32KeyedRecord* Pairs, int32_t Count);
// Heap sort of pairs by key: of two children with equal keys the right one
// is taken, and a parent moves down only below a larger key.
void HeapSortKeyedPairs(Int32KeyedRecord* Pairs, int32_t Count);

// Stable ascending sort by Key in three passes (bits 0-9, 10-20, 21-31):
// the sorted records end in Destination, Source is left ordered by bits
// 0-20. The arrays must not overlap.
void RadixSortRecordsByUint32Key(UInt32KeyedRecord* Destination, UInt32KeyedRecord* Source, int32_t Count);

// The non-null objects of an owner's object set in slot order, appended to
// Out; the class form keeps only objects whose class is Class or derives
// from it (a null class keeps nothing). The set is a sparse array (its free
// slots skipped) or a dense list, such as an entity's components.
using GatheredObjects = InlineDynArray<ReflectedObject*, 4>;

namespace gather_detail {
template <typename T>
int32_t SlotCount(const SparseArray<T*>& Set) {
  return Set.GetMaxIndex();
}
template <typename T>
T* SlotAt(const SparseArray<T*>& Set, int32_t Slot) {
  return Set.IsAllocated(Slot) ? Set[Slot] : nullptr;
}
template <typename T>
int32_t SlotCount(const DynArray<T*>& Set) {
  return Set.GetCount();
}
template <typename T>
T* SlotAt(const DynArray<T*>& Set, int32_t Slot) {
  return Set[Slot];
}
bool IsOfClass(const ReflectedObject& Object, const ReflectedClass& Class);
}  // namespace gather_detail

template <typename ObjectSet>
void GatherObjects(const ObjectSet& Owner, GatheredObjects& Out) {
  for (int32_t i = 0; i < gather_detail::SlotCount(Owner); ++i) {
    if (auto* Object = gather_detail::SlotAt(Owner, i)) Out.Add(Object);
  }
}
template <typename ObjectSet>
void GatherObjectsOfClass(const ObjectSet& Owner, const ReflectedClass* Class, GatheredObjects& Out) {
  if (!Class) return;
  for (int32_t i = 0; i < gather_detail::SlotCount(Owner); ++i) {
    auto* Object = gather_detail::SlotAt(Owner, i);
    if (Object && gather_detail::IsOfClass(*Object, *Class)) Out.Add(Object);
  }
}
