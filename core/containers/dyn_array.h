#pragma once
// DynArray: the growable contiguous array of the whole system, and
// InlineDynArray, the same array with room for N elements inside its owner.
//
// Layout: {Data, Count, Capacity} (InlineDynArray: {InlineElements, HeapData,
// Count, Capacity}); 0 <= Count <= Capacity <= 2^31 - 1. An inline array has
// Capacity exactly N while its elements are inline and above N on the heap.
//
// Capacity rules (the "Elem" family, one member per rule, applied with the
// element size sizeof(T)):
// - GrowElem(n): n + 3n/8 + 16 elements (4 when never allocated and n <= 4;
//   N for an inline array while n <= N), quantised to the allocator's block.
// - SetCapacityElem(n): an exact quantised capacity, larger or smaller.
// - ReserveForCopyElem(n, p): copies reserve exactly but never below the
//   destination's previous capacity p.
// - ShrinkElem(): after removals; keeps blocks under 16 KiB of slack that are
//   two thirds full and slack of up to 64 elements, frees an empty array's
//   block. An inline array whose count fell to N or fewer moves back inline.
//
// Elements: any movable type. Relocatable types (IsTriviallyRelocatable) are
// resized by ReallocateMemory and byte moves; others are moved one by one.
// Trusted, checked only in debug builds: indices and counts passed in.
#include "core/containers/array_storage.h"

#include <cassert>
#include <initializer_list>

template <typename T, int32_t InlineCount = 0>
class DynArray {
  static_assert(!std::is_reference_v<T> && !std::is_const_v<T>);

 public:
  using ElementType = T;
  static constexpr int32_t InlineElementCount = InlineCount;

  DynArray() = default;
  DynArray(std::initializer_list<T> Values) { CopyFrom(Values.begin(), int32_t(Values.size()), 0); }
  DynArray(const T* Source, int32_t SourceCount) { CopyFrom(Source, SourceCount, 0); }
  DynArray(const DynArray& Other) { CopyFrom(Other.GetData(), Other.Count, 0); }
  DynArray(DynArray&& Other) noexcept { TakeFrom(Other); }
  ~DynArray() { detail::DestroyElements(GetData(), Count); }

  DynArray& operator=(const DynArray& Other) {
    if (this != &Other) {
      detail::DestroyElements(GetData(), Count);
      Count = 0;
      CopyFrom(Other.GetData(), Other.Count, Capacity);
    }
    return *this;
  }
  DynArray& operator=(DynArray&& Other) noexcept {
    if (this != &Other) {
      detail::DestroyElements(GetData(), Count);
      Count = 0;
      Storage.Resize(0, 0);
      Capacity = InlineCount;
      TakeFrom(Other);
    }
    return *this;
  }
  DynArray& operator=(std::initializer_list<T> Values) {
    detail::DestroyElements(GetData(), Count);
    Count = 0;
    CopyFrom(Values.begin(), int32_t(Values.size()), Capacity);
    return *this;
  }

  // Access ------------------------------------------------------------------
  int32_t GetCount() const { return Count; }
  int32_t GetCapacity() const { return Capacity; }
  bool IsEmpty() const { return Count == 0; }
  bool IsValidIndex(int32_t Index) const { return uint32_t(Index) < uint32_t(Count); }
  // True while an inline array keeps its elements inside its owner.
  bool UsesInlineStorage() const { return InlineCount > 0 && !Storage.IsOnHeap(); }

  T* GetData() { return Storage.GetData(); }
  const T* GetData() const { return Storage.GetData(); }
  T& operator[](int32_t Index) {
    assert(IsValidIndex(Index));
    return GetData()[Index];
  }
  const T& operator[](int32_t Index) const {
    assert(IsValidIndex(Index));
    return GetData()[Index];
  }
  T& Last(int32_t FromEnd = 0) { return (*this)[Count - 1 - FromEnd]; }
  const T& Last(int32_t FromEnd = 0) const { return (*this)[Count - 1 - FromEnd]; }

  T* begin() { return GetData(); }
  T* end() { return GetData() + Count; }
  const T* begin() const { return GetData(); }
  const T* end() const { return GetData() + Count; }

