#pragma once
// Data-format versions.
//
// Every stored format that may change carries a key (a 16-byte Guid) and a
// version number. A module registers the newest version it writes before
// main runs (FormatVersion::Register); an Archive records the version of
// every key its writer declares, and a reader asks the archive for the
// version the data was saved with to pick a legacy path.
//
// The registry creates itself on first use, so registrations from static
// initialisers are safe in any order. Registering and looking up are
// thread-safe. Registering one key twice with the same version and name is
// harmless; registering it again with another version or name is a fatal
// error, because two formats would then share one key.
#include <cstdint>

// A 16-byte identifier, four uint32 words; stored in that order.
struct Guid {
  uint32_t A = 0;
  uint32_t B = 0;
  uint32_t C = 0;
  uint32_t D = 0;

  bool IsValid() const { return (A | B | C | D) != 0; }
  friend bool operator==(const Guid&, const Guid&) = default;
};
static_assert(sizeof(Guid) == 16);

struct FormatVersion {
  Guid Key;
  int32_t Version = 0;              // the newest version written
  const char16_t* Name = nullptr;   // display name, a text that lives forever

  // Announces the newest version of the format named by Key. Name must
  // outlive the process (a literal).
  static void Register(const Guid* Key, int32_t LatestVersion,
                       const char16_t* Name);

  // The registration of Key, or null when nothing registered it. The
  // record stays valid for the life of the process.
  static const FormatVersion* Find(const Guid& Key);
};
