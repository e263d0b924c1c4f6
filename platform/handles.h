#pragma once
// Handles of the process and console stand-ins, and the calling thread's last
// error.
//
// A handle is an opaque pointer. Null and InvalidHandleValue are never valid
// handles; which of the two a failing call answers is stated with the call.
// Every other handle was made by this layer and names a PlatformObject; the
// kind tells CloseHandle how to release it.
// Trusted, not checked: a handle passed in was returned by this layer and is
// not used after it was closed.
//
// The last error is per thread. A call documents when it sets it; calls that
// succeed leave it unchanged unless they say otherwise.
#include <cstdint>

using PlatformHandle = void*;

inline PlatformHandle const InvalidHandleValue = reinterpret_cast<PlatformHandle>(~uintptr_t(0));

// The error codes the stand-ins report.
inline constexpr uint32_t ErrorSuccess = 0;
inline constexpr uint32_t ErrorFileNotFound = 2;
inline constexpr uint32_t ErrorPathNotFound = 3;
inline constexpr uint32_t ErrorAccessDenied = 5;
inline constexpr uint32_t ErrorInvalidHandle = 6;
inline constexpr uint32_t ErrorNotEnoughMemory = 8;
inline constexpr uint32_t ErrorNoMoreFiles = 18;
inline constexpr uint32_t ErrorWriteFault = 29;
inline constexpr uint32_t ErrorInvalidParameter = 87;
inline constexpr uint32_t ErrorFilenameTooLong = 206;
inline constexpr uint32_t ErrorAlreadyExists = 183;

uint32_t GetLastError();
void SetLastError(uint32_t Error);

enum class PlatformObjectKind : uint32_t { StandardStream = 1, Mutex = 2, DirectorySearch = 3 };

// The first member of every object a handle names.
struct PlatformObject {
  PlatformObjectKind Kind;
};

// Releases a handle made by CreateMutexW (a held lock is given up). False,
// with ErrorInvalidHandle, for null, InvalidHandleValue, a standard stream
// (those live as long as the process) and a search handle (FindClose).
bool CloseHandle(PlatformHandle Handle);
