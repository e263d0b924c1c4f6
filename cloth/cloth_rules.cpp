/*
 * Moves a cloth solver's candidate positions toward satisfying distance, spring, height, bending,
 * volume, tether and animation constraints. Most rules walk their constraints in order and write
 * corrections straight back, so a later constraint sees what earlier ones did and the order
 * affects the result. The volume rule instead gathers gradients for the whole mesh before moving
 * anything, and the sphere limit and animation drive run in parallel because an entry touches just
 * its own particle. XPBD variants share their loops with the PBD ones and add a multiplier that
 * carries over between iterations. The pair helpers at the end prepare spring data before
 * simulation.
 */
#include "cloth/cloth_rules.h"

#include <algorithm>
#include <cmath>

#include "core/math/vector_math.h"

namespace {

inline bool RuleIsPositive(float W) { return W > 0.0f; }
// Unlike RuleIsPositive, this lets a negative value through; W == W is false for NaN, so NaN is
// rejected by both tests.
inline bool RuleIsNonZero(float W) { return W != 0.0f && W == W; }
inline float RuleLength(const Vector3& V) { return std::sqrt(LengthSquared(V)); }

// Unit direction of D and its length, or (1, 0, 0) and 0 below e1.
inline Vector3 SpringDirection(const Vector3& D, float& Length) {
  const float S = LengthSquared(D);
  // The threshold applies to the squared length, so 1e-4 here means a distance of 0.01. Closer
  // pairs report length 0, which makes a spring see its full rest length as error and push the
  // ends apart along X.
  if (S >= ClothSquaredLengthEpsilon) {
    Length = std::sqrt(S);
    return D * (1.0f / Length);
  }
  Length = 0.0f;
  return {1.0f, 0.0f, 0.0f};
}

}  // namespace

// Closes a Stiffness fraction of the gap between the current and rest distance to the animated
// position. With distance 4, rest 3 and stiffness 0.5 the particle moves 0.5 inward, to distance
// 3.5. The inverse mass decides whether a particle moves but does not scale the step.
void ClothAnimationDistanceRule::Apply(ClothSolver& Solver, float) {
  Vector3* P = Solver.CandidatePositions.GetData();
  const Vector3* A = AnimatedPositions->GetData();
  for (int32_t I = FirstParticle; I < FirstParticle + Count; ++I) {
    if (!RuleIsPositive(Solver.InverseMasses[I])) continue;
    const Vector3 D = P[I] - A[I];
    const float L = RuleLength(D);
    // A particle exactly on its animated position has no direction to move along, and the division
    // by L below would give NaN.
    if (L == 0.0f) continue;
    P[I] = P[I] - D * (Stiffness * (L - RestDistances[I]) / L);
  }
}

namespace {

// The shared walk of both spring forms: Correct(K, Length, InverseMassSum)
// gives the correction along the pair's direction.
template <typename Correction>
void ApplySprings(const DynArray<ClothParticlePair>& Pairs, ClothSolver& Solver, Correction&& Correct) {
  // Positions are updated in place, so pairs sharing a particle influence one another in pair
  // order. That dependency means the loop cannot simply be split across threads.
  Vector3* P = Solver.CandidatePositions.GetData();
  const float* W = Solver.InverseMasses.GetData();
  const int32_t N = Pairs.GetCount();
  for (int32_t K = 0; K < N; ++K) {
    const int32_t A = Pairs[K].First, B = Pairs[K].Second;
    const float WA = W[A], WB = W[B];
    // With both ends fixed the inverse mass sum is 0, and the PBD correction would divide by it.
    if (!RuleIsNonZero(WA) && !RuleIsNonZero(WB)) continue;
    float L;
    const Vector3 Dir = SpringDirection(P[A] - P[B], L);
    const float C = Correct(K, L, WA + WB);
    // The ends move in opposite directions in proportion to their inverse masses, so a fixed end
    // stays put and the other takes the whole correction.
    if (RuleIsPositive(WA)) P[A] = P[A] - Dir * (WA * C);
    if (RuleIsPositive(WB)) P[B] = P[B] + Dir * (WB * C);
  }
}

}  // namespace

