#pragma once
// The mesh description: six sparse element tables (vertices, vertex
// instances, edges, triangles, polygons, polygon groups) whose slot indices
// are the element ids, and six attribute sets in the same kind order.
//
// Links the core operations keep (and the editing code relies on):
// - a vertex instance's vertex lists the instance; an edge's two vertices
//   list the edge;
// - every triangle of a polygon names the polygon and its corners are
//   corners of the polygon; a triangle is listed by each of its three
//   corner instances and by every edge joining two of its corner vertices;
// - a polygon's group lists the polygon; corner i and corner i + 1 (mod n)
//   of a polygon are joined by an edge;
// - the free list and the allocation bits of each table agree.
// FindInvariantFault checks all of them (tests, and every load).
//
// Ids given to the operations are trusted: they must name live elements.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/sparse_array.h"
#include "core/math/math_types.h"
#include "host/text/names.h"
#include "mesh/editable/mesh_attributes.h"
#include "mesh/editable/mesh_element_id_list.h"
#include "mesh/editable/mesh_ids.h"

class Archive;
class String;

using MeshIdList = DynArray<int32_t>;

// Out = the ids of a record list (or any view of ids).
inline void AssignIds(MeshIdList& Out, MeshIdSpan Ids) {
  Out.Reset();
  Out.Append(Ids.Data, Ids.Count);
}
// A record list's ids go over in one fixed copy of its words (see CopyTo).
template <int32_t N>
inline void AssignIds(MeshIdList& Out, const MeshElementIdList<N>& Ids) {
  Out.Reset();
  Out.Reserve(Ids.GetCapacity());
  Out.AddUninitialized(Ids.CopyTo(Out.GetData()));
}

// Whether the vertex pair Pair (two ids) is A and B, in either order.
[[gnu::always_inline]] inline bool JoinsVertices(const int32_t* Pair, int32_t A, int32_t B) {
  return (Pair[0] == A && Pair[1] == B) || (Pair[0] == B && Pair[1] == A);
}

// The records keep their id lists inline up to a room chosen per list kind
// (mesh_element_id_list.h): a vertex of a closed triangle mesh has six
// edges, its instance six triangles; an edge has two triangles; a polygon
// of the common kinds four corners and two triangles.
using VertexInstanceIdList = MeshElementIdList<4>;
using VertexEdgeIdList = MeshElementIdList<6>;
using InstanceTriangleIdList = MeshElementIdList<6>;
using EdgeTriangleIdList = MeshElementIdList<2>;
using PolygonCornerIdList = MeshElementIdList<4>;
using PolygonTriangleIdList = MeshElementIdList<2>;
using GroupPolygonIdList = MeshElementIdList<2>;

