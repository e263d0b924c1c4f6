// Which skinned component an instance of the skeletal mesh provider samples.
#include "effects/providers/mesh_sampling/mesh_instance_data.h"
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/user_parameter_binding.h"
#include "host/world/sampled_mesh.h"
#include "host/world/world.h"

namespace {

SampledMeshComponent* AsSkinned(ReflectedObject* Object) { return CastObject<SampledMeshComponent>(Object); }

// The first skinned component of Entity that has a mesh, its root first.
SampledMeshComponent* FirstSkinnedWithMesh(const PlaceableObject* Entity) {
  DynArray<SceneComponent*> Shown;
  CollectMeshShowingComponents(Entity, Shown);
  for (SceneComponent* Candidate : Shown) {
    SampledMeshComponent* Skinned = AsSkinned(Candidate);
    if (Skinned && Skinned->GetMesh()) return Skinned;
  }
  return nullptr;
}

// An entity's own skinned component: its root when that is one, else the
// first of its components that is (with or without a mesh).
SampledMeshComponent* EntitySkinnedComponent(const PlaceableObject& Entity) {
  if (SampledMeshComponent* Root = AsSkinned(Entity.GetRootComponent())) return Root;
  for (Component* Part : Entity.GetComponents())
    if (SampledMeshComponent* Skinned = AsSkinned(Part)) return Skinned;
  return nullptr;
}

// The first rule that applies, or null with Found false when none does.
SceneComponent* FindSourceComponent(const SkeletalMeshProvider& Provider, SceneComponent* Owner,
                                    EffectInstance* Instance, MeshInstanceData* Data) {
  if (UserParameterBinding::IsValid(Provider.SourceParameter) && Data) {
    ReflectedObject* Bound = UserParameterBinding::Resolve(Data->ParameterLookup,
                                                           Instance ? &Instance->Parameters : nullptr,
                                                           Provider.SourceParameter);
    Data->BoundObject = Bound;
    if (SampledMeshComponent* Skinned = AsSkinned(Bound)) return Skinned;
    if (const auto* Entity = CastObject<PlaceableObject>(Bound)) return FirstSkinnedWithMesh(Entity);
    return nullptr;
  }
  if (auto* Set = CastObject<SceneComponent>(Provider.SourceComponent.Get())) return Set;
  if (Provider.SourceMesh) {
    if (auto* Entity = CastObject<PlaceableObject>(Provider.SourceMesh)) {
      if (SampledMeshComponent* Skinned = EntitySkinnedComponent(*Entity)) return Skinned;
      // No skinned component: the entity's placement alone, nothing to
      // sample.
      return Entity->GetRootComponent();
    }
    return AsSkinned(Provider.SourceMesh);
  }
  if (!Owner) return nullptr;
  for (SceneComponent* Parent = Owner->GetAttachParent(); Parent; Parent = Parent->GetAttachParent())
    if (SampledMeshComponent* Skinned = AsSkinned(Parent)) return Skinned;
  return FirstSkinnedWithMesh(Owner->GetOwner());
}

}  // namespace

const SampledMesh* SkeletalMeshProvider::ResolveSource(SceneComponent* Owner, EffectInstance* Instance,
                                                       SceneComponent*& OutComponent, MeshInstanceData* Data) const {
  OutComponent = FindSourceComponent(*this, Owner, Instance, Data);
  if (Data) Data->MeshComponentRef.Set(OutComponent);
  const SampledMeshComponent* Skinned = AsSkinned(OutComponent);
  return Skinned ? Skinned->GetMesh() : nullptr;
}
