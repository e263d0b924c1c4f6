/*
 * Implements the provider base's proxy hand-over, its same-class settings checks and the type
 * tests for script variables. Releasing a proxy detaches it from the provider first, then passes
 * the bare pointer to a render command that deletes it.
 */
#include "effects/runtime/function_provider.h"

#include "effects/runtime/effect_render_commands.h"
#include "effects/runtime/vm_variable.h"

DEFINE_REFLECTED_CLASS(FunctionProvider, u"/Script/Effects", 0)

namespace {

struct ProxyReleasePayload {
  ProviderRenderProxy* Proxy = nullptr;
};

void DeleteProxyOnRenderSide(ProxyReleasePayload& Payload, GpuCommandList&) {
  delete Payload.Proxy;
  Payload.Proxy = nullptr;
}

using ProviderProxyReleaseCommand = EffectRenderCommand<ProxyReleasePayload, &DeleteProxyOnRenderSide>;

}  // namespace

void ProviderRenderProxy::Destruct() {
  InstanceSetA.Empty();
  InstanceSetB.Empty();
}

// The member is cleared before the command goes out, so a second call, such as the destructor's
// after an explicit release, finds null and sends nothing.
void FunctionProvider::ReleaseRenderProxy() {
  ProviderRenderProxy* const Proxy = RenderProxy;
  RenderProxy = nullptr;
  if (Proxy) ProviderProxyReleaseCommand::RunOnRenderThreadOrEnqueue(ProxyReleasePayload{Proxy});
}

bool FunctionProvider::CopySettingsIfSameClass(FunctionProvider* Other) const { return HaveSameClass(this, Other); }

bool FunctionProvider::HasEqualSettings(const FunctionProvider* Other) const { return HaveSameClass(this, Other); }

void FunctionProvider::CallBaseAndSetFlag() {
  ReflectedObject::AfterLoad();
  SetFlags(1);
}

// Asks the class's default object, so no provider instance is needed and the answer cannot reflect
// one instance's settings. The ReflectedObject test must come before the downcast, which is
// unchecked.
bool ProviderEntryCanServeTarget(const VmVariable& Variable, uint8_t Target) {
  if (Variable.TypeKind != VmTypeKindObject || !Variable.Type) return false;
  if (!Variable.Type->IsChildOfStruct(ReflectedObject::StaticClass())) return false;
  auto* Class = const_cast<ReflectedClass*>(static_cast<const ReflectedClass*>(Variable.Type));
  const auto* Default = CastObject<FunctionProvider>(Class->GetDefaultObject());
  return Default && Default->CanExecuteOnTarget(Target);
}

bool IsFunctionProviderType(const ReflectedStruct* Type, uint16_t TypeKind) {
  if (TypeKind != VmTypeKindObject || !Type) return false;
  return Type->IsChildOfStruct(FunctionProvider::StaticClass());
}
