// The two GPU-only view queries (zeros on the processor) and the
// per-instance counter.
#include <new>

#include "effects/providers/general/general_declarations.h"
#include "effects/providers/general/general_providers.h"
#include "effects/providers/general/view_query_counter.h"
#include "effects/render/vm_builtin_types.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/provider_function_tables.h"
#include "effects/runtime/vm_variable.h"

// Gives two GPU view queries a signature, shader text and a processor stub that writes zeros, and
// gives the counter its signature, its starting value and its bound call. For the queries, the
// position in GpuViewQueryFunctionNames ties signature and template together, and both names bind
// the same stub. The counter keeps one int32_t in the per-instance data, which is set up before
// its bound body can use it.
void GpuOnlyStub6in2out(GpuViewQueryProvider&, VmContext& Context) {
  // Position takes three operands and the three scalars one each, so 3 + 3 = 6. They are decoded
  // although unused, because decoding moves the context on to the outputs.
  VmInputOperand In[6];
  for (VmInputOperand& Each : In) VmContext::DecodeInputOperand(Each, Context);
  VmOutputOperand Out[2];
  for (VmOutputOperand& Each : Out) VmContext::DecodeOutputOperand(Each, Context);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    WriteLane(Out[0], 0.0f);
    WriteLane(Out[1], 0.0f);
  }
}

void GpuViewQueryProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  const ReflectedStruct* F = GetVmFloatType();
  const ReflectedStruct* V3 = GetVmVector3Type();
  // The second signature starts afresh: it carries only its own pins.
  AppendProviderSignatures(Out, GetClass(), u"ViewQuery",
                           {{GpuViewQueryFunctionNames[0],
                             {{u"Position", V3}, {u"DepthBias", F}, {u"ScreenScale", F}, {u"FadeRange", F}},
                             {{u"ResultA", F}, {u"ResultB", F}},
                             ProviderFunctionFlagsGpuOnly},
                            {GpuViewQueryFunctionNames[1],
                             {{u"Position", V3}, {u"SampleRadius", F}, {u"SampleCount", F}, {u"Falloff", F}},
                             {{u"ResultA", F}, {u"ResultB", F}},
                             ProviderFunctionFlagsGpuOnly}});
}

void GpuViewQueryProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*, VmBoundFunction& Out) {
  // One stub serves both names since their signatures flatten to the same six inputs and two
  // outputs. Another name leaves Out as it was.
  if (Request.Name == GpuViewQueryFunctionNames[0] || Request.Name == GpuViewQueryFunctionNames[1]) {
    HandOverBoundCall<VmExternalFunctionBinding<GpuViewQueryProvider, &GpuOnlyStub6in2out>>(Out, this);
  }
}

// The max calls with 1e-6 keep the divisors above zero. In the first text, a Screen.x of 1.25 with
// Screen.y at 0 and a FadeRange of 0.5 gives 1 - 0.25 / 0.5 = 0.5. In the second, a distance of 50
// with Falloff 1, radius 25 and count 4 gives 1 - 50 / 100 = 0.5.
const char16_t* const GpuViewQueryTemplates[2] = {
    u"void {FunctionName}(in float3 Position, in float DepthBias, in float ScreenScale, in float FadeRange,\n"
    u"\tout float ResultA, out float ResultB)\n{\n"
    u"\tfloat4 Clip = mul(float4(Position, 1.0), View.WorldToClip);\n"
    u"\tfloat2 Screen = Clip.xy / max(Clip.w, 1e-6) * ScreenScale;\n"
    u"\tResultA = saturate(1.0 - (max(abs(Screen.x), abs(Screen.y)) - 1.0) / max(FadeRange, 1e-6));\n"
    u"\tResultB = Clip.w + DepthBias;\n}\n",
    u"void {FunctionName}(in float3 Position, in float SampleRadius, in float SampleCount, in float Falloff,\n"
    u"\tout float ResultA, out float ResultB)\n{\n"
    u"\tfloat Distance = length(Position - View.WorldCameraOrigin);\n"
    u"\tResultA = saturate(1.0 - Distance * Falloff / max(SampleRadius * max(SampleCount, 1.0), 1e-6));\n"
    u"\tResultB = Distance;\n}\n",
};

bool GpuViewQueryProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function,
                                             int32_t, String& Out) const {
  for (int32_t k = 0; k < 2; ++k) {
    // The definition name picks the template, while the instance name is what goes into the text.
    // For a name that matches neither, nothing is appended and the result is false.
    if (Function.DefinitionName != GpuViewQueryFunctionNames[k]) continue;
    AppendNamedTemplateText(Out, GpuViewQueryTemplates[k], ViewQuerySymbolKey, &Function.InstanceName, Info.Symbol,
                            {});
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The counter.

bool CounterProvider::InitPerInstanceData(void* Data, EffectInstance*) {
  // The count is built in storage the caller supplies and starts at 0. Null storage is skipped and
  // still reported as success.
  if (Data) ::new (Data) int32_t(0);
  return true;
}

void CounterProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  // The name is interned from its text each time (no name constant).
  const InternedName Name(IncrementCounterNameText);
  AppendProviderSignatures(Out, GetClass(), u"Counter", {{Name, {}, {{u"Value", GetVmInt32Type()}}}});
}

// Names compare ignoring case; the counts are not compared.
void CounterProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*, VmBoundFunction& Out) {
  if (!Request.Name.EqualsText(IncrementCounterNameText)) return;
  HandOverBoundCall<ObjectMethodBinding<CounterProvider>>(Out, this, &IncrementCounterBody);
}
