#include "host/collision_shape.h"

#include <algorithm>

#include "core/containers/string.h"
#include "host/text.h"

void AxisAlignedBox::Add(const Vector3& Point) {
  Min = {std::min(Min.x, Point.x), std::min(Min.y, Point.y), std::min(Min.z, Point.z)};
  Max = {std::max(Max.x, Point.x), std::max(Max.y, Point.y), std::max(Max.z, Point.z)};
}

void AxisAlignedBox::Add(const AxisAlignedBox& Other) {
  if (Other.IsEmpty()) return;
  Add(Other.Min);
  Add(Other.Max);
}

Vector3& CollisionShape::ResolveNormal(Vector3& Out, const Vector3&, int32_t, const Vector3& Normal) const {
  return Out = Normal;
}

String& CollisionShape::ToString(String& Out) const {
  return FormatString(Out, u"Kind %d Flags %d Bounded %d", int32_t(Kind), int32_t(Flags), int32_t(HasBounds));
}
