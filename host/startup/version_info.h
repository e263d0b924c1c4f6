#pragma once
// The program's version, as the start-up line shows it. The number is the
// build's version number (one integer that grows with every release).
#include <cstdint>

struct VersionInfo {
  uint32_t Number;
  uint32_t GetNumber() const { return Number; }
  // False for a build without a version number (its number is 0).
  bool HasNumber() const { return Number != 0; }
};

inline const VersionInfo& GetVersionInfo() {
  static constexpr VersionInfo Version{1};
  return Version;
}
