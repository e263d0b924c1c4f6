/*
 * Checks the registries of GPU program types and value types, and the shader map that looks up
 * compiled shaders by type. Types are built in place in raw storage, which enters them in their
 * registry, and leave it when their destructor runs. The tests share those process-wide
 * registries, so each one destroys what it adds and compares counts with the value found at the
 * start. The later tests cover the array sorted by hash, first on a local copy and then on the
 * shared one.
 */
#include <gtest/gtest.h>

#include <new>

#include "host/render/render_programs.h"

namespace {

// Allocates the raw instance first and builds the base in it only if that succeeded; null is
// passed on to the caller. The 8 bytes zeroed from offset 280 end at 288, the instance size.
ShaderObject* CreateBase(const CompiledProgramInitializer& Initializer) {
  ShaderObject* Object = CreateDefaultProgramInstance(288, 8);
  if (Object) ShaderObject::ConstructBase(Object, Initializer);
  return Object;
}
bool AcceptAll(const ProgramPermutation&) { return true; }

// Static raw storage has no destructor of its own, so each test must end the type's life by hand
// before the next reuses the bytes. Two blocks let a new type live at another address than the one
// just destroyed.
alignas(GpuProgramType) unsigned char StorageA[sizeof(GpuProgramType)];
alignas(GpuProgramType) unsigned char StorageB[sizeof(GpuProgramType)];

// The 0, 5 and 288 given here are the kind, stage and size that the listing test expects to read
// back.
GpuProgramType* Declare(unsigned char* Storage, const char16_t* Name, int32_t Permutations) {
  return GpuProgramType::Construct(reinterpret_cast<GpuProgramType*>(Storage), 0, nullptr, Name, u"", u"", 5,
                                   Permutations, nullptr, &CreateBase, nullptr, &AcceptAll, nullptr, 288, nullptr);
}

TEST(ProgramRegistry, TypesAreFoundByStorageAndNameAndListed) {
  GpuProgramType* A = Declare(StorageA, u"RegistryTest.A", 3);
  EXPECT_EQ(FindGpuProgramTypeByStorage(StorageA), A);
  EXPECT_EQ(FindGpuProgramType(u"RegistryTest.A"), A);
  const String Listing = ListGpuProgramTypes();
  // Find gives a negative index when the text is absent, so 0 or more means the entry is listed
  // somewhere.
  EXPECT_GE(Listing.Find(u"RegistryTest.A kind=0 stage=5 permutations=3 size=288"), 0);
  A->~GpuProgramType();
  EXPECT_EQ(FindGpuProgramTypeByStorage(StorageA), nullptr);
}

TEST(ProgramRegistry, AShaderMapDoesNotAnswerForATypeThatTookAGoneTypesNumber) {
  GpuProgramType* A = Declare(StorageA, u"RegistryTest.Gone", 2);
  ShaderMap Map(0);
  Map.CompileType(*A);
  ShaderObject* Found = nullptr;
  // Two permutations are numbered 0 and 1, so this asks for the last one. An ASSERT, because the
  // later misses prove nothing unless a hit was possible.
  ASSERT_NE(ShaderMap::FindShader(Map, Found, A, 1), nullptr);
  EXPECT_EQ(ShaderMap::FindShader(Map, Found, A, 2), nullptr);   // past the last permutation
  EXPECT_EQ(ShaderMap::FindShader(Map, Found, A, -1), nullptr);
  // Must be read before the destructor runs, while the type still exists.
  const uint32_t Number = A->MapIndex;
  A->~GpuProgramType();
  GpuProgramType* B = Declare(StorageB, u"RegistryTest.New", 2);
  EXPECT_EQ(B->MapIndex, Number);  // the number is given out again
  // Both types carry the same number, so the number alone would return the old type's shader. The
  // map must also notice that the slot was filled for another type.
  EXPECT_EQ(ShaderMap::FindShader(Map, Found, B, 0), nullptr);
  // A miss also clears the output, so a caller does not keep a shader from an earlier hit.
  EXPECT_EQ(Found, nullptr);
  Map.CompileType(*B);
  EXPECT_NE(ShaderMap::FindShader(Map, Found, B, 0), nullptr);
  EXPECT_EQ(Found->Type, B);
  B->~GpuProgramType();
}

TEST(ProgramRegistry, DefaultInstancesFailCleanlyAndZeroOnlyTheirMembers) {
  ShaderObject* Object = CreateDefaultProgramInstance(296, 10);
  ASSERT_NE(Object, nullptr);
  const auto* Bytes = reinterpret_cast<const unsigned char*>(Object);
  // The second argument counts the bytes to zero from offset 280: 10 of them cover 280 to 289.
  for (int i = 280; i < 290; ++i) EXPECT_EQ(Bytes[i], 0) << i;
  delete Object;
}

}  // namespace

namespace {
void* ValueFactory(int32_t, const ShaderParameterMap&) { return nullptr; }
const StaticTypeLayout* ValueLayout(int32_t) { return nullptr; }
void ValueBindings(int32_t, const void*, const ShaderObject*, const void*, DrawBindings&) {}
bool ValueFilter(const ProgramPermutation&) { return true; }
void ValueSixth() {}
bool ValueAnswer() { return true; }
}  // namespace

