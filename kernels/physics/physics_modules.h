#pragma once
// The kernel modules of this directory, each with its own cached processor
// level. Callers never need these: tests and benchmarks use them to pin a
// module to each body the processor can run.
#include "kernels/physics/simd_dispatch.h"

extern SimdKernelModule JointSolverModule;
extern SimdKernelModule VertexQueryModule;
extern SimdKernelModule TransformedBoxBoundsModule;
extern SimdKernelModule PaletteBoundsModule;
extern SimdKernelModule PalettePointTransformModule;
