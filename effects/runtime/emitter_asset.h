#pragma once
// The asset of one emitter of an effect: where its scripts run, its scripts
// with the event data sets they write, its event handlers and renderers,
// its GPU stage settings and bounds, and the allocation statistics that all
// runtimes of the asset share.
#include <atomic>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"
#include "core/math/math_types.h"
#include "effects/runtime/effect_cull_settings.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/quality_level_mask.h"
#include "effects/runtime/variable_triple.h"
#include "host/io/format_version.h"
#include "host/objects/objects.h"
#include "host/render/render_frame.h"
#include "platform/critical_section.h"

class Archive;

class ArchiveSlot;

class BoundsCalculator;
class EffectRenderer;
class EmitterRuntime;
class EffectScript;

inline constexpr uint8_t SimulationTargetCpu = 0;
inline constexpr uint8_t SimulationTargetGpu = 1;

// The layout of one event data set that a script writes.
struct EventSetDescriptor {
  uint64_t EventSetId = 0;
  NamedArraySetRecord Layout;
};

struct EmitterScriptRecord {
  EffectScript* Script = nullptr;
  DynArray<EventSetDescriptor> EventSets;
};

struct EmitterEventHandlerEntry {
  EffectScript* Script = nullptr;
  uint8_t ExecutionMode = 0;  // 0: over every particle, once per event; else over the spawned ones
  uint32_t SpawnNumber = 0;   // per event (the upper bound when random)
  int32_t MaxEventsPerFrame = 0;  // 0: all
  Guid SourceEmitterId;       // zero: this emitter's own events
  uint64_t EventSetId = 0;
  uint8_t RandomSpawnNumber = 0;
  uint32_t MinSpawnNumber = 0;
};

struct GpuStageObject {
  EffectScript* Script = nullptr;
};

// The asset-side description of one renderer of an emitter: what the
// emitter asks to create its render-side renderer, and the attribute
// bindings the renderer reads. The base answers neutrally (no renderer, no
// materials, draw key 0, enabled, every target); RendererSettingsA and
// RendererSettingsD (renderer_settings.h) add their bindings.
class RendererSettings : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(RendererSettings, DataObjectBase)

 public:
  // A new renderer for the emitter runtime, or null (the renderers of each
  // kind are made by their own settings classes).
  virtual EffectRenderer* CreateRenderer(int32_t /*FeatureLevel*/, EmitterRuntime* /*Runtime*/) const {
    return nullptr;
  }
  // Appends the materials the renderer draws with.
  virtual void CollectMaterials(const EmitterRuntime* /*Runtime*/, DynArray<ReflectedObject*>& /*Out*/) const {}
  virtual int32_t GetDrawKey() const { return 0; }
  virtual bool IsEnabled() const { return Enabled != 0; }
  virtual bool AcceptsTarget(uint8_t /*Target*/) const { return true; }
  // A new calculator owned by the caller, or null.
  virtual BoundsCalculator* CreateBoundsCalculator() const { return nullptr; }

  RendererSettings() = default;
  // A copy keeps its own BindingList: the list points into the object's own
  // bindings, never into another object's.
  RendererSettings& operator=(const RendererSettings& Other) {
    SortOrder = Other.SortOrder;
    SettingsFlagA = Other.SettingsFlagA;
    UseProxyUniformBlock = Other.UseProxyUniformBlock;
    AttributeBindings = Other.AttributeBindings;
    Enabled = Other.Enabled;
    return *this;
  }

  int32_t SortOrder = 0;  // renderers draw in ascending order
  uint8_t SettingsFlagA = 1;
  uint8_t UseProxyUniformBlock = 1;
  // The object's own bindings that CountBoundComponents counts.
  DynArray<VariableTriple*> BindingList;
  // Further particle variables the renderer reads.
  DynArray<VmVariable> AttributeBindings;
  uint8_t Enabled = 1;

  // The number of distinct float or int components (the larger) that the
  // data-set variables of BindingList read from Set: each variable's
  // components counted once per first offset, its aligned size / 4;
  // variables Set lacks are skipped.
  static uint32_t CountBoundComponents(const RendererSettings& Settings, const ParticleDataSet& Set);
};
using EffectRendererSettings = RendererSettings;

