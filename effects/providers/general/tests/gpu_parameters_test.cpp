// The parameter classes' layouts (base first, members ascending, built once,
// registered in phase 5), each class written to a memory image and rebuilt
// with equal members, the value and array types, and the bind operations.
#include "effects/providers/general/gpu_parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "effects/render/particle_program_layouts.h"
#include "host/startup/modules.h"

namespace {

// Compares parameter layouts with expected numbers, then sends filled objects through a writer and
// back. A layout is a linked list of members, which the first helper flattens into a vector of
// positions so that one comparison covers order, count and offsets. The round trips go from an
// object through LayoutWriter::WriteObject to stored bytes, and from there through UnfreezeValue
// into a second object. The getters hand out shared layouts that live past a single test, so the
// tests also call them twice and compare pointers. The last test leaves layouts aside and looks up
// parameter names in a hand-made ShaderParameterMap.
std::vector<uint32_t> Offsets(const StaticTypeLayout& Layout) {
  std::vector<uint32_t> Out;
  for (const StaticTypeLayoutMember* M = Layout.Members; M; M = M->Next) Out.push_back(M->Position);
  return Out;
}

// One row of expected numbers. The Offsets here leave out the base, and the test puts the 0 in
// front before comparing.
struct LayoutCase {
  const char* Label;
  GpuParametersLayoutGetter Getter;
  uint32_t Size;
  std::vector<uint32_t> Offsets;  // after the base record at 0
};

// The rows must stay in the order of GeneralGpuParametersLayoutGetters, because the test compares
// both by index. A worked row: the collision query has a member at 8 and the 62-byte field
// structure at 10, and 10 + 62 gives its size of 72.
std::vector<LayoutCase> Cases() {
  return {
      {"camera", &GetCameraGpuParametersLayout, 16, {8}},
      {"collision query", &GetCollisionQueryGpuParametersLayout, 72, {8, 10}},
      {"curl noise", &GetCurlNoiseGpuParametersLayout, 16, {8}},
      {"curve", &GetCurveLutGpuParametersLayout, 40, {8, 14, 20, 26, 32}},
      {"2-D grid", &GetGrid2DCollectionGpuParametersLayout, 48, {8, 14, 20, 26, 32, 36, 44}},
      {"neighbour grid", &GetNeighbourGrid3DGpuParametersLayout, 56, {8, 14, 20, 26, 32, 36, 40, 48}},
      {"view query", &GetViewQueryGpuParametersLayout, 16, {8}},
      {"attribute reader",
       &GetAttributeReaderGpuParametersLayout,
       104,
       {8, 14, 20, 26, 30, 34, 38, 42, 48, 54, 60, 72, 88}},
      {"skeletal mesh",
       &GetSkeletalMeshGpuParametersLayout,
       216,
       {8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  60,  66,  72,  76,  80,  84,  88,
        92,  98,  104, 110, 116, 122, 128, 134, 140, 146, 152, 158, 162, 168, 174, 180, 186, 192, 198, 204}},
  };
}

TEST(GeneralGpuParameterLayouts, BaseFirstThenMembersAscendingBuiltOnce) {
  // Registration happens at phase 5, so the IsRegistered check below depends on this line. The
  // registry is shared by the whole process, and the guard leaves it alone when an earlier test
  // has already brought it this far.
  if (GetModuleRegistry().GetCurrentPhase() < 5) GetModuleRegistry().ReachPhase(5);
  const std::vector<LayoutCase> All = Cases();
  for (size_t k = 0; k < All.size(); ++k) {
    const LayoutCase& C = All[k];
    SCOPED_TRACE(C.Label);
    EXPECT_EQ(GeneralGpuParametersLayoutGetters[k], C.Getter) << "registration order";
    StaticTypeLayout* Layout = C.Getter();
    ASSERT_NE(Layout, nullptr);
    EXPECT_TRUE(Layout->IsBuilt());
    EXPECT_EQ(Layout->Size, C.Size);
    EXPECT_EQ(Layout->Alignment, 8u);
    EXPECT_EQ(Layout->BaseCount, 1);
    // An assertion, not an expectation, because the next lines read through this pointer.
    ASSERT_NE(Layout->Members, nullptr);
    EXPECT_EQ(Layout->Members->Type, GetProviderGpuParametersBaseLayout());
    EXPECT_EQ(Layout->Members->NameByte, BaseEntryNameByte);
    // The base counts as a member at position 0. For the camera, {8} becomes {0, 8}.
    std::vector<uint32_t> Expected = {0};
    Expected.insert(Expected.end(), C.Offsets.begin(), C.Offsets.end());
    EXPECT_EQ(Offsets(*Layout), Expected);
    // Starts at the second entry because the base carries its own fixed name byte. The others keep
    // the low 8 bits of their name's hash. The message prints the name's length, as a UTF-16
    // string has no output on a narrow stream.
    for (const StaticTypeLayoutMember* M = Layout->Members->Next; M; M = M->Next)
      EXPECT_EQ(M->NameByte, uint8_t(HashShaderParameterName(M->Name))) << std::u16string(M->Name).size();

    // Saved before the second call: a getter that linked its members again would raise this count
    // or lengthen the offset list.
    const int32_t Members = Layout->MemberCount;
    EXPECT_EQ(C.Getter(), Layout) << "a second call returns the same layout";
    EXPECT_EQ(Layout->MemberCount, Members) << "and adds nothing";
    EXPECT_EQ(Offsets(*Layout), Expected);
    EXPECT_TRUE(StaticTypeLayout::IsRegistered(Layout)) << "registered at start-up phase 5";
  }
  // Checked apart from the table, since it has no base and a 2-byte alignment. Eight entries of 4
  // bytes fill 0 to 31 and five of 6 bytes fill 32 to 61, which gives the size of 62 with no tail
  // padding.
  const StaticTypeLayout* Field = GetGlobalFieldGpuParametersLayout();
  EXPECT_EQ(Field->Size, 62u);
  EXPECT_EQ(Field->Alignment, 2u);
  EXPECT_EQ(Field->BaseCount, 0) << "the field structure has no base";
  EXPECT_EQ(Offsets(*Field), (std::vector<uint32_t>{0, 4, 8, 12, 16, 20, 24, 28, 32, 38, 44, 50, 56}));
  EXPECT_EQ(GetCollisionQueryGpuParametersLayout()->FindMember(u"FieldParameters")->Type, Field);
}

// Fills every byte of an object's bound members with a pattern, so that a
// rebuilt object shows each member's bytes.
template <typename T>
void FillPattern(T& Object, size_t From, size_t To) {
  auto* Bytes = reinterpret_cast<uint8_t*>(&Object);
  // Neighbouring bytes differ, so a member copied to a shifted place shows up. The value wraps at
  // 256: byte 0 holds 0x30 and byte 208 holds 0x00.
  for (size_t i = From; i < To; ++i) Bytes[i] = uint8_t(0x30 + i);
}

// Writes one patterned object and rebuilds it. T must not own heap memory: the pattern would
// overwrite an array's pointer, and the destructor would then try to free it.
template <typename T>
void ExpectRebuiltEqual(const char* Label, const StaticTypeLayout& Layout) {
  SCOPED_TRACE(Label);
  T Source;
  FillPattern(Source, 0, sizeof(T));
  LayoutWriter Writer;
  const int64_t At = Writer.WriteObject(&Source, Layout);
  // The image is copied out of the writer, so the rebuild works from plain bytes and the offset At
  // alone.
  std::vector<uint8_t> Stored(Writer.GetBytes().GetData(), Writer.GetBytes().GetData() + Writer.GetSize());
  T Back;
  // Cleared first, so that bytes the rebuild leaves out differ from the pattern. The cast to void
  // pointer marks clearing a class object as deliberate.
  std::memset(static_cast<void*>(&Back), 0, sizeof(T));
  UnfreezeValue(Stored.data() + At, &Back, Layout);
  // Compares the whole object, padding included, so the rebuild has to bring back the gaps between
  // members as well.
  EXPECT_EQ(std::memcmp(&Back, &Source, sizeof(T)), 0);
}

TEST(GeneralGpuParameterLayouts, EveryClassIsRebuiltFromTheImageWithEqualMembers) {
  ExpectRebuiltEqual<CameraGpuParameters>("camera", *GetCameraGpuParametersLayout());
  ExpectRebuiltEqual<CollisionQueryGpuParameters>("collision", *GetCollisionQueryGpuParametersLayout());
  ExpectRebuiltEqual<CurlNoiseGpuParameters>("noise", *GetCurlNoiseGpuParametersLayout());
  ExpectRebuiltEqual<CurveLutGpuParameters>("curve", *GetCurveLutGpuParametersLayout());
  ExpectRebuiltEqual<Grid2DCollectionGpuParameters>("2-D grid", *GetGrid2DCollectionGpuParametersLayout());
  ExpectRebuiltEqual<NeighbourGrid3DGpuParameters>("neighbour grid", *GetNeighbourGrid3DGpuParametersLayout());
  ExpectRebuiltEqual<ViewQueryGpuParameters>("view query", *GetViewQueryGpuParametersLayout());
  ExpectRebuiltEqual<SkeletalMeshGpuParameters>("skeletal mesh", *GetSkeletalMeshGpuParametersLayout());

  // The attribute reader holds two arrays: its bindings are rebuilt bytewise,
  // its arrays element by element onto the heap.
  AttributeReaderGpuParameters Source;
  // The pattern stops where the arrays begin, at offset 72 in the layout table, so that both
  // arrays stay valid and can take elements.
  FillPattern(Source, 0, offsetof(AttributeReaderGpuParameters, AttributeNames));
  Source.AttributeNames.Add(InternedName(u"Position"));
  Source.AttributeNames.Add(InternedName(u"Age"));
  Source.AttributeTypes.Add(uint8_t(4));
  Source.AttributeTypes.Add(uint8_t(2));
  LayoutWriter Writer;
  const int64_t At = Writer.WriteObject(&Source, *GetAttributeReaderGpuParametersLayout());
  // One pointer entry for the elements of each of the two filled arrays.
  EXPECT_EQ(Writer.GetPointerTable().GetCount(), 2);
  std::vector<uint8_t> Stored(Writer.GetBytes().GetData(), Writer.GetBytes().GetData() + Writer.GetSize());
  AttributeReaderGpuParameters Back;
  std::memset(static_cast<void*>(&Back), 0, sizeof(Back));
  UnfreezeValue(Stored.data() + At, &Back, *GetAttributeReaderGpuParametersLayout());
  // The bytes from the arrays on are left out, because they hold heap pointers that differ between
  // the two objects.
  EXPECT_EQ(std::memcmp(&Back, &Source, offsetof(AttributeReaderGpuParameters, AttributeNames)), 0);
  ASSERT_EQ(Back.AttributeNames.Count, 2);
  EXPECT_EQ(Back.AttributeNames[0], InternedName(u"Position"));
  EXPECT_EQ(Back.AttributeNames[1], InternedName(u"Age"));
  ASSERT_EQ(Back.AttributeTypes.Count, 2);
  EXPECT_EQ(Back.AttributeTypes[0], 4);
  EXPECT_EQ(Back.AttributeTypes[1], 2);
}

// The three descriptors have the same shape, so only their addresses tell them apart. The second
// member is 16 bytes at offset 16, which ends at the size of 32.
TEST(StaticGpuStructs, ThreeAlikeDescriptorsEachBuiltOnceWithTheirOwnStorage) {
  StaticTypeLayout* const Built[3] = {StaticGpuStructA(), StaticGpuStructB(), StaticGpuStructC()};
  for (StaticTypeLayout* Layout : Built) {
    ASSERT_NE(Layout, nullptr);
    EXPECT_TRUE(Layout->IsBuilt());
    EXPECT_EQ(Layout->Size, 32u);
    EXPECT_EQ(Layout->Alignment, 8u);
    EXPECT_EQ(Offsets(*Layout), (std::vector<uint32_t>{0, 16}));
    EXPECT_EQ(Layout->Members->Type, GetStaticGpuValueTypeA());
    EXPECT_EQ(Layout->Members->Next->Type, GetStaticTypeLayoutB());
    EXPECT_EQ(Layout->Members->Next->Type->Size, 16u);
  }
  EXPECT_NE(Built[0], Built[1]);
  EXPECT_NE(Built[1], Built[2]);
  EXPECT_EQ(StaticGpuStructA(), Built[0]) << "built once";
  EXPECT_EQ(StaticGpuStructA()->Members, Built[0]->Members) << "the member list is not linked twice";
}

TEST(StaticGpuValueTypes, PlainTypesAreBuiltOnceAndArraysWriteElementsThenTheCountTwice) {
  // The row order matters: further down, the array types are matched to these element types by
  // index.
  struct Plain {
    StaticTypeLayout* (*Getter)();
    uint32_t Size, Alignment;
  } const Plains[] = {{&GetStaticGpuValueTypeInt16, 2, 2},
                      {&GetStaticGpuValueTypeInt32, 4, 4},
                      {&GetStaticGpuValueTypeFloat, 4, 4},
                      {&GetStaticGpuValueTypeName, 8, 4},
                      {&GetStaticGpuValueTypeByte, 1, 1}};
  for (const Plain& P : Plains) {
    StaticTypeLayout* Layout = P.Getter();
    EXPECT_EQ(Layout->Size, P.Size);
    EXPECT_EQ(Layout->Alignment, P.Alignment);
    // A plain type is a leaf: it has no member list, and its leaf size is its full size.
    EXPECT_EQ(Layout->LeafSize, int32_t(P.Size));
    EXPECT_EQ(Layout->Members, nullptr);
    EXPECT_EQ(P.Getter(), Layout);
  }
  EXPECT_NE(GetStaticGpuValueTypeByte(), GetStaticGpuValueTypeA()) << "two distinct one-byte records";

  const StaticTypeLayout* Arrays[] = {GetStaticGpuArrayTypeInt16(), GetStaticGpuArrayTypeInt32(),
                                      GetStaticGpuArrayTypeFloat(), GetStaticGpuArrayTypeName(),
                                      GetStaticGpuArrayTypeByte()};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(Arrays[k]->Size, 16u);
    EXPECT_EQ(Arrays[k]->Alignment, 8u);
    EXPECT_EQ(Arrays[k]->Inner, Plains[k].Getter());
    // With 4-byte pointers the header shrinks from 8 + 4 + 4 = 16 bytes to 4 + 4 + 4 = 12, and its
    // alignment drops from 8 to 4.
    EXPECT_EQ(GetTargetSize(*Arrays[k], 4), 12u);
    EXPECT_EQ(GetTargetAlignment(*Arrays[k], 4), 4u);
  }

