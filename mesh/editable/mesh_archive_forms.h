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
#include "core/containers/hash_set.h"
#include "core/containers/sparse_array.h"
#include "core/containers/string.h"
#include "core/math/math_types.h"
#include "host/io/archive.h"
#include "host/io/mesh_format_versions.h"
#include "host/text/names.h"
#include "host/objects/objects.h"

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
  SerializeCountedBlock(Ar, Array);  // count and raw block: the same bytes, the same checks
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

// ---------------------------------------------------------------------------
// Sized forms (the older layout of the managed arrays): int32 count, the
// array resized to it (new elements start as Start, surplus removed with
// the shrink policy), then every element in its element form. The count is
// checked as the counted form checks it (MinStoredBytes: the least bytes one
// stored element takes).
template <typename T, typename ElementFn>
void SerializeSized(Archive& Ar, DynArray<T>& Array, int64_t ElementSize, int64_t MinStoredBytes,
                    ElementFn&& SerializeElement, const T& Start = T()) {
  int32_t Count = Array.GetCount();
  if (!SerializeArrayCount(Ar, Count, ElementSize, MinStoredBytes)) return;
  if (Ar.IsLoading()) {
    Array.Reserve(Count);
    if (Count < Array.GetCount()) Array.RemoveAt(Count, Array.GetCount() - Count);
    while (Array.GetCount() < Count) Array.Add(Start);
  }
  for (int32_t i = 0; i < Count && !Ar.HasError(); ++i) SerializeElement(Ar, Array[i]);
}

// BoundsRecord: six 32-bit values, then the valid flag as one byte.
inline void SerializeBoundsRecord(Archive& Ar, BoundsRecord& Bounds) {
  SerializeElementValue(Ar, Bounds.Min);
  SerializeElementValue(Ar, Bounds.Max);
  Ar.Serialize(&Bounds.IsValid, 1);
}

// Transform: rotation x y z w, translation x y z, scale x y z; the fourth
// lanes of translation and scale read back as 0.
inline void SerializeTransformValues(Archive& Ar, Transform& Value) {
  SerializeElementValue(Ar, Value.Rotation);
  for (Vector4* Lanes : {&Value.Translation, &Value.Scale}) {
    Ar.SerializeFloat(Lanes->x);
    Ar.SerializeFloat(Lanes->y);
    Ar.SerializeFloat(Lanes->z);
    if (Ar.IsLoading()) Lanes->w = 0.0f;
  }
}

// A set of int32 keys: int32 live count, then each live key in slot order.
// Loading adds the keys one by one, so a stored key that repeats is kept
// once and the set's one-entry-per-key rule holds.
void SerializeInt32Keys(Archive& Ar, HashSet<int32_t>& Set);

// ---------------------------------------------------------------------------
// Sparse table form: the allocation bits (NumBits = slot count), then each
// live element in ascending index order. Loading puts every element back at
// its index; the slots between become free, the highest first.
template <typename T, typename ElementFn>
void SerializeSparseTable(Archive& Ar, SparseArray<T>& Table, const T& Start, ElementFn&& SerializeElement,
                          int64_t MinStoredBytes = 4) {
  Ar.CountBytes(uint64_t(Table.GetMaxIndex()) * sizeof(T) + uint64_t(Table.GetMaxIndex() + 31) / 32 * 4,
                uint64_t(Table.GetMaxIndex()) * sizeof(T) + uint64_t(Table.GetMaxIndex() + 31) / 32 * 4);
  if (!Ar.IsLoading()) {
    BitArray Bits;
    for (int32_t i = 0; i < Table.GetMaxIndex(); ++i) Bits.Add(Table.IsAllocated(i));
    SerializeBitArray(Ar, Bits);
    for (T& Element : Table) SerializeElement(Ar, Element);
    return;
  }
  BitArray Bits;
  SerializeBitArray(Ar, Bits);
  if (Ar.HasError()) return;
  int32_t Live = 0;
  for (BitIterator It(Bits); It; ++It) ++Live;
  const int64_t Remaining = Ar.RemainingBytes();
  if (Remaining >= 0 && int64_t(Live) * MinStoredBytes > Remaining) {
    Ar.SetError();
    return;
  }
  Table.Empty(Bits.GetNumBits());
  for (BitIterator It(Bits); It && !Ar.HasError(); ++It) {
    T* Element = ::new (Table.AllocateSlotAt(It.GetIndex()).Pointer) T(Start);
    SerializeElement(Ar, *Element);
  }
}

