#pragma once
// The application: process entry, the three start-up phases, the frame loop
// and shutdown, with the process-wide state they share.
//
// Order of a run (all on the main thread):
//   ProcessEntry -> RunMainGuarded -> RunMain:
//     Application::PreInitialize, then (when it returned 0)
//     Application::Initialize; a non-zero result abandons start-up;
//     Application::PostInitialize unless exit was requested;
//     Application::TickFrame until ExitRequested;
//     Application::Shutdown in every case.
// A phase returns 0 to go on; pre-initialisation returns -1 when the host
// rejects the command line and 1 for any other failure; initialisation in
// command mode returns the command's result. The process result is the
// failing phase's result, else 0 (1 when a failure reached an exception
// guard).
//
// Steps the phases name only by role go through GetHostSteps()
// (host/startup/host_steps.h). Every named start-up step runs inside a NamedScope
// carrying its fixed name.
#include <atomic>
#include <cstdint>

#include "host/render/render_frame.h"
#include "host/startup/exit_request.h"
#include "host/startup/host_steps.h"
#include "host/startup/modules.h"
#include "host/startup/startup_services.h"
#include "host/world/engine_object.h"
#include "core/containers/delegates.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "platform/crt_random.h"
#include "platform/handles.h"

class ThreadPool;

// What pre-initialisation leaves for the later phases; released by
// Application::AbandonStartup.
struct StartupRecord {
  // The presence of the three module switches, three zero bytes, the
  // no-command flag and the first-token flag.
  uint8_t ModuleSwitches[3] = {};
  uint8_t Reserved[3] = {};
  uint8_t NoCommand = 0;
  uint8_t FirstToken = 0;
  String CommandName;
  String ProjectPath;
  HostStartupObject* KeptPointer = nullptr;  // the run's start-up object (StartupHostObject)
  char16_t* CommandLineCopy = nullptr;  // heap copy, freed by AbandonStartup
  ProgressScope* Progress = nullptr;    // heap scope, ended and freed by AbandonStartup
  SharedRef<HostServiceObject, RefMode::Plain> ModuleObject;
};

class Application {
 public:
  int32_t PreInitialize(const char16_t* CommandLine);
  int32_t Initialize(const char16_t* CommandLine);
  int32_t PostInitialize();
  void TickFrame();
  void Shutdown();
  static void AbandonStartup(StartupRecord& Record);

  double RunningTime = 0.0;
  double TimeLimit = 0.0;
  uint64_t FrameLimit = 0;
  int32_t StartCounterLow = 0;
  RenderFence* PreviousFrameFence = nullptr;
  SharedRef<HostServiceObject, RefMode::ThreadSafe>* MemberHolder = nullptr;
  SharedRef<HostServiceObject, RefMode::Plain> MemberSharedRef;
  StartupRecord Record;
};

// ---------------------------------------------------------------------------
// Process entry and main routine.

// Enters the system with the process's instance handle; returns the process
// result. The three words are accepted as the platform hands them over.
int32_t ProcessEntry(void* Instance, void* Reserved1, void* Reserved2, int32_t ShowCommand);

// Rebuilds RebuiltCommandLine from the platform's argument vector (the
// program path left out, each argument preceded by a blank, arguments with
// a blank quoted; for -Key=Value only the value); false when the platform
// gives no argument vector. Quotes inside an argument are escaped and an
// empty argument is written "", so splitting the rebuilt line gives the
// arguments back. RebuildCommandLineFromText does the same from a given
// platform command line.
bool RebuildCommandLineFromArguments();
bool RebuildCommandLineFromText(const char16_t* PlatformCommandLine);

// The run-time's invalid-parameter handler: a fatal error (line 95).
void InvalidParameterHandler(const char16_t* Expression, const char16_t* Function, const char16_t* File,
                             uint32_t Line, uintptr_t Reserved);

int32_t RunMainGuarded(const char16_t* CommandLine);
int32_t RunMain(const char16_t* CommandLine);

// Thrown by tests (and only caught by the two guards) to stand for a
// structured exception.
struct GuardedFailureForTest {
  int32_t Code = 0;
};

// ---------------------------------------------------------------------------
// Process-wide state. Written on the main thread; read by other threads only
// where stated.

