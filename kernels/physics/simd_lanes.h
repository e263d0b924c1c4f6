#pragma once
// The per-level SIMD layer of the kernel bodies (physics and animation).
//
// A body source is compiled once per processor level (cmake/SimdLevels.cmake
// defines SIMD_LEVEL); this header then provides, inside the level's own
// namespace SIMD_LEVEL_NAMESPACE:
//   - Floats / Ints / Mask: kLanes lanes (4 at levels 0 and 1, 8 above), with
//     arithmetic, comparisons, selects, gathers and the packed-Vector3
//     transposes that the array kernels use;
//   - Float4: one 4-float group for the kernels that work on one record;
//   - MulAdd and friends, which fuse at levels 3 and 5 only (the build
//     forbids the compiler to fuse on its own), and the reciprocal and
//     reciprocal-square-root estimates of the level (AVX-512's more precise
//     ones at level 5).
// Everything here is inline and lives in the level's namespace, so a body
// and all its helpers of one level never mix with another level's.
#include <immintrin.h>

#include <cstdint>

#ifndef SIMD_LEVEL
#error "simd_lanes.h belongs to kernel bodies, which the build compiles once per processor level"
#endif

#if SIMD_LEVEL == 0
#define SIMD_LEVEL_NAMESPACE simd_sse2
#if defined(__SSE3__) || defined(__AVX__)
#error "the level-0 body must be built for SSE2 only"
#endif
#elif SIMD_LEVEL == 1
#define SIMD_LEVEL_NAMESPACE simd_sse41
#if !defined(__SSE4_1__) || defined(__AVX__)
#error "the level-1 body must be built for SSE4.1"
#endif
#elif SIMD_LEVEL == 2
#define SIMD_LEVEL_NAMESPACE simd_avx
#if !defined(__AVX__) || defined(__AVX2__) || defined(__FMA__)
#error "the level-2 body must be built for AVX"
#endif
#elif SIMD_LEVEL == 3
#define SIMD_LEVEL_NAMESPACE simd_avx2
#if !defined(__AVX2__) || !defined(__FMA__) || defined(__AVX512F__)
#error "the level-3 body must be built for AVX2 with FMA"
#endif
#elif SIMD_LEVEL == 5
#define SIMD_LEVEL_NAMESPACE simd_avx512
#if !defined(__AVX512F__) || !defined(__AVX512DQ__) || !defined(__AVX512CD__) || \
    !defined(__AVX512BW__) || !defined(__AVX512VL__) || !defined(__FMA__)
#error "the level-5 body must be built for AVX-512 F/DQ/CD/BW/VL"
#endif
#else
#error "SIMD_LEVEL must be 0, 1, 2, 3 or 5"
#endif

namespace SIMD_LEVEL_NAMESPACE {

inline constexpr int32_t kSimdLevel = SIMD_LEVEL;
inline constexpr bool kFusedMultiplyAdd = SIMD_LEVEL == 3 || SIMD_LEVEL == 5;
inline constexpr int32_t kLanes = SIMD_LEVEL >= 2 ? 8 : 4;

// ---------------------------------------------------------------------------
// Scalars

inline float ScalarMulAdd(float A, float B, float C) {
#if SIMD_LEVEL == 3 || SIMD_LEVEL == 5
  return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(A), _mm_set_ss(B), _mm_set_ss(C)));
#else
  return A * B + C;
#endif
}

// C - A*B.
inline float ScalarNegMulAdd(float A, float B, float C) {
#if SIMD_LEVEL == 3 || SIMD_LEVEL == 5
  return _mm_cvtss_f32(_mm_fnmadd_ss(_mm_set_ss(A), _mm_set_ss(B), _mm_set_ss(C)));
#else
  return C - A * B;
#endif
}

inline float ScalarRsqrtEstimate(float X) {
#if SIMD_LEVEL == 5
  return _mm_cvtss_f32(_mm_rsqrt14_ss(_mm_setzero_ps(), _mm_set_ss(X)));
#else
  return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(X)));
#endif
}

// Two packed floats into the low half of a group (upper half zero); any
// 4-byte alignment.
inline __m128 LoadTwoFloats(const float* Source) {
  return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(Source)));
}

// ---------------------------------------------------------------------------
// Lanes

