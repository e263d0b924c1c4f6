#pragma once
// The tangent generator's arithmetic, written once over a lane type and
// compiled once per lane width: four SSE lanes in every build, eight AVX2
// and sixteen AVX-512 lanes each in the one source built for its processor
// level (tangent_space_avx2.cpp, tangent_space_avx512.cpp). Every lane repeats the plain operations of
// the one-corner forms in their order (no fused multiply-add: the build
// forbids the compiler to fuse), so each width gives the same bits.
//
// Everything with code here has internal linkage: each source built with
// wider instructions keeps its own copies, which the linker can never
// hand to the callers of another width. For the same reason this header
// calls no inline function of the standard library.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/tangent_space/tangent_space.h"

namespace tangent_detail {

struct Vec3 {
  float x, y, z;
};

// A group's sums: corners of one class and one handedness.
struct Accumulated {
  Vec3 Tangent{0, 0, 0};
  Vec3 Bitangent{0, 0, 0};
};

// A corner's unit tangent and bitangent sign; Sign 0 while not yet made.
struct TangentResult {
  Vec3 Tangent;
  float Sign;
};

// The indexed entry's groups: class k's unflipped group is k, its flipped
// group Classes + k. The unflipped sums lie together (the flipped ones are
// rare on most meshes, and interleaved they took half of every line the
// passes read), and no sums are cleared up front: a group's bit in Touched
// is set by its first contribution, which is added to zero, not to what
// the slot held, so every sum is the one a cleared array gives.
[[gnu::always_inline]] inline bool IsTouched(const uint64_t* Touched, size_t Group) {
  return (Touched[Group >> 6] >> (Group & 63)) & 1;
}

// Adds a weighted contribution (tangent, then bitangent) to group G of the
// sums, starting from zero when the group is untouched; each component
// takes one rounded addition, as the scalar sum does.
[[gnu::always_inline]] inline void AddToGroup(Accumulated* Sums, uint64_t* Touched, size_t G, float Tx, float Ty,
                                              float Tz, float Bx, float By, float Bz) {
  uint64_t& Word = Touched[G >> 6];
  const uint64_t Bit = uint64_t(1) << (G & 63);
  const __m128 Keep = _mm_castsi128_ps(_mm_set1_epi32(-int32_t((Word & Bit) != 0)));
  Word |= Bit;
  float* Sum = &Sums[G].Tangent.x;
  const __m128 Low = _mm_add_ps(_mm_and_ps(Keep, _mm_loadu_ps(Sum)), _mm_setr_ps(Tx, Ty, Tz, Bx));
  const __m128 High = _mm_add_ps(_mm_and_ps(Keep, _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(Sum + 4)))),
                                 _mm_setr_ps(By, Bz, 0.0f, 0.0f));
  _mm_storeu_ps(Sum, Low);
  _mm_store_sd(reinterpret_cast<double*>(Sum + 4), _mm_castps_pd(High));
}

// The indexed entry's triangle pass: each triangle's weighted contribution
// added, in triangle order, to the group of each of its corners (class
// ClassOf[entry], flipped or not), and each face corner's handedness in
// its first triangle noted in Flipped.
struct TrianglePass {
  const TangentSpaceCorner* Table;
  const int32_t* Named;    // per face corner, its entry
  const int32_t* ClassOf;  // per entry, its class
  size_t PerFace;
  size_t Triangles;
  size_t FaceCorners;
  Accumulated* Sums;  // per group
  uint64_t* Touched;  // per group, a bit; all clear on entry
  size_t Classes;
  uint8_t* Flipped;   // per face corner
};

// The indexed entry's finish of every class's unflipped group at the
// normal of the class's first entry, in class order, into Results[class]
// (an untouched group's sums read as zero); the flipped groups' results
// are made when first asked for.
struct FinishPass {
  const TangentSpaceCorner* Table;
  const int32_t* ClassFirst;  // per class, its first entry
  const Accumulated* Sums;
  const uint64_t* Touched;
  size_t Classes;
  TangentResult* Results;  // per group
};

// The eight- and sixteen-lane bodies (defined only where they are built).
void AccumulateTrianglesEight(const TrianglePass& Pass);
void FinishClassesEight(const FinishPass& Pass);
void AccumulateTrianglesSixteen(const TrianglePass& Pass);
void FinishClassesSixteen(const FinishPass& Pass);

