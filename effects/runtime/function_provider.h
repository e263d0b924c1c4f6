#pragma once
// The base of the function providers: objects that scripts call out to. A
// provider may keep data per effect instance, bind the external functions a
// script names, and feed the GPU simulation. The base answers every
// operation neutrally (no data, nothing bound, no dependency), so a provider
// overrides only what it offers.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/objects.h"
#include "host/vm.h"

class EffectInstance;
class EmitterRuntime;

// The render-thread side of a function provider, as the GPU simulation asks
// it about simulation stages: Target identifies the provider in a stage
// entry (0 = none).
class ProviderRenderProxy {
 public:
  virtual ~ProviderRenderProxy() = default;
  virtual bool IsIterationSource(int32_t /*Iteration*/) const { return false; }
  virtual bool IsListedProvider(int32_t /*Iteration*/) const { return false; }
  uint64_t Target = 0;
};

class FunctionProvider : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(FunctionProvider, ReflectedObject)

 public:
  virtual int32_t PerInstanceDataSize() const { return 0; }
  virtual int32_t GpuInstanceDataSize() const { return 0; }
  virtual bool InitPerInstanceData(void* /*Data*/, EffectInstance* /*Instance*/) { return false; }
  virtual void DestroyPerInstanceData(void* /*Data*/, EffectInstance* /*Instance*/) {}
  virtual void WriteGpuInstanceData(void* /*Destination*/, void* /*Data*/, uint64_t /*InstanceId*/) {}
  // Binds the external function Request names; Out stays empty when the
  // provider has no such function.
  virtual void BindExternalFunction(const VmFunctionBindingRequest& /*Request*/, void* /*InstanceData*/,
                                    VmBoundFunction& Out) {
    Out = VmBoundFunction();
  }
  virtual bool CanExecuteOnTarget(uint8_t /*Target*/) const { return false; }
  virtual bool GpuStageQueryA() const { return false; }
  virtual bool GpuStageQueryB() const { return false; }
  virtual bool GpuStageQueryC() const { return false; }
  virtual bool HasTickGroupRequirement() const { return false; }
  virtual int32_t RequiredTickGroup(const void* /*Data*/) const { return 0; }
  virtual bool PreSimulateInstance(void* /*Data*/, EffectInstance* /*Instance*/, float /*DeltaTime*/) {
    return false;
  }
  virtual bool PostSimulateInstance(void* /*Data*/, EffectInstance* /*Instance*/, float /*DeltaTime*/) {
    return false;
  }
  virtual void AppendEmitterDependencies(const void* /*Data*/, EffectInstance* /*Instance*/,
                                         DynArray<EmitterRuntime*>& /*Dependencies*/) const {}
  // The provider's render proxy, or null for a provider without one.
  virtual ProviderRenderProxy* GetRenderProxy() const { return nullptr; }
};

// True when Other is not null and both objects have exactly the same class.
inline bool HaveSameClass(const ReflectedObject* Object, const ReflectedObject* Other) {
  return Object && Other && Object->GetClass() == Other->GetClass();
}

// Whether a variable of this type pair holds a function provider: an object
// pin (kind 1) whose type is a provider class.
bool IsFunctionProviderType(const ReflectedStruct* Type, uint16_t TypeKind);
