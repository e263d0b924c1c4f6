/*
 * Creates effect components and places them, either at a point in a world or attached to another
 * component. Both spawn functions check their input, optionally run the cull test, and then share
 * CreateSpawnedEffectComponent, which takes a component from the scene's pool or constructs one.
 * The result is registered with the world, placed and scaled, and activated last if asked. Null is
 * an ordinary outcome, so callers have to check for it.
 */
#include "effects/runtime/effect_spawning.h"

#include "core/math/quaternion_math.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/scene_effect_registry.h"
#include "host/startup/host_steps.h"
#include "host/world/engine_object.h"
#include "host/world/world.h"

namespace {

// True when the spawn cull test of the scene's registry culls an effect at
// Location; a scene without a registry is tested as one that knows no
// viewer (the instance limit still holds).
bool CulledAtSpawn(World* Scene, EffectAsset* Asset, const Vector3& Location) {
  return SceneEffectRegistry::SpawnCullTest(FindSceneEffectRegistry(Scene), Asset, Location);
}

}  // namespace

EffectComponent* CreateSpawnedEffectComponent(EffectAsset* Asset, World* Scene, ReflectedObject* Outer, bool AutoDestroy,
                                              uint8_t PoolingMethod) {
  if ((CommandModeFlag != 0 && CommandModeSwitchFlag == 0) || NoEffectsSwitch() || !Scene) return nullptr;
  // Any non-zero method requires the pool, and there is no fallback to constructing a component
  // when the pool is absent. Outer and AutoDestroy have no effect on this path.
  if (PoolingMethod != 0) {
    SceneEffectRegistry* Registry = FindSceneEffectRegistry(Scene);
    if (!Registry || !Registry->ComponentPool) return nullptr;
    return Registry->ComponentPool->AcquireComponent(Asset, Scene, PoolingMethod);
  }
  ReflectedObject* Owner = Outer ? Outer : Scene;
  if (!ValidateNewObjectOwner(Owner, u"SpawnEffect")) return nullptr;
  auto* Made = ConstructObject<EffectComponent>(Owner);
  if (!Made) return nullptr;
  Made->SetEffectAsset(Asset);
  Made->SetDestroyWhenFinished(AutoDestroy);
  // Activation is left to the spawn functions, which do it after the component has been placed.
  Made->AutoActivate = false;
  return Made;
}

EffectComponent* SpawnEffectAtPosition(const ReflectedObject* WorldContext, EffectAsset* Asset, const Vector3& Location,
                                       const EulerRotation& Rotation, const Vector3& Scale, bool AutoDestroy,
                                       bool AutoActivate, uint8_t PoolingMethod, bool PreCull) {
  if (!Asset) return nullptr;
  World* Scene = ResolveWorldOfContext(GetEngineObject(), WorldContext, WorldLookupLogged);
  if (!Scene) return nullptr;
  // Testing before creation means a culled effect takes nothing from the pool and constructs
  // nothing.
  if (PreCull && CulledAtSpawn(Scene, Asset, Location)) return nullptr;
  EffectComponent* Made =
      CreateSpawnedEffectComponent(Asset, Scene, Scene->GetSettingsObject(0, true), AutoDestroy, PoolingMethod);
  if (!Made) return nullptr;
  Made->RegisterWithWorld(Scene, 0);
  Made->SetPlacementModes(true, true, true);
  Made->SetWorldLocationAndRotation(Location, EulerRotationToQuaternion(Rotation));
  Made->SetRelativeScale(Scale);
  // Comes after the transform is set, so the effect starts at its final place and scale.
  if (AutoActivate) Made->Activate(true);
  return Made;
}

EffectComponent* SpawnEffectOnComponent(EffectAsset* Asset, SceneComponent* Parent, InternedName Socket,
                                        const Vector3& Location, const EulerRotation& Rotation, int32_t LocationType,
                                        bool AutoDestroy, bool AutoActivate, uint8_t PoolingMethod, bool PreCull) {
  if (!Asset || !Parent) return nullptr;
  // The lookup runs only when the parent has no cached world. CreateSpawnedEffectComponent returns
  // null for a null Scene.
  World* Scene = Parent->GetCachedWorld() ? Parent->GetCachedWorld() : Parent->LookUpWorld();
  // The test uses the parent's location: the given one is an offset.
  if (PreCull && CulledAtSpawn(Scene, Asset, Parent->GetWorldLocation())) return nullptr;
  EffectComponent* Made = CreateSpawnedEffectComponent(Asset, Scene, Parent->GetOwner(), AutoDestroy, PoolingMethod);
  if (!Made) return nullptr;
  Made->RegisterWithWorld(Scene, 0);
  Made->AttachToParent(Parent, KeepRelativeAttachment, Socket);
  // Placement follows attachment because the attachment keeps relative values: a world position
  // set earlier would be taken as an offset. With an unrotated, unscaled parent at x = 100, no
  // socket and a Location of x = 10, the effect ends at x = 10 in world space, otherwise at x =
  // 110.
  if (LocationType == SpawnInWorldSpace) {
    Made->SetWorldLocationAndRotation(Location, EulerRotationToQuaternion(Rotation));
  } else {
    Made->SetRelativeLocationAndRotation(Location, Rotation);
  }
  // Unlike SpawnEffectAtPosition, this function takes no scale from the caller; X and Y share one
  // constant and Z stays at 1.
  Made->SetRelativeScale(Vector3{SpawnedEffectScale, SpawnedEffectScale, 1.0f});
  if (AutoActivate) Made->Activate(false);
  return Made;
}
