#pragma once
// Moves points by the palette matrices their indices name (dispatched, see
// simd_dispatch.h).
//
// For 0 <= i < Count, with p = Input[i] and M = Palette[MatrixIndices[i]]:
//   Output[i][c] = (p.x M[0][c] + p.y M[1][c]) + (p.z M[2][c] + M[3][c]),
// c = 0..2 (row vector on the left, implicit w = 1, no projective division;
// the fourth column is never read). Reserved is not read.
//
// Exactly Count input points, indices and output points are touched: the
// arrays need no room past Count and no alignment (a 16-byte aligned Output
// is the fast case). Input and Output may be the same array (same address).
// Trusted, not checked: every index names a palette entry.
#include <cstdint>

#include "core/math/math_types.h"

void TransformPointsByPalette(Vector3* Output, int32_t Count, int32_t Reserved, const int32_t* MatrixIndices,
                              const Matrix44* Palette, const Vector3* Input);
