#pragma once
// Static type layouts: a lazily built, process-wide description of one
// structure's memory layout (name, size, alignment), announced to the host
// once through StaticTypeLayout::Register, usually from a start-up phase
// callback. The registry keeps the list in registration order; a layout
// registered twice is kept once. The rendering layer adds the members and
// operations it needs (member chains, freeze callbacks) to this record.
//
// Threads: registration runs on the main thread during start-up; the lookups
// may run on any thread.
#include <cstdint>

struct StaticTypeLayout {
  const char16_t* Name = nullptr;
  uint32_t Size = 0;
  uint32_t Alignment = 0;

  // Adds Layout to the registry (null and repeats are ignored).
  static void Register(StaticTypeLayout* Layout);
  static bool IsRegistered(const StaticTypeLayout* Layout);
  static int32_t GetRegisteredCount();
  // Null when Index is out of range.
  static StaticTypeLayout* GetRegisteredAt(int32_t Index);
  // The first registered layout with this name (exact text), or null.
  static StaticTypeLayout* FindRegistered(const char16_t* Name);
};
