/*
 * Evaluates keyed curves and maintains the handle-addressed keys of Curve. Every evaluation of a
 * curve with keys goes through EvaluateKeys, which asks FindSegment for the kind of segment and
 * its end keys, then computes the value or a derivative chosen at compile time. Curve keeps Keys
 * and KeyHandles in step, so an index found in one is valid in the other. The handle counter is
 * shared by all curves, while evaluation only reads.
 */
#include "host/curves/curve.h"

#include <atomic>
#include <bit>

#include "core/math/vector_math.h"

namespace {

enum class SegmentKind { BeforeFirst, PastEnd, PastLoop, Flat, Linear, Cubic };

template <typename KeyT>
struct Segment {
  SegmentKind Kind;
  const KeyT* K0 = nullptr;
  const KeyT* K1 = nullptr;
  float Length = 0.0f;  // d
  float S = 0.0f;       // position in the segment, 0..1
};

// Finds the segment of Input among N >= 1 sorted keys. Inlined into each
// routine: the segment then stays in registers instead of being returned
// through memory, once per evaluation.
template <typename KeyT>
[[gnu::always_inline]] inline Segment<KeyT> FindSegment(const KeyT* Keys, int32_t N, bool Looped, float LoopLength,
                                                        float Input) {
  const KeyT& First = Keys[0];
  const KeyT& Last = Keys[N - 1];
  // A NaN input fails this comparison and counts as before the curve.
  if (!(Input >= First.Input)) return {SegmentKind::BeforeFirst};
  int32_t Index;
  // Equality belongs here too, so the search below only sees inputs strictly before the last key
  // and always has a next key to pair with.
  if (Input >= Last.Input) {
    Index = N - 1;
  } else {
    // The last key whose Input is not above the input (the key that
    // halving [0, N) at the midpoint finds), by halving the remaining
    // range with a select instead of a branch: random inputs would
    // mispredict one branch per step.
    const KeyT* Base = Keys;
    // The wanted key stays within the Remaining keys from Base. With inputs 0, 10, 20, 30, 40 and
    // Input 25, Half 2 moves Base to 20, then two steps with Half 1 see 30 and stay, which ends at
    // index 2.
    int32_t Remaining = N;
    if (First.Input >= 0.0f) {
      // Keys from 0 up (spline inputs and distances): non-negative floats
      // order as their bit patterns do, and an integer compare waits less
      // for its key than a float compare, at every step. Adding +0 turns an
      // input of -0 into +0, which equals it.
      const int32_t Wanted = std::bit_cast<int32_t>(Input + 0.0f);
      while (Remaining > 1) {
        const int32_t Half = Remaining / 2;
        Base = Wanted < std::bit_cast<int32_t>(Base[Half].Input) ? Base : Base + Half;
        Remaining -= Half;
      }
    } else {
      // Keys that start below zero need the float compare, because the bit patterns of negative
      // floats sort in reverse.
      while (Remaining > 1) {
        const int32_t Half = Remaining / 2;
        Base = Input < Base[Half].Input ? Base : Base + Half;
        Remaining -= Half;
      }
    }
    Index = int32_t(Base - Keys);
  }
  Segment<KeyT> Result{SegmentKind::Flat, &Keys[Index]};
  if (Index == N - 1) {
    if (!Looped) return {SegmentKind::PastEnd};
    if (Input >= Last.Input + LoopLength) return {SegmentKind::PastLoop};
    // The closing segment runs from the last key back to the first. With the last key at 10 and
    // LoopLength 5, Input 12 gives S = 0.4, and 15 is already past the loop.
    Result.K1 = &First;
    Result.Length = LoopLength;
  } else {
    Result.K1 = &Keys[Index + 1];
    Result.Length = Result.K1->Input - Result.K0->Input;
  }
  // Written as a negated test so that a zero, negative or NaN length stays Flat. This also keeps
  // the division below away from zero.
  if (!(Result.Length > 0.0f) || Result.K0->Interpolation == CurveInterpConstant) return Result;
  Result.S = (Input - Result.K0->Input) / Result.Length;
  Result.Kind = Result.K0->Interpolation == CurveInterpLinear ? SegmentKind::Linear : SegmentKind::Cubic;
  return Result;
}

// Float curves are only evaluated for their value, so the derivative branches that would call this
// overload are discarded.
[[maybe_unused]] float DivideBy(float Value, float D) { return Value / D; }
Vector3 DivideBy(const Vector3& Value, float D) { return {Value.x / D, Value.y / D, Value.z / D}; }

// Value, first or second derivative of one curve: V is float or Vector3.
enum class Order { Value, First, Second };

template <Order What, typename KeyT, typename V>
V EvaluateKeys(const DynArray<KeyT>& Keys, bool Looped, float LoopLength, float Input,
               const V& Default) {
  const int32_t N = Keys.GetCount();
  if (N == 0) return Default;
  const V Zero = V{} * 0.0f;
  const Segment<KeyT> Seg = FindSegment(Keys.GetData(), N, Looped, LoopLength, Input);
  const KeyT& First = Keys[0];
  const KeyT& Last = Keys[N - 1];
  switch (Seg.Kind) {
    case SegmentKind::BeforeFirst:
      if constexpr (What == Order::Value) return First.Value;
      if constexpr (What == Order::First) return First.OutTangent;
      return Zero;
    case SegmentKind::PastEnd:
      if constexpr (What == Order::Value) return Last.Value;
      if constexpr (What == Order::First) return Last.InTangent;
      return Zero;
    case SegmentKind::PastLoop:
      if constexpr (What == Order::Value) return First.Value;
      if constexpr (What == Order::First) return First.InTangent;
      return Zero;
    case SegmentKind::Flat:
      if constexpr (What == Order::Value) return Seg.K0->Value;
      return Zero;
    case SegmentKind::Linear: {
      const V Delta = Seg.K1->Value - Seg.K0->Value;
      if constexpr (What == Order::Value) return Seg.K0->Value + Delta * Seg.S;
      // Slope per unit of input: going from 2 to 6 over a length of 8 gives 0.5.
      if constexpr (What == Order::First) return DivideBy(Delta, Seg.Length);
      return Zero;
    }
    case SegmentKind::Cubic:
      break;
  }
  const float S = Seg.S;
  const float D = Seg.Length;
  const V& P0 = Seg.K0->Value;
  const V& P1 = Seg.K1->Value;
  // Tangents are slopes per unit of input, while the polynomial runs over S from 0 to 1, so they
  // are scaled by the length. A slope of 2 over a segment of length 5 becomes 10.
  const V M0 = Seg.K0->OutTangent * D;
  const V M1 = Seg.K1->InTangent * D;
  const float S2 = S * S;
  const float S3 = S2 * S;
  if constexpr (What == Order::Value) {
    // Cubic Hermite weights. S = 0 gives exactly P0 and S = 1 exactly P1, so neighbouring segments
    // meet at their shared key. At S = 0.5 the weights of P0, M0, P1 and M1 are 0.5, 0.125, 0.5
    // and -0.125.
    return P0 * (2.0f * S3 - 3.0f * S2 + 1.0f) + M0 * (S3 - 2.0f * S2 + S) +
           P1 * (3.0f * S2 - 2.0f * S3) + M1 * (S3 - S2);
  } else if constexpr (What == Order::First) {
    // The polynomial is differentiated by S, and dividing by D turns that into a derivative by
    // input. At S = 0 only M0 / D is left, which is the key's OutTangent again.
    return DivideBy(P0 * (6.0f * S2 - 6.0f * S) + M0 * (3.0f * S2 - 4.0f * S + 1.0f) +
                        P1 * (6.0f * S - 6.0f * S2) + M1 * (3.0f * S2 - 2.0f * S),
                    D);
  } else {
    // Differentiating by S twice brings in the factor 1 / D twice.
    return DivideBy(P0 * (12.0f * S - 6.0f) + M0 * (6.0f * S - 4.0f) + P1 * (6.0f - 12.0f * S) +
                        M1 * (6.0f * S - 2.0f),
                    D * D);
  }
}

// Starts at 1 because 0 is the null handle. Relaxed order is enough: handles only have to be
// distinct, and no other data is published through the counter.
std::atomic<int32_t> NextKeyHandle{1};

// Returned by reference for empty curves, so it has to outlive the call.
const FloatCurveKey EmptyKey{};

}  // namespace

