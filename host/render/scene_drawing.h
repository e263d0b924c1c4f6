#pragma once
// Scene drawing: how render proxies put their geometry in front of the
// renderer each frame, and what tests read back of it.
//
// What the stand-in offers, and where:
// - Render proxies (host/render/render_proxy.h): the RenderProxy base the host
//   makes for a component and then uses only from render work, with its
//   drawing bytes (priority, selection, hover, collision-view mode, owners),
//   RenderProxy::IsShownInView and RenderProxy::QueryViewFlag; a drawn
//   component's render base (RenderComponentBase, host/render/render_component.h)
//   destroys its proxy on the render side, before its physics state, when
//   it goes.
// - Materials (host/render/material.h): relevance, GetDefaultMaterial, material
//   render proxies with cache serials and InvalidateCache, the texture query
//   and the four queries before it.
// - Vertex factories (host/render/vertex_factory.h) over the buffers and views of
//   GpuDevice (host/render/render_device.h).
// - Views (below): SceneView, its matrices, feature level, shader platform,
//   32-bit view flags and the two 128-bit masks (show flags and hidden
//   proxies), and ViewRelevance, the record a proxy fills for a view.
//   GetCurrentShaderPlatform reads the platform table of
//   host/render/platform_features.h.
// - The two drawing paths a proxy uses each frame (below): the
//   DynamicMeshBuilder (Begin, AddVertices, ReserveTriangles, AddTriangle,
//   EmitMesh, End), which copies the vertices every frame; and render
//   batches over the proxy's own GPU buffers, taken from the collector's
//   RenderBatchPool (chunks of 102 records made by RenderBatch::Construct,
//   one allocation per chunk) and handed to RenderBatchCollector::AddBatch.
// - The per-frame resource list of the collector: objects that must live
//   until the frame has been drawn (per-frame material proxies, the mesh
//   builder's vertex data). They are deleted when the render side ends the
//   frame (RenderFrameEnd), inline as well as on a render thread, together
//   with the frame's batches, meshes and lines.
// - Collision-view drawing: CollisionElementSet::DrawElements draws the
//   boxes, spheres and convex hulls of a collision setup as lines
//   (wireframe) or as meshes with a material proxy (solid);
//   GetSelectionAdjustedColor colours wireframes by selection and hover.
// - Recording: the collector is the record. Every batch handed to AddBatch
//   (with its view index), every emitted mesh (triangles, material proxy,
//   settings, matrix), every line and every per-frame resource stays
//   readable through GetBatches, GetMeshes, GetLines and
//   GetOneFrameResources until the frame ends, as the GPU command list's
//   records are.
//
// Threads: all of this is render work (the render thread, or the main
// thread while no render thread runs); collectors may be made anywhere.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/physics/collision_setup.h"
#include "host/render/material.h"
#include "host/render/render_proxy.h"
#include "host/tasks/shared_resource.h"
#include "host/text/names.h"
#include "host/render/vertex_factory.h"

class RenderBatchCollector;

// ---------------------------------------------------------------------------
// Views

// A 128-bit mask of flags.
struct ViewFlagMask {
  uint64_t Words[2] = {0, 0};
  bool Test(uint32_t Bit) const { return Bit < 128 && ((Words[Bit >> 6] >> (Bit & 63)) & 1u) != 0; }
  void Set(uint32_t Bit, bool On) {
    if (Bit >= 128) return;
    const uint64_t Mask = uint64_t(1) << (Bit & 63);
    Words[Bit >> 6] = On ? (Words[Bit >> 6] | Mask) : (Words[Bit >> 6] & ~Mask);
  }
};

// Bits of SceneView::ShowFlags.
namespace ViewShowFlag {
inline constexpr uint8_t Geometry = 0;    // the default kind of a proxy
inline constexpr uint8_t Sprites = 1;
inline constexpr uint8_t Collision = 2;   // the collision view
inline constexpr uint8_t Editor = 3;      // editor-only objects
inline constexpr uint8_t Wireframe = 4;
inline constexpr uint8_t Shadows = 5;
}  // namespace ViewShowFlag

