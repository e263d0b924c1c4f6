// The once-per-frame tick of a registered 64 x 64 cloth (its top row pinned)
// with 8 moving colliders (5 spheres and 3 capsules on 8 bones), 2
// substeps, while the component moves and turns a little every frame (so
// that the inertia carry runs).
//
// Tick/Frame          ClothSimulation::Tick, in frames per second;
// Tick/SubstepsAlone  the same frames, but only the two ClothSolver::Advance
//                     substeps are timed (the tick's own work runs with the
//                     timer paused, so both follow the same motion);
// Tick/OwnWork        the same frames, only the tick's own work timed
//                     (every step but the substeps). Target: at most 10% of
//                     Tick/Frame.
// Every run reports the heap allocations of its last frame (counted with
// host/testing/counting_allocator.h). Target: none beyond one callable
// block per asset.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "cloth/cloth_simulation.h"
#include "cloth/tests/cloth_test_asset.h"
#include "core/math/transform_math.h"
#include "host/testing/counting_allocator.h"

namespace {

constexpr int32_t SheetSize = 64;
constexpr int32_t ColliderBones = 8;
constexpr float FrameTime = 1.0f / 60.0f;

Transform Placed(float Degrees, float X, float Y, float Z) {
  return MakeTransform(ClothTestAboutZ(Degrees), {X, Y, Z}, {1, 1, 1});
}

// One registered asset and the context of its frames.
struct TickScene {
  ClothTestAsset A;
  ClothSimulation S;
  ClothSimulationContext Context;
  int32_t Frame = 0;

  TickScene() {
    A.BuildSheet(SheetSize, 60.0f, 0.0f);
    A.SolverConfig->SubstepCount = 2;
    DynArray<float> Pins;
    for (int32_t I = 0; I < SheetSize * SheetSize; ++I) Pins.Add(I < SheetSize ? 0.0f : 1.0e4f);
    A.Asset.Mesh.SetWeightMap(ClothWeightMapKind::MaxDistance, Pins);
    // Bone 0 is the component's; the colliders sit on bones 1..8.
    for (int32_t B = 0; B < ColliderBones; ++B) A.Asset.BoneMap.Add(B + 1);
    ClothCollisionData& Own = A.Asset.Mesh.Collision;
    for (int32_t B = 0; B < 5; ++B) Own.Spheres.Add({B, 4.0f, {0, 0, 0}});
    for (int32_t B = 5; B < ColliderBones; ++B) {
      const int32_t First = Own.Spheres.GetCount();
      Own.Spheres.Add({B, 2.0f, {-5, 0, 0}});
      Own.Spheres.Add({B, 2.0f, {5, 0, 0}});
      Own.SphereConnections.Add({First, First + 1});
    }
    Context = MakeClothTestContext(Placed(0, 0, 0, 0), FrameTime);
    for (int32_t B = 0; B < ColliderBones; ++B) Context.BoneTransforms.Add(IdentityTransform);
    MoveBones();
    if (!S.RegisterAsset(&A.Asset, Context, 0) || S.Solver->CollisionParticles.GetCount() != ColliderBones) std::abort();
    S.SubstepCount = A.SolverConfig->SubstepCount;
  }

  // The colliders sweep through the hanging sheet (y = -30 .. 30 at x = 0
  // plane z = 0 at rest), and the component drifts and turns.
  void MoveBones() {
    const float T = float(Frame) * FrameTime;
    for (int32_t B = 0; B < ColliderBones; ++B) {
      const float Phase = float(B) * 0.8f;
      Context.BoneTransforms[B + 1] = Placed(30.0f * std::sin(T + Phase), -24.0f + 7.0f * float(B),
                                             -20.0f + 10.0f * std::sin(T * 1.3f + Phase), 6.0f * std::cos(T * 2.0f + Phase));
    }
    Context.ComponentTransform = Placed(5.0f * std::sin(T * 0.5f), 2.0f * std::sin(T), 0.0f, 0.0f);
    ++Frame;
  }

  // Everything of the tick but the substeps.
  void OwnWork() {
    S.SubstepCount = 0;
    S.Tick(Context);
    S.SubstepCount = A.SolverConfig->SubstepCount;
  }
  void Substeps() {
    const float Step = S.SmoothedDeltaTime / float(S.SubstepCount);
    for (int32_t K = 0; K < S.SubstepCount; ++K) S.Solver->Advance(Step);
    S.FrameStartTime = S.Solver->Time;
  }
};

TickScene& Scene() {
  // Built once: every run starts from where the last one left the cloth.
  static std::unique_ptr<TickScene> Shared = std::make_unique<TickScene>();
  return *Shared;
}

// A run whose cloth went non-finite timed nothing worth reporting.
void Finish(benchmark::State& State, int64_t Allocations) {
  const ClothSolver& Solver = *Scene().S.Solver;
  for (int32_t I = 0; I < Solver.ParticleCount; ++I) {
    const Vector3 P = Solver.Positions[I];
    if (!std::isfinite(P.x + P.y + P.z)) {
      State.SkipWithError("the cloth went non-finite");
      return;
    }
  }
  State.counters["frames/s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  State.counters["allocations"] = double(Allocations);
}

void BM_TickFrame(benchmark::State& State) {
  TickScene& T = Scene();
  int64_t Allocations = 0;
  for (auto _ : State) {
    T.MoveBones();
    CountingAllocator Count;
    T.S.Tick(T.Context);
    Allocations = Count.Allocations();
  }
  Finish(State, Allocations);
  State.SetLabel("baseline: Tick/SubstepsAlone");
}
BENCHMARK(BM_TickFrame)->Name("Tick/Frame")->Unit(benchmark::kMillisecond);

// The frames of the tick with only one of its two parts timed: the
// substeps, or the tick's own work.
void TimeOnePart(benchmark::State& State, bool TimeSubsteps) {
  TickScene& T = Scene();
  int64_t Allocations = 0;
  for (auto _ : State) {
    State.PauseTiming();
    T.MoveBones();
    if (TimeSubsteps) T.OwnWork();
    State.ResumeTiming();
    {
      CountingAllocator Count;
      if (TimeSubsteps)
        T.Substeps();
      else
        T.OwnWork();
      Allocations = Count.Allocations();
    }
    if (!TimeSubsteps) {
      State.PauseTiming();
      T.Substeps();
      State.ResumeTiming();
    }
  }
  Finish(State, Allocations);
}

void BM_TickSubstepsAlone(benchmark::State& State) { TimeOnePart(State, true); }
BENCHMARK(BM_TickSubstepsAlone)->Name("Tick/SubstepsAlone")->Unit(benchmark::kMillisecond);

void BM_TickOwnWork(benchmark::State& State) { TimeOnePart(State, false); }
BENCHMARK(BM_TickOwnWork)->Name("Tick/OwnWork")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
