// Dispatcher of the palette-point-transform module.
#include "kernels/physics/palette_point_transform.h"

#include "kernels/physics/bodies/geometry_bodies.h"
#include "kernels/physics/physics_modules.h"

// Holds the level for TransformPointsByPalette alone. The first call detects it, and later calls
// only load it and switch to the matching body.
constinit SimdKernelModule PalettePointTransformModule;

void TransformPointsByPalette(Vector3* Output, int32_t Count, int32_t Reserved, const int32_t* MatrixIndices,
                              const Matrix44* Palette, const Vector3* Input) {
  SIMD_DISPATCH(PalettePointTransformModule, TransformPointsByPalette, Output, Count, Reserved, MatrixIndices,
                Palette, Input);
}
