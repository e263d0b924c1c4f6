#pragma once
// Two renderer kinds over the EffectRenderer base: the mesh renderer (one
// mesh instance per particle, per mesh section) and the light renderer (one
// point light per particle, no geometry), with their per-frame snapshots.
//
// Threads: construction on the main thread; everything after on the render
// side, except GenerateDynamicData, which runs on the game thread while the
// render thread may read older snapshots.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "effects/render/effect_renderer.h"
#include "effects/render/particle_vertex_inputs.h"
#include "effects/runtime/renderer_settings.h"
#include "host/world/sampled_mesh.h"

class MaterialRenderProxy;
struct ParticleSortRequest;

// Mesh axes whose squared length is not above the threshold fall back to
// (0, 0, MeshFallbackAxisZ).
inline constexpr float MeshAxisThreshold = 1.0e-8f;
inline constexpr float MeshFallbackAxisZ = 1.0f;
// The falloff exponent of lights whose data set has none.
inline constexpr float DefaultLightExponent = 8.0f;

// The index range of one mesh section: its triangle count x 3 indices from
// its first index.
struct MeshSectionRange {
  uint32_t IndexCount = 0;
  uint32_t FirstIndex = 0;
};

class RendererDynamicDataA final : public RendererDynamicData {
 public:
  using RendererDynamicData::RendererDynamicData;
  // One per section of the selected level, in section order.
  InlineDynArray<const MaterialRenderProxy*, 8> SectionMaterialProxies;
};

// What one view of a mesh renderer draws with, kept by the renderer and
// reused frame after frame (one per view position): the particle vertex
// input with the level it was prepared for, the particle data and the
// sorted indices of the frame, and the uniform block of the current view.
struct MeshBatchUserData;
struct MeshViewResource {
  ~MeshViewResource();
  MeshParticleVertexInput VertexInput;
  int32_t Lod = -1;
  SharedResourceHandle ParticleData;
  int32_t ParticleStride = 0;
  SharedResourceHandle SortedIndices;
  int32_t SortedIndexOffset = -1;
  SharedResourceHandle Uniform;
  // The frame's user data that still refers to the resource (it lets go
  // of the resource at the frame's end, or the resource of it first).
  MeshBatchUserData* FrameUser = nullptr;
};

// The mesh vertex program's parameters of one view, laid out as its
// parameter struct (160 bytes), each member a 32-bit word.
struct MeshVertexUniforms {
  uint32_t LocalSpace = 0;
  uint32_t Padding0[3] = {};
  float SubImage[4] = {};  // size x, y and their reciprocals
  // Two members the parameter list does not set: written 0.
  uint32_t Unreached[2] = {};
  uint32_t Zero = 0;
  uint32_t FamilyValue = 0;
  int32_t SlotOffsets[5] = {-1, -1, -1, -1, -1};  // slots 0, 1, 2, 4, 3
  int32_t Unused = -1;
  int32_t DynamicParameterMask = 0;
  int32_t MoreOffsets[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // slots 8 to 12, 6, 5, 13
  uint32_t Padding1 = 0;
  float ScaleVector[4] = {1, 1, 1, 1};
  uint32_t CameraFacing = 0;  // MeshFlags bit 3
  uint32_t MeshMode = 0;
  uint32_t AxisFacing = 0;  // MeshFlags bit 2
  uint32_t Padding2 = 0;
  float Axis[3] = {0, 0, 1};
  uint32_t AxisByte = 0;
};
static_assert(sizeof(MeshVertexUniforms) == 160);

// The frame's user data of one mesh batch, in the collector's frame
// memory: its destruction at the frame's end lets the view resource go of
// the frame's particle data and sorted indices.
struct MeshBatchUserData final : public FrameRecord {
  ~MeshBatchUserData() override;
  MeshViewResource* Resource = nullptr;
  SharedResourceHandle Uniform;
};

// Local space: the scale vector of the mesh parameters.
inline constexpr float MeshLocalSpaceScale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
// An orientation whose squared length is below this draws unrotated.
inline constexpr float MeshOrientationThreshold = 1.0e-8f;
// The stride of one instance record of the GPU secondary pass.
inline constexpr uint32_t MeshInstanceRecordBytes = 48;

class EffectRendererA final : public EffectRenderer {
 public:
  static constexpr int32_t SlotCount = 14;
  ~EffectRendererA() override;

  EffectRendererA(int32_t FeatureLevel, const RendererSettingsA& Settings, EmitterRuntime& Runtime);

