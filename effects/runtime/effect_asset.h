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

class EffectAsset : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EffectAsset, ReflectedObject)

 public:
  DynArray<EffectAssetEmitterEntry> Emitters;
  DynArray<EmitterCompiledDataRef> CompiledData;
  uint8_t UseFixedBounds = 0;
  BoundsRecord FixedBounds{{0, 0, 0}, {0, 0, 0}, 0, {}};
  uint8_t DebugFlag = 0;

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
  // The user parameters; each instance starts from a copy.
  VariableStore ExposedParameters;
  int32_t WarmupTickCount = 0;
  float WarmupTickDelta = 1.0f / 30.0f;
  uint8_t ForceSolo = 0;
  DynArray<InternedName> SoloParameterNames;
  uint8_t ReadyFlag = 1;
};
