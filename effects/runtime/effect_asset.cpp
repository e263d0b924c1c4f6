/*
 * Builds and replays the tables that spread a packed record over the component rows of a particle
 * buffer, and answers questions about an effect asset's scripts and solo needs.
 * BuildParameterBindingTable looks the variables up once; copying then follows plain offset and
 * row pairs for whichever column is asked. The script checks differ in strictness: HasValidScripts
 * accepts scripts not yet compiled, while AreScriptsCompiled wants them settled.
 */
#include "effects/runtime/effect_asset.h"

DEFINE_REFLECTED_CLASS(EffectAsset, u"/Script/Effects", 0)

#include <cstring>

#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_script.h"
#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/function_provider.h"

void ParameterBindingTable::CopyRowInto(const uint8_t* Source, ParticleDataBuffer& Buffer, int32_t Row) const {
  // Pair.Row picks the buffer row and the Row argument the column within it. Copying with memcpy
  // puts no alignment demand on the record's offsets.
  for (const ParameterBindingPair& Pair : Floats) std::memcpy(Buffer.GetFloatRow(uint32_t(Pair.Row)) + Row, Source + Pair.Offset, 4);
  for (const ParameterBindingPair& Pair : Ints) std::memcpy(Buffer.GetIntRow(uint32_t(Pair.Row)) + Row, Source + Pair.Offset, 4);
}

void ParameterBindingTable::CopyRow(const uint8_t* Source, ParticleDataSet& Set, int32_t Row) const {
  if (Set.DestinationBuffer) CopyRowInto(Source, *Set.DestinationBuffer, Row);
}

void BuildParameterBindingTable(ParameterBindingTable& Table, const ParticleDataSet& Set, const VariableStore& Store) {
  Table.Reset();
  for (int32_t v = 0; v < Set.Variables.GetCount(); ++v) {
    const int32_t* Offset = Store.FindVariable(Set.Variables[v]);
    // A variable the store lacks gets no pair, so later copies leave its rows as they were.
    if (!Offset || *Offset < 0) continue;
    const DataSetLayoutEntry& Entry = Set.VariableLayouts[v];
    // A variable at store offset 16 with component offsets 0, 4 and 8 and a float start of 5 gives
    // the pairs (16, 5), (20, 6) and (24, 7).
    for (int32_t k = 0; k < Entry.GetFloatCount(); ++k) {
      Table.Floats.Add({*Offset + int32_t(Entry.FloatComponentByteOffsets[k]), int32_t(Entry.FloatComponentStart) + k});
    }
    for (int32_t k = 0; k < Entry.GetIntCount(); ++k) {
      Table.Ints.Add({*Offset + int32_t(Entry.IntComponentByteOffsets[k]), int32_t(Entry.IntComponentStart) + k});
    }
  }
}

bool EffectAsset::HasValidScripts() const {
  if (!SystemSpawnScript || !SystemUpdateScript) return false;
  for (const EffectScript* Script : {SystemSpawnScript, SystemUpdateScript}) {
    // Compiled, yet without the code a compile leaves.
    if (Script->Executable.ExecutableFlag && !Script->IsSettled(false)) return false;
  }
  for (const EffectAssetEmitterEntry& Entry : Emitters) {
    // Disabled entries are checked here too, unlike in AreScriptsCompiled.
    if (Entry.Asset && !Entry.Asset->HasValidScripts()) return false;
  }
  return true;
}

bool EffectAsset::AreSystemScriptsSettled() const {
  return SystemSpawnScript && SystemSpawnScript->IsSettled(false) && SystemUpdateScript &&
         SystemUpdateScript->IsSettled(false);
}

bool EffectAsset::AreScriptsCompiled() const {
  if (!AreSystemScriptsSettled() || Emitters.IsEmpty()) return false;
  for (const EffectAssetEmitterEntry& Entry : Emitters) {
    // Disabled entries and entries without an asset are passed over, so a list of only such
    // entries still counts as compiled.
    if (Entry.Enabled && Entry.Asset && !Entry.Asset->AreScriptsCompiled()) return false;
  }
  return true;
}

bool EffectAsset::RequiresSolo(const EffectComponent* Component) const {
  if (ForceSolo) return true;
  if (SoloParameterNames.IsEmpty() || !Component) return false;
  const OverrideParameterStore& Store = Component->OverrideParameters;
  for (const VariableEntry& Entry : Store.Variables) {
    // Only overrides of a function provider type count; a plain value under a listed name does not
    // force solo.
    if (!IsFunctionProviderType(Entry.TypeObject, uint16_t(Entry.TypeKind))) continue;
    const VmVariable Variable(Entry.Name, Entry.TypeObject, Entry.TypeKind);
    const InternedName Plain = OverrideParameterStore::StripPrefix(Variable).Name;
    for (const InternedName& Name : SoloParameterNames) {
      // A listed name matches with or without the store's prefix.
      if (Entry.Name == Name || Plain == Name) return true;
    }
  }
  return false;
}
