#pragma once
// The vertex-input types of the three particle renderers (mesh, ribbon and
// sprite): per program stage, the parameter object the stage's programs
// need (stages 0, 5 and 8 read particle data; stage 3 gets an empty one;
// other stages none) and the writer of a draw's bindings from a renderer's
// vertex-input instance, the compile filter and the defines.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/render/render_programs.h"
#include "host/render/render_resource.h"
#include "host/render/vertex_factory.h"
#include "host/tasks/shared_resource.h"

struct VertexParameterBase {
  uint32_t Word = 0;
};
struct MeshVertexParameters : VertexParameterBase {
  ShaderResourceParameter Particles;   // K6
  ShaderParameter ParticleStride;      // K7
  ShaderResourceParameter Secondary;   // K8
  ShaderParameter SecondaryStride;     // K9
};
struct RibbonVertexParameters : VertexParameterBase {
  ShaderResourceParameter Particles;  // K6
  ShaderParameter ParticleStride;     // K7
};
struct SpriteVertexParameters : VertexParameterBase {
  ShaderParameter First;
  ShaderParameter Second;
  ShaderParameter Third;
  ShaderResourceParameter Cutout;
  ShaderResourceParameter Particles;  // K6
  ShaderParameter ParticleStride;     // K7
  ShaderResourceParameter Secondary;  // K8
  ShaderParameter SecondaryStride;    // K9
};
static_assert(sizeof(MeshVertexParameters) == 24);
static_assert(sizeof(RibbonVertexParameters) == 16);
static_assert(sizeof(SpriteVertexParameters) == 48);

// The renderers' vertex-input instances: what the bindings read.
struct MeshVertexInputInstance {
  const void* UniformBuffer = nullptr;  // of ParticleShaderParametersA
  const void* Particles = nullptr;
  int32_t Stride = 0;
  const void* Secondary = nullptr;  // null: the default zero resource
  int32_t SecondaryStride = 0;
};
struct RibbonVertexInputInstance {
  const void* UniformBufferB = nullptr;
  const void* UniformBufferC = nullptr;
  const void* Particles = nullptr;
  int32_t Stride = 0;
};
struct SpriteVertexInputInstance {
  const void* UniformBufferD = nullptr;
  const void* UniformBufferE = nullptr;
  int32_t First = 0;
  const void* Cutout = nullptr;  // null: the default zeroed-entries buffer
  int32_t Second = 0;
  int32_t Third = 0;
  const void* Particles = nullptr;
  int32_t Stride = 0;
  const void* Secondary = nullptr;  // null: the default zero resource
  int32_t SecondaryStride = 0;
};

GpuValueType& GetMeshParticleVertexInput();
GpuValueType& GetRibbonParticleVertexInput();
GpuValueType& GetSpriteParticleVertexInput();

// The slot of Struct in Program's referenced structs, or 0xFFFF.
uint16_t FindParameterStructSlot(const ShaderObject* Program, const GpuParameterStructType* Struct);

// The module's GPU resources: a buffer of Bytes bytes of the given
// contents with its usage, and a shader view (Stride, Format) unless Stride
// is 0. Made on the render side when the module declares them (at once on
// the render thread, else queued); kept to exit.
class ParticleDefaultBuffer final : public GpuResource {
 public:
  ParticleDefaultBuffer(const char16_t* Name, const void* Contents, uint32_t Bytes, uint32_t Usage, uint32_t Stride,
                        uint8_t Format);
  ~ParticleDefaultBuffer() override;
  void InitGpuSide() override;
  void ReleaseGpuSide() override;

  const char16_t* const Name;
  uint8_t Contents[32] = {};
  const uint32_t Bytes;
  const uint32_t Usage;
  const uint32_t Stride;
  const uint8_t Format;
  SharedResourceHandle Buffer;
  SharedResourceHandle View;
};
// Four zeroed 8-byte entries (view of element size 8, format 17), one zero
// word (element size 4, format 29), and four floats 1.0 without a view.
ParticleDefaultBuffer& GetDefaultZeroedEntries();
ParticleDefaultBuffer& GetDefaultZeroWord();
ParticleDefaultBuffer& GetDefaultOnes();
// The vertex-stream buffers of the ribbon and sprite vertex inputs: the four
// corners of a ribbon segment as 4-byte corner numbers 0 to 3, and the four
// corners of a sprite as two floats each (stride 8), both without a view.
ParticleDefaultBuffer& GetRibbonCornerBuffer();
ParticleDefaultBuffer& GetSpriteCornerBuffer();
// Makes all five (at once on the render thread, else queued).
void DeclareParticleGpuResources();

// The defaults bound where an instance has no resource: the shader views of
// the zero word and of the zeroed entries (null until made).
const void* GetDefaultZeroResource();
const void* GetDefaultZeroedEntriesBuffer();

// The common define value and the defines' names.
inline constexpr char16_t VertexInputDefineValue[] = u"1";
inline constexpr char16_t ParticleVertexDefine[] = u"PARTICLE_VERTEX_INPUT";
inline constexpr char16_t LooseParametersDefine[] = u"PARTICLE_LOOSE_PARAMETERS";

// Declares the three types (link order: mesh and ribbon, then sprite).
void DeclareParticleVertexInputs(int32_t Group);

// The mesh renderer's stream description of a mesh vertex input.
struct MeshStreamDescription {
  VertexStreamComponent Position;
  VertexStreamComponent TangentX;
  VertexStreamComponent TangentZ;
  InlineDynArray<VertexStreamComponent, 4> TexCoords;
  VertexStreamComponent Color;
  VertexStreamComponent Further;
  uint64_t Words[4] = {};
  int32_t Values[4] = {};  // Values[0]: the texture-coordinate count
};

// The mesh vertex input's instance on the render side: its streams and the
// vertex declaration built from them.
class MeshParticleVertexInput final : public VertexFactory {
 public:
  // Copies the description (a non-empty coordinate list keeps room for at
  // least 4) and rebuilds the GPU side.
  void SetData(const MeshStreamDescription& Description);
  const MeshStreamDescription& GetData() const { return Data; }
  // Position as attribute 0, the two tangents as 1 and 2 (each when
  // present), the colour as 3 (a constant stream without one), then the n
  // coordinate streams as 4 to 3 + n, the last repeated up to attribute 7.
  void BuildVertexDeclaration(InlineDynArray<VertexElement, 16>& Out) const;

 private:
  MeshStreamDescription Data;
};

// The ribbon and sprite vertex inputs' instances on the render side: one
// vertex stream over the type's corner buffer, read as attribute 0. The
// GPU side sets that stream, then builds the factory's own GPU side.
class ParticleCornerVertexInput : public VertexFactory {
 public:
  void InitGpuSide() override;
  void BuildVertexDeclaration(InlineDynArray<VertexElement, 16>& Out) const;
  const VertexStreamComponent& GetCornerStream() const { return Corners; }

 protected:
  explicit ParticleCornerVertexInput(ParticleDefaultBuffer& Buffer, uint8_t Stride, uint8_t Type)
      : Corners{&Buffer.Buffer, 0, Stride, Type, 0} {}

 private:
  const VertexStreamComponent Corners;
};
class RibbonParticleVertexInput final : public ParticleCornerVertexInput {
 public:
  RibbonParticleVertexInput() : ParticleCornerVertexInput(GetRibbonCornerBuffer(), 4, VertexElementType::UInt) {}
};
class SpriteParticleVertexInput final : public ParticleCornerVertexInput {
 public:
  SpriteParticleVertexInput() : ParticleCornerVertexInput(GetSpriteCornerBuffer(), 8, VertexElementType::Float2) {}
};
