#pragma once
// The launch module's start-up declarations: its text constant, its console
// command, its settings, its settings-change handler and its module
// registration. All of them are made before main (in this order) and live
// until exit.
//
// Settings (int32 unless stated; flags 0):
//   launch.RenderDelay (0): above 0, the engine-requested render-side task
//     first sleeps for a random time of up to RenderDelayScale seconds.
//   launch.ViewRecords (0): not 0, the frame collects the view's records.
//   launch.LogCategories (1): mirrored into LogCategoriesShown.
//   launch.LogLineMode (1): the console's line mode, 0 to 4 (see
//     SyncLogLineSettings).
//   launch.RenderDelayScale (float, 0.001): the longest random render delay,
//     in seconds.
//   launch.IdleFrames: bound to IdleFrames (0): not 0 lets frames idle.
// Command: LaunchCommandName prints the thread the engine-requested render
// task goes to.
#include <cstdint>

#include "host/startup/setting_holder.h"
#include "host/tasks/task_graph.h"
#include "core/containers/string.h"

// The module's 32-character text constant.
extern const String LaunchModuleText;

inline constexpr const char16_t* LaunchModuleName = u"Launch";
inline constexpr const char16_t* LaunchCommandName = u"launch.ShowEngineRequestedRenderTaskThreadChoices";

// The console command and the thread choice of the engine-requested render
// task.
struct LaunchCommandRecord {
  SettingEntry* Entry = nullptr;
  String Name;
  TaskThreadDescriptor Thread{1024, 0, 512, 1};
  ~LaunchCommandRecord();
};
extern LaunchCommandRecord LaunchCommand;

extern SettingHolder<int32_t> RenderDelaySetting;
extern SettingHolder<int32_t> ViewRecordsSetting;
extern SettingHolder<int32_t> LogCategoriesSetting;
extern SettingHolder<int32_t> LogLineMode;
extern SettingHolder<float> RenderDelayScaleSetting;
extern int32_t IdleFrames;
extern SettingHolder<int32_t> IdleFramesBinding;

// The launch module's registration index in the module registry.
extern const int32_t LaunchModuleRegistration;

// The handle of the settings-change handler (SyncLogLineSettings).
extern uint64_t LogLineSettingsHandlerHandle;
