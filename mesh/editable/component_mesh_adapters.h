#pragma once
// Component adapters: the observers that bind an editable mesh to the scene
// component it was made for. An adapter fills the mesh from the component's
// render data, keeps maps from the mesh's polygons and polygon groups to the
// component's sections and triangle slots, and writes every edit of the
// mesh back into the render data.
//
// Kind A (ComponentMeshAdapterA) serves a GeometryComponent, whose
// GeometrySource holds a shared RenderGeometry of plain per-vertex arrays;
// kind B (ComponentMeshAdapterB) serves a MeshComponent showing a
// StaticMesh, whose levels of detail hold packed vertex buffers, an index
// buffer and sections. In both, vertex instance v is render vertex v.
//
// Kind B's render data layout: a group's section owns the index entries
// first index .. first index + 3 x reserved count - 1 (the reserved count is
// the group entry's TriangleCount); triangle slot s uses entries
// first index + 3s .. + 2. A freed slot holds three copies of the section's
// minimum vertex index until it is reused. No index entry ever names a
// vertex beyond the level's vertex buffers: a triangle that would is written
// degenerate instead.
//
// Main thread only; the fills and handlers share function-local scratch
// lists and are not reentrant.
#include <cstdint>
#include <functional>

#include "core/containers/shared_ref.h"
#include "core/containers/sparse_array.h"
#include "core/math/color_math.h"
#include "core/math/transform_math.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_archive_forms.h"

class StaticMesh;
class MeshComponent;
class MeshLodResource;
struct MeshRenderSection;
class ComponentRenderStateContext;

// How element ids were renumbered: per table, old id -> new id.
struct ElementIdRemapping {
  SparseArray<int32_t> Vertices;
  SparseArray<int32_t> VertexInstances;
  SparseArray<int32_t> Edges;
  SparseArray<int32_t> Triangles;
  SparseArray<int32_t> Polygons;
  SparseArray<int32_t> PolygonGroups;
};

// ---- Configured constants of the adapters.
// Render vertices closer than this on every axis share one vertex.
inline constexpr float ComponentWeldTolerance = 1.0e-4f;
// The weld sorts positions by x w0 + y w1 + z w2. |w0| + |w1| + |w2| <= 1,
// so two positions within the tolerance on every axis have keys within the
// tolerance, and the sweep that stops at the tolerance meets every such
// pair.
inline constexpr double WeldProjectionWeights[3] = {0.27, 0.31, 0.32};
// The sign values written for a tangent basis of either handedness.
inline constexpr float PositiveBinormalSign = 1.0f;
inline constexpr float NegativeBinormalSign = -1.0f;
// The colour of vertices without one, linear and packed (sRGB).
inline constexpr LinearColor DefaultVertexColor{1.0f, 1.0f, 1.0f, 1.0f};
uint32_t DefaultPackedVertexColor();
// The texture coordinate of new render vertices.
inline constexpr Vector2 DefaultRenderTextureCoordinate{0.0f, 0.0f};
// The collision box around the asset's bounds is scaled by this factor.
inline constexpr float CollisionBoxExtentFactor = 1.0f;
// The slot and material name of a section without a material.
const char16_t* DefaultMaterialNameText();

// The packed form of a linear colour (the bytes of its sRGB Color8).
uint32_t PackVertexColor(const LinearColor& Color);
LinearColor UnpackVertexColor(uint32_t Packed);

// What both adapters share: the level, the two maps and the bounds, the
// bounds computations and quiet answers to the operations neither kind
// writes back.
class ComponentMeshAdapter : public EditableMeshObserver {
  DECLARE_REFLECTED_CLASS(ComponentMeshAdapter, EditableMeshObserver)
 public:
  ComponentMeshAdapter() = default;

  int32_t LodIndex = 0;
  SparseArray<AdapterPolygonEntry> PolygonMap;
  SparseArray<AdapterSectionEntry> SectionMap;
  BoxSphereBounds ComponentBounds{DefaultVector, DefaultVector, 0.0f};

  // The full bounds: at level 0 or less the box and sphere of every vertex
  // with a connection, else the mesh's own bounds.
  static BoxSphereBounds ComputeFullBounds(const EditableMesh& Mesh);
  // Grows Bounds so that the sphere and the box hold P.
  static void GrowBounds(BoxSphereBounds& Bounds, const Vector3& P);

  void Unused12(EditableMesh*) override {}
  void Unused13(EditableMesh*) override {}
  void Unused14(EditableMesh*) override {}
  void OnVertexInstancesDeleting(EditableMesh*, const MeshIdList&) override {}
  void OnVerticesDeleting(EditableMesh*, const MeshIdList&) override {}
  void OnEmptyVerticesCreated(EditableMesh*, const MeshIdList&) override {}
  void OnVerticesCreated(EditableMesh*, const MeshIdList&) override {}
  void OnEdgesCreated(EditableMesh*, const MeshIdList&) override {}
  void OnEdgesDeleting(EditableMesh*, const MeshIdList&) override {}
  void Unused24(EditableMesh*) override {}
  void OnEdgeAttributeSet(EditableMesh*, int32_t, const MeshAttributeValue&) override {}
  void Unused29(EditableMesh*) override {}

