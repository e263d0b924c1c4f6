#pragma once
// The ribbon and card renderer settings (B and C): their defaults, their
// attribute bindings with the well-known attributes they default to, the
// defaults applied when the effects module starts (objects made before
// wait in their class's pending list), the stored form of settings C and
// the renderers they create.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "effects/render/renderer_binding_objects.h"
#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/variable_triple.h"
#include "host/objects/objects.h"

class EffectRenderer;
class Archive;

// A binding: the attribute asked for, the data-set variable bound to it and
// a further variable.
using RendererAttributeBinding = VariableTriple;

// Objects of each class made while the effects module was not loaded yet;
// entries are appended and never removed.
extern DynArray<WeakObjectReference> PendingDefaultBindingsB;
extern DynArray<WeakObjectReference> PendingDefaultBindingsC;

class EffectRendererSettingsB : public RendererSettings {
  DECLARE_REFLECTED_CLASS(EffectRendererSettingsB, RendererSettings)

 public:
  static constexpr int32_t BindingCount = 14;
  EffectRendererSettingsB();

  void PostInitialize() override;
  // Unless the first binding already names an attribute: every binding
  // from its default attribute.
  void SetDefaultBindings();
  // The class default object (made when missing), then every pending
  // object still alive.
  static void BindPendingDefaults();
  EffectRenderer* CreateRenderer(int32_t Argument, EmitterRuntime* Runtime) const override;
  // The reflected fields; a load forgets the layout caches of the bindings'
  // variables (the stored types may differ from those they were made for).
  void Serialize(Archive& Ar) override;

  uint8_t FacingMode = 0;
  float TilingDistance0 = 0.0f;
  float Scale0[2] = {1.0f, 1.0f};
  float Offset0[2] = {0.0f, 0.0f};
  uint8_t KeySpan0 = 0;
  float TilingDistance1 = 0.0f;
  float Scale1[2] = {1.0f, 1.0f};
  float Offset1[2] = {0.0f, 0.0f};
  uint8_t KeySpan1 = 0;
  uint8_t DrawOrder = 0;
  float CurveTension = 0.0f;
  uint8_t TessellationMode = 0;
  int32_t MaxTessellation = 16;
  uint8_t ConstantTessellation = 0;
  float TessellationAngle = 15.0f;  // degrees
  int32_t ScreenSpaceTessellation = 1;
  RendererAttributeBinding Bindings[BindingCount];
};

class EffectRendererSettingsC : public RendererSettings {
  DECLARE_REFLECTED_CLASS(EffectRendererSettingsC, RendererSettings)

 public:
  static constexpr int32_t BindingCount = 17;
  EffectRendererSettingsC();

  // Makes the object's two binding objects inside it (an object made from
  // a template or duplicated takes the state of its source's, whose
  // pointers the state copy brought), then the default bindings as for
  // settings B.
  void PostInitialize() override;
  // The binding objects' makers: one of each kind, inside this object, or
  // null when it cannot be made.
  virtual RendererBindingObject* CreateBindingObjectA();
  virtual RendererBindingObject* CreateBindingObjectB();
  // A binding object that goes leaves its pointer null.
  void ReportReferences(ReferenceCollector& Collector) override;
  void SetDefaultBindings();
  static void BindPendingDefaults();
  EffectRenderer* CreateRenderer(int32_t Argument, EmitterRuntime* Runtime) const override;
  // The reflected fields, then GridItems when the archive writes for a
  // target platform or loads; data stored before format 52 gets sort mode
  // 2. A load forgets the layout caches of the bindings' variables.
  void Serialize(Archive& Ar) override;

  uint8_t ModeByteA = 0;  // the draw mode
  uint8_t ModeByteB = 0;
  Vector2 Pivot{0.5f, 0.5f};
  uint8_t ModeByteC = 0;  // the sort mode
  Vector2 GridSize{1.0f, 1.0f};
  uint32_t SettingsFlags = 4;
  float FadeNear = 0.0f;
  float FadeFar = 0.0f;
  RendererAttributeBinding Bindings[BindingCount];
  // The items of all cells of the grid, in cell order.
  DynArray<Vector2> GridItems;
  // The first offers the renderer's slot 13, the second slots 14 and 15
  // (never stored: each object makes its own).
  RendererBindingObject* BindingObjectA = nullptr;
  RendererBindingObject* BindingObjectB = nullptr;
};

// The default attribute (a WellKnownAttributes position) of each binding.
extern const int32_t RendererBDefaultAttributes[EffectRendererSettingsB::BindingCount];
extern const int32_t RendererCDefaultAttributes[EffectRendererSettingsC::BindingCount];
