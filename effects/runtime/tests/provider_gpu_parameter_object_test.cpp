// A provider record carried as a compiled program's laid-out parameter
// object: the header never overlaps the record, the owner word reaches the
// record's base part, objects of another type are refused, and the object
// survives a memory image with its record bytes where the record's layout
// puts them.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/runtime/provider_gpu_parameters.h"
#include "host/render/render_programs.h"
#include "host/render/type_layout.h"

namespace {

// Shaped like the small provider records: base part, a value at 8 and a
// resource at 14, 24 bytes.
struct alignas(8) SampleRecord {
  ProviderGpuParametersBase Base;
  ShaderParameter Value;
  ShaderResourceParameter Resource;
};
static_assert(sizeof(SampleRecord) == 24 && offsetof(SampleRecord, Value) == 8 &&
              offsetof(SampleRecord, Resource) == 14);

StaticTypeLayout* GetSampleRecordLayout() {
  static ProviderGpuParametersLayout<2> Storage;
  const ProviderGpuParameterMember Specs[] = {{u"Value", GetShaderParameterTypeInfo(), 8},
                                              {u"Resource", GetShaderResourceParameterTypeInfo(), 14}};
  return Storage.Build(u"SampleRecord", sizeof(SampleRecord), 8, Specs);
}
struct alignas(8) OtherRecord {
  ProviderGpuParametersBase Base;
  ShaderParameter Value;
};
StaticTypeLayout* GetOtherRecordLayout() {
  static ProviderGpuParametersLayout<1> Storage;
  const ProviderGpuParameterMember Specs[] = {{u"Value", GetShaderParameterTypeInfo(), 8}};
  return Storage.Build(u"OtherRecord", sizeof(OtherRecord), 8, Specs);
}

using SampleObject = ProviderGpuParameterObject<SampleRecord, &GetSampleRecordLayout>;
using OtherObject = ProviderGpuParameterObject<OtherRecord, &GetOtherRecordLayout>;

TEST(ProviderGpuParameterObject, HeaderAndRecordDoNotOverlapAndTheOwnerReachesTheBase) {
  static_assert(offsetof(SampleObject, Header) == 0 && offsetof(SampleObject, Parameters) == 16);
  LaidOutObject* Object = SampleObject::Create();
  ASSERT_NE(Object, nullptr);
  const StaticTypeLayout* Layout = Object->ActualLayout;
  ASSERT_NE(Layout, nullptr);
  EXPECT_TRUE(Layout->IsBuilt());
  EXPECT_EQ(Layout->Size, 40u);
  const StaticTypeLayoutMember* Body = Layout->FindMember(u"Parameters");
  ASSERT_NE(Body, nullptr);
  EXPECT_EQ(Body->Position, 16u);
  EXPECT_EQ(Body->Type, GetSampleRecordLayout());
  // The record's own members keep their offsets inside the record.
  EXPECT_EQ(Body->Type->FindMember(u"Value")->Position, 8u);
  EXPECT_EQ(Body->Type->FindMember(u"Resource")->Position, 14u);

  int OwnerStandIn = 0;
  Object->Owner = &OwnerStandIn;  // what the program stores before binding
  SampleRecord* Record = SampleObject::ForBinding(Object);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->Base.Reserved, reinterpret_cast<uintptr_t>(&OwnerStandIn));
  ShaderParameterMap Map;
  Map.AddValue(u"Value", 2, 48, 4);
  ShaderParameter::Bind(Record->Value, Map, u"Value", 0);
  // Binding the record leaves the header alone.
  EXPECT_EQ(Object->ActualLayout, Layout);
  EXPECT_EQ(Object->Owner, &OwnerStandIn);
  EXPECT_EQ(SampleObject::From(Object)->Value.BaseIndex, 48);
  DestroyFrozenObject(Object, GetStaticTypeLayoutB(), false);
}

TEST(ProviderGpuParameterObject, NullAndForeignObjectsAreRefused) {
  EXPECT_EQ(SampleObject::From(static_cast<LaidOutObject*>(nullptr)), nullptr);
  EXPECT_EQ(SampleObject::ForBinding(nullptr), nullptr);
  LaidOutObject* Other = OtherObject::Create();
  ASSERT_NE(Other, nullptr);
  EXPECT_EQ(SampleObject::From(Other), nullptr);
  EXPECT_NE(OtherObject::From(Other), nullptr);
  LaidOutObject Plain;  // a header without a provider record behind it
  EXPECT_EQ(SampleObject::ForBinding(&Plain), nullptr);
  DestroyFrozenObject(Other, GetStaticTypeLayoutB(), false);
}

TEST(ProviderGpuParameterObject, SurvivesAMemoryImageThroughATaggedPointer) {
  LaidOutObject* Object = SampleObject::Create();
  ASSERT_NE(Object, nullptr);
  SampleRecord* Record = SampleObject::From(Object);
  Record->Value = ShaderParameter{3, 64, 12};
  Record->Resource = ShaderResourceParameter{7, 1};

  static StaticTypeLayout Pointer;
  BuildLeafLayout(Pointer, u"SampleTaggedObject", 8, 8, &TaggedPointerLayoutOperations, GetStaticTypeLayoutB());
  LayoutWriter Writer;
  const int64_t At = Writer.WriteObject(&Object, Pointer);
  ASSERT_EQ(Writer.GetPointerTable().GetCount(), 1);

  void* Rebuilt = nullptr;
  UnfreezeValue(Writer.GetData(At), &Rebuilt, Pointer);
  ASSERT_NE(Rebuilt, nullptr);
  ASSERT_NE(Rebuilt, Object);
  SampleRecord* Back = SampleObject::From(static_cast<LaidOutObject*>(Rebuilt));
  ASSERT_NE(Back, nullptr);
  EXPECT_EQ(Back->Value.BufferIndex, 3);
  EXPECT_EQ(Back->Value.BaseIndex, 64);
  EXPECT_EQ(Back->Value.NumBytes, 12);
  EXPECT_EQ(Back->Resource.BaseIndex, 7);
  EXPECT_EQ(Back->Resource.NumResources, 1);
  DestroyFrozenObject(Rebuilt, GetStaticTypeLayoutB(), false);
  DestroyFrozenObject(Object, GetStaticTypeLayoutB(), false);
}

}  // namespace
