#pragma once
// The skeletal mesh provider as a reflected provider class: its settings
// with their defaults, copies and comparisons, its render proxy with the
// per-instance render records the provider sends each tick, and the
// double-buffered skinning buffers of an instance's GPU side with their
// upload. The sampling functions themselves are in this directory's other
// files, which take the provider under the name MeshProvider.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "core/math/matrix_math.h"
#include "effects/runtime/effect_render_commands.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/instance_record_map.h"
#include "effects/runtime/vm_variable.h"
#include "host/objects/objects.h"
#include "host/render/render_resource.h"
#include "host/tasks/shared_resource.h"
#include "host/text/names.h"

class EffectInstance;
class SampledMesh;
class SceneComponent;
struct MeshInstanceData;

// What the provider sends its proxy for one instance each tick, field by
// field.
struct SkeletalRenderRecord {
  class MeshSamplingGpuBuffers* GpuSamplingData = nullptr;
  class SkinningGpuBuffers* GpuBoneData = nullptr;
  // The shader views of the level's two skin-weight objects.
  const SharedResourceHandle* SkinWeightData = nullptr;
  const SharedResourceHandle* SkinWeightStream = nullptr;
  uint8_t SampleUniformly = 0;
  uint8_t SkinWeightKind2 = 0;
  int32_t VertexStride = 0;
  int32_t InfluenceGroups = 0;
  Matrix44 WorldMatrix = DefaultMatrix;
  Matrix44 PrevWorldMatrix = DefaultMatrix;
  float DeltaSeconds = 0.0f;
};

class SkeletalMeshProxy final : public ProviderRenderProxy {
 public:
  // Finds or adds the instance's record and copies every field of Data.
  void TakeInstanceData(const SkeletalRenderRecord& Data, uint64_t InstanceId);
  // The tick record's bytes for the instance: a SkeletalRenderRecord that
  // the provider's WriteGpuInstanceData wrote.
  void TakePerInstanceData(void* Data, const uint64_t* InstanceId) override;

  InstanceRecordMap<SkeletalRenderRecord> Records;
};

// Two halves of {bone matrices, their view, bone transforms, their view},
// written in turn: the current half is the one last uploaded, the previous
// half the other (when it was ever written).
class SkinningGpuBuffers final : public GpuResource {
 public:
  enum Handle : int32_t { FirstBuffer, FirstView, SecondBuffer, SecondView, HandleCount };
  ~SkinningGpuBuffers() override;

  // Flips the current half, marks it written, and copies FirstCount and
  // SecondCount four-float elements into its two buffers (a buffer that
  // cannot be locked for that many bytes is left as it was).
  void Upload(const Vector4* First, int32_t FirstCount, const Vector4* Second, int32_t SecondCount);
  // Both halves: the first buffer SectionBoneCount x 48 bytes, the second
  // (BoneCount + SocketCount) x 32 bytes, usage 0x202, views of stride 16
  // in format 1 (a size that does not fit 32 bits leaves the buffer
  // unmade). Release empties the eight handles.
  void InitGpuSide() override;
  void ReleaseGpuSide() override;
  // The half the set entry binds as the previous one: the other half once
  // two uploads were made, else the current half.
  int32_t GetPreviousHalf() const { return PreviouslyWritten ? (CurrentHalf & 1) ^ 1 : (CurrentHalf & 1); }

  SharedResourceHandle Halves[2][HandleCount];
  uint8_t CurrentHalf = 0;
  uint8_t Written = 0;
  uint8_t PreviouslyWritten = 0;
  int32_t BoneCount = 0;
  int32_t SocketCount = 0;
  int32_t SectionBoneCount = 0;
};

class SkeletalMeshProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(SkeletalMeshProvider, FunctionProvider)

 public:
  bool CanExecuteOnTarget(uint8_t Target) const override { return ServesBothSimulationTargets(Target); }
  SkeletalMeshProvider();
  // Everything but SourceComponent and ChangeCounter.
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  // The same fields; SourceParameter by name, type object and kind.
  bool HasEqualSettings(const FunctionProvider* Other) const override;
  // ChangeCounter + 1, SourceComponent = Component, SourceMesh = the
  // component's owning scene object.
  void SetSourceComponent(SceneComponent* Component);
  // SourceMesh is held like an asset reference: it lives while the
  // provider refers to it.
  void ReportReferences(ReferenceCollector& Collector) override;
  // The 45 sampling functions' signatures and their binding
  // (mesh_function_catalog.h).
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData,
                            VmBoundFunction& Out) override;
  // The GPU side (mesh_gpu_parameters.h): the parameter object, a
  // SkeletalMeshGpuParameters carried as a ProviderGpuParameterObject, bound
  // by the instance's composed names; the common text (elsewhere
  // WriteGpuCommonText) and one function's text.
  LaidOutObject* CreateGpuParameterObject() const override;
  void BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                              const ShaderParameterMap& Map) const override;
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;

  // The current socket transforms (the array SocketBufferIndex selects),
  // one per socket entry: its relative transform composed with the
  // component's current component-space transform of its bone, or the
  // relative transform alone for bone -1 or a bone the pose lacks.
  static void UpdateSocketTransforms(MeshInstanceData& Data);
  // Builds this frame's GPU bone data of the instance and hands it to
  // Buffers on the rendering side (at once where render work may run now,
  // else in an UploadSkeletalMeshDataCommand). The first array holds, per
  // render section of level LodIndex in order and per bone of its bone map,
  // the skinning matrix (inverse reference pose times the bone's
  // component-space matrix) as three float4, its first three columns; the
  // second, per skeleton bone and then per socket, the current
  // component-space translation (w = 1) and rotation. The previous frame's
  // values are the previous half of Buffers, which the upload keeps, so
  // neither array repeats them. Each array is cut to (or padded with
  // identities to) the size Buffers was made for.
  static void PushBoneTransforms(SkinningGpuBuffers* Buffers, const MeshInstanceData& Data, int32_t LodIndex);
  // The set entry of the object's SkeletalMeshGpuParameters.
  void SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                             const ProviderDispatchContext& Context) const override;

  // ---- Per-instance set-up (skeletal_source.cpp,
  // skeletal_instance_setup.cpp). The record is a MeshInstanceData.
  int32_t PerInstanceDataSize() const override;
  // Constructs the record with its empty defaults and sets it up; the
  // result is the set-up's.
  bool InitPerInstanceData(void* Data, EffectInstance* Instance) override;
  void DestroyPerInstanceData(void* Data, EffectInstance* Instance) override;
  // TickInstanceData with the instance's delta time.
  bool PreSimulateInstance(void* Data, EffectInstance* Instance, float DeltaTime) override;
  // What the instance's tick record carries to the proxy: its
  // SkeletalRenderRecord (WriteRenderRecord).
  int32_t GpuInstanceDataSize() const override { return int32_t(sizeof(SkeletalRenderRecord)); }
  void WriteGpuInstanceData(void* Destination, void* Data, uint64_t InstanceId) override;
  // The record's flags, delta, matrices, skin weights and GPU objects as
  // the rendering side reads them.
  static void WriteRenderRecord(SkeletalRenderRecord& Out, const MeshInstanceData& Data);

  // The component an instance samples, first match wins: the object the
  // SourceParameter user parameter names (a skinned component, else the
  // first skinned component with a mesh among an entity's components); the
  // SourceComponent; the SourceMesh entity's skinned component (its root
  // when skinned, else its first one; an entity without one gives its root
  // component and no mesh); else, from Owner, its attach parent when
  // skinned, the nearest skinned ancestor, or the first skinned component
  // with a mesh of Owner's entity. OutComponent (and Data's component
  // reference, when Data is given) names what was found; the result is its
  // mesh, or null.
  const SampledMesh* ResolveSource(SceneComponent* Owner, EffectInstance* Instance, SceneComponent*& OutComponent,
                                   MeshInstanceData* Data) const;
  // Fills Data for Instance: component, matrices, level and regions, the
  // shared skinning data, bones and sockets, and the skin weights when the
  // instance has GPU emitters. False when no component resolves, a sampling
  // region is missing, empty or on another level than the others, or bone
  // filters meet a skeleton of more than 65535 bones; Data is then partly
  // filled and must not be sampled.
  bool SetUpInstance(MeshInstanceData& Data, EffectInstance* Instance) const;
  // Once per frame: true when Data must be set up again (its component or
  // its mesh changed, the user parameter names another object, or the
  // settings changed since the set-up); otherwise moves the matrices and
  // sockets on a frame and refreshes the instance's view of the shared
  // skinning data.
  bool TickInstanceData(MeshInstanceData& Data, EffectInstance* Instance, float DeltaSeconds) const;
  // The level the LOD setting Setting selects among LodCount levels: the
  // setting clamped to the last level when not negative, the last level
  // for -1, level 0 for any other negative value.
  static int32_t SelectLod(int32_t Setting, int32_t LodCount);
  // With two or more chosen regions: Out becomes each region's weight (its
  // triangles' total area) in RegionIndices order and the result is their
  // sum; with fewer, 0 and Out is left.
  static float BuildRegionWeights(const MeshInstanceData& Data, DynArray<float>& Out);

  static constexpr uint32_t FlagUseSpecialBone = 1u;

  ReflectedObject* SourceMesh = nullptr;
  VmVariable SourceParameter;
  // Not a setting. Held weakly: a component destroyed after it was set
  // resolves to nothing instead of being read after its end.
  WeakObjectReference SourceComponent;
  uint8_t SkinningMode = 1;
  DynArray<InternedName> SamplingRegions;
  int32_t WholeMeshLod = -1;
  DynArray<InternedName> FilteredBones;
  DynArray<InternedName> FilteredSockets;
  InternedName SpecialBoneName;
  uint32_t Flags = 0;
  int32_t ChangeCounter = 0;
};

