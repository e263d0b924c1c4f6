// What the spatial query module declares before main: the phase-5 callback
// that registers the GPU parameter layout, the twenty function names
// (narrow texts, found or added) and the module registration.
#include "effects/providers/spatial_query/spatial_query_declarations.h"

#include "effects/providers/spatial_query/spatial_query_functions.h"
#include "effects/providers/spatial_query/spatial_query_gpu.h"
#include "host/startup/modules.h"

namespace {

uint8_t SpatialQueryModuleRegistrant = 0;
uint8_t SpatialQueryLayoutToken = 0;

void RegisterSpatialQueryLayout() { StaticTypeLayout::Register(GetSpatialQueryGpuParametersLayout()); }

[[maybe_unused]] const bool SpatialQueryLayoutDeclared = [] {
  RegisterPhaseCallback(&SpatialQueryLayoutToken, 5, &RegisterSpatialQueryLayout);
  return true;
}();

[[maybe_unused]] const bool SpatialQueryNamesDeclared = [] {
  for (int32_t k = 0; k < SpatialQueryFunctionCount; ++k)
    InternedName::InitFromNarrowText(SpatialQueryFunctionNames[k], SpatialQueryFunctionTexts[k], NameMode::FindOrAdd);
  return true;
}();

const int32_t SpatialQueryModuleRegistration =
    RegisterModule(&SpatialQueryModuleRegistrant, SpatialQueryModuleName, &DefaultModuleFactory);

}  // namespace

bool IsSpatialQueryModuleRegistered() { return SpatialQueryModuleRegistration >= 0; }

int32_t GetSpatialQueryLayoutPhase() { return GetModuleRegistry().FindPhaseCallbackPhase(&SpatialQueryLayoutToken); }
