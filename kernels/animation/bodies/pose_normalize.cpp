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
    // The squared lengths from the transposed lane products (summed x, y,
    // z, w in turn); the rotations stay rows, each multiplied by its
    // joint's factor, unless a length is too small for one of them.
    const GroupLanes Rows = LoadGroupRows(Group, JointGroup::Rotation);
    const GroupLanes P = Transposed({Rows.X * Rows.X, Rows.Y * Rows.Y, Rows.Z * Rows.Z, Rows.W * Rows.W});
    const Floats D = ((P.X + P.Y) + P.Z) + P.W;
    Floats Scale = RsqrtEstimate(D);
    for (int32_t k = 0; k < GroupRefinements; ++k) Scale = (Half * Scale) * NegMulAdd(D * Scale, Scale, Three);
    const Mask Valid = GreaterEqual(D, Threshold);
    if (MaskBits(Valid) == (1 << kLanes) - 1) {
      StoreGroupRows(Group, JointGroup::Rotation,
                     {Rows.X * RowLane<0>(Scale), Rows.Y * RowLane<1>(Scale), Rows.Z * RowLane<2>(Scale),
                      Rows.W * RowLane<3>(Scale)});
    } else {
      StoreGroupLanes(Group, JointGroup::Rotation, ScaledOrIdentity(Transposed(Rows), Scale, Valid));
    }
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