namespace {

[[gnu::always_inline]] inline Vec3 Sub(Vec3 A, Vec3 B) { return {A.x - B.x, A.y - B.y, A.z - B.z}; }
[[gnu::always_inline]] inline Vec3 Add(Vec3 A, Vec3 B) { return {A.x + B.x, A.y + B.y, A.z + B.z}; }
[[gnu::always_inline]] inline Vec3 Scale(Vec3 A, float S) { return {A.x * S, A.y * S, A.z * S}; }
[[gnu::always_inline]] inline float DotOf(Vec3 A, Vec3 B) { return A.x * B.x + A.y * B.y + A.z * B.z; }
[[gnu::always_inline]] inline Vec3 CrossOf(Vec3 A, Vec3 B) {
  return {A.y * B.z - A.z * B.y, A.z * B.x - A.x * B.z, A.x * B.y - A.y * B.x};
}
[[gnu::always_inline]] inline float SquareRoot(float X) { return __builtin_sqrtf(X); }

inline Vec3 PerpendicularTo(Vec3 N) {
  const float Ax = __builtin_fabsf(N.x), Ay = __builtin_fabsf(N.y), Az = __builtin_fabsf(N.z);
  const Vec3 Axis = (Ax <= Ay && Ax <= Az) ? Vec3{1, 0, 0} : (Ay <= Az ? Vec3{0, 1, 0} : Vec3{0, 0, 1});
  Vec3 T = Sub(Axis, Scale(N, DotOf(Axis, N)));
  const float L = SquareRoot(DotOf(T, T));
  return L > 0.0f ? Scale(T, 1.0f / L) : Vec3{1, 0, 0};
}

// The unit tangent of a corner of normal N (of any length) from its group's
// sums, and the bitangent sign.
inline TangentResult FinishTangent(Vec3 N, const Accumulated& Sum) {
  // Normals need not come in unit length.
  const float NormalLength = SquareRoot(DotOf(N, N));
  if (NormalLength > 0.0f) N = Scale(N, 1.0f / NormalLength);
  Vec3 T = Sum.Tangent;
  const Vec3 B = Sum.Bitangent;
  // Gram-Schmidt, twice: a sum nearly along the normal leaves a remainder
  // that one pass gets only roughly perpendicular. A remainder lost in the
  // sum's own rounding counts as vanished.
  const float SumLength = SquareRoot(DotOf(T, T));
  T = Sub(T, Scale(N, DotOf(N, T)));
  float Length = SquareRoot(DotOf(T, T));
  if (Length > 1e-6f * SumLength && Length > 0.0f) {
    T = Scale(T, 1.0f / Length);
    T = Sub(T, Scale(N, DotOf(N, T)));
    Length = SquareRoot(DotOf(T, T));
    T = Scale(T, 1.0f / Length);
  } else {
    T = PerpendicularTo(N);
  }
  return {T, DotOf(CrossOf(N, T), B) >= 0.0f ? 1.0f : -1.0f};
}

// Four SSE lanes. A mask is a vector of all-ones or all-zeros lanes.
struct Lanes4 {
  static constexpr size_t Width = 4;
  using V = __m128;
  using M = __m128;
  [[gnu::always_inline]] static V Set(float X) { return _mm_set1_ps(X); }
  [[gnu::always_inline]] static V Add(V A, V B) { return _mm_add_ps(A, B); }
  [[gnu::always_inline]] static V Sub(V A, V B) { return _mm_sub_ps(A, B); }
  [[gnu::always_inline]] static V Mul(V A, V B) { return _mm_mul_ps(A, B); }
  [[gnu::always_inline]] static V Div(V A, V B) { return _mm_div_ps(A, B); }
  [[gnu::always_inline]] static V Sqrt(V A) { return _mm_sqrt_ps(A); }
  [[gnu::always_inline]] static V Abs(V A) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), A); }
  [[gnu::always_inline]] static M Greater(V A, V B) { return _mm_cmpgt_ps(A, B); }
  [[gnu::always_inline]] static M GreaterOrEqual(V A, V B) { return _mm_cmpge_ps(A, B); }
  [[gnu::always_inline]] static M Less(V A, V B) { return _mm_cmplt_ps(A, B); }
  [[gnu::always_inline]] static M LessOrEqual(V A, V B) { return _mm_cmple_ps(A, B); }
  [[gnu::always_inline]] static M NotEqual(V A, V B) { return _mm_cmpneq_ps(A, B); }
  [[gnu::always_inline]] static M Both(M A, M B) { return _mm_and_ps(A, B); }
  // A where Mask, else B; the choice made by masks, not by the minimum and
  // maximum instructions, whose not-a-number rules differ from the scalar
  // comparisons'.
  [[gnu::always_inline]] static V Select(M Mask, V A, V B) {
    return _mm_or_ps(_mm_and_ps(Mask, A), _mm_andnot_ps(Mask, B));
  }
  [[gnu::always_inline]] static V KeepWhere(M Mask, V A) { return _mm_and_ps(Mask, A); }
  [[gnu::always_inline]] static V ZeroWhere(M Mask, V A) { return _mm_andnot_ps(Mask, A); }
  [[gnu::always_inline]] static uint32_t Bits(M Mask) { return uint32_t(_mm_movemask_ps(Mask)); }
  // Lane L set where bit L of Bits is.
  [[gnu::always_inline]] static M FromBits(uint32_t Bits) {
    const __m128i Lane = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int32_t(Bits)), Lane), Lane));
  }
  [[gnu::always_inline]] static void Store(float* To, V A) { _mm_store_ps(To, A); }
  // Per quad corner C, lane Q's entry: corner C of the quad Q at Named.
  [[gnu::always_inline]] static void QuadCorners(const int32_t* Named, int32_t (&Entries)[4][Width]) {
    for (size_t Quad = 0; Quad < Width; ++Quad)
      for (int C = 0; C < 4; ++C) Entries[C][Quad] = Named[4 * Quad + C];
  }
  // Lane L from Base[Offsets[L]].
  [[gnu::always_inline]] static V Gather(const float* Base, const int32_t* Offsets) {
    return _mm_setr_ps(Base[Offsets[0]], Base[Offsets[1]], Base[Offsets[2]], Base[Offsets[3]]);
  }
  // The eight value columns of four table entries, by transposing rows.
  [[gnu::always_inline]] static void LoadColumns(const TangentSpaceCorner* Table, const int32_t* Entries,
                                                 V (&Columns)[8]) {
    for (int Half = 0; Half < 2; ++Half) {
      __m128 R0 = _mm_loadu_ps(Table[Entries[0]].Values + 4 * Half), R1 = _mm_loadu_ps(Table[Entries[1]].Values + 4 * Half),
             R2 = _mm_loadu_ps(Table[Entries[2]].Values + 4 * Half), R3 = _mm_loadu_ps(Table[Entries[3]].Values + 4 * Half);
      _MM_TRANSPOSE4_PS(R0, R1, R2, R3);
      Columns[4 * Half] = R0, Columns[4 * Half + 1] = R1, Columns[4 * Half + 2] = R2, Columns[4 * Half + 3] = R3;
    }
  }
};

