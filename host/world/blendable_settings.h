#pragma once
// Blendable settings: objects that blend their overridden values into a
// target's list of named settings records. The target keeps the records
// packed one after another in one byte array; each owner finds (or adds) its
// own record by name and moves the record's values towards its own. Which
// system reads the records of a target is that system's business.
//
// Record layout (offsets in bytes from the record's start):
//   0  float   RecordWeight
//   4  8 bytes RecordName (InternedName, compared as one 64-bit word)
//   12 int32   DataSize
//   16 int32   AlignBytes (0..3)
//   20 AlignBytes alignment bytes, then DataSize bytes of data.
// The next record starts right after the data; the list ends at the array's
// byte count. Lists may come from stored data: readers check every record
// against the array before touching it.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"

inline constexpr int32_t SettingsRecordHeaderBytes = 20;

struct BlendableSettingsTarget {
  DynArray<uint8_t> NamedRecords;
};

// The interface a blendable settings object implements.
class BlendableSettingsInterface {
 public:
  virtual ~BlendableSettingsInterface() = default;
  // Blends into Target's records by Factor; returns the data of the object's
  // own record, or null when the target's list is damaged (nothing changed).
  virtual uint8_t* BlendInto(BlendableSettingsTarget& Target, float Factor) = 0;
};

// The host's settings record with its defaults: objects that override a
// few settings start from a default instance of it. Each value has its
// override switch.
struct HostSettingsRecord {
  bool OverrideExposure = false;
  bool OverrideContrast = false;
  bool OverrideTint = false;
  bool OverrideOffset = false;
  bool OverrideMode = false;
  bool OverrideIntensity = false;
  bool OverrideThreshold = false;
  bool OverrideSoftness = false;
  float Exposure = 0.0f;
  float Contrast = 1.0f;
  Vector4 Tint{1.0f, 1.0f, 1.0f, 1.0f};
  Vector4 Offset{0.0f, 0.0f, 0.0f, 0.0f};
  uint8_t Mode = 1;
  float Intensity = 1.0f;
  float Threshold = 0.5f;
  float Softness = 0.25f;
  // Blocks the record owns (its curves' keys, for instance).
  DynArray<uint8_t> OwnedBlock;
};
