#pragma once
// The host's in-memory mesh model: static and skeletal mesh records, their
// render data (the array of levels of detail and the minimum level), each
// level's resource (index source, render sections, texture coordinates,
// colours, its own render data with the vertex buffers), the per-instance
// pose state of a skeletal mesh, the mesh component that samples a mesh, and
// the vertex services over them (skinned and stored positions and tangent
// frames, linear-blend skinning).
//
// Validated when built, so that samplers may trust the data: a level is
// refused (MeshDataFault) unless every index lies below its vertex count,
// the texture coordinates hold exactly vertex count x channels elements of
// the level's precision, colours, tangent frames and skin influences are
// either absent or sized for the vertex count, and every render section lies
// inside the index data; regions name index positions and vertices of their
// level; a pose state's cached arrays are sized for their level's vertices.
// Each level gets, when built, one area-weighted triangle sampler per
// section (the sampler's entries are the section's triangles in order), and
// one over all its triangles when its description asks for area-weighted
// sampling; an AreaWeighted region gets one over its triangles. Every such
// table comes from AliasSampler::Build, so its aliases lie below its count
// and its entries name triangles of the level.
// Bone indices of skin influences are bounded where they are used: a bone
// that the matrix set lacks takes no part, and a vertex that no bone moves
// (no influences, zero weights) stays where it is stored.
//
// The vertex services count their calls, per thread, in
// GetMeshServiceCounters(), so that tests see what a sampler fetched.
//
// Animation side of the component: a component either animates itself
// (an animation asset played at a position, or an animation instance of a
// class derived from AnimationInstance that the host evaluates) or follows a
// leader component whose pose it takes. Nothing is evaluated here: the
// component records what it was asked, for the services that drive it.
//
// Threads: meshes and pose states are built on one thread; once built they
// are only read, from any number of threads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/math/alias_sampler.h"
#include "core/math/math_types.h"
#include "core/containers/string.h"
#include "core/math/transform_math.h"
#include "host/text/names.h"
#include "host/objects/objects.h"
#include "host/tasks/shared_resource.h"
#include "host/world/scene_component.h"

class Material;
class RenderFence;
class CollisionSetup;

// Calls of the vertex services made on this thread.
struct MeshServiceCounters {
  int64_t SkinnedPositions = 0;
  int64_t SkinnedTangents = 0;
  int64_t MeshPositions = 0;
  int64_t MeshTangents = 0;
  int64_t IndexReads = 0;
  int64_t LodRenderDataQueries = 0;
};

inline thread_local MeshServiceCounters MeshServiceCallCounts;

inline MeshServiceCounters& GetMeshServiceCounters() { return MeshServiceCallCounts; }
inline void ResetMeshServiceCounters() { MeshServiceCallCounts = MeshServiceCounters(); }

// Up to four bones that move a vertex, with their weights (used as given:
// weights that do not sum to one scale the result).
struct MeshVertexInfluence {
  uint16_t Bones[4] = {};
  float Weights[4] = {};
};

// One set of bone matrices (mesh space, row vectors), indexed by bone.
using MeshBoneMatrixSet = DynArray<Matrix44>;

// The vertex buffers of one level of detail, as the vertex services read
// them. A component may hand out render data of its own for a level
// (SampledMeshComponent::SetLodRenderData).
class MeshLodRenderData {
 public:
  int32_t GetVertexCount() const { return Positions.GetCount(); }
  const Vector3* GetPositions() const { return Positions.GetData(); }
  // Two per vertex (tangent, then normal), or none.
  const DynArray<Vector3>& GetTangentFrames() const { return TangentFrames; }
  // One per vertex, or none (the vertex does not move with the bones).
  const DynArray<MeshVertexInfluence>& GetInfluences() const { return Influences; }

 private:
  friend class MeshRecord;
  friend class MeshLodResource;
  friend class SampledMeshComponent;
  DynArray<Vector3> Positions;
  DynArray<Vector3> TangentFrames;
  DynArray<MeshVertexInfluence> Influences;
};

// The index data of one level: triangle t has its corners at positions 3t,
// 3t + 1 and 3t + 2.
class MeshIndexSource {
 public:
  int32_t GetIndexCount() const { return Indices.GetCount(); }
  // Whether a 16-bit copy exists (every vertex of the level below 65536).
  bool HasCompactIndices() const { return Compact.GetCount() == Indices.GetCount(); }
  // The vertex at Position; Position must lie below GetIndexCount().
  int32_t GetIndex(int32_t Position) const {
    ++MeshServiceCallCounts.IndexReads;
    return Indices.GetData()[Position];
  }

 private:
  friend class MeshRecord;
  friend class MeshLodResource;
  DynArray<int32_t> Indices;
  DynArray<uint16_t> Compact;
};

// A level's index data as a renderer reads it: 16- or 32-bit values.
struct MeshIndexData {
  const void* Data = nullptr;
  int32_t Count = 0;
  uint8_t BytesPerIndex = 4;

  uint32_t Get(int32_t Position) const {
    return BytesPerIndex == 2 ? static_cast<const uint16_t*>(Data)[Position]
                              : static_cast<const uint32_t*>(Data)[Position];
  }
};

// A vertex buffer of one attribute: element v starts at Base + v x Stride.
struct MeshVertexBufferView {
  const uint8_t* Base = nullptr;
  uint32_t Stride = 0;
  int32_t VertexCount = 0;
};

// A run of triangles of one level drawn together.
struct MeshRenderSection {
  uint32_t FirstIndex = 0;
  uint32_t TriangleCount = 0;
  int32_t MaterialIndex = 0;  // into the mesh's materials
  // The range of vertices the section's indices name, and two flag bytes a
  // renderer reads per section (set by mesh editors; 0 otherwise).
  uint32_t MinVertexIndex = 0;
  uint32_t MaxVertexIndex = 0;
  uint8_t FlagA = 0;
  uint8_t FlagB = 0;
};

