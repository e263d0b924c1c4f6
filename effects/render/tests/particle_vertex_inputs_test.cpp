// Particle vertex-input types: declarations, parameter objects per stage,
// draw bindings, compile filters and defines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "effects/render/particle_programs.h"
#include "effects/render/particle_shader_structs.h"
#include "effects/render/particle_vertex_inputs.h"
#include "host/render/platform_features.h"
#include "host/render/render_device.h"
#include "host/render/type_layout.h"

namespace {

// A binding layout with uniform-buffer slots 2 and 5, resource slots 1, 4
// and 9, and one loose buffer (index 0) of two parameters: 4 bytes at 0
// and 8 bytes at 16.
struct BindingFixture : ::testing::Test {
  // Wires the fixture together once the layout is final. GetDataSize and GetLooseOffset depend on
  // the slots and loose buffers added first, so Data can be sized only after them.
  void SetUp() override {
    Layout.UniformBufferSlots.Add(2);
    Layout.UniformBufferSlots.Add(5);
    for (uint16_t Slot : {1, 4, 9}) Layout.ResourceSlots.Add(Slot);
    DrawBindingLayout::LooseBuffer Loose;
    Loose.BufferIndex = 0;
    Loose.Size = 12;
    // Each entry packs the offset in the low 16 bits and the size in the high 16. The two sizes, 4
    // and 8, make up the Size of 12: values are stored back to back, so the parameter at offset 16
    // sits at byte 4 of the loose data.
    Loose.Parameters.Add(0u | (4u << 16));
    Loose.Parameters.Add(16u | (8u << 16));
    Layout.LooseBuffers.Add(Loose);
    // Pointers and bits start empty; the loose bytes hold a pattern.
    Data.assign(size_t(Layout.GetDataSize()), 0);
    // The non-zero pattern lets a test tell a byte that was never written from one that was
    // written as zero.
    std::memset(Data.data() + Layout.GetLooseOffset(), 0xEE, Data.size() - size_t(Layout.GetLooseOffset()));
    Bindings.Layout = &Layout;
    Bindings.Data = Data.data();
    // References is still empty here, so the program uses no parameter struct until a test adds
    // one.
    Program.StructReferences = &References;
  }
  const uint8_t* Loose() const { return Data.data() + Layout.GetLooseOffset(); }
  DrawBindingLayout Layout;
  // Bindings.Data points into this vector, so it must not be resized after SetUp.
  std::vector<uint8_t> Data;
  DrawBindings Bindings;
  ShaderObject Program;
  ProgramStructReferences References;
};

TEST_F(BindingFixture, SlotsAreFoundBySortedSearchAndLooseValuesKeepFourBytes) {
  int A = 0, B = 0;
  DrawBindings::SetUniformBuffer(Bindings, &A, 5);
  // Slot 3 falls between 2 and 5. A search that settled for the next higher slot would land on
  // index 1 and replace &A, which the next check would show.
  DrawBindings::SetUniformBuffer(Bindings, &B, 3);  // no such slot
  EXPECT_EQ(Bindings.GetUniformBuffer(1), &A);
  // Callers name the slot while the getters take its index in the sorted list: slot 9 of {1, 4, 9}
  // is index 2, and slot 4 is index 1.
  DrawBindings::SetResource(Bindings, PackResourceRecord(ShaderResourceParameter{9, 1}), &B);
  EXPECT_TRUE(Bindings.IsResourceSet(2));
  EXPECT_EQ(Bindings.GetResource(2), &B);
  DrawBindings::SetResource(Bindings, PackResourceRecord(ShaderResourceParameter{4, 0}), &A);  // count 0
  EXPECT_FALSE(Bindings.IsResourceSet(1));
  const uint32_t Value[2] = {0x11223344u, 0x55667788u};
  // Names buffer 0, offset 16, size 8. Only Value[0] is copied; Value[1] is non-zero so that the
  // zero fill of the remaining four bytes can be told from a full copy.
  DrawBindings::SetLooseValue(Bindings, ShaderParameter{0, 16, 8}, Value);
  uint32_t Written[2];
  std::memcpy(Written, Loose() + 4, 8);
  EXPECT_EQ(Written[0], 0x11223344u);
  EXPECT_EQ(Written[1], 0u);  // the other four bytes zeroed
  EXPECT_EQ(Loose()[0], 0xEE);  // the first parameter untouched
  // Offset 0 and size 4 match a real parameter of buffer 0, so ignoring the buffer index would
  // overwrite the first pattern byte.
  DrawBindings::SetLooseValue(Bindings, ShaderParameter{1, 0, 4}, Value);  // no such buffer
  DrawBindings::SetLooseValue(Bindings, ShaderParameter{0, 0, 0}, Value);  // size 0
  EXPECT_EQ(Loose()[0], 0xEE);
}

TEST_F(BindingFixture, MeshBindingsUseTheStructSlotAndTheDefaultForAMissingResource) {
  InitializeGpuDevice();  // the default resources are made on the render side
  GpuValueType& Mesh = GetMeshParticleVertexInput();
  ASSERT_TRUE(Mesh.Registered);
  EXPECT_EQ(FindGpuValueType(u"MeshParticleVertexInput"), &Mesh);
  ShaderParameterMap Map;
  // These places match the fixture's layout: the resources in slots 1 and 4 come back as indices 0
  // and 1, and the value fills the first four loose bytes.
  Map.AddResource(ParticleProgramNames::K6, 1, 1);
  Map.AddValue(ParticleProgramNames::K7, 0, 0, 4);
  Map.AddResource(ParticleProgramNames::K8, 4, 1);
  void* Parameters = Mesh.ParameterFactory(5, Map);
  ASSERT_NE(Parameters, nullptr);
  int Particles = 0, Block = 0;
  // The stride of 32 ends up in the loose data. The null pointer is the missing resource, so slot
  // 4 receives the default one instead.
  MeshVertexInputInstance Instance{&Block, &Particles, 32, nullptr, 0};
  // The program does not use the mesh struct: no uniform buffer, no error.
  Mesh.ElementBindings(5, Parameters, &Program, &Instance, Bindings);
  EXPECT_EQ(Bindings.GetResource(0), &Particles);
  EXPECT_TRUE(Bindings.IsResourceSet(1));
  // Checked first, because two null pointers would also satisfy the comparison that follows.
  ASSERT_NE(GetDefaultZeroResource(), nullptr);
  EXPECT_EQ(Bindings.GetResource(1), GetDefaultZeroResource());
  uint32_t Stride = 0;
  std::memcpy(&Stride, Loose(), 4);
  EXPECT_EQ(Stride, 32u);
  // Structs and Slots run in parallel: entry 0 pairs the mesh struct with uniform-buffer slot 2,
  // so Block appears at index 0.
  References.Structs.Add(&GetParticleShaderParameters(0));
  References.Slots.Add(2);
  Mesh.ElementBindings(0, Parameters, &Program, &Instance, Bindings);
  EXPECT_EQ(Bindings.GetUniformBuffer(0), &Block);
  // The factory hands over a raw block that its caller releases with FreeMemory.
  FreeMemory(Parameters);

  // Stages other than 0, 3, 5 and 8 get nothing.
  for (int32_t Stage : {1, 2, 4, 6, 7}) {
    EXPECT_EQ(Mesh.ParameterFactory(Stage, Map), nullptr) << Stage;
    EXPECT_EQ(Mesh.ParameterLayout(Stage), nullptr) << Stage;
  }
  void* Base = Mesh.ParameterFactory(3, Map);
  ASSERT_NE(Base, nullptr);
  EXPECT_EQ(Mesh.ParameterLayout(3)->Size, 4u);
  EXPECT_EQ(Mesh.ParameterLayout(0)->Size, 24u);
  FreeMemory(Base);
}

TEST(ParticleVertexInputs, TheDefaultBuffersHoldTheirContents) {
  InitializeGpuDevice();
  // A Stride of 0 marks the case without a view, whose contents are checked as floats rather than
  // as zero bytes.
  struct Case { ParticleDefaultBuffer* Resource; uint32_t Bytes, Stride; uint8_t Format; };
  for (const Case& C : {Case{&GetDefaultZeroedEntries(), 32, 8, 17}, Case{&GetDefaultZeroWord(), 4, 4, 29},
                        Case{&GetDefaultOnes(), 16, 0, 0}}) {
    const auto* Buffer = static_cast<const GpuBuffer*>(C.Resource->Buffer.Get());
    ASSERT_NE(Buffer, nullptr) << C.Bytes;
    EXPECT_EQ(Buffer->Size, C.Bytes);
    const auto* View = static_cast<const GpuShaderView*>(C.Resource->View.Get());
    if (C.Stride == 0) {
      EXPECT_EQ(View, nullptr);
      float Values[4];
      std::memcpy(Values, Buffer->Memory.GetData(), 16);
      EXPECT_EQ(Values[3], 1.0f);
    } else {
      ASSERT_NE(View, nullptr);
      EXPECT_EQ(View->Stride, C.Stride);
      EXPECT_EQ(View->Format, C.Format);
      for (uint8_t Byte : Buffer->Memory) EXPECT_EQ(Byte, 0);
    }
  }
}

TEST(ParticleVertexInputs, FiltersAndDefines) {
  struct Case { GpuValueType* Type; uint32_t Bit; };
  // Each type answers to a bit of its own, and all three also accept the flag value 2, which is
  // bit 1. Bit 21 belongs to none of them.
  const Case Cases[] = {{&GetMeshParticleVertexInput(), 1u << 19},
                        {&GetRibbonParticleVertexInput(), 1u << 20},
                        {&GetSpriteParticleVertexInput(), 1u << 18}};
  for (const Case& C : Cases) {
    EXPECT_TRUE(C.Type->CompileFilter(ProgramCompileParameters{0, 0, C.Bit}));
    EXPECT_TRUE(C.Type->CompileFilter(ProgramCompileParameters{0, 0, 2}));
    EXPECT_FALSE(C.Type->CompileFilter(ProgramCompileParameters{0, 0, 1u << 21}));
    EXPECT_TRUE(C.Type->Flags[0] && !C.Type->Flags[1] && C.Type->Flags[2]);
  }
  // A platform of feature level 0 compiles nothing, whatever the flags.
  const int32_t Level = PlatformCapabilityTable[1].FeatureLevel;
  PlatformCapabilityTable[1].FeatureLevel = 0;
  EXPECT_FALSE(GetMeshParticleVertexInput().CompileFilter(ProgramCompileParameters{1, 0, 0xFFFFFFFFu}));
  PlatformCapabilityTable[1].FeatureLevel = Level;
  EXPECT_TRUE(GetMeshParticleVertexInput().FinalPredicate());
  EXPECT_FALSE(GetSpriteParticleVertexInput().FinalPredicate());

  ProgramCompileEnvironment Ribbon;
  GetRibbonParticleVertexInput().EnvironmentHook(ProgramCompileParameters{}, Ribbon);
  EXPECT_EQ(Ribbon.GetDefineCount(), 3);
  ASSERT_NE(Ribbon.FindDefine(LooseParametersDefine), nullptr);
  // The text comes from parameter struct 2 for ribbons and struct 4 for sprites.
  EXPECT_EQ(*Ribbon.FindDefine(LooseParametersDefine), String(GetParticleShaderParameters(2).ThirdText));
  ProgramCompileEnvironment Sprite;
  GetSpriteParticleVertexInput().EnvironmentHook(ProgramCompileParameters{}, Sprite);
  EXPECT_EQ(*Sprite.FindDefine(LooseParametersDefine), String(GetParticleShaderParameters(4).ThirdText));
  EXPECT_EQ(*Sprite.FindDefine(ParticleVertexDefine), String(VertexInputDefineValue));
}

}  // namespace

