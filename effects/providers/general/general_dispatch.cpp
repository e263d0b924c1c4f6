/*
 * Passes the general providers' parameters to the GPU program at each dispatch, and implements the
 * hooks through which the camera, view query, collision query and curl noise providers take part.
 * A provider first creates its parameter object, then binds it against a program's parameter map,
 * and afterwards sets it on a command list, which uses the slots found while binding. Values come
 * from the dispatch context, from the provider's render proxy, or from two objects shared here:
 * the global pass buffer and one field sampler.
 */
#include "effects/providers/general/general_dispatch.h"

#include "effects/providers/general/curl_noise.h"
#include "effects/providers/general/sampler_states.h"
#include "effects/render/provider_parameter_info.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "host/render/render_device.h"
#include "host/render/render_resource.h"

// Shared by the camera, view query and collision query setters, which read it anew at each call,
// so a replacement takes effect from the next dispatch.
SharedResourceHandle GlobalPassParameterBuffer;

namespace {

// Null when the command list has no current program. The camera path finds its program this way
// because it is not given the dispatch context.
const ShaderObject* BoundProgram(const GpuCommandList& Commands) {
  const GpuProgramResource* Current = Commands.GetCurrentProgram();
  return Current ? Current->Program : nullptr;
}

// Constructed before main as a static, so the constructor only queues the set-up; State stays
// empty until InitGpuSide has run with a device.
class FieldSamplerResource final : public GpuResource {
 public:
  FieldSamplerResource() { EnqueueGpuResourceInit(this); }
  // Released here and not left to the base destructor, since by then State is gone and a virtual
  // call would no longer reach this class's ReleaseGpuSide.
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

// Returns the handle by reference, so a caller that fetched it before the sampler was made sees it
// once it is.
const SharedResourceHandle& GetFieldSamplerState() { return FieldSamplerState.State; }

void SetCameraGpuParameters(const ShaderBufferParameter& PassParameterBuffer, GpuCommandList& Commands) {
  BindPassBuffer(PassParameterBuffer, Commands, BoundProgram(Commands));
}

// The pass buffer is bound before the early return, so a program that uses no fields still
// receives it.
void SetCollisionQueryGpuParameters(const CollisionQueryGpuParameters& Parameters, GpuCommandList& Commands,
                                    const ProviderDispatchContext& Context) {
  const ShaderObject* Program = Context.Program.Shader;
  BindPassBuffer(Parameters.PassParameterBuffer, Commands, Program);
  const GlobalFieldGpuParameters& Fields = Parameters.FieldParameters;
  // Two unbound vector arrays are taken to mean that the program reads no fields, and the
  // textures, samplers and scalars are skipped with them. One bound array is enough to go on.
  if ((Fields.FieldVectorsA.NumBytes == 0 && Fields.FieldVectorsB.NumBytes == 0) || !Context.Dispatcher) return;
  const GpuSimulationDispatcher& Dispatcher = *Context.Dispatcher;
  const ShaderResourceParameter* Textures[4] = {&Fields.FieldTexture0, &Fields.FieldTexture1, &Fields.FieldTexture2,
                                                &Fields.FieldTexture3};
  const ShaderResourceParameter* Samplers[4] = {&Fields.FieldSampler0, &Fields.FieldSampler1, &Fields.FieldSampler2,
                                                &Fields.FieldSampler3};
  for (int32_t k = 0; k < 4; ++k) {
    // Texture and sampler are tested separately, as a program may keep one of a pair without the
    // other. A used slot whose field has no texture gets the fallback, so it never keeps one from
    // an earlier dispatch.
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
  // With a FieldValueA of 4 this passes a quarter of FieldValueInverseScale; with 0 it passes 0.
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Fields.FieldValueAInverse, &Inverse, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Fields.FieldValueB, &Dispatcher.FieldValueB, 0);
}

// A missing proxy, or one of another type, makes the cast give null, and the offset is then set to
// zero rather than skipped, so the program does not run with a value left from another dispatch.
void SetCurlNoiseGpuParameters(const CurlNoiseGpuParameters& Parameters, GpuCommandList& Commands,
                               const ProviderDispatchContext& Context) {
  const auto* Proxy = dynamic_cast<const CurlNoiseProxy*>(Context.Proxy);
  const Vector3 Offset = Proxy ? Proxy->RandomOffset : Vector3{0.0f, 0.0f, 0.0f};
  const float Values[3] = {Offset.x, Offset.y, Offset.z};
  GpuCommandList::SetShaderParameterVector3(Commands, Context.Program.Shader, Parameters.NoiseOffset, Values, 0);
}

// ---------------------------------------------------------------------------
// The providers' hooks: each makes its own object, binds it by the
// program's names and sets it at each dispatch; an object of another type
// is left alone.

LaidOutObject* CameraProvider::CreateGpuParameterObject() const { return CameraGpuParameterObject::Create(); }

// The provider info is ignored because the pass buffer is looked up without the provider's symbol:
// it is the same buffer for every provider.
void CameraProvider::BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo&,
                                            const ShaderParameterMap& Map) const {
  if (auto* Parameters = CameraGpuParameterObject::ForBinding(Object))
    BindPassParameterBuffer(Parameters->PassParameterBuffer, Map);
}

void CameraProvider::SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                                           const ProviderDispatchContext&) const {
  if (const auto* Parameters = CameraGpuParameterObject::From(Object))
    SetCameraGpuParameters(Parameters->PassParameterBuffer, Commands);
}

