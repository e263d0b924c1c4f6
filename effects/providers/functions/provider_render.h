#pragma once
// The render side of the providers: their shader-parameter records and the
// static layouts of those records, the binding of a record's members by
// name, the setters that write a provider instance's values and resources
// into a GPU command list, the pushes that hand a source's values to a
// render proxy, the render commands that carry per-instance render data,
// and the particle data buffer's shader bindings.
//
// Layouts (bytes; value members are ShaderParameter records, resources
// ShaderResourceParameter records; every record starts with the 8-byte base
// part):
//   MeshLodGpuParameters      96  resources 8..32 (P0..P6), values 36..84 (P7..P15)
//   Texture2dGpuParameters    24  texture 8, sampler 12, size 16
//   Texture3dGpuParameters    24  texture 8, sampler 12, size 16
//   VectorFieldGpuParameters  40  sampler 8, field 12, tiling 16, grid 22, min 28, max 34
#include <cstddef>
#include <cstdint>

#include "effects/providers/functions/function_providers.h"
#include "effects/render/particle_buffer_binding.h"
#include "effects/runtime/effect_render_commands.h"
#include "effects/runtime/gpu_read_write_buffer.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/provider_gpu_parameters.h"
#include "host/render/render_programs.h"
#include "host/render/type_layout.h"

// The 8-byte base part of every provider parameter record and its layout
// are effects/runtime/provider_gpu_parameters.h's.

struct alignas(8) MeshLodGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderResourceParameter Resources[7];  // P0..P6
  ShaderParameter Values[9];             // P7..P15
};
static_assert(sizeof(MeshLodGpuParameters) == 96 && offsetof(MeshLodGpuParameters, Resources) == 8 &&
              offsetof(MeshLodGpuParameters, Values) == 36);

struct alignas(8) TextureGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderResourceParameter Texture;
  ShaderResourceParameter Sampler;
  ShaderParameter Size;
};
static_assert(sizeof(TextureGpuParameters) == 24 && offsetof(TextureGpuParameters, Texture) == 8 &&
              offsetof(TextureGpuParameters, Sampler) == 12 && offsetof(TextureGpuParameters, Size) == 16);
using Texture2dGpuParameters = TextureGpuParameters;
using Texture3dGpuParameters = TextureGpuParameters;

struct alignas(8) VectorFieldGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderResourceParameter Sampler;
  ShaderResourceParameter Field;
  ShaderParameter Tiling;
  ShaderParameter Dimensions;
  ShaderParameter MinBounds;
  ShaderParameter MaxBounds;
};
static_assert(sizeof(VectorFieldGpuParameters) == 40 && offsetof(VectorFieldGpuParameters, Sampler) == 8 &&
              offsetof(VectorFieldGpuParameters, Field) == 12 && offsetof(VectorFieldGpuParameters, Tiling) == 16 &&
              offsetof(VectorFieldGpuParameters, MaxBounds) == 34);

// The layouts, each built once on first call. The base part (one pointer
// member at 0) joins the host's layout list when it is built; the mesh,
// vector-field and 2-D texture layouts join it at start-up phase 5.
// GetBuiltProviderLayoutCount counts the provider layouts built so far.
int32_t GetBuiltProviderLayoutCount();
StaticTypeLayout* GetMeshLodGpuParametersLayout();
StaticTypeLayout* GetTexture2dGpuParametersLayout();
// The layout of Texture3dGpuParameters.
StaticTypeLayout* GetStaticTypeLayoutC();
StaticTypeLayout* GetVectorFieldGpuParametersLayout();

// Binds the members of a record by the instance's parameter names
// (prefix + Symbol) in a compiled program's parameter map.
void BindMeshLodGpuParameters(MeshLodGpuParameters& Parameters, const ShaderParameterMap& Map, const String& Symbol);
void BindTextureGpuParameters(TextureGpuParameters& Parameters, const ShaderParameterMap& Map, const String& Symbol,
                              const String (&Prefixes)[int32_t(TextureParameter::Count)]);
void BindVectorFieldGpuParameters(VectorFieldGpuParameters& Parameters, const ShaderParameterMap& Map,
                                  const String& Symbol);

// What a setter is given for one dispatch: the program and the instance.
struct ProviderDispatch {
  const ShaderObject* Program = nullptr;
  uint64_t InstanceId = 0;
};

// The mesh provider's GPU record of one instance: views of its level's
// buffers (indices, positions, tangent frames, texture coordinates,
// colours, the area-weighted sampling data of its sections) and its section
// table (16 bytes an entry) with that table's buffer and view.
struct MeshLodSectionEntry {
  uint32_t FirstTriangle = 0;
  uint32_t TriangleCount = 0;
  float Weight = 0.0f;
  int32_t SamplerValue = 0;
};
static_assert(sizeof(MeshLodSectionEntry) == 16);

class MeshLodGpuData final : public MeshLodRenderObject {
 public:
  ~MeshLodGpuData() override { ReleaseResources(); }
  void InitializeGpu(GpuCommandList& Commands) override;
  void Release() override { ReleaseResources(); }
  // The views of the level's index and vertex buffers (each one the level
  // holds data for), of the sampling buffer (one float per section entry:
  // the area of its level section; only for a level with section areas)
  // and, with section entries, the section buffer (entry count x 16 bytes)
  // and its view.
  void CreateBuffers();
  void ReleaseResources();

