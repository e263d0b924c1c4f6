// Process entry and the main routine.
#include <algorithm>
#include <cstring>
#include <exception>

#include "host/startup/config.h"
#include "core/diagnostics.h"
#include "host/startup/host_steps.h"
#include "host/startup/host_time.h"
#include "host/text/text.h"
#include "host/startup/version_info.h"
#include "launch/application.h"
#include "launch/console_output.h"
#include "launch/launch_services.h"
#include "launch/launch_switches.h"
#include "launch/startup_operations.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/error_mode.h"
#include "platform/invalid_parameter.h"
#include "platform/named_mutex.h"

// Takes the process from its entry point through one engine run to its exit code. ProcessEntry
// rebuilds the command line, tries to claim the single-instance mutex, reads the switches and
// reaches RunMain, through up to two nested guards unless a switch turns them off. RunMain
// initialises the application, ticks frames until exit is requested and then shuts it down. The
// globals here carry state between these steps, and ResetApplicationState puts many of them, along
// with state declared elsewhere, back to starting values.
void* InstanceHandle = nullptr;
String RebuiltCommandLine;
PlatformHandle SingleInstanceMutex = nullptr;
uint8_t IsFirstInstance = 0;
uint8_t GuardedMainRunning = 0;
uint8_t InnerGuardEnabled = 1;
uint8_t StdoutIsConsole = 0;
char16_t StartupBanner[StartupBannerCapacity] = {};
Application ApplicationObject;
ErrorReporter* StartupErrorReporter = nullptr;
ProgressFeedback* StartupProgressFeedback = nullptr;
uint8_t FrameLimitEnabled = 0;
MulticastDelegate<> PreStartDelegates;

namespace {

constexpr const char* ProcessEntrySourceText = "launch/process_entry.cpp";
constexpr const char16_t* OptionPrefix = u"-";
constexpr float MainProgressTotal = 100.0f;

bool HasSwitch(const char16_t* CommandLine, const char16_t* Name) { return CommandLineHasSwitch(CommandLine, Name); }

// Clearing the handle makes a second call do nothing, so the failure path and the normal end of
// ProcessEntry can both call this without closing the handle twice.
void CloseInstanceMutex() {
  if (!SingleInstanceMutex) return;
  CloseHandle(SingleInstanceMutex);
  SingleInstanceMutex = nullptr;
}

// What both guards do with a failure they caught: the result is 1, the error
// reporter hears of it and exit is requested.
int32_t HandleGuardedFailure() {
  // The mutex goes first, so this process no longer holds the instance name while the error is
  // being reported.
  CloseInstanceMutex();
  if (StartupErrorReporter) StartupErrorReporter->HandleError();
  GetHostSteps().Step(u"FlushErrorOutput");
  RequestExit(1);
  return 1;
}

// Only A to Z are folded, by adding 32 ('A' 65 becomes 'a' 97); other characters must match
// exactly. An empty prefix matches any text.
bool StartsWithIgnoreCase(std::u16string_view Text, std::u16string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (size_t i = 0; i < Prefix.size(); ++i) {
    char16_t A = Text[i], B = Prefix[i];
    if (A >= u'A' && A <= u'Z') A = char16_t(A + 32);
    if (B >= u'A' && B <= u'Z') B = char16_t(B + 32);
    if (A != B) return false;
  }
  return true;
}

}  // namespace

bool SetStartupBanner(const String& Text) {
  // One unit is kept for the terminator, so a longer text is cut to StartupBannerCapacity - 1
  // units and the function returns false.
  const int32_t Units = std::min(Text.GetLength(), StartupBannerCapacity - 1);
  std::char_traits<char16_t>::copy(StartupBanner, Text.GetText(), size_t(Units));
  StartupBanner[Units] = 0;
  return Units == Text.GetLength();
}

void InvalidParameterHandler(const char16_t* Expression, const char16_t* Function, const char16_t* File, uint32_t Line,
                             uintptr_t Reserved) {
  (void)Reserved;
  // A null text is replaced by an empty one, so that the format never receives a null string.
  ReportFatalError(ProcessEntrySourceText, 95, u"Invalid parameter: %s in %s (%s:%u)", Expression ? Expression : u"",
                   Function ? Function : u"", File ? File : u"", Line);
  BreakAfterFatalError();
}

bool RebuildCommandLineFromArguments() { return RebuildCommandLineFromText(GetCommandLineW()); }

