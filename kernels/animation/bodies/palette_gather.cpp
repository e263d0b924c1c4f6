// Palette gather body, built once per processor level: each entry's matrix
// is transposed in registers and its first three rows stored.
#include "kernels/animation/bodies/animation_bodies.h"
#include "kernels/physics/simd_lanes.h"

namespace SIMD_LEVEL_NAMESPACE {

void GatherPaletteMatrices3x4(Matrix3x4* Output, const Matrix44* Source, const uint16_t* Indices, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    const float* M = &Source[Indices[i]].M[0][0];
    __m128 R0 = _mm_loadu_ps(M), R1 = _mm_loadu_ps(M + 4), R2 = _mm_loadu_ps(M + 8), R3 = _mm_loadu_ps(M + 12);
    _MM_TRANSPOSE4_PS(R0, R1, R2, R3);
    float* Out = &Output[i].M[0][0];
    _mm_storeu_ps(Out, R0);
    _mm_storeu_ps(Out + 4, R1);
    _mm_storeu_ps(Out + 8, R2);
  }
}

}  // namespace SIMD_LEVEL_NAMESPACE
