#pragma once
// The spatial query provider: at a configurable rate it filters the items of
// one kind that its sources report, sorts them, thins them on a uniform grid,
// caps their number and expands every item into entries with randomised
// counts, positions and velocities. Scripts read the entries by id.
//
// An entry at position e of the current update has the id EntryIdBase + 1 + e.
// The per-instance state keeps the entries of the tick that made the update
// only: every tick empties it first.
//
// Random numbers are RunTimeRandom() * SpatialRandomFactor, each draw a new
// one, on the ticking thread's generator (seed it to repeat an update).
#include <cstdint>
#include <utility>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_set.h"
#include "core/math/math_types.h"
#include "effects/providers/spatial_query/spatial_query_items.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/gpu_read_write_buffer.h"
#include "effects/runtime/instance_record_map.h"
#include "host/objects/field_declarations.h"

// A setting range; a bound counts as set when it is above zero (the speed
// clamp: when it is zero or above).
struct SpatialRange {
  REFLECTED_STRUCT_BODY(SpatialRange)
  float Min = -1.0f;
  float Max = -1.0f;
  bool operator==(const SpatialRange&) const = default;
};

inline constexpr int32_t SpatialEntryArrayCount = 25;

// The 25 entry attributes of one effect instance, one element per entry
// (arrays 21 to 24 only for box items), in this order.
struct SpatialEntryArrays {
  DynArray<Vector3> EntryPositions;       // 0
  DynArray<Vector3> EntryVelocities;      // 1
  DynArray<float> ItemValuesA;            // 2
  DynArray<float> ItemValuesB;            // 3
  DynArray<float> ItemValuesC;            // 4
  DynArray<int32_t> SourceIndices;        // 5
  DynArray<float> EntryScalarsA;          // 6
  DynArray<float> EntryScalarsB;          // 7
  DynArray<float> EntryScalarsC;          // 8
  DynArray<int32_t> ItemValuesD;          // 9
  DynArray<SpatialWord4> EntryColors;     // 10
  DynArray<Vector3> ItemVectors0;         // 11
  DynArray<Vector3> ItemVectors1;         // 12
  DynArray<Vector3> ItemVectors2;         // 13
  DynArray<Vector3> ItemVectors3;         // 14
  DynArray<Vector3> ItemVectors4;         // 15
  DynArray<Vector3> ItemVectors5;         // 16
  DynArray<Vector3> ItemVectors6;         // 17
  DynArray<float> ItemScalarsA;           // 18
  DynArray<float> ItemScalarsB;           // 19
  DynArray<float> ItemTimes;              // 20
  DynArray<Vector3> ItemVectors7;         // 21
  DynArray<SpatialWord4> ItemVectors4D;   // 22
  DynArray<Vector3> ItemVectors8;         // 23
  DynArray<Vector3> ItemExtents;          // 24

  // Visit(index, array) for the 25 arrays in order.
  template <typename Visitor>
  void ForEachArray(Visitor&& Visit) {
    Visit(0, EntryPositions), Visit(1, EntryVelocities), Visit(2, ItemValuesA), Visit(3, ItemValuesB);
    Visit(4, ItemValuesC), Visit(5, SourceIndices), Visit(6, EntryScalarsA), Visit(7, EntryScalarsB);
    Visit(8, EntryScalarsC), Visit(9, ItemValuesD), Visit(10, EntryColors), Visit(11, ItemVectors0);
    Visit(12, ItemVectors1), Visit(13, ItemVectors2), Visit(14, ItemVectors3), Visit(15, ItemVectors4);
    Visit(16, ItemVectors5), Visit(17, ItemVectors6), Visit(18, ItemScalarsA), Visit(19, ItemScalarsB);
    Visit(20, ItemTimes), Visit(21, ItemVectors7), Visit(22, ItemVectors4D), Visit(23, ItemVectors8);
    Visit(24, ItemExtents);
  }
  // The same over the arrays as read-only.
  template <typename Visitor>
  void ForEachArray(Visitor&& Visit) const {
    const_cast<SpatialEntryArrays*>(this)->ForEachArray(
        [&](int32_t Index, const auto& Array) { Visit(Index, Array); });
  }
  // Counts to 0, storage kept.
  void Reset() {
    ForEachArray([](int32_t, auto& Array) { Array.Reset(); });
  }
};

