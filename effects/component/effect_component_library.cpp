/*
 * Finds a function provider among a component's override parameters and passes a new source to it.
 * Each setter goes through one template, which takes the provider class from the setter's member
 * pointer, looks the provider up under that class and calls the setter on it. When the lookup
 * fails, no setter runs and the caller is not told.
 */
#include "effects/component/effect_component_library.h"

#include "effects/providers/functions/function_providers.h"
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "effects/runtime/effect_component.h"

FunctionProvider* EffectComponentLibrary::FindOverrideProvider(EffectComponent* Component,
                                                               const String& ParameterName,
                                                               const ReflectedClass* Class) {
  if (!Component || !Class) return nullptr;
  const VmVariable Variable(InternedName(ParameterName.GetText()), Class, VmTypeKindObject);
  OverrideParameterStore& Store = Component->OverrideParameters;
  const int32_t* Slot = Store.FindVariable(Variable);
  // The slot is an index into ProviderObjects: with three providers, slots 0 to 2 pass, while -1
  // and 3 are refused.
  if (!Slot || *Slot < 0 || *Slot >= Store.ProviderObjects.GetCount()) return nullptr;
  ReflectedObject* Provider = Store.ProviderObjects[*Slot];
  // The stored object is checked as well as the key, because callers cast the result down to Class
  // without another test.
  if (!Provider || !Provider->IsA(Class)) return nullptr;
  return static_cast<FunctionProvider*>(Provider);
}

namespace {

// Hands Source to the setter of the provider of class P held under Name;
// nothing for a null component or source, or no such provider.
template <typename P, typename V>
void HandToProvider(EffectComponent* Component, const String& Name, V* Source, void (P::*Set)(V*)) {
  // A null source stops here, so these functions cannot be used to clear a provider's source.
  if (!Component || !Source) return;
  // P is deduced from the setter itself, so the class looked up and the class cast to cannot drift
  // apart.
  if (FunctionProvider* Found = EffectComponentLibrary::FindOverrideProvider(Component, Name, P::StaticClass()))
    (static_cast<P*>(Found)->*Set)(Source);
}

}  // namespace

void EffectComponentLibrary::SetProviderSourceA(EffectComponent* Component, const String& ParameterName,
                                                SceneComponent* Source) {
  HandToProvider(Component, ParameterName, Source, &SkeletalMeshProvider::SetSourceComponent);
}

void EffectComponentLibrary::SetProviderSourceB(EffectComponent* Component, const String& ParameterName,
                                                MeshRecord* Mesh) {
  HandToProvider(Component, ParameterName, Mesh, &MeshLodProvider::SetDefaultMesh);
}

void EffectComponentLibrary::SetProviderSourceC(EffectComponent* Component, const String& ParameterName,
                                                SceneComponent* Source) {
  HandToProvider(Component, ParameterName, Source, &MeshLodProvider::SetSourceComponent);
}

void EffectComponentLibrary::SetProviderSourceD(EffectComponent* Component, const String& ParameterName,
                                                ReflectedObject* Texture) {
  HandToProvider(Component, ParameterName, Texture, &Texture2dProvider::SetSource);
}

void EffectComponentLibrary::SetProviderSourceE(EffectComponent* Component, const String& ParameterName,
                                                ReflectedObject* Texture) {
  HandToProvider(Component, ParameterName, Texture, &Texture3dProvider::SetSource);
}
