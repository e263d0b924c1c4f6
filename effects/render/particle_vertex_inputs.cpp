/*
 * Declares the three vertex input types of the particle renderers and the small GPU buffers used
 * as defaults and corners. Each type is a set of callbacks that must agree by stage: a factory
 * binds parameter locations for a program, a layout function describes the resulting object, and a
 * bindings function combines it with a draw's instance data. Blocks are matched by the address of
 * their struct type, and two define hooks read text from those types, so the structs must be
 * declared before a hook runs. The last part assembles vertex declarations from mesh or corner
 * streams.
 */
#include "effects/render/particle_vertex_inputs.h"

#include <algorithm>
#include <new>

#include <cstring>

#include "host/render/render_device.h"
#include "host/tasks/render_handoff.h"
#include "effects/render/particle_program_layouts.h"
#include "effects/render/particle_programs.h"
#include "effects/render/particle_shader_structs.h"
#include "host/render/type_layout.h"
#include "host/startup/exit_list.h"

using namespace ParticleProgramNames;

namespace {

enum class VertexKind : uint8_t { Mesh, Ribbon, Sprite };

// Gates factories, layouts and bindings alike, so a stage added here gets all three at once. Stage
// 3 is absent because it is handled separately and needs only the main block of its kind.
bool ReadsParticleData(int32_t Stage) { return Stage == 0 || Stage == 5 || Stage == 8; }

// A failed allocation gives null, which MakeParameters passes on; the bindings functions then
// return early for stages 0, 5 and 8.
template <typename T>
T* AllocateParameters() {
  void* Block = AllocateMemory(sizeof(T), alignof(T));
  return Block ? ::new (Block) T() : nullptr;
}

// There are three outcomes: a bare VertexParameterBase for stage 3, where nothing is looked up;
// the kind's own object for stages 0, 5 and 8; null for the rest. The layout functions below
// follow the same split, so the object made for a stage and the layout given for it have to change
// together.
void* MakeParameters(VertexKind Kind, int32_t Stage, const ShaderParameterMap& Map) {
  if (Stage == 3) return AllocateParameters<VertexParameterBase>();
  if (!ReadsParticleData(Stage)) return nullptr;
  switch (Kind) {
    case VertexKind::Mesh: {
      auto* P = AllocateParameters<MeshVertexParameters>();
      if (!P) return nullptr;
      ShaderResourceParameter::Bind(P->Particles, Map, K6, 0);
      ShaderParameter::Bind(P->ParticleStride, Map, K7, 0);
      ShaderResourceParameter::Bind(P->Secondary, Map, K8, 0);
      ShaderParameter::Bind(P->SecondaryStride, Map, K9, 0);
      return P;
    }
    case VertexKind::Ribbon: {
      auto* P = AllocateParameters<RibbonVertexParameters>();
      if (!P) return nullptr;
      ShaderResourceParameter::Bind(P->Particles, Map, K6, 0);
      ShaderParameter::Bind(P->ParticleStride, Map, K7, 0);
      return P;
    }
    case VertexKind::Sprite: {
      auto* P = AllocateParameters<SpriteVertexParameters>();
      if (!P) return nullptr;
      ShaderParameter::Bind(P->First, Map, u"NumCutoutVerticesPerFrame", 0);
      ShaderParameter::Bind(P->Second, Map, u"CutoutParameterA", 0);
      ShaderParameter::Bind(P->Third, Map, u"CutoutParameterB", 0);
      ShaderResourceParameter::Bind(P->Cutout, Map, u"CutoutGeometryBuffer", 0);
      ShaderResourceParameter::Bind(P->Particles, Map, K6, 0);
      ShaderParameter::Bind(P->ParticleStride, Map, K7, 0);
      ShaderResourceParameter::Bind(P->Secondary, Map, K8, 0);
      ShaderParameter::Bind(P->SecondaryStride, Map, K9, 0);
      return P;
    }
  }
  return nullptr;
}

void* MeshFactory(int32_t Stage, const ShaderParameterMap& Map) { return MakeParameters(VertexKind::Mesh, Stage, Map); }
void* RibbonFactory(int32_t Stage, const ShaderParameterMap& Map) { return MakeParameters(VertexKind::Ribbon, Stage, Map); }
void* SpriteFactory(int32_t Stage, const ShaderParameterMap& Map) { return MakeParameters(VertexKind::Sprite, Stage, Map); }

// The parameter objects' layouts per stage (particle_program_layouts.h).
const StaticTypeLayout* MeshLayout(int32_t Stage) {
  if (Stage == 3) return GetMeshVertexStage3Layout();
  return ReadsParticleData(Stage) ? GetMeshVertexParametersLayout() : nullptr;
}
const StaticTypeLayout* RibbonLayout(int32_t Stage) {
  if (Stage == 3) return GetRibbonVertexStage3Layout();
  return ReadsParticleData(Stage) ? GetRibbonVertexParametersLayout() : nullptr;
}
const StaticTypeLayout* SpriteLayout(int32_t Stage) {
  if (Stage == 3) return GetSpriteVertexParameterBaseLayout();
  return ReadsParticleData(Stage) ? GetSpriteVertexParametersLayout() : nullptr;
}

// A program that does not reference the block has no slot for it, and the call then does nothing.
// This lets a bindings function offer both blocks of its kind to a program that uses just one.
void BindStruct(DrawBindings& Bindings, const ShaderObject* Program, int32_t StructIndex, const void* Buffer) {
  const uint16_t Slot = FindParameterStructSlot(Program, &GetParticleShaderParameters(StructIndex));
  if (Slot != 0xFFFF) DrawBindings::SetUniformBuffer(Bindings, Buffer, Slot);
}

// Stage 3 is dealt with before Parameters is looked at, since it needs nothing but the block. For
// the other stages served, locations come from Parameters and values from the instance.
void MeshBindings(int32_t Stage, const void* Parameters, const ShaderObject* Program, const void* Instance,
                  DrawBindings& Bindings) {
  const auto& I = *static_cast<const MeshVertexInputInstance*>(Instance);
  if (Stage == 3) return BindStruct(Bindings, Program, 0, I.UniformBuffer);
  if (!ReadsParticleData(Stage) || !Parameters) return;
  const auto& P = *static_cast<const MeshVertexParameters*>(Parameters);
  BindStruct(Bindings, Program, 0, I.UniformBuffer);
  DrawBindings::SetResource(Bindings, PackResourceRecord(P.Particles), I.Particles);
  DrawBindings::SetLooseValue(Bindings, P.ParticleStride, &I.Stride);
  // An instance may leave Secondary null; the view of the single zero word takes its place.
  DrawBindings::SetResource(Bindings, PackResourceRecord(P.Secondary), I.Secondary ? I.Secondary : GetDefaultZeroResource());
  DrawBindings::SetLooseValue(Bindings, P.SecondaryStride, &I.SecondaryStride);
}

void RibbonBindings(int32_t Stage, const void* Parameters, const ShaderObject* Program, const void* Instance,
                    DrawBindings& Bindings) {
  const auto& I = *static_cast<const RibbonVertexInputInstance*>(Instance);
  if (Stage == 3) return BindStruct(Bindings, Program, 1, I.UniformBufferB);
  if (!ReadsParticleData(Stage) || !Parameters) return;
  const auto& P = *static_cast<const RibbonVertexParameters*>(Parameters);
  BindStruct(Bindings, Program, 1, I.UniformBufferB);
  // The loose block goes to stages 0, 5 and 8 only; stage 3 has already returned with block 1
  // alone.
  BindStruct(Bindings, Program, 2, I.UniformBufferC);
  DrawBindings::SetResource(Bindings, PackResourceRecord(P.Particles), I.Particles);
  DrawBindings::SetLooseValue(Bindings, P.ParticleStride, &I.Stride);
}

void SpriteBindings(int32_t Stage, const void* Parameters, const ShaderObject* Program, const void* Instance,
                    DrawBindings& Bindings) {
  const auto& I = *static_cast<const SpriteVertexInputInstance*>(Instance);
  if (Stage == 3) return BindStruct(Bindings, Program, 3, I.UniformBufferD);
  if (!ReadsParticleData(Stage) || !Parameters) return;
  const auto& P = *static_cast<const SpriteVertexParameters*>(Parameters);
  BindStruct(Bindings, Program, 3, I.UniformBufferD);
  BindStruct(Bindings, Program, 4, I.UniformBufferE);
  DrawBindings::SetLooseValue(Bindings, P.First, &I.First);
  // An instance without a cutout gets the view of the zeroed entries, 32 bytes at a stride of 8,
  // so four entries.
  DrawBindings::SetResource(Bindings, PackResourceRecord(P.Cutout), I.Cutout ? I.Cutout : GetDefaultZeroedEntriesBuffer());
  DrawBindings::SetLooseValue(Bindings, P.Second, &I.Second);
  DrawBindings::SetLooseValue(Bindings, P.Third, &I.Third);
  DrawBindings::SetResource(Bindings, PackResourceRecord(P.Particles), I.Particles);
  DrawBindings::SetLooseValue(Bindings, P.ParticleStride, &I.Stride);
  DrawBindings::SetResource(Bindings, PackResourceRecord(P.Secondary), I.Secondary ? I.Secondary : GetDefaultZeroResource());
  DrawBindings::SetLooseValue(Bindings, P.SecondaryStride, &I.SecondaryStride);
}

bool SupportsVertexFeatures(int32_t Code) {
  return PlatformSupportsFeatureLevel(Code, 3) || PlatformSupportsFeatureLevel(Code, 1);
}
// One matching bit is enough. The three masks share bit 1 and differ in the other: bit 19 here, 20
// for ribbons, 18 for sprites. On a supported platform, UsageFlags of 0x2 passes all three
// filters, 0x80000 passes only this one, and 0 passes none.
bool MeshShouldCompile(const ProgramCompileParameters& P) {
  return SupportsVertexFeatures(P.PlatformCode) && (P.UsageFlags & 0x80002u) != 0;
}
bool RibbonShouldCompile(const ProgramCompileParameters& P) {
  return SupportsVertexFeatures(P.PlatformCode) && (P.UsageFlags & 0x100002u) != 0;
}
bool SpriteShouldCompile(const ProgramCompileParameters& P) {
  return SupportsVertexFeatures(P.PlatformCode) && (P.UsageFlags & 0x40002u) != 0;
}

void MeshDefines(const ProgramCompileParameters&, ProgramCompileEnvironment& E) {
  E.SetDefineText(ParticleVertexDefine, VertexInputDefineValue);
  E.SetDefineText(u"PARTICLE_MESH_INPUT", VertexInputDefineValue);
  E.SetDefineText(u"PARTICLE_MESH_INSTANCED", VertexInputDefineValue);
}
void RibbonDefines(const ProgramCompileParameters&, ProgramCompileEnvironment& E) {
  E.SetDefineText(ParticleVertexDefine, VertexInputDefineValue);
  // The define's value is the loose block's name in program text, RibbonParticleLooseParameters,
  // so the shader refers to the same block that RibbonBindings fills. Sprites do likewise with
  // block 4; meshes have no loose block and set no such define.
  E.SetDefineText(LooseParametersDefine, GetParticleShaderParameters(2).ThirdText);
  E.SetDefineText(u"PARTICLE_RIBBON_INPUT", VertexInputDefineValue);
}
void SpriteDefines(const ProgramCompileParameters&, ProgramCompileEnvironment& E) {
  E.SetDefineText(ParticleVertexDefine, VertexInputDefineValue);
  E.SetDefineText(LooseParametersDefine, GetParticleShaderParameters(4).ThirdText);
  E.SetDefineText(u"PARTICLE_SPRITE_INPUT", VertexInputDefineValue);
}

// Slots 0, 1 and 2 hold mesh, ribbon and sprite; the getters and the Declare calls both rely on
// these numbers.
alignas(GpuValueType) uint8_t VertexStorage[3][sizeof(GpuValueType)];
void DestroyValueType(void* Global) { static_cast<GpuValueType*>(Global)->~GpuValueType(); }

void Declare(int32_t Index, const char16_t* Name, VertexParameterFactory Factory, VertexParameterLayoutFunction Layout,
             VertexElementBindingsFunction Bindings, CompileFilterFunction Filter, EnvironmentHookFunction Defines,
             FifthCallbackFunction Final) {
  auto* Storage = reinterpret_cast<GpuValueType*>(VertexStorage[Index]);
  // Flags: true, false, true, then four false for all three types.
  GpuValueType::Construct(Storage, Name, u"/Plugin/EffectsGpu/ParticleVertexInput.usf", 1, 0, 1, 0, 0, 0, 0,
                          Factory, Layout, Bindings, Filter, Defines, &DoNothing, Final);
  RegisterExitStep(&DestroyValueType, Storage);
}

}  // namespace