#ifdef __AVX2__
// Eight AVX2 lanes; a mask is a vector of all-ones or all-zeros lanes, as
// with four. The comparisons take the predicates of the SSE forms (ordered
// and signalling, not-equal unordered), so a not-a-number compares as it
// does there.
struct Lanes8 {
  static constexpr size_t Width = 8;
  using V = __m256;
  using M = __m256;
  [[gnu::always_inline]] static V Set(float X) { return _mm256_set1_ps(X); }
  [[gnu::always_inline]] static V Add(V A, V B) { return _mm256_add_ps(A, B); }
  [[gnu::always_inline]] static V Sub(V A, V B) { return _mm256_sub_ps(A, B); }
  [[gnu::always_inline]] static V Mul(V A, V B) { return _mm256_mul_ps(A, B); }
  [[gnu::always_inline]] static V Div(V A, V B) { return _mm256_div_ps(A, B); }
  [[gnu::always_inline]] static V Sqrt(V A) { return _mm256_sqrt_ps(A); }
  [[gnu::always_inline]] static V Abs(V A) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), A); }
  [[gnu::always_inline]] static M Greater(V A, V B) { return _mm256_cmp_ps(A, B, _CMP_GT_OS); }
  [[gnu::always_inline]] static M GreaterOrEqual(V A, V B) { return _mm256_cmp_ps(A, B, _CMP_GE_OS); }
  [[gnu::always_inline]] static M Less(V A, V B) { return _mm256_cmp_ps(A, B, _CMP_LT_OS); }
  [[gnu::always_inline]] static M LessOrEqual(V A, V B) { return _mm256_cmp_ps(A, B, _CMP_LE_OS); }
  [[gnu::always_inline]] static M NotEqual(V A, V B) { return _mm256_cmp_ps(A, B, _CMP_NEQ_UQ); }
  [[gnu::always_inline]] static M Both(M A, M B) { return _mm256_and_ps(A, B); }
  // A blend by the mask's sign bits, which is the whole mask here.
  [[gnu::always_inline]] static V Select(M Mask, V A, V B) { return _mm256_blendv_ps(B, A, Mask); }
  [[gnu::always_inline]] static V KeepWhere(M Mask, V A) { return _mm256_and_ps(Mask, A); }
  [[gnu::always_inline]] static V ZeroWhere(M Mask, V A) { return _mm256_andnot_ps(Mask, A); }
  [[gnu::always_inline]] static uint32_t Bits(M Mask) { return uint32_t(_mm256_movemask_ps(Mask)); }
  [[gnu::always_inline]] static M FromBits(uint32_t Bits) {
    const __m256i Lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int32_t(Bits)), Lane), Lane));
  }
  [[gnu::always_inline]] static void Store(float* To, V A) { _mm256_store_ps(To, A); }
  // Each register holds two quads; the corners are paired across quads
  // (within each register), then gathered across registers.
  [[gnu::always_inline]] static void QuadCorners(const int32_t* Named, int32_t (&Entries)[4][Width]) {
    const __m256i Pairs = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i R[4];
    for (int K = 0; K < 4; ++K)
      R[K] = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Named + 8 * K)), Pairs);
    // Per 128-bit half: corner 0 (low) or 2 (high) of four quads, and 1 or 3.
    const __m256i Even01 = _mm256_unpacklo_epi64(R[0], R[1]), Odd01 = _mm256_unpackhi_epi64(R[0], R[1]);
    const __m256i Even23 = _mm256_unpacklo_epi64(R[2], R[3]), Odd23 = _mm256_unpackhi_epi64(R[2], R[3]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(Entries[0]), _mm256_permute2x128_si256(Even01, Even23, 0x20));
    _mm256_store_si256(reinterpret_cast<__m256i*>(Entries[1]), _mm256_permute2x128_si256(Odd01, Odd23, 0x20));
    _mm256_store_si256(reinterpret_cast<__m256i*>(Entries[2]), _mm256_permute2x128_si256(Even01, Even23, 0x31));
    _mm256_store_si256(reinterpret_cast<__m256i*>(Entries[3]), _mm256_permute2x128_si256(Odd01, Odd23, 0x31));
  }
  [[gnu::always_inline]] static V Gather(const float* Base, const int32_t* Offsets) {
    return _mm256_i32gather_ps(Base, _mm256_load_si256(reinterpret_cast<const __m256i*>(Offsets)), 4);
  }
  // The eight value columns of eight table entries: the 8 x 8 transpose of
  // their rows.
  [[gnu::always_inline]] static void LoadColumns(const TangentSpaceCorner* Table, const int32_t* Entries,
                                                 V (&Columns)[8]) {
    V Rows[8], Pairs[8], Quads[8];
    for (int J = 0; J < 8; ++J) Rows[J] = _mm256_loadu_ps(Table[Entries[J]].Values);
    for (int J = 0; J < 8; J += 2) {
      Pairs[J] = _mm256_unpacklo_ps(Rows[J], Rows[J + 1]);
      Pairs[J + 1] = _mm256_unpackhi_ps(Rows[J], Rows[J + 1]);
    }
    for (int J = 0; J < 8; J += 4) {
      Quads[J] = _mm256_shuffle_ps(Pairs[J], Pairs[J + 2], 0x44);
      Quads[J + 1] = _mm256_shuffle_ps(Pairs[J], Pairs[J + 2], 0xEE);
      Quads[J + 2] = _mm256_shuffle_ps(Pairs[J + 1], Pairs[J + 3], 0x44);
      Quads[J + 3] = _mm256_shuffle_ps(Pairs[J + 1], Pairs[J + 3], 0xEE);
    }
    // Quads[C] holds column C of rows 0 to 3 in its low half and column
    // C + 4 in its high half; Quads[C + 4] the same of rows 4 to 7.
    for (int C = 0; C < 4; ++C) {
      Columns[C] = _mm256_permute2f128_ps(Quads[C], Quads[C + 4], 0x20);
      Columns[C + 4] = _mm256_permute2f128_ps(Quads[C], Quads[C + 4], 0x31);
    }
  }
};
#endif