bool RebuildCommandLineFromText(const char16_t* PlatformCommandLine) {
  int32_t Count = 0;
  char16_t** Arguments = CommandLineToArgvW(PlatformCommandLine, &Count);
  // Returning before the Reset leaves the earlier RebuiltCommandLine as it was; ProcessEntry then
  // goes on with the platform's own line.
  if (!Arguments) return false;
  RebuiltCommandLine.Reset();
  std::u16string Line;
  // Argument 0 is the program name and is left out. Each remaining argument gets a blank in front,
  // so a non-empty result starts with one.
  for (int32_t i = 1; i < Count; ++i) {
    Line.push_back(u' ');
    const std::u16string_view Argument(Arguments[i]);
    if (!Argument.empty() && Argument.find_first_of(u" \t\"") == std::u16string_view::npos) {
      Line.append(Argument);
      continue;
    }
    // An option "-Key=Value" keeps everything up to the '=' outside the
    // quotes (when that part holds no blank or quote itself). The quoted part
    // escapes its quotes, so splitting the line again gives the argument
    // back; an argument with a quote but no blank is quoted too, and an empty
    // one becomes "" so that it keeps its place.
    size_t Split = 0;
    if (StartsWithIgnoreCase(Argument, OptionPrefix)) {
      // For the argument -Map=My Level the '=' is at 4, so Split becomes 5: "-Map=" is copied as
      // it is and only "My Level" goes through the quoting. Without a blank after the '=', Split
      // stays 0 and the whole argument is quoted.
      const size_t Equals = Argument.find(u'=');
      if (Equals != std::u16string_view::npos &&
          Argument.substr(0, Equals).find_first_of(u" \t\"") == std::u16string_view::npos &&
          Argument.substr(Equals + 1).find_first_of(u" \t") != std::u16string_view::npos) {
        Split = Equals + 1;
      }
    }
    Line.append(Argument.substr(0, Split));
    AppendCommandLineArgument(Line, Argument.substr(Split));
  }
  RebuiltCommandLine.AppendText(Line.data(), int32_t(Line.size()));
  // The argument array and its texts are one block, so a single free releases both. It has to
  // follow the loop, whose views point into that block.
  LocalFree(Arguments);
  return true;
}

int32_t ProcessEntry(void* Instance, void* Reserved1, void* Reserved2, int32_t ShowCommand) {
  (void)Reserved1;
  (void)Reserved2;
  (void)ShowCommand;
  SetInvalidParameterHandler(&InvalidParameterHandler);
  InstanceHandle = Instance;

  const char16_t* CommandLine = GetCommandLineW();
  // CommandLine now points at the text of RebuiltCommandLine, so that string must not change until
  // RunMain has returned.
  if (RebuildCommandLineFromArguments()) CommandLine = RebuiltCommandLine.GetText();

  if (HasSwitch(CommandLine, LaunchSwitches::NoErrorBoxes)) {
    SetErrorMode(ErrorModeFailCriticalErrors | ErrorModeNoGpFaultErrorBox | ErrorModeNoOpenFileErrorBox);
  }

  char16_t MutexName[1024] = {};
  // At most 1023 units are copied into the zeroed array, so the last unit stays as the terminator.
  std::char_traits<char16_t>::copy(MutexName, SingleInstanceMutexName,
                                   std::min<size_t>(1023, std::char_traits<char16_t>::length(SingleInstanceMutexName)));
  // When the name already exists this still returns a valid handle, and only the last error tells
  // the two cases apart. It must therefore be read before any other platform call can overwrite
  // it.
  SingleInstanceMutex = CreateMutexW(nullptr, true, MutexName);
  if (!SingleInstanceMutex) {
    IsFirstInstance = 0;
  } else if (GetLastError() == ErrorAlreadyExists || HasSwitch(CommandLine, LaunchSwitches::NotFirstInstance)) {
    // A later instance drops its handle, so it does not keep the name alive after the first
    // instance ends.
    CloseInstanceMutex();
    IsFirstInstance = 0;
  } else {
    IsFirstInstance = 1;
  }

  if (HasSwitch(CommandLine, LaunchSwitches::Unattended)) UnattendedMode = 1;

  const bool Unguarded = HasSwitch(CommandLine, LaunchSwitches::Unguarded);
  // This only ever turns the inner guard off. With Unguarded set the outer try is skipped as well,
  // so an exception from RunMain leaves ProcessEntry.
  if (HasSwitch(CommandLine, LaunchSwitches::NoInnerGuard) || FrameLimitEnabled || Unguarded) InnerGuardEnabled = 0;
  int32_t Result = 0;
  if (Unguarded) {
    Result = RunMain(CommandLine);
  } else {
    try {
      GuardedMainRunning = 1;
      Result = RunMainGuarded(CommandLine);
      GuardedMainRunning = 0;
    } catch (...) {
      GuardedMainRunning = 0;
      Result = HandleGuardedFailure();
    }
  }

  HostSteps& Host = GetHostSteps();
  Host.Step(u"ProcessExitFirst");
  // The configuration is flushed before it is destroyed, and both are skipped when start-up never
  // created one.
  if (ConfigurationObject) {
    Host.FlushConfiguration();
    Host.DestroyConfiguration();
  }
  if (Host.Query(u"PlatformApplicationExists")) Host.Step(u"PlatformApplicationExit");
  Host.Step(u"ProcessExitSecond");
  CloseInstanceMutex();
  if (Host.Query(u"FinalPlatformCallWanted")) Host.Step(u"FinalPlatformCall");
  return Result;
}

