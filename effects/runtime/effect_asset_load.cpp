// What the object system calls on an effect asset: its defaults after
// construction, the system scripts of a new asset, its stored form, and the
// load-time conversions of data stored by older versions.
#include "effects/runtime/effect_asset.h"

#include "effects/runtime/effect_script.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_asset.h"
#include "host/io/archive.h"

// Puts existing storage into its starting state, part by part: the store is reset, each layout
// record is constructed in place and the raw bytes are zeroed.
void EffectAssetScriptData::Construct(EffectAssetScriptData& Data) {
  Data.Store.Reset(true);
  for (NamedArraySetRecord& Layout : Data.Layouts) NamedArraySetRecord::Construct(Layout);
  for (uint8_t& Byte : Data.Block) Byte = 0;
}

EffectAsset::EffectAsset() {
  EffectAssetScriptData::Construct(ScriptData);
  SettingsRecordA::Reset(QualitySettings);
  // AfterLoad compares this value with PerLevelOverridesVersion to decide on converting old
  // records. Serialize replaces it with the archive's version when loading.
  StoredFormatVersion = EffectsFormatVersionNumber;
  ExposedParameters.SetOwner(this);
}

void EffectAsset::PostInitialize() {
  ReflectedObject::PostInitialize();
  // Class defaults and objects still being loaded get no scripts here; only a newly made asset
  // does. Creation may give null, so Usage is set only on a script that exists.
  if (!(GetFlags() & (ObjectFlagClassDefault | ObjectFlagLoading))) {
    SystemSpawnScript = NewEffectScript(this, SystemSpawnScriptName, 8);
    if (SystemSpawnScript) SystemSpawnScript->Usage = EffectScriptUsageSystemSpawn;
    SystemUpdateScript = NewEffectScript(this, SystemUpdateScriptName, 8);
    if (SystemUpdateScript) SystemUpdateScript->Usage = EffectScriptUsageSystemUpdate;
  }
  UpdateScalabilitySettings();
}

namespace {

// One function serves both reading and writing, so the order of the calls is the stored order.
// Changing it would misread data already written.
void SerializeCullRecord(Archive& Ar, SettingsRecordB& Record) {
  Ar.SerializeUInt32(Record.CullFlags);
  Ar.SerializeFloat(Record.MaxCullDistance);
  Ar.SerializeFloat(Record.MaxEffectInstances);
  Ar.SerializeFloat(Record.MaxTimeNotRendered);
  Ar.SerializeUInt32(Record.OverrideFlags);
}
// Five fields of four bytes each, 5 * 4 = 20. It has to follow SerializeCullRecord when a field is
// added or dropped there.
constexpr int64_t StoredCullRecordBytes = 20;

}  // namespace

void EffectAsset::Serialize(Archive& Ar) {
  Ar.DeclareFormatVersion(EffectsFormatVersion);
  // Must come before the version test further down, which decides whether the archive holds
  // per-level records at all.
  if (Ar.IsLoading()) StoredFormatVersion = Ar.GetFormatVersion(EffectsFormatVersion);
  ReflectedObject::Serialize(Ar);
  Ar.SerializeInt32(WarmupTickCount);
  Ar.SerializeFloat(WarmupTickDelta);
  Ar.SerializeUInt8(UseFixedBounds);
  // The per-level records are only part of data older than the overrides.
  if (Ar.IsLoading() ? StoredFormatVersion < PerLevelOverridesVersion : !LegacyLevelCullSettings.IsEmpty()) {
    SerializeArray(Ar, LegacyLevelCullSettings, int64_t(sizeof(SettingsRecordB)), SerializeCullRecord,
                   StoredCullRecordBytes);
  }
}

void EffectAsset::AfterLoad() {
  ReflectedObject::AfterLoad();
  SortParameterRecordsByName(ExposedParameters.Variables);
  ExposedParameters.EnsureSlotsAfterLoad(true);
  SortParameterRecordsByName(ScriptData.Store.Variables);

  ReflectedObject* Package = GetOuter();
  if (Package && Package->IsA(GetModuleRootClass()) && (GetFlags() & (ObjectFlagNeedsLoadCompletion | ObjectFlagNeedsLoadForInner))) {
    DynArray<ReflectedObject*> Inside;
    CollectObjectsWithOuter(Package, Inside, true, 0);
    for (ReflectedObject* Object : Inside) {
      // Emitter assets in the same package finish their own loading here, before HasValidScripts
      // is asked below. Clearing both flags afterwards marks them as done.
      if (!Object->IsA(EmitterAsset::StaticClass())) continue;
      Object->AfterLoadIfNeeded();
      Object->ClearFlags(ObjectFlagNeedsLoadCompletion | ObjectFlagNeedsLoadForInner);
    }
  }

  if (StoredFormatVersion < PerLevelOverridesVersion) {
    for (int32_t Level = 0; Level < LegacyLevelCullSettings.GetCount(); ++Level) {
      const SettingsRecordB& Legacy = LegacyLevelCullSettings[Level];
      SettingsRecordB& Override = CullOverrides[CullOverrides.AddDefaulted()];
      SettingsRecordB::Reset(Override);
      Override.CullFlags = Legacy.CullFlags;
      Override.MaxCullDistance = Legacy.MaxCullDistance;
      Override.MaxEffectInstances = Legacy.MaxEffectInstances;
      Override.MaxTimeNotRendered = Legacy.MaxTimeNotRendered;
      // Takes over only bits 0 to 2. Legacy flags of 0xD (binary 1101) contribute 0x5; bit 3 is
      // dropped.
      for (uint32_t Bit = 0; Bit < 3; ++Bit) Override.OverrideFlags |= Legacy.OverrideFlags & (1u << Bit);
      // Each legacy record applies at exactly its own level.
      QualityLevelMask Mask;
      // Level 0 gives mask 1 and level 3 gives mask 8. The remainder keeps the shift below 32, so
      // level 33 wraps round to mask 2.
      QualityLevelMask::Construct(Mask, int32_t(1u << (uint32_t(Level) % 32)));
      QualityLevelMask::MoveAssign(Override.Mask, Mask);
    }
    // Once emptied, the records cannot be converted a second time, and Serialize leaves them out
    // when the asset is saved.
    LegacyLevelCullSettings.Empty();
  }
  ReadyFlag = HasValidScripts() ? 1 : 0;
  UpdateScalabilitySettings();
}