extern void* InstanceHandle;
extern String RebuiltCommandLine;
extern PlatformHandle SingleInstanceMutex;
extern uint8_t IsFirstInstance;
extern uint8_t GuardedMainRunning;
extern uint8_t InnerGuardEnabled;  // 1 at start
extern uint8_t StdoutIsConsole;
inline constexpr int32_t StartupBannerCapacity = 256;
extern char16_t StartupBanner[StartupBannerCapacity];
// Copies Text into StartupBanner; a longer text is cut to the buffer (and
// terminated). Returns whether it fitted whole.
bool SetStartupBanner(const String& Text);
extern Application ApplicationObject;
extern ErrorReporter* StartupErrorReporter;
extern ProgressFeedback* StartupProgressFeedback;
extern uint8_t FrameLimitEnabled;

// The name of the instance mutex (at most 1023 units).
inline constexpr const char16_t* SingleInstanceMutexName = u"Realtime3D.Application.SingleInstance";

// Pre-initialisation.
inline constexpr int32_t ProjectNameCapacity = 64;
extern char16_t ProjectName[ProjectNameCapacity];
inline constexpr const char16_t* NoProjectName = u"None";
inline constexpr const char16_t* DefaultProjectName = u"Realtime3D";
extern uint8_t FixedRandomSeeds;
extern uint8_t SeedSwitchFlag;
extern uint8_t SkipMessagePump;
extern ThreadPool* WorkerThreadPool;
extern ThreadPool* SecondaryThreadPool;
extern ThreadPool* BackgroundThreadPool;
extern RandomGenerator15 ProgramRandom;  // the program's own generator
extern String ConfigurationDirectory;
extern int64_t LateTickTimestamp;
// The host's start-up object of the run (made by pre-initialisation,
// destroyed by shutdown) and the second copy of its pointer that the
// start-up modules step takes (cleared first thing at shutdown).
extern HostStartupObject* StartupHostObject;
extern HostStartupObject* StartupHostObjectCopy;

// Initialisation and post-initialisation (the engine object itself is
// GetEngineObject()).
extern double StartTime;
extern uint8_t IsRunning;
extern BoundFunction<void()> PostStartHandler;
extern MulticastDelegate<> EngineInitDelegates;
extern MulticastDelegate<> AfterEngineInitDelegates;
extern MulticastDelegate<> StartupCompleteDelegates;
extern MulticastDelegate<> PreStartDelegates;  // broadcast first by RunMain

// The configuration keys start-up reads.
inline constexpr const char16_t* LaunchConfigSection = u"Launch";
inline constexpr const char16_t* EngineClassKey = u"EngineClass";

// The frame loop.
extern uint64_t FrameCounter;
extern double LastFrameTime;
extern float FrameDeltaSmoothed;
extern float FrameRateSmoothed;
// RenderFrameCounter (render side) lives in host/render/render_frame.h.
extern std::atomic<uint8_t> RenderFrameStarted;  // render side
extern float PendingWorldFloat;
extern MulticastDelegate<> EarlyTickDelegates;
extern MulticastDelegate<> LateTickDelegates;
extern MulticastDelegate<> FrameEndDelegates;
extern MulticastDelegate<> RenderFrameBeginDelegates;  // broadcast on the render side
extern MulticastDelegate<> RenderFrameEndDelegates;    // broadcast on the render side

// The frame's configured constants.
inline constexpr double FrameTimeOffset = 0.0;
inline constexpr double FrameDeltaScale = 1.0;
inline constexpr float FrameDeltaOldWeight = 0.9f;
inline constexpr float FrameDeltaNewWeight = 0.1f;
inline constexpr float FrameRateConstant = 1.0f;
inline constexpr double IdleSleepSeconds = 0.005;

// Names of the modules the phases load by name (see host/startup/host_steps.h).
inline constexpr const char16_t* PerFrameModuleName = u"PerFrame";

// A module whose object also takes the three per-frame hooks of the frame
// loop (loaded each frame by PerFrameModuleName when it is registered).
class PerFrameModule : public ModuleInterface {
 public:
  virtual void PreTick() {}
  virtual void PostTick() {}
  virtual void LateTick() {}
};

// The frame's world views (while the host world service exists and the
// frame is not idle): for each world context of Engine (null: none) whose
// world exists, is not tearing down and is seen from at least one view
// location, the service's view pass over that world; when the pass yields
// results, the service takes the record of every component of the world's
// entities that is of the service's component class. Contexts without such
// a world are skipped.
void UpdateWorldViews(EngineObject* Engine);

// Waits for Event (a reference is held during the wait) on the scheduler,
// as a thread of ThreadValue.
class TaskScheduler;
class TaskEvent;
void WaitForTaskEvents(TaskScheduler& Scheduler, TaskEvent* Event, int32_t ThreadValue);

// Resets the process-wide state of a run to its start values (tests run the
// phases more than once in one process).
void ResetApplicationState();