  // A snapshot with the material proxy of every section of the selected
  // level; null without a mesh.
  RendererDynamicDataA* GenerateDynamicData(const EffectSceneProxy& Proxy, const RendererSettingsA& Settings,
                                            EmitterRuntime& Runtime) const;
  // From the mesh's first usable level on, the first whose resources are
  // ready; the last level when none is; -1 without levels.
  int32_t SelectLod() const;
  // The largest section count over the levels.
  int32_t GetDrawArgumentCount() const override;
  // Materials that support mesh particles.
  bool AcceptsMaterial(const Material* Candidate) const override;

  RendererDynamicData* GenerateFrameData(const EffectSceneProxy& Proxy, const RendererSettings& Settings,
                                         EmitterRuntime& Runtime) override;
  void GetViewRelevance(ViewRelevance& Out, const SceneView& View, const EffectSceneProxy& Proxy) const override;
  // One batch per section of the selected level with triangles and a
  // material, in each view of Mask (views past Views are not visited).
  void GetViewBatches(const DynArray<const SceneView*>& Views, const SceneViewFamily& Family, VisibleViewMask Mask,
                      RenderBatchCollector& Collector, EffectSceneProxy& Proxy) override;
  // The instance transforms of every particle as a batch group per
  // section (processor-simulated), or the GPU pass that writes them.
  void GetSecondaryPass(GeometryInstanceContext& Context, DynArray<RenderBatchGroup>& Out,
                        EffectSceneProxy& Proxy) override;
  // The view resources are released with the base's resources.
  void ReleaseRenderThreadResources() override;
  // The level's vertex streams handed to Resource's vertex input.
  void UpdateViewResource(MeshViewResource& Resource, const MeshLodResource& Lod) const;
  // The mesh parameters of one view.
  void BuildVertexUniforms(MeshVertexUniforms& Out, const SceneViewFamily& Family,
                           const EffectSceneProxy& Proxy) const;
  // The particle buffer the frame draws, or null when nothing is drawn.
  ParticleDataBuffer* FindDrawnBuffer(const EffectSceneProxy& Proxy) const;

  const MeshRenderData* MeshData = nullptr;
  DynArray<DynArray<MeshSectionRange>> SectionRanges;  // per level, per section
  uint8_t SortMode = 0;
  uint8_t MeshModeByte = 0;
  int32_t MeshFlags = 0;
  Vector2 SubImageSize{1, 1};
  Vector3 MeshAxis{0, 0, 1};
  uint8_t AxisByte = 0;
  int32_t DynamicParameterMask = 0;
  // The mesh's first usable level as the asset gave it when the renderer
  // was made.
  int32_t MeshMinimumLod = 0;
  InlineDynArray<MeshViewResource*, 2> ViewResources;
};

// One light of a frame.
struct LightRecord {
  float Color[3] = {};
  float Radius = 0.0f;
  float FalloffExponent = 0.0f;
  float Attribute = 0.0f;
  uint8_t LightFlag = 0;
  Vector3 Position;
};

class RendererDynamicDataD final : public RendererDynamicData {
 public:
  using RendererDynamicData::RendererDynamicData;
  DynArray<LightRecord> Lights;
};

class EffectRendererD final : public EffectRenderer {
 public:
  EffectRendererD(int32_t FeatureLevel, const RendererSettingsD& Settings, EmitterRuntime& Runtime);

  // The frame's lights: particles with a positive radius (x the settings'
  // scale) and, when the settings honour it, a non-zero enable value.
  // Attributes the data set lacks take their defaults.
  RendererDynamicDataD* GenerateDynamicData(const EffectSceneProxy& Proxy, const RendererSettingsD& Settings,
                                            EmitterRuntime& Runtime) const;
  // Appends the current snapshot's lights to the frame's two lists,
  // growing both to exactly their count plus the snapshot's.
  void GatherLights(FrameLightLists& Out) const override;
  RendererDynamicData* GenerateFrameData(const EffectSceneProxy& Proxy, const RendererSettings& Settings,
                                         EmitterRuntime& Runtime) override;
};

// Makes the renderer of each settings class (the factories the settings
// layer calls); null without what the kind needs.
EffectRenderer* CreateLightRenderer(const RendererSettingsD& Settings, int32_t FeatureLevel, EmitterRuntime& Runtime);
EffectRenderer* CreateMeshRenderer(const RendererSettingsA& Settings, int32_t FeatureLevel, EmitterRuntime& Runtime);