// Bits of SceneView::Flags.
namespace SceneViewFlag {
inline constexpr uint32_t Wireframe = 0x1;
inline constexpr uint32_t DynamicGeometry = 0x100000;  // the view draws dynamic elements
}  // namespace SceneViewFlag

// One view of the scene as a proxy sees it.
struct SceneView {
  SceneView();

  Matrix44 ViewMatrix;
  Matrix44 ProjectionMatrix;
  Matrix44 ViewProjectionMatrix;
  Vector3 Origin{0, 0, 0};
  // The unit direction the view looks along, in world space.
  Vector3 Forward{1, 0, 0};
  int32_t FeatureLevel = 0;
  int32_t ShaderPlatform = 0;
  uint32_t Flags = SceneViewFlag::DynamicGeometry;
  ViewFlagMask ShowFlags;
  // The object the view belongs to (a player's entity), or null.
  const ReflectedObject* Owner = nullptr;
  // The projection's scale of screen size by distance (1 for the default
  // field of view): drawing that refines geometry by its size on screen
  // divides distances by it.
  float ProjectionScale = 1.0f;
  // What the view is: SceneViewKindMain or SceneViewKindCapture for the
  // views that draw the whole scene, other values for special views.
  uint8_t Kind = 1;
  // Proxies this view does not draw.
  DynArray<const RenderProxy*> HiddenProxies;

  // Sets ViewMatrix and ProjectionMatrix and their product.
  void SetMatrices(const Matrix44& View, const Matrix44& Projection);
};

inline constexpr uint8_t SceneViewKindMain = 1;
inline constexpr uint8_t SceneViewKindCapture = 3;

// The shading path of a view family; geometry refined per view (ribbon
// tessellation) is refined only on the deferred path.
inline constexpr int32_t ShadingPathForward = 1;
inline constexpr int32_t ShadingPathDeferred = 3;

// The views drawn together in one frame; a proxy is asked for its batches
// once per family with a mask of the views it is visible in (bit i: view i).
struct SceneViewFamily {
  DynArray<const SceneView*> Views;
  float FrameTime = 0.0f;
  uint32_t FrameNumber = 0;
  int32_t ShadingPath = ShadingPathDeferred;
};

// The rendering layer's switch of dynamic particle batches: 0, particle
// renderers hand the collector nothing.
extern uint8_t DynamicParticleBatchesEnabled;
using VisibleViewMask = uint32_t;

// What a proxy asks of one view: the renderer draws it only in the passes
// whose bits are set. As a 128-bit mask, bit n lies in byte n / 8 of
// Bytes, Flags (bytes 4 to 7, little-endian) and More, in that order; a
// proxy that combines the records of its parts ORs them whole.
struct ViewRelevance {
  uint8_t Bytes[4] = {0, 0, 0, 0};
  uint32_t Flags = 0;
  uint8_t More[8] = {};
  MaterialRelevance Materials;

  bool TestBit(uint32_t Bit) const;
  void SetBit(uint32_t Bit, bool On);
  // The mask bits and the material relevance of Other, ORed in.
  ViewRelevance& operator|=(const ViewRelevance& Other);
};
// Bits of ViewRelevance::Bytes[2].
inline constexpr uint8_t ViewRelevanceDynamicElements = 1u << 0;  // draws through its dynamic elements
// Bits of ViewRelevance::Flags.
namespace ViewRelevanceFlag {
inline constexpr uint32_t Static = 1u << 0;
inline constexpr uint32_t Dynamic = 1u << 1;
inline constexpr uint32_t Draw = 1u << 2;
inline constexpr uint32_t Shadow = 1u << 3;
inline constexpr uint32_t EditorCollision = 1u << 4;
inline constexpr uint32_t SelectionOutline = 1u << 5;
inline constexpr uint32_t Editor = 1u << 7;
inline constexpr uint32_t MainPass = 1u << 12;
inline constexpr uint32_t OwnerVisibility = 1u << 13;
}  // namespace ViewRelevanceFlag

