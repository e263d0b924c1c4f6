#pragma once
// Signed-normalised packing of unit-range components into 8 and 16 bits, as
// the packed tangent frames of render vertices store them, and the unpack
// scales that read them back.
//
// A component v packs to clamp(floor(v * S + 1/2)) with S the pack scale of
// its width and the clamp to the width's range (-128..127, -32768..32767):
// halves round up, towards +infinity. The sum is exact in single precision
// once the scaled value is clamped near the range, so the result does not
// depend on the processor's rounding mode. NaN packs to 0.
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
// floor(X + 1/2) clamped to [Low, High] (integers). Clamping X first gives
// the same result and keeps X + 1/2 exact.
inline int32_t FloorHalfUpClamped(float X, float Low, float High) {
  if (!(X == X)) return 0;
  X = X < Low ? Low : (X > High ? High : X);
  const float Y = X + 0.5f;
  const int32_t T = int32_t(Y);
  return T - int32_t(float(T) > Y);
}
}  // namespace snorm_detail

inline int8_t PackSnorm8(float V) {
  return int8_t(snorm_detail::FloorHalfUpClamped(V * Snorm8PackScale, -128.0f, 127.0f));
}
inline int16_t PackSnorm16(float V) {
  return int16_t(snorm_detail::FloorHalfUpClamped(V * Snorm16PackScale, -32768.0f, 32767.0f));
}
inline float UnpackSnorm8(int8_t V) { return float(V) * Snorm8UnpackScale; }
inline float UnpackSnorm16(int16_t V) { return float(V) * Snorm16UnpackScale; }
