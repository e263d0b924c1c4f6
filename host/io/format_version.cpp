/*
 * Keeps one process-wide map from format key to its newest version, filled by Register and read by
 * Find. Writers take the lock exclusively and readers share it. Records are neither changed nor
 * erased once added, which is why a pointer from Find can be used after the lock is gone.
 */
#include "host/io/format_version.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/diagnostics.h"

namespace {

struct GuidHash {
  size_t operator()(const Guid& Key) const {
    uint64_t H = (uint64_t(Key.A) << 32 | Key.B) * 0x9e3779b97f4a7c15ull;
    H ^= (uint64_t(Key.C) << 32 | Key.D) + (H >> 29);
    return size_t(H * 0xbf58476d1ce4e5b9ull);
  }
};

struct FormatVersionRegistry {
  std::shared_mutex Lock;
  // Nodes of an unordered_map never move, so Find can hand out pointers.
  std::unordered_map<Guid, FormatVersion, GuidHash> Versions;
};

FormatVersionRegistry& GetRegistry() {
  // Never destroyed: readers may ask for versions from exit-time code.
  static FormatVersionRegistry* const Registry = new FormatVersionRegistry();
  return *Registry;
}

// Compares by text, because equal literals in different modules may have different addresses. Null
// equals only null.
bool SameName(const char16_t* A, const char16_t* B) {
  if (A == B) return true;
  if (!A || !B) return false;
  while (*A && *A == *B) {
    ++A;
    ++B;
  }
  return *A == *B;
}

}  // namespace

void FormatVersion::Register(const Guid* Key, int32_t LatestVersion,
                             const char16_t* Name) {
  FormatVersionRegistry& Registry = GetRegistry();
  std::unique_lock Guard(Registry.Lock);
  // An existing entry is left as it was, so the first registration of a key stays and later ones
  // are only compared with it.
  auto [It, Added] =
      Registry.Versions.try_emplace(*Key, FormatVersion{*Key, LatestVersion, Name});
  if (Added) return;
  const FormatVersion& Old = It->second;
  if (Old.Version == LatestVersion && SameName(Old.Name, Name)) return;
  // Released before reporting, so that code run by the report can use the registry without
  // deadlocking. Old stays readable, since map nodes do not move.
  Guard.unlock();
  ReportFatalError(__FILE__, __LINE__,
                   u"Format version key %08x-%08x-%08x-%08x registered twice "
                   u"(version %d and %d)",
                   Key->A, Key->B, Key->C, Key->D, Old.Version, LatestVersion);
  BreakAfterFatalError();
}

const FormatVersion* FormatVersion::Find(const Guid& Key) {
  FormatVersionRegistry& Registry = GetRegistry();
  std::shared_lock Guard(Registry.Lock);
  auto It = Registry.Versions.find(Key);
  return It == Registry.Versions.end() ? nullptr : &It->second;
}