  FrozenArray<int16_t> Values;
  // 300 does not fit in one byte, so it comes back right only if elements are stored two bytes
  // wide.
  for (int16_t V : {int16_t(7), int16_t(-2), int16_t(300)}) Values.Add(V);
  LayoutWriter Writer;
  const int64_t At = Writer.WriteObject(&Values, *GetStaticGpuArrayTypeInt16());
  int32_t Counts[2] = {};
  // The pointer takes the first 8 bytes of the header, and the two 32-bit counts follow. Both hold
  // 3, the number of elements.
  std::memcpy(Counts, Writer.GetData(At + 8), 8);
  EXPECT_EQ(Counts[0], 3);
  EXPECT_EQ(Counts[1], 3);
  int16_t Elements[3] = {};
  std::memcpy(Elements, Writer.GetData(At + 16), sizeof(Elements));
  EXPECT_EQ(Elements[0], 7);
  EXPECT_EQ(Elements[2], 300) << "the elements follow the header";

  FrozenArray<int32_t> Empty;
  LayoutWriter EmptyWriter;
  const int64_t EmptyAt = EmptyWriter.WriteObject(&Empty, *GetStaticGpuArrayTypeInt32());
  // Unfreezing constructs into raw storage: filled with ones here, so that
  // every field read afterwards was written by the unfreeze.
  alignas(FrozenArray<int32_t>) unsigned char Raw[sizeof(FrozenArray<int32_t>)];
  std::memset(Raw, 0xff, sizeof(Raw));
  auto* Back = reinterpret_cast<FrozenArray<int32_t>*>(Raw);
  UnfreezeValue(EmptyWriter.GetData(EmptyAt), Back, *GetStaticGpuArrayTypeInt32());
  EXPECT_EQ(Back->Count, 0);
  EXPECT_EQ(Back->Capacity, 0) << "a stored empty array allocates nothing";
  // The array was constructed in a raw byte buffer, so no destructor runs for it unless it is
  // called here.
  Back->~FrozenArray();
}