#if SIMD_LEVEL >= 2
using FloatRegister = __m256;
using IntRegister = __m256i;
#else
using FloatRegister = __m128;
using IntRegister = __m128i;
#endif
#if SIMD_LEVEL == 5
using MaskRegister = __mmask8;
#else
using MaskRegister = FloatRegister;
#endif

struct Floats {
  FloatRegister v;
};
struct Ints {
  IntRegister v;
};
// One flag per lane.
struct Mask {
  MaskRegister m;
};

inline Floats Broadcast(float X) {
#if SIMD_LEVEL >= 2
  return {_mm256_set1_ps(X)};
#else
  return {_mm_set1_ps(X)};
#endif
}

inline Floats ZeroFloats() {
#if SIMD_LEVEL >= 2
  return {_mm256_setzero_ps()};
#else
  return {_mm_setzero_ps()};
#endif
}

// kLanes floats, no alignment needed.
inline Floats LoadFloats(const float* Source) {
#if SIMD_LEVEL >= 2
  return {_mm256_loadu_ps(Source)};
#else
  return {_mm_loadu_ps(Source)};
#endif
}

inline void StoreFloats(float* Destination, Floats A) {
#if SIMD_LEVEL >= 2
  _mm256_storeu_ps(Destination, A.v);
#else
  _mm_storeu_ps(Destination, A.v);
#endif
}

#if SIMD_LEVEL >= 2
inline Floats operator+(Floats A, Floats B) { return {_mm256_add_ps(A.v, B.v)}; }
inline Floats operator-(Floats A, Floats B) { return {_mm256_sub_ps(A.v, B.v)}; }
inline Floats operator*(Floats A, Floats B) { return {_mm256_mul_ps(A.v, B.v)}; }
inline Floats operator/(Floats A, Floats B) { return {_mm256_div_ps(A.v, B.v)}; }
// Lane-wise minimum and maximum; when a lane of either is NaN, B's lane wins.
inline Floats Min(Floats A, Floats B) { return {_mm256_min_ps(A.v, B.v)}; }
inline Floats Max(Floats A, Floats B) { return {_mm256_max_ps(A.v, B.v)}; }
inline Floats Abs(Floats A) { return {_mm256_andnot_ps(_mm256_set1_ps(-0.0f), A.v)}; }
#else
inline Floats operator+(Floats A, Floats B) { return {_mm_add_ps(A.v, B.v)}; }
inline Floats operator-(Floats A, Floats B) { return {_mm_sub_ps(A.v, B.v)}; }
inline Floats operator*(Floats A, Floats B) { return {_mm_mul_ps(A.v, B.v)}; }
inline Floats operator/(Floats A, Floats B) { return {_mm_div_ps(A.v, B.v)}; }
inline Floats Min(Floats A, Floats B) { return {_mm_min_ps(A.v, B.v)}; }
inline Floats Max(Floats A, Floats B) { return {_mm_max_ps(A.v, B.v)}; }
inline Floats Abs(Floats A) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), A.v)}; }
#endif

// A*B + C, fused at levels 3 and 5.
inline Floats MulAdd(Floats A, Floats B, Floats C) {
#if SIMD_LEVEL == 3 || SIMD_LEVEL == 5
  return {_mm256_fmadd_ps(A.v, B.v, C.v)};
#else
  return A * B + C;
#endif
}

// A*B - C, fused at levels 3 and 5.
inline Floats MulSub(Floats A, Floats B, Floats C) {
#if SIMD_LEVEL == 3 || SIMD_LEVEL == 5
  return {_mm256_fmsub_ps(A.v, B.v, C.v)};
#else
  return A * B - C;
#endif
}

// C - A*B, fused at levels 3 and 5.
inline Floats NegMulAdd(Floats A, Floats B, Floats C) {
#if SIMD_LEVEL == 3 || SIMD_LEVEL == 5
  return {_mm256_fnmadd_ps(A.v, B.v, C.v)};
#else
  return C - A * B;
#endif
}

// The processor's estimates of 1/sqrt(x) and 1/x.
inline Floats RsqrtEstimate(Floats A) {
#if SIMD_LEVEL == 5
  return {_mm256_rsqrt14_ps(A.v)};
#elif SIMD_LEVEL >= 2
  return {_mm256_rsqrt_ps(A.v)};
#else
  return {_mm_rsqrt_ps(A.v)};
#endif
}

inline Floats RcpEstimate(Floats A) {
#if SIMD_LEVEL == 5
  return {_mm256_rcp14_ps(A.v)};
#elif SIMD_LEVEL >= 2
  return {_mm256_rcp_ps(A.v)};
#else
  return {_mm_rcp_ps(A.v)};
#endif
}

