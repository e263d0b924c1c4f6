// Dispatchers of the mixed track sampling module (one cached level for the module).
#include "kernels/animation/mixed_track_sampling.h"

#include "kernels/animation/animation_modules.h"
#include "kernels/animation/bodies/animation_bodies.h"

// Forwards the three mixed sampling calls, arguments unchanged, to the body of the same name that
// SIMD_DISPATCH picks. All three pass this one module object, so they share its processor level
// and no sampling work is done here.
constinit SimdKernelModule MixedTrackSamplingModule;

// Fills only the Rotation member. Reserved travels along merely to keep the argument list equal to
// the body's.
void SampleRotationTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const PackedTrackRecord* Tracks,
                               const uint8_t* TrackData, int32_t FrameCount, float Reserved, float Time,
                               uint8_t Stepped, int32_t Count) {
  SIMD_DISPATCH(MixedTrackSamplingModule, SampleRotationTracksMixed, Pose, Entries, Tracks, TrackData, FrameCount, Reserved,
                Time, Stepped, Count);
}

void SampleTranslationTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const PackedTrackRecord* Tracks,
                                  const uint8_t* TrackData, int32_t FrameCount, float Reserved, float Time,
                                  uint8_t Stepped, int32_t Count) {
  SIMD_DISPATCH(MixedTrackSamplingModule, SampleTranslationTracksMixed, Pose, Entries, Tracks, TrackData, FrameCount, Reserved,
                Time, Stepped, Count);
}

// Scale offsets come from a plain int32 array instead of PackedTrackRecord, hence the extra
// TrackStride, counted in int32 values: stride 2 and track 3 read byte 24.
void SampleScaleTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                            int32_t TrackStride, const uint8_t* TrackData, int32_t FrameCount, float Reserved,
                            float Time, uint8_t Stepped, int32_t Count) {
  SIMD_DISPATCH(MixedTrackSamplingModule, SampleScaleTracksMixed, Pose, Entries, ScaleTracks, TrackStride, TrackData,
                FrameCount, Reserved, Time, Stepped, Count);
}