GpuValueType& GetMeshParticleVertexInput() { return *reinterpret_cast<GpuValueType*>(VertexStorage[0]); }
GpuValueType& GetRibbonParticleVertexInput() { return *reinterpret_cast<GpuValueType*>(VertexStorage[1]); }
GpuValueType& GetSpriteParticleVertexInput() { return *reinterpret_cast<GpuValueType*>(VertexStorage[2]); }

// Structs and Slots run in parallel, and the loop stops at the shorter. The match is by address,
// so Struct has to be the declared object itself, not an equal copy. With Structs {X, Y} and Slots
// {2, 5}, looking for Y gives 5; a null program, one without references, or no match gives 0xFFFF.
uint16_t FindParameterStructSlot(const ShaderObject* Program, const GpuParameterStructType* Struct) {
  static const uint16_t NoSlot = 0xFFFF;
  const ProgramStructReferences* References = Program ? Program->StructReferences : nullptr;
  if (!References) return NoSlot;
  for (int32_t i = 0; i < References->Structs.GetCount() && i < References->Slots.GetCount(); ++i)
    if (References->Structs[i] == Struct) return References->Slots[i];
  return NoSlot;
}

// Bytes is capped at the size of Contents, so a longer source is cut short. Source must hold at
// least the capped number of bytes.
ParticleDefaultBuffer::ParticleDefaultBuffer(const char16_t* Name, const void* Source, uint32_t Bytes, uint32_t Usage,
                                             uint32_t Stride, uint8_t Format)
    : Name(Name), Bytes(Bytes < sizeof(Contents) ? Bytes : uint32_t(sizeof(Contents))), Usage(Usage), Stride(Stride),
      Format(Format) {
  // The this-> matters: plain Bytes is the parameter, still uncapped, and copying that many could
  // run past Contents.
  std::memcpy(Contents, Source, this->Bytes);
}