// Rounds toward zero, keeping the float type. Exact for |A| < 2^31; other
// values (and NaN) give an unspecified value that callers clamp.
inline Floats TruncateFloats(Floats A) {
#if SIMD_LEVEL >= 2
  return {_mm256_round_ps(A.v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)};
#elif SIMD_LEVEL == 1
  return {_mm_round_ps(A.v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)};
#else
  return {_mm_cvtepi32_ps(_mm_cvttps_epi32(A.v))};
#endif
}

// Comparisons are ordered: a NaN lane compares false.
#if SIMD_LEVEL == 5
inline Mask Less(Floats A, Floats B) { return {_mm256_cmp_ps_mask(A.v, B.v, _CMP_LT_OQ)}; }
inline Mask LessEqual(Floats A, Floats B) { return {_mm256_cmp_ps_mask(A.v, B.v, _CMP_LE_OQ)}; }
inline Mask Greater(Floats A, Floats B) { return {_mm256_cmp_ps_mask(A.v, B.v, _CMP_GT_OQ)}; }
inline Mask GreaterEqual(Floats A, Floats B) { return {_mm256_cmp_ps_mask(A.v, B.v, _CMP_GE_OQ)}; }
inline Mask Equal(Floats A, Floats B) { return {_mm256_cmp_ps_mask(A.v, B.v, _CMP_EQ_OQ)}; }
inline Mask operator&(Mask A, Mask B) { return {static_cast<MaskRegister>(A.m & B.m)}; }
inline Mask operator|(Mask A, Mask B) { return {static_cast<MaskRegister>(A.m | B.m)}; }
inline Mask operator!(Mask A) { return {static_cast<MaskRegister>(~A.m)}; }
inline int32_t MaskBits(Mask A) { return static_cast<int32_t>(static_cast<uint8_t>(A.m)); }
inline Floats Select(Mask M, Floats IfSet, Floats IfClear) {
  return {_mm256_mask_blend_ps(M.m, IfClear.v, IfSet.v)};
}
inline Mask FirstLanes(int32_t Count) {
  return {static_cast<MaskRegister>(Count >= 8 ? 0xFF : (1u << (Count < 0 ? 0 : Count)) - 1u)};
}
#elif SIMD_LEVEL >= 2
inline Mask Less(Floats A, Floats B) { return {_mm256_cmp_ps(A.v, B.v, _CMP_LT_OQ)}; }
inline Mask LessEqual(Floats A, Floats B) { return {_mm256_cmp_ps(A.v, B.v, _CMP_LE_OQ)}; }
inline Mask Greater(Floats A, Floats B) { return {_mm256_cmp_ps(A.v, B.v, _CMP_GT_OQ)}; }
inline Mask GreaterEqual(Floats A, Floats B) { return {_mm256_cmp_ps(A.v, B.v, _CMP_GE_OQ)}; }
inline Mask Equal(Floats A, Floats B) { return {_mm256_cmp_ps(A.v, B.v, _CMP_EQ_OQ)}; }
inline Mask operator&(Mask A, Mask B) { return {_mm256_and_ps(A.m, B.m)}; }
inline Mask operator|(Mask A, Mask B) { return {_mm256_or_ps(A.m, B.m)}; }
inline Mask operator!(Mask A) {
  return {_mm256_xor_ps(A.m, _mm256_castsi256_ps(_mm256_set1_epi32(-1)))};
}
inline int32_t MaskBits(Mask A) { return _mm256_movemask_ps(A.m); }
inline Floats Select(Mask M, Floats IfSet, Floats IfClear) {
#if SIMD_LEVEL == 2
  // GCC turns a 256-bit blendv into a sign test that AVX (without 256-bit
  // integer compares) can only do lane by lane with branches; the masks
  // here are all-ones or all-zeros, so plain bit operations select the same.
  return {_mm256_or_ps(_mm256_and_ps(M.m, IfSet.v), _mm256_andnot_ps(M.m, IfClear.v))};
#else
  return {_mm256_blendv_ps(IfClear.v, IfSet.v, M.m)};
#endif
}
inline Mask FirstLanes(int32_t Count) {
  const __m256 LaneNumbers = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  return {_mm256_cmp_ps(LaneNumbers, _mm256_set1_ps(static_cast<float>(Count)), _CMP_LT_OQ)};
}
#else
inline Mask Less(Floats A, Floats B) { return {_mm_cmplt_ps(A.v, B.v)}; }
inline Mask LessEqual(Floats A, Floats B) { return {_mm_cmple_ps(A.v, B.v)}; }
inline Mask Greater(Floats A, Floats B) { return {_mm_cmpgt_ps(A.v, B.v)}; }
inline Mask GreaterEqual(Floats A, Floats B) { return {_mm_cmpge_ps(A.v, B.v)}; }
inline Mask Equal(Floats A, Floats B) { return {_mm_cmpeq_ps(A.v, B.v)}; }
inline Mask operator&(Mask A, Mask B) { return {_mm_and_ps(A.m, B.m)}; }
inline Mask operator|(Mask A, Mask B) { return {_mm_or_ps(A.m, B.m)}; }
inline Mask operator!(Mask A) { return {_mm_xor_ps(A.m, _mm_castsi128_ps(_mm_set1_epi32(-1)))}; }
inline int32_t MaskBits(Mask A) { return _mm_movemask_ps(A.m); }
inline Floats Select(Mask M, Floats IfSet, Floats IfClear) {
#if SIMD_LEVEL == 1
  return {_mm_blendv_ps(IfClear.v, IfSet.v, M.m)};
#else
  return {_mm_or_ps(_mm_and_ps(M.m, IfSet.v), _mm_andnot_ps(M.m, IfClear.v))};
#endif
}
inline Mask FirstLanes(int32_t Count) {
  const __m128 LaneNumbers = _mm_setr_ps(0, 1, 2, 3);
  return {_mm_cmplt_ps(LaneNumbers, _mm_set1_ps(static_cast<float>(Count)))};
}
#endif

