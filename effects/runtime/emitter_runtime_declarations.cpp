// Settings of the emitter runtime, bound before main.
#include "effects/runtime/emitter_runtime.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"

// Gives the runtime's tuning values static storage and defaults, and registers seven of them with
// the settings registry by name and address. The globals have constant initialisers, so their
// defaults are in place before the holders below run their registrations during dynamic
// initialisation. The default here is 1,048,576.
int32_t MaxCpuEmitterAllocation = 1 << 20;
int32_t MaxGpuSpawnPerTick = 1 << 20;
// The default of zero selects the platform's budget, so a positive value is needed to override it.
int32_t EmitterInstanceBudget = 0;
int32_t DumpParticleData = 0;
int32_t AllocationDiagnostics = 0;
int32_t StatsWindowFrames = 30;
int32_t UseRendererComponentCount = 1;
// The cast makes the shift 64-bit; the result is 268,435,456. Unlike the values above, this one
// gets no setting name here.
uint64_t PlatformInstanceBudget = uint64_t(1) << 28;

namespace {
// The registry receives the variable's address, so the variable must have static storage, and its
// type must match the int32 binding call.
SettingHolder<int32_t> MaxCpuEmitterAllocationBinding(GetSettingsRegistry().BindInt32Variable(
    u"fx.MaxCpuEmitterAllocation", &MaxCpuEmitterAllocation,
    u"A processor emitter whose allocation would pass this many particles spawns nothing that tick", 0));
SettingHolder<int32_t> MaxGpuSpawnPerTickBinding(GetSettingsRegistry().BindInt32Variable(
    u"fx.MaxGpuSpawnPerTick", &MaxGpuSpawnPerTick, u"The most particles a GPU emitter spawns in one tick", 0));
SettingHolder<int32_t> EmitterInstanceBudgetBinding(GetSettingsRegistry().BindInt32Variable(
    u"fx.EmitterInstanceBudget", &EmitterInstanceBudget,
    u"Bytes of particle data one emitter may use; 0 or less uses the platform's budget", 0));
SettingHolder<int32_t> DumpParticleDataBinding(GetSettingsRegistry().BindInt32Variable(
    u"fx.DumpEmitterParticleData", &DumpParticleData,
    u"Non-zero formats the particles each emitter script run touched", 0));
SettingHolder<int32_t> AllocationDiagnosticsBinding(GetSettingsRegistry().BindInt32Variable(
    u"fx.AllocationDiagnostics", &AllocationDiagnostics, u"Non-zero enables the emitters' allocation diagnostics",
    0));
SettingHolder<int32_t> StatsWindowFramesBinding(GetSettingsRegistry().BindInt32Variable(
    u"fx.StatsWindowFrames", &StatsWindowFrames, u"Frames in one window of the emitter statistics", 4));
SettingHolder<int32_t> UseRendererComponentCountBinding(GetSettingsRegistry().BindInt32Variable(
    u"fx.UseRendererComponentCount", &UseRendererComponentCount,
    u"Non-zero sizes a processor emitter's budget by the components its renderers read", 0));
}  // namespace
