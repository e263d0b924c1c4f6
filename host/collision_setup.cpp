/*
 * Derives a convex hull's bounds and centre from its points, boxes a set of collision elements
 * under a transform, and creates setups inside an owner. The box query reads hull vertices
 * directly, not the hull's stored bounds, so it does not depend on UpdateFromVertices having run.
 */
#include "host/collision_setup.h"

#include <algorithm>
#include <cmath>

#include "core/math/matrix_math.h"
#include "core/math/quaternion_math.h"
#include "core/math/vector_math.h"

DEFINE_REFLECTED_CLASS(CollisionSetup, u"/Script/Host", 0)

void ConvexHullShape::UpdateFromVertices() {
  DynArray<Vector3> Unique;
  Unique.Reserve(Vertices.GetCount());
  // Keeps the first of equal points in their order; searching Unique for each point makes the cost
  // quadratic in the point count.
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
  // Repeats are gone by now, so they do not pull the mean: points at x = 0, 0 and 3 give 1.5, not
  // 1. The early return keeps the divisor above zero.
  Center = Sum * (1.0f / float(Vertices.GetCount()));
}

BoundsRecord CollisionElementSet::CalcBoxBounds(const Transform& T) const {
  BoundsRecord Out{{0, 0, 0}, {0, 0, 0}, 0, {0, 0, 0}};
  const Matrix44 World = TransformToMatrix(T);
  auto Add = [&Out, &World](const Vector3& Local) {
    const Vector3 P = Matrix44TransformPosition(World, Local);
    // The first point sets both corners; otherwise the zeros in Out would stretch the box to the
    // origin.
    if (!Out.IsValid) {
      Out.Min = Out.Max = P;
      Out.IsValid = 1;
      return;
    }
    Out.Min = {std::min(Out.Min.x, P.x), std::min(Out.Min.y, P.y), std::min(Out.Min.z, P.z)};
    Out.Max = {std::max(Out.Max.x, P.x), std::max(Out.Max.y, P.y), std::max(Out.Max.z, P.z)};
  };
  for (const CollisionBoxElement& Box : Boxes) {
    const Quaternion Rotation = EulerRotationToQuaternion({Box.Rotation[0], Box.Rotation[1], Box.Rotation[2]});
    for (int32_t I = 0; I < 8; ++I)
      Add(Box.Center + QuaternionRotateVector(Rotation, {(I & 1 ? 0.5f : -0.5f) * Box.Extent[0],
                                                         (I & 2 ? 0.5f : -0.5f) * Box.Extent[1],
                                                         (I & 4 ? 0.5f : -0.5f) * Box.Extent[2]}));
  }
  // A sphere by the corners of its box: the result holds it under any
  // rotation and scale.
  for (const CollisionSphereElement& Sphere : Spheres)
    for (int32_t I = 0; I < 8; ++I)
      Add(Sphere.Center + Vector3{I & 1 ? Sphere.Radius : -Sphere.Radius, I & 2 ? Sphere.Radius : -Sphere.Radius,
                                  I & 4 ? Sphere.Radius : -Sphere.Radius});
  for (const ConvexHullShape& Hull : Convexes)
    for (const Vector3& V : Hull.Vertices) Add(V);
  return Out;
}

CollisionSetup* NewCollisionSetup(ReflectedObject* Outer) {
  if (!ValidateNewObjectOwner(Outer, u"NewCollisionSetup")) return nullptr;
  return ConstructObject<CollisionSetup>(Outer);
}
