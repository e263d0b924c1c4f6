#pragma once
// The base of the function providers: objects that scripts call out to. A
// provider may keep data per effect instance, bind the external functions a
// script names, and feed the GPU simulation. The base answers every
// operation neutrally (no data, nothing bound, no dependency), so a provider
// overrides only what it offers.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_set.h"
#include "host/text/names.h"
#include "host/objects/objects.h"
#include "host/vm/vm.h"

class EffectInstance;
class EmitterRuntime;
class HashBuilder;
class GpuCommandList;
class String;
struct VmVariable;
struct GeneratedFunction;
struct ProviderParameterInfo;
struct VmFunctionSignature;

// The render-thread side of a provider: what the GPU simulation reads of it.
// A provider makes it and owns it; it is deleted on the render side (the
// provider gives it up through a render command when it goes). The base
// answers neutrally; derived proxies add their per-instance data.
struct ProviderDispatchContext;

class ProviderRenderProxy {
 public:
  ProviderRenderProxy() = default;
  ProviderRenderProxy(const ProviderRenderProxy&) = delete;
  ProviderRenderProxy& operator=(const ProviderRenderProxy&) = delete;
  virtual ~ProviderRenderProxy() { Destruct(); }

  // This proxy's bytes of a GPU tick record's per-instance block.
  virtual void TakePerInstanceData(void* /*Data*/, const uint64_t* /*OwnerKey*/) {}
  virtual bool IsListedForStage(int32_t /*Stage*/) const { return false; }
  virtual bool IsIterationSourceForStage(int32_t /*Stage*/) const { return false; }
  // Render thread, around an emitter's simulation: once before a reset
  // tick's stages (Context filled up to its dispatcher), and before and
  // after each stage (the stage fields filled too).
  virtual void PrepareDispatch(GpuCommandList& /*Commands*/, const ProviderDispatchContext& /*Context*/) {}
  virtual void BeforeStage(GpuCommandList& /*Commands*/, const ProviderDispatchContext& /*Context*/) {}
  virtual void AfterStage(GpuCommandList& /*Commands*/, const ProviderDispatchContext& /*Context*/) {}

  // Empties both per-instance sets and frees their storage.
  void Destruct();

  // Identifies the provider in a simulation stage's entry (0 = none).
  uint64_t Target = 0;
  // The name of the GPU script parameter that holds the provider.
  InternedName ParameterName;
  HashSet<uint64_t> InstanceSetA;
  HashSet<uint64_t> InstanceSetB;
  // The cells of a grid provider's instance (0 for other proxies).
  int32_t CellCount = 0;
};

struct ProviderGpuParameterInfo;
struct ProviderDispatchContext;
struct LaidOutObject;
class ShaderParameterMap;

// The simulation-target answer of a provider that serves both targets (0:
// the processor, 1: the graphics processor).
inline bool ServesBothSimulationTargets(uint8_t Target) { return Target <= 1; }