  DynArray<MeshLodSectionEntry> Sections;
  // The level section of each entry of Sections.
  DynArray<int32_t> LevelSections;
  const MeshLodResource* Lod = nullptr;  // referenced while the record holds it
  SharedResourceHandle IndexBuffer, IndexView;
  SharedResourceHandle PositionBuffer, PositionView;
  SharedResourceHandle TangentBuffer, TangentView;    // tangent, then normal, per vertex
  SharedResourceHandle TexCoordBuffer, TexCoordView;  // TexCoordSets pairs per vertex
  SharedResourceHandle ColorBuffer, ColorView;  // optional: none without colours
  SharedResourceHandle SectionBuffer, SectionView;
  SharedResourceHandle SamplingBuffer, SamplingView;
  int32_t TexCoordSets = 0;
};

// The setters (on the render side).
void SetMeshLodShaderParameters(const MeshLodRenderProxy& Proxy, GpuCommandList& Commands,
                                const MeshLodGpuParameters& Parameters, const ProviderDispatch& Dispatch);
void SetTextureShaderParameters(const SourceRenderProxy& Proxy, GpuCommandList& Commands,
                                const TextureGpuParameters& Parameters, const ProviderDispatch& Dispatch,
                                int32_t SizeComponents);
void SetVectorFieldShaderParameters(const SourceRenderProxy& Proxy, GpuCommandList& Commands,
                                    const VectorFieldGpuParameters& Parameters, const ProviderDispatch& Dispatch);

// The vector field's sampler for the tiling flags (index x + 2y + 4z).
const SharedResourceHandle& GetVectorFieldSamplerState(int32_t Index);

// ---- Render commands that carry per-instance render data and pushes.

struct RemoveInstanceRenderDataPayload {
  MeshLodRenderProxy* Proxy = nullptr;
  uint64_t InstanceId = 0;
  uint64_t Unused = 0;
};
void RemoveInstanceRenderDataOnRenderThread(RemoveInstanceRenderDataPayload& Payload, GpuCommandList& Commands);
using RemoveInstanceRenderDataCommand =
    EffectRenderCommand<RemoveInstanceRenderDataPayload, &RemoveInstanceRenderDataOnRenderThread>;

struct AddInstanceRenderDataPayload {
  MeshLodRenderProxy* Proxy = nullptr;
  uint64_t InstanceId = 0;
  MeshLodRenderObject* Object = nullptr;  // handed over to the proxy
};
void AddInstanceRenderDataOnRenderThread(AddInstanceRenderDataPayload& Payload, GpuCommandList& Commands);
using AddInstanceRenderDataCommand =
    EffectRenderCommand<AddInstanceRenderDataPayload, &AddInstanceRenderDataOnRenderThread>;

struct SourceValuesPayload {
  SourceRenderProxy* Proxy = nullptr;
  SharedResourceHandle Resource;
  SharedResourceHandle Sampler;
  float Width = 0.0f;
  float Height = 0.0f;
};
void ApplySourceValuesOnRenderThread(SourceValuesPayload& Payload, GpuCommandList& Commands);
using ApplySourceValuesCommand = EffectRenderCommand<SourceValuesPayload, &ApplySourceValuesOnRenderThread>;

struct SourceDataPayload {
  SourceRenderProxy* Proxy = nullptr;
  SharedResourceHandle Resource;
  float Width = 0.0f;
  float Height = 0.0f;
  float Depth = 0.0f;
};
void ApplySourceDataOnRenderThread(SourceDataPayload& Payload, GpuCommandList& Commands);
using ApplySourceDataCommand = EffectRenderCommand<SourceDataPayload, &ApplySourceDataOnRenderThread>;

struct SourceStatePayload {
  SourceRenderProxy* Proxy = nullptr;
  float GridSize[3] = {1.0f, 1.0f, 1.0f};
  Vector3 MinBounds{-1.0f, -1.0f, -1.0f};
  Vector3 MaxBounds{1.0f, 1.0f, 1.0f};
  uint8_t Tiling[3] = {0, 0, 0};
  SharedResourceHandle Resource;  // counted: released with the payload
};
void ApplySourceStateOnRenderThread(SourceStatePayload& Payload, GpuCommandList& Commands);
using ApplySourceStateCommand = EffectRenderCommand<SourceStatePayload, &ApplySourceStateOnRenderThread>;

// Builds the three payloads from a provider's source (the defaults without
// a source of the expected class).
SourceValuesPayload MakeSourceValuesPayload(const Texture2dProvider& Provider);
SourceDataPayload MakeSourceDataPayload(const Texture3dProvider& Provider);
SourceStatePayload MakeSourceStatePayload(const VectorFieldProvider& Provider);

// ---- Particle data buffers as shader inputs and outputs.

// The curve providers' render proxy: the table's range and a GPU buffer of
// the table (one 32-bit float per entry, format 13).
class CurveLutProxy final : public ProviderRenderProxy {
 public:
  // Stores the four values and makes LutBuffer anew holding Count values.
  // No buffer for an empty table (the dispatch binds the fallback).
  void UploadLut(float MinTime, float MaxTime, float InvTimeRange, float LastIndex, const float* Values,
                 int32_t Count);

  float LutMinTime = 0.0f;
  float LutMaxTime = 0.0f;
  float LutInvTimeRange = 0.0f;
  float LutLastIndex = 0.0f;
  GpuReadBuffer LutBuffer;
};

struct CurveLutPayload {
  CurveLutProxy* Proxy = nullptr;
  float MinTime = 0.0f, MaxTime = 0.0f, InvTimeRange = 0.0f, LastIndex = 0.0f;
  DynArray<float> Values;  // a copy of the table, freed with the node
};
void UploadCurveLut(CurveLutPayload& Payload, GpuCommandList& Commands);
using UploadCurveLutCommand = EffectRenderCommand<CurveLutPayload, &UploadCurveLut>;

// Format code of the placeholder the mesh setters bind.
inline constexpr int32_t MeshFallbackBufferFormat = 13;
