// The derived data of an editable mesh: the subdivision topology and preview
// and the polygon spatial index.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <immintrin.h>

#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>

#include "core/containers/bit_array.h"
#include "core/diagnostics.h"
#include "core/math/color_math.h"
#include "core/math/scalar_math.h"
#include "core/math/vector_math.h"
#include "host/text/text.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/editable_mesh_settings.h"
#include "mesh/editable/polygon_octree.h"
#include "platform/tangent_space/tangent_space.h"

namespace Far = OpenSubdiv::Far;
namespace Sdc = OpenSubdiv::Sdc;

// What a rebuild reuses while the topology stays: each group's last-level
// faces in order, their corners' vertices and values, and the corners as
// indices into the group's own table of distinct values (in the order the
// group's faces first name them), so that the tangents are made once per
// value rather than once per corner.
struct PreviewGroupTopology {
  DynArray<int32_t> Faces;         // last-level faces of the group, in order
  DynArray<int32_t> CornerSources;  // per face corner: vertex, value
  DynArray<int32_t> Entries;       // per table entry: its value
  DynArray<int32_t> EntryVertices;  // per table entry: its value's vertex
  DynArray<int32_t> EntryOfCorner;  // per face corner: its table entry
};
// The library's limit evaluation of the last level, taken down once per
// topology: per vertex, for the position and the two tangents, the
// weighted sources in the library's own order. Vertices share "recipes"
// (the weights and which of the vertex's sources each applies to), so a
// grid of millions of vertices keeps a handful of recipes and only its
// source lists. Replaying adds the same products in the same order, so
// every value is the library's, bit for bit.
struct LimitRecipe {
  int32_t TapStart[4];  // per output, its first tap; one more at the end
  // Every output takes the same sources in the same order (each source is
  // then read once for all three).
  bool SharedOrder = false;
};
struct LimitReplay {
  bool Made = false;
  bool Usable = false;
  DynArray<int32_t> RecipeOf;     // per vertex
  DynArray<int32_t> SourceStart;  // per vertex, into Sources; one more at the end
  DynArray<int32_t> Sources;
  DynArray<LimitRecipe> Recipes;
  DynArray<int32_t> TapSource;  // per tap: which of the vertex's sources
  DynArray<float> TapWeight;
  // The vertices in the order the library made them: a step that reads
  // values it made itself (a source at or past the source count is the
  // destination's value of that index less the count) replays in it.
  DynArray<int32_t> Order;
  // No value reads one made among the three before it in the order, so
  // four neighbours in the order can be made at once.
  bool FourAtOnce = false;
};

struct PreviewTopologyCache {
  // The vertex refinement, level by level, and the limit.
  bool PointsMade = false;
  DynArray<LimitReplay> PointLevels;
  LimitReplay Limit;
  // The face-varying refinement, level by level, and its limit.
  bool ValuesMade = false;
  DynArray<LimitReplay> ValueLevels;
  LimitReplay ValueLimit;
  bool ValueLimitIdentityKnown = false;
  bool ValueLimitIdentity = false;
  // The mesh edge of each base edge (in the order the faces first reach
  // them) when the output's edges were made: while every base edge still
  // lies on the same mesh edge, the output's edges stay as they are.
  bool EdgesMade = false;
  const SubdivisionEdge* MadeEdges = nullptr;  // the output array they were made in
  DynArray<int32_t> BaseEdges;
  DynArray<int32_t> BaseMeshEdges;
  bool Made = false;
  bool Usable = false;  // every last-level face a quad
  DynArray<int32_t> GroupStarts;  // the group starts the faces were sorted by
  DynArray<PreviewGroupTopology> Groups;
};

class SubdivisionRefiner {
 public:
  explicit SubdivisionRefiner(Far::TopologyRefiner* Refiner) : Refiner(Refiner) {}
  std::unique_ptr<Far::TopologyRefiner> Refiner;
  PreviewTopologyCache Cache;
};

namespace {

// The box of the polygon's corner positions (the zero box without corners,
// or for a free polygon slot). Positions is the mesh's position array, or
// null when it has none for every vertex slot (each position is then read on
// its own).
OctreeBox PolygonCornerBox(const MeshElementTables& T, const Vector3* Positions, int32_t Polygon) {
  OctreeBox Box{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  if (!T.Polygons.IsValid(Polygon)) return Box;
  bool First = true;
  for (const int32_t Instance : T.Polygons[Polygon].PerimeterVertexInstanceIds) {
    const int32_t Vertex = T.VertexInstances[Instance].VertexId;
    const Vector3 P = Positions ? Positions[Vertex] : T.GetPosition(Vertex);
    if (First) {
      Box.Min = P;
      Box.Max = P;
      First = false;
      continue;
    }
    Box.Min = {std::min(Box.Min.x, P.x), std::min(Box.Min.y, P.y), std::min(Box.Min.z, P.z)};
    Box.Max = {std::max(Box.Max.x, P.x), std::max(Box.Max.y, P.y), std::max(Box.Max.z, P.z)};
  }
  return Box;
}

PolygonOctreeElement MakeElement(EditableMesh& Mesh, int32_t Polygon, const OctreeBox& Box) {
  PolygonOctreeElement Element;
  Element.Mesh = &Mesh;
  Element.Polygon = Polygon;
  const Vector3 Half{(Box.Max.x - Box.Min.x) * 0.5f, (Box.Max.y - Box.Min.y) * 0.5f, (Box.Max.z - Box.Min.z) * 0.5f};
  Element.Center = {Box.Min.x + Half.x, Box.Min.y + Half.y, Box.Min.z + Half.z, 0.0f};
  Element.HalfExtent = {Half.x, Half.y, Half.z, 0.0f};
  return Element;
}

}  // namespace

void EditableMesh::RebuildSpatialIndex() {
  SpatialIndex = nullptr;
  // Sized for every polygon at once when the index is on.
  SpatialIndexLocations.Empty(SpatialIndexEnabled ? ElementTables->Polygons.GetSlotCount() : 0);
  PendingSpatialInsertions.Empty();
  PendingSpatialRemovals.Empty();
  if (!SpatialIndexEnabled) return;

  Vector3 Center{0.0f, 0.0f, 0.0f};
  float HalfExtent = OctreeFixedHalfExtent;
  if (SpatialIndexFixedBoundsSetting.Get() == 0) {
    BoundsRecord Bounds{};
    ElementTables->ComputeBoundingBox(Bounds);
    Center = {(Bounds.Min.x + Bounds.Max.x) * 0.5f, (Bounds.Min.y + Bounds.Max.y) * 0.5f,
              (Bounds.Min.z + Bounds.Max.z) * 0.5f};
    HalfExtent = std::max(std::fabs(Bounds.Max.x - Bounds.Min.x) * 0.5f,
                          std::max(std::fabs(Bounds.Max.y - Bounds.Min.y) * 0.5f,
                                   std::fabs(Bounds.Max.z - Bounds.Min.z) * 0.5f));
  }
  SpatialIndex = SharedRef<PolygonOctree, RefMode::Plain>(new PolygonOctree(Center, HalfExtent));
  PolygonOctree& Octree = *SpatialIndex;
  const MeshElementTables& T = *ElementTables;
  const Vector3* Positions = T.GetPositions();
  for (int32_t Polygon = 0; Polygon < T.Polygons.GetSlotCount(); ++Polygon) {
    if (!IsLivePolygon(Polygon)) continue;
    Octree.Insert(MakeElement(*this, Polygon, PolygonCornerBox(T, Positions, Polygon)), &Octree.GetRoot(),
                  Octree.GetRootBounds());
  }
}

void EditableMesh::UpdateSpatialIndex() {
  if (!SpatialIndex || !SpatialIndexEnabled) {
    RebuildSpatialIndex();
    return;
  }
  if (PendingSpatialRemovals.IsEmpty() && PendingSpatialInsertions.IsEmpty()) return;
  const float Share = float(PendingSpatialRemovals.GetCount()) / float(GetPolygonCount());
  if (Share >= EditableMeshFloatSettingA.Get()) {
    RebuildSpatialIndex();
    return;
  }
  PolygonOctree& Octree = *SpatialIndex;
  // The new boxes first, in one pass of their own, before the removals: the
  // mesh reads they take would otherwise evict the paths the removals have
  // fetched, which the insertions descend again. The polygons are
  // scattered, so each polygon's reads are fetched in stages a few polygons
  // ahead (its record, its corner list, its corners' instance records, their
  // positions), and the reads of several polygons overlap.
  static MeshIdList Polygons;
  static DynArray<PolygonOctreeElement> Elements;
  Polygons.Reset();
  for (const int32_t Polygon : PendingSpatialInsertions) Polygons.Add(Polygon);
  Elements.Reset();
  Elements.Reserve(Polygons.GetCount());
  const MeshElementTables& T = *ElementTables;
  const Vector3* Positions = T.GetPositions();
  const int32_t PolygonCount = Polygons.GetCount();
  constexpr int32_t RecordsAhead = 16, CornersAhead = 12, InstancesAhead = 8, PositionsAhead = 4;
  auto Live = [&](int32_t Index) { return Index < PolygonCount && T.Polygons.IsValid(Polygons[Index]); };
  for (int32_t Index = 0; Index < PolygonCount; ++Index) {
    if (Index + RecordsAhead < PolygonCount) T.Polygons.PrefetchRecord(Polygons[Index + RecordsAhead]);
    if (Live(Index + CornersAhead))
      __builtin_prefetch(T.Polygons[Polygons[Index + CornersAhead]].PerimeterVertexInstanceIds.GetData());
    if (Live(Index + InstancesAhead))
      for (const int32_t Instance : T.Polygons[Polygons[Index + InstancesAhead]].PerimeterVertexInstanceIds)
        __builtin_prefetch(&T.VertexInstances[Instance]);
    if (Positions && Live(Index + PositionsAhead))
      for (const int32_t Instance : T.Polygons[Polygons[Index + PositionsAhead]].PerimeterVertexInstanceIds)
        __builtin_prefetch(&Positions[T.VertexInstances[Instance].VertexId]);
    Elements.Add(MakeElement(*this, Polygons[Index], PolygonCornerBox(T, Positions, Polygons[Index])));
  }
  // Each removal's reads are fetched in stages a few removals ahead: its
  // place, then its node, then the element lines it moves (a place may still
  // change before its turn, which costs only a fetch).
  static MeshIdList Removed;
  Removed.Reset();
  for (const int32_t Polygon : PendingSpatialRemovals) Removed.Add(Polygon);
  // A batch at a time: the paths from the batch's nodes up to the root are
  // fetched together first (the nodes are looked up again at their turn, as
  // removals move elements and fold subtrees).
  constexpr int32_t PlacesAhead = 48, NodesAhead = 12, ElementsAhead = 6, Batch = 32;
  const PolygonOctreeNode* BatchNodes[Batch];
  const int32_t RemovedCount = Removed.GetCount();
  for (int32_t Index = 0; Index < RemovedCount; ++Index) {
    if (Index % Batch == 0) {
      const int32_t Count = std::min(Batch, RemovedCount - Index);
      for (int32_t k = 0; k < Count; ++k) {
        const SpatialIndexLocation* Location = SpatialIndexLocations.Find(Removed[Index + k]);
        BatchNodes[k] = Location ? static_cast<const PolygonOctreeNode*>(Location->Node) : nullptr;
      }
      PolygonOctree::PrefetchRemovalPaths(BatchNodes, Count);
    }
    if (Index + PlacesAhead < RemovedCount) SpatialIndexLocations.Prefetch(Removed[Index + PlacesAhead]);
    if (Index + NodesAhead < RemovedCount)
      if (const SpatialIndexLocation* Ahead = SpatialIndexLocations.Find(Removed[Index + NodesAhead]))
        __builtin_prefetch(Ahead->Node);
    if (Index + ElementsAhead < RemovedCount)
      if (const SpatialIndexLocation* Ahead = SpatialIndexLocations.Find(Removed[Index + ElementsAhead]))
        PolygonOctree::PrefetchRemoval(*Ahead);
    const SpatialIndexLocation* Found = SpatialIndexLocations.Find(Removed[Index]);
    if (!Found) continue;  // only stored polygons are queued for removal
    const SpatialIndexLocation Location = *Found;
    SpatialIndexLocations.Remove(Removed[Index]);
    Octree.Remove(Location);
  }
  PendingSpatialRemovals.Reset();
  Octree.InsertBatch(Elements.GetData(), Elements.GetCount());
  PendingSpatialInsertions.Reset();
}

void EditableMesh::SetSpatialIndexEnabled(bool Enabled) {
  if (Enabled == SpatialIndexEnabled) return;
  SpatialIndexEnabled = Enabled;
  if (!IsBeingModified()) RebuildSpatialIndex();
}

void EditableMesh::QuerySpatialIndex(const OctreeNodePredicate& Predicate, MeshIdList& Out) const {
  Out.Empty(Out.GetCapacity());
  if (!SpatialIndexEnabled || !SpatialIndex) return;
  SpatialIndex->Query(Predicate, Out);
}

void EditableMesh::FindPolygonsInVolume(const DynArray<Plane>& Planes, MeshIdList& Out) const {
  QuerySpatialIndex(OctreeNodePredicate{&PolygonOctree::ConvexVolumePredicate, &Planes}, Out);
}

void EditableMesh::FindPolygonsAlongSegment(const Vector3& Start, const Vector3& End, MeshIdList& Out) const {
  const OctreeSegment Segment = OctreeSegment::Make(Start, End);
  QuerySpatialIndex(OctreeNodePredicate{&PolygonOctree::SegmentPredicate, &Segment}, Out);
}

namespace {

// The vertex primvar the library refines and evaluates.
struct RefinedPoint {
  float x, y, z;
  void Clear(void* = nullptr) { x = y = z = 0.0f; }
  void AddWithWeight(const RefinedPoint& Source, float Weight) {
    x += Weight * Source.x;
    y += Weight * Source.y;
    z += Weight * Source.z;
  }
};

// The face-varying primvar: two texture coordinates, then the colour.
struct SubdivisionFaceVaryingValue {
  float Values[8];
  void Clear(void* = nullptr) {
    for (float& V : Values) V = 0.0f;
  }
  void AddWithWeight(const SubdivisionFaceVaryingValue& Source, float Weight) {
    for (int I = 0; I < 8; ++I) Values[I] += Weight * Source.Values[I];
  }
};

std::atomic<SubdivisionStageObserver> StageObserver{nullptr};
std::atomic<bool> PlainRebuilds{false};

// Stands in for a vertex value while the library's limit evaluation is
// taken down: its calls name the destination and the source by address.
struct LimitRecorder;
struct LimitRecording {
  const LimitRecorder* Source = nullptr;
  const LimitRecorder* Outputs[3] = {};
  int32_t OutputCount = 3;
  size_t SourceCount = 0;
  bool DestinationSources = false;  // the library may read what it made
  size_t Count = 0;  // per output
  bool Failed = false;
  int32_t Vertex = -1;  // the vertex whose operations are being gathered
  struct Operation {
    int32_t Output;
    int32_t Source;  // -1: cleared
    float Weight;
  };
  std::vector<Operation> Operations;
  std::vector<uint8_t> Done;
  LimitReplay* Replay = nullptr;
  std::unordered_map<std::string, int32_t> RecipeIds;
  std::string Key;
  int32_t LastRecipe = -1;
  std::string LastKey;

