#pragma once
// MeshElementIdList: the id list an element record keeps of its neighbours
// (a vertex's instances and edges, a polygon's corners, ...).
//
// Layout: {Count, Capacity, union {Inline[N], Heap}}. While Capacity is N
// the ids sit inside the record itself, so a walk over the tables streams
// the records instead of chasing one heap block per list; a list that grows
// past N moves to one heap block (Capacity > N) and back inline when it is
// emptied or reset. N is chosen per list kind from the counts a closed
// manifold mesh gives (see the record definitions): the common element
// never allocates.
//
// The list keeps its order: Add appends, RemoveAt closes the gap in order,
// exactly as the growable array does, so every query answers in the same
// order as before. Records holding these lists are trivially relocatable.
// A list converts to a copy in a growable array and to a read-only view.
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <initializer_list>

#include "core/containers/dyn_array.h"
#include "core/memory.h"

// A read-only view of ids: what the record lists and the growable arrays
// hand to code that only reads them.
struct MeshIdSpan {
  const int32_t* Data = nullptr;
  int32_t Count = 0;

  int32_t GetCount() const { return Count; }
  bool IsEmpty() const { return Count == 0; }
  const int32_t* GetData() const { return Data; }
  const int32_t* begin() const { return Data; }
  const int32_t* end() const { return Data + Count; }
  int32_t operator[](int32_t Index) const {
    assert(uint32_t(Index) < uint32_t(Count));
    return Data[Index];
  }
  bool Contains(int32_t Id) const {
    for (int32_t i = 0; i < Count; ++i)
      if (Data[i] == Id) return true;
    return false;
  }
};

template <int32_t N>
class MeshElementIdList {
  static_assert(N >= 2, "the inline room must cover the heap pointer");

 public:
  static constexpr int32_t InlineElementCount = N;

  MeshElementIdList() = default;
  MeshElementIdList(const MeshElementIdList& Other) { Assign(Other.GetData(), Other.Count); }
  MeshElementIdList(MeshElementIdList&& Other) noexcept { TakeFrom(Other); }
  ~MeshElementIdList() { ReleaseHeap(); }
  MeshElementIdList& operator=(const MeshElementIdList& Other) {
    if (this != &Other) Assign(Other.GetData(), Other.Count);
    return *this;
  }
  MeshElementIdList& operator=(MeshElementIdList&& Other) noexcept {
    if (this != &Other) {
      ReleaseHeap();
      TakeFrom(Other);
    }
    return *this;
  }

  int32_t GetCount() const { return Count; }
  int32_t GetCapacity() const { return Capacity; }
  bool IsEmpty() const { return Count == 0; }
  bool IsValidIndex(int32_t Index) const { return uint32_t(Index) < uint32_t(Count); }
  bool UsesInlineStorage() const { return Capacity == N; }

  int32_t* GetData() { return Capacity == N ? Inline : Heap; }
  const int32_t* GetData() const { return Capacity == N ? Inline : Heap; }
  int32_t& operator[](int32_t Index) {
    assert(IsValidIndex(Index));
    return GetData()[Index];
  }
  int32_t operator[](int32_t Index) const {
    assert(IsValidIndex(Index));
    return GetData()[Index];
  }
  int32_t* begin() { return GetData(); }
  int32_t* end() { return GetData() + Count; }
  const int32_t* begin() const { return GetData(); }
  const int32_t* end() const { return GetData() + Count; }
  operator MeshIdSpan() const { return {GetData(), Count}; }
  // A copy in a growable array, for code that keeps the ids apart from the
  // record (a snapshot, a list the caller edits while the record changes).
  operator DynArray<int32_t>() const { return DynArray<int32_t>(GetData(), Count); }
  MeshElementIdList& operator=(std::initializer_list<int32_t> Ids) {
    Assign(Ids.begin(), int32_t(Ids.size()));
    return *this;
  }

  int32_t Add(int32_t Id) {
    if (Count == Capacity) Grow(Count + 1);
    GetData()[Count] = Id;
    return Count++;
  }
  // The index of Id, added at the end when it is not listed yet.
  int32_t AddUnique(int32_t Id) {
    const int32_t At = Find(Id);
    return At >= 0 ? At : Add(Id);
  }
  void Append(const int32_t* Source, int32_t SourceCount) {
    if (SourceCount <= 0) return;
    if (Count + SourceCount > Capacity) Grow(Count + SourceCount);
    std::memmove(GetData() + Count, Source, size_t(SourceCount) * 4);
    Count += SourceCount;
  }
  void Reserve(int32_t Wanted) {
    if (Wanted > Capacity) Grow(Wanted);
  }
  // Removes Removed ids at Index, keeping the order of the rest. The
  // shrink flag is the growable array's; a list keeps its block until it
  // is reset or emptied.
  void RemoveAt(int32_t Index, int32_t Removed = 1, bool AllowShrink = true) {
    assert(Index >= 0 && Removed >= 0 && Index + Removed <= Count);
    int32_t* Data = GetData();
    std::memmove(Data + Index, Data + Index + Removed, size_t(Count - Index - Removed) * 4);
    Count -= Removed;
    if (AllowShrink && Count == 0) ReleaseHeap();
  }
  // No ids; the heap block, if any, is freed (the list is inline again).
  void Reset() {
    ReleaseHeap();
    Count = 0;
  }
  void Empty() { Reset(); }

  int32_t Find(int32_t Id) const {
    const int32_t* Data = GetData();
    for (int32_t i = 0; i < Count; ++i)
      if (Data[i] == Id) return i;
    return -1;
  }
  bool Contains(int32_t Id) const { return Find(Id) >= 0; }
  // Removes every Id, keeping the order of the rest; returns how many.
  int32_t RemoveAll(int32_t Id) {
    int32_t* Data = GetData();
    int32_t Kept = 0;
    for (int32_t i = 0; i < Count; ++i)
      if (Data[i] != Id) Data[Kept++] = Data[i];
    const int32_t Removed = Count - Kept;
    Count = Kept;
    return Removed;
  }
  int32_t& Last(int32_t FromEnd = 0) { return (*this)[Count - 1 - FromEnd]; }
  int32_t Last(int32_t FromEnd = 0) const { return (*this)[Count - 1 - FromEnd]; }

  // The ids of Source, replacing these.
  void Assign(const int32_t* Source, int32_t SourceCount) {
    Count = 0;
    Append(Source, SourceCount);
  }

 private:
  void Grow(int32_t Wanted) {
    const int64_t Doubled = int64_t(Capacity) * 2;
    const int32_t NewCapacity = Doubled < Wanted ? Wanted : Doubled > INT32_MAX ? INT32_MAX : int32_t(Doubled);
    if (Capacity == N) {
      auto* Block = static_cast<int32_t*>(ReallocateMemory(nullptr, size_t(NewCapacity) * 4, 4));
      std::memcpy(Block, Inline, size_t(Count) * 4);
      Heap = Block;
    } else {
      Heap = static_cast<int32_t*>(ReallocateMemory(Heap, size_t(NewCapacity) * 4, 4));
    }
    Capacity = NewCapacity;
  }
  // Callers leave the list with no ids.
  void ReleaseHeap() {
    if (Capacity == N) return;
    FreeMemory(Heap);
    Capacity = N;
  }
  void TakeFrom(MeshElementIdList& Other) {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&Other), sizeof(*this));
    Other.Count = 0;
    Other.Capacity = N;
  }

  int32_t Count = 0;
  int32_t Capacity = N;
  union {
    int32_t Inline[N];
    int32_t* Heap;
  };
};
