// Application::Initialize (with its one-shot command mode),
// Application::PostInitialize and Application::AbandonStartup.
#include <cstdio>
#include <optional>

#include "host/startup/config.h"
#include "core/diagnostics.h"
#include "core/memory.h"
#include "host/startup/host_steps.h"
#include "host/startup/host_time.h"
#include "host/startup/modules.h"
#include "host/tasks/task_scheduler.h"
#include "host/text/text.h"
#include "host/world/world.h"
#include "launch/application.h"
#include "launch/builtin_engine.h"
#include "launch/command_object.h"
#include "launch/console_output.h"
#include "launch/launch_declarations.h"
#include "launch/launch_services.h"
#include "launch/launch_switches.h"
#include "launch/startup_modules.h"
#include "launch/startup_step.h"
#include "platform/performance_counter.h"

// Carries start-up from the planned modules to a running engine, or runs one command in place of
// the engine's frames. Initialize loads module phases 3 to 7 in rising order, then either runs the
// named command and returns, or releases the start-up record and returns 0. PostInitialize makes
// the engine if none exists, initialises it, loads phase 8 and only then starts it; the command
// mode also has an engine object before it loads phase 8. The two share the Application's members,
// the object behind GetEngineObject and globals such as IsCommandRun. A failed module phase ends
// either of them with 1.
DEFINE_REFLECTED_CLASS(CommandObject, u"/Script/Launch", ClassFlagAbstract)

double StartTime = 0.0;
// Stays 0 through Initialize, a command's run included; PostInitialize sets it to 1 after the
// engine has started and before the start-up-complete handlers run.
uint8_t IsRunning = 0;
BoundFunction<void()> PostStartHandler;
MulticastDelegate<> EngineInitDelegates;
MulticastDelegate<> AfterEngineInitDelegates;
MulticastDelegate<> StartupCompleteDelegates;

namespace {

constexpr const char* InitializeSourceText = "launch/initialize.cpp";
// PostInitialize enters three stages of 25, so 75 of these 100 units are named before it ends the
// scope.
constexpr float PostInitializeProgressTotal = 100.0f;

// The launch module's handler list and the texts initialisation keeps.
MulticastDelegate<> StartupModuleHandlers;
String LaunchRunText;
String LaunchModeText;
uint8_t QuietLogging = 0;
bool (*HostRunModeQuery)() = nullptr;

// The start-up modules of initialisation, in load order; the second group
// is loaded only when the host asks for it.
constexpr const char16_t* StartupModulesFirstGroup[] = {HostModuleNames::Settings, HostModuleNames::Tasks};
constexpr const char16_t* StartupModulesOptionalGroup[] = {HostModuleNames::Input, HostModuleNames::RenderCore};

struct StartupModuleHandlerRecord {
  bool Armed = false;
  bool Done = false;
  uint8_t Flags[3] = {};
  bool CommandFlag = false;
};
StartupModuleHandlerRecord StartupHandlerRecord;

void StartupModuleHandler() {
  StartupModuleHandlerRecord& Record = StartupHandlerRecord;
  // Done lets the note and the host steps run once per arming; without it a repeated call would
  // append the same note again.
  if (Record.Armed && !Record.Done) {
    AppendStartupNote(Record.Flags[0], Record.Flags[1], Record.Flags[2]);
    if (Record.CommandFlag) {
      GetHostSteps().Step(u"StartupHandlerCommandA");
      GetHostSteps().Step(u"StartupHandlerCommandB");
    }
    Record.Done = true;
  }
  StartupModuleHandlers.Clear();
}

void ForwardPostStartEvent() { GetHostSteps().Step(u"PostStartEvent"); }

// The length test must come first: it keeps the start of the compared tail inside the name. With a
// 10-character name and a 7-character suffix the comparison starts at index 3. Letter case is
// ignored, and a name that is just the suffix counts as ending with it.
bool EndsWithSuffix(const String& Name) {
  const int32_t Length = int32_t(std::char_traits<char16_t>::length(LaunchSwitches::CommandSuffix));
  return Name.GetLength() >= Length &&
         String(Name.GetText() + Name.GetLength() - Length).Equals(String(LaunchSwitches::CommandSuffix), SearchCase::IgnoreCase);
}

// The engine class path from the configuration, its class (or a fatal error
// at Line), and the engine object made from it.
void CreateEngineObject(Application& App, int32_t Line) {
  String ClassPath;
  GetEngineConfigString(LaunchConfigSection, EngineClassKey, ClassPath);
  ReflectedClass* Class = LoadClassByPath(GetEngineBaseClass(), nullptr, ClassPath.GetText());
  if (!Class) {
    ReportFatalError(InitializeSourceText, Line, u"The engine class %s cannot be found", ClassPath);
    BreakAfterFatalError();
    return;
  }
  auto* Engine = static_cast<EngineObject*>(CreateObjectOfClass(GetDefaultObjectOwner(), Class, nullptr));
  if (!Engine) return;
  GetHostSteps().SetUpEngineObject(*Engine);
  (void)App;
}

// Gives null for an unknown name, for a class that does not derive from CommandObject and for an
// abstract one, so a caller can construct whatever it gets back.
ReflectedClass* FindCommandClass(const String& Name) {
  ReflectedClass* Class = FindClassByName(nullptr, Name.GetText(), false);
  return Class && Class->IsChildOf(CommandObject::StaticClass()) && !Class->IsAbstract() ? Class : nullptr;
}

}  // namespace

