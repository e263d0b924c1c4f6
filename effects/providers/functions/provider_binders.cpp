// Binders: a call that names one of the provider's functions (with the
// component counts the function requires) gets a callable; any other call
// leaves the output as it was.
#include <cmath>

#include "effects/providers/functions/provider_bodies.h"
#include "effects/runtime/provider_bound_calls.h"

namespace {

bool Named(const VmFunctionBindingRequest& Request, const InternedName& Name) {
  return Request.Name == Name;
}

bool Counts(const VmFunctionBindingRequest& Request, int32_t Inputs, int32_t Outputs) {
  return Request.ConstantInputs.GetCount() == Inputs && Request.NumOutputs == Outputs;
}

}  // namespace

void Texture2dProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*, VmBoundFunction& Out) {
  const InternedName* N = Texture2dFunctionNames;
  if (Named(Request, N[int32_t(Texture2dFunction::Sample)])) {
    HandOverBoundCall<VmExternalFunctionBinding<Texture2dProvider, &TextureSampleCpuBody>>(Out, this);
  } else if (Named(Request, N[int32_t(Texture2dFunction::SampleTiledVolume)])) {
    HandOverBoundCall<VmExternalFunctionBinding<Texture2dProvider, &TextureSampleTiledVolumeCpuBody>>(Out, this);
  } else if (Named(Request, N[int32_t(Texture2dFunction::Size)])) {
    HandOverBoundCall<ObjectMethodBinding<Texture2dProvider>>(Out, this, &TextureSizeBody);
  }
}

void Texture3dProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*, VmBoundFunction& Out) {
  const InternedName* N = Texture3dFunctionNames;
  if (Named(Request, N[int32_t(Texture3dFunction::Sample)])) {
    HandOverBoundCall<VmExternalFunctionBinding<Texture3dProvider, &VolumeTextureSampleCpuBody>>(Out, this);
  } else if (Named(Request, N[int32_t(Texture3dFunction::Size)])) {
    HandOverBoundCall<ObjectMethodBinding<Texture3dProvider>>(Out, this, &VolumeTextureSizeBody);
  }
}

void VectorFieldProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*,
                                               VmBoundFunction& Out) {
  const InternedName* N = VectorFieldFunctionNames;
  if (Named(Request, N[int32_t(VectorFieldFunction::Sample)]) && Counts(Request, 3, 3)) {
    HandOverBoundCall<VmExternalFunctionBinding<VectorFieldProvider, &VectorFieldSampleBody>>(Out, this);
  } else if (Named(Request, N[int32_t(VectorFieldFunction::Tiling)]) && Counts(Request, 0, 3)) {
    HandOverBoundCall<ObjectMethodBinding<VectorFieldProvider>>(Out, this, &VectorFieldTilingBody);
  } else if (Named(Request, N[int32_t(VectorFieldFunction::Bounds)]) && Counts(Request, 0, 6)) {
    HandOverBoundCall<ObjectMethodBinding<VectorFieldProvider>>(Out, this, &VectorFieldBoundsBody);
  } else if (Named(Request, N[int32_t(VectorFieldFunction::Dimensions)]) && Counts(Request, 0, 3)) {
    HandOverBoundCall<ObjectMethodBinding<VectorFieldProvider>>(Out, this, &VectorFieldDimensionsBody);
  }
}

// The curve providers' variant binder: UseLookupTable picks the table body,
// else each curve is evaluated. A request it does not recognise (another
// name, input count or output count) leaves Out as it was, for the colour
// curve too: a mismatched call site binds nothing, and the caller's empty
// holder then fails the script's binding.
template <int32_t N>
void CurveSetProvider<N>::BindExternalFunction(const VmFunctionBindingRequest& Request, void*, VmBoundFunction& Out) {
  const InternedName* Names[] = {&SampleCurve2Name, &SampleCurve3Name, &SampleCurve4Name};
  if (!Named(Request, *Names[N - 2]) || !Counts(Request, 1, N)) return;
  // The table is read only when it holds every entry up to the last index
  // and its range maps to finite positions; otherwise the curves answer
  // themselves.
  if (this->UseLookupTable && this->HasCompleteLut()) {
    HandOverBoundCall<VmExternalFunctionBinding<CurveSetProvider<N>, &SampleCurveTableBody<N>>>(Out, this);
  } else {
    HandOverBoundCall<VmExternalFunctionBinding<CurveSetProvider<N>, &EvaluateCurvesBody<N>>>(Out, this);
  }
}

template void CurveSetProvider<2>::BindExternalFunction(const VmFunctionBindingRequest&, void*, VmBoundFunction&);
template void CurveSetProvider<3>::BindExternalFunction(const VmFunctionBindingRequest&, void*, VmBoundFunction&);
template void CurveSetProvider<4>::BindExternalFunction(const VmFunctionBindingRequest&, void*, VmBoundFunction&);
