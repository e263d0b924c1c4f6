// Golden bytes of the mesh containers' array forms, and the rejection of
// counts and sizes that stored data cannot back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/testing/archive_testing.h"
#include "host/testing/text_testing.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_archive_forms.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A is taken by value, so the appended result is a new buffer and the caller's left operand keeps
// its bytes.
Bytes Cat(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}
// Copies the bit pattern rather than converting the value, so a float can sit in a StoredWords
// list: FloatBits(1) is 0x3F800000, not 1. Going through memcpy avoids the undefined behaviour of
// a pointer cast.
int32_t FloatBits(float F) {
  int32_t I;
  std::memcpy(&I, &F, 4);
  return I;
}

// Runs Write against a writer over a fresh buffer and returns what it produced, so each
// expectation compares a form from its very first byte.
template <typename Fn>
Bytes Written(Fn&& Write) {
  Bytes Out;
  MemoryWriter Writer(Out);
  Write(Writer);
  return Out;
}

TEST(MeshArrayForms, GoldenBytes) {
  DynArray<int32_t> Three{7, 8, 9};
  DynArray<int32_t> Empty;
  // The versioned form leads with the element size, then the count. An empty array still writes
  // both words.
  EXPECT_EQ(Written([&](Archive& A) { SerializeVersioned(A, Empty); }), StoredWords({4, 0}));
  EXPECT_EQ(Written([&](Archive& A) { SerializeVersioned(A, Three); }), StoredWords({4, 3, 7, 8, 9}));
  DynArray<Vector3> Triple{{1, 2, 3}};
  EXPECT_EQ(Written([&](Archive& A) { SerializeVersioned(A, Triple); }),
            StoredWords({12, 1, FloatBits(1), FloatBits(2), FloatBits(3)}));
  DynArray<bool> Flags{true, false};
  // Flags take one byte each, neither packed into bits nor padded to a word: 4 + 4 + 2 = 10 bytes.
  EXPECT_EQ(Written([&](Archive& A) { SerializeVersioned(A, Flags); }), Cat(StoredWords({1, 2}), Bytes{1, 0}));

  // A version-16 reader expects the counted form with no element size.
  const Bytes Old = StoredWords({3, 7, 8, 9});
  MemoryReader Reader(Old);
  // The version has to be set before the call, because it decides how the first word is read. Here
  // 3 is the count; in the current form it would be an element size that does not match 4.
  Reader.SetFormatVersion(AttributeArrayFormatVersion, 16);
  DynArray<int32_t> Loaded;
  SerializeVersioned(Reader, Loaded);
  EXPECT_FALSE(Reader.HasError());
  EXPECT_EQ(Loaded, Three);

  // Sparse table: live 0, 2, 5 -> NumBits 6, one word 0b100101, three elements.
  SparseArray<AdapterPolygonEntry> Map;
  // Each group is its index times ten, so a loaded value shows which slot it came from. The
  // removals leave holes at 1, 3 and 4.
  for (int32_t i = 0; i < 6; ++i) Map.Add(AdapterPolygonEntry{i * 10, {}});
  for (int32_t i : {1, 3, 4}) Map.RemoveAt(i);
  const Bytes Table = Written([&](Archive& A) { SerializeAdapterPolygonMap(A, Map); });
  // After the bit count and the mask come only the live entries, each as its group and a 0 for the
  // empty second member. Holes take up no element data.
  EXPECT_EQ(Table, StoredWords({6, 0b100101, 0, 0, 20, 0, 50, 0}));
  SparseArray<AdapterPolygonEntry> Back;
  MemoryReader TableReader(Table);
  SerializeAdapterPolygonMap(TableReader, Back);
  ASSERT_FALSE(TableReader.HasError());
  EXPECT_EQ(Back.GetCount(), 3);
  EXPECT_EQ(Back[5].PolygonGroup, 50);
  // Loading must also restore the free slots 1, 3 and 4. The next Add is expected to reuse 4, not
  // append at 6.
  EXPECT_EQ(Back.Add(AdapterPolygonEntry{}), 4);

  // A boolean default of true is 01 00 00 00; 02 00 00 00 reads as true.
  MeshAttributeBool Attribute(0, 0, true);
  const Bytes Form = Written([&](Archive& A) { Attribute.Serialize(A); });
  EXPECT_EQ(Form, Cat(StoredWords({0, 0}), Cat(Bytes{1, 0, 0, 0}, StoredWords({0}))));
  // Starts from false, so the true checked below can only have come from the stored bytes.
  MeshAttributeBool Read(0, 0, false);
  const Bytes Two = Cat(StoredWords({0, 0}), Cat(Bytes{2, 0, 0, 0}, StoredWords({5})));
  MemoryReader BoolReader(Two);
  Read.Serialize(BoolReader);
  EXPECT_TRUE(Read.GetDefaultValue());
  EXPECT_EQ(Read.GetFlags(), 5u);
}

