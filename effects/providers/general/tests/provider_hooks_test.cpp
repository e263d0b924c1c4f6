// Type registration by the providers' default objects: each pair at most
// once per list, nothing for an ordinary object.
#include <gtest/gtest.h>

#include "effects/providers/general/general_providers.h"
#include "effects/render/vm_builtin_types.h"
#include "effects/runtime/vm_type_registry.h"

namespace {

// Runs the registration calls by hand and counts equal pairs in the shared registry lists.
// Counting one pair, rather than checking that it is present, makes a second registration show up
// as 2. The lists are global and may already hold entries from earlier registration, so nothing
// here relies on their length.
int32_t Occurrences(const DynArray<VmTypePair>& List, const VmTypePair& Pair) {
  int32_t Count = 0;
  for (const VmTypePair& Entry : List) Count += Entry == Pair ? 1 : 0;
  return Count;
}

TEST(GeneralProviderHooks, DefaultObjectsRegisterTheirClassOnce) {
  ReflectedObject* Default = Grid2DCollectionProvider::StaticClass()->GetDefaultObject(true);
  ASSERT_NE(Default, nullptr);
  const VmTypePair Grid{Grid2DCollectionProvider::StaticClass(), VmTypeKindObject};
  ProviderTypes::RegisterClass(*Default);
  ProviderTypes::RegisterClass(*Default);
  EXPECT_EQ(Occurrences(RegisteredTypes, Grid), 1);
  EXPECT_EQ(Occurrences(RegisteredTypesGroupA, Grid), 1);
  // Zero passes too: the native list need not hold the pair, but may not hold it twice.
  EXPECT_LE(Occurrences(NativeRegisteredTypes, Grid), 1);

  auto* Instance = ConstructObject<NeighbourGrid3DProvider>(GetDefaultObjectOwner());
  const VmTypePair Neighbour{NeighbourGrid3DProvider::StaticClass(), VmTypeKindObject};
  // The class's default object may have registered already, so the count is compared with itself
  // before the call, not with zero.
  const int32_t Before = Occurrences(RegisteredTypes, Neighbour);
  ProviderTypes::RegisterClass(*Instance);
  EXPECT_EQ(Occurrences(RegisteredTypes, Neighbour), Before) << "only a default object registers";

  ReflectedObject* Queries = GpuViewQueryProvider::StaticClass()->GetDefaultObject(true);
  ProviderTypes::RegisterClassAndStruct16(*Queries);
  EXPECT_EQ(Occurrences(RegisteredTypes, VmTypePair{GetVmVector4Type(), VmTypeKindStruct}), 1);
  EXPECT_EQ(Occurrences(RegisteredTypes, VmTypePair{GpuViewQueryProvider::StaticClass(), VmTypeKindObject}), 1);
}

}  // namespace
