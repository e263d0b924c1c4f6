/*
 * Implements the element operations of the typed managed arrays, the keyed collection that owns
 * such arrays, and the table of member arrays in the embedding collection. Each array operation is
 * written once as a template, with compile-time branches where transforms, five-value records or
 * int32 sets need different treatment. Operations that drop or move elements work on the array
 * itself, while the two renumbering operations rewrite the values held inside sets. The collection
 * stores raw pointers, so inserting, replacing, removing and destroying entries go through one
 * helper that honours NotOwned.
 */
#include "mesh/conversion/managed_arrays.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "core/math/transform_math.h"
#include "core/sorting.h"

namespace {

// A transform starts as IdentityTransform; other kinds are value-initialized, so numbers start at
// 0 and booleans at false.
template <typename T>
T NewManagedValue() {
  if constexpr (std::is_same_v<T, Transform>) {
    return IdentityTransform;
  } else {
    return T{};
  }
}

// int32_t and Vector3 each serve two kinds, so the element type alone cannot tell the archive
// which one is meant and Kind goes along. Saving leaves Values untouched, so the unarchived word
// of a record survives a save in memory.
template <typename T>
void SerializeValues(Archive& Ar, ManagedArrayKind Kind, DynArray<T>& Values) {
  if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, Vector3>) {
    SerializeManagedArray(Ar, Kind, Values);
  } else if constexpr (std::is_same_v<T, ManagedRecord5>) {
    // The stored record has the five values only; the extra word is not
    // archived (it reads back as 0).
    DynArray<FiveValueRecord> Stored;
    Stored.Reserve(Values.GetCount());
    for (const ManagedRecord5& R : Values) {
      FiveValueRecord S;
      std::copy(R.Values, R.Values + 5, S.Values);
      Stored.Add(S);
    }
    SerializeManagedArray(Ar, Stored);
    if (Ar.IsLoading()) {
      Values.Empty(Stored.GetCount());
      for (const FiveValueRecord& S : Stored) {
        ManagedRecord5 R{};
        std::copy(S.Values, S.Values + 5, R.Values);
        Values.Add(R);
      }
    }
  } else {
    (void)Kind;
    SerializeManagedArray(Ar, Values);
  }
}

// A set emptied with its storage kept, refilled from Values.
void RefillSet(HashSet<int32_t>& Set, const std::vector<int32_t>& Values) {
  Set.Reset();
  for (int32_t V : Values) Set.Add(V);
}

// Takes a snapshot of the set, so a caller can empty and refill it without iterating over a
// container that is changing.
std::vector<int32_t> LiveValues(const HashSet<int32_t>& Set) {
  std::vector<int32_t> Out;
  for (int32_t V : Set) Out.push_back(V);
  return Out;
}

}  // namespace

// A negative N counts as 0. Growing from 2 to 5 reserves once and adds three new values; shrinking
// cuts the tail.
template <typename T, ManagedArrayKind Kind>
void ManagedArrayOf<T, Kind>::Resize(int32_t N) {
  if (N < 0) N = 0;
  if (N > Values.GetCount()) {
    const int32_t Added = N - Values.GetCount();
    Values.Reserve(N);
    for (int32_t I = 0; I < Added; ++I) Values.Add(NewManagedValue<T>());
  } else if (N < Values.GetCount()) {
    Values.RemoveAt(N, Values.GetCount() - N);
  }
}

