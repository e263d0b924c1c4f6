// Pose normalisation and reset bodies, built once per processor level. The
// rotations are normalised kLanes joints at a time (x, y, z and w of the
// group transposed into lanes), the last Count mod kLanes one by one.
#include "kernels/animation/bodies/animation_bodies.h"
#include "kernels/animation/bodies/pose_lanes.h"

namespace SIMD_LEVEL_NAMESPACE {
namespace {

// The rotations of four joints as x, y, z and w lanes, and back.
inline void LoadRotations4(const Transform* Joints, __m128& X, __m128& Y, __m128& Z, __m128& W) {
  X = _mm_load_ps(&Joints[0].Rotation.x);
  Y = _mm_load_ps(&Joints[1].Rotation.x);
  Z = _mm_load_ps(&Joints[2].Rotation.x);
  W = _mm_load_ps(&Joints[3].Rotation.x);
  _MM_TRANSPOSE4_PS(X, Y, Z, W);
}
inline void StoreRotations4(Transform* Joints, __m128 X, __m128 Y, __m128 Z, __m128 W) {
  _MM_TRANSPOSE4_PS(X, Y, Z, W);
  _mm_store_ps(&Joints[0].Rotation.x, X);
  _mm_store_ps(&Joints[1].Rotation.x, Y);
  _mm_store_ps(&Joints[2].Rotation.x, Z);
  _mm_store_ps(&Joints[3].Rotation.x, W);
}

struct RotationLanes {
  Floats X, Y, Z, W;
};

inline RotationLanes LoadGroup(const Transform* Joints) {
  RotationLanes R;
#if SIMD_LEVEL >= 2
  __m128 X0, Y0, Z0, W0, X1, Y1, Z1, W1;
  LoadRotations4(Joints, X0, Y0, Z0, W0);
  LoadRotations4(Joints + 4, X1, Y1, Z1, W1);
  R.X.v = _mm256_set_m128(X1, X0);
  R.Y.v = _mm256_set_m128(Y1, Y0);
  R.Z.v = _mm256_set_m128(Z1, Z0);
  R.W.v = _mm256_set_m128(W1, W0);
#else
  LoadRotations4(Joints, R.X.v, R.Y.v, R.Z.v, R.W.v);
#endif
  return R;
}

inline void StoreGroup(Transform* Joints, const RotationLanes& R) {
#if SIMD_LEVEL >= 2
  StoreRotations4(Joints, _mm256_castps256_ps128(R.X.v), _mm256_castps256_ps128(R.Y.v),
                  _mm256_castps256_ps128(R.Z.v), _mm256_castps256_ps128(R.W.v));
  StoreRotations4(Joints + 4, _mm256_extractf128_ps(R.X.v, 1), _mm256_extractf128_ps(R.Y.v, 1),
                  _mm256_extractf128_ps(R.Z.v, 1), _mm256_extractf128_ps(R.W.v, 1));
#else
  StoreRotations4(Joints, R.X.v, R.Y.v, R.Z.v, R.W.v);
#endif
}

// The levels with fused multiply-add refine the grouped estimate twice.
constexpr int32_t GroupRefinements = kFusedMultiplyAdd ? 2 : 1;

}  // namespace

void NormalizePoseRotations(Transform* Pose, int32_t Count) {
  if (Count <= 0) return;
  const Floats Threshold = Broadcast(RotationThreshold);
  const Floats Half = Broadcast(0.5f);
  const Floats Three = Broadcast(3.0f);
  const int32_t Grouped = Count / kLanes * kLanes;
  for (int32_t i = 0; i < Grouped; i += kLanes) {
    RotationLanes R = LoadGroup(Pose + i);
    const Floats D = MulAdd(R.W, R.W, MulAdd(R.Z, R.Z, MulAdd(R.Y, R.Y, R.X * R.X)));
    Floats Scale = RsqrtEstimate(D);
    for (int32_t k = 0; k < GroupRefinements; ++k) Scale = (Half * Scale) * NegMulAdd(D * Scale, Scale, Three);
    const Mask Valid = GreaterEqual(D, Threshold);
    const Floats Zero = ZeroFloats();
    R.X = Select(Valid, R.X * Scale, Zero);
    R.Y = Select(Valid, R.Y * Scale, Zero);
    R.Z = Select(Valid, R.Z * Scale, Zero);
    R.W = Select(Valid, R.W * Scale, Broadcast(1.0f));
    StoreGroup(Pose + i, R);
  }
  for (int32_t i = Grouped; i < Count; ++i) StoreRotation(Pose[i], NormalizeRotation(LoadRotation(Pose[i])));
}

void ResetPose(Transform* Pose, int32_t Count) {
  const Float4 Identity = IdentityRotation();
  const Float4 Zero = Broadcast4(0.0f);
  for (int32_t i = 0; i < Count; ++i) {
    StoreRotation(Pose[i], Identity);
    StoreTranslation(Pose[i], Zero);
    StoreScale(Pose[i], Zero);
  }
}

}  // namespace SIMD_LEVEL_NAMESPACE
