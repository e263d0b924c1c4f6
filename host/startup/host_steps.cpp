/*
 * Gives the host steps their default behaviour and holds the start-up state they share. Callers
 * reach a step through GetHostSteps, which yields the installed object or else a default one; a
 * step that records puts down its name, then hands any work to the settings, module, ticker,
 * object or render code. The configuration steps and both engine-config readers meet in the global
 * ConfigurationObject: CreateConfiguration has to run before a load or a read can succeed, and
 * after DestroyConfiguration they answer false again.
 */
#include "host/startup/host_steps.h"

#include "host/startup/config.h"
#include "core/diagnostics.h"
#include "host/world/engine_object.h"
#include "host/startup/host_time.h"
#include "host/startup/modules.h"
#include "host/io/paths.h"
#include "host/render/render_frame.h"
#include "host/startup/settings.h"
#include "host/text/text.h"
#include "host/tasks/ticker.h"

bool RenderThreadRequested = false;
uint8_t UnattendedMode = 0;
uint8_t ProjectFromCommandLine = 0;
String ProjectFilePath;
uint8_t IsCommandRun = 0;
uint8_t CommandRunFlagA = 0;
uint8_t CommandRunFlagB = 0;
uint8_t StartupSwitchFlagA = 0;
uint8_t StartupSwitchFlagB = 0;

namespace {

// Null means that the default object is in use. The pointer does not own what it points to.
HostSteps* Installed = nullptr;

// The host's modules that start-up loads by name.
uint8_t HostModuleRegistrants[8];
// Only the initialiser matters: it registers the modules during static initialisation. A new
// module needs its name here, a larger registrant array and a higher loop bound, since each entry
// passes the address of its own byte.
[[maybe_unused]] const bool HostModulesRegistered = [] {
  const char16_t* const Names[] = {HostModuleNames::Core,       HostModuleNames::Objects, HostModuleNames::Settings,
                                   HostModuleNames::Rendering,  HostModuleNames::RenderCore, HostModuleNames::Tasks,
                                   HostModuleNames::Input,      HostModuleNames::Engine};
  for (int32_t i = 0; i < 8; ++i) RegisterModule(&HostModuleRegistrants[i], Names[i], &CreateDefaultModule);
  return true;
}();

}  // namespace

bool GetEngineConfigString(const char16_t* Section, const char16_t* Key, String& Out) {
  if (!ConfigurationObject) return false;
  // The order sets the precedence: the built-in file is asked only when the loaded one gives no
  // value.
  return ConfigurationObject->GetString(Section, Key, Out, EngineConfigFileName) ||
         ConfigurationObject->GetString(Section, Key, Out, BuiltInConfigFileName);
}

bool GetEngineConfigBool(const char16_t* Section, const char16_t* Key, bool& Out) {
  if (!ConfigurationObject) return false;
  return ConfigurationObject->GetBool(Section, Key, Out, EngineConfigFileName) ||
         ConfigurationObject->GetBool(Section, Key, Out, BuiltInConfigFileName);
}

bool HostSteps::Step(const char16_t* Name) {
  // Record keeps the pointer, not a copy of the text, so Name must outlive the recorded list;
  // string literals do.
  Record(Name);
  return true;
}

bool HostSteps::Query(const char16_t* Name) {
  Record(Name);
  return false;
}

bool HostSteps::WorldServiceViewPass(World& ViewedWorld, const Vector3* Locations, int32_t Count) {
  (void)ViewedWorld;
  (void)Locations;
  (void)Count;
  Record(u"WorldServiceViewPass");
  return false;
}

// Unlike its neighbours, this one leaves no trace in the recording.
ReflectedClass* HostSteps::WorldServiceComponentClass() { return nullptr; }

void HostSteps::WorldServiceTakeRecord(Component& Source) {
  (void)Source;
  Record(u"WorldServiceTakeRecord");
}

void HostSteps::SettingsFrameStep() {
  Record(u"SettingsFrame");
  GetSettingsRegistry().Tick();
}

void HostSteps::CoreTickerTick(float DeltaSeconds) {
  // Goes through the virtual Step, so an override of it sees the ticker too. The answer is
  // ignored: the ticker runs even if Step says false.
  Step(u"CoreTickerTick");
  GetCoreTicker().Tick(DeltaSeconds);
}

void HostSteps::ModulesNextPhase() {
  Record(u"ModulesNextPhase");
  GetModuleRegistry().NextPhase();
}

void HostSteps::UnloadAllModules() {
  Record(u"UnloadAllModules");
  GetModuleRegistry().UnloadAll();
}

