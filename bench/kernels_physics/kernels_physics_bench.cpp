// Throughput of the physics kernels at every processor level this machine
// runs, against the scalar reference and the copy/triad memory-bandwidth
// roof of bench/common/memory_roof.h measured in the same run, each at a
// first-level-cache size and at 1M elements. Names:
// <kernel>/<level|reference>/n:<elements>.
// bench/kernels_physics/summarize.py turns the JSON output into the table of
// speed-ups and roof shares.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/memory_roof.h"
#include "kernels/physics/joint_solver.h"
#include "kernels/physics/palette_bounds.h"
#include "kernels/physics/palette_point_transform.h"
#include "kernels/physics/physics_modules.h"
#include "kernels/physics/tests/physics_reference.h"
#include "kernels/physics/transformed_box_bounds.h"
#include "kernels/physics/vertex_queries.h"

namespace {

// The first-level-cache case of each kernel keeps everything one call
// touches (inputs, outputs, palette or grid) within about 24 KiB, below the
// 32 KiB or more of first-level data cache of the processors we run on; the
// element counts are chosen per kernel below. The memory-resident case is
// the same for all.
constexpr int64_t FirstLevelBudget = 24 << 10;
constexpr int64_t MemoryResident = 1 << 20;
constexpr int32_t BodyLevels[] = {0, 1, 2, 3, 5};

std::mt19937& Random() {
  static std::mt19937 Generator(20240601);
  return Generator;
}

float Uniform(float Lo, float Hi) { return std::uniform_real_distribution<float>(Lo, Hi)(Random()); }

Transform RandomTransform() {
  float q[4] = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
  const float L = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  Transform T{};
  T.Rotation = {q[0] / L, q[1] / L, q[2] / L, q[3] / L};
  T.Translation = {Uniform(-0.2f, 0.2f), Uniform(-0.2f, 0.2f), Uniform(-0.2f, 0.2f), 0};
  T.Scale = {Uniform(0.5f, 2), Uniform(0.5f, 2), Uniform(0.5f, 2), 0};
  return T;
}

Matrix44 RandomMatrix() {
  Matrix44 M;
  for (auto& Row : M.M)
    for (float& E : Row) E = Uniform(-2, 2);
  return M;
}

// Runs Body on one copy of the data per iteration, cycling through the
// copies, and reports items and bytes per second. Bytes count reads plus
// writes, as the roof counts them.
template <typename Data>
void Measure(benchmark::State& State, int64_t Items, int64_t BytesPerItem,
             const std::vector<std::unique_ptr<Data>>& Copies, const std::function<void(Data&)>& Body) {
  size_t Next = 0;
  for (auto _ : State) {
    Body(*Copies[Next]);
    Next = Next + 1 == Copies.size() ? 0 : Next + 1;
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Items);
  State.SetBytesProcessed(State.iterations() * Items * BytesPerItem);
}

// The data sets of the benchmark that runs now: one kind and size at a time
// (the 1M sets are large), built on first use and kept for the benchmarks
// of that kind and size that follow, with more copies added on demand.
struct CurrentData {
  std::shared_ptr<void> Copies;
  const void* Kind = nullptr;
  int64_t Size = -1;
};
CurrentData& Current() {
  static CurrentData Data;
  return Data;
}

template <typename Data>
const std::vector<std::unique_ptr<Data>>& CachedData(int64_t N, int32_t Copies,
                                                     const std::function<Data(int64_t)>& Setup) {
  using Set = std::vector<std::unique_ptr<Data>>;
  static const char Kind = 0;  // its address names Data
  CurrentData& C = Current();
  if (C.Kind != &Kind || C.Size != N) {
    C.Copies.reset();
    C.Copies = std::make_shared<Set>();
    C.Kind = &Kind;
    C.Size = N;
  }
  Set& Sets = *static_cast<Set*>(C.Copies.get());
  while (static_cast<int32_t>(Sets.size()) < Copies) Sets.push_back(std::make_unique<Data>(Setup(N)));
  return Sets;
}

// Registers Kernel at every level the processor runs (the module pinned to
// it) and Reference, at each size. The cache-resident size runs on one hot
// copy of its data; the memory-resident one cycles through enough copies
// that each call finds its data in memory, as the roof does.
template <typename Data>
void RegisterKernel(const std::string& Name, SimdKernelModule& Module, int64_t BytesPerItem,
                    std::function<Data(int64_t)> Setup, std::function<void(Data&, int64_t)> Kernel,
                    std::function<void(Data&, int64_t)> Reference, int64_t FirstLevelSize) {
  for (int64_t N : {FirstLevelSize, MemoryResident}) {
    const int32_t Copies = N >= MemoryResident ? ColdCopies(N * BytesPerItem) : 1;
    const auto Prepare = [Setup, N, Copies]() -> const std::vector<std::unique_ptr<Data>>& {
      return CachedData<Data>(N, Copies, Setup);
    };
    const std::string Size = "/n:" + std::to_string(N);
    benchmark::RegisterBenchmark((Name + "/reference" + Size).c_str(), [=](benchmark::State& State) {
      Measure<Data>(State, N, BytesPerItem, Prepare(), [&](Data& D) { Reference(D, N); });
    });
    for (int32_t Level : BodyLevels) {
      if (!ProcessorRunsSimdBody(Level)) continue;
      benchmark::RegisterBenchmark((Name + "/level" + std::to_string(Level) + Size).c_str(),
                                   [=, &Module](benchmark::State& State) {
                                     const auto& Sets = Prepare();
                                     Module.SetCachedSimdLevelForTesting(Level);
                                     Measure<Data>(State, N, BytesPerItem, Sets, [&](Data& D) { Kernel(D, N); });
                                     Module.SetCachedSimdLevelForTesting(-1);
                                   });
    }
  }
}

// -- Vertex queries -------------------------------------------------------------

// The sample grid of the grid queries: 16^3 floats (16 KiB) in the
// first-level-cache cases, 32^3 (128 KiB) at 1M vertices.
int32_t GridCells(int64_t Vertices) { return Vertices >= MemoryResident ? 32 : 16; }
constexpr int64_t SmallGridBytes = 16 * 16 * 16 * 4;

// Vertices (12 bytes each, 16 with an index) per first-level-cache case: 12
// or 16 KiB alone, 6 or 8 KiB beside the 16 KiB grid.
constexpr int64_t ShapeQuerySize = 1024;
constexpr int64_t GridQuerySize = 512;
static_assert(ShapeQuerySize * 16 <= FirstLevelBudget);
static_assert(GridQuerySize * 16 + SmallGridBytes <= FirstLevelBudget);

struct VertexScene {
  Vector3 BoxMin{-0.4f, -0.3f, -0.5f}, BoxMax{0.6f, 0.5f, 0.4f};
  reference::Grid Grid;
  std::vector<float> Samples;
  Vector3 Normal{0.1f, 0.95f, 0.2f}, Point{0, 0, 0};
  float Radius = 0.8f;
  Vector3 Centre{0, 0.1f, 0};
  Transform Placement = RandomTransform();
  std::vector<Vector3> Vertices;
  std::vector<int32_t> Indices;

