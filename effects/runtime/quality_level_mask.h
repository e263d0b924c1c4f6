#pragma once
// Whether something is enabled at the running effect quality level: a
// default mask (bit i = enabled at level i; -1 = every level) and
// per-profile overrides, where a host quality profile decides single levels
// for itself and for the profiles that derive from it.
//
// The current level is the module's: taken from the default-level setting
// on first use, changed by that setting's change callback, which moves
// QualityLevelChangeStamp to the host frame stamp and re-initialises the
// users of every effect asset. A mask caches its answer for the active
// profile and the current level, and recomputes it when its stamp is not
// newer than the change stamp (a change in the frame of a fill makes it
// stale).
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/render/quality_profiles.h"
#include "host/text/names.h"

struct QualityLevelOverride {
  InternedName ProfileName;  // the profile it applies to
  int32_t EnabledMask = 0;
  int32_t OverrideMask = 0;  // the levels whose bit EnabledMask decides
};

// The module's quality state (settings bound at start-up).
extern int32_t CurrentQualityLevel;  // -1: not yet taken from the setting
extern int32_t DefaultQualityLevel;
extern int32_t AllQualityLevelsSwitch;     // not 0: the default path answers for every level
extern int32_t QualityProfileCheckSwitch;  // 0: named-profile tests count as enabled
extern uint32_t QualityLevelChangeStamp;   // the host frame stamp at the last level change

inline bool IsQualityProfileCheckEnabled() { return QualityProfileCheckSwitch != 0; }
// The current level, taken from the default-level setting while unset.
int32_t GetCurrentQualityLevel();
// The change callback of the default-level setting: a new level moves the
// change stamp and re-initialises every effect asset's users; the level it
// already has changes nothing.
void OnQualityLevelSettingChanged(int32_t NewLevel);

// bit(L): 1 << L for L in 0..31, every bit for -1, no bit for any other L.
uint32_t QualityLevelBit(int32_t Level);

struct QualityLevelMask {
  int32_t DefaultMask = -1;
  DynArray<QualityLevelOverride> Overrides;
  int32_t Stamp = 0;  // 0: never computed
  uint8_t CachedResult = 0;

  QualityLevelMask() = default;
  QualityLevelMask(const QualityLevelMask&) = default;
  QualityLevelMask& operator=(const QualityLevelMask&) = default;
  QualityLevelMask(QualityLevelMask&& Source) noexcept { MoveAssign(*this, Source); }
  QualityLevelMask& operator=(QualityLevelMask&& Source) noexcept { return MoveAssign(*this, Source); }

  static void ConstructEmpty(QualityLevelMask& Mask);
  // The default mask and a cache filled for the active profile and level.
  static void Construct(QualityLevelMask& Mask, int32_t Default);
  // Moves all four fields; the source keeps no overrides.
  static QualityLevelMask& MoveAssign(QualityLevelMask& Mask, QualityLevelMask& Source);

  // Profile's own override first, then its parents'; without one that
  // decides Level, the default mask restricted to the current level (unless
  // the all-levels switch is on).
  bool IsEnabledFor(const QualityProfile* Profile, int32_t Level) const;
  bool IsEnabledCached();
  // Whether any profile whose name text is ProfileText enables any level.
  bool IsEnabledForNamedProfile(const String& ProfileText) const;
};

// Settings an effect asset gives its emitters by quality level: the first
// enabled entry is what each emitter resolves (bit 0 of Flags: use
// SpawnCountScale).
struct EffectPlatformSettings {
  QualityLevelMask Mask;
  uint64_t Value = 0;
  DynArray<uint64_t> Entries;  // pairs of 8-byte words
  int32_t Values[2] = {};
  uint32_t Flags = 0;
  float SpawnCountScale = 1.0f;
};