struct VertexRecord {
  VertexInstanceIdList VertexInstanceIds;
  VertexEdgeIdList ConnectedEdgeIds;
};
// The polygons of an instance's or an edge's triangles are what the
// vertex and neighbour walks answer; reading them off every triangle was
// most of those walks. So the records keep them too, for the common case:
// an instance its one polygon when all its triangles have the same one, an
// edge its distinct polygons in triangle order while there are at most
// two. They are worked out again whenever the triangle list changes (the
// triangle links and a load do it), are never stored, and where they do
// not cover the case the readers walk the triangles as before.
struct VertexInstanceRecord {
  int32_t VertexId = VertexId::Invalid;
  InstanceTriangleIdList ConnectedTriangleIds;
  // The polygon of every triangle; Invalid when there is none or several.
  int32_t SolePolygonId = PolygonId::Invalid;
};
struct EdgeRecord {
  // In BorderPolygonIds[0]: the edge borders more than two polygons.
  static constexpr int32_t ManyPolygons = -2;
  int32_t VertexIds[2] = {VertexId::Invalid, VertexId::Invalid};
  EdgeTriangleIdList ConnectedTriangleIds;
  // The distinct polygons of the triangles in their order, Invalid where
  // there are fewer than two; ManyPolygons first when there are more.
  int32_t BorderPolygonIds[2] = {PolygonId::Invalid, PolygonId::Invalid};
};
struct TriangleRecord {
  int32_t VertexInstanceIds[3] = {VertexInstanceId::Invalid, VertexInstanceId::Invalid, VertexInstanceId::Invalid};
  int32_t PolygonId = PolygonId::Invalid;
};
// PerimeterEdgeHints: the edge that joins corner i to corner i + 1 (i < 4),
// so the walks over a polygon's perimeter need not search the vertex's
// edge list. While no vertex pair is joined twice, every hint is exact:
// each writer of corners (creation, corner edits, reversal, load) sets the
// polygon's hints again, and the one edge of a pair cannot go while a
// polygon uses the pair (its perimeter edge would be missing), so the
// neighbour walk takes the hints without reading the corners. Once a pair
// is joined twice every hint is cleared and none is set again until the
// description is emptied or loaded, so readers search. GetPerimeterEdge
// still checks a hint against the corner vertices, so a caller in the
// middle of an edit never takes a stale one. Hints are not stored.
struct PolygonRecord {
  static constexpr int32_t HintedCorners = 4;
  PolygonCornerIdList PerimeterVertexInstanceIds;
  PolygonTriangleIdList TriangleIds;
  int32_t PolygonGroupId = PolygonGroupId::Invalid;
  int32_t PerimeterEdgeHints[HintedCorners] = {EdgeId::Invalid, EdgeId::Invalid, EdgeId::Invalid, EdgeId::Invalid};
};
struct PolygonGroupRecord {
  GroupPolygonIdList PolygonIds;
};

// The record sizes the layout notes (README) give; a list is its words.
static_assert(sizeof(VertexRecord) == 40 && sizeof(VertexInstanceRecord) == 32 && sizeof(EdgeRecord) == 24 &&
              sizeof(TriangleRecord) == 16 && sizeof(PolygonRecord) == 44 && sizeof(PolygonGroupRecord) == 8);

template <>
struct IsTriviallyRelocatable<VertexRecord> : std::true_type {};
template <>
struct IsTriviallyRelocatable<VertexInstanceRecord> : std::true_type {};
template <>
struct IsTriviallyRelocatable<EdgeRecord> : std::true_type {};
template <>
struct IsTriviallyRelocatable<TriangleRecord> : std::true_type {};
template <>
struct IsTriviallyRelocatable<PolygonRecord> : std::true_type {};
template <>
struct IsTriviallyRelocatable<PolygonGroupRecord> : std::true_type {};

// The fatal report of a request for a live (or negative) slot.
void ReportLiveSlotRequest(int32_t Id);

// One element table: a sparse array of records. Adds take the most recently
// freed slot, else append; records are moved in (their lists taken over).
template <typename Record>
class MeshElementTable {
 public:
  int32_t Add(Record&& Value) { return Slots.Add(std::move(Value)); }
  // Takes exactly slot Id (free, or at or beyond the slot count; the slots
  // added below it become free, Id - 1 first). A live Id is a programming
  // error: a fatal error, and nothing changes (the result is then null).
  Record* AllocateSlotAt(int32_t Id);
  // Makes the slot count at least Wanted by appending free slots.
  void Reserve(int32_t Wanted) { Slots.AddFreeSlots(Wanted); }
  // Room for Wanted slots without adding any: appends up to it do not grow
  // the table.
  void ReserveRoom(int32_t Wanted) { Slots.Reserve(Wanted); }
  void Remove(int32_t Id) { Slots.RemoveAt(Id); }
  // Asks for the cache lines of record Id when it is a slot of the table;
  // nothing else changes.
  void PrefetchRecord(int32_t Id) const {
    if (uint32_t(Id) >= uint32_t(GetSlotCount())) return;
    const char* At = reinterpret_cast<const char*>(Slots.GetSlotElements() + Id);
    __builtin_prefetch(At);
    __builtin_prefetch(At + sizeof(Record) - 1);
  }

  [[gnu::always_inline]] bool IsValid(int32_t Id) const { return Slots.IsAllocated(Id); }
  int32_t GetCount() const { return Slots.GetCount(); }
  int32_t GetSlotCount() const { return Slots.GetMaxIndex(); }
  int32_t GetFreeCount() const { return Slots.GetNumFreeIndices(); }
  Record& operator[](int32_t Id) { return Slots[Id]; }
  const Record& operator[](int32_t Id) const { return Slots[Id]; }