TEST(ProgramRegistry, ValueTypesKeepTheirFlagsAndOperationsUntilDestroyed) {
  alignas(GpuValueType) unsigned char Storage[sizeof(GpuValueType)];
  static constexpr char16_t Name[] = u"Test.ValueType";
  static constexpr char16_t Second[] = u"Test.ValueText";
  const int32_t Before = GetGpuValueTypeCount();
  // The seven numbers after the two texts land in Flags[0] to Flags[6] in the same order, which
  // the loop below compares one by one.
  GpuValueType* Type = GpuValueType::Construct(reinterpret_cast<GpuValueType*>(Storage), Name, Second, 1, 0, 1, 0,
                                               0, 1, 0, &ValueFactory, &ValueLayout, &ValueBindings, &ValueFilter,
                                               nullptr, &ValueSixth, &ValueAnswer);
  EXPECT_EQ(FindGpuValueType(Name), Type);
  EXPECT_EQ(GetGpuValueTypeCount(), Before + 1);
  EXPECT_EQ(Type->SecondText, Second);
  const uint8_t Flags[7] = {1, 0, 1, 0, 0, 1, 0};
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(Type->Flags[i], Flags[i]) << i;
  EXPECT_EQ(Type->ParameterFactory, &ValueFactory);
  EXPECT_EQ(Type->ParameterLayout, &ValueLayout);
  EXPECT_EQ(Type->ElementBindings, &ValueBindings);
  EXPECT_EQ(Type->CompileFilter, &ValueFilter);
  // A hook passed as null stays null; no default takes its place.
  EXPECT_EQ(Type->EnvironmentHook, nullptr);
  EXPECT_EQ(Type->SixthCallback, &ValueSixth);
  EXPECT_EQ(Type->FinalPredicate, &ValueAnswer);
  Type->~GpuValueType();
  EXPECT_EQ(FindGpuValueType(Name), nullptr);
  EXPECT_EQ(GetGpuValueTypeCount(), Before);
}

TEST(ProgramRegistry, SortedInsertionPutsEqualHashesFirstAndSearchesUnsigned) {
  DynArray<GpuProgramType*> Sorted;
  // These types are only carriers for a hash. They go into a local array, so the shared registry
  // is not touched.
  GpuProgramType Types[8];
  const uint64_t Hashes[] = {10, 20, 30, 20, 5, 40, 0xFFFFFFFFFFFFFFF0ull, 1};
  for (int32_t i = 0; i < 8; ++i) Types[i].HashedName = Hashes[i];
  // Into an empty array: place 0.
  EXPECT_EQ(InsertSortedProgramType(Sorted, &Types[0]), 0);
  EXPECT_EQ(InsertSortedProgramType(Sorted, &Types[1]), 1);
  EXPECT_EQ(InsertSortedProgramType(Sorted, &Types[2]), 2);
  // Into [10, 20, 30]: an equal 20 goes before the present one, 5 first, 40 last.
  EXPECT_EQ(InsertSortedProgramType(Sorted, &Types[3]), 1);
  EXPECT_EQ(Sorted[1], &Types[3]);
  EXPECT_EQ(Sorted[2], &Types[1]);
  EXPECT_EQ(InsertSortedProgramType(Sorted, &Types[4]), 0);
  // The array is now [5, 10, 20, 20, 30], so 40 goes in at place 5, the end.
  EXPECT_EQ(InsertSortedProgramType(Sorted, &Types[5]), 5);
  // A hash with the top bit set sorts above every other (unsigned).
  EXPECT_EQ(InsertSortedProgramType(Sorted, &Types[6]), 6);
  EXPECT_EQ(InsertSortedProgramType(Sorted, &Types[7]), 0);
  for (int32_t i = 1; i < Sorted.GetCount(); ++i) EXPECT_LE(Sorted[i - 1]->HashedName, Sorted[i]->HashedName);
  // The lower bound of every odd size agrees with a plain linear search.
  for (uint64_t Key : {0ull, 5ull, 6ull, 20ull, 21ull, 40ull, 41ull, 0xFFFFFFFFFFFFFFFFull}) {
    // The full array is [1, 5, 10, 20, 20, 30, 40, 0xFFFFFFFFFFFFFFF0]. Key 20 gives 3, the first
    // of the equal pair; key 21 gives 5; the largest key gives 8, one past the end. Count 0 covers
    // the empty array.
    for (int32_t Count = 0; Count <= Sorted.GetCount(); ++Count) {
      DynArray<GpuProgramType*> Prefix(Sorted.GetData(), Count);
      int32_t Linear = 0;
      while (Linear < Count && Prefix[Linear]->HashedName < Key) ++Linear;
      EXPECT_EQ(FindProgramTypeLowerBound(Prefix, Key), Linear) << Key << " " << Count;
    }
  }
}

TEST(ProgramRegistry, ATypeInTheHashedRegistryLeavesItWhenDestroyed) {
  DynArray<GpuProgramType*>& Sorted = GetProgramTypesSortedByHash();
  const int32_t Before = Sorted.GetCount();
  {
    GpuProgramType Type;
    Type.HashedName = 0x1234567890ull;
    GpuProgramType* Pointer = &Type;
    // Registers the type by hand in both places, the name map and the sorted array, and then sets
    // its flag. Leaving the block runs the destructor, which must take it out of both, or they
    // would keep a pointer to a dead local.
    ProgramTypeNameMap::Add(GetProgramTypeNameMap(), &Type.HashedName, &Pointer);
    InsertSortedProgramType(Sorted, &Type);
    Type.InHashedRegistry = true;
    EXPECT_EQ(GetProgramTypeNameMap().Find(Type.HashedName), &Type);
    EXPECT_EQ(Sorted.GetCount(), Before + 1);
  }
  EXPECT_EQ(Sorted.GetCount(), Before);
  EXPECT_EQ(GetProgramTypeNameMap().Find(0x1234567890ull), nullptr);
}