// The lanes of A in lane order.
struct FloatLanes {
  alignas(32) float Lane[kLanes];
};
inline FloatLanes ToLanes(Floats A) {
  FloatLanes Result;
#if SIMD_LEVEL >= 2
  _mm256_store_ps(Result.Lane, A.v);
#else
  _mm_store_ps(Result.Lane, A.v);
#endif
  return Result;
}

// The sum of the lanes, folding halves: with 8 lanes
// ((l0+l4) + (l2+l6)) + ((l1+l5) + (l3+l7)); with 4, (l0+l2) + (l1+l3).
inline float SumLanes(Floats A) {
#if SIMD_LEVEL >= 2
  const __m128 Four = _mm_add_ps(_mm256_castps256_ps128(A.v), _mm256_extractf128_ps(A.v, 1));
#else
  const __m128 Four = A.v;
#endif
  const __m128 Two = _mm_add_ps(Four, _mm_movehl_ps(Four, Four));
  return _mm_cvtss_f32(_mm_add_ss(Two, _mm_shuffle_ps(Two, Two, _MM_SHUFFLE(1, 1, 1, 1))));
}

// -- 32-bit integer lanes -----------------------------------------------------

inline Ints BroadcastInt(int32_t X) {
#if SIMD_LEVEL >= 2
  return {_mm256_set1_epi32(X)};
#else
  return {_mm_set1_epi32(X)};
#endif
}

inline Ints LoadInts(const int32_t* Source) {
#if SIMD_LEVEL >= 2
  return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Source))};
#else
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(Source))};
#endif
}

struct IntLanes {
  alignas(32) int32_t Lane[kLanes];
};
inline IntLanes ToLanes(Ints A) {
  IntLanes Result;
#if SIMD_LEVEL >= 2
  _mm256_store_si256(reinterpret_cast<__m256i*>(Result.Lane), A.v);
#else
  _mm_store_si128(reinterpret_cast<__m128i*>(Result.Lane), A.v);
#endif
  return Result;
}

// Converts toward zero; out-of-range values and NaN give INT32_MIN.
inline Ints TruncateToInts(Floats A) {
#if SIMD_LEVEL >= 2
  return {_mm256_cvttps_epi32(A.v)};
#else
  return {_mm_cvttps_epi32(A.v)};
#endif
}

