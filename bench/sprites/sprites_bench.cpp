#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/math/vector_math.h"
#include "host/curve.h"
#include "sprites/sprite_assets.h"
#include "sprites/sprite_vertex_buffers.h"
#include "sprites/tile_mesh.h"

namespace {

constexpr int32_t MapSide = 256;
constexpr int64_t TileBytes = 6 * int64_t(sizeof(SpriteVertex));

struct TileMeshFixture {
  TileMap* Map = nullptr;
  TileMeshFixture() {
    TileSet* Set = ConstructObject<TileSet>(nullptr);
    Texture2D* Texture = ConstructObject<Texture2D>(Set);
    Texture->SizeX = Texture->SizeY = 512;
    Set->Texture = Texture;
    Map = ConstructObject<TileMap>(nullptr);
    Map->MapWidth = Map->MapHeight = MapSide;
    TileLayer* Layer = ConstructObject<TileLayer>(Map);
    Layer->Resize(MapSide, MapSide);
    std::mt19937 Random(7);
    for (TileCell& Cell : Layer->Cells) {
      Cell.CellTileSet = Set;
      Cell.TileIndexAndFlags = int32_t(Random() % 256) | int32_t(Random() & 0xE0000000u);
    }
    Map->Layers.Add(Layer);
  }
};

void TileMeshBuild(benchmark::State& State) {
  static TileMeshFixture Fixture;
  DynArray<SpriteMeshSection> Sections;
  DynArray<SpriteVertex> Vertices;
  for (auto _ : State) {
    Sections.Reset();
    BuildTileMeshBuffers(Fixture.Map, TileMeshSettings(), Sections, Vertices);
    benchmark::DoNotOptimize(Vertices.GetData());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * TileBytes * MapSide * MapSide);
}
BENCHMARK(TileMeshBuild)->Name("TileMesh/Build")->Unit(benchmark::kMillisecond);

void TileMeshWriteBaseline(benchmark::State& State) {
  std::vector<uint8_t> Bytes(size_t(TileBytes) * MapSide * MapSide);
  uint8_t Fill = 0;
  for (auto _ : State) {
    std::memset(Bytes.data(), Fill++, Bytes.size());
    benchmark::DoNotOptimize(Bytes.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * int64_t(Bytes.size()));
}
BENCHMARK(TileMeshWriteBaseline)->Name("TileMesh/WriteBaseline")->Unit(benchmark::kMillisecond);

VectorKeyCurve MakeCurve() {
  VectorKeyCurve Curve;
  std::mt19937 Random(11);
  std::uniform_real_distribution<float> Value(-100.0f, 100.0f);
  for (int32_t I = 0; I < 1000; ++I)
    Curve.Keys.Add({float(I), {Value(Random), Value(Random), Value(Random)}, {1, 0, 0}, {0, 1, 0}, 3});
  return Curve;
}

std::vector<float> MakeInputs() {
  std::vector<float> Inputs(4096);
  std::mt19937 Random(13);
  std::uniform_real_distribution<float> Input(0.0f, 999.0f);
  for (float& I : Inputs) I = Input(Random);
  return Inputs;
}

void CurveBinarySearch(benchmark::State& State) {
  const VectorKeyCurve Curve = MakeCurve();
  const std::vector<float> Inputs = MakeInputs();
  Vector3 Out;
  for (auto _ : State)
    for (float Input : Inputs) benchmark::DoNotOptimize(EvaluateVectorKeyCurve(Curve, Out, Input, nullptr));
  State.SetItemsProcessed(State.iterations() * int64_t(Inputs.size()));
}
BENCHMARK(CurveBinarySearch)->Name("Curve/BinarySearch");

// The same evaluation with the segment found by scanning the keys in order.
Vector3 EvaluateByScan(const VectorKeyCurve& Curve, float Input) {
  const int32_t Count = Curve.Keys.GetCount();
  int32_t Index = 0;
  while (Index + 1 < Count && !(Input < Curve.Keys[Index + 1].Input)) ++Index;
  const VectorCurveKey& K0 = Curve.Keys[Index];
  if (Index + 1 >= Count) return K0.Value;
  const VectorCurveKey& K1 = Curve.Keys[Index + 1];
  const float D = K1.Input - K0.Input, S = (Input - K0.Input) / D;
  const float S2 = S * S, S3 = S2 * S;
  return K0.Value * (2 * S3 - 3 * S2 + 1) + K0.OutTangent * (D * (S3 - 2 * S2 + S)) + K1.Value * (3 * S2 - 2 * S3) +
         K1.InTangent * (D * (S3 - S2));
}

void CurveLinearScan(benchmark::State& State) {
  const VectorKeyCurve Curve = MakeCurve();
  const std::vector<float> Inputs = MakeInputs();
  for (auto _ : State)
    for (float Input : Inputs) benchmark::DoNotOptimize(EvaluateByScan(Curve, Input));
  State.SetItemsProcessed(State.iterations() * int64_t(Inputs.size()));
}
BENCHMARK(CurveLinearScan)->Name("Curve/LinearScan");

constexpr int32_t UploadVertices = 100000;
// Bytes an upload writes per vertex: the four streams and the index.
constexpr int64_t UploadBytesPerVertex = 12 + 8 + 8 + 4 + 4;

DynArray<SpriteVertex> MakeUploadVertices() {
  DynArray<SpriteVertex> Vertices;
  Vertices.AddZeroed(UploadVertices);
  for (int32_t I = 0; I < UploadVertices; ++I) Vertices[I].Position = {float(I), 0.0f, float(I & 255)};
  return Vertices;
}

// Same count every time: the buffers are rewritten in place. The CPU copy
// that waits for the upload is made outside the timed part.
void VertexBufferUpload(benchmark::State& State) {
  const DynArray<SpriteVertex> Source = MakeUploadVertices();
  SpriteVertexBuffers Buffers;
  Buffers.PendingVertices = Source;
  Buffers.Upload();
  for (auto _ : State) {
    State.PauseTiming();
    Buffers.PendingVertices = Source;
    State.ResumeTiming();
    Buffers.Upload();
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * UploadBytesPerVertex * UploadVertices);
}
BENCHMARK(VertexBufferUpload)->Name("VertexBuffers/Upload")->Unit(benchmark::kMicrosecond);

void VertexBufferCopyBaseline(benchmark::State& State) {
  std::vector<uint8_t> Source(size_t(UploadBytesPerVertex) * UploadVertices, 1);
  std::vector<uint8_t> Target(Source.size());
  for (auto _ : State) {
    std::memcpy(Target.data(), Source.data(), Source.size());
    benchmark::DoNotOptimize(Target.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * int64_t(Source.size()));
}
BENCHMARK(VertexBufferCopyBaseline)->Name("VertexBuffers/CopyBaseline")->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
