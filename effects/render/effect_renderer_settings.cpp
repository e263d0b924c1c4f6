/*
 * Registers two renderer settings classes for reflection, gives their attribute bindings default
 * values and creates the renderers that use them. An object gets its defaults in PostInitialize
 * when the effects module is loaded; otherwise a weak reference to it waits in its class's pending
 * list until BindPendingDefaults runs. Loading restores bindings through the base Serialize and
 * then drops layout caches that may no longer fit. Settings C also keeps two binding objects of
 * its own and stores its grid items by hand.
 */
#include "effects/render/effect_renderer_settings.h"

#include <new>

#include "effects/render/effect_renderer.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/renderer_settings.h"
#include "effects/runtime/variable_reflection.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/io/archive.h"
#include "host/objects/field_declarations.h"
#include "host/objects/math_reflection.h"
#include "host/startup/modules.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(EffectRendererSettingsB, u"/Script/Effects", 0,
    REFLECTED_FIELD(FacingMode)
    REFLECTED_FIELD(TilingDistance0)
    REFLECTED_FIELD(Scale0)
    REFLECTED_FIELD(Offset0)
    REFLECTED_FIELD(KeySpan0)
    REFLECTED_FIELD(TilingDistance1)
    REFLECTED_FIELD(Scale1)
    REFLECTED_FIELD(Offset1)
    REFLECTED_FIELD(KeySpan1)
    REFLECTED_FIELD(DrawOrder)
    REFLECTED_FIELD(CurveTension)
    REFLECTED_FIELD(TessellationMode)
    REFLECTED_FIELD(MaxTessellation)
    REFLECTED_FIELD(ConstantTessellation)
    REFLECTED_FIELD(TessellationAngle)
    REFLECTED_FIELD(ScreenSpaceTessellation)
    REFLECTED_FIELD(Bindings))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(EffectRendererSettingsC, u"/Script/Effects", 0,
    REFLECTED_FIELD(ModeByteA)
    REFLECTED_FIELD(ModeByteB)
    REFLECTED_FIELD(Pivot)
    REFLECTED_FIELD(ModeByteC)
    REFLECTED_FIELD(GridSize)
    REFLECTED_FIELD(SettingsFlags)
    REFLECTED_FIELD(FadeNear)
    REFLECTED_FIELD(FadeFar)
    REFLECTED_FIELD(Bindings)
    REFLECTED_FIELD_FLAGS(BindingObjectA, FieldFlagTransient)
    REFLECTED_FIELD_FLAGS(BindingObjectB, FieldFlagTransient))

DynArray<WeakObjectReference> PendingDefaultBindingsB;
DynArray<WeakObjectReference> PendingDefaultBindingsC;

// The position in this list is the binding's index and the value is the index into
// WellKnownAttributes: Bindings[0] is built from entry 44 and Bindings[13] from entry 56.
// Reordering the values rebinds the renderer's inputs.
const int32_t RendererBDefaultAttributes[EffectRendererSettingsB::BindingCount] = {44, 46, 45, 48, 69, 68, 70,
                                                                                  67, 71, 62, 53, 54, 55, 56};
// Same scheme as for settings B; the last two bindings, 15 and 16, both start from entry 48.
const int32_t RendererCDefaultAttributes[EffectRendererSettingsC::BindingCount] = {44, 46, 45, 47, 49, 50, 51, 52, 53,
                                                                                  54, 55, 56, 61, 60, 62, 48, 48};

