#pragma once
// The effects runtime module: made by its registered factory when the host
// loads it. Start-up fills the VM type registry and the well-known
// attributes, then starts the neighbouring services in a fixed order;
// shut-down undoes what the registry does not keep (the type registry and
// the attributes live until the process ends).
#include <cstdint>

#include "core/containers/delegates.h"
#include "host/startup/modules.h"
#include "host/text/names.h"

// The particle shader module that takes the provider lookup, the further
// module loaded at the end of start-up, and the interface name of the GPU
// simulation.
inline constexpr const char16_t* ParticleShaderModuleName = u"EffectShaders";
inline constexpr const char16_t* EffectsFurtherModuleName = u"EffectsExtras";
extern InternedName GpuSimulationInterfaceName;

class EffectsRuntimeModule final : public ModuleInterface {
 public:
  void Startup() override { StartUp(); }
  void Shutdown() override { ShutDown(); }
  void StartUp();
  void ShutDown();

  // The callable registered with the interface registry under the GPU
  // simulation interface name: whether GPU simulation may run for a
  // platform code.
  BoundFunction<bool(uint32_t PlatformCode)> GpuSimulationCallable;
};

// The registered factory: a new module object (null when it cannot be made).
ModuleInterface* CreateEffectsRuntimeModule(void* Registrant);

// When set, every start-up and shut-down step reports its name here first
// (tests read the order).
extern void (*EffectsModuleStepObserver)(const char16_t* Step);