void ClothEdgeSpringRule::Apply(ClothSolver& Solver, float) {
  const float K = Stiffness;
  // Example: with both inverse masses 1, length 3, rest 2 and K 0.5, the correction is 1 * 0.5 / 2
  // = 0.25. Both ends move 0.25 and the length becomes 2.5.
  ApplySprings(Pairs, Solver, [&](int32_t I, float L, float WSum) { return (L - RestLengths[I]) * K / WSum; });
}

// Clears existing entries without resizing, so Multipliers must already hold one entry per pair.
void ClothEdgeSpringRuleXpbd::Reset() { std::fill(Multipliers.begin(), Multipliers.end(), 0.0f); }

void ClothEdgeSpringRuleXpbd::Apply(ClothSolver& Solver, float Dt) {
  // Compliance divided by the squared step, which keeps the softness from depending on the
  // iteration count. Dt and Stiffness are divisors and must be non-zero. With Dt 0.1 and Stiffness
  // 1, Alpha is 1e-3 / 0.01 = 0.1.
  const float Alpha = ClothSpringCompliance / (Dt * Stiffness * Dt);
  ApplySprings(Pairs, Solver, [&](int32_t I, float L, float WSum) {
    // Subtracting the accumulated multiplier stops repeated iterations from stiffening the spring.
    // With error 1, inverse mass sum 2 and Alpha 0.5, the first Delta is 1 / 2.5 = 0.4; the error
    // drops to 0.2, which equals 0.4 * 0.5, so the next Delta is 0.
    const float Delta = (L - RestLengths[I] - Multipliers[I] * Alpha) / (WSum + Alpha);
    Multipliers[I] += Delta;
    return Delta;
  });
}

namespace {

// Holds the apex A at its rest height from a fixed point on the edge between B and C. The PBD
// instantiation uses neither Dt nor the multipliers.
template <bool Xpbd>
void ApplyTriangleHeights(ClothTriangleHeightRule& Rule, ClothSolver& Solver, float Dt) {
  Vector3* P = Solver.CandidatePositions.GetData();
  const float* W = Solver.InverseMasses.GetData();
  const float Alpha = Xpbd ? ClothSpringCompliance / (Dt * Rule.Stiffness * Dt) : 0.0f;
  for (int32_t K = 0; K < Rule.Triples.GetCount(); ++K) {
    const int32_t A = Rule.Triples[K].Index[0], B = Rule.Triples[K].Index[1], C = Rule.Triples[K].Index[2];
    const float T = Rule.EdgeParameters[K];
    const float WA = W[A], WB = W[B], WC = W[C];
    // T runs from C at 0 to B at 1, so the edge point's inverse mass is blended with the same
    // parameter as its position below.
    const float WE = T * WB + (1.0f - T) * WC;
    // Stays zero when the constraint is immovable or the height is too short to give a direction;
    // the three position updates below then change nothing.
    Vector3 G{0.0f, 0.0f, 0.0f};
    if (RuleIsNonZero(WA) || RuleIsNonZero(WE)) {
      const Vector3 E = P[C] + (P[B] - P[C]) * T;
      const Vector3 D = P[A] - E;
      const float L = RuleLength(D);
      if (L > ClothLengthEpsilon) {
        if constexpr (Xpbd) {
          // Same accumulated form as the XPBD edge spring, with the edge point acting as a single
          // particle of inverse mass WE.
          const float Delta = (L - Rule.RestHeights[K] - Rule.Multipliers[K] * Alpha) / (WA + WE + Alpha);
          Rule.Multipliers[K] += Delta;
          G = D * (Delta / L);
        } else {
          G = D * ((L - Rule.RestHeights[K]) * Rule.Stiffness / ((WA + WE) * L));
        }
      }
    }
    // Makes up for the edge point moving less than its ends are weighted for. With T 0.5 and unit
    // masses, S is 4/3: A moves 2/3 of the error and the edge point 1/3, closing it at stiffness
    // 1. At T 0 or 1, S is 1 and the constraint acts like a plain spring.
    const float S = 2.0f / (1.0f + std::max(T, 1.0f - T));
    if (RuleIsPositive(WA)) P[A] = P[A] - G * (S * WA);
    if (RuleIsNonZero(WB)) P[B] = P[B] + G * (S * WB * T);
    if (RuleIsNonZero(WC)) P[C] = P[C] + G * (S * WC * (1.0f - T));
  }
}

}  // namespace

