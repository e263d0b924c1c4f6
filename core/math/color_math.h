#pragma once
// Conversions between LinearColor and Color8.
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
