#pragma once
// Device quality profiles and the active quality level.
//
// A profile has a name, a display text and an optional parent whose settings
// it inherits. One profile is active at a time, together with a quality
// level (0 = lowest). Every change of either bumps the global Stamp, so
// values cached against a profile and level (QualityLevelMask) know when to
// look again. The manager is used from the main thread; reading the stamp
// is safe from any thread.
#include <atomic>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/text/names.h"

struct QualityProfile {
  InternedName Name;
  String NameText;
  const QualityProfile* Parent = nullptr;
};

class QualityProfileManager {
 public:
  static QualityProfileManager& Get();

  // Profiles stay owned by the caller and must outlive their registration.
  void AddProfile(const QualityProfile* Profile);
  void RemoveProfile(const QualityProfile* Profile);
  const QualityProfile* FindProfile(InternedName Name) const;

  const QualityProfile* GetActiveProfile() const { return ActiveProfile; }
  void SetActiveProfile(const QualityProfile* Profile);
  int32_t GetQualityLevel() const { return QualityLevel; }
  void SetQualityLevel(int32_t Level);

  // Starts at 1 and grows by one at every change.
  int32_t GetStamp() const { return Stamp.load(std::memory_order_acquire); }

 private:
  void Bump() { Stamp.fetch_add(1, std::memory_order_acq_rel); }

  DynArray<const QualityProfile*> Profiles;
  const QualityProfile* ActiveProfile = nullptr;
  int32_t QualityLevel = 0;
  std::atomic<int32_t> Stamp{1};
};
