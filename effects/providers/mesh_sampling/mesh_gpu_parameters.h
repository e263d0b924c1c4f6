#pragma once
// The mesh provider on the GPU: its parameter record (216 bytes, alignment
// 8; the offsets are the stored format of compiled programs, pinned below
// and by the record's static layout), the 40 base names of its members
// (String constants made before main), the binding kind of each member
// position, the composed names of one provider instance and their binding,
// and the compute-program texts: the common text and one template per
// function that has text.
//
// A member's composed name is its base name followed by the provider
// symbol (MakeProviderParameterName); the text and the binding use the same
// names, so a template never names a parameter that Bind leaves out.
#include <cstddef>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "effects/providers/mesh_sampling/mesh_function_catalog.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/provider_gpu_parameters.h"
#include "host/render/render_programs.h"
#include "host/render/render_resource.h"
#include "host/render/type_layout.h"
#include "host/tasks/shared_resource.h"
#include "host/text/text.h"

// The skeletal mesh: 13 resources, 2 values, 5 resources, 11 values, one
// resource and 8 values, in that order.
struct alignas(8) SkeletalMeshGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderResourceParameter IndexBuffer, VertexDataA, SkinWeightBuffer, SkinWeightStreamBuffer, BoneMatrices,
      PrevBoneMatrices, BoneTransforms, PrevBoneTransforms, VertexDataB, TexCoordData, VertexDataC,
      UniformProbabilities, UniformAliases;
  ShaderParameter RegionTriangleCount, RegionVertexCount;
  ShaderResourceParameter RegionProbabilities, RegionAliases, RegionTriangles, RegionVertices, SectionBoneOffsets;
  ShaderParameter TriangleCount, VertexCount, SkinWeightStride, SkinWeightAux, TexCoordSetCount, LodSkinningValue,
      BoneCount, FilteredBoneCount, UnfilteredBoneCount, LastSelectableBoneIndex, ExcludedBoneIndex;
  ShaderResourceParameter BoneList;
  ShaderParameter SocketCount, SkeletonBoneCount, InstanceTransform, PrevInstanceTransform, InstanceRotation,
      PrevInstanceRotation, InvDeltaSeconds, MeshFlags;
};
static_assert(sizeof(SkeletalMeshGpuParameters) == 216 && offsetof(SkeletalMeshGpuParameters, IndexBuffer) == 8 &&
              offsetof(SkeletalMeshGpuParameters, UniformAliases) == 56 &&
              offsetof(SkeletalMeshGpuParameters, RegionTriangleCount) == 60 &&
              offsetof(SkeletalMeshGpuParameters, RegionVertexCount) == 66 &&
              offsetof(SkeletalMeshGpuParameters, RegionProbabilities) == 72 &&
              offsetof(SkeletalMeshGpuParameters, SectionBoneOffsets) == 88 &&
              offsetof(SkeletalMeshGpuParameters, TriangleCount) == 92 &&
              offsetof(SkeletalMeshGpuParameters, ExcludedBoneIndex) == 152 &&
              offsetof(SkeletalMeshGpuParameters, BoneList) == 158 &&
              offsetof(SkeletalMeshGpuParameters, SocketCount) == 162 &&
              offsetof(SkeletalMeshGpuParameters, MeshFlags) == 204);

inline constexpr int32_t SkeletalMeshParameterCount = 40;

// The base names in member order, and the code units each was declared
// with (terminator included; the texts are padded to their counts).
extern String SkeletalMeshNameTable[SkeletalMeshParameterCount];
extern const int32_t SkeletalMeshParameterCodeUnits[SkeletalMeshParameterCount];

// The layout (base record, then the 40 members ascending), built on first
// call; registered at start-up phase 5 with the general providers' layouts.
StaticTypeLayout* GetSkeletalMeshGpuParametersLayout();
// The record as the laid-out object the provider hooks make.
using SkeletalMeshGpuParameterObject =
    ProviderGpuParameterObject<SkeletalMeshGpuParameters, &GetSkeletalMeshGpuParametersLayout>;

// Members 0 to 12 are resources, 13 and 14 values, 15 to 19 resources, 20
// to 30 values, 31 a resource and 32 to 39 values.
enum class MeshParameterKind : uint8_t { Resource, Value };
MeshParameterKind GetMeshParameterKind(int32_t Position);
// The byte offset of member Position in SkeletalMeshGpuParameters.
uint32_t GetMeshParameterOffset(int32_t Position);

// The composed names of one provider instance, in member order.
struct MeshParameterNames {
  String Names[SkeletalMeshParameterCount];
};
void ComposeMeshParameterNames(MeshParameterNames& Out, const String& Symbol);

// (Elsewhere SkeletalMeshGpuParameters::Bind.) Binds member k by composed
// name k, by its kind, flags 0; a name the map lacks leaves it unbound.
void BindSkeletalMeshGpuParameters(SkeletalMeshGpuParameters& Parameters, const String& Symbol,
                                   const ShaderParameterMap& Map);

