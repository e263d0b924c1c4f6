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
  if (!Slot || *Slot < 0 || *Slot >= Store.ProviderObjects.GetCount()) return nullptr;
  ReflectedObject* Provider = Store.ProviderObjects[*Slot];
  if (!Provider || !Provider->IsA(Class)) return nullptr;
  return static_cast<FunctionProvider*>(Provider);
}

void EffectComponentLibrary::SetProviderSourceA(EffectComponent* Component, const String& ParameterName,
                                                SceneComponent* Source) {
  if (!Component || !Source) return;
  FunctionProvider* Found = FindOverrideProvider(Component, ParameterName, SkeletalMeshProvider::StaticClass());
  if (Found) static_cast<SkeletalMeshProvider*>(Found)->SetSourceComponent(Source);
}

void EffectComponentLibrary::SetProviderSourceB(EffectComponent* Component, const String& ParameterName,
                                                MeshRecord* Mesh) {
  if (!Component || !Mesh) return;
  FunctionProvider* Found = FindOverrideProvider(Component, ParameterName, MeshLodProvider::StaticClass());
  if (Found) static_cast<MeshLodProvider*>(Found)->SetDefaultMesh(Mesh);
}

void EffectComponentLibrary::SetProviderSourceC(EffectComponent* Component, const String& ParameterName,
                                                SceneComponent* Source) {
  if (!Component || !Source) return;
  FunctionProvider* Found = FindOverrideProvider(Component, ParameterName, MeshLodProvider::StaticClass());
  if (Found) static_cast<MeshLodProvider*>(Found)->SetSourceComponent(Source);
}

void EffectComponentLibrary::SetProviderSourceD(EffectComponent* Component, const String& ParameterName,
                                                ReflectedObject* Texture) {
  if (!Component || !Texture) return;
  FunctionProvider* Found = FindOverrideProvider(Component, ParameterName, Texture2dProvider::StaticClass());
  if (Found) static_cast<Texture2dProvider*>(Found)->SetSource(Texture);
}

void EffectComponentLibrary::SetProviderSourceE(EffectComponent* Component, const String& ParameterName,
                                                ReflectedObject* Texture) {
  if (!Component || !Texture) return;
  FunctionProvider* Found = FindOverrideProvider(Component, ParameterName, Texture3dProvider::StaticClass());
  if (Found) static_cast<Texture3dProvider*>(Found)->SetSource(Texture);
}
