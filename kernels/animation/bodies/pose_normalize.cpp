// Pose normalisation and reset bodies, built once per processor level. The
// rotations are normalised kLanes joints at a time (x, y, z and w of the
// group transposed into lanes), the last Count mod kLanes one by one.
#include "kernels/animation/bodies/animation_bodies.h"
#include "kernels/animation/bodies/pose_lanes.h"

namespace SIMD_LEVEL_NAMESPACE {
namespace {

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
    const ContiguousJoints Group{Pose + i};
    const GroupLanes R = LoadGroupLanes(Group, JointGroup::Rotation);
    const Floats D = MulAdd(R.W, R.W, MulAdd(R.Z, R.Z, MulAdd(R.Y, R.Y, R.X * R.X)));
    Floats Scale = RsqrtEstimate(D);
    for (int32_t k = 0; k < GroupRefinements; ++k) Scale = (Half * Scale) * NegMulAdd(D * Scale, Scale, Three);
    StoreGroupLanes(Group, JointGroup::Rotation, ScaledOrIdentity(R, Scale, GreaterEqual(D, Threshold)));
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
