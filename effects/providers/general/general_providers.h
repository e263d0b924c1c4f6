#pragma once
// The general provider classes (the curve providers are in
// effects/providers/functions, the skeletal mesh provider in
// effects/providers/mesh_sampling), their render proxies and the
// per-instance records the proxies keep.
//
// Construction sets each class's defaults and creates its render proxy (the
// grid collections replace the temporary proxy their base made, which was
// never handed to the render side and is deleted at once). Settings are
// copied and compared only between providers of exactly the same class
// (HaveSameClass); a derived class runs its base's copy or comparison first.
// Proxies and their maps are touched only on the render side, reached
// through the render commands of general_render_commands.h.
#include <cstdint>
#include <type_traits>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_set.h"
#include "core/containers/string.h"
#include "core/math/math_types.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/gpu_read_write_buffer.h"
#include "effects/runtime/instance_record_map.h"
#include "effects/runtime/vm_variable.h"
#include "host/objects/objects.h"
#include "host/vm/vm.h"

class EffectComponent;
class EffectInstance;
class EmitterRuntime;
class GpuCommandList;
class RenderTargetTexture;
struct ReflectedEnum;

// The configured tolerances of the settings comparisons and the curl noise
// offset scale.
inline constexpr float GeneralCompareTolerance = 1.0e-4f;
inline constexpr float GeneralCellSizeTolerance = 1.0e-4f;
inline constexpr float CurlNoiseOffsetScale = 1.0f / 64.0f;
// The random offset of seed 0, before scaling.
inline constexpr float CurlNoiseSeedZeroOffset[3] = {7000.0f, 6616.0f, 52874.0f};

using StageSet = HashSet<int32_t>;

// Set A minus set B: the elements of A (in A's index order) that B does not
// hold.
StageSet StageSetDifference(const StageSet& A, const StageSet& B);
// An exact copy of Source's elements into the proxy form of the stage sets.
void CopyStagesIntoProxySet(const StageSet& Source, HashSet<uint64_t>& Out);

// ---------------------------------------------------------------------------
// Per-instance records.

struct Grid2DInstanceData {
  int32_t NumCellsX = 0;
  int32_t NumCellsY = 0;
  int32_t TilesX = 0;
  int32_t TilesY = 0;
  float CellSize[2] = {0.0f, 0.0f};
  float WorldSize[2] = {0.0f, 0.0f};
};

// The two-float value a default record's sizes start with.
inline constexpr float Grid2DDefaultSize[2] = {1.0f, 1.0f};

struct Grid2DInstanceRecord {
  Grid2DInstanceData Data;
  DynArray<GpuTextureRecord*> TextureRecords;  // owned
  GpuTextureRecord* GridTexture = nullptr;     // written by the grid's GPU code
  uint64_t Reserved = 0;

  Grid2DInstanceRecord() = default;
  Grid2DInstanceRecord(Grid2DInstanceRecord&& Other) noexcept;
  Grid2DInstanceRecord& operator=(Grid2DInstanceRecord&& Other) noexcept;
  ~Grid2DInstanceRecord() { FreeGpuTextureRecordArray(TextureRecords); }

  // Counts 0; both sizes Grid2DDefaultSize; no texture records.
  static Grid2DInstanceRecord ConstructDefault();
};

struct NeighbourGrid3DInstanceData {
  int32_t NumCellsX = 0;
  int32_t NumCellsY = 0;
  int32_t NumCellsZ = 0;
  int32_t Reserved[2] = {0, 0};
  int32_t MaxNeighboursPerCell = 0;
  float WorldSize[3] = {0.0f, 0.0f, 0.0f};
  GpuReadWriteBuffer NeighbourIndices;
  GpuReadWriteBuffer NeighbourCounts;

