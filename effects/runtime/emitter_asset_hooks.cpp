// What the object system calls on an emitter asset: the default scripts of
// a new asset, the conversions of data stored by older versions, and the
// spawn-count scale resolved for the running quality level.
#include <algorithm>
#include <mutex>

#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_script.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_asset.h"
#include "host/io/archive.h"
#include "host/objects/field_declarations.h"
#include "host/render/render_frame.h"

namespace {

// These numbers are stored in a script's Usage field. MakeScript writes them on creation, and
// AfterLoad turns LegacySpawnUsage into SpawnUsage when the asset does not carry the legacy
// marker.
constexpr uint8_t SpawnUsage = 3;
constexpr uint8_t LegacySpawnUsage = 4;
constexpr uint8_t UpdateUsage = 5;
constexpr uint8_t ExtraUsages[2] = {9, 10};
constexpr uint8_t GpuUsage = 8;
constexpr const char16_t* SpawnScriptName = u"SpawnScript";
constexpr const char16_t* UpdateScriptName = u"UpdateScript";
// Paired by index with ExtraUsages, so the two arrays must keep the same order.
constexpr const char16_t* ExtraScriptNames[2] = {u"SpawnScriptInterpolated", u"UpdateScriptInterpolated"};
constexpr const char16_t* GpuScriptName = u"GpuComputeScript";

// Null when NewEffectScript gives no object; callers store the result as it is, so a script field
// may stay null.
EffectScript* MakeScript(EmitterAsset& Asset, const char16_t* Name, uint8_t Usage) {
  EffectScript* Script = NewEffectScript(&Asset, Name, 8);
  if (Script) Script->Usage = Usage;
  return Script;
}

// The levels Low .. High, clamped to 0 .. 31; none when Low lies above High.
int32_t LevelRangeMask(int32_t Low, int32_t High) {
  // Clamping both ends keeps the shift below 32, the width of the mask. Levels 1 .. 3 give 2 + 4 +
  // 8 = 14; a range wholly above the limit, such as 40 .. 50, collapses to level 31.
  Low = std::clamp(Low, 0, 31);
  High = std::clamp(High, 0, 31);
  uint32_t Mask = 0;
  for (int32_t Level = Low; Level <= High; ++Level) Mask |= 1u << uint32_t(Level);
  return int32_t(Mask);
}

const EffectPlatformSettings& DefaultPlatformSettings() {
  // Static, so the address that ResolveSpawnCountScale takes stays valid.
  static const EffectPlatformSettings Default;  // scale 1, flag clear
  return Default;
}

// Copies the settings but not the entry's Mask, which only serves to choose the entry.
void CopyPlatformSettings(EffectPlatformSettings& Out, const EffectPlatformSettings& From) {
  Out.Value = From.Value;
  Out.Entries = From.Entries;
  Out.Values[0] = From.Values[0];
  Out.Values[1] = From.Values[1];
  Out.Flags = From.Flags;
  Out.SpawnCountScale = From.SpawnCountScale;
}

}  // namespace

void EmitterAsset::PostInitialize() {
  ReflectedObject::PostInitialize();
  // The class default object gets no scripts, and an object being loaded gets its missing ones in
  // AfterLoad, once its stored fields are in place.
  if (!(GetFlags() & (ObjectFlagClassDefault | ObjectFlagLoading))) {
    SpawnScript.Script = MakeScript(*this, SpawnScriptName, SpawnUsage);
    UpdateScript.Script = MakeScript(*this, UpdateScriptName, UpdateUsage);
    for (int32_t I = 0; I < 2; ++I) ExtraScripts[I].Script = MakeScript(*this, ExtraScriptNames[I], ExtraUsages[I]);
    GpuScript = MakeScript(*this, GpuScriptName, GpuUsage);
    if (Name != String(DefaultEmitterName)) Name = String(DefaultEmitterName);
  }
  ResolveSpawnCountScale();
}

void EmitterAsset::StartDestruction() {
  ReflectedObject::StartDestruction();
  DestroyFence.Begin();
}

bool EmitterAsset::IsReadyForFinalDestroy() const {
  return ReflectedObject::IsReadyForFinalDestroy() && DestroyFence.IsComplete();
}

void EmitterAsset::Serialize(Archive& Ar) {
  // Kept for AfterLoad, which compares it with version 56 to decide on the quality conversion.
  if (Ar.IsLoading()) StoredFormatVersion = Ar.GetFormatVersion(EffectsFormatVersion);
  ReflectedObject::Serialize(Ar);
  // Saving writes an empty block, because data stored above version 38 is read back with one.
  // Leaving it out on one side only would shift everything read after it.
  if (!Ar.HasError() && (!Ar.IsLoading() || Ar.GetFormatVersion(EffectsFormatVersion) > EmitterLegacyBytesAboveVersion)) {
    // A byte array older data kept; its content has no use any more.
    DynArray<uint8_t> Legacy;
    SerializeArrayBlock(Ar, Legacy);
  }
  Ar.DeclareFormatVersion(EffectsFormatVersion);
}