// With the inner guard on, a failure becomes an ordinary result of 1 and the outer catch in
// ProcessEntry is not entered. With it off, the exception travels on to that outer catch.
int32_t RunMainGuarded(const char16_t* CommandLine) {
  if (!InnerGuardEnabled) return RunMain(CommandLine);
  try {
    return RunMain(CommandLine);
  } catch (...) {
    // A failure caught here ends the run as one: the result is 1, not 0.
    return HandleGuardedFailure();
  }
}

int32_t RunMain(const char16_t* CommandLine) {
  PreStartDelegates.Broadcast();

  String Now;
  String Banner;
  DateTime::Now().ToText(Now);
  FormatString(Banner, u"Realtime3D %u started %s", GetVersionInfo().GetNumber(), Now);
  SetStartupBanner(Banner);

  // A console is a character device; output redirected to a disk file or a pipe reports another
  // type and leaves this 0.
  StdoutIsConsole = GetFileType(GetStdHandle(StdOutputHandle)) == FileTypeChar;

  Application& App = ApplicationObject;
  int32_t Result = App.PreInitialize(CommandLine);
  // Initialize runs only after PreInitialize returned 0. Either may also request exit while
  // returning 0, in which case no engine is started and the result stays 0.
  if (Result == 0) Result = App.Initialize(CommandLine);
  if (Result != 0 || ExitRequested.load()) {
    // Nothing later needs the start-up record (a command run ends here too).
    Application::AbandonStartup(App.Record);
  } else {
    // The stages of 10 and 90 add up to the total of 100; PostInitialize runs inside the second
    // one.
    ProgressScope Progress(StartupProgressFeedback, MainProgressTotal, u"Starting the engine");
    Progress.Begin();
    Progress.EnterStage(10.0f, u"");
    Progress.EnterStage(90.0f, u"");
    Result = App.PostInitialize();
    Progress.End();
    // A post-initialisation that failed leaves no running engine to tick.
    while (Result == 0 && !ExitRequested.load()) App.TickFrame();
  }
  GetHostSteps().Step(u"ShutdownPhaseMarker");
  // Both branches come here, so Shutdown also follows an initialisation that failed or ended
  // early.
  App.Shutdown();
  return Result;
}

void ResetApplicationState() {
  ExitRequested.store(0);
  LastExitRequest = 0;
  IsFirstInstance = 0;
  GuardedMainRunning = 0;
  InnerGuardEnabled = 1;
  StdoutIsConsole = 0;
  FrameLimitEnabled = 0;
  RebuiltCommandLine.Reset();
  StartupBanner[0] = 0;
  Application& App = ApplicationObject;
  App.RunningTime = 0.0;
  App.TimeLimit = 0.0;
  App.FrameLimit = 0;
  App.StartCounterLow = 0;
  // The old record is abandoned before the next line overwrites it with a fresh one.
  Application::AbandonStartup(App.Record);
  App.Record = StartupRecord();
  delete StartupHostObject;
  // Both pointers are cleared together, but only StartupHostObject was deleted; the copy does not
  // own an object of its own.
  StartupHostObject = StartupHostObjectCopy = nullptr;
  ProjectFilePath.Reset();
  // The added 1 copies the terminator too.
  std::char_traits<char16_t>::copy(ProjectName, DefaultProjectName,
                                   std::char_traits<char16_t>::length(DefaultProjectName) + 1);
  FixedRandomSeeds = SeedSwitchFlag = IsCommandRun = CommandRunFlagA = CommandRunFlagB = 0;
  StartupSwitchFlagA = StartupSwitchFlagB = SkipMessagePump = 0;
  ConfigurationDirectory.Reset();
  IsRunning = 0;
  FrameCounter = 0;
  LastFrameTime = 0.0;
  FrameDeltaSmoothed = FrameRateSmoothed = 0.0f;
  PendingWorldFloat = 0.0f;
  // Handlers bound during an earlier run would otherwise be called again by the next one.
  for (MulticastDelegate<>* List :
       {&EarlyTickDelegates, &LateTickDelegates, &FrameEndDelegates, &RenderFrameBeginDelegates,
        &RenderFrameEndDelegates, &EngineInitDelegates, &AfterEngineInitDelegates, &StartupCompleteDelegates,
        &PreStartDelegates, &HostApplicationDelegates, &LaunchHookDelegates, &LaunchStartedDelegates,
        &PreShutdownDelegates, &ShutdownDelegates}) {
    List->Clear();
  }
  CommandLineStore::Set(u"");
  ResetStartupStage();
}
