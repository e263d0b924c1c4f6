#pragma once
// SparseArray: an array whose elements keep their index for life. Removed
// elements leave holes that are chained into a free list and reused, the most
// recently freed first, before the array grows.
//
// Layout: a DynArray of slots (an element, or {PrevFree, NextFree} for a free
// slot), a BitArray of allocated slots, the first free index (−1 = none) and
// the number of free slots. Count = slots − free slots.
//
// Iteration (range-for) visits the allocated slots in increasing index order;
// the iterator's GetIndex() gives the element's index. Indices passed in are
// trusted (checked in debug builds only).
#include "core/containers/bit_array.h"
#include "core/containers/dyn_array.h"

#include <cassert>
#include <iterator>
#include <new>

// A slot taken by AddSlotElem: the caller constructs the element at Pointer.
struct SparseSlotAllocation {
  int32_t Index;
  void* Pointer;
};

template <typename T>
class SparseArray {
  struct FreeLink {
    int32_t PrevFree;
    int32_t NextFree;
  };
  struct alignas(alignof(T) > alignof(FreeLink) ? alignof(T) : alignof(FreeLink)) Slot {
    unsigned char Bytes[sizeof(T) > sizeof(FreeLink) ? sizeof(T) : sizeof(FreeLink)];
  };

 public:
  using ElementType = T;

  SparseArray() = default;
  SparseArray(const SparseArray& Other) { CopyFrom(Other); }
  SparseArray(SparseArray&& Other) noexcept
      : Elements(std::move(Other.Elements)),
        AllocationFlags(std::move(Other.AllocationFlags)),
        FirstFreeIndex(Other.FirstFreeIndex),
        NumFreeIndices(Other.NumFreeIndices) {
    Other.FirstFreeIndex = -1;
    Other.NumFreeIndices = 0;
  }
  SparseArray& operator=(const SparseArray& Other) {
    if (this != &Other) {
      DestroyElements();
      CopyFrom(Other);
    }
    return *this;
  }
  SparseArray& operator=(SparseArray&& Other) noexcept {
    if (this != &Other) {
      DestroyElements();
      Elements = std::move(Other.Elements);
      AllocationFlags = std::move(Other.AllocationFlags);
      FirstFreeIndex = Other.FirstFreeIndex;
      NumFreeIndices = Other.NumFreeIndices;
      Other.FirstFreeIndex = -1;
      Other.NumFreeIndices = 0;
    }
    return *this;
  }
  ~SparseArray() { DestroyElements(); }

  // The number of live elements.
  int32_t GetCount() const { return Elements.GetCount() - NumFreeIndices; }
  // One past the highest slot index (live or free).
  int32_t GetMaxIndex() const { return Elements.GetCount(); }
  int32_t GetFirstFreeIndex() const { return FirstFreeIndex; }
  int32_t GetNumFreeIndices() const { return NumFreeIndices; }
  // Always inlined: the mesh walks test a slot per step, and an outlined
  // copy of this test cost them a sixth of their time.
  [[gnu::always_inline]] bool IsAllocated(int32_t Index) const {
    return uint32_t(Index) < uint32_t(Elements.GetCount()) && AllocationFlags[Index];
  }

  T& operator[](int32_t Index) {
    assert(IsAllocated(Index));
    return *ElementAt(Index);
  }
  const T& operator[](int32_t Index) const {
    assert(IsAllocated(Index));
    return *ElementAt(Index);
  }
  // The slots as an array of T, for walks that step from slot to slot by
  // index (slot i is element i when allocated; a free slot holds its
  // free-list links and is never read as an element). Null while the array
  // has no block.
  const T* GetSlotElements() const {
    static_assert(sizeof(Slot) == sizeof(T), "slots must be as large as their elements");
    const Slot* Data = Elements.GetData();
    return Data ? std::launder(reinterpret_cast<const T*>(Data)) : nullptr;
  }

