#pragma once
// The physics collision objects the subsystems fill: a collision setup with
// box, sphere, capsule, tapered-capsule and convex elements (convex hulls
// with their triangles as 8-bit indices), and the physics data made from
// it.
//
// This host keeps no physics scene: "physics data" is the setup's cooked
// state, a version that CreatePhysicsData raises and InvalidatePhysicsData
// clears, so owners and tests can tell whether the data matches the
// elements.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/names.h"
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

// A capsule along the element's z axis: Length between the centres of its
// end balls, centred on Center.
struct CollisionCapsuleElement {
  Vector3 Center{0, 0, 0};
  float Rotation[3] = {0, 0, 0};  // degrees: pitch, yaw, roll
  float Radius = 0;
  float Length = 0;
};

// A capsule whose end balls differ: Radius0 at the +z end, Radius1 at -z.
struct CollisionTaperedCapsuleElement {
  Vector3 Center{0, 0, 0};
  float Rotation[3] = {0, 0, 0};  // degrees: pitch, yaw, roll
  float Radius0 = 0;
  float Radius1 = 0;
  float Length = 0;
};

// A convex hull given by its points; UpdateFromVertices derives the rest.
struct ConvexHullShape {
  DynArray<Vector3> Vertices;
  // Derived: the box around the points and their mean.
  Vector3 BoundsMin{0, 0, 0};
  Vector3 BoundsMax{0, 0, 0};
  Vector3 Center{0, 0, 0};
  bool HasBounds = false;
  // The hull's triangles: three 8-bit indices into Vertices per face.
  DynArray<uint8_t> FaceIndices;

  int32_t GetFaceCount() const { return FaceIndices.GetCount() / 3; }
  void GetFace(int32_t Face, uint8_t Out[3]) const {
    for (int32_t C = 0; C < 3; ++C) Out[C] = FaceIndices[3 * Face + C];
  }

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
  // The bone a body of a skeleton's collision follows (the empty name when
  // it follows none) and its capsules.
  InternedName BoneName;
  DynArray<CollisionCapsuleElement> Capsules;
  DynArray<CollisionTaperedCapsuleElement> TaperedCapsules;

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
