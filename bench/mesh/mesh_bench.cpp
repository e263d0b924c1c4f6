// Speed of the mesh core against baselines measured in the same run:
// - the bulk array form read from memory against memcpy of the same bytes;
// - building quad grids of 32 x 32 to 512 x 512 quads (a vertex instance
//   per corner; the size is the case's argument) and a 1,000,000-triangle
//   grid (one instance per vertex), and walking the 256 x 256 grid's and
//   the triangle grid's topology, against the half-edge library's add_face,
//   circulators and find_halfedge (when the library is installed); each
//   build both with its tables (the library's arrays) sized first and
//   without, and ours also through the public creation operations; the
//   context names the processor level the run had; the memory cases report
//   the bytes per element of each table, ours and the library's, the
//   library's both plain and holding the attributes ours holds;
// - triangulating the grid's quads and 10,000 concave 32-corner combs,
//   against a straightforward ear clipper (every remaining corner tested
//   against each candidate ear).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/mesh/processor_level_context.h"
#include "host/io/archive.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_archive_forms.h"

#if __has_include(<OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>)
// Set only where the OpenMesh header is found; the half-edge baselines below compile under it, and
// the rest of the cases run without them.
#define MESH_BENCH_HALF_EDGE 1
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#endif

namespace {

// The grid the walks and the memory cases use; the builds also take the
// sizes of GridSizes.
constexpr int32_t GridSize = 256;
// Doubling from 32 gives five cases: 32, 64, 128, 256 and 512. GridDescriptions relies on these
// being powers of two.
void GridSizes(benchmark::internal::Benchmark* Case) {
  for (int32_t Size = 32; Size <= 512; Size *= 2) Case->Arg(Size);
}

// ---------------------------------------------------------------------------
// Bulk reads

const std::vector<uint8_t>& BulkBytes() {
  // One million vectors are serialized once into memory, and both bulk cases read this same
  // stream. The first call comes before their timed loops, so making it is not measured.
  static const std::vector<uint8_t> Bytes = [] {
    DynArray<Vector3> Values;
    for (int32_t i = 0; i < 1000000; ++i) Values.Add({float(i), float(i) * 0.5f, 1.0f});
    std::vector<uint8_t> Out;
    MemoryWriter Writer(Out);
    SerializeBulk(Writer, Values, BulkFallback::RawBlock);
    return Out;
  }();
  return Bytes;
}

void BulkReadVector3(benchmark::State& State) {
  const std::vector<uint8_t>& Bytes = BulkBytes();
  DynArray<Vector3> Values;
  for (auto _ : State) {
    // A new reader each round starts again at the first byte; Values lives outside the loop and is
    // filled anew.
    MemoryReader Reader(Bytes);
    SerializeBulk(Reader, Values, BulkFallback::RawBlock);
    benchmark::DoNotOptimize(Values.GetData());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Bytes.size()));
}
BENCHMARK(BulkReadVector3);

void BulkReadMemcpyBaseline(benchmark::State& State) {
  const std::vector<uint8_t>& Bytes = BulkBytes();
  std::vector<uint8_t> Target;
  for (auto _ : State) {
    Target.clear();
    Target.resize(Bytes.size() - 8);  // a fresh block each time, as the reader allocates one
    // The copy starts 8 bytes into the stream and takes the rest, so the target is 8 bytes shorter
    // than the source.
    std::memcpy(Target.data(), Bytes.data() + 8, Bytes.size() - 8);
    benchmark::DoNotOptimize(Target.data());
  }
  // Counts the whole stream, as the reader's case does, so the two rates share one denominator;
  // the 8 bytes left out vanish against a million vectors.
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Bytes.size()));
}
BENCHMARK(BulkReadMemcpyBaseline);

// ---------------------------------------------------------------------------
// Grid building and queries

struct Grid {
  MeshElementTables Tables;
  std::vector<int32_t> Instances;  // per quad corner
};

// A Size x Size grid. Presize: the tables and their attribute sets are
// sized once before the elements are added; without it they grow as the
// elements come.
template <bool Presize = true>
void BuildGrid(MeshElementTables& T, int32_t Size = GridSize) {
  // Registration has to come first: the position attribute is looked up just below and written
  // through for each vertex.
  StandardMeshAttributes::Register(MeshAttributeRegistrar{&T});
  const int32_t Group = T.AddPolygonGroupRecord(PolygonGroupRecord());
  const int32_t Side = Size + 1;
  MeshAttributeVector3* Position = T.VertexAttributes.Find<Vector3>(VertexAttribute::Position());
  // For a size of 256 there are 257 vertices a side: 66,049 vertices, 262,144 instances, 65,536
  // polygons, 131,584 edges and 131,072 triangles.
  if (Presize) {
    T.Vertices.Reserve(Side * Side);
    // The argument is the highest element index rather than a count, hence the minus one; the
    // vertex loop below passes V itself in the same way.
    T.VertexAttributes.SetElementCountAtLeast(Side * Side - 1);
    T.VertexInstances.Reserve(Size * Size * 4);
    T.VertexInstanceAttributes.SetElementCountAtLeast(Size * Size * 4 - 1);
    T.Polygons.Reserve(Size * Size);
    T.PolygonAttributes.SetElementCountAtLeast(Size * Size - 1);
    // The edges (as the half-edge build reserves them) and the two
    // triangles of each quad.
    T.Edges.Reserve(2 * Size * Side);
    T.EdgeAttributes.SetElementCountAtLeast(2 * Size * Side - 1);
    T.Triangles.Reserve(2 * Size * Size);
    T.TriangleAttributes.SetElementCountAtLeast(2 * Size * Size - 1);
  }
  for (int32_t y = 0; y < Side; ++y)
    for (int32_t x = 0; x < Side; ++x) {
      // The corner formula below takes y * Side + x as the vertex id, which needs tables that were
      // empty at the start and this row-by-row order.
      const int32_t V = T.AddVertexRecord(VertexRecord());
      T.VertexAttributes.SetElementCountAtLeast(V);
      // The channel is asked for again after each rise of the element count, so the write goes to
      // the current storage if growing has moved it.
      Position->GetChannel(0)[V] = {float(x), float(y), 0};
    }
  for (int32_t y = 0; y < Size; ++y)
    for (int32_t x = 0; x < Size; ++x) {
      // Corners run counter-clockwise seen from +z. With a size of 2, Side is 3 and the quad at x
      // = 1, y = 0 gets vertices 1, 2, 5 and 4.
      const int32_t V[4] = {y * Side + x, y * Side + x + 1, (y + 1) * Side + x + 1, (y + 1) * Side + x};
      int32_t Corners[4];
      for (int32_t k = 0; k < 4; ++k) {
        // Every corner gets an instance of its own, so neighbouring quads share vertices but no
        // instances.
        Corners[k] = T.AddVertexInstanceRecord(VertexInstanceRecord());
        // The link must exist before the polygon is created: CreatePolygonFromIds is handed
        // instance ids alone and can reach the vertices only through them.
        T.LinkVertexInstanceToVertex(Corners[k], V[k]);
      }
      const int32_t P = T.AddPolygonRecord(PolygonRecord());
      T.CreatePolygonFromIds(P, Group, Corners, 4, nullptr);
    }
}

