/*
 * Reads and writes key sets, the component adapter's nested maps and the managed arrays. One
 * function serves both directions: the archive says whether it is loading, and the same calls then
 * fill or store the data, so the order of calls is the stored layout. The adapter's maps go
 * through SerializeSparseTable, each section nesting a triangle table, while a managed array
 * passes ManagedArrayPrefix first and then takes its bulk or sized form.
 */
#include "mesh/editable/mesh_archive_forms.h"

#include "mesh/editable/editable_mesh.h"

void SerializeInt32Keys(Archive& Ar, HashSet<int32_t>& Set) {
  int32_t Count = Set.GetCount();
  // A refused count returns before Set.Empty, so the set keeps the keys it had.
  if (!SerializeArrayCount(Ar, Count, 4)) return;
  if (!Ar.IsLoading()) {
    for (int32_t Key : Set) Ar.SerializeInt32(Key);
    return;
  }
  Set.Empty(Count);
  for (int32_t i = 0; i < Count && !Ar.HasError(); ++i) {
    int32_t Key = 0;
    Ar.SerializeInt32(Key);
    Set.Add(Key);
  }
}

// The floor of 8 bytes per entry is the group plus the count of an empty slot list, so 10 live
// entries need at least 80 bytes left.
void SerializeAdapterPolygonMap(Archive& Ar, SparseArray<AdapterPolygonEntry>& Map) {
  SerializeSparseTable(Ar, Map, AdapterPolygonEntry{ElementId::Invalid, {}}, [](Archive& Inner, AdapterPolygonEntry& E) {
    Inner.SerializeInt32(E.PolygonGroup);
    SerializeCountedEach(Inner, E.TriangleSlots, int32_t(ElementId::Invalid));
  }, 8);
}

void SerializeAdapterTriangleTable(Archive& Ar, SparseArray<AdapterTriangle>& Table) {
  // Saving always writes the fourth value. A loading archive below that version holds 12-byte
  // records, and Extra then keeps the ElementId::Invalid given by Start.
  const bool HasFourth = !Ar.IsLoading() ||
                         Ar.GetFormatVersion(TriangleRecordFormatVersion) >= TriangleRecordFirstFourValueVersion;
  AdapterTriangle Start;
  Start.Extra = ElementId::Invalid;
  SerializeSparseTable(Ar, Table, Start, [HasFourth](Archive& Inner, AdapterTriangle& T) {
    for (int32_t& Id : T.VertexInstances) Inner.SerializeInt32(Id);
    if (HasFourth) Inner.SerializeInt32(T.Extra);
  }, HasFourth ? 16 : 12);
}

void SerializeAdapterSectionMap(Archive& Ar, SparseArray<AdapterSectionEntry>& Map) {
  // The smallest stored section takes 16 bytes: three 4-byte values and the bit count of an empty
  // triangle table.
  SerializeSparseTable(Ar, Map, AdapterSectionEntry(), [](Archive& Inner, AdapterSectionEntry& E) {
    Inner.SerializeInt32(E.SectionIndex);
    Inner.SerializeInt32(E.MaterialIndex);
    Inner.SerializeInt32(E.TriangleCount);
    SerializeAdapterTriangleTable(Inner, E.Triangles);
  }, 16);
}

void SerializeComponentMeshAdapterA(Archive& Ar, ReflectedObject& Adapter, SparseArray<AdapterPolygonEntry>& Polygons,
                                    SparseArray<AdapterSectionEntry>& Sections) {
  // The qualified call runs the base body without virtual dispatch, so an override of Serialize
  // can call this function without re-entering itself.
  Adapter.ReflectedObject::Serialize(Ar);
  Ar.DeclareFormatVersion(EditableMeshFormatVersion);
  SerializeAdapterPolygonMap(Ar, Polygons);
  SerializeAdapterSectionMap(Ar, Sections);
}

// ---------------------------------------------------------------------------
// Managed arrays

