// Static type layouts of the particle shader module and memory images
// written through them.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "core/memory.h"
#include "effects/render/particle_program_layouts.h"
#include "effects/render/particle_programs.h"
#include "effects/runtime/shared_shader_entry.h"
#include "host/render/type_layout.h"

namespace {

// Follows the linked list from its head and keeps list order, so comparing the result with a
// literal list checks the order of the members as well as their positions. A layout without
// members gives an empty vector.
std::vector<uint32_t> Offsets(const StaticTypeLayout& Layout) {
  std::vector<uint32_t> Out;
  for (const StaticTypeLayoutMember* Member = Layout.Members; Member; Member = Member->Next) Out.push_back(Member->Position);
  return Out;
}

TEST(ParticleLayouts, GettersBuildOnceAndListMembersInAscendingOrder) {
  StaticTypeLayout* C = GetParticleProgramLayout(ParticleProgram::C);
  // The same address on a second call shows that the getter hands out one shared layout. The
  // program type below must point at that same object too.
  EXPECT_EQ(GetParticleProgramLayout(ParticleProgram::C), C);
  EXPECT_EQ(C->MemberCount, 4);
  // The count of four includes the base entry at 0, so program C adds three members of its own.
  EXPECT_EQ(Offsets(*C), (std::vector<uint32_t>{0, 280, 284, 290}));
  EXPECT_EQ(C->Members->Type, GetShaderObjectBaseLayout());  // the base entry first
  EXPECT_EQ(GetParticleProgramType(ParticleProgram::C).Layout, C);

  const StaticTypeLayout& Script = *GetParticleProgramLayout(ParticleProgram::Script);
  EXPECT_EQ(Script.Size, 672u);
  std::vector<uint32_t> SlotCounts;
  // Seven members lie in this range. Array counts of 2, 2, 2, 2, 2, 1 and 1 describe twelve
  // elements in all.
  for (const StaticTypeLayoutMember* Member = Script.Members; Member; Member = Member->Next)
    if (Member->Position >= 336 && Member->Position <= 358) SlotCounts.push_back(Member->ArrayCount);
  EXPECT_EQ(SlotCounts, (std::vector<uint32_t>{2, 2, 2, 2, 2, 1, 1}));
  const std::vector<uint32_t> All = Offsets(Script);
  // Strictly less, so two members at one position fail as well as two in the wrong order.
  for (size_t i = 1; i < All.size(); ++i) EXPECT_LT(All[i - 1], All[i]);
  EXPECT_EQ(All.back(), 656u);

  const StaticTypeLayout& Key = *GetSharedShaderEntryKeyLayout();
  EXPECT_EQ(Key.Size, 112u);
  EXPECT_EQ(Offsets(Key), (std::vector<uint32_t>{0, 16, 20, 40, 56, 80, 96, 104}));
  EXPECT_EQ(GetSharedEntryContentLayout()->Size, 248u);
}

TEST(ParticleLayouts, SizesInImagesOfFourBytePointers) {
  // An array is one pointer followed by two four-byte counts: 4 + 4 + 4 = 12 with four-byte
  // pointers, 8 + 4 + 4 = 16 with eight-byte ones.
  EXPECT_EQ(GetTargetSize(*GetProviderParameterArrayLayout(), 4), 12u);
  EXPECT_EQ(GetTargetSize(*GetProviderParameterArrayLayout(), 8), 16u);
  const StaticTypeLayoutMember* Parameters = GetProviderParameterRecordLayout()->FindMember(u"Parameters");
  ASSERT_NE(Parameters, nullptr);
  // The parameter word takes the pointer width of the target image, while the six-byte shader
  // parameter below does not change with it.
  EXPECT_EQ(GetTargetSize(*Parameters->Type, 4), 4u);
  EXPECT_EQ(GetTargetSize(*Parameters->Type, 8), 8u);
  EXPECT_EQ(GetTargetSize(*GetShaderParameterTypeInfo(), 4), 6u);
}

TEST(ParticleLayouts, AFrozenArrayCarriesItsCountTwiceAndReadsBack) {
  FrozenArray<RawBytes20> Digests;
  // The records start with 1, 2 and 3, never 0, so neither a zeroed image nor one repeated element
  // could pass the final loop.
  for (uint8_t i = 0; i < 3; ++i) {
    RawBytes20 Record;
    Record.Bytes[0] = uint8_t(i + 1);
    Digests.Add(Record);
  }
  LayoutWriter Writer;
  // The result is the object's offset in the image. Every later read adds it instead of assuming
  // that the object starts at 0.
  const int64_t At = Writer.WriteObject(&Digests, *GetDigestArrayLayout());
  int32_t Count = 0, Capacity = 0;
  // The count follows the eight-byte data pointer at +8, the capacity at +12. Both are 3: the
  // stored capacity equals the count, whatever the source array had reserved.
  std::memcpy(&Count, Writer.GetData(At + 8), 4);
  std::memcpy(&Capacity, Writer.GetData(At + 12), 4);
  EXPECT_EQ(Count, 3);
  EXPECT_EQ(Capacity, 3);
  // The only pointer to record is the array's data pointer. It is the first field, so its place is
  // the offset of the object itself.
  ASSERT_EQ(Writer.GetPointerTable().GetCount(), 1);
  EXPECT_EQ(Writer.GetPointerTable()[0], At);

  FrozenArray<RawBytes20> Back;
  UnfreezeValue(Writer.GetData(At), &Back, *GetDigestArrayLayout());
  ASSERT_EQ(Back.Count, 3);
  EXPECT_FALSE(Back.IsInline());
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Back[i].Bytes[0], i + 1);
}

