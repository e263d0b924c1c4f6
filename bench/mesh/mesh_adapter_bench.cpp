// The mesh asset adapter, each against a baseline in the same run:
// - the incremental write of one moved vertex into a level of 100,000
//   vertex instances (250 x 100 quads of four render vertices each) against
//   the full rebuild of the same level (target: at most 1% of it);
// - the weld of the fill over the 100,000 render vertices against a hashed
//   grid of cells one tolerance wide that finds the same pairs (target:
//   within 2x of the grid); the grid's result is checked against the weld's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <unordered_map>
#include <vector>

#include "host/objects/objects.h"
#include "host/world/sampled_mesh.h"
#include "mesh/editable/component_mesh_adapters.h"

namespace {

constexpr int32_t Columns = 250;
constexpr int32_t Rows = 100;

struct AdapterFixture {
  StaticMesh Asset;
  MeshComponent* Component = nullptr;
  EditableMesh* Mesh = nullptr;
  ComponentMeshAdapterB* Adapter = nullptr;
  std::vector<Vector3> Positions;

  AdapterFixture() {
    std::vector<Vector3> Frames;
    std::vector<int32_t> Indices;
    for (int32_t y = 0; y < Rows; ++y)
      for (int32_t x = 0; x < Columns; ++x) {
        const int32_t First = int32_t(Positions.size());
        for (const auto& C : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}}) {
          Positions.push_back({float(x + C.first), float(y + C.second), 0});
          Frames.push_back({1, 0, 0});
          Frames.push_back({0, 0, 1});
        }
        for (int32_t k : {0, 1, 2, 0, 2, 3}) Indices.push_back(First + k);
      }
    std::vector<float> Uvs(Positions.size() * 2, 0.5f);
    const DynArray<uint8_t> Packed = PackMeshTextureCoordinates(Uvs, false);
    MeshLodDescription D;
    D.Indices = Indices;
    D.Positions = Positions;
    D.TangentFrames = Frames;
    D.TextureCoordinates = {Packed.GetData(), size_t(Packed.GetCount())};
    D.TextureCoordinateChannels = 1;
    D.FullPrecisionUvs = false;
    Asset.AddLod(D);
    Component = ConstructObject<MeshComponent>(GetDefaultObjectOwner());
    Component->SetMesh(&Asset);
    Mesh = CreateEditableMeshForComponentB(Component, {Component, nullptr, 0, 0});
    Adapter = static_cast<ComponentMeshAdapterB*>(Mesh->PrimaryAdapter);
  }
};

AdapterFixture& Fixture() {
  static AdapterFixture* Made = new AdapterFixture;
  return *Made;
}

void BM_AdapterIncrementalMoveOneVertex(benchmark::State& State) {
  AdapterFixture& F = Fixture();
  MeshAttributeValue Value;
  Value.Name = VertexAttribute::Position();
  Value.Tag = MeshValueTag(MeshValueType::Vector3);
  int32_t Step = 0;
  for (auto _ : State) {
    Value.Vector3Value = {1.0f + float(Step & 7) * 0.01f, 1.0f, 0.0f};
    F.Adapter->OnVertexAttributeSet(F.Mesh, 5000, Value);
    ++Step;
  }
  State.counters["instances"] = double(F.Mesh->GetVertexInstanceCount());
}
BENCHMARK(BM_AdapterIncrementalMoveOneVertex);

void BM_AdapterFullRebuildBaseline(benchmark::State& State) {
  AdapterFixture& F = Fixture();
  for (auto _ : State) F.Adapter->OnRebuild(F.Mesh);
  State.counters["instances"] = double(F.Mesh->GetVertexInstanceCount());
}
BENCHMARK(BM_AdapterFullRebuildBaseline)->Unit(benchmark::kMillisecond);

void BM_AdapterWeld(benchmark::State& State) {
  AdapterFixture& F = Fixture();
  DynArray<int32_t> Earliest;
  for (auto _ : State) {
    FindCoincidentRenderVertices(F.Positions.data(), int32_t(F.Positions.size()), Earliest);
    benchmark::DoNotOptimize(Earliest.GetData());
  }
}
BENCHMARK(BM_AdapterWeld)->Unit(benchmark::kMillisecond);

// The baseline: cells one tolerance wide hashed by their coordinates; each
// vertex is compared with the vertices of the 27 cells around its own.
void GridWeld(const std::vector<Vector3>& P, std::vector<int32_t>& Earliest) {
  const float Tol = ComponentWeldTolerance;
  struct CellHash {
    size_t operator()(const std::array<int64_t, 3>& C) const {
      return size_t(C[0] * 73856093 ^ C[1] * 19349663 ^ C[2] * 83492791);
    }
  };
  std::unordered_map<std::array<int64_t, 3>, std::vector<int32_t>, CellHash> Cells;
  Cells.reserve(P.size());
  auto CellOf = [&](const Vector3& V) {
    return std::array<int64_t, 3>{int64_t(std::floor(V.x / Tol)), int64_t(std::floor(V.y / Tol)),
                                  int64_t(std::floor(V.z / Tol))};
  };
  for (int32_t i = 0; i < int32_t(P.size()); ++i) Cells[CellOf(P[size_t(i)])].push_back(i);
  Earliest.assign(P.size(), -1);
  for (int32_t i = 0; i < int32_t(P.size()); ++i) {
    const auto C = CellOf(P[size_t(i)]);
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dz = -1; dz <= 1; ++dz) {
          const auto Found = Cells.find({C[0] + dx, C[1] + dy, C[2] + dz});
          if (Found == Cells.end()) continue;
          for (int32_t j : Found->second) {
            if (j >= i) continue;
            const Vector3& A = P[size_t(i)];
            const Vector3& B = P[size_t(j)];
            if (std::fabs(A.x - B.x) <= Tol && std::fabs(A.y - B.y) <= Tol && std::fabs(A.z - B.z) <= Tol &&
                (Earliest[size_t(i)] < 0 || j < Earliest[size_t(i)])) {
              Earliest[size_t(i)] = j;
            }
          }
        }
  }
}

void BM_AdapterWeldGridBaseline(benchmark::State& State) {
  AdapterFixture& F = Fixture();
  std::vector<int32_t> Earliest;
  DynArray<int32_t> Weld;
  FindCoincidentRenderVertices(F.Positions.data(), int32_t(F.Positions.size()), Weld);
  GridWeld(F.Positions, Earliest);
  for (size_t i = 0; i < Earliest.size(); ++i) {
    if (Earliest[i] != Weld[int32_t(i)]) {
      State.SkipWithError("the grid and the weld found different pairs");
      return;
    }
  }
  for (auto _ : State) {
    GridWeld(F.Positions, Earliest);
    benchmark::DoNotOptimize(Earliest.data());
  }
}
BENCHMARK(BM_AdapterWeldGridBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
