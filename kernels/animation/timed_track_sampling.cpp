// Dispatchers of the timed track sampling module (one cached level for the module).
#include "kernels/animation/timed_track_sampling.h"

#include "kernels/animation/animation_modules.h"
#include "kernels/animation/bodies/animation_bodies.h"

// Forwards three sampling calls, arguments unchanged, to SIMD_DISPATCH through the one module
// object they share. Nothing is validated here, so the caller's preconditions reach the kernels as
// they are. constinit fixes the module's starting state at compile time, so it does not depend on
// the order of static initialization across files.
constinit SimdKernelModule TimedTrackSamplingModule;

void SampleRotationTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                               const uint8_t* KeyData, int32_t FrameCount, float Time, uint8_t Stepped,
                               int32_t KeyFormat, int32_t Count) {
  // KeyFormat and Count are neighbouring int32_t values, so keep their order; the types alone
  // cannot reveal a swap.
  SIMD_DISPATCH(TimedTrackSamplingModule, SampleRotationTracksTimed, Pose, Entries, Tracks, KeyData, FrameCount, Time, Stepped,
                KeyFormat, Count);
}

// Key formats 4 and 5 hold rotations only; their VectorKeyStride is 0.
void SampleTranslationTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                  const uint8_t* KeyData, int32_t FrameCount, float Time, uint8_t Stepped,
                                  int32_t KeyFormat, int32_t Count) {
  SIMD_DISPATCH(TimedTrackSamplingModule, SampleTranslationTracksTimed, Pose, Entries, Tracks, KeyData, FrameCount, Time,
                Stepped, KeyFormat, Count);
}

void SampleScaleTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                            int32_t TrackStride, const uint8_t* KeyData, int32_t FrameCount, float Time,
                            uint8_t Stepped, int32_t KeyFormat, int32_t Count) {
  // TrackStride counts 32-bit words, not bytes: with stride 2, track 3 has its channel at byte 4 *
  // 2 * 3 = 24. A stride below 2 would overlap the 8-byte channels.
  SIMD_DISPATCH(TimedTrackSamplingModule, SampleScaleTracksTimed, Pose, Entries, ScaleTracks, TrackStride, KeyData, FrameCount,
                Time, Stepped, KeyFormat, Count);
}