LaidOutObject* GpuViewQueryProvider::CreateGpuParameterObject() const {
  return ViewQueryGpuParameterObject::Create();
}

void GpuViewQueryProvider::BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo&,
                                                  const ShaderParameterMap& Map) const {
  if (auto* Parameters = ViewQueryGpuParameterObject::ForBinding(Object))
    BindPassParameterBuffer(Parameters->PassParameterBuffer, Map);
}

// Uses the camera's setter, since the pass buffer is the only parameter here too; only the object
// type differs.
void GpuViewQueryProvider::SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                                                 const ProviderDispatchContext&) const {
  if (const auto* Parameters = ViewQueryGpuParameterObject::From(Object))
    SetCameraGpuParameters(Parameters->PassParameterBuffer, Commands);
}

LaidOutObject* CollisionQueryProvider::CreateGpuParameterObject() const {
  return CollisionQueryGpuParameterObject::Create();
}

void CollisionQueryProvider::BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo&,
                                                    const ShaderParameterMap& Map) const {
  if (auto* Parameters = CollisionQueryGpuParameterObject::ForBinding(Object))
    BindCollisionQueryGpuParameters(*Parameters, Map);
}

// Needs the context, unlike the camera: the program and the dispatcher holding the field data both
// come from it.
void CollisionQueryProvider::SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                                                   const ProviderDispatchContext& Context) const {
  if (const auto* Parameters = CollisionQueryGpuParameterObject::From(Object))
    SetCollisionQueryGpuParameters(*Parameters, Commands, Context);
}

LaidOutObject* CurlNoiseProvider::CreateGpuParameterObject() const { return CurlNoiseGpuParameterObject::Create(); }

// The symbol makes the parameter name unique to the provider: for a symbol "Noise1" the base name
// "NoiseOffsetXYZ_" becomes "NoiseOffsetXYZ_Noise1", so several curl noise providers in one
// program keep separate offsets.
void CurlNoiseProvider::BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                                               const ShaderParameterMap& Map) const {
  if (auto* Parameters = CurlNoiseGpuParameterObject::ForBinding(Object))
    BindCurlNoiseGpuParameters(*Parameters, Info.Symbol, Map);
}

void CurlNoiseProvider::SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                                              const ProviderDispatchContext& Context) const {
  if (const auto* Parameters = CurlNoiseGpuParameterObject::From(Object))
    SetCurlNoiseGpuParameters(*Parameters, Commands, Context);
}
