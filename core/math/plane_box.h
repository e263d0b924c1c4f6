#pragma once
// Which side of a plane an axis-aligned box lies on. The plane is
// {normal x, y, z, distance w}: points p with dot(p, normal) = w lie on it.
#include <cmath>
#include <cstdint>

#include "core/math/math_types.h"

// 1 when the box lies wholly on the normal's side of the plane, -1 when
// wholly on the other side, 0 when the plane cuts or touches it.
inline int32_t ClassifyBoxAgainstPlane(const Vector3& Min, const Vector3& Max, const Plane& P) {
  const Vector3 Extent{(Max.x - Min.x) * 0.5f, (Max.y - Min.y) * 0.5f, (Max.z - Min.z) * 0.5f};
  const Vector3 Center{Min.x + Extent.x, Min.y + Extent.y, Min.z + Extent.z};
  const float D = Center.x * P.x + Center.y * P.y + Center.z * P.z - P.w;
  const float R = std::fabs(Extent.x * P.x) + std::fabs(Extent.y * P.y) + std::fabs(Extent.z * P.z);
  if (D > R) return 1;
  if (D < -R) return -1;
  return 0;
}
