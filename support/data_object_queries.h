#pragma once
// Script-facing queries over the data-object classes: the named texts
// attached to an object, the placeable that owns a component, the root
// components of placeables of given classes, class-tested casts and a fixed
// identifier text. Every operation takes plain object pointers, accepts null
// and answers null or an empty result instead of failing.
//
// The host classes the casts and root getters name: C1 Component, C2
// Material, C3 Texture2D, C4 EngineObject, C5 VolumeTexture; H1
// LightComponent, H2 SampledMeshComponent, H3 SplineComponent (the classes
// the data classes tie their default objects to); P1 any PlaceableObject,
// P2 DataPlaceableB, P3 DataPlaceableC.
#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/text/names.h"
#include "host/objects/objects.h"
#include "support/data_objects.h"

class SceneComponent;

// The object's NamedTextData (for a placeable: its root component's), or
// null.
NamedTextData* FindNamedTextData(ReflectedObject* Object);
// Replaces both outputs with the entries whose text contains Filter (letter
// case ignored; an empty filter takes every entry), in slot order.
void FindNamedTextsContaining(ReflectedObject* Object, const String& Filter, DynArray<InternedName>& OutNames,
                              DynArray<String>& OutTexts);
// The text stored under Name, or an empty text.
String GetNamedText(ReflectedObject* Object, InternedName Name);
// The module's 55-character identifier.
String GetFixedIdentifierText();
inline constexpr const char* FixedIdentifierNarrowText = "support.data-objects/identifier:7f3a9c21-0d4e-4b6a-9e51";

// The owner of a scene component, the object itself for a placeable, else
// null.
PlaceableObject* GetOwningPlaceable(ReflectedObject* Object);

SceneComponent* GetDataPlaceableARoot(ReflectedObject* Object);
SceneComponent* GetHostPlaceableRootA(ReflectedObject* Object);
SceneComponent* GetHostPlaceableRootB(ReflectedObject* Object);
SceneComponent* GetHostPlaceableRootC(ReflectedObject* Object);

ReflectedObject* CastToHostClassC1(ReflectedObject* Object);
ReflectedObject* CastToHostClassC2(ReflectedObject* Object);
ReflectedObject* CastToHostClassC3(ReflectedObject* Object);
ReflectedObject* CastToH1(ReflectedObject* Object);
ReflectedObject* CastToSceneComponent(ReflectedObject* Object);
ReflectedObject* CastToH2(ReflectedObject* Object);
ReflectedObject* CastToH3(ReflectedObject* Object);
ReflectedObject* CastToHostClassC4(ReflectedObject* Object);
ReflectedObject* CastToHostClassC5(ReflectedObject* Object);

// Hands a command to Object's own handler (ReflectedObject::
// ForwardedOperation) and answers what it answers; false for null.
bool ForwardToObjectOperation(ReflectedObject* Object, const char16_t* Command, String& Output,
                              ReflectedObject* Caller);