template <bool Presize>
void GridBuild(benchmark::State& State) {
  const int32_t Size = int32_t(State.range(0));
  for (auto _ : State) {
    // The tables are made and destroyed inside the loop, so the time covers registering the
    // attributes and freeing the memory as well as the build.
    MeshElementTables T;
    BuildGrid<Presize>(T, Size);
    benchmark::DoNotOptimize(T.Polygons.GetCount());
  }
  // Items are quads, which makes the rate comparable between sizes and with the half-edge build.
  State.SetItemsProcessed(int64_t(State.iterations()) * Size * Size);
}
BENCHMARK(GridBuild<true>)->Name("GridBuild")->Apply(GridSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(GridBuild<false>)->Name("GridBuildUnsized")->Apply(GridSizes)->Unit(benchmark::kMillisecond);

// Built at the first call and kept for the whole run. The walks and the quad triangulation share
// this one mesh, so a case that added or removed elements would change the results of those after
// it.
EditableMesh& GridMesh() {
  static EditableMesh* Mesh = [] {
    EditableMesh* M = ConstructObject<EditableMesh>(nullptr, u"BenchGrid");
    BuildGrid<>(*M->ElementTables);
    return M;
  }();
  return *Mesh;
}


// The million-triangle grid: 707 x 707 quads, each split into two triangle
// polygons, one vertex instance per vertex.
constexpr int32_t TriangleGridSize = 707;

// 707 x 707 x 2 makes 999,698 triangles over 708 x 708 = 501,264 vertices. The tables passed in
// must be empty, since ids are computed from grid positions.
template <bool Presize = true>
void BuildTriangleGrid(MeshElementTables& T) {
  StandardMeshAttributes::Register(MeshAttributeRegistrar{&T});
  const int32_t Group = T.AddPolygonGroupRecord(PolygonGroupRecord());
  const int32_t Side = TriangleGridSize + 1;
  MeshAttributeVector3* Position = T.VertexAttributes.Find<Vector3>(VertexAttribute::Position());
  // Sizes the vertices, instances and polygons with their attributes; edges and triangles grow as
  // the polygons come, in this form too.
  if (Presize) {
    T.Vertices.Reserve(Side * Side);
    T.VertexAttributes.SetElementCountAtLeast(Side * Side - 1);
    T.VertexInstances.Reserve(Side * Side);
    T.VertexInstanceAttributes.SetElementCountAtLeast(Side * Side - 1);
    T.Polygons.Reserve(TriangleGridSize * TriangleGridSize * 2);
    T.PolygonAttributes.SetElementCountAtLeast(TriangleGridSize * TriangleGridSize * 2 - 1);
  }
  for (int32_t y = 0; y < Side; ++y)
    for (int32_t x = 0; x < Side; ++x) {
      const int32_t V = T.AddVertexRecord(VertexRecord());
      T.VertexAttributes.SetElementCountAtLeast(V);
      Position->GetChannel(0)[V] = {float(x), float(y), 0};
      // Adding one instance right after each vertex keeps the two numberings equal, so the
      // triangles below can use vertex ids as instance ids.
      T.LinkVertexInstanceToVertex(T.AddVertexInstanceRecord(VertexInstanceRecord()), V);
    }
  for (int32_t y = 0; y < TriangleGridSize; ++y)
    for (int32_t x = 0; x < TriangleGridSize; ++x) {
      // A and C are the ends of the diagonal both triangles share. The first quad has A = 0, B =
      // 1, C = 709 and D = 708, giving 0, 1, 709 and 0, 709, 708, both with the same winding.
      const int32_t A = y * Side + x, B = A + 1, C = A + Side + 1, D = A + Side;
      const int32_t First[3] = {A, B, C};
      const int32_t Second[3] = {A, C, D};
      T.CreatePolygonFromIds(T.AddPolygonRecord(PolygonRecord()), Group, First, 3, nullptr);
      T.CreatePolygonFromIds(T.AddPolygonRecord(PolygonRecord()), Group, Second, 3, nullptr);
    }
}

template <bool Presize>
void TriangleMeshBuild(benchmark::State& State) {
  for (auto _ : State) {
    MeshElementTables T;
    BuildTriangleGrid<Presize>(T);
    benchmark::DoNotOptimize(T.Polygons.GetCount());
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * TriangleGridSize * TriangleGridSize * 2);
}
BENCHMARK(TriangleMeshBuild<true>)->Name("TriangleMeshBuild")->Unit(benchmark::kMillisecond);
BENCHMARK(TriangleMeshBuild<false>)->Name("TriangleMeshBuildUnsized")->Unit(benchmark::kMillisecond);

// The same meshes through the public creation operations, one batch call
// per element kind (which sizes each table once for its batch, as any
// caller of a batch gets): vertices with their positions, the instances,
// then the polygons by their corner instances. The descriptions are made
// once; a fresh description before each round is not timed, nor is the
// end of a modification (welding, tangents), which the baseline has no
// counterpart of.
struct MeshDescriptions {
  // The descriptions refer to each other by number: an instance names its vertex, and a polygon
  // corner names its instance. They therefore fit only a mesh whose tables are empty, where ids
  // follow the order of creation from 0.
  DynArray<VertexDescription> Vertices;
  DynArray<VertexInstanceDescription> Instances;
  DynArray<PolygonDescription> Polygons;
};

// Corners are added in the order of the list, which sets the winding. The returned reference
// points into D.Polygons, so it should not be kept across another call that adds a polygon.
PolygonDescription& AddPolygonOfInstances(MeshDescriptions& D, std::initializer_list<int32_t> Instances) {
  PolygonDescription& P = D.Polygons.Emplace();
  // Group 0 is the single group that BuildThroughCreation creates before any polygon.
  P.Group = 0;
  for (int32_t Instance : Instances) P.Corners.Emplace().VertexInstance = Instance;
  return P;
}

// Row by row, like the direct builds, so that the vertex at x, y gets the number y * Side + x the
// instances refer to.
void AddVertexDescriptions(MeshDescriptions& D, int32_t Side) {
  for (int32_t y = 0; y < Side; ++y)
    for (int32_t x = 0; x < Side; ++x) {
      MeshAttributeValue& Position = D.Vertices.Emplace().Values.Emplace();
      Position.Name = VertexAttribute::Position();
      // The tag states the type of the value, so it has to agree with the member filled on the
      // next line.
      Position.Tag = MeshValueTag(MeshValueType::Vector3);
      Position.Vector3Value = {float(x), float(y), 0};
    }
}

// The descriptions of the Size x Size grid, made at the first case of
// that size.
const MeshDescriptions& GridDescriptions(int32_t Size) {
  static std::vector<std::unique_ptr<MeshDescriptions>> Made(32);
  // The slot is the bit width of the size: 32 goes to slot 6 and 512 to slot 10. Two sizes of
  // equal width, such as 256 and 300, would share a slot, so sizes must stay powers of two.
  std::unique_ptr<MeshDescriptions>& Slot = Made[size_t(std::bit_width(uint32_t(Size)))];
  if (!Slot) {
    Slot = std::make_unique<MeshDescriptions>();
    MeshDescriptions* D = Slot.get();
    const int32_t Side = Size + 1;
    AddVertexDescriptions(*D, Side);
    for (int32_t y = 0; y < Size; ++y)
      for (int32_t x = 0; x < Size; ++x) {
        // Read before the four instances are added, so First to First + 3 are the numbers they
        // will have.
        const int32_t First = D->Instances.GetCount();
        for (int32_t V : {y * Side + x, y * Side + x + 1, (y + 1) * Side + x + 1, (y + 1) * Side + x})
          D->Instances.Emplace().Vertex = V;
        AddPolygonOfInstances(*D, {First, First + 1, First + 2, First + 3});
      }
  }
  return *Slot;
}

// The same triangles as BuildTriangleGrid makes, described once and kept for the rest of the run.
const MeshDescriptions& TriangleDescriptions() {
  static const MeshDescriptions* Made = [] {
    auto* D = new MeshDescriptions;
    const int32_t Side = TriangleGridSize + 1;
    AddVertexDescriptions(*D, Side);
    // One instance per vertex in the same order, so the polygons below can name corners by vertex
    // number.
    for (int32_t V = 0; V < Side * Side; ++V) D->Instances.Emplace().Vertex = V;
    for (int32_t y = 0; y < TriangleGridSize; ++y)
      for (int32_t x = 0; x < TriangleGridSize; ++x) {
        const int32_t A = y * Side + x, B = A + 1, C = A + Side + 1, Dv = A + Side;
        AddPolygonOfInstances(*D, {A, B, C});
        AddPolygonOfInstances(*D, {A, C, Dv});
      }
    return D;
  }();
  return *Made;
}

// Serves both creation cases. One mesh object is kept between rounds and cases and is emptied
// before each build, since the descriptions count their ids from 0.
void BuildThroughCreation(benchmark::State& State, const MeshDescriptions& D) {
  static EditableMesh* Mesh = ConstructObject<EditableMesh>(nullptr, u"BenchCreation");
  MeshIdList Ids, Polygons, NewEdges;
  DynArray<PolygonGroupDescription> Groups;
  // One default group, whose id 0 is the one the polygon descriptions carry.
  Groups.AddDefaulted(1);
  for (auto _ : State) {
    // Freeing the last round's tables and registering the attributes fall in the pause, whereas
    // the direct builds above include both in their time.
    State.PauseTiming();
    *Mesh->ElementTables = MeshElementTables();
    // These lists may still hold ids from the last round, which mean nothing once the tables have
    // been replaced, so they are emptied along with them.
    Mesh->PendingTangentPolygons.Reset();
    Mesh->PendingRetriangulatePolygons.Reset();
    Mesh->PendingWeldVertices.Reset();
    // The assignment above replaced the attribute sets together with the tables, so the standard
    // attributes have to be registered again before vertices bring their positions.
    StandardMeshAttributes::Register(MeshAttributeRegistrar{Mesh->ElementTables});
    State.ResumeTiming();
    // The order is fixed by the references: polygons need their group and instances, and instances
    // need their vertices. The ids returned are not read, because the descriptions already hold
    // the numbers.
    Mesh->CreatePolygonGroups(Groups, Ids);
    Mesh->CreateVertices(D.Vertices, Ids);
    Mesh->CreateVertexInstances(D.Instances, Ids);
    Mesh->CreatePolygons(D.Polygons, Polygons, NewEdges);
    benchmark::DoNotOptimize(Polygons.GetData());
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * D.Polygons.GetCount());
}
// The descriptions are made while the argument is evaluated, before the timed loop is entered.
void GridCreation(benchmark::State& State) { BuildThroughCreation(State, GridDescriptions(int32_t(State.range(0)))); }
void TriangleMeshCreation(benchmark::State& State) { BuildThroughCreation(State, TriangleDescriptions()); }
BENCHMARK(GridCreation)->Apply(GridSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(TriangleMeshCreation)->Unit(benchmark::kMillisecond);

// Built with presized tables at the first call and shared by the triangle walks, which leave it
// unchanged.
EditableMesh& TriangleMesh() {
  static EditableMesh* Mesh = [] {
    EditableMesh* M = ConstructObject<EditableMesh>(nullptr, u"BenchTriangles");
    BuildTriangleGrid<>(*M->ElementTables);
    return M;
  }();
  return *Mesh;
}

// Every query over every element of its kind, for both meshes.
enum class QueryMesh { Grid, Triangles };
// Builds only the mesh asked for. The cases call it ahead of their loop, so the build stays out of
// the query time.
EditableMesh& MeshFor(QueryMesh Which) { return Which == QueryMesh::Grid ? GridMesh() : TriangleMesh(); }

template <QueryMesh Which>
void VertexPolygons(benchmark::State& State) {
  EditableMesh& Mesh = MeshFor(Which);
  // One output list serves all the queries, just as the half-edge walks reuse one vector, so
  // neither side is charged for a new list object per element.
  MeshIdList Out;
  for (auto _ : State)
    for (auto It = Mesh.ElementTables->Vertices.begin(); It != std::default_sentinel; ++It) {
      Mesh.GetVertexConnectedPolygons(It.GetIndex(), Out);
      benchmark::DoNotOptimize(Out.GetData());
    }
  State.SetItemsProcessed(int64_t(State.iterations()) * Mesh.GetVertexCount());
}
template <QueryMesh Which>
void PolygonNeighbours(benchmark::State& State) {
  // The half-edge counterpart walks the faces around each face and stores their indices.
  EditableMesh& Mesh = MeshFor(Which);
  MeshIdList Out;
  for (auto _ : State)
    for (auto It = Mesh.ElementTables->Polygons.begin(); It != std::default_sentinel; ++It) {
      Mesh.GetPolygonAdjacentPolygons(It.GetIndex(), Out);
      benchmark::DoNotOptimize(Out.GetData());
    }
  State.SetItemsProcessed(int64_t(State.iterations()) * Mesh.GetPolygonCount());
}
template <QueryMesh Which>
void EdgeFinder(benchmark::State& State) {
  EditableMesh& Mesh = MeshFor(Which);
  const MeshElementTables& T = *Mesh.ElementTables;
  // Each edge is looked up by its own two ends in reversed order, so there is an edge to find
  // every time. HalfEdgeFind asks its library in the same reversed way.
  for (auto _ : State)
    for (auto It = T.Edges.begin(); It != std::default_sentinel; ++It)
      benchmark::DoNotOptimize(T.GetEdgeThatConnectsVertices(It->VertexIds[1], It->VertexIds[0]));
  State.SetItemsProcessed(int64_t(State.iterations()) * Mesh.GetEdgeCount());
}
template <QueryMesh Which>
void PolygonPerimeterVertices(benchmark::State& State) {
  EditableMesh& Mesh = MeshFor(Which);
  MeshIdList Out;
  for (auto _ : State)
    for (auto It = Mesh.ElementTables->Polygons.begin(); It != std::default_sentinel; ++It) {
      Mesh.GetPolygonVertices(It.GetIndex(), Out);
      benchmark::DoNotOptimize(Out.GetData());
    }
  // Items are polygons rather than corners: a grid quad yields four vertices and a triangle three,
  // so the rates of the two meshes are not per vertex.
  State.SetItemsProcessed(int64_t(State.iterations()) * Mesh.GetPolygonCount());
}
template <QueryMesh Which>
void VertexEdges(benchmark::State& State) {
  EditableMesh& Mesh = MeshFor(Which);
  MeshIdList Out;
  for (auto _ : State)
    for (auto It = Mesh.ElementTables->Vertices.begin(); It != std::default_sentinel; ++It) {
      Mesh.GetVertexConnectedEdges(It.GetIndex(), Out);
      benchmark::DoNotOptimize(Out.GetData());
    }
  State.SetItemsProcessed(int64_t(State.iterations()) * Mesh.GetVertexCount());
}
// The explicit names replace the template spelling in the report, and show which mesh was walked.
BENCHMARK(VertexPolygons<QueryMesh::Grid>)->Name("GridVertexPolygons")->Unit(benchmark::kMillisecond);
BENCHMARK(PolygonNeighbours<QueryMesh::Grid>)->Name("GridPolygonNeighbours")->Unit(benchmark::kMillisecond);
BENCHMARK(EdgeFinder<QueryMesh::Grid>)->Name("GridEdgeFinder")->Unit(benchmark::kMillisecond);
BENCHMARK(PolygonPerimeterVertices<QueryMesh::Grid>)->Name("GridPolygonVertices")->Unit(benchmark::kMillisecond);
BENCHMARK(VertexEdges<QueryMesh::Grid>)->Name("GridVertexEdges")->Unit(benchmark::kMillisecond);
BENCHMARK(VertexPolygons<QueryMesh::Triangles>)->Name("TrianglesVertexPolygons")->Unit(benchmark::kMillisecond);
BENCHMARK(PolygonNeighbours<QueryMesh::Triangles>)->Name("TrianglesPolygonNeighbours")->Unit(benchmark::kMillisecond);
BENCHMARK(EdgeFinder<QueryMesh::Triangles>)->Name("TrianglesEdgeFinder")->Unit(benchmark::kMillisecond);
BENCHMARK(PolygonPerimeterVertices<QueryMesh::Triangles>)->Name("TrianglesPolygonVertices")->Unit(benchmark::kMillisecond);
BENCHMARK(VertexEdges<QueryMesh::Triangles>)->Name("TrianglesVertexEdges")->Unit(benchmark::kMillisecond);

// The bytes the allocator has handed out: small blocks and mapped ones.
size_t HeapInUse() {
  // glibc counts large blocks that it maps separately in hblkhd and not in uordblks; without the
  // second term big tables would be missing. Callers take the difference of two readings.
  const struct mallinfo2 Info = mallinfo2();
  return Info.uordblks + Info.hblkhd;
}

// Bytes per element of each table: the record slots (and their allocation
// bits) plus the heap blocks of lists past their inline room; the attribute
// values of each kind apart; and the whole heap the mesh took.
template <typename Record, typename... Lists>
double TableBytes(const MeshElementTable<Record>& Table, Lists Record::*... Members) {
  // Slots are counted whether in use or not, and the sum is divided by the live elements, so free
  // slots raise the figure. The 0.125 is one allocation bit, an eighth of a byte.
  double Bytes = double(Table.GetSlotCount()) * (double(sizeof(Record)) + 0.125);
  for (const Record& R : Table) {
    // Called once for each member pointer passed in. A spilled list with capacity 8 adds (8 + 2) x
    // 4 + 16 = 56 bytes; a list still in its inline room is already part of the record size.
    const auto Spilled = [&](const auto& List) {
      // A heap block: its capacity, count and ids, and the allocator's
      // header (about 16 bytes).
      if (!List.UsesInlineStorage() && List.GetCapacity() > 0) Bytes += double(List.GetCapacity() + 2) * 4 + 16;
    };
    (Spilled(R.*Members), ...);
    (void)Spilled;
  }
  // An empty table divides by 1 instead of 0.
  return Bytes / double(Table.GetCount() > 0 ? Table.GetCount() : 1);
}

double AttributeBytes(const MeshAttributeSet& Set, int32_t Count) {
  double Bytes = 0;
  Set.ForEach([&](const InternedName&, const MeshAttribute& Attribute) {
    // Bytes of one value, indexed by the number of the value type, so the entries must stay in the
    // order of that enum.
    constexpr int32_t ValueBytes[MeshValueTypeCount] = {16, 12, 8, 4, 4, 1, int32_t(sizeof(InternedName))};
    // A channel of defaults alone holds no storage.
    for (int32_t Channel = 0; Channel < Attribute.GetChannelCount(); ++Channel)
      if (Attribute.IsChannelStored(Channel))
        Bytes += double(Attribute.GetChannelLength(Channel)) * ValueBytes[uint32_t(Attribute.GetValueType())];
  });
  // Count is the number of live elements, while the channel lengths may be larger, so the result
  // is the storage spent per element in use.
  return Bytes / double(Count > 0 ? Count : 1);
}

// Build fills an empty set of tables. The counters are overwritten on each round, which is why the
// cases using this run a single one.
void ReportMemory(benchmark::State& State, void (*Build)(MeshElementTables&)) {
  for (auto _ : State) {
    const size_t Before = HeapInUse();
    MeshElementTables T;
    Build(T);
    // Read while T is still alive and before any counter is set, so the difference is the mesh and
    // not the bookkeeping of the report.
    const size_t After = HeapInUse();
    State.counters["vertex"] = TableBytes(T.Vertices, &VertexRecord::VertexInstanceIds, &VertexRecord::ConnectedEdgeIds);
    State.counters["instance"] = TableBytes(T.VertexInstances, &VertexInstanceRecord::ConnectedTriangleIds);
    State.counters["edge"] = TableBytes(T.Edges, &EdgeRecord::ConnectedTriangleIds);
    // Triangle records pass no list members, so this counts slots alone.
    State.counters["triangle"] = TableBytes<TriangleRecord>(T.Triangles);
    State.counters["polygon"] =
        TableBytes(T.Polygons, &PolygonRecord::PerimeterVertexInstanceIds, &PolygonRecord::TriangleIds);
    State.counters["vertex_attr"] = AttributeBytes(T.VertexAttributes, T.Vertices.GetCount());
    State.counters["instance_attr"] = AttributeBytes(T.VertexInstanceAttributes, T.VertexInstances.GetCount());
    State.counters["edge_attr"] = AttributeBytes(T.EdgeAttributes, T.Edges.GetCount());
    State.counters["polygon_attr"] = AttributeBytes(T.PolygonAttributes, T.Polygons.GetCount());
    // Covers what the per-table figures leave out, such as spare capacity and allocator overhead,
    // spread over the polygons.
    State.counters["heap_per_polygon"] = double(After - Before) / double(T.Polygons.GetCount());
  }
}
void GridMemory(benchmark::State& State) {
  // The lambda supplies the default size: a function pointer does not carry default arguments, and
  // BuildGrid takes two parameters. BuildTriangleGrid takes one, so its address can be passed
  // directly.
  ReportMemory(State, [](MeshElementTables& T) { BuildGrid<true>(T); });
}
void TriangleMeshMemory(benchmark::State& State) { ReportMemory(State, &BuildTriangleGrid<true>); }
void GridMemoryUnsized(benchmark::State& State) {
  ReportMemory(State, [](MeshElementTables& T) { BuildGrid<false>(T); });
}
void TriangleMeshMemoryUnsized(benchmark::State& State) { ReportMemory(State, &BuildTriangleGrid<false>); }
// One round is enough because the counters are the result here; the time is incidental.
BENCHMARK(GridMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TriangleMeshMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(GridMemoryUnsized)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TriangleMeshMemoryUnsized)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef MESH_BENCH_HALF_EDGE
using HalfEdgeMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

// Reserve: the library's element arrays sized once before the build (as
// our presized tables); without it they grow as the elements come.
template <bool Reserve = false>
void BuildHalfEdgeGrid(HalfEdgeMesh& M, int32_t Size = GridSize) {
  const int32_t Side = Size + 1;
  // The arguments are vertices, edges and faces. A size of 32 reserves 33 x 33 = 1,089 vertices, 2
  // x 32 x 33 = 2,112 edges and 1,024 faces.
  if (Reserve) M.reserve(size_t(Side * Side), size_t(2 * Size * Side), size_t(Size * Size));
  std::vector<HalfEdgeMesh::VertexHandle> V;
  V.reserve(size_t(Side * Side));
  for (int32_t y = 0; y < Side; ++y)
    for (int32_t x = 0; x < Side; ++x) V.push_back(M.add_vertex(HalfEdgeMesh::Point(float(x), float(y), 0)));
  // One handle vector is refilled for each face, so the loop does not allocate it anew for every
  // quad.
  std::vector<HalfEdgeMesh::VertexHandle> Face(4);
  for (int32_t y = 0; y < Size; ++y)
    for (int32_t x = 0; x < Size; ++x) {
      // The same corner order as BuildGrid. The winding must agree between neighbours, because a
      // half-edge can belong to one face only and add_face rejects a face that would claim it
      // twice.
      Face[0] = V[size_t(y * Side + x)];
      Face[1] = V[size_t(y * Side + x + 1)];
      Face[2] = V[size_t((y + 1) * Side + x + 1)];
      Face[3] = V[size_t((y + 1) * Side + x)];
      M.add_face(Face);
    }
}

template <bool Reserve>
void HalfEdgeGridBuildBaseline(benchmark::State& State) {
  const int32_t Size = int32_t(State.range(0));
  for (auto _ : State) {
    // Made and destroyed within the round, as the tables are in GridBuild, so both sides pay for
    // freeing their memory.
    HalfEdgeMesh M;
    BuildHalfEdgeGrid<Reserve>(M, Size);
    benchmark::DoNotOptimize(M.n_faces());
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * Size * Size);
}
BENCHMARK(HalfEdgeGridBuildBaseline<false>)
    ->Name("HalfEdgeGridBuildBaseline")
    ->Apply(GridSizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HalfEdgeGridBuildBaseline<true>)
    ->Name("HalfEdgeGridBuildReservedBaseline")
    ->Apply(GridSizes)
    ->Unit(benchmark::kMillisecond);

// The counterpart of GridMesh, at the same default size of 256 and kept for the whole run.
HalfEdgeMesh& HalfEdgeGrid() {
  static HalfEdgeMesh* M = [] {
    auto* Made = new HalfEdgeMesh;
    BuildHalfEdgeGrid<>(*Made);
    return Made;
  }();
  return *M;
}


template <bool Reserve = false>
void BuildHalfEdgeTriangles(HalfEdgeMesh& M) {
  const int32_t Side = TriangleGridSize + 1;
  // Edges are the 2 x 707 x 708 = 1,001,112 grid lines plus one diagonal for each of the 499,849
  // quads, 1,500,961 together.
  if (Reserve)
    M.reserve(size_t(Side * Side), size_t(2 * TriangleGridSize * Side + TriangleGridSize * TriangleGridSize),
              size_t(2 * TriangleGridSize * TriangleGridSize));
  std::vector<HalfEdgeMesh::VertexHandle> V;
  V.reserve(size_t(Side * Side));
  for (int32_t y = 0; y < Side; ++y)
    for (int32_t x = 0; x < Side; ++x) V.push_back(M.add_vertex(HalfEdgeMesh::Point(float(x), float(y), 0)));
  for (int32_t y = 0; y < TriangleGridSize; ++y)
    for (int32_t x = 0; x < TriangleGridSize; ++x) {
      // The same split along A to C as in BuildTriangleGrid, so both libraries hold the same
      // triangles.
      const size_t A = size_t(y * Side + x), B = A + 1, C = A + size_t(Side) + 1, D = A + size_t(Side);
      M.add_face(V[A], V[B], V[C]);
      M.add_face(V[A], V[C], V[D]);
    }
}

template <bool Reserve>
void HalfEdgeTriangleBuildBaseline(benchmark::State& State) {
  for (auto _ : State) {
    HalfEdgeMesh M;
    BuildHalfEdgeTriangles<Reserve>(M);
    benchmark::DoNotOptimize(M.n_faces());
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * TriangleGridSize * TriangleGridSize * 2);
}
BENCHMARK(HalfEdgeTriangleBuildBaseline<false>)->Name("HalfEdgeTriangleBuildBaseline")->Unit(benchmark::kMillisecond);
BENCHMARK(HalfEdgeTriangleBuildBaseline<true>)
    ->Name("HalfEdgeTriangleBuildReservedBaseline")
    ->Unit(benchmark::kMillisecond);

HalfEdgeMesh& HalfEdgeMeshFor(QueryMesh Which) {
  // A static local is initialized at the first call whichever mesh is asked for, so a grid case
  // may build the triangles too. This happens before its timed loop.
  static HalfEdgeMesh* Triangles = [] {
    auto* Made = new HalfEdgeMesh;
    BuildHalfEdgeTriangles<>(*Made);
    return Made;
  }();
  return Which == QueryMesh::Grid ? HalfEdgeGrid() : *Triangles;
}

template <QueryMesh Which>
void HalfEdgeVertexFaces(benchmark::State& State) {
  HalfEdgeMesh& M = HalfEdgeMeshFor(Which);
  // The indices are collected rather than just visited, to match our queries, which fill a list of
  // ids.
  std::vector<int> Out;
  for (auto _ : State)
    for (auto V : M.vertices()) {
      Out.clear();
      for (auto F : M.vf_range(V)) Out.push_back(F.idx());
      benchmark::DoNotOptimize(Out.data());
    }
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(M.n_vertices()));
}
template <QueryMesh Which>
void HalfEdgeFaceFaces(benchmark::State& State) {
  HalfEdgeMesh& M = HalfEdgeMeshFor(Which);
  std::vector<int> Out;
  for (auto _ : State)
    for (auto F : M.faces()) {
      Out.clear();
      // The circulator steps over the neighbours across each edge of F; at the border of the grid
      // there are fewer of them.
      for (auto G : M.ff_range(F)) Out.push_back(G.idx());
      benchmark::DoNotOptimize(Out.data());
    }
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(M.n_faces()));
}
template <QueryMesh Which>
void HalfEdgeFind(benchmark::State& State) {
  HalfEdgeMesh& M = HalfEdgeMeshFor(Which);
  for (auto _ : State)
    for (auto E : M.edges()) {
      // Takes one half-edge of the pair and searches from its end back to its start, so the answer
      // is the opposite half-edge.
      const auto H = M.halfedge_handle(E, 0);
      benchmark::DoNotOptimize(M.find_halfedge(M.to_vertex_handle(H), M.from_vertex_handle(H)));
    }
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(M.n_edges()));
}
template <QueryMesh Which>
void HalfEdgeFaceVertices(benchmark::State& State) {
  HalfEdgeMesh& M = HalfEdgeMeshFor(Which);
  std::vector<int> Out;
  for (auto _ : State)
    for (auto F : M.faces()) {
      Out.clear();
      // Clearing keeps the vector's capacity, so after the first few faces these walks no longer
      // allocate.
      for (auto V : M.fv_range(F)) Out.push_back(V.idx());
      benchmark::DoNotOptimize(Out.data());
    }
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(M.n_faces()));
}
template <QueryMesh Which>
void HalfEdgeVertexEdges(benchmark::State& State) {
  HalfEdgeMesh& M = HalfEdgeMeshFor(Which);
  std::vector<int> Out;
  for (auto _ : State)
    for (auto V : M.vertices()) {
      Out.clear();
      for (auto E : M.ve_range(V)) Out.push_back(E.idx());
      benchmark::DoNotOptimize(Out.data());
    }
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(M.n_vertices()));
}
BENCHMARK(HalfEdgeVertexFaces<QueryMesh::Grid>)->Name("HalfEdgeVertexFacesBaseline")->Unit(benchmark::kMillisecond);
BENCHMARK(HalfEdgeFaceFaces<QueryMesh::Grid>)->Name("HalfEdgeFaceFacesBaseline")->Unit(benchmark::kMillisecond);
BENCHMARK(HalfEdgeFind<QueryMesh::Grid>)->Name("HalfEdgeFindBaseline")->Unit(benchmark::kMillisecond);
BENCHMARK(HalfEdgeFaceVertices<QueryMesh::Grid>)->Name("HalfEdgeGridFaceVerticesBaseline")->Unit(benchmark::kMillisecond);
BENCHMARK(HalfEdgeVertexEdges<QueryMesh::Grid>)->Name("HalfEdgeGridVertexEdgesBaseline")->Unit(benchmark::kMillisecond);
BENCHMARK(HalfEdgeVertexFaces<QueryMesh::Triangles>)->Name("HalfEdgeTrianglesVertexFacesBaseline")->Unit(benchmark::kMillisecond);
BENCHMARK(HalfEdgeFaceFaces<QueryMesh::Triangles>)->Name("HalfEdgeTrianglesFaceFacesBaseline")->Unit(benchmark::kMillisecond);
BENCHMARK(HalfEdgeFind<QueryMesh::Triangles>)->Name("HalfEdgeTrianglesFindBaseline")->Unit(benchmark::kMillisecond);
BENCHMARK(HalfEdgeFaceVertices<QueryMesh::Triangles>)->Name("HalfEdgeTrianglesFaceVerticesBaseline")->Unit(benchmark::kMillisecond);
BENCHMARK(HalfEdgeVertexEdges<QueryMesh::Triangles>)->Name("HalfEdgeTrianglesVertexEdgesBaseline")->Unit(benchmark::kMillisecond);