void ClothTriangleHeightRule::Apply(ClothSolver& Solver, float Dt) { ApplyTriangleHeights<false>(*this, Solver, Dt); }
void ClothTriangleHeightRule::ApplyXpbd(ClothSolver& Solver, float Dt) {
  ApplyTriangleHeights<true>(*this, Solver, Dt);
}
void ClothTriangleHeightRule::Reset() { std::fill(Multipliers.begin(), Multipliers.end(), 0.0f); }

namespace {

// The arc cosine argument of the dihedral angle from the unit normals.
inline float DihedralAngleFromUnitNormals(const Vector3& UnitA, const Vector3& UnitB) {
  float D = Dot(UnitA, UnitB);
  // Normals at a right angle or beyond read as just under 90 degrees, about 1.5707 radians, so
  // larger folds cannot be told apart by this angle.
  if (D < ClothAngleTolerance) {
    D = ClothAngleTolerance;
  } else {
    // Rounding can push the dot product of two unit vectors slightly above 1, where acos returns
    // NaN.
    D = std::min(std::clamp(D, ClothAngleClampLow, ClothAngleClampHigh), 1.0f);
  }
  return std::acos(D);
}

// g0..g3 of one element from its positions and unnormalised normals.
inline void BendingGradients(const Vector3& X0, const Vector3& X1, const Vector3& X2, const Vector3& X3,
                             const Vector3& NA, const Vector3& NB, Vector3 (&Out)[4]) {
  // X0 and X1 are the shared edge, X2 and X3 the opposite corners. Above the length floor the four
  // gradients sum to zero, so with equal inverse masses the correction does not shift the element
  // as a whole.
  const Vector3 E = X1 - X0;
  const float L = RuleLength(E);
  if (double(L) > ClothKernelSmallValue) {
    const Vector3 Unit = E * (1.0f / L);
    Out[0] = NA * Dot(X2 - X1, Unit) + NB * Dot(X3 - X1, Unit);
    Out[1] = NA * Dot(X0 - X2, Unit) + NB * Dot(X0 - X3, Unit);
  } else {
    // An edge this short has no usable direction, and normalising it would divide by almost zero.
    Out[0] = Out[1] = {0.0f, 0.0f, 0.0f};
  }
  Out[2] = NA * L;
  Out[3] = NB * L;
}

// s of one element; UnitA and UnitB are the unit normals of NA and NB.
inline float BendingMultiplier(const Vector3& X0, const Vector3& X1, const Vector3& UnitA, const Vector3& UnitB,
                               const float (&W)[4], const Vector3 (&G)[4], float RestAngle, float Stiffness) {
  const float Theta = DihedralAngleFromUnitNormals(UnitA, UnitB);
  // Each squared gradient is weighted by its particle's inverse mass. With four fixed particles
  // the sum is 0, and the multiplier comes out as 0 instead of dividing by it.
  float D = W[0] * LengthSquared(G[0]) + W[1] * LengthSquared(G[1]) + W[2] * LengthSquared(G[2]) +
            W[3] * LengthSquared(G[3]);
  if (Dot(Cross(UnitA, UnitB), X1 - X0) > 0.0f) D = -D;
  const float S = double(D) > ClothKernelSmallValue ? (Theta - RestAngle) / D : 0.0f;
  return S * Stiffness;
}

}  // namespace

// The second cross product takes the edge ends in swapped order, so a flat element has parallel
// normals and angle 0. For example, X0 (0,0,0), X1 (1,0,0), X2 (0,1,0) and X3 (0,-1,0) give
// (0,0,1) for both normals.
float ComputeClothDihedralAngle(const Vector3& X0, const Vector3& X1, const Vector3& X2, const Vector3& X3) {
  return DihedralAngleFromUnitNormals(Vector3UnitOrFallback(Cross(X2 - X0, X2 - X1)),
                                      Vector3UnitOrFallback(Cross(X3 - X1, X3 - X0)));
}

void ComputeClothBendingGradients(const ClothBendingAngleRule& Rule, Vector3 (&Out)[4], const ClothSolver& Solver,
                                  int32_t Index) {
  const int32_t* I = Rule.Elements[Index].Index;
  const Vector3* P = Solver.CandidatePositions.GetData();
  const Vector3 X0 = P[I[0]], X1 = P[I[1]], X2 = P[I[2]], X3 = P[I[3]];
  BendingGradients(X0, X1, X2, X3, Cross(X2 - X0, X2 - X1), Cross(X3 - X1, X3 - X0), Out);
}