  void Note(const LimitRecorder* Destination, int32_t SourceIndex, float Weight);
  void Finish();
};
LimitRecording* ActiveRecording = nullptr;

struct LimitRecorder {
  char Byte;
  void Clear(void* = nullptr) { ActiveRecording->Note(this, -1, 0.0f); }
  void AddWithWeight(const LimitRecorder& From, float Weight) {
    LimitRecording& R = *ActiveRecording;
    const ptrdiff_t Index = &From - R.Source;
    // The destinations follow the sources.
    if (Index < 0 || size_t(Index) >= R.SourceCount + (R.DestinationSources ? R.Count : 0)) {
      R.Failed = true;
      return;
    }
    R.Note(this, int32_t(Index), Weight);
  }
};

void LimitRecording::Note(const LimitRecorder* Destination, int32_t SourceIndex, float Weight) {
  int32_t Output = -1;
  for (int32_t O = 0; O < OutputCount; ++O)
    if (Destination >= Outputs[O] && Destination < Outputs[O] + Count) Output = O;
  if (Output < 0) {
    Failed = true;
    return;
  }
  const int32_t Target = int32_t(Destination - Outputs[Output]);
  if (Target != Vertex) {
    Finish();
    if (Done[size_t(Target)]) Failed = true;  // a vertex's operations must come together
    Vertex = Target;
  }
  // A value the library made itself must be whole before it is read.
  if (SourceIndex >= 0 && size_t(SourceIndex) >= SourceCount && !Done[size_t(SourceIndex) - SourceCount]) {
    Failed = true;
    return;
  }
  Operations.push_back({Output, SourceIndex, Weight});
}

// Files the gathered vertex: its sources in first use, its recipe.
void LimitRecording::Finish() {
  if (Vertex < 0 || Failed) return;
  Done[size_t(Vertex)] = 1;
  Replay->Order.Add(Vertex);
  LimitReplay& L = *Replay;
  const int32_t First = L.Sources.GetCount();
  L.SourceStart[Vertex] = First;
  // Per output the taps after its last clearing; every output is cleared.
  Key.clear();
  for (int32_t O = 0; O < OutputCount; ++O) {
    size_t Start = Operations.size();
    for (size_t I = 0; I < Operations.size(); ++I)
      if (Operations[I].Output == O && Operations[I].Source < 0) Start = I;
    if (Start == Operations.size()) {
      Failed = true;
      return;
    }
    int32_t Taps = 0;
    for (size_t I = Start + 1; I < Operations.size(); ++I) Taps += Operations[I].Output == O ? 1 : 0;
    Key.append(reinterpret_cast<const char*>(&Taps), sizeof(Taps));
    for (size_t I = Start + 1; I < Operations.size(); ++I) {
      const Operation& Op = Operations[I];
      if (Op.Output != O) continue;
      int32_t Local = -1;
      for (int32_t S = First; S < L.Sources.GetCount(); ++S)
        if (L.Sources[S] == Op.Source) Local = S - First;
      if (Local < 0) Local = L.Sources.Add(Op.Source) - First;
      Key.append(reinterpret_cast<const char*>(&Local), sizeof(Local));
      Key.append(reinterpret_cast<const char*>(&Op.Weight), sizeof(Op.Weight));
    }
  }
  Operations.clear();
  int32_t Recipe = LastRecipe;
  if (Recipe < 0 || Key != LastKey) {
    const auto Found = RecipeIds.find(Key);
    if (Found != RecipeIds.end()) {
      Recipe = Found->second;
    } else {
      Recipe = L.Recipes.GetCount();
      RecipeIds.emplace(Key, Recipe);
      LimitRecipe& R = L.Recipes.Emplace();
      const char* At = Key.data();
      for (int32_t O = 0; O < 3; ++O) {
        if (O >= OutputCount) {
          R.TapStart[O] = L.TapSource.GetCount();
          continue;
        }
        int32_t Taps;
        std::memcpy(&Taps, At, sizeof(Taps));
        At += sizeof(Taps);
        R.TapStart[O] = L.TapSource.GetCount();
        for (int32_t T = 0; T < Taps; ++T) {
          int32_t Local;
          float Weight;
          std::memcpy(&Local, At, sizeof(Local));
          std::memcpy(&Weight, At + sizeof(Local), sizeof(Weight));
          At += sizeof(Local) + sizeof(Weight);
          L.TapSource.Add(Local);
          L.TapWeight.Add(Weight);
        }
      }
      R.TapStart[3] = L.TapSource.GetCount();
      const int32_t Taps = R.TapStart[1] - R.TapStart[0];
      R.SharedOrder = OutputCount == 3 && R.TapStart[2] - R.TapStart[1] == Taps && R.TapStart[3] - R.TapStart[2] == Taps;
      for (int32_t T = 0; R.SharedOrder && T < Taps; ++T)
        R.SharedOrder = L.TapSource[R.TapStart[0] + T] == L.TapSource[R.TapStart[1] + T] &&
                        L.TapSource[R.TapStart[0] + T] == L.TapSource[R.TapStart[2] + T];
    }
    LastRecipe = Recipe;
    LastKey = Key;
  }
  L.RecipeOf[Vertex] = Recipe;
}

// Takes one of the library's evaluations down: Run hands the library the
// recorders (the sources, then OutputCount arrays of Count destinations);
// unusable when the library did anything a replay could not repeat.
template <typename RunLibrary>
void RecordStencils(LimitReplay& L, int32_t SourceCount, int32_t Count, int32_t OutputCount, RunLibrary&& Run,
                    bool DestinationSources = false) {
  L.Made = true;
  L.Order.Reset();
  L.Usable = false;
  L.RecipeOf.Reset();
  L.RecipeOf.AddZeroed(Count);
  L.SourceStart.Reset();
  L.SourceStart.AddZeroed(Count + 1);
  L.Sources.Reset();
  L.Recipes.Reset();
  L.TapSource.Reset();
  L.TapWeight.Reset();
  std::vector<LimitRecorder> Values(size_t(SourceCount) + 3 * size_t(Count) + 1);
  LimitRecording R;
  R.Source = Values.data();
  LimitRecorder* Outputs[3];
  for (int32_t O = 0; O < 3; ++O) R.Outputs[O] = Outputs[O] = Values.data() + size_t(SourceCount) + size_t(O) * size_t(Count);
  R.OutputCount = OutputCount;
  R.SourceCount = size_t(SourceCount);
  R.Count = size_t(Count);
  R.DestinationSources = DestinationSources && OutputCount == 1;
  R.Done.assign(size_t(Count), 0);
  R.Replay = &L;
  ActiveRecording = &R;
  Run(static_cast<const LimitRecorder*>(R.Source), Outputs[0], Outputs[1], Outputs[2]);
  R.Finish();
  ActiveRecording = nullptr;
  if (R.Failed) return;
  for (const uint8_t D : R.Done)
    if (!D) return;
  L.SourceStart[Count] = L.Sources.GetCount();
  L.Usable = true;
  L.FourAtOnce = true;
  if (!R.DestinationSources) return;
  // A vertex's sources follow the previous one's in the order.
  std::vector<int32_t> PositionOf(static_cast<size_t>(Count));
  for (int32_t I = 0; I < Count; ++I) PositionOf[size_t(L.Order[I])] = I;
  for (int32_t I = 0; I < Count && L.FourAtOnce; ++I) {
    const int32_t End = I + 1 < Count ? L.SourceStart[L.Order[I + 1]] : L.Sources.GetCount();
    for (int32_t S = L.SourceStart[L.Order[I]]; S < End; ++S)
      if (L.Sources[S] >= SourceCount && PositionOf[size_t(L.Sources[S] - SourceCount)] > I - 4) L.FourAtOnce = false;
  }
}

void RecordLimit(LimitReplay& L, const Far::PrimvarRefiner& Primvars, int32_t VertexCount) {
  RecordStencils(L, VertexCount, VertexCount, 3,
                 [&Primvars](const LimitRecorder* Source, LimitRecorder* Position, LimitRecorder* Tangent1,
                             LimitRecorder* Tangent2) { Primvars.Limit(Source, Position, Tangent1, Tangent2); });
}

std::atomic<int32_t> VectorLanes{16};

// True when the replays may use the bodies of at least Lanes float lanes
// here (8: AVX, 16: AVX-512).
bool UseLanes(int32_t Lanes) {
  static const bool Eight = __builtin_cpu_supports("avx");
  static const bool Sixteen = __builtin_cpu_supports("avx512f");
  return (Lanes >= 16 ? Sixteen : Eight) && VectorLanes.load(std::memory_order_relaxed) >= Lanes;
}
bool UseSixteenLanes() { return UseLanes(16); }

// The colours of values, each from its last four floats, in value order.
// Neighbouring values often hold one colour (a uniform or flat region), so
// a colour whose bits repeat the last one converted is copied from the
// value before rather than converted again.
struct ValueColorMaker {
  Color8* Colors;  // null: none made
  __m128i Last = _mm_setzero_si128();
  bool HaveLast = false;
  void Make(int32_t Value, __m128 Color) {
    const __m128i Bits = _mm_castps_si128(Color);
    if (HaveLast && _mm_movemask_epi8(_mm_cmpeq_epi8(Bits, Last)) == 0xFFFF) {
      Colors[Value] = Colors[Value - 1];
      return;
    }
    alignas(16) float C[4];
    _mm_store_ps(C, Color);
    Colors[Value] = LinearColorToColor8({C[0], C[1], C[2], C[3]}, true);
    Last = Bits;
    HaveLast = true;
  }
};

// Face-varying values, eight floats, replayed in two registers. With
// ThroughIdentity each sum then takes the identity limit step as its replay
// would (zero plus one times the value), so that step needs no pass. With
// Colors set the values' colours are made as they come.
void ReplayValuesFourLanes(const LimitReplay& L, const SubdivisionFaceVaryingValue* Sources,
                           SubdivisionFaceVaryingValue* Out, bool ThroughIdentity, Color8* Colors) {
  const int32_t Count = L.RecipeOf.GetCount();
  ValueColorMaker Maker{Colors};
  const __m128 Zero = _mm_setzero_ps(), One = _mm_set1_ps(1.0f);
  for (int32_t V = 0; V < Count; ++V) {
    const LimitRecipe& R = L.Recipes[L.RecipeOf[V]];
    const int32_t* Local = L.Sources.GetData() + L.SourceStart[V];
    __m128 Low = _mm_setzero_ps(), High = _mm_setzero_ps();
    for (int32_t T = R.TapStart[0]; T < R.TapStart[1]; ++T) {
      const float* Source = Sources[Local[L.TapSource[T]]].Values;
      const __m128 Weight = _mm_set1_ps(L.TapWeight[T]);
      Low = _mm_add_ps(Low, _mm_mul_ps(Weight, _mm_loadu_ps(Source)));
      High = _mm_add_ps(High, _mm_mul_ps(Weight, _mm_loadu_ps(Source + 4)));
    }
    if (ThroughIdentity) {
      Low = _mm_add_ps(Zero, _mm_mul_ps(One, Low));
      High = _mm_add_ps(Zero, _mm_mul_ps(One, High));
    }
    _mm_storeu_ps(Out[V].Values, Low);
    _mm_storeu_ps(Out[V].Values + 4, High);
    if (Colors) Maker.Make(V, High);
  }
}

// The same with the eight floats in one register.
__attribute__((target("avx"))) void ReplayValuesEightLanes(const LimitReplay& L,
                                                           const SubdivisionFaceVaryingValue* Sources,
                                                           SubdivisionFaceVaryingValue* Out, bool ThroughIdentity,
                                                           Color8* Colors) {
  const int32_t Count = L.RecipeOf.GetCount();
  ValueColorMaker Maker{Colors};
  const __m256 Zero = _mm256_setzero_ps(), One = _mm256_set1_ps(1.0f);
  for (int32_t V = 0; V < Count; ++V) {
    const LimitRecipe& R = L.Recipes[L.RecipeOf[V]];
    const int32_t* Local = L.Sources.GetData() + L.SourceStart[V];
    __m256 Sum = _mm256_setzero_ps();
    for (int32_t T = R.TapStart[0]; T < R.TapStart[1]; ++T)
      Sum = _mm256_add_ps(Sum, _mm256_mul_ps(_mm256_set1_ps(L.TapWeight[T]),
                                             _mm256_loadu_ps(Sources[Local[L.TapSource[T]]].Values)));
    if (ThroughIdentity) Sum = _mm256_add_ps(Zero, _mm256_mul_ps(One, Sum));
    _mm256_storeu_ps(Out[V].Values, Sum);
    if (Colors) Maker.Make(V, _mm256_extractf128_ps(Sum, 1));
  }
}

void ReplayValues(const LimitReplay& L, const SubdivisionFaceVaryingValue* Sources, SubdivisionFaceVaryingValue* Out,
                  bool ThroughIdentity = false, Color8* Colors = nullptr) {
  if (UseLanes(8))
    ReplayValuesEightLanes(L, Sources, Out, ThroughIdentity, Colors);
  else
    ReplayValuesFourLanes(L, Sources, Out, ThroughIdentity, Colors);
}

// Refined points, three floats in one register, in the library's order:
// each starts at zero and adds weight times source in its order. Points
// holds the sources, then the destinations (the sources past the source
// count); it is read 16 bytes at a time (it has one element more) and
// written 12.
inline void StorePoint(RefinedPoint& Out, __m128 Sum) {
  _mm_storel_pi(reinterpret_cast<__m64*>(&Out.x), Sum);
  _mm_store_ss(&Out.z, _mm_movehl_ps(Sum, Sum));
}

inline void ReplayPoint(const LimitReplay& L, int32_t V, const RefinedPoint* Sources, RefinedPoint* Out) {
  const LimitRecipe& R = L.Recipes[L.RecipeOf[V]];
  const int32_t* Local = L.Sources.GetData() + L.SourceStart[V];
  __m128 Sum = _mm_setzero_ps();
  for (int32_t T = R.TapStart[0]; T < R.TapStart[1]; ++T)
    Sum = _mm_add_ps(Sum, _mm_mul_ps(_mm_set1_ps(L.TapWeight[T]), _mm_loadu_ps(&Sources[Local[L.TapSource[T]]].x)));
  StorePoint(Out[V], Sum);
}

void ReplayPointsFourLanes(const LimitReplay& L, RefinedPoint* Points, int32_t SourceCount) {
  for (const int32_t V : L.Order) ReplayPoint(L, V, Points, Points + SourceCount);
}

// The same, four neighbours in the order of one recipe at once, a point
// in each 128-bit lane.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// Sources[Local[K][Which]] for K 0 to 3, one in each 128-bit lane (each
// read 16 bytes wide).
__attribute__((target("avx512f"))) inline __m512 LoadFourPoints(const RefinedPoint* Sources,
                                                                const int32_t* const Local[4], int32_t Which) {
  __m512 Points = _mm512_castps128_ps512(_mm_loadu_ps(&Sources[Local[0][Which]].x));
  Points = _mm512_insertf32x4(Points, _mm_loadu_ps(&Sources[Local[1][Which]].x), 1);
  Points = _mm512_insertf32x4(Points, _mm_loadu_ps(&Sources[Local[2][Which]].x), 2);
  return _mm512_insertf32x4(Points, _mm_loadu_ps(&Sources[Local[3][Which]].x), 3);
}

// The sums of four points of one recipe (each its sources Local[K] from
// Sources) stored to Targets[K], from a body of eight or sixteen lanes.
using FourPointReplay = void (*)(const LimitReplay& L, const LimitRecipe& R, const RefinedPoint* Sources,
                                 const int32_t* const Local[4], RefinedPoint* const Targets[4]);

__attribute__((target("avx512f"))) void ReplayFourPointsSixteenLanes(const LimitReplay& L, const LimitRecipe& R,
                                                                     const RefinedPoint* Sources,
                                                                     const int32_t* const Local[4],
                                                                     RefinedPoint* const Targets[4]) {
  __m512 Sum = _mm512_setzero_ps();
  for (int32_t T = R.TapStart[0]; T < R.TapStart[1]; ++T) {
    const int32_t S = L.TapSource[T];
    Sum = _mm512_add_ps(Sum, _mm512_mul_ps(_mm512_set1_ps(L.TapWeight[T]), LoadFourPoints(Sources, Local, S)));
  }
  StorePoint(*Targets[0], _mm512_castps512_ps128(Sum));
  StorePoint(*Targets[1], _mm512_extractf32x4_ps(Sum, 1));
  StorePoint(*Targets[2], _mm512_extractf32x4_ps(Sum, 2));
  StorePoint(*Targets[3], _mm512_extractf32x4_ps(Sum, 3));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The same with AVX: two points in each 256-bit register.
__attribute__((target("avx"))) inline __m256 LoadTwoPoints(const RefinedPoint* Sources, const int32_t* First,
                                                           const int32_t* Second, int32_t Which) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&Sources[First[Which]].x)),
                              _mm_loadu_ps(&Sources[Second[Which]].x), 1);
}

