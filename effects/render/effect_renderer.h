#pragma once
// The render-side renderers of an emitter: the base that binds particle
// attributes to slots and gathers vertex data, the ribbon renderer's
// construction, and renderer C, the card renderer, with its per-frame
// dynamic data, its batches for each visible view, its geometry instance
// and its particle sorting. The effect's scene proxy carries what the
// renderers read of the scene.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "effects/runtime/gpu_read_write_buffer.h"
#include "effects/runtime/gpu_counter_manager.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "host/render/gpu_geometry.h"
#include "host/render/material.h"
#include "host/render/render_proxy.h"
#include "host/render/render_resource.h"
#include "host/render/scene_drawing.h"
#include "host/world/sampled_mesh.h"
#include "host/tasks/shared_resource.h"

class EmitterRuntime;
class ParticleDataBuffer;
class ParticleDataSet;
class RendererSettings;
class EffectRendererSettingsB;
class EffectRendererSettingsC;
struct VmVariable;

// One binding slot of a renderer: the variable's first component in the
// particle buffer's rows (float components, else int ones), its row in the
// gathered component-major vertex data, and whether it is used.
struct RendererBindingSlot {
  int32_t Offset = -1;
  int32_t GpuOffset = -1;
  int32_t IntOffset = 0;
  uint8_t Enabled = 1;
};
using RendererBindingSlots = InlineDynArray<RendererBindingSlot, 16>;

class EffectRenderer;
class EffectComponent;
class EffectSceneProxy;

// The GPU uniform resource that describes a proxy's primitive to the
// renderers: made on first use from the proxy's per-primitive uniform
// block (render thread only, no lock: one thread makes it).
struct UniformBlockResource {
  int32_t State = -1;  // -1 until the resource is made
  SharedResourceHandle Handle;
  // The resource of Proxy, made (with its block) on the first call.
  static const SharedResourceHandle& GetOrCreate(EffectSceneProxy& Proxy);
};

// The effect component's render proxy: the renderers of its instance (one
// per emitter and selected renderer settings, null where the settings or
// the emitter are disabled), the order they draw in, and what they read of
// the scene: its transforms, the scene's GPU dispatcher and draw-argument
// table, and the per-primitive uniform block.
class EffectSceneProxy : public RenderProxy {
 public:
  // A proxy without a component (tests and render-side objects): no
  // renderers, the identity transform.
  EffectSceneProxy() = default;
  explicit EffectSceneProxy(const SceneComponent& Component) : RenderProxy(Component) {}
  // Render thread: each renderer is released and deleted at once.
  ~EffectSceneProxy() override;

  // A new proxy for Component, with its renderers collected when it has an
  // instance (the instance's GPU dispatcher becomes GpuInterface).
  static EffectSceneProxy* Create(EffectComponent& Component, int32_t FeatureLevel = 0);
  // Makes one renderer per emitter and selected renderer settings (null for
  // disabled settings, a disabled emitter or one in the final state) and
  // orders them by the settings' sort order.
  void CollectRenderers(EffectComponent& Component);
  // Gives the renderers up: at once where render work may run now, else
  // through a queued command.
  void ReleaseRenderers();
  // Game thread: each renderer's snapshot of this frame, handed to the
  // renderers at once or through a queued command, under the scene-update
  // lock.
  void SendDynamicData(EffectComponent& Component);

  // Render thread: every renderer of DrawOrder hands Collector its batches,
  // except those of GPU-simulated emitters where the platform or the GPU
  // drawing switches say no.
  void GetDynamicMeshElements(const DynArray<const SceneView*>& Views, const SceneViewFamily& Family,
                              VisibleViewMask Mask, RenderBatchCollector& Collector);
  // The secondary pass of every renderer, in Renderers order.
  void GetSecondaryPass(GeometryInstanceContext& Context, DynArray<RenderBatchGroup>& Out);
  // The lights of the renderers that gather lights.
  void GatherLights(FrameLightLists& Out) const;
  // The render-side resources of every renderer (with the GPU dispatcher).
  void CreateRenderResources() override;
  // The new local-to-world matrix and its inverse.
  void UpdateTransform(const Matrix44& NewLocalToWorld);
  // 512 + 8 per owner entry + what the renderers' snapshots hold.
  size_t GetMemoryFootprint() const override;
  // Bits 16 and 71 always; with rendering enabled in a main or capture
  // view also bit 65, the renderers' relevance, and bit 68 in proxy modes
  // 1 and 2.
  ViewRelevance GetViewRelevance(const SceneView& View) const;

