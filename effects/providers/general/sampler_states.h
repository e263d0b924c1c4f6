#pragma once
// The general providers' seven static sampler states, one per (filter,
// address U, V, W): (1,1,0,0), (1,0,1,0), (1,1,1,0), (1,0,0,1), (1,1,0,1),
// (1,0,1,1), (0,1,1,1). Each is a GPU resource made with the module and
// created on the device when the host initialises GPU resources; it lives
// until the module's globals are destroyed.
#include <cstdint>

#include "host/render/render_device.h"
#include "host/tasks/shared_resource.h"

inline constexpr int32_t GeneralSamplerStateCount = 7;
inline constexpr float GeneralSamplerMaxLevel = 1000.0f;

// The descriptor of state Index (0 .. 6).
SamplerStateDescriptor GetGeneralSamplerStateDescriptor(int32_t Index);
// The device's state Index (empty until GPU resources are initialised, or
// for an index outside 0 .. 6).
const SharedResourceHandle& GetGeneralSamplerState(int32_t Index);
