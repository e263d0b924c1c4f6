#pragma once
// A particle data buffer bound to a program: as the input of a simulation
// stage (its read views and float stride) or as its output (its write
// views, the stride and the id table), and the outputs unbound again. The
// GPU simulation's emitter dispatch and the providers bind through these.
#include <cstdint>

#include "host/render/render_programs.h"

class GpuCommandList;
class ParticleDataBuffer;

struct ParticleBufferShaderParameters {
  ShaderResourceParameter InputFloat;
  ShaderResourceParameter InputInt;
  ShaderParameter InputFloatStride;
  ShaderReadWriteParameter OutputFloat;
  ShaderReadWriteParameter OutputInt;
  ShaderParameter OutputFloatStride;
  ShaderReadWriteParameter OutputIdToIndex;
};

// Format codes of the placeholders bound for a buffer without GPU capacity.
inline constexpr int32_t FallbackFloatFormat = 48;
inline constexpr int32_t FallbackIntFormat = 28;

// As input: the buffer's read views (the fallbacks of formats 48 and 28
// without GPU capacity) and its float stride in 4-byte units; as output:
// its write views, the stride and the id table where the program has one.
void SetShaderBuffers(const ParticleDataBuffer& Buffer, const ParticleBufferShaderParameters& Parameters,
                      GpuCommandList& Commands, const ShaderObject* Program, bool AsInput);
// Unbinds the float, int and id outputs the program has.
void ClearShaderOutputs(const ParticleBufferShaderParameters& Parameters, GpuCommandList& Commands,
                        const ShaderObject* Program);
