/*
 * Declares the per-level functions behind the animation entry points, without defining any of
 * them. The signatures are written once, in a macro, and a second macro from the dispatch header
 * turns that one list into the sets for the processor levels. Since they share a single text, the
 * sets cannot drift apart in their parameters. The kernels cover pose arithmetic, conversion
 * between local and model space, palette gathering, shape bounds and track sampling, the last in
 * uniform, timed and mixed forms for rotation, translation and scale. The kernel headers come
 * first because the list uses their types.
 */
#pragma once
// The animation kernels' bodies, one set per processor level
// (kernels/physics/simd_dispatch.h); the arguments are the entry points'.
#include "kernels/animation/mixed_track_sampling.h"
#include "kernels/animation/palette_gather.h"
#include "kernels/animation/pose_local_to_model.h"
#include "kernels/animation/pose_normalize.h"
#include "kernels/animation/pose_operations.h"
#include "kernels/animation/shape_bounds.h"
#include "kernels/animation/timed_track_sampling.h"
#include "kernels/animation/uniform_track_sampling.h"
#include "kernels/physics/simd_dispatch.h"

// The samplers differ in ways that are easy to mix up: uniform ones take a float Reserved where
// timed ones take an int32_t FrameCount, mixed ones take both but no KeyFormat, and scale samplers
// take an int32_t table with a stride instead of track records. Integers and floats convert
// silently, so a swapped pair of arguments can still compile. Each line but the last needs its
// closing backslash. A // comment inside would swallow the rest of the list, because lines are
// joined before comments are removed.
#define ANIMATION_BODIES                                                                                            \
  void ScalePoseByWeight(const Transform* Source, Transform* Destination, float Weight, int32_t Count);             \
  void AccumulateWeightedPose(const Transform* Source, Transform* Accumulator, float Weight, int32_t Count);        \
  void ApplyAdditivePose(Transform* Base, const Transform* Additive, float Weight, int32_t Count);                  \
  void ConvertPoseRotationsLocalToModel(Transform* Pose, const int32_t* Parents, int32_t Count);                   \
  void ConvertPoseRotationsModelToLocal(Transform* Pose, const int32_t* Parents, int32_t Count);                   \
  void BlendPoseWithExternalJoints(Transform* Output, const Transform* Input, void* Context,                        \
                                   Quaternion* InputModelRotations, Vector3* InputModelScales,                     \
                                   Quaternion* ExternalModelRotations, Vector3* ExternalModelScales,               \
                                   Quaternion* BlendedModelRotations, Vector3* BlendedModelScales,                 \
                                   float* MaximumWeights, const ExternalJointSource* Sources,                       \
                                   const int32_t* Parents, int32_t Count);                                         \
  void NormalizePoseRotations(Transform* Pose, int32_t Count);                                                     \
  void ResetPose(Transform* Pose, int32_t Count);                                                                  \
  void ConvertPoseLocalToModel(Transform* Model, const Transform* Local, const uint16_t* Order,                    \
                               const uint8_t* ParentTable, int32_t RowStride, int32_t ParentOffset, int32_t Count); \
  void GatherPaletteMatrices3x4(Matrix3x4* Output, const Matrix44* Source, const uint16_t* Indices,                \
                                int32_t Count);                                                                    \
  void ComputeBoxShapeBounds(BoundsRecord* Output, const Transform* Base, float ScaleFactor,                       \
                             const EulerRotation* Rotation, const Vector3* Center, float SizeX, float SizeY,       \
                             float SizeZ);                                                                         \
  void ComputeCapsuleShapeBounds(BoundsRecord* Output, const Transform* Base, float ScaleFactor,                   \
                                 const EulerRotation* Rotation, const Vector3* Center, float Radius,               \
                                 float Length);                                                                    \
  void SampleRotationTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,    \
                                   const uint8_t* KeyData, float Reserved, float Time, uint8_t Stepped,            \
                                   int32_t KeyFormat, int32_t Count);                                              \
  void SampleTranslationTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks, \
                                      const uint8_t* KeyData, float Reserved, float Time, uint8_t Stepped,         \
                                      int32_t KeyFormat, int32_t Count);                                           \
  void SampleScaleTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,      \
                                int32_t TrackStride, const uint8_t* KeyData, float Reserved, float Time,           \
                                uint8_t Stepped, int32_t KeyFormat, int32_t Count);                                \
  void SampleRotationTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,      \
                                 const uint8_t* KeyData, int32_t FrameCount, float Time, uint8_t Stepped,          \
                                 int32_t KeyFormat, int32_t Count);                                                \
  void SampleTranslationTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,   \
                                    const uint8_t* KeyData, int32_t FrameCount, float Time, uint8_t Stepped,       \
                                    int32_t KeyFormat, int32_t Count);                                             \
  void SampleScaleTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,        \
                              int32_t TrackStride, const uint8_t* KeyData, int32_t FrameCount, float Time,         \
                              uint8_t Stepped, int32_t KeyFormat, int32_t Count);                                  \
  void SampleRotationTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const PackedTrackRecord* Tracks, \
                                 const uint8_t* TrackData, int32_t FrameCount, float Reserved, float Time,         \
                                 uint8_t Stepped, int32_t Count);                                                  \
  void SampleTranslationTracksMixed(Transform* Pose, const TrackSampleEntry* Entries,                              \
                                    const PackedTrackRecord* Tracks, const uint8_t* TrackData, int32_t FrameCount, \
                                    float Reserved, float Time, uint8_t Stepped, int32_t Count);                   \
  void SampleScaleTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,        \
                              int32_t TrackStride, const uint8_t* TrackData, int32_t FrameCount, float Reserved,   \
                              float Time, uint8_t Stepped, int32_t Count);

// Expands the list, so it has to stand after both the macro and the headers. It takes no
// semicolon, since each declaration brings its own. Identical declarations in one scope would all
// name the same function, so keeping the levels apart rests on what this macro puts round the
// list. A kernel added to the list needs a body in each level that is used: a missing one goes
// unnoticed until something refers to it, and then the link fails. A body whose parameter types
// differ can count as a separate overload, so a changed signature has to be changed in the bodies
// too.
SIMD_DECLARE_LEVEL_BODIES(ANIMATION_BODIES)