TEST(MeshArrayForms, ManagedArraysAndTransforms) {
  DynArray<Vector3> Triples{{1, 2, 3}};
  const Bytes Now = Written([&](Archive& A) { SerializeManagedArray(A, ManagedArrayKind::TriplesA, Triples); });
  EXPECT_EQ(Now, StoredWords({1, 12, 1, FloatBits(1), FloatBits(2), FloatBits(3)}));
  // A version-7 reader expects the sized form right after the 1.
  const Bytes Old = StoredWords({1, 1, FloatBits(4), FloatBits(5), FloatBits(6)});
  MemoryReader Reader(Old);
  Reader.SetFormatVersion(ManagedArrayFormatVersion, 7);
  DynArray<Vector3> Loaded;
  SerializeManagedArray(Reader, ManagedArrayKind::TriplesA, Loaded);
  ASSERT_FALSE(Reader.HasError());
  ASSERT_EQ(Loaded.GetCount(), 1);
  // Checking the last component catches a reader that is off by one word, for instance by
  // expecting an element size.
  EXPECT_EQ(Loaded[0].z, 6.0f);

  DynArray<Transform> Transforms;
  Transforms.AddZeroed();
  // The w values of 9 are markers: they must not survive the round trip, while x, y and z must.
  Transforms[0].Translation = {1, 2, 3, 9};
  Transforms[0].Scale = {1, 1, 1, 9};
  const Bytes Sized = Written([&](Archive& A) { SerializeManagedArray(A, Transforms); });
  // Two leading words, then 40 bytes for the one transform. Storing both w values as well would
  // make it 48.
  EXPECT_EQ(Sized.size(), size_t(4 + 4 + 40));
  DynArray<Transform> Back;
  MemoryReader TransformReader(Sized);
  SerializeManagedArray(TransformReader, Back);
  ASSERT_EQ(Back.GetCount(), 1);
  EXPECT_EQ(Back[0].Translation.w, 0.0f);
  EXPECT_EQ(Back[0].Scale.w, 0.0f);
  EXPECT_EQ(Back[0].Translation.z, 3.0f);

  // A stored set that repeats a key keeps it once.
  const Bytes Sets = StoredWords({1, 1, 3, 4, 4, 9});
  DynArray<HashSet<int32_t>> LoadedSets;
  MemoryReader SetReader(Sets);
  SerializeManagedArray(SetReader, LoadedSets);
  ASSERT_FALSE(SetReader.HasError());
  ASSERT_EQ(LoadedSets.GetCount(), 1);
  EXPECT_EQ(LoadedSets[0].GetCount(), 2);
}

TEST(MeshArrayForms, TriangleTablesBeforeTheFourthValue) {
  SparseArray<AdapterTriangle> Table;
  Table.Add(AdapterTriangle{{1, 2, 3}, 4});
  const Bytes Current = Written([&](Archive& A) { SerializeAdapterTriangleTable(A, Table); });
  EXPECT_EQ(Current, StoredWords({1, 1, 1, 2, 3, 4}));
  const Bytes Old = StoredWords({1, 1, 1, 2, 3});
  MemoryReader Reader(Old);
  Reader.SetFormatVersion(TriangleRecordFormatVersion, 34);
  SparseArray<AdapterTriangle> Back;
  SerializeAdapterTriangleTable(Reader, Back);
  ASSERT_FALSE(Reader.HasError());
  EXPECT_EQ(Back[0].VertexInstances[2], 3);
  // The old record ends after three values, so the fourth must become Invalid instead of being
  // read from the data.
  EXPECT_EQ(Back[0].Extra, ElementId::Invalid);
}