// G must come from ComputeClothBendingGradients for the same Index with no position change in
// between, since the normals are recomputed here from the current candidates.
float ComputeClothBendingMultiplier(const ClothBendingAngleRule& Rule, const ClothSolver& Solver, int32_t Index,
                                    const Vector3 (&G)[4]) {
  const int32_t* I = Rule.Elements[Index].Index;
  const Vector3* P = Solver.CandidatePositions.GetData();
  const float* Inverse = Solver.InverseMasses.GetData();
  const Vector3 X0 = P[I[0]], X1 = P[I[1]], X2 = P[I[2]], X3 = P[I[3]];
  const float W[4] = {Inverse[I[0]], Inverse[I[1]], Inverse[I[2]], Inverse[I[3]]};
  return BendingMultiplier(X0, X1, Vector3UnitOrFallback(Cross(X2 - X0, X2 - X1)),
                           Vector3UnitOrFallback(Cross(X3 - X1, X3 - X0)), W, G, Rule.RestAngles[Index],
                           Rule.Stiffness);
}

void ClothBendingAngleRule::Apply(ClothSolver& Solver, float) {
  Vector3* P = Solver.CandidatePositions.GetData();
  const float* Inverse = Solver.InverseMasses.GetData();
  const ClothBendingElement* Element = Elements.GetData();
  const float* Rest = RestAngles.GetData();
  // The gradient and multiplier kernels with the element's normals
  // computed once for both: the same values as calling them one after the
  // other.
  for (int32_t K = 0; K < Elements.GetCount(); ++K) {
    const int32_t* I = Element[K].Index;
    // Copies, so both kernels work on one consistent state of the element; the positions are
    // written only after S is known.
    const Vector3 X0 = P[I[0]], X1 = P[I[1]], X2 = P[I[2]], X3 = P[I[3]];
    const Vector3 NA = Cross(X2 - X0, X2 - X1), NB = Cross(X3 - X1, X3 - X0);
    Vector3 G[4];
    BendingGradients(X0, X1, X2, X3, NA, NB, G);
    const float W[4] = {Inverse[I[0]], Inverse[I[1]], Inverse[I[2]], Inverse[I[3]]};
    const float S =
        BendingMultiplier(X0, X1, Vector3UnitOrFallback(NA), Vector3UnitOrFallback(NB), W, G, Rest[K], Stiffness);
    for (int J = 0; J < 4; ++J) P[I[J]] = P[I[J]] - G[J] * (S * W[J]);
  }
}

// Base times height over two, where R is the part of P2 - P0 perpendicular to the first edge. For
// (0,0,0), (4,0,0), (1,3,0), R is (0,3,0) and the area 3 * 4 / 2 = 6. Coinciding P0 and P1 give 0
// because the base length is 0.
float ComputeClothTriangleArea(const Vector3& P0, const Vector3& P1, const Vector3& P2) {
  const Vector3 E = P1 - P0;
  const Vector3 Unit = Vector3UnitOrFallback(E);
  const Vector3 R = (P2 - P0) - Unit * Dot(P2 - P0, Unit);
  return RuleLength(R) * RuleLength(E) * 0.5f;
}

// Outward means away from Centre, judged at the triangle's centroid, so the winding of the
// triangle does not matter. The winding decides only when the centroid lies level with Centre
// along the normal.
Vector3 ComputeClothOutwardNormal(const Vector3& P0, const Vector3& P1, const Vector3& P2, const Vector3& Centre) {
  const Vector3 N = Vector3UnitOrFallback(Cross(P1 - P0, P2 - P0));
  if (Dot((P0 + P1 + P2) * ClothCentroidFactor - Centre, N) < 0.0f) return -N;
  return N;
}

Vector3 ComputeClothCentre(const DynArray<Vector3>& Positions, int32_t Count) {
  // Avoids dividing by zero for an empty cloth.
  if (Count <= 0) return {0.0f, 0.0f, 0.0f};
  // Four accumulators per component, combined in an order that equals the
  // plain index-order sum only when the count is below four; the plain sum
  // keeps the stated result.
  Vector3 Sum{0.0f, 0.0f, 0.0f};
  for (int32_t I = 0; I < Count; ++I) Sum = Sum + Positions[I];
  return Sum * (1.0f / float(Count));
}