  NeighbourGrid3DInstanceData() = default;
  NeighbourGrid3DInstanceData(NeighbourGrid3DInstanceData&&) noexcept = default;
  NeighbourGrid3DInstanceData& operator=(NeighbourGrid3DInstanceData&& Other) noexcept;
  // Counts first, then indices (the release rule of the storage records).
  ~NeighbourGrid3DInstanceData() {
    NeighbourCounts.Destruct();
    NeighbourIndices.Destruct();
  }

  // Every field 0, both buffers empty.
  static NeighbourGrid3DInstanceData ConstructDefault() { return NeighbourGrid3DInstanceData(); }
};

struct AttributeReaderInstanceData {
  EffectInstance* Instance = nullptr;
  EmitterRuntime* SourceEmitter = nullptr;  // null when no emitter matched
};

struct AttributeReaderInstanceRecord {
  const void* SourceContext = nullptr;
  String SourceName;
  // The source data set the offset table was built from (rebuilt when it
  // changes) and whether the last dispatch found no source.
  const void* CachedDataSet = nullptr;
  DynArray<int32_t> AttributeIndexTable;
  int32_t IdComponentIndex = -1;
  uint8_t MissingSource = 0;
};

// What the attribute reader hands its proxy each tick: the source's context
// (first word) and its name.
struct AttributeReaderRenderData {
  const void* SourceContext = nullptr;
  String SourceName;
};

// The same as it travels in a tick record's per-instance bytes, which are
// freed without destructors: the name as an interned name.
struct AttributeReaderRenderPayload {
  const void* SourceContext = nullptr;
  InternedName SourceName;
};
static_assert(std::is_trivially_destructible_v<AttributeReaderRenderPayload>);

// ---------------------------------------------------------------------------
// Render proxies.

class DefaultProviderProxy : public ProviderRenderProxy {};
class DefaultGridProxy : public ProviderRenderProxy {};

class CurlNoiseProxy : public ProviderRenderProxy {
 public:
  Vector3 RandomOffset = {0.0f, 0.0f, 0.0f};
};

class Grid2DCollectionProxy : public ProviderRenderProxy {
 public:
  struct InitPayload;
  // Adds or replaces the instance's record with a default one set from the
  // payload, copies the payload's stage sets into the proxy and sets the
  // cell count to NumCellsX x NumCellsY.
  void InitRecord(uint64_t InstanceId, const Grid2DInstanceData& Data, const StageSet& OutputStages,
                  const StageSet& IterationStages);
  // Records, for an instance with a grid texture and a target with a
  // texture: the grid texture's transition for reading, the target's for
  // writing, the copy (the whole texture, or attribute's tile), and the
  // target's transition back for reading. Nothing otherwise.
  void CopyToRenderTarget(uint64_t InstanceId, const SharedResourceHandle& Target, GpuCommandList& Commands);
  void CopyAttributeToRenderTarget(uint64_t InstanceId, const SharedResourceHandle& Target, int32_t Attribute,
                                   GpuCommandList& Commands);
  // Before a stage: clears every texture of the instance's record (each
  // transitioned around its clear). No record: nothing.
  void ClearTextures(GpuCommandList& Commands, uint64_t InstanceId);
  // Before the instance's dispatches: makes sure the record has a texture
  // to write besides the one it reads (cells times tiles on each axis, one
  // float per texel). A size past the device's limit leaves the record
  // without one; the dispatch then binds the fallbacks.
  void PrepareInstance(GpuCommandList& Commands, uint64_t InstanceId);
  // After the dispatches: the written texture becomes the one read.
  void SwapTextures(uint64_t InstanceId);

  // The GPU simulation's hooks around an emitter's stages: a reset tick
  // clears the instance's textures; a stage that writes the grid gets its
  // texture to write before it runs, and reads what it wrote from then on.
  void PrepareDispatch(GpuCommandList& Commands, const ProviderDispatchContext& Context) override;
  void BeforeStage(GpuCommandList& Commands, const ProviderDispatchContext& Context) override;
  void AfterStage(GpuCommandList& Commands, const ProviderDispatchContext& Context) override;