  explicit VertexScene(int64_t N) {
    const int32_t Cells = GridCells(N);
    Grid.Min = {-1, -1, -1};
    Grid.Cell = {2.0f / Cells, 2.0f / Cells, 2.0f / Cells};
    Grid.Max = {1, 1, 1};
    Grid.Counts[0] = Grid.Counts[1] = Grid.Counts[2] = Cells;
    Samples.resize(Cells * Cells * Cells);
    for (float& S : Samples) S = Uniform(-0.5f, 0.5f);
    Grid.Samples = {Cells, Cells, Cells, {}, Samples.data()};
    Vertices.resize(static_cast<size_t>(N));
    for (Vector3& V : Vertices) V = {Uniform(-1.2f, 1.2f), Uniform(-1.2f, 1.2f), Uniform(-1.2f, 1.2f)};
    Indices.resize(static_cast<size_t>(N));
    for (int64_t i = 0; i < N; ++i) {
      Indices[i] = static_cast<int32_t>((i * 7 + static_cast<int64_t>(Random()() % 64)) % N);
    }
  }
  VertexScene() = default;
};

enum class Form { FindFirst, Accumulate };
enum class Shape { Box, Grid, Plane, Sphere };

// A threshold below every distance: the first-hit kernels visit every vertex.
constexpr float NeverHit = -1e30f;

bool RunFindFirst(const VertexScene& S, Shape K, bool Indexed, int32_t N) {
  int32_t Hit = 0;
  float Distance = NeverHit;
  const Transform* T = &S.Placement;
  const Vector3* V = S.Vertices.data();
  const int32_t* I = S.Indices.data();
  const reference::Grid& G = S.Grid;
  switch (K) {
    case Shape::Box:
      return Indexed ? FindFirstVertexInBoxIndexed(&S.BoxMin, &S.BoxMax, T, V, I, &Hit, &Distance, N)
                     : FindFirstVertexInBox(&S.BoxMin, &S.BoxMax, T, V, &Hit, &Distance, N);
    case Shape::Grid:
      return Indexed ? FindFirstVertexInGridIndexed(&G.Min, &G.Max, &G.Cell, G.Counts, &G.Samples, T, V, I, &Hit,
                                                    &Distance, N)
                     : FindFirstVertexInGrid(&G.Min, &G.Max, &G.Cell, G.Counts, &G.Samples, T, V, &Hit, &Distance, N);
    case Shape::Plane: return FindFirstVertexBelowPlane(&S.Normal, &S.Point, T, V, &Hit, &Distance, N);
    default: return FindFirstVertexOutsideSphere(&S.Radius, &S.Centre, T, V, &Hit, &Distance, N);
  }
}

float RunAccumulate(const VertexScene& S, Shape K, bool Indexed, int32_t N) {
  float Depth = 0;
  Vector3 Weighted{0, 0, 0};
  const Transform* T = &S.Placement;
  const Vector3* V = S.Vertices.data();
  const int32_t* I = S.Indices.data();
  const reference::Grid& G = S.Grid;
  switch (K) {
    case Shape::Box:
      if (Indexed) {
        AccumulateBoxPenetrationIndexed(&S.BoxMin, &S.BoxMax, T, V, I, 0.0f, &Depth, &Weighted, N);
      } else {
        AccumulateBoxPenetration(&S.BoxMin, &S.BoxMax, T, V, 0.0f, &Depth, &Weighted, N);
      }
      break;
    case Shape::Grid:
      if (Indexed) {
        AccumulateGridPenetrationIndexed(&G.Min, &G.Max, &G.Cell, G.Counts, &G.Samples, T, V, I, 0.0f, &Depth,
                                         &Weighted, N);
      } else {
        AccumulateGridPenetration(&G.Min, &G.Max, &G.Cell, G.Counts, &G.Samples, T, V, 0.0f, &Depth, &Weighted, N);
      }
      break;
    case Shape::Plane: AccumulatePlanePenetration(&S.Normal, &S.Point, T, V, 0.0f, &Depth, &Weighted, N); break;
    default: AccumulateSpherePenetration(&S.Radius, &S.Centre, T, V, 0.0f, &Depth, &Weighted, N);
  }
  return Depth + Weighted.x;
}

float ReferenceDistance(const VertexScene& S, Shape K, Vector3 P) {
  switch (K) {
    case Shape::Box: return reference::BoxDistance(S.BoxMin, S.BoxMax, P);
    case Shape::Grid: return reference::GridDistance(S.Grid, P);
    case Shape::Plane: return reference::PlaneDistance(S.Normal, S.Point, P);
    default: return reference::SphereDistance(S.Radius, S.Centre, P);
  }
}

float RunReference(const VertexScene& S, Form F, Shape K, bool Indexed, int32_t N) {
  const auto Number = [&](int32_t k) { return Indexed ? S.Indices[k] : k; };
  const auto Distance = [&](Vector3 P) { return ReferenceDistance(S, K, P); };
  if (F == Form::FindFirst) {
    int32_t Hit = 0;
    float D = NeverHit;
    return reference::FindFirst(S.Placement, S.Vertices.data(), N, Number, Distance, &Hit, &D) ? 1.0f : 0.0f;
  }
  float Depth = 0;
  Vector3 Weighted{0, 0, 0};
  reference::Accumulate(S.Placement, S.Vertices.data(), N, Number, Distance, 0.0f, &Depth, &Weighted, 8);
  return Depth + Weighted.x;
}

void RegisterVertexQueries() {
  const struct {
    const char* Name;
    Form F;
    Shape K;
    bool Indexed;
  } Kernels[] = {
      {"FindFirstVertexInBox", Form::FindFirst, Shape::Box, false},
      {"FindFirstVertexInBoxIndexed", Form::FindFirst, Shape::Box, true},
      {"AccumulateBoxPenetration", Form::Accumulate, Shape::Box, false},
      {"AccumulateBoxPenetrationIndexed", Form::Accumulate, Shape::Box, true},
      {"FindFirstVertexInGrid", Form::FindFirst, Shape::Grid, false},
      {"FindFirstVertexInGridIndexed", Form::FindFirst, Shape::Grid, true},
      {"AccumulateGridPenetration", Form::Accumulate, Shape::Grid, false},
      {"AccumulateGridPenetrationIndexed", Form::Accumulate, Shape::Grid, true},
      {"FindFirstVertexBelowPlane", Form::FindFirst, Shape::Plane, false},
      {"AccumulatePlanePenetration", Form::Accumulate, Shape::Plane, false},
      {"FindFirstVertexOutsideSphere", Form::FindFirst, Shape::Sphere, false},
      {"AccumulateSpherePenetration", Form::Accumulate, Shape::Sphere, false},
  };
  for (const auto& K : Kernels) {
    const Form F = K.F;
    const Shape S = K.K;
    const bool Indexed = K.Indexed;
    RegisterKernel<VertexScene>(
        K.Name, VertexQueryModule, Indexed ? 16 : 12, [](int64_t N) { return VertexScene(N); },
        [=](VertexScene& D, int64_t N) {
          if (F == Form::FindFirst) {
            benchmark::DoNotOptimize(RunFindFirst(D, S, Indexed, static_cast<int32_t>(N)));
          } else {
            benchmark::DoNotOptimize(RunAccumulate(D, S, Indexed, static_cast<int32_t>(N)));
          }
        },
        [=](VertexScene& D, int64_t N) {
          benchmark::DoNotOptimize(RunReference(D, F, S, Indexed, static_cast<int32_t>(N)));
        },
        S == Shape::Grid ? GridQuerySize : ShapeQuerySize);
  }
}

// -- Palette kernels ------------------------------------------------------------

struct PaletteData {
  std::vector<Matrix44> Palette;
  std::vector<int32_t> Keys, Indices;
  std::vector<BoundsRecord> Boxes;
  std::vector<Vector3> In, Out;
  Matrix44 World;
};

// Skinning-like data: runs of points or boxes on the same palette entry.
PaletteData MakePaletteData(int64_t N) {
  PaletteData D;
  for (int k = 0; k < 64; ++k) D.Palette.push_back(RandomMatrix());
  D.World = RandomMatrix();
  D.Keys.resize(static_cast<size_t>(N));
  D.Indices.resize(static_cast<size_t>(N));
  D.Boxes.resize(static_cast<size_t>(N));
  D.In.resize(static_cast<size_t>(N));
  D.Out.resize(static_cast<size_t>(N));
  for (int64_t i = 0; i < N; ++i) {
    D.Keys[i] = Random()() % 16 == 0 ? -1 : static_cast<int32_t>(i);
    D.Indices[i] = static_cast<int32_t>((i / 24) % 64);
    const float X = Uniform(-1, 1), Y = Uniform(-1, 1), Z = Uniform(-1, 1);
    D.Boxes[i] = {{X, Y, Z}, {X + Uniform(0, 1), Y + Uniform(0, 1), Z + Uniform(0, 1)}, 1, {}};
    D.In[i] = {X, Y, Z};
  }
  return D;
}

// Points (28 bytes each: point, result, index) or boxes (36: key, index,
// box) per first-level-cache case, beside the 4 KiB palette.
constexpr int64_t PaletteBytes = 64 * static_cast<int64_t>(sizeof(Matrix44));
constexpr int64_t PalettePointSize = 512;
constexpr int64_t PaletteBoxSize = 512;
static_assert(PalettePointSize * 28 + PaletteBytes <= FirstLevelBudget);
static_assert(PaletteBoxSize * 36 + PaletteBytes <= FirstLevelBudget);

void RegisterPaletteKernels() {
  RegisterKernel<PaletteData>(
      "TransformPointsByPalette", PalettePointTransformModule, 28, MakePaletteData,
      [](PaletteData& D, int64_t N) {
        TransformPointsByPalette(D.Out.data(), static_cast<int32_t>(N), 0, D.Indices.data(), D.Palette.data(),
                                 D.In.data());
      },
      [](PaletteData& D, int64_t N) {
        reference::TransformPointsByPalette(D.Out.data(), static_cast<int32_t>(N), D.Indices.data(), D.Palette.data(),
                                            D.In.data());
      },
      PalettePointSize);
  RegisterKernel<PaletteData>(
      "MergeBoxesUnderPaletteBounds", PaletteBoundsModule, 36, MakePaletteData,
      [](PaletteData& D, int64_t N) {
        BoundsRecord Bounds{};
        MergeBoxesUnderPaletteBounds(D.Keys.data(), D.Indices.data(), D.Palette.data(), D.Boxes.data(), &D.World,
                                     &Bounds, static_cast<int32_t>(N));
        benchmark::DoNotOptimize(Bounds);
      },
      [](PaletteData& D, int64_t N) {
        BoundsRecord Bounds{};
        reference::MergeBoxesUnderPaletteBounds(D.Keys.data(), D.Indices.data(), D.Palette.data(), D.Boxes.data(),
                                                D.World, &Bounds, static_cast<int32_t>(N));
        benchmark::DoNotOptimize(Bounds);
      },
      PaletteBoxSize);
}

// -- One-record kernels, called over arrays of records ---------------------------

struct BoxData {
  std::vector<Transform> Transforms;
  std::vector<Vector3> Lo, Hi, OutMin, OutMax;
};

// Boxes per first-level-cache case: 96 bytes each (transform, corners in,
// bounds out).
constexpr int64_t BoxBoundsSize = 256;
static_assert(BoxBoundsSize * 96 <= FirstLevelBudget);

struct JointData {
  std::vector<JointRecord> Records;
  std::vector<Vector3> Corrections;
  std::vector<float> CorrectionLengths;
  std::vector<float> Lambdas;
};

// Joint records per first-level-cache case: 416 bytes each, with the
// record's correction, its length and a multiplier (20 bytes).
constexpr int64_t JointSize = 32;
static_assert(JointSize * (416 + 20) <= FirstLevelBudget);

// The body a one-body kernel moves in record I: A and B in turn.
int32_t BodyOf(int64_t I) { return static_cast<int32_t>(I & 1); }

JointData MakeJointData(int64_t N) {
  JointData D;
  D.Records.resize(static_cast<size_t>(N));
  D.Corrections.resize(static_cast<size_t>(N));
  D.CorrectionLengths.resize(static_cast<size_t>(N));
  D.Lambdas.assign(static_cast<size_t>(N), 0.0f);
  for (int64_t i = 0; i < N; ++i) {
    JointRecord& R = D.Records[i];
    R = JointRecord{};
    for (int Body = 0; Body < 2; ++Body) {
      reference::JointBody B = reference::Body(R, Body);
      const Transform T = RandomTransform();
      B.LocalFrame->Rotation = T.Rotation;
      B.LocalFrame->Translation = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), 0};
      *B.Inertia = {Uniform(0.5f, 2), Uniform(0.5f, 2), Uniform(0.5f, 2)};
      *B.Mass = Uniform(0.5f, 2);
      *B.Rotation = RandomTransform().Rotation;
      *B.PreviousRotation = *B.Rotation;
      *B.Position = {Uniform(-5, 5), Uniform(-5, 5), Uniform(-5, 5)};
      const Vector3 Local = {B.LocalFrame->Translation.x, B.LocalFrame->Translation.y, B.LocalFrame->Translation.z};
      *B.Anchor = *B.Position + reference::Rotate(*B.Rotation, Local);
      *B.PreviousAnchor = *B.Anchor;
    }
    // Moving bodies, so that the rate correction has a relative velocity to
    // remove (the other kernels do not read velocities).
    R.LinearVelocityA = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
    R.LinearVelocityB = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
    R.AngularVelocityA = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
    R.AngularVelocityB = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
    const Vector3 C = {Uniform(-0.01f, 0.01f), Uniform(-0.01f, 0.01f), Uniform(-0.01f, 0.01f)};
    D.Corrections[i] = C;
    D.CorrectionLengths[i] = std::sqrt(C.x * C.x + C.y * C.y + C.z * C.z);
  }
  return D;
}