// A vertex as mesh editors build and append them: position, the tangent
// basis (X tangent, Y binormal, Z normal), eight texture-coordinate pairs
// and the packed colour (the bytes of a Color8).
struct MeshRenderVertexRecord {
  Vector3 Position{0, 0, 0};
  Vector3 TangentX{0, 0, 0};
  Vector3 TangentY{0, 0, 0};
  Vector3 TangentZ{0, 0, 0};
  Vector2 TextureCoordinates[8] = {};
  uint32_t Color = 0;
};
inline constexpr int32_t MaxRenderTextureCoordinates = 8;

// What a level's description allows, beside its data.
struct MeshLodInfo {
  bool AllowCpuAccess = true;
  bool AreaWeightedSampling = false;
  // The packed tangent frames of the level's vertex buffers hold 16-bit
  // components (else 8-bit).
  bool HighPrecisionTangentFrames = false;
};

// One level of detail.
class MeshLodResource {
 public:
  MeshLodResource() = default;
  MeshLodResource& operator=(const MeshLodResource&) = delete;
  const MeshIndexSource& GetIndexSource() const { return IndexSource; }
  const DynArray<MeshRenderSection>& GetSections() const { return Sections; }
  int32_t GetSectionCount() const { return Sections.GetCount(); }
  int32_t GetVertexCount() const { return RenderData.GetVertexCount(); }
  // Texture coordinates: element (vertex x channels + channel), 8 bytes (two
  // floats, u then v) with full precision, else 4 bytes (two halves).
  const uint8_t* GetTextureCoordinates() const { return TextureCoordinates.GetData(); }
  uint32_t GetTextureCoordinateChannels() const { return TextureCoordinateChannels; }
  bool HasFullPrecisionUvs() const { return FullPrecisionUvs; }
  // 4-byte colours, one per vertex, or none (count 0).
  int32_t GetColorCount() const { return Colors.GetCount(); }
  const uint32_t* GetColors() const { return Colors.GetData(); }
  const MeshLodRenderData& GetRenderData() const { return RenderData; }
  // The tangent frames as the GPU vertex buffer holds them, or none: per
  // vertex the tangent, then the normal with the binormal sign (+1), each
  // four signed-normalised components of 8 bits (8 bytes a vertex) or, with
  // HasHighPrecisionTangentFrames, 16 bits (16 bytes).
  const DynArray<uint8_t>& GetPackedTangentFrames() const { return PackedTangentFrames; }
  bool HasHighPrecisionTangentFrames() const { return HighPrecisionTangentFrames; }
  // One area per section, or none (the level holds no area data).
  const DynArray<float>& GetSectionAreas() const { return SectionAreas; }
  // Per section, a sampler over its triangles weighted by their areas, in
  // section order (built with the level; a section whose triangles have no
  // area has an empty sampler).
  const DynArray<AliasSampler>& GetSectionTriangleSamplers() const { return SectionTriangleSamplers; }
  bool HasSectionAreas() const { return !SectionAreas.IsEmpty(); }
  // The area of the triangle whose corners start at index position
  // Position; 0 for a position without a whole triangle.
  float GetTriangleArea(int32_t Position) const;
  // Over the level's triangles (entries are triangle numbers) weighted by
  // their areas; built only for a level whose description asks for
  // area-weighted sampling, else empty.
  const AliasSampler& GetTriangleAreaSampler() const { return TriangleAreaSampler; }
  // The index data, 16-bit when the level allows it.
  MeshIndexData GetIndexData() const;
  // The index count its description gave (-1: none), and the byte size of
  // the index data (2 or 4 bytes an index).
  int32_t GetExplicitIndexCount() const { return ExplicitIndexCount; }
  uint32_t GetIndexBufferBytes() const {
    const MeshIndexData Data = GetIndexData();
    return uint32_t(Data.Count) * Data.BytesPerIndex;
  }
  // Colours (4 bytes a vertex: blue, green, red, alpha) and positions
  // (three floats) as vertex buffers; an absent buffer has no vertices.
  MeshVertexBufferView GetColorBuffer() const {
    return {reinterpret_cast<const uint8_t*>(Colors.GetData()), 4, Colors.GetCount()};
  }
  MeshVertexBufferView GetPositionBuffer() const {
    return {reinterpret_cast<const uint8_t*>(RenderData.GetPositions()), uint32_t(sizeof(Vector3)),
            RenderData.GetVertexCount()};
  }

  // A level is counted: its mesh holds one reference, and a reader that
  // keeps it across a call holds another. The last release deletes it.
  void AddReference() const { References.Count.fetch_add(1, std::memory_order_relaxed); }
  void ReleaseReference() const;
  int32_t GetReferenceCount() const { return References.Count.load(std::memory_order_acquire); }
  // A level of its own with this one's data (one reference, held by the
  // caller); the graphics side has made nothing for it yet, so its index
  // buffer and views are empty.
  MeshLodResource* Clone() const;