void HostSteps::CreateConfiguration(std::string_view BuiltInConfigurationUtf8) {
  Record(u"CreateConfiguration");
  // A repeated call keeps the existing object and whatever was loaded into it, and loads the
  // built-in text again.
  if (!ConfigurationObject) ConfigurationObject = new ConfigStore();
  ConfigurationObject->LoadFromText(BuiltInConfigFileName, BuiltInConfigurationUtf8);
}

bool HostSteps::LoadConfiguration(const char16_t* FileName, const char16_t* Directory, uint32_t Flags) {
  Record(u"LoadConfiguration");
  if (!ConfigurationObject || !Directory || !Directory[0]) return false;
  // The variable may share its name with the namespace because a name before :: is looked up only
  // among namespaces and types.
  String Path = Path::Combine(Directory, FileName);
  Path += u".ini";
  // Most of the files are optional: only one that is there and cannot be
  // read (the store warns of it: a directory, a named pipe, a device, a
  // symbolic-link loop) is worth more than a log line.
  if (Path::IsMissing(Path.GetText())) {
    LogMessage(FormatString(Path, u"No configuration file %s", Path).GetText(), LogVerbosity::Log);
    return false;
  }
  return ConfigurationObject->LoadFile(FileName, Directory, Flags);
}

void HostSteps::FlushConfiguration() {
  Record(u"FlushConfiguration");
  // Only the loaded engine file is flushed, not the built-in values.
  if (ConfigurationObject) ConfigurationObject->Flush(EngineConfigFileName);
}

void HostSteps::DestroyConfiguration() {
  Record(u"DestroyConfiguration");
  delete ConfigurationObject;
  // Back to null, so that later reads answer false instead of touching freed memory and
  // CreateConfiguration can make a new object.
  ConfigurationObject = nullptr;
}

void HostSteps::SetUpEngineObject(EngineObject& Object) {
  Record(u"SetUpEngineObject");
  SetObjectHeld(&Object, true);
  SetEngineObject(&Object);
}

void HostSteps::ReleaseEngineObject(EngineObject& Object) {
  Record(u"ReleaseEngineObject");
  // Another engine object may have been published since; that one stays in place.
  if (GetEngineObject() == &Object) SetEngineObject(nullptr);
  // The hold is dropped and the object marked before the collection, so that this same pass can
  // take it. Callers must not use Object afterwards.
  SetObjectHeld(&Object, false);
  Object.MarkForDisposal();
  CollectGarbage();
}

void HostSteps::EnginePreFrame(EngineObject& Object) {
  (void)Object;
  Record(u"EnginePreFrame");
  // An override that does not call this version leaves FrameDeltaTime at its old value.
  UpdateFrameClock();
}

void HostSteps::EngineEndOfTick(EngineObject& Object) {
  (void)Object;
  Record(u"EngineEndOfTick");
}

SharedRef<HostServiceObject, RefMode::Plain> HostSteps::TakeModuleServiceObject(ModuleInterface* Module) {
  (void)Module;
  Record(u"TakeModuleServiceObject");
  return nullptr;
}

SharedRef<HostServiceObject, RefMode::ThreadSafe> HostSteps::CreateHolderObject() {
  Record(u"CreateHolderObject");
  return nullptr;
}

void HostSteps::WorldServiceTakeModuleObject(const SharedRef<HostServiceObject, RefMode::Plain>& Object) {
  (void)Object;
  Record(u"HandModuleToWorldService");
}

void HostSteps::FrontEndTakeModuleObject(const SharedRef<HostServiceObject, RefMode::Plain>& Object) {
  (void)Object;
  Record(u"FrontEndModuleObject");
}

HostStartupObject* HostSteps::CreateStartupObject() {
  Record(u"CreateStartupObject");
  return new HostStartupObject();
}

void HostSteps::StartRenderingThread() {
  Record(u"StartRenderingThread");
  // The flag is read at this call only; setting it later starts nothing.
  if (RenderThreadRequested) StartRenderThread();
}

void HostSteps::StopRenderingThread() {
  Record(u"StopRenderingThread");
  // Does not look at RenderThreadRequested, so clearing the flag after the start cannot leave the
  // thread running.
  StopRenderThread();
}

HostSteps& GetHostSteps() {
  static HostSteps Default;
  return Installed ? *Installed : Default;
}

HostSteps* SetHostSteps(HostSteps* Steps) {
  // The caller keeps ownership: Steps must live until it is replaced. Passing the returned pointer
  // back undoes the change, also when it is null.
  HostSteps* Previous = Installed;
  Installed = Steps;
  return Previous;
}
