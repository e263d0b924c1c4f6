#pragma once
// EditableMesh: the reflected object through which scripts and tools edit a
// mesh. It owns one mesh description (reached through ElementTables) and the
// state that makes edits undoable and observable: the change list, the
// observers, the sets of elements whose derived data is pending, the open
// modification, the subdivision preview and the polygon spatial index.
//
// Topology queries and polygon geometry read the description without
// changing it (except ComputePolygonTangentBasis, which writes the four
// polygon attributes). Scripts reach the queries with ids of their own, so
// an id that names no live element gives the neutral result of the query's
// kind (the invalid id, 0, an empty list, -1, false) and nothing outside
// the tables is read. The queries share process-wide scratch lists: they
// are main-thread operations and not reentrant.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/hash_set.h"
#include "core/containers/shared_ref.h"
#include "core/math/transform_math.h"
#include "host/objects/objects.h"
#include "mesh/editable/mesh_edit_types.h"
#include "mesh/editable/mesh_element_tables.h"

class EditableMesh;
class String;
struct ElementIdRemapping;
class PolygonOctree;
struct OctreeNodePredicate;

// The format-version key of the editable mesh's own data (newest 3).
extern const Guid EditableMeshFormatVersion;
inline constexpr int32_t EditableMeshLatestVersion = 3;

enum class MeshModificationKind : uint8_t { FirstInterim = 0, Interim = 1, Final = 2 };

// An owned change record of one edit; applying it returns its inverse
// (mesh_changes.h holds the record classes).
class MeshChange {
 public:
  virtual ~MeshChange() = default;
  virtual std::unique_ptr<MeshChange> Apply(EditableMesh& Mesh) = 0;
  virtual void Describe(String& Out) const = 0;
};

// Where the mesh came from (written by the component creators).
struct ComponentMeshSettings {
  ReflectedObject* SourceObject = nullptr;
  void* Provider = nullptr;
  int32_t Reserved = 0;
  int32_t LodIndex = 0;
};

// A polygon's place in the octree.
struct SpatialIndexLocation {
  void* Node = nullptr;
  int32_t ElementSlot = -1;
};

// The places of the polygons stored in the octree, one per polygon slot and
// reached by the polygon id itself: an upkeep moves thousands of scattered
// polygons, and each of its lookups is then one read, with no hashing or
// probing. A place without a node is empty.
class SpatialIndexLocationTable {
 public:
  const SpatialIndexLocation* Find(int32_t Polygon) const {
    if (Polygon < 0 || Polygon >= Places.GetCount() || !Places[Polygon].Node) return nullptr;
    return &Places[Polygon];
  }
  // Sets the polygon's place (Location.Node not null), made when it had none.
  void Set(int32_t Polygon, const SpatialIndexLocation& Location) {
    if (Polygon >= Places.GetCount()) {
      if (Polygon >= Places.GetCapacity()) Places.Reserve(std::max(Polygon + 1, 2 * Places.GetCapacity()));
      Places.AddDefaulted(Polygon + 1 - Places.GetCount());
    }
    SpatialIndexLocation& Place = Places[Polygon];
    if (!Place.Node) ++Count;
    Place = Location;
  }
  // Sets the place of a polygon that has one: a write alone, so a place out
  // of the cache holds nothing up.
  void Move(int32_t Polygon, const SpatialIndexLocation& Location) { Places.GetData()[Polygon] = Location; }
  // Fetches the polygon's place ahead of its use.
  void Prefetch(int32_t Polygon) const {
    if (Polygon >= 0 && Polygon < Places.GetCount()) __builtin_prefetch(Places.GetData() + Polygon);
  }
  // Empties the polygon's place; false when it had none.
  bool Remove(int32_t Polygon) {
    if (!Find(Polygon)) return false;
    Places[Polygon] = SpatialIndexLocation{};
    --Count;
    return true;
  }
  // The number of polygons with a place.
  int32_t GetCount() const { return Count; }
  // No places; room for polygon slots below SlotCount.
  void Empty(int32_t SlotCount = 0) {
    Places.Empty(SlotCount);
    Count = 0;
  }

 private:
  DynArray<SpatialIndexLocation> Places;
  int32_t Count = 0;
};

