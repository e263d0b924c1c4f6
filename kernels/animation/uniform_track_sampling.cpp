// Dispatchers of the uniform track sampling module (one cached level for the module).
#include "kernels/animation/uniform_track_sampling.h"

#include "kernels/animation/animation_modules.h"
#include "kernels/animation/bodies/animation_bodies.h"

// Constant initialisation is enforced by constinit, so a kernel called from another static
// initialiser still finds this object ready. All three dispatchers below share it.
constinit SimdKernelModule UniformTrackSamplingModule;

void SampleRotationTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                 const uint8_t* KeyData, float Reserved, float Time, uint8_t Stepped,
                                 int32_t KeyFormat, int32_t Count) {
  // Reserved and Time are both floats, so swapping them would still compile.
  SIMD_DISPATCH(UniformTrackSamplingModule, SampleRotationTracksUniform, Pose, Entries, Tracks, KeyData, Reserved, Time, Stepped,
                KeyFormat, Count);
}

// One KeyFormat covers the whole call; KeyedClipWriter keeps a separate translation format, which
// may differ from the rotation one.
void SampleTranslationTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                    const uint8_t* KeyData, float Reserved, float Time, uint8_t Stepped,
                                    int32_t KeyFormat, int32_t Count) {
  SIMD_DISPATCH(UniformTrackSamplingModule, SampleTranslationTracksUniform, Pose, Entries, Tracks, KeyData, Reserved, Time,
                Stepped, KeyFormat, Count);
}

// The stride counts 32-bit words: with KeyedClipWriter's stride of 2, track 3 starts at byte 4 * 2
// * 3 = 24, which is word 6.
void SampleScaleTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                              int32_t TrackStride, const uint8_t* KeyData, float Reserved, float Time,
                              uint8_t Stepped, int32_t KeyFormat, int32_t Count) {
  SIMD_DISPATCH(UniformTrackSamplingModule, SampleScaleTracksUniform, Pose, Entries, ScaleTracks, TrackStride, KeyData, Reserved,
                Time, Stepped, KeyFormat, Count);
}