// The library's memory for the same meshes: connectivity (a handle per
// vertex and face, two half-edges of four handles per edge) and the points,
// by its own item sizes, and the whole heap the mesh took.
void ReportHalfEdgeMemory(benchmark::State& State, void (*Build)(HalfEdgeMesh&)) {
  // The item sizes are fixed by the library's types, so unlike TableBytes nothing is scanned;
  // growth slack shows up only in the heap figure.
  for (auto _ : State) {
    const size_t Before = HeapInUse();
    HalfEdgeMesh M;
    Build(M);
    const size_t After = HeapInUse();
    State.counters["vertex"] = double(sizeof(OpenMesh::ArrayItems::Vertex) + sizeof(HalfEdgeMesh::Point));
    // An edge item holds both of its half-edges, so no separate half-edge figure is given.
    State.counters["edge"] = double(sizeof(OpenMesh::ArrayItems::Edge));
    State.counters["face"] = double(sizeof(OpenMesh::ArrayItems::Face));
    State.counters["heap_per_polygon"] = double(After - Before) / double(M.n_faces());
  }
}
void HalfEdgeGridMemoryBaseline(benchmark::State& State) {
  // Wrapped for the same reason as GridMemory: the builder has a second, defaulted parameter that
  // a function pointer would not fill in.
  ReportHalfEdgeMemory(State, [](HalfEdgeMesh& M) { BuildHalfEdgeGrid<>(M); });
}
void HalfEdgeTriangleMemoryBaseline(benchmark::State& State) {
  ReportHalfEdgeMemory(State, &BuildHalfEdgeTriangles<>);
}
BENCHMARK(HalfEdgeGridMemoryBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(HalfEdgeTriangleMemoryBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);

// Like for like: the library's mesh holding the values ours holds, each as
// a property of our value type, requested before the build so they grow
// with it: per corner (half-edge) texture coordinates, normals, tangents,
// binormal signs and colours; per face normal, tangent, binormal and
// center; per vertex corner sharpness; per edge hardness and crease.
template <void (*Build)(HalfEdgeMesh&)>
void BuildHalfEdgeWithAttributes(HalfEdgeMesh& M) {
  // These handles are only indices into the mesh's property lists. The mesh owns the storage, so
  // the values outlive this function although the handles do not. Nothing is written to them, as
  // just their size matters.
  OpenMesh::HPropHandleT<OpenMesh::Vec2f> Uv;
  OpenMesh::HPropHandleT<OpenMesh::Vec3f> CornerNormal, CornerTangent;
  OpenMesh::HPropHandleT<float> BinormalSign;
  OpenMesh::HPropHandleT<OpenMesh::Vec4f> Colour;
  OpenMesh::FPropHandleT<OpenMesh::Vec3f> FaceNormal, FaceTangent, FaceBinormal, FaceCenter;
  OpenMesh::VPropHandleT<float> CornerSharpness;
  OpenMesh::EPropHandleT<bool> Hard;
  OpenMesh::EPropHandleT<float> Crease;
  M.add_property(Uv);
  M.add_property(CornerNormal);
  M.add_property(CornerTangent);
  M.add_property(BinormalSign);
  M.add_property(Colour);
  M.add_property(FaceNormal);
  M.add_property(FaceTangent);
  M.add_property(FaceBinormal);
  M.add_property(FaceCenter);
  M.add_property(CornerSharpness);
  M.add_property(Hard);
  M.add_property(Crease);
  // From here each vertex, edge and face that is added also extends the arrays of the properties
  // above.
  Build(M);
}
// A template argument has to match the function type exactly, so this gives the grid builder the
// one-parameter form that BuildHalfEdgeWithAttributes takes.
void BuildHalfEdgeGridOfTheWalks(HalfEdgeMesh& M) { BuildHalfEdgeGrid<>(M); }
void HalfEdgeGridAttributesMemoryBaseline(benchmark::State& State) {
  ReportHalfEdgeMemory(State, &BuildHalfEdgeWithAttributes<&BuildHalfEdgeGridOfTheWalks>);
}
void HalfEdgeTriangleAttributesMemoryBaseline(benchmark::State& State) {
  ReportHalfEdgeMemory(State, &BuildHalfEdgeWithAttributes<&BuildHalfEdgeTriangles<>>);
}
BENCHMARK(HalfEdgeGridAttributesMemoryBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(HalfEdgeTriangleAttributesMemoryBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

// ---------------------------------------------------------------------------
// Triangulation

std::vector<Vector3> CombContour() {
  // 32 corners: a bar and 15 teeth (2 corners each) between two end posts.
  std::vector<Vector3> P;
  // The contour has 34 points: these three, 15 pairs from the loop and the closing corner at 0, 3.
  // It runs counter-clockwise seen from +z.
  P.push_back({0, 0, 0});
  P.push_back({16, 0, 0});
  P.push_back({16, 3, 0});
  // Counting down walks the toothed top edge from right to left. The first pair is 15, 1 and 14.5,
  // 3, the last 1, 1 and 0.5, 3; the points at height 1 are the concave corners.
  for (int32_t t = 14; t >= 0; --t) {
    P.push_back({float(t) + 1.0f, 1, 0});
    P.push_back({float(t) + 0.5f, 3, 0});
  }
  P.push_back({0, 3, 0});
  return P;
}

struct CombMeshes {
  // All the combs share one set of tables, and Polygons lists their ids in the order they were
  // made.
  MeshElementTables Tables;
  std::vector<int32_t> Polygons;
};

CombMeshes& Combs() {
  static CombMeshes* Made = [] {
    auto* C = new CombMeshes;
    MeshElementTables& T = C->Tables;
    StandardMeshAttributes::Register(MeshAttributeRegistrar{&T});
    const std::vector<Vector3> Contour = CombContour();
    for (int32_t c = 0; c < 10000; ++c) {
      // Room for 64 corners; the contour's size is not checked against it, so a longer comb needs
      // a larger array.
      int32_t Corners[64];
      for (size_t k = 0; k < Contour.size(); ++k) {
        const int32_t V = T.AddVertexRecord(VertexRecord());
        T.VertexAttributes.SetElementCountAtLeast(V);
        // Position is looked up per vertex, which costs nothing measured because the combs are
        // built before the timed loop. The comb's number becomes its height, so each lies in a
        // plane of its own.
        T.VertexAttributes.Find<Vector3>(VertexAttribute::Position())->GetChannel(0)[V] =
            {Contour[k].x, Contour[k].y, float(c)};
        Corners[k] = T.AddVertexInstanceRecord(VertexInstanceRecord());
        T.LinkVertexInstanceToVertex(Corners[k], V);
      }
      const int32_t P = T.AddPolygonRecord(PolygonRecord());
      // No group is created for the combs, so the polygon is given the invalid group id, unlike
      // the grids.
      T.CreatePolygonFromIds(P, PolygonGroupId::Invalid, Corners, int32_t(Contour.size()), nullptr);
      C->Polygons.push_back(P);
    }
    return C;
  }();
  return *Made;
}

// The baseline: project on the Newell plane, clip the first ear found,
// testing every remaining corner against each candidate.
int32_t NaiveEarClip(const std::vector<Vector3>& P, std::vector<int32_t>& Out) {
  // Needs at least three corners, because the last triangle is read from Left without a check. N
  // corners give N - 2 triangles: 2 for a quad, 32 for a comb of 34.
  const size_t N = P.size();
  Vector3 Nrm{0, 0, 0};
  // Sums one term per edge, the last edge wrapping to corner 0. The result points along the normal
  // with twice the area as its length: a unit square in the xy plane, counter-clockwise, gives 0,
  // 0, 2.
  for (size_t i = 0; i < N; ++i) {
    const Vector3& A = P[i];
    const Vector3& B = P[(i + 1) % N];
    Nrm.x += (A.y - B.y) * (A.z + B.z);
    Nrm.y += (A.z - B.z) * (A.x + B.x);
    Nrm.z += (A.x - B.x) * (A.y + B.y);
  }
  // Drops the axis along which the normal is longest, so the projection cannot collapse the
  // polygon to a line. For the flat grid and the combs this is z, index 2.
  const int Drop = std::fabs(Nrm.x) > std::fabs(Nrm.y) ? (std::fabs(Nrm.x) > std::fabs(Nrm.z) ? 0 : 2)
                                                       : (std::fabs(Nrm.y) > std::fabs(Nrm.z) ? 1 : 2);
  // Negating one coordinate when the normal points down the dropped axis makes the projected
  // contour counter-clockwise, which the sign tests below depend on.
  const float Sign = (Drop == 0 ? Nrm.x : Drop == 1 ? Nrm.y : Nrm.z) > 0 ? 1.0f : -1.0f;
  std::vector<float> X(N), Y(N);
  for (size_t i = 0; i < N; ++i) {
    const float C[3] = {P[i].x, P[i].y, P[i].z};
    X[i] = C[(Drop + 1) % 3];
    Y[i] = C[(Drop + 2) % 3] * Sign;
  }
  // Twice the signed area of the triangle, positive when C lies left of the line from A to B.
  // Corners 0, 0 then 1, 0 then 0, 1 give 1.
  const auto Orient = [&](int32_t A, int32_t B, int32_t C) {
    return (X[size_t(B)] - X[size_t(A)]) * (Y[size_t(C)] - Y[size_t(A)]) -
           (Y[size_t(B)] - Y[size_t(A)]) * (X[size_t(C)] - X[size_t(A)]);
  };
  // Indices of the corners not yet clipped, kept in contour order so that neighbours in the list
  // are neighbours on the remaining outline.
  std::vector<int32_t> Left(N);
  for (size_t i = 0; i < N; ++i) Left[i] = int32_t(i);
  Out.clear();
  while (Left.size() > 3) {
    bool Clipped = false;
    // The search starts again at the first corner after each clip, and Clipped ends it as soon as
    // an ear has been cut.
    for (size_t i = 0; i < Left.size() && !Clipped; ++i) {
      // B is the candidate tip between its neighbours; adding the size before subtracting 1 keeps
      // the unsigned index from wrapping below 0 when i is 0.
      const int32_t A = Left[(i + Left.size() - 1) % Left.size()], B = Left[i], C = Left[(i + 1) % Left.size()];
      // A concave or straight corner cannot be an ear.
      if (Orient(A, B, C) <= 0) continue;
      bool Empty = true;
      for (int32_t Q : Left) {
        if (Q == A || Q == B || Q == C) continue;
        // The comparisons include 0, so a corner lying exactly on the triangle's border also
        // blocks the ear.
        if (Orient(A, B, Q) >= 0 && Orient(B, C, Q) >= 0 && Orient(C, A, Q) >= 0) {
          Empty = false;
          break;
        }
      }
      if (!Empty) continue;
      Out.insert(Out.end(), {A, B, C});
      // Only the tip goes; A and C stay and become neighbours.
      Left.erase(Left.begin() + std::ptrdiff_t(i));
      Clipped = true;
    }
    // No ear may be found on a degenerate outline. Cutting the first three corners regardless
    // still removes one corner, so each pass shortens the list and the loop ends.
    if (!Clipped) {
      Out.insert(Out.end(), {Left[0], Left[1], Left[2]});
      Left.erase(Left.begin() + 1);
    }
  }
  Out.insert(Out.end(), {Left[0], Left[1], Left[2]});
  return int32_t(Out.size() / 3);
}

void TriangulateGridQuads(benchmark::State& State) {
  EditableMesh& Mesh = GridMesh();
  MeshElementTables& T = *Mesh.ElementTables;
  // Polygon ids are taken straight from the slot numbers. That works because the grid is only ever
  // added to here, which leaves no free slots in between.
  for (auto _ : State)
    for (int32_t P = 0; P < T.Polygons.GetSlotCount(); ++P) T.ComputePolygonTriangulation(P);
  State.SetItemsProcessed(int64_t(State.iterations()) * T.Polygons.GetCount());
}
BENCHMARK(TriangulateGridQuads)->Unit(benchmark::kMillisecond);

void NaiveQuadsBaseline(benchmark::State& State) {
  EditableMesh& Mesh = GridMesh();
  const MeshElementTables& T = *Mesh.ElementTables;
  // Both buffers live outside the loop and keep their capacity, so the clipper is not charged for
  // allocating its input and output on every quad.
  std::vector<Vector3> Corners;
  std::vector<int32_t> Out;
  for (auto _ : State)
    for (auto It = T.Polygons.begin(); It != std::default_sentinel; ++It) {
      Corners.clear();
      // Positions are reached from instance to vertex to position, and gathering them is part of
      // the time, since the clipper works on plain points.
      for (int32_t I : It->PerimeterVertexInstanceIds) Corners.push_back(T.GetPosition(T.VertexInstances[I].VertexId));
      benchmark::DoNotOptimize(NaiveEarClip(Corners, Out));
    }
  State.SetItemsProcessed(int64_t(State.iterations()) * T.Polygons.GetCount());
}
BENCHMARK(NaiveQuadsBaseline)->Unit(benchmark::kMillisecond);

void TriangulateCombs(benchmark::State& State) {
  CombMeshes& C = Combs();
  // The combs keep their triangles between rounds, so each round triangulates the same 10,000
  // polygons again.
  for (auto _ : State)
    for (int32_t P : C.Polygons) C.Tables.ComputePolygonTriangulation(P);
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(C.Polygons.size()));
}
BENCHMARK(TriangulateCombs)->Unit(benchmark::kMillisecond);

void NaiveCombsBaseline(benchmark::State& State) {
  CombMeshes& C = Combs();
  const MeshElementTables& T = C.Tables;
  std::vector<Vector3> Corners;
  std::vector<int32_t> Out;
  for (auto _ : State)
    for (int32_t P : C.Polygons) {
      Corners.clear();
      // The combs are found through the stored ids; their 34 corners make the clipper's repeated
      // scan of the remaining corners far costlier than on a quad.
      for (int32_t I : T.Polygons[P].PerimeterVertexInstanceIds) Corners.push_back(T.GetPosition(T.VertexInstances[I].VertexId));
      benchmark::DoNotOptimize(NaiveEarClip(Corners, Out));
    }
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(C.Polygons.size()));
}
BENCHMARK(NaiveCombsBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out because the run goes through RunMeshBenchmarks, where BENCHMARK_MAIN would generate
// a main of its own.
int main(int argc, char** argv) { return RunMeshBenchmarks(argc, argv); }
