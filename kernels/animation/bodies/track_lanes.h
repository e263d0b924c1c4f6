#pragma once
// Lane helpers of the track sampling bodies: kLanes entries per group, one
// entry per lane. Integer lane masks are Ints with all bits set (true) or
// clear; integer arithmetic uses AVX2 at levels 3 and 5 and 128-bit groups
// below. Loads from the track data are masked: a lane that is off reads
// nothing, and a lane that is on reads only bytes of the data block. Records
// and keys of several words are loaded a lane at a time as rows and
// transposed (cheaper than one gather per word, and the addresses are ready
// sooner); single words are gathered. Include from a body source only.
#include <cstring>

#include "core/math/math_types.h"
#include "kernels/animation/track_format.h"
#include "kernels/physics/simd_quaternion.h"

// Loops over the lanes of a group are unrolled, so that per-lane rows and
// values stay in registers instead of going through the stack.
#define TRACK_LANE_LOOP _Pragma("GCC unroll 8")

namespace SIMD_LEVEL_NAMESPACE {
namespace track {

using Register = FloatRegister;

inline Ints Lanes(const IntLanes& A) {
#if SIMD_LEVEL >= 2
  return {_mm256_load_si256(reinterpret_cast<const __m256i*>(A.Lane))};
#else
  return {_mm_load_si128(reinterpret_cast<const __m128i*>(A.Lane))};
#endif
}

#if SIMD_LEVEL >= 3
inline Ints Add(Ints A, Ints B) { return {_mm256_add_epi32(A.v, B.v)}; }
inline Ints Sub(Ints A, Ints B) { return {_mm256_sub_epi32(A.v, B.v)}; }
inline Ints Mul(Ints A, Ints B) { return {_mm256_mullo_epi32(A.v, B.v)}; }
inline Ints And(Ints A, Ints B) { return {_mm256_and_si256(A.v, B.v)}; }
inline Ints Or(Ints A, Ints B) { return {_mm256_or_si256(A.v, B.v)}; }
inline Ints AndNot(Ints A, Ints B) { return {_mm256_andnot_si256(A.v, B.v)}; }  // ~A & B
inline Ints MinI(Ints A, Ints B) { return {_mm256_min_epi32(A.v, B.v)}; }
inline Ints MaxI(Ints A, Ints B) { return {_mm256_max_epi32(A.v, B.v)}; }
inline Ints GreaterI(Ints A, Ints B) { return {_mm256_cmpgt_epi32(A.v, B.v)}; }
inline Ints EqualI(Ints A, Ints B) { return {_mm256_cmpeq_epi32(A.v, B.v)}; }
template <int N>
inline Ints ShiftRight(Ints A) {
  return {_mm256_srli_epi32(A.v, N)};
}
template <int N>
inline Ints ShiftLeft(Ints A) {
  return {_mm256_slli_epi32(A.v, N)};
}
inline Ints ShiftRightBy(Ints A, Ints Bits) { return {_mm256_srlv_epi32(A.v, Bits.v)}; }
inline Ints ShiftLeftBy(Ints A, Ints Bits) { return {_mm256_sllv_epi32(A.v, Bits.v)}; }
inline Ints SelectI(Ints M, Ints IfSet, Ints IfClear) { return {_mm256_blendv_epi8(IfClear.v, IfSet.v, M.v)}; }
#else
// Below AVX2 the integer lanes are 128-bit groups: one at levels 0 and 1,
// the two halves of the 256-bit registers at level 2 (AVX has 256-bit float
// registers but only 128-bit integer instructions). Bitwise operations work
// on the whole register at every level.
namespace detail {
#if SIMD_LEVEL == 2
template <typename Op>
inline Ints OnHalves(Ints A, Ints B, Op F) {
  const __m128i Low = F(_mm256_castsi256_si128(A.v), _mm256_castsi256_si128(B.v));
  const __m128i High = F(_mm256_extractf128_si256(A.v, 1), _mm256_extractf128_si256(B.v, 1));
  return {_mm256_insertf128_si256(_mm256_castsi128_si256(Low), High, 1)};
}
#else
template <typename Op>
inline Ints OnHalves(Ints A, Ints B, Op F) {
  return {F(A.v, B.v)};
}
#endif
inline __m128i Mul32(__m128i A, __m128i B) {
#if SIMD_LEVEL >= 1
  return _mm_mullo_epi32(A, B);
#else
  // The low 32 bits of the even and of the odd lanes' 64-bit products.
  const __m128i Even = _mm_mul_epu32(A, B);
  const __m128i Odd = _mm_mul_epu32(_mm_srli_epi64(A, 32), _mm_srli_epi64(B, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(Even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(Odd, _MM_SHUFFLE(0, 0, 2, 0)));
#endif
}
#if SIMD_LEVEL >= 1
inline __m128i Min32(__m128i A, __m128i B) { return _mm_min_epi32(A, B); }
inline __m128i Max32(__m128i A, __m128i B) { return _mm_max_epi32(A, B); }
#else
// IfGreater where A > B, else Otherwise (SSE2 has no 32-bit minimum).
inline __m128i WhereGreater(__m128i A, __m128i B, __m128i IfGreater, __m128i Otherwise) {
  const __m128i M = _mm_cmpgt_epi32(A, B);
  return _mm_or_si128(_mm_and_si128(M, IfGreater), _mm_andnot_si128(M, Otherwise));
}
inline __m128i Min32(__m128i A, __m128i B) { return WhereGreater(A, B, B, A); }
inline __m128i Max32(__m128i A, __m128i B) { return WhereGreater(A, B, A, B); }
#endif
}  // namespace detail

// Wrapping 32-bit arithmetic, as the vector instructions.
inline Ints Add(Ints A, Ints B) { return detail::OnHalves(A, B, [](__m128i a, __m128i b) { return _mm_add_epi32(a, b); }); }
inline Ints Sub(Ints A, Ints B) { return detail::OnHalves(A, B, [](__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }); }
inline Ints Mul(Ints A, Ints B) { return detail::OnHalves(A, B, detail::Mul32); }
inline Ints MinI(Ints A, Ints B) { return detail::OnHalves(A, B, detail::Min32); }
inline Ints MaxI(Ints A, Ints B) { return detail::OnHalves(A, B, detail::Max32); }
inline Ints GreaterI(Ints A, Ints B) {
  return detail::OnHalves(A, B, [](__m128i a, __m128i b) { return _mm_cmpgt_epi32(a, b); });
}
inline Ints EqualI(Ints A, Ints B) {
  return detail::OnHalves(A, B, [](__m128i a, __m128i b) { return _mm_cmpeq_epi32(a, b); });
}
template <int N>
inline Ints ShiftRight(Ints A) {
  return detail::OnHalves(A, A, [](__m128i a, __m128i) { return _mm_srli_epi32(a, N); });
}
template <int N>
inline Ints ShiftLeft(Ints A) {
  return detail::OnHalves(A, A, [](__m128i a, __m128i) { return _mm_slli_epi32(a, N); });
}
#if SIMD_LEVEL == 2
inline Ints And(Ints A, Ints B) {
  return {_mm256_castps_si256(_mm256_and_ps(_mm256_castsi256_ps(A.v), _mm256_castsi256_ps(B.v)))};
}
inline Ints Or(Ints A, Ints B) {
  return {_mm256_castps_si256(_mm256_or_ps(_mm256_castsi256_ps(A.v), _mm256_castsi256_ps(B.v)))};
}
inline Ints AndNot(Ints A, Ints B) {  // ~A & B
  return {_mm256_castps_si256(_mm256_andnot_ps(_mm256_castsi256_ps(A.v), _mm256_castsi256_ps(B.v)))};
}
#else
inline Ints And(Ints A, Ints B) { return {_mm_and_si128(A.v, B.v)}; }
inline Ints Or(Ints A, Ints B) { return {_mm_or_si128(A.v, B.v)}; }
inline Ints AndNot(Ints A, Ints B) { return {_mm_andnot_si128(A.v, B.v)}; }  // ~A & B
#endif
inline Ints SelectI(Ints M, Ints IfSet, Ints IfClear) { return Or(And(M, IfSet), AndNot(M, IfClear)); }
#endif

inline Ints AddI(Ints A, int32_t B) { return Add(A, BroadcastInt(B)); }
inline Ints AndI(Ints A, int32_t B) { return And(A, BroadcastInt(B)); }
inline Ints MulI(Ints A, int32_t B) { return Mul(A, BroadcastInt(B)); }

inline int32_t AnyBits(Ints M) {
#if SIMD_LEVEL >= 2
  return _mm256_movemask_ps(_mm256_castsi256_ps(M.v));
#else
  return _mm_movemask_ps(_mm_castsi128_ps(M.v));
#endif
}

// Float comparisons as integer lane masks (ordered: NaN compares false).
inline Ints AsInts(Floats A) {
#if SIMD_LEVEL >= 2
  return {_mm256_castps_si256(A.v)};
#else
  return {_mm_castps_si128(A.v)};
#endif
}
inline Floats AsFloats(Ints A) {
#if SIMD_LEVEL >= 2
  return {_mm256_castsi256_ps(A.v)};
#else
  return {_mm_castsi128_ps(A.v)};
#endif
}
#if SIMD_LEVEL >= 2
inline Ints GreaterEqualF(Floats A, Floats B) { return AsInts({_mm256_cmp_ps(A.v, B.v, _CMP_GE_OQ)}); }
inline Ints GreaterF(Floats A, Floats B) { return AsInts({_mm256_cmp_ps(A.v, B.v, _CMP_GT_OQ)}); }
inline Floats SelectF(Ints M, Floats IfSet, Floats IfClear) {
  const __m256 F = _mm256_castsi256_ps(M.v);
#if SIMD_LEVEL == 2
  // GCC reads a blend by a mask as a sign test of the integer lanes, which
  // AVX (without 256-bit integer compares) does lane by lane with branches;
  // the masks are all-ones or all-zeros, so bit operations select the same.
  return {_mm256_or_ps(_mm256_and_ps(F, IfSet.v), _mm256_andnot_ps(F, IfClear.v))};
#else
  return {_mm256_blendv_ps(IfClear.v, IfSet.v, F)};
#endif
}
inline Floats Sqrt(Floats A) { return {_mm256_sqrt_ps(A.v)}; }
inline Floats Floor(Floats A) { return {_mm256_floor_ps(A.v)}; }
inline Floats ToFloats(Ints A) { return {_mm256_cvtepi32_ps(A.v)}; }
#else
inline Ints GreaterEqualF(Floats A, Floats B) { return AsInts({_mm_cmpge_ps(A.v, B.v)}); }
inline Ints GreaterF(Floats A, Floats B) { return AsInts({_mm_cmpgt_ps(A.v, B.v)}); }
inline Floats SelectF(Ints M, Floats IfSet, Floats IfClear) {
  const __m128 F = _mm_castsi128_ps(M.v);
  return {_mm_or_ps(_mm_and_ps(F, IfSet.v), _mm_andnot_ps(F, IfClear.v))};
}
inline Floats Sqrt(Floats A) { return {_mm_sqrt_ps(A.v)}; }
#if SIMD_LEVEL == 1
inline Floats Floor(Floats A) { return {_mm_floor_ps(A.v)}; }
#else
// Exact for every float: those of 2^23 and above are whole already.
inline Floats Floor(Floats A) {
  const Floats Whole = {_mm_cvtepi32_ps(_mm_cvttps_epi32(A.v))};
  const Floats Down = SelectF(GreaterF(Whole, A), Whole - Broadcast(1.0f), Whole);
  return SelectF(GreaterF(Broadcast(8388608.0f), Abs(A)), Down, A);
}
#endif
inline Floats ToFloats(Ints A) { return {_mm_cvtepi32_ps(A.v)}; }
#endif

inline Ints LaneNumbers() {
#if SIMD_LEVEL >= 2
  return {_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)};
#else
  return {_mm_setr_epi32(0, 1, 2, 3)};
#endif
}
// Lanes below Count are set.
inline Ints FirstLanesI(int32_t Count) { return GreaterI(BroadcastInt(Count), LaneNumbers()); }

// Eight (or four) int32 values, one per lane, without a trip through memory.
inline Ints PackLanes(const int32_t (&V)[kLanes]) {
#if SIMD_LEVEL >= 2
  return {_mm256_setr_epi32(V[0], V[1], V[2], V[3], V[4], V[5], V[6], V[7])};
#else
  return {_mm_setr_epi32(V[0], V[1], V[2], V[3])};
#endif
}

inline int32_t LoadWord(const uint8_t* At) {
  int32_t V;
  std::memcpy(&V, At, 4);
  return V;
}

// Lanes that read nothing read this row of zeros instead.
alignas(16) inline constexpr float ZeroRow[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// Base + Offset[i] for the lanes set in M, ZeroRow for the others.
inline void LaneAddresses(const uint8_t* Base, Ints Offset, Ints M, const uint8_t* (&At)[kLanes]) {
  const IntLanes O = ToLanes(Offset);
  const int32_t On = AnyBits(M);
  if (On == (1 << kLanes) - 1) {  // the usual case: every lane reads
    TRACK_LANE_LOOP
    for (int32_t i = 0; i < kLanes; ++i) At[i] = Base + O.Lane[i];
  } else {
    const uint8_t* Zero = reinterpret_cast<const uint8_t*>(ZeroRow);
    TRACK_LANE_LOOP
    for (int32_t i = 0; i < kLanes; ++i) At[i] = (On >> i) & 1 ? Base + O.Lane[i] : Zero;
  }
}

// The 32-bit words at Base + Offset[i] for the lanes set in M; 0 in the
// others. Below level 3, loaded lane by lane and packed from registers.
inline Ints GatherWords(const uint8_t* Base, Ints Offset, Ints M) {
#if SIMD_LEVEL == 5
  return {_mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), _mm256_movepi32_mask(M.v), Offset.v,
                                       reinterpret_cast<const int*>(Base), 1)};
#elif SIMD_LEVEL == 3
  return {_mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(Base), Offset.v, M.v, 1)};
#else
  const uint8_t* At[kLanes];
  LaneAddresses(Base, Offset, M, At);
  int32_t Words[kLanes];
  TRACK_LANE_LOOP
  for (int32_t i = 0; i < kLanes; ++i) std::memcpy(&Words[i], At[i], 4);
  return PackLanes(Words);
#endif
}
inline Floats GatherFloatWords(const uint8_t* Base, Ints Offset, Ints M) {
  return AsFloats(GatherWords(Base, Offset, M));
}


// Rows of Width floats (2, 3 or 4), one per lane at Base + Offset[i] for the
// lanes set in M, transposed into Width groups; the other lanes are 0 and
// read nothing. Exactly Width floats are read per row.
template <int32_t Width>
inline __m128 LoadRow(const uint8_t* At) {
  const float* F = reinterpret_cast<const float*>(At);
  if constexpr (Width == 4) {
    return _mm_loadu_ps(F);
  } else if constexpr (Width == 2) {
    return LoadTwoFloats(F);
  } else {
#if SIMD_LEVEL >= 2
    return _mm_maskload_ps(F, _mm_setr_epi32(-1, -1, -1, 0));
#else
    return _mm_movelh_ps(LoadTwoFloats(F), _mm_castsi128_ps(_mm_cvtsi32_si128(LoadWord(At + 8))));
#endif
  }
}

#if SIMD_LEVEL >= 2
// The 4 x 4 transposes of the two halves at once: rows i and i + 4 in the
// halves of R[i] become columns c (lanes 0..3 and 4..7) in the halves of C[c].
inline void TransposeHalves(const __m256 (&R)[4], __m256 (&C)[4]) {
  const __m256 T0 = _mm256_unpacklo_ps(R[0], R[1]), T1 = _mm256_unpackhi_ps(R[0], R[1]);
  const __m256 T2 = _mm256_unpacklo_ps(R[2], R[3]), T3 = _mm256_unpackhi_ps(R[2], R[3]);
  C[0] = _mm256_shuffle_ps(T0, T2, _MM_SHUFFLE(1, 0, 1, 0));
  C[1] = _mm256_shuffle_ps(T0, T2, _MM_SHUFFLE(3, 2, 3, 2));
  C[2] = _mm256_shuffle_ps(T1, T3, _MM_SHUFFLE(1, 0, 1, 0));
  C[3] = _mm256_shuffle_ps(T1, T3, _MM_SHUFFLE(3, 2, 3, 2));
}
#endif


template <int32_t Width>
inline void LoadRows(const uint8_t* Base, Ints Offset, Ints M, Floats (&Columns)[Width]) {
  const uint8_t* At[kLanes];
  LaneAddresses(Base, Offset, M, At);
#if SIMD_LEVEL >= 2
  __m256 R[4], C[4];
  TRACK_LANE_LOOP
  for (int32_t i = 0; i < 4; ++i)
    R[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(LoadRow<Width>(At[i])), LoadRow<Width>(At[i + 4]), 1);
  TransposeHalves(R, C);
  TRACK_LANE_LOOP
  for (int32_t c = 0; c < Width; ++c) Columns[c] = {C[c]};
#else
  __m128 R[kLanes];
  TRACK_LANE_LOOP
  for (int32_t i = 0; i < kLanes; ++i) R[i] = LoadRow<Width>(At[i]);
  _MM_TRANSPOSE4_PS(R[0], R[1], R[2], R[3]);
  TRACK_LANE_LOOP
  for (int32_t c = 0; c < Width; ++c) Columns[c] = {R[c]};
#endif
}

// Three floats (x, y, z) per lane, as rows.
inline void LoadXyzRows(const uint8_t* Base, Ints Offset, Ints M, Floats& X, Floats& Y, Floats& Z) {
  Floats C[3];
  LoadRows<3>(Base, Offset, M, C);
  X = C[0];
  Y = C[1];
  Z = C[2];
}

// ---------------------------------------------------------------------------
// Entries and results.

struct EntryLanes {
  const TrackSampleEntry* Group;  // the group's first entry
  Ints Active;
  int32_t Count;  // active lanes, from lane 0
};

inline EntryLanes LoadEntries(const TrackSampleEntry* Entries, int32_t Count) {
  EntryLanes E;
  E.Group = Entries;
  E.Count = Count < kLanes ? Count : kLanes;
  E.Active = FirstLanesI(E.Count);
  return E;
}

// The 32-bit signed byte offset TrackIndex * RecordBytes + Field (wrapping).
inline int32_t RecordOffset(const TrackSampleEntry& Entry, int32_t RecordBytes, int32_t Field) {
  return static_cast<int32_t>(static_cast<uint32_t>(Entry.TrackIndex) * static_cast<uint32_t>(RecordBytes) +
                              static_cast<uint32_t>(Field));
}

// The two words at Table + RecordOffset of each active entry (a channel's
// data offset and key count); 0 in the other lanes.
inline void LoadChannels(const uint8_t* Table, int32_t RecordBytes, int32_t Field, const EntryLanes& E, Ints& First,
                         Ints& Second) {
  __m128 Pair[kLanes / 2];
  TRACK_LANE_LOOP
  for (int32_t i = 0; i < kLanes; i += 2) {
    __m128i Two[2];
    TRACK_LANE_LOOP
    for (int32_t k = 0; k < 2; ++k)
      Two[k] = i + k < E.Count ? _mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(
                                     Table + RecordOffset(E.Group[i + k], RecordBytes, Field)))
                               : _mm_setzero_si128();
    Pair[i / 2] = _mm_castsi128_ps(_mm_unpacklo_epi64(Two[0], Two[1]));  // a0 b0 a1 b1
  }
  const __m128 A = _mm_shuffle_ps(Pair[0], Pair[1], _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 B = _mm_shuffle_ps(Pair[0], Pair[1], _MM_SHUFFLE(3, 1, 3, 1));
#if SIMD_LEVEL >= 2
  const __m128 C = _mm_shuffle_ps(Pair[2], Pair[3], _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 D = _mm_shuffle_ps(Pair[2], Pair[3], _MM_SHUFFLE(3, 1, 3, 1));
  First = AsInts({_mm256_insertf128_ps(_mm256_castps128_ps256(A), C, 1)});
  Second = AsInts({_mm256_insertf128_ps(_mm256_castps128_ps256(B), D, 1)});
#else
  First = AsInts({A});
  Second = AsInts({B});
#endif
}

// Writes lane i's (X, Y, Z, W) to the 16-byte aligned Destination[i] for
// the lanes below Count, in lane order.
inline void StoreRows(float* const (&Destination)[kLanes], int32_t Count, Floats X, Floats Y, Floats Z, Floats W) {
#if SIMD_LEVEL >= 2
  // Lane i's row in the low half of Rows[i], lane i + 4's in the high half.
  __m256 Rows[4];
  TransposeHalves({X.v, Y.v, Z.v, W.v}, Rows);
  TRACK_LANE_LOOP
  for (int32_t i = 0; i < 4; ++i)
    if (i < Count) _mm_store_ps(Destination[i], _mm256_castps256_ps128(Rows[i]));
  TRACK_LANE_LOOP
  for (int32_t i = 0; i < 4; ++i)
    if (i + 4 < Count) _mm_store_ps(Destination[i + 4], _mm256_extractf128_ps(Rows[i], 1));
#else
  __m128 Rows[4] = {X.v, Y.v, Z.v, W.v};
  _MM_TRANSPOSE4_PS(Rows[0], Rows[1], Rows[2], Rows[3]);
  TRACK_LANE_LOOP
  for (int32_t i = 0; i < kLanes; ++i)
    if (i < Count) _mm_store_ps(Destination[i], Rows[i]);
#endif
}

// Writes lane i's (X, Y, Z, W) to the four floats at MemberOffset of
// Pose[Joint[i]] for the active lanes, in lane order (a later entry naming
// the same joint wins).
inline void StoreMembers(Transform* Pose, const EntryLanes& E, int32_t MemberOffset, Floats X, Floats Y, Floats Z,
                         Floats W) {
  auto* Base = reinterpret_cast<uint8_t*>(Pose);
  float* Destination[kLanes];
  TRACK_LANE_LOOP
  for (int32_t i = 0; i < kLanes; ++i)
    Destination[i] = i < E.Count ? reinterpret_cast<float*>(
                                       Base + static_cast<ptrdiff_t>(E.Group[i].JointIndex) * 48 + MemberOffset)
                                 : nullptr;
  StoreRows(Destination, E.Count, X, Y, Z, W);
}

inline constexpr int32_t RotationMember = 0;
inline constexpr int32_t TranslationMember = 16;
inline constexpr int32_t ScaleMember = 32;

// ---------------------------------------------------------------------------
// Arithmetic shared by the schemes.

inline Floats RebuildW(Floats X, Floats Y, Floats Z) {
  const Floats T = NegMulAdd(Z, Z, NegMulAdd(Y, Y, NegMulAdd(X, X, Broadcast(1.0f))));
  return SelectF(GreaterF(T, ZeroFloats()), Sqrt(T), ZeroFloats());
}

struct Rotations {
  Floats X, Y, Z, W;
};

inline Rotations IdentityRotations() { return {ZeroFloats(), ZeroFloats(), ZeroFloats(), Broadcast(1.0f)}; }

inline Rotations SelectRotations(Ints M, const Rotations& IfSet, const Rotations& IfClear) {
  return {SelectF(M, IfSet.X, IfClear.X), SelectF(M, IfSet.Y, IfClear.Y), SelectF(M, IfSet.Z, IfClear.Z),
          SelectF(M, IfSet.W, IfClear.W)};
}

// The rotation normalisation in every lane: estimate refined twice,
// identity below the threshold or for NaN.
inline Rotations NormalizeRotations(const Rotations& Q) {
  const Floats D = MulAdd(Q.W, Q.W, MulAdd(Q.Z, Q.Z, MulAdd(Q.Y, Q.Y, Q.X * Q.X)));
  const Floats HalfD = Broadcast(0.5f) * D;
  Floats R = RsqrtEstimate(D);
  R = R * NegMulAdd(HalfD * R, R, Broadcast(1.5f));
  R = R * NegMulAdd(HalfD * R, R, Broadcast(1.5f));
  const Rotations Scaled = {Q.X * R, Q.Y * R, Q.Z * R, Q.W * R};
  return SelectRotations(GreaterEqualF(D, Broadcast(RotationThreshold)), Scaled, IdentityRotations());
}

// Hemisphere-aligned blend (the earlier key flips), then normalised.
inline Rotations BlendRotations(const Rotations& A, const Rotations& B, Floats Weight) {
  const Floats D = MulAdd(A.W, B.W, MulAdd(A.Z, B.Z, MulAdd(A.Y, B.Y, A.X * B.X)));
  const Floats One = Broadcast(1.0f);
  const Floats Sign = SelectF(GreaterEqualF(D, ZeroFloats()), One, Broadcast(-1.0f));
  const Floats K = (One - Weight) * Sign;
  return NormalizeRotations({MulAdd(B.X, Weight, A.X * K), MulAdd(B.Y, Weight, A.Y * K), MulAdd(B.Z, Weight, A.Z * K),
                             MulAdd(B.W, Weight, A.W * K)});
}

struct Vectors {
  Floats X, Y, Z;
};

inline Vectors ZeroVectors() { return {ZeroFloats(), ZeroFloats(), ZeroFloats()}; }

inline Vectors SelectVectors(Ints M, const Vectors& IfSet, const Vectors& IfClear) {
  return {SelectF(M, IfSet.X, IfClear.X), SelectF(M, IfSet.Y, IfClear.Y), SelectF(M, IfSet.Z, IfClear.Z)};
}

// a + (b - a) * w.
inline Vectors LerpVectors(const Vectors& A, const Vectors& B, Floats Weight) {
  return {MulAdd(B.X - A.X, Weight, A.X), MulAdd(B.Y - A.Y, Weight, A.Y), MulAdd(B.Z - A.Z, Weight, A.Z)};
}

// Packed-word fields normalised to [-1, 1] with their (bias, divisor) pairs.
inline Floats Normalize11(Ints Field) {
  return ToFloats(AddI(Field, PackedField11Bias)) / Broadcast(PackedField11Divisor);
}
inline Floats Normalize10(Ints Field) {
  return ToFloats(AddI(Field, PackedField10Bias)) / Broadcast(PackedField10Divisor);
}
inline Floats Fixed16Normalized(Ints Field) {
  return ToFloats(AddI(Field, Fixed16KeyBias)) / Broadcast(Fixed16KeyDivisor);
}

// Fields of a packed word: rotation order (x 21..31, y 10..20, z 0..9).
inline Vectors SplitRotationWord(Ints W) {
  return {Normalize11(ShiftRight<21>(W)), Normalize11(AndI(ShiftRight<10>(W), 0x7FF)), Normalize10(AndI(W, 0x3FF))};
}
// Vector order (x 0..9, y 10..20, z 21..31).
inline Vectors SplitVectorWord(Ints W) {
  return {Normalize10(AndI(W, 0x3FF)), Normalize11(AndI(ShiftRight<10>(W), 0x7FF)), Normalize11(ShiftRight<21>(W))};
}

inline Vectors DecodeSmallFloats(Ints W) {
  const Ints Fx = ShiftRight<21>(W);
  const Ints Fy = AndI(ShiftRight<10>(W), 0x7FF);
  const Ints Fz = AndI(W, 0x3FF);
  auto Widen11 = [](Ints F) {
    return AsFloats(Or(Or(AndI(ShiftLeft<16>(F), int32_t(SmallFloat11High)), AndI(F, int32_t(SmallFloat11Low))),
                       AddI(AndI(F, int32_t(SmallFloat11AddMask)), int32_t(SmallFloat11Add))));
  };
  const Floats Z = AsFloats(Or(Or(AndI(ShiftLeft<17>(Fz), int32_t(SmallFloat10High)), AndI(Fz, int32_t(SmallFloat10Low))),
                               AddI(AndI(Fz, int32_t(SmallFloat10AddMask)), int32_t(SmallFloat10Add))));
  return {Widen11(Fx), Widen11(Fy), Z};
}

// A range header's bases and multipliers (0 for a component not stored).
struct Ranges {
  Vectors Base, Scale;
};

// base + scale * n, component by component.
inline Vectors ApplyRange(const Ranges& R, const Vectors& N) {
  return {MulAdd(R.Scale.X, N.X, R.Base.X), MulAdd(R.Scale.Y, N.Y, R.Base.Y), MulAdd(R.Scale.Z, N.Z, R.Base.Z)};
}

// The call's time with NaN read as 0.
inline float SanitizedTime(float Time) { return Time != Time ? 0.0f : Time; }

// float -> int32 toward zero; out of range and NaN give INT32_MIN.
inline int32_t TruncateScalar(float X) { return _mm_cvttss_si32(_mm_set_ss(X)); }

// ---------------------------------------------------------------------------
// Key selection (all schemes).

struct KeyPairs {
  Ints First, Second;
  Floats Weight;
};

// Evenly spaced keys: key k of n at time k / (n - 1); lanes with fewer than
// two keys take key 0.
inline KeyPairs SelectUniformKeys(Ints Keys, float Time, bool Stepped) {
  const Ints Zero = BroadcastInt(0);
  const Ints Last = AddI(Keys, -1);
  const Ints Multi = GreaterI(Keys, BroadcastInt(1));
  if (Time <= 0.0f) return {Zero, Zero, ZeroFloats()};
  if (Time >= 1.0f) {
    const Ints K = SelectI(Multi, Last, Zero);
    return {K, K, ZeroFloats()};
  }
  const Floats P = ToFloats(Last) * Broadcast(Time);
  const Floats F = Floor(P);
  const Ints K0 = MinI(TruncateToInts(F), Last);
  const Ints K1 = MinI(AddI(K0, 1), Last);
  const Floats W = Stepped ? ZeroFloats() : P - F;
  return {SelectI(Multi, K0, Zero), SelectI(Multi, K1, Zero), SelectF(Multi, W, ZeroFloats())};
}

// ---------------------------------------------------------------------------
// Key times (timed and mixed schemes).

// The per-call values of a key-time search.
struct FrameSearch {
  float Position;  // float(frameCount - 1) * time
  int32_t Frame;   // truncated, raised to 0, lowered to frameCount - 2
  int32_t Width;   // key-time entry bytes
};

inline FrameSearch MakeFrameSearch(int32_t FrameCount, float Time) {
  FrameSearch S;
  S.Position = static_cast<float>(FrameCount - 1) * Time;
  int32_t Frame = TruncateScalar(S.Position);
  if (Frame < 0) Frame = 0;
  if (Frame > FrameCount - 2) Frame = FrameCount - 2;
  S.Frame = Frame;
  S.Width = KeyTimeWidth(FrameCount);
  return S;
}

inline int32_t ReadKeyTime(const uint8_t* Table, int32_t Key, int32_t Width) {
  if (Width == 1) return Table[Key];
  uint16_t V;
  std::memcpy(&V, Table + 2 * static_cast<ptrdiff_t>(Key), 2);
  return V;
}

// One lane's search of a table of Keys (>= 2) entries for the frame, from
// the evenly spaced estimate for Time in (0, 1): forward while the next key
// lies at or before the frame, else backward (entry 0 is never tested).
struct TimedKey {
  int32_t Low, High;
  float Weight;
};

inline TimedKey SearchKeyTimes(const uint8_t* Table, int32_t Keys, float Time, bool Stepped, const FrameSearch& S) {
  const int32_t Last = Keys - 1;
  int32_t E = TruncateScalar(static_cast<float>(Last) * Time);
  E = E < 0 ? 0 : (E > Last ? Last : E);
  int32_t L;
  if (ReadKeyTime(Table, E, S.Width) <= S.Frame) {
    L = Last;
    for (int32_t k = E + 1; k <= Last; ++k) {
      if (ReadKeyTime(Table, k, S.Width) > S.Frame) {
        L = k - 1;
        break;
      }
    }
  } else {
    L = 0;
    for (int32_t k = E - 1; k >= 1; --k) {
      if (ReadKeyTime(Table, k, S.Width) <= S.Frame) {
        L = k;
        break;
      }
    }
  }
  TimedKey Result = {L, L + 1 < Last ? L + 1 : Last, 0.0f};
  if (!Stepped) {
    const int32_t LowTime = ReadKeyTime(Table, Result.Low, S.Width);
    const int32_t Span = ReadKeyTime(Table, Result.High, S.Width) - LowTime;
    Result.Weight = (S.Position - static_cast<float>(LowTime)) / static_cast<float>(Span > 1 ? Span : 1);
  }
  return Result;
}

// Offsets (from Base) of the 4-byte boundaries at or after Base + Offset.
inline Ints AlignOffsetsToWord(const uint8_t* Base, Ints Offset) {
  const int32_t BaseLow = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Base)));
  return Sub(AndI(Add(Offset, BroadcastInt(static_cast<int32_t>(static_cast<uint32_t>(BaseLow) + 3u))), ~3),
             BroadcastInt(BaseLow));
}

