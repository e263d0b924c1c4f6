// Extruding, insetting and tessellating the 10,000 quads of a 100 x 100
// grid, beside the same mesh's primitive edits alone: deleting its 10,000
// polygons and creating them again from their own corners (one
// DeletePolygons and one CreatePolygons call, as a rebuild does). Each
// operation runs with recording on inside a modification; only the
// operation is timed, not the end of the modification (welding,
// triangulation, bases) nor the undo that restores the grid afterwards.
// Every operation's benchmark also times the primitive baseline in the same
// run and reports the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_modelling_support.h"

namespace {

constexpr int32_t GridSize = 100;
constexpr int32_t Side = GridSize + 1;

// The grid, built through the edits with recording off; texture
// coordinates follow the positions, so shared corners weld to one instance
// per vertex.
EditableMesh& Grid() {
  static EditableMesh* Mesh = [] {
    EditableMesh* M = ConstructObject<EditableMesh>(nullptr, u"BenchModellingGrid");
    StandardMeshAttributes::Register(MeshAttributeRegistrar{M->ElementTables});
    M->StartModification(MeshModificationKind::Final, true);
    MeshIdList Ids, NewEdges;
    DynArray<PolygonGroupDescription> Groups;
    Groups.AddDefaulted(1);
    M->CreatePolygonGroups(Groups, Ids);
    const int32_t Group = Ids[0];
    DynArray<VertexDescription> Vertices;
    for (int32_t y = 0; y < Side; ++y)
      for (int32_t x = 0; x < Side; ++x) Vertices.Emplace().Values.Add(MakePositionValue({float(x), float(y), 0}));
    M->CreateVertices(Vertices, Ids);
    DynArray<PolygonDescription> Quads;
    for (int32_t y = 0; y < GridSize; ++y)
      for (int32_t x = 0; x < GridSize; ++x) {
        PolygonDescription& Quad = Quads.Emplace();
        Quad.Group = Group;
        for (int32_t Corner : {y * Side + x, y * Side + x + 1, (y + 1) * Side + x + 1, (y + 1) * Side + x}) {
          PolygonCornerDescription& C = Quad.Corners.Emplace();
          C.Vertex = Corner;
          MeshAttributeValue& Uv = C.Values.Emplace();
          Uv.Name = VertexInstanceAttribute::TextureCoordinate();
          Uv.Tag = MeshValueTag(MeshValueType::Vector2);
          Uv.Vector2Value = {float(Corner % Side), float(Corner / Side)};
        }
      }
    M->CreatePolygons(Quads, Ids, NewEdges);
    M->EndModification(false);
    M->RecordingEnabled = true;
    return M;
  }();
  return *Mesh;
}

MeshIdList& GridPolygons() {
  static MeshIdList Polygons = [] {
    MeshIdList Out;
    for (auto It = Grid().ElementTables->Polygons.begin(); It != std::default_sentinel; ++It) Out.Add(It.GetIndex());
    return Out;
  }();
  return Polygons;
}

// Runs Edit inside a modification, times it alone, ends the modification
// and undoes it (untimed); returns the edit's seconds.
double TimedEdit(const std::function<void(EditableMesh&)>& Edit) {
  EditableMesh& Mesh = Grid();
  Mesh.StartModification(MeshModificationKind::Final, true);
  const auto Start = std::chrono::steady_clock::now();
  Edit(Mesh);
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  Mesh.EndModification(false);
  Mesh.TakeRecordedChanges()->Apply(Mesh);
  Mesh.TakeRecordedChanges();
  return Seconds;
}

// The primitive edits alone: every polygon deleted and created again from
// its own corner instances.
void RebuildWithPrimitives(EditableMesh& Mesh) {
  static DynArray<PolygonDescription> Descriptions;
  static MeshIdList Created, NewEdges;
  const MeshElementTables& T = *Mesh.ElementTables;
  Descriptions.Reset();
  for (int32_t Polygon : GridPolygons()) {
    PolygonDescription& D = Descriptions.Emplace();
    D.Group = T.Polygons[Polygon].PolygonGroupId;
    for (int32_t Instance : T.Polygons[Polygon].PerimeterVertexInstanceIds) D.Corners.Emplace().VertexInstance = Instance;
  }
  Mesh.DeletePolygons(GridPolygons(), false, false, false, false);
  Mesh.CreatePolygons(Descriptions, Created, NewEdges);
}

void RunAgainstBaseline(benchmark::State& State, const std::function<void(EditableMesh&)>& Edit) {
  double Operation = 0, Baseline = 0;
  for (auto _ : State) {
    const double Seconds = TimedEdit(Edit);
    State.SetIterationTime(Seconds);
    Operation += Seconds;
    Baseline += TimedEdit(RebuildWithPrimitives);
  }
  State.counters["baseline_ms"] = benchmark::Counter(Baseline * 1e3 / double(State.iterations()));
  State.counters["ratio"] = benchmark::Counter(Operation / Baseline);
  State.counters["quads"] = double(GridPolygons().GetCount());
}

void PrimitiveRebuild(benchmark::State& State) {
  for (auto _ : State) State.SetIterationTime(TimedEdit(RebuildWithPrimitives));
  State.counters["quads"] = double(GridPolygons().GetCount());
}
BENCHMARK(PrimitiveRebuild)->UseManualTime()->Unit(benchmark::kMillisecond);

void ExtrudeKeptTogether(benchmark::State& State) {
  RunAgainstBaseline(State, [](EditableMesh& Mesh) {
    static MeshIdList Caps;
    Mesh.ExtrudePolygons(GridPolygons(), 0.5f, true, Caps);
  });
}
BENCHMARK(ExtrudeKeptTogether)->UseManualTime()->Unit(benchmark::kMillisecond);

void ExtrudeApart(benchmark::State& State) {
  RunAgainstBaseline(State, [](EditableMesh& Mesh) {
    static MeshIdList Caps;
    Mesh.ExtrudePolygons(GridPolygons(), 0.5f, false, Caps);
  });
}
BENCHMARK(ExtrudeApart)->UseManualTime()->Unit(benchmark::kMillisecond);

void Inset(benchmark::State& State) {
  RunAgainstBaseline(State, [](EditableMesh& Mesh) {
    static MeshIdList Inner, Sides;
    Mesh.InsetPolygons(GridPolygons(), 0.0f, 0.25f, InsetMode::InnerAndSides, Inner, Sides);
  });
}
BENCHMARK(Inset)->UseManualTime()->Unit(benchmark::kMillisecond);

void Tessellate(benchmark::State& State) {
  RunAgainstBaseline(State, [](EditableMesh& Mesh) {
    static MeshIdList Made;
    Mesh.TessellatePolygons(GridPolygons(), false, Made);
  });
}
BENCHMARK(Tessellate)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
