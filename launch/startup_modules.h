#pragma once
// Which modules the loading phases start.
//
// The first phase loader takes the modules that the engine configuration
// ([Modules] Load=<name>, repeated or a comma list) and the command line
// (-Modules=<name>,<name>) ask for, at NamedModulesPhase. A name that no
// module registered is a warning naming it, and start-up goes on without it;
// a name asked for twice is listed once (and the registry creates a module
// once in any case).
//
// The second loader takes, at EveryModulePhase and when the program asks for
// it (SetStartsEveryModule), every module that registered before main, in
// registration order, so a module the program links starts without being
// named anywhere. Modules that a start-up step or the first loader loaded
// earlier keep their object.
//
// Main thread, during start-up.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"

inline constexpr const char16_t* ModulesConfigSection = u"Modules";
inline constexpr const char16_t* ModulesConfigKey = u"Load";
// Phase 4 runs in the normal start-up and in a command run alike.
inline constexpr uint8_t NamedModulesPhase = 4;
// The last loading phase before the engine is made.
inline constexpr uint8_t EveryModulePhase = 7;

// Whether initialisation lists every registered module for the second loader
// (off until the program turns it on; tests of single phases leave it off).
void SetStartsEveryModule(bool Enabled);
bool StartsEveryModule();

// Fills both loaders as above (initialisation calls it first). Names
// already listed stay as they are, so a second call adds only what is new.
void PlanStartupModules();

// The names of the loaded modules, spelt as registered, logged one a line at
// verbosity Log ("Started module <name>") once start-up is done, and kept;
// after shutdown unloaded every module, each kept name that is no longer
// loaded is logged as "Shut down module <name>".
void LogStartedModules();
void LogShutDownModules();