#ifdef __AVX512F__
// Sixteen AVX-512 lanes; a mask is one bit a lane.
struct Lanes16 {
  static constexpr size_t Width = 16;
  using V = __m512;
  using M = __mmask16;
  [[gnu::always_inline]] static V Set(float X) { return _mm512_set1_ps(X); }
  [[gnu::always_inline]] static V Add(V A, V B) { return _mm512_add_ps(A, B); }
  [[gnu::always_inline]] static V Sub(V A, V B) { return _mm512_sub_ps(A, B); }
  [[gnu::always_inline]] static V Mul(V A, V B) { return _mm512_mul_ps(A, B); }
  [[gnu::always_inline]] static V Div(V A, V B) { return _mm512_div_ps(A, B); }
  [[gnu::always_inline]] static V Sqrt(V A) { return _mm512_sqrt_ps(A); }
  [[gnu::always_inline]] static V Abs(V A) { return _mm512_abs_ps(A); }
  [[gnu::always_inline]] static M Greater(V A, V B) { return _mm512_cmp_ps_mask(A, B, _CMP_GT_OS); }
  [[gnu::always_inline]] static M GreaterOrEqual(V A, V B) { return _mm512_cmp_ps_mask(A, B, _CMP_GE_OS); }
  [[gnu::always_inline]] static M Less(V A, V B) { return _mm512_cmp_ps_mask(A, B, _CMP_LT_OS); }
  [[gnu::always_inline]] static M LessOrEqual(V A, V B) { return _mm512_cmp_ps_mask(A, B, _CMP_LE_OS); }
  [[gnu::always_inline]] static M NotEqual(V A, V B) { return _mm512_cmp_ps_mask(A, B, _CMP_NEQ_UQ); }
  [[gnu::always_inline]] static M Both(M A, M B) { return M(A & B); }
  [[gnu::always_inline]] static V Select(M Mask, V A, V B) { return _mm512_mask_blend_ps(Mask, B, A); }
  [[gnu::always_inline]] static V KeepWhere(M Mask, V A) { return _mm512_maskz_mov_ps(Mask, A); }
  [[gnu::always_inline]] static V ZeroWhere(M Mask, V A) { return _mm512_maskz_mov_ps(M(~Mask), A); }
  [[gnu::always_inline]] static uint32_t Bits(M Mask) { return uint32_t(Mask); }
  [[gnu::always_inline]] static M FromBits(uint32_t Bits) { return M(Bits); }
  [[gnu::always_inline]] static void Store(float* To, V A) { _mm512_store_ps(To, A); }
  // Quads 0 to 7 from the first two registers, 8 to 15 from the last two.
  [[gnu::always_inline]] static void QuadCorners(const int32_t* Named, int32_t (&Entries)[4][Width]) {
    const __m512i N0 = _mm512_loadu_si512(Named), N1 = _mm512_loadu_si512(Named + 16);
    const __m512i N2 = _mm512_loadu_si512(Named + 32), N3 = _mm512_loadu_si512(Named + 48);
    const __m512i Every4 = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 4, 8, 12, 16, 20, 24, 28);
    for (int C = 0; C < 4; ++C) {
      const __m512i Pick = _mm512_add_epi32(Every4, _mm512_set1_epi32(C));
      const __m512i Low = _mm512_permutex2var_epi32(N0, Pick, N1), High = _mm512_permutex2var_epi32(N2, Pick, N3);
      _mm512_store_si512(Entries[C], _mm512_inserti64x4(Low, _mm512_castsi512_si256(High), 1));
    }
  }
  [[gnu::always_inline]] static V Gather(const float* Base, const int32_t* Offsets) {
    return _mm512_i32gather_ps(_mm512_loadu_si512(Offsets), Base, 4);
  }
  // The eight value columns of sixteen table entries: entries J and J + 8
  // share a register, one per half, and both halves go through the 8 x 8
  // transpose at once (a gather per column costs several times as much).
  [[gnu::always_inline]] static void LoadColumns(const TangentSpaceCorner* Table, const int32_t* Entries,
                                                 V (&Columns)[8]) {
    V Rows[8];
    for (int J = 0; J < 8; ++J)
      Rows[J] = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(Table[Entries[J]].Values)),
                                   _mm256_loadu_ps(Table[Entries[J + 8]].Values), 1);
    V Pairs[8], Quads[8];
    for (int J = 0; J < 8; J += 2) {
      Pairs[J] = _mm512_unpacklo_ps(Rows[J], Rows[J + 1]);
      Pairs[J + 1] = _mm512_unpackhi_ps(Rows[J], Rows[J + 1]);
    }
    for (int J = 0; J < 8; J += 4) {
      Quads[J] = _mm512_shuffle_ps(Pairs[J], Pairs[J + 2], 0x44);
      Quads[J + 1] = _mm512_shuffle_ps(Pairs[J], Pairs[J + 2], 0xEE);
      Quads[J + 2] = _mm512_shuffle_ps(Pairs[J + 1], Pairs[J + 3], 0x44);
      Quads[J + 3] = _mm512_shuffle_ps(Pairs[J + 1], Pairs[J + 3], 0xEE);
    }
    // Per half, the low (columns 0 to 3) or high (4 to 7) 128-bit lanes of
    // the rows 0 to 3 and 4 to 7 side by side.
    const __m512i Low = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    const __m512i High = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
    for (int C = 0; C < 4; ++C) {
      Columns[C] = _mm512_permutex2var_ps(Quads[C], Low, Quads[C + 4]);
      Columns[C + 4] = _mm512_permutex2var_ps(Quads[C], High, Quads[C + 4]);
    }
  }
};
#endif

