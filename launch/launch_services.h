#pragma once
// The launch module's services that the phases call: its start-up sequence,
// the log-line settings, the console log sink, the launch service object,
// the service teardown and the frame loop's wait callback.
//
// LaunchStartupSequence: the module's part of pre-initialisation (host start
// steps, the start-up banner, module loading phases 0 and 1, the log-line
// mode, the launch hook); false as soon as a loading phase fails.
//
// Log-line settings: ApplyLogLineModeSetting writes launch.LogLineMode from
// the configuration ([Launch] LogLineMode = None, Utc, SinceStart, Local or
// Timecode for 0 to 4; a text the host reads as true gives 1; anything
// else changes nothing) with the configuration's set-by flag, then from the command line
// (-LogTimes and -UtcLogTimes give 1, -NoLogTimes 0, -LogTimesSinceStart 2,
// -LocalLogTimes 3, -LogTimecode 4; the first present wins) with the
// command line's, so the command line wins. SyncLogLineSettings (the
// registry's change callback) copies the mode into LogLineModeCurrent (1 to
// 4 kept, anything else 0) and launch.LogCategories into LogCategoriesShown.
//
// ConsoleLogSink: lines at or below VerbosityLimit are formatted (time
// stamp by LogLineModeCurrent, category when shown) and written to the
// console device as UTF-8 when standard output is one, else printed to the
// standard output stream and flushed.
#include <cstdint>

#include "core/diagnostics.h"
#include "host/startup/settings.h"
#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "platform/critical_section.h"

extern int32_t LogLineModeCurrent;
extern uint8_t LogCategoriesShown;

bool LaunchStartupSequence();
void ApplyLogLineModeSetting();
// The same rule written into Entry (ApplyLogLineModeSetting uses
// launch.LogLineMode).
void ApplyLogLineModeSetting(SettingEntry& Entry);
void SyncLogLineSettings();

class ConsoleLogSink : public LogSink {
 public:
  ConsoleLogSink() { Construct(); }
  // Sets the fields from the process's standard output and the switches.
  ConsoleLogSink& Construct();
  void Write(const char16_t* Text, int32_t Verbosity, const char16_t* Category) override;

  uint8_t BaseFlags[2] = {0, 1};
  uint8_t VerbosityLimit = LogVerbosity::Display;
  uint8_t WriteToConsole = 0;
};

// The launch console sink once CreateConsoleLogSink made it (attached to the
// global log as its console sink), or null.
extern ConsoleLogSink* LaunchConsoleSink;
// Makes a new sink and attaches it in place of the console sink (a previous
// launch sink is destroyed). DestroyConsoleLogSink gives the console back to
// the sink that held it before the first launch sink.
void CreateConsoleLogSink();
void DestroyConsoleLogSink();

// The launch service object, one per process.
class LaunchServiceObject {
 public:
  LaunchServiceObject();
  ~LaunchServiceObject();
  LaunchServiceObject(const LaunchServiceObject&) = delete;
  LaunchServiceObject& operator=(const LaunchServiceObject&) = delete;

  MulticastDelegate<> Listeners;
  DynArray<SharedRef<LaunchServiceObject, RefMode::Plain>> Dependents;
  int32_t Index = -1;
  CriticalSection Lock{DefaultCriticalSectionSpinCount};
};
extern SharedRef<LaunchServiceObject, RefMode::Plain> LaunchService;
// Makes the object when none exists and the host asks for it.
void CreateLaunchServiceObject();

// The module's event lists.
extern MulticastDelegate<> LaunchHookDelegates;
extern MulticastDelegate<> LaunchStartedDelegates;
extern MulticastDelegate<> PreShutdownDelegates;
extern MulticastDelegate<> ShutdownDelegates;

// Two process-wide service objects the teardown destroys (made by the host's
// start steps; either may be missing).
struct LaunchServiceRegistry {
  DynArray<SharedRef<LaunchServiceObject, RefMode::Plain>> Services;
  CriticalSection Lock{DefaultCriticalSectionSpinCount};
};
extern LaunchServiceRegistry* FirstServiceObject;
extern LaunchServiceRegistry* SecondServiceObject;

// Broadcasts the shutdown lists, shuts the host objects down and destroys
// the two service objects; safe to call again (initialisation resets with
// it, shutdown calls it once more).
void ShutdownLaunchServices();

// The body of the engine-requested render task: an optional random delay
// (launch.RenderDelay above 0), then the view's render-side step.
class EngineView;
struct FrameWaitCapture {
  EngineView* Target = nullptr;
  float Seconds = 0.0f;
};
void FrameWaitCallback(const FrameWaitCapture& Capture);

// Appends a start-up note to the host's list (with B set).
void AppendStartupNote(bool A, uintptr_t Ignored, bool B);
const DynArray<String>& GetStartupNotes();