ParticleDefaultBuffer::~ParticleDefaultBuffer() { ReleaseResource(); }

void ParticleDefaultBuffer::InitGpuSide() {
  GpuResourceCreateInfo Info;
  Info.Label = Name;
  // Contents is the object's own copy, so creation may happen long after the constructor's source
  // has gone.
  Info.InitialData = Contents;
  Buffer = GpuDeviceInstance->CreateBuffer(Bytes, Usage, Info);
  // A Stride of 0 marks a buffer used without a view, as the corner buffers are; View is then left
  // as it was.
  if (Stride) View = GpuDeviceInstance->CreateShaderView(Buffer, Stride, Format);
}

void ParticleDefaultBuffer::ReleaseGpuSide() {
  View.Release();
  Buffer.Release();
}

// Never destroyed: draws may bind them until the process ends.
ParticleDefaultBuffer& GetDefaultZeroedEntries() {
  static const uint8_t Zeros[32] = {};
  static auto* Made = new ParticleDefaultBuffer(u"ParticleZeroedEntries", Zeros, 32, 0x201, 8, 17);
  return *Made;
}
ParticleDefaultBuffer& GetDefaultZeroWord() {
  static const uint8_t Zero[4] = {};
  static auto* Made = new ParticleDefaultBuffer(u"ParticleZeroWord", Zero, 4, 0x201, 4, 29);
  return *Made;
}
ParticleDefaultBuffer& GetDefaultOnes() {
  static const float Ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  static auto* Made = new ParticleDefaultBuffer(u"ParticleOnes", Ones, 16, 0x801, 0, 0);
  return *Made;
}

