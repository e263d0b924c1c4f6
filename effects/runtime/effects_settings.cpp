/*
 * Holds the default values of the effect settings and ties each global to a named registry entry
 * while static objects are initialized. The same start-up stage registers the stored-data version
 * and requests GPU set-up for the one shared render resource. That resource is built on first use,
 * then filled by CopyFrom and cleared by Release.
 */
#include "effects/runtime/effects_settings.h"

#include "host/startup/settings.h"

namespace {

// Binds an int32 or float global under Name; the holder unregisters it at
// exit.
SettingEntry* BindSetting(const char16_t* Name, int32_t* Variable, const char16_t* Help, uint32_t Flags = 0) {
  return GetSettingsRegistry().BindInt32Variable(Name, Variable, Help, Flags);
}
// The type of the variable's address picks the overload, so a global changed from int32_t to float
// is bound as a float with no edit to the table below.
SettingEntry* BindSetting(const char16_t* Name, float* Variable, const char16_t* Help, uint32_t Flags = 0) {
  return GetSettingsRegistry().BindFloatVariable(Name, Variable, Help, Flags);
}

// The module's fixed key of its stored-data version.
constexpr Guid EffectsFormatVersionKey = {0x2f6c3e81, 0x4a9d5b07, 0x91e2c4d6, 0x5b8f0a3c};

}  // namespace

// These initializers are constants, so the globals hold their defaults before any dynamic
// initialization runs. Start-up code in another file can therefore read them even before the
// bindings below exist.
float EffectSystemScriptFloatSetting = 1.0f;
int32_t EffectRenderBatchesSetting = 1;
float EffectRenderTimeGraceSetting = 0.1f;
float EffectBoundsExpansionSetting = 1.0f;
int32_t EffectDumpParticleDataSetting = 0;
int32_t EffectRunVmSetting = 1;
int32_t EffectForceLastTickGroupSetting = 0;
// A value of 1 is not enough by itself: EffectBatchTickContext::Construct also requires threading,
// an event to chain onto and a batch that is not solo.
int32_t EffectTickInTasksSetting = 1;
int32_t EffectInstancesPerTaskSetting = 8;
// Needs threading and an event as well, but a solo batch does not switch it off. It is tested
// independently of the tick setting, so either stage can run in tasks without the other.
int32_t EffectFinalizeInTaskSetting = 1;
float EffectUpdateIntervalASetting = 0.1f;
float EffectUpdateIntervalBSetting = 0.25f;
float EffectUpdateIntervalCSetting = 1.0f;
int32_t EffectUpdateSpawnedInstancesSetting = 1;
int32_t EffectTickHooksToLastGroupSetting = 1;
int32_t EffectWaitForBatchTicksSetting = 1;
// Unlike the on/off settings above, 0 does not switch this off: only a negative value does, and 0
// lets every count qualify.
int32_t EffectGpuListMinCountSetting = 256;
int32_t EffectGpuListModeSetting = 0;