  // ---- Editing (mesh editors write a level in place, on the main thread,
  // while no reader holds it). Every operation keeps the level's buffers
  // sized alike: positions, unpacked and packed tangent frames, texture
  // coordinates and (when present) colours hold one entry per vertex.
  DynArray<MeshRenderSection>& EditSections() { return Sections; }
  // Index data: 32-bit when Wide, else 16-bit (values must then fit).
  bool HasWideIndices() const { return WideIndices; }
  void SetIndices(std::span<const uint32_t> Indices, bool Wide);
  void ReadIndices(DynArray<uint32_t>& Out) const;
  // Writes one entry; a position outside the index data is ignored.
  void SetIndex(int32_t Position, uint32_t Value);
  void InsertZeroIndices(int32_t Position, int32_t Count);
  void RemoveIndices(int32_t Position, int32_t Count);
  // The vertex buffers from records: positions, tangent frames (packed at
  // the level's width, the normal's fourth component the sign of the
  // basis's determinant), Channels texture-coordinate pairs in the level's
  // precision, and colours when WithColors (else none).
  void SetVerticesFromRecords(std::span<const MeshRenderVertexRecord> Records, int32_t Channels, bool WithColors);
  // Adds the records' vertices after the last one (colours only when the
  // level has a colour buffer).
  void AppendVertices(std::span<const MeshRenderVertexRecord> Records);
  // A colour buffer of the vertex count, every entry Color.
  void FillColors(uint32_t Color);
  // Single-vertex writes; a vertex or channel outside the level is ignored.
  void SetVertexPosition(int32_t Vertex, const Vector3& Position);
  void SetVertexTangentFrame(int32_t Vertex, const Vector3& Tangent, const Vector3& Binormal, const Vector3& Normal);
  void SetVertexTextureCoordinate(int32_t Vertex, int32_t Channel, const Vector2& Uv);
  void SetVertexColor(int32_t Vertex, uint32_t Color);
  Vector2 GetVertexTextureCoordinate(int32_t Vertex, int32_t Channel) const;
  // The level's state word (its low four bits name pending work) and the
  // counter after it; editors clear both after writing the level.
  uint32_t StateFlags = 0;
  uint32_t StateCounter = 0;
  // The level's index buffer on the graphics side, as renderers bind it
  // (empty until the rendering layer made one).
  SharedResourceHandle IndexBuffer;
  // Its vertex buffers there, one per stream (positions, packed tangent
  // frames, texture coordinates, colours), made with the index buffer by
  // the rendering layer (InitMeshLodGpuBuffers, host/render/mesh_lod_gpu.h);
  // a stream the level lacks has none.
  struct GpuVertexBuffers {
    SharedResourceHandle Positions, TangentFrames, TexCoords, Colors;
  };
  GpuVertexBuffers VertexBuffers;
  // Whether the level's GPU resources are ready to draw (renderers skip a
  // level that is not).
  bool IsReady() const { return Ready; }
  void SetReady(bool Value) { Ready = Value; }
  void SetHighPrecisionTangentFrames(bool High) { HighPrecisionTangentFrames = High; }
  void SetFullPrecisionUvs(bool Full) { FullPrecisionUvs = Full; }

  // ---- GPU skinning data of the level (read by the effects' skeletal mesh
  // GPU data). Per render section: the vertices it owns (FirstVertex and
  // VertexCount, inside the level) and its bone map (the skeleton bones that
  // the section's skinning matrices follow, in order). Set through
  // SampledMesh::SetSectionSkinning, which validates them; a section without
  // one has no vertices and no bones here.
  struct SectionSkinning {
    int32_t FirstVertex = 0;
    int32_t VertexCount = 0;
    DynArray<uint16_t> BoneMap;
  };
  // One per section once any section was set (else empty).
  const DynArray<SectionSkinning>& GetSectionSkinning() const { return SectionSkinnings; }
  // The sum of the sections' bone-map lengths.
  int32_t GetSectionBoneCount() const;
  // The level's views as the rendering layer made them (empty handles until
  // it does): vertex data, index data, texture coordinates, and two values
  // the GPU sampling code reads with them.
  struct GpuViews {
    SharedResourceHandle VertexDataA, Index, VertexDataB, TexCoords, VertexDataC;
    int32_t TexCoordSetCount = 0;
    int32_t SkinningValue = 0;
  };
  GpuViews Views;

 private:
  friend class MeshRecord;
  // Copies are made by Clone only.
  MeshLodResource(const MeshLodResource&) = default;
  void BuildSectionTriangleSamplers();
  void BuildTriangleAreaSampler();
  void PackTangentFrame(int32_t Vertex, const Vector3& Tangent, const Vector3& Binormal, const Vector3& Normal);
  // A count that a copied level starts afresh.
  struct ReferenceCount {
    std::atomic<int32_t> Count{1};
    ReferenceCount() = default;
    ReferenceCount(const ReferenceCount&) {}
    ReferenceCount& operator=(const ReferenceCount&) = delete;
  };
  mutable ReferenceCount References;
  MeshIndexSource IndexSource;
  DynArray<MeshRenderSection> Sections;
  DynArray<uint8_t> TextureCoordinates;
  uint32_t TextureCoordinateChannels = 0;
  bool FullPrecisionUvs = false;
  bool Ready = true;
  DynArray<uint32_t> Colors;
  DynArray<float> SectionAreas;
  DynArray<AliasSampler> SectionTriangleSamplers;
  AliasSampler TriangleAreaSampler;
  int32_t ExplicitIndexCount = -1;
  MeshLodRenderData RenderData;
  DynArray<uint8_t> PackedTangentFrames;
  bool HighPrecisionTangentFrames = false;
  bool WideIndices = false;
  friend class SampledMesh;
  DynArray<SectionSkinning> SectionSkinnings;
};

// A level as a caller describes it when building a mesh.
struct MeshLodDescription {
  std::span<const int32_t> Indices;
  std::span<const Vector3> Positions;  // the vertex count
  std::span<const Vector3> TangentFrames;
  std::span<const MeshVertexInfluence> Influences;
  std::span<const uint8_t> TextureCoordinates;
  uint32_t TextureCoordinateChannels = 0;
  bool FullPrecisionUvs = true;
  std::span<const uint32_t> Colors;
  // Empty: one section over all whole triangles.
  std::span<const MeshRenderSection> Sections;
  // The area of each section (the data area-weighted sampling reads), or
  // none; when given, one per section.
  std::span<const float> SectionAreas;
  // The index count renderers draw, when it differs from the index data's
  // (-1: the index data's own).
  int32_t ExplicitIndexCount = -1;
};

