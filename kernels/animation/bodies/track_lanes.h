#pragma once
// Lane helpers of the track sampling bodies: kLanes entries per group, one
// entry per lane. Integer lane masks are Ints with all bits set (true) or
// clear; integer arithmetic uses AVX2 at levels 3 and 5 and goes lane by
// lane below. Loads from the track data are masked: a lane that is off reads
// nothing. Include from a body source only.
#include <cstring>

#include "host/math/math_types.h"
#include "kernels/animation/track_format.h"
#include "kernels/physics/simd_quaternion.h"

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
inline Ints SelectI(Ints M, Ints IfSet, Ints IfClear) { return {_mm256_blendv_epi8(IfClear.v, IfSet.v, M.v)}; }
#else
template <typename Op>
inline Ints LaneWise(Ints A, Ints B, Op F) {
  const IntLanes L = ToLanes(A), R = ToLanes(B);
  IntLanes Out;
  for (int32_t i = 0; i < kLanes; ++i) Out.Lane[i] = F(L.Lane[i], R.Lane[i]);
  return Lanes(Out);
}
// Wrapping 32-bit arithmetic, as the vector instructions.
inline Ints Add(Ints A, Ints B) {
  return LaneWise(A, B, [](int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); });
}
inline Ints Sub(Ints A, Ints B) {
  return LaneWise(A, B, [](int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); });
}
inline Ints Mul(Ints A, Ints B) {
  return LaneWise(A, B, [](int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); });
}
inline Ints And(Ints A, Ints B) {
  return LaneWise(A, B, [](int32_t a, int32_t b) { return a & b; });
}
inline Ints Or(Ints A, Ints B) {
  return LaneWise(A, B, [](int32_t a, int32_t b) { return a | b; });
}
inline Ints AndNot(Ints A, Ints B) {
  return LaneWise(A, B, [](int32_t a, int32_t b) { return ~a & b; });
}
inline Ints MinI(Ints A, Ints B) {
  return LaneWise(A, B, [](int32_t a, int32_t b) { return a < b ? a : b; });
}
inline Ints MaxI(Ints A, Ints B) {
  return LaneWise(A, B, [](int32_t a, int32_t b) { return a > b ? a : b; });
}
inline Ints GreaterI(Ints A, Ints B) {
  return LaneWise(A, B, [](int32_t a, int32_t b) { return a > b ? -1 : 0; });
}
inline Ints EqualI(Ints A, Ints B) {
  return LaneWise(A, B, [](int32_t a, int32_t b) { return a == b ? -1 : 0; });
}
template <int N>
inline Ints ShiftRight(Ints A) {
  return LaneWise(A, A, [](int32_t a, int32_t) { return int32_t(uint32_t(a) >> N); });
}
template <int N>
inline Ints ShiftLeft(Ints A) {
  return LaneWise(A, A, [](int32_t a, int32_t) { return int32_t(uint32_t(a) << N); });
}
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
  return {_mm256_blendv_ps(IfClear.v, IfSet.v, _mm256_castsi256_ps(M.v))};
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

// The 32-bit words at Base + Offset[i] for the lanes set in M; 0 in the others.
inline Ints GatherWords(const uint8_t* Base, Ints Offset, Ints M) {
#if SIMD_LEVEL == 5
  return {_mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), _mm256_movepi32_mask(M.v), Offset.v,
                                       reinterpret_cast<const int*>(Base), 1)};
#elif SIMD_LEVEL == 3
  return {_mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(Base), Offset.v, M.v, 1)};
#else
  const IntLanes O = ToLanes(Offset), Flags = ToLanes(M);
  IntLanes Out;
  for (int32_t i = 0; i < kLanes; ++i) {
    Out.Lane[i] = 0;
    if (Flags.Lane[i]) std::memcpy(&Out.Lane[i], Base + O.Lane[i], 4);
  }
  return Lanes(Out);
#endif
}
inline Floats GatherFloatWords(const uint8_t* Base, Ints Offset, Ints M) {
  return AsFloats(GatherWords(Base, Offset, M));
}

