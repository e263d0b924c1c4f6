// Settings of the effects runtime's data layer, bound before main.
#include "effects/runtime/particle_data.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"

// Holds tuning values for particle buffers and binds each to a named setting. The variables have
// constant initialisers, so they carry their defaults before the holders below are constructed.
// The registry is given their addresses, so they must outlive the bindings, and readers can use
// the plain variables.
int32_t DataBufferSettingA = 2;
int32_t DataBufferSettingB = 4096;
float GpuBufferSlackFactor = 0.0f;

namespace {
SettingHolder<int32_t> DataBufferSettingABinding(GetSettingsRegistry().BindInt32Variable(
    u"fx.DataBufferShrinkFactor", &DataBufferSettingA,
    u"A particle buffer block shrinks once its capacity exceeds this many times its need", 0));
SettingHolder<int32_t> DataBufferSettingBBinding(GetSettingsRegistry().BindInt32Variable(
    u"fx.DataBufferShrinkMinimum", &DataBufferSettingB,
    u"The smallest need, in bytes, that the particle buffer shrink test compares with", 0));
SettingHolder<float> GpuBufferSlackFactorBinding(GetSettingsRegistry().BindFloatVariable(
    u"fx.GpuBufferSlackFactor", &GpuBufferSlackFactor,
    u"Room factor of the GPU copies of particle buffers; above 1 they also shrink when far above need", 0));
}  // namespace
