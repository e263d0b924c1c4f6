#pragma once
// The configured constants of geometry-sequence playback. The frame chunk
// decoder and every writer of frame chunks must agree on the stream
// constants below (the colour start values and the texture-coordinate
// precision base); the rest steer frame choice and blending on the render
// side.
#include <cstdint>

namespace GeometrySequenceConstants {

// Starting values of the four colour accumulators of a colour stream (the
// first decoded channel lands in byte 2, the third in byte 0).
inline constexpr int32_t ColorStartValues[4] = {128, 128, 128, 255};
// The base the texture-coordinate stream's Precision is an exponent of:
// a precision of p splits the larger coordinate range into 2^p steps.
inline constexpr float TexCoordPrecisionBase = 2.0f;

// The weight of a whole frame in blends.
inline constexpr float BlendOne = 1.0f;
// Two frames closer in time than this are not blended (blend 0).
inline constexpr float BlendTimeEpsilon = 1.0e-6f;
// The nearest-frame rule: frame B is shown once
// nearest(blend * NearestFrameScale + NearestFrameBias) passes 1.
inline constexpr float NearestFrameScale = 2.0f;
inline constexpr float NearestFrameBias = 0.5f;
// Byte blends (normals, tangents, colours): the weight of frame B as
// trunc(blend * ByteBlendScale), the sum scaled back by ByteBlendNormalizer.
inline constexpr float ByteBlendScale = 255.0f;
inline constexpr float ByteBlendNormalizer = 1.0f / 255.0f;

// Playback limits of the component.
inline constexpr float StartTimeMin = 0.0f;
inline constexpr float StartTimeMax = 86400.0f;
inline constexpr float SpeedFactorMax = 100.0f;
// |PlayRate + 1| at most this means playing backwards.
inline constexpr float PlayRateEpsilon = 1.0e-4f;
// Bounds radius = sqrt(BoundsRadiusFactor * |max - min|^2): half the
// diagonal.
inline constexpr float BoundsRadiusFactor = 0.25f;

// Streaming windows (defaults of the three window settings), seconds.
inline constexpr float StreamAheadDefault = 2.0f;
inline constexpr float RequestAheadDefault = 0.25f;
inline constexpr float StreamBehindDefault = 0.5f;
// Waits for reads shorter than this count as out of time.
inline constexpr float MinWaitSeconds = 0.001f;

}  // namespace GeometrySequenceConstants