// Lane-wise reads of Width-byte unsigned entries (1 or 2), for the lanes set
// in M; these never read past the entry.
inline Ints GatherKeyTimes(const uint8_t* Base, Ints Offset, Ints M, int32_t Width) {
  const IntLanes O = ToLanes(Offset), Flags = ToLanes(M);
  IntLanes Out;
  for (int32_t i = 0; i < kLanes; ++i) {
    Out.Lane[i] = 0;
    if (!Flags.Lane[i]) continue;
    if (Width == 1) {
      Out.Lane[i] = Base[O.Lane[i]];
    } else {
      uint16_t V;
      std::memcpy(&V, Base + O.Lane[i], 2);
      Out.Lane[i] = V;
    }
  }
  return Lanes(Out);
}

// ---------------------------------------------------------------------------
// Entries and results.

struct EntryLanes {
  IntLanes Joint;
  Ints Track;
  Ints Active;
  int32_t Count;  // active lanes, from lane 0
};

inline EntryLanes LoadEntries(const TrackSampleEntry* Entries, int32_t Count) {
  EntryLanes E;
  E.Count = Count < kLanes ? Count : kLanes;
  E.Active = FirstLanesI(E.Count);
  const auto* Bytes = reinterpret_cast<const uint8_t*>(Entries);
  const Ints Offsets = MulI(LaneNumbers(), 8);
  E.Joint = ToLanes(GatherWords(Bytes, Offsets, E.Active));
  E.Track = GatherWords(Bytes, AddI(Offsets, 4), E.Active);
  return E;
}

// Writes lane i's (X, Y, Z, W) to the four floats at MemberOffset of
// Pose[Joint[i]] for the active lanes, in lane order (a later entry naming
// the same joint wins).
inline void StoreMembers(Transform* Pose, const EntryLanes& E, int32_t MemberOffset, Floats X, Floats Y, Floats Z,
                         Floats W) {
  auto* Base = reinterpret_cast<uint8_t*>(Pose);
#if SIMD_LEVEL >= 2
  __m128 Group[8];
  for (int Half = 0; Half < 2; ++Half) {
    __m128 A = Half ? _mm256_extractf128_ps(X.v, 1) : _mm256_castps256_ps128(X.v);
    __m128 B = Half ? _mm256_extractf128_ps(Y.v, 1) : _mm256_castps256_ps128(Y.v);
    __m128 C = Half ? _mm256_extractf128_ps(Z.v, 1) : _mm256_castps256_ps128(Z.v);
    __m128 D = Half ? _mm256_extractf128_ps(W.v, 1) : _mm256_castps256_ps128(W.v);
    _MM_TRANSPOSE4_PS(A, B, C, D);
    Group[4 * Half + 0] = A;
    Group[4 * Half + 1] = B;
    Group[4 * Half + 2] = C;
    Group[4 * Half + 3] = D;
  }
#else
  __m128 Group[4] = {X.v, Y.v, Z.v, W.v};
  _MM_TRANSPOSE4_PS(Group[0], Group[1], Group[2], Group[3]);
#endif
  for (int32_t i = 0; i < E.Count; ++i)
    _mm_store_ps(reinterpret_cast<float*>(Base + static_cast<ptrdiff_t>(E.Joint.Lane[i]) * 48 + MemberOffset),
                 Group[i]);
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

// base + scale * n, component by component.
inline Vectors ApplyRange(const Vectors& Base, const Vectors& Scale, const Vectors& N) {
  return {MulAdd(Scale.X, N.X, Base.X), MulAdd(Scale.Y, N.Y, Base.Y), MulAdd(Scale.Z, N.Z, Base.Z)};
}

// The call's time with NaN read as 0.
inline float SanitizedTime(float Time) { return Time != Time ? 0.0f : Time; }

// float -> int32 toward zero; out of range and NaN give INT32_MIN.
inline int32_t TruncateScalar(float X) { return _mm_cvttss_si32(_mm_set_ss(X)); }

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

// Offset (from Base) of the 4-byte boundary at or after Base + Offset.
inline int32_t AlignOffsetToWord(const uint8_t* Base, int32_t Offset) {
  const uint32_t BaseLow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Base));
  return static_cast<int32_t>(((static_cast<uint32_t>(Offset) + BaseLow + 3u) & ~3u) - BaseLow);
}

}  // namespace track
}  // namespace SIMD_LEVEL_NAMESPACE
