/*
 * Measures a keyed path by arc length and answers queries about it by distance. Update integrates
 * the tangent's length segment by segment and writes a table from distance to curve input. Each
 * distance query turns its distance into an input through that table, evaluates the position curve
 * there and, for world space, applies LocalToWorld. Queries by distance therefore mix the current
 * curve with the table of the last Update. FindParameterNearPoint searches the position curve
 * directly and needs no table.
 */
#include "host/curves/spline.h"

#include <algorithm>
#include <cmath>

#include "core/math/vector_math.h"

namespace {

constexpr Vector3 WorldUp{0.0f, 0.0f, 1.0f};
constexpr Vector3 FallbackRight{0.0f, 1.0f, 0.0f};
constexpr Vector3 Origin{0.0f, 0.0f, 0.0f};
constexpr float ZeroInput = 0.0f;

// The input range of segment Index of the position curve (the closing
// segment of a looped curve is the last one).
struct SegmentRange {
  float Start;
  float Length;
};

// Index must be below SegmentCount. The last key has no successor to subtract, so its segment
// takes LoopLength: inputs 0, 2, 5 with LoopLength 1 give (0, 2), (2, 3) and (5, 1).
SegmentRange GetSegment(const VectorKeyCurve& Curve, int32_t Index) {
  const float Start = Curve.Keys[Index].Input;
  const float Length = Index == Curve.Keys.GetCount() - 1 ? Curve.LoopLength
                                                          : Curve.Keys[Index + 1].Input - Start;
  return {Start, Length};
}

// A single key makes no segment even when looped, so callers handle that case themselves.
int32_t SegmentCount(const VectorKeyCurve& Curve) {
  const int32_t N = Curve.Keys.GetCount();
  if (N < 2) return 0;
  return Curve.Looped ? N : N - 1;
}

// The path length between inputs A and B (B >= A) by 5-point Gauss-Legendre
// quadrature of the tangent's length.
float ArcLength(const VectorKeyCurve& Curve, float A, float B) {
  static constexpr double Nodes[5] = {0.0, -0.5384693101056831, 0.5384693101056831,
                                      -0.9061798459386640, 0.9061798459386640};
  static constexpr double Weights[5] = {0.5688888888888889, 0.4786286704993665,
                                        0.4786286704993665, 0.2369268850561891,
                                        0.2369268850561891};
  // Half and Mid map the nodes from [-1, 1] to [A, B]. The weights sum to 2, so a constant speed
  // of 3 from 2 to 6 gives 3 * 2 * Half = 12.
  const double Half = 0.5 * (double(B) - double(A));
  const double Mid = 0.5 * (double(A) + double(B));
  double Sum = 0.0;
  for (int I = 0; I < 5; ++I) {
    Vector3 Tangent;
    EvaluateVectorKeyCurveDerivative(Curve, Tangent, float(Mid + Half * Nodes[I]), &Origin);
    Sum += Weights[I] * std::sqrt(double(LengthSquared(Tangent)));
  }
  return float(Sum * Half);
}

}  // namespace

void Spline::Update() {
  ReparamTable.Keys.Empty();
  ReparamTable.Looped = 0;
  ReparamTable.LoopLength = 0.0f;
  const DynArray<VectorCurveKey>& Keys = PositionCurve.Keys;
  if (Keys.IsEmpty()) return;
  const int32_t Segments = SegmentCount(PositionCurve);
  if (Segments == 0) {
    // One key gives a path of length 0 on which the table holds only that key's input.
    ReparamTable.Keys.Add({0.0f, Keys[0].Input});
    return;
  }
  const int32_t Steps = std::max(StepCount, 1);
  ReparamTable.Keys.Reserve(Segments * Steps + 1);
  double Distance = 0.0;
  float End = Keys[0].Input;
  for (int32_t Index = 0; Index < Segments; ++Index) {
    const SegmentRange Range = GetSegment(PositionCurve, Index);
    for (int32_t Step = 0; Step < Steps; ++Step) {
      const float A = Range.Start + Range.Length * float(Step) / float(Steps);
      const float B = Range.Start + Range.Length * float(Step + 1) / float(Steps);
      // Added before the step's length is, so each key pairs an input with the distance already
      // covered there. Two segments of 10 steps give 20 keys here and one more after the loop.
      ReparamTable.Keys.Add({float(Distance), A});
      if (Range.Length > 0.0f) Distance += ArcLength(PositionCurve, A, B);
    }
    End = Range.Start + Range.Length;
  }
  // On a looped curve End is the last key's input plus LoopLength, not the first key's input, so
  // the table's inputs don't jump back at the seam.
  ReparamTable.Keys.Add({float(Distance), End});
}

float Spline::GetLength() const {
  return ReparamTable.Keys.IsEmpty() ? 0.0f : ReparamTable.Keys.Last().Input;
}

float Spline::GetInputAtDistance(float Distance) const {
  return EvaluateFloatKeyCurve(ReparamTable, Distance, &ZeroInput);
}

Spline::Frame Spline::GetFrameAtInput(float Input) const {
  Vector3 Tangent;
  EvaluateVectorKeyCurveDerivative(PositionCurve, Tangent, Input, &Origin);
  Frame Result;
  Result.Direction = Vector3UnitOrFallback(Tangent);
  // A direction of (1, 0, 0) gives right (0, 1, 0) and up (0, 0, 1). For (0, 0, 1) the cross
  // product is zero, so the fallback right applies and up becomes (-1, 0, 0).
  Result.Right = Vector3UnitOrFallback(Cross(WorldUp, Result.Direction));
  if (Result.Right == Origin) Result.Right = FallbackRight;
  Result.Up = Cross(Result.Direction, Result.Right);
  return Result;
}