// Why a level, a region or a cache was refused.
enum class MeshDataFault : uint8_t {
  None,
  IndexOutOfRange,
  TextureCoordinateSize,
  ColorCount,
  TangentFrameCount,
  InfluenceCount,
  SectionOutOfRange,
  LodOutOfRange,
  RegionTriangleOutOfRange,
  RegionVertexOutOfRange,
  CacheSize,
  TooManyLods,
  SectionAreaCount,
  BoneParentOutOfRange,
  BoneCount,
  BoneNameRepeated,       // two raw bones share a name, or one has none
  SocketNameRepeated,     // a socket of that name exists
  SocketBoneUnknown,      // a socket hangs from a bone the skeleton lacks
  SkinWeightKind,         // skin weights of a kind other than 1 or 2, or no element count
  SkinWeightSize,         // skin-weight bytes or lookup entries not sized for the level
};

// Packs (u, v) pairs, vertex by vertex and channel by channel, in the
// precision of a level's texture coordinates (halves by FloatToHalf).
DynArray<uint8_t> PackMeshTextureCoordinates(std::span<const float> UvPairs, bool FullPrecision);

// The levels of a mesh; the minimum level is the first one a renderer
// would use.
struct MeshRenderData {
  DynArray<MeshLodResource*> Lods;
  uint8_t MinimumLod = 0;
};

// The level a reader of Data gets when it asks for Requested: no finer than
// the minimum level, no coarser than the last one; -1 without levels.
int32_t SelectAvailableLod(const MeshRenderData& Data, int32_t Requested);

// What a mesh has whether or not it has bones: its render data and the
// description of each level. Owns its levels.
class MeshRecord {
 public:
  MeshRecord() = default;
  MeshRecord(const MeshRecord&) = delete;
  MeshRecord& operator=(const MeshRecord&) = delete;
  virtual ~MeshRecord();

  // Adds a level after the last one; MeshDataFault::None when it was taken.
  MeshDataFault AddLod(const MeshLodDescription& Description, const MeshLodInfo& Info = {});

  int32_t GetLodCount() const { return RenderData.Lods.GetCount(); }
  // Null for an index outside the levels.
  const MeshLodResource* GetLod(int32_t LodIndex) const {
    return RenderData.Lods.IsValidIndex(LodIndex) ? RenderData.Lods[LodIndex] : nullptr;
  }
  const MeshLodInfo* GetLodInfo(int32_t LodIndex) const {
    return LodInfos.IsValidIndex(LodIndex) ? &LodInfos[LodIndex] : nullptr;
  }
  const MeshRenderData& GetRenderData() const { return RenderData; }
  void SetMinimumLod(uint8_t Lod) { RenderData.MinimumLod = Lod; }

  // The mesh's materials, by the material index of its sections; null for
  // an index it has none for.
  Material* GetMaterial(int32_t MaterialIndex) const {
    return Materials.IsValidIndex(MaterialIndex) ? Materials[MaterialIndex] : nullptr;
  }
  int32_t GetMaterialCount() const { return Materials.GetCount(); }
  void SetMaterials(std::span<Material* const> NewMaterials) {
    Materials.Reset();
    for (Material* Entry : NewMaterials) Materials.Add(Entry);
  }

  // The mesh's name (its asset name; empty by default).
  const String& GetName() const { return Name; }
  void SetName(const String& NewName) { Name = NewName; }

  // The bounds of the mesh in mesh space: the box around the positions of
  // every level added so far (a point at the origin before the first), or
  // the bounds given to SetBounds, which later levels no longer change.
  const BoxSphereBounds& GetBounds() const { return Bounds; }
  void SetBounds(const BoxSphereBounds& NewBounds) {
    Bounds = NewBounds;
    BoundsGiven = true;
  }

 protected:
  MeshLodResource* EditLodResource(int32_t LodIndex) {
    return RenderData.Lods.IsValidIndex(LodIndex) ? RenderData.Lods[LodIndex] : nullptr;
  }
  // Takes a copy of Other's levels (each a level of its own), level
  // descriptions, materials, name and bounds; this record has no level yet.
  void CopyRecordFrom(const MeshRecord& Other);

 private:
  void GrowBounds(std::span<const Vector3> Positions);

  MeshRenderData RenderData;
  DynArray<MeshLodInfo> LodInfos;
  DynArray<Material*> Materials;
  String Name;
  BoxSphereBounds Bounds;
  BoundsRecord PositionBox{};  // of every position given, valid once there is one
  bool BoundsGiven = false;
};

class StaticMeshObject;

// A mesh without bones.
class StaticMesh : public MeshRecord {
 public:
  StaticMesh() = default;
  // Lets go of the owner object: it and what editors put inside it go at
  // the next collection.
  ~StaticMesh() override;
  // A mesh of its own with this one's levels (copied), material slots, name
  // and bounds, bound to no editable mesh and with no owner object,
  // collision or pending fence yet.
  std::unique_ptr<StaticMesh> Duplicate() const;
  // A material slot: the material (may be null) and the slot's name.
  struct MaterialSlot {
    Material* Object = nullptr;
    InternedName SlotName;
  };
  DynArray<MaterialSlot> MaterialSlots;
  // The index of the first slot named SlotName, -1 when none.
  int32_t FindMaterialIndex(const InternedName& SlotName) const;
  // The editable mesh made for this mesh, when one was (not owned).
  ReflectedObject* EditableMeshObject = nullptr;
  // The object that stands for the mesh in the object tree (the mesh is no
  // reflected object): an editor puts the objects it makes for the mesh,
  // such as its editable mesh, inside it. A package under the default owner,
  // made on the first call and held while the mesh lives.
  ReflectedObject* GetOwnerObject();
  // A fence the render side begins while it reads the mesh's levels; an
  // editor waits on it before writing them (null: none pending).
  RenderFence* PendingRenderFence = nullptr;
  // Whether an editor may read level LodIndex (-1: every level) from the
  // processor: the level exists and allows processor access.
  bool IsUsableSource(bool RequireCpuAccess, int32_t LodIndex) const;
  MeshLodResource* EditLod(int32_t LodIndex) { return EditLodResource(LodIndex); }
  // The mesh's collision (made by the first editor that needs it; owned by
  // its outer, not by the mesh).
  CollisionSetup* Collision = nullptr;
  // An editor's change of the render data: opened, closed, and the
  // modifications it started (kept as counts for whoever reloads the
  // render side).
  int32_t EditChangesOpened = 0;
  int32_t EditChangesClosed = 0;
  int32_t EditModificationsStarted = 0;
  // Counts calls of UpdateBoundsFromEdit (the asset's bounds update).
  int32_t BoundsUpdates = 0;
  void UpdateBoundsFromEdit(const BoxSphereBounds& NewBounds) {
    SetBounds(NewBounds);
    ++BoundsUpdates;
  }