// The results of the single loads are not examined, so this returns true whatever they give. The
// total of 2 matches the two stages of 1; the second stage is entered even when the host declines
// the optional group.
bool LoadStartupModules(Application& App) {
  (void)App;
  ProgressScope Progress(StartupProgressFeedback, 2.0f, u"Loading the start-up modules");
  Progress.Begin();
  Progress.EnterStage(1.0f, u"");
  for (const char16_t* Name : StartupModulesFirstGroup) GetModuleRegistry().Load(Name);
  Progress.EnterStage(1.0f, u"");
  if (GetHostSteps().Query(u"LoadOptionalStartupModules")) {
    for (const char16_t* Name : StartupModulesOptionalGroup) GetModuleRegistry().Load(Name);
  }
  return true;
}

// Loads phases 5, 6 and 7, one progress stage each, and stops at the first that fails: if 6 fails,
// 7 is not tried and Initialize returns 1.
bool RunLoadingPhases(Application& App) {
  (void)App;
  ProgressScope Progress(StartupProgressFeedback, 3.0f, u"Loading modules");
  Progress.Begin();
  for (uint8_t Phase = 5; Phase <= 7; ++Phase) {
    Progress.EnterStage(1.0f, u"");
    if (!LoadModulePhase(Phase)) return false;
  }
  return true;
}

// True for a game or an editor world. No engine, or no world found by either route, gives false
// rather than an error.
bool IsRunningWorldModeOneOrTwo() {
  EngineObject* Engine = GetEngineObject();
  if (!Engine) return false;
  // The running instance's world; without one, the first context's world
  // when the host lets the main world stand in.
  World* Running = nullptr;
  if (ReflectedObject* Instance = Engine->GetRunningInstance()) {
    Running = ResolveWorldOfContext(Engine, Instance, WorldLookupQuiet);
  } else if (GetHostSteps().Query(u"MainWorldStandsIn") && !Engine->GetWorldContexts().IsEmpty()) {
    Running = Engine->GetWorldContexts()[0]->GetWorld();
  }
  return Running && (Running->GetWorldType() == WorldTypeGame || Running->GetWorldType() == WorldTypeEditor);
}

