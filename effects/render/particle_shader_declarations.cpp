// The start-up declarations of the particle shader module, run before main
// in one fixed order: program types A, Script, B, C; three settings; the
// phase-5 layout registrations; the entry lock; the module; the five
// parameter structs; program types D, E, F, then G; the companion module.
#include <memory>
#include <vector>

#include "effects/render/particle_program_layouts.h"
#include "effects/render/particle_programs.h"
#include "effects/render/particle_program_passes.h"
#include "effects/render/particle_shader_module.h"
#include "effects/render/particle_shader_structs.h"
#include "effects/render/particle_vertex_inputs.h"
#include "effects/runtime/frozen_array.h"
#include "host/render/type_layout.h"
#include "host/startup/modules.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"

void DeclareParticleShaderStructs();

// SharedProgramEntryLock is the runtime's (effects/runtime/shared_shader_entry.h).

int32_t ParticleShaderSettingA = 0;
int32_t ParticleShaderSettingB = 1;
int32_t ParticleShaderSettingC = 0;

namespace {

uint8_t ShaderModuleRegistrant = 0;
uint8_t CompanionModuleRegistrant = 0;
const uint8_t LayoutTokens[4] = {};

struct ParticleShaderDeclarations {
  ParticleShaderDeclarations() {
    // 1.
    DeclareParticleProgramTypes(1);
    // 2. Read by no code of the module: the host and tools read them.
    SettingsRegistry& Settings = GetSettingsRegistry();
    Registrations.push_back(std::make_unique<SettingRegistration>(Settings.BindInt32Variable(
        u"fx.Shaders.ProgramDebugInfo", &ParticleShaderSettingA, u"Not 0: particle programs keep debug info", 0)));
    Registrations.push_back(std::make_unique<SettingRegistration>(Settings.BindInt32Variable(
        u"fx.Shaders.Optimize", &ParticleShaderSettingB, u"0: particle programs are compiled unoptimised", 0)));
    Registrations.push_back(std::make_unique<SettingRegistration>(Settings.BindInt32Variable(
        u"fx.Shaders.KeepSources", &ParticleShaderSettingC, u"Not 0: particle program sources are kept", 0)));
    // 3.
    RegisterPhaseCallback(&LayoutTokens[0], 5, [] { StaticTypeLayout::Register(GetProviderParameterRecordLayout()); });
    RegisterPhaseCallback(&LayoutTokens[1], 5, [] { StaticTypeLayout::Register(GetSharedEntryContentLayout()); });
    RegisterPhaseCallback(&LayoutTokens[2], 5, [] { StaticTypeLayout::Register(GetSharedShaderEntryKeyLayout()); });
    RegisterPhaseCallback(&LayoutTokens[3], 5, [] { StaticTypeLayout::Register(GetContentFlagByteLayout()); });
    // 4. SharedProgramEntryLock is constant-initialised.
    // 5.
    RegisterModule(&ShaderModuleRegistrant, u"EffectShaders", &CreateParticleShaderModule);
    // 6.
    DeclareParticleShaderStructs();
    // 7 to 10.
    DeclareParticleProgramTypes(7);
    DeclareParticleVertexInputs(8);
    DeclareParticleProgramTypes(9);
    DeclareParticleVertexInputs(10);
    // 11.
    DeclareParticleGpuResources();
    // 12.
    RegisterModule(&CompanionModuleRegistrant, ParticleShaderCompanionModuleName, &CreateBaseModule);
  }
  std::vector<std::unique_ptr<SettingRegistration>> Registrations;
};
ParticleShaderDeclarations Declarations;

}  // namespace

void LinkParticleShaderDeclarations() {}
