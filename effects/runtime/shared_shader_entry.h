#pragma once
// Compiled GPU programs shared between the program records that use them.
// An entry's count changes under one process-wide lock; a registered entry
// leaves the shared table when its last user lets go.
#include <cstdint>

struct SharedShaderEntry {
  int32_t ReferenceCount = 0;
  bool Registered = false;

  void AddRef();
  void Release();

  // Enters the entry in the shared table (Registered set).
  static void Register(SharedShaderEntry& Entry);
  // Whether the table holds Entry.
  static bool IsInTable(const SharedShaderEntry& Entry);
  int32_t GetReferenceCount() const;
};
