#pragma once
// The platform capability table and the platform feature tests that the
// effects and GPU program code ask before they build or dispatch GPU work.
//
// PlatformCapabilityTable holds one 20-byte entry per platform code 0 to 48.
// An entry whose identity word equals EmptyPlatformIdentity describes no
// platform. The host fills the table at start-up (FillPlatformCapabilityTable,
// run from a static initialiser of this file): the rendering stand-in's own
// platform, code PlatformCodeStandIn, gets a real identity, feature level 5
// and the flags below; every other entry is empty (level 0, no flags).
// EnabledPlatformMask has bit n set when platform code n is enabled (only the
// stand-in's code by default).
//
// A code outside 0 to 48, negative codes included, reads no entry: it counts
// as an empty entry of level 0, so the level test answers false.
//
// The two feature switches are host variables that the effects module binds
// its settings to; the compute flag is set by the graphics layer when it can
// run compute work (the stand-in can). Tests change all of this through
// host/testing/platform_features_override.h.
#include <cstdint>

// Packed to 4 bytes: the table is an array of 20-byte entries.
struct __attribute__((packed, aligned(4))) PlatformCapabilityEntry {
  uint64_t Identity;
  int32_t FeatureLevel;
  uint32_t CapabilityFlags;
  uint8_t Further[4];
};
static_assert(sizeof(PlatformCapabilityEntry) == 20);

inline constexpr int32_t PlatformCodeCount = 49;
inline constexpr int32_t PlatformCodeStandIn = 0;
// The identity word of an entry that describes no platform.
// (the word of the empty name, PlatformKeyNames::EmptyEntry of
// host/text/declared_texts.h: the name the declarations hold for it)
inline constexpr uint64_t EmptyPlatformIdentity = 0;
inline constexpr uint64_t StandInPlatformIdentity = 0x5354414E44494E00ull;  // "STANDIN"
inline constexpr int32_t StandInFeatureLevel = 5;
// Capability bit: the platform builds GPU geometry (host/render/gpu_geometry.h).
inline constexpr uint32_t PlatformCapabilityGpuGeometry = 1u << 20;
inline constexpr uint32_t StandInCapabilityFlags = (1u << 19) | PlatformCapabilityGpuGeometry;

extern PlatformCapabilityEntry PlatformCapabilityTable[PlatformCodeCount];
extern uint64_t EnabledPlatformMask;
// The host value that marks an empty entry (EmptyPlatformIdentity unless a
// test says otherwise).
extern uint64_t EmptyPlatformIdentityValue;

// Feature switches (non-zero: on) and the host's compute flag.
extern int32_t GpuFeatureSetting;
extern int32_t GpuFeatureStrictSetting;
extern uint8_t GpuComputeAvailable;

// The shader platform code of each rendering feature level (0 to
// FeatureLevelCount - 1); every level starts at the stand-in's code.
// FeatureLevelPlatform reads it only within its bounds: a level outside
// answers -1, which no platform table holds.
inline constexpr int32_t FeatureLevelCount = 8;
extern int32_t FeatureLevelPlatformTable[FeatureLevelCount];
int32_t FeatureLevelPlatform(int32_t FeatureLevel);

// Resets the table, the mask, the switches and the flag to the host's
// start-up content.
void FillPlatformCapabilityTable();

// The entry of Code, or null outside 0 to 48.
const PlatformCapabilityEntry* FindPlatformCapabilityEntry(uint32_t Code);

bool IsPlatformFeatureSupported(uint32_t Code);
bool IsPlatformFeatureEnabled(uint32_t Code);
bool IsPlatformFeatureEnabledStrict(uint32_t Code);
