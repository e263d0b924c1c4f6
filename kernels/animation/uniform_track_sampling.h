#pragma once
// Uniform track sampling module: tracks whose keys are spaced evenly over the
// clip (key k of n stands for time k / (n - 1)), all keys of a call in one
// TrackKeyFormat (track_format.h). Each kernel writes one member (rotation,
// translation or scale) of the joints that its entries name, in entry order
// (a later entry naming the same joint wins), and nothing else.
//
// Time: 0 is the first key, 1 the last; a NaN time reads as 0. Stepped == 1
// holds the earlier key; any other value interpolates. Reserved is not read.
// Trusted, not checked: joint and track indices, channel offsets and key
// counts lie inside the caller's pose, tables and key data. A key format
// outside 0..5 decodes no keys: the identity rotation, the zero vector.
#include <cstdint>

#include "core/math/math_types.h"
#include "kernels/animation/track_format.h"

// One-key channels hold three floats x, y, z (w rebuilt) whatever the format;
// blends of two keys are hemisphere-aligned and renormalised; a single
// selected key is written as decoded.
void SampleRotationTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                 const uint8_t* KeyData, float Reserved, float Time, uint8_t Stepped,
                                 int32_t KeyFormat, int32_t Count);

// Writes (x, y, z, 0) to the translation member.
void SampleTranslationTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                    const uint8_t* KeyData, float Reserved, float Time, uint8_t Stepped,
                                    int32_t KeyFormat, int32_t Count);

// Scale channels: the TrackChannel at byte 4 * TrackStride * TrackIndex of
// ScaleTracks. Writes (x, y, z, 0) to the scale member.
void SampleScaleTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                              int32_t TrackStride, const uint8_t* KeyData, float Reserved, float Time,
                              uint8_t Stepped, int32_t KeyFormat, int32_t Count);
