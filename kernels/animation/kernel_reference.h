#pragma once
// Scalar references of every animation kernel: the rules written out one
// joint and one entry at a time, with the same operations in the same order
// as the SIMD bodies (which therefore match them bit for bit at the levels
// without fused multiply-add). Tests use them as the oracle; the benchmarks
// as the scalar baseline. Arguments as the dispatched entry points.

#include <cstdint>

#include "core/math/euler_rotation.h"
#include "core/math/math_types.h"
#include "kernels/animation/palette_gather.h"
#include "kernels/animation/pose_operations.h"
#include "kernels/animation/track_format.h"
#include "kernels/animation/track_reference.h"

namespace reference {

void ScalePoseByWeight(const Transform* Source, Transform* Destination, float Weight, int32_t Count);
void AccumulateWeightedPose(const Transform* Source, Transform* Accumulator, float Weight, int32_t Count);
void ApplyAdditivePose(Transform* Base, const Transform* Additive, float Weight, int32_t Count);
void ConvertPoseRotationsLocalToModel(Transform* Pose, const int32_t* Parents, int32_t Count);
void ConvertPoseRotationsModelToLocal(Transform* Pose, const int32_t* Parents, int32_t Count);
void BlendPoseWithExternalJoints(Transform* Output, const Transform* Input, void* Context,
                                 Quaternion* InputModelRotations, Vector3* InputModelScales,
                                 Quaternion* ExternalModelRotations, Vector3* ExternalModelScales,
                                 Quaternion* BlendedModelRotations, Vector3* BlendedModelScales,
                                 float* MaximumWeights, const ExternalJointSource* Sources, const int32_t* Parents,
                                 int32_t Count);

// GroupWidth joints at a time from joint 0 with GroupRefinements refinements
// of the estimate, the rest one by one with two: the level-0 and level-1
// bodies group 4 with one refinement, level 2 groups 8 with one, levels 3
// and 5 group 8 with two.
void NormalizePoseRotations(Transform* Pose, int32_t Count, int32_t GroupWidth = 4, int32_t GroupRefinements = 1);
void ResetPose(Transform* Pose, int32_t Count);

void ConvertPoseLocalToModel(Transform* Model, const Transform* Local, const uint16_t* Order,
                             const uint8_t* ParentTable, int32_t RowStride, int32_t ParentOffset, int32_t Count);

void GatherPaletteMatrices3x4(Matrix3x4* Output, const Matrix44* Source, const uint16_t* Indices, int32_t Count);

// The shape's rotation from three angles (degrees), not normalised.
Quaternion ShapeRotation(const EulerRotation& Rotation);
void ComputeBoxShapeBounds(BoundsRecord* Output, const Transform* Base, float ScaleFactor,
                           const EulerRotation* Rotation, const Vector3* Center, float SizeX, float SizeY, float SizeZ);
void ComputeCapsuleShapeBounds(BoundsRecord* Output, const Transform* Base, float ScaleFactor,
                               const EulerRotation* Rotation, const Vector3* Center, float Radius, float Length);

void SampleRotationTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                 const uint8_t* KeyData, float Reserved, float Time, uint8_t Stepped,
                                 int32_t KeyFormat, int32_t Count);
void SampleTranslationTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                    const uint8_t* KeyData, float Reserved, float Time, uint8_t Stepped,
                                    int32_t KeyFormat, int32_t Count);
void SampleScaleTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                              int32_t TrackStride, const uint8_t* KeyData, float Reserved, float Time,
                              uint8_t Stepped, int32_t KeyFormat, int32_t Count);

void SampleRotationTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                               const uint8_t* KeyData, int32_t FrameCount, float Time, uint8_t Stepped,
                               int32_t KeyFormat, int32_t Count);
void SampleTranslationTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                  const uint8_t* KeyData, int32_t FrameCount, float Time, uint8_t Stepped,
                                  int32_t KeyFormat, int32_t Count);
void SampleScaleTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                            int32_t TrackStride, const uint8_t* KeyData, int32_t FrameCount, float Time,
                            uint8_t Stepped, int32_t KeyFormat, int32_t Count);

void SampleRotationTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const PackedTrackRecord* Tracks,
                               const uint8_t* TrackData, int32_t FrameCount, float Reserved, float Time,
                               uint8_t Stepped, int32_t Count);
void SampleTranslationTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const PackedTrackRecord* Tracks,
                                  const uint8_t* TrackData, int32_t FrameCount, float Reserved, float Time,
                                  uint8_t Stepped, int32_t Count);
void SampleScaleTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                            int32_t TrackStride, const uint8_t* TrackData, int32_t FrameCount, float Reserved,
                            float Time, uint8_t Stepped, int32_t Count);

}  // namespace reference
