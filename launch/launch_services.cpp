/*
 * Runs the launch module's share of start-up and teardown as a fixed sequence of named host steps,
 * and keeps the console output that goes with them. Start-up logs a banner, loads module phases 0
 * and 1 and picks the log-line mode; a phase that fails ends the sequence there. The chosen mode
 * travels from a setting into a global, which the console sink reads for each line it formats.
 * Teardown broadcasts two event lists, shuts the host's objects down and nulls the service object
 * pointers, so a repeated call finds nothing left to destroy.
 */
#include "launch/launch_services.h"

#include <cstdio>

#include "host/startup/config.h"
#include "core/format.h"
#include "launch/engine_frame_hooks.h"
#include "host/startup/host_steps.h"
#include "host/startup/host_time.h"
#include "host/text/log_line.h"
#include "host/startup/modules.h"
#include "host/io/paths.h"
#include "host/startup/startup_services.h"
#include "host/text/text.h"
#include "host/text/text_parsing.h"
#include "host/startup/version_info.h"
#include "launch/application.h"
#include "launch/console_output.h"
#include "launch/launch_declarations.h"
#include "launch/launch_switches.h"
#include "launch/startup_step.h"
#include "platform/console.h"

// Both start at the defaults of their settings, because SyncLogLineSettings refreshes them only
// when it is called.
int32_t LogLineModeCurrent = 1;
uint8_t LogCategoriesShown = 1;
ConsoleLogSink* LaunchConsoleSink = nullptr;
SharedRef<LaunchServiceObject, RefMode::Plain> LaunchService;
MulticastDelegate<> LaunchHookDelegates;
MulticastDelegate<> LaunchStartedDelegates;
MulticastDelegate<> PreShutdownDelegates;
MulticastDelegate<> ShutdownDelegates;
LaunchServiceRegistry* FirstServiceObject = nullptr;
LaunchServiceRegistry* SecondServiceObject = nullptr;

namespace {

// The process-wide texts the start-up sequence keeps.
char16_t LaunchStartupText[64];
String LaunchStartTimeText;
uint8_t LaunchStartupOption = 0;
DynArray<String> StartupNotes;

bool HasSwitch(const char16_t* Name) { return CommandLineHasSwitch(GetCommandLineText(), Name); }

void LaunchHook() {}

// The five configuration words of the line mode, in value order.
constexpr const char16_t* LineModeWords[] = {u"None", u"Utc", u"SinceStart", u"Local", u"Timecode"};


}  // namespace

bool LaunchStartupSequence() {
  HostSteps& Host = GetHostSteps();
  {
    StartupStep Step(u"LaunchEarlyStart");
    Host.Step(u"LaunchEarlyStart");
  }
  // The 32-character text and its terminator take 33 of the 64 units, so nothing is cut.
  FormatIntoBuffer(LaunchStartupText, std::size(LaunchStartupText), u"%s", LaunchModuleText);
  {
    StartupStep Step(u"LaunchSecondStart");
    Host.Step(u"LaunchSecondStart");
  }
  { StartupStep Step(u"LaunchEmptyStep"); }
  // Must come before the banner, which prints this text.
  DateTime::Now().ToText(LaunchStartTimeText);
  Host.Step(u"LaunchTimeStep");
  {
    StartupStep Step(u"LaunchFileSystem");
    Host.Step(u"FileSystemFirst");
  }
  Host.Step(u"LaunchSwitchStep");
  if (HasSwitch(LaunchSwitches::StartupSwitchA)) Host.Step(u"LaunchSwitchAStep");
  if (HasSwitch(LaunchSwitches::StartupSwitchB)) Host.Step(u"LaunchSwitchBStep");
  Host.Step(u"FileSystemDirectory");

  // The banner: the program directory, the version and the start time. A
  // banner longer than the buffer is cut (the formatter terminates it).
  String Banner;
  SetStartupBanner(FormatString(Banner, u"Realtime3D %u started %s in %s", GetVersionInfo().GetNumber(),
                                LaunchStartTimeText, GetHostBaseDirectory()));
  LogMessage(StartupBanner, LogVerbosity::Display);

  {
    StartupStep Step(u"LaunchHostStart");
    Host.Step(u"LaunchHostStartA");
    Host.Step(u"LaunchHostStartB");
  }
  StartupStageMarker(3);
  // An early return skips everything below, so LaunchStartedDelegates is broadcast only after both
  // phases have loaded.
  if (!LoadModulePhase(0)) return false;
  {
    StartupStep Step(u"LaunchLogLines");
    Host.Step(u"LaunchOutputStep");
    ApplyLogLineModeSetting();
    Host.Step(u"LaunchOutputObject");
  }
  {
    StartupStep Step(u"LaunchPhaseOne");
    if (!LoadModulePhase(1)) return false;
  }
  LaunchHookDelegates.AddFunction(&LaunchHook);
  PruneFeatureImplementations();
  if (Host.Query(u"LaunchHostObjectExists") && HasSwitch(LaunchSwitches::StartupSwitchC)) {
    Host.Step(u"LaunchHostObjectSwitch");
  }
  Host.Step(u"LaunchLateStepA");
  Host.Step(u"LaunchLateStepB");
  bool Option = false;
  GetEngineConfigBool(LaunchConfigSection, u"StartupOption", Option);
  // The switch can turn the option on but not off: a true in the configuration holds without it.
  LaunchStartupOption = uint8_t(Option || HasSwitch(LaunchSwitches::StartupSwitchD));
  {
    StartupStep Step(u"LaunchStarted");
    LaunchStartedDelegates.Broadcast();
  }
  return true;
}