namespace {

// Data stored before this version has no sort mode of its own.
constexpr int32_t SortModeVersion = 52;
constexpr uint8_t LegacySortMode = 2;
// The names of settings C's binding objects inside it.
constexpr const char16_t* BindingObjectAName = u"BindingObjectA";
constexpr const char16_t* BindingObjectBName = u"BindingObjectB";

// Only the first binding is tested, so the defaults are applied to the whole array or not at all.
// Taking both arrays by reference with the same N makes a default list of the wrong length a
// compile error.
template <int32_t N>
void SetBindingsFromDefaults(RendererAttributeBinding (&Bindings)[N], const int32_t (&Defaults)[N]) {
  // A binding that already names an attribute means the object carries its
  // own (loaded) bindings.
  if (!Bindings[0].Bound.Name.IsNone()) return;
  for (int32_t I = 0; I < N; ++I) {
    VariableTriple Built;
    VariableTriple::BuildForAttribute(Built, WellKnownAttributes[Defaults[I]]);
    VariableTriple::Assign(Bindings[I], Built);
  }
}

bool EffectsModuleLoaded() { return GetModuleRegistry().IsLoaded(EffectsRuntimeModuleName); }

template <typename Settings>
void PostInitializeSettings(Settings& Object, DynArray<WeakObjectReference>& Pending) {
  // The class default object is not queued, because BindDefaultsOfClassAndPending reaches it
  // through the class.
  if (Object.GetFlags() & ObjectFlagClassDefault) return;
  if (EffectsModuleLoaded()) {
    Object.SetDefaultBindings();
    return;
  }
  // The weak reference does not keep a waiting object alive; one destroyed in the meantime is
  // skipped when the list is walked.
  Pending.Add(WeakObjectReference(&Object));
}

template <typename Settings>
void BindDefaultsOfClassAndPending(const DynArray<WeakObjectReference>& Pending) {
  if (ReflectedObject* Default = Settings::StaticClass()->GetDefaultObject(true)) {
    static_cast<Settings*>(Default)->SetDefaultBindings();
  }
  // The cast relies on each list holding objects of its own class only, which
  // PostInitializeSettings ensures by pairing class and list. Entries stay after the walk; a
  // second pass leaves objects whose first binding is already named untouched.
  for (const WeakObjectReference& Entry : Pending) {
    if (ReflectedObject* Alive = Entry.Get()) static_cast<Settings*>(Alive)->SetDefaultBindings();
  }
}

// A loaded variable may carry another type than the one its layout caches
// were computed for: they are computed again on first use.
template <int32_t N>
void ForgetLayoutCaches(RendererAttributeBinding (&Bindings)[N]) {
  for (RendererAttributeBinding& Binding : Bindings) {
    for (VmVariable* Variable : {&Binding.Bound, &Binding.DataSet, &Binding.Default}) {
      // -1 marks a cache as not computed. Both values are reset for all three variables of a
      // binding, as each variable has its own type.
      Variable->CachedAlignedSize = -1;
      Variable->CachedAlignment = -1;
    }
  }
}

// Owner's binding object: Current when it lies inside Owner; otherwise a
// new one from Make, which takes the state of Current (the object a state
// copy pointed it at) when there is one.
RendererBindingObject* OwnBindingObject(EffectRendererSettingsC& Owner, RendererBindingObject* Current,
                                        RendererBindingObject* (EffectRendererSettingsC::*Make)()) {
  if (Current && Current->GetOuter() == &Owner) return Current;
  // The makers are virtual, and a call through a member pointer still reaches an override.
  RendererBindingObject* Made = (Owner.*Make)();
  // Without this copy a duplicate would lose the state of its source's binding object. If nothing
  // could be made, the result is null rather than Current, so Owner never keeps another object's
  // binding object.
  if (Made && Current) Made->CopyBindingsFrom(*Current);
  return Made;
}

}  // namespace

// BindingList receives the addresses of this object's own array elements, in index order, so they
// hold only while this object stays where it is.
EffectRendererSettingsB::EffectRendererSettingsB() {
  for (RendererAttributeBinding& Binding : Bindings) BindingList.Add(&Binding);
}

void EffectRendererSettingsB::PostInitialize() {
  RendererSettings::PostInitialize();
  PostInitializeSettings(*this, PendingDefaultBindingsB);
}

void EffectRendererSettingsB::Serialize(Archive& Ar) {
  RendererSettings::Serialize(Ar);
  // Must follow the base call, which reads the stored bindings.
  if (Ar.IsLoading()) ForgetLayoutCaches(Bindings);
}

