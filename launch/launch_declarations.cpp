/*
 * Registers the launch module, its console command and its settings through the initialisers of
 * namespace-scope objects, so no function has to be called for it. Within the file these run from
 * top to bottom and are undone in reverse, which makes the order of the definitions matter. The
 * settings hold the values by which frames and console lines are adjusted.
 */
#include "launch/launch_declarations.h"

#include "core/diagnostics.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/text/text.h"
#include "launch/launch_services.h"

namespace {

constexpr char16_t ModuleText[] = u"Realtime3D launch: start, frames";
// sizeof counts the closing zero, hence the minus 1: 33 units in the array, 32 characters of text.
static_assert(sizeof(ModuleText) / sizeof(char16_t) - 1 == 32);
static_assert(std::char_traits<char16_t>::length(u"launch.ShowEngineRequestedRenderTaskThreadChoices") == 49);

uint8_t LaunchModuleRegistrant = 0;

// The descriptor is resolved on each call, so the output follows the current value of
// LaunchCommand.Thread.
void ShowEngineRequestedRenderTaskThread() {
  String Line;
  LogMessage(FormatString(Line, u"The engine-requested render task runs with thread mask 0x%x",
                          ResolveTaskThreadDescriptor(LaunchCommand.Thread))
                 .GetText(),
             LogVerbosity::Display);
}

SettingEntry* RegisterLaunchCommand() {
  return GetSettingsRegistry().RegisterCommand(LaunchCommandName,
                                               u"Shows the thread mask of the engine-requested render task",
                                               CommandNoArguments::CreateFunction(&ShowEngineRequestedRenderTaskThread), 0);
}

}  // namespace

// In declaration order: the text, the command, the settings, the change
// handler, the module.
const String LaunchModuleText(ModuleText);

LaunchCommandRecord LaunchCommand = [] {
  LaunchCommandRecord Record;
  Record.Entry = RegisterLaunchCommand();
  Record.Name = LaunchCommandName;
  return Record;
}();

// Runs at static destruction, after the settings defined below are gone, and so needs a registry
// that still works then.
LaunchCommandRecord::~LaunchCommandRecord() {
  if (Entry) GetSettingsRegistry().Unregister(Entry, true);
}

SettingHolder<int32_t> RenderDelaySetting(
    DeclareInt32Setting(u"launch.RenderDelay", 0, u"Above 0: a random delay before the engine's render-side step"));
SettingHolder<int32_t> ViewRecordsSetting(
    DeclareInt32Setting(u"launch.ViewRecords", 0, u"Not 0: the frame collects the view's records"));
SettingHolder<int32_t> LogCategoriesSetting(
    DeclareInt32Setting(u"launch.LogCategories", 1, u"Not 0: console lines show their category"));
// The definition's place matters: the settings above already exist when the handler is registered,
// while LogLineMode below does not.
uint64_t LogLineSettingsHandlerHandle = *GetSettingsRegistry().RegisterCallback(
    &LogLineSettingsHandlerHandle, SettingsCallback::CreateFunction(&SyncLogLineSettings));
SettingHolder<int32_t> LogLineMode(
    DeclareInt32Setting(u"launch.LogLineMode", 1,
                        u"Time stamps of console lines: 0 none, 1 UTC, 2 since start, 3 local, 4 timecode"));
SettingHolder<float> RenderDelayScaleSetting(
    DeclareFloatSetting(u"launch.RenderDelayScale", 0.001f, u"The longest random render delay, in seconds"));
int32_t IdleFrames = 0;
// The registry is given the variable's address, so IdleFrames must outlive this binding; being
// defined first, it does.
SettingHolder<int32_t> IdleFramesBinding(
    GetSettingsRegistry().BindInt32Variable(u"launch.IdleFrames", &IdleFrames, u"Not 0: frames may idle", 0));

// The registration is the initialiser's side effect; it lets PostInitialize load the module by
// LaunchModuleName.
const int32_t LaunchModuleRegistration =
    RegisterModule(&LaunchModuleRegistrant, LaunchModuleName, &DefaultModuleFactory);
