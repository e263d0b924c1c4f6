#include "core/math/half_float.h"

#include <immintrin.h>

#include "platform/cpu_id.h"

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
__attribute__((target("avx2,f16c"))) inline void EightFloatsToHalvesF16c(const float* In, uint16_t* Out) {
  const __m256i ExponentBits = _mm256_set1_epi32(0x7F800000);
  const __m256i FirstNormal = _mm256_set1_epi32(113 << 23);
  const __m256i LastZero = _mm256_set1_epi32(101 << 23);
  const __m256 Values = _mm256_loadu_ps(In);
  const __m256i Exponents = _mm256_and_si256(_mm256_castps_si256(Values), ExponentBits);
  const __m256i Subnormal =
      _mm256_and_si256(_mm256_cmpgt_epi32(FirstNormal, Exponents), _mm256_cmpgt_epi32(Exponents, LastZero));
  const __m256i Special = _mm256_or_si256(Subnormal, _mm256_cmpeq_epi32(Exponents, ExponentBits));
  if (_mm256_testz_si256(Special, Special)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), _mm256_cvtps_ph(Values, _MM_FROUND_TO_ZERO));
  } else {
    for (size_t K = 0; K < 8; ++K) Out[K] = FloatToHalf(In[K]);
  }
}

__attribute__((target("avx2,f16c"))) void FloatsToHalvesF16c(const float* In, uint16_t* Out, size_t Count) {
  size_t I = 0;
  for (; I + 8 <= Count; I += 8) EightFloatsToHalvesF16c(In + I, Out + I);
  for (; I < Count; ++I) Out[I] = FloatToHalf(In[I]);
}

void FloatGroupsToHalvesBaseline(const uint8_t* In, size_t InStride, uint16_t* Out, size_t Groups) {
  for (size_t G = 0; G < Groups; ++G) {
    const float* Group = reinterpret_cast<const float*>(In + G * InStride);
    for (size_t K = 0; K < 8; ++K) Out[G * 8 + K] = FloatToHalf(Group[K]);
  }
}

__attribute__((target("avx2,f16c"))) void FloatGroupsToHalvesF16c(const uint8_t* In, size_t InStride,
                                                                  uint16_t* Out, size_t Groups) {
  for (size_t G = 0; G < Groups; ++G)
    EightFloatsToHalvesF16c(reinterpret_cast<const float*>(In + G * InStride), Out + G * 8);
}

// Asked once, on the first conversion of an array, so that loading the
// library runs no start-up code of its own.
bool ProcessorHasAvx2AndF16c() {
  static const bool Has = CpuRunsAvx2AndF16c();
  return Has;
}

}  // namespace

void HalvesToFloats(const uint16_t* In, float* Out, size_t Count) {
  if (ProcessorHasAvx2AndF16c()) {
    HalvesToFloatsAvx2(In, Out, Count);
  } else {
    HalvesToFloatsBaseline(In, Out, Count);
  }
}

void FloatsToHalves(const float* In, uint16_t* Out, size_t Count) {
  if (ProcessorHasAvx2AndF16c()) {
    FloatsToHalvesF16c(In, Out, Count);
  } else {
    FloatsToHalvesBaseline(In, Out, Count);
  }
}

void FloatGroupsToHalves(const float* In, size_t InStrideBytes, uint16_t* Out, size_t Groups) {
  const auto* Bytes = reinterpret_cast<const uint8_t*>(In);
  if (ProcessorHasAvx2AndF16c()) {
    FloatGroupsToHalvesF16c(Bytes, InStrideBytes, Out, Groups);
  } else {
    FloatGroupsToHalvesBaseline(Bytes, InStrideBytes, Out, Groups);
  }
}
