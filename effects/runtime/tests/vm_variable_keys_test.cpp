// The key semantics of VM variables (hashes, equality, the variable-keyed
// maps) and the value operations built on them.
#include <gtest/gtest.h>

#include <cstring>

#include "core/containers/string.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/vm_variable.h"
#include "host/testing/text_testing.h"

namespace {

// The 96-bit mix as the published lookup2 steps, written out on an array so
// that it shares nothing with the containers' form.
uint32_t ReferenceMix(uint32_t A, uint32_t B, uint32_t C) {
  uint32_t V[3] = {A, B, C};
  const struct {
    int To, From1, From2, ShiftSource;
    int Shift;  // > 0: right shift, < 0: left shift
  } Steps[] = {{0, 1, 2, 2, 13}, {1, 2, 0, 0, -8}, {2, 0, 1, 1, 13}, {0, 1, 2, 2, 12}, {1, 2, 0, 0, -16},
               {2, 0, 1, 1, 5},  {0, 1, 2, 2, 3},  {1, 2, 0, 0, -10}, {2, 0, 1, 1, 15}};
  for (const auto& Step : Steps) {
    // Unsigned subtraction wraps modulo 2^32, which the mix depends on.
    V[Step.To] -= V[Step.From1];
    V[Step.To] -= V[Step.From2];
    const uint32_t S = V[Step.ShiftSource];
    // A negative entry is negated before use, so -8 shifts left by 8.
    V[Step.To] ^= Step.Shift > 0 ? S >> Step.Shift : S << -Step.Shift;
  }
  return V[2];
}

TEST(VmHashes, MatchTheLookup2Reference) {
  const uint32_t Golden = 0x9E3779B9u;
  const struct {
    // The two inputs enter at different places, A added to the constant and C as the third word,
    // so swapping the arguments of CombineHashes is not neutral. The sum may wrap: 0xFFFFFFFF +
    // 0x9E3779B9 gives 0x9E3779B8.
    uint32_t A, C;
  } Combines[] = {{0, 0}, {1, 2}, {0xFFFFFFFFu, 0x12345678u}, {Golden, 7}};
  for (const auto& Case : Combines) {
    EXPECT_EQ(CombineHashes(Case.A, Case.C), ReferenceMix(Case.A + Golden, Golden, Case.C)) << Case.A;
  }
  EXPECT_EQ(PointerHash(nullptr), ReferenceMix(Golden, Golden, 0)) << "null";
  // The addresses are hashed but never dereferenced. The low four bits are dropped and the next 32
  // kept: 0x7ffd12345670 contributes 0xD1234567.
  const uintptr_t Pointers[] = {0x10, 0x7ffd12345670, 0xdeadbeef0, 0xfffffffffff0};
  for (const uintptr_t P : Pointers) {
    EXPECT_EQ(PointerHash(reinterpret_cast<const void*>(P)), ReferenceMix(Golden + uint32_t(P >> 4), Golden, 0))
        << std::hex << P;
  }
}

TEST(VmHashes, TypePairAndVariableHashesFollowTheirParts) {
  const ReflectedStruct* const Float = TestFloatType();
  const ReflectedStruct* const Enum = TestVmType(u"TestVmEnumStandIn", 1);
  // A struct has no second part, so the hash of null takes its place.
  EXPECT_EQ(HashVmTypePair(Float, VmTypeKindStruct), CombineHashes(PointerHash(Float), PointerHash(nullptr)));
  EXPECT_EQ(HashVmTypePair(Enum, VmTypeKindEnum), CombineHashes(PointerHash(GetVmInt32Type()), PointerHash(Enum)))
      << "an enumeration hashes as the int32 it is laid out as, and by itself";
  const VmVariable Speed(InternedName(u"Speed"), Float, VmTypeKindStruct);
  // The type pair goes in first and the name second; the order matters to the result.
  EXPECT_EQ(HashVmVariable(Speed), CombineHashes(HashVmTypePair(Float, VmTypeKindStruct), GetKeyHash(Speed.Name)));
}

TEST(VmVariable, AlignedSizesUseTheResolvedTypeAndAreCached) {
  const struct {
    const char* Label;
    const ReflectedStruct* Type;
    uint16_t Kind;
    int32_t Size;
  } Cases[] = {
      {"12 bytes at alignment 4", ReflectedStructRegistrar::Register(u"TestVm12By4", nullptr, 12, 4, nullptr),
       VmTypeKindStruct, 12},
      {"12 bytes at alignment 16", ReflectedStructRegistrar::Register(u"TestVm12By16", nullptr, 12, 16, nullptr),
       VmTypeKindStruct, 16},
      {"object reference", TestVector3Type(), VmTypeKindObject, 0},
      {"untyped", nullptr, VmTypeKindStruct, 0},
      {"enumeration: the int32 layout", TestVmType(u"TestVmEnumStandIn", 1), VmTypeKindEnum, 4},
  };
  for (const auto& Case : Cases) {
    // A fresh variable for each case, so the cached size has to come from the GetAlignedSize call
    // just below.
    VmVariable Variable(InternedName(u"V"), Case.Type, Case.Kind);
    EXPECT_EQ(Variable.GetAlignedSize(), Case.Size) << Case.Label;
    EXPECT_EQ(Variable.CachedAlignedSize, Case.Size) << Case.Label;
    EXPECT_FALSE(Variable.HasFullValue()) << Case.Label << ": no value bytes";
    Variable.AllocateValue();
    EXPECT_EQ(Variable.Value.GetCount(), Case.Size) << Case.Label;
    // With size 0, allocating adds no bytes and the variable still does not count as having a full
    // value.
    EXPECT_EQ(Variable.HasFullValue(), Case.Size > 0) << Case.Label;
  }
}

TEST(VmVariable, SetValueBytesAssignAndCopyKeepTheirRules) {
  VmVariable Position(InternedName(u"Position"), TestVector3Type(), VmTypeKindStruct);
  // Sixteen bytes are offered to a 12-byte type, so the 99 must not be copied.
  const float Values[4] = {1, 2, 3, 99};
  Position.SetValueBytes(Values);
  ASSERT_EQ(Position.Value.GetCount(), 12) << "the aligned size, not the source's";
  EXPECT_EQ(std::memcmp(Position.Value.GetData(), Values, 12), 0);

  // Assignment copies whatever bytes the source holds, and its caches.
  VmVariable Short(InternedName(u"Short"), TestVector3Type(), VmTypeKindStruct);
  // Eight of twelve bytes make a partial value, the case in which assignment and copy construction
  // differ.
  Short.Value.SetCountZeroedElem(8, true);
  // Called for its side effect: it caches 12, without which the check on the assigned cache would
  // prove nothing.
  Short.GetAlignedSize();
  VmVariable Assigned;
  Assigned = Short;
  EXPECT_EQ(Assigned.Value.GetCount(), 8);
  EXPECT_EQ(Assigned.CachedAlignedSize, 12);
  // Copy construction drops a value of the wrong count and resets caches.
  const VmVariable Copied(Short);
  EXPECT_TRUE(Copied.Value.IsEmpty());
  EXPECT_EQ(Copied.CachedAlignedSize, -1);
  // An empty source over an unallocated target leaves no storage.
  VmVariable Empty;
  Empty = VmVariable(InternedName(u"E"), TestFloatType(), VmTypeKindStruct);
  EXPECT_EQ(Empty.Value.GetCapacity(), 0);
}

// All these names share one text and differ by number alone: argument 0 stores 1, argument 5
// stores 6. Distinct arguments therefore give distinct keys.
InternedName NumberedName(int32_t Number) {
  InternedName Name(u"Key");
  Name.Number = Number + 1;
  return Name;
}

TEST(VariableHashMap, KindsAreKeysBucketsGrowAndReplacedBytesAreFreed) {
  const ReflectedStruct* const Type = TestFloatType();
  const VmVariable Struct(InternedName(u"Mode"), Type, VmTypeKindStruct);
  const VmVariable Enum(InternedName(u"Mode"), Type, VmTypeKindEnum);
  EXPECT_FALSE(VariableMapKey{Struct} == VariableMapKey{Enum}) << "kinds 2 and 3 are different keys";

  VariablePairMap Map;
  // The type is 64 bytes wide whatever Bytes says, so 64 makes a full value and 8 a partial one
  // that is easy to tell apart after a replacement.
  auto Value = [](int32_t Bytes) {
    VmVariable V(InternedName(u"Value"), TestVmType(u"TestVmBytes64", 64), VmTypeKindStruct);
    V.Value.SetCountZeroedElem(Bytes, true);
    return V;
  };
  // Each row is the total element count and the bucket count expected at that point. The pairs 3/4
  // and 17/18 sit on both sides of a growth step: one bucket serves up to 3 elements, 16 serve 4
  // to 17, and the 18th brings 32.
  const struct {
    int32_t Elements;
    int32_t Buckets;
  } Growth[] = {{3, 1}, {4, 16}, {17, 16}, {18, 32}};
  int32_t Added = 0;
  for (const auto& Step : Growth) {
    // Added carries over between rows, so the map grows one element at a time and is never rebuilt
    // for a row.
    while (Added < Step.Elements) {
      const VmVariable Key(NumberedName(Added), Type, VmTypeKindStruct);
      Map.Add(VariableMapKey{Key}, Value(64));
      ++Added;
    }
    EXPECT_EQ(Map.GetCount(), Step.Elements);
    EXPECT_EQ(Map.GetBucketCount(), Step.Buckets) << Step.Elements << " elements";
  }
  // Replacing: the old index stays, the element count does not grow, and
  // the old value bytes are released (the sanitizer build sees a leak or a
  // double free otherwise).
  const VmVariable Key5(NumberedName(5), Type, VmTypeKindStruct);
  const int32_t Before = FindInVariableHashMap(Map, Key5);
  ASSERT_GE(Before, 0);
  bool AlreadyPresent = false;
  // Key5 went in as the sixth key, so this call has to replace its value and report that through
  // AlreadyPresent.
  Map.Add(VariableMapKey{Key5}, Value(8), &AlreadyPresent);
  EXPECT_TRUE(AlreadyPresent);
  EXPECT_EQ(FindInVariableHashMap(Map, Key5), Before);
  EXPECT_EQ(Map.GetCount(), 18);
  // Copy construction would have dropped 8 bytes of a 64-byte type, so this count also shows that
  // the partial value survived its way into the map.
  EXPECT_EQ(Map.GetPair(Before).Value.Value.GetCount(), 8);
}

TEST(VmVariable, StrippingTheNamespaceKeepsOtherNames) {
  // The prefix matches regardless of case and other namespaces stay. "Modul" is shorter than the
  // prefix itself, so the comparison must cope with names that end early.
  const struct {
    const char16_t* Name;
    const char16_t* Expected;
  } Cases[] = {
      {u"Module.Speed", u"Speed"},
      {u"MODULE.Speed", u"Speed"},
      {u"Emitter.Speed", u"Emitter.Speed"},
      {u"Modul", u"Modul"},
  };
  for (const auto& Case : Cases) {
    VmVariable Source(InternedName(Case.Name), TestFloatType(), VmTypeKindStruct);
    // Gives the source its 4 bytes, so that the count checked on the output shows a copied value.
    Source.AllocateValue();
    VmVariable Out;
    CopyVariableStrippingNamespace(Out, Source);
    EXPECT_EQ(Text(Out.Name), Case.Expected);
    EXPECT_EQ(Out.Type, Source.Type);
    EXPECT_EQ(Out.Value.GetCount(), 4) << "the value is copied";
  }
}

}  // namespace
