#pragma once
// What the GPU simulation passes to a provider's GPU parameter object at each
// dispatch of a simulation stage: the set entry receives (parameters,
// command list, context) before the dispatch and the unset entry after it.
// The proxy hooks (prepare, before stage, after stage) receive the same
// structure; for the prepare hook it is filled up to Dispatcher and the
// stage fields keep their defaults.
//
// Shader of the commands: entries that bind by the program's own parameter
// map use GpuProgramRef::GetResource(Program) (null when the program has no
// shader); the others use the compute shader bound on the command list.
#include <cstdint>

#include "effects/runtime/gpu_read_write_buffer.h"

class ProviderRenderProxy;
class GpuSimulationDispatcher;
class GpuEmitterRecord;

struct ProviderDispatchContext {
  // The stage's compute program and its shader map.
  GpuProgramRef Program;
  // The provider's render proxy.
  ProviderRenderProxy* Proxy = nullptr;
  // The effect instance's id: the key of the proxies' InstanceRecordMaps.
  uint64_t InstanceId = 0;
  GpuSimulationDispatcher* Dispatcher = nullptr;
  const GpuEmitterRecord* EmitterRecord = nullptr;
  int32_t StageIndex = 0;
  // True when the stage lists this provider among its outputs.
  uint8_t IsOutputStage = 0;
  // True when the provider is the stage's iteration source.
  uint8_t IsIterationSource = 0;
};
