#pragma once
// Merges boxes placed by a matrix palette into one running world bounds
// record (dispatched, see simd_dispatch.h).
//
// Box i (0 <= i < Count) takes part when Boxes[i].IsValid != 0 and
// BoxKeys[i] != -1 (any other key, negative or not, leaves it in). A box
// that takes part is placed by O = Palette[MatrixIndices[i]] x World (row
// vectors; the palette entry's fourth column multiplies the world
// translation, the world's fourth column plays no part) and bounded as
//   c' = ((c.x O[0] + c.y O[1]) + c.z O[2]) + O[3],
//   e' = (|O[1] e.y| + |O[0] e.x|) + |O[2] e.z|,
// with c and e the local centre and half extent; its world box is
// [c' - e', e' + c'].
//
// Bounds: when at least one box took part, Min and Max grow to include every
// such box (or are replaced by their union when IsValid was 0, which then
// becomes 1; a non-zero IsValid keeps its value). When none took part the
// record is left as it is. Only bytes 0..24 of Bounds are written.
//
// Trusted, not checked: the matrix index of every box that takes part names
// a palette entry; the per-box arrays hold Count entries (28-byte stride for
// Boxes, no alignment needed). Excluded boxes' indices are never used.
#include <cstdint>

#include "core/math/math_types.h"

void MergeBoxesUnderPaletteBounds(const int32_t* BoxKeys, const int32_t* MatrixIndices, const Matrix44* Palette,
                                  const BoundsRecord* Boxes, const Matrix44* World, BoundsRecord* Bounds,
                                  int32_t Count);
