// The derived data of an editable mesh, each against a baseline in the
// same run:
// - volume and segment queries of the polygon octree on a 316 x 316 quad
//   grid (99,856 polygons) against a box test of every polygon;
// - the incremental octree upkeep after 1% of the vertices moved against a
//   full rebuild;
// - the subdivision preview of a 100 x 100 quad cage at levels 1 to 3
//   against the library's stencil path (stencils built once, then applied
//   to the cage positions for the last level's vertices); the preview's
//   counters give its time per stage in milliseconds; the tangent share
//   against a plain per-triangle tangent pass over the same refined quads;
// the context names the processor level the run had.
#include <benchmark/benchmark.h>
#include <opensubdiv/far/stencilTable.h>
#include <opensubdiv/far/stencilTableFactory.h>
#include <opensubdiv/far/topologyDescriptor.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/mesh/processor_level_context.h"
#include "core/math/plane_box.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/editable_mesh_settings.h"
#include "mesh/editable/polygon_octree.h"

namespace {

// A Columns x Columns grid of unit quads built straight into the tables.
EditableMesh* MakeGrid(int32_t Columns, const char16_t* Name) {
  EditableMesh* M = ConstructObject<EditableMesh>(nullptr, Name);
  MeshElementTables& T = *M->ElementTables;
  StandardMeshAttributes::Register(MeshAttributeRegistrar{&T});
  const int32_t Group = T.AddPolygonGroupRecord(PolygonGroupRecord());
  T.PolygonGroupAttributes.SetElementCountAtLeast(Group);
  const int32_t Side = Columns + 1;
  T.VertexAttributes.SetElementCountAtLeast(Side * Side - 1);
  for (int32_t y = 0; y < Side; ++y)
    for (int32_t x = 0; x < Side; ++x) {
      const int32_t V = T.AddVertexRecord(VertexRecord());
      T.VertexAttributes.Find<Vector3>(VertexAttribute::Position())->GetChannel(0)[V] = {float(x), float(y),
                                                                                         float((x * 7 + y * 3) % 5) * 0.1f};
      T.LinkVertexInstanceToVertex(T.AddVertexInstanceRecord(VertexInstanceRecord()), V);
    }
  for (int32_t y = 0; y < Columns; ++y)
    for (int32_t x = 0; x < Columns; ++x) {
      const int32_t Corners[4] = {y * Side + x, y * Side + x + 1, (y + 1) * Side + x + 1, (y + 1) * Side + x};
      T.CreatePolygonFromIds(T.AddPolygonRecord(PolygonRecord()), Group, Corners, 4, nullptr);
    }
  return M;
}

constexpr int32_t QueryColumns = 316;

EditableMesh& QueryGrid() {
  static EditableMesh* Mesh = [] {
    SpatialIndexFixedBoundsSetting.GetEntry()->SetInt(0, SetByCode);
    EditableMesh* M = MakeGrid(QueryColumns, u"BenchQueryGrid");
    M->SetSpatialIndexEnabled(true);
    return M;
  }();
  return *Mesh;
}

// A 32 x 32 region (about 1% of the polygons).
DynArray<Plane> RegionPlanes() {
  return {{1, 0, 0, 100}, {-1, 0, 0, -132}, {0, 1, 0, 100}, {0, -1, 0, -132}, {0, 0, 1, -1}, {0, 0, -1, -1}};
}

void FindInVolume(benchmark::State& State) {
  EditableMesh& Mesh = QueryGrid();
  const DynArray<Plane> Planes = RegionPlanes();
  MeshIdList Out;
  for (auto _ : State) {
    Mesh.FindPolygonsInVolume(Planes, Out);
    benchmark::DoNotOptimize(Out.GetData());
  }
  State.counters["candidates"] = double(Out.GetCount());
}
BENCHMARK(FindInVolume)->Unit(benchmark::kMicrosecond);

// Baseline: every polygon's box against the planes.
template <typename Test>
int32_t BruteForceBoxes(EditableMesh& Mesh, MeshIdList& Out, Test&& Accepts) {
  Out.Empty(Out.GetCapacity());
  const MeshElementTables& T = *Mesh.ElementTables;
  const Vector3* Positions = T.GetPositions();
  for (auto It = T.Polygons.begin(); It != std::default_sentinel; ++It) {
    Vector3 Min{3e38f, 3e38f, 3e38f}, Max{-3e38f, -3e38f, -3e38f};
    for (const int32_t Instance : (*It).PerimeterVertexInstanceIds) {
      const Vector3 P = Positions[T.VertexInstances[Instance].VertexId];
      Min = {std::min(Min.x, P.x), std::min(Min.y, P.y), std::min(Min.z, P.z)};
      Max = {std::max(Max.x, P.x), std::max(Max.y, P.y), std::max(Max.z, P.z)};
    }
    if (Accepts(Min, Max)) Out.Add(It.GetIndex());
  }
  return Out.GetCount();
}

void FindInVolumeBruteForce(benchmark::State& State) {
  EditableMesh& Mesh = QueryGrid();
  const DynArray<Plane> Planes = RegionPlanes();
  MeshIdList Out;
  for (auto _ : State) {
    BruteForceBoxes(Mesh, Out, [&](const Vector3& Min, const Vector3& Max) {
      for (const Plane& P : Planes)
        if (ClassifyBoxAgainstPlane(Min, Max, P) < 0) return false;
      return true;
    });
    benchmark::DoNotOptimize(Out.GetData());
  }
  State.counters["hits"] = double(Out.GetCount());
}
BENCHMARK(FindInVolumeBruteForce)->Unit(benchmark::kMicrosecond);

// A diagonal segment over a 32 x 32 region, just above the grid's slope.
const Vector3 SegmentStart{100.5f, 100.25f, -1}, SegmentEnd{132.5f, 132.25f, 1};

void FindAlongSegment(benchmark::State& State) {
  EditableMesh& Mesh = QueryGrid();
  MeshIdList Out;
  for (auto _ : State) {
    Mesh.FindPolygonsAlongSegment(SegmentStart, SegmentEnd, Out);
    benchmark::DoNotOptimize(Out.GetData());
  }
  State.counters["candidates"] = double(Out.GetCount());
}
BENCHMARK(FindAlongSegment)->Unit(benchmark::kMicrosecond);

void FindAlongSegmentBruteForce(benchmark::State& State) {
  EditableMesh& Mesh = QueryGrid();
  const OctreeSegment Segment = OctreeSegment::Make(SegmentStart, SegmentEnd);
  MeshIdList Out;
  for (auto _ : State) {
    BruteForceBoxes(Mesh, Out, [&](const Vector3& Min, const Vector3& Max) {
      return SegmentIntersectsBox({Min, Max}, Segment.Start, Segment.End, Segment.Direction, Segment.InverseDirection);
    });
    benchmark::DoNotOptimize(Out.GetData());
  }
  State.counters["hits"] = double(Out.GetCount());
}
BENCHMARK(FindAlongSegmentBruteForce)->Unit(benchmark::kMicrosecond);

// The upkeep after a final modification that moved every 100th vertex, and
// the full rebuild.
void UpdateAfterMovingOnePercent(benchmark::State& State) {
  EditableMesh& Mesh = QueryGrid();
  DynArray<VertexMove> Up, Down;
  for (int32_t V = 0; V < Mesh.ElementTables->Vertices.GetSlotCount(); V += 100) {
    const Vector3 P = Mesh.ElementTables->GetPosition(V);
    Up.Add({V, {P.x, P.y, P.z + 0.25f}});
    Down.Add({V, P});
  }
  bool Raise = true;
  for (auto _ : State) {
    Mesh.StartModification(MeshModificationKind::Final, false);
    Mesh.MoveVertices(Raise ? Up : Down);
    Raise = !Raise;
    // Only the spatial upkeep is timed.
    const auto Start = std::chrono::steady_clock::now();
    Mesh.UpdateSpatialIndex();
    State.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    Mesh.EndModification(false);
  }
  State.counters["moved"] = double(Up.GetCount());
}
BENCHMARK(UpdateAfterMovingOnePercent)->UseManualTime()->Unit(benchmark::kMicrosecond);

void RebuildWholeIndex(benchmark::State& State) {
  EditableMesh& Mesh = QueryGrid();
  for (auto _ : State) Mesh.RebuildSpatialIndex();
}
BENCHMARK(RebuildWholeIndex)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// The subdivision preview of a 100 x 100 cage

EditableMesh& PreviewCage(int32_t Level) {
  static EditableMesh* Mesh = MakeGrid(100, u"BenchPreviewCage");
  if (Mesh->GetSubdivisionLevel() != Level) {
    Mesh->SetSubdivisionLevel(Level);
    Mesh->BuildSubdivisionTopology();
  }
  return *Mesh;
}

// The rebuild's time per stage, from the stage observer.
struct StageClock {
  static inline std::chrono::steady_clock::time_point Mark;
  static inline double Seconds[SubdivisionStageCount] = {};
  static void Start() { Mark = std::chrono::steady_clock::now(); }
  static void End(SubdivisionStage Stage) {
    const auto Now = std::chrono::steady_clock::now();
    Seconds[int32_t(Stage)] += std::chrono::duration<double>(Now - Mark).count();
    Mark = Now;
  }
};

// The rebuild, with its split: "refinement" and "limit" are the library's
// vertex refinement and limit evaluation (with our buffers), "ref+limit"
// their sum, the figure set against the stencil baseline.
void PreviewRebuild(benchmark::State& State) {
  EditableMesh& Mesh = PreviewCage(int32_t(State.range(0)));
  for (double& S : StageClock::Seconds) S = 0;
  const SubdivisionStageObserver Previous = SetSubdivisionStageObserver(&StageClock::End);
  for (auto _ : State) {
    StageClock::Start();
    Mesh.RebuildSubdivisionPreview();
  }
  SetSubdivisionStageObserver(Previous);
  int32_t Quads = 0;
  for (const auto& Group : Mesh.GetSubdivisionOutput().GroupQuads) Quads += Group.GetCount();
  State.counters["quads"] = double(Quads);
  const char* const Names[SubdivisionStageCount] = {"outputs",  "refinement", "limit",  "face-varying",
                                                    "corners", "tangents",   "edges"};
  for (int32_t Stage = 0; Stage < SubdivisionStageCount; ++Stage)
    State.counters[Names[Stage]] = benchmark::Counter(StageClock::Seconds[Stage] * 1e3, benchmark::Counter::kAvgIterations);
  State.counters["ref+limit"] = benchmark::Counter(
      (StageClock::Seconds[int32_t(SubdivisionStage::Refinement)] + StageClock::Seconds[int32_t(SubdivisionStage::Limit)]) *
          1e3,
      benchmark::Counter::kAvgIterations);
}
BENCHMARK(PreviewRebuild)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

struct StencilPoint {
  float v[3];
  void Clear(void* = nullptr) { v[0] = v[1] = v[2] = 0; }
  void AddWithWeight(const StencilPoint& S, float W) {
    for (int I = 0; I < 3; ++I) v[I] += W * S.v[I];
  }
};

// The 100 x 100 cage refined uniformly to Level by the library alone.
std::unique_ptr<OpenSubdiv::Far::TopologyRefiner> RefinedCage(int32_t Level) {
  namespace Far = OpenSubdiv::Far;
  std::vector<int32_t> Counts, Indices;
  const int32_t Side = 101;
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      Counts.push_back(4);
      for (int32_t V : {y * Side + x, y * Side + x + 1, (y + 1) * Side + x + 1, (y + 1) * Side + x}) Indices.push_back(V);
    }
  Far::TopologyDescriptor D;
  D.numVertices = Side * Side;
  D.numFaces = int32_t(Counts.size());
  D.numVertsPerFace = Counts.data();
  D.vertIndicesPerFace = Indices.data();
  D.isLeftHanded = true;
  OpenSubdiv::Sdc::Options O;
  O.SetVtxBoundaryInterpolation(OpenSubdiv::Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
  std::unique_ptr<Far::TopologyRefiner> R(Far::TopologyRefinerFactory<Far::TopologyDescriptor>::Create(
      D, Far::TopologyRefinerFactory<Far::TopologyDescriptor>::Options(OpenSubdiv::Sdc::SCHEME_CATMARK, O)));
  R->RefineUniform(Far::TopologyRefiner::UniformOptions(Level));
  return R;
}

// Baseline: the same cage refined by precomputed stencils.
void StencilRefinement(benchmark::State& State) {
  namespace Far = OpenSubdiv::Far;
  const int32_t Level = int32_t(State.range(0));
  const int32_t Side = 101;
  const std::unique_ptr<Far::TopologyRefiner> R = RefinedCage(Level);
  Far::StencilTableFactory::Options SO;
  SO.generateIntermediateLevels = false;
  std::unique_ptr<const Far::StencilTable> Stencils(Far::StencilTableFactory::Create(*R, SO));
  std::vector<StencilPoint> Cage(size_t(Side * Side));
  for (int32_t V = 0; V < Side * Side; ++V) Cage[size_t(V)] = {{float(V % Side), float(V / Side), 0}};
  std::vector<StencilPoint> Out(size_t(Stencils->GetNumStencils()));
  for (auto _ : State) {
    Stencils->UpdateValues(Cage.data(), Out.data());
    benchmark::DoNotOptimize(Out.data());
  }
  State.counters["vertices"] = double(Out.size());
}
BENCHMARK(StencilRefinement)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

// Baseline for the tangent share: a plain per-triangle pass over the last
// level's quads (each split into two triangles), the texture coordinate
// taken from x and y, each triangle's tangent added to its three vertices,
// then every vertex's sum normalised.
void PlainTriangleTangents(benchmark::State& State) {
  namespace Far = OpenSubdiv::Far;
  const int32_t Level = int32_t(State.range(0));
  const std::unique_ptr<Far::TopologyRefiner> R = RefinedCage(Level);
  const Far::TopologyLevel& Last = R->GetLevel(Level);
  std::vector<int32_t> Quads;
  for (int32_t F = 0; F < Last.GetNumFaces(); ++F)
    for (int32_t V : Last.GetFaceVertices(F)) Quads.push_back(V);
  // Positions of a refined grid: the vertices spread over the cage's square.
  std::vector<Vector3> Positions(size_t(Last.GetNumVertices()));
  for (size_t V = 0; V < Positions.size(); ++V)
    Positions[V] = {float(V % 997) * 0.1f, float(V / 997) * 0.1f, float(V % 13) * 0.01f};
  std::vector<Vector3> Tangents(Positions.size());
  for (auto _ : State) {
    std::fill(Tangents.begin(), Tangents.end(), Vector3{0, 0, 0});
    for (size_t Q = 0; Q < Quads.size(); Q += 4) {
      const int32_t Tri[2][3] = {{Quads[Q], Quads[Q + 1], Quads[Q + 2]}, {Quads[Q], Quads[Q + 2], Quads[Q + 3]}};
      for (const auto& T : Tri) {
        const Vector3& P0 = Positions[size_t(T[0])];
        const Vector3& P1 = Positions[size_t(T[1])];
        const Vector3& P2 = Positions[size_t(T[2])];
        const float S1 = P1.x - P0.x, T1 = P1.y - P0.y, S2 = P2.x - P0.x, T2 = P2.y - P0.y;
        const float Det = S1 * T2 - S2 * T1;
        if (Det == 0.0f) continue;
        const float Inv = 1.0f / Det;
        const Vector3 E1{P1.x - P0.x, P1.y - P0.y, P1.z - P0.z}, E2{P2.x - P0.x, P2.y - P0.y, P2.z - P0.z};
        const Vector3 Tangent{(E1.x * T2 - E2.x * T1) * Inv, (E1.y * T2 - E2.y * T1) * Inv, (E1.z * T2 - E2.z * T1) * Inv};
        for (int32_t K = 0; K < 3; ++K) {
          Vector3& Sum = Tangents[size_t(T[K])];
          Sum = {Sum.x + Tangent.x, Sum.y + Tangent.y, Sum.z + Tangent.z};
        }
      }
    }
    for (Vector3& T : Tangents) {
      const float L = std::sqrt(T.x * T.x + T.y * T.y + T.z * T.z);
      if (L > 0.0f) T = {T.x / L, T.y / L, T.z / L};
    }
    benchmark::DoNotOptimize(Tangents.data());
  }
  State.counters["quads"] = double(Quads.size() / 4);
}
BENCHMARK(PlainTriangleTangents)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunMeshBenchmarks(argc, argv); }
