#pragma once
// A simulation program as the shader compiler leaves it, for tests: the
// script program type built from a parameter map for the stand-in platform,
// inside a program entry that the test holds (never handed to the render
// side for destruction).
#include "effects/render/particle_program_passes.h"
#include "effects/render/particle_programs.h"
#include "effects/runtime/shared_shader_entry.h"
#include "host/render/platform_features.h"
#include "host/render/render_programs.h"

struct CompiledScriptProgram {
  SharedShaderEntry Entry;
  explicit CompiledScriptProgram(const ShaderParameterMap& Map) {
    const GpuProgramType* Type = &GetParticleProgramType(ParticleProgram::Script);
    SetCompiledParameters(Type, Map);
    SetCompiledScriptInputs(Type, u"test program", nullptr);
    Entry.Content = new SharedScriptProgramContent(uint8_t(PlatformCodeStandIn));
    Entry.Content->Programs.CompileType(*Type);
    Entry.ReferenceCount = 1;  // the test's own reference
  }
  ScriptComputeProgram* Program() {
    ProgramRef Found;
    return FindPassShader(&Entry, Found).Program;
  }
};