// acos(C) lane by lane, each lane with the bits of TangentSpaceArcCosine
// (tangent_angle.h holds the reduction and its error).
template <class L>
[[gnu::always_inline]] inline typename L::V ArcCosineOf(typename L::V C) {
  using V = typename L::V;
  using M = typename L::M;
  const V A = L::Abs(C);
  const M Far = L::Greater(A, L::Set(0.5f));
  const V Reduced = L::Mul(L::Set(0.5f), L::Sub(L::Set(1.0f), A));
  const V Z = L::Select(Far, Reduced, L::Mul(A, A));
  const V S = L::Select(Far, L::Sqrt(Z), A);
  V Series = L::Add(L::Mul(L::Set(4.2163199048e-2f), Z), L::Set(2.4181311049e-2f));
  Series = L::Add(L::Mul(Series, Z), L::Set(4.5470025998e-2f));
  Series = L::Add(L::Mul(Series, Z), L::Set(7.4953002686e-2f));
  Series = L::Add(L::Mul(Series, Z), L::Set(1.6666752422e-1f));
  const V Arcsine = L::Add(S, L::Mul(L::Mul(S, Z), Series));
  const M Negative = L::Less(C, L::Set(0.0f));
  const V Twice = L::Mul(L::Set(2.0f), Arcsine);
  const V FarResult = L::Select(Negative, L::Sub(L::Set(3.14159265358979323846f), Twice), Twice);
  const V HalfPi = L::Set(1.57079632679489661923f);
  const V NearResult = L::Select(Negative, L::Add(HalfPi, Arcsine), L::Sub(HalfPi, Arcsine));
  return L::Select(Far, FarResult, NearResult);
}

template <class L>
[[gnu::always_inline]] inline typename L::V DotOf(typename L::V X0, typename L::V Y0, typename L::V Z0,
                                                  typename L::V X1, typename L::V Y1, typename L::V Z1) {
  return L::Add(L::Add(L::Mul(X0, X1), L::Mul(Y0, Y1)), L::Mul(Z0, Z1));
}

// Width triangles' frames, lane L holding triangle L: each contribution
// already multiplied by its corner angle (per corner K, per axis), and per
// corner the lanes whose contribution is mirrored at that corner's normal.
template <size_t Width>
struct FrameBatch {
  alignas(64) float WeightedT[3][3][Width];
  alignas(64) float WeightedB[3][3][Width];
  uint32_t FlipMasks[3];
};

// The frames of the triangles whose corners are the entries Entries[K][L]:
// per lane, the operations of the one-triangle frame (the tangent and
// bitangent solved from the differences, zero when the texture-coordinate
// determinant is; the angle at each corner between the edges to the next
// and to the previous corner, acos(dot / sqrt(|A|^2 |B|^2)) with the
// cosine held to [-1, 1], 0 when an edge has no length), then the
// handedness test (N x T) . B < 0 at each corner's normal.
// The corners come as their value columns, Corner[K] the eight of corner K.
template <class L>
[[gnu::always_inline]] inline void FramesOfColumns(const typename L::V* const (&Corner)[3], FrameBatch<L::Width>& Batch) {
  using V = typename L::V;
  using M = typename L::M;
  V Px[3], Py[3], Pz[3], Nx[3], Ny[3], Nz[3], U[3], Vv[3];
  for (int K = 0; K < 3; ++K) {
    const V* Columns = Corner[K];
    Px[K] = Columns[0], Py[K] = Columns[1], Pz[K] = Columns[2], Nx[K] = Columns[3];
    Ny[K] = Columns[4], Nz[K] = Columns[5], U[K] = Columns[6], Vv[K] = Columns[7];
  }
  const V E1x = L::Sub(Px[1], Px[0]), E1y = L::Sub(Py[1], Py[0]), E1z = L::Sub(Pz[1], Pz[0]);
  const V E2x = L::Sub(Px[2], Px[0]), E2y = L::Sub(Py[2], Py[0]), E2z = L::Sub(Pz[2], Pz[0]);
  const V S1 = L::Sub(U[1], U[0]), T1 = L::Sub(Vv[1], Vv[0]);
  const V S2 = L::Sub(U[2], U[0]), T2 = L::Sub(Vv[2], Vv[0]);
  const V Determinant = L::Sub(L::Mul(S1, T2), L::Mul(S2, T1));
  // A lane whose determinant is zero keeps a zero tangent and bitangent.
  const M Solved = L::NotEqual(Determinant, L::Set(0.0f));
  const V R = L::Div(L::Set(1.0f), Determinant);
  auto Solve = [&](V A, V FA, V B, V FB) { return L::KeepWhere(Solved, L::Mul(L::Sub(L::Mul(A, FA), L::Mul(B, FB)), R)); };
  const V Tx = Solve(E1x, T2, E2x, T1), Ty = Solve(E1y, T2, E2y, T1), Tz = Solve(E1z, T2, E2z, T1);
  const V Bx = Solve(E2x, S1, E1x, S2), By = Solve(E2y, S1, E1y, S2), Bz = Solve(E2z, S1, E1z, S2);
  const V One = L::Set(1.0f), MinusOne = L::Set(-1.0f), Zero = L::Set(0.0f);
  for (int K = 0; K < 3; ++K) {
    const int Next = (K + 1) % 3, Previous = (K + 2) % 3;
    const V Ax = L::Sub(Px[Next], Px[K]), Ay = L::Sub(Py[Next], Py[K]), Az = L::Sub(Pz[Next], Pz[K]);
    const V Qx = L::Sub(Px[Previous], Px[K]), Qy = L::Sub(Py[Previous], Py[K]), Qz = L::Sub(Pz[Previous], Pz[K]);
    const V Length = L::Sqrt(L::Mul(DotOf<L>(Ax, Ay, Az, Ax, Ay, Az), DotOf<L>(Qx, Qy, Qz, Qx, Qy, Qz)));
    V Cosine = L::Div(DotOf<L>(Ax, Ay, Az, Qx, Qy, Qz), Length);
    Cosine = L::Select(L::Greater(Cosine, One), One, L::Select(L::Less(Cosine, MinusOne), MinusOne, Cosine));
    const V Angle = L::ZeroWhere(L::LessOrEqual(Length, Zero), ArcCosineOf<L>(Cosine));
    L::Store(Batch.WeightedT[K][0], L::Mul(Tx, Angle));
    L::Store(Batch.WeightedT[K][1], L::Mul(Ty, Angle));
    L::Store(Batch.WeightedT[K][2], L::Mul(Tz, Angle));
    L::Store(Batch.WeightedB[K][0], L::Mul(Bx, Angle));
    L::Store(Batch.WeightedB[K][1], L::Mul(By, Angle));
    L::Store(Batch.WeightedB[K][2], L::Mul(Bz, Angle));
    const V Cx = L::Sub(L::Mul(Ny[K], Tz), L::Mul(Nz[K], Ty));
    const V Cy = L::Sub(L::Mul(Nz[K], Tx), L::Mul(Nx[K], Tz));
    const V Cz = L::Sub(L::Mul(Nx[K], Ty), L::Mul(Ny[K], Tx));
    Batch.FlipMasks[K] = L::Bits(L::Less(DotOf<L>(Cx, Cy, Cz, Bx, By, Bz), Zero));
  }
}

