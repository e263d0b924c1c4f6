/*
 * Decides which modules the two phase loaders start and logs what was started and shut down.
 * PlanStartupModules gathers names from the configuration and then the command line, and passes
 * each through AskForModule to the first loader; if every module is wanted, it gives the second
 * loader the registered ones the first does not list. LogStartedModules keeps the loaded names so
 * that LogShutDownModules can later compare them with the registry.
 */
#include "launch/startup_modules.h"

#include "core/diagnostics.h"
#include "host/startup/config.h"
#include "host/startup/host_steps.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/text/text.h"
#include "launch/launch_switches.h"

namespace {

bool EveryModule = false;
DynArray<String> StartedModuleNames;

// Name as its own entry of Out, blanks around it trimmed; empty pieces of a
// comma list (",,", a trailing ',') are dropped.
void SplitNameList(const String& List, DynArray<String>& Out) {
  const int32_t Length = List.GetLength();
  int32_t Start = 0;
  // The loop runs one step past the text so that its end closes the last piece like a comma. "A,
  // B,," gives "A" from [0,1) and "B" from [2,4) after trimming; the pieces at 5 and 6 are empty
  // and dropped.
  for (int32_t i = 0; i <= Length; ++i) {
    if (i < Length && List[i] != u',') continue;
    int32_t First = Start, Last = i;
    while (First < Last && (List[First] == u' ' || List[First] == u'\t')) ++First;
    while (Last > First && (List[Last - 1] == u' ' || List[Last - 1] == u'\t')) --Last;
    if (Last > First) Out.Add(String(List.GetText() + First, Last - First));
    Start = i + 1;
  }
}

// Lists Name for the first loader, or warns that nothing registered it.
void AskForModule(const String& Name, const char16_t* Source) {
  ModuleRegistry& Registry = GetModuleRegistry();
  if (!Registry.IsAvailable(Name.GetText())) {
    String Line;
    LogMessage(FormatString(Line, u"%s asks for module \"%s\", which no module registered; start-up goes on without it",
                            Source, Name)
                   .GetText(),
               LogVerbosity::Warning);
    // An unknown name never reaches the loader, so one wrong entry does not hold back the others.
    return;
  }
  GetModulePhaseLoader(0).AddModule(NamedModulesPhase, InternedName(Name.GetText()));
}

}  // namespace

void SetStartsEveryModule(bool Enabled) { EveryModule = Enabled; }
bool StartsEveryModule() { return EveryModule; }

void PlanStartupModules() {
  DynArray<String> Names;
  if (ConfigurationObject) {
    DynArray<String> Values;
    // The file read from the configuration directory, else the built-in one.
    if (!ConfigurationObject->GetStringArray(ModulesConfigSection, ModulesConfigKey, Values, EngineConfigFileName)) {
      // The built-in file is asked only when the first lookup returns false, so the two lists are
      // not meant to be merged.
      ConfigurationObject->GetStringArray(ModulesConfigSection, ModulesConfigKey, Values, BuiltInConfigFileName);
    }
    for (const String& Value : Values) SplitNameList(Value, Names);
  }
  for (const String& Name : Names) AskForModule(Name, u"The configuration");

  String FromCommandLine;
  if (CommandLineGetValue(GetCommandLineText(), LaunchSwitches::Modules, FromCommandLine)) {
    DynArray<String> Named;
    SplitNameList(FromCommandLine, Named);
    for (const String& Name : Named) AskForModule(Name, u"The command line");
  }

  // This part has to come after both name sources, because the IsListed test below relies on the
  // first loader being filled.
  if (!EveryModule) return;
  ModulePhaseLoader& Second = GetModulePhaseLoader(1);
  const ModulePhaseLoader& First = GetModulePhaseLoader(0);
  for (const ModuleRegistration& Registration : GetModuleRegistry().Registrations) {
    const InternedName Name(Registration.GetName());
    // A module of two registrations is listed once; the registry uses the
    // first.
    if (!First.IsListed(Name)) Second.AddModule(EveryModulePhase, Name);
  }
}

void LogStartedModules() {
  StartedModuleNames = GetModuleRegistry().GetLoadedModuleNames();
  String Line;
  for (const String& Name : StartedModuleNames) {
    LogMessage(FormatString(Line, u"Started module %s", Name).GetText(), LogVerbosity::Log);
  }
}

void LogShutDownModules() {
  String Line;
  for (const String& Name : StartedModuleNames) {
    // A module that is still loaded gets no line, so the log names only those that are really
    // gone.
    if (GetModuleRegistry().IsLoaded(Name.GetText())) continue;
    LogMessage(FormatString(Line, u"Shut down module %s", Name).GetText(), LogVerbosity::Log);
  }
  // With the kept names emptied, a second call logs nothing until LogStartedModules fills them
  // again.
  StartedModuleNames.Empty();
}