__attribute__((target("avx"))) void ReplayFourPointsEightLanes(const LimitReplay& L, const LimitRecipe& R,
                                                               const RefinedPoint* Sources,
                                                               const int32_t* const Local[4],
                                                               RefinedPoint* const Targets[4]) {
  __m256 Low = _mm256_setzero_ps(), High = _mm256_setzero_ps();
  for (int32_t T = R.TapStart[0]; T < R.TapStart[1]; ++T) {
    const int32_t S = L.TapSource[T];
    const __m256 Weight = _mm256_set1_ps(L.TapWeight[T]);
    Low = _mm256_add_ps(Low, _mm256_mul_ps(Weight, LoadTwoPoints(Sources, Local[0], Local[1], S)));
    High = _mm256_add_ps(High, _mm256_mul_ps(Weight, LoadTwoPoints(Sources, Local[2], Local[3], S)));
  }
  StorePoint(*Targets[0], _mm256_castps256_ps128(Low));
  StorePoint(*Targets[1], _mm256_extractf128_ps(Low, 1));
  StorePoint(*Targets[2], _mm256_castps256_ps128(High));
  StorePoint(*Targets[3], _mm256_extractf128_ps(High, 1));
}

// The points in the replay's order, four neighbours of one recipe at once
// through Four, any other point on its own.
void ReplayPointsInFours(const LimitReplay& L, RefinedPoint* Points, int32_t SourceCount, FourPointReplay Four) {
  const RefinedPoint* Sources = Points;
  RefinedPoint* Out = Points + SourceCount;
  const int32_t* Order = L.Order.GetData();
  const int32_t* RecipeOf = L.RecipeOf.GetData();
  const int32_t Count = L.Order.GetCount();
  for (int32_t I = 0; I < Count;) {
    const int32_t Recipe = RecipeOf[Order[I]];
    if (I + 4 > Count || RecipeOf[Order[I + 1]] != Recipe || RecipeOf[Order[I + 2]] != Recipe ||
        RecipeOf[Order[I + 3]] != Recipe) {
      ReplayPoint(L, Order[I], Sources, Out);
      ++I;
      continue;
    }
    const int32_t* Local[4];
    RefinedPoint* Targets[4];
    for (int32_t K = 0; K < 4; ++K) {
      Local[K] = L.Sources.GetData() + L.SourceStart[Order[I + K]];
      Targets[K] = &Out[Order[I + K]];
    }
    Four(L, L.Recipes[Recipe], Sources, Local, Targets);
    I += 4;
  }
}

void ReplayPoints(const LimitReplay& L, RefinedPoint* Points, int32_t SourceCount) {
  if (L.FourAtOnce && UseSixteenLanes())
    ReplayPointsInFours(L, Points, SourceCount, &ReplayFourPointsSixteenLanes);
  else if (L.FourAtOnce && UseLanes(8))
    ReplayPointsInFours(L, Points, SourceCount, &ReplayFourPointsEightLanes);
  else
    ReplayPointsFourLanes(L, Points, SourceCount);
}

// True when every value of the step is its own source times one: the
// face-varying limit of linearly interpolated values.
bool IsIdentityStep(const LimitReplay& L) {
  if (!L.Usable) return false;
  for (const LimitRecipe& R : L.Recipes)
    if (R.TapStart[1] - R.TapStart[0] != 1 || L.TapWeight[R.TapStart[0]] != 1.0f) return false;
  for (int32_t V = 0; V < L.RecipeOf.GetCount(); ++V)
    if (L.Sources[L.SourceStart[V] + L.TapSource[L.Recipes[L.RecipeOf[V]].TapStart[0]]] != V) return false;
  return true;
}