  // The proxy's draw state: ModeByte, two flag bytes and a value of the
  // base, copied into the uniform block.
  uint8_t ModeByte = 0;
  uint8_t BaseFlagsA = 0;
  uint8_t BaseFlagsB = 0;
  float BaseValue = 0.0f;
  // Bit 1: the renderers draw in the main pass; bit 2: a renderer's
  // settings ask for the proxy's uniform block.
  uint8_t FlagByte = 0x2;
  uint8_t RenderEnabled = 1;
  // The inverse of the local-to-world matrix (the last transform update).
  Matrix44 WorldToLocal{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  BoxSphereBounds WorldBounds;
  Vector3 LocalBoundsMin{0, 0, 0};
  Vector3 LocalBoundsMax{0, 0, 0};
  Vector3 ActorPosition{0, 0, 0};
  // The scene the proxy was registered with and its primitive there.
  const ScenePrimitiveQuery* Scene = nullptr;
  const void* Primitive = nullptr;
  int32_t PrimitiveValue = 0;  // the primitive's value in its scene
  DynArray<float> CustomValues;  // at most 32 reach the block
  UniformBlockResource UniformResource;
  PrimitiveUniformBlock* UniformBlock = nullptr;  // 16-byte aligned, made on first use

  // The instance's GPU dispatcher (GpuInterface; null without one).
  GpuSimulationDispatcher* Dispatcher = nullptr;
  const void* GpuParameterPool = nullptr;
  DynArray<EffectRenderer*> Renderers;
  DynArray<int32_t> DrawOrder;
  int32_t FeatureLevel = 0;
};

// What a renderer hands the vertex stage: the dynamic read buffer the
// data came from, the allocation and its view.
struct RendererVertexAllocation {
  DynamicReadBuffer* Buffer = nullptr;
  DynamicReadAllocation Allocation;
};

// One frame's snapshot of an emitter's particles for drawing. For a
// processor-simulated set it holds the current buffer with one reader
// count, released with the record; for a GPU-simulated set it holds the
// emitter's GPU record and no count.
class RendererDynamicData {
 public:
  RendererDynamicData(EmitterRuntime& Runtime);
  virtual ~RendererDynamicData();
  RendererDynamicData(const RendererDynamicData&) = delete;
  RendererDynamicData& operator=(const RendererDynamicData&) = delete;

  uint64_t RendererWord = 0;
  uint8_t GpuSimulated = 0;
  ParticleDataBuffer* Buffer = nullptr;      // processor: the held buffer
  const class GpuEmitterRecord* GpuRecord = nullptr;  // graphics processor
  const MaterialSource* Materials = nullptr;

  // The bounds of the particles, grown by a margin of their size: the
  // largest value of the two size arrays (or one) when given, else a
  // default size. No particles or no positions: an empty box, not valid.
  static void ComputeBoundsTwoSizes(BoundsRecord& Out, int32_t Count, const float* const Positions[3],
                                    const float* SizeA, const float* SizeB);
  static void ComputeBoundsOneSize(BoundsRecord& Out, int32_t Count, const float* const Positions[3],
                                   const float* Size);
};

// The particle buffer a dynamic data record designates.
struct SettingsRef {
  static ParticleDataBuffer* Resolve(const RendererDynamicData& Data);
};

// The render object of one renderer C batch in one view, made per frame in
// the collector's frame allocator, which destroys it at the frame's end:
// its six handles and its multi-buffer resource are released then.
struct RendererFrameGpuData {
  int32_t IndexA = -1;
  int32_t IndexB = -1;
  int32_t Counts[5] = {4, 8, 2, 3, 3};
  float Scale = -1.0f;
  const void* CellResource = nullptr;
  int32_t CellItemsPerCell = 0;
  SharedResourceHandle CellItemView;
  int32_t DrawMode = 0;
  int32_t ModeValue = 0;
  SharedResourceHandle ParticleDataView;
  int32_t ParticleDataStride = 0;
  SharedResourceHandle SortedIndexView;
  int32_t SortedIndexOffset = -1;
  struct RendererCUniformBlock* Uniform = nullptr;  // in the same frame allocator
  // Three further views the vertex stage may bind, empty unless the render
  // side sets them.
  SharedResourceHandle Extra[3];
  MultiBufferGpuResource Buffers;