namespace {
// A new setting needs its extern declaration, its definition above and a row here. Without the row
// the global keeps its default and cannot be reached by name.
SettingRegistration Bindings[] = {
    SettingRegistration(BindSetting(u"fx.SystemScriptFloat", &EffectSystemScriptFloatSetting,
                                    u"A value every system script run receives", 0x40)),
    SettingRegistration(BindSetting(u"fx.RenderBatches", &EffectRenderBatchesSetting, u"0: make no render batches")),
    SettingRegistration(BindSetting(u"fx.RenderTimeGrace", &EffectRenderTimeGraceSetting,
                                    u"Seconds forgiven before a component counts as not rendered")),
    SettingRegistration(BindSetting(u"fx.BoundsExpansion", &EffectBoundsExpansionSetting,
                                    u"How far a grown bounding box is widened")),
    SettingRegistration(BindSetting(u"fx.DumpParticleData", &EffectDumpParticleDataSetting,
                                    u"Not 0: system script runs dump their particle data")),
    SettingRegistration(BindSetting(u"fx.RunVm", &EffectRunVmSetting, u"0: scripts are not run")),
    SettingRegistration(BindSetting(u"fx.ForceLastTickGroup", &EffectForceLastTickGroupSetting,
                                    u"Not 0: every instance ticks in the last tick group")),
    SettingRegistration(BindSetting(u"fx.TickInTasks", &EffectTickInTasksSetting,
                                    u"Not 0: instances may tick in worker tasks")),
    SettingRegistration(BindSetting(u"fx.InstancesPerTask", &EffectInstancesPerTaskSetting,
                                    u"Instances ticked by one worker task")),
    SettingRegistration(BindSetting(u"fx.FinalizeInTask", &EffectFinalizeInTaskSetting,
                                    u"Not 0: instances may finish their tick in a task")),
    SettingRegistration(BindSetting(u"fx.UpdateIntervalA", &EffectUpdateIntervalASetting,
                                    u"Seconds between updates of update mode 1")),
    SettingRegistration(BindSetting(u"fx.UpdateIntervalB", &EffectUpdateIntervalBSetting,
                                    u"Seconds between updates of update mode 2")),
    SettingRegistration(BindSetting(u"fx.UpdateIntervalC", &EffectUpdateIntervalCSetting,
                                    u"Seconds between updates of update mode 3")),
    SettingRegistration(BindSetting(u"fx.UpdateSpawnedInstances", &EffectUpdateSpawnedInstancesSetting,
                                    u"Not 0: newly spawned instances run the system update script too")),
    SettingRegistration(BindSetting(u"fx.TickHooksToLastGroup", &EffectTickHooksToLastGroupSetting,
                                    u"Not 0: every tick hook ends with the last tick group")),
    SettingRegistration(BindSetting(u"fx.WaitForBatchTicks", &EffectWaitForBatchTicksSetting,
                                    u"Not 0: wait for the instance ticks of every batch")),
    SettingRegistration(BindSetting(u"fx.GpuListMinCount", &EffectGpuListMinCountSetting,
                                    u"Below 0: off; else the count from which the GPU list path is taken")),
    SettingRegistration(BindSetting(u"fx.GpuListMode", &EffectGpuListModeSetting,
                                    u"Not 0: the GPU list path uses flag value 2")),
};
}  // namespace

// Carries three numbers and a flag byte, which GetTaskThreadDescriptor copies unchanged into a
// descriptor; a single bound global could not hold them.
RegisteredSetting EffectInstanceTaskThreadSetting(u"fx.InstanceTaskThread", 22,
                                                  u"The worker threads of instance tick tasks", TaskPoolHighPriority,
                                                  0, 512, 1);
RegisteredSetting EffectBatchTaskThreadSetting(u"fx.BatchTaskThread", 19, u"The worker threads of batch tick tasks",
                                               TaskPoolHighPriority, 0, 512, 1);

// Registration takes this variable's address, so it is a global that lasts for the whole run, and
// it is defined ahead of the registration so that its key is already set.
Guid EffectsFormatVersion = EffectsFormatVersionKey;

namespace {
// The lambda is called on the spot, so the registration happens while the constant is initialized.
// The value true says nothing about the registration's outcome.
const bool EffectsFormatVersionRegistered = [] {
  FormatVersion::Register(&EffectsFormatVersion, EffectsFormatVersionNumber, u"Effects");
  return true;
}();

// Asks for the resource's GPU set-up at start-up: at once where render work
// may run now and the device exists, else once it can.
const bool RegistryRenderResourceRequested = [] {
  // Going through the getter builds the resource if nothing has asked for it yet, so the request
  // gets a constructed object whatever the initialization order between files.
  EnqueueGpuResourceInit(&GetRegistryRenderResource());
  return true;
}();
}  // namespace

RegistryRenderResource& GetRegistryRenderResource() {
  // Built once even when several threads make the first call together, and destroyed at exit,
  // where its destructor calls ReleaseResource.
  static RegistryRenderResource Resource;
  return Resource;
}

void RegistryRenderResource::CopyFrom(const HostSettingsReport& Report) {
  // The bound equals the length of Values, so the two must change together. No lock is taken, so a
  // caller must keep readers away during the copy.
  for (int32_t i = 0; i < 3; ++i) Values[i] = Report.Values[i];
  Source = Report.Resource;
}

void RegistryRenderResource::Release() {
  // Leaves GpuInitializations as it is, and the object can be filled again by CopyFrom. This is
  // separate from the ReleaseResource call of the destructor.
  for (int32_t& Value : Values) Value = 0;
  Source = SharedResourceHandle();
}
