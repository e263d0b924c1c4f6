/*
 * Picks the cull limits that apply to an effect now and keeps its timing averages. Resolving
 * starts from a cleared record, copies the first enabled shared record, then lays one override
 * entry over it. Each limit moves together with its flag bit.
 */
#include "effects/runtime/effect_cull_settings.h"

#include "effects/runtime/emitter_runtime.h"

void SettingsRecordA::Reset(SettingsRecordA& Record) {
  // Clear move-assigns into the mask, so a freshly placed record needs a valid one first.
  QualityLevelMask::ConstructEmpty(Record.Mask);
  Clear(Record);
}

void SettingsRecordA::Clear(SettingsRecordA& Record) {
  QualityLevelMask Empty;
  QualityLevelMask::ConstructEmpty(Empty);
  QualityLevelMask::MoveAssign(Record.Mask, Empty);
  Record.CullFlags &= ~CullFlagBits;
  Record.MaxCullDistance = 0.0f;
  Record.MaxEffectInstances = 0.0f;
  Record.MaxTimeNotRendered = 0.0f;
}

void SettingsRecordB::Reset(SettingsRecordB& Record) {
  SettingsRecordA::Reset(Record);
  Record.OverrideFlags &= ~CullFlagBits;
}

const SettingsRecordA* SelectEnabledSettingsRecord(EffectSharedSettings& Settings) {
  for (SettingsRecordA& Record : Settings.SettingsRecords) {
    if (Record.Mask.IsEnabledCached()) return &Record;
  }
  // Built once on first use and shared, so callers get a lasting pointer and not null.
  static const SettingsRecordA Default = [] {
    SettingsRecordA Record;
    SettingsRecordA::Reset(Record);
    return Record;
  }();
  return &Default;
}

void ResolveCullSettings(EffectCullSettings& Out, EffectSharedSettings* Shared,
                         DynArray<SettingsRecordB>& Overrides) {
  SettingsRecordA::Clear(Out);
  if (Shared) {
    const SettingsRecordA& Selected = *SelectEnabledSettingsRecord(*Shared);
    Out.Mask = Selected.Mask;
    Out.CullFlags = (Out.CullFlags & ~CullFlagBits) | (Selected.CullFlags & CullFlagBits);
    Out.MaxCullDistance = Selected.MaxCullDistance;
    Out.MaxEffectInstances = Selected.MaxEffectInstances;
    Out.MaxTimeNotRendered = Selected.MaxTimeNotRendered;
  }
  for (SettingsRecordB& Entry : Overrides) {
    if (!Entry.Mask.IsEnabledCached()) continue;
    float SettingsRecordA::*const Limits[3] = {&SettingsRecordA::MaxCullDistance,
                                               &SettingsRecordA::MaxEffectInstances,
                                               &SettingsRecordA::MaxTimeNotRendered};
    for (uint32_t K = 0; K < 3; ++K) {
      const uint32_t Bit = 1u << K;
      // With OverrideFlags 5 and CullFlags 1, distance is replaced and its flag set, time not
      // rendered is replaced and its flag cleared, and the instance limit stays.
      if (!(Entry.OverrideFlags & Bit)) continue;
      Out.CullFlags = (Out.CullFlags & ~Bit) | (Entry.CullFlags & Bit);
      Out.*Limits[K] = Entry.*Limits[K];
    }
    // Later enabled entries are ignored, even for limits this one leaves alone.
    return;
  }
}

void EffectStatsRecord::Update(const EffectSharedSettings&) {
  if (FrameCounter > StatsWindowFrames) {
    FrameCounter = 0;
    WindowWrapped = 1;
  } else {
    ++FrameCounter;
  }
  constexpr double MillisecondsPerSecond = 1000.0;
  for (int32_t i = 0; i < 3; ++i) {
    EffectStatsTimer& Timer = Timers[i];
    // The counts agree when no sample came since the last update: 4 new samples totalling 0.002 s
    // give 0 first, then 0.5 ms.
    const bool Agree = Timer.Samples > 0 && Timer.Samples == Timer.SettledSamples;
    Averages[i] = Agree ? float(MillisecondsPerSecond * (Timer.AccumulatedSeconds / Timer.Samples)) : 0.0f;
    Timer.SettledSamples = Timer.Samples;
  }
}
