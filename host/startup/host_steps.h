#pragma once
// Host steps known only by their role.
//
// The application's start-up, frame and shutdown call many host steps that
// they name only by role ("one host start step", "the host's frame step").
// They all go through one HostSteps object, so that a test can see their
// order and make any of them fail. Every call records its step name (while
// recording is on) before it does its work.
//
// The default object does the real work where this host has one:
// - settings: the settings registry's per-frame operation;
// - modules: the module registry's next start-up phase, unloading every
//   module;
// - configuration: the process's ConfigurationObject, made with the
//   program's built-in defaults, loading configuration files into it,
//   flushing and destroying it;
// - the engine object: holding and publishing it (SetEngineObject) for its
//   lifetime, releasing and collecting it at exit;
// - the render thread: starting it when the program asks for one
//   (RenderThreadRequested) and stopping it;
// - the clock: the frame clock (host/startup/host_time.h) at the engine's pre-frame
//   step;
// - the core ticker: its tick (GetCoreTicker, host/tasks/ticker.h) by the frame's
//   delta time.
// Every other step has no work on this host: Step answers true (go on) and
// Query answers false (no), after recording the name. So do the operations of
// the host world service (this host has none: WorldServiceExists answers no).
//
// Threads: the application calls its steps on the main thread; recording is
// not locked.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/containers/string.h"

#include "core/containers/shared_ref.h"

class Component;
class ConfigStore;
class EngineObject;
class ModuleInterface;
class ReflectedClass;
class World;
struct Vector3;

// An object a host module lends the application for its run (post-
// initialisation takes it and starts it, shutdown releases it).
class HostServiceObject {
 public:
  virtual ~HostServiceObject() = default;
  virtual void Start() {}
  // Called before the application drops its reference.
  virtual void Release() {}
};

// The object the host makes for a run's start-up (pre-initialisation makes
// it; the later phases only keep pointers to it).
class HostStartupObject {
 public:
  virtual ~HostStartupObject() = default;
};

// Names of the host modules start-up loads by name (registered by the host
// with the default factory; none has a class of its own).
namespace HostModuleNames {
inline constexpr const char16_t* Core = u"Core";
inline constexpr const char16_t* Objects = u"Objects";
inline constexpr const char16_t* Settings = u"Settings";
inline constexpr const char16_t* Rendering = u"Rendering";
inline constexpr const char16_t* RenderCore = u"RenderCore";
inline constexpr const char16_t* Tasks = u"Tasks";
inline constexpr const char16_t* Input = u"Input";
inline constexpr const char16_t* Engine = u"Engine";
// Modules that start-up loads or names and that register among the host's
// module declarations (their registrations take these texts).
inline constexpr const char16_t* Platform = u"PlatformApi";
inline constexpr const char16_t* AssetIndex = u"AssetIndex";
inline constexpr const char16_t* ShaderLibrary = u"ShaderLibraryHub";
inline constexpr const char16_t* MaterialCache = u"MaterialCache";
inline constexpr const char16_t* ApplicationFramework = u"ApplicationFrameworkUi";
inline constexpr const char16_t* Network = u"NetworkCore";
inline constexpr const char16_t* MediaPlayer = u"MediaPlayer";
inline constexpr const char16_t* Physics = u"Physics";
inline constexpr const char16_t* AudioMixer = u"AudioMixerAndVoiceLayer";
inline constexpr const char16_t* ScriptState = u"ScriptState";
}  // namespace HostModuleNames

// The configuration file the engine class path and the launch settings are
// read from, and the file that holds the program's built-in values of it.
inline constexpr const char16_t* EngineConfigFileName = u"Engine";
inline constexpr const char16_t* BuiltInConfigFileName = u"EngineBuiltIn";

// Reads a value of the engine configuration: from the loaded file
// EngineConfigFileName when it has the key, else from the built-in values.
// False, Out untouched, when neither has it (or there is no
// ConfigurationObject).
bool GetEngineConfigString(const char16_t* Section, const char16_t* Key, String& Out);
bool GetEngineConfigBool(const char16_t* Section, const char16_t* Key, bool& Out);

// Set before start-up to run render work on a separate render thread.
extern bool RenderThreadRequested;

// Host values that start-up reads and writes.
extern uint8_t UnattendedMode;          // nobody is there to answer a message
extern uint8_t ProjectFromCommandLine;  // the project is named by the command line
extern String ProjectFilePath;          // the project file the host knows (empty: none)

