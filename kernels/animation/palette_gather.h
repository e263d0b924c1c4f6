#pragma once
// Palette gather module.
#include <cstdint>

#include "core/math/math_types.h"

// The compact skinning matrix: three rows of four floats.
struct Matrix3x4 {
  float M[3][4];
};
static_assert(sizeof(Matrix3x4) == 48);

// Output[i] (three rows of four floats, 48 bytes) = the transpose of the
// upper 4x3 of Source[Indices[i]]: row c = (M[0][c], M[1][c], M[2][c],
// M[3][c]). No alignment required; indices are trusted. Count <= 0 writes
// nothing.
void GatherPaletteMatrices3x4(Matrix3x4* Output, const Matrix44* Source, const uint16_t* Indices, int32_t Count);
