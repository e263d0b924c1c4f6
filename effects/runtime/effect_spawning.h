#pragma once
// Spawning an effect component: attached to a parent component at a socket,
// or free at a world placement. Both can ask the scene registry's spawn-time
// cull test first, take the component from the scene's pool, and activate
// it at once.
#include <cstdint>

#include "core/math/euler_rotation.h"
#include "core/math/math_types.h"
#include "host/text/names.h"

class EffectAsset;
class EffectComponent;
class ReflectedObject;
class SceneComponent;
class World;

// The horizontal scale k of an attached spawn's scale (k, k, 1).
inline constexpr float SpawnedEffectScale = 1.0f;
// Location types of SpawnEffectOnComponent: 1 places in world space, every
// other value relative to the parent's socket.
inline constexpr int32_t SpawnRelativeToSocket = 0;
inline constexpr int32_t SpawnInWorldSpace = 1;

// A component for Asset in Scene: from the scene's pool when PoolingMethod
// is not 0 (the pool's settings, PoolingMethod as its pool mode), else a
// new one under Outer (null: the world) whose DestroyWhenFinished is
// AutoDestroy. Null while effects are off (a command run, the no-effects
// switch), without a world, or without a registry for a pooled spawn.
EffectComponent* CreateSpawnedEffectComponent(EffectAsset* Asset, World* Scene, ReflectedObject* Outer, bool AutoDestroy,
                                              uint8_t PoolingMethod);
// A new effect component attached to Parent at Socket, or null (no asset or
// parent, no world, or culled at the parent's location).
EffectComponent* SpawnEffectOnComponent(EffectAsset* Asset, SceneComponent* Parent, InternedName Socket,
                                        const Vector3& Location, const EulerRotation& Rotation, int32_t LocationType,
                                        bool AutoDestroy, bool AutoActivate, uint8_t PoolingMethod, bool PreCull);
// A new effect component at a world placement in the world of WorldContext
// (which must be one of the running engine's worlds), or null.
EffectComponent* SpawnEffectAtPosition(const ReflectedObject* WorldContext, EffectAsset* Asset, const Vector3& Location,
                                       const EulerRotation& Rotation, const Vector3& Scale, bool AutoDestroy,
                                       bool AutoActivate, uint8_t PoolingMethod, bool PreCull);
