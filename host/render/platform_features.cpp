/*
 * Holds the platform capability table with its switches and answers feature questions from them. A
 * static initialiser fills the state at start-up, and the same function restores it later. The
 * support test combines fixed answers by code with the table's identity and level; the two enabled
 * tests add the switches and the compute flag.
 */
#include "host/render/platform_features.h"

#include <cstring>

PlatformCapabilityEntry PlatformCapabilityTable[PlatformCodeCount];
uint64_t EnabledPlatformMask = 0;
int32_t FeatureLevelPlatformTable[FeatureLevelCount] = {};
uint64_t EmptyPlatformIdentityValue = EmptyPlatformIdentity;
int32_t GpuFeatureSetting = 1;
int32_t GpuFeatureStrictSetting = 1;
uint8_t GpuComputeAvailable = 0;

void FillPlatformCapabilityTable() {
  std::memset(PlatformCapabilityTable, 0, sizeof(PlatformCapabilityTable));
  // Written apart from the memset so that empty entries follow the constant, whatever its value.
  for (PlatformCapabilityEntry& Entry : PlatformCapabilityTable) Entry.Identity = EmptyPlatformIdentity;
  PlatformCapabilityEntry& StandIn = PlatformCapabilityTable[PlatformCodeStandIn];
  StandIn.Identity = StandInPlatformIdentity;
  StandIn.FeatureLevel = StandInFeatureLevel;
  StandIn.CapabilityFlags = StandInCapabilityFlags;
  // The shift is done in 64 bits because codes run up to 48.
  EnabledPlatformMask = uint64_t(1) << PlatformCodeStandIn;
  for (int32_t& Code : FeatureLevelPlatformTable) Code = PlatformCodeStandIn;
  EmptyPlatformIdentityValue = EmptyPlatformIdentity;
  GpuFeatureSetting = 1;
  GpuFeatureStrictSetting = 1;
  GpuComputeAvailable = 1;
}

namespace {
// Filled before any other static initialiser can ask (constant data would
// do as well, but the fill is the one documented place of the content).
struct TableFiller {
  // The variables filled have constant initialisers, so no later start-up step overwrites them.
  TableFiller() { FillPlatformCapabilityTable(); }
} Filler __attribute__((init_priority(101)));

bool HasIdentity(uint32_t Code) {
  const PlatformCapabilityEntry* Entry = FindPlatformCapabilityEntry(Code);
  // Compares with the variable, not the constant, so a changed empty marker takes effect.
  return Entry && Entry->Identity != EmptyPlatformIdentityValue;
}
}  // namespace

const PlatformCapabilityEntry* FindPlatformCapabilityEntry(uint32_t Code) {
  return Code < uint32_t(PlatformCodeCount) ? &PlatformCapabilityTable[Code] : nullptr;
}

bool IsPlatformFeatureSupported(uint32_t Code) {
  // Codes in the first two groups ignore the table; the third group needs an identity only. The
  // rest go by level: 3 or more is enough, 1 also needs an identity. Code 49 has no entry, counts
  // as level 0 and answers false.
  switch (Code) {
    case 0: case 2: case 4: case 6: case 12: case 13: case 16: case 18: case 20:
    case 25: case 27: case 28: case 31: case 48:
      return true;
    case 26:
      return false;
    case 11: case 14: case 15: case 17: case 21: case 22: case 24: case 29: case 30:
      return HasIdentity(Code);
    default:
      break;
  }
  const PlatformCapabilityEntry* Entry = FindPlatformCapabilityEntry(Code);
  const int32_t Level = Entry ? Entry->FeatureLevel : 0;
  if (Level >= 3) return true;
  return Level == 1 && HasIdentity(Code);
}

bool IsPlatformFeatureEnabled(uint32_t Code) {
  return IsPlatformFeatureSupported(Code) && GpuFeatureSetting != 0 && GpuComputeAvailable != 0;
}

bool IsPlatformFeatureEnabledStrict(uint32_t Code) {
  return IsPlatformFeatureSupported(Code) && GpuFeatureStrictSetting != 0 && GpuFeatureSetting != 0 &&
         GpuComputeAvailable != 0;
}

int32_t FeatureLevelPlatform(int32_t FeatureLevel) {
  // The -1, passed on as an unsigned code, lies outside the table and so counts as unsupported.
  if (FeatureLevel < 0 || FeatureLevel >= FeatureLevelCount) return -1;
  return FeatureLevelPlatformTable[FeatureLevel];
}
