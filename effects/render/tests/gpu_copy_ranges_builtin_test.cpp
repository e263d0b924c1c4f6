// The GPU layout of the effects VM's registered built-in value types: each is
// one value (its fields do not make it a structure).
#include "effects/runtime/gpu_copy_ranges.h"

#include <gtest/gtest.h>

#include "effects/render/vm_builtin_types.h"
#include "effects/runtime/testing/gpu_copy_ranges_testing.h"

namespace {

// The source runs on without gaps, 0, 4, 12, 16. On the GPU side the vector moves from 4 up to 16
// and fills a 16-byte slot, so the last float starts at 32 and ends at 36.
TEST(GpuCopyRangesOfBuiltinTypes, FloatVectorFloatGivesThreeRanges) {
  DynArray<GpuCopyRange> Ranges;
  int32_t Gpu = 0;
  int32_t Source = AppendGpuCopyRange(Ranges, Gpu, GetVmFloatType(), 0);
  Source = AppendGpuCopyRange(Ranges, Gpu, GetVmVector2Type(), Source);
  Source = AppendGpuCopyRange(Ranges, Gpu, GetVmFloatType(), Source);
  ExpectCopyRanges(Ranges, {{0, 0, 4, 4}, {4, 16, 8, 16}, {12, 32, 4, 4}}, "float, vector2, float");
  EXPECT_EQ(Source, 16);
  EXPECT_EQ(Gpu, 36);
}

TEST(GpuCopyRangesOfBuiltinTypes, EachTypeTakesItsAlignmentAndSlot) {
  RegisterVmBuiltinTypes();
  struct Case {
    const char* Name;
    const ReflectedStruct* Type;
    // The fields are source offset, GPU offset, bytes copied and bytes taken on the GPU.
    ExpectedCopyRange Expected;  // from source 8 and GPU offset 4
  };
  const Case Cases[] = {
      {"float", GetVmFloatType(), {8, 4, 4, 4}},          {"int32", GetVmInt32Type(), {8, 4, 4, 4}},
      {"bool", GetVmBoolType(), {8, 4, 4, 4}},            {"vector2", GetVmVector2Type(), {8, 16, 8, 16}},
      {"vector3", GetVmVector3Type(), {8, 16, 12, 16}},   {"vector4", GetVmVector4Type(), {8, 16, 16, 16}},
      {"colour", GetVmLinearColorType(), {8, 16, 16, 16}}, {"matrix", GetVmMatrix44Type(), {8, 16, 64, 64}},
  };
  for (const Case& C : Cases) {
    DynArray<GpuCopyRange> Ranges;
    // Starting at 4 shows the alignment: scalars stay at 4, while vectors and the matrix move up
    // to 16.
    int32_t Gpu = 4;
    const int32_t Source = AppendGpuCopyRange(Ranges, Gpu, C.Type, 8);
    ExpectCopyRanges(Ranges, {C.Expected}, C.Name);
    // The source advances by the bytes copied and the GPU offset by the slot. For vector3 that is
    // 8 + 12 = 20 and 16 + 16 = 32.
    EXPECT_EQ(Source, 8 + C.Expected.Size) << C.Name;
    EXPECT_EQ(Gpu, C.Expected.Target + C.Expected.Slot) << C.Name;
  }
}

TEST(GpuCopyRangesOfBuiltinTypes, AStoreOfBuiltinVariablesEndsOnSixteenBytes) {
  ScriptParameterStore Store;
  EXPECT_TRUE(AddVariableWithGpuLayout(Store, VmVariable(InternedName(u"Rate"), GetVmFloatType(), VmTypeKindStruct),
                                       false, true));
  EXPECT_TRUE(AddVariableWithGpuLayout(
      Store, VmVariable(InternedName(u"Where"), GetVmVector3Type(), VmTypeKindStruct), false, true));
  EXPECT_TRUE(AddVariableWithGpuLayout(Store, VmVariable(InternedName(u"Count"), GetVmInt32Type(), VmTypeKindStruct),
                                       false, true));
  ExpectCopyRanges(Store.CopyRanges, {{0, 0, 4, 4}, {4, 16, 12, 16}, {16, 32, 4, 4}}, "float, vector3, int32");
  // The int32 does not use the four spare bytes after the vector3; it starts at 32 and ends at 36,
  // which rounds up to 48.
  EXPECT_EQ(Store.GpuDataSize, 48);
}

}  // namespace
