/*
 * Stores a light's two colours; each setter replaces its own colour and then invalidates the
 * render data so that the change can be drawn.
 */
#include "host/world/light_component.h"

#include "core/math/color_math.h"

DEFINE_REFLECTED_STRUCT_NAMED(LightComponent::ColorParameters, u"LightColorParameters",
    REFLECTED_PARAMETER(NewColor, 0, nullptr))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(LightComponent, u"/Script/Engine", 0,
    REFLECTED_FIELD(LightColor)
    REFLECTED_FIELD(ViewColor)
    REFLECTED_FUNCTION(SetLightColor, LightComponent::ColorParameters)
    REFLECTED_FUNCTION(SetViewColor, LightComponent::ColorParameters))

void LightComponent::SetLightColor(ColorParameters& P) {
  LightColor = P.NewColor;
  InvalidateRenderData();
}

void LightComponent::SetViewColor(ColorParameters& P) {
  // Eight bits a channel cannot hold every value, so GetViewColor may return slightly different
  // numbers from those given here.
  ViewColor = LinearColorToColor8(P.NewColor, true);
  InvalidateRenderData();
}

LinearColor LightComponent::GetViewColor() const { return Color8ToLinearColor(ViewColor); }