// Applies the divergence theorem: volume is a third of the sum of area times centroid dot normal,
// and the centroid is itself a third of the corner sum, hence 1/9. A cube of side 2 about the
// origin has 12 triangles of area 2 with a dot product of 3, giving 72 / 9 = 8.
float ComputeClothVolume(const DynArray<ClothTriangle>& Triangles, const DynArray<Vector3>& Positions,
                         int32_t Count) {
  const Vector3 Centre = ComputeClothCentre(Positions, Count);
  float Sum = 0.0f;
  for (const ClothTriangle& T : Triangles) {
    const Vector3 P0 = Positions[T.Index[0]], P1 = Positions[T.Index[1]], P2 = Positions[T.Index[2]];
    Sum += ComputeClothTriangleArea(P0, P1, P2) * Dot(P0 + P1 + P2, ComputeClothOutwardNormal(P0, P1, P2, Centre));
  }
  return ClothVolumeScale * Sum;
}

namespace {

// One pass over the triangles for the gradients and, when Volume is set,
// the volume: both read the same edge, rejection and outward normal of a
// triangle, so they are computed once. The gradient's area is
// sqrt(|r|^2 |e|^2) / 2 and the volume's |r| |e| / 2, each as its kernel
// states it, so the results equal the separate kernels exactly.
void AccumulateVolumeGradients(const DynArray<ClothTriangle>& Triangles, DynArray<Vector3>& Out,
                               const ClothSolver& Solver, float* Volume) {
  const int32_t Count = Solver.ParticleCount;
  Out.SetCountZeroedElem(Count, false);
  Vector3* G = Out.GetData();
  // The loop below adds into these entries, and the array is reused between applications, so old
  // sums must be cleared first.
  std::fill(G, G + Count, Vector3{0.0f, 0.0f, 0.0f});
  const Vector3* P = Solver.CandidatePositions.GetData();
  const Vector3 Centre = ComputeClothCentre(Solver.CandidatePositions, Count);
  float Sum = 0.0f;
  for (const ClothTriangle& T : Triangles) {
    const Vector3 P0 = P[T.Index[0]], P1 = P[T.Index[1]], P2 = P[T.Index[2]];
    const Vector3 E = P1 - P0;
    const Vector3 Unit = Vector3UnitOrFallback(E);
    const Vector3 R = (P2 - P0) - Unit * Dot(P2 - P0, Unit);
    const float RR = LengthSquared(R), EE = LengthSquared(E);
    const Vector3 Normal = ComputeClothOutwardNormal(P0, P1, P2, Centre);
    const Vector3 Share = Normal * (std::sqrt(RR * EE) * 0.5f);
    // A corner receives the full area-weighted normal here; the loop after this one scales the
    // totals by a third. A lone triangle of area 6 thus gives each corner a gradient of length 2.
    for (int C = 0; C < 3; ++C) G[T.Index[C]] = G[T.Index[C]] + Share;
    if (Volume) Sum += std::sqrt(RR) * std::sqrt(EE) * 0.5f * Dot(P0 + P1 + P2, Normal);
  }
  for (int32_t I = 0; I < Count; ++I) G[I] = G[I] * ClothCentroidFactor;
  if (Volume) *Volume = ClothVolumeScale * Sum;
}

// ((V - V0) / D) * stiffness with D = sum of w |g|^2 in index order; false
// when D is 0 or NaN.
bool VolumeMultiplierFrom(const ClothVolumeRule& Rule, float Volume, const DynArray<Vector3>& Gradients,
                          const DynArray<float>& Weights, int32_t Count, float& Out) {
  const Vector3* G = Gradients.GetData();
  const float* W = Weights.GetData();
  float D = 0.0f;
  for (int32_t J = 0; J < Count; ++J) D += W[J] * LengthSquared(G[J]);
  if (D == 0.0f || D != D) {
    Out = 0.0f;
    return false;
  }
  // Sized so that, to first order, moving by S * W * G changes the volume by S * D. With volume
  // 10, rest 8, D 4 and stiffness 1, S is 0.5 and the expected change is 0.5 * 4 = 2.
  Out = ((Volume - Rule.RestVolume) / D) * Rule.Stiffness;
  return true;
}

}  // namespace

