#pragma once
// Whether something is enabled at the running quality level: a default
// mask (bit i = enabled at level i; -1 = every level) and per-profile
// overrides. The answer for the active profile and level is cached and
// looked at again after any profile or level change.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/render/quality_profiles.h"

struct QualityLevelOverride {
  const QualityProfile* Profile = nullptr;
  int32_t EnabledMask = 0;
  int32_t OverrideMask = 0;  // the levels whose bit EnabledMask decides
};

struct QualityLevelMask {
  int32_t DefaultMask = -1;
  DynArray<QualityLevelOverride> Overrides;
  int32_t Stamp = 0;
  int32_t CachedResult = 0;

  static void ConstructEmpty(QualityLevelMask& Mask) { Mask = QualityLevelMask(); }
  static void Construct(QualityLevelMask& Mask, int32_t Default);
  // Copies the scalar fields and, unless both are the same mask, frees the
  // destination's overrides and takes the source's (leaving it none).
  static QualityLevelMask& MoveAssign(QualityLevelMask& Mask, QualityLevelMask& Source);

  // The answer for Profile (its own override first, then its parents') at
  // Level.
  bool IsEnabledFor(const QualityProfile* Profile, int32_t Level) const;
  bool IsEnabledCached();
  bool IsEnabledForNamedProfile(InternedName ProfileName) const;
};
