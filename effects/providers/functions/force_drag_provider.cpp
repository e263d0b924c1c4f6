// The force provider's class and binder.
#include "effects/providers/functions/force_drag_provider.h"

#include "effects/render/effects_runtime_declarations.h"
#include "effects/runtime/provider_bound_calls.h"

// Turns the name in a script's binding request into a bound call to one of the VM bodies.
// BindExternalFunction forwards to BindFunction, which matches the name and, for the integration,
// first picks a variant from the constant-input flags. Each match ends in Bind, which wraps the
// body in Stateless.
DEFINE_REFLECTED_CLASS(ForceDragProvider, u"/Script/Effects", 0)

namespace {

// Adapts a free body to the provider-taking signature that the external binding expects; the
// provider goes unused.
template <VmBodyFunction Body>
void Stateless(ForceDragProvider&, VmContext& Context) {
  Body(Context);
}

template <VmBodyFunction Body>
bool Bind(ForceDragProvider* Provider, VmBoundFunction& Out) {
  // The hand-over leaves Out empty when its block or Out's storage cannot
  // be had.
  HandOverBoundCall<VmExternalFunctionBinding<ForceDragProvider, &Stateless<Body>>>(Out, Provider);
  return Out.IsBound();
}

bool BindIntegration(ForceDragProvider* Provider, ForceDragVariant Variant, VmBoundFunction& Out) {
  switch (Variant) {
    case ForceDragVariant::UUU: return Bind<&IntegrateForceDragUUU>(Provider, Out);
    case ForceDragVariant::UUI: return Bind<&IntegrateForceDragUUI>(Provider, Out);
    case ForceDragVariant::UIU: return Bind<&IntegrateForceDragUIU>(Provider, Out);
    case ForceDragVariant::UII: return Bind<&IntegrateForceDragUII>(Provider, Out);
    case ForceDragVariant::IUU: return Bind<&IntegrateForceDragIUU>(Provider, Out);
    case ForceDragVariant::IUI: return Bind<&IntegrateForceDragIUI>(Provider, Out);
    case ForceDragVariant::IIU: return Bind<&IntegrateForceDragIIU>(Provider, Out);
    case ForceDragVariant::Scalar: break;
  }
  // Scalar breaks out to here, as would a value outside the enum, so a body is still bound.
  return Bind<&IntegrateForceDragScalar>(Provider, Out);
}

}  // namespace

bool ForceDragProvider::BindFunction(const VmFunctionBindingRequest& Request, VmBoundFunction& Out) {
  // Positions matter: the table's order must match the bodies paired with N[0] to N[6] below.
  const InternedName* N = ForceDragFunctionNames;
  if (Request.Name == N[0]) return Bind<&Dot4Vm>(this, Out);
  if (Request.Name == N[1]) return Bind<&DoNothingVm>(this, Out);
  if (Request.Name == N[2]) return Bind<&MatrixToQuaternionVm>(this, Out);
  if (Request.Name == N[3]) return Bind<&EmitterLoopStateVm>(this, Out);
  if (Request.Name == N[4]) return Bind<&SpawnRateVm>(this, Out);
  if (Request.Name == N[5]) return Bind<&SpawnBurstVm>(this, Out);
  if (Request.Name == N[6]) {
    // With delta time, drag and mass constant and the other inputs per instance, this gives IUU.
    const ForceDragVariant Variant =
        ChooseForceDragVariant(Request.ConstantInputs.GetData(), Request.ConstantInputs.GetCount());
    return BindIntegration(this, Variant, Out);
  }
  return false;
}

// The result is dropped, so callers must judge success from Out, which keeps its earlier binding
// for an unknown name.
void ForceDragProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*, VmBoundFunction& Out) {
  BindFunction(Request, Out);
}
