#pragma once
// Cull settings that may differ by quality level: each record starts with
// the quality-level mask that enables it and carries three limits (distance,
// instance count, time not rendered), each with a bit saying it is set. An
// asset resolves, whenever it refreshes, the one record that applies now
// from its shared settings and its own override list.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "effects/runtime/quality_level_mask.h"

inline constexpr uint32_t CullByDistance = 1u << 0;
inline constexpr uint32_t LimitInstances = 1u << 1;
inline constexpr uint32_t CullWhenNotRendered = 1u << 2;
inline constexpr uint32_t CullFlagBits = CullByDistance | LimitInstances | CullWhenNotRendered;

struct SettingsRecordA {
  QualityLevelMask Mask;
  uint32_t CullFlags = 0;
  float MaxCullDistance = 0.0f;
  float MaxEffectInstances = 0.0f;
  float MaxTimeNotRendered = 0.0f;  // seconds

  // Clears a freshly placed record: an empty mask, the three flags clear,
  // the limits 0.
  static void Reset(SettingsRecordA& Record);
  // The same for a record that already holds a mask: its override list is
  // freed.
  static void Clear(SettingsRecordA& Record);
};
using EffectCullSettings = SettingsRecordA;

// An entry of an asset's override list: bit k of OverrideFlags says that the
// entry replaces limit k (distance, instances, not rendered) and its flag.
struct SettingsRecordB : SettingsRecordA {
  uint32_t OverrideFlags = 0;

  static void Reset(SettingsRecordB& Record);
};

// Per-frame statistics of the effects of one shared settings object: a
// frame counter over a window, three timers (seconds accumulated over
// samples) and their averages in milliseconds.
struct EffectStatsTimer {
  double AccumulatedSeconds = 0.0;
  int32_t Samples = 0;
  int32_t SettledSamples = 0;
  void AddSample(double Seconds) {
    AccumulatedSeconds += Seconds;
    ++Samples;
  }
};
struct EffectSharedSettings;
struct EffectStatsRecord {
  int32_t FrameCounter = 0;
  uint8_t WindowWrapped = 0;
  EffectStatsTimer Timers[3];
  float Averages[3] = {};

  // One frame: the counter restarts past the window, the timers settle and
  // each average is taken where the timer's counts agree (else 0).
  void Update(const EffectSharedSettings& Settings);
};

// The settings several effect assets share: how their instances update and
// react when culled, an instance count, and the cull records by quality.
struct EffectSharedSettings {
  uint8_t UpdateMode = 0;
  uint8_t CullReaction = 0;
  int32_t InstanceCount = 0;
  DynArray<SettingsRecordA> SettingsRecords;
  EffectStatsRecord Stats;
};

// The first record of Settings whose mask is enabled now, else a
// process-wide record with no flags and zero limits.
const SettingsRecordA* SelectEnabledSettingsRecord(EffectSharedSettings& Settings);

// The cull settings that apply now: the shared settings' enabled record,
// then, from the first enabled override entry, each limit it overrides.
void ResolveCullSettings(EffectCullSettings& Out, EffectSharedSettings* Shared,
                         DynArray<SettingsRecordB>& Overrides);

// A scale that a quality level may set (bit 0 of Flags: set).
struct QualityScaleRecord {
  QualityLevelMask Mask;
  uint32_t Flags = 0;
  float Scale = 1.0f;

  static void Construct(QualityScaleRecord& Record) { Record = QualityScaleRecord(); }
};
struct QualityScaleRecordWithFlag : QualityScaleRecord {
  uint32_t ExtraFlags = 0;

  static void Construct(QualityScaleRecordWithFlag& Record) { Record = QualityScaleRecordWithFlag(); }
};

struct FractionsRecord {
  float Values[5] = {0.125f, 0.25f, 0.5f, 1.0f, 1.0f};

  static void Construct(FractionsRecord& Record) { Record = FractionsRecord(); }
};
struct FlaggedWordsRecord {
  uint64_t Leading[3] = {};
  uint8_t Flag = 1;
  uint64_t Trailing[2] = {};

  static void Construct(FlaggedWordsRecord& Record) { Record = FlaggedWordsRecord(); }
};
