/*
 * Connects a particle buffer to a shader program, either as read views for input or as writable
 * views for output, and passes the float stride along. ClearShaderOutputs undoes the output side,
 * so it belongs after the work that writes through those bindings.
 */
#include "effects/render/particle_buffer_binding.h"

#include "effects/render/fallback_gpu_resources.h"
#include "effects/runtime/particle_data.h"
#include "host/render/render_commands.h"

void SetShaderBuffers(const ParticleDataBuffer& Buffer, const ParticleBufferShaderParameters& Parameters,
                      GpuCommandList& Commands, const ShaderObject* Program, bool AsInput) {
  if (AsInput) {
    // A buffer with no GPU capacity binds the fallback of the matching format, so the program's
    // inputs still receive a view.
    const bool HasGpu = Buffer.GpuCapacity > 0;
    GpuCommandList::BindShaderResourceView(Parameters.InputFloat, Commands, Program,
                                           HasGpu ? Buffer.GpuFloatData.ReadView
                                                  : GetFallbackGpuBuffer(FallbackFloatFormat));
    GpuCommandList::BindShaderResourceView(Parameters.InputInt, Commands, Program,
                                           HasGpu ? Buffer.GpuIntData.ReadView
                                                  : GetFallbackGpuBuffer(FallbackIntFormat));
    // The stride is passed in 4-byte units: 256 bytes become 64.
    const uint32_t StrideUnits = Buffer.FloatStride / 4;
    GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.InputFloatStride, &StrideUnits, 0);
    return;
  }
  // Outputs have no fallback, so the write views must exist before this path is taken.
  GpuCommandList::BindShaderBuffer(Parameters.OutputFloat, Commands, Program, SharedResourceHandle(),
                                   Buffer.GpuFloatData.WriteView);
  GpuCommandList::BindShaderBuffer(Parameters.OutputInt, Commands, Program, SharedResourceHandle(),
                                   Buffer.GpuIntData.WriteView);
  const uint32_t StrideUnits = Buffer.FloatStride / 4;
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.OutputFloatStride, &StrideUnits, 0);
  // The id table is optional and is bound only when the program's parameter has resources for it.
  if (Parameters.OutputIdToIndex.Write.NumResources != 0) {
    GpuCommandList::BindShaderBuffer(Parameters.OutputIdToIndex, Commands, Program, SharedResourceHandle(),
                                     Buffer.GpuIdToIndex.WriteView);
  }
}

void ClearShaderOutputs(const ParticleBufferShaderParameters& Parameters, GpuCommandList& Commands,
                        const ShaderObject* Program) {
  GpuCommandList::UnbindShaderWritableBuffer(Parameters.OutputFloat, Commands, Program);
  GpuCommandList::UnbindShaderWritableBuffer(Parameters.OutputInt, Commands, Program);
  // Unbound without the resource check that guards its binding.
  GpuCommandList::UnbindShaderWritableBuffer(Parameters.OutputIdToIndex, Commands, Program);
}
