#pragma once
// Device quality profiles: every registered profile and the active one.
//
// A profile has a name, a display text and an optional parent whose settings
// it inherits. One profile is active at a time for the life of the process
// (the effect quality level that masks test against it is the effects
// module's own). The manager is used from the main thread.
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

  // Every registered profile, in order of registration.
  const DynArray<const QualityProfile*>& GetProfiles() const { return Profiles; }

  const QualityProfile* GetActiveProfile() const { return ActiveProfile; }
  void SetActiveProfile(const QualityProfile* Profile) { ActiveProfile = Profile; }

 private:
  DynArray<const QualityProfile*> Profiles;
  const QualityProfile* ActiveProfile = nullptr;
};
