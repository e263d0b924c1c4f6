#pragma once
// Signed-normalised packing of unit-range components into 8 and 16 bits, as
// the packed tangent frames of render vertices store them, and the unpack
// scales that read them back.
//
// A component is clamped to [-1, 1], scaled by the pack scale of its width
// and rounded to the nearest integer (halves away from zero); NaN packs to 0.
// Unpacking multiplies the stored signed integer by the unpack scale, so
// +-1 and 0 come back exactly.
#include <cmath>
#include <cstdint>

inline constexpr float Snorm8PackScale = 127.0f;
inline constexpr float Snorm16PackScale = 32767.0f;
inline constexpr float Snorm8UnpackScale = 1.0f / 127.0f;
inline constexpr float Snorm16UnpackScale = 1.0f / 32767.0f;

// The stored binormal sign (the fourth component of a packed normal).
inline constexpr int8_t PackedSignPositive8 = 127;
inline constexpr int8_t PackedSignNegative8 = -127;  // 129 as an unsigned byte
inline constexpr int16_t PackedSignPositive16 = 32767;
inline constexpr int16_t PackedSignNegative16 = -32767;

namespace snorm_detail {
inline float ClampUnit(float V) {
  if (!(V == V)) return 0.0f;
  return V < -1.0f ? -1.0f : (V > 1.0f ? 1.0f : V);
}
}  // namespace snorm_detail

inline int8_t PackSnorm8(float V) { return int8_t(std::lround(snorm_detail::ClampUnit(V) * Snorm8PackScale)); }
inline int16_t PackSnorm16(float V) { return int16_t(std::lround(snorm_detail::ClampUnit(V) * Snorm16PackScale)); }
inline float UnpackSnorm8(int8_t V) { return float(V) * Snorm8UnpackScale; }
inline float UnpackSnorm16(int16_t V) { return float(V) * Snorm16UnpackScale; }
