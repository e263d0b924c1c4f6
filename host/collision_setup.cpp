#include "host/collision_setup.h"

#include "core/math/vector_math.h"

DEFINE_REFLECTED_CLASS(CollisionSetup, u"/Script/Host", 0)

void ConvexHullShape::UpdateFromVertices() {
  DynArray<Vector3> Unique;
  Unique.Reserve(Vertices.GetCount());
  for (const Vector3& V : Vertices)
    if (!Unique.Contains(V)) Unique.Add(V);
  Vertices = static_cast<DynArray<Vector3>&&>(Unique);
  HasBounds = !Vertices.IsEmpty();
  if (!HasBounds) {
    BoundsMin = BoundsMax = Center = {0, 0, 0};
    return;
  }
  BoundsMin = BoundsMax = Vertices[0];
  Vector3 Sum{0, 0, 0};
  for (const Vector3& V : Vertices) {
    BoundsMin = {V.x < BoundsMin.x ? V.x : BoundsMin.x, V.y < BoundsMin.y ? V.y : BoundsMin.y,
                 V.z < BoundsMin.z ? V.z : BoundsMin.z};
    BoundsMax = {V.x > BoundsMax.x ? V.x : BoundsMax.x, V.y > BoundsMax.y ? V.y : BoundsMax.y,
                 V.z > BoundsMax.z ? V.z : BoundsMax.z};
    Sum = Sum + V;
  }
  Center = Sum * (1.0f / float(Vertices.GetCount()));
}

CollisionSetup* NewCollisionSetup(ReflectedObject* Outer) {
  if (!ValidateNewObjectOwner(Outer, u"NewCollisionSetup")) return nullptr;
  return ConstructObject<CollisionSetup>(Outer);
}