  static RendererFrameGpuData* Create(RenderBatchCollector& Collector);
};

// The compute-program member of renderer C: its copy of the grid items,
// and the GPU resource and view the render side gives it.
struct RendererComputeProgram {
  DynArray<Vector2> Items;
  const void* GpuResource = nullptr;
  SharedResourceHandle View;
  static void Construct(RendererComputeProgram& Program, int32_t Argument);
};

// The geometry object of renderer C: a GPU resource whose GPU half, where
// the platform's GPU feature is enabled, is a buffer of 256 four-byte
// values (format 13) and the section that draws from it.
class RendererCGeometry final : public GpuResource {
 public:
  static constexpr uint32_t ElementCount = 256;
  ~RendererCGeometry() override { ReleaseResource(); }
  void InitGpuSide() override;
  void ReleaseGpuSide() override { Buffer.Release(); }
  GpuReadWriteBuffer Buffer;
  MeshRenderSection Section;
};

// One attribute slot of a renderer: the variable's first float component
// in the particle data set (-1: the set lacks it), its first component in
// the renderer's vertex data (-1: none), its component count, and whether
// this slot copies its components (0: another slot reads the same ones).
struct RendererAttributeSlot {
  int32_t DataSetOffset = -1;
  int32_t VertexOffset = -1;
  int32_t ComponentCount = 0;
  uint8_t Gathered = 1;
};
using RendererAttributeSlots = InlineDynArray<RendererAttributeSlot, 16>;

class EffectRenderer {
 public:
  EffectRenderer(int32_t Argument, const RendererSettings& Settings, EmitterRuntime& Runtime);
  // Writes Request.Count instance indices into Out in drawing order, by
  // Slot's first component of Buffer's float rows: mode 1 the magnitude of
  // the depth of (position - ViewPosition) along ViewDirection, mode 2 the
  // squared distance to ViewPosition, both far first (behind the view too);
  // mode 3 the key, smallest first; mode 4 (and any other) the key, largest
  // first. A radix sort above ParticleRadixSortThreshold particles (-1:
  // never), else a comparison sort; the records live on the scratch stack.
  static void SortParticlesOnProcessor(const EffectRenderer& Renderer, const ParticleSortRequest& Request,
                                       int32_t Slot, const ParticleDataBuffer& Buffer, uint32_t* Out);
  // Deletes the current snapshot.
  virtual ~EffectRenderer();
  EffectRenderer(const EffectRenderer&) = delete;
  EffectRenderer& operator=(const EffectRenderer&) = delete;

  // The renderer's second step after construction: the settings' materials
  // for Runtime (InitializeMaterials).
  virtual void Initialize(const RendererSettings& Settings, EmitterRuntime& Runtime);

