/*
 * Keeps the signatures of three geometry kernels in a single macro list, which is then handed to
 * the dispatch header's declaring macro, so the levels cannot drift apart in their parameters.
 */
#pragma once
// The bodies of the transformed-box-bounds, palette-bounds and
// palette-point-transform modules, one set per processor level.
#include "kernels/physics/palette_bounds.h"
#include "kernels/physics/palette_point_transform.h"
#include "kernels/physics/simd_dispatch.h"
#include "kernels/physics/transformed_box_bounds.h"

// Every line but the last ends in a backslash; a // comment inside the list would swallow the
// declarations after it.
#define GEOMETRY_BODIES                                                                                          \
  void ComputeTransformedBoxBounds(const Transform* BodyTransform, const Vector3* BoxMin, const Vector3* BoxMax,  \
                                   Vector3* OutMin, Vector3* OutMax);                                            \
  void MergeBoxesUnderPaletteBounds(const int32_t* BoxKeys, const int32_t* MatrixIndices,                        \
                                    const Matrix44* Palette, const BoundsRecord* Boxes, const Matrix44* World,   \
                                    BoundsRecord* Bounds, int32_t Count);                                        \
  void TransformPointsByPalette(Vector3* Output, int32_t Count, int32_t Reserved, const int32_t* MatrixIndices,  \
                                const Matrix44* Palette, const Vector3* Input);

// Must follow the includes, as the declarations name Transform, Matrix44 and BoundsRecord.
SIMD_DECLARE_LEVEL_BODIES(GEOMETRY_BODIES)