// The subdivision preview: level first, then the topology, the descriptor
// arrays handed to the subdivision library and the output.
struct SubdivisionCorner {
  int32_t VertexIndex = 0;  // into SubdivisionOutput::Positions
  Vector2 TextureCoordinate0{0, 0};
  Vector2 TextureCoordinate1{0, 0};
  Color8 Color{0, 0, 0, 0};
  Vector3 Normal{0, 0, 0};
  Vector3 Tangent{0, 0, 0};
  float BinormalSign = 0;
};
struct SubdivisionQuad {
  SubdivisionCorner Corners[4];
};
struct SubdivisionEdge {
  int32_t Vertex0 = 0;
  int32_t Vertex1 = 0;
  int32_t SourceEdge = -1;  // the mesh edge it lies on; EdgeId::Invalid inside a face
};
struct SubdivisionOutput {
  DynArray<Vector3> Positions;  // one per vertex of the last level
  // One entry per live polygon group, in slot order: the refined faces of
  // its polygons.
  DynArray<DynArray<SubdivisionQuad>> GroupQuads;
  DynArray<SubdivisionEdge> Edges;  // one per edge of the last level
};
// The library's refiner, held through this wrapper so that only the
// subdivision source sees the library.
class SubdivisionRefiner;
struct SubdivisionPreview {
  int32_t Level = 0;
  SharedRef<SubdivisionRefiner, RefMode::Plain> Topology;
  DynArray<int32_t> FaceVertexCounts;
  DynArray<int32_t> FaceVertexIndices;
  DynArray<int32_t> CreaseVertexPairs;
  DynArray<float> CreaseWeights;
  DynArray<int32_t> CornerVertexIndices;
  DynArray<float> CornerWeights;
  DynArray<int32_t> FaceVaryingIndices;
  struct FaceVaryingChannel {
    int32_t ValueCount;
    const int32_t* Indices;
  };
  DynArray<FaceVaryingChannel> FaceVaryingChannels;
  SubdivisionOutput Output;
};
// Refinement levels the preview applies at most (the library's level field
// has four bits); a higher level is kept as set and previews at this one.
inline constexpr int32_t MaxSubdivisionRefinement = 15;
inline int32_t SubdivisionRefinementCount(int32_t Level) {
  return Level < MaxSubdivisionRefinement ? Level : MaxSubdivisionRefinement;
}
// The most faces the preview's last level may hold: a level that would
// refine past it (each base face of n corners gives n faces, each further
// level four times as many) previews at the deepest level within it (one
// level at least), with a warning, instead of exhausting memory. The level
// stays as set.
inline constexpr int64_t DefaultSubdivisionFaceBudget = int64_t(1) << 21;
// Sets the budget (tests lower it) and returns the previous one.
int64_t SetSubdivisionFaceBudget(int64_t Faces);
// The stages of a preview rebuild, in their order. A stage observer, when
// one is set, is called at the end of each stage of every rebuild (on the
// rebuilding thread); benchmarks use it to split the rebuild's time. A
// rebuild that reuses its topology's faces makes the tangents before the
// quads, so that each quad is written once.
enum class SubdivisionStage : int32_t {
  Outputs,      // the output arrays emptied
  Refinement,   // base positions and the level-by-level vertex refinement
  Limit,        // limit positions and tangents
  FaceVarying,  // base corner values, their refinement and limit
  Corners,      // quads with their values, colours and normals
  Tangents,     // per-corner tangents, group by group
  EdgeSources,  // the last level's edges and the mesh edge under each
};
inline constexpr int32_t SubdivisionStageCount = 7;
using SubdivisionStageObserver = void (*)(SubdivisionStage Finished);
// Sets the observer (null: none, the default) and returns the previous one.
SubdivisionStageObserver SetSubdivisionStageObserver(SubdivisionStageObserver Observer);
// Rebuilds reuse what they derive from the topology alone; with Plain set
// (tests compare the two) every rebuild derives it again. Returns the
// previous choice.
bool SetSubdivisionPlainRebuilds(bool Plain);
// The widest vector body (in float lanes: 4, 8 or 16) the rebuild's replays
// and quad stores may choose on this processor; every body gives the same
// bytes (tests compare them). Returns the previous limit; the default is 16.
int32_t SetSubdivisionVectorLanes(int32_t Lanes);
// Sharpness at or below which a vertex or edge is smooth, and the factor
// from the mesh's sharpness to the library's.
inline constexpr float SubdivisionSharpnessThreshold = 1.0e-4f;
inline constexpr float SubdivisionSharpnessScale = 10.0f;

// One polygon's move to another group (OnPolygonGroupsChanging).
struct PolygonGroupChange {
  int32_t Polygon;
  int32_t Group;
};

