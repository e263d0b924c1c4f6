/*
 * Keeps one started module and a replaceable callback that finds provider classes by name. Startup
 * publishes the module in a shared pointer and maps its shader directory; the free lookup function
 * reads pointer and callback afresh at each call. Shutdown or destruction withdraws the pointer,
 * after which lookups give null.
 */
#include "effects/render/particle_shader_module.h"

#include <new>

#include "host/io/paths.h"
#include "host/render/render_programs.h"

ParticleShaderModule* ParticleShaderModuleInstance = nullptr;

ModuleInterface* CreateParticleShaderModule(void*) { return new (std::nothrow) ParticleShaderModule(); }

ParticleShaderModule::~ParticleShaderModule() {
  ProviderLookupHandler.Unbind();
  UnusedHook.Unbind();
  // Clears the pointer only if it is this object's own, so destroying an idle module leaves a
  // started one reachable.
  if (ParticleShaderModuleInstance == this) ParticleShaderModuleInstance = nullptr;
}

void ParticleShaderModule::Startup() {
  ParticleShaderModuleInstance = this;
  String BaseDir;
  {
    const HostPluginRef Plugin = GetPluginManager().FindPlugin(ParticleShaderPluginName);
    if (Plugin) BaseDir = Plugin->GetBaseDir();
  }
  // If the plugin was not found, BaseDir is still empty here and the mapping goes ahead
  // regardless.
  ShaderDirectory = Path::Combine(BaseDir.GetText(), ParticleShaderSubPath);
  MapShaderDirectory(ParticleShaderVirtualPath, ShaderDirectory);
}

void ParticleShaderModule::Shutdown() {
  if (ParticleShaderModuleInstance == this) ParticleShaderModuleInstance = nullptr;
}

uint64_t ParticleShaderModule::SetProviderLookupHandler(const ProviderLookup& Lookup) {
  if (Lookup.IsBound())
    ProviderLookupHandler = Lookup;
  else
    ProviderLookupHandler.Unbind();
  return ProviderLookupHandler.IsBound() ? ProviderLookupHandler.GetHandle() : 0;
}

void ParticleShaderModule::ResetProviderLookupHandler() { ProviderLookupHandler.Unbind(); }

void* LookupProviderClassThroughShaderModule(const char16_t* ClassName) {
  ParticleShaderModule* Module = ParticleShaderModuleInstance;
  if (!Module || !Module->ProviderLookupHandler.IsBound()) return nullptr;
  return Module->ProviderLookupHandler.Execute(ClassName);
}
