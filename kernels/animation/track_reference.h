#pragma once
// Scalar, one-entry-at-a-time forms of the track decoding and key selection
// rules. They are the oracle that tests compare every processor level with,
// and the baseline of the sampling benchmarks; nothing on a hot path calls
// them.

#include <cstdint>

#include "kernels/animation/track_format.h"

namespace reference {

struct KeyPair {
    int32_t First;   // k0 / L
    int32_t Second;  // k1 / H, First or First + 1
    float Weight;
};

// float -> int32 truncation as the processor does it: values out of range
// and NaN give the most negative integer (plain C++ conversion is undefined).
int32_t TruncateToInt32(float value);

// A NaN sample time is read as 0 (the first key) by every sampler.
float SanitizeSampleTime(float time);

float RebuildW(float x, float y, float z);

// Keys of the uniform and timed schemes (one key format per call).
void DecodeRotationKey(int32_t keyFormat, const uint8_t* key, const uint8_t* header, float out[4]);
void DecodeVectorKey(int32_t keyFormat, const uint8_t* key, const uint8_t* header, float out[3]);

// Keys of the mixed scheme; track is the descriptor's first byte.
void DecodePackedRotationKey(const uint8_t* track, int32_t key, float out[4]);
void DecodePackedVectorKey(const uint8_t* track, int32_t key, float out[3]);

KeyPair SelectUniformKeyPair(int32_t keyCount, float time, uint8_t stepped);

// Per-call values of the timed and mixed schemes.
struct FramePosition {
    float Position;  // float(frameCount - 1) * time
    int32_t Frame;   // truncated, raised to 0, lowered to frameCount - 2
    int32_t KeyTimeWidth;
};
FramePosition ComputeFramePosition(int32_t frameCount, float time);

// keyTimes: the first entry of the channel's key-time table.
KeyPair FindTimedKeyPair(int32_t keyCount, const uint8_t* keyTimes, float time, const FramePosition& frame,
                         uint8_t stepped);

// track: the descriptor's first byte.
KeyPair SelectMixedKeyPair(const uint8_t* track, float time, const FramePosition& frame, uint8_t stepped);

// The rotation normalisation (core/math/quaternion_ops.h) on four floats.
void NormalizeRotationLanes(float q[4]);

// Hemisphere-aligned blend of two rotation keys, renormalised.
void BlendRotationKeys(const float q0[4], const float q1[4], float weight, float out[4]);

}  // namespace reference