  // Adding ------------------------------------------------------------------
  // Each returns the index of the first new element (Emplace: the element).
  template <typename... Args>
  T& Emplace(Args&&... Arguments) {
    const int32_t NewCount = detail::RaisedCount(Count, 1);
    if (NewCount > Capacity) {
      // The arguments may refer to an element of this array: build the new
      // element before the block moves.
      T Value(std::forward<Args>(Arguments)...);
      GrowElem(NewCount);
      ::new (static_cast<void*>(GetData() + Count)) T(std::move(Value));
    } else {
      ::new (static_cast<void*>(GetData() + Count)) T(std::forward<Args>(Arguments)...);
    }
    Count = NewCount;
    return GetData()[Count - 1];
  }
  int32_t Add(const T& Value) {
    Emplace(Value);
    return Count - 1;
  }
  int32_t Add(T&& Value) {
    Emplace(std::move(Value));
    return Count - 1;
  }
  // Adds Added value-initialised elements.
  int32_t AddDefaulted(int32_t Added = 1) {
    const int32_t Index = AddUninitializedRaw(Added);
    for (int32_t i = Index; i < Count; ++i) ::new (static_cast<void*>(GetData() + i)) T();
    return Index;
  }
  // Adds Added elements whose bytes are zero (trivial types only); adding
  // none changes nothing (an array without a block has no data to set).
  int32_t AddZeroed(int32_t Added = 1) requires std::is_trivial_v<T> {
    const int32_t Index = AddUninitializedRaw(Added);
    if (Added > 0) std::memset(static_cast<void*>(GetData() + Index), 0, size_t(Added) * sizeof(T));
    return Index;
  }
  // Adds Added elements left unset for the caller to fill (trivial types only).
  int32_t AddUninitialized(int32_t Added = 1) requires std::is_trivial_v<T> {
    return AddUninitializedRaw(Added);
  }
  void Append(const T* Source, int32_t SourceCount) {
    if (SourceCount <= 0) return;
    if (Source >= GetData() && Source < GetData() + Count) {
      // Appending part of this array: copy it before the block may move.
      const DynArray Copy(Source, SourceCount);
      Append(Copy.GetData(), SourceCount);
      return;
    }
    const int32_t Index = AddUninitializedRaw(SourceCount);
    CopyConstruct(GetData() + Index, Source, SourceCount);
  }
  void Append(const DynArray& Other) { Append(Other.GetData(), Other.Count); }
  // Inserts Value before Index (0 <= Index <= Count), keeping the order.
  void Insert(int32_t Index, T Value) {
    assert(Index >= 0 && Index <= Count);
    const int32_t NewCount = detail::RaisedCount(Count, 1);
    if (NewCount > Capacity) GrowElem(NewCount);
    T* Elements = GetData();
    detail::RelocateElements(Elements + Index + 1, Elements + Index, Count - Index);
    ::new (static_cast<void*>(Elements + Index)) T(std::move(Value));
    Count = NewCount;
  }

  // Removing ----------------------------------------------------------------
  // Removes Removed elements from Index, moving the later ones down (order kept).
  void RemoveAt(int32_t Index, int32_t Removed = 1, bool AllowShrink = true) {
    if (Removed <= 0) return;
    assert(Index >= 0 && Index + Removed <= Count);
    T* Elements = GetData();
    detail::DestroyElements(Elements + Index, Removed);
    detail::RelocateElements(Elements + Index, Elements + Index + Removed, Count - Index - Removed);
    Count -= Removed;
    if (AllowShrink) ShrinkElem();
  }
  // Removes Removed elements from Index and moves the last elements into the
  // gap (order not kept): removing entry 0 of [A, B, C] leaves [C, B].
  void RemoveAtSwap(int32_t Index, int32_t Removed = 1, bool AllowShrink = true) {
    if (Removed <= 0) return;
    assert(Index >= 0 && Index + Removed <= Count);
    T* Elements = GetData();
    detail::DestroyElements(Elements + Index, Removed);
    const int32_t After = Count - Index - Removed;
    const int32_t Moved = Removed < After ? Removed : After;
    detail::RelocateElements(Elements + Index, Elements + Count - Moved, Moved);
    Count -= Removed;
    if (AllowShrink) ShrinkElem();
  }
  T Pop(bool AllowShrink = true) {
    assert(Count > 0);
    T Value(std::move(Last()));
    RemoveAt(Count - 1, 1, AllowShrink);
    return Value;
  }
  // Destroys every element and sets the capacity to ExpectedCount.
  void Empty(int32_t ExpectedCount = 0) {
    detail::DestroyElements(GetData(), Count);
    Count = 0;
    SetCapacityElem(ExpectedCount);
  }
  // Destroys every element and keeps the block.
  void Reset() {
    detail::DestroyElements(GetData(), Count);
    Count = 0;
  }

