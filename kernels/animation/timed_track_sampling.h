#pragma once
// Timed track sampling module: every key carries the frame number at which
// it lies, in a key-time table behind the key values (track_format.h); the
// kernels find the keys around the sample time by searching from the key an
// even spacing would give. One TrackKeyFormat per call. Each kernel writes
// one member of the joints that its entries name, in entry order, and
// nothing else.
//
// FrameCount: frames of the clip (key times 0..FrameCount-1); below 256 the
// key times are bytes, from 256 on 16-bit. Time: 0 the first frame, 1 the
// last; a NaN time reads as 0. Stepped == 1 holds the earlier key.
// Trusted, not checked: indices, offsets, key counts, non-decreasing key
// times starting at 0. A key format outside 0..5 decodes no keys.
#include <cstdint>

#include "core/math/math_types.h"
#include "kernels/animation/track_format.h"

// One-key channels: three floats x, y, z (w rebuilt), whatever the format.
void SampleRotationTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                               const uint8_t* KeyData, int32_t FrameCount, float Time, uint8_t Stepped,
                               int32_t KeyFormat, int32_t Count);

void SampleTranslationTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                  const uint8_t* KeyData, int32_t FrameCount, float Time, uint8_t Stepped,
                                  int32_t KeyFormat, int32_t Count);

// Scale channels: the TrackChannel at byte 4 * TrackStride * TrackIndex.
void SampleScaleTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                            int32_t TrackStride, const uint8_t* KeyData, int32_t FrameCount, float Time,
                            uint8_t Stepped, int32_t KeyFormat, int32_t Count);