#if SIMD_LEVEL >= 3
// Bit numbers of the lowest and of the highest set bit of each lane: the
// exponent of the value converted to float. A lane of 0 gives -127; a
// lowest bit above 23 gives a number above 23; HighestBit is exact below
// 2^24.
inline Ints LowestBit(Ints X) {
  return AddI(ShiftRight<23>(AsInts(ToFloats(And(X, Sub(BroadcastInt(0), X))))), -127);
}
inline Ints HighestBit(Ints X) { return AddI(ShiftRight<23>(AsInts(ToFloats(X))), -127); }

// Bit j of each lane: byte j of the sixteen bytes at Data + From[i] belongs
// to a key-time entry (Width bytes, the window starting on an entry) that
// lies after Frame. Only the lanes in M read (the others give 0).
template <int32_t Width>
inline Ints KeyTimesAfterFrame(const uint8_t* Data, Ints From, Ints M, int32_t Frame) {
  constexpr int32_t Largest = Width == 1 ? 0xFF : 0xFFFF;
  if (Frame >= Largest) return BroadcastInt(0);  // no entry lies after the frame
  const uint8_t* At[kLanes];
  LaneAddresses(Data, From, M, At);
  const int32_t Above = Frame < 0 ? 0 : Frame + 1;  // the least entry after the frame
  const __m256i Threshold = Width == 1 ? _mm256_set1_epi8(static_cast<char>(Above))
                                       : _mm256_set1_epi16(static_cast<short>(Above));
  // Lanes 2j and 2j + 1 share one register, so one byte mask holds lane
  // 2j's 16 bits below lane 2j + 1's, and the four masks read as eight
  // 16-bit lanes.
  int32_t Bits[kLanes / 2];
  TRACK_LANE_LOOP
  for (int32_t j = 0; j < kLanes / 2; ++j) {
    const __m256i Pair = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i_u*>(At[2 * j]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(At[2 * j + 1])), 1);
    const __m256i Max = Width == 1 ? _mm256_max_epu8(Pair, Threshold) : _mm256_max_epu16(Pair, Threshold);
    Bits[j] = _mm256_movemask_epi8(Width == 1 ? _mm256_cmpeq_epi8(Max, Pair) : _mm256_cmpeq_epi16(Max, Pair));
  }
  return And(M, {_mm256_cvtepu16_epi32(_mm_setr_epi32(Bits[0], Bits[1], Bits[2], Bits[3]))});
}

