#pragma once
// Test control of the dynamic-library table (platform/dynamic_libraries.h):
// while a DynamicLibraryLoadFailure lives, every load fails (null and a log
// line); a TestDynamicLibrary registers a library for its lifetime.
#include <initializer_list>
#include <vector>

#include "platform/dynamic_libraries.h"

class DynamicLibraryLoadFailure {
 public:
  DynamicLibraryLoadFailure() { SetDynamicLibraryLoadsFail(true); }
  ~DynamicLibraryLoadFailure() { SetDynamicLibraryLoadsFail(false); }
  DynamicLibraryLoadFailure(const DynamicLibraryLoadFailure&) = delete;
  DynamicLibraryLoadFailure& operator=(const DynamicLibraryLoadFailure&) = delete;
};

class TestDynamicLibrary {
 public:
  TestDynamicLibrary(const char16_t* FileName, std::initializer_list<DynamicLibraryEntry> Entries)
      : FileName(FileName) {
    const std::vector<DynamicLibraryEntry> Table(Entries);
    RegisterDynamicLibrary(FileName, Table.data(), int32_t(Table.size()));
  }
  ~TestDynamicLibrary() { UnregisterDynamicLibrary(FileName); }
  TestDynamicLibrary(const TestDynamicLibrary&) = delete;
  TestDynamicLibrary& operator=(const TestDynamicLibrary&) = delete;

 private:
  const char16_t* FileName;
};
