/*
 * Works out a component's bounds and a geometry's section count from the vertex arrays on each
 * call, with nothing cached.
 */
#include "host/world/geometry_component.h"

#include <algorithm>
#include <cmath>

#include "core/math/transform_math.h"
#include "core/math/vector_math.h"

DEFINE_REFLECTED_CLASS(GeometrySource, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(GeometryComponent, u"/Script/Engine", 0)

int32_t RenderGeometry::CollectSections() const {
  // Declared 2 with indices 0 and 4 gives 5; a negative index never raises the count.
  int32_t Count = DeclaredSectionCount > 0 ? DeclaredSectionCount : 0;
  for (int32_t Section : SectionIndices) Count = std::max(Count, Section + 1);
  return Count;
}

BoxSphereBounds& GeometryComponent::CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const {
  const RenderGeometry* G = Source ? Source->Geometry.Get() : nullptr;
  if (!G || G->Positions.IsEmpty()) return SceneComponent::CalcBounds(Out, LocalToWorld);
  Vector3 Min = G->Positions[0], Max = G->Positions[0];
  for (const Vector3& P : G->Positions) {
    Min = {std::min(Min.x, P.x), std::min(Min.y, P.y), std::min(Min.z, P.z)};
    Max = {std::max(Max.x, P.x), std::max(Max.y, P.y), std::max(Max.z, P.z)};
  }
  BoxSphereBounds Local;
  // Corners (0, 0, 0) and (2, 4, 4) give extent (1, 2, 2), origin (1, 2, 2) and radius 3, half the
  // diagonal, so the sphere encloses the box.
  Local.BoxExtent = (Max - Min) * 0.5f;
  Local.Origin = Min + Local.BoxExtent;
  Local.SphereRadius = std::sqrt(LengthSquared(Local.BoxExtent));
  Out = BoxSphereBoundsTransformBy(Local, LocalToWorld);
  return Out;
}
