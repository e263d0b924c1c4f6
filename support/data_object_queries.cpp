/*
 * Answers questions about an object by testing its class first and only then reaching for its
 * data. The text queries go through FindNamedTextData, and the root getters share RootOfClass and
 * differ just in the classes they pass to it. No state is kept between calls, and a null object or
 * one of the wrong class ends in a null, false or empty answer.
 */
#include "support/data_object_queries.h"

#include <string_view>

#include "host/world/engine_object.h"
#include "host/world/light_component.h"
#include "host/render/material.h"
#include "host/world/sampled_mesh.h"
#include "host/world/scene_component.h"
#include "host/world/spline_component.h"
#include "host/text/text.h"
#include "host/render/texture.h"
#include "host/world/world.h"

// Checked at compile time; the count leaves out the terminating zero.
static_assert(std::string_view(FixedIdentifierNarrowText).size() == 55);

namespace {

// Object, or its owner when it is a component of ComponentBase; then the
// root component when that object is of PlaceableClass.
SceneComponent* RootOfClass(ReflectedObject* Object, const ReflectedClass* ComponentBase,
                            const ReflectedClass* PlaceableClass) {
  if (!Object) return nullptr;
  // The unchecked cast is valid only while every ComponentBase passed in is Component or a class
  // derived from it. A component without an owner becomes null here and is caught by the next
  // test.
  if (Object->IsA(ComponentBase)) Object = static_cast<Component*>(Object)->GetOwner();
  if (!Object || !Object->IsA(PlaceableClass)) return nullptr;
  return static_cast<PlaceableObject*>(Object)->GetRootComponent();
}

}  // namespace

NamedTextData* FindNamedTextData(ReflectedObject* Object) {
  if (!Object) return nullptr;
  // For a placeable only the root component is searched, so texts attached to its other components
  // are not found this way.
  if (auto* Placeable = CastObject<PlaceableObject>(Object)) Object = Placeable->GetRootComponent();
  AttachedDataInterface* Interface = GetAttachedDataInterface(Object);
  if (!Interface) return nullptr;
  return CastObject<NamedTextData>(Interface->FindData(NamedTextData::StaticClass()));
}

void FindNamedTextsContaining(ReflectedObject* Object, const String& Filter, DynArray<InternedName>& OutNames,
                              DynArray<String>& OutTexts) {
  // Cleared before the lookup, so an object without named texts leaves both lists empty rather
  // than holding an earlier result.
  OutNames.Reset();
  OutTexts.Reset();
  const NamedTextData* Data = FindNamedTextData(Object);
  if (!Data) return;
  for (const auto& Pair : Data->Texts) {
    // Find gives a position, and 0 is a match at the very start, hence the test for >= 0. Name and
    // text are added together, so equal indices in the two lists belong together.
    if (Filter.IsEmpty() || Pair.Value.Find(Filter, SearchCase::IgnoreCase) >= 0) {
      OutNames.Add(Pair.Key);
      OutTexts.Add(Pair.Value);
    }
  }
}

// A missing name and a stored empty text give the same answer.
String GetNamedText(ReflectedObject* Object, InternedName Name) {
  const NamedTextData* Data = FindNamedTextData(Object);
  const String* Found = Data ? Data->Texts.Find(Name) : nullptr;
  return Found ? *Found : String();
}

String GetFixedIdentifierText() {
  const WideConversionBuffer Wide(FixedIdentifierNarrowText);
  return String(Wide.GetData(), Wide.GetLength());
}

// A component that is not a scene component gives null here, whereas GetHostPlaceableRootA accepts
// it and goes on to its owner.
PlaceableObject* GetOwningPlaceable(ReflectedObject* Object) {
  if (auto* Scene = CastObject<SceneComponent>(Object)) return Scene->GetOwner();
  return CastObject<PlaceableObject>(Object);
}

// Only scene components are traded for their owner here; the other three getters do so for every
// Component.
SceneComponent* GetDataPlaceableARoot(ReflectedObject* Object) {
  return RootOfClass(Object, SceneComponent::StaticClass(), DataPlaceableA::StaticClass());
}
SceneComponent* GetHostPlaceableRootA(ReflectedObject* Object) {
  return RootOfClass(Object, Component::StaticClass(), PlaceableObject::StaticClass());
}
SceneComponent* GetHostPlaceableRootB(ReflectedObject* Object) {
  return RootOfClass(Object, Component::StaticClass(), DataPlaceableB::StaticClass());
}
SceneComponent* GetHostPlaceableRootC(ReflectedObject* Object) {
  return RootOfClass(Object, Component::StaticClass(), DataPlaceableC::StaticClass());
}

// These casts return the same object, typed as ReflectedObject, or null when the class does not
// match.
ReflectedObject* CastToHostClassC1(ReflectedObject* Object) { return CastObject<Component>(Object); }
ReflectedObject* CastToHostClassC2(ReflectedObject* Object) { return CastObject<Material>(Object); }
ReflectedObject* CastToHostClassC3(ReflectedObject* Object) { return CastObject<Texture2D>(Object); }
ReflectedObject* CastToH1(ReflectedObject* Object) { return CastObject<LightComponent>(Object); }
ReflectedObject* CastToSceneComponent(ReflectedObject* Object) { return CastObject<SceneComponent>(Object); }
ReflectedObject* CastToH2(ReflectedObject* Object) { return CastObject<SampledMeshComponent>(Object); }
ReflectedObject* CastToH3(ReflectedObject* Object) { return CastObject<SplineComponent>(Object); }
ReflectedObject* CastToHostClassC4(ReflectedObject* Object) { return CastObject<EngineObject>(Object); }
ReflectedObject* CastToHostClassC5(ReflectedObject* Object) { return CastObject<VolumeTexture>(Object); }

bool ForwardToObjectOperation(ReflectedObject* Object, const char16_t* Command, String& Output,
                              ReflectedObject* Caller) {
  // The null test comes first, so Output is left untouched when there is no object.
  return Object && Object->ForwardedOperation(Command, Output, Caller);
}
