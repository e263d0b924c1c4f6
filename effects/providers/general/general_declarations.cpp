// What the general providers declare before main.
#include "effects/providers/general/gpu_parameters.h"
#include "host/startup/modules.h"

namespace {

// One token per phase-5 entry: each builds and registers one class layout.
uint8_t GpuParametersLayoutTokens[GeneralGpuParametersLayoutCount] = {};

template <int32_t K>
void RegisterGpuParametersLayout() {
  StaticTypeLayout::Register(GeneralGpuParametersLayoutGetters[K]());
}

[[maybe_unused]] const bool GpuParametersLayoutsDeclared = [] {
  using Callback = void (*)();
  constexpr Callback Callbacks[GeneralGpuParametersLayoutCount] = {
      &RegisterGpuParametersLayout<0>, &RegisterGpuParametersLayout<1>, &RegisterGpuParametersLayout<2>,
      &RegisterGpuParametersLayout<3>, &RegisterGpuParametersLayout<4>, &RegisterGpuParametersLayout<5>,
      &RegisterGpuParametersLayout<6>, &RegisterGpuParametersLayout<7>, &RegisterGpuParametersLayout<8>};
  for (int32_t k = 0; k < GeneralGpuParametersLayoutCount; ++k)
    RegisterPhaseCallback(&GpuParametersLayoutTokens[k], 5, Callbacks[k]);
  return true;
}();

}  // namespace