  // Finding -----------------------------------------------------------------
  template <typename U>
  int32_t Find(const U& Value) const {
    const T* Elements = GetData();
    for (int32_t i = 0; i < Count; ++i) {
      if (Elements[i] == Value) return i;
    }
    return -1;
  }
  template <typename Predicate>
  int32_t FindByPredicate(Predicate&& Matches) const {
    const T* Elements = GetData();
    for (int32_t i = 0; i < Count; ++i) {
      if (Matches(Elements[i])) return i;
    }
    return -1;
  }
  // The index of the first element equal to Value; Value is appended when
  // none is (the unique append of int32 and pointer arrays).
  int32_t AddUnique(const T& Value) {
    const int32_t Index = Find(Value);
    return Index >= 0 ? Index : Add(Value);
  }
  // The same for an array of pointers, under the name its callers use.
  int32_t AddUniquePointer(const T& Value) requires std::is_pointer_v<T> { return AddUnique(Value); }

  // Removes every element equal to Value, keeping the order of the others
  // and the capacity; returns the number removed. Runs of kept elements
  // move down in one step each. Value may be an element of the array. One
  // member for every element type: on a pointer array it removes every
  // entry equal to one pointer (detaching an observer, dropping nulls).
  int32_t RemoveAll(const T& Element) {
    const T Value(Element);
    T* Data = GetData();
    int32_t Write = 0;
    int32_t Read = 0;
    while (Read < Count) {
      while (Read < Count && Data[Read] == Value) detail::DestroyElements(Data + Read++, 1);
      const int32_t RunStart = Read;
      while (Read < Count && !(Data[Read] == Value)) ++Read;
      if (RunStart != Write) detail::RelocateElements(Data + Write, Data + RunStart, Read - RunStart);
      Write += Read - RunStart;
    }
    const int32_t Removed = Count - Write;
    Count = Write;
    return Removed;
  }

  template <typename U>
  bool Contains(const U& Value) const {
    return Find(Value) >= 0;
  }

  friend bool operator==(const DynArray& A, const DynArray& B) {
    if (A.Count != B.Count) return false;
    for (int32_t i = 0; i < A.Count; ++i) {
      if (!(A.GetData()[i] == B.GetData()[i])) return false;
    }
    return true;
  }