// Returns 0 when start-up may go on or an exit was requested, 1 when a step failed, and in the
// command mode the command's own result. A caller therefore has to look at ExitRequested as well
// as at the result.
int32_t Application::Initialize(const char16_t* CommandLine) {
  if (ExitRequested.load()) return 0;
  StartupStep Phase(u"Initialize");
  HostSteps& Host = GetHostSteps();
  int32_t Result = 0;
  PlanStartupModules();

  if (!IsCommandRun) {
    {
      // The braces here and below limit each StartupStep's lifetime to the work it names; widening
      // a block would make the step cover its neighbours too.
      StartupStep Step(u"FrontEndEarly");
      Host.Step(u"FrontEndEarly");
    }
    {
      StartupStep Step(u"LoadPhase3");
      if (!LoadModulePhase(3)) return 1;
    }
    if (Host.Query(u"RunStateObjectNotStarted")) {
      // The switches are copied by value, so the handler does not depend on the start-up record,
      // which AbandonStartup takes apart at the end of Initialize.
      StartupHandlerRecord = {true, false, {Record.ModuleSwitches[0], Record.ModuleSwitches[1], Record.ModuleSwitches[2]},
                              IsCommandRun != 0};
      StartupModuleHandlers.AddFunction(&StartupModuleHandler);
    }
    if (Host.Query(u"FrontEndWantsModuleObject")) {
      StartupStep Step(u"FrontEndModuleObject");
      Host.FrontEndTakeModuleObject(Record.ModuleObject);
    }
  }
  Host.Step(u"InitHostStep");
  if (Host.Query(u"WorldServiceAcceptsProject")) {
    StartupStep Step(u"WorldServiceProject");
    Host.Step(u"WorldServiceProject");
  }
  AppendStartupNote(Record.ModuleSwitches[0], Record.ModuleSwitches[1], Record.ModuleSwitches[2]);
  if (Record.Reserved[0]) {
    StartupStep Step(u"StartupNoteSteps");
    Host.Step(u"StartupNoteStepA");
    Host.Step(u"StartupNoteStepB");
  }
  {
    StartupStep Step(u"ConfigurationSteps");
    Host.Step(u"ConfigurationStepA");
    Host.Step(u"ConfigurationStepB");
  }
  {
    StartupStep Step(u"RenderingDirectories");
    Host.Step(u"MapProjectDirectories");
    Host.Step(u"RenderingDirectoryStep");
  }
  Host.Step(u"InitHostStepB");
  Host.Step(u"InitHostStepC");
  // Progress may be null, so each use tests it. The record owns it until AbandonStartup deletes
  // it.
  if (Record.Progress) Record.Progress->EnterStage(20.0f, u"Loading the engine module");
  GetModuleRegistry().Load(HostModuleNames::Engine);
  StartupStageMarker(6);
  Host.Step(u"InitHostStepD");
  StartupStageMarker(7);
  for (const char16_t* Name : {u"InitHostStartA", u"InitHostStartB", u"InitHostStartC"}) {
    StartupStep Step(Name);
    Host.Step(Name);
  }
  Host.ModulesNextPhase();
  if (Host.Query(u"InitHostFlag")) {
    StartupStep Step(u"InitHostFlagStep");
    Host.Step(u"InitHostFlagStep");
  }
  {
    StartupStep Step(u"LoadStartupModules");
    if (!LoadStartupModules(*this)) return 1;
  }
  if (!LoadModulePhase(4)) return 1;
  if (!IsCommandRun && Host.Query(u"FrontEndNotSetUp")) Host.Step(u"FrontEndSetUp");
  for (const char16_t* Name : {u"InitHostStepE", u"InitHostStepF", u"InitHostStepG"}) {
    StartupStep Step(Name);
    Host.Step(Name);
  }
  LaunchRunText = u"Run";
  LaunchModeText = u"Standalone";
  {
    StartupStep Step(u"RunLoadingPhases");
    if (!RunLoadingPhases(*this)) return 1;
  }
  if (Host.Query(u"ExtraModuleList")) {
    StartupStep Step(u"ExtraModules");
    Host.Step(u"LoadExtraModules");
  }
  Host.Step(u"InitHostStepH");
  Host.Step(u"InitHostStepI");
  if (Host.Query(u"NetworkAllowsRunModeQuery")) HostRunModeQuery = &IsRunningWorldModeOneOrTwo;

  // Each path through this block returns, so everything after it belongs to a run without a
  // command.
  if (!Record.NoCommand) {
    // The one-shot command mode.
    ReflectedClass* Class = FindCommandClass(Record.CommandName);
    if (!Class) {
      String Line;
      LogMessage(FormatString(Line, u"Unknown command %s", Record.CommandName).GetText(), LogVerbosity::Error);
      return 1;
    }
    if (StdoutIsConsole) Host.Step(u"AttachConsole");
    // A command's output reaches its reader as it is printed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // The flags come from the class's default object because they are needed before the engine and
    // the command's own object exist.
    auto* Default = static_cast<CommandObject*>(Class->GetDefaultObject());
    // Result is still 0 here, so an exit requested while modules were loading ends the run as a
    // success.
    if (ExitRequested.load() || !Default) return Result;
    CommandRunFlagA = (Default->Flags & CommandFlagRunFlagA) != 0;
    CommandRunFlagB = (Default->Flags & CommandFlagRunFlagB) != 0;
    // Such a command is neither initialised nor run: start-up ends here with result 0.
    if (Default->Flags & CommandFlagEndStartup) {
      LogMessage(u"The command ends start-up", LogVerbosity::Display);
      RequestExit(0);
      return Result;
    }
    // The front-end branches above have already tested the earlier value; code from here on, such
    // as the engine's initialisation and the phase 8 modules, sees a command run.
    IsCommandRun = 1;
    if (!(Default->Flags & CommandFlagDetachedConsole)) Host.Step(u"AttachConsole");
    const String CommandText(CommandLine);
    Default->InitializeCommand(CommandText);
    // An engine that already exists is used as it is and not initialised a second time.
    if (!GetEngineObject()) {
      CreateEngineObject(*this, 3351);
      if (!GetEngineObject()) return 1;
      GetEngineObject()->Initialize(this);
    }
    // EngineInitDelegates are not broadcast on this path, so a handler that commands also need
    // belongs in this list.
    AfterEngineInitDelegates.Broadcast();
    if (!LoadModulePhase(8)) return 1;
    Host.Step(u"CommandSteps");
    auto* Command = static_cast<CommandObject*>(ConstructObject(Class, GetDefaultObjectOwner(), nullptr));
    if (!Command) return 1;
    // The hold spans the whole run. There is no return between here and the matching release, and
    // a new early exit would have to release the command too.
    SetObjectHeld(Command, true);
    // A command whose messages are examined fails when it logged an error.
    const bool ExamineMessages = (Default->Flags & CommandFlagExamineMessages) && StartupErrorReporter;
    std::optional<ErrorLogGathering> Gathering;
    if (ExamineMessages) Gathering.emplace(*StartupErrorReporter);
    const int64_t Started = ReadPerformanceCounter();
    Result = Command->Run(CommandText);
    String Line;
    LogMessage(FormatString(Line, u"Command %s returned %d", Record.CommandName, Result).GetText(),
               LogVerbosity::Display);
    // Gathering ends before the errors are read. Only a result of 0 is raised: a command that
    // returns 0 but logged an error ends with 1, while a 3 stays 3. The line logged above shows
    // the command's own value, so it can say 0 when Initialize returns 1.
    Gathering.reset();
    if (ExamineMessages && Result == 0 && !StartupErrorReporter->GetErrors().empty()) Result = 1;
    const double Seconds = double(ReadPerformanceCounter() - Started) * SecondsPerCount;
    LogMessage(FormatString(Line, u"Command ran for %.3f s", Seconds).GetText(), LogVerbosity::Log);
    SetObjectHeld(Command, false);
    // The command was the run: no frame loop follows, whatever its result.
    RequestExit(0);
    return Result;
  }
  if (Record.FirstToken) {
    // A bare first token never runs a command; when it names one (a class of
    // its name plus the suffix, known by now), the user is told the form that
    // runs it rather than left with a plain run.
    const char16_t* Cursor = CommandLine;
    String FirstToken;
    ParseCommandLineTokens(FirstToken, Cursor, 0);
    // The suffix is added only when missing, so a token typed with it is not given a second one.
    // An empty token would leave the bare suffix as the class name, which is why the lookup below
    // is skipped for it.
    String ClassName = FirstToken;
    if (!EndsWithSuffix(ClassName)) ClassName += LaunchSwitches::CommandSuffix;
    if (!FirstToken.IsEmpty() && FindCommandClass(ClassName)) {
      ReportFatalError(InitializeSourceText, 3502, u"%s is a command: run it with -%s%s", ClassName,
                       LaunchSwitches::CommandKey, FirstToken);
      BreakAfterFatalError();
    }
  }
  // An exit requested during loading is completed here, since the caller gets 0 and not a failure.
  // The engine may not exist yet: a plain run normally makes it in PostInitialize.
  if (ExitRequested.load()) {
    if (EngineObject* Engine = GetEngineObject()) Engine->FinishExit();
    ShutdownLaunchServices();
    return Result;
  }
  String LogLevel;
  const bool Verbose = CommandLineHasSwitch(GetCommandLineText(), LaunchSwitches::Verbose);
  const bool HasLogLevel = CommandLineGetValue(GetCommandLineText(), LaunchSwitches::LogLevel, LogLevel);
  QuietLogging = !Verbose && !HasLogLevel;
  ReleaseFrameFence(*this);
  for (const char16_t* Name : {u"InitFinalA", u"InitFinalB"}) {
    StartupStep Step(Name);
    Host.Step(Name);
  }
  AbandonStartup(Record);
  return 0;
}

