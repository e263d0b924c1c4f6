#pragma once
// Float4 helpers of the pose bodies, beside the shared SIMD layer. Include
// from a body source only; everything lives in the level's namespace.
#include "core/math/math_types.h"
#include "core/math/quaternion_ops.h"
#include "kernels/physics/simd_quaternion.h"

namespace SIMD_LEVEL_NAMESPACE {

// The bodies' normalisation and its scalar form in the references fall back
// to the identity below one threshold.
static_assert(RotationThreshold == QuaternionNormalizeThreshold);

// The three groups of a joint (16-byte aligned records).
inline Float4 LoadRotation(const Transform& T) { return {_mm_load_ps(&T.Rotation.x)}; }
inline Float4 LoadTranslation(const Transform& T) { return {_mm_load_ps(&T.Translation.x)}; }
inline Float4 LoadScale(const Transform& T) { return {_mm_load_ps(&T.Scale.x)}; }
inline void StoreRotation(Transform& T, Float4 A) { _mm_store_ps(&T.Rotation.x, A.v); }
inline void StoreTranslation(Transform& T, Float4 A) { _mm_store_ps(&T.Translation.x, A.v); }
inline void StoreScale(Transform& T, Float4 A) { _mm_store_ps(&T.Scale.x, A.v); }

// Lane masks of Float4 comparisons (ordered: NaN compares false).
struct Mask4 {
  __m128 m;
};
inline Mask4 Greater4(Float4 A, Float4 B) { return {_mm_cmpgt_ps(A.v, B.v)}; }
inline Mask4 Less4(Float4 A, Float4 B) { return {_mm_cmplt_ps(A.v, B.v)}; }
inline bool AnyLane(Mask4 M) { return _mm_movemask_ps(M.m) != 0; }
inline Float4 SelectLanes(Mask4 M, Float4 IfSet, Float4 IfClear) {
  return {_mm_or_ps(_mm_and_ps(M.m, IfSet.v), _mm_andnot_ps(M.m, IfClear.v))};
}

// The level's estimate of 1/x on four lanes.
inline Float4 RcpEstimate4(Float4 A) {
#if SIMD_LEVEL == 5
  return {_mm_rcp14_ps(A.v)};
#else
  return {_mm_rcp_ps(A.v)};
#endif
}

// The level's estimate of 1/sqrt(x) on four lanes (that of the lanes and
// of the scalar normalisation).
inline Float4 RsqrtEstimate4(Float4 A) {
#if SIMD_LEVEL == 5
  return {_mm_rsqrt14_ps(A.v)};
#else
  return {_mm_rsqrt_ps(A.v)};
#endif
}

// True when a lane of A is below zero (-0 and NaN are not).
inline bool HasNegativeLane4(Float4 A) { return AnyLane(Less4(A, Broadcast4(0.0f))); }

// -- One group of many joints as lanes -----------------------------------------
// The rotation, translation or scale group of kLanes joints as x, y, z and w
// lanes, lane k holding joint At(k) (At maps a lane to a joint, so the
// joints need not be neighbours). Each joint's group is one aligned 16-byte
// load or store; at 8 lanes joints k and k + 4 share a 256-bit row, so one
// transpose per 128-bit half serves both.

enum class JointGroup { Rotation = 0, Translation = 4, Scale = 8 };

struct GroupLanes {
  Floats X, Y, Z, W;
};

namespace pose_detail {
inline const float* GroupOf(const Transform& T, JointGroup G) {
  return reinterpret_cast<const float*>(&T) + static_cast<int>(G);
}
inline float* GroupOf(Transform& T, JointGroup G) { return reinterpret_cast<float*>(&T) + static_cast<int>(G); }

// Four rows of four floats to four columns in each 128-bit half; applied
// twice it gives the rows back.
inline void TransposeHalves(FloatRegister& A, FloatRegister& B, FloatRegister& C, FloatRegister& D) {
#if SIMD_LEVEL >= 2
  const __m256 T0 = _mm256_unpacklo_ps(A, B), T1 = _mm256_unpacklo_ps(C, D);
  const __m256 T2 = _mm256_unpackhi_ps(A, B), T3 = _mm256_unpackhi_ps(C, D);
  A = _mm256_shuffle_ps(T0, T1, _MM_SHUFFLE(1, 0, 1, 0));
  B = _mm256_shuffle_ps(T0, T1, _MM_SHUFFLE(3, 2, 3, 2));
  C = _mm256_shuffle_ps(T2, T3, _MM_SHUFFLE(1, 0, 1, 0));
  D = _mm256_shuffle_ps(T2, T3, _MM_SHUFFLE(3, 2, 3, 2));
#else
  _MM_TRANSPOSE4_PS(A, B, C, D);
#endif
}

// One row of the functions below: joint At(k)'s group (and At(k + 4)'s in
// the upper half). Helper functions rather than lambdas: a lambda cannot be
// forced inline, and in a body as large as the lanes of local-to-model the
// compiler left the row store out of line, a call per row.
template <typename JointAt>
[[gnu::always_inline]] inline FloatRegister LoadRow(const JointAt& At, JointGroup G, int k) {
#if SIMD_LEVEL >= 2
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(GroupOf(At(k), G))), _mm_load_ps(GroupOf(At(k + 4), G)),
                              1);
#else
  return _mm_load_ps(GroupOf(At(k), G));
#endif
}
template <typename JointAt>
[[gnu::always_inline]] inline void StoreRow(const JointAt& At, JointGroup G, int k, FloatRegister R) {
#if SIMD_LEVEL >= 2
  _mm_store_ps(GroupOf(At(k), G), _mm256_castps256_ps128(R));
  _mm_store_ps(GroupOf(At(k + 4), G), _mm256_extractf128_ps(R, 1));
#else
  _mm_store_ps(GroupOf(At(k), G), R);
#endif
}
}  // namespace pose_detail