// The per-instance state the host allocates for the provider.
struct SpatialQueryInstanceState : SpatialEntryArrays {};

// The render side: the values the provider pushes and one record per
// effect instance with the entry arrays of its last hand-over.
// Its 25 GPU buffers are filled at dispatch and only grow; moving a record
// moves its arrays and shares its buffers (each handle adds a reference).
struct SpatialQueryRenderInstanceState : SpatialEntryArrays {
  GpuReadBuffer Buffers[SpatialEntryArrayCount];
  float SourceTime = 0.0f;
  int32_t EntryIdBase = -1;

  SpatialQueryRenderInstanceState() = default;
  SpatialQueryRenderInstanceState(SpatialQueryRenderInstanceState&& Other) noexcept
      : SpatialEntryArrays(std::move(Other)) {
    TakeValues(Other);
  }
  SpatialQueryRenderInstanceState& operator=(SpatialQueryRenderInstanceState&& Other) noexcept {
    if (this != &Other) {
      SpatialEntryArrays::operator=(std::move(Other));
      TakeValues(Other);
    }
    return *this;
  }

 private:
  void TakeValues(const SpatialQueryRenderInstanceState& Other) {
    for (int32_t k = 0; k < SpatialEntryArrayCount; ++k) {
      Buffers[k].Buffer = Other.Buffers[k].Buffer;
      Buffers[k].ShaderView = Other.Buffers[k].ShaderView;
      Buffers[k].ByteSize = Other.Buffers[k].ByteSize;
    }
    SourceTime = Other.SourceTime;
    EntryIdBase = Other.EntryIdBase;
  }
};

struct SpatialQueryRenderPayload;

class SpatialQueryRenderProxy : public ProviderRenderProxy {
 public:
  float SourceTime = 0.0f;
  int32_t EntryIdBase = -1;
  InstanceRecordMap<SpatialQueryRenderInstanceState> States;
  // Data is a SpatialQueryRenderPayload for instance *OwnerKey.
  void TakePerInstanceData(void* Data, const uint64_t* OwnerKey) override;
  // Adopts the payload's arrays into the instance's record (reset first) with
  // its two values; without a record the arrays are freed. The payload is
  // consumed either way.
  void TakeInstancePayload(SpatialQueryRenderPayload& Payload, uint64_t InstanceId);
  // The stage questions: whether the stage is in the output-stage set (the
  // first) or the iteration-stage set (the second). The provider never adds
  // to them, so both answer false for its proxy.
  bool IsListedForStage(int32_t Stage) const override;
  bool IsIterationSourceForStage(int32_t Stage) const override;
};

struct SpatialSourceEntry {
  void* Owner = nullptr;
  SpatialItemSource* Source = nullptr;
};

class SpatialQueryProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(SpatialQueryProvider, FunctionProvider)

 public:
  SpatialQueryProvider();

  // ---- Settings: reflected fields under these names, so the host's object
  // system edits, copies and stores them.
  HashSet<ReflectedObject*> SourceObjects;
  uint8_t ItemMode = 0;  // 0 pair, 1 box, 2 point items; others: none
  int32_t UpdateRate = 10;
  int32_t MaxItems = 50;
  bool Enabled = true;
  float EntriesPerItemMin = 1.0f;
  float EntriesPerItemMax = 1.0f;
  float EntryChance = 1.0f;
  SpatialRange Vector1LengthRange;
  SpatialRange ItemSpeedRange;
  SpatialRange ScalarARange;
  SpatialRange ValueARange;
  SpatialRange ValueBRange;
  SpatialRange ValueCRange;
  SpatialRange SourceTimeRange;
  int32_t RequiredTag = -1;
  uint8_t LocationFilterMode = 0;
  uint8_t LocationTestX = 0;
  SpatialRange LocationRangeX{0.0f, 0.0f};
  uint8_t LocationTestY = 0;
  SpatialRange LocationRangeY{0.0f, 0.0f};
  uint8_t LocationTestZ = 0;
  SpatialRange LocationRangeZ{0.0f, 0.0f};
  uint8_t SortMode = 0;  // 0 keep, 1 random, 2 descending, 3 ascending
  bool ExtraFlagA = false;
  bool UseGrid = false;
  Vector3 GridMin{-100.0f, -100.0f, -100.0f};
  Vector3 GridMax{100.0f, 100.0f, 100.0f};
  Vector3 CellSize{10.0f, 10.0f, 10.0f};
  int32_t MaxItemsPerCell = 1;
  bool FilterByIdentifier = false;
  HashSet<ReflectedObject*> IdentifierObjects;
  bool ExtraFlagB = true;
  bool ExtraFlagC = false;
  SpatialRange PositionOffsetRange{0.0f, 0.0f};
  float VelocityInheritance = 1.0f;
  uint8_t RandomVelocityMode = 0;  // 0 direction, 1 direction and factor, 2 cone (pair items)
  SpatialRange RandomSpeedRange{1.0f, 2.0f};
  float ConeAngle = 30.0f;
  Vector3 VelocityOffsetMin{};
  Vector3 VelocityOffsetMax{};
  SpatialRange FinalSpeedRange;
  float MaxLatency = 1.0f;
  bool ExtraFlagD = false;

  // ---- Run-time fields.
  int32_t EntryIdBase = -1;
  float LastUpdateTime = -1.0f;
  DynArray<Vector3> DebugColors;
  float SourceTime = 0.0f;
  float SpareTime = -1.0f;
  bool UpdatedThisTick = true;
  DynArray<SpatialSourceEntry> Sources;
  DynArray<PairItem> PairItems;
  DynArray<BoxItem> BoxItems;
  DynArray<PointItem> PointItems;

  // ---- Life cycle.
  void PostInitialize() override;
  void AfterLoad() override;
  // EntryIdBase -1, LastUpdateTime and SpareTime -1.
  void ResetRunTimeValues();
  // Hands SourceTime and EntryIdBase to the render proxy (now, or queued).
  void PushRenderValues();
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;

  // Binds one of the twenty functions by name and exact pin counts.
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData,
                            VmBoundFunction& Out) override;

  // Compute-program text: the common declarations (once per provider
  // symbol) and one function's definition (false, nothing appended, for a
  // name outside the twenty).
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  // The GPU parameter object (CreateGpuParameters): a zero-filled
  // SpatialQueryGpuParameters carried as a ProviderGpuParameterObject, then
  // bound by the instance's symbol (spatial_query_gpu.cpp). An object of
  // another type is left untouched.
  LaidOutObject* CreateGpuParameterObject() const override;
  void BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                              const ShaderParameterMap& Map) const override;
  // SpatialQueryGpuParameters::Set over the object's record.
  void SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                             const ProviderDispatchContext& Context) const override;

  // ---- Per instance.
  int32_t PerInstanceDataSize() const override { return int32_t(sizeof(SpatialQueryInstanceState)); }
  bool InitPerInstanceData(void* Data, EffectInstance* Instance) override;
  void DestroyPerInstanceData(void* Data, EffectInstance* Instance) override;
  bool PreSimulateInstance(void* Data, EffectInstance* Instance, float DeltaTime) override;
  // The per-tick hand-over: a SpatialQueryRenderPayload built from Data.
  int32_t GpuInstanceDataSize() const override;
  void WriteGpuInstanceData(void* Destination, void* Data, uint64_t InstanceId) override;
  // Zero-fills Out, writes SourceTime and EntryIdBase and a heap copy of
  // every non-empty array of State (an empty one stays a null slot).
  void BuildRenderPayload(SpatialQueryRenderPayload& Out, const SpatialQueryInstanceState& State,
                          uint64_t InstanceId) const;
  // Passes Data and OwnerKey on to the render proxy's hand-over operation
  // (TakePerInstanceData); false, with nothing done, without a proxy.
  bool ForwardToRenderProxy(void* Data, const uint64_t* OwnerKey) const;
  // Sets up the state and the render-side record of instance InstanceId.
  void InitInstanceData(SpatialQueryInstanceState& State, uint64_t InstanceId);
  void DestroyInstanceData(SpatialQueryInstanceState& State, uint64_t InstanceId);
  // One tick of one instance; false (no reset wanted).
  bool TickInstanceData(SpatialQueryInstanceState& State);
  // Rebuilds Sources from SourceObjects (objects without a source skipped).
  void RebuildSources();
  // Empties the three item lists and lets every entry of Sources, in order,
  // append its current items: what an update then filters and expands.
  void GatherSourceItems();

  // ---- Updates (one pass per source of the update's kind).
  bool RunPairUpdate(SpatialQueryInstanceState& State);
  bool RunBoxUpdate(SpatialQueryInstanceState& State);
  bool RunPointUpdate(SpatialQueryInstanceState& State);

  // ---- Filters (in place).
  void FilterPairItems(DynArray<PairItem>& Items) const;
  void FilterBoxItems(DynArray<BoxItem>& Items) const;
  void FilterPointItems(DynArray<PointItem>& Items) const;
  bool IsIdentifierListed(uint64_t Identifier) const;

  // ---- Thinning and cap (Out is empty on entry). The grid box settings
  // are widened to whole cells and stored back.
  void ThinBoxItems(const DynArray<BoxItem>& Items, DynArray<BoxItem>& Out);
  void ThinPairItems(const DynArray<PairItem>& Items, DynArray<PairItem>& Out);

  // ---- Entries of one item; the number appended.
  int32_t GeneratePairEntries(const SpatialSourceEntry& Source, const PairItem& Item, SpatialQueryInstanceState& State,
                              float GenerationTime, int32_t SourcePosition) const;
  int32_t GenerateBoxEntries(const SpatialSourceEntry& Source, const BoxItem& Item, SpatialQueryInstanceState& State,
                             float GenerationTime, int32_t SourcePosition) const;
  int32_t GeneratePointEntries(const SpatialSourceEntry& Source, const PointItem& Item,
                               SpatialQueryInstanceState& State, float GenerationTime, int32_t SourcePosition) const;

  SpatialQueryRenderProxy* GetSpatialProxy() const { return static_cast<SpatialQueryRenderProxy*>(RenderProxy); }

 private:
  template <typename Item>
  void FilterItems(DynArray<Item>& Items) const;
  template <typename Item>
  void ThinItems(const DynArray<Item>& Items, DynArray<Item>& Out);
  template <typename Item>
  void RunUpdate(SpatialQueryInstanceState& State, DynArray<Item>& Items);
  template <typename Item>
  int32_t GenerateEntries(const SpatialSourceEntry& Source, const Item& Item_, SpatialQueryInstanceState& State,
                          float GenerationTime, int32_t SourcePosition) const;
};

