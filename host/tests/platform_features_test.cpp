/*
 * Checks how a platform code is judged supported and enabled from its capability entry, the
 * empty-identity value and the switches. Each test opens a ScopedPlatformFeatures first, then
 * writes entries or switches through it and asks the query functions, which read that same shared
 * state. The last test lets FillPlatformCapabilityTable write the table instead and reads the rows
 * directly.
 */
#include <gtest/gtest.h>

#include "host/render/platform_features.h"
#include "host/testing/platform_features_override.h"

namespace {

constexpr uint64_t Identity = 0x1234;

// Codes answered true at once, false at once, and by the identity word only.
constexpr uint32_t GroupA[] = {0, 2, 4, 6, 12, 13, 16, 18, 20, 25, 27, 28, 31, 48};
constexpr uint32_t GroupB[] = {11, 14, 15, 17, 21, 22, 24, 29, 30};

TEST(PlatformFeatures, TheGroupsOfCodes) {
  ScopedPlatformFeatures Scope;
  // Every entry is emptied first, so the true answers for GroupA can't come from an identity or a
  // level left in the table.
  for (int32_t Code = 0; Code < PlatformCodeCount; ++Code) Scope.SetEntry(Code, EmptyPlatformIdentity, 0);
  for (uint32_t Code : GroupA) EXPECT_TRUE(IsPlatformFeatureSupported(Code)) << Code;
  for (uint32_t Code : GroupB) {
    EXPECT_FALSE(IsPlatformFeatureSupported(Code)) << Code;
    // The identity alone decides, whatever the level.
    Scope.SetEntry(int32_t(Code), Identity, 0);
    EXPECT_TRUE(IsPlatformFeatureSupported(Code)) << Code;
    Scope.SetEntry(int32_t(Code), EmptyPlatformIdentity, 5);
    EXPECT_FALSE(IsPlatformFeatureSupported(Code)) << Code;
  }
  // 26 is never supported.
  Scope.SetEntry(26, Identity, 5);
  EXPECT_FALSE(IsPlatformFeatureSupported(26));
}

TEST(PlatformFeatures, OtherCodesGoByLevelAndIdentity) {
  ScopedPlatformFeatures Scope;
  struct Case {
    int32_t Level;
    uint64_t Identity;
    bool Supported;
  };
  // Levels 3 and 7 pass even with an empty identity. Level 1 passes only with a filled one, and
  // levels 2, 0 and -4 fail although the identity is filled.
  const Case Cases[] = {{3, EmptyPlatformIdentity, true}, {7, EmptyPlatformIdentity, true},
                        {1, Identity, true},             {1, EmptyPlatformIdentity, false},
                        {2, Identity, false},            {0, Identity, false},
                        {-4, Identity, false}};
  for (const Case& C : Cases) {
    Scope.SetEntry(7, C.Identity, C.Level);
    EXPECT_EQ(IsPlatformFeatureSupported(7), C.Supported) << C.Level;
  }
  // The empty-entry value is the host's: another value changes the answer.
  Scope.SetEntry(7, Identity, 1);
  // The entry's own identity now equals the empty value, so the level 1 entry that would have
  // passed counts as empty.
  Scope.SetEmptyIdentity(Identity);
  EXPECT_FALSE(IsPlatformFeatureSupported(7));
}

TEST(PlatformFeatures, CodesWithoutAnEntryReadNothing) {
  ScopedPlatformFeatures Scope;
  for (int32_t Code = 0; Code < PlatformCodeCount; ++Code) Scope.SetEntry(Code, Identity, 9);
  // Outside 0 to 48 (-1 and 2^31 read as unsigned codes): level 0, so false.
  for (uint32_t Code : {49u, 63u, 0xFFFFFFFFu, 0x80000000u}) {
    EXPECT_EQ(FindPlatformCapabilityEntry(Code), nullptr);
    EXPECT_FALSE(IsPlatformFeatureSupported(Code)) << Code;
  }
  EXPECT_FALSE(IsPlatformFeatureSupported(uint32_t(-1)));
}

TEST(PlatformFeatures, EnabledTestsStopAtTheFirstFalse) {
  ScopedPlatformFeatures Scope;
  struct Case {
    int32_t Feature, Strict;
    uint8_t Compute;
    bool Enabled, EnabledStrict;
  };
  // Feature and Compute must both be set for either answer. Strict matters to the strict answer
  // alone: {1, 0, 1} is enabled but not strictly enabled.
  const Case Cases[] = {{1, 1, 1, true, true},  {1, 0, 1, true, false}, {0, 1, 1, false, false},
                        {1, 1, 0, false, false}, {0, 0, 0, false, false}};
  for (const Case& C : Cases) {
    Scope.SetSwitches(C.Feature, C.Strict, C.Compute);
    // Code 0 is supported whatever its entry holds, so here the switches alone decide.
    EXPECT_EQ(IsPlatformFeatureEnabled(0), C.Enabled);
    EXPECT_EQ(IsPlatformFeatureEnabledStrict(0), C.EnabledStrict);
    EXPECT_FALSE(IsPlatformFeatureEnabled(26));
    EXPECT_FALSE(IsPlatformFeatureEnabledStrict(26));
  }
}

TEST(PlatformFeatures, TheHostFillsTheStandInPlatform) {
  ScopedPlatformFeatures Scope;
  // A leftover entry in row 3 makes the loop below prove that the fill clears the other rows as
  // well as writing its own.
  Scope.SetEntry(3, Identity, 1);
  FillPlatformCapabilityTable();
  // The size holds only while the rows are packed: padded to 8-byte alignment, a row would take 24
  // bytes.
  static_assert(sizeof(PlatformCapabilityTable) == 49 * 20);
  const PlatformCapabilityEntry& StandIn = PlatformCapabilityTable[PlatformCodeStandIn];
  const auto StandInIdentity = StandIn.Identity;
  const auto StandInLevel = StandIn.FeatureLevel;
  EXPECT_EQ(StandInIdentity, StandInPlatformIdentity);
  EXPECT_EQ(StandInLevel, StandInFeatureLevel);
  EXPECT_EQ(EnabledPlatformMask, uint64_t(1) << PlatformCodeStandIn);
  for (int32_t Code = 1; Code < PlatformCodeCount; ++Code) {
    // Read by value: the 20-byte rows leave their 8-byte fields unaligned.
    const auto Identity = PlatformCapabilityTable[Code].Identity;
    const auto FeatureLevel = PlatformCapabilityTable[Code].FeatureLevel;
    EXPECT_EQ(Identity, EmptyPlatformIdentity);
    EXPECT_EQ(FeatureLevel, 0);
  }
  EXPECT_TRUE(IsPlatformFeatureEnabledStrict(PlatformCodeStandIn));
}

}  // namespace