// The lanes search together: each lane compares the sixteen bytes of its
// table around its estimate with the frame at once (the window lies inside
// the block: never before its start, never past the table's end) and takes
// from those comparisons the entry that its one-lane walk would stop at.
// The entries of the weight are then gathered in one word per lane, the one
// that ends with key H's entry (so it holds key L's entry too when H = L + 1;
// when H = L the weight is not used). Returns the lanes it resolved.
template <int32_t Width>
[[gnu::always_inline]] inline Ints SearchKeyTimeWindows(const uint8_t* Data, Ints Table, Ints Keys, Ints M,
                                                        float Time, bool Stepped, const FrameSearch& S,
                                                        KeyPairs& Pairs) {
  constexpr int32_t Shift = Width - 1;  // bytes to entries
  const Ints Zero = BroadcastInt(0);
  const Ints One = BroadcastInt(1);
  const Ints Last = AddI(Keys, -1);
  const Ints E = MaxI(Zero, MinI(TruncateToInts(ToFloats(Last) * Broadcast(Time)), Last));
  const Ints End = Add(Table, ShiftLeft<Shift>(Keys));
  const Ints AtE = Add(Table, ShiftLeft<Shift>(E));
  // Seven entries before the estimate and eight after it (two-byte entries:
  // three and four); moved back to end at the table's end, forward to start
  // at the block's start.
  const Ints From = MaxI(Zero, MinI(AddI(AtE, Width == 1 ? -7 : -6), AddI(End, -16)));
  Ints Windowed = AndNot(GreaterI(BroadcastInt(16), End), M);
  if constexpr (Width == 2) Windowed = AndNot(GreaterI(AndI(Sub(From, Table), 1), Zero), Windowed);
  const Ints After = KeyTimesAfterFrame<Width>(Data, From, Windowed, S.Frame);
  const Ints P = Sub(AtE, From);  // the estimate's first byte in the window
  const Ints Backward = And(Windowed, GreaterI(And(ShiftRightBy(After, P), One), Zero));
  // Forward: the first entry after the estimate that lies after the frame.
  // Bit Limit stands for the entry past the last key: found there (the
  // window ends with the last key), it gives the last key; a bit past the
  // window, or none, leaves the lane to walk on its own.
  const Ints Limit = Add(P, ShiftLeft<Shift>(Sub(Keys, E)));
  const Ints Ahead = Or(And(After, ShiftLeftBy(BroadcastInt(-1), AddI(P, Width))), ShiftLeftBy(One, Limit));
  const Ints AheadBit = LowestBit(Ahead);
  const Ints ForwardLow = AddI(Add(E, ShiftRight<Shift>(Sub(AheadBit, P))), -1);
  const Ints ForwardFound = And(GreaterI(AheadBit, BroadcastInt(-1)), GreaterI(BroadcastInt(17), AheadBit));
  // Backward: the nearest entry before the estimate, down to key 1, at or
  // before the frame. Shifted up by one entry, bit KeyOne stands for key 0:
  // found there (key 1 is in the window), it gives key 0.
  const Ints KeyOne = Sub(P, ShiftLeft<Shift>(AddI(E, -1)));  // key 1's first byte
  const Ints Behind = AndNot(After, And(AddI(ShiftLeftBy(One, P), -1), ShiftLeftBy(BroadcastInt(-1), MaxI(KeyOne, Zero))));
  const Ints BehindBit = AddI(HighestBit(Or(ShiftLeft<Width>(Behind), ShiftLeftBy(One, KeyOne))), -Width);
  const Ints BackwardLow = Sub(E, ShiftRight<Shift>(Sub(AddI(P, Shift), BehindBit)));
  const Ints BackwardFound = GreaterI(BehindBit, BroadcastInt(-1 - Width));
  const Ints Low = SelectI(Backward, BackwardLow, ForwardLow);
  const Ints High = MinI(AddI(Low, 1), Last);
  // The word ending with key H's entry starts at most two bytes before the
  // table, inside the channel's keys (or its descriptor); a lane whose
  // channel has no key bytes there could reach before the block and
  // searches on its own.
  const Ints WordAt = Add(Table, AddI(ShiftLeft<Shift>(High), Width - 4));
  const Ints Resolved = AndNot(GreaterI(Zero, WordAt), And(Windowed, SelectI(Backward, BackwardFound, ForwardFound)));
  if (!AnyBits(Resolved)) return Resolved;
  Floats Weight = ZeroFloats();
  if (!Stepped) {
    const Ints Word = GatherWords(Data, WordAt, Resolved);
    const Ints HighTime = ShiftRight<32 - 8 * Width>(Word);
    const Ints LowTime = Width == 1 ? AndI(ShiftRight<16>(Word), 0xFF) : AndI(Word, 0xFFFF);
    Weight = (Broadcast(S.Position) - ToFloats(LowTime)) / ToFloats(MaxI(Sub(HighTime, LowTime), One));
  }
  Pairs = {SelectI(Resolved, Low, Pairs.First), SelectI(Resolved, High, Pairs.Second),
           SelectF(Resolved, Weight, Pairs.Weight)};
  return Resolved;
}
#endif