// The shader platform views are drawn for (a platform code of
// host/render/platform_features.h; the stand-in's by default) and its table entry
// (null when the code is outside the table).
extern int32_t CurrentShaderPlatform;
int32_t GetCurrentShaderPlatform();
const struct PlatformCapabilityEntry* GetShaderPlatformEntry(int32_t Platform);
// The flag byte of a platform's entry (its first further byte; 0 outside
// the table). Bit 0: the platform has no typed views of vertex buffers.
uint8_t GetShaderPlatformFlagByte(int32_t Platform);
inline constexpr uint8_t ShaderPlatformNoBufferViews = 1u << 0;
// Two identities the host compares platform entries with: platforms of the
// first family lack vertex-buffer views, those of the second have them
// whatever their code says.
extern uint64_t PlatformFamilyWithoutBufferViews;
extern uint64_t PlatformFamilyWithBufferViews;

// ---------------------------------------------------------------------------
// Per-frame resources

// Something that must live until the frame that uses it has been drawn.
class OneFrameResource {
 public:
  virtual ~OneFrameResource() = default;
};

// A record made in a collector's frame scratch (RenderBatchCollector::
// AllocateFrameScratch) and put on its frame list; the frame's end runs its
// destructor and the scratch memory goes with the frame.
class FrameRecord {
 public:
  virtual ~FrameRecord() = default;
};

// ---------------------------------------------------------------------------
// The dynamic mesh builder

// The vertex of dynamic meshes: position, eight texture-coordinate pairs,
// packed tangent X and Z, colour (88 bytes).
struct DynamicMeshVertex {
  Vector3 Position;
  float TexCoords[8][2];
  int8_t TangentX[4];
  int8_t TangentZ[4];
  Color8 Color;
};
static_assert(sizeof(DynamicMeshVertex) == 88);

// How an emitted mesh is drawn, one byte each.
struct DynamicMeshSettings {
  uint8_t ReverseCulling = 0;
  uint8_t DrawFlag = 0;
  uint8_t DisableDepthTest = 0;
  uint8_t ReceivesDecals = 1;
  uint8_t SelectionOutline = 1;
  uint8_t WireframeSelection = 1;
  uint8_t HasStateFlag = 0;
  uint8_t Reserved = 0;
};
static_assert(sizeof(DynamicMeshSettings) == 8);

// The triangles an emitted mesh draws: TriangleCount triangles from index
// FirstIndex / 3 of the builder's triangle list.
struct DynamicMeshRange {
  uint32_t FirstIndex = 0;
  uint32_t MinVertexIndex = 0;
  uint32_t MaxVertexIndex = 0;
  uint32_t TriangleCount = 0;
};

// The vertices and indices of one Begin .. End span, kept for the frame.
class DynamicMeshData final : public OneFrameResource {
 public:
  DynArray<DynamicMeshVertex> Vertices;
  DynArray<uint32_t> Indices;
};

class DynamicMeshBuilder {
 public:
  // Starts a new mesh (forgets what the last span added).
  void Begin(int32_t FeatureLevel);
  // Appends Count vertices; returns the index of the first.
  int32_t AddVertices(const DynamicMeshVertex* Vertices, int32_t Count);
  void ReserveTriangles(int32_t Count);
  // A triangle of three vertex indices (indices past the vertices added are
  // refused: nothing is added).
  void AddTriangle(uint32_t A, uint32_t B, uint32_t C);
  // Hands a draw of Range over the span's triangles to Collector for
  // ViewIndex. The first emit of a span moves the vertices and indices
  // into a per-frame DynamicMeshData of the collector; later emits of the
  // span share it. A range past the span's triangles is cut to them.
  void EmitMesh(const Matrix44& LocalToWorld, const MaterialRenderProxy* Material, uint8_t DepthPriorityGroup,
                const DynamicMeshSettings& Settings, const DynamicMeshRange& Range, int32_t ViewIndex,
                RenderBatchCollector& Collector, int32_t HitProxyId);
  void End();

  int32_t GetVertexCount() const { return Data ? Data->Vertices.GetCount() : Vertices.GetCount(); }
  int32_t GetFeatureLevel() const { return FeatureLevel; }