 private:
  friend class StaticMeshObject;
  ReflectedObject* OwnerObject = nullptr;
};

// The object that stands for a static mesh in the object tree (the mesh's
// owner object). Duplicating it (DuplicateObject) duplicates the mesh: the
// copy owns a mesh of its own (StaticMesh::Duplicate) whose owner object it
// is, and frees that mesh when it goes.
class StaticMeshObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(StaticMeshObject, ReflectedObject)
 public:
  StaticMeshObject() = default;
  ~StaticMeshObject() override;
  StaticMeshObject& operator=(const StaticMeshObject& Other);
  // The mesh this object stands for (null once that mesh is gone).
  StaticMesh* GetMesh() const { return Mesh; }

 private:
  friend class StaticMesh;
  StaticMesh* Mesh = nullptr;
  std::unique_ptr<StaticMesh> OwnedMesh;
};

// One sampling region of a skeletal mesh: a named part of one level.
struct MeshRegionSettings {
  InternedName Name;
  int32_t LodIndex = 0;
  bool AreaWeighted = false;
};

struct MeshSamplingRegion {
  DynArray<int32_t> Triangles;  // index positions, multiples of 3
  DynArray<int32_t> Vertices;
  // For an AreaWeighted region: over Triangles (entries are positions in
  // it) weighted by the triangles' areas; empty otherwise, or when no
  // triangle has an area.
  AliasSampler AreaTable;
};

// A named attachment point of a skinned mesh: a transform relative to a
// bone of its skeleton (Bone -1: relative to the mesh).
struct MeshSocket {
  InternedName Name;
  InternedName BoneName;
  int32_t Bone = -1;
  Transform Relative = IdentityTransform;
};

// The skin weights of one level as the graphics side reads them.
// Kind 1: every vertex holds VertexStride bytes of {bone, weight} data.
// Kind 2: influences vary per vertex; the lookup stream holds one word per
// vertex, (byte offset into the data << 8) | influence count, and each
// influence takes two bytes (a bone of its section's bone map, a weight).
// ExtraInfluences doubles the influence groups a vertex may use.
struct MeshSkinWeightDescription {
  uint8_t Kind = 1;
  bool ExtraInfluences = false;
  int32_t ElementCount = 4;  // influences in one group
  std::span<const uint8_t> Data;
  std::span<const uint32_t> Stream;
};

struct MeshSkinWeights {
  uint8_t Kind = 0;  // 0: the level has none
  bool ExtraInfluences = false;
  int32_t ElementCount = 0;
  DynArray<uint8_t> Data;
  DynArray<uint32_t> Stream;
  // The views the graphics side binds (empty until the rendering layer made
  // them).
  SharedResourceHandle DataView;
  SharedResourceHandle StreamView;

  bool IsEmpty() const { return Kind == 0 || Data.IsEmpty(); }
  // Bytes of one vertex's fixed data, and the influence groups of a vertex.
  int32_t GetVertexStride() const { return (ExtraInfluences ? 3 : 2) * ElementCount; }
  int32_t GetInfluenceGroups() const { return ExtraInfluences ? 2 : 1; }
};

// A skinned mesh: a mesh record with reference bones (matrices in mesh
// space), extra bones after them (transforms), and sampling regions.
class SampledMesh : public MeshRecord {
 public:
  void SetReferenceBones(std::span<const Matrix44> Matrices);
  void SetExtraBones(std::span<const Transform> Transforms);
  int32_t GetRawBoneCount() const { return ReferenceBones.GetCount(); }
  int32_t GetTotalBoneCount() const { return ReferenceBones.GetCount() + ExtraBones.GetCount(); }
  // The reference matrix of bone Bone (below the raw bone count) into Out,
  // translation in the fourth row; returns Out. Other bones give the
  // identity.
  static Matrix44* GetReferenceBoneMatrix(const SampledMesh& Mesh, Matrix44& Out, int32_t Bone);
  // The extra bone at Index (0 .. total - raw - 1).
  const Transform& GetExtraBone(int32_t Index) const { return ExtraBones[Index]; }

  // The skeleton over the raw bones: each bone's parent (-1 for a root, else
  // a bone before it), so that a pose can be built parent-first. Refused
  // (BoneParentOutOfRange, nothing kept) unless there is one parent per raw
  // bone and each lies before its bone; SetReferenceBones drops the parents
  // when the count changes. Without parents every bone is a root.
  MeshDataFault SetBoneParents(std::span<const int32_t> Parents);
  int32_t GetBoneParent(int32_t Bone) const { return BoneParents.IsValidIndex(Bone) ? BoneParents[Bone] : -1; }
  // The inverse of a reference matrix (identity outside the raw bones).
  const Matrix44& GetInverseReferenceMatrix(int32_t Bone) const;
  // The reference pose of a bone as a transform relative to its parent (to
  // the mesh for a root; identity outside the raw bones).
  const Transform& GetLocalReferenceTransform(int32_t Bone) const;

