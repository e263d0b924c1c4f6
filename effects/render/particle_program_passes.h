#pragma once
// What the passes record for the particle programs: the setters and
// unbinders of programs D to G (the count pass, the mesh secondary pass and
// the keyed pass call them around their dispatch), the lookups of the
// standalone programs A, B and C in the shared program map of a feature
// level with the routines that record one whole dispatch of each, and the
// text form of a program digest.
//
// A resource field is bound when its count is not 0, a value when its size
// is not 0, a read/write pair when either half's count is not 0.
#include <cstdint>

#include "core/containers/string.h"
#include "effects/render/particle_programs.h"
#include "effects/runtime/effect_script.h"
#include "effects/runtime/gpu_read_write_buffer.h"
#include "host/render/render_commands.h"

// ---- Setters of D, E, F, G --------------------------------------------------------

void SetProgramDInputs(const ParticleComputeProgramDInstance& Program, GpuCommandList& List,
                       const GpuShaderView* View, int32_t A, int32_t B);
void SetProgramDWritableViews(const ParticleComputeProgramDInstance& Program, GpuCommandList& List,
                              const GpuWritableView* View1, const GpuWritableView* View2);
void UnbindProgramD(const ParticleComputeProgramDInstance& Program, GpuCommandList& List);

void SetProgramEInputs(const ParticleComputeProgramEInstance& Program, GpuCommandList& List,
                       const GpuShaderView* View, int32_t A, int32_t B);
void SetProgramEWritableView(const ParticleComputeProgramEInstance& Program, GpuCommandList& List,
                             const GpuWritableView* View);
void UnbindProgramE(const ParticleComputeProgramEInstance& Program, GpuCommandList& List);

// V1 .. V7 of the secondary pass: V1 the first value's bytes, V2 the block
// (at most 64 bytes of it are set), V3 two 8-byte halves, V4 an int32, V5
// the extra view, V6 the output writable view.
struct ProgramFArguments {
  const void* V1 = nullptr;
  const void* V2 = nullptr;
  const uint8_t* V3 = nullptr;  // 16 bytes
  const int32_t* V4 = nullptr;
  const GpuShaderView* V5 = nullptr;
  const GpuWritableView* V6 = nullptr;
};
void SetProgramFInputs(const ParticleComputeProgramFInstance& Program, GpuCommandList& List, int32_t C,
                       const GpuShaderView* Resource, const ProgramFArguments& Arguments);
void UnbindProgramF(const ParticleComputeProgramFInstance& Program, GpuCommandList& List);

// The inputs record of the keyed pass.
struct ProgramGInputs {
  const GpuShaderView* FirstView = nullptr;
  int32_t Value = 0;
  const GpuShaderView* SecondView = nullptr;
  int32_t FirstInt = 0;
  int32_t SecondInt = 0;
  int32_t ThirdInt = 0;
  uint8_t Byte = 0;
  float Floats[6] = {};
};
void SetProgramGInputs(const ParticleComputeProgramGInstance& Program, GpuCommandList& List,
                       const ProgramGInputs& Inputs, int32_t A, int32_t V, const int32_t* P);
void SetProgramGWritableViews(const ParticleComputeProgramGInstance& Program, GpuCommandList& List,
                              const GpuWritableView* View1, const GpuWritableView* View2);
void UnbindProgramG(const ParticleComputeProgramGInstance& Program, GpuCommandList& List);

// ---- Standalone programs --------------------------------------------------------

// The instance of Program (permutation 0) in the shared map of the feature
// level's platform, or null (a feature level outside the table, or a
// program the platform did not build). A missing program skips its pass and
// logs one line per program for the process.
ShaderObject* FindStandaloneProgram(ParticleProgram Program, int32_t FeatureLevel);

// Each record routine makes the program's device object if needed (Resource:
// the program's entry in its map's resource table) and sets the program
// through it before its inputs.
//
// Copies the old entries of a grown id table: N entries, from First on.
void RecordProgramAPass(const ParticleComputeProgramAInstance& Program, GpuCommandList& List,
                        GpuProgramResource& Resource, int32_t N,
                        const GpuReadWriteBuffer& Buffer, int32_t First, const GpuShaderView* View);
bool FindAndRecordProgramA(GpuCommandList& List, int32_t FeatureLevel, int32_t N, const GpuReadWriteBuffer& Buffer,
                           int32_t First, const GpuShaderView* View);
// The id-table compaction: Count / 64 groups on platforms 2 and 4, else
// Count / 128.
void RecordProgramBPass(const ParticleComputeProgramBInstance& Program, GpuCommandList& List,
                        GpuProgramResource& Resource, int32_t PlatformCode,
                        int32_t Count, const GpuShaderView* View, const GpuReadWriteBuffer& Buffer1,
                        const GpuReadWriteBuffer& Buffer2, uint32_t Value);
bool FindAndRecordProgramB(GpuCommandList& List, int32_t FeatureLevel, int32_t Count, const GpuShaderView* View,
                           const GpuReadWriteBuffer& Buffer1, const GpuReadWriteBuffer& Buffer2, uint32_t Value);
// Fills every 32-bit element of Buffer with Value.
void RecordProgramCPass(const ParticleComputeProgramCInstance& Program, GpuCommandList& List,
                        GpuProgramResource& Resource,
                        const GpuReadWriteBuffer& Buffer, uint32_t Value);
bool FindAndRecordProgramC(GpuCommandList& List, int32_t FeatureLevel, const GpuReadWriteBuffer& Buffer,
                           uint32_t Value);

// A program with the entry that holds it.
struct ProgramRef {
  ScriptComputeProgram* Program = nullptr;
  SharedShaderEntry* Entry = nullptr;
};
// The script program of the holder's current entry; {null, null} when the
// holder has no current entry.
ProgramRef& FindPassShader(const ScriptGpuProgramHolder& Holder, ProgramRef& Out);
// The script program of Entry's content; {null, Entry} when it has none,
// {null, null} without an entry.
ProgramRef& FindPassShader(SharedShaderEntry* Entry, ProgramRef& Out);

// The script program of a shader map (permutation 0), or null.
ScriptComputeProgram* FindScriptProgram(const ShaderMap& Map);

// 40 upper-case hexadecimal digits, two per byte, high nibble first.
String& DigestToText(const uint8_t (&Digest)[20], String& Out);
