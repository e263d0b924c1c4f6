#pragma once
// The scene component that owns an effect instance, as far as the instance
// and its emitters read it: its effect asset and its override parameters.
#include <cstdint>

#include "effects/runtime/override_parameter_store.h"

class EffectAsset;
class EffectInstance;
class PlaceableObject;

class EffectComponent {
 public:
  virtual ~EffectComponent() = default;
  virtual EffectAsset* GetEffectAsset() const { return Asset; }

  EffectAsset* Asset = nullptr;
  OverrideParameterStore OverrideParameters;
  EffectInstance* Instance = nullptr;
  uint8_t TickGroup = 0;  // the component's own tick group, for instances that tick in it
  // The entity that owns the component (null: none); providers look among
  // its components for the objects they sample.
  PlaceableObject* Owner = nullptr;
};