namespace {

// The prefix of every managed array; true when the bulk form applies.
bool ManagedArrayPrefix(Archive& Ar) {
  Ar.DeclareFormatVersion(ManagedArrayFormatVersion);
  int32_t One = 1;
  Ar.SerializeInt32(One);
  // The version matters only when loading; saving always reports the bulk form. Kinds that are
  // always sized drop this result but still need the prefix consumed.
  return !Ar.IsLoading() || Ar.GetFormatVersion(ManagedArrayFormatVersion) >= ManagedArrayFirstBulkVersion;
}

// Fits only types whose element form stores as many bytes as they take in memory, such as 20 for
// FiveValueRecord.
template <typename T>
void SerializeSizedValues(Archive& Ar, DynArray<T>& Array) {
  SerializeSized(Ar, Array, int64_t(sizeof(T)), int64_t(sizeof(T)),
                 [](Archive& Inner, T& Value) { SerializeElementValue(Inner, Value); });
}

}  // namespace

void SerializeManagedArray(Archive& Ar, ManagedArrayKind Kind, DynArray<int32_t>& Values) {
  if (!ManagedArrayPrefix(Ar)) return SerializeSizedValues(Ar, Values);
  // The two fallbacks give the same layout, but a raw block is never swapped, so the kind decides
  // the byte order on a swapping archive.
  SerializeBulk(Ar, Values, Kind == ManagedArrayKind::ValuesA ? BulkFallback::RawBlock : BulkFallback::EachElement);
}

void SerializeManagedArray(Archive& Ar, ManagedArrayKind Kind, DynArray<Vector3>& Triples) {
  const bool First = Kind == ManagedArrayKind::TriplesA;
  if (ManagedArrayPrefix(Ar)) return SerializeBulk(Ar, Triples, First ? BulkFallback::EachElement : BulkFallback::RawBlock);
  if (First) return SerializeSizedValues(Ar, Triples);
  SerializeSized(Ar, Triples, 12, 12, [](Archive& Inner, Vector3& Value) { SerializeInt32Triple(Inner, &Value); });
}

void SerializeManagedArray(Archive& Ar, DynArray<Vector2>& Pairs) {
  if (ManagedArrayPrefix(Ar)) return SerializeBulk(Ar, Pairs, BulkFallback::EachElement);
  SerializeSizedValues(Ar, Pairs);
}

void SerializeManagedArray(Archive& Ar, DynArray<bool>& Booleans) {
  if (ManagedArrayPrefix(Ar)) return SerializeBulk(Ar, Booleans, BulkFallback::RawBlock);
  SerializeSizedBool(Ar, Booleans);
}

void SerializeManagedArray(Archive& Ar, DynArray<BoundsRecord>& Bounds) {
  ManagedArrayPrefix(Ar);
  // 25 is the stored size, six 4-byte values and one flag byte.
  SerializeSized(Ar, Bounds, 25, 25, [](Archive& Inner, BoundsRecord& B) { SerializeBoundsRecord(Inner, B); });
}

void SerializeManagedArray(Archive& Ar, DynArray<FiveValueRecord>& Records) {
  ManagedArrayPrefix(Ar);
  SerializeSizedValues(Ar, Records);
}

void SerializeManagedArray(Archive& Ar, DynArray<Vector4>& Quads) {
  ManagedArrayPrefix(Ar);
  SerializeSized(Ar, Quads, 16, 16, [](Archive& Inner, Vector4& Value) {
    ArchiveSlotAdapter Adapter(Inner);
    SerializeInt32QuadInSlot(Adapter.GetSlot(), &Value);
  });
}

void SerializeManagedArray(Archive& Ar, DynArray<Transform>& Transforms) {
  ManagedArrayPrefix(Ar);
  // Ten 4-byte values are stored, 4 + 3 + 3, because the fourth lanes of translation and scale are
  // left out.
  SerializeSized(Ar, Transforms, 40, 40, [](Archive& Inner, Transform& T) { SerializeTransformValues(Inner, T); });
}

void SerializeManagedArray(Archive& Ar, DynArray<HashSet<int32_t>>& Sets) {
  ManagedArrayPrefix(Ar);
  // An empty set still stores its 4-byte count, hence the floor of 4. Sets already in the array
  // are reused, and SerializeInt32Keys empties each before adding keys.
  SerializeSized(Ar, Sets, 16, 4, [](Archive& Inner, HashSet<int32_t>& Set) { SerializeInt32Keys(Inner, Set); });
}

void SerializeManagedArray(Archive& Ar, DynArray<String>& Strings) {
  ManagedArrayPrefix(Ar);
  SerializeSized(Ar, Strings, 16, 4, [](Archive& Inner, String& Text) { Inner.SerializeString(Text); });
}