  // Live records in ascending id order; the iterator's GetIndex() is the id.
  auto begin() { return Slots.begin(); }
  auto begin() const { return Slots.begin(); }
  auto end() const { return Slots.end(); }

  SparseArray<Record>& GetSlots() { return Slots; }
  const SparseArray<Record>& GetSlots() const { return Slots; }
  void Empty() { Slots.Empty(); }

 private:
  SparseArray<Record> Slots;
};

// The five record adders and the standard reserve of the creation code.
struct MeshElementTables;

// A registrar of the standard attributes: the tables to register into.
struct MeshAttributeRegistrar {
  MeshElementTables* Tables;
};

struct MeshElementTables {
  MeshElementTable<VertexRecord> Vertices;
  MeshElementTable<VertexInstanceRecord> VertexInstances;
  MeshElementTable<EdgeRecord> Edges;
  MeshElementTable<TriangleRecord> Triangles;
  MeshElementTable<PolygonRecord> Polygons;
  MeshElementTable<PolygonGroupRecord> PolygonGroups;
  MeshAttributeSet VertexAttributes;
  MeshAttributeSet VertexInstanceAttributes;
  MeshAttributeSet EdgeAttributes;
  MeshAttributeSet TriangleAttributes;
  MeshAttributeSet PolygonAttributes;
  MeshAttributeSet PolygonGroupAttributes;
  // False once an edge was linked to a vertex pair another edge already
  // joins (until the description is emptied or loaded again): then the
  // perimeter edge hints are cleared and not kept. While true, every
  // polygon's hints are exact (FindInvariantFault checks them). A
  // description filled by other means than these constructors starts with
  // false, the safe value.
  bool EachVertexPairJoinedOnce = false;

  MeshElementTables() : EachVertexPairJoinedOnce(true) {}
  MeshElementTables(const MeshElementTables&) = delete;
  MeshElementTables& operator=(const MeshElementTables&) = delete;
  // Installs Other's tables and attribute sets in place of these (the old
  // elements and attributes destroyed), leaving Other empty; moving a
  // description onto itself changes nothing.
  MeshElementTables& operator=(MeshElementTables&& Other) noexcept = default;
  // Attribute sets go first, last to first, then the tables.
  ~MeshElementTables();

  MeshAttributeSet& AttributesOf(MeshElementKind Kind);
  const MeshAttributeSet& AttributesOf(MeshElementKind Kind) const;

  // Record adders.
  int32_t AddVertexRecord(VertexRecord&& Record) { return Vertices.Add(std::move(Record)); }
  int32_t AddVertexInstanceRecord(VertexInstanceRecord&& Record) { return VertexInstances.Add(std::move(Record)); }
  int32_t AddEdgeRecord(EdgeRecord&& Record) { return Edges.Add(std::move(Record)); }
  int32_t AddPolygonRecord(PolygonRecord&& Record) { return Polygons.Add(std::move(Record)); }
  int32_t AddPolygonGroupRecord(PolygonGroupRecord&& Record) { return PolygonGroups.Add(std::move(Record)); }

  // No element left in any table; every attribute emptied to 0 elements.
  void Empty();

