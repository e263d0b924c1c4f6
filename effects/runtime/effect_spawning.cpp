#include "effects/runtime/effect_spawning.h"

#include "core/math/quaternion_math.h"
#include "core/math/transform_math.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/scene_effect_registry.h"
#include "host/world/world.h"

namespace {

World* WorldOf(const ReflectedObject* Context) {
  if (!Context) return nullptr;
  if (auto* AsWorld = CastObject<World>(const_cast<ReflectedObject*>(Context))) return AsWorld;
  return Context->GetWorld();
}

// The registry's spawn cull test at Location: true when the effect may
// spawn.
bool PassesSpawnCull(World* Scene, EffectAsset* Asset, const Vector3& Location) {
  SceneEffectRegistry* Registry = FindSceneEffectRegistry(Scene);
  return !Registry || !Registry->SpawnCullTest(Asset, Location);
}

EffectComponent* MakeComponent(World* Scene, EffectAsset* Asset, bool AutoDestroy) {
  auto* Made = ConstructObject<EffectComponent>(Scene);
  if (!Made) return nullptr;
  Made->Asset = Asset;
  if (AutoDestroy) Made->SpawnFlags |= EffectComponentAutoDestroy;
  return Made;
}

}  // namespace

EffectComponent* SpawnEffectOnComponent(EffectAsset* Asset, SceneComponent* Parent, InternedName Socket,
                                        const Vector3& Location, const EulerRotation& Rotation, int32_t LocationType,
                                        bool AutoDestroy, bool AutoActivate, bool, bool SpawnCullTest) {
  if (!Asset || !Parent) return nullptr;
  World* Scene = Parent->GetWorld();
  if (!Scene) return nullptr;
  if (SpawnCullTest && !PassesSpawnCull(Scene, Asset, Parent->GetWorldLocation())) return nullptr;
  EffectComponent* Made = MakeComponent(Scene, Asset, AutoDestroy);
  if (!Made) return nullptr;
  Made->AttachToParent(Parent, KeepRelativeAttachment, Socket);
  if (LocationType == SpawnInWorldSpace) {
    Made->SetWorldLocationAndRotation(Location, EulerRotationToQuaternion(Rotation));
  } else {
    Made->SetRelativeLocationAndRotation(Location, Rotation);
  }
  Made->SetRelativeScale(Vector3{SpawnedEffectScale, SpawnedEffectScale, 1.0f});
  Made->RegisterWithWorld(Scene);
  if (AutoActivate) Made->Activate(false);
  return Made;
}

EffectComponent* SpawnEffectAtPosition(const ReflectedObject* WorldContext, EffectAsset* Asset, const Vector3& Location,
                                       const EulerRotation& Rotation, const Vector3& Scale, bool AutoDestroy,
                                       bool AutoActivate, bool, bool SpawnCullTest) {
  World* Scene = WorldOf(WorldContext);
  if (!Asset || !Scene) return nullptr;
  if (SpawnCullTest && !PassesSpawnCull(Scene, Asset, Location)) return nullptr;
  EffectComponent* Made = MakeComponent(Scene, Asset, AutoDestroy);
  if (!Made) return nullptr;
  Made->SetWorldTransform(MakeTransform(EulerRotationToQuaternion(Rotation), Location, Scale));
  Made->RegisterWithWorld(Scene);
  if (AutoActivate) Made->Activate(false);
  return Made;
}
