#pragma once
// The physics collision objects the subsystems fill: a collision setup with
// box, sphere and convex elements, and the physics data made from it.
//
// This host keeps no physics scene: "physics data" is the setup's cooked
// state, a version that CreatePhysicsData raises and InvalidatePhysicsData
// clears, so owners and tests can tell whether the data matches the
// elements.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/objects.h"

struct CollisionBoxElement {
  Vector3 Center{0, 0, 0};
  float Rotation[3] = {0, 0, 0};  // degrees: pitch, yaw, roll
  float Extent[3] = {0, 0, 0};    // full sizes along x, y and z
};

struct CollisionSphereElement {
  Vector3 Center{0, 0, 0};
  float Radius = 0;
};

// A convex hull given by its points; UpdateFromVertices derives the rest.
struct ConvexHullShape {
  DynArray<Vector3> Vertices;
  // Derived: the box around the points and their mean.
  Vector3 BoundsMin{0, 0, 0};
  Vector3 BoundsMax{0, 0, 0};
  Vector3 Center{0, 0, 0};
  bool HasBounds = false;

  // Drops repeated points (exactly equal ones) and recomputes the bounds
  // and centre; an empty hull has no bounds.
  void UpdateFromVertices();
};

class CollisionSetup : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(CollisionSetup, ReflectedObject)

 public:
  CollisionSetup() = default;

  DynArray<CollisionBoxElement> Boxes;
  DynArray<CollisionSphereElement> Spheres;
  DynArray<ConvexHullShape> Convexes;
  uint8_t CollisionMode = 0;

  int32_t GetElementCount() const { return Boxes.GetCount() + Spheres.GetCount() + Convexes.GetCount(); }
  // Forgets the physics data made from the elements.
  void InvalidatePhysicsData() { PhysicsDataVersion = 0; }
  // Makes the physics data of the current elements.
  void CreatePhysicsData() { PhysicsDataVersion = ++CreatedCount; }
  bool HasPhysicsData() const { return PhysicsDataVersion != 0; }
  int32_t GetCreatedCount() const { return CreatedCount; }

 private:
  int32_t PhysicsDataVersion = 0;
  int32_t CreatedCount = 0;
};

// A new collision setup inside Outer.
CollisionSetup* NewCollisionSetup(ReflectedObject* Outer);
