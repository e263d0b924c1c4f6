// Dispatchers of the pose operations module (one cached level for the module).
#include "kernels/animation/pose_operations.h"

#include "kernels/animation/animation_modules.h"
#include "kernels/animation/bodies/animation_bodies.h"

// Hands each pose operation, arguments unchanged, to the body of the same name for the processor
// level held in this module object. The functions keep no pose state of their own; what one call
// leaves in the caller's arrays is the input of the next, as when poses are accumulated and
// normalised afterwards.
constinit SimdKernelModule PoseOperationsModule;

void ScalePoseByWeight(const Transform* Source, Transform* Destination, float Weight, int32_t Count) {
  SIMD_DISPATCH(PoseOperationsModule, ScalePoseByWeight, Source, Destination, Weight, Count);
}

void AccumulateWeightedPose(const Transform* Source, Transform* Accumulator, float Weight, int32_t Count) {
  SIMD_DISPATCH(PoseOperationsModule, AccumulateWeightedPose, Source, Accumulator, Weight, Count);
}

// The pose that changes comes first here, while scaling and accumulating take the source first;
// both are Transform pointers, so take care with the order.
void ApplyAdditivePose(Transform* Base, const Transform* Additive, float Weight, int32_t Count) {
  SIMD_DISPATCH(PoseOperationsModule, ApplyAdditivePose, Base, Additive, Weight, Count);
}

void ConvertPoseRotationsLocalToModel(Transform* Pose, const int32_t* Parents, int32_t Count) {
  SIMD_DISPATCH(PoseOperationsModule, ConvertPoseRotationsLocalToModel, Pose, Parents, Count);
}

// Undoes ConvertPoseRotationsLocalToModel when the rotations have unit length and Parents is the
// same.
void ConvertPoseRotationsModelToLocal(Transform* Pose, const int32_t* Parents, int32_t Count) {
  SIMD_DISPATCH(PoseOperationsModule, ConvertPoseRotationsModelToLocal, Pose, Parents, Count);
}

void BlendPoseWithExternalJoints(Transform* Output, const Transform* Input, void* Context,
                                 Quaternion* InputModelRotations, Vector3* InputModelScales,
                                 Quaternion* ExternalModelRotations, Vector3* ExternalModelScales,
                                 Quaternion* BlendedModelRotations, Vector3* BlendedModelScales,
                                 float* MaximumWeights, const ExternalJointSource* Sources, const int32_t* Parents,
                                 int32_t Count) {
  // The six work arrays go in pairs of rotations and scales: input, external, blended. Swapping
  // two pairs would still compile.
  SIMD_DISPATCH(PoseOperationsModule, BlendPoseWithExternalJoints, Output, Input, Context, InputModelRotations,
                InputModelScales, ExternalModelRotations, ExternalModelScales, BlendedModelRotations,
                BlendedModelScales, MaximumWeights, Sources, Parents, Count);
}
