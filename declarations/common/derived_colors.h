#pragma once
// The palette the derived colour constants share: two sets of four factors
// and five base colours, constant data in that storage order. A plain
// constant is a base colour packed with the sRGB encoding; a scaled one is
// its base colour in the adjustment space, scaled component by component by
// one factor set, turned back and packed the same way.
#include <cstdint>

#include "core/math/math_types.h"

struct DerivedColorPalette {
  float FactorsA[4];
  float FactorsB[4];
  LinearColor Bases[5];
};
extern const DerivedColorPalette DerivedColors;

// One derived constant: Base indexes Bases, Factors is null (plain) or one
// of the palette's factor sets.
struct DerivedColorDeclaration {
  Color8* Out;
  int32_t Base;
  const float* Factors;
};
void DeclareDerivedColor(const DerivedColorDeclaration& Declaration);
