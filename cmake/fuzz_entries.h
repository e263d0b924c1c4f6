#pragma once
// The entry points of the fuzz targets in the one fuzz program: each
// target's LLVMFuzzerTestOneInput is compiled under the name
// FuzzEntry_<target> (cmake/FuzzTarget.cmake), and the table pairs the
// names with the entries.
#include <cstddef>
#include <cstdint>

using FuzzEntryFunction = int (*)(const uint8_t* Data, size_t Size);

struct FuzzEntryName {
  const char* Name;
  FuzzEntryFunction Entry;
};

extern const FuzzEntryName FuzzEntries[];
extern const int FuzzEntryCount;
