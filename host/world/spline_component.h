#pragma once
// The spline component: a scene component that owns a Spline and answers
// the spline's queries by distance along the path, in local space (the
// spline's own) or in world space (through the component's world
// transform), and the parameter nearest a point given in world space.
//
// World-space answers go through the component's world transform as it is
// at the call (the spline's own LocalToWorld is not read): positions as
// points, the other answers as directions, right, up and direction made
// unit again.
//
// FindSplineComponent answers "the spline component of an object": the
// object itself when it is one, else the first spline component among an
// entity's components (its root first), else null.
//
// Threads: the main thread changes the component; queries may run on any
// thread while nobody changes it (as Spline's).
#include "host/world/scene_component.h"
#include "host/curves/spline.h"

class SplineComponent : public SceneComponent {
  DECLARE_REFLECTED_CLASS(SplineComponent, SceneComponent)

 public:
  SplineComponent() = default;
  SplineComponent& operator=(const SplineComponent& Other);

  // The spline; call UpdateSpline after changing its keys.
  Spline& GetSpline() { return Path; }
  const Spline& GetSpline() const { return Path; }
  void UpdateSpline();

  float GetLength() const { return Path.GetLength(); }
  Vector3 GetPositionAtDistance(float Distance, int32_t Space) const;
  Vector3 GetTangentAtDistance(float Distance, int32_t Space) const;
  Vector3 GetRightAtDistance(float Distance, int32_t Space) const;
  Vector3 GetUpAtDistance(float Distance, int32_t Space) const;
  Vector3 GetDirectionAtDistance(float Distance, int32_t Space) const;
  // The parameter (in key units) of the point nearest WorldPoint.
  float FindParameterNearWorldPoint(const Vector3& WorldPoint) const;

 private:
  Vector3 ToSpace(const Vector3& Local, int32_t Space, bool Point, bool Normalise) const;
  Spline Path;
};

SplineComponent* FindSplineComponent(ReflectedObject* Object);
