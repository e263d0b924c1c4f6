#include "effects/providers/general/general_dispatch.h"

#include "effects/providers/general/sampler_states.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "host/render/render_device.h"
#include "host/render/render_resource.h"

SharedResourceHandle GlobalPassParameterBuffer;

namespace {

const ShaderObject* BoundProgram(const GpuCommandList& Commands) {
  const GpuProgramResource* Current = Commands.GetCurrentProgram();
  return Current ? Current->Program : nullptr;
}

class FieldSamplerResource final : public GpuResource {
 public:
  FieldSamplerResource() { EnqueueGpuResourceInit(this); }
  ~FieldSamplerResource() override { ReleaseResource(); }
  void InitGpuSide() override {
    SamplerStateDescriptor Descriptor;
    Descriptor.Filter = 1;
    Descriptor.MaxLevel = GeneralSamplerMaxLevel;
    SharedResourceHandle Made = GpuDeviceInstance->CreateSamplerState(Descriptor);
    State.MoveAssign(Made);
  }
  void ReleaseGpuSide() override { State.Release(); }
  SharedResourceHandle State;
};
FieldSamplerResource FieldSamplerState;

void BindPassBuffer(const ShaderBufferParameter& Parameter, GpuCommandList& Commands, const ShaderObject* Program) {
  // A reference held for the call: the host may replace the global buffer.
  const SharedResourceHandle Held = GlobalPassParameterBuffer;
  GpuCommandList::BindShaderParameterBuffer(Parameter, Commands, Program, Held);
}

}  // namespace

const SharedResourceHandle& GetFieldSamplerState() { return FieldSamplerState.State; }

void SetCameraGpuParameters(const ShaderBufferParameter& PassParameterBuffer, GpuCommandList& Commands) {
  BindPassBuffer(PassParameterBuffer, Commands, BoundProgram(Commands));
}

void SetCollisionQueryGpuParameters(const CollisionQueryGpuParameters& Parameters, GpuCommandList& Commands,
                                    const ProviderDispatchContext& Context) {
  const ShaderObject* Program = Context.Program.Shader;
  BindPassBuffer(Parameters.PassParameterBuffer, Commands, Program);
  const GlobalFieldGpuParameters& Fields = Parameters.FieldParameters;
  if ((Fields.FieldVectorsA.NumBytes == 0 && Fields.FieldVectorsB.NumBytes == 0) || !Context.Dispatcher) return;
  const GpuSimulationDispatcher& Dispatcher = *Context.Dispatcher;
  const ShaderResourceParameter* Textures[4] = {&Fields.FieldTexture0, &Fields.FieldTexture1, &Fields.FieldTexture2,
                                                &Fields.FieldTexture3};
  const ShaderResourceParameter* Samplers[4] = {&Fields.FieldSampler0, &Fields.FieldSampler1, &Fields.FieldSampler2,
                                                &Fields.FieldSampler3};
  for (int32_t k = 0; k < 4; ++k) {
    if (Textures[k]->NumResources != 0) {
      const SharedResourceHandle& Texture =
          Dispatcher.FieldTextures[k] ? Dispatcher.FieldTextures[k] : GetFallbackGpuTexture();
      GpuCommandList::BindShaderTexture(*Textures[k], Commands, Program, Texture);
    }
    if (Samplers[k]->NumResources != 0)
      GpuCommandList::BindShaderSampler(*Samplers[k], Commands, Program, FieldSamplerState.State);
  }
  GpuCommandList::SetShaderParameterArray(Commands, Program, Fields.FieldVectorsA, Dispatcher.FieldVectorsA, 4, 0);
  GpuCommandList::SetShaderParameterArray(Commands, Program, Fields.FieldVectorsB, Dispatcher.FieldVectorsB, 4, 0);
  // A zero field value has no inverse: 0 rather than a division by zero.
  const float Inverse = Dispatcher.FieldValueA != 0.0f ? FieldValueInverseScale / Dispatcher.FieldValueA : 0.0f;
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Fields.FieldValueA, &Dispatcher.FieldValueA, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Fields.FieldValueAInverse, &Inverse, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Fields.FieldValueB, &Dispatcher.FieldValueB, 0);
}

void SetCurlNoiseGpuParameters(const CurlNoiseGpuParameters& Parameters, GpuCommandList& Commands,
                               const ProviderDispatchContext& Context) {
  const auto* Proxy = static_cast<const CurlNoiseProxy*>(Context.Proxy);
  const Vector3 Offset = Proxy ? Proxy->RandomOffset : Vector3{0.0f, 0.0f, 0.0f};
  const float Values[3] = {Offset.x, Offset.y, Offset.z};
  GpuCommandList::SetShaderParameterVector3(Commands, Context.Program.Shader, Parameters.NoiseOffset, Values, 0);
}

void SetCurveLutGpuParameters(const CurveLutGpuParameters& Parameters, GpuCommandList& Commands, float LutMinTime,
                              float LutMaxTime, float LutInvTimeRange, float LutLastIndex,
                              const SharedResourceHandle& LutView) {
  const ShaderObject* Program = BoundProgram(Commands);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.LutMinTime, &LutMinTime, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.LutMaxTime, &LutMaxTime, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.LutInvTimeRange, &LutInvTimeRange, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.LutLastIndex, &LutLastIndex, 0);
  GpuCommandList::BindShaderResourceView(Parameters.LutBuffer, Commands, Program,
                                         LutView ? LutView : GetFallbackGpuBufferFormat13());
}