// The texts. The common text is MeshCommonTextHead, the provider symbol
// and MeshCommonTextTail. A function template is filled with five keys:
// the function symbol, the real type, the composed names of members 20
// (triangle count) and 21 (vertex count), and the instance's helper prefix
// (MeshHelperPrefix, the provider symbol, MeshHelperSuffix).
inline constexpr const char16_t* MeshCommonTextHead = u"MESH_SAMPLING_PARAMETERS_FOR(";  // 29 units
inline constexpr const char16_t* MeshCommonTextTail = u")\n";
inline constexpr const char16_t* MeshHelperPrefix = u"MeshSampling_";
inline constexpr char16_t MeshHelperSuffix = u'_';
inline constexpr const char16_t* MeshRealText = u"float";
inline constexpr const char16_t* MeshFunctionSymbolKey = u"FunctionName";
inline constexpr const char16_t* MeshRealKey = u"Real";
inline constexpr const char16_t* MeshTriangleCountKey = u"TriangleCount";
inline constexpr const char16_t* MeshVertexCountKey = u"VertexCount";
inline constexpr const char16_t* MeshHelperKey = u"Mesh";

// The template of Function, null for GetFilteredSocketTransform (no text).
const char16_t* GetMeshFunctionTemplate(MeshFunction Function);
// The five key/value pairs for one function text, as a map.
void BuildMeshTemplateArguments(NamedFormatArguments& Map, const MeshParameterNames& Names,
                                const String& ProviderSymbol, const String& FunctionSymbol);
void WriteMeshGpuCommonText(const String& ProviderSymbol, String& Out);
// Appends the filled template of the function named Function.DefinitionName
// and a line break; false, nothing appended, for a name without text.
bool WriteMeshGpuFunctionText(const String& ProviderSymbol, const GeneratedFunction& Function, String& Out);

// ---------------------------------------------------------------------------
// The GPU data of one instance that samples on the GPU.

class AliasSampler;
class GpuCommandList;
class MeshLodResource;
class SampledMesh;
class SkeletalMeshProxy;
struct MeshInstanceData;
struct ProviderDispatchContext;

// What the GPU functions read of the sampled level: views borrowed from the
// level, the weighted-sampling tables of the whole level and of the chosen
// regions, each vertex's section bone offset and the filtered bone list.
// Made on the game side (Fill), initialised and released on the rendering
// side by the GpuResource machinery.
class MeshSamplingGpuBuffers final : public GpuResource {
 public:
  ~MeshSamplingGpuBuffers() override;

  // The set-up's part: the level, its table (the level's triangle sampler,
  // used when SampleUniformly), the counts, the instance's bone filter and
  // sockets, and the region tables in RegionIndices order (a region whose
  // table does not cover its triangles makes the regions non-uniform, and
  // then only their triangles and vertices are kept).
  void Fill(const SampledMesh& Mesh, int32_t LodIndex, bool SampleUniformly, const MeshInstanceData& Data);

  // Buffers of 0x201 usage made with their contents, views of stride 4
  // (format 13 for probabilities, 28 for indices; the bone list stride 2,
  // format 32). A size that does not fit 32 bits leaves its buffer unmade.
  void InitGpuSide() override;
  // Empties the uniform, region and bone-list handles and the borrowed
  // views; the section bone offsets stay until the next initialisation or
  // the object's end.
  void ReleaseGpuSide() override;
  // The object's fixed debug name (34 characters).
  static String GetName();

  SharedResourceHandle UniformProbabilitiesBuffer, UniformProbabilitiesView, UniformAliasesBuffer, UniformAliasesView;
  SharedResourceHandle SectionBoneOffsetsBuffer, SectionBoneOffsetsView;
  uint8_t RegionsUniform = 0;
  int32_t RegionTriangleCount = 0;
  int32_t RegionVertexCount = 0;
  DynArray<float> RegionProbabilities;
  DynArray<int32_t> RegionAliases, RegionTriangles, RegionVertices;
  SharedResourceHandle RegionProbabilitiesBuffer, RegionProbabilitiesView, RegionAliasesBuffer, RegionAliasesView,
      RegionTrianglesBuffer, RegionTrianglesView, RegionVerticesBuffer, RegionVerticesView;
  int32_t FilteredBoneCount = 0;
  int32_t UnfilteredBoneCount = 0;
  int32_t ExcludedBoneIndex = -1;
  DynArray<uint16_t> BoneList;
  SharedResourceHandle BoneListBuffer, BoneListView;
  int32_t SocketCount = 0;
  int32_t BoneCount = 0;
  SharedResourceHandle VertexDataA, IndexView, VertexDataB, TexCoordView, VertexDataC;  // borrowed
  int32_t TexCoordSetCount = 0;
  int32_t LodSkinningValue = 0;
  const MeshLodResource* Lod = nullptr;
  const AliasSampler* UniformSamplingTable = nullptr;
  int32_t TriangleCount = 0;
  int32_t VertexCount = 0;
  uint8_t SampleUniformly = 0;
};

// The divisor's numerator of InvDeltaSeconds (InvDeltaSeconds =
// InvDeltaSecondsScale / DeltaSeconds; 0 for a zero or non-finite delta).
inline constexpr float InvDeltaSecondsScale = 1.0f;

// The set entry: the 40 members from the instance's render record in the
// proxy (Context.Proxy, a SkeletalMeshProxy), or their defaults (fallback
// buffers, zeros, identities) without a record or its sampling data, on
// the stage's program. Members the program does not use are skipped.
void SetSkeletalMeshGpuParameters(const SkeletalMeshGpuParameters& Parameters, GpuCommandList& Commands,
                                  const ProviderDispatchContext& Context);
// The queue order of the set entry (member positions).
extern const uint8_t SkeletalMeshSetOrder[SkeletalMeshParameterCount];
