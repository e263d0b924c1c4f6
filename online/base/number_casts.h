#pragma once
// Conversions of reals into narrower types without undefined behaviour:
// a real beyond the float range becomes an infinity; a real becomes an
// integer by truncation toward zero, either only when it fits
// (TruncateToInteger) or clamped into the range (ClampToInteger, with
// not-a-number giving 0).
#include <cmath>
#include <limits>

inline float NarrowToFloat(double Value) {
  if (std::isnan(Value)) return std::numeric_limits<float>::quiet_NaN();
  if (Value > double(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
  if (Value < -double(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
  return float(Value);
}

template <typename T>
bool TruncateToInteger(double Value, T& Out) {
  if (std::isnan(Value)) return false;
  const double Truncated = std::trunc(Value);
  // The bounds as reals: the lowest is exact, the highest + 1 a power of two.
  const double Lowest = double(std::numeric_limits<T>::min());
  const double HighestPlusOne = std::ldexp(1.0, std::numeric_limits<T>::digits);
  if (Truncated < Lowest || Truncated >= HighestPlusOne) return false;
  Out = T(Truncated);
  return true;
}

template <typename T>
T ClampToInteger(double Value) {
  if (std::isnan(Value)) return 0;
  T Out = 0;
  if (TruncateToInteger(Value, Out)) return Out;
  return Value < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}