// The key of a runtime's allocation sample: the runtime's address.
struct AllocationSampleKey {
  uint64_t Value = 0;
  friend bool operator==(const AllocationSampleKey&, const AllocationSampleKey&) = default;
};
inline uint32_t GetKeyHash(const AllocationSampleKey& Key) {
  return uint32_t(Key.Value >> 32) * 23u + uint32_t(Key.Value);
}

// One runtime's peak as the allocation estimate orders them.
struct PeakSampleEntry {
  AllocationSampleKey Key;
  int32_t Count = 0;
};
// Appends each distinct key of Samples in the map's order (a key already
// appended is skipped; what Out held stays in front); returns Out's count.
int32_t CollectPeakSampleKeys(const HashMap<AllocationSampleKey, int32_t>& Samples,
                              DynArray<AllocationSampleKey>& Out);
// Orders entries by count, largest first: the program's introsort (middle
// pivot, selection below nine entries, heap sort once trunc(2 ln n) levels
// are spent, 32 pending ranges), which needs no storage.
void SortPeakSamplesDescending(PeakSampleEntry* Entries, int32_t Count);

// A spawn-count scale that quality levels may set: bit 0 of UseFlags uses
// the scale, bit 0 of ActiveFlags makes the entry count.
struct QualityScaleOverride {
  QualityLevelMask Mask;
  uint32_t UseFlags = 0;
  float SpawnCountScale = 1.0f;
  uint32_t ActiveFlags = 0;
};

// Bits of EmitterAsset::AssetFlags.
inline constexpr uint32_t EmitterLegacySpawnScriptMarker = 1u << 0;
inline constexpr uint32_t EmitterLegacyQualityRange = 1u << 3;
inline constexpr uint32_t EmitterLegacyLevelScales = 1u << 4;
inline constexpr int32_t EmitterLegacyLevelCount = 5;
// The fixed bounds a new asset starts with: a box of this half-extent about
// the origin in x and y, and of DefaultFixedBoundsHalfHeight in z, valid, so
// that an emitter with no bounds of its own (a GPU emitter, or one with no
// particles) still reports a box.
inline constexpr float DefaultFixedBoundsMin = -100.0f;
inline constexpr float DefaultFixedBoundsMax = 100.0f;
inline constexpr float DefaultFixedBoundsHalfHeight = 100.0f;
// The name a new emitter asset gets.
inline constexpr const char16_t* DefaultEmitterName = u"Emitter";
// Data stored before this version kept a quality range and per-level scales.
inline constexpr int32_t EmitterQualityOverridesVersion = 56;
// Data stored above this version carries a legacy byte array.
inline constexpr int32_t EmitterLegacyBytesAboveVersion = 38;