  // Links. Each makes the new element's attribute values exist, unless
  // RaiseAttributes is false: a batch that already raised the attribute set
  // past the element's id passes false and spares the per-element raise.
  void LinkEdgeToVertices(int32_t Edge, int32_t Vertex0, int32_t Vertex1, bool RaiseAttributes = true);
  void LinkVertexInstanceToVertex(int32_t Instance, int32_t Vertex, bool RaiseAttributes = true);
  // Polygon (an allocated record with empty lists) gets the corners, joins
  // Group, is triangulated, and gets an edge for every pair of consecutive
  // corner vertices that no edge joins yet (ids appended to NewEdges).
  void CreatePolygonFromIds(int32_t Polygon, int32_t Group, const int32_t* Corners, int32_t CornerCount,
                            MeshIdList* NewEdges, bool RaiseAttributes = true);
  // The same for a caller that has every perimeter edge already:
  // CornerVertices[i] is corner i's vertex and PerimeterEdges[i] the edge
  // GetEdgeThatConnectsVertices finds for corner i's and corner i + 1's
  // vertices (none may be missing). The polygon, its triangles and every
  // link are those CreatePolygonFromIds makes; the edge searches are left
  // out, and the triangles take their perimeter edges from the list while
  // each vertex pair has one edge. Positions is what GetPositions() gives
  // (a batch looks it up once; only polygons of more than three corners
  // read it).
  void CreatePolygonFromEdges(int32_t Polygon, int32_t Group, const int32_t* Corners, const int32_t* CornerVertices,
                              const int32_t* PerimeterEdges, int32_t CornerCount, const Vector3* Positions,
                              bool RaiseAttributes = true);
  // LinkEdgeToVertices for a pair its caller found unjoined (no edge has
  // both vertices): the search for an edge already there is left out.
  // ListsAgree: every instance is listed by its own vertex and by no other
  // (as every edit leaves the description), so a triangle corner is
  // Vertex1's when Vertex1 lists it, and the search for the triangles that
  // already join the two vertices reads no corner's instance record.
  void LinkNewEdge(int32_t Edge, int32_t Vertex0, int32_t Vertex1, bool RaiseAttributes = true,
                   bool ListsAgree = false);
  // Rebuilds the polygon's triangles from its corners: n - 2 triangles in
  // the polygon's own plane, keeping its winding.
  void ComputePolygonTriangulation(int32_t Polygon);
  // Reverses the corner order and every triangle's winding.
  void ReversePolygon(int32_t Polygon);
  void SetPolygonCornerVertexInstance(int32_t Polygon, int32_t Corner, int32_t Instance);

  // Deletions; the out lists (or null) receive the elements left without
  // users: an edge with no triangle, a vertex instance with no triangle, a
  // vertex with no edge (DeleteEdge) or no instance (DeleteVertexInstance),
  // a group with no polygon. Each is reported once.
  void DeleteEdge(int32_t Edge, MeshIdList* OrphanedVertices);
  void DeleteVertexInstance(int32_t Instance, MeshIdList* OrphanedVertices);
  void DeletePolygon(int32_t Polygon, MeshIdList* OrphanedEdges, MeshIdList* OrphanedInstances,
                     MeshIdList* OrphanedGroups);

  // The first edge of A's list joining A and B (either order), or
  // EdgeId::Invalid.
  [[gnu::always_inline]] int32_t GetEdgeThatConnectsVertices(int32_t A, int32_t B) const {
    static_assert(EdgeId::Invalid == -1, "FindFirst answers -1 when no id passes");
    return Vertices[A].ConnectedEdgeIds.FindFirst(
        [&](int32_t Edge) { return JoinsVertices(Edges[Edge].VertexIds, A, B); });
  }
  // The same edge for the perimeter of a polygon: corner Corner's vertex A
  // and the next corner's vertex B, through the polygon's hint when it
  // holds (see PolygonRecord).
  // Always inlined: the hint test is the whole step of the perimeter walks.
  [[gnu::always_inline]] int32_t GetPerimeterEdge(const PolygonRecord& Polygon, int32_t Corner, int32_t A,
                                                  int32_t B) const {
    if (EachVertexPairJoinedOnce && Corner < PolygonRecord::HintedCorners) {
      const int32_t Hint = Polygon.PerimeterEdgeHints[Corner];
      if (Edges.IsValid(Hint)) {
        const EdgeRecord& E = Edges[Hint];
        if (JoinsVertices(E.VertexIds, A, B)) return Hint;
      }
    }
    return GetEdgeThatConnectsVertices(A, B);
  }
  // A vertex that no vertex instance uses: no polygon can reach it.
  bool IsVertexOrphaned(int32_t Vertex) const;
  // The interior angle (radians, 0..2pi) of the polygon's corner at Vertex,
  // measured in the polygon's plane; 0 when Vertex is not a corner.
  float GetPolygonCornerAngleForVertex(int32_t Polygon, int32_t Vertex) const;
  // The box of the positions of the vertices that are not orphaned; not
  // valid when there is none.
  void ComputeBoundingBox(BoundsRecord& Out) const;
  // After a whole mesh was built: every polygon is triangulated again with
  // the final positions (Tolerance: squared length below which a corner
  // counts as degenerate).
  void FinishBuild(float Tolerance);