  // Whether the next AddSlotElem moves the slots to a new block (no free
  // slot and no room left), so that references into the array go stale.
  bool AddSlotMovesElements() const {
    return NumFreeIndices == 0 && Elements.GetCount() == Elements.GetCapacity();
  }

  // Takes the most recently freed slot, or appends one, and marks it
  // allocated; the caller constructs the element in it.
  SparseSlotAllocation AddSlotElem() {
    int32_t Index;
    if (NumFreeIndices > 0) {
      Index = FirstFreeIndex;
      FirstFreeIndex = LinkAt(Index).NextFree;
      --NumFreeIndices;
      if (NumFreeIndices > 0) LinkAt(FirstFreeIndex).PrevFree = -1;
    } else {
      Index = Elements.GetCount();
      AppendSlot();
      AllocationFlags.Add(false);
    }
    AllocationFlags.Set(Index, true);
    return {Index, &Elements.GetData()[Index]};
  }
  template <typename... Args>
  int32_t Emplace(Args&&... Arguments) {
    const SparseSlotAllocation Slot = AddSlotElem();
    ::new (Slot.Pointer) T(std::forward<Args>(Arguments)...);
    return Slot.Index;
  }
  int32_t Add(const T& Value) { return Emplace(Value); }
  int32_t Add(T&& Value) { return Emplace(std::move(Value)); }

  // Makes the slot count at least Wanted by appending free slots, which go on
  // the front of the free list from the highest down: afterwards the free
  // list runs through the new slots in ascending order, then through the
  // slots that were free before. So a batch of n adds after a reserve for
  // (slot count + n - free count) reuses older free slots when there are at
  // least n of them, and otherwise takes the new slots first, in ascending
  // order. One template serves every element size.
  void AddFreeSlots(int32_t Wanted) {
    const int32_t OldCount = Elements.GetCount();
    if (Wanted <= OldCount) return;
    const int32_t Added = Wanted - OldCount;
    MakeRoom(Wanted);
    AppendSlots(Added);
    if (OldCount == 0) AllocationFlags.Empty(Wanted);
    else AllocationFlags.Reserve(Wanted);
    AllocationFlags.AddRange(false, Added);
    for (int32_t Index = Wanted - 1; Index >= OldCount; --Index) PushFree(Index);
  }

  // Room for Wanted slots without adding any: later appends write into the
  // block without growing it, and no slot is touched now (a free slot made
  // up front would be written here and read back by the add that takes
  // it). The slots, the free list and the order adds take slots in are
  // what they were. The block grows as a free-slot reserve grows it: a
  // reserve past one growth step is exact, a smaller one takes one step,
  // so many small reserves cost no more than the appends.
  void Reserve(int32_t Wanted) {
    MakeRoom(Wanted);
    AllocationFlags.Reserve(Wanted);
  }

  // Takes exactly slot Index for a new element (a free slot, or one at or
  // beyond the slot count; slots added below it become free) and marks it
  // allocated; the caller constructs the element in it. A live or negative
  // Index is refused: the result is {-1, null} and nothing changes.
  SparseSlotAllocation AllocateSlotAt(int32_t Index) {
    if (Index < 0 || IsAllocated(Index)) return {-1, nullptr};
    const int32_t OldCount = Elements.GetCount();
    if (Index >= OldCount) {
      AppendSlots(Index + 1 - OldCount);
      AllocationFlags.Reserve(Index + 1);
      for (int32_t Slot = OldCount; Slot <= Index; ++Slot) {
        AllocationFlags.Add(false);
        PushFree(Slot);
      }
    }
    FreeLink& Link = LinkAt(Index);
    const int32_t Prev = Link.PrevFree;
    const int32_t Next = Link.NextFree;
    if (Prev >= 0) LinkAt(Prev).NextFree = Next;
    else FirstFreeIndex = Next;
    if (Next >= 0) LinkAt(Next).PrevFree = Prev;
    --NumFreeIndices;
    AllocationFlags.Set(Index, true);
    return {Index, &Elements.GetData()[Index]};
  }