inline Mask EqualInts(Ints A, Ints B) {
#if SIMD_LEVEL == 5
  return {_mm256_cmpeq_epi32_mask(A.v, B.v)};
#elif SIMD_LEVEL == 3
  return {_mm256_castsi256_ps(_mm256_cmpeq_epi32(A.v, B.v))};
#elif SIMD_LEVEL == 2
  // AVX has no 256-bit integer compare: compare the halves.
  const __m128i Low = _mm_cmpeq_epi32(_mm256_castsi256_si128(A.v), _mm256_castsi256_si128(B.v));
  const __m128i High = _mm_cmpeq_epi32(_mm256_extractf128_si256(A.v, 1), _mm256_extractf128_si256(B.v, 1));
  return {_mm256_castsi256_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(Low), High, 1))};
#else
  return {_mm_castsi128_ps(_mm_cmpeq_epi32(A.v, B.v))};
#endif
}

#if SIMD_LEVEL >= 3
// Integer arithmetic on 8 lanes (AVX2 and up only).
inline Ints operator+(Ints A, Ints B) { return {_mm256_add_epi32(A.v, B.v)}; }
inline Ints operator*(Ints A, Ints B) { return {_mm256_mullo_epi32(A.v, B.v)}; }
#endif

// -- Gathers ------------------------------------------------------------------

// Lane i gets Base[Index[i]]. Levels 3 and 5 use the gather instruction; the
// others load lane by lane.
inline Floats Gather(const float* Base, Ints Index) {
#if SIMD_LEVEL >= 3
  return {_mm256_i32gather_ps(Base, Index.v, 4)};
#else
  const IntLanes I = ToLanes(Index);
  FloatLanes Values;
  for (int32_t Lane = 0; Lane < kLanes; ++Lane) Values.Lane[Lane] = Base[I.Lane[Lane]];
  return LoadFloats(Values.Lane);
#endif
}

// As Gather for the lanes set in M; the other lanes get Fallback and read
// nothing.
inline Floats GatherMasked(Floats Fallback, const float* Base, Ints Index, Mask M) {
#if SIMD_LEVEL == 5
  return {_mm256_mmask_i32gather_ps(Fallback.v, M.m, Index.v, Base, 4)};
#elif SIMD_LEVEL == 3
  return {_mm256_mask_i32gather_ps(Fallback.v, Base, Index.v, M.m, 4)};
#else
  const IntLanes I = ToLanes(Index);
  FloatLanes Values = ToLanes(Fallback);
  const int32_t Bits = MaskBits(M);
  for (int32_t Lane = 0; Lane < kLanes; ++Lane) {
    if (Bits & (1 << Lane)) Values.Lane[Lane] = Base[I.Lane[Lane]];
  }
  return LoadFloats(Values.Lane);
#endif
}

// -- Packed Vector3 arrays ----------------------------------------------------
// kLanes packed (x, y, z) records, 12 bytes each, turned into separate x, y
// and z lanes and back. Reads and writes exactly 12*kLanes bytes.

namespace detail {
// Works on each 128-bit half: four points x0y0z0x1 | y1z1x2y2 | z2x3y3z3.
template <typename Register, typename ShuffleFn>
inline void SplitPackedVector3s(Register A, Register B, Register C, Register& X, Register& Y,
                                Register& Z, ShuffleFn Shuffle) {
  const Register XY = Shuffle.template Apply<_MM_SHUFFLE(2, 1, 3, 2)>(B, C);  // x2 y2 x3 y3
  const Register YZ = Shuffle.template Apply<_MM_SHUFFLE(1, 0, 2, 1)>(A, B);  // y0 z0 y1 z1
  X = Shuffle.template Apply<_MM_SHUFFLE(2, 0, 3, 0)>(A, XY);
  Y = Shuffle.template Apply<_MM_SHUFFLE(3, 1, 2, 0)>(YZ, XY);
  Z = Shuffle.template Apply<_MM_SHUFFLE(3, 0, 3, 1)>(YZ, C);
}

template <typename Register, typename ShuffleFn>
inline void JoinPackedVector3s(Register X, Register Y, Register Z, Register& A, Register& B,
                               Register& C, ShuffleFn Shuffle) {
  const Register XY = Shuffle.template Apply<_MM_SHUFFLE(2, 0, 2, 0)>(X, Y);  // x0 x2 y0 y2
  const Register YZ = Shuffle.template Apply<_MM_SHUFFLE(3, 1, 3, 1)>(Y, Z);  // y1 y3 z1 z3
  const Register ZX = Shuffle.template Apply<_MM_SHUFFLE(3, 1, 2, 0)>(Z, X);  // z0 z2 x1 x3
  A = Shuffle.template Apply<_MM_SHUFFLE(2, 0, 2, 0)>(XY, ZX);                 // x0 y0 z0 x1
  B = Shuffle.template Apply<_MM_SHUFFLE(3, 1, 2, 0)>(YZ, XY);                 // y1 z1 x2 y2
  C = Shuffle.template Apply<_MM_SHUFFLE(3, 1, 3, 1)>(ZX, YZ);                 // z2 x3 y3 z3
}

#if SIMD_LEVEL >= 2
struct Shuffle256 {
  template <int Imm>
  static __m256 Apply(__m256 A, __m256 B) {
    return _mm256_shuffle_ps(A, B, Imm);
  }
};
#endif
struct Shuffle128 {
  template <int Imm>
  static __m128 Apply(__m128 A, __m128 B) {
    return _mm_shuffle_ps(A, B, Imm);
  }
};
}  // namespace detail

