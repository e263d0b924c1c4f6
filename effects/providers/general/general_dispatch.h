#pragma once
// The per-dispatch set entries of the camera, view query, collision query
// and curl noise parameters (the grids', the attribute reader's, the
// curves' and the skeletal mesh's live with their providers). Set entries never fail:
// missing data binds the host's default texture, the fallbacks or zeros.
#include <cstdint>

#include "effects/providers/general/general_providers.h"
#include "effects/providers/general/gpu_parameters.h"
#include "effects/runtime/provider_dispatch_context.h"

// The host's current pass parameter buffer, filled by the host; released
// at exit.
extern SharedResourceHandle GlobalPassParameterBuffer;
// The divisor of the collision query's inverse field value
// (FieldValueAInverse = FieldValueInverseScale / FieldValueA).
inline constexpr float FieldValueInverseScale = 1.0f;

// Camera and view query: the pass parameter buffer, on the program bound on
// the list.
void SetCameraGpuParameters(const ShaderBufferParameter& PassParameterBuffer, GpuCommandList& Commands);
// The pass buffer, then (with field data and a dispatcher) the four field
// textures and samplers, the two vector sets and the three values.
void SetCollisionQueryGpuParameters(const CollisionQueryGpuParameters& Parameters, GpuCommandList& Commands,
                                    const ProviderDispatchContext& Context);
void SetCurlNoiseGpuParameters(const CurlNoiseGpuParameters& Parameters, GpuCommandList& Commands,
                               const ProviderDispatchContext& Context);
// The parameter objects of these providers.
using CameraGpuParameterObject = ProviderGpuParameterObject<CameraGpuParameters, &GetCameraGpuParametersLayout>;
using ViewQueryGpuParameterObject = ProviderGpuParameterObject<ViewQueryGpuParameters, &GetViewQueryGpuParametersLayout>;
using CollisionQueryGpuParameterObject =
    ProviderGpuParameterObject<CollisionQueryGpuParameters, &GetCollisionQueryGpuParametersLayout>;
using CurlNoiseGpuParameterObject = ProviderGpuParameterObject<CurlNoiseGpuParameters, &GetCurlNoiseGpuParametersLayout>;

// The sampler of the collision query's field textures (linear, wrapping).
const SharedResourceHandle& GetFieldSamplerState();
