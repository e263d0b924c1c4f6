#pragma once
// The effects module's settings, bound before main to these globals. Code
// reads the globals directly, on any thread, without a lock.
#include <cstdint>

#include "host/io/format_version.h"
#include "host/render/render_resource.h"
#include "host/startup/setting_holder.h"
#include "host/tasks/shared_resource.h"
#include "host/tasks/task_graph.h"

extern float EffectSystemScriptFloatSetting;
extern int32_t EffectRenderBatchesSetting;
extern float EffectRenderTimeGraceSetting;
extern float EffectBoundsExpansionSetting;
extern int32_t EffectDumpParticleDataSetting;
extern int32_t EffectRunVmSetting;
extern int32_t EffectForceLastTickGroupSetting;
extern int32_t EffectTickInTasksSetting;
extern int32_t EffectInstancesPerTaskSetting;
extern int32_t EffectFinalizeInTaskSetting;
extern float EffectUpdateIntervalASetting;
extern float EffectUpdateIntervalBSetting;
extern float EffectUpdateIntervalCSetting;
extern int32_t EffectUpdateSpawnedInstancesSetting;
extern int32_t EffectTickHooksToLastGroupSetting;
extern int32_t EffectWaitForBatchTicksSetting;
extern int32_t EffectGpuListMinCountSetting;
extern int32_t EffectGpuListModeSetting;

// The worker threads of the effect tasks.
extern RegisteredSetting EffectInstanceTaskThreadSetting;
extern RegisteredSetting EffectBatchTaskThreadSetting;

// The task-thread descriptor a registered setting asks for.
inline TaskThreadDescriptor GetTaskThreadDescriptor(const RegisteredSetting& Setting) {
  return TaskThreadDescriptor{Setting.FirstNumber, Setting.SecondNumber, Setting.ThirdNumber, Setting.FlagByte};
}
// The thread mask of an effect task of that setting.
inline int32_t ResolveTaskThreadMask(const RegisteredSetting& Setting) {
  return ResolveTaskThreadDescriptor(GetTaskThreadDescriptor(Setting));
}

// The version of stored effect data.
inline constexpr int32_t EffectsFormatVersionNumber = 61;
extern Guid EffectsFormatVersion;

// The global render resource of the scene registries: what the host last
// reported of its settings object (three values and a counted reference to
// the resource it holds), taken by the callback that
// RegisterRegistryRenderResourceCallback (scene_effect_registry.h) registers.
class RegistryRenderResource : public GpuResource {
 public:
  ~RegistryRenderResource() override { ReleaseResource(); }
  void InitGpuSide() override { ++GpuInitializations; }
  // Takes the report's three values and a reference to its resource (the
  // one held before is released).
  void CopyFrom(const HostSettingsReport& Report);
  // Clears the three values and releases the resource reference (the last
  // reference destroys the resource or queues it for deferred destruction).
  void Release();
  int32_t Values[3] = {};
  SharedResourceHandle Source;
  int32_t GpuInitializations = 0;
};
RegistryRenderResource& GetRegistryRenderResource();