inline void LoadPackedVector3s(const float* Source, Floats& X, Floats& Y, Floats& Z) {
#if SIMD_LEVEL >= 2
  // Points 0..3 in the low halves, 4..7 in the high halves.
  const __m256 A = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(Source + 0)),
                                        _mm_loadu_ps(Source + 12), 1);
  const __m256 B = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(Source + 4)),
                                        _mm_loadu_ps(Source + 16), 1);
  const __m256 C = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(Source + 8)),
                                        _mm_loadu_ps(Source + 20), 1);
  detail::SplitPackedVector3s(A, B, C, X.v, Y.v, Z.v, detail::Shuffle256{});
#else
  detail::SplitPackedVector3s(_mm_loadu_ps(Source), _mm_loadu_ps(Source + 4),
                              _mm_loadu_ps(Source + 8), X.v, Y.v, Z.v, detail::Shuffle128{});
#endif
}

inline void StorePackedVector3s(float* Destination, Floats X, Floats Y, Floats Z) {
#if SIMD_LEVEL >= 2
  __m256 A, B, C;
  detail::JoinPackedVector3s(X.v, Y.v, Z.v, A, B, C, detail::Shuffle256{});
  _mm_storeu_ps(Destination + 0, _mm256_castps256_ps128(A));
  _mm_storeu_ps(Destination + 4, _mm256_castps256_ps128(B));
  _mm_storeu_ps(Destination + 8, _mm256_castps256_ps128(C));
  _mm_storeu_ps(Destination + 12, _mm256_extractf128_ps(A, 1));
  _mm_storeu_ps(Destination + 16, _mm256_extractf128_ps(B, 1));
  _mm_storeu_ps(Destination + 20, _mm256_extractf128_ps(C, 1));
#else
  __m128 A, B, C;
  detail::JoinPackedVector3s(X.v, Y.v, Z.v, A, B, C, detail::Shuffle128{});
  _mm_storeu_ps(Destination + 0, A);
  _mm_storeu_ps(Destination + 4, B);
  _mm_storeu_ps(Destination + 8, C);
#endif
}

// Copies the first Count (0..kLanes) packed records into a zero-filled group,
// reading nothing past them.
struct PackedGroup {
  float Value[3 * kLanes];
};
inline PackedGroup CopyPartialGroup(const float* Source, int32_t Count) {
  PackedGroup Group = {};
  for (int32_t i = 0; i < 3 * Count; ++i) Group.Value[i] = Source[i];
  return Group;
}

// Lane i gets the pair (Base[Offset[i]], Base[Offset[i] + 1]): Low gets the
// first floats, High the second ones. One 8-byte load per lane, which beats
// two gathers when neighbouring floats are wanted together (the z-adjacent
// samples of a grid).
namespace detail {
// Four lanes' pairs: (l0a l0b l1a l1b), (l2a l2b l3a l3b) -> (l0a..l3a), (l0b..l3b).
inline __m128 LoadTwoPairs(const float* A, const float* B) {
  const __m128 Low = LoadTwoFloats(A);
  return _mm_loadh_pi(Low, reinterpret_cast<const __m64*>(B));
}
}  // namespace detail