int32_t Application::PostInitialize() {
  StartupStep Phase(u"PostInitialize");
  HostSteps& Host = GetHostSteps();
  ProgressScope Progress(StartupProgressFeedback, PostInitializeProgressTotal, u"Starting the engine");
  Progress.Begin();
  Progress.EnterStage(25.0f, u"");
  {
    StartupStep Step(u"CreateEngine");
    if (!GetEngineObject()) CreateEngineObject(*this, 3943);
  }
  EngineObject* const Engine = GetEngineObject();
  if (!Engine) return 1;
  Host.Step(u"FrontEndEngineSetUp");
  {
    StartupStep Step(u"EngineHostSetUp");
    Host.Step(u"EngineHostSetUp");
  }
  {
    StartupStep Step(u"StartClock");
    // Counts times seconds per count, plus the offset: at 50,000,000 counts of 0.0000001 s this is
    // 5 s plus FrameTimeOffset. LastFrameTime takes the same value below, so the frame clock
    // starts with no time elapsed.
    StartTime = double(ReadPerformanceCounter()) * SecondsPerCount + FrameTimeOffset;
    RunningTime = 0.0;
    // Both limits are cleared before the engine initialises; the command line's are applied only
    // after Engine->Start, so they override what the engine set.
    TimeLimit = 0.0;
    FrameLimit = 0;
    // Keeps the low 32 bits only: a counter of 4294967301 gives 5, and 4294967295 gives -1. The
    // value wraps, so only differences from it mean anything.
    StartCounterLow = int32_t(uint32_t(ReadPerformanceCounter()));
    FrameLimit = uint64_t(TimeLimit / FixedFrameTime);
    LastFrameTime = StartTime;
    StartFrameClock();
  }
  Progress.EnterStage(25.0f, u"");
  {
    StartupStep Step(u"EngineInitialize");
    Engine->Initialize(this);
    // The order is a promise to handlers: those in the second list can rely on the engine's own
    // initialisation and on the whole first list having run.
    EngineInitDelegates.Broadcast();
    AfterEngineInitDelegates.Broadcast();
  }
  Progress.EnterStage(25.0f, u"");
  if (SupportsMultithreading()) {
    StartupStep Step(u"ServiceObjects");
    if (!IsCommandRun) {
      ModuleInterface* Module = GetModuleRegistry().LoadChecked(HostModuleNames::Tasks);
      // The reference held so far is released before its replacement is taken. The host may hand
      // back null, hence the test before Start.
      if (MemberSharedRef) MemberSharedRef->Release();
      MemberSharedRef = Host.TakeModuleServiceObject(Module);
      if (MemberSharedRef) MemberSharedRef->Start();
    }
    // An empty Holder leaves the earlier MemberHolder in place; otherwise the old one is deleted
    // before the pointer is overwritten.
    if (SharedRef<HostServiceObject, RefMode::ThreadSafe> Holder = Host.CreateHolderObject()) {
      delete MemberHolder;
      MemberHolder = new SharedRef<HostServiceObject, RefMode::ThreadSafe>(std::move(Holder));
    }
  }
  {
    StartupStep Step(u"LoadPhase8");
    if (!LoadModulePhase(8)) {
      LogMessage(u"The last module loading phase failed; the engine does not run", LogVerbosity::Error);
      return 1;
    }
  }
  {
    StartupStep Step(u"EngineStart");
    Engine->Start();
    // Whatever the engine's class, the command line's limits hold.
    ApplyCommandLineLimits(*this);
  }
  if (Host.Query(u"ModuleManagerExists")) {
    StartupStep Step(u"ModuleManagerStart");
    Host.Step(u"ModuleManagerStartA");
    Host.Step(u"ModuleManagerStartB");
  } else {
    StartupStep Step(u"FrontEndStart");
    Host.Step(u"FrontEndStart");
    // The launch module's object is registered only if the module loads; a failed load does not
    // stop start-up.
    if (GetModuleRegistry().Load(LaunchModuleName)) Host.Step(u"RegisterLaunchModuleObject");
  }
  IsRunning = 1;
  Host.Step(u"RunningStep");
  // Only binds the handler; the PostStartEvent step runs when PostStartHandler is called.
  PostStartHandler = BoundFunction<void()>::CreateFunction(&ForwardPostStartEvent);
  Host.Step(u"PostStartA");
  Host.Step(u"PostStartB");
  {
    StartupStep Step(u"StartupComplete");
    StartupCompleteDelegates.Broadcast();
  }
  Host.Step(u"RenderingStartupComplete");
  StartupStageMarker(8);
  LogStartedModules();
  Progress.End();
  return 0;
}

// Despite its name this also ends a successful Initialize. Freed pointers are set to null so that
// the record keeps none that dangle, and the progress scope is ended before it is deleted.
void Application::AbandonStartup(StartupRecord& Record) {
  Record.ModuleObject.Reset();
  Record.KeptPointer = nullptr;
  FreeMemory(Record.CommandLineCopy);
  Record.CommandLineCopy = nullptr;
  if (Record.Progress) {
    Record.Progress->End();
    delete Record.Progress;
    Record.Progress = nullptr;
  }
}
