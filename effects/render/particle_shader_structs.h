#pragma once
// The five parameter blocks the particle renderers fill for their draws and
// dispatches (ParticleShaderParametersA to E, 160, 160, 64, 224 and 64
// bytes). Each is declared before main from one table of its members: a
// chain of member appenders, generated from the table, starts at the last
// member and hands on to the one before it; the array it fills is reversed
// into ascending offsets and given to GpuParameterStructType::Construct.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/render/render_programs.h"

// One row of a member table.
struct ParticleStructMemberRow {
  const char16_t* Name;
  const char16_t* TypeText;  // resources only; null: the shared empty text
  uint32_t Offset;
  uint8_t TypeCode;          // 2, 3: 32-bit integers; 4: float; 6: resource
  uint8_t Components;
  uint8_t Flag;
};

// A member appender: appends one record and returns the appender of the
// member before it; the last one of a chain appends nothing and returns an
// empty appender.
struct GpuParameterStructMemberAppender {
  GpuParameterStructMemberAppender (*Function)(const void* Ignored,
                                               DynArray<GpuParameterStructMember>& Members) = nullptr;
};

struct ParticleStructDescription {
  const char16_t* Name;
  const char16_t* ShaderName;  // the third text: the block's name in program text
  uint32_t Size;
  const ParticleStructMemberRow* Rows;
  int32_t RowCount;
  GpuParameterStructMemberAppender First;  // the appender of the last member
};

inline constexpr int32_t ParticleShaderStructCount = 5;
// In declaration order, A to E.
extern const ParticleStructDescription ParticleShaderStructs[ParticleShaderStructCount];

// The declared types (built before main, destroyed at exit).
GpuParameterStructType& GetParticleShaderParameters(int32_t Index);

// The appender of the ribbon parameters' member at byte offset 32 (a float
// vector of four): it hands on to the members at 16 and 0, then to the
// chain's end. A struct type of another module begins its chain with it.
GpuParameterStructMemberAppender AppendEffectStructMember32(const void* Ignored,
                                                            DynArray<GpuParameterStructMember>& Members);

// Runs a chain into Members (appending) and returns the number of calls
// that appended.
int32_t RunMemberAppenderChain(GpuParameterStructMemberAppender First, DynArray<GpuParameterStructMember>& Members);
// Reverses Members in place (an odd middle element stays).
void ReverseStructMembers(DynArray<GpuParameterStructMember>& Members);
// The declaration of one struct into Storage: the chain, the reversal, the
// host's construction, the array released, the destructor at exit.
void DeclareGpuParameterStruct(const ParticleStructDescription& Description, GpuParameterStructType* Storage);