TEST(GeneralGpuParameterBinding, CurveNamesArePrefixPlusSymbolAndFieldNamesAreFixed) {
  // The lengths pin the prefixes that get joined to a curve's symbol. The last one has no
  // underscore, as LutBufferCurve below shows.
  EXPECT_EQ(std::u16string(CurveLutParameterPrefixes[0]).size(), 8u);
  EXPECT_EQ(std::u16string(CurveLutParameterPrefixes[1]).size(), 8u);
  EXPECT_EQ(std::u16string(CurveLutParameterPrefixes[2]).size(), 13u);
  EXPECT_EQ(std::u16string(CurveLutParameterPrefixes[3]).size(), 20u);
  EXPECT_EQ(std::u16string(CurveLutParameterPrefixes[4]).size(), 9u);

  // The three numbers are the buffer index, the offset in that buffer and the byte count, so
  // MinTime_Curve ends up with BaseIndex 16 and NumBytes 4.
  ShaderParameterMap Map;
  Map.AddValue(u"MinTime_Curve", 0, 16, 4);
  Map.AddValue(u"LutLastIndexAsFloat_Curve", 0, 28, 4);
  Map.AddResource(u"LutBufferCurve", 3, 1);
  Map.AddValue(u"MaxTime_", 1, 4, 4);  // bare prefix: what an empty symbol binds
  CurveLutGpuParameters Curve;
  BindCurveLutGpuParameters(Curve, String(u"Curve"), Map);
  EXPECT_EQ(Curve.LutMinTime.BaseIndex, 16);
  EXPECT_EQ(Curve.LutMinTime.NumBytes, 4);
  EXPECT_EQ(Curve.LutLastIndex.BaseIndex, 28);
  // The map does hold the bare MaxTime_, but the lookup asks for MaxTime_Curve and needs the full
  // name to match.
  EXPECT_EQ(Curve.LutMaxTime.NumBytes, 0) << "not declared under this symbol";
  EXPECT_EQ(Curve.LutBuffer.BaseIndex, 3);
  EXPECT_EQ(Curve.LutBuffer.NumResources, 1);
  CurveLutGpuParameters Bare;
  BindCurveLutGpuParameters(Bare, String(), Map);
  EXPECT_EQ(Bare.LutMaxTime.BufferIndex, 1);
  EXPECT_EQ(Bare.LutMaxTime.NumBytes, 4) << "an empty symbol binds the bare prefix";
  // The reverse case: MinTime_Curve is in the map, and the bare MinTime_ does not match it.
  EXPECT_EQ(Bare.LutMinTime.NumBytes, 0);

  // The same map is extended, so the curve's names are still in it while the collision query
  // binds. Field names are looked up as they stand, with no symbol added.
  Map.AddBuffer(PassParameterStructName, 2);
  Map.AddResource(u"FieldSampler2", 9, 1);
  Map.AddValue(u"FieldValueB", 0, 48, 4);
  CollisionQueryGpuParameters Collision;
  BindCollisionQueryGpuParameters(Collision, Map);
  EXPECT_EQ(Collision.PassParameterBuffer.Slot, 2);
  EXPECT_EQ(Collision.FieldParameters.FieldSampler2.BaseIndex, 9);
  EXPECT_EQ(Collision.FieldParameters.FieldValueB.BaseIndex, 48);
  EXPECT_EQ(Collision.FieldParameters.FieldTexture0.NumResources, 0);
  CameraGpuParameters Camera;
  // A fresh binding holds the Unbound marker, so the slot 2 read afterwards must come from the
  // bind call.
  EXPECT_EQ(Camera.PassParameterBuffer.Slot, ShaderBufferParameter::Unbound);
  BindPassParameterBuffer(Camera.PassParameterBuffer, Map);
  EXPECT_EQ(Camera.PassParameterBuffer.Slot, 2);
}

}  // namespace