// A parameter object laid out by a layout of its own.
struct ImageParameters : LaidOutObject {
  // The test marks only the last element, so a copy that stops short of the full object size is
  // noticed.
  int32_t Values[3] = {};
};
// The function-local static is built on the first call and keeps one address. The round trip
// relies on that when it compares ActualLayout before and after.
StaticTypeLayout& ImageParametersLayout() {
  static StaticTypeLayout Layout = [] {
    StaticTypeLayout Made;
    Made.Name = u"ImageParameters";
    Made.Size = sizeof(ImageParameters);
    Made.Alignment = 8;
    return Made;
  }();
  return Layout;
}

TEST(ParticleLayouts, AScriptProgramWithProviderObjectsRoundTripsThroughAnImage) {
  auto* Program = static_cast<ScriptComputeProgram*>(CreateDefaultParticleProgram(ParticleProgram::Script));
  ASSERT_NE(Program, nullptr);
  // Marks at indices 1, 13 and 3 rather than 0 make a wrong element stride visible after the round
  // trip.
  Program->Resources[1] = ShaderResourceParameter{3, 1};
  Program->Constants[13] = ShaderParameter{1, 48, 4};
  Program->FamilyValuesD[3] = ShaderParameter{2, 8, 16};
  Program->Slots[0].Slot = 5;
  // Only the address of this local matters. Provider pointers pass through the image as plain
  // addresses and are missing from the pointer table, so the count of four below leaves them out.
  int Provider = 0;
  for (int32_t i = 0; i < 2; ++i) {
    ProviderParameterRecord Record;
    Record.Provider = &Provider;
    // An address aligned to eight leaves bit 0 clear. Parameters holds the address as an integer,
    // and that bit is tested as a flag after reading.
    auto* Object = ::new (AllocateMemory(sizeof(ImageParameters), 8)) ImageParameters();
    Object->Owner = &Provider;
    // The program's layout knows nothing of ImageParameters. The object's own layout supplies its
    // size, so it must be set before the image is written.
    Object->ActualLayout = &ImageParametersLayout();
    Object->Values[2] = 40 + i;
    Record.Parameters = reinterpret_cast<uintptr_t>(Object);
    Program->ProviderParameters.Add(Record);
  }
  Program->ProviderParameters.Add(ProviderParameterRecord{});  // an unresolved provider
  for (char16_t C : std::u16string_view(u"desc")) Program->Description.Add(C);

  LayoutWriter Writer;
  const int64_t At = Writer.WriteObject(Program, *GetParticleProgramLayout(ParticleProgram::Script));
  EXPECT_EQ(At, 0);
  // Provider array, two parameter objects, the description.
  EXPECT_EQ(Writer.GetPointerTable().GetCount(), 4);
  std::vector<uint8_t> Stored(Writer.GetBytes().GetData(), Writer.GetBytes().GetData() + Writer.GetSize());
  delete Program;  // the image stands alone

  ScriptComputeProgram* Back = ReadScriptProgramImage(Stored.data());
  ASSERT_NE(Back, nullptr);
  EXPECT_EQ(Back->Resources[1].BaseIndex, 3);
  EXPECT_EQ(Back->Constants[13].BaseIndex, 48);
  EXPECT_EQ(Back->FamilyValuesD[3].NumBytes, 16);
  EXPECT_EQ(Back->Slots[0].Slot, 5);
  // This slot was never assigned above, so the unbound value 0xFFFF has to survive the image too.
  EXPECT_EQ(Back->Slots[10].Slot, 0xFFFF);
  ASSERT_EQ(Back->ProviderParameters.Count, 3);
  for (int32_t i = 0; i < 2; ++i) {
    const ProviderParameterRecord& Record = Back->ProviderParameters[i];
    EXPECT_EQ(Record.Provider, &Provider);
    EXPECT_EQ(Record.Parameters & 1, 0u);  // on the heap again
    const auto* Object = static_cast<const ImageParameters*>(Record.GetParameters());
    ASSERT_NE(Object, nullptr);
    EXPECT_EQ(Object->Values[2], 40 + i);
    EXPECT_EQ(Object->ActualLayout, &ImageParametersLayout());
  }
  EXPECT_EQ(Back->ProviderParameters[2].Parameters, 0u);
  // Four characters are stored for "desc", without a terminator, so index 3 is the last one.
  ASSERT_EQ(Back->Description.Count, 4);
  EXPECT_EQ(Back->Description[3], u'c');
  delete Back;
}