  // The free slots in free-list order (most recently freed first).
  template <typename Visitor>
  void ForEachFreeSlot(Visitor&& Visit) const {
    int32_t Index = FirstFreeIndex;
    for (int32_t Seen = 0; Seen < NumFreeIndices && Index >= 0; ++Seen) {
      Visit(Index);
      Index = std::launder(reinterpret_cast<const FreeLink*>(&Elements.GetData()[Index]))->NextFree;
    }
  }
  // The free-list links of free slot Index {previous, next}, for checkers.
  void GetFreeLinks(int32_t Index, int32_t& Prev, int32_t& Next) const {
    const FreeLink* Link = std::launder(reinterpret_cast<const FreeLink*>(&Elements.GetData()[Index]));
    Prev = Link->PrevFree;
    Next = Link->NextFree;
  }

  // Destroys the elements of Removed slots from Index and frees the slots.
  void RemoveAt(int32_t Index, int32_t Removed = 1) {
    for (int32_t i = Index; i < Index + Removed; ++i) {
      assert(IsAllocated(i));
      ElementAt(i)->~T();
      FreeSlot(i);
    }
  }

  // Destroys every element and empties the array, keeping room for
  // ExpectedCount elements.
  void Empty(int32_t ExpectedCount = 0) {
    DestroyElements();
    Elements.Empty(ExpectedCount);
    FirstFreeIndex = -1;
    NumFreeIndices = 0;
    AllocationFlags.Empty(ExpectedCount);
  }

  // Destroys every element and keeps the storage: no slot left, the free
  // list and the allocation bits empty.
  void Reset() {
    DestroyElements();
    Elements.Reset();
    FirstFreeIndex = -1;
    NumFreeIndices = 0;
    AllocationFlags.Reset();
  }

  template <bool Const>
  class Iterator {
    using Owner = std::conditional_t<Const, const SparseArray, SparseArray>;

   public:
    Iterator(Owner& Array) : Array(&Array), Bits(Array.AllocationFlags) {}
    decltype(auto) operator*() const { return (*Array)[Bits.GetIndex()]; }
    auto* operator->() const { return &(*Array)[Bits.GetIndex()]; }
    Iterator& operator++() {
      ++Bits;
      return *this;
    }
    int32_t GetIndex() const { return Bits.GetIndex(); }
    explicit operator bool() const { return bool(Bits); }
    friend bool operator==(const Iterator& It, std::default_sentinel_t) { return !It.Bits; }