class EmitterAsset : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EmitterAsset, ReflectedObject)

 public:
  EmitterAsset() = default;

  // Render-side data built from the asset may still be read by the frame
  // being drawn: collection begins a render fence, and the asset is
  // destroyed only once that fence has completed.
  void StartDestruction() override;
  bool IsReadyForFinalDestroy() const override;

  // A new asset makes its five scripts and takes the default name; every
  // asset then resolves its spawn-count scale.
  void PostInitialize() override;
  // Drops empty renderer and stage entries, converts a legacy quality range
  // and per-level scales, makes missing scripts, completes its scripts' loads
  // and resolves its spawn-count scale.
  void AfterLoad() override;
  void PostLoad() { AfterLoad(); }
  // The base fields, then (when saving, or when the stored version is above
  // 38) a legacy byte array that is dropped.
  void Serialize(Archive& Ar) override;
  // The structured form: the base fields through the slot's archive, no
  // legacy byte array; the module's format key is declared as well.
  void Serialize(ArchiveSlot Slot);
  // The resolved platform settings of the effect asset it lies in, then the
  // last enabled, active quality override's scale.
  void ResolveSpawnCountScale();
  // Whether the asset's quality mask enables a level of Platform's profile
  // (any platform without a profile name).
  bool IsEnabledForProfile(const String* ProfileName) const;

  String& CopyName(String& Out) const {
    Out = Name;
    return Out;
  }
  // Appends the spawn and update scripts, unless SkipExtra the two further
  // scripts, the handler scripts that exist, unless SkipExtra the stage
  // scripts that exist, and for a GPU emitter its GPU script.
  void CollectScripts(DynArray<EffectScript*>& Out, bool SkipExtra) const;
  // The number of instances a runtime allocates: the fixed count in manual
  // mode, else the median of the runtimes' peaks.
  int32_t GetAllocationEstimate();
  // Keeps Count as Runtime's peak when larger; past 10 samples one random
  // sample is dropped. Returns the number of samples.
  int32_t RecordInstancePeak(const void* Runtime, int32_t Count);
  // Forgets every sample (the estimate becomes 0 until new peaks arrive).
  void ClearAllocationSamples();

  bool HasValidScripts() const;
  bool AreScriptsCompiled() const;
  // The enabled renderers that accept the asset's target, in order.
  DynArray<EffectRendererSettings*>& SelectRenderers(DynArray<EffectRendererSettings*>& Out) const;
  // The function providers the asset's scripts call that serve the asset's
  // target, each once, in the order of the scripts and their parameters.
  DynArray<class FunctionProvider*>& SelectFunctionProviders(DynArray<class FunctionProvider*>& Out) const;

  String Name;
  uint8_t SimulationTarget = SimulationTargetCpu;
  EmitterScriptRecord SpawnScript;
  EmitterScriptRecord UpdateScript;
  EmitterScriptRecord ExtraScripts[2];
  EffectScript* GpuScript = nullptr;
  QualityLevelMask Quality;
  DynArray<EffectRendererSettings*> Renderers;
  DynArray<EmitterEventHandlerEntry> EventHandlers;
  DynArray<GpuStageObject*> GpuStages;
  DynArray<uint64_t> SharedEventSetIds;
  // GPU stage settings.
  uint8_t UseIterationCount = 0;
  int32_t IterationCount = 1;
  int32_t StageValue = 0;
  DynArray<int32_t> EnabledStages;
  // Bounds.
  uint8_t UseFixedBounds = 0;
  BoundsRecord FixedBounds{{DefaultFixedBoundsMin, DefaultFixedBoundsMin, -DefaultFixedBoundsHalfHeight},
                           {DefaultFixedBoundsMax, DefaultFixedBoundsMax, DefaultFixedBoundsHalfHeight},
                           1,
                           {}};
  // Values the asset stores with its defaults for the readers that take
  // them; nothing in the runtime reads them.
  int32_t StoredCountA = 0;
  int32_t StoredCountB = 4;
  FractionsRecord StoredFractions;
  uint32_t StoredOptionFlags = 1u << 2;
  uint8_t LocalSpace = 0;
  int32_t ConstantValue = 0;  // copied into word 4 of the emitter constant block
  // The system data variables that carry this emitter's spawn requests, one
  // per spawn-info slot: ints Count and Parameter0, floats Parameter1 and
  // Parameter2.
  DynArray<VmVariable> SpawnRequestVariables;
  uint8_t LimitDeltaTime = 0;
  // The longest tick the emitter's batch takes while LimitDeltaTime is set.
  float MaxDeltaTime = 0.125f;
  uint8_t UseEmitterScale = 0;  // bit 0: EmitterScale replaces the unit scale
  float EmitterScale = 1.0f;

  // Load-time state and what the hooks resolve.
  uint32_t AssetFlags = 0;
  int32_t LegacyQualityRange[2] = {0, 0};  // lowest and highest level
  float LegacyLevelScales[EmitterLegacyLevelCount] = {1, 1, 1, 1, 1};
  DynArray<QualityScaleOverride> QualityScaleOverrides;
  EffectPlatformSettings ResolvedPlatformSettings;
  uint8_t UseSpawnCountScale = 0;
  float SpawnCountScale = 1.0f;
  int32_t StoredFormatVersion = 0;
  // Begun by StartDestruction; given back to the pool by the destructor.
  ReusedRenderFence DestroyFence;

  // Allocation statistics, guarded by AllocationLock.
  uint8_t AllocationMode = 0;  // 1: manual, FixedAllocationCount is used
  int32_t FixedAllocationCount = 0;
  HashMap<AllocationSampleKey, int32_t> PeakSamples;
  // Read without the lock by GetAllocationEstimate's fast path.
  std::atomic<uint8_t> EstimateDirty{1};
  std::atomic<int32_t> CachedEstimate{0};
  CriticalSection AllocationLock{4000};
};
