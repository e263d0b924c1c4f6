#pragma once
// Conversions between LinearColor and Color8, and the adjustment space.
//
// Packing clamps every channel to 0..1 and rounds to the nearest byte. With
// Srgb the three colour channels are first encoded with the standard sRGB
// transfer curve (alpha stays linear), which is what textures and vertex
// colours expect; without it the channels are packed as they are.
// Color8ToLinearColor is the inverse of the sRGB packing: it decodes the
// colour channels and divides alpha by 255.
#include <cmath>
#include <cstdint>

#include "core/math/math_types.h"

namespace detail {

inline float ClampUnit(float V) { return V > 0.0f ? (V < 1.0f ? V : 1.0f) : 0.0f; }  // NaN -> 0

inline uint8_t UnitToByte(float V) { return static_cast<uint8_t>(std::floor(ClampUnit(V) * 255.0f + 0.5f)); }

inline float LinearToSrgb(float V) {
  V = ClampUnit(V);
  return V <= 0.0031308f ? V * 12.92f : 1.055f * std::pow(V, 1.0f / 2.4f) - 0.055f;
}

inline float SrgbToLinear(float V) {
  return V <= 0.04045f ? V / 12.92f : std::pow((V + 0.055f) / 1.055f, 2.4f);
}

}  // namespace detail

inline Color8 LinearColorToColor8(const LinearColor& C, bool Srgb) {
  if (!Srgb)
    return {detail::UnitToByte(C.R), detail::UnitToByte(C.G), detail::UnitToByte(C.B),
            detail::UnitToByte(C.A)};
  return {detail::UnitToByte(detail::LinearToSrgb(C.R)), detail::UnitToByte(detail::LinearToSrgb(C.G)),
          detail::UnitToByte(detail::LinearToSrgb(C.B)), detail::UnitToByte(C.A)};
}

// The adjustment space: hue in degrees (0 to 360), saturation, value and
// alpha, four floats that can be scaled one by one (a factor on saturation
// or value desaturates or darkens without shifting the hue). Out is filled
// and returned; FromAdjustmentSpace is the inverse (a hue outside 0..360
// wraps, saturation clamps to 0..1).
inline float* LinearColorToAdjustmentSpace(const LinearColor& C, float Out[4]) {
  const float Max = std::fmax(C.R, std::fmax(C.G, C.B));
  const float Min = std::fmin(C.R, std::fmin(C.G, C.B));
  const float Range = Max - Min;
  float Hue = 0.0f;
  if (Range > 0.0f) {
    if (Max == C.R) {
      Hue = 60.0f * std::fmod((C.G - C.B) / Range + 6.0f, 6.0f);
    } else if (Max == C.G) {
      Hue = 60.0f * ((C.B - C.R) / Range + 2.0f);
    } else {
      Hue = 60.0f * ((C.R - C.G) / Range + 4.0f);
    }
  }
  Out[0] = Hue;
  Out[1] = Max > 0.0f ? Range / Max : 0.0f;
  Out[2] = Max;
  Out[3] = C.A;
  return Out;
}

inline LinearColor* LinearColorFromAdjustmentSpace(const float In[4], LinearColor& Out) {
  float Hue = std::fmod(In[0], 360.0f);
  if (Hue < 0.0f) Hue += 360.0f;
  const float Saturation = detail::ClampUnit(In[1]);
  const float Value = In[2];
  const float Sector = Hue / 60.0f;
  const int Index = int(Sector) % 6;
  const float Fraction = Sector - std::floor(Sector);
  const float P = Value * (1.0f - Saturation);
  const float Q = Value * (1.0f - Saturation * Fraction);
  const float T = Value * (1.0f - Saturation * (1.0f - Fraction));
  const float Channels[6][3] = {{Value, T, P}, {Q, Value, P}, {P, Value, T},
                                {P, Q, Value}, {T, P, Value}, {Value, P, Q}};
  Out = {Channels[Index][0], Channels[Index][1], Channels[Index][2], In[3]};
  return &Out;
}

inline LinearColor Color8ToLinearColor(const Color8& C) {
  return {detail::SrgbToLinear(C.R / 255.0f), detail::SrgbToLinear(C.G / 255.0f),
          detail::SrgbToLinear(C.B / 255.0f), C.A / 255.0f};
}

inline bool operator==(const LinearColor& A, const LinearColor& B) {
  return A.R == B.R && A.G == B.G && A.B == B.B && A.A == B.A;
}
inline bool operator==(const Color8& A, const Color8& B) {
  return A.R == B.R && A.G == B.G && A.B == B.B && A.A == B.A;
}

// A colour attribute's four components (stored linear) as a LinearColor.
inline LinearColor LinearColorFromVector4(const Vector4& V) { return {V.x, V.y, V.z, V.w}; }