ParticleDefaultBuffer& GetRibbonCornerBuffer() {
  static const uint32_t Corners[4] = {0, 1, 2, 3};
  static auto* Made =
      new ParticleDefaultBuffer(u"ParticleRibbonCorners", Corners, 16, GpuBufferUsage::VertexBuffer, 0, 0);
  return *Made;
}
ParticleDefaultBuffer& GetSpriteCornerBuffer() {
  // Four pairs of floats going round the unit square: (0,0), (1,0), (1,1), (0,1).
  static const float Corners[8] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
  static auto* Made =
      new ParticleDefaultBuffer(u"ParticleSpriteCorners", Corners, 32, GpuBufferUsage::VertexBuffer, 0, 0);
  return *Made;
}

// The render thread creates the buffers at once; another thread queues the work instead. The
// queued pointers stay valid because the buffers are never destroyed.
void DeclareParticleGpuResources() {
  for (ParticleDefaultBuffer* Resource : {&GetDefaultZeroedEntries(), &GetDefaultZeroWord(), &GetDefaultOnes(),
                                          &GetRibbonCornerBuffer(), &GetSpriteCornerBuffer()}) {
    if (IsRenderThreadCurrent())
      Resource->InitResource();
    else
      EnqueueGpuResourceInit(Resource);
  }
}

