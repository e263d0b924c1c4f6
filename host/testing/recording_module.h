#pragma once
// A module that records what is done to it, registered under a chosen name
// in place of a module that is not part of the build (the particle shader
// module, say): its start-up, shut-down and the provider lookups it is
// handed, each as a line of one shared log.
#include <string>
#include <vector>

#include "host/startup/modules.h"

class RecordingModule final : public ProviderLookupModule {
 public:
  void Startup() override { Log().push_back("Startup"); }
  void Shutdown() override { Log().push_back("Shutdown"); }
  uint64_t SetProviderLookupHandler(const ProviderLookup& Handler) override {
    Log().push_back("SetProviderLookupHandler");
    Lookup = Handler;
    return Lookup.GetHandle();
  }
  void ResetProviderLookupHandler() override {
    Log().push_back("ResetProviderLookupHandler");
    Lookup.Unbind();
  }

  ProviderLookup Lookup;

  // The lines of every recording module, in order.
  static std::vector<std::string>& Log() {
    static std::vector<std::string> Lines;
    return Lines;
  }
  // Registers a recording module under Name (a static literal) in the
  // process's registry; the factory makes a new one per load.
  static void RegisterUnder(const char16_t* Name) {
    static uint8_t Registrant = 0;
    if (GetModuleRegistry().IsAvailable(Name)) return;
    RegisterModule(&Registrant, Name, [](void*) -> ModuleInterface* { return new RecordingModule(); });
  }
};
