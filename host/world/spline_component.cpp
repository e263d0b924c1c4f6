/*
 * Wraps a Spline in a component: distance queries are answered in the spline's own space, then
 * converted by one helper when world space is asked for. The conversion reads the component's
 * transform at each call, so moving the component needs no spline update, while editing the keys
 * does. The last function finds such a component from an arbitrary object.
 */
#include "host/world/spline_component.h"

#include "core/math/matrix_math.h"
#include "core/math/vector_math.h"
#include "host/world/world.h"

DEFINE_REFLECTED_CLASS(SplineComponent, u"/Script/Host", 0)

SplineComponent& SplineComponent::operator=(const SplineComponent& Other) {
  SceneComponent::operator=(Other);
  Path.PositionCurve = Other.Path.PositionCurve;
  Path.StepCount = Other.Path.StepCount;
  // Must follow both copies, because it rebuilds the path from them.
  Path.Update();
  return *this;
}

void SplineComponent::UpdateSpline() { Path.Update(); }

// Normalise matters only for world-space directions. With scale (2, 1, 1) the unit vector (1, 0,
// 0) becomes (2, 0, 0), and normalising restores (1, 0, 0); tangents skip that step and keep the
// scaled length.
Vector3 SplineComponent::ToSpace(const Vector3& Local, int32_t Space, bool Point, bool Normalise) const {
  if (Space != SplineSpaceWorld) return Local;
  const Matrix44 World = TransformToMatrix(GetWorldTransform());
  if (Point) return Matrix44TransformPosition(World, Local);
  const Vector3 Direction = Matrix44TransformVector(World, Local);
  return Normalise ? Vector3UnitOrFallback(Direction) : Direction;
}

Vector3 SplineComponent::GetPositionAtDistance(float Distance, int32_t Space) const {
  Vector3 Local;
  return ToSpace(Path.GetPositionAtDistance(Local, Distance, SplineSpaceLocal), Space, true, false);
}

Vector3 SplineComponent::GetTangentAtDistance(float Distance, int32_t Space) const {
  Vector3 Local;
  return ToSpace(Path.QueryAtDistance4(Local, Distance, SplineSpaceLocal), Space, false, false);
}

Vector3 SplineComponent::GetRightAtDistance(float Distance, int32_t Space) const {
  Vector3 Local;
  return ToSpace(Path.QueryAtDistance1(Local, Distance, SplineSpaceLocal), Space, false, true);
}

Vector3 SplineComponent::GetUpAtDistance(float Distance, int32_t Space) const {
  Vector3 Local;
  return ToSpace(Path.QueryAtDistance5(Local, Distance, SplineSpaceLocal), Space, false, true);
}

Vector3 SplineComponent::GetDirectionAtDistance(float Distance, int32_t Space) const {
  Vector3 Local;
  return ToSpace(Path.QueryAtDistance3(Local, Distance, SplineSpaceLocal), Space, false, true);
}

float SplineComponent::FindParameterNearWorldPoint(const Vector3& WorldPoint) const {
  Matrix44 WorldToLocal;
  // The path is searched in local space, so the point is brought there first.
  Matrix44Inverse(TransformToMatrix(GetWorldTransform()), WorldToLocal);
  return Path.FindParameterNearPoint(Matrix44TransformPosition(WorldToLocal, WorldPoint));
}

SplineComponent* FindSplineComponent(ReflectedObject* Object) {
  if (!Object) return nullptr;
  if (SplineComponent* Direct = CastObject<SplineComponent>(Object)) return Direct;
  PlaceableObject* Entity = CastObject<PlaceableObject>(Object);
  if (!Entity) return nullptr;
  // Tried before the list, so a spline root wins over one listed earlier.
  if (SplineComponent* Root = CastObject<SplineComponent>(Entity->GetRootComponent())) return Root;
  for (Component* Part : Entity->GetComponents()) {
    if (SplineComponent* Found = CastObject<SplineComponent>(Part)) return Found;
  }
  return nullptr;
}
