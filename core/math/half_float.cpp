#include "core/math/half_float.h"

#include <cpuid.h>
#include <immintrin.h>

// Built with the loop vectoriser on (see CMakeLists.txt): HalfToFloat has
// no branches, so its loop runs a few lanes at a time; FloatToHalf keeps
// its branches (one call at a time they are the faster form) and its array
// form leans on F16C instead. Each function exists for the baseline and for
// AVX2 (with F16C for the float-to-half direction); a processor test made
// once picks the copy the processor runs. Every copy gives the scalar
// functions' results, value for value.

namespace {

void HalvesToFloatsBaseline(const uint16_t* In, float* Out, size_t Count) {
  for (size_t I = 0; I < Count; ++I) Out[I] = HalfToFloat(In[I]);
}

// The same loop, eight lanes at a time.
__attribute__((target("avx2"))) void HalvesToFloatsAvx2(const uint16_t* In, float* Out, size_t Count) {
  for (size_t I = 0; I < Count; ++I) Out[I] = HalfToFloat(In[I]);
}

void FloatsToHalvesBaseline(const float* In, uint16_t* Out, size_t Count) {
  for (size_t I = 0; I < Count; ++I) Out[I] = FloatToHalf(In[I]);
}

// The processor's conversion, rounding towards zero, is FloatToHalf for
// every float but two kinds: magnitudes whose half is subnormal (FloatToHalf
// rounds those on the first dropped bit) and infinities and NaNs (+-65504
// here). A group of eight that holds one of them is converted by the scalar
// rule instead.
__attribute__((target("avx2,f16c"))) void FloatsToHalvesF16c(const float* In, uint16_t* Out, size_t Count) {
  const __m256i ExponentBits = _mm256_set1_epi32(0x7F800000);
  const __m256i FirstNormal = _mm256_set1_epi32(113 << 23);
  const __m256i LastZero = _mm256_set1_epi32(101 << 23);
  size_t I = 0;
  for (; I + 8 <= Count; I += 8) {
    const __m256 Values = _mm256_loadu_ps(In + I);
    const __m256i Exponents = _mm256_and_si256(_mm256_castps_si256(Values), ExponentBits);
    const __m256i Subnormal =
        _mm256_and_si256(_mm256_cmpgt_epi32(FirstNormal, Exponents), _mm256_cmpgt_epi32(Exponents, LastZero));
    const __m256i Special = _mm256_or_si256(Subnormal, _mm256_cmpeq_epi32(Exponents, ExponentBits));
    if (_mm256_testz_si256(Special, Special)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + I), _mm256_cvtps_ph(Values, _MM_FROUND_TO_ZERO));
    } else {
      for (size_t K = I; K < I + 8; ++K) Out[K] = FloatToHalf(In[K]);
    }
  }
  for (; I < Count; ++I) Out[I] = FloatToHalf(In[I]);
}

// AVX2 as the compiler's processor test reports it, F16C from bit 29 of
// ECX of identification leaf 1 (not every compiler's test knows it).
bool HasAvx2AndF16c() {
  unsigned A = 0, B = 0, C = 0, D = 0;
  if (!__get_cpuid(1, &A, &B, &C, &D)) return false;
  __builtin_cpu_init();  // this may run before the runtime's own set-up
  return (C & (1u << 29)) != 0 && __builtin_cpu_supports("avx2");
}

const bool ProcessorHasAvx2AndF16c = HasAvx2AndF16c();

}  // namespace

void HalvesToFloats(const uint16_t* In, float* Out, size_t Count) {
  if (ProcessorHasAvx2AndF16c) {
    HalvesToFloatsAvx2(In, Out, Count);
  } else {
    HalvesToFloatsBaseline(In, Out, Count);
  }
}

void FloatsToHalves(const float* In, uint16_t* Out, size_t Count) {
  if (ProcessorHasAvx2AndF16c) {
    FloatsToHalvesF16c(In, Out, Count);
  } else {
    FloatsToHalvesBaseline(In, Out, Count);
  }
}
