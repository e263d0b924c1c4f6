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

// True when a lane of A is below zero (-0 and NaN are not).
inline bool HasNegativeLane4(Float4 A) { return AnyLane(Less4(A, Broadcast4(0.0f))); }

}  // namespace SIMD_LEVEL_NAMESPACE