template <typename T, ManagedArrayKind Kind>
void ManagedArrayOf<T, Kind>::RemoveElements(const DynArray<int32_t>& Indices) {
  if (Indices.IsEmpty()) return;
  // The list as the removal needs it: in range, ascending, no repeats.
  std::vector<int32_t> Sorted;
  for (int32_t I : Indices)
    if (Values.IsValidIndex(I)) Sorted.push_back(I);
  std::sort(Sorted.begin(), Sorted.end());
  Sorted.erase(std::unique(Sorted.begin(), Sorted.end()), Sorted.end());
  // Runs of consecutive indices from the end, each removed as one block.
  for (int32_t End = int32_t(Sorted.size()); End > 0;) {
    int32_t Start = End - 1;
    while (Start > 0 && Sorted[size_t(Start - 1)] == Sorted[size_t(Start)] - 1) --Start;
    // Working from the end keeps the smaller indices valid. With seven elements and the list {5,
    // 2, 3, 3, 9}, Sorted is {2, 3, 5}: index 5 goes first, then 2 and 3 as one block of two.
    Values.RemoveAt(Sorted[size_t(Start)], End - Start, false);
    End = Start;
  }
  // Moving the survivors into an array reserved for their count fits the capacity. This happens
  // even when every listed index was out of range.
  DynArray<T> Fitted;
  Fitted.Reserve(Values.GetCount());
  for (T& V : Values) Fitted.Add(std::move(V));
  Values = std::move(Fitted);
}

// The count stays the same: a short Order is padded with new values and surplus entries are
// ignored, so {a, b, c} with Order {2, 0} gives {c, a, new}. Elements are moved out, so Order must
// name an old index at most once.
template <typename T, ManagedArrayKind Kind>
void ManagedArrayOf<T, Kind>::Reorder(const DynArray<int32_t>& Order) {
  const int32_t N = Values.GetCount();
  DynArray<T> Reordered;
  Reordered.Reserve(N);
  for (int32_t I = 0; I < N; ++I) {
    const int32_t From = I < Order.GetCount() ? Order[I] : -1;
    if (Values.IsValidIndex(From)) {
      Reordered.Add(std::move(Values[From]));
    } else {
      Reordered.Add(NewManagedValue<T>());
    }
  }
  Values = std::move(Reordered);
}

template <typename T, ManagedArrayKind Kind>
void ManagedArrayOf<T, Kind>::CopyFrom(const ManagedArray& Source) {
  // The cast matches element type and kind together, so the two int32 kinds do not mix, while a
  // ManagedStringArrayB passes as a ManagedStringArray.
  const auto* Same = dynamic_cast<const ManagedArrayOf*>(&Source);
  if (!Same || Same == this) return;
  Resize(Same->Num());
  for (int32_t I = 0; I < Same->Num(); ++I) Values[I] = Same->Values[I];
}

template <typename T, ManagedArrayKind Kind>
void ManagedArrayOf<T, Kind>::Swap(ManagedArray& Other) {
  if (auto* Same = dynamic_cast<ManagedArrayOf*>(&Other)) std::swap(Values, Same->Values);
}

template <typename T, ManagedArrayKind Kind>
void ManagedArrayOf<T, Kind>::Serialize(Archive& Ar) {
  SerializeValues(Ar, Kind, Values);
}

template <typename T, ManagedArrayKind Kind>
void ManagedArrayOf<T, Kind>::RemapIndices(const DynArray<int32_t>& Map) {
  if constexpr (std::is_same_v<T, HashSet<int32_t>>) {
    for (HashSet<int32_t>& Set : Values) {
      // New values are collected before the set is touched. Renumbering in place with Map {1, 2}
      // could turn 0 into 1 and merge it with the old 1. Values that end up equal, including
      // several -1 results, do become one member.
      std::vector<int32_t> Renumbered;
      for (int32_t V : LiveValues(Set)) Renumbered.push_back(V < 0 ? V : (Map.IsValidIndex(V) ? Map[V] : -1));
      RefillSet(Set, Renumbered);
    }
  } else {
    (void)Map;
  }
}

template <typename T, ManagedArrayKind Kind>
void ManagedArrayOf<T, Kind>::RemoveIndicesAndShift(const DynArray<int32_t>& Offsets,
                                                    const DynArray<int32_t>& Removed) {
  if constexpr (std::is_same_v<T, HashSet<int32_t>>) {
    for (HashSet<int32_t>& Set : Values) {
      // Removal must precede the shift, or a removed value would pass for a surviving one. With
      // Removed {1} and Offsets {0, 0, 1, 1}, the set {0, 1, 3} becomes {0, 2}.
      for (int32_t R : Removed) Set.Remove(R);
      std::vector<int32_t> Shifted;
      for (int32_t V : LiveValues(Set))
        Shifted.push_back(V < 0 ? V : (Offsets.IsValidIndex(V) ? V - Offsets[V] : -1));
      RefillSet(Set, Shifted);
    }
  } else {
    (void)Offsets;
    (void)Removed;
  }
}