void ComputeClothVolumeGradients(const ClothVolumeRule& Rule, DynArray<Vector3>& Out, const ClothSolver& Solver) {
  AccumulateVolumeGradients(Rule.Triangles, Out, Solver, nullptr);
}

// Mixes an even share with a share proportional to how far a particle moved this step; the weights
// sum to 1. Moves of 3 and 1 with Blend 0.5 give 0.75 * 0.5 + 0.25 = 0.625 and 0.375. After a
// false return Out has been resized, but its values must not be used.
bool ComputeClothDisplacementWeights(DynArray<float>& Out, const ClothSolver& Solver, float Blend) {
  const int32_t Count = Solver.ParticleCount;
  Out.SetCountZeroedElem(Count, false);
  if (Count == 0) return false;
  const float Even = Blend / float(Count);
  if (Blend == 1.0f) {
    // Exactly 1 / count: no 0 x infinity when nothing moved.
    std::fill(Out.begin(), Out.end(), Even);
    return true;
  }
  float S = 0.0f;
  for (int32_t I = 0; I < Count; ++I)
    S += RuleLength(Solver.CandidatePositions[I] - Solver.Positions[I]);
  // Written as a negation so that a NaN sum is rejected along with zero.
  if (!(S > 0.0f)) return false;
  const float InverseS = 1.0f / S;
  for (int32_t I = 0; I < Count; ++I)
    Out[I] = RuleLength(Solver.CandidatePositions[I] - Solver.Positions[I]) * InverseS * (1.0f - Blend) + Even;
  return true;
}

// Gradients and Weights must belong to the current candidate positions, because the volume is
// measured from those positions here.
bool ComputeClothVolumeMultiplier(const ClothVolumeRule& Rule, const ClothSolver& Solver,
                                  const DynArray<Vector3>& Gradients, const DynArray<float>& Weights, float& Out) {
  const float V = ComputeClothVolume(Rule.Triangles, Solver.CandidatePositions, Solver.ParticleCount);
  return VolumeMultiplierFrom(Rule, V, Gradients, Weights, Solver.ParticleCount, Out);
}

void ClothVolumeRule::Apply(ClothSolver& Solver, float) {
  // A blend of 1 gives even weights, so this returns early only when there are no particles. The
  // weights take the place that inverse masses have in the spring rules.
  if (!ComputeClothDisplacementWeights(Weights, Solver, 1.0f)) return;
  // The gradients and the volume in one pass: nothing moves between the
  // two kernels, so the volume equals ComputeClothVolumeMultiplier's.
  float V;
  AccumulateVolumeGradients(Triangles, Gradients, Solver, &V);
  float S;
  if (!VolumeMultiplierFrom(*this, V, Gradients, Weights, Solver.ParticleCount, S)) return;
  Vector3* P = Solver.CandidatePositions.GetData();
  const Vector3* G = Gradients.GetData();
  const float* W = Weights.GetData();
  for (int32_t I = 0; I < Solver.ParticleCount; ++I) P[I] = P[I] - G[I] * (S * W[I]);
}

float ComputeClothPathLength(const DynArray<int32_t>& Path, const DynArray<Vector3>& Positions) {
  float Length = 0.0f;
  // Writing the bound as K + 1 keeps paths of zero or one particle out of the loop, so their
  // length is 0.
  for (int32_t K = 0; K + 1 < Path.GetCount(); ++K) Length += RuleLength(Positions[Path[K]] - Positions[Path[K + 1]]);
  return Length;
}