// The same groups untransposed, as rows: row k (X, Y, Z, W in turn) holds
// joint At(k)'s group, and at 8 lanes joint At(k + 4)'s in its upper half.
// Lane-by-lane arithmetic is the same on rows as on lanes, so products of
// groups need no transpose.
template <typename JointAt>
[[gnu::always_inline]] inline GroupLanes LoadGroupRows(JointAt At, JointGroup G) {
  using pose_detail::LoadRow;
  return {{LoadRow(At, G, 0)}, {LoadRow(At, G, 1)}, {LoadRow(At, G, 2)}, {LoadRow(At, G, 3)}};
}

template <typename JointAt>
[[gnu::always_inline]] inline void StoreGroupRows(JointAt At, JointGroup G, const GroupLanes& L) {
  // Written out row by row: a loop over an array of rows makes the compiler
  // keep them in memory.
  pose_detail::StoreRow(At, G, 0, L.X.v);
  pose_detail::StoreRow(At, G, 1, L.Y.v);
  pose_detail::StoreRow(At, G, 2, L.Z.v);
  pose_detail::StoreRow(At, G, 3, L.W.v);
}

// Rows to lanes and back.
inline GroupLanes Transposed(GroupLanes L) {
  pose_detail::TransposeHalves(L.X.v, L.Y.v, L.Z.v, L.W.v);
  return L;
}

template <typename JointAt>
[[gnu::always_inline]] inline GroupLanes LoadGroupLanes(JointAt At, JointGroup G) {
  return Transposed(LoadGroupRows(At, G));
}

template <typename JointAt>
[[gnu::always_inline]] inline void StoreGroupLanes(JointAt At, JointGroup G, const GroupLanes& L) {
  StoreGroupRows(At, G, Transposed(L));
}

// The rotations of R times Factor where Valid, the identity elsewhere: the
// end of a normalisation in lanes.
inline GroupLanes ScaledOrIdentity(const GroupLanes& R, Floats Factor, Mask Valid) {
  const Floats Zero = ZeroFloats();
  return {Select(Valid, R.X * Factor, Zero), Select(Valid, R.Y * Factor, Zero), Select(Valid, R.Z * Factor, Zero),
          Select(Valid, R.W * Factor, Broadcast(1.0f))};
}

// Lane K of A (and at 8 lanes lane K + 4 in the upper half) in every lane:
// the factor of row K's joints.
template <int K>
inline Floats RowLane(Floats A) {
#if SIMD_LEVEL >= 2
  return {_mm256_permute_ps(A.v, K * 0x55)};
#else
  return {_mm_shuffle_ps(A.v, A.v, K * 0x55)};
#endif
}

// Lanes of contiguous joints: lane k is Joints[k].
struct ContiguousJoints {
  Transform* Joints;
  Transform& operator()(int k) const { return Joints[k]; }
};
struct ContiguousConstJoints {
  const Transform* Joints;
  const Transform& operator()(int k) const { return Joints[k]; }
};

}  // namespace SIMD_LEVEL_NAMESPACE
