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
#include "core/math/color_math.h"
#include "core/math/scalar_math.h"
#include "core/math/vector_math.h"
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
};

struct PreviewTopologyCache {
  LimitReplay Limit;
  // The face-varying refinement, level by level, and its limit.
  bool ValuesMade = false;
  DynArray<LimitReplay> ValueLevels;
  LimitReplay ValueLimit;
  // The last level's edges with their mesh edges, and the mesh edge of
  // each base edge (in the order the faces first reach them) they came
  // from: reused while every base edge still lies on the same mesh edge.
  bool EdgesMade = false;
  DynArray<int32_t> BaseEdges;
  DynArray<int32_t> BaseMeshEdges;
  DynArray<SubdivisionEdge> Edges;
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
  // The node of the polygon a few removals ahead is fetched early (its
  // location may still change before its turn, which costs only the fetch).
  static MeshIdList Removed;
  Removed.Reset();
  for (const int32_t Polygon : PendingSpatialRemovals) Removed.Add(Polygon);
  // A batch at a time: the paths from the batch's nodes up to the root are
  // fetched together first (the nodes are looked up again at their turn, as
  // removals move elements and fold subtrees).
  constexpr int32_t NodesAhead = 2, Batch = 32;
  const PolygonOctreeNode* BatchNodes[Batch];
  for (int32_t Index = 0; Index < Removed.GetCount(); ++Index) {
    if (Index % Batch == 0) {
      const int32_t Count = std::min(Batch, Removed.GetCount() - Index);
      for (int32_t k = 0; k < Count; ++k) {
        const SpatialIndexLocation* Location = SpatialIndexLocations.Find(Removed[Index + k]);
        BatchNodes[k] = Location ? static_cast<const PolygonOctreeNode*>(Location->Node) : nullptr;
      }
      PolygonOctree::PrefetchRemovalPaths(BatchNodes, Count);
    }
    if (Index + NodesAhead < Removed.GetCount())
      if (const SpatialIndexLocation* Ahead = SpatialIndexLocations.Find(Removed[Index + NodesAhead]))
        __builtin_prefetch(Ahead->Node);
    const SpatialIndexLocation* Found = SpatialIndexLocations.Find(Removed[Index]);
    if (!Found) continue;  // only stored polygons are queued for removal
    const SpatialIndexLocation Location = *Found;
    SpatialIndexLocations.Remove(Removed[Index]);
    Octree.Remove(Location);
  }
  PendingSpatialRemovals.Reset();
  // The boxes first, in one pass of their own: the polygons are scattered,
  // so each polygon's record and then its corner list are fetched a few
  // polygons ahead, and the reads of several polygons overlap.
  static MeshIdList Polygons;
  static DynArray<PolygonOctreeElement> Elements;
  Polygons.Reset();
  for (const int32_t Polygon : PendingSpatialInsertions) Polygons.Add(Polygon);
  Elements.Reset();
  Elements.Reserve(Polygons.GetCount());
  const MeshElementTables& T = *ElementTables;
  const Vector3* Positions = T.GetPositions();
  constexpr int32_t RecordsAhead = 8, CornersAhead = 4;
  for (int32_t Index = 0; Index < Polygons.GetCount(); ++Index) {
    if (Index + RecordsAhead < Polygons.GetCount() && T.Polygons.IsValid(Polygons[Index + RecordsAhead]))
      __builtin_prefetch(&T.Polygons[Polygons[Index + RecordsAhead]]);
    if (Index + CornersAhead < Polygons.GetCount() && T.Polygons.IsValid(Polygons[Index + CornersAhead]))
      __builtin_prefetch(T.Polygons[Polygons[Index + CornersAhead]].PerimeterVertexInstanceIds.GetData());
    Elements.Add(MakeElement(*this, Polygons[Index], PolygonCornerBox(T, Positions, Polygons[Index])));
  }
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
    if (Index < 0 || size_t(Index) >= R.SourceCount) {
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
  Operations.push_back({Output, SourceIndex, Weight});
}

// Files the gathered vertex: its sources in first use, its recipe.
void LimitRecording::Finish() {
  if (Vertex < 0 || Failed) return;
  Done[size_t(Vertex)] = 1;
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
void RecordStencils(LimitReplay& L, int32_t SourceCount, int32_t Count, int32_t OutputCount, RunLibrary&& Run) {
  L.Made = true;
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
}

void RecordLimit(LimitReplay& L, const Far::PrimvarRefiner& Primvars, int32_t VertexCount) {
  RecordStencils(L, VertexCount, VertexCount, 3,
                 [&Primvars](const LimitRecorder* Source, LimitRecorder* Position, LimitRecorder* Tangent1,
                             LimitRecorder* Tangent2) { Primvars.Limit(Source, Position, Tangent1, Tangent2); });
}

// Face-varying values, eight floats, replayed in two registers.
void ReplayValues(const LimitReplay& L, const SubdivisionFaceVaryingValue* Sources, SubdivisionFaceVaryingValue* Out) {
  const int32_t Count = L.RecipeOf.GetCount();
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
    _mm_storeu_ps(Out[V].Values, Low);
    _mm_storeu_ps(Out[V].Values + 4, High);
  }
}

// The replay: each output starts at zero and adds weight times source in
// the library's order. The three components go in one register (their
// products and sums are the scalar ones); runs of vertices of one recipe
// go four at a time, so their additions overlap. Sources is read 16 bytes
// at a time: its array has one element more than the vertices.
template <int32_t Lanes>
void ReplayVertices(const LimitReplay& L, const LimitRecipe& R, const RefinedPoint* Sources, int32_t First,
                    RefinedPoint* Outputs[3]) {
  const int32_t* Local[Lanes];
  for (int32_t K = 0; K < Lanes; ++K) Local[K] = L.Sources.GetData() + L.SourceStart[First + K];
  for (int32_t O = 0; O < 3; ++O) {
    __m128 Sum[Lanes];
    for (__m128& S : Sum) S = _mm_setzero_ps();
    for (int32_t T = R.TapStart[O]; T < R.TapStart[O + 1]; ++T) {
      const int32_t Which = L.TapSource[T];
      const __m128 Weight = _mm_set1_ps(L.TapWeight[T]);
      for (int32_t K = 0; K < Lanes; ++K)
        Sum[K] = _mm_add_ps(Sum[K], _mm_mul_ps(Weight, _mm_loadu_ps(&Sources[Local[K][Which]].x)));
    }
    for (int32_t K = 0; K < Lanes; ++K) {
      alignas(16) float Lane[4];
      _mm_store_ps(Lane, Sum[K]);
      Outputs[O][First + K] = {Lane[0], Lane[1], Lane[2]};
    }
  }
}

void ReplayLimit(const LimitReplay& L, const RefinedPoint* Sources, RefinedPoint* Position, RefinedPoint* Tangent1,
                 RefinedPoint* Tangent2) {
  RefinedPoint* Outputs[3] = {Position, Tangent1, Tangent2};
  const int32_t Count = L.RecipeOf.GetCount();
  for (int32_t V = 0; V < Count;) {
    const int32_t Recipe = L.RecipeOf[V];
    if (V + 4 <= Count && L.RecipeOf[V + 1] == Recipe && L.RecipeOf[V + 2] == Recipe && L.RecipeOf[V + 3] == Recipe) {
      ReplayVertices<4>(L, L.Recipes[Recipe], Sources, V, Outputs);
      V += 4;
    } else {
      ReplayVertices<1>(L, L.Recipes[Recipe], Sources, V, Outputs);
      ++V;
    }
  }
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

void EndStage(SubdivisionStage Stage) {
  if (const SubdivisionStageObserver Observer = StageObserver.load(std::memory_order_relaxed)) Observer(Stage);
}

// The unit vector, DefaultVector when too short to have a direction.
Vector3 NormalizeForPreview(const RefinedPoint& P) {
  const Vector3 V{P.x, P.y, P.z};
  const float SquaredLength = LengthSquared(V);
  if (SquaredLength == 1.0f) return V;
  if (SquaredLength < SubdivisionSharpnessThreshold) return DefaultVector;
  return V * ReciprocalSqrt(SquaredLength);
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
      Far::TopologyRefiner::UniformOptions Uniform(SubdivisionRefinementCount(Preview.Level));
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
  // its topology writes every field of every quad in place.)
  Out.Positions.Reset();
  Out.Edges.Reset();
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

  // Base positions, one per vertex slot. (The library clears every value
  // it writes, so its destinations are sized without being filled.)
  static DynArray<RefinedPoint> BasePoints;
  BasePoints.Reset();
  BasePoints.AddUninitialized(T.Vertices.GetSlotCount());
  for (int32_t V = 0; V < T.Vertices.GetSlotCount(); ++V) {
    const Vector3 P = T.Vertices.IsValid(V) ? T.GetPosition(V) : DefaultVector;
    BasePoints[V] = {P.x, P.y, P.z};
  }
  // Vertex refinement, level by level between two buffers.
  static DynArray<RefinedPoint> PointBuffers[2];
  const RefinedPoint* Source = BasePoints.GetData();
  for (int32_t L = 1; L <= Levels; ++L) {
    DynArray<RefinedPoint>& Destination = PointBuffers[L & 1];
    Destination.Reset();
    // One more, zero, for the limit replay's wide reads.
    Destination.AddUninitialized(Refiner.GetLevel(L).GetNumVertices() + 1);
    Destination.Last() = {0.0f, 0.0f, 0.0f};
    RefinedPoint* Target = Destination.GetData();
    Primvars.Interpolate(L, Source, Target);
    Source = Target;
  }
  EndStage(SubdivisionStage::Refinement);
  static DynArray<RefinedPoint> LimitPoints, Tangents1, Tangents2;
  for (DynArray<RefinedPoint>* A : {&LimitPoints, &Tangents1, &Tangents2}) {
    A->Reset();
    A->AddUninitialized(VertexCount);
  }
  RefinedPoint* LimitTarget = LimitPoints.GetData();
  RefinedPoint* Tangent1Target = Tangents1.GetData();
  RefinedPoint* Tangent2Target = Tangents2.GetData();
  LimitReplay& Replay = Preview.Topology->Cache.Limit;
  const bool Plain = PlainRebuilds.load(std::memory_order_relaxed);
  if (!Plain && !Replay.Made && Levels >= 1) RecordLimit(Replay, Primvars, VertexCount);
  if (!Plain && Replay.Usable && Levels >= 1 && Replay.RecipeOf.GetCount() == VertexCount)
    ReplayLimit(Replay, Source, LimitTarget, Tangent1Target, Tangent2Target);
  else
    Primvars.Limit(Source, LimitTarget, Tangent1Target, Tangent2Target);
  const RefinedPoint* PositionSource = SubdivisionSettingB.Get() == 0 ? Source : LimitTarget;
  Out.Positions.AddUninitialized(VertexCount);
  for (int32_t V = 0; V < VertexCount; ++V)
    Out.Positions[V] = {PositionSource[V].x, PositionSource[V].y, PositionSource[V].z};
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
    if (SourcesHeld && L - 1 < ValueCache.ValueLevels.GetCount() && Replayable(ValueCache.ValueLevels[L - 1], Count))
      ReplayValues(ValueCache.ValueLevels[L - 1], Values, Target);
    else
      Primvars.InterpolateFaceVarying(L, Values, Target, 0);
    Values = Target;
  }
  const int32_t ValueCount = Last.GetNumFVarValues(0);
  if (SubdivisionSettingA.Get() != 0) {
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

  // Colours per value and normals per vertex, once each: the corners that
  // share a value or a vertex copy them. Neighbouring values often hold one
  // colour (a uniform or flat region), so a conversion whose input repeats
  // the previous one bit for bit is not made again.
  static DynArray<Color8> ValueColors;
  ValueColors.Reset();
  ValueColors.AddUninitialized(ValueCount);
  const float* LastColor = nullptr;
  for (int32_t Value = 0; Value < ValueCount; ++Value) {
    const float* Color = &Values[Value].Values[4];
    if (LastColor && std::memcmp(Color, LastColor, 4 * sizeof(float)) == 0) {
      ValueColors[Value] = ValueColors[Value - 1];
      continue;
    }
    ValueColors[Value] = LinearColorToColor8({Color[0], Color[1], Color[2], Color[3]}, true);
    LastColor = Color;
  }
  static DynArray<Vector3> VertexNormals;
  VertexNormals.Reset();
  VertexNormals.AddUninitialized(VertexCount);
  for (int32_t V = 0; V < VertexCount; ++V)
    VertexNormals[V] = Cross(NormalizeForPreview(Tangent1Target[V]), NormalizeForPreview(Tangent2Target[V]));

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
      for (int32_t E = 0; E < Group.Entries.GetCount(); ++E) {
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
      static_assert(sizeof(SubdivisionQuad) % 16 == 0);
      const bool Streamed = (reinterpret_cast<uintptr_t>(Quads.GetData()) & 15) == 0;
      const int32_t* Corner = Group.CornerSources.GetData();
      for (int32_t Index = 0; Index < Group.Faces.GetCount(); ++Index) {
        alignas(16) SubdivisionQuad Quad;
        for (SubdivisionCorner& C : Quad.Corners) {
          FillCorner(C, Corner[0], Corner[1], Values, ValueColors.GetData(), VertexNormals.GetData());
          Corner += 2;
          C.Tangent = {Result->Tangent[0], Result->Tangent[1], Result->Tangent[2]};
          C.BinormalSign = Result->Sign;
          ++Result;
        }
        if (Streamed) {
          const float* From = reinterpret_cast<const float*>(&Quad);
          float* To = reinterpret_cast<float*>(&Quads[Index]);
          for (size_t Offset = 0; Offset < sizeof(SubdivisionQuad) / sizeof(float); Offset += 4)
            _mm_stream_ps(To + Offset, _mm_load_ps(From + Offset));
        } else {
          Quads[Index] = Quad;
        }
      }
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
  if (ReuseEdges && EdgeCache.EdgesMade) {
    bool Same = true;
    for (int32_t I = 0; Same && I < EdgeCache.BaseEdges.GetCount(); ++I) {
      const Far::ConstIndexArray Ends = BaseLevel.GetEdgeVertices(EdgeCache.BaseEdges[I]);
      Same = T.GetEdgeThatConnectsVertices(Ends[0], Ends[1]) == EdgeCache.BaseMeshEdges[I];
    }
    if (Same) {
      Out.Edges.Append(EdgeCache.Edges.GetData(), EdgeCache.Edges.GetCount());
      EndStage(SubdivisionStage::EdgeSources);
      return;
    }
  }
  EdgeCache.BaseEdges.Reset();
  EdgeCache.BaseMeshEdges.Reset();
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
  if (ReuseEdges) {
    EdgeCache.Edges = Out.Edges;
    EdgeCache.EdgesMade = true;
  }
  EndStage(SubdivisionStage::EdgeSources);
}
