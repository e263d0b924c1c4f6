#pragma once
// MeshElementIdList: the id list an element record keeps of its neighbours
// (a vertex's instances and edges, a polygon's corners, ...).
//
// Layout: a 32-bit header (the count, and a top bit set while the ids are on
// the heap) and N 32-bit words, all 4-byte aligned, so a list costs 4 + 4N
// bytes of its record. While the ids fit, they sit in the words, inside the
// record itself, so a walk over the tables streams the records instead of
// chasing one heap block per list. A list that grows past N moves to one
// heap block ({capacity, ids...}; its address is kept in the first two
// words) and comes back inline when it is emptied or reset. N is chosen per
// list kind from the counts a closed manifold mesh gives (see the record
// definitions): the common element never allocates.
//
// The list keeps its order: Add appends, RemoveAt closes the gap in order,
// exactly as the growable array does, so every query answers in the same
// order as before. Records holding these lists are trivially relocatable.
// A list converts to a copy in a growable array and to a read-only view.
#include <cassert>
#include <cstddef>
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
  static_assert(N >= 2, "the inline words must hold the heap address");

 public:
  static constexpr int32_t InlineElementCount = N;

  MeshElementIdList() = default;
  MeshElementIdList(const MeshElementIdList& Other) { Assign(Other.GetData(), Other.GetCount()); }
  MeshElementIdList(MeshElementIdList&& Other) noexcept { TakeFrom(Other); }
  ~MeshElementIdList() { ReleaseHeap(); }
  MeshElementIdList& operator=(const MeshElementIdList& Other) {
    if (this != &Other) Assign(Other.GetData(), Other.GetCount());
    return *this;
  }
  MeshElementIdList& operator=(MeshElementIdList&& Other) noexcept {
    if (this != &Other) {
      ReleaseHeap();
      TakeFrom(Other);
    }
    return *this;
  }
  MeshElementIdList& operator=(std::initializer_list<int32_t> Ids) {
    Assign(Ids.begin(), int32_t(Ids.size()));
    return *this;
  }

  int32_t GetCount() const { return int32_t(Header & CountMask); }
  int32_t GetCapacity() const { return OnHeap() ? HeapBlock()[0] : N; }
  bool IsEmpty() const { return GetCount() == 0; }
  bool IsValidIndex(int32_t Index) const { return uint32_t(Index) < (Header & CountMask); }
  bool UsesInlineStorage() const { return !OnHeap(); }

  int32_t* GetData() { return OnHeap() ? HeapBlock() + 1 : Inline; }
  const int32_t* GetData() const { return OnHeap() ? HeapBlock() + 1 : Inline; }
  int32_t& operator[](int32_t Index) {
    assert(IsValidIndex(Index));
    return GetData()[Index];
  }
  int32_t operator[](int32_t Index) const {
    assert(IsValidIndex(Index));
    return GetData()[Index];
  }
  int32_t* begin() { return GetData(); }
  int32_t* end() { return GetData() + GetCount(); }
  const int32_t* begin() const { return GetData(); }
  const int32_t* end() const { return GetData() + GetCount(); }
  operator MeshIdSpan() const { return {GetData(), GetCount()}; }
  // A copy in a growable array, for code that keeps the ids apart from the
  // record (a snapshot, a list the caller edits while the record changes).
  operator DynArray<int32_t>() const { return DynArray<int32_t>(GetData(), GetCount()); }

  int32_t Add(int32_t Id) {
    const int32_t Count = GetCount();
    if (Count == GetCapacity()) Grow(Count + 1);
    GetData()[Count] = Id;
    ++Header;
    return Count;
  }
  // The index of Id, added at the end when it is not listed yet.
  int32_t AddUnique(int32_t Id) {
    const int32_t At = Find(Id);
    return At >= 0 ? At : Add(Id);
  }
  // Source may lie in this list: it is found again after a growth.
  void Append(const int32_t* Source, int32_t SourceCount) {
    if (SourceCount <= 0) return;
    const int32_t Count = GetCount();
    if (Count + SourceCount > GetCapacity()) {
      const int32_t* Old = GetData();
      const bool Inside = Source >= Old && Source < Old + Count;
      const ptrdiff_t Offset = Source - Old;
      Grow(Count + SourceCount);
      if (Inside) Source = GetData() + Offset;
    }
    std::memmove(GetData() + Count, Source, size_t(SourceCount) * 4);
    Header += uint32_t(SourceCount);
  }
  void Reserve(int32_t Wanted) {
    if (Wanted > GetCapacity()) Grow(Wanted);
  }
  // Removes Removed ids at Index, keeping the order of the rest. The
  // shrink flag is the growable array's; an emptied list may give its block
  // back.
  void RemoveAt(int32_t Index, int32_t Removed = 1, bool AllowShrink = true) {
    const int32_t Count = GetCount();
    assert(Index >= 0 && Removed >= 0 && Index + Removed <= Count);
    int32_t* Data = GetData();
    std::memmove(Data + Index, Data + Index + Removed, size_t(Count - Index - Removed) * 4);
    Header -= uint32_t(Removed);
    if (AllowShrink && Count == Removed) Reset();
  }
  // Removes every Id, keeping the order of the rest; returns how many.
  int32_t RemoveAll(int32_t Id) {
    int32_t* Data = GetData();
    const int32_t Count = GetCount();
    int32_t Kept = 0;
    for (int32_t i = 0; i < Count; ++i)
      if (Data[i] != Id) Data[Kept++] = Data[i];
    Header -= uint32_t(Count - Kept);
    return Count - Kept;
  }
  // No ids; the heap block, if any, is freed (the list is inline again).
  void Reset() {
    ReleaseHeap();
    Header = 0;
  }
  void Empty() { Reset(); }

  int32_t Find(int32_t Id) const {
    const int32_t* Data = GetData();
    const int32_t Count = GetCount();
    for (int32_t i = 0; i < Count; ++i)
      if (Data[i] == Id) return i;
    return -1;
  }
  bool Contains(int32_t Id) const { return Find(Id) >= 0; }
  int32_t& Last(int32_t FromEnd = 0) { return (*this)[GetCount() - 1 - FromEnd]; }
  int32_t Last(int32_t FromEnd = 0) const { return (*this)[GetCount() - 1 - FromEnd]; }

  // The ids of Source, replacing these.
  void Assign(const int32_t* Source, int32_t SourceCount) {
    Header &= HeapBit;
    Append(Source, SourceCount);
  }

 private:
  static constexpr uint32_t HeapBit = 0x80000000u;
  static constexpr uint32_t CountMask = HeapBit - 1;

  bool OnHeap() const { return (Header & HeapBit) != 0; }
  int32_t* HeapBlock() const {
    int32_t* Block;
    std::memcpy(&Block, Inline, sizeof(Block));
    return Block;
  }
  void Grow(int32_t Wanted) {
    const int64_t Doubled = int64_t(GetCapacity()) * 2;
    const int32_t Capacity = Doubled < Wanted ? Wanted : Doubled > CountMask - 1 ? int32_t(CountMask - 1) : int32_t(Doubled);
    // The containers' block routine: a block it cannot get is a fatal
    // "out of memory", as for every growable array.
    int32_t* Block;
    if (OnHeap()) {
      Block = detail::ReallocateElements(HeapBlock(), Capacity + 1);
    } else {
      Block = detail::ReallocateElements<int32_t>(nullptr, Capacity + 1);
      std::memcpy(Block + 1, Inline, size_t(GetCount()) * 4);
    }
    Block[0] = Capacity;
    std::memcpy(Inline, &Block, sizeof(Block));
    Header |= HeapBit;
  }
  // Callers leave the list with no ids.
  void ReleaseHeap() {
    if (!OnHeap()) return;
    FreeMemory(HeapBlock());
    Header &= CountMask;
  }
  void TakeFrom(MeshElementIdList& Other) {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&Other), sizeof(*this));
    Other.Header = 0;
  }

  uint32_t Header = 0;
  int32_t Inline[N];
};
