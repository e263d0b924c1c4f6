// The curve providers' GPU parameter object: layout, binding, set entry and
// the provider hooks that make, bind and set it.
#include "effects/providers/functions/curve_functions.h"
#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_render.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/render/provider_parameter_info.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/provider_dispatch_context.h"
#include "host/render/render_commands.h"

// The table repeats the offsets that the header asserts, so a moved member has to be changed in
// both places. The four scalars lie 6 bytes apart from offset 8, and the buffer follows at 32.
StaticTypeLayout* GetCurveLutGpuParametersLayout() {
  static ProviderGpuParametersLayout<5> Storage;
  const StaticTypeLayout* Value = GetShaderParameterTypeInfo();
  const ProviderGpuParameterMember Specs[] = {{u"LutMinTime", Value, 8},
                                              {u"LutMaxTime", Value, 14},
                                              {u"LutInvTimeRange", Value, 20},
                                              {u"LutLastIndex", Value, 26},
                                              {u"LutBuffer", GetShaderResourceParameterTypeInfo(), 32}};
  return Storage.Build(u"CurveLutGpuParameters", sizeof(CurveLutGpuParameters), 8, Specs);
}

void BindCurveLutGpuParameters(CurveLutGpuParameters& Parameters, const String& Symbol,
                               const ShaderParameterMap& Map) {
  // Must stay in the order of CurveLutParameterPrefixes, since the loop pairs member k with prefix
  // k. Two exchanged entries would still bind, but each would receive the other's value.
  ShaderParameter* const Values[4] = {&Parameters.LutMinTime, &Parameters.LutMaxTime, &Parameters.LutInvTimeRange,
                                      &Parameters.LutLastIndex};
  String Name;
  for (int32_t k = 0; k < 4; ++k) {
    MakeProviderParameterName(Name, String(CurveLutParameterPrefixes[k]), Symbol);
    ShaderParameter::Bind(*Values[k], Map, Name.GetText(), 0);
  }
  // The buffer is bound apart from the scalars because it is a resource parameter with its own
  // Bind.
  MakeProviderParameterName(Name, String(CurveLutParameterPrefixes[4]), Symbol);
  ShaderResourceParameter::Bind(Parameters.LutBuffer, Map, Name.GetText(), 0);
}

void SetCurveLutGpuParameters(const CurveLutGpuParameters& Parameters, GpuCommandList& Commands, float LutMinTime,
                              float LutMaxTime, float LutInvTimeRange, float LutLastIndex,
                              const SharedResourceHandle& LutView) {
  // The values go to whichever program is current on the list, so the program has to be set before
  // this call. With none set, Program is null.
  const GpuProgramResource* Current = Commands.GetCurrentProgram();
  const ShaderObject* Program = Current ? Current->Program : nullptr;
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.LutMinTime, &LutMinTime, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.LutMaxTime, &LutMaxTime, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.LutInvTimeRange, &LutInvTimeRange, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.LutLastIndex, &LutLastIndex, 0);
  // An empty handle is replaced by the fallback view, so the slot does not keep a view from
  // earlier work.
  GpuCommandList::BindShaderResourceView(Parameters.LutBuffer, Commands, Program,
                                         LutView ? LutView : GetFallbackGpuBufferFormat13());
}

void SetCurveLutGpuParameters(const CurveLutGpuParameters& Parameters, GpuCommandList& Commands,
                              const ProviderDispatchContext& Context) {
  // The cast gives null both for an absent proxy and for a proxy of another type, and both take
  // the zero path.
  const auto* Proxy = dynamic_cast<const CurveLutProxy*>(Context.Proxy);
  if (!Proxy) {
    // Zeros are written rather than skipped, so values from an earlier dispatch do not linger. In
    // the generated text equal min and max times give a range of 0 and position 0, and a last
    // index of 0 keeps both taps on the table's first entry.
    SetCurveLutGpuParameters(Parameters, Commands, 0.0f, 0.0f, 0.0f, 0.0f, SharedResourceHandle());
    return;
  }
  // The values come from the render-side proxy, not from the provider object.
  SetCurveLutGpuParameters(Parameters, Commands, Proxy->LutMinTime, Proxy->LutMaxTime, Proxy->LutInvTimeRange,
                           Proxy->LutLastIndex, Proxy->LutBuffer.ShaderView);
}

LaidOutObject* CurveProviderBase::CreateGpuParameterObject() const { return CurveLutGpuParameterObject::Create(); }

void CurveProviderBase::BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                                               const ShaderParameterMap& Map) const {
  // An object for which ForBinding gives null is left unbound.
  if (auto* Parameters = CurveLutGpuParameterObject::ForBinding(Object))
    BindCurveLutGpuParameters(*Parameters, Info.Symbol, Map);
}

void CurveProviderBase::SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                                              const ProviderDispatchContext& Context) const {
  // Follows the same pattern as binding: a null result from From means that nothing is set.
  if (const auto* Parameters = CurveLutGpuParameterObject::From(Object))
    SetCurveLutGpuParameters(*Parameters, Commands, Context);
}
