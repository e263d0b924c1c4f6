/*
 * Decides whether a mask is enabled at a quality level, combining per-profile overrides, a default
 * mask and the running level. The running level and its change stamp are module state shared by
 * every mask. IsEnabledFor does the full computation, and IsEnabledCached repeats it only when the
 * mask's stamp is not newer than the change stamp.
 */
#include "effects/runtime/quality_level_mask.h"

#include "effects/runtime/effect_asset.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/startup/host_time.h"
#include "host/objects/objects.h"

int32_t CurrentQualityLevel = -1;
int32_t DefaultQualityLevel = 3;
int32_t AllQualityLevelsSwitch = 0;
int32_t QualityProfileCheckSwitch = 1;
uint32_t QualityLevelChangeStamp = 0;

namespace {
uint32_t FrameStamp() { return uint32_t(HostFrameStamp::Get()); }
}  // namespace

uint32_t QualityLevelBit(int32_t Level) {
  if (Level == -1) return ~0u;
  // Shifting a 32-bit value by 32 or more is undefined, so such levels get no bit and match no
  // mask.
  if (Level < 0 || Level > 31) return 0;
  return 1u << Level;
}

int32_t GetCurrentQualityLevel() {
  if (CurrentQualityLevel == -1) CurrentQualityLevel = DefaultQualityLevel;
  return CurrentQualityLevel;
}

void OnQualityLevelSettingChanged(int32_t NewLevel) {
  if (GetCurrentQualityLevel() == NewLevel) return;
  CurrentQualityLevel = NewLevel;
  // The stamp moves before the assets are walked, so a mask asked through IsEnabledCached during
  // ReinitializeUsers recomputes instead of answering for the old level.
  QualityLevelChangeStamp = FrameStamp();
  DynArray<ReflectedObject*> Assets;
  CollectObjectsOfClass(EffectAsset::StaticClass(), Assets, true, ObjectFlagClassDefault);
  for (ReflectedObject* Asset : Assets) {
    if (Asset) static_cast<EffectAsset*>(Asset)->ReinitializeUsers();
  }
}

void QualityLevelMask::ConstructEmpty(QualityLevelMask& Mask) {
  Mask.DefaultMask = -1;
  Mask.Overrides.Empty();
  Mask.Stamp = 0;
  Mask.CachedResult = 0;
}

void QualityLevelMask::Construct(QualityLevelMask& Mask, int32_t Default) {
  ConstructEmpty(Mask);
  Mask.DefaultMask = Default;
  Mask.CachedResult =
      Mask.IsEnabledFor(QualityProfileManager::Get().GetActiveProfile(), GetCurrentQualityLevel()) ? 1 : 0;
  Mask.Stamp = int32_t(FrameStamp());
}

QualityLevelMask& QualityLevelMask::MoveAssign(QualityLevelMask& Mask, QualityLevelMask& Source) {
  Mask.DefaultMask = Source.DefaultMask;
  // The guard keeps a self-move from handing the array to itself; the other fields are plain
  // copies.
  if (&Mask != &Source) Mask.Overrides = static_cast<DynArray<QualityLevelOverride>&&>(Source.Overrides);
  Mask.Stamp = Source.Stamp;
  Mask.CachedResult = Source.CachedResult;
  return Mask;
}

bool QualityLevelMask::IsEnabledFor(const QualityProfile* Profile, int32_t Level) const {
  const uint32_t Want = QualityLevelBit(Level);
  uint32_t Current = ~0u;
  if (AllQualityLevelsSwitch == 0) {
    const int32_t Running = GetCurrentQualityLevel();
    Current = Running == -1 ? ~0u : QualityLevelBit(Running);
  }
  // With DefaultMask 6 and running level 2, level 2 gives 6 & 4 & 4, enabled, while level 1 gives
  // 6 & 4 & 2 = 0. With AllQualityLevelsSwitch set, level 1 is enabled too.
  const bool Fallback = (uint32_t(DefaultMask) & Current & Want) != 0;
  if (Overrides.IsEmpty()) return Fallback;
  for (const QualityProfile* Step = Profile; Step; Step = Step->Parent) {
    for (const QualityLevelOverride& Override : Overrides) {
      if (!(Override.ProfileName == Step->Name)) continue;
      // An override is not limited to the running level. With OverrideMask 3 and EnabledMask 1,
      // level 0 is enabled and level 1 disabled, while level 2 is left to the parent profile.
      if (uint32_t(Override.OverrideMask) & Want) return (uint32_t(Override.EnabledMask) & Want) != 0;
      break;  // the first entry of the profile is its entry
    }
  }
  return Fallback;
}

bool QualityLevelMask::IsEnabledCached() {
  // After a change at frame 100, a mask filled at 100 recomputes and one filled at 101 answers
  // from its cache.
  if (Stamp != 0 && uint32_t(Stamp) > QualityLevelChangeStamp) return CachedResult != 0;
  CachedResult = IsEnabledFor(QualityProfileManager::Get().GetActiveProfile(), GetCurrentQualityLevel()) ? 1 : 0;
  Stamp = int32_t(FrameStamp());
  return CachedResult != 0;
}

bool QualityLevelMask::IsEnabledForNamedProfile(const String& ProfileText) const {
  const int32_t LevelCount = EffectsTypeSettings::Get().QualityLevelCount;
  for (const QualityProfile* Profile : QualityProfileManager::Get().GetProfiles()) {
    if (!Profile || !Profile->NameText.Equals(ProfileText)) continue;
    uint32_t Bits = 0;
    for (int32_t Level = 0; Level < LevelCount && Level < 32; ++Level) {
      if (IsEnabledFor(Profile, Level)) Bits |= QualityLevelBit(Level);
    }
    // A matching profile with no enabled level does not end the search, since another may carry
    // the same name text.
    if (Bits != 0) return true;
  }
  return false;
}