void EmitterAsset::Serialize(ArchiveSlot Slot) {
  Archive& Ar = Slot.GetArchive();
  if (Ar.IsLoading()) StoredFormatVersion = Ar.GetFormatVersion(EffectsFormatVersion);
  ReflectedObject::Serialize(Ar);
  Ar.DeclareFormatVersion(EffectsFormatVersion);
}

void EmitterAsset::AfterLoad() {
  ReflectedObject::AfterLoad();
  // Runs from the back, so removing an entry does not move one that is still to be checked.
  for (int32_t I = Renderers.GetCount() - 1; I >= 0; --I) {
    if (!Renderers[I]) Renderers.RemoveAt(I);
  }
  for (int32_t I = GpuStages.GetCount() - 1; I >= 0; --I) {
    if (!GpuStages[I] || !GpuStages[I]->Script) GpuStages.RemoveAt(I);
  }
  if (StoredFormatVersion < EmitterQualityOverridesVersion) {
    // Without a stored range the asset gets levels 0 .. 4, a mask of 31.
    const int32_t Levels = (AssetFlags & EmitterLegacyQualityRange)
                               ? LevelRangeMask(LegacyQualityRange[0], LegacyQualityRange[1])
                               : LevelRangeMask(0, EmitterLegacyLevelCount - 1);
    QualityLevelMask Mask;
    QualityLevelMask::Construct(Mask, Levels);
    QualityLevelMask::MoveAssign(Quality, Mask);
    if (AssetFlags & EmitterLegacyLevelScales) {
      for (int32_t Level = 0; Level < EmitterLegacyLevelCount; ++Level) {
        // Each legacy level becomes one active override with a single-bit mask: level 2 gets mask
        // 4 and LegacyLevelScales[2].
        QualityScaleOverride& Override = QualityScaleOverrides[QualityScaleOverrides.AddDefaulted()];
        QualityLevelMask LevelMask;
        QualityLevelMask::Construct(LevelMask, int32_t(1u << uint32_t(Level)));
        QualityLevelMask::MoveAssign(Override.Mask, LevelMask);
        Override.UseFlags = 1;
        Override.ActiveFlags = 1;
        Override.SpawnCountScale = LegacyLevelScales[Level];
      }
    }
  }
  if (!GpuScript) GpuScript = MakeScript(*this, GpuScriptName, GpuUsage);
  // The two scripts are made as a pair: if either is missing, both are created anew and an
  // existing one is replaced.
  if (!ExtraScripts[0].Script || !ExtraScripts[1].Script) {
    for (int32_t I = 0; I < 2; ++I) ExtraScripts[I].Script = MakeScript(*this, ExtraScriptNames[I], ExtraUsages[I]);
  }
  if (EffectScript* Spawn = SpawnScript.Script) {
    Spawn->AfterLoadIfNeeded();
    const bool Marker = (AssetFlags & EmitterLegacySpawnScriptMarker) != 0;
    // Nothing changes when marker and usage agree. A marker without the legacy usage is cleared; a
    // legacy usage without the marker becomes SpawnUsage. The script is loaded first because its
    // Usage is read here.
    if (Marker != (Spawn->Usage == LegacySpawnUsage)) {
      AssetFlags &= ~EmitterLegacySpawnScriptMarker;
      if (Spawn->Usage == LegacySpawnUsage) Spawn->Usage = SpawnUsage;
    }
  }
  DynArray<EffectScript*> Scripts;
  CollectScripts(Scripts, false);
  for (EffectScript* Script : Scripts) {
    if (Script) Script->AfterLoadIfNeeded();
  }
  // Must follow the conversion above, which may have added the overrides this reads.
  ResolveSpawnCountScale();
}

void EmitterAsset::ResolveSpawnCountScale() {
  // Starting from the neutral values lets the method run again without keeping an earlier result.
  UseSpawnCountScale = 0;
  SpawnCountScale = 1.0f;
  if (auto* Effect = CastObject<EffectAsset>(GetOuter())) {
    if (!Effect->PlatformSettings.IsEmpty()) {
      // The first enabled entry wins, and the defaults apply when none is enabled. An empty list
      // leaves ResolvedPlatformSettings as it was.
      const EffectPlatformSettings* Chosen = &DefaultPlatformSettings();
      for (EffectPlatformSettings& Entry : Effect->PlatformSettings) {
        if (Entry.Mask.IsEnabledCached()) {
          Chosen = &Entry;
          break;
        }
      }
      CopyPlatformSettings(ResolvedPlatformSettings, *Chosen);
    }
  }
  for (QualityScaleOverride& Override : QualityScaleOverrides) {
    if (!Override.Mask.IsEnabledCached() || !(Override.ActiveFlags & 1)) continue;
    // No break here, so the last matching override decides: with 0.5 and then 0.25 both enabled,
    // the scale is 0.25. Its UseFlags can also switch the scale off again.
    UseSpawnCountScale = uint8_t(Override.UseFlags & 1);
    SpawnCountScale = Override.SpawnCountScale;
  }
}

bool EmitterAsset::IsEnabledForProfile(const String* ProfileName) const {
  if (!ProfileName || ProfileName->IsEmpty()) return true;
  // With the profile check switched off every mask counts as enabled.
  if (!IsQualityProfileCheckEnabled()) return true;
  return Quality.IsEnabledForNamedProfile(*ProfileName);
}