class FunctionProvider : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(FunctionProvider, ReflectedObject)

 public:
  FunctionProvider() = default;
  ~FunctionProvider() override { ReleaseRenderProxy(); }

  // Gives the proxy up: deleted on the render side behind every command
  // queued before it (at once only on the render thread itself). A push
  // made where render work cannot run now (a worker's) waits in that queue,
  // and must not reach a deleted proxy.
  void ReleaseRenderProxy();

  virtual int32_t PerInstanceDataSize() const { return 0; }
  virtual int32_t GpuInstanceDataSize() const { return 0; }
  virtual bool InitPerInstanceData(void* /*Data*/, EffectInstance* /*Instance*/) { return false; }
  virtual void DestroyPerInstanceData(void* /*Data*/, EffectInstance* /*Instance*/) {}
  virtual void WriteGpuInstanceData(void* /*Destination*/, void* /*Data*/, uint64_t /*InstanceId*/) {}
  // The GPU parameters of a script program that calls the provider: a new
  // parameter object (AllocateMemory; its first word is set to the provider
  // by the caller), null when the provider has none; then its binding by the
  // names of the script's record for the provider. A provider record goes
  // behind the object's header as a ProviderGpuParameterObject
  // (provider_gpu_parameters.h), which keeps the record's offsets.
  virtual LaidOutObject* CreateGpuParameterObject() const { return nullptr; }
  virtual void BindGpuParameterObject(LaidOutObject* /*Object*/, const ProviderGpuParameterInfo& /*Info*/,
                                      const ShaderParameterMap& /*Map*/) const {}
  // Render thread, around each dispatch of a program that calls the
  // provider: sets the object's parameters on Commands before it, and
  // clears what must not outlive it after it. An object the provider did not
  // make is left alone.
  virtual void SetGpuParameterObject(const LaidOutObject* /*Object*/, GpuCommandList& /*Commands*/,
                                     const ProviderDispatchContext& /*Context*/) const {}
  virtual void UnsetGpuParameterObject(const LaidOutObject* /*Object*/, GpuCommandList& /*Commands*/,
                                       const ProviderDispatchContext& /*Context*/) const {}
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

  // What scripts may call: one signature per VM function, appended to Out
  // in the provider's table order (Out is never cleared first).
  virtual void GetFunctionSignatures(DynArray<VmFunctionSignature>& /*Out*/) const {}
  // Compute-program text: the declarations of the instance's GPU
  // parameters, and the definition of one function (false, nothing
  // appended, for a name the provider does not write).
  virtual void WriteParameterDeclarations(const ProviderParameterInfo& /*Info*/, String& /*Out*/) const {}
  virtual bool WriteFunctionText(const ProviderParameterInfo& /*Info*/, const GeneratedFunction& /*Function*/,
                                 int32_t /*FunctionIndex*/, String& /*Out*/) const {
    return false;
  }
  // Settings: copied into Other / compared with Other's, only when Other is
  // of exactly this class (HaveSameClass); the base has no settings of its
  // own.
  virtual bool CopySettingsIfSameClass(FunctionProvider* Other) const;
  virtual bool HasEqualSettings(const FunctionProvider* Other) const;
  // Adds what the provider's GPU code depends on to a program's compile
  // hash; false when it cannot. The base adds nothing.
  virtual bool AppendCompileHash(HashBuilder& Builder) const {
    (void)Builder;
    return true;
  }

  // The after-load hook of every provider: the reflected object's, then
  // bit 0 of the flag word set. Derived providers' hooks run it first.
  void AfterLoad() override { CallBaseAndSetFlag(); }
  void CallBaseAndSetFlag();

  // Copies the settings into Other (see CopySettingsIfSameClass).
  bool CopySettingsTo(FunctionProvider* Other) const { return CopySettingsIfSameClass(Other); }

  // Stores Proxy as the render proxy. One stored before (made by a base
  // constructor, never handed to the render side) is deleted at once.
  void ReplaceRenderProxy(ProviderRenderProxy* Proxy) {
    ProviderRenderProxy* const Old = RenderProxy;
    RenderProxy = Proxy;
    delete Old;
  }

  // Owned; null until a derived provider makes one.
  ProviderRenderProxy* RenderProxy = nullptr;
  ProviderRenderProxy* GetRenderProxy() const { return RenderProxy; }
};

// True when Other is not null and both objects have exactly the same class.
inline bool HaveSameClass(const ReflectedObject* Object, const ReflectedObject* Other) {
  return Object && Other && Object->GetClass() == Other->GetClass();
}

// Whether a compiled script's provider parameter can run on Target: an
// object reference (kind 1) whose provider class has a default object that
// says yes; false for anything else.
bool ProviderEntryCanServeTarget(const VmVariable& Variable, uint8_t Target);

// Whether a variable of this type pair holds a function provider: an object
// pin (kind 1) whose type is a provider class.
bool IsFunctionProviderType(const ReflectedStruct* Type, uint16_t TypeKind);
