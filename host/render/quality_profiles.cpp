/*
 * Keeps a process-wide list of borrowed profile pointers, searched by name, beside the active one.
 */
#include "host/render/quality_profiles.h"

QualityProfileManager& QualityProfileManager::Get() {
  static QualityProfileManager Manager;
  return Manager;
}

void QualityProfileManager::AddProfile(const QualityProfile* Profile) {
  if (Profile && !Profiles.Contains(Profile)) Profiles.Add(Profile);
}

void QualityProfileManager::RemoveProfile(const QualityProfile* Profile) {
  Profiles.RemoveAll(Profile);
  // Clears the active pointer too, since the profile may be destroyed once it is unregistered.
  if (ActiveProfile == Profile) SetActiveProfile(nullptr);
}

const QualityProfile* QualityProfileManager::FindProfile(InternedName Name) const {
  for (const QualityProfile* Profile : Profiles)
    if (Profile->Name == Name) return Profile;
  return nullptr;
}

