#pragma once
// ScopedConfigStore: gives one test a fresh, empty configuration store as
// the process's ConfigurationObject, and puts the previous one back when it
// goes. Values are set through Store (ConfigStore::SetString and friends).
#include "host/config.h"

class ScopedConfigStore {
 public:
  ScopedConfigStore() : Previous(ConfigurationObject) { ConfigurationObject = &Store; }
  ~ScopedConfigStore() { ConfigurationObject = Previous; }
  ScopedConfigStore(const ScopedConfigStore&) = delete;
  ScopedConfigStore& operator=(const ScopedConfigStore&) = delete;

  ConfigStore Store;

 private:
  ConfigStore* Previous;
};