// The fixed name every provider's SpecialBoneName starts as.
const InternedName& GetSkeletalSpecialBoneName();

// The two render commands of the skeletal mesh: the upload of an
// instance's bone data (the arrays are the node's and freed with it) and
// the removal of its record.
struct SkeletalBoneDataPayload {
  SkinningGpuBuffers* Buffers = nullptr;
  DynArray<Vector4> First;
  DynArray<Vector4> Second;
};
void UploadSkeletalMeshData(SkeletalBoneDataPayload& Payload, GpuCommandList& Commands);
using UploadSkeletalMeshDataCommand = EffectRenderCommand<SkeletalBoneDataPayload, &UploadSkeletalMeshData>;

// The release of an instance's two GPU objects (ReleaseSkeletalGpuData).
struct SkeletalGpuDataReleasePayload {
  SkeletalMeshProxy* Proxy = nullptr;
  uint64_t InstanceId = 0;
  class MeshSamplingGpuBuffers* Sampling = nullptr;
  SkinningGpuBuffers* Bones = nullptr;
};
void ReleaseSkeletalGpuDataOnRenderSide(SkeletalGpuDataReleasePayload& Payload, GpuCommandList& Commands);
using ReleaseSkeletalGpuDataCommand =
    EffectRenderCommand<SkeletalGpuDataReleasePayload, &ReleaseSkeletalGpuDataOnRenderSide>;

struct SkeletalRecordRemovalPayload {
  SkeletalMeshProxy* Proxy = nullptr;
  uint64_t InstanceId = 0;
};
void RemoveSkeletalMeshRecord(SkeletalRecordRemovalPayload& Payload, GpuCommandList& Commands);
using RemoveSkeletalMeshRecordCommand =
    EffectRenderCommand<SkeletalRecordRemovalPayload, &RemoveSkeletalMeshRecord>;
