#pragma once
// Pose operations module: weighted blending, additive poses, rotation-only
// space conversion and blending toward host-supplied joint transforms.
// A pose is an array of Transform (48 bytes per joint, 16-byte aligned),
// indexed by joint. Every entry point runs the body of the processor level
// that the module detects on its first call. Counts of 0 or less read and
// write nothing; indices (parents, sources) are trusted, never checked.
#include <cstdint>

#include "core/math/math_types.h"

// Destination[i] = Weight * Source[i], all twelve floats of every joint (the
// rotation is not normalised). Source and Destination may be the same array.
void ScalePoseByWeight(const Transform* Source, Transform* Destination, float Weight, int32_t Count);

// Accumulator[i] += Weight * Source[i]; the weighted rotation is subtracted
// instead when its dot product with the accumulated rotation is negative (or
// NaN), keeping the sum in one hemisphere. Nothing is normalised.
void AccumulateWeightedPose(const Transform* Source, Transform* Accumulator, float Weight, int32_t Count);

// Base[i] gets Weight times the additive joint Additive[i]: translation
// += Weight * offset, scale *= 1 + Weight * offset, and the rotation becomes
// (Weight * offset rotation) x base rotation unless the weighted offset's
// w^2 is at least 1 (or NaN), when it stays. The product is not normalised:
// Weight 0 gives the zero rotation, which NormalizePoseRotations turns into
// the identity.
void ApplyAdditivePose(Transform* Base, const Transform* Additive, float Weight, int32_t Count);

// Rotations only, in place. Parents[i] < i for every i >= 1 (Parents[0] is
// never read). LocalToModel walks joints 1..Count-1 ascending, ModelToLocal
// descending; products are not normalised. Count < 2 does nothing.
void ConvertPoseRotationsLocalToModel(Transform* Pose, const int32_t* Parents, int32_t Count);
void ConvertPoseRotationsModelToLocal(Transform* Pose, const int32_t* Parents, int32_t Count);

// One joint's external source and blend weight (clamped to [0, 1]).
struct ExternalJointSource {
  int32_t SourceIndex;
  float Weight;
};
static_assert(sizeof(ExternalJointSource) == 8);

// Weights at or below the keep limit keep the input joint, weights at or
// above the replace limit take the external joint, others blend.
inline constexpr float ExternalJointKeepLimit = 1e-4f;
inline constexpr float ExternalJointReplaceLimit = 1.0f - 1e-4f;

// The host's callback: the external local transform of joint JointIndex in
// source SourceIndex, a non-null, 16-byte aligned Transform that stays valid
// until the kernel has read it. The host installs its provider with
// SetExternalJointTransformProvider; without one every joint reads the
// identity transform.
using ExternalJointTransformProvider = const Transform* (*)(void* Context, int32_t SourceIndex, int32_t JointIndex);
void SetExternalJointTransformProvider(ExternalJointTransformProvider Provider);
const Transform* GetExternalJointTransform(void* Context, int32_t SourceIndex, int32_t JointIndex);

// Blends the local pose Input toward the external joints, rotations and
// scales in model space, translations in local space, and writes the local
// result to Output (which may be Input). Calls GetExternalJointTransform once
// per joint in ascending order, on the caller's thread. The six work arrays
// (no initial contents needed) receive the model rotations and scales of the
// input, external and blended poses, and are read back at parents.
// MaximumWeights[SourceIndex] is raised to each joint's clamped weight.
// Trusted: Parents[i] is -1 (root) or below i; every SourceIndex is valid.
void BlendPoseWithExternalJoints(Transform* Output, const Transform* Input, void* Context,
                                 Quaternion* InputModelRotations, Vector3* InputModelScales,
                                 Quaternion* ExternalModelRotations, Vector3* ExternalModelScales,
                                 Quaternion* BlendedModelRotations, Vector3* BlendedModelScales,
                                 float* MaximumWeights, const ExternalJointSource* Sources, const int32_t* Parents,
                                 int32_t Count);
