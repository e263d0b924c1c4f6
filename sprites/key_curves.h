#pragma once
// Keyed curves of spline objects: a float curve (distance to input) and a
// vector curve (positions), evaluated with their first and second
// derivatives. Keys are sorted by Input; evaluation is one binary search and
// allocates nothing.
//
// Interpolation of the segment that starts at a key: 0 linear, 2 constant,
// any other value cubic Hermite over the keys' tangents.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "core/math/vector_math.h"

inline constexpr uint8_t CurveInterpolationLinear = 0;
inline constexpr uint8_t CurveInterpolationConstant = 2;

template <typename T>
struct CurveKey {
  float Input = 0.0f;
  T Value{};
  T InTangent{};
  T OutTangent{};
  uint8_t Interpolation = 3;
};

template <typename T>
struct KeyCurve {
  DynArray<CurveKey<T>> Keys;
  uint8_t Looped = 0;
  float LoopLength = 0.0f;
};

using FloatCurveKey = CurveKey<float>;
using VectorCurveKey = CurveKey<Vector3>;
using FloatKeyCurve = KeyCurve<float>;
using VectorKeyCurve = KeyCurve<Vector3>;

// Where an input falls on a curve.
enum class CurveSpot : uint8_t { NoKeys, BeforeFirst, PastEnd, PastLoopEnd, Constant, Linear, Cubic };

struct CurveSegment {
  CurveSpot Spot = CurveSpot::NoKeys;
  int32_t First = 0;  // k0
  int32_t Second = 0;  // k1
  float Length = 0;   // d
  float Alpha = 0;    // s
};

// The index of the key whose segment holds Input, for First.Input <= Input
// < Last.Input: the last key whose Input is not above it.
// The halving search below picks the same key as halving [lo, hi) with the
// midpoint, without a branch per step.
template <typename T>
int32_t FindCurveKey(const KeyCurve<T>& Curve, float Input) {
  const CurveKey<T>* Base = Curve.Keys.GetData();
  const CurveKey<T>* const Keys = Base;
  int32_t Remaining = Curve.Keys.GetCount();
  while (Remaining > 1) {
    const int32_t Half = Remaining / 2;
    Base = (Input < Base[Half].Input) ? Base : Base + Half;
    Remaining -= Half;
  }
  return int32_t(Base - Keys);
}

template <typename T>
CurveSegment LocateOnCurve(const KeyCurve<T>& Curve, float Input) {
  CurveSegment Seg;
  const int32_t Count = Curve.Keys.GetCount();
  if (Count == 0) return Seg;
  const CurveKey<T>* Keys = Curve.Keys.GetData();
  if (!(Input >= Keys[0].Input)) {  // NaN lands here too
    Seg.Spot = CurveSpot::BeforeFirst;
    return Seg;
  }
  const int32_t Index = Input >= Keys[Count - 1].Input ? Count - 1 : FindCurveKey(Curve, Input);
  Seg.First = Index;
  if (Index == Count - 1) {
    if (!Curve.Looped) {
      Seg.Spot = CurveSpot::PastEnd;
      return Seg;
    }
    if (Input >= Keys[Count - 1].Input + Curve.LoopLength) {
      Seg.Spot = CurveSpot::PastLoopEnd;
      return Seg;
    }
    Seg.Second = 0;
    Seg.Length = Curve.LoopLength;
  } else {
    Seg.Second = Index + 1;
    Seg.Length = Keys[Index + 1].Input - Keys[Index].Input;
  }
  const uint8_t Mode = Keys[Index].Interpolation;
  if (!(Seg.Length > 0.0f) || Mode == CurveInterpolationConstant) {
    Seg.Spot = CurveSpot::Constant;
    return Seg;
  }
  Seg.Alpha = (Input - Keys[Index].Input) / Seg.Length;
  Seg.Spot = Mode == CurveInterpolationLinear ? CurveSpot::Linear : CurveSpot::Cubic;
  return Seg;
}