 private:
  DynArray<DynamicMeshVertex> Vertices;
  DynArray<uint32_t> Indices;
  DynamicMeshData* Data = nullptr;  // set by the span's first emit
  int32_t FeatureLevel = 0;
};

// ---------------------------------------------------------------------------
// Render batches

// One draw of a batch. The values a new element holds are RenderBatch's.
struct RenderBatchElement {
  const SharedResourceHandle* IndexBuffer = nullptr;
  const void* UniformBuffer = nullptr;  // the vertex factory's uniform block
  // The primitive's shader values (host/render/primitive_shader_data.h),
  // owned by the proxy that drew the batch; null when it gives none.
  const struct PrimitiveShaderData* PrimitiveData = nullptr;
  uint32_t FirstIndex = 0;
  uint32_t TriangleCount = 0;
  uint32_t MinVertexIndex = 0;
  uint32_t MaxVertexIndex = 0;
  int32_t InstanceCount = 1;
  int32_t UserIndex = -1;
  int32_t FirstInstance = 0;
  float InstanceWeight = 1.0f;
  uint32_t PackedRange = 0;  // low 27 bits: indirect-argument offset
  uint32_t PackedMode = 0;   // low 11 bits: primitive-id mode
  // A draw whose counts the graphics processor writes: the buffer of
  // argument entries and the byte offset of this draw's entry (-1: the
  // buffer has no entry for it this frame, and it draws nothing).
  const SharedResourceHandle* IndirectArguments = nullptr;
  int32_t IndirectArgumentOffset = -1;
  // The primitive's uniform resource, when the proxy gives one.
  const SharedResourceHandle* PrimitiveUniform = nullptr;
};

// The batch flag word's bits that callers set.
namespace RenderBatchFlag {
inline constexpr uint32_t CastShadow = 1u << 0;
inline constexpr uint32_t DrawFlag = 1u << 1;
inline constexpr uint32_t ReverseCulling = 1u << 2;
inline constexpr uint32_t WireframeMask = 0x3fu << 7;  // bits 7..12
inline constexpr uint32_t DepthPriorityShift = 13;     // bits 13..15
inline constexpr uint32_t DepthPriorityMask = 7u << 13;
inline constexpr uint32_t Dynamic = 1u << 16;
inline constexpr uint32_t HasStateFlag = 1u << 17;
// RenderBatch::Construct replaces the bits under ConstructMask by
// ConstructBits.
inline constexpr uint32_t ConstructMask = 0xfc0c003cu;
inline constexpr uint32_t ConstructBits = 0x040c003cu;
}  // namespace RenderBatchFlag

struct RenderBatch {
  InlineDynArray<RenderBatchElement, 1> Elements;
  const VertexFactory* Factory = nullptr;
  const MaterialRenderProxy* Material = nullptr;
  const void* LightCache = nullptr;
  int32_t LodIndex = -1;
  uint32_t Flags = 0;
  int32_t VisualizeIndex = 0;
  uint32_t SortKey = 0xffff0000u;
  const void* HitProxy = nullptr;
  uint8_t SegmentIndex = 0;

  // Leaves Batch as a new record: one element as above, no factory,
  // material or light cache, LodIndex -1, the flag bits under ConstructMask
  // replaced by ConstructBits, VisualizeIndex 0, SortKey 0xffff0000; the
  // element's fields as listed in RenderBatchElement (the packed words'
  // low 27 and 11 bits cleared).
  static void Construct(RenderBatch& Batch);
};

// The records a frame's batches come from: chunks of 102, never freed one
// by one. Record k lies in chunk k / 102 at position k % 102.
class RenderBatchPool {
 public:
  static constexpr int32_t ChunkSize = 102;

  RenderBatchPool() = default;
  ~RenderBatchPool();
  RenderBatchPool(const RenderBatchPool&) = delete;
  RenderBatchPool& operator=(const RenderBatchPool&) = delete;