// ---------------------------------------------------------------------------
// The component adapter's maps.
struct AdapterPolygonEntry {
  int32_t PolygonGroup = -1;
  DynArray<int32_t> TriangleSlots;
};
struct AdapterTriangle {
  int32_t VertexInstances[3] = {-1, -1, -1};
  int32_t Extra = -1;
};
struct AdapterSectionEntry {
  int32_t SectionIndex = 0;
  int32_t MaterialIndex = 0;
  int32_t TriangleCount = 0;
  SparseArray<AdapterTriangle> Triangles;
};
template <>
struct IsTriviallyRelocatable<AdapterPolygonEntry> : std::true_type {};
template <>
struct IsTriviallyRelocatable<AdapterSectionEntry> : std::true_type {};

void SerializeAdapterPolygonMap(Archive& Ar, SparseArray<AdapterPolygonEntry>& Map);
void SerializeAdapterTriangleTable(Archive& Ar, SparseArray<AdapterTriangle>& Table);
void SerializeAdapterSectionMap(Archive& Ar, SparseArray<AdapterSectionEntry>& Map);
// The adapter's form: the object's base form, EditableMeshFormatVersion
// declared, the polygon map, the section map.
void SerializeComponentMeshAdapterA(Archive& Ar, ReflectedObject& Adapter, SparseArray<AdapterPolygonEntry>& Polygons,
                                    SparseArray<AdapterSectionEntry>& Sections);

// ---------------------------------------------------------------------------
// Managed arrays: ManagedArrayFormatVersion declared, int32 1 (read and
// ignored), then the kind's form: the bulk form for writers and for readers
// of version 8 and later where the kind has one, else the sized form.
enum class ManagedArrayKind : int32_t {
  ValuesA,     // 32-bit values; bulk, raw-block fallback
  ValuesB,     // 32-bit values; bulk, element fallback
  TriplesA,    // bulk, element fallback; sized element by element
  TriplesB,    // bulk, raw-block fallback; sized through the triple form
  Pairs,
  Booleans,    // one byte in bulk, the boolean form when sized
  Bounds,      // always sized
  FiveValues,  // always sized
  Quads,       // always sized, each through the slot adapter
  Transforms,  // always sized
  IntSets,     // always sized
  Strings,     // always sized
};

struct FiveValueRecord {
  int32_t Values[5];
};

void SerializeManagedArray(Archive& Ar, ManagedArrayKind Kind, DynArray<int32_t>& Values);  // ValuesA/B
void SerializeManagedArray(Archive& Ar, ManagedArrayKind Kind, DynArray<Vector3>& Triples);  // TriplesA/B
void SerializeManagedArray(Archive& Ar, DynArray<Vector2>& Pairs);
void SerializeManagedArray(Archive& Ar, DynArray<bool>& Booleans);
void SerializeManagedArray(Archive& Ar, DynArray<BoundsRecord>& Bounds);
void SerializeManagedArray(Archive& Ar, DynArray<FiveValueRecord>& Records);
void SerializeManagedArray(Archive& Ar, DynArray<Vector4>& Quads);
void SerializeManagedArray(Archive& Ar, DynArray<Transform>& Transforms);
void SerializeManagedArray(Archive& Ar, DynArray<HashSet<int32_t>>& Sets);
void SerializeManagedArray(Archive& Ar, DynArray<String>& Strings);