  InstanceRecordMap<Grid2DInstanceRecord> Records;
};

class NeighbourGrid3DProxy : public ProviderRenderProxy {
 public:
  // Adds the instance's record (replacing and releasing an existing one),
  // copies the stage sets, sets the cell count to X x Y x Z and creates the
  // counts buffer (X·Y·Z int32) and the indices buffer (MaxNeighboursPerCell
  // ·X·Y·Z int32), format 29, usage 1.
  void InitRecord(uint64_t InstanceId, const NeighbourGrid3DInstanceData& Settings, const StageSet& OutputStages,
                  const StageSet& IterationStages);

  InstanceRecordMap<NeighbourGrid3DInstanceData> Records;
};

class AttributeReaderProxy : public ProviderRenderProxy {
 public:
  // The per-tick intake: an instance with a record takes the data's context
  // and a copy of its name; null data clears both. No record: nothing.
  void TakeInstanceData(const AttributeReaderRenderData* Data, uint64_t InstanceId);
  // The tick record's part: an AttributeReaderRenderPayload.
  void TakePerInstanceData(void* Data, const uint64_t* OwnerKey) override;

  InstanceRecordMap<AttributeReaderInstanceRecord> Records;
};

// ---------------------------------------------------------------------------
// Provider classes.

// The camera's per-instance data: the chosen viewer's camera, copied each
// frame before the scripts run (camera_provider.h).
struct CameraInstanceData {
  Vector3 CameraPosition{0.0f, 0.0f, 0.0f};
  Vector3 CameraRotation{0.0f, 0.0f, 0.0f};  // pitch, yaw, roll
  float CameraScalar = 0.0f;
};

class CameraProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(CameraProvider, FunctionProvider)

 public:
  bool CanExecuteOnTarget(uint8_t Target) const override { return ServesBothSimulationTargets(Target); }
  void PostInitialize() override;
  CameraProvider();
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;
  // camera_provider.cpp: the table, binder, texts and per-frame copy.
  int32_t PerInstanceDataSize() const override { return int32_t(sizeof(CameraInstanceData)); }
  bool InitPerInstanceData(void* Data, EffectInstance* Instance) override;
  // The per-frame copy (TickInstanceData); never asks for a reset.
  bool PreSimulateInstance(void* Data, EffectInstance* Instance, float DeltaTime) override;
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  // The GPU parameter object (general_dispatch.cpp): made, bound, and set
  // at each dispatch.
  LaidOutObject* CreateGpuParameterObject() const override;
  void BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                              const ShaderParameterMap& Map) const override;
  void SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                             const ProviderDispatchContext& Context) const override;

  int32_t ViewerIndex = 0;
};

class CurlNoiseProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(CurlNoiseProvider, FunctionProvider)

 public:
  bool CanExecuteOnTarget(uint8_t Target) const override { return ServesBothSimulationTargets(Target); }
  void PostInitialize() override;
  CurlNoiseProvider();
  // Seed and RandomOffset, then the destination pushes its offset to its
  // proxy.
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  // Equal seeds (the derived offset is not compared).
  bool HasEqualSettings(const FunctionProvider* Other) const override;
  // Hands RandomOffset to the proxy (SetNoiseOffsetCommand).
  void PushRandomOffset();
  // curl_noise.cpp: the table, binder (any request), texts, and the
  // after-load step that derives RandomOffset from Seed and pushes it.
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  void AfterLoad() override;
  // The GPU parameter object (general_dispatch.cpp): made, bound, and set
  // at each dispatch.
  LaidOutObject* CreateGpuParameterObject() const override;
  void BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                              const ShaderParameterMap& Map) const override;
  void SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                             const ProviderDispatchContext& Context) const override;

  int32_t Seed = 0;
  Vector3 RandomOffset = {0.0f, 0.0f, 0.0f};
};

class ParticleExportProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(ParticleExportProvider, FunctionProvider)

 public:
  bool CanExecuteOnTarget(uint8_t Target) const override { return ServesBothSimulationTargets(Target); }
  void PostInitialize() override;
  ParticleExportProvider();
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  // Equal parameter name, type object and kind (not the value bytes).
  bool HasEqualSettings(const FunctionProvider* Other) const override;
  // The export function, the instance's queue and its delivery
  // (particle_export.cpp).
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData,
                            VmBoundFunction& Out) override;
  int32_t PerInstanceDataSize() const override;
  bool InitPerInstanceData(void* Data, EffectInstance* Instance) override;
  void DestroyPerInstanceData(void* Data, EffectInstance* Instance) override;
  // Each tick: the handler is looked up again before the scripts run, and
  // the queued records are delivered after them.
  bool PreSimulateInstance(void* Data, EffectInstance* Instance, float DeltaTime) override;
  bool PostSimulateInstance(void* Data, EffectInstance* Instance, float DeltaTime) override;
  // The handler that HandlerParameter names in the instance's parameters
  // (invalid when it names none); false, or true without data.
  bool ResolveHandler(void* Data, EffectInstance* Instance);
  // Hands the queued records to the handler in one main-thread task, or
  // drops them when the handler cannot take them; false.
  bool DeliverRecords(void* Data, EffectInstance* Instance);
  // What the bound call runs: queues one record per exporting instance.
  virtual void ExportParticle(VmContext& Context);

  VmVariable HandlerParameter;  // an object-typed parameter, unbound until named
};

class CollisionQueryProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(CollisionQueryProvider, FunctionProvider)

 public:
  bool CanExecuteOnTarget(uint8_t Target) const override { return ServesBothSimulationTargets(Target); }
  CollisionQueryProvider();
  // collision_query.cpp: per-instance data (TraceQueryInstanceData), the
  // hooks around the scripts, the table, binder, texts and the type
  // registration of the class default object.
  int32_t PerInstanceDataSize() const override;
  bool InitPerInstanceData(void* Data, EffectInstance* Instance) override;
  void DestroyPerInstanceData(void* Data, EffectInstance* Instance) override;
  // CollectResults before the scripts, IssueQueries after them.
  bool PreSimulateInstance(void* Data, EffectInstance* Instance, float DeltaTime) override;
  bool PostSimulateInstance(void* Data, EffectInstance* Instance, float DeltaTime) override;
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  // The GPU parameter object (general_dispatch.cpp): made, bound, and set
  // at each dispatch.
  LaidOutObject* CreateGpuParameterObject() const override;
  void BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                              const ShaderParameterMap& Map) const override;
  void SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                             const ProviderDispatchContext& Context) const override;
  void PostInitialize() override;
  void RegisterTypes() const;

  // The host's trace-channel enumeration (GetTraceChannelEnum), the type of
  // the channel pins.
  const ReflectedEnum* ChannelType = nullptr;
};

class GpuViewQueryProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(GpuViewQueryProvider, FunctionProvider)

 public:
  bool CanExecuteOnTarget(uint8_t Target) const override { return ServesBothSimulationTargets(Target); }
  void PostInitialize() override;
  GpuViewQueryProvider();
  // view_query_counter.cpp.
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  // The GPU parameter object (general_dispatch.cpp): made, bound, and set
  // at each dispatch.
  LaidOutObject* CreateGpuParameterObject() const override;
  void BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                              const ShaderParameterMap& Map) const override;
  void SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                             const ProviderDispatchContext& Context) const override;
};

class CounterProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(CounterProvider, FunctionProvider)

 public:
  bool CanExecuteOnTarget(uint8_t Target) const override { return ServesBothSimulationTargets(Target); }
  void PostInitialize() override;
  CounterProvider() = default;
  // view_query_counter.cpp: the counter (an int32 starting at 0), the table
  // and the binder.
  int32_t PerInstanceDataSize() const override { return int32_t(sizeof(int32_t)); }
  bool InitPerInstanceData(void* Data, EffectInstance* Instance) override;
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
};

