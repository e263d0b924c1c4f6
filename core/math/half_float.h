#pragma once
// The two half-precision (IEEE binary16) conversions of the program, and the
// base-2 logarithm beside them.
//
// HalfToFloat is exact for every finite half, subnormals included, and never
// yields an infinity or a NaN: both read as the largest finite half
// magnitude, +-65504, with their sign. Normal values take masks, shifts and
// one add; no table is used.
//
// FloatToHalf keeps the sign and drops the low mantissa bits of a normal
// result (no rounding); results below the normal range become subnormal
// halves rounded on their first dropped bit; magnitudes too large for a half
// (infinities and NaNs included) become +-65504; anything below 2^-25 in
// magnitude becomes a signed zero.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

// ln(X) / ln(2) in single precision: the C library's logf times the nearest
// float to 1/ln 2 (0x3FB8AA3B), a constant set up once on first use.
inline float Log2(float X) {
  static const float ReciprocalLn2 = float(1.0 / std::log(2.0));
  return std::log(X) * ReciprocalLn2;
}

// Branch-free, so that loops over many halves vectorise: each case is
// formed and the one that applies selected by masks.
inline float HalfToFloat(uint16_t Half) {
  const uint32_t H = Half;
  const uint32_t Exponent = H & 0x7C00u;
  // Normal: the exponent rebiased by 112, the mantissa widened.
  const uint32_t Normal = ((H & 0x7FFFu) << 13) + (0x70u << 23);
  // Zero or subnormal, m x 2^-24: m converted to float carries its highest
  // set bit (index k) as the implicit bit, with the exponent of 2^k; the
  // product by 2^-24 is exact and normal (no subnormal float is involved),
  // giving the exponent 103 + k and m's lower bits as the mantissa.
  const uint32_t Low = std::bit_cast<uint32_t>(float(int32_t(H & 0x03FFu)) * 0x1p-24f);
  const uint32_t IsLow = 0u - uint32_t(Exponent == 0);
  const uint32_t IsTop = 0u - uint32_t(Exponent == 0x7C00u);  // infinity or NaN: +-65504
  const uint32_t Bits = (((Normal & ~IsLow) | (Low & IsLow)) & ~IsTop) | (0x477FE000u & IsTop);
  return std::bit_cast<float>(((H & 0x8000u) << 16) | Bits);
}

inline uint16_t FloatToHalf(float Value) {
  const uint32_t Bits = std::bit_cast<uint32_t>(Value);
  const uint16_t Sign = uint16_t((Bits >> 16) & 0x8000u);
  const uint32_t Exponent = (Bits >> 23) & 0xFFu;
  const uint32_t Mantissa = Bits & 0x007FFFFFu;
  if (Exponent >= 143u) return uint16_t(Sign | 0x7BFFu);
  if (Exponent > 112u) return uint16_t(Sign | ((Exponent - 112u) << 10) | (Mantissa >> 13));
  if (Exponent > 101u) {
    const uint32_t Full = Mantissa | 0x800000u;
    const uint32_t Half = (Full >> (126u - Exponent)) & 0x3FFu;
    const uint32_t FirstDropped = (Full >> (125u - Exponent)) & 1u;
    return uint16_t(Sign | (Half + FirstDropped));
  }
  return Sign;
}

// Count values converted as HalfToFloat / FloatToHalf convert each (the same
// results), several at a time (half_float.cpp).
void HalvesToFloats(const uint16_t* In, float* Out, size_t Count);
void FloatsToHalves(const float* In, uint16_t* Out, size_t Count);
// Groups of eight consecutive floats, group G at InStrideBytes x G bytes
// past In (records holding eight floats in a row), into eight halves each,
// one group after another in Out; the same results as FloatToHalf.
void FloatGroupsToHalves(const float* In, size_t InStrideBytes, uint16_t* Out, size_t Groups);
