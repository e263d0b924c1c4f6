#pragma once
// Test controls of the configuration store and the command line.
//
// ScopedConfigurationObject installs a fresh, empty ConfigStore as the
// process's ConfigurationObject for the life of the object (fill it with
// LoadFromText or SetString) and puts the previous pointer back afterwards.
// ScopedCommandLine stores a command line for the life of the object and
// restores the previous text afterwards.
#include <string>

#include "host/startup/config.h"

class ScopedConfigurationObject {
 public:
  ScopedConfigurationObject() : Previous(ConfigurationObject) { ConfigurationObject = &Fresh; }
  ~ScopedConfigurationObject() { ConfigurationObject = Previous; }
  ScopedConfigurationObject(const ScopedConfigurationObject&) = delete;
  ScopedConfigurationObject& operator=(const ScopedConfigurationObject&) = delete;

  ConfigStore& Get() { return Fresh; }
  ConfigStore* operator->() { return &Fresh; }

 private:
  ConfigStore Fresh;
  ConfigStore* Previous;
};

class ScopedCommandLine {
 public:
  explicit ScopedCommandLine(const char16_t* Text) : Previous(GetCommandLineText()) { CommandLineStore::Set(Text); }
  ~ScopedCommandLine() { CommandLineStore::Set(Previous.c_str()); }
  ScopedCommandLine(const ScopedCommandLine&) = delete;
  ScopedCommandLine& operator=(const ScopedCommandLine&) = delete;

 private:
  std::u16string Previous;
};