// Does nothing while the setting has no registry entry.
void ApplyLogLineModeSetting() {
  if (SettingEntry* Entry = LogLineMode.GetEntry()) ApplyLogLineModeSetting(*Entry);
}

void ApplyLogLineModeSetting(SettingEntry& Entry) {
  String Text;
  if (GetEngineConfigString(LaunchConfigSection, u"LogLineMode", Text)) {
    int32_t Mode = -1;
    // Stops at the first word that matches: "Local" gives 3. "true" matches no word and gets its 1
    // from the boolean test below, while an unknown text leaves -1 and the setting untouched.
    for (int32_t i = 0; i < 5 && Mode < 0; ++i) {
      if (CompareWideText(Text.GetText(), LineModeWords[i]) == 0) Mode = i;
    }
    // A legacy on/off value: one that reads as true turns the time stamps on.
    if (Mode < 0 && TextToBool(Text.GetText())) Mode = 1;
    if (Mode >= 0) SetIntegerSettingAsText(Entry, Mode, SetByConfiguration);
  }
  struct SwitchMode {
    const char16_t* Switch;
    int32_t Mode;
  };
  // The order of this table decides between several switches, not their order on the command line:
  // "-LogTimecode -NoLogTimes" gives 0, because NoLogTimes stands earlier here.
  static constexpr SwitchMode CommandLineModes[] = {
      {LaunchSwitches::LogTimes, 1},           {LaunchSwitches::UtcLogTimes, 1},   {LaunchSwitches::NoLogTimes, 0},
      {LaunchSwitches::LogTimesSinceStart, 2}, {LaunchSwitches::LocalLogTimes, 3}, {LaunchSwitches::LogTimecode, 4}};
  for (const SwitchMode& Each : CommandLineModes) {
    if (HasSwitch(Each.Switch)) {
      SetIntegerSettingAsText(Entry, Each.Mode, SetByCommandLine);
      break;
    }
  }
}

void SyncLogLineSettings() {
  const int32_t Mode = LogLineMode.Get();
  LogLineModeCurrent = Mode >= 1 && Mode <= 4 ? Mode : 0;
  LogCategoriesShown = LogCategoriesSetting.Get() != 0;
}

// ---------------------------------------------------------------------------
// Console sink.

ConsoleLogSink& ConsoleLogSink::Construct() {
  BaseFlags[0] = 0;
  BaseFlags[1] = 1;
  VerbosityLimit = LogVerbosity::Display;
  WriteToConsole = 0;
  const PlatformHandle Output = GetStdHandle(StdOutputHandle);
  // Output redirected to a file or a pipe is not a character device, so it goes through the stdout
  // stream instead.
  if (Output != InvalidHandleValue && GetFileType(Output) == FileTypeChar && !HasSwitch(LaunchSwitches::NoConsoleDevice)) {
    WriteToConsole = 1;
  }
  if (HasSwitch(LaunchSwitches::VerboseLog)) VerbosityLimit = LogVerbosity::Log;
  // Tested after VerboseLog, so the wider limit holds when both switches are given.
  if (HasSwitch(LaunchSwitches::VeryVerboseLog)) VerbosityLimit = LogVerbosity::VeryVerbose;
  // Comes last so that it overrides the switches: without an output handle only verbosity 0 and
  // below gets past the limit.
  if (Output == InvalidHandleValue) VerbosityLimit = 0;
  return *this;
}

