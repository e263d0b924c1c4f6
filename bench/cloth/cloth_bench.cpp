// The cloth solver on a 128 x 128 cloth pinned at two corners.
//
// Substep/Solver         ClothSolver::Advance with the default material's
//                        rules (edge springs, bending springs, triangle
//                        heights, tethers), 2 iterations;
// Substep/PlainLoop      the same substep written over plain arrays:
//                        prediction, the same formulas in the same rule
//                        order, velocity update. Target: within 1.5x.
// Springs/{Pbd,Xpbd}     one application of the edge-spring rule against
//                        Springs/Plain{Pbd,Xpbd}. Target: within 1.25x.
// Bending/{Rule,Plain}, Volume/{Rule,Plain}: the dihedral bending and the
//                        volume rule on the cloth folded a little.
// SphereLimit/{Rule,Plain} max distance over every particle; Rule/Workers:N
//                        with N task workers (the speed-up at 4 workers).
// Allocations            heap allocations during one application of every
//                        rule, reported as a counter. Target: 0.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "cloth/tests/cloth_test_grid.h"
#include "host/tasks/task_scheduler.h"
#include "platform/thread.h"
#include "host/testing/counting_allocator.h"

namespace {

// Items of one iteration reported as a rate per second.
void ReportRate(benchmark::State& State, const char* Name, double ItemsPerIteration) {
  // The library multiplies the value by the number of iterations and divides by the elapsed time,
  // so callers pass the items of a single iteration. With 1,000 items, 50 iterations and 2 seconds
  // the counter shows 25,000 per second.
  State.counters[Name] = benchmark::Counter(ItemsPerIteration, benchmark::Counter::kIsIterationInvariantRate);
}

constexpr int32_t GridSize = 128;
constexpr float Dt = 1.0f / 60.0f;

// Holds one lazily built grid for each value of the flag, kept until the program ends. Callers get
// a reference, so whatever a benchmark changes in the grid's solver is still changed for the next
// caller.
ClothTestGrid& SharedGrid(bool Xpbd) {
  static ClothTestGrid Grids[2];
  ClothTestGrid& G = Grids[Xpbd ? 1 : 0];
  if (G.Size == 0) G.Build(GridSize, 300.0f, Xpbd, 2);
  return G;
}

// A spring between two particles. A and B index the arrays of PlainCloth, and Rest is the length
// at which the spring applies no correction.
struct PlainPair {
  int32_t A, B;
  float Rest;
};

// Plain arrays of one cloth with the default material's constraints.
struct PlainCloth {
  // X holds the positions at the start of the substep and P the predicted ones that the
  // constraints move. They stay separate until the end of Substep, because the new velocity is
  // taken from their difference.
  std::vector<Vector3> X, P, V;
  // Inverse masses. A particle with weight 0 is pinned: Substep does not integrate it, and the
  // weighted corrections leave it in place.
  std::vector<float> W;
  std::vector<PlainPair> Edges, Bends;
  // Keeps the distance from A to a fixed point on the edge between C and B. T is where that point
  // lies, 0 at C and 1 at B, and Rest is the distance to hold.
  struct Height {
    int32_t A, B, C;
    float T, Rest;
  };
  std::vector<Height> Heights;
  struct Tether {
    int32_t Anchor, Moving;
    float Rest;
  };
  std::vector<Tether> Tethers;