// The same for the triangles whose corners are the entries Entries[K][L].
template <class L>
[[gnu::always_inline]] inline void FramesOf(const TangentSpaceCorner* Table, const int32_t (&Entries)[3][L::Width],
                                            FrameBatch<L::Width>& Batch) {
  typename L::V Columns[3][8];
  for (int K = 0; K < 3; ++K) L::LoadColumns(Table, Entries[K], Columns[K]);
  FramesOfColumns<L>({Columns[0], Columns[1], Columns[2]}, Batch);
}

// Fetches now the table entries, classes and sums of the corners a few
// batches on from face corner Reached: over a large mesh they are far
// apart in memory, and the pass would otherwise wait for them one by one.
template <size_t Width>
[[gnu::always_inline]] inline void PrefetchAhead(const TrianglePass& Pass, size_t Reached) {
  const int32_t* Named = Pass.Named;
  for (size_t J = Reached + 6 * Width; J < Reached + 8 * Width && J < Pass.FaceCorners; ++J) {
    __builtin_prefetch(&Pass.Table[Named[J]]);
    __builtin_prefetch(&Pass.ClassOf[size_t(Named[J])]);
  }
  for (size_t J = Reached + 2 * Width; J < Reached + 4 * Width && J < Pass.FaceCorners; ++J)
    __builtin_prefetch(&Pass.Sums[size_t(Pass.ClassOf[size_t(Named[J])])]);
}