// Hands out the view as it is now, so callers must wait until InitGpuSide has run for the buffer.
const void* GetDefaultZeroResource() { return GetDefaultZeroWord().View.Get(); }
const void* GetDefaultZeroedEntriesBuffer() { return GetDefaultZeroedEntries().View.Get(); }

// The split into two groups lets the program types of group 9 be declared between ribbons and
// sprites. Other group numbers declare nothing.
void DeclareParticleVertexInputs(int32_t Group) {
  if (Group == 8) {
    Declare(0, u"MeshParticleVertexInput", &MeshFactory, &MeshLayout, &MeshBindings, &MeshShouldCompile, &MeshDefines,
            &ReturnTrue);
    Declare(1, u"RibbonParticleVertexInput", &RibbonFactory, &RibbonLayout, &RibbonBindings, &RibbonShouldCompile,
            &RibbonDefines, &ReturnFalse);
  } else if (Group == 10) {
    Declare(2, u"SpriteParticleVertexInput", &SpriteFactory, &SpriteLayout, &SpriteBindings, &SpriteShouldCompile,
            &SpriteDefines, &ReturnFalse);
  }
}

// Copies the description into Data before InitGpuSide is called, because BuildVertexDeclaration
// works from Data alone. Old texture coordinates are dropped first, so a second call replaces them
// instead of adding to them.
void MeshParticleVertexInput::SetData(const MeshStreamDescription& Description) {
  Data.Position = Description.Position;
  Data.TangentX = Description.TangentX;
  Data.TangentZ = Description.TangentZ;
  Data.TexCoords.Reset();
  if (!Description.TexCoords.IsEmpty()) Data.TexCoords.Reserve(std::max(4, Description.TexCoords.GetCount()));
  for (const VertexStreamComponent& Stream : Description.TexCoords) Data.TexCoords.Add(Stream);
  Data.Color = Description.Color;
  Data.Further = Description.Further;
  for (int32_t i = 0; i < 4; ++i) {
    Data.Words[i] = Description.Words[i];
    Data.Values[i] = Description.Values[i];
  }
  const VertexStreamComponent Streams[3] = {Data.Position, Data.TangentX, Data.TangentZ};
  SetStreamData(Streams, 3, Data.Values[0], -1);
  InitGpuSide();
}

// Attribute numbers are fixed: 0 position, 1 and 2 tangents, 3 colour, 4 onwards texture
// coordinates. A missing position or tangent stream leaves its number out rather than moving the
// later ones down.
void MeshParticleVertexInput::BuildVertexDeclaration(InlineDynArray<VertexElement, 16>& Out) const {
  Out.Reset();
  if (Data.Position.Buffer) Out.Add(MakeVertexElement(Data.Position, 0));
  if (Data.TangentX.Buffer) Out.Add(MakeVertexElement(Data.TangentX, 1));
  if (Data.TangentZ.Buffer) Out.Add(MakeVertexElement(Data.TangentZ, 2));
  // Without a colour stream the attribute reads one constant value.
  static const VertexStreamComponent ConstantColor{nullptr, 0, 0, VertexElementType::Color, 0};
  Out.Add(MakeVertexElement(Data.Color.Buffer ? Data.Color : ConstantColor, 3));
  // Values[0] is the number asked for and the list is what exists: 3 asked with 2 present gives 2.
  const int32_t Count = std::min(Data.Values[0], Data.TexCoords.GetCount());
  // Returning here keeps Count - 1 from becoming -1 below; the declaration then has no attributes
  // from 4 up.
  if (Count < 1) return;
  for (int32_t i = 0; i < Count; ++i) Out.Add(MakeVertexElement(Data.TexCoords[i], uint8_t(4 + i)));
  // Attributes up to 7 that have no stream of their own repeat the last one: with Count 2,
  // attributes 4 and 5 use their own streams while 6 and 7 read TexCoords[1] again. From Count 4
  // on, the loop does not run.
  for (int32_t Attribute = 4 + Count; Attribute <= 7; ++Attribute)
    Out.Add(MakeVertexElement(Data.TexCoords[Count - 1], uint8_t(Attribute)));
}

// Corners must be filled in before this call, and the stream is handed over before the base class
// initialises.
void ParticleCornerVertexInput::InitGpuSide() {
  SetStreamData(&Corners, 1, 0, -1);
  VertexFactory::InitGpuSide();
}

void ParticleCornerVertexInput::BuildVertexDeclaration(InlineDynArray<VertexElement, 16>& Out) const {
  Out.Reset();
  Out.Add(MakeVertexElement(Corners, 0));
}
