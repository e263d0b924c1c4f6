/*
 * Gives light and mesh renderer settings their default attribute bindings, and lets mesh settings
 * report their materials, index count and bounds. Each constructor fills BindingList with pointers
 * to the object's own bindings, and PostInitialize then either sets the defaults or queues the
 * object. Queued objects get theirs, together with the class default object, when
 * ApplyDefaultsToClassAndPending runs. Renderers are made through two factory pointers that
 * another layer sets.
 */
#include "effects/runtime/renderer_settings.h"

#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/mesh_bounds_calculator.h"
#include "effects/runtime/registry_settings.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/startup/modules.h"
#include "host/render/material.h"
#include "host/world/sampled_mesh.h"

DEFINE_REFLECTED_CLASS(RendererSettingsD, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(RendererSettingsA, u"/Script/Effects", 0)

namespace {

// Default attribute of each binding, by binding number.
constexpr int32_t LightDefaults[RendererSettingsD::BindingCount] = {65, 64, 44, 46, 63, 66};
// Each number indexes both Bindings and LightDefaults: the first step gives binding 2 attribute
// 44, the last gives binding 5 attribute 66. A new binding needs an entry here too, or it gets no
// default.
constexpr int32_t LightDefaultOrder[] = {2, 3, 4, 1, 0, 5};
constexpr int32_t MeshDefaults[RendererSettingsA::BindingCount] = {44, 46, 45, 59, 57, 52, 53,
                                                                   54, 55, 56, 62, 48, 48, 61};
// Covers all 14 bindings, including 5 and 13, which MeshCountedBindings leaves out: those two get
// defaults but never enter BindingList.
constexpr int32_t MeshDefaultOrder[] = {0, 1, 2, 5, 6, 7, 8, 9, 3, 4, 10, 12, 13, 11};
// The mesh bindings that take part in the count of bound components.
constexpr int32_t MeshCountedBindings[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12};

// Attribute is an index into WellKnownAttributes, used without a range check. The triple is built
// in a local first, so the binding is written only through Assign.
void ApplyDefault(VariableTriple& Binding, int32_t Attribute) {
  VariableTriple Built;
  VariableTriple::BuildForAttribute(Built, WellKnownAttributes[Attribute]);
  VariableTriple::Assign(Binding, Built);
}

bool EffectsModuleStarted() { return GetModuleRegistry().IsLoaded(EffectsRuntimeModuleName); }

}  // namespace

RendererSettingsD::RendererSettingsD() {
  // The list points into this object's own array, so its entries hold only as long as the object
  // stays where it is.
  for (VariableTriple& Binding : Bindings) BindingList.Add(&Binding);
}

void RendererSettingsD::ApplyDefaultBindings() {
  for (const int32_t Binding : LightDefaultOrder) ApplyDefault(Bindings[Binding], LightDefaults[Binding]);
}

void RendererSettingsD::PostInitialize() {
  RendererSettings::PostInitialize();
  // The class default object is left to ApplyDefaultsToClassAndPending, which handles it apart
  // from the pending objects.
  if (GetFlags() & ObjectFlagClassDefault) return;
  if (!EffectsModuleStarted()) {
    AddPendingObject(StaticClass(), this);
    return;
  }
  // Bindings a loaded object already names are kept.
  if (Bindings[2].Bound.Name.IsNone()) ApplyDefaultBindings();
}

void RendererSettingsD::ApplyDefaultsToClassAndPending() {
  ::ApplyDefaultsToClassAndPending(StaticClass(), [](ReflectedObject& Object) {
    static_cast<RendererSettingsD&>(Object).ApplyDefaultBindings();
  });
}

RendererSettingsA::RendererSettingsA() {
  for (const int32_t Binding : MeshCountedBindings) BindingList.Add(&Bindings[Binding]);
}

void RendererSettingsA::ApplyDefaultBindings() {
  for (const int32_t Binding : MeshDefaultOrder) ApplyDefault(Bindings[Binding], MeshDefaults[Binding]);
}

void RendererSettingsA::PostInitialize() {
  RendererSettings::PostInitialize();
  if (GetFlags() & ObjectFlagClassDefault) return;
  if (!EffectsModuleStarted()) {
    AddPendingObject(StaticClass(), this);
    return;
  }
  ApplyDefaultBindings();
}

void RendererSettingsA::ApplyDefaultsToClassAndPending() {
  ::ApplyDefaultsToClassAndPending(StaticClass(), [](ReflectedObject& Object) {
    static_cast<RendererSettingsA&>(Object).ApplyDefaultBindings();
  });
}

// Appends to Out without clearing it. A section adds its override's resolved providers, or else
// one material, so Out can hold more entries than there are sections.
void RendererSettingsA::CollectMaterials(const EmitterRuntime* Runtime, DynArray<ReflectedObject*>& Out) const {
  if (!Mesh) return;
  const MeshLodResource* Lod = Mesh->GetLod(0);
  if (!Lod) return;
  for (const MeshRenderSection& Section : Lod->GetSections()) {
    const int32_t Index = Section.MaterialIndex;
    // An index past the end of OverrideMaterials is allowed and falls through to the mesh's own
    // material.
    if ((MeshSettingsFlags & 1) && OverrideMaterials.IsValidIndex(Index)) {
      const MeshOverrideMaterial& Override = OverrideMaterials[Index];
      if (Runtime && !Override.UserParameterName.IsNone() && Override.Enabled) {
        DynArray<FunctionProvider*> Resolved;
        const VmVariable Parameter(Override.UserParameterName, ObjectTypePair);
        if (Runtime->AppendOverrideProvider(Parameter, Resolved)) {
          // Once the runtime resolves the parameter, its providers replace both the entry's
          // material and the mesh's; the continue moves on to the next section.
          for (FunctionProvider* Provider : Resolved) Out.Add(Provider);
          continue;
        }
      }
      if (Override.Material) {
        Out.Add(Override.Material);
        continue;
      }
    }
    Out.Add(Mesh->GetMaterial(Index));
  }
}

int32_t RendererSettingsA::GetDrawKey() const {
  const MeshLodResource* Lod = Mesh ? Mesh->GetLod(0) : nullptr;
  if (!Lod) return 0;
  // Zero is a valid explicit count; only a negative one leads to the byte calculation. There 600
  // bytes give 300 two-byte indices, or 150 of any other size, which counts as four bytes.
  if (Lod->GetExplicitIndexCount() >= 0) return Lod->GetExplicitIndexCount();
  const MeshIndexData Data = Lod->GetIndexData();
  return int32_t(Lod->GetIndexBufferBytes() / (Data.BytesPerIndex == 2 ? 2u : 4u));
}

BoundsCalculator* RendererSettingsA::CreateBoundsCalculator() const {
  if (!Mesh) return nullptr;
  // The caller receives a newly allocated calculator and has to delete it.
  return new MeshBoundsCalculator(Mesh->GetBounds().BoxExtent);
}

EffectRenderer* (*LightRendererFactory)(const RendererSettingsD&, int32_t, EmitterRuntime&) = nullptr;
EffectRenderer* (*MeshRendererFactory)(const RendererSettingsA&, int32_t, EmitterRuntime&) = nullptr;

EffectRenderer* RendererSettingsD::CreateRenderer(int32_t FeatureLevel, EmitterRuntime* Runtime) const {
  return Runtime && LightRendererFactory ? LightRendererFactory(*this, FeatureLevel, *Runtime) : nullptr;
}

EffectRenderer* RendererSettingsA::CreateRenderer(int32_t FeatureLevel, EmitterRuntime* Runtime) const {
  if (!Mesh || !Runtime || !MeshRendererFactory) return nullptr;
  return MeshRendererFactory(*this, FeatureLevel, *Runtime);
}