  // Copies the solver's state and measures the spring and height rest lengths from the positions
  // it finds there. It therefore has to run while the cloth is still in its rest shape, before any
  // Advance on the same grid, and it needs at least one tether rule.
  explicit PlainCloth(ClothTestGrid& G) {
    const ClothSolver& S = G.Solver;
    X.assign(S.Positions.begin(), S.Positions.end());
    P = X;
    V.assign(X.size(), {0, 0, 0});
    W.assign(S.InverseMasses.begin(), S.InverseMasses.end());
    auto Dist = [&](int32_t A, int32_t B) { return std::sqrt(LengthSquared(X[A] - X[B])); };
    for (const ClothParticlePair& E : G.Triangles->GetEdges()) Edges.push_back({E.First, E.Second, Dist(E.First, E.Second)});
    for (const ClothParticlePair& E : G.Triangles->GetSpringPairs())
      Bends.push_back({E.First, E.Second, Dist(E.First, E.Second)});
    for (const ClothTriangle& T : G.Triangles->GetElementData()) {
      const int32_t A = T.Index[0], B = T.Index[1], C = T.Index[2];
      const Vector3 Edge = X[B] - X[C];
      // Projects A onto the edge, clamped so that the foot stays between C and B in an obtuse
      // triangle. With C at (0,0,0), B at (4,0,0) and A at (1,3,0), Param is 4 / 16 = 0.25, the
      // foot is (1,0,0) and the rest height is 3.
      const float Param = std::clamp(Dot(X[A] - X[C], Edge) / LengthSquared(Edge), 0.0f, 1.0f);
      Heights.push_back({A, B, C, Param, std::sqrt(LengthSquared(X[A] - (X[C] + Edge * Param)))});
    }
    // Just the two ends of each path are copied: the first index is the anchor and the last the
    // particle held by it. Rest lengths come from the rule and are not measured again.
    const auto& Rule = *G.Tethers[0];
    for (int32_t K = 0; K < Rule.Paths.GetCount(); ++K)
      Tethers.push_back({Rule.Paths[K][0], Rule.Paths[K].Last(), Rule.RestLengths[K]});
  }

  // Corrects the pairs one after another in place, so each pair sees the moves of those before it
  // and the order of Pairs affects the result. With both weights 1, rest length 1 and distance 3,
  // C is (3 - 1) / 2 = 1, and each end moves 1 towards the other.
  static void Spring(std::vector<Vector3>& P, const std::vector<float>& W, const std::vector<PlainPair>& Pairs) {
    for (const PlainPair& S : Pairs) {
      const float WA = W[S.A], WB = W[S.B];
      // The self-comparison is false for NaN. A pair is skipped when neither end has a usable
      // non-zero weight, which also keeps two pinned ends from dividing by zero below.
      if (!(WA != 0.0f && WA == WA) && !(WB != 0.0f && WB == WB)) continue;
      const Vector3 D = P[S.A] - P[S.B];
      const float L2 = LengthSquared(D);
      float L = 0.0f;
      // Two particles at almost the same place give no direction, so the x axis stands in. L stays
      // 0 and the pair is pushed apart along x by its rest length.
      Vector3 N{1, 0, 0};
      if (L2 >= ClothSquaredLengthEpsilon) {
        L = std::sqrt(L2);
        N = D * (1.0f / L);
      }
      const float C = (L - S.Rest) / (WA + WB);
      // N points from B to A. A stretched pair has a positive C, so A moves against N and B along
      // it; a compressed pair does the reverse.
      if (WA > 0.0f) P[S.A] = P[S.A] - N * (WA * C);
      if (WB > 0.0f) P[S.B] = P[S.B] + N * (WB * C);
    }
  }

