// The small hooks the general providers share: the type registration their
// default objects run when post-initialised.
#include "effects/providers/general/general_providers.h"
#include "effects/render/vm_builtin_types.h"
#include "effects/runtime/vm_type_registry.h"

namespace {

// The third table takes the pair only if it is a known VM type, while the first two take it
// regardless. Adding is by unique pair, so registering again leaves one entry.
void RegisterPair(const VmTypePair& Pair) {
  AddUniqueTypePair(RegisteredTypes, Pair);
  AddUniqueTypePair(RegisteredTypesGroupA, Pair);
  if (IsKnownVmType(Pair)) AddUniqueTypePair(NativeRegisteredTypes, Pair);
}

}  // namespace

// Only the class default object carries the flag, so ordinary instances pass through
// post-initialisation without registering anything.
void ProviderTypes::RegisterClass(const ReflectedObject& Object) {
  if (!Object.HasAnyFlags(ObjectFlagClassDefault)) return;
  RegisterPair({Object.GetClass(), VmTypeKindObject});
}

void ProviderTypes::RegisterClassAndStruct16(const ReflectedObject& Object) {
  if (!Object.HasAnyFlags(ObjectFlagClassDefault)) return;
  RegisterPair({Object.GetClass(), VmTypeKindObject});
  // The four-float vector is registered as a struct pair beside the class, which has the object
  // kind.
  RegisterPair({GetVmVector4Type(), VmTypeKindStruct});
}

void CameraProvider::PostInitialize() {
  FunctionProvider::PostInitialize();
  ProviderTypes::RegisterClass(*this);
}
void CurlNoiseProvider::PostInitialize() {
  FunctionProvider::PostInitialize();
  ProviderTypes::RegisterClass(*this);
}
void ParticleExportProvider::PostInitialize() {
  FunctionProvider::PostInitialize();
  ProviderTypes::RegisterClass(*this);
}
// The view queries answer four-float vectors.
void GpuViewQueryProvider::PostInitialize() {
  FunctionProvider::PostInitialize();
  ProviderTypes::RegisterClassAndStruct16(*this);
}
void CounterProvider::PostInitialize() {
  FunctionProvider::PostInitialize();
  ProviderTypes::RegisterClass(*this);
}
void AttributeReaderProvider::PostInitialize() {
  FunctionProvider::PostInitialize();
  ProviderTypes::RegisterClass(*this);
}
// The grids, each under its own class.
void FunctionProviderWithSet::PostInitialize() {
  // One override serves the derived grids because the pair is built from GetClass() on the object
  // itself, which yields the concrete class.
  FunctionProvider::PostInitialize();
  ProviderTypes::RegisterClass(*this);
}