namespace detail {

template <typename T>
T CurveValue(const KeyCurve<T>& Curve, const CurveSegment& Seg) {
  const CurveKey<T>* Keys = Curve.Keys.GetData();
  switch (Seg.Spot) {
    case CurveSpot::BeforeFirst:
    case CurveSpot::PastLoopEnd:
      return Keys[0].Value;
    case CurveSpot::PastEnd:
      return Keys[Curve.Keys.GetCount() - 1].Value;
    case CurveSpot::Constant:
      return Keys[Seg.First].Value;
    default:
      break;
  }
  const T P0 = Keys[Seg.First].Value, P1 = Keys[Seg.Second].Value;
  const float S = Seg.Alpha;
  if (Seg.Spot == CurveSpot::Linear) return P0 + (P1 - P0) * S;
  const T M0 = Keys[Seg.First].OutTangent * Seg.Length, M1 = Keys[Seg.Second].InTangent * Seg.Length;
  const float S2 = S * S, S3 = S2 * S;
  return P0 * (2 * S3 - 3 * S2 + 1) + M0 * (S3 - 2 * S2 + S) + P1 * (3 * S2 - 2 * S3) + M1 * (S3 - S2);
}

template <typename T>
T CurveDerivative(const KeyCurve<T>& Curve, const CurveSegment& Seg) {
  const CurveKey<T>* Keys = Curve.Keys.GetData();
  switch (Seg.Spot) {
    case CurveSpot::BeforeFirst:
      return Keys[0].OutTangent;
    case CurveSpot::PastLoopEnd:
      return Keys[0].InTangent;
    case CurveSpot::PastEnd:
      return Keys[Curve.Keys.GetCount() - 1].InTangent;
    case CurveSpot::Constant:
      return T{};
    default:
      break;
  }
  const T P0 = Keys[Seg.First].Value, P1 = Keys[Seg.Second].Value;
  const float D = Seg.Length, S = Seg.Alpha;
  if (Seg.Spot == CurveSpot::Linear) return (P1 - P0) * (1.0f / D);
  const T M0 = Keys[Seg.First].OutTangent * D, M1 = Keys[Seg.Second].InTangent * D;
  const float S2 = S * S;
  return (P0 * (6 * S2 - 6 * S) + M0 * (3 * S2 - 4 * S + 1) + P1 * (6 * S - 6 * S2) + M1 * (3 * S2 - 2 * S)) *
         (1.0f / D);
}

template <typename T>
T CurveSecondDerivative(const KeyCurve<T>& Curve, const CurveSegment& Seg) {
  if (Seg.Spot != CurveSpot::Cubic) return T{};
  const CurveKey<T>* Keys = Curve.Keys.GetData();
  const T P0 = Keys[Seg.First].Value, P1 = Keys[Seg.Second].Value;
  const float D = Seg.Length, S = Seg.Alpha;
  const T M0 = Keys[Seg.First].OutTangent * D, M1 = Keys[Seg.Second].InTangent * D;
  return (P0 * (12 * S - 6) + M0 * (6 * S - 4) + P1 * (6 - 12 * S) + M1 * (6 * S - 2)) * (1.0f / (D * D));
}

}  // namespace detail

// Each returns the default when the curve has no keys (zero when Default is
// null).
inline float EvaluateFloatKeyCurve(const FloatKeyCurve& Curve, float Input, const float* Default) {
  if (Curve.Keys.IsEmpty()) return Default ? *Default : 0.0f;
  return detail::CurveValue(Curve, LocateOnCurve(Curve, Input));
}

inline Vector3& EvaluateVectorKeyCurve(const VectorKeyCurve& Curve, Vector3& Out, float Input, const Vector3* Default) {
  if (Curve.Keys.IsEmpty()) return Out = Default ? *Default : Vector3{0, 0, 0};
  return Out = detail::CurveValue(Curve, LocateOnCurve(Curve, Input));
}

inline Vector3& EvaluateVectorKeyCurveDerivative(const VectorKeyCurve& Curve, Vector3& Out, float Input,
                                                 const Vector3* Default) {
  if (Curve.Keys.IsEmpty()) return Out = Default ? *Default : Vector3{0, 0, 0};
  return Out = detail::CurveDerivative(Curve, LocateOnCurve(Curve, Input));
}

inline Vector3& EvaluateVectorKeyCurveSecondDerivative(const VectorKeyCurve& Curve, Vector3& Out, float Input,
                                                       const Vector3* Default) {
  if (Curve.Keys.IsEmpty()) return Out = Default ? *Default : Vector3{0, 0, 0};
  return Out = detail::CurveSecondDerivative(Curve, LocateOnCurve(Curve, Input));
}
