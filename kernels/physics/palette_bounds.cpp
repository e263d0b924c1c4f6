// Dispatcher of the palette-bounds module.
#include "kernels/physics/palette_bounds.h"

#include "kernels/physics/bodies/geometry_bodies.h"
#include "kernels/physics/physics_modules.h"

// Starts at -1 before any dynamic initialisation. This level is separate from the point-transform
// module's, although both include geometry_bodies.h, so pinning one leaves the other alone.
constinit SimdKernelModule PaletteBoundsModule;

void MergeBoxesUnderPaletteBounds(const int32_t* BoxKeys, const int32_t* MatrixIndices, const Matrix44* Palette,
                                  const BoundsRecord* Boxes, const Matrix44* World, BoundsRecord* Bounds,
                                  int32_t Count) {
  SIMD_DISPATCH(PaletteBoundsModule, MergeBoxesUnderPaletteBounds, BoxKeys, MatrixIndices, Palette, Boxes, World,
                Bounds, Count);
}