// The counter function: operands the instance-data operand (the instance's
// int32 counter) and one output; each instance gets old + 1 from an atomic
// fetch-and-add, so concurrent runs over one instance hand out distinct
// values. A handle that selects no data writes 0.
void IncrementCounterBody(CounterProvider* Provider, VmContext& Context);

// Feeds the 40-digit text of the digest the host keeps for SourceName
// (80 bytes of UTF-16, no terminator) into Builder.
void AppendSourceDigestText(HashBuilder& Builder, const char16_t* SourceName);

class AttributeReaderProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(AttributeReaderProvider, FunctionProvider)

 public:
  bool CanExecuteOnTarget(uint8_t Target) const override { return ServesBothSimulationTargets(Target); }
  void PostInitialize() override;
  AttributeReaderProvider();
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;
  // The base's hash, then the digest text of the reader's GPU source.
  bool AppendCompileHash(HashBuilder& Builder) const override;
  static constexpr const char16_t* GpuSourceName = u"/Effects/Providers/AttributeReader.program";
  // attribute_reader.cpp: the source lookup, the binder, the source report.
  int32_t PerInstanceDataSize() const override { return int32_t(sizeof(AttributeReaderInstanceData)); }
  bool InitPerInstanceData(void* Data, EffectInstance* Instance) override;
  // Sends the removal of the instance's render-side record.
  void DestroyPerInstanceData(void* Data, EffectInstance* Instance) override;
  // WriteRenderRecord: each tick's render record of an instance (an
  // AttributeReaderRenderPayload): its source emitter's GPU context and
  // asset name, empty without data or source.
  int32_t GpuInstanceDataSize() const override { return int32_t(sizeof(AttributeReaderRenderPayload)); }
  void WriteGpuInstanceData(void* Destination, void* Data, uint64_t InstanceId) override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  // AppendSourceEmitter: the source emitter, when the data has one.
  void AppendEmitterDependencies(const void* Data, EffectInstance* Instance,
                                 DynArray<EmitterRuntime*>& Dependencies) const override;
  // The compute-program side (attribute_reader_gpu.cpp), with the parameter
  // object made, bound per call site and set at each dispatch.
  LaidOutObject* CreateGpuParameterObject() const override;
  void BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                              const ShaderParameterMap& Map) const override;
  void SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                             const ProviderDispatchContext& Context) const override;
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;

  String SourceEmitterName;
};

class FunctionProviderWithSet : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(FunctionProviderWithSet, FunctionProvider)

 public:
  bool CanExecuteOnTarget(uint8_t Target) const override { return ServesBothSimulationTargets(Target); }
  void PostInitialize() override;
  FunctionProviderWithSet() = default;
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  // The stage check: this provider's output stages minus the other's, then
  // its iteration stages minus the other's, both empty. Stages only the
  // other provider lists do not make the two differ.
  bool HasEqualSettings(const FunctionProvider* Other) const override;

  StageSet OutputStages;
  StageSet IterationStages;
};

class Grid2DProviderBase : public FunctionProviderWithSet {
  DECLARE_REFLECTED_CLASS(Grid2DProviderBase, FunctionProviderWithSet)

 public:
  Grid2DProviderBase();
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  // SetGridFromMaxAxis is not compared.
  bool HasEqualSettings(const FunctionProvider* Other) const override;
  // The function table, binder and texts (grid_providers.cpp).
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData,
                            VmBoundFunction& Out) override;
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;

  int32_t NumCellsX = 3;
  int32_t NumCellsY = 3;
  int32_t NumCellsMaxAxis = 3;
  int32_t NumAttributes = 1;
  bool SetGridFromMaxAxis = false;
  Vector2 WorldSize = {100.0f, 100.0f};
};

class Grid2DCollectionProvider : public Grid2DProviderBase {
  DECLARE_REFLECTED_CLASS(Grid2DCollectionProvider, Grid2DProviderBase)

