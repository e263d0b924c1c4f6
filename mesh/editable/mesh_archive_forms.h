#pragma once
// The array forms of the mesh containers' stored data (little-endian; a
// boolean as a 32-bit 0 or 1; raw blocks are the elements' memory image and
// are never swapped).
//
// - Counted (SerializeCountedEach, SerializeCountedBlock): int32 count, then
//   the elements one by one or as one raw block. The count is checked
//   before anything is allocated (SerializeArrayCount): a negative count,
//   one above 16 MiB of elements under the limit flag, one the bytes left
//   cannot hold, or any non-zero count once the error flag is set, sets the
//   error flag and leaves the array as it was. Count 0 empties the array and
//   releases its storage.
// - Bulk (SerializeBulk): int32 element size, then either the counted form
//   of the fallback (on a swapping archive, or a saving archive that takes
//   no raw blocks) or int32 count and one raw block. A stored element size
//   other than the element's own is rejected like a bad count: reading it
//   into room for Count elements would overrun the array.
// - Versioned (SerializeVersioned): readers below the first bulk version of
//   AttributeArrayFormatVersion read the counted fallback with no element
//   size in front; everyone else uses the bulk form.
// Every counted and bulk form first reports the array's used and allocated
// bytes (CountBytes). Once the error flag is set nothing more is read,
// allocated or written for an array.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/containers/bit_array.h"
#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/archive.h"
#include "host/mesh_format_versions.h"
#include "host/names.h"

// Element forms through the 4-byte value operation.
inline void SerializeInt32(Archive& Ar, void* Value) { Ar.SerializeFourBytes(Value); }
inline void SerializeInt32Pair(Archive& Ar, void* Record) {
  auto* Bytes = static_cast<unsigned char*>(Record);
  Ar.SerializeFourBytes(Bytes);
  Ar.SerializeFourBytes(Bytes + 4);
}
inline void SerializeInt32Quad(Archive& Ar, void* Record) {
  auto* Bytes = static_cast<unsigned char*>(Record);
  for (int32_t i = 0; i < 4; ++i) Ar.SerializeFourBytes(Bytes + 4 * i);
}

// The element form of T: each 32-bit component through the 4-byte path;
// bytes and booleans as one raw byte; names by the name operation.
template <typename T>
void SerializeElementValue(Archive& Ar, T& Value) {
  if constexpr (std::is_same_v<T, InternedName>) {
    Ar.SerializeName(Value);
  } else if constexpr (std::is_same_v<T, bool>) {
    uint8_t Byte = Value ? 1 : 0;
    Ar.Serialize(&Byte, 1);
    Value = Byte != 0;
  } else if constexpr (sizeof(T) == 1) {
    Ar.Serialize(&Value, 1);
  } else {
    static_assert(sizeof(T) % 4 == 0);
    auto* Bytes = reinterpret_cast<unsigned char*>(&Value);
    for (size_t i = 0; i < sizeof(T); i += 4) Ar.SerializeFourBytes(Bytes + i);
  }
}

// The size an element takes in a raw block (Vector4 is 16 with no padding).
template <typename T>
inline constexpr int64_t StoredElementSize = int64_t(sizeof(T));

// Counted, element by element; new elements start as Start before reading.
template <typename T, typename ElementFn>
void SerializeCountedEach(Archive& Ar, DynArray<T>& Array, const T& Start, ElementFn&& SerializeElement,
                          int64_t MinStoredBytes = 0) {
  CountArrayBytes(Ar, Array);
  int32_t Count = Array.GetCount();
  if (!SerializeArrayCount(Ar, Count, StoredElementSize<T>, MinStoredBytes)) return;
  if (!Ar.IsLoading()) {
    for (T& Element : Array) SerializeElement(Ar, Element);
    return;
  }
  if (Count == 0) {
    Array.Empty();
    return;
  }
  Array.Empty(Count);
  for (int32_t i = 0; i < Count && !Ar.HasError(); ++i) {
    T& Added = Array[Array.Add(Start)];
    SerializeElement(Ar, Added);
  }
}
template <typename T>
void SerializeCountedEach(Archive& Ar, DynArray<T>& Array, const T& Start = T()) {
  SerializeCountedEach(Ar, Array, Start, [](Archive& Inner, T& Value) { SerializeElementValue(Inner, Value); },
                       std::is_same_v<T, InternedName> ? 4 : 0);
}

