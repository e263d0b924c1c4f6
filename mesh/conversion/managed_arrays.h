#pragma once
// Managed arrays: one DynArray of a fixed element kind behind a table of
// virtual operations, so generic code resizes, reorders, compacts, copies,
// swaps and archives arrays of any kind; arrays of int32 sets also renumber
// their contents when the elements they index move. The collection keys
// arrays by a pair of names and owns them unless an entry says otherwise.
#include <cstdint>
#include <utility>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/hash_set.h"
#include "core/containers/hashing.h"
#include "core/containers/string.h"
#include "core/math/math_types.h"
#include "host/text/names.h"
#include "mesh/editable/mesh_archive_forms.h"

class Archive;

class ManagedArray {
 public:
  virtual ~ManagedArray() = default;
  // Count becomes N: new elements take the kind's new value, removed ones
  // release what they own.
  virtual void Resize(int32_t N) = 0;
  // Capacity raised to exactly N when below it; never shrinks.
  virtual void Reserve(int32_t N) = 0;
  virtual int32_t Num() const = 0;
  // Removes the listed elements (an ascending list without repeats; an
  // index outside the array is ignored), then fits the capacity to the
  // count. An empty list changes nothing.
  virtual void RemoveElements(const DynArray<int32_t>& Indices) = 0;
  // Element i becomes the old element Order[i] (a position outside the
  // array gives the new-element value).
  virtual void Reorder(const DynArray<int32_t>& Order) = 0;
  // Both arrays must be of the same kind; another kind changes nothing.
  virtual void CopyFrom(const ManagedArray& Source) = 0;
  virtual void Swap(ManagedArray& Other) = 0;
  virtual void Serialize(Archive& Ar) = 0;
  virtual int32_t GetKindCode() const = 0;
  // Sets only: every non-negative value v becomes Map[v], or -1 when the
  // map has no entry v.
  virtual void RemapIndices(const DynArray<int32_t>& Map) { (void)Map; }
  // Sets only: removes the listed values, then lowers every remaining
  // non-negative value v by Offsets[v] (-1 when the offsets do not cover v).
  virtual void RemoveIndicesAndShift(const DynArray<int32_t>& Offsets, const DynArray<int32_t>& Removed) {
    (void)Offsets;
    (void)Removed;
  }
};

// The record kind with a word the archive does not carry.
struct ManagedRecord5 {
  int32_t Values[5];
  uint64_t Unarchived;
};

template <typename T, ManagedArrayKind Kind>
class ManagedArrayOf : public ManagedArray {
 public:
  DynArray<T> Values;

  void Resize(int32_t N) override;
  void Reserve(int32_t N) override {
    if (Values.GetCapacity() < N) Values.Reserve(N);
  }
  int32_t Num() const override { return Values.GetCount(); }
  void RemoveElements(const DynArray<int32_t>& Indices) override;
  void Reorder(const DynArray<int32_t>& Order) override;
  void CopyFrom(const ManagedArray& Source) override;
  void Swap(ManagedArray& Other) override;
  void Serialize(Archive& Ar) override;
  int32_t GetKindCode() const override { return int32_t(Kind); }
  void RemapIndices(const DynArray<int32_t>& Map) override;
  void RemoveIndicesAndShift(const DynArray<int32_t>& Offsets, const DynArray<int32_t>& Removed) override;
};

using ManagedValue32ArrayA = ManagedArrayOf<int32_t, ManagedArrayKind::ValuesA>;
using ManagedValue32ArrayB = ManagedArrayOf<int32_t, ManagedArrayKind::ValuesB>;
using ManagedPairArray = ManagedArrayOf<Vector2, ManagedArrayKind::Pairs>;
using ManagedTripleArrayA = ManagedArrayOf<Vector3, ManagedArrayKind::TriplesA>;
using ManagedTripleArrayB = ManagedArrayOf<Vector3, ManagedArrayKind::TriplesB>;
using ManagedQuadArray = ManagedArrayOf<Vector4, ManagedArrayKind::Quads>;
using ManagedBoundsArray = ManagedArrayOf<BoundsRecord, ManagedArrayKind::Bounds>;
using ManagedRecord5Array = ManagedArrayOf<ManagedRecord5, ManagedArrayKind::FiveValues>;
using ManagedTransformArray = ManagedArrayOf<Transform, ManagedArrayKind::Transforms>;
using ManagedBoolArray = ManagedArrayOf<bool, ManagedArrayKind::Booleans>;
using ManagedInt32SetArray = ManagedArrayOf<HashSet<int32_t>, ManagedArrayKind::IntSets>;
using ManagedStringArray = ManagedArrayOf<String, ManagedArrayKind::Strings>;
class ManagedStringArrayB final : public ManagedStringArray {};