// The unit vector, DefaultVector when too short to have a direction.
Vector3 NormalizeForPreview(const RefinedPoint& P) {
  const Vector3 V{P.x, P.y, P.z};
  const float SquaredLength = LengthSquared(V);
  if (SquaredLength == 1.0f) return V;
  if (SquaredLength < SubdivisionSharpnessThreshold) return DefaultVector;
  return V * ReciprocalSqrt(SquaredLength);
}

// A refined vertex's normal from its two limit tangents.
Vector3 PreviewNormal(const RefinedPoint& Tangent1, const RefinedPoint& Tangent2) {
  return Cross(NormalizeForPreview(Tangent1), NormalizeForPreview(Tangent2));
}

// Tangent pairs gathered component by component, so that their normals are
// made many at a time. Lanes past the filled ones hold earlier values (or
// zero) and are made but not read.
struct NormalBlock {
  static constexpr int32_t Size = 64;
  alignas(64) float Tangents[6][Size] = {};  // x, y, z of the first, then of the second
  alignas(64) float Normals[3][Size] = {};
};

// The normals of a block, four lanes at a time: each lane takes the scalar
// operations of PreviewNormal in their order (the reciprocal square root
// through double precision, as the scalar form takes it), so the results
// are its own bit for bit.
void BlockNormalsFourLanes(NormalBlock& B, int32_t Count) {
  const __m128 Half = _mm_set1_ps(0.5f), One = _mm_set1_ps(1.0f);
  const __m128 Threshold = _mm_set1_ps(SubdivisionSharpnessThreshold);
  const __m128 EstimateMask = _mm_castsi128_ps(_mm_set1_epi32(~int32_t(0x7FF)));
  const __m128d OneDouble = _mm_set1_pd(1.0);
  auto Unit = [&](__m128 V[3]) {
    const __m128 S = _mm_add_ps(_mm_add_ps(_mm_mul_ps(V[0], V[0]), _mm_mul_ps(V[1], V[1])), _mm_mul_ps(V[2], V[2]));
    const __m128d Low = _mm_div_pd(OneDouble, _mm_sqrt_pd(_mm_cvtps_pd(S)));
    const __m128d High = _mm_div_pd(OneDouble, _mm_sqrt_pd(_mm_cvtps_pd(_mm_movehl_ps(S, S))));
    __m128 R = _mm_and_ps(_mm_movelh_ps(_mm_cvtpd_ps(Low), _mm_cvtpd_ps(High)), EstimateMask);
    const __m128 HalfS = _mm_mul_ps(Half, S);
    for (int32_t Step = 0; Step < 2; ++Step) R = _mm_add_ps(R, _mm_mul_ps(R, _mm_sub_ps(Half, _mm_mul_ps(HalfS, _mm_mul_ps(R, R)))));
    const __m128 Exact = _mm_cmpeq_ps(S, One);
    const __m128 Short = _mm_andnot_ps(Exact, _mm_cmplt_ps(S, Threshold));
    for (int32_t C = 0; C < 3; ++C) {
      const __m128 Scaled = _mm_andnot_ps(Short, _mm_mul_ps(V[C], R));
      V[C] = _mm_or_ps(_mm_and_ps(Exact, V[C]), _mm_andnot_ps(Exact, Scaled));
    }
  };
  for (int32_t I = 0; I < Count; I += 4) {
    __m128 A[3], W[3];
    for (int32_t C = 0; C < 3; ++C) {
      A[C] = _mm_load_ps(&B.Tangents[C][I]);
      W[C] = _mm_load_ps(&B.Tangents[3 + C][I]);
    }
    Unit(A);
    Unit(W);
    _mm_store_ps(&B.Normals[0][I], _mm_sub_ps(_mm_mul_ps(A[1], W[2]), _mm_mul_ps(A[2], W[1])));
    _mm_store_ps(&B.Normals[1][I], _mm_sub_ps(_mm_mul_ps(A[2], W[0]), _mm_mul_ps(A[0], W[2])));
    _mm_store_ps(&B.Normals[2][I], _mm_sub_ps(_mm_mul_ps(A[0], W[1]), _mm_mul_ps(A[1], W[0])));
  }
}

// The same, sixteen lanes at a time. (g++ 12 takes the intrinsics' own
// undefined upper halves for uninitialised reads.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// Each tangent of the sixteen made unit as NormalizeForPreview makes it.
__attribute__((target("avx512f"))) void UnitSixteenLanes(__m512 V[3]) {
  const __m512 Half = _mm512_set1_ps(0.5f), One = _mm512_set1_ps(1.0f);
  const __m512 Threshold = _mm512_set1_ps(SubdivisionSharpnessThreshold);
  const __m512i EstimateMask = _mm512_set1_epi32(~int32_t(0x7FF));
  const __m512d OneDouble = _mm512_set1_pd(1.0);
  const __m512 S =
      _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(V[0], V[0]), _mm512_mul_ps(V[1], V[1])), _mm512_mul_ps(V[2], V[2]));
  const __m512d Wide = _mm512_castps_pd(S);
  const __m256 Low = _mm512_cvtpd_ps(
      _mm512_div_pd(OneDouble, _mm512_sqrt_pd(_mm512_cvtps_pd(_mm256_castpd_ps(_mm512_castpd512_pd256(Wide))))));
  const __m256 High = _mm512_cvtpd_ps(
      _mm512_div_pd(OneDouble, _mm512_sqrt_pd(_mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(Wide, 1))))));
  const __m512d Joined = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(Low)), _mm256_castps_pd(High), 1);
  __m512 R = _mm512_castsi512_ps(_mm512_and_epi32(_mm512_castpd_si512(Joined), EstimateMask));
  const __m512 HalfS = _mm512_mul_ps(Half, S);
  for (int32_t Step = 0; Step < 2; ++Step)
    R = _mm512_add_ps(R, _mm512_mul_ps(R, _mm512_sub_ps(Half, _mm512_mul_ps(HalfS, _mm512_mul_ps(R, R)))));
  const __mmask16 Exact = _mm512_cmp_ps_mask(S, One, _CMP_EQ_OQ);
  const __mmask16 Short = _mm512_cmp_ps_mask(S, Threshold, _CMP_LT_OS) & ~Exact;
  for (int32_t C = 0; C < 3; ++C) {
    const __m512 Scaled = _mm512_maskz_mul_ps(__mmask16(~Short), V[C], R);
    V[C] = _mm512_mask_blend_ps(Exact, Scaled, V[C]);
  }
}

__attribute__((target("avx512f"))) void BlockNormalsSixteenLanes(NormalBlock& B, int32_t Count) {
  for (int32_t I = 0; I < Count; I += 16) {
    __m512 A[3], W[3];
    for (int32_t C = 0; C < 3; ++C) {
      A[C] = _mm512_load_ps(&B.Tangents[C][I]);
      W[C] = _mm512_load_ps(&B.Tangents[3 + C][I]);
    }
    UnitSixteenLanes(A);
    UnitSixteenLanes(W);
    _mm512_store_ps(&B.Normals[0][I], _mm512_sub_ps(_mm512_mul_ps(A[1], W[2]), _mm512_mul_ps(A[2], W[1])));
    _mm512_store_ps(&B.Normals[1][I], _mm512_sub_ps(_mm512_mul_ps(A[2], W[0]), _mm512_mul_ps(A[0], W[2])));
    _mm512_store_ps(&B.Normals[2][I], _mm512_sub_ps(_mm512_mul_ps(A[0], W[1]), _mm512_mul_ps(A[1], W[0])));
  }
}

// A recipe whose outputs share their sources' order: its tap count, the
// taps' sources and each output's weights, tap by tap.
struct SharedTaps {
  int32_t Count;
  const int32_t* Which;
  const float* Weights[3];
  SharedTaps(const LimitReplay& L, const LimitRecipe& R)
      : Count(R.TapStart[1] - R.TapStart[0]),
        Which(L.TapSource.GetData() + R.TapStart[0]),
        Weights{L.TapWeight.GetData() + R.TapStart[0], L.TapWeight.GetData() + R.TapStart[1],
                L.TapWeight.GetData() + R.TapStart[2]} {}
};

// Four vertices of one recipe whose outputs share their sources' order, a
// vertex in each 128-bit lane: per source one 512-bit register of four
// points, then each output from First on adds its product. The limit
// positions (First 0) go to Positions from Vertex on, the tangents to the
// normal block from Slot on.
template <int32_t First>
__attribute__((target("avx512f"))) void ReplaySharedFour(const LimitReplay& L, const LimitRecipe& R,
                                                         const RefinedPoint* Sources, const int32_t* const Local[4],
                                                         Vector3* Positions, int32_t Vertex, NormalBlock& B,
                                                         int32_t Slot) {
  __m512 Sum[3] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
  const SharedTaps Taps(L, R);
  const int32_t* Which = Taps.Which;
  const float* const* Weights = Taps.Weights;
  for (int32_t T = 0; T < Taps.Count; ++T) {
    const int32_t S = Which[T];
    const __m512 Point = LoadFourPoints(Sources, Local, S);
#pragma GCC unroll 3
    for (int32_t O = First; O < 3; ++O) Sum[O] = _mm512_add_ps(Sum[O], _mm512_mul_ps(_mm512_set1_ps(Weights[O][T]), Point));
  }
  // The four points' x, y and z, twelve floats without the fourth lanes.
  if (First == 0) _mm512_mask_compressstoreu_ps(&Positions[Vertex].x, __mmask16(0x7777), Sum[0]);
  // Each tangent's components four by four: x0 x1 x2 x3, y0 ..., z0 ....
  const __m512i Rows = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  for (int32_t O = 1; O < 3; ++O) {
    const __m512 Components = _mm512_permutexvar_ps(Rows, Sum[O]);
    float(*Row)[NormalBlock::Size] = &B.Tangents[3 * (O - 1)];
    _mm_storeu_ps(&Row[0][Slot], _mm512_castps512_ps128(Components));
    _mm_storeu_ps(&Row[1][Slot], _mm512_extractf32x4_ps(Components, 1));
    _mm_storeu_ps(&Row[2][Slot], _mm512_extractf32x4_ps(Components, 2));
  }
}

