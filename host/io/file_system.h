#pragma once
// File operations on the local file system: finding files by a name filter,
// in one directory or below it, loading and saving a whole file, and making
// and removing directories. Paths are UTF-16
// texts as in host/io/paths.h; they reach the system as UTF-8.
//
// Validated: every path (one that names nothing finds nothing and loads
// nothing). Files larger than MaxLoadedFileBytes are not loaded.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"

inline constexpr int64_t MaxLoadedFileBytes = int64_t(1) << 30;

namespace FileSystem {

// The names (not paths) of the entries in Pattern's directory whose name
// matches Pattern's last component, where '*' matches any run and '?' any
// one code unit ("dir/*.png", "dir/*" ...). Files and Directories pick
// which kinds are listed. Appends to Out in the order the system lists them.
void FindFiles(DynArray<String>& Out, const char16_t* Pattern, bool Files, bool Directories);

// As FindFiles, through every directory below Pattern's as well, and
// appending full paths.
void FindFilesRecursive(DynArray<String>& Out, const char16_t* Pattern, bool Files, bool Directories);

// The whole file into Out (replacing what it held); false, with Out empty,
// when it cannot be read.
bool LoadFileToArray(DynArray<uint8_t>& Out, const char16_t* FilePath);

// Name matched against a filter of '*' (any run) and '?' (any one unit).
bool MatchesWildcard(const char16_t* Name, const char16_t* Filter);

// Creates one directory (its parent must exist); true when it exists
// afterwards.
bool CreateDirectory(const char16_t* DirectoryPath);
// Creates a directory and every missing directory above it; true when it
// exists afterwards.
bool CreateDirectoryTree(const char16_t* DirectoryPath);
// Removes a directory: only when empty, or with Recursive everything in it.
// True when it no longer exists (a directory that was never there counts).
bool DeleteDirectory(const char16_t* DirectoryPath, bool Recursive);
// Writes Bytes as the whole file (replacing one that exists); false when it
// cannot be written.
bool SaveBytes(const char16_t* FilePath, const DynArray<uint8_t>& Bytes);
// Writes Text as the whole file in UTF-8 without a byte-order mark.
bool SaveText(const char16_t* FilePath, const String& Text);

}  // namespace FileSystem
