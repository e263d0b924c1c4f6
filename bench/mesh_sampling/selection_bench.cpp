// Selection members over 1e5 instances of a 100k-triangle level split into
// four area-weighted regions, the instance sampling all four:
//   Selection/RandomFilteredTriangle  the weighted several-region member
//                                     (four draws, two alias picks, the
//                                     point from the context generator)
//   Plain/RandomFilteredTriangle      the same arithmetic in a plain loop
//                                     over plain arrays
//   Selection/FilteredTriangle        the several-region lookup
//   Plain/FilteredTriangle            its walk over the region sizes
// Target: each member within 1.25x of its plain loop.
//
// Draws: VmContext::DrawUniform (deterministic seeds) against
// std::minstd_rand with std::generate_canonical, 1e5 draws. Target: at least
// as fast.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench/mesh_sampling/bench_call.h"
#include "effects/providers/mesh_sampling/selection_sampling.h"
#include "host/world/sampled_mesh.h"

namespace {

// Builds one jittered grid mesh with four interleaved regions, then runs the library members and
// their hand-written counterparts over the same register arrays. Scene() constructs the mesh, the
// region sampler and the seed registers once, on first use. SelectionScene::Call encodes a member
// call against those registers, while the plain loops reach the same tables through raw pointers
// gathered by Tables. The registers are shared and overwritten: the lookups replace register 0,
// which is the first seed of the random pair, so the registration order at the end, random pair
// first, matters. The two draw benchmarks at the end use no scene.
constexpr int32_t Instances = 100000;
constexpr int32_t Side = 224;  // 224 x 224 cells: 100,352 triangles
constexpr int32_t Regions = 4;

struct SelectionScene {
  SampledMesh Mesh;
  MeshInstanceData Instance;
  std::vector<uint32_t> Registers;  // 3 seed registers, 4 outputs
  SelectionScene() {
    std::mt19937 Random(3);
    // Jitter makes the triangle areas differ, so the area-weighted tables hold uneven
    // probabilities instead of one repeated value.
    std::uniform_real_distribution<float> Jitter(-0.3f, 0.3f);
    std::vector<Vector3> Positions;
    for (int32_t y = 0; y <= Side; ++y)
      for (int32_t x = 0; x <= Side; ++x) Positions.push_back({float(x) + Jitter(Random), float(y) + Jitter(Random), 0.0f});
    std::vector<int32_t> Indices;
    for (int32_t y = 0; y < Side; ++y) {
      for (int32_t x = 0; x < Side; ++x) {
        // Corners of one cell in a row-major grid of Side + 1 vertices per row. Cell x = 1, y = 2
        // gives A = 451, B = 452, C = 676, D = 677; the two triangles share the edge B-C and wind
        // the same way.
        const int32_t A = y * (Side + 1) + x, B = A + 1, C = A + Side + 1, D = C + 1;
        Indices.insert(Indices.end(), {A, B, C, B, D, C});
      }
    }
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Positions;
    Mesh.AddLod(Lod);
    const int32_t Triangles = int32_t(Indices.size() / 3);
    std::vector<float> Areas;
    for (int32_t r = 0; r < Regions; ++r) {
      std::vector<int32_t> Positions3;
      float Area = 0.0f;
      // Deals triangles out in turn: region 1 gets 1, 5, 9 and so on, 25,088 for each region. The
      // list stores 3 * t, the position of the triangle's first index, so readers divide by 3 to
      // get the triangle number back.
      for (int32_t t = r; t < Triangles; t += Regions) {
        Positions3.push_back(3 * t);
        Area += Mesh.GetLod(0)->GetTriangleArea(3 * t);
      }
      Areas.push_back(Area);
      Mesh.AddRegion({InternedName(u"Region"), 0, true}, Positions3, {});
    }
    // Points into this same object, so a copied or moved scene would still refer to the old Mesh.
    // Scene() builds its static in place and hands out a reference.
    Instance.Mesh = &Mesh;
    Instance.LodDataReadable = 1;
    for (int32_t r = 0; r < Regions; ++r) Instance.RegionIndices.Add(r);
    // Areas[r] is the weight of region r and RegionIndices is the identity, so a slot drawn from
    // this sampler is directly a region number. The plain loop depends on that.
    Instance.RegionAreaSampler.Build(Areas);
    // Seven registers of Instances values each, stored one after another: value i of register k
    // sits at k * Instances + i.
    Registers.assign(size_t(7) * Instances, 0);
    for (int32_t i = 0; i < Instances; ++i) {
      Registers[size_t(i)] = uint32_t(i * 7 + 1);
      Registers[size_t(Instances) + size_t(i)] = uint32_t(i ^ 0x55);
      Registers[size_t(2) * Instances + size_t(i)] = 9;
    }
  }