 public:
  Grid2DCollectionProvider();
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData,
                            VmBoundFunction& Out) override;
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  LaidOutObject* CreateGpuParameterObject() const override;
  void BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                              const ShaderParameterMap& Map) const override;
  void SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                             const ProviderDispatchContext& Context) const override;
  void UnsetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                               const ProviderDispatchContext& Context) const override;
  // Per-instance set-up and tear-down and the script-callable copies into a
  // render target (grid_instance_setup.cpp).
  int32_t PerInstanceDataSize() const override { return int32_t(sizeof(Grid2DInstanceData)); }
  bool InitPerInstanceData(void* Data, EffectInstance* Instance) override;
  void DestroyPerInstanceData(void* Data, EffectInstance* Instance) override;
  bool CopyToRenderTarget(EffectComponent* Component, RenderTargetTexture* Target, int32_t& OutTilesX,
                          int32_t& OutTilesY);
  bool CopyAttributeToRenderTarget(EffectComponent* Component, RenderTargetTexture* Target, int32_t AttributeIndex);
  // The texture's size in texels for the instance (cells times tiles per
  // axis), or -1, -1 without its data.
  void GetTextureSize(const EffectInstance* Instance, int32_t& OutX, int32_t& OutY) const;

  // Game side: the instances' data (owned by the effect instances). Never
  // copied or compared.
  InstanceRecordMap<Grid2DInstanceData*> InstanceDataMap;
};

// The grid collection's two size reads: operands the instance-data operand
// and outputs x and y; CellSize (or WorldSize) of the instance's data to
// every instance.
void Grid2DCellSizeBody(Grid2DCollectionProvider& Provider, VmContext& Context);
void Grid2DWorldSizeBody(Grid2DCollectionProvider& Provider, VmContext& Context);

class Grid3DProviderBase : public FunctionProviderWithSet {
  DECLARE_REFLECTED_CLASS(Grid3DProviderBase, FunctionProviderWithSet)

 public:
  Grid3DProviderBase();
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  // SetGridFromCellSize is not compared.
  bool HasEqualSettings(const FunctionProvider* Other) const override;
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData,
                            VmBoundFunction& Out) override;
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;

  int32_t NumCellsX = 3;
  int32_t NumCellsY = 3;
  int32_t NumCellsZ = 3;
  float CellSize = 1.0f;
  bool SetGridFromCellSize = false;
  Vector3 WorldSize = {100.0f, 100.0f, 100.0f};
};

class NeighbourGrid3DProvider : public Grid3DProviderBase {
  DECLARE_REFLECTED_CLASS(NeighbourGrid3DProvider, Grid3DProviderBase)

 public:
  NeighbourGrid3DProvider();
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData,
                            VmBoundFunction& Out) override;
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  LaidOutObject* CreateGpuParameterObject() const override;
  void BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                              const ShaderParameterMap& Map) const override;
  void SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                             const ProviderDispatchContext& Context) const override;
  void UnsetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                               const ProviderDispatchContext& Context) const override;
  int32_t PerInstanceDataSize() const override { return int32_t(sizeof(NeighbourGrid3DInstanceData)); }
  bool InitPerInstanceData(void* Data, EffectInstance* Instance) override;
  void DestroyPerInstanceData(void* Data, EffectInstance* Instance) override;

  int32_t MaxNeighboursPerCell = 8;
};

// ---------------------------------------------------------------------------
// Type registration, run by each class's default object when it is
// post-initialised (provider_hooks.cpp): the class as an object type (kind
// 1), and for some classes a 16-byte value structure (kind 2), each added
// at most once to the registered and group-A type lists, and to the native
// list when it is a known VM type. Other objects register nothing.
struct ProviderTypes {
  static void RegisterClass(const ReflectedObject& Object);
  static void RegisterClassAndStruct16(const ReflectedObject& Object);
};

