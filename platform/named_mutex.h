#pragma once
// Named mutexes that tell whether their name already exists, for the
// first-instance check.
//
// CreateMutexW(attributes, initial owner, name): a named mutex is a lock file
// <runtime directory>/<sanitised name>.lock held with an exclusive,
// non-blocking flock. The runtime directory is $XDG_RUNTIME_DIR when it names
// a directory, else /tmp. When another open handle (in this or another
// process) holds the lock, the handle is still returned and the last error is
// ErrorAlreadyExists (183); otherwise the handle owns the lock and the last
// error is ErrorSuccess. A file that cannot be opened gives null (last error
// ErrorAccessDenied, ErrorPathNotFound or ErrorNotEnoughMemory). A null or
// empty name makes an unnamed mutex that never exists already.
// The security attributes and the initial-owner flag are accepted and kept
// only as the Windows signature has them: whoever creates the name first owns
// it until the handle is closed (CloseHandle), or the process ends.
//
// Validated: the name is outside input. It is sanitised so it cannot leave the
// runtime directory: every unit other than an ASCII letter, digit, '-' or '_'
// becomes '_' (so no '/', '\\' or '.' survives), and it is cut to 200 units.
// Distinct names may therefore share a lock file ("a/b" and "a.b").
// The lock file is opened close-on-exec, so child processes do not inherit
// the lock.
#include <cstdint>
#include <string>

#include "platform/handles.h"

PlatformHandle CreateMutexW(void* SecurityAttributes, bool InitialOwner, const char16_t* Name);

// The lock file path CreateMutexW uses for Name (empty for an unnamed mutex).
std::string GetNamedMutexLockPath(const char16_t* Name);

// The directory lock files go to.
std::string GetRuntimeDirectory();

namespace detail {
void CloseMutexObject(PlatformObject* Object);
}  // namespace detail