   private:
    Owner* Array;
    BitIterator Bits;
  };
  Iterator<false> begin() { return Iterator<false>(*this); }
  Iterator<true> begin() const { return Iterator<true>(*this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  T* ElementAt(int32_t Index) {
    return std::launder(reinterpret_cast<T*>(&Elements.GetData()[Index]));
  }
  const T* ElementAt(int32_t Index) const {
    return std::launder(reinterpret_cast<const T*>(&Elements.GetData()[Index]));
  }
  FreeLink& LinkAt(int32_t Index) {
    return *std::launder(reinterpret_cast<FreeLink*>(&Elements.GetData()[Index]));
  }

  // Pushes slot Index on the free list.
  void FreeSlot(int32_t Index) {
    PushFree(Index);
    AllocationFlags.Set(Index, false);
  }
  void PushFree(int32_t Index) {
    if (NumFreeIndices > 0) LinkAt(FirstFreeIndex).PrevFree = Index;
    ::new (static_cast<void*>(&Elements.GetData()[Index])) FreeLink{-1, NumFreeIndices > 0 ? FirstFreeIndex : -1};
    ++NumFreeIndices;
    FirstFreeIndex = Index;
  }

  // Makes the block hold at least Wanted slots for a reserve: exactly
  // Wanted when that is past one growth step of the block, else one step.
  // The array rule's slack on top of a reserve was a third of a sized
  // table (a sized build took more memory than an unsized one), while a
  // reserve of a few slots at a time still grows by steps, as appends do.
  void MakeRoom(int32_t Wanted) {
    const int32_t Capacity = Elements.GetCapacity();
    if (Wanted <= Capacity) return;
    const int32_t Step = GrownCapacity(detail::RaisedCount(Capacity, 1), Capacity);
    MoveToBlockOf(Wanted > Step ? detail::ExactCapacity(Wanted, sizeof(Slot)) : Step);
  }
  // Moves the slots to a block of Capacity slots. Elements that must not be
  // moved as bytes are moved one by one.
  void MoveToBlockOf(int32_t Capacity) {
    if constexpr (!IsTriviallyRelocatableV<T>) {
      DynArray<Slot> Grown;
      Grown.SetCapacityElem(Capacity);
      Grown.AddUninitialized(Elements.GetCount());
      for (int32_t i = 0; i < Elements.GetCount(); ++i) {
        if (AllocationFlags[i]) {
          ::new (static_cast<void*>(&Grown.GetData()[i])) T(std::move(*ElementAt(i)));
          ElementAt(i)->~T();
        } else {
          Grown.GetData()[i] = Elements.GetData()[i];
        }
      }
      Elements = std::move(Grown);
    } else {
      Elements.SetCapacityElem(Capacity);
    }
  }
  // The block for NewCount slots past Capacity: the array rule (about 1.375
  // times) below 32 MiB, a sixteenth more above. The allocator maps every
  // block that large, so realloc moves its pages instead of copying them
  // and a fine step costs little, while the rule's slack above the last
  // growth was the largest waste of a large built mesh. Below that a block
  // may sit on the heap, where a finer step would copy it more often; a
  // step from there stops at 32 MiB, the first size the fine steps take.
  static int32_t GrownCapacity(int32_t NewCount, int32_t Capacity) {
    constexpr int64_t MappedSlots = (int64_t(32) << 20) / int64_t(sizeof(Slot));
    if (NewCount >= MappedSlots)
      return detail::QuantizedCapacity(int64_t(NewCount) + NewCount / 16, NewCount, sizeof(Slot));
    const int32_t Grown = detail::GrowCapacity(NewCount, Capacity, sizeof(Slot));
    return Grown > MappedSlots ? int32_t(MappedSlots) : Grown;
  }
  // Appends Added uninitialised slots, growing by the rule above.
  void AppendSlot() { AppendSlots(1); }
  void AppendSlots(int32_t Added) {
    const int32_t NewCount = detail::RaisedCount(Elements.GetCount(), Added);
    if (NewCount > Elements.GetCapacity()) MoveToBlockOf(GrownCapacity(NewCount, Elements.GetCapacity()));
    Elements.AddUninitialized(Added);
  }

  void DestroyElements() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (BitIterator It(AllocationFlags); It; ++It) ElementAt(It.GetIndex())->~T();
    }
  }

  // Copies Other into this array, whose elements are destroyed.
  void CopyFrom(const SparseArray& Other) {
    Elements = Other.Elements;  // free links and raw element bytes
    AllocationFlags = Other.AllocationFlags;
    FirstFreeIndex = Other.FirstFreeIndex;
    NumFreeIndices = Other.NumFreeIndices;
    if constexpr (!std::is_trivially_copyable_v<T>) {
      for (BitIterator It(AllocationFlags); It; ++It) {
        ::new (static_cast<void*>(&Elements.GetData()[It.GetIndex()])) T(*Other.ElementAt(It.GetIndex()));
      }
    }
  }

  DynArray<Slot> Elements;
  BitArray AllocationFlags;
  int32_t FirstFreeIndex = -1;
  int32_t NumFreeIndices = 0;
};

// Elements are moved one by one when they need it, so the array itself can be
// moved as bytes.
template <typename T>
struct IsTriviallyRelocatable<SparseArray<T>> : std::true_type {};
