// Dispatchers of the palette gather module (one cached level for the module).
#include "kernels/animation/palette_gather.h"

#include "kernels/animation/animation_modules.h"
#include "kernels/animation/bodies/animation_bodies.h"

constinit SimdKernelModule PaletteGatherModule;

void GatherPaletteMatrices3x4(Matrix3x4* Output, const Matrix44* Source, const uint16_t* Indices, int32_t Count) {
  SIMD_DISPATCH(PaletteGatherModule, GatherPaletteMatrices3x4, Output, Source, Indices, Count);
}