  // Hands out Count records (a new chunk of constructed records whenever
  // the running count reaches a multiple of 102) and returns the index of
  // the first; a Count of 0 or less hands out nothing and returns the
  // running count.
  int32_t TakeBatches(int32_t Count);
  RenderBatch& Get(int32_t Index) { return Chunks[Index / ChunkSize][Index % ChunkSize]; }
  int32_t GetTakenCount() const { return Taken; }
  int32_t GetChunkCount() const { return Chunks.GetCount(); }
  const RenderBatch* GetChunk(int32_t Chunk) const { return Chunks[Chunk]; }
  // Hands every chunk back (the frame's end). The chunks are kept and
  // handed out again, rebuilt, by later frames, so that a steady frame
  // allocates no records; the pool's destruction frees them.
  void Reset();

 private:
  DynArray<RenderBatch*> Chunks;
  DynArray<RenderBatch*> SpareChunks;
  int32_t Taken = 0;
};

// ---------------------------------------------------------------------------
// Per-frame memory

// Objects that live for one frame, 16-byte aligned, from blocks the
// allocator keeps: EndFrame destroys the frame's objects (last made first)
// and rewinds the blocks, so a steady frame takes no memory of the heap.
class FrameObjectAllocator {
 public:
  static constexpr size_t BlockBytes = 64 * 1024;
  FrameObjectAllocator() = default;
  ~FrameObjectAllocator();
  FrameObjectAllocator(const FrameObjectAllocator&) = delete;
  FrameObjectAllocator& operator=(const FrameObjectAllocator&) = delete;

  // Bytes of memory aligned to 16 that stay valid until EndFrame (null only
  // when out of memory).
  void* Allocate(size_t Bytes);
  template <typename T, typename... Args>
  T* Create(Args&&... Arguments) {
    static_assert(alignof(T) <= 16);
    void* Memory = Allocate(sizeof(T));
    if (!Memory) return nullptr;
    T* Made = new (Memory) T(static_cast<Args&&>(Arguments)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      Destructors.Add(FrameDestructor{[](void* Object) { static_cast<T*>(Object)->~T(); }, Made});
    }
    return Made;
  }
  void EndFrame();
  int32_t GetBlockCount() const { return Blocks.GetCount(); }
  int32_t GetLiveObjectCount() const { return Destructors.GetCount(); }

 private:
  struct Block {
    uint8_t* Data;
    size_t Size;
    size_t Used;
  };
  struct FrameDestructor {
    void (*Destroy)(void* Object);
    void* Object;
  };
  DynArray<Block> Blocks;
  int32_t CurrentBlock = 0;
  DynArray<FrameDestructor> Destructors;
};

// An array of trivially copyable elements in a frame allocator's memory: a
// new capacity takes a fresh block and copies the elements over (the old
// block is left to the frame's end). Lives for one frame.
template <typename T>
class FrameScratchArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit FrameScratchArray(FrameObjectAllocator& Scratch) : Scratch(&Scratch) {}
  int32_t GetCount() const { return Count; }
  int32_t GetCapacity() const { return Capacity; }
  const T& operator[](int32_t Index) const { return Data[Index]; }
  // False, with the array unchanged, when the memory cannot be had or
  // Wanted is below the count.
  bool SetCapacity(int32_t Wanted) {
    if (Wanted < Count) return false;
    if (Wanted == Capacity) return true;
    T* Fresh = Wanted ? static_cast<T*>(Scratch->Allocate(sizeof(T) * size_t(Wanted))) : nullptr;
    if (Wanted && !Fresh) return false;
    if (Count) std::memcpy(static_cast<void*>(Fresh), Data, sizeof(T) * size_t(Count));
    Data = Fresh;
    Capacity = Wanted;
    return true;
  }
  // Grows by doubling when full; false when the memory cannot be had.
  bool Add(const T& Value) {
    if (Count == Capacity && !SetCapacity(Capacity ? 2 * Capacity : 4)) return false;
    Data[Count++] = Value;
    return true;
  }

 private:
  FrameObjectAllocator* Scratch;
  T* Data = nullptr;
  int32_t Count = 0;
  int32_t Capacity = 0;
};

