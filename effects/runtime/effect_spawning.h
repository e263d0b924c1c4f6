#pragma once
// Spawning an effect component: attached to a parent component at a socket,
// or free at a world placement; both can ask the scene registry's spawn-time
// cull test first.
#include <cstdint>

#include "core/math/euler_rotation.h"
#include "core/math/math_types.h"
#include "host/text/names.h"

class EffectAsset;
class EffectComponent;
class ReflectedObject;
class SceneComponent;

// The horizontal scale k of a spawned component's default scale (k, k, 1).
inline constexpr float SpawnedEffectScale = 1.0f;
// Location types of SpawnEffectOnComponent.
inline constexpr int32_t SpawnRelativeToSocket = 0;
inline constexpr int32_t SpawnInWorldSpace = 1;

// A new effect component attached to Parent at Socket, or null (no asset or
// parent, no world, or culled at spawn).
EffectComponent* SpawnEffectOnComponent(EffectAsset* Asset, SceneComponent* Parent, InternedName Socket,
                                        const Vector3& Location, const EulerRotation& Rotation, int32_t LocationType,
                                        bool AutoDestroy, bool AutoActivate, bool Pooling, bool SpawnCullTest);
// A new effect component at a world placement in the world of WorldContext,
// or null.
EffectComponent* SpawnEffectAtPosition(const ReflectedObject* WorldContext, EffectAsset* Asset, const Vector3& Location,
                                       const EulerRotation& Rotation, const Vector3& Scale, bool AutoDestroy,
                                       bool AutoActivate, bool Pooling, bool SpawnCullTest);
