// Dispatchers of the pose normalize module (one cached level for the module).
#include "kernels/animation/pose_normalize.h"

#include "kernels/animation/animation_modules.h"
#include "kernels/animation/bodies/animation_bodies.h"

constinit SimdKernelModule PoseNormalizeResetModule;

void NormalizePoseRotations(Transform* Pose, int32_t Count) {
  SIMD_DISPATCH(PoseNormalizeResetModule, NormalizePoseRotations, Pose, Count);
}

void ResetPose(Transform* Pose, int32_t Count) {
  SIMD_DISPATCH(PoseNormalizeResetModule, ResetPose, Pose, Count);
}