// Reads Count raw elements into a cleared array (Count already checked).
template <typename T>
void ReadRawBlock(Archive& Ar, DynArray<T>& Array, int32_t Count) {
  Array.Empty(Count);
  if (Count == 0) return;
  Array.AddUninitialized(Count);
  Ar.Serialize(Array.GetData(), int64_t(Count) * StoredElementSize<T>);
  if constexpr (std::is_same_v<T, bool>) {
    // Any non-zero byte is true; a bool object must only hold 0 or 1.
    auto* Bytes = reinterpret_cast<uint8_t*>(Array.GetData());
    for (int32_t i = 0; i < Count; ++i) Bytes[i] = Bytes[i] != 0 ? 1 : 0;
  }
}

// Counted, one raw block.
template <typename T>
void SerializeCountedBlock(Archive& Ar, DynArray<T>& Array) {
  static_assert(std::is_trivially_copyable_v<T>);
  CountArrayBytes(Ar, Array);
  int32_t Count = Array.GetCount();
  if (!SerializeArrayCount(Ar, Count, StoredElementSize<T>)) return;
  if (!Ar.IsLoading()) {
    Ar.Serialize(Array.GetData(), int64_t(Count) * StoredElementSize<T>);
    return;
  }
  ReadRawBlock(Ar, Array, Count);
}

enum class BulkFallback { EachElement, RawBlock };

// Bulk form with the counted fallback of the given kind.
template <typename T>
void SerializeBulk(Archive& Ar, DynArray<T>& Array, BulkFallback Fallback, const T& Start = T()) {
  static_assert(std::is_trivially_copyable_v<T>);
  int32_t ElementSize = int32_t(StoredElementSize<T>);
  if (Ar.HasError()) {
    // Nothing more is read or written once the flag is set.
    return;
  }
  Ar.SerializeInt32(ElementSize);
  if (Ar.IsLoading() && ElementSize != int32_t(StoredElementSize<T>)) {
    Ar.SetError();
    return;
  }
  if (Ar.SwapsBytes() || (Ar.IsSaving() && !Ar.TakesRawElementBlocks())) {
    if (Fallback == BulkFallback::RawBlock) SerializeCountedBlock(Ar, Array);
    else SerializeCountedEach(Ar, Array, Start);
    return;
  }
  CountArrayBytes(Ar, Array);
  int32_t Count = Array.GetCount();
  if (!SerializeArrayCount(Ar, Count, StoredElementSize<T>)) return;
  if (!Ar.IsLoading()) {
    Ar.Serialize(Array.GetData(), int64_t(Count) * StoredElementSize<T>);
    return;
  }
  ReadRawBlock(Ar, Array, Count);
}

// The older counted reader and the bulk fallback of each element size.
template <typename T>
inline constexpr BulkFallback VersionedFallback =
    (sizeof(T) == 1 || sizeof(T) == 12) ? BulkFallback::RawBlock : BulkFallback::EachElement;

template <typename T>
T VersionedStartValue() {
  if constexpr (std::is_same_v<T, Vector4>) return Vector4{0.0f, 0.0f, 0.0f, 1.0f};
  else return T();
}

// Versioned by AttributeArrayFormatVersion. Int32 arrays read their older
// counted form as one raw block.
template <typename T>
void SerializeVersioned(Archive& Ar, DynArray<T>& Array) {
  constexpr BulkFallback Fallback = std::is_same_v<T, int32_t> ? BulkFallback::RawBlock : VersionedFallback<T>;
  if (Ar.IsLoading() && Ar.GetFormatVersion(AttributeArrayFormatVersion) < AttributeArrayFirstBulkVersion) {
    if (Fallback == BulkFallback::RawBlock) SerializeCountedBlock(Ar, Array);
    else SerializeCountedEach(Ar, Array, VersionedStartValue<T>());
    return;
  }
  SerializeBulk(Ar, Array, Fallback, VersionedStartValue<T>());
}

// Bit array form: int32 NumBits, then ceil(NumBits / 32) words as one raw
// block (bits above NumBits zero). A negative NumBits, or more words than
// the bytes left hold, sets the error flag.
void SerializeBitArray(Archive& Ar, BitArray& Bits);
