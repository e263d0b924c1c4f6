#pragma once
// The light and mesh renderer settings: their fields, their attribute
// bindings with the well-known attributes they default to, and the
// defaults applied when the effects runtime module starts (objects made
// before that wait in their class's pending list).
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/variable_triple.h"

class MeshRecord;

// The module whose start-up applies the defaults (effects/render).
inline constexpr const char16_t* EffectsRuntimeModuleName = u"Effects";

class RendererSettingsA;
class RendererSettingsD;
// The renderers of the light and mesh settings are made by the render
// layer above this one, which sets these when it is linked; null makes no
// renderer.
extern EffectRenderer* (*LightRendererFactory)(const RendererSettingsD& Settings, int32_t FeatureLevel,
                                               EmitterRuntime& Runtime);
extern EffectRenderer* (*MeshRendererFactory)(const RendererSettingsA& Settings, int32_t FeatureLevel,
                                              EmitterRuntime& Runtime);

class RendererSettingsD : public RendererSettings {
  DECLARE_REFLECTED_CLASS(RendererSettingsD, RendererSettings)

 public:
  RendererSettingsD();
  void PostInitialize() override;
  // Sets every binding from its default attribute, in the class's order.
  void ApplyDefaultBindings();
  // The class default object, then every pending object still alive.
  static void ApplyDefaultsToClassAndPending();
  // A light renderer for Runtime (null without a runtime).
  EffectRenderer* CreateRenderer(int32_t FeatureLevel, EmitterRuntime* Runtime) const override;

  static constexpr int32_t BindingCount = 6;
  // Bit 0: inverse-square falloff for every light; bit 1: copied into
  // every light record; bit 2: the per-particle enable value is honoured.
  int32_t LightFlags = 1;
  float RadiusScale = 1.0f;
  Vector3 ColorAdd{0, 0, 0};
  VariableTriple Bindings[BindingCount];
};

struct MeshOverrideMaterial {
  ReflectedObject* Material = nullptr;
  InternedName UserParameterName;
  uint8_t Enabled = 0;
};

class RendererSettingsA : public RendererSettings {
  DECLARE_REFLECTED_CLASS(RendererSettingsA, RendererSettings)

 public:
  RendererSettingsA();
  void PostInitialize() override;
  void ApplyDefaultBindings();
  static void ApplyDefaultsToClassAndPending();

  // The first level's sections in order: an enabled override (a named
  // user parameter the runtime resolves, else the entry's material), else
  // the mesh's own material of the section.
  void CollectMaterials(const EmitterRuntime* Runtime, DynArray<ReflectedObject*>& Out) const override;
  // The first level's index count: its explicit count, else its index data
  // bytes over the index size; 0 without a mesh.
  int32_t GetDrawKey() const override;
  // A mesh renderer for Runtime; null without a mesh or a runtime.
  EffectRenderer* CreateRenderer(int32_t FeatureLevel, EmitterRuntime* Runtime) const override;
  // A mesh bounds calculator with the mesh's half-size; null without a mesh.
  BoundsCalculator* CreateBoundsCalculator() const override;

  static constexpr int32_t BindingCount = 14;
  const MeshRecord* Mesh = nullptr;
  uint8_t SortMode = 0;  // 0 none, 1 view depth, 2 view distance, 3/4 custom key up/down
  // Bit 0: use OverrideMaterials; bit 1: sort only translucent materials.
  int32_t MeshSettingsFlags = 2;
  DynArray<MeshOverrideMaterial> OverrideMaterials;  // by material index
  Vector2 SubImageSize{1, 1};
  uint32_t FacingFlags = 0;
  uint8_t MeshModeByte = 0;
  uint32_t CameraFlags = 0;
  Vector3 MeshAxis{0, 0, 1};
  uint8_t AxisByte = 0;
  VariableTriple Bindings[BindingCount];
};