float EvaluateFloatKeyCurve(const FloatKeyCurve& Curve, float Input, const float* Default) {
  // Default is read only on this path, so the empty check must come before the evaluation.
  if (Curve.Keys.IsEmpty()) return *Default;
  return EvaluateKeys<Order::Value>(Curve.Keys, Curve.Looped != 0, Curve.LoopLength, Input, 0.0f);
}

Vector3& EvaluateVectorKeyCurve(const VectorKeyCurve& Curve, Vector3& Out, float Input,
                                const Vector3* Default) {
  if (Curve.Keys.IsEmpty()) return Out = *Default;
  return Out = EvaluateKeys<Order::Value>(Curve.Keys, Curve.Looped != 0, Curve.LoopLength, Input,
                                          Vector3{});
}

Vector3& EvaluateVectorKeyCurveDerivative(const VectorKeyCurve& Curve, Vector3& Out, float Input,
                                          const Vector3* Default) {
  if (Curve.Keys.IsEmpty()) return Out = *Default;
  return Out = EvaluateKeys<Order::First>(Curve.Keys, Curve.Looped != 0, Curve.LoopLength, Input,
                                          Vector3{});
}

Vector3& EvaluateVectorKeyCurveSecondDerivative(const VectorKeyCurve& Curve, Vector3& Out,
                                                float Input, const Vector3* Default) {
  if (Curve.Keys.IsEmpty()) return Out = *Default;
  return Out = EvaluateKeys<Order::Second>(Curve.Keys, Curve.Looped != 0, Curve.LoopLength, Input,
                                           Vector3{});
}

