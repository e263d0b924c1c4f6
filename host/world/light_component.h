#pragma once
// A component that lights the scene in one colour.
//
// LightColor is the linear colour the light shines in; ViewColor is the
// colour editors draw the light's icon in, kept as 8-bit sRGB values. Both
// have script-callable setters ("SetLightColor", "SetViewColor", each taking
// a linear colour) so that bindings and scripts can change them by name.
//
// Threads: the main thread only.
#include "core/math/math_types.h"
#include "host/objects/math_reflection.h"
#include "host/world/scene_component.h"

class LightComponent : public SceneComponent {
  DECLARE_REFLECTED_CLASS(LightComponent, SceneComponent)

 public:
  LightComponent() = default;

  struct ColorParameters {
    REFLECTED_STRUCT_BODY(ColorParameters)
    LinearColor NewColor{1.0f, 1.0f, 1.0f, 1.0f};
  };
  void SetLightColor(ColorParameters& P);
  // Stores the colour as 8-bit sRGB values.
  void SetViewColor(ColorParameters& P);

  LinearColor GetLightColor() const { return LightColor; }
  // The view colour decoded back to linear values.
  LinearColor GetViewColor() const;

  LinearColor LightColor{1.0f, 1.0f, 1.0f, 1.0f};
  Color8 ViewColor{255, 255, 255, 255};
};