inline void LoadPairs(const float* Base, const IntLanes& Offset, Floats& Low, Floats& High) {
#if SIMD_LEVEL >= 2
  const __m256 A = _mm256_insertf128_ps(
      _mm256_castps128_ps256(detail::LoadTwoPairs(Base + Offset.Lane[0], Base + Offset.Lane[1])),
      detail::LoadTwoPairs(Base + Offset.Lane[4], Base + Offset.Lane[5]), 1);
  const __m256 B = _mm256_insertf128_ps(
      _mm256_castps128_ps256(detail::LoadTwoPairs(Base + Offset.Lane[2], Base + Offset.Lane[3])),
      detail::LoadTwoPairs(Base + Offset.Lane[6], Base + Offset.Lane[7]), 1);
  Low.v = _mm256_shuffle_ps(A, B, _MM_SHUFFLE(2, 0, 2, 0));
  High.v = _mm256_shuffle_ps(A, B, _MM_SHUFFLE(3, 1, 3, 1));
#else
  const __m128 A = detail::LoadTwoPairs(Base + Offset.Lane[0], Base + Offset.Lane[1]);
  const __m128 B = detail::LoadTwoPairs(Base + Offset.Lane[2], Base + Offset.Lane[3]);
  Low.v = _mm_shuffle_ps(A, B, _MM_SHUFFLE(2, 0, 2, 0));
  High.v = _mm_shuffle_ps(A, B, _MM_SHUFFLE(3, 1, 3, 1));
#endif
}

// The packed (x, y, z) records Base[3 * Number[i]] into x, y and z lanes,
// reading exactly 12 bytes per record.
namespace detail {
inline __m128 LoadRecord3(const float* P) {
  const __m128 XY = LoadTwoFloats(P);
  return _mm_movelh_ps(XY, _mm_load_ss(P + 2));
}
// Rows (x y z 0) of four records -> x, y and z of the four.
inline void TransposeRecords(__m128 R0, __m128 R1, __m128 R2, __m128 R3, __m128& X, __m128& Y, __m128& Z) {
  const __m128 T0 = _mm_unpacklo_ps(R0, R1);  // x0 x1 y0 y1
  const __m128 T1 = _mm_unpacklo_ps(R2, R3);  // x2 x3 y2 y3
  const __m128 T2 = _mm_unpackhi_ps(R0, R1);  // z0 z1 0 0
  const __m128 T3 = _mm_unpackhi_ps(R2, R3);  // z2 z3 0 0
  X = _mm_movelh_ps(T0, T1);
  Y = _mm_movehl_ps(T1, T0);
  Z = _mm_movelh_ps(T2, T3);
}
inline void LoadFourRecords(const float* Base, const int32_t* Number, __m128& X, __m128& Y, __m128& Z) {
  TransposeRecords(LoadRecord3(Base + 3 * static_cast<int64_t>(Number[0])),
                   LoadRecord3(Base + 3 * static_cast<int64_t>(Number[1])),
                   LoadRecord3(Base + 3 * static_cast<int64_t>(Number[2])),
                   LoadRecord3(Base + 3 * static_cast<int64_t>(Number[3])), X, Y, Z);
}
}  // namespace detail

inline void LoadVector3sByNumber(const float* Base, const IntLanes& Number, Floats& X, Floats& Y, Floats& Z) {
#if SIMD_LEVEL >= 2
  __m128 X0, Y0, Z0, X1, Y1, Z1;
  detail::LoadFourRecords(Base, Number.Lane, X0, Y0, Z0);
  detail::LoadFourRecords(Base, Number.Lane + 4, X1, Y1, Z1);
  X.v = _mm256_insertf128_ps(_mm256_castps128_ps256(X0), X1, 1);
  Y.v = _mm256_insertf128_ps(_mm256_castps128_ps256(Y0), Y1, 1);
  Z.v = _mm256_insertf128_ps(_mm256_castps128_ps256(Z0), Z1, 1);
#else
  detail::LoadFourRecords(Base, Number.Lane, X.v, Y.v, Z.v);
#endif
}

// ---------------------------------------------------------------------------
// Float4: one group of four floats, for kernels that handle one record.

struct Float4 {
  __m128 v;
};

inline Float4 MakeFloat4(float X, float Y, float Z, float W) { return {_mm_setr_ps(X, Y, Z, W)}; }
inline Float4 Broadcast4(float X) { return {_mm_set1_ps(X)}; }
inline Float4 Load4(const float* Source) { return {_mm_loadu_ps(Source)}; }
inline void Store4(float* Destination, Float4 A) { _mm_storeu_ps(Destination, A.v); }
inline float Lane0(Float4 A) { return _mm_cvtss_f32(A.v); }

