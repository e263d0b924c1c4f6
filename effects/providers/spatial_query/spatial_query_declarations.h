#pragma once
// The spatial query module's start-up declarations.
#include <cstdint>

// The module's 12-character name.
inline constexpr const char16_t* SpatialQueryModuleName = u"SpatialQuery";

// Whether the module registration ran before main.
bool IsSpatialQueryModuleRegistered();
// The start-up phase of the layout registration (5), -1 when absent.
int32_t GetSpatialQueryLayoutPhase();