// ---------------------------------------------------------------------------
// Curve

float Curve::Evaluate(float Time, float InDefault) const {
  if (Keys.IsEmpty()) return DefaultValue == CurveUnsetDefaultValue ? InDefault : DefaultValue;
  return EvaluateKeys<Order::Value>(Keys, false, 0.0f, Time, 0.0f);
}

CurveKeyHandle Curve::AddKey(float Time, float Value, uint8_t Interpolation, float InTangent,
                             float OutTangent) {
  // Scans from the end, so adding keys in ascending order costs one comparison each. The strict
  // comparison puts equal times after the existing ones: adding 2 to 1, 2, 2, 3 inserts at index
  // 3.
  int32_t Index = Keys.GetCount();
  while (Index > 0 && Keys[Index - 1].Input > Time) --Index;
  Keys.Insert(Index, FloatCurveKey{Time, Value, InTangent, OutTangent, Interpolation});
  const CurveKeyHandle Handle = NextKeyHandle.fetch_add(1, std::memory_order_relaxed);
  // Must use the same index as the key insertion, or handles would name the wrong keys.
  KeyHandles.Insert(Index, Handle);
  return Handle;
}

bool Curve::DeleteKey(CurveKeyHandle Handle) {
  const int32_t Index = FindKeyIndex(Handle);
  if (Index < 0) return false;
  Keys.RemoveAt(Index);
  KeyHandles.RemoveAt(Index);
  return true;
}

void Curve::Reset() {
  // The handle counter is not reset, so handles from before do not match keys added later.
  Keys.Empty();
  KeyHandles.Empty();
}

const FloatCurveKey& Curve::GetFirstKey() const { return Keys.IsEmpty() ? EmptyKey : Keys[0]; }

const FloatCurveKey& Curve::GetLastKey() const { return Keys.IsEmpty() ? EmptyKey : Keys.Last(); }

CurveKeyHandle Curve::GetFirstKeyHandle() const {
  return KeyHandles.IsEmpty() ? NullCurveKeyHandle : KeyHandles[0];
}

int32_t Curve::FindKeyIndex(CurveKeyHandle Handle) const {
  // Callers test only for a negative index, which stands for both the null handle and one that is
  // not in this curve.
  return Handle == NullCurveKeyHandle ? -1 : KeyHandles.Find(Handle);
}

const FloatCurveKey* Curve::FindKey(CurveKeyHandle Handle) const {
  const int32_t Index = FindKeyIndex(Handle);
  return Index < 0 ? nullptr : &Keys[Index];
}

float Curve::GetKeyTime(CurveKeyHandle Handle) const {
  const FloatCurveKey* Key = FindKey(Handle);
  return Key ? Key->Input : 0.0f;
}

bool Curve::Equals(const Curve& Other) const {
  return DefaultValue == Other.DefaultValue && PreExtrapolation == Other.PreExtrapolation &&
         PostExtrapolation == Other.PostExtrapolation && Keys == Other.Keys;
}

void Curve::CopyKeysAndDefaults(const Curve& Source) {
  // Without this return, copying a curve onto itself would replace its handles, and those already
  // given out would stop finding their keys.
  if (&Source == this) return;
  DefaultValue = Source.DefaultValue;
  PreExtrapolation = Source.PreExtrapolation;
  PostExtrapolation = Source.PostExtrapolation;
  Keys = Source.Keys;
  KeyHandles.Empty(Keys.GetCount());
  // One new handle per copied key, in key order, makes the two arrays parallel again.
  for (int32_t Index = 0; Index < Keys.GetCount(); ++Index)
    KeyHandles.Add(NextKeyHandle.fetch_add(1, std::memory_order_relaxed));
}
