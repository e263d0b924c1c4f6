/*
 * Creates zeroed shader instances by total size and member bytes, and supplies a platform filter
 * and a thread-group define as callbacks.
 */
#include "effects/render/gpu_program_entries.h"

#include "host/render/render_programs.h"
#include "host/render/platform_features.h"

ShaderObject* SharedCreateInstance10() { return CreateDefaultProgramInstance(304, 3 * 8); }
ShaderObject* SharedCreateInstance16() { return CreateDefaultProgramInstance(296, 2 * 8); }
// Members take 26 bytes from byte 280, ending at 306; pointer alignment rounds the size up to 312.
// The sizes 304 (second form), 328 and 336 arise the same way.
ShaderObject* SharedCreateInstance17() { return CreateDefaultProgramInstance(312, 3 * 8 + 2); }
ShaderObject* CreateProgramInstance304() { return CreateDefaultProgramInstance(304, 2 * 8 + 2); }
ShaderObject* CreateProgramInstance328() { return CreateDefaultProgramInstance(328, 5 * 8 + 2); }
ShaderObject* CreateProgramInstance336() { return CreateDefaultProgramInstance(336, 6 * 8 + 4); }

bool SharedCompileFilter8(const ProgramPermutation& Permutation) {
  return IsPlatformFeatureSupported(uint32_t(Permutation.PlatformCode));
}

void SetDefinitionTo64(const ProgramPermutation&, CompilationEnvironment& Environment) {
  Environment.SetDefineInt(ThreadGroupDefinitionName, 64);
}
