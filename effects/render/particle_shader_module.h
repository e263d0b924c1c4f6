#pragma once
// The particle shader module: started by the effects runtime module (its
// start-up loads this module and hands it the way to find function provider
// classes by name, its shut-down takes the lookup back). Script programs
// resolve their providers through it when they are built or loaded.
#include <cstdint>

#include "core/containers/delegates.h"
#include "host/startup/modules.h"

class ParticleShaderModule final : public ProviderLookupModule {
 public:
  ~ParticleShaderModule() override;
  // Makes this the started module and maps the module's shader directory
  // (the plugin's base directory joined with the module's sub-path).
  void Startup() override;
  void Shutdown() override;

  // Keeps a clone of Lookup (an empty Lookup drops the held one) and returns
  // the handle of the one held (0 when none).
  uint64_t SetProviderLookupHandler(const ProviderLookup& Lookup) override;
  void ResetProviderLookupHandler() override;

  // Called by no code of the module; kept empty.
  BoundFunction<void()> UnusedHook;
  ProviderLookup ProviderLookupHandler;
  // The directory Startup mapped.
  String ShaderDirectory;
};

// The started module, or null outside Startup .. Shutdown.
extern ParticleShaderModule* ParticleShaderModuleInstance;
ModuleInterface* CreateParticleShaderModule(void* Registrant);

// The module's fixed texts.
inline constexpr char16_t ParticleShaderPluginName[] = u"Effects";  // 7 code units
inline constexpr char16_t ParticleShaderSubPath[] = u"Shaders/Particles";
inline constexpr char16_t ParticleShaderVirtualPath[] = u"/Plugin/EffectsGpu";  // 18 code units
// The second module of the file, made by the host's default module factory.
inline constexpr char16_t ParticleShaderCompanionModuleName[] = u"EffectShadersCompanion";  // 22

// The default object of the provider class named ClassName, through the
// started module's handler; null without a started module, without a
// handler, or when the class is unknown.
void* LookupProviderClassThroughShaderModule(const char16_t* ClassName);

// Does nothing; calling it keeps the module's start-up declarations (its
// registration among them) in every program that calls it.
void LinkParticleShaderDeclarations();
