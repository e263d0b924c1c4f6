#pragma once
// Keyed curves.
//
// A key curve is a list of keys sorted by Input (ascending); the segment
// that starts at a key is interpolated by that key's Interpolation code:
// 0 linear, 2 constant (the key's value holds until the next key), any
// other value cubic Hermite with the keys' tangents scaled by the segment
// length. Evaluation finds the segment by binary search (O(log n)), never
// allocates and may run on any thread.
//
// FloatKeyCurve and VectorKeyCurve are the curves of a spline (its
// reparameterisation table and its position curve); they may be looped,
// closing from the last key back to the first over LoopLength. Curve is the
// host's keyed float curve that effect providers sample: keys with handles,
// a default value for an empty curve, and two extrapolation bytes.
//
// Trusted, not checked: the keys are sorted by Input (AddKey keeps Curve's
// keys sorted; code that edits a spline's keys directly must keep them so).
#include <cfloat>
#include <cstdint>

#include "core/math/math_types.h"
#include "core/containers/dyn_array.h"

inline constexpr uint8_t CurveInterpLinear = 0;
inline constexpr uint8_t CurveInterpCubic = 1;
inline constexpr uint8_t CurveInterpConstant = 2;

struct FloatCurveKey {
  float Input = 0.0f;       // the key's position on the input axis
  float Value = 0.0f;
  float InTangent = 0.0f;   // slope arriving at the key
  float OutTangent = 0.0f;  // slope leaving the key
  uint8_t Interpolation = CurveInterpLinear;

  friend bool operator==(const FloatCurveKey&, const FloatCurveKey&) = default;
};

struct VectorCurveKey {
  float Input = 0.0f;
  Vector3 Value{0.0f, 0.0f, 0.0f};
  Vector3 InTangent{0.0f, 0.0f, 0.0f};
  Vector3 OutTangent{0.0f, 0.0f, 0.0f};
  uint8_t Interpolation = CurveInterpLinear;
};

struct FloatKeyCurve {
  DynArray<FloatCurveKey> Keys;
  uint8_t Looped = 0;  // non-zero: the curve closes from the last key to the first
  float LoopLength = 0.0f;
};

struct VectorKeyCurve {
  DynArray<VectorCurveKey> Keys;
  uint8_t Looped = 0;
  float LoopLength = 0.0f;
};

// The four evaluation routines of key curves. Default is returned (copied)
// only when the curve has no keys. Outside the keys: before the first key
// (also for a NaN input) the first key's value, its OutTangent and a zero
// second derivative; past the end of a curve that is not looped the last
// key's value, its InTangent and zero; past the loop's end of a looped curve
// (input >= last Input + LoopLength) the first key's value, its InTangent
// and zero. A looped curve is evaluated over one loop only (the input is
// not wrapped). A degenerate (zero-length) or constant segment gives its
// first key's value and zero derivatives.
float EvaluateFloatKeyCurve(const FloatKeyCurve& Curve, float Input, const float* Default);
Vector3& EvaluateVectorKeyCurve(const VectorKeyCurve& Curve, Vector3& Out, float Input,
                                const Vector3* Default);
// The derivative with respect to the input.
Vector3& EvaluateVectorKeyCurveDerivative(const VectorKeyCurve& Curve, Vector3& Out, float Input,
                                          const Vector3* Default);
Vector3& EvaluateVectorKeyCurveSecondDerivative(const VectorKeyCurve& Curve, Vector3& Out,
                                                float Input, const Vector3* Default);

// Names one key of a Curve for as long as the key exists; 0 is the null
// handle. Handles are never reused within a process.
using CurveKeyHandle = int32_t;
inline constexpr CurveKeyHandle NullCurveKeyHandle = 0;

// Extrapolation bytes: how a Curve continues before its first and after its
// last key. Constant (4), the value effect providers give every curve, holds
// the end key's value; it is the only extrapolation the system uses, and
// every other value behaves the same.
inline constexpr uint8_t CurveExtrapolationConstant = 4;

// The DefaultValue that means "none": Evaluate then returns its caller's
// default for a curve without keys.
inline constexpr float CurveUnsetDefaultValue = FLT_MAX;

class Curve {
 public:
  float DefaultValue = CurveUnsetDefaultValue;
  uint8_t PreExtrapolation = CurveExtrapolationConstant;
  uint8_t PostExtrapolation = CurveExtrapolationConstant;

  // The value at Time: the keys' interpolation between keys, the end keys'
  // values outside them; with no keys, DefaultValue, or InDefault when
  // DefaultValue is unset (CurveUnsetDefaultValue).
  float Evaluate(float Time, float InDefault = 0.0f) const;

  // Adds a key, keeping the keys sorted (a key at an Input already present
  // goes after the existing ones). Returns its handle.
  CurveKeyHandle AddKey(float Time, float Value, uint8_t Interpolation = CurveInterpLinear,
                        float InTangent = 0.0f, float OutTangent = 0.0f);
  // Removes the key; returns false for a handle this curve does not hold.
  bool DeleteKey(CurveKeyHandle Handle);
  // Removes every key; the defaults stay.
  void Reset();

  int32_t GetKeyCount() const { return Keys.GetCount(); }
  const DynArray<FloatCurveKey>& GetKeys() const { return Keys; }
  // The first and last keys; a default key (all zero) for an empty curve.
  const FloatCurveKey& GetFirstKey() const;
  const FloatCurveKey& GetLastKey() const;
  // The handle of the first key, or the null handle for an empty curve.
  CurveKeyHandle GetFirstKeyHandle() const;
  // The key a handle names, or null.
  const FloatCurveKey* FindKey(CurveKeyHandle Handle) const;
  // The Input of the key a handle names; 0 for the null or an unknown handle.
  float GetKeyTime(CurveKeyHandle Handle) const;

  // True when DefaultValue, both extrapolation bytes and all keys are
  // equal (handles are not compared).
  bool Equals(const Curve& Other) const;
  // Copies DefaultValue, both extrapolation bytes and the keys. The keys
  // get fresh handles of this curve; the source's handles stay its own.
  void CopyKeysAndDefaults(const Curve& Source);

 private:
  int32_t FindKeyIndex(CurveKeyHandle Handle) const;

  DynArray<FloatCurveKey> Keys;
  DynArray<CurveKeyHandle> KeyHandles;  // parallel to Keys
};