template <int I0, int I1, int I2, int I3>
inline Float4 Shuffle(Float4 A) {
  return {_mm_shuffle_ps(A.v, A.v, _MM_SHUFFLE(I3, I2, I1, I0))};
}
template <int I>
inline float LaneOf(Float4 A) {
  return Lane0(Shuffle<I, I, I, I>(A));
}
template <int I>
inline Float4 BroadcastLane(Float4 A) {
  return Shuffle<I, I, I, I>(A);
}

inline Float4 operator+(Float4 A, Float4 B) { return {_mm_add_ps(A.v, B.v)}; }
inline Float4 operator-(Float4 A, Float4 B) { return {_mm_sub_ps(A.v, B.v)}; }
inline Float4 operator*(Float4 A, Float4 B) { return {_mm_mul_ps(A.v, B.v)}; }
inline Float4 operator/(Float4 A, Float4 B) { return {_mm_div_ps(A.v, B.v)}; }
inline Float4 operator-(Float4 A) { return {_mm_xor_ps(A.v, _mm_set1_ps(-0.0f))}; }
inline Float4 Min(Float4 A, Float4 B) { return {_mm_min_ps(A.v, B.v)}; }
inline Float4 Max(Float4 A, Float4 B) { return {_mm_max_ps(A.v, B.v)}; }
inline Float4 Abs(Float4 A) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), A.v)}; }

// A*B + C, A*B - C and C - A*B, fused at levels 3 and 5.
inline Float4 MulAdd(Float4 A, Float4 B, Float4 C) {
#if SIMD_LEVEL == 3 || SIMD_LEVEL == 5
  return {_mm_fmadd_ps(A.v, B.v, C.v)};
#else
  return A * B + C;
#endif
}
inline Float4 MulSub(Float4 A, Float4 B, Float4 C) {
#if SIMD_LEVEL == 3 || SIMD_LEVEL == 5
  return {_mm_fmsub_ps(A.v, B.v, C.v)};
#else
  return A * B - C;
#endif
}
inline Float4 NegMulAdd(Float4 A, Float4 B, Float4 C) {
#if SIMD_LEVEL == 3 || SIMD_LEVEL == 5
  return {_mm_fnmadd_ps(A.v, B.v, C.v)};
#else
  return C - A * B;
#endif
}

// Lanes x, y, z of A, with w cleared.
inline Float4 ClearW(Float4 A) {
  return {_mm_and_ps(A.v, _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)))};
}

// (x, y, z, 0) from three packed floats; reads 12 bytes.
inline Float4 Load3(const float* Source) {
  const __m128 XY = LoadTwoFloats(Source);
  return {_mm_movelh_ps(XY, _mm_load_ss(Source + 2))};
}
// Writes x, y and z of A (12 bytes).
inline void Store3(float* Destination, Float4 A) {
  _mm_storel_pi(reinterpret_cast<__m64*>(Destination), A.v);
  _mm_store_ss(Destination + 2, _mm_movehl_ps(A.v, A.v));
}

// (a.x*b.x + a.y*b.y) + a.z*b.z, in every lane.
inline Float4 Dot3(Float4 A, Float4 B) {
  const Float4 P = A * B;
  return BroadcastLane<0>(P) + BroadcastLane<1>(P) + BroadcastLane<2>(P);
}
// ((a.x*b.x + a.y*b.y) + a.z*b.z) + a.w*b.w, in every lane.
inline Float4 Dot4(Float4 A, Float4 B) {
  const Float4 P = A * B;
  return BroadcastLane<0>(P) + BroadcastLane<1>(P) + BroadcastLane<2>(P) + BroadcastLane<3>(P);
}

// (a.y*b.z - a.z*b.y, a.z*b.x - a.x*b.z, a.x*b.y - a.y*b.x, 0).
inline Float4 Cross(Float4 A, Float4 B) {
  const Float4 AYzx = Shuffle<1, 2, 0, 3>(A);
  const Float4 BZxy = Shuffle<2, 0, 1, 3>(B);
  const Float4 AZxy = Shuffle<2, 0, 1, 3>(A);
  const Float4 BYzx = Shuffle<1, 2, 0, 3>(B);
  return ClearW(MulSub(AYzx, BZxy, AZxy * BYzx));
}

inline Float4 Select4(Float4 IfSet, Float4 IfClear, bool Condition) {
  return Condition ? IfSet : IfClear;
}

}  // namespace SIMD_LEVEL_NAMESPACE