// The triangle pass over the full batches of a mesh of quads: Width quads
// a batch, lane Q of one frame batch holding quad Q's triangle (0, 1, 2)
// and of the other its (0, 2, 3), so each corner's values are loaded once
// for both triangles. The contributions are added quad by quad, first
// triangle first, corner by corner, as the general pass adds them.
// Returns the triangles done.
template <class L>
inline size_t AccumulateQuadBatchesWith(const TrianglePass& Pass) {
  constexpr size_t Width = L::Width;
  const size_t Batches = Pass.Triangles / (2 * Width);
  for (size_t Batch = 0; Batch < Batches; ++Batch) {
    const size_t First = 4 * Width * Batch;  // the batch's first face corner
    const int32_t* Named = Pass.Named + First;
    alignas(64) int32_t Entries[4][Width];  // per quad corner, per quad
    L::QuadCorners(Named, Entries);
    PrefetchAhead<Width>(Pass, First + 4 * Width);
    PrefetchAhead<Width>(Pass, First + 6 * Width);
    typename L::V Columns[4][8];
    for (int C = 0; C < 4; ++C) L::LoadColumns(Pass.Table, Entries[C], Columns[C]);
    FrameBatch<Width> Frames[2];
    FramesOfColumns<L>({Columns[0], Columns[1], Columns[2]}, Frames[0]);
    FramesOfColumns<L>({Columns[0], Columns[2], Columns[3]}, Frames[1]);
    // Each quad's four classes are read once for its six contributions
    // (a gather per corner of the two triangles read six, and cost more
    // than the additions).
    constexpr int CornerOf[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (size_t Quad = 0; Quad < Width; ++Quad) {
      const int32_t* Corners = Named + 4 * Quad;
      const size_t Class[4] = {size_t(Pass.ClassOf[Corners[0]]), size_t(Pass.ClassOf[Corners[1]]),
                               size_t(Pass.ClassOf[Corners[2]]), size_t(Pass.ClassOf[Corners[3]])};
      for (size_t Second = 0; Second < 2; ++Second) {
        const FrameBatch<Width>& F = Frames[Second];
        for (int K = 0; K < 3; ++K)
          AddToGroup(Pass.Sums, Pass.Touched, Class[CornerOf[Second][K]] + ((F.FlipMasks[K] >> Quad) & 1) * Pass.Classes,
                     F.WeightedT[K][0][Quad], F.WeightedT[K][1][Quad], F.WeightedT[K][2][Quad], F.WeightedB[K][0][Quad],
                     F.WeightedB[K][1][Quad], F.WeightedB[K][2][Quad]);
      }
      // Corners 0 to 2 take the first triangle's handedness, corner 3 the
      // second's.
      uint8_t* Flipped = Pass.Flipped + First + 4 * Quad;
      for (int K = 0; K < 3; ++K) Flipped[K] = uint8_t((Frames[0].FlipMasks[K] >> Quad) & 1);
      Flipped[3] = uint8_t((Frames[1].FlipMasks[2] >> Quad) & 1);
    }
  }
  return 2 * Width * Batches;
}

// The triangle pass, Width triangles at a time through the frame
// arithmetic; their contributions are then added in triangle order, so
// every sum is the one a triangle-by-triangle pass makes.
template <class L>
inline void AccumulateTrianglesWith(const TrianglePass& Pass) {
  constexpr size_t Width = L::Width;
  const TangentSpaceCorner* Table = Pass.Table;
  const int32_t* Named = Pass.Named;
  const size_t PerFace = Pass.PerFace;
  const size_t Done = PerFace == 4 ? AccumulateQuadBatchesWith<L>(Pass) : 0;
  // The next triangle to batch: its face's first corner and its fan step.
  size_t Base = Done / (PerFace - 2) * PerFace, I = 1 + Done % (PerFace - 2);
  for (size_t Start = Done; Start < Pass.Triangles; Start += Width) {
    const size_t Lanes = Pass.Triangles - Start < Width ? Pass.Triangles - Start : Width;
    size_t Tri[Width][3];
    alignas(64) int32_t Entries[3][Width];
    for (size_t Lane = 0; Lane < Width; ++Lane) {
      if (Lane < Lanes) {
        Tri[Lane][0] = Base;
        Tri[Lane][1] = Base + I;
        Tri[Lane][2] = Base + I + 1;
        if (++I + 1 == PerFace) {
          I = 1;
          Base += PerFace;
        }
      } else {
        for (int K = 0; K < 3; ++K) Tri[Lane][K] = Tri[Lanes - 1][K];  // a repeat, made and not used
      }
      for (int K = 0; K < 3; ++K) Entries[K][Lane] = Named[Tri[Lane][K]];
    }
    PrefetchAhead<Width>(Pass, Tri[Lanes - 1][2] + 1);
    FrameBatch<Width> Batch;
    FramesOf<L>(Table, Entries, Batch);
    for (size_t Lane = 0; Lane < Lanes; ++Lane) {
      const size_t Step = Tri[Lane][1] - Tri[Lane][0];
      for (int K = 0; K < 3; ++K) {
        const bool Flip = (Batch.FlipMasks[K] >> Lane) & 1;
        AddToGroup(Pass.Sums, Pass.Touched, size_t(Pass.ClassOf[size_t(Entries[K][Lane])]) + (Flip ? Pass.Classes : 0),
                   Batch.WeightedT[K][0][Lane], Batch.WeightedT[K][1][Lane], Batch.WeightedT[K][2][Lane],
                   Batch.WeightedB[K][0][Lane], Batch.WeightedB[K][1][Lane], Batch.WeightedB[K][2][Lane]);
        // A face corner's group is that of its first triangle: corners 0
        // and 1 first appear in the first triangle, corner I + 1 in
        // triangle I.
        if (Step == 1 || K == 2) Pass.Flipped[Tri[Lane][K]] = Flip ? 1 : 0;
      }
    }
  }
}

// PerpendicularTo for each lane's unit normal.
template <class L>
[[gnu::always_inline]] inline void PerpendicularsTo(typename L::V Nx, typename L::V Ny, typename L::V Nz,
                                                    typename L::V (&T)[3]) {
  using V = typename L::V;
  using M = typename L::M;
  const V Zero = L::Set(0.0f), One = L::Set(1.0f);
  const V Ax = L::Abs(Nx), Ay = L::Abs(Ny), Az = L::Abs(Nz);
  const M AlongX = L::Both(L::LessOrEqual(Ax, Ay), L::LessOrEqual(Ax, Az)), AlongY = L::LessOrEqual(Ay, Az);
  const V AxisX = L::Select(AlongX, One, Zero);
  const V AxisY = L::Select(AlongX, Zero, L::Select(AlongY, One, Zero));
  const V AxisZ = L::Select(AlongX, Zero, L::Select(AlongY, Zero, One));
  const V D = DotOf<L>(AxisX, AxisY, AxisZ, Nx, Ny, Nz);
  V Tx = L::Sub(AxisX, L::Mul(Nx, D)), Ty = L::Sub(AxisY, L::Mul(Ny, D)), Tz = L::Sub(AxisZ, L::Mul(Nz, D));
  const V Length = L::Sqrt(DotOf<L>(Tx, Ty, Tz, Tx, Ty, Tz));
  const M Some = L::Greater(Length, Zero);
  const V R = L::Div(One, Length);
  T[0] = L::Select(Some, L::Mul(Tx, R), One);
  T[1] = L::Select(Some, L::Mul(Ty, R), Zero);
  T[2] = L::Select(Some, L::Mul(Tz, R), Zero);
}

// FinishTangent for Width classes at once, lane L from class Class + L's
// unflipped sums at its first entry's normal; every lane makes
// FinishTangent's operations in its order, the perpendicular of a lane
// whose remainder vanishes included, so each result has its bits. The
// classes past the last full batch are finished one by one.
// How many batches ahead the finish fetches its classes' sums and normals.
constexpr size_t FinishAhead = 4;

template <class L>
inline void FinishClassesWith(const FinishPass& Pass) {
  using V = typename L::V;
  using M = typename L::M;
  constexpr size_t Width = L::Width;
  const float* Normals = Pass.Table->Values + 3;
  alignas(64) int32_t NormalAt[Width], SumAt[Width];
  for (size_t Lane = 0; Lane < Width; ++Lane) SumAt[Lane] = int32_t(6 * Lane);  // the batch's class L
  size_t Class = 0;
  for (; Class + Width <= Pass.Classes; Class += Width) {
    // The gathers start no fetch of their own that runs ahead, so the sums
    // and normals of the classes a few batches on are fetched now.
    if (Class + (FinishAhead + 1) * Width <= Pass.Classes) {
      const size_t Ahead = Class + FinishAhead * Width;
      const char* SumBytes = reinterpret_cast<const char*>(&Pass.Sums[Ahead]);
      for (size_t Byte = 0; Byte < Width * sizeof(Accumulated); Byte += 64) __builtin_prefetch(SumBytes + Byte);
      for (size_t Lane = 0; Lane < Width; ++Lane) __builtin_prefetch(&Pass.Table[Pass.ClassFirst[Ahead + Lane]]);
    }
    for (size_t Lane = 0; Lane < Width; ++Lane) NormalAt[Lane] = 8 * Pass.ClassFirst[Class + Lane];
    const float* Sums = &Pass.Sums[Class].Tangent.x;
    // Classes step by Width from 0, so the batch's bits lie in one word.
    const M Touched = L::FromBits(uint32_t(Pass.Touched[Class >> 6] >> (Class & 63)));
    V Nx = L::Gather(Normals, NormalAt), Ny = L::Gather(Normals + 1, NormalAt), Nz = L::Gather(Normals + 2, NormalAt);
    V Tx = L::KeepWhere(Touched, L::Gather(Sums, SumAt)), Ty = L::KeepWhere(Touched, L::Gather(Sums + 1, SumAt)),
      Tz = L::KeepWhere(Touched, L::Gather(Sums + 2, SumAt));
    const V Bx = L::KeepWhere(Touched, L::Gather(Sums + 3, SumAt)), By = L::KeepWhere(Touched, L::Gather(Sums + 4, SumAt)),
            Bz = L::KeepWhere(Touched, L::Gather(Sums + 5, SumAt));
    const V Zero = L::Set(0.0f), One = L::Set(1.0f);
    const V NormalLength = L::Sqrt(DotOf<L>(Nx, Ny, Nz, Nx, Ny, Nz));
    const M Scaled = L::Greater(NormalLength, Zero);
    const V NR = L::Div(One, NormalLength);
    Nx = L::Select(Scaled, L::Mul(Nx, NR), Nx);
    Ny = L::Select(Scaled, L::Mul(Ny, NR), Ny);
    Nz = L::Select(Scaled, L::Mul(Nz, NR), Nz);
    const V SumLength = L::Sqrt(DotOf<L>(Tx, Ty, Tz, Tx, Ty, Tz));
    V D = DotOf<L>(Nx, Ny, Nz, Tx, Ty, Tz);
    Tx = L::Sub(Tx, L::Mul(Nx, D));
    Ty = L::Sub(Ty, L::Mul(Ny, D));
    Tz = L::Sub(Tz, L::Mul(Nz, D));
    V Length = L::Sqrt(DotOf<L>(Tx, Ty, Tz, Tx, Ty, Tz));
    const M Kept = L::Both(L::Greater(Length, L::Mul(L::Set(1e-6f), SumLength)), L::Greater(Length, Zero));
    V R = L::Div(One, Length);
    Tx = L::Mul(Tx, R), Ty = L::Mul(Ty, R), Tz = L::Mul(Tz, R);
    D = DotOf<L>(Nx, Ny, Nz, Tx, Ty, Tz);
    Tx = L::Sub(Tx, L::Mul(Nx, D));
    Ty = L::Sub(Ty, L::Mul(Ny, D));
    Tz = L::Sub(Tz, L::Mul(Nz, D));
    Length = L::Sqrt(DotOf<L>(Tx, Ty, Tz, Tx, Ty, Tz));
    R = L::Div(One, Length);
    V Perpendicular[3];
    PerpendicularsTo<L>(Nx, Ny, Nz, Perpendicular);
    Tx = L::Select(Kept, L::Mul(Tx, R), Perpendicular[0]);
    Ty = L::Select(Kept, L::Mul(Ty, R), Perpendicular[1]);
    Tz = L::Select(Kept, L::Mul(Tz, R), Perpendicular[2]);
    const V Cx = L::Sub(L::Mul(Ny, Tz), L::Mul(Nz, Ty));
    const V Cy = L::Sub(L::Mul(Nz, Tx), L::Mul(Nx, Tz));
    const V Cz = L::Sub(L::Mul(Nx, Ty), L::Mul(Ny, Tx));
    const uint32_t Positive = L::Bits(L::GreaterOrEqual(DotOf<L>(Cx, Cy, Cz, Bx, By, Bz), Zero));
    alignas(64) float X[Width], Y[Width], Z[Width];
    L::Store(X, Tx), L::Store(Y, Ty), L::Store(Z, Tz);
    for (size_t Lane = 0; Lane < Width; ++Lane)
      Pass.Results[Class + Lane] = TangentResult{{X[Lane], Y[Lane], Z[Lane]}, (Positive >> Lane) & 1 ? 1.0f : -1.0f};
  }
  for (; Class < Pass.Classes; ++Class) {
    const TangentSpaceCorner& First = Pass.Table[Pass.ClassFirst[Class]];
    Pass.Results[Class] = FinishTangent({First.Values[3], First.Values[4], First.Values[5]},
                                        IsTouched(Pass.Touched, Class) ? Pass.Sums[Class] : Accumulated{});
  }
}

}  // namespace
}  // namespace tangent_detail