  // What the renderer needs of View: the base asks for nothing special
  // (flag word 0x880); the drawing kinds ask for dynamic drawing (0x80),
  // the main pass (0x4) where the proxy is shown in View and draws in the
  // main pass, and with a snapshot the dynamic path (0x2), shadows (0x8)
  // where the proxy casts one in View, and their materials' relevance.
  virtual void GetViewRelevance(ViewRelevance& Out, const SceneView& View, const EffectSceneProxy& Proxy) const;
  // View's origin and direction in the emitter's space: world space, or
  // the proxy's local space when the emitter simulates in local space.
  void ViewInEmitterSpace(const SceneView& View, const EffectSceneProxy& Proxy, Vector3& Origin,
                          Vector3& Direction) const;
  // The first float row of Slot in the particle data (its binding slot for
  // the card kind, its attribute slot for the others); -1 when unbound.
  int32_t DataSetRowOfSlot(int32_t Slot) const;
  // The drawing kinds' record (see GetViewRelevance).
  void FillDrawingKindRelevance(ViewRelevance& Out, const SceneView& View, const EffectSceneProxy& Proxy) const;
  // The whole float block of Buffer, unchanged, from Allocator.
  static void CopyFloatBlock(RendererVertexAllocation& Out, DynamicReadBuffer& Allocator,
                             const ParticleDataBuffer& Buffer);
  // Render thread: the batches of each view of Views whose bit is set in
  // Mask, handed to Collector. The base draws nothing.
  virtual void GetViewBatches(const DynArray<const SceneView*>& Views, const SceneViewFamily& Family,
                              VisibleViewMask Mask, RenderBatchCollector& Collector, EffectSceneProxy& Proxy) {
    (void)Views, (void)Family, (void)Mask, (void)Collector, (void)Proxy;
  }
  // Game thread: this frame's snapshot of Runtime for Settings (the kind's
  // own settings class), or null. The base makes none.
  virtual RendererDynamicData* GenerateFrameData(const EffectSceneProxy& Proxy, const RendererSettings& Settings,
                                                 EmitterRuntime& Runtime) {
    (void)Proxy, (void)Settings, (void)Runtime;
    return nullptr;
  }
  // Appends the snapshot's lights (the light kind only).
  virtual void GatherLights(FrameLightLists& Out) const { (void)Out; }
  // The memory the current snapshot holds.
  virtual int32_t GetDynamicDataSize() const { return 0; }
  // Render thread, when the rendering layer asks for it: the geometry of
  // the secondary pass appended to Out as batch groups.
  virtual void GetSecondaryPass(GeometryInstanceContext& Context, DynArray<RenderBatchGroup>& Out,
                                EffectSceneProxy& Proxy) {
    (void)Context, (void)Out, (void)Proxy;
  }

  // Records where Variable lies in Set in Slot: its first float component
  // (else its first int component) and its row in the gathered data.
  // False, with the slot unchanged, when Set lacks the variable.
  static bool BindAttribute(RendererBindingSlots& Slots, const ParticleDataSet& Set, const VmVariable& Variable,
                            int32_t Slot);
  // Instance count x bound components values (at least 4) from Allocator,
  // component-major: row GpuOffset of each enabled slot holds its
  // components for every instance.
  void GatherVertexData(RendererVertexAllocation& Out, DynamicReadBuffer& Allocator,
                        const ParticleDataBuffer& Buffer) const;
  // Nothing while SkipGather is set; the gathered form when the GPU-side
  // setting asks for it; otherwise an unchanged copy of the buffer's rows.
  void GatherVertexDataIfEnabled(RendererVertexAllocation& Out, DynamicReadBuffer& Allocator,
                                 const ParticleDataBuffer& Buffer) const;

  uint32_t Flags = 0;  // bit 0: the emitter simulates in local space
  uint8_t SimulationTarget = 0;
  int32_t MaterialIndex = 0;
  int32_t Index = -1;
  int32_t Count = 4;
  uint8_t SkipGather = 0;
  uint64_t Word = 0;
  const MaterialSource* Materials = nullptr;
  RendererBindingSlots BindingSlots;
  // Whether the renderer sorts its particles this frame.
  uint8_t SortByte = 1;
  int32_t GatheredComponents = 0;
  // The snapshot of the last frame, owned by the render side.
  RendererDynamicData* DynamicData = nullptr;

  // Render thread: deletes the current snapshot and keeps Data.
  void SetDynamicData(RendererDynamicData* Data);