 protected:
  void EmptyMaps();
  // The end of a fill: triangulation, attribute values for every slot, the
  // polygons' tangent bases.
  static void FinishFill(EditableMesh& Mesh);
  // The maps rebuilt from the mesh: one group entry per live group in slot
  // order (section index = its ordinal, the material index MaterialIndexOf
  // gives), one polygon entry per live polygon with its triangles.
  void RebuildMapsFromMesh(const EditableMesh& Mesh, const std::function<int32_t(int32_t)>& MaterialIndexOf);
  // The end of a copy request once the source object was copied for
  // Component: a copy of Mesh inside CopyOuter (the copied source's object);
  // Bind(twin, copy) binds the copy's observer at this adapter's place (null
  // when it is not of this adapter's class) and the copied source to the
  // copy; the copy's settings are those the provider lookup fills for
  // Component, else the mesh's with FallbackSource; then every observer of
  // the copy hears of a whole-mesh change. Null when the mesh cannot be
  // copied.
  EditableMesh* FinishCopyRequest(EditableMesh& Mesh, ReflectedObject* Component, ReflectedObject* CopyOuter,
                                  ReflectedObject* FallbackSource,
                                  const std::function<void(ComponentMeshAdapter*, EditableMesh&)>& Bind);
};

// ---------------------------------------------------------------------------
// Kind B

class ComponentMeshAdapterB : public ComponentMeshAdapter {
  DECLARE_REFLECTED_CLASS(ComponentMeshAdapterB, ComponentMeshAdapter)
 public:
  ComponentMeshAdapterB();
  ~ComponentMeshAdapterB() override;
  // A copy (a duplicated mesh's adapter) holds no render-state context: a
  // context belongs to the change its own adapter opened.
  ComponentMeshAdapterB& operator=(const ComponentMeshAdapterB& Other);

  // The asset the mesh was filled from (both fields; the second is null
  // after a rebuild of the maps). A copy request duplicates the second
  // through its owner object (StaticMeshObject) into the given component.
  StaticMesh* Asset = nullptr;
  StaticMesh* SecondAsset = nullptr;
  SharedRef<ComponentRenderStateContext, RefMode::Plain> RenderStateContext;
  bool Changed = false;
  bool RebuildCollisionNeeded = true;

  void FillMesh(EditableMesh& Mesh, ReflectedObject* Object, const ComponentMeshSettings& Settings);
  void UpdateBounds(EditableMesh& Mesh, bool Final);
  void RebuildCollision();
  void RemovePolygonTriangles(EditableMesh& Mesh, int32_t Polygon);
  int32_t FindGroupOfSection(int32_t Section) const;
  // The level the adapter writes (null without an asset or level).
  MeshLodResource* GetLod() const;

  void OnRequestA(EditableMesh* Mesh) override;
  void OnChangeBegin(EditableMesh* Mesh, bool StartsSeries) override;
  void OnRebuild(EditableMesh* Mesh) override;
  void OnChangeEnd(EditableMesh* Mesh, bool Final, bool Undo) override;
  void OnModificationStarted(EditableMesh* Mesh, MeshModificationKind Kind, bool TopologyChange) override;
  void OnModificationEnded(EditableMesh* Mesh) override;
  void OnElementIdsRemapped(EditableMesh* Mesh, const ElementIdRemapping& Remapping) override;
  bool ObserverReadyA(EditableMesh* Mesh) override;
  bool ObserverReadyB(EditableMesh* Mesh) override;
  void OnRequestB(EditableMesh* Mesh) override;
  ReflectedObject* OnRequestC(EditableMesh* Mesh, ReflectedObject* Object) override;
  void OnVertexInstancesCreated(EditableMesh* Mesh, const MeshIdList& Ids) override;
  void OnVertexAttributeSet(EditableMesh* Mesh, int32_t Id, const MeshAttributeValue& Value) override;
  void OnVertexInstanceAttributeSet(EditableMesh* Mesh, int32_t Id, const MeshAttributeValue& Value) override;
  void OnPolygonsCreated(EditableMesh* Mesh, const MeshIdList& Ids) override;
  void OnPolygonsDeleting(EditableMesh* Mesh, const MeshIdList& Ids) override;
  void OnPolygonCornersChanged(EditableMesh* Mesh, const MeshIdList& Ids) override;
  void OnPolygonGroupsCreated(EditableMesh* Mesh, const MeshIdList& Ids) override;
  void OnPolygonGroupsDeleting(EditableMesh* Mesh, const MeshIdList& Ids) override;
  void OnPolygonGroupAttributeSet(EditableMesh* Mesh, int32_t Id, const MeshAttributeValue& Value) override;
  void OnPolygonGroupsChanging(EditableMesh* Mesh, const DynArray<PolygonGroupChange>& Changes) override;
  void OnPolygonsRetriangulated(EditableMesh* Mesh, const MeshIdList& Ids) override;

 private:
  void WriteSlotIndices(MeshLodResource& Lod, const MeshRenderSection& Section, int32_t Slot,
                        const AdapterTriangle& Triangle);
  void WriteTangentFrame(EditableMesh& Mesh, MeshLodResource& Lod, int32_t Instance);
};

