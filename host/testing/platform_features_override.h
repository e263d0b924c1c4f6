/*
 * Copies the process-wide platform and GPU settings by value on construction and writes them back
 * on destruction. The setters change those globals directly, so code that reads them sees the new
 * values at once. Nested scopes must end in reverse order, since each restores what it found.
 */
#pragma once
// Tests: changes the platform capability table, the enabled mask, the feature
// switches and the compute flag for one scope, and puts the host's start-up
// content back when the scope ends.
#include <cstring>

#include "host/render/platform_features.h"

class ScopedPlatformFeatures {
 public:
  ScopedPlatformFeatures() {
    // A bytewise copy, so the entries must stay trivially copyable, and the table must hold at
    // least PlatformCodeCount of them.
    std::memcpy(SavedTable, PlatformCapabilityTable, sizeof(SavedTable));
    SavedMask = EnabledPlatformMask;
    SavedEmpty = EmptyPlatformIdentityValue;
    SavedFeature = GpuFeatureSetting;
    SavedStrict = GpuFeatureStrictSetting;
    SavedCompute = GpuComputeAvailable;
  }
  ~ScopedPlatformFeatures() {
    std::memcpy(PlatformCapabilityTable, SavedTable, sizeof(SavedTable));
    EnabledPlatformMask = SavedMask;
    EmptyPlatformIdentityValue = SavedEmpty;
    GpuFeatureSetting = SavedFeature;
    GpuFeatureStrictSetting = SavedStrict;
    GpuComputeAvailable = SavedCompute;
  }
  ScopedPlatformFeatures(const ScopedPlatformFeatures&) = delete;
  ScopedPlatformFeatures& operator=(const ScopedPlatformFeatures&) = delete;

  // Code indexes the table unchecked and must lie from 0 to PlatformCodeCount - 1. The enabled
  // mask is left alone; SetMask changes it.
  void SetEntry(int32_t Code, uint64_t Identity, int32_t FeatureLevel, uint32_t Flags = 0) {
    // Clears the whole entry first, so fields not set below keep nothing from its earlier content.
    PlatformCapabilityTable[Code] = {};
    PlatformCapabilityTable[Code].Identity = Identity;
    PlatformCapabilityTable[Code].FeatureLevel = FeatureLevel;
    PlatformCapabilityTable[Code].CapabilityFlags = Flags;
  }
  void SetEmptyIdentity(uint64_t Value) { EmptyPlatformIdentityValue = Value; }
  void SetMask(uint64_t Mask) { EnabledPlatformMask = Mask; }
  void SetSwitches(int32_t Feature, int32_t Strict, uint8_t Compute) {
    GpuFeatureSetting = Feature;
    GpuFeatureStrictSetting = Strict;
    GpuComputeAvailable = Compute;
  }

 private:
  PlatformCapabilityEntry SavedTable[PlatformCodeCount];
  uint64_t SavedMask;
  uint64_t SavedEmpty;
  int32_t SavedFeature;
  int32_t SavedStrict;
  uint8_t SavedCompute;
};
