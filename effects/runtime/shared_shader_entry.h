#pragma once
// Compiled GPU programs shared between the program records that use them.
// An entry's count changes under one process-wide lock; a registered entry
// leaves the shared table when its last user lets go.
#include <cstdint>

struct SharedShaderEntry {
  int32_t ReferenceCount = 0;
  bool Registered = false;
  // The target the program was compiled for: its shader platform and
  // feature level (0 .. 4 on the platforms the effects draw on).
  int32_t ShaderPlatform = -1;
  int32_t FeatureLevel = 0;
  // Made by CreateShared: the entry deletes itself with its last reference.
  bool DeleteWithLastReference = false;

  // A registered entry of that target with no reference yet.
  static SharedShaderEntry* CreateShared(int32_t ShaderPlatform, int32_t FeatureLevel);

  void AddRef();
  void Release();

  // Enters the entry in the shared table (Registered set).
  static void Register(SharedShaderEntry& Entry);
  // Whether the table holds Entry.
  static bool IsInTable(const SharedShaderEntry& Entry);
  int32_t GetReferenceCount() const;
};