// The count cap: K < n replaces the list by K evenly spaced items (K > 0).
template <typename Item>
void CapItemCount(DynArray<Item>& Items, int32_t Cap);

// One draw: rand() times the configured factor.
float SpatialRandom();

// The item sorts: one introsort instance per record (32-entry stack,
// selection below 9 records, heap-sort fallback).
using SpatialBoxLess = bool (*)(const BoxItem&, const BoxItem&);
using SpatialPairLess = bool (*)(const PairItem&, const PairItem&);
using SpatialPointLess = bool (*)(const PointItem&, const PointItem&);
void IntroSortBoxItems(BoxItem* First, int32_t Count, SpatialBoxLess Less);
void IntroSortPairItems(PairItem* First, int32_t Count, SpatialPairLess Less);
void IntroSortPointItems(PointItem* First, int32_t Count, SpatialPointLess Less);
void HeapSortBoxItems(BoxItem* First, int32_t Count, SpatialBoxLess Less);
void HeapSortPairItems(PairItem* First, int32_t Count, SpatialPairLess Less);
void HeapSortPointItems(PointItem* First, int32_t Count, SpatialPointLess Less);

// The comparisons SortMode selects. The random one draws once per call and
// answers true below the configured threshold, whatever the records.
float SpatialRandomCompareThresholdValue();
template <typename Item>
bool CompareItemsRandomly(const Item&, const Item&) {
  return SpatialRandom() < SpatialRandomCompareThresholdValue();
}
// Box and point items by ScalarA.
template <typename Item>
bool CompareScalarADescending(const Item& A, const Item& B) {
  return !(B.ScalarA >= A.ScalarA);
}
template <typename Item>
bool CompareScalarAAscending(const Item& A, const Item& B) {
  return !(A.ScalarA >= B.ScalarA);
}
bool ComparePairKeyDescending(const PairItem& A, const PairItem& B);
bool ComparePairKeyAscending(const PairItem& A, const PairItem& B);