void EffectRendererSettingsB::SetDefaultBindings() { SetBindingsFromDefaults(Bindings, RendererBDefaultAttributes); }

void EffectRendererSettingsB::BindPendingDefaults() {
  BindDefaultsOfClassAndPending<EffectRendererSettingsB>(PendingDefaultBindingsB);
}

// The caller owns the result; the scene proxy deletes it in ReleaseAndDelete. A null runtime or a
// failed allocation gives null, which the proxy keeps as an empty slot.
EffectRenderer* EffectRendererSettingsB::CreateRenderer(int32_t Argument, EmitterRuntime* Runtime) const {
  if (!Runtime) return nullptr;
  auto* Made = new (std::nothrow) EffectRendererB(Argument, *this, *Runtime);
  if (Made) Made->Initialize(*this, *Runtime);
  return Made;
}

EffectRendererSettingsC::EffectRendererSettingsC() {
  for (RendererAttributeBinding& Binding : Bindings) BindingList.Add(&Binding);
}

void EffectRendererSettingsC::PostInitialize() {
  RendererSettings::PostInitialize();
  // In a duplicate the pointer still names the source's binding object, whose outer is the source,
  // so a new one is made here. An object that already has its own keeps it.
  BindingObjectA = OwnBindingObject(*this, BindingObjectA, &EffectRendererSettingsC::CreateBindingObjectA);
  BindingObjectB = OwnBindingObject(*this, BindingObjectB, &EffectRendererSettingsC::CreateBindingObjectB);
  PostInitializeSettings(*this, PendingDefaultBindingsC);
}

void EffectRendererSettingsC::ReportReferences(ReferenceCollector& Collector) {
  RendererSettings::ReportReferences(Collector);
  Collector.AddReference(BindingObjectA, this);
  Collector.AddReference(BindingObjectB, this);
}

RendererBindingObject* EffectRendererSettingsC::CreateBindingObjectA() {
  // Passing this as the outer is what lets OwnBindingObject recognise the result as belonging to
  // this object.
  return ConstructObject<RendererBindingObjectA>(this, BindingObjectAName);
}

RendererBindingObject* EffectRendererSettingsC::CreateBindingObjectB() {
  return ConstructObject<RendererBindingObjectB>(this, BindingObjectBName);
}

void EffectRendererSettingsC::SetDefaultBindings() { SetBindingsFromDefaults(Bindings, RendererCDefaultAttributes); }

void EffectRendererSettingsC::BindPendingDefaults() {
  BindDefaultsOfClassAndPending<EffectRendererSettingsC>(PendingDefaultBindingsC);
}

EffectRenderer* EffectRendererSettingsC::CreateRenderer(int32_t Argument, EmitterRuntime* Runtime) const {
  if (!Runtime) return nullptr;
  auto* Made = new (std::nothrow) EffectRendererC(Argument, *this, *Runtime);
  if (Made) Made->Initialize(*this, *Runtime);
  return Made;
}

void EffectRendererSettingsC::Serialize(Archive& Ar) {
  Ar.DeclareFormatVersion(EffectsFormatVersion);
  // Set before the reflected fields are read, so that a stored ModeByteC can still replace it.
  // Data of version 51 starts from 2, data of version 52 keeps the current value.
  if (Ar.IsLoading() && Ar.GetFormatVersion(EffectsFormatVersion) < SortModeVersion) ModeByteC = LegacySortMode;
  RendererSettings::Serialize(Ar);
  if (Ar.IsLoading()) ForgetLayoutCaches(Bindings);
  // After an error the archive's position can't be relied on, so GridItems is left alone.
  if (Ar.HasError()) return;
  if (Ar.GetTargetPlatform() || Ar.IsLoading()) {
    // GridItems is not among the reflected fields, so it is stored here, after them. Each item is
    // x then y; changing that order breaks existing data.
    SerializeArray(Ar, GridItems, int64_t(sizeof(Vector2)), [](Archive& Inner, Vector2& Item) {
      Inner.SerializeFloat(Item.x);
      Inner.SerializeFloat(Item.y);
    });
  }
}