  // Capacity rules ----------------------------------------------------------
  // Makes room for NewCount elements by the growth rule (nothing when they
  // already fit). Count is not changed.
  void GrowElem(int32_t NewCount) {
    if (NewCount <= Capacity) return;
    const int32_t NewCapacity = InlineCount > 0
                                    ? detail::GrowInlineCapacity(NewCount, InlineCount, sizeof(T))
                                    : detail::GrowCapacity(NewCount, Capacity, sizeof(T));
    ResizeStorage(NewCapacity);
  }
  // Sets an exact (quantised) capacity; an inline array never goes below N.
  // Elements beyond the new capacity are destroyed.
  void SetCapacityElem(int32_t Wanted) {
    assert(Wanted >= 0);
    int32_t NewCapacity = detail::ExactCapacity(Wanted, sizeof(T));
    if (NewCapacity < InlineCount) NewCapacity = InlineCount;
    if (NewCapacity == Capacity) return;
    if (Count > NewCapacity) {
      detail::DestroyElements(GetData() + NewCapacity, Count - NewCapacity);
      Count = NewCapacity;
    }
    ResizeStorage(NewCapacity);
  }
  // Reserves Wanted elements before a copy; never below PreviousCapacity,
  // which becomes the capacity when it is enough. Used by copy construction
  // (previous capacity 0) and copy assignment (the current capacity), so a
  // copy assignment never shrinks the destination.
  void ReserveForCopyElem(int32_t Wanted, int32_t PreviousCapacity) {
    if (PreviousCapacity < InlineCount) PreviousCapacity = InlineCount;
    int32_t NewCapacity = detail::ExactCapacity(Wanted, sizeof(T));
    if (NewCapacity < InlineCount) NewCapacity = InlineCount;
    if (PreviousCapacity < NewCapacity) {
      if (NewCapacity != Capacity) ResizeStorage(NewCapacity);
    } else if (PreviousCapacity != Capacity) {
      ResizeStorage(PreviousCapacity);
    }
  }
  // Applies the shrink policy after removals.
  void ShrinkElem() {
    int32_t NewCapacity = detail::ShrinkCapacity(Count, Capacity, sizeof(T));
    if (InlineCount > 0 && (NewCapacity < InlineCount || Count <= InlineCount)) {
      NewCapacity = InlineCount;
    }
    if (NewCapacity != Capacity) ResizeStorage(NewCapacity);
  }
  // Raises the capacity to at least Wanted (exact), never lowers it.
  void Reserve(int32_t Wanted) {
    if (Wanted > Capacity) SetCapacityElem(Wanted);
  }
  // Sets the count of a trivial array: growing (by the growth rule when
  // needed) zero-fills the new elements; shrinking applies the shrink policy
  // only when allowed.
  void SetCountZeroedElem(int32_t NewCount, bool AllowShrink) requires std::is_trivial_v<T> {
    assert(NewCount >= 0);
    if (NewCount > Count) {
      AddZeroed(NewCount - Count);
    } else {
      Count = NewCount;
      if (AllowShrink) ShrinkElem();
    }
  }
  // Sets the count of any array: growing reserves exactly NewCount and
  // value-initialises the new elements; shrinking destroys the removed ones
  // and applies the shrink policy only when allowed.
  void SetCountDefaulted(int32_t NewCount, bool AllowShrink) {
    assert(NewCount >= 0);
    if (NewCount < Count) {
      RemoveAt(NewCount, Count - NewCount, AllowShrink);
      return;
    }
    Reserve(NewCount);
    AddDefaulted(NewCount - Count);
  }

 private:
  int32_t AddUninitializedRaw(int32_t Added) {
    assert(Added >= 0);
    const int32_t Index = Count;
    const int32_t NewCount = detail::RaisedCount(Count, Added);
    if (NewCount > Capacity) GrowElem(NewCount);
    Count = NewCount;
    return Index;
  }
  void ResizeStorage(int32_t NewCapacity) {
    Storage.Resize(Count, NewCapacity);
    Capacity = NewCapacity;
  }
  void CopyFrom(const T* Source, int32_t SourceCount, int32_t PreviousCapacity) {
    ReserveForCopyElem(SourceCount, PreviousCapacity);
    CopyConstruct(GetData(), Source, SourceCount);
    Count = SourceCount;
  }
  static void CopyConstruct(T* Destination, const T* Source, int32_t SourceCount) {
    if (SourceCount <= 0) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memcpy(static_cast<void*>(Destination), static_cast<const void*>(Source),
                  size_t(SourceCount) * sizeof(T));
    } else {
      for (int32_t i = 0; i < SourceCount; ++i) ::new (static_cast<void*>(Destination + i)) T(Source[i]);
    }
  }
  void TakeFrom(DynArray& Other) {
    Storage.TakeFrom(Other.Storage, Other.Count);
    Count = Other.Count;
    Capacity = Other.Capacity;
    Other.Count = 0;
    Other.Capacity = InlineCount;
  }
  InlineStorage<T, InlineCount> Storage;
  int32_t Count = 0;
  int32_t Capacity = InlineCount;
};

// An array with room for N elements inside its owner.
template <typename T, int32_t N>
using InlineDynArray = DynArray<T, N>;

// A heap-only array holds a pointer to its block and nothing pointing into
// itself, so it can be moved as bytes whatever its element type; an inline
// array moves its inline elements with it.
template <typename T>
struct IsTriviallyRelocatable<DynArray<T, 0>> : std::true_type {};
template <typename T, int32_t N>
struct IsTriviallyRelocatable<DynArray<T, N>> : IsTriviallyRelocatable<T> {};

static_assert(sizeof(DynArray<int>) == 16);