// The observer interface of an editable mesh. Every operation of the base
// is a fatal error: a concrete observer overrides all of them.
class EditableMeshObserver : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EditableMeshObserver, ReflectedObject)
 public:
  EditableMeshObserver() = default;
  virtual void OnRequestA(EditableMesh* Mesh);
  virtual void OnChangeBegin(EditableMesh* Mesh, bool StartsSeries);
  virtual void OnRebuild(EditableMesh* Mesh);
  virtual void OnChangeEnd(EditableMesh* Mesh, bool Final, bool Undo);
  virtual void OnModificationStarted(EditableMesh* Mesh, MeshModificationKind Kind, bool TopologyChange);
  virtual void OnModificationEnded(EditableMesh* Mesh);
  virtual void OnElementIdsRemapped(EditableMesh* Mesh, const ElementIdRemapping& Remapping);
  virtual bool ObserverReadyA(EditableMesh* Mesh);
  virtual bool ObserverReadyB(EditableMesh* Mesh);
  virtual void OnRequestB(EditableMesh* Mesh);
  virtual ReflectedObject* OnRequestC(EditableMesh* Mesh, ReflectedObject* Object);
  virtual void Unused12(EditableMesh* Mesh);
  virtual void Unused13(EditableMesh* Mesh);
  virtual void Unused14(EditableMesh* Mesh);
  virtual void OnVertexInstancesDeleting(EditableMesh* Mesh, const MeshIdList& Ids);
  virtual void OnVerticesDeleting(EditableMesh* Mesh, const MeshIdList& Ids);
  virtual void OnEmptyVerticesCreated(EditableMesh* Mesh, const MeshIdList& Ids);
  virtual void OnVerticesCreated(EditableMesh* Mesh, const MeshIdList& Ids);
  virtual void OnVertexInstancesCreated(EditableMesh* Mesh, const MeshIdList& Ids);
  virtual void OnVertexAttributeSet(EditableMesh* Mesh, int32_t Id, const MeshAttributeValue& Value);
  virtual void OnVertexInstanceAttributeSet(EditableMesh* Mesh, int32_t Id, const MeshAttributeValue& Value);
  virtual void OnEdgesCreated(EditableMesh* Mesh, const MeshIdList& Ids);
  virtual void OnEdgesDeleting(EditableMesh* Mesh, const MeshIdList& Ids);
  virtual void Unused24(EditableMesh* Mesh);
  virtual void OnEdgeAttributeSet(EditableMesh* Mesh, int32_t Id, const MeshAttributeValue& Value);
  virtual void OnPolygonsCreated(EditableMesh* Mesh, const MeshIdList& Ids);
  virtual void OnPolygonsDeleting(EditableMesh* Mesh, const MeshIdList& Ids);
  virtual void OnPolygonCornersChanged(EditableMesh* Mesh, const MeshIdList& Ids);
  virtual void Unused29(EditableMesh* Mesh);
  virtual void OnPolygonGroupsCreated(EditableMesh* Mesh, const MeshIdList& Ids);
  virtual void OnPolygonGroupsDeleting(EditableMesh* Mesh, const MeshIdList& Ids);
  virtual void OnPolygonGroupAttributeSet(EditableMesh* Mesh, int32_t Id, const MeshAttributeValue& Value);
  virtual void OnPolygonGroupsChanging(EditableMesh* Mesh, const DynArray<PolygonGroupChange>& Changes);
  virtual void OnPolygonsRetriangulated(EditableMesh* Mesh, const MeshIdList& Ids);
};

// A provider of editable meshes for objects, registered under the feature
// EditableMeshProviderFeatureName().
class EditableMeshProvider {
 public:
  virtual ~EditableMeshProvider() = default;
  virtual void FillSettings(ReflectedObject* Object, ComponentMeshSettings& Settings) = 0;
  virtual EditableMesh* CreateMesh(ReflectedObject* Object, const ComponentMeshSettings& Settings) = 0;
  virtual bool Accepts(ReflectedObject* Object) = 0;
};
const char16_t* EditableMeshProviderFeatureName();