// A point light as the frame's light lists hold it: colour, radius,
// falloff exponent, a further attribute and a flag word (28 bytes); its
// position goes to the second list.
struct FrameLightRecord {
  float Color[3] = {};
  float Radius = 0.0f;
  float FalloffExponent = 0.0f;
  float Attribute = 0.0f;
  uint32_t Flag = 0;
};
static_assert(sizeof(FrameLightRecord) == 28);

// The two per-frame light lists, kept in step: record i's position is
// position i.
struct FrameLightLists {
  explicit FrameLightLists(FrameObjectAllocator& Scratch) : Lights(Scratch), Positions(Scratch) {}
  FrameScratchArray<FrameLightRecord> Lights;
  FrameScratchArray<Vector3> Positions;
};

// The view a shader reads a dynamic read buffer block through: the block's
// values.
class DynamicReadBufferView : public SharedResource {
 public:
  const uint32_t* Values = nullptr;
  uint32_t Count = 0;
};

// Where a dynamic read buffer put an allocation: processor-writable
// values, their first index in the block and the block's view.
struct DynamicReadAllocation {
  uint32_t* Data = nullptr;
  uint32_t FirstIndex = 0;
  uint32_t Count = 0;
  SharedResourceHandle View;

  float* GetFloats() const { return reinterpret_cast<float*>(Data); }
  void Reset() { *this = DynamicReadAllocation(); }
};

// The frame's buffer of 32-bit values that the vertex stage reads: blocks of
// values with one view each, kept across frames and rewound at EndFrame.
class DynamicReadBuffer {
 public:
  static constexpr uint32_t BlockValues = 256 * 1024;
  DynamicReadBuffer() = default;
  ~DynamicReadBuffer();
  DynamicReadBuffer(const DynamicReadBuffer&) = delete;
  DynamicReadBuffer& operator=(const DynamicReadBuffer&) = delete;

  // Count values for this frame (a block of its own when larger than
  // BlockValues); false with Out empty for a count of 0 or less.
  bool Allocate(int32_t Count, DynamicReadAllocation& Out);
  void EndFrame();
  int32_t GetBlockCount() const { return Blocks.GetCount(); }

 private:
  struct Block {
    DynArray<uint32_t> Values;
    uint32_t Used = 0;
    SharedResourceHandle View;
  };
  DynArray<Block*> Blocks;
};

// ---------------------------------------------------------------------------
// The GPU sort service

// Sorts particle indices on the graphics processor for the frame. Accept
// takes a request of Count instances with its packed flags; when it takes
// it, it names the buffer the sorted indices will land in, their first
// position there and its two further values (the first is the key of the
// batch the request sorts in), and answers true.
//
// The sorted keys come from the requests' makers: each registers a key
// writer for the request flags it makes; when the service sorts a batch it
// asks every writer whose flags cover the batch's to write the keys and
// indices of its requests of that batch into the two views.
//
// The service is counted: its maker holds the first reference, each user
// that keeps it one more, and the last release deletes it. Render thread
// only: nothing here is atomic.
class GpuCommandList;
class GpuWritableView;
class GpuSortService {
 public:
  GpuSortService() = default;
  GpuSortService(const GpuSortService&) = delete;
  GpuSortService& operator=(const GpuSortService&) = delete;
  virtual ~GpuSortService() = default;
  virtual bool Accept(int32_t Count, uint32_t Flags, SharedResourceHandle& Output, int32_t& OutputOffset,
                      int32_t& ExtraA, int32_t& ExtraB) = 0;

  void AddReference() { ++References; }
  void Release() {
    if (--References == 0) delete this;
  }
  int32_t GetReferenceCount() const { return References; }

  // (commands, batch key, permutation value, the batch's flags, keys view,
  // indices view) -> whether the writer wrote any key.
  using KeyWriter = BoundFunction<bool(GpuCommandList& Commands, uint32_t BatchKey, int32_t Permutation,
                                       uint32_t Flags, const GpuWritableView* Keys, const GpuWritableView* Indices)>;
  // Keeps a copy of Writer for the request flags Flags under Name; returns
  // its handle (0: Writer is empty and nothing was kept).
  uint64_t RegisterKeyWriter(uint32_t Flags, const InternedName& Name, const KeyWriter& Writer);
  // Forgets the writer of Handle; false when none has it.
  bool UnregisterKeyWriter(uint64_t Handle);
  int32_t GetKeyWriterCount() const { return Writers.GetCount(); }
  // Runs every writer whose flags hold all of Flags, in registration
  // order; answers how many wrote keys.
  int32_t WriteKeys(GpuCommandList& Commands, uint32_t BatchKey, int32_t Permutation, uint32_t Flags,
                    const GpuWritableView* Keys, const GpuWritableView* Indices) const;