// The command-mode flags, set by the launch module during pre-initialisation
// and by the command run, read by every layer above the host.
extern uint8_t IsCommandRun;        // a command-line token names a command to run
extern uint8_t CommandRunFlagA;     // the running command's flags, bit 1
extern uint8_t CommandRunFlagB;     // the running command's flags, bit 0
extern uint8_t StartupSwitchFlagA;  // the command line holds the first start-up switch
extern uint8_t StartupSwitchFlagB;  // the command line holds the second start-up switch
// The names the effects code reads them by: a command run without the first
// start-up switch neither spawns nor activates effect components.
inline uint8_t& CommandModeFlag = IsCommandRun;
inline uint8_t& CommandModeSwitchFlag = StartupSwitchFlagA;

class HostSteps {
 public:
  HostSteps() = default;
  virtual ~HostSteps() = default;
  HostSteps(const HostSteps&) = delete;
  HostSteps& operator=(const HostSteps&) = delete;

  // A step without work of its own here: true to go on.
  virtual bool Step(const char16_t* Name);
  // A yes-or-no question of the host: false.
  virtual bool Query(const char16_t* Name);

  // Settings: the registry's per-frame operation (queued writes applied).
  virtual void SettingsFrameStep();

  // The frame's core ticker step: Step("CoreTickerTick"), then the process's
  // core ticker ticks its clients by DeltaSeconds.
  virtual void CoreTickerTick(float DeltaSeconds);

  // Modules.
  virtual void ModulesNextPhase();
  virtual void UnloadAllModules();

  // Configuration. CreateConfiguration makes ConfigurationObject (once) and
  // loads the UTF-8 text BuiltInConfigurationUtf8 into it as
  // BuiltInConfigFileName.
  // LoadConfiguration reads <Directory>/<FileName>.ini when Directory is not
  // empty and the file exists (a missing one is a log line at verbosity
  // Log); the store warns of an unreadable file (a directory of that name
  // too) and of each malformed line, and keeps the lines it could read.
  // Answers whether the file was read.
  virtual void CreateConfiguration(std::string_view BuiltInConfigurationUtf8);
  virtual bool LoadConfiguration(const char16_t* FileName, const char16_t* Directory, uint32_t Flags);
  virtual void FlushConfiguration();
  virtual void DestroyConfiguration();

  // The engine object: held and published while it is the engine; released,
  // unpublished and collected at exit.
  virtual void SetUpEngineObject(EngineObject& Object);
  virtual void ReleaseEngineObject(EngineObject& Object);
  // The engine's pre-frame step (the frame clock advances) and its
  // end-of-tick step.
  virtual void EnginePreFrame(EngineObject& Object);
  virtual void EngineEndOfTick(EngineObject& Object);

  // The service object a loaded module lends the application, and the
  // host's holder object; this host's modules lend none (null).
  virtual SharedRef<HostServiceObject, RefMode::Plain> TakeModuleServiceObject(ModuleInterface* Module);
  virtual SharedRef<HostServiceObject, RefMode::ThreadSafe> CreateHolderObject();
  // A module's service object handed to the host world service (recorded as
  // "HandModuleToWorldService") and to the host front-end object (recorded
  // as "FrontEndModuleObject"); this host keeps neither.
  virtual void WorldServiceTakeModuleObject(const SharedRef<HostServiceObject, RefMode::Plain>& Object);
  virtual void FrontEndTakeModuleObject(const SharedRef<HostServiceObject, RefMode::Plain>& Object);

  // The run's start-up object (recorded as "CreateStartupObject"); the
  // caller owns it.
  virtual HostStartupObject* CreateStartupObject();

  // The host world service's view operations (the frame's world views,
  // while the query WorldServiceExists answers yes). ViewPass runs the
  // service's pass over ViewedWorld seen from its Count view locations and
  // answers whether the pass yielded results; then every component of the
  // world's entities that is of WorldServiceComponentClass (null: none)
  // goes to WorldServiceTakeRecord, which computes its record, sends it to
  // the service and resets the component's pending record.
  virtual bool WorldServiceViewPass(World& ViewedWorld, const Vector3* Locations, int32_t Count);
  virtual ReflectedClass* WorldServiceComponentClass();
  virtual void WorldServiceTakeRecord(Component& Source);

  // Render thread: started when RenderThreadRequested, stopped (its queue
  // run to the end) at shutdown.
  virtual void StartRenderingThread();
  virtual void StopRenderingThread();

  // Recording.
  void SetRecording(bool Enabled) { Recording = Enabled; }
  bool IsRecording() const { return Recording; }
  const std::vector<const char16_t*>& GetRecordedSteps() const { return Recorded; }
  void ClearRecordedSteps() { Recorded.clear(); }

 protected:
  void Record(const char16_t* Name) {
    if (Recording) Recorded.push_back(Name);
  }

 private:
  bool Recording = false;
  std::vector<const char16_t*> Recorded;
};

// The installed steps (the default object until SetHostSteps installs
// another). SetHostSteps(null) restores the default; returns the previous.
HostSteps& GetHostSteps();
HostSteps* SetHostSteps(HostSteps* Steps);