  // Attribute slots of the mesh, ribbon and light kinds. Slot count;
  // new slots are {-1, -1, 0, 1}; fewer slots drop the tail.
  void ResizeAttributeSlots(int32_t Count, bool AllowShrinking);
  // Binds slot SlotIndex to Variable's float components in Set: a slot
  // that reads the same first component as an earlier one shares its
  // vertex range (Gathered 0); otherwise the range is the data-set offset
  // for a GPU-simulated emitter, else the next VertexComponentCount
  // components. False, with the slot's offsets -1, when Set lacks it.
  bool BindAttribute(const ParticleDataSet& Set, const VmVariable& Variable, int32_t SlotIndex);
  // The slots' gathered components of Buffer, component-major (component
  // k of particle i at k x n + i), in max(n x components, 4) floats: with
  // compact vertex data the slots' vertex offsets, else their data-set
  // offsets, the allocation then reaching the highest one it writes.
  void GatherAttributeVertexData(RendererVertexAllocation& Out, DynamicReadBuffer& Allocator,
                                 const ParticleDataBuffer& Buffer) const;

  // Collects the settings' materials, replacing those the kind cannot use
  // with the default material, and ORs their relevance.
  void InitializeMaterials(const RendererSettings& Settings, EmitterRuntime& Runtime);
  virtual bool AcceptsMaterial(const Material* Candidate) const { return Candidate != nullptr; }
  // Draw-argument entries the renderer may take in one frame.
  virtual int32_t GetDrawArgumentCount() const { return 1; }
  // Render thread: a GPU-simulated renderer takes the dispatcher's counter
  // pool and adds its draw-argument count to the pool's Total; the release
  // (or destruction, when no release ran) takes it off again.
  virtual void CreateRenderThreadResources(GpuSimulationDispatcher* Dispatcher);
  virtual void ReleaseRenderThreadResources();

  int32_t DrawKey = 0;
  int32_t FeatureLevel = 0;
  RendererAttributeSlots AttributeSlots;
  int32_t VertexComponentCount = 0;
  DynArray<const Material*> MaterialList;
  MaterialRelevance Relevance;
  GpuCounterPool* GpuCounter = nullptr;
  // The ribbon kind's second pass: a small writable vertex buffer and the
  // GPU geometry drawn from it, made by its render-thread resources where
  // the device exists and the platform allows GPU geometry; released by
  // the release or, failing that, by destruction.
  GpuReadWriteBuffer SecondaryVertexBuffer;
  GpuGeometry SecondaryGeometry;

 private:
  void ReleaseCounter();
  int32_t CounterShare = 0;
};

// The U parameters of one ribbon texture channel.
struct RibbonUChannel {
  float TilingDistance = 0.0f;
  float Scale = 1.0f;
  float Offset = 0.0f;
  uint8_t KeySpan = 0;
};

class RendererDynamicDataB;

// The ribbon renderer's construction: its factors, tessellation count,
// angle in radians and screen-space flag from its settings.
class EffectRendererB final : public EffectRenderer {
 public:
  EffectRendererB(int32_t Argument, const EffectRendererSettingsB& Settings, EmitterRuntime& Runtime);

