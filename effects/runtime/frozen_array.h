#pragma once
// An array header whose elements may live inside the record that holds it,
// so that such records can be moved as one block of memory: with bit 0 of
// the data word set the elements start (word >> 1) bytes after the header,
// otherwise the word is a heap pointer. Copies read either form and write
// the destination in the form its own storage uses (in place while its
// inline room suffices, else on the heap).
#include <cstdint>
#include <new>
#include <utility>

#include "core/memory.h"

template <typename T>
struct FrozenArray {
  uintptr_t DataWord = 0;
  int32_t Count = 0;
  int32_t Capacity = 0;

  FrozenArray() = default;
  FrozenArray(const FrozenArray& Source) { Assign(Source); }
  FrozenArray& operator=(const FrozenArray& Source) {
    Assign(Source);
    return *this;
  }
  ~FrozenArray() {
    Clear();
    ReleaseHeap();
  }

  bool IsInline() const { return (DataWord & 1) != 0; }
  T* GetData() {
    return IsInline() ? reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(this) + (DataWord >> 1))
                      : reinterpret_cast<T*>(DataWord);
  }
  const T* GetData() const { return const_cast<FrozenArray*>(this)->GetData(); }
  T& operator[](int32_t Index) { return GetData()[Index]; }
  const T& operator[](int32_t Index) const { return GetData()[Index]; }

  // Makes Storage, RoomCount elements lying after this header inside the
  // same record, the array's (empty) storage.
  void UseInlineStorage(void* Storage, int32_t RoomCount) {
    Clear();
    ReleaseHeap();
    DataWord = (uintptr_t(static_cast<uint8_t*>(Storage) - reinterpret_cast<uint8_t*>(this)) << 1) | 1;
    Capacity = RoomCount;
  }

  void Assign(const FrozenArray& Source) {
    if (&Source == this) return;
    Clear();
    if (Capacity < Source.Count) {
      ReleaseHeap();
      DataWord = uintptr_t(AllocateMemory(sizeof(T) * size_t(Source.Count), alignof(T)));
      Capacity = Source.Count;
    }
    const T* From = Source.GetData();
    T* To = GetData();
    for (int32_t i = 0; i < Source.Count; ++i) ::new (static_cast<void*>(To + i)) T(From[i]);
    Count = Source.Count;
  }

  void Add(const T& Value) {
    if (Count == Capacity) {
      const int32_t NewCapacity = Capacity ? Capacity * 2 : 4;
      T* Grown = static_cast<T*>(AllocateMemory(sizeof(T) * size_t(NewCapacity), alignof(T)));
      T* Old = GetData();
      for (int32_t i = 0; i < Count; ++i) {
        ::new (static_cast<void*>(Grown + i)) T(std::move(Old[i]));
        Old[i].~T();
      }
      ReleaseHeap();
      DataWord = uintptr_t(Grown);
      Capacity = NewCapacity;
    }
    ::new (static_cast<void*>(GetData() + Count)) T(Value);
    ++Count;
  }

  // Destroys the elements; the storage stays.
  void Clear() {
    T* Elements = GetData();
    for (int32_t i = 0; i < Count; ++i) Elements[i].~T();
    Count = 0;
  }

 private:
  void ReleaseHeap() {
    if (!IsInline() && DataWord) FreeMemory(reinterpret_cast<void*>(DataWord));
    if (!IsInline()) {
      DataWord = 0;
      Capacity = 0;
    }
  }
};