  // One name per raw bone, each set and none repeated (BoneCount,
  // BoneNameRepeated; nothing kept); SetReferenceBones drops them when the
  // count changes.
  MeshDataFault SetBoneNames(std::span<const InternedName> Names);
  // The raw bone of that name, -1 when there is none.
  int32_t FindBoneIndex(const InternedName& Name) const;
  const InternedName& GetBoneName(int32_t Bone) const;

  // Adds a socket on a named bone of the skeleton (the none name: on the
  // mesh itself). Refused for a repeated socket name or an unknown bone.
  // SetBoneNames and SetReferenceBones resolve the sockets' bones again;
  // a socket whose bone went hangs from the mesh.
  MeshDataFault AddSocket(const InternedName& Name, const InternedName& BoneName, const Transform& Relative);
  int32_t GetSocketCount() const { return Sockets.GetCount(); }
  const MeshSocket& GetSocket(int32_t Index) const { return Sockets[Index]; }
  // Null when the mesh has no socket of that name.
  const MeshSocket* FindSocket(const InternedName& Name) const;
  // A socket's placement in the mesh under the reference pose.
  Transform GetSocketReferenceTransform(const MeshSocket& Socket) const;

  // The skin weights of a level (refused for a level the mesh lacks, a
  // kind other than 1 or 2, no element count, or data not sized for the
  // level's vertices: kind 1 vertex count x stride bytes and no stream,
  // kind 2 one stream word per vertex whose influences lie inside the data
  // and number at most the groups' influences).
  MeshDataFault SetSkinWeights(int32_t LodIndex, const MeshSkinWeightDescription& Description);
  // Null for a level without skin weights.
  const MeshSkinWeights* GetSkinWeights(int32_t LodIndex) const;

  // Adds a region of a level that exists; its triangles must be index
  // positions (multiples of 3) of whole triangles, its vertices below the
  // level's vertex count.
  MeshDataFault AddRegion(const MeshRegionSettings& Settings, std::span<const int32_t> Triangles,
                          std::span<const int32_t> Vertices);
  // The vertex range and bone map of one section of a level (see
  // MeshLodResource::SectionSkinning). Refused, nothing kept: LodOutOfRange,
  // SectionOutOfRange for a section the level lacks or a range outside its
  // vertices, BoneCount for a bone not below the raw bone count.
  MeshDataFault SetSectionSkinning(int32_t LodIndex, int32_t Section, int32_t FirstVertex, int32_t VertexCount,
                                   std::span<const uint16_t> BoneMap);

  int32_t GetRegionCount() const { return RegionSettings.GetCount(); }
  const MeshRegionSettings& GetRegionSettings(int32_t Index) const { return RegionSettings[Index]; }
  const MeshSamplingRegion& GetRegion(int32_t Index) const { return Regions[Index]; }

 private:
  DynArray<Matrix44> ReferenceBones;
  DynArray<Matrix44> InverseReferenceBones;
  DynArray<int32_t> BoneParents;
  DynArray<Transform> LocalReferenceTransforms;
  void RebuildLocalReference();
  DynArray<Transform> ExtraBones;
  DynArray<MeshRegionSettings> RegionSettings;
  DynArray<MeshSamplingRegion> Regions;
  DynArray<InternedName> BoneNames;
  HashMap<InternedName, int32_t> BoneIndexByName;
  DynArray<MeshSocket> Sockets;
  void ResolveSocketBones();
  DynArray<MeshSkinWeights> SkinWeights;  // by level, grown on first use
};

// Skinned data a pose state keeps per level: positions of both buffers and
// one array of tangent frames (two per vertex: tangent, then normal).
struct MeshPoseLodCache {
  DynArray<Vector3> Positions[2];
  DynArray<Vector3> TangentFrames;
};

// The double-buffered pose of one instance of a skeletal mesh: buffer
// BufferIndex is the current frame, BufferIndex ^ 1 the previous one.
class MeshPoseState {
 public:
  // Caches for every level of Mesh, sized for its vertices and zeroed.
  explicit MeshPoseState(const SampledMesh& Mesh);

  int32_t BufferIndex = 0;
  MeshBoneMatrixSet BoneMatrices[2];
  DynArray<Transform> BoneTransforms[2];

  int32_t GetCurrentBuffer() const { return BufferIndex & 1; }
  int32_t GetPreviousBuffer() const { return (BufferIndex & 1) ^ 1; }

  // The cache of one level, null outside the levels.
  const MeshPoseLodCache* GetLodCache(int32_t LodIndex) const {
    return Caches.IsValidIndex(LodIndex) ? &Caches[LodIndex] : nullptr;
  }
  // Replaces one buffer's positions or the tangent frames of a level; the
  // arrays must hold one position (two frame vectors) per vertex.
  MeshDataFault SetCachedPositions(int32_t LodIndex, int32_t Buffer, std::span<const Vector3> Positions);
  MeshDataFault SetCachedTangentFrames(int32_t LodIndex, std::span<const Vector3> TangentFrames);

 private:
  DynArray<MeshPoseLodCache> Caches;
};

// An animation a component can play: its name and its length in seconds.
struct AnimationAsset {
  String Name;
  float PlayLength = 0.0f;
};

class SampledMeshComponent;

// A segment of a playable asset: it ends EndTime seconds into the asset.
struct PlayableAssetSegment {
  float StartTime = 0.0f;
  float EndTime = 0.0f;
};

