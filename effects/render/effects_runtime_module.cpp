#include "effects/render/effects_runtime_module.h"

#include <new>

#include "effects/render/effect_renderer_settings.h"
#include "effects/render/gpu_stage_machinery.h"
#include "effects/render/particle_shader_module.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/registry_settings.h"
#include "effects/runtime/renderer_settings.h"
#include "effects/runtime/scene_effect_registry.h"
#include "effects/runtime/variable_triple.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/render/platform_features.h"
#include "host/startup/host_steps.h"
#include "host/text/log_line.h"

void (*EffectsModuleStepObserver)(const char16_t* Step) = nullptr;

namespace {

void Step(const char16_t* Name) {
  if (EffectsModuleStepObserver) EffectsModuleStepObserver(Name);
}

void* LookupProviderClass(const char16_t* ClassName) { return FindRegisteredProviderClass(ClassName); }

bool GpuSimulationAllowed(uint32_t PlatformCode) { return IsPlatformFeatureEnabled(PlatformCode); }

// The shader module, loaded as a module this one cannot work without (a
// missing one is a fatal error of the registry). It lives in this library,
// so every program that holds this module holds it too.
ProviderLookupModule* LoadShaderModule() {
  LinkParticleShaderDeclarations();
  return dynamic_cast<ProviderLookupModule*>(GetModuleRegistry().LoadChecked(ParticleShaderModuleName));
}

}  // namespace

ModuleInterface* CreateEffectsRuntimeModule(void*) {
  auto* Module = new (std::nothrow) EffectsRuntimeModule();
  return Module;
}

void EffectsRuntimeModule::StartUp() {
  Step(u"InitializeInterpreter");
  GetHostSteps().Step(u"InitializeBytecodeInterpreter");
  Step(u"InitVmTypeCache");
  InitVmTypeCache();
  Step(u"RegisterSettingsListenerAndEventHandlers");
  RegisterEffectsSettingsListener();
  RegisterSceneEffectRegistryHandlers();
  RegisterRegistryRenderResourceCallback();
  Step(u"BuildWellKnownAttributes");
  BuildWellKnownAttributes();
  Step(u"BuildStaticAttributeVariableMaps");
  BuildStaticAttributeVariableMaps();
  // The light settings first, then the two settings classes the scene
  // registry code completes (cards, then ribbons); the mesh settings last.
  Step(u"ApplyLightRendererDefaults");
  RendererSettingsD::ApplyDefaultsToClassAndPending();
  Step(u"ApplyCardRendererDefaults");
  EffectRendererSettingsC::BindPendingDefaults();
  Step(u"ApplyRibbonRendererDefaults");
  EffectRendererSettingsB::BindPendingDefaults();
  Step(u"ApplyMeshRendererDefaults");
  RendererSettingsA::ApplyDefaultsToClassAndPending();
  Step(u"LoadShaderModule");
  if (ProviderLookupModule* Shaders = LoadShaderModule()) {
    Shaders->SetProviderLookupHandler(ProviderLookupModule::ProviderLookup::CreateFunction(&LookupProviderClass));
  }
  Step(u"RegisterGpuSimulationInterface");
  GpuSimulationCallable = BoundFunction<bool(uint32_t)>::CreateFunction(&GpuSimulationAllowed);
  GetFeatureRegistry().Register(GpuSimulationInterfaceName, &GpuSimulationCallable);
  // Dispatchers made from now on (one per new scene) get the stage machinery.
  GpuSimulationDispatcher::InstallRenderSide = &InstallGpuRenderSide;
  Step(u"LoadFurtherModule");
  // Its absence is no fault: a module the program does not hold is skipped
  // without the registry's warning, as a null result would be ignored.
  if (GetModuleRegistry().IsAvailable(EffectsFurtherModuleName)) GetModuleRegistry().Load(EffectsFurtherModuleName);
}

void EffectsRuntimeModule::ShutDown() {
  Step(u"UnregisterEffectEventHandlers");
  UnregisterSceneEffectRegistryHandlers();
  Step(u"ResetShaderModuleLookup");
  if (ProviderLookupModule* Shaders = LoadShaderModule()) Shaders->ResetProviderLookupHandler();
  Step(u"UnregisterGpuSimulationInterface");
  GetFeatureRegistry().Unregister(GpuSimulationInterfaceName, &GpuSimulationCallable);
  GpuSimulationDispatcher::InstallRenderSide = nullptr;
  Step(u"ReleaseEffectsSettingsSnapshot");
  ReleaseEffectsSettingsSnapshot();
  // Data buffers parked by effect worlds that went are otherwise freed by a
  // later scene frame end, and none follows this.
  DrainParkedDataBuffers();
}