void ConsoleLogSink::Write(const char16_t* Text, int32_t Verbosity, const char16_t* Category) {
  // With a limit of 5, a line of verbosity 5 is written and one of 6 is dropped before any
  // formatting.
  if (Verbosity > VerbosityLimit) return;
  String Line;
  FormatLogLine(Line, Verbosity, Category, Text, LogLineModeCurrent, LogCategoriesShown != 0);
  if (WriteToConsole) {
    // Added before the length is taken, since WriteConsoleW writes exactly the number of units it
    // is given.
    Line.AppendChar(u'\n');
    WriteConsoleW(GetStdHandle(StdOutputHandle), Line.GetText(), uint32_t(Line.GetLength()), nullptr, nullptr);
  } else {
    PrintToStdout(u"%s\n", Line);
    // Flushed for each line, so a reader of a pipe or file sees it without waiting for the buffer
    // to fill.
    std::fflush(stdout);
  }
}

namespace {
// Not owned here; kept only so that DestroyConsoleLogSink can put it back.
LogSink* ConsoleSinkBeforeLaunch = nullptr;
}  // namespace

void CreateConsoleLogSink() {
  auto* Sink = new ConsoleLogSink();
  // The new sink is attached before the old one is deleted, so the global log does not point at a
  // freed sink. Only the first call stores the displaced sink; on later calls that is the launch
  // sink about to be deleted.
  LogSink* Previous = GetGlobalLogSink().ReplaceConsoleSink(Sink);
  if (LaunchConsoleSink) {
    delete LaunchConsoleSink;
  } else {
    ConsoleSinkBeforeLaunch = Previous;
  }
  LaunchConsoleSink = Sink;
}

void DestroyConsoleLogSink() {
  if (!LaunchConsoleSink) return;
  GetGlobalLogSink().ReplaceConsoleSink(ConsoleSinkBeforeLaunch);
  delete LaunchConsoleSink;
  LaunchConsoleSink = nullptr;
  ConsoleSinkBeforeLaunch = nullptr;
}

// ---------------------------------------------------------------------------
// Launch service object and teardown.

LaunchServiceObject::LaunchServiceObject() = default;
LaunchServiceObject::~LaunchServiceObject() = default;

void CreateLaunchServiceObject() {
  // The host is asked only when no object exists, so repeated calls keep the first one.
  if (LaunchService || !GetHostSteps().Query(u"WantsLaunchServiceObject")) return;
  LaunchService = SharedRef<LaunchServiceObject, RefMode::Plain>(new LaunchServiceObject());
}

void ShutdownLaunchServices() {
  HostSteps& Host = GetHostSteps();
  PreShutdownDelegates.Broadcast();
  const String CommandLine(GetCommandLineText());
  // A plain substring search: the text counts anywhere in the command line, with or without a dash
  // and in either case.
  if (CommandLine.Find(LaunchSwitches::ShutdownNote, SearchCase::IgnoreCase) >= 0 &&
      Host.Query(u"ShutdownNoteWanted")) {
    Host.Step(u"ShutdownNoteOutput");
  }
  ShutdownDelegates.Broadcast();
  for (const char16_t* Name : {u"HostObjectAExists", u"HostObjectBExists", u"HostObjectCExists"}) {
    if (Host.Query(Name)) Host.Step(u"HostObjectShutdown");
  }
  if (FirstServiceObject) {
    // Runs while the object still exists; the pointer is deleted and nulled only afterwards.
    Host.Step(u"FirstServiceObjectShutdown");
    delete FirstServiceObject;
    FirstServiceObject = nullptr;
  }
  if (SecondServiceObject) {
    delete SecondServiceObject;
    SecondServiceObject = nullptr;
  }
  Host.Step(u"LaunchServicesShutdown");
}

void FrameWaitCallback(const FrameWaitCapture& Capture) {
  if (RenderDelaySetting.Get() > 0) {
    // Scales a random number to a share of the longest delay: half of RunTimeRandomMax with a
    // scale of 0.001 sleeps 0.0005 seconds.
    SleepSeconds(double(RunTimeRandom()) * (double(RenderDelayScaleSetting.Get()) / RunTimeRandomMax));
  }
  // Without a target the task ends after the optional delay.
  if (Capture.Target) Capture.Target->RunRenderSideStep(Capture.Seconds);
}

void AppendStartupNote(bool A, uintptr_t Ignored, bool B) {
  (void)A;
  (void)Ignored;
  // Only B matters; the other two arguments are accepted and unused.
  if (!B) return;
  GetHostSteps().Step(u"GlobalLogNote");
  StartupNotes.Add(String(u"Started up"));
}

const DynArray<String>& GetStartupNotes() { return StartupNotes; }
