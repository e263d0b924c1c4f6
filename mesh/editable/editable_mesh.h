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
#include <cstdint>
#include <memory>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/hash_set.h"
#include "core/containers/shared_ref.h"
#include "host/objects.h"
#include "mesh/editable/mesh_element_tables.h"

class EditableMesh;
class String;
struct ElementIdRemapping;
class PolygonOctree;

// The format-version key of the editable mesh's own data (newest 3).
extern const Guid EditableMeshFormatVersion;
inline constexpr int32_t EditableMeshLatestVersion = 3;

enum class MeshModificationKind : uint8_t { FirstInterim = 0, Interim = 1, Final = 2 };

// An owned change record of one edit; applying it returns its inverse.
class MeshChange {
 public:
  virtual ~MeshChange() = default;
  virtual std::unique_ptr<MeshChange> Apply(EditableMesh& Mesh) = 0;
  virtual String Describe() const = 0;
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

// The subdivision preview: level first, then the topology and the outputs.
struct SubdivisionPreviewOutput {
  DynArray<Vector3> Positions;
  DynArray<Vector3> Normals;
  DynArray<Vector2> TextureCoordinates;
  DynArray<int32_t> QuadCorners;
};
struct SubdivisionPreview {
  int32_t Level = 0;
  void* Topology = nullptr;
  SubdivisionPreviewOutput Output;
};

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

struct BoxSphereBounds {
  Vector3 Origin;
  Vector3 BoxExtent;
  float SphereRadius;
};

class EditableMesh : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EditableMesh, ReflectedObject)
 public:
  EditableMesh();
  // Destroys the fields in the reverse of their order of use: the spatial
  // sets and index, the preview, the pending sets, the observer list (not
  // the observers), every held change record, then the description.
  ~EditableMesh() override;

  void Serialize(Archive& Ar) override;
  // Subdivision topology, then the spatial index, then the observers.
  void AfterLoad() override;
  virtual bool IsBeingModified() const { return BeingModified; }

  // The editable mesh for Object from the first provider that accepts it
  // and fills its settings; null when none does.
  static EditableMesh* CreateForObject(ReflectedObject* Object, int32_t LodIndex);

  // Tells the observers that the whole mesh may have changed.
  void NotifyObserversMeshChanged();

  // Derived data (editable_mesh_derived_data.cpp).
  void BuildSubdivisionTopology();
  void RebuildSubdivisionPreview();
  void RebuildSpatialIndex();
  void UpdateSpatialIndex();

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
  const SubdivisionPreviewOutput& GetSubdivisionOutput() const { return Preview.Output; }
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
  SharedRef<PolygonOctree> SpatialIndex;
  HashMap<int32_t, SpatialIndexLocation> SpatialIndexLocations;
  HashSet<int32_t> PendingSpatialRemovals;
  HashSet<int32_t> PendingSpatialInsertions;

 private:
  bool IsLivePolygon(int32_t Polygon) const { return ElementTables->Polygons.IsValid(Polygon); }
};