// The static parameter structure: base entry, index list, value byte; an
// instance with three indices written to an image and read back equal.
TEST(ParticleLayouts, StaticGpuParameterStructRoundTripsThroughAnImage) {
  const StaticTypeLayout& Value = *GetStaticGpuValueTypeA();
  EXPECT_EQ(GetStaticGpuValueTypeA(), &Value);
  EXPECT_EQ(Value.Size, 1u);
  EXPECT_EQ(Value.Alignment, 1u);
  EXPECT_TRUE(Value.IsBuilt());

  const StaticTypeLayout& Layout = *GetStaticGpuParameterStructLayout();
  EXPECT_EQ(GetStaticGpuParameterStructLayout(), &Layout);
  // The one-byte value at 24 ends at 25, which the alignment of 8 rounds up to 32.
  EXPECT_EQ(Layout.Size, 32u);
  EXPECT_EQ(Layout.Alignment, 8u);
  EXPECT_EQ(Layout.MemberCount, 3);
  EXPECT_EQ(Offsets(Layout), (std::vector<uint32_t>{0, 8, 24}));
  EXPECT_EQ(Layout.FindMember(u"Value")->Type, &Value);
  EXPECT_EQ(GetTargetSize(*Layout.FindMember(u"Indices")->Type, 4), 12u);

  int Table = 0;
  StaticGpuParameterStruct Source;
  Source.Table = &Table;
  // A negative number and one beyond 16 bits would expose lost sign or width.
  for (int32_t Index : {7, -1, 1 << 20}) Source.Indices.Add(Index);
  Source.Value = 0xA5;
  LayoutWriter Writer;
  const int64_t At = Writer.WriteObject(&Source, Layout);
  ASSERT_EQ(Writer.GetPointerTable().GetCount(), 1);
  // Only the list's data pointer at offset 8 is recorded. The Table pointer at offset 0 is carried
  // as a plain address.
  EXPECT_EQ(Writer.GetPointerTable()[0], At + 8);
  std::vector<uint8_t> Stored(Writer.GetBytes().GetData(), Writer.GetBytes().GetData() + Writer.GetSize());

  StaticGpuParameterStruct Back;
  UnfreezeValue(Stored.data() + At, &Back, Layout);
  EXPECT_EQ(Back.Table, &Table);
  EXPECT_EQ(Back.Value, 0xA5);
  ASSERT_EQ(Back.Indices.Count, 3);
  EXPECT_FALSE(Back.Indices.IsInline());
  EXPECT_EQ(Back.Indices[0], 7);
  EXPECT_EQ(Back.Indices[1], -1);
  EXPECT_EQ(Back.Indices[2], 1 << 20);
}