// An asset a component plays by position (timeline asset playback): its
// segments, the last of which ends the asset, and the mesh it was made for.
class PlayableAsset : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(PlayableAsset, ReflectedObject)

 public:
  PlayableAsset() = default;
  DynArray<PlayableAssetSegment> Segments;
  // The mesh the asset animates; null: any mesh.
  const SampledMesh* TargetMesh = nullptr;

  // The EndTime of the last segment (0 without segments).
  float GetLength() const { return Segments.IsEmpty() ? 0.0f : Segments.Last().EndTime; }
  // Whether Asset can play on a component showing MeshData (false for no asset).
  static bool IsCompatibleWith(const PlayableAsset* Asset, const SampledMesh* MeshData) {
    return Asset && (!Asset->TargetMesh || Asset->TargetMesh == MeshData);
  }
};
ReflectedClass* GetPlayableAssetClass();

// The base of the animation-instance classes the host evaluates for a
// component (SampledMeshComponent::SetAnimationClass makes one with the
// component as its outer).
class AnimationInstance : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(AnimationInstance, ReflectedObject)

 public:
  AnimationInstance() = default;
  AnimationInstance& operator=(const AnimationInstance&) { return *this; }
};

// Update-detail modes of SampledMeshComponent::UpdateDetailMode.
inline constexpr uint8_t MeshUpdateDetailFull = 0;
inline constexpr uint8_t MeshUpdateDetailReduced = 3;

// A component that samples a skeletal mesh.
class SampledMeshComponent : public SceneComponent {
  DECLARE_REFLECTED_CLASS(SampledMeshComponent, SceneComponent)

 public:
  SampledMeshComponent() = default;
  ~SampledMeshComponent() override;
  SampledMeshComponent& operator=(const SampledMeshComponent&) = delete;

  // A new mesh drops the component's pose and leader bone map and counts a
  // mesh change (GetMeshChangeCount), so that data built for the old mesh
  // can tell it is stale.
  void SetMesh(SampledMesh* NewMesh);
  int32_t GetMeshChangeCount() const { return MeshChanges; }
  // As SetMesh; ReinitializePose is recorded for the pose owner (nothing
  // here keeps a pose).
  void SetMesh(SampledMesh* NewMesh, bool ReinitializePose) {
    SetMesh(NewMesh);
    (void)ReinitializePose;
  }
  SampledMesh* GetMesh() const { return Mesh; }

  // Leader and followers: a follower takes its pose from its leader. Setting
  // a leader leaves the previous one's follower list and joins the new one's
  // (null: follow nobody). ForceUpdate is recorded (GetLeaderChangeCount
  // counts the changes). A component cannot follow itself.
  void SetLeaderComponent(SampledMeshComponent* Leader, bool ForceUpdate);
  SampledMeshComponent* GetLeaderComponent() const;
  // The components following this one (entries may have gone: resolve each).
  const DynArray<WeakObjectReference>& GetFollowers() const { return Followers; }
  int32_t GetLeaderChangeCount() const { return LeaderChanges; }

  // The animation-instance class: a class derived from AnimationInstance
  // makes a new instance (the old one is marked for disposal); null or
  // another class removes the instance.
  void SetAnimationClass(ReflectedClass* Class);
  ReflectedClass* GetAnimationClass() const { return AnimationClass; }
  AnimationInstance* GetAnimationInstance() const;

  // Playing an animation asset directly: PlayAnimation sets the asset, the
  // position to 0 and starts it; Play restarts the current one from its
  // position; Stop halts it; SetPosition moves it (FireNotifies recorded).
  void PlayAnimation(AnimationAsset* Animation, bool Looping);
  void Play(bool Looping);
  void Stop() { Playing = false; }
  void SetPosition(float Position, bool FireNotifies);
  AnimationAsset* GetAnimation() const { return Animation; }
  float GetPosition() const { return Position; }
  bool IsPlaying() const { return Playing; }
  bool IsLooping() const { return Looping; }
  int32_t GetPlayCount() const { return PlayCalls; }

  // Single-asset playback driven from outside (a timeline): the mode (2:
  // play PlaybackAsset at PlaybackPosition seconds), the asset, the position
  // (-1: none) and two flags the pose owner reads (A: the position changed,
  // B: play on by itself). The mesh the asset is tested against is GetMesh().
  uint8_t PlaybackMode = 0;
  PlayableAsset* PlaybackAsset = nullptr;
  float PlaybackPosition = -1.0f;
  uint8_t PlaybackFlagA = 0;
  uint8_t PlaybackFlagB = 0;
  const SampledMesh* GetPlaybackMeshData() const { return Mesh; }
  void ReportReferences(ReferenceCollector& Collector) override;

  // The current pose: one component-space transform per raw bone of the
  // mesh; refused (false, nothing kept) for another count. Empty until set.
  bool SetComponentSpaceTransforms(std::span<const Transform> Transforms);
  const DynArray<Transform>& GetComponentSpaceTransforms() const { return ComponentSpaceTransforms; }
  // The skinning matrices of the current pose into Out, one per raw bone:
  // the inverse reference matrix times the pose's bone matrix, or the
  // identity for every bone while there is no pose. Empty without a mesh.
  void GetReferenceToLocalMatrices(DynArray<Matrix44>& Out) const;
  // For a follower: per raw bone of this mesh, the leader's bone it takes
  // its pose from (-1: none). Refused (false, nothing kept) unless there is
  // one entry per raw bone and each is -1 or not negative.
  bool SetLeaderBoneMap(std::span<const int32_t> Map);
  const DynArray<int32_t>& GetLeaderBoneMap() const { return LeaderBoneMap; }
  // The raw bone of that name in the component's mesh (-1 without a mesh
  // or such a bone).
  int32_t FindBoneIndex(InternedName Bone) const override { return Mesh ? Mesh->FindBoneIndex(Bone) : -1; }
  // Set while an asynchronous pose task of the component has not finished.
  std::atomic<bool> PendingAsyncTask{false};

  // Whether the component keeps updating its pose while not visible.
  void SetUpdateWhenHidden(bool Update) { UpdateWhenHidden = Update; }
  bool GetUpdateWhenHidden() const { return UpdateWhenHidden; }