class EditableMesh : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EditableMesh, ReflectedObject)
 public:
  EditableMesh();
  // Destroys the fields in the reverse of their order of use: the spatial
  // sets and index, the preview, the pending sets, the observer list (not
  // the observers), every held change record, then the description.
  ~EditableMesh() override;
  // A deep copy of Other's content for duplication: the description (ids,
  // free slots and attribute values, through its stored form), the settings
  // and flags, and the subdivision level with the derived data built anew.
  // Neither the undo history nor the observer list is copied (observers
  // belong to the mesh they watch; DuplicateMesh binds the copy's).
  EditableMesh& operator=(const EditableMesh& Other);

  void Serialize(Archive& Ar) override;
  // Subdivision topology, then the spatial index, then the observers.
  void AfterLoad() override;
  virtual bool IsBeingModified() const { return BeingModified; }

  // The editable mesh for Object from the first provider that accepts it
  // and fills its settings; null when none does.
  static EditableMesh* CreateForObject(ReflectedObject* Object, int32_t LodIndex);
  // The settings the first provider that accepts Object fills (with a
  // source object) into Out; false, Out untouched, when none does.
  static bool FindSettingsForObject(ReflectedObject* Object, int32_t LodIndex, ComponentMeshSettings& Out);

  // A copy of the mesh inside NewOuter (DuplicateObject: the copy holds
  // copies of the objects inside this mesh, its adapters among them). The
  // copy's observer list has the same length and order: where this mesh's
  // observer lies inside it, the copy's is that observer's copy, else the
  // same observer; the primary adapter likewise. Null when the mesh or an
  // observer inside it cannot be copied (nothing is left behind then).
  EditableMesh* DuplicateMesh(ReflectedObject* NewOuter) const;

  // Tells the observers that the whole mesh may have changed.
  void NotifyObserversMeshChanged();
  // Every observer rebuilds its maps from the mesh (OnRequestA, in list
  // order), then the whole-mesh change notification follows.
  void RebuildObserverMaps();

  // Derived data (editable_mesh_derived_data.cpp).
  void BuildSubdivisionTopology();
  void RebuildSubdivisionPreview();
  void RebuildSpatialIndex();
  void UpdateSpatialIndex();

  // ---- Polygon spatial index. Switching it outside a modification
  // rebuilds it at once; inside one, the end of the modification does. The
  // queries give candidates (every polygon of every node whose box the
  // query reaches), a superset of the polygons the query touches; an empty
  // list while the index is off.
  void SetSpatialIndexEnabled(bool Enabled);
  bool IsSpatialIndexEnabled() const { return SpatialIndexEnabled; }
  void QuerySpatialIndex(const OctreeNodePredicate& Predicate, MeshIdList& Out) const;
  // A box passes unless it lies wholly outside one of the planes (on the
  // side opposite their normals); no planes pass every box.
  void FindPolygonsInVolume(const DynArray<Plane>& Planes, MeshIdList& Out) const;
  void FindPolygonsAlongSegment(const Vector3& Start, const Vector3& End, MeshIdList& Out) const;

  // ---- Counts and validity
  int32_t GetVertexCount() const { return ElementTables->Vertices.GetCount(); }
  int32_t GetVertexInstanceCount() const { return ElementTables->VertexInstances.GetCount(); }
  int32_t GetEdgeCount() const { return ElementTables->Edges.GetCount(); }
  int32_t GetPolygonCount() const { return ElementTables->Polygons.GetCount(); }
  int32_t GetPolygonGroupCount() const { return ElementTables->PolygonGroups.GetCount(); }
  bool IsValidVertex(int32_t Id) const { return ElementTables->Vertices.IsValid(Id); }
  bool IsValidVertexInstance(int32_t Id) const { return ElementTables->VertexInstances.IsValid(Id); }
  bool IsValidEdge(int32_t Id) const { return ElementTables->Edges.IsValid(Id); }
  bool IsValidPolygon(int32_t Id) const { return ElementTables->Polygons.IsValid(Id); }
  bool IsValidPolygonGroup(int32_t Id) const { return ElementTables->PolygonGroups.IsValid(Id); }
  bool IsOrphanedVertex(int32_t Vertex) const;

  // ---- Per-element lookups
  int32_t GetEdgeVertex(int32_t Edge, int32_t End) const;
  void GetEdgeVertices(int32_t Edge, int32_t& Vertex0, int32_t& Vertex1) const;
  int32_t GetVertexInstanceVertex(int32_t Instance) const;
  int32_t GetGroupForPolygon(int32_t Polygon) const;
  int32_t GetPolygonCornerCount(int32_t Polygon) const;
  int32_t GetPolygonTriangleCount(int32_t Polygon) const;
  int32_t GetPolygonGroupPolygonCount(int32_t Group) const;
  int32_t GetVertexConnectedEdgeCount(int32_t Vertex) const;
  int32_t GetEdgeConnectedPolygonCount(int32_t Edge) const;
  int32_t GetVertexInstanceConnectedPolygonCount(int32_t Instance) const;

  // ---- Indexed lookups (an index outside the list: the invalid id)
  int32_t GetEdgeConnectedPolygon(int32_t Edge, int32_t Index) const;
  int32_t GetVertexInstanceConnectedPolygon(int32_t Instance, int32_t Index) const;
  int32_t GetPolygonInGroup(int32_t Group, int32_t Index) const;
  int32_t GetVertexConnectedEdge(int32_t Vertex, int32_t Index) const;
  int32_t GetPolygonTriangle(int32_t Polygon, int32_t Index) const;
  int32_t GetPolygonCornerVertexInstance(int32_t Polygon, int32_t Corner) const;
  int32_t GetPolygonCornerVertex(int32_t Polygon, int32_t Corner) const;
  int32_t GetPolygonPerimeterEdge(int32_t Polygon, int32_t Corner, bool& SameDirection) const;

  // ---- List queries (the out list is replaced)
  void GetVertexConnectedEdges(int32_t Vertex, MeshIdList& Out) const;
  void GetPolygonVertexInstances(int32_t Polygon, MeshIdList& Out) const;
  void GetPolygonVertices(int32_t Polygon, MeshIdList& Out) const;
  void GetPolygonPerimeterEdges(int32_t Polygon, MeshIdList& Out) const;
  void GetVertexAdjacentVertices(int32_t Vertex, MeshIdList& Out) const;
  void GetEdgeConnectedPolygons(int32_t Edge, MeshIdList& Out) const;
  void GetVertexInstanceConnectedPolygons(int32_t Instance, MeshIdList& Out) const;
  void GetVertexConnectedPolygons(int32_t Vertex, MeshIdList& Out) const;
  void GetPolygonAdjacentPolygons(int32_t Polygon, MeshIdList& Out) const;
  void GetEdgeLoopElements(int32_t Edge, MeshIdList& Out) const;
  void GetVertexConnectedSoftEdges(int32_t Vertex, MeshIdList& Out) const;
  void GetPolygonsConnectedThroughEdges(int32_t Start, const MeshIdList& Candidates, const MeshIdList& Edges,
                                        MeshIdList& Out) const;

  // ---- Finders
  int32_t GetFirstPolygonGroup() const;
  int32_t GetEdgeThatConnectsVertices(int32_t A, int32_t B) const;
  int32_t GetVertexPairEdge(int32_t A, int32_t B, bool& SameDirection) const;
  int32_t FindPolygonPerimeterEdgeIndex(int32_t Polygon, int32_t A, int32_t B) const;
  int32_t FindPolygonCornerOfVertex(int32_t Polygon, int32_t Vertex) const;

  // ---- State
  int32_t GetSubdivisionLevel() const { return Preview.Level; }
  bool HasSubdivisionPreview() const { return Preview.Level > 0; }
  const SubdivisionOutput& GetSubdivisionOutput() const { return Preview.Output; }
  int32_t GetTextureCoordinateCount() const { return TextureCoordinateCount; }
  void SetTextureCoordinateCount(int32_t Count) { TextureCoordinateCount = Count < 0 ? 0 : Count; }
  bool AreObserversReadyA();
  bool AreObserversReadyB();

  // ---- Polygon geometry
  BoxSphereBounds ComputeBoundingBoxAndSphere() const;
  Vector3 ComputePolygonCenter(int32_t Polygon) const;
  Plane ComputePolygonPlane(int32_t Polygon) const;
  Vector3 ComputePolygonNormal(int32_t Polygon) const;
  void ComputePolygonsSharedEdges(const MeshIdList& Polygons, MeshIdList& Out) const;
  void ComputePolygonTangentBasis(const MeshIdList& Polygons);

  // ---- Recording and modifications (editable_mesh_modification.cpp)
  //
  // Every edit hands the record that undoes it to RecordChange; while
  // recording is on the records collect in ChangeList, otherwise they are
  // not kept (the edits then skip building them). TakeRecordedChanges hands
  // the collected records over as one MeshCompoundChange (null when there
  // is none) and leaves no list. Starts do not nest: a start inside an open
  // modification and an end outside one do nothing. The end welds, then
  // (unrecorded) retriangulates, recomputes tangent bases and negates the
  // normals of flipped polygons, refreshes the preview and the spatial
  // index and tells the observers.
  void RecordChange(std::unique_ptr<MeshChange> Change);
  bool HasRecordedChanges() const;
  std::unique_ptr<MeshChange> TakeRecordedChanges();
  void StartModification(MeshModificationKind Kind, bool IsTopologyChange);
  void EndModification(bool Undo);
  // In each listed polygon, the first corner that holds Old gets New.
  void ReplaceVertexInstanceInPolygons(int32_t Old, int32_t New, const MeshIdList& Polygons);
  void WeldVertexInstances();
  void RetriangulatePendingPolygons();
  void RecomputeTangentBases();
  void NegateFlippedNormals();

  // ---- Creation (editable_mesh_creation.cpp). Out lists are replaced.
  void CreateVertices(const DynArray<VertexDescription>& Descriptions, MeshIdList& Out);
  void CreateEmptyVertices(int32_t Count, MeshIdList& Out);
  void CreateVertexInstances(const DynArray<VertexInstanceDescription>& Descriptions, MeshIdList& Out);
  void CreateEdges(const DynArray<EdgeDescription>& Descriptions, MeshIdList& Out);
  void CreatePolygons(const DynArray<PolygonDescription>& Descriptions, MeshIdList& OutPolygons,
                      MeshIdList& OutNewEdges);
  void CreatePolygonGroups(const DynArray<PolygonGroupDescription>& Descriptions, MeshIdList& Out);
  void CreateMissingPolygonPerimeterEdges(int32_t Polygon, MeshIdList& Out);
  void PreparePolygonCorners(const DynArray<PolygonCornerDescription>& Corners, MeshIdList& OutNewEdges,
                             MeshIdList& OutCornerInstances);
  void WriteVertexAttributeValue(int32_t Vertex, const MeshAttributeValue& Value);
  void WriteVertexInstanceAttributeValue(int32_t Instance, const MeshAttributeValue& Value);
  void WriteEdgeAttributeValue(int32_t Edge, const MeshAttributeValue& Value);

  // ---- Deletion (editable_mesh_deletion.cpp). The ids must be live.
  void DeleteEdges(const MeshIdList& Edges, bool DeleteOrphanedVertices);
  void DeleteVertexInstances(const MeshIdList& Instances, bool DeleteOrphanedVertices);
  // The vertices must have no edge and no instance left.
  void DeleteOrphanVertices(const MeshIdList& Vertices);
  void DeletePolygons(const MeshIdList& Polygons, bool DeleteOrphanedEdges, bool DeleteOrphanedVertices,
                      bool DeleteOrphanedVertexInstances, bool DeleteEmptyPolygonGroups);
  // The groups must hold no polygon.
  void DeletePolygonGroups(const MeshIdList& Groups);
  void DeleteEdgeAndConnectedPolygons(int32_t Edge, bool DeleteOrphanedEdges, bool DeleteOrphanedVertices,
                                      bool DeleteOrphanedVertexInstances, bool DeleteEmptyPolygonGroups);
  void DeleteVertexAndConnectedEdgesAndPolygons(int32_t Vertex, bool DeleteOrphanedEdges,
                                                bool DeleteOrphanedVertices, bool DeleteOrphanedVertexInstances,
                                                bool DeleteEmptyPolygonGroups);

  // ---- Attribute, group and corner edits (editable_mesh_edits.cpp)
  void SetVertexAttributes(const DynArray<ElementAttributeValues>& Entries);
  void SetVertexInstanceAttributes(const DynArray<ElementAttributeValues>& Entries);
  void SetEdgeAttributes(const DynArray<ElementAttributeValues>& Entries);
  void MoveVertices(const DynArray<VertexMove>& Moves);
  // The value lists hold at least one value per id.
  void SetEdgesHard(const MeshIdList& Edges, const DynArray<bool>& Hard);
  void SetEdgesHardByAngle(const MeshIdList& Edges, float MinimumSoftCosine);
  void SetEdgesCreaseSharpness(const MeshIdList& Edges, const DynArray<float>& Sharpness);
  void SetVerticesCornerSharpness(const MeshIdList& Vertices, const DynArray<float>& Sharpness);
  // With DeleteEmptyGroups, every group an assignment emptied and that is
  // still empty after all of them is deleted, once.
  void SetPolygonsPolygonGroup(const DynArray<PolygonGroupAssignment>& Assignments, bool DeleteEmptyGroups);
  void ChangePolygonsVertexInstances(const DynArray<PolygonCornerChange>& Changes);
  void SetPolygonCornerAttributes(const DynArray<PolygonCornerValues>& Entries);
  // One value list per corner; a shared corner is split off first.
  void SetPolygonCornerAttributesOfPolygon(int32_t Polygon, const DynArray<MeshAttributeValues>& CornerValues);
  void FlipPolygons(const MeshIdList& Polygons);
  void SetSubdivisionLevel(int32_t Level);
  void BroadcastRequestB();
  ReflectedObject* QueryObserversRequestC(ReflectedObject* Object);
  BoundsRecord& ComputeBoundingBox(BoundsRecord& Out) const;
  // The first of the polygon's triangles that holds Point (no negative
  // weight), or TriangleId::Invalid; OutWeights holds the weights of the
  // last triangle tried.
  int32_t FindPolygonTriangleAtPoint(int32_t& OutTriangle, int32_t Polygon, const Vector3& Point,
                                     Vector3& OutWeights) const;

  // ---- Hard-edge splits (editable_mesh_hard_edges.cpp): around each
  // vertex, every group of polygons joined through soft edges beyond the
  // first gets its own copy of the vertex instance.
  void SplitVertexInstancesAtHardEdges(const MeshIdList& Vertices);
  void SplitVertexInstanceForPolygons(int32_t Instance, const MeshIdList& Polygons);

  // ---- Modelling operations. Each is a sequence of the recorded edits
  // above and records nothing of its own, so the caller's one compound
  // change takes the whole operation back. Ids are trusted (live elements);
  // the working lists are function-local and keep their storage, so the
  // operations are main-thread only and not reentrant.
  //
  // Simplification (editable_mesh_simplification.cpp). A method that
  // declines leaves the mesh unchanged and its results not done.
  // Polygons of more than three corners become their triangles (keeping
  // their corner instances); the others are skipped and not reported.
  void TriangulatePolygons(const MeshIdList& Polygons, MeshIdList& OutTriangles);
  // The two polygons of Edge (one group) become one; declines unless the
  // edge has exactly two polygons and each end has another edge.
  void RemoveEdgeMergingPolygons(int32_t Edge, bool& OutDone, int32_t& OutPolygon);
  // A vertex joining exactly two edges goes, one edge between its two
  // neighbours (with the first edge's values) takes their place, and its
  // polygons lose their corner at it. Declines also when a polygon would be
  // left with fewer than three corners or the neighbours are joined already.
  void RemoveVertexJoiningEdges(int32_t Vertex, bool& OutDone, int32_t& OutEdge);
  // Welds the vertices into one new vertex at the last one's position;
  // declines when a polygon holds them apart (not contiguous) or no polygon
  // would survive.
  void MergeVertices(const MeshIdList& Vertices, int32_t& OutVertex);

  // Extrusion, inset and bevel (editable_mesh_extrusion.cpp).
  // Caps in input order go to OutCaps; side quads join them to the old
  // outline. With KeepTogether, edges inside the selection get no side quad.
  void ExtrudePolygons(const MeshIdList& Polygons, float Distance, bool KeepTogether, MeshIdList& OutCaps);
  void InsetOrBevelPolygons(const MeshIdList& Polygons, float FixedDistance, float Fraction, InsetMode Mode,
                            bool Bevel, MeshIdList& OutInner, MeshIdList& OutSides);
  void InsetPolygons(const MeshIdList& Polygons, float FixedDistance, float Fraction, InsetMode Mode,
                     MeshIdList& OutInner, MeshIdList& OutSides);
  void BevelPolygons(const MeshIdList& Polygons, float FixedDistance, float Fraction, MeshIdList& OutInner,
                     MeshIdList& OutSides);

  // Splitting and edge loops (editable_mesh_splitting.cpp).
  // New vertices at u + f (w - u), in ascending fraction order; the edge's
  // polygons are rebuilt through them under their own ids. No fractions:
  // the edge is left as it is.
  void SplitEdge(int32_t Edge, const DynArray<float>& Fractions, MeshIdList& OutVertices);
  // A split with no cuts, or with a cut whose vertices are not two distinct
  // corners of its polygon that are not neighbours, leaves its polygon.
  void SplitPolygons(const DynArray<PolygonSplit>& Splits, MeshIdList& OutNewEdges);
  // The ring of nearly parallel edges across polygons from StartEdge: the
  // ring edges in walk order, those running against the edge before them,
  // the working stack (empty on return) and the crossed polygons (polygon i
  // between ring edges i and i + 1). A walk that ends away from a border is
  // no ring: the lists come back empty.
  void FindEdgeRing(int32_t StartEdge, MeshIdList& OutRing, MeshIdList& OutFlipped, MeshIdList& OutHints,
                    MeshIdList& OutCrossed) const;
  // One loop per fraction (of the start edge's direction) across the ring's
  // polygons; the loops stay straight across ring edges of either direction.
  void InsertEdgeLoop(int32_t Edge, const DynArray<float>& Fractions, MeshIdList& OutNewEdges);

  // Extension and quadrangulation (editable_mesh_extension.cpp).
  // Copies lying on the originals, joined to them by new quads (edges) or
  // triangles (vertices, towards every neighbour or only the one along the
  // edge nearest to Point).
  void ExtendEdges(const MeshIdList& Edges, bool ShareVertices, MeshIdList& OutEdges);
  void ExtendVertices(const MeshIdList& Vertices, bool OnlyNearest, const Vector3& Point, MeshIdList& OutVertices);
  // Pairs of flat triangles across soft edges with matching corners become
  // quads, best-shaped first; the mesh form appends every group's quads.
  void QuadrangulateMesh(MeshIdList& OutQuads);
  void QuadrangulateGroup(int32_t Group, MeshIdList& OutQuads);

  // Slicing and tessellation (editable_mesh_slicing.cpp).
  // Candidates from the spatial index: empty while it is off.
  void FindPolygonsCrossingPlane(const Plane& CuttingPlane, MeshIdList& Out) const;
  // Cuts every crossed polygon (triangulated first) along the plane and
  // appends every polygon to the side of its centre; OutNewEdges gets the
  // cut edges. The walk visits the polygons live at its start.
  void SplitMeshByPlane(const Plane& CuttingPlane, MeshIdList& OutPositive, MeshIdList& OutNegative,
                        MeshIdList& OutNewEdges);
  // One subdivision step: edge midpoints, a centre, quads around the
  // corners (triangles: four, or a fan around the centre over all corners).
  void TessellatePolygons(const MeshIdList& Polygons, bool SplitTrianglesInFour, MeshIdList& OutPolygons);

  // ---- Fields (in order)
  MeshElementTables* const ElementTables;
  MeshElementTables Description;
  ComponentMeshSettings MeshSettings;
  bool RecordingEnabled = false;
  bool ScriptFlag = false;
  std::unique_ptr<DynArray<std::unique_ptr<MeshChange>>> ChangeList;
  DynArray<EditableMeshObserver*> Observers;
  void* PrimaryAdapter = nullptr;
  int32_t TextureCoordinateCount = 0;
  HashSet<int32_t> PendingTangentPolygons;
  HashSet<int32_t> PendingFlippedPolygons;
  HashSet<int32_t> PendingRetriangulatePolygons;
  HashSet<int32_t> PendingWeldVertices;
  bool BeingModified = false;
  MeshModificationKind ModificationKind = MeshModificationKind::FirstInterim;
  bool TopologyChange = false;
  SubdivisionPreview Preview;
  int64_t Field18 = 2;
  bool SpatialIndexEnabled = false;
  SharedRef<PolygonOctree, RefMode::Plain> SpatialIndex;
  SpatialIndexLocationTable SpatialIndexLocations;
  HashSet<int32_t> PendingSpatialRemovals;
  HashSet<int32_t> PendingSpatialInsertions;

 private:
  [[gnu::always_inline]] bool IsLivePolygon(int32_t Polygon) const { return ElementTables->Polygons.IsValid(Polygon); }
  // Records are built only while they would be kept.
  bool IsRecording() const { return RecordingEnabled; }
  void NotifyPolygonsRetriangulated(const MeshIdList& Polygons);
  // The attribute edit over the first Count entries (the upkeep reuses its
  // entry lists with their value storage).
  void SetVertexInstanceAttributesRange(const DynArray<ElementAttributeValues>& Entries, int32_t Count);
  // CreateEdges for vertex pairs (two ids each, no values, any ids) of
  // which no edge joins any and none comes twice: the links skip their
  // search for an edge already there.
  void CreateUnjoinedEdges(const MeshIdList& Pairs, MeshIdList& Out);
  // PreparePolygonCorners that also gives each corner's vertex and the edge
  // from it to the next corner (the edge CreatePolygonFromIds would find).
  // Returns whether every corner's vertex is its instance's, so that the
  // polygon may be made from them (a corner naming both an instance and
  // another vertex makes the edges of the vertex it names).
  bool PreparePolygonCorners(const DynArray<PolygonCornerDescription>& Corners, MeshIdList& OutNewEdges,
                             MeshIdList& OutCornerInstances, MeshIdList& OutCornerVertices,
                             MeshIdList& OutPerimeterEdges);

};