// Adds every key of Keys to Set (an existing key is replaced).
void AppendInt32Keys(HashSet<int32_t>& Set, const DynArray<int32_t>& Keys);

struct ManagedArrayKey {
  InternedName Group;
  InternedName Name;
  friend bool operator==(const ManagedArrayKey& A, const ManagedArrayKey& B) {
    return A.Group == B.Group && A.Name == B.Name;
  }
};
// The Jenkins mix of both names' hashes.
inline uint32_t GetKeyHash(const ManagedArrayKey& Key) {
  return HashCombine(GetKeyHash(Key.Group), GetKeyHash(Key.Name));
}

struct ManagedArrayEntry {
  uint8_t Flag = 0;
  int32_t ValueA = 0;
  int32_t ValueB = 0;
  uint8_t FlagB = 0;
  uint8_t NotOwned = 0;
  ManagedArray* Array = nullptr;
};

class ManagedArrayCollection {
 public:
  ManagedArrayCollection() = default;
  ManagedArrayCollection(const ManagedArrayCollection&) = delete;
  ManagedArrayCollection& operator=(const ManagedArrayCollection&) = delete;
  // Deletes every owned array.
  virtual ~ManagedArrayCollection();

  // Inserts Entry under Key, taking its array (Entry.Array becomes null);
  // an entry already under Key is replaced and its owned array deleted.
  // Returns the entry's slot; Replaced tells whether one was replaced.
  int32_t AddArrayEntry(const ManagedArrayKey& Key, ManagedArrayEntry& Entry, bool* Replaced = nullptr);
  // The slot of Key, or -1.
  int32_t FindArrayEntry(const ManagedArrayKey& Key) const { return ArrayMap.FindIndex(Key); }
  ManagedArrayEntry* FindEntry(const ManagedArrayKey& Key) { return ArrayMap.Find(Key); }
  // Removes Key's entry, deleting its owned array; false when absent.
  bool RemoveArrayEntry(const ManagedArrayKey& Key);
  int32_t GetArrayCount() const { return ArrayMap.GetCount(); }

  HashMap<ManagedArrayKey, ManagedArrayEntry> ArrayMap;
  HashMap<uint64_t, int32_t> GroupMap;
  uint64_t ExtraWord = 0;

 private:
  static void DeleteOwned(ManagedArrayEntry& Entry);
};

// A collection that also carries a fixed set of arrays as members: 26 of
// the plain kinds, one int32 set array and one array of the second string
// kind, reached by position. The host decides their roles; an entry of the
// keyed map may name one of them with NotOwned set. Destruction takes the
// members from the last to the first, then the keyed arrays.
class EmbeddingManagedArrayCollection : public ManagedArrayCollection {
 public:
  static constexpr int32_t EmbeddedArrayCount = 28;

  EmbeddingManagedArrayCollection();

  // The member at Index (0 .. 27, in declaration order), or null outside.
  ManagedArray* GetEmbeddedArray(int32_t Index) {
    return Index >= 0 && Index < EmbeddedArrayCount ? Embedded[Index] : nullptr;
  }

  ManagedValue32ArrayA ValuesA[3];
  ManagedValue32ArrayB ValuesB[3];
  ManagedPairArray Pairs[2];
  ManagedTripleArrayA TriplesA[3];
  ManagedTripleArrayB TriplesB[2];
  ManagedQuadArray Quads[2];
  ManagedBoundsArray Bounds[2];
  ManagedRecord5Array Records[2];
  ManagedTransformArray Transforms[2];
  ManagedBoolArray Booleans[3];
  ManagedStringArray Strings[2];
  ManagedInt32SetArray Sets;
  ManagedStringArrayB StringsB;

 private:
  ManagedArray* Embedded[EmbeddedArrayCount];
};
