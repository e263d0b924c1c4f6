#pragma once
// Script functions that hand a source to one function provider held in an
// effect component's overrides: the provider is found by parameter name and
// its own class, and a provider of another class (or none) changes nothing.
//
// Main thread only.
#include "host/objects/objects.h"
#include "core/containers/string.h"

class EffectComponent;
class FunctionProvider;
class MeshRecord;
class SceneComponent;

class EffectComponentLibrary {
 public:
  // The provider of class Class that Component's overrides hold under
  // ParameterName (text made a name, added when new), or null: a null
  // component, a name the overrides lack, a slot past the provider list, no
  // provider there or one of another class.
  static FunctionProvider* FindOverrideProvider(EffectComponent* Component, const String& ParameterName,
                                                const ReflectedClass* Class);
  // A component for a skeletal mesh provider to sample (with its owner as
  // the sampled scene object); the provider's instances rebuild.
  static void SetProviderSourceA(EffectComponent* Component, const String& ParameterName, SceneComponent* Source);
  // A mesh for a mesh-level provider, in place of any source component; the
  // provider's instances rebuild.
  static void SetProviderSourceB(EffectComponent* Component, const String& ParameterName, MeshRecord* Mesh);
  // A component for a mesh-level provider to take its mesh from (with its
  // owner), in place of any mesh; the provider's instances rebuild.
  static void SetProviderSourceC(EffectComponent* Component, const String& ParameterName, SceneComponent* Source);
  // A texture for a 2-D texture provider: any object, kept and pushed.
  static void SetProviderSourceD(EffectComponent* Component, const String& ParameterName, ReflectedObject* Texture);
  // A texture for a volume-texture provider (the provider ignores null).
  static void SetProviderSourceE(EffectComponent* Component, const String& ParameterName, ReflectedObject* Texture);
};
