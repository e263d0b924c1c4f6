/*
 * Times the main costs of drawing sprites: building a tile map's mesh, evaluating a key curve,
 * uploading vertices, submitting many sprites for a frame and rebuilding a spline terrain. Most of
 * these run beside a simpler loop or a plain memory copy that does comparable work, and the tile,
 * curve and upload groups report bytes or items so that their rates can be set side by side.
 * Fixtures are built before the timed loops, and random data comes from fixed seeds so that runs
 * see the same input. The drawing and terrain benchmarks check after the loop that something was
 * really produced, and report an error otherwise.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/math/transform_math.h"
#include "core/math/vector_math.h"
#include "host/curves/curve.h"
#include "host/render/material.h"
#include "host/render/render_device.h"
#include "host/render/render_frame.h"
#include "host/render/scene_drawing.h"
#include "host/render/texture.h"
#include "host/world/world.h"
#include "sprites/sprite_assets.h"
#include "sprites/sprite_components.h"
#include "sprites/sprite_module.h"
#include "sprites/sprite_render_proxies.h"
#include "sprites/sprite_vertex_buffers.h"
#include "sprites/tile_mesh.h"

namespace {

constexpr int32_t MapSide = 256;
// Two triangles, thus six vertices, per cell. The fixture's 256 by 256 cells make 65,536 quads or
// 393,216 vertices, the amount both tile benchmarks count as processed.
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
      // Each cell gets the tile set, so none is left empty and the byte count above holds. The low
      // byte picks a tile from 0 to 255 and the top three bits are set at random.
      Cell.CellTileSet = Set;
      Cell.TileIndexAndFlags = int32_t(Random() % 256) | int32_t(Random() & 0xE0000000u);
    }
    Map->Layers.Add(Layer);
  }
};

void TileMeshBuild(benchmark::State& State) {
  // Static because the benchmark library may call this function several times while it looks for
  // an iteration count; the map is then built just once.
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
    // The fill value moves on with each pass, wrapping from 255 to 0, so a pass does not store the
    // same bytes as the one before.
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
  // Keys sit at inputs 0 to 999 in rising order, one apart. Both ways of finding a segment need
  // that order.
  for (int32_t I = 0; I < 1000; ++I)
    Curve.Keys.Add({float(I), {Value(Random), Value(Random), Value(Random)}, {1, 0, 0}, {0, 1, 0}, 3});
  return Curve;
}

std::vector<float> MakeInputs() {
  std::vector<float> Inputs(4096);
  std::mt19937 Random(13);
  // Inputs are spread over the whole span of the keys and come in random order. The scan then
  // steps over about 500 keys on average, where halving 1000 keys takes about 10 steps.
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
  // Moves on while the next key lies at or below Input, so an input equal to a key starts that
  // key's segment: both 2.0 and 2.5 give index 2. The curve must hold at least one key, since the
  // key at Index is read without a check.
  int32_t Index = 0;
  while (Index + 1 < Count && !(Input < Curve.Keys[Index + 1].Input)) ++Index;
  const VectorCurveKey& K0 = Curve.Keys[Index];
  // At the last key there is no segment to blend over, and reading the next key would run past the
  // array.
  if (Index + 1 >= Count) return K0.Value;
  const VectorCurveKey& K1 = Curve.Keys[Index + 1];
  const float D = K1.Input - K0.Input, S = (Input - K0.Input) / D;
  const float S2 = S * S, S3 = S2 * S;
  // Cubic Hermite blend. Halfway, at S = 0.5, both values weigh 0.5 and the tangents 0.125 and
  // -0.125. The tangents are slopes per unit of input, so they are scaled by the segment length D.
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
  // An upload before the loop makes the first creation of the buffers fall outside the
  // measurement.
  Buffers.Upload();
  for (auto _ : State) {
    State.PauseTiming();
    Buffers.PendingVertices = Source;
    State.ResumeTiming();
    Buffers.Upload();
    benchmark::ClobberMemory();
  }
  // 36 bytes for each of 100,000 vertices, so 3.6 MB per pass; the two copy baselines move the
  // same amount.
  State.SetBytesProcessed(State.iterations() * UploadBytesPerVertex * UploadVertices);
}
BENCHMARK(VertexBufferUpload)->Name("VertexBuffers/Upload")->Unit(benchmark::kMicrosecond);

// memcpy of the bytes an upload writes. Before each timed copy the same
// untimed refill as in VertexBufferUpload runs (8.8 MB of vertices copied)
// and the bytes to copy are written anew, as the upload's vertices are, so
// both timed parts start from like cache contents.
void VertexBufferCopyBaseline(benchmark::State& State) {
  const DynArray<SpriteVertex> Source = MakeUploadVertices();
  DynArray<SpriteVertex> Refill;
  std::vector<uint8_t> From(size_t(UploadBytesPerVertex) * UploadVertices, 1);
  std::vector<uint8_t> Target(From.size());
  uint8_t Fill = 0;
  for (auto _ : State) {
    State.PauseTiming();
    Refill = Source;
    // Nothing reads Refill, so without this the compiler could drop the copy and with it the
    // effect on the cache.
    benchmark::DoNotOptimize(Refill.GetData());
    // The upload's vertices were written just before it: so are these bytes.
    std::memset(From.data(), int(++Fill), From.size());
    State.ResumeTiming();
    std::memcpy(Target.data(), From.data(), From.size());
    benchmark::DoNotOptimize(Target.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * int64_t(From.size()));
}
BENCHMARK(VertexBufferCopyBaseline)->Name("VertexBuffers/CopyBaseline")->Unit(benchmark::kMicrosecond);

// The same copy back to back, its bytes staying in the cache: the
// lower bound no upload that reads its vertices fresh can reach.
void VertexBufferCopyHot(benchmark::State& State) {
  std::vector<uint8_t> From(size_t(UploadBytesPerVertex) * UploadVertices, 1);
  std::vector<uint8_t> Target(From.size());
  for (auto _ : State) {
    std::memcpy(Target.data(), From.data(), From.size());
    benchmark::DoNotOptimize(Target.data());
    // Source and target are the same in each pass. Treating memory as changed keeps the compiler
    // from merging the repeated copies into one.
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * int64_t(From.size()));
}
BENCHMARK(VertexBufferCopyHot)->Name("VertexBuffers/CopyHot")->Unit(benchmark::kMicrosecond);


// Per-frame drawing of 10,000 single-sprite proxies (two quads in two
// sections each) into one view, through the mesh builder (the vertices
// copied into per-frame data every frame) or through render batches over
// the proxies' GPU buffers; the collector's frame end is timed with it.
constexpr int32_t DrawnSprites = 10000;

struct DrawingFixture {
  ReflectedObject* Package = nullptr;
  std::vector<SingleSpriteProxy*> Proxies;
  explicit DrawingFixture(bool Batches) {
    Package = ConstructObject(GetModuleRootClass(), nullptr, nullptr);
    Material* First = ConstructObject<Material>(Package);
    Material* Second = ConstructObject<Material>(Package);
    Texture2D* Texture = ConstructObject<Texture2D>(Package);
    Texture->SizeX = Texture->SizeY = 4;
    Texture->Resource = InitializeGpuDevice().CreateTexture2D(4, 4, 1, 1, 1, 0, {});
    Sprite* S = ConstructObject<Sprite>(Package);
    for (int32_t Q = 0; Q < 2; ++Q) {
      const float X = float(Q) * 2.0f;
      // Two triangles for a unit square, the second square shifted by 2. The first spans X 0 to 1
      // and U 0 to 0.25, the second X 2 to 3 and U 0.5 to 0.75.
      const float Corners[6][2] = {{X, 0}, {X + 1, 0}, {X + 1, 1}, {X, 0}, {X + 1, 1}, {X, 1}};
      for (const auto& C : Corners) S->RenderVertices.Add({C[0], C[1], C[0] / 4.0f, C[1]});
    }
    S->BaseTexture = Texture;
    // The second quad's vertices start at index 6, which splits the sprite into one section per
    // material.
    S->SecondaryMaterialStartIndex = 6;
    for (int32_t I = 0; I < DrawnSprites; ++I) {
      auto* C = ConstructObject<SpriteModuleComponentC>(Package);
      C->Sprite = S;
      C->SetMaterial(0, First);
      C->SetMaterial(1, Second);
      C->SetWorldTransform(MakeTransform({0, 0, 0, 1}, {float(I % 100), 0, float(I / 100)}, {1, 1, 1}));
      auto* Proxy = static_cast<SingleSpriteProxy*>(C->CreateRenderProxy());
      // Set or cleared outright, so the path measured does not hang on the proxy's default. This
      // comes before the proxy creates its resources and receives its data, so both steps already
      // see the chosen mode.
      if (Batches)
        Proxy->Flags |= SpriteProxyVertexBufferFlag;
      else
        Proxy->Flags &= ~SpriteProxyVertexBufferFlag;
      Proxy->CreateRenderResources();
      C->SendRenderDataTo(*Proxy);
      Proxies.push_back(Proxy);
    }
  }
  // The fixture owns the proxies it got from CreateRenderProxy. The flush comes after the deletes
  // so that render commands still queued by then are worked off before the next fixture is built.
  ~DrawingFixture() {
    for (SingleSpriteProxy* Proxy : Proxies) delete Proxy;
    FlushRenderCommands();
  }
};

void DrawSpritesPerFrame(benchmark::State& State, bool Batches) {
  DrawingFixture Fixture(Batches);
  SceneView View;
  DynArray<const SceneView*> Views;
  Views.Add(&View);
  RenderBatchCollector Collector;
  int64_t Drawn = 0;
  for (auto _ : State) {
    for (SingleSpriteProxy* Proxy : Fixture.Proxies) Proxy->GetDynamicElements(Views, 1, Collector);
    // Has to be read before EndFrame closes the frame. Adding batches and meshes lets one check
    // serve both paths: 10,000 sprites of two sections must give 20,000.
    Drawn = Collector.GetBatches().GetCount() + Collector.GetMeshes().GetCount();
    Collector.EndFrame();
  }
  if (Drawn != 2 * DrawnSprites) State.SkipWithError("not every section was drawn");
  State.SetItemsProcessed(State.iterations() * DrawnSprites);
}
void DrawWithMeshBuilder(benchmark::State& State) { DrawSpritesPerFrame(State, false); }
void DrawWithBatches(benchmark::State& State) { DrawSpritesPerFrame(State, true); }
BENCHMARK(DrawWithMeshBuilder)->Name("Drawing/MeshBuilder")->Unit(benchmark::kMillisecond);
BENCHMARK(DrawWithBatches)->Name("Drawing/Batches")->Unit(benchmark::kMillisecond);

// A closed, filled terrain with collision on a 100-key spline: a wavy ring
// of radius 2,000 in the sprite plane, one rule with two body widths and
// caps, and a fill sprite.
struct TerrainFixture {
  World* TheWorld = nullptr;
  SpriteModuleComponentD* Terrain = nullptr;
  TerrainFixture();
  ~TerrainFixture() { TheWorld->Destroy(); }
};

TerrainFixture::TerrainFixture() {
  TheWorld = World::Create(nullptr, WorldTypeGame);
  // Makes a quad 10 high and centred on zero: a width of 50 runs from -25 to 25.
  auto MakeTerrainSprite = [&](float Width) {
    Sprite* S = ConstructObject<Sprite>(TheWorld);
    const float H = Width * 0.5f;
    const float Corners[6][2] = {{-H, 0}, {H, 0}, {H, 10}, {-H, 0}, {H, 10}, {-H, 10}};
    for (const auto& C : Corners) S->RenderVertices.Add({C[0], C[1], 0.0f, 0.0f});
    return S;
  };
  Terrain = ConstructObject<SpriteModuleComponentD>(TheWorld);
  auto* Holder = ConstructObject<SpriteModuleComponentE>(TheWorld);
  auto* Rules = ConstructObject<SpriteModuleEntryList>(TheWorld);
  // Drops any rules the new list starts with, so the one added below is the only one.
  Rules->Rules.Empty();
  TerrainRule& Rule = Rules->Rules[Rules->Rules.AddDefaulted()];
  // The full circle of angles, so this one rule covers the ring in every direction.
  Rule.MinAngle = 0;
  Rule.MaxAngle = 360;
  Rule.BodySprites.Add(MakeTerrainSprite(50));
  Rule.BodySprites.Add(MakeTerrainSprite(80));
  Rule.StartCap = MakeTerrainSprite(20);
  Rule.EndCap = MakeTerrainSprite(20);
  Rules->FillSprite = MakeTerrainSprite(64);
  Terrain->TerrainRuleList = Rules;
  Terrain->SplineComponent = Holder;
  Terrain->ClosedLoop = 1;
  Terrain->FillInterior = 1;
  Spline& Path = Holder->Path;
  for (int32_t K = 0; K < 100; ++K) {
    const float Angle = 6.2831853f * float(K) / 100.0f;
    // The wave has seven crests round the ring and keeps the radius between 1850 and 2150. Key 25
    // is at a quarter turn, where the sine is -1, so it lies at X 0 and Z 1850.
    const float Radius = 2000.0f + 150.0f * std::sin(7.0f * Angle);
    VectorCurveKey Key;
    Key.Input = float(K);
    Key.Value = {Radius * std::cos(Angle), 0.0f, Radius * std::sin(Angle)};
    Key.Interpolation = 0;
    Path.PositionCurve.Keys.Add(Key);
  }
  Path.PositionCurve.Looped = 1;
  // The keys are one apart, so a loop length of 1 gives the closing stretch from key 99 back to
  // key 0 the same span as the others.
  Path.PositionCurve.LoopLength = 1.0f;
  Path.StepCount = Terrain->DistanceSamplesPerSegment;
  // Comes last, once the keys, the loop settings and the step count are all in place.
  Path.Update();
}

void TerrainRebuild(benchmark::State& State) {
  TerrainFixture Fixture;
  for (auto _ : State) {
    Fixture.Terrain->Rebuild();
    benchmark::DoNotOptimize(Fixture.Terrain->DrawSections.GetData());
  }
  // Missing sections or missing collision would make the timing meaningless, as part of the work
  // would not have been done.
  if (Fixture.Terrain->DrawSections.IsEmpty() || !Fixture.Terrain->CollisionSetupRef) {
    State.SkipWithError("nothing was built");
  }
  State.SetLabel("baseline: Terrain/CopyOutputBaseline");
}
BENCHMARK(TerrainRebuild)->Name("Terrain/Rebuild100Keys")->Unit(benchmark::kMillisecond);

// The floor of a rebuild: the draw records one rebuild makes, copied into
// reserved std::vectors section by section.
void TerrainCopyOutputBaseline(benchmark::State& State) {
  TerrainFixture Fixture;
  Fixture.Terrain->Rebuild();
  const DynArray<SpriteRecordSection>& Sections = Fixture.Terrain->DrawSections;
  std::vector<std::vector<SpriteDrawRecord>> Copies(size_t(Sections.GetCount()));
  // Room is set aside up front and the sections do not change during the loop, so the timed assign
  // copies records without allocating.
  for (int32_t k = 0; k < Sections.GetCount(); ++k) Copies[size_t(k)].reserve(size_t(Sections[k].Records.GetCount()));
  for (auto _ : State) {
    for (int32_t k = 0; k < Sections.GetCount(); ++k) {
      std::vector<SpriteDrawRecord>& Copy = Copies[size_t(k)];
      Copy.assign(Sections[k].Records.GetData(), Sections[k].Records.GetData() + Sections[k].Records.GetCount());
    }
    benchmark::DoNotOptimize(Copies.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(TerrainCopyOutputBaseline)->Name("Terrain/CopyOutputBaseline")->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