 private:
  struct RegisteredWriter {
    uint32_t Flags = 0;
    InternedName Name;
    KeyWriter Writer;
  };
  DynArray<RegisteredWriter> Writers;
  int32_t References = 1;
};

// ---------------------------------------------------------------------------
// The collector and its records

struct CollectedBatch {
  int32_t ViewIndex;
  const RenderBatch* Batch;
};

struct CollectedMesh {
  int32_t ViewIndex;
  const DynamicMeshData* Data;
  const MaterialRenderProxy* Material;
  uint8_t DepthPriorityGroup;
  DynamicMeshSettings Settings;
  DynamicMeshRange Range;
  Matrix44 LocalToWorld;
  int32_t HitProxyId;

  // Triangle T of the range: the local positions of its three corners.
  void GetTriangle(int32_t T, Vector3 (&Corners)[3]) const;
  // Triangle T's three vertex indices.
  void GetTriangleIndices(int32_t T, uint32_t (&Out)[3]) const;
};

struct CollectedLine {
  int32_t ViewIndex;
  Vector3 Start;
  Vector3 End;
  Color8 Color;
  uint8_t DepthPriorityGroup;
};

class RenderBatchCollector {
 public:
  // The collector ends its frame whenever the render side ends one.
  RenderBatchCollector();
  ~RenderBatchCollector();
  RenderBatchCollector(const RenderBatchCollector&) = delete;
  RenderBatchCollector& operator=(const RenderBatchCollector&) = delete;

  RenderBatchPool& GetBatchPool() { return Pool; }

  void AddBatch(int32_t ViewIndex, const RenderBatch& Batch);
  void AddMesh(const CollectedMesh& Mesh) { Meshes.Add(Mesh); }
  void DrawLine(int32_t ViewIndex, const Vector3& Start, const Vector3& End, Color8 Color,
                uint8_t DepthPriorityGroup);

  // Takes Resource; it is deleted at the frame's end.
  void AddOneFrameResource(OneFrameResource* Resource);
  template <typename T, typename... Args>
  T& AllocateOneFrameResource(Args&&... Arguments) {
    T* Made = new T(static_cast<Args&&>(Arguments)...);
    AddOneFrameResource(Made);
    return *Made;
  }

  const DynArray<CollectedBatch>& GetBatches() const { return Batches; }
  const DynArray<CollectedMesh>& GetMeshes() const { return Meshes; }
  const DynArray<CollectedLine>& GetLines() const { return Lines; }
  const DynArray<OneFrameResource*>& GetOneFrameResources() const { return Resources; }

  // Frame scratch: Bytes at Alignment (at most 16) valid until the frame
  // ends, from the memory stack of the calling thread (core/memory.h). The
  // first request of a frame on a thread whose stack has no open mark opens
  // a detached mark there; later requests take from it while it is the
  // stack's innermost mark. EndFrame releases the marks, last opened first
  // (a thread whose mark another thread released pops it at its next use
  // of its stack). Where the stack cannot serve (marks of the thread's own
  // are open), the memory comes from the frame object blocks instead, so
  // drawing code may run inside scopes with marks of their own. Null when
  // out of memory.
  void* AllocateFrameScratch(size_t Bytes, size_t Alignment = 16);
  // The frame list: records in frame scratch, destroyed at EndFrame, last
  // added first.
  void AddFrameRecord(FrameRecord* Record);
  const DynArray<FrameRecord*>& GetFrameRecords() const { return FrameRecords; }
  // Threads holding frame scratch of this collector in the current frame.
  int32_t GetFrameScratchThreadCount() const { return ScratchMarks.GetCount(); }