// Four quads stored around the caches, 64 bytes at a time (four quads are
// thirteen whole lines); To starts on 64 bytes.
__attribute__((target("avx512f"))) void StreamFourQuadsSixteenLanes(const SubdivisionQuad* From, SubdivisionQuad* To) {
  const float* Source = reinterpret_cast<const float*>(From);
  float* Target = reinterpret_cast<float*>(To);
  static_assert(4 * sizeof(SubdivisionQuad) % 64 == 0);
  for (size_t Offset = 0; Offset < 4 * sizeof(SubdivisionQuad) / sizeof(float); Offset += 16)
    _mm512_stream_ps(Target + Offset, _mm512_load_ps(Source + Offset));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ReplaySharedFour with AVX: two vertices in each 256-bit register.
template <int32_t First>
__attribute__((target("avx"))) void ReplaySharedFourEightLanes(const LimitReplay& L, const LimitRecipe& R,
                                                               const RefinedPoint* Sources,
                                                               const int32_t* const Local[4], Vector3* Positions,
                                                               int32_t Vertex, NormalBlock& B, int32_t Slot) {
  __m256 Sum[3][2];
  for (auto& Output : Sum) Output[0] = Output[1] = _mm256_setzero_ps();
  const SharedTaps Taps(L, R);
  const int32_t* Which = Taps.Which;
  const float* const* Weights = Taps.Weights;
  for (int32_t T = 0; T < Taps.Count; ++T) {
    const int32_t S = Which[T];
    const __m256 Low = LoadTwoPoints(Sources, Local[0], Local[1], S);
    const __m256 High = LoadTwoPoints(Sources, Local[2], Local[3], S);
#pragma GCC unroll 3
    for (int32_t O = First; O < 3; ++O) {
      const __m256 Weight = _mm256_set1_ps(Weights[O][T]);
      Sum[O][0] = _mm256_add_ps(Sum[O][0], _mm256_mul_ps(Weight, Low));
      Sum[O][1] = _mm256_add_ps(Sum[O][1], _mm256_mul_ps(Weight, High));
    }
  }
  // Each output's four points, one a 128-bit lane: x, y, z and a fourth
  // lane that is not stored.
  __m128 Points[3][4];
  for (int32_t O = First; O < 3; ++O) {
    Points[O][0] = _mm256_castps256_ps128(Sum[O][0]);
    Points[O][1] = _mm256_extractf128_ps(Sum[O][0], 1);
    Points[O][2] = _mm256_castps256_ps128(Sum[O][1]);
    Points[O][3] = _mm256_extractf128_ps(Sum[O][1], 1);
  }
  if (First == 0)
    for (int32_t K = 0; K < 4; ++K) {
      _mm_storel_pi(reinterpret_cast<__m64*>(&Positions[Vertex + K].x), Points[0][K]);
      _mm_store_ss(&Positions[Vertex + K].z, _mm_movehl_ps(Points[0][K], Points[0][K]));
    }
  // Each tangent's components four by four: x0 x1 x2 x3, y0 ..., z0 ....
  for (int32_t O = 1; O < 3; ++O) {
    __m128 X = Points[O][0], Y = Points[O][1], Z = Points[O][2], W = Points[O][3];
    _MM_TRANSPOSE4_PS(X, Y, Z, W);
    float(*Row)[NormalBlock::Size] = &B.Tangents[3 * (O - 1)];
    _mm_storeu_ps(&Row[0][Slot], X);
    _mm_storeu_ps(&Row[1][Slot], Y);
    _mm_storeu_ps(&Row[2][Slot], Z);
  }
}

// One quad stored around the caches, 16 bytes at a time; To starts on 16
// bytes.
void StreamQuad(const SubdivisionQuad& From, SubdivisionQuad* To) {
  static_assert(sizeof(SubdivisionQuad) % 16 == 0);
  const float* Source = reinterpret_cast<const float*>(&From);
  float* Target = reinterpret_cast<float*>(To);
  for (size_t Offset = 0; Offset < sizeof(SubdivisionQuad) / sizeof(float); Offset += 4)
    _mm_stream_ps(Target + Offset, _mm_load_ps(Source + Offset));
}

// Where the limit replay puts its results: the preview's positions (the
// limit positions, or the refined points copied when the limit positions
// are not wanted) and the normals made from the two tangents, so that the
// tangents themselves are never stored.
using SharedFourReplay = void (*)(const LimitReplay& L, const LimitRecipe& R, const RefinedPoint* Sources,
                                  const int32_t* const Local[4], Vector3* Positions, int32_t Vertex, NormalBlock& B,
                                  int32_t Slot);

// The widest body that may run here for four vertices of a recipe whose
// outputs share their sources' order (the limit positions with them or
// not); null when only the 4-lane walk may.
SharedFourReplay SharedFourBody(bool LimitPositions) {
  if (UseSixteenLanes()) return LimitPositions ? &ReplaySharedFour<0> : &ReplaySharedFour<1>;
  if (UseLanes(8)) return LimitPositions ? &ReplaySharedFourEightLanes<0> : &ReplaySharedFourEightLanes<1>;
  return nullptr;
}

struct LimitTargets {
  const RefinedPoint* Refined;  // the last level's points
  bool LimitPositions;
  SharedFourReplay SharedFour;  // SharedFourBody(LimitPositions)
  Vector3* Positions;
  Vector3* Normals;
};

// The replay: each output starts at zero and adds weight times source in
// the library's order. The three components go in one register (their
// products and sums are the scalar ones); runs of vertices of one recipe
// go four at a time, so their additions overlap. Sources is read 16 bytes
// at a time: its array has one element more than the vertices.
template <int32_t Lanes>
void ReplayVertices(const LimitReplay& L, const LimitRecipe& R, int32_t First, const LimitTargets& To, NormalBlock& B,
                    int32_t Slot) {
  const RefinedPoint* Sources = To.Refined;
  const int32_t* Local[Lanes];
  for (int32_t K = 0; K < Lanes; ++K) Local[K] = L.Sources.GetData() + L.SourceStart[First + K];
  if constexpr (Lanes == 4) {
    if (R.SharedOrder && To.SharedFour) {
      To.SharedFour(L, R, Sources, Local, To.Positions, First, B, Slot);
      if (!To.LimitPositions)
        for (int32_t K = 0; K < 4; ++K) To.Positions[First + K] = {Sources[First + K].x, Sources[First + K].y, Sources[First + K].z};
      return;
    }
  }
  alignas(16) float Lane[3][Lanes][4];
  const int32_t FirstOutput = To.LimitPositions ? 0 : 1;
  if (R.SharedOrder) {
    // Each output still adds its own products in its own order.
    __m128 Sum[3][Lanes];
    for (auto& Output : Sum)
      for (__m128& S : Output) S = _mm_setzero_ps();
    const int32_t Taps = R.TapStart[1] - R.TapStart[0];
    for (int32_t T = 0; T < Taps; ++T) {
      const int32_t Which = L.TapSource[R.TapStart[0] + T];
      __m128 Point[Lanes];
#pragma GCC unroll 4
      for (int32_t K = 0; K < Lanes; ++K) Point[K] = _mm_loadu_ps(&Sources[Local[K][Which]].x);
#pragma GCC unroll 3
      for (int32_t O = FirstOutput; O < 3; ++O) {
        const __m128 Weight = _mm_set1_ps(L.TapWeight[R.TapStart[O] + T]);
#pragma GCC unroll 4
        for (int32_t K = 0; K < Lanes; ++K) Sum[O][K] = _mm_add_ps(Sum[O][K], _mm_mul_ps(Weight, Point[K]));
      }
    }
    for (int32_t O = FirstOutput; O < 3; ++O)
      for (int32_t K = 0; K < Lanes; ++K) _mm_store_ps(Lane[O][K], Sum[O][K]);
  } else {
    for (int32_t O = FirstOutput; O < 3; ++O) {
      __m128 Sum[Lanes];
      for (__m128& S : Sum) S = _mm_setzero_ps();
      for (int32_t T = R.TapStart[O]; T < R.TapStart[O + 1]; ++T) {
        const int32_t Which = L.TapSource[T];
        const __m128 Weight = _mm_set1_ps(L.TapWeight[T]);
        for (int32_t K = 0; K < Lanes; ++K)
          Sum[K] = _mm_add_ps(Sum[K], _mm_mul_ps(Weight, _mm_loadu_ps(&Sources[Local[K][Which]].x)));
      }
      for (int32_t K = 0; K < Lanes; ++K) _mm_store_ps(Lane[O][K], Sum[K]);
    }
  }
  for (int32_t K = 0; K < Lanes; ++K) {
    const int32_t V = First + K;
    To.Positions[V] = To.LimitPositions ? Vector3{Lane[0][K][0], Lane[0][K][1], Lane[0][K][2]}
                                        : Vector3{Sources[V].x, Sources[V].y, Sources[V].z};
    for (int32_t C = 0; C < 3; ++C) {
      B.Tangents[C][Slot + K] = Lane[1][K][C];
      B.Tangents[3 + C][Slot + K] = Lane[2][K][C];
    }
  }
}

// The normals of the block's first Count vertices, from First on.
void FinishNormalBlock(NormalBlock& B, int32_t First, int32_t Count, Vector3* Normals) {
  if (UseSixteenLanes())
    BlockNormalsSixteenLanes(B, Count);
  else
    BlockNormalsFourLanes(B, Count);
  for (int32_t I = 0; I < Count; ++I) Normals[First + I] = {B.Normals[0][I], B.Normals[1][I], B.Normals[2][I]};
}

void ReplayLimit(const LimitReplay& L, const LimitTargets& To) {
  const int32_t Count = L.RecipeOf.GetCount();
  NormalBlock Block;
  int32_t BlockFirst = 0;
  for (int32_t V = 0; V < Count;) {
    // A block ends where four more vertices might not fit.
    if (V - BlockFirst > NormalBlock::Size - 4) {
      FinishNormalBlock(Block, BlockFirst, V - BlockFirst, To.Normals);
      BlockFirst = V;
    }
    const int32_t Recipe = L.RecipeOf[V];
    if (V + 4 <= Count && L.RecipeOf[V + 1] == Recipe && L.RecipeOf[V + 2] == Recipe && L.RecipeOf[V + 3] == Recipe) {
      ReplayVertices<4>(L, L.Recipes[Recipe], V, To, Block, V - BlockFirst);
      V += 4;
    } else {
      ReplayVertices<1>(L, L.Recipes[Recipe], V, To, Block, V - BlockFirst);
      ++V;
    }
  }
  if (Count > BlockFirst) FinishNormalBlock(Block, BlockFirst, Count - BlockFirst, To.Normals);
}

// Sorts the last level's faces into their groups and numbers each group's
// values; leaves the cache unusable when a face is not a quad.
void MakeTopologyCache(PreviewTopologyCache& Cache, const Far::TopologyRefiner& Refiner,
                       const DynArray<int32_t>& GroupStarts, int32_t GroupCount) {
  Cache.Made = true;
  Cache.Usable = false;
  Cache.GroupStarts = GroupStarts;
  Cache.Groups.SetCountDefaulted(GroupCount, true);
  for (PreviewGroupTopology& G : Cache.Groups) {
    G.Faces.Reset();
    G.CornerSources.Reset();
    G.Entries.Reset();
    G.EntryVertices.Reset();
    G.EntryOfCorner.Reset();
  }
  const int32_t Levels = Refiner.GetMaxLevel();
  const Far::TopologyLevel& BaseLevel = Refiner.GetLevel(0);
  const Far::TopologyLevel& Last = Refiner.GetLevel(Levels);
  DynArray<int32_t> BaseFaceSlots;
  BaseFaceSlots.AddUninitialized(BaseLevel.GetNumFaces());
  for (int32_t Base = 0, Slot = 0; Base < BaseLevel.GetNumFaces(); ++Base) {
    while (Slot + 1 < GroupStarts.GetCount() && GroupStarts[Slot + 1] <= Base) ++Slot;
    BaseFaceSlots[Base] = Slot;
  }
  // Per value, the group that last gave it an entry and that entry.
  DynArray<int32_t> EntryGroup, EntryOfValue;
  EntryGroup.AddUninitialized(Last.GetNumFVarValues(0));
  EntryOfValue.AddUninitialized(Last.GetNumFVarValues(0));
  for (int32_t& G : EntryGroup) G = -1;
  for (int32_t F = 0; F < Last.GetNumFaces(); ++F) {
    const Far::ConstIndexArray FaceVertices = Last.GetFaceVertices(F);
    const Far::ConstIndexArray FaceValues = Last.GetFaceFVarValues(F, 0);
    if (FaceVertices.size() != 4 || FaceValues.size() != 4) return;
    int32_t Base = F;
    for (int32_t L = Levels; L > 0; --L) Base = Refiner.GetLevel(L).GetFaceParentFace(Base);
    const int32_t Slot = BaseFaceSlots[Base];
    if (Slot >= GroupCount) return;
    PreviewGroupTopology& G = Cache.Groups[Slot];
    G.Faces.Add(F);
    for (int32_t C = 0; C < 4; ++C) {
      const int32_t Value = FaceValues[C];
      G.CornerSources.Add(FaceVertices[C]);
      G.CornerSources.Add(Value);
      if (EntryGroup[Value] != Slot) {
        EntryGroup[Value] = Slot;
        EntryOfValue[Value] = G.Entries.Add(Value);
        G.EntryVertices.Add(FaceVertices[C]);
      }
      G.EntryOfCorner.Add(EntryOfValue[Value]);
    }
  }
  Cache.Usable = true;
}

// How far ahead the tangent table and the quad stores fetch the values,
// colours, positions and normals they read: entries, and quads.
constexpr int32_t SourceFetchAhead = 64;
constexpr int32_t QuadFetchAhead = 12;

void EndStage(SubdivisionStage Stage) {
  if (const SubdivisionStageObserver Observer = StageObserver.load(std::memory_order_relaxed)) Observer(Stage);
}

// A quad corner's vertex and the values it takes from its vertex and its
// face-varying value (the tangent comes later).
void FillCorner(SubdivisionCorner& C, int32_t Vertex, int32_t ValueIndex, const SubdivisionFaceVaryingValue* Values,
                const Color8* ValueColors, const Vector3* VertexNormals) {
  const SubdivisionFaceVaryingValue& Value = Values[ValueIndex];
  C.VertexIndex = Vertex;
  C.TextureCoordinate0 = {Value.Values[0], Value.Values[1]};
  C.TextureCoordinate1 = {Value.Values[2], Value.Values[3]};
  C.Color = ValueColors[ValueIndex];
  C.Normal = VertexNormals[Vertex];
}

// A quad corner's sources: its refined vertex and its face-varying value.
struct CornerSource {
  int32_t Vertex;
  int32_t Value;
};

// One group's tangent generation reads the corners' values from their
// sources (smaller than the quads, and shared between corners) and writes
// each tangent into its quad.
struct TangentUserData {
  int32_t FaceCount;
  SubdivisionQuad* Quads;        // the group's quads
  const CornerSource* Sources;   // 4 per quad, in the group's order
  const Vector3* Positions;      // per refined vertex
  const Vector3* Normals;        // per refined vertex
  const SubdivisionFaceVaryingValue* Values;
};

const TangentUserData& UserDataOf(const TangentSpaceContext* Context) {
  return *static_cast<const TangentUserData*>(Context->UserData);
}
int32_t CornerIndex(int32_t Corner) { return (Corner >= 1 && Corner <= 3) ? Corner : 0; }
const CornerSource& SourceOf(const TangentSpaceContext* Context, int32_t Face, int32_t Corner) {
  return UserDataOf(Context).Sources[4 * size_t(Face) + size_t(CornerIndex(Corner))];
}

}  // namespace

