#pragma once
// The SDK fuzz targets' start: the stand-in's client side initialised
// through its entries, and one of its interfaces (by number) found.
#include <cstdint>

#include "platform/dynamic_libraries.h"
#include "online/sdk/online_sdk.h"

template <typename Interface>
Interface* StartStandInClient(int32_t Number) {
  DynamicLibrary* Library = LoadDynamicLibrary(OnlineSdkLibraryFileName);
  auto* Init = reinterpret_cast<SdkClientInitialiseEntry>(
      GetDynamicLibraryEntry(Library, OnlineSdkEntryNames::ClientInitialise));
  auto* Find = reinterpret_cast<SdkFindInterfaceEntry>(
      GetDynamicLibraryEntry(Library, OnlineSdkEntryNames::ClientFindInterface));
  if (!Init || !Find || !Init()) return nullptr;
  return static_cast<Interface*>(Find(0, SdkInterfaceVersions[Number]));
}
