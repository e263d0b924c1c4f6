#pragma once
// Mixed track sampling module: every track channel starts with its own
// TrackDescriptor (value type, stored components, evenly spaced keys or a
// key-time table), so one call samples tracks of every kind (track_format.h).
// Each kernel writes one member of the joints that its entries name, in entry
// order, and nothing else.
//
// FrameCount chooses the key-time entry width (bytes below 256). Time: 0 the
// first frame, 1 the last; a NaN time reads as 0. Stepped == 1 holds the
// earlier key. Reserved is not read. An offset of -1 marks an absent channel:
// the identity rotation, the zero translation or scale. Trusted, not
// checked: indices, offsets, descriptors and key-time tables. Value types
// without a decoder (0, 6..15) give the identity rotation or zero vector.
#include <cstdint>

#include "core/math/math_types.h"
#include "kernels/animation/track_format.h"

// Every sampled rotation is normalised, single keys included.
void SampleRotationTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const PackedTrackRecord* Tracks,
                               const uint8_t* TrackData, int32_t FrameCount, float Reserved, float Time,
                               uint8_t Stepped, int32_t Count);

void SampleTranslationTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const PackedTrackRecord* Tracks,
                                  const uint8_t* TrackData, int32_t FrameCount, float Reserved, float Time,
                                  uint8_t Stepped, int32_t Count);

// Scale offsets: the int32 at byte 4 * TrackStride * TrackIndex.
void SampleScaleTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                            int32_t TrackStride, const uint8_t* TrackData, int32_t FrameCount, float Reserved,
                            float Time, uint8_t Stepped, int32_t Count);
