#pragma once
// Test controls of the plugin manager and the named host features: each
// object puts its plugin or feature in place for its life and takes it out
// afterwards.
#include "host/startup/modules.h"

class ScopedTestPlugin {
 public:
  ScopedTestPlugin(const char16_t* Name, bool Enabled) : Name(Name), Plugin(MakeShared<HostPlugin>(Name, Enabled)) {
    GetPluginManager().AddPlugin(Plugin);
  }
  ~ScopedTestPlugin() { GetPluginManager().RemovePlugin(Name); }
  ScopedTestPlugin(const ScopedTestPlugin&) = delete;
  ScopedTestPlugin& operator=(const ScopedTestPlugin&) = delete;
  HostPlugin& Get() { return *Plugin; }

 private:
  const char16_t* Name;
  HostPluginRef Plugin;
};

class ScopedNamedHostFeature {
 public:
  explicit ScopedNamedHostFeature(const char16_t* Name) : Name(Name) { SetNamedHostFeature(Name, true); }
  ~ScopedNamedHostFeature() { SetNamedHostFeature(Name, false); }
  ScopedNamedHostFeature(const ScopedNamedHostFeature&) = delete;
  ScopedNamedHostFeature& operator=(const ScopedNamedHostFeature&) = delete;

 private:
  const char16_t* Name;
};
