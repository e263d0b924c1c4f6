// The end of a modification on a 256 x 256 quad grid after 1% of the
// vertices moved, against recomputing every polygon's tangent basis and
// every vertex instance's normal and tangent, measured in the same run.
// The moved vertices form one square patch (an edit of a region) or are
// scattered one by one across the grid (every moved vertex touches its own
// polygons). Only the end of the modification is timed.
#include <benchmark/benchmark.h>

#include <chrono>

#include "mesh/editable/editable_mesh.h"

namespace {

constexpr int32_t GridSize = 256;
constexpr int32_t Side = GridSize + 1;

// One vertex instance per vertex (shared by its polygons), texture
// coordinates equal to the positions, bases computed once.
EditableMesh& Grid() {
  static EditableMesh* Mesh = [] {
    EditableMesh* M = ConstructObject<EditableMesh>(nullptr, u"BenchEditGrid");
    MeshElementTables& T = *M->ElementTables;
    StandardMeshAttributes::Register(MeshAttributeRegistrar{&T});
    const int32_t Group = T.AddPolygonGroupRecord(PolygonGroupRecord());
    T.PolygonGroupAttributes.SetElementCountAtLeast(Group);
    T.Vertices.Reserve(Side * Side);
    T.VertexInstances.Reserve(Side * Side);
    T.Polygons.Reserve(GridSize * GridSize);
    T.VertexAttributes.SetElementCountAtLeast(Side * Side - 1);
    auto& Positions = T.VertexAttributes.Find<Vector3>(VertexAttribute::Position())->GetChannel(0);
    for (int32_t y = 0; y < Side; ++y)
      for (int32_t x = 0; x < Side; ++x) {
        const int32_t V = T.AddVertexRecord(VertexRecord());
        Positions[V] = {float(x), float(y), 0};
        const int32_t I = T.AddVertexInstanceRecord(VertexInstanceRecord());
        T.LinkVertexInstanceToVertex(I, V);
        T.VertexInstanceAttributes.Find<Vector2>(VertexInstanceAttribute::TextureCoordinate())->GetChannel(0)[I] = {
            float(x), float(y)};
      }
    for (int32_t y = 0; y < GridSize; ++y)
      for (int32_t x = 0; x < GridSize; ++x) {
        const int32_t Corners[4] = {y * Side + x, y * Side + x + 1, (y + 1) * Side + x + 1, (y + 1) * Side + x};
        T.CreatePolygonFromIds(T.AddPolygonRecord(PolygonRecord()), Group, Corners, 4, nullptr);
      }
    M->StartModification(MeshModificationKind::Final, false);
    for (auto It = T.Polygons.begin(); It != std::default_sentinel; ++It) M->PendingTangentPolygons.Add(It.GetIndex());
    M->EndModification(false);
    return M;
  }();
  return *Mesh;
}

// 1% of the vertices: a 26 x 26 patch in the middle, or every 99th vertex.
DynArray<int32_t> MovedVertices(bool Patch) {
  DynArray<int32_t> Out;
  if (Patch) {
    for (int32_t y = 115; y < 141; ++y)
      for (int32_t x = 115; x < 141; ++x) Out.Add(y * Side + x);
  } else {
    for (int32_t V = 0; V < Side * Side; V += 99) Out.Add(V);
  }
  return Out;
}

void EndAfterMoving(benchmark::State& State, bool Patch) {
  EditableMesh& Mesh = Grid();
  const DynArray<int32_t> Vertices = MovedVertices(Patch);
  DynArray<VertexMove> Up, Down;
  for (int32_t V : Vertices) {
    const Vector3 P = Mesh.ElementTables->GetPosition(V);
    Up.Add({V, {P.x, P.y, 0.25f}});
    Down.Add({V, {P.x, P.y, 0.0f}});
  }
  bool Raise = true;
  for (auto _ : State) {
    Mesh.StartModification(MeshModificationKind::Final, false);
    Mesh.MoveVertices(Raise ? Up : Down);
    Raise = !Raise;
    const auto Start = std::chrono::steady_clock::now();
    Mesh.EndModification(false);
    State.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
  }
  State.counters["moved"] = double(Vertices.GetCount());
  State.counters["polygons"] = double(Mesh.PendingTangentPolygons.GetCount());
}
void EndModificationPatch(benchmark::State& State) { EndAfterMoving(State, true); }
void EndModificationScattered(benchmark::State& State) { EndAfterMoving(State, false); }
BENCHMARK(EndModificationPatch)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(EndModificationScattered)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Baseline: every polygon's basis and every corner's normal and tangent.
void RecomputeEverything(benchmark::State& State) {
  EditableMesh& Mesh = Grid();
  for (auto _ : State) {
    Mesh.PendingTangentPolygons.Reset();
    for (auto It = Mesh.ElementTables->Polygons.begin(); It != std::default_sentinel; ++It)
      Mesh.PendingTangentPolygons.Add(It.GetIndex());
    const auto Start = std::chrono::steady_clock::now();
    Mesh.RecomputeTangentBases();
    State.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
  }
  State.counters["polygons"] = double(Mesh.PendingTangentPolygons.GetCount());
}
BENCHMARK(RecomputeEverything)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
