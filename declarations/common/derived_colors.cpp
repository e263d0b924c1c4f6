/*
 * Packs a palette base colour into the declaration's output, either directly or after scaling it
 * in the adjustment space. Base is used as an index unchecked, so it must lie in 0 to 4.
 */
#include "declarations/common/derived_colors.h"

#include "core/math/color_math.h"

// Set A desaturates and brightens (a highlight), set B darkens (a shade);
// both keep hue and alpha.
const DerivedColorPalette DerivedColors = {
    {1.0f, 0.6f, 1.2f, 1.0f},
    {1.0f, 1.0f, 0.55f, 1.0f},
    {{0.80f, 0.30f, 0.05f, 1.0f},
     {0.10f, 0.45f, 0.85f, 1.0f},
     {0.15f, 0.65f, 0.20f, 1.0f},
     {0.70f, 0.70f, 0.70f, 1.0f},
     {0.75f, 0.10f, 0.50f, 0.75f}},
};

void DeclareDerivedColor(const DerivedColorDeclaration& Declaration) {
  const LinearColor& Base = DerivedColors.Bases[Declaration.Base];
  if (Declaration.Factors == nullptr) {
    *Declaration.Out = LinearColorToColor8(Base, true);
    return;
  }
  float Space[4];
  LinearColorToAdjustmentSpace(Base, Space);
  // With set B a third component of 0.8 becomes 0.44, while the other three are multiplied by 1.
  for (int32_t i = 0; i < 4; ++i) Space[i] *= Declaration.Factors[i];
  LinearColor Scaled;
  *Declaration.Out = LinearColorToColor8(*LinearColorFromAdjustmentSpace(Space, Scaled), true);
}