// The key pairs of the lanes set in M (two or more keys, key-time tables at
// Data + Table), 0 < Time < 1; the other lanes keep theirs. At levels 3 and
// 5 the lanes search their windows together; a lane whose walk would leave
// its window, and every lane below level 3, walks on its own.
[[gnu::always_inline]] inline void SearchKeyTimeTables(const uint8_t* Data, Ints Table, Ints Keys, Ints M, float Time,
                                                       bool Stepped, const FrameSearch& S, KeyPairs& Pairs) {
  Ints Unresolved = M;
#if SIMD_LEVEL >= 3
  Unresolved = AndNot(S.Width == 1 ? SearchKeyTimeWindows<1>(Data, Table, Keys, M, Time, Stepped, S, Pairs)
                                   : SearchKeyTimeWindows<2>(Data, Table, Keys, M, Time, Stepped, S, Pairs),
                      M);
#endif
  const int32_t Rest = AnyBits(Unresolved);
  if (!Rest) return;
  const IntLanes N = ToLanes(Keys), T = ToLanes(Table);
  IntLanes Lows = ToLanes(Pairs.First), Highs = ToLanes(Pairs.Second);
  FloatLanes Weights = ToLanes(Pairs.Weight);
  for (int32_t i = 0; i < kLanes; ++i) {
    if (!((Rest >> i) & 1)) continue;
    const TimedKey K = SearchKeyTimes(Data + T.Lane[i], N.Lane[i], Time, Stepped, S);
    Lows.Lane[i] = K.Low;
    Highs.Lane[i] = K.High;
    Weights.Lane[i] = K.Weight;
  }
  Pairs = {Lanes(Lows), Lanes(Highs), LoadFloats(Weights.Lane)};
}

}  // namespace track
}  // namespace SIMD_LEVEL_NAMESPACE