  // Loads or saves the description. A load whose tables break a link rule,
  // or whose attributes are shorter than their tables, sets the error flag
  // and leaves the description empty.
  void Serialize(Archive& Ar);

  // Works out again whether some vertex pair is joined by two edges, and
  // every polygon's perimeter edge hints (after records were written
  // without the operations above, as a load does).
  void RefreshPerimeterEdgeHints();
  // Works out every instance's and edge's polygons from their triangles
  // again (triangle ids that name no live triangle count as none).
  void RefreshTrianglePolygons();

  // Null when every rule above holds; else a description of the first
  // broken rule (static text).
  const char* FindInvariantFault() const;

  // Position of a vertex (the standard position attribute, channel 0); the
  // zero vector when the attribute is missing.
  Vector3 GetPosition(int32_t Vertex) const;
  // Channel 0 of the position attribute when it covers every vertex slot,
  // else null.
  const Vector3* GetPositions() const;

 private:
  // What a polygon's creator already knows of its perimeter: each corner's
  // vertex and the edge from it to the next corner.
  struct KnownPerimeter {
    const int32_t* Vertices;
    const int32_t* Edges;
    const Vector3* Positions;  // GetPositions()
  };
  // The first steps of both polygon creations: the corners and the group.
  PolygonRecord& StartPolygon(int32_t Polygon, int32_t Group, const int32_t* Corners, int32_t CornerCount);
  void TriangulateInto(int32_t Polygon, float Tolerance, const KnownPerimeter* Known = nullptr);
  void SetPerimeterEdgeHints(int32_t Polygon);
  void UnlinkTriangles(int32_t Polygon, MeshIdList* TouchedEdges);
  int32_t SolePolygonOf(MeshIdSpan TriangleIds) const;
  void PolygonsOf(MeshIdSpan TriangleIds, int32_t (&Out)[2]) const;
  void SetTrianglePolygons(VertexInstanceRecord& Instance) const;
  void SetTrianglePolygons(EdgeRecord& Edge) const;
  void LinkTriangle(int32_t Triangle, const int32_t* PolygonCorners = nullptr, const KnownPerimeter* Known = nullptr,
                    int32_t CornerCount = 0);
  template <typename Visitor>
  void ForEachBorderEdge(const TriangleRecord& T, Visitor&& Visit);
};

// The standard attribute keys (made once, at first use).
struct VertexAttribute {
  static const InternedName& Position();
  static const InternedName& CornerSharpness();
};
struct VertexInstanceAttribute {
  static const InternedName& TextureCoordinate();
  static const InternedName& Normal();
  static const InternedName& Tangent();
  static const InternedName& BinormalSign();
  static const InternedName& Color();
};
struct EdgeAttribute {
  static const InternedName& IsHard();
  static const InternedName& CreaseSharpness();
};
struct PolygonAttribute {
  static const InternedName& Normal();
  static const InternedName& Tangent();
  static const InternedName& Binormal();
  static const InternedName& Center();
};
struct PolygonGroupAttribute {
  static const InternedName& MaterialSlotName();
  static const InternedName& MaterialAssetName();
  static const InternedName& SectionFlagA();
  static const InternedName& SectionFlagB();
};

struct StandardMeshAttributes {
  // Registers every standard attribute in the registrar's tables. Every
  // vertex-instance attribute takes part in the equality test, so equal
  // instances can be welded.
  static void Register(const MeshAttributeRegistrar& Registrar);
};

template <typename Record>
Record* MeshElementTable<Record>::AllocateSlotAt(int32_t Id) {
  const SparseSlotAllocation Slot = Slots.AllocateSlotAt(Id);
  if (!Slot.Pointer) {
    ReportLiveSlotRequest(Id);
    return nullptr;
  }
  return ::new (Slot.Pointer) Record();
}
