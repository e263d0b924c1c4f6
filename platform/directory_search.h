#pragma once
// Directory search: the entries of one directory whose names match a pattern.
//
// FindFirstFileW(Path, Out): Path is a directory part and a last component,
// separated by '/' or '\\' (no directory part means the working directory).
// The last component is a pattern: '*' matches any run of units, '?' any one
// unit, everything else matches itself with ASCII letters compared ignoring
// case. So a plain name finds the entry of that name ignoring case and
// reports its spelling on disk. The matching entries ("." and ".." included
// when they match) are read at once, sorted by their name on disk; the first
// goes to Out and the rest come from FindNextFileW. FindClose releases the
// handle.
//
// Failures: InvalidHandleValue with ErrorPathNotFound when the directory part
// cannot be opened (or Path is empty), ErrorFileNotFound when nothing
// matches, ErrorInvalidParameter for a null argument, ErrorNotEnoughMemory.
// FindNextFileW answers false with ErrorNoMoreFiles after the last entry.
// Validated: the path is outside input and only read (no entry is created or
// changed). Trusted: Out points to writable storage. The directory part is
// taken as written on disk (letter case matters there, as on any Linux
// path).
#include <cstdint>

#include "platform/handles.h"

inline constexpr uint32_t FileAttributeReadOnly = 0x01;
inline constexpr uint32_t FileAttributeDirectory = 0x10;
inline constexpr uint32_t FileAttributeNormal = 0x80;
inline constexpr int32_t MaxFindFileName = 260;

struct FindFileData {
  uint32_t FileAttributes = 0;
  uint64_t FileSize = 0;
  char16_t FileName[MaxFindFileName] = {};  // zero-terminated
};

PlatformHandle FindFirstFileW(const char16_t* Path, FindFileData* Out);
bool FindNextFileW(PlatformHandle Search, FindFileData* Out);
bool FindClose(PlatformHandle Search);
