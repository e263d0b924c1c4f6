#pragma once
// The storage layer under every container of this directory: the element
// relocation trait, the capacity rules (growth, exact capacity, reserve before
// a copy, shrink) and the bare storage that keeps N elements inside its owner
// before moving to a heap block.
//
// All heap traffic goes through ReallocateMemory / FreeMemory, and every
// capacity chosen here is first passed through QuantizeAllocationSize so that
// an array uses the whole block the allocator hands out.
//
// Relocation: a type whose objects stay valid when their bytes are moved to
// another address is "trivially relocatable". Arrays of such types are resized
// with ReallocateMemory and byte moves; arrays of other types allocate a new
// block and move-construct their elements one by one. Trivially copyable types
// are relocatable by default; other types opt in by specialising
// IsTriviallyRelocatable (a type qualifies when it holds no pointer into
// itself and nothing outside holds a pointer to it).
#include "core/memory.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
struct IsTriviallyRelocatable : std::bool_constant<std::is_trivially_copyable_v<T>> {};

template <typename T>
inline constexpr bool IsTriviallyRelocatableV = IsTriviallyRelocatable<T>::value;

namespace detail {

inline constexpr int32_t MaxContainerCapacity = INT32_MAX;

// Reports a request the containers cannot serve (out of memory, an element
// count past 2^31 - 1) as a fatal error. It does not return: a container has
// no neutral state to fall back to once it has no room for its elements.
[[noreturn]] void ReportContainerFailure(const char* What, size_t Bytes);

// The capacity for Wanted elements of ElementSize bytes: the quantised block
// divided by the element size, clamped to 2^31 - 1 when that falls below
// Request (the 32-bit overflow case) or does not fit an int32.
inline int32_t QuantizedCapacity(int64_t Wanted, int64_t Request, size_t ElementSize) {
  const size_t Bytes = QuantizeAllocationSize(size_t(Wanted) * ElementSize, 0);
  const size_t Elements = Bytes / ElementSize;
  if (Elements < size_t(Request) || Elements > size_t(MaxContainerCapacity)) {
    return MaxContainerCapacity;
  }
  return int32_t(Elements);
}

// The unquantised growth wish for NewCount elements: about 1.375 times plus 16.
inline int64_t GrowthWish(int32_t NewCount) {
  return int64_t(NewCount) + (3 * int64_t(NewCount)) / 8 + 16;
}

// Growth after Count was raised to NewCount past Capacity. A never-allocated
// array that needs at most 4 elements asks for 4.
inline int32_t GrowCapacity(int32_t NewCount, int32_t Capacity, size_t ElementSize) {
  const int64_t Wanted = (Capacity == 0 && uint32_t(NewCount) <= 4) ? 4 : GrowthWish(NewCount);
  return QuantizedCapacity(Wanted, NewCount, ElementSize);
}

// Growth of an array with InlineCount elements inside its owner: the inline
// capacity while the count fits it, else the heap growth value.
inline int32_t GrowInlineCapacity(int32_t NewCount, int32_t InlineCount, size_t ElementSize) {
  if (uint32_t(NewCount) <= uint32_t(InlineCount)) return InlineCount;
  return QuantizedCapacity(GrowthWish(NewCount), NewCount, ElementSize);
}

// An exact (quantised) capacity; 0 stays 0.
inline int32_t ExactCapacity(int32_t Wanted, size_t ElementSize) {
  return Wanted == 0 ? 0 : QuantizedCapacity(Wanted, Wanted, ElementSize);
}

// The shrink policy: keep the block while its slack is under 16 KiB and it is
// at least two thirds full, or while the slack is at most 64 elements (unless
// the array is empty); else fit the block to the count.
inline int32_t ShrinkCapacity(int32_t Count, int32_t Capacity, size_t ElementSize) {
  const int64_t Slack = int64_t(Capacity) - Count;
  if (uint64_t(Slack) * ElementSize < 16384 && 3 * int64_t(Count) >= 2 * int64_t(Capacity)) {
    return Capacity;
  }
  if (Slack <= 64) return Count == 0 ? 0 : Capacity;
  if (Count <= 0) return 0;
  return int32_t(QuantizeAllocationSize(size_t(Count) * ElementSize, 0) / ElementSize);
}

// Raises a count by Added, reporting a count past 2^31 - 1 as fatal.
inline int32_t RaisedCount(int32_t Count, int64_t Added) {
  const int64_t Raised = int64_t(Count) + Added;
  if (Raised > MaxContainerCapacity) ReportContainerFailure("element count overflow", size_t(Raised));
  return int32_t(Raised);
}

template <typename T>
inline constexpr uint32_t BlockAlignment = alignof(T) > 16 ? uint32_t(alignof(T)) : 0u;

// A heap block for Capacity elements of T (resized in place when Block is set).
template <typename T>
T* ReallocateElements(T* Block, int32_t Capacity) {
  const size_t Bytes = size_t(Capacity) * sizeof(T);
  void* Result = ReallocateMemory(Block, Bytes, BlockAlignment<T>);
  if (!Result && Bytes != 0) ReportContainerFailure("out of memory", Bytes);
  return static_cast<T*>(Result);
}

template <typename T>
void DestroyElements(T* Elements, int32_t Count) {
  if constexpr (!std::is_trivially_destructible_v<T>) {
    for (int32_t i = 0; i < Count; ++i) Elements[i].~T();
  }
}

// Moves Count live elements from Source to uninitialised Destination; the
// source elements are dead afterwards. The ranges may overlap.
template <typename T>
void RelocateElements(T* Destination, T* Source, int32_t Count) {
  if (Count <= 0 || Destination == Source) return;
  if constexpr (IsTriviallyRelocatableV<T>) {
    std::memmove(static_cast<void*>(Destination), static_cast<const void*>(Source),
                 size_t(Count) * sizeof(T));
  } else if (Destination < Source) {
    for (int32_t i = 0; i < Count; ++i) {
      ::new (static_cast<void*>(Destination + i)) T(std::move(Source[i]));
      Source[i].~T();
    }
  } else {
    for (int32_t i = Count - 1; i >= 0; --i) {
      ::new (static_cast<void*>(Destination + i)) T(std::move(Source[i]));
      Source[i].~T();
    }
  }
}

// Resizes a heap block to NewCapacity elements keeping the first Keep live
// elements: a reallocation for relocatable types, else a new block and
// element moves. NewCapacity 0 releases the block.
template <typename T>
T* ResizeHeapElements(T* Block, int32_t Keep, int32_t NewCapacity) {
  if constexpr (IsTriviallyRelocatableV<T>) {
    return ReallocateElements(Block, NewCapacity);
  } else {
    T* Fresh = NewCapacity > 0 ? ReallocateElements<T>(nullptr, NewCapacity) : nullptr;
    if (Block) {
      RelocateElements(Fresh, Block, Keep);
      FreeMemory(Block);
    }
    return Fresh;
  }
}

template <typename T, int32_t N>
struct InlineArea {
  alignas(T) unsigned char Bytes[size_t(N) * sizeof(T)];
  T* Get() { return std::launder(reinterpret_cast<T*>(Bytes)); }
  const T* Get() const { return std::launder(reinterpret_cast<const T*>(Bytes)); }
};

template <typename T>
struct InlineArea<T, 0> {
  T* Get() { return nullptr; }
  const T* Get() const { return nullptr; }
};

}  // namespace detail

