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

// The particle buffers and the count table a simulation program binds: the
// input floats at resource 1, the output floats at 2, the count table at 3
// and the two count slots at offsets 0 and 16 of buffer 1.
inline void AddParticleBufferParameters(ShaderParameterMap& Map) {
  Map.AddResource(u"InputData", 1, 1);
  Map.AddResource(u"RWOutputData", 2, 1);
  Map.AddResource(u"RWInstanceCounts", 3, 1);
  Map.AddValue(u"InstanceCountOffset", 1, 0, 4);
  Map.AddValue(u"ReleasedIdCountOffset", 1, 16, 4);
}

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
