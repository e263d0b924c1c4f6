#pragma once
// The render side of the GPU simulation dispatcher that the effects runtime
// cannot reach itself: the programs of the count pass, and the creation of
// a dispatcher with them installed.
#include <cstdint>

class GpuCommandList;
class GpuSimulationDispatcher;

// The frame's count pass: uploads the draw-argument keys and the released
// count slots in one buffer, then fills the requested draw-argument
// entries and resets the released slots, in one program where the device
// combines them (GpuCombinedCountPass), else in two. Nothing when program D
// (or E) is missing from the feature level's program map.
void RecordGpuCountPass(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands);

// A dispatcher for the feature level and platform with the render side
// installed.
GpuSimulationDispatcher* CreateGpuSimulationDispatcher(int32_t FeatureLevel, int32_t PlatformCode);
