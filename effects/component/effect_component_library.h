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

class EffectComponentLibrary {
 public:
  // The provider of class Class that Component's overrides hold under
  // ParameterName (text made a name, added when new), or null: a null
  // component, a name the overrides lack, a slot past the provider list, no
  // provider there or one of another class.
  static FunctionProvider* FindOverrideProvider(EffectComponent* Component, const String& ParameterName,
                                                const ReflectedClass* Class);
  // A texture for a 2-D texture provider: any object, kept and pushed.
  static void SetProviderSourceD(EffectComponent* Component, const String& ParameterName, ReflectedObject* Texture);
  // A texture for a volume-texture provider (the provider ignores null).
  static void SetProviderSourceE(EffectComponent* Component, const String& ParameterName, ReflectedObject* Texture);
};
