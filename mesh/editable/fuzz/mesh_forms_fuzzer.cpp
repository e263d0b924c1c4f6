// Feeds arbitrary bytes through every attribute form, the adapter's map
// forms and the managed array kinds.
//
// The first byte picks the form, the second the recorded versions (managed
// arrays 7 or 8, triangle records 34 or 35, attribute arrays 16 or 17) and
// the swap and limit flags. Bad input must end with the error flag set or a
// container that saves and loads back to the same bytes; nothing may crash,
// read outside the bytes or allocate what the bytes cannot back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/io/archive.h"
#include "host/io/mesh_format_versions.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_archive_forms.h"

namespace {

// Loads into a fresh container; when that succeeds, saves it, loads the
// save and saves again: the two saves must agree.
template <typename Container, typename Fn>
void LoadAndCheck(Archive& Reader, Fn&& Form) {
  Container Loaded;
  Form(Reader, Loaded);
  if (Reader.HasError()) return;
  std::vector<uint8_t> First;
  {
    MemoryWriter Writer(First);
    Form(Writer, Loaded);
  }
  Container Again;
  MemoryReader Second(First);
  Form(Second, Again);
  if (Second.HasError()) std::abort();
  std::vector<uint8_t> Third;
  {
    MemoryWriter Writer(Third);
    Form(Writer, Again);
  }
  if (Third != First) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const uint8_t Form = Data[0];
  const uint8_t Control = Data[1];
  MemoryReader Reader(Data + 2, int64_t(Size - 2));
  Reader.SetFormatVersion(ManagedArrayFormatVersion, Control & 1 ? 8 : 7);
  Reader.SetFormatVersion(TriangleRecordFormatVersion, Control & 2 ? 35 : 34);
  Reader.SetFormatVersion(AttributeArrayFormatVersion, Control & 4 ? 17 : 16);
  Reader.SetSwapBytes((Control & 8) != 0);
  Reader.SetSizeLimit((Control & 16) != 0);
  const auto Attribute = [&](auto Tag) {
    using T = decltype(Tag);
    LoadAndCheck<MeshAttributeOf<T>>(Reader, [](Archive& Ar, MeshAttributeOf<T>& A) { A.Serialize(Ar); });
  };
  switch (Form % 22) {
    case 0: Attribute(Vector4{}); break;
    case 1: Attribute(Vector3{}); break;
    case 2: Attribute(Vector2{}); break;
    case 3: Attribute(float{}); break;
    case 4: Attribute(int32_t{}); break;
    case 5: Attribute(bool{}); break;
    case 6: Attribute(InternedName{}); break;
    case 7: LoadAndCheck<SparseArray<AdapterPolygonEntry>>(Reader, SerializeAdapterPolygonMap); break;
    case 8: LoadAndCheck<SparseArray<AdapterSectionEntry>>(Reader, SerializeAdapterSectionMap); break;
    case 9: LoadAndCheck<SparseArray<AdapterTriangle>>(Reader, SerializeAdapterTriangleTable); break;
    case 10:
      LoadAndCheck<DynArray<int32_t>>(Reader, [](Archive& Ar, DynArray<int32_t>& A) {
        SerializeManagedArray(Ar, ManagedArrayKind::ValuesA, A);
      });
      break;
    case 11:
      LoadAndCheck<DynArray<int32_t>>(Reader, [](Archive& Ar, DynArray<int32_t>& A) {
        SerializeManagedArray(Ar, ManagedArrayKind::ValuesB, A);
      });
      break;
    case 12:
      LoadAndCheck<DynArray<Vector3>>(Reader, [](Archive& Ar, DynArray<Vector3>& A) {
        SerializeManagedArray(Ar, ManagedArrayKind::TriplesA, A);
      });
      break;
    case 13:
      LoadAndCheck<DynArray<Vector3>>(Reader, [](Archive& Ar, DynArray<Vector3>& A) {
        SerializeManagedArray(Ar, ManagedArrayKind::TriplesB, A);
      });
      break;
    case 14: LoadAndCheck<DynArray<Vector2>>(Reader, [](Archive& Ar, DynArray<Vector2>& A) { SerializeManagedArray(Ar, A); }); break;
    case 15: LoadAndCheck<DynArray<bool>>(Reader, [](Archive& Ar, DynArray<bool>& A) { SerializeManagedArray(Ar, A); }); break;
    case 16: LoadAndCheck<DynArray<BoundsRecord>>(Reader, [](Archive& Ar, DynArray<BoundsRecord>& A) { SerializeManagedArray(Ar, A); }); break;
    case 17: LoadAndCheck<DynArray<FiveValueRecord>>(Reader, [](Archive& Ar, DynArray<FiveValueRecord>& A) { SerializeManagedArray(Ar, A); }); break;
    case 18: LoadAndCheck<DynArray<Vector4>>(Reader, [](Archive& Ar, DynArray<Vector4>& A) { SerializeManagedArray(Ar, A); }); break;
    case 19: LoadAndCheck<DynArray<Transform>>(Reader, [](Archive& Ar, DynArray<Transform>& A) { SerializeManagedArray(Ar, A); }); break;
    case 20: LoadAndCheck<DynArray<HashSet<int32_t>>>(Reader, [](Archive& Ar, DynArray<HashSet<int32_t>>& A) { SerializeManagedArray(Ar, A); }); break;
    case 21: LoadAndCheck<DynArray<String>>(Reader, [](Archive& Ar, DynArray<String>& A) { SerializeManagedArray(Ar, A); }); break;
  }
  return 0;
}
