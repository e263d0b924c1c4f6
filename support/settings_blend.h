#pragma once
// The blendable settings object: thirteen float values, each with an
// override bit, and a blend weight. Blending moves the overridden values of
// the object's own named record in a target's record list towards the
// object's values by the effective weight (BlendWeight clamped to
// [0, SettingsWeightLimit], times the caller's factor); Value03 is copied,
// not interpolated. The record is added with the defaults below on the first
// blend into a target and stays there.
//
// Validated: the target's record list (a record running past the array, an
// alignment count above 3, a negative data size or a record of this name with
// fewer than SettingsRecordDataBytes data bytes leaves the list untouched and
// the blend does nothing).
#include <cstdint>

#include "host/world/blendable_settings.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/objects/objects.h"

inline constexpr float SettingsWeightLimit = 1.0f;
// The new record's data: offset 0 is 0, offset 4 SettingsWeightLimit, then
// these (offsets 8 and 12), offsets 16 and 20 zero, the eight values of
// SettingsRecordDefaultsE at 24..52, and 56 and 60 zero. They are the
// object's own defaults, so a fresh record blends from neutral values.
inline constexpr float SettingsRecordDefaultC = 0.64f;
inline constexpr float SettingsRecordDefaultD = 5312.0f;
inline constexpr float SettingsRecordDefaultsE[8] = {0.384f, 1.0f, 0.0f, 8.0f, 1.0f, 7.0f, 1.0f, 1.0f};
inline constexpr int32_t SettingsRecordDataBytes = 64;
inline constexpr const char16_t* TinySettingsRecordText = u"TinySettingsRecord";
inline constexpr const char16_t* TinySettingsModuleName = u"TinySettingsMod";  // 15 characters

class TinySettingsObject : public ReflectedObject, public BlendableSettingsInterface {
  DECLARE_REFLECTED_CLASS(TinySettingsObject, ReflectedObject)

 public:
  TinySettingsObject() = default;

  uint8_t* BlendInto(BlendableSettingsTarget& Target, float Factor) override;

  int32_t OverrideFlags = 0;
  float Value01 = 1.0f;
  float Value02 = 0.64f;
  float Value03 = 5312.0f;
  float Value04 = 0.0f;
  float Value05 = 0.0f;
  float Value06 = 0.384f;
  float Value07 = 1.0f;
  float Value08 = 0.0f;
  float Value09 = 8.0f;
  float Value10 = 1.0f;
  float Value11 = 7.0f;
  float Value12 = 1.0f;
  float Value13 = 1.0f;
  int32_t Unused0 = 0;
  int32_t Unused1 = 0;
  float BlendWeight = 1.0f;
};

// The data of the record named GetTinySettingsRecordName in Records, added
// at the end (aligned to 4, weight 1, SettingsRecordDataBytes of defaults)
// when missing. Null when the list is damaged (see the header comment).
uint8_t* FindOrAddSettingsRecord(DynArray<uint8_t>& Records);

// The record's name, made once.
const InternedName& GetTinySettingsRecordName();

class TinySettingsModule : public ModuleInterface {
 public:
  static ModuleInterface* Create(void* Registrant);
  // A per-process count seeded once from the object table's size and raised
  // by one per call; returns the new count.
  virtual int32_t AdvanceCounter();
};