  // The per-frame render objects and the dynamic read buffer of the frame
  // (vertex data and index lists); both are rewound at EndFrame.
  FrameObjectAllocator& GetFrameAllocator() { return FrameObjects; }
  DynamicReadBuffer& GetDynamicReadBuffer() { return ReadBuffer; }

  // Deletes the per-frame resources, frees the pool's chunks and forgets
  // the records. RenderFrameEnd calls it; tests may call it directly.
  void EndFrame();
  int32_t GetFramesEnded() const { return FramesEnded; }

 private:
  RenderBatchPool Pool;
  DynArray<CollectedBatch> Batches;
  DynArray<CollectedMesh> Meshes;
  DynArray<CollectedLine> Lines;
  DynArray<OneFrameResource*> Resources;
  FrameObjectAllocator FrameObjects;
  DynamicReadBuffer ReadBuffer;
  DynArray<FrameRecord*> FrameRecords;
  DynArray<class DetachedMemoryMark*> ScratchMarks;
  int32_t FramesEnded = 0;
};

// ---------------------------------------------------------------------------
// Geometry instances: batches handed to the ray-traced scene with the size
// of the geometry they draw.

// One segment of drawn geometry: its batches, whether the first one has no
// index buffer, and its vertices, vertex bytes and triangles.
struct GeometrySegment {
  DynArray<RenderBatch> Batches;
  int32_t BatchCount = 0;
  uint8_t WithoutIndexBuffer = 0;
  uint32_t VertexCount = 0;
  uint64_t VertexBytes = 0;
  uint32_t TriangleCount = 0;
  const void* GeometrySource = nullptr;
  const void* Geometry = nullptr;
};

struct GeometryInstanceRecord {
  const void* GeometrySource = nullptr;
  DynArray<Matrix44> Transforms;
  DynArray<RenderBatch> Batches;
  uint8_t InstanceMask = 255;
};

// What an instance request carries: the view, the collector whose pool and
// allocators the batches use, and the segment list of the frame.
struct GeometryInstanceContext {
  const SceneView* View = nullptr;
  RenderBatchCollector* Collector = nullptr;
  DynArray<GeometrySegment>* Segments = nullptr;
};

// ---------------------------------------------------------------------------
// Batch groups: the batches of one piece of drawn geometry together with the
// geometry object they draw from (a proxy's per-track draw description),
// for renderers that submit whole groups. Copying a group copies its
// batches and transforms and takes a reference on its shared object.

// A request that a geometry object be rebuilt from the vertices a batch
// of its group writes: Bytes of vertices of Stride bytes for IndexCount
// indices. A record without Geometry requests nothing.
struct GeometryUpdateRecord {
  const void* Geometry = nullptr;
  int32_t Batch = 0;  // within the group
  uint32_t IndexCount = 0;
  uint64_t Bytes = 0;
  uint32_t Stride = 0;
};

struct RenderBatchGroup {
  uint64_t Id = 0;
  GeometryUpdateRecord Update;
  DynArray<RenderBatch> Batches;
  uint8_t Flags = 0;
  uint8_t Mask = 0;
  int32_t InstanceCount = 0;
  DynArray<Matrix44> Transforms;
  // The geometry object the batches draw from (kept alive by the group).
  SharedResourceHandle SharedObject;
  // The draw description the group refers to (owned by its proxy).
  const void* Geometry = nullptr;
};

// The rendering-feature byte of the host: clear, renderers update drawn
// geometry only when they collect it.
extern uint8_t GpuSceneFeatureByte;
// Drawn geometry may be updated as soon as new playback state arrives: the
// feature byte is set, the current shader platform's capability flags have
// bit 19 and the platform's bit is set in EnabledPlatformMask.
bool IsEagerTrackUpdateEnabled();

// ---------------------------------------------------------------------------
// Collision view

// The linear colour a wireframe is drawn in: Base, blended towards the
// selection colour when Selected, brightened when Hovered (and
// UseOverlayIntensity).
LinearColor GetSelectionAdjustedColor(const LinearColor& Base, bool Selected, bool Hovered,
                                      bool UseOverlayIntensity);
