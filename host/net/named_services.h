#pragma once
// Host services and features found by name, and small host answers that the
// online layers ask for.
//
// FindServiceByName returns the object registered under a name (names match
// ignoring case), or null. The registry is made on first use, with the
// host's own services already in it (the socket service under
// SocketServiceName); other code adds or replaces entries with
// RegisterNamedService and takes them out with UnregisterNamedService (tests
// put stand-ins in this way). The caller knows the type behind a name and
// casts the pointer back (FindServiceByName<T>). Any thread may look up; the
// registry is guarded by a lock.
#include <cstdint>

#include "host/text/names.h"

void* FindServiceByName(const InternedName& Name);
void* FindServiceByName(const char16_t* Name);

template <typename T>
T* FindServiceByName(const InternedName& Name) {
  return static_cast<T*>(FindServiceByName(Name));
}

// Registers Service under Name, replacing an earlier registration; null
// removes the name.
void RegisterNamedService(const char16_t* Name, void* Service);
void UnregisterNamedService(const char16_t* Name);

// The online number the host gives when neither the command line nor the
// configuration chooses one: the build's own number. Tests may set it.
uint32_t GetDefaultOnlineNumber();
void SetDefaultOnlineNumber(uint32_t Number);
