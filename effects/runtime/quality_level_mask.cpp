#include "effects/runtime/quality_level_mask.h"

void QualityLevelMask::Construct(QualityLevelMask& Mask, int32_t Default) {
  Mask = QualityLevelMask();
  Mask.DefaultMask = Default;
  const QualityProfileManager& Manager = QualityProfileManager::Get();
  Mask.CachedResult = Mask.IsEnabledFor(Manager.GetActiveProfile(), Manager.GetQualityLevel()) ? 1 : 0;
  Mask.Stamp = Manager.GetStamp();
}

QualityLevelMask& QualityLevelMask::MoveAssign(QualityLevelMask& Mask, QualityLevelMask& Source) {
  Mask.DefaultMask = Source.DefaultMask;
  if (&Mask != &Source) Mask.Overrides = static_cast<DynArray<QualityLevelOverride>&&>(Source.Overrides);
  Mask.Stamp = Source.Stamp;
  Mask.CachedResult = Source.CachedResult;
  return Mask;
}

bool QualityLevelMask::IsEnabledFor(const QualityProfile* Profile, int32_t Level) const {
  if (Level < 0 || Level > 31) return DefaultMask == -1;
  const uint32_t Bit = 1u << Level;
  for (const QualityProfile* Step = Profile; Step; Step = Step->Parent) {
    for (const QualityLevelOverride& Override : Overrides) {
      if (Override.Profile == Step && (uint32_t(Override.OverrideMask) & Bit)) {
        return (uint32_t(Override.EnabledMask) & Bit) != 0;
      }
    }
  }
  return (uint32_t(DefaultMask) & Bit) != 0;
}

bool QualityLevelMask::IsEnabledCached() {
  const QualityProfileManager& Manager = QualityProfileManager::Get();
  const int32_t Global = Manager.GetStamp();
  if (Stamp == 0 || Stamp < Global) {
    CachedResult = IsEnabledFor(Manager.GetActiveProfile(), Manager.GetQualityLevel()) ? 1 : 0;
    Stamp = Global;
  }
  return CachedResult != 0;
}

bool QualityLevelMask::IsEnabledForNamedProfile(InternedName ProfileName) const {
  const QualityProfileManager& Manager = QualityProfileManager::Get();
  return IsEnabledFor(Manager.FindProfile(ProfileName), Manager.GetQualityLevel());
}
