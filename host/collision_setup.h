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

class MaterialRenderProxy;
class RenderBatchCollector;

// The elements of a collision setup, as the bounds and drawing queries take
// them.
struct CollisionElementSet {
  DynArray<CollisionBoxElement> Boxes;
  DynArray<CollisionSphereElement> Spheres;
  DynArray<ConvexHullShape> Convexes;

  int32_t GetElementCount() const { return Boxes.GetCount() + Spheres.GetCount() + Convexes.GetCount(); }
  // The box around every element placed by T (not valid without elements;
  // a convex hull without points adds nothing).
  BoundsRecord CalcBoxBounds(const Transform& T) const;
  // Draws the elements placed by T for the collision view of ViewIndex:
  // Solid draws each as a mesh with Material (the default material's proxy
  // when null), else as lines in Color. NoComponent marks a setup drawn
  // for no component, DrawnInCollisionView a proxy shown in the collision
  // view (both recorded on lines and meshes' settings). Boxes with 12
  // edges, spheres with three circles of 16 segments, convex hulls with the
  // edges of their faces.
  void DrawElements(const Transform& T, Color8 Color, const MaterialRenderProxy* Material, bool NoComponent,
                    bool Solid, bool DrawnInCollisionView, int32_t ViewIndex, RenderBatchCollector& Collector) const;
};

class CollisionSetup : public ReflectedObject, public CollisionElementSet {
  DECLARE_REFLECTED_CLASS(CollisionSetup, ReflectedObject)

 public:
  CollisionSetup() = default;

  uint8_t CollisionMode = 0;

  const CollisionElementSet& GetElements() const { return *this; }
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