// Each stored form whose count or size the data cannot back ends with the
// error flag set and the array unchanged.
TEST(MeshArrayForms, RejectedCountsLeaveTheArrayUnchanged) {
  struct Case {
    const char* Name;
    Bytes Data;
    bool Limit;
    int32_t Form;  // 0 versioned int32, 1 bulk triples, 2 sized values, 3 bit array, 4 set
  };
  // The sizes are worked out against what follows: {4, 100, 1} claims 400 bytes with 4 left, and
  // 4000 bits need 125 mask words with none present.
  const Case Cases[] = {
      {"bulk element size differs", StoredWords({8, 1, 1, 2}), false, 0},
      {"bulk negative count", StoredWords({4, -3}), false, 0},
      {"bulk count beyond the bytes", StoredWords({4, 100, 1}), false, 0},
      {"bulk count above the limit", StoredWords({12, 1398102}), true, 1},
      {"sized negative count", StoredWords({1, -1}), false, 2},
      {"sized count beyond the bytes", StoredWords({1, 50, 1}), false, 2},
      {"bit count negative", StoredWords({-5}), false, 3},
      {"bit count beyond the bytes", StoredWords({4000}), false, 3},
      {"set count negative", StoredWords({1, 1, -2}), false, 4},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new reader for each case keeps one case's error flag from satisfying the next.
    MemoryReader Reader(C.Data);
    Reader.SetSizeLimit(C.Limit);
    switch (C.Form) {
      case 0: {
        DynArray<int32_t> A{1, 2};
        SerializeVersioned(Reader, A);
        EXPECT_EQ(A, (DynArray<int32_t>{1, 2}));
        break;
      }
      case 1: {
        DynArray<Vector3> A{{1, 1, 1}};
        SerializeBulk(Reader, A, BulkFallback::RawBlock);
        EXPECT_EQ(A.GetCount(), 1);
        break;
      }
      case 2: {
        DynArray<int32_t> A{5};
        SerializeManagedArray(Reader, ManagedArrayKind::ValuesA, A);
        EXPECT_EQ(A, (DynArray<int32_t>{5}));
        break;
      }
      case 3: {
        SparseArray<AdapterTriangle> A;
        A.Add(AdapterTriangle{});
        SerializeAdapterTriangleTable(Reader, A);
        EXPECT_EQ(A.GetCount(), 1);
        break;
      }
      case 4: {
        DynArray<HashSet<int32_t>> A;
        SerializeManagedArray(Reader, A);
        // The negative count belongs to the first inner set, after an outer count of 1 has been
        // accepted. The outer array may therefore hold nothing or one set, but that set must be
        // empty.
        EXPECT_LE(A.GetCount(), 1);
        if (A.GetCount() == 1) {
          EXPECT_EQ(A[0].GetCount(), 0);
        }
        break;
      }
    }
    EXPECT_TRUE(Reader.HasError());
  }
  // Once the error flag is set, a later form reads and allocates nothing.
  const Bytes Good = StoredWords({4, 2, 5, 6});
  MemoryReader Reader(Good);
  Reader.SetError();
  DynArray<int32_t> A{1};
  SerializeVersioned(Reader, A);
  EXPECT_EQ(A, (DynArray<int32_t>{1}));
  // Position 0 shows that not even the element size was consumed, although these bytes would
  // otherwise load as {5, 6}.
  EXPECT_EQ(Reader.Tell(), 0);
}

TEST(MeshArrayForms, ByteCountsAreReported) {
  DynArray<Vector3> Values;
  // Reserving more than is used makes the used and allocated totals differ. The allocated check
  // asks for the real capacity, since Reserve may round up.
  Values.Reserve(10);
  Values.Add({1, 2, 3});
  ByteCountingArchive Counter;
  SerializeVersioned(Counter, Values);
  EXPECT_EQ(Counter.GetUsedBytes(), 12u);
  EXPECT_EQ(Counter.GetAllocatedBytes(), uint64_t(Values.GetCapacity()) * 12u);
  // The two leading words, 8 bytes, plus one 12-byte element.
  EXPECT_EQ(Counter.GetSerializedBytes(), 8 + 12);
}

TEST(EditableMeshForm, SavedMeshLoadsWithItsIdsAndDropsNullObservers) {
  EditableMesh* Mesh = ConstructObject<EditableMesh>(nullptr);
  StandardMeshAttributes::Register(MeshAttributeRegistrar{Mesh->ElementTables});
  MeshElementTables& T = *Mesh->ElementTables;
  int32_t V[3];
  for (int32_t i = 0; i < 3; ++i) {
    V[i] = T.AddVertexRecord(VertexRecord());
    T.VertexAttributes.SetElementCountAtLeast(V[i]);
  }
  int32_t I[3];
  for (int32_t i = 0; i < 3; ++i) {
    I[i] = T.AddVertexInstanceRecord(VertexInstanceRecord());
    T.LinkVertexInstanceToVertex(I[i], V[i]);
  }
  const int32_t P = T.AddPolygonRecord(PolygonRecord());
  // The polygon is built from instance ids, so the instances must already exist and be linked to
  // their vertices. No edge is added by hand; the three counted after loading come from this call.
  T.CreatePolygonFromIds(P, PolygonGroupId::Invalid, I, 3, nullptr);
  Bytes Out;
  {
    MemoryWriter Writer(Out);
    Mesh->Serialize(Writer);
  }
  EditableMesh* Loaded = ConstructObject<EditableMesh>(nullptr);
  // The null entry is placed in the target before loading, so the empty list below shows that
  // Serialize removes it.
  Loaded->Observers.Add(nullptr);
  MemoryReader Reader(Out);
  Loaded->Serialize(Reader);
  ASSERT_FALSE(Reader.HasError());
  EXPECT_TRUE(Loaded->Observers.IsEmpty());
  EXPECT_EQ(Loaded->GetPolygonCount(), 1);
  EXPECT_EQ(Loaded->GetEdgeCount(), 3);
  EXPECT_EQ(Loaded->ElementTables->FindInvariantFault(), nullptr);
  Mesh->MarkForDisposal();
  Loaded->MarkForDisposal();
}

}  // namespace