// The member templates are defined in this source file, so a pairing of element type and kind used
// elsewhere needs its instantiation here to link.
template class ManagedArrayOf<int32_t, ManagedArrayKind::ValuesA>;
template class ManagedArrayOf<int32_t, ManagedArrayKind::ValuesB>;
template class ManagedArrayOf<Vector2, ManagedArrayKind::Pairs>;
template class ManagedArrayOf<Vector3, ManagedArrayKind::TriplesA>;
template class ManagedArrayOf<Vector3, ManagedArrayKind::TriplesB>;
template class ManagedArrayOf<Vector4, ManagedArrayKind::Quads>;
template class ManagedArrayOf<BoundsRecord, ManagedArrayKind::Bounds>;
template class ManagedArrayOf<ManagedRecord5, ManagedArrayKind::FiveValues>;
template class ManagedArrayOf<Transform, ManagedArrayKind::Transforms>;
template class ManagedArrayOf<bool, ManagedArrayKind::Booleans>;
template class ManagedArrayOf<HashSet<int32_t>, ManagedArrayKind::IntSets>;
template class ManagedArrayOf<String, ManagedArrayKind::Strings>;

void AppendInt32Keys(HashSet<int32_t>& Set, const DynArray<int32_t>& Keys) {
  for (int32_t K : Keys) Set.Add(K);
}

ManagedArrayCollection::~ManagedArrayCollection() {
  // Member arrays of a derived collection are already destroyed at this point; entries that name
  // them must have NotOwned set, so that their pointers are dropped without a delete.
  for (auto& Pair : ArrayMap) DeleteOwned(Pair.Value);
}

void ManagedArrayCollection::DeleteOwned(ManagedArrayEntry& Entry) {
  if (!Entry.NotOwned) delete Entry.Array;
  Entry.Array = nullptr;
}

int32_t ManagedArrayCollection::AddArrayEntry(const ManagedArrayKey& Key, ManagedArrayEntry& Entry, bool* Replaced) {
  ManagedArrayEntry Taken = Entry;
  Entry.Array = nullptr;
  const int32_t Existing = ArrayMap.FindIndex(Key);
  if (Replaced) *Replaced = Existing >= 0;
  if (Existing >= 0) {
    ManagedArrayEntry& Old = ArrayMap.GetPair(Existing).Value;
    // Adding the same array again under its key must not delete it, since the new entry still
    // points to it.
    if (Old.Array != Taken.Array) DeleteOwned(Old);
    Old = Taken;
    return Existing;
  }
  ArrayMap.Add(Key, Taken);
  return ArrayMap.FindIndex(Key);
}

bool ManagedArrayCollection::RemoveArrayEntry(const ManagedArrayKey& Key) {
  ManagedArrayEntry* Found = ArrayMap.Find(Key);
  if (!Found) return false;
  // The entry holds a raw pointer, so the array has to be deleted before the map forgets it.
  DeleteOwned(*Found);
  ArrayMap.Remove(Key);
  return true;
}

EmbeddingManagedArrayCollection::EmbeddingManagedArrayCollection() {
  // Next runs on through the calls, so their order fixes the public positions: Pairs starts at 6,
  // Sets is 26 and StringsB is 27. Adding a member array means updating this order and
  // EmbeddedArrayCount together.
  int32_t Next = 0;
  auto Place = [this, &Next](auto& Members) {
    for (auto& Member : Members) Embedded[Next++] = &Member;
  };
  Place(ValuesA);
  Place(ValuesB);
  Place(Pairs);
  Place(TriplesA);
  Place(TriplesB);
  Place(Quads);
  Place(Bounds);
  Place(Records);
  Place(Transforms);
  Place(Booleans);
  Place(Strings);
  Embedded[Next++] = &Sets;
  Embedded[Next++] = &StringsB;
}