SubdivisionStageObserver SetSubdivisionStageObserver(SubdivisionStageObserver Observer) {
  return StageObserver.exchange(Observer, std::memory_order_relaxed);
}

bool SetSubdivisionPlainRebuilds(bool Plain) { return PlainRebuilds.exchange(Plain, std::memory_order_relaxed); }

int32_t SetSubdivisionVectorLanes(int32_t Lanes) { return VectorLanes.exchange(Lanes, std::memory_order_relaxed); }

namespace {
std::atomic<int64_t> SubdivisionFaceBudget{DefaultSubdivisionFaceBudget};

// The levels a preview of Level refines, given the base faces' corner
// count: the deepest whose last level keeps within the face budget.
int32_t PreviewRefinementLevels(int32_t Level, int64_t BaseCorners) {
  const int32_t Wanted = SubdivisionRefinementCount(Level);
  const int64_t Budget = SubdivisionFaceBudget.load(std::memory_order_relaxed);
  int32_t Levels = 1;
  for (int64_t Faces = BaseCorners; Levels < Wanted && Faces <= Budget / 4; Faces *= 4) ++Levels;
  if (Levels < Wanted) {
    String Text;
    FormatString(Text, u"EditableMesh: the subdivision preview of level %d refines %d levels: more would pass its face budget",
                 Level, Levels);
    LogMessage(Text.GetText(), 3, u"EditableMesh");
  }
  return Levels;
}
}  // namespace

int64_t SetSubdivisionFaceBudget(int64_t Faces) {
  return SubdivisionFaceBudget.exchange(Faces, std::memory_order_relaxed);
}

struct SubdivisionTangents {
  static int32_t GetFaceCount(const TangentSpaceContext* Context) { return UserDataOf(Context).FaceCount; }
  static void GetPosition(const TangentSpaceContext* Context, float Out[3], int32_t Face, int32_t Corner) {
    const Vector3& P = UserDataOf(Context).Positions[SourceOf(Context, Face, Corner).Vertex];
    Out[0] = P.x;
    Out[1] = P.y;
    Out[2] = P.z;
  }
  static void GetNormal(const TangentSpaceContext* Context, float Out[3], int32_t Face, int32_t Corner) {
    const Vector3& N = UserDataOf(Context).Normals[SourceOf(Context, Face, Corner).Vertex];
    Out[0] = N.x;
    Out[1] = N.y;
    Out[2] = N.z;
  }
  static void GetTextureCoordinate(const TangentSpaceContext* Context, float Out[2], int32_t Face, int32_t Corner) {
    const float* Uv = UserDataOf(Context).Values[SourceOf(Context, Face, Corner).Value].Values;
    Out[0] = Uv[0];
    Out[1] = Uv[1];
  }
  static void SetTangent(const TangentSpaceContext* Context, const float Tangent[3], float Sign, int32_t Face,
                         int32_t Corner) {
    SubdivisionCorner& C = UserDataOf(Context).Quads[Face].Corners[CornerIndex(Corner)];
    C.Tangent = {Tangent[0], Tangent[1], Tangent[2]};
    C.BinormalSign = Sign;
  }
  // Corners of one face-varying value share its vertex's position and
  // normal and its texture coordinate.
  static int32_t GetCornerKey(const TangentSpaceContext* Context, int32_t Face, int32_t Corner) {
    return SourceOf(Context, Face, Corner).Value;
  }
  static constexpr TangentSpaceCallbacks Callbacks = {&GetFaceCount,         &ReturnFour, &GetPosition,  &GetNormal,
                                                      &GetTextureCoordinate, &SetTangent, &GetCornerKey};
};

void EditableMesh::BuildSubdivisionTopology() {
  Preview.Topology = nullptr;
  if (Preview.Level > 0) {
    const MeshElementTables& T = *ElementTables;
    SubdivisionPreview& P = Preview;
    P.CornerVertexIndices.Empty(P.CornerVertexIndices.GetCapacity());
    P.CornerWeights.Empty(P.CornerWeights.GetCapacity());
    if (const MeshAttributeFloat* Sharpness = T.VertexAttributes.Find<float>(VertexAttribute::CornerSharpness())) {
      for (int32_t V = 0; V < T.Vertices.GetSlotCount(); ++V) {
        if (!T.Vertices.IsValid(V)) continue;
        const float S = Sharpness->GetChannel(0)[V];
        if (S <= SubdivisionSharpnessThreshold) continue;
        P.CornerVertexIndices.Add(V);
        P.CornerWeights.Add(S * SubdivisionSharpnessScale);
      }
    }
    P.CreaseVertexPairs.Empty(P.CreaseVertexPairs.GetCapacity());
    P.CreaseWeights.Empty(P.CreaseWeights.GetCapacity());
    if (const MeshAttributeFloat* Sharpness = T.EdgeAttributes.Find<float>(EdgeAttribute::CreaseSharpness())) {
      for (int32_t E = 0; E < T.Edges.GetSlotCount(); ++E) {
        if (!T.Edges.IsValid(E)) continue;
        const float S = Sharpness->GetChannel(0)[E];
        if (S <= SubdivisionSharpnessThreshold) continue;
        P.CreaseVertexPairs.Add(T.Edges[E].VertexIds[0]);
        P.CreaseVertexPairs.Add(T.Edges[E].VertexIds[1]);
        P.CreaseWeights.Add(S * SubdivisionSharpnessScale);
      }
    }
    // Faces group by group. The face count is the number of polygons the
    // groups reach, so every face gets its corners.
    P.FaceVertexCounts.Empty(P.FaceVertexCounts.GetCapacity());
    P.FaceVertexIndices.Empty(P.FaceVertexIndices.GetCapacity());
    P.FaceVaryingIndices.Empty(P.FaceVaryingIndices.GetCapacity());
    static MeshIdList CornerVertices;
    for (int32_t G = 0; G < T.PolygonGroups.GetSlotCount(); ++G) {
      if (!T.PolygonGroups.IsValid(G)) continue;
      for (const int32_t Polygon : T.PolygonGroups[G].PolygonIds) {
        GetPolygonVertices(Polygon, CornerVertices);
        P.FaceVertexCounts.Add(CornerVertices.GetCount());
        for (const int32_t V : CornerVertices) {
          P.FaceVertexIndices.Add(V);
          P.FaceVaryingIndices.Add(P.FaceVaryingIndices.GetCount());
        }
      }
    }
    P.FaceVaryingChannels.Empty(1);
    P.FaceVaryingChannels.Add({P.FaceVaryingIndices.GetCount(), P.FaceVaryingIndices.GetData()});

    Far::TopologyDescriptor Descriptor;
    Descriptor.numVertices = T.Vertices.GetSlotCount();
    Descriptor.numFaces = P.FaceVertexCounts.GetCount();
    Descriptor.numVertsPerFace = P.FaceVertexCounts.GetData();
    Descriptor.vertIndicesPerFace = P.FaceVertexIndices.GetData();
    Descriptor.numCreases = P.CreaseWeights.GetCount();
    Descriptor.creaseVertexIndexPairs = P.CreaseVertexPairs.GetData();
    Descriptor.creaseWeights = P.CreaseWeights.GetData();
    Descriptor.numCorners = P.CornerWeights.GetCount();
    Descriptor.cornerVertexIndices = P.CornerVertexIndices.GetData();
    Descriptor.cornerWeights = P.CornerWeights.GetData();
    Descriptor.numHoles = 0;
    Descriptor.isLeftHanded = true;
    Far::TopologyDescriptor::FVarChannel Channel;
    Channel.numValues = P.FaceVaryingChannels[0].ValueCount;
    Channel.valueIndices = P.FaceVaryingChannels[0].Indices;
    Descriptor.numFVarChannels = 1;
    Descriptor.fvarChannels = &Channel;

    Sdc::Options Options;
    Options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
    Options.SetFVarLinearInterpolation(Sdc::Options::FVAR_LINEAR_ALL);
    Options.SetCreasingMethod(Sdc::Options::CREASE_UNIFORM);
    Options.SetTriangleSubdivision(Sdc::Options::TRI_SUB_CATMARK);
    // The factory sizes, assigns and validates the topology, its tags and
    // its face-varying channel, and gives null when any step fails.
    Far::TopologyRefiner* Refiner = Far::TopologyRefinerFactory<Far::TopologyDescriptor>::Create(
        Descriptor, Far::TopologyRefinerFactory<Far::TopologyDescriptor>::Options(Sdc::SCHEME_CATMARK, Options));
    if (Refiner) {
      Preview.Topology = SharedRef<SubdivisionRefiner, RefMode::Plain>(new SubdivisionRefiner(Refiner));
      int64_t BaseCorners = 0;
      for (const int32_t Corners : P.FaceVertexCounts) BaseCorners += Corners;
      Far::TopologyRefiner::UniformOptions Uniform(PreviewRefinementLevels(Preview.Level, BaseCorners));
      Uniform.fullTopologyInLastLevel = true;
      Uniform.orderVerticesFromFacesFirst = false;
      Refiner->RefineUniform(Uniform);
    }
  }
  RebuildSubdivisionPreview();
}