// Every member keeps its name byte (the base entry 4), layouts count their
// base entries, and leaves keep their own size where member-described
// layouts keep -1.
TEST(ParticleLayouts, NameBytesBaseCountsAndLeafSizes) {
  struct Case { const StaticTypeLayout* Layout; uint32_t Size; std::vector<uint32_t> Offsets; const StaticTypeLayout* Base; };
  const Case Cases[] = {
      {GetParticleProgramLayout(ParticleProgram::B), 312, {0, 280, 284, 292, 300}, GetShaderObjectBaseLayout()},
      {GetRibbonVertexParameterBaseLayout(), 4, {0}, GetVertexInputParameterBaseLayout()},
      {GetRibbonVertexParametersLayout(), 16, {0, 4, 8}, GetRibbonVertexParameterBaseLayout()},
      {GetSpriteVertexParametersLayout(), 48, {0, 4, 10, 16, 22, 26, 30, 36, 40}, GetSpriteVertexParameterBaseLayout()},
      {GetMeshVertexParametersLayout(), 24, {0, 4, 8, 14, 18}, GetVertexInputParameterBaseLayout()},
      {GetMeshVertexStage3Layout(), 4, {0}, GetVertexInputParameterBaseLayout()},
      {GetRibbonVertexStage3Layout(), 4, {0}, GetRibbonVertexParameterBaseLayout()},
      {GetStaticGpuParameterStructLayout(), 32, {0, 8, 24}, GetStaticTypeLayoutA()},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Size);
    EXPECT_TRUE(C.Layout->IsBuilt());
    EXPECT_EQ(C.Layout->Size, C.Size);
    EXPECT_EQ(Offsets(*C.Layout), C.Offsets);
    EXPECT_EQ(C.Layout->LeafSize, -1);
    EXPECT_EQ(C.Layout->BaseCount, 1);
    EXPECT_EQ(C.Layout->MarkedBaseCount, 0);
    ASSERT_NE(C.Layout->Members, nullptr);
    EXPECT_EQ(C.Layout->Members->Type, C.Base);
    EXPECT_EQ(C.Layout->Members->NameByte, BaseEntryNameByte);
    // Starts behind the base entry, whose name byte is fixed. The others keep the low eight bits
    // of their name's hash.
    for (const StaticTypeLayoutMember* Member = C.Layout->Members->Next; Member; Member = Member->Next)
      EXPECT_EQ(Member->NameByte, uint8_t(HashShaderParameterName(Member->Name) & 0xFF));
  }
  EXPECT_EQ(GetProviderParameterRecordLayout()->BaseCount, 0);
  EXPECT_EQ(GetShaderParameterTypeInfo()->LeafSize, 6);
  EXPECT_EQ(GetStaticGpuValueTypeA()->LeafSize, 1);

  // Image alignment follows the pointer width for the pointer-holding kinds.
  EXPECT_EQ(GetTargetAlignment(*GetProviderParameterArrayLayout(), 4), 4u);
  EXPECT_EQ(GetTargetAlignment(*GetProviderParameterArrayLayout(), 8), 8u);
  EXPECT_EQ(GetTargetAlignment(*GetProviderParameterRecordLayout()->FindMember(u"Parameters")->Type, 4), 4u);
  // Two-byte alignment here even with four-byte pointers, because only pointer-holding kinds
  // follow the pointer width.
  EXPECT_EQ(GetTargetAlignment(*GetShaderParameterTypeInfo(), 4), 2u);
}

}  // namespace
