#pragma once
// Dynamic libraries as an in-process table. The stand-ins of the platform's
// loadable libraries (the HID parser, the online-platform SDK, the media
// libraries) each register {file name -> entry table} at start-up; a load
// finds the library by its file name in that table (the last path
// component, compared ignoring ASCII case), never through a search path,
// and nothing is read from disk.
//
// A load adds a reference and returns the library's handle; a free drops
// one. Entries are found by exact name while the library holds a
// reference. An unknown name, a failed load (SetDynamicLibraryLoadsFail,
// the test switch behind host/testing/dynamic_library_testing.h), an entry
// that is missing and a free without a load give null (or nothing) and a
// report line: a warning in the host's log once the log exists (it installs
// itself with SetDynamicLibraryReport), standard error before that.
// Thread-safe; registration may run before main.
#include <cstdint>

struct DynamicLibraryEntry {
  const char* Name;
  void* Address;
};

struct DynamicLibrary;

// Adds or replaces the library FileName with a copy of Entries.
void RegisterDynamicLibrary(const char16_t* FileName, const DynamicLibraryEntry* Entries, int32_t EntryCount);
// Removes it (its handles become unknown); false when it was not there.
bool UnregisterDynamicLibrary(const char16_t* FileName);

DynamicLibrary* LoadDynamicLibrary(const char16_t* FileName);
void* GetDynamicLibraryEntry(DynamicLibrary* Library, const char* EntryName);
void FreeDynamicLibrary(DynamicLibrary* Library);
// The references a library holds (0 when unknown or unloaded).
int32_t GetDynamicLibraryReferenceCount(const char16_t* FileName);

// The directory stack that loads would search on a platform with files;
// kept for callers that push and pop around a load. It never changes what a
// load finds.
void PushLibraryDirectory(const char16_t* Directory);
void PopLibraryDirectory();
int32_t GetLibraryDirectoryDepth();

// Where the report lines go (null restores standard error).
using DynamicLibraryReport = void (*)(const char16_t* Line);
void SetDynamicLibraryReport(DynamicLibraryReport Report);

// Test switch: while set, every load fails.
void SetDynamicLibraryLoadsFail(bool Fail);
