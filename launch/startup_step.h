#pragma once
// One named start-up step: the NamedScope carrying the step's fixed name
// lasts as long as this object.
#include "core/diagnostics.h"

class StartupStep {
 public:
  explicit StartupStep(const char16_t* Name) { NamedScope::Begin(Scope, Name); }
  StartupStep(const StartupStep&) = delete;
  StartupStep& operator=(const StartupStep&) = delete;

 private:
  NamedScope Scope;
};