// The bare storage of an array: room for N elements inside the owner
// ({InlineElements, HeapData}; N may be 0), the owner keeping the counts. It
// constructs and destroys nothing: Resize moves the live elements the owner
// names, and the owner destroys them before the storage goes.
template <typename T, int32_t N>
class InlineStorage {
  static_assert(N >= 0);

 public:
  InlineStorage() = default;
  InlineStorage(const InlineStorage&) = delete;
  InlineStorage& operator=(const InlineStorage&) = delete;
  ~InlineStorage() { FreeMemory(HeapData); }

  T* GetData() {
    if constexpr (N == 0) return HeapData;
    else return HeapData ? HeapData : InlineElements.Get();
  }
  const T* GetData() const {
    if constexpr (N == 0) return HeapData;
    else return HeapData ? HeapData : InlineElements.Get();
  }
  bool IsOnHeap() const { return HeapData != nullptr; }
  // The heap block (null while the elements are inline).
  T* GetHeapData() const { return HeapData; }

  // The storage step: afterwards the storage holds NewCapacity elements
  // (inline when NewCapacity <= N), with the first Keep elements moved over.
  void Resize(int32_t Keep, int32_t NewCapacity) {
    if (uint32_t(NewCapacity) > uint32_t(N)) {
      if (HeapData) {
        HeapData = detail::ResizeHeapElements(HeapData, Keep, NewCapacity);
      } else {
        T* Block = detail::ReallocateElements<T>(nullptr, NewCapacity);
        if constexpr (N > 0) detail::RelocateElements(Block, InlineElements.Get(), Keep);
        HeapData = Block;
      }
    } else if (HeapData) {
      if constexpr (N > 0) detail::RelocateElements(InlineElements.Get(), HeapData, Keep);
      FreeMemory(HeapData);
      HeapData = nullptr;
    }
  }

  // Takes Other's elements (Keep of them): its heap block when it has one,
  // else its inline elements one by one. This storage must own no block and
  // hold no live element; Other is left inline and empty.
  void TakeFrom(InlineStorage& Other, int32_t Keep) {
    if (Other.HeapData) {
      HeapData = Other.HeapData;
      Other.HeapData = nullptr;
    } else if constexpr (N > 0) {
      detail::RelocateElements(InlineElements.Get(), Other.InlineElements.Get(), Keep);
    }
  }

 private:
  [[no_unique_address]] detail::InlineArea<T, N> InlineElements;
  T* HeapData = nullptr;
};