namespace {

// The ribbon and sprite inputs read their corner buffers as attribute 0;
// setting the GPU side up again replaces the stream rather than adding one.
TEST(ParticleVertexInputs, RibbonAndSpriteInputsStreamTheirCornerBuffers) {
  InitializeGpuDevice();
  DeclareParticleGpuResources();
  // Bytes is four times Stride in both cases, 4 * 4 = 16 and 4 * 8 = 32, one element for each of
  // four corners.
  struct Case { ParticleCornerVertexInput* Input; ParticleDefaultBuffer* Buffer; uint8_t Stride, Type; uint32_t Bytes; };
  RibbonParticleVertexInput Ribbon;
  SpriteParticleVertexInput Sprite;
  for (const Case& C : {Case{&Ribbon, &GetRibbonCornerBuffer(), 4, VertexElementType::UInt, 16},
                        Case{&Sprite, &GetSpriteCornerBuffer(), 8, VertexElementType::Float2, 32}}) {
    const auto* Buffer = static_cast<const GpuBuffer*>(C.Buffer->Buffer.Get());
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(Buffer->Size, C.Bytes);
    EXPECT_EQ(Buffer->Usage, GpuBufferUsage::VertexBuffer);
    EXPECT_EQ(C.Buffer->View.Get(), nullptr);
    C.Input->InitGpuSide();
    C.Input->InitGpuSide();
    EXPECT_EQ(C.Input->GetInitCount(), 2);
    ASSERT_EQ(C.Input->GetStreams().GetCount(), 1);
    // The stream keeps the address of the buffer's handle, not the buffer itself, so the handle
    // has to outlive the input's use of it.
    EXPECT_EQ(C.Input->GetStreams()[0].Buffer, &C.Buffer->Buffer);
    EXPECT_EQ(C.Input->GetStreams()[0].Stride, C.Stride);
    EXPECT_EQ(C.Input->GetStreams()[0].Type, C.Type);
    InlineDynArray<VertexElement, 16> Elements;
    C.Input->BuildVertexDeclaration(Elements);
    ASSERT_EQ(Elements.GetCount(), 1);
    EXPECT_EQ(Elements[0].Attribute, 0);
    EXPECT_EQ(Elements[0].Stream.Buffer, &C.Buffer->Buffer);
    C.Input->ReleaseGpuSide();
  }
  // Four corners of two floats each: index 4 is the first float of the third corner and index 7
  // the second float of the fourth.
  float Corners[8];
  std::memcpy(Corners, static_cast<const GpuBuffer*>(GetSpriteCornerBuffer().Buffer.Get())->Memory.GetData(), 32);
  EXPECT_EQ(Corners[4], 1.0f);
  EXPECT_EQ(Corners[7], 1.0f);
  uint32_t Ids[4];
  std::memcpy(Ids, static_cast<const GpuBuffer*>(GetRibbonCornerBuffer().Buffer.Get())->Memory.GetData(), 16);
  EXPECT_EQ(Ids[3], 3u);
}

TEST(ParticleVertexInputs, MeshDeclarationRepeatsTheLastCoordinateAndDefaultsTheColour) {
  SharedResourceHandle Buffer;
  MeshStreamDescription Description;
  Description.Position = VertexStreamComponent{&Buffer, 0, 12, VertexElementType::Float3, 0};
  Description.TangentZ = VertexStreamComponent{&Buffer, 12, 12, VertexElementType::PackedNormal, 0};
  Description.TexCoords.Add(VertexStreamComponent{&Buffer, 24, 8, VertexElementType::Float2, 0});
  Description.TexCoords.Add(VertexStreamComponent{&Buffer, 32, 8, VertexElementType::Float2, 0});
  // Values[0] is the number of coordinates to read, here equal to the two entries just added.
  Description.Values[0] = 2;
  MeshParticleVertexInput Input;
  Input.SetData(Description);
  EXPECT_GE(Input.GetData().TexCoords.GetCapacity(), 4);
  EXPECT_EQ(Input.GetInitCount(), 1);
  InlineDynArray<VertexElement, 16> Elements;
  Input.BuildVertexDeclaration(Elements);
  std::vector<int32_t> Attributes;
  for (const VertexElement& Element : Elements) Attributes.push_back(Element.Attribute);
  // Attribute 1 is absent. The two coordinates take attributes 4 and 5, and 6 and 7 repeat the
  // second one, so Elements[6] is attribute 7 with offset 32.
  EXPECT_EQ(Attributes, (std::vector<int32_t>{0, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Elements[2].Stream.Buffer, nullptr);  // the constant colour
  EXPECT_EQ(Elements[6].Stream.Offset, 32);       // the last coordinate again
  // A count beyond the list reads only what the list holds.
  Description.Values[0] = 9;
  Input.SetData(Description);
  // Elements still holds the seven entries of the first build. A count of 7 rather than 14 shows
  // that building starts the list afresh.
  Input.BuildVertexDeclaration(Elements);
  EXPECT_EQ(Elements.GetCount(), 7);
}

TEST(ParticlePrograms, CompileJobsSetAndClearTheirFlagBits) {
  // Starting from all bits set makes the cleared ones visible, while bit 0x800 stands for those in
  // neither mask. The job built without the last argument shows the opposite case: nothing but
  // SetFlags is on.
  const ParticleProgramCompileJob Job(7, nullptr, nullptr, 3, 0xFFFFFFFFu);
  EXPECT_EQ(Job.Flags & ParticleProgramCompileJob::ClearedFlags, 0u);
  EXPECT_EQ(Job.Flags & ParticleProgramCompileJob::SetFlags, ParticleProgramCompileJob::SetFlags);
  EXPECT_EQ(Job.Flags & 0x800u, 0x800u);  // others kept
  EXPECT_EQ(ParticleProgramCompileJob(1, nullptr, nullptr, 0).Flags, ParticleProgramCompileJob::SetFlags);
}

}  // namespace