void EditableMesh::RebuildSubdivisionPreview() {
  SubdivisionOutput& Out = Preview.Output;
  if (Preview.Level < 1 || !Preview.Topology) {
    // No preview: the outputs go with their storage.
    Out.GroupQuads.Empty();
    Out.Positions.Empty();
    Out.Edges.Empty();
    EndStage(SubdivisionStage::Outputs);
    return;
  }
  // A rebuild refills the outputs; their storage stays for the next one.
  // (The quads are emptied where they are refilled: a rebuild that reuses
  // its topology writes every field of every quad in place; the edges are
  // refilled only when their mesh edges changed.)
  Out.Positions.Reset();
  EndStage(SubdivisionStage::Outputs);

  const Far::TopologyRefiner& Refiner = *Preview.Topology->Refiner;
  const Far::PrimvarRefiner Primvars(Refiner);
  const int32_t Levels = Refiner.GetMaxLevel();
  const Far::TopologyLevel& BaseLevel = Refiner.GetLevel(0);
  const Far::TopologyLevel& Last = Refiner.GetLevel(Levels);
  const MeshElementTables& T = *ElementTables;
  const int32_t GroupCount = T.PolygonGroups.GetCount();
  const int32_t FaceCount = Last.GetNumFaces();
  const int32_t VertexCount = Last.GetNumVertices();
  const int32_t EdgeCount = Last.GetNumEdges();

  // Base positions, one per vertex slot, then every level's points in the
  // same array (a step that reads its own points replays over its sources
  // and destinations at once), and one more, zero, for the replays' wide
  // reads. (The library clears every value it writes, so the levels are
  // sized without being filled.)
  static DynArray<int32_t> LevelStarts;
  LevelStarts.Reset();
  LevelStarts.Add(0);
  const int32_t SlotCount = T.Vertices.GetSlotCount();
  LevelStarts.Add(SlotCount);
  for (int32_t L = 1; L <= Levels; ++L) LevelStarts.Add(LevelStarts.Last() + Refiner.GetLevel(L).GetNumVertices());
  static DynArray<RefinedPoint> LevelPoints;
  LevelPoints.Reset();
  LevelPoints.AddUninitialized(LevelStarts.Last() + 1);
  LevelPoints.Last() = {0.0f, 0.0f, 0.0f};
  for (int32_t V = 0; V < SlotCount; ++V) {
    const Vector3 P = T.Vertices.IsValid(V) ? T.GetPosition(V) : DefaultVector;
    LevelPoints[V] = {P.x, P.y, P.z};
  }
  // Vertex refinement, level by level: every step taken down once per
  // topology and replayed (a step the replay cannot repeat stays with the
  // library).
  PreviewTopologyCache& PointCache = Preview.Topology->Cache;
  const bool ReplayPointSteps = !PlainRebuilds.load(std::memory_order_relaxed);
  if (ReplayPointSteps && !PointCache.PointsMade) {
    PointCache.PointsMade = true;
    PointCache.PointLevels.SetCountDefaulted(Levels, true);
    for (int32_t L = 1; L <= Levels; ++L)
      RecordStencils(
          PointCache.PointLevels[L - 1], Refiner.GetLevel(L - 1).GetNumVertices(), Refiner.GetLevel(L).GetNumVertices(), 1,
          [&Primvars, L](const LimitRecorder* Source, LimitRecorder* Target, LimitRecorder*, LimitRecorder*) {
            Primvars.Interpolate(L, Source, Target);
          },
          true);
  }
  const RefinedPoint* Source = LevelPoints.GetData();
  for (int32_t L = 1; L <= Levels; ++L) {
    const int32_t Count = Refiner.GetLevel(L).GetNumVertices();
    RefinedPoint* Target = LevelPoints.GetData() + LevelStarts[L];
    // The base points are the mesh's slots now, the recording's those when
    // the topology was built: replayed only when there are as many.
    const int32_t SourceCount = LevelStarts[L] - LevelStarts[L - 1];
    const LimitReplay* Step = L - 1 < PointCache.PointLevels.GetCount() ? &PointCache.PointLevels[L - 1] : nullptr;
    if (ReplayPointSteps && Step && Step->Usable && Step->RecipeOf.GetCount() == Count &&
        SourceCount == Refiner.GetLevel(L - 1).GetNumVertices())
      ReplayPoints(*Step, LevelPoints.GetData() + LevelStarts[L - 1], SourceCount);
    else
      Primvars.Interpolate(L, Source, Target);
    Source = Target;
  }
  EndStage(SubdivisionStage::Refinement);
  // The positions and the normals in one pass over the limit evaluation.
  static DynArray<Vector3> VertexNormals;
  VertexNormals.Reset();
  VertexNormals.AddUninitialized(VertexCount);
  Out.Positions.AddUninitialized(VertexCount);
  const bool LimitPositions = SubdivisionSettingB.Get() != 0;
  const LimitTargets Targets{Source, LimitPositions, SharedFourBody(LimitPositions), Out.Positions.GetData(),
                             VertexNormals.GetData()};
  LimitReplay& Replay = Preview.Topology->Cache.Limit;
  const bool Plain = PlainRebuilds.load(std::memory_order_relaxed);
  if (!Plain && !Replay.Made && Levels >= 1) RecordLimit(Replay, Primvars, VertexCount);
  if (!Plain && Replay.Usable && Levels >= 1 && Replay.RecipeOf.GetCount() == VertexCount) {
    ReplayLimit(Replay, Targets);
  } else {
    static DynArray<RefinedPoint> LimitPoints, Tangents1, Tangents2;
    for (DynArray<RefinedPoint>* A : {&LimitPoints, &Tangents1, &Tangents2}) {
      A->Reset();
      A->AddUninitialized(VertexCount);
    }
    RefinedPoint* LimitTarget = LimitPoints.GetData();
    RefinedPoint* Tangent1Target = Tangents1.GetData();
    RefinedPoint* Tangent2Target = Tangents2.GetData();
    Primvars.Limit(Source, LimitTarget, Tangent1Target, Tangent2Target);
    const RefinedPoint* PositionSource = Targets.LimitPositions ? LimitPoints.GetData() : Source;
    for (int32_t V = 0; V < VertexCount; ++V) {
      Targets.Positions[V] = {PositionSource[V].x, PositionSource[V].y, PositionSource[V].z};
      Targets.Normals[V] = PreviewNormal(Tangents1[V], Tangents2[V]);
    }
  }
  EndStage(SubdivisionStage::Limit);

  // Base face-varying values, one per corner, and each group's first face.
  static DynArray<int32_t> GroupStarts;
  static DynArray<SubdivisionFaceVaryingValue> BaseValues;
  GroupStarts.Reset();
  BaseValues.Reset();
  BaseValues.Reserve(BaseLevel.GetNumFVarValues(0));
  const MeshAttributeVector2* Uvs = T.VertexInstanceAttributes.Find<Vector2>(VertexInstanceAttribute::TextureCoordinate());
  const MeshAttributeVector4* Colors = T.VertexInstanceAttributes.Find<Vector4>(VertexInstanceAttribute::Color());
  const int32_t UvChannels = Uvs ? Uvs->GetChannelCount() : 0;
  const Vector2* Uv0Values = TextureCoordinateCount >= 1 && UvChannels >= 1 ? Uvs->GetChannel(0).GetData() : nullptr;
  const Vector2* Uv1Values = TextureCoordinateCount >= 2 && UvChannels >= 2 ? Uvs->GetChannel(1).GetData() : nullptr;
  const Vector4* ColorValues = Colors ? Colors->GetChannel(0).GetData() : nullptr;
  int32_t Visited = 0;
  for (int32_t G = 0; G < T.PolygonGroups.GetSlotCount(); ++G) {
    if (!T.PolygonGroups.IsValid(G)) continue;
    GroupStarts.Add(Visited);
    for (const int32_t Polygon : T.PolygonGroups[G].PolygonIds) {
      ++Visited;
      for (const int32_t Instance : T.Polygons[Polygon].PerimeterVertexInstanceIds) {
        const Vector2 Uv0 = Uv0Values ? Uv0Values[Instance] : DefaultVector2;
        const Vector2 Uv1 = Uv1Values ? Uv1Values[Instance] : DefaultVector2;
        const LinearColor C = LinearColorFromVector4(ColorValues ? ColorValues[Instance] : Vector4{1, 1, 1, 1});
        BaseValues.Add({{Uv0.x, Uv0.y, Uv1.x, Uv1.y, C.R, C.G, C.B, C.A}});
      }
    }
  }

  // Face-varying refinement of channel 0.
  static DynArray<SubdivisionFaceVaryingValue> ValueBuffers[2];
  static DynArray<SubdivisionFaceVaryingValue> LimitValues;
  PreviewTopologyCache& ValueCache = Preview.Topology->Cache;
  const bool ReplayValueSteps = !PlainRebuilds.load(std::memory_order_relaxed);
  if (ReplayValueSteps && !ValueCache.ValuesMade) {
    // Every step taken down once; a step the replay cannot repeat stays
    // with the library.
    ValueCache.ValuesMade = true;
    ValueCache.ValueLevels.SetCountDefaulted(Levels, true);
    for (int32_t L = 1; L <= Levels; ++L)
      RecordStencils(ValueCache.ValueLevels[L - 1], Refiner.GetLevel(L - 1).GetNumFVarValues(0),
                     Refiner.GetLevel(L).GetNumFVarValues(0), 1,
                     [&Primvars, L](const LimitRecorder* Source, LimitRecorder* Target, LimitRecorder*, LimitRecorder*) {
                       Primvars.InterpolateFaceVarying(L, Source, Target, 0);
                     });
    RecordStencils(ValueCache.ValueLimit, Last.GetNumFVarValues(0), Last.GetNumFVarValues(0), 1,
                   [&Primvars](const LimitRecorder* Source, LimitRecorder* Target, LimitRecorder*, LimitRecorder*) {
                     Primvars.LimitFaceVarying(Source, Target, 0);
                   });
  }
  auto Replayable = [&](const LimitReplay& Step, int32_t Count) {
    return ReplayValueSteps && Step.Usable && Step.RecipeOf.GetCount() == Count;
  };
  // The limit of linearly interpolated values is each value itself: the
  // last level's replay then takes that step too.
  const int32_t ValueCount = Last.GetNumFVarValues(0);
  const bool LimitValuesWanted = SubdivisionSettingA.Get() != 0;
  if (ReplayValueSteps && ValueCache.ValuesMade && !ValueCache.ValueLimitIdentityKnown) {
    ValueCache.ValueLimitIdentity = IsIdentityStep(ValueCache.ValueLimit);
    ValueCache.ValueLimitIdentityKnown = true;
  }
  const bool FoldLimit = LimitValuesWanted && Replayable(ValueCache.ValueLimit, ValueCount) && ValueCache.ValueLimitIdentity;
  bool LimitTaken = false;
  // The pass that makes the final values makes their colours too.
  static DynArray<Color8> ValueColors;
  ValueColors.Reset();
  ValueColors.AddUninitialized(ValueCount);
  bool ColorsMade = false;
  const SubdivisionFaceVaryingValue* Values = BaseValues.GetData();
  for (int32_t L = 1; L <= Levels; ++L) {
    DynArray<SubdivisionFaceVaryingValue>& Destination = ValueBuffers[L & 1];
    Destination.Reset();
    const int32_t Count = Refiner.GetLevel(L).GetNumFVarValues(0);
    Destination.AddUninitialized(Count);
    SubdivisionFaceVaryingValue* Target = Destination.GetData();
    // The base values are the mesh's corners now, the recording's those
    // when the topology was built: replayed only when there are as many.
    const bool SourcesHeld = L > 1 || BaseValues.GetCount() >= Refiner.GetLevel(0).GetNumFVarValues(0);
    if (SourcesHeld && L - 1 < ValueCache.ValueLevels.GetCount() && Replayable(ValueCache.ValueLevels[L - 1], Count)) {
      LimitTaken = FoldLimit && L == Levels;
      ColorsMade = L == Levels && (LimitTaken || !LimitValuesWanted);
      ReplayValues(ValueCache.ValueLevels[L - 1], Values, Target, LimitTaken,
                   ColorsMade ? ValueColors.GetData() : nullptr);
    } else {
      Primvars.InterpolateFaceVarying(L, Values, Target, 0);
    }
    Values = Target;
  }
  if (LimitValuesWanted && !LimitTaken) {
    LimitValues.Reset();
    LimitValues.AddUninitialized(ValueCount);
    SubdivisionFaceVaryingValue* Target = LimitValues.GetData();
    if (Replayable(ValueCache.ValueLimit, ValueCount))
      ReplayValues(ValueCache.ValueLimit, Values, Target);
    else
      Primvars.LimitFaceVarying(Values, Target, 0);
    Values = Target;
  }
  EndStage(SubdivisionStage::FaceVarying);

  // Colours per value, once each, when the values' pass did not make them
  // (the normals came with the limit): the corners that share a value or a
  // vertex copy them.
  if (!ColorsMade) {
    ValueColorMaker Maker{ValueColors.GetData()};
    for (int32_t Value = 0; Value < ValueCount; ++Value) Maker.Make(Value, _mm_loadu_ps(&Values[Value].Values[4]));
  }

  PreviewTopologyCache& Cache = Preview.Topology->Cache;
  if (!PlainRebuilds.load(std::memory_order_relaxed)) {
    bool Same = Cache.Made && Cache.Groups.GetCount() == GroupCount && Cache.GroupStarts.GetCount() == GroupStarts.GetCount();
    for (int32_t G = 0; Same && G < GroupStarts.GetCount(); ++G) Same = Cache.GroupStarts[G] == GroupStarts[G];
    if (!Same) MakeTopologyCache(Cache, Refiner, GroupStarts, GroupCount);
  }
  if (!PlainRebuilds.load(std::memory_order_relaxed) && Cache.Usable) {
    // The tangents first, group by group, from each group's distinct
    // values with their vertex's position and normal; then every quad is
    // written once, whole.
    static DynArray<TangentSpaceCorner> Table;
    static DynArray<TangentSpaceResult> Results;
    Results.Reset();
    Results.AddUninitialized(4 * FaceCount);
    for (int32_t G = 0, First = 0; G < GroupCount; ++G) {
      const PreviewGroupTopology& Group = Cache.Groups[G];
      Table.Reset();
      Table.AddUninitialized(Group.Entries.GetCount());
      const int32_t EntryCount = Group.Entries.GetCount();
      for (int32_t E = 0; E < EntryCount; ++E) {
        // The library numbers the values and vertices by their parents, so
        // an entry's sources are far from the last entry's: they are
        // fetched a little ahead.
        if (E + SourceFetchAhead < EntryCount) {
          const int32_t AheadVertex = Group.EntryVertices[E + SourceFetchAhead];
          __builtin_prefetch(&Out.Positions[AheadVertex]);
          __builtin_prefetch(&VertexNormals[AheadVertex]);
          __builtin_prefetch(&Values[Group.Entries[E + SourceFetchAhead]]);
        }
        const Vector3& P = Out.Positions[Group.EntryVertices[E]];
        const Vector3& N = VertexNormals[Group.EntryVertices[E]];
        const float* Uv = Values[Group.Entries[E]].Values;
        Table[E] = {{P.x, P.y, P.z, N.x, N.y, N.z, Uv[0], Uv[1]}};
      }
      const TangentSpaceIndexedMesh Mesh{Table.GetData(),       Table.GetCount(), Group.EntryOfCorner.GetData(),
                                         Group.Faces.GetCount(), 4,                Results.GetData() + First};
      GenerateTangentSpaceIndexed(&Mesh);
      First += 4 * Group.Faces.GetCount();
    }
    EndStage(SubdivisionStage::Tangents);
    Out.GroupQuads.SetCountDefaulted(GroupCount, true);
    const TangentSpaceResult* Result = Results.GetData();
    for (int32_t G = 0; G < GroupCount; ++G) {
      const PreviewGroupTopology& Group = Cache.Groups[G];
      DynArray<SubdivisionQuad>& Quads = Out.GroupQuads[G];
      // Sized once per topology; later rebuilds overwrite the quads whole.
      // Quads that start on 16 bytes (208 bytes each keep that) are stored
      // around the caches: these arrays are far larger than any cache and
      // are not read again by the rebuild, so their old bytes need not be
      // fetched first.
      Quads.SetCountDefaulted(Group.Faces.GetCount(), true);
      const int32_t QuadCount = Group.Faces.GetCount();
      const bool Streamed = (reinterpret_cast<uintptr_t>(Quads.GetData()) & 15) == 0;
      // With AVX-512, four quads at a time from the first that starts on
      // 64 bytes; the ones before it and the last few go one by one.
      const bool Wide = Streamed && UseSixteenLanes();
      int32_t Head = 0;
      while (Wide && Head < QuadCount && (reinterpret_cast<uintptr_t>(&Quads[Head]) & 63) != 0) ++Head;
      alignas(64) SubdivisionQuad Staged[4];
      const int32_t* Corner = Group.CornerSources.GetData();
      for (int32_t Index = 0; Index < QuadCount; ++Index) {
        if (Index + QuadFetchAhead < QuadCount)
          for (const int32_t* Ahead = Corner + 8 * QuadFetchAhead; Ahead < Corner + 8 * (QuadFetchAhead + 1); Ahead += 2) {
            __builtin_prefetch(&Values[Ahead[1]]);
            __builtin_prefetch(&ValueColors[Ahead[1]]);
            __builtin_prefetch(&VertexNormals[Ahead[0]]);
          }
        const bool Grouped = Wide && Index >= Head;
        SubdivisionQuad& Quad = Staged[Grouped ? (Index - Head) & 3 : 0];
        for (SubdivisionCorner& C : Quad.Corners) {
          FillCorner(C, Corner[0], Corner[1], Values, ValueColors.GetData(), VertexNormals.GetData());
          Corner += 2;
          C.Tangent = {Result->Tangent[0], Result->Tangent[1], Result->Tangent[2]};
          C.BinormalSign = Result->Sign;
          ++Result;
        }
        if (Grouped) {
          if (((Index - Head) & 3) == 3) StreamFourQuadsSixteenLanes(Staged, &Quads[Index - 3]);
        } else if (Streamed) {
          StreamQuad(Quad, &Quads[Index]);
        } else {
          Quads[Index] = Quad;
        }
      }
      if (Wide && QuadCount > Head)
        for (int32_t Left = (QuadCount - Head) & 3, K = 0; K < Left; ++K)
          StreamQuad(Staged[K], &Quads[QuadCount - Left + K]);
    }
    _mm_sfence();
    EndStage(SubdivisionStage::Corners);
  } else {
    // Each face's group slot: the last group whose first face is not above
    // the face's base face (0 when none). Group sizes are counted first, so
    // every group's array is sized once.
    static DynArray<int32_t> BaseFaceSlots, FaceSlots, SlotSizes;
    BaseFaceSlots.Reset();
    BaseFaceSlots.AddUninitialized(BaseLevel.GetNumFaces());
    for (int32_t Base = 0, Slot = 0; Base < BaseLevel.GetNumFaces(); ++Base) {
      while (Slot + 1 < GroupStarts.GetCount() && GroupStarts[Slot + 1] <= Base) ++Slot;
      BaseFaceSlots[Base] = Slot;
    }
    SlotSizes.Reset();
    SlotSizes.AddZeroed(GroupCount);
    FaceSlots.Reset();
    FaceSlots.AddUninitialized(FaceCount);
    for (int32_t F = 0; F < FaceCount; ++F) {
      int32_t Base = F;
      for (int32_t L = Levels; L > 0; --L) Base = Refiner.GetLevel(L).GetFaceParentFace(Base);
      FaceSlots[F] = BaseFaceSlots[Base];
      ++SlotSizes[FaceSlots[F]];
    }
    Out.GroupQuads.SetCountDefaulted(GroupCount, true);
    for (DynArray<SubdivisionQuad>& Quads : Out.GroupQuads) Quads.Reset();
    for (int32_t G = 0; G < GroupCount; ++G) Out.GroupQuads[G].Reserve(SlotSizes[G]);
    // Each group's corner sources follow one another, 4 per quad.
    static DynArray<int32_t> SlotStarts;
    static DynArray<CornerSource> Sources;
    SlotStarts.Reset();
    for (int32_t G = 0, Start = 0; G < GroupCount; ++G) {
      SlotStarts.Add(Start);
      Start += 4 * SlotSizes[G];
    }
    Sources.Reset();
    Sources.AddZeroed(4 * FaceCount);
    for (int32_t F = 0; F < FaceCount; ++F) {
      SubdivisionQuad Quad;  // corners beyond the face's own stay zero
      const Far::ConstIndexArray FaceVertices = Last.GetFaceVertices(F);
      const Far::ConstIndexArray FaceValues = Last.GetFaceFVarValues(F, 0);
      for (int32_t C = 0; C < FaceVertices.size() && C < 4; ++C) {
        FillCorner(Quad.Corners[C], FaceVertices[C], FaceValues[C], Values, ValueColors.GetData(),
                   VertexNormals.GetData());
      }
      DynArray<SubdivisionQuad>& Quads = Out.GroupQuads[FaceSlots[F]];
      CornerSource* FaceSources = &Sources[SlotStarts[FaceSlots[F]] + 4 * Quads.GetCount()];
      for (int32_t C = 0; C < 4; ++C) FaceSources[C] = {Quad.Corners[C].VertexIndex, C < FaceValues.size() ? FaceValues[C] : 0};
      Quads.Add(Quad);
    }
    EndStage(SubdivisionStage::Corners);

    for (int32_t G = 0; G < GroupCount; ++G) {
      TangentUserData Data{Out.GroupQuads[G].GetCount(), Out.GroupQuads[G].GetData(), Sources.GetData() + SlotStarts[G],
                           Out.Positions.GetData(),     VertexNormals.GetData(),  Values};
      const TangentSpaceContext Context{&SubdivisionTangents::Callbacks, &Data};
      GenerateTangentSpaceDefault(&Context);
    }
    EndStage(SubdivisionStage::Tangents);

}

  PreviewTopologyCache& EdgeCache = Preview.Topology->Cache;
  const bool ReuseEdges = !PlainRebuilds.load(std::memory_order_relaxed);
  if (ReuseEdges && EdgeCache.EdgesMade && Out.Edges.GetData() == EdgeCache.MadeEdges && Out.Edges.GetCount() == EdgeCount) {
    bool Same = true;
    for (int32_t I = 0; Same && I < EdgeCache.BaseEdges.GetCount(); ++I) {
      const Far::ConstIndexArray Ends = BaseLevel.GetEdgeVertices(EdgeCache.BaseEdges[I]);
      Same = T.GetEdgeThatConnectsVertices(Ends[0], Ends[1]) == EdgeCache.BaseMeshEdges[I];
    }
    if (Same) {
      EndStage(SubdivisionStage::EdgeSources);
      return;
    }
  }
  EdgeCache.BaseEdges.Reset();
  EdgeCache.BaseMeshEdges.Reset();
  Out.Edges.Reset();
  Out.Edges.Reserve(EdgeCount);
  for (int32_t E = 0; E < EdgeCount; ++E) {
    const Far::ConstIndexArray Ends = Last.GetEdgeVertices(E);
    Out.Edges.Add({Ends[0], Ends[1], EdgeId::Invalid});
  }
  // Every base edge hands its mesh edge down to its descendants.
  static BitArray VisitedEdges;
  static MeshIdList EdgeLists[2];
  VisitedEdges.Reset();
  for (int32_t E = 0; E < BaseLevel.GetNumEdges(); ++E) VisitedEdges.Add(false);
  for (int32_t F = 0; F < BaseLevel.GetNumFaces(); ++F) {
    for (const int32_t BaseEdge : BaseLevel.GetFaceEdges(F)) {
      if (VisitedEdges[BaseEdge]) continue;
      VisitedEdges.Set(BaseEdge, true);
      const Far::ConstIndexArray Ends = BaseLevel.GetEdgeVertices(BaseEdge);
      const int32_t MeshEdge = T.GetEdgeThatConnectsVertices(Ends[0], Ends[1]);
      EdgeCache.BaseEdges.Add(BaseEdge);
      EdgeCache.BaseMeshEdges.Add(MeshEdge);
      MeshIdList* List = &EdgeLists[0];
      List->Reset();
      List->Add(BaseEdge);
      for (int32_t L = 0; L < Levels; ++L) {
        MeshIdList& Next = EdgeLists[(L + 1) & 1];
        Next.Reset();
        const Far::TopologyLevel& Level = Refiner.GetLevel(L);
        for (const int32_t Edge : *List)
          for (const int32_t Child : Level.GetEdgeChildEdges(Edge)) Next.Add(Child);
        List = &Next;
      }
      for (const int32_t Edge : *List) Out.Edges[Edge].SourceEdge = MeshEdge;
    }
  }
  EdgeCache.EdgesMade = ReuseEdges;
  EdgeCache.MadeEdges = Out.Edges.GetData();
  EndStage(SubdivisionStage::EdgeSources);
}