  // Runs one step in a fixed order: predict P from the velocities, correct P with the constraints,
  // then derive the velocities from how far P ended up from X.
  void Substep(const Vector3& Gravity) {
    // Takes 1% of the velocity away per sixtieth of a second, whatever the step. At the Dt used
    // here the exponent is 1 and the factor 0.99; a step half as long would give about 0.995.
    const float Damp = std::pow(1.0f - 0.01f, Dt * 60.0f);
    for (size_t I = 0; I < X.size(); ++I) {
      if (!(W[I] > 0.0f)) {
        // A pinned particle is put back at its position, so that the constraints measure from the
        // pin itself. Its velocity keeps the zero from the constructor.
        P[I] = X[I];
        continue;
      }
      // The velocity is updated first and the prediction uses the new value, so gravity already
      // acts on the position within the same step.
      V[I] = (V[I] + Gravity * Dt) * Damp;
      P[I] = X[I] + V[I] * Dt;
    }
    // The number of passes has to agree with the 2 given to G.Build and SetRates in the
    // benchmarks, or the reported rates no longer compare.
    for (int Pass = 0; Pass < 2; ++Pass) {
      Spring(P, W, Edges);
      Spring(P, W, Bends);
      for (const Height& H : Heights) {
        const float WA = W[H.A], WB = W[H.B], WC = W[H.C];
        // The weight of the foot point, blended from the two edge ends by T. With T = 0.25 and
        // both ends at weight 1 it is 0.25 + 0.75 = 1.
        const float WE = H.T * WB + (1.0f - H.T) * WC;
        // Stays zero when A lies on the foot or when no weight is left to share the correction.
        // The three moves below then change nothing, and the division is never reached.
        Vector3 G{0, 0, 0};
        const Vector3 D = P[H.A] - (P[H.C] + (P[H.B] - P[H.C]) * H.T);
        const float L = std::sqrt(LengthSquared(D));
        if (L > ClothLengthEpsilon && (WA != 0.0f || WE != 0.0f)) G = D * ((L - H.Rest) / ((WA + WE) * L));
        // Makes up for the ends of the edge moving by just their share of the correction. With all
        // weights 1 and T = 0.5, S is 2 / 1.5 = 1.333: A moves 1.333 G and the foot 0.667 G,
        // together the 2 G that close the whole error. At T = 0 or T = 1 the factor is 1.
        const float S = 2.0f / (1.0f + std::max(H.T, 1.0f - H.T));
        if (WA > 0.0f) P[H.A] = P[H.A] - G * (S * WA);
        if (WB != 0.0f) P[H.B] = P[H.B] + G * (S * WB * H.T);
        if (WC != 0.0f) P[H.C] = P[H.C] + G * (S * WC * (1.0f - H.T));
      }
      for (const Tether& T : Tethers) {
        const Vector3 U = P[T.Anchor] - P[T.Moving];
        const float L = std::sqrt(LengthSquared(U));
        // A tether acts in one direction only: a slack one, shorter than Rest, is left alone.
        // Written this way, the test also skips a NaN length.
        if (!(T.Rest <= L)) continue;
        const Vector3 N = L * L >= ClothSquaredLengthEpsilon ? U * (1.0f / L) : Vector3{1, 0, 0};
        // The anchor stays where it is and the other end takes half of the excess in each pass.
        // Taken alone, an excess of 4 becomes 2 after the first pass and 1 after the second.
        P[T.Moving] = P[T.Moving] + N * ((L - T.Rest) * 0.5f);
      }
    }
    const float InverseDt = 1.0f / Dt;
    for (size_t I = 0; I < X.size(); ++I) {
      if (!(W[I] > 0.0f)) continue;
      // The velocity must be taken before X is overwritten on the next line; the other way round
      // it would always be zero.
      V[I] = (P[I] - X[I]) * InverseDt;
      X[I] = P[I];
    }
  }
};

// Counts the constraints of one pass. The solver benchmark also uses this count, so both substep
// rates rest on the same number.
int64_t ConstraintCount(const PlainCloth& Plain) {
  return int64_t(Plain.Edges.size() + Plain.Bends.size() + Plain.Heights.size() + Plain.Tethers.size());
}

// Particles and Constraints are those of one pass, and Iterations is the number of passes in one
// timed step. For 16,384 particles and 2 passes, one step counts as 32,768 particle iterations.
void SetRates(benchmark::State& State, int64_t Particles, int64_t Constraints, int64_t Iterations) {
  ReportRate(State, "particle_iterations/s", double(Particles * Iterations));
  ReportRate(State, "constraint_iterations/s", double(Constraints * Iterations));
}

void BM_SubstepSolver(benchmark::State& State) {
  // A grid of its own and not SharedGrid, since advancing the cloth would change the state that
  // the spring benchmarks start from.
  ClothTestGrid G;
  G.Build(GridSize, 300.0f, false, 2);
  // Serves only to count the constraints, so its arrays are never stepped here.
  const PlainCloth Plain(G);
  for (auto _ : State) {
    G.Solver.Advance(Dt);
    benchmark::DoNotOptimize(G.Solver.Positions[5]);
  }
  SetRates(State, G.Solver.ParticleCount, ConstraintCount(Plain), 2);
}
BENCHMARK(BM_SubstepSolver)->Name("Substep/Solver")->Unit(benchmark::kMillisecond);

void BM_SubstepPlain(benchmark::State& State) {
  ClothTestGrid G;
  G.Build(GridSize, 300.0f, false, 2);
  PlainCloth Plain(G);
  for (auto _ : State) {
    // Takes gravity from the solver so that both substep benchmarks fall at the same rate. The
    // grid itself is not advanced.
    Plain.Substep(G.Solver.Gravity);
    benchmark::DoNotOptimize(Plain.X[5]);
  }
  SetRates(State, int64_t(Plain.X.size()), ConstraintCount(Plain), 2);
}
BENCHMARK(BM_SubstepPlain)->Name("Substep/PlainLoop")->Unit(benchmark::kMillisecond);

// Builds the rule that both spring rule benchmarks start from. The pairs are set before the rest
// lengths are computed, since there is one length for each pair.
ClothEdgeSpringRule EdgeRule(ClothTestGrid& G) {
  ClothEdgeSpringRule Rule;
  Rule.Pairs = G.Triangles->GetEdges();
  Rule.Stiffness = 1.0f;
  ComputePairRestLengths(Rule, G.Solver);
  return Rule;
}

void BM_SpringsPbd(benchmark::State& State) {
  ClothTestGrid& G = SharedGrid(false);
  ClothEdgeSpringRule Rule = EdgeRule(G);
  for (auto _ : State) Rule.Apply(G.Solver, Dt);
  ReportRate(State, "constraints/s", double(Rule.Pairs.GetCount()));
}
BENCHMARK(BM_SpringsPbd)->Name("Springs/Pbd");

void BM_SpringsXpbd(benchmark::State& State) {
  ClothTestGrid& G = SharedGrid(false);
  ClothEdgeSpringRuleXpbd Rule;
  // Assigns just the base part of the rule, so the pairs, stiffness and rest lengths are shared
  // with the Pbd run while the multipliers are set up separately below.
  static_cast<ClothEdgeSpringRule&>(Rule) = EdgeRule(G);
  Rule.Multipliers.SetCountZeroedElem(Rule.Pairs.GetCount(), false);
  for (auto _ : State) {
    Rule.Apply(G.Solver, Dt);
  }
  ReportRate(State, "constraints/s", double(Rule.Pairs.GetCount()));
}
BENCHMARK(BM_SpringsXpbd)->Name("Springs/Xpbd");

void BM_SpringsPlain(benchmark::State& State) {
  ClothTestGrid& G = SharedGrid(false);
  PlainCloth Plain(G);
  // The positions are not reset between iterations. That does not thin out the work, because
  // Spring has no early exit for a pair that is already at its rest length.
  for (auto _ : State) PlainCloth::Spring(Plain.P, Plain.W, Plain.Edges);
  ReportRate(State, "constraints/s", double(Plain.Edges.size()));
}
BENCHMARK(BM_SpringsPlain)->Name("Springs/PlainPbd");

void BM_SpringsPlainXpbd(benchmark::State& State) {
  ClothTestGrid& G = SharedGrid(false);
  PlainCloth Plain(G);
  // One accumulated multiplier per edge, carried over from one iteration to the next.
  std::vector<float> Lambda(Plain.Edges.size(), 0.0f);
  const float Alpha = ClothSpringCompliance / (Dt * 1.0f * Dt);
  for (auto _ : State) {
    for (size_t K = 0; K < Plain.Edges.size(); ++K) {
      const PlainPair& S = Plain.Edges[K];
      const float WA = Plain.W[S.A], WB = Plain.W[S.B];
      if (!(WA != 0.0f && WA == WA) && !(WB != 0.0f && WB == WB)) continue;
      const Vector3 D = Plain.P[S.A] - Plain.P[S.B];
      const float L2 = LengthSquared(D);
      float L = 0.0f;
      Vector3 N{1, 0, 0};
      if (L2 >= ClothSquaredLengthEpsilon) {
        L = std::sqrt(L2);
        N = D * (1.0f / L);
      }
      // The accumulated multiplier holds the correction back, so a soft spring keeps some stretch.
      // With weights 1, Alpha 2 and stretch 1, the first Delta is 1 / 4 = 0.25 and leaves a
      // stretch of 0.5; the next is (0.5 - 0.25 * 2) / 4 = 0. With Alpha at 0 this is the formula
      // of PlainCloth::Spring.
      const float Delta = (L - S.Rest - Lambda[K] * Alpha) / (WA + WB + Alpha);
      Lambda[K] += Delta;
      if (WA > 0.0f) Plain.P[S.A] = Plain.P[S.A] - N * (WA * Delta);
      if (WB > 0.0f) Plain.P[S.B] = Plain.P[S.B] + N * (WB * Delta);
    }
  }
  ReportRate(State, "constraints/s", double(Plain.Edges.size()));
}
BENCHMARK(BM_SpringsPlainXpbd)->Name("Springs/PlainXpbd");

// Max distance over every particle, radius 1, each particle 2 away.
struct SphereSet {
  ClothSolver Solver;
  DynArray<Vector3> Animated;
  DynArray<float> Radii;
  SphereSet() {
    const int32_t N = GridSize * GridSize;
    Solver.AddParticles(N, 0);
    for (int32_t I = 0; I < N; ++I) {
      Solver.InverseMasses[I] = 1.0f;
      Animated.Add({float(I), 0, 0});
      Radii.Add(1.0f);
    }
  }
  // Has to run before every timed pass. A pass brings each particle from distance 2 to distance 1,
  // so without the reset later passes would start on the limit itself.
  void Reset() {
    for (int32_t I = 0; I < Solver.ParticleCount; ++I) Solver.CandidatePositions[I] = Animated[I] + Vector3{0, 2, 0};
  }
};

void EnsureFourWorkers() {
  // The static makes the pool once, however often the library calls the benchmark function. A
  // failed attempt is not repeated.
  static const bool Made = [] {
    return GetTaskScheduler().CreateThreadPool(TaskThreadAny, 4, 0x20000, 5) != nullptr;
  }();
  (void)Made;
}

void BM_SphereRule(benchmark::State& State) {
  const int32_t Workers = int32_t(State.range(0));
  if (Workers > 0) EnsureFourWorkers();  // before: no workers, inline
  SphereSet Set;
  ClothSphereLimitRule Rule;
  Rule.Count = Set.Solver.ParticleCount;
  // The rule gets pointers to the arrays of Set, so Set has to outlive it.
  Rule.AnimatedPositions = &Set.Animated;
  Rule.Radii = &Set.Radii;
  for (auto _ : State) {
    State.PauseTiming();
    Set.Reset();
    State.ResumeTiming();
    Rule.Apply(Set.Solver, Dt);
  }
  ReportRate(State, "constraints/s", double(Rule.Count));
  // Reports the worker count that is really in effect, which shows whether the pool came up, next
  // to the cores that limit the speed-up.
  State.counters["workers"] = double(GetParallelForWorkerCount());
  State.counters["cores"] = double(GetUsableProcessorCount());
}
// The pool stays once it is made, so the run with 0 workers has to come before the one with 4.
// Real time is used because CPU time of the main thread would miss the work done on the workers.
BENCHMARK(BM_SphereRule)->Name("SphereLimit/Rule")->Arg(0)->Arg(4)->UseRealTime();

void BM_SpherePlain(benchmark::State& State) {
  SphereSet Set;
  for (auto _ : State) {
    State.PauseTiming();
    Set.Reset();
    State.ResumeTiming();
    for (int32_t I = 0; I < Set.Solver.ParticleCount; ++I) {
      if (!(Set.Solver.InverseMasses[I] != 0.0f)) continue;
      const Vector3 D = Set.Solver.CandidatePositions[I] - Set.Animated[I];
      const float S = LengthSquared(D), R = Set.Radii[I];
      // Skips particles inside the radius, and those so near the centre that the offset gives no
      // usable direction. Comparing squares puts off the root until a particle has to move: at
      // offset (0,2,0) S is 4, the factor is 1 / 2, and the particle ends at (0,1,0).
      if (R * R > S || !(S > ClothSquaredLengthEpsilon * ClothSquaredLengthEpsilon)) continue;
      Set.Solver.CandidatePositions[I] = Set.Animated[I] + D * (R / std::sqrt(S));
    }
  }
  ReportRate(State, "constraints/s", double(Set.Solver.ParticleCount));
}
BENCHMARK(BM_SpherePlain)->Name("SphereLimit/Plain")->UseRealTime();

void BM_Allocations(benchmark::State& State) {
  ClothTestGrid G;
  // Both options are set before Build, so that the grid is built with them.
  G.Material->UseDihedralBending = 1;
  G.Material->VolumeStiffness = 1.0f;
  G.Build(32, 100.0f, false, 2);
  for (auto& Rule : G.Solver.ConstraintRules) Rule(G.Solver, Dt);  // scratch sized once
  int64_t Allocations = 0;
  for (auto _ : State) {
    CountingAllocator Count;
    for (auto& Rule : G.Solver.ConstraintRules) Rule(G.Solver, Dt);
    // Overwritten in each iteration, so the counter shows the allocations of the last one and not
    // a sum.
    Allocations = Count.Allocations();
  }
  State.counters["allocations"] = double(Allocations);
  State.SetLabel("counts allocations against none");
}
BENCHMARK(BM_Allocations)->Name("Allocations");

// Bending (dihedral) and volume over the 128 x 128 cloth, folded a little so
// that the corrections are not zero, against the same formulas inline.
struct FoldedGrid {
  ClothTestGrid G;
  FoldedGrid() {
    G.Build(GridSize, 300.0f, false, 1);
    for (int32_t I = 0; I < G.Solver.ParticleCount; ++I) {
      Vector3& P = G.Solver.CandidatePositions[I];
      // Folds just the candidate positions, by at most 3 units along z. Each benchmark makes its
      // own FoldedGrid and so starts from the same shape.
      P.z = 3.0f * std::sin(P.x * 0.05f) * std::cos(P.y * 0.04f);
    }
  }
};

// The angle between the normals of two triangles that share the edge X0 to X1, without a sign for
// the side of the fold. The second cross product takes its edges in the opposite order, so a flat
// pair has equal normals and gives 0.
float PlainAngle(const Vector3& X0, const Vector3& X1, const Vector3& X2, const Vector3& X3) {
  const Vector3 NA = Vector3UnitOrFallback(Cross(X2 - X0, X2 - X1));
  const Vector3 NB = Vector3UnitOrFallback(Cross(X3 - X1, X3 - X0));
  float D = Dot(NA, NB);
  // Rounding can bring the dot product of two unit vectors slightly above 1, where acos returns
  // NaN.
  D = D < ClothAngleTolerance ? ClothAngleTolerance : std::min(D, 1.0f);
  return std::acos(D);
}

void BM_BendingRule(benchmark::State& State) {
  FoldedGrid F;
  ClothBendingAngleRule Rule;
  Rule.Elements = F.G.Triangles->GetBendingElements();
  // Rest angles of zero describe a flat sheet, so the folded cloth asks for real corrections.
  Rule.RestAngles.SetCountZeroedElem(Rule.Elements.GetCount(), false);
  Rule.Stiffness = 1.0f;
  for (auto _ : State) Rule.Apply(F.G.Solver, Dt);
  ReportRate(State, "constraints/s", double(Rule.Elements.GetCount()));
}
BENCHMARK(BM_BendingRule)->Name("Bending/Rule");

void BM_BendingPlain(benchmark::State& State) {
  FoldedGrid F;
  const DynArray<ClothBendingElement>& Elements = F.G.Triangles->GetBendingElements();
  std::vector<Vector3> P(F.G.Solver.CandidatePositions.begin(), F.G.Solver.CandidatePositions.end());
  std::vector<float> W(F.G.Solver.InverseMasses.begin(), F.G.Solver.InverseMasses.end());
  for (auto _ : State) {
    for (const ClothBendingElement& E : Elements) {
      const int32_t* I = E.Index;
      // Copies, because P is written at the end of this element. Later elements that share a
      // particle see its new position.
      const Vector3 X0 = P[I[0]], X1 = P[I[1]], X2 = P[I[2]], X3 = P[I[3]];
      const Vector3 NA = Cross(X2 - X0, X2 - X1), NB = Cross(X3 - X1, X3 - X0);
      const Vector3 Edge = X1 - X0;
      const float L = std::sqrt(LengthSquared(Edge));
      Vector3 G[4];
      // A shared edge of almost no length has no direction to project on, so its two ends get no
      // gradient.
      if (double(L) > ClothKernelSmallValue) {
        const Vector3 U = Edge * (1.0f / L);
        G[0] = NA * Dot(X2 - X1, U) + NB * Dot(X3 - X1, U);
        G[1] = NA * Dot(X0 - X2, U) + NB * Dot(X0 - X3, U);
      } else {
        G[0] = G[1] = {0, 0, 0};
      }
      G[2] = NA * L;
      G[3] = NB * L;
      float D = W[I[0]] * LengthSquared(G[0]) + W[I[1]] * LengthSquared(G[1]) + W[I[2]] * LengthSquared(G[2]) +
                W[I[3]] * LengthSquared(G[3]);
      if (Dot(Cross(Vector3UnitOrFallback(NA), Vector3UnitOrFallback(NB)), Edge) > 0.0f) D = -D;
      const float S = double(D) > ClothKernelSmallValue ? PlainAngle(X0, X1, X2, X3) / D : 0.0f;
      for (int J = 0; J < 4; ++J) P[I[J]] = P[I[J]] - G[J] * (S * W[I[J]]);
    }
  }
  ReportRate(State, "constraints/s", double(Elements.GetCount()));
}
BENCHMARK(BM_BendingPlain)->Name("Bending/Plain");

void BM_VolumeRule(benchmark::State& State) {
  FoldedGrid F;
  ClothVolumeRule Rule;
  Rule.Triangles = F.G.Triangles->GetElementData();
  Rule.Stiffness = 1.0f;
  Rule.RestVolume = 1.0e4f;
  for (auto _ : State) Rule.Apply(F.G.Solver, Dt);
  ReportRate(State, "triangles/s", double(Rule.Triangles.GetCount()));
}
BENCHMARK(BM_VolumeRule)->Name("Volume/Rule");

void BM_VolumePlain(benchmark::State& State) {
  FoldedGrid F;
  const DynArray<ClothTriangle>& Triangles = F.G.Triangles->GetElementData();
  std::vector<Vector3> P(F.G.Solver.CandidatePositions.begin(), F.G.Solver.CandidatePositions.end());
  const size_t N = P.size();
  // Allocated once outside the timed loop and cleared at the start of each pass, so the loop does
  // not measure allocation.
  std::vector<Vector3> Grad(N);
  // Every particle gets the same weight, 1 / N, and the inverse masses are not read. Pinned
  // corners move here like the rest.
  const float Q = 1.0f / float(N);
  for (auto _ : State) {
    Vector3 Sum{0, 0, 0};
    for (const Vector3& X : P) Sum = Sum + X;
    // The mean of the particles serves as the inner point from which the triangle normals are
    // turned outwards.
    const Vector3 C = Sum * (1.0f / float(N));
    std::fill(Grad.begin(), Grad.end(), Vector3{0, 0, 0});
    float V = 0.0f;
    for (const ClothTriangle& T : Triangles) {
      const Vector3 P0 = P[T.Index[0]], P1 = P[T.Index[1]], P2 = P[T.Index[2]];
      const float Area = ComputeClothTriangleArea(P0, P1, P2);
      const Vector3 Normal = ComputeClothOutwardNormal(P0, P1, P2, C);
      // Adds up area times the corner sum dotted with the normal. The constant factor that turns
      // this total into a volume is applied once, after the loop.
      V += Area * Dot(P0 + P1 + P2, Normal);
      for (int K = 0; K < 3; ++K) Grad[T.Index[K]] = Grad[T.Index[K]] + Normal * Area;
    }
    float D = 0.0f;
    for (Vector3& G : Grad) {
      G = G * ClothCentroidFactor;
      D += Q * LengthSquared(G);
    }
    // Without any gradient no move can change the volume and the division would fail, so this
    // iteration ends here.
    if (D == 0.0f) continue;
    const float S = (ClothVolumeScale * V - 1.0e4f) / D;
    for (size_t I = 0; I < N; ++I) P[I] = P[I] - Grad[I] * (S * Q);
  }
  ReportRate(State, "triangles/s", double(Triangles.GetCount()));
}
BENCHMARK(BM_VolumePlain)->Name("Volume/Plain");

}  // namespace

BENCHMARK_MAIN();