void RegisterRecordKernels() {
  RegisterKernel<BoxData>(
      "ComputeTransformedBoxBounds", TransformedBoxBoundsModule, 48 + 4 * 12,
      [](int64_t N) {
        BoxData D;
        for (int64_t i = 0; i < N; ++i) {
          D.Transforms.push_back(RandomTransform());
          const Vector3 Lo{Uniform(-1, 0), Uniform(-1, 0), Uniform(-1, 0)};
          D.Lo.push_back(Lo);
          D.Hi.push_back({Lo.x + 1, Lo.y + 2, Lo.z + 0.5f});
        }
        D.OutMin.resize(static_cast<size_t>(N));
        D.OutMax.resize(static_cast<size_t>(N));
        return D;
      },
      [](BoxData& D, int64_t N) {
        for (int64_t i = 0; i < N; ++i) {
          ComputeTransformedBoxBounds(&D.Transforms[i], &D.Lo[i], &D.Hi[i], &D.OutMin[i], &D.OutMax[i]);
        }
      },
      [](BoxData& D, int64_t N) {
        for (int64_t i = 0; i < N; ++i) {
          reference::ComputeTransformedBoxBounds(D.Transforms[i], D.Lo[i], D.Hi[i], &D.OutMin[i], &D.OutMax[i]);
        }
      },
      BoxBoundsSize);

  // The joint solver. The correction kernels apply the same correction to a
  // record on every call, so its bodies drift steadily: positions stay
  // ordinary floats for any run length, and the kernels renormalise the
  // rotations.
  RegisterKernel<JointData>(
      "ApplyJointPairCorrection", JointSolverModule, 2 * 416, MakeJointData,
      [](JointData& D, int64_t N) {
        for (int64_t i = 0; i < N; ++i) ApplyJointPairCorrection(&D.Records[i], &D.Corrections[i], 0.5f);
      },
      [](JointData& D, int64_t N) {
        for (int64_t i = 0; i < N; ++i) {
          reference::ApplyJointPairCorrection(D.Records[i], D.Corrections[i], 0.5f);
        }
      },
      JointSize);
  RegisterKernel<JointData>(
      "ApplyJointBodyCorrection", JointSolverModule, 2 * 416, MakeJointData,
      [](JointData& D, int64_t N) {
        for (int64_t i = 0; i < N; ++i) ApplyJointBodyCorrection(&D.Records[i], 0, BodyOf(i), &D.Corrections[i], 0.5f);
      },
      [](JointData& D, int64_t N) {
        for (int64_t i = 0; i < N; ++i) {
          reference::ApplyJointBodyCorrection(D.Records[i], BodyOf(i), D.Corrections[i], 0.5f);
        }
      },
      JointSize);
  // Body A's mass properties scaled down, as for a body partly held by
  // another constraint.
  RegisterKernel<JointData>(
      "ApplyJointPairCorrectionAndRates", JointSolverModule, 2 * 416, MakeJointData,
      [](JointData& D, int64_t N) {
        for (int64_t i = 0; i < N; ++i) {
          ApplyJointPairCorrectionAndRates(&D.Records[i], &D.Corrections[i], D.CorrectionLengths[i], 0.8f, 0.5f);
        }
      },
      [](JointData& D, int64_t N) {
        for (int64_t i = 0; i < N; ++i) {
          reference::ApplyJointPairCorrectionAndRates(D.Records[i], D.Corrections[i], D.CorrectionLengths[i], 0.8f,
                                                      0.5f);
        }
      },
      JointSize);
  using AxisSolve = void (*)(JointRecord*, float, float, float, uint8_t, const Vector3*, float, float*);
  using ReferenceSolve = void (*)(JointRecord&, float, float, float, uint8_t, Vector3, float, float*);
  const struct {
    const char* Name;
    AxisSolve Kernel;
    ReferenceSolve Reference;
  } Solves[] = {{"SolveJointLinearAxis", SolveJointLinearAxis, reference::SolveJointLinearAxis},
                {"SolveJointAngularAxis", SolveJointAngularAxis, reference::SolveJointAngularAxis}};
  // Each call starts its multiplier at zero, so that repeated solves keep
  // moving the bodies instead of converging towards subnormal increments.
  for (const auto& Solve : Solves) {
    const Vector3 Axis{0.0f, 0.6f, 0.8f};
    const AxisSolve Kernel = Solve.Kernel;
    const ReferenceSolve Reference = Solve.Reference;
    RegisterKernel<JointData>(
        Solve.Name, JointSolverModule, 2 * 416, MakeJointData,
        [=](JointData& D, int64_t N) {
          for (int64_t i = 0; i < N; ++i) {
            D.Lambdas[i] = 0.0f;
            Kernel(&D.Records[i], 1.0f / 60, 1000.0f, 10.0f, 1, &Axis, 0.01f, &D.Lambdas[i]);
          }
        },
        [=](JointData& D, int64_t N) {
          for (int64_t i = 0; i < N; ++i) {
            D.Lambdas[i] = 0.0f;
            Reference(D.Records[i], 1.0f / 60, 1000.0f, 10.0f, 1, Axis, 0.01f, &D.Lambdas[i]);
          }
        },
        JointSize);
  }
  const Vector3 Axis{0.0f, 0.6f, 0.8f};
  RegisterKernel<JointData>(
      "SolveJointBodyAngularAxis", JointSolverModule, 2 * 416, MakeJointData,
      [=](JointData& D, int64_t N) {
        for (int64_t i = 0; i < N; ++i) {
          D.Lambdas[i] = 0.0f;
          SolveJointBodyAngularAxis(&D.Records[i], 0, BodyOf(i), 1.0f / 60, 1000.0f, 10.0f, 1, &Axis, 0.01f,
                                    &D.Lambdas[i]);
        }
      },
      [=](JointData& D, int64_t N) {
        for (int64_t i = 0; i < N; ++i) {
          D.Lambdas[i] = 0.0f;
          reference::SolveJointBodyAngularAxis(D.Records[i], BodyOf(i), 1.0f / 60, 1000.0f, 10.0f, 1, Axis, 0.01f,
                                               &D.Lambdas[i]);
        }
      },
      JointSize);
}

}  // namespace

int main(int argc, char** argv) {
  RegisterMemoryRoof();
  RegisterVertexQueries();
  RegisterPaletteKernels();
  RegisterRecordKernels();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