namespace {

// Shortens a path that has reached or passed its rest length by moving its last particle toward
// the one before it; the rest of the path stays where it is. The inverse mass of that last
// particle is not consulted, so a path should end in a particle that is free to move.
template <bool Xpbd>
void ApplyTethers(ClothTetherRule& Rule, ClothSolver& Solver, float Dt) {
  Vector3* P = Solver.CandidatePositions.GetData();
  const float Alpha = Xpbd ? ClothTetherCompliance / (Dt * Rule.Stiffness * Dt) : 0.0f;
  for (int32_t K = 0; K < Rule.Paths.GetCount(); ++K) {
    const DynArray<int32_t>& Path = Rule.Paths[K];
    if (Path.GetCount() < 2) continue;
    const float Length = ComputeClothPathLength(Path, Solver.CandidatePositions);
    const float Rest = Rule.RestLengths[K];
    // A tether resists stretching but not slack. The negated form also skips NaN lengths.
    if (!(Rest <= Length)) continue;
    const int32_t M = Path.Last(), Before = Path.Last(1);
    const Vector3 U = P[Before] - P[M];
    const float S = LengthSquared(U);
    // Same cut-off as SpringDirection: a last segment shorter than 0.01 uses the X axis instead of
    // a noisy direction.
    const Vector3 N = S >= ClothSquaredLengthEpsilon ? U * (1.0f / std::sqrt(S)) : Vector3{1.0f, 0.0f, 0.0f};
    if constexpr (Xpbd) {
      // The 1 stands where springs have an inverse mass sum, as one particle takes the whole move.
      // With length 5, rest 4 and Alpha 1, the first Delta is 0.5; the remaining error 0.5 then
      // equals the multiplier times Alpha, so the next is 0.
      const float Delta = (Length - Rest - Rule.Multipliers[K] * Alpha) / (Alpha + 1.0f);
      Rule.Multipliers[K] += Delta;
      P[M] = P[M] + N * Delta;
    } else {
      P[M] = P[M] + N * ((Length - Rest) * Rule.Stiffness);
    }
  }
}

}  // namespace

void ApplyClothTethers(ClothTetherRule& Rule, ClothSolver& Solver, float Dt) { ApplyTethers<false>(Rule, Solver, Dt); }
void ApplyClothTethersXpbd(ClothTetherRule& Rule, ClothSolver& Solver, float Dt) {
  ApplyTethers<true>(Rule, Solver, Dt);
}

namespace {

// The rule's arrays as raw pointers, read once per application.
struct SphereLimitView {
  Vector3* P;
  const float* W;
  const Vector3* Animated;
  const float* Radii;
  const float* Offsets;  // null without offsets or normals
  const Vector3* Normals;
  float Scale;
  bool MaxDistance;

  // AnimatedPositions and Radii are dereferenced unconditionally and must be set. An offset takes
  // effect only when both Offsets and AnimatedNormals are present, so a non-null Offsets also
  // serves as the switch in Apply.
  SphereLimitView(const ClothSphereLimitRule& Rule, ClothSolver& Solver)
      : P(Solver.CandidatePositions.GetData()),
        W(Solver.InverseMasses.GetData()),
        Animated(Rule.AnimatedPositions->GetData()),
        Radii(Rule.Radii->GetData()),
        Offsets(Rule.Offsets && Rule.AnimatedNormals ? Rule.Offsets->GetData() : nullptr),
        Normals(Rule.AnimatedNormals ? Rule.AnimatedNormals->GetData() : nullptr),
        Scale(Rule.Scale),
        MaxDistance(Rule.Mode == ClothSphereLimitMode::MaxDistance) {}

  // The mode and whether the target is offset are fixed for a rule, so they
  // are template arguments: the loop over a run of entries carries no branch
  // on them, and its arrays sit in locals.
  template <bool KeepInside, bool WithOffset>
  void ApplyRun(int32_t First, int32_t Begin, int32_t End) const {
    Vector3* const Positions = P;
    const float* const InverseMasses = W;
    const Vector3* const Targets = Animated;
    const float* const Radius = Radii;
    const float* const OffsetBy = Offsets;
    const Vector3* const Normal = Normals;
    const float RadiusScale = Scale;
    for (int32_t Entry = Begin; Entry < End; ++Entry) {
      // Positions, masses, targets and normals use the particle index, while radii and offsets use
      // the entry. With First 100, entry 3 pairs particle 103 with radius 3.
      const int32_t I = First + Entry;
      if (!RuleIsNonZero(InverseMasses[I])) continue;
      const float R = Radius[Entry] * RadiusScale;
      Vector3 Target = Targets[I];
      // Moves the sphere's centre against the animated normal, by the entry's offset.
      if constexpr (WithOffset) Target = Target - Normal[I] * OffsetBy[Entry];
      const Vector3 D = Positions[I] - Target;
      const float DistanceSquared = LengthSquared(D);
      // Skips particles that already satisfy the limit. With radius 2 and distance 3, the inside
      // mode pulls the particle to distance 2 while the backstop leaves it; at distance 1 the
      // roles are reversed.
      if (KeepInside ? R * R > DistanceSquared : R * R <= DistanceSquared) continue;
      // The squared epsilon, 1e-8, is compared with a squared distance, so the cut-off is a
      // distance of 1e-4. A particle that close to the centre has no reliable direction and is
      // left in place.
      if (!(DistanceSquared > ClothSquaredLengthEpsilon * ClothSquaredLengthEpsilon)) continue;
      Positions[I] = Target + D * (R / std::sqrt(DistanceSquared));
    }
  }