// ---------------------------------------------------------------------------
// Kind A

class GeometryComponent;
class GeometrySource;

class ComponentMeshAdapterA : public ComponentMeshAdapter {
  DECLARE_REFLECTED_CLASS(ComponentMeshAdapterA, ComponentMeshAdapter)
 public:
  ComponentMeshAdapterA() = default;

  // The source the mesh was filled from (both fields; the second is null
  // after a rebuild of the maps) and the component (null when the fill was
  // given another object).
  GeometrySource* Source = nullptr;
  GeometrySource* SecondSource = nullptr;
  GeometryComponent* Component = nullptr;

  void FillMesh(EditableMesh& Mesh, ReflectedObject* Object, const ComponentMeshSettings& Settings);
  void RebuildFromMesh(EditableMesh& Mesh);
  void UpdateBounds(EditableMesh& Mesh, bool Final);
  // The maps in their stored form (SerializeComponentMeshAdapterA).
  void Serialize(Archive& Ar) override;

  void OnRequestA(EditableMesh* Mesh) override { RebuildFromMesh(*Mesh); }
  void OnChangeBegin(EditableMesh*, bool) override {}
  void OnRebuild(EditableMesh*) override {}
  void OnChangeEnd(EditableMesh* Mesh, bool Final, bool Undo) override;
  void OnModificationStarted(EditableMesh*, MeshModificationKind, bool) override {}
  void OnModificationEnded(EditableMesh*) override {}
  void OnElementIdsRemapped(EditableMesh*, const ElementIdRemapping&) override {}
  bool ObserverReadyA(EditableMesh* Mesh) override;
  bool ObserverReadyB(EditableMesh* Mesh) override { (void)Mesh; return Source != SecondSource; }
  void OnRequestB(EditableMesh* Mesh) override;
  ReflectedObject* OnRequestC(EditableMesh* Mesh, ReflectedObject* Object) override;
  void OnVertexInstancesCreated(EditableMesh*, const MeshIdList&) override {}
  void OnVertexAttributeSet(EditableMesh* Mesh, int32_t Id, const MeshAttributeValue& Value) override;
  void OnVertexInstanceAttributeSet(EditableMesh* Mesh, int32_t Id, const MeshAttributeValue& Value) override;
  void OnPolygonsCreated(EditableMesh* Mesh, const MeshIdList& Ids) override;
  void OnPolygonsDeleting(EditableMesh* Mesh, const MeshIdList& Ids) override;
  void OnPolygonCornersChanged(EditableMesh*, const MeshIdList&) override {}
  void OnPolygonGroupsCreated(EditableMesh*, const MeshIdList&) override {}
  void OnPolygonGroupsDeleting(EditableMesh*, const MeshIdList&) override {}
  void OnPolygonGroupAttributeSet(EditableMesh*, int32_t, const MeshAttributeValue&) override {}
  void OnPolygonGroupsChanging(EditableMesh*, const DynArray<PolygonGroupChange>&) override {}
  void OnPolygonsRetriangulated(EditableMesh*, const MeshIdList&) override {}
};

// The object value with every bit set, which callers of a copy request may
// pass for "no particular owner": it names no object, so it passes no class
// test and is never read.
inline ReflectedObject* AnyObjectMarker() { return reinterpret_cast<ReflectedObject*>(~uintptr_t(0)); }

// Takes every occurrence of Adapter out of the mesh's observers (and out of
// PrimaryAdapter) and marks both for disposal: a fill that made no vertex.
void DisposeEmptyFill(EditableMesh& Mesh, ComponentMeshAdapter* Adapter);

// The attributes of kind-A meshes.
void RegisterComponentMeshAttributes(MeshElementTables& Tables);
bool IsGeometryComponent(ReflectedObject* Object);
// The source of a GeometryComponent, else null.
ReflectedObject* GetGeometrySourceOfComponent(ReflectedObject* Object);
EditableMesh* CreateEditableMeshForComponentA(ReflectedObject* Object, const ComponentMeshSettings& Settings);
// Empties the mesh and fills it again through its primary kind-A adapter
// with the settings it keeps; a fill without vertices disposes of both.
void RefillFromComponentA(EditableMesh& Mesh, ReflectedObject* Object);

// ---- Entry points (the caller's own object is not needed here).
bool IsMeshAssetComponent(ReflectedObject* Object);
// The usable StaticMesh a MeshComponent shows, else null.
StaticMesh* GetMeshAssetOfComponent(ReflectedObject* Object);
EditableMesh* CreateEditableMeshForComponentB(ReflectedObject* Object, const ComponentMeshSettings& Settings);

// The kind-B weld: for each render vertex the smallest index of an earlier
// one within ComponentWeldTolerance on every axis, else -1 (a sort on a
// one-dimensional projection and a sweep that stops at the tolerance).
void FindCoincidentRenderVertices(const Vector3* Positions, int32_t Count, DynArray<int32_t>& OutEarliest);

// The kind-B fill's half-to-float rule is HalfToFloat of core/math.
