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
#include "effects/runtime/renderer_settings.h"
#include "host/world/sampled_mesh.h"

class MaterialRenderProxy;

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

class EffectRendererA final : public EffectRenderer {
 public:
  static constexpr int32_t SlotCount = 14;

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

  const MeshRenderData* MeshData = nullptr;
  DynArray<DynArray<MeshSectionRange>> SectionRanges;  // per level, per section
  uint8_t SortMode = 0;
  uint8_t MeshModeByte = 0;
  int32_t MeshFlags = 0;
  Vector2 SubImageSize{1, 1};
  Vector3 MeshAxis{0, 0, 1};
  uint8_t AxisByte = 0;
  int32_t DynamicParameterMask = 0;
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
  void GatherLights(FrameLightLists& Out) const;
};

// Makes the renderer of each settings class (the factories the settings
// layer calls); null without what the kind needs.
EffectRenderer* CreateLightRenderer(const RendererSettingsD& Settings, int32_t FeatureLevel, EmitterRuntime& Runtime);
EffectRenderer* CreateMeshRenderer(const RendererSettingsA& Settings, int32_t FeatureLevel, EmitterRuntime& Runtime);