  template <bool KeepInside, bool WithOffset>
  void Run(int32_t First, int32_t Begin, int32_t End, bool Parallel) const {
    if (!Parallel) return ApplyRun<KeepInside, WithOffset>(First, Begin, End);
    // Runs can execute at the same time because an entry writes just its own particle and reads no
    // other particle's position.
    ClothSolver::ParallelForRuns(End, [this, First](int32_t RunBegin, int32_t RunEnd) {
      ApplyRun<KeepInside, WithOffset>(First, RunBegin, RunEnd);
    });
  }

  // Entries [Begin, End), in parallel runs when Parallel (then Begin is 0).
  void Apply(int32_t First, int32_t Begin, int32_t End, bool Parallel) const {
    if (MaxDistance) {
      Offsets ? Run<true, true>(First, Begin, End, Parallel) : Run<true, false>(First, Begin, End, Parallel);
    } else {
      Offsets ? Run<false, true>(First, Begin, End, Parallel) : Run<false, false>(First, Begin, End, Parallel);
    }
  }
};

}  // namespace

// Limits a single entry on the calling thread, for callers that interleave it with other work on
// the same particle.
void ClothSphereLimitRule::ApplyEntry(ClothSolver& Solver, int32_t Entry) const {
  SphereLimitView(*this, Solver).Apply(FirstParticle, Entry, Entry + 1, false);
}

void ClothSphereLimitRule::Apply(ClothSolver& Solver, float) const {
  SphereLimitView(*this, Solver).Apply(FirstParticle, 0, Count, true);
}

void ClothAnimationDriveRule::Apply(ClothSolver& Solver, float) {
  // When set, the external value replaces the stored Stiffness on every application, so a value
  // assigned directly to Stiffness is lost.
  if (Multiplier) Stiffness = *Multiplier;
  const float K = Stiffness;
  ClothSolver::ParallelFor(Count, [&](int32_t Entry) {
    const int32_t I = FirstParticle + Entry;
    if (!RuleIsNonZero(Solver.InverseMasses[I])) return;
    // The cap keeps the blend from overshooting: weight 0.5 with stiffness 4 gives 2, limited to
    // 1, which lands on the animated position. Weights are indexed by entry, animated positions by
    // particle.
    const float E = std::min((*Weights)[Entry] * K, 1.0f);
    Solver.CandidatePositions[I] = Solver.CandidatePositions[I] * (1.0f - E) + (*AnimatedPositions)[I] * E;
  });
}

// Compacts in place: Kept never passes K, so no unread pair is overwritten. (5,2), (2,5), (1,3)
// becomes (2,5), (1,3) and returns 1. Arrays indexed by pair are not compacted with it, so call
// this before ComputePairRestLengths.
int32_t RemoveDuplicatePairs(DynArray<ClothParticlePair>& Pairs) {
  HashSet<ClothParticlePair> Seen;
  int32_t Kept = 0;
  for (int32_t K = 0; K < Pairs.GetCount(); ++K) {
    const ClothParticlePair P{std::min(Pairs[K].First, Pairs[K].Second), std::max(Pairs[K].First, Pairs[K].Second)};
    bool Present = false;
    if (Seen.Contains(P)) Present = true;
    if (Present) continue;
    Seen.Add(P);
    Pairs[Kept++] = P;
  }
  const int32_t Removed = Pairs.GetCount() - Kept;
  Pairs.SetCountZeroedElem(Kept, false);
  return Removed;
}

void ComputePairRestLengths(ClothEdgeSpringRule& Rule, const ClothSolver& Solver) {
  // Emptied first so a repeated call rebuilds the list instead of appending, keeping
  // RestLengths[K] matched to Pairs[K]. Lengths come from Positions, not the candidates that the
  // rules move.
  Rule.RestLengths.Empty();
  for (const ClothParticlePair& P : Rule.Pairs)
    Rule.RestLengths.Add(RuleLength(Solver.Positions[P.First] - Solver.Positions[P.Second]));
}