  // The frame's ribbons of a processor-simulated emitter; null on the
  // graphics processor, with fewer than two particles, or without positions
  // or a sort key (binding 8, else the age of binding 3).
  RendererDynamicDataB* GenerateDynamicData(const EffectSceneProxy& Proxy, const EffectRendererSettingsB& Settings,
                                            EmitterRuntime& Runtime);
  // The memory the current snapshot holds: 136 bytes, plus its arrays.
  int32_t GetDynamicDataSize() const override;
  // Materials that support ribbons.
  bool AcceptsMaterial(const Material* Candidate) const override;
  // The base's steps; then, with a device and a platform (of the feature
  // level) whose GPU geometry is allowed, SecondaryVertexBuffer of
  // SecondaryVertexCount 4-byte elements and the initialised, empty
  // SecondaryGeometry (its description updated every frame).
  void CreateRenderThreadResources(GpuSimulationDispatcher* Dispatcher) override;
  // The base's steps; then, under the same test, both released.
  void ReleaseRenderThreadResources() override;
  RendererDynamicData* GenerateFrameData(const EffectSceneProxy& Proxy, const RendererSettings& Settings,
                                         EmitterRuntime& Runtime) override;
  void GetViewRelevance(ViewRelevance& Out, const SceneView& View, const EffectSceneProxy& Proxy) const override;
  // One batch per view of Mask (views past Views are not visited).
  void GetViewBatches(const DynArray<const SceneView*>& Views, const SceneViewFamily& Family, VisibleViewMask Mask,
                      RenderBatchCollector& Collector, EffectSceneProxy& Proxy) override;
  // The ribbon geometry of the secondary pass, drawn from SecondaryGeometry.
  void GetSecondaryPass(GeometryInstanceContext& Context, DynArray<RenderBatchGroup>& Out,
                        EffectSceneProxy& Proxy) override;
  // The frame's tessellation factor for View (at least 1, at most the cap).
  int32_t ComputeTessellationFactor(const SceneView& View, const SceneViewFamily& Family,
                                    const EffectSceneProxy& Proxy) const;
  // The index list of View (16-bit while the vertices allow it) and the
  // ribbon uniform block; false when there is nothing to draw.
  bool PrepareViewGeometry(const SceneView& View, const SceneViewFamily& Family, const EffectSceneProxy& Proxy,
                           RenderBatchCollector& Collector, struct RibbonIndexAllocation& Indices,
                           struct RibbonUniformBlock& Uniforms) const;
  // The view resource's buffers and Batch from the frame's snapshot.
  void SetupBatch(const SceneView& View, const SceneViewFamily& Family, EffectSceneProxy& Proxy,
                  RenderBatchCollector& Collector, const RendererDynamicDataB& Data,
                  const struct RibbonIndexAllocation& Indices, const struct RibbonUniformBlock& Uniforms,
                  RenderBatch& Batch, struct RibbonViewResource& Resource);
  static constexpr uint32_t SecondaryVertexCount = 256;
  static constexpr uint8_t SecondaryVertexFormat = 13;
  static constexpr uint32_t SecondaryVertexUsage = 0x208;

  float Factors[4] = {1, 1, 1, 1};  // the U scales: channel 0's two, then channel 1's
  float SecondOffsets[2] = {0, 0};  // the second components of the two U offsets
  int32_t MaxTessellation = 16;
  float AngleRadians = 0.0f;  // the tessellation angle
  int32_t ScreenSpace = 1;
  uint8_t FacingMode = 0;
  RibbonUChannel UChannels[2];
  uint8_t RibbonDrawOrder = 0;
  uint8_t TessellationMode = 0;
  float CurveTension = 0.0f;  // clamped to [0, RibbonMaxCurveTension]
  uint8_t ConstantTessellation = 0;
  int32_t DynamicParameterMask = 0;
  // The statistics that smooth the tessellation across frames.
  float SmoothedAngle = 0.0f;
  float SmoothedCurvature = 0.0f;
  float SmoothedTwist = 0.0f;
  float SmoothedWidth = 0.0f;
  float LastTotalLength = 0.0f;
};

// The uniform parameters of one renderer C batch.
struct RendererCUniformBlock {
  Vector2 Pivot{0, 0};
  float GridSize[2] = {1, 1};
  float InverseGridSize[2] = {1, 1};
  uint32_t Flags = 0;
  int32_t OptionalBindingMask = 0;
  int32_t SlotOffsets[16] = {};
  Vector3 LocalAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float FadeFactor = 0.0f;
  float FadeOffset = 0.0f;
  Vector4 CustomVector{0, 0, 0, 0};
};

class EffectRendererC final : public EffectRenderer {
 public:
  static constexpr int32_t SlotCount = 17;
  static constexpr int32_t DynamicDataSize = 40;

  EffectRendererC(int32_t Argument, const EffectRendererSettingsC& Settings, EmitterRuntime& Runtime);

