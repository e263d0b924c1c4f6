#pragma once
// The effect asset: its emitter entries with one compiled-data record per
// emitter, its fixed bounds and debug flag, the cull settings it resolves by
// quality level, and what the batches of its instances run: the system spawn
// and update scripts, the layouts of the system data and of the two
// scripts' per-instance inputs, the tables that copy an instance's built-in
// records into those inputs, and the system and exposed parameters.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/math/math_types.h"
#include "effects/runtime/effect_cull_settings.h"
#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/override_parameter_store.h"
#include "effects/runtime/particle_data.h"
#include "host/text/names.h"
#include "host/objects/objects.h"
#include "effects/runtime/variable_store.h"

class EffectComponent;
class EffectScript;
class EmitterAsset;

// Copies 4-byte values of a record into column Row of a data set's rows:
// each pair names the byte offset in the record and the float (or int) row.
struct ParameterBindingPair {
  int32_t Offset = 0;
  int32_t Row = 0;
};
struct ParameterBindingTable {
  DynArray<ParameterBindingPair> Floats;
  DynArray<ParameterBindingPair> Ints;

  void Reset() {
    Floats.Reset();
    Ints.Reset();
  }
  bool IsEmpty() const { return Floats.IsEmpty() && Ints.IsEmpty(); }
  // Into the set's destination buffer, bytes unchanged.
  void CopyRow(const uint8_t* Source, ParticleDataSet& Set, int32_t Row) const;
  // The same into an explicit buffer.
  void CopyRowInto(const uint8_t* Source, ParticleDataBuffer& Buffer, int32_t Row) const;
};

// For each variable of Set's layout that Store holds: its components from
// the store's data into their rows.
void BuildParameterBindingTable(ParameterBindingTable& Table, const ParticleDataSet& Set, const VariableStore& Store);

// Where an instance's built-in records go in one system script's inputs.
struct SystemScriptBuiltInTables {
  ParameterBindingTable Global;
  ParameterBindingTable Instance;
  ParameterBindingTable Owner;
  DynArray<ParameterBindingTable> Emitters;  // by emitter index
};

struct EffectAssetEmitterEntry {
  InternedName Name;  // the text by which event handlers name their source
  uint64_t Key = 0;   // the emitter's handle
  uint8_t Enabled = 1;
  EmitterAsset* Asset = nullptr;

  EmitterAsset* GetEmitterAsset() const { return Asset; }
  InternedName* GetIdentifier(InternedName* Out) const {
    *Out = Name;
    return Out;
  }
};

// What compiling an emitter produced, shared by all its runtimes.
struct EmitterCompiledData {
  int32_t SpawnInfoSlotCount = 0;
  // The spawn script's three spawn parameters, then the parameter that
  // receives a run's instance count.
  VmVariable SpawnParameters[3];
  VmVariable ExecutionCountParameter;
  NamedArraySetRecord Layout;
  uint8_t StageFlags = 0;  // bit 0: uses the stage list; bit 1: provider-driven stages
};

// Runtimes may be dropped on worker threads, so the compiled data's count is
// atomic.
using EmitterCompiledDataRef = SharedRef<EmitterCompiledData, RefMode::ThreadSafe>;

// The script data of an effect asset: a parameter store, the layouts of
// three data sets and a block of cleared words.
struct EffectAssetScriptData {
  VariableStore Store;
  NamedArraySetRecord Layouts[3];
  uint8_t Block[224] = {};

  static void Construct(EffectAssetScriptData& Data);
};

// The names of the two system scripts a new asset makes.
inline constexpr const char16_t* SystemSpawnScriptName = u"SystemSpawnScript";
inline constexpr const char16_t* SystemUpdateScriptName = u"SystemUpdateScript";
// Data stored before this version kept one cull record per quality level.
inline constexpr int32_t PerLevelOverridesVersion = 56;

class EffectAsset : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EffectAsset, ReflectedObject)

 public:
  EffectAsset();
  ~EffectAsset() override = default;

  // A new asset (neither a class default nor being loaded) makes its two
  // system scripts; every asset then resolves its cull settings.
  void PostInitialize() override;
  // Sorts and completes the parameter stores, completes the load of the
  // emitter assets of its package, turns legacy per-level cull records
  // into per-level overrides, caches its readiness and resolves its cull
  // settings.
  void AfterLoad() override;
  void PostLoad() { AfterLoad(); }
  // The stored version of the asset's data (the archive's at its load; the
  // running version for a new asset).
  int32_t GetStoredFormatVersion() const { return StoredFormatVersion; }
  void Serialize(Archive& Ar) override;

  DynArray<EffectAssetEmitterEntry> Emitters;
  DynArray<EmitterCompiledDataRef> CompiledData;
  uint8_t UseFixedBounds = 0;
  BoundsRecord FixedBounds{{DefaultFixedBoundsMin, DefaultFixedBoundsMin, -100.0f},
                           {DefaultFixedBoundsMax, DefaultFixedBoundsMax, 100.0f},
                           1,
                           {}};
  uint8_t DebugFlag = 0;
  EffectAssetScriptData ScriptData;
  // Stored before format 56: one cull record per quality level.
  DynArray<SettingsRecordB> LegacyLevelCullSettings;
  SettingsRecordA QualitySettings;
  DynArray<EffectPlatformSettings> PlatformSettings;
  int32_t StoredFormatVersion = 0;
  int32_t AssetBaseValue = 32;

  // Resolves CullSettings for the running quality level from the shared
  // settings and the asset's own overrides.
  void UpdateScalabilitySettings() { ResolveCullSettings(CullSettings, SharedSettings, CullOverrides); }
  // Refreshes the asset's settings for the running quality level, then
  // re-creates the instances of every component that uses the asset.
  void ReinitializeUsers();

  EffectSharedSettings* SharedSettings = nullptr;
  DynArray<SettingsRecordB> CullOverrides;
  EffectCullSettings CullSettings;

  EffectSharedSettings* GetSharedSettings() const { return SharedSettings; }
  // Both system scripts present, none compiled without code where it has
  // none, and every emitter asset's scripts valid.
  bool HasValidScripts() const;
  // Both system scripts present and settled.
  bool AreSystemScriptsSettled() const;
  // Those, at least one emitter entry, and every enabled entry's emitter
  // asset compiled.
  bool AreScriptsCompiled() const;
  bool IsReady() const { return ReadyFlag != 0; }
  // ForceSolo, or an override of one of SoloParameterNames by a provider.
  bool RequiresSolo(const EffectComponent* Component) const;

  EffectScript* SystemSpawnScript = nullptr;
  EffectScript* SystemUpdateScript = nullptr;
  NamedArraySetRecord SystemDataLayout;
  NamedArraySetRecord SpawnInputLayout;
  NamedArraySetRecord UpdateInputLayout;
  SystemScriptBuiltInTables SpawnBuiltIns;
  SystemScriptBuiltInTables UpdateBuiltIns;
  // Values every batch's system scripts read.
  VariableStore SystemParameters;
  // The user parameters, owned by the asset; each instance starts from a
  // copy.
  OverrideParameterStore ExposedParameters;
  int32_t WarmupTickCount = 0;
  float WarmupTickDelta = 1.0f / 15.0f;
  uint8_t ForceSolo = 0;
  DynArray<InternedName> SoloParameterNames;
  uint8_t ReadyFlag = 1;
  // The most components of this asset the scene's pool keeps; 0: never
  // pooled.
  int32_t PoolSize = 0;
};