  // MeshUpdateDetailFull or MeshUpdateDetailReduced.
  uint8_t UpdateDetailMode = MeshUpdateDetailFull;
  // A configuration bit the pose owner reads.
  bool ConfigFlag = false;
  // The world time at which the component was last drawn.
  double LastRenderTime = -1.0e9;
  // Set on components whose pose now comes from a shared leader.
  bool FollowerMark = false;
  // Set while a follower must be updated at full detail.
  bool DetailNeededMark = false;
  // Whether the component starts its own update when registered.
  bool AutoUpdate = true;

  // Render data of the component's own for a level of its mesh (a deformed
  // copy of the level's vertex buffers): positions, frames and influences
  // sized as the level's. False (and nothing kept) when the level does not
  // exist or a size differs.
  bool SetLodRenderData(int32_t LodIndex, std::span<const Vector3> Positions,
                        std::span<const Vector3> TangentFrames);

  // The render data of level LodIndex: the component's own when it has one,
  // else the level's; null without a mesh or for a missing level.
  static const MeshLodRenderData* GetLodRenderData(const SampledMeshComponent& Component, int32_t LodIndex);

 private:
  SampledMesh* Mesh = nullptr;
  int32_t MeshChanges = 0;
  DynArray<Transform> ComponentSpaceTransforms;
  DynArray<int32_t> LeaderBoneMap;
  DynArray<MeshLodRenderData*> OwnRenderData;  // by level, null when none
  void ClearOwnRenderData();

  WeakObjectReference Leader;
  DynArray<WeakObjectReference> Followers;
  int32_t LeaderChanges = 0;
  ReflectedClass* AnimationClass = nullptr;
  WeakObjectReference Instance;
  AnimationAsset* Animation = nullptr;
  float Position = 0.0f;
  bool Playing = false;
  bool Looping = false;
  bool UpdateWhenHidden = false;
  int32_t PlayCalls = 0;
};

ReflectedClass* GetSampledMeshComponentClass();

// The skinned mesh-space position of vertex Vertex of a level under one set
// of bone matrices into Out: the weighted sum of the vertex transformed by
// each influencing bone; a vertex that no bone moves stays where it is
// stored. RenderData null reads the level's own. A vertex outside the level
// gives the zero vector. Returns Out.
Vector3* GetSkinnedVertexPosition(Vector3& Out, const SampledMeshComponent* Component, int32_t Vertex,
                                  const MeshLodResource& Lod, const MeshLodRenderData* RenderData,
                                  const MeshBoneMatrixSet& Bones);

// The skinned tangent and normal of a vertex (weighted sums of the stored
// directions through the bones, not renormalised). Leaves both untouched and
// returns false when the level stores no tangent frames or the vertex lies
// outside it.
bool GetSkinnedVertexTangents(const SampledMeshComponent* Component, int32_t Vertex, const MeshLodResource& Lod,
                              const MeshLodRenderData* RenderData, const MeshBoneMatrixSet& Bones,
                              Vector3& OutTangent, Vector3& OutNormal);

// The stored mesh-space position of a vertex into Out (zero outside the
// level); returns Out.
Vector3* GetMeshVertexPosition(Vector3& Out, const MeshRecord& Mesh, const MeshLodResource& Lod,
                               const MeshLodRenderData* RenderData, int32_t Vertex);

// The stored tangent and normal of a vertex; untouched (false) when the
// level stores none or the vertex lies outside it.
bool GetMeshVertexTangents(const MeshRecord& Mesh, const MeshLodResource& Lod, const MeshLodRenderData* RenderData,
                           int32_t Vertex, Vector3& OutTangent, Vector3& OutNormal);

// A component that shows a mesh (any MeshRecord; null: none).
class MeshComponent : public SceneComponent {
  DECLARE_REFLECTED_CLASS(MeshComponent, SceneComponent)

 public:
  MeshComponent() = default;
  MeshComponent& operator=(const MeshComponent& Other) {
    SceneComponent::operator=(Other);
    Mesh = Other.Mesh;
    return *this;
  }
  void SetMesh(MeshRecord* NewMesh) { Mesh = NewMesh; }
  MeshRecord* GetMesh() const { return Mesh; }
  // The component's material slots: its mesh's materials (none without a
  // mesh; null for a slot the mesh has no material for).
  int32_t GetMaterialCount() const { return Mesh ? Mesh->GetMaterialCount() : 0; }
  Material* GetMaterial(int32_t Slot) const { return Mesh ? Mesh->GetMaterial(Slot) : nullptr; }
  // The physics state made from the mesh's collision: whether it exists,
  // and how often it was made again after the collision changed.
  bool PhysicsStateCreated = false;
  int32_t PhysicsStateRecreations = 0;
  void RecreatePhysicsState() {
    PhysicsStateCreated = true;
    ++PhysicsStateRecreations;
  }

 private:
  MeshRecord* Mesh = nullptr;
};

// The mesh a component shows: a MeshComponent's or a
// SampledMeshComponent's; null for other components and for null.
const MeshRecord* GetShownMesh(const ReflectedObject* Object);

// Appends the scene components of an entity that show a mesh, its root
// first, then its components in their order (each once).
void CollectMeshShowingComponents(const PlaceableObject* Entity, DynArray<SceneComponent*>& Out);

// What a level allows readers of its data, as flag bits: MeshAccessCpu (the
// level allows processor access), MeshAccessAreaWeighted (it asks for
// area-weighted sampling) and MeshAccessAreaData (it asks for it and holds
// the section areas). 0 for a level the mesh lacks.
inline constexpr uint8_t MeshAccessCpu = 0x1;
inline constexpr uint8_t MeshAccessAreaWeighted = 0x2;
inline constexpr uint8_t MeshAccessAreaData = 0x4;
uint8_t GetMeshAccessFlags(const MeshRecord& Mesh, int32_t LodIndex);