  // Null when Enabled is 0, or when the draw mode is not 1 and the current
  // buffer holds no instance.
  RendererDynamicData* CreateDynamicData(uint64_t Ignored, uint8_t Enabled, EmitterRuntime& Runtime) const;
  // One batch per set bit of Mask, in increasing order, handed to the
  // collector for that view.
  void GetDynamicMeshBatches(const DynArray<const SceneView*>& Views, const SceneViewFamily& Family,
                             VisibleViewMask Mask, RenderBatchCollector& Collector, EffectSceneProxy& Proxy);
  void BuildGeometryInstance(GeometryInstanceContext& Context, DynArray<GeometryInstanceRecord>& Out,
                             EffectSceneProxy& Proxy);
  int32_t GetIndicesPerParticle() const;
  int32_t GetDynamicDataSize() const override { return DynamicDataSize; }
  // The kind's forms of the base's per-frame operations.
  RendererDynamicData* GenerateFrameData(const EffectSceneProxy& Proxy, const RendererSettings& Settings,
                                         EmitterRuntime& Runtime) override;
  void GetViewBatches(const DynArray<const SceneView*>& Views, const SceneViewFamily& Family, VisibleViewMask Mask,
                      RenderBatchCollector& Collector, EffectSceneProxy& Proxy) override {
    GetDynamicMeshBatches(Views, Family, Mask, Collector, Proxy);
  }

  void FillViewDrawData(RendererFrameGpuData& Frame, const RendererDynamicData& Data,
                        const RendererVertexAllocation& Vertices, const SceneView& View,
                        EffectSceneProxy& Proxy) const;
  void BuildUniformBlock(RendererCUniformBlock& Out, const SceneView& View, const EffectSceneProxy& Proxy) const;
  void SetUpBatch(RenderBatch& Batch, const SceneView& View, const SceneViewFamily& Family,
                  const EffectSceneProxy& Proxy, const RendererDynamicData& Data, int32_t Slot,
                  const RendererVertexAllocation& Vertices, RendererFrameGpuData& Frame) const;

  // The frame's particle buffer when there is something to draw: dynamic
  // data with particles, the proxy's GPU parameters and batches enabled.
  ParticleDataBuffer* FindDrawnBuffer(const EffectSceneProxy& Proxy) const;
  // Draw mode 1: the byte offset of the buffer's entry in the draw-argument
  // table of the proxy's dispatcher (keyed by the buffer's count slot and
  // DrawKey); else, or without a dispatcher or room, -1.
  int32_t FindCountSlot(EffectSceneProxy& Proxy, const ParticleDataBuffer& Buffer) const;

  uint8_t ModeByteA = 0;  // the draw mode
  uint8_t ModeByteB = 0;
  Vector2 Pivot{0.5f, 0.5f};
  int32_t ModeByteC = 2;  // the sort mode
  Vector2 GridSize{1.0f, 1.0f};
  uint32_t RendererFlags = 4;
  float FadeNear = 0.0f;
  float FadeFar = 0.0f;
  RendererComputeProgram ComputeProgram;
  int32_t GridItemsPerCell = 0;
  int32_t OptionalBindingMask = 0;
  RendererCGeometry Geometry;
  const void* GeometryObject = &Geometry;
};

// A grid factor as an integer: truncated, NaN 0, clamped to int32.
int32_t GridFactorToInt(float Value);
// max(1, columns x rows) of a grid, in 64 bits.
int64_t GridCellCount(const Vector2& Grid);

// The processor-side particle sort under the name the first renderers use.
inline constexpr auto& SortParticleIndicesOnCpu = EffectRenderer::SortParticlesOnProcessor;

// The dispatcher's list of sort requests as the renderers hand requests to
// it: false without a sort service or when the service refuses; else a
// copy of Request (with the output the service named) is kept.
struct FilteredRecordList {
  static bool AddIfAccepted(GpuSimulationDispatcher& Dispatcher, ParticleSortRequest& Request) {
    return Dispatcher.AddSortRequestIfAccepted(Request);
  }
};