Vector3& Spline::ToSpace(Vector3& Out, int32_t Space, bool Normalise) const {
  if (Space != SplineSpaceWorld) return Out;
  Out = Matrix44TransformVector(LocalToWorld, Out);
  // LocalToWorld may scale, which would leave a unit vector with another length.
  if (Normalise) Out = Vector3UnitOrFallback(Out);
  return Out;
}

Vector3& Spline::QueryAtDistance1(Vector3& Out, float Distance, int32_t Space) const {
  Out = GetFrameAtInput(GetInputAtDistance(Distance)).Right;
  return ToSpace(Out, Space, true);
}

Vector3& Spline::GetPositionAtDistance(Vector3& Out, float Distance, int32_t Space) const {
  EvaluateVectorKeyCurve(PositionCurve, Out, GetInputAtDistance(Distance), &Origin);
  // Positions bypass ToSpace because the matrix's translation must apply to them.
  if (Space == SplineSpaceWorld) Out = Matrix44TransformPosition(LocalToWorld, Out);
  return Out;
}

Vector3& Spline::QueryAtDistance3(Vector3& Out, float Distance, int32_t Space) const {
  Out = GetFrameAtInput(GetInputAtDistance(Distance)).Direction;
  return ToSpace(Out, Space, true);
}

Vector3& Spline::QueryAtDistance4(Vector3& Out, float Distance, int32_t Space) const {
  EvaluateVectorKeyCurveDerivative(PositionCurve, Out, GetInputAtDistance(Distance), &Origin);
  return ToSpace(Out, Space, false);
}

Vector3& Spline::QueryAtDistance5(Vector3& Out, float Distance, int32_t Space) const {
  Out = GetFrameAtInput(GetInputAtDistance(Distance)).Up;
  return ToSpace(Out, Space, true);
}

// Refines one candidate per segment and keeps the closest. The first key seeds the result, which
// also answers for a curve with a single key; on equal distances the earlier candidate stays.
float Spline::FindParameterNearPoint(const Vector3& Point) const {
  const DynArray<VectorCurveKey>& Keys = PositionCurve.Keys;
  if (Keys.IsEmpty()) return 0.0f;
  auto DistanceSquared = [&](float Input) {
    Vector3 Position;
    EvaluateVectorKeyCurve(PositionCurve, Position, Input, &Origin);
    return LengthSquared(Position - Point);
  };
  float Best = Keys[0].Input;
  float BestDistance = DistanceSquared(Best);
  constexpr int32_t Samples = 8;
  const int32_t Segments = SegmentCount(PositionCurve);
  for (int32_t Index = 0; Index < Segments; ++Index) {
    const SegmentRange Range = GetSegment(PositionCurve, Index);
    // The negated test skips NaN lengths as well as empty segments, and std::clamp below needs
    // Start not to exceed End.
    if (!(Range.Length > 0.0f)) continue;
    const float End = Range.Start + Range.Length;
    // Coarse samples, then Newton steps on (P(t) - X) . P'(t) = 0 from the
    // best sample, kept inside the segment.
    float T = Range.Start;
    float TDistance = DistanceSquared(T);
    // Newton steps settle on a nearby minimum, so sampling picks the start: a segment from 2 to 6
    // is tried at 2, 2.5 and so on up to 6.
    for (int32_t Sample = 1; Sample <= Samples; ++Sample) {
      const float Candidate = Range.Start + Range.Length * float(Sample) / float(Samples);
      const float CandidateDistance = DistanceSquared(Candidate);
      if (CandidateDistance < TDistance) {
        T = Candidate;
        TDistance = CandidateDistance;
      }
    }
    const float Sampled = T;
    const float SampledDistance = TDistance;
    for (int32_t Iteration = 0; Iteration < 8; ++Iteration) {
      Vector3 Position, First, Second;
      EvaluateVectorKeyCurve(PositionCurve, Position, T, &Origin);
      EvaluateVectorKeyCurveDerivative(PositionCurve, First, T, &Origin);
      EvaluateVectorKeyCurveSecondDerivative(PositionCurve, Second, T, &Origin);
      const Vector3 Offset = Position - Point;
      const float Slope = Dot(Offset, First);
      // Slope and Curvature are half the first and second derivatives of the squared distance; the
      // halves cancel in the quotient. With P(t) = (t, 0, 0), Point (3, 1, 0) and T = 2, they are
      // -1 and 1, so Next is 3. Without positive curvature a step could head for a maximum.
      const float Curvature = Dot(First, First) + Dot(Offset, Second);
      if (!(Curvature > 1.0e-12f)) break;
      const float Next = std::clamp(T - Slope / Curvature, Range.Start, End);
      if (Next == T) break;
      T = Next;
    }
    TDistance = DistanceSquared(T);
    // Newton steps can end farther away than the sample they began from; the sample then stands,
    // as it does when the new distance is NaN.
    if (!(TDistance <= SampledDistance)) {
      T = Sampled;
      TDistance = SampledDistance;
    }
    if (TDistance < BestDistance) {
      BestDistance = TDistance;
      Best = T;
    }
  }
  return Best;
}