  // One call with Inputs registers and Outputs outputs after the handle.
  void Call(MeshSamplingFunction Member, int32_t Inputs, int32_t Outputs, std::vector<int32_t>& Counters) {
    // Eight entries are just enough for the largest call: the handle, three inputs and four
    // outputs. Input operands carry the 0x8000 bit, and outputs start at register 3 even when
    // there is a single input.
    uint16_t Stream[8];
    Stream[0] = 0;
    for (int k = 0; k < Inputs; ++k) Stream[1 + k] = uint16_t(0x8000 | k);
    for (int k = 0; k < Outputs; ++k) Stream[1 + Inputs + k] = uint16_t(3 + k);
    MeshBenchCall Bench(&Instance, Stream, Registers, Instances, 7);
    // Restarted on each call, as the plain loop restarts its own RandomState at 1 on each pass.
    // The counters belong to the caller and carry on between calls, so they need one entry per
    // instance.
    Bench.Context.RandomState = 1;
    Bench.Context.RandomCounters = Counters.data();
    Bench.Run(Member);
  }
};

SelectionScene& Scene() {
  static SelectionScene S;
  return S;
}

// The deterministic draw, as the context computes it.
inline float PlainDraw(int32_t S1, int32_t S2, int32_t S3, int32_t& Counter) {
  auto Lcg = [](uint32_t X) { return X * 1664525u + 1013904223u; };
  // Reads the counter before advancing it, so the four draws of one instance use four successive
  // values.
  const uint32_t C = uint32_t(Counter++);
  // The third seed fills the upper half of the word and the counter the lower: seed 9 with counter
  // 2 gives 589826. Counters up to 65535 stay clear of the seed bits.
  const uint32_t X = Lcg(uint32_t(S1)), Y = Lcg(uint32_t(S2)), Z = Lcg((uint32_t(S3) << 16) | C);
  const uint32_t A = X + Y * Z, B = Y + Z * A, D = Z + A * B, E = A + B * D;
  // Keeps the top 24 bits, which a float holds exactly, so the result lies in [0, 1). E =
  // 0x80000000 gives 8388608 / 16777216 = 0.5.
  return float((E >> 8) & 0xffffffu) * (1.0f / 16777216.0f);
}

// B chooses a slot and A decides between that slot and its alias. With Count = 4 and B = 0.6 the
// slot is 2, kept if A < P[2]. The min holds the slot at Count - 1 should the product reach Count,
// as it would for B = 1; Count must be positive.
inline int32_t PlainAlias(const float* P, const int32_t* Alias, int32_t Count, float A, float B) {
  const int32_t K = std::min(int32_t(float(Count) * B), Count - 1);
  return A < P[K] ? K : Alias[K];
}

struct PlainTables {
  std::vector<const float*> P;
  std::vector<const int32_t*> Alias;
  std::vector<int32_t> Count;
  std::vector<const int32_t*> Triangles;
  std::vector<int32_t> TriangleCount;
};

// Collects borrowed pointers into the scene's regions, indexed by region number. They hold only
// while the mesh and its regions stay unchanged.
PlainTables Tables(SelectionScene& S) {
  PlainTables T;
  for (int32_t r = 0; r < Regions; ++r) {
    const MeshSamplingRegion& Region = S.Mesh.GetRegion(r);
    T.P.push_back(Region.AreaTable.GetProbabilities().GetData());
    T.Alias.push_back(Region.AreaTable.GetAliases().GetData());
    T.Count.push_back(Region.AreaTable.GetCount());
    T.Triangles.push_back(Region.Triangles.GetData());
    T.TriangleCount.push_back(Region.Triangles.GetCount());
  }
  return T;
}

void BM_SelectionRandom(benchmark::State& State) {
  SelectionScene& S = Scene();
  std::vector<int32_t> Counters(Instances, 0);
  for (auto _ : State) {
    S.Call(&GetRandomFilteredTriangle<MeshRegionMode::Several, true>, 3, 4, Counters);
    benchmark::DoNotOptimize(S.Registers.data());
  }
  State.SetItemsProcessed(State.iterations() * Instances);
}

void BM_PlainRandom(benchmark::State& State) {
  SelectionScene& S = Scene();
  const PlainTables T = Tables(S);
  const AliasSampler& Outer = S.Instance.RegionAreaSampler.Table;
  const float* OuterP = Outer.GetProbabilities().GetData();
  const int32_t* OuterAlias = Outer.GetAliases().GetData();
  std::vector<int32_t> Counters(Instances, 0);
  const int32_t* Seed1 = reinterpret_cast<const int32_t*>(S.Registers.data());
  const int32_t* Seed2 = Seed1 + Instances;
  const int32_t* Seed3 = Seed2 + Instances;
  // Outputs begin at register 3, straight after the seeds, the same places Call assigns them.
  // Registers itself is not const, so writing through the cast pointer is allowed.
  int32_t* OutT = const_cast<int32_t*>(Seed3 + Instances);
  float* Out0 = reinterpret_cast<float*>(OutT + Instances);
  float* Out1 = Out0 + Instances;
  float* Out2 = Out1 + Instances;
  for (auto _ : State) {
    uint32_t RandomState = 1;
    for (int32_t i = 0; i < Instances; ++i) {
      int32_t& Counter = Counters[size_t(i)];
      const float A = PlainDraw(Seed1[i], Seed2[i], Seed3[i], Counter);
      const float B = PlainDraw(Seed1[i], Seed2[i], Seed3[i], Counter);
      // The first two draws pick the region and the next two a triangle within it; changing their
      // order would change which instance gets which triangle.
      const int32_t J = PlainAlias(OuterP, OuterAlias, Regions, A, B);
      const float C = PlainDraw(Seed1[i], Seed2[i], Seed3[i], Counter);
      const float D = PlainDraw(Seed1[i], Seed2[i], Seed3[i], Counter);
      const int32_t K = PlainAlias(T.P[size_t(J)], T.Alias[size_t(J)], T.Count[size_t(J)], C, D);
      OutT[i] = T.Triangles[size_t(J)][K] / 3;
      RandomState = RandomState * 196314165u + 907633515u;
      // Puts the top 23 bits under the exponent of 1.0, giving a value in [1, 2), and subtracts 1.
      // A state of 0x80000000 becomes 1.5 and then 0.5.
      const float U1 = std::bit_cast<float>((RandomState >> 9) | 0x3f800000u) - 1.0f;
      RandomState = RandomState * 196314165u + 907633515u;
      const float U2 = std::bit_cast<float>((RandomState >> 9) | 0x3f800000u) - 1.0f;
      // The square root spreads points evenly over the triangle's area instead of crowding them at
      // one corner. The weights sum to 1: U1 = 0.25 and U2 = 0.5 give 0.5, 0.25, 0.25.
      const float R = std::sqrt(U1);
      Out0[i] = 1.0f - R;
      Out1[i] = (1.0f - U2) * R;
      Out2[i] = U2 * R;
    }
    benchmark::DoNotOptimize(OutT);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Instances);
}

void BM_SelectionLookup(benchmark::State& State) {
  SelectionScene& S = Scene();
  std::vector<int32_t> Counters(Instances, 0);
  // 37 shares no factor with 100352, so the 100,000 indices are all different and jump across the
  // regions.
  for (int32_t i = 0; i < Instances; ++i) S.Registers[size_t(i)] = uint32_t((i * 37) % 100352);
  for (auto _ : State) {
    S.Call(&GetFilteredTriangle<MeshRegionMode::Several, false>, 1, 4, Counters);
    benchmark::DoNotOptimize(S.Registers.data());
  }
  State.SetItemsProcessed(State.iterations() * Instances);
}

void BM_PlainLookup(benchmark::State& State) {
  SelectionScene& S = Scene();
  const PlainTables T = Tables(S);
  for (int32_t i = 0; i < Instances; ++i) S.Registers[size_t(i)] = uint32_t((i * 37) % 100352);
  const int32_t* Index = reinterpret_cast<const int32_t*>(S.Registers.data());
  int32_t* OutT = const_cast<int32_t*>(Index + 3 * Instances);
  float* Out0 = reinterpret_cast<float*>(OutT + Instances);
  const int32_t Last = S.Mesh.GetLod(0)->GetIndexSource().GetIndexCount() / 3 - 1;
  const float Third = std::bit_cast<float>(0x3eaaaaabu);
  for (auto _ : State) {
    for (int32_t i = 0; i < Instances; ++i) {
      // Negative indices count as 0, and an index past the last region leaves Triangle at 0. Index
      // 30000 passes region 0 with 4912 remaining and lands in region 1 on triangle 1 + 4 * 4912 =
      // 19649.
      int32_t Remaining = std::max(Index[i], 0), Triangle = 0;
      for (int32_t r = 0; r < Regions; ++r) {
        if (Remaining < T.TriangleCount[size_t(r)]) {
          Triangle = T.Triangles[size_t(r)][Remaining] / 3;
          break;
        }
        Remaining -= T.TriangleCount[size_t(r)];
      }
      OutT[i] = std::clamp(Triangle, 0, Last);
      Out0[i] = Third;
      Out0[Instances + i] = Third;
      Out0[2 * Instances + i] = Third;
    }
    benchmark::DoNotOptimize(OutT);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Instances);
}

void BM_DrawUniform(benchmark::State& State) {
  std::vector<int32_t> Counters(Instances, 0);
  VmContext Context;
  Context.RandomCounters = Counters.data();
  for (auto _ : State) {
    float Sum = 0.0f;
    // Summing uses every draw, and handing the sum to DoNotOptimize keeps the loop from being
    // removed.
    for (int32_t i = 0; i < Instances; ++i) Sum += VmContext::DrawUniform(Context, i, 7, 3, i);
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * Instances);
}

void BM_MinStdRand(benchmark::State& State) {
  std::minstd_rand Engine(7);
  for (auto _ : State) {
    float Sum = 0.0f;
    // The engine yields more than 24 bits per step, so each float costs one engine call.
    for (int32_t i = 0; i < Instances; ++i) Sum += std::generate_canonical<float, 24>(Engine);
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * Instances);
}

}  // namespace

BENCHMARK(BM_SelectionRandom)->Name("Selection/RandomFilteredTriangle")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRandom)->Name("Plain/RandomFilteredTriangle")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectionLookup)->Name("Selection/FilteredTriangle")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLookup)->Name("Plain/FilteredTriangle")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawUniform)->Name("Draw/DrawUniform")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MinStdRand)->Name("Draw/MinStdRand")->Unit(benchmark::kMicrosecond);
